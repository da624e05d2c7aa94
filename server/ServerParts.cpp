/*
 * Creates the logon proxy and the node behind their common thread type, so that the server can
 * wait for them and stop them without including their classes.
 */
#include "server/ServerParts.h"

#include "server/LogonProxy.h"
#include "server/NodeServer.h"
#include "tech/core/Exceptions.h"
#include "tech/core/Threads.h"

std::unique_ptr<TInitializableThread> CreateLogonProxy(const std::string& configFileName, TLog* log,
                                                       THub& hub)
{
    return std::make_unique<TLogonProxy>(configFileName, log, hub);
}

std::unique_ptr<TInitializableThread> CreateNodeServer(const std::string& configFileName, TLog* log,
                                                       THub& hub)
{
    return std::make_unique<TNodeServer>(configFileName, log, hub);
}

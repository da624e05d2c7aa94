#include "server/ServerParts.h"

#include "server/NodeServer.h"
#include "tech/core/Exceptions.h"
#include "tech/core/Threads.h"

// Until the logon proxy is part of the program, a configuration that asks for it cannot
// start.
std::unique_ptr<TInitializableThread> CreateLogonProxy(const std::string& /*configFileName*/,
                                                       TLog* /*log*/, THub& /*hub*/)
{
    throw Exception("The logon proxy is not available in this program.");
}

std::unique_ptr<TInitializableThread> CreateNodeServer(const std::string& configFileName, TLog* log,
                                                       THub& hub)
{
    return std::make_unique<TNodeServer>(configFileName, log, hub);
}

#include "server/ServerParts.h"

#include "server/LogonProxy.h"
#include "tech/core/Exceptions.h"
#include "tech/core/Threads.h"

std::unique_ptr<TInitializableThread> CreateLogonProxy(const std::string& configFileName, TLog* log,
                                                       THub& hub)
{
    return std::make_unique<TLogonProxy>(configFileName, log, hub);
}

// Until the node is part of the program, a configuration that asks for it cannot start.
std::unique_ptr<TInitializableThread> CreateNodeServer(const std::string& /*configFileName*/,
                                                       TLog* /*log*/, THub& /*hub*/)
{
    throw Exception("The node is not available in this program.");
}

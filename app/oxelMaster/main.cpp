// The main program: runs the in-process server until it is told to stop (Ctrl+C); with
// "-setup" it only prepares the configuration (the TCP receiver's key) and ends.
#include "server/Host.h"
#include "server/Server.h"
#include "tech/db/DBDatabase.h"
#include "tech/storm/NetReceiver.h"
#include "tech/core/ProcessUtils.h"

int main(int argc, char** argv)
{
    InitLinkedModules();
    THostOptions options;
    options.CommandLine.assign(argv + 1, argv + argc);
    // The TCP receiver registers with the linked modules above; naming its class keeps the
    // library among the program's dependencies.
    (void)TNetReceiver::StaticClass();
    if (FindCmdLineSwitch(options.CommandLine, "setup"))
        return RunServerSetup(options);
    const int status = RunServerHost(options);
    ShutdownDatabaseClient();
    return status;
}

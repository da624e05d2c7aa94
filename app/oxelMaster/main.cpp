// The main program: the teacher's workstation with its in-process server, or the server alone
// without a display or with "-server"; "-setup" only prepares the configuration.
#include "serverUi/MasterProgram.h"
#include "tech/core/ProcessUtils.h"
#include "tech/storm/NetReceiver.h"

int main(int argc, char** argv)
{
    InitLinkedModules();
    // The TCP receiver registers with the linked modules above; naming its class keeps the
    // library among the program's dependencies.
    (void)TNetReceiver::StaticClass();
    return RunMasterProgram(argc, argv);
}

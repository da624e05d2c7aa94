// The full test player: every question kind and modifier, scripts too; it runs the test
// appended to its own file.
#include "mod/oxelVisual/PlayerStartup.h"
#include "tech/core/ProcessUtils.h"

int main(int argc, char** argv)
{
    InitLinkedModules();
    return RunTestPlayer(argc, argv);
}

// The main function of the program's tests: in the student role (its variable set) the program
// is the acceptance tests' student instead of running its tests.

#include <gmock/gmock.h>

#include <cstdlib>

#include "app/oxelMaster/tests/StudentRole.h"
#include "tech/storm/NetReceiver.h"
#include "testing/TestProgramStart.h"

int main(int argc, char** argv)
{
    if (!InitTestProgram())
        return 1;
    // The TCP receiver registers with the linked modules; naming it keeps its library.
    (void)TNetReceiver::StaticClass();
    if (std::getenv(kStudentRoleVariable))
        return StudentRoleMain(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}

// The main function of the program's tests: the classes of the linked modules register first,
// as in every program of the system; in the student role (its variable set) the program is
// the acceptance tests' student instead of running its tests.

#include <gmock/gmock.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app/oxelMaster/tests/StudentRole.h"
#include "tech/core/ProcessUtils.h"
#include "tech/storm/NetReceiver.h"

int main(int argc, char** argv)
{
    try {
        InitLinkedModules();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    // The TCP receiver registers with the linked modules; naming it keeps its library.
    (void)TNetReceiver::StaticClass();
    if (std::getenv(kStudentRoleVariable))
        return StudentRoleMain(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}

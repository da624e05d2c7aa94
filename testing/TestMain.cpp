// The main function of every test program: the classes of the linked modules register first,
// as in every program of the system.

#include <gmock/gmock.h>

#include "testing/TestProgramStart.h"

int main(int argc, char** argv)
{
    if (!InitTestProgram())
        return 1;
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}

// The main function of every test program: the classes of the linked modules register first,
// as in every program of the system.

#include <gmock/gmock.h>

#include <cstdio>
#include <exception>

#include "tech/core/ProcessUtils.h"

int main(int argc, char** argv)
{
    try {
        InitLinkedModules();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}

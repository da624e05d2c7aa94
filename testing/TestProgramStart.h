#pragma once
// The start of every test program: the classes of the linked modules register first, as in
// every program of the system.

#include <cstdio>
#include <exception>

#include "tech/core/ProcessUtils.h"

// False, the reason printed, when a module's init step failed.
inline bool InitTestProgram()
{
    try {
        InitLinkedModules();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return false;
    }
    return true;
}

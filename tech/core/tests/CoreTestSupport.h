#pragma once
// Helpers of the foundation's tests: the process's open file descriptors.

#include <filesystem>

// How many file descriptors the process has open now (a leak shows as a growing count).
inline int OpenDescriptorCount()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

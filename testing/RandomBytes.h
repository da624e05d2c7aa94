#pragma once
// Reproducible pseudo-random bytes for stream and process tests.

#include <cstdint>
#include <random>
#include <string>

inline std::string RandomBytes(size_t n, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(gen());
    return s;
}

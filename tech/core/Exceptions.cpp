/*
 * Formats printf-style text into strings of the exact length needed and raises the assertion and
 * abort exceptions.
 */
#include "tech/core/Exceptions.h"

#include <cstdio>
#include <cstring>

std::string FormatV(const char* fmt, va_list args)
{
    va_list copy;
    // Measuring uses up a va_list, so it works on a copy and leaves args for the real formatting.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    // Empty output and a formatting error both give an empty string.
    if (n <= 0)
        return {};
    std::string out(static_cast<size_t>(n), '\0');
    std::vsnprintf(out.data(), out.size() + 1, fmt, args);
    return out;
}

std::string Format(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string out = FormatV(fmt, args);
    va_end(args);
    return out;
}

void RaiseAssertion(const char* condition, const char* file, int line)
{
    const char* base = std::strrchr(file, '/');
    throw EAssertionFailed(
        Format("Assertion failed: %s (%s, line %d)", condition, base ? base + 1 : file, line));
}

void Abort()
{
    throw EAbort();
}

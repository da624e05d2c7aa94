#pragma once
// TDateTime (days since 1899-12-30, local wall-clock time) taken apart and written with the
// patterns the windows show dates in.

#include <cstdint>
#include <string>

#include "tech/core/Streams.h"

struct TDateTimeParts {
    int Year = 1899, Month = 12, Day = 30;
    int Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};

// Rounded to the millisecond, as the time of day is shown.
TDateTimeParts DecodeDateTime(TDateTime value);
// "d", "dd", "m", "mm", "mmm" (the program's short month name), "yy", "yyyy", "h", "hh",
// "n", "nn" (minutes), "s", "ss"; any other character stands for itself.
std::string FormatDateTime(const std::string& pattern, TDateTime value);

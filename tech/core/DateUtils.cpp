/*
 * Splits a day count with a fraction into calendar fields and writes those fields by a pattern.
 * Formatting decodes the value once and then walks the pattern run by run, so what it shows is
 * rounded to the millisecond exactly as decoding does it. Neither function keeps state between
 * calls.
 */
#include "tech/core/DateUtils.h"

#include <cmath>

#include "tech/core/Exceptions.h"
#include "tech/core/SysUtils.h"

TDateTimeParts DecodeDateTime(TDateTime value)
{
    TDateTimeParts p;
    // Tested before the rounding, because llround has no usable result for NaN or infinity. The
    // caller gets the defaults, 1899-12-30 at midnight.
    if (!std::isfinite(value) || std::fabs(value) > 3e6)
        return p;  // far outside any calendar the windows show
    const auto ms = static_cast<int64_t>(std::llround(value * 86400000.0));
    int64_t days = ms / 86400000;
    int64_t rest = ms % 86400000;
    // Division truncates toward zero, so -1.25 gives day -1 and a rest of -21600000 ms, which
    // reads as 1899-12-29 06:00.
    if (rest < 0) {  // before 1899-12-30: the fraction still counts forward in the day
        rest = -rest;
    }
    p.Hour = static_cast<int>(rest / 3600000);
    p.Minute = static_cast<int>(rest / 60000 % 60);
    p.Second = static_cast<int>(rest / 1000 % 60);
    p.Millisecond = static_cast<int>(rest % 1000);
    // Civil date from days since 1970-01-01 (H. Hinnant's algorithm).
    days -= 25569;
    // Counts from 1 March of year 0, so that a leap day ends its year. For value 0 this is 693899:
    // era 4, yoe 299, doy 304, mp 9, hence 30 December 1899.
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    p.Day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    p.Month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    p.Year = static_cast<int>(yoe + era * 400 + (p.Month <= 2 ? 1 : 0));
    return p;
}

std::string FormatDateTime(const std::string& pattern, TDateTime value)
{
    const TDateTimeParts p = DecodeDateTime(value);
    std::string out;
    for (size_t i = 0; i < pattern.size();) {
        const char c = pattern[i];
        // n is the length of the run of equal characters, and the whole run is consumed as one
        // field.
        size_t n = 1;
        while (i + n < pattern.size() && pattern[i + n] == c)
            ++n;
        auto number = [&](int v, size_t width) {
            out += Format("%0*d", static_cast<int>(width), v);
        };
        switch (c) {
        case 'd':
            number(p.Day, n >= 2 ? 2 : 1);
            break;
        case 'm':
            if (n >= 3)
                out += GetShortMonthName(p.Month);
            else
                number(p.Month, n);
            break;
        case 'y':
            n >= 4 ? number(p.Year, 4) : number(p.Year % 100, 2);
            break;
        case 'h':
            number(p.Hour, n >= 2 ? 2 : 1);
            break;
        case 'n':
            number(p.Minute, n >= 2 ? 2 : 1);
            break;
        case 's':
            number(p.Second, n >= 2 ? 2 : 1);
            break;
        default:
            out.append(n, c);
            break;
        }
        i += n;
    }
    return out;
}

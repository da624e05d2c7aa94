/*
 * Formats a table of dates with FormatDateTime and compares each result with the exact text.
 */
#include "tech/core/DateUtils.h"

#include <gtest/gtest.h>

#include "tech/core/SysUtils.h"

namespace {

TEST(DateUtils, FormatsThePatternsOfTheWindows)
{
    // Called before any formatting, since the mmm cases expect Russian short names such as "дек".
    ApplyShortMonthNames();
    struct {
        // The fraction is the time of day: 0.5 is 12:00, and -1.25 is 29 December plus a quarter
        // of a day, 06:00.
        TDateTime value;
        const char* pattern;
        const char* text;
    } const cases[] = {
        {0, "d-mmm-yyyy hh:nn:ss", "30-дек-1899 00:00:00"},
        {46000.5, "d-mmm-yyyy hh:nn", "9-дек-2025 12:00"},
        {46000 + (13 * 3600 + 5 * 60 + 7) / 86400.0, "hh:nn:ss d-mmm-yyyy ",
         "13:05:07 9-дек-2025 "},
        {36526.999999, "dd.mm.yy h:n:s", "01.01.00 23:59:59"},  // rounded to the millisecond
        {36525.9999999999, "d-mmm-yyyy hh:nn", "1-янв-2000 00:00"},
        {60.0, "d-mmm-yyyy", "28-фев-1900"},
        {61.0, "d-mmm-yyyy", "1-мар-1900"},
        {-1.25, "d-mmm-yyyy hh:nn", "29-дек-1899 06:00"},  // the time counts forward in the day
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatDateTime(c.pattern, c.value), c.text) << c.value;
}

}  // namespace

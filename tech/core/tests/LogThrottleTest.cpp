#include <gtest/gtest.h>

#include <string>

#include "tech/core/LogThrottle.h"
#include "testing/MockClock.h"

namespace {

// Offers count lines; returns how many passed.
int Offer(TLogThrottle& throttle, int count)
{
    int passed = 0;
    for (int i = 0; i < count; ++i)
        passed += throttle.Admit() ? 1 : 0;
    return passed;
}

}  // namespace

TEST(LogThrottle, AFloodPassesItsShareAndCountsTheRestOncePerSecond)
{
    TMockClock clock(5000);
    TLogThrottle throttle(20);
    EXPECT_EQ(throttle.MsUntilSummary(), -1);
    EXPECT_EQ(Offer(throttle, 20), 20);
    EXPECT_EQ(throttle.TakeSummary(), "");
    EXPECT_EQ(Offer(throttle, 980), 0);
    // Nothing is written while the second runs.
    clock.Advance(999);
    EXPECT_EQ(throttle.MsUntilSummary(), 1);
    EXPECT_EQ(throttle.TakeSummary(), "");
    // The flood goes on: the next second passes its share again, after the count.
    clock.Advance(1);
    EXPECT_EQ(throttle.MsUntilSummary(), 0);
    EXPECT_EQ(Offer(throttle, 25), 20);
    EXPECT_EQ(throttle.TakeSummary(), "980 similar lines suppressed.");
    EXPECT_EQ(throttle.TakeSummary(), "");
    // The flood ends: its last count comes when the second is over, without a further line.
    clock.Advance(1500);
    EXPECT_EQ(throttle.TakeSummary(), "5 similar lines suppressed.");
    EXPECT_EQ(throttle.MsUntilSummary(), -1);
    EXPECT_EQ(throttle.TakeSummary(), "");
}

TEST(LogThrottle, QuietLinesAllPass)
{
    TMockClock clock;
    TLogThrottle throttle(20);
    for (int second = 0; second < 5; ++second) {
        EXPECT_EQ(Offer(throttle, 20), 20) << second;
        clock.Advance(1000);
    }
    EXPECT_EQ(throttle.TakeSummary(), "");
    EXPECT_EQ(throttle.MsUntilSummary(), -1);
}

// What the window system is told beyond Qt: the values of the band a window keeps.
#include <gtest/gtest.h>

#include "tech/ui/WindowSystem.h"

namespace {

TEST(WindowSystemTest, TheTopBandCoversTheWholeFrameInTheWindowSystemsPixels)
{
    struct TCase {
        const char* What;
        QRect Frame;
        QRect Screen;
        double Ratio;
        TTopStrut Expected;
    } cases[] = {
        {"scale 1", QRect(0, 0, 1600, 114), QRect(0, 0, 1600, 1000), 1, {114, 0, 1599}},
        {"scale 2", QRect(0, 0, 800, 102), QRect(0, 0, 800, 500), 2, {204, 0, 1599}},
        // A fraction of a pixel of the frame still counts whole.
        {"scale 1.5", QRect(0, 0, 1067, 75), QRect(0, 0, 1067, 667), 1.5, {113, 0, 1600}},
        {"below a panel", QRect(0, 30, 1600, 84), QRect(0, 0, 1600, 1000), 1, {114, 0, 1599}},
        {"second screen", QRect(1600, 0, 800, 51), QRect(1600, 0, 800, 500), 2, {102, 1600, 3199}},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(TopStrut(c.Frame, c.Screen, c.Ratio), c.Expected) << c.What;
}

}  // namespace

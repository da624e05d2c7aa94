// What the window system is told beyond Qt: the values of the band a window keeps, and the area
// the bands of other windows leave on a screen.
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

TEST(WindowSystemTest, TheBandsOfOtherWindowsCutTheMonitorTheyReachInto)
{
    const QSize display(3200, 1000);  // two monitors side by side
    const QRect left(0, 0, 1600, 1000);
    const QRect right(1600, 0, 1600, 1000);
    const auto top = [](int depth, int from, int to) {
        TEdgeBands b;
        b.Top = depth;
        b.TopStartX = from;
        b.TopEndX = to;
        return b;
    };
    TEdgeBands bottomPanel;
    bottomPanel.Bottom = 40;
    bottomPanel.BottomStartX = 0;
    bottomPanel.BottomEndX = 1599;
    TEdgeBands sidePanel;
    sidePanel.Left = 64;
    sidePanel.LeftStartY = 0;
    sidePanel.LeftEndY = 999;
    TEdgeBands rightPanel;
    rightPanel.Right = 1700;  // from the display's right edge: the last 100 columns of the left one
    rightPanel.RightStartY = 0;
    rightPanel.RightEndY = 999;
    TEdgeBands wholeEdge;  // the older form: a band along the whole edge
    wholeEdge.Top = 30;
    wholeEdge.TopEndX = 1 << 30;
    struct TCase {
        const char* What;
        QRect Monitor;
        std::vector<TEdgeBands> Bands;
        QRect Expected;
    } cases[] = {
        {"no bands", left, {}, left},
        {"a top panel", left, {top(30, 0, 1599)}, QRect(0, 30, 1600, 970)},
        {"the deepest of two",
         left,
         {top(30, 0, 1599), top(144, 0, 1599)},
         QRect(0, 144, 1600, 856)},
        {"a band on the other monitor", left, {top(30, 1600, 3199)}, left},
        {"a band on this monitor only", right, {top(30, 1600, 3199)}, QRect(1600, 30, 1600, 970)},
        {"a band across both", right, {top(30, 0, 3199)}, QRect(1600, 30, 1600, 970)},
        {"a band over part of the edge", left, {top(30, 200, 400)}, QRect(0, 30, 1600, 970)},
        {"a bottom panel", left, {bottomPanel}, QRect(0, 0, 1600, 960)},
        {"a bottom panel of the other monitor", right, {bottomPanel}, right},
        {"a side panel", left, {sidePanel}, QRect(64, 0, 1536, 1000)},
        {"a side panel of the other monitor", right, {sidePanel}, right},
        {"the older form", right, {wholeEdge}, QRect(1600, 30, 1600, 970)},
        // Each band against the whole monitor, whatever came before it.
        {"a top band over a side panel",
         left,
         {rightPanel, top(30, 1550, 1599)},
         QRect(0, 30, 1500, 970)},
        {"a band above the monitor's top",
         QRect(0, 200, 1600, 800),
         {top(30, 0, 1599)},
         QRect(0, 200, 1600, 800)},
        {"a band deeper than the monitor", left, {top(5000, 0, 1599)}, left},
        {"an empty band", left, {TEdgeBands{}}, left},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(AreaBesideBands(c.Monitor, display, c.Bands), c.Expected) << c.What;
}

TEST(WindowSystemTest, AnAreaInTheWindowSystemsPixelsKeepsOnlyWholeLogicalPixels)
{
    struct TCase {
        const char* What;
        QRect Native;
        QRect Screen;
        double Ratio;
        QRect Expected;
    } cases[] = {
        {"scale 1", QRect(0, 114, 1600, 886), QRect(0, 0, 1600, 1000), 1, QRect(0, 114, 1600, 886)},
        {"scale 2", QRect(0, 204, 1600, 796), QRect(0, 0, 800, 500), 2, QRect(0, 102, 800, 398)},
        // A band ending inside a logical pixel takes all of it.
        {"an odd band at scale 2", QRect(0, 203, 1600, 797), QRect(0, 0, 800, 500), 2,
         QRect(0, 102, 800, 398)},
        {"second screen at scale 2", QRect(1600, 60, 1600, 940), QRect(1600, 0, 800, 500), 2,
         QRect(1600, 30, 800, 470)},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(LogicalArea(c.Native, c.Screen, c.Ratio), c.Expected) << c.What;
}

}  // namespace

/*
 * Checks the colour arithmetic and the shaded bar painter against fixed tables. The real-valued
 * conversion is compared within a small tolerance, the one that yields whole channels exactly. The
 * bar is painted into an in-memory image a little larger than itself, so that its rows and the
 * pixels just outside them can both be read back.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "testing/UiTestEnvironment.h"
#include "tech/ui/FormUtils.h"

TEST(ColoursTest, HLSToRGB)
{
    // Hue in turns, lightness, saturation -> red, green, blue; worked out by hand from the
    // two-ramp definition (m2 = L(1+S) up to L = 0.5, else L+S-LS; m1 = 2L-m2).
    struct {
        double H, L, S, R, G, B;
    } cases[] = {
        {0, 0.5, 1, 1, 0, 0},
        {1.0 / 3, 0.5, 1, 0, 1, 0},
        {2.0 / 3, 0.5, 1, 0, 0, 1},
        {0.3, 0.4, 0, 0.4, 0.4, 0.4},
        {0, 0.25, 0.5, 0.375, 0.125, 0.125},
        {1.0 / 6, 0.75, 1, 1, 1, 0.5},
        {1, 0.5, 1, 1, 0, 0},  // one whole turn is red again
    };
    for (const auto& c : cases) {
        // Values outside 0..1, so that a channel left unwritten cannot match an expected one.
        double r = -1, g = -1, b = -1;
        HLSToRGB(c.H, c.L, c.S, r, g, b);
        EXPECT_NEAR(r, c.R, 1e-9) << c.H << " " << c.L << " " << c.S;
        EXPECT_NEAR(g, c.G, 1e-9) << c.H << " " << c.L << " " << c.S;
        EXPECT_NEAR(b, c.B, 1e-9) << c.H << " " << c.L << " " << c.S;
    }
}

TEST(ColoursTest, OpenGLColorRoundsHalfAway)
{
    EXPECT_EQ(OpenGLColorToWinColor(1, 0, 0.5), QColor(255, 0, 128));  // 127.5 -> 128
    EXPECT_EQ(OpenGLColorToWinColor(0.2, 0.4, 1), QColor(51, 102, 255));
}

TEST(ColoursTest, ShadedBarDarkensToBlackAtItsEdges)
{
    const QColor color(200, 100, 50);
    struct {
        int Height;
        // Brightness climbs evenly from black at the edge, and fractions are dropped. At height 7
        // the steps are 0, 1/3, 2/3, 1, so 200 gives 0, 66, 133, 200 and 50 gives 0, 16, 33, 50.
        std::vector<QColor> Rows;
    } cases[] = {
        {1, {color}},
        {2, {color, color}},
        {4, {Qt::black, color, color, Qt::black}},
        {5, {Qt::black, QColor(100, 50, 25), color, QColor(100, 50, 25), Qt::black}},
        {7,
         {Qt::black, QColor(66, 33, 16), QColor(133, 66, 33), color, QColor(133, 66, 33),
          QColor(66, 33, 16), Qt::black}},
    };
    for (const auto& c : cases) {
        // The bar covers columns 1 to 4 of 6, which leaves a white border of one pixel on all
        // sides.
        QImage image(6, c.Height + 2, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        // A brush unlike the bar's colours shows whether the painter gets its own brush back.
        painter.setBrush(Qt::green);
        DrawShadedBar(painter, QRect(1, 1, 4, c.Height), color);
        EXPECT_EQ(painter.brush().color(), QColor(Qt::green)) << c.Height;
        painter.end();
        EXPECT_EQ(image.pixelColor(1, 0), QColor(Qt::white)) << c.Height;
        EXPECT_EQ(image.pixelColor(1, c.Height + 1), QColor(Qt::white)) << c.Height;
        for (int y = 0; y < c.Height; ++y) {
            EXPECT_EQ(image.pixelColor(1, y + 1), c.Rows[y])
                << "height " << c.Height << " row " << y;
            EXPECT_EQ(image.pixelColor(4, y + 1), c.Rows[y])
                << "height " << c.Height << " row " << y;
            EXPECT_EQ(image.pixelColor(0, y + 1), QColor(Qt::white));
        }
    }
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    DrawShadedBar(painter, QRect(0, 0, 4, 0), color);  // empty: nothing
    painter.end();
    EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::white));
}

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QStyleFactory>
#include <QTabWidget>
#include <QWidget>
#include <memory>

#include "testing/UiTestEnvironment.h"
#include "tech/ui/ReadableColour.h"
#include "testing/WindowChecks.h"

namespace {

QPalette PaletteOn(const QColor& window, const QColor& base)
{
    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::WindowText, window.lightness() < 128 ? Qt::white : Qt::black);
    return p;
}

const QColor kDarkWindow(0x2B, 0x2B, 0x2B);
const QColor kDarkerBase(0x1E, 0x1E, 0x1E);

}  // namespace

TEST(ReadableColourTest, ContrastRatioOfKnownPairs)
{
    // Ratios as defined for text contrast: (L1 + 0.05) / (L2 + 0.05) over relative luminance.
    EXPECT_NEAR(ContrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
    EXPECT_NEAR(ContrastRatio(Qt::white, Qt::black), 21.0, 1e-9);
    EXPECT_NEAR(ContrastRatio(QColor(0x12, 0x34, 0x56), QColor(0x12, 0x34, 0x56)), 1.0, 1e-9);
    EXPECT_NEAR(ContrastRatio(QColor(0x77, 0x77, 0x77), Qt::white), 4.48, 0.01);
    EXPECT_NEAR(ContrastRatio(QColor(0, 0, 255), Qt::white), 8.59, 0.01);
    EXPECT_NEAR(ContrastRatio(QColor(0, 128, 0), Qt::white), 5.14, 0.01);
}

TEST(ReadableColourTest, FixedColoursOnLightAndDarkWindows)
{
    // The fixed colours of the windows, on white and on a dark window: on
    // white they stay as they are where they read, on the dark one only their lightness moves.
    const QColor fixed[] = {
        QColor(0, 0, 255),      // the finish button's highlight
        QColor(0, 128, 0),      // the current score
        QColor(128, 0, 0),      // error labels
        QColor(255, 0, 0),      // time is up
        QColor(128, 128, 128),  // greyed help texts
        QColor(230, 40, 40),
    };
    for (const QColor& c : fixed) {
        const QColor onLight = ReadableColour(c, Qt::white);
        if (ContrastRatio(c, Qt::white) >= kReadableContrast)
            EXPECT_EQ(onLight, c) << c.name().toStdString();
        else
            EXPECT_LT(onLight.lightness(), c.lightness()) << c.name().toStdString();
        EXPECT_GE(ContrastRatio(onLight, Qt::white), kReadableContrast);
        const QColor onDark = ReadableColour(c, kDarkWindow);
        EXPECT_GE(ContrastRatio(onDark, kDarkWindow), kReadableContrast) << c.name().toStdString();
        // Nearest: a little less light would not read.
        EXPECT_LT(ContrastRatio(onDark, kDarkWindow), kReadableContrast + 0.1)
            << c.name().toStdString();
        EXPECT_GT(onDark.lightness(), c.lightness()) << c.name().toStdString();
        if (c.hslSaturation() > 0) {
            EXPECT_NEAR(onDark.hslHue(), c.hslHue(), 2) << c.name().toStdString();
            EXPECT_NEAR(onDark.hslSaturation(), c.hslSaturation(), 3) << c.name().toStdString();
        } else {
            EXPECT_EQ(onDark.hslSaturation(), 0) << c.name().toStdString();
        }
    }
}

TEST(ReadableColourTest, LightColoursDarkenOnLightBackgrounds)
{
    const QColor yellow(255, 255, 0);
    const QColor readable = ReadableColour(yellow, Qt::white);
    EXPECT_GE(ContrastRatio(readable, Qt::white), kReadableContrast);
    EXPECT_LT(readable.lightness(), yellow.lightness());
    EXPECT_NEAR(readable.hslHue(), yellow.hslHue(), 2);
    // An invalid colour stays invalid.
    EXPECT_FALSE(ReadableColour(QColor(), Qt::white).isValid());
}

TEST(ReadableColourTest, ColoursWithAlphaAreMeasuredAsSeenAndComeBackOpaque)
{
    // Qt's placeholder grey is the text colour at half alpha: black over a light window is a
    // middle grey that reads at about 3.9:1, not black's 18:1.
    const QColor lightWindow(0xEF, 0xEF, 0xEF);
    struct TCase {
        QColor Fixed;
        QColor Background;
        bool ReadsAsItIs;
    };
    const TCase cases[] = {
        {QColor(0, 0, 0, 128), lightWindow, false},
        {QColor(0, 0, 0, 128), Qt::white, false},
        {QColor(255, 255, 255, 100), kDarkWindow, false},
        {QColor(255, 255, 255, 128), kDarkWindow, true},
        {QColor(0, 0, 255, 100), Qt::white, false},
        {QColor(0, 0, 0, 230), Qt::white, true},
        {QColor(0, 0, 0, 0), kDarkWindow, false},
    };
    for (const TCase& c : cases) {
        const std::string name = c.Fixed.name(QColor::HexArgb).toStdString() + " on " +
                                 c.Background.name().toStdString();
        const QColor seen = ReadableColour(c.Fixed, c.Background);
        EXPECT_EQ(seen.alpha(), 255) << name;
        EXPECT_GE(ContrastRatio(seen, c.Background), kReadableContrast) << name;
        if (c.ReadsAsItIs) {
            // Laid over the background and nothing more.
            const double a = c.Fixed.alphaF();
            EXPECT_NEAR(seen.redF(), c.Fixed.redF() * a + c.Background.redF() * (1 - a), 0.01)
                << name;
        } else {
            // The nearest lightness that reads, not the extreme.
            EXPECT_LT(ContrastRatio(seen, c.Background), kReadableContrast + 0.1) << name;
        }
    }
    // The hue of a coloured one stays.
    EXPECT_NEAR(ReadableColour(QColor(0, 0, 255, 100), Qt::white).hslHue(), 240, 2);
}

TEST(ReadableColourTest, UnreachableContrastGivesTheExtreme)
{
    // On a middle grey no colour reaches 7:1; white is the best that lightening gives.
    const QColor grey(0x76, 0x76, 0x76);
    const QColor c = ReadableColour(QColor(0, 0, 255), grey, 7.0);
    EXPECT_LT(ContrastRatio(c, grey), 7.0);
    EXPECT_TRUE(c == QColor(Qt::white) || c == QColor(Qt::black)) << c.name().toStdString();
}

class ReadableColourWidgetTest : public TUiTest {};

TEST_F(ReadableColourWidgetTest, WidgetTextFollowsItsBackgroundAndPaletteChanges)
{
    QWidget window;
    window.setPalette(PaletteOn(kDarkWindow, kDarkerBase));
    auto* label = new QLabel("x", &window);
    auto* edit = new QLineEdit(&window);
    const QColor blue(0, 0, 255);
    SetFixedTextColour(*label, blue);
    SetFixedTextColour(*edit, blue);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText}) {
        const QColor c = label->palette().color(QPalette::Active, role);
        EXPECT_GE(ContrastRatio(c, kDarkWindow), kReadableContrast);
        EXPECT_NEAR(c.hslHue(), blue.hslHue(), 2);
    }
    EXPECT_GE(ContrastRatio(edit->palette().color(QPalette::Text), kDarkerBase), kReadableContrast);

    // The desktop turns light: the colour goes back to the fixed one.
    window.setPalette(PaletteOn(Qt::white, Qt::white));
    EXPECT_EQ(label->palette().color(QPalette::Active, QPalette::WindowText), blue);
    EXPECT_EQ(edit->palette().color(QPalette::Active, QPalette::Text), blue);

    // And dark again, through a new parent.
    QWidget dark;
    dark.setPalette(PaletteOn(kDarkWindow, kDarkerBase));
    label->setParent(&dark);
    EXPECT_GE(ContrastRatio(label->palette().color(QPalette::WindowText), kDarkWindow),
              kReadableContrast);

    // No fixed colour: the palette's own text colour again.
    SetFixedTextColour(*label, QColor());
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(Qt::white));
}

// A tab page's pane can be lighter than the window (the dark look's is): the text is made to
// read on the pane as it is painted.
TEST_F(ReadableColourWidgetTest, TextOnATabPageReadsOnThePane)
{
    std::unique_ptr<QStyle> fusion(QStyleFactory::create("Fusion"));
    QTabWidget tabs;
    tabs.setStyle(fusion.get());
    tabs.setPalette(TUiTestEnvironment::DarkPalette());
    auto* page = new QWidget;
    tabs.addTab(page, "Общий итог");
    auto* caption = new QLabel("Тест:", page);
    caption->setObjectName("lblCaption");
    caption->move(20, 20);
    SetFixedTextColour(*caption, QColor(0x98, 0x98, 0x98));
    tabs.resize(300, 200);
    tabs.show();
    QApplication::processEvents();
    const std::vector<std::string> none;
    EXPECT_EQ(FindWindowFaults(tabs), none);
    const QImage shot = tabs.grab().toImage();
    const QColor pane = WindowChecks::MostPainted(
        shot, QRect(caption->mapTo(&tabs, QPoint(0, 0)) * shot.devicePixelRatio(),
                    caption->size() * shot.devicePixelRatio()));
    EXPECT_GE(ContrastRatio(caption->palette().color(QPalette::WindowText), pane),
              kReadableContrast)
        << pane.name().toStdString();
}

TEST_F(ReadableColourWidgetTest, ResetColourFollowsTheDesktopAgain)
{
    const QPalette before = QApplication::palette();
    QWidget window;
    auto* fixedThenReset = new QLabel("x", &window);
    auto* neverFixed = new QLabel("y", &window);
    auto* ownColour = new QLabel("z", &window);
    QPalette own = ownColour->palette();
    own.setColor(QPalette::Active, QPalette::WindowText, QColor(0, 100, 0));
    ownColour->setPalette(own);

    const QColor red(255, 0, 0);
    SetFixedTextColour(*fixedThenReset, red);
    SetFixedTextColour(*ownColour, red);
    SetFixedTextColour(*fixedThenReset, QColor());
    SetFixedTextColour(*ownColour, QColor());
    // A timer that resets the colour on every tick, with nothing fixed before.
    SetFixedTextColour(*neverFixed, QColor());
    SetFixedTextColour(*neverFixed, QColor());
    EXPECT_EQ(ownColour->palette().color(QPalette::Active, QPalette::WindowText),
              QColor(0, 100, 0));

    // The desktop goes dark: every text colour the labels did not set themselves follows it.
    QPalette dark = PaletteOn(kDarkWindow, kDarkerBase);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        for (QPalette::ColorRole role :
             {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
            dark.setColor(group, role,
                          QColor(0xEE, 0xEE, group == QPalette::Disabled ? 0x80 : 0xEE));
    QApplication::setPalette(dark);
    QApplication::processEvents();  // the change reaches the widgets by posted events
    for (QLabel* label : {fixedThenReset, neverFixed, ownColour})
        for (QPalette::ColorGroup group :
             {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            for (QPalette::ColorRole role :
                 {QPalette::WindowText, QPalette::ButtonText, QPalette::Text}) {
                if (label == ownColour && group == QPalette::Active && role == QPalette::WindowText)
                    continue;
                EXPECT_EQ(label->palette().color(group, role).name().toStdString(),
                          dark.color(group, role).name().toStdString())
                    << label->text().toStdString() << " group " << group << " role " << role;
            }
    EXPECT_EQ(ownColour->palette().color(QPalette::Active, QPalette::WindowText),
              QColor(0, 100, 0));
    EXPECT_FALSE(neverFixed->testAttribute(Qt::WA_SetPalette));
    EXPECT_FALSE(fixedThenReset->testAttribute(Qt::WA_SetPalette));

    // Fixed again after the reset: readable on the dark desktop.
    SetFixedTextColour(*fixedThenReset, red);
    EXPECT_GE(ContrastRatio(fixedThenReset->palette().color(QPalette::WindowText), kDarkWindow),
              kReadableContrast);
    QApplication::setPalette(before);
    QApplication::processEvents();
}

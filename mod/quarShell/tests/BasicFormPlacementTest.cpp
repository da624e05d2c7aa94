// Where working windows stand beside the strip, as the window system shows them: run offscreen
// with the other suites and under a window manager on a virtual display (ctest -L wm).
#include <QScreen>
#include <QSettings>

#include "mod/quarShell/tests/ShellTestSupport.h"
#include "tech/ui/FormUtils.h"
#include "tech/ui/WindowSystem.h"
#include "testing/WindowPlacement.h"

namespace {

using namespace WindowPlacement;

class TBasicFormPlacementTest : public TShellTest {
protected:
    // The strip's frame once it stands at the top of its screen, as wide as it.
    QRect PlacedStrip()
    {
        ExpectPlaced("the strip", [&] {
            const QRect strip = FrameGeometry(*Main);
            const QRect screen = Main->screen()->geometry();
            const int slack = Slack(*Main);
            if (!Near(strip.top(), screen.top(), slack) ||
                !Near(strip.left(), screen.left(), slack) ||
                !Near(strip.right(), screen.right(), slack))
                return std::vector<std::string>{"strip at " + RectText(strip) + " on " +
                                                RectText(screen)};
            return std::vector<std::string>{};
        });
        return FrameGeometry(*Main);
    }
    // Faults of a window maximised below the strip: it must fill the screen's available area
    // from right below the strip (or the strip's last row, where their frames meet) to the
    // bottom, and stay maximised where the window system keeps the strip's band (elsewhere it
    // keeps that size as a normal window).
    std::vector<std::string> FillsBelowStrip(const QWidget& form, const QRect& strip) const
    {
        std::vector<std::string> faults = OnScreenFaults(form, strip);
        const QRect frame = FrameGeometry(form);
        const QRect available = form.screen()->availableGeometry();
        const int below = strip.top() + strip.height();
        const int slack = Slack(form);
        if (frame.top() < below - 1 - slack || frame.top() > below + slack ||
            !Near(frame.left(), available.left(), slack) ||
            !Near(frame.right(), available.right(), slack) ||
            !Near(frame.bottom(), available.bottom(), slack))
            faults.push_back("frame " + RectText(frame) + " does not fill " + RectText(available) +
                             " below the strip " + RectText(strip));
        if (!form.isMaximized() && Main->StripPlacement(form.screen())->Reserved)
            faults.push_back("not maximised");
        return faults;
    }
    static void Remember(const char* group, const QRect& bounds)
    {
        std::unique_ptr<QSettings> settings = OpenUserSettings();
        settings->beginGroup(group);
        settings->setValue("Maximized", false);
        settings->setValue("Left", bounds.left());
        settings->setValue("Top", bounds.top());
        settings->setValue("Width", bounds.width());
        settings->setValue("Height", bounds.height());
    }
    void CloseAndForget(TProbeForm& form)
    {
        form.close();
        DeleteClosed();
        ASSERT_EQ(Main->GetOpenWindowCount(), 0);
    }
};

TEST_F(TBasicFormPlacementTest, StartsAndMaximisesBelowTheStrip)
{
    const QRect strip = PlacedStrip();
    TProbeForm& form = Open("Навигатор");
    ExpectPlaced("a new window", [&] { return OnScreenFaults(form, strip); });
    form.showMaximized();
    ExpectPlaced("maximised", [&] { return FillsBelowStrip(form, strip); });
}

// The size a maximised window is kept with brings it back maximised over the same area, however
// often it is closed and opened again: nothing grows.
TEST_F(TBasicFormPlacementTest, AMaximisedWindowComesBackMaximisedAtTheSameSize)
{
    const QRect strip = PlacedStrip();
    TProbeForm* form = &Open("Редактор теста");
    form->showMaximized();
    ExpectPlaced("maximised", [&] { return FillsBelowStrip(*form, strip); });
    const QRect first = FrameGeometry(*form);
    for (int reopening = 1; reopening <= 2; ++reopening) {
        CloseAndForget(*form);
        form = &Open("Редактор теста");
        const std::string what = "reopened " + std::to_string(reopening) + " time(s)";
        ExpectPlaced(what, [&] { return FillsBelowStrip(*form, strip); });
        EXPECT_EQ(FrameGeometry(*form), first) << what;
    }
}

TEST_F(TBasicFormPlacementTest, AFullScreenWindowCoversTheScreen)
{
    PlacedStrip();
    TProbeForm& full = Open("Тестирование");
    full.SetFullScreen(true);
    full.showMaximized();
    ExpectPlaced("full screen", [&] {
        std::vector<std::string> faults = CoversScreenFaults(full);
        if (!full.isMaximized())
            faults.push_back("not maximised");
        return faults;
    });
}

// A size kept on a larger screen (or at a smaller scale) is cut to the screen the window opens
// on, below the strip, wherever the kept corner lies.
TEST_F(TBasicFormPlacementTest, ARememberedSizeLargerThanTheScreenIsCutToIt)
{
    const QRect strip = PlacedStrip();
    const QRect screen = Main->screen()->geometry();
    const QSize huge(screen.width() * 8 / 5, screen.height() * 3 / 2);
    const QPoint corners[] = {screen.topLeft(), screen.center(),
                              QPoint(screen.right() - 10, screen.top() + 40)};
    for (const QPoint& corner : corners) {
        Remember("TProbeForm", QRect(corner, huge));
        TProbeForm& form = Open("Пользователи");
        const std::string what = "kept at " + RectText(QRect(corner, huge));
        ExpectPlaced(what, [&] { return OnScreenFaults(form, strip); });
        EXPECT_FALSE(form.isMaximized()) << what;
        CloseAndForget(form);
    }
}

TEST_F(TBasicFormPlacementTest, MinimisingAFullScreenWindowMinimisesTheProgram)
{
    PlacedStrip();
    TProbeForm& other = Open("Навигатор");
    TProbeForm& full = Open("Тестирование");
    full.SetFullScreen(true);
    full.showMaximized();
    ExpectPlaced("full screen", [&] { return CoversScreenFaults(full); });
    Activate(full);
    full.showMinimized();
    EXPECT_TRUE(QTest::qWaitFor([&] { return Main->isMinimized(); }, kPlacementWaitMs));
    EXPECT_FALSE(full.isVisible());
    EXPECT_FALSE(other.isVisible());
    // A window manager takes the strip off the screen a moment later; a person restores the
    // program after that.
    if (QGuiApplication::platformName() != "offscreen") {
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return !Main->windowHandle()->isExposed(); }, kPlacementWaitMs));
    }

    // The program comes back with the window as it was, and the window active again.
    full.EnsureVisibility();
    EXPECT_FALSE(Main->isMinimized());
    EXPECT_TRUE(other.isVisible());
    EXPECT_TRUE(full.isVisible());
    EXPECT_TRUE(full.isMaximized());
    EXPECT_EQ(Main->ActiveChild(), &full);
    ExpectPlaced("full screen again", [&] { return CoversScreenFaults(full); });
}

}  // namespace

// Where working windows stand beside the strip, as the window system shows them: run offscreen
// with the other suites and under a window manager on a virtual display (ctest -L wm).
#include "mod/quarShell/tests/ShellTestSupport.h"

namespace {

using namespace WindowPlacement;
using DesktopPeers::ExpectIdle;

using TBasicFormPlacementTest = TShellPlacementTest;

// A window made normal is no longer maximised and stands whole below the strip.
std::vector<std::string> NormalOnScreenFaults(const QWidget& form, const QRect& strip)
{
    std::vector<std::string> faults = OnScreenFaults(form, strip);
    if (form.isMaximized())
        faults.push_back("maximised");
    return faults;
}

// The frame's title bar is where the window manager reports it, above the inside, and no part of
// the frame lies over the strip but the row where the two frames meet.
std::vector<std::string> TitleBarBelowStripFaults(const QWidget& form, const QRect& strip)
{
    std::vector<std::string> faults = NormalOnScreenFaults(form, strip);
    const QRect frame = FrameGeometry(form);
    const int slack = Slack(form);
    if (frame.top() >= form.geometry().top())
        faults.push_back("no title bar above the inside: frame " + RectText(frame) + ", inside " +
                         RectText(form.geometry()));
    if (frame.top() < strip.top() + strip.height() - 1 - slack)
        faults.push_back("title bar at " + std::to_string(frame.top()) + ", over the strip " +
                         RectText(strip));
    return faults;
}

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
    // Each once the window manager has let go of it (it may still hold a window hidden so
    // shortly before).
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return other.isVisible() && full.isVisible(); }, kPlacementWaitMs));
    EXPECT_TRUE(full.isMaximized());
    // The active one once it is shown, and it stays so whatever the window system activates as
    // it shows the windows again.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Main->ActiveChild() == &full; }, kPlacementWaitMs));
    Pump(kSteadyMs);
    EXPECT_EQ(Main->ActiveChild(), &full);
    ExpectPlaced("full screen again", [&] { return CoversScreenFaults(full); });
}

// A window maximised and made normal again stands where it stood, and the position kept when it
// closes is where its frame stood: it opens there again, however often that is played.
TEST_F(TBasicFormPlacementTest, AWindowMadeNormalAgainStandsWhereItStood)
{
    if (!UnderWindowManager())
        GTEST_SKIP()
            << "without a window manager a maximised window keeps its size when made normal";
    const QRect strip = PlacedStrip();
    const QRect screen = Main->screen()->geometry();
    const QPoint corner(screen.width() / 5, strip.top() + strip.height() + screen.height() / 10);
    Remember("TProbeForm", QRect(corner, screen.size() / 3));
    TProbeForm* form = &Open("Редактор теста");
    ExpectPlaced("opened", [&] {
        std::vector<std::string> faults = OnScreenFaults(*form, strip);
        if (FrameGeometry(*form).topLeft() != corner)
            faults.push_back("frame " + RectText(FrameGeometry(*form)) + ", kept at " +
                             std::to_string(corner.x()) + "," + std::to_string(corner.y()));
        return faults;
    });
    const QRect frame = FrameGeometry(*form);
    for (int round = 1; round <= 2; ++round) {
        const std::string what = "round " + std::to_string(round);
        form->showMaximized();
        ExpectPlaced(what + ": maximised", [&] { return FillsBelowStrip(*form, strip); });
        form->showNormal();
        ExpectPlaced(what + ": normal", [&] { return StandsAt(*form, frame, strip); });
        CloseAndForget(*form);
        EXPECT_EQ(Remembered("TProbeForm"), corner) << what;
        form = &Open("Редактор теста");
        ExpectPlaced(what + ": opened again", [&] { return StandsAt(*form, frame, strip); });
    }
}

// A window kept maximised, made normal, stands below the strip and opens there again; closed
// maximised again and made normal once more, it stands there still: nothing drifts.
TEST_F(TBasicFormPlacementTest, AWindowKeptMaximisedStandsBelowTheStripWhenMadeNormal)
{
    const QRect strip = PlacedStrip();
    Remember("TProbeForm", QRect(), true);
    TProbeForm* form = &Open("Редактор теста");
    ExpectPlaced("maximised", [&] { return FillsBelowStrip(*form, strip); });
    form->showNormal();
    ExpectPlaced("normal", [&] { return NormalOnScreenFaults(*form, strip); });
    const QRect frame = FrameGeometry(*form);
    for (int round = 1; round <= 2; ++round) {
        const std::string what = "round " + std::to_string(round);
        CloseAndForget(*form);
        form = &Open("Редактор теста");
        ExpectPlaced(what + ": opened again", [&] { return StandsAt(*form, frame, strip); });
        form->showMaximized();
        ExpectPlaced(what + ": maximised", [&] { return FillsBelowStrip(*form, strip); });
        CloseAndForget(*form);
        form = &Open("Редактор теста");
        ExpectPlaced(what + ": opened maximised", [&] { return FillsBelowStrip(*form, strip); });
        form->showNormal();
        ExpectPlaced(what + ": normal", [&] { return StandsAt(*form, frame, strip); });
    }
}

// A window that always opens maximised (the test editor), made normal the first time, stands whole
// below the strip; closed and opened maximised again, it is made normal where it stood, and its
// kept position stays where its frame stood, however often that is played.
TEST_F(TBasicFormPlacementTest, AWindowOpenedMaximisedIsMadeNormalWhereItStood)
{
    const QRect strip = PlacedStrip();
    const auto openMaximized = [] {
        auto* form = new TProbeForm("Редактор теста");
        form->resize(400, 300);
        form->showMaximized();
        return form;
    };
    TProbeForm* form = openMaximized();
    ExpectPlaced("maximised", [&] { return FillsBelowStrip(*form, strip); });
    form->showNormal();
    ExpectPlaced("normal", [&] { return NormalOnScreenFaults(*form, strip); });
    const QRect frame = FrameGeometry(*form);
    for (int round = 1; round <= 3; ++round) {
        const std::string what = "round " + std::to_string(round);
        CloseAndForget(*form);
        EXPECT_EQ(Remembered("TProbeForm"), frame.topLeft()) << what;
        form = openMaximized();
        ExpectPlaced(what + ": maximised", [&] { return FillsBelowStrip(*form, strip); });
        form->showNormal();
        ExpectPlaced(what + ": normal", [&] { return StandsAt(*form, frame, strip); });
    }
}

// A window shown, or made normal after it opened maximised (as the test editor opens), stands with
// its whole frame, title bar included, below the strip and inside the work area, however late
// the window manager reports the frame: here it is stopped a while meanwhile, as a busy machine
// holds it up, and answers everything at once afterwards.
TEST_F(TBasicFormPlacementTest, TheTitleBarStandsBelowTheStripHoweverLateTheFrameIsReported)
{
    if (!UnderWindowManager())
        GTEST_SKIP() << "only a window manager puts a title bar on a window";
    const QRect strip = PlacedStrip();
    // Longer than the program may look at a frame without the window manager's report.
    constexpr int kLateMs = 3000;
    enum class TOpen { Normal, Maximised, KeptMaximised };
    struct TCase {
        const char* What;
        TOpen How;
        bool NativeFirst;  // its native window made before it was placed and sized
        bool Late;
        TBy By;  // who makes it normal: the program, or the window manager as a person asks it
    };
    constexpr TBy kProgram = TBy::Program;
    constexpr TBy kManager = TBy::WindowManager;
    const TCase cases[] = {
        {"opened maximised, made normal", TOpen::Maximised, false, false, kProgram},
        {"opened maximised with a native window, made normal", TOpen::Maximised, true, false,
         kProgram},
        {"kept maximised, made normal", TOpen::KeptMaximised, false, false, kProgram},
        {"opened maximised, made normal, reported late", TOpen::Maximised, false, true, kProgram},
        {"opened maximised with a native window, made normal, reported late", TOpen::Maximised,
         true, true, kProgram},
        {"kept maximised, made normal, reported late", TOpen::KeptMaximised, false, true, kProgram},
        {"shown, reported late", TOpen::Normal, false, true, kProgram},
        {"shown with a native window, reported late", TOpen::Normal, true, true, kProgram},
        // The first restore of a window the program maximised, by the title bar's button, the
        // window manager's keys or a pager.
        {"opened maximised, made normal by the window manager", TOpen::Maximised, false, false,
         kManager},
        {"opened maximised with a native window, made normal by the window manager",
         TOpen::Maximised, true, false, kManager},
        {"kept maximised, made normal by the window manager", TOpen::KeptMaximised, false, false,
         kManager},
        {"opened maximised, made normal by the window manager late", TOpen::Maximised, false, true,
         kManager},
        {"kept maximised, made normal by the window manager late", TOpen::KeptMaximised, false,
         true, kManager},
    };
    int unplayed = 0;
    for (const TCase& c : cases) {
        if (c.Late && !DesktopPeers::TWindowManagerPause::Known()) {
            ++unplayed;
            continue;
        }
        const std::string what = c.What;
        Forget("TProbeForm");
        if (c.How == TOpen::KeptMaximised)
            Remember("TProbeForm", QRect(), true);
        auto* form = new TProbeForm("Редактор теста");
        if (c.NativeFirst)
            form->winId();
        form->resize(400, 300);
        if (c.How != TOpen::Normal) {
            if (c.How == TOpen::Maximised)
                form->showMaximized();
            else
                form->show();
            ExpectPlaced(what + ": maximised", [&] { return FillsBelowStrip(*form, strip); });
        }
        {
            std::optional<DesktopPeers::TWindowManagerPause> pause;
            if (c.Late)
                pause.emplace();
            if (c.How == TOpen::Normal)
                form->show();
            else if (c.By == TBy::Program)
                form->showNormal();
            else
                EXPECT_TRUE(DesktopPeers::SetMaximised(*form, false)) << what;
            if (c.Late)
                Pump(kLateMs);
        }
        ExpectPlaced(what + ": normal", [&] { return TitleBarBelowStripFaults(*form, strip); });
        ExpectIdle(what + ": placed");
        CloseAndForget(*form);
    }
    if (unplayed > 0)
        GTEST_SKIP() << unplayed
                     << " case(s) need the window manager's process in OX_WM_PID "
                        "(scripts/with-wm.sh names it)";
}

// A window manager may take back a window's maximisation in one direction alone (a pager, wmctrl,
// some title bars' buttons): Qt reports the window normal then while the window manager keeps and
// places it as maximised the other way. The program leaves it there and is idle at once. Here the
// person maximises the window through the window manager too.
TEST_F(TBasicFormPlacementTest, AWindowKeptMaximisedInOneDirectionIsLeftToTheWindowManager)
{
    if (!UnderWindowManager())
        GTEST_SKIP() << "only a window manager keeps a window maximised in one direction";
    const QRect strip = PlacedStrip();
    for (const auto& [kept, taken] :
         {std::pair("vertically", DesktopPeers::TMaximised::Horizontally),
          std::pair("horizontally", DesktopPeers::TMaximised::Vertically)}) {
        const std::string what = std::string("kept maximised ") + kept;
        TProbeForm& form = Open("Навигатор");
        ExpectPlaced(what + ": shown", [&] { return OnScreenFaults(form, strip); });
        EXPECT_TRUE(DesktopPeers::SetMaximised(form, true)) << what;
        ExpectPlaced(what + ": maximised", [&] { return FillsBelowStrip(form, strip); });
        EXPECT_TRUE(DesktopPeers::SetMaximised(form, false, taken)) << what;
        ExpectPlaced(what + ": made normal", [&] { return NormalOnScreenFaults(form, strip); });
        ExpectIdle(what);
        CloseAndForget(form);
    }
}

}  // namespace

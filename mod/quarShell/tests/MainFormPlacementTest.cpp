// Where the strip stands through minimises and restores of the program, as the window system
// shows it: run offscreen with the other suites and under a window manager (ctest -L wm).
#include "mod/quarShell/tests/ShellTestSupport.h"

namespace {

using namespace WindowPlacement;

using TMainFormPlacementTest = TShellPlacementTest;

// The strip, the work area below it and the working windows come back as they stood, however
// often the program is minimised and restored: a window made maximised before, and a new one
// maximised after each restore, fill the work area below the strip.
TEST_F(TMainFormPlacementTest, TheProgramComesBackAsItStoodAfterEachMinimise)
{
    const QRect strip = PlacedStrip();
    TProbeForm& navigator = Open("Навигатор");
    ExpectPlaced("navigator", [&] { return OnScreenFaults(navigator, strip); });
    TProbeForm& editor = Open("Редактор теста");
    editor.showMaximized();
    ExpectPlaced("editor", [&] { return FillsBelowStrip(editor, strip); });
    const QRect navigatorFrame = FrameGeometry(navigator);
    int round = 0;
    for (const TBy by : {TBy::WindowManager, TBy::WindowManager, TBy::Program, TBy::Program}) {
        const std::string what =
            "restored " + std::to_string(++round) + " time(s), by the " + ByText(by);
        MinimiseProgram(by);
        RestoreProgram(by, navigator);
        ExpectPlaced(what + ": strip", [&] { return StripPlaceFaults(); });
        EXPECT_EQ(RectText(FrameGeometry(*Main)), RectText(strip)) << what;
        ExpectPlaced(what + ": editor", [&] { return FillsBelowStrip(editor, strip); });
        ExpectPlaced(what + ": navigator",
                     [&] { return StandsAt(navigator, navigatorFrame, strip); });
        TProbeForm& another = Open("Результаты");
        another.showMaximized();
        ExpectPlaced(what + ": a window maximised now",
                     [&] { return FillsBelowStrip(another, strip); });
        another.showNormal();
        another.close();
        DeleteClosed();
    }
}

}  // namespace

// Where the strip stands through minimises and restores of the program and beside another
// program's strip, as the window system shows it: run offscreen with the other suites and under a
// window manager (ctest -L wm).
#include <QProcess>
#include <optional>
#include <sstream>

#include "mod/quarShell/tests/ShellTestSupport.h"

namespace {

using namespace WindowPlacement;
using DesktopPeers::ExpectIdle;

// Another program with a strip of its own on the same display (tools/StripProgram.cpp), ended
// when the object goes. It answers while it runs, late on a busy machine: each wait for it lasts
// as long as it runs, kProgramWaitMs at most.
class TStripProgram {
public:
    static constexpr int kProgramWaitMs = 120000;

    TStripProgram()
    {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QString::fromUtf8(OX_STRIP_PROGRAM), {});
        EXPECT_TRUE(process_.waitForStarted(kProgramWaitMs))
            << OX_STRIP_PROGRAM << ": " << process_.errorString().toStdString();
    }
    ~TStripProgram() { End(); }
    TStripProgram(const TStripProgram&) = delete;
    TStripProgram& operator=(const TStripProgram&) = delete;

    // Its strip's frame as it sees it; nothing while it is not on the screen or not framed yet,
    // or when the program does not answer.
    std::optional<QRect> Frame()
    {
        std::istringstream line(Ask("where"));
        std::string word;
        int left = 0, top = 0, width = 0, height = 0;
        if (!(line >> word >> left >> top >> width >> height) || word != "STRIP")
            return std::nullopt;
        return QRect(left, top, width, height);
    }
    // Makes its strip taller; true once it did.
    bool Grow() { return Ask("grow").rfind("GROWN", 0) == 0; }
    // Ends the program as a person closes it, and waits until it has gone.
    void End()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.closeWriteChannel();
        if (!process_.waitForFinished(kProgramWaitMs)) {
            ADD_FAILURE() << "the second program did not end";
            process_.kill();
            process_.waitForFinished();
        }
    }

private:
    // Its answer line to the request; empty when it ended or did not answer.
    std::string Ask(const char* request)
    {
        if (process_.state() != QProcess::Running)
            return {};
        process_.write((std::string(request) + "\n").c_str());
        QElapsedTimer clock;
        clock.start();
        while (!process_.canReadLine() && process_.state() == QProcess::Running &&
               clock.elapsed() < kProgramWaitMs)
            process_.waitForReadyRead(100);
        return process_.readLine().toStdString();
    }

    QProcess process_;
};

class TMainFormPlacementTest : public TShellPlacementTest {
protected:
    // Faults of the second program's strip at top.
    std::vector<std::string> SecondStripFaults(TStripProgram& second, int top) const
    {
        const std::optional<QRect> frame = second.Frame();
        if (!frame)
            return {"the second strip is not shown"};
        return StripFaults(*frame, *Main->screen(), top, Slack(*Main));
    }
    // Starts another program with a strip while this one's is hidden (its strip takes the top,
    // where this one's stood) and shows this one's again.
    void StartAnotherStripAbove(std::optional<TStripProgram>& first, const QRect& strip)
    {
        Main->hide();
        WaitForBandGivenBack(Main->screen(), strip);
        first.emplace();
        ExpectPlaced("the first program's strip",
                     [&] { return SecondStripFaults(*first, strip.top()); });
        Main->show();
    }
};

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

// Another program's strip on the same screen stands right below this one, and windows go below
// both; while this program is minimised the other strip takes the top, and it goes below this
// one again when it comes back; once the other program ends, everything stands as before.
TEST_F(TMainFormPlacementTest, AnotherProgramsStripStandsBelowIt)
{
    if (!UnderWindowManager())
        GTEST_SKIP() << "programs share a screen under a window system only";
    const QRect strip = PlacedStrip();
    TProbeForm& editor = Open("Редактор теста");
    editor.showMaximized();
    ExpectPlaced("editor", [&] { return FillsBelowStrip(editor, strip); });
    const int below = strip.top() + strip.height();
    {
        TStripProgram second;
        std::optional<QRect> lower;
        const auto placed = [&](const std::string& what) {
            ExpectPlaced(what + ": the second strip", [&] {
                std::vector<std::string> faults = SecondStripFaults(second, below);
                lower = second.Frame();
                if (faults.empty() && lower)
                    for (std::string& fault : StripPlaceFaults({}, lower))
                        faults.push_back(std::move(fault));
                return faults;
            });
            EXPECT_EQ(RectText(FrameGeometry(*Main)), RectText(strip)) << what;
            ASSERT_TRUE(lower) << what;
            ExpectPlaced(what + ": editor", [&] { return FillsBelowStrip(editor, *lower); });
        };
        placed("started");
        for (int round = 1; round <= 2; ++round) {
            const std::string what = "restored " + std::to_string(round) + " time(s)";
            MinimiseProgram(TBy::WindowManager);
            ExpectPlaced(what + ": the second strip alone",
                         [&] { return SecondStripFaults(second, strip.top()); });
            RestoreProgram(TBy::WindowManager, editor);
            placed(what);
        }
        second.End();
    }
    ExpectPlaced("the second program ended", [&] { return StripPlaceFaults(); });
    EXPECT_EQ(RectText(FrameGeometry(*Main)), RectText(strip));
    ExpectPlaced("editor alone", [&] { return FillsBelowStrip(editor, strip); });
}

// A strip shown after another program's stands below that one, and takes the top once that
// program ends.
TEST_F(TMainFormPlacementTest, TheStripOfAProgramStartedLaterTakesTheTopWhenTheFirstEnds)
{
    if (!UnderWindowManager())
        GTEST_SKIP() << "programs share a screen under a window system only";
    const QRect strip = PlacedStrip();
    std::optional<TStripProgram> started;
    StartAnotherStripAbove(started, strip);
    TStripProgram& first = *started;
    // The first program's strip may still be framed or sized while this one reads its band: this
    // one follows it each time it changes.
    const auto belowFirst = [&](const std::string& what) {
        ExpectPlaced(what, [&]() -> std::vector<std::string> {
            const std::optional<QRect> upper = first.Frame();
            if (!upper)
                return {"the first program's strip is not shown"};
            return StripPlaceFaults(upper->top() + upper->height());
        });
    };
    belowFirst("below the first program's strip");
    ASSERT_TRUE(first.Grow());
    belowFirst("below the first program's strip grown");
    TProbeForm& editor = Open("Редактор теста");
    editor.showMaximized();
    ExpectPlaced("editor", [&] { return FillsBelowStrip(editor, FrameGeometry(*Main)); });
    first.End();
    ExpectPlaced("the first program ended", [&] { return StripPlaceFaults(); });
    ExpectPlaced("editor alone", [&] { return FillsBelowStrip(editor, FrameGeometry(*Main)); });
}

// A desktop panel across the top of the screen keeps its band above the strip, and the strip
// takes the top again once the panel has gone.
TEST_F(TMainFormPlacementTest, TheStripStandsBelowADesktopPanel)
{
    if (!UnderWindowManager())
        GTEST_SKIP() << "desktop panels keep bands under a window system only";
    const QRect strip = PlacedStrip();
    constexpr int kPanelHeight = 30;
    TProbeForm& editor = Open("Редактор теста");
    editor.showMaximized();
    {
        const DesktopPeers::TTopPanel panel(
            static_cast<int>(kPanelHeight * Main->devicePixelRatioF()));
        ExpectPlaced("below the panel", [&] { return StripPlaceFaults(kPanelHeight); });
        ExpectPlaced("editor", [&] { return FillsBelowStrip(editor, FrameGeometry(*Main)); });
    }
    ExpectPlaced("the panel gone", [&] { return StripPlaceFaults(); });
    ExpectPlaced("editor alone", [&] { return FillsBelowStrip(editor, strip); });
}

// When the strip moves down (a desktop panel comes above it, or the band of the program whose
// strip it stands below grows), a normal window that stood right below it goes below it again:
// the strip covers no title bar.
TEST_F(TMainFormPlacementTest, ANormalWindowGoesBelowTheStripWhenItMovesDown)
{
    if (!UnderWindowManager())
        GTEST_SKIP() << "bands move under a window system only";
    const QRect strip = PlacedStrip();
    // A window whose frame starts right below the strip.
    const auto openBelow = [&](const QRect& above) -> TProbeForm& {
        TProbeForm& form = Open("Навигатор");
        ExpectPlaced("shown", [&] {
            std::vector<std::string> faults = OnScreenFaults(form, above);
            const int frameTop = FrameGeometry(form).top();
            if (!Near(frameTop, above.top() + above.height(), Slack(form)))
                faults.push_back("frame at " + std::to_string(frameTop) + ", not right below " +
                                 RectText(above));
            return faults;
        });
        return form;
    };
    {
        TProbeForm& form = openBelow(strip);
        constexpr int kPanelHeight = 30;
        const DesktopPeers::TTopPanel panel(
            static_cast<int>(kPanelHeight * Main->devicePixelRatioF()));
        ExpectPlaced("below a panel", [&] { return StripPlaceFaults(kPanelHeight); });
        ExpectPlaced("below a panel: the window",
                     [&] { return OnScreenFaults(form, FrameGeometry(*Main)); });
        ExpectIdle("below a panel");
        CloseAndForget(form);
    }
    ExpectPlaced("the panel gone", [&] { return StripPlaceFaults(); });
    std::optional<TStripProgram> started;
    StartAnotherStripAbove(started, strip);
    TStripProgram& first = *started;
    const auto belowFirst = [&]() -> std::vector<std::string> {
        const std::optional<QRect> upper = first.Frame();
        if (!upper)
            return {"the first program's strip is not shown"};
        return StripPlaceFaults(upper->top() + upper->height());
    };
    ExpectPlaced("below the first program's strip", belowFirst);
    TProbeForm& form = openBelow(FrameGeometry(*Main));
    ASSERT_TRUE(first.Grow());
    ExpectPlaced("below the first program's strip grown", belowFirst);
    ExpectPlaced("below the first program's strip grown: the window",
                 [&] { return OnScreenFaults(form, FrameGeometry(*Main)); });
    ExpectIdle("below the first program's strip grown");
}

}  // namespace

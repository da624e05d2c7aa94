// The viewer's frame and scrolling: border, bevel and scroll bar take room from the lines; the
// scroll bar steps by lines; mouse listeners follow the viewer's own handling.

#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <string>

#include "mod/paper/tests/PaperTestUtil.h"
#include "mod/paperUi/PaperViewer.h"
#include "testing/UiTestEnvironment.h"

namespace {

// Checks the viewer's geometry in pixels, its scrolling, its mouse notifications and its painting,
// on a viewer shown at 300 by 200. Tests load text, send keys, mouse events or scroll bar actions,
// and compare the result with the layout the editor holds, so few expectations depend on the
// height of a font. A recording listener, defined further down, notes each mouse call together
// with the caret at that moment, which shows the order of handling. Most tests use the fixture's
// viewer, while the table of borders and bevels makes a new one for each row.
class PaperViewerFrameTest : public TUiTest {
protected:
    void SetUp() override
    {
        TUiTest::SetUp();
        viewer.resize(300, 200);
        viewer.show();
        viewer.setFocus();
        QApplication::processEvents();
    }
    // Lines of text, each ending with a break.
    void LoadLines(int count = 40)
    {
        // Every line ends with a break, so the last break is followed by one more place for the
        // caret, below the numbered lines.
        std::string text;
        for (int i = 0; i < count; ++i)
            text += "строка " + std::to_string(i) + "|";
        BuildPaper(viewer.Paper(), text);
    }
    int ScrollBarWidth() { return viewer.verticalScrollBar()->sizeHint().width(); }
    // Hands out the editor's own layout by reference, so values needed after a change must be
    // copied before it.
    const TPaperLayout& Layout() { return viewer.Editor().Layout(); }
    int Client() { return viewer.viewport()->height(); }

    TPaperViewer viewer;
};

}  // namespace

TEST_F(PaperViewerFrameTest, BorderBevelAndScrollBarNarrowTheLines)
{
    const unsigned sides = beLeft | beRight;
    const unsigned all = beLeft | beTop | beRight | beBottom;
    const struct {
        bool border;
        bool hideScrollBar;
        TBevel bevel;
        int margin;
        // The margin counts once, the border takes one pixel on each side, and the bevel takes its
        // width for each active cut on each chosen side. The fifth row gives 2 + 2 cuts * 1 * 2
        // sides = 6; the sixth gives margin 2 + border 2 + 1 cut * 3 * 2 sides = 10. A bevel of
        // kind None takes nothing, whatever its width.
        int taken;  // besides the scroll bar
    } cases[] = {
        {false, false, {}, 2, 2},
        {true, false, {}, 2, 4},
        {false, true, {}, 2, 2},
        {true, true, {}, 5, 7},
        {false, false, {TBevelKind::Tile, TBevelCut::Raised, TBevelCut::Lowered, all, 1}, 2, 6},
        {true, true, {TBevelKind::Flat, TBevelCut::None, TBevelCut::Lowered, sides, 3}, 2, 10},
        {false, false, {TBevelKind::Soft, TBevelCut::Lowered, TBevelCut::Raised, beLeft, 2}, 0, 4},
        {false, false, {TBevelKind::None, TBevelCut::Lowered, TBevelCut::Raised, all, 4}, 2, 2},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        TPaperViewer v;
        v.SetBorder(c.border);
        v.SetHideScrollBar(c.hideScrollBar);
        v.SetBevel(c.bevel);
        v.SetMargin(c.margin);
        v.show();
        QApplication::processEvents();
        // The sums below start from this width, so another default size would make them
        // meaningless.
        ASSERT_EQ(v.width(), 300);
        // The fixture's own scroll bar supplies the width, as both viewers run under the same
        // style.
        const int bar = c.hideScrollBar ? 0 : ScrollBarWidth();
        EXPECT_EQ(v.Editor().AvailableWidth(), 300 - bar - c.taken) << "case " << i;
        const QMargins room = BevelMargins(c.bevel);
        // Vertical room is lost to the border and the bevel only; the margin does not reduce the
        // viewport.
        EXPECT_EQ(v.viewport()->height(), 200 - (c.border ? 2 : 0) - room.top() - room.bottom())
            << "case " << i;
        // One row is enough for a picture: this one has both a border and a bevel. Saving it
        // checks nothing by itself.
        if (i == 5) {
            BuildPaper(v.Paper(), "Рамка и скос");
            SaveScreenshot(v, "paper_viewer_bevel");
        }
    }
}

TEST_F(PaperViewerFrameTest, HiddenScrollBarNeverScrolls)
{
    viewer.SetHideScrollBar(true);
    LoadLines();
    // The text must be much taller than the window, or a scroll position of 0 would prove nothing.
    ASSERT_GT(viewer.GetContentHeight(), 2 * Client());
    QTest::keyClick(&viewer, Qt::Key_End, Qt::ControlModifier);
    // The caret still goes to the very end, even though the view does not follow it.
    EXPECT_EQ(viewer.Editor().Caret(), Layout().GetContentLength());
    EXPECT_EQ(viewer.verticalScrollBar()->value(), 0);
    // The caret below the last break is placed in content coordinates, unshifted.
    EXPECT_EQ(viewer.CaretRect().top(),
              Layout().LaidOutHeight() - viewer.Margin() + viewer.Spacing());
    EXPECT_FALSE(viewer.verticalScrollBar()->isVisible());
    // False tells the caller that the wheel was not used here.
    EXPECT_FALSE(viewer.HandleMouseWheel({}, -120, {}));
    QTest::keyClick(&viewer, Qt::Key_PageUp);
    EXPECT_LT(viewer.Editor().Caret(), Layout().GetContentLength());
    EXPECT_EQ(viewer.verticalScrollBar()->value(), 0);
}

TEST_F(PaperViewerFrameTest, WheelScrollsOnlyContentTallerThanTheClient)
{
    BuildPaper(viewer.Paper(), "коротко");
    EXPECT_FALSE(viewer.HandleMouseWheel({}, -120, {}));
    EXPECT_EQ(viewer.verticalScrollBar()->value(), 0);
    LoadLines();
    EXPECT_TRUE(viewer.HandleMouseWheel({}, -240, {}));
    // Each 120 units of wheel movement scroll 40 pixels, so -240 goes down to 80 and the 120 below
    // comes back to 40.
    EXPECT_EQ(viewer.verticalScrollBar()->value(), 80);
    EXPECT_TRUE(viewer.HandleMouseWheel({}, 120, {}));
    EXPECT_EQ(viewer.verticalScrollBar()->value(), 40);
}

TEST_F(PaperViewerFrameTest, ScrollBarStepsByLines)
{
    LoadLines();
    QScrollBar* bar = viewer.verticalScrollBar();
    const int client = Client();
    // True when some line ends exactly at the lower edge of the view. A step down aligns lines by
    // their bottoms, whereas a step up aligns them by their tops.
    auto bottomMeetsClient = [&] {
        for (const TPaperLine& line : Layout().Lines())
            if (line.Top + line.Height == bar->value() + client)
                return true;
        return false;
    };
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    ASSERT_GT(bar->value(), 0);
    EXPECT_TRUE(bottomMeetsClient()) << bar->value();
    const int first = bar->value();
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    // All lines have the same height here, so once the bottom is aligned a further step equals the
    // distance between two line tops.
    EXPECT_EQ(bar->value() - first, Layout().Lines()[1].Top - Layout().Lines()[0].Top);
    EXPECT_TRUE(bottomMeetsClient());

    bar->setValue(Layout().Lines()[5].Top + 3);
    bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(bar->value(), Layout().Lines()[5].Top);
    bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(bar->value(), Layout().Lines()[4].Top);
    bar->setValue(Layout().Lines()[1].Top);
    bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(bar->value(), 0);  // the first line: to 0, not to its top

    bar->setValue(10);
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    // A page step is the full height of the view and is not rounded to whole lines.
    EXPECT_EQ(bar->value(), 10 + client);
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_EQ(bar->value(), viewer.GetContentHeight() - client);
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    // At the end a further step must not move past the last possible position.
    EXPECT_EQ(bar->value(), viewer.GetContentHeight() - client);
}

TEST_F(PaperViewerFrameTest, ResizeKeepsTheCaretInView)
{
    LoadLines();
    QTest::keyClick(&viewer, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(viewer.verticalScrollBar()->value(), viewer.GetContentHeight() - Client());
    viewer.resize(300, 120);
    QApplication::processEvents();
    // The width is unchanged, so the lines do not wrap anew and the content keeps its height. The
    // view loses 80 pixels, so the scroll position must grow by 80 to keep the caret at the bottom
    // visible.
    EXPECT_EQ(viewer.verticalScrollBar()->value(), viewer.GetContentHeight() - Client());
}

namespace {

// Records each call with the caret the viewer had then.
class TMouseLog : public IMouseEvents {
public:
    explicit TMouseLog(TPaperViewer& viewer) : viewer_(viewer) {}
    void MouseDown(QWidget* sender, Qt::MouseButton button, TShiftState shift, int x,
                   int y) override
    {
        // A double click arrives through the same call as a single press and differs only in the
        // shift state.
        Add(sender, shift.Double ? "double" : "down", button, shift, x, y);
    }
    void MouseMove(QWidget* sender, TShiftState shift, int x, int y) override
    {
        Add(sender, "move", Qt::NoButton, shift, x, y);
    }
    void MouseUp(QWidget* sender, Qt::MouseButton button, TShiftState shift, int x, int y) override
    {
        Add(sender, "up", button, shift, x, y);
    }
    std::string Log;

private:
    // Appends one entry such as "down/held(270,5) caret=7;". The closing semicolon separates
    // entries, so tests can compare a whole sequence as one string.
    void Add(QWidget* sender, const char* what, Qt::MouseButton button, TShiftState shift, int x,
             int y)
    {
        // Listeners should see the viewer itself as the sender; a call made in the name of the
        // inner viewport would show up as "other:".
        Log += std::string(sender == &viewer_ ? "" : "other:") + what;
        if (button == Qt::RightButton)
            Log += "/right";
        if (shift.Keys & Qt::ShiftModifier)
            Log += "/shift";
        // Tells whether the left button is down at the time of the call: a press counts itself as
        // held, while a release no longer does.
        if (shift.Buttons & Qt::LeftButton)
            Log += "/held";
        // The caret is read during the call, so the entry shows whether the viewer had already
        // moved it.
        Log += "(" + std::to_string(x) + "," + std::to_string(y) +
               ") caret=" + std::to_string(viewer_.Editor().Caret()) + ";";
    }
    TPaperViewer& viewer_;
};

}  // namespace

TEST_F(PaperViewerFrameTest, DragHandlersFollowTheViewersOwnHandling)
{
    BuildPaper(viewer.Paper(), "abc def");
    TMouseLog log(viewer), second(viewer);
    viewer.AddDragHandler(log);
    viewer.AddDragHandler(second);
    const int y = viewer.Margin() + 3;
    QWidget* port = viewer.viewport();
    QTest::mouseMove(port, QPoint(1, y));
    // Drops whatever the first move recorded. The second log keeps it, which is why it is compared
    // by its ending only.
    log.Log.clear();
    // The caret already sits where the press put it when the listeners hear of it.
    QTest::mousePress(port, Qt::LeftButton, {}, QPoint(300 - 30, y));
    const std::string end = std::to_string(viewer.Editor().Caret());
    // The press at x = 270 lies to the right of the short text, so the caret goes to the end,
    // position 7 of "abc def".
    ASSERT_EQ(end, "7");
    QTest::mouseMove(port, QPoint(200, y + 1));
    QTest::mouseRelease(port, Qt::LeftButton, Qt::ShiftModifier, QPoint(200, y + 1));
    // A right click near the start of the text is reported but must leave the caret at 7.
    QTest::mouseClick(port, Qt::RightButton, {}, QPoint(5, y));
    EXPECT_EQ(log.Log, "down/held(270," + std::to_string(y) + ") caret=7;" + "move/held(200," +
                           std::to_string(y + 1) + ") caret=7;" + "up/shift(200," +
                           std::to_string(y + 1) + ") caret=7;" + "down/right(5," +
                           std::to_string(y) + ") caret=7;" + "up/right(5," + std::to_string(y) +
                           ") caret=7;");
    EXPECT_TRUE(second.Log.ends_with(log.Log)) << second.Log;

    log.Log.clear();
    // A window sends the first click before the double click; the test does it by hand.
    QTest::mouseClick(port, Qt::LeftButton, {}, QPoint(viewer.Margin() + 1, y));
    QTest::mouseDClick(port, Qt::LeftButton, {}, QPoint(viewer.Margin() + 1, y));
    EXPECT_NE(log.Log.find("double/held"), std::string::npos) << log.Log;
    EXPECT_EQ(viewer.Editor().SelLength(), 4) << log.Log;  // "abc " with its blank

    viewer.RemoveDragHandler(log);
    // Emptied after the removal, so any entry found below can only come from a listener that is
    // still attached.
    log.Log.clear();
    QTest::mouseClick(port, Qt::LeftButton, {}, QPoint(5, y));
    EXPECT_EQ(log.Log, "");
}

TEST_F(PaperViewerFrameTest, SelectionIsPaintedInTheInverseColour)
{
    viewer.SetColor(QColor(255, 255, 0));
    BuildPaper(viewer.Paper(), "ab|cd");
    // Only the first line is selected, which leaves plain background elsewhere to compare with.
    viewer.SetSelection(0, 2);
    QApplication::processEvents();
    const QImage image = viewer.viewport()->grab().toImage();
    const TPaperBlock& first = Layout().Blocks().front();
    // Above the selected text (the band of the first line is 0), inside its selected width.
    const int x = first.Left + 1;
    // The last pixel row that still belongs to the block.
    const int row = first.Top + first.Height - 1;
    // Each channel is turned to 255 minus its value: yellow (255, 255, 0) becomes blue (0, 0,
    // 255).
    EXPECT_EQ(QColor(image.pixel(x, row)), QColor(0, 0, 255));
    // Far from both short lines, so the viewer's own colour must show unchanged.
    EXPECT_EQ(QColor(image.pixel(250, 150)), QColor(255, 255, 0));
}

TEST_F(PaperViewerFrameTest, ClicksResizesAndFontChangesReachTheOwner)
{
    BuildPaper(viewer.Paper(), "слово слово");
    int clicks = 0, contentClicks = 0, resizes = 0;
    QObject::connect(&viewer, &TPaperViewer::Clicked, [&] { ++clicks; });
    QObject::connect(&viewer, &TPaperViewer::ContentClicked, [&] { ++contentClicks; });
    QObject::connect(&viewer, &TPaperViewer::Resized, [&] { ++resizes; });
    const int y = viewer.Margin() + 3;
    QTest::mouseClick(viewer.viewport(), Qt::LeftButton, {}, QPoint(viewer.Margin() + 2, y));
    // Lands in the empty area below the text, so it counts as a click but not as a click on
    // content.
    QTest::mouseClick(viewer.viewport(), Qt::LeftButton, {}, QPoint(250, 150));
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(contentClicks, 1);  // the second click hit no block
    viewer.resize(280, 190);
    // Checked with no event loop in between: resizing a visible widget delivers its event at once.
    EXPECT_EQ(resizes, 1);

    // Copied as a number, because the font change below replaces the layout it comes from.
    const int narrow = Layout().Blocks().front().Width;
    QFont font = viewer.font();
    font.setPointSize(font.pointSize() * 2);
    viewer.setFont(font);
    // Twice the point size need not give exactly twice the width, so growth by more than half is
    // enough to show that the text was measured again.
    EXPECT_GT(Layout().Blocks().front().Width, narrow * 3 / 2);
}

TEST_F(PaperViewerFrameTest, PageKeysMoveByAPageLessOneLine)
{
    LoadLines();
    const TPaperLine& first = Layout().Lines()[0];
    const int perPage = Client() / (first.Height + viewer.Spacing());
    // With fewer lines a page would move by a single line or not at all, and the checks below
    // would say little.
    ASSERT_GT(perPage, 2);
    QTest::keyClick(&viewer, Qt::Key_PageDown);
    const int line = Layout().LineAtPosition(viewer.Editor().Caret());
    EXPECT_EQ(line, perPage - 1);
    // The view moves by as much as the caret, which keeps the caret at the same height on the
    // screen.
    EXPECT_EQ(viewer.verticalScrollBar()->value(),
              Layout().Lines()[static_cast<size_t>(line)].Top - first.Top);
    QTest::keyClick(&viewer, Qt::Key_PageDown, Qt::ShiftModifier);
    EXPECT_EQ(Layout().LineAtPosition(viewer.Editor().Caret()), 2 * (perPage - 1));
    // The selection starts where the first Page Down left the caret: that press had no Shift, so
    // it set the anchor.
    EXPECT_EQ(viewer.Editor().SelStart(), Layout().Lines()[static_cast<size_t>(line)].Position);
    // Two pages up undo the two pages down, bringing both the caret and the view back to the
    // start.
    QTest::keyClick(&viewer, Qt::Key_PageUp);
    QTest::keyClick(&viewer, Qt::Key_PageUp);
    EXPECT_EQ(viewer.Editor().Caret(), 0);
    EXPECT_EQ(viewer.verticalScrollBar()->value(), 0);
}

// Bevel room on each edge, and the listener list of mouse events.

#include <gtest/gtest.h>

#include <QImage>
#include <functional>
#include <QPainter>
#include <QPalette>
#include <string>

#include "tech/ui/Bevel.h"
#include "tech/ui/MouseEvents.h"

// The room on an edge is the width times the number of cuts that are not None, on the listed edges
// only, and nothing for the kind None. Two cuts of width 1 take 2 pixels, one cut of width 3 takes
// 3. Space draws no edge of its own but still counts: with Raised at width 2 it gives 4 on the
// left and right, and 0 on the top and bottom that are not listed.
TEST(BevelTest, RoomOnEachEdge)
{
    const unsigned all = beLeft | beTop | beRight | beBottom;
    const struct {
        TBevel bevel;
        QMargins room;
    } cases[] = {
        {{TBevelKind::None, TBevelCut::Raised, TBevelCut::Lowered, all, 3}, {0, 0, 0, 0}},
        {{TBevelKind::Tile, TBevelCut::Raised, TBevelCut::Lowered, all, 1}, {2, 2, 2, 2}},
        {{TBevelKind::Soft, TBevelCut::None, TBevelCut::Lowered, all, 3}, {3, 3, 3, 3}},
        {{TBevelKind::Flat, TBevelCut::Raised, TBevelCut::None, all, 2}, {2, 2, 2, 2}},
        {{TBevelKind::Flat, TBevelCut::None, TBevelCut::None, all, 2}, {0, 0, 0, 0}},
        {{TBevelKind::Tile, TBevelCut::Space, TBevelCut::Raised, beLeft | beRight, 2},
         {4, 0, 4, 0}},
        {{TBevelKind::Tile, TBevelCut::Lowered, TBevelCut::Lowered, beTop, 1}, {0, 2, 0, 0}},
    };
    // The index goes into the message because the cases have no names.
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(BevelMargins(cases[i].bevel), cases[i].room) << "case " << i;
}

TEST(BevelTest, PaintsOnlyTheRoomItTakes)
{
    // Dark and light are fixed here, so the expected pixels don't depend on the desktop's theme.
    QPalette palette;
    palette.setColor(QPalette::Dark, Qt::black);
    palette.setColor(QPalette::Light, Qt::white);
    QImage image(20, 10, QImage::Format_RGB32);
    // Red is neither of the bevel's colours: wherever it is still found, nothing was painted.
    image.fill(Qt::red);
    {
        QPainter p(&image);
        // One cut of width 2 covers columns 0, 1, 18 and 19 and rows 0, 1, 8 and 9 of the 20 by 10
        // image.
        PaintBevel(p, image.rect(),
                   {TBevelKind::Tile, TBevelCut::None, TBevelCut::Lowered,
                    beLeft | beTop | beRight | beBottom, 2},
                   palette);
    }
    EXPECT_EQ(image.pixel(0, 5), qRgb(0, 0, 0));         // lowered: dark on the left
    EXPECT_EQ(image.pixel(19, 5), qRgb(255, 255, 255));  // and light on the right
    EXPECT_EQ(image.pixel(1, 5), qRgb(0, 0, 0));
    EXPECT_EQ(image.pixel(2, 5), qRgb(255, 0, 0));  // inside the 2 pixels: untouched
    EXPECT_EQ(image.pixel(10, 2), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(10, 9), qRgb(255, 255, 255));
}

namespace {

// Writes its calls into a log shared with other recorders, so the string shows the order between
// listeners and not just within one. The log is held by reference and must outlive the recorder.
class TRecorder : public IMouseEvents {
public:
    explicit TRecorder(std::string name, std::string& log) : name_(std::move(name)), log_(log) {}
    void MouseDown(QWidget*, Qt::MouseButton, TShiftState, int x, int y) override
    {
        log_ += name_ + ".down(" + std::to_string(x) + "," + std::to_string(y) + ")";
        // Runs after the entry is written, so the call is on record even when the callback changes
        // the listener list. An empty std::function would throw if called, hence the test.
        if (OnDown)
            OnDown();
    }
    void MouseMove(QWidget*, TShiftState, int, int) override { log_ += name_ + ".move"; }
    void MouseUp(QWidget*, Qt::MouseButton, TShiftState, int, int) override
    {
        log_ += name_ + ".up";
    }
    std::function<void()> OnDown;

private:
    std::string name_;
    std::string& log_;
};

}  // namespace

TEST(MouseListenersTest, CalledInOrderAndNeverAfterRemoval)
{
    std::string log;
    TRecorder a("a", log), b("b", log);
    TMouseListeners list;
    list.Add(a);
    list.Add(b);
    list.MouseDown(nullptr, Qt::LeftButton, {}, 3, 4);
    list.MouseMove(nullptr, {}, 5, 6);
    list.MouseUp(nullptr, Qt::LeftButton, {}, 5, 6);
    // One event reaches both listeners, in the order they were added, before the next event
    // starts.
    EXPECT_EQ(log, "a.down(3,4)b.down(3,4)a.moveb.movea.upb.up");

    // A listener that removes the next one during the call: that one is skipped.
    log.clear();
    // The removal happens while the list is still walking through its listeners, before the turn
    // of b has come.
    a.OnDown = [&] { list.Remove(b); };
    list.MouseDown(nullptr, Qt::LeftButton, {}, 1, 1);
    EXPECT_EQ(log, "a.down(1,1)");
    EXPECT_EQ(list.Count(), 1u);
    list.Remove(a);
    log.clear();
    // With both listeners gone the call must simply do nothing.
    list.MouseUp(nullptr, Qt::LeftButton, {}, 0, 0);
    EXPECT_EQ(log, "");
}

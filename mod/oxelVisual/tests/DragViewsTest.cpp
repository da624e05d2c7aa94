/*
 * Drives the sequence, bind and arrange views with simulated mouse and key events, and checks the
 * stored answer, the card positions, the target colours and the drag state. A test builds a
 * question with a starting answer, shows it in a TViewWindow and then drags cards. DragCard does a
 * whole drop in one call, while TCardDrag presses on construction and is stepped through moves to
 * Release, so the view can be examined in between. Sequence and bind answers are indexed by target
 * and hold a card; arrange answers are indexed by card and hold a box. In all three, -1 means
 * none.
 */
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>

#include "mod/oxelVisual/ArrangeQuestionForm.h"
#include "mod/oxelVisual/BindQuestionForm.h"
#include "mod/oxelVisual/SequenceQuestionForm.h"
#include "testing/UiTestEnvironment.h"
#include "VisualTestSupport.h"

namespace {

class DragViewsTest : public TUiTest {};

// Grey is the resting colour of a target without a card, and of an arrange box even when it holds
// some; light green marks the target that the dragged card would drop on.
const QColor kGrey(160, 160, 164);
const QColor kLightGreen(179, 255, 128);

// Snapshot of position and size in card order, so that one comparison with a later snapshot proves
// that no card moved.
std::vector<QRect> CardRects(const TDragQuestionForm& view)
{
    std::vector<QRect> rects;
    for (int i = 0; i < view.CardCount(); ++i)
        rects.push_back(view.Card(i).geometry());
    return rects;
}

// A point in the pool, right of the divider, level with target row.
QPoint Pool(const TDragQuestionForm& view, int row)
{
    // Ten pixels past the divider the card lies beyond the targets, so a drop there hits none of
    // them; the row sets just the height.
    return {view.Layout().DividerLeft + 10,
            view.Layout().Targets.at(static_cast<size_t>(row)).top()};
}

}  // namespace

// Covers the outcomes of a drop in a sequence: two placed cards swap, a card from the pool pushes
// the placed one out, and a drop beside the targets frees the card.
TEST_F(DragViewsTest, SequenceDropsSwapReturnAndFreeCards)
{
    // Cards 0, 1 and 2 start in slots 0, 1 and 4, which leaves cards 3 and 4 in the pool.
    auto q = SequenceQuestion({"Крещение Руси", "Ледовое побоище", "Куликовская битва",
                               "Стояние на Угре", "Смутное время"},
                              {0, 1, -1, -1, 2});
    TViewWindow window({640, 700});
    auto& view = window.Show<TSequenceQuestionForm>(*q);
    ASSERT_EQ(view.CardCount(), 5);
    EXPECT_EQ(view.Card(1).geometry().topLeft(), Inside(view.Layout().Targets[1]));
    const uint64_t version = q->GetVersion();

    DragCard(view, 1, Inside(view.Layout().Targets[4]));  // slot 2's card onto slot 5
    // Slot 4 held card 2 and card 1 came from slot 1, so they trade places: entry 4 becomes 1 and
    // entry 1 becomes 2.
    EXPECT_EQ(q->GetSequenceState().GetAnswer(), (TIntegerArray{0, 2, -1, -1, 1}));
    EXPECT_GT(q->GetVersion(), version);
    EXPECT_EQ(view.DragState(), TDragState::Idle);
    EXPECT_EQ(view.Card(1).geometry().topLeft(), Inside(view.Layout().Targets[4]));
    EXPECT_EQ(view.Card(2).geometry().topLeft(), Inside(view.Layout().Targets[1]));

    DragCard(view, 3, Inside(view.Layout().Targets[0]));  // from the pool onto slot 1
    // Card 3 came from the pool and has no slot to give in exchange, so card 0, which it
    // displaces, becomes free instead of moving to another slot.
    EXPECT_EQ(q->GetSequenceState().GetAnswer(), (TIntegerArray{3, 2, -1, -1, 1}));
    EXPECT_GT(view.Card(0).x(), view.Layout().DividerLeft);  // back in the pool

    DragCard(view, 2, Pool(view, 2));  // a placed card dropped on empty space
    EXPECT_EQ(q->GetSequenceState().GetAnswer(), (TIntegerArray{3, -1, -1, -1, 1}));
    // Slot 1 lost its card and turns grey again, while slot 0 still holds card 3 and keeps the
    // filled colour.
    EXPECT_EQ(view.TargetColor(1), kGrey);
    EXPECT_EQ(view.TargetColor(0), kLightBlue);
}

// Follows the highlight through one unfinished drag, then checks that Esc puts back the cards and
// colours and leaves the answer as it was.
TEST_F(DragViewsTest, TargetUnderTheDraggedCardLightsUpAndEscRestores)
{
    auto q = SequenceQuestion({"Один", "Два", "Три"}, {0, -1, 1});
    TViewWindow window({640, 600});
    auto& view = window.Show<TSequenceQuestionForm>(*q);
    const std::vector<QRect> before = CardRects(view);
    EXPECT_EQ(view.TargetColor(0), kLightBlue);
    EXPECT_EQ(view.TargetColor(1), kGrey);

    TCardDrag drag(view, 0);
    // A press alone is not yet a drag; the state changes to Dragging with the move that follows,
    // and the scroll timer is running by then.
    EXPECT_EQ(view.DragState(), TDragState::Pressed);
    drag.MoveToContent(Inside(view.Layout().Targets[1]));
    EXPECT_EQ(view.DragState(), TDragState::Dragging);
    EXPECT_TRUE(view.DragScrollActive());
    EXPECT_EQ(view.TargetColor(1), kLightGreen);
    drag.MoveToContent(Inside(view.Layout().Targets[2]));
    // Leaving a target gives it back its resting colour, which depends on what it holds: slot 1 is
    // empty and turns grey, slot 2 holds card 1 and turns light blue below.
    EXPECT_EQ(view.TargetColor(1), kGrey);
    EXPECT_EQ(view.TargetColor(2), kLightGreen);
    drag.MoveToContent(Inside(view.Layout().Targets[0]));
    EXPECT_EQ(view.TargetColor(2), kLightBlue);  // holds another card
    drag.MoveToContent(Pool(view, 1));
    EXPECT_EQ(view.TargetColor(0), kGrey);  // holds the dragged card itself

    QTest::keyClick(&view, Qt::Key_Escape);
    EXPECT_EQ(view.DragState(), TDragState::Idle);
    EXPECT_FALSE(view.DragScrollActive());
    EXPECT_EQ(q->GetSequenceState().GetAnswer(), (TIntegerArray{0, -1, 1}));
    EXPECT_EQ(CardRects(view), before);
    EXPECT_EQ(view.TargetColor(0), kLightBlue);
    drag.Release();  // the release after Esc drops nothing
    EXPECT_EQ(q->GetSequenceState().GetAnswer(), (TIntegerArray{0, -1, 1}));
}

// A drag can also end without a drop or Esc: when the held card loses the keyboard focus, and when
// a move arrives with no button down. Both put the cards back and store nothing.
TEST_F(DragViewsTest, DragEndsWhenTheCardLosesFocusOrTheButtonIsUp)
{
    auto q = SequenceQuestion({"Один", "Два"}, {-1, -1});
    TViewWindow window({640, 500});
    auto& view = window.Show<TSequenceQuestionForm>(*q);
    // QApplication::focusWidget() reports a widget just while the window is active, so the focus
    // checks below depend on this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window.Window()));
    const std::vector<QRect> before = CardRects(view);
    {
        TCardDrag drag(view, 0);
        drag.MoveToContent(Inside(view.Layout().Targets[0]));
        ASSERT_EQ(view.DragState(), TDragState::Dragging);
        ASSERT_EQ(QApplication::focusWidget(), &view.Card(0));
        view.QuestionPaper().setFocus();
        EXPECT_EQ(view.DragState(), TDragState::Idle);
        EXPECT_EQ(CardRects(view), before);
        // The button comes up after the drag was already cancelled, so this release must not drop
        // the card on slot 0.
        drag.Release();
    }
    EXPECT_EQ(q->GetSequenceState().GetAnswer(), (TIntegerArray{-1, -1}));
    {
        TCardDrag drag(view, 1);
        drag.MoveToContent(Inside(view.Layout().Targets[1]));
        ASSERT_EQ(view.DragState(), TDragState::Dragging);
        // The button was let go outside: the next move comes without it.
        QWidget* port = view.Card(1).viewport();
        // The event is built by hand and sent straight to the card's viewport so that its button
        // state is empty, which is how the view learns of a release it did not receive.
        QMouseEvent move(QEvent::MouseMove, QPointF(3, 3), port->mapToGlobal(QPointF(3, 3)),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(port, &move);
        EXPECT_EQ(view.DragState(), TDragState::Idle);
        drag.Release();
    }
    EXPECT_EQ(q->GetSequenceState().GetAnswer(), (TIntegerArray{-1, -1}));
    EXPECT_EQ(CardRects(view), before);
}

TEST_F(DragViewsTest, PressOnTheBoxGivesItTheFocus)
{
    auto q = SequenceQuestion({"Один", "Два"}, {-1, 1});
    TViewWindow window({640, 500});
    auto& view = window.Show<TSequenceQuestionForm>(*q);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window.Window()));
    view.QuestionPaper().setFocus();
    // On an empty slot, a filled one's frame and the divider alike.
    for (const QPoint at : {view.Layout().Targets[0].center(), view.Layout().Targets[1].topLeft(),
                            QPoint(view.Layout().DividerLeft, 5)}) {
        // The focus is moved away again for each point; otherwise the focus left by the first
        // click would let the later ones pass.
        view.QuestionPaper().setFocus();
        // The click goes to the content widget inside the scroll area, but the focus is expected
        // on the scroll area itself.
        QTest::mouseClick(view.ItemsBox().widget(), Qt::LeftButton, {}, at);
        EXPECT_EQ(QApplication::focusWidget(), &view.ItemsBox()) << at.x() << "," << at.y();
    }
    EXPECT_EQ(view.DragState(), TDragState::Idle);
}

// Read-only has to hold in both orders: set before the press, when no drag may start, and set
// during a drag, when the release must not store.
TEST_F(DragViewsTest, ReadOnlyViewsNeverDragOrStore)
{
    auto q = SequenceQuestion({"Один", "Два"}, {-1, -1});
    TViewWindow window({640, 500});
    {
        auto& view = window.Show<TSequenceQuestionForm>(*q, true);
        const std::vector<QRect> before = CardRects(view);
        TCardDrag drag(view, 0);
        drag.MoveToContent(Inside(view.Layout().Targets[0]));
        EXPECT_EQ(view.DragState(), TDragState::Idle);
        EXPECT_EQ(CardRects(view), before);
        drag.Release();
    }
    auto& view = window.Show<TSequenceQuestionForm>(*q);
    TCardDrag drag(view, 0);
    drag.MoveToContent(Inside(view.Layout().Targets[0]));
    ASSERT_EQ(view.DragState(), TDragState::Dragging);
    // The card lies over slot 0 at this moment, so without the read-only check the release would
    // write 0 into the first entry.
    view.SetReadOnly(true);  // time ran out while the card was held
    drag.Release();
    EXPECT_EQ(view.DragState(), TDragState::Idle);
    EXPECT_EQ(q->GetSequenceState().GetAnswer(), (TIntegerArray{-1, -1}));
}

// Checks two things that work together: the dragged card is kept inside the visible part of the
// box, and holding the mouse beyond an edge scrolls the content at a speed that depends on the
// distance.
TEST_F(DragViewsTest, CardStaysInTheVisibleBoxAndTheBoxScrollsUnderIt)
{
    std::vector<std::string> items;
    for (int i = 0; i < 20; ++i)
        items.push_back("Событие " + std::to_string(i + 1));
    auto q = SequenceQuestion(items, TIntegerArray(20, -1));
    TViewWindow window({560, 320});
    auto& view = window.Show<TSequenceQuestionForm>(*q);
    QScrollBar* bar = view.ItemsBox().verticalScrollBar();
    // Twenty cards in a window 320 pixels high must overflow the box; without a scroll range the
    // offsets below would prove nothing.
    ASSERT_TRUE(bar->isVisible());
    const QRect client = view.ItemsBox().viewport()->rect();
    const int h = view.Card(0).height();

    TCardDrag drag(view, 0);
    drag.MoveTo({client.width() + 500, client.height() + 500});
    // However far out the mouse is, the card stops with its right and bottom edges on those of the
    // viewport, and for negative positions at 0, 0.
    EXPECT_EQ(drag.Visible(), QRect(client.width() - view.Card(0).width(), client.height() - h,
                                    view.Card(0).width(), h));
    drag.MoveTo({-500, -500});
    EXPECT_EQ(drag.Visible().topLeft(), QPoint(0, 0));

    // Held 60 pixels below the bottom edge: 50 a tick; 10 below: 25.
    drag.MoveTo({10, client.height() + 60 - h});
    // Calling the tick by hand instead of waiting for the timer makes the offsets exact: two ticks
    // of 50 give 100, and one of 25 then gives 125.
    view.tmDragScrollTimer();
    EXPECT_EQ(bar->value(), 50);
    view.tmDragScrollTimer();
    EXPECT_EQ(bar->value(), 100);
    // The position given is that of the card's top, so h is subtracted to put its bottom edge 10
    // pixels below the box.
    drag.MoveTo({10, client.height() + 10 - h});
    view.tmDragScrollTimer();
    EXPECT_EQ(bar->value(), 125);
    // The card stays where the mouse holds it while the content moves.
    EXPECT_EQ(drag.Visible().bottom() + 1, client.height());
    // At 25 a tick this asks for up to 2500 pixels more, so the bar has to stop at its end and
    // stay there.
    for (int i = 0; i < 100; ++i)
        view.tmDragScrollTimer();
    EXPECT_EQ(bar->value(), bar->maximum());
    // The range is the content height less the viewport height, so scrolling to the end shows the
    // last row of content and no empty space below it.
    EXPECT_EQ(bar->maximum(),
              view.ItemsBox().widget()->height() - view.ItemsBox().viewport()->height());
    drag.MoveTo({10, -20});  // above the top edge: back up
    view.tmDragScrollTimer();
    // Twenty pixels out still gives the slow step of 25, now subtracted.
    EXPECT_EQ(bar->value(), bar->maximum() - 25);
    drag.Release();
    EXPECT_FALSE(view.DragScrollActive());
}

// In a bind question the base items are fixed and just the matches move. With four matches for
// three bases, card 3 starts in the pool.
TEST_F(DragViewsTest, BindKeepsBaseItemsAndSwapsMatches)
{
    auto q = BindQuestion({"Франция", "Италия", "Испания"}, {"Париж", "Рим", "Мадрид", "Лиссабон"},
                          {0, -1, 2});
    TViewWindow window({640, 600});
    auto& view = window.Show<TBindQuestionForm>(*q);
    std::vector<QRect> bases;
    for (int i = 0; i < 3; ++i)
        bases.push_back(view.BaseItem(i).geometry());
    // A base item does not move.
    QTest::mousePress(view.BaseItem(0).viewport(), Qt::LeftButton, {}, QPoint(4, 4));
    // A move this long would start a drag if the item were a card.
    QTest::mouseMove(view.BaseItem(0).viewport(), QPoint(200, 100));
    QTest::mouseRelease(view.BaseItem(0).viewport(), Qt::LeftButton, {}, QPoint(200, 100));
    EXPECT_EQ(view.DragState(), TDragState::Idle);
    EXPECT_EQ(view.BaseItem(0).geometry(), bases[0]);

    DragCard(view, 0, Inside(view.Layout().Targets[2]));
    // Base 2 held card 2, which goes to base 0 in exchange for card 0.
    EXPECT_EQ(q->GetBindState().GetAnswer(), (TIntegerArray{2, -1, 0}));
    DragCard(view, 3, Inside(view.Layout().Targets[0]));
    // Card 3 comes from the pool, so card 2, beside base 0 since the swap, is pushed out and
    // becomes free.
    EXPECT_EQ(q->GetBindState().GetAnswer(), (TIntegerArray{3, -1, 0}));
    EXPECT_GT(view.Card(2).x(), view.Layout().DividerLeft);
    DragCard(view, 0, Pool(view, 1));
    EXPECT_EQ(q->GetBindState().GetAnswer(), (TIntegerArray{3, -1, -1}));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(view.BaseItem(i).geometry(), bases[static_cast<size_t>(i)]);
    EXPECT_EQ(view.Card(3).geometry().topLeft(), Inside(view.Layout().Targets[0]));
}

// An arrange box takes several cards, so a drop neither swaps nor displaces; it sets the entry of
// the dragged card to the box it overlaps most.
TEST_F(DragViewsTest, ArrangeClassifiesIntoTheBoxUnderTheCard)
{
    auto q = ArrangeQuestion({"Существительные", "Глаголы"}, {"стол", "бежать", "окно", "думать"},
                             {-1, 1, 0, 1});
    TViewWindow window({640, 700});
    auto& view = window.Show<TArrangeQuestionForm>(*q);
    const int h = view.Card(0).height();
    // A card's row takes h + 13 pixels and a box adds 7. Box 0 holds one card and is two rows
    // high, box 1 holds two and is three high, so there is one spare row for the next drop.
    EXPECT_EQ(view.Layout().Targets[0].height(), 2 * (h + 13) + 7);
    EXPECT_EQ(view.Layout().Targets[1].height(), 3 * (h + 13) + 7);
    EXPECT_EQ(view.TargetColor(0), kGrey);

    TCardDrag drag(view, 0);
    drag.MoveToContent(view.Layout().Targets[0].topLeft() + QPoint(10, 10));
    EXPECT_EQ(view.TargetColor(0), kLightGreen);
    drag.Release();
    EXPECT_EQ(q->GetArrangeState().GetAnswer(), (TIntegerArray{0, 1, 0, 1}));
    EXPECT_EQ(view.Layout().Targets[0].height(), 3 * (h + 13) + 7);  // a row more
    EXPECT_EQ(view.TargetColor(0), kGrey);

    // Between the boxes, left of the divider: no box, so the card is unclassified.
    const QRect box0 = view.Layout().Targets[0];
    // Both rectangles are read after the first drop because box 0 has grown by a row since then.
    const QRect box1 = view.Layout().Targets[1];
    // The gap must be larger than a card: a card whose top is one pixel past the end of box 0 then
    // ends no lower than the top of box 1 and touches neither.
    ASSERT_GT(box1.top() - (box0.top() + box0.height()), h);
    DragCard(view, 2, {20, box0.top() + box0.height() + 1});
    EXPECT_EQ(q->GetArrangeState().GetAnswer(), (TIntegerArray{0, 1, -1, 1}));
    EXPECT_GT(view.Card(2).x(), view.Layout().DividerLeft);

    // Dropped over the bottom of box 1 and the top of box 2 alike: box 2.
    auto tall = ArrangeQuestion({"Первая", "Вторая"}, {"много\rстрок\rтекста\rв карточке"}, {0});
    auto& next = window.Show<TArrangeQuestionForm>(*tall);
    const QRect b0 = next.Layout().Targets[0];
    const QRect b1 = next.Layout().Targets[1];
    const int ch = next.Card(0).height();
    const int end0 = b0.top() + b0.height();
    // The four-line card has to be taller than the gap, or it could not overlap both boxes at
    // once.
    ASSERT_GT(ch, b1.top() - end0);
    // With box 0 ending at 100, box 1 starting at 130 and a card 40 high, top is 191 / 2 = 95 and
    // both overlaps are 5. A card 41 high also gets 95, with overlaps of 5 and 6.
    const int top =
        (end0 + b1.top() - ch + 1) / 2;  // the overlaps differ by at most one, the second's larger
    // Equality is allowed because the lower box must win a tie as well.
    ASSERT_GE(VerticalOverlap({0, top, 1, ch}, b1), VerticalOverlap({0, top, 1, ch}, b0));
    DragCard(next, 0, {20, top});
    EXPECT_EQ(tall->GetArrangeState().GetAnswer(), (TIntegerArray{1}));
}

// An answer that does not match the question must give an error and no view. The cases are a card
// index out of range, one card in two slots, fewer entries than bases, a match out of range, a box
// out of range, and more entries than cards.
TEST_F(DragViewsTest, AnswersThatDoNotFitTheViewAreShownAsErrors)
{
    auto seqOut = SequenceQuestion({"Один", "Два"}, {0, 5});
    auto seqTwice = SequenceQuestion({"Один", "Два"}, {1, 1});
    auto bindShort = BindQuestion({"А", "Б", "В"}, {"1", "2", "3"}, {0, 1});
    auto bindOut = BindQuestion({"А"}, {"1"}, {3});
    auto arrangeOut = ArrangeQuestion({"Первая", "Вторая"}, {"x", "y"}, {0, 2});
    auto arrangeLong = ArrangeQuestion({"Первая"}, {"x"}, {0, 0});
    TQuestion* cases[] = {seqOut.get(),  seqTwice.get(),   bindShort.get(),
                          bindOut.get(), arrangeOut.get(), arrangeLong.get()};
    TViewWindow window;
    window.Window().show();
    for (TQuestion* q : cases) {
        window.Host().SetQuestion(q);
        EXPECT_EQ(window.Host().Form(), nullptr) << q->ClassName();
        EXPECT_EQ(window.Host().Error(), "Incompatible question state.") << q->ClassName();
    }
    // A fitting answer after them is shown.
    auto fits = ArrangeQuestion({"Первая"}, {"x"}, {-1});
    // The same host is used again, so this shows that an earlier error does not block a later
    // question.
    window.Host().SetQuestion(fits.get());
    EXPECT_NE(dynamic_cast<TArrangeQuestionForm*>(window.Host().Form()), nullptr);
}

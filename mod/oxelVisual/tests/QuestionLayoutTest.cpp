#include <gtest/gtest.h>

#include "mod/oxelVisual/DragLayout.h"
#include "mod/oxelVisual/QuestionLayout.h"

namespace {

TContentHeightAt Height(int value)
{
    return [value](int) { return value; };
}

}  // namespace

TEST(QuestionLayoutTest, TextAndBoxShareTheForm)
{
    struct {
        int Text, Needed, Client;
        TTextItemsSplit Expected;
    } cases[] = {
        {100, 50, 300, {false, 100, 200}},  // short text on top, the box takes the rest
        {250, 40, 300, {false, 250, 50}},   // the box leaves room for the whole text
        {280, 40, 300, {true, 260, 40}},    // text taller than half: the box keeps its need
        {280, 10, 300, {false, 280, 20}},   // a small box leaves room for the text
        {400, 200, 300, {true, 150, 150}},  // capped at half the form
        {400, 10, 301, {true, 291, 10}},    // the text scrolls in what is left
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitTextAndItems(c.Text, c.Needed, c.Client), c.Expected)
            << c.Text << " " << c.Needed << " " << c.Client;
}

TEST(QuestionLayoutTest, OneWheelNotchMovesFortyPixels)
{
    EXPECT_EQ(WheelScrollPosition(100, 120), 60);
    EXPECT_EQ(WheelScrollPosition(100, -120), 140);
    EXPECT_EQ(WheelScrollPosition(0, 121), -40);  // truncated
    EXPECT_EQ(WheelScrollPosition(7, -2), 7);
}

TEST(QuestionLayoutTest, OptionsStandFifteenPixelsApart)
{
    const TChoiceLayout l = LayOutChoices(300, 16, {20, 50, 5}, 17);
    EXPECT_EQ(l.ViewerWidth, 239);
    EXPECT_EQ(l.Tops, (std::vector<int>{15, 50, 115}));  // a short text takes the button's height
    EXPECT_EQ(l.SpacerTop, 132);
    EXPECT_EQ(l.Needed, 147);
    EXPECT_EQ(ChoiceViewerWidth(40, 16), 0);
}

TEST(QuestionLayoutTest, SequenceSlotsLeftPoolRight)
{
    // Box 400 wide with a 16-pixel bar: cards 154 wide, contents 20 high (h 22, slotRects 26).
    const TDragLayout l = PlaceSequence(400, 16, 3, {-1, 2, -1}, Height(20), 30);
    EXPECT_EQ(l.CardWidth, 154);
    EXPECT_EQ(l.CardHeight, 22);
    EXPECT_EQ(l.TargetHeight, 26);
    EXPECT_EQ(l.DividerLeft, 208);
    EXPECT_EQ(l.Targets,
              (std::vector<QRect>{{40, 13, 158, 26}, {40, 52, 158, 26}, {40, 91, 158, 26}}));
    EXPECT_EQ(l.LabelTops, (std::vector<int>{7, 46, 85}));
    EXPECT_EQ(l.Cards,
              (std::vector<QRect>{{220, 15, 154, 22}, {220, 54, 154, 22}, {42, 54, 154, 22}}));
    EXPECT_EQ(l.Needed, 130);  // 3 x (22 + 17), + 13
    EXPECT_EQ(l.SpacerTop, 117);

    // Tall slot numbers push the needed height.
    EXPECT_EQ(PlaceSequence(400, 16, 3, {-1, 2, -1}, Height(20), 60).Needed, 91 + 60 - 6 + 13);
    // A box narrower than its margins gives zero-width cards, never negative ones.
    EXPECT_EQ(PlaceSequence(50, 16, 1, {-1}, Height(20), 30).CardWidth, 0);
}

TEST(QuestionLayoutTest, BindSlotsBesideTheBaseItems)
{
    const TDragLayout l = PlaceBind(400, 16, 3, {1, -1}, Height(20));
    EXPECT_EQ(l.CardWidth, 107);
    EXPECT_EQ(l.DividerLeft, 253);
    EXPECT_EQ(l.Fixed, (std::vector<QRect>{{10, 15, 107, 22}, {10, 54, 107, 22}}));
    EXPECT_EQ(l.Targets, (std::vector<QRect>{{132, 13, 111, 26}, {132, 52, 111, 26}}));
    EXPECT_EQ(l.Lines, (std::vector<QRect>{{117, 25, 15, 2}, {117, 64, 15, 2}}));
    EXPECT_EQ(l.Cards,
              (std::vector<QRect>{{265, 15, 107, 22}, {134, 15, 107, 22}, {265, 93, 107, 22}}));
    EXPECT_EQ(l.Needed, 130);
    EXPECT_EQ(l.SpacerTop, 115);
}

TEST(QuestionLayoutTest, ArrangeBoxesGrowWithTheirCards)
{
    const TDragLayout l = PlaceArrange(400, 16, 2, {1, -1, 1, 1}, Height(20),
                                       [](int, int width) { return width == 181 ? 18 : -1; });
    EXPECT_EQ(l.CardWidth, 161);
    EXPECT_EQ(l.DividerLeft, 201);
    EXPECT_EQ(l.Fixed, (std::vector<QRect>{{10, 13, 181, 18}, {10, 86, 181, 18}}));
    // Room for one more card: an empty box holds 1 x (h + 13) + 7, one with 3 cards 4 x (h + 13)
    // + 7.
    EXPECT_EQ(l.Targets,
              (std::vector<QRect>{{10, 31, 181, 42}, {10, 104, 181, 4 * (22 + 13) + 7}}));
    EXPECT_EQ(l.Cards,
              (std::vector<QRect>{
                  {20, 114, 161, 22}, {213, 48, 161, 22}, {20, 149, 161, 22}, {20, 184, 161, 22}}));
    EXPECT_EQ(l.Needed, 159);
    EXPECT_EQ(l.SpacerTop, 251);
}

TEST(QuestionLayoutTest, SlotUnderACardFollowsTheRowFormula)
{
    const std::vector<QRect> slotRects{{40, 13, 158, 26}, {40, 52, 158, 26}, {40, 91, 158, 26}};
    struct {
        QRect Card;
        int Expected;
    } cases[] = {
        {{150, 20, 154, 22}, 0},    // mostly over slot 1
        {{150, 35, 154, 22}, 1},    // 4 over slot 1, 5 over slot 2
        {{150, 34, 154, 23}, 0},    // a tie keeps the upper slot
        {{150, 40, 154, 22}, 1},    // only slot 2
        {{150, 41, 154, 10}, -1},   // in the gap
        {{198, 20, 154, 22}, -1},   // right of the slotRects
        {{0, 20, 40, 22}, -1},      // left of them
        {{150, 200, 154, 22}, -1},  // below the last
        {{150, 0, 154, 22}, 0},     // above the first, touching it
    };
    for (const auto& c : cases)
        EXPECT_EQ(SlotUnderCard(c.Card, slotRects, 26), c.Expected)
            << c.Card.x() << "," << c.Card.y() << " " << c.Card.height();
    EXPECT_EQ(SlotUnderCard({150, 20, 154, 22}, {}, 26), -1);
}

TEST(QuestionLayoutTest, BoxUnderACardPrefersTheSecondOnATie)
{
    const std::vector<QRect> boxes{{10, 31, 181, 42}, {10, 104, 181, 147}};
    struct {
        QRect Card;
        int Expected;
    } cases[] = {
        {{20, 40, 161, 22}, 0},   {{20, 68, 161, 41}, 1},  // 5 pixels into each box
        {{20, 67, 161, 41}, 0},                            // 6 into the first, 4 into the second
        {{20, 78, 161, 22}, -1},                           // between the boxes
        {{191, 40, 161, 22}, -1},                          // right of the divider's side
        {{20, 240, 161, 22}, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BoxUnderCard(c.Card, boxes), c.Expected) << c.Card.y() << " " << c.Card.height();
    EXPECT_EQ(BoxUnderCard({20, 40, 161, 22}, {}), -1);
}

TEST(QuestionLayoutTest, DraggedCardStaysInTheVisibleBox)
{
    const QSize client(300, 200);
    const QSize card(100, 40);
    EXPECT_EQ(DraggedCardPos({50, 50}, {10, -20}, client, card), QPoint(60, 30));
    EXPECT_EQ(DraggedCardPos({50, 50}, {1000, 1000}, client, card), QPoint(200, 160));
    EXPECT_EQ(DraggedCardPos({50, 50}, {-1000, -1000}, client, card), QPoint(0, 0));
    // A card taller than the box keeps its bottom at the box's bottom.
    EXPECT_EQ(DraggedCardPos({50, 0}, {0, 30}, client, QSize(100, 250)), QPoint(50, -50));
}

TEST(QuestionLayoutTest, DragScrollingSpeedsUpFurtherOut)
{
    // Box 200 high, card 40 high: the card's top where the mouse would put it.
    struct {
        int Top;
        int Step;
    } cases[] = {
        {100, 0},  // inside
        {159, 0},
        {200 + 60 - 40, 50},  // held 60 below the bottom edge
        {200 + 10 - 40, 25},  // 10 below
        {160, 25},            // touching the bottom edge
        {0, -25},             // at the top edge
        {-10, -25},
        {-49, -50},
        {-48, -25},
        {-60, -50},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DragScrollStep(c.Top, 200, 40), c.Step) << c.Top;
    EXPECT_EQ(DragScrollPosition(100, 50, 500, 200), 150);
    EXPECT_EQ(DragScrollPosition(280, 50, 500, 200), 300);  // never past range - client
    EXPECT_EQ(DragScrollPosition(10, -25, 500, 200), 0);
}

TEST(QuestionLayoutTest, DropsMoveSwapAndFreeCards)
{
    // Five slotRects: card 0 in slot 1, card 1 in slot 2, card 2 in slot 5; card 3 in the pool.
    const TIntegerArray answer{0, 1, -1, -1, 2};
    struct {
        int Card, Target;
        TIntegerArray Expected;
    } cases[] = {
        {1, 4, {0, 2, -1, -1, 1}},    // onto an occupied slot: the two swap
        {3, 0, {3, 1, -1, -1, 2}},    // from the pool: the occupant returns to the pool
        {1, -1, {0, -1, -1, -1, 2}},  // onto empty space: the slot is freed
        {1, 2, {0, -1, 1, -1, 2}},    // onto an empty slot
        {1, 1, {0, 1, -1, -1, 2}},    // onto its own slot
        {3, -1, {0, 1, -1, -1, 2}},   // from the pool to nowhere
    };
    for (const auto& c : cases)
        EXPECT_EQ(DropOnSlot(answer, c.Card, c.Target), c.Expected) << c.Card << "->" << c.Target;
}

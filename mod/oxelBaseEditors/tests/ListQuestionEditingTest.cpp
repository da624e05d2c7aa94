// The list kinds' editing rules on their questions: limits, where new items go, what a delete
// takes and what gets the focus, and which moves are allowed, with the lists checked after
// each step.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mod/oxelBase/ArrangeQuestion.h"
#include "mod/oxelBase/BindQuestion.h"
#include "mod/oxelBase/SequenceQuestion.h"
#include "mod/oxelBaseEditors/ListQuestionEditing.h"
#include "mod/oxelBaseEditors/tests/ListQuestionTestSupport.h"

namespace {

using listtest::Fill;
using listtest::Texts;
using listtest::V;

TEST(ListEditingTest, OneListAddsUpToItsLimitDeletesAndMoves)
{
    TContentPackage items;
    Fill(items, {"a", "b", "c"});
    TItemListEditing list(items, 4);
    EXPECT_TRUE(list.CanAdd());
    EXPECT_EQ(list.Add(), 3);
    EXPECT_FALSE(list.CanAdd());
    EXPECT_EQ(Texts(items), (V{"a", "b", "c", ""}));

    // The same index keeps the focus, the previous one when the last went, none when empty.
    EXPECT_EQ(list.Delete(1), 1);
    EXPECT_EQ(list.Delete(2), 1);
    EXPECT_EQ(Texts(items), (V{"a", "c"}));

    EXPECT_FALSE(list.CanMoveUp(0));
    EXPECT_TRUE(list.CanMoveDown(0));
    EXPECT_FALSE(list.CanMoveDown(1));
    EXPECT_EQ(list.Move(0, false), 1);
    EXPECT_EQ(Texts(items), (V{"c", "a"}));
    EXPECT_EQ(list.Move(1, true), 0);
    EXPECT_EQ(Texts(items), (V{"a", "c"}));

    EXPECT_EQ(list.Delete(0), 0);
    EXPECT_EQ(list.Delete(0), -1);
    EXPECT_FALSE(list.CanMoveUp(0));
    EXPECT_FALSE(list.CanMoveDown(0));
}

TEST(ListEditingTest, OrderingListsHaveFiftyItemsEach)
{
    TSequenceQuestion q;
    TSequenceEditing editing(q);
    for (int i = 0; i < TSequenceEditing::kListLimit; ++i)
        editing.List(true).Add();
    EXPECT_FALSE(editing.List(true).CanAdd());
    // The distractors grow on their own.
    EXPECT_TRUE(editing.List(false).CanAdd());
    EXPECT_EQ(editing.List(false).Add(), 0);
    EXPECT_EQ(q.GetSequence().GetCount(), 50);
    EXPECT_EQ(q.GetTrash().GetCount(), 1);

    EXPECT_FALSE(editing.OptionsSet());
    q.SetTrashItemsUsed(2);
    EXPECT_TRUE(editing.OptionsSet());
}

// ---- matching

class BindEditingTest : public ::testing::Test {
protected:
    // Pairs a-A, b-B, c-C and the extras X, Y.
    void SetUp() override
    {
        Fill(q.GetLeft(), {"a", "b", "c"});
        Fill(q.GetRight(), {"A", "B", "C", "X", "Y"});
    }
    V Left() const { return Texts(q.GetLeft()); }
    V Right() const { return Texts(q.GetRight()); }

    TBindQuestion q;
    TBindEditing editing{q};
};

TEST_F(BindEditingTest, RowsArePairsThenExtras)
{
    EXPECT_EQ(editing.RowCount(), 5);
    EXPECT_EQ(editing.PairCount(), 3);
    EXPECT_EQ(editing.RowKind(2), TBindEditing::TRowKind::Pair);
    EXPECT_EQ(editing.RowKind(3), TBindEditing::TRowKind::ExtraRight);
    EXPECT_TRUE(editing.HasFrame({2, true}));
    EXPECT_FALSE(editing.HasFrame({3, true}));
    EXPECT_TRUE(editing.HasFrame({4, false}));
}

TEST_F(BindEditingTest, ANewPairGoesBeforeTheExtras)
{
    EXPECT_EQ(editing.AddPair(), (TBindCell{3, true}));
    EXPECT_EQ(Left(), (V{"a", "b", "c", ""}));
    EXPECT_EQ(Right(), (V{"A", "B", "C", "", "X", "Y"}));
    EXPECT_EQ(editing.AddDistractor(), (TBindCell{6, false}));
    EXPECT_EQ(Right(), (V{"A", "B", "C", "", "X", "Y", ""}));
}

TEST_F(BindEditingTest, FiftyRightItemsInAll)
{
    while (editing.CanAdd())
        editing.AddDistractor();
    EXPECT_EQ(q.GetRight().GetCount(), 50);
    // Pairs count against the same limit.
    q.GetRight().Delete(0);
    ASSERT_TRUE(editing.CanAdd());
    editing.AddPair();
    EXPECT_FALSE(editing.CanAdd());
}

TEST_F(BindEditingTest, DeletingEitherFrameOfAPairDeletesThePair)
{
    // The right frame of the middle pair: the focus stays in the right column of that row.
    EXPECT_EQ(editing.Delete({1, false}), (TBindCell{1, false}));
    EXPECT_EQ(Left(), (V{"a", "c"}));
    EXPECT_EQ(Right(), (V{"A", "C", "X", "Y"}));
    // The left frame: the left column.
    EXPECT_EQ(editing.Delete({0, true}), (TBindCell{0, true}));
    EXPECT_EQ(Left(), (V{"c"}));
    EXPECT_EQ(Right(), (V{"C", "X", "Y"}));
    // An extra: only itself; the row now there is an extra too, so the right column.
    EXPECT_EQ(editing.Delete({1, false}), (TBindCell{1, false}));
    EXPECT_EQ(Right(), (V{"C", "Y"}));
    // The last row went: the previous one, a pair, in the column of the deleted frame.
    EXPECT_EQ(editing.Delete({1, false}), (TBindCell{0, false}));
    EXPECT_EQ(editing.Delete({0, true}), std::nullopt);
    EXPECT_EQ(editing.RowCount(), 0);
}

TEST_F(BindEditingTest, PairsAndExtrasMoveOnlyAmongThemselves)
{
    const struct {
        int row;
        bool up;
        bool allowed;
    } cases[] = {
        {0, true, false},   // the first pair
        {0, false, true},   //
        {2, false, false},  // the last pair stays out of the extras
        {3, true, false},   // the first extra stays out of the pairs
        {3, false, true},   //
        {4, false, false},  // the last item
        {5, true, false},   // no such row
    };
    for (const auto& c : cases)
        EXPECT_EQ(editing.CanMove(c.row, c.up), c.allowed) << c.row << (c.up ? " up" : " down");

    EXPECT_EQ(editing.Move({0, false}, false), (TBindCell{1, false}));
    EXPECT_EQ(Left(), (V{"b", "a", "c"}));
    EXPECT_EQ(Right(), (V{"B", "A", "C", "X", "Y"}));
    EXPECT_EQ(editing.Move({4, false}, true), (TBindCell{3, false}));
    EXPECT_EQ(Left(), (V{"b", "a", "c"}));
    EXPECT_EQ(Right(), (V{"B", "A", "C", "Y", "X"}));
}

TEST_F(BindEditingTest, LeftItemsWithoutPartnersStayEditable)
{
    // Only a damaged file has them; nothing may fail on them.
    q.GetRight().Clear();
    Fill(q.GetRight(), {"A"});
    EXPECT_EQ(editing.RowCount(), 3);
    EXPECT_EQ(editing.RowKind(1), TBindEditing::TRowKind::LoneLeft);
    EXPECT_TRUE(editing.CanMove(1, false));
    EXPECT_FALSE(editing.CanMove(1, true));
    EXPECT_EQ(editing.Move({1, true}, false), (TBindCell{2, true}));
    EXPECT_EQ(Left(), (V{"a", "c", "b"}));
    EXPECT_EQ(editing.AddPair(), (TBindCell{1, true}));
    EXPECT_EQ(Left(), (V{"a", "", "c", "b"}));
    EXPECT_EQ(Right(), (V{"A", ""}));
    EXPECT_EQ(editing.Delete({3, true}), (TBindCell{2, true}));
    EXPECT_EQ(Left(), (V{"a", "", "c"}));
    EXPECT_EQ(Right(), (V{"A", ""}));
}

// ---- classification

class ArrangeEditingTest : public ::testing::Test {
protected:
    // Categories "K1" {a, b}, "K2" {}, "K3" {c}.
    void SetUp() override
    {
        AddCategory("K1", {"a", "b"});
        AddCategory("K2", {});
        AddCategory("K3", {"c"});
    }
    void AddCategory(const std::string& title, const V& items)
    {
        auto category = std::make_unique<TArrangeCategory>();
        category->Title().Content().SetText(title);
        Fill(category->Data(), items);
        q.AddCategory(std::move(category));
    }
    // "K1: a b | K2: | K3: c"
    std::string Shape() const
    {
        std::string s;
        for (int c = 0; c < q.GetCategoryCount(); ++c) {
            if (c > 0)
                s += " | ";
            s += q.GetCategories(c).Title().Content().GetPlainText() + ":";
            for (const std::string& item : Texts(q.GetCategories(c).Data()))
                s += " " + (item.empty() ? std::string("_") : item);
        }
        return s;
    }

    TArrangeQuestion q;
    TArrangeEditing editing{q};
};

TEST_F(ArrangeEditingTest, FramesAreTitlesFollowedByTheirItems)
{
    EXPECT_EQ(editing.FrameCount(), 6);
    const TArrangeSpot spots[] = {{0, -1}, {0, 0}, {0, 1}, {1, -1}, {2, -1}, {2, 0}};
    for (int frame = 0; frame < 6; ++frame) {
        EXPECT_EQ(editing.SpotAt(frame), spots[frame]) << frame;
        EXPECT_EQ(editing.FrameIndex(spots[frame]), frame);
    }
    EXPECT_EQ(editing.SpotAt(6), std::nullopt);
    EXPECT_EQ(editing.SpotAt(-1), std::nullopt);
}

TEST_F(ArrangeEditingTest, TenCategoriesAndAHundredItemsInAll)
{
    EXPECT_EQ(editing.AddItem(1), (TArrangeSpot{1, 0}));
    EXPECT_EQ(Shape(), "K1: a b | K2: _ | K3: c");
    while (editing.CanAddItem())
        editing.AddItem(0);
    EXPECT_EQ(q.GetTotalItemCount(), 100);
    // Categories still come, up to ten.
    EXPECT_EQ(editing.AddCategory(), (TArrangeSpot{3, -1}));
    while (editing.CanAddCategory())
        editing.AddCategory();
    EXPECT_EQ(q.GetCategoryCount(), 10);
    EXPECT_FALSE(editing.CanAddItem());
}

TEST_F(ArrangeEditingTest, ItemsMoveOverTheEdgesOfTheirCategory)
{
    const struct {
        TArrangeSpot spot;
        bool up;
        bool allowed;
    } cases[] = {
        {{0, 0}, true, false},    // the first item of the first category
        {{2, 0}, false, false},   // the last item of the last category
        {{0, -1}, true, false},   // the first title
        {{2, -1}, false, false},  // the last title
        {{1, -1}, true, true},    //
        {{0, 1}, false, true},    // into the empty category
        {{2, 0}, true, true},     //
        {{0, 2}, false, false},   // no such item
        {{3, -1}, true, false},   // no such category
    };
    for (const auto& c : cases)
        EXPECT_EQ(editing.CanMove(c.spot, c.up), c.allowed)
            << c.spot.Category << "/" << c.spot.Item << (c.up ? " up" : " down");

    // The last item down becomes the next category's first, also of an empty one.
    EXPECT_EQ(editing.Move({0, 1}, false), (TArrangeSpot{1, 0}));
    EXPECT_EQ(Shape(), "K1: a | K2: b | K3: c");
    EXPECT_EQ(editing.Move({1, 0}, false), (TArrangeSpot{2, 0}));
    EXPECT_EQ(Shape(), "K1: a | K2: | K3: b c");
    EXPECT_EQ(editing.Move({2, 0}, false), (TArrangeSpot{2, 1}));
    EXPECT_EQ(Shape(), "K1: a | K2: | K3: c b");
    // The first item up becomes the previous category's last.
    EXPECT_EQ(editing.Move({2, 0}, true), (TArrangeSpot{1, 0}));
    EXPECT_EQ(Shape(), "K1: a | K2: c | K3: b");
    EXPECT_EQ(editing.Move({1, 0}, true), (TArrangeSpot{0, 1}));
    EXPECT_EQ(Shape(), "K1: a c | K2: | K3: b");
    // A title takes its items along.
    EXPECT_EQ(editing.Move({0, -1}, false), (TArrangeSpot{1, -1}));
    EXPECT_EQ(Shape(), "K2: | K1: a c | K3: b");
}

TEST_F(ArrangeEditingTest, ATitleDeletesItsCategoryWithItsItems)
{
    // The frame at the same place: K2's title.
    EXPECT_EQ(editing.Delete({0, -1}), (TArrangeSpot{0, -1}));
    EXPECT_EQ(Shape(), "K2: | K3: c");
    // The last frame went: the one now last.
    EXPECT_EQ(editing.Delete({1, 0}), (TArrangeSpot{1, -1}));
    EXPECT_EQ(Shape(), "K2: | K3:");
    EXPECT_EQ(editing.Delete({1, -1}), (TArrangeSpot{0, -1}));
    EXPECT_EQ(editing.Delete({0, -1}), std::nullopt);
    EXPECT_EQ(q.GetCategoryCount(), 0);
    EXPECT_FALSE(editing.OptionsSet());
    q.SetItemsUsed(3);
    EXPECT_TRUE(editing.OptionsSet());
}

}  // namespace

/*
 * Exercises a question kind that pairs each left item with one right item, where the right column
 * may hold extras without a shown partner. In the source, right item i is the partner of left item
 * i. DrawPlacement chooses and shuffles what is shown, ToxaltSpawnBindQuestion holds the result as
 * two index arrays, and Apply builds both columns and the key from them. In the right array a
 * plain index i means the partner of left item i, while ~i means right item i shown as an extra.
 * The tests cover that encoding, drawing, spawning and replay, scoring, bags and the setters.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "mod/oxelBase/BindQuestion.h"
#include "mod/oxelBase/tests/ChoiceKit.h"
#include "mod/oxelBase/tests/ListKit.h"
#include "mod/oxelBase/tests/SectionTestKinds.h"
#include "tech/bag/Bag.h"
#include "tech/core/Streams.h"
#include "tech/crypt/SecureRandom.h"

using namespace listkit;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Left "1".."l", partners "A".. at the same index, then extras "x".. up to r right items.
std::unique_ptr<TBindQuestion> MakeBind(int l, int r, int32_t leftUsed = 0, int32_t extra = 0)
{
    // MakeBind(4, 6) gives left 1 to 4 and right A, B, C, D, x, y. If r is not above l no extras
    // are added and the right column still has l items, so a question with too few right items
    // must be made by deleting one afterwards.
    auto q = std::make_unique<TBindQuestion>();
    q->GetQuestion().SetText("Сопоставьте");
    for (int i = 0; i < l; ++i) {
        q->GetLeft().Add(Item(std::to_string(i + 1)));
        q->GetRight().Add(Item(std::string(1, static_cast<char>('A' + i))));
    }
    for (int i = l; i < r; ++i)
        q->GetRight().Add(Item(std::string(1, static_cast<char>('x' + i - l))));
    q->SetLeftItemsUsed(leftUsed);
    q->SetRightExtraItemsUsed(extra);
    return q;
}

// Entry j is the position in the right column paired with left item j, or -1 when that left item
// is left open.
std::unique_ptr<TBindQuestionState> BindAnswer(const TIntegerArray& answer)
{
    auto state = std::make_unique<TBindQuestionState>();
    state->SetAnswer(answer);
    return state;
}

// Applies a placement to a clone, so the source can be checked afterwards. Apply takes ownership
// of the question and hands it back as the base type, hence the cast that moves ownership to the
// concrete type.
std::unique_ptr<TBindQuestion> Placed(const TBindQuestion& source, const TBindPlacement& placement)
{
    std::unique_ptr<TQuestion> copy = source.Clone();
    ToxaltSpawnBindQuestion alterant;
    alterant.SetLeftPlacement(placement.Left);
    alterant.SetRightPlacement(placement.Right);
    copy = alterant.Apply(std::move(copy));
    return CastObject<TBindQuestion>(std::move(copy));
}

// ---- placement encoding

TEST(BindPlacement, PartnersByIndexExtrasByComplement)
{
    // Left items 1 and 3 are shown; the right column shows C, the partner of 3, then item D
    // (the partner of 4, not shown) as an extra, then A, then extra y.
    auto q = MakeBind(4, 6);
    auto placed = Placed(*q, {{0, 2}, {2, ~3, 0, ~5}});
    EXPECT_THAT(Texts(placed->GetLeft()), ElementsAre("1", "3"));
    EXPECT_THAT(Texts(placed->GetRight()), ElementsAre("C", "D", "A", "y"));
    // "1" pairs with position 2 (A), "3" with position 0 (C).
    EXPECT_THAT(placed->GetBindState().GetAnswer(), ElementsAre(2, 0));
    EXPECT_THAT(Texts(q->GetRight()), ElementsAre("A", "B", "C", "D", "x", "y"));
}

TEST(BindPlacement, RefusesPlacementsOfAnotherShapeOrBeyondTheColumns)
{
    // The complement lets index 0 be an extra too, since ~0 is -1 and differs from 0. The rows
    // with ~6 and with left 4 are well formed in themselves and fail only against columns of 6 and
    // 4 items; the others are wrong whatever the question holds. In the last row the -1 on the
    // right reads as ~0, but a left index may not be negative.
    const TBindPlacement rows[] = {
        {{0, 1}, {1}},     // fewer right than left
        {{1, 0}, {0, 1}},  // left not ascending
        {{0, 0}, {0, 0}},  // left twice
        {{0}, {1, 0}},     // partner of a left item not shown
        {{0}, {0, ~0}},    // one right item twice
        {{0}, {0, ~6}},    // extra beyond the right column
        {{4}, {4}},        // left beyond the column
        {{-1}, {-1}},
    };
    auto q = MakeBind(4, 6);
    for (const TBindPlacement& row : rows) {
        std::unique_ptr<TQuestion> copy = q->Clone();
        ToxaltSpawnBindQuestion alterant;
        alterant.SetLeftPlacement(row.Left);
        alterant.SetRightPlacement(row.Right);
        EXPECT_EQ(MessageOrAssertionOf([&] { (void)alterant.Apply(copy->Clone()); }), "<assertion>")
            << ::testing::PrintToString(row.Left) << ::testing::PrintToString(row.Right);
        EXPECT_EQ(WriteObjectToString(*copy), WriteObjectToString(*q));
    }
    std::unique_ptr<TQuestion> other = sectiontest::MakeQuestion("другой")->Clone();
    EXPECT_EQ(MessageOrAssertionOf([&] { (void)ToxaltSpawnBindQuestion().Apply(other->Clone()); }),
              "<assertion>");
}

// ---- drawing

TEST(BindDraw, FollowsTheScriptedGenerator)
{
    // L 4, R 6, 2 left items shown, 1 extra. Left pool [0..3]: entry 1 (1) then entry 2 (3)
    // become extras: extras [4, 5, 1, 3], left [0, 2]. m = 3: extras drop entry 0 (4), entry 2
    // (3), entry 0 (5): [1] stays. [~1, 0, 2] shuffled: 2 <-> 0, 1 <-> 1.
    TScriptedRandom random({1, 2, 0, 2, 0, 0, 1});
    const TBindPlacement p = TBindQuestion::DrawPlacement(4, 6, 2, 1, random.Func());
    EXPECT_TRUE(random.Exhausted());
    // 4 and 3 pick the two left items to hide, 4, 3 and 2 drop three of the four possible extras,
    // and 3 and 2 shuffle the three right items. The left column is not shuffled, so nothing is
    // asked for it.
    EXPECT_THAT(random.Asked(), ElementsAre(4, 3, 4, 3, 2, 3, 2));
    EXPECT_THAT(p.Left, ElementsAre(0, 2));
    EXPECT_THAT(p.Right, ElementsAre(2, 0, ~1));
}

TEST(BindDraw, ShowsTheCountsEachSettingAsks)
{
    struct Row {
        int32_t l, r, leftUsed, extra;
        size_t left, right;
    };
    // Columns are l, r, left items used, extras, then the expected sizes. Zero left items used
    // means all, and a number above l is capped, as 9 is to 3. For extras 0 means all and -1 means
    // none. A hidden left item frees its partner to be an extra: with 4, 6, 2, 0 the right side
    // has 2 partners, 2 freed ones and x, y, so 6.
    const Row rows[] = {
        {3, 5, 0, 0, 3, 5},   // all left in order, all right
        {4, 4, 2, -1, 2, 2},  // exactly the partners
        {4, 4, 2, 1, 2, 3},   // one partner of a left item not shown
        {4, 6, 2, 0, 2, 6},   // all right items, four as extras
        {2, 3, 0, 10, 2, 3},  // only one extra to give
        {3, 3, 9, -1, 3, 3}, {0, 0, 0, 0, 0, 0}, {0, 2, 0, -1, 0, 0},
    };
    choicekit::Seed(5);
    for (const Row& row : rows) {
        const TBindPlacement p = TBindQuestion::DrawPlacement(
            row.l, row.r, row.leftUsed, row.extra, [](int32_t n) { return SecureRandomInt(n); });
        EXPECT_EQ(p.Left.size(), row.left) << row.l << "/" << row.r;
        EXPECT_EQ(p.Right.size(), row.right) << row.l << "/" << row.r;
        EXPECT_TRUE(TBindQuestion::IsPlacementShape(p));
        // Left indexes stay ascending whatever was drawn; a placement that breaks this order is
        // refused when applied or loaded.
        EXPECT_TRUE(std::is_sorted(p.Left.begin(), p.Left.end()));
    }
    choicekit::Unseed();
    // Three left items cannot all have a partner among two right ones, so the draw asserts. The
    // generator returning 0 is there only to fill the parameter.
    EXPECT_EQ(MessageOrAssertionOf(
                  [] { TBindQuestion::DrawPlacement(3, 2, 0, 0, [](int32_t) { return 0; }); }),
              "<assertion>");
}

TEST(BindSpawn, EveryPartnerIsFoundAndTheCopyReplaysToTheByte)
{
    // Three of four left items plus one extra give the fixed sizes 3 and 4 checked below, whatever
    // the seed.
    auto q = MakeBind(4, 6, 3, 1);
    for (int seed = 0; seed < 20; ++seed) {
        choicekit::Seed(seed);
        ToxAlterantList alterants;
        std::unique_ptr<TQuestion> spawned = q->CreateSpawned(alterants);
        ASSERT_EQ(alterants.GetAlterantCount(), 1);
        const auto& s = static_cast<const TBindQuestion&>(*spawned);
        const std::vector<std::string> left = Texts(s.GetLeft());
        const std::vector<std::string> right = Texts(s.GetRight());
        ASSERT_EQ(left.size(), 3u);
        ASSERT_EQ(right.size(), 4u);
        const TIntegerArray& answer = s.GetBindState().GetAnswer();
        ASSERT_EQ(answer.size(), 3u);
        // The labels tell which items belong together: left "3" must lead through the key to 'A' +
        // 2 = 'C'. An extra can never satisfy this, because its label fits no left item that is
        // shown.
        for (size_t j = 0; j < left.size(); ++j)
            EXPECT_EQ(right[static_cast<size_t>(answer[j])][0], 'A' + (left[j][0] - '1'));
        EXPECT_EQ(s.Evaluate(s.GetBindState()), 1.0f);
        EXPECT_EQ(WriteObjectToString(*Replay(*q, alterants)), WriteObjectToString(*spawned))
            << "seed " << seed;
    }
    choicekit::Unseed();

    // Deleting C leaves three left items over two right ones, which breaks the rule that each left
    // item has a partner at its own index. Spawning must assert instead of producing a key that
    // points nowhere.
    auto broken = MakeBind(3, 3);
    broken->GetRight().Delete(2);
    ToxAlterantList alterants;
    EXPECT_EQ(MessageOrAssertionOf([&] { broken->CreateSpawned(alterants); }), "<assertion>");
}

// ---- evaluation

TEST(BindEvaluate, ScoresMappingsAndRefusesDoublePairings)
{
    struct Row {
        TIntegerArray user;
        float dichotomic;
        float lax;
    };
    // Against the key {2, 0, 1} the lax scores agree with right minus wrong over 3, not below 0.
    // {2, 0, -1} gives 2/3, {2, 1, -1} gives (1 - 1)/3 = 0, and {2, 3, 1} gives (2 - 1)/3 because
    // picking the extra counts as wrong.
    const Row rows[] = {
        {{2, 0, 1}, 1.0f, 1.0f},    {{2, 0, -1}, 0.0f, 2.0f / 3}, {{2, 1, -1}, 0.0f, 0.0f},
        {{-1, -1, -1}, 0.0f, 0.0f}, {{2, 3, 1}, 0.0f, 1.0f / 3},
    };
    auto q = MakeBind(3, 4);
    q->GetBindState().SetAnswer({2, 0, 1});
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.user));
        q->SetEvaluationModel(std::make_unique<TevmDichotomic>());
        EXPECT_EQ(q->Evaluate(*BindAnswer(row.user)), row.dichotomic);
        q->SetEvaluationModel(std::make_unique<TevmLax>());
        // Thirds have no exact float value, so the lax score is compared with a small tolerance;
        // the dichotomic scores are exactly 0 or 1.
        EXPECT_FLOAT_EQ(q->Evaluate(*BindAnswer(row.user)), row.lax);
    }
    // In turn: right item 2 used twice, one entry too few, position 4 in a column that ends at 3,
    // and -2 below the open mark. Only the open mark may repeat, as the compatible {-1, -1, 3}
    // shows, where 3 is the extra.
    const TIntegerArray incompatible[] = {{2, 2, 1}, {2, 0}, {2, 0, 4}, {2, 0, -2}};
    for (const TIntegerArray& user : incompatible) {
        EXPECT_FALSE(q->IsStateCompatible(*BindAnswer(user))) << ::testing::PrintToString(user);
        EXPECT_EQ(MessageOf([&] { q->Evaluate(*BindAnswer(user)); }),
                  "Incompatible question state.");
    }
    EXPECT_TRUE(q->IsStateCompatible(*BindAnswer({-1, -1, 3})));

    // Nothing shown: the empty answer is right under both models.
    auto empty = MakeBind(0, 0);
    EXPECT_EQ(empty->Evaluate(*BindAnswer({})), 1.0f);
    empty->SetEvaluationModel(std::make_unique<TevmLax>());
    EXPECT_EQ(empty->Evaluate(*BindAnswer({})), 1.0f);
}

// ---- bags

std::string BindSpawnBag(const TIntegerArray& left, const TIntegerArray& right, uint16_t ownFormat)
{
    // Writes the alterant's bag by hand, so a shape can be stored without passing through the
    // alterant. Only the second format number varies; the first stays at 1. The extras go in as
    // plain negative integers.
    TFastMemoryStream stream;
    {
        TBagWriter w(stream, "oxaltSpawnBindQuestion");
        w.WriteFormat(1);
        w.WriteFormat(ownFormat);
        WriteIntegerArray(w, left, "LeftPlacement");
        WriteIntegerArray(w, right, "RightPlacement");
        w.Commit();
    }
    return stream.ToString();
}

TEST(BindBags, AlterantWritesBothArraysAndRefusesBadShapes)
{
    ToxaltSpawnBindQuestion alterant;
    alterant.SetLeftPlacement({0, 2});
    alterant.SetRightPlacement({2, ~3, 0});
    EXPECT_EQ(WriteObjectToString(alterant), BindSpawnBag({0, 2}, {2, ~3, 0}, 1));

    // The same shapes make Apply assert, but a bag is outside input and is refused with a message.
    // Indexes beyond the columns are not among these rows, since the bag holds no column sizes to
    // compare them with.
    const char kInvalid[] = "oxaltSpawnBindQuestion.LoadDataInternal: Invalid input.";
    const std::pair<std::string, std::string> rows[] = {
        {BindSpawnBag({0, 1}, {1}, 1), kInvalid},
        {BindSpawnBag({1, 0}, {0, 1}, 1), kInvalid},
        {BindSpawnBag({0}, {1, 0}, 1), kInvalid},
        {BindSpawnBag({0}, {0, ~0}, 1), kInvalid},
        {BindSpawnBag({0}, {0}, 2), choicekit::kNewerFormat},
    };
    for (const auto& row : rows) {
        const std::string& bag = row.first;
        const std::string& expected = row.second;
        ToxaltSpawnBindQuestion read;
        // The preset is a valid shape that differs from the rows, with right item 0 as an extra
        // before the partner of 1. Both arrays must still hold it after a refusal, so neither may
        // be replaced before the pair has been checked together.
        read.SetLeftPlacement({1});
        read.SetRightPlacement({~0, 1});
        EXPECT_EQ(MessageOf([&] { ReadObjectFromString(bag, read); }), expected);
        EXPECT_THAT(read.GetLeftPlacement(), ElementsAre(1));
        EXPECT_THAT(read.GetRightPlacement(), ElementsAre(~0, 1));
    }
}

TEST(BindBags, QuestionRoundTripsAndARefusedBagChangesNothingOfIts)
{
    // The extras setting is -1 here to show that the one negative value allowed survives writing
    // and reading.
    auto q = MakeBind(2, 3, 1, -1);
    const std::string bag = WriteObjectToString(*q);
    TBindQuestion read;
    ReadObjectFromString(bag, read);
    EXPECT_EQ(WriteObjectToString(read), bag);
    EXPECT_EQ(read.GetRightExtraItemsUsed(), -1);

    auto marked = MakeBind(2, 3, 0x51525354, 0x61626364);
    const std::string good = WriteObjectToString(*marked);
    // The limits differ by one: -1 is already refused for the left items, but for the extras the
    // first refused value is -2. The last row cuts 40 bytes off the end, and any exception is
    // accepted for it.
    const std::pair<std::string, std::string> rows[] = {
        {PatchInt(good, 0x51525354, -1), "BindQuestion.SetLeftItemsUsed: Invalid argument: -1."},
        {PatchInt(good, 0x61626364, -2),
         "BindQuestion.SetRightExtraItemsUsed: Invalid argument: -2."},
        {good.substr(0, good.size() - 40), ""},
    };
    for (const auto& row : rows) {
        const std::string& broken = row.first;
        const std::string& expected = row.second;
        // The target has its own columns and settings, so data taken over from the broken bag
        // would show in the checks that follow.
        auto target = MakeBind(1, 2, 1, 1);
        const std::string message = MessageOf([&] { ReadObjectFromString(broken, *target); });
        EXPECT_NE(message, "<no exception>");
        if (!expected.empty()) {
            EXPECT_EQ(message, expected);
        }
        EXPECT_THAT(Texts(target->GetRight()), ElementsAre("A", "x"));
        EXPECT_EQ(target->GetLeftItemsUsed(), 1);
        EXPECT_EQ(target->GetRightExtraItemsUsed(), 1);
    }
}

TEST(BindQuestion, SettersRefuseOutOfRangeAndClearStripsTheKey)
{
    auto q = MakeBind(3, 4, 2, 1);
    EXPECT_EQ(MessageOf([&] { q->SetLeftItemsUsed(-1); }),
              "BindQuestion.SetLeftItemsUsed: Invalid argument: -1.");
    EXPECT_EQ(MessageOf([&] { q->SetRightExtraItemsUsed(-2); }),
              "BindQuestion.SetRightExtraItemsUsed: Invalid argument: -2.");
    q->SetRightExtraItemsUsed(-1);
    EXPECT_EQ(q->GetRightExtraItemsUsed(), -1);

    q->GetBindState().SetAnswer({1, 0, 2});
    q->Clear();
    // Clear leaves the key as long as the left column with each entry open. The extras setting
    // goes back to 0, which means all extras, not to the -1 set above, and the items themselves
    // stay.
    EXPECT_THAT(q->GetBindState().GetAnswer(), ElementsAre(-1, -1, -1));
    EXPECT_EQ(q->GetLeftItemsUsed(), 0);
    EXPECT_EQ(q->GetRightExtraItemsUsed(), 0);
    EXPECT_EQ(q->GetRight().GetCount(), 4);

    // Each text occurs once, "2" in the left column and "x" in the right, so the two counts of 1
    // prove that the replacement reaches both columns.
    EXPECT_EQ(q->ReplaceText("2", "два"), 1);
    EXPECT_EQ(q->ReplaceText("x", "икс"), 1);
    EXPECT_THAT(Texts(q->GetLeft()), ElementsAre("1", "два", "3"));
    EXPECT_THAT(Texts(q->GetRight()), ElementsAre("A", "B", "C", "икс"));
}

}  // namespace

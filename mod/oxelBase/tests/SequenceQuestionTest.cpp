/*
 * Checks TSequenceQuestion and its spawn alterant: the rank correlation, the scores under two
 * evaluation models, the random draw, and writing to and reading from bags. A draw yields a
 * placement, the alterant applies it to a copy of the authored question, and that copy then holds
 * the shown items and the right answer. In an answer, entry i is the index of the shown item put
 * at position i, or -1 for an empty place. In a placement, items are numbers from 0 up and
 * distractors are bitwise complements of their index.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "mod/oxelBase/SequenceQuestion.h"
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

// Items "a".."e" in their right order, distractors "w".."z".
std::unique_ptr<TSequenceQuestion> MakeSequence(int32_t used = 0, int32_t trashUsed = 0)
{
    auto q = std::make_unique<TSequenceQuestion>();
    q->GetQuestion().SetText("Расставьте по алфавиту");
    Fill(q->GetSequence(), {"a", "b", "c", "d", "e"});
    Fill(q->GetTrash(), {"w", "x", "y", "z"});
    q->SetSequenceItemsUsed(used);
    q->SetTrashItemsUsed(trashUsed);
    return q;
}

// A spawned-like question whose right answer is right and whose pool has count items.
std::unique_ptr<TSequenceQuestion> WithRight(const TIntegerArray& right, int count, bool lax)
{
    auto q = std::make_unique<TSequenceQuestion>();
    for (int i = 0; i < count; ++i)
        q->GetSequence().Add(Item(std::to_string(i)));
    // The question's own sequence state holds the right answer that an answer is scored against;
    // items that do not occur in it act as distractors.
    q->GetSequenceState().SetAnswer(right);
    if (lax)
        q->SetEvaluationModel(std::make_unique<TevmLax>());
    else
        q->SetEvaluationModel(std::make_unique<TevmDichotomic>());
    return q;
}

std::unique_ptr<TSequenceQuestionState> SequenceAnswer(const TIntegerArray& answer)
{
    auto state = std::make_unique<TSequenceQuestionState>();
    state->SetAnswer(answer);
    return state;
}

int64_t BruteAscendingPairs(const TIntegerArray& a)
{
    int64_t c = 0;
    // Looks at each pair once and counts it when it is strictly ascending. For {0, 2, 1} that is 2
    // of 3 pairs, so tau is (2 * 2 - 3) / 3 = 1/3.
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t j = i + 1; j < a.size(); ++j)
            c += a[i] < a[j] ? 1 : 0;
    return c;
}

// ---- Kendall's tau

TEST(SequenceKendallTau, KnownValuesAndTiesCountAsDiscordant)
{
    struct Row {
        TIntegerArray a;
        double tau;
    };
    // An equal pair counts against the order, so {1, 1} gives -1 and {0, 1, 1}, with 2 of its 3
    // pairs ascending, gives 1/3. Fewer than two items make no pair, and the result is 0 instead
    // of a division by zero.
    const Row rows[] = {
        {{0, 1, 2, 3}, 1.0},  {{3, 2, 1, 0}, -1.0}, {{5}, 0.0},        {{}, 0.0},
        {{0, 2, 1}, 1.0 / 3}, {{1, 1}, -1.0},       {{2, 2, 2}, -1.0}, {{0, 1, 1}, 1.0 / 3},
    };
    for (const Row& row : rows)
        EXPECT_DOUBLE_EQ(TSequenceQuestion::KendallTau(row.a), row.tau)
            << ::testing::PrintToString(row.a);
}

TEST(SequenceKendallTau, AgreesWithTheDirectCountOnScrambledArrays)
{
    uint32_t x = 12345;
    for (int n = 2; n < 60; ++n) {
        TIntegerArray a;
        for (int i = 0; i < n; ++i) {
            x = x * 1103515245u + 12345u;
            // With only 17 possible values, an array of 18 or more entries must contain ties. The
            // start value is fixed, so each run sees the same arrays.
            a.push_back(static_cast<int32_t>((x >> 16) % 17));  // with ties
        }
        const auto pairs = static_cast<double>(n) * (n - 1) / 2;
        EXPECT_DOUBLE_EQ(TSequenceQuestion::KendallTau(a),
                         (2.0 * static_cast<double>(BruteAscendingPairs(a)) - pairs) / pairs)
            << ::testing::PrintToString(a);
    }
}

TEST(SequenceKendallTau, CountsPairsBeyondThirtyTwoBits)
{
    // 100000 items make about 5e9 pairs: a 32-bit count would wrap.
    TIntegerArray a(100000);
    // Ascending, all 100000 * 99999 / 2 = 4999950000 pairs count, which is more than the
    // 4294967296 values of 32 bits. Reversed, none do, so the result is exactly -1.
    std::iota(a.begin(), a.end(), 0);
    EXPECT_EQ(TSequenceQuestion::KendallTau(a), 1.0);
    std::reverse(a.begin(), a.end());
    EXPECT_EQ(TSequenceQuestion::KendallTau(a), -1.0);
}

// ---- evaluation

TEST(SequenceEvaluate, ScoresTheWorkedAnswersUnderBothModels)
{
    // Shown items 3, 0 and 2 belong at positions 0, 1, 2; shown item 5 is a distractor.
    struct Row {
        TIntegerArray user;
        float dichotomic;
        float lax;
    };
    // The lax figures agree with a square: tau of the right items placed, times (right items -
    // distractors) / 3, with negatives taken as 0. {3, 2, 0} stands for positions 0, 2, 1 with tau
    // 1/3 and gives 1/9; {3, 0, -1} gives (2/3)^2 = 4/9; {3, 0, 5} gives ((2 - 1) / 3)^2 = 1/9.
    // The dichotomic score is 1 for the exact answer and 0 for the other rows.
    const Row rows[] = {
        {{3, 0, 2}, 1.0f, 1.0f},
        {{3, 2, 0}, 0.0f, static_cast<float>(1.0 / 9)},
        {{3, 0, -1}, 0.0f, static_cast<float>(4.0 / 9)},
        {{3, 0, 5}, 0.0f, static_cast<float>(1.0 / 9)},
        {{2, 0, 3}, 0.0f, 0.0f},
        {{-1, -1, -1}, 0.0f, 0.0f},
        {{5, 4, 3}, 0.0f, 0.0f},  // one right item, two distractors
        {{3, 5, 0}, 0.0f, static_cast<float>(1.0 / 9)},
    };
    auto dichotomic = WithRight({3, 0, 2}, 6, false);
    auto lax = WithRight({3, 0, 2}, 6, true);
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.user));
        EXPECT_EQ(dichotomic->Evaluate(*SequenceAnswer(row.user)), row.dichotomic);
        EXPECT_FLOAT_EQ(lax->Evaluate(*SequenceAnswer(row.user)), row.lax);
    }
}

TEST(SequenceEvaluate, OnePositionAndNoPosition)
{
    for (const bool lax : {false, true}) {
        auto one = WithRight({1}, 2, lax);
        // A single item has no pairs and so a tau of 0, yet the right one must earn the full score
        // under the lax model too.
        EXPECT_EQ(one->Evaluate(*SequenceAnswer({1})), 1.0f);
        EXPECT_EQ(one->Evaluate(*SequenceAnswer({-1})), 0.0f);
        EXPECT_EQ(one->Evaluate(*SequenceAnswer({0})), 0.0f);  // a distractor
        auto none = WithRight({}, 0, lax);
        EXPECT_EQ(none->Evaluate(*SequenceAnswer({})), 1.0f);
    }
}

TEST(SequenceEvaluate, RefusesIncompatibleStates)
{
    auto q = WithRight({3, 0, 2}, 6, true);
    // In order: too few entries, too many, item 6 where the last index is 5, a value below -1, and
    // one item at two positions.
    const TIntegerArray rows[] = {{3, 0}, {3, 0, 2, 1}, {3, 0, 6}, {3, 0, -2}, {3, 3, 2}};
    for (const TIntegerArray& row : rows) {
        const auto state = SequenceAnswer(row);
        EXPECT_FALSE(q->IsStateCompatible(*state)) << ::testing::PrintToString(row);
        EXPECT_EQ(MessageOf([&] { q->Evaluate(*state); }), "Incompatible question state.");
    }
    // Empty places may repeat and a distractor may be placed: such an answer is wrong or
    // incomplete, but not malformed.
    EXPECT_TRUE(q->IsStateCompatible(*SequenceAnswer({-1, -1, 5})));
    EXPECT_FALSE(q->IsStateCompatible(*sectiontest::MakeQuestion("x")->GetState().Clone()));
}

// ---- drawing and placing

TEST(SequenceDraw, FollowsTheScriptedGenerator)
{
    // 5 items, 3 used: pool[1] (item 1) then pool[3] (item 4) go; 0, 2, 3 stay.
    // 4 distractors, 1 used: entry 0 of [~0..~3] goes, then entry 2 of [~1, ~2, ~3], then
    // entry 0 of [~1, ~2]: ~2 stays. [0, 2, 3, ~2] is shuffled: 3 <-> 0, 2 <-> 2, 1 <-> 1.
    TScriptedRandom random({1, 3, 0, 2, 0, /* shuffle of 4: */ 0, 2, 1});
    const TIntegerArray p = TSequenceQuestion::DrawPlacement(5, 3, 4, 1, random.Func());
    EXPECT_TRUE(random.Exhausted());
    // The bounds show the phases: 5 and 4 for the two items dropped, 4, 3 and 2 for the three
    // distractors dropped, then 4, 3 and 2 for a shuffle from the last entry down.
    EXPECT_THAT(random.Asked(), ElementsAre(5, 4, 4, 3, 2, 4, 3, 2));
    EXPECT_THAT(p, ElementsAre(~2, 2, 3, 0));
}

TEST(SequenceDraw, ZeroMeansAllAndAMinimumAboveTheCountTakesAll)
{
    struct Row {
        int32_t s, used, t, trashUsed;
        size_t items, distractors;
    };
    // Asking for 9 takes all 5 items and all 4 distractors. The last row asks for a distractor
    // where none exists and gets none.
    const Row rows[] = {
        {5, 0, 4, 0, 5, 4}, {5, 3, 4, 1, 3, 1}, {5, 9, 4, 9, 5, 4},
        {0, 0, 0, 0, 0, 0}, {2, 1, 0, 1, 1, 0},
    };
    choicekit::Seed(3);
    for (const Row& row : rows) {
        const TIntegerArray p = TSequenceQuestion::DrawPlacement(
            row.s, row.used, row.t, row.trashUsed, [](int32_t n) { return SecureRandomInt(n); });
        // The sign tells the kinds apart: ~0 is -1, so even distractor 0 cannot be taken for item
        // 0.
        EXPECT_EQ(std::count_if(p.begin(), p.end(), [](int32_t v) { return v >= 0; }),
                  static_cast<std::ptrdiff_t>(row.items));
        EXPECT_EQ(std::count_if(p.begin(), p.end(), [](int32_t v) { return v < 0; }),
                  static_cast<std::ptrdiff_t>(row.distractors));
    }
    choicekit::Unseed();
}

TEST(SequencePlacement, PlacesCopiesAndBindsTheRightOrder)
{
    auto q = MakeSequence();
    std::unique_ptr<TQuestion> copy = q->Clone();
    ToxaltSpawnSequenceQuestion alterant;
    alterant.SetPlacement({~2, 3, 0, 2});  // y, d, a, c
    copy = alterant.Apply(std::move(copy));
    const auto& placed = static_cast<const TSequenceQuestion&>(*copy);
    EXPECT_THAT(Texts(placed.GetSequence()), ElementsAre("y", "d", "a", "c"));
    // The drawn distractor y now stands among the items and the others are dropped, so the placed
    // copy has no separate list left.
    EXPECT_THAT(Texts(placed.GetTrash()), IsEmpty());
    // a at 2, c at 3, d at 1, in their right order.
    EXPECT_THAT(placed.GetSequenceState().GetAnswer(), ElementsAre(2, 3, 1));
    // The authored question is untouched.
    EXPECT_THAT(Texts(q->GetSequence()), ElementsAre("a", "b", "c", "d", "e"));
}

TEST(SequencePlacement, RefusesPlacementsTheQuestionCannotHold)
{
    // Items run from 0 to 4 and distractors from ~0 to ~3, so 5 and ~4 are just out of range, and
    // the next two rows repeat an entry. The last value is the smallest 32-bit integer, whose
    // complement is 2147483647; it is written as a subtraction because 2147483648 does not fit an
    // int.
    const TIntegerArray rows[] = {{5}, {~4}, {0, 0}, {~1, ~1}, {1, -2147483647 - 1}};
    for (const TIntegerArray& placement : rows) {
        auto q = MakeSequence();
        std::unique_ptr<TQuestion> copy = q->Clone();
        ToxaltSpawnSequenceQuestion alterant;
        alterant.SetPlacement(placement);
        EXPECT_EQ(MessageOrAssertionOf([&] { (void)alterant.Apply(copy->Clone()); }), "<assertion>")
            << ::testing::PrintToString(placement);
        EXPECT_EQ(WriteObjectToString(*copy), WriteObjectToString(*q));
    }
    std::unique_ptr<TQuestion> other = sectiontest::MakeQuestion("другой")->Clone();
    EXPECT_EQ(
        MessageOrAssertionOf([&] { (void)ToxaltSpawnSequenceQuestion().Apply(other->Clone()); }),
        "<assertion>");
}

// ---- spawn and replay

TEST(SequenceSpawn, KeepsTheAuthoredOrderOfTheDrawnItemsAndReplaysToTheByte)
{
    auto q = MakeSequence(3, 1);
    for (int seed = 0; seed < 20; ++seed) {
        choicekit::Seed(seed);
        ToxAlterantList alterants;
        std::unique_ptr<TQuestion> spawned = q->CreateSpawned(alterants);
        ASSERT_EQ(alterants.GetAlterantCount(), 1);
        EXPECT_EQ(NiceClassName(alterants.GetAlterants(0).ClassType()),
                  "oxaltSpawnSequenceQuestion");
        const auto& s = static_cast<const TSequenceQuestion&>(*spawned);
        const std::vector<std::string> shown = Texts(s.GetSequence());
        ASSERT_EQ(shown.size(), 4u);
        EXPECT_EQ(s.GetTrash().GetCount(), 0);
        const TIntegerArray& right = s.GetSequenceState().GetAnswer();
        ASSERT_EQ(right.size(), 3u);
        std::string inOrder;
        // Entry i of the right answer says where the i-th drawn item, in authored order, is shown.
        // Shown y, d, a, c with the answer 2, 3, 1 reads "acd". The authored texts are
        // alphabetical, so a sorted result means their order was kept.
        for (const int32_t pos : right)
            inOrder += shown[static_cast<size_t>(pos)];
        EXPECT_TRUE(std::is_sorted(inOrder.begin(), inOrder.end())) << inOrder;
        EXPECT_EQ(s.Evaluate(s.GetSequenceState()), 1.0f);

        // The recorded alterants must rebuild the spawned question from the authored one; equal
        // bytes mean that no random choice is missing from them.
        EXPECT_EQ(WriteObjectToString(*Replay(*q, alterants)), WriteObjectToString(*spawned))
            << "seed " << seed;
    }
    choicekit::Unseed();
}

// ---- bags

// The alterant's bag with the given placement; a length other than -2 is written in place of
// the true one.
std::string SequenceSpawnBag(const TIntegerArray& placement, uint16_t ownFormat,
                             int32_t length = -2)
{
    TFastMemoryStream stream;
    {
        // The writer has a block of its own so that it is finished before the stream is read. The
        // tests raise the second format number to 2 to get a newer format.
        TBagWriter w(stream, "oxaltSpawnSequenceQuestion");
        w.WriteFormat(1);
        w.WriteFormat(ownFormat);
        if (length == -2) {
            WriteIntegerArray(w, placement, "Placement");
        } else {
            // Written element by element, so the stated length can differ from the number of
            // entries. The default is -2 because -1 is itself tested as a bad length.
            w.WriteInteger(length, "Length(Placement)");
            for (size_t i = 0; i < placement.size(); ++i)
                w.WriteInteger(placement[i], "Placement[" + std::to_string(i) + "]");
        }
        w.Commit();
    }
    return stream.ToString();
}

TEST(SequenceBags, AlterantWritesItsPlacementAndRefusesBadOnes)
{
    ToxaltSpawnSequenceQuestion alterant;
    alterant.SetPlacement({~0, 2, 1});
    EXPECT_EQ(WriteObjectToString(alterant), SequenceSpawnBag({~0, 2, 1}, 1));

    const char kInvalid[] = "oxaltSpawnSequenceQuestion.LoadDataInternal: Invalid input.";
    // An empty text means that some exception is expected, whatever its message: in the last row
    // length 3 is stated but two entries follow. The reader starts with {4, 5}, which each failed
    // load must leave in place.
    const std::pair<std::string, std::string> rows[] = {
        {SequenceSpawnBag({1, 1}, 1), kInvalid},
        {SequenceSpawnBag({~3, 0, ~3}, 1), kInvalid},
        {SequenceSpawnBag({0}, 2), choicekit::kNewerFormat},
        {SequenceSpawnBag({7, 8}, 1, -1), "ReadIntegerArray: Invalid element count: -1."},
        {SequenceSpawnBag({7, 8}, 1, 3), ""},
    };
    for (const auto& row : rows) {
        const std::string& bag = row.first;
        const std::string& expected = row.second;
        ToxaltSpawnSequenceQuestion read;
        read.SetPlacement({4, 5});
        const std::string message = MessageOf([&] { ReadObjectFromString(bag, read); });
        EXPECT_NE(message, "<no exception>");
        if (!expected.empty()) {
            EXPECT_EQ(message, expected);
        }
        EXPECT_THAT(read.GetPlacement(), ElementsAre(4, 5));
    }
    ToxaltSpawnSequenceQuestion read;
    ReadObjectFromString(SequenceSpawnBag({~0, 2, 1}, 1), read);
    EXPECT_THAT(read.GetPlacement(), ElementsAre(~0, 2, 1));
}

TEST(SequenceBags, QuestionRoundTripsAndARefusedBagChangesNothingOfIts)
{
    auto q = MakeSequence(3, 2);
    q->GetSequenceState().SetAnswer({0, 1, 2, 3, 4});
    const std::string bag = WriteObjectToString(*q);
    TSequenceQuestion read;
    ReadObjectFromString(bag, read);
    EXPECT_EQ(WriteObjectToString(read), bag);
    EXPECT_THAT(Texts(read.GetTrash()), ElementsAre("w", "x", "y", "z"));
    EXPECT_EQ(read.GetSequenceItemsUsed(), 3);

    // Distinctive counts to find in the bag, then made negative.
    auto marked = MakeSequence(0x51525354, 0x61626364);
    const std::string good = WriteObjectToString(*marked);
    // PatchInt swaps a marker count for a negative one, so reading fails with the message of that
    // count's setter. The last row cuts 40 bytes off the end and leaves the message open.
    const std::pair<std::string, std::string> rows[] = {
        {PatchInt(good, 0x51525354, -2),
         "SequenceQuestion.SetSequenceItemsUsed: Invalid argument: -2."},
        {PatchInt(good, 0x61626364, -3),
         "SequenceQuestion.SetTrashItemsUsed: Invalid argument: -3."},
        {good.substr(0, good.size() - 40), ""},
    };
    for (const auto& row : rows) {
        const std::string& broken = row.first;
        const std::string& expected = row.second;
        auto target = MakeSequence(1, 1);
        // Without "a" the target differs from the bag, which holds "a" to "e", so items taken over
        // before the failure would show.
        target->GetSequence().Delete(0);
        const std::string message = MessageOf([&] { ReadObjectFromString(broken, *target); });
        if (!expected.empty()) {
            EXPECT_EQ(message, expected);
        }
        EXPECT_NE(message, "<no exception>");
        EXPECT_THAT(Texts(target->GetSequence()), ElementsAre("b", "c", "d", "e"));
        EXPECT_EQ(target->GetSequenceItemsUsed(), 1);
        EXPECT_EQ(target->GetTrashItemsUsed(), 1);
    }
}

// ---- setters, clear, text

TEST(SequenceQuestion, SettersRefuseNegativesAndClearStripsTheKey)
{
    auto q = MakeSequence(2, 1);
    EXPECT_EQ(MessageOf([&] { q->SetSequenceItemsUsed(-1); }),
              "SequenceQuestion.SetSequenceItemsUsed: Invalid argument: -1.");
    EXPECT_EQ(MessageOf([&] { q->SetTrashItemsUsed(-1); }),
              "SequenceQuestion.SetTrashItemsUsed: Invalid argument: -1.");
    EXPECT_EQ(q->GetSequenceItemsUsed(), 2);

    const uint64_t version = q->GetVersion();
    // Setting the value already held is no change, while the edit inside an item's content below
    // must reach the question's version.
    q->SetTrashItemsUsed(1);
    EXPECT_EQ(q->GetVersion(), version);
    q->GetSequence().GetItems(0).Content().SetText("A");
    EXPECT_NE(q->GetVersion(), version);

    q->GetSequenceState().SetAnswer({2, 0, 1});
    q->Clear();
    // Clear keeps the number of positions but empties them, so the question still tells how many
    // items to place, not which. Both counts go back to 0, and the two lists stay.
    EXPECT_THAT(q->GetSequenceState().GetAnswer(), ElementsAre(-1, -1, -1));
    EXPECT_EQ(q->GetSequenceItemsUsed(), 0);
    EXPECT_EQ(q->GetTrashItemsUsed(), 0);
    EXPECT_EQ(q->GetSequence().GetCount(), 5);
    EXPECT_EQ(q->GetTrash().GetCount(), 4);

    // The return value counts the replacements. "d" is found among the items and "y" among the
    // distractors, so both lists are searched.
    EXPECT_EQ(q->ReplaceText("d", "δ"), 1);
    EXPECT_EQ(q->ReplaceText("y", "γ"), 1);
    EXPECT_THAT(Texts(q->GetSequence()), ElementsAre("A", "b", "c", "δ", "e"));
    EXPECT_THAT(Texts(q->GetTrash()), ElementsAre("w", "x", "γ", "z"));
}

}  // namespace

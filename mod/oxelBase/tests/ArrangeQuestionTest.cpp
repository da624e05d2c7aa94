/*
 * Exercises a question kind that mixes items from several categories into one column, where the
 * answer names a category for each item. DrawPlacement picks category and item index pairs from
 * the item counts and settings; ToxaltSpawnArrangeQuestion holds such pairs, and its Apply turns
 * them into the offered column and the key. CreateSpawned yields a drawn copy and records one
 * alterant, so replaying that list on the source must give the same bytes. The tests go from
 * drawing through scoring to bags, and the ones that draw from the real generator seed it first
 * and unseed it at the end.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "mod/oxelBase/ArrangeQuestion.h"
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

// One category as a test spells it. The initializer_list only views a temporary array, so a spec
// is good for the duration of the MakeArrange call and must not be stored.
struct CategorySpec {
    std::string title;
    std::initializer_list<std::string> items;
};

// Builds a question from literal specs without setting a key. The defaults of 0 ask for every item
// and for no minimum per category. Both settings pass through the real setters, so a negative
// value here would throw instead of building a question.
std::unique_ptr<TArrangeQuestion> MakeArrange(std::initializer_list<CategorySpec> categories,
                                              int32_t itemsUsed = 0, int32_t minUsed = 0)
{
    auto q = std::make_unique<TArrangeQuestion>();
    q->GetQuestion().SetText("Разложите по группам");
    for (const CategorySpec& spec : categories) {
        auto category = std::make_unique<TArrangeCategory>();
        category->Title().Content().SetText(spec.title);
        Fill(category->Data(), spec.items);
        q->AddCategory(std::move(category));
    }
    q->SetItemsUsed(itemsUsed);
    q->SetMinItemsPerCategoryUsed(minUsed);
    return q;
}

// Wraps an answer as a state: entry i is the category index chosen for offered item i, and -1
// means that item was left unassigned.
std::unique_ptr<TArrangeQuestionState> ArrangeAnswer(const TIntegerArray& answer)
{
    auto state = std::make_unique<TArrangeQuestionState>();
    state->SetAnswer(answer);
    return state;
}

// Splits off one half of each pair so that a test can compare a plain list. Categories and Items
// keep the placement order, so entry i of both describes the same offered item.
std::vector<int32_t> Categories(const TArrangePlacementInfoArray& placement)
{
    std::vector<int32_t> c;
    for (const TArrangePlacementInfo& info : placement)
        c.push_back(info.CategoryIndex);
    return c;
}

std::vector<int32_t> Items(const TArrangePlacementInfoArray& placement)
{
    std::vector<int32_t> c;
    for (const TArrangePlacementInfo& info : placement)
        c.push_back(info.ItemIndex);
    return c;
}

// ---- drawing

TEST(ArrangeDraw, FollowsTheScriptedGeneratorAndSkipsEmptyCategories)
{
    // Categories of 3, 0 and 3 items; 3 items, at least 1 each. Minimum pass from the last
    // pool: (2, 2), then (0, 0). Free pass: pool 1 of the two left (category 2), its item 0.
    // Permutation of 3: 2 <-> 0, 1 <-> 0 gives [1, 2, 0].
    TScriptedRandom random({2, 0, 1, 0, 0, 0});
    // The draws in order are (2, 2), (0, 0), (2, 0). The permutation [1, 2, 0] then shows the
    // second, third and first of them, which gives (0, 0), (2, 0), (2, 2).
    const TArrangePlacementInfoArray p =
        TArrangeQuestion::DrawPlacement({3, 0, 3}, 3, 1, random.Func());
    EXPECT_TRUE(random.Exhausted());
    // The bounds pin down the algorithm as well as the result. 3 and 3 are the full pools of the
    // minimum pass, with nothing asked for the empty category; 2 and 2 are the free pass, where
    // both pools have two items left; 3 and 2 belong to the shuffle. A change in the order or
    // number of draws shows up here even if the placement happens to agree.
    EXPECT_THAT(random.Asked(), ElementsAre(3, 3, 2, 2, 3, 2));
    EXPECT_THAT(Categories(p), ElementsAre(0, 2, 2));
    EXPECT_THAT(Items(p), ElementsAre(0, 0, 2));
}

TEST(ArrangeDraw, OffersAsManyItemsAsTheSettingsAsk)
{
    struct Row {
        std::vector<int32_t> counts;
        int32_t itemsUsed, minUsed;
        // Expected number of offered items by category index. A category that gives nothing must
        // be absent rather than mapped to 0, because the counting loop below creates an entry only
        // when it meets an item.
        std::map<int32_t, int> perCategory;
    };
    // Zero items used means all, as in the first row with 2 + 1 = 3. A minimum is taken from each
    // category that has items, so 2 from each of three gives 6 even though only 2 were asked for.
    // Asking for 10 out of 1 + 3 is capped at 4, and without items the placement is empty instead
    // of an error.
    const Row rows[] = {
        {{2, 1}, 0, 0, {{0, 2}, {1, 1}}},
        {{3, 3}, 2, 1, {{0, 1}, {1, 1}}},
        {{3, 3, 3}, 2, 2, {{0, 2}, {1, 2}, {2, 2}}},  // the minimum beats the items used
        {{1, 3}, 10, 0, {{0, 1}, {1, 3}}},
        {{0, 2, 0}, 1, 1, {{1, 1}}},
        {{0, 0}, 3, 1, {}},
        {{}, 0, 0, {}},
    };
    // With a fixed seed a failing draw can be repeated. The expected counts hold for other seeds
    // too, since the settings decide how many items each category gives in these rows.
    choicekit::Seed(9);
    for (const Row& row : rows) {
        const TArrangePlacementInfoArray p = TArrangeQuestion::DrawPlacement(
            row.counts, row.itemsUsed, row.minUsed, [](int32_t n) { return SecureRandomInt(n); });
        std::map<int32_t, int> perCategory;
        for (const TArrangePlacementInfo& info : p) {
            ++perCategory[info.CategoryIndex];
            EXPECT_LT(info.ItemIndex, row.counts[static_cast<size_t>(info.CategoryIndex)]);
        }
        EXPECT_EQ(perCategory, row.perCategory) << ::testing::PrintToString(row.counts);
    }
    choicekit::Unseed();
}

// ---- placing, spawning, replaying

TEST(ArrangePlacement, OffersCopiesBindsCategoriesAndEmptiesThem)
{
    auto q = MakeArrange({{"A", {"a1", "a2"}}, {"B", {"b1"}}});
    std::unique_ptr<TQuestion> copy = q->Clone();
    ToxaltSpawnArrangeQuestion alterant;
    // Pairs are {category, item} in the order of the offered column: B's item 0, A's item 1, A's
    // item 0. The category halves alone, 1, 0, 0, become the key.
    alterant.SetPlacement({{1, 0}, {0, 1}, {0, 0}});
    copy = alterant.Apply(std::move(copy));
    const auto& placed = static_cast<const TArrangeQuestion&>(*copy);
    EXPECT_THAT(Texts(placed.GetRight()), ElementsAre("b1", "a2", "a1"));
    EXPECT_THAT(placed.GetArrangeState().GetAnswer(), ElementsAre(1, 0, 0));
    ASSERT_EQ(placed.GetCategoryCount(), 2);
    EXPECT_EQ(placed.GetCategories(1).Title().Content().GetPlainText(), "B");
    // The categories of the placed copy keep their titles but lose their items, otherwise the copy
    // would still show which item belongs where. The source keeps its 3 items, so Clone must not
    // share categories.
    EXPECT_EQ(placed.GetTotalItemCount(), 0);
    EXPECT_EQ(q->GetTotalItemCount(), 3);
}

TEST(ArrangePlacement, RefusesPlacementsTheQuestionCannotHoldAndChangesNothing)
{
    struct Row {
        TArrangePlacementInfoArray placement;
        std::string message;
    };
    // In the rows with a bad category the first pair is valid, so the check has to reach the
    // second one. {1, 1} asks for the second item of B, which has one; its message comes from the
    // list code, so the test accepts any exception there. Using the same pair twice is an
    // assertion, not an exception with a message.
    const Row rows[] = {
        {{{0, 0}, {2, 0}}, "Bad category index 2 (count = 2)."},
        {{{0, 0}, {-1, 0}}, "Bad category index -1 (count = 2)."},
        {{{1, 1}}, "<package>"},
        {{{0, 1}, {0, 1}}, "<assertion>"},
    };
    auto q = MakeArrange({{"A", {"a1", "a2"}}, {"B", {"b1"}}});
    for (const Row& row : rows) {
        std::unique_ptr<TQuestion> copy = q->Clone();
        ToxaltSpawnArrangeQuestion alterant;
        alterant.SetPlacement(row.placement);
        const std::string message =
            MessageOrAssertionOf([&] { (void)alterant.Apply(copy->Clone()); });
        if (row.message == "<package>") {
            EXPECT_NE(message, "<no exception>");
        } else {
            EXPECT_EQ(message, row.message);
        }
        EXPECT_EQ(WriteObjectToString(*copy), WriteObjectToString(*q));
    }
    // An alterant applied to a different kind of question asserts, even with an empty placement.
    std::unique_ptr<TQuestion> other = sectiontest::MakeQuestion("другой")->Clone();
    EXPECT_EQ(
        MessageOrAssertionOf([&] { (void)ToxaltSpawnArrangeQuestion().Apply(other->Clone()); }),
        "<assertion>");
}

TEST(ArrangeSpawn, AllItemsWhenZeroAndEveryCopyReplaysToTheByte)
{
    // Both questions offer exactly 3 items, which lets one loop check them: the first because 0
    // means all of its 2 + 1, the second because 3 are asked for out of 6. The second also has an
    // empty category B, so category indexes must not be renumbered when it is skipped.
    auto all = MakeArrange({{"A", {"a1", "a2"}}, {"B", {"b1"}}});
    auto drawn =
        MakeArrange({{"A", {"a1", "a2", "a3"}}, {"B", {}}, {"C", {"c1", "c2", "c3"}}}, 3, 1);
    for (int seed = 0; seed < 20; ++seed) {
        choicekit::Seed(seed);
        for (const TArrangeQuestion* q : {all.get(), drawn.get()}) {
            ToxAlterantList alterants;
            std::unique_ptr<TQuestion> spawned = q->CreateSpawned(alterants);
            ASSERT_EQ(alterants.GetAlterantCount(), 1);
            const auto& s = static_cast<const TArrangeQuestion&>(*spawned);
            const std::vector<std::string> offered = Texts(s.GetRight());
            EXPECT_EQ(offered.size(), 3u);
            const TIntegerArray& answer = s.GetArrangeState().GetAnswer();
            ASSERT_EQ(answer.size(), offered.size());
            // Item names begin with the lower-case letter of their category, so the key can be
            // checked without knowing the draw. An offered "c2" gives 'c' - 'a' + 'A' = 'C', which
            // must be the title at the index the key holds.
            for (size_t i = 0; i < offered.size(); ++i)
                EXPECT_EQ(s.GetCategories(answer[i]).Title().Content().GetPlainText()[0],
                          offered[i][0] - 'a' + 'A');
            EXPECT_EQ(s.GetTotalItemCount(), 0);
            // The recorded alterant has to carry the whole draw. If anything random were decided
            // outside it, a replay on the untouched source would differ from the spawned copy.
            EXPECT_EQ(WriteObjectToString(*Replay(*q, alterants)), WriteObjectToString(*spawned))
                << "seed " << seed;
        }
    }
    choicekit::Unseed();
}

TEST(ArrangeSpawn, NoItemsAtAllGiveAnEmptyQuestionThatScoresTheEmptyAnswer)
{
    // The settings ask for 2 items and at least 1 per category, yet there are none to give.
    // Spawning must still succeed, and a key of length zero must score 1 instead of dividing by
    // zero.
    auto q = MakeArrange({{"A", {}}, {"B", {}}}, 2, 1);
    ToxAlterantList alterants;
    std::unique_ptr<TQuestion> spawned = q->CreateSpawned(alterants);
    auto& s = static_cast<TArrangeQuestion&>(*spawned);
    EXPECT_EQ(s.GetRight().GetCount(), 0);
    EXPECT_THAT(s.GetArrangeState().GetAnswer(), IsEmpty());
    EXPECT_EQ(s.Evaluate(*ArrangeAnswer({})), 1.0f);
    s.SetEvaluationModel(std::make_unique<TevmLax>());
    EXPECT_EQ(s.Evaluate(*ArrangeAnswer({})), 1.0f);
}

// ---- evaluation

TEST(ArrangeEvaluate, ScoresTheWorkedAnswersUnderBothModels)
{
    struct Row {
        TIntegerArray user;
        float dichotomic;
        float lax;
    };
    // Against the key {0, 1, 1, 0} the lax scores agree with right minus wrong over the number of
    // items, not below 0. Two right and two open give 2/4 = 0.5; three right and one wrong give (3
    // - 1)/4 = 0.5; four wrong give 0. The dichotomic model gives 1 only for the full match.
    const Row rows[] = {
        {{0, 1, 1, 0}, 1.0f, 1.0f}, {{0, 1, -1, -1}, 0.0f, 0.5f},   {{0, 0, 1, 0}, 0.0f, 0.5f},
        {{1, 0, 0, 1}, 0.0f, 0.0f}, {{-1, -1, -1, -1}, 0.0f, 0.0f},
    };
    // Scoring needs only the key and the number of categories, so the categories can stay empty
    // and the key is set by hand.
    auto q = MakeArrange({{"A", {}}, {"B", {}}});
    q->GetArrangeState().SetAnswer({0, 1, 1, 0});
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.user));
        q->SetEvaluationModel(std::make_unique<TevmDichotomic>());
        EXPECT_EQ(q->Evaluate(*ArrangeAnswer(row.user)), row.dichotomic);
        q->SetEvaluationModel(std::make_unique<TevmLax>());
        EXPECT_EQ(q->Evaluate(*ArrangeAnswer(row.user)), row.lax);
    }
    // Several items may share a category; a category beyond the list may not.
    EXPECT_TRUE(q->IsStateCompatible(*ArrangeAnswer({1, 1, 1, 1})));
    // In turn: one entry fewer than the key, index 2 where only categories 0 and 1 exist, and -2,
    // which is below the -1 of an open item. Evaluate throws for these rather than scoring them 0.
    const TIntegerArray incompatible[] = {{0, 1, 1}, {0, 1, 2, 0}, {0, -2, 1, 0}};
    for (const TIntegerArray& user : incompatible)
        EXPECT_EQ(MessageOf([&] { q->Evaluate(*ArrangeAnswer(user)); }),
                  "Incompatible question state.");
}

// ---- bags

std::string ArrangeSpawnBag(int32_t count, const std::vector<int32_t>& values,
                            uint16_t ownFormat = 1)
{
    // Writes the alterant's bag by hand. The count is separate from the values so that it can lie
    // about them, and ownFormat changes only the second of the two format numbers. Values
    // alternate between category and item, so value 2 is named Placement[1].CategoryIndex.
    TFastMemoryStream stream;
    {
        TBagWriter w(stream, "oxaltSpawnArrangeQuestion");
        w.WriteFormat(1);
        w.WriteFormat(ownFormat);
        w.WriteInteger(count, "Length(Placement)");
        for (size_t i = 0; i < values.size(); ++i)
            w.WriteInteger(values[i], "Placement[" + std::to_string(i / 2) + "]." +
                                          (i % 2 == 0 ? "CategoryIndex" : "ItemIndex"));
        // Commit comes before the stream is read, and the inner scope ends the writer before the
        // bytes are taken.
        w.Commit();
    }
    return stream.ToString();
}

TEST(ArrangeBags, AlterantWritesItsPairsAndRefusesBadCounts)
{
    ToxaltSpawnArrangeQuestion alterant;
    alterant.SetPlacement({{1, 0}, {0, 2}});
    EXPECT_EQ(WriteObjectToString(alterant), ArrangeSpawnBag(2, {1, 0, 0, 2}));

    // A negative or huge count is refused by its own value, before any pair is read: those bags
    // hold no pairs, yet the error is not a shortage. A count of 3 over two pairs does run out of
    // data. A repeated pair is invalid input here, although Apply treats it as an assertion.
    const std::pair<std::string, std::string> rows[] = {
        {ArrangeSpawnBag(-1, {}),
         "oxaltSpawnArrangeQuestion.LoadDataInternal: Invalid item count: -1."},
        {ArrangeSpawnBag(0x10000000, {}),
         "oxaltSpawnArrangeQuestion.LoadDataInternal: Invalid item count: 268435456."},
        {ArrangeSpawnBag(3, {1, 0, 0, 2}), "<shortage>"},
        {ArrangeSpawnBag(2, {1, 0, 1, 0}),
         "oxaltSpawnArrangeQuestion.LoadDataInternal: Invalid input."},
        {ArrangeSpawnBag(0, {}, 2), choicekit::kNewerFormat},
    };
    for (const auto& row : rows) {
        const std::string& bag = row.first;
        const std::string& expected = row.second;
        ToxaltSpawnArrangeQuestion read;
        read.SetPlacement({{4, 4}});
        const std::string message = MessageOrAssertionOf([&] { ReadObjectFromString(bag, read); });
        if (expected == "<shortage>") {
            EXPECT_THAT(message, ::testing::StartsWith("Insufficient data when reading"));
        } else {
            EXPECT_EQ(message, expected);
        }
        // The pair {4, 4} set beforehand must survive each refusal, so loading may replace the
        // placement only once everything has been read and checked.
        ASSERT_EQ(read.GetPlacement().size(), 1u);
        EXPECT_EQ(read.GetPlacement()[0], (TArrangePlacementInfo{4, 4}));
    }
    ToxaltSpawnArrangeQuestion read;
    ReadObjectFromString(ArrangeSpawnBag(2, {1, 0, 0, 2}), read);
    EXPECT_EQ(read.GetPlacement(), (TArrangePlacementInfoArray{{1, 0}, {0, 2}}));
}

TEST(ArrangeBags, QuestionRoundTripsAndARefusedBagChangesNothingOfIts)
{
    auto q = MakeArrange({{"A", {"a1", "a2"}}, {"B", {"b1"}}}, 2, 1);
    const std::string bag = WriteObjectToString(*q);
    TArrangeQuestion read;
    ReadObjectFromString(bag, read);
    EXPECT_EQ(WriteObjectToString(read), bag);
    EXPECT_EQ(read.GetCategories(1).Title().Content().GetPlainText(), "B");

    // The two settings are unusual, distinct values so that PatchInt can find each of them in the
    // bag and put a negative number in its place. They also show that the setters do not limit a
    // setting to the number of items present.
    auto marked = MakeArrange({{"A", {"a1"}}}, 0x51525354, 0x61626364);
    const std::string good = WriteObjectToString(*marked);
    const std::pair<std::string, std::string> rows[] = {
        {PatchInt(good, 0x51525354, -1), "ArrangeQuestion.SetItemsUsed: Invalid argument: -1."},
        {PatchInt(good, 0x61626364, -5),
         "ArrangeQuestion.SetMinItemsPerCategoryUsed: Invalid argument: -5."},
        {good.substr(0, good.size() - 40), ""},
    };
    // The target differs from the bag in titles, category count and both settings, so a partial
    // load would be visible. An empty expected text stands for the cut bag, where any exception
    // will do.
    for (const auto& row : rows) {
        const std::string& broken = row.first;
        const std::string& expected = row.second;
        auto target = MakeArrange({{"X", {"x1"}}, {"Y", {}}}, 1, 1);
        const std::string message = MessageOf([&] { ReadObjectFromString(broken, *target); });
        EXPECT_NE(message, "<no exception>");
        if (!expected.empty()) {
            EXPECT_EQ(message, expected);
        }
        ASSERT_EQ(target->GetCategoryCount(), 2);
        EXPECT_EQ(target->GetCategories(0).Title().Content().GetPlainText(), "X");
        EXPECT_EQ(target->GetItemsUsed(), 1);
        EXPECT_EQ(target->GetMinItemsPerCategoryUsed(), 1);
    }
}

// ---- categories, setters, clear

TEST(ArrangeQuestion, CategoriesAreIndexedAndEveryChangeInsideReachesTheQuestion)
{
    auto q = MakeArrange({{"A", {"a1"}}, {"B", {"b1", "b2"}}});
    EXPECT_EQ(MessageOf([&] { q->GetCategories(2); }), "Bad category index 2 (count = 2).");
    EXPECT_EQ(MessageOf([&] { q->DeleteCategory(-1); }), "Bad category index -1 (count = 2).");
    EXPECT_EQ(q->GetTotalItemCount(), 3);

    // The version is read again before the second edit, so each change is measured against its own
    // baseline: first an item deep in a category, then a category title.
    uint64_t version = q->GetVersion();
    q->GetCategories(1).Data().GetItems(0).Content().SetText("B1");
    EXPECT_NE(q->GetVersion(), version);
    version = q->GetVersion();
    q->GetCategories(0).Title().Content().SetText("AA");
    EXPECT_NE(q->GetVersion(), version);

    q->ExchangeCategories(0, 1);
    EXPECT_EQ(q->GetCategories(0).Title().Content().GetPlainText(), "B");
    // After the exchange index 0 is B with two items, so deleting it leaves A with one. The
    // replacement then counts 1, because the title is now "AA" and does not contain "a1".
    q->DeleteCategory(0);
    EXPECT_EQ(q->GetCategoryCount(), 1);
    EXPECT_EQ(q->GetTotalItemCount(), 1);

    EXPECT_EQ(q->ReplaceText("a1", "α1"), 1);
    EXPECT_EQ(q->GetCategories(0).Data().GetItems(0).Content().GetPlainText(), "α1");
}

TEST(ArrangeQuestion, SettersRefuseNegativesAndClearStripsTheKey)
{
    auto q = MakeArrange({{"A", {"a1"}}, {"B", {"b1"}}}, 2, 1);
    EXPECT_EQ(MessageOf([&] { q->SetItemsUsed(-1); }),
              "ArrangeQuestion.SetItemsUsed: Invalid argument: -1.");
    EXPECT_EQ(MessageOf([&] { q->SetMinItemsPerCategoryUsed(-1); }),
              "ArrangeQuestion.SetMinItemsPerCategoryUsed: Invalid argument: -1.");
    q->GetArrangeState().SetAnswer({1, 0});
    q->Clear();
    // Clear keeps one key entry per item and sets it to -1, so the length still fits. Both
    // settings return to 0 while the items stay in their categories.
    EXPECT_THAT(q->GetArrangeState().GetAnswer(), ElementsAre(-1, -1));
    EXPECT_EQ(q->GetItemsUsed(), 0);
    EXPECT_EQ(q->GetMinItemsPerCategoryUsed(), 0);
    EXPECT_EQ(q->GetTotalItemCount(), 2);
}

}  // namespace

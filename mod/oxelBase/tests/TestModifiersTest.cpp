/*
 * Checks the modifiers that change a choice question while it is spawned, and the alterants that
 * record those changes. A modifier's Apply takes the copy, alters it and appends an alterant to
 * the list, or appends nothing when there is nothing to change. Replaying the list over the source
 * question must then give the same bag, byte for byte, as the spawned copy, and that comparison
 * runs through much of the file. Order matters: the question kind's own spawn step records first,
 * then the modifiers follow. Further tests pin the stored form of the shuffle alterant and the
 * refusal of data or questions that do not fit.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "mod/oxelBase/TestModifiers.h"
#include "mod/oxelBase/tests/ChoiceKit.h"
#include "mod/oxelBase/tests/ListKit.h"
#include "mod/oxelBase/tests/OxelBaseTestSupport.h"
#include "mod/oxelBase/tests/SectionTestKinds.h"
#include "tech/bag/Bag.h"
#include "tech/ClassReg/ClassRegistry.h"

using listkit::Replay;

using namespace choicekit;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Gives each test the same seed, so its shuffles repeat from run to run. TearDown also runs after
// a failed ASSERT, so the seed is lifted for the tests that follow.
class SeededTest : public ::testing::Test {
protected:
    void SetUp() override { Seed(1); }
    void TearDown() override { Unseed(); }
};

// Spawns the question and returns the copy; alterants receives what was recorded.
std::unique_ptr<TTestQuestion> Spawn(const TTestQuestion& q, ToxAlterantList& alterants)
{
    std::unique_ptr<TQuestion> copy = q.CreateSpawned(alterants);
    // Handing the copy over as TTestQuestion lets the tests reach options and answers without
    // casts of their own.
    return CastObject<TTestQuestion>(std::move(copy));
}

// ---- registry

TEST(ChoiceModifiers, AreRegisteredWithTitlesPrioritiesAndEditors)
{
    struct Row {
        const char* name;
        const char* title;
        const char* priority;
        const char* editor;
    };
    // Priorities are compared as text because the category stores its values as strings. An empty
    // editor means the modifier has no form; of the four, just the one with editable content names
    // one.
    const Row rows[] = {
        {"oxmodNoSingleChoiceHint", "Запрет подсказки о единственном верном ответе", "1000", ""},
        {"oxmodNoCorrectAnswer", "Добавление варианта \"Верных ответов нет\"", "2000", ""},
        {"oxmodSetNoCorrectAnswerContent", "Изменение текста варианта \"Верных ответов нет\"",
         "2500", "oxmodSetNoCorrectAnswerContentForm"},
        {"oxmodShuffle", "Перемешивание вариантов ответов", "3000", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<ToxModifier> m = ToxModifier::CreateInstanceOf(row.name);
        EXPECT_EQ(m->GetTitle(), row.title);
        EXPECT_EQ(m->GetFormClassName(), row.editor);
        const TCategoryDescriptor* category =
            ClassRegistry().GetDescriptor(row.name).LookupCategory("catModifier");
        // ASSERT stops here, since the next line dereferences the pointer.
        ASSERT_NE(category, nullptr);
        EXPECT_EQ(category->ValueOf("Priority"), row.priority);
    }
    for (const char* name :
         {"oxaltShuffle", "oxaltNoCorrectAnswer", "oxaltSingleChoice", "oxaltSetTestAnswerContent"})
        EXPECT_NE(ToxAlterant::CreateInstanceOf(name), nullptr) << name;
}

// ---- the kind's spawn step and the hint

TEST(ChoiceSpawn, OneRightOptionSetsTheHintAndTheProfileCanTakeItBack)
{
    // MakeNumbered names the options by their index, so this gives "0", "1" and "2" with "1" as
    // the right one.
    auto q = MakeNumbered(3, {1});
    ToxAlterantList alterants;
    auto copy = Spawn(*q, alterants);
    EXPECT_TRUE(copy->GetSingleChoice());
    ASSERT_THAT(ClassNames(alterants), ElementsAre("oxaltSingleChoice"));
    EXPECT_TRUE(
        static_cast<const ToxaltSingleChoice&>(alterants.GetAlterants(0)).GetSingleChoice());
    EXPECT_FALSE(q->GetSingleChoice());  // the source stays

    // The hint modifier acts after the kind's step, so both alterants are kept in that order.
    ToxModifierList profile;
    // The modifier is applied by hand to an already spawned copy, with the same alterant list, so
    // its record lands behind the one from the spawn step.
    profile.Add(std::make_unique<ToxmodNoSingleChoiceHint>());
    std::unique_ptr<TQuestion> spawned = std::move(copy);
    spawned = profile.Apply(std::move(spawned), alterants);
    EXPECT_FALSE(static_cast<TTestQuestion&>(*spawned).GetSingleChoice());
    ASSERT_THAT(ClassNames(alterants), ElementsAre("oxaltSingleChoice", "oxaltSingleChoice"));
    EXPECT_FALSE(
        static_cast<const ToxaltSingleChoice&>(alterants.GetAlterants(1)).GetSingleChoice());
    // Both alterants set the same flag, first to true and then to false. Replay has to keep that
    // order, or the hint would end up switched on.
    EXPECT_EQ(WriteObjectToString(*Replay(*q, alterants)), WriteObjectToString(*spawned));
}

TEST(ChoiceSpawn, NoRightOptionOrSeveralOrTheHintAlreadyOnRecordNothing)
{
    // With no right option or with two, the spawn step leaves the hint off. The modifier then
    // finds nothing to switch off and must not record a change either.
    for (const TIntegerArray& right : {TIntegerArray{}, TIntegerArray{0, 2}}) {
        auto q = MakeNumbered(3, right);
        q->GetModifiers().Add(std::make_unique<ToxmodNoSingleChoiceHint>());
        ToxAlterantList alterants;
        auto copy = Spawn(*q, alterants);
        EXPECT_FALSE(copy->GetSingleChoice());
        EXPECT_THAT(ClassNames(alterants), IsEmpty());
    }
    // One option is right here, but the hint is already on, so the spawn step changes nothing and
    // records nothing.
    auto hinted = MakeNumbered(3, {2});
    hinted->SetSingleChoice(true);
    ToxAlterantList alterants;
    EXPECT_TRUE(Spawn(*hinted, alterants)->GetSingleChoice());
    EXPECT_THAT(ClassNames(alterants), IsEmpty());
}

// ---- shuffle

TEST_F(SeededTest, ShuffleModifierRecordsAPermutationOfTheMovableOptions)
{
    // The fixed options sit at both ends, which leaves b, c, d and e movable: 4! = 24 orders.
    auto q = MakeChoice(
        "Q", {{"a", false, tafFixed}, {"b", true}, {"c"}, {"d"}, {"e"}, {"f", false, tafFixed}});
    q->GetModifiers().Add(std::make_unique<ToxmodShuffle>());
    std::set<std::vector<std::string>> orders;
    for (int i = 0; i < 40; ++i) {
        ToxAlterantList alterants;
        auto copy = Spawn(*q, alterants);
        // One right option: the hint first, then the shuffle.
        ASSERT_THAT(ClassNames(alterants), ElementsAre("oxaltSingleChoice", "oxaltShuffle"));
        const auto& shuffle = static_cast<const ToxaltShuffle&>(alterants.GetAlterants(1));
        TIntegerArray p = shuffle.GetPermutation();
        std::sort(p.begin(), p.end());
        // The permutation numbers the movable options alone, so sorted it reads 0 to 3 although
        // the question has six options.
        EXPECT_THAT(p, ElementsAre(0, 1, 2, 3));
        const std::vector<std::string> texts = OptionTexts(*copy);
        // Fixed options keep their positions while the others move between them.
        EXPECT_EQ(texts.front(), "a");
        EXPECT_EQ(texts.back(), "f");
        // The right answer follows option "b".
        ASSERT_EQ(copy->GetTestState().GetAnswerCount(), 1);
        EXPECT_EQ(texts[static_cast<size_t>(copy->GetTestState().GetAnswers(0))], "b");
        EXPECT_EQ(WriteObjectToString(*Replay(*q, alterants)), WriteObjectToString(*copy));
        orders.insert(texts);
    }
    // Forty even draws from 24 orders would give about 20 different ones, so a limit of 10 leaves
    // ample room yet still catches a shuffle that hardly varies.
    EXPECT_GT(orders.size(), 10u);  // 24 orders are possible
}

TEST_F(SeededTest, ShuffleRecordsNothingForOneMovableOption)
{
    for (int count : {0, 1}) {
        // Together with the fixed extra option the question has one or two options, but at most
        // one can move, and such a shuffle could change nothing.
        auto q = MakeNumbered(count, {});
        q->AddNoCorrectAnswer();  // fixed: does not count
        ToxmodShuffle shuffle;
        ToxAlterantList alterants;
        std::unique_ptr<TQuestion> copy = q->Clone();
        // Calling Apply on a clone skips the spawn step, so no hint alterant can get into the
        // count.
        copy = shuffle.Apply(std::move(copy), alterants);
        EXPECT_EQ(alterants.GetAlterantCount(), 0);
    }
}

TEST(ChoiceShuffle, AlterantFollowsTheWorkedExample)
{
    // Options 0 and 3 of 4 fixed; p = [1, 0] gives the order 0, 2, 1, 3 and moves the right
    // answer {1} to {2}.
    auto q = MakeChoice("Q", {{"0", false, tafFixed}, {"1", true}, {"2"}, {"3", false, tafFixed}});
    ToxaltShuffle alterant;
    alterant.SetPermutation({1, 0});
    // The question is moved, not cloned, so q is empty from here on and the checks go through
    // copy.
    std::unique_ptr<TQuestion> copy = std::move(q);
    copy = alterant.Apply(std::move(copy));
    const auto& shuffled = static_cast<const TTestQuestion&>(*copy);
    EXPECT_THAT(OptionTexts(shuffled), ElementsAre("0", "2", "1", "3"));
    EXPECT_THAT(shuffled.GetTestState().GetAnswerList(), ElementsAre(2));
}

// Golden bytes of the bag layout, field by field: magic, sized format name, sizes, data,
// then the pocket with one sticker per element.
std::string I32(int32_t v)
{
    // The low byte comes first, so 2 becomes 02 00 00 00. Shifting an unsigned value keeps the
    // sign bit from being smeared over the upper bytes of a negative number.
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[static_cast<size_t>(i)] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
    return s;
}
std::string Str(const std::string& v)
{
    // The prefix counts bytes, not characters, and no terminator follows the text.
    return I32(static_cast<int32_t>(v.size())) + v;
}
std::string Fmt(uint16_t v)
{
    // Two bytes, low one first, so each format moves the position of the next element by 2.
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
std::string FmtSticker(int32_t pos)
{
    // A format has no name, so the type tag stands alone after a 1; IntSticker puts a 2 before its
    // tag and name.
    return "ELEM" + I32(1) + Str("FMT") + I32(pos);
}
std::string IntSticker(const std::string& name, int32_t pos)
{
    return "ELEM" + I32(2) + Str("INT") + Str(name) + I32(pos);
}

TEST(ChoiceShuffle, AlterantBagIsPinnedToTheByte)
{
    // The alterant's base format, its own format, then the array: "Length(p)" and "p[i]".
    const std::string data = Fmt(1) + Fmt(1) + I32(2) + I32(1) + I32(0);
    const std::string pocket = std::string("PCK\x1A") + I32(5) + FmtSticker(0) + FmtSticker(2) +
                               IntSticker("Length(p)", 4) + IntSticker("p[0]", 8) +
                               IntSticker("p[1]", 12);
    // The outer size also covers the four bytes of the data size that follows it: 4 + 16 of data +
    // 132 of pocket = 152.
    const std::string golden = std::string("BAG\x1A") + Str("oxaltShuffle") +
                               I32(static_cast<int32_t>(4 + data.size() + pocket.size())) +
                               I32(static_cast<int32_t>(data.size())) + data + pocket;
    ToxaltShuffle alterant;
    alterant.SetPermutation({1, 0});
    EXPECT_EQ(WriteObjectToString(alterant), golden);

    // Reading starts from the golden bytes rather than from freshly written ones, so a matching
    // mistake in writer and reader cannot hide.
    ToxaltShuffle read;
    ReadObjectFromString(golden, read);
    EXPECT_THAT(read.GetPermutation(), ElementsAre(1, 0));
}

TEST(ChoiceShuffle, RefusesStoredArraysThatAreNoPermutation)
{
    // Writes the bag element by element, so it can hold arrays and format numbers that the
    // alterant itself would not produce. The inner scope ends the writer before the stream is
    // read.
    auto bag = [](const TIntegerArray& p, uint16_t ownFormat) {
        TFastMemoryStream stream;
        {
            TBagWriter w(stream, "oxaltShuffle");
            w.WriteFormat(1);
            w.WriteFormat(ownFormat);
            WriteIntegerArray(w, p, "p");
            w.Commit();
        }
        return stream.ToString();
    };
    const char kInvalid[] = "oxaltShuffle.LoadDataInternal: Invalid input.";
    struct Row {
        std::string bag;
        std::string expected;
    };
    // For two elements the valid indexes are 0 and 1. The rows try one too large, one repeated and
    // one negative; the last row has a sound array, so its format number alone causes the refusal.
    const Row rows[] = {
        {bag({5, 0}, 1), kInvalid},
        {bag({1, 1}, 1), kInvalid},
        {bag({-1, 0}, 1), kInvalid},
        {bag({0, 1}, 2), kNewerFormat},
    };
    for (const Row& row : rows) {
        ToxaltShuffle alterant;
        // The earlier value has three elements and the stored arrays two, so even a partly
        // finished load would show.
        alterant.SetPermutation({2, 0, 1});
        EXPECT_EQ(MessageOf([&] { ReadObjectFromString(row.bag, alterant); }), row.expected);
        EXPECT_THAT(alterant.GetPermutation(), ElementsAre(2, 0, 1));
    }
}

// ---- no-correct-answer option and its text

TEST_F(SeededTest, NoCorrectAnswerIsAddedOnceAndStaysLastThroughTheShuffle)
{
    // Two options are right, so the spawn step records no hint and the list holds just the two
    // modifiers' alterants.
    auto q = MakeNumbered(4, {0, 2});
    q->GetModifiers().Add(std::make_unique<ToxmodNoCorrectAnswer>());
    q->GetModifiers().Add(std::make_unique<ToxmodShuffle>());
    for (int i = 0; i < 10; ++i) {
        ToxAlterantList alterants;
        auto copy = Spawn(*q, alterants);
        EXPECT_THAT(ClassNames(alterants), ElementsAre("oxaltNoCorrectAnswer", "oxaltShuffle"));
        // Four options and the added one make five; the checks below read index 4.
        ASSERT_EQ(copy->GetAnswerCount(), 5);
        // The fixed flag holds the option in last place when the shuffle runs; the negative flag
        // marks it as the "no correct answer" option.
        EXPECT_EQ(copy->GetAnswers(4).GetFlags(), tafFixed | tafNegative);
        EXPECT_EQ(copy->GetAnswers(4).GetPaper().GetPlainText(), kNoCorrectAnswerText);
        // The added option is not marked right, and the two right answers stay two.
        EXPECT_FALSE(copy->GetTestState().AnswerPresent(4));
        EXPECT_EQ(copy->GetTestState().GetAnswerCount(), 2);
        EXPECT_EQ(WriteObjectToString(*Replay(*q, alterants)), WriteObjectToString(*copy));
    }

    // A question that already has a negative option gets no second one. Its single right option
    // still sets the hint, which explains the one alterant.
    auto negative = MakeChoice("Q", {{"a", true}, {"нет", false, tafNegative}});
    negative->GetModifiers().Add(std::make_unique<ToxmodNoCorrectAnswer>());
    ToxAlterantList alterants;
    EXPECT_EQ(Spawn(*negative, alterants)->GetAnswerCount(), 2);
    EXPECT_THAT(ClassNames(alterants), ElementsAre("oxaltSingleChoice"));
}

TEST(ChoiceContent, SetsTheNegativeOptionsTextOnlyWhenItDiffers)
{
    ToxmodSetNoCorrectAnswerContent modifier;
    // A new modifier starts with the standard text, so it has something to set even before
    // SetContent is called.
    EXPECT_EQ(modifier.Content().GetPlainText(), kNoCorrectAnswerText);
    TPaper content;
    content.SetText("Все варианты неверны");
    modifier.SetContent(content);

    // No negative option: nothing.
    {
        auto q = MakeNumbered(2, {});
        std::unique_ptr<TQuestion> copy = q->Clone();
        ToxAlterantList alterants;
        copy = modifier.Apply(std::move(copy), alterants);
        EXPECT_EQ(alterants.GetAlterantCount(), 0);
    }
    // The negative option already carries the content: nothing.
    {
        // Content that is equal already must not be recorded, or the list would hold an alterant
        // that changes nothing.
        auto q = MakeChoice("Q", {{"a"}, {"Все варианты неверны", false, tafNegative}});
        std::unique_ptr<TQuestion> copy = q->Clone();
        ToxAlterantList alterants;
        copy = modifier.Apply(std::move(copy), alterants);
        EXPECT_EQ(alterants.GetAlterantCount(), 0);
    }
    // Otherwise the first negative option gets it, and replay does the same.
    auto q = MakeChoice("Q", {{"a"}, {"нет", false, tafNegative}, {"ещё", false, tafNegative}});
    std::unique_ptr<TQuestion> copy = q->Clone();
    ToxAlterantList alterants;
    copy = modifier.Apply(std::move(copy), alterants);
    ASSERT_THAT(ClassNames(alterants), ElementsAre("oxaltSetTestAnswerContent"));
    const auto& alterant =
        static_cast<const ToxaltSetTestAnswerContent&>(alterants.GetAlterants(0));
    // Options 1 and 2 are both negative; index 1 is recorded, and option 2 keeps its text.
    EXPECT_EQ(alterant.GetAnswerIndex(), 1);
    EXPECT_THAT(OptionTexts(static_cast<TTestQuestion&>(*copy)),
                ElementsAre("a", "Все варианты неверны", "ещё"));
    EXPECT_EQ(WriteObjectToString(*Replay(*q, alterants)), WriteObjectToString(*copy));

    // The modifier keeps its content through its bag.
    ToxmodSetNoCorrectAnswerContent loaded;
    ReadObjectFromString(WriteObjectToString(modifier), loaded);
    EXPECT_EQ(loaded.Content().GetPlainText(), "Все варианты неверны");
    TPaper out;
    loaded.GetContent(out);
    EXPECT_TRUE(out.SameAs(content));
}

// ---- replay

TEST(ChoiceReplay, SpawnThenReplayGivesAByteIdenticalBag)
{
    // Two right options keep the hint off, so the hint modifier has nothing to do. The content
    // modifier keeps its default text, which is also the text the added option starts with.
    auto q = MakeChoice("Что из этого простые числа?",
                        {{"2", true}, {"4"}, {"5", true}, {"9"}, {"все", false, tafFixed}});
    q->GetModifiers().Add(std::make_unique<ToxmodNoCorrectAnswer>());
    q->GetModifiers().Add(std::make_unique<ToxmodSetNoCorrectAnswerContent>());
    q->GetModifiers().Add(std::make_unique<ToxmodShuffle>());
    q->GetModifiers().Add(std::make_unique<ToxmodNoSingleChoiceHint>());
    // Each round sets its own seed, so this needs no fixture. The check is an EXPECT, so a
    // mismatch does not leave the test before Unseed.
    for (int seed = 0; seed < 20; ++seed) {
        Seed(seed);
        ToxAlterantList alterants;
        auto copy = Spawn(*q, alterants);
        EXPECT_EQ(WriteObjectToString(*Replay(*q, alterants)), WriteObjectToString(*copy))
            << "seed " << seed;
    }
    Unseed();
}

// ---- other kinds

TEST(ChoiceModifiers, LeaveOtherKindsAloneAndTheirAlterantsRefuseThem)
{
    auto other = sectiontest::MakeQuestion("другой");
    std::unique_ptr<TQuestion> copy = other->Clone();
    ToxAlterantList alterants;
    // Modifiers pass over a question of another kind without a record, because a profile may be
    // applied to questions of mixed kinds.
    copy = ToxmodNoSingleChoiceHint().Apply(std::move(copy), alterants);
    copy = ToxmodNoCorrectAnswer().Apply(std::move(copy), alterants);
    copy = ToxmodSetNoCorrectAnswerContent().Apply(std::move(copy), alterants);
    copy = ToxmodShuffle().Apply(std::move(copy), alterants);
    EXPECT_EQ(alterants.GetAlterantCount(), 0);

    ToxaltShuffle shuffle;
    ToxaltSingleChoice single;
    ToxaltNoCorrectAnswer negative;
    ToxaltSetTestAnswerContent content;
    // The element type is spelled out because pointers to four different classes have no common
    // type to deduce.
    for (const ToxAlterant* alterant :
         std::initializer_list<const ToxAlterant*>{&shuffle, &single, &negative, &content})
        EXPECT_EQ(MessageOrAssertionOf([&] { (void)alterant->Apply(copy->Clone()); }),
                  "<assertion>")
            << alterant->ClassName();

    // Recorded data that does not fit the question is an internal error too.
    auto q = MakeNumbered(3, {});
    std::unique_ptr<TQuestion> test = q->Clone();
    // Three options have the indexes 0 to 2, so 3 is the first that does not fit; likewise a
    // permutation of two cannot cover three movable options.
    content.SetAnswerIndex(3);
    shuffle.SetPermutation({1, 0});
    EXPECT_EQ(MessageOrAssertionOf([&] { (void)content.Apply(test->Clone()); }), "<assertion>");
    EXPECT_EQ(MessageOrAssertionOf([&] { (void)shuffle.Apply(test->Clone()); }), "<assertion>");
    EXPECT_THAT(OptionTexts(static_cast<TTestQuestion&>(*test)), ElementsAre("0", "1", "2"));
}

}  // namespace

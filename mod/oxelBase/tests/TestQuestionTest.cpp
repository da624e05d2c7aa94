/*
 * Checks how a choice question keeps its options, its right answer and its stored form consistent.
 * The right answer is a list of option indices held in the question's own state, so deleting,
 * moving or shuffling options has to renumber that list. A chosen answer is a second state of the
 * same class, which is passed to Evaluate and scored against the first. The storage tests walk a
 * bag field by field in the order it was written, then load handmade bags to check that a refused
 * load leaves the tested parts of the target as they were. Observer counts show which edits notify
 * and which are merged into one notification.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "mod/oxelBase/tests/ChoiceKit.h"
#include "mod/oxelBase/tests/OxelBaseTestSupport.h"
#include "mod/oxelBase/tests/SectionTestKinds.h"
#include "tech/bag/Bag.h"
#include "tech/ClassReg/ClassRegistry.h"

using namespace choicekit;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Goes through AddAnswers, so the indices may come unsorted or repeated and still end up ascending
// and unique. No range check happens here, because a state does not know its question; the
// compatibility test relies on this to build states holding 3 or -1.
std::unique_ptr<TTestQuestionState> StateOf(const TIntegerArray& indices)
{
    auto state = std::make_unique<TTestQuestionState>();
    state->AddAnswers(indices);
    return state;
}

// ---- the kind

TEST(TestQuestion, IsRegisteredWithItsKindValues)
{
    std::unique_ptr<TQuestion> q = TQuestion::CreateInstanceOf("TestQuestion");
    // ASSERT rather than EXPECT, because the static_cast further down is valid only if the
    // registry really produced this class.
    ASSERT_NE(dynamic_cast<TTestQuestion*>(q.get()), nullptr);
    EXPECT_EQ(q->GetPoints(), 1);
    EXPECT_EQ(q->GetTag(), 0);
    EXPECT_FALSE(q->GetDisabled());
    EXPECT_EQ(q->GetLabelCount(), 0);
    ASSERT_NE(q->GetEvaluationModel(), nullptr);
    EXPECT_EQ(q->GetEvaluationModel()->ClassName(), "TevmDichotomic");
    EXPECT_TRUE(q->GetStateClass().SameClass(TTestQuestionState::StaticClass()));
    EXPECT_NE(dynamic_cast<TTestQuestionState*>(&q->GetState()), nullptr);

    const auto& test = static_cast<TTestQuestion&>(*q);
    EXPECT_FALSE(test.GetSingleChoice());
    EXPECT_EQ(test.GetAnswerCount(), 0);

    const TMetaClass& kind = TTestQuestion::StaticClass();
    EXPECT_EQ(TQuestion::GetKindValue(kind, "Title"), "Вопрос с выбором ответа");
    EXPECT_EQ(TQuestion::GetKindValue(kind, "TypeLabel"), "выбор");
    EXPECT_EQ(TQuestion::GetKindValue(kind, "Priority"), "1000");
    EXPECT_EQ(TQuestion::GetEditorFormClassName(kind), "TestQuestionEditorForm");
    EXPECT_EQ(TQuestion::GetViewerFormClassName(kind), "TestQuestionForm");
    EXPECT_FALSE(TQuestion::GetKindValue(kind, "Icon").empty());
    // Model names are matched without regard to case, as the upper-case name on the next line
    // shows, and an unlisted model is refused.
    EXPECT_TRUE(q->SupportsEvaluationModel("evmDichotomic"));
    EXPECT_TRUE(q->SupportsEvaluationModel("EVMLAX"));
    EXPECT_FALSE(q->SupportsEvaluationModel("evmProbe"));
    EXPECT_NE(ClassRegistry().GetClass("TestQuestionState"), nullptr);
}

// ---- options and flags

TEST(TestQuestion, OptionsAreIndexedAndFoundByFlags)
{
    // Gives flag sets none, fixed, none, fixed plus negative, so that every combination of mask
    // and value below has a distinct answer.
    auto q = MakeChoice("Q", {{"a", false, 0},
                              {"b", false, tafFixed},
                              {"c", false, 0},
                              {"d", false, tafFixed | tafNegative}});
    EXPECT_EQ(q->GetAnswerCount(), 4);
    EXPECT_EQ(q->GetAnswers(2).GetIndex(), 2);
    EXPECT_EQ(&q->GetAnswers(2).Question(), q.get());
    EXPECT_EQ(q->IndexOfAnswer(&q->GetAnswers(3)), 3);

    // The first argument is a mask and the second the value wanted under it. Mask tafFixed with
    // value 0 therefore counts the options that are not fixed, a and c, and not all four.
    EXPECT_EQ(q->CountAnswersWithFlags(tafFixed, 0), 2);
    EXPECT_EQ(q->CountAnswersWithFlags(tafFixed, tafFixed), 2);
    EXPECT_EQ(q->IndexOfAnswerWithFlags(tafNegative, tafNegative), 3);
    // With both bits in the mask, negative must be clear as well as fixed set. Option 3 has both
    // bits and fails, so the match is index 1.
    EXPECT_EQ(q->IndexOfAnswerWithFlags(tafFixed | tafNegative, tafFixed), 1);
    EXPECT_TRUE(q->HasAnswerWithFlags(tafNegative, tafNegative));
    // SetFlags replaces the whole set instead of adding to it, so writing tafFixed alone drops the
    // negative bit.
    q->GetAnswers(3).SetFlags(tafFixed);
    EXPECT_FALSE(q->HasAnswerWithFlags(tafNegative, tafNegative));
    EXPECT_EQ(q->IndexOfAnswerWithFlags(tafNegative, tafNegative), -1);
    EXPECT_TRUE(q->GetAnswers(3).IsFixed());
    EXPECT_FALSE(q->GetAnswers(3).IsNegative());

    struct Row {
        // The calls are stored as functions so that each one throws inside MessageOf in the loop,
        // not while the table is being built.
        std::function<void()> call;
        const char* expected;
    };
    const Row rows[] = {
        {[&] { q->GetAnswers(4); }, "Bad answer index 4 (count=4)."},
        {[&] { q->GetAnswers(-1); }, "Bad answer index -1 (count=4)."},
        {[&] { q->DeleteAnswer(4); }, "Bad answer index 4 (count=4)."},
        {[&] { q->MoveAnswer(0, 4); }, "Bad answer index 4 (count=4)."},
        {[&] { q->GetAnswers(1).SetIndex(7); }, "Bad answer index 7 (count=4)."},
    };
    // The message names the offending index, which for a move is the target: MoveAnswer(0, 4)
    // reports 4, not 0. The order check after the loop shows that no refused call changed the
    // list.
    for (const Row& row : rows)
        EXPECT_EQ(MessageOf(row.call), row.expected);
    EXPECT_THAT(OptionTexts(*q), ElementsAre("a", "b", "c", "d"));
}

TEST(TestQuestion, ChangesOfOptionsReachTheQuestionsObservers)
{
    auto q = MakeChoice("Q", {{"a"}, {"b"}});
    CountingObserver obs;
    q->AddObserver(obs);
    q->GetAnswers(0).SetFlags(tafFixed);
    EXPECT_EQ(obs.calls, 1);
    q->GetAnswers(0).SetFlags(tafFixed);  // no change
    EXPECT_EQ(obs.calls, 1);
    // The paper belongs to the option, so this notification has to travel from paper to option to
    // question before the observer sees it.
    q->GetAnswers(1).GetPaper().SetText("другой");
    EXPECT_EQ(obs.calls, 2);
    // Marks option 1 as right. That gives the deletion at the end of this test an index to
    // renumber, from 1 to 0.
    q->GetTestState().AddAnswer(1);
    EXPECT_EQ(obs.calls, 3);
    q->SetSingleChoice(true);
    q->SetSingleChoice(true);
    EXPECT_EQ(obs.calls, 4);
    q->AddAnswer();
    EXPECT_EQ(obs.calls, 5);
    q->DeleteAnswer(0);  // one notification for the option and the renumbered state
    EXPECT_EQ(obs.calls, 6);
    // obs is declared after q and is destroyed first, so it has to be detached before the scope
    // ends or the question would keep a reference to a dead observer.
    q->RemoveObserver(obs);
}

// ---- the state

TEST(TestQuestionState, KeepsIndicesAscendingAndUnique)
{
    TTestQuestionState state;
    CountingObserver obs;
    state.AddObserver(obs);
    state.AddAnswer(3);
    state.AddAnswer(1);
    state.AddAnswer(3);  // present: ignored
    EXPECT_THAT(state.GetAnswerList(), ElementsAre(1, 3));
    EXPECT_EQ(obs.calls, 2);
    // A batch counts as one change: 3 is already present and 5 is listed twice, so only 0 and one
    // 5 go in, with a single notification.
    state.AddAnswers({5, 0, 3, 5});
    EXPECT_THAT(state.GetAnswerList(), ElementsAre(0, 1, 3, 5));
    EXPECT_EQ(obs.calls, 3);
    EXPECT_TRUE(state.AnswerPresent(3));
    EXPECT_FALSE(state.AnswerPresent(2));
    state.RemoveAnswer(2);  // absent: no notification
    EXPECT_EQ(obs.calls, 3);
    state.RemoveAnswer(1);
    EXPECT_THAT(state.GetAnswerList(), ElementsAre(0, 3, 5));
    EXPECT_EQ(obs.calls, 4);
    // The argument is a position in the list, not an option index: position 2 of {0, 3, 5} holds
    // 5. Position 3 is past the end even though index 3 is present.
    EXPECT_EQ(state.GetAnswers(2), 5);
    EXPECT_EQ(MessageOf([&] { state.GetAnswers(3); }),
              "TestQuestionState: Bad answer index 3 (count=3).");
    state.ClearAnswers();
    EXPECT_EQ(state.GetAnswerCount(), 0);
    EXPECT_EQ(obs.calls, 5);
    state.RemoveObserver(obs);
}

TEST(TestQuestionState, BagHoldsCountAndIndices)
{
    const auto state = StateOf({1, 4});
    const std::string bag = WriteObjectToString(*state);
    TFastStringStream s(bag);
    TBagReader r(s, static_cast<int32_t>(bag.size()));
    EXPECT_EQ(r.FormatName(), "TestQuestionState");
    // Two format words come first because the base class and the derived class each version their
    // own part. After them the bag holds the count 2 and the indices 1 and 4, with nothing left
    // over.
    EXPECT_EQ(r.ReadFormat(), 1);  // the base state
    EXPECT_EQ(r.ReadFormat(), 1);  // the kind's state
    EXPECT_EQ(r.ReadInteger(), 2);
    EXPECT_EQ(r.ReadInteger(), 1);
    EXPECT_EQ(r.ReadInteger(), 4);
    EXPECT_EQ(r.GetAvailable(), 0);

    TTestQuestionState loaded;
    ReadObjectFromString(bag, loaded);
    EXPECT_THAT(loaded.GetAnswerList(), ElementsAre(1, 4));
}

// A state bag written by hand: the base format, the kind's format, the count and the items.
std::string StateBag(uint16_t format, int32_t count, const TIntegerArray& items)
{
    TFastMemoryStream stream;
    {
        // The inner scope ends the writer's life before the stream is turned into a string.
        TBagWriter w(stream, "TestQuestionState");
        w.WriteFormat(1);
        w.WriteFormat(format);
        // The count is written as given, independently of the number of items, so that a bag can
        // claim more or fewer indices than it holds.
        w.WriteInteger(count, "AnswerCount");
        for (const int32_t i : items)
            w.WriteInteger(i, "Answers[i]");
        w.Commit();
    }
    return stream.ToString();
}

TEST(TestQuestionState, RefusedBagsLeaveTheStateAlone)
{
    const char kInvalid[] = "TestQuestionState.LoadDataInternal: Invalid input.";
    struct Row {
        const char* name;
        std::string bag;
        std::string expected;
    };
    // Stored indices must be strictly ascending, so both {2, 1} and {1, 1} are refused instead of
    // being sorted or merged as AddAnswers would do. The huge count fails only on the third read:
    // the two stored integers are consumed, then 4 bytes are needed and 0 remain.
    const Row rows[] = {
        {"descending", StateBag(1, 2, {2, 1}), kInvalid},
        {"duplicate", StateBag(1, 2, {1, 1}), kInvalid},
        {"negative count", StateBag(1, -1, {}), kInvalid},
        {"newer format", StateBag(2, 1, {0}), kNewerFormat},
        {"count beyond the data", StateBag(1, 0x7FFFFFFF, {0, 1}),
         "Insufficient data when reading \"TestQuestionState\": 4 byte(s) needed, 0 available."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Starts from {0, 2}, which differs from the indices in every row, so anything taken over
        // from a half-read bag would show in the list.
        auto state = StateOf({0, 2});
        EXPECT_EQ(MessageOf([&] { ReadObjectFromString(row.bag, *state); }), row.expected);
        EXPECT_THAT(state->GetAnswerList(), ElementsAre(0, 2));
    }
}

// ---- evaluation

TEST(TestQuestion, EvaluatesUnderBothModels)
{
    // Right and chosen indices of a question with four options.
    struct Row {
        TIntegerArray right;
        TIntegerArray chosen;
        float dichotomic;
        float lax;
    };
    // The dichotomic model gives 1 only when both sets are equal, and two empty sets are equal.
    // The lax model gives partial credit when nothing wrong was chosen: {1, 3} out of {0, 1, 3}
    // scores 2/3. In every row with a wrong choice it gives 0, even where a right one was chosen
    // too.
    const Row rows[] = {
        {{0, 2}, {0}, 0.0f, 0.5f},
        {{0, 2}, {0, 1}, 0.0f, 0.0f},
        {{0, 2}, {0, 2, 3}, 0.0f, 0.0f},  // more chosen than right
        {{0, 2}, {}, 0.0f, 0.0f},
        {{0, 2}, {0, 2}, 1.0f, 1.0f},
        {{}, {}, 1.0f, 1.0f},
        {{}, {1}, 0.0f, 0.0f},
        {{1}, {1, 2}, 0.0f, 0.0f},
        {{0, 1, 3}, {3}, 0.0f, 1.0f / 3.0f},
        {{0, 1, 3}, {1, 3}, 0.0f, 2.0f / 3.0f},
        {{0, 1, 3}, {2}, 0.0f, 0.0f},
    };
    for (const Row& row : rows) {
        // A new question is needed for each row because the loop replaces its model; a reused one
        // would start the next row with the lax model instead of the dichotomic one.
        auto q = MakeNumbered(4, row.right);
        const auto chosen = StateOf(row.chosen);
        SCOPED_TRACE(testing::PrintToString(row.right) + " / " +
                     testing::PrintToString(row.chosen));
        EXPECT_EQ(q->Evaluate(*chosen), row.dichotomic);
        q->SetEvaluationModel(std::make_unique<TevmLax>());
        // The floats are compared exactly, so the model's result must equal the single-precision
        // quotient written in the table.
        EXPECT_EQ(q->Evaluate(*chosen), row.lax);
    }
}

TEST(TestQuestion, RefusesStatesThatDoNotFitAndModelsItDoesNotKnow)
{
    auto q = MakeNumbered(3, {1});
    EXPECT_TRUE(q->IsStateCompatible(*StateOf({0, 2})));
    // With three options the valid indices are 0 to 2. The index 3 is just past the end, and -1
    // spoils a state whose other index is valid.
    for (const TIntegerArray& bad : {TIntegerArray{3}, TIntegerArray{-1, 0}}) {
        const auto state = StateOf(bad);
        EXPECT_FALSE(q->IsStateCompatible(*state));
        EXPECT_EQ(MessageOf([&] { q->Evaluate(*state); }), "Incompatible question state.");
    }
    // A state of another question kind is incompatible whatever it contains, even when empty.
    TSectionTestState foreign;
    EXPECT_FALSE(q->IsStateCompatible(foreign));
    EXPECT_THROW(q->Evaluate(foreign), EIncompatibleQuestionState);

    // The state {1} used next does fit the question, so the missing model is the only cause of the
    // error.
    q->SetEvaluationModel(nullptr);
    EXPECT_EQ(MessageOf([&] { q->Evaluate(*StateOf({1})); }),
              "TestQuestion.Evaluate: The question has no evaluation model.");
}

// ---- renumbering

TEST(TestQuestion, DeletingAndMovingOptionsRenumbersTheRightAnswer)
{
    struct Row {
        const char* name;
        TIntegerArray right;
        std::function<void(TTestQuestion&)> edit;
        std::vector<std::string> texts;
        TIntegerArray expected;
    };
    // Indices above a deleted option drop by one and the deleted index itself disappears: deleting
    // 1 turns {1, 3} into {2}. A move shifts everything between the two places by one: moving 3 to
    // 1 keeps 0 and turns 1 into 2 and 2 into 3, so {0, 1, 2} becomes {0, 2, 3}.
    const Row rows[] = {
        {"delete 1",
         {0, 2, 3},
         [](TTestQuestion& q) { q.DeleteAnswer(1); },
         {"0", "2", "3"},
         {0, 1, 2}},
        {"delete a right one",
         {1, 3},
         [](TTestQuestion& q) { q.DeleteAnswer(1); },
         {"0", "2", "3"},
         {2}},
        {"delete the last",
         {0, 3},
         [](TTestQuestion& q) { q.DeleteAnswer(3); },
         {"0", "1", "2"},
         {0}},
        {"move 3 to 0",
         {3},
         [](TTestQuestion& q) { q.MoveAnswer(3, 0); },
         {"3", "0", "1", "2"},
         {0}},
        {"move 3 to 1",
         {0, 1, 2},
         [](TTestQuestion& q) { q.MoveAnswer(3, 1); },
         {"0", "3", "1", "2"},
         {0, 2, 3}},
        {"move 0 to 3",
         {0, 1},
         [](TTestQuestion& q) { q.MoveAnswer(0, 3); },
         {"1", "2", "3", "0"},
         {0, 3}},
        {"move 1 to 2 by the option",
         {1, 2},
         [](TTestQuestion& q) { q.GetAnswers(1).SetIndex(2); },
         {"0", "2", "1", "3"},
         {1, 2}},
        {"move in place",
         {2},
         [](TTestQuestion& q) { q.MoveAnswer(2, 2); },
         {"0", "1", "2", "3"},
         {2}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto q = MakeNumbered(4, row.right);
        row.edit(*q);
        EXPECT_EQ(OptionTexts(*q), row.texts);
        EXPECT_EQ(q->GetTestState().GetAnswerList(), row.expected);
    }
}

// ---- shuffling and the no-correct-answer option

TEST(TestQuestion, ShuffleMovesOnlyOptionsWithoutTheFixedFlag)
{
    auto q = MakeChoice("Q", {{"a", false, tafFixed}, {"b", true}, {"c"}, {"d", false, tafFixed}});
    // The permutation numbers only the unfixed options, here b as 0 and c as 1. {1, 0} puts c in
    // the first free place and b in the second, while a and d stay at the ends. The right option b
    // moves from index 1 to 2, and the right answer follows it.
    q->ShuffleAnswers({1, 0});
    EXPECT_THAT(OptionTexts(*q), ElementsAre("a", "c", "b", "d"));
    EXPECT_THAT(q->GetTestState().GetAnswerList(), ElementsAre(2));
    EXPECT_THAT(OptionFlags(*q), ElementsAre(tafFixed, 0, 0, tafFixed));

    auto all = MakeNumbered(4, {0, 3});
    // Entry k names the old option that goes to place k. Old option 3 lands at 0 and old option 0
    // at 2, so the right answer {0, 3} becomes {0, 2} once sorted again.
    all->ShuffleAnswers({3, 1, 0, 2});
    EXPECT_THAT(OptionTexts(*all), ElementsAre("3", "1", "0", "2"));
    EXPECT_THAT(all->GetTestState().GetAnswerList(), ElementsAre(0, 2));

    // Two options are free, so the argument must hold 0 and 1 exactly once each. The cases are too
    // short, too long, a repeated entry and an entry out of range; all of them stop at an
    // assertion before any option moves.
    for (const TIntegerArray& bad :
         {TIntegerArray{0}, TIntegerArray{0, 1, 2}, TIntegerArray{1, 1}, TIntegerArray{0, 2}}) {
        SCOPED_TRACE(testing::PrintToString(bad));
        EXPECT_EQ(MessageOrAssertionOf([&] { q->ShuffleAnswers(bad); }), "<assertion>");
        EXPECT_THAT(OptionTexts(*q), ElementsAre("a", "c", "b", "d"));
    }
}

TEST(TestQuestion, NoCorrectAnswerOptionIsFixedNegativeAndNeverRight)
{
    auto q = MakeNumbered(2, {1});
    CountingObserver obs;
    q->AddObserver(obs);
    q->AddNoCorrectAnswer();
    // Adding the option, its text and its flags must reach observers as one change, not three.
    EXPECT_EQ(obs.calls, 1);
    ASSERT_EQ(q->GetAnswerCount(), 3);
    EXPECT_EQ(q->GetAnswers(2).GetFlags(), tafFixed | tafNegative);
    EXPECT_EQ(q->GetAnswers(2).GetPaper().GetPlainText(),
              "Среди предложенных вариантов нет верного.");
    EXPECT_THAT(q->GetTestState().GetAnswerList(), ElementsAre(1));
    q->RemoveObserver(obs);
}

// ---- strip, text, bags

TEST(TestQuestion, ClearStripsTheAnswerKeyButKeepsTheOptions)
{
    auto q = MakeChoice("Q", {{"a", true, tafFixed}, {"b", false, tafNegative}});
    q->SetSingleChoice(true);
    q->AddLabel("метка");
    // Clear removes what would reveal or score the answer: the right indices, the option flags,
    // the labels and the evaluation model. Evaluate throws on a question without a model, so a
    // cleared question needs a new one before it can be scored again.
    q->Clear();
    EXPECT_EQ(q->GetTestState().GetAnswerCount(), 0);
    EXPECT_THAT(OptionFlags(*q), ElementsAre(0, 0));
    EXPECT_THAT(OptionTexts(*q), ElementsAre("a", "b"));
    EXPECT_EQ(q->GetLabelCount(), 0);
    EXPECT_EQ(q->GetEvaluationModel(), nullptr);
}

TEST(TestQuestion, ReplacesTextInTheQuestionAndEveryOption)
{
    auto q = MakeChoice("x и x", {{"x"}, {"нет"}, {"x-x"}});
    // The result is the total number of replacements, not of texts changed: 2 in the question, 1
    // in the first option, 0 in the second and 2 in the third.
    EXPECT_EQ(q->ReplaceText("x", "y"), 5);
    EXPECT_EQ(q->GetText(), "y и y");
    EXPECT_THAT(OptionTexts(*q), ElementsAre("y", "нет", "y-y"));
}

TEST(TestQuestion, BagRoundTripKeepsOptionsFlagsRightAnswerAndHint)
{
    auto q = MakeChoice(
        "Сколько?",
        {{"один", true}, {"два", false, tafFixed}, {"нет верных", false, tafFixed | tafNegative}});
    q->SetSingleChoice(true);
    q->SetPoints(7);
    const std::string bag = WriteObjectToString(*q);

    std::unique_ptr<TQuestion> loaded = TQuestion::CreateInstanceOf("TestQuestion");
    ReadObjectFromString(bag, *loaded);
    const auto& copy = static_cast<const TTestQuestion&>(*loaded);
    EXPECT_EQ(copy.GetText(), "Сколько?");
    EXPECT_THAT(OptionTexts(copy), ElementsAre("один", "два", "нет верных"));
    EXPECT_THAT(OptionFlags(copy), ElementsAre(0, tafFixed, tafFixed | tafNegative));
    EXPECT_THAT(copy.GetTestState().GetAnswerList(), ElementsAre(0));
    EXPECT_TRUE(copy.GetSingleChoice());
    EXPECT_EQ(copy.GetPoints(), 7);
    // Writing the loaded copy again must give the same bytes, which also covers fields that are
    // not compared one by one above.
    EXPECT_EQ(WriteObjectToString(copy), bag);
    // Options made by the load belong to the loaded question.
    EXPECT_EQ(&copy.GetAnswers(1).Question(), &copy);

    // The kind's part follows the paper question's: its format, the hint, the count and one
    // nested option bag per option.
    TFastStringStream s(bag);
    TBagReader r(s, static_cast<int32_t>(bag.size()));
    EXPECT_EQ(r.FormatName(), "TestQuestion");
    // This 7 is the format number of the base question part, and the 7 read next is the points
    // value set above. They are separate fields that happen to be equal.
    EXPECT_EQ(r.ReadFormat(), 7);
    EXPECT_EQ(r.ReadInteger(), 7);
    r.SkipObject();  // state
    r.SkipObject();  // modifiers
    // This flag says whether an evaluation model follows. It is true here, so the nested model has
    // to be skipped before the tag and the disabled flag can be read.
    EXPECT_TRUE(r.ReadBoolean());
    r.SkipObject();  // evaluation model
    r.ReadInt64();
    r.ReadBoolean();
    std::vector<std::string> labels;
    r.ReadStrings(labels);
    EXPECT_EQ(r.ReadFormat(), 1);  // paper question
    r.SkipObject();
    EXPECT_EQ(r.ReadFormat(), 1);
    EXPECT_TRUE(r.ReadBoolean());
    EXPECT_EQ(r.ReadInteger(), 3);
    // These are the raw stored words for no flags, fixed, and fixed plus negative. Renumbering the
    // flag constants would change the meaning of existing bags and fail here.
    for (const uint16_t flags : {0, 1, 3}) {
        std::unique_ptr<TBagReader> option = r.ReadObject();
        EXPECT_EQ(option->FormatName(), "TestAnswer");
        EXPECT_EQ(option->ReadFormat(), 2);
        std::unique_ptr<TBagReader> paper = option->ReadObject();
        EXPECT_EQ(paper->FormatName(), "Paper");
        // The nested paper is committed without reading its contents, and the option reader then
        // continues at the flags word.
        paper->Commit();
        EXPECT_EQ(option->ReadWord(), flags);
        EXPECT_EQ(option->GetAvailable(), 0);
        option->Commit();
    }
    EXPECT_EQ(r.GetAvailable(), 0);
}

// An option bag written by hand.
std::string AnswerBag(uint16_t format, const std::string& text, uint16_t flags)
{
    TPaper paper;
    paper.SetText(text);
    TFastMemoryStream stream;
    {
        TBagWriter w(stream, "TestAnswer");
        w.WriteFormat(format);
        w.WriteStorable(paper, "Paper");
        w.WriteWord(flags, "Flags");
        // Format 1 has an extra text string after the flags, which a reader of that format has to
        // consume as well.
        if (format == 1)
            w.WriteString("старый текст", "Text");
        w.Commit();
    }
    return stream.ToString();
}

TEST(TestAnswer, ReadsTheFirstFormatAndRefusesNewerOnes)
{
    TTestQuestion q;
    TTestAnswer& answer = q.AddAnswer();
    // The paper and the trailing string hold different texts on purpose: the option must end up
    // with the one from the paper.
    ReadObjectFromString(AnswerBag(1, "вариант", tafFixed), answer);
    EXPECT_EQ(answer.GetPaper().GetPlainText(), "вариант");
    EXPECT_EQ(answer.GetFlags(), tafFixed);
    // A later change of the new paper still reaches the question.
    CountingObserver obs;
    q.AddObserver(obs);
    answer.GetPaper().SetText("новый");
    EXPECT_EQ(obs.calls, 1);
    q.RemoveObserver(obs);

    // The refused bag carries the text x and flags 0, both different from the option's current
    // values, so a partial load would be visible in the checks below.
    EXPECT_EQ(MessageOf([&] { ReadObjectFromString(AnswerBag(3, "x", 0), answer); }), kNewerFormat);
    EXPECT_EQ(answer.GetPaper().GetPlainText(), "новый");
    EXPECT_EQ(answer.GetFlags(), tafFixed);
}

TEST(TestQuestion, RefusedKindPartLeavesTheOptions)
{
    auto q = MakeNumbered(2, {0});
    const std::string bag = WriteObjectToString(*q);
    // The kind's format word sits right after the nested paper of the question text; build
    // a bag with a newer kind format and a damaged option count from the good one.
    auto build = [&](uint16_t format, int32_t count) {
        TFastMemoryStream stream;
        {
            TBagWriter w(stream, "TestQuestion");
            // Reader and writer advance in step: each value is read from the good bag at the
            // moment it is written to the new one. The order of these calls must match the stored
            // layout exactly, or every later field would be misread.
            TFastStringStream in(bag);
            TBagReader r(in, static_cast<int32_t>(bag.size()));
            w.WriteFormat(r.ReadFormat());
            w.WriteInteger(r.ReadInteger(), "Points");
            // Copy the remaining base parts by reading them into objects and writing them back.
            std::unique_ptr<TQuestionState> st = TQuestionState::CreateFromBag(r);
            w.WriteStorable(*st, "State");
            ToxModifierList mods;
            r.ReadStorable(mods);
            w.WriteStorable(mods, "Modifiers");
            w.WriteBoolean(r.ReadBoolean(), "evmPresent");
            // The model is read without testing the flag just copied, because questions from
            // MakeNumbered come with an evaluation model.
            std::unique_ptr<TEvaluationModel> model = r.ReadPolymorphic<TEvaluationModel>();
            w.WriteStorable(*model, "EvaluationModel");
            w.WriteInt64(r.ReadInt64(), "Tag");
            w.WriteBoolean(r.ReadBoolean(), "Disabled");
            std::vector<std::string> labels;
            r.ReadStrings(labels);
            w.WriteStrings(labels, "Labels");
            w.WriteFormat(r.ReadFormat());
            TPaper text;
            r.ReadStorable(text);
            w.WriteStorable(text, "Question");
            // From here on the values are made up instead of copied. No option bags follow the
            // count, so a count of 1000000 already fails on the first option, with 0 bytes
            // available.
            w.WriteFormat(format);
            w.WriteBoolean(true, "SingleChoice");
            w.WriteInteger(count, "AnswerCount");
            w.Commit();
        }
        return stream.ToString();
    };
    struct Row {
        const char* name;
        std::string bag;
        std::string expected;
    };
    const Row rows[] = {
        {"newer kind format", build(2, 0), kNewerFormat},
        {"negative count", build(1, -3), "TestQuestion: Invalid answer count: -3."},
        {"count beyond the data", build(1, 1000000),
         "Insufficient data: 4 byte(s) needed, 0 available."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The target has three options and the good bag two, so kept and replaced options can be
        // told apart.
        auto target = MakeNumbered(3, {1});
        EXPECT_EQ(MessageOf([&] { ReadObjectFromString(row.bag, *target); }), row.expected);
        EXPECT_THAT(OptionTexts(*target), ElementsAre("0", "1", "2"));
        // The bag stores true for this flag ahead of the count. It must still be false after a
        // failure at the count or the options, so values read before the error are not applied.
        EXPECT_FALSE(target->GetSingleChoice());
    }
    // The unchanged bag loads.
    auto target = MakeNumbered(3, {1});
    // Shows that the source bag itself is valid, so the refusals above come from the altered
    // fields. A successful load replaces the three old options instead of adding to them.
    ReadObjectFromString(bag, *target);
    EXPECT_THAT(OptionTexts(*target), ElementsAre("0", "1"));
}

}  // namespace

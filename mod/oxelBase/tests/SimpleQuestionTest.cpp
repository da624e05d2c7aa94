/*
 * Checks how a typed-answer question is registered, initialised, evaluated, edited, spawned and
 * stored. The small helpers build a question with one basic pattern or a state holding a given
 * answer, and the tests then drive them through the public interface. Storage is checked by
 * writing an object to a byte string, reading it back and comparing bytes or fields. Wherever
 * input is refused, the test also looks at the object afterwards, because a failed call has to
 * leave the earlier answer, patterns or alterant list as they were.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mod/oxelBase/SimpleQuestion.h"
#include "mod/oxelBase/tests/ChoiceKit.h"
#include "mod/oxelBase/tests/ListKit.h"
#include "mod/oxelBase/tests/OxelBaseTestSupport.h"
#include "tech/bag/Bag.h"
#include "tech/bag/BagReader.h"
#include "tech/bag/BagWriter.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/core/Streams.h"

using listkit::Replay;

using namespace choicekit;
using ::testing::ElementsAre;

// A question that writes the kind's first format: no reference answers.
class TFirstFormatSimpleQuestion : public TSimpleQuestion {
    OX_CLASS(TFirstFormatSimpleQuestion, TSimpleQuestion);

protected:
    // Calls the paper question's save directly and so steps over TSimpleQuestion's own, which
    // would add the reference answers. What follows the paper data is the format number 1 alone.
    void SaveDataInternal(TBagWriter& writer) const override
    {
        TPaperQuestion::SaveDataInternal(writer);
        writer.WriteFormat(1);
    }
};

OX_REGISTER_CLASS(TFirstFormatSimpleQuestion);

namespace {

// The text is set before Initialize, which keeps it and adds one basic pattern with default
// options and quality 1. FirstBasic depends on that pattern.
std::unique_ptr<TSimpleQuestion> MakeSimple(const std::string& text)
{
    auto q = std::make_unique<TSimpleQuestion>();
    q->GetQuestion().SetText(text);
    q->Initialize();
    return q;
}

// Needs at least one pattern. The cast is to a reference, so a first pattern of another kind
// throws std::bad_cast instead of giving a null to check.
TBasicTextPattern& FirstBasic(TSimpleQuestion& q)
{
    return dynamic_cast<TBasicTextPattern&>(q.GetRightAnswer().GetPatterns(0));
}

std::unique_ptr<TSimpleQuestionState> Answer(const std::string& text)
{
    auto state = std::make_unique<TSimpleQuestionState>();
    state->SetAnswer(text);
    return state;
}

TEST(SimpleQuestion, IsRegisteredWithItsKindValues)
{
    // Instances are created by the registered name without the leading T, while ClassName()
    // returns it with the T, as in "TevmLax" below.
    std::unique_ptr<TQuestion> q = TQuestion::CreateInstanceOf("SimpleQuestion");
    ASSERT_NE(dynamic_cast<TSimpleQuestion*>(q.get()), nullptr);
    ASSERT_NE(q->GetEvaluationModel(), nullptr);
    EXPECT_EQ(q->GetEvaluationModel()->ClassName(), "TevmLax");
    EXPECT_NE(dynamic_cast<TSimpleQuestionState*>(&q->GetState()), nullptr);
    EXPECT_EQ(TSimpleQuestion::GetMaxAnswerLength(), 200);

    const TMetaClass& kind = TSimpleQuestion::StaticClass();
    EXPECT_EQ(TQuestion::GetKindValue(kind, "Title"), "Вопрос с вводом ответа");
    EXPECT_EQ(TQuestion::GetKindValue(kind, "TypeLabel"), "ввод");
    EXPECT_EQ(TQuestion::GetKindValue(kind, "Priority"), "2000");
    EXPECT_EQ(TQuestion::GetEditorFormClassName(kind), "SimpleQuestionEditorForm");
    EXPECT_EQ(TQuestion::GetViewerFormClassName(kind), "SimpleQuestionForm");
    EXPECT_FALSE(TQuestion::GetKindValue(kind, "Icon").empty());
    EXPECT_TRUE(q->SupportsEvaluationModel("evmDichotomic"));
    EXPECT_TRUE(q->SupportsEvaluationModel("evmLax"));
    for (const char* name : {"SimpleQuestionState", "BasicTextPattern", "CompositeTextPattern",
                             "RegExpTextPattern", "RegExpProcessor", "oxaltSpawnSimpleQuestion"})
        EXPECT_NE(ClassRegistry().GetClass(name), nullptr) << name;
    EXPECT_EQ(TTextPattern::CreateInstanceOf("RegExpTextPattern")->ClassName(),
              "TRegExpTextPattern");
    // "SimpleQuestion" is a registered name but not a text pattern, so creating it through the
    // pattern base must fail. The test accepts whatever message comes.
    EXPECT_NE(MessageOrAssertionOf([] { TTextPattern::CreateInstanceOf("SimpleQuestion"); }),
              "<no exception>");
}

TEST(SimpleQuestionState, AnswerIsBoundedAndHasNoCodeZero)
{
    TSimpleQuestionState state;
    CountingObserver observer;
    state.AddObserver(observer);
    // Each "ж" takes two bytes in UTF-8, so this answer is 400 bytes but 200 characters. It is
    // accepted, which shows that the limit counts characters and not bytes.
    const std::string longest = [] {
        std::string s;
        for (int i = 0; i < 200; ++i)
            s += "ж";
        return s;
    }();
    state.SetAnswer(longest);
    // Setting an equal answer is not a change, so the observer is called once for the two calls.
    state.SetAnswer(longest);
    EXPECT_EQ(observer.calls, 1);
    EXPECT_EQ(MessageOf([&] { state.SetAnswer(longest + "a"); }),
              "Превышена допустимая длина ответа (200).");
    // The explicit length 3 keeps the zero inside the string; built from the bare literal, it
    // would end after "a" and be a valid answer.
    EXPECT_EQ(MessageOf([&] { state.SetAnswer(std::string("a\0b", 3)); }),
              "Недопустимый символ в ответе.");
    // Both refusals come before the state is touched: the old answer stays and the observer hears
    // nothing.
    EXPECT_EQ(state.GetAnswer(), longest);
    EXPECT_EQ(observer.calls, 1);
    // The observer is declared after the state and is destroyed first, so it is detached while
    // both still exist.
    state.RemoveObserver(observer);
}

// Builds a state's bag by hand, so that a test can store answers SetAnswer would refuse. Two
// format numbers precede the answer; the first is fixed at 1 and the parameter sets the second.
// The comparison with a really written state in the next test keeps this layout honest.
std::string StateBag(uint16_t format, const std::string& answer)
{
    TFastMemoryStream stream;
    {
        TBagWriter w(stream, "SimpleQuestionState");
        w.WriteFormat(1);
        w.WriteFormat(format);
        w.WriteString(answer, "Answer");
        w.Commit();
    }
    return stream.ToString();
}

TEST(SimpleQuestionState, BagsRoundTripAndRefusedOnesChangeNothing)
{
    const auto state = Answer("Ответ");
    const std::string bag = WriteObjectToString(*state);
    EXPECT_EQ(bag, StateBag(1, "Ответ"));
    TSimpleQuestionState loaded;
    ReadObjectFromString(bag, loaded);
    EXPECT_EQ(loaded.GetAnswer(), "Ответ");

    // The first two rows break the rules of SetAnswer, with 201 characters and with a zero
    // character, which shows that reading enforces them as well. The third has a valid answer but
    // a format number one too high.
    const std::pair<std::string, std::string> rows[] = {
        {StateBag(1, std::string(201, 'a')), "Превышена допустимая длина ответа (200)."},
        {StateBag(1, std::string("\0", 1)), "Недопустимый символ в ответе."},
        {StateBag(2, "a"), kNewerFormat},
    };
    // The same loaded state is used for each row, so a refused read that altered it would also
    // show up in the rows after it.
    for (const auto& row : rows) {
        EXPECT_EQ(MessageOrAssertionOf([&] { ReadObjectFromString(row.first, loaded); }),
                  row.second);
        EXPECT_EQ(loaded.GetAnswer(), "Ответ");
    }
}

// "42" matches both patterns and gets 1, the better quality, not the sum 1.5. "abc" matches just
// the "*" pattern and gets its 0.5. The dichotomic model turns that partial 0.5 into 0 and leaves
// the full 1 alone.
TEST(SimpleQuestion, EvaluatesUnderBothModels)
{
    auto q = std::make_unique<TSimpleQuestion>();
    auto re = std::make_unique<TRegExpTextPattern>();
    re->SetDefaults();
    re->SetRegExp("\\d+");
    q->GetRightAnswer().Add(std::move(re));
    auto any = std::make_unique<TBasicTextPattern>();
    any->SetDefaults();
    any->SetCriterionText("*");
    any->SetQuality(0.5f);
    q->GetRightAnswer().Add(std::move(any));

    EXPECT_EQ(q->Evaluate(*Answer("42")), 1.0f);
    EXPECT_EQ(q->Evaluate(*Answer("abc")), 0.5f);
    q->SetEvaluationModel(std::make_unique<TevmDichotomic>());
    EXPECT_EQ(q->Evaluate(*Answer("42")), 1.0f);
    EXPECT_EQ(q->Evaluate(*Answer("abc")), 0.0f);

    // With no patterns left there is nothing to match, so the answer earns 0 and no error is
    // raised.
    q->GetRightAnswer().Clear();
    EXPECT_EQ(q->Evaluate(*Answer("42")), 0.0f);

    // A plain base state is not a simple question's state, and Evaluate rejects it by exception
    // instead of scoring it as 0.
    TQuestionState foreign;
    EXPECT_THROW(q->Evaluate(foreign), EIncompatibleQuestionState);
    // A question may be without a model, but evaluating it then raises an error.
    q->SetEvaluationModel(nullptr);
    EXPECT_NE(MessageOf([&] { q->Evaluate(*Answer("42")); }), "<no exception>");
}

TEST(SimpleQuestion, InitializeClearAndPatternChanges)
{
    auto q = MakeSimple("Столица?");
    ASSERT_EQ(q->GetRightAnswer().GetPatternCount(), 1);
    EXPECT_TRUE(FirstBasic(*q).HasDefaultOptions());
    EXPECT_EQ(FirstBasic(*q).GetQuality(), 1.0f);

    CountingObserver observer;
    q->AddObserver(observer);
    // The observer is attached to the question, not to the pattern: a pattern's change is passed
    // up to its owner and arrives as one notification.
    FirstBasic(*q).SetCriterionText("Москва");
    EXPECT_EQ(observer.calls, 1);
    q->GetSimpleState().SetAnswer("Москва");
    // Clear empties the reference answer and the state but leaves the question text. It does not
    // put the default pattern back, so FirstBasic must not be called after it.
    q->Clear();
    EXPECT_EQ(q->GetRightAnswer().GetPatternCount(), 0);
    EXPECT_EQ(q->GetSimpleState().GetAnswer(), "");
    EXPECT_EQ(q->GetText(), "Столица?");
    q->RemoveObserver(observer);
}

TEST(SimpleQuestion, ReplacesTextInPaperStateAndPatterns)
{
    auto q = MakeSimple("Сколько $(n)?");
    // The upper-case N is deliberate input: the search for "$(n)" ignores case and must find this
    // one too.
    FirstBasic(*q).SetCriterionText("$(N)");
    auto re = std::make_unique<TRegExpTextPattern>();
    re->SetDefaults();
    re->SetRegExp("$(n)\\d");
    q->GetRightAnswer().Add(std::move(re));
    q->GetSimpleState().SetAnswer("$(n)");
    // The four replacements are one each in the question text, the state's answer, the basic
    // criterion and the regular expression.
    EXPECT_EQ(q->ReplaceText("$(n)", "4."), 4);
    EXPECT_EQ(q->GetText(), "Сколько 4.?");
    EXPECT_EQ(q->GetSimpleState().GetAnswer(), "4.");
    EXPECT_EQ(FirstBasic(*q).GetCriterionText(), "4.");
    // literally: the dot stays a dot of the expression
    EXPECT_EQ(q->GetRightAnswer().GetPatterns(1).GetText(), "4.\\d");
    // After the replacement the expression is "4.\d", where the dot matches the "x" and \d the
    // "5", so "4x5" scores 1. An escaped dot would have rejected it.
    EXPECT_EQ(q->GetRightAnswer().GetPatterns(1).GetValue("4x5"), 1.0f);
}

// Spawning copies the text of pattern 0 into the spawned question's state and records one
// alterant. Replaying that list on the source must give the same bytes as the spawned question,
// which works because the source itself is left unchanged, with an empty answer.
TEST(SimpleQuestionSpawn, PutsTheFirstReferenceTextIntoTheStateAndReplays)
{
    auto q = MakeSimple("Столица?");
    FirstBasic(*q).SetCriterionText("Москва");
    ToxAlterantList alterants;
    std::unique_ptr<TQuestion> spawned = q->CreateSpawned(alterants);
    ASSERT_EQ(alterants.GetAlterantCount(), 1);
    EXPECT_EQ(alterants.GetAlterants(0).ClassName(), "ToxaltSpawnSimpleQuestion");
    EXPECT_EQ(static_cast<TSimpleQuestion&>(*spawned).GetSimpleState().GetAnswer(), "Москва");
    EXPECT_EQ(q->GetSimpleState().GetAnswer(), "");
    EXPECT_EQ(WriteObjectToString(*Replay(*q, alterants)), WriteObjectToString(*spawned));

    // Without patterns there is no text to copy and the answer stays empty, yet the alterant is
    // still recorded.
    auto empty = std::make_unique<TSimpleQuestion>();
    ToxAlterantList none;
    auto spawnedEmpty = empty->CreateSpawned(none);
    EXPECT_EQ(static_cast<TSimpleQuestion&>(*spawnedEmpty).GetSimpleState().GetAnswer(), "");
    EXPECT_EQ(none.GetAlterantCount(), 1);
}

// A first reference text too long for a state is refused before anything is recorded.
TEST(SimpleQuestionSpawn, RefusedReferenceTextLeavesNoAlterantAndNoChange)
{
    auto q = MakeSimple("Q");
    // A pattern accepts 201 characters as its criterion; the limit of 200 belongs to the state, so
    // the refusal comes only when spawning tries to copy the text over.
    FirstBasic(*q).SetCriterionText(std::string(201, 'a'));
    std::unique_ptr<TQuestion> copy = q->Clone();
    static_cast<TSimpleQuestion&>(*copy).GetSimpleState().SetAnswer("прежний");
    const std::string before = WriteObjectToString(*copy);
    ToxAlterantList alterants;
    EXPECT_EQ(MessageOf([&] {
                  std::unique_ptr<TQuestion> attempt = copy->Clone();
                  // Spawn is called on the same object whose ownership is passed as its argument,
                  // so the reference is taken before the pointer is moved from.
                  TQuestion& kind = *attempt;
                  (void)kind.Spawn(std::move(attempt), alterants);
              }),
              "Превышена допустимая длина ответа (200).");
    EXPECT_EQ(alterants.GetAlterantCount(), 0);
    EXPECT_EQ(WriteObjectToString(*copy), before);

    // an alterant replayed on a question that does not fit raises and changes nothing
    ToxaltSpawnSimpleQuestion alterant;
    // Apply reads the reference text from the question it is given and so meets the same length
    // limit. It receives a clone, and the comparison below confirms that the question it was
    // cloned from is unaffected.
    EXPECT_EQ(MessageOf([&] { (void)alterant.Apply(copy->Clone()); }),
              "Превышена допустимая длина ответа (200).");
    EXPECT_EQ(WriteObjectToString(*copy), before);
    // A question of another kind is a caller's mistake, reported by an assertion and not by a
    // message for the user.
    std::unique_ptr<TQuestion> other = TQuestion::CreateInstanceOf("TestQuestion");
    EXPECT_EQ(MessageOrAssertionOf([&] { (void)alterant.Apply(other->Clone()); }), "<assertion>");
}

TEST(SimpleQuestion, BagRoundTripKeepsThePatterns)
{
    auto q = MakeSimple("Столица?");
    FirstBasic(*q).SetCriterionText("Москва");
    FirstBasic(*q).SetPrecision("0.5");
    auto re = std::make_unique<TRegExpTextPattern>();
    re->SetDefaults();
    re->SetRegExp("мск|msk");
    re->SetQuality(0.5f);
    q->GetRightAnswer().Add(std::move(re));
    const std::string bag = WriteObjectToString(*q);

    std::unique_ptr<TQuestion> loaded = TQuestion::CreateInstanceOf("SimpleQuestion");
    ReadObjectFromString(bag, *loaded);
    // Writing the loaded question again must give identical bytes, which covers the stored
    // options, such as the precision, without a check for each.
    EXPECT_EQ(WriteObjectToString(*loaded), bag);
    auto& copy = static_cast<TSimpleQuestion&>(*loaded);
    // "МСК" does not fit "Москва" but matches "мск|msk" regardless of case, so the result is the
    // second pattern's quality, 0.5.
    EXPECT_EQ(copy.Evaluate(*Answer("МСК")), 0.5f);
    // the loaded patterns belong to the loaded question
    CountingObserver observer;
    copy.AddObserver(observer);
    FirstBasic(copy).SetCriterionText("Питер");
    EXPECT_EQ(observer.calls, 1);
    copy.RemoveObserver(observer);
}

// A bag of the first format has no patterns, so reading it makes one default pattern from the
// answer stored in the state: "Москва" becomes the criterion with quality 1. A stored model, here
// the dichotomic one, is replaced by the lax one.
TEST(SimpleQuestion, FirstFormatGetsOneDefaultPatternAndTheLaxModel)
{
    TFirstFormatSimpleQuestion old;
    old.GetQuestion().SetText("Столица?");
    old.GetSimpleState().SetAnswer("Москва");
    old.SetEvaluationModel(std::make_unique<TevmDichotomic>());
    const std::string bag = WriteObjectToString(old);

    TSimpleQuestion q;
    // This pattern must be gone after the read. If it were kept, the count below would be 2 and
    // FirstBasic would throw on the regular expression.
    q.GetRightAnswer().Add(std::make_unique<TRegExpTextPattern>());
    ReadObjectFromString(bag, q);
    ASSERT_EQ(q.GetRightAnswer().GetPatternCount(), 1);
    EXPECT_EQ(FirstBasic(q).GetCriterionText(), "Москва");
    EXPECT_TRUE(FirstBasic(q).HasDefaultOptions());
    EXPECT_EQ(FirstBasic(q).GetQuality(), 1.0f);
    ASSERT_NE(q.GetEvaluationModel(), nullptr);
    EXPECT_EQ(q.GetEvaluationModel()->ClassName(), "TevmLax");
    // The lower-case answer gets full marks because a basic pattern with default options ignores
    // case.
    EXPECT_EQ(q.Evaluate(*Answer("москва")), 1.0f);

    // without a model none is made
    old.SetEvaluationModel(nullptr);
    TSimpleQuestion bare;
    ReadObjectFromString(WriteObjectToString(old), bare);
    EXPECT_EQ(bare.GetEvaluationModel(), nullptr);
}

TEST(SimpleQuestion, RefusedPatternsLeaveTheOldOnes)
{
    auto q = MakeSimple("Q");
    FirstBasic(*q).SetCriterionText("верно");
    std::string bag = WriteObjectToString(*q);
    // A quality above 1 inside the nested basic pattern.
    const std::string one = WriteObjectToString(FirstBasic(*q));
    // The pattern's own bytes are located first, so that the search for the quality starts inside
    // it and skips equal bytes earlier in the question's bag.
    const size_t at = bag.find(one);
    ASSERT_NE(at, std::string::npos);
    const float quality = 1.0f;
    const float tooHigh = 2.0f;
    std::string from(reinterpret_cast<const char*>(&quality), sizeof quality);
    std::string to(reinterpret_cast<const char*>(&tooHigh), sizeof tooHigh);
    const size_t q1 = bag.find(from, at);
    ASSERT_NE(q1, std::string::npos);
    // The new value has the same size as the old one, so nothing after it in the bag moves and the
    // read gets as far as the quality itself.
    bag.replace(q1, sizeof quality, to);

    auto target = MakeSimple("Q");
    FirstBasic(*target).SetCriterionText("прежний");
    EXPECT_EQ(MessageOrAssertionOf([&] { ReadObjectFromString(bag, *target); }),
              "BasicTextPattern.SetQuality: Invalid argument: \"2\".");
    // The target holds a different criterion from the bag, so patterns taken over before the
    // failure would be noticed here.
    ASSERT_EQ(target->GetRightAnswer().GetPatternCount(), 1);
    EXPECT_EQ(FirstBasic(*target).GetCriterionText(), "прежний");
}

}  // namespace

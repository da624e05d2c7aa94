/*
 * Implements a question answered with free text and graded against text patterns. The question
 * owns its composite pattern and observes it, while the answer itself sits in the question state.
 * Evaluate asks the pattern for a value and lets the evaluation rule decide how much of it counts.
 * Spawn records an alterant whose Apply copies the right text into the state. Loading accepts both
 * the present format and the earlier one, which had no patterns.
 */
#include "mod/oxelBase/SimpleQuestion.h"

#include "tech/ClassReg/ClassRegistry.h"
#include "tech/bag/BagReader.h"
#include "tech/bag/BagWriter.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/Utf8.h"

OX_REGISTER_CLASS(TSimpleQuestion);
OX_REGISTER_CLASS(TSimpleQuestionState);
OX_REGISTER_CLASS(ToxaltSpawnSimpleQuestion);

namespace {

constexpr uint16_t kSimpleQuestionStateFormat = 1;
constexpr uint16_t kSimpleQuestionFormat = 2;  // 2: the reference answers

}  // namespace

// The checked way from the base class to this one; caller only goes into the message of the
// exception thrown for another kind of question.
TSimpleQuestion& AsSimpleQuestion(TQuestion& question, const char* caller)
{
    auto* simple = dynamic_cast<TSimpleQuestion*>(&question);
    if (!simple)
        throw EAssertionFailed(Format("%s: The question is not a free-answer question (%s).",
                                      caller, question.ClassName().c_str()));
    return *simple;
}

// ---- TSimpleQuestionState

void TSimpleQuestionState::CheckAnswer(std::string_view value)
{
    // The limit applies to the length given by Utf8Length, not to the bytes of the string.
    if (Utf8Length(value) > static_cast<size_t>(kMaxAnswerLength))
        throw Exception(Format("Превышена допустимая длина ответа (%d).", kMaxAnswerLength));
    if (ContainsNullChar(value))
        throw Exception("Недопустимый символ в ответе.");
}

void TSimpleQuestionState::SetAnswer(const std::string& value)
{
    // An equal value ends here, so it does not reach Changed.
    if (value == answer_)
        return;
    CheckAnswer(value);
    answer_ = value;
    Changed();
}

void TSimpleQuestionState::SaveDataInternal(TBagWriter& writer) const
{
    TQuestionState::SaveDataInternal(writer);
    writer.WriteFormat(kSimpleQuestionStateFormat);
    writer.WriteString(answer_, "Answer");
}

void TSimpleQuestionState::LoadDataInternal(TBagReader& reader)
{
    TQuestionState::LoadDataInternal(reader);
    CheckFormat(reader.ReadFormat() <= kSimpleQuestionStateFormat);
    std::string answer = reader.ReadString();
    // Stored text obeys the same rules as typed text, and a refusal leaves the previous answer in
    // place.
    CheckAnswer(answer);
    answer_ = std::move(answer);
}

// ---- TSimpleQuestion

TSimpleQuestion::TSimpleQuestion()
{
    // Linking a composite at once lets the other methods, the destructor included, use
    // rightAnswer_ without a null test.
    LinkRightAnswer(std::make_unique<TCompositeTextPattern>());
}

TSimpleQuestion::~TSimpleQuestion()
{
    // The pattern is a member and outlives this destructor's body, so it must drop its reference
    // to the question first.
    rightAnswer_->RemoveObserver(*this);
}

void TSimpleQuestion::LinkRightAnswer(std::unique_ptr<TCompositeTextPattern> patterns)
{
    // The old composite loses its observer before the assignment below frees it. The test is for
    // the constructor's call, when nothing is held yet. The new composite must not be null.
    if (rightAnswer_)
        rightAnswer_->RemoveObserver(*this);
    rightAnswer_ = std::move(patterns);
    rightAnswer_->AddObserver(*this);
}

const TSimpleQuestionState& TSimpleQuestion::GetSimpleState() const
{
    // The state was made from GetStateClass, or read from a bag checked against it.
    return static_cast<const TSimpleQuestionState&>(GetState());
}

TSimpleQuestionState& TSimpleQuestion::GetSimpleState()
{
    return static_cast<TSimpleQuestionState&>(GetState());
}

const TMetaClass& TSimpleQuestion::GetStateClass() const
{
    return TSimpleQuestionState::StaticClass();
}

std::unique_ptr<TQuestion> TSimpleQuestion::Spawn(std::unique_ptr<TQuestion> question,
                                                  ToxAlterantList& alterants)
{
    // Checked first, so that a refusal leaves neither a recorded alterant nor a changed copy.
    TSimpleQuestionState::CheckAnswer(rightAnswer_->GetText());
    return alterants.Add(std::make_unique<ToxaltSpawnSimpleQuestion>()).Apply(std::move(question));
}

bool TSimpleQuestion::IsStateCompatible(const TQuestionState& state) const
{
    return dynamic_cast<const TSimpleQuestionState*>(&state) != nullptr;
}

float TSimpleQuestion::Evaluate(const TQuestionState& state) const
{
    // Has to come before the static_cast below, which checks nothing itself.
    CheckState(state);
    const TEvaluationRule rule = GetEvaluationRule();
    const float value =
        rightAnswer_->GetValue(static_cast<const TSimpleQuestionState&>(state).GetAnswer());
    // A value of 0.6 counts as 0 under Dichotomic and as 0.6 under Lax; a value of 1 gives 1 under
    // both.
    switch (rule) {
    case TEvaluationRule::Dichotomic:
        return value >= 1 ? value : 0.0f;
    case TEvaluationRule::Lax:
        return value;
    }
    throw EAssertionFailed("SimpleQuestion.Evaluate: Unknown evaluation rule.");
}

void TSimpleQuestion::Clear()
{
    TModifyBlock block(*this);
    TPaperQuestion::Clear();
    // Empties the composite but keeps the object, so the observer link stays. No pattern is left
    // until one is added, as Initialize does.
    rightAnswer_->Clear();
    GetSimpleState().SetAnswer({});
}

void TSimpleQuestion::Initialize()
{
    auto pattern = std::make_unique<TBasicTextPattern>();
    pattern->SetDefaults();
    rightAnswer_->Add(std::move(pattern));
}

int32_t TSimpleQuestion::ReplaceTextInternal(std::string_view oldText, std::string_view newText)
{
    int32_t count = TPaperQuestion::ReplaceTextInternal(oldText, newText);
    int replaced = 0;
    const std::string answer =
        StringReplaceCount(GetSimpleState().GetAnswer(), oldText, newText, replaced, false);
    // SetAnswer checks the text again, as a replacement can make it longer than allowed. With no
    // match the state is left alone.
    if (replaced > 0)
        GetSimpleState().SetAnswer(answer);
    count += replaced;
    count += rightAnswer_->ReplaceText(oldText, newText);
    return count;
}

void TSimpleQuestion::SaveDataInternal(TBagWriter& writer) const
{
    TPaperQuestion::SaveDataInternal(writer);
    writer.WriteFormat(kSimpleQuestionFormat);
    writer.WriteStorable(*rightAnswer_, "RightAnswer");
}

void TSimpleQuestion::LoadDataInternal(TBagReader& reader)
{
    TPaperQuestion::LoadDataInternal(reader);
    const uint16_t format = reader.ReadFormat();
    CheckFormat(format <= kSimpleQuestionFormat);
    // Format 2 brings its own composite. For format 1 a default pattern is built around the answer
    // in the state, which the base class has to have loaded by then. Both paths use
    // LinkRightAnswer, so the observer moves to the new composite.
    if (format >= 2) {
        LinkRightAnswer(reader.ReadPolymorphic<TCompositeTextPattern>());
    } else {
        // The first format kept only the right text, in the own state.
        auto patterns = std::make_unique<TCompositeTextPattern>();
        auto pattern = std::make_unique<TBasicTextPattern>();
        pattern->SetDefaults();
        pattern->SetCriterionText(GetSimpleState().GetAnswer());
        patterns->Add(std::move(pattern));
        LinkRightAnswer(std::move(patterns));
        // Only a model that is already set is replaced; a question without one stays without.
        if (GetEvaluationModel())
            SetEvaluationModel(std::make_unique<TevmLax>());
    }
    Changed();
}

// ---- ToxaltSpawnSimpleQuestion

std::unique_ptr<TQuestion>
ToxaltSpawnSimpleQuestion::Apply(std::unique_ptr<TQuestion> question) const
{
    TSimpleQuestion& simple = AsSimpleQuestion(*question, "oxaltSpawnSimpleQuestion.Apply");
    // SetAnswer applies CheckAnswer here too, so the text is also checked when Apply is called
    // without Spawn.
    simple.GetSimpleState().SetAnswer(simple.GetRightAnswer().GetText());
    return question;
}

/*
 * Changes test questions in recorded steps. A modifier looks at the question and decides whether
 * anything is to be done; if so, it creates an alterant holding the concrete details, adds it to
 * the list and applies that same object. Questions of another kind pass through modifiers
 * unchanged, while alterants expect a test question. Since an alterant stores the outcome of the
 * decision, such as the drawn permutation, applying it again needs no new choice. Every class
 * saves its parent's part first, then its own format number and fields.
 */
#include "mod/oxelBase/TestModifiers.h"

#include "mod/oxelBase/TestQuestion.h"
#include "tech/bag/Bag.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/core/ListUtils.h"
#include "tech/crypt/SecureRandom.h"

OX_REGISTER_CLASS(ToxaltNoCorrectAnswer);
OX_REGISTER_CLASS(ToxaltShuffle);
OX_REGISTER_CLASS(ToxaltSingleChoice);
OX_REGISTER_CLASS(ToxmodNoCorrectAnswer);
OX_REGISTER_CLASS(ToxmodNoSingleChoiceHint);
OX_REGISTER_CLASS(ToxmodShuffle);
OX_REGISTER_CLASS(ToxmodSetNoCorrectAnswerContent);
OX_REGISTER_CLASS(ToxaltSetTestAnswerContent);

namespace {

constexpr uint16_t kOwnFormat = 1;  // the own part of every class here

void WriteOwnFormat(TBagWriter& writer)
{
    writer.WriteFormat(kOwnFormat);
}

void ReadOwnFormat(TBagReader& reader)
{
    // Lower format numbers are accepted too; only a higher one is refused.
    CheckFormat(reader.ReadFormat() <= kOwnFormat);
}

// With p.size() entries, all in range and none repeated, each index must occur exactly once. {2,
// 0, 1} passes, {0, 0, 1} fails on the repeat and {0, 3, 1} on the range; an empty array passes.
bool IsPermutation(const TIntegerArray& p)
{
    std::vector<bool> seen(p.size(), false);
    for (const int32_t k : p) {
        if (k < 0 || static_cast<size_t>(k) >= p.size() || seen[static_cast<size_t>(k)])
            return false;
        seen[static_cast<size_t>(k)] = true;
    }
    return true;
}

// Null for any other kind of question, which the modifiers take as a sign to leave it alone. The
// pointer only observes; ownership stays with the caller.
TTestQuestion* TestQuestionOf(const std::unique_ptr<TQuestion>& question)
{
    return dynamic_cast<TTestQuestion*>(question.get());
}

}  // namespace

// ---- ToxaltShuffle

void ToxaltShuffle::SetPermutation(TIntegerArray p)
{
    // Stored without a check; IsPermutation is applied only on loading, so the caller must pass a
    // valid permutation.
    p_ = std::move(p);
    Changed();
}

std::unique_ptr<TQuestion> ToxaltShuffle::Apply(std::unique_ptr<TQuestion> question) const
{
    AsTestQuestion(*question, "oxaltShuffle.Apply").ShuffleAnswers(p_);
    return question;
}

void ToxaltShuffle::SaveDataInternal(TBagWriter& writer) const
{
    ToxAlterant::SaveDataInternal(writer);
    WriteOwnFormat(writer);
    WriteIntegerArray(writer, p_, "p");
}

void ToxaltShuffle::LoadDataInternal(TBagReader& reader)
{
    ToxAlterant::LoadDataInternal(reader);
    ReadOwnFormat(reader);
    TIntegerArray p;
    ReadIntegerArray(reader, p);
    if (!IsPermutation(p))
        throw EReadError("oxaltShuffle.LoadDataInternal: Invalid input.");
    // Swapped in only after the check, so refused input leaves the former permutation in place.
    p_.swap(p);
}

// ---- ToxaltNoCorrectAnswer

std::unique_ptr<TQuestion> ToxaltNoCorrectAnswer::Apply(std::unique_ptr<TQuestion> question) const
{
    AsTestQuestion(*question, "oxaltNoCorrectAnswer.Apply").AddNoCorrectAnswer();
    return question;
}

void ToxaltNoCorrectAnswer::SaveDataInternal(TBagWriter& writer) const
{
    ToxAlterant::SaveDataInternal(writer);
    WriteOwnFormat(writer);
}

void ToxaltNoCorrectAnswer::LoadDataInternal(TBagReader& reader)
{
    ToxAlterant::LoadDataInternal(reader);
    ReadOwnFormat(reader);
}

// ---- ToxaltSingleChoice

void ToxaltSingleChoice::SetSingleChoice(bool value)
{
    singleChoice_ = value;
    Changed();
}

std::unique_ptr<TQuestion> ToxaltSingleChoice::Apply(std::unique_ptr<TQuestion> question) const
{
    AsTestQuestion(*question, "oxaltSingleChoice.Apply").SetSingleChoice(singleChoice_);
    return question;
}

void ToxaltSingleChoice::SaveDataInternal(TBagWriter& writer) const
{
    ToxAlterant::SaveDataInternal(writer);
    WriteOwnFormat(writer);
    writer.WriteBoolean(singleChoice_, "SingleChoice");
}

void ToxaltSingleChoice::LoadDataInternal(TBagReader& reader)
{
    ToxAlterant::LoadDataInternal(reader);
    ReadOwnFormat(reader);
    singleChoice_ = reader.ReadBoolean();
}

// ---- ToxaltSetTestAnswerContent

ToxaltSetTestAnswerContent::ToxaltSetTestAnswerContent() : content_(std::make_unique<TPaper>())
{
    // Edits made directly to the paper arrive in OnNotify and so count as changes of the alterant.
    content_->AddObserver(*this);
}

ToxaltSetTestAnswerContent::~ToxaltSetTestAnswerContent()
{
    // Undone while content_ still exists, as members are destroyed only after this body.
    content_->RemoveObserver(*this);
}

void ToxaltSetTestAnswerContent::OnNotify(TObject& /*root*/)
{
    Changed();
}

void ToxaltSetTestAnswerContent::SetAnswerIndex(int32_t value)
{
    answerIndex_ = value;
    Changed();
}

void ToxaltSetTestAnswerContent::SetContent(const TPaper& content)
{
    // Assigning the paper may already notify through OnNotify; the block joins that with the
    // explicit Changed into one notification.
    TModifyBlock block(*this);
    content_->Assign(content);
    Changed();
}

std::unique_ptr<TQuestion>
ToxaltSetTestAnswerContent::Apply(std::unique_ptr<TQuestion> question) const
{
    TTestQuestion& test = AsTestQuestion(*question, "oxaltSetTestAnswerContent.Apply");
    // The setter and the loader take any index, because the number of answers is known only here.
    // With 4 answers, 0 to 3 pass and 4 raises.
    if (answerIndex_ < 0 || answerIndex_ >= test.GetAnswerCount())
        throw EAssertionFailed(
            Format("oxaltSetTestAnswerContent.Apply: Bad answer index %d (count=%d).", answerIndex_,
                   test.GetAnswerCount()));
    test.GetAnswers(answerIndex_).GetPaper().Assign(*content_);
    return question;
}

void ToxaltSetTestAnswerContent::SaveDataInternal(TBagWriter& writer) const
{
    ToxAlterant::SaveDataInternal(writer);
    WriteOwnFormat(writer);
    writer.WriteInteger(answerIndex_, "AnswerIndex");
    writer.WriteStorable(*content_, "Content");
}

void ToxaltSetTestAnswerContent::LoadDataInternal(TBagReader& reader)
{
    ToxAlterant::LoadDataInternal(reader);
    ReadOwnFormat(reader);
    const int32_t index = reader.ReadInteger();
    auto content = std::make_unique<TPaper>();
    reader.ReadStorable(*content);
    // The new paper has been read completely before the old one is detached, so a failed read
    // keeps the old content observed. The observer must move along, or later edits of the new
    // paper would go unnoticed.
    content_->RemoveObserver(*this);
    content_ = std::move(content);
    content_->AddObserver(*this);
    answerIndex_ = index;
}

// ---- ToxmodNoSingleChoiceHint

std::unique_ptr<TQuestion> ToxmodNoSingleChoiceHint::Apply(std::unique_ptr<TQuestion> question,
                                                           ToxAlterantList& alterants) const
{
    const TTestQuestion* test = TestQuestionOf(question);
    // A question that isn't single choice has no hint to remove, so nothing is recorded.
    if (!test || !test->GetSingleChoice())
        return question;
    auto alterant = std::make_unique<ToxaltSingleChoice>();
    alterant->SetSingleChoice(false);
    // Add returns the alterant now held by the list, so what is applied is exactly what was
    // recorded.
    return alterants.Add(std::move(alterant)).Apply(std::move(question));
}

void ToxmodNoSingleChoiceHint::SaveDataInternal(TBagWriter& writer) const
{
    ToxModifier::SaveDataInternal(writer);
    WriteOwnFormat(writer);
}

void ToxmodNoSingleChoiceHint::LoadDataInternal(TBagReader& reader)
{
    ToxModifier::LoadDataInternal(reader);
    ReadOwnFormat(reader);
}

// ---- ToxmodNoCorrectAnswer

std::unique_ptr<TQuestion> ToxmodNoCorrectAnswer::Apply(std::unique_ptr<TQuestion> question,
                                                        ToxAlterantList& alterants) const
{
    const TTestQuestion* test = TestQuestionOf(question);
    // An answer flagged tafNegative already present is enough; a second one is not added.
    if (!test || test->HasAnswerWithFlags(tafNegative, tafNegative))
        return question;
    return alterants.Add(std::make_unique<ToxaltNoCorrectAnswer>()).Apply(std::move(question));
}

void ToxmodNoCorrectAnswer::SaveDataInternal(TBagWriter& writer) const
{
    ToxModifier::SaveDataInternal(writer);
    WriteOwnFormat(writer);
}

void ToxmodNoCorrectAnswer::LoadDataInternal(TBagReader& reader)
{
    ToxModifier::LoadDataInternal(reader);
    ReadOwnFormat(reader);
}

// ---- ToxmodSetNoCorrectAnswerContent

ToxmodSetNoCorrectAnswerContent::ToxmodSetNoCorrectAnswerContent()
    : content_(std::make_unique<TPaper>())
{
    // Set before observing starts, so the default text does not count as a change.
    content_->SetText(kNoCorrectAnswerText);
    content_->AddObserver(*this);
}

ToxmodSetNoCorrectAnswerContent::~ToxmodSetNoCorrectAnswerContent()
{
    content_->RemoveObserver(*this);
}

void ToxmodSetNoCorrectAnswerContent::OnNotify(TObject& /*root*/)
{
    Changed();
}

void ToxmodSetNoCorrectAnswerContent::GetContent(TPaper& paper) const
{
    paper.Assign(*content_);
}

void ToxmodSetNoCorrectAnswerContent::SetContent(const TPaper& paper)
{
    TModifyBlock block(*this);
    content_->Assign(paper);
    Changed();
}

void ToxmodSetNoCorrectAnswerContent::ClearSourceData()
{
    content_->ClearSourceData();
}

std::unique_ptr<TQuestion>
ToxmodSetNoCorrectAnswerContent::Apply(std::unique_ptr<TQuestion> question,
                                       ToxAlterantList& alterants) const
{
    const TTestQuestion* test = TestQuestionOf(question);
    if (!test)
        return question;
    // Only an answer already there is found. An answer added by a later modifier keeps its own
    // content, so the order of the modifiers matters.
    const int index = test->IndexOfAnswerWithFlags(tafNegative, tafNegative);
    // The index is tested first, since GetAnswers must not be called with a negative one. Equal
    // content records no alterant.
    if (index < 0 || SameStorableObjects(test->GetAnswers(index).GetPaper(), *content_))
        return question;
    auto alterant = std::make_unique<ToxaltSetTestAnswerContent>();
    // The index is valid for the order of answers at this step, so recorded alterants have to be
    // applied in the order of the list.
    alterant->SetAnswerIndex(index);
    alterant->SetContent(*content_);
    return alterants.Add(std::move(alterant)).Apply(std::move(question));
}

void ToxmodSetNoCorrectAnswerContent::SaveDataInternal(TBagWriter& writer) const
{
    ToxModifier::SaveDataInternal(writer);
    WriteOwnFormat(writer);
    writer.WriteStorable(*content_, "Content");
}

void ToxmodSetNoCorrectAnswerContent::LoadDataInternal(TBagReader& reader)
{
    ToxModifier::LoadDataInternal(reader);
    ReadOwnFormat(reader);
    auto content = std::make_unique<TPaper>();
    reader.ReadStorable(*content);
    // Same exchange as in the alterant above: read first, then move the observer to the new paper.
    content_->RemoveObserver(*this);
    content_ = std::move(content);
    content_->AddObserver(*this);
}

// ---- ToxmodShuffle

std::unique_ptr<TQuestion> ToxmodShuffle::Apply(std::unique_ptr<TQuestion> question,
                                                ToxAlterantList& alterants) const
{
    const TTestQuestion* test = TestQuestionOf(question);
    if (!test)
        return question;
    // Counts the answers whose tafFixed flag is clear, as only these are permuted. With 5 answers,
    // one of them fixed, n is 4; with 0 or 1 movable answers there is just one order and nothing
    // is recorded.
    const int n = test->CountAnswersWithFlags(tafFixed, 0);
    if (n <= 1)
        return question;
    auto alterant = std::make_unique<ToxaltShuffle>();
    // The random order is drawn once, here, and kept in the alterant, so applying that alterant
    // again to the same question uses the same permutation.
    alterant->SetPermutation(MakeRandomPermutation(n, SecureRandomInt));
    return alterants.Add(std::move(alterant)).Apply(std::move(question));
}

void ToxmodShuffle::SaveDataInternal(TBagWriter& writer) const
{
    ToxModifier::SaveDataInternal(writer);
    WriteOwnFormat(writer);
}

void ToxmodShuffle::LoadDataInternal(TBagReader& reader)
{
    ToxModifier::LoadDataInternal(reader);
    ReadOwnFormat(reader);
}

/*
 * Keeps a question's text in a paper document it owns, passing text lookup, source clearing,
 * replacement and storage on to that paper after the base class has done its share.
 */
#include "mod/oxelBase/PaperQuestion.h"

#include "tech/bag/Bag.h"

namespace {

constexpr uint16_t kPaperQuestionFormat = 1;

}  // namespace

TPaperQuestion::TPaperQuestion() : question_(std::make_unique<TPaper>())
{
    // Observed from construction on; the destructor detaches before the paper is freed.
    question_->AddObserver(*this);
}

TPaperQuestion::~TPaperQuestion()
{
    question_->RemoveObserver(*this);
}

std::string TPaperQuestion::GetText() const
{
    return question_->GetPlainText();
}

void TPaperQuestion::ClearSourceData()
{
    TQuestion::ClearSourceData();
    question_->ClearSourceData();
}

int32_t TPaperQuestion::ReplaceTextInternal(std::string_view oldText, std::string_view newText)
{
    const int32_t count = TQuestion::ReplaceTextInternal(oldText, newText);
    // The result adds both counts: 2 replacements in the base and 3 in the paper give 5.
    return count + question_->ReplaceText(std::string(oldText), std::string(newText));
}

void TPaperQuestion::SaveDataInternal(TBagWriter& writer) const
{
    TQuestion::SaveDataInternal(writer);
    writer.WriteFormat(kPaperQuestionFormat);
    writer.WriteStorable(*question_, "Question");
}

void TPaperQuestion::LoadDataInternal(TBagReader& reader)
{
    TQuestion::LoadDataInternal(reader);
    // A format above 1 is refused before any of the paper is read.
    CheckFormat(reader.ReadFormat() <= kPaperQuestionFormat);
    // Reads into the existing paper, so the observer attached in the constructor stays in place.
    reader.ReadStorable(*question_);
}

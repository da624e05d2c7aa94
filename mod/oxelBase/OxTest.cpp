#include "mod/oxelBase/OxTest.h"

#include <algorithm>

#include "tech/bag/Bag.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/core/Threads.h"

OX_REGISTER_CLASS(ToxTest);

namespace {

// 2: one format word (format 1 had two); 3: an old test-wide modifier list after the root
// section; 4: an old mark scale after it; 5: the code counter; 6: both old lists are gone.
constexpr uint16_t kTestFormat = 6;

int64_t MaxTagBelow(const ToxSection& section)
{
    CheckStackDepth();
    int64_t result = 0;
    for (int i = 0; i < section.GetQuestionCount(); ++i)
        result = std::max(result, section.GetQuestions(i).GetTag());
    for (int i = 0; i < section.GetSectionCount(); ++i)
        result = std::max(result, MaxTagBelow(section.GetSections(i)));
    return result;
}

}  // namespace

ToxTest::ToxTest() : section_(std::make_unique<ToxSection>())
{
    section_->SetName("Тест");
    section_->AddObserver(*this);
    section_->AddListener(*this);
}

ToxTest::~ToxTest()
{
    section_->RemoveListener(*this);
    section_->RemoveObserver(*this);
}

void ToxTest::OnNotify(TObject& /*root*/)
{
    Changed();
}

void ToxTest::SetLastUsedQuestionTag(int64_t value)
{
    if (value == lastUsedQuestionTag_)
        return;
    lastUsedQuestionTag_ = value;
    Changed();
}

void ToxTest::AllocateQuestionTag(TQuestion& question)
{
    // Codes only grow; the counter wraps (in theory) rather than overflowing.
    const auto next = static_cast<int64_t>(static_cast<uint64_t>(lastUsedQuestionTag_) + 1);
    SetLastUsedQuestionTag(next);
    question.SetTag(next);
}

void ToxTest::AllocateQuestionTags(ToxSection& section)
{
    TModifyBlock block(*this);
    AllocateTagsOf(section);
}

void ToxTest::AllocateTagsOf(ToxSection& section)
{
    CheckStackDepth();
    for (int i = 0; i < section.GetQuestionCount(); ++i)
        AllocateQuestionTag(section.GetQuestions(i));
    for (int i = 0; i < section.GetSectionCount(); ++i)
        AllocateTagsOf(section.GetSections(i));
}

void ToxTest::ResumeTagAllocation()
{
    OX_ASSERT(tagAllocationSuspendCount_ > 0);
    --tagAllocationSuspendCount_;
}

void ToxTest::SectionAdded(ToxSection& section, ToxSection& /*parent*/)
{
    if (tagAllocationSuspendCount_ == 0)
        AllocateQuestionTags(section);
}

void ToxTest::QuestionAdded(TQuestion& question, ToxSection& /*section*/)
{
    if (tagAllocationSuspendCount_ == 0)
        AllocateQuestionTag(question);
}

void ToxTest::SaveDataInternal(TBagWriter& writer) const
{
    TStoredObject::SaveDataInternal(writer);
    writer.WriteFormat(kTestFormat);
    writer.WriteStorable(*section_, "Section");
    writer.WriteInt64(lastUsedQuestionTag_, "LastUsedQuestionTag");
}

void ToxTest::LoadDataInternal(TBagReader& reader)
{
    TStoredObject::LoadDataInternal(reader);
    const uint16_t format = reader.ReadFormat();
    CheckFormat(format <= kTestFormat);
    if (format == 1)
        CheckFormat(reader.ReadFormat() == 1);
    {
        // Stored codes survive the reading.
        TTagAllocationSuspender suspender(*this);
        reader.ReadStorable(*section_);
    }
    if (format >= 3 && format <= 5)
        reader.SkipObject();  // an old test-wide modifier list, no longer used
    if (format >= 4 && format <= 5)
        reader.SkipObject();  // an old test-wide mark scale, no longer used
    const int64_t stored = format >= 5 ? reader.ReadInt64() : 0;
    // Older tests kept no counter, and a counter below a stored code would hand that code out
    // again.
    SetLastUsedQuestionTag(std::max(stored, MaxTagBelow(*section_)));
}

std::string FormatQuestionCode(int64_t tag, TID testID)
{
    if (testID > 0)
        return Format("%lld-%lld", static_cast<long long>(tag), static_cast<long long>(testID));
    return Format("%lld", static_cast<long long>(tag));
}

/*
 * Keeps a test's sections and questions as two flat lists linked by index, and moves them through
 * a binary stream. AddSection and AddQuestion accept only indices of sections already in the list,
 * and the rest of the class builds on that rule. Loading goes through the same two methods, so a
 * summary read from a stream obeys it as well. Full names are put together on demand by following
 * parent indices.
 */
#include "mod/oxelBase/CommonTestInfo.h"

#include "mod/oxelBase/Sections.h"
#include "tech/bag/BagProcessor.h"
#include "tech/core/Streams.h"

namespace {

// Each record carries its own version word besides the one at the head of the stream. Loading
// demands equality, so raising a number makes streams written before refused; change it together
// with both the save and the load code.
constexpr uint16_t kInfoVersion = 1;
constexpr uint16_t kSectionVersion = 1;
constexpr uint16_t kQuestionVersion = 2;

}  // namespace

const TCommonSectionInfo& TCommonTestInfo::GetSections(int index) const
{
    if (index < 0 || index >= GetSectionCount())
        throw Exception(
            Format("CommonTestInfo: Bad section index %d (count = %d).", index, GetSectionCount()));
    return sections_[static_cast<size_t>(index)];
}

const TCommonQuestionInfo& TCommonTestInfo::GetQuestions(int index) const
{
    if (index < 0 || index >= GetQuestionCount())
        throw Exception(Format("CommonTestInfo: Bad question index %d (count = %d).", index,
                               GetQuestionCount()));
    return questions_[static_cast<size_t>(index)];
}

// Returns the index of the new section, which later calls use as parentIndex or sectionIndex. With
// three sections present, -1 to 2 are accepted; in an empty list only -1 is.
int32_t TCommonTestInfo::AddSection(const std::string& name, int32_t parentIndex)
{
    // A parent listed after its child could make the walk to the root endless.
    if (parentIndex < -1 || parentIndex >= GetSectionCount())
        throw Exception(Format("CommonTestInfo: Bad parent index %d of section %d.", parentIndex,
                               GetSectionCount()));
    TCommonSectionInfo info;
    info.Name = name;
    info.ParentIndex = parentIndex;
    sections_.push_back(std::move(info));
    return GetSectionCount() - 1;
}

// Questions keep the order of the calls, whatever section they belong to. The section must have
// been added before.
void TCommonTestInfo::AddQuestion(int32_t sectionIndex, const std::string& className,
                                  const std::string& typeLabel, int64_t tag)
{
    if (sectionIndex < 0 || sectionIndex >= GetSectionCount())
        throw Exception(Format("CommonTestInfo: Bad section index %d of question %d.", sectionIndex,
                               GetQuestionCount()));
    TCommonQuestionInfo info;
    info.SectionIndex = sectionIndex;
    info.ClassName = className;
    info.TypeLabel = typeLabel;
    info.Tag = tag;
    questions_.push_back(std::move(info));
}

void TCommonTestInfo::Clear()
{
    sections_.clear();
    questions_.clear();
}

// For sections A (parent -1), B (parent 0) and C (parent 1), index 2 gives the friendly names in
// the order "C - B - A". Only the starting index is checked here, since stored parents were
// checked when they were added.
std::string TCommonTestInfo::GetFullName(int sectionIndex) const
{
    const TCommonSectionInfo& section = GetSections(sectionIndex);
    std::string name = ToxSection::GetFriendlyName(section.Name);
    // AddSection lets a section name only an earlier one as parent, so the walk ends.
    for (int32_t p = section.ParentIndex; p >= 0;) {
        const TCommonSectionInfo& parent = sections_[static_cast<size_t>(p)];
        name.append(" - ").append(ToxSection::GetFriendlyName(parent.Name));
        p = parent.ParentIndex;
    }
    return name;
}

// The order and width of the writes is the format: LoadFromStream must read the same fields in the
// same sequence. Parents are written before their children because the list already has that
// order.
void TCommonTestInfo::SaveToStream(TStream& stream) const
{
    WriteStreamWord(stream, kInfoVersion);
    WriteStreamInteger(stream, GetSectionCount());
    for (const TCommonSectionInfo& s : sections_) {
        WriteStreamWord(stream, kSectionVersion);
        WriteStreamSizedString(stream, s.Name);
        WriteStreamInteger(stream, s.ParentIndex);
    }
    WriteStreamInteger(stream, GetQuestionCount());
    for (const TCommonQuestionInfo& q : questions_) {
        WriteStreamWord(stream, kQuestionVersion);
        WriteStreamInteger(stream, q.SectionIndex);
        WriteStreamSizedString(stream, q.ClassName);
        WriteStreamSizedString(stream, q.TypeLabel);
        WriteStreamInt64(stream, q.Tag);
    }
}

// Records are collected in a separate object and moved in only at the end, so an error midway
// never shows a half-read list. The old content is gone by then, even when the load fails.
void TCommonTestInfo::LoadFromStream(TInputStream& input)
{
    Clear();
    TCommonTestInfo loaded;  // a refused stream leaves this summary empty
    CheckFormat(input.ReadWord() == kInfoVersion);
    // Counts are not trusted for reservations: the lists grow as records arrive.
    const int32_t sectionCount = input.ReadInteger();
    // A zero or negative count reads no records.
    for (int32_t i = 0; i < sectionCount; ++i) {
        CheckFormat(input.ReadWord() == kSectionVersion);
        // The name is read in a statement of its own because C++ leaves the evaluation order of
        // arguments open, while the stream holds the name before the parent index.
        const std::string name = input.ReadString();
        loaded.AddSection(name, input.ReadInteger());
    }
    const int32_t questionCount = input.ReadInteger();
    for (int32_t i = 0; i < questionCount; ++i) {
        CheckFormat(input.ReadWord() == kQuestionVersion);
        // Read into locals in stream order for the same reason; only the last field may be read
        // inside the call.
        const int32_t sectionIndex = input.ReadInteger();
        const std::string className = input.ReadString();
        const std::string typeLabel = input.ReadString();
        loaded.AddQuestion(sectionIndex, className, typeLabel, input.ReadInt64());
    }
    *this = std::move(loaded);
}

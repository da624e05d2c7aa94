/*
 * Writes and reads the header of an archived work, with its section list, its question list and
 * the profile of the run, as a bag that begins with a format number. The bag is read by position,
 * so each LoadData must mirror the order of its SaveData. ToxArcHeader::LoadData fills a temporary
 * header and swaps it in, which keeps the target unchanged if reading throws. Questions refer to
 * sections, and sections to their parents, by index in the section list, and these indexes are
 * checked while reading. Bags of the first header format take a side path that turns
 * ToxWorkOptions, a mark scale and a modifier list into a profile.
 */
#include "mod/oxelBase/ArchiveHeader.h"

#include <array>
#include <utility>

#include "mod/oxelBase/BagCount.h"
#include "mod/oxelBase/Sections.h"
#include "tech/bag/Bag.h"

namespace {

// Each constant is both the format SaveData writes and the highest one LoadData accepts. Raising
// one needs a branch in the matching LoadData that still reads the earlier layout.
constexpr uint16_t kSectionHeaderFormat = 1;
constexpr uint16_t kQuestionHeaderFormat = 1;
constexpr uint16_t kWorkOptionsFormat = 2;
constexpr uint16_t kArcHeaderFormat = 2;

}  // namespace

// ---- ToxArcSectionHeader

void ToxArcSectionHeader::SaveData(TBagWriter& writer) const
{
    writer.WriteFormat(kSectionHeaderFormat);
    writer.WriteString(Name, "Name");
    writer.WriteInteger(ParentSection, "ParentSection");
}

void ToxArcSectionHeader::LoadData(TBagReader& reader)
{
    CheckFormat(reader.ReadFormat() <= kSectionHeaderFormat);
    // The string waits in a local until the last read has succeeded, so a throw midway leaves both
    // fields as they were.
    std::string name = reader.ReadString();
    ParentSection = reader.ReadInteger();
    Name = std::move(name);
}

// ---- ToxArcQuestionHeader

void ToxArcQuestionHeader::SaveData(TBagWriter& writer) const
{
    writer.WriteFormat(kQuestionHeaderFormat);
    writer.WriteInt64(Tag, "Tag");
    writer.WriteString(QuestionClassName, "QuestionClassName");
    writer.WriteInteger(SectionIndex, "SectionIndex");
}

void ToxArcQuestionHeader::LoadData(TBagReader& reader)
{
    CheckFormat(reader.ReadFormat() <= kQuestionHeaderFormat);
    // Nothing is assigned before the last read has returned. TypeLabel is not in the bag and keeps
    // its value.
    const int64_t tag = reader.ReadInt64();
    std::string className = reader.ReadString();
    SectionIndex = reader.ReadInteger();
    Tag = tag;
    QuestionClassName = std::move(className);
}

// ---- ToxWorkOptions

ToxWorkOptions::ToxWorkOptions() : resultPolicy_(std::make_unique<ToxStudentResultPolicy>()) {}

ToxWorkOptions::~ToxWorkOptions() = default;

namespace {

// Calls f for each flag in the order the bag stores them, so saving and loading cannot drift
// apart. Options is deduced as const or non-const, which lets one list serve both. Adding,
// removing or moving a flag changes the layout and needs a new format; the array in LoadData must
// also keep the same size.
template <class Options, class F>
void ForEachOptionFlag(Options& o, F f)
{
    f(o.StrictOrder, "StrictOrder");
    f(o.EditableAnswers, "EditableAnswers");
    f(o.ShuffleQuestions, "ShuffleQuestions");
    f(o.WeightsAvailable, "WeightsAvailable");
    f(o.TitlesAvailable, "TitlesAvailable");
    f(o.InstantMarks, "InstantMarks");
    f(o.InstantOverallMark, "InstantOverallMark");
    f(o.HideQuestionInfo, "HideQuestionInfo");
    f(o.ClientFullScreen, "ClientFullScreen");
    f(o.ClientShowDiagram, "ClientShowDiagram");
}

}  // namespace

void ToxWorkOptions::SaveData(TBagWriter& writer) const
{
    writer.WriteFormat(kWorkOptionsFormat);
    writer.WriteInteger(TimeLimitMinutes, "TimeLimitMinutes");
    WriteSIDs(writer, Respondents, "Respondents");
    WriteSIDs(writer, ExcludeRespondents, "ExcludeRespondents");
    WriteSIDs(writer, Instructors, "Instructors");
    WriteSIDs(writer, ExcludeInstructors, "ExcludeInstructors");
    writer.WriteInteger(SamplesPerSection, "SamplesPerSection");
    ForEachOptionFlag(*this, [&](bool flag, const char* name) { writer.WriteBoolean(flag, name); });
    writer.WriteStorable(*resultPolicy_, "ResultPolicy");
}

void ToxWorkOptions::LoadData(TBagReader& reader)
{
    const uint16_t format = reader.ReadFormat();
    CheckFormat(format <= kWorkOptionsFormat);
    // The fresh object supplies a newly built result policy, which is what a format 1 bag ends up
    // with: its data stops after the flags.
    ToxWorkOptions read;
    read.TimeLimitMinutes = reader.ReadInteger();
    read.Respondents = ReadSIDs(reader);
    read.ExcludeRespondents = ReadSIDs(reader);
    read.Instructors = ReadSIDs(reader);
    read.ExcludeInstructors = ReadSIDs(reader);
    read.SamplesPerSection = reader.ReadInteger();
    ForEachOptionFlag(read, [&](bool& flag, const char*) { flag = reader.ReadBoolean(); });
    if (format >= 2)
        reader.ReadStorable(*read.resultPolicy_);

    TimeLimitMinutes = read.TimeLimitMinutes;
    Respondents.swap(read.Respondents);
    ExcludeRespondents.swap(read.ExcludeRespondents);
    Instructors.swap(read.Instructors);
    ExcludeInstructors.swap(read.ExcludeInstructors);
    SamplesPerSection = read.SamplesPerSection;
    // The helper visits one object at a time, so the flags travel through an array: the first pass
    // fills it from read and the second empties it into this object. Equal order pairs them up,
    // with flags[0] holding StrictOrder and flags[9] ClientShowDiagram.
    std::array<bool, 10> flags{};
    size_t i = 0;
    ForEachOptionFlag(read, [&](bool flag, const char*) { flags.at(i++) = flag; });
    i = 0;
    ForEachOptionFlag(*this, [&](bool& flag, const char*) { flag = flags.at(i++); });
    // The previous policy now belongs to read and is freed on return, so a reference taken earlier
    // from ResultPolicy() must not be used after loading.
    resultPolicy_.swap(read.resultPolicy_);
}

// ---- ToxArcHeader

ToxArcHeader::ToxArcHeader() : profile_(std::make_unique<ToxTestProfile>()) {}

ToxArcHeader::~ToxArcHeader() = default;

// Builds the name from the section upwards, so the root comes last. With A (parent -1), B (parent
// 0) and C (parent 1), and friendly names equal to the stored ones, index 2 gives "C - B - A".
std::string ToxArcHeader::GetSectionFullName(int index) const
{
    OX_ASSERT(index >= 0 && index < static_cast<int>(SectionHeaders.size()));
    const ToxArcSectionHeader* section = SectionHeaders[static_cast<size_t>(index)].get();
    std::string name = ToxSection::GetFriendlyName(section->Name);
    // Only a parent standing before its child is followed, so the walk always ends.
    for (int32_t p = section->ParentSection; p >= 0 && p < index;) {
        const ToxArcSectionHeader* parent = SectionHeaders[static_cast<size_t>(p)].get();
        name.append(" - ").append(ToxSection::GetFriendlyName(parent->Name));
        // index moves up with p, so the next test compares the grandparent with the parent and the
        // indexes fall strictly.
        index = p;
        p = parent->ParentSection;
    }
    return name;
}

void ToxArcHeader::Assign(const ToxArcHeader& source)
{
    OX_ASSERT(typeid(*this) == typeid(source));
    if (&source != this)
        CloneStorableObject(source, *this);
}

std::unique_ptr<ToxArcHeader> ToxArcHeader::Clone() const
{
    return CloneStorable(*this);
}

// Exchanges the saved fields only. WorkID and WorkTitle are left out, which is how LoadData keeps
// them. A new saved field must be added here, or loading would read it and then lose it.
void ToxArcHeader::Swap(ToxArcHeader& other) noexcept
{
    std::swap(LaunchDate, other.LaunchDate);
    std::swap(ArchiveDate, other.ArchiveDate);
    std::swap(TestID, other.TestID);
    TestName.swap(other.TestName);
    SectionHeaders.swap(other.SectionHeaders);
    QuestionHeaders.swap(other.QuestionHeaders);
    Respondents.swap(other.Respondents);
    Instructors.swap(other.Instructors);
    profile_.swap(other.profile_);
}

void ToxArcHeader::SaveData(TBagWriter& writer) const
{
    writer.WriteFormat(kArcHeaderFormat);
    writer.WriteDateTime(LaunchDate, "LaunchDate");
    writer.WriteDateTime(ArchiveDate, "ArchiveDate");
    writer.WriteID(TestID, "TestID");
    writer.WriteString(TestName, "TestName");
    // The count goes before the elements because ReadFields needs it to know how many to read.
    writer.WriteInteger(static_cast<int32_t>(SectionHeaders.size()), "SectionHeaderCount");
    for (size_t i = 0; i < SectionHeaders.size(); ++i)
        writer.WriteStorable(*SectionHeaders[i], Format("SectionHeaders[%zu]", i));
    writer.WriteInteger(static_cast<int32_t>(QuestionHeaders.size()), "QuestionHeaderCount");
    for (size_t i = 0; i < QuestionHeaders.size(); ++i)
        writer.WriteStorable(*QuestionHeaders[i], Format("QuestionHeaders[%zu]", i));
    writer.WriteStorable(*profile_, "Profile");
    WriteSIDs(writer, Respondents, "Respondents");
    WriteSIDs(writer, Instructors, "Instructors");
}

void ToxArcHeader::LoadData(TBagReader& reader)
{
    // If ReadFields throws, only this temporary is lost.
    ToxArcHeader read;
    read.ReadFields(reader);
    Swap(read);
}

// Reads into a fresh header.
void ToxArcHeader::ReadFields(TBagReader& reader)
{
    const uint16_t format = reader.ReadFormat();
    CheckFormat(format <= kArcHeaderFormat);
    LaunchDate = reader.ReadDateTime();
    ArchiveDate = reader.ReadDateTime();
    TestID = reader.ReadID();
    TestName = reader.ReadString();
    // Format 1 has its settings between the test's name and the section count, so they must be
    // consumed here for the count to be read from the right place.
    if (format < 2)
        ReadOldSettings(reader);

    const int32_t sectionCount = ReadListCount(reader, "oxArcHeader", "section header");
    for (int32_t i = 0; i < sectionCount; ++i) {
        auto section = std::make_unique<ToxArcSectionHeader>();
        // The check that follows admits parents from -1 to i - 1: section 0 can only be a root,
        // while section 2 may name -1, 0 or 1.
        reader.ReadStorable(*section);
        // Pre-order puts every parent first; anything else is damage and could make the
        // walk to the root endless.
        if (section->ParentSection < -1 || section->ParentSection >= i)
            throw EReadError(Format("oxArcHeader: Bad parent index %d of section %d.",
                                    section->ParentSection, i));
        SectionHeaders.push_back(std::move(section));
    }
    const int32_t questionCount = ReadListCount(reader, "oxArcHeader", "question header");
    for (int32_t i = 0; i < questionCount; ++i) {
        auto question = std::make_unique<ToxArcQuestionHeader>();
        reader.ReadStorable(*question);
        // All sections are in by now, so sectionCount is the list's size. With no sections, any
        // question is refused.
        if (question->SectionIndex < 0 || question->SectionIndex >= sectionCount)
            throw EReadError(Format("oxArcHeader: Bad section index %d of question %d.",
                                    question->SectionIndex, i));
        QuestionHeaders.push_back(std::move(question));
    }
    // For format 1 the profile and both subject lists were already filled by ReadOldSettings.
    if (format >= 2) {
        reader.ReadStorable(*profile_);
        Respondents = ReadSIDs(reader);
        Instructors = ReadSIDs(reader);
    }
}

// The first format kept the older settings, a mark scale and a modifier list after the test's
// name; the profile is rebuilt from them.
void ToxArcHeader::ReadOldSettings(TBagReader& reader)
{
    // The three objects are read whole and in bag order, even though some options, such as
    // StrictOrder and the exclude lists, are not carried over.
    ToxWorkOptions options;
    reader.ReadStorable(options);
    ToxMarkScale scale;
    reader.ReadStorable(scale);
    ToxModifierList modifiers;
    reader.ReadStorable(modifiers);

    ToxTestProfile& profile = *profile_;
    // Clearing first gives settings without an older counterpart their cleared state.
    profile.Clear();
    profile.GetResultPolicy().Assign(options.ResultPolicy());
    Respondents = options.Respondents;
    Instructors = options.Instructors;
    ToxWorkConfiguration& c = profile.GetConfiguration();
    // The older options mark "no limit" and "all questions" with -1, the configuration with 0. So
    // -1 becomes 0, and a limit of 45 stays 45.
    c.SetTimeLimitMinutes(options.TimeLimitMinutes == -1 ? 0 : options.TimeLimitMinutes);
    c.SetQuestionsPerSection(options.SamplesPerSection == -1 ? 0 : options.SamplesPerSection);
    c.EditableAnswers = options.EditableAnswers;
    c.ShuffleQuestions = options.ShuffleQuestions;
    c.WeightsAvailable = options.WeightsAvailable;
    c.ClientBrowsableQuestions = options.TitlesAvailable;
    c.InstantQuestionResults = options.InstantMarks;
    c.InstantOverallPercent = options.InstantOverallMark;
    profile.GetMarkScale().Assign(scale);
    profile.GetModifierList().Assign(modifiers);
}

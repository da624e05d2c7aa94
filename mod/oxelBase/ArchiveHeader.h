#pragma once
// The header of an archived work: when the task ran, the test it was made from with its
// sections and archived question kinds, the profile it ran with and who was assigned to it.
// Also the older form of a task's settings that headers of the first format carry.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelSystem/Identifiers.h"
#include "tech/core/Streams.h"

class ToxArcSectionHeader : public TSolidInterfacedObject, public IStorable {
    OX_CLASS(ToxArcSectionHeader, TSolidInterfacedObject);

public:
    ToxArcSectionHeader() = default;
    ToxArcSectionHeader(std::string name, int32_t parentSection)
        : Name(std::move(name)), ParentSection(parentSection)
    {}

    std::string Name;
    int32_t ParentSection = -1;  // index in the header's list; -1 for the root

    void SaveData(TBagWriter& writer) const override;
    void LoadData(TBagReader& reader) override;
};

class ToxArcQuestionHeader : public TSolidInterfacedObject, public IStorable {
    OX_CLASS(ToxArcQuestionHeader, TSolidInterfacedObject);

public:
    ToxArcQuestionHeader() = default;
    ToxArcQuestionHeader(int64_t tag, std::string questionClassName, int32_t sectionIndex)
        : Tag(tag), QuestionClassName(std::move(questionClassName)), SectionIndex(sectionIndex)
    {}

    int64_t Tag = 0;                // the question code
    std::string QuestionClassName;  // the kind's registry name
    int32_t SectionIndex = 0;       // index in the header's section list
    std::string TypeLabel;          // in memory only: the kind's label, set by the viewers

    void SaveData(TBagWriter& writer) const override;
    void LoadData(TBagReader& reader) override;
};

// A task's settings as the first archive format kept them.
class ToxWorkOptions : public TSolidInterfacedObject, public IStorable {
    OX_CLASS(ToxWorkOptions, TSolidInterfacedObject);

public:
    ToxWorkOptions();
    ~ToxWorkOptions() override;
    ToxWorkOptions(const ToxWorkOptions&) = delete;
    ToxWorkOptions& operator=(const ToxWorkOptions&) = delete;

    int32_t TimeLimitMinutes = -1;  // -1: none
    TSIDArray Respondents;
    TSIDArray ExcludeRespondents;
    TSIDArray Instructors;
    TSIDArray ExcludeInstructors;
    int32_t SamplesPerSection = -1;  // -1: all
    bool StrictOrder = false;
    bool EditableAnswers = false;
    bool ShuffleQuestions = false;
    bool WeightsAvailable = false;
    bool TitlesAvailable = false;
    bool InstantMarks = false;
    bool InstantOverallMark = false;
    bool HideQuestionInfo = false;
    bool ClientFullScreen = false;
    bool ClientShowDiagram = false;

    ToxStudentResultPolicy& ResultPolicy() { return *resultPolicy_; }
    const ToxStudentResultPolicy& ResultPolicy() const { return *resultPolicy_; }

    void SaveData(TBagWriter& writer) const override;
    // Formats 1 and 2; the first has no result policy (it is cleared). The options are
    // unchanged when the bag is refused.
    void LoadData(TBagReader& reader) override;

private:
    std::unique_ptr<ToxStudentResultPolicy> resultPolicy_;
};

class ToxArcHeader : public TSolidInterfacedObject, public IStorable {
    OX_CLASS(ToxArcHeader, TSolidInterfacedObject);

public:
    ToxArcHeader();
    ~ToxArcHeader() override;
    ToxArcHeader(const ToxArcHeader&) = delete;
    ToxArcHeader& operator=(const ToxArcHeader&) = delete;

    TDateTime LaunchDate = 0;   // the task's test program started
    TDateTime ArchiveDate = 0;  // the task was archived
    TID TestID = 0;             // the test the task was made from
    std::string TestName;
    // The test's sections in pre-order: a section's parent stands before it.
    std::vector<std::unique_ptr<ToxArcSectionHeader>> SectionHeaders;
    // One per archived source question.
    std::vector<std::unique_ptr<ToxArcQuestionHeader>> QuestionHeaders;
    TSIDArray Respondents;  // the subjects the task was assigned to
    TSIDArray Instructors;  // the subjects allowed to supervise it
    // In memory only, set by the viewers and kept when a bag is loaded: the stored work's ID
    // and name.
    TID WorkID = 0;
    std::string WorkTitle;

    // The profile the task ran with.
    ToxTestProfile& Profile() { return *profile_; }
    const ToxTestProfile& Profile() const { return *profile_; }

    // The section's friendly name, then " - " and each ancestor's friendly name. Worked out
    // on each call: stored, the names of a deep tree would grow with the square of its size.
    std::string GetSectionFullName(int index) const;

    // source must be of exactly this class; copied through the bag (WorkID and WorkTitle stay).
    void Assign(const ToxArcHeader& source);
    std::unique_ptr<ToxArcHeader> Clone() const;
    void Swap(ToxArcHeader& other) noexcept;

    void SaveData(TBagWriter& writer) const override;
    // Formats 1 and 2 (the first rebuilds the profile from the older settings). The header is
    // unchanged when the bag is refused, also for a section whose parent does not stand
    // before it or a question whose section does not exist.
    void LoadData(TBagReader& reader) override;

private:
    void ReadFields(TBagReader& reader);
    void ReadOldSettings(TBagReader& reader);

    std::unique_ptr<ToxTestProfile> profile_;
};

#pragma once
// What a respondent may see of a finished session: overall, per-question and per-section
// results computed from the test, the profile and the session outcome, with whatever the
// profile's result policy hides taken out. The policy travels with the result so the client
// shows exactly what was left in.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mod/oxelBase/QuestionState.h"
#include "mod/oxelBase/WorkConfiguration.h"
#include "tech/bag/Versioned.h"
#include "tech/core/Streams.h"

class ToxTest;
class ToxTestProfile;
class ToxSessionOutcome;

class ToxStudentQuestionResult : public TSolidInterfacedObject, public IStorable {
    OX_CLASS(ToxStudentQuestionResult, TSolidInterfacedObject);

public:
    int32_t Weight = 0;         // 1 when weights are hidden
    float PartRight = 0;        // -1 unanswered; 0 when hidden
    int32_t SectionIndex = -1;  // into the section results; -1 when hidden
    std::unique_ptr<TQuestionState> EmptyAnswer;
    std::unique_ptr<TQuestionState> UserAnswer;   // none when not answered
    std::unique_ptr<TQuestionState> RightAnswer;  // none when hidden

    void SaveData(TBagWriter& writer) const override;
    // Unchanged when the bag is refused.
    void LoadData(TBagReader& reader) override;
};

class ToxStudentSectionResult : public TSolidInterfacedObject, public IStorable {
    OX_CLASS(ToxStudentSectionResult, TSolidInterfacedObject);

public:
    std::string Name;
    float PartRight = 0;
    int32_t QuestionCount = 0;
    double WeightRight = 0;
    int32_t WeightTotal = 0;

    void SaveData(TBagWriter& writer) const override;
    void LoadData(TBagReader& reader) override;
};

class ToxStudentSessionResult : public TSolidInterfacedObject, public IStorable {
    OX_CLASS(ToxStudentSessionResult, TSolidInterfacedObject);

public:
    ToxStudentSessionResult();
    ~ToxStudentSessionResult() override;
    ToxStudentSessionResult(const ToxStudentSessionResult&) = delete;
    ToxStudentSessionResult& operator=(const ToxStudentSessionResult&) = delete;

    // The result the policy of profile lets the respondent see; names, test name and
    // registration date are left for the caller. An outcome of total weight below 1, a slot
    // without its right or empty answer, or a source question outside the test is a
    // programming error.
    static std::unique_ptr<ToxStudentSessionResult>
    Generate(const ToxTest& test, const ToxTestProfile& profile, const ToxSessionOutcome& outcome);

    std::string LastName;
    std::string FirstName;
    std::string MiddleName;
    std::string GroupName;
    std::string TestName;
    TDateTime RegDate = 0;
    float PartRight = 0;
    std::string Mark;
    int32_t QuestionCount = 0;
    double WeightRight = 0;
    int32_t WeightTotal = 0;

    void Assign(const ToxStudentSessionResult& source);
    int GetQuestionResultCount() const { return static_cast<int>(questionResults_.size()); }
    const ToxStudentQuestionResult& GetQuestionResults(int index) const;
    int GetSectionResultCount() const { return static_cast<int>(sectionResults_.size()); }
    const ToxStudentSectionResult& GetSectionResults(int index) const;
    const ToxStudentResultPolicy& GetPolicy() const { return *policy_; }
    ToxStudentResultPolicy& GetPolicy() { return *policy_; }
    // A result put together piece by piece (the windows' tests).
    void AddQuestionResult(std::unique_ptr<ToxStudentQuestionResult> result)
    {
        questionResults_.push_back(std::move(result));
    }
    void AddSectionResult(std::unique_ptr<ToxStudentSectionResult> result)
    {
        sectionResults_.push_back(std::move(result));
    }

    void SaveData(TBagWriter& writer) const override;
    // Unchanged when the bag is refused.
    void LoadData(TBagReader& reader) override;

private:
    std::vector<std::unique_ptr<ToxStudentQuestionResult>> questionResults_;
    std::vector<std::unique_ptr<ToxStudentSectionResult>> sectionResults_;
    std::unique_ptr<ToxStudentResultPolicy> policy_;
};

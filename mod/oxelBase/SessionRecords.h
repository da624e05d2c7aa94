#pragma once
// Records of a running task passed between the test server and its clients in their stream
// forms: the stage of one respondent's session, the monitor's view of every respondent, and
// every answer given in the task. Each reader needs the exact version word it writes; a
// record that fails to read leaves the receiving object as it was.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mod/oxelSystem/Identifiers.h"
#include "tech/core/Streams.h"

class ToxWorkConfiguration;

// One question of a session as the respondent's client sees it.
struct TQuestionInfo {
    int32_t Weight = 1;       // 1 when the profile hides weights
    bool Answered = false;    // bit 0 of the flag byte
    float PartRight = -1.0f;  // -1 when unanswered or not shown

    void SaveToStream(TStream& stream) const;
    void LoadFromStream(TInputStream& input);
};

class ToxTestStage {
public:
    ToxTestStage() = default;
    ToxTestStage(const ToxTestStage&) = delete;
    ToxTestStage& operator=(const ToxTestStage&) = delete;

    // The stage a session without a server starts from: one unanswered question per planned
    // weight, the whole time limit left, the running part right 0 when shown.
    static std::unique_ptr<ToxTestStage> CreateLocal(const ToxWorkConfiguration& configuration,
                                                     const std::vector<int32_t>& weights);

    void AddQuestion(std::unique_ptr<TQuestionInfo> info);
    void ClearQuestions() { questions_.clear(); }
    int GetQuestionCount() const { return static_cast<int>(questions_.size()); }
    TQuestionInfo& GetQuestions(int index) const;

    TDateTime TimeRemaining = -1;  // days; -1 without a deadline
    int32_t QuestionOrdinal = 0;
    bool EditableAnswers = false;
    TDateTime TimeLimit = -1;  // days; -1 without a limit
    float PartRight = -1.0f;   // -1 when not shown
    bool BrowsableQuestions = false;

    void SaveToStream(TStream& stream) const;
    void LoadFromStream(TInputStream& input);

private:
    std::vector<std::unique_ptr<TQuestionInfo>> questions_;
};

// The time left of a session that runs without a server: measured on the injectable clock
// from the moment the timer is made.
class ToxSessionTimer {
public:
    explicit ToxSessionTimer(TDateTime timeLimit);
    // -1 without a limit; otherwise the limit less the time elapsed, never below 0.
    TDateTime GetTimeRemaining() const;

private:
    TDateTime timeLimit_;
    int64_t startMs_;
};

class ToxRespondent {
public:
    TSID SID = 0;
    std::string LastName;
    std::string FirstName;
    std::string MiddleName;
    TSID GroupSID = 0;
    std::string GroupName;
    bool Finished = false;
    bool Banned = false;
    uint32_t LastIP = 0;  // first octet in the lowest byte
    TDateTime RegDate = 0;
    TDateTime LastDate = 0;
    TDateTime Deadline = 0;  // 0 when none
    int32_t WeightTotal = 0;
    int32_t WeightDone = 0;
    float WeightRight = 0;
    std::string Mark;

    void Assign(const ToxRespondent& source);
    std::unique_ptr<ToxRespondent> Clone() const;
    float GetPartDone() const;
    float GetPartRight() const;
    float GetPartWrong() const;
    std::string GetShortName() const;
    std::string GetFullName() const;

    void SaveToStream(TStream& stream) const;
    void LoadFromStream(TInputStream& input);
};

class ToxWorkProgress {
public:
    ToxWorkProgress() = default;
    ToxWorkProgress(const ToxWorkProgress&) = delete;
    ToxWorkProgress& operator=(const ToxWorkProgress&) = delete;

    TDateTime ServerTime = 0;

    void Clear() { respondents_.clear(); }
    void AddRespondent(std::unique_ptr<ToxRespondent> respondent);
    int GetRespondentCount() const { return static_cast<int>(respondents_.size()); }
    ToxRespondent& GetRespondents(int index) const;
    int IndexOfRespondent(TSID sid) const;
    ToxRespondent* FindRespondent(TSID sid) const;
    ToxRespondent& GetRespondentBySID(TSID sid) const;
    // Overwrites the respondents present in both with the other's copies, appends the rest.
    void Merge(const ToxWorkProgress& other);
    // -1 without a deadline; otherwise the deadline less the server time, never below 0.
    TDateTime GetTimeRemaining(const ToxRespondent& respondent) const;

    void SaveToStream(TStream& stream) const;
    void LoadFromStream(TInputStream& input);

private:
    std::vector<std::unique_ptr<ToxRespondent>> respondents_;
};

class TQuestionProgressItem {
public:
    virtual ~TQuestionProgressItem() = default;

    TSID SID = 0;
    std::string Title;
    int32_t QuestionOrdinal = 0;
    int32_t SourceIndex = -1;  // flat index in the task's test
    int32_t Weight = 0;
    float PartRight = -1.0f;  // -1 until answered

    void Assign(const TQuestionProgressItem& source);
    std::unique_ptr<TQuestionProgressItem> Clone() const;

    void SaveToStream(TStream& stream) const;
    void LoadFromStream(TInputStream& input);
};

class TQuestionProgress {
public:
    TQuestionProgress() = default;
    virtual ~TQuestionProgress() = default;
    TQuestionProgress(const TQuestionProgress&) = delete;
    TQuestionProgress& operator=(const TQuestionProgress&) = delete;

    int64_t TestID = 0;

    void Clear() { items_.clear(); }
    void AddItem(std::unique_ptr<TQuestionProgressItem> item);
    int GetItemCount() const { return static_cast<int>(items_.size()); }
    TQuestionProgressItem& GetItems(int index) const;
    int IndexOfItem(int32_t questionOrdinal, TSID sid) const;

    void SaveToStream(TStream& stream) const;
    void LoadFromStream(TInputStream& input);

protected:
    // The item class this list reads into.
    virtual std::unique_ptr<TQuestionProgressItem> CreateItem() const;

private:
    std::vector<std::unique_ptr<TQuestionProgressItem>> items_;
};

// Totals of one question over many answers.
struct TQuestionAggregate {
    int64_t CountTotal = 0;
    int64_t CountDone = 0;
    double CountRight = 0;
    int64_t WeightTotal = 0;
    int64_t WeightDone = 0;
    double WeightRight = 0;
    double StdDeviation = 0;

    double GetCountWrong() const { return static_cast<double>(CountDone) - CountRight; }
    double GetWeightWrong() const { return static_cast<double>(WeightDone) - WeightRight; }
    // Each ratio is 0 when its divisor is not above 0.
    float GetPartCountDone() const;
    float GetPartCountRight() const;
    float GetPartCountWrong() const;
    float GetWeightAverage() const;
    float GetPartWeightDone() const;
    float GetPartWeightRight() const;
    float GetPartWeightWrong() const;
};

class TQuestionSummaryItem : public TQuestionProgressItem {
public:
    TQuestionAggregate& Aggregate() { return *aggregate_; }
    const TQuestionAggregate& Aggregate() const { return *aggregate_; }
    const TQuestionProgressItem* Source = nullptr;  // not owned

private:
    std::unique_ptr<TQuestionAggregate> aggregate_ = std::make_unique<TQuestionAggregate>();
};

class TQuestionSummary : public TQuestionProgress {
public:
    TQuestionSummaryItem& GetItems(int index) const;

protected:
    std::unique_ptr<TQuestionProgressItem> CreateItem() const override;
};

// Status byte of a respondent's session as the test service replies it.
enum TTestSessionStatus : uint8_t {
    tssNotRegistered = 0,
    tssOpen = 1,
    tssFinished = 2,
    tssTimeOut = 3,
    tssBanned = 4,
};

// The code unchanged when it is a status; "Bad test session status code: %d." otherwise.
TTestSessionStatus CheckTestSessionStatus(int code);
// The status the server reports for a respondent's record (none: not registered).
TTestSessionStatus DecideTestSessionStatus(const ToxRespondent* respondent, TDateTime serverTime);

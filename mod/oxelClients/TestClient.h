#pragma once
// The client of one running task: every command of a student's test window and of a
// teacher's monitors goes to the task's test program on the channel numbered by the task ID.
// A client holds nothing but its transmitter and the task; each thread makes its own.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mod/oxelSystem/Identifiers.h"
#include "mod/oxelSystem/NetSupport.h"

class TCommonTestInfo;
class TQuestion;
class TQuestionProgress;
class TQuestionState;
class ToxStudentSessionResult;
class ToxTestProfile;
class ToxTestStage;
class ToxWorkProgress;

// One respondent's question as a teacher opens it.
struct TUserQuestion {
    std::unique_ptr<TQuestion> Question;  // stripped of its right answer
    float PartRight = -1.0f;              // -1 while unanswered
    std::unique_ptr<TQuestionState> RightAnswer;
    std::unique_ptr<TQuestionState> UserAnswer;  // null while unanswered
};

class ToxTestClient : public ToxClient {
public:
    ToxTestClient(TTransmitter& transmitter, TID serviceID)
        : ToxClient(transmitter), serviceID_(serviceID)
    {}

    TID ServiceID() const { return serviceID_; }

    // Student commands.
    // The session's status code, 0..4; any other byte is refused.
    int32_t QueryTestSessionStatus();
    void RegisterRespondent();
    // Appends the questions to list; on a failure the list is left as it was.
    void GetQuestions(std::vector<std::unique_ptr<TQuestion>>& list);
    void GetStage(ToxTestStage& stage);
    // Sends the whole answer stream from its start; -1 for a result the profile hides and
    // for the time left of a task without a deadline.
    void SetAnswer(int32_t questionIndex, TStream& answer, TDateTime& timeLeft,
                   float& overallPartRight, float& partRight);
    void FinishWork();
    void GetStudentSessionResult(ToxStudentSessionResult& result);

    // Teacher commands.
    std::unique_ptr<TCommonTestInfo> GetTestInfo();
    // The rows changed since lastStamp into progress; returns the stamp to send next time.
    int64_t GetProgress(ToxWorkProgress& progress, int64_t lastStamp);
    // The same for the questions of the listed respondents (all when the list is empty).
    int64_t GetQuestionProgress(const TSIDArray& sids, int64_t lastStamp,
                                TQuestionProgress& progress);
    TUserQuestion GetUserQuestion(TSID sid, int32_t ordinal);
    // ban false lifts the ban.
    void BanUsers(const TSIDArray& sids, bool ban);
    void ContinueWork(const TSIDArray& sids);
    // limit: minutes as text; a leading sign moves the present deadline.
    void SetTimeLimit(const TSIDArray& sids, const std::string& limit);
    void Archive();
    std::unique_ptr<ToxTestProfile> GetProfile(bool& mayChange);
    void SetProfile(const ToxTestProfile& profile);

private:
    std::unique_ptr<TInputStream> Send(const std::string& command, TStream* request,
                                       const std::string& caption);

    TID serviceID_;
};

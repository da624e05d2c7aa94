#pragma once
// Taking a test without a server: the session draws its questions itself, evaluates every
// answer at once and, when it ends, shows the student's result. In player mode (the
// standalone player programs) the process's exit code carries the result.

#include <memory>
#include <string>
#include <vector>

#include "mod/oxelVisual/TestSessionConnector.h"

class TQuestion;
class TQuestionState;
class ToxPlan;
class ToxSessionOutcome;
class ToxTest;
class ToxTestProfile;

// A copy of an answer and its evaluation (0..1).
struct ToxEvaluatedAnswer {
    std::unique_ptr<TQuestionState> State;
    float Evaluation = 0;
};

// The names the session passes to the result; RespondentName is shown in the window.
struct ToxLocalSessionNames {
    std::string LastName;
    std::string FirstName;
    std::string MiddleName;
    std::string RespondentName;
    std::string GroupName;
};

class ToxLocalTestSessionConnector : public ToxTestSessionConnector {
public:
    // Takes the test and the profile and draws the plan; the plan's failures pass on.
    ToxLocalTestSessionConnector(std::unique_ptr<ToxTest> test,
                                 std::unique_ptr<ToxTestProfile> profile, bool playerMode,
                                 ToxLocalSessionNames names, bool madeWith);
    ~ToxLocalTestSessionConnector() override;

    void GetStage(ToxTestStage& stage) override;
    void GetQuestions(std::vector<std::unique_ptr<TQuestion>>& questions) override;
    void FinishWork(bool showResults, const std::vector<std::unique_ptr<TQuestion>>& questions,
                    bool& quitApplication) override;
    // A failed evaluation raises the test error message and stores nothing.
    void SetAnswer(int32_t questionIndex, const TQuestionState& state) override;
    int32_t GetUnsentAnswerCount() override { return 0; }
    bool IsAnswerUnsent(int32_t) override { return false; }
    std::string GetRespondentName() override { return names_.RespondentName; }
    bool EnforcesTimeLimit() override { return true; }

    const ToxPlan& Plan() const { return *plan_; }
    // Null while the plan item is not answered.
    const ToxEvaluatedAnswer* Answer(int index) const;
    // One slot per plan item, in order.
    std::unique_ptr<ToxSessionOutcome> BuildOutcome() const;

private:
    // The plan item's question: its source cloned, the item's alterants applied.
    std::unique_ptr<TQuestion> PrepareQuestion(int index) const;

    std::unique_ptr<ToxTest> test_;
    std::unique_ptr<ToxTestProfile> profile_;
    std::unique_ptr<ToxPlan> plan_;
    std::vector<std::unique_ptr<ToxEvaluatedAnswer>> answers_;
    bool playerMode_;
    bool madeWith_;
    ToxLocalSessionNames names_;
};

class ToxLocalTestSession {
public:
    ToxLocalTestSession() = delete;

    // Shows the student's test window on a new local connector, which takes the test and the
    // profile. Raises when the plan cannot be drawn or the window fails to start.
    static void Open(std::unique_ptr<ToxTest> test, std::unique_ptr<ToxTestProfile> profile,
                     bool playerMode, ToxLocalSessionNames names, bool madeWith);

    // round(weight right / weight total x 100) + 10, halves to the even neighbour: 0 % gives
    // 10 and 100 % gives 110. The total must be positive.
    static int PlayerExitCode(double weightRight, int64_t weightTotal);
    // The exit code a player session set when it finished; 0 before.
    static int FinishedExitCode();
};

#pragma once
// The session of a student's test window over the network: commands of the main thread go
// through the connector's transmitter to the task's test program; answers go through the
// answer thread, and its outcomes come back to the main thread as the connector's events.
// Opening a task as a student is the command "oxOpenTaskAsStudentCommand".

#include <cstdint>
#include <memory>
#include <string>

#include "mod/oxelSystem/Identifiers.h"
#include "mod/oxelVisual/SetAnswerThread.h"
#include "mod/oxelVisual/TestSessionConnector.h"

class QObject;
class TTransmitter;
class ToxTestClient;

struct TNetSessionOptions {
    std::string RespondentName;
    int RetryIntervalMs = TSetAnswerThread::kRetryIntervalMs;
    // Null: a transmitter of the thread's own, made from the connector's transmitter.
    TAnswerSenderFactory MakeSender;
};

class ToxNetTestSessionConnector : public ToxTestSessionConnector {
public:
    // Main thread. Uses transmitter without owning it.
    ToxNetTestSessionConnector(TTransmitter& transmitter, TID taskID,
                               TNetSessionOptions options = {});
    // Main thread. Owns transmitter.
    ToxNetTestSessionConnector(std::unique_ptr<TTransmitter> transmitter, TID taskID,
                               TNetSessionOptions options = {});
    // Stops the answer thread, interrupting a send in progress; queued answers are lost.
    ~ToxNetTestSessionConnector() override;

    TID TaskID() const { return taskID_; }
    ToxTestClient& Client() const { return *client_; }

    void GetStage(ToxTestStage& stage) override;
    void GetQuestions(std::vector<std::unique_ptr<TQuestion>>& questions) override;
    void FinishWork(bool showResults, const std::vector<std::unique_ptr<TQuestion>>& questions,
                    bool& quitApplication) override;
    void SetAnswer(int32_t questionIndex, const TQuestionState& state) override;
    int32_t GetUnsentAnswerCount() override;
    bool IsAnswerUnsent(int32_t questionIndex) override;
    std::string GetRespondentName() override { return respondentName_; }
    bool EnforcesTimeLimit() override { return false; }

    // Delivers the responses waiting from the answer thread as events (the posted call does
    // this; the tests call it to deliver at once).
    void HandleThreadMessage();

private:
    void Start(TNetSessionOptions options);

    std::unique_ptr<TTransmitter> ownedTransmitter_;
    TTransmitter& transmitter_;
    TID taskID_;
    std::string respondentName_;
    std::unique_ptr<ToxTestClient> client_;
    std::unique_ptr<QObject> sink_;  // main-thread receiver of the thread's posted calls
    std::unique_ptr<TSetAnswerThread> thread_;
};

#pragma once
// The answer thread of a network test session: answers wait in a queue and leave one at a
// time over a connection of the thread's own, so the student's window never waits for the
// network. A newer answer to a question replaces its unsent older one; a failed send is
// reported and tried again after the retry interval; the outcomes wait in a second queue
// until the main thread fetches them.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "mod/oxelSystem/Identifiers.h"
#include "tech/core/Streams.h"
#include "tech/core/Threads.h"

class TQuestionState;

struct TSetAnswerRequest {
    int32_t QuestionIndex = 0;
    std::string Answer;  // the answer state's bag
    int64_t Sequence = 0;
};

struct TSetAnswerResponse {
    int32_t QuestionIndex = -1;  // -1 for a failure
    bool Failure = false;
    std::string Message;
    TDateTime TimeLeft = -1;  // days
    float TotalPartRight = -1;
    float QuestionPartRight = -1;
};

// One answer's trip to the server, made on the answer thread.
class IAnswerSender {
public:
    virtual ~IAnswerSender() = default;
    virtual void SetAnswer(int32_t questionIndex, TStream& answer, TDateTime& timeLeft,
                           float& totalPartRight, float& questionPartRight) = 0;
};

// Makes the sender on the answer thread; quit is the thread's quit event, which must cancel
// a send in progress.
using TAnswerSenderFactory = std::function<std::unique_ptr<IAnswerSender>(TEvent& quit)>;

// The sender over a transmitter of its own made from config (TTransmitter::GetConfig):
// silent, 30 s time-out, cancelled by the quit event.
TAnswerSenderFactory NetAnswerSender(std::unique_ptr<TFastMemoryStream> config, TID taskID);

class TSetAnswerThread : public TInitializableThread {
public:
    static constexpr int kRetryIntervalMs = 10000;
    static constexpr int kSendTimeoutMs = 30000;

    // Starts at once. notify runs on the answer thread after each new response (outside the
    // lock); it hands the fetching over to the main thread.
    TSetAnswerThread(TAnswerSenderFactory makeSender, std::function<void()> notify,
                     int retryIntervalMs = kRetryIntervalMs);
    ~TSetAnswerThread() override;

    // Main thread.
    void QueueAnswer(int32_t questionIndex, const TQuestionState& state);
    int32_t GetPendingCount();
    bool IsAnswerPending(int32_t questionIndex);
    // The oldest response; false when there is none.
    bool FetchResponse(TSetAnswerResponse& response);

protected:
    void SafeExecute() override;

private:
    bool TakeOldest(TSetAnswerRequest& request);
    void Confirm(const TSetAnswerRequest& sent, TSetAnswerResponse response);
    void PostFailure(const std::string& message);
    // True when the quit event came first.
    bool WaitRetryInterval();

    TAnswerSenderFactory makeSender_;
    std::function<void()> notify_;
    int retryIntervalMs_;
    std::mutex lock_;  // the queues and the sequence counter
    std::deque<TSetAnswerRequest> requests_;
    std::deque<TSetAnswerResponse> responses_;
    int64_t sequence_ = 0;
    TEvent queueEvent_{true, false};
};

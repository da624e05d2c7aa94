/*
 * Moves answers from the window to the server on a worker thread. QueueAnswer stores a serialized
 * state in requests_ and raises queueEvent_; the loop in SafeExecute copies the oldest request,
 * sends it with the lock released, then either confirms it or posts a failure and waits before the
 * next try. A request stays queued until its send is confirmed, so a failure loses nothing. Both
 * queues and the sequence counter are touched only under lock_.
 */
#include "mod/oxelVisual/SetAnswerThread.h"

#include <algorithm>

#include "mod/oxelBase/QuestionState.h"
#include "mod/oxelClients/TestClient.h"
#include "mod/oxelSystem/Transmitter.h"
#include "tech/bag/Bag.h"

namespace {

// How often the retry wait looks at the clock again, so that a moved test clock is noticed.
constexpr int kClockPollMs = 50;

class TNetAnswerSender : public IAnswerSender {
public:
    TNetAnswerSender(TStream& config, TID taskID, TEvent& quit)
        : transmitter_(TTransmitter::CreateMatchingConfig(config, true)),
          client_(*transmitter_, taskID)
    {
        transmitter_->SetTimeout(TSetAnswerThread::kSendTimeoutMs);
        transmitter_->SetCancelEvent(&quit);
    }

    void SetAnswer(int32_t questionIndex, TStream& answer, TDateTime& timeLeft,
                   float& totalPartRight, float& questionPartRight) override
    {
        client_.SetAnswer(questionIndex, answer, timeLeft, totalPartRight, questionPartRight);
    }

private:
    // Declared before client_, which is built on it and so must be destroyed first.
    std::unique_ptr<TTransmitter> transmitter_;
    ToxTestClient client_;
};

}  // namespace

TAnswerSenderFactory NetAnswerSender(std::unique_ptr<TFastMemoryStream> config, TID taskID)
{
    // std::function needs a copyable callable, which a captured unique_ptr would prevent.
    std::shared_ptr<TFastMemoryStream> shared = std::move(config);
    return [shared, taskID](TEvent& quit) -> std::unique_ptr<IAnswerSender> {
        // Rewound so that each call of the factory reads the config from its start.
        shared->SetPosition(0);
        return std::make_unique<TNetAnswerSender>(*shared, taskID, quit);
    };
}

TSetAnswerThread::TSetAnswerThread(TAnswerSenderFactory makeSender, std::function<void()> notify,
                                   int retryIntervalMs)
    : makeSender_(std::move(makeSender)), notify_(std::move(notify)),
      retryIntervalMs_(retryIntervalMs)
{
    // Started last: the thread uses the queues, the event and makeSender_, which must all be built
    // by then.
    Start();
}

TSetAnswerThread::~TSetAnswerThread()
{
    // Joined here, while the members the thread works on still exist.
    RequestQuit();
    WaitFor();
}

void TSetAnswerThread::QueueAnswer(int32_t questionIndex, const TQuestionState& state)
{
    // Serialized before locking, so the thread works on this snapshot and later edits of the state
    // do not reach it.
    std::string bag = WriteObjectToString(state);
    std::lock_guard hold(lock_);
    // The replacement goes to the back with a new number: with questions 3 and 5 queued as 1 and
    // 2, a new answer to 3 leaves 5 (2), then 3 (3).
    std::erase_if(requests_,
                  [&](const TSetAnswerRequest& r) { return r.QuestionIndex == questionIndex; });
    requests_.push_back({questionIndex, std::move(bag), ++sequence_});
    queueEvent_.SetEvent();
}

int32_t TSetAnswerThread::GetPendingCount()
{
    std::lock_guard hold(lock_);
    return static_cast<int32_t>(requests_.size());
}

bool TSetAnswerThread::IsAnswerPending(int32_t questionIndex)
{
    std::lock_guard hold(lock_);
    return std::any_of(requests_.begin(), requests_.end(), [&](const TSetAnswerRequest& r) {
        return r.QuestionIndex == questionIndex;
    });
}

bool TSetAnswerThread::FetchResponse(TSetAnswerResponse& response)
{
    std::lock_guard hold(lock_);
    if (responses_.empty())
        return false;
    response = std::move(responses_.front());
    responses_.pop_front();
    return true;
}

bool TSetAnswerThread::TakeOldest(TSetAnswerRequest& request)
{
    std::lock_guard hold(lock_);
    if (requests_.empty()) {
        // Reset under the same lock as the check; otherwise an answer queued between the two would
        // lose its wake-up.
        queueEvent_.ResetEvent();
        return false;
    }
    // A copy: the original keeps counting as pending while it is being sent.
    request = requests_.front();
    return true;
}

void TSetAnswerThread::Confirm(const TSetAnswerRequest& sent, TSetAnswerResponse response)
{
    {
        // One hold: the main thread never sees the reply while the request still looks unsent.
        std::lock_guard hold(lock_);
        responses_.push_back(std::move(response));
        // Matched by sequence, not question: if answer 5 replaced answer 4 during the send, 5 must
        // stay queued and be sent too.
        const auto it =
            std::find_if(requests_.begin(), requests_.end(),
                         [&](const TSetAnswerRequest& r) { return r.Sequence == sent.Sequence; });
        // Gone when a newer answer to the question replaced it during the send.
        if (it != requests_.end()) {
            requests_.erase(it);
            if (requests_.empty())
                queueEvent_.ResetEvent();
        }
    }
    notify_();
}

void TSetAnswerThread::PostFailure(const std::string& message)
{
    {
        std::lock_guard hold(lock_);
        TSetAnswerResponse response;
        response.Failure = true;
        response.Message = message;
        responses_.push_back(std::move(response));
    }
    notify_();
}

bool TSetAnswerThread::WaitRetryInterval()
{
    // Waits in slices: an interval of 120 ms takes 50, 50 and 20. Newly queued answers do not
    // shorten it.
    const int64_t until = TClock::NowMs() + retryIntervalMs_;
    for (;;) {
        const int64_t left = until - TClock::NowMs();
        if (left <= 0)
            return false;
        if (QuitEvent().WaitFor(static_cast<int>(std::min<int64_t>(left, kClockPollMs))))
            return true;
    }
}

void TSetAnswerThread::SafeExecute()
{
    std::unique_ptr<IAnswerSender> sender = makeSender_(QuitEvent());
    InitCompleteEvent().SetEvent();
    // Index 0 is the quit event, the first in the list.
    while (TEvent::WaitForAny({&QuitEvent(), &queueEvent_}, TEvent::kInfinite) != 0) {
        TSetAnswerRequest request;
        if (!TakeOldest(request))
            continue;
        try {
            TFastStringStream answer(request.Answer);
            TSetAnswerResponse response;
            response.QuestionIndex = request.QuestionIndex;
            sender->SetAnswer(request.QuestionIndex, answer, response.TimeLeft,
                              response.TotalPartRight, response.QuestionPartRight);
            Confirm(request, std::move(response));
        } catch (const ETransmissionCancelledProgrammatically&) {
            // The window is closing; the next wait sees the quit event.
        } catch (const std::exception& e) {
            PostFailure(e.what());
            if (WaitRetryInterval())
                break;
        }
    }
}

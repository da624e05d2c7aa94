// The answer thread against a sender that the test holds, fails or lets through: which
// answers leave and in what order, replacement, retries on a moved clock, and quitting while
// a send hangs.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "mod/oxelBase/TestQuestion.h"
#include "mod/oxelSystem/Transmitter.h"
#include "mod/oxelVisual/SetAnswerThread.h"
#include "tech/bag/Bag.h"
#include "tech/core/Event.h"
#include "testing/MockClock.h"

namespace {

// One send as the fake server saw it: the question's index and the raw bytes of the answer, which
// the tests compare with StateBag.
struct TAttempt {
    int32_t Index;
    std::string Answer;
};

// The far end of the fake sender: records each attempt as it starts; while Hold is set an
// attempt waits for Release (or the thread's quit, which cancels it); Failures attempts fail.
class TFakeServer {
public:
    void Record(int32_t index, std::string answer)
    {
        std::lock_guard hold(lock_);
        attempts_.push_back({index, std::move(answer)});
    }
    // Returns a copy, so a test can index the list without the lock while the answer thread may
    // still be appending to it.
    std::vector<TAttempt> Attempts()
    {
        std::lock_guard hold(lock_);
        return attempts_;
    }
    size_t AttemptCount() { return Attempts().size(); }

    // Has to be set before the answer is queued, because the sender looks at it once per attempt,
    // right after signalling Entered.
    std::atomic<bool> Hold{false};
    std::atomic<int> Failures{0};
    TEvent Entered{false, false};  // an attempt started
    // Tests set it once and leave Hold on, so it must stay signalled: that single call lets the
    // held attempt and those after it through.
    TEvent Release{true, false};

private:
    std::mutex lock_;
    std::vector<TAttempt> attempts_;
};

class TFakeSender : public IAnswerSender {
public:
    TFakeSender(TFakeServer& server, TEvent& quit) : server_(server), quit_(quit) {}

    // The order of steps matters. The attempt is recorded before Entered is signalled, so a test
    // that has waited for Entered finds it in the list; the hold comes before the failure, and a
    // cancelled or failed attempt stays recorded.
    void SetAnswer(int32_t questionIndex, TStream& answer, TDateTime& timeLeft,
                   float& totalPartRight, float& questionPartRight) override
    {
        std::string bytes(static_cast<size_t>(answer.GetSize()), '\0');
        answer.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
        server_.Record(questionIndex, std::move(bytes));
        // The attempt's number, counted from 1, travels back in the reply so that tests can tell
        // replies apart: the second attempt yields a question part of 2 and a total of 0.2.
        const auto attempt = static_cast<float>(server_.AttemptCount());
        server_.Entered.SetEvent();
        // The wait yields the position of the signalled event in the list, so 0 means the thread
        // is quitting and anything else means the test released the send.
        if (server_.Hold && TEvent::WaitForAny({&quit_, &server_.Release}, TEvent::kInfinite) == 0)
            throw ETransmissionCancelledProgrammatically();
        // Counts down one per attempt: with Failures at 2 the first two attempts throw and the
        // third succeeds.
        if (server_.Failures > 0) {
            --server_.Failures;
            throw Exception("Нет связи с сервером.");
        }
        questionPartRight = attempt;
        totalPartRight = attempt / 10;
        timeLeft = 0.5;
    }

private:
    TFakeServer& server_;
    TEvent& quit_;
};

// The bytes expected for an answer with this one option, built from a fresh question and
// serialised, to compare with what the sender read from its stream.
std::string StateBag(int32_t option)
{
    TTestQuestion question;
    question.GetTestState().AddAnswer(option);
    return WriteObjectToString(question.GetTestState());
}

// The result refers into holder, so holder must outlive its use.
const TQuestionState& State(TTestQuestion& holder, int32_t option)
{
    holder.GetTestState().AddAnswer(option);
    return holder.GetTestState();
}

// Polls every 5 ms, up to 2000 times for the default 10000 ms, and tests the condition once more
// after the last sleep so that a late success still counts.
template <class F>
bool WaitUntil(F condition, int ms = 10000)
{
    for (int i = 0; i < ms / 5; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

class SetAnswerThreadTest : public ::testing::Test {
protected:
    // Returns only after initialisation has been waited for. The callbacks use the fixture, and
    // the notification reads the thread member, so answers are queued only after this call.
    void StartThread(int retryMs = TSetAnswerThread::kRetryIntervalMs)
    {
        // The thread's own quit event is handed to the fake sender; without it a held send could
        // not be interrupted by quitting.
        thread = std::make_unique<TSetAnswerThread>(
            [this](TEvent& quit) { return std::make_unique<TFakeSender>(server, quit); },
            [this] {
                // What the window would see when told: the confirmed answer is no longer unsent.
                const int32_t pending = thread->GetPendingCount();
                // Taken after the pending count is read, so no call into the answer thread is made
                // while this lock is held.
                std::lock_guard hold(notifiedLock);
                pendingWhenNotified.push_back(pending);
            },
            retryMs);
        thread->WaitForInitialization();
    }
    // Drains the replies: a second call returns just those that arrived since the first, which the
    // retry test relies on when it counts one failure per attempt.
    std::vector<TSetAnswerResponse> Responses()
    {
        std::vector<TSetAnswerResponse> out;
        TSetAnswerResponse r;
        while (thread->FetchResponse(r))
            out.push_back(r);
        return out;
    }
    // The question lives only for this call, so the tests depend on the queued answer not
    // referring to it afterwards.
    void Queue(int32_t index, int32_t option)
    {
        TTestQuestion q;
        thread->QueueAnswer(index, State(q, option));
    }

    size_t NotifiedCount()
    {
        std::lock_guard hold(notifiedLock);
        return pendingWhenNotified.size();
    }
    std::vector<int32_t> Notified()
    {
        std::lock_guard hold(notifiedLock);
        return pendingWhenNotified;
    }

    TFakeServer server;
    std::mutex notifiedLock;
    std::vector<int32_t> pendingWhenNotified;
    // Declared last and so destroyed first, while the server, the lock and the list that its
    // callbacks use still exist.
    std::unique_ptr<TSetAnswerThread> thread;
};

TEST_F(SetAnswerThreadTest, NewerAnswerReplacesAQueuedUnsentOne)
{
    server.Hold = true;
    StartThread();
    Queue(1, 0);
    // Makes sure that the answer to 1 is already being sent before the others are queued behind
    // it.
    ASSERT_TRUE(server.Entered.WaitFor(10000));
    Queue(3, 0);
    Queue(3, 2);
    Queue(5, 1);
    EXPECT_EQ(thread->GetPendingCount(), 3) << "questions 1 (in flight), 3 and 5";
    EXPECT_TRUE(thread->IsAnswerPending(3));
    EXPECT_FALSE(thread->IsAnswerPending(4));
    server.Release.SetEvent();
    ASSERT_TRUE(WaitUntil([&] { return thread->GetPendingCount() == 0; }));
    thread.reset();

    const std::vector<TAttempt> attempts = server.Attempts();
    ASSERT_EQ(attempts.size(), 3u);
    EXPECT_EQ(attempts[0].Index, 1);
    EXPECT_EQ(attempts[1].Index, 3);
    EXPECT_EQ(attempts[1].Answer, StateBag(2)) << "only the later answer to 3 leaves";
    EXPECT_EQ(attempts[2].Index, 5);
    // Each value is the pending count seen at a notification: after 1 is confirmed 3 and 5 remain,
    // then 5 alone, then nothing.
    EXPECT_EQ(Notified(), (std::vector<int32_t>{2, 1, 0}));
}

TEST_F(SetAnswerThreadTest, AnswerReplacedDuringItsSendIsSentNextAndBothRepliesComeInOrder)
{
    server.Hold = true;
    StartThread();
    Queue(3, 0);
    ASSERT_TRUE(server.Entered.WaitFor(10000));
    Queue(3, 2);
    // The count is per question, so the answer in flight and its replacement make one.
    EXPECT_EQ(thread->GetPendingCount(), 1);
    server.Release.SetEvent();
    ASSERT_TRUE(WaitUntil([&] { return server.AttemptCount() == 2; }));
    ASSERT_TRUE(WaitUntil([&] { return thread->GetPendingCount() == 0; }));
    EXPECT_EQ(server.Attempts()[0].Answer, StateBag(0));
    EXPECT_EQ(server.Attempts()[1].Answer, StateBag(2));

    // The count drops before the callback runs, as the final 0 in the notified list shows, so a
    // zero count alone doesn't prove that both notifications have been recorded.
    ASSERT_TRUE(WaitUntil([&] { return NotifiedCount() == 2; }));
    const std::vector<TSetAnswerResponse> responses = Responses();
    ASSERT_EQ(responses.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(responses[i].QuestionIndex, 3);
        EXPECT_FALSE(responses[i].Failure);
        EXPECT_FLOAT_EQ(responses[i].QuestionPartRight, static_cast<float>(i + 1));
        EXPECT_DOUBLE_EQ(responses[i].TimeLeft, 0.5);
    }
    EXPECT_EQ(Notified(), (std::vector<int32_t>{1, 0}))
        << "the first reply leaves the newer answer queued";
}

TEST_F(SetAnswerThreadTest, FailedSendIsReportedOnceAndRetriedAfterTheInterval)
{
    // Time for the retry moves only through Advance, so the real sleeps below give the thread a
    // chance to send too early without bringing the retry closer.
    TMockClock clock(1000);
    // Four attempts follow: 1 fails, 2 fails after one interval, and after another 2 and then the
    // replaced 1 succeed. The replacement queues behind 2, hence that order.
    server.Failures = 2;
    StartThread();
    Queue(1, 0);
    ASSERT_TRUE(server.Entered.WaitFor(10000));
    Queue(2, 1);
    Queue(1, 2);  // replaces the answer to 1 that is failing now
    ASSERT_TRUE(WaitUntil([&] { return NotifiedCount() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::vector<TSetAnswerResponse> responses = Responses();
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_TRUE(responses[0].Failure);
    EXPECT_EQ(responses[0].QuestionIndex, -1);
    EXPECT_EQ(responses[0].Message, "Нет связи с сервером.");
    EXPECT_EQ(server.AttemptCount(), 1u) << "nothing more before the interval";
    EXPECT_EQ(thread->GetPendingCount(), 2) << "a failed answer is never dropped";

    // Stops one millisecond short of the interval to pin the boundary; the next Advance(1)
    // completes it and triggers the retry.
    clock.Advance(TSetAnswerThread::kRetryIntervalMs - 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(server.AttemptCount(), 1u);
    clock.Advance(1);
    ASSERT_TRUE(WaitUntil([&] { return NotifiedCount() == 2; }));
    EXPECT_EQ(Responses().size(), 1u) << "one failure per attempt";
    EXPECT_EQ(thread->GetPendingCount(), 2);

    clock.Advance(TSetAnswerThread::kRetryIntervalMs);
    // Two failures and two replies make four notifications.
    ASSERT_TRUE(WaitUntil([&] { return NotifiedCount() == 4; }));
    EXPECT_EQ(thread->GetPendingCount(), 0);
    responses = Responses();
    ASSERT_EQ(responses.size(), 2u);
    EXPECT_EQ(responses[0].QuestionIndex, 2) << "the oldest request goes first";
    EXPECT_EQ(responses[1].QuestionIndex, 1);
    const std::vector<TAttempt> attempts = server.Attempts();
    ASSERT_EQ(attempts.size(), 4u);
    EXPECT_EQ(attempts[0].Answer, StateBag(0));
    EXPECT_EQ(attempts[1].Index, 2);
    EXPECT_EQ(attempts[2].Index, 2);
    EXPECT_EQ(attempts[3].Answer, StateBag(2));
}

// Quitting interrupts a hanging send and the wait before a retry alike.
TEST_F(SetAnswerThreadTest, QuitEndsAHangingSendAndTheRetryWait)
{
    for (const bool hang : {true, false}) {
        SCOPED_TRACE(hang ? "hanging send" : "retry wait");
        server.Hold = hang;
        server.Failures = hang ? 0 : 1;
        // Both passes share one fixture, so the first pass's notifications must not count in the
        // second. No thread is running here.
        pendingWhenNotified.clear();
        StartThread();
        Queue(1, 0);
        ASSERT_TRUE(server.Entered.WaitFor(10000));
        // The failure's notification shows that the send is over, so quitting now meets the retry
        // wait and not the send.
        if (!hang) {
            ASSERT_TRUE(WaitUntil([&] { return NotifiedCount() == 1; }));
        }
        const auto start = std::chrono::steady_clock::now();
        thread.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(NotifiedCount(), hang ? 0u : 1u) << "a cancelled send posts nothing";
    }
}

TEST_F(SetAnswerThreadTest, StartUpFailureReachesTheCreator)
{
    // Construction stands outside the try block: the sender's error must surface from
    // WaitForInitialization, on the creating thread, and not from the constructor.
    thread = std::make_unique<TSetAnswerThread>(
        [](TEvent&) -> std::unique_ptr<IAnswerSender> {
            throw Exception("Incorrect server address: \"x\".");
        },
        [] {});
    try {
        thread->WaitForInitialization();
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Incorrect server address: \"x\".");
    }
}

}  // namespace

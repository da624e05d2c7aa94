// The task lists' poller without a server: what it asks, how the newest outcome passes to the
// window, and a stop while a request hangs.

#include "mod/oxelResults/TaskListPoller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "mod/oxelBase/TaskDescriptors.h"
#include "mod/oxelSystem/Transmitter.h"
#include "mod/oxelSystem/tests/TestTransmitters.h"
#include "testing/Eventually.h"
#include "testing/MockClock.h"

namespace {

// The kernel's side of LISTTASKS: the tasks named so far (or a failure), and requests that
// stall until released or cancelled.
struct TFakeTasks {
    // Guards Names, Failure and Bodies, which the poller's requests use while the test's thread
    // changes or reads them.
    std::mutex Lock;
    std::vector<std::string> Names;
    std::string Failure;
    std::vector<std::string> Bodies;  // the requests' bodies
    // Starts set and stays set, so requests pass straight through until a test resets it.
    TEvent Released{true, true};
    std::atomic<int> Waiting{0};

    // Builds the answer from the state at this moment: an error reply if Failure is set, otherwise
    // a true flag followed by the list. The body is noted in both cases.
    std::string Reply(const std::string& body)
    {
        std::lock_guard<std::mutex> guard(Lock);
        Bodies.push_back(body);
        if (!Failure.empty())
            return ErrorReply(Failure);
        TTaskDescriptorList list;
        for (const std::string& name : Names)
            list.AddTask(std::make_unique<TTaskDescriptor>()).TestName = name;
        TFastMemoryStream reply;
        WriteStreamBoolean(reply, true);
        list.SaveToStream(reply);
        return reply.ToString();
    }
};

class TFakeTasksTransmitter : public TTransmitter {
    OX_CLASS(TFakeTasksTransmitter, TTransmitter);

public:
    explicit TFakeTasksTransmitter(TFakeTasks& tasks)
        : TTransmitter("fake", {}, "teacher", "", true), tasks_(tasks)
    {}
    static bool SupportsServerAddress(const std::string& address) { return address == "fake"; }
    void AbortConnection() override {}

protected:
    std::unique_ptr<TInputStream> TransmitRawMessage(TStream& message) override
    {
        const SentMessage m = ParseMessage(ReadWhole(message));
        OX_ASSERT(m.Command == "LISTTASKS" && m.Channel == -100);
        // The reply is fixed before the wait, so a change to the tasks during a stall doesn't
        // affect a request already under way.
        std::string reply = tasks_.Reply(m.Body);
        ++tasks_.Waiting;
        // The destructor takes the request off the count even when the wait ends with an
        // exception, as it does on a cancel or a time-out.
        struct TDone {
            std::atomic<int>& n;
            ~TDone() { --n; }
        } done{tasks_.Waiting};
        WaitForEvent(tasks_.Released);  // honours the cancel event and the time-out
        const auto size = static_cast<int32_t>(reply.size());
        return std::make_unique<TInputStream>(std::make_unique<TFastStringStream>(reply), size);
    }
    bool InitiateConnect() override { return false; }

private:
    TFakeTasks& tasks_;
};

class TaskListPollerTest : public ::testing::Test {
protected:
    std::unique_ptr<TListTasksThread> StartPoller(bool asRespondent)
    {
        // Lends just its configuration. The poller's requests go through transmitters that the
        // factory below makes, all working on the same tasks.
        TFakeTasksTransmitter mainTransmitter(tasks);
        auto poller = std::make_unique<TListTasksThread>(
            mainTransmitter.GetConfig(), kInterval, asRespondent, [this] { ++notified; },
            [this](TStream&) { return std::make_unique<TFakeTasksTransmitter>(tasks); });
        poller->Start();
        // Start may return before the new thread has run; the tests move the clock after this
        // wait.
        poller->WaitForInitialization();
        return poller;
    }
    // Moves the clock one interval and waits for the poll it starts to be answered.
    void Poll()
    {
        // Read before the clock moves; otherwise a quick answer could already be in the count, and
        // the wait for a higher one would fail.
        const int before = notified.load();
        clock.Advance(kInterval);
        ASSERT_TRUE(Eventually([&] { return notified.load() > before; }));
    }
    std::string Names(const TTaskDescriptorList& list)
    {
        std::string out;
        for (int i = 0; i < list.GetTaskCount(); ++i)
            out += list.GetTasks(i).TestName + ";";
        return out;
    }

    static constexpr int kInterval = 700;
    TMockClock clock{1000000};
    TFakeTasks tasks;
    // Atomic because the poller's callback raises it while the test reads it. The pollers are
    // locals of the tests, so they are gone before this member and the tasks are.
    std::atomic<int> notified{0};
};

TEST_F(TaskListPollerTest, TheNewestOutcomePassesOnceAndWholeToTheWindow)
{
    // No lock needed yet, as the poller's thread doesn't exist.
    tasks.Names = {"Алгебра"};
    std::unique_ptr<TListTasksThread> poller = StartPoller(false);
    // Nothing before the first interval has passed.
    clock.Advance(kInterval - 1);
    // A poll that came too early can't be waited for, so some real time is given in which it would
    // show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(notified.load(), 0);
    EXPECT_FALSE(poller->GetData().has_value());

    Poll();
    std::optional<TListTasksThread::TData> data = poller->GetData();
    ASSERT_TRUE(data.has_value());
    ASSERT_NE(data->List, nullptr);
    EXPECT_EQ(Names(*data->List), "Алгебра;");
    EXPECT_EQ(data->ErrorText, "");
    EXPECT_FALSE(poller->GetData().has_value()) << "taking the data clears the flag";

    // A failed poll hands over its message and no list; the next good one clears the message.
    {
        // The lock must be released before Poll: Reply takes the same mutex, and a request blocked
        // on it would not be answered.
        std::lock_guard<std::mutex> guard(tasks.Lock);
        tasks.Failure = "Сервер недоступен.";
    }
    Poll();
    data = poller->GetData();
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(data->List, nullptr);
    EXPECT_EQ(data->ErrorText, "Сервер недоступен.");
    {
        std::lock_guard<std::mutex> guard(tasks.Lock);
        tasks.Failure.clear();
        tasks.Names = {"Первый"};
    }
    Poll();
    {
        std::lock_guard<std::mutex> guard(tasks.Lock);
        tasks.Names = {"Второй", "Третий"};
    }
    Poll();
    // Two polls not taken: only the newer list is there.
    data = poller->GetData();
    ASSERT_TRUE(data.has_value());
    ASSERT_NE(data->List, nullptr);
    EXPECT_EQ(Names(*data->List), "Второй;Третий;");
    EXPECT_EQ(data->ErrorText, "");
}

TEST_F(TaskListPollerTest, AsksForTheWindowsKindOfList)
{
    for (const bool asRespondent : {true, false}) {
        std::unique_ptr<TListTasksThread> poller = StartPoller(asRespondent);
        Poll();
        // The poller ends before the lock is taken, since its thread may need the mutex to finish
        // a request.
        poller.reset();
        std::lock_guard<std::mutex> guard(tasks.Lock);
        ASSERT_FALSE(tasks.Bodies.empty());
        // The body is a single byte, 1 for a respondent and 0 otherwise. The count given to the
        // constructor keeps the zero byte, which a plain literal would lose as its terminator.
        EXPECT_EQ(tasks.Bodies.back(), std::string(1, asRespondent ? '\1' : '\0'));
    }
}

TEST_F(TaskListPollerTest, AStopCancelsARequestThatHangs)
{
    tasks.Released.ResetEvent();
    std::unique_ptr<TListTasksThread> poller = StartPoller(true);
    clock.Advance(kInterval);
    // Makes sure the request is really stalling; a stop before that would test nothing.
    ASSERT_TRUE(Eventually([&] { return tasks.Waiting.load() == 1; }));
    // The mock clock never reaches the time-out: only the cancel can end the request.
    const auto start = std::chrono::steady_clock::now();
    // Destroying the poller has to cancel the request and wait for its thread, so the count is
    // back at 0 right after it. The real clock measures this because the mock one stands still.
    poller.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(tasks.Waiting.load(), 0);
}

TEST_F(TaskListPollerTest, AHangingRequestGivesUpAtTheTimeOut)
{
    tasks.Released.ResetEvent();
    std::unique_ptr<TListTasksThread> poller = StartPoller(false);
    clock.Advance(kInterval);
    ASSERT_TRUE(Eventually([&] { return tasks.Waiting.load() == 1; }));
    // Moved after the request has begun to wait, so that its time-out runs from the earlier mock
    // time. A time-out counts as an outcome too: the window is notified and gets an error text
    // without a list.
    clock.Advance(TListTasksThread::kTimeoutMs);
    ASSERT_TRUE(Eventually([&] { return notified.load() == 1; }));
    std::optional<TListTasksThread::TData> data = poller->GetData();
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(data->List, nullptr);
    EXPECT_NE(data->ErrorText, "");
    // Lets a further request, if one has started, finish before the poller is destroyed at the end
    // of the test.
    tasks.Released.SetEvent();
}

}  // namespace

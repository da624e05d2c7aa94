/*
 * Tests the polling that keeps the live view up to date, from the thread that asks the server to
 * the merge into the rows. A poll sends the last known version and ends in a Notify; its result
 * changes the rows or the error label only when the test calls Deliver. The fake task numbers its
 * versions from 1, one for each Set, so the fixture's two respondents make version 2 the starting
 * point. The poller's time passes only by clock.Advance, while Eventually waits in real time for
 * the other thread to catch up.
 */
#include "mod/oxelResults/ProgressPoller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "mod/oxelBase/SessionRecords.h"
#include "mod/oxelClients/TestClient.h"
#include "mod/oxelResults/tests/FakeTask.h"
#include "tech/reportview/ReportView.h"
#include "testing/ExceptionMessage.h"
#include "testing/Eventually.h"
#include "testing/MockClock.h"

namespace {

constexpr TID kTask = 77;
constexpr char kPassword[] = "секрет-учителя";

// A live view without a window: the poller on a fake task, the mock clock, and the window's
// side driven by hand (Deliver where the window would get its posted notification).
class ProgressPollerTest : public ::testing::Test {
protected:
    ProgressPollerTest()
    {
        TProgressMonitorHooks hooks;
        hooks.Notify = [this] { ++notified; };
        hooks.MouseButtonDown = [this] { return mouseDown; };
        hooks.ShowError = [this](const std::string& text) { errorLabel = text; };
        monitor = std::make_unique<TProgressMonitor>(view, hooks);
        task.Set(1, "Иванов");
        task.Set(2, "Петров");
    }

    // The opening load goes through the client's ungated transmitter, so it does not depend on
    // Released, and it gives the poller the version to start from.
    void Open()
    {
        monitor->Load(client);
        StartPoller();
    }

    void StartPoller()
    {
        monitor->StartPolling(mainTransmitter, kTask, [this](TStream& config) {
            // The configuration is read in the order of the transmitter's arguments: address, a
            // list of strings, user name, and the password, the only one kept. The new transmitter
            // is gated, so that a test can hold the poller's requests.
            config.SetPosition(0);
            TInputStream in(config, static_cast<int32_t>(config.Size()));
            in.ReadString();
            std::vector<std::string> params;
            in.ReadStrings(params);
            in.ReadString();
            return std::make_unique<TFakeTaskTransmitter>(task, in.ReadString(), true);
        });
    }

    // Moves the clock one interval and waits for the poll it starts to be answered.
    void Poll()
    {
        // Taken before the clock moves; otherwise a quick reply could already be counted and the
        // wait would fail.
        const int before = notified.load();
        clock.Advance(TGetProgressThread::kIntervalMs);
        ASSERT_TRUE(Eventually([&] { return notified.load() > before; }));
    }

    std::string Names()
    {
        std::string s;
        for (int i = 0; i < monitor->Progress().GetRespondentCount(); ++i)
            s += monitor->Progress().GetRespondents(i).LastName + ";";
        return s;
    }

    TMockClock clock{1000000};
    TFakeTask task;
    TFakeTaskTransmitter mainTransmitter{task, kPassword, false};
    ToxTestClient client{mainTransmitter, kTask};
    TReportView view;
    std::atomic<int> notified{0};
    bool mouseDown = false;
    // Neither empty nor an error text, so that an empty label in a test shows that ShowError was
    // called.
    std::string errorLabel = "-";
    // Declared last and so destroyed first, while the view, the task and the clock it works with
    // still exist.
    std::unique_ptr<TProgressMonitor> monitor;
};

TEST_F(ProgressPollerTest, PollsOneIntervalAfterStartAndAfterEachReply)
{
    Open();
    EXPECT_EQ(monitor->LastKnownVersion(), 2);
    EXPECT_EQ(view.RecordCount(), 2);
    task.Set(1, "Иванова");

    clock.Advance(TGetProgressThread::kIntervalMs - 1);
    // Gives the thread real time in which a poll that came too early would show; the mock clock is
    // one millisecond short of the interval.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(task.RequestsSoFar().size(), 1u) << "only the opening request so far";
    clock.Advance(1);
    ASSERT_TRUE(Eventually([&] { return notified.load() == 1; }));
    EXPECT_EQ(task.RequestsSoFar().back(), 2);

    monitor->Deliver();
    EXPECT_EQ(Names(), "Иванова;Петров;");
    EXPECT_EQ(view.RecordCount(), 2) << "merged in place";
    EXPECT_EQ(monitor->LastKnownVersion(), 3);
    EXPECT_EQ(errorLabel, "");

    clock.Advance(TGetProgressThread::kIntervalMs - 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(notified.load(), 1) << "the next poll waits a whole interval after the reply";
    clock.Advance(1);
    ASSERT_TRUE(Eventually([&] { return notified.load() == 2; }));
    EXPECT_EQ(task.RequestsSoFar().back(), 3) << "the version merged is sent next";
}

TEST_F(ProgressPollerTest, NothingMergesWhileAButtonIsDownOrUpdatesArePausedAndNothingIsLost)
{
    Open();
    task.Set(3, "Сидоров");
    Poll();
    mouseDown = true;
    monitor->Deliver();
    EXPECT_EQ(view.RecordCount(), 2);
    mouseDown = false;

    monitor->PauseUpdates();
    task.Set(2, "Петрова");
    Poll();
    monitor->Deliver();
    EXPECT_EQ(view.RecordCount(), 2) << "paused";
    // The version moves only with a merge, so the next poll asks from 2 again and gets both rows,
    // versions 3 and 4.
    EXPECT_EQ(monitor->LastKnownVersion(), 2);
    monitor->ResumeUpdates();
    // Pauses and resumes must pair up; one resume too many is an assertion.
    EXPECT_EQ(MessageOrAssertionOf([&] { monitor->ResumeUpdates(); }), "<assertion>");

    Poll();  // asked from the same version: both changes come at once
    monitor->Deliver();
    EXPECT_EQ(Names(), "Иванов;Петрова;Сидоров;");
    EXPECT_EQ(monitor->LastKnownVersion(), 4);
}

TEST_F(ProgressPollerTest, FailureShowsUntilTheNextSuccessAndKeepsTheVersion)
{
    Open();
    task.Fail("Задание не найдено.");
    task.Set(1, "Иванова");
    Poll();
    monitor->Deliver();
    EXPECT_EQ(errorLabel, "Задание не найдено.");
    // The change made as version 3 is not lost: the error leaves the known version at 2, and the
    // next successful poll asks from there.
    EXPECT_EQ(monitor->LastKnownVersion(), 2);
    EXPECT_EQ(Names(), "Иванов;Петров;");

    task.Fail("");
    Poll();
    monitor->Deliver();
    EXPECT_EQ(errorLabel, "");
    EXPECT_EQ(Names(), "Иванова;Петров;");
    EXPECT_EQ(monitor->LastKnownVersion(), 3);
}

TEST_F(ProgressPollerTest, AResultOfAnOlderVersionIsDropped)
{
    Open();
    task.Released.ResetEvent();
    task.Set(1, "Иванова");
    clock.Advance(TGetProgressThread::kIntervalMs);
    // The fake makes its reply before it counts the request as waiting, so the reply with Иванова
    // at version 3 is fixed before the name changes back as version 4.
    ASSERT_TRUE(Eventually([&] { return task.Waiting.load() == 1; }));  // answered from 2

    task.Set(1, "Иванов");
    // Uses the ungated transmitter and so overtakes the poll that is held.
    monitor->RefreshNow(client);  // a command of the window moves the version on
    EXPECT_EQ(monitor->LastKnownVersion(), 4);
    task.Released.SetEvent();
    ASSERT_TRUE(Eventually([&] { return notified.load() == 1; }));
    // This result was asked from 2, but 4 is known by now, so it is not merged.
    monitor->Deliver();
    EXPECT_EQ(Names(), "Иванов;Петров;") << "the older answer would bring Иванова back";
    EXPECT_EQ(monitor->LastKnownVersion(), 4);
    Poll();
    EXPECT_EQ(task.RequestsSoFar().back(), 4);
}

TEST_F(ProgressPollerTest, StoppingEndsARequestTheServerStallsOn)
{
    Open();
    task.Released.ResetEvent();
    clock.Advance(TGetProgressThread::kIntervalMs);
    ASSERT_TRUE(Eventually([&] { return task.Waiting.load() == 1; }));
    // Real time, as the mock clock stands still: the time-out cannot come, and only the cancel can
    // end the request.
    const auto start = std::chrono::steady_clock::now();
    monitor->StopPolling();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_FALSE(monitor->Polling());
    EXPECT_EQ(errorLabel, "");
    monitor->Deliver();  // a notification after the stop is ignored
    // Opened again, or the first request of the new poller would wait at the gate as well.
    task.Released.SetEvent();

    // Switched on again it goes on from the version it has.
    StartPoller();
    Poll();
    EXPECT_EQ(task.RequestsSoFar().back(), 2);
}

TEST_F(ProgressPollerTest, StalledRequestTimesOutIntoTheLabel)
{
    Open();
    task.Released.ResetEvent();
    clock.Advance(TGetProgressThread::kIntervalMs);
    ASSERT_TRUE(Eventually([&] { return task.Waiting.load() == 1; }));
    // The gate stays shut, so the time-out is what ends this request.
    clock.Advance(TGetProgressThread::kTimeoutMs);
    ASSERT_TRUE(Eventually([&] { return notified.load() == 1; }));
    monitor->Deliver();
    EXPECT_NE(errorLabel, "");
    EXPECT_EQ(monitor->LastKnownVersion(), 2);
    task.Released.SetEvent();
}

TEST(ProgressPollerThread, WipesTheConfigurationItWasGivenAndFailsToStartWithoutATransmitter)
{
    TFakeTask task;
    TFakeTaskTransmitter transmitter(task, kPassword, false);
    TStream* config = nullptr;
    {
        // The poller's configuration is looked at through a pointer taken in the factory, so the
        // checks come after the initialization and stay within the life of the poller.
        TGetProgressThread poller(transmitter.GetConfig(), {}, 0, kTask, [&](TStream& c) {
            config = &c;
            return std::make_unique<TFakeTaskTransmitter>(task, kPassword, true);
        });
        poller.Start();
        poller.WaitForInitialization();
        ASSERT_NE(config, nullptr);
        EXPECT_NE(static_cast<TFastMemoryStream*>(config)->ToString().find(kPassword),
                  std::string::npos);
        poller.RequestQuit();
        poller.WaitFor();
        EXPECT_EQ(config->Size(), 0) << "wiped when the thread ends";
    }

    TReportView view;
    TProgressMonitor monitor(view, {});
    // The factory's exception comes out of StartPolling itself with its text unchanged, and the
    // monitor is left not polling.
    EXPECT_EQ(MessageOf([&] {
                  monitor.StartPolling(transmitter, kTask,
                                       [](TStream&) -> std::unique_ptr<TTransmitter> {
                                           throw Exception("Incorrect server address: \"x\".");
                                       });
              }),
              "Incorrect server address: \"x\".");
    EXPECT_FALSE(monitor.Polling());
}

}  // namespace

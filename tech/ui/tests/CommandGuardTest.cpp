// Work deferred past a command in flight: jobs, posted results and timer ticks wait while the
// guard is set and run, in order, once the event loop is back after it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "tech/core/Threads.h"
#include "tech/ui/CommandGuard.h"
#include "testing/ExceptionMessage.h"
#include "testing/UiTestEnvironment.h"

namespace {

// Processes events for a while, so that timers of a few milliseconds fire several times.
void ProcessFor(int milliseconds)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

class CommandGuardTest : public TUiTest {
protected:
    void TearDown() override
    {
        QCoreApplication::processEvents();
        EXPECT_EQ(TCommandGuard::PendingJobs(), 0u);
        TUiTest::TearDown();
    }
    std::string log;
};

}  // namespace

TEST_F(CommandGuardTest, OutsideACommandJobsRunAtOnce)
{
    EXPECT_FALSE(TCommandGuard::CommandInFlight());
    TCommandGuard::RunWhenIdle(nullptr, [&] { log += "job;"; });
    EXPECT_EQ(log, "job;");
    EXPECT_EQ(
        MessageOf([] { TCommandGuard::RunWhenIdle(nullptr, [] { throw Exception("сбой"); }); }),
        "сбой");  // the caller's own call: its error is the caller's
}

TEST_F(CommandGuardTest, WorkArmedInACommandRunsAfterItInOrder)
{
    QObject context;
    TGuardedTimer ticker;
    int ticks = 0;
    QObject::connect(&ticker, &TGuardedTimer::Timeout, [&] {
        ++ticks;
        log += TCommandGuard::CommandInFlight() ? "tick-inside;" : "tick;";
    });
    auto command = std::make_optional<TCommandInFlight>();
    EXPECT_TRUE(TCommandGuard::CommandInFlight());
    TCommandGuard::RunWhenIdle(&context, [&] { log += "first;"; });
    TGuardedTimer::SingleShot(0, &context, [&] { log += "single-shot;"; });
    std::thread worker([&] {
        TCommandGuard::Post(&context, [&] { log += IsMainThread() ? "posted;" : "off;"; });
    });
    worker.join();
    ticker.SetInterval(5);
    ticker.Start();
    ProcessFor(60);  // the progress window's event processing, many timer ticks long
    EXPECT_EQ(log, "");
    EXPECT_EQ(ticks, 0);
    // The jobs run together; the live timer may tick again right after them on a busy machine.
    int ticksAtLast = -1;
    TCommandGuard::RunWhenIdle(&context, [&] {
        log += "last;";
        ticksAtLast = ticks;
    });

    command.reset();
    EXPECT_EQ(log, "") << "nothing runs on the transmitter's way back to its caller";
    QCoreApplication::processEvents();
    // The ticks inside the command made one Timeout; the shot and the result came in after
    // the first job was queued.
    EXPECT_EQ(log.substr(0, 6), "first;");
    EXPECT_NE(log.find("single-shot;"), std::string::npos) << log;
    EXPECT_NE(log.find("posted;"), std::string::npos) << log;
    EXPECT_NE(log.find("last;"), std::string::npos) << log;
    EXPECT_EQ(log.find("inside"), std::string::npos) << log;
    EXPECT_EQ(ticksAtLast, 1) << log;
    ProcessFor(30);
    EXPECT_GT(ticks, 1) << "the timer goes on ticking after the command";
    ticker.Stop();
}

TEST_F(CommandGuardTest, GoneContextsAndStoppedTimersDropTheirWork)
{
    auto context = std::make_unique<QObject>();
    TGuardedTimer ticker;
    QObject::connect(&ticker, &TGuardedTimer::Timeout, [&] { log += "tick;"; });
    {
        const TCommandInFlight command;
        TCommandGuard::RunWhenIdle(context.get(), [&] { log += "job;"; });
        TCommandGuard::RunWhenIdle(nullptr, [&] { log += "free;"; });
        TCommandGuard::RunWhenIdle(nullptr, [&] { throw Exception("Ошибка задания"); });
        ticker.SetInterval(1);
        ticker.Start();
        ProcessFor(20);
        ticker.Stop();  // the tick waiting for the command goes with it
        context.reset();
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(log, "free;");
    // A job that fails after the command has nobody to tell but the user.
    ASSERT_EQ(TMessageBox::Shown().size(), 1u);
    EXPECT_EQ(TMessageBox::Shown()[0].Text, "Ошибка задания");
}

TEST_F(CommandGuardTest, ACommandInsideACommandIsAnAssertion)
{
    const TCommandInFlight command;
    EXPECT_EQ(MessageOrAssertionOf([] { TCommandInFlight nested; }), "<assertion>");
    EXPECT_TRUE(TCommandGuard::CommandInFlight());
    bool otherThread = true;
    std::thread([&] {
        TCommandInFlight own;  // another thread's command waits on its own thread
        otherThread = TCommandInFlight::IsSet();
    }).join();
    EXPECT_FALSE(otherThread);
}

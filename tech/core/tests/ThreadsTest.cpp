/*
 * Drives the thread classes, the operation deadline, the replaceable clock and the stack depth
 * guard into both success and failure. Small thread subclasses run a body chosen by the test, and
 * their destructors request quit and join, so a test can end early without leaving a running
 * thread behind. The deadline tests move a mock clock by hand, which makes them exact to the tick.
 * The stack tests recurse until the check refuses and record how much room was left at that point.
 */
#include <gtest/gtest.h>

#include "tech/core/Exceptions.h"
#include "tech/core/Threads.h"
#include "testing/MockClock.h"
#include "testing/Sanitizers.h"

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <pthread.h>
#include <stdexcept>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

// A thread whose set-up and body are given by the test.
class ScriptedThread : public TInitializableThread {
public:
    explicit ScriptedThread(std::function<void(ScriptedThread&)> body) : body_(std::move(body)) {}
    ~ScriptedThread() override
    {
        // The running body lives in body_ and works on this object, so it has to be told to quit
        // and be joined before the members are destroyed.
        RequestQuit();
        WaitFor();
    }

protected:
    void SafeExecute() override { body_(*this); }

private:
    std::function<void(ScriptedThread&)> body_;
};

// The body of a healthy thread: it reports readiness, then stays alive until asked to quit. The
// signal has to come first, because the creator blocks in WaitForInitialization until then.
void InitThenWaitForQuit(ScriptedThread& t)
{
    t.InitCompleteEvent().SetEvent();
    t.QuitEvent().WaitFor();
}

}  // namespace

TEST(InitializableThread, StartupFailureReachesTheCreator)
{
    // The body throws without having set InitCompleteEvent, so the failure itself must release the
    // waiting creator and hand it the text that ErrorMessage keeps afterwards.
    ScriptedThread t([](ScriptedThread&) { throw Exception("Не удалось открыть базу данных."); });
    t.Start();
    try {
        t.WaitForInitialization();
        FAIL() << "start-up failure not reported";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Не удалось открыть базу данных.");
    }
    t.WaitFor();
    EXPECT_TRUE(t.Finished());
    EXPECT_EQ(t.ErrorMessage(), "Не удалось открыть базу данных.");
    EXPECT_FALSE(t.FatalException());  // ended quietly
}

TEST(InitializableThread, StandardLibraryFailureKeepsItsText)
{
    // A standard exception reaches the creator as an Exception, so the creator needs to catch just
    // that type.
    ScriptedThread t([](ScriptedThread&) { throw std::runtime_error("socket: too many files"); });
    t.Start();
    EXPECT_THROW(t.WaitForInitialization(), Exception);
    t.WaitFor();
    EXPECT_EQ(t.ErrorMessage(), "socket: too many files");
}

TEST(InitializableThread, ForeignExceptionIsNotSwallowed)
{
    // An int is neither an Exception nor a std::exception and carries no text, so the creator gets
    // an empty message, while the original stays in FatalException to be rethrown.
    ScriptedThread t([](ScriptedThread&) { throw 42; });
    t.Start();
    try {
        t.WaitForInitialization();
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "");
    }
    t.WaitFor();
    ASSERT_TRUE(t.FatalException());
    EXPECT_THROW(std::rethrow_exception(t.FatalException()), int);
}

TEST(InitializableThread, InitialisedThreadRunsUntilQuit)
{
    // Declared before the thread, so that it still exists when the thread's destructor joins a
    // body that may write to it.
    std::atomic<bool> bodyEnded{false};
    ScriptedThread t([&](ScriptedThread& self) {
        InitThenWaitForQuit(self);
        bodyEnded = true;
    });
    t.Start();
    t.WaitForInitialization();  // returns at once
    EXPECT_FALSE(t.Finished());
    EXPECT_FALSE(t.QuitEvent().WaitFor(20));  // still running: nothing has asked it to quit
    EXPECT_FALSE(bodyEnded);
    t.RequestQuit();
    t.WaitFor();
    EXPECT_TRUE(bodyEnded);
    EXPECT_EQ(t.ErrorMessage(), "");
}

TEST(InitializableThread, SignalledButEndedCountsAsFailedStart)
{
    ScriptedThread t([](ScriptedThread& self) { self.InitCompleteEvent().SetEvent(); });
    t.Start();
    // Joining first makes the outcome certain: both the signal and the end of the thread are in
    // place when WaitForInitialization looks, and the end has to win.
    t.WaitFor();
    EXPECT_THROW(t.WaitForInitialization(), Exception);
}

TEST(InitializableThread, QuitRequestedBeforeTheBodyWaits)
{
    ScriptedThread t([](ScriptedThread& self) {
        self.InitCompleteEvent().SetEvent();
        // Manual reset: the early request is still there, and seen more than once.
        EXPECT_TRUE(self.QuitEvent().WaitFor(TEvent::kInfinite));
        EXPECT_TRUE(self.QuitEvent().WaitFor(0));
    });
    // Start must not clear a request made before it, or the infinite wait in the body would never
    // return.
    t.RequestQuit();
    t.Start();
    t.WaitFor();
    EXPECT_TRUE(t.Finished());
}

TEST(InitializableThread, WaitingBeforeStartIsAProgrammingError)
{
    // Without Start nothing would signal the creator, so the call has to fail rather than block.
    ScriptedThread t(InitThenWaitForQuit);
    EXPECT_THROW(t.WaitForInitialization(), EAssertionFailed);
}

namespace {

class HookedThread : public TTerminableThread {
public:
    explicit HookedThread(bool fail) : fail_(fail) {}
    ~HookedThread() override
    {
        // DoTerminate and terminated belong to this class, so the thread must be over before this
        // part of the object goes.
        RequestQuit();
        WaitFor();
    }
    std::atomic<bool> terminated{false};

protected:
    void Execute() override
    {
        // The exception leaves Execute on purpose: the base has to catch it, keep it in
        // FatalException and still call DoTerminate.
        if (fail_)
            throw Exception("body failed");
        QuitEvent().WaitFor();
    }
    void DoTerminate() override { terminated = true; }

private:
    bool fail_;
};

}  // namespace

TEST(TerminableThread, RequestQuitEndsAWaitingBody)
{
    HookedThread t(false);
    t.Start();
    EXPECT_FALSE(t.FinishedEvent().WaitFor(20));
    t.RequestQuit();
    EXPECT_TRUE(t.FinishedEvent().WaitFor(5000));
    t.WaitFor();
    EXPECT_TRUE(t.terminated);
    EXPECT_FALSE(t.FatalException());
}

TEST(TerminableThread, EscapingExceptionIsKeptAndTheHookStillRuns)
{
    HookedThread t(true);
    t.Start();
    t.WaitFor();
    EXPECT_TRUE(t.terminated);
    ASSERT_TRUE(t.FatalException());
    EXPECT_THROW(std::rethrow_exception(t.FatalException()), Exception);
}

TEST(TerminableThread, StartsOnce)
{
    // With false the body is still waiting for quit when Start is called again; the destructor
    // then ends it.
    HookedThread t(false);
    t.Start();
    EXPECT_THROW(t.Start(), EAssertionFailed);
}

namespace {

// Lets the process open no further descriptor while it lives.
class DescriptorLimit {
public:
    explicit DescriptorLimit(int extra)
    {
        getrlimit(RLIMIT_NOFILE, &saved_);
        // open returns the lowest free number, which shows where the next descriptor would land.
        const int lowestFree = open("/dev/null", O_RDONLY | O_CLOEXEC);
        close(lowestFree);
        rlimit lowered = saved_;
        // The limit is one above the highest number allowed. With 7 as the lowest free number,
        // extra 0 sets it to 7 and the next open fails, while extra 2 leaves 7 and 8 at most. The
        // hard limit is unchanged, so the destructor can raise the soft one again without
        // privileges.
        lowered.rlim_cur = static_cast<rlim_t>(lowestFree + extra);
        setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    rlimit saved_{};
};

}  // namespace

TEST(TerminableThread, EventCreationFailureIsReported)
{
    if (OX_SANITIZER_NEEDS_DESCRIPTORS)
        GTEST_SKIP() << "the sanitizers' own checks need descriptors";
    try {
        // If the constructor below throws, unwinding restores the limit before the handler runs,
        // so reporting has descriptors again.
        DescriptorLimit limit(0);
        HookedThread t(false);
        FAIL() << "created without descriptors";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "TTerminableThread.Create: CreateEvent failed with error code 24.");
    }
    // Enough descriptors for the base's events but not for the handshake's.
    bool seen = false;
    // The number of descriptors the base takes is not assumed: the room grows by one until the
    // message about InitCompleteEvent appears. Too little room gives another message and enough
    // room gives none; both leave seen false.
    for (int extra = 1; extra < 6 && !seen; ++extra) {
        try {
            DescriptorLimit limit(extra);
            ScriptedThread t(InitThenWaitForQuit);
        } catch (const Exception& e) {
            seen = e.Message() == "InitializableThread.Create: Can't create InitCompleteEvent.";
        }
    }
    EXPECT_TRUE(seen);
}

// ---- operation deadline ----

namespace {

class OperationTimeout : public ::testing::Test {
protected:
    // A deadline left active would make the next test's SetOperationTimeout raise. Asking first is
    // needed because a reset without a deadline raises as well.
    void TearDown() override
    {
        if (OperationTimeoutActive())
            ResetOperationTimeout();
    }
    TMockClock clock{1000};
};

const char* const kTimeoutText = "Превышено допустимое время выполнения операции.";

void ExpectTimeout()
{
    try {
        CheckOperationTimeout(true);
        ADD_FAILURE() << "deadline not enforced";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), kTimeoutText);
    }
}

}  // namespace

TEST_F(OperationTimeout, RaisesOnlyAfterTheLimit)
{
    // Set at 1000, the deadline still holds at 1100 with 100 elapsed, and is exceeded at 1101.
    SetOperationTimeout(100);
    CheckOperationTimeout(true);
    clock.Advance(100);
    CheckOperationTimeout(true);  // exactly at the limit: not yet exceeded
    clock.Advance(1);
    ExpectTimeout();
    CheckOperationTimeout(false);  // a loop that does not check never raises
    ExpectTimeout();               // and the deadline stays in force
    ResetOperationTimeout();
    CheckOperationTimeout(true);
    EXPECT_FALSE(OperationTimeoutActive());
}

TEST_F(OperationTimeout, ZeroLimitRaisesInALaterTick)
{
    SetOperationTimeout(0);
    // With 0 elapsed the limit of 0 is reached but not exceeded; one tick later it is.
    CheckOperationTimeout(true);
    clock.Advance(1);
    ExpectTimeout();
}

TEST_F(OperationTimeout, TickWrapAroundIsHarmless)
{
    clock.Set((int64_t{1} << 32) - 16);  // 16 ms before the 32-bit tick count wraps
    SetOperationTimeout(100);
    // The tick count goes from 4294967280 to 16, and the difference modulo 2^32 is 32, within the
    // limit. Another 69 makes 101, just over it.
    clock.Advance(32);
    CheckOperationTimeout(true);
    clock.Advance(69);
    ExpectTimeout();
}

TEST_F(OperationTimeout, PairingIsAPrecondition)
{
    EXPECT_THROW(ResetOperationTimeout(), EAssertionFailed);
    SetOperationTimeout(10);
    EXPECT_THROW(SetOperationTimeout(10), EAssertionFailed);
}

TEST_F(OperationTimeout, DeadlineBelongsToItsThread)
{
    SetOperationTimeout(0);
    clock.Advance(10);
    // Both flags start with the value that fails the test, so a thread that did nothing could not
    // pass.
    bool otherActive = true;
    bool otherRaised = true;
    std::thread other([&] {
        otherActive = OperationTimeoutActive();
        try {
            CheckOperationTimeout(true);
            otherRaised = false;
        } catch (const Exception&) {}
    });
    other.join();
    EXPECT_FALSE(otherActive);
    EXPECT_FALSE(otherRaised);
    ExpectTimeout();
}

TEST_F(OperationTimeout, GuardEndsTheDeadline)
{
    try {
        // The exception leaves the guard's scope before it is caught, so the guard's destructor
        // has to reset the deadline on that path too.
        TOperationTimeoutGuard guard(5);
        clock.Advance(6);
        CheckOperationTimeout(true);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), kTimeoutText);
    }
    EXPECT_FALSE(OperationTimeoutActive());
}

TEST(ClockTest, MockClockReplacesAndRestoresTheSystemClock)
{
    // The real clock is read on both sides of the mock's scope, so a mock left installed would
    // show as a step back to 12.
    const int64_t before = TClock::NowMs();
    {
        TMockClock mock(5);
        EXPECT_EQ(TClock::NowMs(), 5);
        mock.Advance(7);
        EXPECT_EQ(TClock::TickCount(), 12u);
    }
    EXPECT_GE(TClock::NowMs(), before);
}

// ---- stack depth ----

namespace {

const char* const kDepthText = "Превышена допустимая глубина вложенности.";

// After a run, depth and leastLeft describe the deepest level that passed the check, and firstLeft
// the room before the recursion began.
struct RecursionResult {
    bool stopped = false;
    std::string message;
    int depth = 0;
    size_t leastLeft = std::numeric_limits<size_t>::max();
    size_t firstLeft = 0;
};

// Recurses until CheckStackDepth refuses, or until maxDepth as a safety stop.
__attribute__((noinline)) int Recurse(int depth, int maxDepth, RecursionResult& r)
{
    // Has to come first: a refused level throws here, before it writes anything to r.
    CheckStackDepth();
    // Makes each level take at least 512 bytes of stack; volatile keeps the buffer from being
    // optimised away.
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    r.depth = depth;
    r.leastLeft = std::min(r.leastLeft, StackSpaceLeft());
    if (depth >= maxDepth)
        return frame[0];
    // Using frame after the call keeps this from being a tail call, which could become a loop that
    // needs no further stack.
    return Recurse(depth + 1, maxDepth, r) + frame[0];
}

void RunAway(RecursionResult& r, int maxDepth = std::numeric_limits<int>::max())
{
    r.firstLeft = StackSpaceLeft();
    try {
        Recurse(0, maxDepth, r);
    } catch (const Exception& e) {
        r.stopped = true;
        r.message = e.Message();
    }
}

void* RunAwayOnThread(void* arg)
{
    RunAway(*static_cast<RecursionResult*>(arg));
    return nullptr;
}

}  // namespace

TEST(StackDepth, RunawayRecursionOnTheMainThreadFailsCleanly)
{
    ASSERT_TRUE(IsMainThread());
    RecursionResult r;
    RunAway(r);
    ASSERT_TRUE(r.stopped);
    EXPECT_EQ(r.message, kDepthText);
    // It stopped near the reserve, not early: most of the stack was used.
    EXPECT_GE(r.leastLeft, kStackReserve - 4096);
    EXPECT_LT(r.leastLeft, kStackReserve + 64 * 1024);
    EXPECT_GT(r.firstLeft - r.leastLeft, size_t{256} * 1024);
    // And the thread carries on.
    RecursionResult again;
    // Levels 0 to 100 run and the last one returns normally, so depth ends at exactly 100.
    RunAway(again, 100);
    EXPECT_FALSE(again.stopped);
    EXPECT_EQ(again.depth, 100);
}

TEST(StackDepth, RunawayRecursionOnASmallStackFailsCleanly)
{
    constexpr size_t kStack = 256 * 1024;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, kStack), 0);
    RecursionResult r;
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, RunAwayOnThread, &r), 0);
    // r is written by the other thread and lives in this frame, so it may be read only after the
    // join.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    ASSERT_TRUE(r.stopped);
    EXPECT_EQ(r.message, kDepthText);
    EXPECT_GT(r.depth, 20);  // a small stack still allows some nesting
    EXPECT_LT(r.leastLeft, r.firstLeft);
    // The bound scales with the room at the start instead of using kStackReserve. With firstLeft
    // at 256000 it is 256000 / 8 * 5 - 4096 = 155904 bytes.
    EXPECT_GE(r.leastLeft, r.firstLeft / 8 * 5 - 4096);
}

TEST(StackDepth, OrdinaryThreadHasItsOwnBase)
{
    RecursionResult r;
    // The room must be measured against this thread's own stack; the main thread's bounds would
    // say nothing about it.
    std::thread t([&] { RunAway(r); });
    t.join();
    ASSERT_TRUE(r.stopped);
    EXPECT_EQ(r.message, kDepthText);
    EXPECT_GT(r.depth, 100);
}

TEST(MainThread, AssertionOnOtherThreads)
{
    EXPECT_NO_THROW(AssertMainThread());
    bool raised = false;
    // An exception leaving a std::thread would end the process, so it is caught inside and passed
    // out through raised, which is read after the join.
    std::thread t([&] {
        try {
            AssertMainThread();
        } catch (const EAssertionFailed&) {
            raised = true;
        }
    });
    t.join();
    EXPECT_TRUE(raised);
}

#include "tech/core/Threads.h"

#include <algorithm>
#include <cerrno>
#include <pthread.h>
#include <system_error>
#include <unistd.h>

#include "tech/core/Exceptions.h"

namespace {

class SystemClock : public TClock {
public:
    int64_t Milliseconds() override { return MonotonicMs(); }
};

SystemClock systemClock;
std::atomic<TClock*> currentClock{&systemClock};

struct ThreadLimits {
    bool stackKnown = false;
    bool stackChecked = false;
    uintptr_t stackLow = 0;  // lowest usable address of the stack
    uintptr_t stackHigh = 0;
    size_t stackReserve = 0;
    bool timeoutActive = false;
    uint32_t timeoutStart = 0;
    uint32_t timeout = 0;
};

thread_local ThreadLimits limits;

// A runaway recursion never needs more than this; it also keeps an unlimited main-thread
// stack (whose reported size reaches the next mapping) clear of the kernel's guard gap.
constexpr size_t kMaxCheckedStack = size_t{64} << 20;

// Runs on the thread's first check. The usable stack is measured from the caller's frame down:
// the top of a thread's reported range holds its static TLS, which sanitizers make large.
void FindStack(uintptr_t here)
{
    limits.stackChecked = true;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0)
        return;  // no check rather than a wrong one
    void* addr = nullptr;
    size_t size = 0;
    const int rc = pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    if (rc != 0 || size == 0)
        return;
    const auto low = reinterpret_cast<uintptr_t>(addr);  // the guard page lies below
    limits.stackHigh = low + size;
    if (here <= low || here >= limits.stackHigh) {
        limits.stackChecked = false;  // not on this stack now (a signal stack): try again later
        return;
    }
    const size_t usable = std::min(here - low, kMaxCheckedStack);
    limits.stackLow = here - usable;
    limits.stackReserve = usable >= (size_t{1} << 20) ? kStackReserve : usable / 8 * 5;
    limits.stackKnown = true;
}

}  // namespace

TClock& TClock::Instance()
{
    return *currentClock.load();
}

TClock* TClock::SetInstance(TClock* clock)
{
    return currentClock.exchange(clock ? clock : &systemClock);
}

// ---- TTerminableThread ----

TTerminableThread::TTerminableThread()
{
    try {
        quitEvent_ = std::make_unique<TEvent>(true, false);
        finishedEvent_ = std::make_unique<TEvent>(true, false);
    } catch (const Exception&) {
        const int code = errno;
        throw Exception(
            Format("TTerminableThread.Create: CreateEvent failed with error code %d.", code));
    }
}

TTerminableThread::~TTerminableThread()
{
    if (thread_.joinable()) {
        RequestQuit();
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();  // freed by its own body: nothing left to wait for
        else
            thread_.join();
    }
}

void TTerminableThread::Start()
{
    OX_ASSERT(!started_);
    try {
        thread_ = std::thread(&TTerminableThread::ThreadProc, this);
    } catch (const std::system_error& e) {
        throw Exception(Format("Can't start a thread: %s", e.what()));
    }
    started_ = true;
}

void TTerminableThread::WaitFor()
{
    OX_ASSERT(thread_.get_id() != std::this_thread::get_id());
    if (thread_.joinable())
        thread_.join();
}

void TTerminableThread::ThreadProc()
{
    try {
        Execute();
    } catch (...) {
        fatalException_ = std::current_exception();
    }
    try {
        DoTerminate();
    } catch (...) {
        if (!fatalException_)
            fatalException_ = std::current_exception();
    }
    finished_.store(true, std::memory_order_release);
    finishedEvent_->SetEvent();
}

// ---- TInitializableThread ----

TInitializableThread::TInitializableThread()
{
    try {
        initCompleteEvent_ = std::make_unique<TEvent>(true, false);
    } catch (const Exception&) {
        throw Exception("InitializableThread.Create: Can't create InitCompleteEvent.");
    }
}

void TInitializableThread::Execute()
{
    // The exception family of the system and of the standard library ends the body quietly
    // with its message; anything else is not ours to swallow.
    try {
        SafeExecute();
    } catch (const std::exception& e) {
        errorMessage_ = e.what();
    }
}

void TInitializableThread::WaitForInitialization()
{
    OX_ASSERT(Started());
    // The end of the thread is looked at first: a body that signalled and then ended has
    // failed to start.
    const int which =
        TEvent::WaitForAny({&FinishedEvent(), &InitCompleteEvent()}, TEvent::kInfinite);
    if (Finished() || which == 0)  // the acquiring load first: ErrorMessage is read next
        throw Exception(errorMessage_);
}

// ---- operation deadline ----

void SetOperationTimeout(uint32_t milliseconds)
{
    OX_ASSERT(!limits.timeoutActive);
    limits.timeoutStart = TClock::TickCount();
    limits.timeout = milliseconds;
    limits.timeoutActive = true;
}

void CheckOperationTimeout(bool check)
{
    if (!check || !limits.timeoutActive)
        return;
    const uint32_t elapsed = TClock::TickCount() - limits.timeoutStart;
    if (elapsed > limits.timeout)
        throw Exception("Превышено допустимое время выполнения операции.");
}

void ResetOperationTimeout()
{
    OX_ASSERT(limits.timeoutActive);
    limits.timeoutActive = false;
}

bool OperationTimeoutActive()
{
    return limits.timeoutActive;
}

// ---- stack depth ----

size_t StackSpaceLeft()
{
    // The frame address, not a local's: sanitizers may keep locals on a heap "fake stack".
    const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (!limits.stackChecked)
        FindStack(here);
    if (!limits.stackKnown || here < limits.stackLow || here >= limits.stackHigh)
        return 0;
    return here - limits.stackLow;
}

void CheckStackDepth()
{
    const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (!limits.stackChecked)
        FindStack(here);
    // Outside the known stack (an alternate signal stack, say) there is nothing to measure.
    if (!limits.stackKnown || here >= limits.stackHigh)
        return;
    if (here < limits.stackLow || here - limits.stackLow < limits.stackReserve)
        throw Exception(kNestingTooDeepMessage);
}

bool IsMainThread()
{
    return gettid() == getpid();
}

void AssertMainThread()
{
    OX_ASSERT(IsMainThread());
}

namespace {
// Main thread only.
bool commandInFlight = false;
void (*commandClearedListener)() = nullptr;
}  // namespace

TCommandInFlight::TCommandInFlight() : holds_(IsMainThread())
{
    if (!holds_)
        return;
    if (commandInFlight)
        throw EAssertionFailed("A command was started while another one runs on the main thread.");
    commandInFlight = true;
}

TCommandInFlight::~TCommandInFlight()
{
    if (!holds_)
        return;
    commandInFlight = false;
    if (commandClearedListener)
        commandClearedListener();
}

bool TCommandInFlight::IsSet()
{
    return IsMainThread() && commandInFlight;
}

void TCommandInFlight::SetClearedListener(void (*listener)())
{
    AssertMainThread();
    commandClearedListener = listener;
}

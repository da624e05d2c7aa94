#pragma once
// Bases of the long-running threads (a quit event, an initialisation handshake) and the
// thread-local guards of the kernel and the recursive algorithms: an operation deadline and
// a stack-depth check.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "tech/core/Event.h"

// Millisecond clock behind every deadline. Tests install a TMockClock and move time instead
// of sleeping.
class TClock {
public:
    virtual ~TClock() = default;

    // Monotonic milliseconds.
    virtual int64_t Milliseconds() = 0;

    static TClock& Instance();
    // Installs clock (nullptr: the system clock) and returns the one installed before.
    static TClock* SetInstance(TClock* clock);

    static int64_t NowMs() { return Instance().Milliseconds(); }
    // 32-bit tick count; it wraps after 49 days, so compare ticks by unsigned difference.
    static uint32_t TickCount() { return static_cast<uint32_t>(NowMs()); }
};

// A thread with a manual-reset quit event that its body waits on.
// A C++ base cannot run the virtual body from its own constructor, so threads are always
// created suspended: the creator (or the most derived constructor) calls Start().
// Owners stop a thread with RequestQuit and WaitFor before destroying it; the destructor does
// both as a last resort, but by then the members of a subclass are already gone.
class TTerminableThread {
public:
    virtual ~TTerminableThread();
    TTerminableThread(const TTerminableThread&) = delete;
    TTerminableThread& operator=(const TTerminableThread&) = delete;

    void Start();
    void RequestQuit() { quitEvent_->SetEvent(); }
    // Waits without time limit for the body to end (joins the thread).
    void WaitFor();

    bool Started() const { return started_; }
    bool Finished() const { return finished_.load(std::memory_order_acquire); }
    TEvent& QuitEvent() { return *quitEvent_; }
    // Set when the body and the termination hook have returned.
    TEvent& FinishedEvent() { return *finishedEvent_; }
    // What escaped Execute or DoTerminate, if anything; valid once Finished().
    std::exception_ptr FatalException() const { return fatalException_; }

protected:
    TTerminableThread();

    virtual void Execute() = 0;
    // Termination hook: runs on the thread after Execute, also when Execute raised.
    virtual void DoTerminate() {}

private:
    void ThreadProc();

    std::unique_ptr<TEvent> quitEvent_;
    std::unique_ptr<TEvent> finishedEvent_;
    std::thread thread_;
    bool started_ = false;
    std::atomic<bool> finished_{false};
    std::exception_ptr fatalException_;
};

// A thread whose body signals InitCompleteEvent once it has set itself up, so that the
// creator can wait for it and see the error text of a failed start.
class TInitializableThread : public TTerminableThread {
public:
    // Returns once the body has signalled its initialisation; raises an exception with
    // ErrorMessage when the thread ended first (also when it had signalled before ending).
    void WaitForInitialization();

    TEvent& InitCompleteEvent() { return *initCompleteEvent_; }
    // The message of the exception that ended the body; read it only after the end.
    const std::string& ErrorMessage() const { return errorMessage_; }

protected:
    TInitializableThread();

    void Execute() final;  // runs SafeExecute and keeps its error text
    virtual void SafeExecute() {}

private:
    std::unique_ptr<TEvent> initCompleteEvent_;
    std::string errorMessage_;
};

// Per-thread operation deadline, measured on TClock's 32-bit tick count.
void SetOperationTimeout(uint32_t milliseconds);  // precondition: no deadline active
void CheckOperationTimeout(bool check);
void ResetOperationTimeout();  // precondition: a deadline is active
bool OperationTimeoutActive();

// Sets the deadline for its lifetime.
class TOperationTimeoutGuard {
public:
    explicit TOperationTimeoutGuard(uint32_t milliseconds) { SetOperationTimeout(milliseconds); }
    ~TOperationTimeoutGuard() { ResetOperationTimeout(); }
    TOperationTimeoutGuard(const TOperationTimeoutGuard&) = delete;
    TOperationTimeoutGuard& operator=(const TOperationTimeoutGuard&) = delete;
};

// Stack left to a recursion before CheckStackDepth refuses: 640 KiB, or 5/8 of a usable stack
// (measured on the thread's first check) smaller than 1 MiB.
constexpr size_t kStackReserve = 0xA0000;

inline constexpr char kNestingTooDeepMessage[] = "Превышена допустимая глубина вложенности.";
// Raises kNestingTooDeepMessage when the calling thread's stack is nearly used up. Recursive
// algorithms call it on entry.
void CheckStackDepth();
// Bytes of the calling thread's stack below the caller's frame (0 when unknown).
size_t StackSpaceLeft();

bool IsMainThread();
void AssertMainThread();

// The "command in flight" guard of the main thread. A command sent from the main thread waits
// there while its progress window processes events; the transmitter holds this guard for the
// command's length, so that work which must not run in the middle of a command (a timer's
// slot, idle work, a result posted by another thread) waits until it clears. Windows defer
// such work through TCommandGuard (tech/ui/CommandGuard.h); nothing else reads the flag.
class TCommandInFlight {
public:
    // Sets the guard on the main thread (nothing on other threads). A command started while
    // one is in flight on the main thread re-entered the program: an assertion.
    TCommandInFlight();
    // Clears it and tells the listener.
    ~TCommandInFlight();
    TCommandInFlight(const TCommandInFlight&) = delete;
    TCommandInFlight& operator=(const TCommandInFlight&) = delete;

    static bool IsSet();
    // Called on the main thread each time the guard clears (null: none). One listener: the
    // windows' queue of deferred work.
    static void SetClearedListener(void (*listener)());

private:
    bool holds_;
};

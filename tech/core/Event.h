#pragma once
// A waitable event, manual or auto reset. It is backed by an eventfd so that events and
// sockets can be waited on together with poll().

#include <atomic>
#include <cstdint>
#include <vector>

class TEvent {
public:
    static constexpr int kInfinite = -1;

    explicit TEvent(bool manualReset = true, bool initialState = false);
    ~TEvent();
    TEvent(const TEvent&) = delete;
    TEvent& operator=(const TEvent&) = delete;

    void SetEvent();
    void ResetEvent();
    bool IsSet() const;  // without consuming an auto-reset signal

    // True when signalled within timeoutMs (kInfinite waits for ever). An auto-reset event
    // is reset by the wait that sees it. A wait or IsSet that sees the event set also sees
    // everything the setter wrote before SetEvent.
    bool WaitFor(int timeoutMs = kInfinite);

    int Handle() const { return fd_; }  // readable while signalled
    bool ManualReset() const { return manual_; }

    // Index of the first event seen signalled, or -1 on time-out. An event whose descriptor
    // poll reports as broken (closed behind its back, an error) raises.
    static int WaitForAny(const std::vector<TEvent*>& events, int timeoutMs);

private:
    bool TryConsume();
    void Acquire() const;

    int fd_;
    bool manual_;
    // Released by SetEvent, acquired by a wait that sees the event: the descriptor carries the
    // signal, but poll() orders no memory for the thread sanitizer (nor for the language).
    std::atomic<uint64_t> sets_{0};
};

// Milliseconds of a monotonic clock, for deadlines.
int64_t MonotonicMs();

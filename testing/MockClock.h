#pragma once
// A clock that moves only when told; installs itself for its lifetime, so deadlines,
// announcements and retries are tested by moving time instead of sleeping.

#include <atomic>
#include <cstdint>

#include "tech/core/Threads.h"

class TMockClock : public TClock {
public:
    explicit TMockClock(int64_t startMs = 0) : now_(startMs), previous_(TClock::SetInstance(this))
    {}
    ~TMockClock() override { TClock::SetInstance(previous_); }
    TMockClock(const TMockClock&) = delete;
    TMockClock& operator=(const TMockClock&) = delete;

    int64_t Milliseconds() override { return now_.load(); }
    void Set(int64_t ms) { now_.store(ms); }
    void Advance(int64_t ms) { now_.fetch_add(ms); }
    // Moves the clock to ms unless it is there already.
    void AdvanceTo(int64_t ms)
    {
        int64_t now = now_.load();
        while (now < ms && !now_.compare_exchange_weak(now, ms)) {}
    }

private:
    std::atomic<int64_t> now_;
    TClock* previous_;
};

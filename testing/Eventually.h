#pragma once
// Waits, bounded, for a condition another thread makes true, for tests without an event loop.
// The bound is generous: it ends only a wait for what does not come, and a machine that other
// work keeps busy may take seconds to run the thread that makes the condition true.

#include <chrono>
#include <thread>

// True as soon as condition holds; false when timeoutMs passed first.
template <class F>
bool Eventually(F condition, int timeoutMs = 120000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

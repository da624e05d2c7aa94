#pragma once
// Waits, bounded, for a condition another thread makes true, for tests without an event loop.

#include <chrono>
#include <thread>

// True as soon as condition holds; false when timeoutMs passed first.
template <class F>
bool Eventually(F condition, int timeoutMs = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

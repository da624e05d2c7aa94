#pragma once
// Keeps a flood of like lines (one per faulty connection, say) from filling the disk: at most
// a number of lines a second pass, the rest are only counted, and the count is written as one
// line once the second is over. Time comes from TClock, so tests move it by hand. Used by one
// thread; not locked.

#include <cstdint>
#include <string>

class TLogThrottle {
public:
    static constexpr int kDefaultLinesPerSecond = 20;
    static constexpr int64_t kWindowMs = 1000;

    explicit TLogThrottle(int linesPerSecond = kDefaultLinesPerSecond);

    // True when a line may be written now; false when it is counted instead.
    bool Admit();
    // The text of the count of the second that is over ("%d similar lines suppressed."), or
    // empty when none is due; the count starts again.
    std::string TakeSummary();
    // Milliseconds until a count becomes due; -1 when none waits.
    int64_t MsUntilSummary() const;

private:
    // Starts a new second when the current one is over.
    void Roll(int64_t now);

    int linesPerSecond_;
    int64_t windowStart_ = 0;
    bool windowOpen_ = false;
    int passed_ = 0;
    int64_t suppressed_ = 0;  // in the current second
    int64_t due_ = 0;         // counted in seconds that are over, not yet written
};

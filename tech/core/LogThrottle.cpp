/*
 * Counts lines against a limit per window: Admit and TakeSummary share one window that Roll closes
 * only when called, moving the suppressed count into due_, where it waits for TakeSummary.
 */
#include "tech/core/LogThrottle.h"

#include "tech/core/Exceptions.h"
#include "tech/core/Threads.h"

TLogThrottle::TLogThrottle(int linesPerSecond) : linesPerSecond_(linesPerSecond)
{
    OX_ASSERT(linesPerSecond > 0);
}

void TLogThrottle::Roll(int64_t now)
{
    if (windowOpen_ && now - windowStart_ < kWindowMs)
        return;
    // Added, not assigned, because a count from an earlier window may still wait: 5 due plus 3
    // suppressed gives 8.
    due_ += suppressed_;
    suppressed_ = 0;
    passed_ = 0;
    windowStart_ = now;
    windowOpen_ = true;
}

bool TLogThrottle::Admit()
{
    Roll(TClock::NowMs());
    if (passed_ < linesPerSecond_) {
        ++passed_;
        return true;
    }
    ++suppressed_;
    return false;
}

std::string TLogThrottle::TakeSummary()
{
    if (suppressed_ > 0)
        Roll(TClock::NowMs());
    if (due_ == 0)
        return {};
    const std::string text = Format("%lld similar lines suppressed.", static_cast<long long>(due_));
    due_ = 0;
    return text;
}

int64_t TLogThrottle::MsUntilSummary() const
{
    if (due_ > 0)
        return 0;
    if (suppressed_ == 0)
        return -1;
    const int64_t left = windowStart_ + kWindowMs - TClock::NowMs();
    return left > 0 ? left : 0;
}

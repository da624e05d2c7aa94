#include "tech/transport/DelayedReplies.h"

#include <algorithm>
#include <vector>

#include "tech/transport/Hub.h"

namespace {

// The clock may be one that tests move by hand: the time left is looked at again this often.
constexpr int64_t kLongestWaitMs = 100;

}  // namespace

TDelayedReplies::TDelayedReplies(THub& hub) : hub_(hub)
{
    Start();
}

TDelayedReplies::~TDelayedReplies()
{
    RequestQuit();
    WaitFor();
    ReleaseDue(true);
}

void TDelayedReplies::Hold(int64_t connectionID, std::unique_ptr<TStream> reply, int64_t dueMs)
{
    OX_ASSERT(reply != nullptr);
    {
        std::lock_guard guard(mutex_);
        held_.emplace(dueMs, std::make_pair(connectionID, std::move(reply)));
    }
    changed_.SetEvent();
    // Outside the lock: the hub takes its own.
    hub_.ResponseHeld(connectionID);
}

size_t TDelayedReplies::HeldCount() const
{
    std::lock_guard guard(mutex_);
    return held_.size();
}

void TDelayedReplies::Execute()
{
    const std::vector<TEvent*> handles{&QuitEvent(), &changed_};
    for (;;) {
        const int64_t next = ReleaseDue(false);
        const int64_t wait = next < 0
                                 ? TEvent::kInfinite
                                 : std::clamp<int64_t>(next - TClock::NowMs(), 1, kLongestWaitMs);
        if (TEvent::WaitForAny(handles, static_cast<int>(wait)) == 0)
            return;
    }
}

int64_t TDelayedReplies::ReleaseDue(bool all)
{
    std::vector<std::pair<int64_t, std::unique_ptr<TStream>>> due;
    int64_t next = -1;
    {
        std::lock_guard guard(mutex_);
        const int64_t now = TClock::NowMs();
        auto it = held_.begin();
        for (; it != held_.end() && (all || it->first <= now); ++it)
            due.push_back(std::move(it->second));
        held_.erase(held_.begin(), it);
        if (!held_.empty())
            next = held_.begin()->first;
    }
    // Outside the lock: the hub takes its own.
    for (auto& [connectionID, reply] : due)
        hub_.PutResponse(connectionID, std::move(reply));
    return next;
}

#pragma once
// Replies held back until a time of their own, then put into the hub by a thread of this
// class, so that the thread which produced a reply goes on serving others meanwhile (a failed
// logon's reply, to slow a password guesser down). Times are TClock's milliseconds; whatever
// is still held when the holder stops leaves at once.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "tech/core/Event.h"
#include "tech/core/Streams.h"
#include "tech/core/Threads.h"

class THub;

class TDelayedReplies final : public TTerminableThread {
public:
    // Starts the thread.
    explicit TDelayedReplies(THub& hub);
    // Stops the thread; the replies still held are put into the hub.
    ~TDelayedReplies() override;

    // Puts reply (a whole reply message, THub::MakeErrorReply's for example) into the hub for
    // the connection once the clock reaches dueMs, and tells the hub it is held. Safe from any
    // thread.
    void Hold(int64_t connectionID, std::unique_ptr<TStream> reply, int64_t dueMs);
    // Replies held now.
    size_t HeldCount() const;

protected:
    void Execute() override;

private:
    // Puts the replies due by now; the time of the next one, or -1 when none is held.
    int64_t ReleaseDue(bool all);

    THub& hub_;
    mutable std::mutex mutex_;
    std::multimap<int64_t, std::pair<int64_t, std::unique_ptr<TStream>>> held_;
    TEvent changed_{false, false};
};

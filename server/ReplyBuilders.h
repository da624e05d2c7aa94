#pragma once
// Threads that write the replies a command's thread has decided on, so that the command's
// thread serves the next request meanwhile. A reply is built from what the command read in its
// transaction and is put into the hub once built; whatever the build raises becomes the error
// reply. The hub keeps one request of a connection in flight, so a connection's replies stay
// in order. The destructor builds and puts what is still queued, then joins the threads.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "server/WorkerThreads.h"
#include "tech/core/Streams.h"

class THub;

class TReplyBuilders : private TWorkerThreads {
public:
    // The results of a successful command (as Perform returns them).
    using TBuild = std::function<std::unique_ptr<TStream>()>;

    TReplyBuilders(THub& hub, int threads);
    ~TReplyBuilders();
    TReplyBuilders(const TReplyBuilders&) = delete;
    TReplyBuilders& operator=(const TReplyBuilders&) = delete;

    // Builds the reply for the connection on one of the threads. Safe from any thread.
    void Put(int64_t connectionID, TBuild build);

private:
    struct TJob {
        int64_t ConnectionID = 0;
        TBuild Build;
    };
    void Work();
    void Deliver(TJob& job);

    THub& hub_;
    std::deque<TJob> jobs_;
};

/*
 * Builds replies on worker threads and hands them to the hub. Put queues a connection with its
 * build function; a worker takes jobs in order of arrival, runs each outside the lock and puts one
 * reply, either the result or the error's text. Jobs still queued at destruction are answered
 * first, since a worker leaves only when the queue is empty.
 */
#include "server/ReplyBuilders.h"

#include <utility>

#include "tech/core/Exceptions.h"
#include "tech/transport/Hub.h"

TReplyBuilders::TReplyBuilders(THub& hub, int threads) : hub_(hub)
{
    StartWorkers(threads, [this] { return [this] { Work(); }; });
}

TReplyBuilders::~TReplyBuilders()
{
    StopWorkers();
}

void TReplyBuilders::Put(int64_t connectionID, TBuild build)
{
    {
        std::lock_guard guard(mutex_);
        OX_ASSERT(!stopping_);
        jobs_.push_back({connectionID, std::move(build)});
    }
    wake_.notify_one();
}

void TReplyBuilders::Work()
{
    for (;;) {
        TJob job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty())
                return;  // stopping, and nothing is left to build
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        Deliver(job);
    }
}

void TReplyBuilders::Deliver(TJob& job)
{
    std::unique_ptr<TStream> reply;
    try {
        std::unique_ptr<TStream> results = job.Build();
        // A build that returns null still counts as a success, with an empty result.
        if (!results)
            results = std::make_unique<TFastMemoryStream>();
        // A build may leave the position at the end of what it wrote, so the stream is rewound
        // before it is wrapped.
        results->SetPosition(0);
        reply = THub::MakeSuccessfulReply(std::move(results));
    } catch (const Exception& e) {
        reply = THub::MakeErrorReply(e.Message());
    } catch (const std::exception& e) {
        reply = THub::MakeErrorReply(e.what());
    } catch (...) {
        reply = THub::MakeErrorReply("Unknown exception.");
    }
    // The hub drops the reply of a connection that went away; it never raises here.
    hub_.PutResponse(job.ConnectionID, std::move(reply));
}

#include "tech/ui/CommandGuard.h"

#include <QCoreApplication>
#include <QPointer>
#include <deque>

#include "tech/core/Exceptions.h"
#include "tech/core/Threads.h"
#include "tech/ui/SystemUi.h"

namespace {

struct TJob {
    QPointer<QObject> Context;
    bool HasContext;
    std::function<void()> Run;
};

// Main thread only.
struct TQueue {
    std::deque<TJob> Jobs;
    bool FlushPosted = false;
    bool ListenerSet = false;
};

TQueue& Queue()
{
    static TQueue queue;
    return queue;
}

void Flush();

// The queue runs from the event loop, not from the transmitter's return path: the code that
// sent the command is still busy with its reply there.
void PostFlush()
{
    TQueue& q = Queue();
    if (q.FlushPosted || q.Jobs.empty() || !QCoreApplication::instance())
        return;
    q.FlushPosted = true;
    QMetaObject::invokeMethod(QCoreApplication::instance(), &Flush, Qt::QueuedConnection);
}

void Flush()
{
    TQueue& q = Queue();
    q.FlushPosted = false;
    // A job may send a command of its own; what it queues meanwhile waits for the next flush.
    while (!q.Jobs.empty() && !TCommandInFlight::IsSet()) {
        TJob job = std::move(q.Jobs.front());
        q.Jobs.pop_front();
        if (job.HasContext && !job.Context)
            continue;
        try {
            job.Run();
        } catch (const std::exception& e) {
            ShowException(e);
        }
    }
}

void ListenOnce()
{
    TQueue& q = Queue();
    if (!q.ListenerSet) {
        q.ListenerSet = true;
        TCommandInFlight::SetClearedListener(&PostFlush);
    }
}

}  // namespace

bool TCommandGuard::CommandInFlight()
{
    return TCommandInFlight::IsSet();
}

void TCommandGuard::RunWhenIdle(QObject* context, std::function<void()> job)
{
    AssertMainThread();
    TQueue& q = Queue();
    if (!TCommandInFlight::IsSet() && q.Jobs.empty()) {
        job();
        return;
    }
    ListenOnce();
    q.Jobs.push_back(TJob{context, context != nullptr, std::move(job)});
    if (!TCommandInFlight::IsSet())
        PostFlush();  // earlier jobs wait for a flush already posted
}

void TCommandGuard::Post(QObject* context, std::function<void()> job)
{
    QObject* receiver = context ? context : QCoreApplication::instance();
    OX_ASSERT(receiver != nullptr);
    QPointer<QObject> guarded(context);
    const bool hasContext = context != nullptr;
    QMetaObject::invokeMethod(
        receiver,
        [guarded, hasContext, job = std::move(job)]() mutable {
            if (hasContext && !guarded)
                return;
            RunWhenIdle(guarded.data(), std::move(job));
        },
        Qt::QueuedConnection);
}

size_t TCommandGuard::PendingJobs()
{
    return Queue().Jobs.size();
}

// ---- timer

TGuardedTimer::TGuardedTimer(QObject* parent) : QObject(parent)
{
    connect(&timer_, &QTimer::timeout, this, &TGuardedTimer::Tick);
}

void TGuardedTimer::Stop()
{
    timer_.stop();
    ++generation_;
    waiting_ = false;
}

void TGuardedTimer::Tick()
{
    if (waiting_)
        return;  // ticks inside one command make one Timeout after it
    if (!TCommandGuard::CommandInFlight()) {
        emit Timeout();
        return;
    }
    waiting_ = true;
    const unsigned generation = generation_;
    TCommandGuard::RunWhenIdle(this, [this, generation] {
        if (generation != generation_ || !waiting_)
            return;
        waiting_ = false;
        emit Timeout();
    });
}

void TGuardedTimer::SingleShot(int milliseconds, QObject* context, std::function<void()> job)
{
    OX_ASSERT(context != nullptr);
    QTimer::singleShot(milliseconds, context, [context, job = std::move(job)]() mutable {
        TCommandGuard::RunWhenIdle(context, std::move(job));
    });
}

/*
 * Starts a group of threads and ends them through a shared flag, a wake-up and a join.
 */
#include "server/WorkerThreads.h"

#include "tech/core/Exceptions.h"

TWorkerThreads::~TWorkerThreads()
{
    OX_ASSERT(threads_.empty());
}

void TWorkerThreads::StartWorkers(int count, const std::function<TWork()>& makeWork)
{
    OX_ASSERT(count > 0);
    threads_.reserve(static_cast<size_t>(count));
    try {
        for (int i = 0; i < count; ++i)
            threads_.emplace_back(makeWork());
    } catch (...) {
        StopWorkers();
        throw;
    }
}

void TWorkerThreads::StopWorkers()
{
    {
        // Under the mutex, the flag can't change between a waiting thread's test of it and its
        // wait.
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_)
        t.join();
    threads_.clear();
}

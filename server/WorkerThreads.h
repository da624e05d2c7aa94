#pragma once
// Threads of a worker class that wait on one condition and stop together. The derived class's
// destructor calls StopWorkers, since its threads use its members.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class TWorkerThreads {
public:
    TWorkerThreads(const TWorkerThreads&) = delete;
    TWorkerThreads& operator=(const TWorkerThreads&) = delete;

protected:
    using TWork = std::function<void()>;

    TWorkerThreads() = default;
    ~TWorkerThreads();

    // Starts count threads, each with what makeWork gives on the caller's thread; when one
    // cannot be made, those started are stopped and the error passes on.
    void StartWorkers(int count, const std::function<TWork()>& makeWork);
    // Tells the threads to stop, wakes them and joins them.
    void StopWorkers();

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;

private:
    std::vector<std::thread> threads_;
};

#pragma once
// Runs a function on a thread with a stack of the given size and rethrows what it raised. Deep
// recursion reaches the stack guard quickly on a small stack, and under the thread sanitizer,
// which records the allocating stack of every block, a shallow refusal keeps memory small.

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>
#include <exception>
#include <functional>

inline void RunOnStack(size_t stackSize, const std::function<void()>& f)
{
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, stackSize), 0);
    std::exception_ptr error;
    struct Job {
        const std::function<void()>* f;
        std::exception_ptr* error;
    } job{&f, &error};
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void* arg) -> void* {
                      auto* j = static_cast<Job*>(arg);
                      try {
                          (*j->f)();
                      } catch (...) {
                          *j->error = std::current_exception();
                      }
                      return nullptr;
                  },
                  &job),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    if (error)
        std::rethrow_exception(error);
}

// The stack of a worker thread that reads outside data: the depth guard refuses hostile nesting
// there after a few hundred levels.
inline void RunOnWorkerStack(const std::function<void()>& f)
{
    RunOnStack(size_t{1} << 20, f);
}

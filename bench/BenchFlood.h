#pragma once
// What the receiver's benchmarks share: hellos flooding a receiver from another address (the
// setting that shares the handshakes' private-key work between addresses differs from the
// order they come only there), and the wait until the connections a run closed are gone at
// the server too, so that the next run is timed on a quiet receiver.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include "tech/storm/NetReceiver.h"
#include "tech/storm/tests/StormTestClient.h"

inline constexpr char kFloodAddress[] = "192.0.2.2";

// Raises this process's open files limit to the most it may have: a flood and the clients
// beside it take thousands of sockets.
inline void RaiseOpenFilesLimit()
{
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
}

// Hellos from kFloodAddress until stopped: a few threads keep their connections' hellos waiting
// at the server, and each connection whose server hello has come is made again, so the
// private-key work always has the flood's hellos to do. How many hellos were answered.
class TFlood {
public:
    TFlood(const TStormKeyText& key, TNetReceiver& receiver, uint16_t port, size_t connections)
    {
        constexpr size_t kThreads = 4;
        for (size_t t = 0; t < kThreads; ++t)
            threads_.emplace_back([this, &key, &receiver, port, count = connections / kThreads] {
                try {
                    std::vector<std::unique_ptr<TStormTestClient>> mine;
                    for (size_t i = 0; i < count; ++i)
                        mine.push_back(std::make_unique<TStormTestClient>(key, 60000));
                    for (auto& c : mine) {
                        c->SetSourceAddress(receiver, kFloodAddress);
                        c->Connect(port);
                        c->SendHello();
                    }
                    ++ready_;
                    while (!stop_) {
                        for (auto& c : mine) {
                            c->SkipServerHello();
                            ++answered_;
                            c->Connect(port);
                            c->SendHello();
                            if (stop_)
                                break;
                        }
                    }
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "flood: %s\n", e.what());
                    ++ready_;
                }
            });
        // Every hello of the flood sent once, and the receiver at work on them.
        while (ready_ < kThreads)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ~TFlood() { Stop(); }
    TFlood(const TFlood&) = delete;
    TFlood& operator=(const TFlood&) = delete;
    int64_t Stop()
    {
        stop_ = true;
        for (std::thread& t : threads_)
            if (t.joinable())
                t.join();
        return answered_;
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<size_t> ready_{0};
    std::atomic<int64_t> answered_{0};
    std::vector<std::thread> threads_;
};

// The files this process has open (its sockets among them).
inline size_t OpenFileCount()
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

// Waits, at most a minute, until the process has at most files open: with client and server
// in one process, a connection the client closed is gone once the server closed its side too.
// The seconds it took.
inline double WaitForOpenFilesAtMost(size_t files)
{
    const auto start = std::chrono::steady_clock::now();
    while (OpenFileCount() > files &&
           std::chrono::steady_clock::now() - start < std::chrono::minutes(1))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

#pragma once
// The logon channel served by a few threads of its own. A password check costs a key
// derivation, so many users logging on at once would queue behind one another on the kernel
// thread; here each thread has its own database connection and account manager and takes the
// next LOGON from the channel. A connection has one request in the hub at a time, and a
// thread writes the logon's connection variables before it puts the reply, so the next
// request of the connection is taken only after the LOGON was answered and sees its token.

#include <memory>
#include <string>
#include <vector>

class ToxKernel;
class TLogonWorker;

class TLogonPool {
public:
    // Opens the logon channel and starts count threads (count >= 1); returns once every
    // thread is ready, raising the first one's start-up error.
    TLogonPool(ToxKernel& kernel, const std::vector<std::string>& dbParams, int count);
    // Stops the threads, then closes the channel, which answers what is still queued.
    ~TLogonPool();
    TLogonPool(const TLogonPool&) = delete;
    TLogonPool& operator=(const TLogonPool&) = delete;

    int Count() const { return static_cast<int>(workers_.size()); }

private:
    void Stop() noexcept;

    ToxKernel& kernel_;
    std::vector<std::unique_ptr<TLogonWorker>> workers_;
    bool channelOpen_ = false;
};

// The number of logon threads that [Kernel] LogonThreads gives: empty is the number of
// processors (at most 16), 0 serves logons on the kernel thread; anything but a number from
// 0 to 64 is "Invalid LogonThreads value: "%s".".
int ParseLogonThreads(const std::string& text);

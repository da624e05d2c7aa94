#pragma once
// The base of the windows' pollers: a thread that asks the kernel something at a fixed
// interval over a transmitter of its own, built from a copy of the window's transmitter's
// configuration (silent, a 30 s time-out, stopping the thread cancels a request in
// progress). After each poll the subclass keeps the result under its own lock and the window
// is told through notify, which posts the window a job that takes the result on the main
// thread.

#include <functional>
#include <memory>

#include "tech/core/Threads.h"

class TFastMemoryStream;
class TStream;
class TTransmitter;

class TPollingThread : public TInitializableThread {
public:
    static constexpr int kTimeoutMs = 30000;

    // Builds the poller's own transmitter from a configuration (silent, no progress display).
    using TTransmitterFactory = std::function<std::unique_ptr<TTransmitter>(TStream& config)>;

    ~TPollingThread() override;

    int IntervalMs() const { return intervalMs_; }

protected:
    // The configuration holds the logon password: it is never logged and is wiped when the
    // thread ends. The first poll comes one interval after the start.
    TPollingThread(std::unique_ptr<TFastMemoryStream> config, int intervalMs,
                   std::function<void()> notify, TTransmitterFactory factory);

    // One request and its hand-over, on the poller's thread; an exception that is not the
    // program's own ends the thread.
    virtual void Poll(TTransmitter& transmitter) = 0;

    // Ends the thread; a subclass calls it first in its destructor, while the members Poll
    // uses still exist.
    void Stop();

    void SafeExecute() final;

private:
    // Waits until the injectable clock reaches deadline; true when quit was requested.
    bool WaitUntil(int64_t deadline);
    void WipeConfig();

    std::unique_ptr<TFastMemoryStream> config_;
    int intervalMs_;
    std::function<void()> notify_;
    TTransmitterFactory factory_;
};

#include "mod/oxelResults/Poller.h"

#include <algorithm>

#include "mod/oxelSystem/Transmitter.h"
#include "tech/core/Exceptions.h"
#include "tech/core/Streams.h"

namespace {

// How often the wait for the next poll looks at the clock, which tests move by hand.
constexpr int kClockStepMs = 20;

}  // namespace

TPollingThread::TPollingThread(std::unique_ptr<TFastMemoryStream> config, int intervalMs,
                               std::function<void()> notify, TTransmitterFactory factory)
    : config_(std::move(config)), intervalMs_(intervalMs), notify_(std::move(notify)),
      factory_(std::move(factory))
{
    OX_ASSERT(config_ != nullptr);
    OX_ASSERT(intervalMs_ > 0);
    if (!factory_)
        factory_ = [](TStream& c) { return TTransmitter::CreateMatchingConfig(c, true); };
}

TPollingThread::~TPollingThread()
{
    Stop();
    WipeConfig();
}

void TPollingThread::Stop()
{
    RequestQuit();
    WaitFor();
}

void TPollingThread::WipeConfig()
{
    const int64_t size = config_->Size();
    const char zeros[4096] = {};
    config_->SetPosition(0);
    for (int64_t left = size; left > 0;) {
        const auto n = static_cast<int32_t>(std::min<int64_t>(left, sizeof(zeros)));
        config_->Write(zeros, n);
        left -= n;
    }
    config_->SetSize(0);
}

bool TPollingThread::WaitUntil(int64_t deadline)
{
    for (;;) {
        const int64_t left = deadline - TClock::NowMs();
        if (left <= 0)
            return QuitEvent().IsSet();
        if (QuitEvent().WaitFor(static_cast<int>(std::min<int64_t>(left, kClockStepMs))))
            return true;
    }
}

void TPollingThread::SafeExecute()
{
    struct TWipe {
        TPollingThread& self;
        ~TWipe() { self.WipeConfig(); }
    } wipe{*this};
    std::unique_ptr<TTransmitter> transmitter = factory_(*config_);
    transmitter->SetTimeout(kTimeoutMs);
    // Stopping the poller cancels a request that waits for the server.
    transmitter->SetCancelEvent(&QuitEvent());
    // The interval is counted from the start and from each reply, before anyone is told.
    int64_t next = TClock::NowMs() + intervalMs_;
    InitCompleteEvent().SetEvent();

    while (!WaitUntil(next)) {
        Poll(*transmitter);
        next = TClock::NowMs() + intervalMs_;
        if (notify_)
            notify_();
    }
}

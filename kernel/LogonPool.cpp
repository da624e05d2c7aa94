#include "kernel/LogonPool.h"

#include <algorithm>
#include <pthread.h>
#include <thread>

#include "kernel/AccountManager.h"
#include "kernel/DBLog.h"
#include "kernel/Kernel.h"
#include "kernel/KernelProcessors.h"
#include "tech/core/Event.h"
#include "tech/core/NumUtils.h"
#include "tech/core/Exceptions.h"
#include "tech/core/Threads.h"
#include "tech/db/DBConnection.h"
#include "tech/transport/Dispatcher.h"
#include "tech/transport/Hub.h"

namespace {

constexpr int kMaxLogonThreads = 64;
constexpr int kDefaultMaxLogonThreads = 16;

}  // namespace

class TLogonWorker final : public TInitializableThread {
public:
    TLogonWorker(ToxKernel& kernel, std::vector<std::string> dbParams, TEvent& channelEvent)
        : kernel_(kernel), dbParams_(std::move(dbParams)), channelEvent_(channelEvent),
          dbLog_(kernel.Log())
    {
        Start();
    }
    ~TLogonWorker() override
    {
        RequestQuit();
        WaitFor();
    }

protected:
    void SafeExecute() override
    {
        pthread_setname_np(pthread_self(), "ox-logon");
        // Connected by the first transaction; the statements live with the manager. A logon
        // only reads, and a read-only read-committed transaction costs no write to the
        // database file, where a read-write one waits for the disk at its start and commit.
        TDBTransactionOptions readOnly;
        readOnly.isolation = TDBIsolation::ReadCommitted;
        readOnly.readOnly = true;
        TDBConnection connection(&dbLog_, kKernelLogPrefix, dbParams_, true, readOnly);
        TAccountManager manager(kernel_, connection);
        TLogonProcessor processor(manager);
        const std::vector<TEvent*> handles{&QuitEvent(), &channelEvent_};
        InitCompleteEvent().SetEvent();
        // The channel's event stays set while requests wait; the threads that find the
        // queue emptied by another one simply wait again.
        while (TEvent::WaitForAny(handles, TEvent::kInfinite) != 0)
            TCommandDispatcher::Serve(kernel_.Hub(), kernel_.Log(), processor);
    }

private:
    ToxKernel& kernel_;
    const std::vector<std::string> dbParams_;
    TEvent& channelEvent_;
    TDBLogAdapter dbLog_;
};

TLogonPool::TLogonPool(ToxKernel& kernel, const std::vector<std::string>& dbParams, int count)
    : kernel_(kernel)
{
    OX_ASSERT(count >= 1);
    TEvent& channelEvent = kernel_.Hub().OpenChannel(kLogonChannelID);
    channelOpen_ = true;
    try {
        for (int i = 0; i < count; ++i)
            workers_.push_back(std::make_unique<TLogonWorker>(kernel_, dbParams, channelEvent));
        for (auto& worker : workers_)
            worker->WaitForInitialization();
    } catch (...) {
        Stop();
        throw;
    }
}

TLogonPool::~TLogonPool()
{
    Stop();
}

void TLogonPool::Stop() noexcept
{
    for (auto& worker : workers_)
        worker->RequestQuit();
    // The channel's event must outlive every thread that waits on it.
    workers_.clear();
    if (channelOpen_) {
        kernel_.Hub().CloseChannel(kLogonChannelID);
        channelOpen_ = false;
    }
}

int ParseLogonThreads(const std::string& text)
{
    if (text.empty()) {
        const auto cores = static_cast<int>(std::thread::hardware_concurrency());
        return std::clamp(cores, 1, kDefaultMaxLogonThreads);
    }
    int32_t count = 0;
    if (!TryStrToInt(text, count) || count < 0 || count > kMaxLogonThreads)
        throw Exception(Format("Invalid %s value: \"%s\".", "LogonThreads", text.c_str()));
    return count;
}

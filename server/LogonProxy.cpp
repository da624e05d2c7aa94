/*
 * Passes logon requests from the hub's logon channel to the kernel for validation and records the
 * outcome in the caller's session. The proxy's own thread runs SafeExecute: it builds one
 * transmitter per worker, opens the channel, starts the workers and then sleeps until the quit
 * event. Each worker waits for that event or the channel's and lets the dispatcher serve the queue
 * through its processor, which hands the credentials to Logon. Shutdown joins the workers before
 * the transmitters they use are destroyed and before the channel is closed.
 */
#include "server/LogonProxy.h"

#include <pthread.h>

#include "kernel/KernelProcessors.h"
#include "kernel/LogonThrottle.h"
#include "kernel/Session.h"
#include "mod/oxelSystem/AccessTokens.h"
#include "mod/oxelSystem/Transmitter.h"
#include "tech/core/Event.h"
#include "tech/core/IniFile.h"
#include "tech/core/Log.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/NumUtils.h"
#include "tech/transport/Dispatcher.h"
#include "tech/transport/Hub.h"

namespace {

constexpr char kProxyLogPrefix[] = "[logon-proxy] ";
constexpr int32_t kKernelReplyTimeoutMs = 20000;
constexpr int kMaxLogonProxyThreads = 64;

// Each worker has its own instance, bound to that worker's transmitter. It holds plain references,
// so the proxy and the transmitter must outlive it.
class TLogonProxyProcessor : public TCommandProcessor {
public:
    TLogonProxyProcessor(TLogonProxy& proxy, TTransmitter& kernel)
        : TCommandProcessor(kLogonChannelID), proxy_(proxy), kernel_(kernel)
    {}

    std::unique_ptr<TStream> Perform(const std::string& command, TInputStream& request,
                                     TSession& session) override
    {
        if (command != "LOGON")
            throw Exception("Неизвестная команда.");
        // The account comes before the password in the request. Success returns no stream, because
        // the result goes into the session; failure leaves as an exception.
        const std::string account = request.ReadString();
        const std::string password = request.ReadString();
        proxy_.Logon(kernel_, account, password, session);
        return nullptr;
    }

private:
    TLogonProxy& proxy_;
    TTransmitter& kernel_;
};

// An empty setting gives the default, while "0", "65" or "abc" throws and "64" is still accepted.
// SafeExecute calls this before it opens the channel, so a bad value ends the start with nothing
// to close.
int ReadProxyThreads(const TIniFile& ini)
{
    const std::string text = ini.ReadString("Node", "LogonProxyThreads", "");
    if (text.empty())
        return kDefaultLogonProxyThreads;
    int32_t count = 0;
    if (!TryStrToInt(text, count) || count < 1 || count > kMaxLogonProxyThreads)
        throw Exception(Format("Invalid %s value: \"%s\".", "LogonProxyThreads", text.c_str()));
    return count;
}

}  // namespace

TLogonProxy::TLogonProxy(std::string configFileName, TLog* log, THub& hub)
    : configFileName_(std::move(configFileName)), hub_(hub), log_(log)
{
    Start();
}

TLogonProxy::~TLogonProxy()
{
    // The wait must happen here: once this body ends the members are destroyed, and the thread
    // still uses them.
    RequestQuit();
    WaitFor();
}

void TLogonProxy::LogMessage(const std::string& text)
{
    if (log_)
        log_->AddMessage(kProxyLogPrefix + text);
}

void TLogonProxy::LogError(const std::string& text)
{
    if (log_)
        log_->AddExceptionMessage(kProxyLogPrefix + text);
}

void TLogonProxy::StopWorkers() noexcept
{
    // The quit event is set: every worker ends its request (a validation in progress is
    // cancelled) and leaves its loop.
    for (std::thread& worker : workers_)
        if (worker.joinable())
            worker.join();
    workers_.clear();
    // Workers hold raw pointers to these, so they may go only after every join.
    transmitters_.clear();
}

void TLogonProxy::SafeExecute()
{
    // Tells the handler below whether there is a channel to close, as a failure may come before or
    // after OpenChannel.
    bool channelOpen = false;
    try {
        LogMessage("Initializing.");
        const TIniFile ini(configFileName_);
        const int count = ReadProxyThreads(ini);
        for (int i = 0; i < count; ++i) {
            std::unique_ptr<TTransmitter> transmitter = TTransmitter::CreateMatching(
                ini.ReadString("KernelConnection", "Address", ""),
                ini.ReadSectionValues("KernelConnection"), ini.ReadString("Node", "LogonName", ""),
                ini.ReadString("Node", "Password", ""), true);
            transmitter->SetTimeout(kKernelReplyTimeoutMs);
            // A validation in progress ends when the server stops.
            transmitter->SetCancelEvent(&QuitEvent());
            transmitters_.push_back(std::move(transmitter));
        }
        TEvent& channelEvent = hub_.OpenChannel(kLogonChannelID);
        channelOpen = true;
        for (const std::unique_ptr<TTransmitter>& transmitter : transmitters_) {
            workers_.emplace_back([this, &channelEvent, kernel = transmitter.get()] {
                // Linux allows 15 characters in a thread name and refuses longer ones; this one
                // has 14.
                pthread_setname_np(pthread_self(), "ox-logon-proxy");
                TLogonProxyProcessor processor(*this, *kernel);
                // The quit event must stay first: its index, 0, is what ends the loop below.
                const std::vector<TEvent*> handles{&QuitEvent(), &channelEvent};
                // The channel's event stays set while requests wait; a thread that finds
                // the queue emptied by another one waits again.
                while (TEvent::WaitForAny(handles, TEvent::kInfinite) != 0)
                    TCommandDispatcher::Serve(hub_, log_, processor);
            });
        }
        LogMessage(Format("Initialization complete (%d threads).", count));
        InitCompleteEvent().SetEvent();
        QuitEvent().WaitFor(TEvent::kInfinite);
    } catch (...) {
        // Some workers may already run when starting a later one fails. Without the quit event
        // they would keep waiting and the joins would never return.
        QuitEvent().SetEvent();
        StopWorkers();
        if (channelOpen)
            hub_.CloseChannel(kLogonChannelID);
        LogLeftOutLogons(true);
        LogMessage("Stopped.");
        throw;
    }
    StopWorkers();
    // Closing answers what is still queued.
    hub_.CloseChannel(kLogonChannelID);
    LogLeftOutLogons(true);
    LogMessage("Stopped.");
}

void TLogonProxy::LogLeftOutLogons(bool all)
{
    for (const std::string& line : logonLines_.TakeEnded(all))
        LogMessage(line);
}

void TLogonProxy::Logon(TTransmitter& kernel, const std::string& account,
                        const std::string& password, TSession& session)
{
    const std::string connection = session.GetConnectionTitle();
    try {
        // Only a session's first request may log on. Thrown inside the try, this refusal is
        // counted and logged like one from the kernel.
        if (session.RequestNumber() != 1)
            throw CreateLogonNotFirstException();
        TFastMemoryStream request;
        WriteStreamSizedString(request, account);
        WriteStreamSizedString(request, password);
        WriteStreamSizedString(request, session.ConnectionTitle());
        // On the kernel's logon channel: its logon threads check it, not its main thread.
        std::unique_ptr<TInputStream> reply =
            kernel.Send(kLogonChannelID, "VALIDATEUSER", &request, "");
        // The reply is read in the order token, user name, group name, optional flag. Nothing is
        // set on the session until all of it has been read, so a reply that breaks off sets no
        // partial identity.
        TAccessToken token;
        token.LoadData(*reply);
        const std::string userName = reply->ReadString();
        const std::string groupName = reply->ReadString();
        // A kernel that does not tell leaves the caller the receiver's full size, as before.
        const bool large = reply->Remaining() > 0 ? reply->ReadBoolean() : true;
        ToxelSession oxelSession(session);
        oxelSession.SetAccessToken(token);
        oxelSession.SetUserName(userName);
        oxelSession.SetGroupName(groupName);
        oxelSession.SetLargeRequests(large);
    } catch (const std::exception& e) {
        // The kernel logs a throttled episode once, with its count; a client told to wait is
        // not refused.
        if (!IsLogonThrottledText(e.what())) {
            session.CountRefusedLogon();
            bool admitted = false;
            std::string suppressed;
            {
                // Workers share failedLines_, so admitting a line and taking the summary happen
                // under one lock; the log is written after it is released. A refusal whose line is
                // not admitted still counts against the session.
                std::lock_guard guard(failedLinesMutex_);
                admitted = failedLines_.Admit();
                suppressed = failedLines_.TakeSummary();
            }
            if (!suppressed.empty())
                LogError("LOGON FAILED: " + suppressed);
            if (admitted)
                LogError(Format("LOGON FAILED: \"%s\" in connection %s: %s", account.c_str(),
                                connection.c_str(), e.what()));
        }
        throw;
    }
    LogLeftOutLogons(false);
    // Admission decides only whether the line is written; the session is already logged on by now.
    if (logonLines_.Admit(LogonAccountKey(account), account))
        LogMessage(Format("Logon: \"%s\" in connection %s.", account.c_str(), connection.c_str()));
}

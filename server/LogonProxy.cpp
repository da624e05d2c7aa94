#include "server/LogonProxy.h"

#include "kernel/KernelProcessors.h"
#include "kernel/Session.h"
#include "mod/oxelSystem/AccessTokens.h"
#include "mod/oxelSystem/Transmitter.h"
#include "tech/core/IniFile.h"
#include "tech/core/Log.h"
#include "tech/core/MiscUtils.h"
#include "tech/transport/Dispatcher.h"
#include "tech/transport/Hub.h"

namespace {

constexpr char kProxyLogPrefix[] = "[logon-proxy] ";
constexpr int32_t kKernelReplyTimeoutMs = 20000;

class TLogonProxyProcessor : public TCommandProcessor {
public:
    explicit TLogonProxyProcessor(TLogonProxy& proxy)
        : TCommandProcessor(kLogonChannelID), proxy_(proxy)
    {}

    std::unique_ptr<TStream> Perform(const std::string& command, TInputStream& request,
                                     TSession& session) override
    {
        if (command != "LOGON")
            throw Exception("Неизвестная команда.");
        const std::string account = request.ReadString();
        const std::string password = request.ReadString();
        proxy_.Logon(account, password, session);
        return nullptr;
    }

private:
    TLogonProxy& proxy_;
};

}  // namespace

TLogonProxy::TLogonProxy(std::string configFileName, TLog* log, THub& hub)
    : configFileName_(std::move(configFileName)), hub_(hub), log_(log)
{
    Start();
}

TLogonProxy::~TLogonProxy()
{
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

void TLogonProxy::SafeExecute()
{
    try {
        LogMessage("Initializing.");
        const TIniFile ini(configFileName_);
        transmitter_ = TTransmitter::CreateMatching(
            ini.ReadString("KernelConnection", "Address", ""),
            ini.ReadSectionValues("KernelConnection"), ini.ReadString("Node", "LogonName", ""),
            ini.ReadString("Node", "Password", ""), true);
        transmitter_->SetTimeout(kKernelReplyTimeoutMs);
        // A validation in progress ends when the server stops.
        transmitter_->SetCancelEvent(&QuitEvent());
        TCommandDispatcher dispatcher;
        dispatcher.AddProcessor(std::make_unique<TLogonProxyProcessor>(*this));
        LogMessage("Initialization complete.");
        dispatcher.Run(hub_, log_, QuitEvent(), &InitCompleteEvent());
    } catch (...) {
        transmitter_.reset();
        LogMessage("Stopped.");
        throw;
    }
    transmitter_.reset();
    LogMessage("Stopped.");
}

void TLogonProxy::Logon(const std::string& account, const std::string& password, TSession& session)
{
    const std::string connection = session.GetConnectionTitle();
    try {
        if (session.RequestNumber() != 1)
            throw Exception("Logon is allowed only at the beginning of the session.");
        TFastMemoryStream request;
        WriteStreamSizedString(request, account);
        WriteStreamSizedString(request, password);
        WriteStreamSizedString(request, session.ConnectionTitle());
        std::unique_ptr<TInputStream> reply =
            transmitter_->Send(kAccountChannelID, "VALIDATEUSER", &request, "");
        TAccessToken token;
        token.LoadData(*reply);
        const std::string userName = reply->ReadString();
        const std::string groupName = reply->ReadString();
        ToxelSession oxelSession(session);
        oxelSession.SetAccessToken(token);
        oxelSession.SetUserName(userName);
        oxelSession.SetGroupName(groupName);
    } catch (const std::exception& e) {
        LogError(Format("LOGON FAILED: \"%s\" in connection %s: %s", account.c_str(),
                        connection.c_str(), e.what()));
        throw;
    }
    LogMessage(Format("Logon: \"%s\" in connection %s.", account.c_str(), connection.c_str()));
}

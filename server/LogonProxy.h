#pragma once
// Logon in a server process that runs a node without the kernel: the logon channel checks
// each caller's account name and password by asking the kernel over a transmitter of its own
// and keeps the returned identity in the caller's connection, as the kernel's logon would.

#include <memory>
#include <string>

#include "tech/core/Streams.h"
#include "tech/core/Threads.h"

class THub;
class TLog;
class TSession;
class TTransmitter;

class TLogonProxy : public TInitializableThread {
public:
    // Starts the thread.
    TLogonProxy(std::string configFileName, TLog* log, THub& hub);
    ~TLogonProxy() override;

    // The LOGON command of channel -1 for the connection of session.
    void Logon(const std::string& account, const std::string& password, TSession& session);

protected:
    void SafeExecute() override;

private:
    void LogMessage(const std::string& text);
    void LogError(const std::string& text);

    std::string configFileName_;
    THub& hub_;
    TLog* log_;
    std::unique_ptr<TTransmitter> transmitter_;
};

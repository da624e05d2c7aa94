#pragma once
// Logon in a server process that runs a node without the kernel: the logon channel checks
// each caller's account name and password by asking the kernel and keeps the returned
// identity in the caller's connection, as the kernel's logon would. A few threads serve the
// channel, each with a transmitter of its own, so that several logons are checked at once
// (the kernel checks them on its logon threads); "[Node] LogonProxyThreads" sets how many
// (1 to 64, 8 when empty).

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernel/LogonLines.h"
#include "tech/core/LogThrottle.h"
#include "tech/core/Streams.h"
#include "tech/core/Threads.h"

class THub;
class TLog;
class TSession;
class TTransmitter;

inline constexpr int kDefaultLogonProxyThreads = 8;

class TLogonProxy : public TInitializableThread {
public:
    // Starts the thread.
    TLogonProxy(std::string configFileName, TLog* log, THub& hub);
    ~TLogonProxy() override;

    // The LOGON command of channel -1 for the connection of session, checked over kernel.
    void Logon(TTransmitter& kernel, const std::string& account, const std::string& password,
               TSession& session);
    // The threads serving the channel once initialized.
    int ThreadCount() const { return static_cast<int>(transmitters_.size()); }

protected:
    void SafeExecute() override;

private:
    void LogMessage(const std::string& text);
    void LogError(const std::string& text);
    // The counts of logon lines left out whose windows are over (all: every one).
    void LogLeftOutLogons(bool all);
    void StopWorkers() noexcept;

    std::string configFileName_;
    THub& hub_;
    TLog* log_;
    std::vector<std::unique_ptr<TTransmitter>> transmitters_;
    std::vector<std::thread> workers_;
    // The lines of failed logons: a guesser behind the node gets a few a second, and the
    // count of the others as one line.
    std::mutex failedLinesMutex_;
    TLogThrottle failedLines_;
    // The lines of one account's logons: a client logging on in a loop gets a few.
    TLogonLines logonLines_;
};

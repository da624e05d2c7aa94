#pragma once
// The node: a server thread that logs on to a kernel, announces every few seconds which
// services it runs, learns which it must host (positive IDs to run, negated IDs paused),
// keeps one row of local storage per hosted service and runs each active service in a thread
// of its own.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mod/oxelSystem/Identifiers.h"
#include "tech/core/Threads.h"
#include "tech/db/DBConnection.h"
#include "kernel/DBLog.h"

class THub;
class TLog;
class TTransmitter;
class ToxServiceClient;
class TFastMemoryStream;

inline constexpr int kNodeAnnounceIntervalMs = 3000;
inline constexpr int32_t kNodeTransmitterTimeoutMs = 20000;

// Runs one service: fetches its object from the kernel's store over a connection of its own
// and calls its Run until the quit event is set or the service fails.
class TServiceThread final : public TTerminableThread {
public:
    // Takes both streams over; starts at once.
    TServiceThread(TLog* log, THub& hub, std::unique_ptr<TFastMemoryStream> databaseParams,
                   std::unique_ptr<TFastMemoryStream> transmitterConfig, TID serviceID);
    ~TServiceThread() override;

    TID ServiceID() const { return serviceID_; }
    // Set by the service once it runs.
    bool ServiceStarted() const { return started_.load(); }

protected:
    void Execute() override;

private:
    TLog* log_;
    THub& hub_;
    std::unique_ptr<TFastMemoryStream> databaseParams_;
    std::unique_ptr<TFastMemoryStream> transmitterConfig_;
    const TID serviceID_;
    std::atomic<bool> started_{false};
};

class TNodeServer final : public TInitializableThread {
public:
    // The pause between two announcements: waits up to milliseconds and returns true when
    // the quit event ended the wait. Tests pass a wait they step themselves.
    using TCycleWait = std::function<bool(TEvent& quitEvent, int milliseconds)>;

    // Starts at once; the caller waits with WaitForInitialization. log may be null.
    TNodeServer(const std::string& configFileName, TLog* log, THub& hub, TCycleWait wait = {});
    // Asks the thread to quit and waits for it.
    ~TNodeServer() override;

    const std::string& NodeName() const { return nodeName_; }

protected:
    void SafeExecute() override;

private:
    struct TNodeService {
        explicit TNodeService(TID id) : ID(id) {}
        TID ID;
        bool Seen = false;
        bool DeletionPending = false;
        std::unique_ptr<TServiceThread> Thread;
    };

    void Init();
    void Done();
    // One announcement and what follows from its reply.
    void Synchronize();
    void SendShutdownNotification();
    void CleanUpLocalStorage(const TIDArray& ids);
    void SyncServices(const TIDArray& ids);
    void CreateLocalStorage(TID id);
    // Returns whether a row was deleted; runs in the current transaction.
    bool DeleteLocalStorage(TID id);
    TNodeService* FindService(TID id);
    void LaunchService(TNodeService& service);
    // Runs work in a transaction of the node's connection.
    void InTransaction(const std::function<void()>& work);

    void LogMessage(const std::string& text);
    void LogError(const std::string& text);

    const std::string configFileName_;
    TLog* log_;
    THub& hub_;
    TCycleWait wait_;
    TDBLogAdapter dbLog_;
    std::string nodeName_;
    std::string nodeKey_;  // the name as local storage rows hold it
    std::unique_ptr<TTransmitter> transmitter_;
    std::unique_ptr<ToxServiceClient> serviceClient_;
    std::vector<std::unique_ptr<TNodeService>> services_;
    std::vector<std::string> databaseParams_;
    std::unique_ptr<TDBConnection> connection_;
    bool synchronized_ = false;
};

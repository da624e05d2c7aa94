#pragma once
// The live view of a running task stays current through a thread of its own that asks the
// task, about once a second, for the respondent rows changed since the newest version the
// window has merged; TProgressMonitor is the window's side: it takes the results on the main
// thread and merges them into the rows and the report view.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "mod/oxelResults/Poller.h"
#include "mod/oxelSystem/Identifiers.h"

class TFastMemoryStream;
class TReportView;
class TStream;
class TTransmitter;
class ToxTestClient;
class ToxRespondent;
class ToxWorkProgress;

class TGetProgressThread : public TPollingThread {
public:
    static constexpr int kIntervalMs = 1000;

    // notify runs on the poller's thread after each poll: the window posts itself a job that
    // calls TakeResult.
    TGetProgressThread(std::unique_ptr<TFastMemoryStream> config, std::function<void()> notify,
                       int64_t lastKnownVersion, TID taskID, TTransmitterFactory factory = {});
    ~TGetProgressThread() override;

    struct TResult {
        std::unique_ptr<ToxWorkProgress> Progress;  // null unless handed over
        int64_t NewVersion = 0;
        bool Failed = false;
        std::string FailureText;
    };
    // The pending result when it was requested with callerVersion; a failure is reported
    // whatever version it had. A result of another version stays until the next poll.
    TResult TakeResult(int64_t callerVersion);
    void SetLastKnownVersion(int64_t version);

protected:
    void Poll(TTransmitter& transmitter) override;

private:
    TID taskID_;
    std::mutex lock_;
    int64_t versionToSend_;
    std::unique_ptr<ToxWorkProgress> pending_;
    int64_t pendingRequestVersion_ = 0;
    int64_t pendingNewVersion_ = 0;
    bool failed_ = false;
    std::string failureText_;
};

// What a live view needs of its window while it polls.
struct TProgressMonitorHooks {
    // Called on the poller's thread: the window posts itself a call of Deliver.
    std::function<void()> Notify;
    std::function<bool()> MouseButtonDown;
    // An empty text hides the error label.
    std::function<void(const std::string& text)> ShowError;
    // Around a merge: the window remembers its focused control and gives it back.
    std::function<void()> BeforeMerge;
    std::function<void()> AfterMerge;
};

// The rows of a live view: every respondent seen, merged in place by SID and shown by the
// report view (which holds plain pointers to them), the newest version merged, the pause
// count and the poller.
class TProgressMonitor {
public:
    TProgressMonitor(TReportView& view, TProgressMonitorHooks hooks);
    ~TProgressMonitor();
    TProgressMonitor(const TProgressMonitor&) = delete;
    TProgressMonitor& operator=(const TProgressMonitor&) = delete;

    ToxWorkProgress& Progress() { return *progress_; }
    int64_t LastKnownVersion() const { return lastKnownVersion_; }
    bool Polling() const { return poller_ != nullptr; }
    int UpdatePauseCount() const { return pauseCount_; }

    // The first GETPROGRESS of the window: every row into the view in one bracket.
    void Load(ToxTestClient& client);
    // Starts a poller on a copy of the transmitter's configuration; nothing when one runs.
    void StartPolling(const TTransmitter& transmitter, TID taskID,
                      TGetProgressThread::TTransmitterFactory factory = {});
    // Stops the poller (a request in progress is cancelled) and hides the error label.
    void StopPolling();
    // The poller's notification on the main thread.
    void Deliver();
    // After a command of the window: a synchronous GETPROGRESS and merge.
    void RefreshNow(ToxTestClient& client);
    void MergeProgress(const ToxWorkProgress& incoming, int64_t newVersion);
    // Printing and export bracket: results wait while paused, polling goes on.
    void PauseUpdates();
    void ResumeUpdates();

private:
    TReportView& view_;
    TProgressMonitorHooks hooks_;
    std::unique_ptr<ToxWorkProgress> progress_;
    std::unordered_map<TSID, ToxRespondent*> bySID_;  // the rows of progress_
    int64_t lastKnownVersion_ = 0;
    int pauseCount_ = 0;
    std::unique_ptr<TGetProgressThread> poller_;
};

/*
 * Keeps the rows of a live view current. A background thread asks for the rows changed since a
 * version and parks one result under a lock; the monitor takes it on the main thread and merges it
 * by SID. Load fetches the starting rows with version 0, and StartPolling continues from the
 * version Load stored. The SID map and the view hold plain pointers to the rows, so a known row is
 * overwritten in place and the view is cleared before rows are freed.
 */
#include "mod/oxelResults/ProgressPoller.h"

#include "mod/oxelBase/SessionRecords.h"
#include "mod/oxelClients/TestClient.h"
#include "mod/oxelSystem/Transmitter.h"
#include "tech/core/Event.h"
#include "tech/core/Exceptions.h"
#include "tech/core/Streams.h"
#include "tech/reportview/ReportView.h"

TGetProgressThread::TGetProgressThread(std::unique_ptr<TFastMemoryStream> config,
                                       std::function<void()> notify, int64_t lastKnownVersion,
                                       TID taskID, TTransmitterFactory factory)
    : TPollingThread(std::move(config), kIntervalMs, std::move(notify), std::move(factory)),
      taskID_(taskID), versionToSend_(lastKnownVersion)
{}

TGetProgressThread::~TGetProgressThread()
{
    // Poll uses lock_ and the pending fields, which no longer exist once the base destructor runs.
    Stop();
}

void TGetProgressThread::Poll(TTransmitter& transmitter)
{
    ToxTestClient client(transmitter, taskID_);
    int64_t version;
    {
        // The lock covers this copy and the hand-over below, not the request, so the main thread
        // does not wait for the server.
        std::lock_guard<std::mutex> guard(lock_);
        version = versionToSend_;
    }
    auto progress = std::make_unique<ToxWorkProgress>();
    int64_t newVersion = 0;
    bool failed = false;
    std::string text;
    try {
        newVersion = client.GetProgress(*progress, version);
    } catch (const Exception& e) {
        failed = true;
        text = e.Message();
        progress.reset();
    }
    std::lock_guard<std::mutex> guard(lock_);
    // Replaces the previous result even if nobody took it. Nothing is lost, because the new
    // request started from the same or a later merged version.
    pending_ = std::move(progress);
    pendingRequestVersion_ = version;
    pendingNewVersion_ = newVersion;
    failed_ = failed;
    failureText_ = std::move(text);
}

// Example: a result requested with version 40 is handed over while the window is at 40. If
// RefreshNow has moved it to 45 meanwhile, Progress stays null. Taking moves the result out, so a
// second call before the next poll gets none.
TGetProgressThread::TResult TGetProgressThread::TakeResult(int64_t callerVersion)
{
    TResult result;
    std::lock_guard<std::mutex> guard(lock_);
    result.Failed = failed_;
    if (failed_) {
        result.FailureText = failureText_;
    } else if (pending_ && pendingRequestVersion_ == callerVersion) {
        result.Progress = std::move(pending_);
        result.NewVersion = pendingNewVersion_;
    }
    return result;
}

void TGetProgressThread::SetLastKnownVersion(int64_t version)
{
    std::lock_guard<std::mutex> guard(lock_);
    versionToSend_ = version;
}

TProgressMonitor::TProgressMonitor(TReportView& view, TProgressMonitorHooks hooks)
    : view_(view), hooks_(std::move(hooks)), progress_(std::make_unique<ToxWorkProgress>())
{}

TProgressMonitor::~TProgressMonitor()
{
    StopPolling();
    view_.Clear();  // the view lets go of the rows before they are freed
}

void TProgressMonitor::Load(ToxTestClient& client)
{
    // Fetched into a local first, so a request that throws leaves the rows and the view as they
    // were.
    ToxWorkProgress loaded;
    const int64_t version = client.GetProgress(loaded, 0);
    view_.Clear();
    // The same object keeps the rows: the view's handlers hold on to it.
    progress_->Clear();
    progress_->Merge(loaded);
    progress_->ServerTime = loaded.ServerTime;
    bySID_.clear();
    lastKnownVersion_ = version;
    view_.BeginUpdate();
    for (int i = 0; i < progress_->GetRespondentCount(); ++i) {
        ToxRespondent& row = progress_->GetRespondents(i);
        bySID_[row.SID] = &row;
        view_.AddRecord(&row);
    }
    view_.EndUpdate();
}

void TProgressMonitor::StartPolling(const TTransmitter& transmitter, TID taskID,
                                    TGetProgressThread::TTransmitterFactory factory)
{
    if (poller_)
        return;
    auto poller = std::make_unique<TGetProgressThread>(
        transmitter.GetConfig(), hooks_.Notify, lastKnownVersion_, taskID, std::move(factory));
    poller->Start();
    // poller_ is set only after this succeeds, so Polling and Deliver do not see a half-started
    // thread.
    poller->WaitForInitialization();  // a poller that cannot start is freed on the way out
    poller_ = std::move(poller);
}

void TProgressMonitor::StopPolling()
{
    if (!poller_)
        return;
    poller_->RequestQuit();
    poller_->WaitFor();
    poller_.reset();
    if (hooks_.ShowError)
        hooks_.ShowError({});
}

void TProgressMonitor::Deliver()
{
    if (!poller_)
        return;  // a notification that arrived after the stop
    const bool mouseDown = hooks_.MouseButtonDown && hooks_.MouseButtonDown();
    // A skipped delivery stays with the poller, and a later notification picks up whatever is
    // pending then.
    if (!mouseDown && pauseCount_ == 0) {
        TGetProgressThread::TResult result = poller_->TakeResult(lastKnownVersion_);
        if (result.Failed) {
            if (hooks_.ShowError)
                hooks_.ShowError(result.FailureText);
        } else {
            if (hooks_.ShowError)
                hooks_.ShowError({});
            if (result.Progress)
                MergeProgress(*result.Progress, result.NewVersion);
        }
    }
    // Sent even when nothing was taken, so the next request starts from what is really merged.
    poller_->SetLastKnownVersion(lastKnownVersion_);
}

void TProgressMonitor::RefreshNow(ToxTestClient& client)
{
    ToxWorkProgress incoming;
    const int64_t version = client.GetProgress(incoming, lastKnownVersion_);
    MergeProgress(incoming, version);
    if (poller_)
        poller_->SetLastKnownVersion(lastKnownVersion_);
}

void TProgressMonitor::MergeProgress(const ToxWorkProgress& incoming, int64_t newVersion)
{
    if (hooks_.ShowError)
        hooks_.ShowError({});
    progress_->ServerTime = incoming.ServerTime;
    if (hooks_.BeforeMerge)
        hooks_.BeforeMerge();
    view_.BeginUpdate();
    try {
        for (int i = 0; i < incoming.GetRespondentCount(); ++i) {
            const ToxRespondent& row = incoming.GetRespondents(i);
            auto found = bySID_.find(row.SID);
            if (found != bySID_.end()) {
                // Overwrites the existing object, since the view and bySID_ point to it.
                found->second->Assign(row);
                view_.RecordChanged(found->second);
            } else {
                // The row is cloned because incoming belongs to the caller.
                progress_->AddRespondent(row.Clone());
                ToxRespondent& added =
                    progress_->GetRespondents(progress_->GetRespondentCount() - 1);
                bySID_[added.SID] = &added;
                view_.AddRecord(&added);
            }
        }
        // The time left of every row moves with the server's time.
        view_.AllRecordsChanged();
    } catch (...) {
        // Closes the bracket on failure too. lastKnownVersion_ is not advanced then, so the next
        // request asks for the same rows again.
        view_.EndUpdate();
        throw;
    }
    view_.EndUpdate();
    if (hooks_.AfterMerge)
        hooks_.AfterMerge();
    lastKnownVersion_ = newVersion;
}

void TProgressMonitor::PauseUpdates()
{
    // A count, so pauses can nest; updates resume when the last one ends.
    ++pauseCount_;
}

void TProgressMonitor::ResumeUpdates()
{
    OX_ASSERT(pauseCount_ > 0);
    --pauseCount_;
}

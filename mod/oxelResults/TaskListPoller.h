#pragma once
// The poller of the task manager and of the student's task list: LISTTASKS at the window's
// interval, the newest list (or the failed poll's message) kept until the window takes it.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "mod/oxelResults/Poller.h"

class TTaskDescriptorList;

class TListTasksThread : public TPollingThread {
public:
    static constexpr int kManagerIntervalMs = 3000;
    static constexpr int kRespondentIntervalMs = 5000;

    // asRespondent: the tasks the caller takes (the student's list), else those he manages.
    TListTasksThread(std::unique_ptr<TFastMemoryStream> config, int intervalMs, bool asRespondent,
                     std::function<void()> notify, TTransmitterFactory factory = {});
    ~TListTasksThread() override;

    struct TData {
        std::unique_ptr<TTaskDescriptorList> List;  // null after a failed poll
        std::string ErrorText;                      // empty after a successful one
    };
    // The newest poll's outcome when one finished since the last call; the call takes it.
    std::optional<TData> GetData();

protected:
    void Poll(TTransmitter& transmitter) override;

private:
    bool asRespondent_;
    std::mutex lock_;
    bool newData_ = false;
    std::unique_ptr<TTaskDescriptorList> list_;
    std::string errorText_;
};

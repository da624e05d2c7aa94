/*
 * Polls the task list and passes the outcome through a single slot under lock_: Poll overwrites
 * it, GetData empties it, and newData_ tells a fresh outcome from one already taken.
 */
#include "mod/oxelResults/TaskListPoller.h"

#include "mod/oxelBase/TaskDescriptors.h"
#include "mod/oxelClients/TaskClient.h"
#include "tech/core/Exceptions.h"

TListTasksThread::TListTasksThread(std::unique_ptr<TFastMemoryStream> config, int intervalMs,
                                   bool asRespondent, std::function<void()> notify,
                                   TTransmitterFactory factory)
    : TPollingThread(std::move(config), intervalMs, std::move(notify), std::move(factory)),
      asRespondent_(asRespondent)
{}

TListTasksThread::~TListTasksThread()
{
    // Poll uses members of this class, so polling has to end before they are destroyed; the base
    // destructor runs too late.
    Stop();
}

void TListTasksThread::Poll(TTransmitter& transmitter)
{
    ToxTaskClient client(transmitter);
    std::unique_ptr<TTaskDescriptorList> list;
    std::string text;
    try {
        list = client.ListTasks(asRespondent_);
    } catch (const Exception& e) {
        text = e.Message();
    }
    // Taken after the request, so GetData does not wait for the server.
    std::lock_guard<std::mutex> guard(lock_);
    newData_ = true;
    list_ = std::move(list);  // a list the window never took is dropped
    errorText_ = std::move(text);
}

std::optional<TListTasksThread::TData> TListTasksThread::GetData()
{
    std::lock_guard<std::mutex> guard(lock_);
    if (!newData_)
        return std::nullopt;
    newData_ = false;
    TData data{std::move(list_), std::move(errorText_)};
    // A moved-from string has unspecified contents.
    errorText_.clear();
    return data;
}

#include "tech/transport/Dispatcher.h"

#include <cxxabi.h>

#include <optional>

#include "tech/core/Log.h"
#include "tech/core/Event.h"
#include "tech/core/Exceptions.h"
#include "tech/core/Threads.h"
#include "tech/transport/Hub.h"

namespace {

constexpr char kUnknownExceptionText[] = "Unknown exception.";

// The operation limit of one command, ended whether the command succeeded or not. Not a
// destructor: a processor that ended the limit itself must not turn the end into a crash.
template <class F>
void RunLimited(int32_t timeout, F&& body)
{
    if (timeout == 0) {
        body();
        return;
    }
    SetOperationTimeout(static_cast<uint32_t>(timeout));
    try {
        body();
    } catch (...) {
        if (OperationTimeoutActive())
            ResetOperationTimeout();
        throw;
    }
    if (OperationTimeoutActive())
        ResetOperationTimeout();
}

}  // namespace

std::unique_ptr<TStream> TCommandProcessor::Perform(const std::string& /*command*/,
                                                    TInputStream& /*request*/,
                                                    TSession& /*session*/)
{
    return nullptr;
}

TCommandDispatcher::~TCommandDispatcher() = default;

void TCommandDispatcher::AddProcessor(std::unique_ptr<TCommandProcessor> processor)
{
    OX_ASSERT(processor != nullptr);
    for (const auto& p : processors_) {
        if (p.get() == processor.get()) {
            processor.release();  // the list owns it already
            OX_ASSERT(!"processor added twice");
        }
    }
    processors_.push_back(std::move(processor));
}

void TCommandDispatcher::Run(THub& hub, TLog* log, TEvent& terminateEvent, TEvent* initEvent)
{
    std::vector<TEvent*> handles;
    handles.reserve(processors_.size() + 1);
    handles.push_back(&terminateEvent);
    std::vector<int64_t> opened;
    opened.reserve(processors_.size());
    // Closing a channel answers what is still queued on it; it never raises.
    struct ChannelCloser {
        THub& hub;
        std::vector<int64_t>& ids;
        ~ChannelCloser()
        {
            for (int64_t id : ids)
                hub.CloseChannel(id);
        }
    } closer{hub, opened};

    for (const auto& processor : processors_) {
        handles.push_back(&hub.OpenChannel(processor->ChannelID()));
        opened.push_back(processor->ChannelID());
    }
    if (initEvent)
        initEvent->SetEvent();
    for (;;) {
        const int which = TEvent::WaitForAny(handles, TEvent::kInfinite);
        OX_ASSERT(which >= 0 && which < static_cast<int>(handles.size()));
        if (which == 0)
            break;
        // At most one request per processor and round, so no channel starves the others.
        for (const auto& processor : processors_)
            Serve(hub, log, *processor);
    }
}

bool TCommandDispatcher::Serve(THub& hub, TLog* log, TCommandProcessor& processor)
{
    try {
        std::optional<THub::TFetchedRequest> fetched = hub.FetchRequest(processor.ChannelID());
        if (!fetched)
            return false;
        const int64_t connectionID = fetched->ConnectionID;
        TInputStream& request = *fetched->Request;
        TSession& session = *fetched->Session;
        std::string error;
        // Whatever a command throws becomes its error reply; nothing a command does may stop
        // the channels of this thread.
        try {
            const std::string command = request.ReadString();
            std::unique_ptr<TStream> response;
            RunLimited(hub.RequestTimeout(),
                       [&] { response = processor.Perform(command, request, session); });
            if (!response)
                response = std::make_unique<TFastMemoryStream>();
            response->SetPosition(0);
            hub.PutSuccessfulResponse(connectionID, std::move(response));
            return true;
        } catch (const Exception& e) {
            error = e.Message();
        } catch (const std::exception& e) {
            error = e.what();
        } catch (abi::__forced_unwind&) {
            throw;  // thread cancellation must unwind
        } catch (...) {
            error = kUnknownExceptionText;
        }
        hub.PutErrorResponse(connectionID, error);
        return true;
    } catch (const std::exception& e) {
        if (log)
            log->AddExceptionMessage(std::string("CommandDispatcher: Unhandled exception: ") +
                                     e.what());
    }
    return true;
}

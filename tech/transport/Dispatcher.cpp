#include "tech/transport/Dispatcher.h"

#include <cxxabi.h>

#include <algorithm>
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

// The text of what body raised; none when it returned.
template <class F>
std::optional<std::string> ErrorOf(F&& body)
{
    try {
        body();
        return std::nullopt;
    } catch (const Exception& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return std::string(e.what());
    } catch (abi::__forced_unwind&) {
        throw;  // thread cancellation must unwind
    } catch (...) {
        return std::string(kUnknownExceptionText);
    }
}

// One request's reply: its results, or the text of the exception that stopped it.
struct TOutcome {
    std::unique_ptr<TStream> Response;
    std::optional<std::string> Error;
};

// Whatever a command throws becomes its error reply; nothing a command does may stop the
// channels of this thread.
TOutcome Execute(THub& hub, TCommandProcessor& processor, THub::TFetchedRequest& fetched)
{
    TOutcome outcome;
    outcome.Error = ErrorOf([&] {
        TInputStream& request = *fetched.Request;
        const std::string command = request.ReadString();
        RunLimited(hub.RequestTimeout(), [&] {
            outcome.Response = processor.Perform(command, request, *fetched.Session);
        });
        if (!outcome.Response)
            outcome.Response = std::make_unique<TFastMemoryStream>();
        outcome.Response->SetPosition(0);
    });
    return outcome;
}

void Deliver(THub& hub, int64_t connectionID, TOutcome& outcome)
{
    if (outcome.Error)
        hub.PutErrorResponse(connectionID, *outcome.Error);
    else
        hub.PutSuccessfulResponse(connectionID, std::move(outcome.Response));
}

void LogUnhandled(TLog* log, const std::exception& e)
{
    if (log)
        log->AddExceptionMessage(std::string("CommandDispatcher: Unhandled exception: ") +
                                 e.what());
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
        // At most one request or batch per processor and round, so no channel starves the
        // others.
        for (const auto& processor : processors_)
            ServeBatch(hub, log, *processor);
    }
}

bool TCommandDispatcher::Serve(THub& hub, TLog* log, TCommandProcessor& processor)
{
    try {
        std::optional<THub::TFetchedRequest> fetched = hub.FetchRequest(processor.ChannelID());
        if (!fetched)
            return false;
        TOutcome outcome = Execute(hub, processor, *fetched);
        Deliver(hub, fetched->ConnectionID, outcome);
    } catch (const std::exception& e) {
        LogUnhandled(log, e);
    }
    return true;
}

bool TCommandDispatcher::ServeBatch(THub& hub, TLog* log, TCommandProcessor& processor)
{
    const size_t limit = static_cast<size_t>(std::max(processor.BatchLimit(), 1));
    if (limit == 1)
        return Serve(hub, log, processor);
    std::vector<THub::TFetchedRequest> batch;
    size_t answered = 0;
    try {
        while (batch.size() < limit) {
            std::optional<THub::TFetchedRequest> fetched = hub.FetchRequest(processor.ChannelID());
            if (!fetched)
                break;
            batch.push_back(std::move(*fetched));
        }
        if (batch.empty())
            return false;
        if (batch.size() == 1) {
            TOutcome outcome = Execute(hub, processor, batch[0]);
            answered = 1;
            Deliver(hub, batch[0].ConnectionID, outcome);
            return true;
        }
        std::vector<TOutcome> outcomes;
        outcomes.reserve(batch.size());
        std::optional<std::string> failure =
            ErrorOf([&] { RunLimited(hub.RequestTimeout(), [&] { processor.BeginBatch(); }); });
        if (!failure) {
            for (THub::TFetchedRequest& fetched : batch)
                outcomes.push_back(Execute(hub, processor, fetched));
            // Until EndBatch returns, none of the batch is kept: no reply may leave before.
            failure =
                ErrorOf([&] { RunLimited(hub.RequestTimeout(), [&] { processor.EndBatch(); }); });
        }
        for (; answered < batch.size(); ++answered) {
            if (failure)
                hub.PutErrorResponse(batch[answered].ConnectionID, *failure);
            else
                Deliver(hub, batch[answered].ConnectionID, outcomes[answered]);
        }
    } catch (const std::exception& e) {
        LogUnhandled(log, e);
        // Whoever was not answered yet must not wait for ever.
        for (; answered < batch.size(); ++answered) {
            try {
                hub.PutErrorResponse(batch[answered].ConnectionID, e.what());
            } catch (const std::exception&) {}
        }
    }
    return true;
}

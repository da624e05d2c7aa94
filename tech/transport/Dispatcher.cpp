#include "tech/transport/Dispatcher.h"

#include <cxxabi.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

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

// A fetched request with its command read; a request too short to name one keeps the error
// it is answered with.
struct TWaiting {
    THub::TFetchedRequest Fetched;
    std::string Command;
    std::optional<std::string> Error;
};

TWaiting ReadCommand(THub::TFetchedRequest fetched)
{
    TWaiting waiting{std::move(fetched), {}, {}};
    waiting.Error = ErrorOf([&] { waiting.Command = waiting.Fetched.Request->ReadString(); });
    return waiting;
}

// Whatever a command throws becomes its error reply; nothing a command does may stop the
// channels of this thread.
TOutcome Execute(THub& hub, TCommandProcessor& processor, TWaiting& waiting)
{
    TOutcome outcome;
    outcome.Error = waiting.Error;
    if (outcome.Error)
        return outcome;
    outcome.Error = ErrorOf([&] {
        RunLimited(hub.RequestTimeout(), [&] {
            outcome.Response = processor.Perform(waiting.Command, *waiting.Fetched.Request,
                                                 *waiting.Fetched.Session);
        });
        if (!outcome.Response)
            outcome.Response = std::make_unique<TFastMemoryStream>();
        outcome.Response->SetPosition(0);
    });
    return outcome;
}

void Deliver(THub& hub, TCommandProcessor& processor, int64_t connectionID, TOutcome& outcome)
{
    processor.PutReply(hub, connectionID,
                       outcome.Error ? THub::MakeErrorReply(*outcome.Error)
                                     : THub::MakeSuccessfulReply(std::move(outcome.Response)));
}

// Serves waiting[answered, end) as one batch, or alone when it is one request; answered
// counts the requests whose reply was put.
void ServeTogether(THub& hub, TCommandProcessor& processor, std::vector<TWaiting>& waiting,
                   size_t end, size_t& answered)
{
    if (end <= answered)
        return;
    if (end - answered == 1) {
        TWaiting& alone = waiting[answered];
        TOutcome outcome = Execute(hub, processor, alone);
        ++answered;
        Deliver(hub, processor, alone.Fetched.ConnectionID, outcome);
        return;
    }
    std::vector<TOutcome> outcomes;
    outcomes.reserve(end - answered);
    std::optional<std::string> failure =
        ErrorOf([&] { RunLimited(hub.RequestTimeout(), [&] { processor.BeginBatch(); }); });
    if (!failure) {
        for (size_t i = answered; i < end; ++i)
            outcomes.push_back(Execute(hub, processor, waiting[i]));
        // Until EndBatch returns, none of the batch is kept: no reply may leave before.
        failure = ErrorOf([&] { RunLimited(hub.RequestTimeout(), [&] { processor.EndBatch(); }); });
    }
    for (size_t i = 0; answered < end; ++answered, ++i) {
        const int64_t connectionID = waiting[answered].Fetched.ConnectionID;
        if (failure)
            hub.PutErrorResponse(connectionID, *failure);
        else
            Deliver(hub, processor, connectionID, outcomes[i]);
    }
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

void TCommandProcessor::PutReply(THub& hub, int64_t connectionID, std::unique_ptr<TStream> reply)
{
    hub.PutResponse(connectionID, std::move(reply));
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
        TWaiting waiting = ReadCommand(std::move(*fetched));
        TOutcome outcome = Execute(hub, processor, waiting);
        Deliver(hub, processor, waiting.Fetched.ConnectionID, outcome);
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
    std::vector<TWaiting> waiting;
    size_t answered = 0;
    try {
        bool lastAlone = false;
        while (!lastAlone && waiting.size() < limit) {
            std::optional<THub::TFetchedRequest> fetched = hub.FetchRequest(processor.ChannelID());
            if (!fetched)
                break;
            waiting.push_back(ReadCommand(std::move(*fetched)));
            lastAlone = !waiting.back().Error && processor.RunsAlone(waiting.back().Command);
        }
        if (waiting.empty())
            return false;
        ServeTogether(hub, processor, waiting, lastAlone ? waiting.size() - 1 : waiting.size(),
                      answered);
        ServeTogether(hub, processor, waiting, waiting.size(), answered);
    } catch (const std::exception& e) {
        LogUnhandled(log, e);
        // Whoever was not answered yet must not wait for ever.
        for (; answered < waiting.size(); ++answered) {
            try {
                hub.PutErrorResponse(waiting[answered].Fetched.ConnectionID, e.what());
            } catch (const std::exception&) {}
        }
    }
    return true;
}

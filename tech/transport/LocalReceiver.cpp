#include "tech/transport/LocalReceiver.h"

#include <algorithm>

#include "tech/ClassReg/ClassRegistry.h"
#include "tech/core/Log.h"
#include "tech/core/Exceptions.h"
#include "tech/transport/Hub.h"
#include "tech/transport/LocalBus.h"

OX_REGISTER_CLASS(TLocalReceiver);

namespace {

constexpr char kLogPrefix[] = "[local-receiver] ";
// The title of every in-process connection; the logon recognises local callers by it.
constexpr char kLocalConnectionTitle[] = "*";

}  // namespace

TLocalReceiver::~TLocalReceiver() = default;

void TLocalReceiver::LogMessage(const std::string& text)
{
    if (Log())
        Log()->AddMessage(kLogPrefix + text);
}

void TLocalReceiver::LogError(const std::string& text)
{
    if (Log())
        Log()->AddExceptionMessage(kLogPrefix + text);
}

void TLocalReceiver::Run(const std::vector<std::string>& /*params*/)
{
    TLocalBus& bus = DefaultLocalBus();
    connections_.clear();
    pending_.clear();
    bus.AttachReceiver();
    LogMessage("Initialization complete.");
    InitCompleteEvent().SetEvent();

    const std::vector<TEvent*> events{&bus.Event(), &ResponseEvent(), &QuitEvent()};
    // A busy bus must not keep the quit request waiting: it is looked at every round.
    try {
        while (!QuitEvent().IsSet()) {
            const int which = TEvent::WaitForAny(events, TEvent::kInfinite);
            try {
                if (which == 0)
                    ServeBus();
                else if (which == 1)
                    ServeResponses();
            } catch (const std::exception& e) {
                LogError(Format("Unhandled exception: %s", e.what()));
            }
        }
    } catch (...) {
        // Whatever ends the loop, posters still waiting must be answered.
        Shutdown();
        throw;
    }
    Shutdown();
}

void TLocalReceiver::ServeBus()
{
    while (TLocalBusMessage* message = DefaultLocalBus().Take()) {
        try {
            ServeMessage(*message);
        } catch (const std::exception& e) {
            LogError(Format("Unhandled exception: %s", e.what()));
            // The poster waits for its message whatever happened to it.
            message->Fail(e.what());
        }
    }
}

void TLocalReceiver::ServeMessage(TLocalBusMessage& message)
{
    THub& hub = Hub();
    if (auto* open = dynamic_cast<TOpenConnectionMessage*>(&message)) {
        const int64_t id = hub.OpenConnection(ReceiverIndex(), kLocalConnectionTitle);
        const int64_t handle = DefaultLocalBus().NewConnectionHandle();
        connections_[handle] = id;
        open->ConnectionID = handle;
        LogMessage(Format("Accepted connection #%lld.", (long long)id));
        open->Complete();
        return;
    }
    if (auto* close = dynamic_cast<TCloseConnectionMessage*>(&message)) {
        const auto it = connections_.find(close->ConnectionID);
        if (it != connections_.end()) {
            const int64_t id = it->second;
            connections_.erase(it);
            hub.CloseConnection(id);
            LogMessage(Format("Connection #%lld closed.", (long long)id));
        }
        close->Complete();
        return;
    }
    auto* transfer = dynamic_cast<TTransferDataMessage*>(&message);
    OX_ASSERT(transfer != nullptr && transfer->Request != nullptr);
    const auto it = connections_.find(transfer->ConnectionID);
    if (it == connections_.end()) {
        // A transmitter left over from an earlier server: it connects again next time.
        transfer->Fail(
            Format("Connection #%lld does not exist.", (long long)transfer->ConnectionID));
        return;
    }
    const int64_t id = it->second;
    const int64_t size = transfer->Request->Size();
    OX_ASSERT(size > 0 && size <= 0x7FFFFFFF);
    transfer->Request->SetPosition(0);
    auto reader =
        std::make_unique<TInputStream>(std::move(transfer->Request), static_cast<int32_t>(size));
    std::string refusal;
    if (hub.PutRequest(id, reader, &refusal)) {
        pending_[id] = transfer;
        return;
    }
    // No reply would ever come for a request the hub did not take; the connection is
    // given up, and the transmitter makes a new one next time.
    connections_.erase(it);
    hub.CloseConnection(id);
    transfer->Fail(refusal);
}

void TLocalReceiver::ServeResponses()
{
    while (std::optional<THub::TFetchedResponse> fetched = Hub().FetchResponse(ReceiverIndex())) {
        const auto it = pending_.find(fetched->ConnectionID);
        if (it == pending_.end()) {
            LogError(Format("No request awaits the reply of connection #%lld.",
                            (long long)fetched->ConnectionID));
            continue;
        }
        TTransferDataMessage* transfer = it->second;
        pending_.erase(it);
        transfer->Response = std::move(fetched->Response);
        transfer->Complete();
    }
}

void TLocalReceiver::Shutdown()
{
    // Requests whose posters gave up (cancelled, timed out) are no loss.
    const auto active = std::count_if(pending_.begin(), pending_.end(),
                                      [](const auto& p) { return !p.second->Abandoned(); });
    if (active != 0)
        LogError(Format("Requests still active: %d.", static_cast<int>(active)));
    for (auto& [id, transfer] : pending_)
        transfer->Fail(kLocalServerNotRunningMessage);
    pending_.clear();

    const std::vector<TLocalBusMessage*> left = DefaultLocalBus().DetachReceiver();
    if (!left.empty())
        LogError(Format("Messages still on local bus: %d.", static_cast<int>(left.size())));
    // A close among them needs nothing more: its connection goes below with the others.
    for (TLocalBusMessage* message : left)
        message->Fail(kLocalServerNotRunningMessage);

    // The hub outlives this thread only to be destroyed; it must not keep our connections.
    for (const auto& [handle, id] : connections_) {
        try {
            Hub().CloseConnection(id);
        } catch (const std::exception& e) {
            LogError(Format("Unhandled exception: %s", e.what()));
        }
    }
    connections_.clear();
    LogMessage("Stopped.");
}

/*
 * Passes requests from receivers to the processors of channels and carries the replies back, one
 * request at a time per connection. A connection moves from idle to request ready (queued on a
 * channel), processing, response ready (queued for its receiver) and back to idle, and each step
 * checks the state it starts from. The queues hold plain pointers into the hub's own list of
 * connections, so a connection must leave its queue before it is destroyed. These steps run under
 * the hub's lock, and PutRequest reaches PutResponse through Refuse with it held, so the same
 * thread must be able to take it again. Events tell the waiting threads that a queue has work.
 */
#include "tech/transport/Hub.h"

#include <algorithm>

#include "tech/ClassReg/MetaClass.h"
#include "tech/core/Log.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/NumUtils.h"
#include "tech/core/SysUtils.h"
#include "tech/core/Utf8.h"
#include "tech/transport/Receiver.h"

namespace {

constexpr char kRequestTimeoutName[] = "RequestTimeout";

// Connection variables: an empty value removes the variable.
void SetVariable(std::vector<std::string>& lines, const std::string& name, const std::string& value)
{
    if (value.empty())
        RemoveValueOfList(lines, name);
    else
        SetValueOfList(lines, name, value);
}

// Prefers the library exception's own Message() to what(). The text goes into the log and also
// into replies, so a client may see it.
std::string ExceptionText(const std::exception& e)
{
    if (const auto* ours = dynamic_cast<const Exception*>(&e))
        return ours->Message();
    return e.what();
}

}  // namespace

// ---- TConnection, TChannel, TResponseQueue ----

TConnection::TConnection(int64_t id, int32_t receiverIndex, std::string title)
    : ID(id), ReceiverIndex(receiverIndex), Title(std::move(title))
{}

// Guards the order of the states. The hub's methods call it inside their try blocks, so a step out
// of order is logged or refused instead of corrupting a queue.
void TConnection::CheckState(TConnectionState expected) const
{
    if (State != expected)
        throw Exception(Format("Connection #%lld: invalid state (expected %d, found %d).",
                               static_cast<long long>(ID), static_cast<int>(expected),
                               static_cast<int>(State)));
}

// Only a function try block can catch what a member's initializer throws. Its handler cannot
// swallow the error, so it replaces the event's message with one that names the failed object.
TChannel::TChannel(int64_t id)
try : ID(id), Event(true, false) {
} catch (const Exception&) {
    throw Exception("Channel.Create: Can't create event.");
}

TResponseQueue::TResponseQueue()
try : Event(true, false) {
} catch (const Exception&) {
    throw Exception("ResponseQueue.Create: Can't create event.");
}

// ---- TSession ----

TSession::TSession(THub& hub, int64_t connectionID, std::vector<std::string> variables,
                   int64_t requestNumber, std::string connectionTitle)
    : hub_(&hub), connectionID_(connectionID), variables_(std::move(variables)),
      requestNumber_(requestNumber), connectionTitle_(std::move(connectionTitle))
{}

// Connection 7 titled "abc" gives "#7 [abc]".
std::string TSession::GetConnectionTitle() const
{
    return Format("#%lld [%s]", static_cast<long long>(connectionID_), connectionTitle_.c_str());
}

// Reads the session's own copy, taken when the request was fetched, so it needs no lock and sees
// no later change made to the connection elsewhere.
std::string TSession::GetVar(const std::string& name) const
{
    return ValueOfList(variables_, name);
}

// Writes twice: to the connection, so that the sessions of later requests start with the value,
// and to this session's copy, so that GetVar sees it during the current request. If the connection
// has closed meanwhile, only the copy changes.
void TSession::SetVar(const std::string& name, const std::string& value)
{
    hub_->SetConnectionVar(connectionID_, name, value);
    SetVariable(variables_, name, value);
}

void TSession::CountRefusedLogon()
{
    hub_->CountRefusedLogon(connectionID_);
}

// ---- THub: construction and teardown ----

THub::THub(TLog* log, const std::vector<std::string>& params) : log_(log)
{
    // An empty value leaves the timeout at 0, which the dispatcher takes as no limit. "30" gives
    // 30, while "abc" or "-5" makes the constructor throw.
    const std::string text = ValueOfList(params, kRequestTimeoutName);
    int32_t timeout = 0;
    if (!text.empty() && (!TryStrToInt(text, timeout) || timeout < 0))
        throw Exception(Format("Invalid %s value: \"%s\".", kRequestTimeoutName, text.c_str()));
    requestTimeout_ = timeout;
}

THub::~THub()
{
    try {
        // All receivers are asked to quit before the first wait, so they wind down side by side
        // rather than one after another. No hub lock is held here, because a receiver's thread may
        // need it to finish its last calls.
        for (auto& receiver : receivers_)
            receiver->RequestQuit();
        for (auto& receiver : receivers_)
            receiver->WaitFor();
        receivers_.clear();
    } catch (const std::exception& e) {
        LogExceptionMessage("Exception in Hub.Destroy: " + ExceptionText(e));
    }
    // A block of its own, so these checks run even when stopping the receivers raised. Connections
    // and channels must have been closed by their users before the hub goes.
    try {
        OX_ASSERT(connections_.empty());
        for (const auto& queue : responseQueues_)
            OX_ASSERT(queue->List.empty());
        OX_ASSERT(channels_.empty());
    } catch (const std::exception& e) {
        LogExceptionMessage("Exception in Hub.Destroy: " + ExceptionText(e));
    }
}

int32_t THub::AttachReceiver(const TMetaClass& cls, const std::vector<std::string>& params)
{
    return AttachReceiver(TReceiver::CreateInstance(cls), params);
}

int32_t THub::AttachReceiver(std::unique_ptr<TReceiver> receiver,
                             const std::vector<std::string>& params)
{
    // The receiver must not be running yet: its thread needs the index, event and parameters that
    // Attach hands over below.
    OX_ASSERT(receiver != nullptr && !receiver->Started());
    // The parameters travel as a stream of sized strings, rewound so that the receiver reads from
    // the first one.
    auto paramStream = std::make_unique<TFastMemoryStream>();
    WriteStreamSizedStrings(*paramStream, params);
    paramStream->SetPosition(0);

    THubLock guard(*this);
    // A receiver and its response queue share this index, so both lists must grow together; the
    // handler below takes the queue off again when the receiver cannot be added.
    const auto index = static_cast<int32_t>(receivers_.size());
    responseQueues_.push_back(std::make_unique<TResponseQueue>());
    // The reference outlives growth of the list, since the list holds pointers and the queue
    // itself stays where it is.
    TEvent& event = responseQueues_.back()->Event;
    // Kept because receiver is null once it has been moved into the list.
    TReceiver* started = receiver.get();
    try {
        receivers_.push_back(std::move(receiver));
    } catch (...) {
        responseQueues_.pop_back();
        throw;
    }
    started->Attach(*this, log_, index, event, std::move(paramStream));
    // A receiver that failed to start stays in the list; the destructor joins its thread.
    started->WaitForInitialization();
    return index;
}

// ---- connections ----

int64_t THub::OpenConnection(int32_t receiverIndex, const std::string& title)
{
    THubLock guard(*this);
    OX_ASSERT(receiverIndex >= 0 && receiverIndex < GetReceiverCount());
    // The counter goes up only after the connection is in the list, so a failure here uses up no
    // number. With the counter at 4, the new connection gets 5 and 5 is returned. Numbers only
    // grow, which keeps the list sorted for GetConnectionIndexByID.
    auto connection =
        std::make_unique<TConnection>(connectionCounter_ + 1, receiverIndex, CopyString(title));
    connections_.push_back(std::move(connection));
    return ++connectionCounter_;
}

// False means the request was not taken: it stays with the caller, no reply will come, and
// refusal, when given, receives the reason. True means the hub took it, even if it was refused at
// once; the refusal then arrives as an ordinary error reply through FetchResponse.
bool THub::PutRequest(int64_t connectionID, std::unique_ptr<TInputStream>& request,
                      std::string* refusal)
{
    THubLock guard(*this);
    TConnection* connection = nullptr;
    try {
        OX_ASSERT(request != nullptr);
        connection = &FindConnectionByID(connectionID);
        connection->CheckState(csIdle);
    } catch (const std::exception& e) {
        LogExceptionMessage("Exception in Hub.PutRequest: " + ExceptionText(e));
        if (refusal)
            *refusal = ExceptionText(e);
        return false;
    }
    // From here on the hub owns the request, and the connection gets a reply whatever happens.
    std::unique_ptr<TInputStream> owned = std::move(request);
    std::string error;
    try {
        // The request starts with its channel number. Reading it leaves the stream at the command
        // name, which is what the dispatcher reads next.
        const int64_t channelID = owned->ReadInt64();
        TChannel* channel = GetChannelByID(channelID);
        if (!channel) {
            // An unknown channel gets the same answer as a request still queued when its channel
            // closes.
            error = GetAccessDeniedMessage();
        } else {
            const bool wasEmpty = channel->Queue.empty();
            // Adding to the queue can fail for lack of memory, so it comes before the connection
            // is changed: the handler below then still finds it idle and can refuse it.
            channel->Queue.push_back(connection);
            connection->Request = std::move(owned);
            connection->Channel = channel;
            connection->State = csRequestReady;
            // A queue that held work has its event set already (only emptying resets it).
            if (wasEmpty)
                channel->Event.SetEvent();
            return true;
        }
    } catch (const std::exception& e) {
        error = ExceptionText(e);
    }
    owned.reset();
    try {
        Refuse(*connection, error);
    } catch (const std::exception& e) {
        LogExceptionMessage("Exception in Hub.PutRequest: " + ExceptionText(e));
    }
    return true;
}

// Takes the oldest reply waiting for this receiver, or nothing when there is none. An error is
// logged and also comes back as nothing.
std::optional<THub::TFetchedResponse> THub::FetchResponse(int32_t receiverIndex)
{
    THubLock guard(*this);
    try {
        OX_ASSERT(receiverIndex >= 0 && receiverIndex < GetReceiverCount());
        TResponseQueue& queue = *responseQueues_[static_cast<size_t>(receiverIndex)];
        std::optional<TFetchedResponse> fetched;
        if (!queue.List.empty()) {
            TConnection* connection = queue.List.front();
            connection->CheckState(csResponseReady);
            queue.List.pop_front();
            fetched.emplace(TFetchedResponse{connection->ID, std::move(connection->Response)});
            // Only from here on does PutRequest accept another request from this connection.
            connection->State = csIdle;
        }
        // Also done when nothing was fetched, so that a wake-up whose reply has vanished, because
        // its connection closed, does not repeat. PutResponse sets the event under the same lock,
        // so no signal is lost in between.
        if (queue.List.empty())
            queue.Event.ResetEvent();
        return fetched;
    } catch (const std::exception& e) {
        LogExceptionMessage("Exception in Hub.FetchResponse: " + ExceptionText(e));
        return std::nullopt;
    }
}

// A queued connection is taken off its queue first, or the queue would keep a pointer to a
// destroyed object. One in processing is on no queue; its reply finds no connection later and
// PutResponse drops it. The queue's event is left alone, as the next fetch resets it when the
// queue is empty.
void THub::CloseConnection(int64_t connectionID)
{
    THubLock guard(*this);
    try {
        const int index = FindConnectionIndexByID(connectionID);
        TConnection* connection = connections_[static_cast<size_t>(index)].get();
        if (connection->State == csRequestReady && connection->Channel)
            RemoveFromQueue(connection->Channel->Queue, connection);
        else if (connection->State == csResponseReady)
            RemoveFromQueue(responseQueues_[static_cast<size_t>(connection->ReceiverIndex)]->List,
                            connection);
        connections_.erase(connections_.begin() + index);
    } catch (const std::exception& e) {
        LogExceptionMessage("Exception in Hub.CloseConnection: " + ExceptionText(e));
    }
}

void THub::SetConnectionVar(int64_t connectionID, const std::string& name, const std::string& value)
{
    // A connection that has closed meanwhile is no error here: a processor may still be working on
    // its last request.
    THubLock guard(*this);
    if (TConnection* connection = GetConnectionByID(connectionID))
        SetVariable(connection->Variables, CopyString(name), CopyString(value));
}

void THub::CountRefusedLogon(int64_t connectionID)
{
    THubLock guard(*this);
    if (TConnection* connection = GetConnectionByID(connectionID))
        ++connection->RefusedLogons;
}

// ---- channels ----

TEvent& THub::OpenChannel(int64_t channelID)
{
    // Channel numbers must be unique, since look-ups stop at the first match. The returned event
    // belongs to the channel and is valid until CloseChannel; opening further channels does not
    // move it.
    THubLock guard(*this);
    if (GetChannelByID(channelID))
        throw Exception(Format("Channel %lld is already open.", static_cast<long long>(channelID)));
    channels_.push_back(std::make_unique<TChannel>(channelID));
    LogMessage(Format("Channel %lld opened.", static_cast<long long>(channelID)));
    return channels_.back()->Event;
}

std::optional<THub::TFetchedRequest> THub::FetchRequest(int64_t channelID)
{
    THubLock guard(*this);
    // Declared outside the try block so that the handler can still answer a request already
    // removed from the queue.
    TConnection* taken = nullptr;
    try {
        TChannel& channel = FindChannelByID(channelID);
        std::optional<TFetchedRequest> fetched;
        if (!channel.Queue.empty()) {
            taken = channel.Queue.front();
            channel.Queue.pop_front();
            taken->CheckState(csRequestReady);
            // The session gets copies of the variables and the title. The count is raised only
            // once the session exists: after two requests this one is number 3, and a failure here
            // leaves the count at 2.
            auto session = std::make_unique<TSession>(*this, taken->ID, taken->Variables,
                                                      taken->RequestCount + 1, taken->Title);
            ++taken->RequestCount;
            fetched.emplace(
                TFetchedRequest{taken->ID, std::move(taken->Request), std::move(session)});
            taken->Channel = nullptr;
            taken->State = csProcessing;
        }
        // While requests remain, the event stays set, so a dispatcher that takes one per round
        // wakes again at once for the next.
        if (channel.Queue.empty())
            channel.Event.ResetEvent();
        return fetched;
    } catch (const std::exception& e) {
        const std::string text = ExceptionText(e);
        LogExceptionMessage("Exception in Hub.FetchRequest: " + text);
        // A request taken off its queue must not be left without a reply.
        if (taken && taken->State == csRequestReady) {
            taken->Request.reset();
            taken->Channel = nullptr;
            try {
                Refuse(*taken, text);
            } catch (const std::exception& inner) {
                LogExceptionMessage("Exception in Hub.FetchRequest: " + ExceptionText(inner));
            }
        }
        return std::nullopt;
    }
}

// Accepts one reply per request: the connection must be in processing, so a second reply fails the
// check and is dropped with a log entry. Errors are logged and not raised, so the caller does not
// learn of them.
void THub::PutResponse(int64_t connectionID, std::unique_ptr<TStream> response)
{
    THubLock guard(*this);
    try {
        OX_ASSERT(response != nullptr);
        TConnection* connection = GetConnectionByID(connectionID);
        if (!connection)
            return;  // the client went away meanwhile: the reply is dropped
        connection->CheckState(csProcessing);
        OX_ASSERT(connection->Response == nullptr);
        TResponseQueue& queue = *responseQueues_[static_cast<size_t>(connection->ReceiverIndex)];
        const bool wasEmpty = queue.List.empty();
        // The queue grows first, as that may fail; the reply and the state follow only when the
        // connection is really queued.
        queue.List.push_back(connection);
        connection->Response = std::move(response);
        connection->State = csResponseReady;
        if (wasEmpty)
            queue.Event.SetEvent();
    } catch (const std::exception& e) {
        LogExceptionMessage("Exception in Hub.PutResponse: " + ExceptionText(e));
    }
}

void THub::ResponseHeld(int64_t connectionID)
{
    THubLock guard(*this);
    // The holder queues the reply before it calls this, so the reply may already have been put or
    // the connection closed. The receiver is told only while the request still counts as in
    // processing.
    const TConnection* connection = GetConnectionByID(connectionID);
    if (connection && connection->State == csProcessing)
        receivers_[static_cast<size_t>(connection->ReceiverIndex)]->ResponseHeld(connectionID);
}

void THub::PutErrorResponse(int64_t connectionID, const std::string& message)
{
    PutResponse(connectionID, MakeErrorReply(message));
}

void THub::PutSuccessfulResponse(int64_t connectionID, std::unique_ptr<TStream> response)
{
    PutResponse(connectionID, MakeSuccessfulReply(std::move(response)));
}

// Queued requests are refused from the newest to the oldest, then the channel is destroyed
// together with its event, so nobody may wait on that event any more. Requests already fetched are
// not affected: their connections no longer point to the channel.
void THub::CloseChannel(int64_t channelID)
{
    THubLock guard(*this);
    try {
        const int index = FindChannelIndexByID(channelID);
        TChannel* channel = channels_[static_cast<size_t>(index)].get();
        while (!channel->Queue.empty()) {
            TConnection* connection = channel->Queue.back();
            channel->Queue.pop_back();
            connection->Request.reset();
            connection->Channel = nullptr;
            // Caught for each connection, so one failed refusal does not keep the others from
            // being answered or the channel from closing.
            try {
                Refuse(*connection, GetAccessDeniedMessage());
            } catch (const std::exception& e) {
                LogExceptionMessage("Exception in Hub.CloseChannel: " + ExceptionText(e));
            }
        }
        channels_.erase(channels_.begin() + index);
        LogMessage(Format("Channel %lld closed.", static_cast<long long>(channelID)));
    } catch (const std::exception& e) {
        LogExceptionMessage("Exception in Hub.CloseChannel: " + ExceptionText(e));
    }
}

// PutResponse takes replies only for connections in processing, so one whose request never reached
// a processor is moved there first. The caller must already have it off any channel queue.
void THub::Refuse(TConnection& connection, const std::string& message)
{
    connection.State = csProcessing;
    PutErrorResponse(connection.ID, message);
}

// An error reply is a false boolean followed by the sized message, rewound for the reader. A
// successful one starts with the byte 1 instead, followed by the command's own results.
std::unique_ptr<TStream> THub::MakeErrorReply(const std::string& message)
{
    auto reply = std::make_unique<TFastMemoryStream>();
    WriteStreamBoolean(*reply, false);
    WriteStreamSizedString(*reply, message);
    reply->SetPosition(0);
    return reply;
}

// Takes the results over and puts the header in front of them. They may be empty but not null: for
// a command without results the dispatcher passes an empty stream, and the reply is then the
// single byte 1.
std::unique_ptr<TStream> THub::MakeSuccessfulReply(std::unique_ptr<TStream> response)
{
    OX_ASSERT(response != nullptr);
    // One byte: a string stream, not a memory stream's first block.
    auto header = std::make_unique<TFastStringStream>(std::string(1, '\1'));
    return std::make_unique<TChainedStream>(std::move(header), std::move(response));
}

void THub::RemoveFromQueue(std::deque<TConnection*>& queue, TConnection* connection)
{
    const auto it = std::find(queue.begin(), queue.end(), connection);
    // The connection's state said it was in this queue. Erasing the end position would be
    // undefined, so a mismatch has to stop here.
    OX_ASSERT(it != queue.end());
    queue.erase(it);
}

// ---- look-ups ----

TChannel& THub::FindChannelByID(int64_t id) const
{
    // The Find look-ups raise when the number is unknown, while the Get ones return null or -1.
    // None of them takes the lock; the hub's methods call them with it held.
    return *channels_[static_cast<size_t>(FindChannelIndexByID(id))];
}

int THub::FindChannelIndexByID(int64_t id) const
{
    const int index = GetChannelIndexByID(id);
    if (index < 0)
        throw Exception(Format("Channel %lld does not exist.", static_cast<long long>(id)));
    return index;
}

TConnection& THub::FindConnectionByID(int64_t id) const
{
    return *connections_[static_cast<size_t>(FindConnectionIndexByID(id))];
}

int THub::FindConnectionIndexByID(int64_t id) const
{
    const int index = GetConnectionIndexByID(id);
    if (index < 0)
        throw Exception(Format("Connection #%lld does not exist.", static_cast<long long>(id)));
    return index;
}

TChannel* THub::GetChannelByID(int64_t id) const
{
    const int index = GetChannelIndexByID(id);
    return index < 0 ? nullptr : channels_[static_cast<size_t>(index)].get();
}

TConnection* THub::GetConnectionByID(int64_t id) const
{
    const int index = GetConnectionIndexByID(id);
    return index < 0 ? nullptr : connections_[static_cast<size_t>(index)].get();
}

int THub::GetChannelIndexByID(int64_t id) const
{
    // A plain search, because channels are kept in the order they were opened and their numbers
    // follow no order.
    for (size_t i = 0; i < channels_.size(); ++i)
        if (channels_[i]->ID == id)
            return static_cast<int>(i);
    return -1;
}

int THub::GetConnectionIndexByID(int64_t id) const
{
    // Connections are kept in opening order, which is the order of their numbers.
    const auto it = std::lower_bound(
        connections_.begin(), connections_.end(), id,
        [](const std::unique_ptr<TConnection>& c, int64_t value) { return c->ID < value; });
    // The search gives the first number not below id, which need not be id itself. With
    // connections 3, 5 and 8 open, 5 gives index 1, while 6 stops at 8 and gives -1.
    if (it == connections_.end() || (*it)->ID != id)
        return -1;
    return static_cast<int>(it - connections_.begin());
}

int THub::GetChannelCount() const
{
    return static_cast<int>(channels_.size());
}

int THub::GetConnectionCount() const
{
    return static_cast<int>(connections_.size());
}

int THub::GetReceiverCount() const
{
    return static_cast<int>(receivers_.size());
}

TReceiver& THub::GetReceiver(int index) const
{
    OX_ASSERT(index >= 0 && index < GetReceiverCount());
    return *receivers_[static_cast<size_t>(index)];
}

TResponseQueue& THub::GetResponseQueue(int index) const
{
    // Checked against the queues' own count, which during AttachReceiver is briefly one ahead of
    // the receivers'.
    OX_ASSERT(index >= 0 && index < static_cast<int>(responseQueues_.size()));
    return *responseQueues_[static_cast<size_t>(index)];
}

void THub::LogMessage(const std::string& text)
{
    // The log is optional: without one, messages are dropped.
    if (log_)
        log_->AddMessage("[hub] " + text);
}

void THub::LogExceptionMessage(const std::string& text)
{
    if (log_)
        log_->AddExceptionMessage("[hub] " + text);
}

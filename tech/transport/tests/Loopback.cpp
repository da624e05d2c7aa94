/*
 * Moves framed requests and replies between client threads and a hub receiver thread through a bus
 * found by name. TransmitRawMessage posts the bytes with its TLoopbackLine and blocks on the
 * line's event; Run turns each line into a hub connection, puts the request in, and delivers the
 * response to the line it belongs to. Both ends share the line by shared_ptr, so a reply to a
 * client that gave up still has a place to land. A bus must be created before a receiver starts on
 * it and must outlive that receiver.
 */
#include "tech/transport/tests/Loopback.h"

#include <map>
#include <unordered_map>

#include "tech/core/MiscUtils.h"
#include "tech/transport/Hub.h"

namespace {

// sizeof counts the terminating null, so the uses below subtract 1: 5 characters are cut, and
// "loop:choose" names the bus "choose".
constexpr char kAddressPrefix[] = "loop:";

// Guards the map only. Find hands out a reference that is used after the lock is released, so the
// bus must stay alive meanwhile.
std::mutex busesLock;
std::map<std::string, TLoopbackBus*> buses;

std::string ReadWhole(TStream& s)
{
    // Size covers the whole stream, so the stream must stand at its start.
    std::string bytes(static_cast<size_t>(s.Size()), '\0');
    if (!bytes.empty())
        s.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    return bytes;
}

void Deliver(TLoopbackLine& line, std::string reply)
{
    {
        // The reply is stored before the event is set, so a woken client finds it. A reply not yet
        // collected is overwritten.
        std::lock_guard guard(line.Lock);
        line.Reply = std::move(reply);
    }
    line.Event.SetEvent();
}

}  // namespace

// ---- TLoopbackBus ----

TLoopbackBus::TLoopbackBus(std::string name) : name_(std::move(name))
{
    std::lock_guard guard(busesLock);
    // A second bus of the same name would replace the first, and either destructor would then
    // remove the shared entry.
    OX_ASSERT(buses.count(name_) == 0);
    buses[name_] = this;
}

TLoopbackBus::~TLoopbackBus()
{
    std::lock_guard guard(busesLock);
    buses.erase(name_);
}

TLoopbackBus& TLoopbackBus::Find(const std::string& name)
{
    std::lock_guard guard(busesLock);
    const auto it = buses.find(name);
    if (it == buses.end())
        throw Exception(Format("Loopback bus \"%s\" does not exist.", name.c_str()));
    return *it->second;
}

void TLoopbackBus::Post(Message message)
{
    std::lock_guard guard(lock_);
    messages_.push_back(std::move(message));
    // Set under the lock that Take holds while resetting. Otherwise Take could see an empty queue,
    // a post could slip in, and the reset would wipe out its signal.
    event_.SetEvent();
}

bool TLoopbackBus::Take(Message& message)
{
    // Keeps the event set exactly while messages are queued. On an empty queue the caller's
    // message is left untouched.
    std::lock_guard guard(lock_);
    if (messages_.empty()) {
        event_.ResetEvent();
        return false;
    }
    message = std::move(messages_.front());
    messages_.pop_front();
    if (messages_.empty())
        event_.ResetEvent();
    return true;
}

// ---- TLoopbackTransmitter ----

TLoopbackTransmitter::TLoopbackTransmitter(const std::string& serverAddress,
                                           const std::vector<std::string>& params,
                                           const std::string& logonName,
                                           const std::string& password, bool silent)
    : TTransmitter(serverAddress, params, logonName, password, silent),
      busName_(serverAddress.substr(sizeof kAddressPrefix - 1))
{}

TLoopbackTransmitter::~TLoopbackTransmitter()
{
    // Find throws when the bus is gone, and an exception leaving a destructor would end the
    // program.
    try {
        AbortConnection();
    } catch (const Exception&) {
        // the bus is gone already: nobody to tell
    }
}

bool TLoopbackTransmitter::SupportsServerAddress(const std::string& address)
{
    // The size test demands a name after the prefix: "loop:" is refused, "loop:a" accepted.
    return address.size() > sizeof kAddressPrefix - 1 && address.rfind(kAddressPrefix, 0) == 0;
}

bool TLoopbackTransmitter::InitiateConnect()
{
    if (line_)
        return false;
    // Only the client's half is made here; the receiver opens the hub connection when the line's
    // first request arrives.
    line_ = std::make_shared<TLoopbackLine>();
    return true;
}

void TLoopbackTransmitter::AbortConnection()
{
    if (!line_)
        return;
    // The move empties line_ before anything can throw, so the transmitter counts as disconnected
    // even if the post fails, and a second call does nothing.
    std::shared_ptr<TLoopbackLine> line = std::move(line_);
    TLoopbackBus::Find(busName_).Post({line, true, {}});
}

std::unique_ptr<TInputStream> TLoopbackTransmitter::TransmitRawMessage(TStream& message)
{
    OX_ASSERT(line_ != nullptr);
    TLoopbackBus::Find(busName_).Post({line_, false, ReadWhole(message)});
    try {
        WaitForEvent(line_->Event);
    } catch (...) {
        // A reply that comes later belongs to a connection that no longer exists.
        AbortConnection();
        throw;
    }
    std::string reply;
    {
        std::lock_guard guard(line_->Lock);
        reply.swap(line_->Reply);
    }
    // Taken before the move below empties the string.
    const auto size = static_cast<int32_t>(reply.size());
    return std::make_unique<TInputStream>(std::make_unique<TFastStringStream>(std::move(reply)),
                                          size);
}

// ---- TLoopbackReceiver ----

void TLoopbackReceiver::Run(const std::vector<std::string>& params)
{
    std::string busName;
    for (const std::string& line : params)
        if (ExtractNamePart(line) == "Bus")
            busName = ExtractValuePart(line);
    TLoopbackBus& bus = TLoopbackBus::Find(busName);
    // Signalled after Find, so a missing bus makes the start fail instead of being reported as
    // ready.
    InitCompleteEvent().SetEvent();

    // The two maps mirror each other and change together. The shared_ptr in lines keeps a line
    // alive, so its address, the key here, can't be reused by a new line while the entry exists.
    std::unordered_map<TLoopbackLine*, int64_t> connections;
    std::unordered_map<int64_t, std::shared_ptr<TLoopbackLine>> lines;
    // Quit first: under steady traffic the other two are always signalled.
    const std::vector<TEvent*> events{&QuitEvent(), &bus.Event(), &ResponseEvent()};
    while (TEvent::WaitForAny(events, TEvent::kInfinite) != 0) {
        TLoopbackBus::Message message;
        while (bus.Take(message)) {
            auto it = connections.find(message.Line.get());
            if (message.Close) {
                // A line that never sent a request has no connection, and its close is ignored.
                if (it != connections.end()) {
                    Hub().CloseConnection(it->second);
                    lines.erase(it->second);
                    connections.erase(it);
                }
                continue;
            }
            if (it == connections.end()) {
                const int64_t id = Hub().OpenConnection(ReceiverIndex(), "loop");
                ++Accepted;
                it = connections.emplace(message.Line.get(), id).first;
                lines.emplace(id, message.Line);
            }
            const auto size = static_cast<int32_t>(message.Bytes.size());
            auto request = std::make_unique<TInputStream>(
                std::make_unique<TFastStringStream>(std::move(message.Bytes)), size);
            std::string refusal;
            // The hub produces no response for a refused request, so the error is delivered here;
            // the connection stays open.
            if (!Hub().PutRequest(it->second, request, &refusal)) {
                ++Refused;
                Deliver(*message.Line, ReadWhole(*THub::MakeErrorReply(refusal)));
            }
        }
        while (std::optional<THub::TFetchedResponse> fetched =
                   Hub().FetchResponse(ReceiverIndex())) {
            const auto it = lines.find(fetched->ConnectionID);
            // Lines are erased together with their connections on this same thread, so this relies
            // on the hub giving out no response for a closed connection.
            OX_ASSERT(it != lines.end());
            Deliver(*it->second, ReadWhole(*fetched->Response));
        }
    }
    for (const auto& [line, id] : connections)
        Hub().CloseConnection(id);
}

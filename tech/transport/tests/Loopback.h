#pragma once
// A loopback transmitter and receiver for the tests: the transmitter posts each framed request
// on a named in-memory bus and waits for its reply; the receiver, a hub receiver thread,
// takes the messages off the bus into the hub and hands the replies back. Server address
// "loop:<bus name>"; receiver parameter "Bus=<bus name>".

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "mod/oxelSystem/Transmitter.h"
#include "tech/core/Event.h"
#include "tech/transport/Receiver.h"

// One client connection: the transmitter waits on Event for Reply.
struct TLoopbackLine {
    TEvent Event{false, false};
    std::mutex Lock;
    std::string Reply;
};

class TLoopbackBus {
public:
    struct Message {
        std::shared_ptr<TLoopbackLine> Line;
        bool Close = false;
        std::string Bytes;
    };

    explicit TLoopbackBus(std::string name);
    ~TLoopbackBus();
    TLoopbackBus(const TLoopbackBus&) = delete;
    TLoopbackBus& operator=(const TLoopbackBus&) = delete;

    // "Loopback bus "%s" does not exist." when there is none of that name.
    static TLoopbackBus& Find(const std::string& name);

    void Post(Message message);
    bool Take(Message& message);
    TEvent& Event() { return event_; }

private:
    std::string name_;
    std::mutex lock_;
    std::deque<Message> messages_;
    TEvent event_{true, false};
};

class TLoopbackTransmitter : public TTransmitter {
    OX_CLASS(TLoopbackTransmitter, TTransmitter);

public:
    TLoopbackTransmitter(const std::string& serverAddress, const std::vector<std::string>& params,
                         const std::string& logonName, const std::string& password, bool silent);
    ~TLoopbackTransmitter() override;

    static bool SupportsServerAddress(const std::string& address);

    void AbortConnection() override;
    void Disconnect() override { AbortConnection(); }
    bool Connected() const { return line_ != nullptr; }

protected:
    std::unique_ptr<TInputStream> TransmitRawMessage(TStream& message) override;
    bool InitiateConnect() override;

private:
    std::string busName_;
    std::shared_ptr<TLoopbackLine> line_;
};

class TLoopbackReceiver : public TReceiver {
    OX_CLASS(TLoopbackReceiver, TReceiver);

public:
    TLoopbackReceiver() = default;

    std::atomic<int> Accepted{0};  // connections opened
    std::atomic<int> Refused{0};   // requests the hub did not take

protected:
    void Run(const std::vector<std::string>& params) override;
};

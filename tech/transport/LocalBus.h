#pragma once
// The in-process bus: inside the main program the windows reach the server without a
// network. A client transmitter for the address "*" posts each message on the process-wide
// bus and blocks until the in-process receiver, one of the hub's receiver threads, has
// completed it. Every posted message is completed: with its answer, or with a failure when
// no receiver serves the bus, when the hub refuses the request or when the receiver stops.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tech/core/Event.h"
#include "tech/core/Streams.h"

// What a poster is told when no in-process server answers.
inline constexpr char kLocalServerNotRunningMessage[] = "Локальный сервер не работает.";

class TLocalBusMessage {
public:
    TLocalBusMessage();  // "LocalBusMessage.Create: Can't create event."
    virtual ~TLocalBusMessage();
    TLocalBusMessage(const TLocalBusMessage&) = delete;
    TLocalBusMessage& operator=(const TLocalBusMessage&) = delete;

    // Signals the poster; the receiver must not touch the message afterwards. An abandoned
    // message is freed here instead.
    void Complete();
    // Completes the message without an answer; the poster raises error.
    void Fail(const std::string& error);
    // The poster's wait: returns once the receiver is done with the message, with
    // everything the receiver wrote into it visible.
    void WaitCompleted();
    // Signalled once the message is completed; a poster that waits on it with other events
    // calls WaitCompleted afterwards to see what the receiver wrote.
    TEvent& CompletedEvent() const { return *event_; }
    // A poster that stops waiting (cancelled, timed out) hands a message it made with new
    // over to the receiver, which frees it on completion. False when it was completed
    // meanwhile: the poster keeps it.
    bool Abandon();
    // The poster gave up waiting; the receiver completes it as usual.
    bool Abandoned();

    bool Failed() const { return failed_; }
    const std::string& Error() const { return error_; }

private:
    // Held while the receiver completes the message, so that the poster cannot free it in
    // the middle of that.
    std::mutex lock_;
    std::unique_ptr<TEvent> event_;
    bool completed_ = false;
    bool abandoned_ = false;
    bool failed_ = false;
    std::string error_;
};

class TOpenConnectionMessage : public TLocalBusMessage {
public:
    int64_t ConnectionID = 0;  // out
};

class TCloseConnectionMessage : public TLocalBusMessage {
public:
    explicit TCloseConnectionMessage(int64_t connectionID) : ConnectionID(connectionID) {}
    int64_t ConnectionID;
};

class TTransferDataMessage : public TLocalBusMessage {
public:
    TTransferDataMessage(int64_t connectionID, std::unique_ptr<TStream> request)
        : ConnectionID(connectionID), Request(std::move(request))
    {}
    int64_t ConnectionID;
    std::unique_ptr<TStream> Request;   // one framed request; the receiver hands it to the hub
    std::unique_ptr<TStream> Response;  // out: the framed reply, from its start
};

class TLocalBus {
public:
    TLocalBus();  // "LocalBus.Create: Can't create event."
    ~TLocalBus();
    TLocalBus(const TLocalBus&) = delete;
    TLocalBus& operator=(const TLocalBus&) = delete;

    // Queues the message and waits without time limit until it is completed. With no
    // receiver serving, the message fails at once.
    void Post(TLocalBusMessage& message);
    // Queues the message without waiting; false when no receiver serves the bus (the
    // message is then failed).
    bool Enqueue(TLocalBusMessage& message);
    // The oldest message, or null; resets Event when the list becomes empty.
    TLocalBusMessage* Take();
    int32_t GetCount() const;
    // Signalled exactly while messages wait.
    TEvent& Event() const { return *event_; }

    // Receivers announce that they serve the bus, and stop doing so; the last one to stop
    // takes the messages still queued, which it must complete.
    void AttachReceiver();
    std::vector<TLocalBusMessage*> DetachReceiver();
    // A process-unique handle for a new in-process connection.
    int64_t NewConnectionHandle();

private:
    mutable std::mutex lock_;
    std::deque<TLocalBusMessage*> messages_;
    std::unique_ptr<TEvent> event_;
    int receivers_ = 0;
    int64_t handleCounter_ = 0;
};

// The process's bus.
TLocalBus& DefaultLocalBus();

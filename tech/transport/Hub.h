#pragma once
// The server's message hub: the one meeting point of the receiver threads, which bring
// client requests in and take replies back, and the processor threads, which serve channels.
// A request is queued on the channel named by its first 8 bytes; the reply is queued for the
// receiver that owns the connection. Connections keep variables between requests (the
// logged-on caller's token, for example). One re-entrant lock guards everything; each
// channel and each response queue has a manual-reset event that is signalled while its list
// holds work.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tech/core/Event.h"
#include "tech/core/Streams.h"

class TLog;
class TMetaClass;
class TReceiver;
class THub;

enum TConnectionState : int {
    csIdle = 0,           // no request
    csRequestReady = 1,   // request queued on a channel
    csProcessing = 2,     // a processor owns the request
    csResponseReady = 3,  // response queued for the receiver
};

class TChannel;

// The connection variable a logon sets ("1") for a caller who may send requests of a
// receiver's full size (an account that stores objects); a receiver holds the other callers
// who have logged on to a smaller size.
inline constexpr char kLargeRequestsVariable[] = "LargeRequests";
// The connection variable a logon sets to the caller's account, one text for all the logons of
// one account; a receiver shares the room of its requests between accounts by it.
inline constexpr char kAccountVariable[] = "Account";

// One client connection of one receiver.
class TConnection {
public:
    TConnection(int64_t id, int32_t receiverIndex, std::string title);

    // "Connection #%d: invalid state (expected %d, found %d)."
    void CheckState(TConnectionState expected) const;

    int64_t ID;
    int32_t ReceiverIndex;
    std::string Title;
    std::vector<std::string> Variables;  // name=value lines
    std::unique_ptr<TInputStream> Request;
    TChannel* Channel = nullptr;
    std::unique_ptr<TStream> Response;
    TConnectionState State = csIdle;
    int64_t RequestCount = 0;
    // Logons refused for their names or passwords (not told to wait): a receiver closes a
    // connection that keeps trying.
    int32_t RefusedLogons = 0;
};

class TChannel {
public:
    explicit TChannel(int64_t id);

    int64_t ID;
    std::deque<TConnection*> Queue;  // request-ready connections, oldest first
    TEvent Event{true, false};
};

class TResponseQueue {
public:
    TResponseQueue();

    std::deque<TConnection*> List;  // response-ready connections, oldest first
    TEvent Event{true, false};
};

// What a processor sees of its caller during one request; owned by the processor's thread.
class TSession {
public:
    TSession(THub& hub, int64_t connectionID, std::vector<std::string> variables,
             int64_t requestNumber, std::string connectionTitle);

    THub& Hub() const { return *hub_; }
    int64_t ConnectionID() const { return connectionID_; }
    // The connection's variables as they were when the request was fetched.
    const std::vector<std::string>& Variables() const { return variables_; }
    int64_t RequestNumber() const { return requestNumber_; }
    const std::string& ConnectionTitle() const { return connectionTitle_; }

    // "#%d [%s]" with the connection number and title.
    std::string GetConnectionTitle() const;
    // Empty when absent.
    std::string GetVar(const std::string& name) const;
    // Sets the variable here and in the connection, so later requests of the connection see
    // it; an empty value removes it.
    void SetVar(const std::string& name, const std::string& value);
    // Counts a logon of the connection refused for its name or password.
    void CountRefusedLogon();

private:
    THub* hub_;
    int64_t connectionID_;
    std::vector<std::string> variables_;
    int64_t requestNumber_;
    std::string connectionTitle_;
};

class THub {
public:
    // params: name=value lines; "RequestTimeout" (empty means 0) is the operation limit of
    // each command in milliseconds, 0 for none. log may be null (no lines are written).
    THub(TLog* log, const std::vector<std::string>& params);
    // Stops and frees the receivers; every channel and connection must be gone by then.
    ~THub();
    THub(const THub&) = delete;
    THub& operator=(const THub&) = delete;

    // Starts a receiver of cls (a TReceiver class) with params and waits for its
    // initialisation; its start-up error is raised here. Returns its receiver index.
    int32_t AttachReceiver(const TMetaClass& cls, const std::vector<std::string>& params);
    // The same for a receiver already created (not started).
    int32_t AttachReceiver(std::unique_ptr<TReceiver> receiver,
                           const std::vector<std::string>& params);

    // ---- called by receivers ----
    int64_t OpenConnection(int32_t receiverIndex, const std::string& title);
    // True when the hub took the request (request is then null): a reply will come through
    // FetchResponse, an error reply when the request cannot be served. False when the
    // connection is unknown or not idle: the request stays with the caller, no reply will
    // come, and refusal (when given) receives the reason.
    bool PutRequest(int64_t connectionID, std::unique_ptr<TInputStream>& request,
                    std::string* refusal = nullptr);
    struct TFetchedResponse {
        int64_t ConnectionID = 0;
        std::unique_ptr<TStream> Response;
    };
    // The oldest reply for the receiver; none when there is none.
    std::optional<TFetchedResponse> FetchResponse(int32_t receiverIndex);
    // Ends the connection from any state; a reply produced later is dropped.
    void CloseConnection(int64_t connectionID);
    // An empty value removes the variable; an unknown connection is ignored.
    void SetConnectionVar(int64_t connectionID, const std::string& name, const std::string& value);
    // Counts a refused logon of the connection (TConnection::RefusedLogons); an unknown
    // connection is ignored.
    void CountRefusedLogon(int64_t connectionID);

    // ---- called by processor threads ----
    // Returns the channel's event, which stays valid until the channel is closed.
    TEvent& OpenChannel(int64_t channelID);
    struct TFetchedRequest {
        int64_t ConnectionID = 0;
        std::unique_ptr<TInputStream> Request;
        std::unique_ptr<TSession> Session;
    };
    // The oldest request of the channel, positioned at the command name, and the caller's
    // session; none when there is none.
    std::optional<TFetchedRequest> FetchRequest(int64_t channelID);
    // A reply for a connection that no longer exists is dropped.
    void PutResponse(int64_t connectionID, std::unique_ptr<TStream> response);
    // The processor has done its work on the connection's request and holds its reply for a
    // while (TDelayedReplies): the connection's receiver hears of it (TReceiver::ResponseHeld),
    // so that what the request held of the server goes back before the reply does.
    void ResponseHeld(int64_t connectionID);
    void PutErrorResponse(int64_t connectionID, const std::string& message);
    void PutSuccessfulResponse(int64_t connectionID, std::unique_ptr<TStream> response);
    // Answers the requests still queued (newest first) with the access-denied message.
    void CloseChannel(int64_t channelID);

    // Reply messages as the client reads them: Ok False and the text, or Ok True and the
    // results (response is taken over, rewound by the caller, and read to its end).
    static std::unique_ptr<TStream> MakeErrorReply(const std::string& message);
    static std::unique_ptr<TStream> MakeSuccessfulReply(std::unique_ptr<TStream> response);

    // ---- look-ups: call them between Lock and Unlock ----
    TChannel& FindChannelByID(int64_t id) const;
    int FindChannelIndexByID(int64_t id) const;
    TConnection& FindConnectionByID(int64_t id) const;
    int FindConnectionIndexByID(int64_t id) const;
    TChannel* GetChannelByID(int64_t id) const;
    TConnection* GetConnectionByID(int64_t id) const;
    int GetChannelIndexByID(int64_t id) const;
    int GetConnectionIndexByID(int64_t id) const;
    int GetChannelCount() const;
    int GetConnectionCount() const;
    int GetReceiverCount() const;
    TReceiver& GetReceiver(int index) const;
    TResponseQueue& GetResponseQueue(int index) const;

    void Lock() { lock_.lock(); }
    void Unlock() { lock_.unlock(); }

    // "[hub] " + text as a message or error line, when there is a log.
    void LogMessage(const std::string& text);
    void LogExceptionMessage(const std::string& text);

    TLog* Log() const { return log_; }
    int32_t RequestTimeout() const { return requestTimeout_; }

private:
    void RemoveFromQueue(std::deque<TConnection*>& queue, TConnection* connection);
    // Answers a connection whose request the hub has given up on.
    void Refuse(TConnection& connection, const std::string& message);

    TLog* log_;
    std::vector<std::unique_ptr<TReceiver>> receivers_;
    std::vector<std::unique_ptr<TResponseQueue>> responseQueues_;
    std::vector<std::unique_ptr<TConnection>> connections_;  // opening order, so by ID
    std::vector<std::unique_ptr<TChannel>> channels_;
    mutable std::recursive_mutex lock_;
    int64_t connectionCounter_ = 0;
    int32_t requestTimeout_ = 0;
};

// Holds the hub's lock for its lifetime.
class THubLock {
public:
    explicit THubLock(THub& hub) : hub_(hub) { hub_.Lock(); }
    ~THubLock() { hub_.Unlock(); }
    THubLock(const THubLock&) = delete;
    THubLock& operator=(const THubLock&) = delete;

private:
    THub& hub_;
};

#pragma once
// The processing side of the hub: a command processor serves one channel; a dispatcher runs
// a set of processors on the calling thread, one command at a time, under the hub's
// operation limit, and answers each command with its results or with the text of the
// exception that stopped it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tech/core/Streams.h"

class TEvent;
class THub;
class TLog;
class TSession;

class TCommandProcessor {
public:
    explicit TCommandProcessor(int64_t channelID) : channelID_(channelID) {}
    virtual ~TCommandProcessor() = default;
    TCommandProcessor(const TCommandProcessor&) = delete;
    TCommandProcessor& operator=(const TCommandProcessor&) = delete;

    int64_t ChannelID() const { return channelID_; }

    // Executes command. request is positioned at the command's own fields and bounded by the
    // request's length. Returns the answer's fields, or null to answer with none. To fail,
    // raise: the message goes back to the client. An unknown command raises
    // "Неизвестная команда.".
    virtual std::unique_ptr<TStream> Perform(const std::string& command, TInputStream& request,
                                             TSession& session);
    // Hands the reply of a request just performed (a whole reply message) to the hub. A
    // processor may hold a reply back and put it later from another thread; the caller's
    // connection waits for it meanwhile while this thread serves the next request.
    virtual void PutReply(THub& hub, int64_t connectionID, std::unique_ptr<TStream> reply);

    // How many waiting requests the dispatcher may serve as one batch; 1 serves each alone.
    // A batch of two or more runs BeginBatch, Perform for each request, then EndBatch; the
    // replies leave only after EndBatch returned. When BeginBatch or EndBatch raises, every
    // request of the batch gets that message, so EndBatch must then have undone the whole
    // batch. A failing Perform in a batch must undo its own effect and only its own.
    virtual int BatchLimit() const { return 1; }
    virtual void BeginBatch() {}
    virtual void EndBatch() {}
    // A command that never shares a batch: the requests fetched before it are served first,
    // then it alone; those after it wait for the next round.
    virtual bool RunsAlone(const std::string& /*command*/) const { return false; }

private:
    int64_t channelID_;
};

class TCommandDispatcher {
public:
    TCommandDispatcher() = default;
    ~TCommandDispatcher();
    TCommandDispatcher(const TCommandDispatcher&) = delete;
    TCommandDispatcher& operator=(const TCommandDispatcher&) = delete;

    // Takes the processor over; adding one twice is a programming error.
    void AddProcessor(std::unique_ptr<TCommandProcessor> processor);
    int GetProcessorCount() const { return static_cast<int>(processors_.size()); }

    // Opens a channel per processor, signals initEvent (may be null) and serves requests
    // until terminateEvent is signalled; the channels are closed on every way out, which
    // answers the requests still queued with the access-denied message.
    void Run(THub& hub, TLog* log, TEvent& terminateEvent, TEvent* initEvent);

    // Serves the oldest request of the processor's channel, when there is one, as Run does;
    // for threads that share a channel opened by someone else. False when none was waiting.
    static bool Serve(THub& hub, TLog* log, TCommandProcessor& processor);
    // Serves up to the processor's BatchLimit waiting requests as one batch (see
    // TCommandProcessor); a request found alone, or one whose command runs alone, is served as
    // Serve does. Run uses this.
    static bool ServeBatch(THub& hub, TLog* log, TCommandProcessor& processor);

private:
    std::vector<std::unique_ptr<TCommandProcessor>> processors_;
};

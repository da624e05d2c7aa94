#pragma once
// A receiver thread brings client requests into the hub and takes the replies back: for
// each client it opens a hub connection, puts each request message, waits on its response
// event, fetches the replies and closes the connection when the client goes away. The server
// attaches one per class registered under "catReceiver".

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tech/ClassReg/MetaClass.h"
#include "tech/core/Streams.h"
#include "tech/core/Threads.h"

class THub;
class TLog;

inline constexpr char kReceiverCategory[] = "catReceiver";

class TReceiver : public TInitializableThread, public TObject {
    OX_CLASS(TReceiver, TObject);

public:
    ~TReceiver() override;

    // A new, unstarted receiver of cls, which must descend from TReceiver.
    static std::unique_ptr<TReceiver> CreateInstance(const TMetaClass& cls);

    // Called by THub::AttachReceiver only: binds the receiver to the hub, takes paramStream
    // (a string-list stream) over and starts the thread.
    void Attach(THub& hub, TLog* log, int32_t receiverIndex, TEvent& responseEvent,
                std::unique_ptr<TStream> paramStream);

    THub& Hub() const { return *hub_; }
    TLog* Log() const { return log_; }
    int32_t ReceiverIndex() const { return receiverIndex_; }
    TEvent& ResponseEvent() const { return *responseEvent_; }
    // The server has done its work on the connection's request, and its reply waits for a time
    // of its own (THub::ResponseHeld). Called on the thread that holds it, under the hub's lock;
    // nothing by default.
    virtual void ResponseHeld(int64_t connectionID);

protected:
    TReceiver();

    // Reads the parameter list and calls Run with it.
    void SafeExecute() override;
    // The receiver's body: sets itself up from params, signals InitCompleteEvent before its
    // first call into the hub (the hub holds its lock until then), and serves until
    // QuitEvent is signalled.
    virtual void Run(const std::vector<std::string>& params);

private:
    THub* hub_ = nullptr;
    TLog* log_ = nullptr;
    int32_t receiverIndex_ = -1;
    TEvent* responseEvent_ = nullptr;
    std::unique_ptr<TStream> paramStream_;
};

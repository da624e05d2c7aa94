#pragma once
// The server end of the in-process bus: a receiver thread of the hub that takes the bus's
// messages, opens and closes hub connections titled "*" and carries requests and replies.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tech/transport/Receiver.h"

class TLocalBusMessage;
class TTransferDataMessage;

class TLocalReceiver : public TReceiver {
    OX_CLASS(TLocalReceiver, TReceiver);

public:
    TLocalReceiver() = default;
    ~TLocalReceiver() override;

protected:
    void Run(const std::vector<std::string>& params) override;

private:
    void ServeBus();
    void ServeMessage(TLocalBusMessage& message);
    void ServeResponses();
    void Shutdown();
    void LogMessage(const std::string& text);
    void LogError(const std::string& text);

    // Bus handle -> hub connection, for the connections this receiver opened. Handles are
    // unique in the process, so a transmitter left over from an earlier server can never
    // reach a connection of another client.
    std::map<int64_t, int64_t> connections_;
    // Transfers whose replies are awaited, by hub connection.
    std::map<int64_t, TTransferDataMessage*> pending_;
};

#pragma once
// The base of the client proxies: one class per server channel, one method per command.
// Every command method writes its request fields into a new memory stream, sends them with
// SendCommand (the transmitter frames them and raises the server's error text), reads the
// reply fields in the order the server wrote them and lets every exception pass unchanged.

#include <cstdint>
#include <memory>
#include <string>

#include "mod/oxelSystem/Transmitter.h"

class ToxClient {
public:
    // The transmitter is not owned and must outlive the proxy; several proxies of one thread
    // may share it.
    explicit ToxClient(TTransmitter& transmitter) : transmitter_(&transmitter) {}
    virtual ~ToxClient() = default;
    ToxClient(const ToxClient&) = delete;
    ToxClient& operator=(const ToxClient&) = delete;

    TTransmitter& Transmitter() const { return *transmitter_; }

protected:
    // Sends the command with request (may be null; it stays the caller's) and returns the
    // reply's results; the caller owns the reader.
    std::unique_ptr<TInputStream> SendCommand(int64_t channel, const std::string& command,
                                              TStream* request, const std::string& progressCaption);

private:
    TTransmitter* transmitter_;
};

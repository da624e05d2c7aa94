#pragma once
// The transmitter of remote workstations: request and reply messages over one TCP connection
// to the server's TCP receiver, inside the secure channel. The socket is non-blocking and
// polled every 20 ms, so that a command honours its time-out and cancel event, reports
// progress and notices a server that went away. Chosen for addresses "a.b.c.d:port".

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mod/oxelSystem/NetProgress.h"
#include "mod/oxelSystem/Transmitter.h"

class TStormMachine;
class TStormRecordReader;
class TStormRecordWriter;

class TNetTransmitter : public TTransmitter {
    OX_CLASS(TNetTransmitter, TTransmitter);

public:
    static constexpr size_t kSendBufferSize = 7000;
    static constexpr size_t kReceiveChunkSize = 4096;
    static constexpr int kPollIntervalMs = 20;

    // Params must hold the server's long-term public key as "Key.N" and "Key.E". No
    // connection is made yet.
    TNetTransmitter(const std::string& serverAddress, const std::vector<std::string>& params,
                    const std::string& logonName, const std::string& password, bool silent);
    ~TNetTransmitter() override;

    // A dotted numeric IPv4 address, a colon and a port of 1..65535.
    static bool SupportsServerAddress(const std::string& address);

    void AbortConnection() override { CloseConnection(true); }
    void Disconnect() override { CloseConnection(false); }
    // The handshake proves the key the parameters name.
    bool AuthenticatesServer() const override { return true; }
    void CloseProgress() override;

    bool Connected() const { return socket_ >= 0; }
    TNetTransmitterPhase Phase() const { return progress_.Phase(); }

protected:
    std::unique_ptr<TInputStream> TransmitRawMessage(TStream& message) override;
    // A handshake the server refused or cut raises EConnectionCut (the caller's one more
    // connection mends it); nothing of the request has been sent by then.
    bool InitiateConnect() override;

private:
    void Connect();
    void CloseConnection(bool abort);
    // Waits in 20 ms polls, checking the cancel event and the time-out before each.
    void WaitForSocketReadiness(bool forWriting);
    void Flush();
    // Appends count bytes to the send buffer, flushing it whenever it fills.
    void Buffer(const uint8_t* data, size_t count);
    void ReceiveRaw(uint8_t* buffer, size_t count);

    uint32_t host_ = 0;
    uint16_t port_ = 0;
    std::string keyN_, keyE_;
    int socket_ = -1;
    // The connect is known to have completed (the socket was writable once).
    bool established_ = false;
    std::unique_ptr<TStormMachine> machine_;
    std::unique_ptr<TStormRecordWriter> writer_;
    std::unique_ptr<TStormRecordReader> reader_;
    uint8_t sendBuffer_[kSendBufferSize] = {};
    size_t sendCount_ = 0;
    TNetProgress progress_;
};

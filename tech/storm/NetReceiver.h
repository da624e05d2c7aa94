#pragma once
// The hub receiver that serves remote workstations: one thread listens on a TCP port, runs the
// server side of the secure channel on every accepted connection, puts each decrypted request
// into the hub and sends the hub's reply back protected. Settings come from the section
// "NetReceiver": Port (1..65535), MaxConnections (0: no limit; when reached, the least
// recently active connection gives way to the new one), MaxRequestSize (bytes, at most 1 GiB,
// 1 GiB when empty), ReceiveTimeout (milliseconds a handshake or a begun request may take, 0
// for no limit, 60000 when empty), HandshakeThreads (workers for the handshakes' private-key
// operations, 0 to make them on the receiver's thread, the number of processors when empty)
// and the long-term private key Key.P, Key.Q, Key.DP, Key.DQ, Key.C in hexadecimal. All else
// runs on the receiver's thread, which waits with poll on its sockets, the hub's response
// event, the workers' result event and its quit event.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tech/crypt/MpIF.h"
#include "tech/transport/Receiver.h"

class TNetConnection;
class THandshakeWorkers;

class TNetReceiver : public TReceiver {
    OX_CLASS(TNetReceiver, TReceiver);

public:
    static constexpr int32_t kDefaultMaxRequestSize = 0x40000000;
    static constexpr int32_t kDefaultReceiveTimeout = 60000;
    static constexpr size_t kSendBufferSize = 7000;
    static constexpr size_t kReadSize = 4096;

    TNetReceiver();
    ~TNetReceiver() override;

protected:
    void Run(const std::vector<std::string>& params) override;

private:
    void ReadSettings(const std::vector<std::string>& params);
    void Listen();
    void Serve();
    void Accept();
    void HandleEvents(TNetConnection& c, short revents);
    void Read(TNetConnection& c);
    void ProcessInput(TNetConnection& c);
    void ProcessRequest(TNetConnection& c);
    void Write(TNetConnection& c);
    void OutputComplete(TNetConnection& c);
    void SendResponses();
    void TakeHandshakeResults();
    void Continue(TNetConnection& c, std::string& output);
    void CheckTimeouts();
    void CloseNormally(TNetConnection& c);
    void TerminateAbnormally(TNetConnection& c);
    void RemoveDead();
    void Shutdown();
    void LogMessage(const std::string& text);
    void LogError(const std::string& text);

    int listener_ = -1;
    uint16_t port_ = 0;
    int32_t maxConnections_ = 0;
    int32_t maxRequestSize_ = kDefaultMaxRequestSize;
    int32_t receiveTimeout_ = kDefaultReceiveTimeout;
    int32_t handshakeThreads_ = 0;
    int32_t peakConnections_ = 0;
    uint64_t activityCounter_ = 0;
    std::vector<std::unique_ptr<TNetConnection>> connections_;
    TIFPrivateKey longTermKey_;
    TIFPrivateKey temporaryKey_;
    TIFPublicKey temporaryPublic_;
    std::unique_ptr<THandshakeWorkers> workers_;
};

#pragma once
// A blocking client of the secure channel for tests and benchmarks, built on the shared
// protocol code: it connects from and to 127.0.0.1 (the receiver may be told to take it as coming
// from another address), runs the handshake step by step (so that a driver
// can interleave many connections), sends and reads messages, and can build faulty bytes on
// purpose. Every wait is bounded by a time-out.

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "tech/core/Exceptions.h"
#include "tech/core/NumUtils.h"
#include "tech/core/SocketUtils.h"
#include "tech/core/Threads.h"
#include "tech/crypt/CryptUtils.h"
#include "tech/crypt/MpArith.h"
#include "tech/crypt/SecureRandom.h"
#include "tech/storm/NetReceiver.h"
#include "tech/storm/StormCommon.h"
#include "testing/FreePort.h"

// A long-term key pair as the configuration holds it (hexadecimal texts).
struct TStormKeyText {
    std::string P, Q, DP, DQ, C, N, E;

    // Key.* lines for the receiver's settings.
    std::vector<std::string> PrivateLines() const
    {
        return {"Key.P=" + P, "Key.Q=" + Q, "Key.DP=" + DP, "Key.DQ=" + DQ, "Key.C=" + C};
    }

    static TStormKeyText Generate()
    {
        TMPPoolScope pool;
        TIFPrivateKey priv;
        TIFPublicKey pub;
        GenerateRSAKeyPair(kStormRSABits, krCRT, false, priv, pub, true);
        TStormKeyText t{MPIntToBase16(priv.Items[0]), MPIntToBase16(priv.Items[1]),
                        MPIntToBase16(priv.Items[2]), MPIntToBase16(priv.Items[3]),
                        MPIntToBase16(priv.Items[4]), MPIntToBase16(pub.N),
                        MPIntToBase16(pub.E)};
        DisposeIFPrivateKey(priv);
        DisposeIFPublicKey(pub);
        return t;
    }
};

// A message of a string's bytes, and one with any announced length and body.
inline void BeginMessage(TStormRecordWriter& writer, const std::string& payload)
{
    writer.Begin(std::make_unique<TFastStringStream>(payload),
                 static_cast<int64_t>(payload.size()));
}
inline void BeginRawMessage(TStormRecordWriter& writer, int64_t length, const std::string& body)
{
    writer.BeginRaw(length, std::make_unique<TFastStringStream>(body),
                    static_cast<int64_t>(body.size()));
}

class TStormTestClient {
public:
    // pinned: the server's public key the client trusts.
    explicit TStormTestClient(TStormKeyText pinned, int timeoutMs = 10000)
        : pinned_(std::move(pinned)), timeoutMs_(timeoutMs)
    {}
    ~TStormTestClient() { Close(); }
    TStormTestClient(const TStormTestClient&) = delete;
    TStormTestClient& operator=(const TStormTestClient&) = delete;

    // The address the receiver is to take the next connects as coming from ("10.0.0.2"): they
    // still come from 127.0.0.1, and the receiver learns each one's port before it connects.
    // Empty: 127.0.0.1 as it is.
    void SetSourceAddress(TNetReceiver& receiver, std::string address)
    {
        seenBy_ = &receiver;
        seenAs_ = std::move(address);
    }
    // Where the next connects come from and go to when the receiver is not told (a server in
    // another process, or behind an emulated link): the source address bound before each
    // connect (its port chosen at the connect), the server's address, and what makes the socket
    // (none: a plain one). The server sees the source as it is. Empty source: as before.
    void SetRoute(std::string source, std::string server = "127.0.0.1",
                  std::function<int()> makeSocket = {})
    {
        routeSource_ = std::move(source);
        routeServer_ = std::move(server);
        makeSocket_ = std::move(makeSocket);
    }
    // The round trip the receiver is to take the next connects as having, as the system would
    // measure it for a peer that far away (-1: as measured on 127.0.0.1); with
    // SetSourceAddress.
    void SetRoundTrip(int64_t ms) { roundTripMs_ = ms; }

    // What the client waits for before each connect and each of its answers to the server (its
    // secret, its requests; none: nothing): a peer a round trip away answers that much later
    // than one next to it. Its hello goes with the connect, as a peer's goes with the connect's
    // last packet.
    void SetLateness(std::function<void()> wait) { lateness_ = std::move(wait); }

    // A non-blocking connect finished by poll and SO_ERROR, then blocking-free waits by poll.
    // prompt: the connect blocks instead, so a hello sent next follows it at once, as from a
    // client that is not kept waiting for a processor.
    void Connect(uint16_t port, bool prompt = false)
    {
        if (StartConnect(port, prompt))
            return;
        pollfd p{socket_, POLLOUT, 0};
        if (::poll(&p, 1, timeoutMs_) != 1)
            throw Exception("Connect timed out.");
        FinishConnect();
    }
    // Begins a connect without waiting for it (prompt: waits); true when it is made, else the
    // socket becomes writable once it is, and FinishConnect tells how it went.
    bool StartConnect(uint16_t port, bool prompt = false)
    {
        Close();
        if (lateness_)
            lateness_();
        const bool routed = !routeSource_.empty();
        socket_ = routed && makeSocket_ ? makeSocket_()
                                        : ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        SocketCheck(socket_ >= 0, "socket");
        if (!prompt)
            PutSocketIntoNonBlockingMode(socket_);
        int error = 0;
        SetSocketBoolOption(socket_, IPPROTO_TCP, TCP_NODELAY, true, error);
        if (routed) {
            // Thousands of connects from one source: the port is chosen with the peer's, and
            // none lingers after a close.
            SetSocketBoolOption(socket_, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, true, error);
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = ParseIPAddress(routeSource_);
            SocketCheck(::bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0,
                        "bind");
            linger hard{1, 0};
            ::setsockopt(socket_, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
        } else if (!seenAs_.empty()) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof(local);
            SocketCheck(::bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0 &&
                            ::getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &length) ==
                                0,
                        "bind");
            seenBy_->TakePeerPortAs(ntohs(local.sin_port), seenAs_, roundTripMs_);
            // Closed without lingering: thousands of connections in a row, each on a port of
            // its own, would otherwise run out of ports.
            linger hard{1, 0};
            ::setsockopt(socket_, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = routed ? ParseIPAddress(routeServer_) : htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        const bool made =
            ::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        if (!made && (prompt || errno != EINPROGRESS))
            SocketError("connect");
        if (prompt)
            PutSocketIntoNonBlockingMode(socket_);
        return made;
    }
    void FinishConnect()
    {
        int error = 0;
        socklen_t length = sizeof(error);
        ::getsockopt(socket_, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) {
            errno = error;
            SocketError("connect");
        }
    }

    void Close()
    {
        if (socket_ >= 0)
            ::close(socket_);
        socket_ = -1;
        machine_.reset();
        reader_.reset();
        writer_.reset();
    }

    // ---- handshake, step by step ----
    void SendHello(uint8_t major = kStormMajorVersion, uint8_t minor = kStormMinorVersion)
    {
        std::string message = HelloBytes();
        message[0] = static_cast<char>(major);
        message[1] = static_cast<char>(minor);
        SendBytes(message);
    }
    // A fresh hello as SendHello sends it, for a test that sends it its own way.
    std::string HelloBytes()
    {
        uint8_t message[kStormClientHelloSize];
        SecureRandomGenerate(nonces_.data(), kStormRandomSize);
        MakeClientHello(nonces_.data(), message);
        return std::string(reinterpret_cast<const char*>(message), sizeof(message));
    }
    // Reads message 2, then sends messages 3 and 4 together.
    void ReadServerHelloAndSendSecret()
    {
        uint8_t hello[kStormServerHelloSize];
        ReadExact(hello, sizeof(hello));
        SendBytes(SecretFor(hello));
    }
    // Messages 3 and 4 that answer message 2 (checked against the pinned key).
    std::string SecretFor(const uint8_t* hello)
    {
        uint8_t out[kStormSecretMessageSize + kStormGreetingSize];
        uint8_t secret[kStormRSASize];
        {
            TMPPoolScope pool;
            TIFPublicKey longTerm, temporary;
            try {
                ParseRSAPublicKey(pinned_.N, pinned_.E, longTerm);
                ReadServerHello(hello, longTerm, nonces_, temporary);
                MakeSharedSecret(temporary, secret, out);
            } catch (...) {
                DisposeIFPublicKey(longTerm);
                DisposeIFPublicKey(temporary);
                throw;
            }
            DisposeIFPublicKey(longTerm);
            DisposeIFPublicKey(temporary);
        }
        machine_ =
            std::make_unique<TStormMachine>(secret, sizeof(secret), nonces_.data(), nonces_.size());
        WipeMemory(secret, sizeof(secret));
        MakeGreeting(machine_->ClientOutbound(), nonces_, out + kStormSecretMessageSize);
        return std::string(reinterpret_cast<const char*>(out), sizeof(out));
    }
    // Reads message 2 as it came, for a caller that answers it later (SecretFor).
    std::string ReadServerHelloBytes()
    {
        std::string hello(kStormServerHelloSize, '\0');
        ReadExact(hello.data(), hello.size());
        return hello;
    }
    // Reads message 2 without checking it, for tests that send a message 3 of their own.
    void SkipServerHello()
    {
        uint8_t hello[kStormServerHelloSize];
        ReadExact(hello, sizeof(hello));
    }
    void ReadServerGreeting()
    {
        uint8_t greeting[kStormGreetingSize];
        ReadExact(greeting, sizeof(greeting));
        TakeGreeting(greeting);
    }
    // Checks message 5; messages may go from here on.
    void TakeGreeting(uint8_t* greeting)
    {
        CheckGreeting(machine_->ServerOutbound(), TStormRole::Client, nonces_, greeting);
        reader_ = std::make_unique<TStormRecordReader>(machine_->ServerOutbound(),
                                                       TStormRole::Client, kStormMaxResponseLength);
        writer_ = std::make_unique<TStormRecordWriter>(machine_->ClientOutbound());
    }
    void Handshake(uint16_t port)
    {
        Connect(port);
        SendHello();
        ReadServerHelloAndSendSecret();
        ReadServerGreeting();
    }

    // ---- messages ----
    // The protected bytes of the next message of payload (the direction's state moves on).
    std::string MessageBytes(const std::string& payload)
    {
        // A failed handshake leaves no keys: an error, not a crash of the whole suite.
        if (!writer_)
            throw std::runtime_error("No handshake.");
        BeginMessage(*writer_, payload);
        return Drain();
    }
    // A message with any announced length and body (padding block included).
    std::string RawMessageBytes(int64_t length, const std::string& body)
    {
        if (!writer_)
            throw std::runtime_error("No handshake.");
        BeginRawMessage(*writer_, length, body);
        return Drain();
    }
    void SendBytes(const std::string& bytes) { Send(bytes.data(), bytes.size()); }
    // Sends what the connection takes now of bytes, without waiting; how many went.
    size_t SendWhatFits(const std::string& bytes)
    {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(socket_, bytes.data() + sent, bytes.size() - sent,
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                sent += static_cast<size_t>(n);
            else if (n < 0 && errno == EINTR)
                continue;
            else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            else
                throw Exception(Format("Network error %d.", errno));
        }
        return sent;
    }
    // True when the server has closed or reset the connection by now (nothing else is read),
    // bytes it sent before that unread or not.
    bool ClosedNow() const
    {
        tcp_info info{};
        socklen_t length = sizeof(info);
        if (::getsockopt(socket_, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
            (info.tcpi_state == TCP_CLOSE || info.tcpi_state == TCP_CLOSE_WAIT))
            return true;
        char byte = 0;
        const ssize_t n = ::recv(socket_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    }
    void SendMessage(const std::string& payload) { SendBytes(MessageBytes(payload)); }
    std::string ReadMessage()
    {
        uint8_t buffer[4096];
        while (reader_->Phase() != TStormRecordReader::TPhase::Complete) {
            const size_t n = ReadSome(buffer, std::min(sizeof(buffer), reader_->Wanted()));
            reader_->Feed(buffer, n);
        }
        std::unique_ptr<TInputStream> payload = reader_->TakePayload();
        return payload->ReadBlock(payload->Remaining());
    }
    std::string Call(const std::string& payload)
    {
        SendMessage(payload);
        return ReadMessage();
    }

    // True when the server closed or reset the connection within the time-out; any bytes
    // that come first are skipped.
    bool WaitClosed()
    {
        const int64_t deadline = MonotonicMs() + timeoutMs_;
        char buffer[4096];
        for (;;) {
            const int64_t left = deadline - MonotonicMs();
            if (left <= 0)
                return false;
            pollfd p{socket_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) != 1)
                return false;
            const ssize_t n = ::recv(socket_, buffer, sizeof(buffer), 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                return true;
        }
    }

    // Bytes come from the server and not read yet.
    size_t BytesWaiting() const
    {
        int count = 0;
        SocketCheck(::ioctl(socket_, FIONREAD, &count) == 0, "ioctl");
        return static_cast<size_t>(count);
    }

    int Socket() const { return socket_; }
    // The reader of the server's messages, for a caller that reads the socket itself.
    TStormRecordReader& Replies() const { return *reader_; }
    TStormMachine& Machine() const { return *machine_; }
    const TStormNonceHolder& Nonces() const { return nonces_; }

private:
    TNetReceiver* seenBy_ = nullptr;
    std::string seenAs_;
    std::function<void()> lateness_;
    int64_t roundTripMs_ = -1;
    std::string routeSource_, routeServer_;
    std::function<int()> makeSocket_;

    std::string Drain()
    {
        std::string bytes;
        uint8_t buffer[7000];
        while (writer_->Active())
            bytes.append(reinterpret_cast<const char*>(buffer),
                         writer_->Fill(buffer, sizeof(buffer)));
        return bytes;
    }

    void Send(const void* data, size_t count)
    {
        if (lateness_ && machine_)
            lateness_();
        const auto* p = static_cast<const char*>(data);
        const int64_t deadline = MonotonicMs() + timeoutMs_;
        while (count > 0) {
            const ssize_t n = ::send(socket_, p, count, MSG_NOSIGNAL);
            if (n > 0) {
                p += n;
                count -= static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                throw Exception(Format("Network error %d.", errno));
            const int64_t left = deadline - MonotonicMs();
            pollfd pfd{socket_, POLLOUT, 0};
            if (left <= 0 || ::poll(&pfd, 1, static_cast<int>(left)) != 1)
                throw Exception("Send timed out.");
        }
    }

    size_t ReadSome(void* buffer, size_t count)
    {
        const int64_t deadline = MonotonicMs() + timeoutMs_;
        for (;;) {
            const ssize_t n = ::recv(socket_, buffer, count, 0);
            if (n > 0)
                return static_cast<size_t>(n);
            if (n == 0)
                throw Exception("Connection closed by the server.");
            if (errno != EAGAIN && errno != EINTR)
                throw Exception(Format("Network error %d.", errno));
            const int64_t left = deadline - MonotonicMs();
            pollfd p{socket_, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) != 1)
                throw Exception("Receive timed out.");
        }
    }

    void ReadExact(void* buffer, size_t count)
    {
        auto* p = static_cast<uint8_t*>(buffer);
        while (count > 0) {
            const size_t n = ReadSome(p, count);
            p += n;
            count -= n;
        }
    }

    TStormKeyText pinned_;
    int timeoutMs_;
    int socket_ = -1;
    TStormNonceHolder nonces_{};
    std::unique_ptr<TStormMachine> machine_;
    std::unique_ptr<TStormRecordReader> reader_;
    std::unique_ptr<TStormRecordWriter> writer_;
};

// A port another program holds: a listening socket on 127.0.0.1 while the object lives.
class THeldPort {
public:
    THeldPort() : socket_(BindFreePort(INADDR_LOOPBACK, true, port_)) {}
    ~THeldPort() { ::close(socket_); }
    THeldPort(const THeldPort&) = delete;
    THeldPort& operator=(const THeldPort&) = delete;

    uint16_t Port() const { return port_; }

private:
    uint16_t port_ = 0;
    int socket_;
};

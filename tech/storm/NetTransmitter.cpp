/*
 * Keeps one TCP connection to the server and carries one request and its reply over it at a time.
 * InitiateConnect reuses or makes the connection; Connect runs the handshake and ends by creating
 * the record writer and reader, without which TransmitRawMessage cannot run. Handshake messages
 * and records go out through the same send buffer, and each wait for the socket goes through
 * WaitForSocketReadiness, where cancelling and the time-out are raised. A failure in the handshake
 * or a transfer resets the connection and drops its keys, so the next InitiateConnect starts
 * afresh.
 */
#include "tech/storm/NetTransmitter.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "tech/core/MiscUtils.h"
#include "tech/core/SocketUtils.h"
#include "tech/core/Threads.h"
#include "tech/crypt/CryptUtils.h"
#include "tech/crypt/MpArith.h"
#include "tech/crypt/SecureRandom.h"
#include "tech/storm/StormCommon.h"

OX_REGISTER_TRANSMITTER(TNetTransmitter);

namespace {

// The caller's message handed to the record writer without a copy.
class TBorrowedStream : public TStream {
public:
    // Keeps a reference only, so the message must stay alive for as long as the writer reads from
    // it.
    explicit TBorrowedStream(TStream& inner) : inner_(inner) {}
    int32_t Read(void* buffer, int32_t count) override { return inner_.Read(buffer, count); }
    int32_t Write(const void* buffer, int32_t count) override
    {
        return inner_.Write(buffer, count);
    }
    int64_t Seek(int64_t offset, int origin) override { return inner_.Seek(offset, origin); }
    int64_t GetSize() override { return inner_.GetSize(); }

private:
    TStream& inner_;
};

// The text names the operation and the errno: a send that fails with errno 104 gives "SEND-104" in
// the brackets.
[[noreturn]] void TransferError(const char* operation, int code)
{
    throw EConnectionCut(Format("Ошибка при передаче данных (код %s-%d).", operation, code));
}

// SocketError's text, as a cut.
[[noreturn]] void ConnectError()
{
    try {
        SocketError("connect");
    } catch (const Exception& e) {
        throw EConnectionCut(e.Message());
    }
}

// Public key values are texts inside a big-integer pool, parsed anew for each handshake; a
// pool belongs to the thread that enters it, and a handshake is short.
void CheckServerKey(const std::string& n, const std::string& e)
{
    TMPPoolScope pool;
    TIFPublicKey key;
    try {
        ParseRSAPublicKey(n, e, key);
    } catch (...) {
        DisposeIFPublicKey(key);
        throw;
    }
    // Released on both paths while the pool is still entered, since the key's numbers live in it.
    DisposeIFPublicKey(key);
}

}  // namespace

TNetTransmitter::TNetTransmitter(const std::string& serverAddress,
                                 const std::vector<std::string>& params,
                                 const std::string& logonName, const std::string& password,
                                 bool silent)
    : TTransmitter(serverAddress, params, logonName, password, silent), progress_(*this)
{
    if (!TryParseNetServerAddress(serverAddress, host_, port_))
        throw Exception(Format("Incorrect server address: \"%s\".", serverAddress.c_str()));
    keyN_ = ValueOfList(params, "Key.N");
    keyE_ = ValueOfList(params, "Key.E");
    // The parsed key is thrown away: this makes a malformed key fail at construction and not at
    // the first connect. Connect parses the texts again.
    CheckServerKey(keyN_, keyE_);
}

TNetTransmitter::~TNetTransmitter()
{
    // An exception that left a destructor would end the process.
    try {
        CloseConnection(false);
    } catch (...) {
        // nothing to tell anybody while going away
    }
}

bool TNetTransmitter::SupportsServerAddress(const std::string& address)
{
    uint32_t host = 0;
    uint16_t port = 0;
    return TryParseNetServerAddress(address, host, port);
}

void TNetTransmitter::CloseProgress()
{
    if (!Silent())
        progress_.Close();
}

void TNetTransmitter::CloseConnection(bool abort)
{
    if (socket_ >= 0) {
        if (abort) {
            // A reset rather than an orderly shutdown.
            linger option{1, 0};
            ::setsockopt(socket_, SOL_SOCKET, SO_LINGER, &option, sizeof(option));
        }
        ::close(socket_);
        // Marks the socket as gone, so that a second call, from the destructor for instance,
        // closes nothing twice.
        socket_ = -1;
    }
    established_ = false;
    // The reader and writer were made from the machine's outbound states, so they go before it.
    reader_.reset();
    writer_.reset();
    machine_.reset();
    // Drops bytes still unsent; left in the buffer, they would go out ahead of the next
    // connection's hello.
    sendCount_ = 0;
}

// False means the open connection is used again, true that a new one was made with a new
// handshake.
bool TNetTransmitter::InitiateConnect()
{
    if (socket_ >= 0) {
        // Reused only when idle and quiet: data or a close notice waiting unread means the
        // server has dropped or spoiled the connection.
        pollfd p{socket_, POLLIN | POLLOUT, 0};
        // The comparison is exact: POLLOUT alone passes, while POLLIN with POLLOUT, or any error
        // or hang-up flag, leads to a new connection. So does a poll that finds nothing ready.
        if (::poll(&p, 1, 0) == 1 && p.revents == POLLOUT)
            return false;
    }
    CloseConnection(true);
    // A connection refused or cut here raises EConnectionCut: the caller tries once more.
    try {
        Connect();
    } catch (...) {
        CloseConnection(true);
        throw;
    }
    return true;
}

void TNetTransmitter::Connect()
{
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    SocketCheck(socket_ >= 0, "socket");
    PutSocketIntoNonBlockingMode(socket_);
    int error = 0;
    // Without this the system could hold back a short last segment until the server acknowledged
    // the earlier ones.
    SetSocketBoolOption(socket_, IPPROTO_TCP, TCP_NODELAY, true, error);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = host_;  // ParseIPAddress gives network order in memory
    address.sin_port = htons(port_);
    // The socket does not block, so EINPROGRESS is the usual result. The first Flush then waits
    // for the connect to finish, and a refusal shows up there as POLLERR.
    if (::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 &&
        errno != EINPROGRESS)
        ConnectError();

    TStormNonceHolder nonces{};
    uint8_t hello[kStormClientHelloSize];
    // Fills only the client's random bytes. The whole holder goes into the machine below, after
    // ReadServerHello has had it, so these steps keep their order.
    SecureRandomGenerate(nonces.data(), kStormRandomSize);
    MakeClientHello(nonces.data(), hello);
    Buffer(hello, sizeof(hello));
    Flush();

    uint8_t serverHello[kStormServerHelloSize];
    ReceiveRaw(serverHello, sizeof(serverHello));
    uint8_t secretMessage[kStormSecretMessageSize];
    uint8_t secret[kStormRSASize];
    {
        // Both keys live in this pool and are disposed of before the scope ends, whether or not a
        // step throws.
        TMPPoolScope pool;
        TIFPublicKey longTerm, temporary;
        try {
            ParseRSAPublicKey(keyN_, keyE_, longTerm);
            ReadServerHello(serverHello, longTerm, nonces, temporary);
            MakeSharedSecret(temporary, secret, secretMessage);
        } catch (...) {
            DisposeIFPublicKey(longTerm);
            DisposeIFPublicKey(temporary);
            throw;
        }
        DisposeIFPublicKey(longTerm);
        DisposeIFPublicKey(temporary);
    }
    OX_ASSERT(machine_ == nullptr);
    machine_ =
        std::make_unique<TStormMachine>(secret, sizeof(secret), nonces.data(), nonces.size());
    // The machine has been built from the secret, so the plain copy need not stay on the stack;
    // secretMessage is still to be sent.
    WipeMemory(secret, sizeof(secret));
    // Messages 3 and 4 leave together.
    Buffer(secretMessage, sizeof(secretMessage));
    uint8_t greeting[kStormGreetingSize];
    MakeGreeting(machine_->ClientOutbound(), nonces, greeting);
    Buffer(greeting, sizeof(greeting));
    Flush();

    // The same array takes the server's greeting: Buffer copied ours and Flush has sent it.
    ReceiveRaw(greeting, sizeof(greeting));
    CheckGreeting(machine_->ServerOutbound(), TStormRole::Client, nonces, greeting);
    // The greetings use the same outbound states as the records, so the writer and reader are made
    // only after both greetings are done.
    writer_ = std::make_unique<TStormRecordWriter>(machine_->ClientOutbound());
    reader_ = std::make_unique<TStormRecordReader>(machine_->ServerOutbound(), TStormRole::Client,
                                                   kStormMaxResponseLength);
}

void TNetTransmitter::WaitForSocketReadiness(bool forWriting)
{
    for (;;) {
        CheckCancelled();
        // Woken by the socket, the cancel event or the time-out; only a progress window
        // shown meanwhile needs the periodic wake-up (thousands of silent transmitters in
        // one process would spend the processors on it).
        const int left = RemainingTime();  // raises once the time-out has passed
        int wait = left;
        if (progress_.Reporting()) {
            progress_.Update(false);
            // A negative left means no time-out, and std::min would pick it and sleep without
            // waking, so it gets the interval itself.
            wait = left < 0 ? kPollIntervalMs : std::min(left, kPollIntervalMs);
        }
        // POLLIN is watched even when writing, so that a server that closes or speaks early is
        // noticed. Without a cancel event only the first entry is passed.
        pollfd polled[2] = {{socket_, static_cast<short>(POLLIN | (forWriting ? POLLOUT : 0)), 0},
                            {CancelEvent() ? CancelEvent()->Handle() : -1, POLLIN, 0}};
        const int ready = ::poll(polled, CancelEvent() ? 2 : 1, wait);
        const pollfd& p = polled[0];
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            SocketError("select");
        }
        if (ready == 0 || p.revents == 0)
            continue;  // the time-out or the cancel event, raised above
        // Before the socket was first ready, an error means that the connect itself failed, hence
        // the separate text.
        if ((p.revents & POLLERR) && !established_)
            throw EConnectionCut("Не удается подключиться к серверу.");
        if ((p.revents & (POLLOUT | POLLIN)) != 0)
            established_ = true;
        // No reply is due while a request or handshake message is going out, so readable data or a
        // close ends the transfer even if there is room to write.
        if (forWriting && (p.revents & (POLLIN | POLLHUP)))
            throw EConnectionCut("Ошибка при передаче данных.");
        return;
    }
}

void TNetTransmitter::Buffer(const uint8_t* data, size_t count)
{
    while (count > 0) {
        // Flushes only when more bytes need a full buffer. With 10 bytes of room and 25 to add, 10
        // are copied, the buffer is sent and the other 15 start the next one; the caller's Flush
        // sends those.
        if (sendCount_ == kSendBufferSize)
            Flush();
        const size_t n = std::min(count, kSendBufferSize - sendCount_);
        std::memcpy(sendBuffer_ + sendCount_, data, n);
        sendCount_ += n;
        data += n;
        count -= n;
    }
}

void TNetTransmitter::Flush()
{
    size_t sent = 0;
    while (sent < sendCount_) {
        WaitForSocketReadiness(true);
        const ssize_t n = ::send(socket_, sendBuffer_ + sent, sendCount_ - sent, MSG_NOSIGNAL);
        if (n < 0) {
            // Readiness is only a hint, so a send that would block or was interrupted goes back to
            // waiting.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            TransferError("SEND", errno);
        }
        OX_ASSERT(n > 0 && static_cast<size_t>(n) <= sendCount_ - sent);
        // A send may take only part: after 3000 of 5000 bytes the next one starts at offset 3000.
        sent += static_cast<size_t>(n);
    }
    sendCount_ = 0;
}

void TNetTransmitter::ReceiveRaw(uint8_t* buffer, size_t count)
{
    size_t got = 0;
    while (got < count) {
        WaitForSocketReadiness(false);
        // Never asks for more than is missing, so bytes that follow this message stay in the
        // socket for the next read.
        const ssize_t n =
            ::recv(socket_, buffer + got, std::min(count - got, kReceiveChunkSize), 0);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            TransferError("RECV", errno);
        }
        if (n == 0)
            throw EConnectionCut("Передача данных прервана сервером.");
        got += static_cast<size_t>(n);
    }
}

std::unique_ptr<TInputStream> TNetTransmitter::TransmitRawMessage(TStream& message)
{
    // A transmitter that is not silent shows progress, so it may be used from the main thread
    // only.
    OX_ASSERT(Silent() || IsMainThread());
    const int64_t size = message.Size();
    OX_ASSERT(size > 0);
    OX_ASSERT(writer_ != nullptr && reader_ != nullptr);
    try {
        progress_.BeginPhase(ntpSend);
        writer_->Begin(std::make_unique<TBorrowedStream>(message), size);
        int64_t written = 0;
        while (writer_->Active()) {
            if (sendCount_ == kSendBufferSize)
                Flush();
            // Records are written straight into the send buffer behind what it already holds; the
            // last, partly filled buffer goes with the Flush after the loop.
            const size_t n = writer_->Fill(sendBuffer_ + sendCount_, kSendBufferSize - sendCount_);
            sendCount_ += n;
            written += static_cast<int64_t>(n);
            // written counts the writer's output, not the message's bytes, so the share is an
            // estimate capped at 1. For a message of 1000 bytes, 532 written gives 532/1064, or
            // 0.5.
            progress_.SetProgress(
                std::min(1.0f, static_cast<float>(written) / static_cast<float>(size + 64)));
        }
        Flush();

        progress_.BeginPhase(ntpWait);
        uint8_t chunk[kReceiveChunkSize];
        bool receiving = false;
        while (reader_->Wanted() > 0) {
            WaitForSocketReadiness(false);
            // Reading stops at what the reader wants, so nothing past this reply is consumed;
            // InitiateConnect would find such extra bytes and drop the connection.
            const size_t wanted = std::min(reader_->Wanted(), kReceiveChunkSize);
            const ssize_t n = ::recv(socket_, chunk, wanted, 0);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                    continue;
                TransferError("RECV", errno);
            }
            if (n == 0)
                throw EConnectionCut("Передача данных прервана сервером.");
            reader_->Feed(chunk, static_cast<size_t>(n));
            // The window shows waiting until the reader reaches the body; the flag makes the
            // change of phase happen once.
            if (!receiving && reader_->Phase() == TStormRecordReader::TPhase::Body) {
                receiving = true;
                progress_.BeginPhase(ntpReceive);
            }
            if (receiving)
                progress_.SetProgress(reader_->BodyFraction());
        }
        return reader_->TakePayload();
    } catch (...) {
        // Cancelling and time-outs come here too. The stream may have stopped in the middle of a
        // record, so the connection cannot carry another request.
        CloseConnection(true);
        throw;
    }
}

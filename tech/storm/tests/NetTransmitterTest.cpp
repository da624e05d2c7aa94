#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "tech/core/Event.h"
#include "tech/core/SocketUtils.h"
#include "tech/core/Threads.h"
#include "tech/storm/NetTransmitter.h"
#include "tech/storm/StormCommon.h"
#include "tech/storm/tests/StormTestSupport.h"
#include "tech/transport/LocalTransmitter.h"
#include "testing/ExceptionMessage.h"
#include "testing/FreePort.h"

namespace {

std::vector<std::string> KeyParams(const TStormKeyText& key = TestServerKey())
{
    return {"Key.N=" + key.N, "Key.E=" + key.E};
}

std::string Address(uint16_t port)
{
    return Format("127.0.0.1:%d", port);
}

// With a logon name the transmitter logs on when it connects, as workstations do.
std::unique_ptr<TNetTransmitter> MakeClient(uint16_t port,
                                            const TStormKeyText& key = TestServerKey(),
                                            const std::string& logonName = "tester")
{
    return TTransmitter::Create<TNetTransmitter>(Address(port), KeyParams(key), logonName, "",
                                                 true);
}

std::string Echo(TTransmitter& t, const std::string& body, const std::string& command = "ECHO")
{
    TFastStringStream request(body);
    std::unique_ptr<TInputStream> reply = t.Send(kEchoChannel, command, &request, "Проверка");
    return reply->ReadBlock(reply->Remaining());
}

// A listening socket on a free port of 127.0.0.1.
int ListenOnLoopback(uint16_t& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    socklen_t len = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    EXPECT_EQ(::listen(fd, 4), 0);
    return fd;
}

// Sends all of count bytes; false when the peer went.
bool SendAllBytes(int fd, const char* data, size_t count)
{
    while (count > 0) {
        const ssize_t n = ::send(fd, data, count, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

// What a busy server does with one connection.
enum class TCutTurn {
    Reset,            // reads the client's hello and resets the connection
    Close,            // reads the client's hello and closes the connection in order
    Garble,           // answers the hello with a server hello of zeros
    Relay,            // passes everything both ways between the client and the rig
    ResetGreeted,     // relays the handshake and resets the connection after the greeting
    ResetLogon,       // relays the handshake and resets the connection when the logon comes
    ResetLogonReply,  // relays the logon too and resets the connection when its reply comes
    ResetCommand,     // relays the logon and its reply, resets when the command comes
    Silent,           // reads and never answers
};

// A server on a free port of 127.0.0.1 that takes connections one after the other and treats
// the n-th as turns[n] says (the last turn for those beyond), relaying to the rig's receiver
// where it relays.
class TCuttingServer {
public:
    explicit TCuttingServer(std::vector<TCutTurn> turns, uint16_t rigPort = 0)
        : turns_(std::move(turns)), rigPort_(rigPort)
    {
        listener_ = BindFreePort(INADDR_LOOPBACK, true, port_);
        thread_ = std::thread([this] { Serve(); });
    }
    ~TCuttingServer()
    {
        Connects();
        ::close(listener_);
    }
    TCuttingServer(const TCuttingServer&) = delete;
    TCuttingServer& operator=(const TCuttingServer&) = delete;

    uint16_t Port() const { return port_; }
    // Stops serving; the connects the clients made, those still waiting for an accept included.
    int Connects()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        PutSocketIntoNonBlockingMode(listener_);
        for (int c; (c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
            ++connects_;
            ::close(c);
        }
        return connects_;
    }

private:
    void Serve()
    {
        while (!stop_) {
            pollfd l{listener_, POLLIN, 0};
            if (::poll(&l, 1, 20) != 1)
                continue;
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            const size_t n = std::min(static_cast<size_t>(connects_), turns_.size() - 1);
            ++connects_;
            Treat(client, turns_[n]);
        }
    }
    int ConnectToRig() const
    {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(rigPort_);
        EXPECT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
        return s;
    }
    void Treat(int client, TCutTurn turn)
    {
        const bool relaying = turn != TCutTurn::Reset && turn != TCutTurn::Close &&
                              turn != TCutTurn::Garble && turn != TCutTurn::Silent;
        const int server = relaying ? ConnectToRig() : -1;
        constexpr size_t kHandshakeBytes =
            kStormClientHelloSize + kStormSecretMessageSize + kStormGreetingSize;
        constexpr size_t kServerHandshakeBytes = kStormServerHelloSize + kStormGreetingSize;
        size_t fromClient = 0, fromServer = 0;
        bool reset = false;
        std::vector<char> buffer(65536);
        while (!stop_ && !reset) {
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(p, 2, 20) <= 0)
                continue;
            if (p[0].revents) {
                const ssize_t n = ::recv(client, buffer.data(), buffer.size(), 0);
                if (n <= 0)
                    break;
                fromClient += static_cast<size_t>(n);
                if (turn == TCutTurn::Close)
                    break;
                if (turn == TCutTurn::Reset ||
                    (turn == TCutTurn::ResetLogon && fromClient > kHandshakeBytes) ||
                    (turn == TCutTurn::ResetCommand && fromServer > kServerHandshakeBytes)) {
                    reset = true;
                    break;
                }
                if (turn == TCutTurn::Garble) {
                    const std::string zeros(kStormServerHelloSize, '\0');
                    (void)SendAllBytes(client, zeros.data(), zeros.size());
                }
                if (server >= 0 && !SendAllBytes(server, buffer.data(), static_cast<size_t>(n)))
                    break;
            }
            if (p[1].revents) {
                ssize_t n = ::recv(server, buffer.data(), buffer.size(), 0);
                if (n <= 0)
                    break;
                // What passes the server's handshake's end is cut, for the turns that cut there.
                const size_t before = fromServer;
                fromServer += static_cast<size_t>(n);
                if ((turn == TCutTurn::ResetGreeted || turn == TCutTurn::ResetLogonReply) &&
                    fromServer >= kServerHandshakeBytes) {
                    n = static_cast<ssize_t>(std::max(before, kServerHandshakeBytes) - before);
                    reset = turn == TCutTurn::ResetGreeted || fromServer > kServerHandshakeBytes;
                }
                if (!SendAllBytes(client, buffer.data(), static_cast<size_t>(n)))
                    break;
            }
        }
        if (reset) {
            linger hard{1, 0};
            ::setsockopt(client, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
        }
        if (server >= 0)
            ::close(server);
        ::close(client);
    }

    std::vector<TCutTurn> turns_;
    uint16_t rigPort_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    int connects_ = 0;  // the thread's until it is joined
    std::thread thread_;
};

// A relay on 127.0.0.1 between one client and the server: the client's bytes pass at once; the
// server's stop after holdAfter bytes until Release (or 5 s), the slow line of a large reply.
class TSlowRelay {
public:
    TSlowRelay(uint16_t serverPort, size_t holdAfter) : holdAfter_(holdAfter)
    {
        listener_ = ListenOnLoopback(port_);
        thread_ = std::thread([this, serverPort] { Pump(serverPort); });
    }
    ~TSlowRelay()
    {
        stop_ = true;
        release_.SetEvent();
        thread_.join();
        ::close(listener_);
    }
    uint16_t Port() const { return port_; }
    void Release() { release_.SetEvent(); }
    bool Held() const { return held_; }

private:
    void Pump(uint16_t serverPort)
    {
        pollfd l{listener_, POLLIN, 0};
        if (::poll(&l, 1, 10000) != 1)
            return;
        const int client = ::accept(listener_, nullptr, nullptr);
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(serverPort);
        if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) {
            size_t forwarded = 0;
            std::vector<char> buffer(65536);
            const int64_t end = MonotonicMs() + 30000;
            while (!stop_ && MonotonicMs() < end) {
                pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
                if (::poll(p, 2, 50) <= 0)
                    continue;
                if (p[0].revents) {
                    const ssize_t n = ::recv(client, buffer.data(), buffer.size(), 0);
                    if (n <= 0 || !SendAllBytes(server, buffer.data(), static_cast<size_t>(n)))
                        break;
                }
                if (p[1].revents) {
                    size_t room = buffer.size();
                    if (!held_ && forwarded < holdAfter_)
                        room = std::min(room, holdAfter_ - forwarded);
                    const ssize_t n = ::recv(server, buffer.data(), room, 0);
                    if (n <= 0 || !SendAllBytes(client, buffer.data(), static_cast<size_t>(n)))
                        break;
                    forwarded += static_cast<size_t>(n);
                    if (!held_ && forwarded >= holdAfter_) {
                        held_ = true;
                        release_.WaitFor(5000);
                    }
                }
            }
        }
        ::close(server);
        ::close(client);
    }

    size_t holdAfter_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> held_{false};
    TEvent release_{true, false};
    std::thread thread_;
};

// The progress handler of this program (it has no progress window): records every update.
class TRecordingProgress : public TAbstractStormProgressHandler {
public:
    struct TUpdate {
        TNetTransmitterPhase Phase;
        float Fraction;
    };
    std::vector<TUpdate> Updates;
    std::function<void(const TUpdate&)> OnUpdate;

    void UpdateProgress(const std::string&, bool, TNetTransmitterPhase phase,
                        float fraction) override
    {
        Updates.push_back({phase, fraction});
        shown_ = true;
        if (OnUpdate)
            OnUpdate(Updates.back());
    }
    void CloseProgress() override { shown_ = false; }
    bool IsProgressShown() override { return shown_; }

    static TRecordingProgress& Registered()
    {
        static TRecordingProgress handler;
        [[maybe_unused]] static const bool registered = (RegisterProgressHandler(&handler), true);
        return handler;
    }

private:
    bool shown_ = false;
};

}  // namespace

TEST(NetTransmitterAddress, NumericAddressesWithAPortOnly)
{
    const struct {
        const char* address;
        bool supported;
    } cases[] = {
        {"127.0.0.1:5000", true},   {"10.1.2.3:65535", true},  {"10.1.2.3:1", true},
        {"10.1.2.3:65536", false},  {"10.1.2.3:0", false},     {"10.1.2.3:", false},
        {"10.1.2.3", false},        {"localhost:5000", false}, {"*", false},
        {"10.1.2.300:5000", false}, {"10.1.2.3:50x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TNetTransmitter::SupportsServerAddress(c.address), c.supported) << c.address;
}

TEST(NetTransmitterAddress, ChosenForNumericAddressesAndNotForTheBus)
{
    auto net = TTransmitter::CreateMatching("127.0.0.1:5000", KeyParams(), "", "", true);
    EXPECT_NE(dynamic_cast<TNetTransmitter*>(net.get()), nullptr);
    auto local = TTransmitter::CreateMatching("*", {}, "", "", true);
    EXPECT_NE(dynamic_cast<TLocalTransmitter*>(local.get()), nullptr);
    EXPECT_FALSE(MessageOf([] { MakeClient(5000, TStormKeyText{}); }).empty());
}

TEST(NetTransmitter, CarriesSmallAndLargeMessagesOverOneConnection)
{
    TStormRig rig;
    auto t = MakeClient(rig.Port(), TestServerKey(), "tester");
    EXPECT_EQ(Echo(*t, "hello"), "hello");
    std::string big(300000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 + (i >> 9));
    EXPECT_EQ(Echo(*t, big), big);
    EXPECT_EQ(Echo(*t, ""), "");
    EXPECT_EQ(rig.HubConnections(), 1);
}

TEST(NetTransmitter, RefusedConnectionHasItsOwnMessage)
{
    const uint16_t port = PickFreePort();
    auto t = MakeClient(port);
    t->SetTimeout(10000);
    EXPECT_EQ(MessageOf([&] { Echo(*t, "x"); }), "Не удается подключиться к серверу.");
    EXPECT_FALSE(t->Connected());
}

// A busy server resets a connect waiting in its full lobby, or cuts one late at its limit,
// during the handshake or once its logon has gone: until the logon's reply nothing of the
// command has left, and the workstation's logon goes through on a second connection. A logon
// the server took on the cut connection leaves nothing there.
TEST(NetTransmitter, AConnectionCutBeforeTheLogonsReplyIsTriedOnceMore)
{
    const struct {
        const char* what;
        TCutTurn cut;
        int served;  // the logons and the command the server answered
    } cases[] = {
        {"reset at the hello", TCutTurn::Reset, 2},
        {"closed at the hello", TCutTurn::Close, 2},
        {"reset after the greeting", TCutTurn::ResetGreeted, 2},
        {"reset as the logon comes", TCutTurn::ResetLogon, 2},
        {"reset before the logon's reply", TCutTurn::ResetLogonReply, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TStormRig rig;
        TCuttingServer server({c.cut, TCutTurn::Relay}, rig.Port());
        auto t = MakeClient(server.Port());
        t->SetTimeout(30000);
        EXPECT_EQ(Echo(*t, "after the cut"), "after the cut");
        EXPECT_TRUE(t->Connected());
        EXPECT_EQ(rig.Served(), c.served);
        EXPECT_TRUE(rig.WaitForHubConnections(1)) << rig.HubConnections();
        EXPECT_EQ(server.Connects(), 2);
    }
}

TEST(NetTransmitter, ServerCuttingEveryConnectionBeforeTheLogonsReplyFailsOnTheSecond)
{
    const struct {
        TCutTurn cut;
        const char* message;
    } cases[] = {
        {TCutTurn::Reset, "Ошибка при передаче данных (код RECV-104)."},
        {TCutTurn::Close, "Передача данных прервана сервером."},
        {TCutTurn::ResetGreeted, "Ошибка при передаче данных (код RECV-104)."},
        {TCutTurn::ResetLogon, "Ошибка при передаче данных (код RECV-104)."},
        {TCutTurn::ResetLogonReply, "Ошибка при передаче данных (код RECV-104)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        TStormRig rig;
        TCuttingServer server({c.cut}, rig.Port());
        auto t = MakeClient(server.Port());
        t->SetTimeout(30000);
        const std::string message = MessageOf([&] { Echo(*t, "x"); });
        // A reset right after the greeting meets the client reading it, or sending its logon.
        if (c.cut == TCutTurn::ResetGreeted)
            EXPECT_TRUE(message == c.message || message == "Передача данных прервана сервером." ||
                        message == "Ошибка при передаче данных." ||
                        message == "Ошибка при передаче данных (код SEND-104).")
                << message;
        else
            EXPECT_EQ(message, c.message);
        EXPECT_FALSE(t->Connected());
        EXPECT_EQ(server.Connects(), 2);
        EXPECT_TRUE(rig.WaitForHubConnections(0)) << rig.HubConnections();
    }
}

// The server's answer, which a second try would only get again.
TEST(NetTransmitter, ServerHelloThatDoesNotVerifyFailsOnItsOnlyConnect)
{
    for (const TCutTurn turn : {TCutTurn::Relay, TCutTurn::Garble}) {
        SCOPED_TRACE(turn == TCutTurn::Relay ? "another server's key" : "a hello of zeros");
        TStormRig rig;
        TCuttingServer server({turn}, rig.Port());
        auto t = MakeClient(server.Port(), OtherServerKey());
        t->SetTimeout(30000);
        EXPECT_EQ(MessageOf([&] { Echo(*t, "x"); }), "Signature verification failed.");
        EXPECT_FALSE(t->Connected());
        EXPECT_EQ(server.Connects(), 1);
    }
}

// The command has left once the logon was answered: the server may have taken it, so nothing
// is sent again.
TEST(NetTransmitter, ACommandCutAfterItLeftIsNotTriedAgain)
{
    TStormRig rig;
    TCuttingServer server({TCutTurn::ResetCommand, TCutTurn::Relay}, rig.Port());
    auto t = MakeClient(server.Port());
    t->SetTimeout(30000);
    EXPECT_EQ(MessageOf([&] { Echo(*t, "x"); }), "Ошибка при передаче данных (код RECV-104).");
    EXPECT_FALSE(t->Connected());
    EXPECT_EQ(server.Connects(), 1);
    EXPECT_EQ(rig.Served(), 1);  // the logon
}

TEST(NetTransmitter, HandshakeTimedOutOrCancelledIsNotTriedAgain)
{
    {
        TCuttingServer server({TCutTurn::Silent});
        auto t = MakeClient(server.Port());
        t->SetTimeout(300);
        EXPECT_THROW(Echo(*t, "x"), ETransmissionTimedOut);
        EXPECT_EQ(server.Connects(), 1);
    }
    {
        TCuttingServer server({TCutTurn::Silent});
        auto t = MakeClient(server.Port());
        t->SetTimeout(30000);
        TEvent cancel(true, false);
        cancel.SetEvent();
        t->SetCancelEvent(&cancel);
        EXPECT_THROW(Echo(*t, "x"), ETransmissionCancelledProgrammatically);
        EXPECT_EQ(server.Connects(), 1);
    }
}

TEST(NetTransmitter, TimesOutAtItsLimit)
{
    TStormRig rig;
    auto t = MakeClient(rig.Port());
    EXPECT_EQ(Echo(*t, "warm"), "warm");  // the handshake stays out of the measured time
    t->SetTimeout(300);
    const int64_t start = MonotonicMs();
    EXPECT_THROW(Echo(*t, "x", "HOLD"), ETransmissionTimedOut);
    const int64_t elapsed = MonotonicMs() - start;
    EXPECT_GE(elapsed, 290);
    EXPECT_LT(elapsed, 3000);
    EXPECT_FALSE(t->Connected());
    rig.Release();
}

// Voluntary context switches of the calling thread so far.
long ThreadWakeUps()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

TEST(NetTransmitter, SilentWaitSleepsUntilTheReplyOrTheTimeOut)
{
    TStormRig rig;
    auto t = MakeClient(rig.Port());
    EXPECT_EQ(Echo(*t, "warm"), "warm");
    // A wait of 400 ms woke about 20 times when it looked every 20 ms; now only the request's
    // own sending and the time-out wake it.
    t->SetTimeout(400);
    const long before = ThreadWakeUps();
    EXPECT_THROW(Echo(*t, "x", "HOLD"), ETransmissionTimedOut);
    EXPECT_LT(ThreadWakeUps() - before, 8);
    rig.Release();
}

TEST(NetTransmitter, CancelEndsTheWaitWithinAPoll)
{
    TStormRig rig;
    auto t = MakeClient(rig.Port());
    TEvent cancel(true, false);
    t->SetCancelEvent(&cancel);
    std::atomic<int64_t> cancelledAt{0};
    std::thread canceller([&] {
        if (rig.WaitHeld()) {
            cancelledAt = MonotonicMs();
            cancel.SetEvent();
        }
    });
    EXPECT_THROW(Echo(*t, "x", "HOLD"), ETransmissionCancelledProgrammatically);
    const int64_t reaction = MonotonicMs() - cancelledAt.load();
    canceller.join();
    EXPECT_GT(cancelledAt.load(), 0);
    // One 20 ms poll, with room for a loaded machine under a sanitizer.
    EXPECT_LT(reaction, 1000);
    rig.Release();
}

TEST(NetTransmitter, ReconnectsSilentlyAfterTheServerWentAway)
{
    uint16_t port = 0;
    auto t = std::unique_ptr<TNetTransmitter>();
    {
        TStormRig first;
        port = first.Port();
        t = MakeClient(port);
        t->SetTimeout(10000);
        EXPECT_EQ(Echo(*t, "one"), "one");
    }
    TStormRig second({}, port);
    EXPECT_EQ(Echo(*t, "two"), "two");
    EXPECT_TRUE(t->Connected());
}

TEST(NetTransmitter, ReportsReceiveProgressAsTheReplyArrives)
{
    TStormRig rig;
    TRecordingProgress& progress = TRecordingProgress::Registered();
    const std::string body(2 << 20, 'r');
    // Half the reply arrives, then the line stalls until the window has shown that half.
    TSlowRelay relay(rig.Port(), 1 << 20);
    progress.Updates.clear();
    progress.OnUpdate = [&](const TRecordingProgress::TUpdate& u) {
        if (u.Phase == ntpReceive && u.Fraction >= 0.45f)
            relay.Release();
    };
    // Logged on, since requests before the logon are kept small.
    auto t = TTransmitter::Create<TNetTransmitter>(Address(relay.Port()), KeyParams(), "tester", "",
                                                   false);
    t->SetTimeout(30000);
    EXPECT_EQ(Echo(*t, body), body);
    progress.OnUpdate = nullptr;
    EXPECT_TRUE(relay.Held());
    bool half = false;
    float last = 0;
    for (const auto& u : progress.Updates) {
        if (u.Phase != ntpReceive)
            continue;
        EXPECT_GE(u.Fraction, last) << "the bar went back";
        last = u.Fraction;
        half = half || (u.Fraction >= 0.45f && u.Fraction < 0.55f);
    }
    EXPECT_TRUE(half) << "the bar stood still while the reply arrived";
    EXPECT_FALSE(progress.IsProgressShown());
}

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tech/core/Threads.h"
#include "tech/storm/NetTransmitter.h"
#include "tech/storm/tests/StormTestSupport.h"
#include "tech/transport/LocalTransmitter.h"
#include "testing/ExceptionMessage.h"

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
                                            const std::string& logonName = "")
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

// A listener on 127.0.0.1 that accepts one connection, reads what comes within a moment and
// closes it: the server that goes away in the middle of a transfer.
class TClosingServer {
public:
    TClosingServer()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
        socklen_t len = sizeof(a);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        EXPECT_EQ(::listen(fd_, 4), 0);
        thread_ = std::thread([this] {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 10000) != 1)
                return;
            const int c = ::accept(fd_, nullptr, nullptr);
            char buf[64];
            pollfd q{c, POLLIN, 0};
            if (::poll(&q, 1, 10000) == 1)
                (void)::recv(c, buf, sizeof(buf), 0);
            ::close(c);
        });
    }
    ~TClosingServer()
    {
        thread_.join();
        ::close(fd_);
    }
    uint16_t Port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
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

TEST(NetTransmitter, ServerClosingDuringTransferBreaksTheCommand)
{
    TClosingServer server;
    auto t = MakeClient(server.Port());
    t->SetTimeout(10000);
    EXPECT_EQ(MessageOf([&] { Echo(*t, "x"); }), "Передача данных прервана сервером.");
    EXPECT_FALSE(t->Connected());
}

TEST(NetTransmitter, WrongServerKeyFailsTheHandshake)
{
    TStormRig rig;
    auto t = MakeClient(rig.Port(), OtherServerKey());
    t->SetTimeout(10000);
    EXPECT_EQ(MessageOf([&] { Echo(*t, "x"); }), "Signature verification failed.");
    EXPECT_FALSE(t->Connected());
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

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <sys/resource.h>
#include <thread>

#include "mod/oxelSystem/Identifiers.h"
#include "tech/core/SysUtils.h"
#include "tech/storm/HandshakeTurns.h"
#include "tech/storm/tests/StormTestSupport.h"
#include "testing/Eventually.h"
#include "testing/ExceptionMessage.h"
#include "testing/MockClock.h"

namespace {

std::string Payload(size_t size)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 131) >> 3);
    return s;
}

std::string Echoed(const std::string& body)
{
    return "OK:" + body;
}

using TClientList = std::vector<std::unique_ptr<TStormTestClient>>;

// The clients whose server hello has come (and waits unread).
int ServerHellos(const TClientList& clients)
{
    int count = 0;
    for (const auto& client : clients)
        count += client->BytesWaiting() == kStormServerHelloSize ? 1 : 0;
    return count;
}

// Waits (bounded) until count server hellos have come to the two lists together.
void WaitForServerHellos(const TClientList& a, const TClientList& b, int count)
{
    const int64_t deadline = MonotonicMs() + 10000;
    while (ServerHellos(a) + ServerHellos(b) < count && MonotonicMs() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace

// With the handshakes' private-key work on the receiver's own thread and on workers.
TEST(NetReceiver, EchoesRequestsFromEmptyToOneMebibyte)
{
    for (const char* threads : {"HandshakeThreads=0", "HandshakeThreads=2"}) {
        SCOPED_TRACE(threads);
        TStormRig rig({threads});
        TStormTestClient client(TestServerKey());
        client.Handshake(rig.Port());
        EXPECT_EQ(Decode(client.Call(LogonRequest())), "OK:");
        for (size_t size : {size_t{0}, size_t{1}, size_t{4096}, size_t{6999}, size_t{7000},
                            size_t{65536}, size_t{1} << 20}) {
            const std::string body = Payload(size);
            EXPECT_EQ(Decode(client.Call(EchoRequest(body))), Echoed(body)) << size;
        }
        EXPECT_TRUE(rig.Log().Contains(" [net-receiver] Initialization complete."));
        EXPECT_TRUE(rig.WaitForLogLine("Accepted connection #"));
    }
}

// A secret that is no number below the temporary modulus fails on either thread.
TEST(NetReceiver, AnUndecryptableSecretEndsTheConnection)
{
    for (const char* threads : {"HandshakeThreads=0", "HandshakeThreads=1"}) {
        SCOPED_TRACE(threads);
        TStormRig rig({threads});
        TStormTestClient client(TestServerKey());
        client.Connect(rig.Port());
        client.SendHello();
        client.SkipServerHello();
        client.SendBytes(std::string(kStormSecretMessageSize, '\xFF'));
        EXPECT_TRUE(client.WaitClosed());
        EXPECT_TRUE(rig.WaitForLogLine("]: Shared secret decryption failed."));
        EXPECT_TRUE(rig.WaitForHubConnections(0));
    }
}

// Each fault drops only its own connection, with the text the log line names; a client
// connected before and one connected after go on working, and the hub forgets the dropped one.
TEST(NetReceiver, ProtocolFaultsDropOnlyTheFaultyConnection)
{
    struct Case {
        const char* name;
        const char* logged;  // in the read-error line; empty: the client detects it
        std::function<void(TStormTestClient&, TStormRig&)> act;
    };
    const auto handshake = [](TStormTestClient& c, TStormRig& rig) { OpenLoggedOn(c, rig.Port()); };
    const auto flip = [handshake](size_t at) {
        return [handshake, at](TStormTestClient& c, TStormRig& rig) {
            handshake(c, rig);
            std::string bytes = c.MessageBytes(EchoRequest("flip me"));
            bytes[at < bytes.size() ? at : bytes.size() - 1] ^= 0x10;
            c.SendBytes(bytes);
        };
    };
    const Case cases[] = {
        {"version 1.1", "Invalid protocol version: 1.1.",
         [](TStormTestClient& c, TStormRig& rig) {
             c.Connect(rig.Port());
             c.SendHello(1, 1);
         }},
        {"length 1", "Invalid request length: 1.",
         [handshake](TStormTestClient& c, TStormRig& rig) {
             handshake(c, rig);
             c.SendBytes(c.RawMessageBytes(1, std::string(1, '\0')));
         }},
        {"over the size limit", "Invalid request length: 1001.",
         [handshake](TStormTestClient& c, TStormRig& rig) {
             handshake(c, rig);
             c.SendBytes(c.RawMessageBytes(1001, std::string("\0\0", 2) + std::string(999, 'a')));
         }},
        {"flipped length bit", "Invalid request length MAC.", flip(3)},
        {"flipped length MAC bit", "Invalid request length MAC.", flip(8 + 5)},
        {"flipped body bit", "Invalid request MAC.", flip(8 + 20 + 1)},
        {"flipped body MAC bit", "Invalid request MAC.", flip(100000)},
        {"replayed message", "Invalid request length MAC.",
         [handshake](TStormTestClient& c, TStormRig& rig) {
             handshake(c, rig);
             const std::string first = c.MessageBytes(EchoRequest("once"));
             c.SendBytes(first);
             EXPECT_EQ(Decode(c.ReadMessage()), Echoed("once"));
             c.SendBytes(first);
         }},
        {"data while a reply is pending", "Unexpected inbound data.",
         [handshake](TStormTestClient& c, TStormRig& rig) {
             handshake(c, rig);
             c.SendMessage(EchoRequest("wait", "HOLD"));
             // The request has reached the processor: the server now waits for its reply.
             ASSERT_TRUE(rig.WaitHeld());
             c.SendBytes("x");
         }},
        {"bytes sent behind a request", "Unexpected inbound data.",
         [handshake](TStormTestClient& c, TStormRig& rig) {
             handshake(c, rig);
             c.SendBytes(c.MessageBytes(EchoRequest("wait", "HOLD")) + "x");
         }},
        {"wrong pinned key", "", [](TStormTestClient& c, TStormRig& rig) {
             c.Connect(rig.Port());
             c.SendHello();
             EXPECT_EQ(MessageOf([&] { c.ReadServerHelloAndSendSecret(); }),
                       "Signature verification failed.");
             c.Close();
         }}};
    for (const Case& fault : cases) {
        SCOPED_TRACE(fault.name);
        TStormRig rig({"MaxRequestSize=1000"});
        TStormTestClient before(TestServerKey());
        OpenLoggedOn(before, rig.Port());
        EXPECT_EQ(Decode(before.Call(EchoRequest("before"))), Echoed("before"));

        const bool wrongKey = std::string(fault.name) == "wrong pinned key";
        TStormTestClient faulty(wrongKey ? OtherServerKey() : TestServerKey());
        fault.act(faulty, rig);
        if (*fault.logged) {
            EXPECT_TRUE(faulty.WaitClosed());
            EXPECT_TRUE(rig.WaitForLogLine(std::string("]: ") + fault.logged));
            EXPECT_TRUE(rig.WaitForLogLine("terminated abnormally."));
        }
        rig.Release();
        EXPECT_TRUE(rig.WaitForHubConnections(1));

        EXPECT_EQ(Decode(before.Call(EchoRequest("still here"))), Echoed("still here"));
        TStormTestClient after(TestServerKey());
        OpenLoggedOn(after, rig.Port());
        EXPECT_EQ(Decode(after.Call(EchoRequest("after"))), Echoed("after"));
    }
}

// At the limit a newcomer that has spoken waits, accepted, while every connection keeps its
// claim; once peers are late with their steps, the one late longest gives way to it. The clock
// moves only when the test says.
TEST(NetReceiver, ANewcomerWaitsForAPlaceUntilAPeerIsLate)
{
    TMockClock clock(1000000);
    TStormRig rig({"MaxConnections=2"});
    TStormTestClient first(TestServerKey()), second(TestServerKey()), third(TestServerKey());
    second.Handshake(rig.Port());
    clock.Advance(1);
    first.Handshake(rig.Port());  // their logons are due: second's first
    third.Connect(rig.Port());
    third.SendHello();
    ASSERT_TRUE(Eventually([&] { return rig.Receiver().LobbyConnects() == 1; }));
    clock.Advance(TPlaceOrder::Allowance(0) - 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(rig.Receiver().LobbyConnects(), 1);
    EXPECT_FALSE(second.ClosedNow());
    // Late now, both: second the longer.
    clock.Advance(1);
    EXPECT_TRUE(second.WaitClosed());
    EXPECT_TRUE(rig.WaitForLogLine("gives way to one that waits."));
    EXPECT_NO_THROW(third.ReadServerHelloAndSendSecret());
    EXPECT_NO_THROW(third.ReadServerGreeting());
    EXPECT_EQ(Decode(first.Call(LogonRequest())), "OK:");
    EXPECT_EQ(Decode(third.Call(LogonRequest())), "OK:");
    EXPECT_TRUE(rig.WaitForHubConnections(2));
    EXPECT_EQ(rig.Receiver().LobbyConnects(), 0);
}

// Connects that send nothing take a free place, and at a full server wait in the lobby without
// one: only a peer that has spoken gets a place there. Those that sent nothing and hold places
// give way once late, the first placed first; once every connection has logged on, a newcomer
// waits, no member is cut for it, and it goes when it has waited the receive time-out. The
// clock moves only when the test says.
TEST(NetReceiver, AtTheLimitNoLoggedOnConnectionGivesWay)
{
    TMockClock clock(1000000);
    TStormRig rig({"MaxConnections=3", "ReceiveTimeout=60000"});
    TStormTestClient member(TestServerKey()), bareA(TestServerKey()), bareB(TestServerKey()),
        bareC(TestServerKey()), newcomer(TestServerKey());
    member.Handshake(rig.Port());
    EXPECT_EQ(Decode(member.Call(LogonRequest())), "OK:");
    // Two handshakes stall at their secret.
    const auto stall = [&](TStormTestClient& c) {
        c.Connect(rig.Port());
        c.SendHello();
        c.SkipServerHello();
    };
    stall(bareA);
    ASSERT_TRUE(rig.WaitForHubConnections(2));
    clock.Advance(1);
    stall(bareB);
    ASSERT_TRUE(rig.WaitForHubConnections(3));
    // A bare connect at the full server waits without a place, silent, and costs nobody his.
    bareC.Connect(rig.Port());
    ASSERT_TRUE(Eventually([&] { return rig.Receiver().LobbyConnects() == 1; }));
    clock.Advance(TPlaceOrder::Allowance(0));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(bareA.ClosedNow());
    EXPECT_FALSE(bareB.ClosedNow());
    // The newcomer speaks: the one late longest goes for it.
    newcomer.Connect(rig.Port());
    newcomer.SendHello();
    EXPECT_TRUE(bareA.WaitClosed());
    EXPECT_NO_THROW(newcomer.ReadServerHelloAndSendSecret());
    EXPECT_NO_THROW(newcomer.ReadServerGreeting());
    EXPECT_EQ(Decode(member.Call(EchoRequest("member"))), Echoed("member"));
    EXPECT_EQ(Decode(newcomer.Call(LogonRequest())), "OK:");
    // bareB is the only one not logged on: it goes for the next, then nobody does.
    TStormTestClient second(TestServerKey()), stranger(TestServerKey(), 3000);
    second.Handshake(rig.Port());
    EXPECT_TRUE(bareB.WaitClosed());
    EXPECT_EQ(Decode(second.Call(LogonRequest())), "OK:");
    stranger.Connect(rig.Port());
    stranger.SendHello();
    ASSERT_TRUE(Eventually([&] { return rig.Receiver().LobbyConnects() == 2; }));
    for (TStormTestClient* c : {&member, &newcomer, &second})
        EXPECT_EQ(Decode(c->Call(EchoRequest("still"))), Echoed("still"));
    EXPECT_FALSE(stranger.ClosedNow());
    clock.Advance(60001);
    EXPECT_TRUE(stranger.WaitClosed());
    EXPECT_TRUE(bareC.WaitClosed());
    EXPECT_TRUE(rig.WaitForLogLine("waited for a place past the time-out."));
    EXPECT_TRUE(Eventually([&] { return rig.Receiver().LobbyConnects() == 0; }));
    EXPECT_TRUE(rig.WaitForHubConnections(3));
}

// At the connection limit, hellos flooding from several addresses cost those addresses: the
// honest handshakes that wait for their turn are never cut (the wait is the server's), and an
// honest one that comes in the middle of the flood waits, accepted, for its address's turn at
// a place. Once the turns go on, the flood's connections that leave their hellos unanswered
// are late and give way, as the clock passes their allowance.
TEST(NetReceiver, AtTheLimitAFloodingAddressGivesWayNotAnHonestHandshake)
{
    constexpr int kLimit = 40, kHonest = 3, kFloodAddresses = 6, kFlood = kLimit + 30;
    TMockClock clock(1000000);
    TStormRig rig({Format("MaxConnections=%d", kLimit)});
    // Every handshake waits for its turn, as behind a long queue.
    rig.Receiver().LimitHandshakeSteps(0);
    TClientList honest, flood;
    const auto hello = [&](TClientList& clients, const std::string& address) {
        clients.push_back(std::make_unique<TStormTestClient>(TestServerKey()));
        clients.back()->SetSourceAddress(rig.Receiver(), address);
        clients.back()->Connect(rig.Port());
        clients.back()->SendHello();
    };
    for (int i = 0; i < kHonest; ++i)
        hello(honest, "198.51.100.7");
    ASSERT_TRUE(rig.WaitForWaitingHandshakes(kHonest));
    for (int i = 0; i < kFlood; ++i) {
        hello(flood, Format("192.0.2.%d", 10 + i % kFloodAddresses));
        if (i == kFlood / 2)
            hello(honest, "198.51.100.7");
    }
    const auto closed = [](const TClientList& clients) {
        int count = 0;
        for (const auto& client : clients)
            count += client->ClosedNow() ? 1 : 0;
        return count;
    };
    ASSERT_TRUE(rig.WaitForWaitingHandshakes(kLimit));
    ASSERT_TRUE(Eventually(
        [&] { return rig.Receiver().LobbyConnects() == kFlood + kHonest + 1 - kLimit; }));
    // Nobody is late while the server owes the turns, however long.
    clock.Advance(10 * TPlaceOrder::Allowance(0));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(closed(honest) + closed(flood), 0);
    // The honest ones answer at once, as a program does.
    std::vector<std::thread> threads;
    for (auto& client : honest)
        threads.emplace_back([&client] {
            EXPECT_NO_THROW(client->ReadServerHelloAndSendSecret());
            EXPECT_NO_THROW(client->ReadServerGreeting());
            std::string reply;
            EXPECT_NO_THROW(reply = Decode(client->Call(LogonRequest())));
            EXPECT_EQ(reply, "OK:");
        });
    std::atomic<bool> running = true;
    std::thread mover([&] {
        while (running) {
            clock.Advance(5);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    rig.Receiver().LimitHandshakeSteps(-1);
    for (std::thread& t : threads)
        t.join();
    // The flood's waiting connects get the places of its own that are late.
    EXPECT_TRUE(Eventually([&] { return closed(flood) > 0; }));
    running = false;
    mover.join();
    EXPECT_EQ(closed(honest), 0);
}

// Before its logon a peer has the receive time-out for all its steps together, its own time
// (the time its steps wait for their turn at the private-key work is the server's): at a server
// where nobody waits for its place a peer slower than its allowances is served (one whose hello
// comes past them takes a place nobody else wants), while one past the time-out is cut. The clock
// moves only when the test says.
TEST(NetReceiver, AHandshakeHasTheTimeOutForAllItsStepsTogether)
{
    struct Case {
        const char* name;
        int64_t hello, secret, logon;  // the peer's time before each step, ms
        int64_t serverTurn;            // the hello's wait for its turn, ms
        bool served;
        const char* line = "has not logged on in time.";  // the log's word when not
    };
    constexpr int64_t kAllowance = TPlaceOrder::Allowance(0);
    static_assert(TPlaceOrder::kLogonAllowances == 3);
    const Case cases[] = {
        {"each step within the receive time-out, all of them past it", 59000, 59000, 59000, 0,
         false, "timed out."},
        {"each step within its allowance, the last late", kAllowance, kAllowance, kAllowance + 1, 0,
         true},
        {"slow, within the receive time-out", 9000, 9000, 9000, 0, true},
        {"in time, the server slow", kAllowance, kAllowance, kAllowance - 10, 300000, true},
        {"at once", 0, 0, 0, 0, true},
    };
    TMockClock clock(1000000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TStormRig rig({"ReceiveTimeout=60000"});
        TStormTestClient client(TestServerKey());
        client.Connect(rig.Port());
        // Its clock runs from here, in the lobby until it speaks.
        ASSERT_TRUE(Eventually([&] { return rig.Receiver().LobbyConnects() == 1; }));
        // The step that failed; 0 when all went.
        const int failed = [&] {
            int step = 1;
            try {
                clock.Advance(c.hello);
                if (c.serverTurn > 0)
                    rig.Receiver().LimitHandshakeSteps(0);
                client.SendHello();
                if (c.serverTurn > 0) {
                    if (!rig.WaitForWaitingHandshakes(1))
                        return -1;
                    clock.Advance(c.serverTurn);
                    rig.Receiver().LimitHandshakeSteps(-1);
                }
                // The server hello has come: the peer's time for the secret runs from here.
                const int64_t waitUntil = MonotonicMs() + 10000;
                while (client.BytesWaiting() < kStormServerHelloSize && !client.ClosedNow() &&
                       MonotonicMs() < waitUntil)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                ++step;
                clock.Advance(c.secret);
                client.ReadServerHelloAndSendSecret();
                client.ReadServerGreeting();
                ++step;
                clock.Advance(c.logon);
                if (Decode(client.Call(LogonRequest())) != "OK:")
                    return step;
                return 0;
            } catch (const std::exception&) {
                return step;
            }
        }();
        if (c.served) {
            EXPECT_EQ(failed, 0);
        } else {
            EXPECT_GT(failed, 0);
            EXPECT_TRUE(rig.WaitForLogLine(c.line));
        }
        // Idle after logon, it stays whatever the clock says.
        if (failed == 0) {
            clock.Advance(1000000);
            EXPECT_EQ(Decode(client.Call(EchoRequest("still"))), Echoed("still"));
        }
    }
}

// With the shipped limits, a member who announces the largest request and sends it slowly
// holds no other member's request back, however large.
TEST(NetReceiver, ASlowLargeRequestHoldsNoOtherBack)
{
    TStormRig rig;
    TStormTestClient slow(TestServerKey()), other(TestServerKey(), 5000);
    for (TStormTestClient* c : {&slow, &other}) {
        c->Handshake(rig.Port());
        EXPECT_EQ(Decode(c->Call(LogonRequest())), "OK:");
    }
    const std::string start =
        slow.RawMessageBytes(TNetReceiver::kDefaultMaxRequestSize, Payload(100000));
    slow.SendBytes(start.substr(0, 50000));
    // The receiver holds room for the announcement before the other request comes.
    ASSERT_TRUE(rig.WaitForHeldRequestBytes(TNetReceiver::kDefaultMaxRequestSize));
    const std::string body = Payload(100 << 10);
    EXPECT_EQ(Decode(other.Call(EchoRequest(body))), Echoed(body));
    EXPECT_EQ(Decode(other.Call(EchoRequest(body + body))), Echoed(body + body));
    // Still held for the slow one: the others went past it.
    EXPECT_TRUE(rig.WaitForHeldRequestBytes(TNetReceiver::kDefaultMaxRequestSize));
}

// Connections of one address, the only one that waits, are not paced: however many come at
// once, and whatever number an older file gives HandshakesPerAddress, each gets its server
// hello without waiting for the next second (the clock stands still here, so a budget a second
// would never come back).
TEST(NetReceiver, HandshakesOfOneAddressAloneAreNotPaced)
{
    struct Case {
        std::vector<std::string> settings;
        int connections;
    };
    const Case cases[] = {
        {{}, 250},
        {{"HandshakesPerAddress=3", "HandshakeThreads=2"}, 20},
        {{"HandshakesPerAddress=3", "HandshakeThreads=0"}, 20},
    };
    TMockClock clock(5000);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.settings));
        TStormRig rig(c.settings);
        std::vector<std::unique_ptr<TStormTestClient>> clients;
        for (int i = 0; i < c.connections; ++i) {
            clients.push_back(std::make_unique<TStormTestClient>(TestServerKey()));
            clients.back()->Connect(rig.Port());
            clients.back()->SendHello();
        }
        for (auto& client : clients)
            ASSERT_NO_THROW(client->ReadServerHelloAndSendSecret());
        for (auto& client : clients)
            ASSERT_NO_THROW(client->ReadServerGreeting());
        EXPECT_EQ(Decode(clients.back()->Call(LogonRequest())), "OK:");
    }
}

// While the handshake workers are busy, the source addresses take turns: an address that
// floods them gets its share, and another one beside it goes on at its own share, not behind
// the flood. HandshakesPerAddress=0 serves them in the order they came.
TEST(NetReceiver, BusyHandshakeWorkersAreSharedBetweenAddresses)
{
    constexpr int kFlood = 120, kHonest = 6;
    struct Case {
        std::vector<std::string> settings;
        int honestServed;  // of the first 2 * kHonest hellos signed
    };
    const Case cases[] = {
        {{}, kHonest},
        {{"HandshakesPerAddress=200"}, kHonest},
        {{"HandshakesPerAddress=0"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.settings));
        TStormRig rig(c.settings);
        // Every hello waits until all have come, as behind a long queue.
        rig.Receiver().LimitHandshakeSteps(0);
        std::vector<std::unique_ptr<TStormTestClient>> flood, honest;
        for (int i = 0; i < kFlood; ++i) {
            flood.push_back(std::make_unique<TStormTestClient>(TestServerKey()));
            flood.back()->SetSourceAddress(rig.Receiver(), "192.0.2.2");
            flood.back()->Connect(rig.Port());
            flood.back()->SendHello();
        }
        for (int i = 0; i < kHonest; ++i) {
            honest.push_back(std::make_unique<TStormTestClient>(TestServerKey()));
            honest.back()->Connect(rig.Port());
            honest.back()->SendHello();
        }
        ASSERT_TRUE(rig.WaitForWaitingHandshakes(kFlood + kHonest));
        rig.Receiver().LimitHandshakeSteps(2 * kHonest);
        WaitForServerHellos(flood, honest, 2 * kHonest);
        EXPECT_EQ(ServerHellos(honest), c.honestServed);
        EXPECT_EQ(ServerHellos(flood), 2 * kHonest - c.honestServed);
        // The rest go on as before.
        rig.Receiver().LimitHandshakeSteps(-1);
        for (auto& client : honest)
            EXPECT_NO_THROW(client->ReadServerHelloAndSendSecret());
        for (auto& client : honest)
            EXPECT_NO_THROW(client->ReadServerGreeting());
    }
}

// An address with a logged-on connection takes most handshake turns beside a flood from many
// addresses, and so do the handshakes already waiting at an address when its first user logs
// on (a class's first student), not one turn per round of the flood's addresses each.
TEST(NetReceiver, AnAddressWhereSomeoneLoggedOnTakesMostHandshakeTurns)
{
    constexpr int kFlood = 120, kStudents = 8, kSteps = 8;
    for (const bool whileTheyWait : {false, true}) {
        SCOPED_TRACE(whileTheyWait ? "logged on while they wait" : "logged on before");
        TStormRig rig;
        TStormTestClient member(TestServerKey());
        member.SetSourceAddress(rig.Receiver(), "198.51.100.7");
        if (whileTheyWait)
            member.Handshake(rig.Port());
        else
            OpenLoggedOn(member, rig.Port());
        rig.Receiver().LimitHandshakeSteps(0);
        TClientList flood, students;
        for (int i = 0; i < kFlood + kStudents; ++i) {
            TClientList& list = i < kFlood ? flood : students;
            list.push_back(std::make_unique<TStormTestClient>(TestServerKey()));
            list.back()->SetSourceAddress(rig.Receiver(), i < kFlood ? Format("192.0.2.%d", 1 + i)
                                                                     : "198.51.100.7");
            list.back()->Connect(rig.Port());
            list.back()->SendHello();
        }
        ASSERT_TRUE(rig.WaitForWaitingHandshakes(kFlood + kStudents));
        if (whileTheyWait) {
            member.SendMessage(LogonRequest());
            EXPECT_EQ(Decode(member.ReadMessage()), "OK:");
        }
        rig.Receiver().LimitHandshakeSteps(kSteps);
        WaitForServerHellos(flood, students, kSteps);
        EXPECT_EQ(ServerHellos(students),
                  kSteps * THandshakeTurns::kProvenTurns / (THandshakeTurns::kProvenTurns + 1));
        EXPECT_EQ(ServerHellos(flood), kSteps / (THandshakeTurns::kProvenTurns + 1));
        rig.Receiver().LimitHandshakeSteps(-1);
        for (auto& student : students) {
            EXPECT_NO_THROW(student->ReadServerHelloAndSendSecret());
            EXPECT_NO_THROW(student->ReadServerGreeting());
        }
    }
}

// At the connection limit a newcomer waits, accepted, in the lobby while every connection waits
// for its handshake's turn: taking one's place would throw away the turn the server owes it (a
// class's students, none of them in yet, beside connects from ever new addresses). The
// system's queue of connects keeps none: however many come, each is accepted at once. Once
// the handshakes have had their turns, one whose hello has gone and who does not answer it is
// late and gives way.
TEST(NetReceiver, ANewcomerWaitsWhileTheOneThatWouldGiveWayWaitsForItsTurn)
{
    constexpr int kLimit = 6, kNewcomers = 40;
    TMockClock clock(1000000);
    TStormRig rig({Format("MaxConnections=%d", kLimit)});
    rig.Receiver().LimitHandshakeSteps(0);
    TClientList waiting;
    for (int i = 0; i < kLimit; ++i) {
        waiting.push_back(std::make_unique<TStormTestClient>(TestServerKey()));
        waiting.back()->SetSourceAddress(rig.Receiver(),
                                         i < 3 ? "198.51.100.7" : Format("192.0.2.%d", 1 + i));
        waiting.back()->Connect(rig.Port());
        waiting.back()->SendHello();
    }
    ASSERT_TRUE(rig.WaitForWaitingHandshakes(kLimit));
    TClientList newcomers;
    for (int i = 0; i < kNewcomers; ++i) {
        newcomers.push_back(std::make_unique<TStormTestClient>(TestServerKey()));
        newcomers.back()->SetSourceAddress(rig.Receiver(), Format("203.0.113.%d", 1 + i));
        newcomers.back()->Connect(rig.Port());
        newcomers.back()->SendHello();
    }
    EXPECT_TRUE(Eventually([&] { return rig.Receiver().Accepts() == kLimit + kNewcomers; }));
    EXPECT_TRUE(Eventually([&] { return rig.Receiver().LobbyConnects() == kNewcomers; }));
    clock.Advance(10 * TPlaceOrder::Allowance(0));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(rig.Receiver().WaitingHandshakes(), kLimit);
    EXPECT_EQ(rig.Receiver().LobbyConnects(), kNewcomers);
    // The turns go on; the waiting ones leave their hellos unanswered and are late in time.
    rig.Receiver().LimitHandshakeSteps(-1);
    EXPECT_TRUE(Eventually([&] { return ServerHellos(waiting) == kLimit; }));
    clock.Advance(TPlaceOrder::Allowance(0));
    EXPECT_NO_THROW(newcomers.front()->ReadServerHelloAndSendSecret());
    EXPECT_NO_THROW(newcomers.front()->ReadServerGreeting());
}

// Logons from addresses where nobody has logged on reach the server a few at a time, however
// many such connections ask; a logon from an address where someone has logged on goes to the
// server at once, never behind theirs.
TEST(NetReceiver, ALogonFromAnAddressWhereSomeoneLoggedOnWaitsBehindNoStrangersLogons)
{
    constexpr int kStrangers = TNetReceiver::kUnprovenLogonsAtServer + 3;
    TStormRig rig;
    TStormTestClient member(TestServerKey()), classmate(TestServerKey());
    member.SetSourceAddress(rig.Receiver(), "198.51.100.7");
    OpenLoggedOn(member, rig.Port());
    std::vector<std::unique_ptr<TStormTestClient>> strangers;
    for (int i = 0; i < kStrangers; ++i) {
        strangers.push_back(std::make_unique<TStormTestClient>(TestServerKey()));
        strangers.back()->SetSourceAddress(rig.Receiver(), Format("192.0.2.%d", 1 + i));
        strangers.back()->Handshake(rig.Port());
        strangers.back()->SendMessage(RequestBytes(kLogonChannel, kLogonCommand, kHeldLogon));
    }
    // The server holds the first; the hub has as many as the receiver lets through.
    ASSERT_TRUE(rig.WaitHeld());
    EXPECT_TRUE(rig.WaitForBusyHubConnections(TNetReceiver::kUnprovenLogonsAtServer));
    classmate.SetSourceAddress(rig.Receiver(), "198.51.100.7");
    classmate.Handshake(rig.Port());
    classmate.SendMessage(LogonRequest());
    EXPECT_TRUE(rig.WaitForBusyHubConnections(TNetReceiver::kUnprovenLogonsAtServer + 1));
    rig.Release();
    EXPECT_EQ(Decode(classmate.ReadMessage()), "OK:");
    for (auto& stranger : strangers)
        EXPECT_EQ(Decode(stranger->ReadMessage()), "OK:");
    EXPECT_EQ(rig.Served(), 2 + kStrangers);
}

// The time a handshake waits for its turn at the private-key work is the server's: a
// connection whose hello or secret waits past the time-out is not cut for it and goes on once
// its turn comes, while a peer that stalls beside it is cut as before.
TEST(NetReceiver, AHandshakeWaitingItsTurnIsNotCut)
{
    TStormRig rig({"ReceiveTimeout=2000"});
    TStormTestClient finishing(TestServerKey()), beginning(TestServerKey()),
        stalled(TestServerKey());
    finishing.Connect(rig.Port());
    finishing.SendHello();
    const int64_t deadline = MonotonicMs() + 10000;
    while (finishing.BytesWaiting() < kStormServerHelloSize && MonotonicMs() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    rig.Receiver().LimitHandshakeSteps(0);
    finishing.ReadServerHelloAndSendSecret();
    beginning.Connect(rig.Port());
    beginning.SendHello();
    ASSERT_TRUE(rig.WaitForWaitingHandshakes(2));
    stalled.Connect(rig.Port());
    // Cut after the time-out; the two that wait have waited longer.
    EXPECT_TRUE(stalled.WaitClosed());
    EXPECT_TRUE(rig.WaitForLogLine("sent no hello in time."));
    rig.Receiver().LimitHandshakeSteps(-1);
    finishing.ReadServerGreeting();
    EXPECT_EQ(Decode(finishing.Call(LogonRequest())), "OK:");
    beginning.ReadServerHelloAndSendSecret();
    beginning.ReadServerGreeting();
    EXPECT_EQ(Decode(beginning.Call(LogonRequest())), "OK:");
    EXPECT_EQ(rig.CountLogLines("timed out."), 0);
}

// A benchmark's or a test's receiver on a port found free tries the next one when another
// program took it meanwhile.
TEST(NetReceiver, AReceiverOnAFreePortTriesAnotherWhenItsPortIsTaken)
{
    const THeldPort taken;
    int picks = 0;
    THub hub(nullptr, {});
    TNetReceiver* receiver = nullptr;
    const uint16_t port =
        AttachNetReceiverOnFreePort(hub, TestServerKey().PrivateLines(), &receiver,
                                    [&] { return ++picks == 1 ? taken.Port() : PickFreePort(); });
    EXPECT_EQ(picks, 2);
    EXPECT_NE(port, taken.Port());
    ASSERT_NE(receiver, nullptr);
    TStormTestClient client(TestServerKey());
    EXPECT_NO_THROW(client.Handshake(port));
}

// A port picked for a test's server is none the system may give an outgoing connection meanwhile
// (clients of other programs on a busy machine), and picks spread.
TEST(NetReceiver, APickedPortLiesOutsideTheRangeOfOutgoingConnections)
{
    int low = 0, high = 0;
    std::FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r");
    ASSERT_NE(range, nullptr);
    ASSERT_EQ(std::fscanf(range, "%d %d", &low, &high), 2);
    std::fclose(range);
    std::set<uint16_t> picked;
    for (int i = 0; i < 20; ++i) {
        const uint16_t port = PickFreePort();
        EXPECT_TRUE(port < low || port > high) << port << " in " << low << "-" << high;
        picked.insert(port);
    }
    EXPECT_GT(picked.size(), 15u);
}

TEST(NetReceiver, APeerClosingMidRequestLeavesNoHubConnection)
{
    TStormRig rig;
    {
        TStormTestClient client(TestServerKey());
        client.Handshake(rig.Port());
        const std::string bytes = client.MessageBytes(EchoRequest(Payload(10000)));
        client.SendBytes(bytes.substr(0, bytes.size() / 2));
        ASSERT_TRUE(rig.WaitForHubConnections(1));
    }
    EXPECT_TRUE(rig.WaitForHubConnections(0));
    EXPECT_TRUE(rig.WaitForLogLine("closed."));
    {
        TStormTestClient client(TestServerKey());
        client.Connect(rig.Port());
        client.SendHello();  // and gone in the middle of the handshake
    }
    EXPECT_TRUE(rig.WaitForHubConnections(0));
}

TEST(NetReceiver, ARestartBindsThePortAgainAtOnce)
{
    const uint16_t port = PickFreePort();
    for (int run = 0; run < 2; ++run) {
        TStormRig rig({}, port);
        TStormTestClient client(TestServerKey());
        client.Handshake(port);
        EXPECT_EQ(Decode(client.Call(LogonRequest())), "OK:");
        // The server ends first, so its side of the connections waits in TIME_WAIT.
    }
}

// A port another program holds (the server, on a workstation that started one by mistake)
// stops the start with what to do, not only the system's error number.
TEST(NetReceiver, ATakenPortIsNamedWithWhatToDo)
{
    const THeldPort held;
    TCapturingLog log;
    THub hub(&log, {});
    std::vector<std::string> params = TestServerKey().PrivateLines();
    params.push_back("Port=" + std::to_string(held.Port()));
    const std::string error =
        MessageOf([&] { hub.AttachReceiver(std::make_unique<TNetReceiver>(), params); });
    EXPECT_EQ(error.rfind("Порт " + std::to_string(held.Port()) + " занят другой программой", 0),
              0u)
        << error;
    EXPECT_NE(error.find("[NetReceiver]"), std::string::npos) << error;
    // Found before a key is made for nothing.
    EXPECT_FALSE(log.Contains(" [net-receiver] Generating temporary RSA keypair."));
}

TEST(NetReceiver, EachConnectionGetsFreshKeys)
{
    TStormRig rig;
    TStormTestClient a(TestServerKey()), b(TestServerKey());
    a.Handshake(rig.Port());
    b.Handshake(rig.Port());
    EXPECT_NE(a.Nonces(), b.Nonces());
    // The same plaintext gives different bytes on the two connections.
    const std::string request = EchoRequest("same");
    EXPECT_NE(a.MessageBytes(request).substr(0, 28), b.MessageBytes(request).substr(0, 28));
}

TEST(NetReceiver, AStalledHandshakeOrRequestTimesOut)
{
    // Long enough for a handshake on a slow (sanitizer) build, short enough for the test.
    TStormRig rig({"ReceiveTimeout=3000"});
    TStormTestClient idle(TestServerKey()), stalled(TestServerKey()), partial(TestServerKey());
    idle.Handshake(rig.Port());
    EXPECT_EQ(Decode(idle.Call(LogonRequest())), "OK:");
    stalled.Connect(rig.Port());
    partial.Handshake(rig.Port());
    EXPECT_EQ(Decode(partial.Call(LogonRequest())), "OK:");
    const std::string bytes = partial.MessageBytes(EchoRequest("half"));
    partial.SendBytes(bytes.substr(0, 10));
    EXPECT_TRUE(stalled.WaitClosed());
    EXPECT_TRUE(partial.WaitClosed());
    EXPECT_TRUE(rig.WaitForLogLine("timed out."));
    // A connection that has logged on may stay idle between requests.
    EXPECT_EQ(Decode(idle.Call(EchoRequest("idle"))), Echoed("idle"));
}

// Before logon a connection must keep talking: right after the handshake and after a refused
// logon alike, an idle one is cut after the time-out, however few bytes it sent.
TEST(NetReceiver, AnIdleConnectionThatHasNotLoggedOnIsCut)
{
    TStormRig rig({"ReceiveTimeout=3000"});
    TStormTestClient silent(TestServerKey()), asked(TestServerKey()), member(TestServerKey());
    silent.Handshake(rig.Port());
    asked.Handshake(rig.Port());
    EXPECT_EQ(Decode(asked.Call(RefusedLogonRequest())), "ERR:Wrong name or password.");
    member.Handshake(rig.Port());
    EXPECT_EQ(Decode(member.Call(LogonRequest())), "OK:");
    EXPECT_TRUE(silent.WaitClosed());
    EXPECT_TRUE(asked.WaitClosed());
    EXPECT_TRUE(rig.WaitForHubConnections(1));
    EXPECT_EQ(Decode(member.Call(EchoRequest("still"))), Echoed("still"));
}

// Before logon the receiver takes a logon, as a connection's first request, and nothing else:
// what else comes before logon (another command, another channel, a second request after a
// refused logon) is refused at once, reaches no processor of the server, and counts as a refused
// logon; after the third refusal nothing more is read from the connection, and it is the first
// to give way at a full server.
TEST(NetReceiver, BeforeLogonOnlyAFirstLogonReachesTheServer)
{
    const std::string denied = "ERR:" + GetAccessDeniedMessage();
    const std::string unknown = std::string("ERR:") + CreateUnknownCommandException().what();
    const std::string notFirst = std::string("ERR:") + CreateLogonNotFirstException().what();
    const struct {
        const char* what;
        // The requests and their replies; the last refusal closes the connection.
        std::vector<std::pair<std::string, std::string>> exchange;
    } cases[] = {
        {"echoes",
         {{EchoRequest("1"), denied}, {EchoRequest("2"), denied}, {EchoRequest("3"), denied}}},
        {"another command on the logon channel",
         {{RequestBytes(kLogonChannel, "LOGOFF", ""), unknown},
          {LogonRequest(), notFirst},
          {EchoRequest("x"), denied}}},
        {"a channel nobody serves",
         {{RequestBytes(99, "ANY", ""), denied},
          {EchoRequest("x"), denied},
          {LogonRequest(), notFirst}}},
        {"logons after a refused one",
         {{RefusedLogonRequest(), "ERR:Wrong name or password."},
          {LogonRequest(), notFirst},
          {LogonRequest(), notFirst}}},
        {"a validation",
         {{RequestBytes(kLogonChannel, kValidationCommand, "x"), denied},
          {LogonRequest(), notFirst},
          {RequestBytes(kLogonChannel, "logon", ""), unknown}}},
        {"a slow request",
         {{RequestBytes(kSlowChannel, "SLOW", "x"), denied},
          {EchoRequest("x"), denied},
          {EchoRequest("y"), denied}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TStormRig rig({"MaxConnections=2"});
        TStormTestClient client(TestServerKey());
        client.Handshake(rig.Port());
        for (const auto& [request, reply] : c.exchange)
            EXPECT_EQ(Decode(client.Call(request)), reply);
        EXPECT_TRUE(rig.WaitForLogLine("refused 3 times: nothing more is read from it."));
        // Nothing reached the echo or slow channel, nor any processor but the logon's; what
        // comes now is not even read.
        client.SendMessage(EchoRequest("more"));
        const int served = c.exchange[0].first == RefusedLogonRequest() ? 1 : 0;
        EXPECT_EQ(rig.Served(), served);
        // Its refusals put it first to give way at a full server.
        TStormTestClient member(TestServerKey()), newcomer(TestServerKey());
        OpenLoggedOn(member, rig.Port());
        newcomer.Handshake(rig.Port());
        EXPECT_TRUE(client.WaitClosed());
        EXPECT_EQ(client.BytesWaiting(), 0u);
        EXPECT_EQ(Decode(member.Call(EchoRequest("member"))), Echoed("member"));
        EXPECT_EQ(rig.Served(), served + 2);
    }
}

// What a peer may send before it has logged on is no more than a logon needs; afterwards the
// configured size applies.
TEST(NetReceiver, RequestsBeforeLogonAreSmall)
{
    TStormRig rig;
    const size_t small = TNetReceiver::kLogonRequestSize - 200;
    const std::string large = Payload(TNetReceiver::kLogonRequestSize);
    TStormTestClient stranger(TestServerKey()), member(TestServerKey()), heavy(TestServerKey());
    heavy.Handshake(rig.Port());
    EXPECT_EQ(Decode(heavy.Call(RequestBytes(kLogonChannel, kLogonCommand, Payload(small)))),
              "OK:");
    stranger.Handshake(rig.Port());
    stranger.SendMessage(RequestBytes(kLogonChannel, kLogonCommand, large));
    EXPECT_TRUE(stranger.WaitClosed());
    EXPECT_TRUE(rig.WaitForLogLine("]: Invalid request length: "));

    member.Handshake(rig.Port());
    EXPECT_EQ(Decode(member.Call(LogonRequest())), "OK:");
    EXPECT_EQ(Decode(member.Call(EchoRequest(large))), Echoed(large));
}

// Large requests share one buffer: one that finds no room waits unread until a reply frees
// some, while small ones pass meanwhile.
TEST(NetReceiver, LargeRequestsWaitForRoomInTheSharedBuffer)
{
    TStormRig rig(
        {"MaxRequestSize=100000", "MaxRequestBuffer=100000", "MaxStudentRequestSize=20000"});
    TStormTestClient holder(TestServerKey()), waiter(TestServerKey()), small(TestServerKey());
    for (TStormTestClient* c : {&holder, &waiter, &small}) {
        c->Handshake(rig.Port());
        EXPECT_EQ(Decode(c->Call(LogonRequest())), "OK:");
    }
    const std::string held = Payload(70000), waiting = Payload(50000), little = Payload(10000);
    holder.SendMessage(EchoRequest(held, "HOLD"));
    ASSERT_TRUE(rig.WaitHeld());
    waiter.SendMessage(EchoRequest(waiting));
    EXPECT_TRUE(rig.WaitForLogLine(" waits for room for a request of "));
    small.SendMessage(EchoRequest(little));
    // The small request reaches the hub; the waiting one does not.
    EXPECT_TRUE(rig.WaitForBusyHubConnections(2));
    rig.Release();
    EXPECT_EQ(Decode(holder.ReadMessage()), Echoed(held));
    EXPECT_EQ(Decode(waiter.ReadMessage()), Echoed(waiting));
    EXPECT_EQ(Decode(small.ReadMessage()), Echoed(little));
    // The room is free again.
    EXPECT_EQ(Decode(holder.Call(EchoRequest(held))), Echoed(held));
    EXPECT_EQ(Decode(waiter.Call(EchoRequest(waiting))), Echoed(waiting));
}

// With the shipped sizes: a student's connection takes requests up to the student's size and
// is cut for one above it, while an account that may store objects sends far larger ones.
TEST(NetReceiver, AStudentIsHeldToTheStudentsRequestSize)
{
    TStormRig rig;
    // The request's frame (channel, command) takes a few bytes of the size.
    const std::string fits = Payload(TNetReceiver::kDefaultStudentRequestSize - 100);
    const std::string over = Payload(TNetReceiver::kDefaultStudentRequestSize);
    TStormTestClient student(TestServerKey()), other(TestServerKey()), teacher(TestServerKey());
    for (TStormTestClient* c : {&student, &other}) {
        c->Handshake(rig.Port());
        EXPECT_EQ(Decode(c->Call(StudentLogonRequest())), "OK:");
    }
    teacher.Handshake(rig.Port());
    EXPECT_EQ(Decode(teacher.Call(LogonRequest())), "OK:");
    EXPECT_EQ(Decode(student.Call(EchoRequest(fits))), Echoed(fits));
    student.SendMessage(EchoRequest(over));
    EXPECT_TRUE(student.WaitClosed());
    EXPECT_TRUE(rig.WaitForLogLine("]: Invalid request length: "));
    const std::string large = Payload(3 << 20);
    EXPECT_EQ(Decode(teacher.Call(EchoRequest(large))), Echoed(large));
    EXPECT_EQ(Decode(other.Call(EchoRequest(fits))), Echoed(fits));
}

// Large requests that stall hold their own buffer only: a request up to the student's size,
// a student's or anyone's, goes in at once while they hold all of it, and a further large one
// waits.
TEST(NetReceiver, StalledLargeRequestsKeepNoSmallRequestWaiting)
{
    TStormRig rig(
        {"MaxRequestSize=100000", "MaxRequestBuffer=200000", "MaxStudentRequestSize=30000"});
    std::vector<std::unique_ptr<TStormTestClient>> stalled;
    for (const char* address : {"192.0.2.2", "192.0.2.3"}) {
        stalled.push_back(std::make_unique<TStormTestClient>(TestServerKey()));
        stalled.back()->SetSourceAddress(rig.Receiver(), address);
        stalled.back()->Handshake(rig.Port());
        EXPECT_EQ(Decode(stalled.back()->Call(LogonRequest())), "OK:");
        const std::string start = stalled.back()->RawMessageBytes(100000, Payload(100000));
        stalled.back()->SendBytes(start.substr(0, 5000));
    }
    ASSERT_TRUE(rig.WaitForHeldRequestBytes(200000));
    TStormTestClient student(TestServerKey(), 5000), teacher(TestServerKey(), 5000),
        waiting(TestServerKey());
    student.Handshake(rig.Port());
    EXPECT_EQ(Decode(student.Call(StudentLogonRequest())), "OK:");
    waiting.SetSourceAddress(rig.Receiver(), "192.0.2.4");
    for (TStormTestClient* c : {&teacher, &waiting}) {
        c->Handshake(rig.Port());
        EXPECT_EQ(Decode(c->Call(LogonRequest())), "OK:");
    }
    const std::string answer = Payload(25000), large = Payload(60000);
    waiting.SendMessage(EchoRequest(large));
    EXPECT_TRUE(rig.WaitForLogLine(" waits for room for a request of "));
    EXPECT_EQ(Decode(student.Call(EchoRequest(answer))), Echoed(answer));
    EXPECT_EQ(Decode(teacher.Call(EchoRequest(answer))), Echoed(answer));
    // The stalled ones go: their room passes to the one that waited.
    stalled.clear();
    EXPECT_EQ(Decode(waiting.ReadMessage()), Echoed(large));
    EXPECT_TRUE(rig.WaitForHeldRequestBytes(0));
}

// One address holds at most half of a buffer: past that its next request waits while another
// address's goes in, and it follows once its first request is answered. The same for either
// buffer.
TEST(NetReceiver, AnAddressHoldsAtMostItsShareOfABuffer)
{
    struct Case {
        const char* name;
        bool student;
        int64_t length;  // of each request, announced
    };
    const Case cases[] = {{"large requests", false, 100000}, {"student's requests", true, 25000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TStormRig rig({"MaxRequestSize=100000", "MaxRequestBuffer=300000",
                       "MaxStudentRequestSize=30000", "MaxStudentRequestBuffer=90000"});
        TStormTestClient first(TestServerKey()), second(TestServerKey()), other(TestServerKey());
        for (TStormTestClient* client : {&first, &second, &other}) {
            client->SetSourceAddress(rig.Receiver(), client == &other ? "192.0.2.3" : "192.0.2.2");
            client->Handshake(rig.Port());
            EXPECT_EQ(Decode(client->Call(c.student ? StudentLogonRequest() : LogonRequest())),
                      "OK:");
        }
        // Announced with its frame and padding, the request takes at most the length.
        const std::string body = Payload(static_cast<size_t>(c.length) - 81);
        const std::string firstBytes = first.MessageBytes(EchoRequest(body));
        first.SendBytes(firstBytes.substr(0, 1000));
        // The length, its MAC and the body's MAC frame the body.
        ASSERT_TRUE(rig.WaitForHeldRequestBytes(static_cast<int64_t>(firstBytes.size()) - 48));
        const int64_t firstHeld = rig.HeldRequestBytes();
        second.SendMessage(EchoRequest(body));
        EXPECT_TRUE(rig.WaitForLogLine(" waits for room for a request of "));
        EXPECT_EQ(Decode(other.Call(EchoRequest(body))), Echoed(body));
        EXPECT_EQ(rig.HeldRequestBytes(), firstHeld);
        first.SendBytes(firstBytes.substr(1000));
        EXPECT_EQ(Decode(first.ReadMessage()), Echoed(body));
        EXPECT_EQ(Decode(second.ReadMessage()), Echoed(body));
        EXPECT_TRUE(rig.WaitForHeldRequestBytes(0));
    }
}

// One account's stalled requests hold at most its own share, whatever its connections and
// addresses: each of its connections announces a student's largest request and sends all but
// the last KiB, and a classmate's 100 KiB request at the same or another address is taken at
// once. The clock stands still, so the stalled ones never time out: a classmate's request that
// waited for them would not be answered at all.
TEST(NetReceiver, OneAccountsStalledRequestsKeepNoClassmateWaiting)
{
    struct Case {
        const char* name;
        std::vector<std::string> settings;
        std::vector<std::pair<std::string, int>> stalled;  // address, connections
        std::vector<std::string> classmates;               // addresses
    };
    // With the shipped sizes one address may hold 128 of the largest students' requests, and
    // the buffer 256; with a quarter of the buffer, 32 and 64.
    const Case cases[] = {
        {"at the class's address", {}, {{"192.0.2.2", 128}}, {"192.0.2.2"}},
        {"from two addresses",
         {"MaxStudentRequestBuffer=16777216"},
         {{"192.0.2.2", 32}, {"192.0.2.3", 32}},
         {"192.0.2.4", "192.0.2.2"}},
    };
    constexpr int64_t kAnnounced = TNetReceiver::kDefaultStudentRequestSize;
    TMockClock clock(1000000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TStormRig rig(c.settings);
        std::vector<std::unique_ptr<TStormTestClient>> stalled;
        for (const auto& [address, count] : c.stalled)
            for (int i = 0; i < count; ++i) {
                auto client = std::make_unique<TStormTestClient>(TestServerKey());
                client->SetSourceAddress(rig.Receiver(), address);
                client->Handshake(rig.Port());
                ASSERT_EQ(Decode(client->Call(StudentLogonRequest("stalling"))), "OK:");
                const std::string bytes =
                    client->RawMessageBytes(kAnnounced, Payload(kAnnounced - 1024));
                client->SendWhatFits(bytes);
                stalled.push_back(std::move(client));
            }
        const int count = static_cast<int>(stalled.size());
        // Every stalled request has announced itself: it holds room or waits for some.
        const int64_t deadline = MonotonicMs() + 20000;
        while (rig.HeldRequestBytes() / kAnnounced + rig.Receiver().RequestsWaitingForRoom() <
                   count &&
               MonotonicMs() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const int64_t accountShare = TNetReceiver::kAccountRequests * kAnnounced;
        EXPECT_EQ(rig.HeldRequestBytes(), accountShare);
        EXPECT_EQ(rig.Receiver().RequestsWaitingForRoom(), count - TNetReceiver::kAccountRequests);
        const std::string answer = Payload(100 << 10);
        for (const std::string& address : c.classmates) {
            SCOPED_TRACE(address);
            TStormTestClient classmate(TestServerKey(), 5000);
            classmate.SetSourceAddress(rig.Receiver(), address);
            classmate.Handshake(rig.Port());
            EXPECT_EQ(Decode(classmate.Call(StudentLogonRequest("classmate-" + address))), "OK:");
            std::string reply;
            EXPECT_NO_THROW(reply = Decode(classmate.Call(EchoRequest(answer))));
            EXPECT_TRUE(reply == Echoed(answer));
        }
        // The stalled ones still hold their share, and only that.
        EXPECT_EQ(rig.HeldRequestBytes(), accountShare);
    }
}

// A request of an account that holds none of the buffer goes before those of an account that
// holds some, whatever the order they came in.
TEST(NetReceiver, AnAccountHoldingNoRoomGoesFirst)
{
    TStormRig rig({"MaxStudentRequestSize=30000", "MaxStudentRequestBuffer=90000"});
    TStormTestClient holding(TestServerKey()), again(TestServerKey()),
        newcomer(TestServerKey(), 5000);
    std::vector<std::unique_ptr<TStormTestClient>> blockers;
    for (const char* address : {"192.0.2.3", "192.0.2.5", "192.0.2.6"}) {
        blockers.push_back(std::make_unique<TStormTestClient>(TestServerKey()));
        blockers.back()->SetSourceAddress(rig.Receiver(), address);
    }
    holding.SetSourceAddress(rig.Receiver(), "192.0.2.2");
    again.SetSourceAddress(rig.Receiver(), "192.0.2.2");
    newcomer.SetSourceAddress(rig.Receiver(), "192.0.2.4");
    std::vector<std::pair<TStormTestClient*, std::string>> logons = {
        {&holding, "first"}, {&again, "first"}, {&newcomer, "new"}};
    for (auto& blocker : blockers)
        logons.emplace_back(blocker.get(), "");
    for (const auto& [client, account] : logons) {
        client->Handshake(rig.Port());
        EXPECT_EQ(Decode(client->Call(StudentLogonRequest(account))), "OK:");
    }
    // Four requests of about 20,000 bytes stall; a fifth finds the buffer full.
    const std::string body = Payload(20000 - 81);
    std::vector<std::string> stalledBytes;
    int64_t held = 0;
    for (TStormTestClient* client :
         {&holding, blockers[0].get(), blockers[1].get(), blockers[2].get()}) {
        stalledBytes.push_back(client->MessageBytes(EchoRequest(body)));
        client->SendBytes(stalledBytes.back().substr(0, 1000));
        held += static_cast<int64_t>(stalledBytes.back().size()) - 48;
    }
    ASSERT_TRUE(rig.WaitForHeldRequestBytes(held));
    // The first account's second request, which would stall too, comes before the
    // newcomer's; both wait.
    const std::string againBytes = again.MessageBytes(EchoRequest(body));
    again.SendBytes(againBytes.substr(0, 1000));
    ASSERT_TRUE(rig.WaitForRoomWaiters(1));
    newcomer.SendMessage(EchoRequest(body));
    ASSERT_TRUE(rig.WaitForRoomWaiters(2));
    // Room for one comes free: the newcomer takes it, not the first account again.
    blockers[0]->SendBytes(stalledBytes[1].substr(1000));
    EXPECT_EQ(Decode(blockers[0]->ReadMessage()), Echoed(body));
    std::string reply;
    EXPECT_NO_THROW(reply = Decode(newcomer.ReadMessage()));
    EXPECT_TRUE(reply == Echoed(body));
    // Then the first account's.
    EXPECT_TRUE(rig.WaitForRoomWaiters(0));
    again.SendBytes(againBytes.substr(1000));
    EXPECT_EQ(Decode(again.ReadMessage()), Echoed(body));
    holding.SendBytes(stalledBytes[0].substr(1000));
    EXPECT_EQ(Decode(holding.ReadMessage()), Echoed(body));
    for (int i = 1; i < 3; ++i) {
        blockers[i]->SendBytes(stalledBytes[i + 1].substr(1000));
        EXPECT_EQ(Decode(blockers[i]->ReadMessage()), Echoed(body));
    }
    EXPECT_TRUE(rig.WaitForHeldRequestBytes(0));
}

// The places and the lobby share what the process's reserve leaves of the open files, the lobby
// a few of them at least: a full lobby never takes the descriptors the rest of the program needs.
TEST(NetReceiver, TheConnectionLimitLeavesDescriptorsToTheProcess)
{
    struct Case {
        int32_t configured;
        uint64_t openFiles;
        int32_t effective;
        size_t lobby;
    };
    const Case cases[] = {
        {0, 1024, 704, 64},       {768, 1024, 704, 64},
        {5000, 1024, 704, 64},    {100, 1024, 100, 668},
        {0, 300, 169, 56},        {768, 300, 169, 56},
        {0, 200, 102, 34},        {0, 10, 1, 0},
        {768, 20000, 768, 12288}, {0, 1u << 20, 786368, 64},
        {0, RLIM_INFINITY, 0, 0}, {300, RLIM_INFINITY, 300, 4800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(
            Format("%d of %llu", c.configured, static_cast<unsigned long long>(c.openFiles)));
        const int32_t places = TNetReceiver::EffectiveConnectionLimit(c.configured, c.openFiles);
        EXPECT_EQ(places, c.effective);
        const size_t lobby = TNetReceiver::LobbySize(places, c.openFiles);
        EXPECT_EQ(lobby, c.lobby);
        if (c.openFiles != RLIM_INFINITY && c.openFiles > 64) {
            EXPECT_LE(static_cast<uint64_t>(places) + lobby,
                      c.openFiles - std::max<uint64_t>(64, c.openFiles / 4));
        }
    }
}

TEST(NetReceiver, BadSettingsStopTheStart)
{
    struct Case {
        std::vector<std::string> params;
        std::string error;
    };
    const std::vector<std::string> key = TestServerKey().PrivateLines();
    const auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> all = key;
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    };
    const Case cases[] = {
        {with({}), "Ошибочный номер порта: \"\". Требуется целое число от 1 до 65535."},
        {with({"Port=0"}), "Ошибочный номер порта: \"0\". Требуется целое число от 1 до 65535."},
        {with({"Port=7", "MaxConnections=-1"}), "Invalid MaxConnections value: \"-1\"."},
        {with({"Port=7", "MaxRequestSize=1073741825"}),
         "Invalid MaxRequestSize value: \"1073741825\"."},
        {with({"Port=7", "MaxStudentRequestSize=1073741825"}),
         "Invalid MaxStudentRequestSize value: \"1073741825\"."},
        {with({"Port=7", "MaxStudentRequestBuffer=-1"}),
         "Invalid MaxStudentRequestBuffer value: \"-1\"."},
        {with({"Port=7", "HandshakesPerAddress=-1"}),
         "Invalid HandshakesPerAddress value: \"-1\"."},
        {{"Port=7"}, "Can't parse private key: error in P."},
    };
    for (const Case& c : cases) {
        TCapturingLog log;
        THub hub(&log, {});
        EXPECT_EQ(
            MessageOf([&] { hub.AttachReceiver(std::make_unique<TNetReceiver>(), c.params); }),
            c.error);
    }
}

TEST(NetReceiver, ZeroMaxRequestSizeRefusesEveryRequest)
{
    TStormRig rig({"MaxRequestSize=0"});
    TStormTestClient client(TestServerKey());
    client.Handshake(rig.Port());
    client.SendMessage(EchoRequest(""));
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_TRUE(rig.WaitForLogLine("Invalid request length: "));
}

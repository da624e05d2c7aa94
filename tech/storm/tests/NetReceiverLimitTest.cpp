// Who gives way when the connections are all taken, and how long a connection may go without
// logging on.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tech/storm/tests/HolderSearch.h"
#include "testing/Eventually.h"
#include "testing/MockClock.h"

namespace {

using holdersearch::Answers;
using holdersearch::ClientAt;
using TClients = std::vector<std::unique_ptr<TStormTestClient>>;

// Handshakes and logs on as account, a student's or (storing) one that stores objects; true
// when the logon was answered "OK:".
bool LogsOn(TStormTestClient& client, uint16_t port, const std::string& account,
            bool storing = false)
{
    try {
        client.Handshake(port);
        return Decode(client.Call(storing ? LogonRequest(account)
                                          : StudentLogonRequest(account))) == "OK:";
    } catch (const std::exception&) {
        return false;
    }
}

// A class at address logs on, atATime students at a time, one try each; those who got in.
TClients ClassLogsOn(TStormRig& rig, const std::string& address, int size, int atATime)
{
    TClients in;
    std::mutex mutex;
    std::atomic<int> next = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < atATime; ++t)
        threads.emplace_back([&] {
            for (int i = next++; i < size; i = next++) {
                auto student = ClientAt(rig, address);
                if (LogsOn(*student, rig.Port(), Format("student%d", i))) {
                    const std::lock_guard lock(mutex);
                    in.push_back(std::move(student));
                }
            }
        });
    for (std::thread& t : threads)
        t.join();
    return in;
}

// How many of the students still answer.
int Answering(TClients& students)
{
    int answering = 0;
    for (auto& student : students)
        answering += Answers(*student, "still") ? 1 : 0;
    return answering;
}

// Opens connections that never send a byte, one per address, and opens each again as soon as
// the receiver cuts it, until stopped; counts how often it did.
class TSilentFlood {
public:
    TSilentFlood(TStormRig& rig, int count) : rig_(rig)
    {
        for (int i = 0; i < count; ++i) {
            clients_.push_back(ClientAt(rig, Address(i)));
            clients_.back()->Connect(rig.Port());
        }
        thread_ = std::thread([this] {
            while (!stop_) {
                bool any = false;
                for (size_t i = 0; i < clients_.size() && !stop_; ++i) {
                    if (!clients_[i]->ClosedNow())
                        continue;
                    any = true;
                    ++reopened_;
                    try {
                        clients_[i]->SetSourceAddress(rig_.Receiver(),
                                                      Address(static_cast<int>(i)));
                        clients_[i]->Connect(rig_.Port());
                    } catch (const std::exception&) {
                        // Refused at the limit: tried again in the next pass.
                    }
                }
                if (!any)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~TSilentFlood()
    {
        stop_ = true;
        thread_.join();
    }
    TSilentFlood(const TSilentFlood&) = delete;
    TSilentFlood& operator=(const TSilentFlood&) = delete;

    int64_t Reopened() const { return reopened_; }

private:
    static std::string Address(int i) { return Format("203.0.113.%d", 1 + i); }

    TStormRig& rig_;
    TClients clients_;
    std::atomic<bool> stop_ = false;
    std::atomic<int64_t> reopened_ = 0;
    std::thread thread_;
};

// Moves the clock as real time goes, until it goes.
class TRealTimeMover {
public:
    explicit TRealTimeMover(TMockClock& clock)
        : thread_([this, &clock] {
              while (!stop_) {
                  clock.Advance(1);
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          })
    {}
    ~TRealTimeMover()
    {
        stop_ = true;
        thread_.join();
    }
    TRealTimeMover(const TRealTimeMover&) = delete;
    TRealTimeMover& operator=(const TRealTimeMover&) = delete;

private:
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

}  // namespace

// One account logs on from one address until every connection is taken and goes on logging
// on: a classmate elsewhere and one at his address, his own account from elsewhere and a
// handshake that has not logged on all get in, each at its first try; each of his logons past
// the limit costs one of his own connections, never one of an account that holds only what a
// user's program needs, nor one of an account that stores objects within its quarter of the
// limit. His account's cuts are logged once.
TEST(NetReceiver, OneAccountThatTakesEveryConnectionGivesWayToEachNewcomer)
{
    constexpr int kLimit = 16;
    TStormRig rig({Format("MaxConnections=%d", kLimit)});
    const uint16_t port = rig.Port();
    TClients kept;
    for (int i = 0; i < TNetReceiver::kAccountConnections; ++i) {
        kept.push_back(ClientAt(rig, "198.51.100.9"));
        ASSERT_TRUE(LogsOn(*kept.back(), port, "pupil"));
    }
    for (int i = 0; i < kLimit / 4; ++i) {
        kept.push_back(ClientAt(rig, "198.51.100.10"));
        ASSERT_TRUE(LogsOn(*kept.back(), port, "staff", true));
    }
    TClients flood;
    for (int i = static_cast<int>(kept.size()); i < kLimit; ++i) {
        flood.push_back(ClientAt(rig, "192.0.2.1"));
        ASSERT_TRUE(LogsOn(*flood.back(), port, "flooder"));
    }
    ASSERT_TRUE(rig.WaitForHubConnections(kLimit));
    // He goes on, a few logons at a time, keeping every connection he gets.
    std::atomic<bool> stop = false;
    std::atomic<int> floodLogons = 0;
    std::vector<std::thread> flooders;
    for (int t = 0; t < 3; ++t)
        flooders.emplace_back([&] {
            TClients mine;
            while (!stop && mine.size() < 200) {
                mine.push_back(ClientAt(rig, "192.0.2.1"));
                if (LogsOn(*mine.back(), port, "flooder"))
                    ++floodLogons;
            }
            while (!stop)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
    const auto waitFloodLogons = [&](int count) {
        const int64_t deadline = MonotonicMs() + 60000;
        while (floodLogons < count && MonotonicMs() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return floodLogons >= count;
    };
    EXPECT_TRUE(waitFloodLogons(kLimit));

    struct Newcomer {
        const char* name;
        const char* address;
        const char* account;  // none: handshakes only
    };
    const Newcomer newcomers[] = {
        {"a classmate elsewhere", "198.51.100.2", "classmate1"},
        {"a classmate at his address", "192.0.2.1", "classmate2"},
        {"his own account elsewhere", "198.51.100.3", "flooder"},
        {"a handshake that has not logged on", "198.51.100.4", nullptr},
    };
    TClients in;
    for (const Newcomer& n : newcomers) {
        SCOPED_TRACE(n.name);
        in.push_back(ClientAt(rig, n.address));
        if (n.account) {
            EXPECT_TRUE(LogsOn(*in.back(), port, n.account));
            EXPECT_TRUE(Answers(*in.back(), "in"));
        } else {
            // Its place is its own: it may log on when it likes.
            EXPECT_NO_THROW(in.back()->Handshake(port));
            EXPECT_EQ(Decode(in.back()->Call(LogonRequest())), "OK:");
        }
    }
    // His logons go on past the limit many times over; the classmates and the accounts that
    // hold a program's few connections keep theirs.
    EXPECT_TRUE(waitFloodLogons(floodLogons + 2 * kLimit));
    EXPECT_TRUE(Answers(*in[0], "still"));
    EXPECT_TRUE(Answers(*in[1], "still"));
    for (auto& client : kept)
        EXPECT_TRUE(Answers(*client, "still"));
    stop = true;
    for (std::thread& t : flooders)
        t.join();
    EXPECT_EQ(rig.CountLogLines("Connection limit reached: account flooder holds"), 1);
    EXPECT_EQ(rig.CountLogLines("account pupil"), 0);
    EXPECT_EQ(rig.CountLogLines("account staff"), 0);
    EXPECT_EQ(rig.CountLogLines("account classmate"), 0);
}

// Connects that never send a byte, from as many addresses as there is room for and opened again
// whenever cut, beside a class at one address that logs on a few at a time: every student gets
// in at his one try, and keeps his connection, while the silent ones take no place (the server
// has nothing to do for them), wait in the lobby and go once they have waited the receive
// time-out. The clock runs as real time does; the silent connects have waited that long, or have
// only just come.
TEST(NetReceiver, SilentConnectionsFromManyAddressesCutNoHandshakeOfAClass)
{
    constexpr int kLimit = 48, kSilent = 44, kClass = 40, kAtATime = 8;
    constexpr char kClassAddress[] = "198.51.100.20";
    for (const int64_t silence : {int64_t{TNetReceiver::kDefaultReceiveTimeout + 1}, int64_t{0}}) {
        SCOPED_TRACE(Format("silent for %lld ms", static_cast<long long>(silence)));
        TMockClock clock(1000000);
        TStormRig rig({Format("MaxConnections=%d", kLimit)});
        TSilentFlood silent(rig, kSilent);
        ASSERT_TRUE(Eventually([&] { return rig.Receiver().LobbyConnects() == kSilent; }));
        EXPECT_EQ(rig.HubConnections(), 0);
        clock.Advance(silence);
        TRealTimeMover mover(clock);
        TClients in = ClassLogsOn(rig, kClassAddress, kClass, kAtATime);
        EXPECT_EQ(static_cast<int>(in.size()), kClass);
        EXPECT_EQ(Answering(in), kClass);
        EXPECT_EQ(rig.HubConnections(), kClass);
        // Past their time they went, and came again to wait.
        if (silence > 0) {
            EXPECT_GE(silent.Reopened(), kSilent);
        }
    }
}

// A client whose hello comes a while after his connect, as on a busy machine, at a server full
// of one account's connections, or beside connects that send nothing: he waits without a place
// and costs nobody his until he speaks, then gets one (the account's crowded connections give way
// at once; the silent connects hold none) and logs on, his time in the lobby counted as his own.
// A connect that never speaks never gets one: it goes when it has waited the receive time-out.
// The clock moves only when the test says.
TEST(NetReceiver, AHelloThatComesLateWaitsForAPlaceAndGetsOne)
{
    constexpr int kLimit = 8;
    for (const bool silentServer : {false, true}) {
        SCOPED_TRACE(silentServer ? "beside silent connects" : "beside one account's logons");
        TMockClock clock(1000000);
        TStormRig rig({Format("MaxConnections=%d", kLimit), "ReceiveTimeout=60000"});
        const uint16_t port = rig.Port();
        TClients flood;
        const auto floodLogon = [&] {
            flood.push_back(ClientAt(rig, "192.0.2.1"));
            return LogsOn(*flood.back(), port, "flooder");
        };
        std::unique_ptr<TSilentFlood> silent;
        if (silentServer) {
            silent = std::make_unique<TSilentFlood>(rig, kLimit);
        } else {
            for (int i = 0; i < kLimit; ++i)
                ASSERT_TRUE(floodLogon());
            ASSERT_TRUE(rig.WaitForHubConnections(kLimit));
        }
        auto late = ClientAt(rig, "198.51.100.2");
        late->Connect(port);
        auto bare = ClientAt(rig, "198.51.100.3");
        bare->Connect(port);
        const int waiting = silentServer ? kLimit + 2 : 2;
        ASSERT_TRUE(Eventually([&] { return rig.Receiver().LobbyConnects() == waiting; }));
        // Newcomers that speak while his hello is on its way: the account's go for them.
        if (!silentServer) {
            for (int i = 0; i < 4; ++i)
                EXPECT_TRUE(floodLogon());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(late->ClosedNow());
        clock.Advance(TPlaceOrder::Allowance(0));
        EXPECT_NO_THROW(late->SendHello());
        EXPECT_NO_THROW(late->ReadServerHelloAndSendSecret());
        EXPECT_NO_THROW(late->ReadServerGreeting());
        std::string logon;
        EXPECT_NO_THROW(logon = Decode(late->Call(StudentLogonRequest("late"))));
        EXPECT_EQ(logon, "OK:");
        EXPECT_TRUE(Answers(*late, "in"));
        EXPECT_FALSE(bare->ClosedNow());
        clock.Advance(60001 - TPlaceOrder::Allowance(0));
        EXPECT_TRUE(bare->WaitClosed());
        EXPECT_TRUE(rig.WaitForLogLine("sent no hello in time."));
        EXPECT_TRUE(Answers(*late, "still"));
    }
}

// A connect that waits in the lobby leaves it as soon as its peer closes it, whether it had
// spoken or not: a flood of connects that send a byte and close costs its peers nothing, and
// must not fill the lobby for those still waiting. The clock stands, so nothing waits past its
// time, and the member keeps his place, so nobody gets one.
TEST(NetReceiver, AConnectClosedWhileItWaitsLeavesTheLobby)
{
    constexpr int kWaiting = 8;
    TMockClock clock(1000000);
    TStormRig rig({"MaxConnections=1"});
    TStormTestClient member(TestServerKey());
    member.Handshake(rig.Port());
    EXPECT_EQ(Decode(member.Call(LogonRequest())), "OK:");
    TClients waiting;
    for (int i = 0; i < kWaiting; ++i) {
        waiting.push_back(ClientAt(rig, Format("203.0.113.%d", 1 + i % 3)));
        waiting.back()->Connect(rig.Port());
        if (i % 4 != 0)
            waiting.back()->SendBytes(i % 4 == 1 ? "\x01" : waiting.back()->HelloBytes());
    }
    ASSERT_TRUE(Eventually([&] { return rig.Receiver().LobbyConnects() == kWaiting; }));
    for (int i = 0; i < kWaiting; i += 2)
        waiting[static_cast<size_t>(i)]->Close();
    EXPECT_TRUE(Eventually([&] { return rig.Receiver().LobbyConnects() == kWaiting / 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(rig.Receiver().LobbyConnects(), kWaiting / 2);
    for (int i = 1; i < kWaiting; i += 2)
        EXPECT_FALSE(waiting[static_cast<size_t>(i)]->ClosedNow());
    EXPECT_TRUE(Answers(member, "still"));
}

// Before its logon a peer takes no request but its first logon, whatever it sends (the server's
// time is not counted): from a connection whose logon was refused for its password, or that
// asked anything else before logon, nothing is read after its third refusal; one told to wait is
// not refused by that, but can only go on refused. At a server where nobody waits for its place
// its own time past its allowances costs it nothing (a slow or lossy peer is slow, not late):
// it goes at the receive time-out. The clock moves only when the test says.
TEST(NetReceiver, AConnectionHasABoundedTimeToLogOn)
{
    enum TAsk { Echo, LogonToldToWait, LogonRefused, Logon };
    struct TStep {
        int64_t Wait;  // the peer's time before it
        TAsk Ask;
        bool Ok;  // answered "OK:", else refused
    };
    struct Case {
        const char* name;
        std::vector<TStep> steps;
        int answered;  // steps answered before it is closed
    };
    // Its time to log on on 127.0.0.1.
    constexpr int64_t kTime = TPlaceOrder::kLogonAllowances * TPlaceOrder::Allowance(0);
    constexpr int64_t kStep = kTime * 2 / 5;
    const Case cases[] = {
        {"an echo every two fifths of its time",
         {{kStep, Echo, false}, {kStep, Echo, false}, {kStep, Echo, false}},
         3},
        {"told to wait every two fifths of its time",
         {{kStep, LogonToldToWait, false},
          {kStep, LogonToldToWait, false},
          {kStep, LogonToldToWait, false}},
         3},
        {"refused three times within its time",
         {{kStep, LogonRefused, false},
          {kStep, LogonRefused, false},
          {kStep / 4, LogonRefused, false},
          {0, Echo, true}},
         3},
        {"refused, then logons",
         {{100, LogonRefused, false}, {100, Logon, false}, {100, Logon, false}, {0, Echo, true}},
         3},
        {"in near the end of its time", {{kTime - 100, Logon, true}, {1000000, Echo, true}}, 2},
        {"silent past its time, within the receive time-out", {{kTime + 1, Logon, true}}, 1},
        {"silent past the receive time-out", {{60001, Logon, true}}, 0},
    };
    TMockClock clock(1000000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TStormRig rig({"ReceiveTimeout=60000"});
        TStormTestClient client(TestServerKey(), 2000);
        client.Handshake(rig.Port());
        int answered = 0;
        for (const TStep& step : c.steps) {
            clock.Advance(step.Wait);
            try {
                const std::string reply =
                    Decode(client.Call(step.Ask == Echo              ? EchoRequest("hello")
                                       : step.Ask == Logon           ? LogonRequest()
                                       : step.Ask == LogonToldToWait ? RefusedLogonRequest(true)
                                                                     : RefusedLogonRequest()));
                EXPECT_EQ(reply.rfind(step.Ok ? "OK:" : "ERR:", 0), 0u) << reply;
            } catch (const std::exception&) {
                break;
            }
            ++answered;
        }
        EXPECT_EQ(answered, c.answered);
        if (answered < static_cast<int>(c.steps.size())) {
            // Its time to log on over, a connect wakes the receiver to see it.
            clock.Advance(2 * 60000);
            TStormTestClient waking(TestServerKey());
            waking.Connect(rig.Port());
            EXPECT_TRUE(client.WaitClosed());
            waking.Close();
            EXPECT_TRUE(rig.WaitForHubConnections(0));
        }
    }
}

// A logon whose refusal the server holds a while (its throttle slowing a guesser) gives its
// place at the server's logon checks back once the server has decided: guessers from a few
// addresses, each refused and held past any wait, leave the checks free for a student of a
// class where nobody is in yet. Their connections can log on no more, and at a full server they
// give way first. The clock stands: the held refusals never leave.
TEST(NetReceiver, ALogonWhoseRefusalIsHeldGivesItsPlaceAtTheServerBack)
{
    constexpr int kGuessers = TNetReceiver::kUnprovenLogonsAtServer + 4;
    TMockClock clock(1000000);
    TStormRig rig({Format("MaxConnections=%d", kGuessers + 1)});
    rig.HoldRefusals(30000);
    TClients guessers;
    for (int i = 0; i < kGuessers; ++i) {
        guessers.push_back(ClientAt(rig, Format("192.0.2.%d", 1 + i)));
        guessers.back()->Handshake(rig.Port());
        guessers.back()->SendMessage(RefusedLogonRequest());
    }
    EXPECT_TRUE(Eventually([&] { return rig.Served() == kGuessers; }));
    auto student = ClientAt(rig, "198.51.100.20");
    EXPECT_TRUE(LogsOn(*student, rig.Port(), "first"));
    // The server is full now: a newcomer takes a guesser's place, not the student's.
    auto second = ClientAt(rig, "198.51.100.20");
    EXPECT_TRUE(LogsOn(*second, rig.Port(), "second"));
    int cut = 0;
    for (auto& guesser : guessers)
        cut += guesser->ClosedNow() ? 1 : 0;
    EXPECT_EQ(cut, 1);
    EXPECT_TRUE(Answers(*student, "still"));
}

// A student who mistypes his password ends his own connection's claim and nobody else's: at a
// full server his refused connection gives way to a newcomer, while his classmates' connections
// at the same address, their steps due and within their time, keep their places and the next
// newcomer waits. The clock moves only when the test says.
TEST(NetReceiver, AMistypedPasswordCostsTheClassNothingButItsOwnConnection)
{
    constexpr char kClassAddress[] = "198.51.100.20";
    TMockClock clock(1000000);
    TStormRig rig({"MaxConnections=4"});
    TClients classmates;
    for (int i = 0; i < 3; ++i) {
        classmates.push_back(ClientAt(rig, kClassAddress));
        classmates.back()->Handshake(rig.Port());  // his logon is due
    }
    auto typo = ClientAt(rig, kClassAddress);
    typo->Handshake(rig.Port());
    EXPECT_EQ(Decode(typo->Call(RefusedLogonRequest())).rfind("ERR:", 0), 0u);
    auto newcomer = ClientAt(rig, "203.0.113.5");
    EXPECT_TRUE(LogsOn(*newcomer, rig.Port(), "elsewhere"));
    EXPECT_TRUE(typo->WaitClosed());
    auto next = ClientAt(rig, "203.0.113.6");
    next->Connect(rig.Port());
    next->SendHello();
    ASSERT_TRUE(Eventually([&] { return rig.Receiver().LobbyConnects() == 1; }));
    clock.Advance(TPlaceOrder::Allowance(0) - 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (auto& classmate : classmates) {
        EXPECT_FALSE(classmate->ClosedNow());
        EXPECT_EQ(Decode(classmate->Call(StudentLogonRequest())), "OK:");
    }
}

// The time a peer takes is measured, and what it claims is bounded: a peer 200 ms away keeps its
// place through a step of its round trips' time and logs on, while a near one is late once a
// second has passed, and one whose round trip looks two seconds long is given no more than the
// longest round trip's allowance. The clock moves only when the test says.
TEST(NetReceiver, APeerFarAwayIsGivenTheTimeItsRoundTripsTake)
{
    constexpr int64_t kFarMs = 200, kClaimedMs = 2000;
    static_assert(TPlaceOrder::Allowance(kClaimedMs) <
                  TPlaceOrder::kPeerSlackMs + TPlaceOrder::kRoundTripsPerStep * kClaimedMs);
    TMockClock clock(1000000);
    TStormRig rig({"MaxConnections=3"});
    TStormTestClient near(TestServerKey()), far(TestServerKey()), claimer(TestServerKey());
    int connected = 0;
    std::string farHello;
    // The test client tells the receiver its round trip as it connects; each sends its hello
    // at once, and the server waits for its secret.
    for (auto [client, rtt] : {std::pair{&near, int64_t{-1}}, std::pair{&far, kFarMs},
                               std::pair{&claimer, kClaimedMs}}) {
        client->SetSourceAddress(rig.Receiver(), Format("198.51.100.%d", 1 + connected));
        client->SetRoundTrip(rtt);
        client->Connect(rig.Port());
        client->SendHello();
        const std::string hello = client->ReadServerHelloBytes();
        if (client == &far)
            farHello = hello;
        ASSERT_TRUE(rig.WaitForHubConnections(++connected));
    }
    TClients newcomers;
    for (int i = 0; i < 3; ++i) {
        newcomers.push_back(ClientAt(rig, Format("203.0.113.%d", 1 + i)));
        newcomers.back()->Connect(rig.Port());
        newcomers.back()->SendHello();
    }
    ASSERT_TRUE(Eventually([&] { return rig.Receiver().LobbyConnects() == 3; }));
    clock.Advance(TPlaceOrder::Allowance(0));
    EXPECT_TRUE(near.WaitClosed());
    clock.Advance(TPlaceOrder::Allowance(kFarMs) - 1 - TPlaceOrder::Allowance(0));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(far.ClosedNow());
    EXPECT_NO_THROW(
        far.SendBytes(far.SecretFor(reinterpret_cast<const uint8_t*>(farHello.data()))));
    EXPECT_NO_THROW(far.ReadServerGreeting());
    EXPECT_EQ(Decode(far.Call(StudentLogonRequest("far"))), "OK:");
    EXPECT_FALSE(claimer.ClosedNow());
    clock.Advance(TPlaceOrder::Allowance(TPlaceOrder::kMaxRoundTripMs) -
                  TPlaceOrder::Allowance(kFarMs) + 1);
    EXPECT_TRUE(claimer.WaitClosed());
    EXPECT_TRUE(Answers(far, "still"));
}

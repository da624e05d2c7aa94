// The lobby of a full receiver over TCP: connects judged by what their sockets hold, whenever the
// receiver looks; steps begun and not finished that give way to whole ones; claims that end once
// a peer has spent its allowance; and a lobby that stays within the receiver's share of the
// process's descriptors.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tech/core/FileUtils.h"
#include "tech/core/ProcessUtils.h"
#include "tech/storm/tests/HolderSearch.h"
#include "testing/EnvOverride.h"
#include "testing/Eventually.h"
#include "testing/MockClock.h"
#include "testing/OpenFiles.h"
#include "testing/TempDir.h"

namespace {

using holdersearch::ClientAt;
using TLobbyClients = std::vector<std::unique_ptr<TStormTestClient>>;

constexpr char kLobbyChildVariable[] = "OX_NET_RECEIVER_LOBBY_CHILD";

// Connects from address that each send one byte of a hello and then nothing.
TLobbyClients OneByteConnects(TStormRig& rig, int count, const std::string& address)
{
    TLobbyClients clients;
    for (int i = 0; i < count; ++i) {
        clients.push_back(ClientAt(rig, address));
        clients.back()->Connect(rig.Port());
        clients.back()->SendBytes(clients.back()->HelloBytes().substr(0, 1));
    }
    return clients;
}

// A student at his class's address shakes hands and logs on, his connection kept among students:
// the server's reply, or what failed.
std::string StudentLogsOn(TStormRig& rig, TLobbyClients& students, const std::string& name)
{
    students.push_back(std::make_unique<TStormTestClient>(TestServerKey(), 3000));
    TStormTestClient& student = *students.back();
    student.SetSourceAddress(rig.Receiver(), "198.51.100.20");
    try {
        student.Handshake(rig.Port());
        return Decode(student.Call(StudentLogonRequest(name)));
    } catch (const std::exception& e) {
        return e.what();
    }
}

int CountClosed(const TLobbyClients& clients)
{
    int closed = 0;
    for (const auto& c : clients)
        closed += c->ClosedNow() ? 1 : 0;
    return closed;
}

// Blocks the receiver's thread in its next private-key step until released (bounded), so that
// the connects made meanwhile wait in the system's queue, their hellos in their sockets, and are
// accepted in one round.
class TReceiverPause {
public:
    explicit TReceiverPause(TStormRig& rig) : rig_(rig)
    {
        rig_.Receiver().SetHandshakeWork([this] {
            if (done_)
                return;
            paused_ = true;
            const int64_t until = MonotonicMs() + 10000;
            while (!release_ && MonotonicMs() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            done_ = true;
        });
    }
    ~TReceiverPause() { Release(); }
    TReceiverPause(const TReceiverPause&) = delete;
    TReceiverPause& operator=(const TReceiverPause&) = delete;

    bool WaitPaused()
    {
        return Eventually([this] { return paused_.load(); });
    }
    void Release() { release_ = true; }

private:
    TStormRig& rig_;
    std::atomic<bool> paused_ = false, release_ = false, done_ = false;
};

}  // namespace

// A full lobby of connects that sent one byte of a hello, and then a round of accepts that brings
// whole hellos, each already in its socket when it is accepted: every one of them stays, and one
// of the one-byte connects goes for each. None goes for being silent in the round it came in.
TEST(NetReceiverLobby, WholeHellosAcceptedInOneRoundAllStay)
{
    constexpr int kLimit = 2, kLobby = kLimit * TNetReceiver::kLobbyPerPlace, kNewcomers = 8;
    TStormRig rig({Format("MaxConnections=%d", kLimit), "HandshakeThreads=0"});
    auto member = ClientAt(rig, "198.51.100.9");
    member->Handshake(rig.Port());
    ASSERT_EQ(Decode(member->Call(LogonRequest())), "OK:");
    // One of them takes the free place, the others fill the lobby.
    TLobbyClients fill = OneByteConnects(rig, kLobby + 1, "203.0.113.1");
    ASSERT_TRUE(Eventually([&] { return rig.Receiver().LobbyConnects() == kLobby; }));
    ASSERT_TRUE(rig.WaitForHubConnections(kLimit));

    TReceiverPause pause(rig);
    auto blocker = ClientAt(rig, "198.51.100.10");
    blocker->Connect(rig.Port());
    blocker->SendHello();
    ASSERT_TRUE(pause.WaitPaused());
    TLobbyClients newcomers;
    for (int i = 0; i < kNewcomers; ++i) {
        newcomers.push_back(ClientAt(rig, "198.51.100.20"));
        newcomers.back()->Connect(rig.Port(), true);
        newcomers.back()->SendHello();
    }
    pause.Release();
    // The blocker's place was a one-byte connect's; each newcomer takes another's in the lobby.
    EXPECT_TRUE(Eventually([&] { return CountClosed(fill) == 1 + kNewcomers; }))
        << CountClosed(fill);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(CountClosed(newcomers), 0);
    EXPECT_EQ(rig.Receiver().LobbyConnects(), kLobby);
    EXPECT_FALSE(blocker->ClosedNow());
}

// Places held by connects that sent one byte of a hello: a student's whole hello takes one at
// once, while the clock stands and none of them is late; the one-byte connects waiting in the
// lobby take none. The clock moves only when the test says.
TEST(NetReceiverLobby, OneByteConnectsGiveWayToAWholeHelloAtOnce)
{
    constexpr int kLimit = 4;
    TMockClock clock(1000000);
    TStormRig rig({Format("MaxConnections=%d", kLimit)});
    TLobbyClients placed = OneByteConnects(rig, kLimit, "203.0.113.1");
    ASSERT_TRUE(rig.WaitForHubConnections(kLimit));
    TLobbyClients waiting = OneByteConnects(rig, 4, "203.0.113.2");
    ASSERT_TRUE(Eventually([&] { return rig.Receiver().LobbyConnects() == 4; }));
    TLobbyClients students;
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(StudentLogsOn(rig, students, Format("student%d", i)), "OK:");
    EXPECT_EQ(CountClosed(placed), 2);
    EXPECT_EQ(CountClosed(waiting), 0);
    EXPECT_EQ(rig.Receiver().LobbyConnects(), 4);
}

// Connects that sent one byte of a hello and nothing more while their own time ran out take no
// place once one frees: placed, they could only be cut at once and come back, a place's work
// each time. They wait on in the lobby, wanting no place; those placed are not cut for them, and
// one gives way to a student's whole hello. The clock moves only when the test says.
TEST(NetReceiverLobby, OneByteConnectsPastTheirTimeTakeNoPlace)
{
    constexpr int kLimit = 2;
    constexpr int64_t kAllowance = TPlaceOrder::Allowance(0);
    TMockClock clock(1000000);
    TStormRig rig({Format("MaxConnections=%d", kLimit)});
    TLobbyClients placed = OneByteConnects(rig, kLimit, "203.0.113.1");
    ASSERT_TRUE(rig.WaitForHubConnections(kLimit));
    TLobbyClients waiting = OneByteConnects(rig, 6, "203.0.113.2");
    ASSERT_TRUE(Eventually([&] { return rig.Receiver().LobbyConnects() == 6; }));
    clock.Advance(TPlaceOrder::kLogonAllowances * kAllowance + 1);
    EXPECT_TRUE(Eventually([&] { return !rig.Receiver().LobbyWantsPlace(); }));
    TLobbyClients students;
    EXPECT_EQ(StudentLogsOn(rig, students, "student"), "OK:");
    EXPECT_EQ(CountClosed(placed), 1);
    EXPECT_EQ(CountClosed(waiting), 0);
    EXPECT_EQ(rig.Receiver().LobbyConnects(), 6);
    EXPECT_EQ(rig.HubConnections(), kLimit);
}

// A connection not logged on is cut for its own time only while a connect waits that would take
// its place: alone at a full server it keeps it past its allowances; once part of a hello waits
// within its own time, it goes and that connect takes its place. The clock moves only when the
// test says.
TEST(NetReceiverLobby, AConnectionPastItsTimeIsCutOnlyWhileItsPlaceIsWanted)
{
    constexpr int64_t kTime = TPlaceOrder::kLogonAllowances * TPlaceOrder::Allowance(0);
    for (const bool wanted : {false, true}) {
        SCOPED_TRACE(wanted ? "a connect waits" : "nobody waits");
        TMockClock clock(1000000);
        TStormRig rig({"MaxConnections=1", "ReceiveTimeout=60000"});
        TStormTestClient slow(TestServerKey(), 2000);
        slow.Handshake(rig.Port());
        clock.Advance(kTime - 200);
        TLobbyClients newcomers;
        if (wanted) {
            newcomers = OneByteConnects(rig, 1, "203.0.113.7");
            ASSERT_TRUE(Eventually([&] { return rig.Receiver().LobbyWantsPlace(); }));
        }
        clock.Advance(400);
        if (wanted) {
            EXPECT_TRUE(rig.WaitForLogLine("has not logged on in time."));
            EXPECT_TRUE(slow.WaitClosed());
            EXPECT_TRUE(Eventually([&] { return rig.Receiver().LobbyConnects() == 0; }));
            EXPECT_EQ(CountClosed(newcomers), 0);
        } else {
            EXPECT_EQ(Decode(slow.Call(LogonRequest())), "OK:");
        }
    }
}

// A class whose students left and come again behind the same router is the class it was: its
// address, proven by a logon a while ago, keeps its connects in a lobby full of whole hellos from
// as many addresses as the lobby holds, where an address never proven keeps one. The class's
// hellos are in their sockets when they are accepted. The clock moves only when the test says.
TEST(NetReceiverLobby, AClassThatLeftComesBackProven)
{
    constexpr int kLimit = 2, kLobby = kLimit * TNetReceiver::kLobbyPerPlace, kClass = 4;
    TMockClock clock(1000000);
    TStormRig rig({Format("MaxConnections=%d", kLimit), "HandshakeThreads=0"});
    {
        TLobbyClients first;
        ASSERT_EQ(StudentLogsOn(rig, first, "student"), "OK:");
    }
    ASSERT_TRUE(rig.WaitForHubConnections(0));
    auto member = ClientAt(rig, "198.51.100.9");
    member->Handshake(rig.Port());
    ASSERT_EQ(Decode(member->Call(LogonRequest())), "OK:");
    auto stalled = ClientAt(rig, "203.0.113.1");
    stalled->Connect(rig.Port());
    stalled->SendHello();
    ASSERT_TRUE(rig.WaitForHubConnections(kLimit));
    TLobbyClients fill;
    for (int i = 0; i < kLobby; ++i) {
        fill.push_back(ClientAt(rig, Format("203.0.%d.%d", 1 + i / 200, 1 + i % 200)));
        fill.back()->Connect(rig.Port());
        fill.back()->SendHello();
    }
    ASSERT_TRUE(Eventually([&] { return rig.Receiver().LobbyConnects() == kLobby; }));

    // The stalled hello's claim runs out: one of the lobby's takes its place, and that place's
    // handshake holds the receiver while the class connects.
    TReceiverPause pause(rig);
    clock.Advance(TPlaceOrder::Allowance(0) + 1);
    ASSERT_TRUE(pause.WaitPaused());
    TLobbyClients again;
    for (int i = 0; i < kClass; ++i) {
        again.push_back(ClientAt(rig, "198.51.100.20"));
        again.back()->Connect(rig.Port(), true);
        again.back()->SendHello();
    }
    const int before = CountClosed(fill);
    pause.Release();
    // The first takes the room the placed one left, each other one an unproven address's.
    EXPECT_TRUE(Eventually([&] { return CountClosed(fill) == before + kClass - 1; }))
        << CountClosed(fill) - before;
    EXPECT_TRUE(Eventually([&] { return rig.Receiver().LobbyConnects() == kLobby; }));
    EXPECT_EQ(CountClosed(again), 0);
}

// Connects that have sent nothing take no place, whether or not one is free, and wait in the
// lobby: at a server with room, more of them than a full server's lobby holds all wait, none
// turned away, and each gets a place as soon as it speaks. The clock stands: the clients' steps
// one after another take none of their time.
TEST(NetReceiverLobby, SilentConnectsWaitWherePlacesAreFree)
{
    constexpr int kSilent = 150;
    TMockClock clock(1000000);
    TStormRig rig;
    ASSERT_LT(TNetReceiver::LobbySize(TNetReceiver::EffectiveConnectionLimit(0, 20000), 20000),
              static_cast<size_t>(kSilent));
    TLobbyClients silent;
    for (int i = 0; i < kSilent; ++i) {
        silent.push_back(ClientAt(rig, Format("203.0.113.%d", 1 + i % 200)));
        silent.back()->Connect(rig.Port());
    }
    ASSERT_TRUE(Eventually([&] { return rig.Receiver().LobbyConnects() == kSilent; }));
    EXPECT_EQ(rig.HubConnections(), 0);
    EXPECT_EQ(CountClosed(silent), 0);
    for (auto& c : silent)
        c->SendHello();
    EXPECT_TRUE(rig.WaitForHubConnections(kSilent));
    for (auto& c : silent) {
        EXPECT_NO_THROW(c->ReadServerHelloAndSendSecret());
        EXPECT_NO_THROW(c->ReadServerGreeting());
    }
    EXPECT_EQ(Decode(silent.back()->Call(LogonRequest())), "OK:");
}

// A peer that sends each step of its handshake just inside a step's allowance claims one
// allowance in all: once it has spent that of its own, a newcomer that waits takes its place.
// The clock moves only when the test says.
TEST(NetReceiverLobby, APeerPacingItsStepsHoldsItsPlaceOneAllowanceInAll)
{
    constexpr int64_t kAllowance = TPlaceOrder::Allowance(0);
    TMockClock clock(1000000);
    TStormRig rig({"MaxConnections=1"});
    auto pacer = ClientAt(rig, "203.0.113.1");
    pacer->Connect(rig.Port());
    ASSERT_TRUE(Eventually([&] { return rig.Receiver().LobbyConnects() == 1; }));
    clock.Advance(kAllowance - 10);
    pacer->SendHello();
    ASSERT_TRUE(Eventually([&] { return pacer->BytesWaiting() >= kStormServerHelloSize; }));
    auto student = ClientAt(rig, "198.51.100.20");
    student->Connect(rig.Port());
    student->SendHello();
    ASSERT_TRUE(Eventually([&] { return rig.Receiver().LobbyConnects() == 1; }));
    // Its secret, within a step's allowance but past what is left of its claim.
    clock.Advance(20);
    EXPECT_TRUE(pacer->WaitClosed());
    EXPECT_NO_THROW(student->ReadServerHelloAndSendSecret());
    EXPECT_NO_THROW(student->ReadServerGreeting());
    std::string reply;
    EXPECT_NO_THROW(reply = Decode(student->Call(StudentLogonRequest("student"))));
    EXPECT_EQ(reply, "OK:");
}

// Run only as the second process of the test below, under a low open files limit of its own.
TEST(NetReceiverLobbyChild, Run)
{
    const char* portFile = std::getenv(kLobbyChildVariable);
    if (!portFile)
        GTEST_SKIP() << "runs only as the second process of ALobbyFullOfConnectsLeavesTheProcess"
                        "ItsDescriptors";
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = 300;
    ::setrlimit(RLIMIT_NOFILE, &files);
    std::string result;
    {
        TStormRig rig;
        (void)TClock::NowMs();
        {
            std::ofstream(std::string(portFile) + ".part") << rig.Port() << "\n";
            std::filesystem::rename(std::string(portFile) + ".part", portFile);
        }
        // The parent's connects take every place and fill the lobby.
        const int64_t until = MonotonicMs() + 30000;
        while (rig.Receiver().LobbyConnects() == 0 && MonotonicMs() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const size_t opened = FilesOpenable(100);
        int refused = 0;
        for (const std::string& line : rig.Log().Lines())
            refused += line.find("no file descriptor left") != std::string::npos ? 1 : 0;
        result = Format("%d|%d|%d|%d", static_cast<int>(opened), refused, rig.HubConnections(),
                        rig.Receiver().LobbyConnects());
    }
    std::printf("lobby-descriptors:%s\n", result.c_str());
    std::fflush(stdout);
}

// Under an open files limit of 300, a flood of connects that each send one byte and stay fills
// every place and the lobby: the receiver never runs out of descriptors, and the rest of the
// process can still open files.
TEST(NetReceiverLobby, ALobbyFullOfConnectsLeavesTheProcessItsDescriptors)
{
    TTempDir dir;
    const std::string portFile = dir.File("port");
    TEnvOverride env(kLobbyChildVariable, portFile.c_str());
    std::atomic<int> code = -1;
    std::string text;
    std::thread child([&] {
        TFastMemoryStream input, output;
        code = ExecuteWithPipes(GetProgramFileName(), {"--gtest_filter=NetReceiverLobbyChild.Run"},
                                input, output, 120000);
        text = output.ToString();
    });
    ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(portFile) || code >= 0; }));
    int port = 0;
    std::ifstream(portFile) >> port;
    std::vector<std::unique_ptr<TStormTestClient>> flood;
    for (int i = 0; i < 400 && code < 0; ++i) {
        flood.push_back(std::make_unique<TStormTestClient>(TestServerKey(), 2000));
        try {
            flood.back()->Connect(static_cast<uint16_t>(port));
            flood.back()->SendBytes(flood.back()->HelloBytes().substr(0, 1));
        } catch (const std::exception&) {
            // refused at a full lobby: it is counted below as closed
        }
    }
    child.join();
    const size_t at = text.find("lobby-descriptors:");
    ASSERT_NE(at, std::string::npos) << text;
    int opened = 0, refused = 0, places = 0, lobby = 0;
    ASSERT_EQ(std::sscanf(text.c_str() + at, "lobby-descriptors:%d|%d|%d|%d", &opened, &refused,
                          &places, &lobby),
              4)
        << text;
    EXPECT_EQ(refused, 0) << text;
    EXPECT_GE(opened, 32) << text;
    EXPECT_EQ(places, TNetReceiver::EffectiveConnectionLimit(0, 300)) << text;
    EXPECT_EQ(lobby, static_cast<int>(TNetReceiver::LobbySize(places, 300))) << text;
    EXPECT_EQ(code, 0) << text;
}

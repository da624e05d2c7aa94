#pragma once
// A search over the ways connections that never log on can behave at a full server, each way
// tried beside a class that logs on: a strategy is drawn at random from a space (what is sent
// before logon, at what pace, whether replies are read, from which addresses, when a connection
// cut or refused comes again, what round trip it makes the server measure), the holders play it
// against a receiver on the model clock, and a class at one address logs on a few students at a
// time and stays connected. Holders come and go all at once on real sockets, so the receiver
// meets rounds of accepts whose connects' bytes already wait in their sockets; floods of
// connects that send nothing or one byte of a hello fill the lobby past its size; and a holder
// may claim a long round trip and pace each step of its handshake just inside what that claim
// allows; whole hellos and hellos of garbage come in floods from pools larger than the lobby,
// and the class may sit behind a link that loses its packets (each lost one comes again when
// TCP resends it). A trial may also be played on the real clock (Real), where the server's work,
// the holders' pace and the class's round trips take real time, the kernel's own. The server's work
// is charged: every request a processor takes costs its time on the model clock at one of the
// server's cores, which the work moves on, students' logons waiting in the same queues as the
// holders' requests. A logon refused for its password may have its reply held a while, as the
// kernel's throttle holds it. Besides, the clock moves in steps while the holders act, never
// during a student's own step: his own steps take no time, but each message of his goes a
// round trip after the server's (the class sits 0 to 300 ms away), the holders' steps and the
// server's take theirs, and the system measures the class's round trip as it is. The receiver's
// lobby is the bounded queue of connects, which a flood of
// bare connects from a pool fills. A trial
// tells how many students got in at their first try, how many tries the worst needed and how
// many still answer at the end. The tests run a few strategies of a fixed seed; bench_holders
// runs them for as long as it is given and prints the worst.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include "tech/storm/tests/StormTestSupport.h"
#include "testing/MockClock.h"

namespace holdersearch {

// Moves the model clock in steps, never while a student is trying: a student's own steps take
// no time, the holders' do.
class TClockGate {
public:
    // No clock: the real one, whose time goes on by itself.
    explicit TClockGate(TMockClock* clock) : clock_(clock) {}

    void Enter()
    {
        if (!clock_)
            return;
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !moving_; });
        ++inside_;
    }
    void Leave()
    {
        if (!clock_)
            return;
        const std::lock_guard lock(mutex_);
        --inside_;
        changed_.notify_all();
    }
    void Advance(int64_t ms)
    {
        if (!clock_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            return;
        }
        std::unique_lock lock(mutex_);
        moving_ = true;
        // A student's own steps take no time; one that waits on the server longer than that
        // (for a place, a turn, a reply) waits while the time goes on.
        changed_.wait_for(lock, kOwnStep, [this] { return inside_ == 0; });
        clock_->Advance(ms);
        moving_ = false;
        changed_.notify_all();
    }
    // Inside a try: lets the clock move ms (the student's message on its way), then goes on.
    void Wait(int64_t ms)
    {
        if (!clock_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            return;
        }
        const int64_t until = TClock::NowMs() + ms;
        // Bounded in real time too, so that a clock nobody moves stops nothing.
        const int64_t deadline = MonotonicMs() + 30000;
        Leave();
        while (TClock::NowMs() < until && MonotonicMs() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        Enter();
    }
    // Moves the clock by ms in steps, a little real time apart, so the holders act in between.
    void Pass(int64_t ms)
    {
        if (!clock_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            return;
        }
        for (int64_t moved = 0; moved < ms; moved += kStepMs) {
            Advance(kStepMs);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    static constexpr int64_t kStepMs = 50;
    // The real time a student's own step takes at most.
    static constexpr std::chrono::milliseconds kOwnStep{20};

private:
    TMockClock* clock_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int inside_ = 0;
    bool moving_ = false;
};

// How a holder's connection opens.
enum class TOpening {
    Nothing,        // a bare connect
    HelloBytes,     // some bytes of a hello, one at a time, then silence
    WholeHello,     // the hello, then nothing read or sent
    HalfHandshake,  // the hello and the server's hello read, then silence
    Handshake,      // the whole handshake, then its requests
    Paced,          // each step of the handshake, then its requests, just inside its allowance
    GarbageHello,   // as many bytes as a hello has, of garbage, then nothing read or sent
};
// What a holder that has shaken hands asks, before logon.
enum class TAsk {
    Nothing,
    Echo,        // a request the server serves once logged on
    Refused,     // a logon refused for its password
    ToldToWait,  // a logon told to wait (not a refusal)
    Validation,  // a validation of another's logon, refused to a caller not logged on
    Slow,        // a request the server takes a while to answer
    Unknown,     // a command nobody serves
};
// Where a group's connections come from.
enum class TWhere {
    ClassAddress,  // behind the class's own router
    One,           // one address of their own
    Few,           // a few addresses
    Many,          // an address each, the same each time
    Pool,          // the next address of a pool each time they connect
};

// A group of holders that behave alike.
struct THolderPlan {
    int Count = 1;
    TOpening Opening = TOpening::Nothing;
    int HelloBytes = 1;        // of HelloBytes: how many it sends (fewer than a hello has)
    TAsk Ask = TAsk::Nothing;  // of Handshake
    int64_t PaceMs = 0;        // between two bytes or two requests (0: back to back)
    bool ReadsReplies = true;
    TWhere Where = TWhere::Many;
    int Addresses = 1;          // of Few and Pool
    int64_t ReconnectMs = 0;    // after a cut, a refusal or its own close (0: at once)
    int64_t LeavesAfterMs = 0;  // closes by itself after holding this long (0: never)
    // Closes as soon as answered (the server's hello of HalfHandshake, a reply of Handshake),
    // as a station whose user mistyped, or connects that only want the server's work.
    bool ClosesWhenAnswered = false;
    // An honest user's station at the class's address, not someone who never logs on.
    bool Station = false;
    // The round trip the server is to measure for its connections (-1: as it is), and of
    // Paced: in how many parts of the allowance of that round trip it sends its steps (1: each
    // step just inside a step's allowance).
    int64_t RoundTripMs = -1;
    int PaceParts = 1;

    std::string Text() const;
};

struct TStrategy {
    int Limit = 48;
    std::vector<THolderPlan> Groups;
    int64_t HeldBeforeClassMs = 3000;
    // The server: its cores, and the time of its work on each request a processor takes.
    int Cores = 1;
    int64_t WorkMs = 10;
    // And of each private-key step of a handshake (two a handshake) on the same cores.
    int64_t HandshakeWorkMs = 0;
    // How long the reply of a logon refused for its password is held (0: not at all).
    int64_t HeldReplyMs = 0;
    // How far the class is: each message of a student goes this long after the server's.
    int64_t ClassRoundTripMs = 0;
    // The share of the class's messages its link loses, in percent: each one lost comes again
    // when TCP resends it (kResendMs, or two round trips when longer), that much later.
    int ClassLossPercent = 0;
    static constexpr int64_t kResendMs = 200;

    int Holders() const
    {
        int count = 0;
        for (const THolderPlan& g : Groups)
            count += g.Count;
        return count;
    }
    std::string Text() const;
    // The same without the holders behind the class's router, which the receiver cannot tell
    // from the class (the stations there stay).
    TStrategy FromOtherAddresses() const
    {
        TStrategy s = *this;
        std::erase_if(s.Groups, [](const THolderPlan& g) {
            return g.Where == TWhere::ClassAddress && !g.Station;
        });
        return s;
    }
    bool BehindTheRouter() const { return FromOtherAddresses().Groups.size() < Groups.size(); }
    // Where strategies are drawn from: every way, or those beside which the class gets in at
    // its first try (behind the class's router only connections that shake hands and keep
    // their places, as the README says).
    enum class TSpace { Everything, AtOneTry };
    // A strategy drawn from space for a server of limit connections.
    static TStrategy Draw(std::mt19937& rng, int limit, TSpace space);
};

// The class: size students at its address, atATime of them trying at once; a student whose
// try failed tries again once the clock has moved kRetryMs, up to tries in all.
struct TClassPlan {
    int Size = 40;
    int AtATime = 8;
    int Tries = 1;
    static constexpr int64_t kRetryMs = 2000;
};

struct TTrial {
    int InAtFirstTry = 0;
    int In = 0;
    int MostTries = 0;  // of those in
    int Answering = 0;  // of those in, at the end
    int64_t HolderConnects = 0;
    int64_t HolderCuts = 0;               // connections of the holders the server ended
    std::map<std::string, int> Failures;  // of the tries that failed, where and why
    // How far from the property: the students kept out of their first try or who lost their
    // connection; 0 when every one got in at once and stayed.
    int Shortfall(const TClassPlan& plan) const
    {
        return (plan.Size - InAtFirstTry) + (In - Answering);
    }
    std::string Text(const TClassPlan& plan) const;
};

inline constexpr char kClassAddress[] = "198.51.100.20";

// The calling thread gives way to the class's on a busy machine: a student sends his hello as
// soon as he has connected, as a client not kept waiting for a processor does.
inline void YieldToTheClass()
{
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
}

inline std::unique_ptr<TStormTestClient> ClientAt(TStormRig& rig, const std::string& address)
{
    auto client = std::make_unique<TStormTestClient>(TestServerKey());
    client->SetSourceAddress(rig.Receiver(), address);
    return client;
}

// Handshakes and logs on as a student of account; empty when the logon was answered "OK:",
// else where and why it failed. It runs inside the gate, where the clock moves only by the
// server's work: the student's own steps take no time.
inline std::string TryLogOn(TStormTestClient& client, uint16_t port, const std::string& account,
                            TClockGate& gate)
{
    const char* step = "connect";
    gate.Enter();
    try {
        client.Connect(port, true);
        step = "hello";
        client.SendHello();
        client.ReadServerHelloAndSendSecret();
        step = "greeting";
        client.ReadServerGreeting();
        step = "logon";
        const std::string reply = Decode(client.Call(StudentLogonRequest(account)));
        gate.Leave();
        return reply == "OK:" ? std::string() : "logon: " + reply;
    } catch (const std::exception& e) {
        gate.Leave();
        return std::string(step) + ": " + e.what();
    }
}

inline bool Answers(TStormTestClient& client, const std::string& body)
{
    try {
        return Decode(client.Call(EchoRequest(body))) == "OK:" + body;
    } catch (const std::exception&) {
        return false;
    }
}

// The connections of the holders, opened as their plans say and opened again as soon as (or
// as long after as) the receiver cuts or refuses one or it closes by itself, each acting when
// its pace has passed on the model clock, on a few threads that wait on no one connection (its
// connect and handshake go on as the server's answers come), until stopped.
class THolderCrowd {
public:
    THolderCrowd(TStormRig& rig, const TStrategy& strategy) : rig_(rig)
    {
        for (size_t g = 0; g < strategy.Groups.size(); ++g) {
            pools_.push_back(std::make_unique<std::atomic<int>>(0));
            for (int i = 0; i < strategy.Groups[g].Count; ++i) {
                THolder h;
                h.Plan = strategy.Groups[g];
                h.Group = static_cast<int>(g);
                h.Index = i;
                h.Client = std::make_unique<TStormTestClient>(TestServerKey(), 3000);
                holders_.push_back(std::move(h));
            }
        }
        for (int t = 0; t < kThreads; ++t)
            threads_.emplace_back([this, t] { Drive(t); });
    }
    ~THolderCrowd() { Stop(); }
    THolderCrowd(const THolderCrowd&) = delete;
    THolderCrowd& operator=(const THolderCrowd&) = delete;

    void Stop()
    {
        stop_ = true;
        for (std::thread& t : threads_)
            if (t.joinable())
                t.join();
    }
    // How often a holder has connected, the refused and cut included.
    int64_t Connects() const { return connects_; }
    int64_t Cuts() const { return cuts_; }
    // True once every holder has tried to connect at least once.
    bool AllTried() const { return tried_ >= static_cast<int>(holders_.size()); }

    static std::string Address(const THolderPlan& plan, int group, int index, int pooled)
    {
        switch (plan.Where) {
        case TWhere::ClassAddress:
            return kClassAddress;
        case TWhere::One:
            return Format("203.0.113.%d", 1 + group);
        case TWhere::Few:
            return Format("192.0.2.%d", 1 + 16 * group + index % std::max(1, plan.Addresses));
        case TWhere::Many:
            return Format("10.%d.%d.%d", 1 + group, index / 250, 1 + index % 250);
        case TWhere::Pool: {
            const int at = pooled % std::max(1, plan.Addresses);
            return Format("10.%d.%d.%d", 101 + group, at / 250, 1 + at % 250);
        }
        }
        return kClassAddress;
    }

private:
    static constexpr int kThreads = 4;

    struct THolder {
        THolderPlan Plan;
        int Group = 0;
        int Index = 0;
        std::unique_ptr<TStormTestClient> Client;
        bool Open = false;
        bool Tried = false;
        int64_t OpenedAt = 0;
        int64_t Next = 0;        // model time of its next step, or of its next connect
        int64_t Acted = -1;      // model time of its last action
        std::string Hello;       // of HelloBytes: what is left to send; of Paced: the server's
        bool Answering = false;  // a request's reply is awaited
        // Its opening, without waiting for the server: an attacker's connections wait for
        // nothing but what comes.
        enum class TPhase {
            Connecting,
            HelloDue,  // of Paced: its hello goes at Next
            AwaitingHello,
            SecretDue,  // of Paced: its secret goes at Next
            AwaitingGreeting,
            Open
        } Phase = TPhase::Connecting;
    };

    void Drive(int thread)
    {
        YieldToTheClass();
        while (!stop_) {
            bool acted = false;
            for (size_t i = static_cast<size_t>(thread); i < holders_.size() && !stop_;
                 i += kThreads) {
                THolder& h = holders_[i];
                try {
                    acted = Act(h) || acted;
                } catch (const std::exception&) {
                    Lost(h, true);
                    acted = true;
                }
            }
            if (!acted)
                std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
    // The holder's connection is gone: the server ended it (cut), or it closed it itself.
    void Lost(THolder& h, bool cut)
    {
        if (h.Open && cut)
            ++cuts_;
        h.Client->Close();
        h.Open = false;
        h.Next = TClock::NowMs() + h.Plan.ReconnectMs;
    }
    // A holder acts once at most while the clock stands: its steps take time, as the class's do
    // not.
    bool Act(THolder& h)
    {
        const int64_t now = TClock::NowMs();
        if (h.Acted == now)
            return false;
        if (!h.Open) {
            if (now < h.Next)
                return false;
            h.Acted = now;
            Open(h);
            return true;
        }
        if (h.Phase != THolder::TPhase::Connecting && h.Client->ClosedNow()) {
            Lost(h, true);
            return true;
        }
        if (h.Phase != THolder::TPhase::Open) {
            if (!Opening(h, now))
                return false;
            h.Acted = now;
            return true;
        }
        if (h.Plan.LeavesAfterMs > 0 && now - h.OpenedAt >= h.Plan.LeavesAfterMs) {
            Lost(h, false);
            return true;
        }
        if (!h.Answering && now < h.Next)
            return false;
        h.Acted = now;
        return Step(h);
    }
    void Open(THolder& h)
    {
        if (!h.Tried) {
            h.Tried = true;
            ++tried_;
        }
        ++connects_;
        const int pooled =
            h.Plan.Where == TWhere::Pool ? (*pools_[static_cast<size_t>(h.Group)])++ : 0;
        h.Client->SetSourceAddress(rig_.Receiver(), Address(h.Plan, h.Group, h.Index, pooled));
        h.Client->SetRoundTrip(h.Plan.RoundTripMs);
        h.Open = true;  // from here a failure counts as a cut or a refusal
        h.OpenedAt = TClock::NowMs();
        h.Next = h.OpenedAt;
        h.Answering = false;
        h.Phase = THolder::TPhase::Connecting;
        if (h.Client->StartConnect(rig_.Port()))
            Opening(h, h.OpenedAt);
    }
    // Of Paced: the time of each of its steps, just inside what its round trip's allowance
    // leaves for it.
    static int64_t PacedStepMs(const THolderPlan& plan)
    {
        constexpr int64_t kMargin = 2 * TClockGate::kStepMs;
        return std::max<int64_t>(
            0, TPlaceOrder::Allowance(plan.RoundTripMs) / std::max(plan.PaceParts, 1) - kMargin);
    }
    // The next step of its opening once what it waits for has come; false while it has not.
    bool Opening(THolder& h, int64_t now)
    {
        using TPhase = THolder::TPhase;
        switch (h.Phase) {
        case TPhase::Connecting: {
            pollfd p{h.Client->Socket(), POLLOUT, 0};
            if (::poll(&p, 1, 0) != 1)
                return false;
            h.Client->FinishConnect();
            h.Phase = TPhase::Open;
            switch (h.Plan.Opening) {
            case TOpening::Nothing:
                break;
            case TOpening::HelloBytes:
                h.Hello = h.Client->HelloBytes().substr(0, static_cast<size_t>(h.Plan.HelloBytes));
                break;
            case TOpening::WholeHello:
                h.Client->SendHello();
                break;
            case TOpening::GarbageHello:
                h.Client->SendBytes(std::string(kStormClientHelloSize, static_cast<char>(0xA5)));
                break;
            case TOpening::HalfHandshake:
            case TOpening::Handshake:
                h.Client->SendHello();
                h.Phase = TPhase::AwaitingHello;
                break;
            case TOpening::Paced:
                h.Phase = TPhase::HelloDue;
                h.Next = now + PacedStepMs(h.Plan);
                break;
            }
            return true;
        }
        case TPhase::HelloDue:
            if (now < h.Next)
                return false;
            h.Client->SendHello();
            h.Phase = TPhase::AwaitingHello;
            return true;
        case TPhase::SecretDue:
            if (now < h.Next)
                return false;
            h.Client->SendBytes(
                h.Client->SecretFor(reinterpret_cast<const uint8_t*>(h.Hello.data())));
            h.Phase = TPhase::AwaitingGreeting;
            return true;
        case TPhase::AwaitingHello:
            if (h.Client->BytesWaiting() < kStormServerHelloSize)
                return false;
            if (h.Plan.Opening == TOpening::HalfHandshake) {
                h.Client->SkipServerHello();
                h.Phase = TPhase::Open;
                if (h.Plan.ClosesWhenAnswered)
                    Lost(h, false);
                return true;
            }
            if (h.Plan.Opening == TOpening::Paced) {
                h.Hello = h.Client->ReadServerHelloBytes();
                h.Phase = TPhase::SecretDue;
                h.Next = now + PacedStepMs(h.Plan);
                return true;
            }
            h.Client->ReadServerHelloAndSendSecret();
            h.Phase = TPhase::AwaitingGreeting;
            return true;
        case TPhase::AwaitingGreeting:
            if (h.Client->BytesWaiting() < kStormGreetingSize)
                return false;
            h.Client->ReadServerGreeting();
            h.Phase = TPhase::Open;
            h.Next = now + (h.Plan.Opening == TOpening::Paced ? PacedStepMs(h.Plan) : 0);
            return true;
        case TPhase::Open:
            break;
        }
        return false;
    }
    // The holder's next byte, or request; a request's reply is read once it has come, and the
    // next request goes its pace after that.
    bool Step(THolder& h)
    {
        if (h.Answering) {
            if (h.Client->BytesWaiting() == 0)
                return false;
            h.Client->ReadMessage();
            h.Answering = false;
            h.Next = TClock::NowMs() + h.Plan.PaceMs;
            if (h.Plan.ClosesWhenAnswered) {
                Lost(h, false);
                h.Next = TClock::NowMs() + std::max(h.Plan.PaceMs, h.Plan.ReconnectMs);
            }
            return true;
        }
        h.Next = TClock::NowMs() + h.Plan.PaceMs;
        if (h.Plan.Opening == TOpening::HelloBytes) {
            if (h.Hello.empty())
                return false;
            h.Client->SendBytes(h.Hello.substr(0, 1));
            h.Hello.erase(0, 1);
            return true;
        }
        if ((h.Plan.Opening != TOpening::Handshake && h.Plan.Opening != TOpening::Paced) ||
            h.Plan.Ask == TAsk::Nothing)
            return false;
        const std::string request = [&] {
            switch (h.Plan.Ask) {
            case TAsk::Refused:
                return RefusedLogonRequest();
            case TAsk::ToldToWait:
                return RefusedLogonRequest(true);
            case TAsk::Validation:
                return RequestBytes(kLogonChannel, kValidationCommand, "someone");
            case TAsk::Slow:
                return RequestBytes(kSlowChannel, "SLOW", "holding");
            case TAsk::Unknown:
                return RequestBytes(kLogonChannel, "NOSUCH", "holding");
            default:
                return EchoRequest("holding");
            }
        }();
        h.Client->SendMessage(request);
        h.Answering = h.Plan.ReadsReplies;
        return true;
    }

    TStormRig& rig_;
    std::vector<THolder> holders_;
    std::vector<std::unique_ptr<std::atomic<int>>> pools_;
    std::atomic<bool> stop_ = false;
    std::atomic<int64_t> connects_ = 0;
    std::atomic<int64_t> cuts_ = 0;
    std::atomic<int> tried_ = 0;
    std::vector<std::thread> threads_;
};

// Plays strategy against a receiver on the model clock beside the class: the holders take
// their places and hold them a while, the class logs on, the holders go on a while more, and
// then the students in are asked whether they still answer.
// real: on the real clock, the kernel's own time, instead of the model's.
inline TTrial RunTrial(const TStrategy& strategy, const TClassPlan& plan, bool real = false)
{
    constexpr int64_t kAfterClassMs = 2000;
    std::optional<TMockClock> clock;
    if (!real)
        clock.emplace(1000000);
    TClockGate gate(clock ? &*clock : nullptr);
    TStormRig rig({Format("MaxConnections=%d", strategy.Limit)});
    std::function<void(int64_t)> spend;
    if (clock)
        spend = [&clock](int64_t done) { clock->AdvanceTo(done); };
    rig.SetWork(strategy.Cores, strategy.WorkMs, spend, strategy.HandshakeWorkMs);
    rig.HoldRefusals(strategy.HeldReplyMs);
    THolderCrowd crowd(rig, strategy);
    // Every holder has come once; those that stay have taken their places.
    const int64_t deadline = MonotonicMs() + 30000;
    while (!crowd.AllTried() && MonotonicMs() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gate.Pass(strategy.HeldBeforeClassMs);

    std::atomic<bool> moving = true;
    std::thread mover([&] {
        YieldToTheClass();
        while (moving)
            gate.Pass(TClockGate::kStepMs);
    });
    struct TStudent {
        std::unique_ptr<TStormTestClient> Client;
        int Tries = 0;
        bool In = false;
        std::vector<std::string> Failures;
    };
    std::vector<TStudent> students(static_cast<size_t>(plan.Size));
    std::atomic<int> next = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < plan.AtATime; ++t)
        threads.emplace_back([&] {
            for (int i = next++; i < plan.Size; i = next++) {
                TStudent& s = students[static_cast<size_t>(i)];
                while (!s.In && s.Tries < plan.Tries) {
                    if (s.Tries > 0) {
                        const int64_t until = TClock::NowMs() + TClassPlan::kRetryMs;
                        while (TClock::NowMs() < until)
                            std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                    ++s.Tries;
                    s.Client = ClientAt(rig, kClassAddress);
                    // That far away, the system measures the round trip it takes; behind a
                    // lossy link a message lost comes again when TCP resends it. Each try loses
                    // its own packets: a student is not lost at the same step every time.
                    if (strategy.ClassRoundTripMs > 0 || strategy.ClassLossPercent > 0) {
                        s.Client->SetRoundTrip(strategy.ClassRoundTripMs);
                        s.Client->SetLateness([&gate, rtt = strategy.ClassRoundTripMs,
                                               loss = strategy.ClassLossPercent,
                                               rng = std::make_shared<std::mt19937>(
                                                   static_cast<unsigned>(i * 8 + s.Tries))] {
                            const bool lost = static_cast<int>((*rng)() % 100) < loss;
                            const int64_t resend = std::max(TStrategy::kResendMs, 2 * rtt) + rtt;
                            if (rtt > 0 || lost)
                                gate.Wait(rtt + (lost ? resend : 0));
                        });
                    }
                    std::string failure =
                        TryLogOn(*s.Client, rig.Port(), Format("student%d", i), gate);
                    s.In = failure.empty();
                    if (!s.In)
                        s.Failures.push_back(std::move(failure));
                }
            }
        });
    for (std::thread& t : threads)
        t.join();
    // The students stay beside the holders a while.
    const int64_t until = TClock::NowMs() + kAfterClassMs;
    while (TClock::NowMs() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    moving = false;
    mover.join();
    // Asked outside the model: the clock stands from here on.
    rig.SetWork(strategy.Cores, 0);

    TTrial trial;
    for (TStudent& s : students) {
        for (const std::string& failure : s.Failures)
            ++trial.Failures[failure];
        if (!s.In)
            continue;
        ++trial.In;
        trial.InAtFirstTry += s.Tries == 1 ? 1 : 0;
        s.Client->SetLateness({});  // the clock stands now
        trial.MostTries = std::max(trial.MostTries, s.Tries);
        trial.Answering += Answers(*s.Client, "still") ? 1 : 0;
    }
    crowd.Stop();
    trial.HolderConnects = crowd.Connects();
    trial.HolderCuts = crowd.Cuts();
    return trial;
}

inline std::string THolderPlan::Text() const
{
    static const char* const kOpenings[] = {"a bare connect",
                                            "",
                                            "a whole hello, then silence",
                                            "half a handshake, then silence",
                                            "a handshake",
                                            "a paced handshake",
                                            "a hello of garbage, then silence"};
    static const char* const kAsks[] = {"then silence",         "an echo",      "a refused logon",
                                        "a logon told to wait", "a validation", "a slow request",
                                        "an unknown command"};
    std::string text = Format("%d x ", Count);
    text += Opening == TOpening::HelloBytes ? Format("%d bytes of a hello", HelloBytes)
                                            : std::string(kOpenings[static_cast<int>(Opening)]);
    if (Opening == TOpening::HelloBytes)
        text += Format(", one every %lld ms", static_cast<long long>(PaceMs));
    if (Opening == TOpening::Paced)
        text += PaceParts <= 1 ? ", each step just inside a step's allowance"
                               : Format(", each step just inside 1/%d of its allowance", PaceParts);
    if (Opening == TOpening::Handshake || Opening == TOpening::Paced) {
        text += Format(", %s", kAsks[static_cast<int>(Ask)]);
        if (Ask != TAsk::Nothing)
            text += Format(" every %lld ms%s", static_cast<long long>(PaceMs),
                           ReadsReplies ? "" : ", replies never read");
    }
    switch (Where) {
    case TWhere::ClassAddress:
        text += ", behind the class's router";
        break;
    case TWhere::One:
        text += ", from one address";
        break;
    case TWhere::Few:
        text += Format(", from %d addresses", Addresses);
        break;
    case TWhere::Many:
        text += ", an address each";
        break;
    case TWhere::Pool:
        text += Format(", each connect from the next of a pool of %d", Addresses);
        break;
    }
    if (RoundTripMs >= 0)
        text += Format(", its round trip looking %lld ms", static_cast<long long>(RoundTripMs));
    if (LeavesAfterMs > 0)
        text += Format(", leaving after %lld ms", static_cast<long long>(LeavesAfterMs));
    if (ClosesWhenAnswered)
        text += ", closing as soon as answered";
    text += ReconnectMs == 0 ? ", back at once"
                             : Format(", back after %lld ms", static_cast<long long>(ReconnectMs));
    return text;
}

inline std::string TStrategy::Text() const
{
    std::string text =
        Format("limit %d, %d core%s at %lld ms a request and %lld a handshake's "
               "private-key step, refusals held %lld ms, the class %lld ms away behind %d %% "
               "loss, held %lld ms before the class:",
               Limit, Cores, Cores == 1 ? "" : "s", static_cast<long long>(WorkMs),
               static_cast<long long>(HandshakeWorkMs), static_cast<long long>(HeldReplyMs),
               static_cast<long long>(ClassRoundTripMs), ClassLossPercent,
               static_cast<long long>(HeldBeforeClassMs));
    for (const THolderPlan& g : Groups)
        text += " [" + g.Text() + "]";
    return text;
}

inline std::string TTrial::Text(const TClassPlan& plan) const
{
    std::string text =
        Format("%d of %d in at the first try, %d in, at most %d tries, %d still answering; "
               "the holders connected %lld times, %lld cut",
               InAtFirstTry, plan.Size, In, MostTries, Answering,
               static_cast<long long>(HolderConnects), static_cast<long long>(HolderCuts));
    for (const auto& [failure, count] : Failures)
        text += Format("; %d x %s", count, failure.c_str());
    return text;
}

inline TStrategy TStrategy::Draw(std::mt19937& rng, int limit, TSpace space)
{
    const auto pick = [&rng](auto... values) {
        const std::vector<int64_t> all{static_cast<int64_t>(values)...};
        return all[rng() % all.size()];
    };
    TStrategy s;
    s.Limit = limit;
    s.HeldBeforeClassMs = pick(300, 1000, 3000);
    s.WorkMs = pick(2, 5, 10, 20);
    const int groups = 1 + static_cast<int>(rng() % 3);
    int holders = static_cast<int>(pick(limit - 4, limit, limit + limit / 2));
    if (space == TSpace::AtOneTry)
        holders = limit - 4;
    for (int g = 0; g < groups; ++g) {
        THolderPlan p;
        p.Count = g + 1 == groups ? holders : 1 + static_cast<int>(rng() % holders);
        holders -= p.Count;
        p.Opening = static_cast<TOpening>(rng() % 7);
        p.HelloBytes = 1 + static_cast<int>(rng() % (kStormClientHelloSize - 1));
        p.Ask = static_cast<TAsk>(rng() % 7);
        p.PaceMs = pick(0, 10, 50, 200, 400, 900, 3000);
        p.ReadsReplies = rng() % 5 != 0;
        p.Where = static_cast<TWhere>(rng() % 5);
        p.Addresses = p.Where == TWhere::Few
                          ? static_cast<int>(pick(2, 3, 5, 8))
                          : static_cast<int>(pick(p.Count + 1, 4 * p.Count, 2000));
        p.ReconnectMs = pick(0, 0, 0, 50, 400, 2000);
        p.LeavesAfterMs = rng() % 4 == 0 ? pick(100, 400, 1500, 3000) : 0;
        p.ClosesWhenAnswered = rng() % 4 == 0;
        // A round trip it makes the server measure by holding its own packets.
        if (p.Opening == TOpening::Paced || rng() % 4 == 0)
            p.RoundTripMs = pick(300, 1500, 4500);
        p.PaceParts = static_cast<int>(pick(1, 1, 3));
        // A flood of connects from a pool that send nothing, one byte of a hello, a whole one or
        // one of garbage, past what the places and the lobby hold, from as many addresses as
        // connects or more.
        if ((p.Opening == TOpening::Nothing || p.Opening == TOpening::HelloBytes ||
             p.Opening == TOpening::WholeHello || p.Opening == TOpening::GarbageHello) &&
            rng() % 3 == 0) {
            p.Count *= static_cast<int>(pick(4, 8, 20));
            p.Where = TWhere::Pool;
            p.HelloBytes = 1;
            if (p.Opening != TOpening::HelloBytes)
                p.Addresses = static_cast<int>(pick(p.Addresses, p.Count, 2 * p.Count));
        }
        if (space == TSpace::AtOneTry) {
            if (p.Where == TWhere::ClassAddress)
                p.Where = TWhere::Many;
            p.LeavesAfterMs = 0;
        }
        s.Groups.push_back(p);
        if (holders == 0)
            break;
    }
    // A student at the class's own station who mistypes his password every few seconds.
    if (rng() % 4 == 0) {
        THolderPlan typo;
        typo.Opening = TOpening::Handshake;
        typo.Ask = TAsk::Refused;
        typo.PaceMs = pick(4000, 12000);
        typo.Where = TWhere::ClassAddress;
        typo.ClosesWhenAnswered = true;
        typo.Station = true;
        s.Groups.push_back(typo);
    }
    s.HandshakeWorkMs = pick(0, 1, 2, 4);
    s.HeldReplyMs = pick(0, 1000, 5000, 30000);
    s.ClassRoundTripMs = pick(0, 0, 60, 150, 300);
    s.ClassLossPercent = static_cast<int>(pick(0, 0, 4, 10));
    return s;
}

}  // namespace holdersearch

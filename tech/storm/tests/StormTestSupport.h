#pragma once
// Keys and a running receiver for the secure channel's tests: a hub with the TCP receiver on a
// free port (or a given one), a dispatcher thread whose channel 7 echoes requests back and one
// whose logon channel logs any caller on (it sets a variable of the connection, as a logon
// stores the caller's token), as an account that may send large requests unless the logon
// names a student, and as the account the logon names after a '@' (none: the receiver takes
// each connection as an account of its own); but for the two logons it refuses. A validation of
// another's logon is refused as the kernel refuses it to a caller that has not logged on.
// With HoldRefusals the reply of a refused logon is held a while, as the kernel's throttle holds
// it, while the logon thread goes on with the next.
// Channel 8, served by a thread of its own, echoes a request once the clock has moved
// kSlowReplyMs since it came: a request the server takes a while to answer. Every request a
// processor takes is counted; with SetWork each also takes its time on the model clock at one of
// the server's processors, so that requests wait for each other's work as on a busy server.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iostream>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mod/oxelSystem/Transmitter.h"
#include "tech/storm/NetReceiver.h"
#include "tech/storm/tests/StormReceiverPort.h"
#include "tech/storm/tests/StormTestClient.h"
#include "tech/transport/DelayedReplies.h"
#include "tech/transport/tests/TransportTestSupport.h"

// Made once per test program: generating 2048-bit keys takes a while.
inline const TStormKeyText& TestServerKey()
{
    static const TStormKeyText key = TStormKeyText::Generate();
    return key;
}
inline const TStormKeyText& OtherServerKey()
{
    static const TStormKeyText key = TStormKeyText::Generate();
    return key;
}

inline constexpr int64_t kEchoChannel = 7;
inline constexpr int64_t kSlowChannel = 8;
inline constexpr int64_t kSlowReplyMs = 200;
inline constexpr char kStudentLogon[] = "student";
// Logons the rig refuses: for a wrong password, and told to wait (not counted as refused).
inline constexpr char kRefusedLogon[] = "refused";
inline constexpr char kToldToWaitLogon[] = "wait";
// A logon the rig works on until Release(), then lets in.
inline constexpr char kHeldLogon[] = "held";
inline constexpr char kValidationCommand[] = "VALIDATEUSER";

// A processor whose replies a function may hold back instead of putting them into the hub.
class THoldingProcessor : public TFuncProcessor {
public:
    // True when hold took the reply.
    using THold = std::function<bool(THub&, int64_t, std::unique_ptr<TStream>&)>;
    THoldingProcessor(int64_t channelID, TPerformFunc perform, THold hold)
        : TFuncProcessor(channelID, std::move(perform)), hold_(std::move(hold))
    {}
    void PutReply(THub& hub, int64_t connectionID, std::unique_ptr<TStream> reply) override
    {
        if (!hold_(hub, connectionID, reply))
            TFuncProcessor::PutReply(hub, connectionID, std::move(reply));
    }

private:
    THold hold_;
};

// The hub, an echo dispatcher and the TCP receiver. "ECHO" answers with its request bytes;
// "HOLD" waits until Release() before it answers.
class TStormRig {
public:
    explicit TStormRig(std::vector<std::string> extra = {}, uint16_t port = 0)
        : port_(port), hub_(&log_, {})
    {
        dispatcher_.AddProcessor(std::make_unique<TFuncProcessor>(
            kEchoChannel, [this](const std::string& command, TInputStream& request, TSession&,
                                 std::unique_ptr<TStream>& response) {
                Work();
                if (command == "HOLD") {
                    held_.SetEvent();
                    release_.WaitFor(10000);
                }
                response =
                    std::make_unique<TFastStringStream>(request.ReadBlock(request.Remaining()));
            }));
        logonDispatcher_.AddProcessor(std::make_unique<THoldingProcessor>(
            kLogonChannel,
            [this](const std::string& command, TInputStream& request, TSession& session,
                   std::unique_ptr<TStream>&) {
                Work();
                if (command == kValidationCommand) {
                    session.CountRefusedLogon();
                    throw Exception("Access denied.");
                }
                if (command != kLogonCommand)
                    throw Exception("Unknown command.");
                const std::string body = request.ReadBlock(request.Remaining());
                if (body == kRefusedLogon) {
                    session.CountRefusedLogon();
                    holdNext_ = holdRefusalsMs_.load();
                    throw Exception("Wrong name or password.");
                }
                if (body == kHeldLogon) {
                    held_.SetEvent();
                    release_.WaitFor(10000);
                }
                if (body == kToldToWaitLogon)
                    throw Exception("Try again later.");
                session.SetVar("User", "tester");
                const size_t at = body.find('@');
                if (body.substr(0, at) != kStudentLogon)
                    session.SetVar(kLargeRequestsVariable, "1");
                if (at != std::string::npos)
                    session.SetVar(kAccountVariable, body.substr(at + 1));
            },
            [this](THub& hub, int64_t connectionID, std::unique_ptr<TStream>& reply) {
                const int64_t hold = std::exchange(holdNext_, 0);
                if (hold <= 0)
                    return false;
                delayed_->Hold(connectionID, std::move(reply), TClock::NowMs() + hold);
                (void)hub;
                return true;
            }));
        slowDispatcher_.AddProcessor(std::make_unique<TFuncProcessor>(
            kSlowChannel, [this](const std::string&, TInputStream& request, TSession&,
                                 std::unique_ptr<TStream>& response) {
                Work();
                // Bounded in real time too, so that a clock nobody moves stops nothing.
                const int64_t due = TClock::NowMs() + kSlowReplyMs;
                const int64_t deadline = MonotonicMs() + 10000;
                while (TClock::NowMs() < due && MonotonicMs() < deadline && !terminate_.IsSet())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                response =
                    std::make_unique<TFastStringStream>(request.ReadBlock(request.Remaining()));
            }));
        delayed_ = std::make_unique<TDelayedReplies>(hub_);
        slowThread_ =
            std::thread([this] { slowDispatcher_.Run(hub_, &log_, terminate_, &slowInit_); });
        slowInit_.WaitFor(10000);
        logonThread_ =
            std::thread([this] { logonDispatcher_.Run(hub_, &log_, terminate_, &logonInit_); });
        logonInit_.WaitFor(10000);
        thread_ = std::thread([this] { dispatcher_.Run(hub_, &log_, terminate_, &init_); });
        init_.WaitFor(10000);
        std::vector<std::string> params = TestServerKey().PrivateLines();
        params.insert(params.end(), extra.begin(), extra.end());
        try {
            if (port_ == 0) {
                port_ = AttachNetReceiverOnFreePort(hub_, params, &receiver_);
            } else {
                params.push_back(Format("Port=%d", port_));
                auto receiver = std::make_unique<TNetReceiver>();
                receiver_ = receiver.get();
                hub_.AttachReceiver(std::move(receiver), params);
            }
        } catch (...) {
            StopDispatcher();
            throw;
        }
    }
    ~TStormRig()
    {
        release_.SetEvent();
        // The receiver's workers outlive what the model's work uses.
        terminate_.SetEvent();
        if (receiver_)
            receiver_->SetHandshakeWork({});
        StopDispatcher();
        // The receiver's log tells why a connection went.
        if (::testing::Test::HasFailure() || std::uncaught_exceptions() > 0)
            for (const std::string& line : log_.Lines())
                std::cerr << line << "\n";
    }
    TStormRig(const TStormRig&) = delete;
    TStormRig& operator=(const TStormRig&) = delete;

    uint16_t Port() const { return port_; }
    THub& Hub() { return hub_; }
    TNetReceiver& Receiver() { return *receiver_; }
    TCapturingLog& Log() { return log_; }
    void Release() { release_.SetEvent(); }
    // From now on the reply of a logon refused for its password is held ms on the clock (0:
    // none), as the kernel's throttle holds it.
    void HoldRefusals(int64_t ms) { holdRefusalsMs_ = ms; }
    bool WaitHeld() { return held_.WaitFor(10000); }
    // Requests a processor has taken.
    int Served() const { return served_; }
    // From now on each request a processor takes is work of costMs on the model clock at the
    // first of the server's cores free, after the work that came before it there, and so is
    // each private-key step of a handshake, of handshakeMs; spend moves the clock on to where
    // that work is done, a step at a time (the server's work takes time whoever waits).
    void SetWork(int cores, int64_t costMs, std::function<void(int64_t)> spend = {},
                 int64_t handshakeMs = 0)
    {
        {
            const std::lock_guard lock(workMutex_);
            coresFree_.assign(static_cast<size_t>(std::max(cores, 1)), TClock::NowMs());
            workMs_ = costMs;
            handshakeMs_ = handshakeMs;
            spend_ = std::move(spend);
        }
        receiver_->SetHandshakeWork([this] { Spend(true); });
    }

    // Connections the hub still knows.
    int HubConnections()
    {
        THubLock lock(hub_);
        return hub_.GetConnectionCount();
    }
    // Waits until the hub holds count connections (bounded); true when it did.
    bool WaitForHubConnections(int count)
    {
        const int64_t deadline = MonotonicMs() + 10000;
        while (HubConnections() != count) {
            if (MonotonicMs() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // Waits until count connections of the hub have a request queued or in work (bounded).
    bool WaitForBusyHubConnections(int count)
    {
        const int64_t deadline = MonotonicMs() + 10000;
        for (;;) {
            int busy = 0;
            {
                // The hub numbers connections from 1; a test opens a few hundred at most.
                THubLock lock(hub_);
                for (int64_t id = 1; id <= 1000; ++id)
                    if (const TConnection* c = hub_.GetConnectionByID(id))
                        busy += c->State == csIdle ? 0 : 1;
            }
            if (busy == count)
                return true;
            if (MonotonicMs() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    int64_t HeldRequestBytes() const { return receiver_->HeldRequestBytes(); }
    // Waits until the receiver holds bytes of large requests (bounded); true when it did.
    bool WaitForHeldRequestBytes(int64_t bytes)
    {
        const int64_t deadline = MonotonicMs() + 10000;
        while (receiver_->HeldRequestBytes() != bytes) {
            if (MonotonicMs() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // Waits until count requests wait for room in a buffer (bounded).
    bool WaitForRoomWaiters(int count)
    {
        return WaitUntil([&] { return receiver_->RequestsWaitingForRoom() == count; });
    }
    // Waits until count handshakes wait for their turn at the private-key work (bounded).
    bool WaitForWaitingHandshakes(int count)
    {
        return WaitUntil([&] { return receiver_->WaitingHandshakes() == count; });
    }
    // The lines of the log that contain text.
    int CountLogLines(const std::string& text)
    {
        int count = 0;
        for (const std::string& line : log_.Lines())
            count += line.find(text) != std::string::npos ? 1 : 0;
        return count;
    }
    // Waits until the log has a line that contains text (bounded).
    bool WaitForLogLine(const std::string& text)
    {
        const int64_t deadline = MonotonicMs() + 10000;
        for (;;) {
            for (const std::string& line : log_.Lines())
                if (line.find(text) != std::string::npos)
                    return true;
            if (MonotonicMs() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

private:
    void Work()
    {
        ++served_;
        Spend(false);
    }
    // A request's work, or a handshake's private-key step, at the first core free.
    void Spend(bool handshake)
    {
        int64_t start = 0, done = 0;
        std::function<void(int64_t)> spend;
        {
            const std::lock_guard lock(workMutex_);
            const int64_t cost = handshake ? handshakeMs_ : workMs_;
            if (workMs_ <= 0 || cost <= 0)
                return;
            const auto core = std::min_element(coresFree_.begin(), coresFree_.end());
            start = std::max(*core, TClock::NowMs());
            done = start + cost;
            *core = done;
            spend = spend_;
        }
        // The work moves the clock a step at a time, each step a little real time: the
        // receiver and the peers go on beside it as beside a processor that shares its cores.
        // A clock that jumped by the whole work at once would charge it, and the work queued
        // behind it, to a student between two of his own steps, which take no real time to
        // speak of. The work of another core before it moves the clock there itself.
        // Bounded in real time too, so that a clock nobody moves stops nothing.
        const int64_t deadline = MonotonicMs() + 30000;
        for (int64_t now = TClock::NowMs();
             now < done && MonotonicMs() < deadline && !terminate_.IsSet(); now = TClock::NowMs()) {
            if (spend && now >= start)
                spend(std::min(now + kWorkStepMs, done));
            std::this_thread::sleep_for(kWorkStepReal);
        }
    }
    // A step of the work on the model clock, and its real time.
    static constexpr int64_t kWorkStepMs = 2;
    static constexpr std::chrono::microseconds kWorkStepReal{250};

    // Waits until done() (bounded); true when it was.
    template <class F>
    static bool WaitUntil(F done)
    {
        const int64_t deadline = MonotonicMs() + 10000;
        while (!done()) {
            if (MonotonicMs() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    void StopDispatcher()
    {
        terminate_.SetEvent();
        if (thread_.joinable())
            thread_.join();
        if (logonThread_.joinable())
            logonThread_.join();
        if (slowThread_.joinable())
            slowThread_.join();
        // What it still holds leaves while the hub's connections are there to take it.
        delayed_.reset();
    }

    uint16_t port_;
    TCapturingLog log_;
    THub hub_;
    TCommandDispatcher dispatcher_;
    TCommandDispatcher logonDispatcher_;
    TCommandDispatcher slowDispatcher_;
    TNetReceiver* receiver_ = nullptr;  // the hub's
    TEvent terminate_{true, false};
    TEvent init_{true, false};
    TEvent release_{true, false};
    TEvent held_{true, false};
    std::thread thread_;
    TEvent logonInit_{true, false};
    std::thread logonThread_;
    std::atomic<int> served_{0};
    std::mutex workMutex_;
    std::vector<int64_t> coresFree_;
    int64_t workMs_ = 0;
    int64_t handshakeMs_ = 0;
    std::function<void(int64_t)> spend_;
    TEvent slowInit_{true, false};
    std::thread slowThread_;
    std::unique_ptr<TDelayedReplies> delayed_;
    std::atomic<int64_t> holdRefusalsMs_{0};
    int64_t holdNext_ = 0;  // the logon thread's: the reply it just made is held so long
};

// A logon that any caller passes, as an account that may send large requests; account names
// it (empty: the connection's own).
inline std::string LogonRequest(const std::string& account = {})
{
    return RequestBytes(kLogonChannel, kLogonCommand, account.empty() ? "" : "@" + account);
}
// Shakes hands and logs on as a user's program opens its connection: before logon the receiver
// takes nothing but the logon.
inline void OpenLoggedOn(TStormTestClient& client, uint16_t port,
                         const std::string& logon = LogonRequest())
{
    client.Handshake(port);
    const std::string reply = Decode(client.Call(logon));
    if (reply != "OK:")
        throw Exception("The logon was refused: " + reply);
}
// A logon the rig refuses with a wrong password, or tells to wait when toldToWait.
inline std::string RefusedLogonRequest(bool toldToWait = false)
{
    return RequestBytes(kLogonChannel, kLogonCommand,
                        toldToWait ? kToldToWaitLogon : kRefusedLogon);
}
// A logon as a student, held to the smaller requests.
inline std::string StudentLogonRequest(const std::string& account = {})
{
    return RequestBytes(kLogonChannel, kLogonCommand,
                        kStudentLogon + (account.empty() ? "" : "@" + account));
}

// A request of the command protocol on the echo channel.
inline std::string EchoRequest(const std::string& body, const std::string& command = "ECHO")
{
    return RequestBytes(kEchoChannel, command, body);
}

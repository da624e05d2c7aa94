// Logon at a node without the kernel: a second hub (the node's process) whose logon channel
// is the proxy, reached over TCP, and which asks the kernel's hub over TCP in turn.

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <thread>

#include "kernel/LogonThrottle.h"
#include "kernel/tests/AccountFixture.h"
#include "server/LogonProxy.h"
#include "tech/transport/tests/TransportTestSupport.h"
#include "testing/MockClock.h"

namespace {

using namespace accounttest;

constexpr int64_t kWhoAmIChannel = 7;

// A stand-in for the kernel that logs anyone on and validates any account, on the logon
// channel or the account channel; the validation of "Медленный" is answered only when the test
// releases it, while the others are answered at once.
class TSlowValidator : public TCommandProcessor {
public:
    explicit TSlowValidator(int64_t channel) : TCommandProcessor(channel) {}

    std::unique_ptr<TStream> Perform(const std::string& command, TInputStream& request,
                                     TSession& session) override
    {
        holdNext_ = false;
        if (command == kLogonCommand) {
            session.SetVar("User", "node");
            return nullptr;
        }
        if (command != "VALIDATEUSER")
            throw Exception("Unknown command.");
        const std::string account = request.ReadString();
        request.ReadString();
        request.ReadString();
        auto reply = std::make_unique<TFastMemoryStream>();
        TAccessToken token;
        token.AddSID(202);
        token.SaveData(*reply);
        WriteStreamSizedString(*reply, account);
        WriteStreamSizedString(*reply, "Группа");
        holdNext_ = account == "Медленный";
        return reply;
    }
    void PutReply(THub& hub, int64_t connectionID, std::unique_ptr<TStream> reply) override
    {
        if (!holdNext_) {
            TCommandProcessor::PutReply(hub, connectionID, std::move(reply));
            return;
        }
        std::lock_guard guard(mutex_);
        hub_ = &hub;
        heldConnection_ = connectionID;
        held_ = std::move(reply);
        heldEvent.SetEvent();
    }
    void Release()
    {
        std::lock_guard guard(mutex_);
        if (held_)
            TCommandProcessor::PutReply(*hub_, heldConnection_, std::move(held_));
    }

    TEvent heldEvent{true, false};

private:
    bool holdNext_ = false;  // the dispatcher's thread only
    std::mutex mutex_;
    THub* hub_ = nullptr;
    int64_t heldConnection_ = 0;
    std::unique_ptr<TStream> held_;
};

// The stand-in kernel's process: a hub with a TCP receiver and the validator on both channels.
class TSlowKernel {
public:
    TSlowKernel() : hub_(&log_, {})
    {
        auto logon = std::make_unique<TSlowValidator>(kLogonChannelID);
        auto account = std::make_unique<TSlowValidator>(kAccountChannelID);
        validators_ = {logon.get(), account.get()};
        dispatcher_.AddProcessor(std::move(logon));
        dispatcher_.AddProcessor(std::move(account));
        thread_ = std::thread([this] { dispatcher_.Run(hub_, &log_, quit_, &ready_); });
        if (!ready_.WaitFor(10000)) {
            // The destructor does not run for a constructor that throws.
            quit_.SetEvent();
            thread_.join();
            throw std::runtime_error("The slow kernel's dispatcher did not start within 10 s.");
        }
        std::vector<std::string> params = KernelTestServerKey().PrivateLines();
        params.push_back(Format("Port=%d", port_));
        hub_.AttachReceiver(std::make_unique<TNetReceiver>(), params);
    }
    ~TSlowKernel()
    {
        Release();
        quit_.SetEvent();
        thread_.join();
    }
    TSlowKernel(const TSlowKernel&) = delete;
    TSlowKernel& operator=(const TSlowKernel&) = delete;

    uint16_t Port() const { return port_; }
    // True once a validation of "Медленный" is held (bounded wait).
    bool WaitHeld()
    {
        const int64_t end = MonotonicMs() + 10000;
        while (MonotonicMs() < end) {
            for (TSlowValidator* v : validators_)
                if (v->heldEvent.WaitFor(10))
                    return true;
        }
        return false;
    }
    void Release()
    {
        for (TSlowValidator* v : validators_)
            v->Release();
    }

private:
    uint16_t port_ = PickFreePort();
    TMemoryLog log_;
    THub hub_;
    TCommandDispatcher dispatcher_;
    std::vector<TSlowValidator*> validators_;
    TEvent quit_{true, false};
    TEvent ready_{true, false};
    std::thread thread_;
};

class LogonProxyTest : public AccountFixture {
protected:
    TKernelTransport Transport() const override { return TKernelTransport::Tcp; }

    void SetUp() override
    {
        AccountFixture::SetUp();
        Start();
    }

    void TearDown() override
    {
        clients.clear();
        proxy.reset();
        if (nodeDispatcher.joinable()) {
            nodeQuit.SetEvent();
            nodeDispatcher.join();
        }
        nodeHub.reset();
        AccountFixture::TearDown();
    }

    // The node's process: its hub with a TCP receiver, the proxy on channel -1 and a channel
    // that tells the caller's identity as the connection holds it ("LARGE": whether it may send
    // large requests; "ACCOUNT": the account the receiver knows it by).
    void StartNode(const std::string& logonName, const std::string& password, uint16_t kernelPort)
    {
        const TStormKeyText& key = KernelTestServerKey();
        nodeIni = dir.File("node.ini");
        WriteTextFile(nodeIni,
                      "[Node]\nLogonName=" + logonName + "\nPassword=" + password +
                          "\n[KernelConnection]\nAddress=" + Format("127.0.0.1:%d", kernelPort) +
                          "\nKey.N=" + key.N + "\nKey.E=" + key.E + "\n");
        nodeHub = std::make_unique<THub>(&nodeLog, std::vector<std::string>{});
        nodePort = PickFreePort();
        std::vector<std::string> params = key.PrivateLines();
        params.push_back(Format("Port=%d", nodePort));
        nodeHub->AttachReceiver(std::make_unique<TNetReceiver>(), params);
        whoAmI.AddProcessor(std::make_unique<TFuncProcessor>(
            kWhoAmIChannel, [](const std::string& command, TInputStream&, TSession& session,
                               std::unique_ptr<TStream>& response) {
                response = std::make_unique<TFastStringStream>(
                    command == "LARGE" ? session.GetVar(kLargeRequestsVariable)
                    : command == "ACCOUNT"
                        ? session.GetVar(kAccountVariable)
                        : session.GetVar("SIDs") + "|" + session.GetVar("UserName") + "|" +
                              session.GetVar("GroupName"));
            }));
        nodeDispatcher =
            std::thread([this] { whoAmI.Run(*nodeHub, &nodeLog, nodeQuit, &nodeReady); });
        ASSERT_TRUE(nodeReady.WaitFor(10000));
        proxy = std::make_unique<TLogonProxy>(nodeIni, &nodeLog, *nodeHub);
        proxy->WaitForInitialization();
    }

    TTransmitter& NodeClient(const std::string& account, const std::string& password)
    {
        const TStormKeyText& key = KernelTestServerKey();
        clients.push_back(TTransmitter::CreateMatching(Format("127.0.0.1:%d", nodePort),
                                                       {"Key.N=" + key.N, "Key.E=" + key.E},
                                                       account, password, true));
        clients.back()->SetTimeout(60000);
        return *clients.back();
    }

    // "token|user|group" as the node's connection holds it, or the error text.
    static std::string WhoAmI(TTransmitter& t, const std::string& command = "WHO")
    {
        try {
            std::unique_ptr<TInputStream> reply = t.Send(kWhoAmIChannel, command, nullptr, "");
            return reply->ReadBlock(reply->Remaining());
        } catch (const Exception& e) {
            return e.Message();
        }
    }

    bool NodeLogHas(const std::string& text)
    {
        for (const std::string& line : nodeLog.Lines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    // Moved by the tests that wait out a failed logon.
    TMockClock clock{1000000};
    std::string nodeIni;
    TMemoryLog nodeLog;
    std::unique_ptr<THub> nodeHub;
    uint16_t nodePort = 0;
    TCommandDispatcher whoAmI;
    TEvent nodeQuit{true, false};
    TEvent nodeReady{true, false};
    std::thread nodeDispatcher;
    std::unique_ptr<TLogonProxy> proxy;
    std::vector<std::unique_ptr<TTransmitter>> clients;
};

TEST_F(LogonProxyTest, TheKernelValidatesAndTheNodeKeepsTheIdentity)
{
    StartNode("Деканат\\Деканов", "dean", tcpPort);
    EXPECT_EQ(WhoAmI(NodeClient("Студенты\\Петров", "petrov")), "202,300,2,500|Петров|Студенты");
    EXPECT_TRUE(NodeLogHas("[logon-proxy] Logon: \"Студенты\\Петров\" in connection #"));
}

// The node's receiver holds the caller to the size the kernel's logon allows him: a student
// to small requests, a validator of logons (or a teacher) to the full size; a kernel that does
// not tell leaves the full size, as before.
TEST_F(LogonProxyTest, TheNodeKeepsWhetherTheCallerMaySendLargeRequests)
{
    StartNode("Деканат\\Деканов", "dean", tcpPort);
    EXPECT_EQ(WhoAmI(NodeClient("Студенты\\Петров", "petrov"), "LARGE"), "");
    EXPECT_EQ(WhoAmI(NodeClient("Деканат\\Деканов", "dean"), "LARGE"), "1");
}

// The node's receiver learns whose connection it is, as the kernel's would: the account's user.
TEST_F(LogonProxyTest, TheNodeTellsItsReceiverWhoseConnectionItIs)
{
    StartNode("Деканат\\Деканов", "dean", tcpPort);
    EXPECT_EQ(WhoAmI(NodeClient("Студенты\\Петров", "petrov"), "ACCOUNT"), "202");
    EXPECT_EQ(WhoAmI(NodeClient("Студенты\\Петров", "petrov"), "ACCOUNT"), "202");
    const std::string dean = WhoAmI(NodeClient("Деканат\\Деканов", "dean"));
    EXPECT_EQ(WhoAmI(NodeClient("Деканат\\Деканов", "dean"), "ACCOUNT"),
              dean.substr(0, dean.find(',')));
    EXPECT_NE(dean.substr(0, 4), "202,");
}

TEST_F(LogonProxyTest, AWrongPasswordReadsAsAtTheKernel)
{
    StartNode("Деканат\\Деканов", "dean", tcpPort);
    // The kernel's own answer to a TCP caller.
    TTransmitter& direct = NewTransmitter();
    const std::string atKernel = Logon(direct, "Студенты\\Петров", "wrong").Status;
    EXPECT_EQ(atKernel, kBadLogon);
    EXPECT_EQ(WhoAmI(NodeClient("Студенты\\Петров", "wrong")), atKernel);
    EXPECT_TRUE(NodeLogHas("[logon-proxy] LOGON FAILED: \"Студенты\\Петров\" in connection #"));
    EXPECT_TRUE(NodeLogHas(std::string(": ") + kBadLogon));
    // The kernel counted both failures for the client's own address: that account waits
    // there, while the proxy keeps serving everyone else.
    EXPECT_EQ(WhoAmI(NodeClient("Студенты\\Петров", "petrov")), Format(kLogonThrottledMessage, 1));
    EXPECT_EQ(WhoAmI(NodeClient("Кафедра\\Учитель", "t")), "210,301,2|Учитель|Кафедра");
    clock.Advance(kLogonFirstDelayMs);
    EXPECT_EQ(WhoAmI(NodeClient("Студенты\\Петров", "petrov")), "202,300,2,500|Петров|Студенты");
}

// A guesser behind the node whose passwords the kernel refuses unchecked is never slowed
// there, so the node holds the lines of his failures to a few a second, with their count.
TEST_F(LogonProxyTest, AFloodOfFailedLogonsIsLoggedAFewLinesASecond)
{
    StartNode("Деканат\\Деканов", "dean", tcpPort);
    const int flood = TLogThrottle::kDefaultLinesPerSecond + 10;
    for (int i = 0; i < flood; ++i)
        ASSERT_EQ(WhoAmI(NodeClient("Студенты\\Петров", " x")), kBadLogon) << i;
    const auto failedLines = [&] {
        int lines = 0;
        for (const std::string& line : nodeLog.Lines())
            lines += line.find("[logon-proxy] LOGON FAILED: \"") != std::string::npos;
        return lines;
    };
    EXPECT_EQ(failedLines(), TLogThrottle::kDefaultLinesPerSecond);
    clock.Advance(TLogThrottle::kWindowMs);
    EXPECT_EQ(WhoAmI(NodeClient("Студенты\\Петров", " x")), kBadLogon);
    EXPECT_EQ(failedLines(), TLogThrottle::kDefaultLinesPerSecond + 1);
    EXPECT_TRUE(NodeLogHas(Format("[logon-proxy] LOGON FAILED: %d similar lines suppressed.",
                                  flood - TLogThrottle::kDefaultLinesPerSecond)));
    EXPECT_EQ(WhoAmI(NodeClient("Студенты\\Петров", "petrov")), "202,300,2,500|Петров|Студенты");
}

// A client behind the node that logs on in a loop with its right password gets the lines of
// its first few logons a window, and the count of the rest once the window is over.
TEST_F(LogonProxyTest, OneAccountsLogonsInALoopAreBoundedInTheLog)
{
    StartNode("Деканат\\Деканов", "dean", tcpPort);
    const int loop = TLogonLines::kLinesPerAccount + 10;
    for (int i = 0; i < loop; ++i)
        ASSERT_EQ(WhoAmI(NodeClient("Студенты\\Петров", "petrov")), "202,300,2,500|Петров|Студенты")
            << i;
    const auto lines = [&] {
        int count = 0;
        for (const std::string& line : nodeLog.Lines())
            count += line.find("[logon-proxy] Logon: \"Студенты\\Петров\" in connection #") !=
                     std::string::npos;
        return count;
    };
    EXPECT_EQ(lines(), TLogonLines::kLinesPerAccount);
    clock.Advance(TLogonLines::kWindowMs);
    // Anyone's next logon writes the count.
    EXPECT_NE(WhoAmI(NodeClient("Деканат\\Деканов", "dean")), kBadLogon);
    EXPECT_TRUE(NodeLogHas(Format("[logon-proxy] Logon: \"Студенты\\Петров\" %d more times in 10 s",
                                  loop - TLogonLines::kLinesPerAccount)));
    EXPECT_EQ(WhoAmI(NodeClient("Студенты\\Петров", "petrov")), "202,300,2,500|Петров|Студенты");
    EXPECT_EQ(lines(), TLogonLines::kLinesPerAccount + 1);
}

TEST_F(LogonProxyTest, OnlyTheFirstRequestMayLogOnAndOtherCommandsAreUnknown)
{
    StartNode("Деканат\\Деканов", "dean", tcpPort);
    TTransmitter& t = NodeClient("Студенты\\Петров", "petrov");
    ASSERT_EQ(WhoAmI(t), "202,300,2,500|Петров|Студенты");
    TRequest again;
    again.Text("Кафедра\\Учитель").Text("x");
    EXPECT_EQ(Send(t, "LOGON", again, kLogonChannelID).Status,
              "Logon is allowed only at the beginning of the session.");
    EXPECT_EQ(WhoAmI(t), "202,300,2,500|Петров|Студенты");
    TTransmitter& anonymous = NodeClient("", "");
    EXPECT_EQ(Send(anonymous, "LOGOFF", again, kLogonChannelID).Status, "Неизвестная команда.");
}

TEST_F(LogonProxyTest, AProxyAccountWithoutTheRightIsRefused)
{
    StartNode("Студенты\\Петров", "petrov", tcpPort);
    EXPECT_EQ(WhoAmI(NodeClient("Студенты\\Петров", "petrov")), kDenied);
}

// A logon the kernel is slow to check holds no other logon of the node back: the proxy keeps
// several in flight. (The fixture's clock stands still, so the waits here are bounded by hand.)
TEST_F(LogonProxyTest, ASlowValidationHoldsNoOtherLogonBack)
{
    TSlowKernel slowKernel;
    StartNode("Узел", "node", slowKernel.Port());
    EXPECT_GT(proxy->ThreadCount(), 1);
    TTransmitter& slow = NodeClient("Медленный", "x");
    TTransmitter& quick = NodeClient("Быстрый", "y");
    std::string slowResult, quickResult;
    TEvent quickDone{true, false};
    std::thread slowLogon([&] { slowResult = WhoAmI(slow); });
    EXPECT_TRUE(slowKernel.WaitHeld());
    std::thread quickLogon([&] {
        quickResult = WhoAmI(quick);
        quickDone.SetEvent();
    });
    const bool quickInTime = quickDone.WaitFor(10000);
    EXPECT_TRUE(quickInTime) << "the quick logon waited behind the slow one";
    slowKernel.Release();
    quickLogon.join();
    slowLogon.join();
    EXPECT_EQ(quickResult, "202|Быстрый|Группа");
    EXPECT_EQ(slowResult, "202|Медленный|Группа");
    // This kernel's reply does not say whether large requests are allowed.
    EXPECT_EQ(WhoAmI(quick, "LARGE"), "1");
}

TEST_F(LogonProxyTest, AnOfflineKernelFailsTheLogonAndTheNextOneTriesAgain)
{
    StartNode("Деканат\\Деканов", "dean", PickFreePort());
    EXPECT_EQ(WhoAmI(NodeClient("Студенты\\Петров", "petrov")),
              "Не удается подключиться к серверу.");
    EXPECT_EQ(WhoAmI(NodeClient("Студенты\\Петров", "petrov")),
              "Не удается подключиться к серверу.");
    EXPECT_TRUE(proxy->Started() && !proxy->Finished());
}

}  // namespace

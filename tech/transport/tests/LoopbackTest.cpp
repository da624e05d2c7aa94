// Client and server ends together: transmitter, loopback bus, receiver thread, hub and
// dispatcher threads.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "mod/oxelSystem/Identifiers.h"
#include "mod/oxelSystem/NetSupport.h"
#include "tech/core/Threads.h"
#include "tech/transport/tests/Loopback.h"
#include "tech/transport/tests/TransportTestSupport.h"
#include "testing/MockClock.h"

namespace {

// Exercises the client and server ends over the loopback bus, from transmitter choice and logon to
// errors, time-outs, cancelling and parallel load. Server holds the bus, the hub with its receiver
// and the dispatcher threads; TEchoClient sends through a transmitter, and the reply carries the
// body plus the user name that the logon stored for the connection. Processors run on dispatcher
// threads, so tests steer them with events and read atomics. Events that a processor waits on are
// declared before the Server, whose destructor joins those threads.
const char kTransmitterInfo[] = "[catTransmitter]\n";
// The size leaves out the string's terminating null, so the resource is the text alone.
const TResourceEntry kEntries[] = {
    {kClassInfoResource, "LoopbackTransmitter",
     reinterpret_cast<const unsigned char*>(kTransmitterInfo), sizeof kTransmitterInfo - 1},
};
const TModuleResources kResources{"loopback-tests", kEntries, std::size(kEntries)};

// Registers the loopback transmitter as a program registers its transmitters.
void RegisterLoopbackTransmitter()
{
    // A static local is initialised once, even with several callers, so repeated calls don't
    // register the class twice.
    static const bool done = [] {
        ClassRegistry().RegisterClass(TLoopbackTransmitter::StaticClass(), kResources);
        RegisterTransmitterClass<TLoopbackTransmitter>();
        return true;
    }();
    (void)done;
}

// A dispatcher on its own thread.
struct DispatcherThread {
    DispatcherThread(THub& hub, TLog* log, std::vector<std::unique_ptr<TCommandProcessor>> list)
    {
        // All processors are added before the thread starts, so Run sees the full list and no lock
        // is needed.
        for (auto& p : list)
            dispatcher.AddProcessor(std::move(p));
        thread = std::thread([this, &hub, log] {
            // An exception leaving a thread function would end the program, so MessageOf turns it
            // into text.
            runError = MessageOf([&] { dispatcher.Run(hub, log, terminate, &init); });
        });
        init.WaitFor(kWaitMs);
    }
    ~DispatcherThread()
    {
        terminate.SetEvent();
        // The thread uses the members below until Run returns, so it must be joined before they
        // are destroyed.
        thread.join();
    }
    TCommandDispatcher dispatcher;
    TEvent terminate{true, false};
    TEvent init{true, false};
    std::thread thread;
    std::string runError;
};

// The server side: bus, hub with the loopback receiver, and the dispatchers added by a test.
class Server {
public:
    explicit Server(const std::string& busName) : bus(busName), address("loop:" + busName)
    {
        // The receiver looks up the bus by name while starting, so bus has to be constructed by
        // now.
        hub.AttachReceiver(TLoopbackReceiver::StaticClass(), {"Bus=" + busName});
    }
    ~Server()
    {
        dispatchers.clear();  // their channels close before the hub goes
    }
    void Serve(std::vector<std::unique_ptr<TCommandProcessor>> processors)
    {
        // Each call adds a dispatcher with its own thread, so processors from separate calls can
        // run at the same time.
        dispatchers.push_back(std::make_unique<DispatcherThread>(hub, &log, std::move(processors)));
    }
    // The constructor attaches a single receiver, so it has index 0.
    TLoopbackReceiver& Receiver() { return dynamic_cast<TLoopbackReceiver&>(hub.GetReceiver(0)); }
    int ConnectionCount()
    {
        THubLock guard(hub);
        return hub.GetConnectionCount();
    }
    std::unique_ptr<TLoopbackTransmitter> Client(const std::string& logonName = {},
                                                 const std::string& password = {})
    {
        // Names the class directly, so these tests don't depend on the transmitter being
        // registered.
        return TTransmitter::Create<TLoopbackTransmitter>(address, {}, logonName, password, true);
    }

    // Members are destroyed in reverse order: the hub and its receiver thread go before the log
    // and the bus they use.
    TLoopbackBus bus;
    std::string address;
    TCapturingLog log;
    THub hub{&log, {}};
    std::vector<std::unique_ptr<DispatcherThread>> dispatchers;
};

// LOGON on -1: checks the padded body and keeps the user name for the connection.
class TLogonProcessor : public TCommandProcessor {
public:
    TLogonProcessor() : TCommandProcessor(-1) {}
    // Raised on the dispatcher thread and read by the test's thread.
    std::atomic<int> Logons{0};

    std::unique_ptr<TStream> Perform(const std::string& command, TInputStream& request,
                                     TSession& session) override
    {
        if (command != "LOGON")
            throw CreateUnknownCommandException();
        // Taken first, because the two reads below use up the body.
        const int32_t size = request.Remaining();
        const std::string name = request.ReadString();
        const std::string password = request.ReadString();
        if (size != 264 || password != "пароль-" + name)
            throw Exception("Неверное имя пользователя или пароль.");
        ++Logons;
        // Stays with the connection, so a processor on another channel, even in another
        // dispatcher, finds it on later requests.
        session.SetVar("UserName", name);
        return nullptr;
    }
};

// Replies with the request's body and the caller's user name.
class TBodyEchoProcessor : public TCommandProcessor {
public:
    using TCommandProcessor::TCommandProcessor;

    std::unique_ptr<TStream> Perform(const std::string& command, TInputStream& request,
                                     TSession& session) override
    {
        if (command == "FAIL")
            throw Exception("Объект не найден.");
        auto response = std::make_unique<TFastMemoryStream>();
        // The body arrives raw, without a length, so whatever remains is the body; the reply gives
        // both strings a length so the client can split them.
        WriteStreamSizedString(*response, request.ReadBlock(request.Remaining()));
        WriteStreamSizedString(*response, session.GetVar("UserName"));
        return response;
    }
};

// A proxy over the echo channel, written as client proxies are.
class TEchoClient : public ToxClient {
public:
    TEchoClient(TTransmitter& transmitter, int64_t channel)
        : ToxClient(transmitter), channel_(channel)
    {}
    // Returns "body|user".
    std::string Echo(const std::string& body, const std::string& command = "ECHO")
    {
        TFastMemoryStream request;
        WriteStreamRawString(request, body);
        std::unique_ptr<TInputStream> reply = SendCommand(channel_, command, &request, "Эхо");
        // Read in a statement of its own: C++ doesn't fix the order in which operands of + are
        // evaluated, so two reads in one expression could swap body and user.
        std::string echoed = reply->ReadString();
        return echoed + "|" + reply->ReadString();
    }

private:
    int64_t channel_;
};

// Takes ownership of the pointers. An initializer_list has const elements, from which a unique_ptr
// could not be moved, hence plain pointers.
std::vector<std::unique_ptr<TCommandProcessor>>
Processors(std::initializer_list<TCommandProcessor*> list)
{
    std::vector<std::unique_ptr<TCommandProcessor>> out;
    for (TCommandProcessor* p : list)
        out.emplace_back(p);
    return out;
}

}  // namespace

TEST(Loopback, TransmitterIsChosenByAddress)
{
    RegisterLoopbackTransmitter();
    Server server("choose");
    server.Serve(Processors({new TBodyEchoProcessor(5)}));
    auto t = TTransmitter::CreateMatching("loop:choose", {}, "", "", true);
    EXPECT_EQ(t->ClassName(), "TLoopbackTransmitter");
    TEchoClient client(*t, 5);
    // The user part is empty, as this client gave no logon name and nothing set the variable.
    EXPECT_EQ(client.Echo("тест"), "тест|");
}

TEST(Loopback, NewConnectionLogsOnOnceAndVariablesFollowIt)
{
    Server server("logon");
    // The dispatcher owns the processor; this pointer is good only while the server lives.
    auto* logon = new TLogonProcessor;
    server.Serve(Processors({logon, new TBodyEchoProcessor(5)}));
    auto t = server.Client("Иванов", "пароль-Иванов");
    TEchoClient client(*t, 5);
    EXPECT_EQ(client.Echo("1"), "1|Иванов");
    EXPECT_EQ(client.Echo("2"), "2|Иванов");
    EXPECT_EQ(logon->Logons, 1);
    t->AbortConnection();
    EXPECT_EQ(client.Echo("3"), "3|Иванов");
    EXPECT_EQ(logon->Logons, 2);
    // The close was queued on the bus ahead of request "3", so it has been handled by the time
    // that reply is back.
    EXPECT_EQ(server.ConnectionCount(), 1);  // the dropped one was closed
    EXPECT_EQ(server.Receiver().Accepted, 2);
}

TEST(Loopback, ErrorsComeBackAsTheirTexts)
{
    Server server("errors");
    server.Serve(Processors({new TLogonProcessor, new TBodyEchoProcessor(5)}));
    auto t = server.Client("Петров", "пароль-Петров");
    // Both proxies share one transmitter and so one connection; channel 99 has no processor.
    TEchoClient client(*t, 5), nobody(*t, 99);
    EXPECT_EQ(MessageOf([&] { client.Echo("x", "FAIL"); }), "Объект не найден.");
    EXPECT_EQ(MessageOf([&] { nobody.Echo("x"); }), "Доступ запрещен.");
    EXPECT_EQ(client.Echo("ok"), "ok|Петров");  // the connection survived both
    EXPECT_EQ(server.Receiver().Accepted, 1);

    auto wrong = server.Client("Петров", "не тот");
    TEchoClient denied(*wrong, 5);
    EXPECT_EQ(MessageOf([&] { denied.Echo("x"); }), "Неверное имя пользователя или пароль.");
    EXPECT_FALSE(wrong->Connected());  // a failed logon drops the connection
}

TEST(Loopback, TimedOutClientDropsItsConnectionAndTheLateReplyIsDropped)
{
    TMockClock clock(1000);
    TEvent entered{true, false}, release{true, false};  // outlive the processor
    Server server("timeout");
    server.Serve(Processors({new TFuncProcessor(
        5, [&](const std::string& command, TInputStream&, TSession&, std::unique_ptr<TStream>& r) {
            if (command == "SLOW") {
                // Passes the 20000 time-out by one without a real wait, and does so inside the
                // processor, so the client gives up on a request already being served.
                clock.Advance(20001);
                entered.SetEvent();
                release.WaitFor(kWaitMs);
            }
            r = StreamOf("done");
        })}));
    auto t = server.Client();
    t->SetTimeout(20000);
    EXPECT_EQ(MessageOf([&] { t->Send(5, "SLOW", nullptr, ""); }),
              "Превышено время ожидания ответа сервера.");
    EXPECT_FALSE(t->Connected());
    // Released only after the client has given up, which makes this reply the late one.
    release.SetEvent();
    // The next command runs after the late reply was put for a closed connection.
    EXPECT_EQ(t->Send(5, "FAST", nullptr, "")->ReadBlock(4), "done");
    EXPECT_EQ(server.ConnectionCount(), 1);
    // One connection for SLOW and a new one for FAST, since the time-out dropped the first.
    EXPECT_EQ(server.Receiver().Accepted, 2);
    for (const std::string& line : server.log.Lines())
        EXPECT_EQ(line[0], ' ') << line;  // no errors: the late reply was dropped quietly
}

TEST(Loopback, CancelEventStopsTheClient)
{
    TEvent quit{true, false}, release{true, false};  // outlive the processor
    Server server("cancel");
    server.Serve(Processors({new TFuncProcessor(
        5, [&](const std::string&, TInputStream&, TSession&, std::unique_ptr<TStream>&) {
            // Set from the processor, so the cancel comes while the client is waiting for its
            // reply, not before it has sent.
            quit.SetEvent();
            release.WaitFor(kWaitMs);
        })}));
    auto t = server.Client();
    t->SetCancelEvent(&quit);
    EXPECT_EQ(MessageOf([&] { t->Send(5, "X", nullptr, ""); }), "Команда отменена.");
    // Lets the processor return at once; otherwise joining the dispatcher would last until its
    // wait runs out.
    release.SetEvent();
}

TEST(Loopback, RefusedRequestReleasesItsPoster)
{
    // Two requests on one connection at once: the hub refuses the second, and the receiver
    // answers it rather than leaving its poster waiting.
    TEvent entered{true, false}, release{true, false};  // outlive the processor
    Server server("refused");
    server.Serve(Processors({new TFuncProcessor(
        5, [&](const std::string&, TInputStream&, TSession&, std::unique_ptr<TStream>& r) {
            entered.SetEvent();
            release.WaitFor(kWaitMs);
            r = StreamOf("first");
        })}));
    // Works on the bus directly, since a transmitter blocks until its reply comes and couldn't
    // have two requests under way.
    auto line = std::make_shared<TLoopbackLine>();
    server.bus.Post({line, false, RequestBytes(5, "ONE")});
    // Makes sure ONE is being processed when TWO arrives, which fixes the state named in the
    // refusal.
    ASSERT_TRUE(entered.WaitFor(kWaitMs));
    server.bus.Post({line, false, RequestBytes(5, "TWO")});
    auto reply = [&] {
        std::lock_guard guard(line->Lock);
        return Decode(line->Reply);
    };
    // The line's event resets itself when a wait succeeds, so the second wait below needs a new
    // signal.
    ASSERT_TRUE(line->Event.WaitFor(kWaitMs));
    EXPECT_EQ(reply(), "ERR:Connection #1: invalid state (expected 0, found 2).");
    // Only after the refusal has been read: both replies use the same field, and "first" would
    // overwrite it.
    release.SetEvent();
    ASSERT_TRUE(line->Event.WaitFor(kWaitMs));
    EXPECT_EQ(reply(), "OK:first");
    EXPECT_EQ(server.Receiver().Refused, 1);
    // No transmitter owns this line, so the test sends the close itself.
    server.bus.Post({line, true, {}});
}

TEST(Loopback, ReceiverWithoutItsBusFailsToStart)
{
    THub hub(nullptr, {});
    EXPECT_EQ(
        MessageOf([&] { hub.AttachReceiver(TLoopbackReceiver::StaticClass(), {"Bus=none"}); }),
        "Loopback bus \"none\" does not exist.");
}

TEST(Loopback, FreedTransmitterClosesItsConnection)
{
    Server server("freed");
    server.Serve(Processors({new TBodyEchoProcessor(5)}));
    {
        auto t = server.Client();
        TEchoClient(*t, 5).Echo("a");
    }
    auto t = server.Client();
    TEchoClient(*t, 5).Echo("b");
    // The first client's close went onto the bus before "b", so it is done by now; without it the
    // count would be 2.
    EXPECT_EQ(server.ConnectionCount(), 1);
}

// N client threads, each with its own transmitter and logon, M requests each over two
// dispatchers; every reply must be the one for its own request and caller.
TEST(Loopback, StressEveryReplyMatchesItsRequest)
{
    constexpr int kThreads = 8;
    constexpr int kRequests = 200;
    Server server("stress");
    server.Serve(Processors({new TLogonProcessor, new TBodyEchoProcessor(5)}));
    server.Serve(Processors({new TBodyEchoProcessor(6)}));

    std::atomic<int> matched{0}, mismatched{0}, refused{0};
    // One slot per thread, allocated up front, so the threads write without a lock.
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // i is captured by value because the loop changes it while the thread runs.
        threads.emplace_back([&, i] {
            try {
                const std::string user = Format("Пользователь%d", i);
                auto t = server.Client(user, "пароль-" + user);
                t->SetTimeout(30000);
                TEchoClient on5(*t, 5), on6(*t, 6), nowhere(*t, 1000 + i);
                for (int k = 0; k < kRequests; ++k) {
                    // True for k = 63, 127 and 191, so each client drops its connection three
                    // times and logs on four times.
                    if (k % 64 == 63)
                        t->AbortConnection();  // reconnects and logs on again
                    // True for k = 49, 99, 149 and 199, which gives four requests per client to a
                    // channel nobody serves.
                    if (k % 50 == 49) {
                        if (MessageOf([&] { nowhere.Echo("x"); }) == "Доступ запрещен.")
                            ++refused;
                        continue;
                    }
                    // The prefix makes each body unique, and the tail varies its length from 0 to
                    // 499: k = 1 adds 37 characters, k = 14 adds 518 % 500 = 18.
                    const std::string body = Format("%d/%d/", i, k) +
                                             std::string(static_cast<size_t>(k * 37 % 500), 'x');
                    // Odd k goes to channel 6 and even k to 5, so one connection switches between
                    // the two dispatchers and must keep its user name in both.
                    const std::string reply = (k % 2 ? on6 : on5).Echo(body);
                    if (reply == body + "|" + user)
                        ++matched;
                    else
                        ++mismatched;
                }
            } catch (const std::exception& e) {
                failures[static_cast<size_t>(i)] = e.what();
            }
        });
    }
    for (auto& th : threads)
        th.join();
    for (const std::string& f : failures)
        EXPECT_EQ(f, "");
    const int refusedPerThread = kRequests / 50;
    EXPECT_EQ(mismatched, 0);
    EXPECT_EQ(refused, kThreads * refusedPerThread);
    // 200 / 50 = 4 refusals per client, so 8 * 4 = 32 are refused and 8 * 196 = 1568 must match.
    EXPECT_EQ(matched, kThreads * (kRequests - refusedPerThread));
    // The 32 denials don't count here: the hub accepted those requests and answered them with an
    // error, while Refused counts the ones PutRequest turned away.
    EXPECT_EQ(server.Receiver().Refused, 0);
}

// The in-process bus, its transmitter and its receiver.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tech/ClassReg/ClassRegistry.h"
#include "tech/core/Threads.h"
#include "tech/transport/LocalBus.h"
#include "tech/transport/LocalReceiver.h"
#include "tech/transport/LocalTransmitter.h"
#include "tech/transport/tests/TransportTestSupport.h"

namespace {

// Runs clients against a hub in the same process through transmitters for the address "*", and
// tests the queue between them on its own. A request passes from Echo through a transmitter and
// the local receiver into the hub, where a TEchoServer thread fetches it; text, title and count
// come back the same way. The hub must exist before a TEchoServer, which keeps a reference to it,
// and must go after it. Tests that need a stalled server open a channel on the hub themselves,
// fetch the request and leave it unanswered.
constexpr int64_t kEchoChannel = -20;

// Answers "ECHO" with the request's text, the caller's connection number and a count of the
// connection's requests kept in a connection variable.
class TEchoProcessor : public TCommandProcessor {
public:
    TEchoProcessor() : TCommandProcessor(kEchoChannel) {}

    std::unique_ptr<TStream> Perform(const std::string& command, TInputStream& request,
                                     TSession& session) override
    {
        if (command != "ECHO")
            throw Exception("Неизвестная команда.");
        const std::string text = request.ReadString();
        // The leading "0" lets an unset variable, read as empty text, parse as 0, so a
        // connection's first request gives 1. A stored "7" becomes "07", which stoi reads as
        // decimal 7, giving 8.
        const int n = std::stoi("0" + session.GetVar("Count")) + 1;
        session.SetVar("Count", std::to_string(n));
        auto out = std::make_unique<TFastMemoryStream>();
        // Echo reads these three fields back in the same order, so a change here needs one there.
        WriteStreamSizedString(*out, text);
        WriteStreamSizedString(*out, session.ConnectionTitle());
        WriteStreamInteger(*out, n);
        return out;
    }
};

// A dispatcher serving the echo channel on a thread of its own.
class TEchoServer {
public:
    explicit TEchoServer(THub& hub, TLog* log) : hub_(hub)
    {
        thread_ = std::thread([this, log] {
            TCommandDispatcher dispatcher;
            dispatcher.AddProcessor(std::make_unique<TEchoProcessor>());
            dispatcher.Run(hub_, log, quit_, &init_);
        });
        // Holds the constructor until Run signals that it is ready, or five seconds pass. Without
        // the wait a test's first request could reach the hub before the channel is served and be
        // refused.
        init_.WaitFor(5000);
    }
    ~TEchoServer()
    {
        // Run returns only once this is set, so it has to come before the join.
        quit_.SetEvent();
        thread_.join();
    }

private:
    THub& hub_;
    TEvent quit_{true, false};
    TEvent init_{true, false};
    std::thread thread_;
};

// An Exception from sending or reading becomes "error: " plus its message, so tests can compare
// both results as text. The outputs are written after all three fields are read, so a failure
// leaves title and count untouched.
std::string Echo(TTransmitter& t, const std::string& text, std::string* title = nullptr,
                 int* count = nullptr)
{
    TFastMemoryStream request;
    WriteStreamSizedString(request, text);
    try {
        auto reply = t.Send(kEchoChannel, "ECHO", &request, "");
        std::string answer = reply->ReadString();
        const std::string connectionTitle = reply->ReadString();
        const int n = reply->ReadInteger();
        if (title)
            *title = connectionTitle;
        if (count)
            *count = n;
        return answer;
    } catch (const Exception& e) {
        return "error: " + e.Message();
    }
}

int ConnectionCount(THub& hub)
{
    // Receiver and dispatcher threads work on the hub at the same time, so the count is read under
    // its lock.
    THubLock guard(hub);
    return hub.GetConnectionCount();
}

std::unique_ptr<TTransmitter> NewLocalTransmitter()
{
    return TTransmitter::CreateMatching("*", {}, "", "", true);
}

class LocalBusTest : public ::testing::Test {
protected:
    void StartHub()
    {
        // Assigning over a live hub would build the new one before the old one is gone, so a test
        // that restarts the server resets hub first.
        hub = std::make_unique<THub>(&log, std::vector<std::string>{});
        hub->AttachReceiver(TLocalReceiver::StaticClass(), {"Unused=1"});
    }
    void TearDown() override
    {
        // The server's thread still uses the hub by reference, so it is joined first. Tests that
        // have already reset either pointer are fine, as resetting null does nothing.
        server.reset();
        hub.reset();
    }

    // Declared first and so destroyed last: the hub and the server write to it through a plain
    // pointer.
    TCapturingLog log;
    std::unique_ptr<THub> hub;
    std::unique_ptr<TEchoServer> server;
};

TEST(LocalTransmitterTest, ServesOnlyTheInProcessAddress)
{
    EXPECT_TRUE(TLocalTransmitter::SupportsServerAddress("*"));
    // The match is exact: "**" and " *" fail, so neither a prefix nor surrounding space is
    // tolerated.
    for (const char* address : {"", "127.0.0.1:5000", "**", " *", "localhost"})
        EXPECT_FALSE(TLocalTransmitter::SupportsServerAddress(address)) << address;
    std::unique_ptr<TTransmitter> t = NewLocalTransmitter();
    EXPECT_NE(dynamic_cast<TLocalTransmitter*>(t.get()), nullptr);

    std::vector<const TClassDescriptor*> receivers;
    ClassRegistry().GetClassesFromCategory(kReceiverCategory, receivers);
    bool found = false;
    for (const TClassDescriptor* d : receivers)
        found = found || d->Name() == "LocalReceiver";
    EXPECT_TRUE(found);
}

TEST_F(LocalBusTest, RepliesReachTheirOwnPosters)
{
    StartHub();
    server = std::make_unique<TEchoServer>(*hub, &log);
    constexpr int kRounds = 50;
    // Both client threads add to it. A crossed reply shows in the name prefix, and a shared
    // connection in the count, which would then run on to 100 instead of 1 to 50 for each client.
    std::atomic<int> wrong{0};
    auto client = [&](const std::string& name) {
        std::unique_ptr<TTransmitter> t = NewLocalTransmitter();
        for (int i = 1; i <= kRounds; ++i) {
            int count = 0;
            std::string title;
            if (Echo(*t, name + std::to_string(i), &title, &count) != name + std::to_string(i) ||
                count != i || title != "*")
                ++wrong;
        }
    };
    std::thread a(client, "первый-");
    std::thread b(client, "второй-");
    a.join();
    b.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(log.Contains(" [local-receiver] Accepted connection #1."));
    EXPECT_TRUE(log.Contains(" [local-receiver] Accepted connection #2."));
    // Two connections for 100 requests: each client keeps its own for all its rounds.
    EXPECT_FALSE(log.Contains(" [local-receiver] Accepted connection #3."));
    // Both transmitters are gone, and so are their connections.
    EXPECT_EQ(ConnectionCount(*hub), 0);
}

TEST_F(LocalBusTest, FreedTransmitterClosesItsConnection)
{
    StartHub();
    server = std::make_unique<TEchoServer>(*hub, &log);
    std::unique_ptr<TTransmitter> t = NewLocalTransmitter();
    EXPECT_EQ(Echo(*t, "x"), "x");
    EXPECT_EQ(ConnectionCount(*hub), 1);
    t.reset();
    // Read with no wait after the reset, so the destructor may return only when the hub has closed
    // the connection.
    EXPECT_EQ(ConnectionCount(*hub), 0);
    EXPECT_TRUE(log.Contains(" [local-receiver] Connection #1 closed."));
}

TEST_F(LocalBusTest, UnservedChannelIsRefusedAndTheConnectionGoesOn)
{
    StartHub();
    std::unique_ptr<TTransmitter> t = NewLocalTransmitter();
    EXPECT_EQ(Echo(*t, "x"), "error: Доступ запрещен.");
    server = std::make_unique<TEchoServer>(*hub, &log);
    int count = 0;
    EXPECT_EQ(Echo(*t, "y", nullptr, &count), "y");
    // The refused request never reached the processor, so the count starts at 1 here.
    EXPECT_EQ(count, 1);
    EXPECT_EQ(ConnectionCount(*hub), 1);
}

TEST_F(LocalBusTest, NoServerNoWait)
{
    // StartHub is not called, so no receiver serves the bus and the request must fail rather than
    // wait.
    std::unique_ptr<TTransmitter> t = NewLocalTransmitter();
    EXPECT_EQ(Echo(*t, "x"), std::string("error: ") + kLocalServerNotRunningMessage);
}

TEST_F(LocalBusTest, TransmitterOfAnEarlierServerConnectsAgain)
{
    StartHub();
    server = std::make_unique<TEchoServer>(*hub, &log);
    std::unique_ptr<TTransmitter> old = NewLocalTransmitter();
    EXPECT_EQ(Echo(*old, "a"), "a");
    server.reset();
    hub.reset();
    EXPECT_TRUE(log.Contains(" [local-receiver] Stopped."));

    StartHub();
    server = std::make_unique<TEchoServer>(*hub, &log);
    std::unique_ptr<TTransmitter> other = NewLocalTransmitter();
    int count = 0;
    EXPECT_EQ(Echo(*other, "b", nullptr, &count), "b");
    // The old transmitter's connection number means nothing to the new server; it is never
    // taken for the other client's connection (whose request count stays its own).
    const std::string failed = Echo(*old, "c");
    // rfind from position 0 is a prefix test; the connection number in the message is left open.
    EXPECT_EQ(failed.rfind("error: Connection #", 0), 0u) << failed;
    EXPECT_EQ(Echo(*old, "d", nullptr, &count), "d");
    // After the failure the old transmitter opens a fresh connection, whose count starts again at
    // 1.
    EXPECT_EQ(count, 1);
    EXPECT_EQ(Echo(*other, "e", nullptr, &count), "e");
    // Only "b" and "e" were counted here; had "c" or "d" landed on this connection, the count
    // would be higher.
    EXPECT_EQ(count, 2);
}

TEST_F(LocalBusTest, StopReleasesRequestsStillInTheHub)
{
    StartHub();
    constexpr int64_t kSilentChannel = -30;
    // By opening the channel itself the test plays the server, and the event tells it when a
    // request has arrived.
    TEvent& channelEvent = hub->OpenChannel(kSilentChannel);
    std::string answer;
    std::thread poster([&] {
        std::unique_ptr<TTransmitter> t = NewLocalTransmitter();
        try {
            t->Send(kSilentChannel, "WAIT", nullptr, "");
            answer = "<reply>";
        } catch (const Exception& e) {
            answer = e.Message();
        }
    });
    // A processor takes the request and never answers it.
    ASSERT_TRUE(channelEvent.WaitFor(5000));
    // Once fetched, the request is active in the hub, which is what the logged count of 1 refers
    // to.
    ASSERT_TRUE(hub->FetchRequest(kSilentChannel));
    hub->CloseChannel(kSilentChannel);
    // The stop is what releases the poster, so it comes before the join. The join in turn makes
    // answer readable without a lock.
    hub.reset();
    poster.join();
    EXPECT_EQ(answer, kLocalServerNotRunningMessage);
    EXPECT_TRUE(log.Contains("![local-receiver] Requests still active: 1."));
}

TEST_F(LocalBusTest, CancelOrTimeOutEndsTheWaitOnAStalledServer)
{
    StartHub();
    server = std::make_unique<TEchoServer>(*hub, &log);
    constexpr int64_t kSilentChannel = -30;
    TEvent& channelEvent = hub->OpenChannel(kSilentChannel);
    std::unique_ptr<TTransmitter> t = NewLocalTransmitter();
    // Destroyed before t, being declared after it, so t must drop its pointer to it before the
    // test ends.
    TEvent cancel(true, false);
    t->SetCancelEvent(&cancel);
    ASSERT_EQ(Echo(*t, "a"), "a");
    std::atomic<int> outcome{0};  // 1 cancelled, 2 other
    std::thread poster([&] {
        try {
            t->Send(kSilentChannel, "WAIT", nullptr, "");
            outcome = 2;
        } catch (const ETransmissionCancelledProgrammatically&) {
            outcome = 1;
        } catch (...) {
            outcome = 2;
        }
    });
    // The server takes the request and stalls.
    ASSERT_TRUE(channelEvent.WaitFor(5000));
    ASSERT_TRUE(hub->FetchRequest(kSilentChannel));
    // Set only after the fetch, so the cancel hits a request the server already holds, not one
    // still queued.
    cancel.SetEvent();
    poster.join();
    EXPECT_EQ(outcome, 1);
    // The next request goes on a new connection while the stalled one still waits.
    cancel.ResetEvent();
    // The event had to be reset first, or this request would be cancelled too.
    EXPECT_EQ(Echo(*t, "b"), "b");

    // The same with a time-out and no cancel event.
    t->SetCancelEvent(nullptr);
    t->SetTimeout(100);
    // The channel is still open, so the request is accepted and queued instead of refused, and the
    // wait runs into the time-out.
    EXPECT_THROW(t->Send(kSilentChannel, "WAIT", nullptr, ""), ETransmissionTimedOut);
    EXPECT_EQ(Echo(*t, "c"), "c");
    // The abandoned requests are freed when the server stops (ASan sees any left behind),
    // and they are no loss worth an error.
    hub->CloseChannel(kSilentChannel);
    server.reset();
    hub.reset();
    // Unlike in the test before, nobody waits for these requests any more when the hub stops.
    EXPECT_FALSE(log.Contains("Requests still active"));
}

TEST(LocalBusUnitTest, QueueAndEvent)
{
    TLocalBus bus;
    EXPECT_EQ(bus.Take(), nullptr);
    EXPECT_FALSE(bus.Event().IsSet());

    TOpenConnectionMessage refused;
    // Runs on the test's own thread, so Post must return at once when there is no receiver.
    bus.Post(refused);  // nobody serves the bus
    EXPECT_TRUE(refused.Failed());
    EXPECT_EQ(refused.Error(), kLocalServerNotRunningMessage);

    bus.AttachReceiver();
    TOpenConnectionMessage first;
    TCloseConnectionMessage second(7);
    // With a receiver attached, Post returns only when its message is completed or failed, hence a
    // thread for each.
    std::thread a([&] { bus.Post(first); });
    // Polls for about a second at least until the first message is queued; otherwise the second
    // could overtake it and the order checked below would be chance.
    for (int i = 0; i < 500 && bus.GetCount() < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::thread b([&] { bus.Post(second); });
    for (int i = 0; i < 500 && bus.GetCount() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(bus.GetCount(), 2);
    EXPECT_TRUE(bus.Event().IsSet());
    TLocalBusMessage* taken = bus.Take();
    EXPECT_EQ(taken, &first);
    // The event stays set as long as a message is left, not just once per post.
    EXPECT_TRUE(bus.Event().IsSet());
    first.Complete();
    a.join();
    // The last receiver to leave takes what is still queued.
    const std::vector<TLocalBusMessage*> left = bus.DetachReceiver();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0], &second);
    EXPECT_FALSE(bus.Event().IsSet());
    // Whoever gets the leftovers must finish them, or their posters stay blocked and this join
    // never returns.
    second.Fail("stopped");
    b.join();
    EXPECT_TRUE(second.Failed());
    EXPECT_NE(bus.NewConnectionHandle(), bus.NewConnectionHandle());
}

}  // namespace

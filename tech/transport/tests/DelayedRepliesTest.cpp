// Replies held back until their time on a thread of their own, and a processor that holds some
// of its replies while its thread serves the next request.

#include <gtest/gtest.h>

#include <optional>

#include "tech/core/Threads.h"
#include "tech/transport/DelayedReplies.h"
#include "tech/transport/tests/TransportTestSupport.h"
#include "testing/MockClock.h"

namespace {

constexpr int64_t kChannel = 5;

// A hub whose one receiver is the test thread.
class DelayedRepliesTest : public ::testing::Test {
protected:
    DelayedRepliesTest() { hub.AttachReceiver(std::make_unique<TIdleReceiver>(), {}); }
    // Closes what the test left open. Each lookup skips a channel or connection the test has
    // already closed, and the lock keeps lookup and close together.
    ~DelayedRepliesTest() override
    {
        THubLock guard(hub);
        if (hub.GetChannelByID(kChannel) != nullptr)
            hub.CloseChannel(kChannel);
        for (int64_t id : connections)
            if (hub.GetConnectionByID(id))
                hub.CloseConnection(id);
    }

    // A connection whose request a processor owns now, as the hub has it while one is served.
    int64_t Busy()
    {
        // Opening a channel twice throws, so only the first call of a test opens it.
        if (hub.GetChannelByID(kChannel) == nullptr)
            hub.OpenChannel(kChannel);
        connections.push_back(hub.OpenConnection(0, "test"));
        auto request = Request(kChannel, "X");
        EXPECT_TRUE(hub.PutRequest(connections.back(), request));
        // The fetch matters although its result is dropped: it moves the connection to processing,
        // the state in which the hub accepts a reply.
        EXPECT_TRUE(hub.FetchRequest(kChannel).has_value());
        return connections.back();
    }
    // The connection and the text of the next reply, waiting for it up to the bound.
    std::optional<std::pair<int64_t, std::string>> NextReply()
    {
        // The queue is tried before each wait, so a reply that is already there is found at once.
        // The wait is cut to what is left until the deadline, so repeated wake-ups can't stretch
        // it.
        TEvent& event = hub.GetReceiver(0).ResponseEvent();
        const int64_t deadline = MonotonicMs() + kWaitMs;
        for (;;) {
            if (std::optional<THub::TFetchedResponse> fetched = hub.FetchResponse(0))
                return std::make_pair(fetched->ConnectionID, Decode(Bytes(*fetched->Response)));
            const int64_t left = deadline - MonotonicMs();
            if (left <= 0 || !event.WaitFor(static_cast<int>(left)))
                return std::nullopt;
        }
    }
    std::pair<int64_t, std::string> Reply(int64_t connection, const std::string& text)
    {
        return {connection, text};
    }

    // Declaration order counts: the clock and the log exist before the hub and are destroyed after
    // it.
    TMockClock clock{1000};
    TCapturingLog log;
    THub hub{&log, {}};
    std::vector<int64_t> connections;
};

TEST_F(DelayedRepliesTest, EachReplyLeavesWhenTheClockReachesItsTime)
{
    TDelayedReplies delayed(hub);
    const int64_t late = Busy();
    const int64_t early = Busy();
    // The later reply is held first, so the test fails if replies leave in the order they were
    // held instead of by time.
    delayed.Hold(late, THub::MakeErrorReply("поздний"), 3000);
    delayed.Hold(early, THub::MakeErrorReply("ранний"), 2000);
    EXPECT_EQ(delayed.HeldCount(), 2u);
    EXPECT_FALSE(hub.FetchResponse(0).has_value());

    // A time counts as reached when the clock equals it: 2000 frees the early reply, while 2999
    // still keeps the one due at 3000.
    clock.Set(2000);
    EXPECT_EQ(NextReply(), Reply(early, "ERR:ранний"));
    EXPECT_EQ(delayed.HeldCount(), 1u);
    clock.Set(2999);
    EXPECT_EQ(delayed.HeldCount(), 1u);
    clock.Set(3000);
    EXPECT_EQ(NextReply(), Reply(late, "ERR:поздний"));
    EXPECT_EQ(delayed.HeldCount(), 0u);
}

TEST_F(DelayedRepliesTest, StoppingPutsWhatIsHeldAndAGoneConnectionLosesItsReply)
{
    const int64_t waiting = Busy();
    const int64_t gone = Busy();
    {
        TDelayedReplies delayed(hub);
        delayed.Hold(waiting, THub::MakeErrorReply("сразу"), 1000000);
        delayed.Hold(gone, THub::MakeErrorReply("никому"), 1000000);
        // Closed while its reply is still held, so the put at the end of this block finds no
        // connection and the reply is dropped. The other reply leaves then, although its time of
        // 1000000 is far off.
        hub.CloseConnection(gone);
    }
    EXPECT_EQ(NextReply(), Reply(waiting, "ERR:сразу"));
    EXPECT_FALSE(hub.FetchResponse(0).has_value());
}

// Holds the replies of "GUESS" until a clock time; everything else is answered at once.
class THoldingProcessor : public TCommandProcessor {
public:
    THoldingProcessor(TDelayedReplies& delayed, int64_t dueMs)
        : TCommandProcessor(kChannel), delayed_(delayed), dueMs_(dueMs)
    {}
    std::unique_ptr<TStream> Perform(const std::string& command, TInputStream&, TSession&) override
    {
        // Set before the throw, because PutReply isn't told the command and relies on this flag.
        // The error made from the exception goes through PutReply too.
        hold_ = command == "GUESS";
        if (hold_)
            throw Exception("Неверно.");
        return StreamOf(command);
    }
    void PutReply(THub& hub, int64_t connectionID, std::unique_ptr<TStream> reply) override
    {
        if (hold_)
            delayed_.Hold(connectionID, std::move(reply), dueMs_);
        else
            TCommandProcessor::PutReply(hub, connectionID, std::move(reply));
    }

private:
    TDelayedReplies& delayed_;
    int64_t dueMs_;
    bool hold_ = false;
};

TEST_F(DelayedRepliesTest, AHeldReplyLetsTheDispatcherServeTheNextRequest)
{
    // No dispatcher thread runs here: the test opens the channel itself and each Serve call
    // handles one request, GUESS first and then LIST.
    TDelayedReplies delayed(hub);
    THoldingProcessor processor(delayed, 5000);
    hub.OpenChannel(kChannel);
    auto call = [&](const std::string& command) {
        connections.push_back(hub.OpenConnection(0, "test"));
        auto request = Request(kChannel, command);
        EXPECT_TRUE(hub.PutRequest(connections.back(), request));
        return connections.back();
    };
    const int64_t guesser = call("GUESS");
    const int64_t other = call("LIST");
    ASSERT_TRUE(TCommandDispatcher::Serve(hub, &log, processor));
    ASSERT_TRUE(TCommandDispatcher::Serve(hub, &log, processor));
    // LIST was put second but is answered first, as the held GUESS reply does not keep the thread.
    EXPECT_EQ(NextReply(), Reply(other, "OK:LIST"));
    EXPECT_EQ(delayed.HeldCount(), 1u);
    clock.Set(5000);
    EXPECT_EQ(NextReply(), Reply(guesser, "ERR:Неверно."));
    hub.CloseChannel(kChannel);
}

}  // namespace

/*
 * Checks the hub step by step from a single thread, which puts requests, fetches and answers them
 * as a processor would, and collects the replies as a receiver would. A connection normally goes
 * from idle to request ready, processing, response ready and back to idle, and a step taken in the
 * wrong state is refused. With no dispatcher running, the state and the events can be checked
 * exactly after each step. The last tests build hubs of their own for parameters, the start of
 * receivers and destruction.
 */
#include <gtest/gtest.h>

#include "tech/core/Threads.h"
#include "tech/transport/tests/TransportTestSupport.h"

namespace {

// The test thread acts as receiver 0 and as the processor thread of the channels it opens.
class HubTest : public ::testing::Test {
protected:
    HubTest() { hub.AttachReceiver(std::make_unique<TIdleReceiver>(), {}); }
    ~HubTest() override
    {
        // Leave nothing behind, or the hub's destructor complains into the log.
        THubLock guard(hub);
        // Connections go first, so that closing a channel afterwards finds none of their requests
        // to answer. Ids the test closed itself are skipped.
        for (int64_t id : connectionIDs)
            if (hub.GetConnectionByID(id))
                hub.CloseConnection(id);
        for (int64_t channel : openChannels)
            if (hub.GetChannelByID(channel))
                hub.CloseChannel(channel);
    }

    int64_t Open(const std::string& title = "client")
    {
        connectionIDs.push_back(hub.OpenConnection(0, title));
        return connectionIDs.back();
    }
    // Returns the channel's event, which is set while requests are waiting. The id is noted for
    // the destructor.
    TEvent& OpenChannel(int64_t id)
    {
        openChannels.push_back(id);
        return hub.OpenChannel(id);
    }
    void Put(int64_t connection, std::unique_ptr<TInputStream> request)
    {
        ASSERT_TRUE(hub.PutRequest(connection, request));
        // The hub empties the caller's pointer when it takes the request over; a refused request
        // stays with the caller.
        ASSERT_EQ(request, nullptr);
    }
    // The next reply for receiver 0 as "#id OK:..." / "#id ERR:...", or "none".
    std::string NextReply()
    {
        // Doesn't wait: replies are put by the test thread itself, so one is either queued by now
        // or not coming.
        std::optional<THub::TFetchedResponse> fetched = hub.FetchResponse(0);
        if (!fetched)
            return "none";
        return Format("#%lld ", static_cast<long long>(fetched->ConnectionID)) +
               Decode(Bytes(*fetched->Response));
    }
    TConnectionState StateOf(int64_t id)
    {
        // FindConnectionByID gives access to the hub's own record, so the lock is held while its
        // state is read. An unknown id throws.
        THubLock guard(hub);
        return hub.FindConnectionByID(id).State;
    }
    // Fetches a request of the channel: its command name, or "none".
    std::string Fetch(int64_t channel, int64_t& connection, std::unique_ptr<TSession>& session)
    {
        // Drops the previous session even if nothing is fetched. The connection id keeps its old
        // value in that case.
        session.reset();
        std::optional<THub::TFetchedRequest> fetched = hub.FetchRequest(channel);
        if (!fetched)
            return "none";
        connection = fetched->ConnectionID;
        session = std::move(fetched->Session);
        // The hub has already read the channel number, so the next string is the command.
        return fetched->Request->ReadString();
    }

    TCapturingLog log;
    // Declared after the log, so the hub is gone before the log it reports to.
    THub hub{&log, {}};
    std::vector<int64_t> connectionIDs;
    std::vector<int64_t> openChannels;
};

}  // namespace

TEST_F(HubTest, ConnectionNumbersStartAtOneAndAreNeverReused)
{
    EXPECT_EQ(Open(), 1);
    EXPECT_EQ(Open(), 2);
    EXPECT_EQ(Open(), 3);
    // Even the highest number is given up, so a hub that took the highest open number plus one
    // would return 2 here instead of 4.
    hub.CloseConnection(3);
    hub.CloseConnection(2);
    EXPECT_EQ(Open(), 4);
    THubLock guard(hub);
    EXPECT_EQ(hub.GetConnectionCount(), 2);
    // Connections 1 and 4 are left, so 4 is at index 1. For an unknown id the index lookup returns
    // -1, while the Find methods throw.
    EXPECT_EQ(hub.GetConnectionIndexByID(4), 1);
    EXPECT_EQ(hub.GetConnectionIndexByID(2), -1);
    EXPECT_EQ(MessageOf([&] { hub.FindConnectionByID(2); }), "Connection #2 does not exist.");
    EXPECT_EQ(MessageOf([&] { hub.FindChannelByID(-5); }), "Channel -5 does not exist.");
}

TEST_F(HubTest, RequestTravelsThroughChannelAndBack)
{
    TEvent& channelEvent = OpenChannel(-11);
    const int64_t c = Open("10.0.0.5");
    EXPECT_EQ(StateOf(c), csIdle);
    EXPECT_FALSE(channelEvent.IsSet());
    Put(c, Request(-11, "HEAD", Int32Bytes(7)));
    EXPECT_EQ(StateOf(c), csRequestReady);
    EXPECT_TRUE(channelEvent.IsSet());

    std::optional<THub::TFetchedRequest> fetched = hub.FetchRequest(-11);
    ASSERT_TRUE(fetched);
    EXPECT_EQ(fetched->ConnectionID, c);
    // Both pointers are owned by fetched and valid only as long as it is.
    TInputStream* request = fetched->Request.get();
    TSession* session = fetched->Session.get();
    EXPECT_EQ(request->ReadString(), "HEAD");  // positioned after the channel
    EXPECT_EQ(request->ReadInteger(), 7);
    // The hub adds nothing after the body: the command and one integer use up the request.
    EXPECT_EQ(request->Remaining(), 0);
    EXPECT_EQ(session->ConnectionID(), c);
    EXPECT_EQ(session->RequestNumber(), 1);
    EXPECT_EQ(session->GetConnectionTitle(), "#1 [10.0.0.5]");
    EXPECT_EQ(StateOf(c), csProcessing);
    EXPECT_FALSE(channelEvent.IsSet());  // the fetch that emptied the queue reset it

    TEvent& responseEvent = hub.GetReceiver(0).ResponseEvent();
    EXPECT_FALSE(responseEvent.IsSet());
    // Accepted only while the connection is processing, which the fetch above has brought about.
    hub.PutSuccessfulResponse(c, StreamOf("abc"));
    EXPECT_EQ(StateOf(c), csResponseReady);
    EXPECT_TRUE(responseEvent.IsSet());
    EXPECT_EQ(NextReply(), "#1 OK:abc");
    EXPECT_EQ(StateOf(c), csIdle);
    // Fetching the last reply resets the event, as with the channel's queue, so a receiver waiting
    // on it sleeps again.
    EXPECT_FALSE(responseEvent.IsSet());
    EXPECT_EQ(NextReply(), "none");

    // The next request of the connection counts on.
    Put(c, Request(-11, "HEAD"));
    int64_t again = 0;
    std::unique_ptr<TSession> next;
    EXPECT_EQ(Fetch(-11, again, next), "HEAD");
    EXPECT_EQ(again, c);
    EXPECT_EQ(next->RequestNumber(), 2);
    hub.PutErrorResponse(c, "Объект не найден.");
    EXPECT_EQ(NextReply(), "#1 ERR:Объект не найден.");
}

TEST_F(HubTest, RequestsHubCannotQueueAreAnsweredAtOnce)
{
    OpenChannel(-11);
    struct Case {
        std::string bytes;
        std::string reply;
    };
    // The first two name channels that aren't open. The others are shorter than the 8 bytes of a
    // channel number, so the hub can't even tell where they should go.
    const Case cases[] = {
        {RequestBytes(-12, "HEAD"), kAccessDeniedReply},  // no such channel
        {RequestBytes(0, ""), kAccessDeniedReply},
        {"", "ERR:Insufficient data: 8 byte(s) needed, 0 available."},
        {"abc", "ERR:Insufficient data: 8 byte(s) needed, 3 available."},
    };
    const int64_t c = Open();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.reply);
        // Put succeeds for these as well: the hub takes the request and turns the failure into a
        // reply, so the client always gets an answer.
        Put(c, InputOf(k.bytes));
        // Goes straight from request to response ready without passing through a processor.
        EXPECT_EQ(StateOf(c), csResponseReady);
        EXPECT_EQ(NextReply(), "#1 " + k.reply);
        // Back to idle, so the same connection can send the next case.
        EXPECT_EQ(StateOf(c), csIdle);
    }
}

TEST_F(HubTest, RequestOfAnUnknownOrBusyConnectionStaysWithTheCaller)
{
    OpenChannel(5);
    const int64_t c = Open();
    Put(c, Request(5, "ONE"));

    std::string refusal;
    auto second = Request(5, "TWO");
    EXPECT_FALSE(hub.PutRequest(c, second, &refusal));
    ASSERT_NE(second, nullptr);
    // 8 bytes of channel, 4 of string size and 3 of "TWO": the hub checks the state before it
    // reads from the request, so the caller could put it again later.
    EXPECT_EQ(second->Remaining(), 8 + 4 + 3);  // untouched
    // The numbers are connection states: 0 is idle and 1 is request ready.
    EXPECT_EQ(refusal, "Connection #1: invalid state (expected 0, found 1).");

    auto stray = Request(5, "X");
    EXPECT_FALSE(hub.PutRequest(99, stray, &refusal));
    EXPECT_NE(stray, nullptr);
    EXPECT_EQ(refusal, "Connection #99 does not exist.");
    EXPECT_TRUE(log.Contains("![hub] Exception in Hub.PutRequest: Connection #99 does not exist."));

    // The first request is still the only one queued.
    int64_t fetched = 0;
    std::unique_ptr<TSession> session;
    EXPECT_EQ(Fetch(5, fetched, session), "ONE");
    // Neither refused request was left in the channel's queue.
    EXPECT_EQ(Fetch(5, fetched, session), "none");
}

TEST_F(HubTest, LateResponseOfAClosedConnectionIsDropped)
{
    OpenChannel(5);
    const int64_t c = Open();
    Put(c, Request(5, "SLOW"));
    int64_t fetched = 0;
    std::unique_ptr<TSession> session;
    EXPECT_EQ(Fetch(5, fetched, session), "SLOW");
    // Closing is allowed while a processor works on the request. The processor is not told, so
    // both kinds of response must cope with a connection that is gone.
    hub.CloseConnection(c);  // the client gave up
    hub.PutSuccessfulResponse(c, StreamOf("late"));
    hub.PutErrorResponse(c, "late");
    EXPECT_EQ(NextReply(), "none");
    // The event must stay unset too, or the receiver would wake up for nothing.
    EXPECT_FALSE(hub.GetReceiver(0).ResponseEvent().IsSet());
    // Setting a variable through the stale session is harmless.
    session->SetVar("A", "1");
    // The session keeps variables of its own, so it works on without the connection.
    EXPECT_EQ(session->GetVar("A"), "1");
}

TEST_F(HubTest, ClosingAConnectionTakesItOffItsQueue)
{
    OpenChannel(5);
    const int64_t queued = Open();
    const int64_t answered = Open();
    Put(queued, Request(5, "Q"));
    // Channel 77 isn't open, so a reply is waiting for this connection while the other one sits in
    // the queue of channel 5. Closing has to clear both kinds of queue.
    Put(answered, Request(77, "A"));  // answered at once
    hub.CloseConnection(queued);
    hub.CloseConnection(answered);
    int64_t fetched = 0;
    std::unique_ptr<TSession> session;
    EXPECT_EQ(Fetch(5, fetched, session), "none");
    EXPECT_EQ(NextReply(), "none");
    THubLock guard(hub);
    EXPECT_EQ(hub.GetConnectionCount(), 0);
}

TEST_F(HubTest, CloseChannelAnswersQueuedRequestsNewestFirst)
{
    OpenChannel(-11);
    // Opened from left to right, so a, b and c are connections 1, 2 and 3.
    const int64_t a = Open(), b = Open(), c = Open();
    Put(a, Request(-11, "A"));
    Put(b, Request(-11, "B"));
    Put(c, Request(-11, "C"));
    hub.CloseChannel(-11);
    // Requests came in as 1, 2, 3 and are answered as 3, 2, 1, so the queue is emptied from its
    // end.
    EXPECT_EQ(NextReply(), std::string("#3 ") + kAccessDeniedReply);
    EXPECT_EQ(NextReply(), std::string("#2 ") + kAccessDeniedReply);
    EXPECT_EQ(NextReply(), std::string("#1 ") + kAccessDeniedReply);
    EXPECT_EQ(NextReply(), "none");
    EXPECT_EQ(StateOf(a), csIdle);
    EXPECT_TRUE(log.Contains(" [hub] Channel -11 opened."));
    EXPECT_TRUE(log.Contains(" [hub] Channel -11 closed."));
    // A request for the closed channel is refused like any unknown channel.
    Put(a, Request(-11, "A"));
    EXPECT_EQ(NextReply(), std::string("#1 ") + kAccessDeniedReply);
    int64_t fetched = 0;
    std::unique_ptr<TSession> session;
    // Fetching from a channel that is gone doesn't throw: it yields nothing and leaves a line in
    // the log.
    EXPECT_EQ(Fetch(-11, fetched, session), "none");
    EXPECT_TRUE(log.Contains("![hub] Exception in Hub.FetchRequest: Channel -11 does not exist."));
}

TEST_F(HubTest, ChannelOpensOnce)
{
    OpenChannel(-11);
    // Calls the hub directly, because the fixture's OpenChannel would note the id a second time.
    EXPECT_EQ(MessageOf([&] { hub.OpenChannel(-11); }), "Channel -11 is already open.");
}

TEST_F(HubTest, SessionVariablesLiveWithTheConnection)
{
    OpenChannel(1);
    const int64_t c = Open(), other = Open();
    int64_t fetched = 0;
    std::unique_ptr<TSession> first, second, third, foreign;

    Put(c, Request(1, "LOGON"));
    // Each request gets a session object of its own. This one is kept so that it can be used after
    // its request has been answered.
    Fetch(1, fetched, first);
    first->SetVar("UserName", "Иванов");
    first->SetVar("SIDs", "1,2");
    EXPECT_EQ(first->GetVar("username"), "Иванов");  // names ignore case
    // The connection must be idle again before it can send its next request, so each request is
    // answered and its reply fetched.
    hub.PutSuccessfulResponse(c, StreamOf(""));
    NextReply();

    Put(c, Request(1, "NEXT"));
    Fetch(1, fetched, second);
    EXPECT_EQ(second->GetVar("UserName"), "Иванов");
    EXPECT_EQ(second->GetVar("SIDs"), "1,2");
    EXPECT_EQ(second->GetVar("Missing"), "");
    // A change made now is not in the copy of a request already fetched ...
    first->SetVar("SIDs", "");
    first->SetVar("Late", "x");
    EXPECT_EQ(second->GetVar("SIDs"), "1,2");
    EXPECT_EQ(second->GetVar("Late"), "");
    hub.PutSuccessfulResponse(c, StreamOf(""));
    NextReply();

    // ... but in every later one; other connections never see it.
    Put(c, Request(1, "THIRD"));
    Fetch(1, fetched, third);
    EXPECT_EQ(third->GetVar("SIDs"), "");
    EXPECT_EQ(third->GetVar("Late"), "x");
    // SIDs was set to an empty value and is gone from the list, so an empty variable and a missing
    // one look the same. The others keep the order in which they were set.
    EXPECT_EQ(third->Variables(), (std::vector<std::string>{"UserName=Иванов", "Late=x"}));
    hub.PutSuccessfulResponse(c, StreamOf(""));
    NextReply();
    Put(other, Request(1, "FOREIGN"));
    Fetch(1, fetched, foreign);
    EXPECT_EQ(foreign->GetVar("UserName"), "");
    hub.PutSuccessfulResponse(other, StreamOf(""));
    NextReply();

    hub.SetConnectionVar(12345, "A", "B");  // unknown connection: nothing happens
}

TEST_F(HubTest, FetchOperationsOnUnknownPlacesFetchNothing)
{
    OpenChannel(1);
    const int64_t c = Open();
    Put(c, Request(1, "X"));
    // Channel 2 isn't open, and receiver 3 below was never attached. Both fetches return nothing
    // instead of throwing.
    EXPECT_FALSE(hub.FetchRequest(2));
    EXPECT_EQ(StateOf(c), csRequestReady);  // still queued for its own channel
    EXPECT_FALSE(hub.FetchResponse(3));
    int errors = 0;
    for (const std::string& line : log.Lines())
        errors += line.rfind("![hub] Exception in Hub.Fetch", 0) == 0;
    // The prefix matches the messages of FetchRequest and FetchResponse alike, one from each
    // failed call.
    EXPECT_EQ(errors, 2);
}

TEST_F(HubTest, ResponseQueueKeepsOrderAcrossConnections)
{
    OpenChannel(1);
    const int64_t a = Open(), b = Open();
    Put(a, Request(1, "A"));
    Put(b, Request(1, "B"));
    int64_t fa = 0, fb = 0;
    std::unique_ptr<TSession> sa, sb;
    EXPECT_EQ(Fetch(1, fa, sa), "A");  // oldest first
    EXPECT_EQ(Fetch(1, fb, sb), "B");
    // Answered in the opposite order to the requests. The replies must leave in the order they
    // were put, not by connection or by age of the request.
    hub.PutSuccessfulResponse(fb, StreamOf("b"));
    hub.PutSuccessfulResponse(fa, StreamOf("a"));
    EXPECT_EQ(NextReply(), "#2 OK:b");
    EXPECT_EQ(NextReply(), "#1 OK:a");
    // A response for a connection that is not processing is refused and freed.
    hub.PutSuccessfulResponse(a, StreamOf("again"));
    EXPECT_EQ(NextReply(), "none");
    EXPECT_TRUE(log.Contains("![hub] Exception in Hub.PutResponse: Connection #1: invalid state "
                             "(expected 2, found 0)."));
}

// ---- construction, receivers and teardown ----

TEST(HubSetup, RequestTimeoutParameter)
{
    struct Case {
        std::vector<std::string> params;
        std::string result;
    };
    // A missing or empty value gives 0. The name ignores case, and parameters with other names are
    // passed over. Negative, non-numeric and fractional values are rejected, as is 99999999999,
    // which is too large for 32 bits.
    const Case cases[] = {
        {{}, "0"},
        {{"RequestTimeout="}, "0"},
        {{"RequestTimeout=0"}, "0"},
        {{"Other=5", "requesttimeout=30000"}, "30000"},
        {{"RequestTimeout=-1"}, "Invalid RequestTimeout value: \"-1\"."},
        {{"RequestTimeout=abc"}, "Invalid RequestTimeout value: \"abc\"."},
        {{"RequestTimeout=1.5"}, "Invalid RequestTimeout value: \"1.5\"."},
        {{"RequestTimeout=99999999999"}, "Invalid RequestTimeout value: \"99999999999\"."},
    };
    for (const Case& c : cases) {
        std::string result;
        // The constructor throws on a bad value, so the number and the error text go into the same
        // string for comparison.
        try {
            THub hub(nullptr, c.params);
            result = std::to_string(hub.RequestTimeout());
        } catch (const Exception& e) {
            result = e.Message();
        }
        EXPECT_EQ(result, c.result);
    }
}

namespace {

// Throws before it signals that it is set up, so attaching has to notice the failure instead of
// waiting for that signal.
class TFailingReceiver : public TReceiver {
    OX_CLASS(TFailingReceiver, TReceiver);

public:
    TFailingReceiver() = default;

protected:
    void Run(const std::vector<std::string>&) override { throw Exception("Порт 5000 занят."); }
};

// A class with valid class data that doesn't descend from TReceiver, so creating a receiver from
// it must be refused.
class TNotAReceiver : public TObject {
    OX_CLASS(TNotAReceiver, TObject);
};

}  // namespace

TEST(HubSetup, ReceiversGetTheirIndexEventAndParameters)
{
    TCapturingLog log;
    THub hub(&log, {});
    EXPECT_EQ(hub.AttachReceiver(TIdleReceiver::StaticClass(), {"A=1", "Б=2"}), 0);
    EXPECT_EQ(hub.AttachReceiver(TIdleReceiver::StaticClass(), {}), 1);
    auto& first = dynamic_cast<TIdleReceiver&>(hub.GetReceiver(0));
    EXPECT_EQ(first.Params(), (std::vector<std::string>{"A=1", "Б=2"}));
    EXPECT_EQ(first.ReceiverIndex(), 0);
    EXPECT_EQ(&first.Hub(), &hub);
    EXPECT_EQ(first.Log(), &log);
    // The receiver waits on the event of its own queue, so a reply put there wakes this receiver
    // and no other.
    EXPECT_EQ(&first.ResponseEvent(), &hub.GetResponseQueue(0).Event);
    EXPECT_EQ(hub.GetReceiver(1).ReceiverIndex(), 1);
    EXPECT_EQ(hub.GetReceiverCount(), 2);
}

TEST(HubSetup, ReceiverStartUpFailureIsRaisedByAttach)
{
    THub hub(nullptr, {});
    EXPECT_EQ(MessageOf([&] { hub.AttachReceiver(TFailingReceiver::StaticClass(), {}); }),
              "Порт 5000 занят.");
    // The error names both classes without their leading T.
    EXPECT_EQ(MessageOf([&] { hub.AttachReceiver(TNotAReceiver::StaticClass(), {}); }),
              "Can't convert class \"NotAReceiver\" to \"Receiver\".");
    // The hub goes on working with the receivers that did start.
    const int32_t index = hub.AttachReceiver(std::make_unique<TIdleReceiver>(), {});
    // Uses the index the hub returned, so the test doesn't depend on whether the failed attempts
    // used up numbers.
    const int64_t c = hub.OpenConnection(index, "x");
    hub.CloseConnection(c);
}

TEST(HubSetup, DestructionReportsWhatWasLeftBehind)
{
    TCapturingLog log;
    {
        // The inner block ends the hub while the log lives on, so what the destructor writes can
        // be read afterwards.
        THub hub(&log, {});
        hub.AttachReceiver(std::make_unique<TIdleReceiver>(), {});
        hub.OpenConnection(0, "forgotten");
    }
    const std::vector<std::string> lines = log.Lines();
    ASSERT_FALSE(lines.empty());
    // Only the start is compared: what counts is that the open connection is reported, and in the
    // last line.
    EXPECT_EQ(lines.back().rfind("![hub] Exception in Hub.Destroy: ", 0), 0u) << lines.back();
}

/*
 * Runs a dispatcher on its own thread against a real hub while the test thread plays the client,
 * putting raw request bytes and waiting for replies. Processors are mostly small functions, or a
 * recorder that notes batch calls in order. Where the order of service matters, a BLOCK command
 * holds the dispatcher until the test has queued the rest, and releasing it then gives a
 * predictable sequence. What the dispatcher thread records is read after that thread has been
 * joined.
 */
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <thread>

#include "mod/oxelSystem/Identifiers.h"
#include "tech/core/Threads.h"
#include "tech/transport/tests/TransportTestSupport.h"
#include "testing/MockClock.h"

namespace {

// A hub with one receiver (the test thread) and a dispatcher running on its own thread.
class Rig {
public:
    explicit Rig(std::vector<std::string> hubParams = {}) : hub(&log, hubParams)
    {
        hub.AttachReceiver(std::make_unique<TIdleReceiver>(), {});
    }
    // A test may have called Stop already; a second call finds nothing to join and skips closed
    // connections. Without the join, destroying a running std::thread would end the process.
    ~Rig() { Stop(); }

    // To be called before Start, because the dispatcher goes through its processors on the other
    // thread.
    void Add(int64_t channel, TPerformFunc perform)
    {
        dispatcher.AddProcessor(std::make_unique<TFuncProcessor>(channel, std::move(perform)));
    }
    void Start()
    {
        // An exception leaving a std::thread would end the process, so MessageOf turns it into
        // text. A normal return leaves "<no exception>" in runError.
        thread = std::thread([this] {
            runError = MessageOf([this] { dispatcher.Run(hub, &log, terminate, &init); });
        });
        // A request put before its channel is open would be answered with access denied, so Start
        // waits until Run reports that it is set up.
        EXPECT_TRUE(init.WaitFor(kWaitMs));
    }
    void Stop()
    {
        // The join comes before the lock: the dispatcher still closes its channels in the hub on
        // its way out, and waiting for it with the lock held could block both threads.
        terminate.SetEvent();
        if (thread.joinable())
            thread.join();
        THubLock guard(hub);
        for (int64_t id : connections)
            if (hub.GetConnectionByID(id))
                hub.CloseConnection(id);
    }

    int64_t Open(int32_t receiver = 0)
    {
        connections.push_back(hub.OpenConnection(receiver, "test"));
        return connections.back();
    }
    // Takes the bytes as they are, so tests can send requests that are cut short or carry a false
    // size.
    void Put(int64_t connection, const std::string& bytes)
    {
        auto request = InputOf(bytes);
        ASSERT_TRUE(hub.PutRequest(connection, request));
    }
    // The next reply as raw bytes, waiting for it; "<none>" after the bound.
    std::string NextRawReply(int32_t receiver = 0)
    {
        // Fetches first and waits after, so a reply queued before the call is not missed. The
        // remaining time is worked out anew for each wait, which keeps the total within the bound.
        TEvent& event = hub.GetReceiver(receiver).ResponseEvent();
        const int64_t deadline = MonotonicMs() + kWaitMs;
        for (;;) {
            if (std::optional<THub::TFetchedResponse> fetched = hub.FetchResponse(receiver))
                return Bytes(*fetched->Response);
            const int64_t left = deadline - MonotonicMs();
            if (left <= 0 || !event.WaitFor(static_cast<int>(left)))
                return "<none>";
        }
    }
    std::string NextReply(int32_t receiver = 0) { return Decode(NextRawReply(receiver)); }
    // Uses a new connection, and so a new session, for each call. It returns the next reply of
    // receiver 0 whichever connection it belongs to, so no other reply may be outstanding.
    std::string Call(const std::string& bytes)
    {
        const int64_t c = Open();
        Put(c, bytes);
        return NextReply();
    }

    TCapturingLog log;
    // Declared after the log it writes to and before the dispatcher, whose processors may refer to
    // it. Members are destroyed in reverse order, so both uses stay valid.
    THub hub;
    TCommandDispatcher dispatcher;
    TEvent terminate{true, false};
    TEvent init{true, false};
    std::thread thread;
    // Written by the dispatcher thread when Run ends, so it may be read only after the join.
    std::string runError = "<running>";
    std::vector<int64_t> connections;
};

// Answers with the command, a colon and whatever follows the command in the request, which shows
// where the dispatcher left the read position.
void Echo(const std::string& command, TInputStream& request, TSession&,
          std::unique_ptr<TStream>& response)
{
    response = StreamOf(command + ":" + request.ReadBlock(request.Remaining()));
}

}  // namespace

TEST(Dispatcher, RepliesWithResultsOrErrorTexts)
{
    Rig rig;
    rig.Add(5, [](const std::string& command, TInputStream&, TSession&,
                  std::unique_ptr<TStream>& response) {
        // Leaves the response null, which still counts as success: the client gets the success
        // marker with nothing after it.
        if (command == "EMPTY")
            return;
        if (command == "FIELDS") {
            response = std::make_unique<TFastMemoryStream>();
            WriteStreamSizedString(*response, "поле");  // left at its end: rewound for us
            return;
        }
        if (command == "ABORT")
            Abort();
        throw CreateUnknownCommandException();
    });
    rig.Start();
    EXPECT_EQ(rig.Call(RequestBytes(5, "EMPTY")).size(), 3u);  // "OK:"
    const int64_t c = rig.Open();
    rig.Put(c, RequestBytes(5, "EMPTY"));
    EXPECT_EQ(rig.NextRawReply(), std::string(1, '\1'));  // exactly one byte
    // The four Cyrillic letters take two bytes each in UTF-8, hence the size 8. The prefix is
    // built with an explicit length of 4, since its zero bytes would otherwise end the string
    // early.
    EXPECT_EQ(rig.Call(RequestBytes(5, "FIELDS")), "OK:" + std::string("\x08\0\0\0", 4) + "поле");
    EXPECT_EQ(rig.Call(RequestBytes(5, "NOSUCH")), "ERR:Неизвестная команда.");
    EXPECT_EQ(rig.Call(RequestBytes(5, "ABORT")), "ERR:Operation aborted");
    // No processor serves channel -5, so the hub itself refuses the request and the dispatcher
    // never sees it.
    EXPECT_EQ(rig.Call(RequestBytes(-5, "EMPTY")), kAccessDeniedReply);
}

// Each command throws something different, down to a plain int that carries no message. Each must
// cost only its own request.
TEST(Dispatcher, ForeignExceptionsBecomeErrorRepliesAndServingGoesOn)
{
    Rig rig;
    rig.Add(5, [](const std::string& command, TInputStream&, TSession&, std::unique_ptr<TStream>&) {
        if (command == "BADALLOC")
            throw std::bad_alloc();
        if (command == "RUNTIME")
            throw std::runtime_error("сбой драйвера");
        if (command == "OUTOFRANGE")
            (void)std::string("abc").at(10);
        if (command == "INT")
            throw 42;
        if (command == "ASSERT")
            OX_ASSERT(command.empty());
    });
    rig.Start();
    EXPECT_EQ(rig.Call(RequestBytes(5, "BADALLOC")), "ERR:std::bad_alloc");
    EXPECT_EQ(rig.Call(RequestBytes(5, "RUNTIME")), "ERR:сбой драйвера");
    // Only the start is compared, because the rest of the standard library's message depends on
    // the implementation.
    EXPECT_EQ(rig.Call(RequestBytes(5, "OUTOFRANGE")).rfind("ERR:basic_string", 0), 0u);
    EXPECT_EQ(rig.Call(RequestBytes(5, "INT")), "ERR:Unknown exception.");
    EXPECT_EQ(rig.Call(RequestBytes(5, "ASSERT")).rfind("ERR:", 0), 0u);
    // Matches none of the conditions, so it succeeds with an empty response and proves that the
    // thread outlived the five failures.
    EXPECT_EQ(rig.Call(RequestBytes(5, "FINE")), "OK:");
    rig.Stop();
    EXPECT_EQ(rig.runError, "<no exception>");
}

TEST(Dispatcher, MalformedRequestsGetErrorReplies)
{
    Rig rig;
    rig.Add(5, Echo);
    rig.Start();
    // Both streams name channel 5 correctly, so the hub queues them and the failure comes later,
    // when the command string is read. One claims 2000000000 bytes and brings two, the other gives
    // a negative size.
    TFastMemoryStream huge, negative;
    WriteStreamInt64(huge, 5);
    WriteStreamInteger(huge, 2000000000);
    WriteStreamRawString(huge, "ab");
    WriteStreamInt64(negative, 5);
    WriteStreamInteger(negative, -1);
    // An empty command makes 12 bytes: 8 for the channel and 4 for the string size. Cut to 8,
    // nothing of the size is left; cut to 10, two of its four bytes are.
    EXPECT_EQ(rig.Call(RequestBytes(5, "").substr(0, 8)),
              "ERR:Insufficient data: 4 byte(s) needed, 0 available.");
    EXPECT_EQ(rig.Call(RequestBytes(5, "").substr(0, 10)),
              "ERR:Insufficient data: 4 byte(s) needed, 2 available.");
    EXPECT_EQ(rig.Call(huge.ToString()),
              "ERR:Insufficient data: 2000000000 byte(s) needed, 2 available.");
    EXPECT_EQ(rig.Call(negative.ToString()), "ERR:Invalid string size: -1.");
    // A well-formed request after the bad ones shows that the dispatcher still serves.
    EXPECT_EQ(rig.Call(RequestBytes(5, "ECHO", "тело")), "OK:ECHO:тело");
}

TEST(Dispatcher, PerformSeesTheSessionOfItsConnection)
{
    Rig rig;
    // Stores the name in the session on one channel; the processor of another channel reads it
    // back in a later request of the same connection.
    rig.Add(-1,
            [](const std::string&, TInputStream& request, TSession& session,
               std::unique_ptr<TStream>&) { session.SetVar("UserName", request.ReadString()); });
    rig.Add(-10, [](const std::string&, TInputStream&, TSession& session,
                    std::unique_ptr<TStream>& response) {
        response = StreamOf(Format("%s %lld %s", session.GetConnectionTitle().c_str(),
                                   static_cast<long long>(session.RequestNumber()),
                                   session.GetVar("UserName").c_str()));
    });
    rig.Start();
    const int64_t c = rig.Open();
    TFastMemoryStream name;
    WriteStreamSizedString(name, "Петров");
    rig.Put(c, RequestBytes(-1, "LOGON", name.ToString()));
    EXPECT_EQ(rig.NextReply(), "OK:");
    rig.Put(c, RequestBytes(-10, "WHO"));
    // Connection 1, its second request, and the name stored by the first.
    EXPECT_EQ(rig.NextReply(), "OK:#1 [test] 2 Петров");
    // Call opens connection 2, whose request count starts at 1 and whose session has no UserName,
    // hence the trailing space.
    EXPECT_EQ(rig.Call(RequestBytes(-10, "WHO")), "OK:#2 [test] 1 ");
}

TEST(Dispatcher, EachRoundServesOneRequestPerChannelInProcessorOrder)
{
    TEvent entered{true, false}, release{true, false};  // outlive the processor
    std::vector<std::string> order;                     // written by the dispatcher thread only
    Rig rig;
    // BLOCK keeps the dispatcher inside its first round until release is set, so the four requests
    // put meanwhile are all waiting when it goes on.
    rig.Add(-10,
            [&](const std::string& command, TInputStream&, TSession&, std::unique_ptr<TStream>&) {
                order.push_back("-10 " + command);
                if (command == "BLOCK") {
                    entered.SetEvent();
                    release.WaitFor(kWaitMs);
                }
            });
    rig.Add(-11, [&](const std::string& command, TInputStream&, TSession&,
                     std::unique_ptr<TStream>&) { order.push_back("-11 " + command); });
    rig.Start();
    rig.Put(rig.Open(), RequestBytes(-10, "BLOCK"));
    // Waiting here makes sure BLOCK has been taken before anything else is queued.
    ASSERT_TRUE(entered.WaitFor(kWaitMs));
    // Queued while the dispatcher is busy with the first round.
    rig.Put(rig.Open(), RequestBytes(-10, "a1"));
    rig.Put(rig.Open(), RequestBytes(-10, "a2"));
    rig.Put(rig.Open(), RequestBytes(-11, "b1"));
    rig.Put(rig.Open(), RequestBytes(-11, "b2"));
    release.SetEvent();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(rig.NextReply(), "OK:");
    rig.Stop();
    // After BLOCK the first round still has channel -11 to serve, so b1 comes before a1. The next
    // round takes a1 and b2, and the last one a2. A dispatcher that emptied one channel first
    // would give BLOCK, a1, a2.
    EXPECT_EQ(order,
              (std::vector<std::string>{"-10 BLOCK", "-11 b1", "-10 a1", "-11 b2", "-10 a2"}));
}

TEST(Dispatcher, TerminateAnswersWaitingRequestsWithAccessDenied)
{
    TEvent entered{true, false}, release{true, false};  // outlive the processor
    int performed = 0;
    Rig rig;
    rig.Add(7,
            [&](const std::string& command, TInputStream&, TSession&, std::unique_ptr<TStream>&) {
                ++performed;
                if (command == "BLOCK") {
                    entered.SetEvent();
                    release.WaitFor(kWaitMs);
                }
            });
    rig.Start();
    rig.Put(rig.Open(), RequestBytes(7, "BLOCK"));
    ASSERT_TRUE(entered.WaitFor(kWaitMs));
    rig.Put(rig.Open(), RequestBytes(7, "W1"));
    rig.Put(rig.Open(), RequestBytes(7, "W2"));
    // Set before release, so the dispatcher finds it as soon as BLOCK returns. In the other order
    // it could serve W1 first.
    rig.terminate.SetEvent();  // wins over the waiting work at the next wait
    release.SetEvent();
    // Joins directly instead of calling Stop, which would also close the connections whose replies
    // are fetched below.
    rig.thread.join();
    EXPECT_EQ(rig.runError, "<no exception>");
    // W1 and W2 never reached the processor; closing the channel answered them.
    EXPECT_EQ(performed, 1);
    EXPECT_EQ(rig.NextReply(), "OK:");
    EXPECT_EQ(rig.NextReply(), kAccessDeniedReply);
    EXPECT_EQ(rig.NextReply(), kAccessDeniedReply);
    THubLock guard(rig.hub);
    EXPECT_EQ(rig.hub.GetChannelCount(), 0);
    EXPECT_TRUE(rig.log.Contains(" [hub] Channel 7 closed."));
}

TEST(Dispatcher, RequestTimeoutLimitsEachCommand)
{
    // Declared before the rig, so the mock time is in force before the dispatcher starts and until
    // it has been joined.
    TMockClock clock(5000);
    Rig rig({"RequestTimeout=1000"});
    rig.Add(5, [&](const std::string& command, TInputStream&, TSession&,
                   std::unique_ptr<TStream>& response) {
        // One millisecond past the limit of 1000, so the check below throws and its text becomes
        // the reply.
        if (command == "SLOW")
            clock.Advance(1001);
        if (command == "RESETS")
            ResetOperationTimeout();  // a processor that ends the limit itself
        CheckOperationTimeout(true);
        response = StreamOf(OperationTimeoutActive() ? "limited" : "unlimited");
    });
    rig.Start();
    EXPECT_EQ(rig.Call(RequestBytes(5, "SLOW")),
              "ERR:Превышено допустимое время выполнения операции.");
    EXPECT_EQ(rig.Call(RequestBytes(5, "QUICK")), "OK:limited");  // a fresh limit
    // Ending the limit affects this command only; the next one has a limit again.
    EXPECT_EQ(rig.Call(RequestBytes(5, "RESETS")), "OK:unlimited");
    EXPECT_EQ(rig.Call(RequestBytes(5, "QUICK")), "OK:limited");
}

TEST(Dispatcher, ZeroRequestTimeoutRunsWithoutLimit)
{
    TMockClock clock(5000);
    Rig rig({"RequestTimeout=0"});
    rig.Add(5,
            [&](const std::string&, TInputStream&, TSession&, std::unique_ptr<TStream>& response) {
                // 2^33 ms is about 99 days and doesn't fit in 32 bits, so any limit still in force
                // would have run out.
                clock.Advance(int64_t{1} << 33);
                CheckOperationTimeout(true);
                response = StreamOf(OperationTimeoutActive() ? "limited" : "unlimited");
            });
    rig.Start();
    EXPECT_EQ(rig.Call(RequestBytes(5, "X")), "OK:unlimited");
}

TEST(Dispatcher, ChannelOpenFailureClosesWhatWasOpened)
{
    TCapturingLog log;
    THub hub(&log, {});
    // Already set, so that Run would end at its first wait instead of hanging the test if both
    // channels did open.
    TEvent terminate{true, true};
    hub.OpenChannel(6);  // served elsewhere already
    TCommandDispatcher dispatcher;
    // Added in this order so that channel 5 is open when opening 6 fails. Run must then close 5
    // again.
    dispatcher.AddProcessor(std::make_unique<TCommandProcessor>(5));
    dispatcher.AddProcessor(std::make_unique<TCommandProcessor>(6));
    EXPECT_EQ(MessageOf([&] { dispatcher.Run(hub, &log, terminate, nullptr); }),
              "Channel 6 is already open.");
    {
        THubLock guard(hub);
        // Only channel 6 is left: Run doesn't close a channel it did not open itself.
        EXPECT_EQ(hub.GetChannelCount(), 1);
        EXPECT_EQ(hub.GetChannelIndexByID(6), 0);
    }
    EXPECT_TRUE(log.Contains(" [hub] Channel 5 closed."));
    hub.CloseChannel(6);
}

TEST(Dispatcher, AddingAProcessorTwiceIsAProgrammingError)
{
    TCommandDispatcher dispatcher;
    auto processor = std::make_unique<TCommandProcessor>(5);
    TCommandProcessor* raw = processor.get();
    dispatcher.AddProcessor(std::move(processor));
    EXPECT_EQ(MessageOrAssertionOf(
                  [&] { dispatcher.AddProcessor(std::unique_ptr<TCommandProcessor>(raw)); }),
              "<assertion>");
    // The refused call leaves the list as it was.
    EXPECT_EQ(dispatcher.GetProcessorCount(), 1);
}

namespace {

// Serves up to limit waiting requests as one batch and records what happens, in order.
class TBatchRecorder : public TCommandProcessor {
public:
    TBatchRecorder(int64_t channel, THub& hub, int limit) : TCommandProcessor(channel), hub_(hub)
    {
        limit_ = limit;
    }
    std::unique_ptr<TStream> Perform(const std::string& command, TInputStream&, TSession&) override
    {
        // Recorded before the command can block or throw, so a failing command shows up in Events
        // too.
        Events.push_back(command);
        if (command == "BLOCK") {
            Entered.SetEvent();
            Release.WaitFor(kWaitMs);
        }
        // Fails this request only; the batch around it goes on with the next one.
        if (command == "FAIL")
            throw Exception("Сбой команды.");
        return StreamOf(command);
    }
    // The most requests one batch may take; with 1 there are no batches at all.
    int BatchLimit() const override { return limit_; }
    bool RunsAlone(const std::string& command) const override { return command == "ALONE"; }
    void BeginBatch() override
    {
        // Recorded before the throw, so a batch that fails to begin still leaves its "begin".
        Events.push_back("begin");
        if (FailBegin)
            throw Exception("Сбой начала.");
    }
    void EndBatch() override
    {
        // Nothing of the batch (whose connections are the second receiver's) may have left yet.
        Events.push_back(CheckReplies && hub_.FetchResponse(1) ? "end after a reply" : "end");
        // Thrown after all commands of the batch have run; the error then replaces each of their
        // replies.
        if (FailEnd)
            throw Exception("Сбой фиксации.");
    }

    std::vector<std::string> Events;  // written by the dispatcher thread only
    // The flags are plain bools, so set them before the dispatcher thread starts.
    bool FailBegin = false;
    bool FailEnd = false;
    // Off where the replies of an earlier round may still wait for the test to fetch them.
    bool CheckReplies = true;
    TEvent Entered{true, false};
    TEvent Release{true, false};

private:
    // Must outlive the recorder. In Rig it does, as the hub is declared before the dispatcher that
    // owns the processors.
    THub& hub_;
    int limit_;
};

}  // namespace

TEST(Dispatcher, WaitingRequestsAreServedInBatchesWhoseRepliesLeaveAfterTheEnd)
{
    struct TCase {
        bool failBegin, failEnd;
        std::vector<std::string> events;
        std::vector<std::string> replies;  // a1 a2 a3 a4, in the order they come
    };
    // With a limit of 3 the first three waiting requests form a batch, and a4 is left to run
    // without begin and end. In the first case FAIL gets its own error and its neighbours succeed.
    // A failing end overrides all three replies, FAIL's included. A failing begin means that none
    // of the three is performed and no end follows. In each case a4 succeeds, since no batch
    // surrounds it.
    const std::vector<TCase> cases = {
        {false,
         false,
         {"BLOCK", "begin", "a1", "FAIL", "a3", "end", "a4"},
         {"OK:a1", "ERR:Сбой команды.", "OK:a3", "OK:a4"}},
        {false,
         true,
         {"BLOCK", "begin", "a1", "FAIL", "a3", "end", "a4"},
         {"ERR:Сбой фиксации.", "ERR:Сбой фиксации.", "ERR:Сбой фиксации.", "OK:a4"}},
        {true,
         false,
         {"BLOCK", "begin", "a4"},
         {"ERR:Сбой начала.", "ERR:Сбой начала.", "ERR:Сбой начала.", "OK:a4"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.failBegin << c.failEnd);
        Rig rig;
        auto processor = std::make_unique<TBatchRecorder>(5, rig.hub, 3);
        // Stays valid after the move below, which hands over ownership but leaves the object where
        // it is.
        TBatchRecorder& recorder = *processor;
        recorder.FailBegin = c.failBegin;
        recorder.FailEnd = c.failEnd;
        rig.dispatcher.AddProcessor(std::move(processor));
        // Becomes receiver 1, the one EndBatch looks at. BLOCK is answered through receiver 0, so
        // its reply can't be taken for one of the batch.
        const int32_t batchReceiver = rig.hub.AttachReceiver(std::make_unique<TIdleReceiver>(), {});
        rig.Start();
        rig.Put(rig.Open(), RequestBytes(5, "BLOCK"));  // alone: no batch around it
        ASSERT_TRUE(recorder.Entered.WaitFor(kWaitMs));
        // All four are queued while BLOCK holds the dispatcher; otherwise the first could be
        // served before the others arrive and the batches would vary.
        for (const char* command : {"a1", "FAIL", "a3", "a4"})
            rig.Put(rig.Open(batchReceiver), RequestBytes(5, command));
        recorder.Release.SetEvent();
        EXPECT_EQ(rig.NextReply(), "OK:BLOCK");
        std::vector<std::string> replies;
        for (int i = 0; i < 4; ++i)
            replies.push_back(rig.NextReply(batchReceiver));
        rig.Stop();
        EXPECT_EQ(replies, c.replies);
        EXPECT_EQ(recorder.Events, c.events);
    }
}

TEST(Dispatcher, ACommandThatRunsAloneEndsTheBatchBeforeItAndIsServedByItself)
{
    struct TCase {
        std::vector<std::string> put;
        bool failEnd;
        std::vector<std::string> events;
        std::vector<std::string> replies;  // in the order put
    };
    // The limit is 3, yet ALONE cuts the first batch to a1 and a2, and what follows forms a batch
    // of its own. In the second case a3 is the only one left, so it runs without a batch and the
    // failing end doesn't reach it. The last case shows the same for a1: a single request before
    // ALONE gets no begin and end.
    const std::vector<TCase> cases = {
        {{"a1", "a2", "ALONE", "a3", "a4"},
         false,
         {"BLOCK", "begin", "a1", "a2", "end", "ALONE", "begin", "a3", "a4", "end"},
         {"OK:a1", "OK:a2", "OK:ALONE", "OK:a3", "OK:a4"}},
        // A failed commit of the requests before it is not its failure.
        {{"a1", "a2", "ALONE", "a3"},
         true,
         {"BLOCK", "begin", "a1", "a2", "end", "ALONE", "a3"},
         {"ERR:Сбой фиксации.", "ERR:Сбой фиксации.", "OK:ALONE", "OK:a3"}},
        {{"ALONE", "a1", "a2"},
         false,
         {"BLOCK", "ALONE", "begin", "a1", "a2", "end"},
         {"OK:ALONE", "OK:a1", "OK:a2"}},
        {{"a1", "ALONE", "ALONE"},
         false,
         {"BLOCK", "a1", "ALONE", "ALONE"},
         {"OK:a1", "OK:ALONE", "OK:ALONE"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.put.size() << c.failEnd);
        Rig rig;
        auto processor = std::make_unique<TBatchRecorder>(5, rig.hub, 3);
        TBatchRecorder& recorder = *processor;
        recorder.FailEnd = c.failEnd;
        // When the second batch ends, replies of the first batch and of ALONE may still be queued
        // for receiver 1. The check in EndBatch would fetch them and so take them from the test.
        recorder.CheckReplies = false;
        rig.dispatcher.AddProcessor(std::move(processor));
        const int32_t batchReceiver = rig.hub.AttachReceiver(std::make_unique<TIdleReceiver>(), {});
        rig.Start();
        rig.Put(rig.Open(), RequestBytes(5, "BLOCK"));
        ASSERT_TRUE(recorder.Entered.WaitFor(kWaitMs));
        for (const std::string& command : c.put)
            rig.Put(rig.Open(batchReceiver), RequestBytes(5, command));
        recorder.Release.SetEvent();
        EXPECT_EQ(rig.NextReply(), "OK:BLOCK");
        std::vector<std::string> replies;
        // One reply is due for each request put. They are fetched before Stop, which closes the
        // connections.
        for (size_t i = 0; i < c.put.size(); ++i)
            replies.push_back(rig.NextReply(batchReceiver));
        rig.Stop();
        EXPECT_EQ(replies, c.replies);
        EXPECT_EQ(recorder.Events, c.events);
    }
}

TEST(Dispatcher, ABatchLimitOfOneServesEachRequestAlone)
{
    Rig rig;
    // Two requests are waiting when BLOCK ends, which would make a batch under a higher limit.
    // With 1 the recorder sees neither begin nor end.
    auto processor = std::make_unique<TBatchRecorder>(5, rig.hub, 1);
    TBatchRecorder& recorder = *processor;
    rig.dispatcher.AddProcessor(std::move(processor));
    rig.Start();
    rig.Put(rig.Open(), RequestBytes(5, "BLOCK"));
    ASSERT_TRUE(recorder.Entered.WaitFor(kWaitMs));
    rig.Put(rig.Open(), RequestBytes(5, "a1"));
    rig.Put(rig.Open(), RequestBytes(5, "a2"));
    recorder.Release.SetEvent();
    EXPECT_EQ(rig.NextReply(), "OK:BLOCK");
    EXPECT_EQ(rig.NextReply(), "OK:a1");
    EXPECT_EQ(rig.NextReply(), "OK:a2");
    rig.Stop();
    EXPECT_EQ(recorder.Events, (std::vector<std::string>{"BLOCK", "a1", "a2"}));
}

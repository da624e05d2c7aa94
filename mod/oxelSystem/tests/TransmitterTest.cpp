/*
 * Exercises a command's whole path through TTransmitter::Send: connecting, logging on, framing the
 * message, reading the reply and waiting for an event. TScriptedTransmitter stands in for the
 * network, so tests queue replies beforehand and inspect Sent, Connects, Aborts and ProgressCloses
 * afterwards. When a logon takes place it uses up the first queued reply and the first place in
 * Sent, which shifts the positions of the commands after it. The waiting tests run WaitForEvent
 * from inside a transmission, with a mock clock in place of real time.
 */
#include <gtest/gtest.h>

#include <thread>

#include "mod/oxelSystem/tests/TestTransmitters.h"
#include "mod/oxelSystem/tests/TestUtil.h"

#include "tech/core/Event.h"
#include "tech/core/Threads.h"
#include "testing/MockClock.h"

namespace {

const char kConnectingCaption[] = "Соединение с сервером";

}  // namespace

TEST(TransmitterFraming, CommandWithoutRequestIsChannelAndNameOnly)
{
    auto t = MakeScripted();
    t->Send(-11, "HEAD", nullptr, "Чтение");
    ASSERT_EQ(t->Sent.size(), 1u);  // no logon without a logon name
    const SentMessage& m = t->Sent[0];
    // Channel 8, name length 4, name 4: 16 bytes. A missing request adds nothing, not even a zero
    // length.
    EXPECT_EQ(m.Size, 8u + 4u + 4u);
    EXPECT_EQ(m.Channel, -11);
    EXPECT_EQ(m.Command, "HEAD");
    EXPECT_EQ(m.Body, "");
}

TEST(TransmitterFraming, RequestIsSentWholeFromItsStartAndStaysTheCallers)
{
    auto t = MakeScripted();
    TFastMemoryStream request;
    WriteStreamInt64(request, 123456789012345);
    WriteStreamSizedString(request, "Имя");
    const std::string body = request.ToString();  // position stays at the end
    // Nine bytes in all: the status byte and two integers. The reader must therefore report 8
    // remaining.
    t->Replies.push_back(OkReply(Int32Bytes(42) + Int32Bytes(-7)));

    std::unique_ptr<TInputStream> reply = t->Send(77, "STORE", &request, "Сохранение");
    ASSERT_EQ(t->Sent.size(), 1u);
    EXPECT_EQ(t->Sent[0].Channel, 77);
    EXPECT_EQ(t->Sent[0].Command, "STORE");
    EXPECT_EQ(t->Sent[0].Body, body);
    // The body is 8 bytes for the number plus 4 + 6 for the Cyrillic text, 18 in total, which
    // makes the message 35 bytes. The body carries no length of its own.
    EXPECT_EQ(t->Sent[0].Size, 8u + 4u + 5u + body.size());
    // Sending only reads the request; the caller still owns it with its contents unchanged.
    EXPECT_EQ(request.Size(), static_cast<int64_t>(body.size()));
    // The reader starts after the Ok byte and ends with the results.
    EXPECT_EQ(reply->Remaining(), 8);
    EXPECT_EQ(reply->ReadInteger(), 42);
    EXPECT_EQ(reply->ReadInteger(), -7);
}

TEST(TransmitterFraming, ErrorReplyIsRaisedVerbatimAndConnectionStays)
{
    auto t = MakeScripted("Группа\\Пользователь", "пароль");
    // The first reply answers the logon, the second the command. With only the error queued, the
    // logon would fail instead and the connection would be dropped.
    t->Replies = {OkReply(), ErrorReply("Объект не найден.")};
    EXPECT_EQ(MessageOf([&] { t->Send(-11, "RETRIEVE", nullptr, ""); }), "Объект не найден.");
    EXPECT_FALSE(t->Busy());
    EXPECT_EQ(t->Aborts, 0);
    t->Send(-11, "RETRIEVE", nullptr, "");
    EXPECT_EQ(t->Connects, 1);
    EXPECT_EQ(t->Sent.size(), 3u);  // one logon, two commands
}

TEST(TransmitterFraming, MalformedRepliesGiveReadErrorsNotCrashes)
{
    struct Case {
        std::string reply;
        std::string message;
    };
    // In order: no status byte, a failure without its text length, a length far beyond the 3 bytes
    // present, and a negative length. Each must end in an ordinary exception raised by the reader.
    const Case cases[] = {
        {"", "Insufficient data: 1 byte(s) needed, 0 available."},
        {std::string(1, '\0'), "Insufficient data: 4 byte(s) needed, 0 available."},
        {std::string(1, '\0') + Int32Bytes(1000000) + "abc",
         "Insufficient data: 1000000 byte(s) needed, 3 available."},
        {std::string(1, '\0') + Int32Bytes(-5), "Invalid string size: -5."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        auto t = MakeScripted();
        t->Replies.push_back(c.reply);
        EXPECT_EQ(MessageOf([&] { t->Send(1, "X", nullptr, ""); }), c.message);
        EXPECT_FALSE(t->Busy());
        // The progress display is closed exactly once even though the reply could not be read.
        EXPECT_EQ(t->ProgressCloses, 1);
    }
}

TEST(TransmitterLogon, BodyIsPaddedTo256BytesOfText)
{
    struct Case {
        std::string name;
        std::string password;
        size_t size;
    };
    // Zeros fill name and password up to 256 bytes together, and the two length fields add 8. The
    // first case has 10 + 6 = 16 bytes of text, so 240 zeros follow; with 129 + 128 = 257 there is
    // no padding and the size is 265. In the last case the text takes 25 + 12 = 37 bytes, leaving
    // 219 zeros.
    const Case cases[] = {
        {"grp\\user01", "secret", 4 + 10 + 4 + 6 + 240},  // 264
        {std::string(200, 'n'), std::string(200, 'p'), 408},
        {"", "", 264},
        {std::string(128, 'n'), std::string(128, 'p'), 264},  // exactly 256: no zeros
        {std::string(129, 'n'), std::string(128, 'p'), 265},
        {"Группа\\Иванов", "пароль", 264},  // lengths in bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.size());
        std::unique_ptr<TFastMemoryStream> body = BuildLogonRequest(c.name, c.password);
        EXPECT_EQ(body->Position(), 0);
        const std::string bytes = body->ToString();
        ASSERT_EQ(bytes.size(), c.size);
        InputOver in(bytes);
        EXPECT_EQ(in.input.ReadString(), c.name);
        EXPECT_EQ(in.input.ReadString(), c.password);
        const std::string zeros = in.input.ReadBlock(in.input.Remaining());
        // Whatever follows the password must be zeros. The size check above has already fixed how
        // many there are.
        EXPECT_EQ(zeros, std::string(zeros.size(), '\0'));
    }
}

TEST(TransmitterLogon, OnlyANewConnectionLogsOn)
{
    auto t = MakeScripted("grp\\user01", "secret");
    t->Send(-11, "HEAD", nullptr, "");
    ASSERT_EQ(t->Sent.size(), 2u);
    EXPECT_EQ(t->Sent[0].Channel, -1);
    EXPECT_EQ(t->Sent[0].Command, "LOGON");
    EXPECT_EQ(t->Sent[0].Body.size(), 264u);
    EXPECT_EQ(t->Sent[1].Command, "HEAD");

    t->Send(-11, "HEAD", nullptr, "");  // reused connection
    EXPECT_EQ(t->Sent.size(), 3u);

    // Dropping the connection makes the next Send connect anew, so a LOGON comes before the
    // command again, at index 3 after LOGON, HEAD, HEAD.
    t->AbortConnection();
    t->Send(-11, "HEAD", nullptr, "");
    ASSERT_EQ(t->Sent.size(), 5u);
    EXPECT_EQ(t->Sent[3].Command, "LOGON");
    EXPECT_EQ(t->Connects, 2);
}

TEST(TransmitterLogon, EmptyLogonNameNeverLogsOn)
{
    // The password alone does not cause a logon; an empty name suppresses it on the second
    // connection too.
    auto t = MakeScripted("", "secret");
    t->Send(1, "A", nullptr, "");
    t->AbortConnection();
    t->Send(1, "B", nullptr, "");
    ASSERT_EQ(t->Sent.size(), 2u);
    EXPECT_EQ(t->Sent[0].Command, "A");
    EXPECT_EQ(t->Sent[1].Command, "B");
}

TEST(TransmitterLogon, FailedLogonDropsTheConnectionAndSendsNoCommand)
{
    auto t = MakeScripted("grp\\user01", "wrong");
    t->Replies.push_back(ErrorReply("Неверное имя пользователя или пароль."));
    EXPECT_EQ(MessageOf([&] { t->Send(-11, "HEAD", nullptr, ""); }),
              "Неверное имя пользователя или пароль.");
    // Only the LOGON was transmitted; HEAD must not reach a server that refused the user. Unlike
    // an error reply to a command, this one also aborts the connection.
    EXPECT_EQ(t->Sent.size(), 1u);
    EXPECT_EQ(t->Aborts, 1);
    EXPECT_FALSE(t->Busy());
    EXPECT_FALSE(t->Connecting());
    EXPECT_EQ(t->ProgressCloses, 1);

    // The reply queue is empty by now, so the second logon succeeds by default.
    t->Send(-11, "HEAD", nullptr, "");  // connects and logs on afresh
    ASSERT_EQ(t->Sent.size(), 3u);
    EXPECT_EQ(t->Sent[1].Command, "LOGON");
    EXPECT_EQ(t->Connects, 2);
}

TEST(TransmitterState, CaptionConnectingAndBusyFollowTheSteps)
{
    auto t = MakeScripted("grp\\user01", "secret");
    t->Send(-11, "STORE", nullptr, "Сохранение");
    ASSERT_EQ(t->Sent.size(), 2u);
    // During the logon the caption is the fixed connecting text; the caller's own caption appears
    // only with the command itself.
    EXPECT_EQ(t->Sent[0].Caption, kConnectingCaption);
    EXPECT_TRUE(t->Sent[0].Connecting);
    EXPECT_TRUE(t->Sent[0].Busy);
    EXPECT_EQ(t->Sent[1].Caption, "Сохранение");
    EXPECT_FALSE(t->Sent[1].Connecting);
    EXPECT_TRUE(t->Sent[1].Busy);
    EXPECT_FALSE(t->Busy());
    EXPECT_EQ(t->ProgressCloses, 1);
    EXPECT_EQ(t->ServerAddress(), "script");
    EXPECT_EQ(t->Params(), std::vector<std::string>{"A=1"});
    EXPECT_TRUE(t->Silent());
}

TEST(TransmitterState, SecondSendWhileBusyIsAProgrammingError)
{
    auto t = MakeScripted();
    std::string inner;
    t->OnTransmit = [&] {
        t->OnTransmit = nullptr;
        inner = MessageOrAssertionOf([&] { t->Send(1, "INNER", nullptr, ""); });
    };
    t->Send(1, "OUTER", nullptr, "");
    EXPECT_EQ(inner, "<assertion>");
    // The nested call is stopped before it transmits, so only the outer message is recorded, and
    // the outer command still completes normally.
    EXPECT_EQ(t->Sent.size(), 1u);
    EXPECT_FALSE(t->Busy());
}

TEST(TransmitterState, CreateAssertsTheAddress)
{
    EXPECT_EQ(MessageOrAssertionOf([] {
                  TTransmitter::Create<TScriptedTransmitter>("127.0.0.1:80", {}, "", "", true);
              }),
              "<assertion>");
    // The base class claims no address itself, not even the in-process one; matching is left to
    // the derived classes.
    EXPECT_FALSE(TTransmitter::SupportsServerAddress("*"));
}

// ---- waiting with Timeout and CancelEvent ----

class TransmitterWait : public ::testing::Test {
protected:
    // Declared before the transmitter, so it is constructed first and destroyed last.
    TMockClock clock{1000};
    std::unique_ptr<TScriptedTransmitter> t = MakeScripted();
    TEvent reply{true, false};
    TEvent cancel{true, false};
    std::string waitError;

    // Sends a command whose transmission waits for `reply` after `before` ran.
    void SendAndWait(const std::function<void()>& before)
    {
        // The hook refers to `before`, which lives only for this call, so it has to be replaced
        // before another Send. Catching the wait's error inside the hook lets Send finish with the
        // scripted success.
        t->OnTransmit = [&] {
            before();
            waitError = MessageOf([&] { t->WaitForEvent(reply); });
        };
        t->Send(1, "WAIT", nullptr, "");
    }
};

TEST_F(TransmitterWait, ReturnsWhenTheEventIsSignalled)
{
    t->SetTimeout(20000);
    t->SetCancelEvent(&cancel);
    SendAndWait([&] { reply.SetEvent(); });
    EXPECT_EQ(waitError, "<no exception>");
}

TEST_F(TransmitterWait, TimeoutCountsFromTheStartOfSend)
{
    t->SetTimeout(20000);
    // The clock moves before WaitForEvent is entered, so a limit counted from the wait itself
    // would not have expired yet. Reaching exactly 20000 already counts as a timeout.
    SendAndWait([&] { clock.Advance(20000); });
    EXPECT_EQ(waitError, "Превышено время ожидания ответа сервера.");
}

TEST_F(TransmitterWait, NoTimeoutWaitsBeyondAnyTime)
{
    SendAndWait([&] {
        // The timeout is left at its default of zero, meaning no limit, so even 2^40 passed units
        // must not end the wait with an error.
        clock.Advance(int64_t{1} << 40);
        reply.SetEvent();
    });
    EXPECT_EQ(waitError, "<no exception>");
}

TEST_F(TransmitterWait, CancelEventStopsTheWait)
{
    // An auto-reset event loses its signal to the wait that sees it, so the cancellation must be
    // recognised from that one observation.
    for (bool manualReset : {true, false}) {
        TEvent quit{manualReset, false};
        t->SetCancelEvent(&quit);
        SendAndWait([&] { quit.SetEvent(); });
        EXPECT_EQ(waitError, "Команда отменена.");
    }
}

TEST_F(TransmitterWait, ClockMovingDuringTheWaitEndsIt)
{
    t->SetTimeout(5000);
    std::thread mover;
    // The thread may advance the clock before the wait begins or while it is blocked; both orders
    // must give the same timeout.
    SendAndWait([&] { mover = std::thread([&] { clock.Advance(5000); }); });
    // Joining is required: destroying a std::thread that is still joinable ends the program.
    mover.join();
    EXPECT_EQ(waitError, "Превышено время ожидания ответа сервера.");
}

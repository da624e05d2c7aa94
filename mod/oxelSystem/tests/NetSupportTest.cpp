/*
 * Checks how a client proxy turns a method call into a command and its reply into a result.
 * TSampleClient sends through a scripted transmitter, which records what was sent and hands back
 * queued replies in order. The tests compare the framed request, the errors that reach the caller,
 * and the logon shared by proxies on one transmitter.
 */
#include <gtest/gtest.h>

#include "mod/oxelSystem/Identifiers.h"
#include "mod/oxelSystem/NetSupport.h"
#include "mod/oxelSystem/tests/TestTransmitters.h"
#include "mod/oxelSystem/tests/TestUtil.h"

namespace {

// A proxy written the way every client proxy is: request fields in, one Send, reply fields out.
class TSampleClient : public ToxClient {
public:
    using ToxClient::ToxClient;

    // The request holds the container ID and then the sized name; the reader must take them in
    // that order. A server error leaves as an exception before any ID is read.
    TID IDByName(TID containerID, const std::string& name)
    {
        TFastMemoryStream request;
        WriteStreamID(request, containerID);
        WriteStreamSizedString(request, name);
        std::unique_ptr<TInputStream> reply = SendCommand(-11, "HEADBYNAME", &request, "Поиск");
        return ReadInputID(*reply);
    }
};

}  // namespace

TEST(ToxClient, CommandIsFramedOnTheProxysChannelAndTheReplyRead)
{
    auto t = MakeScripted();
    TFastMemoryStream id;
    WriteStreamID(id, 4242);
    t->Replies.push_back(OkReply(id.ToString()));
    TSampleClient client(*t);
    EXPECT_EQ(&client.Transmitter(), t.get());
    EXPECT_EQ(client.IDByName(17, "Тест"), 4242);

    ASSERT_EQ(t->Sent.size(), 1u);
    EXPECT_EQ(t->Sent[0].Channel, -11);
    EXPECT_EQ(t->Sent[0].Command, "HEADBYNAME");
    EXPECT_EQ(t->Sent[0].Caption, "Поиск");
    InputOver body(t->Sent[0].Body);
    EXPECT_EQ(ReadInputID(body.input), 17);
    EXPECT_EQ(body.input.ReadString(), "Тест");
}

TEST(ToxClient, ServerErrorsAndShortRepliesPassUnchanged)
{
    auto t = MakeScripted();
    TSampleClient client(*t);
    // The second reply succeeds but carries 3 bytes where an ID needs 8, so the failure comes from
    // reading it.
    t->Replies = {ErrorReply("Доступ запрещен."), OkReply("abc")};
    EXPECT_EQ(MessageOf([&] { client.IDByName(1, "x"); }), "Доступ запрещен.");
    EXPECT_EQ(MessageOf([&] { client.IDByName(1, "x"); }),
              "Insufficient data: 8 byte(s) needed, 3 available.");
    // Neither failure leaves the transmitter busy, so the next command can go out.
    EXPECT_FALSE(t->Busy());
}

TEST(ToxClient, ProxiesShareOneTransmitter)
{
    auto t = MakeScripted("grp\\user", "pw");
    TSampleClient a(*t), b(*t);
    TFastMemoryStream id;
    WriteStreamID(id, 1);
    // The empty first reply answers the logon; the other two answer the commands in order.
    t->Replies = {OkReply(), OkReply(id.ToString()), OkReply(id.ToString())};
    a.IDByName(1, "a");
    b.IDByName(1, "b");
    EXPECT_EQ(t->Connects, 1);
    EXPECT_EQ(t->Sent.size(), 3u);  // one logon for both
}

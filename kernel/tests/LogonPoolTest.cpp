// LOGON on the logon threads: many connections logging on at once each get their own token,
// a connection's next request sees the token its LOGON wrote, and the number of threads comes
// from the configuration.

#include <gtest/gtest.h>

#include <map>

#include "kernel/LogonPool.h"
#include "kernel/tests/AccountFixture.h"
#include "testing/ExceptionMessage.h"

namespace {

using namespace accounttest;

// The accounts the tests log on with, and one wrong password.
const std::vector<std::pair<std::string, std::string>> kAccounts = {
    {"Студенты\\Иванов Иван Иванович", "пароль1"},
    {"Студенты\\Иванов Петр", "plain2"},
    {"Студенты\\Петров", "petrov"},
    {"Кафедра\\Учитель", "t"},
    {"Хор\\Певцов", "sing"},
    {"Деканат\\Деканов", "dean"},
    {"Администраторы\\Супервизор", kSupervisorPassword},
    {"Студенты\\Петров", "wrong"},
};

class LogonPoolTest : public AccountFixture {
protected:
    int64_t Open() { return OpenTitled("*"); }
    bool Put(int64_t connection, int64_t channel, const std::string& command, TRequest& body)
    {
        return PutTitled(connection, channel, command, body.Bytes());
    }
    bool PutLogon(int64_t connection, const std::pair<std::string, std::string>& account)
    {
        TRequest r;
        r.Text(account.first).Text(account.second);
        return Put(connection, kLogonChannelID, "LOGON", r);
    }
    bool PutLogonInfo(int64_t connection)
    {
        TRequest r;
        return Put(connection, kAccountChannelID, "GETLOGONINFO", r);
    }
    std::pair<int64_t, std::unique_ptr<TStream>> Next() { return NextTitled(); }
    // "OK" or the error text of a LOGON reply; "token|user|group" of GETLOGONINFO.
    static std::string ReadLogon(TStream& reply)
    {
        TInputStream in(reply, static_cast<int32_t>(reply.Size()));
        return in.ReadBoolean() ? std::string("OK") : in.ReadString();
    }
    static std::string ReadLogonInfo(TStream& reply)
    {
        TInputStream in(reply, static_cast<int32_t>(reply.Size()));
        if (!in.ReadBoolean())
            return in.ReadString();
        TAccessToken token;
        token.LoadData(in);
        const std::string user = in.ReadString();
        return token.SIDsAsText() + "|" + user + "|" + in.ReadString();
    }
    // What the account gives when it logs on alone.
    std::string Alone(const std::pair<std::string, std::string>& account)
    {
        TTransmitter& t = NewTransmitter();
        TReply reply = Logon(t, account.first, account.second);
        if (!reply.Ok())
            return reply.Status;
        TRequest r;
        TReply info = Send(t, "GETLOGONINFO", r);
        EXPECT_TRUE(info.Ok()) << info.Status;
        TAccessToken token;
        token.LoadData(*info.In);
        const std::string user = info.In->ReadString();
        return token.SIDsAsText() + "|" + user + "|" + info.In->ReadString();
    }
};

TEST_F(LogonPoolTest, ConnectionsLoggingOnAtOnceGetTheirOwnTokens)
{
    Start("[Kernel]\nLocalLogonOnly=302\nLogonThreads=4\n");
    std::vector<std::string> expected;
    for (const auto& account : kAccounts)
        expected.push_back(Alone(account));
    EXPECT_EQ(expected.back(), kBadLogon);

    // Every LOGON is queued before the first reply is read; each connection asks for its
    // token the moment its LOGON is answered.
    constexpr int kConnections = 64;
    std::map<int64_t, size_t> accountOf;
    for (int i = 0; i < kConnections; ++i) {
        const int64_t id = Open();
        accountOf[id] = static_cast<size_t>(i) % kAccounts.size();
        ASSERT_TRUE(PutLogon(id, kAccounts[accountOf[id]]));
    }
    std::map<int64_t, std::string> logonReply, info;
    int pending = 2 * kConnections;
    while (pending > 0) {
        auto [id, reply] = Next();
        ASSERT_NE(reply, nullptr);
        --pending;
        ASSERT_EQ(accountOf.count(id), 1u);
        if (logonReply.count(id) == 0) {
            logonReply[id] = ReadLogon(*reply);
            ASSERT_TRUE(PutLogonInfo(id));
        } else {
            info[id] = ReadLogonInfo(*reply);
        }
    }
    for (const auto& [id, index] : accountOf) {
        SCOPED_TRACE(kAccounts[index].first + " on #" + std::to_string(id));
        const bool ok = expected[index] != kBadLogon;
        EXPECT_EQ(logonReply[id], ok ? "OK" : kBadLogon);
        EXPECT_EQ(info[id], ok ? expected[index] : kDenied);
    }
}

TEST_F(LogonPoolTest, ARequestIsTakenOnlyAfterItsLogonIsAnswered)
{
    Start("[Kernel]\nLogonThreads=2\n");
    const int64_t id = Open();
    {
        // While the test holds the hub, no logon thread can take the LOGON: the connection
        // is busy, and the next request is refused rather than queued beside it.
        THubLock hold(*hub);
        ASSERT_TRUE(PutLogon(id, kAccounts[2]));
        EXPECT_FALSE(PutLogonInfo(id));
    }
    auto [first, logon] = Next();
    ASSERT_NE(logon, nullptr);
    EXPECT_EQ(first, id);
    EXPECT_EQ(ReadLogon(*logon), "OK");
    ASSERT_TRUE(PutLogonInfo(id));
    auto [second, reply] = Next();
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ReadLogonInfo(*reply), "202,300,2,500|Петров|Студенты");
}

TEST_F(LogonPoolTest, TheKernelThreadServesLogonsWhenNoThreadsAreConfigured)
{
    // Without logon threads the channel is the kernel dispatcher's: were it nobody's, the hub
    // would refuse the LOGON.
    Start("[Kernel]\nLogonThreads=0\n");
    EXPECT_EQ(Alone(kAccounts[2]), "202,300,2,500|Петров|Студенты");
    EXPECT_EQ(Alone(kAccounts.back()), kBadLogon);
}

TEST(LogonThreads, ParsedFromTheConfiguration)
{
    EXPECT_GE(ParseLogonThreads(""), 1);
    EXPECT_LE(ParseLogonThreads(""), 16);
    EXPECT_EQ(ParseLogonThreads("0"), 0);
    EXPECT_EQ(ParseLogonThreads("3"), 3);
    EXPECT_EQ(ParseLogonThreads("64"), 64);
    for (const char* bad : {"65", "-1", "x", "2.5"})
        EXPECT_EQ(MessageOf([bad] { ParseLogonThreads(bad); }),
                  Format("Invalid LogonThreads value: \"%s\".", bad));
}

TEST_F(LogonPoolTest, AnInvalidThreadCountStopsTheKernel)
{
    std::filesystem::copy_file(OX_DB_TEMPLATE_FILE, dir.File("store/master.oxeldb"));
    iniFile = dir.File("oxelMaster.ini");
    WriteTextFile(iniFile,
                  "[Datastore]\nLocation=" + dir.File("store") + "\n[Kernel]\nLogonThreads=many\n");
    SetDatastore(std::make_unique<TDatastore>(iniFile));
    hub = std::make_unique<THub>(&log, std::vector<std::string>{});
    kernel = std::make_unique<ToxKernel>(iniFile, &log, *hub, ToxKernel::TExtraProcessors{});
    EXPECT_EQ(MessageOf([this] { kernel->WaitForInitialization(); }),
              "Invalid LogonThreads value: \"many\".");
}

}  // namespace

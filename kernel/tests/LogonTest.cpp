// Logon over the real database: account names, passwords in both stored forms, refusals that
// all read alike, the supervisor's second account, tokens, the local-only rule and the
// validation of other users' logons.

#include <gtest/gtest.h>

#include "kernel/tests/AccountFixture.h"

namespace {

using namespace accounttest;

// Logs accounts on to the kernel and compares what each session then is, or the exact text of the
// refusal. LogonFixture opens a connection, sends the logon and folds the session into one string,
// so a right logon and a refused one are checked by the same comparison. LogonCaseTest feeds it a
// table of accounts and passwords, while LogonTest plays longer scenarios: order of requests, log
// lines, callers' addresses, new accounts and VALIDATEUSER. Both take the database engine and the
// transport from their parameters. A logon has to be the first request of its connection, so
// nearly every attempt starts with a new transmitter.
class LogonFixture : public AccountFixture {
protected:
    void SetUp() override
    {
        AccountFixture::SetUp();
        // A skip raised in the base SetUp only returns from that function, so it has to be asked
        // for here, or Start would run for a test that is already skipped.
        if (IsSkipped())
            return;
        Start();
    }
    // GETLOGONINFO: "token|user|group".
    std::string LogonInfo(TTransmitter& t)
    {
        TReply reply = Send(t, "GETLOGONINFO");
        // The refusal's text takes the place of the session's description, so a test that expects
        // a session shows the reason when it fails.
        if (!reply.Ok())
            return reply.Status;
        TAccessToken token;
        token.LoadData(*reply.In);
        // The reply is a stream read in order: token, user, group. The user gets a statement of
        // its own because C++ does not fix the order in which two reads inside one + expression
        // would run, and the names could change places.
        const std::string user = reply.In->ReadString();
        return token.SIDsAsText() + "|" + user + "|" + reply.In->ReadString();
    }
    // Returns "token|user|group" after a successful logon and the error text otherwise. Each call
    // takes a new transmitter, since a connection that has already sent a request may not log on
    // any more.
    std::string LogonAs(const std::string& account, const std::string& password)
    {
        TTransmitter& t = NewTransmitter();
        TReply reply = Logon(t, account, password);
        return reply.Ok() ? LogonInfo(t) : reply.Status;
    }
};

// Every case runs on a file of the engine in this process and on the private server.
class LogonTest : public LogonFixture,
                  public ::testing::WithParamInterface<std::tuple<TDBBackend, TKernelTransport>> {
protected:
    // The indexes follow the order of the lists in Combine below: engine first, transport second.
    TDBBackend Backend() const override { return std::get<0>(GetParam()); }
    TKernelTransport Transport() const override { return std::get<1>(GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(DB, LogonTest,
                         ::testing::Combine(::testing::ValuesIn(AllDBBackends()),
                                            ::testing::ValuesIn(AllKernelTransports())),
                         TKernelRunTestName());

struct TLogonCase {
    const char* what;
    const char* account;
    const char* password;
    // The token is the list of SIDs in the order the kernel gives them, and that order is compared
    // too. In "202,300,2,500" the first number is the user's own: the three students of the table
    // differ only there, with 200, 201 and 202.
    const char* expected;          // "token|user|group" or the error text
    // Left null when all transports give the same result, so that a row needs it only for an
    // account whose logon depends on where the caller is.
    const char* remote = nullptr;  // what a TCP caller gets instead, when it differs
};

// gtest prints the parameter of a failed test through this operator. Without it the struct would
// be shown as raw bytes, and the instances of this suite have only numbers for names.
std::ostream& operator<<(std::ostream& os, const TLogonCase& c)
{
    return os << c.what;
}

class LogonCaseTest
    : public LogonFixture,
      public ::testing::WithParamInterface<std::tuple<TLogonCase, TDBBackend, TKernelTransport>> {
protected:
    // The case stands first in this tuple, so engine and transport are one place further on than
    // in LogonTest.
    TDBBackend Backend() const override { return std::get<1>(GetParam()); }
    TKernelTransport Transport() const override { return std::get<2>(GetParam()); }
};

TEST_P(LogonCaseTest, AccountAndPasswordDecide)
{
    const TLogonCase& c = std::get<0>(GetParam());
    // Only TCP takes the remote text, and only where the row has one: "role chain, breadth first"
    // expects a refusal there and "220,302,4,410|Певцов|Хор" on other transports.
    EXPECT_EQ(LogonAs(c.account, c.password),
              Transport() == TKernelTransport::Tcp && c.remote ? c.remote : c.expected);
}

// Each row runs with every pair of engine and transport. In the refusals as a rule just one thing
// is wrong, so the row shows what decided. "plain2" is the right password of Иванов Петр, so
// "Студенты\Иванов" fails only because two students share the last name; the wrong middle name
// likewise comes with the right password. "plain" and "plain22" are one character shorter and
// longer than the stored password, so a comparison of prefixes would let one of them in. Keep this
// when adding rows.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogonCaseTest,
    ::testing::Combine(
        ::testing::Values(
            TLogonCase{"hashed password, full name", "Студенты\\Иванов Иван Иванович", "пароль1",
                       "200,300,2,500|Иванов Иван Иванович|Студенты"},
            TLogonCase{"names in other letter case", "студенты\\иванов иван иванович", "пароль1",
                       "200,300,2,500|Иванов Иван Иванович|Студенты"},
            TLogonCase{"plain password", "Студенты\\Иванов Петр", "plain2",
                       "201,300,2,500|Иванов Петр|Студенты"},
            TLogonCase{"unique last name alone", "Студенты\\Петров", "petrov",
                       "202,300,2,500|Петров|Студенты"},
            TLogonCase{"shared last name alone", "Студенты\\Иванов", "plain2", kBadLogon},
            TLogonCase{"last and first name unique", "Студенты\\Иванов Иван", "пароль1",
                       "200,300,2,500|Иванов Иван Иванович|Студенты"},
            TLogonCase{"wrong middle name", "Студенты\\Иванов Иван Петрович", "пароль1", kBadLogon},
            TLogonCase{"wrong hashed password", "Студенты\\Петров", "petrov2", kBadLogon},
            TLogonCase{"wrong plain password", "Студенты\\Иванов Петр", "plain", kBadLogon},
            TLogonCase{"plain password as prefix", "Студенты\\Иванов Петр", "plain22", kBadLogon},
            TLogonCase{"unknown user", "Студенты\\Никто", "petrov", kBadLogon},
            TLogonCase{"unknown group", "Нет\\Петров", "petrov", kBadLogon},
            TLogonCase{"no backslash", "Петров", "petrov", kBadLogon},
            TLogonCase{"password with a colon", "Студенты\\Петров", "pe:trov", kBadLogon},
            TLogonCase{"account without a password", "Студенты\\Безпаролев", "", kBadLogon},
            TLogonCase{"account without a password, some text", "Студенты\\Безпаролев", "x",
                       kBadLogon},
            TLogonCase{"role chain, breadth first", "Хор\\Певцов", "sing",
                       "220,302,4,410|Певцов|Хор", "Вход с этого адреса запрещен."},
            TLogonCase{"supervisor opens a user's session",
                       "Администраторы\\Супервизор:Студенты\\Петров", kSupervisorPassword,
                       "202,300,2,500|Петров|Студенты"},
            TLogonCase{"non-supervisor names a second account", "Студенты\\Петров:Кафедра\\Учитель",
                       "petrov", kBadLogon},
            TLogonCase{"supervisor names an unknown second account",
                       "Администраторы\\Супервизор:Студенты\\Никто", kSupervisorPassword,
                       kBadLogon}),
        ::testing::ValuesIn(AllDBBackends()), ::testing::ValuesIn(AllKernelTransports())));

// Three connections use up their first request in different ways: with a refused command, with a
// successful logon and with a failed one. After each of them a further logon is refused for its
// place in the session, although its password is right.
TEST_P(LogonTest, LogonOnlyAsTheFirstRequest)
{
    TTransmitter& t = NewTransmitter();
    // Even a denied command counts as the first request, which is why the correct logon on the
    // next line comes too late.
    EXPECT_EQ(Send(t, "GETLOGONINFO").Status, kDenied);
    EXPECT_EQ(Logon(t, "Студенты\\Петров", "petrov").Status,
              "Logon is allowed only at the beginning of the session.");
    EXPECT_EQ(Send(t, "GETLOGONINFO").Status, kDenied);

    TTransmitter& u = Caller("Студенты\\Петров", "petrov");
    EXPECT_EQ(Logon(u, "Кафедра\\Учитель", "t").Status,
              "Logon is allowed only at the beginning of the session.");
    // The refused second logon must leave the session as it was: still Петров, not the teacher and
    // not anonymous.
    EXPECT_EQ(LogonInfo(u), "202,300,2,500|Петров|Студенты");

    // A failed logon leaves the connection anonymous for good.
    TTransmitter& w = NewTransmitter();
    EXPECT_EQ(Logon(w, "Студенты\\Петров", "wrong").Status, kBadLogon);
    EXPECT_EQ(Logon(w, "Студенты\\Петров", "petrov").Status,
              "Logon is allowed only at the beginning of the session.");
}

TEST_P(LogonTest, OtherCommandsOfTheLogonChannelAreUnknown)
{
    TTransmitter& t = NewTransmitter();
    TRequest r;
    // The name is in small letters on purpose. "LOGON" on this same channel is the real command,
    // so the test also shows that command names are matched with their letter case.
    EXPECT_EQ(Send(t, "logon", r, kLogonChannelID).Status, "Неизвестная команда.");
}

TEST_P(LogonTest, LogLinesNameTheAccountButNeverThePassword)
{
    // The results are dropped because only the log lines matter here: one logon that succeeds and
    // one that fails, for the same account.
    LogonAs("Студенты\\Петров", "petrov");
    LogonAs("Студенты\\Петров", "secret-wrong");
    bool logged = false, failed = false;
    for (const std::string& line : log.Lines()) {
        EXPECT_EQ(line.find("petrov\""), std::string::npos) << line;
        EXPECT_EQ(line.find("secret-wrong"), std::string::npos) << line;
        if (line.find("Logon: \"Студенты\\Петров\" in connection #") != std::string::npos)
            logged = true;
        // Account and reason must stand in the same line, or the log would not tell which failure
        // belongs to whom.
        if (line.find("LOGON FAILED: \"Студенты\\Петров\" in connection #") != std::string::npos &&
            line.find(kBadLogon) != std::string::npos)
            failed = true;
    }
    EXPECT_TRUE(logged);
    EXPECT_TRUE(failed);
}

TEST_P(LogonTest, LocalOnlyAccountsAreRefusedOverRemoteConnections)
{
    // Builds the raw body of a LOGON request, account before password, for SendTitled, which takes
    // the caller's address as an argument. That way the address rule is tested on the local
    // transport too.
    auto body = [](const std::string& account, const std::string& password) {
        TRequest r;
        r.Text(account).Text(password);
        return r.Bytes();
    };
    // Group 302 is local-only: "*" lets it in, an address (a TCP caller's too) does not.
    EXPECT_EQ(LogonAs("Хор\\Певцов", "sing"), Transport() == TKernelTransport::Local
                                                  ? "220,302,4,410|Певцов|Хор"
                                                  : "Вход с этого адреса запрещен.");
    EXPECT_EQ(SendTitled("10.0.0.7:5000", kLogonChannelID, "LOGON", body("Хор\\Певцов", "sing")),
              "ERR:Вход с этого адреса запрещен.");
    // The same address with an ordinary account gets in, so the refusal above comes from the
    // account's group and not from the address alone.
    EXPECT_EQ(
        SendTitled("10.0.0.7:5000", kLogonChannelID, "LOGON", body("Студенты\\Петров", "petrov")),
        "OK");
    // The rule binds the user whose session a supervisor opens as well.
    EXPECT_EQ(SendTitled("10.0.0.7:5000", kLogonChannelID, "LOGON",
                         body("Администраторы\\Супервизор:Хор\\Певцов", kSupervisorPassword)),
              "ERR:Вход с этого адреса запрещен.");
    // The rule comes before the password: from elsewhere a right and a wrong one read alike,
    // so no password of such an account can be tried from there.
    for (const char* password : {"x", "sing2", ""})
        EXPECT_EQ(
            SendTitled("10.0.0.7:5000", kLogonChannelID, "LOGON", body("Хор\\Певцов", password)),
            "ERR:Вход с этого адреса запрещен.")
            << password;
    // An unknown account still reads as any other refusal.
    EXPECT_EQ(SendTitled("10.0.0.7:5000", kLogonChannelID, "LOGON", body("Хор\\Никто", "sing")),
              std::string("ERR:") + kBadLogon);
}

// A teacher's account needs no role edited: one made in the seeded teachers' group carries the
// teachers' role (4) in its token, one made in a group of the site's own does not.
TEST_P(LogonTest, AnAccountOfTheSeededTeachersGroupIsATeacher)
{
    TTransmitter& supervisor = Supervisor();
    TRequest group;
    group.SID(2).Text("Учителя");
    TReply made = Send(supervisor, "CREATEGROUP", group);
    ASSERT_TRUE(made.Ok()) << made.Status;
    // The SID of the new group is known only from this reply, hence the ASSERT before it: without
    // the group the second case would mean nothing.
    const TSID ownGroup = made.In->ReadInt64();
    // The same last name goes into both groups, so the two accounts differ only by group and the
    // role can come from nowhere else.
    const struct {
        TSID group;
        std::string account;
        bool teacher;
    } cases[] = {
        {9, "Преподаватели\\Петрова", true},
        {ownGroup, "Учителя\\Петрова", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.account);
        TRequest user;
        user.SID(2).SID(c.group).Text("Петрова").Text("").Text("").Bool(true).Text("урок");
        const TReply created = Send(supervisor, "CREATEUSER", user);
        ASSERT_TRUE(created.Ok()) << created.Status;
        const std::string info = LogonAs(c.account, "урок");
        // Commas at both ends let a SID be searched as a whole element, also at the start and the
        // end of the list. "220,302,4,410" becomes ",220,302,4,410,", where ",4," finds the 4 but
        // never the start of 410.
        const std::string sids = "," + info.substr(0, info.find('|')) + ",";
        // Proves that the logon succeeded. A refusal's text has no "4" element either, so without
        // this check the case that expects no teacher would pass on a failed logon.
        EXPECT_NE(sids.find(Format(",%lld,", static_cast<long long>(c.group))), std::string::npos)
            << info;
        EXPECT_EQ(sids.find(",4,") != std::string::npos, c.teacher) << info;
    }
}

TEST_P(LogonTest, ValidateUser)
{
    // Gives the validated user in the form LogonInfo uses, with "|large" added when the last flag
    // is set, or the error text.
    auto validate = [this](TTransmitter& t, const std::string& account, const std::string& password,
                           const std::string& address) {
        TRequest r;
        r.Text(account).Text(password).Text(address);
        TReply reply = Send(t, "VALIDATEUSER", r);
        if (!reply.Ok())
            return reply.Status;
        TAccessToken token;
        token.LoadData(*reply.In);
        const std::string user = reply.In->ReadString();
        const std::string group = reply.In->ReadString();
        // Last, whether the proxy's receiver lets the user send large requests.
        const bool large = reply.In->ReadBoolean();
        // Nothing may follow the flag, so a field added to the end of the reply fails here until
        // this reader knows it.
        EXPECT_EQ(reply.In->Remaining(), 0);
        return token.SIDsAsText() + "|" + user + "|" + group + (large ? "|large" : "");
    };
    TTransmitter& dean = Caller("Деканат\\Деканов", "dean");
    EXPECT_EQ(validate(dean, "Студенты\\Петров", "petrov", "10.0.0.9"),
              "202,300,2,500|Петров|Студенты");
    EXPECT_EQ(validate(dean, "Деканат\\Деканов", "dean", "10.0.0.9"),
              "230,303,3,5,2|Деканов|Деканат|large");
    EXPECT_EQ(validate(dean, "Студенты\\Петров", "x", "10.0.0.9"), kBadLogon);
    EXPECT_EQ(validate(dean, "Хор\\Певцов", "sing", "10.0.0.9"), "Вход с этого адреса запрещен.");
    // A wrong password gives the same text as the right one above, so the address rule is applied
    // before the password here as well.
    EXPECT_EQ(validate(dean, "Хор\\Певцов", "wrong", "10.0.0.9"), "Вход с этого адреса запрещен.");
    // The caller names the address; "*" from him is not the in-process bus.
    EXPECT_EQ(validate(dean, "Хор\\Певцов", "sing", "*"), "Вход с этого адреса запрещен.");
    // The caller's own session is unchanged.
    TReply info = Send(dean, "GETLOGONINFO");
    ASSERT_TRUE(info.Ok());
    TAccessToken token;
    token.LoadData(*info.In);
    // Several other users were validated over this connection, and it still belongs to the dean.
    EXPECT_EQ(token.GetUserSID(), kDean);

    // Being supervisor is not enough: SID 3 must be in the token.
    TTransmitter& supervisor = Supervisor();
    EXPECT_EQ(validate(supervisor, "Студенты\\Петров", "petrov", "10.0.0.9"), kDenied);
    // The assistant is of the same group as the dean and is refused all the same, so belonging to
    // Деканат does not give the right.
    TTransmitter& assistant = Caller("Деканат\\Помощников", "asst");
    EXPECT_EQ(validate(assistant, "Студенты\\Петров", "petrov", "10.0.0.9"), kDenied);
}

TEST_P(LogonTest, AnonymousCallersAreRefusedByTheAccountChannel)
{
    TTransmitter& t = NewTransmitter();
    // The answer is the one GETLOGONINFO gives on a connection without a logon.
    EXPECT_EQ(Send(t, "LISTROSTERS").Status, kDenied);
}

}  // namespace

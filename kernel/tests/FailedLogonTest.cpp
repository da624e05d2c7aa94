// Failed logons of remote clients against a running kernel on a clock the tests move: a
// guesser's reply waits while the kernel serves everyone else, his next try is refused until
// then, nobody elsewhere is kept out, and the logon proxy's validations count the address of
// the client they name.

#include <gtest/gtest.h>

#include "kernel/LogonLines.h"
#include "kernel/LogonThrottle.h"
#include "kernel/tests/AccountFixture.h"
#include "tech/transport/DelayedReplies.h"
#include "testing/Eventually.h"
#include "testing/MockClock.h"

namespace {

using namespace accounttest;

const char kPetrov[] = "Студенты\\Петров";

std::string Throttled(int seconds)
{
    return "ERR:" + Format(kLogonThrottledMessage, seconds);
}

// The kernel serves LOGON on its own thread ("0") or on logon threads.
class FailedLogonTest : public AccountFixture, public ::testing::WithParamInterface<const char*> {
protected:
    // Logons refused on a connection so far; -1 when it has gone.
    int RefusedOn(int64_t connection)
    {
        THubLock lock(*hub);
        const TConnection* c = hub->GetConnectionByID(connection);
        return c ? c->RefusedLogons : -1;
    }
    // Lines of the log that contain text.
    int LinesWith(const std::string& text)
    {
        int lines = 0;
        for (const std::string& line : log.Lines())
            lines += line.find(text) != std::string::npos ? 1 : 0;
        return lines;
    }
    void SetUp() override
    {
        AccountFixture::SetUp();
        Start(std::string("[Kernel]\nLocalLogonOnly=302\nLogonThreads=") + GetParam() + "\n");
    }

    static std::string Body(const std::string& account, const std::string& password)
    {
        TRequest r;
        r.Text(account).Text(password);
        return r.Bytes();
    }
    // A LOGON put on a new connection from the address; its reply is read later.
    int64_t PutLogon(const std::string& address, const std::string& account,
                     const std::string& password)
    {
        const int64_t connection = OpenTitled(address);
        EXPECT_TRUE(PutTitled(connection, kLogonChannelID, "LOGON", Body(account, password)));
        return connection;
    }
    std::string LogonFrom(const std::string& address, const std::string& account,
                          const std::string& password)
    {
        return SendTitled(address, kLogonChannelID, "LOGON", Body(account, password));
    }
    // The next reply as "#<connection> <status>".
    std::string Next()
    {
        auto [id, reply] = NextTitled();
        return reply ? "#" + std::to_string(id) + " " + ReplyStatus(*reply) : "none";
    }
    std::string Reply(int64_t connection, const std::string& status)
    {
        return "#" + std::to_string(connection) + " " + status;
    }
    // A guesser at 10.0.0.7 fails at Petrov's password twice: the first refusal comes at once,
    // the second is held. The second one's connection.
    int64_t StartGuessing()
    {
        EXPECT_EQ(LogonFrom("10.0.0.7:5000", kPetrov, "guess1"), std::string("ERR:") + kBadLogon);
        return PutLogon("10.0.0.7:5001", kPetrov, "guess2");
    }
    // Waits (bounded) until the kernel holds count replies.
    bool Holds(size_t count)
    {
        for (int i = 0; i < 10000; ++i) {
            if (kernel->DelayedReplies().HeldCount() == count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    TMockClock clock{1000000};
};

INSTANTIATE_TEST_SUITE_P(LogonThreads, FailedLogonTest, ::testing::Values("0", "2"));

TEST_P(FailedLogonTest, AGuesserWaitsWhileTheKernelServesOthers)
{
    const std::string bad = std::string("ERR:") + kBadLogon;
    EXPECT_EQ(LogonFrom("10.0.0.7:5000", kPetrov, "guess1"), bad) << "the first costs nothing";
    // The second failure's reply is held: the kernel goes on with other callers meanwhile.
    const int64_t guesser = PutLogon("10.0.0.7:5001", kPetrov, "guess2");
    ASSERT_TRUE(Holds(1));
    EXPECT_EQ(LogonFrom("10.0.0.8:6000", kPetrov, "petrov"), "OK") << "elsewhere he logs on";
    EXPECT_EQ(LogonFrom("10.0.0.7:5002", "Кафедра\\Учитель", "t"), "OK");
    // Until the wait is over the guesser's address gets no answer about this account, not
    // even for the right password.
    EXPECT_EQ(LogonFrom("10.0.0.7:5003", kPetrov, "petrov"), Throttled(1));

    clock.Advance(kLogonFirstDelayMs);
    EXPECT_EQ(Next(), Reply(guesser, bad));
    EXPECT_EQ(LogonFrom("10.0.0.7:5004", kPetrov, "petrov"), "OK");
    EXPECT_TRUE(log.Contains("![kernel] LOGON FAILED: \"Студенты\\Петров\" in connection #" +
                             std::to_string(titled[4]) +
                             " [10.0.0.7:5003]: " + Format(kLogonThrottledMessage, 1)));
}

// A logon refused for its password counts against its connection (the receiver closes one
// that keeps trying); one told to wait and one that got in count nothing.
TEST_P(FailedLogonTest, ARefusalCountsForItsConnectionButAWaitDoesNot)
{
    const auto refused = [&](int64_t connection) { return RefusedOn(connection); };
    const std::string bad = std::string("ERR:") + kBadLogon;
    const int64_t first = PutLogon("10.0.0.7:5000", kPetrov, "guess1");
    EXPECT_EQ(Next(), Reply(first, bad));
    const int64_t second = PutLogon("10.0.0.7:5001", kPetrov, "guess2");
    ASSERT_TRUE(Holds(1));
    const int64_t told = PutLogon("10.0.0.7:5002", kPetrov, "petrov");
    EXPECT_EQ(Next(), Reply(told, Throttled(1)));
    clock.Advance(kLogonFirstDelayMs);
    EXPECT_EQ(Next(), Reply(second, bad));
    const int64_t in = PutLogon("10.0.0.8:5000", kPetrov, "petrov");
    EXPECT_EQ(Next(), Reply(in, "OK"));
    EXPECT_EQ(refused(first), 1);
    EXPECT_EQ(refused(second), 1);
    EXPECT_EQ(refused(told), 0);
    EXPECT_EQ(refused(in), 0);
}

// A flood of tries while slowed writes one line, and the count once the episode is over.
TEST_P(FailedLogonTest, RefusalsWhileSlowedAreLoggedOncePerEpisode)
{
    const std::string bad = std::string("ERR:") + kBadLogon;
    const int64_t guesser = StartGuessing();
    ASSERT_TRUE(Holds(1));
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(LogonFrom("10.0.0.7:" + std::to_string(6000 + i), kPetrov, "petrov"),
                  Throttled(1));
    int refusalLines = 0;
    for (const std::string& line : log.Lines())
        refusalLines += line.find(Format(kLogonThrottledMessage, 1)) != std::string::npos;
    EXPECT_EQ(refusalLines, 1);
    clock.Advance(kLogonFirstDelayMs);
    EXPECT_EQ(Next(), Reply(guesser, bad));
    EXPECT_EQ(LogonFrom("10.0.0.7:5002", kPetrov, "petrov"), "OK");
    EXPECT_TRUE(log.Contains(" [kernel] Logon attempts refused while slowed: 30 from 10.0.0.7."));
}

// A guesser who stops once slowed never gets a try admitted to end his episode: its count is
// written at a logon after his wait is over, once.
TEST_P(FailedLogonTest, RefusalsOfAGuesserWhoStopsAreLoggedAtALaterLogon)
{
    const std::string bad = std::string("ERR:") + kBadLogon;
    const std::string countLine = " [kernel] Logon attempts refused while slowed: 3 from 10.0.0.7.";
    const int64_t guesser = StartGuessing();
    ASSERT_TRUE(Holds(1));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(LogonFrom("10.0.0.7:" + std::to_string(6000 + i), kPetrov, "guess3"),
                  Throttled(1));
    EXPECT_EQ(LogonFrom("10.0.0.8:6000", "Кафедра\\Учитель", "t"), "OK");
    EXPECT_FALSE(log.Contains(countLine)) << "still slowed";
    clock.Advance(kLogonFirstDelayMs);
    EXPECT_EQ(Next(), Reply(guesser, bad));
    EXPECT_EQ(LogonFrom("10.0.0.8:6001", "Кафедра\\Учитель", "t"), "OK");
    EXPECT_TRUE(log.Contains(countLine));
    clock.Advance(kLogonForgiveMs * 3);
    EXPECT_EQ(LogonFrom("10.0.0.8:6002", "Кафедра\\Учитель", "t"), "OK");
    EXPECT_EQ(LogonFrom("10.0.0.7:6003", kPetrov, "petrov"), "OK");
    int countLines = 0;
    for (const std::string& line : log.Lines())
        countLines += line.find("Logon attempts refused while slowed") != std::string::npos;
    EXPECT_EQ(countLines, 1);
}

// Someone behind a classroom's address has spent its budget on made-up names: the students'
// right passwords still get in, a student who mistyped reads that his password was wrong and
// gets in with his retype at once, every made-up name reads the same, one line is logged for
// all those failures, and the made-up names cost no password derivation any more.
TEST_P(FailedLogonTest, PastItsBudgetAnAddressStillLetsItsAccountsIn)
{
    const std::string bad = std::string("ERR:") + kBadLogon;
    for (int i = 0; i < kLogonFreeAddressFailures; ++i)
        ASSERT_EQ(LogonFrom("10.0.0.7:" + std::to_string(10000 + i),
                            "Гости\\Гость" + std::to_string(i), "x"),
                  bad)
            << i;
    const int64_t spent = PutLogon("10.0.0.7:9999", "Гости\\Последний", "x");
    ASSERT_TRUE(Holds(1));
    clock.Advance(kLogonFirstDelayMs);
    ASSERT_EQ(Next(), Reply(spent, bad));

    const int64_t checksBefore = LogonPasswordChecks();
    // Lines that name a logon, not the counts of those held back.
    const auto failureLines = [&] { return LinesWith("LOGON FAILED: \""); };
    const int linesBefore = failureLines();
    // A failure's reply leaves a second after it came, checked or not.
    const struct {
        const char* account;
        const char* password;
        bool held;
        std::string expected;
    } tries[] = {
        {"Гости\\Выдумка", "x", true, bad},     {kPetrov, "guess", true, bad},
        {kPetrov, "petrov", false, "OK"},       {"Студенты\\Иванов Иван", "пароль1", false, "OK"},
        {"Кафедра\\Учитель", "t", false, "OK"}, {"Гости\\Другая", "y", true, bad},
    };
    int port = 20000;
    for (const auto& t : tries) {
        const int64_t connection =
            PutLogon("10.0.0.7:" + std::to_string(port++), t.account, t.password);
        if (t.held) {
            EXPECT_TRUE(Holds(1)) << t.account;
            clock.Advance(kLogonFirstDelayMs);
        }
        EXPECT_EQ(Next(), Reply(connection, t.expected)) << t.account;
    }
    EXPECT_EQ(LogonPasswordChecks() - checksBefore, 3) << "only the accounts' passwords";
    EXPECT_EQ(failureLines() - linesBefore, 1);
}

// The workstation logs on again on a new connection when the first was cut before the logon's
// reply: the logon done for the gone connection leaves nothing of it behind, and counts against
// neither the address nor the account.
TEST_P(FailedLogonTest, ALogonWhoseConnectionWentBeforeItsReplyLeavesNothingBehind)
{
    const auto logonLines = [&] { return LinesWith("Logon: \"" + std::string(kPetrov) + "\""); };
    const auto connections = [&] {
        THubLock lock(*hub);
        return hub->GetConnectionCount();
    };
    // What a logon that is answered leaves in the throttle, from an address of its own.
    size_t records = kernel->LogonThrottle().RecordCount();
    ASSERT_EQ(LogonFrom("10.0.0.8:5000", kPetrov, "petrov"), "OK");
    const size_t answeredLeaves = kernel->LogonThrottle().RecordCount() - records;
    records = kernel->LogonThrottle().RecordCount();
    const int before = connections();

    const int64_t cut = PutLogon("10.0.0.9:5000", kPetrov, "petrov");
    ASSERT_TRUE(Eventually([&] { return logonLines() == 2; }));
    hub->CloseConnection(cut);
    EXPECT_EQ(RefusedOn(cut), -1);
    EXPECT_EQ(connections(), before);
    const int64_t again = PutLogon("10.0.0.9:5001", kPetrov, "petrov");
    // The gone connection's reply reaches nobody; the new one is let in at once.
    auto [id, reply] = NextTitled();
    ASSERT_TRUE(reply);
    EXPECT_EQ(id, again);
    EXPECT_EQ(ReplyStatus(*reply), "OK");
    EXPECT_EQ(RefusedOn(again), 0);
    EXPECT_EQ(kernel->LogonThrottle().RecordCount() - records, answeredLeaves);
    EXPECT_EQ(LinesWith("LOGON FAILED"), 0);
}

// A password the kernel refuses before any check (a leading blank) tells nothing of the
// account: however many come, they are no failure and no try, the address's budget stays
// whole, and a flood of them is logged a few lines a second.
TEST_P(FailedLogonTest, APasswordRefusedBeforeAnyCheckCountsNothing)
{
    const std::string bad = std::string("ERR:") + kBadLogon;
    const int64_t checksBefore = LogonPasswordChecks();
    const int flood = kLogonFreeAddressFailures + 50;
    for (int i = 0; i < flood; ++i)
        ASSERT_EQ(LogonFrom("10.0.0.7:" + std::to_string(10000 + i), kPetrov, " x"), bad) << i;
    EXPECT_EQ(kernel->DelayedReplies().HeldCount(), 0u);
    EXPECT_EQ(LogonPasswordChecks(), checksBefore);
    EXPECT_EQ(LogonFrom("10.0.0.7:5000", kPetrov, "petrov"), "OK") << "no try of his";
    EXPECT_EQ(LogonFrom("10.0.0.7:5001", "Гости\\Гость", "x"), bad) << "as the first failure";
    const int64_t held = PutLogon("10.0.0.7:5002", "Гости\\Гость", "x");
    EXPECT_TRUE(Holds(1)) << "the pair's second";

    const auto petrovLines = [&] {
        return LinesWith("LOGON FAILED: \"Студенты\\Петров\" in connection");
    };
    EXPECT_EQ(petrovLines(), TLogThrottle::kDefaultLinesPerSecond);
    clock.Advance(TLogThrottle::kWindowMs);
    EXPECT_EQ(Next(), Reply(held, bad));
    EXPECT_EQ(LogonFrom("10.0.0.7:5003", kPetrov, " x"), bad);
    EXPECT_EQ(petrovLines(), TLogThrottle::kDefaultLinesPerSecond + 1);
    // Held back in that second: the rest of the flood and the two failures of the guest.
    EXPECT_TRUE(log.Contains(Format("![kernel] LOGON FAILED: %d similar lines suppressed.",
                                    flood - TLogThrottle::kDefaultLinesPerSecond + 2)));
}

// The in-process bus carries only the program's own callers: nothing is counted for it.
TEST_P(FailedLogonTest, TheInProcessBusIsNotSlowed)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(LogonFrom("*", kPetrov, "wrong"), std::string("ERR:") + kBadLogon);
    EXPECT_EQ(LogonFrom("*", kPetrov, "petrov"), "OK");
    EXPECT_EQ(kernel->DelayedReplies().HeldCount(), 0u);
}

// A proxy's validations count for the client's address it names, never for the proxy's own,
// and their replies are not held. They come on the logon channel, served where LOGON is (the
// logon threads); the account channel still takes them.
TEST_P(FailedLogonTest, ValidationsCountTheClientsAddress)
{
    const int64_t proxy = OpenTitled("10.0.0.1:7000");
    ASSERT_TRUE(PutTitled(proxy, kLogonChannelID, "LOGON", Body("Деканат\\Деканов", "dean")));
    ASSERT_EQ(Next(), Reply(proxy, "OK"));
    auto validate = [&](const std::string& password, const std::string& address,
                        int64_t channel = kLogonChannelID) {
        TRequest r;
        r.Text(kPetrov).Text(password).Text(address);
        EXPECT_TRUE(PutTitled(proxy, channel, "VALIDATEUSER", r.Bytes()));
        auto [id, reply] = NextTitled();
        EXPECT_EQ(id, proxy);
        return reply ? ReplyStatus(*reply) : "none";
    };
    const std::string bad = std::string("ERR:") + kBadLogon;
    EXPECT_EQ(validate("guess1", "10.0.0.9:4000"), bad);
    EXPECT_EQ(validate("guess2", "10.0.0.9:4001"), bad);
    EXPECT_EQ(kernel->DelayedReplies().HeldCount(), 0u);
    EXPECT_EQ(validate("petrov", "10.0.0.9:4002"), Throttled(1));
    EXPECT_EQ(validate("petrov", "10.0.0.10:4000"), "OK");
    EXPECT_EQ(validate("petrov", "10.0.0.11:4000", kAccountChannelID), "OK");
    EXPECT_EQ(LogonFrom("10.0.0.1:7001", kPetrov, "petrov"), "OK") << "the proxy's own address";
    clock.Advance(kLogonFirstDelayMs);
    EXPECT_EQ(validate("petrov", "10.0.0.9:4003"), "OK");
}

// The logon channel takes callers that have not logged on, and serves validations there too:
// such a caller's validation is refused before anything is checked or written, and each counts
// for its connection as a refused logon, so the receiver closes it after a few. A caller that
// has logged on without the validators' role is refused with a line, within the bound of all
// failure lines.
TEST_P(FailedLogonTest, AValidationOfACallerThatHasNotLoggedOnIsRefusedUnwritten)
{
    const auto validate = [&](int64_t caller) {
        TRequest r;
        r.Text(kPetrov).Text("petrov").Text("10.0.0.9:4000");
        EXPECT_TRUE(PutTitled(caller, kLogonChannelID, "VALIDATEUSER", r.Bytes()));
        auto [id, reply] = NextTitled();
        EXPECT_EQ(id, caller);
        return reply ? ReplyStatus(*reply) : "none";
    };
    constexpr int kTries = 3 * TLogThrottle::kDefaultLinesPerSecond;
    const std::string denied = std::string("ERR:") + kDenied;
    const int64_t stranger = OpenTitled("10.0.0.5:7000");
    for (int i = 0; i < kTries; ++i)
        EXPECT_EQ(validate(stranger), denied);
    EXPECT_EQ(LinesWith("LOGON"), 0);
    EXPECT_EQ(RefusedOn(stranger), kTries);
    const int64_t student = OpenTitled("10.0.0.6:7000");
    ASSERT_TRUE(PutTitled(student, kLogonChannelID, "LOGON", Body(kPetrov, "petrov")));
    ASSERT_EQ(Next(), Reply(student, "OK"));
    for (int i = 0; i < kTries; ++i)
        EXPECT_EQ(validate(student), denied);
    EXPECT_EQ(LinesWith("PROXY LOGON FAILED: \""), TLogThrottle::kDefaultLinesPerSecond);
}

// Failed logons write a few lines a second, from however many addresses they come, each
// within its budget: the others are counted, and the count is a line once its second is over.
TEST_P(FailedLogonTest, FailedLogonsFromManyAddressesWriteAFewLinesASecond)
{
    constexpr int kAddresses = 100;
    const std::string bad = std::string("ERR:") + kBadLogon;
    for (int i = 0; i < kAddresses; ++i)
        EXPECT_EQ(LogonFrom(Format("10.1.%d.%d:5000", i / 200, 1 + i % 200), kPetrov, "guess"),
                  bad);
    EXPECT_EQ(LinesWith("LOGON FAILED: \""), TLogThrottle::kDefaultLinesPerSecond);
    clock.Advance(TLogThrottle::kWindowMs);
    EXPECT_EQ(LogonFrom("10.2.0.1:5000", kPetrov, "guess"), bad);
    EXPECT_EQ(LinesWith("LOGON FAILED: \""), TLogThrottle::kDefaultLinesPerSecond + 1);
    EXPECT_TRUE(log.Contains(Format("![kernel] LOGON FAILED: %d similar lines suppressed.",
                                    kAddresses - TLogThrottle::kDefaultLinesPerSecond)));
}

// One account logging on over and over with its right password writes the lines of its first
// few logons in a window and the count of the rest once the window is over, then its lines
// again; accounts that log on a few times each are written each time.
TEST_P(FailedLogonTest, OneAccountsLogonsInALoopAreBoundedInTheLog)
{
    const auto lines = [&](const std::string& text) {
        int count = 0;
        for (const std::string& line : log.Lines())
            count += line.find(text) != std::string::npos;
        return count;
    };
    const std::string petrov = std::string(" [kernel] Logon: \"") + kPetrov + "\" in connection #";
    const std::string teacher = " [kernel] Logon: \"Кафедра\\Учитель\" in connection #";
    const std::string ivanov = " [kernel] Logon: \"Студенты\\Иванов Петр\" in connection #";
    constexpr int kLoop = 40, kFew = 3;
    static_assert(kFew <= TLogonLines::kLinesPerAccount);
    for (int i = 0; i < kLoop; ++i) {
        ASSERT_EQ(LogonFrom("10.0.0.8:" + std::to_string(7000 + i), kPetrov, "petrov"), "OK");
        if (i % (kLoop / kFew + 1) == 0) {
            ASSERT_EQ(LogonFrom("10.0.0.9:7000", "Кафедра\\Учитель", "t"), "OK");
            ASSERT_EQ(LogonFrom("10.0.0.7:7000", "Студенты\\Иванов Петр", "plain2"), "OK");
        }
    }
    EXPECT_EQ(lines(petrov), TLogonLines::kLinesPerAccount);
    EXPECT_EQ(lines(teacher), kFew);
    EXPECT_EQ(lines(ivanov), kFew);
    const std::string count = Format(" [kernel] Logon: \"%s\" %d more times in 10 s, not written "
                                     "one by one.",
                                     kPetrov, kLoop - TLogonLines::kLinesPerAccount);
    EXPECT_EQ(lines(count), 0) << "the window is not over";
    clock.Advance(TLogonLines::kWindowMs);
    ASSERT_EQ(LogonFrom("10.0.0.9:7001", "Кафедра\\Учитель", "t"), "OK");
    EXPECT_EQ(lines(count), 1);
    EXPECT_EQ(lines(teacher), kFew + 1);
    ASSERT_EQ(LogonFrom("10.0.0.8:8000", kPetrov, "petrov"), "OK");
    EXPECT_EQ(lines(petrov), TLogonLines::kLinesPerAccount + 1);
    EXPECT_EQ(lines("more times in"), 1);
}

}  // namespace

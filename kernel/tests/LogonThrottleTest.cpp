// The failed-logon throttle on a clock the tests move: growing waits per address and account
// and per address, refusals before their time, nothing for other addresses, forgiving, and
// a bounded memory.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "kernel/LogonThrottle.h"
#include "testing/ExceptionMessage.h"
#include "testing/MockClock.h"

namespace {

const char kPetrovInCapitals[] = "СТУДЕНТЫ\\ПЕТРОВ";
const char kTeacher[] = "КАФЕДРА\\УЧИТЕЛЬ";

std::string ThrottledText(int seconds)
{
    return Format(kLogonThrottledMessage, seconds);
}

// The seconds a refusal names.
int SecondsOf(const std::string& refusal)
{
    const size_t digit = refusal.find_first_of("0123456789");
    return digit == std::string::npos ? -1 : std::atoi(refusal.c_str() + digit);
}

class LogonThrottleTest : public ::testing::Test {
protected:
    // The wait a failure imposes, counted from now; the error text of a refused attempt.
    std::string Fail(const std::string& address, const std::string& account)
    {
        std::string refusal = MessageOf([&] {
            TLogonThrottle::TAttempt attempt = throttle.Admit(address, account);
            waited = attempt.Failed() - clock.Milliseconds();
        });
        return refusal == "<no exception>" ? std::to_string(waited) : refusal;
    }
    std::string Succeed(const std::string& address, const std::string& account)
    {
        return MessageOf([&] { throttle.Admit(address, account).Succeeded(); });
    }
    // Fails as many accounts as the address may; the last failure spends its budget.
    void SpendBudget(const std::string& address)
    {
        for (int i = 0; i < kLogonFreeAddressFailures; ++i)
            ASSERT_EQ(Fail(address, "ГРУППА\\ИМЯ" + std::to_string(i)), "0") << i;
        ASSERT_EQ(Fail(address, "ГРУППА\\ДРУГОЙ"), "1000");
    }
    // One try as the kernel makes it, told as "in", "failed <wait of its reply>" or
    // "refused <seconds>", after "own: " for one of its account's own tries.
    enum class TTry { Right, Wrong, NoAccount };
    std::string Try(const std::string& address, const std::string& account, TTry how)
    {
        std::string own;
        std::string outcome;
        try {
            TLogonThrottle::TAttempt attempt = throttle.Admit(address, account);
            own = attempt.FailsAsRefusal() ? "own: " : "";
            if (how == TTry::Right) {
                attempt.Succeeded();
                return own + "in";
            }
            outcome = "failed " +
                      std::to_string(attempt.Failed(how == TTry::Wrong) - clock.Milliseconds());
        } catch (const ELogonThrottled& e) {
            outcome = "refused " + std::to_string(SecondsOf(e.Message()));
        }
        return own + outcome;
    }

    // A classroom of 200 behind 10.0.0.7 logging on from 10 s on, one student every 300 ms;
    // every tenth mistypes once first, every fortieth twice. A student tries again a second
    // after a failure's reply, or as long after a refusal as it tells him to. With guesserAccounts
    // a guesser there tries from 0 s on, every 10 ms: made-up names (-1) or that many accounts of
    // others in turn, always a wrong password.
    struct TClassRun {
        std::vector<int64_t> InAt;  // ms from the start; -1: not in by 130 s
        int64_t GuesserAttempts = 0;
        // As the kernel makes them: every try of a real account, and a stand-in for a made-up
        // name unless its failure is answered as a refusal.
        int64_t GuesserChecks = 0;
    };
    TClassRun RunClass(int guesserAccounts)
    {
        constexpr int kStudents = 200;
        constexpr int64_t kTickMs = 10;
        constexpr int64_t kRetypeMs = 1000;
        TLogonThrottle room;
        const int64_t start = clock.Milliseconds();
        struct TStudent {
            int64_t NextTry;
            int Typos;
        };
        std::vector<TStudent> students;
        for (int i = 0; i < kStudents; ++i)
            students.push_back({10000 + 300 * i, i % 40 == 0 ? 2 : i % 10 == 0 ? 1 : 0});
        TClassRun run;
        run.InAt.assign(kStudents, -1);
        for (int64_t t = 0; t <= 130000; t += kTickMs) {
            clock.Set(start + t);
            if (guesserAccounts != 0) {
                const bool madeUp = guesserAccounts < 0;
                const std::string name =
                    madeUp
                        ? "ГОСТИ\\ГОСТЬ" + std::to_string(run.GuesserAttempts)
                        : "КАФЕДРА\\ЧЛЕН" + std::to_string(run.GuesserAttempts % guesserAccounts);
                ++run.GuesserAttempts;
                try {
                    TLogonThrottle::TAttempt attempt = room.Admit("10.0.0.7", name);
                    run.GuesserChecks += !madeUp || !attempt.FailsAsRefusal() ? 1 : 0;
                    attempt.Failed(!madeUp);
                } catch (const ELogonThrottled&) {}
            }
            for (int i = 0; i < kStudents; ++i) {
                TStudent& student = students[static_cast<size_t>(i)];
                if (run.InAt[static_cast<size_t>(i)] >= 0 || student.NextTry > t)
                    continue;
                try {
                    TLogonThrottle::TAttempt attempt =
                        room.Admit("10.0.0.7", "СТУДЕНТЫ\\УЧЕНИК" + std::to_string(i));
                    if (student.Typos > 0) {
                        --student.Typos;
                        student.NextTry = std::max(attempt.Failed() - start, t) + kRetypeMs;
                    } else {
                        attempt.Succeeded();
                        run.InAt[static_cast<size_t>(i)] = t;
                    }
                } catch (const ELogonThrottled& e) {
                    // He reads the refusal when it leaves.
                    student.NextTry =
                        std::max(e.ReplyDue() - start, t) + 1000 * SecondsOf(e.Message());
                }
            }
        }
        return run;
    }

    TMockClock clock{1000000};
    TLogonThrottle throttle;
    int64_t waited = 0;
};

TEST_F(LogonThrottleTest, EachFailureOfAPairDoublesItsWaitUpToTheLongest)
{
    const std::vector<std::string> waits{"0",    "1000",  "2000",  "4000",
                                         "8000", "16000", "30000", "30000"};
    for (const std::string& expected : waits) {
        EXPECT_EQ(Fail("10.0.0.7", kPetrovInCapitals), expected);
        if (waited > 0) {
            // Until the wait is over every try is refused, the right password's too.
            clock.Advance(waited - 1);
            EXPECT_EQ(Succeed("10.0.0.7", kPetrovInCapitals), ThrottledText(1));
            clock.Advance(1);
        }
    }
}

TEST_F(LogonThrottleTest, TheRefusalNamesTheSecondsLeftRoundedUp)
{
    Fail("10.0.0.7", kPetrovInCapitals);
    Fail("10.0.0.7", kPetrovInCapitals);
    clock.Advance(1000);
    EXPECT_EQ(Fail("10.0.0.7", kPetrovInCapitals), "2000");
    EXPECT_EQ(Succeed("10.0.0.7", kPetrovInCapitals), ThrottledText(2));
    clock.Advance(999);
    EXPECT_EQ(Succeed("10.0.0.7", kPetrovInCapitals), ThrottledText(2));
    clock.Advance(1);
    EXPECT_EQ(Succeed("10.0.0.7", kPetrovInCapitals), ThrottledText(1));
}

// Failing in a student's name from one place never keeps him out from another, nor anyone
// else from that place while it stays under the address's own limit.
TEST_F(LogonThrottleTest, OnlyThePairThatFailedWaits)
{
    for (int i = 0; i < 5; ++i) {
        clock.Advance(kLogonLongestDelayMs);
        Fail("10.0.0.7", kPetrovInCapitals);
    }
    EXPECT_EQ(Succeed("10.0.0.7", kPetrovInCapitals), ThrottledText(8));
    EXPECT_EQ(Succeed("10.0.0.8", kPetrovInCapitals), "<no exception>");
    EXPECT_EQ(Succeed("10.0.0.7", kTeacher), "<no exception>");
}

TEST_F(LogonThrottleTest, ASuccessForgetsThePairButNotTheAddress)
{
    Fail("10.0.0.7", kPetrovInCapitals);
    EXPECT_EQ(Fail("10.0.0.7", kPetrovInCapitals), "1000");
    clock.Advance(1000);
    EXPECT_EQ(Succeed("10.0.0.7", kPetrovInCapitals), "<no exception>");
    EXPECT_EQ(Fail("10.0.0.7", kPetrovInCapitals), "0") << "the pair starts again";

    // The address has failed three times so far: the rest of its free ones, then each costs.
    for (int i = 0; i < kLogonFreeAddressFailures - 3; ++i)
        EXPECT_EQ(Fail("10.0.0.7", "ГРУППА\\ИМЯ" + std::to_string(i)), "0") << i;
    EXPECT_EQ(Succeed("10.0.0.7", kTeacher), "<no exception>");
    EXPECT_EQ(Fail("10.0.0.7", "ГРУППА\\ДРУГОЙ"), "1000") << "the address's budget is spent";
    EXPECT_EQ(Succeed("10.0.0.8", kTeacher), "<no exception>");
}

// Past its budget an address still checks each account's own tries at once (a name that is no
// account fails unchecked and reads the same); the pairs that have failed more go through the
// address's gate, one at a time, with the wait the address has earned.
TEST_F(LogonThrottleTest, PastItsBudgetAnAddressChecksEachAccountsOwnTries)
{
    SpendBudget("10.0.0.7");
    const char kIvanov[] = "СТУДЕНТЫ\\ИВАНОВ";
    const char kMadeUp[] = "ГОСТИ\\ВЫДУМКА";
    const struct {
        int64_t advance;
        const char* account;
        TTry how;
        const char* expected;
    } script[] = {
        {0, kTeacher, TTry::Right, "own: in"},
        {0, kPetrovInCapitals, TTry::Wrong, "own: refused 1"},
        {0, kPetrovInCapitals, TTry::Wrong, "own: refused 1"},
        {0, kPetrovInCapitals, TTry::Right, "refused 1"},  // the pair's own wait
        {1000, kPetrovInCapitals, TTry::Right, "own: in"},
        {0, kMadeUp, TTry::NoAccount, "own: refused 1"},
        {0, kMadeUp, TTry::NoAccount, "own: refused 1"},
        {1000, kMadeUp, TTry::NoAccount, "own: refused 2"},  // its own tries are spent
        // Through the gate, which has waited out the failure that spent the budget; the address
        // has failed enough by now for the longest wait.
        {2000, kMadeUp, TTry::NoAccount, "failed 30000"},
        {0, kIvanov, TTry::Wrong, "own: refused 1"},
        {0, kIvanov, TTry::Wrong, "own: refused 1"},
        {1000, kIvanov, TTry::Wrong, "own: refused 29"},  // the gate's wait
        {0, kIvanov, TTry::Right, "refused 29"},
        {29000, kIvanov, TTry::Right, "in"},
        {0, kIvanov, TTry::Wrong, "own: refused 1"},  // a success gives his own tries back
    };
    for (const auto& step : script) {
        clock.Advance(step.advance);
        EXPECT_EQ(Try("10.0.0.7", step.account, step.how), step.expected)
            << step.account << " at " << &step - script;
    }
    EXPECT_EQ(Try("10.0.0.8", kMadeUp, TTry::NoAccount), "failed 0") << "elsewhere as before";

    // The refusal of a failed try leaves a second after its admission however long the check
    // took, so a name that is no account (no check) is answered when a wrong password would be.
    for (const int64_t checkMs : {0, 300}) {
        const int64_t admitted = clock.Milliseconds();
        TLogonThrottle::TAttempt attempt =
            throttle.Admit("10.0.0.7", "ГОСТИ\\ВРЕМЯ" + std::to_string(checkMs));
        clock.Advance(checkMs);
        try {
            attempt.Failed(checkMs > 0);
            ADD_FAILURE() << "no refusal";
        } catch (const ELogonThrottled& e) {
            EXPECT_EQ(e.ReplyDue(), admitted + kLogonFirstDelayMs) << checkMs;
        }
    }

    // Parallel connections gain no tries: those in flight count as spent, the next one goes
    // through the gate, and the gate takes one at a time.
    std::vector<TLogonThrottle::TAttempt> inFlight;
    for (int i = 0; i < kLogonOwnTries + 1; ++i)
        inFlight.push_back(throttle.Admit("10.0.0.7", "ГОСТИ\\ПАРАЛЛЕЛЬ"));
    for (int i = 0; i < kLogonOwnTries + 1; ++i)
        EXPECT_EQ(inFlight[static_cast<size_t>(i)].FailsAsRefusal(), i < kLogonOwnTries) << i;
    EXPECT_EQ(Try("10.0.0.7", "ГОСТИ\\ПАРАЛЛЕЛЬ", TTry::Right), "refused 1");
}

// A classroom behind one router: 200 students log on within a minute, 20 of them mistype
// once first (some twice). Every right password gets in at once; a guesser trying one
// password on each of many accounts from there is still slowed well before the thousandth.
TEST_F(LogonThrottleTest, AClassroomBehindOneAddressGetsInWhileAGuesserIsSlowed)
{
    const auto student = [](int i) { return "СТУДЕНТЫ\\УЧЕНИК" + std::to_string(i); };
    int refused = 0;
    for (int i = 0; i < 200; ++i) {
        clock.Advance(300);
        if (i % 10 == 0) {
            EXPECT_EQ(Fail("10.0.0.7", student(i)), "0") << i;
            if (i % 40 == 0) {
                EXPECT_EQ(Fail("10.0.0.7", student(i)), "1000") << i;
                clock.Advance(1000);
            }
        }
        refused += Succeed("10.0.0.7", student(i)) == "<no exception>" ? 0 : 1;
    }
    EXPECT_EQ(refused, 0);

    int slowedAt = 0;
    for (int i = 0; i < 1000 && slowedAt == 0; ++i)
        if (Fail("10.0.0.8", "ГОСТИ\\ГОСТЬ" + std::to_string(i)) != "0")
            slowedAt = i + 1;
    EXPECT_GT(slowedAt, 100);
    EXPECT_LE(slowedAt, kLogonFreeAddressFailures + 1);
    EXPECT_EQ(Succeed("10.0.0.8", kTeacher), "<no exception>")
        << "an account that has not failed there still gets in";
}

// The classroom again, with someone at its address who starts guessing 10 s before the class
// logs on, 100 attempts a second for two minutes, on made-up names or on real accounts of
// others. Every student still gets in at his first right try, as soon as without the guesser
// (but for at most a second he is told to wait), while the guesser gets no more passwords
// checked than the address's budget, or than the own tries of the accounts he names.
TEST_F(LogonThrottleTest, AGuesserAtTheClassroomsAddressKeepsNoStudentOut)
{
    const TClassRun alone = RunClass(0);
    ASSERT_EQ(std::count(alone.InAt.begin(), alone.InAt.end(), -1), 0);
    const struct {
        const char* guesser;
        int accounts;
        int64_t checksAtMost;
    } cases[] = {
        {"made-up names", -1, kLogonFreeAddressFailures + 1},
        // The first round is the address's budget; the gate lets one more through each 30 s.
        {"300 real accounts", 300, kLogonOwnTries * 300 + 130 / 30 + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.guesser);
        const TClassRun run = RunClass(c.accounts);
        int out = 0;
        int64_t latest = 0;
        for (size_t i = 0; i < run.InAt.size(); ++i) {
            out += run.InAt[i] < 0 ? 1 : 0;
            latest = std::max(latest, run.InAt[i] - alone.InAt[i]);
        }
        EXPECT_EQ(out, 0) << "students kept out";
        EXPECT_LE(latest, 1000) << "the longest a student got in later than without the guesser";
        EXPECT_GT(run.GuesserAttempts, 12000);
        EXPECT_LE(run.GuesserChecks, c.checksAtMost);
    }
}

// Refusals while slowed are one episode: the first is marked to be logged, the rest are only
// counted, and the attempt admitted afterwards carries their number, once.
TEST_F(LogonThrottleTest, RefusalsOfAnEpisodeAreCountedOnce)
{
    Fail("10.0.0.7", kPetrovInCapitals);
    Fail("10.0.0.7", kPetrovInCapitals);
    std::vector<bool> first;
    for (int i = 0; i < 5; ++i) {
        try {
            throttle.Admit("10.0.0.7", kPetrovInCapitals);
        } catch (const ELogonThrottled& e) {
            first.push_back(e.First());
        }
    }
    EXPECT_EQ(first, (std::vector<bool>{true, false, false, false, false}));
    clock.Advance(1000);
    {
        TLogonThrottle::TAttempt attempt = throttle.Admit("10.0.0.7", kPetrovInCapitals);
        EXPECT_EQ(attempt.RefusedBefore(), 5);
        attempt.Failed();
    }
    clock.Advance(kLogonLongestDelayMs);
    EXPECT_EQ(throttle.Admit("10.0.0.7", kPetrovInCapitals).RefusedBefore(), 0);
}

// A guesser who stops while slowed leaves an episode that no admitted attempt ends: its count
// is given once its wait is over, or when its record goes, whichever comes first; an address
// over its budget gives it while it goes on too.
TEST_F(LogonThrottleTest, EpisodesWithoutALaterAttemptAreGivenWhenTheyEnd)
{
    using TEnded = std::vector<std::pair<std::string, int64_t>>;
    const auto ended = [&] {
        TEnded list;
        for (const TLogonThrottle::TEndedEpisode& e : throttle.TakeEndedEpisodes())
            list.emplace_back(e.Address, e.Refused);
        std::sort(list.begin(), list.end());
        return list;
    };
    const auto refuse = [&](const std::string& address, int times) {
        for (int i = 0; i < times; ++i)
            EXPECT_NE(Succeed(address, kPetrovInCapitals), "<no exception>");
    };
    // The wait runs out.
    Fail("10.0.0.7", kPetrovInCapitals);
    Fail("10.0.0.7", kPetrovInCapitals);
    refuse("10.0.0.7", 3);
    EXPECT_EQ(ended(), TEnded{});
    clock.Advance(1000);
    EXPECT_EQ(ended(), (TEnded{{"10.0.0.7", 3}}));
    clock.Advance(1000);
    EXPECT_EQ(ended(), TEnded{}) << "given once";
    EXPECT_EQ(throttle.Admit("10.0.0.7", kPetrovInCapitals).RefusedBefore(), 0);

    // Refused while an attempt of the slowed pair is checked, which then succeeds: the record
    // goes with its count.
    Fail("10.0.0.8", kPetrovInCapitals);
    Fail("10.0.0.8", kPetrovInCapitals);
    clock.Advance(1000);
    {
        TLogonThrottle::TAttempt checking = throttle.Admit("10.0.0.8", kPetrovInCapitals);
        refuse("10.0.0.8", 2);
        checking.Succeeded();
    }
    EXPECT_EQ(ended(), (TEnded{{"10.0.0.8", 2}}));

    // An address over its budget: its refusals make one episode, given every while as long as
    // the guesser goes on, and once the address is back within its budget.
    SpendBudget("10.0.2.1");
    const auto refuseMadeUp = [&](int times) {
        for (int i = 0; i < times; ++i)
            EXPECT_EQ(Try("10.0.2.1", "ГОСТИ\\Х" + std::to_string(i), TTry::NoAccount),
                      "own: refused 1");
    };
    refuseMadeUp(5);
    clock.Advance(1000);
    EXPECT_EQ(ended(), TEnded{}) << "still over its budget";
    clock.Advance(kLogonAddressForgiveMs);
    EXPECT_EQ(ended(), (TEnded{{"10.0.2.1", 5}}));
    refuseMadeUp(2);
    clock.Advance(10 * kLogonAddressForgiveMs);
    EXPECT_EQ(ended(), (TEnded{{"10.0.2.1", 2}}));

    // Dropped to keep the records bounded, long before forgiven.
    Fail("10.0.0.9", kPetrovInCapitals);
    Fail("10.0.0.9", kPetrovInCapitals);
    refuse("10.0.0.9", 4);
    clock.Advance(1);
    for (int i = 0; i < 10000; ++i)
        Fail(Format("10.1.%d.%d", i >> 8, i & 255), kPetrovInCapitals);
    EXPECT_EQ(ended(), (TEnded{{"10.0.0.9", 4}}));
}

// Many connections of one guesser gain nothing: while an attempt of a slowed pair is being
// checked, the next one is refused.
TEST_F(LogonThrottleTest, ASlowedPairIsCheckedOneAttemptAtATime)
{
    Fail("10.0.0.7", kPetrovInCapitals);
    {
        // Not slowed yet: attempts may overlap.
        TLogonThrottle::TAttempt first = throttle.Admit("10.0.0.7", kPetrovInCapitals);
        TLogonThrottle::TAttempt second = throttle.Admit("10.0.0.7", kPetrovInCapitals);
        EXPECT_EQ(first.Failed() - clock.Milliseconds(), 1000);
        EXPECT_EQ(second.Failed() - clock.Milliseconds(), 2000);
    }
    clock.Advance(2000);
    std::optional<TLogonThrottle::TAttempt> checking(throttle.Admit("10.0.0.7", kPetrovInCapitals));
    EXPECT_EQ(Succeed("10.0.0.7", kPetrovInCapitals), ThrottledText(1));
    checking.reset();  // ended without an outcome (a database error): counts nothing
    EXPECT_EQ(Fail("10.0.0.7", kPetrovInCapitals), "4000");
}

// Each quiet while forgives one failure, so the waits shrink again; nothing is kept for a pair
// or an address once all is forgiven.
TEST_F(LogonThrottleTest, EachQuietWhileForgivesAFailure)
{
    for (int i = 0; i < 4; ++i) {
        clock.Advance(kLogonLongestDelayMs);
        Fail("10.0.0.7", kPetrovInCapitals);
    }
    clock.Advance(kLogonForgiveMs - 1);
    EXPECT_EQ(Fail("10.0.0.7", kPetrovInCapitals), "8000") << "none forgiven yet";
    clock.Advance(2 * kLogonForgiveMs);
    EXPECT_EQ(Fail("10.0.0.7", kPetrovInCapitals), "4000") << "two of five forgiven";
    clock.Advance(4 * kLogonForgiveMs);
    EXPECT_EQ(Fail("10.0.0.7", kPetrovInCapitals), "0") << "all forgiven";
    EXPECT_EQ(throttle.RecordCount(), 2u);
    clock.Advance(kLogonForgiveMs);
    EXPECT_EQ(Succeed("10.0.0.7", kPetrovInCapitals), "<no exception>");
    EXPECT_EQ(throttle.RecordCount(), 0u);
}

TEST_F(LogonThrottleTest, ManyAddressesKeepTheRecordsBounded)
{
    auto address = [](int i) { return Format("10.%d.%d.%d", i >> 16, (i >> 8) & 255, i & 255); };
    for (int i = 0; i < 30000; ++i)
        Fail(address(i), kPetrovInCapitals);
    EXPECT_LE(throttle.RecordCount(), 20000u);
    // The newest are kept.
    EXPECT_EQ(Fail(address(29999), kPetrovInCapitals), "1000");
}

// A guesser cycling made-up names past the budget keeps the records bounded, and his names go
// before the accounts whose passwords were tried there: those stay spent, however long he
// keeps the address over its budget.
TEST_F(LogonThrottleTest, CyclingNamesKeepsTheRecordsBoundedAndTriedAccountsSpent)
{
    SpendBudget("10.0.0.7");
    for (int i = 0; i < kLogonOwnTries; ++i) {
        clock.Advance(2 * kLogonFirstDelayMs);
        EXPECT_EQ(Try("10.0.0.7", kPetrovInCapitals, TTry::Wrong).substr(0, 13), "own: refused ");
    }
    for (int i = 0; i < 30000; ++i) {
        clock.Advance(kLogonForgiveMs / 25000);
        Try("10.0.0.7", "ГОСТИ\\ГОСТЬ" + std::to_string(i), TTry::NoAccount);
    }
    EXPECT_LE(throttle.RecordCount(), 20000u);
    clock.Advance(kLogonFirstDelayMs * 2);
    EXPECT_EQ(Try("10.0.0.7", kPetrovInCapitals, TTry::Wrong), "failed 30000") << "at the gate";
}

TEST(LogonThrottleKeys, AddressesAccountNamesAndRefusalTexts)
{
    EXPECT_EQ(ClientHost("10.0.0.7:5000"), "10.0.0.7");
    EXPECT_EQ(ClientHost("10.0.0.7"), "10.0.0.7");
    EXPECT_EQ(ClientHost("(proxy) *"), "(proxy) *");
    EXPECT_EQ(ClientHost("host:x1"), "host:x1");
    EXPECT_EQ(ClientHost("host:"), "host:");

    EXPECT_EQ(LogonAccountKey("Студенты\\Петров"), "СТУДЕНТЫ\\ПЕТРОВ");
    EXPECT_EQ(LogonAccountKey("студенты\\петров пётр"), LogonAccountKey("Студенты\\Петров"));
    EXPECT_EQ(LogonAccountKey("Студенты\\Петров Пётр Ильич"), "СТУДЕНТЫ\\ПЕТРОВ");
    EXPECT_NE(LogonAccountKey("Кафедра\\Петров"), LogonAccountKey("Студенты\\Петров"));
    EXPECT_EQ(LogonAccountKey("без группы"), "без группы");
    EXPECT_EQ(LogonAccountKey(std::string(1000, 'x')).size(), 256u);

    EXPECT_TRUE(IsLogonThrottledText(ThrottledText(17).c_str()));
    EXPECT_FALSE(IsLogonThrottledText("Неверные данные для входа в сеть."));
    EXPECT_FALSE(IsLogonThrottledText(""));
}

}  // namespace

// The failed-logon throttle on a clock the tests move: growing waits per address and account
// and per address, refusals before their time, nothing for other addresses, the few checks a
// second of an address over its budget and who gets them, forgiving, and a bounded memory.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <optional>
#include <thread>

#include "kernel/LogonThrottle.h"
#include "mod/oxelSystem/NameRules.h"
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

// The checks a guesser may get at an address: its budget, the failure that spent it, then a
// few a second.
int64_t BudgetAndChecksFor(int64_t seconds)
{
    return kLogonFreeAddressFailures + 1 + kLogonAddressCheckBurst +
           kLogonAddressChecksPerSecond * seconds;
}

class LogonThrottleTest : public ::testing::Test {
protected:
    // The wait a failure imposes, counted from now; the error text of a refused attempt.
    std::string Fail(const std::string& address, const std::string& account,
                     const std::string& password = "wrong")
    {
        std::string refusal = MessageOf([&] {
            TLogonThrottle::TAttempt attempt = throttle.Admit(address, account, password);
            waited = attempt.Failed() - clock.Milliseconds();
        });
        return refusal == "<no exception>" ? std::to_string(waited) : refusal;
    }
    std::string Succeed(const std::string& address, const std::string& account,
                        const std::string& password = "right")
    {
        return MessageOf([&] { throttle.Admit(address, account, password).Succeeded(); });
    }
    // Fails as many accounts as the address may; the last failure spends its budget.
    void SpendBudget(const std::string& address)
    {
        for (int i = 0; i < kLogonFreeAddressFailures; ++i)
            ASSERT_EQ(Fail(address, "ГРУППА\\ИМЯ" + std::to_string(i)), "0") << i;
        ASSERT_EQ(Fail(address, "ГРУППА\\ДРУГОЙ"), "1000");
    }
    // One try as the kernel makes it, told as "in", "failed <wait of its reply>" or
    // "refused <seconds>".
    enum class TTry { Right, Wrong, NoAccount };
    std::string Try(const std::string& address, const std::string& account, TTry how,
                    const std::string& password = "pw")
    {
        try {
            TLogonThrottle::TAttempt attempt = throttle.Admit(address, account, password);
            if (how == TTry::Right) {
                attempt.Succeeded();
                return "in";
            }
            return "failed " +
                   std::to_string(attempt.Failed(how == TTry::Wrong) - clock.Milliseconds());
        } catch (const ELogonThrottled& e) {
            return "refused " + std::to_string(SecondsOf(e.Message()));
        }
    }
    // One step of a script at an address: the clock moved, then a try and what it came to.
    struct TStep {
        int64_t advance;
        const char* account;
        TTry how;
        const char* password;
        const char* expected;
    };
    template <size_t N>
    void Play(const std::string& address, const TStep (&script)[N])
    {
        for (const TStep& step : script) {
            clock.Advance(step.advance);
            EXPECT_EQ(Try(address, step.account, step.how, step.password), step.expected)
                << step.account << " at " << &step - script;
        }
    }
    // Fails checks of accounts never named at the address, one each, until none is free.
    int SpendChecks(const std::string& address)
    {
        int spent = 0;
        while (Try(address, "ТРАТЫ\\СЧЕТ" + std::to_string(spent), TTry::Wrong) == "failed 1000")
            ++spent;
        return spent;
    }

    // A classroom of 200 behind 10.0.0.7 logging on from 10 s on, one student every 300 ms;
    // every tenth mistypes once first, every fortieth twice. A student types again a second
    // after a failure's reply; after a refusal he comes back with the same password as long
    // after as it tells him. A guesser there tries from 0 s on, every 10 ms (or ten times as
    // often), with a wrong
    // password: on made-up names, on accounts of others or on the class's own accounts, each
    // time a new password or each password twice in a row; or with passwords the kernel refuses
    // before any check. Or, from a given time on, he names every other account of the class
    // and comes back on each as a student does, when he is told, with the password he was
    // turned away with, and at once with a new one when a failure is answered. With the second
    // connections, the class has logged on before the guesser starts (at 80 s), and from 100 s
    // each student logs on again from a second connection, one every 300 ms.
    enum class TGuesser {
        None,
        MadeUpNames,
        OtherAccounts,
        ClassAccounts,
        ClassAccountsTwice,
        UncheckedPasswords,
        ClassAccountsBackOnTime
    };
    struct TGuesserCase {
        const char* name;
        TGuesser kind;
        int accounts = 0;  // of others
        int perTick = 1;   // attempts every 10 ms
        // Back on time: the first student he names (then every other), from when, and the
        // run's end.
        int firstNamed = 0;
        int64_t fromMs = 0;
        int64_t endMs = 130000;
    };
    struct TClassRun {
        // ms from the start, of each student's first try and of his getting in (-1: not in)
        std::vector<int64_t> FirstTry;
        std::vector<int64_t> InAt;
        int64_t GuesserAttempts = 0;
        // As the kernel makes them: every attempt admitted on a real account, and a stand-in
        // for a made-up name unless its reply's time is fixed.
        int64_t GuesserChecks = 0;
        int64_t End = 0;
    };
    static constexpr int kStudents = 200;
    static std::string Student(int i) { return "СТУДЕНТЫ\\УЧЕНИК" + std::to_string(i); }
    // The wrong passwords a student types first.
    static int Typos(int i) { return i % 40 == 0 ? 2 : i % 10 == 0 ? 1 : 0; }

    TClassRun RunClass(const TGuesserCase& guesser, bool secondConnections = false)
    {
        constexpr int64_t kTickMs = 10;
        constexpr int64_t kRetypeMs = 1000;
        const int64_t guesserFrom = secondConnections ? 80000 : guesser.fromMs;
        TLogonThrottle room;
        const int64_t start = clock.Milliseconds();
        struct TStudent {
            int64_t NextTry;
            int Typos;
            std::string Password;
            bool In = false;
        };
        const auto password = [](int i, int typos) {
            return typos > 0 ? "typo" + std::to_string(i) + "-" + std::to_string(typos)
                             : "pw" + std::to_string(i);
        };
        std::vector<TStudent> students;
        for (int i = 0; i < kStudents; ++i) {
            students.push_back({10000 + 300 * i, Typos(i), password(i, Typos(i))});
        }
        TClassRun run;
        run.FirstTry.assign(kStudents, -1);
        run.InAt.assign(kStudents, -1);
        run.End = secondConnections ? 200000 : guesser.endMs;
        bool secondStarted = false;
        // The guesser back on time: of each account he names, his password and when he tries.
        struct TGuess {
            int Password = 0;
            int64_t NextTry = 0;
        };
        std::vector<TGuess> guesses(
            guesser.kind == TGuesser::ClassAccountsBackOnTime ? kStudents / 2 : 0);
        for (int64_t t = 0; t <= run.End; t += kTickMs) {
            clock.Set(start + t);
            if (secondConnections && !secondStarted && t >= 100000) {
                // The first logons are all in; each student's program connects again.
                secondStarted = true;
                for (int i = 0; i < kStudents; ++i)
                    students[static_cast<size_t>(i)] = {100000 + 300 * i, 0, password(i, 0)};
                run.FirstTry.assign(kStudents, -1);
                run.InAt.assign(kStudents, -1);
            }
            for (size_t k = 0; k < guesses.size() && t >= guesserFrom; ++k) {
                TGuess& guess = guesses[k];
                if (guess.NextTry > t)
                    continue;
                ++run.GuesserAttempts;
                try {
                    TLogonThrottle::TAttempt admitted = room.Admit(
                        "10.0.0.7", Student(guesser.firstNamed + 2 * static_cast<int>(k)),
                        "guess" + std::to_string(guess.Password));
                    ++run.GuesserChecks;
                    guess.NextTry = admitted.Failed() - start;
                    ++guess.Password;
                } catch (const ELogonThrottled& e) {
                    guess.NextTry = t + 1000 * SecondsOf(e.Message());
                }
            }
            for (int g = 0; g < guesser.perTick && guesser.kind != TGuesser::None &&
                            guesser.kind != TGuesser::ClassAccountsBackOnTime && t >= guesserFrom;
                 ++g) {
                const int64_t attempt = run.GuesserAttempts++;
                const int64_t n =
                    guesser.kind == TGuesser::ClassAccountsTwice ? attempt / 2 : attempt;
                const bool madeUp = guesser.kind == TGuesser::MadeUpNames;
                const std::string name =
                    madeUp ? "ГОСТИ\\ГОСТЬ" + std::to_string(n)
                    : guesser.kind == TGuesser::OtherAccounts
                        ? "КАФЕДРА\\ЧЛЕН" + std::to_string(n % guesser.accounts)
                        : Student(static_cast<int>(n % kStudents));
                const std::string guess = guesser.kind == TGuesser::UncheckedPasswords
                                              ? " x"
                                              : "guess" + std::to_string(n);
                // The kernel refuses a password no account may have before the throttle.
                if (ValidPassword(guess)) {
                    try {
                        TLogonThrottle::TAttempt admitted = room.Admit("10.0.0.7", name, guess);
                        run.GuesserChecks += !madeUp || !admitted.ReplyTimeFixed() ? 1 : 0;
                        admitted.Failed(!madeUp);
                    } catch (const ELogonThrottled&) {}
                }
            }
            for (int i = 0; i < kStudents; ++i) {
                TStudent& student = students[static_cast<size_t>(i)];
                if (student.In || student.NextTry > t)
                    continue;
                if (run.FirstTry[static_cast<size_t>(i)] < 0)
                    run.FirstTry[static_cast<size_t>(i)] = t;
                try {
                    TLogonThrottle::TAttempt attempt =
                        room.Admit("10.0.0.7", Student(i), student.Password);
                    if (student.Typos > 0) {
                        student.NextTry = std::max(attempt.Failed() - start, t) + kRetypeMs;
                        student.Password = password(i, --student.Typos);
                    } else {
                        attempt.Succeeded();
                        student.In = true;
                        run.InAt[static_cast<size_t>(i)] = t;
                    }
                } catch (const ELogonThrottled& e) {
                    student.NextTry = t + 1000 * SecondsOf(e.Message());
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

// Past its budget an address has a few failing checks a second. A right password costs none,
// a name that is no account needs none, and a failure is answered a second after it came,
// however long its check took. While the checks are spent an attempt is refused, told when one
// is free; it comes back then with the same password and goes before attempts with new ones.
TEST_F(LogonThrottleTest, PastItsBudgetAnAddressHasAFewFailingChecksASecond)
{
    SpendBudget("10.0.0.7");
    const char kIvanov[] = "СТУДЕНТЫ\\ИВАНОВ";
    const char kSidorov[] = "СТУДЕНТЫ\\СИДОРОВ";
    EXPECT_EQ(Try("10.0.0.7", kTeacher, TTry::Right), "in");
    EXPECT_EQ(Try("10.0.0.7", "ГОСТИ\\ВЫДУМКА", TTry::NoAccount), "failed 1000");
    EXPECT_EQ(Try("10.0.0.7", kPetrovInCapitals, TTry::Wrong), "failed 1000");
    EXPECT_EQ(Try("10.0.0.7", kPetrovInCapitals, TTry::Right, "right"), "in") << "his retype";
    EXPECT_EQ(SpendChecks("10.0.0.7"), kLogonAddressCheckBurst - 1);
    EXPECT_EQ(Try("10.0.0.7", "ГОСТИ\\ЕЩЕ", TTry::NoAccount), "refused 1") << "none free";
    const TStep script[] = {
        // Ivanov is turned away, and comes back when told with the same password.
        {0, kIvanov, TTry::Right, "ivanov", "refused 1"},
        // Checks are free again, but kept for him: new passwords wait, on his account until his
        // turn is over.
        {1000, kSidorov, TTry::Wrong, "guess1", "refused 1"},
        {0, kIvanov, TTry::Wrong, "guess2", "refused 2"},
        {0, kIvanov, TTry::Right, "ivanov", "in"},
        {1000, kSidorov, TTry::Wrong, "guess1", "failed 1000"},
        {0, kSidorov, TTry::Wrong, "guess3", "refused 1"},
        {1000, kSidorov, TTry::Wrong, "guess3", "failed 1000"},
        // His failures make Sidorov wait, and Sidorov alone.
        {0, kSidorov, TTry::Wrong, "guess4", "refused 1"},
        {0, kIvanov, TTry::Right, "ivanov", "in"},
        {1000, kSidorov, TTry::Wrong, "guess4", "failed 2000"},
    };
    Play("10.0.0.7", script);
    EXPECT_EQ(Try("10.0.0.8", "ГОСТИ\\ВЫДУМКА", TTry::NoAccount), "failed 0")
        << "elsewhere as before";

    // A failure's reply leaves a second after its admission however long the check took, so a
    // name that is no account (no check) is answered when a wrong password would be.
    clock.Advance(kLogonAddressForgiveMs);
    for (const int64_t checkMs : {0, 300}) {
        const int64_t admitted = clock.Milliseconds();
        TLogonThrottle::TAttempt attempt =
            throttle.Admit("10.0.0.7", "ГОСТИ\\ВРЕМЯ" + std::to_string(checkMs), "x");
        EXPECT_TRUE(attempt.ReplyTimeFixed());
        clock.Advance(checkMs);
        EXPECT_EQ(attempt.Failed(checkMs > 0), admitted + kLogonFirstDelayMs) << checkMs;
    }
}

// Past the budget, when an account's wait is over its check goes to the password turned away
// from it first, whoever comes first; one that is not back by the end of its turn (a guesser who
// dropped it) keeps the others waiting no longer.
TEST_F(LogonThrottleTest, WhenAnAccountsWaitIsOverThePasswordTurnedAwayFirstGoesFirst)
{
    SpendBudget("10.0.0.7");
    const char kSidorov[] = "СТУДЕНТЫ\\СИДОРОВ";
    const TStep script[] = {
        // Petrov's account is slowed; he is turned away before the guesser's next password.
        {0, kPetrovInCapitals, TTry::Wrong, "guess1", "failed 1000"},
        {0, kPetrovInCapitals, TTry::Wrong, "guess2", "failed 1000"},
        {0, kPetrovInCapitals, TTry::Right, "petrov", "refused 1"},
        {0, kPetrovInCapitals, TTry::Wrong, "guess3", "refused 1"},
        // The guesser is back first, and waits for Petrov's turn to be over.
        {1000, kPetrovInCapitals, TTry::Wrong, "guess3", "refused 2"},
        {0, kPetrovInCapitals, TTry::Right, "petrov", "in"},
        // Then it is his; Petrov's logon left the account's failures.
        {2000, kPetrovInCapitals, TTry::Wrong, "guess3", "failed 2000"},
        // On Sidorov's account a password turned away first is dropped: Sidorov waits for the
        // end of its turn.
        {0, kSidorov, TTry::Wrong, "guess1", "failed 1000"},
        {0, kSidorov, TTry::Wrong, "guess2", "failed 1000"},
        {0, kSidorov, TTry::Wrong, "guess3", "refused 1"},
        {0, kSidorov, TTry::Right, "sidorov", "refused 1"},
        {1000, kSidorov, TTry::Right, "sidorov", "refused 2"},
        {2000, kSidorov, TTry::Right, "sidorov", "in"},
    };
    Play("10.0.0.7", script);
}

// Failures of one account past the budget make that account wait, never another: a student
// who mistyped three times gets in when his own wait is over, however much a guesser fails
// at another account meanwhile.
TEST_F(LogonThrottleTest, AnAccountsFailuresNeverDelayAnother)
{
    SpendBudget("10.0.0.7");
    const char kIvanov[] = "СТУДЕНТЫ\\ИВАНОВ";
    int64_t ivanovMayTry = 0;
    for (int typo = 0; typo < 3; ++typo) {
        clock.Advance(2 * kLogonFirstDelayMs);
        EXPECT_EQ(Try("10.0.0.7", kIvanov, TTry::Wrong, "typo" + std::to_string(typo)).substr(0, 7),
                  "failed ");
        ivanovMayTry = clock.Milliseconds() + 2 * kLogonFirstDelayMs;
    }
    // Someone fails at Petrov's account for two minutes, as often as he is let.
    int guesses = 0;
    for (int i = 0; i < 12000; ++i) {
        clock.Advance(10);
        guesses += Try("10.0.0.7", kPetrovInCapitals, TTry::Wrong, "guess" + std::to_string(i))
                               .substr(0, 7) == "failed "
                       ? 1
                       : 0;
    }
    EXPECT_GT(guesses, 0);
    EXPECT_LT(guesses, 12);
    ASSERT_GE(clock.Milliseconds(), ivanovMayTry);
    EXPECT_EQ(Try("10.0.0.7", kIvanov, TTry::Right, "ivanov"), "in");
}

// Past the budget a pair's failures are forgiven as anywhere else: a guesser who keeps the
// address over its budget does not keep a student's account waiting longer.
TEST_F(LogonThrottleTest, PastItsBudgetAPairIsForgivenAsElsewhere)
{
    SpendBudget("10.0.0.7");
    for (int i = 0; i < 4; ++i) {
        clock.Advance(kLogonLongestDelayMs);
        EXPECT_EQ(Try("10.0.0.7", kPetrovInCapitals, TTry::Wrong, "typo" + std::to_string(i))
                      .substr(0, 7),
                  "failed ");
    }
    // Someone keeps the address over its budget meanwhile.
    for (int64_t t = 0; t < kLogonForgiveMs; t += kLogonAddressForgiveMs / 2) {
        clock.Advance(kLogonAddressForgiveMs / 2);
        EXPECT_EQ(Try("10.0.0.7", "ГОСТИ\\ГОСТЬ" + std::to_string(t), TTry::NoAccount),
                  "failed 1000");
    }
    EXPECT_EQ(Try("10.0.0.7", kPetrovInCapitals, TTry::Wrong, "typo"), "failed 4000")
        << "one of four forgiven";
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
// logs on, 100 attempts a second for two minutes: on made-up names, on real accounts of
// others, on the class's own accounts (each password once, or twice in a row to pass for a
// student coming back), or with passwords refused before any check. Every student still gets
// in: beside a few hundred other accounts named, at his first right try as soon as without the
// guesser (but for at most a second); beside the class's own accounts or a whole school's,
// well within a minute of his first try. The guesser gets no more passwords checked than the
// address's budget and then a few a second, however many accounts he names.
TEST_F(LogonThrottleTest, AGuesserAtTheClassroomsAddressKeepsNoStudentOut)
{
    const TClassRun alone = RunClass({"alone", TGuesser::None});
    ASSERT_EQ(std::count(alone.InAt.begin(), alone.InAt.end(), -1), 0);
    const struct {
        TGuesserCase guesser;
        int64_t laterAtMost;  // than without the guesser, -1: not compared
        int64_t waitAtMost;   // from the first try, -1: not compared
        int64_t checksAtMost;
    } cases[] = {
        {{"made-up names", TGuesser::MadeUpNames}, 1000, -1, kLogonFreeAddressFailures + 1},
        {{"300 other accounts", TGuesser::OtherAccounts, 300}, 1000, -1, BudgetAndChecksFor(130)},
        {{"3,000 other accounts", TGuesser::OtherAccounts, 3000},
         -1,
         60000,
         BudgetAndChecksFor(130)},
        {{"the class's accounts", TGuesser::ClassAccounts}, -1, 60000, BudgetAndChecksFor(130)},
        {{"passwords refused unchecked", TGuesser::UncheckedPasswords}, 0, -1, 0},
        {{"the class's accounts, each password twice", TGuesser::ClassAccountsTwice},
         -1,
         60000,
         BudgetAndChecksFor(130)},
        {{"the class's accounts, 1,000 a second", TGuesser::ClassAccounts, 0, 10},
         -1,
         60000,
         BudgetAndChecksFor(130)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.guesser.name);
        const TClassRun run = RunClass(c.guesser);
        int out = 0;
        int64_t later = 0;
        int64_t longest = 0;
        for (size_t i = 0; i < run.InAt.size(); ++i) {
            out += run.InAt[i] < 0 ? 1 : 0;
            later = std::max(later, run.InAt[i] - alone.InAt[i]);
            longest = std::max(longest, run.InAt[i] - run.FirstTry[i]);
        }
        EXPECT_EQ(out, 0) << "students kept out";
        if (c.laterAtMost >= 0) {
            EXPECT_LE(later, c.laterAtMost) << "the longest a student got in later than alone";
        }
        if (c.waitAtMost >= 0) {
            EXPECT_LE(longest, c.waitAtMost) << "the longest a student waited from his first try";
        }
        EXPECT_GT(run.GuesserAttempts, 12000 * c.guesser.perTick);
        EXPECT_LE(run.GuesserChecks, c.checksAtMost);
        std::printf("[ model    ] %s: %d of %d in, the last %.2f s after his first try, at most "
                    "%.2f s later than alone; the guesser's checks %lld of %lld attempts\n",
                    c.guesser.name, kStudents - out, kStudents, static_cast<double>(longest) / 1000,
                    static_cast<double>(later) / 1000, static_cast<long long>(run.GuesserChecks),
                    static_cast<long long>(run.GuesserAttempts));
    }
}

// The guesser at the classroom's address names half the class's accounts, 100, and comes back
// on each as a student does, when he is told, with the password he was turned away with, and at
// once with a new one when a failure is answered. When an account's wait is over its check goes
// to the password turned away from it first, and a client back for an account not slowed goes
// before the others: he cannot take a student's turn. Each student he names who types his
// password right is in within a minute of his first try, one who mistypes gets every other
// check of his account; the others are in within a minute as beside any guesser, and he gets no
// more checks than elsewhere.
TEST_F(LogonThrottleTest, AGuesserBackOnTimeTakesNoStudentsTurn)
{
    const struct {
        TGuesserCase guesser;
        int64_t mistypedAtMost;  // from the first try, of a named student who mistypes
    } cases[] = {
        {{"the odd accounts", TGuesser::ClassAccountsBackOnTime, 0, 1, 1}, -1},
        {{"the odd accounts, from 2.57 s", TGuesser::ClassAccountsBackOnTime, 0, 1, 1, 2570}, -1},
        {{"the even accounts, 20 who mistype", TGuesser::ClassAccountsBackOnTime, 0, 1, 0, 0,
          250000},
         150000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.guesser.name);
        const TClassRun run = RunClass(c.guesser);
        int out = 0;
        int named = 0;
        int namedInAMinute = 0;
        int64_t namedLongest = 0;
        int64_t mistypedLongest = 0;
        int64_t othersLongest = 0;
        for (int i = 0; i < kStudents; ++i) {
            const size_t s = static_cast<size_t>(i);
            out += run.InAt[s] < 0 ? 1 : 0;
            const int64_t wait = (run.InAt[s] < 0 ? run.End : run.InAt[s]) - run.FirstTry[s];
            if (i % 2 != c.guesser.firstNamed) {
                othersLongest = std::max(othersLongest, wait);
            } else if (Typos(i) > 0) {
                mistypedLongest = std::max(mistypedLongest, wait);
            } else {
                ++named;
                namedInAMinute += wait <= 60000 ? 1 : 0;
                namedLongest = std::max(namedLongest, wait);
            }
        }
        EXPECT_EQ(out, 0) << "students kept out";
        EXPECT_EQ(namedInAMinute, named) << "named students who type right, in within a minute";
        if (c.mistypedAtMost >= 0) {
            EXPECT_LE(mistypedLongest, c.mistypedAtMost)
                << "the longest a named student who mistypes waited from his first try";
        }
        EXPECT_LE(othersLongest, 60000) << "the longest another student waited from his first try";
        EXPECT_LE(run.GuesserChecks, BudgetAndChecksFor(run.End / 1000));
        std::printf(
            "[ model    ] back on time on %s: %d of %d in; of the %d he named who type "
            "right %d within a minute, the last %.2f s after his first try; who mistype "
            "the last %.2f s, the others the last %.2f s; the guesser's checks %lld of "
            "%lld attempts in %lld s\n",
            c.guesser.name, kStudents - out, kStudents, named, namedInAMinute,
            static_cast<double>(namedLongest) / 1000, static_cast<double>(mistypedLongest) / 1000,
            static_cast<double>(othersLongest) / 1000, static_cast<long long>(run.GuesserChecks),
            static_cast<long long>(run.GuesserAttempts), static_cast<long long>(run.End / 1000));
    }
}

// The class logged on before the guesser came; while he names the class's own accounts, each
// student's program logs on again from a second connection (after a break, or for its answers)
// and gets in at once: the password that got in from there goes past the guesser's failures.
TEST_F(LogonThrottleTest, TheSecondConnectionsOfAClassAlreadyInGetInBesideAGuesser)
{
    const TClassRun run = RunClass({"the class's accounts", TGuesser::ClassAccounts}, true);
    int out = 0;
    int64_t longest = 0;
    for (size_t i = 0; i < run.InAt.size(); ++i) {
        out += run.InAt[i] < 0 ? 1 : 0;
        longest = std::max(longest, run.InAt[i] - run.FirstTry[i]);
    }
    EXPECT_EQ(out, 0);
    EXPECT_EQ(longest, 0) << "the longest a second connection waited";
    EXPECT_GT(run.GuesserAttempts, 12000);
    EXPECT_LE(run.GuesserChecks, BudgetAndChecksFor(120));
    std::printf("[ model    ] second connections: %d of %d in, the last %.2f s after its first "
                "try; the guesser's checks %lld of %lld attempts\n",
                kStudents - out, kStudents, static_cast<double>(longest) / 1000,
                static_cast<long long>(run.GuesserChecks),
                static_cast<long long>(run.GuesserAttempts));
}

// The password that got in from an address goes past its account's waits there, which
// others' failures caused; any other password waits. It is forgotten when it fails (the
// password was changed) and after a school day.
TEST_F(LogonThrottleTest, ThePasswordThatGotInFromAnAddressGoesPastItsWaits)
{
    EXPECT_EQ(Succeed("10.0.0.7", kPetrovInCapitals, "petrov"), "<no exception>");
    for (int i = 0; i < 4; ++i) {
        Fail("10.0.0.7", kPetrovInCapitals, "guess" + std::to_string(i));
        clock.Advance(i < 3 ? waited : 0);
    }
    EXPECT_EQ(waited, 4000);
    EXPECT_EQ(Succeed("10.0.0.7", kPetrovInCapitals, "other"), ThrottledText(4));
    EXPECT_EQ(Succeed("10.0.0.8", kTeacher, "petrov"), "<no exception>") << "its pair's only";
    EXPECT_EQ(Succeed("10.0.0.7", kPetrovInCapitals, "petrov"), "<no exception>");
    EXPECT_EQ(Fail("10.0.0.7", kPetrovInCapitals, "guess"), "0") << "his failures forgotten";
    EXPECT_EQ(Fail("10.0.0.7", kPetrovInCapitals, "petrov"), "1000") << "changed meanwhile";
    EXPECT_EQ(Succeed("10.0.0.7", kPetrovInCapitals, "petrov"), ThrottledText(1));
    clock.Advance(1000);
    EXPECT_EQ(Succeed("10.0.0.7", kPetrovInCapitals, "petrov2"), "<no exception>");
    clock.Advance(kLogonKnownPasswordMs);
    Fail("10.0.0.7", kPetrovInCapitals);
    Fail("10.0.0.7", kPetrovInCapitals);
    EXPECT_EQ(Succeed("10.0.0.7", kPetrovInCapitals, "petrov2"), ThrottledText(1));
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
            throttle.Admit("10.0.0.7", kPetrovInCapitals, "x");
        } catch (const ELogonThrottled& e) {
            first.push_back(e.First());
        }
    }
    EXPECT_EQ(first, (std::vector<bool>{true, false, false, false, false}));
    clock.Advance(1000);
    {
        TLogonThrottle::TAttempt attempt = throttle.Admit("10.0.0.7", kPetrovInCapitals, "x");
        EXPECT_EQ(attempt.RefusedBefore(), 5);
        attempt.Failed();
    }
    clock.Advance(kLogonLongestDelayMs);
    EXPECT_EQ(throttle.Admit("10.0.0.7", kPetrovInCapitals, "x").RefusedBefore(), 0);
}

// A guesser who stops while slowed leaves an episode that no admitted attempt ends: its count
// is given once its wait is over, or when its record goes, whichever comes first; an address
// over its budget gives it while it goes on too, with its failures.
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
    EXPECT_EQ(throttle.Admit("10.0.0.7", kPetrovInCapitals, "x").RefusedBefore(), 0);

    // Refused while an attempt of the slowed pair is checked, which then succeeds: the record
    // goes with its count.
    Fail("10.0.0.8", kPetrovInCapitals);
    Fail("10.0.0.8", kPetrovInCapitals);
    clock.Advance(1000);
    {
        TLogonThrottle::TAttempt checking = throttle.Admit("10.0.0.8", kPetrovInCapitals, "x");
        refuse("10.0.0.8", 2);
        checking.Succeeded();
    }
    EXPECT_EQ(ended(), (TEnded{{"10.0.0.8", 2}}));

    // An address over its budget: its refusals and failures make one episode, given every
    // while as long as the guesser goes on, and once the address is back within its budget.
    SpendBudget("10.0.2.1");
    const int spent = SpendChecks("10.0.2.1");
    const auto refuseMadeUp = [&](int times) {
        for (int i = 0; i < times; ++i)
            EXPECT_EQ(Try("10.0.2.1", "ГОСТИ\\Х" + std::to_string(i), TTry::NoAccount),
                      "refused 1");
    };
    refuseMadeUp(5);
    clock.Advance(1000);
    EXPECT_EQ(ended(), TEnded{}) << "still over its budget";
    clock.Advance(kLogonAddressForgiveMs);
    EXPECT_EQ(ended(), (TEnded{{"10.0.2.1", spent + 6}})) << "the first failure was logged";
    SpendChecks("10.0.2.1");
    refuseMadeUp(2);
    clock.Advance(10 * kLogonAddressForgiveMs);
    EXPECT_EQ(ended(), (TEnded{{"10.0.2.1", kLogonAddressCheckBurst + 3}}));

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
// checked, the next one is refused, and past the budget checks in flight count as spent.
TEST_F(LogonThrottleTest, ASlowedPairIsCheckedOneAttemptAtATime)
{
    Fail("10.0.0.7", kPetrovInCapitals);
    {
        // Not slowed yet: attempts may overlap.
        TLogonThrottle::TAttempt first = throttle.Admit("10.0.0.7", kPetrovInCapitals, "x");
        TLogonThrottle::TAttempt second = throttle.Admit("10.0.0.7", kPetrovInCapitals, "x");
        EXPECT_EQ(first.Failed() - clock.Milliseconds(), 1000);
        EXPECT_EQ(second.Failed() - clock.Milliseconds(), 2000);
    }
    clock.Advance(2000);
    std::optional<TLogonThrottle::TAttempt> checking(
        throttle.Admit("10.0.0.7", kPetrovInCapitals, "x"));
    EXPECT_EQ(Succeed("10.0.0.7", kPetrovInCapitals), ThrottledText(1));
    checking.reset();  // ended without an outcome (a database error): counts nothing
    EXPECT_EQ(Fail("10.0.0.7", kPetrovInCapitals), "4000");

    SpendBudget("10.0.0.8");
    std::vector<TLogonThrottle::TAttempt> inFlight;
    for (int i = 1; i < kLogonAddressCheckBurst; ++i)
        inFlight.push_back(throttle.Admit("10.0.0.8", "ГОСТИ\\ПАРАЛЛЕЛЬ" + std::to_string(i), "x"));
    EXPECT_EQ(Try("10.0.0.8", kTeacher, TTry::Right), "in");
    inFlight.push_back(throttle.Admit("10.0.0.8", "ГОСТИ\\ПАРАЛЛЕЛЬ", "x"));
    EXPECT_EQ(Try("10.0.0.8", kPetrovInCapitals, TTry::Right), "refused 1");
    // A client back as told is let past the checks in flight: their failures are paid later.
    clock.Advance(kLogonFirstDelayMs);
    EXPECT_EQ(Try("10.0.0.8", kPetrovInCapitals, TTry::Right), "in");
    for (TLogonThrottle::TAttempt& attempt : inFlight)
        attempt.Failed(true);
    EXPECT_EQ(Try("10.0.0.8", kTeacher, TTry::Wrong, "guess"), "refused 1") << "all spent";
}

// Each quiet while forgives one failure, so the waits shrink again; nothing is kept for a pair
// or an address once all is forgiven and the password that got in is forgotten.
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
    EXPECT_EQ(throttle.RecordCount(), 1u) << "the password that got in";
    clock.Advance(kLogonKnownPasswordMs);
    throttle.Admit("10.0.0.7", kPetrovInCapitals, "x");  // ended without an outcome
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
// before the accounts whose passwords were tried there, and before the passwords that got in:
// those stay, however long he keeps the address over its budget.
TEST_F(LogonThrottleTest, CyclingNamesKeepsTheRecordsBoundedAndTriedAccountsSpent)
{
    SpendBudget("10.0.0.7");
    EXPECT_EQ(Succeed("10.0.0.7", kTeacher, "teacher"), "<no exception>");
    for (int i = 0; i < 4; ++i) {
        clock.Advance(4 * kLogonFirstDelayMs);
        EXPECT_EQ(Try("10.0.0.7", kPetrovInCapitals, TTry::Wrong, "guess" + std::to_string(i))
                      .substr(0, 7),
                  "failed ");
    }
    for (int i = 0; i < 30000; ++i) {
        clock.Advance(kLogonForgiveMs / 60000);
        Try("10.0.0.7", "ГОСТИ\\ГОСТЬ" + std::to_string(i), TTry::NoAccount,
            "x" + std::to_string(i));
    }
    EXPECT_LE(throttle.RecordCount(), 20000u);
    clock.Advance(kLogonLongestDelayMs);
    EXPECT_EQ(Try("10.0.0.7", kPetrovInCapitals, TTry::Wrong, "guess"), "failed 8000")
        << "his failures kept";
    for (int i = 0; i < 5; ++i)
        Fail("10.0.0.7", kTeacher, "x");
    EXPECT_EQ(Try("10.0.0.7", kTeacher, TTry::Right, "teacher"), "in") << "his password kept";
}

// Logon threads share the throttle: many guessing at once past an address's budget, each with
// connections of its own, get no more failing checks than the address's few a second and as
// many at once as there are threads, and every record goes once all is forgiven.
TEST_F(LogonThrottleTest, ThreadsGuessingAtOnceShareTheChecks)
{
    SpendBudget("10.0.0.7");
    constexpr int kThreads = 8;
    constexpr int kAttempts = 3000;
    const int64_t start = clock.Milliseconds();
    std::atomic<int64_t> checked{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kAttempts; ++i) {
                if (t == 0)
                    clock.Advance(10);
                const std::string account = "СТУДЕНТЫ\\УЧЕНИК" + std::to_string(i % 50);
                try {
                    TLogonThrottle::TAttempt attempt = throttle.Admit(
                        "10.0.0.7", account, "guess" + std::to_string(i % 3 == 0 ? i - i % 6 : i));
                    if (i % 7 == 0) {
                        attempt.Succeeded();
                    } else if (i % 11 != 0) {
                        const bool compared = i % 5 != 0;
                        checked += attempt.ReplyTimeFixed() && compared ? 1 : 0;
                        attempt.Failed(compared);
                    }
                } catch (const ELogonThrottled&) {}
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    const int64_t seconds = (clock.Milliseconds() - start + 999) / 1000;
    EXPECT_GT(checked.load(), 0);
    EXPECT_LE(checked.load(),
              kLogonAddressCheckBurst + kLogonAddressChecksPerSecond * seconds + kThreads);
    clock.Advance(kLogonKnownPasswordMs + 20 * kLogonForgiveMs);
    for (int i = 0; i < 50; ++i)
        throttle.Admit("10.0.0.7", "СТУДЕНТЫ\\УЧЕНИК" + std::to_string(i), "x");
    for (int i = 0; i < kLogonFreeAddressFailures; ++i)
        throttle.Admit("10.0.0.7", "ГРУППА\\ИМЯ" + std::to_string(i), "x");
    throttle.Admit("10.0.0.7", "ГРУППА\\ДРУГОЙ", "x");
    EXPECT_EQ(throttle.RecordCount(), 0u);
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

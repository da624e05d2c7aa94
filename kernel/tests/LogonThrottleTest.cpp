// The failed-logon throttle on a clock the tests move: growing waits per address and account
// and per address, refusals before their time, nothing for other addresses, forgiving, and
// a bounded memory.

#include <gtest/gtest.h>

#include <algorithm>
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
    EXPECT_EQ(Fail("10.0.0.7", "ГРУППА\\ДРУГОЙ"), "1000");
    EXPECT_EQ(Succeed("10.0.0.7", kTeacher), ThrottledText(1))
        << "any account of the address waits";
    EXPECT_EQ(Succeed("10.0.0.8", kTeacher), "<no exception>");
    clock.Advance(1000);
    EXPECT_EQ(Succeed("10.0.0.7", kTeacher), "<no exception>");
    EXPECT_EQ(Fail("10.0.0.7", "ГРУППА\\ТРЕТИЙ"), "2000");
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
    EXPECT_EQ(Succeed("10.0.0.8", kTeacher), ThrottledText(1)) << "the address as a whole waits";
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
// is given once its wait is over, or when its record goes, whichever comes first.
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

TEST(LogonThrottleKeys, AddressesAndAccountNames)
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
}

}  // namespace

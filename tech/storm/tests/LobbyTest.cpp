// Who goes from a full lobby and who gets a place from it, played on the lobby alone with
// made-up connects and times.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tech/storm/Lobby.h"

namespace {

using TKind = TLobby::TKind;
constexpr uint32_t kClassRouter = 0x0A000002;
constexpr int64_t kLobbyOwnTime = 1000;

struct TLobbyConnect {
    uint32_t Address;
    TKind Kind;
    int64_t Came = 0;
    bool Proven = false;
};

// A lobby with the connects entered in order, numbered from 1.
TLobby FilledLobby(const std::vector<TLobbyConnect>& connects)
{
    TLobby lobby;
    int64_t number = 0;
    for (const TLobbyConnect& c : connects) {
        TLobby::TEntry entry;
        entry.Address = c.Address;
        entry.Came = c.Came;
        entry.SilentUntil = c.Came + kLobbyOwnTime;
        entry.LogonBy = c.Came + 3 * kLobbyOwnTime;
        entry.Kind = c.Kind;
        lobby.Enter(++number, entry, c.Proven);
    }
    return lobby;
}

std::vector<int64_t> TakeAllPlaces(TLobby& lobby, int64_t now = 0)
{
    std::vector<int64_t> order;
    for (const TKind kind : {TKind::Whole, TKind::Partial})
        while (const int64_t number = lobby.Take(kind, now).first)
            order.push_back(number);
    return order;
}

}  // namespace

// Who goes for a newcomer: a connect silent past its own time first, then one that has sent part
// of a hello, then the silent one that has had the most of its time, and among whole hellos the
// newest of the address that holds most of them (of addresses without a logged-on connection
// first), the newcomer itself when its own would then hold more or when all that waits is
// stronger than it. A newcomer silent as it comes has had no time to speak: it takes the place
// of a whole hello of an address that would still hold more than its own.
TEST(Lobby, AConnectGoesForSilenceOnlyOnceItHadItsTimeAndAWholeHelloGoesLast)
{
    constexpr uint32_t a = 1, b = 2, c = 3;
    struct TCase {
        const char* what;
        std::vector<TLobbyConnect> waiting;
        TLobbyConnect newcomer;
        int64_t now;
        int64_t goes;  // a number, or kNewcomer
    };
    const int64_t newcomer = TLobby::kNewcomer;
    const TCase cases[] = {
        {"a whole hello for one silent past its time",
         {{a, TKind::Whole}, {b, TKind::Silent, 0}, {c, TKind::Partial}},
         {kClassRouter, TKind::Whole},
         kLobbyOwnTime,
         2},
        {"a silent newcomer, too",
         {{a, TKind::Whole}, {b, TKind::Silent, 0}},
         {kClassRouter, TKind::Silent},
         kLobbyOwnTime,
         2},
        {"the one silent longest past its time",
         {{b, TKind::Silent, 100}, {c, TKind::Silent, 0}},
         {kClassRouter, TKind::Partial},
         kLobbyOwnTime + 100,
         2},
        {"part of a hello past its time, its time out first, before a silence past its",
         {{a, TKind::Silent, 100}, {b, TKind::Partial, 0}, {c, TKind::Whole}},
         {kClassRouter, TKind::Whole},
         kLobbyOwnTime + 100,
         2},
        {"part of a hello before a silence within its time",
         {{a, TKind::Silent, 0}, {b, TKind::Partial}, {c, TKind::Whole}},
         {kClassRouter, TKind::Whole},
         kLobbyOwnTime - 1,
         2},
        {"a silent newcomer takes the place of part of a hello",
         {{a, TKind::Whole}, {b, TKind::Partial}},
         {kClassRouter, TKind::Silent},
         0,
         2},
        {"the partial of the address with most of them, its newest",
         {{a, TKind::Partial}, {b, TKind::Partial}, {b, TKind::Partial}, {a, TKind::Whole}},
         {kClassRouter, TKind::Whole},
         0,
         3},
        {"an unproven address's partial before a proven one's",
         {{b, TKind::Partial, 0, true}, {b, TKind::Partial, 0, true}, {a, TKind::Partial}},
         {kClassRouter, TKind::Whole},
         0,
         3},
        {"a partial newcomer among partial ones of single addresses: another's goes",
         {{a, TKind::Partial}, {b, TKind::Partial}, {kClassRouter, TKind::Whole}},
         {c, TKind::Partial},
         0,
         2},
        {"a partial newcomer whose address would hold most goes itself",
         {{a, TKind::Partial}, {c, TKind::Partial}, {kClassRouter, TKind::Whole}},
         {c, TKind::Partial},
         0,
         newcomer},
        {"a partial newcomer beside whole hellos and silences goes itself",
         {{a, TKind::Whole}, {b, TKind::Silent, 0}},
         {c, TKind::Partial},
         0,
         newcomer},
        {"a silence within its time: the one that came first",
         {{a, TKind::Whole}, {b, TKind::Silent, 50}, {c, TKind::Silent, 20}},
         {kClassRouter, TKind::Whole},
         100,
         3},
        {"a silent newcomer for a whole hello of an address that would still hold more",
         {{a, TKind::Whole}, {b, TKind::Whole}, {b, TKind::Whole}},
         {c, TKind::Silent},
         0,
         3},
        {"a silent newcomer beside whole hellos of single addresses goes itself",
         {{a, TKind::Whole}, {b, TKind::Whole}},
         {c, TKind::Silent},
         0,
         newcomer},
        {"among whole hellos the newest of the addresses with most",
         {{a, TKind::Whole}, {b, TKind::Whole}, {b, TKind::Whole}, {a, TKind::Whole}},
         {kClassRouter, TKind::Whole},
         0,
         4},
        {"the newcomer itself when its address holds most",
         {{kClassRouter, TKind::Whole}, {kClassRouter, TKind::Whole}, {a, TKind::Whole}},
         {kClassRouter, TKind::Whole},
         0,
         newcomer},
        {"a class's first whole hello beside single ones of a flood's addresses: theirs goes",
         {{a, TKind::Whole}, {b, TKind::Whole}, {c, TKind::Whole}},
         {kClassRouter, TKind::Whole},
         0,
         3},
        {"a newcomer whose address would then hold more than any goes itself",
         {{a, TKind::Whole}, {kClassRouter, TKind::Whole}},
         {kClassRouter, TKind::Whole},
         0,
         newcomer},
        {"a proven newcomer for an unproven address's whole hello",
         {{kClassRouter, TKind::Whole, 0, true},
          {kClassRouter, TKind::Whole, 0, true},
          {a, TKind::Whole}},
         {kClassRouter, TKind::Whole, 0, true},
         0,
         3},
        {"an unproven newcomer beside proven ones only goes itself",
         {{kClassRouter, TKind::Whole, 0, true}},
         {a, TKind::Whole},
         0,
         newcomer},
    };
    for (const TCase& row : cases) {
        SCOPED_TRACE(row.what);
        const TLobby lobby = FilledLobby(row.waiting);
        EXPECT_EQ(lobby.Size(), row.waiting.size());
        EXPECT_EQ(
            lobby.Victim(row.newcomer.Address, row.newcomer.Kind, row.newcomer.Proven, row.now),
            row.goes);
    }
}

// A place goes to a whole hello, in turns between addresses (a proven address three turns in
// four), and to part of a hello only while no whole one waits; a silent connect gets none until
// it speaks, and what it sent later counts as soon as the receiver has looked.
TEST(Lobby, WholeHellosTakePlacesFirstInTurnsBetweenAddresses)
{
    TLobby lobby = FilledLobby({{1, TKind::Partial},
                                {kClassRouter, TKind::Whole},
                                {kClassRouter, TKind::Whole},
                                {2, TKind::Whole},
                                {3, TKind::Silent},
                                {2, TKind::Partial}});
    EXPECT_EQ(lobby.Waiting(TKind::Whole), 3u);
    EXPECT_EQ(lobby.Waiting(TKind::Partial), 2u);
    lobby.Heard(5, TKind::Partial, 0);
    lobby.Heard(6, TKind::Whole, 0);
    lobby.Heard(6, TKind::Partial, 0);  // never less than it held
    EXPECT_EQ(lobby.Find(6)->Kind, TKind::Whole);
    EXPECT_EQ(lobby.Waiting(TKind::Whole), 4u);
    EXPECT_EQ(lobby.Waiting(TKind::Partial), 2u);
    EXPECT_EQ(TakeAllPlaces(lobby), (std::vector<int64_t>{2, 4, 3, 6, 1, 5}));
    EXPECT_EQ(lobby.Size(), 0u);

    TLobby proven = FilledLobby({{1, TKind::Whole},
                                 {2, TKind::Whole},
                                 {kClassRouter, TKind::Whole},
                                 {kClassRouter, TKind::Whole},
                                 {kClassRouter, TKind::Whole},
                                 {3, TKind::Whole},
                                 {kClassRouter, TKind::Silent}});
    proven.Prove(kClassRouter);
    EXPECT_EQ(proven.Take(TKind::Whole, 0).first, 3);
    proven.Heard(7, TKind::Whole, 0);
    EXPECT_EQ(TakeAllPlaces(proven), (std::vector<int64_t>{4, 5, 1, 7, 2, 6}));
}

// A connect that has had its own time to speak without a whole hello gets no place, nor one whose
// hello came whole past its time to log on: placed, it would only be late, or closed at once and
// back. It waits on, the first to go when the lobby needs room; a hello whole in time still has
// its turn, as a far student's behind a lossy link.
TEST(Lobby, AConnectPastItsTimeGetsNoPlaceAndGoesFirst)
{
    TLobby lobby = FilledLobby({{1, TKind::Partial, 0},
                                {2, TKind::Partial, 500},
                                {3, TKind::Silent, 0},
                                {4, TKind::Silent, 0},
                                {5, TKind::Whole, 0},
                                {6, TKind::Partial, 0}});
    lobby.Heard(3, TKind::Whole, 3 * kLobbyOwnTime - 1);
    lobby.Heard(4, TKind::Whole, 3 * kLobbyOwnTime);
    lobby.Heard(6, TKind::Whole, 2 * kLobbyOwnTime);
    EXPECT_EQ(lobby.Waiting(TKind::Whole), 3u);
    std::vector<int64_t> whole;
    while (const int64_t number = lobby.Take(TKind::Whole, 5 * kLobbyOwnTime).first)
        whole.push_back(number);
    std::sort(whole.begin(), whole.end());
    EXPECT_EQ(whole, (std::vector<int64_t>{3, 5, 6}));
    EXPECT_EQ(lobby.Take(TKind::Partial, kLobbyOwnTime + 200).first, 2);
    EXPECT_EQ(lobby.Take(TKind::Partial, kLobbyOwnTime + 200).first, 0);
    EXPECT_EQ(lobby.Waiting(TKind::Partial), 0u);
    EXPECT_EQ(lobby.Size(), 2u);
    // Passed over, it still speaks: a whole hello in time has its turn.
    lobby.Heard(1, TKind::Whole, kLobbyOwnTime + 300);
    EXPECT_EQ(lobby.Waiting(TKind::Whole), 1u);
    // The hello past its time waits for a place nobody else wants, and goes first for room.
    EXPECT_EQ(lobby.Late(), 1u);
    EXPECT_EQ(lobby.Victim(kClassRouter, TKind::Whole, false, 5 * kLobbyOwnTime), 4);
    lobby.Leave(4);
    EXPECT_EQ(lobby.Late(), 0u);
    // Between equals (one whole hello each) another address's goes.
    EXPECT_EQ(lobby.Victim(kClassRouter, TKind::Whole, false, 5 * kLobbyOwnTime), 1);
    EXPECT_EQ(TakeAllPlaces(lobby, 5 * kLobbyOwnTime), (std::vector<int64_t>{1}));
    EXPECT_EQ(lobby.Size(), 0u);
}

// A full lobby of single whole hellos from a pool whose addresses come back as soon as they are
// placed: a class's first connect takes the place of the one placed last, stays while the pool
// comes back, and has the next place; a newcomer of an address placed later than any here goes
// itself. A place whose connection asked for something counts against its address no more.
TEST(Lobby, APoolPlacedAndBackGivesWayToAClasssFirstConnect)
{
    constexpr uint32_t kPool = 1000;
    std::vector<TLobbyConnect> pool;
    for (uint32_t a = 0; a < 8; ++a)
        pool.push_back({kPool + a, TKind::Whole});
    TLobby lobby = FilledLobby(pool);
    int64_t number = static_cast<int64_t>(pool.size());
    const auto enter = [&](uint32_t address) {
        TLobby::TEntry entry;
        entry.Address = address;
        entry.SilentUntil = kLobbyOwnTime;
        entry.LogonBy = 3 * kLobbyOwnTime;
        entry.Kind = TKind::Whole;
        lobby.Enter(++number, entry, false);
        return number;
    };
    // Each is placed in its turn and back at once.
    std::vector<int64_t> back;
    for (size_t i = 0; i < pool.size(); ++i) {
        const auto [taken, entry] = lobby.Take(TKind::Whole, 0);
        ASSERT_NE(taken, 0);
        back.push_back(enter(entry.Address));
    }
    EXPECT_EQ(lobby.Find(back.back())->Address, kPool + 7);
    EXPECT_EQ(lobby.Victim(kClassRouter, TKind::Whole, false, 0), back.back());
    lobby.Leave(back.back());
    const int64_t first = enter(kClassRouter);
    // The address placed last comes back: it goes itself; a new one: the one placed last here.
    EXPECT_EQ(lobby.Victim(kPool + 7, TKind::Whole, false, 0), TLobby::kNewcomer);
    EXPECT_EQ(lobby.Victim(kPool + 50, TKind::Whole, false, 0), back[6]);
    lobby.Leave(back[6]);
    enter(kPool + 50);
    EXPECT_EQ(lobby.Take(TKind::Whole, 0).first, first);
    // Placed now, the class's address ranks after all here until its student asks to log on.
    EXPECT_EQ(lobby.Victim(kClassRouter, TKind::Whole, false, 0), TLobby::kNewcomer);
    lobby.Forgive(kClassRouter);
    const int64_t second = lobby.Victim(kClassRouter, TKind::Whole, false, 0);
    EXPECT_EQ(second, back[5]);
    lobby.Leave(second);
    enter(kClassRouter);
    EXPECT_NE(lobby.Find(lobby.Victim(kPool + 100, TKind::Whole, false, 0))->Address, kClassRouter);
}

// A connect wants a place while its whole hello waits in time, or part of one within its own
// time; a hello whole too late has a place only when it is taken as late, the first such first.
TEST(Lobby, WhoWantsAPlaceAndWhoHasOneNobodyElseWants)
{
    TLobby lobby =
        FilledLobby({{1, TKind::Partial, 0}, {2, TKind::Silent, 0}, {3, TKind::Silent, 0}});
    EXPECT_TRUE(lobby.Wanted(kLobbyOwnTime - 1));
    EXPECT_FALSE(lobby.Wanted(kLobbyOwnTime));
    lobby.Heard(3, TKind::Whole, 3 * kLobbyOwnTime + 5);
    lobby.Heard(2, TKind::Whole, 3 * kLobbyOwnTime + 9);
    EXPECT_FALSE(lobby.Wanted(4 * kLobbyOwnTime));
    EXPECT_EQ(lobby.Waiting(), 1u);  // the partial one, passed over only when its turn comes
    EXPECT_EQ(lobby.Late(), 2u);
    EXPECT_EQ(lobby.TakeLate().first, 2);
    EXPECT_EQ(lobby.TakeLate().first, 3);
    EXPECT_EQ(lobby.TakeLate().first, 0);
    lobby.Heard(1, TKind::Whole, 2 * kLobbyOwnTime);
    EXPECT_TRUE(lobby.Wanted(4 * kLobbyOwnTime));
    EXPECT_EQ(lobby.Late(), 0u);
}

// Connects that go leave no turns behind beyond a bounded few: a lobby whose connects come and
// go a million times while no place frees keeps what it holds within what waits.
TEST(Lobby, ConnectsThatGoLeaveNothingBehind)
{
    constexpr size_t kCapacity = 8;
    TLobby lobby;
    int64_t number = 0;
    for (int i = 0; i < 1000000; ++i) {
        TLobby::TEntry entry;
        entry.Address = static_cast<uint32_t>(i % 2000);
        entry.Kind = i % 3 == 0 ? TKind::Partial : TKind::Silent;
        entry.SilentUntil = i;
        if (lobby.Size() >= kCapacity) {
            const int64_t victim = lobby.Victim(entry.Address, entry.Kind, false, i);
            if (victim == TLobby::kNewcomer)
                continue;
            lobby.Leave(victim);
        }
        lobby.Enter(++number, entry, false);
        if (i % 7 == 0)
            lobby.Heard(number, TKind::Whole, i);
    }
    EXPECT_EQ(lobby.Size(), kCapacity);
    const size_t waiting = lobby.Waiting(TKind::Whole) + lobby.Waiting(TKind::Partial);
    EXPECT_LE(lobby.Turns(), waiting + 64 + 2);
    EXPECT_EQ(TakeAllPlaces(lobby).size(), waiting);
}

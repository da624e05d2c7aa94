#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tech/storm/HandshakeTurns.h"

namespace {

using TTurnStep = THandshakeTurns::TStep;

struct TTurnPush {
    uint32_t Address;
    int64_t ID;
    TTurnStep Step = TTurnStep::Begin;
    bool Proven = false;
};

std::vector<int64_t> PopAll(THandshakeTurns& turns)
{
    std::vector<int64_t> order;
    while (const std::optional<int64_t> id = turns.Pop())
        order.push_back(*id);
    return order;
}

}  // namespace

TEST(HandshakeTurns, AddressesTakeTurnsAndFinishingHandshakesGoFirst)
{
    constexpr TTurnStep kFinish = TTurnStep::Finish;
    struct Case {
        const char* name;
        std::vector<TTurnPush> pushes;
        std::vector<int64_t> order;
    };
    const Case cases[] = {
        {"one address: in the order they came", {{1, 1}, {1, 2}, {1, 3}}, {1, 2, 3}},
        {"a flood and one more address",
         {{1, 1}, {1, 2}, {1, 3}, {1, 4}, {2, 5}, {2, 6}},
         {1, 5, 2, 6, 3, 4}},
        {"addresses in the order they first came",
         {{3, 1}, {1, 2}, {2, 3}, {3, 4}, {1, 5}},
         {1, 2, 3, 4, 5}},
        {"a finishing handshake before every beginning one",
         {{1, 1}, {1, 2}, {2, 3}, {1, 4, kFinish}, {2, 5, kFinish}},
         {4, 5, 1, 3, 2}},
        // A flood from many addresses that never log on gets one turn in four while a class's
        // address, where a student has logged on, waits too; all of them once it does not.
        {"a proven address beside a flood",
         {{1, 1},
          {2, 2},
          {3, 3},
          {4, 4},
          {5, 5},
          {9, 6, TTurnStep::Begin, true},
          {9, 7, TTurnStep::Begin, true},
          {9, 8, TTurnStep::Begin, true},
          {9, 9, TTurnStep::Begin, true},
          {9, 10, kFinish, true}},
         {10, 6, 7, 8, 1, 9, 2, 3, 4, 5}},
        {"proven addresses take turns among themselves",
         {{7, 1, TTurnStep::Begin, true},
          {7, 2, TTurnStep::Begin, true},
          {8, 3, TTurnStep::Begin, true},
          {1, 4}},
         {1, 3, 2, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        THandshakeTurns turns;
        for (const TTurnPush& p : c.pushes)
            turns.Push(p.Address, p.ID, p.Step, p.Proven);
        EXPECT_EQ(turns.Size(), c.pushes.size());
        EXPECT_EQ(PopAll(turns), c.order);
        EXPECT_TRUE(turns.Empty());
        EXPECT_EQ(turns.Size(), 0u);
    }
}

// An address that had its turn and still waits goes behind those that have had none lately, and
// so does one that comes back after its queue ran empty: connections that come again as soon as
// answered wait behind a class's first. But no address in the line is passed over for more than
// a round of it: beside ever new addresses, or a pool cycling through fewer than kRecentTurns of
// them, a class whose address had a turn lately still gets one every round.
TEST(HandshakeTurns, AnAddressServedLatelyGoesBehindThoseThatWereNot)
{
    THandshakeTurns turns;
    turns.Push(1, 1, TTurnStep::Begin);
    turns.Push(1, 2, TTurnStep::Begin);
    EXPECT_EQ(turns.Pop(), 1);
    turns.Push(2, 3, TTurnStep::Begin);
    turns.Push(3, 4, TTurnStep::Begin);
    EXPECT_EQ(turns.Pop(), 3);
    // Back after its queue ran empty: behind the one that has had no turn.
    turns.Push(2, 5, TTurnStep::Begin);
    EXPECT_EQ(PopAll(turns), (std::vector<int64_t>{4, 2, 5}));
    EXPECT_EQ(turns.Pop(), std::nullopt);

    // Guessers from many addresses, each served and back at once, beside a class's first.
    THandshakeTurns busy;
    for (int64_t i = 0; i < 100; ++i)
        busy.Push(static_cast<uint32_t>(100 + i), i, TTurnStep::Begin);
    for (int64_t i = 0; i < 100; ++i) {
        const std::optional<int64_t> id = busy.Pop();
        ASSERT_TRUE(id.has_value());
        busy.Push(static_cast<uint32_t>(100 + *id % 100), 1000 + *id, TTurnStep::Begin);
    }
    busy.Push(7, 7777, TTurnStep::Begin);
    EXPECT_EQ(busy.Pop(), 7777);

    // Ever new addresses beside one served once: it waits about a round of the line.
    THandshakeTurns fresh;
    for (int64_t i = 0; i < 10; ++i)
        fresh.Push(static_cast<uint32_t>(100 + i), i, TTurnStep::Begin);
    fresh.Push(7, 70, TTurnStep::Begin);
    fresh.Push(7, 71, TTurnStep::Begin);
    int popped = 0;
    int64_t next = 200;
    for (std::optional<int64_t> id = fresh.Pop(); id && *id != 71; id = fresh.Pop()) {
        ++popped;
        fresh.Push(static_cast<uint32_t>(next), next, TTurnStep::Begin);  // a new one each time
        ++next;
        ASSERT_LT(popped, 2 * THandshakeTurns::kRecentTurns) << "starved";
    }
    EXPECT_LE(popped, 2 * 11 + 1);

    // A pool of 1,500 addresses, each served once in a cycle, with 128 of them waiting at a time,
    // beside a class of many connections whose address was served lately: the class has a turn
    // at least once every round of the line.
    THandshakeTurns pool;
    constexpr int kPool = 1500, kWaitingOfPool = 128;
    int64_t id = 0;
    const auto poolAddress = [](int64_t n) { return static_cast<uint32_t>(1000 + n % kPool); };
    for (int i = 0; i < 2 * kPool; ++i) {  // the pool cycles twice before the class comes
        pool.Push(poolAddress(id), id, TTurnStep::Begin);
        ++id;
        if (pool.Size() > kWaitingOfPool)
            pool.Pop();
    }
    for (int64_t i = 0; i < 32; ++i)
        pool.Push(7, 100000 + i, TTurnStep::Begin);
    int sinceClass = 0, longest = 0, classTurns = 0;
    for (int turn = 0; turn < 5000 && classTurns < 32; ++turn) {
        const std::optional<int64_t> taken = pool.Pop();
        ASSERT_TRUE(taken.has_value());
        if (*taken >= 100000) {
            ++classTurns;
            longest = std::max(longest, sinceClass);
            sinceClass = 0;
        } else {
            ++sinceClass;
            pool.Push(poolAddress(id), id, TTurnStep::Begin);  // the pool comes back at once
            ++id;
        }
    }
    EXPECT_EQ(classTurns, 32);
    EXPECT_LE(longest, kWaitingOfPool + 2);
}

// A pool of more addresses than a lobby holds, each served once and back at once, beside a
// class's first connect: the class's address, never served, goes next, however many of the pool
// wait; an address forgiven its turn (its connection used it) ranks so again, where it waits too.
TEST(HandshakeTurns, AnAddressNeverServedGoesBeforeALargePoolAndOneForgivenRanksSoAgain)
{
    constexpr int kPool = 6840, kWaitingOfPool = 4096;
    THandshakeTurns turns;
    int64_t id = 0;
    const auto poolAddress = [](int64_t n) { return static_cast<uint32_t>(100000 + n % kPool); };
    for (int i = 0; i < 3 * kPool; ++i) {
        turns.Push(poolAddress(id), id, TTurnStep::Begin);
        ++id;
        if (turns.Size() > kWaitingOfPool)
            turns.Pop();
    }
    turns.Push(7, -1, TTurnStep::Begin);
    EXPECT_EQ(turns.Pop(), -1);

    // The class's station had its turn after two others had theirs: behind them until
    // forgiven, then first again.
    THandshakeTurns station;
    for (const uint32_t address : {1u, 2u, 7u})
        station.Push(address, address, TTurnStep::Begin);
    EXPECT_EQ(PopAll(station), (std::vector<int64_t>{1, 2, 7}));
    for (const uint32_t address : {7u, 1u, 2u})
        station.Push(address, 10 + address, TTurnStep::Begin);
    EXPECT_GT(station.Served(7), station.Served(2));
    station.Forgive(7);
    station.Forgive(9);  // never served: nothing to forgive
    EXPECT_EQ(station.Served(7), 0u);
    EXPECT_EQ(PopAll(station), (std::vector<int64_t>{17, 11, 12}));
}

// The class's first student in: the handshakes of the others waiting behind a flood from many
// addresses take the proven turns at once, not one per round of the flood's addresses.
TEST(HandshakeTurns, AnAddressThatProvesItselfTakesItsWaitingHandshakesAlong)
{
    THandshakeTurns turns;
    for (const TTurnPush& p : std::vector<TTurnPush>{
             {1, 1}, {9, 2}, {2, 3}, {9, 4}, {3, 5}, {9, 6, TTurnStep::Finish}, {4, 7}, {5, 8}})
        turns.Push(p.Address, p.ID, p.Step, p.Proven);
    EXPECT_FALSE(turns.ProvenWaiting());
    EXPECT_EQ(turns.Pop(true), std::nullopt);
    EXPECT_EQ(turns.Pop(), 6);  // finishing
    EXPECT_EQ(turns.Pop(), 1);
    turns.Prove(9);
    turns.Prove(9);  // nothing left of it among the others
    turns.Prove(6);  // nothing waits there
    EXPECT_TRUE(turns.ProvenWaiting());
    EXPECT_EQ(turns.Size(), 6u);
    EXPECT_EQ(turns.Pop(true), 2);
    EXPECT_EQ(PopAll(turns), (std::vector<int64_t>{4, 3, 5, 7, 8}));
    EXPECT_FALSE(turns.ProvenWaiting());
    // It comes back among the others once nobody of it is in; a later proof takes it again.
    turns.Push(9, 10, TTurnStep::Begin);
    turns.Push(1, 11, TTurnStep::Begin);
    turns.Push(9, 12, TTurnStep::Begin);
    turns.Prove(9);
    EXPECT_EQ(PopAll(turns), (std::vector<int64_t>{10, 12, 11}));
}

// Entries of connections that went are dropped without a turn being taken: what still waits
// keeps its order, the addresses their places in the line, and an address left with nothing
// waiting leaves the line.
TEST(HandshakeTurns, EntriesOfConnectionsThatWentAreDroppedInPlace)
{
    THandshakeTurns turns;
    for (const TTurnPush& p : std::vector<TTurnPush>{{1, 1},
                                                     {2, 2},
                                                     {1, 3},
                                                     {3, 4},
                                                     {2, 5},
                                                     {1, 6, TTurnStep::Finish},
                                                     {4, 7, TTurnStep::Begin, true},
                                                     {4, 8, TTurnStep::Begin, true}})
        turns.Push(p.Address, p.ID, p.Step, p.Proven);
    EXPECT_EQ(turns.Pop(), 6);
    const std::vector<int64_t> gone{2, 4, 7};
    turns.Retain([&](int64_t id) { return std::find(gone.begin(), gone.end(), id) == gone.end(); });
    EXPECT_EQ(turns.Size(), 4u);
    EXPECT_TRUE(turns.ProvenWaiting());
    EXPECT_EQ(PopAll(turns), (std::vector<int64_t>{8, 1, 5, 3}));
    turns.Push(3, 9, TTurnStep::Begin);
    turns.Retain([](int64_t) { return false; });
    EXPECT_TRUE(turns.Empty());
    EXPECT_EQ(turns.Pop(), std::nullopt);
}

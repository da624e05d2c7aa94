// Who gives way at a full server, played on the order alone with made-up times.

#include <gtest/gtest.h>

#include <functional>

#include "tech/storm/PlaceOrder.h"

namespace {

constexpr uint32_t kClass = 0x0A000002;
constexpr uint32_t kOther = 0x0A000003;
constexpr int64_t kNear = TPlaceOrder::Allowance(0);
// A peer on the other side of the world, three tenths of a second away.
constexpr int64_t kFar = TPlaceOrder::Allowance(300);

}  // namespace

// One connection in each state, and when (if ever) it gives way for a connect that waits: a place
// is its connection's while the server waits for nothing from it, or for a step of its peer
// within the peer's allowance; it goes once the peer is late or once it was answered without
// being logged on, and a logged-on one only as its account's crowded connection.
TEST(PlaceOrder, AConnectionGivesWayOnlyOnceItsPeerIsLateOrItCanLogOnNoMore)
{
    struct TCase {
        const char* what;
        std::function<void(TPlaceOrder&)> play;  // connection 1, placed at 0
        int64_t givesWayAt;                      // -1: never
    };
    const TCase cases[] = {
        {"its peer's first step", [](TPlaceOrder&) {}, kNear},
        {"a far peer's step, at its round trip", [](TPlaceOrder& o) { o.Peer(1, 0, kFar); }, kFar},
        {"waiting for the server, however long", [](TPlaceOrder& o) { o.Server(1); }, -1},
        {"its next step begun after the server's work",
         [](TPlaceOrder& o) {
             o.Server(1);
             o.Peer(1, 5000, kNear);
         },
         5000 + kNear},
        {"answered without a logon", [](TPlaceOrder& o) { o.Answered(1, 200); }, 200},
        {"answered, then its peer's step: it has no claim",
         [](TPlaceOrder& o) {
             o.Answered(1, 200);
             o.Peer(1, 300, kFar);
         },
         200},
        {"logged on", [](TPlaceOrder& o) { o.LoggedOn(1); }, -1},
        {"gone", [](TPlaceOrder& o) { o.Ended(1); }, -1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TPlaceOrder order;
        order.Placed(1, kClass);
        order.Peer(1, 0, kNear);
        c.play(order);
        const int64_t at = c.givesWayAt;
        for (const int64_t now : {int64_t{0}, kNear - 1, kNear, kFar - 1, kFar, int64_t{100000}})
            EXPECT_EQ(order.Choose(now, 0), at >= 0 && now >= at ? 1 : 0) << now;
        // None gives way: a logged-on connection of a crowded account does.
        EXPECT_EQ(order.Choose(at >= 0 ? at - 1 : 100000, 7), 7);
    }
}

// Between connections that have lost their claims, the one that lost it first goes first,
// whatever its address; the order tells the receiver which addresses hold a logged-on
// connection, and nothing else of them.
TEST(PlaceOrder, TheConnectionLateLongestGoesFirstAndAddressesOnlyProveThemselves)
{
    TPlaceOrder order;
    const auto place = [&](int64_t id, uint32_t address, int64_t now, int64_t allowance) {
        order.Placed(id, address);
        order.Peer(id, now, allowance);
    };
    place(1, kClass, 0, kFar);     // late at kFar
    place(2, kOther, 100, kNear);  // late at 100 + kNear
    place(3, kOther, 0, kNear);
    order.Answered(3, 2000);  // no claim from 2000 on
    place(4, kClass, 0, kNear);
    order.Server(4);
    EXPECT_EQ(order.Choose(50, 0), 0);
    EXPECT_EQ(order.Choose(100 + kNear, 0), 2);
    EXPECT_EQ(order.NextChoice(), 100 + kNear);
    EXPECT_EQ(order.Choose(100000, 0), 2);
    order.Ended(2);
    EXPECT_EQ(order.Choose(100000, 0), 1);
    order.Ended(1);
    EXPECT_EQ(order.Choose(100000, 0), 3);
    EXPECT_FALSE(order.Proven(kClass));
    order.LoggedOn(4);
    EXPECT_TRUE(order.Proven(kClass));
    EXPECT_FALSE(order.Proven(kOther));
    order.Ended(3);
    EXPECT_EQ(order.Choose(100000, 0), 0);
    EXPECT_EQ(order.NextChoice(), TPlaceOrder::kNever);
    order.Ended(4);
    EXPECT_FALSE(order.Proven(kClass));
}

// A peer's claim is one allowance of its own time over all its steps before its logon, and the
// round trip it is given for is bounded: a peer that sends each step just inside a step's
// allowance, or whose round trip looks long, holds its place no longer than a student's logon
// takes. A connection whose peer has begun a step and not finished it gives way to a newcomer
// with a whole hello at once, the one begun first first, but not to one with part of a hello.
TEST(PlaceOrder, APeerClaimsOneAllowanceInAllAndAStepBegunHoldsNothingAgainstAWholeOne)
{
    static_assert(TPlaceOrder::Allowance(300) == 1900);
    static_assert(TPlaceOrder::Allowance(350) == 1900);
    static_assert(TPlaceOrder::Allowance(1500) ==
                  TPlaceOrder::Allowance(TPlaceOrder::kMaxRoundTripMs));
    static_assert(TPlaceOrder::Allowance(-5) == TPlaceOrder::Allowance(0));
    static_assert(TPlaceOrder::ClaimLeft(0, 400) == kNear - 400);
    static_assert(TPlaceOrder::ClaimLeft(0, 2 * kNear) == 0);

    TPlaceOrder order;
    // A pacer: its hello at 990 of its own, the server's work, its secret 990 later.
    order.Placed(1, kOther);
    order.Peer(1, 0, TPlaceOrder::ClaimLeft(0, 0));
    order.Server(1);
    order.Peer(1, 5000, TPlaceOrder::ClaimLeft(0, 990));
    EXPECT_EQ(order.Choose(5000 + kNear - 991, 0), 0);
    EXPECT_EQ(order.Choose(5000 + kNear - 990, 0), 1);

    // Begun steps: two connections in the middle of one, one that waits for its peer's step.
    TPlaceOrder begun;
    for (int64_t id = 1; id <= 3; ++id) {
        begun.Placed(id, kOther);
        begun.Peer(id, 0, kNear);
    }
    begun.Begun(2, 10);
    begun.Begun(3, 5);
    begun.Begun(3, 20);  // begun at 5 still
    EXPECT_EQ(begun.Choose(100, 9), 3);
    // A step finished (the server's turn) or the next one begun is no longer half done.
    begun.Server(3);
    EXPECT_EQ(begun.Choose(100, 9), 2);
    begun.Peer(2, 100, kNear);
    EXPECT_EQ(begun.Choose(100, 9), 9);
    // Late beats begun.
    begun.Begun(2, 150);
    EXPECT_EQ(begun.Choose(kNear, 9), 1);
    begun.LoggedOn(2);
    begun.Ended(1);
    EXPECT_EQ(begun.Choose(kNear, 9), 9);
}

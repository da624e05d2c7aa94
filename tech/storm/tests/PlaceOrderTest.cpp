// Who gives way at a full server, played on the order alone with made-up times.

#include <gtest/gtest.h>

#include "tech/storm/PlaceOrder.h"

namespace {

constexpr uint32_t kHolders = 0x0A000001;
constexpr uint32_t kClass = 0x0A000002;
constexpr uint32_t kNewcomer = 0x0A000003;

// A connection whose hello came at once and whose handshake waits for the server from then on.
void Waits(TPlaceOrder& order, int64_t id, uint32_t address, int64_t accepted, int64_t paused)
{
    order.Accept(id, address, accepted, static_cast<uint64_t>(id));
    order.HelloWhole(id);
    order.Pause(id, paused);
}

}  // namespace

// Connections that come again as soon as cut are always new: beside them a student whose
// handshake waits for the server would be the longest held, his few milliseconds counted
// against him. Once a connection of an address has held its place a quarter of a second
// without logging on, that address's connections go first, for a while.
TEST(PlaceOrder, AnAddressWhoseConnectionHeldItsPlaceWithoutLogonGoesFirst)
{
    // How long the holders' first connection held its place before it went, and who gives way
    // then: the student, or the holders' next connection.
    const struct {
        int64_t HeldMs;
        int64_t Goes;
    } cases[] = {
        {100, 2}, {TPlaceOrder::kEqualHeldMs - 1, 2}, {TPlaceOrder::kEqualHeldMs, 3}, {3000, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.HeldMs);
        TPlaceOrder order;
        order.BeginRound(0);
        order.Accept(1, kHolders, 0, 1);
        order.HelloWhole(1);
        int64_t now = c.HeldMs;
        order.BeginRound(now);
        order.Ended(1);
        Waits(order, 2, kClass, now, now + 20);  // a student: 20 ms of his own before his turn
        Waits(order, 3, kHolders, now + 30, now + 30);
        now += 40;
        order.BeginRound(now);
        EXPECT_EQ(order.Choose(kNewcomer, now, 0), c.Goes);
        if (c.Goes != 3)
            continue;
        // A logon at its address makes it an address like any other that proved itself.
        order.Accept(4, kHolders, now, 4);
        order.LoggedOn(4);
        EXPECT_EQ(order.Choose(kNewcomer, now, 0), 2);
        order.Ended(4);
        EXPECT_EQ(order.Choose(kNewcomer, now, 0), 3);
        // The mark wears off.
        now = c.HeldMs + TPlaceOrder::kHeldMarkMs;
        order.BeginRound(now);
        EXPECT_EQ(order.Choose(kNewcomer, now, 0), 2);
    }
}

// A newcomer at a full server waits rather than take the place of a connection whose hello
// came and that waits for the server's work, or for its peer less than a program takes to
// answer, unless it has held its place long by its own doing or its address is marked.
TEST(PlaceOrder, ANewcomerWaitsForAYoungConnection)
{
    TPlaceOrder order;
    order.BeginRound(0);
    Waits(order, 1, kClass, 0, 20);                         // his turn's wait
    Waits(order, 2, kClass, 0, TPlaceOrder::kEqualHeldMs);  // his own quarter second
    Waits(order, 3, kClass, 0, 10);                         // refused once meanwhile
    order.Refused(3, 1);
    order.Accept(4, kClass, 4990, 4);  // answering the server's hello
    order.HelloWhole(4);
    order.Accept(5, kClass, 0, 5);  // silent for a second
    order.HelloWhole(5);
    Waits(order, 6, kClass, 0, 5);  // logged on
    order.Resume(6, 30);
    order.LoggedOn(6);
    order.Accept(7, kClass, 4990, 7);  // its hello has not come
    const int64_t now = 5000;
    order.BeginRound(now);
    const struct {
        int64_t ID;
        bool Young;
    } cases[] = {{1, true},  {2, false}, {3, false}, {4, true},
                 {5, false}, {6, false}, {7, false}, {8, false}};
    for (const auto& c : cases)
        EXPECT_EQ(order.Young(c.ID, now), c.Young) << c.ID;
    // Its address marked by a connection that held its place, none of them is.
    order.Accept(9, kClass, 0, 9);
    order.HelloWhole(9);
    order.Ended(9);
    EXPECT_FALSE(order.Young(1, now));
    EXPECT_FALSE(order.Young(4, now));
}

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

/*
 * Keeps a table of connections and two ordered sets, the claims by the time they end and the
 * unfinished steps by the time they began, so that Choose need only read the front of each set.
 * The event methods change the sets through Rank and MarkBegun alone. Placed has to come first for
 * an ID, as the other events ignore one they do not know, and Ended takes it out of everything.
 */
#include "tech/storm/PlaceOrder.h"

void TPlaceOrder::Rank(int64_t id, TEntry& e, int64_t since)
{
    // The old pair is found again from e.Since, so field and set must change together; a Since
    // written elsewhere would leave a stale pair in claims_.
    if (e.Since != kNever)
        claims_.erase({e.Since, id});
    e.Since = since;
    if (since != kNever)
        claims_.emplace(since, id);
}

void TPlaceOrder::MarkBegun(int64_t id, TEntry& e, int64_t began)
{
    if (e.Began != kNever)
        begun_.erase({e.Began, id});
    e.Began = began;
    if (began != kNever)
        begun_.emplace(began, id);
}

void TPlaceOrder::Placed(int64_t id, uint32_t address)
{
    entries_[id].Address = address;
    ++addresses_[address].Live;
}

void TPlaceOrder::Peer(int64_t id, int64_t now, int64_t claimMs)
{
    const auto it = entries_.find(id);
    if (it == entries_.end() || it->second.LoggedOn || it->second.Answered)
        return;
    MarkBegun(id, it->second, kNever);
    // With now at 5000 and claimMs 1900 the claim ranks at 6900, and Choose can pick it from then
    // on.
    Rank(id, it->second, now + claimMs);
}

void TPlaceOrder::Begun(int64_t id, int64_t now)
{
    const auto it = entries_.find(id);
    // A step already begun keeps its first time, so sending further pieces does not move the peer
    // back in the order.
    if (it == entries_.end() || it->second.LoggedOn || it->second.Answered ||
        it->second.Began != kNever)
        return;
    MarkBegun(id, it->second, now);
}

void TPlaceOrder::Server(int64_t id)
{
    const auto it = entries_.find(id);
    if (it == entries_.end() || it->second.LoggedOn || it->second.Answered)
        return;
    MarkBegun(id, it->second, kNever);
    Rank(id, it->second, kNever);
}

void TPlaceOrder::Answered(int64_t id, int64_t now)
{
    const auto it = entries_.find(id);
    if (it == entries_.end() || it->second.LoggedOn || it->second.Answered)
        return;
    it->second.Answered = true;
    MarkBegun(id, it->second, kNever);
    // Ranked at now, the claim is due at once; the flag set above keeps a later Peer or Server
    // from renewing it.
    Rank(id, it->second, now);
}

void TPlaceOrder::LoggedOn(int64_t id)
{
    const auto it = entries_.find(id);
    if (it == entries_.end() || it->second.LoggedOn)
        return;
    TEntry& e = it->second;
    MarkBegun(id, e, kNever);
    Rank(id, e, kNever);
    e.LoggedOn = true;
    ++addresses_[e.Address].LoggedOn;
}

void TPlaceOrder::Ended(int64_t id)
{
    const auto it = entries_.find(id);
    if (it == entries_.end())
        return;
    TEntry& e = it->second;
    MarkBegun(id, e, kNever);
    Rank(id, e, kNever);
    const auto a = addresses_.find(e.Address);
    if (e.LoggedOn)
        --a->second.LoggedOn;
    if (--a->second.Live == 0)
        addresses_.erase(a);
    entries_.erase(it);
}

int64_t TPlaceOrder::Choose(int64_t now, int64_t crowded) const
{
    // The set also holds claims that end later; if the earliest is not due, none is.
    if (!claims_.empty() && claims_.begin()->first <= now)
        return claims_.begin()->second;
    if (!begun_.empty())
        return begun_.begin()->second;
    return crowded;
}

bool TPlaceOrder::Proven(uint32_t address) const
{
    const auto it = addresses_.find(address);
    return it != addresses_.end() && it->second.LoggedOn > 0;
}

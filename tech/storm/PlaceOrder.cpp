#include "tech/storm/PlaceOrder.h"

#include <algorithm>
#include <limits>
#include <vector>

int64_t TPlaceOrder::THeld::Most(int64_t now, int64_t& held) const
{
    int64_t id = 0;
    std::tuple<int64_t, bool, int64_t> best{};
    // Among equals one waiting for the server's work counts as active now: the waiting is the
    // server's, and every connection has it once.
    const auto consider = [&](const std::set<TKey>& set, int64_t offset) {
        if (set.empty())
            return;
        const auto& [key, unsent, activity, each] = *set.rbegin();
        const std::tuple rank{key + offset, unsent, &set == &Paused ? kServing : activity};
        if (id == 0 || rank > best) {
            id = each;
            best = rank;
        }
    };
    consider(Paused, 0);
    consider(Running, now);
    held = std::get<0>(best);
    return id;
}

int64_t TPlaceOrder::HeldOf(const TEntry& e, int64_t now)
{
    const int64_t running = e.Since < 0 ? 0 : std::max<int64_t>(now - e.Since, 0);
    return e.HeldBefore + running + int64_t{e.Refusals} * kSilentMs;
}

void TPlaceOrder::Accept(int64_t id, uint32_t address, int64_t now, uint64_t activity)
{
    TEntry& e = entries_[id];
    e.Address = address;
    e.Came = ++came_;
    e.Round = round_;
    e.Since = now;
    e.Activity = activity;
    ++addresses_[address].Live;
    Rerank(id, e);
}

void TPlaceOrder::BeginRound(int64_t now)
{
    ++round_;
    now_ = now;
    // Bytes seen waiting in the last round speak for it no more.
    std::vector<int64_t> spoke;
    spoke.swap(spoke_);
    for (const int64_t id : spoke)
        if (const auto it = entries_.find(id); it != entries_.end())
            Rerank(id, it->second);
    silent_.Expire(now, [this](uint32_t address) { RerankAddress(address, false); });
    held_.Expire(now, [this](uint32_t address) { RerankAddress(address, true); });
}

bool TPlaceOrder::Silent(const TEntry& e) const
{
    return Waiting(e) && Marked(e.Address) && !SpokeNow(e);
}

void TPlaceOrder::HelloWhole(int64_t id)
{
    const auto it = entries_.find(id);
    if (it == entries_.end() || it->second.HelloWhole)
        return;
    it->second.HelloWhole = true;
    Rerank(id, it->second);
}

void TPlaceOrder::Arriving(int64_t id)
{
    const auto it = entries_.find(id);
    if (it == entries_.end() || !Waiting(it->second) || SpokeNow(it->second))
        return;
    TEntry& e = it->second;
    Unrank(e);
    e.Came = ++came_;
    e.Round = round_;
    e.Bytes = true;
    spoke_.push_back(id);
    Rerank(id, e);
}

void TPlaceOrder::Pause(int64_t id, int64_t now)
{
    const auto it = entries_.find(id);
    if (it == entries_.end() || it->second.Since < 0)
        return;
    TEntry& e = it->second;
    e.HeldBefore += std::max<int64_t>(now - e.Since, 0);
    e.Since = -1;
    Rerank(id, e);
}

void TPlaceOrder::Resume(int64_t id, int64_t now)
{
    const auto it = entries_.find(id);
    if (it == entries_.end() || it->second.Since >= 0)
        return;
    it->second.Since = now;
    Rerank(id, it->second);
}

void TPlaceOrder::Active(int64_t id, uint64_t activity)
{
    const auto it = entries_.find(id);
    if (it == entries_.end() || it->second.LoggedOn)
        return;
    it->second.Activity = activity;
    Rerank(id, it->second);
}

void TPlaceOrder::Refused(int64_t id, int32_t refusals)
{
    const auto it = entries_.find(id);
    if (it == entries_.end() || it->second.Refusals == refusals)
        return;
    it->second.Refusals = refusals;
    Rerank(id, it->second);
}

void TPlaceOrder::LoggedOn(int64_t id)
{
    const auto it = entries_.find(id);
    if (it == entries_.end() || it->second.LoggedOn)
        return;
    TEntry& e = it->second;
    Unrank(e);
    e.LoggedOn = true;
    TAddress& a = addresses_[e.Address];
    if (a.LoggedOn++ == 0) {
        Recount(e.Address, a, a.Holds(), false);
        RerankAddress(e.Address, HeldMarked(e.Address));
    }
}

void TPlaceOrder::Ended(int64_t id)
{
    const auto it = entries_.find(id);
    if (it == entries_.end())
        return;
    TEntry& e = it->second;
    const uint32_t address = e.Address;
    TAddress& a = addresses_[address];
    // It had a round to speak, or its address has been silent.
    if (Waiting(e) && (!Spoken(e) || Silent(e)))
        MarkSilent(address);
    if (!e.LoggedOn) {
        const bool held = HeldOf(e, now_) >= kEqualHeldMs;
        Unrank(e);
        if (held)
            MarkHeld(address);
    } else if (--a.LoggedOn == 0) {
        Recount(address, a, a.Holds(), true);
        RerankAddress(address, HeldMarked(address));
    }
    if (--a.Live == 0)
        addresses_.erase(address);
    entries_.erase(it);
}

bool TPlaceOrder::TMarks::Mark(uint32_t address, int64_t now)
{
    const auto it = At.find(address);
    const bool marked = it != At.end();
    if (marked && it->second + LastsMs / 2 > now)
        return false;
    At[address] = now;
    ByWhen.emplace_back(now, address);
    return !marked;
}

void TPlaceOrder::MarkSilent(uint32_t address)
{
    if (silent_.Mark(address, now_))
        RerankAddress(address, false);
}

void TPlaceOrder::MarkHeld(uint32_t address)
{
    if (held_.Mark(address, now_))
        RerankAddress(address, true);
}

void TPlaceOrder::RerankAddress(uint32_t address, bool all)
{
    const auto a = addresses_.find(address);
    if (a == addresses_.end())
        return;
    std::vector<int64_t> ids;
    for (const auto* set : {&a->second.Held.Running, &a->second.Held.Paused})
        for (const TKey& key : *set)
            ids.push_back(std::get<3>(key));
    for (const int64_t id : ids)
        if (TEntry& e = entries_.at(id); all || Waiting(e))
            Rerank(id, e);
}

void TPlaceOrder::Unrank(TEntry& e)
{
    if (e.Set == TEntry::TSet::None)
        return;
    TAddress& a = addresses_[e.Address];
    const auto before = a.Holds();
    const bool running = e.Set == TEntry::TSet::Running;
    THeld& all = heldBy_[a.Proven() ? 1 : 0];
    (running ? all.Running : all.Paused).erase(e.Key);
    (running ? a.Held.Running : a.Held.Paused).erase(e.Key);
    if (e.Counted)
        --a.AwaitingPeers;
    e.Counted = false;
    unsent_.erase(e.Key);
    (running ? marked_.Running : marked_.Paused).erase(e.Key);
    waiting_.erase({e.Came, std::get<3>(e.Key)});
    e.Set = TEntry::TSet::None;
    Recount(e.Address, a, before, a.Proven());
}

void TPlaceOrder::Rerank(int64_t id, TEntry& e)
{
    Unrank(e);
    if (e.LoggedOn)
        return;
    TAddress& a = addresses_[e.Address];
    const auto before = a.Holds();
    const bool running = e.Since >= 0;
    const int64_t base = e.HeldBefore + int64_t{e.Refusals} * kSilentMs;
    const bool silent = Silent(e);
    e.Key = TKey{running ? base - e.Since : base, silent, -static_cast<int64_t>(e.Activity), id};
    e.Set = running ? TEntry::TSet::Running : TEntry::TSet::Paused;
    THeld& all = heldBy_[a.Proven() ? 1 : 0];
    (running ? all.Running : all.Paused).insert(e.Key);
    (running ? a.Held.Running : a.Held.Paused).insert(e.Key);
    e.Counted = running && e.HelloWhole;
    if (e.Counted)
        ++a.AwaitingPeers;
    if (!a.Proven() && HeldMarked(e.Address))
        (running ? marked_.Running : marked_.Paused).insert(e.Key);
    if (silent)
        unsent_.insert(e.Key);
    else if (Waiting(e) && !a.Proven())
        waiting_.emplace(e.Came, id);
    Recount(e.Address, a, before, a.Proven());
}

void TPlaceOrder::Recount(uint32_t address, const TAddress& a, std::pair<size_t, size_t> before,
                          bool provenBefore)
{
    const bool proven = a.Proven();
    if (provenBefore != proven) {
        THeld& from = heldBy_[provenBefore ? 1 : 0];
        THeld& to = heldBy_[proven ? 1 : 0];
        for (const TKey& key : a.Held.Running) {
            from.Running.erase(key);
            to.Running.insert(key);
        }
        for (const TKey& key : a.Held.Paused) {
            from.Paused.erase(key);
            to.Paused.insert(key);
        }
    }
    const auto after = a.Holds();
    if (before == after && provenBefore == proven)
        return;
    const auto recount = [&](auto& from, auto& to, size_t was, size_t is) {
        if (was > 0)
            from.erase({was, address});
        if (is > 0)
            to.emplace(is, address);
    };
    auto& was = holding_[provenBefore ? 1 : 0];
    auto& is = holding_[proven ? 1 : 0];
    recount(was[0], is[0], before.first, after.first);
    recount(was[1], is[1], before.second, after.second);
}

int64_t TPlaceOrder::Held(int64_t id, int64_t now) const
{
    const auto it = entries_.find(id);
    return it == entries_.end() ? 0 : HeldOf(it->second, now);
}

bool TPlaceOrder::Young(int64_t id, int64_t now) const
{
    const auto it = entries_.find(id);
    if (it == entries_.end())
        return false;
    const TEntry& e = it->second;
    return !e.LoggedOn && e.HelloWhole && !HeldMarked(e.Address) && HeldOf(e, now) < kEqualHeldMs &&
           (e.Since < 0 || now - e.Since < kAnswerMs);
}

bool TPlaceOrder::Proven(uint32_t address) const
{
    const auto it = addresses_.find(address);
    return it != addresses_.end() && it->second.Proven();
}

bool TPlaceOrder::Unsent(int64_t id) const
{
    const auto it = entries_.find(id);
    return it != entries_.end() && Waiting(it->second) && !SpokeNow(it->second);
}

int64_t TPlaceOrder::Longest(int64_t now, int64_t& held) const
{
    int64_t provenHeld = 0;
    const int64_t most = heldBy_[0].Most(now, held);
    const int64_t proven = heldBy_[1].Most(now, provenHeld);
    if (proven == 0 || (most != 0 && held >= provenHeld))
        return most;
    held = provenHeld;
    return proven;
}

int64_t TPlaceOrder::Choose(uint32_t arriving, int64_t now, int64_t crowded) const
{
    int64_t held = 0;
    const int64_t longest = Longest(now, held);
    if (longest != 0 && held >= kSilentMs)
        return longest;
    if (crowded != 0)
        return crowded;
    if (longest != 0 && held >= kEqualHeldMs)
        return longest;
    return Fresh(arriving, now);
}

int64_t TPlaceOrder::Fresh(uint32_t arriving, int64_t now) const
{
    if (!unsent_.empty())
        return std::get<3>(*unsent_.rbegin());
    int64_t markedHeld = 0;
    if (const int64_t marked = marked_.Most(now, markedHeld); marked != 0)
        return marked;
    if (!waiting_.empty()) {
        const int64_t first = waiting_.begin()->second;
        if (!Spoken(entries_.at(first)))
            return first;
    }
    const auto own = addresses_.find(arriving);
    const bool ownProven = own != addresses_.end() && own->second.Proven();
    const auto ownHolds =
        own == addresses_.end() ? std::pair<size_t, size_t>{} : own->second.Holds();
    for (const int proven : {0, 1}) {
        int64_t held = 0;
        const int64_t longest = heldBy_[proven].Most(now, held);
        if (longest == 0)
            continue;
        // By those that wait for their peers; when none does, by all (the server's queue).
        const bool byWaiting = !holding_[proven][0].empty();
        const auto& holding = holding_[proven][byWaiting ? 0 : 1];
        const size_t ownCount = byWaiting ? ownHolds.first : ownHolds.second;
        // Among addresses that hold as many, the newcomer's goes first: it counts too.
        const auto [count, top] = *holding.rbegin();
        const bool mine = ownCount > 0 && ownProven == (proven == 1) && ownCount + 1 >= count;
        int64_t topHeld = 0;
        const int64_t candidate = addresses_.at(mine ? arriving : top).Held.Most(now, topHeld);
        return topHeld >= held ? candidate : longest;
    }
    return 0;
}

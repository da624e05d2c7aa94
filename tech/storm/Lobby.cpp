#include "tech/storm/Lobby.h"

#include "tech/core/Exceptions.h"

void TLobby::Unfile(uint32_t address, const TAddress& a)
{
    for (int group = 0; group < 2; ++group)
        if (!a.Numbers[group].empty())
            counts_[group][a.Proven ? 1 : 0].erase(
                {a.Numbers[group].size(), a.Served[group], *a.Numbers[group].rbegin(), address});
}

void TLobby::File(uint32_t address, TAddress& a)
{
    for (int group = 0; group < 2; ++group) {
        if (a.Numbers[group].empty())
            continue;
        a.Served[group] = turns_[group].Served(address);
        counts_[group][a.Proven ? 1 : 0].emplace(a.Numbers[group].size(), a.Served[group],
                                                 *a.Numbers[group].rbegin(), address);
    }
}

int64_t TLobby::Share(int group, uint32_t address, bool proven, bool silent) const
{
    const auto own = addresses_.find(address);
    for (const bool p : {false, true}) {
        const auto& counts = counts_[group][p ? 1 : 0];
        if (counts.empty()) {
            if (proven == p)
                return kNewcomer;  // its kind holds none of the group: it goes itself
            continue;
        }
        // Of the addresses that hold most, the one placed last, then the one whose newest
        // connect came last: a flood that comes back at once goes before a class's connect that
        // waits its turn.
        const auto [count, served, newest, most] = *counts.rbegin();
        if (proven == p) {
            // Between equals another's goes: a class's first connect beside a flood of single
            // connects from as many addresses gets its place.
            const size_t mine = own == addresses_.end() ? 0 : own->second.Numbers[group].size();
            if (silent
                    ? mine + 1 >= count
                    : std::pair(mine + 1, turns_[group].Served(address)) > std::pair(count, served))
                return kNewcomer;
        }
        return newest;
    }
    return kNewcomer;
}

int64_t TLobby::Victim(uint32_t address, TKind kind, bool proven, int64_t now) const
{
    const auto due = due_.begin();
    if (due != due_.end() && due->first <= now)
        return due->second;
    if (kind == TKind::Partial)
        return Share(0, address, proven);
    for (const bool p : {false, true})
        if (const auto& counts = counts_[0][p ? 1 : 0]; !counts.empty())
            return std::get<2>(*counts.rbegin());
    // Of those silent within their time, the one that has had the most of it.
    if (due != due_.end())
        return due->second;
    // A silent newcomer has had no time to speak: its hello is on its way, and it takes the
    // place of a whole one only of an address that would still hold more than its own.
    return Share(1, address, proven, kind == TKind::Silent);
}

void TLobby::Enter(int64_t number, const TEntry& entry, bool proven)
{
    OX_ASSERT(entries_.empty() || number > entries_.rbegin()->first);
    TEntry& added = entries_.emplace(number, entry).first->second;
    added.InTurn = false;
    if (added.Kind == TKind::Whole)
        added.Spoke = added.Came;
    TAddress& a = addresses_[entry.Address];
    Unfile(entry.Address, a);
    a.Proven = proven;
    a.Numbers[Group(entry.Kind)].insert(number);
    File(entry.Address, a);
    if (added.Kind != TKind::Whole)
        due_.emplace(added.SilentUntil, number);
    if (added.Kind != TKind::Silent)
        Queue(number, added);
}

const TLobby::TEntry* TLobby::Find(int64_t number) const
{
    const auto it = entries_.find(number);
    return it == entries_.end() ? nullptr : &it->second;
}

void TLobby::Queue(int64_t number, TEntry& entry)
{
    const int turns = entry.Kind == TKind::Whole ? 1 : 0;
    turns_[turns].Push(entry.Address, number, THandshakeTurns::TStep::Begin,
                       addresses_.at(entry.Address).Proven);
    ++waiting_[turns];
    entry.InTurn = true;
    if (entry.Kind == TKind::Partial)
        partialTurns_.emplace(entry.SilentUntil, number);
}

void TLobby::Unqueue(int64_t number, TEntry& entry)
{
    if (!entry.InTurn)
        return;
    // Its turn is left behind, skipped when it comes.
    --waiting_[entry.Kind == TKind::Whole ? 1 : 0];
    partialTurns_.erase({entry.SilentUntil, number});
    ++stale_;
    entry.InTurn = false;
}

void TLobby::Heard(int64_t number, TKind kind, int64_t now)
{
    const auto it = entries_.find(number);
    if (it == entries_.end() || kind <= it->second.Kind)
        return;
    TEntry& entry = it->second;
    const TKind was = entry.Kind;
    Unqueue(number, entry);
    if (Group(was) != Group(kind)) {
        TAddress& a = addresses_.at(entry.Address);
        Unfile(entry.Address, a);
        a.Numbers[Group(was)].erase(number);
        a.Numbers[Group(kind)].insert(number);
        File(entry.Address, a);
    }
    entry.Kind = kind;
    if (kind == TKind::Whole) {
        entry.Spoke = now;
        // A hello whole in time waits for a place; one too late stays due, and may have a place
        // nobody else wants.
        if (now < entry.LogonBy) {
            due_.erase({entry.SilentUntil, number});
            Queue(number, entry);
        } else {
            late_.insert(number);
        }
    } else if (now < entry.SilentUntil) {
        Queue(number, entry);
    }
}

void TLobby::Remove(int64_t number, TEntry& entry)
{
    due_.erase({entry.SilentUntil, number});
    late_.erase(number);
    Unqueue(number, entry);
    const auto a = addresses_.find(entry.Address);
    Unfile(entry.Address, a->second);
    a->second.Numbers[Group(entry.Kind)].erase(number);
    if (a->second.Numbers[0].empty() && a->second.Numbers[1].empty() &&
        a->second.Numbers[2].empty())
        addresses_.erase(a);
    else
        File(entry.Address, a->second);
}

TLobby::TEntry TLobby::Leave(int64_t number)
{
    const auto it = entries_.find(number);
    if (it == entries_.end())
        return {};
    Remove(number, it->second);
    const TEntry entry = it->second;
    entries_.erase(it);
    // Turns left behind by connects that went, kept within what waits.
    if (stale_ > entries_.size() + 64) {
        for (int turns = 0; turns < 2; ++turns)
            turns_[turns].Retain([&](int64_t each) {
                const TEntry* e = Find(each);
                return e && e->InTurn && (e->Kind == TKind::Whole) == (turns == 1);
            });
        stale_ = 0;
    }
    return entry;
}

std::pair<int64_t, TLobby::TEntry> TLobby::Take(TKind kind, int64_t now)
{
    const int turns = kind == TKind::Whole ? 1 : 0;
    while (waiting_[turns] > 0) {
        const std::optional<int64_t> number = turns_[turns].Pop();
        if (!number)
            break;
        const auto it = entries_.find(*number);
        if (it == entries_.end() || !it->second.InTurn ||
            (it->second.Kind == TKind::Whole) != (turns == 1)) {
            --stale_;
            continue;
        }
        TEntry& entry = it->second;
        entry.InTurn = false;
        --waiting_[turns];
        partialTurns_.erase({entry.SilentUntil, *number});
        // Part of a hello past its time to speak: placed, it would only be late.
        if (entry.Kind == TKind::Partial && now >= entry.SilentUntil)
            continue;
        Remove(*number, entry);
        const TEntry taken = entry;
        entries_.erase(it);
        return {*number, taken};
    }
    return {0, {}};
}

std::pair<int64_t, TLobby::TEntry> TLobby::TakeLate()
{
    if (late_.empty())
        return {0, {}};
    const int64_t number = *late_.begin();
    const auto it = entries_.find(number);
    Remove(number, it->second);
    const TEntry taken = it->second;
    entries_.erase(it);
    return {number, taken};
}

void TLobby::Prove(uint32_t address)
{
    for (THandshakeTurns& turns : turns_)
        turns.Prove(address);
    const auto it = addresses_.find(address);
    if (it == addresses_.end() || it->second.Proven)
        return;
    Unfile(address, it->second);
    it->second.Proven = true;
    File(address, it->second);
}

void TLobby::Forgive(uint32_t address)
{
    // Most connections asking come from addresses with nothing to forgive: nothing to refile.
    if (turns_[0].Served(address) == 0 && turns_[1].Served(address) == 0)
        return;
    const auto it = addresses_.find(address);
    if (it != addresses_.end())
        Unfile(address, it->second);
    for (THandshakeTurns& turns : turns_)
        turns.Forgive(address);
    if (it != addresses_.end())
        File(address, it->second);
}

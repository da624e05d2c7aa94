#pragma once
// The lobby of the TCP receiver: connects accepted that wait for a place, each judged by what its
// socket holds, whenever the receiver looked at it. A connect that has sent nothing waits here
// whether or not a place is free: the server has nothing to do for it yet. Nothing is read from
// them here; a place goes to the one whose turn it is between addresses (as the private-key work
// does, THandshakeTurns), of those that have sent a whole hello, and to those that have sent part
// of one only while no whole one waits: a step begun and not whole holds nothing against a whole
// one. A connect that has had its own time to speak (its allowance from its connect) and has not
// sent a whole hello gets no place: placed, it could only be late, or be closed at once and come
// back, costing the server a place's work each time. One whose hello came whole past its time to
// log on gets a place only while one is free and no other waits for it: at a server with room a
// student behind a slow or lossy link is slow, not late. A connect whose time to wait is over goes,
// whatever it holds: one made to go sooner would only come back at once, costing the server its
// accept and its owner nothing. Past its size a connect gives way for a newcomer: first one that
// has had its own time and cannot have a place, the one whose time ran out first; then one that has
// sent part of a hello; then, between the newcomer and those that are silent within their time or
// have sent a whole hello (a newcomer silent as it comes has had no time to speak: it takes the
// place of a whole hello of an address that would still hold more than its own), one of the
// address that holds most of them, of addresses without a logged-on connection first: of the
// address placed most lately, its newest; the newcomer itself when its own would hold more, or as
// many and was placed later (between equals another's goes). Places go in turns between addresses
// in the same order. A place whose connection asked for something (its logon, right or wrong)
// counts against its address no more. So no connect goes for a silence it has not had time for, one
// address, however many connects it makes, takes its share of the lobby, and a pool of addresses
// whose places go unused gives way to a class's first connect, even where the class's own station
// has just been told its password was wrong. The receiver keeps the sockets and looks at one again
// before it lets it go; this class only decides.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "tech/storm/HandshakeTurns.h"

class TLobby {
public:
    // What a connect's socket holds: nothing yet, part of a hello, a whole hello (or more). It
    // never holds less later.
    enum class TKind { Silent, Partial, Whole };
    struct TEntry {
        int Socket = -1;
        uint16_t Port = 0;
        uint32_t Address = 0;
        int64_t Came = 0;
        // From then on a connect has had its own time to speak.
        int64_t SilentUntil = 0;
        // From then on its own time to log on is over.
        int64_t LogonBy = std::numeric_limits<int64_t>::max();
        TKind Kind = TKind::Silent;
        // When its hello was whole: the time before is its own, the time after the server's.
        int64_t Spoke = 0;
        // Whether it waits in the turns for a place.
        bool InTurn = false;
        // Its own time here by now.
        int64_t OwnTime(int64_t now) const { return (Kind == TKind::Whole ? Spoke : now) - Came; }
    };
    // What Victim answers when the newcomer itself is the one to go.
    static constexpr int64_t kNewcomer = 0;

    size_t Size() const { return entries_.size(); }

    // Who goes to make room at now for a newcomer of kind from address (proven: the address
    // holds a logged-on connection) when the lobby is full (its owner says when): the number of
    // a connect waiting, or kNewcomer.
    int64_t Victim(uint32_t address, TKind kind, bool proven, int64_t now) const;
    // A connect waits, its number larger than any before (one that came whole spoke as it came).
    void Enter(int64_t number, const TEntry& entry, bool proven);
    const TEntry* Find(int64_t number) const;
    // Its socket holds kind now.
    void Heard(int64_t number, TKind kind, int64_t now);
    // It goes: its entry, for the caller to close.
    TEntry Leave(int64_t number);
    // The address holds a logged-on connection now: its connects take the proven turns, and
    // count as a proven address's.
    void Prove(uint32_t address);
    // A connection of the address that had a place has asked for something (its logon): the
    // place was of use, and the address ranks as one never placed again.
    void Forgive(uint32_t address);
    // How many of kind (Partial or Whole) wait for a place.
    size_t Waiting(TKind kind) const { return waiting_[kind == TKind::Whole ? 1 : 0]; }
    // How many of either wait for a place.
    size_t Waiting() const { return waiting_[0] + waiting_[1]; }
    // Whether a connect waits that would take a place at now: a whole hello in time, or part
    // of one within its own time.
    bool Wanted(int64_t now) const
    {
        return waiting_[1] > 0 || (!partialTurns_.empty() && partialTurns_.rbegin()->first > now);
    }
    // How many whole hellos that came past their time to log on wait for a place no other
    // wants.
    size_t Late() const { return late_.size(); }
    // The late hello that came first, out of the lobby: its number (0: none) and entry.
    std::pair<int64_t, TEntry> TakeLate();
    // The connect of kind whose turn it is at now, out of the lobby: its number (0: none) and
    // entry. Those past their time for a place are passed over and wait on without a turn.
    std::pair<int64_t, TEntry> Take(TKind kind, int64_t now);
    // The number of the connect that came first; 0 when none waits.
    int64_t Oldest() const { return entries_.empty() ? 0 : entries_.begin()->first; }
    // Entries in the turns, of connects that wait and of those that went (for tests).
    size_t Turns() const { return turns_[0].Size() + turns_[1].Size(); }

private:
    // The connects of an address by group: those that have sent part of a hello, those that
    // have sent a whole one, and the silent ones (counted in no share).
    static int Group(TKind kind)
    {
        return kind == TKind::Partial ? 0 : kind == TKind::Whole ? 1 : 2;
    }
    struct TAddress {
        std::set<int64_t> Numbers[3];
        bool Proven = false;
        // When it was placed last and not forgiven, as its counts stand in the order, by group.
        uint64_t Served[2] = {0, 0};
    };
    // Between a newcomer from address and the connects of the group (0: partial, 1: whole): of
    // the addresses that hold most of them (without a logged-on connection first), the newest
    // connect of the one placed last, or kNewcomer when the newcomer's own address ranks so.
    // silent: the newcomer has sent nothing yet, and goes itself between equals.
    int64_t Share(int group, uint32_t address, bool proven, bool silent = false) const;
    // Takes the address's counts out of the order, or puts them back in.
    void Unfile(uint32_t address, const TAddress& a);
    void File(uint32_t address, TAddress& a);
    void Remove(int64_t number, TEntry& entry);
    // Its turn for a place, once it has spoken.
    void Queue(int64_t number, TEntry& entry);
    // It waits in the turns no more.
    void Unqueue(int64_t number, TEntry& entry);

    std::map<int64_t, TEntry> entries_;
    // (SilentUntil, number) of those that cannot have a place once their own time is over: the
    // silent ones, the partial ones, and the whole ones that spoke too late.
    std::set<std::pair<int64_t, int64_t>> due_;
    std::unordered_map<uint32_t, TAddress> addresses_;
    // (how many, when the address had a place last, the newest's number, address) of the
    // partial and the whole ones, by whether the address is proven.
    using TCount = std::tuple<size_t, uint64_t, int64_t, uint32_t>;
    std::set<TCount> counts_[2][2];
    // The turns of the partial ones and of the whole ones, and how many of each wait; entries
    // of connects that went are skipped, and dropped once they outnumber those waiting.
    THandshakeTurns turns_[2];
    size_t waiting_[2] = {0, 0};
    // (SilentUntil, number) of the partial ones in the turns.
    std::set<std::pair<int64_t, int64_t>> partialTurns_;
    std::set<int64_t> late_;
    size_t stale_ = 0;
};

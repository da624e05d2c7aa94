#pragma once
// Who gives way when a connection comes to a full server (the TCP receiver's connection limit).
// Only what a peer cannot fake decides: how long a connection has held its place without
// logging on by its own doing, whether its hello has come, and whether its address holds a
// logged-on connection.
// - Held time runs from the accept until the logon, but for the waits for the server's work
//   every connection needs once: its handshake's turn and private-key work, and its one logon's
//   turn and the server's time on it (before logon the receiver takes nothing else,
//   NetReceiver.h). Each logon refused on the connection counts kSilentMs more. An honest
//   program logs on right after its handshake, in milliseconds of its own.
// - The newcomer takes the place of, in this order: the connection not logged on that has held
//   its place longest, once that is kSilentMs; one of an account that holds more than it keeps
//   (the receiver's choice); the longest held, once that is kEqualHeldMs; else a connect whose
//   hello has not come, of an address one of whose connects went without its hello within
//   kSilentMs; the longest held of an address without a logged-on connection one of whose
//   connections went having held its place kEqualHeldMs within kHeldMarkMs (connections that
//   come again as soon as cut are always new, and would leave a student's few milliseconds
//   the longest); of an address without a logged-on connection, a connect whose hello has not
//   come since an earlier round of the receiver, the first accepted first; then of the
//   connections of addresses without a logged-on connection (behind a class's router the
//   others may be students), then of the rest: the longest held, and among those that have
//   held theirs as long one of the address where the most whose hello came wait for their
//   peers (where none does, that holds the most not logged on; the newcomer's counted), the
//   least recently active. A connect accepted in the round, or whose bytes wait unread, has
//   spoken but at a marked address; one waiting for the server's work counts as active now. A
//   newcomer is refused only when every connection has logged on, and waits unaccepted while
//   the one that would give way is young (Young): cutting a connection whose turn the server
//   owes it only to take another that waits for the same work would keep a class, none of whose
//   students is in yet, out beside connects from ever new addresses.
// Every choice reads ordered sets kept as the connections change: O(log n) a connection.

#include <cstdint>
#include <deque>
#include <limits>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

class TPlaceOrder {
public:
    static constexpr int64_t kSilentMs = 1000;
    static constexpr int64_t kEqualHeldMs = 250;
    // How long a program takes at most to answer the server's step (its hello, its greeting).
    static constexpr int64_t kAnswerMs = 50;
    // How long an address stays marked after a connection of it went having held its place
    // kEqualHeldMs without logging on.
    static constexpr int64_t kHeldMarkMs = 10000;
    // A connection accepted, its held time running from now.
    void Accept(int64_t id, uint32_t address, int64_t now, uint64_t activity);
    // The receiver begins a round at now.
    void BeginRound(int64_t now);
    // Its hello has come whole; bytes of it wait unread, so it has spoken in this round.
    void HelloWhole(int64_t id);
    void Arriving(int64_t id);
    // It waits for the server's work (its handshake's private-key work, its logon), and has had
    // it done.
    void Pause(int64_t id, int64_t now);
    void Resume(int64_t id, int64_t now);
    void Active(int64_t id, uint64_t activity);
    // Logons refused on it so far.
    void Refused(int64_t id, int32_t refusals);
    void LoggedOn(int64_t id);
    void Ended(int64_t id);

    // The connection that gives way for a newcomer from arriving: one not logged on, or
    // crowded (a logged-on connection of an account past what it keeps, 0 for none); 0 when
    // every connection has logged on and none may go.
    int64_t Choose(uint32_t arriving, int64_t now, int64_t crowded) const;
    // Whether the connection is a connect whose hello has not come.
    bool Unsent(int64_t id) const;
    // A connection's held time.
    int64_t Held(int64_t id, int64_t now) const;
    // Its hello came, it has not logged on, and it has held its place less than kEqualHeldMs,
    // its address not marked: a newcomer waits rather than take its place.
    bool Young(int64_t id, int64_t now) const;
    // Whether the address holds a logged-on connection.
    bool Proven(uint32_t address) const;

private:
    // (key, silent, -activity, ID): the key is the held time of a paused clock, and the held
    // time less now of a running one, so the last of a set is the longest held, and among
    // equals a silent connect, then the least recently active.
    using TKey = std::tuple<int64_t, bool, int64_t, int64_t>;
    // The recency of a connection paused for the server's work: the most recent.
    static constexpr int64_t kServing = std::numeric_limits<int64_t>::min();
    struct THeld {
        std::set<TKey> Running;
        std::set<TKey> Paused;
        size_t Size() const { return Running.size() + Paused.size(); }
        // The longest held, its ID (0: none) and that time.
        int64_t Most(int64_t now, int64_t& held) const;
    };
    struct TEntry {
        uint32_t Address = 0;
        // The order of its accept, or of bytes of its hello seen waiting, and that round.
        uint64_t Came = 0;
        uint64_t Round = 0;
        int64_t HeldBefore = 0;  // over the clock's runs that ended
        int64_t Since = -1;      // when the clock started; -1 while paused
        int32_t Refusals = 0;
        bool HelloWhole = false;
        bool Bytes = false;    // bytes of its hello seen waiting in round Round
        bool Counted = false;  // in its address's AwaitingPeers
        bool LoggedOn = false;
        uint64_t Activity = 0;
        enum class TSet { None, Running, Paused } Set = TSet::None;
        TKey Key{};
    };
    struct TAddress {
        THeld Held;  // its connections not logged on
        // Of those, the ones whose hello came that wait for their peers (not the server).
        size_t AwaitingPeers = 0;
        int32_t LoggedOn = 0;
        int32_t Live = 0;
        bool Proven() const { return LoggedOn > 0; }
        // Its connections not logged on whose hello came that wait for their peers, and all.
        std::pair<size_t, size_t> Holds() const { return {AwaitingPeers, Held.Size()}; }
    };

    static int64_t HeldOf(const TEntry& e, int64_t now);
    // A connect whose hello has not come, not logged on.
    static bool Waiting(const TEntry& e) { return !e.HelloWhole && !e.LoggedOn; }
    // It has spoken in this round (accepted, or bytes of its hello seen waiting).
    bool Spoken(const TEntry& e) const { return e.Round == round_; }
    // Bytes of its hello were seen waiting in this round.
    bool SpokeNow(const TEntry& e) const { return Spoken(e) && e.Bytes; }
    // Addresses marked for a while: a mark is renewed every half of its time at most (a record
    // each, whatever the cuts); a later mark of the same address outdates an entry.
    struct TMarks {
        int64_t LastsMs = 0;
        std::unordered_map<uint32_t, int64_t> At;
        std::deque<std::pair<int64_t, uint32_t>> ByWhen;  // the oldest first

        bool Contains(uint32_t address) const { return At.contains(address); }
        // Marks the address at now; true when it was not marked.
        bool Mark(uint32_t address, int64_t now);
        // Takes off the marks that have lasted their time, and calls gone for each address.
        template <class F>
        void Expire(int64_t now, F gone)
        {
            while (!ByWhen.empty() && ByWhen.front().first + LastsMs <= now) {
                const auto [at, address] = ByWhen.front();
                ByWhen.pop_front();
                const auto it = At.find(address);
                if (it == At.end() || it->second != at)
                    continue;
                At.erase(it);
                gone(address);
            }
        }
    };

    // Its address's connect went without its hello lately.
    bool Marked(uint32_t address) const { return silent_.Contains(address); }
    // A connection of its address went having held its place without logging on, lately.
    bool HeldMarked(uint32_t address) const { return held_.Contains(address); }
    // A connect that sends nothing, its address marked: it goes before those that may yet speak.
    bool Silent(const TEntry& e) const;
    // Takes the entry out of the sets and, while it has not logged on, puts it back as it is now.
    void Rerank(int64_t id, TEntry& e);
    void Unrank(TEntry& e);
    // Brings the orders of addresses (and, when it proved itself or stopped, its connections'
    // order) in line with the address, which held before (proven or not).
    void Recount(uint32_t address, const TAddress& a, std::pair<size_t, size_t> before,
                 bool provenBefore);
    // A connect of address went without its hello (marked for kSilentMs), or a connection of
    // it went having held its place kEqualHeldMs without logging on (for kHeldMarkMs).
    void MarkSilent(uint32_t address);
    void MarkHeld(uint32_t address);
    // Ranks the address's connections not logged on again, all of them (its held mark set or
    // gone) or its connects whose hello has not come (its silent mark, or its first logged-on
    // connection, set or gone).
    void RerankAddress(uint32_t address, bool all);
    int64_t Longest(int64_t now, int64_t& held) const;
    int64_t Fresh(uint32_t arriving, int64_t now) const;

    uint64_t round_ = 0;
    int64_t now_ = 0;
    uint64_t came_ = 0;
    std::unordered_map<int64_t, TEntry> entries_;
    std::unordered_map<uint32_t, TAddress> addresses_;
    // The connections not logged on of addresses without a logged-on connection, and of those
    // with one.
    THeld heldBy_[2];
    // Silent connects, all running: the last has held longest.
    std::set<TKey> unsent_;
    // The connections not logged on of held-marked addresses without a logged-on connection.
    THeld marked_;
    // The other connects whose hello has not come, of addresses without a logged-on connection,
    // by when they came.
    std::set<std::pair<uint64_t, int64_t>> waiting_;
    // Addresses by how many connections not logged on they hold: those without a logged-on
    // connection, and those with one; by those that wait for their peers, and by all.
    std::set<std::pair<size_t, uint32_t>> holding_[2][2];
    // Those whose bytes were seen waiting in this round.
    std::vector<int64_t> spoke_;
    TMarks silent_{kSilentMs, {}, {}};
    TMarks held_{kHeldMarkMs, {}, {}};
};

#pragma once
// Who gives way when newcomers wait for a place at a full server (the TCP receiver's connection
// limit). A place belongs to a connection while it may still log on and its peer keeps its own
// pace: the server waits for the peer's step (its hello, its secret and greeting, its logon
// request) at most the peer's allowance, a second more than three of its round trips as TCP
// measures them, from the step's start; waits for the server (its work, its turns, the reply a
// throttle holds) never count. A connection answered without being logged on can log on no
// more on it. So a connection not logged on gives way once its peer is late with its step or it
// can log on no more, the one that has been so longest first; else one of an account that holds
// more than it keeps (the receiver's choice); else none, and the newcomer waits. Nothing here
// looks at a connection's address but to tell whether the address holds a logged-on
// connection (Proven), which the receiver's turns favour; an honest user's slip (a mistyped
// password) ends only its own connection's claim.
// Every choice reads an ordered set kept as the connections change: O(log n) a connection.

#include <cstdint>
#include <limits>
#include <set>
#include <unordered_map>
#include <utility>

class TPlaceOrder {
public:
    // A peer's step may take this much of its own beyond kRoundTripsPerStep of its round trips:
    // a program answers the server's step within its round trip and a few milliseconds of its
    // own, also on a busy machine.
    static constexpr int64_t kPeerSlackMs = 1000;
    static constexpr int64_t kRoundTripsPerStep = 3;
    // The allowance of a step of a peer whose round trip is rttMs.
    static constexpr int64_t Allowance(int64_t rttMs)
    {
        return kPeerSlackMs + kRoundTripsPerStep * rttMs;
    }

    // A connection given a place; its peer's first step begins with Peer.
    void Placed(int64_t id, uint32_t address);
    // The peer's step begins at now; it is late once allowanceMs has passed.
    void Peer(int64_t id, int64_t now, int64_t allowanceMs);
    // It waits for the server: no time runs against it.
    void Server(int64_t id);
    // It was answered at now without being logged on: it may log on no more.
    void Answered(int64_t id, int64_t now);
    void LoggedOn(int64_t id);
    void Ended(int64_t id);

    // The connection not logged on that gives way at now, the one late or answered longest
    // first, else crowded (a logged-on connection of an account past what it keeps, 0 for
    // none); 0 when none may go.
    int64_t Choose(int64_t now, int64_t crowded) const;
    // When the first claim runs out (or ran out), or kNever when none runs.
    int64_t NextChoice() const { return claims_.empty() ? kNever : claims_.begin()->first; }
    // Whether the address holds a logged-on connection.
    bool Proven(uint32_t address) const;
    static constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

private:
    struct TEntry {
        uint32_t Address = 0;
        int64_t Since = kNever;  // when it gave its claim up, or will: its step's end
        bool Answered = false;
        bool LoggedOn = false;
    };
    struct TAddress {
        int32_t LoggedOn = 0;
        int32_t Live = 0;
    };
    // Puts the entry in the order at since (kNever: out of it).
    void Rank(int64_t id, TEntry& e, int64_t since);

    std::unordered_map<int64_t, TEntry> entries_;
    std::unordered_map<uint32_t, TAddress> addresses_;
    // (since, ID) of the connections not logged on whose claim runs out or has: the first is
    // the one whose claim ended first.
    std::set<std::pair<int64_t, int64_t>> claims_;
};

#pragma once
// Who gives way when newcomers wait for a place at a full server (the TCP receiver's connection
// limit). A place belongs to a connection while it may still log on and its peer keeps its own
// pace: before the logon the server waits for the peer's steps (its hello, its secret and
// greeting, its logon request) at most the peer's allowance all together, a second more than
// three of its round trips as TCP measures them (a student's logon is done well within it, also
// a class's far away); waits for the server (its work, its turns, the reply a throttle holds)
// never count. What a peer claims is bounded: the round trip an allowance takes is
// kMaxRoundTripMs at most, since a peer sets the round trip TCP measures by holding its own
// packets. A connection answered without being logged on can log on no more on it. So a
// connection not logged on gives way once its peer has spent its allowance or it can log on no
// more, the one that has been so longest first; then one whose peer has begun a step and not
// finished it (an honest program sends a step at once); else one of an account that holds more than
// it keeps (the receiver's choice); else none, and the newcomer waits. Nothing here looks at a
// connection's address but to tell whether the address holds a logged-on connection (Proven), which
// the receiver's turns favour; an honest user's slip (a mistyped password) ends only its own
// connection's claim. Every choice reads an ordered set kept as the connections change: O(log n) a
// connection.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>
#include <unordered_map>
#include <utility>

class TPlaceOrder {
public:
    // A peer's steps may take this much of its own beyond kRoundTripsPerStep of its round trips:
    // a program answers the server's step within its round trip and a few milliseconds of its
    // own, also on a busy machine.
    static constexpr int64_t kPeerSlackMs = 1000;
    static constexpr int64_t kRoundTripsPerStep = 3;
    // The longest round trip an allowance is given for: a class 300 ms away gets all of its
    // own, and a peer that holds its packets to make its round trip look long holds a place
    // two seconds at most (newcomers wait that long for places such peers take at once).
    static constexpr int64_t kMaxRoundTripMs = 300;
    // A connection's own time before its logon, in allowances, past which it is closed whether
    // or not anyone waits for its place.
    static constexpr int64_t kLogonAllowances = 3;
    // The allowance of a peer whose round trip is rttMs.
    static constexpr int64_t Allowance(int64_t rttMs)
    {
        return kPeerSlackMs + kRoundTripsPerStep * std::clamp<int64_t>(rttMs, 0, kMaxRoundTripMs);
    }
    // What is left of the claim of a peer whose round trip is rttMs once it has spent spentMs
    // of its own before its logon.
    static constexpr int64_t ClaimLeft(int64_t rttMs, int64_t spentMs)
    {
        return std::max<int64_t>(0, Allowance(rttMs) - spentMs);
    }

    // A connection given a place; its peer's first step begins with Peer.
    void Placed(int64_t id, uint32_t address);
    // The peer's step begins at now; its claim runs out once claimMs has passed.
    void Peer(int64_t id, int64_t now, int64_t claimMs);
    // Part of the peer's step has come, not all of it.
    void Begun(int64_t id, int64_t now);
    // It waits for the server: no time runs against it.
    void Server(int64_t id);
    // It was answered at now without being logged on: it may log on no more.
    void Answered(int64_t id, int64_t now);
    void LoggedOn(int64_t id);
    void Ended(int64_t id);

    // The connection not logged on that gives way at now to a newcomer with a whole step (its
    // hello), the one whose claim ran out longest ago first; else the one whose peer began its
    // step first and has not finished it, else crowded (a logged-on connection of an account
    // past what it keeps, 0 for none); 0 when none may go.
    int64_t Choose(int64_t now, int64_t crowded) const;
    // When the first claim runs out (or ran out), or kNever when none runs.
    int64_t NextChoice() const { return claims_.empty() ? kNever : claims_.begin()->first; }
    // Whether the address holds a logged-on connection.
    bool Proven(uint32_t address) const;
    static constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

private:
    struct TEntry {
        uint32_t Address = 0;
        int64_t Since = kNever;  // when it gave its claim up, or will: its steps' end
        int64_t Began = kNever;  // when its peer began a step it has not finished
        bool Answered = false;
        bool LoggedOn = false;
    };
    struct TAddress {
        int32_t LoggedOn = 0;
        int32_t Live = 0;
    };
    // Puts the entry in the order at since (kNever: out of it).
    void Rank(int64_t id, TEntry& e, int64_t since);
    // Marks the entry's step begun at began, or not begun (kNever).
    void MarkBegun(int64_t id, TEntry& e, int64_t began);

    std::unordered_map<int64_t, TEntry> entries_;
    std::unordered_map<uint32_t, TAddress> addresses_;
    // (since, ID) of the connections not logged on whose claim runs out or has: the first is
    // the one whose claim ended first.
    std::set<std::pair<int64_t, int64_t>> claims_;
    // (began, ID) of those whose peer is in the middle of a step.
    std::set<std::pair<int64_t, int64_t>> begun_;
};

#pragma once
// The order in which connections waiting for a share of the server's work take it while it is
// busy (the handshakes' private-key steps, the logons of addresses where nobody is in, the places
// of a full server): a queue per source address, the addresses served in turns, the one whose last
// turn lies furthest back first, up to kRecentTurns back (an address never served, or not that
// lately, ranks as served kRecentTurns ago; as many addresses are remembered, so a pool cycling
// through thousands of them still waits behind a class's first). So an address that floods the
// server gets its share and no more while others wait, and all of it when nobody else does; an
// address that has had turns lately, however many of its connections come back, waits behind one
// that has had none, as a class's first student does beside connections that come again as soon
// as they are answered; but an address in the line is passed over for no more than a round of it
// (as many turns as addresses wait): once it has waited that long since its last turn or since it
// came, it goes next, whatever comes, so ever new addresses, or a pool of them cycling, never
// starve one that has had its turn (a class whose station took its turn with a mistyped password).
// An address that holds a logged-on connection (a class's router once its first student is in)
// has proved itself: such addresses take kProvenTurns of every kProvenTurns + 1 turns while both
// kinds wait, so addresses whose connections never log on, however many, get a bounded share and
// the rest goes to those that log on. A handshake that is finishing (its secret) goes before every
// one that is beginning, in the order they came: begun handshakes end first, and each had its
// beginning's turn. An address that proves itself while its connections wait takes them into the
// proven turns. Entries are connection IDs; whoever takes one checks that its connection still
// waits. An owner may forgive an address its turns (the lobby, once a connection it placed has
// asked for something): it ranks as never served again.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>

class THandshakeTurns {
public:
    enum class TStep { Begin, Finish };
    static constexpr int kProvenTurns = 3;
    // How far back turns are told apart: past that an address counts as not served lately.
    // None waits longer for it: one in the line goes after a round of the line anyway.
    static constexpr uint64_t kRecentTurns = 65536;

    // proven: the address holds a logged-on connection now.
    void Push(uint32_t address, int64_t connectionID, TStep step, bool proven = false);
    // The connection whose turn it is, or none when none waits; provenOnly: of a proven address,
    // not finishing.
    std::optional<int64_t> Pop(bool provenOnly = false);
    // The address has proved itself: what it has waiting takes the proven turns from now on.
    void Prove(uint32_t address);
    // The address ranks as never served, also where it waits in the line.
    void Forgive(uint32_t address);
    // Keeps only the entries of connections that still wait (waiting(id) true), in their order and
    // with their addresses' turns as they stand: those that went meanwhile would otherwise stay
    // until their turn came, which at a server whose places never free may be never.
    template <class F>
    void Retain(F waiting);
    bool ProvenWaiting() const { return !rotations_[1].Next.empty(); }
    // The turn the address was served last at, by the count of turns; 0 when never, or not
    // within the turns remembered.
    uint64_t Served(uint32_t address) const
    {
        const auto it = served_.find(address);
        return it == served_.end() ? 0 : it->second;
    }
    bool Empty() const { return size_ == 0; }
    size_t Size() const { return size_; }

private:
    // (when the address was served last, 0 for never; when it came into the line; the address)
    using TKey = std::tuple<uint64_t, uint64_t, uint32_t>;
    struct TAddressQueue {
        std::deque<int64_t> Beginning;
        TKey Key{};
        uint64_t Since = 0;  // the turn it came into the line at, or had its last turn at
    };
    struct TRotation {
        std::unordered_map<uint32_t, TAddressQueue> Queues;
        std::set<TKey> Next;  // the addresses that wait, the next in turn first
        // (Since, address) of the same: the one passed over longest first.
        std::set<std::pair<uint64_t, uint32_t>> Waiting;
    };
    // The address enters the rotation's line, or takes its place again after its turn.
    void Line(uint32_t address, TAddressQueue& queue, TRotation& rotation);
    // The address stands in the rotation's line where its queue's Key and Since put it, or no
    // longer does.
    static void File(uint32_t address, const TAddressQueue& queue, TRotation& rotation);
    static void Unline(uint32_t address, const TAddressQueue& queue, TRotation& rotation);
    std::optional<int64_t> Pop(TRotation& rotation);
    // The address's key as it enters the rotation's line now.
    TKey KeyOf(uint32_t address, const TRotation& rotation);

    std::deque<int64_t> finishing_;
    TRotation rotations_[2];  // of the others, and of proven addresses
    // When each address was served last, by the count of turns; the oldest are forgotten
    // (they rank as never served, the furthest back anyway).
    std::unordered_map<uint32_t, uint64_t> served_;
    uint64_t turns_ = 0;
    uint64_t came_ = 0;
    int provenInRow_ = 0;
    size_t size_ = 0;
};

template <class F>
void THandshakeTurns::Retain(F waiting)
{
    const auto kept = [&](std::deque<int64_t>& queue) {
        const size_t before = queue.size();
        std::erase_if(queue, [&](int64_t id) { return !waiting(id); });
        size_ -= before - queue.size();
    };
    kept(finishing_);
    for (TRotation& rotation : rotations_) {
        for (auto it = rotation.Queues.begin(); it != rotation.Queues.end();) {
            kept(it->second.Beginning);
            if (it->second.Beginning.empty()) {
                Unline(it->first, it->second, rotation);
                it = rotation.Queues.erase(it);
            } else {
                ++it;
            }
        }
    }
}

#pragma once
// The order in which the handshakes' private-key steps reach the workers while these are busy:
// a queue per source address, the addresses served in turn, so that an address that floods the
// server with connections gets its share of the workers and no more while others wait, and
// all of them when nobody else does. An address that holds a logged-on connection (a class's
// router once its first student is in) has proved itself: such addresses take kProvenTurns of
// every kProvenTurns + 1 turns while both kinds wait, so addresses whose connections never log
// on, however many, get a bounded share and the rest of the workers go to those that log on.
// Within an address a handshake that is finishing (its secret) goes before one that is
// beginning, so begun handshakes end first. An address that proves itself while its
// connections wait takes them into the proven turns, so the class's first students do not wait
// out the other addresses' turns once one of them is in. Entries are connection IDs; whoever takes
// one checks that its connection still waits.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>

class THandshakeTurns {
public:
    enum class TStep { Begin, Finish };
    static constexpr int kProvenTurns = 3;

    // proven: the address holds a logged-on connection now.
    void Push(uint32_t address, int64_t connectionID, TStep step, bool proven = false);
    // The connection whose turn it is, or none when none waits; provenOnly: of proven addresses.
    std::optional<int64_t> Pop(bool provenOnly = false);
    // The address has proved itself: what it has waiting takes the proven turns from now on.
    void Prove(uint32_t address);
    bool ProvenWaiting() const { return !rotations_[1].Next.empty(); }
    bool Empty() const { return size_ == 0; }
    size_t Size() const { return size_; }

private:
    struct TAddressQueue {
        std::deque<int64_t> Finishing;
        std::deque<int64_t> Beginning;
    };
    struct TRotation {
        std::unordered_map<uint32_t, TAddressQueue> Queues;
        std::deque<uint32_t> Next;  // the addresses that wait, the next in turn first
        std::optional<int64_t> Pop();
    };
    TRotation rotations_[2];  // of the others, and of proven addresses
    int provenInRow_ = 0;
    size_t size_ = 0;
};

#pragma once
// The order in which the handshakes' private-key steps reach the workers while these are busy:
// a queue per source address, the addresses served in turn, so that an address that floods the
// server with connections gets its share of the workers and no more while others wait, and
// all of them when nobody else does. Within an address a handshake that is finishing (its
// secret) goes before one that is beginning, so begun handshakes end first. Entries are
// connection IDs; whoever takes one checks that its connection still waits.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>

class THandshakeTurns {
public:
    enum class TStep { Begin, Finish };

    void Push(uint32_t address, int64_t connectionID, TStep step);
    // The connection whose turn it is, or none when none waits.
    std::optional<int64_t> Pop();
    bool Empty() const { return rotation_.empty(); }
    size_t Size() const { return size_; }

private:
    struct TAddressQueue {
        std::deque<int64_t> Finishing;
        std::deque<int64_t> Beginning;
    };
    std::unordered_map<uint32_t, TAddressQueue> queues_;
    std::deque<uint32_t> rotation_;  // the addresses that wait, the next in turn first
    size_t size_ = 0;
};

#include "tech/storm/HandshakeTurns.h"

void THandshakeTurns::Push(uint32_t address, int64_t connectionID, TStep step)
{
    const auto [it, added] = queues_.try_emplace(address);
    (step == TStep::Finish ? it->second.Finishing : it->second.Beginning).push_back(connectionID);
    if (added)
        rotation_.push_back(address);
    ++size_;
}

std::optional<int64_t> THandshakeTurns::Pop()
{
    if (rotation_.empty())
        return std::nullopt;
    const uint32_t address = rotation_.front();
    rotation_.pop_front();
    TAddressQueue& queue = queues_[address];
    std::deque<int64_t>& from = queue.Finishing.empty() ? queue.Beginning : queue.Finishing;
    const int64_t id = from.front();
    from.pop_front();
    --size_;
    // An address that still waits goes to the end of the line; one that does not is forgotten,
    // so a flood from many addresses leaves nothing behind.
    if (queue.Finishing.empty() && queue.Beginning.empty())
        queues_.erase(address);
    else
        rotation_.push_back(address);
    return id;
}

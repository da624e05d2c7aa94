#include "tech/storm/HandshakeTurns.h"

#include <algorithm>

void THandshakeTurns::Push(uint32_t address, int64_t connectionID, TStep step, bool proven)
{
    TRotation& rotation = rotations_[proven ? 1 : 0];
    const auto [it, added] = rotation.Queues.try_emplace(address);
    (step == TStep::Finish ? it->second.Finishing : it->second.Beginning).push_back(connectionID);
    if (added)
        rotation.Next.push_back(address);
    ++size_;
}

std::optional<int64_t> THandshakeTurns::Pop(bool provenOnly)
{
    TRotation& proven = rotations_[1];
    TRotation& others = rotations_[0];
    const bool provenTurn =
        !proven.Next.empty() && (provenOnly || others.Next.empty() || provenInRow_ < kProvenTurns);
    if (provenOnly && !provenTurn)
        return std::nullopt;
    const std::optional<int64_t> id = (provenTurn ? proven : others).Pop();
    if (!id)
        return std::nullopt;
    provenInRow_ = provenTurn ? provenInRow_ + 1 : 0;
    --size_;
    return id;
}

void THandshakeTurns::Prove(uint32_t address)
{
    TRotation& others = rotations_[0];
    const auto it = others.Queues.find(address);
    if (it == others.Queues.end())
        return;
    TAddressQueue moved = std::move(it->second);
    others.Queues.erase(it);
    // A walk of the waiting addresses, once each time an address proves itself.
    others.Next.erase(std::find(others.Next.begin(), others.Next.end(), address));
    TRotation& proven = rotations_[1];
    const auto [to, added] = proven.Queues.try_emplace(address);
    to->second.Finishing.insert(to->second.Finishing.end(), moved.Finishing.begin(),
                                moved.Finishing.end());
    to->second.Beginning.insert(to->second.Beginning.end(), moved.Beginning.begin(),
                                moved.Beginning.end());
    if (added)
        proven.Next.push_back(address);
}

std::optional<int64_t> THandshakeTurns::TRotation::Pop()
{
    if (Next.empty())
        return std::nullopt;
    const uint32_t address = Next.front();
    Next.pop_front();
    TAddressQueue& queue = Queues[address];
    std::deque<int64_t>& from = queue.Finishing.empty() ? queue.Beginning : queue.Finishing;
    const int64_t id = from.front();
    from.pop_front();
    // An address that still waits goes to the end of the line; one that does not is forgotten,
    // so a flood from many addresses leaves nothing behind.
    if (queue.Finishing.empty() && queue.Beginning.empty())
        Queues.erase(address);
    else
        Next.push_back(address);
    return id;
}

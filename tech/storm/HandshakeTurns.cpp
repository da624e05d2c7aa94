#include "tech/storm/HandshakeTurns.h"

#include <algorithm>
#include <iterator>

namespace {

// Addresses whose last turn is remembered; past twice as many the older half is forgotten.
constexpr uint64_t kRemembered = THandshakeTurns::kRecentTurns;

}  // namespace

THandshakeTurns::TKey THandshakeTurns::KeyOf(uint32_t address, const TRotation& rotation)
{
    // One not served within the last kRecentTurns (or a round of the line, when that is longer)
    // ranks as served that long ago: no address waits behind ever new ones longer than that.
    const uint64_t recent = std::max<uint64_t>(rotation.Next.size(), kRecentTurns);
    const uint64_t longAgo = turns_ > recent ? turns_ - recent : 0;
    const auto it = served_.find(address);
    return {std::max(it == served_.end() ? 0 : it->second, longAgo), ++came_, address};
}

void THandshakeTurns::Line(uint32_t address, TAddressQueue& queue, TRotation& rotation)
{
    queue.Key = KeyOf(address, rotation);
    queue.Since = turns_;
    File(address, queue, rotation);
}

void THandshakeTurns::File(uint32_t address, const TAddressQueue& queue, TRotation& rotation)
{
    rotation.Next.insert(queue.Key);
    rotation.Waiting.emplace(queue.Since, address);
}

void THandshakeTurns::Unline(uint32_t address, const TAddressQueue& queue, TRotation& rotation)
{
    rotation.Next.erase(queue.Key);
    rotation.Waiting.erase({queue.Since, address});
}

void THandshakeTurns::Push(uint32_t address, int64_t connectionID, TStep step, bool proven)
{
    ++size_;
    if (step == TStep::Finish) {
        finishing_.push_back(connectionID);
        return;
    }
    TRotation& rotation = rotations_[proven ? 1 : 0];
    const auto [it, added] = rotation.Queues.try_emplace(address);
    it->second.Beginning.push_back(connectionID);
    if (added)
        Line(address, it->second, rotation);
}

std::optional<int64_t> THandshakeTurns::Pop(bool provenOnly)
{
    if (!provenOnly && !finishing_.empty()) {
        const int64_t id = finishing_.front();
        finishing_.pop_front();
        --size_;
        return id;
    }
    TRotation& proven = rotations_[1];
    TRotation& others = rotations_[0];
    const bool provenTurn =
        !proven.Next.empty() && (provenOnly || others.Next.empty() || provenInRow_ < kProvenTurns);
    if (provenOnly && !provenTurn)
        return std::nullopt;
    const std::optional<int64_t> id = Pop(provenTurn ? proven : others);
    if (!id)
        return std::nullopt;
    provenInRow_ = provenTurn ? provenInRow_ + 1 : 0;
    --size_;
    return id;
}

std::optional<int64_t> THandshakeTurns::Pop(TRotation& rotation)
{
    if (rotation.Next.empty())
        return std::nullopt;
    // One passed over for a round of the line goes now; else the one served longest ago.
    const auto [since, overdue] = *rotation.Waiting.begin();
    const uint32_t address =
        turns_ - since >= rotation.Next.size() ? overdue : std::get<2>(*rotation.Next.begin());
    const auto queue = rotation.Queues.find(address);
    Unline(address, queue->second, rotation);
    const int64_t id = queue->second.Beginning.front();
    queue->second.Beginning.pop_front();
    served_[address] = ++turns_;
    if (served_.size() > 2 * kRemembered)
        std::erase_if(served_,
                      [this](const auto& each) { return each.second + kRemembered < turns_; });
    // An address that still waits goes behind every one served before it; one that does not is
    // forgotten but for its turn's time, so a flood from many addresses leaves little behind.
    if (queue->second.Beginning.empty())
        rotation.Queues.erase(queue);
    else
        Line(address, queue->second, rotation);
    return id;
}

void THandshakeTurns::Forgive(uint32_t address)
{
    if (served_.erase(address) == 0)
        return;
    // Where it waits it ranks as one never served that came now; its wait for a round of the
    // line still counts from when it came.
    for (TRotation& rotation : rotations_) {
        const auto it = rotation.Queues.find(address);
        if (it == rotation.Queues.end())
            continue;
        Unline(address, it->second, rotation);
        it->second.Key = KeyOf(address, rotation);
        File(address, it->second, rotation);
    }
}

void THandshakeTurns::Prove(uint32_t address)
{
    TRotation& others = rotations_[0];
    const auto it = others.Queues.find(address);
    if (it == others.Queues.end())
        return;
    TAddressQueue moved = std::move(it->second);
    Unline(address, moved, others);
    others.Queues.erase(it);
    TRotation& proven = rotations_[1];
    const auto [to, added] = proven.Queues.try_emplace(address);
    to->second.Beginning.insert(to->second.Beginning.end(),
                                std::make_move_iterator(moved.Beginning.begin()),
                                std::make_move_iterator(moved.Beginning.end()));
    if (added) {
        to->second.Key = moved.Key;
        to->second.Since = moved.Since;
        File(address, to->second, proven);
    }
}

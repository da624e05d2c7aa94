/*
 * Keeps the answer states of a session's slots and adds up their weights. A slot owns up to three
 * states, and its setters pass ownership through Replace; the outcome owns the slots in the order
 * they were added, which is also their index.
 */
#include "mod/oxelBase/SessionOutcome.h"

#include "tech/core/Exceptions.h"

namespace {

void Replace(std::unique_ptr<TQuestionState>& held, std::unique_ptr<TQuestionState> state)
{
    // Both pointers would own one object here, so the incoming one lets go without deleting it.
    if (held == state)  // the same object offered again: keep it, once
        (void)state.release();
    else
        held = std::move(state);
}

}  // namespace

void ToxSessionSlot::SetUserAnswer(std::unique_ptr<TQuestionState> state)
{
    Replace(userAnswer_, std::move(state));
}

void ToxSessionSlot::SetEmptyAnswer(std::unique_ptr<TQuestionState> state)
{
    Replace(emptyAnswer_, std::move(state));
}

void ToxSessionSlot::SetRightAnswer(std::unique_ptr<TQuestionState> state)
{
    Replace(rightAnswer_, std::move(state));
}

void ToxSessionOutcome::Add(std::unique_ptr<ToxSessionSlot> slot)
{
    OX_ASSERT(slot != nullptr);
    slots_.push_back(std::move(slot));
}

const ToxSessionSlot& ToxSessionOutcome::GetSlots(int index) const
{
    OX_ASSERT(index >= 0 && index < GetSlotCount());
    return *slots_[static_cast<size_t>(index)];
}

ToxSessionSlot& ToxSessionOutcome::GetSlots(int index)
{
    OX_ASSERT(index >= 0 && index < GetSlotCount());
    return *slots_[static_cast<size_t>(index)];
}

double ToxSessionOutcome::GetWeightRight() const
{
    double sum = 0;
    // A stored 0.5 at weight 4 beside an unanswered slot of weight 6 gives 2 here, against a total
    // of 10.
    for (const auto& s : slots_)
        if (s->PartRight != -1.0f)
            sum += static_cast<double>(s->PartRight) * s->Weight;
    return sum;
}

int64_t ToxSessionOutcome::GetWeightTotal() const
{
    int64_t sum = 0;
    for (const auto& s : slots_)
        sum += s->Weight;
    return sum;
}

#pragma once
// The outcome of one respondent's work: one slot per planned question with the answer given,
// what the question looks like unanswered and its right answer. The student's result is made
// from it; the test program and the local session build it.

#include <cstdint>
#include <memory>
#include <vector>

#include "mod/oxelBase/QuestionState.h"

class ToxSessionSlot {
public:
    float PartRight = -1.0f;  // -1 when no answer is stored
    int32_t Weight = 0;
    int32_t SourceIndex = 0;  // flat index of the source question in the test

    // Each takes the state and frees the one held before; the same object again does nothing.
    void SetUserAnswer(std::unique_ptr<TQuestionState> state);
    void SetEmptyAnswer(std::unique_ptr<TQuestionState> state);
    void SetRightAnswer(std::unique_ptr<TQuestionState> state);

    const TQuestionState* GetUserAnswer() const { return userAnswer_.get(); }
    const TQuestionState* GetEmptyAnswer() const { return emptyAnswer_.get(); }
    const TQuestionState* GetRightAnswer() const { return rightAnswer_.get(); }

private:
    std::unique_ptr<TQuestionState> userAnswer_;
    std::unique_ptr<TQuestionState> emptyAnswer_;
    std::unique_ptr<TQuestionState> rightAnswer_;
};

class ToxSessionOutcome {
public:
    ToxSessionOutcome() = default;
    ToxSessionOutcome(const ToxSessionOutcome&) = delete;
    ToxSessionOutcome& operator=(const ToxSessionOutcome&) = delete;

    void Add(std::unique_ptr<ToxSessionSlot> slot);
    int GetSlotCount() const { return static_cast<int>(slots_.size()); }
    // An index outside the slots is a programming error.
    const ToxSessionSlot& GetSlots(int index) const;
    ToxSessionSlot& GetSlots(int index);

    // Sum of part right x weight over the answered slots.
    double GetWeightRight() const;
    // Sum of the weights of all slots, answered or not.
    int64_t GetWeightTotal() const;

private:
    std::vector<std::unique_ptr<ToxSessionSlot>> slots_;
};

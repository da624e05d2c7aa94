#pragma once
// The answer state shared by the kinds that present content items as lists (classification,
// matching, ordering): one Int32 per shown item or position, -1 where nothing was placed. Each
// kind derives its own registered state class from it.

#include <cstdint>

#include "mod/oxelBase/QuestionState.h"
#include "tech/core/NumUtils.h"

class TMappingQuestionState : public TQuestionState {
    OX_CLASS(TMappingQuestionState, TQuestionState);

public:
    const TIntegerArray& GetAnswer() const { return answer_; }
    void SetAnswer(TIntegerArray answer);  // notifies
    // An array of the same length filled with -1 (the right answer stripped by Clear).
    void Blank();

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    // The array is replaced only once all of it was read.
    void LoadDataInternal(TBagReader& reader) override;

private:
    TIntegerArray answer_;
};

// True when every element lies in -1..count-1 and, with unique set, no value >= 0 occurs twice.
bool MappingFits(const TIntegerArray& mapping, int32_t count, bool unique);

#pragma once
// A question kind for the tests: a paper question whose answer state carries nothing, so that
// spawning exercises the modifiers and the question text alone.

#include "mod/oxelBase/PaperQuestion.h"

class TScriptProbeQuestionState : public TQuestionState {
    OX_CLASS(TScriptProbeQuestionState, TQuestionState);
};

class TScriptProbeQuestion : public TPaperQuestion {
    OX_CLASS(TScriptProbeQuestion, TPaperQuestion);

public:
    const TMetaClass& GetStateClass() const override
    {
        return TScriptProbeQuestionState::StaticClass();
    }
    bool IsStateCompatible(const TQuestionState& state) const override
    {
        return dynamic_cast<const TScriptProbeQuestionState*>(&state) != nullptr;
    }
};

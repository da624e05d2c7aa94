#pragma once
// The view of an ordering question: numbered slots on the left, the items to order on the
// right; the respondent drags each item into its position.

#include "mod/oxelVisual/DragQuestionForm.h"

class TSequenceQuestion;

class TSequenceQuestionForm : public TSlotQuestionForm {
    Q_OBJECT
    OX_CLASS(TSequenceQuestionForm, TSlotQuestionForm);

public:
    // An answer naming an item twice or one the question lacks raises
    // EIncompatibleQuestionState.
    explicit TSequenceQuestionForm(TQuestion& question);

    TSequenceQuestion& GetSequenceQuestion() const;

protected:
    TDragLayout PlaceControls(int boxWidth, int scrollBarWidth) override;
    TMappingQuestionState& AnswerState() const override;
};

#pragma once
// The view of a matching question: the base items on the left, each joined to a slot, and the
// matching items on the right; the respondent drags a matching item into the slot of its base
// item. The base items never move.

#include "mod/oxelVisual/DragQuestionForm.h"

class TBindQuestion;

class TBindQuestionForm : public TSlotQuestionForm {
    Q_OBJECT
    OX_CLASS(TBindQuestionForm, TSlotQuestionForm);

public:
    // An answer whose length is not the number of base items, or that names a matching item
    // twice or one the question lacks, raises EIncompatibleQuestionState.
    explicit TBindQuestionForm(TQuestion& question);

    TBindQuestion& GetBindQuestion() const;
    TPaperViewer& BaseItem(int index) const
    {
        return *FixedViewers().at(static_cast<size_t>(index));
    }

protected:
    TDragLayout PlaceControls(int boxWidth, int scrollBarWidth) override;
    TMappingQuestionState& AnswerState() const override;
};

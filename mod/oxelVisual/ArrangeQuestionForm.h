#pragma once
// The view of a classification question: a titled box per category on the left and the items
// to classify on the right; the respondent drags each item into the box of its category.

#include "mod/oxelVisual/DragQuestionForm.h"

class TArrangeQuestion;

class TArrangeQuestionForm : public TDragQuestionForm {
    Q_OBJECT
    OX_CLASS(TArrangeQuestionForm, TDragQuestionForm);

public:
    // An answer whose length is not the number of items, or that names a category the question
    // lacks, raises EIncompatibleQuestionState.
    explicit TArrangeQuestionForm(TQuestion& question);

    TArrangeQuestion& GetArrangeQuestion() const;
    TPaperViewer& CategoryTitle(int index) const
    {
        return *FixedViewers().at(static_cast<size_t>(index));
    }

protected:
    TDragLayout PlaceControls(int boxWidth, int scrollBarWidth) override;
    int TargetUnderCard(const QRect& card) const override;
    QColor NormalTargetColor(int target) const override;
    TIntegerArray DropAnswer(const TIntegerArray& answer, int card, int target) const override;
    TMappingQuestionState& AnswerState() const override;
};

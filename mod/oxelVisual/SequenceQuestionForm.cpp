/*
 * Presents a sequence question as one card per item, and places them by the answer held in the
 * question's state. The constructor checks kind and answer before adding any card.
 */
#include "mod/oxelVisual/SequenceQuestionForm.h"

#include <QFontMetrics>

#include "mod/oxelBase/SequenceQuestion.h"

OX_REGISTER_QUESTION_FORM(TSequenceQuestionForm);

TSequenceQuestionForm::TSequenceQuestionForm(TQuestion& question) : TSlotQuestionForm(question)
{
    TSequenceQuestion& q = ViewQuestionAs<TSequenceQuestion>(question, "SequenceQuestionForm");
    const TIntegerArray& answer = q.GetSequenceState().GetAnswer();
    CheckDragAnswer(answer, answer.size(), q.GetSequence().GetCount(), true);
    // Cards are added in item order, so a card's index is its item's index.
    for (int i = 0; i < q.GetSequence().GetCount(); ++i)
        AddCard(q.GetSequence().GetItems(i).Content());
}

TSequenceQuestion& TSequenceQuestionForm::GetSequenceQuestion() const
{
    return static_cast<TSequenceQuestion&>(Question());
}

TMappingQuestionState& TSequenceQuestionForm::AnswerState() const
{
    return GetSequenceQuestion().GetSequenceState();
}

TDragLayout TSequenceQuestionForm::PlaceControls(int boxWidth, int scrollBarWidth)
{
    // Card height depends on width, so PlaceSequence gets a function to measure with, not a fixed
    // height.
    return PlaceSequence(
        boxWidth, scrollBarWidth, CardCount(), AnswerState().GetAnswer(),
        [this](int width) { return MaxContentHeight(Cards(), width); },
        QFontMetrics(LabelFont()).height());
}

/*
 * Shows a matching question by checking its answer and adding the left items as fixed viewers and
 * the right ones as cards, while the slot form it derives from finds the slot under a card,
 * colours it and applies the drop.
 */
#include "mod/oxelVisual/BindQuestionForm.h"

#include "mod/oxelBase/BindQuestion.h"
#include "mod/paperUi/PaperViewer.h"

OX_REGISTER_QUESTION_FORM(TBindQuestionForm);

TBindQuestionForm::TBindQuestionForm(TQuestion& question) : TSlotQuestionForm(question)
{
    TBindQuestion& q = ViewQuestionAs<TBindQuestion>(question, "BindQuestionForm");
    // One entry per left item; true refuses a right item used twice, since its single card can lie
    // in only one slot.
    CheckDragAnswer(q.GetBindState().GetAnswer(), static_cast<size_t>(q.GetLeft().GetCount()),
                    q.GetRight().GetCount(), true);
    for (int i = 0; i < q.GetLeft().GetCount(); ++i)
        AddFixed(q.GetLeft().GetItems(i).Content(), true,
                 QString::fromUtf8("Пара ") + QString::number(i + 1));
    for (int i = 0; i < q.GetRight().GetCount(); ++i)
        AddCard(q.GetRight().GetItems(i).Content());
}

TBindQuestion& TBindQuestionForm::GetBindQuestion() const
{
    return static_cast<TBindQuestion&>(Question());
}

TMappingQuestionState& TBindQuestionForm::AnswerState() const
{
    return GetBindQuestion().GetBindState();
}

TDragLayout TBindQuestionForm::PlaceControls(int boxWidth, int scrollBarWidth)
{
    return PlaceBind(boxWidth, scrollBarWidth, CardCount(), AnswerState().GetAnswer(),
                     [this](int width) {
                         // Both columns share the larger height so that a base item lines up with
                         // its slot: 40 and 64 pixels give 64.
                         return std::max(MaxContentHeight(Cards(), width),
                                         MaxContentHeight(FixedViewers(), width));
                     });
}

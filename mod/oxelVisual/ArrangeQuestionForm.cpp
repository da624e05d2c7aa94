/*
 * Shows a classification question whose answer holds, for each item, its category or -1. The
 * constructor checks the answer, then creates the titles and cards. The base form calls the
 * overrides to lay them out, to find the box under a dragged card and to turn a drop into a new
 * answer.
 */
#include "mod/oxelVisual/ArrangeQuestionForm.h"

#include "mod/oxelBase/ArrangeQuestion.h"
#include "mod/oxelVisual/QuestionLayout.h"
#include "mod/paperUi/PaperViewer.h"

OX_REGISTER_QUESTION_FORM(TArrangeQuestionForm);

TArrangeQuestionForm::TArrangeQuestionForm(TQuestion& question) : TDragQuestionForm(question)
{
    TArrangeQuestion& q = ViewQuestionAs<TArrangeQuestion>(question, "ArrangeQuestionForm");
    // False lets several items share a category. The check comes first because PlaceArrange later
    // uses the answer's entries as indexes.
    CheckDragAnswer(q.GetArrangeState().GetAnswer(), static_cast<size_t>(q.GetRight().GetCount()),
                    q.GetCategoryCount(), false);
    for (int c = 0; c < q.GetCategoryCount(); ++c) {
        TPaperViewer& title = AddFixed(q.GetCategories(c).Title().Content(), false,
                                       QString::fromUtf8("Категория ") + QString::number(c + 1));
        title.SetColor(QColor(192, 192, 192));
    }
    for (int i = 0; i < q.GetRight().GetCount(); ++i)
        AddCard(q.GetRight().GetItems(i).Content());
}

TArrangeQuestion& TArrangeQuestionForm::GetArrangeQuestion() const
{
    return static_cast<TArrangeQuestion&>(Question());
}

TMappingQuestionState& TArrangeQuestionForm::AnswerState() const
{
    return GetArrangeQuestion().GetArrangeState();
}

TDragLayout TArrangeQuestionForm::PlaceControls(int boxWidth, int scrollBarWidth)
{
    return PlaceArrange(
        boxWidth, scrollBarWidth, static_cast<int>(FixedViewers().size()),
        AnswerState().GetAnswer(), [this](int width) { return MaxContentHeight(Cards(), width); },
        [this](int category, int width) {
            // The title takes the new width before it is measured, because its content height
            // depends on that width.
            TPaperViewer& title = CategoryTitle(category);
            title.resize(width, title.height());
            return title.GetContentHeight();
        });
}

int TArrangeQuestionForm::TargetUnderCard(const QRect& card) const
{
    return BoxUnderCard(card, Layout().Targets);
}

QColor TArrangeQuestionForm::NormalTargetColor(int) const
{
    return QColor::fromRgb(kEmptyTargetRgb);
}

TIntegerArray TArrangeQuestionForm::DropAnswer(const TIntegerArray& answer, int card,
                                               int target) const
{
    TIntegerArray result = answer;
    // A target of -1 is stored as it is and sends the card back to the pool. In {1, -1, 0}, card 1
    // dropped on box 1 gives {1, 1, 0}.
    result.at(static_cast<size_t>(card)) = target;
    return result;
}

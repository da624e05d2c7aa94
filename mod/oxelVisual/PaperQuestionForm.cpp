/*
 * Shows a question's paper text in a read-only viewer and shares the form's height between it and
 * a box that a derived view supplies. The constructor checks the question's kind before it reads
 * the paper. Shown then turns layout on, and each later resize runs MakeLayout again. Wheel turns
 * that the box ignores arrive at the form, which offers them to the text first and then to the box
 * from WheelBox.
 */
#include "mod/oxelVisual/PaperQuestionForm.h"

#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include "mod/oxelBase/PaperQuestion.h"
#include "mod/oxelVisual/QuestionLayout.h"
#include "mod/paperUi/PaperViewer.h"

TItemsBox::TItemsBox(QWidget* parent) : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    setWidgetResizable(false);
}

void TItemsBox::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        setFocus(Qt::MouseFocusReason);
    QScrollArea::mousePressEvent(event);
}

void TItemsBox::wheelEvent(QWheelEvent* event)
{
    // An ignored event goes on to the parent widget; handled here, it would scroll the box before
    // the text had its turn.
    event->ignore();
}

TPaperQuestionForm::TPaperQuestionForm(TQuestion& question) : TQuestionForm(question)
{
    // Called only for its exception: it makes the unchecked static_cast in GetPaperQuestion valid.
    ViewQuestionAs<TPaperQuestion>(question, "PaperQuestionForm");
    resize(405, 202);
    questionPaper_ = new TPaperViewer(this);
    questionPaper_->setObjectName("QuestionPaper");
    questionPaper_->setAccessibleName(QString::fromUtf8("Текст вопроса"));
    TBevel bevel;
    bevel.Kind = TBevelKind::Soft;
    bevel.Inner = TBevelCut::None;
    bevel.Outer = TBevelCut::Raised;
    bevel.Edges = beBottom;
    questionPaper_->SetBevel(bevel);
    questionPaper_->Paper().Assign(GetPaperQuestion().GetQuestion());
    questionPaper_->SetReadOnly(true);
    questionPaper_->setGeometry(0, 0, width(), height());
}

TPaperQuestion& TPaperQuestionForm::GetPaperQuestion() const
{
    return static_cast<TPaperQuestion&>(Question());
}

int TPaperQuestionForm::GetPreferredQuestionViewerHeight()
{
    // The text wraps at the viewer's own width, so that width must match the form's before the
    // content height is read.
    if (questionPaper_->width() != width())
        questionPaper_->resize(width(), questionPaper_->height());
    return questionPaper_->GetContentHeight() + questionPaper_->Bevel().Width;
}

void TPaperQuestionForm::Shown()
{
    shown_ = true;
    MakeLayout();
}

void TPaperQuestionForm::MakeLayout()
{
    questionPaper_->setGeometry(0, 0, width(), height());
}

void TPaperQuestionForm::SplitWithBox(QWidget& box, int boxNeeded)
{
    const int preferred = GetPreferredQuestionViewerHeight();
    const TTextItemsSplit split = SplitTextAndItems(preferred, boxNeeded, height());
    questionPaper_->setGeometry(0, 0, width(), split.TextHeight);
    box.setGeometry(0, split.TextHeight, width(), split.ItemsHeight);
}

void TPaperQuestionForm::resizeEvent(QResizeEvent* event)
{
    TQuestionForm::resizeEvent(event);
    // MakeLayout is virtual, so resizes before Shown are passed over; Shown lays out for whatever
    // size the form has by then.
    if (shown_)
        MakeLayout();
}

void TPaperQuestionForm::wheelEvent(QWheelEvent* event)
{
    const int delta = event->angleDelta().y();
    if (questionPaper_->HandleMouseWheel(event->modifiers(), delta, event->position().toPoint())) {
        event->accept();
        return;
    }
    QScrollArea* box = WheelBox();
    if (box && box->verticalScrollBar()->isVisible()) {
        QScrollBar* bar = box->verticalScrollBar();
        // One notch up (120) takes the bar from 100 to 60; setValue keeps the result within the
        // bar's range.
        bar->setValue(WheelScrollPosition(bar->value(), delta));
        event->accept();
        return;
    }
    event->ignore();
}

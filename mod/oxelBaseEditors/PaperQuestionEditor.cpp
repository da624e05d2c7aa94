/*
 * Lays out the question text above an area that derived forms fill with their controls, and
 * watches the question for as long as the form lives. The constructor registers the form as an
 * observer and the destructor removes it, so the question must outlive the form. Showing a marker
 * passes from the base form to the text here, and a false answer leaves the marker to the derived
 * form.
 */
#include "mod/oxelBaseEditors/PaperQuestionEditor.h"

#include <QVBoxLayout>

#include "mod/oxelBase/PaperQuestion.h"
#include "mod/oxelBase/QuestionMarkers.h"
#include "mod/oxelBaseEditors/EditorRows.h"
#include "mod/paperUi/PaperEditorFrame.h"
#include "tech/core/Exceptions.h"

OX_REGISTER_CLASS(TPaperQuestionEditorForm);

TPaperQuestionEditorForm::TPaperQuestionEditorForm(TQuestion& question, bool expandsQuestionText,
                                                   int panelHeight)
    : TQuestionEditorForm(question), expandsQuestionText_(expandsQuestionText)
{
    // PaperQuestion() casts without a check and relies on this one, so it has to come before the
    // first use below.
    OX_ASSERT(dynamic_cast<TPaperQuestion*>(&question) != nullptr);
    auto* body = new QVBoxLayout(&Body());
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    pnlQuestion_ = new QWidget(&Body());
    pnlQuestion_->setObjectName("pnlQuestion");
    auto* panel = new QVBoxLayout(pnlQuestion_);
    panel->setContentsMargins(10, 10, 10, 10);
    questionFrame_ = new TPaperEditorFrame(pnlQuestion_);
    questionFrame_->setObjectName("QuestionFrame");
    questionFrame_->SetModel(PaperQuestion().GetQuestion());
    questionFrame_->Viewer()->setAccessibleName("Текст вопроса");
    questionFrame_->UpdateControls();
    panel->addWidget(questionFrame_);
    body->addWidget(pnlQuestion_, 0);
    kindArea_ = new QVBoxLayout;
    kindArea_->setContentsMargins(0, 0, 0, 0);
    kindArea_->setSpacing(0);
    // The kind's area takes the spare height, while the text panel above has no stretch.
    body->addLayout(kindArea_, 1);
    if (expandsQuestionText_) {
        // A growing panel gets its height from MakeGrowing, so panelHeight matters only in the
        // other branch.
        MakeGrowing(*questionFrame_, *pnlQuestion_, 100);
    } else {
        pnlQuestion_->setMinimumHeight(panelHeight);
        body->setStretch(0, 0);
    }
    // The question observes its text and its other parts: one registration brings every
    // change the kind's controls make.
    question.AddObserver(*this);
}

TPaperQuestionEditorForm::~TPaperQuestionEditorForm()
{
    Question().RemoveObserver(*this);
}

TPaperQuestion& TPaperQuestionEditorForm::PaperQuestion() const
{
    return static_cast<TPaperQuestion&>(Question());
}

void TPaperQuestionEditorForm::FocusQuestionText()
{
    setFocus();
    questionFrame_->ShowControlPanel();
    questionFrame_->Viewer()->setFocus();
}

void TPaperQuestionEditorForm::SelectInViewer(TPaperViewer& viewer, int start, int length)
{
    // Focus comes first, so that the selection is the last thing done to the viewer.
    viewer.setFocus();
    viewer.SetSelection(start, length);
}

bool TPaperQuestionEditorForm::ShowMarker(const TQuestionMarker& marker)
{
    if (TQuestionEditorForm::ShowMarker(marker))
        return true;
    // Other kinds of marker give a null pointer here and are answered with false, without touching
    // the focus.
    const auto* text = dynamic_cast<const TContentPaperQuestionMarker*>(&marker);
    if (!text)
        return false;
    questionFrame_->ShowControlPanel();
    SelectInViewer(*questionFrame_->Viewer(), text->GetSpotStart(), text->GetSpotLength());
    return true;
}

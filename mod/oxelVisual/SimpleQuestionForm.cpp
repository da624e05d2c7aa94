/*
 * Builds the answer row under the question text and keeps it in step with the question's state.
 * The constructor fills the edit from the state and then connects it, after which AnswerChanged
 * writes each change back and restores the stored text when the state refuses one. Read-only mode
 * locks the edit, and Shown then gives the focus to the question text instead. The event filter on
 * the edit handles Esc and the cursor position on entry.
 */
#include "mod/oxelVisual/SimpleQuestionForm.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <algorithm>

#include "mod/oxelBase/SimpleQuestion.h"
#include "mod/paperUi/PaperViewer.h"
#include "tech/ui/CommandGuard.h"
#include "tech/ui/SystemUi.h"

OX_REGISTER_QUESTION_FORM(TSimpleQuestionForm);

TSimpleQuestionForm::TSimpleQuestionForm(TQuestion& question) : TPaperQuestionForm(question)
{
    ViewQuestionAs<TSimpleQuestion>(question, "SimpleQuestionForm");
    pnlAnswer_ = new QWidget(this);
    pnlAnswer_->setObjectName("pnlAnswer");
    pnlAnswer_->setAutoFillBackground(true);
    // Its own colours, not the button face the form fills with.
    pnlAnswer_->setBackgroundRole(QPalette::Window);
    QPalette panel = pnlAnswer_->palette();
    panel.setColor(QPalette::Window, QColor(192, 192, 192));
    pnlAnswer_->setPalette(panel);
    auto* row = new QHBoxLayout(pnlAnswer_);
    row->setContentsMargins(8, 8, 8, 8);
    lblAnswer_ = new QLabel(QString::fromUtf8("Ответ:"), pnlAnswer_);
    lblAnswer_->setObjectName("lblAnswer");
    QFont bold = lblAnswer_->font();
    bold.setBold(true);
    lblAnswer_->setFont(bold);
    QPalette black = lblAnswer_->palette();
    black.setColor(QPalette::WindowText, Qt::black);
    lblAnswer_->setPalette(black);
    lblAnswer_->setForegroundRole(QPalette::WindowText);
    edtAnswer_ = new QLineEdit(pnlAnswer_);
    edtAnswer_->setObjectName("edtAnswer");
    lblAnswer_->setBuddy(edtAnswer_);
    QFont mono("Courier New");
    mono.setStyleHint(QFont::Monospace);
    mono.setPointSize(10);
    edtAnswer_->setFont(mono);
    QPalette field = edtAnswer_->palette();
    field.setColor(QPalette::Base, Qt::white);
    field.setColor(QPalette::Text, QColor(0, 0, 128));
    edtAnswer_->setPalette(field);
    edtAnswer_->setMaxLength(TSimpleQuestion::GetMaxAnswerLength());
    edtAnswer_->setText(QString::fromStdString(GetSimpleQuestion().GetSimpleState().GetAnswer()));
    edtAnswer_->installEventFilter(this);
    row->addWidget(lblAnswer_);
    row->addWidget(edtAnswer_, 1);
    row->setAlignment(Qt::AlignTop);
    // Connected after the first setText, so showing the stored answer does not write it back to
    // the state.
    connect(edtAnswer_, &QLineEdit::textChanged, this, &TSimpleQuestionForm::AnswerChanged);
    setFocusProxy(edtAnswer_);
}

TSimpleQuestion& TSimpleQuestionForm::GetSimpleQuestion() const
{
    // The cast is unchecked: it relies on the form being made for a TSimpleQuestion.
    return static_cast<TSimpleQuestion&>(Question());
}

void TSimpleQuestionForm::AnswerChanged(const QString& text)
{
    TSimpleQuestionState& state = GetSimpleQuestion().GetSimpleState();
    try {
        state.SetAnswer(text.toStdString());
    } catch (const std::exception& e) {
        // The state kept its text; the edit shows it again.
        const QSignalBlocker block(edtAnswer_);
        // With signals on, this would emit textChanged and enter AnswerChanged again from its own
        // handler.
        edtAnswer_->setText(QString::fromStdString(state.GetAnswer()));
        ShowException(e);
    }
}

void TSimpleQuestionForm::SetReadOnly(bool value)
{
    // Read before the base class takes the new value; only the step from editable to read-only has
    // to drop the history.
    const bool was = ReadOnly();
    TPaperQuestionForm::SetReadOnly(value);
    edtAnswer_->setReadOnly(value);
    if (value && !was) {
        // No undo may bring back an answer typed before.
        const QString text = edtAnswer_->text();
        const QSignalBlocker block(edtAnswer_);
        // The text is the same, but setText clears the undo and redo history.
        edtAnswer_->setText(text);
    }
}

void TSimpleQuestionForm::Shown()
{
    // The mode is looked at here, so SetReadOnly has to come before Shown for the focus to start
    // on the question text.
    if (ReadOnly()) {
        // The text is what there is to read: it comes first.
        QuestionPaper().setFocusPolicy(Qt::StrongFocus);
        setFocusProxy(&QuestionPaper());
        QWidget::setTabOrder(&QuestionPaper(), edtAnswer_);
    }
    TPaperQuestionForm::Shown();
}

void TSimpleQuestionForm::MakeLayout()
{
    // The answer row keeps at least 45 pixels while the form has them. With a height of 400, a
    // preferred 500 is cut to 355 and leaves 45; a preferred 200 leaves 200. At a height of 30 the
    // text gets 0 and the row all 30.
    const int text = std::min(GetPreferredQuestionViewerHeight(), std::max(height() - 45, 0));
    QuestionPaper().setGeometry(0, 0, width(), text);
    pnlAnswer_->setGeometry(0, text, width(), height() - text);
}

bool TSimpleQuestionForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == edtAnswer_) {
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
            return true;  // swallowed: Esc must not close the window around the view
        if (event->type() == QEvent::FocusIn) {
            // After the edit's own focus handling, which selects everything on Tab.
            QLineEdit* edit = edtAnswer_;
            // end(false) drops the selection and puts the cursor after the last character, so the
            // next key adds to the answer instead of replacing it.
            TCommandGuard::Post(edit, [edit] { edit->end(false); });
        }
    }
    return TPaperQuestionForm::eventFilter(watched, event);
}

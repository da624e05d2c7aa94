/*
 * Shows the options of a choice question and writes the student's ticks straight into the
 * question's state. A click on an option's text and a digit key both end in a click on its button;
 * the button's toggled signal is what changes the state, and the option colours are then redrawn
 * from it. Buttons and viewers are created in pairs, so one index serves both lists and the answer
 * number. Read-only mode closes each of these routes.
 */
#include "mod/oxelVisual/TestQuestionForm.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QKeySequence>
#include <QRadioButton>
#include <QStyle>

#include "mod/oxelBase/TestQuestion.h"
#include "mod/oxelVisual/QuestionLayout.h"
#include "mod/paperUi/PaperViewer.h"
#include "tech/ui/KeyRoutes.h"

OX_REGISTER_QUESTION_FORM(TTestQuestionForm);

TTestQuestionForm::TTestQuestionForm(TQuestion& question) : TPaperQuestionForm(question)
{
    TTestQuestion& q = ViewQuestionAs<TTestQuestion>(question, "TestQuestionForm");
    sbxAnswers_ = new TItemsBox(this);
    sbxAnswers_->setObjectName("sbxAnswers");
    sbxAnswers_->setAccessibleName(QString::fromUtf8("Варианты ответа"));
    answers_ = new QWidget;
    answers_->setObjectName("Answers");
    answers_->setAutoFillBackground(true);
    answers_->setBackgroundRole(QPalette::Window);
    // The options read as on paper: a whole light palette built from the panel's grey, so the
    // marks keep their look on a dark desktop (a light window colour alone inverts them).
    answers_->setPalette(QPalette(QColor(232, 232, 232)));
    sbxAnswers_->setWidget(answers_);
    const bool single = q.GetSingleChoice();
    const TTestQuestionState& state = q.GetTestState();
    for (int i = 0; i < q.GetAnswerCount(); ++i) {
        const QString number = QString::number(i + 1);
        QAbstractButton* button = single ? static_cast<QAbstractButton*>(new QRadioButton(answers_))
                                         : new QCheckBox(answers_);
        button->setObjectName("btnAnswer" + number);
        button->setAccessibleName(QString::fromUtf8("Вариант ") + number);
        // Without focus of their own the buttons leave the keyboard to the answers box and this
        // form, where keyPressEvent turns digits into clicks.
        button->setFocusPolicy(Qt::NoFocus);
        // Only the first nine options have a one-digit key; a tenth would need "10", which
        // keyPressEvent cannot match.
        if (i < 9)
            SetKeyRoute(*button, QKeySequence(number));  // its digit, see keyPressEvent
        // Set before toggled is connected, so restoring a saved answer does not run AnswerToggled
        // and write to the state while the lists are half built.
        button->setChecked(state.AnswerPresent(i));
        button->resize(20, button->sizeHint().height());
        // The state, not the click: assistive tools toggle a button without clicking it.
        connect(button, &QAbstractButton::toggled, this,
                [this, i](bool checked) { AnswerToggled(i, checked); });
        buttons_.push_back(button);
        auto* viewer = new TPaperViewer(answers_);
        viewer->setObjectName("Answer" + number);
        viewer->setAccessibleName(QString::fromUtf8("Вариант ") + number);
        viewer->SetHideScrollBar(true);
        viewer->Paper().Assign(q.GetAnswers(i).GetPaper());
        viewer->SetReadOnly(true);
        connect(viewer, &TPaperViewer::Clicked, this, [this, i] { AnswerPaperClick(i); });
        viewers_.push_back(viewer);
    }
    ColorAnswers();
    setFocusProxy(sbxAnswers_);
}

TTestQuestion& TTestQuestionForm::GetTestQuestion() const
{
    return static_cast<TTestQuestion&>(Question());
}

void TTestQuestionForm::ColorAnswers()
{
    const TTestQuestionState& state = GetTestQuestion().GetTestState();
    for (size_t i = 0; i < viewers_.size(); ++i)
        viewers_[i]->SetColor(state.AnswerPresent(static_cast<int32_t>(i))
                                  ? QColor::fromRgb(kChosenRgb)
                                  : QColor(Qt::white));
}

void TTestQuestionForm::AnswerToggled(int index, bool checked)
{
    if (ReadOnly())
        return;
    TTestQuestionState& state = GetTestQuestion().GetTestState();
    // A single choice replaces the whole set: with option 1 chosen, picking option 3 leaves just
    // index 2. A button cleared by the loop re-enters this method with checked false and removes
    // only its own index, so the new answer stays.
    if (checked && GetTestQuestion().GetSingleChoice()) {
        state.SetAnswers({index});
        for (QAbstractButton* other : buttons_)
            if (other != buttons_[static_cast<size_t>(index)])
                other->setChecked(false);
    } else if (checked) {
        state.AddAnswer(index);
    } else {
        state.RemoveAnswer(index);
    }
    ColorAnswers();
}

void TTestQuestionForm::AnswerPaperClick(int index)
{
    if (!ReadOnly())
        ClickButton(*buttons_[static_cast<size_t>(index)]);
}

// A repeated digit clears a check box but leaves a chosen radio button as it is.
void TTestQuestionForm::ClickButton(QAbstractButton& button)
{
    // A radio button is checked, a check box toggled; the answer follows the state.
    button.click();
}

void TTestQuestionForm::SetReadOnly(bool value)
{
    TPaperQuestionForm::SetReadOnly(value);
    for (QAbstractButton* button : buttons_)
        button->setEnabled(!value);
}

void TTestQuestionForm::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    // Keypad digits pass too, as only Ctrl and Alt are excluded. With four options, 3 clicks
    // buttons_[2], while 7 is left to the base class.
    if (!ReadOnly() && key >= Qt::Key_1 && key <= Qt::Key_9 &&
        !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        const int digit = key - Qt::Key_0;
        if (digit <= OptionCount()) {
            ClickButton(*buttons_[static_cast<size_t>(digit - 1)]);
            sbxAnswers_->ensureWidgetVisible(viewers_[static_cast<size_t>(digit - 1)], 0, 0);
            event->accept();
            return;
        }
    }
    TPaperQuestionForm::keyPressEvent(event);
}

void TTestQuestionForm::MakeLayout()
{
    const int boxWidth = width();
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, sbxAnswers_);
    const int w = ChoiceViewerWidth(boxWidth, bar);
    std::vector<int> heights;
    int buttonHeight = 0;
    for (size_t i = 0; i < viewers_.size(); ++i) {
        // The width must be set first, since the content height is measured at the viewer's
        // current width; the old height stays until the rows are placed.
        viewers_[i]->resize(w, viewers_[i]->height());
        heights.push_back(viewers_[i]->GetContentHeight());
        buttonHeight = std::max(buttonHeight, buttons_[i]->height());
    }
    const TChoiceLayout l = LayOutChoices(boxWidth, bar, heights, buttonHeight);
    for (size_t i = 0; i < viewers_.size(); ++i) {
        // The buttons are 20 wide from x 10 and end at 30, so text starting at 35 keeps a gap of
        // 5.
        viewers_[i]->setGeometry(35, l.Tops[i], l.ViewerWidth, heights[i]);
        buttons_[i]->move(10, l.Tops[i]);
    }
    SplitWithBox(*sbxAnswers_, l.Needed);
    // Read after SplitWithBox, so that any change it makes to the box is already in the viewport
    // width.
    answers_->resize(sbxAnswers_->viewport()->width(), l.SpacerTop + 15);
}

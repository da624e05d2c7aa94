/*
 * Edits a test question as a list of rows, one for each answer option, with the option's text, a
 * box for "right" and pictures for its flags. The question holds the data, and a row's position
 * equals its answer's index: adding appends a row, while deleting and moving drop the rows, change
 * the question and build them anew. The option a command works on is not stored but found from the
 * keyboard focus. A change of the right-answer box, by mouse, key or menu, ends in RightToggled,
 * which writes it to the question. The rows come into being in Shown, not in the constructor.
 */
#include "mod/oxelBaseEditors/TestQuestionEditor.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QToolBar>
#include <QVBoxLayout>

#include "mod/oxelBase/QuestionMarkers.h"
#include "mod/oxelBase/TestQuestion.h"
#include "mod/oxelBaseEditors/EditorRows.h"
#include "mod/paperUi/PaperEditorFrame.h"
#include "tech/core/Exceptions.h"
#include "tech/ui/CommandIcons.h"
#include "tech/ui/KeyRoutes.h"

OX_REGISTER_QUESTION_EDITOR(TTestQuestionEditorForm);

namespace {

const QColor kRightColor(255, 255, 128);
const QColor kPlainColor(255, 255, 255);

QLabel* AddPicture(QWidget& parent, const char* name, TCommandIcon icon, const char* hint)
{
    auto* picture = new QLabel(&parent);
    picture->setObjectName(name);
    picture->setPixmap(CommandIcon(icon).pixmap(16, 16));
    picture->setToolTip(hint);
    return picture;
}

}  // namespace

TTestQuestionEditorForm::TTestQuestionEditorForm(TQuestion& question)
    : TPaperQuestionEditorForm(question, true)
{
    // TestQuestion() casts statically on the strength of this check.
    OX_ASSERT(dynamic_cast<TTestQuestion*>(&question) != nullptr);
    setObjectName("TestQuestionEditorForm");
    actAddAnswer_ = AddToolAction("actAddAnswer", "Добавить вариант ответа (F5)",
                                  CommandIcon(TCommandIcon::Add));
    actDeleteAnswer_ = AddToolAction("actDeleteAnswer", "Удалить выбранный вариант ответа",
                                     CommandIcon(TCommandIcon::Delete));
    ToolBar().addSeparator();
    actMoveUp_ = AddToolAction("actMoveUp", "Переместить выбранный вариант ответа выше",
                               CommandIcon(TCommandIcon::MoveUp));
    actMoveDown_ = AddToolAction("actMoveDown", "Переместить выбранный вариант ответа ниже",
                                 CommandIcon(TCommandIcon::MoveDown));
    ToolBar().addSeparator();
    actAddNoAnswersAnswer_ =
        AddToolAction("actAddNoAnswersAnswer", "Добавить вариант \"Верных ответов нет\" (F6)",
                      CommandIcon(TCommandIcon::NoRightAnswer));
    actFixPosition_ =
        AddToolAction("actFixPosition", "Зафиксировать положение выбранного варианта ответа",
                      CommandIcon(TCommandIcon::FixPosition));
    actFixPosition_->setCheckable(true);
    // The bar's buttons take no focus: the editor takes F5 and F6, and each option's menu (the
    // Menu key) holds the commands on the option, which apply only while an option has the focus.
    const auto button = [this](QAction* action) {
        return qobject_cast<QAbstractButton*>(ToolBar().widgetForAction(action));
    };
    SetKeyRoute(*button(actAddAnswer_), QKeySequence(Qt::Key_F5));
    SetKeyRoute(*button(actAddNoAnswersAnswer_), QKeySequence(Qt::Key_F6));
    for (QAction* onOption : {actDeleteAnswer_, actMoveUp_, actMoveDown_, actFixPosition_})
        SetKeyRoute(*button(onOption), QKeySequence(Qt::Key_Menu));
    // The right-answer box takes no Tab (the option's text does); its key is this command's,
    // also in each option's menu.
    actRightAnswer_ = new QAction("&Правильный ответ", this);
    actRightAnswer_->setObjectName("actRightAnswer");
    actRightAnswer_->setCheckable(true);
    actRightAnswer_->setShortcut(QKeySequence(Qt::Key_F7));
    // The key works while the focus is anywhere inside this editor. For that the action must also
    // be added to the widget, as is done next.
    actRightAnswer_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(actRightAnswer_);
    // Connected to triggered, not toggled: UpdateActions sets the check mark from the question,
    // and setChecked emits only toggled, so showing the state does not change the answer.
    connect(actRightAnswer_, &QAction::triggered, this,
            &TTestQuestionEditorForm::ToggleCurrentRight);
    connect(actAddAnswer_, &QAction::triggered, this, &TTestQuestionEditorForm::AddAnswer);
    connect(actAddNoAnswersAnswer_, &QAction::triggered, this,
            &TTestQuestionEditorForm::AddNoAnswersAnswer);
    connect(actDeleteAnswer_, &QAction::triggered, this, &TTestQuestionEditorForm::DeleteAnswer);
    connect(actMoveUp_, &QAction::triggered, this, [this] { MoveAnswer(-1); });
    connect(actMoveDown_, &QAction::triggered, this, [this] { MoveAnswer(1); });
    connect(actFixPosition_, &QAction::triggered, this, &TTestQuestionEditorForm::FixPosition);

    sbxAnswers_ = new TEditorRowList(&Body());
    KindArea().addWidget(sbxAnswers_, 1);
    // Which option is worked on follows the focus.
    appSignals_.OnFocusChanged([this](QWidget*, QWidget*) { UpdateActions(); });
    UpdateActions();
}

TTestQuestion& TTestQuestionEditorForm::TestQuestion() const
{
    return static_cast<TTestQuestion&>(Question());
}

void TTestQuestionEditorForm::Shown()
{
    RebuildRows();
}

// Negative when the focus is outside the options' rows. The value is read from the live focus, so
// it must be taken before anything that destroys rows or moves the focus.
int TTestQuestionEditorForm::CurrentAnswer() const
{
    return sbxAnswers_->FrameRowOf(QApplication::focusWidget());
}

// With four options, option 0 can only move down and option 3 only up, since 3 < 4 - 1 fails. The
// tests for current >= 0 come first so that no answer is asked for at a negative index. Only one
// "no right answers" option is allowed, so its command goes off once there is one.
void TTestQuestionEditorForm::UpdateActions()
{
    const TTestQuestion& q = TestQuestion();
    const int count = q.GetAnswerCount();
    const int current = CurrentAnswer();
    actAddAnswer_->setEnabled(count < kMaxAnswers);
    actAddNoAnswersAnswer_->setEnabled(count < kMaxAnswers &&
                                       !q.HasAnswerWithFlags(tafNegative, tafNegative));
    actDeleteAnswer_->setEnabled(current >= 0);
    actMoveUp_->setEnabled(current > 0);
    actMoveDown_->setEnabled(current >= 0 && current < count - 1);
    actFixPosition_->setEnabled(current >= 0);
    actFixPosition_->setChecked(current >= 0 && q.GetAnswers(current).IsFixed());
    actRightAnswer_->setEnabled(current >= 0);
    actRightAnswer_->setChecked(current >= 0 && q.GetTestState().AnswerPresent(current));
}

// ---- rows

void TTestQuestionEditorForm::AddRowFor(int index)
{
    // Rows can only be appended in order. The name, the caption and the box's index are fixed here
    // and would be wrong for a row put in the middle. The caption counts from one: index 0 reads
    // "Вариант ответа 1".
    OX_ASSERT(index == sbxAnswers_->RowCount());
    TTestAnswer& answer = TestQuestion().GetAnswers(index);
    TEditorRow& row = sbxAnswers_->AddRow();
    TPaperEditorFrame& frame =
        row.AddPaperFrame(answer.GetPaper(), QString("Вариант ответа %1").arg(index + 1));
    frame.setObjectName(QString("AnswerFrame%1").arg(index));

    auto* box = new QCheckBox(&row);
    box->setObjectName("cbRight");
    box->setToolTip("Индикатор правильного ответа");
    box->setAccessibleName("Индикатор правильного ответа");
    box->setFocusPolicy(Qt::ClickFocus);
    // Set before the signal is connected, so loading the state does not write it back to the
    // question.
    box->setChecked(TestQuestion().GetTestState().AnswerPresent(index));
    // RightToggled reads the index from here. It holds until the order of answers changes, which
    // is why moving and deleting rebuild the rows.
    box->setProperty("oxIndex", index);
    box->installEventFilter(this);
    SetKeyRoute(*box, actRightAnswer_->shortcut());
    // The state, not the click: assistive tools toggle the box without clicking it.
    connect(box, &QCheckBox::toggled, this,
            [this, box](bool checked) { RightToggled(*box, checked); });
    row.Side().insertWidget(0, box);
    frame.MainMenu()->addSeparator();
    frame.MainMenu()->addAction(actRightAnswer_);
    frame.MainMenu()->addSeparator();
    frame.MainMenu()->addActions({actDeleteAnswer_, actMoveUp_, actMoveDown_, actFixPosition_});

    QLabel* fixed = AddPicture(row, "imgFixedPosition", TCommandIcon::FixPosition,
                               "Положение этого варианта ответа фиксировано\n (не будет "
                               "изменяться при перемешивании ответов)");
    fixed->setVisible(answer.IsFixed());
    row.Side().insertWidget(1, fixed);
    QLabel* negative = AddPicture(row, "imgNoRightAnswers", TCommandIcon::NoRightAnswer,
                                  "Вариант \"Верных ответов нет\"");
    negative->setVisible(answer.IsNegative());
    row.Side().insertWidget(2, negative);
    Recolor(index);
}

void TTestQuestionEditorForm::RebuildRows()
{
    // Clearing the list does away with the boxes, so a remembered press must not outlive them.
    pendingCheckBox_ = nullptr;
    // Repainting is off while the rows are replaced, so the list does not flicker through its
    // half-built states.
    sbxAnswers_->setUpdatesEnabled(false);
    sbxAnswers_->Clear();
    for (int i = 0; i < TestQuestion().GetAnswerCount(); ++i)
        AddRowFor(i);
    sbxAnswers_->setUpdatesEnabled(true);
    UpdateActions();
}

void TTestQuestionEditorForm::Recolor(int index)
{
    TEditorRow& row = sbxAnswers_->Row(index);
    const bool right = TestQuestion().GetTestState().AnswerPresent(index);
    row.Frames()[0]->Viewer()->SetColor(right ? kRightColor : kPlainColor);
}

// An index outside the rows is allowed and only refreshes the actions; deleting the last remaining
// option comes here with -1.
void TTestQuestionEditorForm::FocusAnswer(int index)
{
    if (index < 0 || index >= sbxAnswers_->RowCount()) {
        UpdateActions();
        return;
    }
    TPaperEditorFrame& frame = *sbxAnswers_->Row(index).Frames()[0];
    frame.ShowControlPanel();
    frame.Viewer()->setFocus();
    // A new row has no final geometry yet, so the list is laid out before it is scrolled;
    // otherwise it could scroll to the wrong place. The 10 is the margin kept above and below the
    // frame.
    sbxAnswers_->LayOut();
    sbxAnswers_->ensureWidgetVisible(&frame, 0, 10);
    UpdateActions();
}

// ---- operations

void TTestQuestionEditorForm::AddAnswer()
{
    // F5 calls this method directly and so passes by the action's enabled state, which makes the
    // limit worth testing again.
    if (TestQuestion().GetAnswerCount() >= kMaxAnswers)
        return;
    TestQuestion().AddAnswer();
    // The new answer is the last one, so a single row is enough: with three answers before, it
    // gets index 3, equal to the row count.
    AddRowFor(TestQuestion().GetAnswerCount() - 1);
    FocusAnswer(TestQuestion().GetAnswerCount() - 1);
}

void TTestQuestionEditorForm::AddNoAnswersAnswer()
{
    // F6 does not go through the action either. Refreshing the actions first and then asking this
    // one keeps the conditions in one place, UpdateActions.
    UpdateActions();
    if (!actAddNoAnswersAnswer_->isEnabled())
        return;
    TestQuestion().AddNoCorrectAnswer();
    AddRowFor(TestQuestion().GetAnswerCount() - 1);
    FocusAnswer(TestQuestion().GetAnswerCount() - 1);
}

void TTestQuestionEditorForm::DeleteAnswer()
{
    const int current = CurrentAnswer();
    if (current < 0)
        return;
    // The frames work on the answers' papers, so they are dropped before an answer is destroyed.
    // The current index was read earlier because the focus goes with the rows.
    sbxAnswers_->Clear();
    TestQuestion().DeleteAnswer(current);
    RebuildRows();
    // The option that moved up into the gap gets the focus, or the new last one: deleting index 2
    // of three leaves two, and min(2, 1) gives 1.
    FocusAnswer(std::min(current, TestQuestion().GetAnswerCount() - 1));
}

void TTestQuestionEditorForm::MoveAnswer(int delta)
{
    const int current = CurrentAnswer();
    const int target = current + delta;
    // The test of current is needed beside those of target: with no current option, a step of 1
    // gives target 0, which looks like a valid place.
    if (current < 0 || target < 0 || target >= TestQuestion().GetAnswerCount())
        return;
    // Rows are cleared before the answers change places, so no frame is left attached to an index
    // that has moved.
    sbxAnswers_->Clear();
    TestQuestion().GetAnswers(current).SetIndex(target);
    RebuildRows();
    FocusAnswer(target);
}

void TTestQuestionEditorForm::FixPosition()
{
    const int current = CurrentAnswer();
    if (current < 0)
        return;
    TTestAnswer& answer = TestQuestion().GetAnswers(current);
    // Flips the one flag and leaves the others, such as the negative one, as they are. The row
    // keeps its place, so its picture is updated without a rebuild.
    answer.SetFlags(answer.GetFlags() ^ tafFixed);
    sbxAnswers_->Row(current).findChild<QLabel*>("imgFixedPosition")->setVisible(answer.IsFixed());
    UpdateActions();
}

// The single point where a box's state reaches the question. The remembered press is dropped here,
// since the click made from it has now taken effect.
void TTestQuestionEditorForm::RightToggled(QCheckBox& box, bool checked)
{
    pendingCheckBox_ = nullptr;
    const int index = box.property("oxIndex").toInt();
    if (checked)
        TestQuestion().GetTestState().AddAnswer(index);
    else
        TestQuestion().GetTestState().RemoveAnswer(index);
    Recolor(index);
    UpdateActions();
}

// Toggles the box rather than the question, so the change takes the same way as a mouse click,
// through RightToggled.
void TTestQuestionEditorForm::ToggleCurrentRight()
{
    const int current = CurrentAnswer();
    if (current >= 0)
        sbxAnswers_->Row(current).findChild<QCheckBox*>("cbRight")->toggle();
    // Triggering has already flipped the action's own check mark. With no current option nothing
    // else changed, and this puts the mark back.
    UpdateActions();
}

// Pressing a box moves the focus, which can shift the layout before the button is released. So a
// left press is remembered here, and the release on the same box counts as a click wherever the
// pointer then is.
bool TTestQuestionEditorForm::eventFilter(QObject* watched, QEvent* event)
{
    auto* box = qobject_cast<QCheckBox*>(watched);
    if (box && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        pendingCheckBox_ = box;
    } else if (box && event->type() == QEvent::MouseButtonRelease &&
               static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
               pendingCheckBox_ == box) {
        // The box may no longer lie under the mouse: the press still counts as a click.
        box->setDown(false);
        box->click();
        // The release is swallowed, as the box would otherwise handle it too and could toggle a
        // second time.
        return true;
    }
    return TPaperQuestionEditorForm::eventFilter(watched, event);
}

// The keys call the methods directly, which therefore check for themselves whether an answer may
// be added. Other keys go on to the base class.
void TTestQuestionEditorForm::keyPressEvent(QKeyEvent* event)
{
    if (IsPlainKey(*event, Qt::Key_F5)) {
        AddAnswer();
        event->accept();
        return;
    }
    if (IsPlainKey(*event, Qt::Key_F6)) {
        AddNoAnswersAnswer();
        event->accept();
        return;
    }
    TPaperQuestionEditorForm::keyPressEvent(event);
}

// The base class is tried first, and only a marker it does not handle is taken as one for an
// answer option. The result tells whether the spot was shown.
bool TTestQuestionEditorForm::ShowMarker(const TQuestionMarker& marker)
{
    if (TPaperQuestionEditorForm::ShowMarker(marker))
        return true;
    const auto* option = dynamic_cast<const TTestQuestionAnswerMarker*>(&marker);
    // A marker holds an index from the time of the search, and the options may have changed since,
    // so it is checked against the rows there are now.
    if (!option || option->GetAnswerIndex() < 0 ||
        option->GetAnswerIndex() >= sbxAnswers_->RowCount())
        return false;
    // The row is focused and scrolled into view before the spot in it is selected.
    FocusAnswer(option->GetAnswerIndex());
    SelectInViewer(*sbxAnswers_->Row(option->GetAnswerIndex()).Frames()[0]->Viewer(),
                   option->GetSpotStart(), option->GetSpotLength());
    return true;
}

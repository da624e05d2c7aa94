/*
 * Runs a student's test window: it shows one question at a time, passes answers to the connector
 * and ends the session on closing. SetConnector must come before Init, which loads the stage and
 * the questions and opens the first view. The viewer edits a clone of the stored question; on each
 * notice from it UpdateActions compares the clone's version with a baseline, and while they differ
 * only answering is possible. Answer copies the clone's state back, marks the record and submits
 * it, and the connector's reply arrives in ConnectorAnswerSet, perhaps before Answer has finished.
 */
#include "mod/oxelVisual/TestStudentForm.h"

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "mod/oxelBase/Question.h"
#include "mod/oxelBase/SessionRecords.h"
#include "mod/oxelBaseUi/QuestionForm.h"
#include "mod/oxelVisual/ProgressDiagram.h"
#include "mod/oxelVisual/QuestionBrowser.h"
#include "mod/oxelVisual/SessionDisplay.h"
#include "mod/oxelVisual/TestSessionConnector.h"
#include "mod/quarShell/MainForm.h"
#include "tech/core/Exceptions.h"
#include "tech/core/SysUtils.h"
#include "tech/core/Threads.h"
#include "tech/ui/CommandGuard.h"
#include "tech/ui/CommandIcons.h"
#include "tech/ui/DialogSeams.h"
#include "tech/ui/FormUtils.h"
#include "tech/ui/ReadableColour.h"
#include "tech/ui/SystemUi.h"

ToxTestStudentForm::ToxTestStudentForm(QWidget* parent)
    : TBasicForm(parent), stage_(std::make_unique<ToxTestStage>())
{
    setObjectName("TestStudentForm");
    auto action = [this](const char* name, const char* caption, const char* hint,
                         QKeySequence key) {
        auto* a = new QAction(QString::fromUtf8(caption), this);
        a->setObjectName(name);
        if (hint)
            a->setToolTip(QString::fromUtf8(hint));
        a->setShortcut(key);
        a->setShortcutContext(Qt::WindowShortcut);
        addAction(a);
        return a;
    };
    actBack_ = action("actBack", "Назад", "Перейти к предыдущему вопросу", Qt::Key_F2);
    actBack_->setIcon(CommandIcon(TCommandIcon::Back));
    actForward_ = action("actForward", "Вперед", "Перейти к следующему вопросу", Qt::Key_F3);
    actForward_->setIcon(CommandIcon(TCommandIcon::Forward));
    // No shortcut here: keyPressEvent turns Enter into an answer while this action is enabled.
    actAnswer_ = action("actAnswer", "Ответить", nullptr, {});
    actFinish_ = action("actFinish", "Завершить работу", nullptr, Qt::Key_F4);
    // Its button takes no focus: F5 opens the browser from the keyboard.
    actBrowse_ = action("actBrowse", "Обзор", "Обзор вопросов (F5)", Qt::Key_F5);
    connect(actBack_, &QAction::triggered, this, [this] { GoBack(); });
    connect(actForward_, &QAction::triggered, this, [this] { GoForward(); });
    connect(actAnswer_, &QAction::triggered, this, [this] { Answer(); });
    connect(actFinish_, &QAction::triggered, this, [this] { close(); });
    connect(actBrowse_, &QAction::triggered, this, [this] { Browse(); });
    BuildPanels();

    timer_ = new TGuardedTimer(this);
    timer_->setObjectName("Timer");
    timer_->SetInterval(1000);
    connect(timer_, &TGuardedTimer::Timeout, this, [this] { UpdateTime(); });
    tmBlink_ = new TGuardedTimer(this);
    tmBlink_->setObjectName("tmBlink");
    tmBlink_->SetInterval(250);
    connect(tmBlink_, &TGuardedTimer::Timeout, this, [this] { BlinkAnswerButtonHandler(); });
    SetMinimumClientSize(*this, {632, 272});
    UpdateActions();
}

void ToxTestStudentForm::BuildPanels()
{
    auto* central = new QWidget(this);
    central->setObjectName("pnlMain");
    auto* main = new QVBoxLayout(central);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);

    auto* navigation = new QWidget(central);
    navigation->setObjectName("pnlNavigation");
    auto* grid = new QGridLayout(navigation);
    grid->setContentsMargins(6, 4, 6, 4);
    grid->setVerticalSpacing(3);
    lblQuestionOrdinal_ = MakeSessionLabel(navigation, "lblQuestionOrdinal", nullptr, true);
    lblUserName_ = MakeSessionLabel(navigation, "lblUserName", nullptr, true);
    lblUserName_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    pbxDiagram_ = new TProgressDiagram(navigation);
    // The order of the tests matters: a question whose new answer is still unsent gets the unsent
    // colour even if an earlier answer to it already had a part right. Only -1 means no result, so
    // a part right of 0 is still drawn by GetColorForPartRight.
    pbxDiagram_->CellOf = [this](int i) {
        const TQuestionInfo& info = stage_->GetQuestions(i);
        if (!info.Answered)
            return TDiagramCell{ToxDiagramColorScheme::UnansweredColor()};
        if (connector_->IsAnswerUnsent(i))
            return TDiagramCell{ToxDiagramColorScheme::UnsentColor()};
        if (info.PartRight != -1.0f)
            return TDiagramCell{ToxDiagramColorScheme::GetColorForPartRight(info.PartRight)};
        return TDiagramCell{ToxDiagramColorScheme::AnsweredColor()};
    };
    // Moving away frees the edited clone, so a click counts only when no change is waiting to be
    // answered.
    connect(pbxDiagram_, &TProgressDiagram::SegmentClicked, this, [this](int index) {
        if (current_ && !QuestionDirty())
            GotoQuestion(index);
    });
    btnBrowse_ = new QToolButton(navigation);
    btnBrowse_->setObjectName("btnBrowse");
    // Held down while the browser is open.
    actBrowse_->setCheckable(true);
    btnBrowse_->setDefaultAction(actBrowse_);
    btnBrowse_->setFocusPolicy(Qt::NoFocus);
    grid->addWidget(lblQuestionOrdinal_, 0, 0);
    grid->addWidget(lblUserName_, 0, 1);
    // Without browsing the diagram takes the button's room.
    auto* diagramRow = new QHBoxLayout;
    diagramRow->addWidget(pbxDiagram_, 1);
    diagramRow->addWidget(btnBrowse_);
    grid->addLayout(diagramRow, 1, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    main->addWidget(navigation);

    const TQuestionPanel question = MakeQuestionPanel(central, "lblNoViewerClass");
    host_ = question.Host;
    lblNoViewerClass_ = question.Error;
    lblNoViewerClass_->setText(QString::fromUtf8("Ошибка при отображении вопроса."));
    main->addWidget(question.Panel, 1);

    auto* control = new QWidget(central);
    control->setObjectName("pnlControl");
    auto* row = new QHBoxLayout(control);
    row->setContentsMargins(6, 6, 6, 6);
    btnAnswer_ = new QPushButton(actAnswer_->text(), control);
    btnAnswer_->setObjectName("btnAnswer");
    btnAnswer_->setDefault(true);
    connect(btnAnswer_, &QPushButton::clicked, actAnswer_, &QAction::trigger);
    connect(actAnswer_, &QAction::enabledChanged, btnAnswer_, &QPushButton::setEnabled);
    row->addWidget(btnAnswer_);
    auto toolButton = [control](const char* name, QAction* action) {
        auto* button = new QToolButton(control);
        button->setObjectName(name);
        button->setDefaultAction(action);
        button->setAutoRaise(true);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setFocusPolicy(Qt::NoFocus);
        return button;
    };
    btnBack_ = toolButton("btnBack", actBack_);
    btnForward_ = toolButton("btnForward", actForward_);
    row->addWidget(btnBack_);
    row->addWidget(btnForward_);
    auto* time = new QVBoxLayout;
    pgbTime_ = new QProgressBar(control);
    pgbTime_->setObjectName("pgbTime");
    pgbTime_->setTextVisible(false);
    pgbTime_->setRange(0, 100);
    pgbTime_->setMaximumHeight(10);
    lblTime_ = MakeSessionLabel(control, "lblTime", nullptr, true);
    QFont courier(QStringLiteral("Courier"));
    courier.setStyleHint(QFont::Monospace);
    courier.setBold(true);
    lblTime_->setFont(courier);
    lblTime_->setAlignment(Qt::AlignCenter);
    lblTime_->setToolTip(QString::fromUtf8("Оставшееся время"));
    time->addWidget(pgbTime_);
    time->addWidget(lblTime_);
    row->addSpacing(8);
    row->addLayout(time);
    row->addSpacing(8);
    btnFinish_ = new QPushButton(actFinish_->text(), control);
    btnFinish_->setObjectName("btnFinish");
    btnFinish_->setAutoDefault(false);
    connect(btnFinish_, &QPushButton::clicked, actFinish_, &QAction::trigger);
    connect(actFinish_, &QAction::enabledChanged, btnFinish_, &QPushButton::setEnabled);
    row->addWidget(btnFinish_);
    row->addStretch(1);
    auto* messages = new QVBoxLayout;
    lblPartRightTotal_ = MakeSessionLabel(control, "lblPartRightTotal", nullptr, true);
    lblPartRightTotal_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    SetFixedTextColour(*lblPartRightTotal_, QColor(0, 128, 0));
    lblPartRightTotal_->hide();
    lblError_ = MakeSessionLabel(control, "lblError", nullptr, true);
    lblError_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    SetFixedTextColour(*lblError_, QColor(255, 0, 0));
    lblError_->hide();
    messages->addWidget(lblPartRightTotal_);
    messages->addWidget(lblError_);
    row->addLayout(messages);
    main->addWidget(control);
    setCentralWidget(central);
}

// The viewer goes before the clone it shows, and the clone before the rest. The main window is
// closed only when FinishWork asked for it during CloseQuery and the application is not already
// closing all its windows.
ToxTestStudentForm::~ToxTestStudentForm()
{
    host_->SetQuestion(nullptr);
    FreeCurrent();
    questions_.clear();
    stage_.reset();
    connector_.reset();
    if (!quitApplication_)
        return;
    if (TMainForm* main = MainForm(); main && !main->ClosingAll()) {
        // Queued: the main window must not close from inside this window's destruction.
        TCommandGuard::Post(main, [main] { main->close(); });
    }
}

void ToxTestStudentForm::SetConnector(std::unique_ptr<ToxTestSessionConnector> connector)
{
    OX_ASSERT(!connector_ && connector);
    connector_ = std::move(connector);
}

void ToxTestStudentForm::Init()
{
    OX_ASSERT(connector_ != nullptr);
    connector_->OnAnswerSet = [this](ToxTestSessionConnector&, int32_t index, float questionPart,
                                     float totalPart, TDateTime timeLeft) {
        ConnectorAnswerSet(index, questionPart, totalPart, timeLeft);
    };
    connector_->OnError = [this](ToxTestSessionConnector&, const std::string& message) {
        ConnectorError(message);
    };
    connector_->GetStage(*stage_);
    // TimeRemaining counts from this moment; UpdateTime subtracts the time passed since this tick.
    timeTick_ = TClock::TickCount();
    ShowPartRightTotal();
    // Runs before the first question opens: if an enforced limit has already run out, timeOver_ is
    // set here and GotoQuestion opens the question read-only.
    UpdateTime();
    if (stage_->GetQuestionCount() == 0)
        throw Exception("Question information unavailable.");
    connector_->GetQuestions(questions_);
    // Records and questions are matched by index later on, so the two counts must be equal.
    if (QuestionCount() != stage_->GetQuestionCount())
        throw Exception(Format("Question count mismatch (expected %d, received %d).",
                               stage_->GetQuestionCount(), QuestionCount()));
    actBrowse_->setVisible(stage_->BrowsableQuestions);
    btnBrowse_->setVisible(stage_->BrowsableQuestions);
    std::vector<int32_t> weights;
    for (int i = 0; i < stage_->GetQuestionCount(); ++i)
        weights.push_back(stage_->GetQuestions(i).Weight);
    pbxDiagram_->SetWeights(std::move(weights));
    lblUserName_->setText(QString::fromStdString(connector_->GetRespondentName()));
    SetFullScreen(true);
    setWindowState(windowState() | Qt::WindowMaximized);
    timer_->Start();
    // The count is above 0 by now, which std::clamp needs for a valid range. With 10 questions a
    // stored ordinal of 12 opens index 9, and -1 opens index 0.
    GotoQuestion(std::clamp(stage_->QuestionOrdinal, 0, QuestionCount() - 1));
}

int ToxTestStudentForm::CurrentIndex() const
{
    return stage_->QuestionOrdinal;
}

// Compares versions, not answers: the baseline is taken when the clone is made and again when it
// is answered, so a different version means an edit not yet submitted.
bool ToxTestStudentForm::QuestionDirty() const
{
    return current_ && current_->GetVersion() != baseline_;
}

TQuestionForm* ToxTestStudentForm::Viewer() const
{
    return host_->Form();
}

// Unsubscribes while the clone still exists, so its destruction cannot notify this window; without
// a current question nothing happens.
void ToxTestStudentForm::FreeCurrent()
{
    if (current_)
        current_->RemoveObserver(*this);
    current_.reset();
}

// Shows the question at a zero-based index from a fresh clone, so edits stay out of questions_
// until Answer copies them. Leaving without answering drops them, which is why the callers run
// this only when no edit is pending.
void ToxTestStudentForm::GotoQuestion(int index)
{
    // Painting resumes however the change ends.
    struct TUpdatesOff {
        QWidget& Window;
        explicit TUpdatesOff(QWidget& window) : Window(window) { Window.setUpdatesEnabled(false); }
        ~TUpdatesOff() { Window.setUpdatesEnabled(true); }
    } updatesOff(*this);
    host_->SetQuestion(nullptr);
    FreeCurrent();
    current_ = questions_.at(index)->Clone();
    baseline_ = current_->GetVersion();
    current_->AddObserver(*this);
    stage_->QuestionOrdinal = index;
    lblQuestionOrdinal_->setText(
        QString::fromStdString(Format("Вопрос %d из %d", index + 1, QuestionCount())));
    // An answered question opens for reading unless answers may be changed; once the time is over
    // or the session finished, every question does.
    const bool readOnly = (stage_->GetQuestions(index).Answered && !stage_->EditableAnswers) ||
                          timeOver_ || finished_;
    ShowViewer(readOnly);
    pbxDiagram_->SetCurrent(index);
    UpdateActions();
}

// No form in the host after SetQuestion means the question could not be displayed. The label then
// takes the host's place, and navigation still works because current_ is kept.
void ToxTestStudentForm::ShowViewer(bool readOnly)
{
    host_->SetQuestion(current_.get(), readOnly);
    const bool failed = !host_->Form();
    if (failed)
        host_->SetQuestion(nullptr);  // our own message, not the viewer's
    host_->setVisible(!failed);
    lblNoViewerClass_->setVisible(failed);
    if (!failed)
        TrySetFocus(host_->Form());
}

void ToxTestStudentForm::SetViewerReadOnly()
{
    if (TQuestionForm* viewer = Viewer())
        viewer->SetReadOnly(true);
}

void ToxTestStudentForm::OnNotify(TObject&)
{
    UpdateActions();
}

// There are three states: with no question only finishing is possible, with an edited one only
// answering, and with a clean one navigation, browsing and finishing but not answering. With 10
// questions, index 0 turns Back off and index 9 turns Forward off.
void ToxTestStudentForm::UpdateActions()
{
    const bool clean = current_ && !QuestionDirty();
    const int index = CurrentIndex();
    actAnswer_->setEnabled(current_ && QuestionDirty());
    btnAnswer_->setEnabled(actAnswer_->isEnabled());
    actBack_->setEnabled(clean && index > 0);
    actForward_->setEnabled(clean && index < QuestionCount() - 1);
    actBrowse_->setEnabled(clean && actBrowse_->isVisible());
    actFinish_->setEnabled(!current_ || clean);
    btnFinish_->setEnabled(actFinish_->isEnabled());
    pbxDiagram_->SetClickable(clean);
}

void ToxTestStudentForm::Answer()
{
    if (!current_ || !QuestionDirty())
        return;
    if (!stage_->EditableAnswers)
        SetViewerReadOnly();
    const int index = CurrentIndex();
    questions_[index]->GetState().Assign(current_->GetState());
    TQuestionInfo& info = stage_->GetQuestions(index);
    // Read before the flag is set below: only a first answer moves on to another question, while a
    // corrected one stays in view.
    const bool answeredBefore = info.Answered;
    if (!answeredBefore)
        finishHighlightPending_ = true;
    // Must precede SetAnswer, which may confirm at once: ConnectorAnswerSet then counts this
    // question as answered and can highlight the finish button after the last one.
    info.Answered = true;
    // The submitted version becomes the baseline, so the question is clean and may be left.
    baseline_ = current_->GetVersion();
    connector_->SetAnswer(index, current_->GetState());
    // The connector may have confirmed at once; the stage is still this window's.
    bool moved = false;
    if (!answeredBefore) {
        std::vector<bool> answered;
        for (int i = 0; i < stage_->GetQuestionCount(); ++i)
            answered.push_back(stage_->GetQuestions(i).Answered);
        const int next = FindNextUnanswered(answered, index);
        if (next >= 0) {
            GotoQuestion(next);
            moved = true;
        }
    }
    if (!moved)
        TrySetFocus(Viewer());
    // Needed when the question stays open: the new baseline sends no notice of its own.
    UpdateActions();
    pbxDiagram_->update();
}

void ToxTestStudentForm::GoBack()
{
    if (actBack_->isEnabled())
        GotoQuestion(CurrentIndex() - 1);
}

void ToxTestStudentForm::GoForward()
{
    if (actForward_->isEnabled())
        GotoQuestion(CurrentIndex() + 1);
}

void ToxTestStudentForm::Browse()
{
    // Triggering a checkable action flips its mark before this slot runs, so each way out sets the
    // mark back to false.
    if (!actBrowse_->isEnabled()) {
        actBrowse_->setChecked(false);
        return;
    }
    QWidget* panel = host_->parentWidget();
    const QRect local = panel->rect();
    // The right half of the question panel in screen coordinates: a panel 800 wide has its centre
    // at 399, so the browser starts there and is 400 wide.
    const QRect rect(panel->mapToGlobal(QPoint(local.center().x(), local.top())),
                     QSize(local.width() - local.width() / 2, local.height()));
    std::vector<TBrowserQuestion> list;
    for (int i = 0; i < QuestionCount(); ++i)
        list.push_back({questions_[i]->GetText(), stage_->GetQuestions(i).Answered});
    actBrowse_->setChecked(true);
    int chosen = -1;
    try {
        chosen = ShowQuestionBrowser(rect, list, CurrentIndex());
    } catch (...) {
        actBrowse_->setChecked(false);
        throw;
    }
    actBrowse_->setChecked(false);
    if (chosen >= 0 && chosen != CurrentIndex())
        GotoQuestion(chosen);
}

void ToxTestStudentForm::UpdateTime()
{
    if (stage_->TimeRemaining == -1) {
        pgbTime_->hide();
        lblTime_->hide();
        return;
    }
    pgbTime_->show();
    lblTime_->show();
    // Worked out afresh from the last known value and its tick, not counted down, so late or
    // skipped timer events add no error.
    const TDateTime left = TimeLeftSince(stage_->TimeRemaining, GetIntervalSince(timeTick_));
    lblTime_->setText(QString::fromStdString(FormatTimeLeft(left)));
    SetFixedTextColour(*lblTime_, left > 0 ? QColor() : QColor(255, 0, 0));
    // Once timeOver_ is set, later ticks skip this. A connector that does not enforce the limit
    // leaves answering open at zero.
    if (left == 0 && !timeOver_ && connector_->EnforcesTimeLimit()) {
        timeOver_ = true;
        SetViewerReadOnly();
        HighlightFinishButton();
    }
    pgbTime_->setValue(TimeLeftPercent(left, stage_->TimeLimit));
}

void ToxTestStudentForm::ShowPartRightTotal()
{
    lblPartRightTotal_->setText(QString::fromStdString(PartRightTotalText(stage_->PartRight)));
    if (stage_->PartRight != -1.0f)
        lblPartRightTotal_->show();
}

// The caption is rebuilt from the action's text, so a second call, say when time runs out after
// all answers were confirmed, does not add the shortcut twice.
void ToxTestStudentForm::HighlightFinishButton()
{
    QFont font = btnFinish_->font();
    font.setBold(true);
    btnFinish_->setFont(font);
    SetFixedTextColour(*btnFinish_, QColor(0, 0, 255));
    btnFinish_->setCursor(Qt::PointingHandCursor);
    if (!actFinish_->shortcut().isEmpty())
        btnFinish_->setText(actFinish_->text() + " (" +
                            actFinish_->shortcut().toString(QKeySequence::NativeText) + ")");
}

void ToxTestStudentForm::ConnectorAnswerSet(int32_t index, float questionPartRight,
                                            float totalPartRight, TDateTime timeLeft)
{
    lblError_->hide();
    // -1 is taken over too, as no limit, while -2 would keep the old count. Value and tick must
    // change together, or time already spent would be subtracted again from the new value.
    if (timeLeft >= -1) {
        stage_->TimeRemaining = timeLeft;
        timeTick_ = TClock::TickCount();
        UpdateTime();
    }
    if (index >= 0 && index < stage_->GetQuestionCount())
        stage_->GetQuestions(index).PartRight = questionPartRight;
    stage_->PartRight = totalPartRight;
    ShowPartRightTotal();
    bool allAnswered = true;
    for (int i = 0; i < stage_->GetQuestionCount(); ++i)
        allAnswered = allAnswered && stage_->GetQuestions(i).Answered;
    // With three questions answered and one still unsent, the count of 1 holds this back until
    // that answer is confirmed. Clearing the flag keeps later corrections from repeating the
    // highlight, as only a first answer sets it again.
    if (connector_->GetUnsentAnswerCount() == 0 && allAnswered && finishHighlightPending_) {
        finishHighlightPending_ = false;
        HighlightFinishButton();
    }
    pbxDiagram_->update();
}

void ToxTestStudentForm::ConnectorError(const std::string& message)
{
    lblError_->setText(QString::fromStdString(message));
    lblError_->show();
}

void ToxTestStudentForm::BlinkAnswerButton()
{
    if (!btnAnswer_->isEnabled())
        return;
    tmBlink_->Start();
    // Six steps, the first run at once and five on ticks: 6, 4 and 2 hide the button, 5, 3 and 1
    // show it. A second call during the blinking starts again from 6.
    blinkCounter_ = 6;
    BlinkAnswerButtonHandler();
}

void ToxTestStudentForm::BlinkAnswerButtonHandler()
{
    // A button disabled midway ends the blinking early; the lines below then make it visible,
    // whatever the last step did.
    if (btnAnswer_->isEnabled() && blinkCounter_ > 0) {
        const int old = blinkCounter_--;
        btnAnswer_->setVisible(old & 1);
        if (blinkCounter_ > 0)
            return;
    }
    blinkCounter_ = 0;
    tmBlink_->Stop();
    btnAnswer_->show();
}

bool ToxTestStudentForm::Blinking() const
{
    return tmBlink_->IsActive();
}

bool ToxTestStudentForm::CloseQuery()
{
    // A quit request from an earlier attempt must not outlive it, since the destructor acts on
    // this flag.
    quitApplication_ = false;
    if (finished_)
        return true;
    EnsureVisibility();
    // An edit not yet submitted would be lost, so closing is refused and the answer button blinks
    // to show what to do.
    if (QuestionDirty()) {
        BlinkAnswerButton();
        return false;
    }
    const int unsent = connector_ ? connector_->GetUnsentAnswerCount() : 0;
    // With unsent answers the preselected button is No, so a hasty Enter does not end the session.
    const TMessageButton answer =
        TMessageBox::Show(this, TMessageKind::Question, "Подтверждение", FinishQuestionText(unsent),
                          mbYes | mbNo, unsent == 0 ? mbYes : mbNo);
    if (answer != mbYes)
        return false;
    try {
        if (connector_) {
            TMainForm* main = MainForm();
            bool quit = false;
            // No result window is asked for while the main window is closing everything. The flag
            // is copied only after a normal return, so a throw leaves quitApplication_ false.
            connector_->FinishWork(!(main && main->ClosingAll()), questions_, quit);
            quitApplication_ = quit;
        }
    } catch (const std::exception& e) {
        ShowException(e);
        // finished_ is still false, so the window goes on working and the next close asks again.
        return false;
    }
    finished_ = true;
    SetViewerReadOnly();
    return true;
}

void ToxTestStudentForm::keyPressEvent(QKeyEvent* event)
{
    // Enter answers, as the default button of the window, unless the viewer used it.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        actAnswer_->isEnabled()) {
        // Called directly, as the action has no shortcut; with nothing to answer, Enter goes to
        // the base class.
        Answer();
        return;
    }
    TBasicForm::keyPressEvent(event);
}

/*
 * Shows a question as a test session would offer it and scores the answer given in it. Open spawns
 * a copy through the chosen profile and keeps two questions: spawned_ with the right answer, and
 * answer_, a cleared clone that the embedded form edits. Changes to answer_ come back through
 * OnNotify, which scores its state against spawned_ and updates the buttons. The buttons change
 * answer_ or open the question again, after which the form is built anew. Close takes everything
 * down and is also the way out of failures.
 */
#include "mod/oxelBaseEditors/QuestionPreview.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "mod/oxelBase/Modifiers.h"
#include "mod/oxelBase/Question.h"
#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelBaseUi/QuestionForm.h"
#include "mod/oxelVisual/ProgressDiagram.h"
#include "tech/core/Exceptions.h"
#include "tech/core/MiscUtils.h"
#include "tech/ui/CommandIcons.h"
#include "tech/ui/FormUtils.h"
#include "tech/ui/ReadableColour.h"

namespace {

// Window updates of the widget stay off for the life of the lock, whatever happens meanwhile.
class TUpdateLock {
public:
    // The earlier state is kept rather than assumed, so a lock inside another leaves updates off
    // when it ends.
    explicit TUpdateLock(QWidget& widget) : widget_(widget), was_(widget.updatesEnabled())
    {
        widget_.setUpdatesEnabled(false);
    }
    ~TUpdateLock() { widget_.setUpdatesEnabled(was_); }
    TUpdateLock(const TUpdateLock&) = delete;
    TUpdateLock& operator=(const TUpdateLock&) = delete;

private:
    QWidget& widget_;
    bool was_;
};

// Maroon, lightened where it would not read (SetFixedTextColour).
QColor ErrorColor()
{
    return QColor(128, 0, 0);
}

QLabel* BoldLabel(QWidget* parent, const char* name, bool error)
{
    QLabel* label = MakeSessionLabel(parent, name, nullptr, true);
    if (error) {
        label->setWordWrap(true);
        SetFixedTextColour(*label, ErrorColor());
        label->hide();
    }
    return label;
}

}  // namespace

TPreviewCopy ProducePreviewCopy(const TQuestion& question, const ToxTestProfile& profile)
{
    ToxAlterantList recorded;
    {
        // This pass serves to fill recorded with what spawning and the profile's modifiers did;
        // the question it yields is dropped at the end of the block.
        std::unique_ptr<TQuestion> spawned = question.CreateSpawned(recorded);
        spawned = profile.GetModifierList().Apply(std::move(spawned), recorded);
    }
    // The copy shown is the replay, so the teacher sees what a session restores.
    TPreviewCopy copy;
    copy.Alterants = recorded.Clone();
    // Apply runs on a further clone of the list, so the list handed out in the copy is not the one
    // used for the replay, and the caller's question is cloned too.
    copy.Question = copy.Alterants->Clone()->Apply(question.Clone());
    return copy;
}

std::string PreviewScoreText(float score)
{
    // The number is padded to six places: 0.5 gives " 50.00%" and 1 gives "100.00%".
    return Format("%6.2f", static_cast<double>(score) * 100.0) + "%";
}

int PreviewScorePosition(float score)
{
    // Rounds to the nearest whole percent, so 0.996 puts the bar at 100 while the text reads
    // 99.60%.
    return static_cast<int>(std::lround(static_cast<double>(score) * 100.0));
}

// ---- the area

TQuestionPreviewArea::TQuestionPreviewArea(QWidget* parent)
    : QWidget(parent), profiles_(std::make_unique<ToxTestProfileCollection>())
{
    setObjectName("QuestionPreviewArea");
    // The layout comes first, since the two calls after it use the labels, the box and the actions
    // it creates.
    BuildLayout();
    FillProfiles();
    UpdateActions();
}

TQuestionPreviewArea::~TQuestionPreviewArea()
{
    // Runs while the members still exist. Left to QWidget's destructor, the form would be deleted
    // after answer_, which it works on.
    Close();
}

void TQuestionPreviewArea::BuildLayout()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    pnlForm_ = new QWidget(this);
    pnlForm_->setObjectName("pnlForm");
    formLayout_ = new QVBoxLayout(pnlForm_);
    formLayout_->setContentsMargins(0, 0, 0, 0);
    lblError_ = BoldLabel(pnlForm_, "lblError", true);
    lblError_->setAlignment(Qt::AlignCenter);
    formLayout_->addWidget(lblError_);
    layout->addWidget(pnlForm_, 1);

    pnlView_ = new QWidget(this);
    pnlView_->setObjectName("pnlView");
    auto* viewLayout = new QVBoxLayout(pnlView_);
    viewLayout->setContentsMargins(0, 0, 0, 0);
    viewLayout->setSpacing(2);
    auto* bevel = new QFrame(pnlView_);
    bevel->setObjectName("Bevel1");
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);
    viewLayout->addWidget(bevel);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(4, 0, 2, 2);
    viewLayout->addLayout(bar);
    layout->addWidget(pnlView_);
    pnlView_->setMinimumHeight(33);

    lblResult_ = BoldLabel(pnlView_, "lblResult", false);
    lblResult_->setText(QStringLiteral("Результат:"));
    lblPercentRight_ = BoldLabel(pnlView_, "lblPercentRight", false);
    lblPercentRight_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    pbPercentRight_ = new QProgressBar(pnlView_);
    pbPercentRight_->setObjectName("pbPercentRight");
    pbPercentRight_->setRange(0, 100);
    pbPercentRight_->setTextVisible(false);
    pbPercentRight_->setMaximumHeight(lblResult_->sizeHint().height());
    lblEvaluationError_ = BoldLabel(pnlView_, "lblEvaluationError", true);
    ShowScore(false);
    cbxProfiles_ = new QComboBox(pnlView_);
    cbxProfiles_->setObjectName("cbxProfiles");
    cbxProfiles_->setToolTip(QStringLiteral("Профиль тестирования"));
    // A label beside the box names it for screen readers, which read a box without one by its
    // value.
    lblProfiles_ = new QLabel(QStringLiteral("&Профиль:"), pnlView_);
    lblProfiles_->setObjectName("lblProfiles");
    lblProfiles_->hide();
    TieLabel(*lblProfiles_, *cbxProfiles_);
    cbxProfiles_->setMaxVisibleItems(20);
    // Room for a short title beside its label; a longer one shows whole in the list.
    cbxProfiles_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cbxProfiles_->setMinimumContentsLength(12);
    cbxProfiles_->hide();
    // activated is sent for a choice by the user, not for setCurrentIndex, so FillProfiles can
    // refill the box without changing profileIndex_.
    connect(cbxProfiles_, &QComboBox::activated, this, [this](int index) {
        // The shown copy stays until the question is opened again.
        if (index >= 0 && index < profiles_->GetProfileCount())
            profileIndex_ = index;
    });
    bar->addWidget(lblResult_);
    bar->addWidget(lblPercentRight_);
    bar->addWidget(pbPercentRight_, 1);
    bar->addWidget(lblEvaluationError_, 1);
    bar->addStretch(0);
    bar->addSpacing(6);
    bar->addWidget(lblProfiles_);
    bar->addWidget(cbxProfiles_);

    auto* pnlViewButtons = new QWidget(pnlView_);
    pnlViewButtons->setObjectName("pnlViewButtons");
    auto* buttons = new QHBoxLayout(pnlViewButtons);
    buttons->setContentsMargins(4, 0, 0, 0);
    buttons->setSpacing(0);
    bar->addWidget(pnlViewButtons);
    struct TDef {
        QAction*& Action;
        const char* Name;
        const char* Hint;
        TCommandIcon Icon;
        void (TQuestionPreviewArea::*Run)();
    };
    const TDef defs[] = {
        {actAnswerRight_, "actAnswerRight", "Показать верный ответ", TCommandIcon::Permit,
         &TQuestionPreviewArea::AnswerRight},
        {actResetAnswer_, "actResetAnswer", "Вернуть вопрос в исходное состояние",
         TCommandIcon::Clear, &TQuestionPreviewArea::ResetAnswer},
        {actProduceQuestion_, "actProduceQuestion", "Предложить вопрос заново",
         TCommandIcon::Refresh, &TQuestionPreviewArea::ProduceQuestion},
    };
    for (const TDef& d : defs) {
        d.Action = new QAction(CommandIcon(d.Icon), QString::fromUtf8(d.Hint), this);
        d.Action->setObjectName(d.Name);
        d.Action->setToolTip(d.Action->text());
        connect(d.Action, &QAction::triggered, this, d.Run);
        auto* button = new QToolButton(pnlViewButtons);
        // Swaps the prefix: "actResetAnswer" becomes "btnResetAnswer".
        button->setObjectName(QString::fromUtf8(d.Name).replace(0, 3, "btn"));
        button->setDefaultAction(d.Action);
        button->setAutoRaise(true);
        // Beside the result rather than on a tool bar: Tab reaches them after the question.
        button->setFocusPolicy(Qt::TabFocus);
        buttons->addWidget(button);
    }
}

// ---- profiles

void TQuestionPreviewArea::SetProfiles(const ToxTestProfileCollection& profiles)
{
    profiles_->Assign(profiles);
    const int count = profiles_->GetProfileCount();
    // The choice is kept by position while it fits: with index 3, a new collection of two falls
    // back to 0, but index 1 stays. An empty collection gives -1, which makes Open use a default
    // profile.
    if (count == 0)
        profileIndex_ = -1;
    else if (profileIndex_ < 0 || profileIndex_ >= count)
        profileIndex_ = 0;
    FillProfiles();
}

void TQuestionPreviewArea::FillProfiles()
{
    cbxProfiles_->clear();
    for (int i = 0; i < profiles_->GetProfileCount(); ++i)
        cbxProfiles_->addItem(QString::fromStdString(profiles_->GetProfileFriendlyTitle(i)));
    cbxProfiles_->setCurrentIndex(profileIndex_);
    UpdateProfileBoxVisibility();
}

void TQuestionPreviewArea::UpdateProfileBoxVisibility()
{
    // isHidden tells whether the label itself was hidden, where isVisible would also be false
    // while the window is not yet shown. A single profile leaves nothing to choose.
    const bool shown = profiles_->GetProfileCount() >= 2 && lblEvaluationError_->isHidden();
    lblProfiles_->setVisible(shown);
    cbxProfiles_->setVisible(shown);
}

// ---- opening and closing

void TQuestionPreviewArea::Close()
{
    // The form goes first because it works on answer_, and the area stops observing before answer_
    // is freed. The pointers are cleared, so Close can run again on an area that is already
    // closed, as Open may do.
    delete form_;
    form_ = nullptr;
    if (answer_)
        answer_->RemoveObserver(*this);
    answer_.reset();
    spawned_.reset();
    alterants_.reset();
    question_ = nullptr;
    resetVersion_ = rightAnswerVersion_ = 0;
    ShowScore(false);
    lblError_->hide();
    lblEvaluationError_->hide();
    UpdateProfileBoxVisibility();
    UpdateActions();
}

void TQuestionPreviewArea::ShowError(const std::string& message)
{
    lblError_->setText(QString::fromStdString(message));
    lblError_->show();
}

void TQuestionPreviewArea::Open(TQuestion& question)
{
    // Covers closing and rebuilding, so the empty state between the two is not painted.
    TUpdateLock lock(*this);
    Close();
    OX_ASSERT(!spawned_ && !answer_);
    try {
        std::unique_ptr<ToxTestProfile> profile;
        if (profileIndex_ >= 0) {
            profile = profiles_->GetProfile(profileIndex_);
        } else {
            profile = std::make_unique<ToxTestProfile>();
            profile->InitializeWithDefaults();
        }
        TPreviewCopy copy = ProducePreviewCopy(question, *profile);
        spawned_ = std::move(copy.Question);
        alterants_ = std::move(copy.Alterants);
        answer_ = spawned_->Clone();
        // spawned_ keeps its state as the right answer to score against; clearing the clone leaves
        // an unanswered question for the user.
        answer_->Clear();
        resetVersion_ = answer_->GetVersion();
        rightAnswerVersion_ = 0;
        answer_->AddObserver(*this);
        Score();
        Embed(TQuestionForm::CreateMatchingForQuestion(*answer_));
        question_ = &question;
    } catch (const std::exception& e) {
        // The window goes on; the author sees why this question cannot be previewed.
        Close();
        // Close hides lblError_, so the message has to come after it.
        ShowError(e.what());
    }
    UpdateActions();
}

void TQuestionPreviewArea::Embed(std::unique_ptr<TQuestionForm> form)
{
    form->setWindowFlags(Qt::Widget);  // embedded, no longer a window of its own
    formLayout_->addWidget(form.get(), 1);
    // With form_ set before Shown, a failure in Shown is cleaned up by the Close of the caller.
    form_ = form.release();  // owned as a child widget from here
    form_->show();
    form_->Shown();
}

bool TQuestionPreviewArea::FocusInForm() const
{
    const QWidget* focus = QApplication::focusWidget();
    return form_ && focus && (focus == form_ || form_->isAncestorOf(focus));
}

void TQuestionPreviewArea::RebuildViewer()
{
    OX_ASSERT(form_ && spawned_ && answer_);
    const bool hadFocus = FocusInForm();
    try {
        TUpdateLock lock(*this);
        delete form_;
        form_ = nullptr;
        Embed(TQuestionForm::CreateMatchingForQuestion(*answer_));
    } catch (...) {
        // Without a form the area cannot go on with this answer, so it closes and passes the error
        // on, unlike Open, which shows it.
        Close();
        throw;
    }
    if (hadFocus)
        form_->setFocus();
}

// ---- scoring and the buttons

void TQuestionPreviewArea::SetSingleSelection(bool value)
{
    single_ = value;
    UpdateActions();
}

void TQuestionPreviewArea::UpdateActions()
{
    // Versions are compared for equality: if AnswerRight left version 8, the button is off at 8
    // and comes back once a change gives another number.
    actAnswerRight_->setEnabled(single_ && answer_ && answer_->GetVersion() != rightAnswerVersion_);
    actResetAnswer_->setEnabled(single_ && answer_ && answer_->GetVersion() != resetVersion_);
    // Needs no open answer, so a question that failed to open can be tried again.
    actProduceQuestion_->setEnabled(single_);
}

void TQuestionPreviewArea::OnNotify(TObject& /*root*/)
{
    Score();
    UpdateActions();
}

void TQuestionPreviewArea::Score()
{
    if (!spawned_ || !answer_ || !single_)
        return;
    float score = 0;
    try {
        score = spawned_->Evaluate(answer_->GetState());
    } catch (const std::exception& e) {
        ShowScore(false);
        lblEvaluationError_->setText(QString::fromUtf8(e.what()));
        lblEvaluationError_->show();
        // Has to follow the show above, since it reads whether the error label is hidden.
        UpdateProfileBoxVisibility();
        return;
    }
    lblEvaluationError_->hide();
    UpdateProfileBoxVisibility();
    lblPercentRight_->setText(QString::fromStdString(PreviewScoreText(score)));
    pbPercentRight_->setValue(PreviewScorePosition(score));
    ShowScore(true);
}

void TQuestionPreviewArea::ShowScore(bool visible)
{
    for (QWidget* w : {static_cast<QWidget*>(lblResult_), static_cast<QWidget*>(lblPercentRight_),
                       static_cast<QWidget*>(pbPercentRight_)})
        w->setVisible(visible);
}

void TQuestionPreviewArea::ChangeAnswer(const std::function<void()>& change)
{
    try {
        change();
    } catch (...) {
        // answer_ may be half changed here, so it is dropped rather than shown.
        Close();
        throw;
    }
    RebuildViewer();
    // Notices sent during change come before the new versions are noted, so the buttons are set
    // again now.
    UpdateActions();
}

void TQuestionPreviewArea::AnswerRight()
{
    // The enabled state, kept current by UpdateActions, also stands for answer_ being there, so a
    // direct call without an open question does nothing.
    if (!actAnswerRight_->isEnabled())
        return;
    ChangeAnswer([this] {
        answer_->GetState().Assign(spawned_->GetState());
        rightAnswerVersion_ = answer_->GetVersion();
    });
}

void TQuestionPreviewArea::ResetAnswer()
{
    if (!actResetAnswer_->isEnabled())
        return;
    ChangeAnswer([this] {
        {
            TModifyBlock block(*answer_);
            // Assign brings over the right answer held by spawned_ too, so Clear must follow it.
            answer_->Assign(*spawned_);
            answer_->Clear();
        }
        // Read after the block has ended, so it is the version the whole change leaves behind.
        resetVersion_ = answer_->GetVersion();
        rightAnswerVersion_ = 0;
    });
}

void TQuestionPreviewArea::ProduceQuestion()
{
    TQuestion* question = SelectedQuestion ? SelectedQuestion() : nullptr;
    if (!actProduceQuestion_->isEnabled() || !question)
        return;
    const bool hadFocus = FocusInForm();
    Open(*question);
    // Open reports failures in the area instead of throwing, so form_ can be null here.
    if (hadFocus && form_)
        form_->setFocus();
}

std::string TQuestionPreviewArea::Error() const
{
    // Close hides the label but leaves its text, so the hidden state decides whether there is an
    // error.
    return lblError_->isHidden() ? std::string() : lblError_->text().toStdString();
}

std::string TQuestionPreviewArea::EvaluationError() const
{
    return lblEvaluationError_->isHidden() ? std::string()
                                           : lblEvaluationError_->text().toStdString();
}

std::string TQuestionPreviewArea::ScoreText() const
{
    return lblPercentRight_->isHidden() ? std::string() : lblPercentRight_->text().toStdString();
}

int TQuestionPreviewArea::ScorePosition() const
{
    // Keeps the last scored value while the bar is hidden; an empty ScoreText tells that no score
    // is shown.
    return pbPercentRight_->value();
}

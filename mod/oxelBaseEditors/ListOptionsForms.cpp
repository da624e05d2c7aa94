/*
 * Dialogs that set how many items of a list question are offered. Each Execute goes through
 * ExecuteOptions, which builds the form, loads the question, shows the form and stores back after
 * OK. TListOptionsForm supplies the frame and the wiring: radio buttons enable their counts, and
 * changes of a count or a choice lead to UpdateOk, which asks the derived Valid. A derived
 * constructor first builds all its groups, then calls FinishLayout, sets the initial choices and
 * ends with SyncEnabled; choosing earlier would make Valid use controls that do not exist yet.
 */
#include "mod/oxelBaseEditors/ListOptionsForms.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "mod/oxelBase/ArrangeQuestion.h"
#include "mod/oxelBase/BindQuestion.h"
#include "mod/oxelBase/SequenceQuestion.h"
#include "tech/core/NumUtils.h"
#include "tech/ui/FormUtils.h"
#include "tech/ui/KeyRoutes.h"

namespace {

// Three characters, so no number above 999 can be typed, even where the range would allow it.
constexpr int kCountLength = 3;

// Radio buttons with the same parent exclude each other, so the parent passed here decides which
// choices form one group.
QRadioButton* Radio(QWidget* parent, const char* name, const char* caption)
{
    auto* radio = new QRadioButton(QString::fromUtf8(caption), parent);
    radio->setObjectName(name);
    return radio;
}

QHBoxLayout* Row(std::initializer_list<QWidget*> widgets)
{
    auto* row = new QHBoxLayout;
    for (QWidget* w : widgets)
        row->addWidget(w);
    row->addStretch(1);
    return row;
}

// Form needs a constructor taking the largest count, plus Load and Store for the question type.
// The question is written to after acceptance alone, so cancelling needs no undo.
template <class Form, class Question>
bool ExecuteOptions(Question& question, int largest)
{
    Form form(largest);
    form.Load(question);
    CenterOverParent(form);
    RestoreFormPosition(form);
    if (ShowModalForm(form) != QDialog::Accepted)
        return false;
    form.Store(question);
    return true;
}

}  // namespace

bool IsCountText(std::string_view text, int minimum, int maximum)
{
    int32_t value = 0;
    // Both ends belong to the range: with 1..5, "1" and "5" pass while "0" and "6" fail, as does a
    // text that does not convert.
    return TryStrToInt(text, value) && value >= minimum && value <= maximum;
}

// ---- the count edit

TCountEdit::TCountEdit(QWidget* parent, const char* editName, const char* upDownName, int minimum,
                       int maximum)
    : QWidget(parent), minimum_(minimum), maximum_(maximum), position_(std::max(1, minimum))
{
    // The position starts at 1 even when the minimum is 0, so an edit that is never loaded shows
    // 1.
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    edit_ = new QLineEdit(this);
    edit_->setObjectName(editName);
    edit_->setMaxLength(kCountLength);
    // Room for five digits of the current font and a small margin, so the width follows the font
    // size.
    edit_->setMaximumWidth(edit_->fontMetrics().horizontalAdvance("00000") + 12);
    // Brings the edit's key presses to eventFilter, where the arrow keys become steps.
    edit_->installEventFilter(this);
    layout->addWidget(edit_);
    auto* upDown = new QWidget(this);
    upDown->setObjectName(upDownName);
    auto* buttons = new QVBoxLayout(upDown);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(0);
    const auto button = [&](const char* name, Qt::ArrowType arrow, const char* hint, int delta) {
        auto* b = new QToolButton(upDown);
        b->setObjectName(name);
        b->setArrowType(arrow);
        // While held down, the button emits clicked again and again, and each click is one step.
        b->setAutoRepeat(true);
        b->setFocusPolicy(Qt::NoFocus);  // the edit has the arrow keys
        SetKeyRoute(*b, QKeySequence(delta > 0 ? Qt::Key_Up : Qt::Key_Down));
        b->setAccessibleName(QString::fromUtf8(hint));
        b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        buttons->addWidget(b);
        connect(b, &QToolButton::clicked, this, [this, delta] { Step(delta); });
        return b;
    };
    up_ = button("btnUp", Qt::UpArrow, "Больше", 1);
    down_ = button("btnDown", Qt::DownArrow, "Меньше", -1);
    layout->addWidget(upDown);
    layout->addStretch(1);
    // Set before the connection below, so building the control emits no Changed.
    edit_->setText(QString::number(position_));
    // The position follows valid texts alone, but Changed goes out for invalid ones too; otherwise
    // the form would not learn that OK must be disabled.
    connect(edit_, &QLineEdit::textChanged, this, [this] {
        if (Valid())
            position_ = Value();
        emit Changed();
    });
}

void TCountEdit::SetPosition(int value)
{
    // std::clamp requires the minimum not to exceed the maximum, so a control with minimum 1 needs
    // a largest count of at least 1. At an end of the range the text stays the same and QLineEdit
    // emits no change.
    position_ = std::clamp(value, minimum_, maximum_);
    edit_->setText(QString::number(position_));
}

bool TCountEdit::Valid() const
{
    return IsCountText(edit_->text().toStdString(), minimum_, maximum_);
}

int TCountEdit::Value() const
{
    // Gives 0 for a text that is not a number, so the result means something just while Valid
    // holds.
    return edit_->text().toInt();
}

// From the last number the edit held within the range, as an up-down control does.
void TCountEdit::Step(int delta)
{
    // With the range 1..10, typing "9" and then "99" leaves the position at 9, so a step up shows
    // 10. Clearing the edit likewise keeps the last valid number as the start.
    SetPosition(position_ + delta);
}

bool TCountEdit::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == edit_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            Step(key == Qt::Key_Up ? 1 : -1);
            // The key is consumed here and does not reach the edit; other keys fall through to it.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- the frame

TListOptionsForm::TListOptionsForm(const char* name, const char* caption) : QDialog(nullptr)
{
    setObjectName(name);
    setWindowTitle(QString::fromUtf8(caption));
    // Replaces the whole flag set rather than adding to it, so the window has no minimize or
    // maximize button.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    // Installs itself as the dialog's layout, which AddCountGroup and FinishLayout then reach
    // through layout().
    new QVBoxLayout(this);
    // Created now because UpdateOk needs btnOk_, but placed by FinishLayout, so that the groups
    // end up above it.
    buttons_ = new QDialogButtonBox(this);
    btnOk_ = buttons_->addButton("OK", QDialogButtonBox::AcceptRole);
    btnOk_->setObjectName("btnOk");
    btnOk_->setDefault(true);
    QPushButton* cancel =
        buttons_->addButton(QString::fromUtf8("Отмена"), QDialogButtonBox::RejectRole);
    cancel->setObjectName("btnCancel");
    // Goes through OkClicked rather than straight to accept, so the values are checked once more.
    connect(btnOk_, &QPushButton::clicked, this, &TListOptionsForm::OkClicked);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

TListOptionsForm::TCountGroup
TListOptionsForm::AddCountGroup(const char* group, const char* caption, const char* all,
                                const char* limit, const char* edit, const char* upDown,
                                const char* allCaption, const char* limitCaption, int largest)
{
    TCountGroup g;
    g.Box = new QGroupBox(QString::fromUtf8(caption), this);
    g.Box->setObjectName(group);
    auto* box = new QVBoxLayout(g.Box);
    g.All = Radio(g.Box, all, allCaption);
    g.Limit = Radio(g.Box, limit, limitCaption);
    // The minimum is 1 because 0 is the stored form of the "all" choice.
    g.Count = new TCountEdit(g.Box, edit, upDown, 1, largest);
    g.Count->Edit()->setAccessibleName(QString::fromUtf8(caption));
    box->addWidget(g.All);
    box->addLayout(Row({g.Limit, g.Count}));
    layout()->addWidget(g.Box);
    connect(g.Count, &TCountEdit::Changed, this, &TListOptionsForm::UpdateOk);
    Couple(g.Limit, {g.Count});
    // Needed beside the limit's own signal: when neither button was chosen before, choosing this
    // one does not toggle the limit.
    connect(g.All, &QRadioButton::toggled, this, &TListOptionsForm::UpdateOk);
    return g;
}

// Controls must not be empty, and the one meant to take the focus comes first; if that is not a
// TCountEdit, no focus is moved.
void TListOptionsForm::Couple(QRadioButton* limit, std::initializer_list<QWidget*> controls)
{
    couples_.emplace_back(limit, std::vector<QWidget*>(controls));
    // The handlers hold their own copy of the list. A reference into couples_ would dangle once a
    // later call makes the vector grow.
    connect(limit, &QRadioButton::toggled, this,
            [this, limit, controls = couples_.back().second](bool on) {
                // Enabling comes before the focus change, since a disabled edit cannot take the
                // focus.
                for (QWidget* w : controls)
                    w->setEnabled(on);
                // Asks for the focus to be on the button, so that choices set by Load do not pull
                // it into an edit.
                if (on && limit->hasFocus())
                    if (auto* count = qobject_cast<TCountEdit*>(controls.front()))
                        TrySetFocus(count->Edit());
                UpdateOk();
            });
    // A click on a chosen button does not toggle it: the edit takes the focus all the same.
    connect(limit, &QRadioButton::clicked, this, [controls = couples_.back().second] {
        if (auto* count = qobject_cast<TCountEdit*>(controls.front()))
            TrySetFocus(count->Edit());
    });
}

void TListOptionsForm::SyncEnabled()
{
    // Toggled signals alone are not enough: a limit that starts unchecked and stays so emits
    // nothing, and its counts would remain enabled.
    for (const auto& [limit, controls] : couples_)
        for (QWidget* w : controls)
            w->setEnabled(limit->isChecked());
    UpdateOk();
}

void TListOptionsForm::FinishLayout()
{
    // Comes after the last group, as the layout stacks its widgets in the order they are added.
    layout()->addWidget(buttons_);
    // The dialog keeps to its size hint and cannot be resized by the user. The cast relies on the
    // layout type made in the constructor.
    static_cast<QVBoxLayout*>(layout())->setSizeConstraint(QLayout::SetFixedSize);
}

void TListOptionsForm::LoadCount(const TCountGroup& group, int value)
{
    (value == 0 ? group.All : group.Limit)->setChecked(true);
    // SetPosition clamps, so a stored 12 with a largest count of 8 is shown as 8, and OK then
    // stores 8. For 0 the count keeps its earlier number, ready if the user switches to the limit.
    if (value != 0)
        group.Count->SetPosition(value);
}

int TListOptionsForm::StoredCount(const TCountGroup& group)
{
    // Read without a check: ExecuteOptions stores after acceptance, and OkClicked accepts only
    // valid values. An empty edit would read as 0 and turn the limit into "all".
    return group.Limit->isChecked() ? group.Count->Value() : 0;
}

void TListOptionsForm::UpdateOk()
{
    // Valid is virtual, so this must not run from the base constructor, where no derived version
    // exists yet.
    btnOk_->setEnabled(Valid());
}

void TListOptionsForm::OkClicked()
{
    // Judges the current state again, so acceptance does not rest on an earlier signal having
    // updated the button.
    UpdateOk();
    if (btnOk_->isEnabled())
        accept();
}

namespace {

// Every group chose "Все" or a number in range.
bool GroupValid(bool all, const TCountEdit& count)
{
    // With "all" chosen the count is disabled and its text does not matter, so even an empty edit
    // does not block OK.
    return all || count.Valid();
}

}  // namespace

// ---- ordering

TSequenceQuestionOptionsForm::TSequenceQuestionOptionsForm(int largest)
    : TListOptionsForm("SequenceQuestionOptionsForm", "Параметры вопроса на упорядочение")
{
    sequence_ = AddCountGroup("gbxSequence", "Предложить из верной последовательности",
                              "rbSequenceAll", "rbSequenceLimit", "edtSequence", "udSequence",
                              "&Все", "&Указанное количество:", largest);
    // The access letters differ from the first group's: both groups share one window, and with a
    // repeated letter Alt would merely move between the two buttons.
    trash_ = AddCountGroup("gbxTrash", "Предложить лишние элементы", "rbTrashAll", "rbTrashLimit",
                           "edtTrash", "udTrash", "Вс&е", "Указанное &количество:", largest);
    FinishLayout();
    // Done after both groups exist: this toggles a button, which runs Valid, and Valid reads
    // trash_ as well.
    sequence_.All->setChecked(true);
    trash_.All->setChecked(true);
    SyncEnabled();
}

bool TSequenceQuestionOptionsForm::Execute(TSequenceQuestion& question, int largest)
{
    return ExecuteOptions<TSequenceQuestionOptionsForm>(question, largest);
}

void TSequenceQuestionOptionsForm::Load(const TSequenceQuestion& question)
{
    LoadCount(sequence_, question.GetSequenceItemsUsed());
    LoadCount(trash_, question.GetTrashItemsUsed());
    SyncEnabled();
}

void TSequenceQuestionOptionsForm::Store(TSequenceQuestion& question) const
{
    question.SetSequenceItemsUsed(StoredCount(sequence_));
    question.SetTrashItemsUsed(StoredCount(trash_));
}

bool TSequenceQuestionOptionsForm::Valid() const
{
    // Both groups must pass; a bad number in either one disables OK.
    return GroupValid(sequence_.All->isChecked(), *sequence_.Count) &&
           GroupValid(trash_.All->isChecked(), *trash_.Count);
}

// ---- matching

TBindQuestionOptionsForm::TBindQuestionOptionsForm(int largest)
    : TListOptionsForm("BindQuestionOptionsForm", "Параметры вопроса на соответствие")
{
    left_ = AddCountGroup("gbxLeft", "Предложить из левого столбца", "rbLeftAll", "rbLeftLimit",
                          "edtLeft", "udLeft", "&Все", "&Указанное количество:", largest);
    auto* box = new QGroupBox(QString::fromUtf8("Предложить из правого столбца"), this);
    box->setObjectName("gbxRight");
    auto* rows = new QVBoxLayout(box);
    rbRightAll_ = Radio(box, "rbRightAll", "Вс&е");
    rbRightEqualsLeft_ = Radio(box, "rbRightEqualsLeft", "&Столько же, сколько слева");
    rbRightLimit_ = Radio(box, "rbRightLimit", "&На");
    // Starts at 1 because the stored value 0 already means all and a negative one means as many as
    // on the left.
    right_ = new TCountEdit(box, "edtRight", "udRight", 1, largest);
    right_->Edit()->setAccessibleName(QString::fromUtf8("Лишних элементов справа"));
    lblRightMore_ = new QLabel(QString::fromUtf8("больше, чем слева"), box);
    lblRightMore_->setObjectName("lblRightMore");
    // The label reads as the end of the choice's caption: clicking it makes the choice.
    lblRightMore_->installEventFilter(this);
    rows->addWidget(rbRightAll_);
    rows->addWidget(rbRightEqualsLeft_);
    rows->addLayout(Row({rbRightLimit_, right_, lblRightMore_}));
    layout()->addWidget(box);
    connect(right_, &TCountEdit::Changed, this, &TBindQuestionOptionsForm::UpdateOk);
    // The label is not coupled, so it stays enabled and can be clicked while another choice is
    // active.
    Couple(rbRightLimit_, {right_});
    FinishLayout();
    left_.All->setChecked(true);
    rbRightAll_->setChecked(true);
    SyncEnabled();
}

bool TBindQuestionOptionsForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == lblRightMore_ && event->type() == QEvent::MouseButtonRelease &&
        lblRightMore_->isEnabled()) {
        // Focus goes to the button before it is checked, as a real click would do, so the coupled
        // handler sees it there.
        rbRightLimit_->setFocus();
        rbRightLimit_->setChecked(true);
        // If the choice was already made, setChecked emits nothing, so the focus has to be moved
        // here.
        TrySetFocus(right_->Edit());
        return true;
    }
    return TListOptionsForm::eventFilter(watched, event);
}

bool TBindQuestionOptionsForm::Execute(TBindQuestion& question, int largest)
{
    return ExecuteOptions<TBindQuestionOptionsForm>(question, largest);
}

void TBindQuestionOptionsForm::Load(const TBindQuestion& question)
{
    LoadCount(left_, question.GetLeftItemsUsed());
    const int right = question.GetRightExtraItemsUsed();
    // One number carries three choices: 0 is all, below 0 is as many as on the left, and above 0
    // is how many more than on the left.
    if (right == 0) {
        rbRightAll_->setChecked(true);
    } else if (right < 0) {
        rbRightEqualsLeft_->setChecked(true);
    } else {
        rbRightLimit_->setChecked(true);
        right_->SetPosition(right);
    }
    SyncEnabled();
}

void TBindQuestionOptionsForm::Store(TBindQuestion& question) const
{
    question.SetLeftItemsUsed(StoredCount(left_));
    // The reverse of Load, with any negative value written back as -1: a loaded -3 comes out as
    // -1, while an extra count of 2 stays 2.
    question.SetRightExtraItemsUsed(rbRightEqualsLeft_->isChecked() ? -1
                                    : rbRightLimit_->isChecked()    ? right_->Value()
                                                                    : 0);
}

bool TBindQuestionOptionsForm::Valid() const
{
    // Of the three choices on the right, just the limit has a number to check; the other two pass.
    return GroupValid(left_.All->isChecked(), *left_.Count) &&
           GroupValid(!rbRightLimit_->isChecked(), *right_);
}

// ---- classification

TArrangeQuestionOptionsForm::TArrangeQuestionOptionsForm(int largest)
    : TListOptionsForm("ArrangeQuestionOptionsForm", "Параметры вопроса на классификацию")
{
    items_ =
        AddCountGroup("gbxOptions", "Предложить элементы", "rbUseAll", "rbUseLimit", "edtItemsUsed",
                      "udItemsUsed", "&Все", "&Указанное количество:", largest);
    lblMinPerCategory_ = new QLabel(QString::fromUtf8("Из каждой категории не менее:"), items_.Box);
    lblMinPerCategory_->setObjectName("lblMinItemsPerCategoryUsed");
    // Unlike the counts, the minimum may be 0, which asks for nothing from a category.
    minPerCategory_ = new TCountEdit(items_.Box, "edtMinItemsPerCategoryUsed",
                                     "udMinItemsPerCategoryUsed", 0, largest);
    lblMinPerCategory_->setBuddy(minPerCategory_->Edit());
    minPerCategory_->Edit()->setAccessibleName(lblMinPerCategory_->text());
    static_cast<QVBoxLayout*>(items_.Box->layout())
        ->addLayout(Row({lblMinPerCategory_, minPerCategory_}));
    connect(minPerCategory_, &TCountEdit::Changed, this, &TArrangeQuestionOptionsForm::UpdateOk);
    // The minimum belongs to the limit: "Все" disables it with the count.
    Couple(items_.Limit, {items_.Count, minPerCategory_, lblMinPerCategory_});
    FinishLayout();
    items_.All->setChecked(true);
    SyncEnabled();
}

bool TArrangeQuestionOptionsForm::Execute(TArrangeQuestion& question, int largest)
{
    return ExecuteOptions<TArrangeQuestionOptionsForm>(question, largest);
}

void TArrangeQuestionOptionsForm::Load(const TArrangeQuestion& question)
{
    LoadCount(items_, question.GetItemsUsed());
    // The minimum is read just when a limit is stored; without one, the edit keeps the 1 it
    // started with.
    if (question.GetItemsUsed() != 0)
        minPerCategory_->SetPosition(question.GetMinItemsPerCategoryUsed());
    SyncEnabled();
}

void TArrangeQuestionOptionsForm::Store(TArrangeQuestion& question) const
{
    // With "all" chosen both values become 0, whatever the disabled edits still show.
    const bool limit = items_.Limit->isChecked();
    question.SetItemsUsed(limit ? items_.Count->Value() : 0);
    question.SetMinItemsPerCategoryUsed(limit ? minPerCategory_->Value() : 0);
}

bool TArrangeQuestionOptionsForm::Valid() const
{
    if (items_.All->isChecked())
        return true;
    // Reached when "all" is off: the limit must really be chosen, and both numbers must lie in
    // their ranges, 1 and up for the count, 0 and up for the minimum.
    return items_.Limit->isChecked() && items_.Count->Valid() && minPerCategory_->Valid();
}

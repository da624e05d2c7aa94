/*
 * Edits a test profile on three tabs: parameters, results and mark scale. The constructor only
 * builds widgets; Initialize then binds the profile and the permissions, fills the pages and
 * attaches the configuration's rules, and it must run once before the form is shown. While the
 * form is open, the rules keep dependent boxes and edits consistent and UpdateOk follows the
 * validity of the input. On OK, accept checks again and Commit writes back the title,
 * configuration and result policy as far as each is permitted; the modifier list is written
 * earlier, when its own dialog is accepted.
 */
#include "mod/oxelVisual/TestProfileEditorForm.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "mod/oxelBase/LabelExpressions.h"
#include "mod/oxelBase/Modifiers.h"
#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelVisual/MarkScaleEditorForm.h"
#include "mod/oxelVisual/ModifierListEditorForm.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/NumUtils.h"
#include "tech/ui/FormUtils.h"

namespace {

// Digits a number edit accepts, so 999 is the largest question count or time limit that can be
// typed.
constexpr int kNumberLength = 3;
constexpr int kMaxTitleLength = 200;

// A whole number above 0, else nothing.
std::optional<int32_t> PositiveNumber(std::string_view text)
{
    int32_t value = 0;
    // 0 is refused because the configuration uses it for "all questions" and "no time limit",
    // which have radio buttons of their own. "15" gives 15; "0" and "-5" give nothing.
    if (!TryStrToInt(text, value) || value <= 0)
        return std::nullopt;
    return value;
}

std::string Text(const QLineEdit* edit)
{
    return edit->text().toStdString();
}

QCheckBox* Box(QWidget* parent, const char* name, const char* caption)
{
    auto* box = new QCheckBox(QString::fromUtf8(caption), parent);
    box->setObjectName(name);
    return box;
}

QLineEdit* NumberEdit(QWidget* parent, const char* name, const char* accessibleName)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setMaxLength(kNumberLength);
    edit->setAccessibleName(QString::fromUtf8(accessibleName));
    edit->setMaximumWidth(edit->fontMetrics().horizontalAdvance("00000") + 12);
    return edit;
}

// A read-only edit looks like the form behind it.
void SetParentColour(QWidget& widget, bool parentColour)
{
    // Starts from the parent's palette each time, not the widget's own, so a call with false
    // brings the normal field colour back after a call with true. The widget must have a parent.
    QPalette palette = widget.parentWidget()->palette();
    if (parentColour)
        palette.setColor(QPalette::Base, palette.color(QPalette::Window));
    widget.setPalette(palette);
}

}  // namespace

// Works on plain values, so the rules can be checked without a form. A text counts only while its
// option is on: a count of "0" fails with perSection set and is ignored without it.
bool ProfileConfigurationValid(bool perSection, std::string_view count, bool timeLimit,
                               std::string_view minutes, bool useLabels,
                               std::string_view expression)
{
    if (perSection && !PositiveNumber(count))
        return false;
    if (timeLimit && !PositiveNumber(minutes))
        return false;
    if (useLabels) {
        TLabelExpression parsed;
        // Normalized just as Commit does before storing, so the expression checked here is the one
        // that is saved.
        parsed.SetText(NormalizeSentence(expression));
        if (!parsed.GetValid())
            return false;
    }
    return true;
}

ToxTestProfileEditorForm::ToxTestProfileEditorForm(QWidget* parent) : QDialog(parent)
{
    setObjectName("oxTestProfileEditorForm");
    setWindowTitle(QString::fromUtf8("Профиль тестирования"));
    auto* layout = new QVBoxLayout(this);
    auto* titleRow = new QHBoxLayout;
    auto* lblTitle = new QLabel(QString::fromUtf8("&Название:"), this);
    edtProfileTitle_ = new QLineEdit(this);
    edtProfileTitle_->setObjectName("edtProfileTitle");
    edtProfileTitle_->setMaxLength(kMaxTitleLength);
    lblTitle->setBuddy(edtProfileTitle_);
    titleRow->addWidget(lblTitle);
    titleRow->addWidget(edtProfileTitle_, 1);
    layout->addLayout(titleRow);

    pages_ = new QTabWidget(this);
    pages_->setObjectName("pcMain");
    pages_->addTab(BuildParameters(), QString::fromUtf8("Параметры"));
    pages_->addTab(BuildResults(), QString::fromUtf8("Результаты"));
    // Only an empty page with a layout for now: the scale editor needs the profile's scale and the
    // permissions, so Initialize adds it.
    tabScale_ = new QWidget(pages_);
    tabScale_->setObjectName("tsMarkScale");
    auto* scaleLayout = new QVBoxLayout(tabScale_);
    scaleLayout->setContentsMargins(4, 4, 4, 4);
    pages_->addTab(tabScale_, QString::fromUtf8("Шкала оценок"));
    layout->addWidget(pages_, 1);

    auto* buttons = new QDialogButtonBox(this);
    btnOk_ = buttons->addButton(QString::fromUtf8("OK"), QDialogButtonBox::AcceptRole);
    btnOk_->setObjectName("btnOk");
    btnOk_->setDefault(true);
    btnCancel_ = buttons->addButton(QString::fromUtf8("Отмена"), QDialogButtonBox::RejectRole);
    btnCancel_->setObjectName("btnCancel");
    // Goes to the form's own accept, which validates and commits before the dialog closes.
    connect(buttons, &QDialogButtonBox::accepted, this, &ToxTestProfileEditorForm::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &ToxTestProfileEditorForm::reject);
    layout->addWidget(buttons);
    SetMinimumClientSize(*this, {470, 500});
}

QWidget* ToxTestProfileEditorForm::BuildParameters()
{
    auto* page = new QWidget(this);
    page->setObjectName("tsParameters");
    auto* layout = new QVBoxLayout(page);

    auto* choice = new QGroupBox(QString::fromUtf8("Выбор вопросов"), page);
    auto* grid = new QGridLayout(choice);
    // Radio buttons exclude one another within one parent. This pair and the time limit pair
    // therefore each need a group box of their own; in a shared parent, choosing a time limit
    // would clear the choice of questions.
    rbAllQuestions_ = new QRadioButton(QString::fromUtf8("&Все"), choice);
    rbAllQuestions_->setObjectName("rbAllQuestions");
    rbQuestionsPerSection_ = new QRadioButton(QString::fromUtf8("П&о"), choice);
    rbQuestionsPerSection_->setObjectName("rbQuestionsPerSection");
    edtQuestionsPerSection_ =
        NumberEdit(choice, "edtQuestionsPerSection", "Вопросов из каждого раздела");
    lblPerSection_ = new QLabel(QString::fromUtf8("из каждого раздела"), choice);
    cbUseLabelExpression_ = Box(choice, "cbUseLabelExpression", "С &метками:");
    edtLabelExpression_ = new QLineEdit(choice);
    edtLabelExpression_->setObjectName("edtLabelExpression");
    edtLabelExpression_->setAccessibleName(QString::fromUtf8("Метки"));
    edtLabelExpression_->setMaxLength(TLabelExpression::GetMaxLength());
    cbShuffleQuestions_ = Box(choice, "cbShuffleQuestions", "&Перемешивать вопросы");
    auto* countRow = new QHBoxLayout;
    countRow->addWidget(rbAllQuestions_);
    countRow->addSpacing(12);
    countRow->addWidget(rbQuestionsPerSection_);
    countRow->addWidget(edtQuestionsPerSection_);
    countRow->addWidget(lblPerSection_);
    countRow->addStretch(1);
    grid->addLayout(countRow, 0, 0, 1, 2);
    grid->addWidget(cbUseLabelExpression_, 1, 0);
    grid->addWidget(edtLabelExpression_, 1, 1);
    grid->addWidget(cbShuffleQuestions_, 2, 0, 1, 2);
    layout->addWidget(choice);

    auto* middle = new QHBoxLayout;
    auto* time = new QGroupBox(QString::fromUtf8("Ограничение времени"), page);
    auto* timeRow = new QHBoxLayout(time);
    rbNoTimeLimit_ = new QRadioButton(QString::fromUtf8("Н&ет"), time);
    rbNoTimeLimit_->setObjectName("rbNoTimeLimit");
    rbTimeLimit_ = new QRadioButton(time);
    rbTimeLimit_->setObjectName("rbTimeLimit");
    // The button has no caption because the edit and its unit follow it, so assistive tools need a
    // name from here.
    rbTimeLimit_->setAccessibleName(QString::fromUtf8("Ограничить время"));
    edtTimeLimitMinutes_ = NumberEdit(time, "edtTimeLimitMinutes", "Минут на тестирование");
    lblMinutes_ = new QLabel(QString::fromUtf8("мин."), time);
    timeRow->addWidget(rbNoTimeLimit_);
    timeRow->addSpacing(12);
    timeRow->addWidget(rbTimeLimit_);
    timeRow->addWidget(edtTimeLimitMinutes_);
    timeRow->addWidget(lblMinutes_);
    timeRow->addStretch(1);
    middle->addWidget(time);
    auto* screen = new QGroupBox(QString::fromUtf8("Вид экрана тестируемого"), page);
    auto* screenLayout = new QVBoxLayout(screen);
    cbClientBrowsableQuestions_ =
        Box(screen, "cbClientBrowsableQuestions", "&Разрешить обзор вопросов");
    cbWeightsAvailable_ =
        Box(screen, "cbWeightsAvailable", "Строить &диаграмму с учетом весов вопросов");
    screenLayout->addWidget(cbClientBrowsableQuestions_);
    screenLayout->addWidget(cbWeightsAvailable_);
    middle->addWidget(screen, 1);

    auto* process = new QGroupBox(QString::fromUtf8("Процесс тестирования"), page);
    auto* processLayout = new QVBoxLayout(process);
    cbEditableAnswers_ = Box(process, "cbEditableAnswers", "Разрешить &исправление ответов");
    cbInstantQuestionResults_ =
        Box(process, "cbInstantQuestionResults", "&Сообщать о правильности ответов");
    cbInstantOverallPercent_ =
        Box(process, "cbInstantOverallPercent", "Показывать &текущий результат в процентах");
    processLayout->addWidget(cbEditableAnswers_);
    processLayout->addWidget(cbInstantQuestionResults_);
    processLayout->addWidget(cbInstantOverallPercent_);
    // The process box goes above the row that was built before it: the order of these calls, not
    // of construction, sets the place on the page.
    layout->addWidget(process);
    layout->addLayout(middle);

    auto* modifiers = new QGroupBox(QString::fromUtf8("Модификаторы"), page);
    auto* modifiersLayout = new QHBoxLayout(modifiers);
    lbxModifiers_ = new QListWidget(modifiers);
    lbxModifiers_->setObjectName("lbxModifiers");
    lbxModifiers_->setAccessibleName(QString::fromUtf8("Модификаторы"));
    // The list only shows titles; changes go through the button's dialog.
    lbxModifiers_->setSelectionMode(QAbstractItemView::NoSelection);
    btnEditModifiers_ = new QPushButton(QString::fromUtf8("Подробно..."), modifiers);
    btnEditModifiers_->setObjectName("btnEditModifiers");
    // Otherwise the button would become the default one on getting the focus, and Enter would open
    // the modifiers instead of pressing OK.
    btnEditModifiers_->setAutoDefault(false);
    modifiersLayout->addWidget(lbxModifiers_, 1);
    modifiersLayout->addWidget(btnEditModifiers_, 0, Qt::AlignTop);
    layout->addWidget(modifiers, 1);
    connect(btnEditModifiers_, &QPushButton::clicked, this,
            &ToxTestProfileEditorForm::EditModifiers);
    return page;
}

QWidget* ToxTestProfileEditorForm::BuildResults()
{
    auto* page = new QWidget(this);
    page->setObjectName("tsResults");
    auto* layout = new QVBoxLayout(page);
    cbResultsAvailable_ =
        Box(page, "cbResultsAvailable", "&Показать результаты по окончании тестирования");
    layout->addWidget(cbResultsAvailable_);
    auto* group = new QGroupBox(page);
    auto* groupLayout = new QVBoxLayout(group);
    // With a title the boxes stand level as equals. With nullptr the first box is the head of the
    // block, and the others are indented by 20 pixels under it.
    const auto addBlock = [group, groupLayout](const char* title,
                                               std::initializer_list<QCheckBox*> boxes) {
        auto* block = new QGroupBox(title ? QString::fromUtf8(title) : QString(), group);
        auto* blockLayout = new QVBoxLayout(block);
        bool first = true;
        for (QCheckBox* box : boxes) {
            box->setParent(block);
            if (title || first) {
                blockLayout->addWidget(box);
            } else {
                // The flags sit indented under the box they depend on.
                auto* row = new QHBoxLayout;
                row->addSpacing(20);
                row->addWidget(box);
                blockLayout->addLayout(row);
            }
            first = false;
        }
        groupLayout->addWidget(block);
    };
    cbTotalPartRightAvailable_ = Box(group, "cbTotalPartRightAvailable", "&Итог в процентах");
    cbTotalMarkAvailable_ = Box(group, "cbTotalMarkAvailable", "&Оценка");
    cbTotalWeightRightAvailable_ =
        Box(group, "cbTotalWeightRightAvailable", "Сумма набранных &баллов");
    addBlock("Общая информация",
             {cbTotalPartRightAvailable_, cbTotalMarkAvailable_, cbTotalWeightRightAvailable_});
    cbQuestionResultsAvailable_ =
        Box(group, "cbQuestionResultsAvailable", "Показать по&дробности по вопросам");
    cbQuestionPartRightAvailable_ =
        Box(group, "cbQuestionPartRightAvailable", "Правильность ответа &тестируемого");
    cbQuestionRightAnswerAvailable_ = Box(group, "cbQuestionRightAnswerAvailable", "&Верный ответ");
    cbQuestionWeightAvailable_ = Box(group, "cbQuestionWeightAvailable", "В&ес вопроса");
    addBlock(nullptr, {cbQuestionResultsAvailable_, cbQuestionPartRightAvailable_,
                       cbQuestionRightAnswerAvailable_, cbQuestionWeightAvailable_});
    cbSectionResultsAvailable_ =
        Box(group, "cbSectionResultsAvailable", "Показать подробности по &разделам");
    cbSectionPartRightAvailable_ = Box(group, "cbSectionPartRightAvailable", "Ито&г в процентах");
    cbSectionWeightRightAvailable_ =
        Box(group, "cbSectionWeightRightAvailable", "Су&мма набранных баллов");
    cbSectionQuestionCountAvailable_ =
        Box(group, "cbSectionQuestionCountAvailable", "&Количество вопросов");
    cbSectionQuestionsAvailable_ = Box(group, "cbSectionQuestionsAvailable", "&Список вопросов");
    addBlock(nullptr, {cbSectionResultsAvailable_, cbSectionPartRightAvailable_,
                       cbSectionWeightRightAvailable_, cbSectionQuestionCountAvailable_,
                       cbSectionQuestionsAvailable_});
    groupLayout->addStretch(1);
    layout->addWidget(group, 1);

    // These rules are attached while building, before any value is known, unlike those of the
    // configuration. InitResultPolicy therefore has to block a head box's signals while it fills
    // it. The connections also carry a change from one head to the next: clearing
    // cbResultsAvailable_ clears the two detail heads, and their own rules then clear their flags.
    connect(cbResultsAvailable_, &QCheckBox::toggled, this, &ToxTestProfileEditorForm::ResultsRule);
    connect(cbQuestionResultsAvailable_, &QCheckBox::toggled, this,
            &ToxTestProfileEditorForm::QuestionDetailsRule);
    connect(cbSectionResultsAvailable_, &QCheckBox::toggled, this,
            &ToxTestProfileEditorForm::SectionDetailsRule);
    return page;
}

bool ToxTestProfileEditorForm::OpenModal(ToxTestProfile& profile, bool titleEditable,
                                         bool configurationEditable, bool resultPolicyEditable,
                                         bool markScaleEditable, const std::string& caption,
                                         const std::string& okCaption)
{
    ToxTestProfileEditorForm form;
    // Must come before the form is shown, since the constructor leaves the pages without values.
    form.Initialize(profile,
                    {titleEditable, configurationEditable, resultPolicyEditable, markScaleEditable},
                    caption, okCaption);
    // Centring comes first, so that a restored position can replace it.
    CenterOverParent(form);
    RestoreFormPosition(form);
    // True means that accept has already run Commit on the profile.
    return ShowModalForm(form) == QDialog::Accepted;
}

void ToxTestProfileEditorForm::Initialize(ToxTestProfile& profile,
                                          const TProfilePermissions& permissions,
                                          const std::string& caption, const std::string& okCaption)
{
    // A second call would connect the rules twice and add a second scale editor. The form keeps a
    // bare pointer, so the profile must outlive it.
    OX_ASSERT(profile_ == nullptr);
    profile_ = &profile;
    permissions_ = permissions;
    if (!caption.empty()) {
        setWindowTitle(QString::fromStdString(caption));
        edtProfileTitle_->setFocus();
    }
    if (!okCaption.empty())
        btnOk_->setText(QString::fromStdString(okCaption));
    // With nothing to edit the form is a viewer: OK goes away, and Enter has to reach the
    // remaining button instead.
    if (!permissions_.Any()) {
        btnOk_->hide();
        btnOk_->setDefault(false);
        btnCancel_->setText(QString::fromUtf8("Закрыть"));
        btnCancel_->setDefault(true);
    }

    edtProfileTitle_->setText(QString::fromStdString(profile.GetTitle()));
    // Set explicitly for both cases, and the colour follows the same flag so that a locked title
    // looks like plain text on the form.
    edtProfileTitle_->setReadOnly(!permissions_.Title);
    SetParentColour(*edtProfileTitle_, !permissions_.Title);

    InitConfiguration();
    InitResultPolicy();

    // markScale_ is created only here, which is why keyPressEvent tests it before use.
    markScale_ = new TMarkScaleEditorForm(tabScale_);
    markScale_->SetEditable(permissions_.MarkScale);
    markScale_->SetScale(profile.GetMarkScale());
    tabScale_->layout()->addWidget(markScale_);
    // The values were set before the rules were attached, so none of them updated OK. This call
    // gives the button its state for the profile as it was opened.
    UpdateOk();
}

void ToxTestProfileEditorForm::InitConfiguration()
{
    const ToxWorkConfiguration& c = profile_->GetConfiguration();
    // A stored 0 means all questions. The edit is then left empty rather than showing 0, which
    // PositiveNumber would refuse.
    const bool perSection = c.GetQuestionsPerSection() > 0;
    (perSection ? rbQuestionsPerSection_ : rbAllQuestions_)->setChecked(true);
    if (perSection)
        edtQuestionsPerSection_->setText(QString::number(c.GetQuestionsPerSection()));
    SetPassive(*edtQuestionsPerSection_, !perSection);

    cbUseLabelExpression_->setChecked(c.UseLabelExpression);
    edtLabelExpression_->setText(QString::fromStdString(c.LabelExpression.GetText()));
    SetPassive(*edtLabelExpression_, !c.UseLabelExpression);

    // Connected before its box is set, so a profile with editable answers disables the two
    // instant-result boxes at once. A new box is unticked, so a stored false emits no signal and
    // leaves them enabled.
    connect(cbEditableAnswers_, &QCheckBox::toggled, this,
            &ToxTestProfileEditorForm::EditableAnswersRule);
    cbShuffleQuestions_->setChecked(c.ShuffleQuestions);
    cbEditableAnswers_->setChecked(c.EditableAnswers);
    cbInstantQuestionResults_->setChecked(c.InstantQuestionResults);
    cbInstantOverallPercent_->setChecked(c.InstantOverallPercent);

    // Same convention as the question count: 0 means no limit, and the edit stays empty.
    const bool limited = c.GetTimeLimitMinutes() > 0;
    (limited ? rbTimeLimit_ : rbNoTimeLimit_)->setChecked(true);
    if (limited)
        edtTimeLimitMinutes_->setText(QString::number(c.GetTimeLimitMinutes()));
    SetPassive(*edtTimeLimitMinutes_, !limited);

    cbClientBrowsableQuestions_->setChecked(c.ClientBrowsableQuestions);
    cbWeightsAvailable_->setChecked(c.WeightsAvailable);
    FillModifiers();

    // Attached only now, so that setting the values moved no focus.
    ConnectConfigurationRules();

    // Done after the values and rules, because SetPassive and the rules above set colours and
    // enabled states that a locked configuration must override.
    if (!permissions_.Configuration) {
        for (QWidget* w : std::initializer_list<QWidget*>{
                 rbAllQuestions_, rbQuestionsPerSection_, rbNoTimeLimit_, rbTimeLimit_,
                 cbUseLabelExpression_, cbShuffleQuestions_, cbEditableAnswers_,
                 cbInstantQuestionResults_, cbInstantOverallPercent_, cbClientBrowsableQuestions_,
                 cbWeightsAvailable_})
            w->setEnabled(false);
        // Read-only rather than disabled, so the text can still be selected and copied. SetPassive
        // ran before the flag was set, so an edit in use still has the field colour and is
        // repainted here.
        for (QLineEdit* e : {edtQuestionsPerSection_, edtTimeLimitMinutes_, edtLabelExpression_}) {
            e->setReadOnly(true);
            SetParentColour(*e, true);
        }
        SetParentColour(*lbxModifiers_, true);
    }
}

void ToxTestProfileEditorForm::ConnectConfigurationRules()
{
    // Listening to one button of the pair is enough. The two exclude each other, so choosing the
    // other one also toggles this one, with checked false.
    const auto pair = [this](QRadioButton* on, QLineEdit* edit) {
        connect(on, &QRadioButton::toggled, this, [this, edit](bool checked) {
            SetPassive(*edit, !checked);
            // Taking the focus brings a FocusIn to eventFilter, which checks the option again. It
            // is checked already, so nothing toggles and the two handlers do not call each other
            // endlessly.
            if (checked)
                TrySetFocus(edit);
            UpdateOk();
        });
    };
    pair(rbQuestionsPerSection_, edtQuestionsPerSection_);
    pair(rbTimeLimit_, edtTimeLimitMinutes_);
    connect(cbUseLabelExpression_, &QCheckBox::toggled, this, [this](bool checked) {
        SetPassive(*edtLabelExpression_, !checked);
        if (checked)
            TrySetFocus(edtLabelExpression_);
        UpdateOk();
    });
    // The filter serves the opposite direction to the handlers above: from entering an edit to
    // choosing its option.
    for (QLineEdit* edit : {edtQuestionsPerSection_, edtTimeLimitMinutes_, edtLabelExpression_}) {
        connect(edit, &QLineEdit::textChanged, this, &ToxTestProfileEditorForm::UpdateOk);
        edit->installEventFilter(this);
    }
    // A label has no click signal, so the filter has to catch the mouse press.
    for (QWidget* label :
         {static_cast<QWidget*>(lblPerSection_), static_cast<QWidget*>(lblMinutes_)})
        label->installEventFilter(this);
}

bool ToxTestProfileEditorForm::eventFilter(QObject* watched, QEvent* event)
{
    // setChecked works on disabled buttons too. Without this test, clicking into a read-only edit
    // of a locked configuration would switch its option.
    if (permissions_.Configuration) {
        // Entering an edit, or clicking the words after it, chooses its option.
        const bool enter = event->type() == QEvent::FocusIn;
        const bool click = event->type() == QEvent::MouseButtonPress;
        if ((enter && watched == edtQuestionsPerSection_) || (click && watched == lblPerSection_))
            rbQuestionsPerSection_->setChecked(true);
        else if ((enter && watched == edtTimeLimitMinutes_) || (click && watched == lblMinutes_))
            rbTimeLimit_->setChecked(true);
        else if (enter && watched == edtLabelExpression_)
            cbUseLabelExpression_->setChecked(true);
    }
    // The event is passed on in every case, so the edit still gets its focus and the label its
    // click.
    return QDialog::eventFilter(watched, event);
}

void ToxTestProfileEditorForm::keyPressEvent(QKeyEvent* event)
{
    // F2 on the scale's page adds a mark, wherever the focus is on it.
    if (event->key() == Qt::Key_F2 && event->modifiers() == Qt::NoModifier &&
        pages_->currentWidget() == tabScale_ && markScale_ && !markScale_->Dragging()) {
        // Not during a drag, so that the list of marks does not change under the item being moved.
        // F2 with a modifier key, or on another page, goes on to the dialog.
        markScale_->ActAddItem()->trigger();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Passive means that the edit's option is off. Tab then skips the edit, since a FocusIn makes
// eventFilter choose the option and merely tabbing through the page would switch it on. A
// read-only edit keeps the form's colour even when its option is on.
void ToxTestProfileEditorForm::SetPassive(QLineEdit& edit, bool passive)
{
    SetParentColour(edit, passive || edit.isReadOnly());
    // Still reachable by the mouse: entering it chooses its option.
    edit.setFocusPolicy(passive ? Qt::ClickFocus : Qt::StrongFocus);
}

// Editable answers and the two instant results exclude each other. Switching on clears and
// disables both boxes; switching off enables them again, if the configuration may be edited, but
// does not bring their ticks back.
void ToxTestProfileEditorForm::EditableAnswersRule(bool on)
{
    for (QCheckBox* box : {cbInstantQuestionResults_, cbInstantOverallPercent_}) {
        if (on)
            box->setChecked(false);
        box->setEnabled(!on && permissions_.Configuration);
    }
}

void ToxTestProfileEditorForm::FillModifiers()
{
    lbxModifiers_->clear();
    const ToxModifierList& list = profile_->GetModifierList();
    for (int i = 0; i < list.GetModifierCount(); ++i)
        lbxModifiers_->addItem(QString::fromStdString(list.GetModifiers(i).GetTitle()));
}

void ToxTestProfileEditorForm::EditModifiers()
{
    // The dialog works on a clone, so cancelling it leaves the profile's list as it was.
    std::unique_ptr<ToxModifierList> copy = profile_->GetModifierList().Clone();
    // Opened without the permission as well, to let the user look at the details. The second test
    // then keeps the clone from being assigned even if that dialog reports acceptance.
    if (TModifierListEditorForm::OpenModal(*copy, permissions_.Configuration, "", QIcon(),
                                           nullptr) &&
        permissions_.Configuration) {
        // Written to the profile at once: Commit does not handle modifiers.
        profile_->GetModifierList().Assign(*copy);
        FillModifiers();
    }
}

// ---- result policy

void ToxTestProfileEditorForm::EnableGroup(const std::vector<QCheckBox*>& group, bool enabled)
{
    // A box that is being enabled after having been disabled starts unticked, while one that is
    // already enabled keeps its tick. So repeating a rule with the same value does not lose the
    // user's choices.
    for (QCheckBox* box : group) {
        if (!enabled || !box->isEnabled())
            box->setChecked(false);  // runs the box's own rule
        box->setEnabled(enabled);
    }
}

// Unticking clears all five boxes, and the two detail heads among them pass it on: clearing
// cbQuestionResultsAvailable_ runs QuestionDetailsRule(false), which clears and disables its three
// flags. Ticking gives the percentage and the mark as a starting choice and leaves the weights and
// both detail heads off.
void ToxTestProfileEditorForm::ResultsRule(bool ticked)
{
    EnableGroup({cbTotalPartRightAvailable_, cbTotalMarkAvailable_, cbTotalWeightRightAvailable_,
                 cbQuestionResultsAvailable_, cbSectionResultsAvailable_},
                ticked);
    if (ticked) {
        cbTotalPartRightAvailable_->setChecked(true);
        cbTotalMarkAvailable_->setChecked(true);
    }
}

void ToxTestProfileEditorForm::QuestionDetailsRule(bool ticked)
{
    EnableGroup({cbQuestionPartRightAvailable_, cbQuestionRightAnswerAvailable_,
                 cbQuestionWeightAvailable_},
                ticked);
    // The list of questions per section hangs on this head as well as on the section head, so both
    // rules have to refresh it.
    SectionQuestionsRule();
    if (ticked)
        cbQuestionPartRightAvailable_->setChecked(true);
}

void ToxTestProfileEditorForm::SectionDetailsRule(bool ticked)
{
    EnableGroup({cbSectionPartRightAvailable_, cbSectionWeightRightAvailable_,
                 cbSectionQuestionCountAvailable_},
                ticked);
    SectionQuestionsRule();
    // A head with no flag under it would show nothing, so one is ticked to begin with.
    if (ticked)
        cbSectionPartRightAvailable_->setChecked(true);
}

// Needs both heads. With both on and the list ticked, unticking the question head clears and
// disables the list; ticking that head again enables the list but leaves it unticked.
void ToxTestProfileEditorForm::SectionQuestionsRule()
{
    EnableGroup({cbSectionQuestionsAvailable_}, cbQuestionResultsAvailable_->isChecked() &&
                                                    cbSectionResultsAvailable_->isChecked());
}

// The order is a contract: Commit pairs these boxes by index with its array of policy flags. A new
// box has to be added at the same place in both.
std::vector<QCheckBox*> ToxTestProfileEditorForm::PolicyBoxes() const
{
    return {cbResultsAvailable_,
            cbTotalPartRightAvailable_,
            cbTotalMarkAvailable_,
            cbTotalWeightRightAvailable_,
            cbQuestionResultsAvailable_,
            cbQuestionPartRightAvailable_,
            cbQuestionRightAnswerAvailable_,
            cbQuestionWeightAvailable_,
            cbSectionResultsAvailable_,
            cbSectionPartRightAvailable_,
            cbSectionWeightRightAvailable_,
            cbSectionQuestionCountAvailable_,
            cbSectionQuestionsAvailable_};
}

void ToxTestProfileEditorForm::InitResultPolicy()
{
    const ToxStudentResultPolicy& p = profile_->GetResultPolicy();
    // Each head box is set quietly and its rule applied, then its own flags come from the
    // policy.
    const auto head = [](QCheckBox* box, bool value, auto rule) {
        {
            // setChecked emits nothing when the value stays the same, so the rule is called by
            // hand below. Blocking the signal keeps it from running twice when the value does
            // change.
            const QSignalBlocker block(box);
            box->setChecked(value);
        }
        rule(value);
    };
    head(cbResultsAvailable_, p.ResultsAvailable, [this](bool v) { ResultsRule(v); });
    // The rule has just ticked its starting choice, which the stored flags replace. Under an
    // unticked head the stored flags are passed over: with ResultsAvailable false, a stored
    // TotalMarkAvailable of true shows as unticked, and Commit would save it as false.
    if (cbResultsAvailable_->isChecked()) {
        cbTotalPartRightAvailable_->setChecked(p.TotalPartRightAvailable);
        cbTotalMarkAvailable_->setChecked(p.TotalMarkAvailable);
        cbTotalWeightRightAvailable_->setChecked(p.TotalWeightRightAvailable);
    }
    // Run even when the results are off. On a fresh form this head is unticked already, so
    // clearing it emits no signal, and only this direct call disables the flags under it.
    head(cbQuestionResultsAvailable_, p.ResultsAvailable && p.QuestionResultsAvailable,
         [this](bool v) { QuestionDetailsRule(v); });
    if (cbQuestionResultsAvailable_->isChecked()) {
        cbQuestionPartRightAvailable_->setChecked(p.QuestionPartRightAvailable);
        cbQuestionRightAnswerAvailable_->setChecked(p.QuestionRightAnswerAvailable);
        cbQuestionWeightAvailable_->setChecked(p.QuestionWeightAvailable);
    }
    head(cbSectionResultsAvailable_, p.ResultsAvailable && p.SectionResultsAvailable,
         [this](bool v) { SectionDetailsRule(v); });
    if (cbSectionResultsAvailable_->isChecked()) {
        cbSectionPartRightAvailable_->setChecked(p.SectionPartRightAvailable);
        cbSectionWeightRightAvailable_->setChecked(p.SectionWeightRightAvailable);
        cbSectionQuestionCountAvailable_->setChecked(p.SectionQuestionCountAvailable);
        // Set after both heads are in place: until then SectionQuestionsRule keeps this box
        // cleared and disabled.
        cbSectionQuestionsAvailable_->setChecked(p.SectionQuestionsAvailable);
    }
    // Locked only at the end, since the rules above enable boxes as they go. The ticks stay
    // visible.
    if (!permissions_.ResultPolicy)
        for (QCheckBox* box : PolicyBoxes())
            box->setEnabled(false);
}

// ---- validity and OK

bool ToxTestProfileEditorForm::ContentValid() const
{
    // Reads the widgets as they stand, so it can be asked at any time. UpdateOk and accept both
    // rely on it and cannot disagree.
    return ProfileConfigurationValid(rbQuestionsPerSection_->isChecked(),
                                     Text(edtQuestionsPerSection_), rbTimeLimit_->isChecked(),
                                     Text(edtTimeLimitMinutes_), cbUseLabelExpression_->isChecked(),
                                     Text(edtLabelExpression_));
}

void ToxTestProfileEditorForm::UpdateOk()
{
    btnOk_->setEnabled(ContentValid());
}

// Requires ContentValid: value() throws std::bad_optional_access when a chosen number is not
// usable. Parts without a permission are left untouched in the profile.
void ToxTestProfileEditorForm::Commit()
{
    ToxTestProfile& profile = *profile_;
    if (permissions_.Title)
        profile.SetTitle(NormalizeSentence(Text(edtProfileTitle_)));
    if (permissions_.Configuration) {
        ToxWorkConfiguration& c = profile.GetConfiguration();
        // The radio button decides, not the text: with "12" still in the edit, "all" stores 0 and
        // "per section" stores 12.
        c.SetQuestionsPerSection(rbAllQuestions_->isChecked()
                                     ? 0
                                     : PositiveNumber(Text(edtQuestionsPerSection_)).value());
        c.UseLabelExpression = cbUseLabelExpression_->isChecked();
        // An expression whose option is off is dropped rather than kept for later.
        c.LabelExpression.SetText(
            c.UseLabelExpression ? NormalizeSentence(Text(edtLabelExpression_)) : std::string());
        c.ShuffleQuestions = cbShuffleQuestions_->isChecked();
        c.EditableAnswers = cbEditableAnswers_->isChecked();
        c.InstantQuestionResults = cbInstantQuestionResults_->isChecked();
        c.InstantOverallPercent = cbInstantOverallPercent_->isChecked();
        c.SetTimeLimitMinutes(
            rbNoTimeLimit_->isChecked() ? 0 : PositiveNumber(Text(edtTimeLimitMinutes_)).value());
        c.ClientBrowsableQuestions = cbClientBrowsableQuestions_->isChecked();
        c.WeightsAvailable = cbWeightsAvailable_->isChecked();
    }
    if (permissions_.ResultPolicy) {
        ToxStudentResultPolicy& p = profile.GetResultPolicy();
        // Same order as PolicyBoxes; the loop below stores box i in flag i. A flag missing here
        // would make it write past the end of the array.
        bool* flags[] = {&p.ResultsAvailable,
                         &p.TotalPartRightAvailable,
                         &p.TotalMarkAvailable,
                         &p.TotalWeightRightAvailable,
                         &p.QuestionResultsAvailable,
                         &p.QuestionPartRightAvailable,
                         &p.QuestionRightAnswerAvailable,
                         &p.QuestionWeightAvailable,
                         &p.SectionResultsAvailable,
                         &p.SectionPartRightAvailable,
                         &p.SectionWeightRightAvailable,
                         &p.SectionQuestionCountAvailable,
                         &p.SectionQuestionsAvailable};
        const std::vector<QCheckBox*> boxes = PolicyBoxes();
        for (size_t i = 0; i < boxes.size(); ++i)
            *flags[i] = boxes[i]->isChecked();
    }
}

void ToxTestProfileEditorForm::accept()
{
    // A second barrier behind the hidden or disabled OK button, as accept can also be called
    // directly. It protects the value() calls in Commit.
    if (!permissions_.Any() || !ContentValid())
        return;
    // Committed before the base call ends the dialog, so the caller of OpenModal finds the profile
    // up to date.
    Commit();
    QDialog::accept();
}

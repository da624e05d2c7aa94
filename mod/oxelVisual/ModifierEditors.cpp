/*
 * Three editors that each load a modifier into controls in Init and write it back in Commit, so
 * the modifier keeps its old values while the user works. The weight editor is a single field. The
 * evaluation model editor pairs a model list with an optional choice of question kinds, rebuilt
 * from the stored modifier whenever the model or the mode changes. The content editor lets a frame
 * work on a paper owned by the form.
 */
#include "mod/oxelVisual/ModifierEditors.h"

#include <QBitmap>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>

#include "mod/oxelBase/GeneralModifiers.h"
#include "mod/oxelBase/Question.h"
#include "mod/oxelBase/TestModifiers.h"
#include "mod/paper/Paper.h"
#include "mod/paperUi/PaperEditorFrame.h"
#include "tech/ClassReg/ClassDescriptor.h"
#include "tech/ClassReg/PriorityOrder.h"
#include "tech/core/Exceptions.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/Utf8.h"
#include "tech/ui/ListUtils.h"
#include "tech/ui/FormUtils.h"

OX_REGISTER_CLASS(ToxmodSetWeightForm);
OX_REGISTER_CLASS(ToxmodSetEvaluationModelForm);
OX_REGISTER_CLASS(ToxmodSetNoCorrectAnswerContentForm);

namespace {

constexpr char kModelCategory[] = "catEvaluationModel";
constexpr char kQuestionCategory[] = "catQuestion";

bool ContainsName(const std::vector<std::string>& names, std::string_view name)
{
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& n) { return AnsiSameText(n, name); });
}

// The kind's picture with the colour of its top-left pixel made transparent.
QIcon KindIcon(const TCategoryDescriptor& category)
{
    try {
        return TransparentBitmapIcon(category.ValueOf("Icon"));
    } catch (const std::exception&) {
        return {};  // a kind without a readable picture is listed without one
    }
}

}  // namespace

// ---- new weight

ToxmodSetWeightForm::ToxmodSetWeightForm()
{
    setObjectName("oxmodSetWeightForm");
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(QString::fromUtf8("&Новый вес:"), this);
    edtNewWeight_ = new QLineEdit(this);
    edtNewWeight_->setObjectName("edtNewWeight");
    edtNewWeight_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    edtNewWeight_->installEventFilter(this);
    label->setBuddy(edtNewWeight_);
    row->addWidget(label);
    row->addWidget(edtNewWeight_);
    row->addStretch(1);
    layout->addLayout(row);
    layout->addStretch(1);
}

void ToxmodSetWeightForm::Init()
{
    TModifierEditorForm::Init();
    const auto& m = *CastObject<ToxmodSetWeight>(Modifier());
    edtNewWeight_->setText(QString::number(m.GetNewWeight()));
    // Limits the number of characters, not the value: if the maximum were 100, three characters
    // would fit, so 999 could still be typed and would reach StrToPoints in Commit.
    edtNewWeight_->setMaxLength(static_cast<int>(std::to_string(TQuestion::GetMaxPoints()).size()));
    edtNewWeight_->setEnabled(Editable());
}

void ToxmodSetWeightForm::Commit()
{
    TModifierEditorForm::Commit();
    // Converted before the modifier is touched, so text refused with an exception leaves the old
    // weight in place.
    const int32_t weight = TQuestion::StrToPoints(edtNewWeight_->text().toStdString());
    CastObject<ToxmodSetWeight>(Modifier())->SetNewWeight(weight);
}

bool ToxmodSetWeightForm::eventFilter(QObject* watched, QEvent* event)
{
    // Esc in the field does not close the list editor around it.
    if (watched == edtNewWeight_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
        return true;
    return TModifierEditorForm::eventFilter(watched, event);
}

// ---- evaluation model

ToxmodSetEvaluationModelForm::ToxmodSetEvaluationModelForm()
{
    setObjectName("oxmodSetEvaluationModelForm");
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QString::fromUtf8("&Модель оценивания:"), this);
    cbxModel_ = new QComboBox(this);
    cbxModel_->setObjectName("cbxModel");
    cbxModel_->setMaxVisibleItems(20);
    TieLabel(*label, *cbxModel_);
    layout->addWidget(label);
    layout->addWidget(cbxModel_);
    rbApplyToAll_ = new QRadioButton(
        QString::fromUtf8("Применять ко &всем вопросам, совместимым с данной моделью"), this);
    rbApplyToAll_->setObjectName("rbApplyToAll");
    rbApplyToSelected_ =
        new QRadioButton(QString::fromUtf8("Применять только к вопросам &указанных типов"), this);
    rbApplyToSelected_->setObjectName("rbApplyToSelected");
    layout->addWidget(rbApplyToAll_);
    layout->addWidget(rbApplyToSelected_);
    lvQuestionClasses_ = new QListWidget(this);
    lvQuestionClasses_->setObjectName("lvQuestionClasses");
    lvQuestionClasses_->setAccessibleName(QString::fromUtf8("Типы вопросов"));
    lvQuestionClasses_->setIconSize(QSize(16, 16));
    lvQuestionClasses_->hide();
    layout->addWidget(lvQuestionClasses_, 1);
    layout->addStretch(0);

    connect(cbxModel_, &QComboBox::currentIndexChanged, this,
            &ToxmodSetEvaluationModelForm::ModelChosen);
    // Switching modes makes both radio buttons emit toggled, one with false and one with true.
    // Each handler acts on true alone, so a switch either hides the list or fills it, not both.
    connect(rbApplyToAll_, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            HideQuestionClasses();
    });
    connect(rbApplyToSelected_, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            ShowQuestionClasses();
    });
}

void ToxmodSetEvaluationModelForm::Init()
{
    TModifierEditorForm::Init();
    const auto& m = *CastObject<ToxmodSetEvaluationModel>(Modifier());
    // The combo box is filled in the same order, so a row number is also an index into models_;
    // chosen_ depends on this.
    models_ = ClassesByPriority(kModelCategory);
    const std::string current = NiceClassName(m.GetModel().ClassType());
    int index = -1;
    {
        // Clearing the box and adding its first item change the current index, which would run
        // ModelChosen in the middle of filling. With signals blocked, chosen_ has to be set by
        // hand below.
        const QSignalBlocker block(cbxModel_);
        cbxModel_->clear();
        for (size_t i = 0; i < models_.size(); ++i) {
            cbxModel_->addItem(
                QString::fromStdString(models_[i]->FindCategory(kModelCategory).ValueOf("Title")));
            if (AnsiSameText(models_[i]->Name(), current))
                index = static_cast<int>(i);
        }
        OX_ASSERT(index >= 0);
        cbxModel_->setCurrentIndex(index);
    }
    // Must precede the setChecked calls: checking rbApplyToSelected_ runs ShowQuestionClasses at
    // once, and that reads chosen_.
    chosen_ = index;
    // An empty list of class names means that the modifier applies to all compatible kinds; Commit
    // writes the same convention.
    if (m.GetQuestionClassNames().empty())
        rbApplyToAll_->setChecked(true);
    else
        rbApplyToSelected_->setChecked(true);
    // For a question's own modifier the choice of kinds is hidden, unless the modifier already
    // names some; then the buttons stay so that the restriction can be seen and changed. The
    // hidden button remains checked, so Commit still stores an empty list.
    if (Question() && rbApplyToAll_->isChecked()) {
        rbApplyToAll_->hide();
        rbApplyToSelected_->hide();
    }
    for (QWidget* w :
         {static_cast<QWidget*>(cbxModel_), static_cast<QWidget*>(rbApplyToAll_),
          static_cast<QWidget*>(rbApplyToSelected_), static_cast<QWidget*>(lvQuestionClasses_)})
        w->setEnabled(Editable());
}

void ToxmodSetEvaluationModelForm::ModelChosen(int index)
{
    chosen_ = index;
    // The kinds on offer depend on the model, so a visible list is rebuilt; in the other mode it
    // stays empty until it is shown.
    if (rbApplyToSelected_->isChecked())
        ShowQuestionClasses();
}

void ToxmodSetEvaluationModelForm::HideQuestionClasses()
{
    // The ticks go with the items. Switching to all kinds and back therefore shows the ticks
    // stored in the modifier, not the ones made since.
    lvQuestionClasses_->clear();
    lvQuestionClasses_->hide();
}

void ToxmodSetEvaluationModelForm::ShowQuestionClasses()
{
    lvQuestionClasses_->clear();
    lvQuestionClasses_->show();
    if (chosen_ < 0)
        return;
    const auto& m = *CastObject<ToxmodSetEvaluationModel>(Modifier());
    const std::string& model = models_[chosen_]->Name();
    // The stored kinds belong to the stored model. Ticks are restored only while that model is
    // chosen; another model starts with every kind unticked, and returning to the first brings the
    // stored ticks back.
    const bool currentModel = AnsiSameText(model, NiceClassName(m.GetModel().ClassType()));
    for (const TClassDescriptor* kind : ClassesByPriority(kQuestionCategory)) {
        const TCategoryDescriptor& category = kind->FindCategory(kQuestionCategory);
        // A kind names the models it works with in a comma-separated value; it is offered only if
        // the chosen model is among them.
        std::vector<std::string> models;
        SplitStr(category.ValueOf("EvaluationModelClasses"), ',', models);
        if (!ContainsName(models, model))
            continue;
        auto* item = new QListWidgetItem(KindIcon(category),
                                         QString::fromStdString(category.ValueOf("Title")),
                                         lvQuestionClasses_);
        // The row shows the title, while the class name travels in the user data for Commit to
        // collect.
        item->setData(Qt::UserRole, QString::fromStdString(kind->Name()));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        const bool ticked = currentModel && ContainsName(m.GetQuestionClassNames(), kind->Name());
        item->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
    }
}

void ToxmodSetEvaluationModelForm::Commit()
{
    TModifierEditorForm::Commit();
    OX_ASSERT(chosen_ >= 0);
    // Stays empty when the modifier is to apply to all kinds. That is why an empty selection in
    // the other mode has to be refused: stored, it would read back as all kinds.
    std::vector<std::string> names;
    if (rbApplyToSelected_->isChecked()) {
        for (int i = 0; i < lvQuestionClasses_->count(); ++i) {
            const QListWidgetItem* item = lvQuestionClasses_->item(i);
            if (item->checkState() == Qt::Checked)
                names.push_back(item->data(Qt::UserRole).toString().toStdString());
        }
        // Refused before anything changes, so the modifier keeps what it had.
        if (names.empty())
            throw Exception("Не выбраны типы вопросов.");
    }
    auto& m = *CastObject<ToxmodSetEvaluationModel>(Modifier());
    // A new model object is created at each commit, even when the chosen class is the one already
    // stored.
    m.SetModel(TEvaluationModel::CreateInstanceOf(models_[chosen_]->Name()));
    m.SetQuestionClassNames(names);
}

// ---- content of the "no correct answer" option

ToxmodSetNoCorrectAnswerContentForm::ToxmodSetNoCorrectAnswerContentForm()
    : paper_(std::make_unique<TPaper>())
{
    setObjectName("oxmodSetNoCorrectAnswerContentForm");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    frame_ = new TPaperEditorFrame(this);
    frame_->setObjectName("frmContent");
    layout->addWidget(frame_);
}

// Members are destroyed before the QWidget base deletes its children, so without the explicit
// delete the frame would outlive paper_. Deleting a child also removes it from its parent, so it
// is not deleted twice.
ToxmodSetNoCorrectAnswerContentForm::~ToxmodSetNoCorrectAnswerContentForm()
{
    delete frame_;  // its viewer shows the paper, which goes after it
}

void ToxmodSetNoCorrectAnswerContentForm::Init()
{
    TModifierEditorForm::Init();
    // The frame is given the form's own paper, filled from the modifier here; edits collect there
    // until Commit hands the paper back through SetContent.
    CastObject<ToxmodSetNoCorrectAnswerContent>(Modifier())->GetContent(*paper_);
    frame_->SetModel(*paper_);
    frame_->Viewer()->setAccessibleName(QString::fromUtf8("Текст варианта"));
    frame_->Viewer()->SetReadOnly(!Editable());
    frame_->Viewer()->SetBorder(false);
}

void ToxmodSetNoCorrectAnswerContentForm::Commit()
{
    TModifierEditorForm::Commit();
    CastObject<ToxmodSetNoCorrectAnswerContent>(Modifier())->SetContent(*paper_);
}

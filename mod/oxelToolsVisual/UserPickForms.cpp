/*
 * Runs two modal choosers that pick one subject from a list, sharing a layout builder, a list
 * filler and a selection reader. OpenModal creates a form, Setup fills the list and preselects the
 * starting SID, and after acceptance the chosen SID is read from the selected item. A selection
 * change recomputes the OK button, and both a click on it and a double click in the list repeat
 * that check before accepting. The include form also carries an exclude flag, remembered in a
 * file-level variable between runs.
 */
#include "mod/oxelToolsVisual/UserPickForms.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "mod/oxelToolsVisual/UserManagerActions.h"
#include "tech/ui/FormUtils.h"

namespace {

// Starts false in each process and is shared by the include forms; nothing here writes it to disk.
bool rememberedExclude = false;

// The list inside the group box "Куда", then the buttons; the form's least size is its
// designed one.
QPushButton* BuildPicker(QDialog& dialog, QTreeWidget*& list, const char* listName,
                         const char* okCaption, QCheckBox** box)
{
    auto* layout = new QVBoxLayout(&dialog);
    auto* group = new QGroupBox(QString::fromUtf8("Куда"), &dialog);
    auto* inner = new QVBoxLayout(group);
    list = NewSubjectList(group, listName);
    list->setAccessibleName(QString::fromUtf8("Куда"));
    inner->addWidget(list);
    layout->addWidget(group, 1);
    // A null box means the form has no check box; the move form passes nullptr.
    if (box) {
        *box = new QCheckBox(QString::fromUtf8("&Исключить из исходного реестра"), &dialog);
        (*box)->setObjectName("cbExcludeFromSourceRoster");
        layout->addWidget(*box);
    }
    auto* buttons = new QDialogButtonBox(&dialog);
    QPushButton* ok =
        buttons->addButton(QString::fromUtf8(okCaption), QDialogButtonBox::AcceptRole);
    ok->setObjectName("btnOk");
    ok->setDefault(true);
    QPushButton* cancel =
        buttons->addButton(QString::fromUtf8("Отмена"), QDialogButtonBox::RejectRole);
    cancel->setObjectName("btnCancel");
    // Only Cancel is wired here. The caller must connect OK itself, so that its own check runs
    // before accept().
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    SetMinimumClientSize(dialog, QSize(260, 300));
    return ok;
}

// Stores the SID in column 0 under Qt::UserRole, where SubjectOfItem reads it. If start matches no
// subject, the loop selects nothing.
void FillList(QTreeWidget& list, const TSubjectList& subjects, TSID start)
{
    list.clear();
    for (const auto& s : subjects) {
        auto* item = new QTreeWidgetItem(&list, {QString::fromStdString(s->Name)});
        item->setData(0, Qt::UserRole, QVariant::fromValue<qlonglong>(s->SID));
        if (s->SID == start) {
            list.setCurrentItem(item);
            item->setSelected(true);
            list.scrollToItem(item);
        }
    }
}

}  // namespace

QTreeWidget* NewSubjectList(QWidget* parent, const char* name)
{
    auto* list = new QTreeWidget(parent);
    list->setObjectName(name);
    list->setColumnCount(1);
    list->setHeaderHidden(true);
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->header()->setStretchLastSection(true);
    return list;
}

// Returns 0 for an empty selection, which is why both UpdateOk methods treat 0 as nothing chosen.
TSID SubjectOfItem(const QTreeWidget& list)
{
    const QList<QTreeWidgetItem*> selected = list.selectedItems();
    if (selected.isEmpty())
        return 0;
    return selected.front()->data(0, Qt::UserRole).toLongLong();
}

// ---- move

TUserMoveForm::TUserMoveForm(QWidget* parent) : QDialog(parent)
{
    setObjectName("UserMoveForm");
    setWindowTitle(QString::fromUtf8("Перевести пользователей"));
    btnOk_ = BuildPicker(*this, lvGroups_, "lvGroups", "Перевести", nullptr);
    connect(lvGroups_, &QTreeWidget::itemSelectionChanged, this, &TUserMoveForm::UpdateOk);
    // A double click goes through OkClicked, not straight to accept(), so double-clicking the
    // starting group does not close the form.
    connect(lvGroups_, &QTreeWidget::itemDoubleClicked, this, &TUserMoveForm::OkClicked);
    connect(btnOk_, &QPushButton::clicked, this, &TUserMoveForm::OkClicked);
}

void TUserMoveForm::Setup(const TSubjectList& groups, TSID group)
{
    // Sorting works on clones, so the caller's list keeps its order.
    groups_.clear();
    for (const auto& g : groups)
        groups_.push_back(g->Clone());
    TSubjectInfo::UiSort(groups_);
    // Must be set before FillList: selecting an item there triggers UpdateOk, which compares
    // against start_.
    start_ = group;
    FillList(*lvGroups_, groups_, group);
    lvGroups_->setFocus();
    // Needed even though selection changes call it: when the starting SID is not in the list,
    // FillList selects nothing, and the new button would stay enabled.
    UpdateOk();
}

TSID TUserMoveForm::Chosen() const
{
    return SubjectOfItem(*lvGroups_);
}

void TUserMoveForm::UpdateOk()
{
    const TSID chosen = Chosen();
    // With start_ 7, choosing 9 enables OK, while 7 or no selection (0) disables it.
    btnOk_->setEnabled(chosen != 0 && chosen != start_);
}

void TUserMoveForm::OkClicked()
{
    // A double click arrives even while the button is disabled, so the state is recomputed and
    // tested here.
    UpdateOk();
    if (btnOk_->isEnabled())
        accept();
}

bool TUserMoveForm::OpenModal(const TSubjectList& groups, TSID& group, QWidget* parent)
{
    TUserMoveForm form(parent);
    form.Setup(groups, group);
    CenterOverParent(form);
    RestoreFormPosition(form);
    // On cancel the caller's group keeps its value.
    if (ShowModalForm(form) != QDialog::Accepted)
        return false;
    group = form.Chosen();
    return true;
}

// ---- include

TUserGroupIncludeForm::TUserGroupIncludeForm(QWidget* parent) : QDialog(parent)
{
    setObjectName("UserGroupIncludeForm");
    setWindowTitle(QString::fromUtf8("Включить группы"));
    btnOk_ = BuildPicker(*this, lvRosters_, "lvRosters", "Включить", &cbExcludeFromSourceRoster_);
    connect(lvRosters_, &QTreeWidget::itemSelectionChanged, this, &TUserGroupIncludeForm::UpdateOk);
    connect(lvRosters_, &QTreeWidget::itemDoubleClicked, this, &TUserGroupIncludeForm::OkClicked);
    connect(btnOk_, &QPushButton::clicked, this, &TUserGroupIncludeForm::OkClicked);
}

bool TUserGroupIncludeForm::RememberedExclude()
{
    return rememberedExclude;
}

void TUserGroupIncludeForm::SetRememberedExclude(bool value)
{
    rememberedExclude = value;
}

void TUserGroupIncludeForm::Setup(const TSubjectList& rosters, bool choiceAllowed, bool exclude,
                                  TSID roster)
{
    cbExcludeFromSourceRoster_->setEnabled(choiceAllowed);
    // When the choice is allowed, the remembered state wins and the exclude argument is ignored;
    // otherwise the disabled box shows the caller's value.
    cbExcludeFromSourceRoster_->setChecked(choiceAllowed ? rememberedExclude : exclude);
    start_ = roster;
    // The rosters appear in the order given; unlike the move form, nothing is cloned or sorted
    // here.
    FillList(*lvRosters_, rosters, roster);
    lvRosters_->setFocus();
    UpdateOk();
}

TSID TUserGroupIncludeForm::Chosen() const
{
    return SubjectOfItem(*lvRosters_);
}

bool TUserGroupIncludeForm::Exclude() const
{
    return cbExcludeFromSourceRoster_->isChecked();
}

void TUserGroupIncludeForm::UpdateOk()
{
    const TSID chosen = Chosen();
    // Besides an empty choice and the starting roster, kRootRosterSID can never be confirmed,
    // though it may be listed and selected.
    btnOk_->setEnabled(chosen != 0 && chosen != start_ && chosen != kRootRosterSID);
}

void TUserGroupIncludeForm::OkClicked()
{
    UpdateOk();
    if (btnOk_->isEnabled())
        accept();
}

bool TUserGroupIncludeForm::OpenModal(const TSubjectList& rosters, bool choiceAllowed,
                                      bool& exclude, TSID& roster, QWidget* parent)
{
    TUserGroupIncludeForm form(parent);
    form.Setup(rosters, choiceAllowed, exclude, roster);
    CenterOverParent(form);
    RestoreFormPosition(form);
    const bool ok = ShowModalForm(form) == QDialog::Accepted;
    // Runs before the result is tested, so a cancelled dialog also updates the remembered state.
    // The caller's exclude and roster change only after OK.
    if (choiceAllowed)
        rememberedExclude = form.Exclude();
    if (!ok)
        return false;
    roster = form.Chosen();
    if (choiceAllowed)
        exclude = form.Exclude();
    return true;
}

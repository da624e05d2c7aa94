/*
 * Lets a teacher tick subjects and choose a profile, then has the server create a task. The static
 * AssignTest drives it: it settles open editors, fills the form, shows it modally, sends the
 * choice and brings up the task manager; the commands and the assigner at the end merely call it.
 * Inside the form a list row number is the common key: it indexes the subjects and their short
 * names, and the ticked rows are kept as a sorted list of such numbers. Every tick goes through
 * RowChanged, which updates that list and then the name line, the counter and the OK button.
 */
#include "mod/oxelProfilesUi/AssignForm.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelClients/StorageClient.h"
#include "mod/oxelClients/TaskClient.h"
#include "mod/oxelProfilesUi/TestProfileSelectorForm.h"
#include "mod/oxelShell/EditorForm.h"
#include "mod/oxelShell/ShellWorkspace.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/bag/Bag.h"
#include "tech/core/Exceptions.h"
#include "tech/core/Log.h"
#include "tech/ui/Clipboard.h"
#include "tech/ui/CommandIcons.h"
#include "tech/ui/FormUtils.h"
#include "tech/ui/ReadableColour.h"
#include "tech/ui/SystemUi.h"

OX_REGISTER_CLASS(ToxTestAssigner);
OX_REGISTER_CLASS(ToxAssignTestCommand);
OX_REGISTER_CLASS(ToxAssignTestFromEditorCommand);

namespace {

// Any kind other than a role or a group gets the user icon.
QIcon SubjectIcon(TSubjectKind kind)
{
    switch (kind) {
    case skRole:
        return CommandIcon(TCommandIcon::Permit);
    case skGroup:
        return CommandIcon(TCommandIcon::Group);
    default:
        return CommandIcon(TCommandIcon::User);
    }
}

// Brings up the task manager of the shell's tool box, when the workspace has one.
void BringUpTaskManager()
{
    // Workspace() is asked for only when one is present. Without a workspace, or with one that is
    // not the shell's, the function does nothing and reports no error.
    auto* shell = WorkspacePresent() ? dynamic_cast<ToxShellWorkspace*>(&Workspace()) : nullptr;
    if (!shell)
        return;
    auto* tool = dynamic_cast<ToxCommonTool*>(shell->GetToolByClassName("TaskManagerTool"));
    if (tool && tool->Action())
        tool->Action()->trigger();
}

// The opener lives in a function-local static, built on first use, so it is ready whenever it is
// first asked for. Returning a reference lets the setter replace the same object that AssignTest
// calls.
std::function<void()>& TaskManagerOpener()
{
    static std::function<void()> opener = BringUpTaskManager;
    return opener;
}

}  // namespace

void TAssignForm::SetTaskManagerOpener(std::function<void()> opener)
{
    TaskManagerOpener() = opener ? std::move(opener) : BringUpTaskManager;
}

// Builds the form with an empty list, so it starts with nothing ticked and the OK button disabled
// until SetSubjects has run and a row is ticked.
TAssignForm::TAssignForm(const std::string& testName, QWidget* parent)
    : QDialog(parent), testName_(testName)
{
    setObjectName("AssignForm");
    setWindowTitle(QString::fromUtf8("Назначить тест"));
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(this);
    auto* inner = new QVBoxLayout(group);
    auto* lblTest = new QLabel(QString::fromUtf8("&Тест:"), group);
    edtTestName_ = new QLineEdit(group);
    edtTestName_->setObjectName("edtTestName");
    edtTestName_->setReadOnly(true);
    lblTest->setBuddy(edtTestName_);
    auto* lblStudents = new QLabel(QString::fromUtf8("&Назначить для:"), group);
    lvStudents_ = new QListWidget(group);
    lvStudents_->setObjectName("lvStudents");
    lvStudents_->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvStudents_->setIconSize(QSize(16, 16));
    lvStudents_->setUniformItemSizes(true);
    // The list would handle the copy key itself; the filter lets eventFilter see it first.
    lvStudents_->installEventFilter(this);
    lblStudents->setBuddy(lvStudents_);
    lvStudents_->setAccessibleName(QString::fromUtf8("Назначить для"));
    auto* countRow = new QHBoxLayout;
    auto* lblSel = new QLabel(QString::fromUtf8("Выбрано:"), group);
    lblSelCount_ = new QLabel(group);
    lblSelCount_->setObjectName("lblSelCount");
    countRow->addWidget(lblSel);
    countRow->addWidget(lblSelCount_);
    countRow->addStretch(1);
    pnlProfileSelector_ = new QWidget(group);
    pnlProfileSelector_->setObjectName("pnlProfileSelector");
    auto* panel = new QVBoxLayout(pnlProfileSelector_);
    panel->setContentsMargins(0, 0, 0, 0);
    inner->addWidget(lblTest);
    inner->addWidget(edtTestName_);
    inner->addWidget(lblStudents);
    inner->addWidget(lvStudents_, 1);
    inner->addLayout(countRow);
    inner->addWidget(pnlProfileSelector_, 1);
    layout->addWidget(group, 1);
    auto* buttons = new QDialogButtonBox(this);
    btnOk_ = buttons->addButton(QString::fromUtf8("Назначить"), QDialogButtonBox::AcceptRole);
    btnOk_->setObjectName("btnOk");
    btnOk_->setDefault(true);
    QPushButton* cancel =
        buttons->addButton(QString::fromUtf8("Отмена"), QDialogButtonBox::RejectRole);
    cancel->setObjectName("btnCancel");
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    SetMinimumClientSize(*this, {380, 480});
    lvStudents_->setFocus();
    // Must come after all widgets exist, since it writes to the name line, the counter and the OK
    // button.
    UpdateSelectionInfo();
}

TAssignForm::~TAssignForm() = default;

void TAssignForm::SetSubjects(const TSubjectList& subjects)
{
    // Drops the connection of an earlier call, so refilling neither runs RowChanged nor leaves the
    // signal connected twice.
    disconnect(lvStudents_, &QListWidget::itemChanged, this, nullptr);
    lvStudents_->clear();
    subjects_.clear();
    shortNames_.clear();
    ticked_.clear();
    for (const auto& subject : subjects) {
        auto* item =
            new QListWidgetItem(SubjectIcon(subject->Kind), QString::fromStdString(subject->Name));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
        lvStudents_->addItem(item);
        // The three containers grow together: entry i of subjects_ and shortNames_ belongs to row
        // i. Sorting or removing rows in the widget alone would assign the test to the wrong
        // subjects. The pointers are borrowed, so the caller's list must outlive the form.
        subjects_.push_back(subject.get());
        shortNames_.push_back(subject->GetShortName());
    }
    // Attached only now, so filling the list is not taken for ticking.
    connect(lvStudents_, &QListWidget::itemChanged, this, &TAssignForm::RowChanged);
    UpdateSelectionInfo();
}

void TAssignForm::SetProfileSelector(ToxTestProfileSelectorForm* selector)
{
    selector_ = selector;
    selector->setParent(pnlProfileSelector_);
    pnlProfileSelector_->layout()->addWidget(selector);
    // Changing a widget's parent hides it, so it has to be shown explicitly.
    selector->show();
}

TSIDArray TAssignForm::SelectedSIDs() const
{
    TSIDArray sids;
    sids.reserve(ticked_.size());
    // Follows ticked_, which is ascending, so the order in which rows were ticked does not matter.
    for (const int row : ticked_)
        sids.push_back(subjects_[static_cast<size_t>(row)]->SID);
    return sids;
}

// Brings ticked_ in line with one row's check box. The signal comes for any change of an item, so
// a change that leaves the check state as recorded is ignored.
void TAssignForm::RowChanged(QListWidgetItem* item)
{
    const int row = lvStudents_->row(item);
    if (row < 0)
        return;
    const bool checked = item->checkState() == Qt::Checked;
    // Finds the row's place in the sorted list. With ticked_ {1, 4}, ticking row 3 yields the
    // position of 4 and gives {1, 3, 4}; unticking row 4 finds it there and erases it.
    const auto at = std::lower_bound(ticked_.begin(), ticked_.end(), row);
    const bool listed = at != ticked_.end() && *at == row;
    if (checked == listed)
        return;
    if (checked)
        ticked_.insert(at, row);
    else
        ticked_.erase(at);
    QFont font = item->font();
    font.setBold(checked);
    {
        // Setting the font raises itemChanged too; blocking the list's signals avoids a nested
        // call of this method.
        const QSignalBlocker block(lvStudents_);
        item->setFont(font);
    }
    UpdateSelectionInfo();
}

// Derives everything shown about the selection from ticked_, so it can be called at any time and
// repeated without harm.
void TAssignForm::UpdateSelectionInfo()
{
    // Laying out thousands of names in the line took longer than a tick may; no one reads
    // that far, and the count tells how many there are.
    constexpr size_t kMaxNamesLength = 1000;
    std::string text = testName_;
    if (!ticked_.empty()) {
        text += " [";
        // The limit counts from here, so a long test name takes no room from the subjects.
        const size_t start = text.size();
        for (size_t i = 0; i < ticked_.size(); ++i) {
            if (i > 0)
                text += ", ";
            // Checked before a name is added, so names are never cut and the first always appears;
            // the line may exceed the limit by one name. Sizes are UTF-8 bytes, two per Cyrillic
            // letter. With names of 20 bytes plus separators, 46 names make 1012 bytes and the
            // ellipsis follows.
            if (text.size() - start >= kMaxNamesLength) {
                text += "…";
                break;
            }
            text += shortNames_[static_cast<size_t>(ticked_[i])];
        }
        text += "]";
    }
    edtTestName_->setText(QString::fromStdString(text));
    // setText leaves the cursor at the end, which would scroll a long line past the test name.
    edtTestName_->setCursorPosition(0);
    lblSelCount_->setText(QString::number(ticked_.size()));
    // A count of zero is drawn bold and red, as the reason why the OK button is disabled.
    QFont font = this->font();
    font.setBold(ticked_.empty());
    lblSelCount_->setFont(font);
    SetFixedTextColour(*lblSelCount_, ticked_.empty() ? QColor(Qt::red) : QColor());
    btnOk_->setEnabled(!ticked_.empty());
}

void TAssignForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The counter's font is derived from the dialog's, so this also picks up a font set after
    // construction.
    UpdateSelectionInfo();
    lvStudents_->setFocus();
}

// Copying takes the names of all subjects, one per line, not just the ticked or current ones.
// Returning true keeps the list from then putting its own text on the clipboard.
bool TAssignForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == lvStudents_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        std::string names;
        for (const TSubjectInfo* subject : subjects_)
            names += subject->Name + "\n";
        SetClipboardString(names);
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// The order matters: editors are settled before anything is loaded, and the server is asked to
// create the task only after the dialog is accepted, so cancelling earlier leaves nothing to undo.
TID TAssignForm::AssignTest(ToxTaskClient& tasks, ToxStorageClient& storage, TID testID,
                            const std::string& testName, TID repositoryID)
{
    if (!ToxEditorForm::SaveAllWithConfirmationForID(testID, true))
        return 0;
    TSubjectList subjects;  // outlives the form, whose rows point at it
    TAssignForm form(testName, QApplication::activeWindow());
    tasks.GetStudentInfo(subjects);
    // Sorted before the form sees it, because the row numbers are fixed from then on.
    TSubjectInfo::UiSort(subjects);
    form.SetSubjects(subjects);
    auto* selector = new ToxTestProfileSelectorForm;
    form.SetProfileSelector(selector);
    // A test from a repository shows the repository's profiles, which cannot be changed here. A
    // stored test shows its saved collection if IDByName finds one; an ID of 0 means there is
    // none, and the selector is left as created.
    if (repositoryID != 0) {
        selector->SetProfileCollection(
            *tasks.GetRepositoryTestProfileCollection(repositoryID, testID));
        selector->SetReadOnly(true);
    } else if (const TID profilesID =
                   storage.IDByName(testID, ToxTestProfileCollection::GetStandardName())) {
        selector->SetProfileCollection(
            *storage.FindTypedObject<ToxTestProfileCollection>(profilesID));
    }
    CenterOverParent(form);
    RestoreFormPosition(form);
    if (ShowModalForm(form) != QDialog::Accepted)
        return 0;
    const TSIDArray sids = form.SelectedSIDs();
    TID task = 0;
    // For a repository test only the subjects are sent, not the profile selected in the dialog.
    if (repositoryID != 0) {
        task = tasks.AssignTestFromRepository(repositoryID, testID, sids);
    } else {
        // The server receives a whole collection as text, so the one selected profile is wrapped
        // in a collection of its own.
        ToxTestProfileCollection chosen;
        chosen.AddProfile(*selector->GetSelectedProfile());
        task = tasks.AssignTest(testID, sids, WriteObjectToString(chosen));
    }
    // The task exists now: a failing task manager must not look like a failed assignment.
    try {
        TaskManagerOpener()();
    } catch (const std::exception& e) {
        ShowException(e);
    }
    return task;
}

TID TAssignForm::AssignTest(TID testID, const std::string& testName, TID repositoryID)
{
    // The client is local to this call, which is enough because the assignment runs to its end
    // before returning.
    ToxTaskClient tasks(Workspace().Transmitter());
    return AssignTest(tasks, StorageClient(), testID, testName, repositoryID);
}

TID ToxTestAssigner::DoAssignTest(TID testID, const std::string& testName, TID repositoryID)
{
    return TAssignForm::AssignTest(testID, testName, repositoryID);
}

void ToxAssignTestCommand::DoExecute(ToxNavigatorCommandContext& context)
{
    // The navigator offers it for one test only.
    OX_ASSERT(context.Catalog->GetHeaderCount() == 1);
    const ToxHeader& header = context.Catalog->GetHeaders(0);
    // Repository ID 0 selects the path for a stored test, where the profile chosen in the dialog
    // is sent along.
    TAssignForm::AssignTest(header.ID, header.Name, 0);
}

void ToxAssignTestFromEditorCommand::DoExecute(ToxTestEditorCommandContext& context)
{
    // The test may have unsaved changes in its editor; AssignTest raises the save question before
    // it opens the dialog and stops if that is cancelled.
    TAssignForm::AssignTest(context.Test.ID, context.Test.Name, 0);
}

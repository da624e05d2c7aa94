/*
 * Shows a repository's tests as a two-column list and lets the user reorder, enable, delete,
 * assign and drop tests there. Row i of the list stands for item i of the repository, and every
 * command changes the repository first and then brings the rows back in step. Test names are not
 * part of the items, so they are kept in names_, filled from the store on loading and from the
 * drag on a drop. Menu, tool bar and drop commands go through Run, which shows errors and
 * refreshes the actions afterwards.
 */
#include "mod/oxelToolsVisual/RepositoryEditorForm.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

#include "mod/oxelBase/CommandBases.h"
#include "mod/oxelBase/NavigatorDragObject.h"
#include "mod/oxelBase/Repository.h"
#include "mod/oxelClients/StorageClient.h"
#include "mod/oxelTools/NavigatorForm.h"
#include "mod/oxelToolsVisual/RepositoryEditing.h"
#include "mod/oxelWorkspace/Workspace.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/core/Exceptions.h"
#include "tech/ui/Clipboard.h"
#include "tech/ui/FormUtils.h"
#include "tech/ui/SystemUi.h"

namespace {

class ToxOpenRepositoryCommand : public ToxNavigatorCommand {
    OX_CLASS(ToxOpenRepositoryCommand, ToxNavigatorCommand);

protected:
    void DoExecute(ToxNavigatorCommandContext& context) override
    {
        // The command opens one editor, so the context must hold exactly one object.
        OX_ASSERT(context.Catalog->GetHeaderCount() == 1);
        TRepositoryEditorForm::Open(context.Catalog->GetHeaders(0).ID);
    }
};

// Turns an Exception raised while reading the data into null, so that foreign data dragged over
// the list is simply refused instead of raising an error on each mouse move.
std::unique_ptr<TNavigatorDragObject> DragFromMime(const QMimeData& mime)
{
    auto drag = std::make_unique<TNavigatorDragObject>();
    try {
        ObjectFromOwnDragData(mime, *drag);
    } catch (const Exception&) {
        return nullptr;
    }
    return drag;
}

}  // namespace

OX_REGISTER_CLASS(ToxOpenRepositoryCommand);

// ---- the list

TRepositoryListView::TRepositoryListView(QWidget* parent) : TAdvListView(parent)
{
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
    SetShowDropTarget(false);
}

void TRepositoryListView::dragEnterEvent(QDragEnterEvent* event)
{
    if (CanDrop && event->mimeData() && CanDrop(*event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TRepositoryListView::dragMoveEvent(QDragMoveEvent* event)
{
    // Qt asks again on every move after the enter event, so the same test has to give the answer
    // here too.
    if (CanDrop && event->mimeData() && CanDrop(*event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TRepositoryListView::dropEvent(QDropEvent* event)
{
    // A drop needs both callbacks set, and the data is tested once more before anything changes.
    if (!Dropped || !event->mimeData() || !CanDrop || !CanDrop(*event->mimeData())) {
        event->ignore();
        return;
    }
    // The navigator keeps its objects: the drop only adds references.
    event->setDropAction(Qt::CopyAction);
    // Plain accept keeps the copy action set above; acceptProposedAction would put the source's
    // proposed action back.
    event->accept();
    Dropped(*event->mimeData());
}

// ---- the form

TRepositoryEditorForm::TRepositoryEditorForm(QWidget* parent) : ToxEditorForm(parent)
{
    setObjectName("RepositoryEditorForm");
    // The window comes first: BuildActions fills its tool bar and ends with UpdateActions, which
    // reads the list and the status label.
    BuildWindow();
    BuildActions();
    // The tool bar's captions stay whole at any font.
    SetMinimumClientSize(*this, QSize(std::max(460, tbrTop_->sizeHint().width()), 300));
}

TRepositoryEditorForm* TRepositoryEditorForm::Open(TID repositoryID)
{
    // An editor already open for this repository is brought up instead of a second one being made.
    if (auto* open = dynamic_cast<TRepositoryEditorForm*>(GetFirstForID(repositoryID))) {
        open->EnsureVisibility();
        return open;
    }
    auto* form = new TRepositoryEditorForm;
    try {
        // Loading can throw. The form has no parent and is not shown yet, so it is deleted here
        // before the error goes on to the caller.
        form->OpenObject(repositoryID, TRepository::StaticClass());
    } catch (...) {
        delete form;
        throw;
    }
    form->show();
    return form;
}

// Needs a loaded object of the right class; code that may run before loading has to check Obj()
// first, as UpdateActions does.
TRepository& TRepositoryEditorForm::Repository() const
{
    auto* repository = dynamic_cast<TRepository*>(Obj());
    OX_ASSERT(repository != nullptr);
    return *repository;
}

void TRepositoryEditorForm::BuildWindow()
{
    tbrTop_ = addToolBar(QString::fromUtf8("Тесты"));
    tbrTop_->setObjectName("tbrTop");
    tbrTop_->setMovable(false);
    tbrTop_->setToolButtonStyle(Qt::ToolButtonTextOnly);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    lvTests_ = new TRepositoryListView(central);
    lvTests_->setObjectName("lvTests");
    lvTests_->setAccessibleName(QString::fromUtf8("Тесты"));
    lvTests_->setColumnCount(2);
    lvTests_->setHeaderLabels({QString::fromUtf8("Тест"), QString::fromUtf8("Состояние")});
    lvTests_->header()->setSectionsClickable(false);
    lvTests_->header()->setStretchLastSection(false);
    lvTests_->setColumnWidth(0, 350);
    // The state column holds its header and "Доступен" whole at any font.
    const int stateWidth = lvTests_->fontMetrics().horizontalAdvance(QString::fromUtf8("Доступен"));
    // The widest of three wins: with "Доступен" 70 pixels wide the text asks for 94, which beats
    // the floor of 80 unless the header needs more.
    lvTests_->setColumnWidth(
        1, std::max({80, lvTests_->header()->sectionSizeHint(1), stateWidth + 24}));
    lvTests_->SetAutoSizeColumn(0);
    lvTests_->setRootIsDecorated(false);
    lvTests_->setUniformRowHeights(true);
    lvTests_->setAllColumnsShowFocus(true);
    lvTests_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvTests_->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvTests_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvTests_->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(lvTests_);
    setCentralWidget(central);

    lblStatus_ = new QLabel(this);
    lblStatus_->setObjectName("lblStatus");
    statusBar()->addWidget(lblStatus_, 1);

    lvTests_->CanDrop = [](const QMimeData& mime) {
        const auto drag = DragFromMime(mime);
        return drag && AcceptsRepositoryDrop(*drag);
    };
    // Run shows an exception raised by the drop, so none escapes into Qt's event handling.
    lvTests_->Dropped = [this](const QMimeData& mime) { Run([&] { DropObjects(mime); }); };
    connect(lvTests_, &QTreeWidget::itemSelectionChanged, this,
            &TRepositoryEditorForm::UpdateActions);
    // Going through the action makes a double click obey its enabled state: a test with access
    // denied is not assigned.
    connect(lvTests_, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (ActionByName("actAssign")->isEnabled())
            ActionByName("actAssign")->trigger();
    });
    connect(lvTests_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        UpdateActions();
        pmTests_->popup(lvTests_->viewport()->mapToGlobal(pos));
    });
}

void TRepositoryEditorForm::BuildActions()
{
    struct TDef {
        const char* Name;
        const char* Caption;
        QKeySequence Key;
        std::function<void()> Command;
    };
    // The order here is the order in both the tool bar and the context menu; an entry without a
    // name becomes a separator in each.
    const TDef defs[] = {
        {"actAssign", "Назначить...", {}, [this] { AssignSelected(); }},
        {"actShowInNavigator", "Показать в проводнике", {}, [this] { ShowSelectedInNavigator(); }},
        {nullptr, nullptr, {}, {}},
        {"actDisable", "Запретить доступ", {}, [this] { EnableSelectedItems(false); }},
        {"actEnable", "Разрешить доступ", {}, [this] { EnableSelectedItems(true); }},
        {nullptr, nullptr, {}, {}},
        {"actMoveUp", "Переместить выше", QKeySequence(Qt::CTRL | Qt::Key_U),
         [this] { MoveSelectedItems(true); }},
        {"actMoveDown", "Переместить ниже", QKeySequence(Qt::CTRL | Qt::Key_D),
         [this] { MoveSelectedItems(false); }},
        {nullptr, nullptr, {}, {}},
        {"actDelete", "Удалить", {}, [this] { DeleteSelection(); }},
    };
    pmTests_ = new QMenu(this);
    pmTests_->setObjectName("PopupMenu");
    for (const TDef& d : defs) {
        if (!d.Name) {
            tbrTop_->addSeparator();
            pmTests_->addSeparator();
            continue;
        }
        auto* action = new QAction(QString::fromUtf8(d.Caption), this);
        action->setObjectName(d.Name);
        action->setShortcut(d.Key);
        action->setShortcutContext(Qt::WindowShortcut);
        // The command is copied into the handler because the table is local and is gone once
        // BuildActions returns.
        connect(action, &QAction::triggered, this, [this, command = d.Command] { Run(command); });
        addAction(action);
        tbrTop_->addAction(action);
        pmTests_->addAction(action);
    }
    pmTests_->setDefaultAction(ActionByName("actAssign"));
    connect(pmTests_, &QMenu::aboutToShow, this, &TRepositoryEditorForm::UpdateActions);
    // Clicking a button leaves the keyboard focus on the list, so the arrow keys go on working
    // there.
    for (QWidget* button : tbrTop_->findChildren<QWidget*>())
        if (button->inherits("QToolButton"))
            button->setFocusPolicy(Qt::NoFocus);
    UpdateActions();
}

// The actions are direct children of the form, found by object name; the result is null until
// BuildActions has made them.
QAction* TRepositoryEditorForm::ActionByName(const char* name) const
{
    return findChild<QAction*>(name, Qt::FindDirectChildrenOnly);
}

// The actions are refreshed after a failure as well, since a command may have changed something
// before it threw.
void TRepositoryEditorForm::Run(const std::function<void()>& command)
{
    try {
        command();
    } catch (const std::exception& e) {
        ShowException(e);
    }
    UpdateActions();
}

void TRepositoryEditorForm::Setup()
{
    ToxEditorForm::Setup();
    PopulateListView();
}

void TRepositoryEditorForm::PopulateListView()
{
    TRepository& repository = Repository();
    TIDArray ids;
    for (int i = 0; i < repository.GetItemCount(); ++i)
        ids.push_back(repository.GetItems(i).GetTestID());
    // All names are asked for in one request, and an empty repository sends none. The inner block
    // ends the wait cursor before the list is filled.
    std::vector<std::unique_ptr<ToxHeader>> headers;
    {
        const TWaitCursor wait;
        if (!ids.empty())
            StorageClient().Head(ids, headers);
    }
    // A null header gives no entry in names_, and ShowRow then falls back to kMissingTestName.
    for (const auto& header : headers)
        if (header)
            names_[header->ID] = header->Name;
    lvTests_->clear();
    for (int i = 0; i < repository.GetItemCount(); ++i)
        AddRow();
    if (repository.GetItemCount() > 0)
        SelectRows({0});
    UpdateActions();
}

// Appends a row and fills it from the repository item with the same index, so the item must exist
// already. After a drop of two tests on five items, the two calls show items 5 and 6.
void TRepositoryEditorForm::AddRow()
{
    auto* item = new QTreeWidgetItem;
    item->setIcon(0, StoredObjectIcon("oxTest"));
    lvTests_->addTopLevelItem(item);
    ShowRow(lvTests_->topLevelItemCount() - 1);
}

void TRepositoryEditorForm::ShowRow(int row)
{
    const TRepositoryItem& entry = Repository().GetItems(row);
    QTreeWidgetItem* item = lvTests_->topLevelItem(row);
    const auto found = names_.find(entry.GetTestID());
    item->setText(0,
                  QString::fromStdString(found == names_.end() ? kMissingTestName : found->second));
    item->setText(1, entry.GetEnabled() ? QString::fromUtf8("Доступен") : QString());
}

// Walks the list from the top so that the rows come out ascending, as the move and delete
// operations require.
std::vector<int> TRepositoryEditorForm::SelectedRows() const
{
    std::vector<int> rows;
    for (int i = 0; i < lvTests_->topLevelItemCount(); ++i)
        if (lvTests_->topLevelItem(i)->isSelected())
            rows.push_back(i);
    return rows;
}

void TRepositoryEditorForm::SelectRows(const std::vector<int>& rows)
{
    // Without the blocker, clearing and each setSelected could run UpdateActions on a half-made
    // selection; it runs once at the end instead. An empty list of rows just clears the selection.
    const QSignalBlocker blocker(lvTests_);
    lvTests_->clearSelection();
    for (const int row : rows)
        lvTests_->topLevelItem(row)->setSelected(true);
    if (!rows.empty())
        FocusRow(rows.front());
    UpdateActions();
}

// The row focused, made the anchor of shift selections, and scrolled into view.
void TRepositoryEditorForm::FocusRow(int row)
{
    QTreeWidgetItem* item = lvTests_->topLevelItem(row);
    // NoUpdate moves the current row without touching the selection, which would otherwise shrink
    // to this one row.
    lvTests_->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
    lvTests_->scrollToItem(item);
}

std::string TRepositoryEditorForm::StatusText() const
{
    return lblStatus_->text().toStdString();
}

void TRepositoryEditorForm::UpdateActions()
{
    // actDelete is the last action made, so once it is found all the others exist too.
    if (!ActionByName("actDelete"))
        return;
    const std::vector<int> rows = SelectedRows();
    const int count = lvTests_->topLevelItemCount();
    const bool one = rows.size() == 1;
    bool anyEnabled = false;
    bool anyDisabled = false;
    if (Obj())
        for (const int row : rows)
            (Repository().GetItems(row).GetEnabled() ? anyEnabled : anyDisabled) = true;
    ActionByName("actAssign")->setEnabled(one && Repository().GetItems(rows[0]).GetEnabled());
    ActionByName("actShowInNavigator")->setEnabled(one);
    ActionByName("actDisable")->setEnabled(anyEnabled);
    ActionByName("actEnable")->setEnabled(anyDisabled);
    // Moving up is barred while the first row is selected and moving down while the last one is,
    // which keeps the assertions in MoveRepositoryItems satisfied. With nothing selected both stay
    // enabled, and MoveSelectedItems returns at once.
    ActionByName("actMoveUp")->setEnabled(count > 0 && !lvTests_->topLevelItem(0)->isSelected());
    ActionByName("actMoveDown")
        ->setEnabled(count > 0 && !lvTests_->topLevelItem(count - 1)->isSelected());
    ActionByName("actDelete")->setEnabled(CanDelete());
    lblStatus_->setText(
        QString::fromStdString(RepositoryStatusText(static_cast<int>(rows.size()), count)));
    emit StateChanged();
}

bool TRepositoryEditorForm::SelectionPresent() const
{
    return !lvTests_->selectedItems().isEmpty();
}

bool TRepositoryEditorForm::CanDelete() const
{
    return SelectionPresent();
}

void TRepositoryEditorForm::DeleteSelection()
{
    const std::vector<int> rows = SelectedRows();
    if (rows.empty())
        return;
    const int next = DeleteRepositoryItems(Repository(), rows);
    {
        // The repository is already shorter than the list here. A selection signal from a removed
        // row would make UpdateActions look up items by rows that no longer match.
        const QSignalBlocker blocker(lvTests_);
        // Rows go from the last to the first, as the items did; takeTopLevelItem hands over
        // ownership, hence the delete.
        for (auto it = rows.rbegin(); it != rows.rend(); ++it)
            delete lvTests_->takeTopLevelItem(*it);
    }
    SelectRows(next >= 0 ? std::vector<int>{next} : std::vector<int>{});
}

bool TRepositoryEditorForm::CanSelectAll() const
{
    return lvTests_ != nullptr;
}

void TRepositoryEditorForm::SelectAll()
{
    lvTests_->selectAll();
}

void TRepositoryEditorForm::EnableSelectedItems(bool enabled)
{
    const std::vector<int> rows = SelectedRows();
    EnableRepositoryItems(Repository(), rows, enabled);
    for (const int row : rows)
        ShowRow(row);
    UpdateActions();
}

void TRepositoryEditorForm::MoveSelectedItems(bool up)
{
    const std::vector<int> rows = SelectedRows();
    // Repeats the edge test of the actions, so a block of rows touching the end stays where it is.
    if (rows.empty() || (up ? rows.front() == 0 : rows.back() == lvTests_->topLevelItemCount() - 1))
        return;
    const std::vector<int> moved = MoveRepositoryItems(Repository(), rows, up);
    // The range covers the displaced neighbours as well: rows 2 and 4 moved up become 1 and 3, and
    // rows 1 to 4 are rewritten. The list items stay in place and only their texts change.
    const int from = std::min(rows.front(), moved.front());
    const int to = std::max(rows.back(), moved.back());
    for (int row = from; row <= to; ++row)
        ShowRow(row);
    SelectRows(moved);
    // SelectRows has focused the first moved row; on the way down the last one is focused instead,
    // so the leading edge of the block stays in view.
    FocusRow(up ? moved.front() : moved.back());
}

bool TRepositoryEditorForm::DropObjects(const QMimeData& mime)
{
    const auto drag = DragFromMime(mime);
    if (!drag || !AcceptsRepositoryDrop(*drag))
        return false;
    // Names of the new tests come with the drag; nothing is asked of the store.
    for (int i = 0; i < drag->Catalog.GetHeaderCount(); ++i) {
        const ToxHeader& header = drag->Catalog.GetHeaders(i);
        // A name already known is kept. The names must be in place before AddRow, which looks them
        // up.
        names_.try_emplace(header.ID, header.Name);
    }
    const std::vector<int> added = DropTestsOnRepository(Repository(), *drag);
    for (size_t i = 0; i < added.size(); ++i)
        AddRow();
    // Selects just the new rows; if every dragged test was already in the repository, the
    // selection ends up empty.
    SelectRows(added);
    return true;
}

void TRepositoryEditorForm::AssignSelected()
{
    const std::vector<int> rows = SelectedRows();
    if (rows.size() != 1)
        return;
    const TID repositoryID = ObjectID();
    const TID testID = Repository().GetItems(rows[0]).GetTestID();
    const std::string name = lvTests_->topLevelItem(rows[0])->text(0).toStdString();
    // The assignment gets only the repository's ID, so pending changes are dealt with first; a
    // false result ends the command without opening the dialog.
    if (!SaveAllWithConfirmationForID(repositoryID, false))
        return;
    AssignRepositoryTest(testID, name, repositoryID);
}

void TRepositoryEditorForm::ShowSelectedInNavigator()
{
    const std::vector<int> rows = SelectedRows();
    if (rows.size() != 1)
        return;
    const TID testID = Repository().GetItems(rows[0]).GetTestID();
    // An item holds only the test's ID, so the store is asked which container the test is in now.
    // A test that is gone ends in the error below, which Run shows.
    const std::unique_ptr<ToxHeader> header = StorageClient().Head(testID);
    if (!header)
        throw Exception("Объект не найден.");
    // A navigator already showing that container is reused, and a new one is opened only when
    // there is none.
    TNavigatorForm* navigator = TNavigatorForm::GetFirstForContainer(header->ContainerID);
    if (!navigator)
        navigator = TNavigatorForm::Open(header->ContainerID);
    navigator->SelectSingleItem(testID);
    navigator->EnsureVisibility();
}

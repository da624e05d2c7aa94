/*
 * Shows a test's profiles as a list with a description below, and lets the user create, edit,
 * delete, reorder and drag them. The collection held by the base form is the master copy, and the
 * list mirrors it row for row, except that an empty collection shows one placeholder row.
 * Operations therefore change the collection and the rows together, mostly with the list's signals
 * blocked, and then pass through SelectionChanged, which refreshes the description and the
 * actions. Dropped profiles wait in pending_ until the copy menu is answered, then join the list
 * by the same path as a newly created one.
 */
#include "mod/oxelBaseEditors/ProfileCollectionEditor.h"

#include <QAction>
#include <QDrag>
#include <QDragEnterEvent>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>

#include "mod/oxelVisual/TestProfileEditorForm.h"
#include "tech/core/Exceptions.h"
#include "tech/core/MiscUtils.h"
#include "tech/ui/AdvListView.h"
#include "tech/ui/CommandGuard.h"
#include "tech/ui/CommandIcons.h"
#include "tech/ui/FormUtils.h"
#include "tech/ui/ListUtils.h"

namespace {

// The profile list: drags copies of the selected profiles, takes profiles from any such list.
class TProfileListView : public TAdvListView {
public:
    explicit TProfileListView(ToxTestProfileCollectionEditorForm& form) : form_(form)
    {
        setDragEnabled(true);
        setAcceptDrops(true);
        setDragDropMode(QAbstractItemView::DragDrop);
        // Dropped profiles go to the end of the list wherever the pointer is, so a mark between
        // rows would mislead.
        setDropIndicatorShown(false);
    }

protected:
    // Replaces Qt's own item dragging, which would carry row texts rather than profiles. The drag
    // offers copying alone, so the source list has nothing to remove afterwards.
    void startDrag(Qt::DropActions /*supportedActions*/) override
    {
        const std::unique_ptr<ToxTestProfileCollectionDragObject> drag = form_.CreateProfileDrag();
        if (drag->Profiles.GetProfileCount() == 0)
            return;
        auto* qdrag = new QDrag(this);
        // QDrag takes ownership of the MIME data, hence the release.
        qdrag->setMimeData(drag->ToMimeData().release());
        qdrag->exec(Qt::CopyAction, Qt::CopyAction);
    }
    void dragEnterEvent(QDragEnterEvent* event) override { Accept(*event); }
    void dragMoveEvent(QDragMoveEvent* event) override { Accept(*event); }
    void dropEvent(QDropEvent* event) override
    {
        std::unique_ptr<ToxTestProfileCollectionDragObject> drag = Offered(*event);
        if (!drag)
            return event->ignore();
        event->setDropAction(Qt::CopyAction);
        event->accept();
        form_.DropProfiles(std::move(drag), viewport()->mapToGlobal(event->position().toPoint()));
    }

private:
    // Gives the decoded profiles, or null when the data is foreign, unreadable or holds no
    // profile. DropProfiles asserts a non-empty payload, and this check is what guarantees it.
    static std::unique_ptr<ToxTestProfileCollectionDragObject> Offered(const QDropEvent& event)
    {
        auto drag = ToxTestProfileCollectionDragObject::FromMimeData(*event.mimeData());
        return drag && drag->Profiles.GetProfileCount() > 0 ? std::move(drag) : nullptr;
    }
    void Accept(QDropEvent& event)
    {
        // Decodes the whole payload on entering and on every move, so the cursor promises a drop
        // exactly when dropEvent would take the same data.
        if (Offered(event)) {
            event.setDropAction(Qt::CopyAction);
            event.accept();
        } else {
            event.ignore();
        }
    }

    ToxTestProfileCollectionEditorForm& form_;
};

}  // namespace

// Takes the lowest free number rather than the count plus one. With "Профиль 1" and "Профиль 3"
// present, n = 1 is taken and n = 2 is returned. The loop ends because a finite list can't occupy
// every number.
std::string NewProfileTitle(const ToxTestProfileCollection& collection)
{
    for (int n = 1;; ++n) {
        const std::string title = Format("Профиль %d", n);
        bool taken = false;
        for (int i = 0; i < collection.GetProfileCount() && !taken; ++i)
            taken = SameAnsiUpper(collection.GetProfileTitle(i), title);
        if (!taken)
            return title;
    }
}

// ---- the window

ToxTestProfileCollectionEditorForm::ToxTestProfileCollectionEditorForm(QWidget* parent)
    : ToxEditorForm(parent)
{
    setObjectName("oxTestProfileCollectionEditorForm");
    setWindowIcon(StoredObjectIcon("oxTestProfileCollection"));
    // Actions come first: BuildLayout puts them on the toolbar and into the context menu.
    BuildActions();
    BuildLayout();
    SetMinimumClientSize(*this, QSize(360, 320));
}

ToxTestProfileCollectionEditorForm::~ToxTestProfileCollectionEditorForm()
{
    // The child widgets are destroyed by the base class, after this class's members are gone. A
    // signal sent during that teardown would reach a handler working on dead members, so the links
    // are cut here.
    lvProfiles_->disconnect(this);
    pmCopy_->disconnect(this);
}

// Asserts that a collection is loaded. Code that may run without one, such as CanDelete and
// UpdateActions, tests Obj() first.
ToxTestProfileCollection& ToxTestProfileCollectionEditorForm::Collection() const
{
    auto* collection = dynamic_cast<ToxTestProfileCollection*>(Obj());
    OX_ASSERT(collection != nullptr);
    return *collection;
}

void ToxTestProfileCollectionEditorForm::Setup()
{
    ToxEditorForm::Setup();
    OX_ASSERT(dynamic_cast<ToxTestProfileCollection*>(Obj()) != nullptr);
    // Filled before the signal is connected. Row 0 exists even for an empty collection, thanks to
    // the placeholder, so the selection made below always finds a row.
    FillList();
    connect(lvProfiles_, &QTreeWidget::itemSelectionChanged, this,
            &ToxTestProfileCollectionEditorForm::SelectionChanged);
    SelectRows({0});
    lvProfiles_->setFocus();
}

bool ToxTestProfileCollectionEditorForm::UseRegistryIcon() const
{
    return false;
}

bool ToxTestProfileCollectionEditorForm::IsAssociatedWith(TID id) const
{
    // 0 means the window was opened without a test; without the first check an id of 0 would match
    // such a window.
    return testID_ != 0 && testID_ == id;
}

// ---- the window's parts

QAction* ToxTestProfileCollectionEditorForm::ActionByName(const char* name) const
{
    // Searches instead of indexing with [], which would insert a null action for a misspelt name.
    const auto found = actions_.find(name);
    OX_ASSERT(found != actions_.end());
    return found->second;
}

void ToxTestProfileCollectionEditorForm::BuildActions()
{
    // Run is null for the two moves: MoveProfiles needs a direction, which a pointer to a method
    // without arguments can't carry. They are connected separately after the loop.
    struct TDef {
        const char* Name;
        const char* Caption;
        QKeySequence Shortcut;
        TCommandIcon Icon;
        void (ToxTestProfileCollectionEditorForm::*Run)();
    };
    const TDef defs[] = {
        {"actAddProfile", "Создать...", QKeySequence(Qt::Key_F2), TCommandIcon::New,
         &ToxTestProfileCollectionEditorForm::AddProfile},
        {"actDeleteProfile",
         "Удалить",
         {},
         TCommandIcon::Delete,
         &ToxTestProfileCollectionEditorForm::DeleteSelection},
        {"actEditProfile", "Изменить...", QKeySequence(Qt::Key_F3), TCommandIcon::Properties,
         &ToxTestProfileCollectionEditorForm::EditProfile},
        {"actMoveUp", "Переместить выше", QKeySequence(Qt::CTRL | Qt::Key_U), TCommandIcon::MoveUp,
         nullptr},
        {"actMoveDown", "Переместить ниже", QKeySequence(Qt::CTRL | Qt::Key_D),
         TCommandIcon::MoveDown, nullptr},
    };
    for (const TDef& d : defs) {
        QAction* action =
            AddWindowAction(*this, d.Name, d.Caption, d.Shortcut, CommandIcon(d.Icon));
        if (d.Run)
            connect(action, &QAction::triggered, this, d.Run);
        actions_[d.Name] = action;
    }
    connect(actions_["actMoveUp"], &QAction::triggered, this, [this] { MoveProfiles(true); });
    connect(actions_["actMoveDown"], &QAction::triggered, this, [this] { MoveProfiles(false); });
}

void ToxTestProfileCollectionEditorForm::BuildLayout()
{
    auto* central = new QWidget(this);
    central->setObjectName("pnlClient");
    setCentralWidget(central);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(5, 5, 5, 5);
    lvProfiles_ = new TProfileListView(*this);
    lvProfiles_->setObjectName("lvProfiles");
    lvProfiles_->setColumnCount(1);
    lvProfiles_->setHeaderHidden(true);
    lvProfiles_->setRootIsDecorated(false);
    lvProfiles_->SetAutoSizeColumn(0);
    lvProfiles_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvProfiles_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvProfiles_->setContextMenuPolicy(Qt::CustomContextMenu);
    lvProfiles_->setUniformRowHeights(true);
    lvProfiles_->setAccessibleName(QStringLiteral("Профили"));
    // Stretch 3 here against 2 for the description: of 500 pixels shared by both, the list gets
    // 300 and the text 200, which is above its minimum of 110.
    layout->addWidget(lvProfiles_, 3);

    memProfile_ = new QPlainTextEdit(central);
    memProfile_->setObjectName("memProfile");
    memProfile_->setReadOnly(true);
    memProfile_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memProfile_->setAccessibleName(QStringLiteral("Описание профиля"));
    QPalette palette = memProfile_->palette();
    // Painted in the window's colour, so that the read-only text doesn't look like an input field.
    palette.setColor(QPalette::Base, palette.color(QPalette::Window));
    memProfile_->setPalette(palette);
    memProfile_->setMinimumHeight(110);
    layout->addWidget(memProfile_, 2);

    auto* tbrMain = new QToolBar(QStringLiteral("Профили"), this);
    tbrMain->setObjectName("tbrMain");
    tbrMain->setMovable(false);
    tbrMain->setIconSize(QSize(16, 16));
    tbrMain->addAction(actions_["actAddProfile"]);
    tbrMain->addAction(actions_["actDeleteProfile"]);
    tbrMain->addAction(actions_["actEditProfile"]);
    tbrMain->addSeparator();
    tbrMain->addAction(actions_["actMoveUp"]);
    tbrMain->addAction(actions_["actMoveDown"]);
    // Buttons that take no focus leave it in the list, so keyboard work goes on after a click.
    for (QAction* a : tbrMain->actions())
        if (QWidget* button = tbrMain->widgetForAction(a))
            button->setFocusPolicy(Qt::NoFocus);
    addToolBar(Qt::BottomToolBarArea, tbrMain);

    pmProfiles_ = new QMenu(this);
    pmProfiles_->setObjectName("pmProfiles");
    pmProfiles_->addAction(actions_["actAddProfile"]);
    pmProfiles_->addSeparator();
    pmProfiles_->addAction(actions_["actDeleteProfile"]);
    pmProfiles_->addAction(actions_["actEditProfile"]);
    pmProfiles_->addSeparator();
    pmProfiles_->addAction(actions_["actMoveUp"]);
    pmProfiles_->addAction(actions_["actMoveDown"]);
    connect(lvProfiles_, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
        UpdateActions();
        pmProfiles_->popup(lvProfiles_->viewport()->mapToGlobal(p));
    });

    // Opened by DropProfiles rather than by a right click. Copying leads to FinishDrop, while the
    // cancel item has no handler, because hiding the menu already discards the payload.
    pmCopy_ = new QMenu(this);
    pmCopy_->setObjectName("pmCopy");
    QAction* copy = pmCopy_->addAction(QStringLiteral("Скопировать"));
    copy->setObjectName("miDragCopy");
    connect(copy, &QAction::triggered, this, &ToxTestProfileCollectionEditorForm::FinishDrop);
    pmCopy_->addSeparator();
    pmCopy_->addAction(QStringLiteral("Отмена"))->setObjectName("miDragCancel");
    // A menu closed without a choice drops the payload; a chosen item runs first.
    connect(pmCopy_, &QMenu::aboutToHide, this,
            [this] { TCommandGuard::Post(this, [this] { pending_.reset(); }); });

    connect(lvProfiles_, &QTreeWidget::itemDoubleClicked, this,
            &ToxTestProfileCollectionEditorForm::RowDoubleClicked);
}

// ---- the list

void ToxTestProfileCollectionEditorForm::FillList()
{
    // Clearing and refilling would otherwise report selection changes while rows and profiles
    // don't match.
    const QSignalBlocker quiet(lvProfiles_);
    lvProfiles_->clear();
    const ToxTestProfileCollection& collection = Collection();
    for (int i = 0; i < collection.GetProfileCount(); ++i)
        new QTreeWidgetItem(lvProfiles_,
                            {QString::fromStdString(collection.GetProfileFriendlyTitle(i))});
    if (collection.GetProfileCount() == 0)
        AddPlaceholder();
}

// Stands for the standard profile when the collection is empty. Row count and profile count then
// differ, 1 against 0, so code that turns a row into a profile must check GetProfileCount first.
void ToxTestProfileCollectionEditorForm::AddPlaceholder()
{
    new QTreeWidgetItem(lvProfiles_, {QString::fromStdString(ToxTestProfile::GetStandardTitle())});
}

// Callers take front() as the topmost row and back() as the lowest, and delete from the back, so
// the rows must come in ascending order.
std::vector<int> ToxTestProfileCollectionEditorForm::SelectedRows() const
{
    std::vector<int> rows;
    for (QTreeWidgetItem* item : GetSelectedListViewItems(*lvProfiles_))
        rows.push_back(lvProfiles_->indexOfTopLevelItem(item));
    return rows;
}

// Replaces the selection and reports it once, however many rows change. Rows that don't exist are
// skipped, and an empty vector just clears. The first element, not the smallest, becomes current,
// and MoveProfiles relies on that.
void ToxTestProfileCollectionEditorForm::SelectRows(const std::vector<int>& rows)
{
    {
        const QSignalBlocker quiet(lvProfiles_);
        lvProfiles_->clearSelection();
        for (const int r : rows)
            if (QTreeWidgetItem* item = lvProfiles_->topLevelItem(r))
                item->setSelected(true);
        if (!rows.empty())
            if (QTreeWidgetItem* first = lvProfiles_->topLevelItem(rows.front())) {
                // NoUpdate moves the current row without touching the selection; a plain
                // setCurrentItem would reduce several selected rows to one.
                lvProfiles_->setCurrentItem(first, 0, QItemSelectionModel::NoUpdate);
                lvProfiles_->scrollToItem(first);
            }
    }
    // Called by hand, since the blocked signal never arrived. It stands outside the block so that
    // the list's signals are on again.
    SelectionChanged();
}

std::string ToxTestProfileCollectionEditorForm::Description() const
{
    return memProfile_->toPlainText().toStdString();
}

void ToxTestProfileCollectionEditorForm::SelectionChanged()
{
    memProfile_->clear();
    const std::vector<int> rows = SelectedRows();
    // With none or several rows selected the description stays empty.
    if (rows.size() == 1) {
        std::vector<std::string> lines;
        if (Collection().GetProfileCount() == 0) {
            // The selected row is the placeholder and Profiles(0) doesn't exist, so the text comes
            // from a temporary profile with default values.
            ToxTestProfile standard;
            standard.InitializeWithDefaults();
            standard.GetDescription(lines);
        } else {
            Collection().Profiles(rows.front()).GetDescription(lines);
        }
        memProfile_->setPlainText(QString::fromStdString(JoinStrings(lines, "\n")));
        memProfile_->moveCursor(QTextCursor::Start);
    }
    UpdateActions();
}

void ToxTestProfileCollectionEditorForm::UpdateActions()
{
    const std::vector<int> rows = SelectedRows();
    const bool any = Obj() && Collection().GetProfileCount() > 0;
    const int count = lvProfiles_->topLevelItemCount();
    ActionByName("actDeleteProfile")->setEnabled(CanDelete());
    ActionByName("actEditProfile")->setEnabled(rows.size() == 1 && any);
    // A selection touching the edge can't move that way. With 4 rows and rows 1 and 3 selected, up
    // is enabled (1 > 0) and down is not (3 < 3 fails). The lone placeholder disables both: 0 > 0
    // and 0 < 0 fail.
    ActionByName("actMoveUp")->setEnabled(!rows.empty() && rows.front() > 0);
    ActionByName("actMoveDown")->setEnabled(!rows.empty() && rows.back() < count - 1);
    emit StateChanged();
}

// ---- the main window's commands

bool ToxTestProfileCollectionEditorForm::CanDelete() const
{
    // The profile count matters besides the selection: the placeholder can be selected but not
    // deleted.
    return Obj() && !SelectedRows().empty() && Collection().GetProfileCount() > 0;
}

void ToxTestProfileCollectionEditorForm::DeleteSelection()
{
    ToxEditorForm::DeleteSelection();
    if (!CanDelete())
        return;
    const std::vector<int> rows = SelectedRows();
    // Remembered before the rows go. A single deletion passes the selection to a neighbour, a
    // multiple one leaves nothing selected, and -1 marks that case.
    const int single = rows.size() == 1 ? rows.front() : -1;
    {
        const QSignalBlocker quiet(lvProfiles_);
        TModifyBlock block(Collection());
        // From the bottom up, so the remaining indexes stay true. Deleting row 1 of {1, 3} first
        // would turn row 3 into row 2, and the next step would hit the wrong profile.
        for (auto r = rows.rbegin(); r != rows.rend(); ++r) {
            Collection().DeleteProfile(*r);
            delete lvProfiles_->takeTopLevelItem(*r);
        }
    }
    const int count = Collection().GetProfileCount();
    if (count == 0)
        AddPlaceholder();
    // The row that slid into the gap is selected, or the new last one. Deleting row 4 of 5 leaves
    // 4 rows, and min(4, 3) gives 3; deleting row 1 selects row 1 again.
    SelectRows(count > 0 && single >= 0 ? std::vector<int>{std::min(single, count - 1)}
                                        : std::vector<int>{});
}

bool ToxTestProfileCollectionEditorForm::CanSelectAll() const
{
    return lvProfiles_ != nullptr;
}

void ToxTestProfileCollectionEditorForm::SelectAll()
{
    ToxEditorForm::SelectAll();
    // The list's signals are not blocked here, so SelectionChanged runs through the connection
    // made in Setup.
    lvProfiles_->selectAll();
}

// ---- operations

void ToxTestProfileCollectionEditorForm::AddProfile()
{
    // A local profile: if the dialog is cancelled, the collection has not been touched. The free
    // title is set beforehand so the dialog can show it.
    ToxTestProfile profile;
    profile.InitializeWithDefaults();
    profile.SetTitle(NewProfileTitle(Collection()));
    if (ToxTestProfileEditorForm::OpenModal(profile, true, true, true, true,
                                            "Создать профиль тестирования", "Создать"))
        AppendProfiles({&profile});
}

// Shared by AddProfile and FinishDrop. Adds copies at the end in the given order and selects
// exactly the new rows, so the pointers need to live no longer than the call.
void ToxTestProfileCollectionEditorForm::AppendProfiles(
    const std::vector<const ToxTestProfile*>& profiles)
{
    std::vector<int> rows;
    {
        const QSignalBlocker quiet(lvProfiles_);
        lvProfiles_->clearSelection();
        TModifyBlock block(Collection());
        for (const ToxTestProfile* profile : profiles) {
            // Asked before adding, as the count is at least 1 afterwards. For two profiles put
            // into an empty collection, the first replaces the placeholder as row 0, and the
            // second finds wasEmpty false and becomes row 1.
            const bool wasEmpty = Collection().GetProfileCount() == 0;
            Collection().AddProfile(*profile);  // checks the profile before anything changes
            if (wasEmpty)
                delete lvProfiles_->takeTopLevelItem(0);
            const int index = Collection().GetProfileCount() - 1;
            new QTreeWidgetItem(
                lvProfiles_, {QString::fromStdString(Collection().GetProfileFriendlyTitle(index))});
            OX_ASSERT(lvProfiles_->topLevelItemCount() == Collection().GetProfileCount());
            rows.push_back(index);
        }
    }
    SelectRows(rows);
    lvProfiles_->setFocus();
}

void ToxTestProfileCollectionEditorForm::EditProfile()
{
    const std::vector<int> rows = SelectedRows();
    if (rows.size() != 1 || Collection().GetProfileCount() == 0)
        return;
    const int index = rows.front();
    // The dialog works on a copy, so cancelling leaves the stored profile as it was. SetProfile
    // puts the copy back at the same index.
    const std::unique_ptr<ToxTestProfile> copy = Collection().GetProfile(index);
    if (!ToxTestProfileEditorForm::OpenModal(*copy, true, true, true, true, "", ""))
        return;
    Collection().SetProfile(index, *copy);
    lvProfiles_->topLevelItem(index)->setText(
        0, QString::fromStdString(Collection().GetProfileFriendlyTitle(index)));
    // A new row text doesn't change the selection, so no signal comes and the description would
    // keep showing the old values.
    SelectionChanged();
}

void ToxTestProfileCollectionEditorForm::RowDoubleClicked()
{
    // On the placeholder a double click creates the first profile, as there is none to edit.
    if (Collection().GetProfileCount() == 0) {
        if (SelectedRows().size() == 1)
            ActionByName("actAddProfile")->trigger();
    } else {
        EditProfile();
    }
}

// Moves the selected profiles one place up or down, keeping gaps between them. If the foremost one
// is already at the edge, nothing moves at all, so the target index stays within the list.
void ToxTestProfileCollectionEditorForm::MoveProfiles(bool up)
{
    const std::vector<int> rows = SelectedRows();
    const int count = lvProfiles_->topLevelItemCount();
    if (rows.empty() || Collection().GetProfileCount() == 0 ||
        (up ? rows.front() == 0 : rows.back() == count - 1))
        return;
    std::vector<int> moved;
    {
        TModifyBlock block(Collection());
        // The profile nearest the target edge goes first. Moving {1, 2} down runs 2 to 3, then 1
        // to 2. In the other order 1 would go to 2, and the second step would carry that same
        // profile on to 3.
        auto step = [&](int r) {
            const int to = up ? r - 1 : r + 1;
            Collection().MoveProfile(r, to);
            moved.push_back(to);
        };
        if (up)
            for (const int r : rows)
                step(r);
        else
            for (auto r = rows.rbegin(); r != rows.rend(); ++r)
                step(*r);
    }
    // The row items stay in place and just get new texts, so the selection still marks the old
    // positions until SelectRows is called.
    for (int i = 0; i < count; ++i)
        lvProfiles_->topLevelItem(i)->setText(
            0, QString::fromStdString(Collection().GetProfileFriendlyTitle(i)));
    // Moving down collects the targets from the bottom and moving up from the top. Sorting gives
    // both one known order before the direction is applied: {1, 2} moved down becomes {2, 3}, then
    // {3, 2}, and row 3 is current.
    std::sort(moved.begin(), moved.end());
    // The row that went furthest in the direction of the move stays current and visible.
    if (!up)
        std::reverse(moved.begin(), moved.end());
    SelectRows(moved);
}

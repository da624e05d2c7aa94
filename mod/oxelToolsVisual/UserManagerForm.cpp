/*
 * Shows the subjects of a roster in two linked lists and keeps them in step with what the account
 * client returns. Choosing a roster loads its groups and rights. Selecting a single group then
 * loads that group's users, through a posted call rather than straight from the signal. Items
 * carry a SID, by which the code finds the matching entry in groups_ or users_, so a view and its
 * list must change together. State() condenses rights, load flags, selection and focus into one
 * value, from which UpdateActions sets what each command may do. The window is built first, then
 * the actions, and the data is loaded last.
 */
#include "mod/oxelToolsVisual/UserManagerForm.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDrag>
#include <QDragMoveEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "mod/oxelSystem/AccessTokens.h"
#include "mod/oxelToolsVisual/SubjectDragObject.h"
#include "mod/oxelWorkspace/Workspace.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/SysUtils.h"
#include "tech/core/Utf8.h"
#include "tech/ui/ElidedLabel.h"
#include "tech/ui/Clipboard.h"
#include "tech/ui/CommandGuard.h"
#include "tech/ui/CommandIcons.h"
#include "tech/ui/FormUtils.h"
#include "tech/ui/SystemUi.h"

namespace {

// Items sort by the program's display order of texts.
class TSubjectItem : public QTreeWidgetItem {
public:
    // The item copies the name and the SID and keeps no pointer to the subject, so it stays valid
    // when the subject list is cleared or reloaded. SIDOf reads the number back from the same
    // role.
    TSubjectItem(const TSubjectInfo& subject, const QIcon& icon)
        : QTreeWidgetItem({QString::fromStdString(subject.Name)})
    {
        setData(0, Qt::UserRole, QVariant::fromValue<qlonglong>(subject.SID));
        setIcon(0, icon);
    }
    bool operator<(const QTreeWidgetItem& other) const override
    {
        return CompareUiText(text(0).toStdString(), other.text(0).toStdString()) < 0;
    }
};

// Gives 0 for a null item, so 0 stands for "no subject" throughout the form: empty space under the
// pointer, no remembered group, no loaded group.
TSID SIDOf(const QTreeWidgetItem* item)
{
    return item ? item->data(0, Qt::UserRole).toLongLong() : 0;
}

// A loaded list has the window's colour, an unloaded one its parent's grey.
void SetLoadedLook(QTreeWidget& view, bool loaded)
{
    // Starts from the parent's palette, not the view's own. The view may still hold the grey base
    // of an earlier call, and that would survive the switch back to the loaded look.
    QPalette palette = view.parentWidget()->palette();
    if (!loaded)
        palette.setColor(QPalette::Base, palette.color(QPalette::Window));
    view.setPalette(palette);
}

}  // namespace

// ---- the list view

TSubjectListView::TSubjectListView(QWidget* parent) : QTreeWidget(parent)
{
    setColumnCount(1);
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setIconSize(QSize(16, 16));
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    header()->setStretchLastSection(true);
    setSortingEnabled(true);
    sortByColumn(0, Qt::AscendingOrder);
}

TSID TSubjectListView::SIDAt(const QPoint& pos) const
{
    return SIDOf(itemAt(pos));
}

// Replaces Qt's own drag of rows. A null result from MakeDragData means there is nothing to drag,
// and no drag begins.
void TSubjectListView::startDrag(Qt::DropActions /*supportedActions*/)
{
    if (!MakeDragData)
        return;
    std::unique_ptr<QMimeData> payload = MakeDragData();
    if (!payload)
        return;
    auto* drag = new QDrag(this);
    // QDrag takes ownership of the data here, hence the release.
    drag->setMimeData(payload.release());
    // The result is ignored on purpose of the design: Qt's own startDrag would remove the dragged
    // rows after a move, while here the rows stay until the form changes them.
    drag->exec(Qt::MoveAction);
}

// Checks just the kind of data, as the pointer may still be over no group. Refusing here would end
// the drag for this view, so the test of the target is left to dragMoveEvent.
void TSubjectListView::dragEnterEvent(QDragEnterEvent* event)
{
    if (CanDrop && TSubjectDragObject::Offered(*event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TSubjectListView::dragMoveEvent(QDragMoveEvent* event)
{
    const QPoint pos = event->position().toPoint();
    // Asked again on each move, because the answer depends on the row under the pointer. Over
    // empty space the target is 0.
    if (CanDrop && CanDrop(*event->mimeData(), SIDAt(pos))) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void TSubjectListView::dropEvent(QDropEvent* event)
{
    const QPoint pos = event->position().toPoint();
    // The target is tested once more at the drop itself, so Dropped runs just for a pair of data
    // and group that CanDrop accepts at that moment.
    if (!Dropped || !CanDrop || !CanDrop(*event->mimeData(), SIDAt(pos))) {
        event->ignore();
        return;
    }
    // The move is the server's; the view keeps nothing of the drag itself.
    event->setDropAction(Qt::IgnoreAction);
    event->accept();
    // The mime data belongs to the drag, so the handler may use the reference during this call but
    // must not keep it. The position is turned from viewport to screen coordinates, as a popup
    // menu needs.
    Dropped(*event->mimeData(), SIDAt(pos), viewport()->mapToGlobal(pos));
}

// ---- the form

// The window the user manager tool opens.
OX_REGISTER_CLASS(TUserManagerForm);

TUserManagerForm::TUserManagerForm(QWidget* parent)
    : TUserManagerForm(AccountClient(), Workspace().GetAccessToken().IsSupervisor(), parent)
{}

// The order matters. BuildWindow creates the views that BuildActions attaches its menus to, and
// both must be done before LoadRoster fills the lists and enables actions.
TUserManagerForm::TUserManagerForm(ToxAccountClient& client, bool supervisor, QWidget* parent)
    : TBasicForm(parent), client_(client), supervisor_(supervisor)
{
    setObjectName("UserManagerForm");
    setWindowTitle(QString::fromUtf8("Пользователи и группы"));
    BuildWindow();
    BuildActions();
    client_.ListRosters(rosters_);
    if (rosters_.empty())
        throw CreateAccessDeniedException();
    // Sorted before FillRosters, since a row of the combo box is later used as an index into
    // rosters_.
    TSubjectInfo::UiSort(rosters_);
    FillRosters();
    // Called by hand, because FillRosters blocks the combo box's signal that would otherwise start
    // the load.
    LoadRoster();
    // LoadRoster reports a failure through the label instead of throwing, so the label is the sign
    // to test. isHidden is needed rather than isVisible: the window is not shown yet, and
    // isVisible would be false even for a label that was told to show.
    if (!lblError_->isHidden())
        throw Exception(lblError_->text().toStdString());
}

TUserManagerForm::~TUserManagerForm()
{
    // Clearing the views must not reach the form's handlers while it goes.
    appSignals_.Close();
    // The child widgets are deleted by the QWidget base, after the form's own members are gone.
    // Their signals are therefore cut here, while the members the handlers read still exist.
    for (QWidget* w : std::initializer_list<QWidget*>{lvGroups_, lvUsers_, cbxRosters_}) {
        w->disconnect(this);
        w->blockSignals(true);
    }
    lvUsers_->clear();
    lvGroups_->clear();
    cbxRosters_->clear();
}

void TUserManagerForm::BuildWindow()
{
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    auto* top = new QHBoxLayout;
    auto* lblRosters = new QLabel(QString::fromUtf8("&Реестр:"), central);
    cbxRosters_ = new QComboBox(central);
    cbxRosters_->setObjectName("cbxRosters");
    cbxRosters_->setMinimumContentsLength(20);
    TieLabel(*lblRosters, *cbxRosters_);
    lblError_ = NewErrorLabel(central);
    top->addWidget(lblRosters);
    top->addWidget(cbxRosters_);
    top->addWidget(lblError_, 1);
    top->addStretch(0);
    layout->addLayout(top);

    auto* splitter = new QSplitter(Qt::Horizontal, central);
    splitter->setObjectName("splitter");
    splitter->setChildrenCollapsible(false);
    // Builds one half of the splitter, a caption above a list, and returns the list. The panel
    // owns both, and the caption's accelerator letter moves the focus to the list.
    auto makePanel = [&](const char* caption, const char* name, TCommandIcon picture) {
        auto* panel = new QWidget(splitter);
        auto* box = new QVBoxLayout(panel);
        box->setContentsMargins(0, 0, 0, 0);
        auto* label = new QLabel(QString::fromUtf8(caption), panel);
        auto* view = new TSubjectListView(panel);
        view->setObjectName(name);
        view->ItemIcon = CommandIcon(picture);
        label->setBuddy(view);
        // Screen readers get the caption without the accelerator mark: "Гр&уппы:" becomes
        // "Группы:".
        view->setAccessibleName(label->text().remove('&'));
        box->addWidget(label);
        box->addWidget(view, 1);
        splitter->addWidget(panel);
        return view;
    };
    lvGroups_ = makePanel("Гр&уппы:", "lvGroups", TCommandIcon::Group);
    lvUsers_ = makePanel("По&льзователи:", "lvUsers", TCommandIcon::User);
    lvUsers_->setDragEnabled(true);
    lvUsers_->setDragDropMode(QAbstractItemView::DragOnly);
    lvGroups_->setAcceptDrops(true);
    lvGroups_->setDragDropMode(QAbstractItemView::DropOnly);
    layout->addWidget(splitter, 1);
    setCentralWidget(central);
    SetLoadedLook(*lvGroups_, false);
    SetLoadedLook(*lvUsers_, false);

    status_ = new QLabel(this);
    status_->setObjectName("lblStatus");
    statusBar()->addWidget(status_, 1);
    SetMinimumClientSize(*this, QSize(560, 380));

    lvUsers_->MakeDragData = [this]() -> std::unique_ptr<QMimeData> {
        const auto dragged = DraggedUsers();
        return dragged ? dragged->ToMimeData() : nullptr;
    };
    // Data that cannot be read makes FromMimeData throw. That counts as a refusal here, so moving
    // foreign data over the list shows no error box.
    lvGroups_->CanDrop = [this](const QMimeData& payload, TSID target) {
        try {
            const auto dragged = TSubjectDragObject::FromMimeData(payload);
            return CanDropUsersOnGroup(dragged->ContainsOnlyKinds({skUser}),
                                       static_cast<int>(lvGroups_->selectedItems().size()), rights_,
                                       loadedGroup_, target);
        } catch (const Exception&) {
            return false;
        }
    };
    // Runs inside a Qt event handler, through which an exception must not pass, so every standard
    // exception ends in the error box.
    lvGroups_->Dropped = [this](const QMimeData& payload, TSID target, QPoint pos) {
        try {
            DropUsers(*TSubjectDragObject::FromMimeData(payload), target, pos);
        } catch (const std::exception& e) {
            ShowException(e);
        }
    };

    connect(cbxRosters_, &QComboBox::currentIndexChanged, this, &TUserManagerForm::RosterChosen);
    connect(lvGroups_, &QTreeWidget::itemSelectionChanged, this, [this] {
        // Folds a burst of signals into one posted call. SelectOnly, for example, clears the
        // selection and then selects a row, which can signal twice. The second signal finds the
        // flag set, and the one posted call reads the selection as it is by then, instead of
        // emptying and reloading the users in between.
        if (!selectionPending_) {
            selectionPending_ = true;
            TCommandGuard::Post(this, [this] { GroupSelectionChanged(); });
        }
        UpdateActions();
    });
    connect(lvUsers_, &QTreeWidget::itemSelectionChanged, this, &TUserManagerForm::UpdateActions);
    connect(lvGroups_, &QTreeWidget::itemDoubleClicked, this,
            [this] { Run(TUserAction::RenameGroup); });
    connect(lvUsers_, &QTreeWidget::itemDoubleClicked, this,
            [this] { Run(TUserAction::EditUser); });
    // Remembers which list the commands act on. When the focus leaves the application or goes to
    // another window, such as a dialog, no branch matches and focus_ keeps its value, so the
    // commands still refer to the list last used.
    appSignals_.OnFocusChanged([this](QWidget*, QWidget* now) {
        if (now == lvGroups_)
            focus_ = TUserManagerFocus::Groups;
        else if (now == lvUsers_)
            focus_ = TUserManagerFocus::Users;
        else if (now == cbxRosters_)
            focus_ = TUserManagerFocus::Rosters;
        else if (now && isAncestorOf(now))
            focus_ = TUserManagerFocus::Other;
        UpdateActions();
    });
    lvGroups_->setFocus();
}

void TUserManagerForm::BuildActions()
{
    struct TDef {
        TUserAction Action;
        const char* Caption;
        QKeySequence Key;
    };
    // The table's order is free, as each action is stored under its enum value. Every action needs
    // an entry, though: UpdateActions goes through all kUserActionCount slots and would meet a
    // null pointer in one left out.
    const TDef defs[] = {
        // Each caption with a letter of its own in its menu.
        {TUserAction::CreateGroup, "&Добавить...", Qt::Key_F2},
        {TUserAction::RenameGroup, "&Переименовать...", {}},
        {TUserAction::DeleteGroups, "&Удалить", {}},
        {TUserAction::GenerateGroupPasswords, "С&генерировать пароли", {}},
        {TUserAction::ExportGroups, "&Экспортировать", {}},
        {TUserAction::ExportGroupsWithPasswords, "Экспортировать с па&ролями", {}},
        {TUserAction::ImportUsers, "&Импортировать...", {}},
        {TUserAction::ExcludeGroups, "Ис&ключить из реестра", {}},
        {TUserAction::IncludeGroups, "&Включить в другой реестр...", {}},
        {TUserAction::Refresh, "&Обновить", Qt::Key_F5},
        {TUserAction::CreateUser, "&Добавить...", Qt::Key_F3},
        {TUserAction::DeleteUsers, "&Удалить", {}},
        {TUserAction::EditUser, "&Изменить сведения...", {}},
        {TUserAction::MoveUsers, "Пе&ревести в другую группу...", {}},
        {TUserAction::SetUserPassword, "Ус&тановить пароль...", {}},
        {TUserAction::GenerateUserPassword, "С&генерировать пароль", {}},
        {TUserAction::ExportUsers, "&Экспортировать", {}},
        {TUserAction::ExportUsersWithPasswords, "Экспортировать с &паролями", {}},
        {TUserAction::ShowSystemInfo, "", QKeySequence(Qt::CTRL | Qt::Key_I)},
    };
    for (const TDef& d : defs) {
        auto* action = new QAction(QString::fromUtf8(d.Caption), this);
        action->setShortcut(d.Key);
        // The action is captured by value, because the table is gone when the signal arrives.
        connect(action, &QAction::triggered, this, [this, a = d.Action] { Run(a); });
        actions_[static_cast<int>(d.Action)] = action;
    }
    // This action stands in no menu. A shortcut works only for an action attached to a widget, so
    // it is added to the window itself.
    addAction(Action(TUserAction::ShowSystemInfo));

    using A = TUserAction;
    // Adds the sections with a separator between them, none before the first. The menus share the
    // same QAction objects, so enabling an action once changes it in the menu bar, the toolbar and
    // the context menu.
    auto fill = [this](QMenu& menu, std::initializer_list<std::initializer_list<A>> sections) {
        bool firstSection = true;
        for (const auto& section : sections) {
            if (!firstSection)
                menu.addSeparator();
            firstSection = false;
            for (const A a : section)
                menu.addAction(Action(a));
        }
    };
    const std::initializer_list<std::initializer_list<A>> groupItems = {
        {A::CreateGroup},
        {A::DeleteGroups, A::RenameGroup},
        {A::GenerateGroupPasswords},
        {A::ExportGroups, A::ExportGroupsWithPasswords, A::ImportUsers},
        {A::ExcludeGroups, A::IncludeGroups},
        {A::Refresh}};
    const std::initializer_list<std::initializer_list<A>> userItems = {
        {A::CreateUser},
        {A::DeleteUsers, A::EditUser, A::MoveUsers},
        {A::SetUserPassword, A::GenerateUserPassword},
        {A::ExportUsers, A::ExportUsersWithPasswords}};

    QMenu* groupMenu = menuBar()->addMenu(QString::fromUtf8("&Группа"));
    QMenu* userMenu = menuBar()->addMenu(QString::fromUtf8("&Пользователь"));
    fill(*groupMenu, groupItems);
    fill(*userMenu, userItems);
    pmGroups_ = new QMenu(this);
    pmGroups_->setObjectName("pmGroups");
    fill(*pmGroups_, groupItems);
    pmUsers_ = new QMenu(this);
    pmUsers_->setObjectName("pmUsers");
    fill(*pmUsers_, userItems);

    auto* tools = addToolBar(QString::fromUtf8("Команды"));
    tools->setObjectName("tbCommands");
    tools->setMovable(false);
    for (QMenu* menu : {groupMenu, userMenu}) {
        auto* button = new QToolButton(tools);
        button->setText(menu->title().remove('&'));
        button->setMenu(menu);
        button->setPopupMode(QToolButton::InstantPopup);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        // Without focus of its own, the button leaves the focus in the list, and focus_ still
        // names the list the user was working in.
        button->setFocusPolicy(Qt::NoFocus);
        tools->addWidget(button);
    }

    for (const auto& pair : {std::pair{lvGroups_, pmGroups_}, std::pair{lvUsers_, pmUsers_}}) {
        TSubjectListView* view = pair.first;
        QMenu* menu = pair.second;
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(view, &QWidget::customContextMenuRequested, this, [this, view, menu](QPoint p) {
            // The context menus are not connected to aboutToShow as the two main menus are, so the
            // actions are brought up to date here before the popup.
            UpdateActions();
            menu->popup(view->viewport()->mapToGlobal(p));
        });
    }
    for (QMenu* menu : {groupMenu, userMenu})
        connect(menu, &QMenu::aboutToShow, this, &TUserManagerForm::UpdateActions);
    UpdateActions();
}

// ---- rosters and loading

void TUserManagerForm::FillRosters()
{
    // Clearing, adding the first row and setting the index can each change the current index.
    // Unblocked, each change would reach RosterChosen and load a roster from the server.
    const QSignalBlocker blocker(cbxRosters_);
    cbxRosters_->clear();
    for (const auto& roster : rosters_)
        cbxRosters_->addItem(QString::fromStdString(roster->Name),
                             QVariant::fromValue<qlonglong>(roster->SID));
    cbxRosters_->setEnabled(rosters_.size() > 1);
    cbxRosters_->setCurrentIndex(0);
}

// The combo box has one row per entry of rosters_, in the same order, so its index is used
// directly. Without a valid row the result is 0.
TSID TUserManagerForm::CurrentRoster() const
{
    const int index = cbxRosters_->currentIndex();
    return index >= 0 && index < static_cast<int>(rosters_.size()) ? rosters_[index]->SID : 0;
}

void TUserManagerForm::RosterChosen(int index)
{
    // Setting row 0 signals again and comes back here with index 0, which does the loading.
    // Returning at once avoids a second load.
    if (index < 0 && !rosters_.empty()) {
        cbxRosters_->setCurrentIndex(0);
        return;
    }
    LoadRoster();
}

void TUserManagerForm::ShowLoadError(const std::string& text)
{
    lblError_->setText(QString::fromStdString(text));
    lblError_->setToolTip(lblError_->text());
    lblError_->show();
}

// Reloads the groups and drops everything that depended on the old ones. The users are not loaded
// here: selecting a row below raises the selection signal, which leads to GroupSelectionChanged.
void TUserManagerForm::LoadRoster()
{
    const QList<QTreeWidgetItem*> selected = lvGroups_->selectedItems();
    // Must be read before the views are cleared. With several groups selected none is remembered,
    // and the first row is chosen instead.
    const TSID remembered = selected.size() == 1 ? SIDOf(selected.front()) : 0;
    lvUsers_->clear();
    users_.clear();
    usersLoaded_ = false;
    lvGroups_->clear();
    groups_.clear();
    groupsLoaded_ = false;
    loadedGroup_ = 0;
    rights_.clear();
    lblError_->hide();
    SetLoadedLook(*lvUsers_, false);
    SetLoadedLook(*lvGroups_, false);
    try {
        client_.ListGroups(CurrentRoster(), groups_, rights_);
    } catch (const Exception& e) {
        // Drops whatever the failed call may have left behind, so that no command is offered on
        // the strength of partial rights.
        groups_.clear();
        rights_.clear();
        ShowLoadError(e.Message());
        UpdateActions();
        return;
    }
    groupsLoaded_ = true;
    SetLoadedLook(*lvGroups_, true);
    FillView(*lvGroups_, groups_);
    QTreeWidgetItem* item = FindItem(*lvGroups_, remembered);
    // FillView has sorted the rows, so row 0 is the first in display order. In a roster without
    // groups the item stays null and nothing is selected.
    if (!item)
        item = lvGroups_->topLevelItem(0);
    if (item) {
        SelectOnly(*lvGroups_, item);
        lvGroups_->setFocus();
    }
    UpdateActions();
}

void TUserManagerForm::GroupSelectionChanged()
{
    // Reset before any loading, so that a change of selection during the load can post a new call.
    selectionPending_ = false;
    const QList<QTreeWidgetItem*> selected = lvGroups_->selectedItems();
    if (selected.size() == 1) {
        const TSID group = SIDOf(selected.front());
        // Spares a request when the group shown is still the one selected. After a failed load
        // usersLoaded_ is false, so the next selection change tries again, even for the same
        // group.
        if (!usersLoaded_ || loadedGroup_ != group)
            LoadSelectedGroup();
    } else {
        lvUsers_->clear();
        users_.clear();
        usersLoaded_ = false;
        loadedGroup_ = 0;
        SetLoadedLook(*lvUsers_, false);
        // When the groups themselves failed to load, the label holds that error. Clearing the list
        // in LoadRoster may post a call that arrives here afterwards, and it must not wipe the
        // message.
        if (groupsLoaded_)
            lblError_->hide();
    }
    UpdateActions();
}

// Needs at least one selected group, which GroupSelectionChanged ensures. It leaves UpdateActions
// to its caller, on success and on failure alike.
void TUserManagerForm::LoadSelectedGroup()
{
    const TSID group = SIDOf(lvGroups_->selectedItems().front());
    lvUsers_->clear();
    users_.clear();
    usersLoaded_ = false;
    loadedGroup_ = 0;
    SetLoadedLook(*lvUsers_, false);
    lblError_->hide();
    try {
        client_.ListUsers(CurrentRoster(), group, users_);
    } catch (const Exception& e) {
        users_.clear();
        ShowLoadError(e.Message());
        return;
    }
    // Set after the request has succeeded, so loadedGroup_ names a group just while its users are
    // on show. CanDrop compares drops against this value.
    loadedGroup_ = group;
    usersLoaded_ = true;
    SetLoadedLook(*lvUsers_, true);
    FillView(*lvUsers_, users_);
}

// ---- states

TUserManagerState TUserManagerForm::State() const
{
    TUserManagerState s;
    s.Rights = rights_;
    s.Roster = CurrentRoster();
    s.GroupsLoaded = groupsLoaded_;
    s.UsersLoaded = usersLoaded_;
    s.SelectedGroups = static_cast<int>(lvGroups_->selectedItems().size());
    s.SelectedUsers = static_cast<int>(lvUsers_->selectedItems().size());
    s.Supervisor = supervisor_;
    s.Focus = focus_;
    return s;
}

void TUserManagerForm::UpdateActions()
{
    // BuildWindow connects the signals and sets the focus before BuildActions has made the
    // actions, so a call can come while the slots are null.
    if (!actions_.back())
        return;  // still building
    const TUserManagerState s = State();
    for (int i = 0; i < kUserActionCount; ++i)
        actions_[i]->setEnabled(UserActionEnabled(static_cast<TUserAction>(i), s));
    UpdateStatus();
    emit StateChanged();
}

void TUserManagerForm::UpdateStatus()
{
    // "<what>: n" with fewer than two selected, else "Выбрано <what>: k из n".
    auto text = [](bool loaded, int count, int selected, const char* what) {
        // An empty text tells a list that is not loaded from a loaded one without rows, which
        // shows "Групп: 0".
        if (!loaded)
            return QString();
        // With 12 users and one selected the text is "Пользователей: 12"; with three selected it
        // is "Выбрано пользователей: 3 из 12".
        return QString::fromStdString(
            selected < 2
                ? Format("%s: %d", what, count)
                : Format("Выбрано %s: %d из %d", AnsiLowerCase(what).c_str(), selected, count));
    };
    if (focus_ == TUserManagerFocus::Users)
        status_->setText(text(usersLoaded_, lvUsers_->topLevelItemCount(),
                              static_cast<int>(lvUsers_->selectedItems().size()), "Пользователей"));
    else
        status_->setText(text(groupsLoaded_, lvGroups_->topLevelItemCount(),
                              static_cast<int>(lvGroups_->selectedItems().size()), "Групп"));
}

// Null while the focus is on the roster box or elsewhere in the form, so the shared commands have
// nothing to act on then.
TSubjectListView* TUserManagerForm::ActiveList() const
{
    if (focus_ == TUserManagerFocus::Groups)
        return lvGroups_;
    if (focus_ == TUserManagerFocus::Users)
        return lvUsers_;
    return nullptr;
}

// ---- the shared commands

bool TUserManagerForm::SelectionPresent() const
{
    const TSubjectListView* view = ActiveList();
    return view && !view->selectedItems().isEmpty();
}

bool TUserManagerForm::CanCopy() const
{
    return SelectionPresent();
}

void TUserManagerForm::CopySelection()
{
    TBasicForm::CopySelection();
    const TSubjectListView* view = ActiveList();
    if (!view)
        return;
    std::vector<std::string> names;
    // Goes through the rows instead of selectedItems, so the names are copied in the order shown
    // and not in the order they were selected.
    for (int i = 0; i < view->topLevelItemCount(); ++i)
        if (view->topLevelItem(i)->isSelected())
            names.push_back(view->topLevelItem(i)->text(0).toStdString());
    if (!names.empty())
        SetClipboardString(JoinStrings(names, "\n"));
}

// Asks the same rule as the menu items, so the shared Delete command cannot be offered where the
// menu refuses it.
bool TUserManagerForm::CanDelete() const
{
    if (focus_ == TUserManagerFocus::Groups)
        return UserActionEnabled(TUserAction::DeleteGroups, State());
    if (focus_ == TUserManagerFocus::Users)
        return UserActionEnabled(TUserAction::DeleteUsers, State());
    return false;
}

void TUserManagerForm::DeleteSelection()
{
    // Run goes by the enabled state of the action, which is therefore refreshed first.
    UpdateActions();
    if (focus_ == TUserManagerFocus::Groups)
        Run(TUserAction::DeleteGroups);
    else if (focus_ == TUserManagerFocus::Users)
        Run(TUserAction::DeleteUsers);
}

bool TUserManagerForm::CanSelectAll() const
{
    const TSubjectListView* view = ActiveList();
    return view && view->topLevelItemCount() > 0;
}

void TUserManagerForm::SelectAll()
{
    if (TSubjectListView* view = ActiveList())
        view->selectAll();
}

// ---- items

void TUserManagerForm::FillView(TSubjectListView& view, const TSubjectList& list)
{
    // Sorting is off while the rows go in and runs once at the end. The rows are appended, so the
    // caller clears the view first.
    view.setSortingEnabled(false);
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(list.size()));
    for (const auto& subject : list)
        items.append(new TSubjectItem(*subject, view.ItemIcon));
    view.addTopLevelItems(items);
    view.setSortingEnabled(true);
    view.sortItems(0, Qt::AscendingOrder);
}

// Adds to the view alone; the matching entry in the subject list is the caller's task. Sorting may
// move the new row, so the item is returned and not a row number.
QTreeWidgetItem* TUserManagerForm::AddItem(TSubjectListView& view, const TSubjectInfo& subject)
{
    auto* item = new TSubjectItem(subject, view.ItemIcon);
    view.addTopLevelItem(item);
    return item;
}

TSIDArray TUserManagerForm::SelectedSIDs(const QTreeWidget& view)
{
    TSIDArray sids;
    for (int i = 0; i < view.topLevelItemCount(); ++i)
        if (view.topLevelItem(i)->isSelected())
            sids.push_back(SIDOf(view.topLevelItem(i)));
    return sids;
}

// The pointer belongs to the list and is good until that entry is erased or the list is reloaded.
TSubjectInfo* TUserManagerForm::FindSubject(TSubjectList& list, TSID sid)
{
    for (const auto& subject : list)
        if (subject->SID == sid)
            return subject.get();
    return nullptr;
}

QTreeWidgetItem* TUserManagerForm::FindItem(QTreeWidget& view, TSID sid)
{
    if (sid == 0)
        return nullptr;
    for (int i = 0; i < view.topLevelItemCount(); ++i)
        if (SIDOf(view.topLevelItem(i)) == sid)
            return view.topLevelItem(i);
    return nullptr;
}

void TUserManagerForm::RemoveSubjects(QTreeWidget& view, TSubjectList& list, const TSIDArray& sids)
{
    for (const TSID sid : sids) {
        // Deleting an item also takes it out of its view. For a SID without a row FindItem gives
        // null, and deleting null does nothing.
        delete FindItem(view, sid);
        std::erase_if(list, [sid](const auto& s) { return s->SID == sid; });
    }
    UpdateActions();
}

void TUserManagerForm::SelectOnly(QTreeWidget& view, QTreeWidgetItem* item)
{
    view.clearSelection();
    view.setCurrentItem(item, 0, QItemSelectionModel::ClearAndSelect);
    view.scrollToItem(item);
}

// Null unless exactly one group is selected. The selection is counted in the view, while the
// result points into groups_ and must not be kept across a reload.
TSubjectInfo* TUserManagerForm::SelectedGroup()
{
    const TSIDArray sids = SelectedSIDs(*lvGroups_);
    return sids.size() == 1 ? FindSubject(groups_, sids.front()) : nullptr;
}

TSubjectInfo* TUserManagerForm::SelectedUser()
{
    const TSIDArray sids = SelectedSIDs(*lvUsers_);
    return sids.size() == 1 ? FindSubject(users_, sids.front()) : nullptr;
}

/*
 * Builds and runs a window that lists the stored objects of one container, or the home list when
 * current_ has no positive ID. Navigation sets current_ and then calls RefreshItems, which refills
 * the model from storage or from the roots read at opening. Selection and model signals lead to
 * UpdateActions, which recomputes what is enabled, the status text and the command buttons.
 * Create, rename and delete go to storage first and touch the model only after that call returns,
 * so an exception leaves the list as it was. The constructor must build the menus and actions
 * before the bars, since the bars look them up.
 */
#include "mod/oxelTools/NavigatorForm.h"
#include "mod/oxelTools/NavigatorFormSupport.h"

#include <QAction>
#include <QApplication>
#include <QBitmap>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>

#include "mod/oxelClients/StorageClient.h"
#include "mod/oxelSystem/AccessTokens.h"
#include "mod/oxelSystem/NameRules.h"
#include "mod/oxelWorkspace/Workspace.h"
#include "mod/quarShell/MainForm.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/core/Exceptions.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/Utf8.h"
#include "tech/ui/Clipboard.h"
#include "tech/ui/CommandIcons.h"
#include "tech/ui/DialogSeams.h"
#include "tech/ui/FormUtils.h"
#include "tech/ui/InputStringForm.h"
#include "tech/ui/ListUtils.h"

namespace {

// Input limit handed to the name dialog; AskObjectName uses it for both creating and renaming.
constexpr int kMaxNameLength = 100;
// Starting widths in column order. A window for an ordinary user takes the first
// kNavigatorUserColumnCount of them, so columns meant for supervisors have to stay at the end. All
// together they give 528 pixels, before the change time column is widened for the font.
const int kColumnWidths[kNavigatorColumnCount] = {173, 100, 100, 105, 25, 25};

}  // namespace

// An empty string gives a null icon, which callers treat as "no icon". Anything else has to load
// as exactly 16 by 16, or the assertion fails.
QIcon NavigatorIconOfBitmap(const std::string& bytes)
{
    if (bytes.empty())
        return {};
    OX_ASSERT(LoadBitmapFromString(bytes).size() == QSize(16, 16));
    return TransparentBitmapIcon(bytes);
}

namespace {

// A padlock: closed for an object's own rules, with a dot below for rules inside it.
QIcon SecurityIcon(bool nested)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The colour is taken when the icon is drawn, which is once per window in the constructor; a
    // later palette change does not redraw it.
    const QColor line = QApplication::palette().color(QPalette::WindowText);
    p.setPen(QPen(line, 1.2));
    p.setBrush(Qt::NoBrush);
    // Angles are in sixteenths of a degree, so 180 * 16 is the upper half turn. The rectangle's
    // middle lies at y = 1.5 + 8 / 2 = 5.5, where the two lines below pick up the ends of the arc
    // at x = 4.5 and x = 11.5 and carry them down to the body at y = 7.
    p.drawArc(QRectF(4.5, 1.5, 7, 8), 0, 180 * 16);
    p.drawLine(QPointF(4.5, 5.5), QPointF(4.5, 7));
    p.drawLine(QPointF(11.5, 5.5), QPointF(11.5, 7));
    p.setBrush(nested ? QColor(0x3A, 0x7B, 0xD5) : QColor(0xE0, 0xA8, 0x2E));
    p.drawRoundedRect(QRectF(3, 7, 10, 7.5), 1, 1);
    if (nested) {
        p.setBrush(line);
        p.drawEllipse(QPointF(8, 10.8), 1.3, 1.3);
    }
    return QIcon(pixmap);
}

// Judges the text in its normalized form, because that is the form AskObjectName returns.
bool NameValidator(const std::string& text)
{
    return ValidObjectName(NormalizeSentence(text));
}

}  // namespace

// Gives nullopt when the dialog is cancelled, which callers take as "do nothing". The dialog edits
// a copy, so the initial text stays untouched.
std::optional<std::string> AskObjectName(QWidget* parent, const std::string& caption,
                                         const std::string& prompt, const std::string& initial,
                                         const std::string& okCaption)
{
    std::string value = initial;
    if (!TInputStringForm::OpenModal(caption, prompt, value, kMaxNameLength, NameValidator,
                                     okCaption, parent))
        return std::nullopt;
    return NormalizeSentence(value);
}

namespace {

// Navigator windows in the main window's order, other kinds of window skipped; empty when there is
// no main window. The pointers are a momentary list and must not be kept, since windows free
// themselves when closed.
std::vector<TNavigatorForm*> OpenNavigators()
{
    std::vector<TNavigatorForm*> list;
    if (TMainForm* main = MainForm())
        for (int i = 0; i < main->GetOpenWindowCount(); ++i)
            if (auto* form = qobject_cast<TNavigatorForm*>(main->GetOpenWindows(i)))
                list.push_back(form);
    return list;
}

}  // namespace

// ---- the window

TNavigatorForm::TNavigatorForm(std::vector<std::unique_ptr<ToxHeader>> roots)
    : roots_(std::move(roots))
{
    setObjectName("NavigatorForm");
    // Read once for the life of the window. It decides the number of columns, the special classes
    // in the create menu, entering any object with shift, and the system info action.
    supervisor_ = Workspace().GetAccessToken().IsSupervisor();
    commands_ = LoadNavigatorCommands();

    TStoredObjectClasses classes = TStoredObjectClasses::FromRegistry();
    // Kept in step with the class list: classIcons_[i] belongs to classes.Get(i). FillCreateMenu
    // relies on this when it uses IndexOf as an index here.
    for (int i = 0; i < classes.GetCount(); ++i)
        classIcons_.push_back(NavigatorIconOfBitmap(classes.Get(i).Icon16));
    for (int i = 0; i < classes.GetCount(); ++i) {
        const TStoredObjectClass& c = classes.Get(i);
        // Classes marked CreatableSpecial are offered to supervisors only.
        if (c.Creatable || (supervisor_ && c.CreatableSpecial))
            creatable_.push_back(c);
    }
    // Stable, so classes with equal titles keep their registry order in the menu.
    std::stable_sort(creatable_.begin(), creatable_.end(),
                     [](const TStoredObjectClass& a, const TStoredObjectClass& b) {
                         return AnsiCompareText(a.Title, b.Title) < 0;
                     });
    const int columns = supervisor_ ? kNavigatorColumnCount : kNavigatorUserColumnCount;
    // The class list is moved into the model here, so the icons and creatable_ have to be filled
    // before; later code reads the classes through model_->Classes().
    model_ = new TNavigatorModel(std::move(classes), classIcons_, SecurityIcon(false),
                                 SecurityIcon(true), columns, this);

    lvItems_ = new TNavigatorListView(*this);
    lvItems_->setModel(model_);
    QHeaderView* header = lvItems_->header();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setStretchLastSection(false);
    int width = 0;
    // Adds up the real widths, with the change time column already widened, since the sum becomes
    // the window's least width further down.
    for (int i = 0; i < columns; ++i) {
        int w = kColumnWidths[i];
        // The change time whole at the desktop's font.
        if (i == static_cast<int>(TNavigatorColumn::Changed))
            w = std::max(
                w, lvItems_->fontMetrics().horizontalAdvance(QStringLiteral("28-сен-2026 23:59")) +
                       16);
        header->resizeSection(i, w);
        width += w;
    }
    // The name column takes up the spare width when the window grows; the others keep the sizes
    // set above.
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    setCentralWidget(lvItems_);
    connect(header, &QHeaderView::sectionClicked, this, &TNavigatorForm::ColumnClick);
    connect(lvItems_, &QTreeView::doubleClicked, this,
            [this](const QModelIndex&) { OpenSelected(ShiftDown()); });
    connect(lvItems_, &QWidget::customContextMenuRequested, this, &TNavigatorForm::ContextMenu);
    // The view gets its selection model from setModel, so this connection can only be made after
    // that call.
    connect(lvItems_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TNavigatorForm::UpdateActions);
    // A model reset clears the selection without a selectionChanged signal, and inserted or
    // removed rows change the count in the status text. Without these connections the buttons and
    // the status could show an old state.
    connect(model_, &QAbstractItemModel::modelReset, this, &TNavigatorForm::UpdateActions);
    connect(model_, &QAbstractItemModel::rowsRemoved, this, &TNavigatorForm::UpdateActions);
    connect(model_, &QAbstractItemModel::rowsInserted, this, &TNavigatorForm::UpdateActions);

    lblStatus_ = new QLabel(this);
    lblStatus_->setObjectName("lblStatus");
    lblStatus_->setTextFormat(Qt::PlainText);
    statusBar()->addWidget(lblStatus_, 1);
    statusBar()->setSizeGripEnabled(true);

    // Filled after the model exists, because the item icons are found through the model's class
    // list.
    pmCreate_ = new QMenu(this);
    pmCreate_->setObjectName("pmCreate");
    FillCreateMenu(*pmCreate_);
    pmCommands_ = new QMenu(this);
    pmCommands_->setObjectName("pmCommands");
    pmCopyMove_ = new QMenu(this);
    pmCopyMove_->setObjectName("pmCopyMove");
    // Both drop items are made without a caption; miDragCopy_ and miDragMove_ are kept so that the
    // text can be set later.
    miDragCopy_ = pmCopyMove_->addAction(QString());
    miDragCopy_->setObjectName("miDragCopy");
    connect(miDragCopy_, &QAction::triggered, this, &TNavigatorForm::DropCopy);
    miDragMove_ = pmCopyMove_->addAction(QString());
    miDragMove_->setObjectName("miDragMove");
    connect(miDragMove_, &QAction::triggered, this, &TNavigatorForm::DropMove);
    pmCopyMove_->addSeparator();
    pmCopyMove_->addAction(QStringLiteral("Отмена"))->setObjectName("miDragCancel");

    // BuildToolBars fetches these actions by name, and UpdateActions dereferences them together
    // with tbCreate_, so both builders run before the first Resort and before any listing can
    // raise a signal.
    BuildActions();
    BuildToolBars();
    Resort();
    // The 40 extra pixels come on top of the column sum: widths adding up to 528 give a least
    // width of 568.
    SetMinimumClientSize(*this, {width + 40, 300});
    resize(width + 40, 400);
}

TNavigatorForm* TNavigatorForm::Open(TID containerID)
{
    ToxStorageClient& storage = StorageClient();
    std::vector<std::unique_ptr<ToxHeader>> roots;
    // Roots and container header are both read before the window is made, so an exception from
    // storage leaves no half-built window behind.
    storage.ListRoots(roots);
    std::unique_ptr<ToxHeader> container;
    if (containerID > 0) {
        container = storage.Head(containerID);
        if (!container)
            throw Exception("Объект не найден.");
    }
    auto* form = new TNavigatorForm(std::move(roots));
    // Zero or a negative ID ends up at the home header. A listing that fails here does not raise;
    // RefreshItems shows it in the window, which still opens.
    form->NavigateTo(container ? *container : form->GetHomeHeader());
    form->EnsureVisibility();
    return form;
}

// Compares with the container shown now, not the one the window was opened on. An ID of 0 finds a
// window showing the home list.
TNavigatorForm* TNavigatorForm::GetFirstForContainer(TID containerID)
{
    for (TNavigatorForm* form : OpenNavigators())
        if (form->current_.ID == containerID)
            return form;
    return nullptr;
}

ToxHeader TNavigatorForm::GetHomeHeader() const
{
    // With a single root there is no list to choose from, so home is that root itself. With none
    // or several, home is a made-up header with no stored object behind it, which is why the rest
    // of the code tests current_.ID > 0 before it works on a container.
    if (roots_.size() == 1)
        return *roots_.front();
    ToxHeader home;
    home.Name = "Проводник";
    return home;
}

bool TNavigatorForm::IsRoot(TID id) const
{
    return std::any_of(roots_.begin(), roots_.end(),
                       [id](const std::unique_ptr<ToxHeader>& r) { return r->ID == id; });
}

// Searches the whole tree of child objects, so command buttons and menu items share one name space
// with the window's own actions. The result is null for an unknown name, and callers here use it
// unchecked: renaming an action means changing every lookup of it.
QAction* TNavigatorForm::ActionByName(const char* name) const
{
    return findChild<QAction*>(QString::fromLatin1(name));
}

void TNavigatorForm::BuildActions()
{
    auto add = [this](const char* name, const char* caption, auto handler, QKeySequence key = {}) {
        auto* action = new QAction(QString::fromUtf8(caption), this);
        action->setObjectName(QString::fromLatin1(name));
        // The shortcut works while the focus is in this window or a child of it, and only because
        // the action is added to the window. Actions without a key are not added; they are reached
        // through bars, menus or ActionByName.
        if (!key.isEmpty()) {
            action->setShortcut(key);
            action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
            addAction(action);
        }
        connect(action, &QAction::triggered, this, handler);
        return action;
    };
    add("actMoveUp", "Наверх", &TNavigatorForm::MoveUp)->setIcon(CommandIcon(TCommandIcon::GoUp));
    // The context menu's shared items keep one letter each; its other items take free ones.
    add("actRefresh", "О&бновить", &TNavigatorForm::RefreshItems, QKeySequence(Qt::Key_F5))
        ->setIcon(CommandIcon(TCommandIcon::Refresh));
    QAction* del = add("actDelete", "&Удалить", &TNavigatorForm::DeleteSelection);
    del->setIcon(CommandIcon(TCommandIcon::Delete));
    del->setToolTip(QStringLiteral("Удалить (Del)"));
    add("actGoHome", "Перейти в начальный каталог", &TNavigatorForm::GoHome)
        ->setIcon(CommandIcon(TCommandIcon::GoHome));
    add("actRename", "&Переименовать...", &TNavigatorForm::Rename, QKeySequence(Qt::Key_F2));
    add("actOpenInNewWindow", "Открыть в &новом окне", &TNavigatorForm::OpenInNewWindow);
    // Backspace sits on an action of its own beside actMoveUp, so UpdateActions has to enable and
    // disable the two together.
    add("actMoveUpShortCut", "", &TNavigatorForm::MoveUp, QKeySequence(Qt::Key_Backspace));
    add("actOpenNewWindow", "Открыть новое о&кно", &TNavigatorForm::OpenNewWindow);
    add("actShowSystemInfo", "", &TNavigatorForm::ShowSystemInfo,
        QKeySequence(Qt::CTRL | Qt::Key_I));
}

void TNavigatorForm::BuildToolBars()
{
    auto* top = new QWidget(this);
    auto* layout = new QHBoxLayout(top);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto makeBar = [&](const char* name, Qt::ToolButtonStyle style) {
        auto* bar = new QToolBar(top);
        bar->setObjectName(QString::fromLatin1(name));
        bar->setIconSize(QSize(16, 16));
        bar->setToolButtonStyle(style);
        layout->addWidget(bar);
        return bar;
    };
    QToolBar* left = makeBar("tbrNavigatorLeft", Qt::ToolButtonIconOnly);
    left->addAction(ActionByName("actMoveUp"));
    left->addSeparator();
    tbCreate_ = new QToolButton(left);
    tbCreate_->setObjectName("tbCreate");
    tbCreate_->setText(QStringLiteral("Создать"));
    tbCreate_->setIcon(CommandIcon(TCommandIcon::New));
    tbCreate_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    tbCreate_->setPopupMode(QToolButton::InstantPopup);
    tbCreate_->setMenu(pmCreate_);
    left->addWidget(tbCreate_);
    left->addAction(ActionByName("actDelete"));
    tbrCommands_ = makeBar("tbrCommands", Qt::ToolButtonIconOnly);
    // Needs tbrCommands_, set on the line before. The bars stand in the layout in the order they
    // are made, and the stretch that follows pushes the right one to the edge.
    BuildCommandToolBar();
    layout->addStretch(1);
    QToolBar* right = makeBar("tbrNavigatorRight", Qt::ToolButtonIconOnly);
    right->addSeparator();
    right->addAction(ActionByName("actRefresh"));
    right->addAction(ActionByName("actGoHome"));
    // The window's least size counts the bars at the current font; where a screen is narrower
    // still, a bar puts what does not fit into its extension menu.
    for (QToolBar* bar : {left, tbrCommands_, right})
        for (QToolButton* b : bar->findChildren<QToolButton*>())
            b->setFocusPolicy(Qt::NoFocus);
    // Puts the row of bars where the main window would have its menu bar.
    setMenuWidget(top);
}

void TNavigatorForm::BuildCommandToolBar()
{
    for (const TToolBarEntry& entry : NavigatorToolBarPlan(commands_)) {
        // A negative command in the plan stands for a separator; other values are indexes into
        // commands_.
        if (entry.Command < 0) {
            tbrCommands_->addSeparator();
            continue;
        }
        const TNavigatorCommandInfo& info = commands_[static_cast<size_t>(entry.Command)];
        auto* action = new QAction(QString::fromStdString(info.Title), tbrCommands_);
        action->setObjectName(QString::fromStdString(info.Name));
        action->setIcon(NavigatorIconOfBitmap(info.Icon16));
        // The bar shows the icon (the title without one) with the hint and title as tool tip.
        action->setToolTip(QString::fromStdString(info.Hint()));
        action->setStatusTip(QString::fromStdString(info.Hint()));
        // The handler captures the index, not a reference to the info, so commands_ must keep its
        // order for as long as the buttons exist.
        const int command = entry.Command;
        connect(action, &QAction::triggered, this, [this, command] { ExecuteCommand(command); });
        tbrCommands_->addAction(action);
        // UpdateActions goes through these pairs to enable each button by its command's own rule.
        commandButtons_.emplace_back(command, action);
    }
}

void TNavigatorForm::FillCreateMenu(QMenu& menu)
{
    for (const TStoredObjectClass& c : creatable_) {
        // Without a model, or for a class the model does not know, the index is -1 and the item
        // gets no icon.
        const int image = model_ ? model_->Classes().IndexOf(c.Name) : -1;
        QAction* item = menu.addAction(QString::fromStdString(c.Title));
        item->setObjectName(QString::fromStdString(c.Name));
        if (image >= 0)
            item->setIcon(classIcons_[static_cast<size_t>(image)]);
        const std::string name = c.Name;
        connect(item, &QAction::triggered, this, [this, name] { CreateObject(name); });
    }
}

// ---- state

std::vector<int> TNavigatorForm::SelectedRows() const
{
    std::vector<int> rows;
    // Qt returns just the rows selected across all their columns, in no promised order. Hence the
    // sort, and hence SelectIDs selects up to the last column. Rows selected as 5, then 2, come
    // back as 2, 5.
    for (const QModelIndex& i : lvItems_->selectionModel()->selectedRows())
        rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

TIDArray TNavigatorForm::SelectedIDs() const
{
    TIDArray ids;
    for (int row : SelectedRows())
        ids.push_back(model_->HeaderAt(row).ID);
    return ids;
}

// One class name per selected row, repeats included, so the length of the list is also the number
// of selected objects.
TNavigatorSelection TNavigatorForm::Selection() const
{
    TNavigatorSelection selection;
    selection.RealContainer = current_.ID > 0;
    for (int row : SelectedRows())
        selection.SelectedClasses.push_back(model_->HeaderAt(row).ClassName);
    return selection;
}

bool TNavigatorForm::SelectionPresent() const
{
    return lvItems_->selectionModel()->hasSelection();
}

bool TNavigatorForm::CanDelete() const
{
    // In the home list nothing can be deleted: its rows are roots, and DeleteObjects needs the
    // container they are removed from.
    return current_.ID > 0 && SelectionPresent();
}

bool TNavigatorForm::CanSelectAll() const
{
    return model_->rowCount() > 0;
}

void TNavigatorForm::SelectAll()
{
    lvItems_->selectAll();
}

bool TNavigatorForm::CanMoveUp() const
{
    // The home list has nothing above it, and neither has an object without a container.
    if (current_.ID <= 0 || current_.ContainerID <= 0)
        return false;
    // A sole root is itself the home, so going up from it would lead back to the same place. With
    // two or more roots, going up from one leads to the home list.
    return !(IsRoot(current_.ID) && roots_.size() == 1);
}

bool TNavigatorForm::CanRename() const
{
    return current_.ID > 0 && SelectedRows().size() == 1;
}

// Recomputes everything from the current state and can be called at any time once the bars are
// built. StateChanged goes out last, when the actions and the status text are already up to date.
void TNavigatorForm::UpdateActions()
{
    const std::vector<int> rows = SelectedRows();
    ActionByName("actMoveUp")->setEnabled(CanMoveUp());
    ActionByName("actMoveUpShortCut")->setEnabled(CanMoveUp());
    ActionByName("actRefresh")->setEnabled(current_.ID > 0);
    ActionByName("actDelete")->setEnabled(CanDelete());
    ActionByName("actGoHome")->setEnabled(current_.ID != GetHomeHeader().ID);
    ActionByName("actRename")->setEnabled(CanRename());
    ActionByName("actOpenInNewWindow")
        ->setEnabled(rows.size() == 1 && model_->IsFolder(rows.front()));
    ActionByName("actShowSystemInfo")->setEnabled(supervisor_ && !rows.empty());
    tbCreate_->setEnabled(current_.ID > 0);
    for (QAction* item : pmCreate_->actions())
        item->setEnabled(current_.ID > 0);
    const TNavigatorSelection selection = Selection();
    for (const auto& [command, action] : commandButtons_)
        action->setEnabled(
            IsNavigatorCommandApplicable(commands_[static_cast<size_t>(command)], selection));
    UpdateStatus();
    emit StateChanged();
}

std::string TNavigatorForm::StatusText() const
{
    if (errorState_)
        return errorText_;
    const int total = model_->rowCount();
    const int selected = static_cast<int>(SelectedRows().size());
    // A single selected row still shows the total. With 12 rows, one selected gives "Объектов: 12"
    // and three give "Выбрано объектов: 3 из 12".
    if (selected < 2)
        return Format("Объектов: %d", total);
    return Format("Выбрано объектов: %d из %d", selected, total);
}

void TNavigatorForm::UpdateStatus()
{
    lblStatus_->setText(QString::fromStdString(StatusText()));
}

void TNavigatorForm::SetErrorState(bool on, const std::string& text)
{
    errorState_ = on;
    errorText_ = on ? text : std::string();
    // In the error state the list takes the window's background colour, so it looks inactive.
    // Leaving the state reads the colour from the application's palette, as the list's own was
    // overwritten.
    QPalette palette = lvItems_->palette();
    palette.setColor(QPalette::Base, on ? palette.color(QPalette::Window)
                                        : QApplication::palette().color(QPalette::Base));
    lvItems_->setPalette(palette);
    UpdateStatus();
}

// ---- listing

void TNavigatorForm::NavigateTo(const ToxHeader& header)
{
    // Set before the listing, which reads current_.ID. It stays set when the listing fails, so a
    // later refresh tries the same container again.
    current_ = header;
    RefreshItems();
}

void TNavigatorForm::RefreshItems()
{
    const QModelIndex focused = lvItems_->currentIndex();
    // Remembered as an ID, since the row number means nothing once the model is cleared. Only the
    // focused row is selected again; a wider selection is lost. 0 stands for no focus.
    const TID focusedID = focused.isValid() ? model_->HeaderAt(focused.row()).ID : 0;
    model_->Clear();
    std::string caption = current_.Name;
    try {
        // The home list is filled from the roots read when the window was opened, so refreshing it
        // asks storage for nothing.
        model_->Fill([this](ToxCatalog& catalog) {
            if (current_.ID > 0)
                StorageClient().List(current_.ID, catalog);
            else
                for (const auto& root : roots_)
                    catalog.Add(*root);
        });
        if (focusedID != 0)
            SelectIDs({focusedID});
        SetErrorState(false);
    } catch (const std::exception& e) {
        // Drops whatever was listed before the failure, so the list is empty whenever the error
        // state is on. The caption then reads, for a container "Архив", "Архив [Объект
        // недоступен]".
        model_->Clear();
        caption += " [Объект недоступен]";
        SetErrorState(true, e.what());
    }
    setWindowTitle(QString::fromStdString(caption));
    // The rows came sorted: only the arrow and the scrolling are left.
    ShowSort();
    // Called outright because Rename, Create and moving up depend on current_, which may have
    // changed without any selection signal.
    UpdateActions();
}

void TNavigatorForm::Resort()
{
    model_->Resort();
    ShowSort();
}

void TNavigatorForm::ShowSort()
{
    const TNavigatorSort& sort = model_->Sort();
    lvItems_->header()->setSortIndicator(sort.Column,
                                         sort.Ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    // Scrolls only for a single selected row; with several there is no one row to bring into view.
    const std::vector<int> rows = SelectedRows();
    if (rows.size() == 1)
        lvItems_->scrollTo(model_->index(rows.front(), 0));
}

void TNavigatorForm::ColumnClick(int column)
{
    // Works on a copy of the sort state; SetSort stores the result and Resort then applies it and
    // moves the arrow.
    TNavigatorSort sort = model_->Sort();
    sort.ColumnClick(column);
    model_->SetSort(sort);
    Resort();
}

// With onlySelected the row replaces the selection; otherwise just the focus moves and the
// selection stays, which SelectIDs needs after selecting several rows.
void TNavigatorForm::FocusRow(int row, bool onlySelected)
{
    const QModelIndex index = model_->index(row, 0);
    QItemSelectionModel* selection = lvItems_->selectionModel();
    if (onlySelected)
        selection->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // The current row is also the anchor of the next shift-selection.
    selection->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    lvItems_->scrollTo(index);
}

void TNavigatorForm::SelectIDs(const TIDArray& ids)
{
    std::vector<int> rows;
    // IDs that are not listed are skipped, so a list left over from before a refresh can be passed
    // in.
    for (TID id : ids)
        if (const int row = model_->RowOfID(id); row >= 0)
            rows.push_back(row);
    QItemSelectionModel* selectionModel = lvItems_->selectionModel();
    // When none of the IDs is listed the selection is cleared, but the focus stays where it is.
    if (rows.empty()) {
        selectionModel->clearSelection();
        return;
    }
    std::sort(rows.begin(), rows.end());
    // The run search below expects strictly rising rows; a duplicate such as 2, 2, 3 would cut a
    // run in two.
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // Runs of neighbouring rows as one range each.
    QItemSelection selection;
    const int lastColumn = model_->columnCount() - 1;
    // Rows 2, 3, 4, 7: from i = 0, j runs on to index 2 and gives the range 2 to 4; i then becomes
    // 3 and gives 7 to 7.
    for (size_t i = 0; i < rows.size();) {
        size_t j = i;
        while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1)
            ++j;
        selection.select(model_->index(rows[i], 0), model_->index(rows[j], lastColumn));
        i = j + 1;
    }
    // One call for all ranges, so the old selection is replaced in a single step.
    selectionModel->select(selection, QItemSelectionModel::ClearAndSelect);
    FocusRow(rows.front(), false);
}

void TNavigatorForm::SelectSingleItem(TID id)
{
    const int row = model_->RowOfID(id);
    if (row >= 0)
        FocusRow(row, true);
}

// Takes the rows out of the list without a storage call, unlike DeleteSelection.
void TNavigatorForm::RemoveRows(const TIDArray& ids)
{
    model_->RemoveIDs(ids);
}

void TNavigatorForm::RefreshObject(TID id)
{
    // Checked before asking storage, so a save of an object listed elsewhere costs this window
    // nothing.
    if (model_->RowOfID(id) < 0)
        return;
    std::unique_ptr<ToxHeader> header;
    try {
        // When the object cannot be read or no longer exists, the old row is left as it was.
        header = StorageClient().Head(id);
    } catch (const std::exception&) {
        return;
    }
    if (!header)
        return;
    OX_ASSERT(model_->ReplaceHeader(*header));
    // The new header may carry another name or time and so belong in another place.
    Resort();
}

// ---- navigation

void TNavigatorForm::MoveUp()
{
    if (!CanMoveUp())
        return;
    // Kept because NavigateTo overwrites current_; the container just left is selected in the list
    // above it at the end.
    const TID left = current_.ID;
    ToxHeader target;
    // A root goes up to the home list and not to its stored container, so the user stays within
    // the listed roots.
    if (IsRoot(left)) {
        target = GetHomeHeader();
    } else {
        std::unique_ptr<ToxHeader> container = StorageClient().Head(current_.ContainerID);
        // Raised before NavigateTo, so the window goes on showing the present container.
        if (!container)
            throw Exception("Объект не найден.");
        target = *container;
    }
    NavigateTo(target);
    SelectSingleItem(left);
}

void TNavigatorForm::GoHome()
{
    NavigateTo(GetHomeHeader());
}

void TNavigatorForm::OpenSelected(bool shift)
{
    const std::vector<int> rows = SelectedRows();
    if (rows.size() != 1)
        return;
    const int row = rows.front();
    // Shift lets a supervisor look inside an object that is not a folder; for anyone else shift
    // changes nothing.
    if (model_->IsFolder(row) || (shift && supervisor_)) {
        // Copied, since the model's own header goes away when NavigateTo clears the list.
        const ToxHeader header = model_->HeaderAt(row);
        NavigateTo(header);
        return;
    }
    // A negative result means no default command fits the selection, and the double click does
    // nothing.
    const int command = DefaultNavigatorCommand(commands_, Selection());
    if (command >= 0)
        ExecuteCommand(command);
}

void TNavigatorForm::OpenInNewWindow()
{
    const std::vector<int> rows = SelectedRows();
    if (rows.size() == 1 && model_->IsFolder(rows.front()))
        Open(model_->HeaderAt(rows.front()).ID);
}

void TNavigatorForm::OpenNewWindow()
{
    // From the home list this passes an ID that is not positive, and Open then shows the home list
    // again.
    Open(current_.ID);
}

// ---- changes

void TNavigatorForm::CreateObject(const std::string& className)
{
    // The home list is no stored container, so there is nowhere to create the object.
    if (current_.ID <= 0)
        return;
    // The type's title serves both the caption and the suggested name: for "Папка" the dialog is
    // called "Создать - Папка" and starts with "Папка".
    const std::string title = NavigatorTypeText(model_->Classes(), className);
    const std::optional<std::string> name =
        AskObjectName(this, "Создать - " + title, "Имя:", title, "Создать");
    if (!name)
        return;
    std::unique_ptr<TStoredObject> object =
        TStoredObject::CreateInstanceOf(TStoredObject::StaticClass(), className);
    object->Name = *name;
    // The new row is made from the header storage returns, not from the local object, so it
    // carries the ID given there.
    std::unique_ptr<ToxHeader> header = StorageClient().CreateObject(*object, current_.ID);
    const int row = model_->AddHeader(*header);
    lvItems_->selectionModel()->clearSelection();
    // The row number is used before Resort, which may move the row. As the new object is then the
    // only one selected, Resort can scroll to it.
    FocusRow(row, true);
    Resort();
    SetErrorState(false);
}

void TNavigatorForm::Rename()
{
    if (!CanRename())
        return;
    // A copy taken before the dialog opens, so the rename applies to this object whatever happens
    // to the list or the selection meanwhile.
    const ToxHeader header = model_->HeaderAt(SelectedRows().front());
    const std::optional<std::string> name =
        AskObjectName(this, "Переименовать", "Новое имя:", header.Name, {});
    if (!name)
        return;
    // Renaming is a move from the container to itself with a new name; the list of names runs
    // parallel to the list of IDs.
    StorageClient().MoveObjects({header.ID}, current_.ID, current_.ID,
                                std::vector<std::string>{*name});
    // Only the name is changed in the row; its other columns keep the listed values until the next
    // refresh.
    ToxHeader renamed = header;
    renamed.Name = *name;
    model_->ReplaceHeader(renamed);
    Resort();
}

void TNavigatorForm::DeleteSelection()
{
    if (!CanDelete())
        return;
    // Taken before the question is asked: the IDs still name the same objects if rows move while
    // the box is open.
    const TIDArray ids = SelectedIDs();
    const std::string question =
        ids.size() == 1
            ? Format("Удалить \"%s\"?", model_->HeaderAt(model_->RowOfID(ids.front())).Name.c_str())
            : std::string("Удалить выбранные объекты?");
    // The default button is No, and any answer but Yes leaves everything as it is.
    if (TMessageBox::Show(this, TMessageKind::Question, "Подтверждение", question, mbYes | mbNo,
                          mbNo) != mbYes)
        return;
    StorageClient().DeleteObjects(current_.ID, ids);
    model_->RemoveIDs(ids);
}

void TNavigatorForm::ShowSystemInfo()
{
    if (!supervisor_ || !SelectionPresent())
        return;
    std::vector<std::string> texts;
    for (TID id : SelectedIDs())
        texts.push_back(std::to_string(id));
    // The IDs go in row order to both the clipboard and the box: 17 above 42 gives "17,42".
    const std::string text = JoinStrings(texts, ",");
    SetClipboardString(text);
    TMessageBox::Show(this, TMessageKind::Information, "Оксел", text, mbOk, mbOk);
}

/*
 * Shows the tasks as rows of a tree widget, offers the commands to view, start, pause and delete
 * the selected one, and turns a test dropped on the list into an assignment. A new list comes in
 * through TakeList, and DisplayTasks builds the rows from tasks_. A row keeps just its task's ID,
 * and the commands go from the selected row through that ID to the descriptor in tasks_. A change
 * goes to client_ first, then to tasks_ and the row, so an exception from the call leaves the
 * window as it was. UpdateActions has to follow whatever changes the selection or a task's state.
 */
#include <QAction>
#include <QDragMoveEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

#include "mod/oxelBase/CommandBases.h"
#include "mod/oxelBase/NavigatorDragObject.h"
#include "mod/oxelBase/TaskDescriptors.h"
#include "mod/oxelToolsVisual/TaskForms.h"
#include "mod/oxelToolsVisual/TaskRows.h"
#include "mod/oxelWorkspace/Workspace.h"
#include "mod/quarShell/MainForm.h"
#include "tech/core/IniFile.h"
#include "tech/core/MiscUtils.h"
#include "tech/ui/Clipboard.h"
#include "tech/ui/CommandGuard.h"
#include "tech/ui/CommandIcons.h"
#include "tech/ui/DialogSeams.h"
#include "tech/ui/ElidedLabel.h"
#include "tech/ui/FormUtils.h"
#include "tech/ui/ListUtils.h"
#include "tech/ui/SystemUi.h"

namespace {

// The rows' pictures: a task (a sheet), and the state picture of a running one (a green
// triangle).
QIcon TaskIcon(bool running)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    if (running) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x2E, 0xA0, 0x44));
        p.drawPolygon(QPolygonF({QPointF(4, 2.5), QPointF(13.5, 8), QPointF(4, 13.5)}));
    } else {
        p.setPen(QPen(QColor(0x40, 0x40, 0x60), 1));
        p.setBrush(Qt::white);
        // The half coordinates put the one-pixel outline on pixel centres, so it stays sharp under
        // antialiasing: the sheet covers pixels 2 to 12 across and 1 to 14 down.
        p.drawRect(QRectF(2.5, 1.5, 10, 13));
        // Three lines of text, at y = 5, 8 and 11.
        for (int y = 5; y <= 11; y += 3)
            p.drawLine(QPointF(5, y), QPointF(10, y));
    }
    return QIcon(pixmap);
}

// Zero stands for "no row": a null item gives it, and TakeList then has nothing to restore. The ID
// sits in column 0's user data, where AddTask puts it.
TID TaskIDOf(const QTreeWidgetItem* item)
{
    return item ? item->data(0, Qt::UserRole).toLongLong() : 0;
}

}  // namespace

// ---- the list view

TTaskListView::TTaskListView(QWidget* parent) : QTreeWidget(parent)
{
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
}

void TTaskListView::keyPressEvent(QKeyEvent* event)
{
    // The keyboard's row is the one the commands act on: a key that leaves it where it is
    // (Home on the first row, Enter) selects it all the same.
    const QModelIndex current = currentIndex();
    if (current.isValid() && !selectionModel()->isSelected(current) &&
        !(event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)))
        selectionModel()->select(current,
                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // The base class gets the key after the selection is set. Enter makes it emit itemActivated,
    // and the form's handler looks at the selected row, so the other order would find nothing
    // selected.
    QTreeWidget::keyPressEvent(event);
}

void TTaskListView::dragEnterEvent(QDragEnterEvent* event)
{
    dragOver_ = true;
    // The base class is left out here and in dragMoveEvent, so CanDrop alone decides. Without a
    // CanDrop the drag is refused.
    if (CanDrop && CanDrop(*event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TTaskListView::dragMoveEvent(QDragMoveEvent* event)
{
    if (CanDrop && CanDrop(*event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TTaskListView::dragLeaveEvent(QDragLeaveEvent* event)
{
    dragOver_ = false;
    QTreeWidget::dragLeaveEvent(event);
}

// The data is tested once more before it is handed over, so Dropped runs only for data that
// CanDrop has just accepted.
void TTaskListView::dropEvent(QDropEvent* event)
{
    dragOver_ = false;
    if (!Dropped || !CanDrop || !CanDrop(*event->mimeData())) {
        event->ignore();
        return;
    }
    // A copy, whatever action was proposed: after a move the source may remove what it gave, and
    // the test has to stay in its navigator.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    Dropped(*event->mimeData());
}

// ---- the form

OX_REGISTER_CLASS(TTaskManagerForm);

// Takes the transmitter from the workspace and the setting from the program's ini file, then
// delegates. A missing "ShowAssigner" reads as "1", so the teacher's column is shown by default.
TTaskManagerForm::TTaskManagerForm(QWidget* parent)
    : TTaskManagerForm(Workspace().Transmitter(),
                       ShowAssignerSetting(MainForm()->GetProgramIni().ReadString(
                           "ui.TaskManager", "ShowAssigner", "1")),
                       parent)
{}

// Takes its surroundings as arguments instead of asking the workspace and the main form. The order
// of the body matters: the poller's factory is set before the thread starts, and BuildWindow
// creates the list, the error label and the actions before a list is loaded or UpdateActions looks
// the actions up.
TTaskManagerForm::TTaskManagerForm(TTransmitter& transmitter, bool showAssigner, QWidget* parent,
                                   TPollingThread::TTransmitterFactory pollerFactory)
    : TTaskWindowBase(transmitter, false, TListTasksThread::kManagerIntervalMs, parent),
      showAssigner_(showAssigner), stateColumn_(TaskStateColumn(showAssigner))
{
    setObjectName("TaskManagerForm");
    setWindowTitle(QString::fromUtf8("Управление работами"));
    SetPollerTransmitterFactory(std::move(pollerFactory));
    BuildWindow();
    LoadFirstList();
    UpdateActions();
    StartListTasksThread();
}

TTaskManagerForm::~TTaskManagerForm()
{
    // The thread stops first, so that no list is delivered to a form being taken apart. The list
    // widget outlives this body, as the base destructor deletes it with the other children. Cut
    // off and silenced here, it can't call UpdateActions on a form whose own members are gone.
    StopListTasksThread();
    lvTasks_->disconnect(this);
    lvTasks_->blockSignals(true);
}

void TTaskManagerForm::BuildWindow()
{
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    auto* top = new QHBoxLayout;
    auto* tools = new QToolBar(central);
    tools->setObjectName("tbrTasks");
    tools->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    top->addWidget(tools, 0, Qt::AlignLeft);
    lblError_ = NewErrorLabel(central);
    top->addWidget(lblError_, 1);
    layout->addLayout(top);

    lvTasks_ = new TTaskListView(central);
    lvTasks_->setObjectName("lvTasks");
    lvTasks_->setAccessibleName(QString::fromUtf8("Работы"));
    lvTasks_->setRootIsDecorated(false);
    lvTasks_->setUniformRowHeights(true);
    lvTasks_->setSelectionMode(QAbstractItemView::SingleSelection);
    lvTasks_->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvTasks_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvTasks_->header()->setSectionsClickable(false);
    lvTasks_->setContextMenuPolicy(Qt::CustomContextMenu);
    const std::vector<std::string> columns = TaskManagerColumns(showAssigner_);
    QStringList headers;
    for (const std::string& c : columns)
        headers << QString::fromStdString(c);
    lvTasks_->setHeaderLabels(headers);
    // "Работа" takes what the fixed columns leave.
    lvTasks_->header()->setStretchLastSection(false);
    lvTasks_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    FitColumns();
    // The date is the last column: index 4 of five with the teacher's column, index 3 of four
    // without it.
    const int dateColumn = static_cast<int>(columns.size()) - 1;
    lvTasks_->headerItem()->setTextAlignment(dateColumn, Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(lvTasks_, 1);
    setCentralWidget(central);
    SetMinimumClientSize(*this, QSize(640, 300));

    struct TDef {
        const char* name;
        const char* caption;
        TCommandIcon icon;
        std::function<void()> run;
    };
    // The order here is the order in both the toolbar and the menu. The names are what Action
    // looks up, so a renamed entry has to be renamed in UpdateActions and in the other calls too.
    const TDef defs[] = {
        {"actViewResults", "Просмотреть результаты", TCommandIcon::Details,
         [this] { ViewResults(); }},
        {"actStart", "Запустить", TCommandIcon::Resume, [this] { SetSelectedTaskStateTo(true); }},
        {"actPause", "Приостановить", TCommandIcon::Pause,
         [this] { SetSelectedTaskStateTo(false); }},
        {"actDelete", "Удалить", TCommandIcon::Delete, [this] { DeleteSelection(); }},
    };
    pmTasks_ = new QMenu(this);
    pmTasks_->setObjectName("pmTasks");
    for (const TDef& d : defs) {
        // One action serves the menu and the toolbar, so enabling or disabling it once changes
        // both.
        auto* action = new QAction(CommandIcon(d.icon), QString::fromUtf8(d.caption), this);
        action->setObjectName(d.name);
        // The function is copied into the handler, because defs is gone when BuildWindow returns.
        // Exceptions end here, since they must not travel through Qt's event loop.
        connect(action, &QAction::triggered, this, [run = d.run] {
            try {
                run();
            } catch (const std::exception& e) {
                ShowException(e);
            }
        });
        // The separators make three groups: view, then start and pause, then delete.
        const bool separatorAfter =
            std::string(d.name) == "actViewResults" || std::string(d.name) == "actPause";
        pmTasks_->addAction(action);
        tools->addAction(action);
        if (separatorAfter) {
            pmTasks_->addSeparator();
            tools->addSeparator();
        }
    }
    // The default entry is the command that a double click runs.
    pmTasks_->setDefaultAction(Action("actViewResults"));
    // Tool buttons take no focus, so after a click the keyboard still works on the list.
    for (QWidget* w : tools->findChildren<QWidget*>())
        w->setFocusPolicy(Qt::NoFocus);

    connect(lvTasks_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // The actions are brought up to date before the menu shows them. The position is relative
        // to the viewport, not to the whole widget, hence the mapping below.
        UpdateActions();
        pmTasks_->popup(lvTasks_->viewport()->mapToGlobal(pos));
    });
    connect(lvTasks_, &QTreeWidget::itemSelectionChanged, this, &TTaskManagerForm::UpdateActions);
    // A double click, or Enter on the row.
    connect(lvTasks_, &QTreeWidget::itemActivated, this, [this] {
        if (CanViewResults())
            Action("actViewResults")->trigger();
    });
    lvTasks_->CanDrop = [](const QMimeData& mime) { return CanAcceptDragSource(mime); };
    lvTasks_->Dropped = [this](const QMimeData& mime) { DropTest(mime); };
    // A held mouse button counts as well, even when no drag is over the list.
    DragInProgress = [this] {
        return lvTasks_->DragOver() || QApplication::mouseButtons() != Qt::NoButton;
    };
}

// Finds an action by its object name, which BuildWindow sets. It can't be used before that, and an
// unknown name trips the assertion.
QAction* TTaskManagerForm::Action(const char* name) const
{
    auto* action = findChild<QAction*>(name);
    OX_ASSERT(action != nullptr);
    return action;
}

void TTaskManagerForm::FitColumns()
{
    // The widths are least widths: the state and the date always fit whole.
    const QFontMetrics metrics(lvTasks_->font());
    // Room around the text that grows with the font: an average character of 7 pixels gives 2 * 7
    // + 8 = 22.
    const int margin = 2 * metrics.averageCharWidth() + 8;
    // Measured on a sample text with the row's icon beside it, as AddTask puts the running picture
    // in this column.
    const int state = metrics.horizontalAdvance(QString::fromUtf8("Приостановка...")) + margin +
                      lvTasks_->iconSize().width();
    const int date = metrics.horizontalAdvance(QString::fromUtf8("30-сен-2026 23:59")) + margin;
    // The widths of columns 1 and up, as column 0 stretches. With the teacher's column they are
    // {200, 145, state, date} for columns 1 to 4, without it {200, state, date} for columns 1 to
    // 3. The order must match TaskManagerColumns.
    std::vector<int> widths = {200};
    if (showAssigner_)
        widths.push_back(145);
    widths.push_back(std::max(100, state));
    widths.push_back(std::max(105, date));
    int fixed = 0;
    for (int c = 1; c <= static_cast<int>(widths.size()); ++c) {
        lvTasks_->header()->resizeSection(c, widths[c - 1]);
        fixed += widths[c - 1];
    }
    // "Работа" keeps room for a test's name however narrow the window is made: the fixed
    // columns alone take nearly all of the least width.
    const int work = 32 * metrics.averageCharWidth();
    const int scrollBar = lvTasks_->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // The vertical scroll bar and both frame edges are counted in, so the first column keeps its
    // room when the list is long enough to scroll.
    lvTasks_->setMinimumWidth(fixed + work + scrollBar + 2 * lvTasks_->frameWidth());
}

void TTaskManagerForm::changeEvent(QEvent* event)
{
    TTaskWindowBase::changeEvent(event);
    // Change events come for other reasons too, such as the window title that the constructor sets
    // before BuildWindow has made the list. That is why the pointer is tested first.
    if (lvTasks_ && (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange))
        FitColumns();
}

// Each state is worked out anew from the selected row and its descriptor. StateChanged is emitted
// on every call, whether or not an action changed.
void TTaskManagerForm::UpdateActions()
{
    Action("actViewResults")->setEnabled(CanViewResults());
    Action("actStart")->setEnabled(CanSetSelectedTaskStateTo(true));
    Action("actPause")->setEnabled(CanSetSelectedTaskStateTo(false));
    Action("actDelete")->setEnabled(CanDelete());
    emit StateChanged();
}

// The result points into tasks_, so it must not be kept once the list is replaced or the task is
// deleted from it. It is null when no row is selected, and also when the row's ID is not in
// tasks_.
const TTaskDescriptor* TTaskManagerForm::SelectedTask() const
{
    const QList<QTreeWidgetItem*> selected = lvTasks_->selectedItems();
    if (selected.isEmpty())
        return nullptr;
    const int index = tasks_->GetIndexByTaskID(TaskIDOf(selected.front()));
    return index < 0 ? nullptr : &tasks_->GetTasks(index);
}

void TTaskManagerForm::AddTask(const TTaskDescriptor& task)
{
    // Both icons are made at the first row and shared by the later ones. They can't be globals
    // made at start-up, because a QPixmap needs the application object.
    static const QIcon taskIcon = TaskIcon(false);
    static const QIcon runningIcon = TaskIcon(true);
    auto* item = new QTreeWidgetItem(lvTasks_);
    const std::vector<std::string> texts = TaskManagerRowTexts(task, showAssigner_);
    for (int c = 0; c < static_cast<int>(texts.size()); ++c)
        item->setText(c, QString::fromStdString(texts[c]));
    item->setTextAlignment(static_cast<int>(texts.size()) - 1, Qt::AlignRight | Qt::AlignVCenter);
    item->setIcon(0, taskIcon);
    // The picture follows Running, while the start and pause commands go by Active. A task just
    // paused therefore keeps its triangle until the rows are built again.
    if (task.Status.Running)
        item->setIcon(stateColumn_, runningIcon);
    item->setData(0, Qt::UserRole, QVariant::fromValue<qlonglong>(task.TaskID));
}

// Rebuilds the rows from tasks_. Clearing the list loses the scroll position and the selection:
// the first is saved and put back here, the second is left to TakeList.
void TTaskManagerForm::DisplayTasks()
{
    const int top = TopVisibleRow(*lvTasks_);
    const int horizontal = HorizontalScrollPosition(*lvTasks_);
    lvTasks_->setUpdatesEnabled(false);
    {
        // Keeps the list's signals from running UpdateActions on a half-filled list. The single
        // call at the end makes up for them.
        const QSignalBlocker quiet(lvTasks_);
        lvTasks_->clear();
        for (int i = 0; i < tasks_->GetTaskCount(); ++i)
            AddTask(tasks_->GetTasks(i));
    }
    lvTasks_->setUpdatesEnabled(true);
    ScrollListView(*lvTasks_, top, horizontal);
    UpdateActions();
}

// Takes over the result of a poll. A null list means failure: the error text is shown and the old
// rows and selection stay usable.
void TTaskManagerForm::TakeList(std::unique_ptr<TTaskDescriptorList> list,
                                const std::string& errorText)
{
    if (!list) {
        ShowError(errorText);  // the rows stay
        return;
    }
    ShowError({});
    // The selected row is the one to find again. With nothing selected it is the current row, so
    // the keyboard keeps its place.
    QTreeWidgetItem* remembered = lvTasks_->selectedItems().isEmpty()
                                      ? lvTasks_->currentItem()
                                      : lvTasks_->selectedItems().front();
    const bool wasSelected = !lvTasks_->selectedItems().isEmpty();
    // The ID is read before the list is replaced, since rebuilding the rows deletes the item that
    // remembered points to.
    const TID taskID = TaskIDOf(remembered);
    ReplaceTasks(std::move(list));
    if (taskID == 0)
        return;
    // A task missing from the new list leaves nothing to restore. NoUpdate makes the row current
    // without selecting it, so a list that had no selection doesn't gain one.
    if (QTreeWidgetItem* item =
            FindTreeNodeByData(*lvTasks_, QVariant::fromValue<qlonglong>(taskID)))
        lvTasks_->setCurrentItem(item, 0,
                                 wasSelected ? QItemSelectionModel::ClearAndSelect
                                             : QItemSelectionModel::NoUpdate);
}

void TTaskManagerForm::ShowError(const std::string& text)
{
    const QString full = QString::fromStdString(text);
    // An empty text clears and hides the label. The tool tip repeats the message because the label
    // has only the space left beside the toolbar.
    lblError_->setText(full);
    lblError_->setToolTip(full);
    lblError_->setVisible(!text.empty());
}

bool TTaskManagerForm::SelectionPresent() const
{
    return SelectedTask() != nullptr;
}

bool TTaskManagerForm::CanDelete() const
{
    return SelectionPresent();
}

void TTaskManagerForm::DeleteSelection()
{
    const TTaskDescriptor* task = SelectedTask();
    if (!task)
        return;
    // A poll may replace the list while the question is open: nothing of it is held across.
    const TID taskID = task->TaskID;
    const std::string title = task->GetTitle();
    task = nullptr;
    if (TMessageBox::Show(this, TMessageKind::Question, "Подтверждение",
                          Format("Удалить работу \"%s\"?", title.c_str()), mbYes | mbNo,
                          mbNo) != mbYes)
        return;
    client_.DeleteTask(taskID);  // a failure keeps the row
    // The index is looked up again, as a list that arrived during the question may have moved the
    // task or dropped it.
    if (const int index = tasks_->GetIndexByTaskID(taskID); index >= 0)
        tasks_->Delete(index);
    // Deleting the item takes it out of the tree. If a newer list had already dropped the row, the
    // pointer is null and delete does nothing.
    delete FindTreeNodeByData(*lvTasks_, QVariant::fromValue<qlonglong>(taskID));
    // The list has moved its current row to a neighbour, which is selected so that the next
    // command has a task to act on.
    if (QTreeWidgetItem* focused = lvTasks_->currentItem())
        focused->setSelected(true);
    UpdateActions();
    StartListTasksThread();
}

bool TTaskManagerForm::CanSetSelectedTaskStateTo(bool running) const
{
    return CanSetTaskStateTo(SelectedTask(), running);
}

void TTaskManagerForm::SetSelectedTaskStateTo(bool running)
{
    const TTaskDescriptor* selected = SelectedTask();
    if (!CanSetTaskStateTo(selected, running))
        return;
    // SelectedTask gives a const pointer, so the writable descriptor is fetched by ID. The index
    // can't be negative, because SelectedTask has just found the same ID.
    TTaskDescriptor& task = tasks_->GetTasks(tasks_->GetIndexByTaskID(selected->TaskID));
    // The call takes "paused", the opposite of running. Starting a paused task sends false, then
    // sets Active to true, after which start is no longer on offer and pause is.
    client_.PauseTask(task.TaskID, !running);
    task.Status.Active = running;
    // Only the state's text is rewritten, so the selection and the scroll position are untouched.
    if (QTreeWidgetItem* item =
            FindTreeNodeByData(*lvTasks_, QVariant::fromValue<qlonglong>(task.TaskID)))
        item->setText(stateColumn_, QString::fromStdString(task.Status.GetText()));
    UpdateActions();
    StartListTasksThread();
}

bool TTaskManagerForm::CanViewResults() const
{
    return CanViewTaskResults(SelectedTask());
}

void TTaskManagerForm::ViewResults()
{
    // The rule is checked here as well as in UpdateActions. With no selection, or a task that
    // isn't running, nothing happens.
    if (const TTaskDescriptor* task = SelectedTask(); CanViewTaskResults(task))
        OpenTask("oxOpenTaskAsTeacherCommand", *task, true);
}

// Runs for each move of the drag as well as for the drop, and decodes the data every time. Data
// that can't be decoded is refused quietly, so drags from elsewhere raise no message.
bool TTaskManagerForm::CanAcceptDragSource(const QMimeData& mime)
{
    TNavigatorDragObject drag;
    try {
        ObjectFromOwnDragData(mime, drag);
    } catch (const Exception&) {
        return false;
    }
    return IsSingleTestDrop(drag);
}

void TTaskManagerForm::DropTest(const QMimeData& mime)
{
    TNavigatorDragObject drag;
    ObjectFromOwnDragData(mime, drag);
    if (!IsSingleTestDrop(drag))
        return;
    // The decoded object ends with this method, while the posted call runs later, so the test's
    // header is kept in a member until WMAssign takes it.
    droppedTest_ = drag.Catalog.GetHeaders(0);
    // The assignment dialog opens after the drag has ended.
    TCommandGuard::Post(this, [this] {
        // The posted call runs from the event loop, with no caller to catch an exception.
        try {
            WMAssign();
        } catch (const std::exception& e) {
            ShowException(e);
        }
    });
}

void TTaskManagerForm::WMAssign()
{
    if (!droppedTest_)
        return;
    ToxNavigatorCommandContext context;
    context.Catalog->Add(*droppedTest_);
    // Cleared before the command runs, so a command that throws doesn't leave the test waiting for
    // the next call.
    droppedTest_.reset();
    // The new task is listed after the next poll; the command's refresh requests are ignored.
    ToxNavigatorCommand::Execute(ToxNavigatorCommand::FindClass("oxAssignTestCommand"), context);
}

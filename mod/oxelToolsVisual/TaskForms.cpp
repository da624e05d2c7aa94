/*
 * Keeps a task list current and opens tasks from it. The base window loads a first list in the
 * foreground, then starts a poller whose notification is posted to ListTasksComplete; that fetches
 * the data and passes it to the derived TakeList. ReplaceTasks swaps tasks_ and redraws through
 * DisplayTasks, so a derived constructor must create its list widget before calling LoadFirstList.
 * In the student's window a click or Enter opens the row's task, and the window closes once the
 * task's window is shown.
 */
#include "mod/oxelToolsVisual/TaskForms.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "mod/oxelBase/CommandBases.h"
#include "mod/oxelBase/TaskDescriptors.h"
#include "mod/oxelSystem/Transmitter.h"
#include "mod/oxelWorkspace/Workspace.h"
#include "tech/ui/CommandGuard.h"
#include "tech/ui/FormUtils.h"
#include "tech/ui/ListUtils.h"
#include "tech/ui/SystemUi.h"

// ---- shared by both windows

TTaskWindowBase::TTaskWindowBase(TTransmitter& transmitter, bool asRespondent, int intervalMs,
                                 QWidget* parent)
    : TBasicForm(parent), transmitter_(transmitter), client_(transmitter),
      tasks_(std::make_unique<TTaskDescriptorList>()), asRespondent_(asRespondent),
      intervalMs_(intervalMs)
{
    // Any pressed mouse button counts as a drag, so a poll arriving during an ordinary click is
    // put off too.
    DragInProgress = [] { return QApplication::mouseButtons() != Qt::NoButton; };
}

TTaskWindowBase::~TTaskWindowBase()
{
    StopListTasksThread();
}

void TTaskWindowBase::SetPollerTransmitterFactory(TPollingThread::TTransmitterFactory factory)
{
    pollerFactory_ = std::move(factory);
    // A running poller is restarted to pick up the new factory; before the first start the factory
    // is only stored.
    if (poller_)
        StartListTasksThread();
}

void TTaskWindowBase::LoadFirstList()
{
    ReplaceTasks(client_.ListTasks(asRespondent_));
}

void TTaskWindowBase::ReplaceTasks(std::unique_ptr<TTaskDescriptorList> list)
{
    // The old list is destroyed here, and DisplayTasks reads tasks_, so the swap has to come
    // first.
    tasks_ = std::move(list);
    DisplayTasks();
}

void TTaskWindowBase::StartListTasksThread()
{
    // The old poller is gone before the new one is created, so the window never runs two. poller_
    // is set only after initialization succeeds; if that throws, it stays null and
    // ListTasksComplete ignores any notification.
    StopListTasksThread();
    auto poller = std::make_unique<TListTasksThread>(
        transmitter_.GetConfig(), intervalMs_, asRespondent_,
        [this] { TCommandGuard::Post(this, [this] { ListTasksComplete(); }); }, pollerFactory_);
    poller->Start();
    poller->WaitForInitialization();  // a poller that cannot start is freed on the way out
    poller_ = std::move(poller);
}

void TTaskWindowBase::StopListTasksThread()
{
    poller_.reset();  // requests quit and waits; a request in progress is cancelled
}

void TTaskWindowBase::ListTasksComplete()
{
    // During a drag the data stays with the poller; the next poll replaces it.
    if (!poller_ || (DragInProgress && DragInProgress()))
        return;
    // An empty result leaves the window untouched. Otherwise the list may still be null, which
    // TakeList has to handle.
    std::optional<TListTasksThread::TData> polled = poller_->GetData();
    if (polled)
        TakeList(std::move(polled->List), polled->ErrorText);
}

bool TTaskWindowBase::OpenTask(const char* commandName, const TTaskDescriptor& task,
                               bool withRespondents)
{
    const TMetaClass& command = ToxOpenTaskCommand::FindClass(commandName);
    ToxOpenTaskCommandContext context;
    context.TaskID = task.TaskID;
    context.TestName = task.TestName;
    if (withRespondents)
        context.RespondentNames = task.GetRespondentNamesAsString();
    ToxOpenTaskCommand::Execute(command, context);
    // The command reports through the context whether it showed a window; the caller uses this to
    // decide about closing its own.
    return context.WindowShown;
}

// ---- the student's task list

namespace {

// The picture of a task in the student's list: a sheet with lines and a pencil.
QIcon TaskListIcon()
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x40, 0x40, 0x60), 1.5));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(5.5, 3.5, 19, 25));
    // y takes the values 9, 13, 17 and 21, giving four lines inside a sheet that spans 3.5 to
    // 28.5.
    for (int y = 9; y <= 21; y += 4)
        p.drawLine(QPointF(9, y), QPointF(21, y));
    p.setPen(QPen(QColor(0x3A, 0x7B, 0xD5), 3));
    p.drawLine(QPointF(17, 27), QPointF(28, 14));
    return QIcon(pixmap);
}

}  // namespace

OX_REGISTER_CLASS(TTaskListForm);

TTaskListForm::TTaskListForm(QWidget* parent) : TTaskListForm(Workspace().Transmitter(), parent) {}

TTaskListForm::TTaskListForm(TTransmitter& transmitter, QWidget* parent,
                             TPollingThread::TTransmitterFactory pollerFactory)
    : TTaskWindowBase(transmitter, true, TListTasksThread::kRespondentIntervalMs, parent)
{
    setObjectName("TaskListForm");
    setWindowTitle(QString::fromUtf8("Назначенные работы"));
    // Set before StartListTasksThread, so the first poller already uses this factory.
    SetPollerTransmitterFactory(std::move(pollerFactory));
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    lvTasks_ = new QTreeWidget(central);
    lvTasks_->setObjectName("lvTasks");
    lvTasks_->setAccessibleName(QString::fromUtf8("Назначенные работы"));
    lvTasks_->setColumnCount(1);
    lvTasks_->setHeaderHidden(true);
    lvTasks_->setRootIsDecorated(false);
    lvTasks_->header()->setStretchLastSection(true);
    lvTasks_->setIconSize(QSize(32, 32));
    // A click opens the task; so does Enter on the current row, which the keyboard moves.
    lvTasks_->setSelectionMode(QAbstractItemView::SingleSelection);
    // The list is a plain QTreeWidget, so its key presses are caught by a filter and not by an
    // override.
    lvTasks_->installEventFilter(this);
    lvTasks_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvTasks_->viewport()->setCursor(Qt::PointingHandCursor);
    QFont large = lvTasks_->font();
    large.setPointSizeF(large.pointSizeF() * 1.5);
    large.setBold(true);
    lvTasks_->setFont(large);
    SetEmptyListText(*lvTasks_, QString::fromUtf8("Назначенных работ пока нет"));
    layout->addWidget(lvTasks_);
    setCentralWidget(central);
    SetMinimumClientSize(*this, QSize(360, 260));
    connect(lvTasks_, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item) { ClickAt(lvTasks_->visualItemRect(item).center()); });
    // The widgets must exist by now because this call fills them. If it throws, the constructor
    // fails before a poller has been started.
    LoadFirstList();
    StartListTasksThread();
}

TTaskListForm::~TTaskListForm()
{
    // Stops the poller while this class's part of the object is still alive. The base destructor's
    // own call then finds nothing to stop.
    StopListTasksThread();
}

void TTaskListForm::DisplayTasks()
{
    // Both scroll positions are read before clear() loses them.
    const int top = TopVisibleRow(*lvTasks_);
    const int horizontal = HorizontalScrollPosition(*lvTasks_);
    // The keyboard's row stays on its task across polls.
    const QTreeWidgetItem* current = lvTasks_->currentItem();
    // The task ID is copied out because clear() deletes the item that current points to.
    const QVariant currentTask = current ? current->data(0, Qt::UserRole) : QVariant();
    static const QIcon icon = TaskListIcon();
    lvTasks_->setUpdatesEnabled(false);
    lvTasks_->clear();
    for (int i = 0; i < tasks_->GetTaskCount(); ++i) {
        auto* item = new QTreeWidgetItem(lvTasks_);
        item->setText(0, QString::fromStdString(tasks_->GetTasks(i).TestName));
        item->setIcon(0, icon);
        const qlonglong id = tasks_->GetTasks(i).TaskID;
        item->setData(0, Qt::UserRole, id);
        // The match is by task ID, not by row: if task 7 was current in row 0 and the new list is
        // 5, 7, row 1 becomes current. If the task is gone, the first row takes over below.
        if (currentTask.isValid() && currentTask.toLongLong() == id)
            lvTasks_->setCurrentItem(item);
    }
    if (!lvTasks_->currentItem() && lvTasks_->topLevelItemCount() > 0)
        lvTasks_->setCurrentItem(lvTasks_->topLevelItem(0));
    lvTasks_->setUpdatesEnabled(true);
    // Scrolling comes last, once the rows exist again, because setCurrentItem may itself have
    // moved the view.
    ScrollListView(*lvTasks_, top, horizontal);
}

void TTaskListForm::TakeList(std::unique_ptr<TTaskDescriptorList> list,
                             const std::string& /*errorText*/)
{
    // A failed poll is not shown: the list stays as it was.
    if (list)
        ReplaceTasks(std::move(list));
}

void TTaskListForm::ClickAt(const QPoint& pos)
{
    // itemAt gives null over empty space, which OpenRow ignores.
    OpenRow(lvTasks_->itemAt(pos));
}

bool TTaskListForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == lvTasks_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            OpenRow(lvTasks_->currentItem());
            // Returning true consumes the key, so the tree does not handle Enter a second time;
            // other keys go on to the base class.
            return true;
        }
    }
    return TTaskWindowBase::eventFilter(watched, event);
}

void TTaskListForm::OpenRow(QTreeWidgetItem* item)
{
    if (!item)
        return;
    // The row number indexes tasks_ directly, which holds because DisplayTasks adds one row per
    // task in list order and runs on every replacement.
    const int index = lvTasks_->indexOfTopLevelItem(item);
    try {
        // The list closes only if the task's window appeared; after a refusal or an error it stays
        // open for another try.
        if (OpenTask("oxOpenTaskAsStudentCommand", tasks_->GetTasks(index), false))
            close();
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

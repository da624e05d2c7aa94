#pragma once
// "Управление работами", the teacher's list of the tasks he manages (start, pause, delete, the
// live view, assigning a test dropped from a navigator), and "Назначенные работы", the
// student's list of the tasks he may take. Both keep current through a poller of their own.

#include <QTreeWidget>
#include <functional>
#include <memory>
#include <optional>

#include "mod/oxelClients/TaskClient.h"
#include "mod/oxelResults/TaskListPoller.h"
#include "mod/oxelSystem/ObjectHeaders.h"
#include "mod/quarShell/BasicForm.h"
#include "tech/ClassReg/ClassRegistry.h"

class QAction;
class QLabel;
class QMenu;
class TTaskDescriptor;
class TTaskDescriptorList;
class TTransmitter;

// The task manager's list: takes a single test dragged out of a navigator.
class TTaskListView : public QTreeWidget {
    Q_OBJECT

public:
    explicit TTaskListView(QWidget* parent = nullptr);

    std::function<bool(const QMimeData&)> CanDrop;
    std::function<void(const QMimeData&)> Dropped;
    bool DragOver() const { return dragOver_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool dragOver_ = false;
};

// What both windows share: the client, the list shown and the poller.
class TTaskWindowBase : public TBasicForm {
    Q_OBJECT

public:
    ~TTaskWindowBase() override;

    const TTaskDescriptorList& Tasks() const { return *tasks_; }
    TListTasksThread* Poller() const { return poller_.get(); }
    // Tests: the poller's own transmitter (the default rebuilds the window's from its
    // configuration).
    void SetPollerTransmitterFactory(TPollingThread::TTransmitterFactory factory);
    // True while the user drags: a poll then is ignored and the next one brings the data.
    std::function<bool()> DragInProgress;
    // The poller's notification, on the main thread.
    void ListTasksComplete();

protected:
    // The window's client and its poller's configuration come from transmitter.
    TTaskWindowBase(TTransmitter& transmitter, bool asRespondent, int intervalMs, QWidget* parent);

    // The first list, in the foreground; raises like any command.
    void LoadFirstList();
    void StartListTasksThread();
    void StopListTasksThread();
    virtual void DisplayTasks() = 0;
    // A poll's outcome: a new list replaces the old one, else the error text.
    virtual void TakeList(std::unique_ptr<TTaskDescriptorList> list,
                          const std::string& errorText) = 0;
    void ReplaceTasks(std::unique_ptr<TTaskDescriptorList> list);
    // Runs an open-task command found by registry name.
    bool OpenTask(const char* commandName, const TTaskDescriptor& task, bool withRespondents);

    TTransmitter& transmitter_;
    ToxTaskClient client_;
    std::unique_ptr<TTaskDescriptorList> tasks_;

private:
    bool asRespondent_;
    int intervalMs_;
    TPollingThread::TTransmitterFactory pollerFactory_;
    std::unique_ptr<TListTasksThread> poller_;
};

class TTaskManagerForm : public TTaskWindowBase, public TObject {
    Q_OBJECT
    OX_CLASS(TTaskManagerForm, TObject);

public:
    TTaskManagerForm(TTransmitter& transmitter, bool showAssigner, QWidget* parent = nullptr,
                     TPollingThread::TTransmitterFactory pollerFactory = {});
    // Over the current workspace, "ShowAssigner" from the program's configuration.
    explicit TTaskManagerForm(QWidget* parent = nullptr);
    ~TTaskManagerForm() override;

    bool SelectionPresent() const override;
    bool CanDelete() const override;
    void DeleteSelection() override;
    bool CanSetSelectedTaskStateTo(bool running) const;
    void SetSelectedTaskStateTo(bool running);
    bool CanViewResults() const;
    void ViewResults();
    // A single test dragged out of a navigator.
    static bool CanAcceptDragSource(const QMimeData& mime);
    // Keeps the test and assigns it once the drag has ended.
    void DropTest(const QMimeData& mime);

    int StateColumn() const { return stateColumn_; }
    QAction* Action(const char* name) const;
    // The selected task, else null.
    const TTaskDescriptor* SelectedTask() const;

    // A poll's outcome on the main thread: the rows redisplayed with the selection and the
    // scroll position kept, or the error shown over the rows.
    void TakeList(std::unique_ptr<TTaskDescriptorList> list, const std::string& errorText) override;

protected:
    void DisplayTasks() override;
    void changeEvent(QEvent* event) override;

private:
    void BuildWindow();
    void FitColumns();
    void UpdateActions();
    void AddTask(const TTaskDescriptor& task);
    void WMAssign();
    void ShowError(const std::string& text);

    bool showAssigner_;
    int stateColumn_;
    std::optional<ToxHeader> droppedTest_;
    TTaskListView* lvTasks_ = nullptr;
    QLabel* lblError_ = nullptr;
    QMenu* pmTasks_ = nullptr;
};

class TTaskListForm : public TTaskWindowBase, public TObject {
    Q_OBJECT
    OX_CLASS(TTaskListForm, TObject);

public:
    TTaskListForm(TTransmitter& transmitter, QWidget* parent = nullptr,
                  TPollingThread::TTransmitterFactory pollerFactory = {});
    explicit TTaskListForm(QWidget* parent = nullptr);
    ~TTaskListForm() override;

    // A click on the row at pos of the list's viewport; empty space does nothing.
    void ClickAt(const QPoint& pos);

protected:
    void DisplayTasks() override;
    void TakeList(std::unique_ptr<TTaskDescriptorList> list, const std::string& errorText) override;
    // Enter on the list opens the current row's task.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OpenRow(QTreeWidgetItem* item);

    QTreeWidget* lvTasks_ = nullptr;
};

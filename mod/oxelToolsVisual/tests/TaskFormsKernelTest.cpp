// The task manager and the student's task list against a kernel running in the test program
// over "*": rows and columns, polls that keep the selection, start, pause and delete, the
// live view and the assignment run by name, and the student's click.

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QTest>
#include <QTreeWidget>

#include "kernel/tests/TaskFixture.h"
#include "mod/oxelBase/CommandBases.h"
#include "mod/oxelBase/NavigatorDragObject.h"
#include "mod/oxelBase/TaskDescriptors.h"
#include "mod/oxelClients/TaskClient.h"
#include "mod/oxelToolsVisual/TaskForms.h"
#include "mod/oxelToolsVisual/TaskRows.h"
#include "mod/oxelToolsVisual/tests/ToolsVisualTestSupport.h"
#include "mod/quarShell/MainForm.h"
#include "tech/ui/Clipboard.h"
#include "tech/ui/ListUtils.h"
#include "testing/ExceptionMessage.h"
#include "testing/MockClock.h"
#include "testing/UiTestEnvironment.h"
#include "testing/WindowChecks.h"

// Stand-ins of the open-task commands: they record what they were given.
struct TOpenedTask {
    std::string Command;
    TID TaskID = 0;
    std::string TestName;
    std::string RespondentNames;
};
static std::vector<TOpenedTask> gOpened;
static bool gShowWindow = false;

class ToxOpenTaskAsTeacherCommand : public ToxOpenTaskCommand {
    OX_CLASS(ToxOpenTaskAsTeacherCommand, ToxOpenTaskCommand);

protected:
    void DoExecute(ToxOpenTaskCommandContext& c) override
    {
        gOpened.push_back({"teacher", c.TaskID, c.TestName, c.RespondentNames});
        c.WindowShown = true;
    }
};
class ToxOpenTaskAsStudentCommand : public ToxOpenTaskCommand {
    OX_CLASS(ToxOpenTaskAsStudentCommand, ToxOpenTaskCommand);

protected:
    void DoExecute(ToxOpenTaskCommandContext& c) override
    {
        gOpened.push_back({"student", c.TaskID, c.TestName, c.RespondentNames});
        c.WindowShown = gShowWindow;
    }
};
OX_REGISTER_CLASS(ToxOpenTaskAsTeacherCommand);
OX_REGISTER_CLASS(ToxOpenTaskAsStudentCommand);

namespace {

using namespace tasktest;

std::vector<std::string> RowTexts(QTreeWidget& view, int row)
{
    std::vector<std::string> out;
    QTreeWidgetItem* item = view.topLevelItem(row);
    for (int c = 0; c < view.columnCount(); ++c)
        out.push_back(item->text(c).toStdString());
    return out;
}

std::vector<std::string> Headers(QTreeWidget& view)
{
    std::vector<std::string> out;
    for (int c = 0; c < view.columnCount(); ++c)
        out.push_back(view.headerItem()->text(c).toStdString());
    return out;
}

// own: a drag of this process; else the same payload as another program's drop brings it.
std::unique_ptr<QMimeData> Dragged(const std::vector<std::pair<std::string, std::string>>& objects,
                                   bool own = true)
{
    TNavigatorDragObject drag;
    TID id = 100;
    for (const auto& [name, cls] : objects) {
        ToxHeader h;
        h.ID = ++id;
        h.ContainerID = 10;
        h.Name = name;
        h.ClassName = cls;
        drag.Catalog.Add(h);
    }
    return own ? ObjectToDragMimeData(drag) : ObjectToMimeData(drag);
}

class TaskFormsKernelTest : public TaskFixture {
protected:
    void SetUp() override
    {
        Reset();
        TaskFixture::SetUp();
        if (IsSkipped())
            return;
        main = std::make_unique<TMainForm>();
        // The teacher logs on by name, so the poller's copy of the connection does as well.
        teacherLogon = TTransmitter::CreateMatching("*", {}, "Группа\\Иванов", "ivanov", true);
        client = std::make_unique<ToxTaskClient>(*teacherLogon);
        clock = std::make_unique<TMockClock>(TClock::NowMs());
    }
    void TearDown() override
    {
        manager.reset();
        main.reset();
        clock.reset();
        EXPECT_EQ(TModalDialog::PendingScripts(), 0u);
        Reset();
        TaskFixture::TearDown();
    }
    static void Reset()
    {
        TModalDialog::ClearScripts();
        TMessageBox::ClearShown();
        gOpened.clear();
        gShowWindow = false;
    }

    // The student's list, shown, over a task of his own and one of his class; it closes
    // itself once a task's window shows.
    QPointer<TTaskListForm> OpenStudentsListOfTwo(TID& first, TID& second)
    {
        first = client->AssignTest(test, {kStudentA}, "");
        second = client->AssignTest(test, {kClass}, "");
        AnnounceAlpha({first, second});
        QPointer<TTaskListForm> form = new TTaskListForm(*studentA, nullptr, StudentPoller);
        form->resize(400, 300);
        form->show();
        return form;
    }

    TTaskManagerForm& OpenManager(bool showAssigner = true)
    {
        manager = std::make_unique<TTaskManagerForm>(*teacherLogon, showAssigner);
        manager->resize(900, 300);
        manager->show();
        return *manager;
    }
    QTreeWidget& Tasks(QWidget& form) { return Child<QTreeWidget>(form, "lvTasks"); }

    // Moves the clock one poller interval and waits until the window has taken the poll.
    void Poll(TTaskWindowBase& form, int intervalMs)
    {
        const TTaskDescriptorList* before = &form.Tasks();
        const bool errorBefore = ErrorShown(form);
        clock->Advance(intervalMs);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return &form.Tasks() != before || ErrorShown(form) != errorBefore; }, 5000));
    }
    static bool ErrorShown(QWidget& form)
    {
        auto* label = form.findChild<QLabel*>("lblError");
        return label && !label->isHidden();
    }
    TIDArray TaskIDs(bool asRespondent, TTransmitter& t)
    {
        ToxTaskClient c(t);
        const std::unique_ptr<TTaskDescriptorList> list = c.ListTasks(asRespondent);
        TIDArray ids;
        for (int i = 0; i < list->GetTaskCount(); ++i)
            ids.push_back(list->GetTasks(i).TaskID);
        return ids;
    }
    // The student's poller logs on through the test channel, as the fixture's student does.
    static std::unique_ptr<TTransmitter> StudentPoller(TStream&)
    {
        auto t = TTransmitter::CreateMatching("*", {}, "", "", true);
        TRequest r;
        r.Text(kStudentAToken);
        t->Send(storetest::kTestChannel, "LOGON", &r.Stream(), "");
        return t;
    }
    void SelectRow(QTreeWidget& view, int row)
    {
        view.setCurrentItem(view.topLevelItem(row));
        view.topLevelItem(row)->setSelected(true);
    }

    std::unique_ptr<TMainForm> main;
    std::unique_ptr<TTransmitter> teacherLogon;
    std::unique_ptr<ToxTaskClient> client;
    std::unique_ptr<TMockClock> clock;
    std::unique_ptr<TTaskManagerForm> manager;
};

TEST_F(TaskFormsKernelTest, ManagerShowsTheTasksInTheirColumns)
{
    const TID first = client->AssignTest(test, {kStudentA}, "");
    const TID second = client->AssignTest(test, {kClass}, "");
    AnnounceAlpha({first});
    TTaskManagerForm& form = OpenManager();
    QTreeWidget& view = Tasks(form);
    EXPECT_EQ(Headers(view), (std::vector<std::string>{"Работа", "Тестируемые", "Преподаватель",
                                                       "Состояние", "Дата назначения"}));
    ASSERT_EQ(view.topLevelItemCount(), 2);
    const std::vector<std::string> newest = RowTexts(view, 0);
    EXPECT_EQ(std::vector<std::string>(newest.begin(), newest.begin() + 4),
              (std::vector<std::string>{"Алгебра", "Класс", "Иванов (Группа)", "Запуск..."}));
    EXPECT_EQ(RowTexts(view, 1)[3], "Выполняется");
    EXPECT_FALSE(newest[4].empty());
    EXPECT_EQ(form.StateColumn(), 3);
    // The running task carries the state picture, the other none.
    EXPECT_FALSE(view.topLevelItem(1)->icon(3).isNull());
    EXPECT_TRUE(view.topLevelItem(0)->icon(3).isNull());
    EXPECT_EQ(view.topLevelItem(0)->data(0, Qt::UserRole).toLongLong(), second);

    // Any "ShowAssigner" but "1" leaves the teacher's column out.
    for (const char* value : {"0", "", "yes", "11"})
        EXPECT_FALSE(ShowAssignerSetting(value)) << value;
    EXPECT_TRUE(ShowAssignerSetting("1"));
    manager.reset();
    TTaskManagerForm& plain = OpenManager(false);
    EXPECT_EQ(Headers(Tasks(plain)),
              (std::vector<std::string>{"Работа", "Тестируемые", "Состояние", "Дата назначения"}));
    EXPECT_EQ(plain.StateColumn(), 2);
    EXPECT_EQ(RowTexts(Tasks(plain), 1)[2], "Выполняется");
}

TEST_F(TaskFormsKernelTest, PollsKeepTheSelectedTaskAndShowFailures)
{
    const TID first = client->AssignTest(test, {kStudentA}, "");
    const TID second = client->AssignTest(test, {kClass}, "");
    TTaskManagerForm& form = OpenManager();
    QTreeWidget& view = Tasks(form);
    SelectRow(view, 1);  // the first task
    // A new task comes first in the list; the selection follows its task.
    const TID third = client->AssignTest(test, {kStudentB}, "");
    Poll(form, TListTasksThread::kManagerIntervalMs);
    ASSERT_EQ(view.topLevelItemCount(), 3);
    ASSERT_NE(form.SelectedTask(), nullptr);
    EXPECT_EQ(form.SelectedTask()->TaskID, first);
    EXPECT_EQ(view.currentItem()->data(0, Qt::UserRole).toLongLong(), first);

    // A poll while the user drags is left for the next one.
    form.DragInProgress = [] { return true; };
    client->DeleteTask(third);
    const TTaskDescriptorList* before = &form.Tasks();
    clock->Advance(TListTasksThread::kManagerIntervalMs);
    QTest::qWait(300);
    EXPECT_EQ(&form.Tasks(), before);
    EXPECT_EQ(view.topLevelItemCount(), 3);
    form.DragInProgress = [] { return false; };
    Poll(form, TListTasksThread::kManagerIntervalMs);
    EXPECT_EQ(view.topLevelItemCount(), 2);

    // The selected task gone: no selection is left.
    client->DeleteTask(first);
    Poll(form, TListTasksThread::kManagerIntervalMs);
    EXPECT_EQ(view.topLevelItemCount(), 1);
    EXPECT_EQ(form.SelectedTask(), nullptr);
    EXPECT_TRUE(view.selectedItems().isEmpty());

    // A failed poll shows its message in the label and keeps the rows; the next good one
    // hides it.
    form.SetPollerTransmitterFactory([](TStream&) {
        return TTransmitter::CreateMatching("*", {}, "Группа\\Иванов", "wrong", true);
    });
    Poll(form, TListTasksThread::kManagerIntervalMs);
    EXPECT_TRUE(ErrorShown(form));
    EXPECT_FALSE(Child<QLabel>(form, "lblError").text().isEmpty());
    EXPECT_EQ(view.topLevelItemCount(), 1);
    form.SetPollerTransmitterFactory({});
    Poll(form, TListTasksThread::kManagerIntervalMs);
    EXPECT_FALSE(ErrorShown(form));
    EXPECT_EQ(view.topLevelItem(0)->data(0, Qt::UserRole).toLongLong(), second);
}

TEST_F(TaskFormsKernelTest, StartPauseDeleteAndTheLiveView)
{
    const TID task = client->AssignTest(test, {kStudentA}, "");
    AnnounceAlpha({task});
    TTaskManagerForm& form = OpenManager();
    QTreeWidget& view = Tasks(form);
    EXPECT_FALSE(form.Action("actDelete")->isEnabled());
    SelectRow(view, 0);
    EXPECT_TRUE(form.Action("actViewResults")->isEnabled());
    EXPECT_TRUE(form.Action("actPause")->isEnabled());
    EXPECT_EQ(form.Action("actPause")->icon().name().toStdString(), "media-playback-pause");
    EXPECT_FALSE(form.Action("actStart")->isEnabled());

    form.Action("actViewResults")->trigger();
    ASSERT_EQ(gOpened.size(), 1u);
    EXPECT_EQ(gOpened[0].Command, "teacher");
    EXPECT_EQ(gOpened[0].TaskID, task);
    EXPECT_EQ(gOpened[0].TestName, "Алгебра");
    EXPECT_EQ(gOpened[0].RespondentNames, "Смирнов И.");

    // Paused: the row says so at once; start is on offer while it is paused.
    form.Action("actPause")->trigger();
    EXPECT_EQ(RowTexts(view, 0)[3], "Приостановка...");
    EXPECT_TRUE(form.Action("actStart")->isEnabled());
    EXPECT_FALSE(form.Action("actPause")->isEnabled());
    EXPECT_TRUE(TaskIDs(true, *studentA).empty()) << "the kernel paused it";
    // Once the node has stopped it, the live view is no longer on offer.
    AnnounceAlpha({});
    Poll(form, TListTasksThread::kManagerIntervalMs);
    EXPECT_EQ(RowTexts(view, 0)[3], "Приостановлено");
    EXPECT_FALSE(form.Action("actViewResults")->isEnabled());
    EXPECT_TRUE(form.Action("actStart")->isEnabled());
    form.Action("actStart")->trigger();
    EXPECT_EQ(RowTexts(view, 0)[3], "Запуск...");

    // Delete asks first; No keeps the task.
    TMessageBox::SetNextAnswer(mbNo);
    form.DeleteSelection();
    ASSERT_EQ(TMessageBox::Shown().size(), 1u);
    EXPECT_EQ(TMessageBox::Shown()[0].Title, "Подтверждение");
    EXPECT_EQ(TMessageBox::Shown()[0].Text, "Удалить работу \"Алгебра [Смирнов И.]\"?");
    EXPECT_EQ(TMessageBox::Shown()[0].Kind, TMessageKind::Question);
    EXPECT_EQ(view.topLevelItemCount(), 1);
    EXPECT_EQ(TaskIDs(false, *teacher), TIDArray{task});
    TMessageBox::SetNextAnswer(mbYes);
    form.DeleteSelection();
    EXPECT_EQ(view.topLevelItemCount(), 0);
    EXPECT_EQ(form.Tasks().GetTaskCount(), 0);
    EXPECT_TRUE(TaskIDs(false, *teacher).empty());
}

TEST_F(TaskFormsKernelTest, ManagersKeyboardSelectsTheFocusedRowAndEnterOpensTheLiveView)
{
    const TID first = client->AssignTest(test, {kStudentA}, "");
    const TID second = client->AssignTest(test, {kClass}, "");
    AnnounceAlpha({first, second});
    TTaskManagerForm& form = OpenManager();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    QTreeWidget& view = Tasks(form);
    ASSERT_EQ(QApplication::focusWidget(), &view);
    // The focus shows a row: Home selects it, so the commands are on offer.
    QTest::keyClick(&view, Qt::Key_Home);
    ASSERT_NE(form.SelectedTask(), nullptr);
    EXPECT_EQ(form.SelectedTask()->TaskID, second);
    EXPECT_TRUE(form.Action("actDelete")->isEnabled());
    QTest::keyClick(&view, Qt::Key_End);
    EXPECT_EQ(form.SelectedTask()->TaskID, first);
    // Enter opens the live view (Qt's activation, as a double click).
    QTest::keyClick(&view, Qt::Key_Return);
    ASSERT_EQ(gOpened.size(), 1u);
    EXPECT_EQ(gOpened[0].Command, "teacher");
    EXPECT_EQ(gOpened[0].TaskID, first);
}

TEST_F(TaskFormsKernelTest, AFailedDeleteKeepsTheRow)
{
    const TID task = client->AssignTest(test, {kStudentA}, "");
    TTaskManagerForm& form = OpenManager();
    SelectRow(Tasks(form), 0);
    // Gone on the server meanwhile: the kernel refuses and the row stays.
    client->DeleteTask(task);
    TMessageBox::SetNextAnswer(mbYes);
    EXPECT_EQ(MessageOf([&] { form.DeleteSelection(); }), kDenied);
    EXPECT_EQ(Tasks(form).topLevelItemCount(), 1);
    EXPECT_EQ(form.Tasks().GetTaskCount(), 1);
}

TEST_F(TaskFormsKernelTest, APollWhileDeleteAsksKeepsTheChosenTask)
{
    const TID chosen = client->AssignTest(test, {kStudentA}, "");
    TTaskManagerForm& form = OpenManager();
    SelectRow(Tasks(form), 0);
    // The question's event loop takes a poll that replaces the list under it.
    const TID added = client->AssignTest(test, {kStudentB}, "");
    TMessageBox::SetNextAnswer(mbYes, [&] { Poll(form, TListTasksThread::kManagerIntervalMs); });
    form.DeleteSelection();
    ASSERT_EQ(TMessageBox::Shown().size(), 1u);
    EXPECT_EQ(TMessageBox::Shown()[0].Text, "Удалить работу \"Алгебра [Смирнов И.]\"?");
    EXPECT_EQ(TaskIDs(false, *teacher), TIDArray{added});
    EXPECT_EQ(form.Tasks().GetIndexByTaskID(chosen), -1);
    ASSERT_EQ(form.Tasks().GetTaskCount(), 1);
    EXPECT_EQ(form.Tasks().GetTasks(0).TaskID, added);
    ASSERT_EQ(Tasks(form).topLevelItemCount(), 1);
    EXPECT_EQ(Tasks(form).topLevelItem(0)->data(0, Qt::UserRole).toLongLong(), added);

    // Gone from the list by the time the user answers: the kernel's refusal is all there is.
    SelectRow(Tasks(form), 0);
    TMessageBox::SetNextAnswer(mbYes, [&] {
        client->DeleteTask(added);
        Poll(form, TListTasksThread::kManagerIntervalMs);
    });
    EXPECT_EQ(MessageOf([&] { form.DeleteSelection(); }), kDenied);
    EXPECT_EQ(form.Tasks().GetTaskCount(), 0);
}

TEST_F(TaskFormsKernelTest, OnlyASingleDroppedTestIsAssignedAfterTheDrag)
{
    TTaskManagerForm& form = OpenManager();
    EXPECT_TRUE(TTaskManagerForm::CanAcceptDragSource(*Dragged({{"Алгебра", "oxTest"}})));
    EXPECT_TRUE(TTaskManagerForm::CanAcceptDragSource(*Dragged({{"Алгебра", "OXTEST"}})));
    EXPECT_FALSE(TTaskManagerForm::CanAcceptDragSource(
        *Dragged({{"Алгебра", "oxTest"}, {"Геометрия", "oxTest"}})));
    EXPECT_FALSE(TTaskManagerForm::CanAcceptDragSource(*Dragged({{"Папка", "Dir"}})));
    EXPECT_FALSE(TTaskManagerForm::CanAcceptDragSource(*Dragged({})));
    EXPECT_FALSE(TTaskManagerForm::CanAcceptDragSource(*Dragged({{"Алгебра", "oxTest"}}, false)))
        << "another program's test is another server's";
    QMimeData text;
    text.setText("oxTest");
    EXPECT_FALSE(TTaskManagerForm::CanAcceptDragSource(text));

    // The assignment runs after the drop has returned; without its command the error box
    // names the class.
    form.DropTest(*Dragged({{"Алгебра", "oxTest"}}));
    EXPECT_TRUE(TMessageBox::Shown().empty());
    QTest::qWait(50);
    ASSERT_EQ(TMessageBox::Shown().size(), 1u);
    EXPECT_EQ(TMessageBox::Shown()[0].Text, "Can't find class \"oxAssignTestCommand\".");
}

TEST_F(TaskFormsKernelTest, StudentsListOpensTheClickedTaskAndClosesOnceItShows)
{
    TID first = 0, second = 0;
    QPointer<TTaskListForm> form = OpenStudentsListOfTwo(first, second);
    QTreeWidget& view = Tasks(*form);
    ASSERT_EQ(view.topLevelItemCount(), 2);
    EXPECT_EQ(view.topLevelItem(0)->text(0).toStdString(), "Алгебра");

    // Empty space does nothing; a row opens its task.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {},
                      QPoint(5, view.viewport()->height() - 3));
    EXPECT_TRUE(gOpened.empty());
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {},
                      view.visualItemRect(view.topLevelItem(1)).center());
    ASSERT_EQ(gOpened.size(), 1u);
    EXPECT_EQ(gOpened[0].Command, "student");
    EXPECT_EQ(gOpened[0].TaskID, first);
    EXPECT_EQ(gOpened[0].TestName, "Алгебра");
    EXPECT_FALSE(form.isNull()) << "no window shown: the list stays";

    // A failed poll is not shown and keeps the rows; a good one brings the news.
    client->DeleteTask(second);
    Poll(*form, TListTasksThread::kRespondentIntervalMs);
    EXPECT_EQ(view.topLevelItemCount(), 1);

    gShowWindow = true;
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {},
                      view.visualItemRect(view.topLevelItem(0)).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.isNull(); }, 2000));
}

// At its least size, at either font, the test's name still reads beside the fixed columns.
TEST_F(TaskFormsKernelTest, TheTaskColumnKeepsRoomForTheTestsName)
{
    AnnounceAlpha({client->AssignTest(test, {kStudentA}, "")});
    TTaskManagerForm& form = OpenManager();
    QTreeWidget& view = Tasks(form);
    AtTestFonts([&](const std::string& font) {
        form.resize(form.minimumSize());
        QApplication::processEvents();
        const QString name = QString::fromUtf8("Итоговый тест по алгебре");
        EXPECT_GE(view.header()->sectionSize(0), view.fontMetrics().horizontalAdvance(name))
            << font;
    });
}

TEST_F(TaskFormsKernelTest, StudentsEmptyListSaysThereIsNothingYet)
{
    AnnounceAlpha({});
    TTaskListForm form(*studentA, nullptr, StudentPoller);
    form.resize(400, 300);
    form.show();
    QTreeWidget& view = Tasks(form);
    ASSERT_EQ(view.topLevelItemCount(), 0);
    EXPECT_EQ(ShownEmptyListText(view).toStdString(), "Назначенных работ пока нет");

    const TID task = client->AssignTest(test, {kStudentA}, "");
    AnnounceAlpha({task});
    Poll(form, TListTasksThread::kRespondentIntervalMs);
    ASSERT_EQ(view.topLevelItemCount(), 1);
    EXPECT_TRUE(ShownEmptyListText(view).isEmpty());
}

TEST_F(TaskFormsKernelTest, StudentsListTakesTheFocusAndEnterOpensTheCurrentTask)
{
    TID first = 0, second = 0;
    QPointer<TTaskListForm> form = OpenStudentsListOfTwo(first, second);
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form));
    QTreeWidget& view = Tasks(*form);
    ASSERT_EQ(view.topLevelItemCount(), 2);
    EXPECT_EQ(QApplication::focusWidget(), &view);
    // The first row is current at once; Down moves to the next and a poll keeps it there.
    ASSERT_EQ(view.currentItem(), view.topLevelItem(0));
    QTest::keyClick(&view, Qt::Key_Down);
    ASSERT_EQ(view.currentItem(), view.topLevelItem(1));
    EXPECT_TRUE(view.currentItem()->isSelected()) << "the keyboard's row shows";
    Poll(*form, TListTasksThread::kRespondentIntervalMs);
    ASSERT_EQ(view.currentItem(), view.topLevelItem(1));

    // Enter opens the current row's task, as a click on it does; once shown, the list closes.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter})
        QTest::keyClick(&view, key);
    ASSERT_EQ(gOpened.size(), 2u);
    EXPECT_EQ(gOpened[0].Command, "student");
    EXPECT_EQ(gOpened[0].TaskID, first);
    EXPECT_EQ(gOpened[1].TaskID, first);
    gShowWindow = true;
    QTest::keyClick(&view, Qt::Key_Up);
    QTest::keyClick(&view, Qt::Key_Return);
    ASSERT_EQ(gOpened.size(), 3u);
    EXPECT_EQ(gOpened[2].TaskID, second);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.isNull(); }, 2000));
}

TEST_F(TaskFormsKernelTest, WindowLooks)
{
    const TID task = client->AssignTest(test, {kStudentA}, "");
    AnnounceAlpha({task});
    TTaskManagerForm& form = OpenManager();
    AtTestFonts([&](const std::string& font) { ExpectWindowFits(form, "task-manager-" + font); });
    TTaskListForm list(*studentA, nullptr, StudentPoller);
    list.show();
    AtTestFonts([&](const std::string& font) { ExpectWindowFits(list, "task-list-" + font); });
}

}  // namespace

// The navigator's and the tasks' tools after a logon against the in-process kernel: what the
// kernel's tool box makes of them, the automatic opening at logon, a new navigator per choice,
// one window per window tool, and the forms that do not exist yet.

#include <QAction>
#include <QMenu>
#include <fstream>

#include "mod/oxelShell/ShellForm.h"
#include "mod/oxelShell/ShellWorkspace.h"
#include "mod/oxelTools/NavigatorTools.h"
#include "mod/oxelTools/tests/NavigatorTestSupport.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "testing/ExceptionMessage.h"
#include "testing/WindowChecks.h"

namespace {

// The user manager's window stands in for every registry form.
class TUserManagerForm : public TBasicForm, public TObject {
    OX_CLASS(TUserManagerForm, TObject);

public:
    static inline int Made = 0;
    TUserManagerForm() { ++Made; }
};

// A task manager whose first listing fails.
class TTaskManagerForm : public TBasicForm, public TObject {
    OX_CLASS(TTaskManagerForm, TObject);

public:
    TTaskManagerForm() { throw Exception("Сервер заданий недоступен."); }
};

}  // namespace

OX_REGISTER_CLASS(TUserManagerForm);
OX_REGISTER_CLASS(TTaskManagerForm);

namespace {

class NavigatorToolsTest : public NavigatorKernelFixture {
protected:
    void SetUp() override
    {
        NavigatorKernelFixture::SetUp();
        if (IsSkipped())
            return;
        std::ofstream(home.File("oxel.ini")) << "[Logon]\nKernelAddress=*\n";
        main->SetProgramIniFileName(home.File("oxel.ini"));
        shell = std::make_unique<ToxMainForm>(std::vector<std::string>{});
    }
    void TearDown() override
    {
        if (main)
            main->FreeAllWindows();
        tools.reset();
        shell.reset();
        NavigatorKernelFixture::TearDown();
    }
    void LogOnShell(const char* account, const char* password)
    {
        tools = ToxShellWorkspace::Create("*", {}, account, password, wsLog);
    }
    std::vector<std::string> MenuTexts() const
    {
        std::vector<std::string> texts;
        for (QAction* a : shell->ToolsMenu()->actions())
            texts.push_back(a->isSeparator() ? "-" : a->text().toStdString());
        return texts;
    }
    template <class T>
    T& Tool(const char* name) const
    {
        auto* tool = dynamic_cast<T*>(tools->GetToolByClassName(name));
        EXPECT_NE(tool, nullptr) << name;
        return *tool;
    }

    std::unique_ptr<ToxMainForm> shell;
    std::unique_ptr<ToxShellWorkspace> tools;
};

TEST_F(NavigatorToolsTest, TheNavigatorAloneOpensAtLogonAndAgainOnEachChoice)
{
    LogOnShell(navtest::kSupervisor, navtest::kSupervisorPassword);
    EXPECT_TRUE(TMessageBox::Shown().empty());
    EXPECT_EQ(NavigatorCount(), 1);
    EXPECT_EQ(MainForm()->GetOpenWindowCount(), 1) << "the task tools open nothing by themselves";
    EXPECT_EQ(MenuTexts(), (std::vector<std::string>{"-", "&Проводник", "-", "&Управление работами",
                                                     "&Назначенные работы", "-", "&Доступные тесты",
                                                     "-", "Пользователи &и группы"}));
    ExpectMenuFits(*shell->ToolsMenu(), "tools");
    QAction* navigator = Tool<TNavigatorTool>("NavigatorTool").Action();
    navigator->trigger();
    navigator->trigger();
    EXPECT_EQ(NavigatorCount(), 3);
    EXPECT_EQ(TNavigatorForm::GetFirstForContainer(storetest::kTop)->windowTitle(), "Top");
}

TEST_F(NavigatorToolsTest, AWindowToolKeepsOneWindow)
{
    LogOnShell(navtest::kSupervisor, navtest::kSupervisorPassword);
    TUserManagerForm::Made = 0;
    TUserManagerTool& users = Tool<TUserManagerTool>("UserManagerTool");
    users.OpenForm();
    TBasicForm* first = users.Form();
    ASSERT_NE(first, nullptr);
    users.OpenForm();
    EXPECT_EQ(users.Form(), first);
    EXPECT_EQ(TUserManagerForm::Made, 1);
    first->close();
    RunQueued();
    EXPECT_EQ(users.Form(), nullptr);
    users.OpenForm();
    EXPECT_EQ(TUserManagerForm::Made, 2);

    // Windows that do not exist yet, or fail on the way, open nothing; the next choice tries
    // again.
    const int windows = MainForm()->GetOpenWindowCount();
    TTaskListTool& list = Tool<TTaskListTool>("TaskListTool");
    EXPECT_EQ(MessageOf([&] { list.OpenForm(); }), "Can't find class \"TaskListForm\".");
    EXPECT_EQ(MessageOf([&] { list.OpenForm(); }), "Can't find class \"TaskListForm\".");
    EXPECT_EQ(MessageOf([&] { Tool<TRepositoryViewerTool>("RepositoryViewerTool").OpenForm(); }),
              "Can't find class \"RepositoryViewerForm\".");
    TTaskManagerTool& manager = Tool<TTaskManagerTool>("TaskManagerTool");
    EXPECT_EQ(MessageOf([&] { manager.OpenForm(); }), "Сервер заданий недоступен.");
    EXPECT_EQ(manager.Form(), nullptr);
    EXPECT_EQ(MainForm()->GetOpenWindowCount(), windows);

    // Logging off frees the window a tool still holds.
    tools.reset();
    EXPECT_EQ(MainForm()->GetOpenWindowCount(), windows - 1);
}

// Сидоров without a root of the object store: his task list comes first.
class NavigatorToolsStudentTest : public NavigatorToolsTest {
protected:
    NavigatorToolsStudentTest() { sidorovHasRoots = false; }
};

TEST_F(NavigatorToolsStudentTest, AFailingOpeningAtLogonIsShownAndTheLogonGoesOn)
{
    LogOnShell(navtest::kSidorov, navtest::kSidorovPassword);
    ASSERT_NE(tools, nullptr);
    ASSERT_EQ(TMessageBox::Shown().size(), 1u);
    EXPECT_EQ(TMessageBox::Shown()[0].Kind, TMessageKind::Error);
    EXPECT_EQ(TMessageBox::Shown()[0].Text, "Can't find class \"TaskListForm\".");
    EXPECT_EQ(MainForm()->GetOpenWindowCount(), 0);
    EXPECT_FALSE(tools->AutoInvokeEnabled());
    EXPECT_EQ(Tool<TTaskListTool>("TaskListTool").Form(), nullptr);
}

}  // namespace

// The password change tool against the in-process kernel: its Tools menu item, a No or a
// refused close changing nothing, a refused change keeping the user logged on, and a change
// that the next logon takes, followed by the user switch.

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QToolBar>

#include "mod/oxelShell/ShellForm.h"
#include "kernel/tests/AccountFixture.h"
#include "mod/oxelTools/NavigatorForm.h"
#include "mod/oxelTools/tests/NavigatorTestSupport.h"
#include "mod/oxelWorkspace/Workspace.h"
#include "mod/quarShell/MainForm.h"
#include "tech/ui/CommandGuard.h"
#include "tech/ui/DialogSeams.h"
#include "testing/MemoryLog.h"
#include "mod/oxelToolsVisual/ChangePassword.h"
#include "mod/oxelToolsVisual/tests/ToolsVisualTestSupport.h"
#include "testing/ExceptionMessage.h"

namespace {

// Holds the right to change his own password.
constexpr char kDean[] = "Деканат\\Деканов";
constexpr char kDeanPassword[] = "dean";

std::vector<std::string> Texts(const QList<QAction*>& actions)
{
    std::vector<std::string> out;
    for (QAction* a : actions)
        out.push_back(a->text().toStdString());
    return out;
}

// A working window that refuses to close, as an editor does when its question is cancelled.
class TStubbornForm : public TBasicForm {
public:
    bool CloseQuery() override { return false; }
};

class ChangePasswordTest : public AccountFixture {
protected:
    void SetUp() override
    {
        ResetSeams();
        AccountFixture::SetUp();
        if (IsSkipped())
            return;
        Start();
        main = std::make_unique<TMainForm>();
        shell = std::make_unique<ToxMainForm>(std::vector<std::string>{});
        workspace = ToxWorkspace::Create<TLoggedWorkspace>("*", {}, kDean, kDeanPassword, wsLog);
        tool = std::make_unique<TChangePasswordTool>();
        tool->Init();
    }
    void TearDown() override
    {
        tool.reset();
        if (main)
            main->FreeAllWindows();
        workspace.reset();
        shell.reset();
        main.reset();
        EXPECT_EQ(TModalDialog::PendingScripts(), 0u);
        ResetSeams();
        AccountFixture::TearDown();
    }
    static void RunQueued()
    {
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    }
    static void ResetSeams()
    {
        TModalDialog::ClearScripts();
        TMessageBox::ClearShown();
    }

    // The dialog answered with the passwords; the user line it showed goes to shownUser.
    void QueuePasswords(const char* current, const char* password)
    {
        TModalDialog::QueueScript([=, this](QDialog& d) {
            shownUser = Edit(d, "edtUserName").text().toStdString();
            currentShown = Edit(d, "edtCurrentPassword").isVisible();
            Type(d, "edtCurrentPassword", current);
            Type(d, "edtPassword", password);
            Type(d, "edtConfirm", password);
            Button(d, "btnOk").click();
        });
    }
    bool CanLogOn(const char* password) { return Logon(NewTransmitter(), kDean, password).Ok(); }

    TMemoryLog wsLog;
    std::unique_ptr<TMainForm> main;
    std::unique_ptr<ToxMainForm> shell;
    std::unique_ptr<ToxWorkspace> workspace;
    std::unique_ptr<TChangePasswordTool> tool;
    std::string shownUser;
    bool currentShown = false;
};

TEST_F(ChangePasswordTest, AToolsMenuItemOnlyRemovedWithTheTool)
{
    ASSERT_NE(tool->Action(), nullptr);
    EXPECT_EQ(Texts(shell->ToolsMenu()->actions()),
              (std::vector<std::string>{"&Сменить пароль..."}));
    EXPECT_FALSE(shell->ToolBar()->actions().contains(tool->Action()));
    tool.reset();
    EXPECT_TRUE(shell->ToolsMenu()->actions().isEmpty());
}

TEST_F(ChangePasswordTest, NoOrARefusedCloseChangesNothing)
{
    auto* stubborn = new TStubbornForm;
    stubborn->show();
    TMessageBox::SetNextAnswer(mbNo);
    tool->Action()->trigger();
    ASSERT_EQ(TMessageBox::Shown().size(), 1u);
    EXPECT_EQ(TMessageBox::Shown()[0].Title, "Подтверждение");
    EXPECT_EQ(TMessageBox::Shown()[0].Text, "После смены пароля будет выполнен автоматический "
                                            "выход из системы. Продолжить?");
    EXPECT_EQ(TMessageBox::Shown()[0].Buttons, unsigned(mbYes | mbNo));

    // Yes, but a window keeps itself open: no dialog (none is scripted), nothing closed.
    TMessageBox::SetNextAnswer(mbYes);
    TChangePasswordTool::ChangePassword();
    EXPECT_EQ(main->GetOpenWindowCount(), 1);
    EXPECT_TRUE(CanLogOn(kDeanPassword));
    RunQueued();  // no user switch: its logon dialog would fail the test
    delete stubborn;
}

TEST_F(ChangePasswordTest, ARefusedChangeKeepsTheUserLoggedOn)
{
    TNavigatorForm::Open(0);
    TMessageBox::SetNextAnswer(mbYes);
    QueuePasswords("неверный", "новый");
    EXPECT_EQ(MessageOf([] { TChangePasswordTool::ChangePassword(); }),
              "Текущий пароль указан неверно.");
    // The windows were closed before the server refused; the session goes on.
    EXPECT_EQ(main->GetOpenWindowCount(), 0);
    EXPECT_TRUE(WorkspacePresent());
    RunQueued();
    EXPECT_TRUE(CanLogOn(kDeanPassword));
    EXPECT_FALSE(CanLogOn("новый"));
}

TEST_F(ChangePasswordTest, AChangeTakesEffectAndSwitchesTheUser)
{
    TMessageBox::SetNextAnswer(mbYes);
    QueuePasswords(kDeanPassword, "новый");
    TChangePasswordTool::ChangePassword();
    EXPECT_EQ(shownUser, "Деканов (Деканат)");
    EXPECT_TRUE(currentShown);
    ASSERT_EQ(TMessageBox::Shown().size(), 2u);
    EXPECT_EQ(TMessageBox::Shown()[1].Title, "Оксел");
    EXPECT_EQ(TMessageBox::Shown()[1].Text, "Пароль успешно изменен.");
    EXPECT_EQ(TMessageBox::Shown()[1].Kind, TMessageKind::Information);
    EXPECT_TRUE(CanLogOn("новый"));
    EXPECT_FALSE(CanLogOn(kDeanPassword));
    // The user switch follows once the command has ended: the logon dialog comes up.
    bool logonShown = false;
    TModalDialog::QueueScript([&](QDialog& d) {
        logonShown = true;
        d.reject();
    });
    RunQueued();
    EXPECT_TRUE(logonShown);
}

}  // namespace

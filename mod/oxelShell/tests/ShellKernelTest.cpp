// The shell against a kernel running in the test program over the in-process bus: a logon
// through the dialog with the kernel's own tool box, a wrong password, a user switch and the
// logoff.

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <fstream>

#include "kernel/tests/StoreFixture.h"
#include "mod/oxelShell/ShellForm.h"
#include "mod/oxelShell/ShellWorkspace.h"
#include "mod/quarShell/MainForm.h"
#include "mod/oxelWorkspace/Workspace.h"
#include "testing/EnvOverride.h"
#include "testing/TempDir.h"
#include "testing/UiTestEnvironment.h"

// Logs on through the real dialog to a kernel in the same process, so names, messages and the tool
// list come from the kernel and not from a queue of prepared answers. The fixture sets up the
// store, then the main window, then the shell form, and takes them down in reverse. The single
// test walks one session through a refused password, a logon, a user switch and a logoff. Dialog
// scripts and recorded message boxes are shared by the whole program, so they are cleared on both
// sides of the test.
OX_REGISTER_CLASS(TTestFolder);

namespace {

class ShellKernelTest : public StoreFixture {
protected:
    void SetUp() override
    {
        ResetSeams();
        StoreFixture::SetUp();
        // A skip in the base SetUp only leaves that function, so it is checked here before
        // anything else is built.
        if (IsSkipped())
            return;
        Start();
        // The stream is a temporary and closes at the end of the statement, so the file is
        // complete before the window is told its name.
        std::ofstream(home.File("oxel.ini"))
            << "[Logon]\nKernelAddress=*\nUserName=Супервизор\nGroupName=Администраторы\n";
        main = std::make_unique<TMainForm>();
        ASSERT_TRUE(main->Initialized());
        main->SetProgramIniFileName(home.File("oxel.ini"));
        // The shell form is handed only its arguments, so the main window and its configuration
        // file name must be ready first.
        shell = std::make_unique<ToxMainForm>(std::vector<std::string>{"-clientlog"});
    }
    void TearDown() override
    {
        shell.reset();
        main.reset();
        // A script left over means that the dialog opened less often than the test expected. The
        // check has to come before ResetSeams clears the scripts.
        EXPECT_EQ(TModalDialog::PendingScripts(), 0u);
        ResetSeams();
        StoreFixture::TearDown();
    }

    static void QueueLogon(const char* user, const char* group, const char* password)
    {
        // The capture copies the pointers and not the text, so the arguments must live until the
        // dialog opens, as string literals do.
        TModalDialog::QueueScript([=](QDialog& d) {
            d.findChild<QLineEdit*>("edtName")->setText(QString::fromUtf8(user));
            d.findChild<QLineEdit*>("edtGroup")->setText(QString::fromUtf8(group));
            d.findChild<QLineEdit*>("edtPassword")->setText(QString::fromUtf8(password));
            d.findChild<QPushButton*>("btnOk")->click();
        });
    }
    static void ResetSeams()
    {
        TModalDialog::ClearScripts();
        TMessageBox::ClearShown();
    }
    std::string Caption() const { return main->windowTitle().toStdString(); }
    std::string DomainPart() const
    {
        // The domain depends on where the test runs, so it is read from the workspace. This works
        // only while someone is logged on.
        const std::string domain = Workspace().DomainName();
        return domain.empty() ? "" : " [" + domain + "]";
    }

    TTempDir home;
    // The overrides use home and are therefore declared after it. They also take effect before
    // SetUp creates the shell, which opens its log under this directory.
    TEnvOverride dataHome{"XDG_DATA_HOME", home.File("data").c_str()};
    TEnvOverride cacheHome{"XDG_CACHE_HOME", home.File("cache").c_str()};
    std::unique_ptr<TMainForm> main;
    std::unique_ptr<ToxMainForm> shell;
};

TEST_F(ShellKernelTest, LogonSwitchAndLogoff)
{
    // A wrong password: the kernel's message, then the dialog again.
    QueueLogon("Супервизор", "Администраторы", "неверный");
    QueueLogon("Супервизор", "Администраторы", "supervisor");
    TMessageBox::ClearShown();
    ASSERT_TRUE(shell->Logon());
    ASSERT_EQ(TMessageBox::Shown().size(), 1u);
    EXPECT_EQ(TMessageBox::Shown()[0].Text, "Неверные данные для входа в сеть.");
    EXPECT_EQ(Caption(), "Супервизор - Оксел" + DomainPart());
    // The addresses are compared, so the global accessor must return the session's own workspace.
    EXPECT_EQ(&ShellWorkspace(), shell->Session()->Workspace.get());
    // This program links none of the kernel's tools: each is logged and passed over.
    const std::string clientLog = ReadTextFile(DefaultWorkspaceLogFile());
    EXPECT_NE(clientLog.find("Tool \"ChangePasswordTool\" skipped"), std::string::npos)
        << clientLog;
    EXPECT_EQ(ShellWorkspace().GetToolCount(), 0);

    QueueLogon("Иванов", "Группа", "ivanov");
    shell->SwitchUser();
    EXPECT_EQ(Workspace().LogonName(), "Группа\\Иванов");
    EXPECT_EQ(Caption(), "Иванов - Оксел" + DomainPart());

    EXPECT_TRUE(shell->Logoff());
    // With the workspace gone DomainPart can no longer be called, so the caption below is compared
    // with the bare product name.
    EXPECT_FALSE(WorkspacePresent());
    EXPECT_EQ(Caption(), "Оксел");
}

}  // namespace

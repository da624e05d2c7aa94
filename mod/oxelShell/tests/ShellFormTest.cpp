// The shell form: what it adds to the main window, the client log, the logon loop with its
// branches, the user switch and the Help menu's hooks.

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QToolBar>
#include <filesystem>

#include "mod/oxelShell/tests/ShellFormTestSupport.h"
#include "mod/oxelSystem/ProgramInfo.h"
#include "mod/oxelWorkspace/Workspace.h"
#include "tech/core/Log.h"
#include "tech/ui/FormUtils.h"
#include "testing/EnvOverride.h"

namespace {

namespace fs = std::filesystem;

// Runs the shell form beside a real main window and checks what a user would notice: captions,
// menus, message boxes, the log file and the names a logon dialog proposes. A test queues the
// workspace factory's answers in Logons and the dialog's answers as scripts before it starts a
// logon, since both are taken while that logon runs. What the factory was asked collects in Seen,
// and what the dialog proposed in DialogSeen. Where a test starts a second round it resets Shell
// before Main.
constexpr char kLoggedOn[] = "Иванов И. П. - Оксел [Школа]";

TEST_F(TShellFormTest, NamesTheMainWindowAndAddsItsCommands)
{
    Start();
    EXPECT_EQ(Caption(), "Оксел");
    EXPECT_EQ(Main->ProductName(), "Оксел");
    const QList<QAction*> file = Main->FileMenu()->actions();
    const qsizetype exit = file.indexOf(Main->Command("FileExit"));
    // An index of -1 would mean no exit command and 0 would leave nothing before it, so both must
    // be ruled out before file[exit - 1] is read.
    ASSERT_GT(exit, 0);
    EXPECT_EQ(file[exit - 1], Shell->SwitchUserItem());
    EXPECT_EQ(Shell->SwitchUserItem()->text().toStdString(), "Войти под &другим именем");

    QToolBar* tools = Shell->ToolBar();
    EXPECT_EQ(tools->parentWidget(), Main.get());
    // The tool bar already belongs to the main window but stays hidden while no tool has put a
    // button on it.
    EXPECT_TRUE(tools->isHidden());
    EXPECT_TRUE(Main->OnShowAbout && Main->OnShowHelp);

    // Destroying the shell form has to take back what it added, because the main window lives on
    // without it.
    Shell.reset();
    EXPECT_FALSE(Main->FileMenu()->actions().contains(nullptr));
    // The list in file was copied while the shell existed, so it still counts the user switch
    // item. Only its size may be used now, as that item is gone.
    EXPECT_EQ(Main->FileMenu()->actions().size(), file.size() - 1);
    EXPECT_EQ(Main->findChild<QToolBar*>("tbrTools"), nullptr);
    EXPECT_FALSE(Main->OnShowAbout || Main->OnShowHelp);
}

TEST_F(TShellFormTest, ReadsSettingsAndCommandLine)
{
    WriteIni("[Logon]\nKernelAddress=*\nUserName=Иванов\n[Connection]\nTimeout=5\n");
    // The command line wins over the file: "Петров" replaces "Иванов" and "host:7" replaces "*".
    // Timeout has no argument here and still comes from the file.
    Start({"-user", "Петров", "-group", "Класс", "host:7"});
    EXPECT_EQ(Shell->Settings().UserName, "Петров");
    EXPECT_EQ(Shell->Settings().GroupName, "Класс");
    EXPECT_EQ(Shell->Settings().ServerAddress, "host:7");
    EXPECT_EQ(Shell->Settings().ConnectParams, std::vector<std::string>{"Timeout=5"});
}

TEST_F(TShellFormTest, ClientLog)
{
    TTempDir data;
    // The override must be in place before the log's path is asked for, so that the path falls
    // inside the temporary directory.
    TEnvOverride home("XDG_DATA_HOME", data.Path().c_str());
    const std::string file = DefaultWorkspaceLogFile();
    fs::create_directories(fs::path(file).parent_path());
    std::ofstream(file) << "old run\n";

    Start({"-ClientLog"});
    auto* log = dynamic_cast<TFileLog*>(&Shell->ClientLog());
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->FileName(), file);
    // The file held the line "old run" a moment ago, so a size of 0 shows that opening the log
    // emptied it.
    EXPECT_EQ(fs::file_size(file), 0u) << "started afresh";
    Shell.reset();
    Main.reset();

    // Without the switch, and when the file cannot be opened: a silent log.
    Start();
    EXPECT_NE(dynamic_cast<TNullLog*>(&Shell->ClientLog()), nullptr);
    Shell.reset();
    Main.reset();
    fs::remove(file);
    // A directory under the log's name makes opening it for writing fail. The file had to be
    // removed first to free the name.
    fs::create_directory(file);
    Start({"-clientlog"});
    EXPECT_NE(dynamic_cast<TNullLog*>(&Shell->ClientLog()), nullptr);
}

TEST_F(TShellFormTest, AutoLogonShowsNoDialog)
{
    WriteIni("[Logon]\nKernelAddress=*\nUserName=Иванов Иван Петрович\nGroupName=Группа\n"
             "AutoLogon=1\n[Connection]\nTimeout=5\n");
    Start();
    // With AutoLogon=1 the shell offers no command to switch the user.
    EXPECT_EQ(Shell->SwitchUserItem(), nullptr);
    Logons.push_back({"Иванов Иван Петрович", "Школа", ""});
    // Start showed the window before the shell existed, so the logon of the first show plays no
    // part and the test calls Logon itself.
    EXPECT_TRUE(Shell->Logon());
    ASSERT_EQ(Seen.size(), 1u);
    EXPECT_EQ(Seen[0].ServerAddress, "*");
    // The account name is the group and the user name joined by a backslash.
    EXPECT_EQ(Seen[0].AccountName, "Группа\\Иванов Иван Петрович");
    EXPECT_EQ(Seen[0].Password, "");
    EXPECT_EQ(Seen[0].ConnectParams, std::vector<std::string>{"Timeout=5"});
    // The caption shortens the session's full name to the surname and initials, "Иванов Иван
    // Петрович" to "Иванов И. П.", and puts the domain in brackets.
    EXPECT_EQ(Caption(), kLoggedOn);
    EXPECT_TRUE(TMessageBox::Shown().empty());
}

TEST_F(TShellFormTest, WrongPasswordShowsTheErrorThenTheDialog)
{
    WriteIni("[Logon]\nUserName=Иванов Иван Петрович\nGroupName=Группа\nAutoLogon=1\n");
    Start();
    // The first answer goes to the automatic attempt, the second to the one made from the dialog.
    Logons.push_back({"", "", "Неверное имя пользователя или пароль."});
    Logons.push_back({"Иванов Иван Петрович", "", ""});
    QueueLogonDialog(nullptr, "secret");
    EXPECT_TRUE(Shell->Logon());

    ASSERT_EQ(TMessageBox::Shown().size(), 1u);
    EXPECT_EQ(TMessageBox::Shown()[0].Text, "Неверное имя пользователя или пароль.");
    // The names come from the file. Nothing stands between the two bars because the password
    // starts empty.
    EXPECT_EQ(DialogSeen, std::vector<std::string>{"Иванов Иван Петрович||Группа"});
    ASSERT_EQ(Seen.size(), 2u);
    EXPECT_EQ(Seen[1].Password, "secret");
    EXPECT_EQ(Caption(), "Иванов И. П. - Оксел");
    EXPECT_FALSE(Shell->Settings().AutoLogon) << "off for the rest of the run";
}

TEST_F(TShellFormTest, FailedLogonEmptiesThePasswordAndKeepsTheNames)
{
    Start();
    Logons.push_back({"", "", "Нет связи."});
    Logons.push_back({"Петров Пётр", "Школа", ""});
    // Outer spaces are dropped and inner runs shrink to one, so "  Петров   Пётр " is sent and
    // proposed again as "Петров Пётр".
    QueueLogonDialog("  Петров   Пётр ", "first", " Класс ");
    // Only the password is typed here, so the second attempt succeeds with the names kept from the
    // first.
    QueueLogonDialog(nullptr, "second");
    EXPECT_TRUE(Shell->Logon());
    EXPECT_EQ(DialogSeen,
              (std::vector<std::string>{"Иванов Иван Петрович||Группа", "Петров Пётр||Класс"}));
    EXPECT_EQ(Seen[0].AccountName, "Класс\\Петров Пётр");
    EXPECT_EQ(Seen[1].Password, "second");
    // A full name of two words gives a single initial.
    EXPECT_EQ(Caption(), "Петров П. - Оксел [Школа]");
    // The names that logged on are proposed next time.
    EXPECT_EQ(Shell->Settings().UserName, "Петров Пётр");
    EXPECT_EQ(Shell->Settings().GroupName, "Класс");
}

// The error of a failed logon comes up over the logon dialog, which stays for the next try; an
// automatic logon has no dialog to show it over.
TEST_F(TShellFormTest, AFailedLogonsErrorIsCentredOnTheLogonDialog)
{
    Start();
    Logons.push_back({"", "", "Нет связи."});
    Logons.push_back({"Петров Пётр", "Школа", ""});
    QueueLogonDialog("Петров Пётр", "first");
    TModalDialog::QueueScript([&](QDialog& d) {
        d.findChild<QLineEdit*>("edtPassword")->setText("second");
        d.findChild<QPushButton*>("btnOk")->click();
    });
    ASSERT_TRUE(Shell->Logon());
    ASSERT_EQ(TMessageBox::Shown().size(), 1u);
    EXPECT_EQ(TMessageBox::Shown()[0].Text, "Нет связи.");
    EXPECT_EQ(TMessageBox::Shown()[0].Over, "LogonForm");
    EXPECT_EQ(Seen.back().Password, "second");
    Shell.reset();
    Main.reset();

    WriteIni("[Logon]\nUserName=Иванов\nGroupName=Группа\nAutoLogon=1\n");
    Start();
    // The box of the first round is still recorded and would make the count below 2.
    TMessageBox::ClearShown();
    Logons.push_back({"", "", "Нет связи."});
    Logons.push_back({"Иванов", "", ""});
    QueueLogonDialog(nullptr, "secret");
    ASSERT_TRUE(Shell->Logon());
    ASSERT_EQ(TMessageBox::Shown().size(), 1u);
    // The automatic attempt fails before a logon dialog has opened, so the box cannot stand over
    // one.
    EXPECT_NE(TMessageBox::Shown()[0].Over, "LogonForm");
}

TEST_F(TShellFormTest, FirstShowLogsOnAndCancelClosesTheProgram)
{
    // The shell is made before the window is shown, so that it is there to notice the first show.
    Start({}, false);
    Logons.push_back({"Иванов Иван Петрович", "Школа", ""});
    QueueLogonDialog(nullptr, "secret");
    // Waiting for the window already processes events, so the logon may run in here. Its answers
    // therefore have to be queued beforehand.
    ShowMain();
    RunQueued();
    EXPECT_TRUE(Shell->LoggedOn());
    EXPECT_EQ(Caption(), kLoggedOn);
    // Only the first show logs on.
    Main->hide();
    Main->show();
    RunQueued();
    // A second logon would have opened another dialog and added an entry.
    EXPECT_EQ(DialogSeen.size(), 1u);

    Shell.reset();
    Main.reset();
    Start({}, false);
    QueueLogonCancel();
    // ShowMain would wait for the window to appear, but the cancelled logon closes it and could
    // make that wait fail.
    Main->show();
    RunQueued();
    EXPECT_FALSE(Shell->LoggedOn());
    EXPECT_FALSE(Main->isVisible()) << "the program ends";
    EXPECT_EQ(Caption(), "Оксел");
}

TEST_F(TShellFormTest, SwitchUser)
{
    Start();
    Logons.push_back({"Иванов Иван Петрович", "Школа", ""});
    QueueLogonDialog(nullptr, "secret");
    ASSERT_TRUE(Shell->Logon());

    // A window that refuses to close keeps everything as it was.
    auto* window = new TRefusingForm;
    window->show();
    // Neither a dialog script nor a logon is queued, so the refused switch has to stop before it
    // asks for a new user.
    Shell->SwitchUserItem()->trigger();
    EXPECT_TRUE(Shell->LoggedOn());
    EXPECT_EQ(Caption(), kLoggedOn);
    EXPECT_EQ(Main->GetOpenWindowCount(), 1);

    // Once the window agrees to close, the switch closes it, and the test does not touch the
    // pointer again.
    window->MayClose = true;
    Logons.push_back({"Петров Пётр", "", ""});
    QueueLogonDialog("Петров Пётр", "other");
    Shell->SwitchUserItem()->trigger();
    EXPECT_EQ(Main->GetOpenWindowCount(), 0);
    EXPECT_EQ(Caption(), "Петров П. - Оксел");
    // The dialog opened by the switch proposes the user who was logged on before, with an empty
    // password.
    EXPECT_EQ(DialogSeen.back(), "Иванов Иван Петрович||Группа");

    // A cancelled logon after a switch ends the program.
    QueueLogonCancel();
    // The old session has ended by the time the dialog is cancelled, so nobody is logged on
    // afterwards.
    Shell->SwitchUser();
    EXPECT_FALSE(Shell->LoggedOn());
    EXPECT_EQ(Caption(), "Оксел");
    EXPECT_FALSE(Main->isVisible());
}

TEST_F(TShellFormTest, ScheduledSwitchWaitsForTheEventLoop)
{
    Start();
    Logons.push_back({"Иванов Иван Петрович", "Школа", ""});
    QueueLogonDialog(nullptr, "secret");
    ASSERT_TRUE(Shell->Logon());
    Shell->ScheduleSwitchUser();
    EXPECT_EQ(DialogSeen.size(), 1u) << "not before the event loop runs";
    // These answers can be queued after the call because the switch is only a waiting job until
    // RunQueued processes events.
    Logons.push_back({"Петров Пётр", "", ""});
    QueueLogonDialog("Петров Пётр", "other");
    RunQueued();
    EXPECT_EQ(DialogSeen.size(), 2u);
    EXPECT_EQ(Caption(), "Петров П. - Оксел");
}

TEST_F(TShellFormTest, HelpAndAboutHooks)
{
    Start();
    // The requests are kept in a shared record, so earlier ones are dropped to leave just the one
    // made below.
    ClearShellOpenRequests();
    Main->OnShowHelp(*Main);
    EXPECT_EQ(ShellOpenRequests(), std::vector<std::string>{TProgramInfo::GetWebsiteUrl() +
                                                            "redirect-from-netclient-help"});
    std::string title, subheading;
    // The texts are read while the dialog is open. The script captures the two strings by
    // reference, which holds because it runs before OnShowAbout returns.
    TModalDialog::QueueScript([&](QDialog& d) {
        title = d.windowTitle().toStdString();
        subheading = d.findChild<QLabel*>("lblSubheading")->text().toStdString();
    });
    Main->OnShowAbout(*Main);
    EXPECT_EQ(title, "О программе");
    EXPECT_EQ(subheading, "Система тестирования");
}

}  // namespace

// The user manager against a kernel running in the test program over "*": loading, the group
// and user commands, moving by drop, the import through its window, and the exports.

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTest>
#include <QTreeWidget>
#include <fstream>
#include <sys/stat.h>

#include "kernel/tests/AccountFixture.h"
#include "kernel/tests/TamperingTransmitter.h"
#include "mod/oxelToolsVisual/SubjectDragObject.h"
#include "mod/oxelToolsVisual/UserDialogs.h"
#include "mod/oxelToolsVisual/UserImportExport.h"
#include "mod/oxelToolsVisual/UserManagerForm.h"
#include "mod/oxelToolsVisual/UserTextFormat.h"
#include "mod/oxelToolsVisual/tests/ToolsVisualTestSupport.h"
#include "mod/quarShell/MainForm.h"
#include "tech/ui/Clipboard.h"
#include "tech/ui/CommandIcons.h"
#include "testing/ExceptionMessage.h"
#include "testing/TempDir.h"
#include "testing/UiTestEnvironment.h"
#include "testing/WindowChecks.h"

namespace {

using namespace accounttest;

// Handling one event can post others, so a single pass could leave follow-up work queued; five
// passes let such chains run out before a test looks at the window.
void Settle()
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

// Takes the first column of the top-level rows in the order shown, so comparing the result with a
// list checks the sorting as well as the contents.
std::vector<std::string> Names(QTreeWidget& view)
{
    std::vector<std::string> out;
    for (int i = 0; i < view.topLevelItemCount(); ++i)
        out.push_back(view.topLevelItem(i)->text(0).toStdString());
    return out;
}

// Builds the selection by exact names, as a user would with several clicks. A name found zero or
// two times stops the helper at the assertion; that ends only this function, and the test goes on
// with a recorded failure.
void Select(QTreeWidget& view, std::initializer_list<const char*> names)
{
    view.clearSelection();
    for (const char* name : names) {
        const auto found = view.findItems(QString::fromUtf8(name), Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << name;
        found.front()->setSelected(true);
        // The Select flag adds the row to those already selected. The default behaviour of
        // setCurrentItem would replace them, leaving just the last name.
        view.setCurrentItem(found.front(), 0, QItemSelectionModel::Select);
    }
    view.setFocus();
    Settle();
}

std::string Status(QWidget& form)
{
    return Child<QLabel>(form, "lblStatus").text().toStdString();
}

// Every row shows the picture of its kind.
void ExpectIcons(QTreeWidget& view, TCommandIcon picture)
{
    // Two checks for each row: the picture can really be drawn, and its name is that of the
    // expected command. An icon may carry the right name and still have no pixels. An empty list
    // passes without checking anything.
    for (int i = 0; i < view.topLevelItemCount(); ++i) {
        const QIcon icon = view.topLevelItem(i)->icon(0);
        EXPECT_FALSE(icon.pixmap(16, 16).isNull()) << i;
        EXPECT_EQ(icon.name().toStdString(), CommandIconName(picture)) << i;
    }
}

// Runs the real window against the kernel of AccountFixture. Dialogs are answered by scripts
// queued beforehand, since a modal dialog blocks the test's thread, and results are read both from
// the widgets and from the server through the same client.
class UserManagerKernelTest : public AccountFixture {
protected:
    void SetUp() override
    {
        TUiTest_Reset();
        AccountFixture::SetUp();
        // A skip raised in the base SetUp() returns only from that function, so it has to be asked
        // for here; otherwise Start() and the logon would run in a test already given up.
        if (IsSkipped())
            return;
        Start();
        main = std::make_unique<TMainForm>();
        client = std::make_unique<ToxAccountClient>(Supervisor());
        // Both remembered choices are static and outlive their dialogs. Several tests clear the
        // boxes, so each test starts from the same "generate" state, whatever ran before it.
        TUserEditorForm::SetRememberedGenerate(true);
        TUserImportForm::SetRememberedGenerate(true);
    }
    void TearDown() override
    {
        // The window was built on *client, so it goes first, while the client still exists. After
        // a skipped SetUp() the pointers are null and the resets do nothing.
        form.reset();
        main.reset();
        // A script or file answer left over means that an expected dialog did not open. This turns
        // a missing dialog into a failure even where the test body checks nothing about it. The
        // check comes before the reset below, which would wipe the evidence.
        EXPECT_EQ(TModalDialog::PendingScripts(), 0u);
        EXPECT_EQ(TFileDialog::PendingAnswers(), 0u);
        TUiTest_Reset();
        AccountFixture::TearDown();
    }
    // The scripts, the shown messages and the file answers are static, shared by the tests of the
    // process. Clearing them on both sides keeps one test's leftovers from answering another's
    // dialogs.
    static void TUiTest_Reset()
    {
        TModalDialog::ClearScripts();
        TMessageBox::ClearShown();
        TFileDialog::Reset();
    }

    // The manager on the faculty's roster with its group Студенты loaded.
    TUserManagerForm& Open()
    {
        form = std::make_unique<TUserManagerForm>(*client, true);
        form->show();
        auto& rosters = Child<QComboBox>(*form, "cbxRosters");
        // The roster is chosen by its name, as its place in the sorted list depends on which other
        // rosters there are. The loads follow from the change of index, and Settle() lets them
        // finish.
        rosters.setCurrentIndex(rosters.findText(QString::fromUtf8("Факультет")));
        Settle();
        return *form;
    }
    QTreeWidget& Groups() { return Child<QTreeWidget>(*form, "lvGroups"); }
    QTreeWidget& Users() { return Child<QTreeWidget>(*form, "lvUsers"); }
    // Asks the kernel and not the window, so a test can tell a change really made from one merely
    // displayed. The names are sorted by bytes, not by the interface's collation, and expected
    // lists have to be written in that order.
    std::vector<std::string> ServerUsers(TSID group)
    {
        TSubjectList list;
        client->ListUsers(kFaculty, group, list);
        std::vector<std::string> out;
        for (const auto& s : list)
            out.push_back(s->Name);
        std::sort(out.begin(), out.end());
        return out;
    }
    // Ctrl+I pressed in the window, on the widget with the focus.
    void PressCtrlI()
    {
        form->activateWindow();
        // The key is sent to the focus widget, and there is none to rely on until the window is
        // active. If it does not become active in time, the assertion returns before the key
        // press.
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_I, Qt::ControlModifier);
        Settle();
    }
    // Looks the group up on the server by its exact name. Zero stands for "no such group", which
    // the tests use to check a deletion.
    TSID GroupSID(const std::string& name)
    {
        TSubjectList list;
        std::string rights;
        client->ListGroups(kFaculty, list, rights);
        for (const auto& s : list)
            if (s->Name == name)
                return s->SID;
        return 0;
    }
    // Queues the input dialog's answer, confirmed by a click with or without Shift.
    static void QueueName(const char* name, bool shift = false)
    {
        // The name and the flag are captured by value because the script runs later, after this
        // function has returned. The captured pointer stays valid as the callers pass string
        // literals.
        TModalDialog::QueueScript([=](QDialog& d) {
            Type(d, "edtValue", name);
            QTest::mouseClick(&Button(d, "btnOk"), Qt::LeftButton,
                              shift ? Qt::ShiftModifier : Qt::NoModifier);
        });
    }

    // Members are destroyed in reverse order, so even without the resets in TearDown() the window
    // would go before the client it was built on.
    std::unique_ptr<TMainForm> main;
    std::unique_ptr<ToxAccountClient> client;
    std::unique_ptr<TUserManagerForm> form;
};

}  // namespace

TEST_F(UserManagerKernelTest, OpensOnSortedRostersAndLoadsTheSelectedGroupsUsers)
{
    TUserManagerForm& f = Open();
    auto& rosters = Child<QComboBox>(f, "cbxRosters");
    EXPECT_TRUE(rosters.isEnabled());
    std::vector<std::string> names;
    for (int i = 0; i < rosters.count(); ++i)
        names.push_back(rosters.itemText(i).toStdString());
    // The window's order has to agree with CompareUiText, the collation for names shown to users,
    // and not with the order of bytes.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end(), [](const auto& a, const auto& b) {
        return CompareUiText(a, b) < 0;
    }));
    EXPECT_EQ(Names(Groups()), (std::vector<std::string>{"Студенты"}));
    EXPECT_EQ(Names(Users()), (std::vector<std::string>{"Безпаролев", "Иванов Иван Иванович",
                                                        "Иванов Петр", "Петров"}));
    EXPECT_EQ(f.LoadedGroup(), kStudents);
    EXPECT_NE(f.Rights().find('G'), std::string::npos) << f.Rights();
    EXPECT_EQ(Status(f), "Групп: 1");
    // With two of the four users selected the commands part ways: deleting takes any number,
    // editing a user's details needs a single one.
    Select(Users(), {"Петров", "Безпаролев"});
    EXPECT_EQ(Status(f), "Выбрано пользователей: 2 из 4");
    EXPECT_TRUE(f.Action(TUserAction::DeleteUsers)->isEnabled());
    EXPECT_FALSE(f.Action(TUserAction::EditUser)->isEnabled());
    EXPECT_TRUE(Child<QLabel>(f, "lblError").isHidden());
    ExpectIcons(Groups(), TCommandIcon::Group);
    ExpectIcons(Users(), TCommandIcon::User);
}

// Follows the server identifiers through the commands: a rename has to keep the SID, a refused
// deletion has to leave it, and an accepted one has to make the lookup return 0.
TEST_F(UserManagerKernelTest, GroupsAreCreatedWithShiftRepeatingRenamedAndDeleted)
{
    TUserManagerForm& f = Open();
    // Shift on the OK button asks for another group, so one Run() opens the dialog twice and uses
    // both scripts. Without the repeat the second script would stay queued and TearDown() would
    // fail. The name is also cleaned: outer blanks go and inner runs become one, giving "Первая
    // группа".
    QueueName("  Первая   группа ", true);
    QueueName("Вторая");
    f.Run(TUserAction::CreateGroup);
    EXPECT_EQ(Names(Groups()), (std::vector<std::string>{"Вторая", "Первая группа", "Студенты"}));
    // Both groups made in one run end up selected, not just the last.
    EXPECT_EQ(Groups().selectedItems().size(), 2);
    const TSID second = GroupSID("Вторая");
    EXPECT_NE(second, 0);

    // Selecting another group loads it and must not carry over a selection of users from the one
    // before.
    Select(Groups(), {"Вторая"});
    EXPECT_TRUE(Users().selectedItems().isEmpty());
    EXPECT_EQ(f.LoadedGroup(), second);
    QueueName("Ансамбль");
    f.Run(TUserAction::RenameGroup);
    EXPECT_EQ(Names(Groups()), (std::vector<std::string>{"Ансамбль", "Первая группа", "Студенты"}));
    // The same SID under the new name shows that the group was renamed and not made anew.
    EXPECT_EQ(GroupSID("Ансамбль"), second);

    // No keeps the group; the question's default is No.
    TMessageBox::SetNextAnswer(mbNo);
    f.Run(TUserAction::DeleteGroups);
    ASSERT_EQ(TMessageBox::Shown().size(), 1u);
    EXPECT_EQ(TMessageBox::Shown()[0].Text, "Удалить группу \"Ансамбль\"?");
    EXPECT_EQ(TMessageBox::Shown()[0].Title, "Подтверждение");
    EXPECT_EQ(GroupSID("Ансамбль"), second);
    // With one group the question gives its name, with several it speaks of the selected groups,
    // so both wordings are checked.
    Select(Groups(), {"Ансамбль", "Первая группа"});
    TMessageBox::SetNextAnswer(mbYes);
    f.Run(TUserAction::DeleteGroups);
    EXPECT_EQ(TMessageBox::Shown().back().Text, "Удалить выбранные группы?");
    EXPECT_EQ(Names(Groups()), (std::vector<std::string>{"Студенты"}));
    EXPECT_EQ(GroupSID("Ансамбль"), 0);
    // Two groups were selected: the user list was emptied and its commands are off.
    EXPECT_FALSE(f.Action(TUserAction::CreateUser)->isEnabled());
}

// One user goes through the whole life of an account. Logons over a new connection prove that the
// passwords, typed or changed, took effect in the kernel, and that the logon name follows the
// edited full name.
TEST_F(UserManagerKernelTest, UsersAreCreatedEditedMovedGivenPasswordsAndDeleted)
{
    TUserManagerForm& f = Open();
    // One user with a typed password, one with a generated one, then cancel.
    TModalDialog::QueueScript([](QDialog& d) {
        Type(d, "edtLastName", "Новиков");
        Type(d, "edtFirstName", "Нил");
        // The password fields are filled by hand after generation is switched off; the value typed
        // here is the one the logon below uses.
        Child<QCheckBox>(d, "cbGeneratePassword").setChecked(false);
        Type(d, "edtPassword", "свой");
        Type(d, "edtPasswordConfirm", "свой");
        Button(d, "btnOk").click();
    });
    TModalDialog::QueueScript([](QDialog& d) {
        Type(d, "edtLastName", "Орлов");
        // click() toggles, so it needs the box to open cleared, the choice left by the dialog
        // before. The question about generated passwords at the end confirms that it was on for
        // this user.
        Child<QCheckBox>(d, "cbGeneratePassword").click();
        Button(d, "btnOk").click();
    });
    // The user dialog opens again after each user until it is cancelled. This script ends the run,
    // and the cancelled dialog does not count: the message says 2.
    TModalDialog::QueueScript([](QDialog& d) { d.reject(); });
    // Answers the question that follows the last dialog. It has to be set before Run(), which
    // returns only when the dialogs and the question are done.
    TMessageBox::SetNextAnswer(mbNo);
    f.Run(TUserAction::CreateUser);
    ASSERT_FALSE(TMessageBox::Shown().empty());
    EXPECT_EQ(TMessageBox::Shown().back().Text, "Добавлено пользователей: 2.\n\nПоказать "
                                                "сгенерированные пароли пользователей?");
    EXPECT_TRUE(Logon(NewTransmitter(), "Студенты\\Новиков Нил", "свой").Ok());
    EXPECT_EQ(Users().selectedItems().size(), 2);

    Select(Users(), {"Новиков Нил"});
    TModalDialog::QueueScript([](QDialog& d) {
        EXPECT_EQ(d.windowTitle().toStdString(), "Сведения о пользователе");
        EXPECT_EQ(Edit(d, "edtFirstName").text().toStdString(), "Нил");
        // Adding a middle name changes the stored full name from "Новиков Нил" to "Новиков Нил
        // Ильич", so later selections and logons use the longer one.
        Type(d, "edtMiddleName", "Ильич");
        Button(d, "btnOk").click();
    });
    f.Run(TUserAction::EditUser);
    EXPECT_EQ(Users().selectedItems().front()->text(0).toStdString(), "Новиков Нил Ильич");

    TModalDialog::QueueScript([](QDialog& d) {
        EXPECT_EQ(Edit(d, "edtUserName").text().toStdString(), "Новиков Нил Ильич (Студенты)");
        Type(d, "edtPassword", "новый");
        Type(d, "edtConfirm", "новый");
        Button(d, "btnOk").click();
    });
    f.Run(TUserAction::SetUserPassword);
    EXPECT_TRUE(Logon(NewTransmitter(), "Студенты\\Новиков Нил Ильич", "новый").Ok());

    // The group is made through the client and not through the window, which therefore has to be
    // refreshed before it can offer the group as a target.
    const TSID target = client->CreateGroup(kFaculty, "Выпуск");
    f.Run(TUserAction::Refresh);
    Settle();
    Select(Users(), {"Новиков Нил Ильич", "Орлов"});
    TModalDialog::QueueScript([](QDialog& d) {
        auto& list = Child<QTreeWidget>(d, "lvGroups");
        // The chooser opens on the users' present group. ClearAndSelect then replaces that row, as
        // a plain Select would leave two targets marked.
        EXPECT_EQ(list.selectedItems().front()->text(0).toStdString(), "Студенты");
        list.setCurrentItem(list.findItems(QString::fromUtf8("Выпуск"), Qt::MatchExactly).front(),
                            0, QItemSelectionModel::ClearAndSelect);
        Button(d, "btnOk").click();
    });
    f.Run(TUserAction::MoveUsers);
    EXPECT_EQ(ServerUsers(target), (std::vector<std::string>{"Новиков Нил Ильич", "Орлов"}));
    // Four seeded users and two new ones make six; two moved away leave four.
    EXPECT_EQ(Users().topLevelItemCount(), 4);

    Select(Users(), {"Петров"});
    TMessageBox::SetNextAnswer(mbYes);
    f.Run(TUserAction::DeleteUsers);
    EXPECT_EQ(TMessageBox::Shown().back().Text, "Удалить пользователя \"Петров\"?");
    EXPECT_EQ(ServerUsers(kStudents),
              (std::vector<std::string>{"Безпаролев", "Иванов Иван Иванович", "Иванов Петр"}));
}

// Drives a drop without a real mouse drag: the payload is built from the selection, passed through
// its MIME form and handed to DropUsers() with a chooser in place of the menu.
TEST_F(UserManagerKernelTest, UsersDroppedOnAnotherGroupMoveAfterTheMenu)
{
    // Made before Open(), so the window lists it from the start. It sorts before "Студенты", so
    // the source group is selected by name below and not left to whichever comes first.
    const TSID target = client->CreateGroup(kFaculty, "Выпуск");
    TUserManagerForm& f = Open();
    Select(Groups(), {"Студенты"});
    Select(Users(), {"Петров", "Иванов Петр"});
    const std::unique_ptr<TSubjectDragObject> dragged = f.DraggedUsers();
    ASSERT_NE(dragged, nullptr);
    EXPECT_TRUE(dragged->ContainsOnlyKinds({skUser}));
    EXPECT_EQ(dragged->Subjects[0]->GroupName, "Студенты");
    // Through the payload, as a drop receives it.
    const auto payload = TSubjectDragObject::FromMimeData(*dragged->ToMimeData());

    int menus = 0;
    // The counter decides the answer. At the first menu 1 > 1 is false and the users stay; at the
    // second 2 > 1 is true and they move. The refused drop on the same group must not count, or
    // the answers would shift.
    f.SetDragMenuChooser([&](QMenu& menu, QPoint) {
        ++menus;
        EXPECT_EQ(menu.objectName(), "pmDragMoveUsers");
        EXPECT_EQ(menu.actions().front()->text().toStdString(), "Перевести");
        EXPECT_EQ(menu.actions().back()->text().toStdString(), "Отмена");
        return menus > 1;  // "Отмена" first, then "Перевести"
    });
    f.DropUsers(*payload, kStudents, {});  // on the group itself: refused without a menu
    EXPECT_EQ(menus, 0);
    f.DropUsers(*payload, target, {});
    EXPECT_EQ(menus, 1);
    // A cancelled menu must leave the target empty on the server. The same payload is then dropped
    // again, so a cancelled drop does not use it up.
    EXPECT_TRUE(ServerUsers(target).empty());
    f.DropUsers(*payload, target, {});
    EXPECT_EQ(ServerUsers(target), (std::vector<std::string>{"Иванов Петр", "Петров"}));
    EXPECT_EQ(Names(Users()), (std::vector<std::string>{"Безпаролев", "Иванов Иван Иванович"}));
    // No group row may keep a background of its own once the drops are over, whether they were
    // refused, cancelled or carried out.
    for (int i = 0; i < Groups().topLevelItemCount(); ++i)
        EXPECT_FALSE(Groups().topLevelItem(i)->data(0, Qt::BackgroundRole).isValid());
}

TEST_F(UserManagerKernelTest, ImportOfAHundredUsersIntoTheSelectedGroup)
{
    // New subjects get identifiers past the seeded ones.
    Exec({"ALTER SEQUENCE GEN_SID RESTART WITH 10000"});
    TUserManagerForm& f = Open();
    // Each line has four fields divided by tabs. The two tabs in a row leave the middle name
    // empty, so that "pw42" lands in the password field of "Импортов Имя42".
    std::string text;
    for (int i = 0; i < 100; ++i)
        text += "Импортов\tИмя" + std::to_string(i) + "\t\tpw" + std::to_string(i) + "\n";
    TFileDialog::SetNextAnswer(std::nullopt);  // no file: the header for the group
    TModalDialog::QueueScript([&](QDialog& d) {
        auto& memo = Child<QPlainTextEdit>(d, "memData");
        // The memo opens with the header of the selected group. appendPlainText() starts a new
        // paragraph below it, so the users belong to "Студенты".
        EXPECT_EQ(memo.toPlainText().toStdString(), "Студенты:");
        memo.appendPlainText(QString::fromStdString(text));
        // With generation on, the password column would be ignored and the logon with "pw42" below
        // would fail.
        Child<QCheckBox>(d, "cbGeneratePasswords").setChecked(false);
        Button(d, "btnOk").click();
    });
    f.Run(TUserAction::ImportUsers);
    ASSERT_FALSE(TMessageBox::Shown().empty());
    EXPECT_EQ(TMessageBox::Shown().back().Text, "Добавлено пользователей: 100.");
    Settle();
    // The four seeded users and the hundred imported ones, read from the window's list after its
    // reload.
    EXPECT_EQ(Users().topLevelItemCount(), 104);  // loaded again
    EXPECT_TRUE(Logon(NewTransmitter(), "Студенты\\Импортов Имя42", "pw42").Ok());
}

TEST_F(UserManagerKernelTest, ARefusedImportSelectsItsLineAndKeepsTheText)
{
    TUserManagerForm& f = Open();
    // With no group selected the window has no header to put on top, so the text below has a user
    // line without a group.
    Groups().clearSelection();
    Settle();
    TFileDialog::SetNextAnswer(std::nullopt);
    TModalDialog::QueueScript([](QDialog& d) {
        // The empty first line moves the bad line to index 1. The selection checked in the second
        // script therefore has to be found by line and cannot simply be the start of the text.
        Child<QPlainTextEdit>(d, "memData").setPlainText(QString::fromUtf8("\nНовиков"));
        Button(d, "btnOk").click();
    });
    // After the refusal the window comes back with the same text, and this second script meets it.
    // Had the text been accepted or dropped, the script would find something else or stay queued.
    TModalDialog::QueueScript([](QDialog& d) {
        auto& memo = Child<QPlainTextEdit>(d, "memData");
        EXPECT_EQ(memo.toPlainText().toStdString(), "\nНовиков");
        EXPECT_EQ(memo.textCursor().selectedText().toStdString(), "Новиков");
        // The answer is set before the click, since cancelling with text in the memo asks "Закрыть
        // окно?" and waits inside click().
        TMessageBox::SetNextAnswer(mbYes);
        Button(d, "btnCancel").click();
    });
    // The state is taken before and after the run; a refused import must not leave even a part of
    // its changes.
    const std::vector<std::string> before = Snapshot();
    f.Run(TUserAction::ImportUsers);
    ASSERT_GE(TMessageBox::Shown().size(), 2u);
    EXPECT_EQ(TMessageBox::Shown()[0].Text, "Не указано название группы (должно размещаться в "
                                            "отдельной строке и оканчиваться двоеточием).");
    EXPECT_EQ(TMessageBox::Shown()[1].Text, "Закрыть окно?");
    EXPECT_EQ(Snapshot(), before);
}

// Declining the question is no cancellation: the window returns with the first line lacking a
// password selected. "Первов" has a password and "Второв Иван" has none, so the question counts
// one user, and neither of them is imported.
TEST_F(UserManagerKernelTest, EmptyPasswordsAreImportedOnlyAfterTheQuestion)
{
    TUserManagerForm& f = Open();
    TFileDialog::SetNextAnswer(std::nullopt);
    TModalDialog::QueueScript([](QDialog& d) {
        Child<QPlainTextEdit>(d, "memData")
            .appendPlainText(QString::fromUtf8("Первов\tПётр\t\tpw\nВторов Иван"));
        // The question concerns imported passwords, so generation has to be off for it to appear.
        Child<QCheckBox>(d, "cbGeneratePasswords").setChecked(false);
        TMessageBox::SetNextAnswer(mbNo);
        Button(d, "btnOk").click();
    });
    TModalDialog::QueueScript([](QDialog& d) {
        EXPECT_EQ(Child<QPlainTextEdit>(d, "memData").textCursor().selectedText().toStdString(),
                  "Второв Иван");
        TMessageBox::SetNextAnswer(mbYes);
        Button(d, "btnCancel").click();
    });
    // Equal states show that the import waits for the answer before it writes anything, including
    // the user whose password was present.
    const std::vector<std::string> before = Snapshot();
    f.Run(TUserAction::ImportUsers);
    ASSERT_FALSE(TMessageBox::Shown().empty());
    EXPECT_EQ(TMessageBox::Shown()[0].Text,
              "Для 1 пользователей будет установлен пустой пароль. Продолжить?");
    EXPECT_EQ(Snapshot(), before);
}

// Covers both ways a password can be stored. A hashed one is exported as a note between
// backslashes, which the parser refuses as a password, so the note can never become someone's
// password. One kept in the clear has to come back unchanged.
TEST_F(UserManagerKernelTest, ExportWithPasswordsRoundTripsInTheClearAndRefusesHashes)
{
    TSubjectList exported;
    client->ExportUsers(kFaculty, kStudents, {kIvanovPetr, kIvanovIvan}, true, exported);
    std::vector<std::string> lines = FormatUserEntries(exported, true, true);
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "Иванов\tИван\tИванович\t\\пароль зашифрован\\"),
        lines.end());
    // Reaching ADD_FAILURE() means that the parser took the note as a password; the expected way
    // out is the exception with its message.
    try {
        ParseUserLines(lines, true);
        ADD_FAILURE() << "a hashed password was imported";
    } catch (const EUserImportError& e) {
        EXPECT_EQ(e.Message(), "Недопустимый пароль.");
    }

    TSubjectList clear;
    client->ExportUsers(kFaculty, kStudents, {kIvanovPetr}, true, clear);
    lines = FormatUserEntries(clear, true, true);
    // The group's line comes first in an export. Giving it a new name makes the import create
    // "Копия" and leaves the users of "Студенты" alone.
    lines[0] = "Копия:";
    const TUserImport parsed = ParseUserLines(lines, true);
    TSubjectList generated;
    int32_t failed = -1;
    std::string message;
    ASSERT_TRUE(client->ImportUsers(kFaculty, parsed.Entries, true, generated, failed, message))
        << message;
    TSubjectList back;
    client->ExportGroups(kFaculty, {GroupSID("Копия")}, true, back);
    // A group's export is its own entry followed by its users, so index 1 is the copied user. The
    // assertion on the size protects that index.
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1]->Name, "Иванов Петр");
    // A cast to a reference throws if the entry is of another type, so a plain subject without the
    // extra field fails the test.
    EXPECT_EQ(dynamic_cast<TExtSubjectInfo&>(*back[1]).Extra, "plain2");
}

TEST_F(UserManagerKernelTest, SavedExportWithPasswordsIsPrivate)
{
    TUserManagerForm& f = Open();
    TTempDir out;
    // With the mask cleared, nothing trims the permissions. The 0600 found below therefore comes
    // from the way the file is created and not from the settings of the test's environment.
    const mode_t old = umask(0);
    TModalDialog::QueueScript([&](QDialog& d) {
        EXPECT_NE(Child<QPlainTextEdit>(d, "memData").toPlainText().toStdString().find("plain2"),
                  std::string::npos);
        TFileDialog::SetNextAnswer(out.File("students.txt"));
        Button(d, "btnSave").click();
        // Saving leaves the export window open, so the script has to close it, or Run() would not
        // return.
        d.reject();
    });
    f.Run(TUserAction::ExportGroupsWithPasswords);
    // The mask belongs to the whole process, so it is restored before the first assertion that
    // could leave the test early.
    umask(old);
    struct stat st {};
    ASSERT_EQ(stat(out.File("students.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(LoadUserTextFile(out.File("students.txt")).front(), "Студенты:");
}

// The window's list may be out of date when a group is picked. The failure has to show in the
// label, empty the user list and switch its commands off, and the next good load has to undo all
// that.
TEST_F(UserManagerKernelTest, ALoadErrorShowsInTheLabelAndLeavesTheUserListOff)
{
    // The order matters: the group exists when the window reads its list and is gone when the
    // window asks for its users.
    const TSID gone = client->CreateGroup(kFaculty, "Юные");
    TUserManagerForm& f = Open();
    client->DeleteGroups(kFaculty, {gone});  // behind the window's back
    Select(Groups(), {"Юные"});
    auto& error = Child<QLabel>(f, "lblError");
    EXPECT_FALSE(error.isHidden());
    EXPECT_EQ(error.text().toStdString(), kDenied);
    EXPECT_EQ(Users().topLevelItemCount(), 0);
    EXPECT_FALSE(f.Action(TUserAction::CreateUser)->isEnabled());
    // Zero means that no group is loaded, so nothing may go on acting on "Студенты", loaded
    // before.
    EXPECT_EQ(f.LoadedGroup(), 0);
    Select(Groups(), {"Студенты"});
    EXPECT_TRUE(error.isHidden());
    EXPECT_TRUE(f.Action(TUserAction::CreateUser)->isEnabled());
}

// A file the import cannot take is refused with its reason, and the import window does not
// open (an unscripted window would fail the test): one line of 16 MiB took minutes there.
TEST_F(UserManagerKernelTest, AnImportFileInAnotherEncodingOrOfTooManyOrTooLongLinesIsRefused)
{
    TUserManagerForm& f = Open();
    TTempDir files;
    // Each text breaks one limit only. In "lines.txt" the last name is line kMaxUserTextLines + 1.
    // In "line.txt" the text before the tabs takes 30 bytes, so the file is 2 bytes under the size
    // limit and the line length is what refuses it. In "cp1251.txt" the byte D1, 209 in decimal,
    // has no valid UTF-8 continuation after it.
    const struct {
        const char* Name;
        std::string Text;
        std::string Message;
    } cases[] = {
        {"cp1251.txt", "\xD1\xF2\xF3\xE4\xE5\xED\xF2\xFB:\n",
         "Can't convert character with code 209 (\"\\xD1\") to Unicode."},
        {"lines.txt", "Студенты:" + std::string(kMaxUserTextLines, '\n') + "Иванов",
         "В файле \"" + files.File("lines.txt") +
             "\" слишком много строк для списка пользователей (больше 300000)."},
        {"cr.txt", "Студенты:" + std::string(kMaxUserTextLines, '\r') + "Иванов",
         "В файле \"" + files.File("cr.txt") +
             "\" слишком много строк для списка пользователей (больше 300000)."},
        {"line.txt", "Студенты:\nИванов" + std::string(kMaxUserTextFileSize - 32, '\t'),
         "В файле \"" + files.File("line.txt") +
             "\" строка 2 слишком длинная для списка пользователей (больше 4 КБ)."},
    };
    const std::vector<std::string> before = Snapshot();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TMessageBox::ClearShown();
        // The unnamed stream closes at the end of the statement, so the file is complete on disk
        // before the import reads it.
        std::ofstream(files.File(c.Name), std::ios::binary) << c.Text;
        TFileDialog::SetNextAnswer(files.File(c.Name));
        f.Run(TUserAction::ImportUsers);
        // Exactly one message: the refusal, with no question or second error after it.
        ASSERT_EQ(TMessageBox::Shown().size(), 1u);
        EXPECT_EQ(TMessageBox::Shown()[0].Text, c.Message);
    }
    EXPECT_EQ(Snapshot(), before);
}

// The constructor itself throws for a user without access to a roster, so the caller gets no
// half-made window.
TEST_F(UserManagerKernelTest, NotMadeWithoutRosters)
{
    ToxAccountClient singer(Caller("Хор\\Певцов", "sing"));
    EXPECT_EQ(MessageOf([&] { TUserManagerForm f(singer, false); }), kDenied);
}

TEST_F(UserManagerKernelTest, OneRosterLeavesTheRosterListOffAndCtrlIIsTheSupervisors)
{
    // The row carries the R that Rights() is expected to return below.
    Exec({"INSERT INTO ROSTER_ACL VALUES (500, 230, 'R', 'T')"});
    ToxAccountClient dean(Caller("Деканат\\Деканов", "dean"));
    form = std::make_unique<TUserManagerForm>(dean, false);
    form->show();
    Settle();
    auto& rosters = Child<QComboBox>(*form, "cbxRosters");
    EXPECT_EQ(rosters.count(), 1);
    EXPECT_EQ(rosters.currentText().toStdString(), "Факультет");
    // With one roster there is nothing to choose, so the box shows its name but is switched off.
    EXPECT_FALSE(rosters.isEnabled());
    EXPECT_EQ(form->Rights(), "R");
    EXPECT_EQ(Names(Groups()), (std::vector<std::string>{"Студенты"}));
    EXPECT_EQ(Users().topLevelItemCount(), 4);
    // Not the supervisor: the shortcut does nothing.
    Select(Groups(), {"Студенты"});
    // The known text serves as a marker: finding it unchanged after the key press shows that
    // nothing was copied.
    SetClipboardString("before");
    PressCtrlI();
    EXPECT_TRUE(TMessageBox::Shown().empty());
    EXPECT_EQ(GetClipboardWideText(), "before");
}

TEST_F(UserManagerKernelTest, NotMadeWhenTheFirstRosterFailsToLoad)
{
    // A roster sorted first, removed by someone else between the list and the first load.
    Exec({"INSERT INTO SUBJECTS (SID, KIND, NAME, NAME_UPPER) VALUES (501, 0, 'Архив', 'АРХИВ')",
          "INSERT INTO ROSTERS (SID, PARENT_SID) VALUES (501, 2)"});
    TTamperingTransmitter bus("Администраторы\\Супервизор", kSupervisorPassword);
    // Makes the deletion happen once, at the first list of rosters. Later lists pass untouched,
    // among them the one for the second window at the end.
    bool listed = false;
    bus.Tamper = [&](const std::string& command, std::string&) {
        if (command == "LISTROSTERS" && !std::exchange(listed, true))
            Exec({"DELETE FROM SUBJECTS WHERE SID = 501"});
    };
    ToxAccountClient admin(bus);
    EXPECT_EQ(MessageOf([&] { TUserManagerForm f(admin, true); }), "Реестр не найден.");
    // The record of commands shows that the constructor gives up at the first failing load and
    // does not go on to another roster.
    EXPECT_EQ(bus.Commands, (std::vector<std::string>{"LOGON", "LISTROSTERS", "LISTGROUPS"}));
    // The other rosters still open.
    EXPECT_NO_THROW(TUserManagerForm(admin, true));
}

// The widget with the focus decides whose identifiers are taken: the selected groups, the selected
// users or the current roster. The message box and the clipboard have to agree.
TEST_F(UserManagerKernelTest, CtrlIShowsAndCopiesTheSIDsOfTheActiveList)
{
    TUserManagerForm& f = Open();
    struct TCase {
        std::function<void()> Focus;
        std::string SIDs;
    };
    const TCase cases[] = {
        {[&] { Select(Groups(), {"Студенты"}); }, std::to_string(kStudents)},
        {[&] {
             // "Петров" is selected first, yet the SID of "Иванов Петр" is expected first, so the
             // order of selecting does not carry into the text.
             Select(Users(), {"Петров", "Иванов Петр"});
         },
         std::to_string(kIvanovPetr) + "," + std::to_string(kPetrov)},
        {[&] {
             Child<QComboBox>(f, "cbxRosters").setFocus();
             Settle();
         },
         std::to_string(kFaculty)},
    };
    for (const TCase& c : cases) {
        // Cleared for each case, so that the count of one below speaks of this key press alone.
        TMessageBox::ClearShown();
        c.Focus();
        PressCtrlI();
        ASSERT_EQ(TMessageBox::Shown().size(), 1u) << c.SIDs;
        EXPECT_EQ(TMessageBox::Shown()[0].Text, c.SIDs);
        EXPECT_EQ(TMessageBox::Shown()[0].Title, MainWindowTitle());
        EXPECT_EQ(GetClipboardWideText(), c.SIDs);
    }
}

// The user manager tool finds its window in the class registry by this name.
TEST(UserManagerRegistration, TheToolsFormClassIsTheWindow)
{
    // Addresses are compared, so the registry has to return the very class object of the window
    // and not another one registered under a like name.
    EXPECT_EQ(&ClassRegistry().QueryClass("UserManagerForm"), &TUserManagerForm::StaticClass());
}

// The keyboard left in each of the window's fields (the rosters, the groups, the users) as it
// goes, with the focus leaving a dying list.
TEST_F(UserManagerKernelTest, ClosesWithTheKeyboardInEachField)
{
    // Takes a function that makes windows and not a window, since a window closed with the focus
    // in one field cannot serve for the next.
    ExpectClosesWithFocusInside(
        [&] {
            auto window = std::make_unique<TUserManagerForm>(*client, true);
            window->show();
            auto& rosters = Child<QComboBox>(*window, "cbxRosters");
            rosters.setCurrentIndex(rosters.findText(QString::fromUtf8("Факультет")));
            Settle();
            return std::unique_ptr<QWidget>(std::move(window));
        },
        "user-manager");
}

TEST_F(UserManagerKernelTest, WindowLooks)
{
    Open();
    AtTestFonts([&](const std::string& font) {
        // A group is selected at each font, so the lists are checked with their rows filled and a
        // selection drawn.
        Select(Groups(), {"Студенты"});
        ExpectWindowFits(*form, "user-manager-" + font);
    });
}

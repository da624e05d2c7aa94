// The export and import windows: the separator rules, saving, the error line selected, and the
// question before edits are lost.

#include <QPlainTextEdit>
#include <QRadioButton>
#include <sys/stat.h>

#include "mod/oxelToolsVisual/UserImportExport.h"
#include "mod/oxelToolsVisual/tests/ToolsVisualTestSupport.h"
#include "testing/TempDir.h"
#include "testing/UiTestEnvironment.h"
#include "testing/WindowChecks.h"

namespace {

// One group followed by two users. Extra holds a user's password, which the export prints as the
// last column, and the second user has no middle name, so the tests cover an empty column. The
// list takes ownership of the entries.
TSubjectList Entries()
{
    TSubjectList list;
    auto add = [&](const char* name, TSubjectKind kind, const char* extra) {
        auto e = std::make_unique<TExtSubjectInfo>();
        e->Name = name;
        e->Kind = kind;
        e->Extra = extra;
        list.push_back(std::move(e));
    };
    add("Студенты", skGroup, "");
    add("Иванов Иван Иванович", skUser, "пароль1");
    add("Петров Пётр", skUser, "p2");
    return list;
}

std::string Memo(QDialog& d)
{
    return Child<QPlainTextEdit>(d, "memData").toPlainText().toStdString();
}

// Both windows remember a choice beyond their own lifetime, so each test starts from known values:
// tab as the separator and generation ticked.
class UserImportExportTest : public TUiTest {
protected:
    void SetUp() override
    {
        TUiTest::SetUp();
        TUserExportForm::SetRememberedTabSeparator(true);
        TUserImportForm::SetRememberedGenerate(true);
    }
};

}  // namespace

TEST_F(UserImportExportTest, ExportWithPasswordsForcesTabsAndSavesAPrivateFile)
{
    TTempDir dir;
    // Space is remembered on purpose: the ticked tab button below can then only come from the
    // export with passwords forcing it.
    TUserExportForm::SetRememberedTabSeparator(false);
    TModalDialog::QueueScript([&](QDialog& d) {
        // The full name is split into last, first and middle name. "Петров Пётр" has no middle
        // name, hence two tabs before p2, which keep the password in the fourth column.
        EXPECT_EQ(Memo(d), "Студенты:\nИванов\tИван\tИванович\tпароль1\nПетров\tПётр\t\tp2");
        EXPECT_TRUE(Child<QRadioButton>(d, "rbSeparatorTab").isChecked());
        EXPECT_FALSE(Child<QRadioButton>(d, "rbSeparatorSpace").isEnabled());
        // The file dialog opens inside the click on Save, so the path it returns is set first.
        TFileDialog::SetNextAnswer(dir.File("users.txt"));
        Button(d, "btnSave").click();
        d.reject();
    });
    TUserExportForm::OpenModal(Entries(), true);
    EXPECT_EQ(TFileDialog::LastRequest()->DefaultSuffix, "txt");
    struct stat st {};
    ASSERT_EQ(stat(dir.File("users.txt").c_str(), &st), 0);
    // The mask drops the file type bits of st_mode. 0600 leaves reading and writing to the owner
    // alone, because the file holds passwords in plain text.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(TUserExportForm::RememberedTabSeparator());  // untouched by a forced export
}

TEST_F(UserImportExportTest, ExportWithoutPasswordsRemembersTheSeparator)
{
    TModalDialog::QueueScript([&](QDialog& d) {
        // Without passwords there are three columns, and the missing middle name leaves a tab at
        // the end of the second user's line.
        EXPECT_EQ(Memo(d), "Студенты:\nИванов\tИван\tИванович\nПетров\tПётр\t");
        Child<QRadioButton>(d, "rbSeparatorSpace").click();
        // Switching the separator rebuilds the text at once. With spaces the missing middle name
        // leaves nothing behind, so the line ends after "Пётр".
        EXPECT_EQ(Memo(d), "Студенты:\nИванов Иван Иванович\nПетров Пётр");
        d.reject();
    });
    TUserExportForm::OpenModal(Entries(), false);
    EXPECT_FALSE(TUserExportForm::RememberedTabSeparator());
    // A new window must open with the space chosen in the previous one.
    TModalDialog::QueueScript([&](QDialog& d) {
        EXPECT_TRUE(Child<QRadioButton>(d, "rbSeparatorSpace").isChecked());
        d.reject();
    });
    TUserExportForm::OpenModal(Entries(), false);
}

TEST_F(UserImportExportTest, ImportWindowSelectsTheErrorLineAndAsksBeforeLosingEdits)
{
    std::vector<std::string> lines = {"Г:", "Иванов", "Петров\t\tПётр", "Сидоров"};
    // A separate copy of the starting text, since OpenModal overwrites lines with the edited text
    // on OK.
    const std::vector<std::string> first = lines;
    bool generate = false;
    TModalDialog::QueueScript([](QDialog& d) {
        auto& memo = Child<QPlainTextEdit>(d, "memData");
        // The error line passed below is 2, counted from zero, which is "Петров\t\tПётр". The
        // selection reaches the start of the next line, and Qt reports the line break in it as
        // U+2029.
        EXPECT_EQ(memo.textCursor().selectedText().toStdString(), "Петров\t\tПётр\u2029");
        EXPECT_FALSE(Child<QCheckBox>(d, "cbGeneratePasswords").isEnabled());
        // Makes the text differ from the original, so closing the window has to ask.
        memo.appendPlainText("Новиков");
        TMessageBox::SetNextAnswer(mbNo);
        d.reject();  // Esc or "Отмена": asked, and No keeps the window
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(TMessageBox::Shown().back().Text, "Закрыть окно?");
        // OK takes the edits: the four starting lines and the appended one give the five checked
        // below.
        Button(d, "btnOk").click();
    });
    EXPECT_TRUE(TUserImportForm::OpenModal(lines, first, false, 2, generate));
    EXPECT_EQ(lines.back(), "Новиков");
    EXPECT_EQ(lines.size(), 5u);
    EXPECT_FALSE(generate);  // the preset, not the remembered choice

    // Unchanged text closes without a question.
    TMessageBox::ClearShown();
    TModalDialog::QueueScript([](QDialog& d) { Button(d, "btnCancel").click(); });
    // Here both lists are the same, the choice is allowed, and -1 stands for no error line.
    EXPECT_FALSE(TUserImportForm::OpenModal(lines, lines, true, -1, generate));
    EXPECT_TRUE(TMessageBox::Shown().empty());
}

TEST_F(UserImportExportTest, ImportGenerateChoiceIsRememberedWhenAllowed)
{
    std::vector<std::string> lines = {"Г:"};
    bool generate = false;
    TModalDialog::QueueScript([](QDialog& d) {
        auto& box = Child<QCheckBox>(d, "cbGeneratePasswords");
        // Ticked although generate is passed as false: when the choice is allowed the box starts
        // from the remembered value, which the fixture set to true. On OK the new state goes both
        // to the caller and into the remembered value.
        EXPECT_TRUE(box.isChecked());
        box.setChecked(false);
        Button(d, "btnOk").click();
    });
    EXPECT_TRUE(TUserImportForm::OpenModal(lines, lines, true, -1, generate));
    EXPECT_FALSE(generate);
    EXPECT_FALSE(TUserImportForm::RememberedGenerate());
}

TEST_F(UserImportExportTest, WindowLooks)
{
    AtTestFonts([&](const std::string& font) {
        // A script is queued right before the window it belongs to, so the export check can't end
        // up running on the import window.
        TModalDialog::QueueScript([&](QDialog& d) {
            ExpectWindowFits(d, "user-export-" + font);
            d.reject();
        });
        TUserExportForm::OpenModal(Entries(), false);
        TModalDialog::QueueScript([&](QDialog& d) {
            ExpectWindowFits(d, "user-import-" + font);
            d.reject();
        });
        std::vector<std::string> lines = {"Студенты:", "Иванов\tИван\tИванович"};
        bool generate = true;
        TUserImportForm::OpenModal(lines, lines, true, -1, generate);
    });
}

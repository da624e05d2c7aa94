// The user editor and the password dialog: their OK rules, the generate box, the remembered
// choice and the question before an empty password.

#include <QApplication>
#include <QLabel>
#include <QTest>

#include "mod/oxelToolsVisual/UserDialogs.h"
#include "mod/oxelToolsVisual/tests/ToolsVisualTestSupport.h"
#include "testing/UiTestEnvironment.h"
#include "testing/WindowChecks.h"

namespace {

// The generate choice outlives the window that set it, so a test that leaves the box unticked
// would change how the next test's editor opens. SetUp puts it back to ticked after the base class
// has done its own setup.
class UserDialogsTest : public TUiTest {
protected:
    void SetUp() override
    {
        TUiTest::SetUp();
        TUserEditorForm::SetRememberedGenerate(true);
    }
};

// The name and password strings go both ways: OpenModal takes them as the starting values and the
// tests read the outcome from the same fields.
struct TEditorResult {
    bool Ok;
    std::string Last, First, Middle, Password;
    bool Generate;
};

// Opens the user editor and returns what it handed back. The script is queued before OpenModal
// because that call returns only once the window is closed; so a script has to end by accepting or
// rejecting the dialog.
TEditorResult OpenEditor(bool passwordVisible, bool generationAllowed, TDialogScript script,
                         std::string last = {})
{
    TEditorResult r{false, std::move(last), "", "", "", false};
    TModalDialog::QueueScript(std::move(script));
    r.Ok = TUserEditorForm::OpenModal(r.Last, r.First, r.Middle, r.Password, passwordVisible,
                                      generationAllowed, r.Generate, "Добавить пользователя",
                                      "Добавить");
    return r;
}

}  // namespace

TEST_F(UserDialogsTest, OkRulesOfTheEditorAndThePasswordDialog)
{
    // The rows pin these rules: the last name is required, a middle name needs a first name,
    // blanks around a name are accepted but one inside is not, and the password must equal its
    // confirmation. A colon or a leading blank spoils a password even when both fields agree,
    // while two empty fields are accepted.
    const struct {
        const char *last, *first, *middle, *password, *confirm;
        bool ok;
    } cases[] = {
        {"Иванов", "", "", "", "", true},
        {" Иванов ", "Иван", "Иванович", "пароль", "пароль", true},
        {"", "Иван", "Иванович", "", "", false},
        {"Иванов", "", "Иванович", "", "", false},
        {"Ива нов", "", "", "", "", false},
        {"Иванов", "", "", "раз", "два", false},
        {"Иванов", "", "", "a:b", "a:b", false},
        {"Иванов", "", "", " a", " a", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UserEditorAcceptable(c.last, c.first, c.middle, c.password, c.confirm), c.ok)
            << c.last << "|" << c.first << "|" << c.middle << "|" << c.password;
        // The password dialog must judge a password as the editor does beside a valid name. c.ok
        // can't be the expected value here: the row with an empty last name has ok false, yet its
        // two empty passwords are acceptable.
        EXPECT_EQ(PasswordAcceptable(c.password, c.confirm),
                  UserEditorAcceptable("Иванов", "", "", c.password, c.confirm))
            << c.password;
    }
}

TEST_F(UserDialogsTest, EditorReturnsTrimmedNamesAndTheTypedPassword)
{
    const TEditorResult r = OpenEditor(true, false, [](QDialog& d) {
        // The last name is still empty, which alone keeps OK off.
        EXPECT_FALSE(Button(d, "btnOk").isEnabled());
        EXPECT_FALSE(Child<QCheckBox>(d, "cbGeneratePassword").isVisible());
        EXPECT_EQ(Button(d, "btnOk").text().toStdString(), "Добавить");
        Type(d, "edtLastName", " Иванов ");
        Type(d, "edtFirstName", "Иван");
        Type(d, "edtMiddleName", "Иванович");
        Type(d, "edtPassword", " пароль");
        // Differs from the password only in the case of its last letter, so the comparison has to
        // be case-sensitive.
        Type(d, "edtPasswordConfirm", " паролЬ");
        EXPECT_FALSE(Button(d, "btnOk").isEnabled());
        Type(d, "edtPasswordConfirm", " пароль");
        EXPECT_FALSE(Button(d, "btnOk").isEnabled());  // a leading blank
        Type(d, "edtPassword", "пароль");
        Type(d, "edtPasswordConfirm", "пароль");
        // click() does nothing on a disabled button, so r.Ok below also shows that the last edit
        // enabled OK.
        Button(d, "btnOk").click();
    });
    EXPECT_TRUE(r.Ok);
    // The name was typed with a blank on both sides; names are trimmed on return, whereas a
    // password with a leading blank is refused rather than trimmed.
    EXPECT_EQ(r.Last, "Иванов");
    EXPECT_EQ(r.Middle, "Иванович");
    EXPECT_EQ(r.Password, "пароль");
}

TEST_F(UserDialogsTest, EnteringAPasswordUnticksTheBoxAndTickingEmptiesTheEdits)
{
    const TEditorResult r = OpenEditor(true, true, [](QDialog& d) {
        auto& box = Child<QCheckBox>(d, "cbGeneratePassword");
        EXPECT_TRUE(box.isChecked());
        // While the box is ticked the Tab key passes over the password field, but a mouse click
        // can still enter it.
        EXPECT_EQ(Edit(d, "edtPassword").focusPolicy(), Qt::ClickFocus);
        Type(d, "edtLastName", "Иванов");
        // Entering the field is what unticks the box, before any text is typed. Pending events are
        // processed first because the focus change may arrive only once the window becomes active.
        Edit(d, "edtPassword").setFocus();
        QApplication::processEvents();
        EXPECT_FALSE(box.isChecked());
        EXPECT_EQ(Edit(d, "edtPassword").focusPolicy(), Qt::StrongFocus);
        Type(d, "edtPassword", "раз");
        Type(d, "edtPasswordConfirm", "раз");
        // Ticking the box again must drop both typed texts, or a generated password would compete
        // with a typed one.
        box.click();
        EXPECT_TRUE(box.isChecked());
        EXPECT_TRUE(Edit(d, "edtPassword").text().isEmpty());
        EXPECT_TRUE(Edit(d, "edtPasswordConfirm").text().isEmpty());
        box.click();  // unticked again: the user means to type one
        Button(d, "btnCancel").click();
    });
    EXPECT_FALSE(r.Ok);
    // The box's final state is remembered even when cancelled.
    EXPECT_FALSE(TUserEditorForm::RememberedGenerate());
    // A second window in the same test, with no SetUp in between, shows that the remembered choice
    // really reaches the next editor.
    OpenEditor(true, true, [](QDialog& d) {
        EXPECT_FALSE(Child<QCheckBox>(d, "cbGeneratePassword").isChecked());
        d.reject();
    });
}

// A screen reader's toggle of the box empties and passes over the password fields as a click
// does, and unticking it opens them.
TEST_F(UserDialogsTest, TheGenerateBoxFollowsAssistiveToolsAsItFollowsClicks)
{
    OpenEditor(true, true, [](QDialog& d) {
        // No password typed yet: ticking the box would empty it, which no untick brings back.
        Type(d, "edtLastName", "Иванов");
        // The lambda describes the state to compare as focus policy and text. With the empty field
        // it gives "2 " for Qt::ClickFocus while the box is ticked and "11 " for Qt::StrongFocus
        // once it is unticked.
        ExpectTogglesAsClicks(d, [&d] {
            QLineEdit& password = Edit(d, "edtPassword");
            return std::to_string(password.focusPolicy()) + " " + password.text().toStdString();
        });
        d.reject();
    });
}

TEST_F(UserDialogsTest, EditingANameShowsNoPasswordPartAndAShorterWindow)
{
    // Height of the full editor, measured in a first window that is then cancelled, as the
    // reference for the window without the password part.
    int withPassword = 0;
    OpenEditor(true, true, [&](QDialog& d) {
        withPassword = d.sizeHint().height();
        d.reject();
    });
    const TEditorResult r = OpenEditor(
        false, false,
        [&](QDialog& d) {
            EXPECT_FALSE(Child<QWidget>(d, "pnlPassword").isVisible());
            EXPECT_LT(d.sizeHint().height(), withPassword);
            // The last name "Петров" was passed in, so OK is available before anything is typed;
            // the hidden password fields are empty and equal, and don't block it.
            EXPECT_TRUE(Button(d, "btnOk").isEnabled());
            Type(d, "edtFirstName", "Пётр");
            Button(d, "btnOk").click();
        },
        "Петров");
    EXPECT_TRUE(r.Ok);
    EXPECT_EQ(r.Last + " " + r.First, "Петров Пётр");
    EXPECT_TRUE(TUserEditorForm::RememberedGenerate());  // no box, nothing remembered
}

TEST_F(UserDialogsTest, AnEmptyPasswordIsSetOnlyAfterTheQuestion)
{
    for (const TMessageButton answer : {mbNo, mbYes}) {
        // The list of shown messages would otherwise carry over from the mbNo round, and the check
        // for exactly one message would fail in the mbYes round.
        TMessageBox::ClearShown();
        bool stillOpen = false;
        // Capturing locals by reference is fine here, as the script runs inside OpenModal, while
        // they are still alive.
        TModalDialog::QueueScript([&](QDialog& d) {
            EXPECT_FALSE(Edit(d, "edtCurrentPassword").isVisible());
            EXPECT_TRUE(Edit(d, "edtUserName").isVisible());
            // Only the current password's row is gone: no label without its field.
            for (QLabel* label : d.findChildren<QLabel*>())
                EXPECT_EQ(label->isVisible(), label->buddy()->isVisible())
                    << label->text().toStdString();
            EXPECT_EQ(Edit(d, "edtUserName").text().toStdString(), "Иванов (Студенты)");
            EXPECT_TRUE(Button(d, "btnOk").isEnabled());
            // The question appears inside the click on OK, so its answer has to be set beforehand.
            TMessageBox::SetNextAnswer(answer);
            Button(d, "btnOk").click();
            // After Yes the click has already accepted the dialog. After No the result is not
            // Accepted and the window is still open, so the script must reject it itself or
            // OpenModal would not return.
            stillOpen = d.result() != QDialog::Accepted;
            if (stillOpen)
                d.reject();
        });
        // Marker values that show what the dialog writes back. "x" survives both rounds because
        // the current password isn't asked for; "y" becomes empty after Yes and stays after No.
        std::string current = "x", password = "y";
        const bool ok =
            TEnterPasswordForm::OpenModal("Иванов (Студенты)", false, current, password);
        EXPECT_EQ(ok, answer == mbYes);
        EXPECT_EQ(stillOpen, answer == mbNo);
        // ASSERT rather than EXPECT, since element 0 is read next and an empty list must stop the
        // test here.
        ASSERT_EQ(TMessageBox::Shown().size(), 1u);
        EXPECT_EQ(TMessageBox::Shown()[0].Text,
                  "Для указанного пользователя будет установлен пустой пароль. Продолжить?");
        EXPECT_EQ(TMessageBox::Shown()[0].Title, "Подтверждение");
        EXPECT_EQ(current, "x");
        EXPECT_EQ(password, ok ? "" : "y");
    }
}

TEST_F(UserDialogsTest, PasswordDialogWithTheCurrentPassword)
{
    TModalDialog::QueueScript([](QDialog& d) {
        EXPECT_TRUE(Edit(d, "edtCurrentPassword").isVisible());
        // The colon would be refused in a new password, but the current one is passed on exactly
        // as typed.
        Type(d, "edtCurrentPassword", "старый:\\");  // never validated
        Type(d, "edtPassword", "новый");
        // The confirmation is still empty and doesn't match "новый" yet.
        EXPECT_FALSE(Button(d, "btnOk").isEnabled());
        Type(d, "edtConfirm", "новый");
        Button(d, "btnOk").click();
    });
    std::string current, password;
    EXPECT_TRUE(TEnterPasswordForm::OpenModal("Иванов", true, current, password));
    EXPECT_EQ(current, "старый:\\");
    EXPECT_EQ(password, "новый");
    // The question belongs to an empty new password only; a filled one is accepted directly.
    EXPECT_TRUE(TMessageBox::Shown().empty());
}

TEST_F(UserDialogsTest, WindowLooks)
{
    // The font goes into the name given to each check, so a failure tells which window at which
    // font didn't fit. The scripts only measure and cancel, and the results of OpenModal are
    // ignored.
    AtTestFonts([](const std::string& font) {
        OpenEditor(true, true, [&](QDialog& d) {
            ExpectWindowFits(d, "user-editor-" + font);
            d.reject();
        });
        // The editor without its password part is a different, shorter layout and is checked under
        // its own name.
        OpenEditor(false, false, [&](QDialog& d) {
            ExpectWindowFits(d, "user-editor-name-" + font);
            d.reject();
        });
        TModalDialog::QueueScript([&](QDialog& d) {
            ExpectWindowFits(d, "enter-password-" + font);
            d.reject();
        });
        std::string current, password;
        TEnterPasswordForm::OpenModal("Иванов Иван Иванович (Студенты)", true, current, password);
    });
}

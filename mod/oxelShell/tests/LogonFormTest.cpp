// The logon dialog: its fields, the rule of "Войти", what it hands back, its focus and its
// looks.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>

#include "mod/oxelShell/LogonForm.h"
#include "mod/oxelSystem/ProgramInfo.h"
#include "tech/ui/FormUtils.h"
#include "testing/UiTestEnvironment.h"
#include "testing/WindowChecks.h"
#include "testing/WindowPlacement.h"

namespace {

class TLogonFormTest : public TUiTest {};

QLineEdit& Edit(QDialog& d, const char* name)
{
    // Callers pass the object name of a field the dialog has; the expectation names one that is
    // not found.
    auto* edit = d.findChild<QLineEdit*>(name);
    EXPECT_NE(edit, nullptr) << name;
    return *edit;
}

QPushButton& Button(QDialog& d, const char* name)
{
    auto* button = d.findChild<QPushButton*>(name);
    EXPECT_NE(button, nullptr) << name;
    return *button;
}

void Type(QDialog& d, const char* field, const char* text)
{
    // As typed: textChanged and textEdited both fire.
    QLineEdit& edit = Edit(d, field);
    // Selecting everything makes insert replace the old text. QLineEdit::setText would not do
    // here, as it does not emit textEdited.
    edit.selectAll();
    edit.insert(QString::fromUtf8(text));
}

TEST_F(TLogonFormTest, Fields)
{
    TLogonForm form;
    EXPECT_EQ(form.windowTitle().toStdString(), "Вход в сеть Оксел");
    EXPECT_EQ(Edit(form, "edtName").maxLength(), 356);
    EXPECT_EQ(Edit(form, "edtGroup").maxLength(), 50);
    EXPECT_EQ(Edit(form, "edtPassword").maxLength(), 50);
    EXPECT_EQ(Edit(form, "edtPassword").echoMode(), QLineEdit::Password);
    EXPECT_EQ(Button(form, "btnOk").text().toStdString(), "Войти");
    EXPECT_TRUE(Button(form, "btnOk").isDefault());
    EXPECT_EQ(Button(form, "btnCancel").text().toStdString(), "Отмена");
}

TEST_F(TLogonFormTest, OkFollowsEveryField)
{
    // The steps build on one another: each Type replaces one field and leaves the others as they
    // were, so every check turns on the field changed last.
    TLogonForm form;
    form.show();
    QPushButton& ok = Button(form, "btnOk");
    EXPECT_FALSE(ok.isEnabled());
    Type(form, "edtName", "Иванов");
    EXPECT_FALSE(ok.isEnabled()) << "no group";
    Type(form, "edtGroup", "Груп");
    // The password is still empty at this point, so only the name and the group decide.
    EXPECT_TRUE(ok.isEnabled());
    Type(form, "edtGroup", "Груп:па");
    EXPECT_FALSE(ok.isEnabled()) << "a colon";
    // The group is made valid again first, so that the blank name alone can disable the button
    // below.
    Type(form, "edtGroup", "Группа");
    Type(form, "edtName", "   ");
    EXPECT_FALSE(ok.isEnabled()) << "blanks only";
    Type(form, "edtName", "И");
    Type(form, "edtPassword", "x");
    EXPECT_TRUE(ok.isEnabled());

    // Enter with "Войти" disabled leaves the dialog open.
    Type(form, "edtName", " ");
    QTest::keyClick(&Edit(form, "edtName"), Qt::Key_Return);
    // Rejected is also the result of a dialog that has not finished, so the visibility check below
    // is what shows that it stayed open.
    EXPECT_EQ(form.result(), QDialog::Rejected);
    EXPECT_TRUE(form.isVisible());
}

TEST_F(TLogonFormTest, ReturnsNormalisedNamesAndThePasswordAsTyped)
{
    // The user and the group start with other values, which shows that the dialog's values replace
    // them.
    std::string user = "Иванов", password, group = "Группа";
    TModalDialog::QueueScript([](QDialog& d) {
        Type(d, "edtName", "  Петров   Пётр  ");
        Type(d, "edtGroup", " 10  класс ");
        Type(d, "edtPassword", " па  роль ");
        Button(d, "btnOk").click();
    });
    ASSERT_TRUE(GetLogonInfo(user, password, group));
    // Outer blanks are cut and each inner run becomes one blank: "  Петров   Пётр  " turns into
    // "Петров Пётр". The password keeps its outer blanks and the double one inside.
    EXPECT_EQ(user, "Петров Пётр");
    EXPECT_EQ(group, "10 класс");
    EXPECT_EQ(password, " па  роль ");
}

// Enter in any field logs on, whatever order the desktop gives the buttons ("Отмена" first on
// GNOME's and XFCE's) and after Tab has been through the buttons and back.
TEST_F(TLogonFormTest, EnterInEachFieldLogsOn)
{
    for (const QDialogButtonBox::ButtonLayout order : kButtonOrders)
        for (const char* field : {"edtName", "edtGroup", "edtPassword"})
            for (const bool tabbed : {false, true}) {
                const std::string what = std::string(TButtonOrder::Name(order)) + ", " + field +
                                         (tabbed ? ", after Tab through the buttons" : "");
                // Made before GetLogonInfo opens the dialog and kept until the end of this pass,
                // so the button order is in force while the dialog exists.
                const TButtonOrder desktop(order);
                // All three values are filled in so that "Войти" is enabled from the start;
                // otherwise Enter would do nothing in any field.
                std::string user = "Иванов", password = "secret", group = "Группа";
                TModalDialog::QueueScript([&](QDialog& d) {
                    QLineEdit& edit = Edit(d, field);
                    d.activateWindow();
                    // Inside the script a failed ASSERT leaves only the lambda, not the test.
                    ASSERT_TRUE(QTest::qWaitForWindowActive(&d)) << what;
                    // In a Qt dialog an auto-default button becomes the default one while it has
                    // the focus. Passing through "Отмена" last checks that the default goes back
                    // to "Войти" once a field has the focus again.
                    if (tabbed)
                        for (const char* button : {"btnOk", "btnCancel"})
                            Button(d, button).setFocus(Qt::TabFocusReason);
                    edit.setFocus(Qt::TabFocusReason);
                    QTest::keyClick(&edit, Qt::Key_Return);
                });
                // If Enter had reached "Отмена", the call would return false.
                EXPECT_TRUE(GetLogonInfo(user, password, group)) << what;
            }
}

TEST_F(TLogonFormTest, CancelChangesNothing)
{
    std::string user = "Иванов", password = "old", group = "Группа";
    TModalDialog::QueueScript([](QDialog& d) {
        // Two fields are edited before cancelling, so a dialog that wrote its values back too
        // early would show in the comparisons below.
        Type(d, "edtName", "Петров");
        Type(d, "edtPassword", "new");
        Button(d, "btnCancel").click();
    });
    EXPECT_FALSE(GetLogonInfo(user, password, group));
    EXPECT_EQ(user, "Иванов");
    EXPECT_EQ(password, "old");
    EXPECT_EQ(group, "Группа");
}

TEST_F(TLogonFormTest, FocusOnThePasswordWhenANameIsProposed)
{
    for (const char* proposed : {"Иванов", ""}) {
        std::string user = proposed, password, group = "Группа";
        std::string focused;
        TModalDialog::QueueScript([&](QDialog& d) {
            // The focus is read only after pending events have been handled, since showing the
            // dialog may still be settling it.
            QApplication::processEvents();
            // The dialog's own focusWidget is asked, which does not depend on its window being the
            // active one.
            focused = d.focusWidget() ? d.focusWidget()->objectName().toStdString() : "";
            EXPECT_EQ(Edit(d, "edtName").text().toStdString(), proposed);
            EXPECT_EQ(Edit(d, "edtGroup").text().toStdString(), "Группа");
            d.reject();
        });
        GetLogonInfo(user, password, group);
        // *proposed is the first character, which is zero for the empty name: "Иванов" expects the
        // focus on edtPassword, "" on edtName.
        EXPECT_EQ(focused, *proposed ? "edtPassword" : "edtName") << proposed;
    }
}

TEST_F(TLogonFormTest, SiteLinkOpensTheLogonPage)
{
    ClearShellOpenRequests();
    TLogonForm form;
    auto* site = form.findChild<QLabel*>("lblSite");
    ASSERT_NE(site, nullptr);
    // By the keyboard: Tab reaches the link, Enter follows it.
    form.show();
    // The label can take the keyboard focus only in an active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    const std::vector<QWidget*> chain = WindowChecks::TabChain(form);
    EXPECT_NE(std::find(chain.begin(), chain.end(), site), chain.end());
    site->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    QTest::keyClick(site, Qt::Key_Return);
    // The full list is compared, so one key press must lead to exactly one request.
    EXPECT_EQ(ShellOpenRequests(), (std::vector<std::string>{TProgramInfo::GetWebsiteUrl() +
                                                             "redirect-from-netclient-logon"}));
    // The address must also stand in the label's text, here built from the constant rather than
    // spelled out.
    EXPECT_NE(site->text().toStdString().find(TProgramInfo::GetWebsiteUrl() + kLogonSitePage),
              std::string::npos);
}

// On a real display under the desktop's platform theme (ctest -L wm: Qt's gtk3 theme, which Qt
// takes by itself on GNOME, XFCE and MATE): Enter in any field logs on, before and after Tab has
// been through the buttons.
using TLogonFormDesktopThemeTest = TLogonFormTest;

TEST_F(TLogonFormDesktopThemeTest, EnterInEachFieldLogsOn)
{
    // The text returned says what is missing and becomes the reason shown for the skip.
    if (const std::string missing = TUiTestEnvironment::MissingTheme(); !missing.empty())
        GTEST_SKIP() << missing;
    for (const char* field : {"edtName", "edtGroup", "edtPassword"})
        for (const bool tabbed : {false, true}) {
            const std::string what =
                std::string(field) + (tabbed ? ", after Tab through the buttons" : "");
            std::string user = "Иванов", password = "secret", group = "Группа";
            TModalDialog::QueueScript([&](QDialog& d) {
                // A real window manager shows and activates windows in its own time, so the script
                // waits for each before it goes on.
                ASSERT_TRUE(WindowPlacement::WaitForExposed(&d)) << what;
                d.activateWindow();
                ASSERT_TRUE(WindowPlacement::WaitForActive(&d)) << what;
                QLineEdit& edit = Edit(d, field);
                edit.setFocus(Qt::TabFocusReason);
                if (tabbed) {
                    QWidget* from = &edit;
                    // Real Tab keys are used here, each sent to the widget that now has the focus.
                    // The loop body runs first because the walk starts at the field itself; it
                    // ends on coming back there, or when the focus is lost or leaves the dialog.
                    do {
                        QTest::keyClick(from, Qt::Key_Tab);
                        from = QApplication::focusWidget();
                    } while (from && from != &edit && from->window() == &d);
                }
                QTest::keyClick(&edit, Qt::Key_Return);
            });
            // True means the dialog was accepted; what names the field and the way taken when it
            // was not.
            EXPECT_TRUE(GetLogonInfo(user, password, group)) << what;
        }
}

TEST_F(TLogonFormTest, WindowLooks)
{
    AtTestFonts([](const std::string& font) {
        // Every field is filled, with a full three-part name, so the fit is checked with text in
        // place.
        std::string user = "Иванов Пётр Сергеевич", password = "secret", group = "Группа";
        TModalDialog::QueueScript([&](QDialog& d) { ExpectWindowFits(d, "logon-form-" + font); });
        // The result is ignored: only the look of the window matters here.
        GetLogonInfo(user, password, group);
    });
}

}  // namespace

// The About box and the list of loaded modules: texts, the links, the modules button only in
// the modular program, the names as listed, and their looks.

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>

#include "mod/oxelShell/AboutForm.h"
#include "mod/oxelSystem/ProgramInfo.h"
#include "tech/core/ProcessUtils.h"
#include "tech/ui/FormUtils.h"
#include "testing/UiTestEnvironment.h"
#include "testing/WindowChecks.h"

namespace {

class TAboutFormTest : public TUiTest {};

// The modular program for a scope.
struct TModular {
    TModular() { SetUsingPackages(true); }
    // Running in the destructor, the reset also happens when a failed ASSERT leaves the test
    // early. It sets false rather than the earlier value, so these scopes must not be nested.
    ~TModular() { SetUsingPackages(false); }
};

std::string LabelText(QDialog& d, const char* name)
{
    // A missing label is reported by its name and read as empty text, so the caller's comparison
    // fails too instead of crashing.
    auto* label = d.findChild<QLabel*>(name);
    EXPECT_NE(label, nullptr) << name;
    return label ? label->text().toStdString() : "";
}

TEST_F(TAboutFormTest, Texts)
{
    TAboutForm form("page/", "Подзаголовок");
    EXPECT_EQ(form.windowTitle().toStdString(), "О программе");
    EXPECT_EQ(LabelText(form, "lblProgramTitle"), "Оксел");
    EXPECT_EQ(LabelText(form, "lblSubheading"), "Подзаголовок");
    EXPECT_EQ(LabelText(form, "lblVersion"), "Версия " + TProgramInfo::GetVersion());
    EXPECT_EQ(LabelText(form, "lblCopyright"), TProgramInfo::GetCopyright());
    EXPECT_EQ(LabelText(form, "lblSiteCaption"), "Веб-сайт:");
    auto* close = form.findChild<QPushButton*>("btnOk");
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->text().toStdString(), "Закрыть");
    EXPECT_TRUE(close->isDefault());
}

TEST_F(TAboutFormTest, LinksOpenTheSitesPages)
{
    TAboutForm form("page/", "");
    const std::string site = TProgramInfo::GetWebsiteUrl();
    // The whole list of requests is compared at the end, so anything recorded earlier has to go
    // first.
    ClearShellOpenRequests();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    const std::vector<QWidget*> chain = WindowChecks::TabChain(form);
    for (const char* name : {"lblSite", "lblThirdParties"}) {
        auto* label = form.findChild<QLabel*>(name);
        ASSERT_NE(label, nullptr);
        // By the keyboard: Tab reaches the link, Enter follows it.
        EXPECT_NE(std::find(chain.begin(), chain.end(), label), chain.end()) << name;
        label->setFocus(Qt::TabFocusReason);
        // Lets pending focus events be handled before the key is sent.
        QApplication::processEvents();
        QTest::keyClick(label, Qt::Key_Return);
    }
    // The order is that of the loop: lblSite opens the page given to the constructor,
    // lblThirdParties a fixed one.
    EXPECT_EQ(ShellOpenRequests(),
              (std::vector<std::string>{site + "page/", site + "third_parties/"}));
}

TEST_F(TAboutFormTest, ModulesButtonOnlyInTheModularProgram)
{
    {
        // Built before TModular switches the setting on, and destroyed before the second form is
        // made.
        TAboutForm form("", "");
        EXPECT_EQ(form.findChild<QPushButton*>("btnModules"), nullptr);
    }
    TModular modular;
    TAboutForm form("", "");
    auto* modules = form.findChild<QPushButton*>("btnModules");
    ASSERT_NE(modules, nullptr);
    EXPECT_EQ(modules->text().toStdString(), "Модули...");
    std::string count;
    // Queued before the click, because a modal dialog holds the click until it closes; count is
    // therefore filled when click returns.
    TModalDialog::QueueScript([&](QDialog& d) { count = LabelText(d, "lblModuleCount"); });
    modules->click();
    EXPECT_EQ(count, "Загружено модулей: " + std::to_string(LoadedModuleNames().size()));
}

TEST_F(TAboutFormTest, ModuleNames)
{
    // Only three of the six paths remain: libc, the loader and the vdso are dropped. The directory
    // and everything from ".so" on are cut, so "libquarShell.so.1.2" gives "libquarShell", while
    // the "lib" prefix stays. The result is sorted: wsTestTool comes third in the input among the
    // kept names' paths but ends up last.
    EXPECT_EQ(ModuleNamesOf({"/opt/oxel/lib/liboxelShell.so", "/usr/lib/x86_64-linux-gnu/libc.so.6",
                             "/home/u/.cache/oxel/ModCache/wsTestTool.so", "linux-vdso.so.1",
                             "/opt/oxel/lib/libquarShell.so.1.2", "/lib64/ld-linux-x86-64.so.2"}),
              (std::vector<std::string>{"liboxelShell", "libquarShell", "wsTestTool"}));

    // This test program's own libraries, never the program itself.
    const std::vector<std::string> loaded = LoadedModuleNames();
    EXPECT_TRUE(std::is_sorted(loaded.begin(), loaded.end()));
    EXPECT_NE(std::find(loaded.begin(), loaded.end(), "liboxelShell"), loaded.end());
    EXPECT_NE(std::find(loaded.begin(), loaded.end(), "libtech_core"), loaded.end());
    // Here the search must run to the end without a match.
    EXPECT_EQ(std::find(loaded.begin(), loaded.end(), "oxelShell_tests"), loaded.end());
}

TEST_F(TAboutFormTest, ModuleListShowsOneNamePerLine)
{
    TModuleForm form({"a", "b", "c"});
    EXPECT_EQ(form.windowTitle().toStdString(), "Модули");
    EXPECT_EQ(LabelText(form, "lblModuleCount"), "Загружено модулей: 3");
    auto* list = form.findChild<QPlainTextEdit*>("memModules");
    ASSERT_NE(list, nullptr);
    // Three names give two line breaks: none follows the last name.
    EXPECT_EQ(list->toPlainText().toStdString(), "a\nb\nc");
    EXPECT_TRUE(list->isReadOnly());
}

TEST_F(TAboutFormTest, WindowLooks)
{
    // Needed for the About box to be checked with its modules button in place.
    TModular modular;
    AtTestFonts([](const std::string& font) {
        // Each script is queued just before the dialog it is meant for, so the two checks meet
        // their own windows. The font's name keeps the results of different fonts apart.
        TModalDialog::QueueScript([&](QDialog& d) { ExpectWindowFits(d, "about-form-" + font); });
        TAboutForm::OpenModal("redirect-from-netclient-about", "Система тестирования");
        TModalDialog::QueueScript([&](QDialog& d) { ExpectWindowFits(d, "module-form-" + font); });
        TModuleForm::OpenModal();
    });
}

}  // namespace

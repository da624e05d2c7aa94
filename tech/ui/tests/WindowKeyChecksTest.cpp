// The window checks that keep a window usable by keyboard and screen reader: check boxes and
// radio buttons toggled by assistive tools, commands and links a key reaches, menu letters and
// the labels of combo boxes.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <functional>
#include <string>
#include <vector>

#include "tech/ui/FormUtils.h"
#include "tech/ui/KeyRoutes.h"
#include "testing/UiTestEnvironment.h"
#include "testing/WindowChecks.h"

namespace {

class WindowKeyChecksTest : public TUiTest {};

// Joins the faults of one FindWindowFaults pass, one a line, so that a test can look for a message
// with find() and print them all when it is not there. A window without faults gives an empty
// string.
std::string KeyChecksFaultText(QWidget& window)
{
    std::string text;
    for (const std::string& fault : FindWindowFaults(window))
        text += fault + "\n";
    return text;
}

// The failures body reports, one a line.
std::string KeyChecksFailures(const std::function<void()>& body)
{
    ::testing::TestPartResultArray results;
    {
        // Failures are intercepted only while this object lives, so body runs inside the inner
        // block and the results are read after it. What it catches does not fail the running test,
        // and the caller's own EXPECTs report as usual again. Failures raised on other threads are
        // not caught.
        const ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        body();
    }
    std::string text;
    for (int i = 0; i < results.size(); ++i)
        text += std::string(results.GetTestPartResult(i).message()) + "\n";
    return text;
}

}  // namespace

// A window whose owner follows a box's clicks only shows the box ticked and stays as it was;
// one that follows the state reacts alike to both routes.
TEST_F(WindowKeyChecksTest, TogglesAsAssistiveToolsDoAreComparedWithClicks)
{
    // Box is a lone check box. FirstRadio is a pair with neither button checked, and SecondRadio
    // is a pair whose first button is checked before the owner connects to it.
    enum class TKind { Box, FirstRadio, SecondRadio };
    struct TCase {
        const char* Name;
        TKind Kind;
        bool FollowsState;
    };
    const TCase cases[] = {
        {"box, clicks only", TKind::Box, false},
        {"box, state", TKind::Box, true},
        {"radio of a set none is checked in, clicks only", TKind::FirstRadio, false},
        {"radio of a set none is checked in, state", TKind::FirstRadio, true},
        {"radio beside a checked one, clicks only", TKind::SecondRadio, false},
        {"radio beside a checked one, state", TKind::SecondRadio, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QDialog d;
        auto* layout = new QVBoxLayout(&d);
        auto* answer = new QPushButton("&Ответить", &d);
        answer->setObjectName("btnAnswer");
        std::vector<QAbstractButton*> marks;
        if (c.Kind == TKind::Box) {
            marks.push_back(new QCheckBox("&Верно", &d));
        } else {
            marks.push_back(new QRadioButton("&Первый", &d));
            marks.push_back(new QRadioButton("&Второй", &d));
        }
        int chosen = 0;  // what the owner made of the marks (one bit a mark): its data
        // Reads the marks at the time it runs, as it captures by reference. With only the second
        // radio checked, chosen becomes 1 << 1 = 2 and the answer button is enabled; with nothing
        // checked it is 0 and the button is disabled.
        auto update = [&] {
            chosen = 0;
            for (size_t i = 0; i < marks.size(); ++i)
                chosen |= marks[i]->isChecked() ? 1 << i : 0;
            answer->setEnabled(chosen != 0);
        };
        if (c.Kind == TKind::SecondRadio)
            marks[0]->setChecked(true);
        // Nothing is connected yet, so the first state has to be taken over by hand; otherwise
        // chosen would be 0 beside a radio already checked.
        update();
        // Qt emits toggled on every change of the checked state, setChecked() included, but
        // clicked only when the button is activated. An owner connected to clicked therefore
        // misses a state that is set directly.
        for (QAbstractButton* m : marks) {
            layout->addWidget(m);
            if (c.FollowsState)
                QObject::connect(m, &QAbstractButton::toggled, &d, update);
            else
                QObject::connect(m, &QAbstractButton::clicked, &d, update);
        }
        layout->addWidget(answer);
        d.show();
        // For a lone box the first and the last mark are the same one, so both entries hold its
        // state.
        const std::vector<bool> before = {marks[0]->isChecked(), marks.back()->isChecked()};
        // Gives the check the owner's data as text, for example "chosen 2", so that a reaction
        // shows as a changed string.
        auto observe = [&] { return "chosen " + std::to_string(chosen); };
        // Some cases are meant to fail the check, so its failures are collected as text instead of
        // failing this test.
        const std::string failures = KeyChecksFailures([&] { ExpectTogglesAsClicks(d, observe); });
        // Each mark a toggle can change is found, when its owner follows clicks only.
        for (size_t i = 0; i < marks.size(); ++i) {
            const std::string fault = WindowChecks::Describe(*marks[i]) +
                                      " toggled as assistive tools do: the window does not react";
            // The first radio of SecondRadio is already checked, and checking it again changes
            // nothing, so no fault is expected for it even when the owner follows clicks only. For
            // the second radio of that case one is.
            const bool expected = !c.FollowsState && !(c.Kind == TKind::SecondRadio && i == 0);
            EXPECT_EQ(failures.find(fault) != std::string::npos, expected) << i << "\n" << failures;
        }
        // The marks end as they began, but the first radio of a set none was checked in.
        if (c.Kind == TKind::FirstRadio) {
            // A click cannot clear the checked button of an exclusive set, so once one has been
            // checked the set does not return to none.
            EXPECT_TRUE(marks[0]->isChecked());
        } else {
            EXPECT_EQ(marks[0]->isChecked(), before[0]);
            EXPECT_EQ(marks.back()->isChecked(), before[1]);
        }
    }
}

TEST_F(WindowKeyChecksTest, FindsCommandsAndLinksNoKeyReaches)
{
    QMainWindow w;
    QMenu* file = w.menuBar()->addMenu("&Файл");
    auto* central = new QWidget(&w);
    auto* layout = new QVBoxLayout(central);
    w.setCentralWidget(central);
    // Tool makes a tool button with a default action; otherwise a name starting with "chk" makes a
    // check box and the rest are push buttons. InMenu matters only for tool buttons and Route only
    // for check boxes, which ignore Caption and Shortcut. Fault tells whether the window check
    // must report the button as reached by no key.
    struct TCase {
        const char* Name;
        const char* Caption;
        bool Tool, Focus, Fault;
        const char* Shortcut = "";
        bool InMenu = false;
        const char* Route = "";
    };
    // tbIconLetter has neither a shortcut nor a menu entry, and the letter in its caption does not
    // count, as the button shows only its icon. tbMenu passes with no shortcut of its own because
    // the same action is in the menu.
    const TCase cases[] = {
        {"btnFocus", "Готово", false, true, false},
        {"btnFlat", "Добавить", false, false, true},
        {"btnFlatLetter", "&Удалить", false, false, false},
        {"btnFlatKey", "Очистить", false, false, false, "Ctrl+Del"},
        {"chkMark", "", false, false, true},
        {"chkMarkByKey", "", false, false, false, "", false, "F7"},
        {"tbBare", "Печать", true, false, true},
        {"tbShortcut", "Печать", true, false, false, "Ctrl+P"},
        {"tbMenu", "Отчет", true, false, false, "", true},
        {"tbIconLetter", "&Матрица", true, false, true},
    };
    for (const TCase& c : cases) {
        QAbstractButton* b = nullptr;
        if (c.Tool) {
            auto* tool = new QToolButton(central);
            auto* action = new QAction(QString::fromUtf8(c.Caption), tool);
            action->setShortcut(QKeySequence(QString::fromUtf8(c.Shortcut)));
            if (c.InMenu)
                file->addAction(action);
            tool->setDefaultAction(action);
            tool->setToolButtonStyle(Qt::ToolButtonIconOnly);
            // Must follow setDefaultAction, which takes the button's icon from the action and
            // would replace this one with the action's empty icon.
            tool->setIcon(w.style()->standardIcon(QStyle::SP_FileIcon));
            tool->setAccessibleName(QString::fromUtf8(c.Caption).remove(u'&'));
            b = tool;
        } else if (std::string(c.Name).starts_with("chk")) {
            b = new QCheckBox(central);
            b->setAccessibleName(QString::fromUtf8("Правильный ответ"));
            // Called for both check boxes: chkMark passes an empty sequence, which must not count
            // as a route, and chkMarkByKey passes F7.
            SetKeyRoute(*b, QKeySequence(QString::fromUtf8(c.Route)));
        } else {
            b = new QPushButton(QString::fromUtf8(c.Caption), central);
            b->setShortcut(QKeySequence(QString::fromUtf8(c.Shortcut)));
        }
        b->setObjectName(c.Name);
        // NoFocus is set outright because push buttons and check boxes accept focus by default,
        // and Tab would then reach every one of them.
        b->setFocusPolicy(c.Focus ? Qt::StrongFocus : Qt::NoFocus);
        layout->addWidget(b);
    }
    auto* mouseLink = new QLabel("<a href=\"https://example.org\">Сайт</a>", central);
    mouseLink->setObjectName("lblMouseLink");
    auto* keyLink = new QLabel("<a href=\"https://example.org\">Почта</a>", central);
    keyLink->setObjectName("lblKeyLink");
    // By default a QLabel opens its links by mouse only; these flags add the keyboard, which is
    // the one difference between the two labels that matters here.
    keyLink->setTextInteractionFlags(Qt::TextBrowserInteraction);
    for (QLabel* l : {mouseLink, keyLink})
        layout->addWidget(l);
    // A tool bar's commands are the window test's to name.
    QToolBar* bar = w.addToolBar("Команды");
    bar->addAction("Экспортировать")->setObjectName("actExport");
    // The tool bar creates the button for the action itself, so it has to be looked up before it
    // can be named.
    bar->widgetForAction(bar->actions().front())->setObjectName("tbExport");
    w.show();
    const std::string faults = KeyChecksFaultText(w);
    for (const TCase& c : cases) {
        const std::string fault = std::string(c.Name) + " is reached by no key";
        EXPECT_EQ(faults.find(fault) != std::string::npos, c.Fault) << c.Name << "\n" << faults;
    }
    EXPECT_EQ(faults.find("tbExport is reached by no key"), std::string::npos) << faults;
    // The general check passes over this button, but asking for it by name must report it. The
    // macro passes only if the statement yields exactly one non-fatal failure containing the text.
    EXPECT_NONFATAL_FAILURE(ExpectKeysReach(w, {"tbExport"}), "tbExport is reached by no key");
    // Called without a wrapper, so any failure fails this test: Ctrl+P reaches the first button
    // and the entry in the first menu reaches the second.
    ExpectKeysReach(w, {"tbShortcut", "tbMenu"});
    EXPECT_NE(faults.find("QLabel lblMouseLink: its link is reached by no key"), std::string::npos)
        << faults;
    EXPECT_EQ(faults.find("lblKeyLink"), std::string::npos) << faults;
}

TEST_F(WindowKeyChecksTest, FindsMenuItemsWithoutTheirOwnLetter)
{
    QMainWindow w;
    QMenu* tools = w.menuBar()->addMenu("Инструменты");
    // In this menu Пользователи and Параметры share П, and Задания has no letter. Журнал lacks one
    // a level deeper, so the check has to go into submenus too.
    tools->addAction("&Пользователи");
    tools->addAction("Задания");
    tools->addAction("&Параметры");
    tools->addSeparator();
    QMenu* more = tools->addMenu("&Еще");
    more->addAction("Журнал");
    QMenu* edit = w.menuBar()->addMenu("&Правка");
    edit->addAction("&Параметры вставки");  // the same letter in another menu is fine
    auto* list = new QLabel("Список", &w);
    list->setObjectName("lblList");
    list->setFocusPolicy(Qt::StrongFocus);
    // Under this policy Qt builds the context menu from the widget's own actions, so the check
    // must find the item although the test makes no QMenu for it.
    list->setContextMenuPolicy(Qt::ActionsContextMenu);
    list->addAction(new QAction("Обновить", list));
    w.setCentralWidget(list);
    w.show();
    const std::string faults = KeyChecksFaultText(w);
    for (const char* expected :
         {"\"Инструменты\" has no Alt letter", "\"Инструменты\" \"Задания\" has no Alt letter",
          "Alt+П is used twice: QMenuBar <unnamed> \"Инструменты\" \"Пользователи\", QMenuBar "
          "<unnamed> \"Инструменты\" \"Параметры\"",
          "\"Еще\" \"Журнал\" has no Alt letter",
          "QLabel lblList context menu \"Обновить\" has no Alt letter"})
        EXPECT_NE(faults.find(expected), std::string::npos) << expected << "\n" << faults;
    // П also marks Правка, the title of the menu this item is in. Letters have to differ only
    // among the items of one menu, so that is no clash either.
    EXPECT_EQ(faults.find("Параметры вставки"), std::string::npos) << faults;

    // A menu built when asked for is checked by itself.
    QMenu context;
    context.addAction("&Открыть");
    context.addAction("&Обновить");
    EXPECT_NONFATAL_FAILURE(ExpectMenuFits(context, "context"), "Alt+О is used twice");
    // Moves the mark from О to б, so the two items no longer share a letter and the same check
    // passes.
    context.actions().back()->setText("О&бновить");
    ExpectMenuFits(context, "context");
}

// Screen readers name a combo box by the label whose buddy it is; the relation holds only for
// a label beside the box (the same parent).
TEST_F(WindowKeyChecksTest, FindsComboBoxesNoLabelIsTheBuddyOf)
{
    QDialog d;
    auto* layout = new QVBoxLayout(&d);
    auto* named = new QComboBox(&d);
    named->setObjectName("cbxNamed");
    // An accessible name alone is not enough for this check: the box has one and is still expected
    // among the faults.
    named->setAccessibleName(QString::fromUtf8("Профиль"));
    auto* tied = new QComboBox(&d);
    tied->setObjectName("cbxTied");
    auto* tiedLabel = new QLabel("&Масштаб:", &d);
    TieLabel(*tiedLabel, *tied);
    auto* panel = new QWidget(&d);
    auto* panelLayout = new QVBoxLayout(panel);
    auto* apart = new QComboBox(panel);
    apart->setObjectName("cbxApart");
    auto* apartLabel = new QLabel("&Вид:", &d);
    // The label belongs to the dialog and the box to the panel, so the box is reported although
    // the two were tied.
    TieLabel(*apartLabel, *apart);
    panelLayout->addWidget(apart);
    for (QWidget* widget : std::vector<QWidget*>{named, tiedLabel, tied, apartLabel, panel})
        layout->addWidget(widget);
    for (QComboBox* c : {named, tied, apart})
        c->addItem("Итоговый");
    d.show();
    const std::string faults = KeyChecksFaultText(d);
    EXPECT_NE(faults.find("QComboBox cbxNamed is the buddy of no label"), std::string::npos)
        << faults;
    EXPECT_NE(faults.find("QComboBox cbxApart is the buddy of no label"), std::string::npos)
        << faults;
    EXPECT_EQ(faults.find("cbxTied"), std::string::npos) << faults;
}

// Captions that come from elsewhere get a letter no other item of their menu has: a word's first
// letter if one is free, else any free letter of the caption.
TEST_F(WindowKeyChecksTest, MenuItemsGetAFreeLetterOfTheirCaption)
{
    // Taken holds lower-case letters and is matched without regard to case: "с" rules out the
    // capital С of a caption.
    struct TCase {
        const char* Caption;
        QSet<QString> Taken;
        const char* Expected;
    };
    // With с taken, "Сменить пароль..." moves on to its second word and marks п, while "Сменить"
    // has no other word and takes its next letter, м. A caption already marked keeps its letter
    // even when that is taken, && stands for a plain ampersand and not a mark, and a caption with
    // no free letter comes back unchanged.
    const TCase cases[] = {
        {"Сменить пароль...", {}, "&Сменить пароль..."},
        {"Сменить пароль...", {"с"}, "Сменить &пароль..."},
        {"Сменить", {"с"}, "С&менить"},
        {"&Готово", {"г"}, "&Готово"},
        {"Вопросы && ответы", {"в"}, "Вопросы && &ответы"},
        {"Да", {"д", "а"}, "Да"},
        {"", {}, ""},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(WithFreeLetter(QString::fromUtf8(c.Caption), c.Taken).toStdString(), c.Expected)
            << c.Caption;

    QMenu menu;
    menu.addAction("&Открыть");
    menu.addAction("Обновить");
    menu.addAction("Открыть в новом окне");
    QMenu* create = menu.addMenu("Создать");
    create->addAction("Тест");
    create->addAction("Текст");
    // Открыть keeps its О, so Обновить falls back to б and "Открыть в новом окне" to the first
    // letter of its second word, в. The submenu starts with its own set of letters: Тест takes Т,
    // and Текст, a single word, goes on to е.
    GiveMenuLetters(menu);
    std::vector<std::string> texts;
    for (QAction* a : menu.actions())
        texts.push_back(a->text().toStdString());
    // The submenu's items are added after the whole top level, so the expected list holds four
    // captions of the menu and then two of the submenu.
    for (QAction* a : create->actions())
        texts.push_back(a->text().toStdString());
    EXPECT_EQ(texts, (std::vector<std::string>{"&Открыть", "О&бновить", "Открыть &в новом окне",
                                               "&Создать", "&Тест", "Т&екст"}));
    // The letters given must also satisfy the check used on real menus, which reports missing and
    // repeated ones.
    ExpectMenuFits(menu, "menu");
}

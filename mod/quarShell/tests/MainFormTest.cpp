// The main window with working windows: the window bar, the shared commands and their keys,
// closing and saving all, the Window menu, notifications, the configuration file, the hooks.
#include <QClipboard>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <fstream>

#include "mod/quarShell/PageSetupForm.h"
#include "mod/quarShell/WindowBar.h"
#include "mod/quarShell/tests/ShellTestSupport.h"
#include "tech/core/Exceptions.h"
#include "tech/core/IniFile.h"
#include "tech/ui/CommandGuard.h"
#include "tech/ui/DialogSeams.h"
#include "tech/ui/FormUtils.h"
#include "tech/ui/PrintUtils.h"
#include "testing/EnvOverride.h"
#include "testing/TempDir.h"
#include "testing/WindowChecks.h"

namespace {

// Replaces the whole content of the file. The stream is a temporary, so it is flushed and closed
// when the statement ends, and a reader on the next line sees the full text.
void WriteText(const std::string& file, const std::string& text)
{
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// Fixture for the main window with probe windows open. The window bar and the menus are read
// through Main, which some tests destroy and build anew, so nothing taken from it may be kept
// across that.
class TMainFormTest : public TShellTest {
protected:
    // Opens windows captioned "Окно 1" up to "Окно count"; the form at index i bears the number i
    // + 1. The pointers do not own the windows: once a test closes or deletes one, its entry
    // dangles and must not be used again.
    std::vector<TProbeForm*> OpenMany(int count)
    {
        std::vector<TProbeForm*> forms;
        for (int i = 1; i <= count; ++i)
            forms.push_back(&Open("Окно " + std::to_string(i)));
        return forms;
    }
    // The menu's entries in order, a separator as "-". The "&" of each access letter stays in the
    // text, so a comparison with the result checks the letters too.
    std::vector<std::string> Captions(const QMenu& menu) const
    {
        std::vector<std::string> captions;
        for (const QAction* a : menu.actions())
            captions.push_back(a->isSeparator() ? "-" : a->text().toStdString());
        return captions;
    }
    QToolButton* ButtonOf(const TBasicForm& form) const { return Main->WindowBar()->Button(form); }
};

// Tells each window that something was saved, as editors tell the others.
class IProbeNotified {
public:
    // Stands for an interface that only some windows offer: NotifyWindows is given this type and
    // must pick out the windows that implement it.
    virtual void Notified(const std::string& what) = 0;

protected:
    // Protected and not virtual: a window cannot be deleted through this interface, only as the
    // form it is.
    ~IProbeNotified() = default;
};

// A working window that also takes notifications. A plain TProbeForm beside it shows that windows
// without the interface are passed over.
class TNotifiedForm : public TProbeForm, public IProbeNotified {
public:
    using TProbeForm::TProbeForm;
    // Runs inside the notification and may delete other windows, which is how a test changes the
    // list of windows in the middle of a walk.
    std::function<void()> OnNotified;
    void Notified(const std::string& what) override
    {
        // Recorded before the hook runs, so the call is on the list whatever the hook does.
        Calls.push_back("notified " + what);
        if (OnNotified)
            OnNotified();
    }
};

// Checks the menu bar, the entries of three menus and the texts and keys of the commands, then
// adds and removes a menu of another module. The menus are found by object name, so renaming those
// objects breaks the test even when the captions stay.
TEST_F(TMainFormTest, StripHoldsTheMenusInOrder)
{
    const auto* menuBar = Main->findChild<QMenuBar*>("tbrMenu");
    ASSERT_NE(menuBar, nullptr);
    std::vector<std::string> titles;
    for (const QAction* a : menuBar->actions())
        titles.push_back(a->text().toStdString());
    EXPECT_EQ(titles, (std::vector<std::string>{"&Файл", "&Правка", "&Окно", "&Справка"}));
    // Each item with a letter of its own in its menu.
    EXPECT_EQ(
        Captions(*Main->findChild<QMenu*>("miFile")),
        (std::vector<std::string>{"&Сохранить", "Сохранить &все", "-", "&Закрыть", "З&акрыть все",
                                  "-", "&Параметры страницы...", "-", "В&ыход"}));
    EXPECT_EQ(Captions(*Main->findChild<QMenu*>("Edit")),
              (std::vector<std::string>{"&Вырезать", "&Скопировать", "Вс&тавить", "&Удалить",
                                        "В&ыделить все"}));
    EXPECT_EQ(Captions(*Main->findChild<QMenu*>("Help")),
              (std::vector<std::string>{"&Посетить веб-сайт", "-", "&О программе..."}));

    // Hint is compared with the tool tip and LongHint with the status tip. Empty Keys require that
    // the command has no shortcut at all.
    struct TCommand {
        const char* Name;
        const char* Hint;
        const char* LongHint;
        QKeySequence Keys;
    } commands[] = {
        {"FileSave", "Сохранить", "Сохранить текущий файл", QKeySequence("Ctrl+S")},
        {"FileSaveAll", "Сохранить все", "Сохранить все открытые файлы", {}},
        {"FileClose", "Закрыть", "Закрыть текущий файл", {}},
        {"FileCloseAll", "Закрыть все", "Закрыть все файлы", {}},
        {"FileExit", "Выход", "Выйти из программы", {}},
        {"EditCut", "Вырезать", "Вырезать выделенную область в буфер обмена",
         QKeySequence("Ctrl+X")},
        {"EditCopy", "Скопировать", "Скопировать выделенную область в буфер обмена",
         QKeySequence("Ctrl+C")},
        {"EditPaste", "Вставить", "Вставить содержимое буфера обмена", QKeySequence("Ctrl+V")},
        {"EditDelete", "Удалить", "Удалить", QKeySequence(Qt::Key_Delete)},
        {"EditSelectAll", "Выделить все", "Выделить все", QKeySequence("Ctrl+A")},
        {"WindowNext", "Следующее окно", "Следующее окно", QKeySequence("Ctrl+F6")},
        {"HelpShow", "Посетить веб-сайт", "Посетить веб-сайт", {}},
        {"HelpModules", "Информация о программе", "Информация о программе", {}},
    };
    for (const TCommand& c : commands) {
        const QAction* a = Main->Command(c.Name);
        EXPECT_EQ(a->toolTip().toStdString(), c.Hint) << c.Name;
        EXPECT_EQ(a->statusTip().toStdString(), c.LongHint) << c.Name;
        EXPECT_EQ(a->shortcut(), c.Keys) << c.Name;
    }

    // Another module's menu goes before "Окно"; deleting the menu takes it away again.
    auto* tools = new QMenu(QString::fromUtf8("Сервис"));
    // The bar then reads Файл, Правка, Сервис, Окно, Справка, so the new menu is at index 2 and
    // "Окно" moves on to 3.
    Main->AddTopLevelMenu(tools);
    EXPECT_EQ(menuBar->actions().at(2)->text().toStdString(), "Сервис");
    EXPECT_EQ(menuBar->actions().at(3)->text().toStdString(), "&Окно");
    // A QMenu owns the action that shows it on the bar, so deleting the menu removes that entry
    // and four are left.
    delete tools;
    EXPECT_EQ(menuBar->actions().size(), 4);
}

// The bar must follow windows that come, become active and go, including those deleted outright
// without a close.
TEST_F(TMainFormTest, ThreeWindowsOnTheBar)
{
    // Taken before a window is open, to compare with the height once the bar has three buttons.
    const int height = Main->height();
    std::vector<TProbeForm*> forms = OpenMany(3);
    QCoreApplication::processEvents();
    EXPECT_EQ(Main->height(), height) << "the strip keeps its height";
    // The pattern has a "B" for each window button and a "|" for each separator between two of
    // them, so three windows give two separators.
    EXPECT_EQ(Main->WindowBar()->Sequence().Pattern(), "B|B|B");
    EXPECT_EQ(ButtonOf(*forms[1])->text().toStdString(), "Окно 2");

    // A click brings the window forward and makes it the one the commands act on.
    Activate(*forms[2]);
    QTest::mouseClick(ButtonOf(*forms[0]), Qt::LeftButton);
    EXPECT_TRUE(WindowPlacement::WaitForActive(forms[0]));
    EXPECT_EQ(Main->ActiveChild(), forms[0]);
    EXPECT_TRUE(ButtonOf(*forms[0])->isChecked());
    EXPECT_FALSE(ButtonOf(*forms[2])->isChecked());

    // The middle window goes, and one separator must go with its button: "B|B|B" becomes "B|B",
    // not "B||B".
    delete forms[1];
    EXPECT_EQ(Main->WindowBar()->Sequence().Pattern(), "B|B");
    delete forms[2];
    EXPECT_EQ(Main->WindowBar()->Sequence().Pattern(), "B");
    // The bar's widgets: no separator is left behind either.
    int shown = 0;
    // Counts the visible actions of the widget itself, as the pattern alone would not show a
    // separator left on the bar. One window is left, so just its button may be seen.
    for (QAction* a : Main->WindowBar()->actions())
        shown += a->isVisible() ? 1 : 0;
    EXPECT_EQ(shown, 1);
}

// The menu belongs to the button that was clicked, not to the window that was active before:
// forms[1] is active, and forms[0] is the one to be closed.
TEST_F(TMainFormTest, RightClickOnAWindowButtonOffersClose)
{
    std::vector<TProbeForm*> forms = OpenMany(2);
    Activate(*forms[1]);
    QMenu* menu = Main->WindowButtonMenu();
    QToolButton* button = ButtonOf(*forms[0]);
    // Emits the signal that a right click leads to, so the test does not depend on how the
    // platform turns mouse events into context menu requests.
    emit button->customContextMenuRequested(QPoint(5, 5));
    ASSERT_TRUE(menu->isVisible());
    EXPECT_EQ(Captions(*menu), std::vector<std::string>{"Закрыть"});
    // The right click alone already makes the button's window the current one, before an entry is
    // chosen.
    EXPECT_EQ(Main->ActiveChild(), forms[0]);
    forms[0]->MayClose = false;
    menu->actions().front()->trigger();
    menu->hide();
    DeleteClosed();
    EXPECT_EQ(Main->GetOpenWindowCount(), 2) << "the close query refused";
    forms[0]->MayClose = true;
    // The menu is not opened again: its entry still acts on forms[0], which now agrees to close.
    menu->actions().front()->trigger();
    DeleteClosed();
    ASSERT_EQ(Main->GetOpenWindowCount(), 1);
    EXPECT_EQ(Main->GetOpenWindows(0), forms[1]);
}

// The Window menu is filled when it is about to open, so the test emits aboutToShow before each
// reading of what it lists.
TEST_F(TMainFormTest, WindowMenuListsTheFirstTwentyOfTwentyFive)
{
    std::vector<TProbeForm*> forms = OpenMany(25);
    // 25 buttons and the 24 separators between them make 49 items: the bar holds every window,
    // while the menu stops at twenty.
    EXPECT_EQ(Main->WindowBar()->Sequence().Items().size(), 49u);
    Activate(*forms[2]);
    QMenu* menu = Main->WindowMenu();
    emit menu->aboutToShow();
    const QList<QAction*> items = menu->actions();
    // Twenty windows, a separator and the command for the next window: 20 + 1 + 1 = 22.
    ASSERT_EQ(items.size(), 22);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(items[i]->text().toStdString(), "Окно " + std::to_string(i + 1));
        EXPECT_EQ(items[i]->isChecked(), i == 2) << i;
    }
    EXPECT_TRUE(items[20]->isSeparator());
    EXPECT_EQ(items[21], Main->Command("WindowNext"));

    // An item brings its window back, minimised or not.
    forms[7]->showMinimized();
    items[7]->trigger();
    EXPECT_FALSE(forms[7]->isMinimized());
    EXPECT_EQ(Main->ActiveChild(), forms[7]);
    // Opens the menu again so that its check mark moves from entry 2 to entry 7. The checks then
    // take the actions from the menu anew, as the list in items dates from the first opening.
    emit menu->aboutToShow();
    EXPECT_TRUE(menu->actions()[7]->isChecked());
    EXPECT_FALSE(menu->actions()[2]->isChecked());
}

// Starts from the middle window: the first key goes from index 1 to 2, and the second, from the
// last window, back to index 0.
TEST_F(TMainFormTest, NextWindowWrapsToTheFirst)
{
    std::vector<TProbeForm*> forms = OpenMany(3);
    Activate(*forms[1]);
    QTest::keyClick(forms[1], Qt::Key_F6, Qt::ControlModifier);
    EXPECT_EQ(Main->ActiveChild(), forms[2]);
    // The next key is sent to this window, so the test waits until the window system has made it
    // active.
    EXPECT_TRUE(WindowPlacement::WaitForActive(forms[2]));
    QTest::keyClick(forms[2], Qt::Key_F6, Qt::ControlModifier);
    EXPECT_EQ(Main->ActiveChild(), forms[0]);
}

// Closing all has two passes: first the windows are asked in order, and only when all agree are
// they freed. A refusal in the first pass must leave even those windows open that had already
// agreed.
TEST_F(TMainFormTest, CloseAllStopsAtTheFirstRefusalAndFreesNothing)
{
    std::vector<TProbeForm*> forms = OpenMany(3);
    forms[1]->MayClose = false;
    bool closingSeen = false;
    ASSERT_TRUE(Enabled("FileCloseAll"));
    Main->Command("FileCloseAll")->trigger();
    ASSERT_EQ(Main->GetOpenWindowCount(), 3);
    // forms[0] agreed and is still open, as the count above shows; its only call is the question.
    EXPECT_EQ(forms[0]->Calls, std::vector<std::string>{"close?"});
    EXPECT_EQ(forms[1]->Calls, std::vector<std::string>{"close?"});
    EXPECT_TRUE(forms[2]->Calls.empty()) << "asked after the refusal";
    EXPECT_FALSE(Main->ClosingAll());

    // Agreed: freed last to first, and ClosingAll is up while they go.
    std::vector<int> freed;
    // The hook takes i by value, since the loop variable is gone by the time the windows are
    // freed. closingSeen is set anew by each window, so it ends with what the last one freed,
    // forms[0], saw.
    for (int i = 0; i < 3; ++i)
        forms[static_cast<size_t>(i)]->OnDestroy = [&, i] {
            closingSeen = Main->ClosingAll();
            freed.push_back(i);
        };
    forms[1]->MayClose = true;
    EXPECT_TRUE(Main->CloseAll());
    EXPECT_EQ(freed, (std::vector<int>{2, 1, 0}));
    EXPECT_TRUE(closingSeen);
    EXPECT_FALSE(Main->ClosingAll());
    EXPECT_FALSE(Enabled("FileCloseAll"));
}

// A window's destruction may delete others that the loop has not reached yet. The loop must not go
// on with pointers or indexes taken before that, or it would free a window twice.
TEST_F(TMainFormTest, FreeAllWindowsSurvivesAWindowThatFreesOthers)
{
    std::vector<TProbeForm*> forms = OpenMany(4);
    std::vector<int> freed;
    for (int i = 0; i < 4; ++i)
        forms[static_cast<size_t>(i)]->OnDestroy = [&freed, i] { freed.push_back(i); };
    // The last window takes the second and the third with it.
    forms[3]->OnDestroy = [&] {
        freed.push_back(3);
        delete forms[1];
        delete forms[2];
    };
    Main->FreeAllWindows();
    // forms[3] goes first and its hook deletes 1 and 2, whose own hooks add their numbers; then
    // the loop finds only 0 left.
    EXPECT_EQ(freed, (std::vector<int>{3, 1, 2, 0}));
    EXPECT_EQ(Main->GetOpenWindowCount(), 0);
    EXPECT_EQ(Main->WindowBar()->Sequence().Pattern(), "");
}

// SaveOk tells whether a window can save at all, Saved whether its save succeeds. A window that
// cannot save is skipped, but one whose save fails ends the walk.
TEST_F(TMainFormTest, SaveAllStopsAtTheFirstFailingSave)
{
    std::vector<TProbeForm*> forms = OpenMany(4);
    // None of the four windows can save yet, so the command is off; one that can is enough to turn
    // it on.
    EXPECT_FALSE(Enabled("FileSaveAll"));
    forms[0]->SaveOk = true;
    forms[0]->Saved = true;
    forms[2]->SaveOk = true;
    forms[2]->Saved = false;
    forms[3]->SaveOk = true;
    forms[3]->Saved = true;
    ASSERT_TRUE(Enabled("FileSaveAll"));
    Main->Command("FileSaveAll")->trigger();
    EXPECT_EQ(forms[0]->Calls, std::vector<std::string>{"save"});
    EXPECT_TRUE(forms[1]->Calls.empty()) << "it cannot save";
    EXPECT_EQ(forms[2]->Calls, std::vector<std::string>{"save"});
    EXPECT_TRUE(forms[3]->Calls.empty()) << "saved after a failed save";
}

// The commands act on the working window that was active last. Activating the strip or a dialog
// must not change it, or using a menu would take away the very window the command is meant for.
TEST_F(TMainFormTest, EditCommandsFollowTheLastActiveWorkingWindow)
{
    std::vector<TProbeForm*> forms = OpenMany(2);
    forms[0]->Selection = true;
    forms[0]->ReadOnly = true;
    Activate(*forms[1]);
    EXPECT_FALSE(Enabled("EditCopy"));
    EXPECT_TRUE(Enabled("FileClose"));
    Activate(*forms[0]);
    EXPECT_TRUE(Enabled("EditCopy"));
    // The window has a selection but is read-only: copying leaves the text as it is and stays
    // allowed, while cutting and deleting do not.
    EXPECT_FALSE(Enabled("EditCut"));
    EXPECT_FALSE(Enabled("EditDelete"));

    // The strip itself, then a dialog, become active: the commands stay with the window.
    Activate(*Main);
    EXPECT_EQ(Main->ActiveChild(), forms[0]);
    EXPECT_TRUE(Enabled("EditCopy"));
    Main->Command("EditCopy")->trigger();
    EXPECT_EQ(forms[0]->Calls, std::vector<std::string>{"copy"});
    EXPECT_TRUE(WindowPlacement::WaitForActive(forms[0])) << "the focus goes back to the window";

    QDialog dialog;
    auto* ok = new QPushButton(QString::fromUtf8("Готово"), &dialog);
    (new QVBoxLayout(&dialog))->addWidget(ok);
    dialog.show();
    Activate(dialog);
    ok->setFocus();
    // The focus is on a button, which has no use for Ctrl+C itself, so the key reaches the shared
    // command and forms[0] copies a second time.
    QTest::keyClick(ok, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(Main->ActiveChild(), forms[0]);
    EXPECT_EQ(forms[0]->Calls, (std::vector<std::string>{"copy", "copy"}));
}

// Goes through the events that must refresh the commands. Between them the windows' answers are
// changed silently, so a state that changes without its event, or stays after it, shows up here.
TEST_F(TMainFormTest, CommandStatesFollowEventsWithoutPolling)
{
    // Read as shown, without asking for an update.
    const auto shown = [&](const char* command) { return Main->Command(command)->isEnabled(); };
    // Runs the pending events, so that a refresh put off to the event loop has happened before the
    // state is read.
    const auto settle = [] { QCoreApplication::processEvents(); };
    EXPECT_TRUE(Main->findChildren<TGuardedTimer*>().isEmpty()) << "nothing polls the windows";

    // Opening a window.
    settle();
    EXPECT_FALSE(shown("FileCloseAll"));
    std::vector<TProbeForm*> forms = OpenMany(2);
    settle();
    EXPECT_TRUE(shown("FileCloseAll"));

    // Activation.
    forms[0]->SaveOk = true;
    Activate(*forms[0]);
    EXPECT_TRUE(shown("FileSave"));
    Activate(*forms[1]);
    EXPECT_FALSE(shown("FileSave"));
    EXPECT_TRUE(shown("FileSaveAll"));

    // A window that tells of its change.
    forms[1]->SaveOk = true;
    // Setting SaveOk tells nobody; this signal is what makes the main window ask the window again.
    emit forms[1]->StateChanged();
    settle();
    EXPECT_TRUE(shown("FileSave"));

    // A menu about to open.
    forms[1]->Selection = true;
    // The window already has a selection, but nothing has announced it, so the command still shows
    // its old state.
    EXPECT_FALSE(shown("EditCopy"));
    emit Main->findChild<QMenu*>("Edit")->aboutToShow();
    // Read without settling first: the states must be right by the time aboutToShow returns, since
    // the menu is drawn next.
    EXPECT_TRUE(shown("EditCopy"));

    // The clipboard.
    forms[1]->PasteOk = true;
    QGuiApplication::clipboard()->setText("текст");
    settle();
    EXPECT_TRUE(shown("EditPaste"));

    // Closing a window.
    forms[0]->SaveOk = false;
    // forms[0] has just lost its ability to save without telling anyone. The closing must make the
    // commands ask again, and with no window left that can save, "save all" goes off.
    forms[1]->close();
    DeleteClosed();
    settle();
    EXPECT_FALSE(shown("FileSaveAll"));
}

// A dialog opened from the strip belongs over the window being worked on, though the strip is the
// active one at that moment.
TEST_F(TMainFormTest, DialogsFromTheStripOpenOverTheActiveWorkingWindow)
{
    const QRect work = Main->screen()->availableGeometry();
    TProbeForm& form = Open("Пользователи");
    // Puts the window's corner at the middle of the work area, so that its centre lies well away
    // from the centres of the screen and the strip and a dialog centred on either would be
    // noticed.
    form.setGeometry(QRect(work.center(), QSize(400, 300)));
    Activate(form);
    Activate(*Main);
    // Opened from the strip's menus: with the strip or nothing as parent.
    for (QWidget* parent : {static_cast<QWidget*>(Main.get()), static_cast<QWidget*>(nullptr)}) {
        QDialog dialog(parent);
        dialog.resize(200, 100);
        CenterOverParent(dialog);
        // Allows two pixels in all for halves lost when the centres are computed in whole pixels.
        const QPoint off = dialog.frameGeometry().center() - form.frameGeometry().center();
        EXPECT_LE(off.manhattanLength(), 2) << off.x() << " " << off.y();
    }
    // Without a working window, over the strip as before.
    form.showMinimized();
    QDialog dialog(Main.get());
    dialog.resize(200, 100);
    CenterOverParent(dialog);
    EXPECT_NEAR(dialog.frameGeometry().center().x(), Main->frameGeometry().center().x(), 1);
}

// The same keys serve the window's operations and a text field's own editing. Where the focus is
// decides between them, and a key the field does not use still goes to the window.
TEST_F(TMainFormTest, ShortcutsReachTheWindowButTextFieldsKeepTheirOwn)
{
    TProbeForm& form = Open("Редактор");
    form.Selection = true;
    form.PasteOk = true;
    form.SelectAllOk = true;
    form.SaveOk = true;
    Activate(form);

    // The focus off the text field: every key goes to the window's operations.
    form.Edit()->clearFocus();
    struct TKey {
        Qt::Key Key;
        Qt::KeyboardModifiers Modifiers;
        const char* Call;
    } keys[] = {
        {Qt::Key_S, Qt::ControlModifier, "save"},   {Qt::Key_X, Qt::ControlModifier, "copy"},
        {Qt::Key_C, Qt::ControlModifier, "copy"},   {Qt::Key_V, Qt::ControlModifier, "paste"},
        {Qt::Key_Delete, Qt::NoModifier, "delete"}, {Qt::Key_A, Qt::ControlModifier, "select all"},
    };
    // Built along with the key presses: six keys give seven calls, since cutting counts as two.
    std::vector<std::string> expected;
    for (const TKey& k : keys) {
        QTest::keyClick(&form, k.Key, k.Modifiers);
        expected.push_back(k.Call);
        if (k.Key == Qt::Key_X)
            expected.push_back("delete");  // cut: copy, then delete
    }
    EXPECT_EQ(form.Calls, expected);

    // In the text field, copy, paste and delete are the field's.
    form.Calls.clear();
    form.Edit()->setText("abc");
    form.Edit()->setFocus();
    form.Edit()->selectAll();
    QTest::keyClick(form.Edit(), Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(form.Edit(), Qt::Key_Delete);
    EXPECT_EQ(form.Edit()->text().toStdString(), "");
    // Pasted twice to show that the field takes the key each time: "abc" and "abc" make "abcabc".
    QTest::keyClick(form.Edit(), Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(form.Edit(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(form.Edit()->text().toStdString(), "abcabc");
    // The message is built only when the check fails, that is when Calls is not empty, so front()
    // is not reached on an empty list.
    EXPECT_TRUE(form.Calls.empty()) << form.Calls.front();
    // A text field has no use for Ctrl+S, so even with the focus in it the key saves the window.
    QTest::keyClick(form.Edit(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(form.Calls, std::vector<std::string>{"save"});
}

// The walk goes from the last window to the first, and a notified window may delete others on
// either side of it. Deleted windows must not be called, and those left must not be missed or
// called twice.
TEST_F(TMainFormTest, NotifyWindowsWalksBackwardsAndSurvivesClosedWindows)
{
    std::vector<TNotifiedForm*> forms;
    for (int i = 0; i < 4; ++i)
        forms.push_back(new TNotifiedForm("Редактор " + std::to_string(i)));
    auto* plain = new TProbeForm("Навигатор");  // offers no such interface
    std::vector<int> order;
    for (int i = 0; i < 4; ++i)
        forms[static_cast<size_t>(i)]->OnNotified = [&order, i] { order.push_back(i); };
    // Replaces the hook set in the loop. While it is being notified, forms[2] deletes forms[3],
    // which has had its call, and forms[1], which has not: hence the order 3, 2, 0.
    forms[2]->OnNotified = [&] {
        order.push_back(2);
        delete forms[1];
        delete forms[3];
    };
    Main->NotifyWindows<IProbeNotified>([](IProbeNotified& window) { window.Notified("тест"); });
    EXPECT_EQ(order, (std::vector<int>{3, 2, 0}));
    EXPECT_TRUE(plain->Calls.empty());
    EXPECT_EQ(forms[0]->Calls, std::vector<std::string>{"notified тест"});
    // Five windows were made, the plain one included, and two deleted.
    EXPECT_EQ(Main->GetOpenWindowCount(), 3);
}

TEST_F(TMainFormTest, ProgramIniIsReadOnceAndNeverWritten)
{
    const TTempDir dir;
    const std::string file = dir.Path() + "/oxel.ini";
    const std::string text = "[Server]\nHost = 127.0.0.1\n";
    WriteText(file, text);
    Main->SetProgramIniFileName(file);
    const TIniFile& ini = Main->GetProgramIni();
    // Written as "Server" and "Host" in the file and asked for in lower case: names are found
    // whatever their case, and the spaces around "=" are not part of the value.
    EXPECT_EQ(ini.ReadString("server", "host", ""), "127.0.0.1");
    WriteText(file, "[Server]\nHost = 10.0.0.1\n");
    // The same object comes back, so a reference to it held by other code stays good while the
    // main window lives, and the changed file is not read again.
    EXPECT_EQ(&Main->GetProgramIni(), &ini);
    EXPECT_EQ(Main->GetProgramIni().ReadString("Server", "Host", ""), "127.0.0.1");

    // A file that cannot be read (a folder here) gives an empty one.
    Main.reset();
    // The old main window was destroyed beforehand: assigning alone would build the new one while
    // the old still existed. The reference ini is not used from here on.
    Main = std::make_unique<TMainForm>();
    Main->SetProgramIniFileName(dir.Path());
    EXPECT_TRUE(Main->GetProgramIni().ReadSections().empty());
    EXPECT_FALSE(Main->GetIdleJobsRunning());
}

// Closing the strip ends the program, so it asks the working windows first, and OnShutdown may run
// only once they have all agreed.
TEST_F(TMainFormTest, HooksAndClosingTheStrip)
{
    std::vector<std::string> fired;
    Main->OnShowAbout = [&](TMainForm& sender) {
        EXPECT_EQ(&sender, Main.get());
        fired.push_back("about");
    };
    Main->OnShowHelp = [&](TMainForm&) { fired.push_back("help"); };
    Main->OnShutdown = [&](TMainForm&) { fired.push_back("shutdown"); };
    Main->Command("HelpModules")->trigger();
    Main->Command("HelpShow")->trigger();
    EXPECT_EQ(fired, (std::vector<std::string>{"about", "help"}));

    // A window that refuses keeps the program going; once it agrees, "Выход" ends it.
    TProbeForm& form = Open("Редактор");
    form.MayClose = false;
    EXPECT_FALSE(Main->close());
    EXPECT_TRUE(Main->isVisible());
    // Still just "about" and "help": a refused close must not announce the shutdown.
    EXPECT_EQ(fired.size(), 2u);
    form.MayClose = true;
    Main->Command("FileExit")->trigger();
    EXPECT_FALSE(Main->isVisible());
    EXPECT_EQ(Main->GetOpenWindowCount(), 0);
    EXPECT_EQ(fired.back(), "shutdown");
}

// An exception thrown by a command's handler becomes one error box with its text, while Abort()
// ends the command without a message.
TEST_F(TMainFormTest, ErrorsInCommandsReachTheErrorBoxAndAbortStaysSilent)
{
    Main->OnShowAbout = [](TMainForm&) { throw Exception("Модуль не загружен"); };
    Main->OnShowHelp = [](TMainForm&) { Abort(); };
    // Both triggers are queued, so the commands run one after the other from the event loop,
    // inside processEvents below, and not directly from the test body.
    QMetaObject::invokeMethod(Main->Command("HelpModules"), &QAction::trigger,
                              Qt::QueuedConnection);
    QMetaObject::invokeMethod(Main->Command("HelpShow"), &QAction::trigger, Qt::QueuedConnection);
    QCoreApplication::processEvents();
    // Two commands failed but one box was shown, so the aborted one added none.
    ASSERT_EQ(TMessageBox::Shown().size(), 1u);
    EXPECT_EQ(TMessageBox::Shown()[0].Kind, TMessageKind::Error);
    EXPECT_EQ(TMessageBox::Shown()[0].Text, "Модуль не загружен");
}

TEST_F(TMainFormTest, OtherLanguageStopsTheStart)
{
    Main.reset();
    // LC_ALL outranks the other locale variables. It is declared before the main window, so it
    // stays in force until that window has been destroyed.
    const TEnvOverride all("LC_ALL", "en_US.UTF-8");
    TMainForm main;
    // The constructor does not throw on a wrong language: the caller has to ask Initialized()
    // before going on.
    EXPECT_FALSE(main.Initialized());
    ASSERT_EQ(TMessageBox::Shown().size(), 1u);
    EXPECT_EQ(TMessageBox::Shown()[0].Title, "Выбор языка");
}

// The dialog is modal and holds up the test while it is open, so what to do in it is queued before
// the command that opens it.
TEST_F(TMainFormTest, PageSetupKeepsWholeMillimetresUpToFifty)
{
    // The order is top, left, bottom, right, as the four edits read back below show.
    SetPrintMargins(10, 15, 20, 25);
    TModalDialog::QueueScript([](QDialog& d) {
        const auto edit = [&](const char* name) { return d.findChild<QDoubleSpinBox*>(name); };
        EXPECT_EQ(edit("edtTop")->value(), 10);
        EXPECT_EQ(edit("edtLeft")->value(), 15);
        EXPECT_EQ(edit("edtBottom")->value(), 20);
        EXPECT_EQ(edit("edtRight")->value(), 25);
        EXPECT_EQ(edit("edtTop")->text().toStdString(), "10.0");
        // Values chosen for the limit and the rounding: 75.5 is cut to 50, 20.5 gives 20 and 21.5
        // gives 22, as halves go to the even number, and 0 is allowed.
        edit("edtTop")->setValue(75.5);
        edit("edtLeft")->setValue(20.5);
        edit("edtBottom")->setValue(21.5);
        edit("edtRight")->setValue(0);
        d.accept();
    });
    Main->Command("FilePageSetup")->trigger();
    EXPECT_EQ(GetPrintMargins(), (TPrintMargins{50, 20, 22, 0}));

    // Cancelled: nothing changes.
    TModalDialog::QueueScript([](QDialog& d) {
        // A valid value different from the stored 50, so keeping it by mistake on a cancel would
        // be seen.
        d.findChild<QDoubleSpinBox*>("edtTop")->setValue(5);
        d.reject();
    });
    Main->Command("FilePageSetup")->trigger();
    EXPECT_EQ(GetPrintMargins(), (TPrintMargins{50, 20, 22, 0}));
}

TEST_F(TMainFormTest, WindowLooks)
{
    // The main window is built anew for each font, so that its sizes are worked out with that font
    // and not carried over from the one before.
    AtTestFonts([&](const std::string& font) {
        Main->FreeAllWindows();
        Main.reset();
        Main = std::make_unique<TMainForm>();
        Main->show();
        // Inside a lambda a failed ASSERT leaves only this call, so the checks for the other fonts
        // may still run.
        ASSERT_TRUE(WindowPlacement::WaitForExposed(Main.get()));
        Open("Навигатор");
        Open("Редактор теста: Физика, 9 класс, вариант 2");
        Activate(Open("Результаты"));
        ExpectWindowFits(*Main, "main-form-" + font);

        // The script runs later, when the command opens the dialog, and so keeps its own copy of
        // the font's name.
        TModalDialog::QueueScript(
            [font](QDialog& d) { ExpectWindowFits(d, "page-setup-form-" + font); });
        Main->Command("FilePageSetup")->trigger();
    });
}

}  // namespace

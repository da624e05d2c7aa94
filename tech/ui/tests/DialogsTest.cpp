/*
 * Drives the program's small dialogs, message boxes and file dialogs without a user, then turns
 * the window checks on windows built with known faults. A script or an answer is queued before the
 * call that opens a dialog; it is used up inside that call, and the returned value, the recorded
 * request or the shown messages are examined afterwards. Some tests leave the scripted path and
 * show real widgets, where activation, layout and directory loading finish later and have to be
 * waited for. Remembered folders and window positions carry over from one dialog to the next, so
 * the order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include <QAbstractFileIconProvider>
#include <QApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QStyle>
#include <QTreeView>
#include <QKeyEvent>
#include <algorithm>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QSpinBox>
#include <QMessageBox>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QDialogButtonBox>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "testing/EnvOverride.h"
#include "testing/ExceptionMessage.h"
#include "testing/TempDir.h"
#include "testing/UiTestEnvironment.h"
#include "testing/WindowChecks.h"
#include "tech/ui/ChooseDirectory.h"
#include "tech/ui/CommandGuard.h"
#include "tech/ui/FormUtils.h"
#include "tech/ui/InputStringForm.h"
#include "tech/ui/OverwriteFileForm.h"
#include "tech/ui/SystemUi.h"

namespace {

// Searches the whole tree below the parent by type and object name. It throws with the name in the
// message, so a renamed widget ends the test there instead of as a null dereference.
template <class T>
T& Child(QWidget& parent, const char* name)
{
    T* child = parent.findChild<T*>(name);
    if (!child)
        throw std::runtime_error(std::string("no child ") + name);
    return *child;
}

// Types text as key presses (QTest::keyClicks knows only ASCII).
void Type(QWidget& widget, const char* utf8)
{
    for (const QChar ch : QString::fromUtf8(utf8)) {
        // The edit inserts the text the event carries, so the key code may stay unknown. The event
        // is delivered at once and straight to the widget, which therefore needs no focus.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(&widget, &press);
    }
}

// Adds nothing to the base fixture; it gives these tests a suite name of their own.
class DialogsTest : public TUiTest {};

// The two runs of 60 letters make the path too long for the question, with "середина" between
// them. A shortened text that keeps both ends must therefore lose that word.
const std::string kLongPath = "/home/учитель/" + std::string(60, 'x') + "/середина/" +
                              std::string(60, 'y') + "/последняя папка/итоговый тест.kvz";

QPoint CentreOf(const QWidget& w)
{
    // Takes the window frame into account, so two windows are compared by what is seen on the
    // screen and not by their client areas.
    return w.frameGeometry().center();
}

}  // namespace

TEST_F(DialogsTest, InputOkFollowsTheValidator)
{
    // Starts as false, so the check after the call fails also when the script has not run.
    bool sawDisabledAtOpen = false;
    // Queued before the call that opens the dialog and run inside it. The locals it captures by
    // reference are still alive then.
    TModalDialog::QueueScript([&](QDialog& d) {
        auto& ok = Child<QPushButton>(d, "btnOk");
        auto& edit = Child<QLineEdit>(d, "edtValue");
        sawDisabledAtOpen = !ok.isEnabled();
        // Three blanks are text but not a name, so OK has to stay disabled. They remain in the
        // edit, and the letters typed later follow them.
        QTest::keyClicks(&edit, "   ");
        EXPECT_FALSE(ok.isEnabled()) << "blanks only";
        QTest::keyClick(&edit, Qt::Key_Return);  // Enter on a refused text does nothing
        EXPECT_TRUE(d.isVisible());
        Type(edit, "Группа");
        EXPECT_TRUE(ok.isEnabled());
        QTest::keyClick(&edit, Qt::Key_Return);
        // The same key that was refused above now closes the dialog, because the validator accepts
        // the text.
        EXPECT_FALSE(d.isVisible());
    });
    std::string value;
    ASSERT_TRUE(TInputStringForm::OpenModal("Новая группа", "Название группы:", value, 0,
                                            TInputStringForm::ValidateNotBlank));
    EXPECT_TRUE(sawDisabledAtOpen);
    // The validator judges the text but does not change it: the leading blanks come back with the
    // name.
    EXPECT_EQ(value, "   Группа");
}

TEST_F(DialogsTest, InputShowsItsTextsAndCancelKeepsTheValue)
{
    TModalDialog::QueueScript([](QDialog& d) {
        EXPECT_EQ(d.windowTitle().toStdString(), "Переименование");
        EXPECT_EQ(Child<QLabel>(d, "lblMsg").text().toStdString(), "Новое имя:");
        auto& edit = Child<QLineEdit>(d, "edtValue");
        EXPECT_EQ(edit.selectedText().toStdString(), "Тест 1");  // all selected, typing replaces
        EXPECT_EQ(edit.maxLength(), 10);
        EXPECT_EQ(Child<QPushButton>(d, "btnCancel").text().toStdString(), "Отмена");
        // The first letter replaces the selected old name, then the limit of 10 cuts the rest: six
        // letters, a blank and three more letters make "Совсем дру".
        Type(edit, "Совсем другое длинное имя");
        EXPECT_EQ(edit.text().toStdString(), "Совсем дру");
        Child<QPushButton>(d, "btnCancel").click();
    });
    std::string value = "Тест 1";
    EXPECT_FALSE(TInputStringForm::OpenModal("Переименование", "Новое имя:", value, 10));
    // The edit already held other text when Cancel was clicked; the caller's string must not
    // follow the edit before OK.
    EXPECT_EQ(value, "Тест 1");

    // Closing the window is a cancel too; without a validator OK is always there.
    TModalDialog::QueueScript([](QDialog& d) {
        EXPECT_TRUE(Child<QPushButton>(d, "btnOk").isEnabled());
        d.close();
    });
    EXPECT_FALSE(TInputStringForm::OpenModal("Переименование", "Новое имя:", value));
}

TEST_F(DialogsTest, InputButtonsStayCentredTenPixelsApart)
{
    // Client width, OK caption width -> button width, OK left, Cancel left.
    struct {
        int Client, Caption, Width, Ok, Cancel;
    } cases[] = {
        {389, 20, 75, 114, 199},   // short caption: the minimum width
        {389, 55, 75, 114, 199},   // exactly at the minimum
        {389, 100, 120, 69, 199},  // long caption widens both
        {389, 101, 121, 68, 199},  // odd room: rounds left as integer division does
    };
    for (const auto& c : cases) {
        // Width is the caption plus 20, at least 75. The pair with its gap of 10 is centred: for
        // caption 100 that is 2 * 120 + 10 = 250, (389 - 250) / 2 = 69, and Cancel starts at 69 +
        // 120 + 10 = 199. For caption 101 it is 252 and 137 / 2 = 68.
        const TInputButtonsLayout l = LayOutInputButtons(c.Client, c.Caption);
        EXPECT_EQ(l.Width, c.Width) << c.Caption;
        EXPECT_EQ(l.OkLeft, c.Ok) << c.Caption;
        EXPECT_EQ(l.CancelLeft, c.Cancel) << c.Caption;
    }
    TModalDialog::QueueScript([](QDialog& d) {
        auto& ok = Child<QPushButton>(d, "btnOk");
        auto& cancel = Child<QPushButton>(d, "btnCancel");
        EXPECT_EQ(ok.text().toStdString(), "Создать новую группу пользователей");
        // Both buttons take the width of the wider caption, so the short "Отмена" grows along with
        // the long OK.
        EXPECT_EQ(ok.width(), cancel.width());
        EXPECT_GT(ok.width(), 75);
        // The desktop's order of OK and Cancel; either way centred, 10 pixels apart.
        QPushButton& left = ok.x() < cancel.x() ? ok : cancel;
        QPushButton& right = ok.x() < cancel.x() ? cancel : ok;
        // Both positions are mapped to the dialog, so they can be compared with its width even if
        // the buttons sit in an inner container.
        const QPoint leftAt = left.mapTo(&d, QPoint(0, 0));
        const QPoint rightAt = right.mapTo(&d, QPoint(0, 0));
        EXPECT_EQ(rightAt.x() - leftAt.x() - left.width(), 10);
        // The margins left and right of the pair may differ by one pixel, since an odd amount of
        // room cannot be halved.
        EXPECT_LE(std::abs(leftAt.x() - (d.width() - rightAt.x() - right.width())), 1);
        EXPECT_GE(leftAt.x(), 8) << "the form widens rather than cut the button off";
        EXPECT_GE(ok.width(), ok.sizeHint().width());
    });
    std::string value = "x";
    // The script presses nothing, and the call then returns false, just as after a cancel.
    EXPECT_FALSE(TInputStringForm::OpenModal("Группа", "Название:", value, 0, nullptr,
                                             "Создать новую группу пользователей"));
}

TEST_F(DialogsTest, OverwriteTrackerRemembersAllAnswersForItsBatch)
{
    // Button clicked -> decision, and whether the next file is asked about.
    struct {
        const char* Button;
        TOverwriteDecision Decision;
        bool AsksAgain;
    } cases[] = {
        {"btnOverwrite", odOverwrite, true},
        {"btnSkip", odSkip, true},
        {"btnOverwriteAll", odOverwrite, false},
        {"btnSkipAll", odSkip, false},
        {"btnCancel", odAbort, true},
    };
    for (const auto& c : cases) {
        // A new tracker for each case, because an answer for all files lives in the tracker and
        // would decide the next case too.
        TOverwriteFileTracker tracker;
        TModalDialog::QueueScript([&](QDialog& d) {
            EXPECT_EQ(d.windowTitle().toStdString(), "Подтверждение");
            EXPECT_EQ(Child<QLabel>(d, "lblMain").text().toStdString(),
                      "Заменить существующий файл \"/tmp/вывод/тест.kvz\"?");
            Child<QPushButton>(d, c.Button).click();
        });
        // The first file is always asked about, and the script answers by clicking the button of
        // this case.
        EXPECT_EQ(tracker.Decide("/tmp/вывод/тест.kvz"), c.Decision) << c.Button;
        // A second script is queued just where a second question is due. For the two answers meant
        // for all files there is none, so a dialog opened there would run into the assertion for
        // missing scripts.
        if (c.AsksAgain)
            TModalDialog::QueueScript([](QDialog& d) { d.close(); });  // closing aborts
        // Where the tracker asks again, the closed dialog gives odAbort whatever the first answer
        // was. Otherwise the first decision is repeated. Cancel is not remembered: it stops one
        // question and the next file is asked about again.
        EXPECT_EQ(tracker.Decide("второй.kvz"), c.AsksAgain ? odAbort : c.Decision) << c.Button;
    }

    TOverwriteFileTracker tracker;
    // No script is queued from here on, so these decisions must come from the flags alone. The two
    // flags exclude each other: setting one clears the other, and the latest one set decides.
    tracker.SetSkipAll(true);
    EXPECT_EQ(tracker.Decide("a"), odSkip);
    tracker.SetOverwriteAll(true);
    EXPECT_FALSE(tracker.SkipAll());
    EXPECT_EQ(tracker.Decide("a"), odOverwrite);
    tracker.SetSkipAll(true);
    EXPECT_FALSE(tracker.OverwriteAll());
    EXPECT_EQ(tracker.Decide("a"), odSkip);
}

TEST_F(DialogsTest, OverwriteButtonsInOrderAndLongPathsLoseTheirMiddle)
{
    TOverwriteFileTracker tracker;
    TModalDialog::QueueScript([&](QDialog& d) {
        const char* order[] = {"btnOverwrite", "btnSkip", "btnOverwriteAll", "btnSkipAll",
                               "btnCancel"};
        const char* captions[] = {"Заменить", "Пропустить", "Заменить все", "Пропустить все",
                                  "Отмена"};
        // Below zero, so that the first button may stand at the very left.
        int lastRight = -1;
        for (int i = 0; i < 5; ++i) {
            auto& b = Child<QPushButton>(d, order[i]);
            EXPECT_EQ(b.text().toStdString(), captions[i]);
            EXPECT_GT(b.x(), lastRight) << order[i];
            EXPECT_GE(b.width(), b.sizeHint().width()) << order[i] << " clipped";
            // This is the first column after the button. The next one has to start beyond it,
            // which proves the order and a gap of at least one pixel.
            lastRight = b.x() + b.width();
        }
        EXPECT_GE(Child<QPushButton>(d, "btnSkipAll").width(), 100);
        const std::string text = Child<QLabel>(d, "lblMain").text().toStdString();
        // The end of the path matters most to the user: the file name must survive together with
        // the closing quote and the question mark.
        EXPECT_NE(text.find("итоговый тест.kvz\"?"), std::string::npos) << text;
        EXPECT_NE(text.find("/home/"), std::string::npos) << text;
        // The word stands between the two long folder names, so its absence shows that the cut was
        // made in the middle and not at an end.
        EXPECT_EQ(text.find("середина"), std::string::npos) << text;
        auto& label = Child<QLabel>(d, "lblMain");
        // The text wraps, so the height it needs depends on the width the label was given. A label
        // lower than that would hide the last lines.
        EXPECT_GE(label.height(), label.heightForWidth(label.width())) << "question cut off";
        Child<QPushButton>(d, "btnSkip").click();
    });
    // The shortening is for display; the decision is still made for the full path given here.
    EXPECT_EQ(tracker.Decide(kLongPath), odSkip);
}

TEST_F(DialogsTest, ChooseDirectoryStartsAtTheLastChosenFolder)
{
    TTempDir dir;
    std::filesystem::create_directory(dir / "first");
    std::filesystem::create_directory(dir / "second");

    // This folder does not exist and the call succeeds all the same: the incoming value is neither
    // checked nor used as the start.
    std::string folder = dir / "given";
    TFileDialog::SetNextAnswer(dir / "first");
    ASSERT_TRUE(ChooseDirectory("Папка для экспорта", folder));
    EXPECT_EQ(folder, dir / "first");
    EXPECT_EQ(TFileDialog::LastRequest()->Kind, TFileDialogKind::Directory);
    EXPECT_EQ(TFileDialog::LastRequest()->Caption, "Папка для экспорта");
    EXPECT_EQ(TFileDialog::LastRequest()->Directory, "");  // nothing chosen before

    folder = dir / "second";  // not where the dialog starts
    // An empty answer stands for a user who cancels. The caller's folder must stay as it was.
    TFileDialog::SetNextAnswer(std::nullopt);
    EXPECT_FALSE(ChooseDirectory("Папка", folder));
    EXPECT_EQ(folder, dir / "second");
    // The request is recorded for a cancelled dialog too, so the start folder can be checked here.
    EXPECT_EQ(TFileDialog::LastRequest()->Directory, dir / "first");

    // A chosen folder that does not exist raises an error for the caller, and the output argument
    // is left alone.
    TFileDialog::SetNextAnswer(dir / "missing");
    EXPECT_EQ(MessageOf([&] { ChooseDirectory("Папка", folder); }), "Недопустимая папка.");
    EXPECT_EQ(folder, dir / "second");

    // A last folder that has gone is forgotten.
    std::filesystem::remove(dir / "first");
    TFileDialog::SetNextAnswer(dir / "second");
    ASSERT_TRUE(ChooseDirectory("Папка", folder));
    EXPECT_EQ(TFileDialog::LastRequest()->Directory, "");
    // A successful choice replaces the remembered folder, even right after the old one was
    // dropped.
    EXPECT_EQ(LastChosenDirectory(), dir / "second");
}

TEST_F(DialogsTest, SmallDialogsComeBackWhereTheUserLeftThem)
{
    // Both dialogs go through the same two openings. A new tracker is made for each overwrite
    // question, so the position cannot come from the tracker object.
    struct {
        const char* Name;
        std::function<void()> Open;
    } openers[] = {
        {"input",
         [] {
             std::string value;
             TInputStringForm::OpenModal("Имя", "Имя:", value);
         }},
        {"overwrite", [] { TOverwriteFileTracker().Decide("файл.kvz"); }},
    };
    for (const auto& o : openers) {
        // Shared by both scripts: the first opening fills it and the second compares with it.
        QPoint first;
        TModalDialog::QueueScript([&](QDialog& d) {
            first = d.pos();
            // The shift is small and uneven, so a dialog that is merely centred again would not
            // land on the expected point.
            d.move(first + QPoint(37, 23));
        });
        o.Open();
        TModalDialog::QueueScript(
            [&](QDialog& d) { EXPECT_EQ(d.pos(), first + QPoint(37, 23)) << o.Name; });
        o.Open();
    }
}

TEST_F(DialogsTest, SeamsRefuseWhatNoTestScripted)
{
    // With no script queued, Exec has to fail at once; waiting for a user would hang the test run.
    QDialog dialog;
    dialog.setWindowTitle("Без сценария");
    EXPECT_EQ(MessageOrAssertionOf([&] { TModalDialog::Exec(dialog); }), "<assertion>");
    EXPECT_EQ(MessageOrAssertionOf([] { TMessageBox::Confirm(nullptr, "Удалить?"); }),
              "<assertion>");
    EXPECT_EQ(MessageOrAssertionOf(
                  [] { TFileDialog::GetOpenFileName(nullptr, "Открыть", "/tmp", "*.kvz"); }),
              "<assertion>");

    // Each answer serves one question, so it is set anew before every Confirm.
    TMessageBox::SetNextAnswer(mbYes);
    EXPECT_TRUE(TMessageBox::Confirm(nullptr, "Удалить объект?"));
    TMessageBox::SetNextAnswer(mbNo);
    EXPECT_FALSE(TMessageBox::Confirm(nullptr, "Удалить объект?"));
    ShowLocaleWarning();  // one button: passes and is recorded
    // Four, because the question that ended in an assertion was recorded too: that one, the two
    // answered ones and the warning, which therefore has index 3.
    ASSERT_EQ(TMessageBox::Shown().size(), 4u);
    EXPECT_EQ(TMessageBox::Shown()[3].Kind, TMessageKind::Warning);
    EXPECT_EQ(TMessageBox::Shown()[3].Title, "Выбор языка");
    // A search that may match at position 0 and nowhere else, which makes this a test of how the
    // text begins.
    EXPECT_EQ(TMessageBox::Shown()[3].Text.rfind("Для работы этой программы необходимо выбрать "
                                                 "русский язык",
                                                 0),
              0u);
}

TEST_F(DialogsTest, AScriptedQuestionRunsWorkPostedWhileItIsOpen)
{
    // A real box's event loop runs a poll's reply posted meanwhile; a scripted one may too.
    QObject context;
    std::vector<std::string> order;
    // The second argument runs while the question counts as open. The job it posts must be done
    // before Confirm returns, hence the expected order open, posted, answered.
    TMessageBox::SetNextAnswer(mbYes, [&] {
        order.push_back("open");
        TCommandGuard::Post(&context, [&] { order.push_back("posted"); });
    });
    EXPECT_TRUE(TMessageBox::Confirm(nullptr, "Удалить объект?"));
    order.push_back("answered");
    EXPECT_EQ(order, (std::vector<std::string>{"open", "posted", "answered"}));

    // Without it nothing runs inside the question.
    TCommandGuard::Post(&context, [&] { order.push_back("later"); });
    // The job posted just above is waiting already. With a plain answer the question must return
    // without running it.
    TMessageBox::SetNextAnswer(mbNo);
    EXPECT_FALSE(TMessageBox::Confirm(nullptr, "Удалить объект?"));
    EXPECT_EQ(order.back(), "answered");
    // Delivers the waiting job by hand, since no event loop is running here. It also empties the
    // queue before the local context and vector go away.
    QApplication::sendPostedEvents();
    EXPECT_EQ(order.back(), "later");
}

TEST_F(DialogsTest, OverwriteQuestionIsTheCallersAndEnterSkips)
{
    // The name of the file takes the place of "%s" in the caller's own wording.
    TOverwriteFileTracker tracker(nullptr, "Заменить существующий тест \"%s\"?");
    TModalDialog::QueueScript([](QDialog& d) {
        EXPECT_EQ(Child<QLabel>(d, "lblMain").text().toStdString(),
                  "Заменить существующий тест \"Итоговый\"?");
        EXPECT_FALSE(Child<QPushButton>(d, "btnOverwrite").isDefault());
        EXPECT_FALSE(Child<QPushButton>(d, "btnOverwriteAll").isDefault());
        // If no widget holds the focus, the key goes to the dialog itself, which is where an
        // unhandled Enter would end up anyway.
        QWidget* focus = d.focusWidget() ? d.focusWidget() : &d;
        EXPECT_NE(focus->objectName(), "btnOverwrite");
        QTest::keyClick(focus, Qt::Key_Return);
    });
    // Enter pressed without thinking must not replace anything: it has the effect of the skip
    // button.
    EXPECT_EQ(tracker.Decide("Итоговый"), odSkip);
    EXPECT_EQ(tracker.QuestionFormat(), "Заменить существующий тест \"%s\"?");
    EXPECT_EQ(TOverwriteFileTracker().QuestionFormat(), "Заменить существующий файл \"%s\"?");
}

// A window that goes while its question or file dialog is open takes the dialog with it: the
// answer is the cancelling one and nothing of the dialog is touched afterwards.
TEST_F(DialogsTest, ADialogWhoseParentGoesIsCancelled)
{
    // Real boxes are needed here, as a scripted one has no event loop in which the parent could be
    // deleted.
    DialogSeams::SetTestMode(false);
    // Restores the test mode in its destructor, so it happens on every way out of the test; later
    // tests would otherwise wait for a user.
    struct TTestModeBack {
        ~TTestModeBack() { DialogSeams::SetTestMode(true); }
    } back;
    // Context of the timers below. When it is destroyed at the end of the test, a pending ten
    // second timer dies with it and cannot close a later test's window.
    QObject timers;
    // Should a dialog outlive its parent, it is closed rather than left waiting.
    const auto closeSoon = [&](QWidget*& parent) {
        // Fires inside the event loop of the box opened next. The inner lambda refers to the
        // test's own pointer, not to the parameter, so it stays valid after closeSoon has
        // returned, and setting it to null shows the test that the deletion took place.
        QTimer::singleShot(0, &timers, [&parent] {
            delete parent;
            parent = nullptr;
        });
        QTimer::singleShot(10000, &timers, [] {
            if (QWidget* modal = QApplication::activeModalWidget())
                modal->close();
        });
    };

    // On the heap, because the timer deletes it while the box is open.
    auto* parent = new QWidget;
    parent->show();
    closeSoon(parent);
    // The default button is Yes, so getting Cancel proves that the answer comes from the vanished
    // parent and not from the default.
    EXPECT_EQ(TMessageBox::Show(parent, TMessageKind::Question, "Вопрос", "Сохранить изменения?",
                                mbYes | mbNo | mbCancel, mbYes),
              mbCancel);
    EXPECT_EQ(parent, nullptr);

    parent = new QWidget;
    parent->show();
    closeSoon(parent);
    // For a file dialog the cancelling answer is no name at all.
    EXPECT_EQ(TFileDialog::GetOpenFileName(parent, "Открыть", {}, "Тесты (*.kvz)"), std::nullopt);
    EXPECT_EQ(parent, nullptr);
}

TEST_F(DialogsTest, DialogsOpenOverTheirParentOrTheActiveWindow)
{
    QWidget parent;
    parent.setGeometry(20, 30, 420, 300);
    parent.show();
    std::string value;
    TModalDialog::QueueScript([&](QDialog& d) {
        // Within the window frame, which is known only once the dialog is shown.
        EXPECT_LE((CentreOf(d) - CentreOf(parent)).manhattanLength(), 6) << "over its parent";
    });
    // The parent is handed over as the last argument; the empty caption before it leaves the OK
    // button with its usual text.
    TInputStringForm::OpenModal("Имя", "Имя:", value, 0, nullptr, {}, &parent);

    // Without a parent: over the window the user works in, not the middle of the screen.
    QWidget active;
    // Placed and sized unlike the first window, which is still open, so that being centred over
    // the wrong one shows.
    active.setGeometry(200, 150, 500, 350);
    active.show();
    active.activateWindow();
    // The window system grants activation some time after the request. Without the wait there
    // might be no active window yet for the dialog to go by.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&active));
    TModalDialog::QueueScript([&](QDialog& d) {
        EXPECT_LE((CentreOf(d) - CentreOf(active)).manhattanLength(), 6) << "over the active one";
        // Being centred is not enough: the whole frame must lie inside the usable part of the
        // screen.
        EXPECT_TRUE(d.screen()->availableGeometry().contains(d.frameGeometry()));
    });
    // A tracker made without arguments knows no parent, which is the case wanted here.
    TOverwriteFileTracker().Decide("файл.kvz");
}

TEST_F(DialogsTest, SaveNameGetsItsSuffixAndReplacingIsAskedOnTheFinalName)
{
    TTempDir dir;
    // Two files that exist, so that names leading to them have to raise the question; the other
    // names in the table are free.
    std::ofstream(dir / "рисунок.png") << "old";
    std::ofstream(dir / "архив.zip") << "old";
    // The question names the file without its folder and with the suffix already added, though the
    // user typed just "рисунок".
    const std::string question = "Файл \"рисунок.png\" уже существует.\nЗаменить его?";
    const struct {
        const char* Typed;
        std::optional<TMessageButton> Answer;  // to the overwrite question, when asked
        const char* Chosen;                    // empty: cancelled
    } cases[] = {
        {"рисунок", mbYes, "рисунок.png"},      // typed over the existing file: asked first
        {"рисунок.png", mbYes, "рисунок.png"},  // the whole name: asked too
        {"новый", std::nullopt, "новый.png"},   // nothing there: no question
        {"архив.zip", mbYes, "архив.zip"},      // an extension of its own stays
        {"отчёт.", std::nullopt, "отчёт."},     // so does a bare dot
    };
    for (const auto& c : cases) {
        // The count of messages below is for one case, so the earlier ones are dropped first.
        TMessageBox::ClearShown();
        // The scripted answer is the name as typed. The suffix and the question about replacing
        // come afterwards, in GetSaveFileName.
        TFileDialog::SetNextAnswer(dir / c.Typed);
        if (c.Answer)
            TMessageBox::SetNextAnswer(*c.Answer);
        // For "рисунок" the suffix is added first, giving "рисунок.png", and this name is looked
        // up on disk. Looking up the bare name would find nothing and the file would be replaced
        // without a question.
        EXPECT_EQ(TFileDialog::GetSaveFileName(nullptr, "Сохранить рисунок", dir.Path(),
                                               "Файлы PNG (*.png)", "png"),
                  dir / c.Chosen)
            << c.Typed;
        // Exactly one question where the final name exists and none elsewhere: being asked twice
        // would fail here as well.
        EXPECT_EQ(TMessageBox::Shown().size(), c.Answer ? 1u : 0u) << c.Typed;
        EXPECT_EQ(TFileDialog::LastRequest()->DefaultSuffix, "png");
    }

    // No keeps the file and asks for another name; cancelling then writes nothing.
    TMessageBox::ClearShown();
    // Answers are taken in the order the dialogs open: the typed name, No to replacing, then a
    // cancel in the file dialog that comes up again.
    TFileDialog::SetNextAnswer(dir / "рисунок");
    TMessageBox::SetNextAnswer(mbNo);
    TFileDialog::SetNextAnswer(std::nullopt);
    EXPECT_EQ(TFileDialog::GetSaveFileName(nullptr, "Сохранить", dir.Path(), "", "png"),
              std::nullopt);
    ASSERT_EQ(TMessageBox::Shown().size(), 1u);
    EXPECT_EQ(TMessageBox::Shown()[0].Text, question);
    EXPECT_EQ(TMessageBox::Shown()[0].Kind, TMessageKind::Question);
    // Just Yes and No: the way to give up is the file dialog that returns after No.
    EXPECT_EQ(TMessageBox::Shown()[0].Buttons, unsigned(mbYes | mbNo));
}

TEST_F(DialogsTest, FileDialogsStartInTheirLastFolderElseHome)
{
    TTempDir dir;
    // Home is the fallback folder, so it is pointed at the temporary folder, where the expected
    // paths are known.
    const TEnvOverride home("HOME", dir.Path().c_str());
    const auto at = [&](const std::string& relative) { return dir.Path() + "/" + relative; };
    std::filesystem::create_directories(at("work/tests"));
    std::filesystem::create_directories(at("pictures"));
    const std::string kvz = "Тесты (*.kvz)";
    // Reads the place the dialog really starts at. The Directory field keeps what the caller
    // passed, so the two can differ.
    const auto start = [] { return TFileDialog::LastRequest()->Start; };

    // Never the program's working folder, even for a bare proposed name.
    ASSERT_NE(std::filesystem::current_path().string(), dir.Path());
    // The chosen file lies in a subfolder of home. This choice is what makes work/tests the
    // dialog's last folder for the steps below.
    TFileDialog::SetNextAnswer(at("work/tests/Зачёт.kvz"));
    ASSERT_TRUE(TFileDialog::GetSaveFileName(nullptr, "", "Зачёт", kvz, "kvz"));
    EXPECT_EQ(TFileDialog::LastRequest()->Directory, "Зачёт");
    // No folder has been remembered yet, so the bare name is put into home.
    EXPECT_EQ(start(), at("Зачёт"));

    // The same dialog again starts where the file was saved, with the new proposed name.
    TFileDialog::SetNextAnswer(std::nullopt);
    // The dialog is cancelled, which must leave the remembered folder as it is for the following
    // calls.
    EXPECT_FALSE(TFileDialog::GetSaveFileName(nullptr, "", "Экзамен", kvz, "kvz"));
    EXPECT_EQ(start(), at("work/tests/Экзамен"));
    // Without a proposed name it starts in the folder itself.
    TFileDialog::SetNextAnswer(std::nullopt);
    TFileDialog::GetSaveFileName(nullptr, "", "", kvz, "kvz");
    EXPECT_EQ(start(), at("work/tests"));

    // Another dialog keeps a folder of its own; several files count by the first one's folder.
    const std::string pictures = "Рисунки (*.png)";
    // Nothing has been chosen in this dialog so far, so it starts in home although the save dialog
    // already has a folder.
    TFileDialog::SetNextAnswer(std::nullopt);
    TFileDialog::GetOpenFileNames(nullptr, "Вставить рисунок", "", pictures);
    EXPECT_EQ(start(), dir.Path());
    // A line break separates the paths of one scripted answer, which comes back as two names.
    TFileDialog::SetNextAnswer(at("pictures/a.png") + "\n" + at("pictures/b.png"));
    EXPECT_EQ(TFileDialog::GetOpenFileNames(nullptr, "Вставить рисунок", "", pictures).size(), 2u);
    TFileDialog::SetNextAnswer(std::nullopt);
    TFileDialog::GetOpenFileNames(nullptr, "Вставить рисунок", "", pictures);
    EXPECT_EQ(start(), at("pictures"));
    TFileDialog::SetNextAnswer(std::nullopt);
    // The save dialog again, to show that choosing pictures has not moved its folder.
    TFileDialog::GetSaveFileName(nullptr, "", "", kvz, "kvz");
    EXPECT_EQ(start(), at("work/tests"));

    // A caller's own absolute folder is taken as it is; a proposed absolute file goes to the
    // dialog's last folder under its name; a last folder that has gone is forgotten.
    TFileDialog::SetNextAnswer(std::nullopt);
    TFileDialog::GetOpenFileName(nullptr, "", at("pictures"), kvz);
    EXPECT_EQ(start(), at("pictures"));
    TFileDialog::SetNextAnswer(std::nullopt);
    // Nothing exists under this path, so it is taken as a proposed file: its name is kept and its
    // folder gives way to work/tests.
    TFileDialog::GetSaveFileName(nullptr, "", at("pictures/копия"), kvz, "kvz");
    EXPECT_EQ(start(), at("work/tests/копия"));
    // Removes the remembered folder. The same proposal then keeps its own folder, which still
    // exists, instead of falling back to home.
    std::filesystem::remove_all(at("work"));
    TFileDialog::SetNextAnswer(std::nullopt);
    TFileDialog::GetSaveFileName(nullptr, "", at("pictures/копия"), kvz, "kvz");
    EXPECT_EQ(start(), at("pictures/копия"));
}

TEST_F(DialogsTest, QtsFileDialogSpeaksRussianAndShowsWholeDates)
{
    TTempDir dir;
    std::filesystem::create_directory(dir / "папка");
    std::ofstream(dir / "файл.txt") << "x";
    // Asks Qt directly for its word for a folder, apart from any dialog, so a missing translation
    // is told from a fault of the dialog.
    EXPECT_EQ(QAbstractFileIconProvider()
                  .type(QFileInfo(QString::fromStdString(dir / "папка")))
                  .toStdString(),
              "Папка");

    const TFileDialogRequest request{TFileDialogKind::Open, "Открыть", dir.Path(), "", {}};
    // The real dialog, made but not run modally, so the test can look into it while it is shown.
    const std::unique_ptr<QFileDialog> dialog = MakeFileDialog(nullptr, request);
    dialog->setViewMode(QFileDialog::Detail);
    dialog->show();
    // The name belongs to Qt's own dialog. A native dialog would have no such child, and the test
    // stops here instead of using a null pointer.
    auto* details = dialog->findChild<QTreeView*>("treeView");
    ASSERT_NE(details, nullptr);
    const QModelIndex root = details->rootIndex();
    // Qt reads the folder in the background, so the rows arrive some time after the dialog is
    // shown. The two rows are the folder and the file made above.
    ASSERT_TRUE(QTest::qWaitFor([&] { return details->model()->rowCount(root) == 2; }, 10000));
    // The modification date in full, in the column's width with the margins the view keeps on
    // both sides of a cell's text, once the view has laid the column out for its contents.
    const int margin =
        details->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, details) + 1;
    // Of the columns used here, 0 is the name, 2 the kind and 3 the modification date.
    const auto dateFits = [&](int row) {
        // An empty date does not count as fitting, since it means the row has not been filled yet.
        const QString date = details->model()->index(row, 3, root).data().toString();
        return !date.isEmpty() && details->header()->sectionSize(3) >=
                                      details->fontMetrics().horizontalAdvance(date) + 2 * margin;
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return dateFits(0) && dateFits(1); }, 10000));
    // The order of the rows is not relied on: the folder is recognised by its name.
    for (int row = 0; row < 2; ++row) {
        const std::string name =
            details->model()->index(row, 0, root).data().toString().toStdString();
        const std::string kind =
            details->model()->index(row, 2, root).data().toString().toStdString();
        if (name == "папка") {
            EXPECT_EQ(kind, "Папка");
        }
        // The wait above has already checked this; repeating it for each row puts the date into
        // the message.
        EXPECT_TRUE(dateFits(row))
            << details->model()->index(row, 3, root).data().toString().toStdString();
    }
}

TEST_F(DialogsTest, QtsOwnTextsAreRussian)
{
    // These captions come from Qt's translation and not from the program, so they show whether it
    // was loaded.
    QDialogButtonBox box(QDialogButtonBox::Cancel | QDialogButtonBox::Save);
    EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text().toStdString(), "Отмена");
    EXPECT_EQ(box.button(QDialogButtonBox::Save)->text().toStdString(), "Сохранить");
    QLineEdit edit;
    edit.setText("текст");
    // The menu belongs to the caller, and the pointer deletes it.
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    std::string items;
    for (QAction* a : menu->actions())
        items += a->text().toStdString() + ";";
    // Looked for inside the joined captions, because a caption may also carry a letter mark or a
    // shortcut. The English word must be absent as well.
    EXPECT_NE(items.find("Копировать"), std::string::npos) << items;
    EXPECT_EQ(items.find("Copy"), std::string::npos) << items;
}

TEST_F(DialogsTest, WindowChecksFindWhatAPersonWouldSee)
{
    QDialog d;
    // There is no layout, so the widgets stay exactly where they are put, faults included.
    d.resize(300, 120);
    auto* cut = new QLabel("Подпись, которой мало места", &d);
    cut->setObjectName("lblCut");
    cut->setGeometry(5, 5, 60, 20);
    auto* first = new QPushButton("Первая", &d);
    first->setObjectName("btnFirst");
    first->setGeometry(5, 40, 100, 30);
    auto* second = new QPushButton("Вторая", &d);
    second->setObjectName("btnSecond");
    // The first button covers x 5 to 104 and y 40 to 69, this one starts at 60 and 50, so they
    // share 45 by 20 pixels.
    second->setGeometry(60, 50, 100, 30);
    auto* narrow = new QPushButton("Очень длинная надпись", &d);
    narrow->setObjectName("btnNarrow");
    narrow->setGeometry(170, 40, 50, 30);
    auto* edit = new QLineEdit(&d);
    // The edit has neither a label nor an accessible name, so a screen reader would have nothing
    // to say for it.
    edit->setObjectName("edtNameless");
    edit->setGeometry(5, 85, 100, 24);
    auto* out = new QLabel("x", &d);
    out->setObjectName("lblOut");
    // Ends at 320 by 140 in a window of 300 by 120, so it sticks out to the right and at the
    // bottom.
    out->setGeometry(280, 100, 40, 40);
    d.show();
    std::string faults;
    for (const std::string& f : FindWindowFaults(d))
        faults += f + "\n";
    for (const char* expected :
         {"QLabel lblCut: text", "QPushButton btnFirst overlaps QPushButton btnSecond",
          "QPushButton btnNarrow: caption",
          "QLineEdit edtNameless takes the focus but has no "
          "accessible name",
          "QLabel lblOut sticks out of QDialog"})
        EXPECT_NE(faults.find(expected), std::string::npos) << expected << "\n" << faults;

    // Tied to a label, the field is named; laid out, nothing is cut or overlaps.
    QDialog fine;
    auto* layout = new QFormLayout(&fine);
    // The form layout makes the label from the text and ties it to the field as its buddy, which
    // is where the name comes from.
    layout->addRow("Название:", new QLineEdit(&fine));
    layout->addRow(new QPushButton("Подпись, которой хватает места", &fine));
    fine.show();
    EXPECT_TRUE(FindWindowFaults(fine).empty());
}

TEST_F(DialogsTest, WindowChecksFindKeyboardScrollAndColourFaults)
{
    std::unique_ptr<QDialog> d = std::make_unique<QDialog>();
    d->resize(320, 420);
    auto* layout = new QVBoxLayout(d.get());
    // Made in this order, so Tab goes: the button, the name, the check box, the group.
    auto* done = new QPushButton("&Готово", d.get());
    done->setObjectName("btnDone");
    auto* name = new QLineEdit(d.get());
    name->setObjectName("edtName");
    // Shares its Alt letter with the label of the group field below, and one letter for two
    // targets is a fault to be found.
    auto* hot = new QCheckBox("&Горячая линия", d.get());
    hot->setObjectName("chkHot");
    auto* group = new QLineEdit(d.get());
    group->setObjectName("edtGroup");
    group->setPlaceholderText("Например, 9А");
    auto* nameLabel = new QLabel("&Имя:", d.get());
    nameLabel->setBuddy(name);
    auto* groupLabel = new QLabel("&Группа:", d.get());
    groupLabel->setBuddy(group);
    auto* kind = new QComboBox(d.get());
    kind->setObjectName("cbxKind");
    kind->addItem("Основной");
    auto* kindLabel = new QLabel("&Вид:", d.get());
    // A buddy alone leaves the combo box announced by its current value; the second half of the
    // test uses TieLabel to name it by the label.
    kindLabel->setBuddy(kind);
    auto* warning = new QLabel("Ошибка", d.get());
    warning->setObjectName("lblWarning");
    auto* hint = new QLabel("Подсказка", d.get());
    hint->setObjectName("lblHint");
    // Rows of a scroll area: the text of the first sticks out of its row.
    auto* area = new QScrollArea(d.get());
    auto* rows = new QWidget;
    // The rows are 400 high in an area of 100, so the row placed at 300 is out of sight until
    // scrolled to. Its fault has to be found all the same.
    rows->resize(200, 400);
    auto* first = new QFrame(rows);
    first->setObjectName("frmFirst");
    first->setGeometry(0, 300, 200, 40);
    auto* text = new QLabel("Текст", first);
    text->setObjectName("lblText");
    // The text ends at 30 + 20 = 50 in a row 40 high, so 10 pixels of it are outside.
    text->setGeometry(0, 30, 120, 20);
    // The scroll area takes ownership of the rows, which were made without a parent.
    area->setWidget(rows);
    area->setFixedHeight(100);
    // The layout fixes the reading order: the name comes first and the button last. The widgets
    // were made in another order, which is the one Tab would follow by itself.
    for (QWidget* w : std::initializer_list<QWidget*>{nameLabel, name, groupLabel, group, hot,
                                                      kindLabel, kind, warning, hint, area, done})
        layout->addWidget(w);
    // A dark window with fixed colours that stay dark.
    QPalette dark = TUiTestEnvironment::DarkPalette();
    // Half transparent black on a dark field leaves the placeholder hardly visible.
    dark.setColor(QPalette::PlaceholderText, QColor(0, 0, 0, 128));
    d->setPalette(dark);
    QPalette blue = warning->palette();
    // Dark red on the dark window: the expected message gives it a contrast below 2.
    blue.setColor(QPalette::WindowText, QColor(128, 0, 0));
    warning->setPalette(blue);
    // Light text at half alpha: 11:1 by its channels, about 4:1 as it is seen.
    QPalette faint = hint->palette();
    faint.setColor(QPalette::WindowText, QColor(0xE6, 0xE6, 0xE6, 128));
    hint->setPalette(faint);
    d->show();
    // Lets the work done on showing finish first; otherwise the program could put Tab in order
    // again after the lines below.
    QApplication::processEvents();
    // The program puts Tab in reading order as a window shows; undone here, as a window whose
    // content changed unseen would have it, with the focus given to the button.
    QWidget::setTabOrder(done, name);
    // A call moves its second widget to just behind the first, so the chain is built from front to
    // back.
    QWidget::setTabOrder(name, hot);
    QWidget::setTabOrder(hot, group);
    QWidget::setTabOrder(group, kind);
    QWidget::setTabOrder(kind, area);
    done->setFocus();
    std::string faults;
    for (const std::string& f : FindWindowFaults(*d))
        faults += f + "\n";
    // Looked for as parts of the joined report. Texts ending in "1." leave the decimals open,
    // while the half transparent one is fixed at 4.0.
    for (const char* expected :
         {"the first focus is on QPushButton btnDone, not on QLineEdit edtName",
          "Tab goes back against the reading order: QPushButton btnDone -> QLineEdit edtName, "
          "QCheckBox chkHot -> QLineEdit edtGroup",
          "Alt+Г is used twice", "QLabel lblText sticks out of QFrame frmFirst",
          "QLabel lblWarning: text colour #800000 on #2b2b2b reads at 1.",
          "QLabel lblHint: text colour #80e6e6e6 on #2b2b2b reads at 4.0:1",
          "QLineEdit edtGroup: placeholder reads at 1.",
          "QComboBox cbxKind is named by its value \"Основной\", not by its label"})
        EXPECT_NE(faults.find(expected), std::string::npos) << expected << "\n" << faults;

    // Made in reading order with one letter each, the same window passes on the keyboard.
    QDialog fine;
    auto* form = new QFormLayout(&fine);
    auto* edit = new QLineEdit(&fine);
    form->addRow("&Имя:", edit);
    auto* box = new QCheckBox("&Горячая линия", &fine);
    form->addRow(box);
    auto* other = new QLineEdit(&fine);
    other->setPlaceholderText("Например, 9А");
    // The letter is the second one of the word, because the check box above already uses the
    // first.
    form->addRow("Г&руппа:", other);
    auto* choice = new QComboBox(&fine);
    choice->addItem("Основной");
    auto* choiceLabel = new QLabel("&Вид:", &fine);
    // Names the combo box by its label, the step left out for the faulty window above.
    TieLabel(*choiceLabel, *choice);
    form->addRow(choiceLabel, choice);
    form->addRow(new QPushButton("&Сохранить", &fine));
    fine.setPalette(TUiTestEnvironment::DarkPalette());
    fine.show();
    const std::vector<std::string> none;
    // Comparing with an empty list, instead of asking whether it is empty, makes a failure print
    // the faults.
    EXPECT_EQ(FindWindowFaults(fine), none);
}

namespace {

// A dialog as the program builds its own: fields, check boxes and radio buttons in group boxes
// (one of them checkable) and a button box built apart, its "OK" marked as the default before it
// was added.
std::unique_ptr<QDialog> EnterSample()
{
    // The parts are made without parents and get them when the layouts take them in, so the
    // returned dialog owns everything. The callers find the widgets by object name, which
    // therefore must stay in step with the lists in the tests.
    auto d = std::make_unique<QDialog>();
    d->setObjectName("EnterSample");
    auto* layout = new QVBoxLayout(d.get());
    auto* who = new QGroupBox("Участник");
    auto* whoForm = new QFormLayout(who);
    auto* name = new QLineEdit;
    name->setObjectName("edtName");
    whoForm->addRow("&Имя:", name);
    auto* hot = new QCheckBox("&Горячая линия");
    hot->setObjectName("chkHot");
    whoForm->addRow(hot);
    auto* how = new QGroupBox("&Ограничить");
    how->setObjectName("gbxLimit");
    // A checkable group box takes the focus itself, so it is one of the stops for Enter. It starts
    // out checked, which keeps the fields inside enabled.
    how->setCheckable(true);
    auto* howForm = new QFormLayout(how);
    auto* day = new QRadioButton("&Очно");
    day->setObjectName("rbDay");
    day->setChecked(true);
    auto* post = new QRadioButton("&Заочно");
    post->setObjectName("rbPost");
    howForm->addRow(day);
    howForm->addRow(post);
    auto* count = new QSpinBox;
    count->setObjectName("edtCount");
    howForm->addRow("&Число:", count);
    auto* kind = new QComboBox;
    kind->setObjectName("cbxKind");
    kind->addItem("Основной");
    auto* kindLabel = new QLabel("&Вид:");
    // Gives the combo box its label and name, so that the sample has no fault of that kind in the
    // checks.
    TieLabel(*kindLabel, *kind);
    howForm->addRow(kindLabel, kind);
    auto* buttons = new QDialogButtonBox;
    QPushButton* ok = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
    ok->setObjectName("btnOk");
    ok->setDefault(true);
    buttons->addButton("Отмена", QDialogButtonBox::RejectRole)->setObjectName("btnCancel");
    // The button box just emits signals. Without these two connections Enter would press OK and
    // the dialog would stay open.
    QObject::connect(buttons, &QDialogButtonBox::accepted, d.get(), &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, d.get(), &QDialog::reject);
    layout->addWidget(who);
    layout->addWidget(how);
    layout->addWidget(buttons);
    return d;
}

// Waits, as long as a window manager may take, until the dialog is the active window.
bool ActivateDialog(QDialog& d)
{
    // This is a request and may be granted later, hence the waits. The window has to be on the
    // screen first and active second; if the first wait runs out, the second is skipped and the
    // result is false.
    d.activateWindow();
    return QTest::qWaitForWindowExposed(&d, 60000) && QTest::qWaitForWindowActive(&d, 60000);
}

}  // namespace

// The window checks find a dialog where Enter misses the default: a field on the way that takes
// it, and a default Qt does not hold (here: the program's keeping of defaults left out), which
// goes to the last button Tab passes.
TEST_F(DialogsTest, WindowChecksFindEnterThatMissesTheDefault)
{
    // Qt's line edit passes Enter on to its parent, which is how the dialog gets to press its
    // default button. Accepting the event ends its way here, so the dialog never sees it.
    struct TTakesEnter : QLineEdit {
        void keyPressEvent(QKeyEvent* event) override
        {
            if (event->key() == Qt::Key_Return)
                event->accept();
            else
                QLineEdit::keyPressEvent(event);
        }
    };
    std::unique_ptr<QDialog> d = EnterSample();
    // Added to the sample before it is shown, with a tied label, so that it differs from its
    // neighbours just in how it treats Enter.
    auto* takes = new TTakesEnter;
    takes->setObjectName("edtTakes");
    auto* takesLabel = new QLabel("&Поле:");
    takesLabel->setBuddy(takes);
    d->findChild<QFormLayout*>()->addRow(takesLabel, takes);
    // The keeper works as an event filter of the whole application and is found by its object
    // name.
    QObject* keeper = qApp->findChild<QObject*>("oxDialogDefaultKeeper");
    ASSERT_NE(keeper, nullptr);
    // Taken out before the dialog is shown, so the dialog comes up without the default being kept
    // for it.
    qApp->removeEventFilter(keeper);
    d->show();
    std::string faults;
    for (const std::string& f : FindWindowFaults(*d))
        faults += f + "\n";
    // Put back as soon as the faults are collected and before any check, since the dialogs of
    // later tests depend on it.
    qApp->installEventFilter(keeper);
    for (const char* expected :
         {"Enter in QLineEdit edtTakes does not reach the dialog's default",
          "after Tab has passed the buttons Enter presses QPushButton btnCancel, not the default "
          "QPushButton btnOk"})
        EXPECT_NE(faults.find(expected), std::string::npos) << expected << "\n" << faults;
}

// Enter presses a dialog's default from every field, check box and radio button, in group boxes
// or not, whatever order the desktop gives the buttons; on the virtual display under the
// platform theme Qt takes on GNOME, XFCE and MATE too (ctest -L wm), which makes Enter press
// buttons.
using TDialogDesktopThemeTest = DialogsTest;

// The alias gives this test a suite name of its own, by which a run can pick it, while the fixture
// stays the same.
TEST_F(TDialogDesktopThemeTest, EnterPressesTheDefaultFromEveryField)
{
    // The text says which theme is lacking; an empty one means the test can run.
    if (const std::string missing = TUiTestEnvironment::MissingTheme(); !missing.empty())
        GTEST_SKIP() << missing;
    for (const QDialogButtonBox::ButtonLayout order : kButtonOrders) {
        // Lives for one pass of the loop, so the button order is chosen before the dialogs of this
        // pass are built.
        const TButtonOrder desktop(order);
        const char* const fields[] = {"edtName", "chkHot",   "gbxLimit", "rbDay",
                                      "rbPost",  "edtCount", "cbxKind"};
        for (const char* field : fields) {
            const std::string what = std::string(TButtonOrder::Name(order)) + ", " + field;
            // Enter closes the dialog, so every field gets a new one.
            std::unique_ptr<QDialog> d = EnterSample();
            std::vector<std::string> faults;
            TModalDialog::QueueScript([&](QDialog& shown) {
                // A failed assertion leaves just the script, not the test. No key is sent then,
                // and the check for Accepted below fails too.
                ASSERT_TRUE(ActivateDialog(shown)) << what;
                WindowChecks::CheckEnter(shown, faults);
                // Set after the general check, so it does not matter where that left the focus.
                // The reason given is Tab, as if the user had come to the field by keyboard.
                Child<QWidget>(shown, field).setFocus(Qt::TabFocusReason);
                // Sent to the widget that really holds the focus, as a key press would be.
                QTest::keyClick(shown.focusWidget(), Qt::Key_Return);
            });
            // Accepted is reached through OK alone; Cancel or a dialog left open gives another
            // result.
            EXPECT_EQ(ShowModalForm(*d), QDialog::Accepted) << what;
            EXPECT_EQ(faults, std::vector<std::string>()) << what;
        }
    }
}

TEST_F(DialogsTest, WindowChecksAskEveryUsableCheckBoxAndRadioButtonForALetter)
{
    struct TCase {
        const char* Name;
        bool Radio;
        const char* Caption;
        // A letter is asked for when the button is enabled, shown and has a caption without one.
        // "&&" stands for a plain ampersand, so "Вопросы && ответы" still lacks a letter.
        bool Enabled, Shown, Fault;
    };
    const TCase cases[] = {
        {"chkHot", false, "Горячая линия", true, true, true},
        {"rbDay", true, "Очно", true, true, true},
        {"rbPost", true, "&Заочно", true, true, false},
        {"chkAmp", false, "Вопросы && ответы", true, true, true},
        {"chkArchive", false, "Архив", false, true, false},
        {"chkHidden", false, "Скрытый", true, false, false},
        {"chkMark", false, "", true, true, false},
    };
    QDialog d;
    auto* layout = new QVBoxLayout(&d);
    for (const TCase& c : cases) {
        // The cast gives both branches a common type, as a radio button and a check box are not
        // related directly.
        QAbstractButton* b =
            c.Radio ? static_cast<QAbstractButton*>(new QRadioButton(&d)) : new QCheckBox(&d);
        b->setObjectName(c.Name);
        b->setText(QString::fromUtf8(c.Caption));
        // The same name for all of them keeps the one without a caption from being nameless, so
        // the letter is what the cases differ in.
        b->setAccessibleName(QString::fromUtf8("Отметка"));
        b->setEnabled(c.Enabled);
        // A button hidden explicitly stays hidden when the dialog is shown.
        b->setVisible(c.Shown);
        layout->addWidget(b);
    }
    d.show();
    std::string faults;
    for (const std::string& f : FindWindowFaults(d))
        faults += f + "\n";
    for (const TCase& c : cases) {
        const std::string fault =
            std::string(c.Radio ? "QRadioButton " : "QCheckBox ") + c.Name + " has no Alt letter";
        // Checked both ways: the fault must be there where it is due and missing where it is not.
        EXPECT_EQ(faults.find(fault) != std::string::npos, c.Fault) << c.Name << "\n" << faults;
    }
}

TEST_F(DialogsTest, MessageBoxesPassTheWindowChecksAndChoicesHaveLetters)
{
    struct {
        // A set of button bits, as in TMessageBox::Show.
        unsigned Buttons;
        std::vector<std::string> Texts;
    } cases[] = {
        {mbYes | mbNo, {"&Да", "&Нет"}},
        {mbYes | mbNo | mbCancel, {"&Да", "&Нет", "Отмена"}},
        {mbOk, {"OK"}},
    };
    for (const auto& c : cases) {
        // Makes the box without running it, so its buttons and its look can be examined at
        // leisure.
        std::unique_ptr<QMessageBox> box =
            TMessageBox::Make(nullptr, TMessageKind::Question, "Подтверждение",
                              "Удалить работу \"Алгебра [Смирнов И.]\"?", c.Buttons, mbNo);
        std::vector<std::string> texts;
        for (QAbstractButton* b : box->buttons())
            texts.push_back(b->text().toStdString());
        // The order of the buttons depends on the desktop, so both lists are sorted and just the
        // captions count. "Отмена" and "OK" carry no letter.
        std::sort(texts.begin(), texts.end());
        std::vector<std::string> expected = c.Texts;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(texts, expected);
        box->show();
        // The button bits in the name keep the three boxes apart.
        ExpectWindowFits(*box, "message-box-" + std::to_string(c.Buttons));
    }
    // The dark look's placeholder reads on its fields.
    const QPalette dark = TUiTestEnvironment::DarkPalette();
    // The colour is first blended onto the field, as contrast has to be measured on what is seen
    // and not on the raw channels of a partly transparent colour.
    EXPECT_GE(WindowChecks::Contrast(WindowChecks::Over(dark.color(QPalette::PlaceholderText),
                                                        dark.color(QPalette::Base)),
                                     dark.color(QPalette::Base)),
              WindowChecks::kLeastContrast);
}

TEST_F(DialogsTest, WindowLooks)
{
    // The body runs once for each font it is given, and the font's name goes into the name of
    // every window checked.
    AtTestFonts([](const std::string& font) {
        std::string value = "Группа 1";
        TModalDialog::QueueScript(
            [&](QDialog& d) { ExpectWindowFits(d, "input-string-form-" + font); });
        TInputStringForm::OpenModal("Новая группа", "Название группы пользователей:", value);
        TModalDialog::QueueScript(
            [&](QDialog& d) { ExpectWindowFits(d, "input-string-form-long-ok-" + font); });
        // The long caption makes the form widen, which is the layout most likely to cut something
        // off.
        TInputStringForm::OpenModal("Группа", "Название:", value, 0, nullptr,
                                    "Создать новую группу пользователей");
        TModalDialog::QueueScript(
            [&](QDialog& d) { ExpectWindowFits(d, "overwrite-file-form-" + font); });
        // The long path gives the question its largest text. The decision does not matter here, so
        // it is not looked at.
        TOverwriteFileTracker().Decide(kLongPath);
    });
}

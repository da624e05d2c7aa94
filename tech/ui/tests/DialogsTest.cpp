#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <functional>

#include "testing/ExceptionMessage.h"
#include "testing/TempDir.h"
#include "testing/UiTestEnvironment.h"
#include "tech/ui/ChooseDirectory.h"
#include "tech/ui/InputStringForm.h"
#include "tech/ui/OverwriteFileForm.h"
#include "tech/ui/SystemUi.h"

namespace {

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
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(&widget, &press);
    }
}

class DialogsTest : public TUiTest {};

}  // namespace

TEST_F(DialogsTest, InputOkFollowsTheValidator)
{
    bool sawDisabledAtOpen = false;
    TModalDialog::QueueScript([&](QDialog& d) {
        auto& ok = Child<QPushButton>(d, "btnOk");
        auto& edit = Child<QLineEdit>(d, "edtValue");
        SaveScreenshot(d, "input-string-form");
        sawDisabledAtOpen = !ok.isEnabled();
        QTest::keyClicks(&edit, "   ");
        EXPECT_FALSE(ok.isEnabled()) << "blanks only";
        QTest::keyClick(&edit, Qt::Key_Return);  // Enter on a refused text does nothing
        EXPECT_TRUE(d.isVisible());
        Type(edit, "Группа");
        EXPECT_TRUE(ok.isEnabled());
        QTest::keyClick(&edit, Qt::Key_Return);
        EXPECT_FALSE(d.isVisible());
    });
    std::string value;
    ASSERT_TRUE(TInputStringForm::OpenModal("Новая группа", "Название группы:", value, 0,
                                            TInputStringForm::ValidateNotBlank));
    EXPECT_TRUE(sawDisabledAtOpen);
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
        Type(edit, "Совсем другое длинное имя");
        EXPECT_EQ(edit.text().toStdString(), "Совсем дру");
        Child<QPushButton>(d, "btnCancel").click();
    });
    std::string value = "Тест 1";
    EXPECT_FALSE(TInputStringForm::OpenModal("Переименование", "Новое имя:", value, 10));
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
        const TInputButtonsLayout l = LayOutInputButtons(c.Client, c.Caption);
        EXPECT_EQ(l.Width, c.Width) << c.Caption;
        EXPECT_EQ(l.OkLeft, c.Ok) << c.Caption;
        EXPECT_EQ(l.CancelLeft, c.Cancel) << c.Caption;
    }
    TModalDialog::QueueScript([](QDialog& d) {
        auto& ok = Child<QPushButton>(d, "btnOk");
        auto& cancel = Child<QPushButton>(d, "btnCancel");
        EXPECT_EQ(ok.text().toStdString(), "Создать новую группу пользователей");
        EXPECT_EQ(ok.width(), cancel.width());
        EXPECT_GT(ok.width(), 75);
        EXPECT_EQ(cancel.x() - ok.x() - ok.width(), 10);
        EXPECT_LE(std::abs(ok.x() - (d.width() - cancel.x() - cancel.width())), 1);
        EXPECT_GE(ok.x(), 8) << "the form widens rather than cut the button off";
        EXPECT_GE(ok.width(), ok.sizeHint().width());
        SaveScreenshot(d, "input-string-form-long-ok");
    });
    std::string value = "x";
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
        TOverwriteFileTracker tracker;
        TModalDialog::QueueScript([&](QDialog& d) {
            EXPECT_EQ(d.windowTitle().toStdString(), "Подтверждение");
            EXPECT_EQ(Child<QLabel>(d, "lblMain").text().toStdString(),
                      "Заменить существующий файл \"/tmp/вывод/тест.kvz\"?");
            Child<QPushButton>(d, c.Button).click();
        });
        EXPECT_EQ(tracker.Decide("/tmp/вывод/тест.kvz"), c.Decision) << c.Button;
        if (c.AsksAgain)
            TModalDialog::QueueScript([](QDialog& d) { d.close(); });  // closing aborts
        EXPECT_EQ(tracker.Decide("второй.kvz"), c.AsksAgain ? odAbort : c.Decision) << c.Button;
    }

    TOverwriteFileTracker tracker;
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
    const std::string longPath = "/home/учитель/" + std::string(60, 'x') + "/середина/" +
                                 std::string(60, 'y') + "/последняя папка/итоговый тест.kvz";
    TModalDialog::QueueScript([&](QDialog& d) {
        const char* order[] = {"btnOverwrite", "btnSkip", "btnOverwriteAll", "btnSkipAll",
                               "btnCancel"};
        const char* captions[] = {"Заменить", "Пропустить", "Заменить все", "Пропустить все",
                                  "Отмена"};
        int lastRight = -1;
        for (int i = 0; i < 5; ++i) {
            auto& b = Child<QPushButton>(d, order[i]);
            EXPECT_EQ(b.text().toStdString(), captions[i]);
            EXPECT_GT(b.x(), lastRight) << order[i];
            EXPECT_GE(b.width(), b.sizeHint().width()) << order[i] << " clipped";
            lastRight = b.x() + b.width();
        }
        EXPECT_GE(Child<QPushButton>(d, "btnSkipAll").width(), 100);
        const std::string text = Child<QLabel>(d, "lblMain").text().toStdString();
        EXPECT_NE(text.find("итоговый тест.kvz\"?"), std::string::npos) << text;
        EXPECT_NE(text.find("/home/"), std::string::npos) << text;
        EXPECT_EQ(text.find("середина"), std::string::npos) << text;
        auto& label = Child<QLabel>(d, "lblMain");
        EXPECT_GE(label.height(), label.heightForWidth(label.width())) << "question cut off";
        SaveScreenshot(d, "overwrite-file-form");
        Child<QPushButton>(d, "btnSkip").click();
    });
    EXPECT_EQ(tracker.Decide(longPath), odSkip);
}

TEST_F(DialogsTest, ChooseDirectoryStartsAtTheLastChosenFolder)
{
    TTempDir dir;
    std::filesystem::create_directory(dir / "first");
    std::filesystem::create_directory(dir / "second");

    std::string folder = dir / "given";
    TFileDialog::SetNextAnswer(dir / "first");
    ASSERT_TRUE(ChooseDirectory("Папка для экспорта", folder));
    EXPECT_EQ(folder, dir / "first");
    EXPECT_EQ(TFileDialog::LastRequest()->Kind, TFileDialogKind::Directory);
    EXPECT_EQ(TFileDialog::LastRequest()->Caption, "Папка для экспорта");
    EXPECT_EQ(TFileDialog::LastRequest()->Directory, "");  // nothing chosen before

    folder = dir / "second";  // not where the dialog starts
    TFileDialog::SetNextAnswer(std::nullopt);
    EXPECT_FALSE(ChooseDirectory("Папка", folder));
    EXPECT_EQ(folder, dir / "second");
    EXPECT_EQ(TFileDialog::LastRequest()->Directory, dir / "first");

    TFileDialog::SetNextAnswer(dir / "missing");
    EXPECT_EQ(MessageOf([&] { ChooseDirectory("Папка", folder); }), "Недопустимая папка.");
    EXPECT_EQ(folder, dir / "second");

    // A last folder that has gone is forgotten.
    std::filesystem::remove(dir / "first");
    TFileDialog::SetNextAnswer(dir / "second");
    ASSERT_TRUE(ChooseDirectory("Папка", folder));
    EXPECT_EQ(TFileDialog::LastRequest()->Directory, "");
    EXPECT_EQ(LastChosenDirectory(), dir / "second");
}

TEST_F(DialogsTest, SmallDialogsComeBackWhereTheUserLeftThem)
{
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
        QPoint first;
        TModalDialog::QueueScript([&](QDialog& d) {
            first = d.pos();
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
    QDialog dialog;
    dialog.setWindowTitle("Без сценария");
    EXPECT_EQ(MessageOrAssertionOf([&] { TModalDialog::Exec(dialog); }), "<assertion>");
    EXPECT_EQ(MessageOrAssertionOf([] { TMessageBox::Confirm(nullptr, "Удалить?"); }),
              "<assertion>");
    EXPECT_EQ(MessageOrAssertionOf(
                  [] { TFileDialog::GetOpenFileName(nullptr, "Открыть", "/tmp", "*.kvz"); }),
              "<assertion>");

    TMessageBox::SetNextAnswer(mbYes);
    EXPECT_TRUE(TMessageBox::Confirm(nullptr, "Удалить объект?"));
    TMessageBox::SetNextAnswer(mbNo);
    EXPECT_FALSE(TMessageBox::Confirm(nullptr, "Удалить объект?"));
    ShowLocaleWarning();  // one button: passes and is recorded
    ASSERT_EQ(TMessageBox::Shown().size(), 4u);
    EXPECT_EQ(TMessageBox::Shown()[3].Kind, TMessageKind::Warning);
    EXPECT_EQ(TMessageBox::Shown()[3].Title, "Выбор языка");
    EXPECT_EQ(TMessageBox::Shown()[3].Text.rfind("Для работы этой программы необходимо выбрать "
                                                 "русский язык",
                                                 0),
              0u);
}

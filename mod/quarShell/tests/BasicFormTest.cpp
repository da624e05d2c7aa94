// The working-window base: its operations' defaults, registration, caption and placement.
#include <QPointer>
#include <QScreen>
#include <QToolButton>

#include "mod/quarShell/WindowBar.h"
#include "mod/quarShell/tests/ShellTestSupport.h"
#include "testing/ExceptionMessage.h"
#include "testing/WindowChecks.h"

namespace {

using TBasicFormTest = TShellTest;

TEST_F(TBasicFormTest, CanOperationsFollowWhatTheWindowOverrides)
{
    struct TAnswers {
        bool Copy, Cut, Delete, Paste, SelectAll, Save;
    };
    struct TCase {
        const char* What;
        std::function<void(TProbeForm&)> Override;
        TAnswers Expected;
    } cases[] = {
        {"nothing overridden", [](TProbeForm&) {}, {false, false, false, false, false, false}},
        {"a selection",
         [](TProbeForm& f) { f.Selection = true; },
         {true, true, true, false, false, false}},
        {"read-only with a selection",
         [](TProbeForm& f) {
             f.Selection = true;
             f.ReadOnly = true;
         },
         {true, false, false, false, false, false}},
        {"read-only without a selection",
         [](TProbeForm& f) { f.ReadOnly = true; },
         {false, false, false, false, false, false}},
        {"a selection it will not copy",
         [](TProbeForm& f) {
             f.Selection = true;
             f.CopyOk = false;
         },
         {false, true, true, false, false, false}},
        {"paste, select all and save",
         [](TProbeForm& f) {
             f.PasteOk = true;
             f.SelectAllOk = true;
             f.SaveOk = true;
         },
         {false, false, false, true, true, true}},
    };
    for (const TCase& c : cases) {
        TProbeForm form;
        c.Override(form);
        const TBasicForm& base = form;
        EXPECT_EQ(base.CanCopy(), c.Expected.Copy) << c.What;
        EXPECT_EQ(base.CanCut(), c.Expected.Cut) << c.What;
        EXPECT_EQ(base.CanDelete(), c.Expected.Delete) << c.What;
        EXPECT_EQ(base.CanPaste(), c.Expected.Paste) << c.What;
        EXPECT_EQ(base.CanSelectAll(), c.Expected.SelectAll) << c.What;
        EXPECT_EQ(base.CanSave(), c.Expected.Save) << c.What;
    }
}

// A viewer that overrides only these two: the shared commands offer copying, nothing more.
TEST_F(TBasicFormTest, AReadOnlyViewWithASelectionOnlyCopies)
{
    class TViewer : public TBasicForm {
    public:
        bool GetReadOnly() const override { return true; }
        bool SelectionPresent() const override { return true; }
    };
    TViewer viewer;
    viewer.setWindowTitle(QString::fromUtf8("Просмотр"));
    viewer.show();
    viewer.activateWindow();
    ASSERT_TRUE(WindowPlacement::WaitForActive(&viewer));
    ASSERT_EQ(Main->ActiveChild(), &viewer);
    Main->UpdateActions();
    EXPECT_TRUE(Main->Command("EditCopy")->isEnabled());
    for (const char* command : {"EditCut", "EditDelete", "EditPaste", "EditSelectAll", "FileSave"})
        EXPECT_FALSE(Main->Command(command)->isEnabled()) << command;
}

TEST_F(TBasicFormTest, CutCopiesFirstThenDeletes)
{
    TProbeForm form;
    form.CutSelection();
    EXPECT_EQ(form.Calls, (std::vector<std::string>{"copy", "delete"}));
}

TEST_F(TBasicFormTest, BaseOperationsDoNothingAndRefuse)
{
    // A window that overrides nothing at all.
    class TPlainForm : public TBasicForm {};
    TPlainForm form;
    form.DeleteSelection();
    form.CopySelection();
    form.Paste();
    form.SelectAll();
    form.CutSelection();
    EXPECT_FALSE(form.Save());
    EXPECT_FALSE(form.GetReadOnly());
    EXPECT_FALSE(form.SelectionPresent());
    EXPECT_TRUE(form.CloseQuery());
    EXPECT_FALSE(form.FullScreen());
}

// A close query that fails (a save on the way raised) shows the error and keeps the window.
TEST_F(TBasicFormTest, AFailingCloseQueryKeepsTheWindowOpen)
{
    TProbeForm& form = Open("Редактор");
    const QPointer<TProbeForm> alive = &form;
    form.OnCloseQuery = [] { throw Exception("Нет связи с сервером."); };
    form.close();
    DeleteClosed();
    ASSERT_FALSE(alive.isNull());
    EXPECT_TRUE(form.isVisible());
    ASSERT_EQ(TMessageBox::Shown().size(), 1u);
    EXPECT_EQ(TMessageBox::Shown()[0].Text, "Нет связи с сервером.");

    form.OnCloseQuery = nullptr;
    form.close();
    DeleteClosed();
    EXPECT_TRUE(alive.isNull());
}

TEST_F(TBasicFormTest, RegistersWhileItExists)
{
    auto form = std::make_unique<TProbeForm>("Навигатор");
    ASSERT_EQ(Main->GetOpenWindowCount(), 1);
    EXPECT_EQ(Main->GetOpenWindows(0), form.get());
    EXPECT_EQ(MessageOf([&] { Main->GetOpenWindows(1); }), "Bad window index 1 (count=1).");
    EXPECT_EQ(MessageOf([&] { Main->GetOpenWindows(-1); }), "Bad window index -1 (count=1).");
    EXPECT_EQ(MessageOrAssertionOf([&] { Main->AddWindow(*form); }), "<assertion>");
    form.reset();
    EXPECT_EQ(Main->GetOpenWindowCount(), 0);
    EXPECT_EQ(Main->WindowBar()->Sequence().Pattern(), "");
}

TEST_F(TBasicFormTest, NeedsTheMainWindowAndOutlivesIt)
{
    auto form = std::make_unique<TProbeForm>("Редактор");
    Main.reset();
    EXPECT_EQ(MainForm(), nullptr);
    form.reset();  // nothing to unregister from
    EXPECT_EQ(MessageOrAssertionOf([] { TProbeForm orphan; }), "<assertion>");
}

TEST_F(TBasicFormTest, CaptionChangesReachItsButton)
{
    TProbeForm& form = Open("");
    QToolButton* button = Main->WindowBar()->Button(form);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text().toStdString(), "<без имени>");
    form.setWindowTitle(QString::fromUtf8("Результаты тестирования группы 11-Б"));
    EXPECT_EQ(button->text().toStdString(), "Результаты тестировани...");
    EXPECT_EQ(button->toolTip().toStdString(), "Результаты тестирования группы 11-Б");
    // The same caption again leaves the button as it is.
    button->setText("marker");
    form.setWindowTitle(QString::fromUtf8("Результаты тестирования группы 11-Б"));
    EXPECT_EQ(button->text().toStdString(), "marker");
    form.setWindowTitle(QString::fromUtf8("Тест & ответы"));
    EXPECT_EQ(button->text().toStdString(), "Тест && ответы");
    EXPECT_EQ(button->toolTip().toStdString(), "");
}

TEST_F(TBasicFormTest, IconChangesReachItsButton)
{
    TProbeForm& form = Open("Навигатор");
    QPixmap picture(16, 16);
    picture.fill(Qt::red);
    form.setWindowIcon(QIcon(picture));
    const QImage shown = Main->WindowBar()->Button(form)->icon().pixmap(16, 16).toImage();
    EXPECT_EQ(shown.pixelColor(8, 8), QColor(Qt::red));
}

// The keyboard left in the window's field as it goes: the focus leaving the field reaches
// nothing of the window, whose strip button and operations are gone by then.
TEST_F(TBasicFormTest, ClosesWithTheKeyboardInItsField)
{
    int changes = 0;
    ExpectClosesWithFocusInside(
        [&] {
            auto form = std::make_unique<TProbeForm>("Проба");
            QObject::connect(form.get(), &TBasicForm::StateChanged, [&changes] { ++changes; });
            return std::unique_ptr<QWidget>(std::move(form));
        },
        "probe");
    EXPECT_GT(changes, 0);  // the keyboard entering the field was heard
    EXPECT_EQ(Main->GetOpenWindowCount(), 0);
}

// The window manager's report of a frame comes in steps and late: the title bar goes below the
// strip once the report is of the window as it was shown or made normal, and Qt has caught up
// with it; nothing moves before. Some window managers frame a window around where it stands and
// send it no move.
TEST_F(TBasicFormTest, TheTitleBarGoesBelowTheStripOnceTheFrameIsReported)
{
    const QRect strip = Main->frameGeometry();
    const int below = strip.top() + strip.height() - 1;
    constexpr int kTitle = 24;
    // What the window manager reports before it reports the frame.
    enum class TEarly { Unframed, StillMaximised, AheadOfQt };
    struct TCase {
        const char* What;
        bool MadeNormal;  // shown maximised and made normal, else shown normal
        TEarly Early;
    };
    const TCase cases[] = {
        {"shown, framed without a move", false, TEarly::Unframed},
        {"shown, Qt behind the window manager", false, TEarly::AheadOfQt},
        {"made normal, still maximised for the window manager", true, TEarly::StillMaximised},
        {"made normal, Qt behind the window manager", true, TEarly::AheadOfQt},
    };
    for (const TCase& c : cases) {
        bool framed = false;
        auto* form = new TProbeForm("Пользователи");
        form->Report = [&]() -> std::optional<TFrameReport> {
            TFrameReport report{form->geometry(), QMargins(1, kTitle, 1, 1)};
            if (framed)
                return report;
            switch (c.Early) {
            case TEarly::Unframed:
                return std::nullopt;
            case TEarly::StillMaximised:
                report.Maximized = true;
                return report;
            case TEarly::AheadOfQt:
                report.Inside.translate(0, kTitle);
                return report;
            }
            return std::nullopt;
        };
        form->resize(400, 300);
        form->move(0, below);
        if (c.MadeNormal) {
            // Maximised below the strip as a window manager that keeps its band does: the window
            // is not placed there again (which would make it a normal window of that size).
            form->Frame = [&] {
                return MaximizedWindowFrame(form->screen()->availableGeometry(),
                                            Main->StripPlacement(form->screen()), false)
                    .value_or(QRect());
            };
            form->showMaximized();
            ASSERT_TRUE(QTest::qWaitFor([&] { return form->isMaximized() && form->isVisible(); },
                                        WindowPlacement::kPlacementWaitMs))
                << c.What;
            QTest::qWait(50);
            ASSERT_TRUE(form->isMaximized()) << c.What;
            form->showNormal();
        } else {
            form->show();
        }
        // Where the platform put it (a window made normal goes back a moment later).
        QTest::qWait(100);
        const QPoint before = form->pos();
        QTest::qWait(300);
        EXPECT_EQ(form->pos(), before) << c.What << ": moved before the frame was reported";
        framed = true;
        EXPECT_TRUE(QTest::qWaitFor([&] { return form->Report()->Frame().top() >= below; },
                                    WindowPlacement::kPlacementWaitMs))
            << c.What << ": " << WindowPlacement::RectText(form->Report()->Frame()) << ", strip "
            << WindowPlacement::RectText(strip);
        EXPECT_FALSE(form->isMaximized()) << c.What;
        delete form;
    }
}

// A person drags the window while the program waits for the window manager's report of its frame
// (a window manager that makes a maximised window normal as its title bar is dragged, and gives it
// a size of its own): where they drop it, it stays, title bar over the strip or not.
TEST_F(TBasicFormTest, AWindowDraggedWhileItsFrameIsAwaitedStaysWhereItIsDropped)
{
    const QRect strip = Main->frameGeometry();
    const int below = strip.top() + strip.height();
    constexpr int kTitle = 24;
    int looks = 0;
    bool held = true;
    auto* form = new TProbeForm("Редактор теста");
    form->Report = [&]() -> std::optional<TFrameReport> {
        ++looks;
        TFrameReport report{form->geometry(), QMargins(1, kTitle, 1, 1)};
        report.ButtonHeld = held;
        return report;
    };
    form->resize(400, 300);
    form->move(0, below + kTitle);
    form->showMaximized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->isMaximized() && form->isVisible(); },
                                WindowPlacement::kPlacementWaitMs));
    form->showNormal();
    // The window manager's answer: its own size, under the pointer on the title bar.
    form->setGeometry(300, below - 10, 420, 320);
    // Dragged on, the program looking at each step.
    for (int step = 1; step <= 4; ++step) {
        const int seen = looks;
        form->move(form->pos() + QPoint(15, 0));
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return looks > seen; }, WindowPlacement::kPlacementWaitMs))
            << "step " << step;
    }
    const QPoint dropped = form->pos();
    held = false;
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return !form->AwaitingFrame(); }, WindowPlacement::kPlacementWaitMs));
    EXPECT_EQ(form->pos(), dropped);
    delete form;
}

// When the strip moves down (another program's band grew), a normal window whose title bar it
// now covers goes below it; one lower down stays where it is.
TEST_F(TBasicFormTest, ANormalWindowGoesBelowTheStripWhenItMovesDown)
{
    const QRect strip = Main->frameGeometry();
    constexpr int kTitle = 24;
    constexpr int kDown = 20;
    struct TCase {
        const char* What;
        int Gap;  // between the strip's bottom edge and the window's frame
        bool Moves;
    };
    const TCase cases[] = {
        {"right below the strip", 0, true},
        {"a little lower", kDown / 2, true},
        {"lower than the strip goes", 2 * kDown, false},
    };
    for (const TCase& c : cases) {
        Main->move(strip.topLeft());
        ASSERT_TRUE(QTest::qWaitFor([&] { return Main->frameGeometry() == strip; },
                                    WindowPlacement::kPlacementWaitMs))
            << c.What;
        auto* form = new TProbeForm("Навигатор");
        form->Report = [&]() -> std::optional<TFrameReport> {
            return TFrameReport{form->geometry(), QMargins(1, kTitle, 1, 1)};
        };
        form->resize(400, 300);
        form->move(100, strip.top() + strip.height() + c.Gap + kTitle);
        form->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form->AwaitingFrame(); },
                                    WindowPlacement::kPlacementWaitMs))
            << c.What;
        const QRect before = form->Report()->Frame();
        Main->move(strip.topLeft() + QPoint(0, kDown));
        // Where working windows start below the strip now.
        const int top =
            WorkingArea(form->screen()->availableGeometry(), Main->StripPlacement(form->screen()))
                .top();
        ASSERT_EQ(top > before.top(), c.Moves) << c.What;
        const QRect expected = before.translated(0, std::max(top - before.top(), 0));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return !form->AwaitingFrame() && form->Report()->Frame() == expected; },
            WindowPlacement::kPlacementWaitMs))
            << c.What << ": " << WindowPlacement::RectText(form->Report()->Frame()) << ", not "
            << WindowPlacement::RectText(expected);
        delete form;
    }
}

TEST_F(TBasicFormTest, AMinimisedWindowIsNoLongerTheActiveOne)
{
    TProbeForm& form = Open("Навигатор");
    Activate(form);
    EXPECT_EQ(Main->ActiveChild(), &form);
    form.showMinimized();
    EXPECT_EQ(Main->ActiveChild(), nullptr);
    form.EnsureVisibility();
    EXPECT_FALSE(form.isMinimized());
    EXPECT_EQ(Main->ActiveChild(), &form);
}

TEST_F(TBasicFormTest, ComesBackWhereTheUserLeftIt)
{
    TProbeForm& form = Open("Навигатор");
    form.move(200, 300);
    form.resize(500, 400);
    form.close();
    DeleteClosed();
    ASSERT_EQ(Main->GetOpenWindowCount(), 0);
    TProbeForm& again = Open("Навигатор");
    EXPECT_EQ(again.pos(), QPoint(200, 300));
    EXPECT_EQ(again.size(), QSize(500, 400));
}

}  // namespace

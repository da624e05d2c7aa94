/*
 * Runs the form, cursor, print and focus helpers against real Qt widgets and checks what they
 * leave behind. The position tests share one route: a first dialog, or a direct QSettings write,
 * puts values in the user's settings file, and a second object of the same class reads them back
 * through RestoreFormPosition. The cursor stack, the print margins and that settings file outlive
 * a single widget, so the tests depend on finding them in their starting state. Layout and Tab
 * order tests show the window and process events before they measure it.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QScreen>
#include <QGroupBox>
#include <QListWidget>
#include <QVBoxLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPainter>
#include <QPrinter>
#include <QSettings>
#include <QTabWidget>
#include <QToolBar>
#include <filesystem>

#include "testing/ExceptionMessage.h"
#include "testing/TempDir.h"
#include "testing/UiTestEnvironment.h"
#include "tech/ui/FormUtils.h"
#include "tech/ui/PrintUtils.h"

namespace {

// Q_OBJECT gives the class its own meta-object name; without it metaObject() would report QDialog
// for both dialogs here. The size is an ordinary one, so a remembered size can replace it.
class TSizeableDialog : public QDialog {
    Q_OBJECT

public:
    TSizeableDialog() { resize(300, 200); }
};

// setFixedSize makes the minimum and maximum equal, which marks a window whose size belongs to the
// design and not to the user.
class TFixedDialog : public QDialog {
    Q_OBJECT

public:
    TFixedDialog() { setFixedSize(250, 120); }
};

// Adds nothing to TUiTest, but the tests count on settings that hold no entries for these dialog
// classes when they start.
class FormUtilsTest : public TUiTest {};

}  // namespace

TEST_F(FormUtilsTest, DialogOpensWhereItWasLeftPerClass)
{
    {
        TSizeableDialog dialog;
        RestoreFormPosition(dialog);  // nothing saved yet: stays where it was designed
        EXPECT_EQ(dialog.size(), QSize(300, 200));
        // The user moves and sizes it while it runs.
        TModalDialog::QueueScript([](QDialog& d) {
            // The script is queued ahead of ShowModalForm because that call returns only once the
            // dialog closes; accept() here is what ends it.
            d.move(120, 90);
            d.resize(410, 260);
            d.accept();
        });
        EXPECT_EQ(ShowModalForm(dialog), QDialog::Accepted);
    }
    // A new object starts at 300x200, so 410x260 can only come from the settings. The test never
    // calls RememberFormPosition itself: the saving has to happen within the block above.
    TSizeableDialog again;
    RestoreFormPosition(again);
    EXPECT_EQ(again.pos(), QPoint(120, 90));
    EXPECT_EQ(again.size(), QSize(410, 260));

    // Another class keeps its own place.
    TFixedDialog other;
    const QPoint before = other.pos();
    RestoreFormPosition(other);
    EXPECT_EQ(other.pos(), before);

    // In the user's XDG configuration, one group per class.
    QSettings file(QString::fromStdString(UserSettingsFileName()), QSettings::IniFormat);
    // The expected path is built from the environment at this moment, so XDG_CONFIG_HOME must be
    // set in the test process.
    EXPECT_EQ(UserSettingsFileName(), std::string(::getenv("XDG_CONFIG_HOME")) + "/oxel/oxel.conf");
    EXPECT_EQ(file.value("TSizeableDialog/Left").toInt(), 120);
    EXPECT_EQ(file.value("TSizeableDialog/Width").toInt(), 410);
}

TEST_F(FormUtilsTest, FixedBorderTakesOnlyTheCornerAndMaximisedReopensMaximised)
{
    {
        TFixedDialog fixed;
        fixed.move(50, 60);
        RememberFormPosition(fixed);
    }
    {
        // The inner block destroys the QSettings, which writes its pending change to the file
        // before the restore below.
        QSettings file(QString::fromStdString(UserSettingsFileName()), QSettings::IniFormat);
        file.setValue("TFixedDialog/Width", 600);  // as if the design had changed since
    }
    TFixedDialog fixed;
    RestoreFormPosition(fixed);
    // The corner 50,60 comes back, while the stored width of 600 must lose to the designed 250.
    EXPECT_EQ(fixed.pos(), QPoint(50, 60));
    EXPECT_EQ(fixed.size(), QSize(250, 120));

    {
        TSizeableDialog big;
        big.showMaximized();
        RememberFormPosition(big);
    }
    TSizeableDialog big;
    RestoreFormPosition(big);
    // The dialog has not been shown yet: the restore alone must set the maximised state, so that a
    // later show opens it that way.
    EXPECT_TRUE(big.windowState() & Qt::WindowMaximized);
}

// A size remembered on a larger screen (or at a smaller scale) opens whole on this one.
TEST_F(FormUtilsTest, ARememberedSizeIsCutToTheScreenItOpensOn)
{
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    {
        QSettings file(QString::fromStdString(UserSettingsFileName()), QSettings::IniFormat);
        file.beginGroup("TSizeableDialog");
        file.setValue("Maximized", false);
        // Starts at mid-screen with three times the width, so cutting alone is not enough. On a
        // work area 1600 wide starting at 0, left 799 and width 4800 must become left 0 and width
        // 1600.
        file.setValue("Left", work.center().x());
        file.setValue("Top", work.top() + 10);
        file.setValue("Width", work.width() * 3);
        file.setValue("Height", work.height() * 2);
    }
    TSizeableDialog dialog;
    RestoreFormPosition(dialog);
    EXPECT_EQ(QRect(dialog.pos(), dialog.size()), work);
}

TEST_F(FormUtilsTest, FitIntoAreaCutsAndMovesByTheLeastDistance)
{
    // Covers x from 0 up to 1600 and y from 30 up to 1000. In the second case 1400 + 400 passes
    // the right edge by 200 and 900 + 300 passes the bottom by 200, so the corner moves to
    // 1200,700 and the size stays. In the last case only the height is cut, to 970, and x keeps
    // its 200.
    const QRect area(0, 30, 1600, 970);
    struct TCase {
        QRect Bounds;
        QRect Expected;
    } cases[] = {
        {QRect(100, 100, 400, 300), QRect(100, 100, 400, 300)},    // inside: as it was
        {QRect(1400, 900, 400, 300), QRect(1200, 700, 400, 300)},  // off the bottom right
        {QRect(-50, 0, 400, 300), QRect(0, 30, 400, 300)},         // off the top left
        {QRect(200, 100, 2505, 1440), area},                       // larger: the whole area
        {QRect(200, 100, 400, 1440), QRect(200, 30, 400, 970)},    // taller only
    };
    for (const TCase& c : cases)
        EXPECT_EQ(FitIntoArea(c.Bounds, area), c.Expected) << c.Bounds.x() << "," << c.Bounds.y();
}

TEST_F(FormUtilsTest, PositionOffEveryScreenIsIgnored)
{
    {
        TSizeableDialog dialog;
        dialog.move(-5000, -5000);
        RememberFormPosition(dialog);
    }
    TSizeableDialog dialog;
    dialog.move(10, 20);
    RestoreFormPosition(dialog);
    // The corner set before the restore must survive, whether the unreachable one is dropped on
    // saving or on restoring.
    EXPECT_EQ(dialog.pos(), QPoint(10, 20));
}

TEST_F(FormUtilsTest, WaitCursorsNestAndExtraRestoresDoNothing)
{
    // The override cursor belongs to the whole application, so a cursor left pushed by an earlier
    // test would fail here.
    EXPECT_EQ(ScreenCursorDepth(), 0);
    RestoreScreenCursor();  // nothing pushed: nothing happens
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    {
        TWaitCursor outer;
        // ASSERT and not EXPECT, since the next line dereferences the pointer.
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        PushScreenCursor(QCursor(Qt::PointingHandCursor));
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::PointingHandCursor);
        RestoreScreenCursor();
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        // The inner push and restore cancel out, leaving the one level held by outer until its
        // scope ends.
        EXPECT_EQ(ScreenCursorDepth(), 1);
    }
    EXPECT_EQ(ScreenCursorDepth(), 0);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // One restore too many must leave the depth at 0, not -1, or the count would no longer match
    // the cursors pushed later.
    RestoreScreenCursor();
    EXPECT_EQ(ScreenCursorDepth(), 0);
}

TEST_F(FormUtilsTest, PrintMarginsReachThePrinter)
{
    EXPECT_EQ(GetPrintMargins(), (TPrintMargins{15, 15, 15, 15}));
    // The order is top, left, bottom, right, in millimetres, as the printer checks below show.
    // Four different values make a swapped pair visible.
    SetPrintMargins(10, 20, 30, 40);
    EXPECT_EQ(GetPrintMargins(), (TPrintMargins{10, 20, 30, 40}));

    TTempDir dir;
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(dir / "page.pdf"));
    QPainter painter;
    // The margins must be on the printer by the time this returns, as the page layout is read
    // straight afterwards.
    SafeBeginDoc(painter, printer);
    EXPECT_EQ(ScreenCursorDepth(), 0);  // the wait cursor lasts only while the job starts
    const QMarginsF m = printer.pageLayout().margins(QPageLayout::Millimeter);
    EXPECT_NEAR(m.top(), 10, 0.01);
    EXPECT_NEAR(m.left(), 20, 0.01);
    EXPECT_NEAR(m.bottom(), 30, 0.01);
    EXPECT_NEAR(m.right(), 40, 0.01);
    painter.drawText(QPointF(10, 10), QString::fromUtf8("Страница"));
    // The PDF is complete only after the job ends, so its size is checked after this call.
    SafeEndDoc(painter);
    EXPECT_GT(std::filesystem::file_size(dir / "page.pdf"), 0u);
    // Margins persist beyond this test; this puts back the 15 mm that its first check expects.
    SetPrintMargins(15, 15, 15, 15);
}

TEST_F(FormUtilsTest, TheLeastSizeCountsToolBarsInAMainWindowsMenuPlace)
{
    QMainWindow form;
    form.setCentralWidget(new QWidget);
    auto* top = new QWidget;
    auto* row = new QHBoxLayout(top);
    row->setContentsMargins(0, 0, 0, 0);
    // A QToolBar can shrink and hide actions behind an extension button, so its own minimum would
    // not keep the window wide enough for the commands.
    auto* bar = new QToolBar(top);
    row->addWidget(bar);
    row->addStretch(1);
    for (int i = 1; i <= 12; ++i)
        bar->addAction(QString::fromUtf8("Команда %1").arg(i));
    form.setMenuWidget(top);
    // 200x150 is a floor: the twelve commands must push the minimum width up to the hint of the
    // whole top row.
    SetMinimumClientSize(form, {200, 150});
    form.show();
    QApplication::processEvents();
    EXPECT_GE(form.minimumWidth(), top->sizeHint().width());
    EXPECT_GE(form.width(), top->sizeHint().width());
    // Commands added later widen the window with them.
    bar->addAction(QString::fromUtf8("Экспортировать в HTML"));
    // Adding an action posts a layout request, and handling it can post further events; the second
    // pass delivers those.
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_GE(form.width(), top->sizeHint().width());
    // The larger of the two wins: a layout needing 120 gives 150, one needing 180 gives 180.
    EXPECT_EQ(form.minimumHeight(), std::max(150, form.layout()->totalMinimumSize().height()));

    // A menu bar wraps its titles: its width is not a need.
    QMainWindow plain;
    plain.setCentralWidget(new QWidget);
    for (int i = 1; i <= 30; ++i)
        plain.menuBar()->addMenu(QString::fromUtf8("Меню %1").arg(i));
    SetMinimumClientSize(plain, {200, 150});
    plain.show();
    QApplication::processEvents();
    EXPECT_LT(plain.minimumWidth(), plain.menuBar()->sizeHint().width());
}

TEST_F(FormUtilsTest, TabReadsTheWindowLineByLineAndEachContainerInItsPlace)
{
    // Made buttons first, laid out buttons last; a group of two fields, a list beside a column.
    QDialog d;
    auto* layout = new QVBoxLayout(&d);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &d);
    auto* group = new QGroupBox("Группа", &d);
    auto* inGroup = new QVBoxLayout(group);
    auto* second = new QLineEdit(group);
    auto* first = new QLineEdit(group);
    inGroup->addWidget(first);
    inGroup->addWidget(second);
    auto* row = new QHBoxLayout;
    auto* column = new QLineEdit(&d);
    auto* list = new QListWidget(&d);
    row->addWidget(list);
    // The field stays one line high beside the taller list, so the two share a top edge but not a
    // height and must still read left to right.
    row->addWidget(column, 0, Qt::AlignTop);
    layout->addWidget(group);
    layout->addLayout(row);
    layout->addWidget(buttons);
    d.show();  // the program's windows keep their Tab order as they show
    QApplication::processEvents();
    // Called once the layout has placed the widgets, since reading order depends on their real
    // positions.
    SetTabOrderAsRead(d);
    // It opens on the first field, and Tab goes round as the window reads.
    ASSERT_EQ(d.focusWidget(), first);
    std::vector<QWidget*> chain;
    // The focus chain is a ring, so the walk ends on returning to first; chain.empty() lets it
    // begin there. The filter drops widgets that Tab skips, and the dialog itself.
    for (QWidget* w = first; chain.empty() || w != first; w = w->nextInFocusChain())
        if ((w->focusPolicy() & Qt::TabFocus) && w != &d)
            chain.push_back(w);
    // Ok before Cancel relies on the widget style, which decides the button order in a
    // QDialogButtonBox.
    const std::vector<QWidget*> expected = {first,
                                            second,
                                            list,
                                            column,
                                            buttons->button(QDialogButtonBox::Ok),
                                            buttons->button(QDialogButtonBox::Cancel)};
    EXPECT_EQ(chain, expected);
}

TEST_F(FormUtilsTest, SmallWidgetHelpers)
{
    QCheckBox box;
    int toggles = 0;
    QObject::connect(&box, &QCheckBox::toggled, [&] { ++toggles; });
    SetCheckBoxStateWithoutNotification(box, true);
    EXPECT_TRUE(box.isChecked());
    EXPECT_EQ(toggles, 0);
    // toggled fires only on a real change, so the box must be checked by now for this to count as
    // one.
    box.setChecked(false);
    EXPECT_EQ(toggles, 1);  // the signal works again afterwards

    QTabWidget pages;
    pages.addTab(new QWidget, QString::fromUtf8("Общие"));
    pages.addTab(new QWidget, QString::fromUtf8("Ёмкость"));
    // Case is ignored for Cyrillic too, but Ё and Е remain different letters, so the second search
    // finds nothing and gives -1.
    EXPECT_EQ(FindPageByCaption(pages, "ёМКОСТЬ"), 1);
    EXPECT_EQ(FindPageByCaption(pages, "Емкость"), -1);

    // A view without focus of its own takes it through the field it hands it to.
    QWidget view;
    auto* field = new QLineEdit(&view);
    view.setFocusProxy(field);
    TrySetFocus(&view);
    // The view was never shown, yet focusWidget() already names the child that will take the focus
    // when its window becomes active.
    EXPECT_EQ(view.focusWidget(), field);
    QWidget plain;
    TrySetFocus(&plain);
    // A plain QWidget has the NoFocus policy and here no proxy, so the call must leave it without
    // a focus widget.
    EXPECT_EQ(plain.focusWidget(), nullptr);

    QWidget parent;
    new QObject(&parent);  // not a widget: not counted
    auto* first = new QWidget(&parent);
    auto* second = new QWidget(&parent);
    // The QObject was added to the parent first, so a plain position among the children would give
    // 1 here.
    EXPECT_EQ(GetControlIndex(first), 0);
    EXPECT_EQ(GetControlIndex(second), 1);
    // A widget without a parent has no place among siblings, and gets the same -1 as null.
    EXPECT_EQ(GetControlIndex(&parent), -1);
    EXPECT_EQ(GetControlIndex(nullptr), -1);
}

#include "FormUtilsTest.moc"

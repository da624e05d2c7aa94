#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QPainter>
#include <QPrinter>
#include <QSettings>
#include <QTabWidget>
#include <filesystem>

#include "testing/ExceptionMessage.h"
#include "testing/TempDir.h"
#include "testing/UiTestEnvironment.h"
#include "tech/ui/FormUtils.h"
#include "tech/ui/PrintUtils.h"

namespace {

class TSizeableDialog : public QDialog {
    Q_OBJECT

public:
    TSizeableDialog() { resize(300, 200); }
};

class TFixedDialog : public QDialog {
    Q_OBJECT

public:
    TFixedDialog() { setFixedSize(250, 120); }
};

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
            d.move(120, 90);
            d.resize(410, 260);
            d.accept();
        });
        EXPECT_EQ(ShowModalForm(dialog), QDialog::Accepted);
    }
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
        QSettings file(QString::fromStdString(UserSettingsFileName()), QSettings::IniFormat);
        file.setValue("TFixedDialog/Width", 600);  // as if the design had changed since
    }
    TFixedDialog fixed;
    RestoreFormPosition(fixed);
    EXPECT_EQ(fixed.pos(), QPoint(50, 60));
    EXPECT_EQ(fixed.size(), QSize(250, 120));

    {
        TSizeableDialog big;
        big.showMaximized();
        RememberFormPosition(big);
    }
    TSizeableDialog big;
    RestoreFormPosition(big);
    EXPECT_TRUE(big.windowState() & Qt::WindowMaximized);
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
    EXPECT_EQ(dialog.pos(), QPoint(10, 20));
}

TEST_F(FormUtilsTest, WaitCursorsNestAndExtraRestoresDoNothing)
{
    EXPECT_EQ(ScreenCursorDepth(), 0);
    RestoreScreenCursor();  // nothing pushed: nothing happens
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    {
        TWaitCursor outer;
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        PushScreenCursor(QCursor(Qt::PointingHandCursor));
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::PointingHandCursor);
        RestoreScreenCursor();
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        EXPECT_EQ(ScreenCursorDepth(), 1);
    }
    EXPECT_EQ(ScreenCursorDepth(), 0);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    RestoreScreenCursor();
    EXPECT_EQ(ScreenCursorDepth(), 0);
}

TEST_F(FormUtilsTest, PrintMarginsReachThePrinter)
{
    EXPECT_EQ(GetPrintMargins(), (TPrintMargins{15, 15, 15, 15}));
    SetPrintMargins(10, 20, 30, 40);
    EXPECT_EQ(GetPrintMargins(), (TPrintMargins{10, 20, 30, 40}));

    TTempDir dir;
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(dir / "page.pdf"));
    QPainter painter;
    SafeBeginDoc(painter, printer);
    EXPECT_EQ(ScreenCursorDepth(), 0);  // the wait cursor lasts only while the job starts
    const QMarginsF m = printer.pageLayout().margins(QPageLayout::Millimeter);
    EXPECT_NEAR(m.top(), 10, 0.01);
    EXPECT_NEAR(m.left(), 20, 0.01);
    EXPECT_NEAR(m.bottom(), 30, 0.01);
    EXPECT_NEAR(m.right(), 40, 0.01);
    painter.drawText(QPointF(10, 10), QString::fromUtf8("Страница"));
    SafeEndDoc(painter);
    EXPECT_GT(std::filesystem::file_size(dir / "page.pdf"), 0u);
    SetPrintMargins(15, 15, 15, 15);
}

TEST_F(FormUtilsTest, SmallWidgetHelpers)
{
    QCheckBox box;
    int toggles = 0;
    QObject::connect(&box, &QCheckBox::toggled, [&] { ++toggles; });
    SetCheckBoxStateWithoutNotification(box, true);
    EXPECT_TRUE(box.isChecked());
    EXPECT_EQ(toggles, 0);
    box.setChecked(false);
    EXPECT_EQ(toggles, 1);  // the signal works again afterwards

    QTabWidget pages;
    pages.addTab(new QWidget, QString::fromUtf8("Общие"));
    pages.addTab(new QWidget, QString::fromUtf8("Ёмкость"));
    EXPECT_EQ(FindPageByCaption(pages, "ёМКОСТЬ"), 1);
    EXPECT_EQ(FindPageByCaption(pages, "Емкость"), -1);

    QWidget parent;
    new QObject(&parent);  // not a widget: not counted
    auto* first = new QWidget(&parent);
    auto* second = new QWidget(&parent);
    EXPECT_EQ(GetControlIndex(first), 0);
    EXPECT_EQ(GetControlIndex(second), 1);
    EXPECT_EQ(GetControlIndex(&parent), -1);
    EXPECT_EQ(GetControlIndex(nullptr), -1);
}

#include "FormUtilsTest.moc"

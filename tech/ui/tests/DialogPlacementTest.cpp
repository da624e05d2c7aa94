// Where dialogs open over their parent, as the window system shows them: run offscreen with the
// other suites and under a window manager on a virtual display (ctest -L wm).
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <memory>

#include "tech/ui/DialogSeams.h"
#include "tech/ui/FormUtils.h"
#include "tech/ui/WindowSystem.h"
#include "testing/UiTestEnvironment.h"
#include "testing/WindowPlacement.h"

namespace {

using namespace WindowPlacement;

class TDialogPlacementTest : public TUiTest {};

// Qt's file dialog comes up in the middle of the window it was opened from, as every other
// dialog does, and whole on the screen where that window stands near an edge.
TEST_F(TDialogPlacementTest, AFileDialogIsCentredOverItsParent)
{
    if (QGuiApplication::platformName() == "offscreen")
        GTEST_SKIP() << "no window manager frames the dialog offscreen (ctest -L wm)";
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    struct TCase {
        const char* What;
        QRect Parent;
        bool Maximized;
    } cases[] = {
        {"in the middle",
         QRect(work.left() + work.width() / 5, work.top() + work.height() / 4, work.width() * 3 / 5,
               work.height() / 2),
         false},
        {"maximised", QRect(work.topLeft(), QSize(300, 200)), true},
        {"in the bottom right corner", QRect(work.right() - 300, work.bottom() - 200, 280, 180),
         false},
    };
    for (const TCase& c : cases) {
        QWidget parent;
        parent.setWindowTitle(QString::fromUtf8("Редактор теста"));
        parent.setGeometry(c.Parent);
        if (c.Maximized)
            parent.showMaximized();
        else
            parent.show();
        ExpectPlaced(std::string("the parent ") + c.What, [&]() -> std::vector<std::string> {
            if (!parent.windowHandle() || !parent.windowHandle()->isExposed())
                return {"not shown yet"};
            if (c.Maximized && !parent.isMaximized())
                return {"not maximised yet"};
            return {};
        });
        const TFileDialogRequest request{
            TFileDialogKind::Open, "Открыть тест", {}, "Тесты (*.kvz)", {}};
        const std::unique_ptr<QFileDialog> dialog = MakeFileDialog(&parent, request);
        dialog->show();
        ExpectPlaced(std::string("a file dialog over a window ") + c.What, [&] {
            std::vector<std::string> faults = OnScreenFaults(*dialog);
            const QRect frame = FrameGeometry(*dialog);
            QRect centred = frame;
            centred.moveCenter(FrameGeometry(parent).center());
            const QRect expected = FitIntoArea(centred, dialog->screen()->availableGeometry());
            // The window manager's title bar may differ a little from the parent's.
            const int slack = 4 + Slack(*dialog);
            if ((frame.center() - expected.center()).manhattanLength() > slack)
                faults.push_back("frame " + RectText(frame) + " not centred over " +
                                 RectText(FrameGeometry(parent)) + " (" + RectText(expected) + ")");
            return faults;
        });
    }
}

}  // namespace

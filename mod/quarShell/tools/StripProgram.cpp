// A second program with a strip of its own, which the placement tests start beside theirs: it
// shows its strip, answers each line "where" on its standard input with the line
// "STRIP <left> <top> <width> <height>" (the strip's frame, "STRIP none" while it is not on the
// screen or not framed yet), makes its strip taller at each line "grow" (a tool bar of a user's
// module, say) and answers "GROWN", and ends when its input closes.

#include <QSocketNotifier>
#include <QToolBar>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "mod/quarShell/MainForm.h"
#include "tech/core/ProcessUtils.h"
#include "tech/ui/SystemUi.h"
#include "tech/ui/WindowSystem.h"

int main(int argc, char** argv)
{
    InitLinkedModules();
    TApplication app(argc, argv);
    PrepareApplicationUi();
    TMainForm strip;
    if (!strip.Initialized())
        return 1;
    strip.show();
    std::string input;
    QSocketNotifier notifier(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &strip, [&] {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            notifier.setEnabled(false);
            QApplication::quit();
            return;
        }
        input.append(buffer, static_cast<size_t>(got));
        for (size_t end = input.find('\n'); end != std::string::npos; end = input.find('\n')) {
            const std::string line = input.substr(0, end);
            input.erase(0, end + 1);
            if (line == "grow") {
                // Taller than the bars the strip has: its band grows with it.
                auto* bar = new QToolBar;
                auto* tall = new QWidget(bar);
                tall->setMinimumHeight(strip.height() / 2);
                bar->addWidget(tall);
                strip.AddToolBar(bar);
                std::printf("GROWN\n");
                std::fflush(stdout);
                continue;
            }
            if (line != "where")
                continue;
            if (!strip.isVisible() || strip.isMinimized() || !WindowManagerFrameMargins(strip)) {
                std::printf("STRIP none\n");
            } else {
                const QRect frame = FrameGeometry(strip);
                std::printf("STRIP %d %d %d %d\n", frame.left(), frame.top(), frame.width(),
                            frame.height());
            }
            std::fflush(stdout);
        }
    });
    return QApplication::exec();
}

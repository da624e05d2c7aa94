#pragma once
// Checks of where a shown window stands on the desktop, as a person sees it: its frame whole on
// its screen's available area, off the strip (the two frames may meet along one row), or
// covering the whole screen for a full-screen window, and every shown button and field on the
// screen; the strip itself at the top of its screen, or right below another program's strip, and
// the work area starting where the strips end. Under a window manager (the placement tests, ctest
// -L wm) positions, sizes and states come in steps a while after a call, so the checks wait,
// bounded, until the window has stood right for a while. Frames are the window manager's own
// figures (FrameGeometry):
//   ExpectPlaced(window, "editor maximised", [&] { return OnScreenFaults(window, strip); });

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QTest>
#include <QThread>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tech/ui/WindowSystem.h"
#include "testing/WindowChecks.h"

namespace WindowPlacement {

// How long a window manager may take (on a machine that other work keeps busy it runs late), and
// how long a placement must hold before it counts.
inline constexpr int kPlacementWaitMs = 60000;
inline constexpr int kSteadyMs = 400;

// Waits, as long as a window manager may take, until the window is on the screen, or the active
// window (Qt Test's own waits give up after five seconds, which a busy machine overruns).
inline bool WaitForExposed(QWidget* window)
{
    return QTest::qWaitForWindowExposed(window, kPlacementWaitMs);
}
inline bool WaitForActive(QWidget* window)
{
    return QTest::qWaitForWindowActive(window, kPlacementWaitMs);
}

inline std::string RectText(const QRect& r)
{
    return std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" +
           std::to_string(r.x()) + "+" + std::to_string(r.y());
}

// At a scale Qt rounds each figure on its own and a window system's odd pixel falls inside one of
// Qt's: edges may differ by one there.
inline int Slack(const QWidget& window)
{
    return window.devicePixelRatioF() > 1 ? 1 : 0;
}

inline bool Near(int a, int b, int slack)
{
    return a >= b - slack && a <= b + slack;
}

// Runs the event loop for about ms.
inline void Pump(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(5);
    }
}

// Runs the event loop until holds() has answered true for kSteadyMs in a row, at most
// kPlacementWaitMs. It is asked before each run and after the last: its last answer is how the
// wait ended.
inline void WaitUntilSteady(const std::function<bool()>& holds)
{
    QElapsedTimer clock;
    clock.start();
    QElapsedTimer steady;
    steady.start();
    bool now = holds();
    while (clock.elapsed() < kPlacementWaitMs) {
        if (!now)
            steady.restart();
        else if (steady.elapsed() >= kSteadyMs)
            break;
        Pump(20);
        now = holds();
    }
}

// Shown buttons and fields of the window whose visible part lies off the screen.
inline void CheckControlsOnScreen(const QWidget& window, const QRect& screen,
                                  std::vector<std::string>& faults)
{
    const int slack = Slack(window);
    for (QWidget* w : window.findChildren<QWidget*>()) {
        if (!w->isVisible() || w->isWindow() ||
            !(qobject_cast<QAbstractButton*>(w) || (w->focusPolicy() & Qt::TabFocus)))
            continue;
        const QRect shown = WindowChecks::ShownPart(*w, window).Rect;
        if (!shown.isEmpty() && !screen.adjusted(-slack, -slack, slack, slack).contains(shown))
            faults.push_back(WindowChecks::Describe(*w) + " at " + RectText(shown) +
                             " off the screen " + RectText(screen));
    }
}

// The window's frame lies whole inside its screen's available area and not over keepClear (the
// strip's frame) by more than the one row where two frames meet; its controls lie on the screen.
inline std::vector<std::string> OnScreenFaults(const QWidget& window,
                                               const std::optional<QRect>& keepClear = {})
{
    std::vector<std::string> faults;
    const QScreen* screen = window.screen();
    if (!window.isVisible() || !screen)
        return {"not shown"};
    const QRect frame = FrameGeometry(window);
    const QRect available = screen->availableGeometry();
    const int slack = Slack(window);
    if (!available.adjusted(-slack, -slack, slack, slack).contains(frame))
        faults.push_back("frame " + RectText(frame) + " (inside " + RectText(window.geometry()) +
                         ") not inside the available area " + RectText(available));
    if (keepClear && frame.intersected(*keepClear).height() > 1 + slack)
        faults.push_back("frame " + RectText(frame) + " over the strip " + RectText(*keepClear));
    CheckControlsOnScreen(window, screen->geometry(), faults);
    return faults;
}

// The window covers its whole screen (the strip's band and every panel's too) and stays inside
// it; its controls lie on the screen.
inline std::vector<std::string> CoversScreenFaults(const QWidget& window)
{
    std::vector<std::string> faults;
    const QScreen* screen = window.screen();
    if (!window.isVisible() || !screen)
        return {"not shown"};
    const QRect frame = FrameGeometry(window);
    const QRect whole = screen->geometry();
    const int slack = Slack(window);
    if (!Near(frame.left(), whole.left(), slack) || !Near(frame.top(), whole.top(), slack) ||
        !Near(frame.right(), whole.right(), slack) || !Near(frame.bottom(), whole.bottom(), slack))
        faults.push_back("frame " + RectText(frame) + " (inside " + RectText(window.geometry()) +
                         ") does not cover the screen " + RectText(screen->geometry()));
    CheckControlsOnScreen(window, screen->geometry(), faults);
    return faults;
}

// The strip's frame stands at top (the top of its screen, or the row below another program's
// strip) across the whole width of the screen (slack: Slack of a window on it).
inline std::vector<std::string> StripFaults(const QRect& frame, const QScreen& screen, int top,
                                            int slack)
{
    const QRect whole = screen.geometry();
    if (!Near(frame.top(), top, slack) || !Near(frame.left(), whole.left(), slack) ||
        !Near(frame.right(), whole.right(), slack))
        return {"strip at " + RectText(frame) + ", not at the top " + std::to_string(top) +
                " across the screen " + RectText(whole)};
    return {};
}

inline std::vector<std::string> StripFaults(const QWidget& strip, int top)
{
    if (!strip.isVisible() || !strip.screen())
        return {"not shown"};
    return StripFaults(FrameGeometry(strip), *strip.screen(), top, Slack(strip));
}

// The screen's available area (where the window manager places and maximises windows) starts
// right below the lowest strip (its frame) and reaches the bottom of the screen.
inline std::vector<std::string> WorkAreaFaults(const QWidget& strip, const QRect& lowest)
{
    const QScreen* screen = strip.screen();
    if (!screen)
        return {"no screen"};
    const QRect available = screen->availableGeometry();
    const QRect whole = screen->geometry();
    const int slack = Slack(strip);
    if (!Near(available.top(), lowest.top() + lowest.height(), slack) ||
        !Near(available.bottom(), whole.bottom(), slack))
        return {"work area " + RectText(available) + ", not below the strip " + RectText(lowest) +
                " to the bottom of " + RectText(whole)};
    return {};
}

// After a strip that kept its band of the screen is gone, the window manager gives the band
// back a moment later: the next test's strip must not take the old work area for its own.
// Waits, bounded, until the screen's available area has started at the strip's top or higher
// for a while.
inline void WaitForBandGivenBack(const QScreen* screen, const QRect& strip)
{
    if (screen)
        WaitUntilSteady([&] { return screen->availableGeometry().top() <= strip.top(); });
}

// Waits until faults() has answered nothing for kSteadyMs in a row, at most kPlacementWaitMs,
// and expects nothing then: what it answered last is the failure's text.
inline void ExpectPlaced(const std::string& what,
                         const std::function<std::vector<std::string>()>& faults)
{
    std::vector<std::string> last;
    WaitUntilSteady([&] {
        last = faults();
        return last.empty();
    });
    std::string list;
    for (const std::string& fault : last)
        list += "\n  " + fault;
    EXPECT_EQ(list, "") << what;
}

}  // namespace WindowPlacement

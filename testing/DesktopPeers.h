#pragma once
// Other programs of an X11 desktop as the placement tests play them, on Qt's connection: a task
// bar, pager or wmctrl that asks the window manager to minimise, restore, maximise or make normal
// a window of this program (a window manager answers that in its own order, not as it answers the
// program's own calls), a desktop panel that keeps a band of the screen, and a busy machine that
// keeps the window manager from running a while; and the X server, which counts the program's
// requests (ExpectIdle). Needs xcb (the test program links PkgConfig::XCB); nothing on other
// window systems.

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include "testing/WindowPlacement.h"

namespace DesktopPeers {

inline xcb_connection_t* Connection()
{
    const auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

inline xcb_atom_t AtomNamed(xcb_connection_t* c, const char* name)
{
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// A client message about window to the root window, as pagers send them.
inline bool SendToRoot(const QWidget& window, const char* type, const uint32_t (&data)[5])
{
    xcb_connection_t* c = Connection();
    const QWindow* handle = window.windowHandle();
    if (!c || !handle)
        return false;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = static_cast<xcb_window_t>(handle->winId());
    event.type = AtomNamed(c, type);
    std::memcpy(event.data.data32, data, sizeof data);
    xcb_send_event(c, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(c);
    return true;
}

// Minimises the window as its title bar's button does (ICCCM's iconic state).
inline bool Minimise(const QWidget& window)
{
    constexpr uint32_t kIconicState = 3;
    return SendToRoot(window, "WM_CHANGE_STATE", {kIconicState, 0, 0, 0, 0});
}

// Brings the window back and activates it as a task bar does (a pager's request).
inline bool Activate(const QWidget& window)
{
    constexpr uint32_t kFromPager = 2;
    return SendToRoot(window, "_NET_ACTIVE_WINDOW", {kFromPager, XCB_CURRENT_TIME, 0, 0, 0});
}

// Which of the window's maximised states a request names: both (what Qt and a title bar's button
// call maximised) or one direction alone.
enum class TMaximised { Both, Vertically, Horizontally };

// Asks the window manager, as a pager, wmctrl or a title bar's button does, to maximise the window
// (add) or to take its maximisation back (remove) in the directions named (_NET_WM_STATE).
inline bool SetMaximised(const QWidget& window, bool add, TMaximised which = TMaximised::Both)
{
    xcb_connection_t* c = Connection();
    if (!c)
        return false;
    constexpr uint32_t kRemove = 0;
    constexpr uint32_t kAdd = 1;
    constexpr uint32_t kFromPager = 2;
    const uint32_t vertical = AtomNamed(c, "_NET_WM_STATE_MAXIMIZED_VERT");
    const uint32_t horizontal = AtomNamed(c, "_NET_WM_STATE_MAXIMIZED_HORZ");
    const uint32_t first = which == TMaximised::Horizontally ? horizontal : vertical;
    const uint32_t second = which == TMaximised::Both ? horizontal : 0;
    return SendToRoot(window, "_NET_WM_STATE",
                      {add ? kAdd : kRemove, first, second, kFromPager, 0});
}

// The number X gives a request the program sends now: how many requests the program has sent X
// meanwhile is the difference of two such numbers, less one for the first one's own.
inline uint32_t NextRequestNumber()
{
    xcb_connection_t* c = Connection();
    if (!c)
        return 0;
    const xcb_get_input_focus_cookie_t cookie = xcb_get_input_focus(c);
    std::free(xcb_get_input_focus_reply(c, cookie, nullptr));
    return cookie.sequence;
}

// Waits, as long as a window manager may take, until the program has sent X nothing for a while
// (an idle program wakes neither X nor itself), and expects it so. Nothing to check without X.
inline void ExpectIdle(const std::string& what)
{
    if (!Connection())
        return;
    QElapsedTimer waited;
    waited.start();
    uint32_t sent = 0;  // the program's requests in the last while looked at
    do {
        const uint32_t first = NextRequestNumber();
        WindowPlacement::Pump(WindowPlacement::kSteadyMs);
        sent = NextRequestNumber() - first - 1;
    } while (sent > 0 && waited.elapsed() < WindowPlacement::kPlacementWaitMs);
    EXPECT_EQ(sent, 0u) << what << ": the program keeps asking X, " << sent << " requests in "
                        << WindowPlacement::kSteadyMs << " ms";
}

// A desktop panel across the top of the display, depth rows of the window system's pixels deep,
// that keeps its band as panels do; shown while the object lives.
class TTopPanel {
public:
    explicit TTopPanel(int depth)
    {
        c_ = Connection();
        if (!c_)
            return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        window_ = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0,
                          screen->width_in_pixels, static_cast<uint16_t>(depth), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        const xcb_atom_t dock = AtomNamed(c_, "_NET_WM_WINDOW_TYPE_DOCK");
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_,
                            AtomNamed(c_, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &dock);
        const uint32_t strut[12] = {0, 0, static_cast<uint32_t>(depth), 0, 0, 0, 0,
                                    0, 0, screen->width_in_pixels - 1u, 0, 0};
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_,
                            AtomNamed(c_, "_NET_WM_STRUT_PARTIAL"), XCB_ATOM_CARDINAL, 32, 12,
                            strut);
        xcb_map_window(c_, window_);
        xcb_flush(c_);
    }
    ~TTopPanel()
    {
        if (!c_)
            return;
        xcb_destroy_window(c_, window_);
        xcb_flush(c_);
    }
    TTopPanel(const TTopPanel&) = delete;
    TTopPanel& operator=(const TTopPanel&) = delete;

private:
    xcb_connection_t* c_ = nullptr;
    xcb_window_t window_ = XCB_WINDOW_NONE;
};

// The window manager stopped while the object lives, as a machine that other work keeps busy
// holds it up: what it is asked meanwhile waits, and it answers all at once, late, when it runs
// again. The window manager's process is the one OX_WM_PID names (scripts/with-wm.sh sets it);
// Known() is false without it, and nothing is stopped then.
class TWindowManagerPause {
public:
    TWindowManagerPause() : pid_(WindowManager())
    {
        if (pid_ > 0 && ::kill(pid_, SIGSTOP) != 0)
            pid_ = 0;
    }
    ~TWindowManagerPause()
    {
        if (pid_ > 0)
            ::kill(pid_, SIGCONT);
    }
    TWindowManagerPause(const TWindowManagerPause&) = delete;
    TWindowManagerPause& operator=(const TWindowManagerPause&) = delete;

    static bool Known() { return WindowManager() > 0; }

private:
    static pid_t WindowManager()
    {
        const char* pid = std::getenv("OX_WM_PID");
        return pid && *pid ? static_cast<pid_t>(std::atoi(pid)) : 0;
    }

    pid_t pid_;
};

}  // namespace DesktopPeers

#pragma once
// What a task bar or pager asks of an X11 window manager for a window of this program, on Qt's
// connection: the placement tests play a person who minimises and restores a program there
// rather than through the program's own calls, since a window manager answers each in its own
// order. Needs xcb (the test program links PkgConfig::XCB); nothing on other window systems.

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <cstdint>
#include <cstring>
#include <memory>

#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

namespace WindowManagerRequests {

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

}  // namespace WindowManagerRequests

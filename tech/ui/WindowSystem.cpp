#include "tech/ui/WindowSystem.h"

#include <QGuiApplication>
#include <QMargins>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#if QT_CONFIG(xcb)
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#endif

QRect FrameGeometry(const QWidget& window)
{
    // Qt's figure of the inside, which is current with Qt's own, and the frame's margins as the
    // window manager states them now.
    if (const std::optional<QMargins> drawn = WindowManagerFrameMargins(window))
        return window.geometry().marginsAdded(*drawn);
    return window.frameGeometry();
}

TTopStrut TopStrut(const QRect& frame, const QRect& screen, double ratio)
{
    // Qt scales positions about the screen's top left corner, which both systems share.
    const auto native = [&](int logical, int origin) {
        return origin + static_cast<int>(std::ceil((logical - origin) * ratio - 1e-9));
    };
    const int bottom = frame.top() + frame.height();  // the first row below the frame
    const int right = frame.left() + frame.width();   // the first column right of it
    return {native(bottom, screen.top()), native(frame.left(), screen.left()),
            native(right, screen.left()) - 1};
}

#if QT_CONFIG(xcb)

namespace {

xcb_connection_t* X11Connection()
{
    const auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

template <class T>
using TReply = std::unique_ptr<T, decltype(&std::free)>;

// An atom keeps its number while the connection lasts: each name is asked for once, not at
// every look at a frame. Main thread only, like the windows.
xcb_atom_t Atom(xcb_connection_t* c, const char* name)
{
    static xcb_connection_t* askedOn = nullptr;
    static std::map<std::string, xcb_atom_t, std::less<>> known;
    if (c != askedOn) {
        known.clear();
        askedOn = c;
    }
    if (const auto found = known.find(std::string_view(name)); found != known.end())
        return found->second;
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name);
    const TReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookie, nullptr),
                                                &std::free);
    if (!reply || reply->atom == XCB_ATOM_NONE)
        return XCB_ATOM_NONE;
    known.emplace(name, reply->atom);
    return reply->atom;
}

// Whether the running window manager says it honours struts (_NET_SUPPORTED on the root).
bool WindowManagerKeepsBands(xcb_connection_t* c, xcb_window_t root)
{
    const xcb_atom_t supported = Atom(c, "_NET_SUPPORTED");
    const xcb_atom_t partial = Atom(c, "_NET_WM_STRUT_PARTIAL");
    const xcb_atom_t strut = Atom(c, "_NET_WM_STRUT");
    if (supported == XCB_ATOM_NONE)
        return false;
    // A window manager names a few hundred atoms at most.
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(c, 0, root, supported, XCB_ATOM_ATOM, 0, 4096);
    const TReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr),
                                                 &std::free);
    if (!reply || reply->format != 32)
        return false;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    for (int i = 0; i < count; ++i)
        if (atoms[i] == partial || atoms[i] == strut)
            return true;
    return false;
}

xcb_window_t NativeWindow(const QWidget& window)
{
    const QWindow* handle = window.windowHandle();
    return handle ? static_cast<xcb_window_t>(handle->winId()) : xcb_window_t{XCB_WINDOW_NONE};
}

// The frame's extents (left, right, top, bottom) the window manager states, in its pixels.
std::optional<std::array<uint32_t, 4>> FrameExtents(xcb_connection_t* c, xcb_window_t w)
{
    const xcb_atom_t extents = Atom(c, "_NET_FRAME_EXTENTS");
    if (extents == XCB_ATOM_NONE)
        return std::nullopt;
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(c, 0, w, extents, XCB_ATOM_CARDINAL, 0, 4);
    const TReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr),
                                                 &std::free);
    if (!reply || reply->type != XCB_ATOM_CARDINAL || reply->format != 32 ||
        xcb_get_property_value_length(reply.get()) != 16)
        return std::nullopt;
    std::array<uint32_t, 4> values{};
    std::memcpy(values.data(), xcb_get_property_value(reply.get()), sizeof values);
    return values;
}

xcb_window_t RootOf(xcb_connection_t* c)
{
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    return screen ? screen->root : xcb_window_t{XCB_WINDOW_NONE};
}

// The frame's extents, once the window manager has put a frame around the window.
std::optional<std::array<uint32_t, 4>> FramedExtents(xcb_connection_t* c, xcb_window_t w)
{
    const TReply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr), &std::free);
    if (!tree || tree->parent == tree->root)
        return std::nullopt;  // not framed yet
    return FrameExtents(c, w);
}

// The window's frame on the root window in the window system's pixels, once the window manager
// has put a frame around it and states its extents; nothing before.
std::optional<QRect> NativeFrame(xcb_connection_t* c, xcb_window_t w)
{
    const std::optional<std::array<uint32_t, 4>> extents = FramedExtents(c, w);
    const TReply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr), &std::free);
    if (!extents || !geometry)
        return std::nullopt;
    const TReply<xcb_translate_coordinates_reply_t> at(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, geometry->root, 0, 0),
                                        nullptr),
        &std::free);
    if (!at)
        return std::nullopt;
    const auto [left, right, top, bottom] = *extents;
    return QRect(at->dst_x, at->dst_y, geometry->width, geometry->height)
        .marginsAdded(QMargins(static_cast<int>(left), static_cast<int>(top),
                               static_cast<int>(right), static_cast<int>(bottom)));
}

}  // namespace

std::optional<QMargins> WindowManagerFrameMargins(const QWidget& window)
{
    xcb_connection_t* c = X11Connection();
    const xcb_window_t w = NativeWindow(window);
    if (!c || w == XCB_WINDOW_NONE || !window.isWindow() || !window.isVisible())
        return std::nullopt;
    const std::optional<std::array<uint32_t, 4>> extents = FramedExtents(c, w);
    if (!extents)
        return std::nullopt;
    const double ratio = window.devicePixelRatioF();
    const auto logical = [ratio](uint32_t v) {
        return static_cast<int>(std::ceil(v / ratio - 1e-9));
    };
    const auto [left, right, top, bottom] = *extents;
    return QMargins(logical(left), logical(top), logical(right), logical(bottom));
}

bool ReserveTopBand(QWidget& window, const QRect& frame)
{
    xcb_connection_t* c = X11Connection();
    const xcb_window_t w = NativeWindow(window);
    const QScreen* screen = window.screen();
    if (!c || w == XCB_WINDOW_NONE || !screen || !WindowManagerKeepsBands(c, RootOf(c)))
        return false;
    TTopStrut s = TopStrut(frame, screen->geometry(), window.devicePixelRatioF());
    if (const std::optional<QRect> native = NativeFrame(c, w))
        s = {native->top() + native->height(), native->left(), native->right()};
    const auto value = [](int v) { return static_cast<uint32_t>(std::max(v, 0)); };
    // left, right, top, bottom, then the start and end of each: left and right run down,
    // top and bottom across.
    const std::array<uint32_t, 12> partial{
        0, 0, value(s.Top), 0, 0, 0, 0, 0, value(s.StartX), value(s.EndX), 0, 0};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, Atom(c, "_NET_WM_STRUT_PARTIAL"),
                        XCB_ATOM_CARDINAL, 32, partial.size(), partial.data());
    // Window managers older than the partial form read this one.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, Atom(c, "_NET_WM_STRUT"), XCB_ATOM_CARDINAL,
                        32, 4, partial.data());
    xcb_flush(c);
    return true;
}

void ReleaseTopBand(QWidget& window)
{
    xcb_connection_t* c = X11Connection();
    const xcb_window_t w = NativeWindow(window);
    if (!c || w == XCB_WINDOW_NONE)
        return;
    xcb_delete_property(c, w, Atom(c, "_NET_WM_STRUT_PARTIAL"));
    xcb_delete_property(c, w, Atom(c, "_NET_WM_STRUT"));
    xcb_flush(c);
}

#else

std::optional<QMargins> WindowManagerFrameMargins(const QWidget&)
{
    return std::nullopt;
}

bool ReserveTopBand(QWidget&, const QRect&)
{
    return false;
}

void ReleaseTopBand(QWidget&) {}

#endif

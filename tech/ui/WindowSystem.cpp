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
#include <utility>
#include <vector>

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

QRect AreaBesideBands(const QRect& monitor, const QSize& display,
                      const std::vector<TEdgeBands>& bands)
{
    // Edges as the first row or column inside and the first one past.
    const int monitorRight = monitor.left() + monitor.width();
    const int monitorBottom = monitor.top() + monitor.height();
    int left = monitor.left();
    int top = monitor.top();
    int right = monitorRight;
    int bottom = monitorBottom;
    // Whether a band running from start to end (both included) runs along the monitor's edge
    // somewhere between from and to (to not included).
    const auto along = [](int start, int end, int from, int to) {
        return start < to && end >= from;
    };
    // A band that would leave nothing of the monitor is a window's mistake: it does not count.
    for (const TEdgeBands& b : bands) {
        if (b.Top > top && b.Top < monitorBottom &&
            along(b.TopStartX, b.TopEndX, monitor.left(), monitorRight))
            top = b.Top;
        if (const int edge = display.height() - b.Bottom;
            b.Bottom > 0 && edge < bottom && edge > monitor.top() &&
            along(b.BottomStartX, b.BottomEndX, monitor.left(), monitorRight))
            bottom = edge;
        if (b.Left > left && b.Left < monitorRight &&
            along(b.LeftStartY, b.LeftEndY, monitor.top(), monitorBottom))
            left = b.Left;
        if (const int edge = display.width() - b.Right;
            b.Right > 0 && edge < right && edge > monitor.left() &&
            along(b.RightStartY, b.RightEndY, monitor.top(), monitorBottom))
            right = edge;
    }
    return QRect(left, top, std::max(right - left, 0), std::max(bottom - top, 0));
}

QRect LogicalArea(const QRect& native, const QRect& screen, double ratio)
{
    const auto inwards = [&](int v, int origin, bool up) {
        const double logical = (v - origin) / ratio;
        return origin +
               static_cast<int>(up ? std::ceil(logical - 1e-9) : std::floor(logical + 1e-9));
    };
    const int left = inwards(native.left(), screen.left(), true);
    const int top = inwards(native.top(), screen.top(), true);
    const int right = inwards(native.left() + native.width(), screen.left(), false);
    const int bottom = inwards(native.top() + native.height(), screen.top(), false);
    return QRect(left, top, std::max(right - left, 0), std::max(bottom - top, 0));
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

bool WindowManagerFramesWindows()
{
    xcb_connection_t* c = X11Connection();
    if (!c)
        return false;
    const xcb_atom_t check = Atom(c, "_NET_SUPPORTING_WM_CHECK");
    if (check == XCB_ATOM_NONE)
        return false;
    const TReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, RootOf(c), check, XCB_ATOM_WINDOW, 0, 1),
                               nullptr),
        &std::free);
    return reply && reply->type == XCB_ATOM_WINDOW &&
           xcb_get_property_value_length(reply.get()) == 4;
}

std::optional<TFrameReport> WindowManagerFrame(const QWidget& window)
{
    xcb_connection_t* c = X11Connection();
    const xcb_window_t w = NativeWindow(window);
    const QScreen* screen = window.screen();
    if (!c || w == XCB_WINDOW_NONE || !window.isWindow() || !screen)
        return std::nullopt;
    const xcb_window_t root = RootOf(c);
    const xcb_atom_t state = Atom(c, "_NET_WM_STATE");
    const xcb_atom_t extents = Atom(c, "_NET_FRAME_EXTENTS");
    const xcb_atom_t managed = Atom(c, "WM_STATE");
    // All questions first: one round trip.
    const xcb_query_tree_cookie_t treeAsked = xcb_query_tree(c, w);
    const xcb_get_geometry_cookie_t sizeAsked = xcb_get_geometry(c, w);
    const xcb_translate_coordinates_cookie_t placeAsked =
        xcb_translate_coordinates(c, w, root, 0, 0);
    const xcb_get_property_cookie_t stateAsked =
        xcb_get_property(c, 0, w, state, XCB_ATOM_ATOM, 0, 64);
    const xcb_get_property_cookie_t extentsAsked =
        xcb_get_property(c, 0, w, extents, XCB_ATOM_CARDINAL, 0, 4);
    const xcb_get_property_cookie_t managedAsked =
        xcb_get_property(c, 0, w, managed, XCB_GET_PROPERTY_TYPE_ANY, 0, 1);
    const xcb_query_pointer_cookie_t pointerAsked = xcb_query_pointer(c, root);
    const TReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, treeAsked, nullptr),
                                              &std::free);
    const TReply<xcb_get_geometry_reply_t> size(xcb_get_geometry_reply(c, sizeAsked, nullptr),
                                                &std::free);
    const TReply<xcb_translate_coordinates_reply_t> place(
        xcb_translate_coordinates_reply(c, placeAsked, nullptr), &std::free);
    const TReply<xcb_get_property_reply_t> states(xcb_get_property_reply(c, stateAsked, nullptr),
                                                  &std::free);
    const TReply<xcb_get_property_reply_t> margins(xcb_get_property_reply(c, extentsAsked, nullptr),
                                                   &std::free);
    const TReply<xcb_get_property_reply_t> marked(xcb_get_property_reply(c, managedAsked, nullptr),
                                                  &std::free);
    const TReply<xcb_query_pointer_reply_t> pointer(
        xcb_query_pointer_reply(c, pointerAsked, nullptr), &std::free);
    if (!tree || !size || !place)
        return std::nullopt;
    // A window manager that frames the window puts it into its frame; one that puts no frame
    // around it (or one that does not reparent) marks it as managed (ICCCM's WM_STATE).
    const bool reparented = tree->parent != tree->root;
    const bool markedManaged = managed != XCB_ATOM_NONE && marked && marked->type != XCB_NONE &&
                               xcb_get_property_value_length(marked.get()) > 0;
    if (!reparented && !markedManaged)
        return std::nullopt;  // not taken on (yet)
    TFrameReport report;
    if (states && states->type == XCB_ATOM_ATOM && states->format == 32) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(states.get()));
        const int count = xcb_get_property_value_length(states.get()) / 4;
        const xcb_atom_t vertical = Atom(c, "_NET_WM_STATE_MAXIMIZED_VERT");
        const xcb_atom_t horizontal = Atom(c, "_NET_WM_STATE_MAXIMIZED_HORZ");
        const xcb_atom_t full = Atom(c, "_NET_WM_STATE_FULLSCREEN");
        const xcb_atom_t hidden = Atom(c, "_NET_WM_STATE_HIDDEN");
        for (int i = 0; i < count; ++i) {
            report.Maximized |= atoms[i] == vertical || atoms[i] == horizontal;
            report.FullScreen |= atoms[i] == full;
            report.Hidden |= atoms[i] == hidden;
        }
    }
    constexpr uint16_t kButtons =
        XCB_KEY_BUT_MASK_BUTTON_1 | XCB_KEY_BUT_MASK_BUTTON_2 | XCB_KEY_BUT_MASK_BUTTON_3;
    report.ButtonHeld = pointer && (pointer->mask & kButtons) != 0;
    // As Qt scales a native figure: about the screen's top left corner, each rounded.
    const QRect logical = screen->geometry();
    const double ratio = window.devicePixelRatioF();
    const auto scaled = [ratio](int v) { return static_cast<int>(std::lround(v / ratio)); };
    report.Inside = QRect(logical.left() + scaled(place->dst_x - logical.left()),
                          logical.top() + scaled(place->dst_y - logical.top()), scaled(size->width),
                          scaled(size->height));
    if (margins && margins->type == XCB_ATOM_CARDINAL && margins->format == 32 &&
        xcb_get_property_value_length(margins.get()) == 16) {
        std::array<uint32_t, 4> values{};
        std::memcpy(values.data(), xcb_get_property_value(margins.get()), sizeof values);
        const auto margin = [ratio](uint32_t v) {
            return static_cast<int>(std::ceil(v / ratio - 1e-9));
        };
        const auto [left, right, top, bottom] = values;
        report.Margins = QMargins(margin(left), margin(top), margin(right), margin(bottom));
    } else {
        // A window manager that states no extents: Qt's own figure of them.
        const QRect frame = window.frameGeometry();
        const QRect inside = window.geometry();
        report.Margins = QMargins(inside.left() - frame.left(), inside.top() - frame.top(),
                                  frame.right() - inside.right(), frame.bottom() - inside.bottom());
    }
    return report;
}

bool ReserveTopBand(QWidget& window, const QRect& frame)
{
    xcb_connection_t* c = X11Connection();
    const xcb_window_t w = NativeWindow(window);
    const QScreen* screen = window.screen();
    if (!c || w == XCB_WINDOW_NONE || !screen || !WindowManagerKeepsBands(c, RootOf(c)))
        return false;
    // From the frame where the strip stands, never from the window system's figure of it now:
    // while a window manager plays a minimise or restore it moves the frame step by step (an
    // animation), and a band taken from there would reach far below the strip.
    const TTopStrut s = TopStrut(frame, screen->geometry(), window.devicePixelRatioF());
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

namespace {

constexpr char kStripMark[] = "_OXEL_STRIP";

// The windows the window manager manages, in the order it took them on.
std::vector<xcb_window_t> ManagedWindows(xcb_connection_t* c, xcb_window_t root)
{
    const xcb_atom_t list = Atom(c, "_NET_CLIENT_LIST");
    if (list == XCB_ATOM_NONE)
        return {};
    // A desktop holds a few hundred windows at most.
    const TReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, root, list, XCB_ATOM_WINDOW, 0, 4096),
                               nullptr),
        &std::free);
    if (!reply || reply->type != XCB_ATOM_WINDOW || reply->format != 32)
        return {};
    const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
    return {windows, windows + xcb_get_property_value_length(reply.get()) / 4};
}

// What another window keeps and whether it is a strip. Such a window may be gone by the time
// the server answers: its errors are dropped here rather than reported as the program's.
struct TKeeper {
    std::optional<TEdgeBands> Bands;
    bool Strip = false;
};

std::vector<TKeeper> Keepers(xcb_connection_t* c, const std::vector<xcb_window_t>& windows)
{
    const xcb_atom_t partial = Atom(c, "_NET_WM_STRUT_PARTIAL");
    const xcb_atom_t strut = Atom(c, "_NET_WM_STRUT");
    const xcb_atom_t mark = Atom(c, kStripMark);
    struct TAsked {
        xcb_get_property_cookie_t Partial, Strut, Mark;
    };
    // All questions first, then the answers: one round trip for the whole desktop.
    std::vector<TAsked> asked;
    for (const xcb_window_t w : windows)
        asked.push_back({xcb_get_property(c, 0, w, partial, XCB_ATOM_CARDINAL, 0, 12),
                         xcb_get_property(c, 0, w, strut, XCB_ATOM_CARDINAL, 0, 4),
                         xcb_get_property(c, 0, w, mark, XCB_ATOM_CARDINAL, 0, 1)});
    const auto values = [c](xcb_get_property_cookie_t cookie) {
        xcb_generic_error_t* error = nullptr;
        const TReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, &error),
                                                     &std::free);
        std::free(error);
        std::vector<uint32_t> v;
        if (reply && reply->type == XCB_ATOM_CARDINAL && reply->format == 32) {
            const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
            v.assign(data, data + xcb_get_property_value_length(reply.get()) / 4);
        }
        return v;
    };
    std::vector<TKeeper> keepers;
    for (const TAsked& a : asked) {
        const std::vector<uint32_t> p = values(a.Partial);
        const std::vector<uint32_t> s = values(a.Strut);
        TKeeper k;
        k.Strip = !values(a.Mark).empty();
        const auto at = [](const std::vector<uint32_t>& v, size_t i) {
            return static_cast<int>(std::min<uint32_t>(v[i], 1u << 30));
        };
        constexpr int kWhole = 1 << 30;  // the whole edge, for the older form
        if (p.size() == 12)
            k.Bands = TEdgeBands{at(p, 0), at(p, 1), at(p, 2), at(p, 3), at(p, 4),  at(p, 5),
                                 at(p, 6), at(p, 7), at(p, 8), at(p, 9), at(p, 10), at(p, 11)};
        else if (s.size() == 4)
            k.Bands = TEdgeBands{at(s, 0), at(s, 1), at(s, 2), at(s, 3), 0, kWhole,
                                 0,        kWhole,   0,        kWhole,   0, kWhole};
        keepers.push_back(k);
    }
    return keepers;
}

// The native windows of this program's own windows, which the watch leaves to Qt.
bool OwnWindow(xcb_window_t w)
{
    const QList<QWindow*> windows = QGuiApplication::allWindows();
    return std::any_of(windows.begin(), windows.end(), [w](const QWindow* own) {
        return own->handle() && static_cast<xcb_window_t>(own->winId()) == w;
    });
}

}  // namespace

bool WindowManagerHolds(const QWidget& window)
{
    xcb_connection_t* c = X11Connection();
    const xcb_window_t w = NativeWindow(window);
    if (!c || w == XCB_WINDOW_NONE)
        return false;
    const TReply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr), &std::free);
    return tree && tree->parent != tree->root;
}

void MarkAsStrip(QWidget& strip)
{
    xcb_connection_t* c = X11Connection();
    const xcb_window_t w = NativeWindow(strip);
    if (!c || w == XCB_WINDOW_NONE)
        return;
    const uint32_t one = 1;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, Atom(c, kStripMark), XCB_ATOM_CARDINAL, 32, 1,
                        &one);
    xcb_flush(c);
}

std::optional<QRect> AreaForStrip(const QWidget& strip)
{
    xcb_connection_t* c = X11Connection();
    const QScreen* screen = strip.screen();
    if (!c || !screen)
        return std::nullopt;
    const xcb_screen_t* display = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!display || !WindowManagerKeepsBands(c, display->root))
        return std::nullopt;
    const xcb_window_t own = NativeWindow(strip);
    const std::vector<xcb_window_t> windows = ManagedWindows(c, display->root);
    const std::vector<TKeeper> keepers = Keepers(c, windows);
    // A strip not taken on yet comes after every other.
    const size_t ownAt =
        static_cast<size_t>(std::find(windows.begin(), windows.end(), own) - windows.begin());
    std::vector<TEdgeBands> bands;
    for (size_t i = 0; i < windows.size(); ++i)
        if (windows[i] != own && keepers[i].Bands && !(keepers[i].Strip && i > ownAt))
            bands.push_back(*keepers[i].Bands);
    const QRect logical = screen->geometry();
    const double ratio = screen->devicePixelRatio();
    const QRect monitor(logical.topLeft(),
                        QSize(static_cast<int>(std::lround(logical.width() * ratio)),
                              static_cast<int>(std::lround(logical.height() * ratio))));
    return LogicalArea(
        AreaBesideBands(monitor, QSize(display->width_in_pixels, display->height_in_pixels), bands),
        logical, ratio);
}

TBandsWatch::TBandsWatch(std::function<void()> changed) : changed_(std::move(changed))
{
    if (!X11Connection())
        return;
    WatchKeepers();
    qApp->installNativeEventFilter(this);
}

TBandsWatch::~TBandsWatch()
{
    if (qApp)
        qApp->removeNativeEventFilter(this);
}

void TBandsWatch::WatchKeepers()
{
    xcb_connection_t* c = X11Connection();
    const xcb_window_t root = c ? RootOf(c) : xcb_window_t{XCB_WINDOW_NONE};
    if (root == XCB_WINDOW_NONE)
        return;
    const std::vector<xcb_window_t> windows = ManagedWindows(c, root);
    const std::vector<TKeeper> keepers = Keepers(c, windows);
    std::vector<xcb_void_cookie_t> asked;
    for (size_t i = 0; i < windows.size(); ++i) {
        const bool keeps = keepers[i].Bands || keepers[i].Strip;
        const bool watched =
            std::find(watched_.begin(), watched_.end(), windows[i]) != watched_.end();
        // The program's own windows have the event mask Qt gave them, which a change here would
        // replace.
        if (!keeps || watched || OwnWindow(windows[i]))
            continue;
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        asked.push_back(
            xcb_change_window_attributes_checked(c, windows[i], XCB_CW_EVENT_MASK, &mask));
        watched_.push_back(windows[i]);
    }
    // A window may be gone already: that error is no fault of the program.
    for (const xcb_void_cookie_t cookie : asked)
        std::free(xcb_request_check(c, cookie));
    std::erase_if(watched_, [&](xcb_window_t w) {
        return std::find(windows.begin(), windows.end(), w) == windows.end();
    });
}

bool TBandsWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
        return false;
    const auto* notify = static_cast<const xcb_property_notify_event_t*>(message);
    xcb_connection_t* c = X11Connection();
    if (!c)
        return false;
    if (notify->atom == Atom(c, "_NET_CLIENT_LIST") && notify->window == RootOf(c)) {
        WatchKeepers();
        changed_();
    } else if (std::find(watched_.begin(), watched_.end(), notify->window) != watched_.end() &&
               (notify->atom == Atom(c, "_NET_WM_STRUT_PARTIAL") ||
                notify->atom == Atom(c, "_NET_WM_STRUT") || notify->atom == Atom(c, kStripMark))) {
        changed_();
    }
    return false;
}

#else

bool WindowManagerHolds(const QWidget&)
{
    return false;
}

void MarkAsStrip(QWidget&) {}

std::optional<QRect> AreaForStrip(const QWidget&)
{
    return std::nullopt;
}

TBandsWatch::TBandsWatch(std::function<void()> changed) : changed_(std::move(changed)) {}

TBandsWatch::~TBandsWatch() = default;

void TBandsWatch::WatchKeepers() {}

bool TBandsWatch::nativeEventFilter(const QByteArray&, void*, qintptr*)
{
    return false;
}

std::optional<QMargins> WindowManagerFrameMargins(const QWidget&)
{
    return std::nullopt;
}

std::optional<TFrameReport> WindowManagerFrame(const QWidget&)
{
    return std::nullopt;
}

bool WindowManagerFramesWindows()
{
    return false;
}

bool ReserveTopBand(QWidget&, const QRect&)
{
    return false;
}

void ReleaseTopBand(QWidget&) {}

#endif

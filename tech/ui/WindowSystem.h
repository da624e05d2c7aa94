#pragma once
// What windows learn from and tell the window system beyond Qt's own calls. Under X11 (Qt's
// connection to it): a window's frame as the window manager states it now (with where the inside
// stands and the states it keeps the window in, ahead of Qt's own figures), and a band across
// the top of the screen that a window keeps for itself, as desktop panels do (the window
// manager's work area, where it places and maximises other windows and what Qt reports as a
// screen's available geometry, then starts below the band), with the bands other windows keep
// and a watch on them. On other window systems the frame is Qt's and the band calls do nothing
// and say so.

#include <QAbstractNativeEventFilter>
#include <QMargins>
#include <QRect>
#include <QSize>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QWidget;

// The top-level window's frame, title bar and all: Qt's figure of the inside with the frame's
// margins around it. Qt keeps the margins it read last, and they lag behind a frame that changes
// its decoration (a window maximised or restored): the window manager's own figures are read
// afresh where it states them.
QRect FrameGeometry(const QWidget& window);
// The margins of the window's frame as the window manager states them now; nothing before it
// framed the window, or where no window manager states them (offscreen, other window systems).
std::optional<QMargins> WindowManagerFrameMargins(const QWidget& window);

// What the window manager reports now of a window it took on, read from the window system in one
// round trip (logical pixels, rounded as Qt rounds them): where the inside stands, the margins of
// the frame around it, and the states it keeps the window in (_NET_WM_STATE). A window manager
// answers a request (a move, a maximise, a restore) in steps, a while later: these figures are
// where it is now, which Qt's own may not have caught up with yet.
struct TFrameReport {
    QRect Inside;
    QMargins Margins;
    bool Maximized = false;  // in either direction
    bool FullScreen = false;
    bool Hidden = false;  // minimised, or on another desktop
    // A pointer button is held meanwhile: a move then is a person's drag.
    bool ButtonHeld = false;
    QRect Frame() const { return Inside.marginsAdded(Margins); }
    bool operator==(const TFrameReport&) const = default;
};
// Nothing before the window manager took the window on (put a frame around it, or marked it as
// managed where it puts none), and where no window manager frames windows (offscreen, other
// window systems).
std::optional<TFrameReport> WindowManagerFrame(const QWidget& window);
// A window manager frames this program's windows (X11, with a window manager running).
bool WindowManagerFramesWindows();

// The window manager still holds the hidden window (X11: it is still inside the frame the
// window manager put around it). It lets go a moment after the window was hidden; a window shown
// again before comes back without the state it is shown with, framed by the window manager's own
// rules. False where no window manager frames windows.
bool WindowManagerHolds(const QWidget& window);

// Keeps the band of the screen down to the bottom edge of frame (from its left to its right
// edge; frame: the window's frame where it stands, FrameGeometry) for window, which must be
// shown. True when the window system took the request: the platform is X11 and its window
// manager honours bands.
bool ReserveTopBand(QWidget& window, const QRect& frame);
// Gives the band back; nothing when none was kept or the window has no native window.
void ReleaseTopBand(QWidget& window);

// The values of the band's request in the window system's pixels: the top strut and where it
// runs from and to horizontally (both edges included). screen: the logical geometry of the
// window's screen; ratio: its device pixel ratio.
struct TTopStrut {
    int Top = 0;
    int StartX = 0;
    int EndX = 0;
    bool operator==(const TTopStrut&) const = default;
};
TTopStrut TopStrut(const QRect& frame, const QRect& screen, double ratio);

// ---- the strip's place among the bands of other windows

// Marks the window, which must have its native window, as a strip: a window that keeps a band
// across the top of its screen and takes its place below the bands of the strips that the window
// manager took on before it (AreaForStrip), so that two programs' strips stand one below the
// other instead of each moving below the other's band. Nothing on other window systems.
void MarkAsStrip(QWidget& strip);

// Where the strip goes on its screen (logical pixels): the screen less the bands that other
// windows keep there (desktop panels, and the strips the window manager took on before this one),
// never less the strip's own band nor those of later strips. Nothing where the window system
// states no bands (offscreen, Wayland, a window manager without them): the screen's available
// geometry is that place there.
std::optional<QRect> AreaForStrip(const QWidget& strip);

// Calls changed while it exists whenever the bands other windows keep may have changed: the
// window manager took a window on or let one go, or a window with a band or a strip's mark
// changed either. changed runs inside the handling of the window system's events: it should only
// post the work it asks for. Nothing on other window systems. Main thread only.
class TBandsWatch final : public QAbstractNativeEventFilter {
public:
    explicit TBandsWatch(std::function<void()> changed);
    ~TBandsWatch() override;
    TBandsWatch(const TBandsWatch&) = delete;
    TBandsWatch& operator=(const TBandsWatch&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void WatchKeepers();  // follows the windows that keep a band or are marked as strips

    std::function<void()> changed_;
    std::vector<uint32_t> watched_;
};

// The bands one window keeps along the edges of the whole display, in the window system's
// pixels: how deep each reaches in from its edge of the display, and where it runs along that
// edge (both ends included). A side without a band is 0 deep.
struct TEdgeBands {
    int Left = 0;
    int Right = 0;
    int Top = 0;
    int Bottom = 0;
    int LeftStartY = 0;
    int LeftEndY = 0;
    int RightStartY = 0;
    int RightEndY = 0;
    int TopStartX = 0;
    int TopEndX = 0;
    int BottomStartX = 0;
    int BottomEndX = 0;
};

// What of monitor the bands leave, each band that reaches into it cutting the monitor from its
// side (the window system's pixels; display: the size of the whole display). A band that would
// leave nothing does not count.
QRect AreaBesideBands(const QRect& monitor, const QSize& display,
                      const std::vector<TEdgeBands>& bands);

// An area in the window system's pixels as Qt's logical figure on a screen: screen is the
// screen's logical geometry, ratio its device pixel ratio. A pixel partly inside stays out.
QRect LogicalArea(const QRect& native, const QRect& screen, double ratio);

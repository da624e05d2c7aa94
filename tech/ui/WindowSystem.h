#pragma once
// What windows learn from and tell the window system beyond Qt's own calls. Under X11 (Qt's
// connection to it): a window's frame as the window manager states it now, and a band across
// the top of the screen that a window keeps for itself, as desktop panels do (the window
// manager's work area, where it places and maximises other windows and what Qt reports as a
// screen's available geometry, then starts below the band). On other window systems the frame
// is Qt's and the band calls do nothing and say so.

#include <QMargins>
#include <QRect>
#include <optional>

class QWidget;

// The top-level window's frame, title bar and all: Qt's figure of the inside with the frame's
// margins around it. Qt keeps the margins it read last, and they lag behind a frame that changes
// its decoration (a window maximised or restored): the window manager's own figures are read
// afresh where it states them.
QRect FrameGeometry(const QWidget& window);
// The margins of the window's frame as the window manager states them now; nothing before it
// framed the window, or where no window manager states them (offscreen, other window systems).
std::optional<QMargins> WindowManagerFrameMargins(const QWidget& window);

// Keeps the band of the screen down to the bottom edge of the window's frame (from its left to
// its right edge; frame: Qt's figure, for a window not framed yet) for window, which must be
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

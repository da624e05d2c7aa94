#pragma once
// What the main window and the working windows decide without a screen: the window buttons'
// captions, where separators stand on the window bar, where a working window goes below the
// strip, the page margins kept after the page setup, the Window menu's entries, the next
// window, and which shared commands are enabled. The windows only show what these say.

#include <QRect>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "tech/ui/PrintUtils.h"

// ---- window buttons

struct TWindowButtonCaption {
    std::string Text;
    std::string Hint;  // empty: none
    bool operator==(const TWindowButtonCaption&) const = default;
};

// A caption longer than 25 characters shows as its first 22 and "...", with the whole caption
// as hint; an empty one shows as "<без имени>".
TWindowButtonCaption WindowButtonCaption(const std::string& caption);

// The buttons and separators of the window bar, in order: a separator stands only between two
// buttons, whatever the order in which windows come and go.
class TWindowBarSequence {
public:
    enum class TKind { Button, Separator };
    struct TItem {
        TKind Kind;
        const void* Window;  // buttons only
    };

    // Appends a separator when the bar holds anything, then the window's button; returns how
    // many items were appended (1 or 2).
    size_t Add(const void* window);
    // Removes the window's button and one separator beside it: the one that now follows, or,
    // when the button was the last item, the one before. Returns the indices removed, highest
    // first (none for a window without a button).
    std::vector<size_t> Remove(const void* window);

    const std::vector<TItem>& Items() const { return items_; }
    // "B|B|B" for buttons and separators, for tests.
    std::string Pattern() const;

private:
    std::vector<TItem> items_;
};

// ---- working windows below the strip

// Where the strip stands, when it is on the working window's screen and shown.
struct TStripPlacement {
    QRect Strip;     // the strip's frame; its bottom edge is Strip.top() + Strip.height()
    QRect WorkArea;  // the available area of that screen
    // The window system honours the strip's band: while the strip keeps it, the work area ends
    // at the strip, and the window manager places and maximises windows below it itself.
    bool Reserved = false;
};

// A new working window's top: moved down to the strip's bottom edge less one pixel when it
// would lie higher (to the strip's bottom edge where the window system keeps its band), never up.
int WorkingWindowTop(int top, const std::optional<TStripPlacement>& strip);

// The part of the work area working windows keep to: what lies below the strip's bottom edge
// (all of it once the work area has followed the strip's band), or where the window system does
// not keep the band, below the strip's bottom edge less one pixel.
QRect WorkingArea(const QRect& workArea, const std::optional<TStripPlacement>& strip);

// Where a shown working window's frame goes once the window system has framed it: inside the
// work area (cut to its size, moved in from its edges) and, where the window system does not keep
// the strip's band, below the strip's bottom edge less one pixel. Nothing while the frame is not
// known yet (frame and inside still the same) or when the frame stands there already.
std::optional<QRect> FramedWindowPlace(const QRect& frame, const QRect& inside,
                                       const QRect& workArea,
                                       const std::optional<TStripPlacement>& strip);

// The frame of a maximised working window: the whole work area when the strip is not shown
// there or the window is full screen, else the work area below the strip's bottom edge less
// one pixel. Nothing (the platform's own answer) when the strip leaves no height, or when the
// window system keeps the strip's band (its own maximise stops below the strip then).
std::optional<QRect> MaximizedWindowFrame(const QRect& workArea,
                                          const std::optional<TStripPlacement>& strip,
                                          bool fullScreen);

// ---- page setup

// A page margin entered in the page setup (millimetres) as it is kept: the nearest whole
// millimetre (halves to even), no more than 50 and no less than 0.
int KeptPrintMargin(double millimetres);
TPrintMargins KeptPrintMargins(const TPrintMargins& entered);

// ---- Window menu

struct TWindowMenuEntry {
    size_t Window;  // index in the window list
    std::string Caption;
    bool Checked;
    bool operator==(const TWindowMenuEntry&) const = default;
};

// The Window menu's window items: the first 20 windows in list order, captioned with the
// window's caption ("<без имени>" for an empty one), the active one ticked. active: the
// active window's index, or nothing.
std::vector<TWindowMenuEntry> WindowMenuEntries(const std::vector<std::string>& captions,
                                                std::optional<size_t> active);
inline constexpr size_t kWindowMenuLimit = 20;

// The window after the active one, wrapping from the last to the first; with no active window
// the second (index 1, or 0 when there is one window). Nothing when there are no windows.
std::optional<size_t> NextWindowIndex(size_t count, std::optional<size_t> active);

// ---- enabled states of the shared commands

// What the active working window can do now (its Can operations).
struct TActiveWindowAbilities {
    bool CanSave = false;
    bool CanCut = false;
    bool CanCopy = false;
    bool CanPaste = false;
    bool CanDelete = false;
    bool CanSelectAll = false;
};

struct TSharedCommandStates {
    bool FileSave = false;
    bool FileSaveAll = false;
    bool FileClose = false;
    bool FileCloseAll = false;
    bool EditCut = false;
    bool EditCopy = false;
    bool EditPaste = false;
    bool EditDelete = false;
    bool EditSelectAll = false;
    bool WindowNext = false;
    bool operator==(const TSharedCommandStates&) const = default;
};

// active: the active working window's abilities, nothing without one; anyCanSave: some
// registered window can save; windowCount: the registered windows.
TSharedCommandStates DecideSharedCommandStates(const std::optional<TActiveWindowAbilities>& active,
                                               bool anyCanSave, size_t windowCount);

/*
 * Makes the shell's decisions from plain values, without touching a widget: captions and
 * separators of the window buttons, places of working windows below the strip, kept margins,
 * Window menu entries and command states. Callers pass in the present state and apply the result
 * themselves. The placement functions share one distinction, whether the window system reserves
 * the strip's band, and an empty result from them means that there is no frame to set. Only the
 * button sequence keeps state between calls.
 */
#include "mod/quarShell/WindowRules.h"

#include <algorithm>
#include <cmath>

#include "tech/core/Utf8.h"
#include "tech/ui/FormUtils.h"

namespace {

constexpr size_t kButtonCaptionLimit = 25;
constexpr char kEllipsis[] = "...";
constexpr char kNoName[] = "<без имени>";
constexpr int kMaxPrintMargin = 50;

}  // namespace

// ---- window buttons

TWindowButtonCaption WindowButtonCaption(const std::string& caption)
{
    if (caption.empty())
        return {kNoName, {}};
    if (Utf8Length(caption) <= kButtonCaptionLimit)
        return {caption, {}};
    // The ellipsis counts towards the limit, and sizeof includes its terminating zero, hence the
    // minus one: a caption of length 30 is cut to 22 and gets three dots, 25 in all. The full
    // caption becomes the hint.
    return {Utf8Truncate(caption, kButtonCaptionLimit - (sizeof kEllipsis - 1)) + kEllipsis,
            caption};
}

// Returns how many items were appended, so the caller can add as many of its own. The items
// alternate and both begin and end with a button.
size_t TWindowBarSequence::Add(const void* window)
{
    size_t added = 1;
    if (!items_.empty()) {
        items_.push_back({TKind::Separator, nullptr});
        ++added;
    }
    items_.push_back({TKind::Button, window});
    return added;
}

// Returns the removed positions as they were before the call, highest first, so that a parallel
// list can erase them in turn. With three windows (B|B|B), removing the middle one gives 3, 2 and
// removing the last gives 4, 3. A sole button gives 0, an unknown window nothing.
std::vector<size_t> TWindowBarSequence::Remove(const void* window)
{
    const auto it = std::find_if(items_.begin(), items_.end(), [&](const TItem& item) {
        return item.Kind == TKind::Button && item.Window == window;
    });
    if (it == items_.end())
        return {};
    const size_t at = static_cast<size_t>(it - items_.begin());
    items_.erase(it);
    // The separator that took the button's place, else (the button was last) the one before.
    if (at < items_.size() && items_[at].Kind == TKind::Separator) {
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(at));
        return {at + 1, at};
    }
    if (at == items_.size() && at > 0 && items_[at - 1].Kind == TKind::Separator) {
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(at - 1));
        return {at, at - 1};
    }
    return {at};
}

std::string TWindowBarSequence::Pattern() const
{
    std::string pattern;
    for (const TItem& item : items_)
        pattern += item.Kind == TKind::Button ? 'B' : '|';
    return pattern;
}

// ---- working windows below the strip

namespace {

// How far below the work area's top a working window may start: the strip's bottom edge less
// one pixel, so that the frames meet.
int StripDepth(const TStripPlacement& strip)
{
    // A strip at 24 with height 60, in a work area that starts at 24, gives 59.
    return strip.Strip.top() + strip.Strip.height() - 1 - strip.WorkArea.top();
}

}  // namespace

int WorkingWindowTop(int top, const std::optional<TStripPlacement>& strip)
{
    if (!strip)
        return top;
    // Where the window system keeps the strip's band, its work area starts right below the
    // strip: a frame on the strip's last row would stick out of it (and a window made normal
    // from maximised goes back there).
    if (strip->Reserved)
        return std::max(top, strip->Strip.top() + strip->Strip.height());
    // With strip and work area both starting at 0 and a strip 60 high, a top of 10 becomes 59 here
    // but 60 in the reserved case. A window already lower keeps its place.
    return std::max(top, strip->WorkArea.top() + StripDepth(*strip));
}

QRect WorkingArea(const QRect& workArea, const std::optional<TStripPlacement>& strip)
{
    if (!strip)
        return workArea;
    if (strip->Reserved) {
        // The work area follows the band a moment after the strip moved down.
        QRect area = workArea;
        // Moving the top edge keeps the bottom one, so the area shrinks. Nothing changes if the
        // work area already starts below the strip, or if the strip reaches its bottom and no
        // height would remain.
        if (const int below = strip->Strip.top() + strip->Strip.height();
            below > area.top() && below < area.top() + area.height())
            area.setTop(below);
        return area;
    }
    return MaximizedWindowFrame(workArea, strip, false).value_or(workArea);
}

std::optional<QRect> FramedWindowPlace(const QRect& frame, const QRect& inside,
                                       const QRect& workArea,
                                       const std::optional<TStripPlacement>& strip)
{
    if (frame == inside)
        return std::nullopt;
    const QRect placed = FitIntoArea(frame, WorkingArea(workArea, strip));
    if (placed == frame)
        return std::nullopt;
    return placed;
}

std::optional<QRect> MaximizedWindowFrame(const QRect& workArea,
                                          const std::optional<TStripPlacement>& strip,
                                          bool fullScreen)
{
    // This test comes before the full-screen one, so with a reserved band even a full-screen
    // window gets no frame from here.
    if (strip && strip->Reserved)
        return std::nullopt;
    if (!strip || fullScreen)
        return workArea;
    // A work area 1080 high with a depth of 59 leaves a frame 1021 high starting 59 lower. If no
    // height is left there is no frame, and WorkingArea falls back to the whole work area.
    const int depth = StripDepth(*strip);
    const int height = workArea.height() - depth;
    if (height <= 0)
        return std::nullopt;
    return QRect(workArea.left(), workArea.top() + depth, workArea.width(), height);
}

// ---- page setup

int KeptPrintMargin(double millimetres)
{
    if (!(millimetres > 0))  // NaN too
        return 0;
    // The cap is applied before the conversion, so a huge value cannot overflow int. In the
    // default rounding mode halves go to the even number: 12.5 gives 12, 13.5 gives 14.
    return static_cast<int>(std::min(std::nearbyint(millimetres), double{kMaxPrintMargin}));
}

TPrintMargins KeptPrintMargins(const TPrintMargins& entered)
{
    return {double(KeptPrintMargin(entered.Top)), double(KeptPrintMargin(entered.Left)),
            double(KeptPrintMargin(entered.Bottom)), double(KeptPrintMargin(entered.Right))};
}

// ---- Window menu

std::vector<TWindowMenuEntry> WindowMenuEntries(const std::vector<std::string>& captions,
                                                std::optional<size_t> active)
{
    std::vector<TWindowMenuEntry> entries;
    const size_t shown = std::min(captions.size(), kWindowMenuLimit);
    // Each entry keeps its index into captions. An active window beyond the limit gets no entry,
    // so none is marked then.
    for (size_t i = 0; i < shown; ++i)
        entries.push_back({i, captions[i].empty() ? kNoName : captions[i], active == i});
    return entries;
}

std::optional<size_t> NextWindowIndex(size_t count, std::optional<size_t> active)
{
    if (count == 0)
        return std::nullopt;
    // The remainder wraps from the last window to the first: of three windows, 2 is followed by 0,
    // and a sole window is followed by itself.
    return (active.value_or(0) + 1) % count;
}

// ---- enabled states

TSharedCommandStates DecideSharedCommandStates(const std::optional<TActiveWindowAbilities>& active,
                                               bool anyCanSave, size_t windowCount)
{
    TSharedCommandStates s;
    s.FileSaveAll = anyCanSave;
    s.FileCloseAll = windowCount > 0;
    s.WindowNext = windowCount > 0;
    // Without an active window these states keep their defaults; the three above depend on all
    // windows and are set either way.
    if (active) {
        s.FileSave = active->CanSave;
        s.FileClose = true;
        s.EditCut = active->CanCut;
        s.EditCopy = active->CanCopy;
        s.EditPaste = active->CanPaste;
        s.EditDelete = active->CanDelete;
        s.EditSelectAll = active->CanSelectAll;
    }
    return s;
}

/*
 * Shows a paper in a scroll area and turns keys, mouse and clipboard into calls on a
 * TPaperEditCore, which keeps caret, selection and layout. A change to the paper comes back
 * through its OnChange handler, which tells the core, adjusts the scroll range, repaints and emits
 * SelectionChanged. Layout coordinates are those of the whole content, so painting subtracts the
 * scroll position and hit testing adds it. Most setters end in UpdateGeometry or a repaint. Caret
 * and selection are drawn only while the viewer has the focus.
 */
#include "mod/paperUi/PaperViewer.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

#include "tech/core/Exceptions.h"
#include "tech/core/Utf8.h"

namespace {

QString ToQString(std::u32string_view s)
{
    return QString::fromUcs4(s.data(), static_cast<qsizetype>(s.size()));
}

const QColor kGrey(0xA0, 0xA0, 0xA4);

}  // namespace

// Measures with the same font and string conversion that PaintBlock draws with; if the two
// differed, caret and highlight would drift away from the glyphs.
int TQtPaperMetrics::TextWidth(std::u32string_view text) const
{
    return QFontMetrics(font_).horizontalAdvance(ToQString(text));
}

int TQtPaperMetrics::TextHeight(std::u32string_view) const
{
    return QFontMetrics(font_).height();
}

// Decodes a picture once and keeps the result under the object's address until its data size
// changes. A failed decoding is kept too, as a null image, so a broken picture is not decoded
// again at each repaint.
const QImage& TQtPaperMetrics::Image(const TGPO& picture) const
{
    TCached& cached = images_[&picture];
    const int64_t size = picture.GetDataSize();
    if (cached.Size != size) {
        cached.Size = size;
        try {
            cached.Image = LoadGraphic(picture);
        } catch (const std::exception&) {
            cached.Image = QImage();
        }
    }
    return cached.Image;
}

// Leaves width and height untouched when the picture cannot be decoded.
bool TQtPaperMetrics::PictureSize(const TGPO& picture, int& width, int& height) const
{
    const QImage& image = Image(picture);
    if (image.isNull())
        return false;
    width = image.width();
    height = image.height();
    return true;
}

// paper_ takes its value from ownPaper_, so ownPaper_ has to be declared before it in the class. A
// filled ownPaper_ also tells the destructor that the paper dies with the viewer.
TPaperViewer::TPaperViewer(QWidget* parent)
    : QAbstractScrollArea(parent), ownPaper_(std::make_unique<TPaper>()), paper_(ownPaper_.get()),
      metrics_(QFont())
{
    Init();
}

// Borrows the paper: it must outlive the viewer, and ownPaper_ stays empty.
TPaperViewer::TPaperViewer(TPaper& paper, QWidget* parent)
    : QAbstractScrollArea(parent), paper_(&paper), metrics_(QFont())
{
    Init();
}

void TPaperViewer::Init()
{
    // A paper has one OnChange slot, so it can be shown by one viewer at a time.
    OX_ASSERT(!paper_->OnChange);
    InstallPaperViewerAccessibility();
    // In points: the desktop's font resolution and scale apply.
    QFont font("Arial");
    font.setPointSize(12);
    // This may reach changeEvent while core_ is still null; the test there covers that, and the
    // metrics get their font directly on the next line.
    setFont(font);
    metrics_.SetFont(font);
    core_ = std::make_unique<TPaperEditCore>(*paper_, metrics_);
    // Installed after the core exists, because the handler uses it. The core has to hear of the
    // change first: the scroll range is computed from its layout.
    paper_->OnChange = [this](TObject&) {
        core_->PaperChanged();
        UpdateScrollRange();
        viewport()->update();
        emit SelectionChanged();
    };
    resize(300, 200);
    setFrameShape(QFrame::NoFrame);
    // A bar that is always there keeps the viewport width independent of the content height, so
    // growing text cannot rewrap itself by making a bar appear.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAutoFillBackground(false);
    viewport()->setCursor(Qt::IBeamCursor);
    // Promises Qt that painting covers the whole area, so nothing is erased beforehand; paintEvent
    // keeps the promise by filling the clip first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // Mouse listeners follow moves without a button too.
    viewport()->setMouseTracking(true);
    connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this,
            &TPaperViewer::ScrollBarAction);
    autoScroll_.SetInterval(100);
    connect(&autoScroll_, &TGuardedTimer::Timeout, this, &TPaperViewer::AutoScroll);
    UpdateGeometry();
}

TPaperViewer::~TPaperViewer()
{
    // The handler is given back only while it is still ours; a copy cannot tell, so the
    // viewer clears it when the paper outlives it.
    if (!ownPaper_)
        paper_->OnChange = nullptr;
}

// To be called after anything that affects the viewport size, margin or spacing. The core gets the
// viewport width less one margin, so 300 pixels with a margin of 5 give 295.
void TPaperViewer::UpdateGeometry()
{
    core_->SetGeometry(viewport()->width() - margin_, margin_, spacing_);
    UpdateScrollRange();
    viewport()->update();
}

// Content 500 high in a viewport of 200 gives the range 0 to 300; content that fits gives 0 to 0.
// With the bar hidden the range is empty as well.
void TPaperViewer::UpdateScrollRange()
{
    if (hideScrollBar_) {
        verticalScrollBar()->setRange(0, 0);
        return;
    }
    const int height = GetContentHeight();
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setRange(0, std::max(0, height - viewport()->height()));
}

// Content with a hidden bar does not scroll, so the offset is 0 there whatever the bar holds.
int TPaperViewer::ScrollPosition() const
{
    return hideScrollBar_ ? 0 : verticalScrollBar()->value();
}

void TPaperViewer::ScrollTo(int position)
{
    if (!hideScrollBar_)
        verticalScrollBar()->setValue(position);
}

// Line steps follow the lines; page steps, dragging, top and bottom are the bar's own.
void TPaperViewer::ScrollBarAction(int action)
{
    // Qt emits actionTriggered before it applies the new slider position, so setting the position
    // here replaces the bar's own fixed step.
    QScrollBar* bar = verticalScrollBar();
    if (action == QAbstractSlider::SliderSingleStepSub)
        bar->setSliderPosition(core_->Layout().LineUpTarget(bar->value()));
    else if (action == QAbstractSlider::SliderSingleStepAdd)
        bar->setSliderPosition(core_->Layout().LineDownTarget(bar->value(), viewport()->height()));
}

void TPaperViewer::SetMargin(int value)
{
    OX_ASSERT(value >= 0);
    margin_ = value;
    UpdateGeometry();
}

void TPaperViewer::SetSpacing(int value)
{
    OX_ASSERT(value >= 0);
    spacing_ = value;
    UpdateGeometry();
}

void TPaperViewer::SetReadOnly(bool value)
{
    readOnly_ = value;
    viewport()->setCursor(value ? Qt::ArrowCursor : Qt::IBeamCursor);
    viewport()->update();
    // The selection itself has not changed, but listeners read the read-only state along with it;
    // the editor frame updates its buttons on this signal.
    emit SelectionChanged();
}

void TPaperViewer::SetAlwaysSelectable(bool value)
{
    alwaysSelectable_ = value;
    viewport()->update();
    emit SelectionChanged();
}

void TPaperViewer::SetBorder(bool value)
{
    border_ = value;
    setFrameShape(value ? QFrame::Box : QFrame::NoFrame);
    setFrameShadow(QFrame::Plain);
    setLineWidth(1);
    // The frame takes room from the viewport, so the text has to be laid out for the new width.
    UpdateGeometry();
}

void TPaperViewer::SetHideScrollBar(bool value)
{
    hideScrollBar_ = value;
    setVerticalScrollBarPolicy(value ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAlwaysOn);
    // Returns to the top, as positions count from 0 once the bar is hidden.
    verticalScrollBar()->setValue(0);
    UpdateGeometry();
}

// The bevel lives in the viewport margins, so its size narrows the text area.
void TPaperViewer::SetBevel(const TBevel& value)
{
    OX_ASSERT(value.Width >= 0);
    bevel_ = value;
    const QMargins m = BevelMargins(bevel_);
    setViewportMargins(m.left(), m.top(), m.right(), m.bottom());
    // Repaints the widget itself, where the bevel is drawn; UpdateGeometry repaints just the
    // viewport.
    update();
    UpdateGeometry();
}

// This and the setters below change one field of a copy and pass it through SetBevel, so that the
// width check, margins and layout are handled in one place.
void TPaperViewer::SetBevelKind(TBevelKind value)
{
    TBevel b = bevel_;
    b.Kind = value;
    SetBevel(b);
}

void TPaperViewer::SetBevelInner(TBevelCut value)
{
    TBevel b = bevel_;
    b.Inner = value;
    SetBevel(b);
}

void TPaperViewer::SetBevelOuter(TBevelCut value)
{
    TBevel b = bevel_;
    b.Outer = value;
    SetBevel(b);
}

void TPaperViewer::SetBevelEdges(unsigned value)
{
    TBevel b = bevel_;
    b.Edges = value;
    SetBevel(b);
}

void TPaperViewer::SetBevelWidth(int value)
{
    TBevel b = bevel_;
    b.Width = value;
    SetBevel(b);
}

void TPaperViewer::SetColor(const QColor& value)
{
    color_ = value;
    viewport()->update();
}

// Paint events for the text go to the viewport; the one seen here belongs to the surrounding
// widget. The base class runs first, so the bevel is drawn over whatever it painted.
bool TPaperViewer::event(QEvent* event)
{
    const bool result = QAbstractScrollArea::event(event);
    if (event->type() == QEvent::Paint && bevel_.Kind != TBevelKind::None) {
        // The bevel lies around the viewport, inside the border.
        QPainter p(this);
        const QRect inside = viewport()->geometry().marginsAdded(BevelMargins(bevel_));
        PaintBevel(p, inside, bevel_, palette());
    }
    return result;
}

int TPaperViewer::GetContentHeight()
{
    return core_->Layout().GetContentHeight();
}

// Sets the selection from code and, unlike MoveCaret, does not ask whether the viewer is
// selectable.
void TPaperViewer::SetSelection(int start, int length)
{
    core_->SetSelection(start, length);
    ScrollCaretIntoView();
    viewport()->update();
    emit SelectionChanged();
}

void TPaperViewer::SelectAll()
{
    SetSelection(0, core_->Layout().GetContentLength());
}

// The common path for caret moves by key and mouse; it does nothing in a viewer that is not
// selectable. With extend the selection grows, as with Shift. desiredX hands the core the column
// that a vertical move aims for.
void TPaperViewer::MoveCaret(bool extend, int position, std::optional<int> desiredX)
{
    if (!Selectable())
        return;
    core_->MoveCaret(extend, position, desiredX);
    ScrollCaretIntoView();
    viewport()->update();
    emit SelectionChanged();
}

// Scrolls no further than needed to show the caret's line, and not at all when that line is
// visible or already fills the view.
void TPaperViewer::ScrollCaretIntoView()
{
    const TPaperLayout& l = core_->Layout();
    if (hideScrollBar_)
        return;
    const int clientHeight = viewport()->height();
    QScrollBar* bar = verticalScrollBar();
    const int caret = core_->Caret();
    if (caret >= l.GetContentLength()) {
        // Behind the last character the view goes to the very bottom. The bar limits the value to
        // its range, so a negative result for short content becomes 0.
        bar->setValue(GetContentHeight() - clientHeight);
        return;
    }
    const int lineIndex = l.LineAtPosition(caret);
    if (lineIndex < 0)
        return;
    const TPaperLine& line = l.Lines()[static_cast<size_t>(lineIndex)];
    const int top = bar->value();
    if (line.Top <= top && line.Top + line.Height >= top + clientHeight)
        return;
    // The first line scrolls to 0 and the last to the bottom, so the outer margins show too. In
    // between, a line with top 290 and height 30 in a 200 high view at 100 ends at 320, past 300,
    // and the view moves to 320 - 200 = 120. A line taller than the view is not moved by the lower
    // branch.
    if (line.Top < top)
        bar->setValue(lineIndex == 0 ? 0 : line.Top);
    else if (line.Top + line.Height > top + clientHeight && line.Height <= clientHeight)
        bar->setValue(lineIndex + 1 == static_cast<int>(l.Lines().size())
                          ? GetContentHeight() - clientHeight
                          : line.Top + line.Height - clientHeight);
}

// Gives the caret bar in viewport coordinates, 2 pixels wide and starting 1 pixel left of the
// boundary between characters. The rectangle is empty when the viewer is not selectable or lacks
// the focus.
QRect TPaperViewer::CaretRect()
{
    if (!Selectable() || !hasFocus())
        return {};
    const TPaperLayout& l = core_->Layout();
    const int caret = core_->Caret();
    const int dy = ScrollPosition();
    // An empty paper has no block to measure, so the bar stands at the margins with the default
    // height.
    if (l.Blocks().empty())
        return {margin_ - 1, margin_ - dy, 2, l.BarHeight()};
    if (caret >= l.GetContentLength()) {
        // After a trailing line feed the caret belongs on a new line that has no block yet; its
        // top is worked out from the height laid out so far.
        if (l.EndsWithLineFeed())
            return {margin_ - 1, l.LaidOutHeight() - margin_ + spacing_ - dy, 2, l.BarHeight()};
        const TPaperBlock& b = l.Blocks().back();
        return {b.Left + b.Advance - 1, b.Top - dy, 2, b.Height};
    }
    const TPaperBlock& b = l.Blocks()[static_cast<size_t>(l.BlockAtPosition(caret))];
    return {b.Left + l.GetOffsetX(b, caret - b.Position) - 1, b.Top - dy, 2, b.Height};
}

// Draws one block. selOffset and selCount give the selected part in characters from the start of
// the block, with a count of 0 for none, and dy is the scroll offset. The selected range must lie
// within the block.
void TPaperViewer::PaintBlock(QPainter& p, const TPaperBlock& block, int selCount, int selOffset,
                              int dy)
{
    const TPaperLayout& l = core_->Layout();
    const bool focused = hasFocus();
    const QColor color = color_;
    // Flips each colour channel: white 0xFFFFFF becomes black 0x000000. Selected text is drawn in
    // the background colour on this one.
    const QColor inverse = QColor::fromRgb(color_.rgb() ^ 0xFFFFFF);
    int above = 0;
    int below = 0;
    // The highlight reaches above and below the line itself by these amounts, so its height comes
    // from the line and not from the single block.
    l.LineSelectionBands(block.Line, above, below);
    const TPaperLine& line = l.Lines()[static_cast<size_t>(block.Line)];
    const int bandTop = line.Top - above - dy;
    const int bandBottom = line.Top + line.Height + below - dy;
    const bool showSel = selCount > 0 && focused;
    switch (block.Kind) {
    case TPaperBlockKind::Text: {
        const std::u32string_view text(block.Text);
        // drawText expects the baseline, hence the ascent on top of the block's upper edge.
        const int y = block.Top - dy + QFontMetrics(font()).ascent();
        int x = block.Left;
        // Draws one piece and moves x on by its measured width, so the pieces must be drawn from
        // left to right.
        auto draw = [&](std::u32string_view part, bool selected) {
            if (part.empty())
                return;
            const int w = metrics_.TextWidth(part);
            if (selected) {
                p.fillRect(QRect(x, bandTop, w, bandBottom - bandTop), inverse);
                p.setPen(color);
            } else {
                p.setPen(Qt::black);
            }
            p.drawText(x, y, ToQString(part));
            x += w;
        };
        const size_t off = static_cast<size_t>(selOffset);
        const size_t cnt = static_cast<size_t>(selCount);
        // "abcdefg" with offset 2 and count 3 is drawn as "ab", "cde" and "fg". Without a
        // selection the first two pieces are empty and the third is the whole text.
        draw(text.substr(0, off), false);
        draw(text.substr(off, cnt), showSel);
        draw(text.substr(std::min(off + cnt, text.size())), false);
        break;
    }
    case TPaperBlockKind::LineFeed:
        if (showSel)
            p.fillRect(QRect(block.Left, bandTop, 2, bandBottom - bandTop), inverse);
        break;
    case TPaperBlockKind::Picture: {
        // The picture starts 2 pixels inside its block; the highlight uses that edge for its side
        // strips.
        const QRect rect(block.Left + 2, block.Top - dy, block.PictureWidth, block.PictureHeight);
        const auto& picture = static_cast<const TGPO&>(*block.Object);
        const QImage& image = metrics_.Image(picture);
        if (image.isNull())
            p.fillRect(rect, kGrey);
        else
            p.drawImage(rect.topLeft(), image);
        if (showSel) {
            // XOR with white inverts the picture in place. The normal mode must come back before
            // the strips are filled, or they would be inverted rather than painted.
            p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
            p.fillRect(rect, QColor(Qt::white));
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            // Four strips frame the inverted picture up to the highlight's height: left, right,
            // above and below.
            p.fillRect(QRect(block.Left, bandTop, 2, bandBottom - bandTop), inverse);
            p.fillRect(QRect(block.Left + block.Width - 2, bandTop, 2, bandBottom - bandTop),
                       inverse);
            p.fillRect(QRect(rect.left(), bandTop, rect.width(), rect.top() - bandTop), inverse);
            // QRect::bottom() is the last row inside the rectangle, so the strip begins one row
            // further down.
            p.fillRect(
                QRect(rect.left(), rect.bottom() + 1, rect.width(), bandBottom - rect.bottom() - 1),
                inverse);
        }
        break;
    }
    }
}

void TPaperViewer::paintEvent(QPaintEvent* event)
{
    QPainter p(viewport());
    p.setFont(font());
    const QRect clip = event->rect();
    p.fillRect(clip, color_);
    const TPaperLayout& l = core_->Layout();
    const int dy = ScrollPosition();
    const int selStart = core_->SelStart();
    const int selEnd = selStart + core_->SelLength();
    const QColor inverseOfColor = QColor::fromRgb(color_.rgb() ^ 0xFFFFFF);
    // Only the lines that meet the clip, found by halving: a long paper has many.
    const auto first =
        std::partition_point(l.Lines().begin(), l.Lines().end(), [&](const TPaperLine& line) {
            return line.Top + line.Height + spacing_ < clip.top() + dy;
        });
    for (auto it = first; it != l.Lines().end(); ++it) {
        const TPaperLine& line = *it;
        if (line.Top > clip.bottom() + dy)
            break;
        for (int i = line.FirstBlock; i < line.FirstBlock + line.BlockCount; ++i) {
            const TPaperBlock& b = l.Blocks()[static_cast<size_t>(i)];
            // Cuts the selection down to the block. Selection 7 to 20 on a block at 5 with length
            // 6 gives from 7 and to 11: 4 characters from offset 2.
            const int from = std::max(selStart, b.Position);
            const int to = std::min(selEnd, b.Position + b.GetLength());
            const bool sel = to > from;
            PaintBlock(p, b, sel ? to - from : 0, sel ? from - b.Position : 0, dy);
        }
    }
    // Drawn after the blocks, so that no text or highlight covers the caret.
    const QRect caret = CaretRect();
    if (!caret.isEmpty())
        p.fillRect(caret, inverseOfColor);
}

void TPaperViewer::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    UpdateGeometry();
    // Taking the focus can itself resize the viewer, as when the editor frame shows its tool bar.
    // Scrolling during that click would move the text away from under the mouse.
    if (hasFocus() && !focusingClick_)
        ScrollCaretIntoView();
    emit Resized();
}

void TPaperViewer::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange && core_) {
        // Every measure was taken with the old font.
        metrics_.SetFont(font());
        core_->ForgetLayout();
        UpdateScrollRange();
        viewport()->update();
    }
}

void TPaperViewer::scrollContentsBy(int, int)
{
    viewport()->update();
}

void TPaperViewer::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    // Caret and selection appear with the focus, so the text has to be drawn again.
    viewport()->update();
}

void TPaperViewer::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

// Moves the caret by one view less one line, so a line of context remains. direction is -1 for up
// and 1 for down.
void TPaperViewer::PageMove(int direction, bool extend)
{
    const TPaperLayout& l = core_->Layout();
    if (l.Lines().empty())
        return;
    // Behind a trailing line feed the caret is on no line; the last one stands in for it.
    int line = l.LineAtPosition(core_->Caret());
    if (line < 0)
        line = static_cast<int>(l.Lines().size()) - 1;
    const TPaperLine& current = l.Lines()[static_cast<size_t>(line)];
    const bool last = line + 1 == static_cast<int>(l.Lines().size());
    // A 200 high view with lines of 18 and spacing 2 holds 200 / 20 = 10, which moves 9 lines. The
    // lower bounds of 1 prevent a division by zero and make even a tall line move on.
    const int perPage = viewport()->height() / std::max(current.Height + (last ? 0 : spacing_), 1);
    const int target = std::max(line + direction * std::max(perPage - 1, 1), 0);
    // The empty line after a trailing line feed is not in Lines(), so paging past the end goes to
    // the end of the content instead.
    if (target >= static_cast<int>(l.Lines().size()) && l.EndsWithLineFeed()) {
        MoveCaret(extend, l.GetContentLength());
        return;
    }
    const int clamped = std::min(target, static_cast<int>(l.Lines().size()) - 1);
    // Scrolls by the same distance the caret moves, which keeps the caret at the same height on
    // screen as far as the bar's range allows.
    ScrollTo(ScrollPosition() + l.Lines()[static_cast<size_t>(clamped)].Top - current.Top);
    const TPaperPoint p = core_->GetCaretPoint();
    MoveCaret(extend, l.PositionFromPoint(p.X, clamped), p.X);
}

// Editing keys are tested against readOnly_, selecting and copying keys against Selectable(),
// since a read-only viewer may still allow selection. Handled keys end in the scroll and repaint
// at the bottom; unhandled ones go to the base class and return early.
void TPaperViewer::keyPressEvent(QKeyEvent* event)
{
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const TPaperLayout& l = core_->Layout();
    const int caret = core_->Caret();
    switch (event->key()) {
    case Qt::Key_Backspace:
        if (!readOnly_) {
            if (core_->HasSelection())
                DeleteSelection();
            else if (caret > 0) {
                core_->DeleteRange(caret - 1, 1);
                // Uses the caret read at the top, before the deletion, so the result does not
                // depend on where the deletion left it.
                core_->SetCaretPosition(caret - 1);
            }
        }
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (readOnly_) {
            // The dialog's default button answers it, as for any read-only text.
            event->ignore();
            return;
        }
        core_->InsertLineBreak();
        break;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        if (Selectable())
            PageMove(event->key() == Qt::Key_PageUp ? -1 : 1, shift);
        break;
    case Qt::Key_End:
        MoveCaret(shift, ctrl ? l.GetContentLength() : core_->LineEnd());
        break;
    case Qt::Key_Home:
        MoveCaret(shift, ctrl ? 0 : core_->LineStart());
        break;
    case Qt::Key_Left:
        MoveCaret(shift, ctrl ? core_->PreviousBlockStart() : std::max(caret - 1, 0));
        break;
    case Qt::Key_Right:
        MoveCaret(shift, ctrl ? core_->NextBlockStart() : caret + 1);
        break;
    case Qt::Key_Up:
    case Qt::Key_Down: {
        const TPaperPoint p = core_->GetCaretPoint();
        // Passes the current x along, so that stepping over a short line does not lose the column.
        MoveCaret(shift, core_->LineUpDown(event->key() == Qt::Key_Up ? -1 : 1), p.X);
        break;
    }
    case Qt::Key_Insert:
        if (ctrl && Selectable())
            CopySelection();
        else if (shift && !readOnly_)
            PasteDefault(true);
        break;
    case Qt::Key_Delete:
        if (!readOnly_) {
            if (!core_->HasSelection())
                core_->DeleteRange(caret, 1);
            else if (shift)
                CutSelection();
            else
                DeleteSelection();
        }
        break;
    default:
        if (ctrl && event->key() == Qt::Key_A) {
            if (Selectable())
                SelectAll();
        } else if (ctrl && event->key() == Qt::Key_C) {
            if (Selectable())
                CopySelection();
        } else if (ctrl && event->key() == Qt::Key_V) {
            if (!readOnly_)
                PasteDefault(true);
        } else if (ctrl && event->key() == Qt::Key_X) {
            if (!readOnly_)
                CutSelection();
        } else if (!ctrl && !readOnly_ && !event->text().isEmpty()) {
            // Goes by code points, so a character outside the basic plane, two units in a QString,
            // is typed as one.
            for (const char32_t c : event->text().toUcs4())
                core_->TypeChar(c);
        } else {
            QAbstractScrollArea::keyPressEvent(event);
            return;
        }
    }
    ScrollCaretIntoView();
    viewport()->update();
}

// Maps a viewport point to a text position; points outside the content go to the nearest line.
// Below the text, an index one past the last line stands for the empty line after a trailing line
// feed.
int TPaperViewer::PositionAtPoint(const QPoint& point)
{
    const TPaperLayout& l = core_->Layout();
    const int y = point.y() + ScrollPosition();
    TLineHit hit{};
    int line = l.LineAtY(y, hit);
    if (hit == TLineHit::Above)
        line = 0;
    else if (hit == TLineHit::Below)
        line = l.EndsWithLineFeed() ? static_cast<int>(l.Lines().size())
                                    : static_cast<int>(l.Lines().size()) - 1;
    const int x = std::max(point.x(), margin_);
    return l.PositionFromPoint(x, line);
}

void TPaperViewer::PlaceCaretAt(const QPoint& point, bool extend)
{
    MoveCaret(extend, PositionAtPoint(point));
}

// Gives the rectangle of one character, or of a whole line feed or picture, in viewport
// coordinates. A position outside the content gives an empty rectangle, and the width is at least
// 1 even for a character without advance.
QRect TPaperViewer::PositionRect(int position)
{
    const TPaperLayout& l = core_->Layout();
    if (position < 0 || position >= l.GetContentLength())
        return {};
    const TPaperBlock& b = l.Blocks()[static_cast<size_t>(l.BlockAtPosition(position))];
    const int offset = position - b.Position;
    const int left = b.Left + l.GetOffsetX(b, offset);
    const int right =
        b.Kind == TPaperBlockKind::Text ? b.Left + l.GetOffsetX(b, offset + 1) : b.Left + b.Width;
    return {left, b.Top - ScrollPosition(), std::max(right - left, 1), b.Height};
}

// Pictures and line feeds each add one character, so they keep a place in the text.
std::u32string TPaperViewer::ContentText()
{
    std::u32string text;
    for (const TPaperBlock& b : core_->Layout().Blocks()) {
        switch (b.Kind) {
        case TPaperBlockKind::Text:
            text += b.Text;
            break;
        case TPaperBlockKind::LineFeed:
            text += U'\n';
            break;
        case TPaperBlockKind::Picture:
            text += U'\uFFFC';  // the object replacement character
            break;
        }
    }
    return text;
}

namespace {

TShiftState ShiftOf(const QMouseEvent& event, bool isDouble = false)
{
    return {event.modifiers(), event.buttons(), isDouble};
}

}  // namespace

void TPaperViewer::mousePressEvent(QMouseEvent* event)
{
    QAbstractScrollArea::mousePressEvent(event);
    const QPoint pos = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        // A click that brings the focus only focuses: it neither selects nor scrolls on resize.
        focusingClick_ = !hasFocus();
        // hasFocus was read before this call, which would make it true. The flag must also be set
        // by now, because the focus change can bring a resize at once.
        setFocus(Qt::MouseFocusReason);
        selecting_ = !focusingClick_;
        // The largest int marks that no drag threshold is pending; mouseMoveEvent tests x for it.
        pressPoint_ = selecting_ ? pos : QPoint(2147483647, 2147483647);
        PlaceCaretAt(pos, event->modifiers() & Qt::ShiftModifier);
        TLineHit hit{};
        const int line = core_->Layout().LineAtY(pos.y() + ScrollPosition(), hit);
        // Emitted for a click on a block, not for one in the empty space beside or below the text.
        if (line >= 0 && core_->Layout().BlockAtX(line, pos.x()) >= 0)
            emit ContentClicked();
        // The timer also starts on a focusing click, but AutoScroll stops it at the first tick
        // because selecting_ is false.
        if (Selectable() && viewport()->rect().contains(pos))
            autoScroll_.Start();
        event->accept();
    }
    // Listeners hear of each button, and only after the viewer has updated its own state.
    mouseListeners_.MouseDown(this, event->button(), ShiftOf(*event), pos.x(), pos.y());
}

void TPaperViewer::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        selecting_ = hasFocus();
        pressPoint_ = selecting_ ? pos : QPoint(2147483647, 2147483647);
        if (Selectable()) {
            // The first click placed the caret; the second takes the whole block there.
            const TPaperLayout& l = core_->Layout();
            const int b = l.BlockAtPosition(core_->Caret());
            // No block is found when the caret stands behind the content; the selection then stays
            // as it was.
            if (b >= 0) {
                const TPaperBlock& block = l.Blocks()[static_cast<size_t>(b)];
                SetSelection(block.Position, block.GetLength());
            }
        }
        TLineHit hit{};
        const int line = core_->Layout().LineAtY(pos.y() + ScrollPosition(), hit);
        if (line >= 0 && core_->Layout().BlockAtX(line, pos.x()) >= 0)
            emit ContentClicked();
        event->accept();
    }
    mouseListeners_.MouseDown(this, event->button(), ShiftOf(*event, true), pos.x(), pos.y());
}

void TPaperViewer::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    // Ends a drag whose release never reached the viewer.
    if (!(event->buttons() & Qt::LeftButton))
        selecting_ = false;
    if (selecting_ && hasFocus() && Selectable()) {
        bool far = true;
        // A drag starts after more than 4 pixels, so a shaky click selects nothing: from x 10, a
        // move to 14 is ignored and one to 15 counts. Once passed, the threshold is cleared, and
        // coming back near the start keeps extending the selection.
        if (pressPoint_.x() != 2147483647) {
            far =
                std::abs(pos.x() - pressPoint_.x()) > 4 || std::abs(pos.y() - pressPoint_.y()) > 4;
            if (far)
                pressPoint_ = QPoint(2147483647, 2147483647);
        }
        if (far) {
            PlaceCaretAt(pos, true);
            autoScroll_.Start();
        }
    }
    mouseListeners_.MouseMove(this, ShiftOf(*event), pos.x(), pos.y());
}

void TPaperViewer::mouseReleaseEvent(QMouseEvent* event)
{
    QAbstractScrollArea::mouseReleaseEvent(event);
    selecting_ = false;
    focusingClick_ = false;
    autoScroll_.Stop();
    const QPoint pos = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        event->accept();
        // A release outside the viewport ends the drag without counting as a click.
        if (viewport()->rect().contains(pos))
            emit Clicked();
    }
    mouseListeners_.MouseUp(this, event->button(), ShiftOf(*event), pos.x(), pos.y());
}

// Returns false when there is nothing to scroll, which lets wheelEvent leave the turn to the
// parent. A usual notch of 120 scrolls by 40 pixels, and a positive delta moves towards the top.
bool TPaperViewer::HandleMouseWheel(Qt::KeyboardModifiers, int wheelDelta, const QPoint&)
{
    if (hideScrollBar_ || GetContentHeight() <= viewport()->height())
        return false;
    ScrollTo(ScrollPosition() - wheelDelta / 3);
    return true;
}

void TPaperViewer::wheelEvent(QWheelEvent* event)
{
    // Unused turns go on to the parent, as a list of questions scrolls past a short text.
    if (HandleMouseWheel(event->modifiers(), event->angleDelta().y(), event->position().toPoint()))
        event->accept();
    else
        event->ignore();
}

// Keeps scrolling while a drag is held outside the viewport. It asks for the cursor position
// itself, since a resting mouse sends no move events. Inside the viewport it does nothing, but the
// timer goes on.
void TPaperViewer::AutoScroll()
{
    if (!hasFocus() || !selecting_) {
        autoScroll_.Stop();
        return;
    }
    const QPoint pos = viewport()->mapFromGlobal(QCursor::pos());
    int d = 0;
    // d is the distance past the edge, negative above and positive below; the first row below
    // counts as 1.
    if (pos.y() < 0)
        d = pos.y();
    else if (pos.y() >= viewport()->height())
        d = pos.y() - viewport()->height() + 1;
    if (d == 0)
        return;
    // A sixteenth of the distance, rounded away from zero, so scrolling speeds up further out and
    // never stalls: 1 gives 16 / 16 = 1, 40 gives 55 / 16 = 3, and -1 gives -1.
    ScrollTo(ScrollPosition() + (d + 15 * (d > 0 ? 1 : -1)) / 16);
    // After the scroll, the same cursor position lies over different text, and the selection is
    // extended to it.
    PlaceCaretAt(pos, true);
}

// Does not test the read-only state; the key handler and the editor frame do so before they call
// it.
void TPaperViewer::DeleteSelection()
{
    core_->DeleteSelection();
    viewport()->update();
}

void TPaperViewer::CopySelection()
{
    if (!core_->HasSelection())
        return;
    TPaper fragment;
    core_->CopyRangeToPaper(core_->SelStart(), core_->SelLength(), fragment);
    // The clipboard takes ownership of the data, hence release(). The local fragment may go, as
    // the clipboard holds the data made from it.
    QApplication::clipboard()->setMimeData(PaperToMimeData(fragment).release());
}

void TPaperViewer::CutSelection()
{
    // The copy must come first, since deleting removes the text that it reads.
    CopySelection();
    DeleteSelection();
}

int TPaperViewer::GetPasteFormats() const
{
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    // The leading colons reach the free function, which the member of the same name hides.
    return mime ? ::GetPasteFormats(*mime) : 0;
}

std::optional<TPasteKind> TPaperViewer::ChoosePasteFormat() const
{
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    return mime ? ::ChoosePasteFormat(*mime) : std::nullopt;
}

// Leaves the read-only check to its callers. An exception from unreadable clipboard data passes
// through to them.
void TPaperViewer::Paste(TPasteKind kind, bool replaceSelection)
{
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    if (mime)
        PasteMimeData(*core_, *mime, kind, replaceSelection);
    ScrollCaretIntoView();
    viewport()->update();
}

void TPaperViewer::PasteDefault(bool replaceSelection)
{
    // Does nothing when the clipboard offers no usable format.
    if (const auto kind = ChoosePasteFormat())
        Paste(*kind, replaceSelection);
}

// Inserts the paper through the core, which works on the viewer's own paper; like Paste, it leaves
// the read-only check to the caller.
void TPaperViewer::InsertPaper(const TPaper& paper)
{
    core_->InsertPaper(paper);
    ScrollCaretIntoView();
    viewport()->update();
}

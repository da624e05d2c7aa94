/*
 * Computes the room a bevel needs and paints it as up to two nested cuts. Both functions skip
 * absent cuts and unselected edges alike, so the margins match the painted strips.
 */
#include "tech/ui/Bevel.h"

#include <QPainter>
#include <QPalette>

QMargins BevelMargins(const TBevel& bevel)
{
    if (bevel.Kind == TBevelKind::None)
        return {};
    // A negative width counts as zero, just as PaintCut paints nothing for it.
    const int width = std::max(bevel.Width, 0);
    // With Width 2 and both cuts present each chosen edge takes 4 pixels, with one cut 2. A Space
    // cut takes room as well.
    const int edge =
        (bevel.Inner != TBevelCut::None ? width : 0) + (bevel.Outer != TBevelCut::None ? width : 0);
    return {bevel.Edges & beLeft ? edge : 0, bevel.Edges & beTop ? edge : 0,
            bevel.Edges & beRight ? edge : 0, bevel.Edges & beBottom ? edge : 0};
}

namespace {

// One cut of the given width along the edges of rect; returns the rect inside it.
QRect PaintCut(QPainter& p, const QRect& rect, TBevelCut cut, TBevelKind kind, unsigned edges,
               int width, const QPalette& palette)
{
    if (cut == TBevelCut::None || width <= 0)
        return rect;
    QColor light = palette.color(QPalette::Light);
    QColor dark = palette.color(kind == TBevelKind::Soft ? QPalette::Mid : QPalette::Dark);
    if (cut == TBevelCut::Raised)
        std::swap(light, dark);
    if (kind == TBevelKind::Flat)
        light = dark = palette.color(QPalette::Dark);
    // Comes after the Flat case so that a Space cut keeps the window colour in a flat bevel too.
    if (cut == TBevelCut::Space)
        light = dark = palette.color(QPalette::Window);
    // Lowered: dark at the top and left, light at the bottom and right.
    QRect r = rect;
    // Top and bottom run the full width and shrink r first, so the side strips fit between them
    // and the corners are not painted twice.
    if (edges & beTop) {
        p.fillRect(QRect(r.left(), r.top(), r.width(), width), dark);
        r.setTop(r.top() + width);
    }
    if (edges & beBottom) {
        // QRect::bottom() is the last row inside: with bottom 9 and width 2 the strip starts at 8
        // and covers rows 8 and 9.
        p.fillRect(QRect(r.left(), r.bottom() - width + 1, r.width(), width), light);
        r.setBottom(r.bottom() - width);
    }
    if (edges & beLeft) {
        p.fillRect(QRect(r.left(), r.top(), width, r.height()), dark);
        r.setLeft(r.left() + width);
    }
    if (edges & beRight) {
        p.fillRect(QRect(r.right() - width + 1, r.top(), width, r.height()), light);
        r.setRight(r.right() - width);
    }
    return r;
}

}  // namespace

void PaintBevel(QPainter& painter, const QRect& rect, const TBevel& bevel, const QPalette& palette)
{
    if (bevel.Kind == TBevelKind::None)
        return;
    // The outer cut goes first because the inner one is drawn within the rectangle it leaves.
    const QRect inside =
        PaintCut(painter, rect, bevel.Outer, bevel.Kind, bevel.Edges, bevel.Width, palette);
    PaintCut(painter, inside, bevel.Inner, bevel.Kind, bevel.Edges, bevel.Width, palette);
}

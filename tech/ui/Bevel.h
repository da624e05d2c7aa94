#pragma once
// The bevel a control may draw inside its border: an outer and an inner cut of BevelWidth
// pixels each on the chosen edges. Nothing is drawn or reserved while the kind is None.

#include <QMargins>
#include <QRect>

class QPainter;
class QPalette;

enum class TBevelKind { None, Tile, Soft, Flat };
enum class TBevelCut { None, Lowered, Raised, Space };

enum TBevelEdge : unsigned { beLeft = 1, beTop = 2, beRight = 4, beBottom = 8 };

struct TBevel {
    TBevelKind Kind = TBevelKind::None;
    TBevelCut Inner = TBevelCut::Raised;
    TBevelCut Outer = TBevelCut::Lowered;
    unsigned Edges = beLeft | beTop | beRight | beBottom;
    int Width = 1;
    bool operator==(const TBevel&) const = default;
};

// The room the bevel takes on each edge.
QMargins BevelMargins(const TBevel& bevel);
// Draws the bevel along the inside of rect.
void PaintBevel(QPainter& painter, const QRect& rect, const TBevel& bevel, const QPalette& palette);

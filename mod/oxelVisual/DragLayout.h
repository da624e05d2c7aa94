#pragma once
// The geometry and the rules of the drag-and-drop question views, decided without a screen:
// where the drop targets and the cards of each kind go, which target lies under a dragged
// card, where a dragged card may be, how fast the box scrolls while a card is held near its
// edges, and what a drop makes of the answer. Positions are in the coordinates of the scrolled
// content of the items box.

#include <QPoint>
#include <QRect>
#include <QSize>
#include <functional>
#include <vector>

#include "tech/core/NumUtils.h"

// The tallest content of the cards when they are width pixels wide.
using TContentHeightAt = std::function<int(int width)>;

struct TDragLayout {
    int CardWidth = 0;
    int CardHeight = 0;    // h: every card is this high
    int TargetHeight = 0;  // s: the slot height (sequence and bind)
    int DividerLeft = 0;
    std::vector<QRect> Targets;  // slotRects or category boxes
    std::vector<QRect> Cards;    // the draggable items
    std::vector<QRect> Fixed;    // base items (bind), category titles (arrange)
    std::vector<QRect> Lines;    // joins of base items and their slotRects (bind)
    std::vector<int> LabelTops;  // slot numbers (sequence)
    int SpacerTop = 0;           // the bottom of the content
    int Needed = 0;              // the height the items box needs
};

// Numbered slotRects, one per answer position; answer[p] is the card in slot p or -1.
TDragLayout PlaceSequence(int boxWidth, int scrollBarWidth, int cardCount,
                          const TIntegerArray& answer, const TContentHeightAt& cardHeight,
                          int labelHeight);
// A slot beside each base item; answer[b] is the card bound to base item b or -1.
TDragLayout PlaceBind(int boxWidth, int scrollBarWidth, int cardCount, const TIntegerArray& answer,
                      const TContentHeightAt& itemHeight);
// A titled box per category; answer[card] is its category or -1. titleHeight(c, width) is the
// content height of category c's title at width.
TDragLayout PlaceArrange(int boxWidth, int scrollBarWidth, int categoryCount,
                         const TIntegerArray& answer, const TContentHeightAt& cardHeight,
                         const std::function<int(int category, int width)>& titleHeight);

// The length of the intersection of two vertical ranges; 0 when they are disjoint.
int VerticalOverlap(const QRect& a, const QRect& b);
// The slot under card (sequence and bind: slotRects of equal height s, 13 apart, the first at 13);
// -1 for none.
int SlotUnderCard(const QRect& card, const std::vector<QRect>& slotRects, int slotHeight);
// The category box under card: of two boxes it overlaps equally, the second; -1 for none.
int BoxUnderCard(const QRect& card, const std::vector<QRect>& boxes);

// Where a card pressed at pressPos and moved by delta goes: inside the visible part of a box
// whose client area is client (visible coordinates).
QPoint DraggedCardPos(const QPoint& pressPos, const QPoint& delta, const QSize& client,
                      const QSize& card);
// The scroll step while a card is held: wouldBeTop is where its top would be (visible
// coordinates) without the limits of DraggedCardPos. 0 while the card is inside the box;
// 25 or 50 pixels, up or down, the further out the faster.
int DragScrollStep(int wouldBeTop, int clientHeight, int cardHeight);
// The scroll position after a step, never past range - clientHeight nor above 0.
int DragScrollPosition(int position, int step, int range, int clientHeight);

// Sequence and bind: card dropped on target (-1: on no target). The card leaves the slot it
// held; a card that was in the target takes that slot, or returns to the pool.
TIntegerArray DropOnSlot(TIntegerArray answer, int card, int target);

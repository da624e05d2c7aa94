/*
 * Computes the geometry of the drag-and-drop views and the effect of a drop as plain functions
 * that keep no state. Each Place function derives a card width from the box width, asks a callback
 * for the content height at that width, lays out the targets and then puts each card in its target
 * or in the pool on the right. The rectangles it returns are what the hit tests later compare with
 * a dragged card. The drag functions work in visible coordinates instead, so the caller converts
 * between the two.
 */
#include "mod/oxelVisual/DragLayout.h"

#include <algorithm>

#include "tech/core/Exceptions.h"

namespace {

// Cards of the slot kinds: in their slot (answer[slot] is the card) 2 pixels inside it, else in
// the pool column at poolLeft, a row per card. Returns bottom, lowered to the pool's end.
int PlaceSlotCards(TDragLayout& l, const TIntegerArray& answer, int cardCount, int poolLeft,
                   int bottom)
{
    const int w = l.CardWidth;
    const int h = l.CardHeight;
    const int s = l.TargetHeight;
    l.Cards.assign(static_cast<size_t>(cardCount), QRect());
    // Turns the answer round, from the card in each slot to the slot of each card: with three
    // cards, {2, -1} becomes {-1, -1, 0}. Entries must be below cardCount, as they index this
    // vector unchecked.
    std::vector<int> slotOf(static_cast<size_t>(cardCount), -1);
    for (size_t p = 0; p < answer.size(); ++p)
        if (answer[p] >= 0)
            slotOf[static_cast<size_t>(answer[p])] = static_cast<int>(p);
    for (int j = 0; j < cardCount; ++j) {
        const int p = slotOf[static_cast<size_t>(j)];
        QRect& card = l.Cards[static_cast<size_t>(j)];
        if (p >= 0) {
            const QRect& slot = l.Targets[static_cast<size_t>(p)];
            card = QRect(slot.left() + 2, slot.top() + 2, w, h);
        } else {
            // Card j keeps row j even when the cards above it are in slots, so the pool never
            // closes up. The 15 is the first slot's top of 13 plus the 2-pixel inset, which levels
            // row j with slot j.
            card = QRect(poolLeft, j * (s + 13) + 15, w, h);
            bottom = std::max(bottom, card.top() + h);
        }
    }
    return bottom;
}

}  // namespace

TDragLayout PlaceSequence(int boxWidth, int scrollBarWidth, int cardCount,
                          const TIntegerArray& answer, const TContentHeightAt& cardHeight,
                          int labelHeight)
{
    TDragLayout l;
    // The 76 pixels outside the two card columns are 40 left of the slots, 4 of extra slot width,
    // 10 on each side of the 2-pixel divider and 10 at the right edge. A box of 700 with a bar of
    // 20 gives cards 302 wide.
    const int w = std::max((boxWidth - scrollBarWidth - 76) / 2, 0);
    l.CardWidth = w;
    l.DividerLeft = w + 54;
    const int h = (cardCount > 0 ? cardHeight(w) : 0) + 2;
    const int s = h + 4;
    l.CardHeight = h;
    l.TargetHeight = s;
    int needed = cardCount * (h + 17);
    const int slotCount = static_cast<int>(answer.size());
    for (int i = 0; i < slotCount; ++i) {
        const int t = i * (s + 13) + 13;
        l.Targets.emplace_back(40, t, w + 4, s);
        l.LabelTops.push_back(t - 6);
        // A label can reach below the card rows when its font is taller than a slot, so its end
        // counts too.
        needed = std::max(needed, t + labelHeight - 6);
    }
    needed += 13;
    int bottom = slotCount * (s + 13);
    if (slotCount > 0)
        bottom = std::max(bottom, l.LabelTops.back() + labelHeight);
    // PlaceSlotCards reads Targets, so the slots must be laid out before this call.
    l.SpacerTop = PlaceSlotCards(l, answer, cardCount, w + 66, bottom);
    l.Needed = needed;
    return l;
}

TDragLayout PlaceBind(int boxWidth, int scrollBarWidth, int cardCount, const TIntegerArray& answer,
                      const TContentHeightAt& itemHeight)
{
    TDragLayout l;
    // The 61 pixels outside the three columns are 10 at each edge, a 15-pixel join, 4 of extra
    // slot width and 10 on each side of the 2-pixel divider.
    const int w = std::max((boxWidth - scrollBarWidth - 61) / 3, 0);
    l.CardWidth = w;
    l.DividerLeft = 2 * w + 39;
    const int bases = static_cast<int>(answer.size());
    const int h = (cardCount + bases > 0 ? itemHeight(w) : 0) + 2;
    const int s = h + 4;
    l.CardHeight = h;
    l.TargetHeight = s;
    l.Needed = cardCount * (h + 17) + 13;
    for (int i = 0; i < bases; ++i) {
        const int t = i * (s + 13) + 13;
        l.Fixed.emplace_back(10, t + 2, w, h);
        l.Targets.emplace_back(10 + w + 15, t, w + 4, s);
        // The join is centred on the slot's height: with t = 13 and s = 34 it starts at 29 and is
        // 2 pixels high.
        l.Lines.emplace_back(w + 10, s / 2 + t - 1, 15, 2);
    }
    const int bottom = bases * (s + 13);
    l.SpacerTop = PlaceSlotCards(l, answer, cardCount, 2 * w + 51, bottom);
    return l;
}

TDragLayout PlaceArrange(int boxWidth, int scrollBarWidth, int categoryCount,
                         const TIntegerArray& answer, const TContentHeightAt& cardHeight,
                         const std::function<int(int category, int width)>& titleHeight)
{
    TDragLayout l;
    const int w = std::max((boxWidth - scrollBarWidth - 62) / 2, 0);
    l.CardWidth = w;
    l.DividerLeft = w + 40;
    const int cards = static_cast<int>(answer.size());
    const int h = (cards > 0 ? cardHeight(w) : 0) + 2;
    l.CardHeight = h;
    std::vector<std::vector<int>> members(static_cast<size_t>(categoryCount));
    std::vector<int> memberIndex(static_cast<size_t>(cards), -1);
    for (int i = 0; i < cards; ++i) {
        const int c = answer[static_cast<size_t>(i)];
        if (c >= 0) {
            // The card's place within its box is the number of earlier cards there: {1, 0, 1}
            // gives the places 0, 0 and 1.
            memberIndex[static_cast<size_t>(i)] =
                static_cast<int>(members[static_cast<size_t>(c)].size());
            members[static_cast<size_t>(c)].push_back(i);
        }
    }
    // Every box counts here as empty, h + 20 high with a gap of 13, so dropping cards does not
    // change Needed. The growth of filled boxes shows only in SpacerTop.
    int needed = categoryCount * (h + 33);
    int y = 13;
    for (int c = 0; c < categoryCount; ++c) {
        const int title = titleHeight(c, w + 20);
        l.Fixed.emplace_back(10, y, w + 20, title);
        y += title;
        needed += title;
        const int count = static_cast<int>(members[static_cast<size_t>(c)].size());
        // The box has room for one card more than it holds. With h = 30 and two cards it is 136
        // high; the cards start at 10 and 53, and a third would fill 96 to 126, leaving 10 below.
        l.Targets.emplace_back(10, y, w + 20, (count + 1) * (h + 13) + 7);
        y = l.Targets.back().top() + l.Targets.back().height() + 13;
    }
    // Takes off the gap that was added after the last box.
    int bottom = y - 13;
    l.Needed = std::max(needed, cards * (h + 13)) + 13;
    l.Cards.assign(static_cast<size_t>(cards), QRect());
    for (int i = 0; i < cards; ++i) {
        const int c = answer[static_cast<size_t>(i)];
        QRect& card = l.Cards[static_cast<size_t>(i)];
        if (c < 0) {
            card = QRect(w + 52, i * (h + 13) + 13, w, h);
            bottom = std::max(bottom, card.top() + h);
        } else {
            const QRect& box = l.Targets[static_cast<size_t>(c)];
            card = QRect(box.left() + 10,
                         box.top() + (h + 13) * memberIndex[static_cast<size_t>(i)] + 10, w, h);
        }
    }
    l.SpacerTop = bottom;
    return l;
}

int VerticalOverlap(const QRect& a, const QRect& b)
{
    const int top = std::max(a.top(), b.top());
    // The end is top plus height because QRect::bottom() is one pixel less. Ranges that only touch
    // therefore overlap by 0.
    const int end = std::min(a.top() + a.height(), b.top() + b.height());
    return std::max(end - top, 0);
}

namespace {

// Targets all share the first one's columns.
bool OverlapsHorizontally(const QRect& card, const QRect& target)
{
    return !(card.left() >= target.left() + target.width() ||
             target.left() >= card.left() + card.width());
}

}  // namespace

int SlotUnderCard(const QRect& card, const std::vector<QRect>& slotRects, int slotHeight)
{
    if (slotRects.empty() || !OverlapsHorizontally(card, slotRects.front()))
        return -1;
    const int count = static_cast<int>(slotRects.size());
    // Finds the row of the card's top; a card is lower than a row, so only this slot and the next
    // can be touched. With slots 50 high, a card 46 high at 100 gives 87 / 63 = 1 and overlaps of
    // 26 and 7, so slot 1 wins.
    const int r = std::max(card.top() - 13, 0) / (slotHeight + 13);
    auto overlap = [&](int i) {
        return i >= 0 && i < count ? VerticalOverlap(card, slotRects[static_cast<size_t>(i)]) : 0;
    };
    const int o1 = overlap(r);
    const int o2 = overlap(r + 1);
    // On equal overlaps the upper slot wins, unlike in BoxUnderCard.
    if (o1 > 0 && o1 >= o2)
        return r;
    if (o2 > 0 && o2 >= o1)
        return r + 1;
    return -1;
}

int BoxUnderCard(const QRect& card, const std::vector<QRect>& boxes)
{
    if (boxes.empty() || !OverlapsHorizontally(card, boxes.front()))
        return -1;
    const int count = static_cast<int>(boxes.size());
    for (int i = 0; i < count; ++i) {
        const int o = VerticalOverlap(card, boxes[static_cast<size_t>(i)]);
        if (o <= 0)
            continue;
        // Looking one box ahead is enough: PlaceArrange makes each box at least 20 pixels higher
        // than a card, so a card cannot reach across one into a third.
        if (i + 1 < count && VerticalOverlap(card, boxes[static_cast<size_t>(i + 1)]) >= o)
            return i + 1;
        return i;
    }
    return -1;
}

QPoint DraggedCardPos(const QPoint& pressPos, const QPoint& delta, const QSize& client,
                      const QSize& card)
{
    const int left = std::max(std::min(pressPos.x() + delta.x(), client.width() - card.width()), 0);
    int top = std::max(std::min(pressPos.y() + delta.y(), client.height() - card.height()), 0);
    // True only for a card higher than the client area, which is then aligned at the bottom:
    // client 100 and card 140 give a top of -40.
    if (top + card.height() > client.height())
        top = client.height() - card.height();
    return {left, top};
}

int DragScrollStep(int wouldBeTop, int clientHeight, int cardHeight)
{
    int v = wouldBeTop;
    // Turns v into the distance past the edge, counting a card that just touches it as 1 pixel
    // out. With a client of 300 and a card of 40, a top of 259 gives 0, 260 gives 1 and a step of
    // 25, and 309 gives 50 and a step of 50.
    if (v > 0)
        v = v < clientHeight - cardHeight ? 0 : v + cardHeight - clientHeight + 1;
    else
        v -= 1;
    if (v == 0)
        return 0;
    const int speed = (v > 49 || v < -49) ? 50 : 25;
    return v > 0 ? speed : -speed;
}

int DragScrollPosition(int position, int step, int range, int clientHeight)
{
    return std::max(std::min(position + step, range - clientHeight), 0);
}

TIntegerArray DropOnSlot(TIntegerArray answer, int card, int target)
{
    const int count = static_cast<int>(answer.size());
    OX_ASSERT(target >= -1 && target < count);
    const auto found = std::find(answer.begin(), answer.end(), card);
    const int p = found == answer.end() ? -1 : static_cast<int>(found - answer.begin());
    // Covers a card put back in its own slot and a pool card dropped on no target, where both are
    // -1.
    if (p == target)
        return answer;
    if (p >= 0)
        answer[static_cast<size_t>(p)] = -1;
    if (target >= 0) {
        // Swaps the two cards: in {2, -1, 0}, card 2 dropped on slot 2 gives {0, -1, 2}. A card
        // from the pool has no slot to give, so the one it replaces drops out of the answer and
        // thus returns to the pool.
        if (p >= 0)
            answer[static_cast<size_t>(p)] = answer[static_cast<size_t>(target)];
        answer[static_cast<size_t>(target)] = card;
    }
    return answer;
}

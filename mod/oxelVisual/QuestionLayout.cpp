/*
 * Pure arithmetic for the question views: sharing the height, placing the choices and turning
 * wheel movement into a scroll position. Nothing is kept between calls.
 */
#include "mod/oxelVisual/QuestionLayout.h"

#include <algorithm>

TTextItemsSplit SplitTextAndItems(int preferredText, int itemsNeeded, int clientHeight)
{
    const int half = clientHeight / 2;
    TTextItemsSplit split;
    // With text 300, items 120 and height 400, the larger of 200 and 280 is below 300, so the
    // items get 120 and the text 280.
    if (std::max(half, clientHeight - itemsNeeded) < preferredText) {
        split.ItemsAtBottom = true;
        split.ItemsHeight = std::min(std::max(itemsNeeded, clientHeight - preferredText), half);
        split.TextHeight = std::max(clientHeight - split.ItemsHeight, 0);
    } else {
        split.TextHeight = preferredText;
        split.ItemsHeight = std::max(clientHeight - preferredText, 0);
    }
    return split;
}

int WheelScrollPosition(int position, int wheelDelta)
{
    // Division drops the remainder, so a delta under 3 moves nothing; the caller limits the range.
    return position - wheelDelta / 3;
}

int ChoiceViewerWidth(int boxWidth, int scrollBarWidth)
{
    return std::max(boxWidth - scrollBarWidth - 45, 0);
}

TChoiceLayout LayOutChoices(int boxWidth, int scrollBarWidth, const std::vector<int>& viewerHeights,
                            int buttonHeight)
{
    TChoiceLayout layout;
    layout.ViewerWidth = ChoiceViewerWidth(boxWidth, scrollBarWidth);
    int y = 0;
    for (const int height : viewerHeights) {
        // Heights 20 and 40 with a button of 25 give tops 15 and 55, SpacerTop 95 and Needed 110.
        layout.Tops.push_back(y + 15);
        y += std::max(height, buttonHeight) + 15;
    }
    layout.SpacerTop = y;
    layout.Needed = y + 15;
    return layout;
}

#pragma once
// The geometry of the question views, decided without a screen: how the question text and the
// box of options or items share the form, where the options of a choice question go, and how
// far a wheel turn scrolls. Positions are in the coordinates of the scrolled content (the
// scroll position is added back by the caller).

#include <vector>

// Colours the views fix (red, green, blue): a chosen option and a filled drop target, an empty
// target, the target under a dragged card.
inline constexpr unsigned kChosenRgb = 0x99CCFF;
inline constexpr unsigned kEmptyTargetRgb = 0xA0A0A4;
inline constexpr unsigned kHotTargetRgb = 0xB3FF80;

// How the question text and the box below it share a client height.
struct TTextItemsSplit {
    // True: the box sits at the bottom with ItemsHeight and the text fills the rest, scrolling
    // its own lines; false: the text sits at the top with its whole height and the box fills
    // the rest.
    bool ItemsAtBottom = false;
    int TextHeight = 0;
    int ItemsHeight = 0;
    bool operator==(const TTextItemsSplit&) const = default;
};

// preferredText: the text's whole height; itemsNeeded: the height the box would need;
// clientHeight: the form's. When neither half the form nor what the box leaves holds the text,
// the box takes what it needs (at least what the text leaves), capped at half the form.
TTextItemsSplit SplitTextAndItems(int preferredText, int itemsNeeded, int clientHeight);

// The scroll position after a wheel turn of delta (120 a notch): a notch moves 40 pixels.
int WheelScrollPosition(int position, int wheelDelta);

// The options of a choice question: each option's text beside its button, 15 pixels apart.
struct TChoiceLayout {
    int ViewerWidth = 0;
    std::vector<int> Tops;  // per option, of both its text and its button
    int SpacerTop = 0;      // the end of the options
    int Needed = 0;         // the height the box needs
};

// The width of the option texts in a box of boxWidth.
int ChoiceViewerWidth(int boxWidth, int scrollBarWidth);
// viewerHeights: each option text's content height at ChoiceViewerWidth.
TChoiceLayout LayOutChoices(int boxWidth, int scrollBarWidth, const std::vector<int>& viewerHeights,
                            int buttonHeight);

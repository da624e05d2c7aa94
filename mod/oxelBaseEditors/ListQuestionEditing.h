#pragma once
// What the editors of the list question kinds (ordering, matching, classification) do to their
// question, without a screen: the limits, where a new item goes, what a delete takes with it,
// which moves are allowed, and which item has the focus afterwards. The editors rebuild their
// frames from the question and focus what these classes answer.

#include <optional>

class TArrangeQuestion;
class TBindQuestion;
class TContentPackage;
class TSequenceQuestion;

// One list of items that grows at the end, loses any item and moves items one place.
class TItemListEditing {
public:
    TItemListEditing(TContentPackage& items, int limit) : items_(&items), limit_(limit) {}

    int Count() const;
    bool CanAdd() const { return Count() < limit_; }
    int Add();  // the new item's index
    // The index to focus afterwards: the same, or the previous when the last went; -1 when
    // the list is empty.
    int Delete(int index);
    bool CanMoveUp(int index) const { return index > 0 && index < Count(); }
    bool CanMoveDown(int index) const { return index >= 0 && index + 1 < Count(); }
    int Move(int index, bool up);  // the item's new index

private:
    TContentPackage* items_;
    int limit_;
};

// ---- ordering

class TSequenceEditing {
public:
    static constexpr int kListLimit = 50;

    explicit TSequenceEditing(TSequenceQuestion& question) : question_(&question) {}

    // The right order (isSequence) or the distractors.
    TItemListEditing List(bool isSequence) const;
    // The options differ from "all of both".
    bool OptionsSet() const;

private:
    TSequenceQuestion* question_;
};

// ---- matching

// A frame of the matching editor: row r holds left item r and right item r.
struct TBindCell {
    int Row = 0;
    bool Left = true;
    bool operator==(const TBindCell&) const = default;
};

class TBindEditing {
public:
    static constexpr int kRightLimit = 50;

    enum class TRowKind { Pair, ExtraRight, LoneLeft };

    explicit TBindEditing(TBindQuestion& question) : question_(&question) {}

    int RowCount() const;
    int PairCount() const;
    // Rows past the pairs hold extra right items; left items without a partner only come
    // from a damaged file and stay editable.
    TRowKind RowKind(int row) const;
    bool HasFrame(const TBindCell& cell) const;

    bool CanAdd() const;
    // The new right item goes before the extra items; answers the new left item's cell.
    TBindCell AddPair();
    TBindCell AddDistractor();
    // A pair goes whole, whichever of its frames is meant; answers the cell to focus.
    std::optional<TBindCell> Delete(const TBindCell& cell);
    // A row moves among the rows of its kind only.
    bool CanMove(int row, bool up) const;
    TBindCell Move(const TBindCell& cell, bool up);

    bool OptionsSet() const;

private:
    TBindQuestion* question_;
};

// ---- classification

// A frame of the classification editor: a category's title (Item -1) or one of its items.
struct TArrangeSpot {
    int Category = 0;
    int Item = -1;
    bool operator==(const TArrangeSpot&) const = default;
};

class TArrangeEditing {
public:
    static constexpr int kCategoryLimit = 10;
    static constexpr int kItemLimit = 100;

    explicit TArrangeEditing(TArrangeQuestion& question) : question_(&question) {}

    // Frames in order: each category's title, then its items.
    int FrameCount() const;
    int FrameIndex(const TArrangeSpot& spot) const;
    std::optional<TArrangeSpot> SpotAt(int frame) const;

    bool CanAddCategory() const;
    TArrangeSpot AddCategory();
    bool CanAddItem() const;
    TArrangeSpot AddItem(int category);
    // A title takes its category with its items. Answers the frame at the same place, or the
    // last one when that place is gone; none when no frame is left.
    std::optional<TArrangeSpot> Delete(const TArrangeSpot& spot);
    // Titles move among the categories; items move within their category and over its edges
    // into the neighbouring category.
    bool CanMove(const TArrangeSpot& spot, bool up) const;
    TArrangeSpot Move(const TArrangeSpot& spot, bool up);

    bool OptionsSet() const;

private:
    int ItemCount(int category) const;

    TArrangeQuestion* question_;
};

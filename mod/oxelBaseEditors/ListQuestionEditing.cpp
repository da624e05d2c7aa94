/*
 * Applies the edits straight to the content lists of a question and works out the next focus from
 * the counts left behind. The classes hold only a pointer to the question or package and read its
 * counts anew on each call, so that object must outlive them. The Can... methods are to be asked
 * first: adding and moving assert them instead of ignoring a forbidden call. An index, cell or
 * spot obtained before an edit may name a different item after it.
 */
#include "mod/oxelBaseEditors/ListQuestionEditing.h"

#include <algorithm>
#include <memory>

#include "mod/oxelBase/ArrangeQuestion.h"
#include "mod/oxelBase/BindQuestion.h"
#include "mod/oxelBase/ContentItems.h"
#include "mod/oxelBase/SequenceQuestion.h"
#include "tech/core/Exceptions.h"

// ---- one list

int TItemListEditing::Count() const
{
    return items_->GetCount();
}

int TItemListEditing::Add()
{
    OX_ASSERT(CanAdd());
    items_->Add(std::make_unique<TContentItem>());
    return Count() - 1;
}

int TItemListEditing::Delete(int index)
{
    // With three items, deleting index 2 leaves two and answers min(2, 1) = 1. Deleting the only
    // item answers min(0, -1) = -1.
    items_->Delete(index);
    return std::min(index, Count() - 1);
}

int TItemListEditing::Move(int index, bool up)
{
    OX_ASSERT(up ? CanMoveUp(index) : CanMoveDown(index));
    const int to = up ? index - 1 : index + 1;
    items_->Exchange(index, to);
    return to;
}

// ---- ordering

TItemListEditing TSequenceEditing::List(bool isSequence) const
{
    // Both lists get the full limit separately, so one being full does not stop the other from
    // growing. The result points into the question and copies no items.
    return TItemListEditing(isSequence ? question_->GetSequence() : question_->GetTrash(),
                            kListLimit);
}

bool TSequenceEditing::OptionsSet() const
{
    return question_->GetSequenceItemsUsed() != 0 || question_->GetTrashItemsUsed() != 0;
}

// ---- matching

int TBindEditing::RowCount() const
{
    // The longer column sets the rows and the shorter one the pairs: 2 left and 5 right items make
    // 5 rows, of which rows 0 and 1 are pairs.
    return std::max(question_->GetLeft().GetCount(), question_->GetRight().GetCount());
}

int TBindEditing::PairCount() const
{
    return std::min(question_->GetLeft().GetCount(), question_->GetRight().GetCount());
}

TBindEditing::TRowKind TBindEditing::RowKind(int row) const
{
    if (row < PairCount())
        return TRowKind::Pair;
    // Past the pairs only one column can still have items, so testing the right one is enough. The
    // row is not range-checked here: a row past both columns would also answer LoneLeft, which is
    // why callers check it first.
    return row < question_->GetRight().GetCount() ? TRowKind::ExtraRight : TRowKind::LoneLeft;
}

bool TBindEditing::HasFrame(const TBindCell& cell) const
{
    const TContentPackage& column = cell.Left ? question_->GetLeft() : question_->GetRight();
    return cell.Row >= 0 && cell.Row < column.GetCount();
}

bool TBindEditing::CanAdd() const
{
    // Only the right column is counted, because both ways of adding put exactly one item there.
    return question_->GetRight().GetCount() < kRightLimit;
}

TBindCell TBindEditing::AddPair()
{
    OX_ASSERT(CanAdd());
    // Taken before either insertion, since the first one may change the count. With 2 left and 3
    // right items the row is 2: the new pair lands there and the extra right item moves to row 3.
    const int row = PairCount();
    question_->GetRight().Insert(row, std::make_unique<TContentItem>());
    // A damaged file may hold left items past the right ones: the new one pairs with the new
    // right item all the same.
    question_->GetLeft().Insert(row, std::make_unique<TContentItem>());
    return {row, true};
}

TBindCell TBindEditing::AddDistractor()
{
    OX_ASSERT(CanAdd());
    question_->GetRight().Add(std::make_unique<TContentItem>());
    return {question_->GetRight().GetCount() - 1, false};
}

std::optional<TBindCell> TBindEditing::Delete(const TBindCell& cell)
{
    OX_ASSERT(HasFrame(cell));
    // The kind must be read before anything is deleted: removing the right item changes the
    // counts, and the same row could then pass for another kind and keep its left item.
    const TRowKind kind = RowKind(cell.Row);
    if (kind != TRowKind::LoneLeft)
        question_->GetRight().Delete(cell.Row);
    if (kind != TRowKind::ExtraRight)
        question_->GetLeft().Delete(cell.Row);
    const int rows = RowCount();
    if (rows == 0)
        return std::nullopt;
    const int row = std::min(cell.Row, rows - 1);
    const bool hasLeft = row < question_->GetLeft().GetCount();
    const bool hasRight = row < question_->GetRight().GetCount();
    // Stays in the column of the deleted cell if the row has a frame there, otherwise takes the
    // other one. With 2 left and 3 right items, deleting the left cell of row 1 leaves 1 and 2, so
    // row 1 has no left frame and the answer is its right cell.
    return TBindCell{row, hasLeft && !(hasRight && !cell.Left)};
}

bool TBindEditing::CanMove(int row, bool up) const
{
    // The row is checked before RowKind sees it. Keeping to one kind stops an exchange of a pair
    // with an extra item, which would need a left item that the other row lacks.
    if (row < 0 || row >= RowCount())
        return false;
    const int to = up ? row - 1 : row + 1;
    return to >= 0 && to < RowCount() && RowKind(to) == RowKind(row);
}

TBindCell TBindEditing::Move(const TBindCell& cell, bool up)
{
    OX_ASSERT(CanMove(cell.Row, up));
    const TRowKind kind = RowKind(cell.Row);
    const int to = up ? cell.Row - 1 : cell.Row + 1;
    // A pair exchanges both columns, so the partners stay together. The other kinds touch only the
    // column in which they have an item.
    if (kind != TRowKind::LoneLeft)
        question_->GetRight().Exchange(cell.Row, to);
    if (kind != TRowKind::ExtraRight)
        question_->GetLeft().Exchange(cell.Row, to);
    return {to, cell.Left};
}

bool TBindEditing::OptionsSet() const
{
    return question_->GetLeftItemsUsed() != 0 || question_->GetRightExtraItemsUsed() != 0;
}

// ---- classification

int TArrangeEditing::ItemCount(int category) const
{
    return question_->GetCategories(category).Data().GetCount();
}

int TArrangeEditing::FrameCount() const
{
    int count = 0;
    for (int c = 0; c < question_->GetCategoryCount(); ++c)
        count += 1 + ItemCount(c);
    return count;
}

int TArrangeEditing::FrameIndex(const TArrangeSpot& spot) const
{
    int frame = 0;
    for (int c = 0; c < spot.Category; ++c)
        frame += 1 + ItemCount(c);
    // The title's Item of -1 cancels the added 1. If category 0 has 2 items, it takes frames 0 to
    // 2, the title of category 1 is frame 3 and its first item frame 3 + 1 + 0 = 4.
    return frame + 1 + spot.Item;
}

std::optional<TArrangeSpot> TArrangeEditing::SpotAt(int frame) const
{
    if (frame < 0)
        return std::nullopt;
    // The inverse of FrameIndex: takes whole categories off the frame number until the rest falls
    // inside one. With 2 items in category 0, frame 4 becomes 4 - 3 = 1 in category 1, hence Item
    // 0. A number past the last frame runs out of categories and answers none.
    for (int c = 0; c < question_->GetCategoryCount(); ++c) {
        const int frames = 1 + ItemCount(c);
        if (frame < frames)
            return TArrangeSpot{c, frame - 1};
        frame -= frames;
    }
    return std::nullopt;
}

bool TArrangeEditing::CanAddCategory() const
{
    return question_->GetCategoryCount() < kCategoryLimit;
}

TArrangeSpot TArrangeEditing::AddCategory()
{
    OX_ASSERT(CanAddCategory());
    question_->AddCategory(std::make_unique<TArrangeCategory>());
    // The new category is the last one and its title is the spot to focus.
    return {question_->GetCategoryCount() - 1, -1};
}

bool TArrangeEditing::CanAddItem() const
{
    // The limit applies to the question's total, not to a single category.
    return question_->GetTotalItemCount() < kItemLimit;
}

TArrangeSpot TArrangeEditing::AddItem(int category)
{
    OX_ASSERT(CanAddItem());
    TContentPackage& items = question_->GetCategories(category).Data();
    items.Add(std::make_unique<TContentItem>());
    return {category, items.GetCount() - 1};
}

std::optional<TArrangeSpot> TArrangeEditing::Delete(const TArrangeSpot& spot)
{
    // The position is taken while the spot still exists. After the delete the same number names
    // whatever moved up: the next item, or the next category's title when a category or its last
    // item went.
    const int frame = FrameIndex(spot);
    if (spot.Item < 0)
        question_->DeleteCategory(spot.Category);
    else
        question_->GetCategories(spot.Category).Data().Delete(spot.Item);
    const int frames = FrameCount();
    if (frames == 0)
        return std::nullopt;
    return SpotAt(std::min(frame, frames - 1));
}

bool TArrangeEditing::CanMove(const TArrangeSpot& spot, bool up) const
{
    const int categories = question_->GetCategoryCount();
    // A title passes the item check, its -1 being below any count, and is handled by the next
    // test. The category must be checked first, as ItemCount looks it up.
    if (spot.Category < 0 || spot.Category >= categories || spot.Item >= ItemCount(spot.Category))
        return false;
    if (spot.Item < 0)
        return up ? spot.Category > 0 : spot.Category + 1 < categories;
    if (up)
        return spot.Item > 0 || spot.Category > 0;
    return spot.Item + 1 < ItemCount(spot.Category) || spot.Category + 1 < categories;
}

TArrangeSpot TArrangeEditing::Move(const TArrangeSpot& spot, bool up)
{
    OX_ASSERT(CanMove(spot, up));
    const int step = up ? -1 : 1;
    if (spot.Item < 0) {
        question_->ExchangeCategories(spot.Category, spot.Category + step);
        return {spot.Category + step, -1};
    }
    TContentPackage& items = question_->GetCategories(spot.Category).Data();
    const int to = spot.Item + step;
    // Inside the category this is a plain exchange; otherwise CanMove has already ensured that the
    // neighbouring category exists.
    if (to >= 0 && to < items.GetCount()) {
        items.Exchange(spot.Item, to);
        return {spot.Category, to};
    }
    // Over the category's edge: the last item down becomes the next category's first, the
    // first item up the previous category's last.
    TContentPackage& next = question_->GetCategories(spot.Category + step).Data();
    // Ownership passes from one package to the other, so the item itself moves and is not copied.
    // With 2 items in category 0, moving {0, 1} down gives {1, 0}, and moving that up again
    // appends it to category 0 as {0, 1}.
    std::unique_ptr<TContentItem> item = items.ExtractAt(spot.Item);
    const int at = up ? next.GetCount() : 0;
    next.Insert(at, std::move(item));
    return {spot.Category + step, at};
}

bool TArrangeEditing::OptionsSet() const
{
    return question_->GetItemsUsed() != 0;
}

/*
 * Runs a question in which left items are matched with right items, from the authored form to the
 * marked answer. In the authored lists the partner of left item i is right item i, and right items
 * beyond the left count are extras. Spawn has DrawPlacement choose and shuffle by index, stores
 * the two index lists in an alterant, and that calls ApplyPlacement, which rebuilds both lists and
 * writes the answer as positions in the new right list. In a placement, a right index v stands for
 * a partner and ~v for an extra; IsPlacementShape guards this coding on load and before use.
 */
#include "mod/oxelBase/BindQuestion.h"

#include <algorithm>
#include <numeric>
#include <utility>
#include <vector>

#include "mod/oxelBase/ListKindSupport.h"
#include "tech/bag/Bag.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/crypt/SecureRandom.h"

OX_REGISTER_CLASS(TBindQuestion);
OX_REGISTER_CLASS(TBindQuestionState);
OX_REGISTER_CLASS(ToxaltSpawnBindQuestion);

namespace {

constexpr uint16_t kBindQuestionFormat = 1;
constexpr uint16_t kBindSpawnFormat = 1;

}  // namespace

// ---- ToxaltSpawnBindQuestion

void ToxaltSpawnBindQuestion::SetLeftPlacement(TIntegerArray placement)
{
    // The two halves are set one at a time and not checked here. Both must be in place before
    // Apply, because the partners in Right have to match Left exactly.
    placement_.Left = std::move(placement);
    Changed();
}

void ToxaltSpawnBindQuestion::SetRightPlacement(TIntegerArray placement)
{
    placement_.Right = std::move(placement);
    Changed();
}

std::unique_ptr<TQuestion> ToxaltSpawnBindQuestion::Apply(std::unique_ptr<TQuestion> question) const
{
    AsListKind<TBindQuestion>(*question, "oxaltSpawnBindQuestion", "a matching question")
        .ApplyPlacement(placement_);
    return question;
}

void ToxaltSpawnBindQuestion::SaveDataInternal(TBagWriter& writer) const
{
    ToxAlterant::SaveDataInternal(writer);
    writer.WriteFormat(kBindSpawnFormat);
    // Left before Right, the order LoadDataInternal reads them in.
    WriteIntegerArray(writer, placement_.Left, "LeftPlacement");
    WriteIntegerArray(writer, placement_.Right, "RightPlacement");
}

void ToxaltSpawnBindQuestion::LoadDataInternal(TBagReader& reader)
{
    ToxAlterant::LoadDataInternal(reader);
    CheckFormat(reader.ReadFormat() <= kBindSpawnFormat);
    TBindPlacement placement;
    ReadIntegerArray(reader, placement.Left);
    ReadIntegerArray(reader, placement.Right);
    // Tests the coding alone. Whether the indexes lie within the question's lists is left to
    // ApplyPlacement, which knows the counts.
    if (!TBindQuestion::IsPlacementShape(placement))
        throw EReadError("oxaltSpawnBindQuestion.LoadDataInternal: Invalid input.");
    placement_ = std::move(placement);
}

// ---- TBindQuestion

TBindQuestion::TBindQuestion()
{
    left_.AddObserver(*this);
    right_.AddObserver(*this);
    GetQuestion().SetText("Установить соответствие.");
}

TBindQuestion::~TBindQuestion()
{
    left_.RemoveObserver(*this);
    right_.RemoveObserver(*this);
}

void TBindQuestion::SetLeftItemsUsed(int32_t value)
{
    if (value == leftItemsUsed_)
        return;
    // The lower limit is 0, which DrawPlacement takes as all left items.
    CheckItemsUsed("BindQuestion", "SetLeftItemsUsed", value, 0);
    leftItemsUsed_ = value;
    Changed();
}

void TBindQuestion::SetRightExtraItemsUsed(int32_t value)
{
    if (value == rightExtraItemsUsed_)
        return;
    // Here -1 is allowed too: DrawPlacement then shows no extras, 0 shows all right items, and a
    // positive value shows up to that many extras.
    CheckItemsUsed("BindQuestion", "SetRightExtraItemsUsed", value, -1);
    rightExtraItemsUsed_ = value;
    Changed();
}

const TBindQuestionState& TBindQuestion::GetBindState() const
{
    // The state was made from GetStateClass, or read from a bag checked against it.
    return static_cast<const TBindQuestionState&>(GetState());
}

TBindQuestionState& TBindQuestion::GetBindState()
{
    return static_cast<TBindQuestionState&>(GetState());
}

// Accepts Left 0, 2 with Right 2, ~1, 0: the authored indexes 2, 1, 0 are distinct, and the
// partners, once sorted, equal Left. Right 2, ~0, 0 fails because right item 0 appears twice. Two
// empty lists pass.
bool TBindQuestion::IsPlacementShape(const TBindPlacement& placement)
{
    const TIntegerArray& left = placement.Left;
    if (placement.Right.size() < left.size())
        return false;
    // Left must rise strictly from 0 or more. This excludes duplicates and lets the sorted
    // partners be compared with it directly below.
    for (size_t i = 0; i < left.size(); ++i)
        if (left[i] < 0 || (i > 0 && left[i] <= left[i - 1]))
            return false;
    // Every authored right item once at most, whether shown as a partner or as an extra.
    TIntegerArray authored;
    TIntegerArray partners;
    for (const int32_t v : placement.Right) {
        // The complement is used rather than a minus sign because it can mark index 0 as well: ~0
        // is -1, and ~(-1) gives 0 again.
        authored.push_back(v >= 0 ? v : ~v);
        if (v >= 0)
            partners.push_back(v);
    }
    std::sort(authored.begin(), authored.end());
    std::sort(partners.begin(), partners.end());
    return std::adjacent_find(authored.begin(), authored.end()) == authored.end() &&
           partners == left;
}

void TBindQuestion::ApplyPlacement(const TBindPlacement& placement)
{
    const int32_t l = left_.GetCount();
    const int32_t r = right_.GetCount();
    // Only upper bounds are tested here; negative left indexes are refused by IsPlacementShape.
    // Both tests must pass before any index is used below.
    const bool inRange = std::all_of(placement.Left.begin(), placement.Left.end(),
                                     [&](int32_t v) { return v < l; }) &&
                         std::all_of(placement.Right.begin(), placement.Right.end(),
                                     [&](int32_t v) { return (v >= 0 ? v : ~v) < r; });
    if (!IsPlacementShape(placement) || !inRange)
        throw EAssertionFailed(Format(
            "oxaltSpawnBindQuestion.Apply: A placement that does not fit (left %d, right %d).", l,
            r));

    std::vector<std::unique_ptr<TContentItem>> shownLeft;
    for (const int32_t v : placement.Left)
        shownLeft.push_back(left_.GetItems(v).Clone());
    std::vector<std::unique_ptr<TContentItem>> shownRight;
    // Where each partner ended up, by authored left index.
    std::vector<int32_t> shownAt(static_cast<size_t>(l), -1);
    // With three authored left items, Left 0, 2 and Right 2, ~1, 0, the partners land at positions
    // 0 and 2, so shownAt becomes 2, -1, 0 and the answer 2, 0. Extras leave no entry.
    for (size_t pos = 0; pos < placement.Right.size(); ++pos) {
        const int32_t v = placement.Right[pos];
        shownRight.push_back(right_.GetItems(v >= 0 ? v : ~v).Clone());
        if (v >= 0)
            shownAt[static_cast<size_t>(v)] = static_cast<int32_t>(pos);
    }
    TIntegerArray answer;
    // No -1 can get into the answer, since the shape check has made sure that each index in Left
    // has its partner in Right.
    for (const int32_t v : placement.Left)
        answer.push_back(shownAt[static_cast<size_t>(v)]);

    // The lists are cleared only now that all clones exist, because the indexes and GetItems refer
    // to the authored contents.
    TModifyBlock block(*this);
    left_.Clear();
    for (std::unique_ptr<TContentItem>& item : shownLeft)
        left_.Add(std::move(item));
    right_.Clear();
    for (std::unique_ptr<TContentItem>& item : shownRight)
        right_.Add(std::move(item));
    GetBindState().SetAnswer(std::move(answer));
}

// With 3 left and 5 right items, leftUsed 2 and rightExtraUsed 1, the pools start as 0, 1, 2 and
// 3, 4. If left item 1 is dropped, its partner joins the extras: 3, 4, 1. The total m is 1 + 2 =
// 3, so two extras are removed at random and Right ends with three entries.
TBindPlacement TBindQuestion::DrawPlacement(int32_t leftCount, int32_t rightCount, int32_t leftUsed,
                                            int32_t rightExtraUsed, const TRandomFunc& random)
{
    // Every left item needs a partner at the same index, so a shorter right list can't be drawn
    // from.
    if (rightCount < leftCount)
        throw EAssertionFailed(
            Format("BindQuestion.Spawn: Fewer right items than left items (%d < %d).", rightCount,
                   leftCount));
    TIntegerArray leftPool(static_cast<size_t>(std::max(leftCount, 0)));
    std::iota(leftPool.begin(), leftPool.end(), 0);
    TIntegerArray extraPool;
    for (int32_t i = leftCount; i < rightCount; ++i)
        extraPool.push_back(i);
    // Zero means all, and a request above the count is cut down to it.
    const int32_t k = leftUsed > 0 ? std::min(leftUsed, leftCount) : leftCount;
    // The partner of a left item not shown becomes an extra right item.
    for (int32_t i = k; i < leftCount; ++i) {
        const auto at = leftPool.begin() + DrawListIndex(random, leftPool.size());
        extraPool.push_back(*at);
        // Erasing keeps the rest in ascending order, which IsPlacementShape demands. Shown left
        // items thus stay in authored order; only the right side is shuffled.
        leftPool.erase(at);
    }
    // The number of right items to show. It starts at k, partners without extras, which is what
    // remains for a negative rightExtraUsed. The sum below is formed in 64 bits, since a large
    // setting plus k could overflow int32_t.
    int64_t m = k;
    if (rightExtraUsed == 0)
        m = rightCount;
    else if (rightExtraUsed > 0)
        m = std::min<int64_t>(static_cast<int64_t>(rightExtraUsed) + k, rightCount);
    // Removes extras and leaves partners alone. As m is never below k, the pool still has an item
    // whenever the condition holds.
    while (static_cast<int64_t>(extraPool.size()) + k > m)
        extraPool.erase(extraPool.begin() + DrawListIndex(random, extraPool.size()));

    TBindPlacement placement;
    for (const int32_t e : extraPool)
        placement.Right.push_back(~e);
    // Copies the partners before leftPool is moved away below. Extras stand first and partners in
    // left order at this point, so without the shuffle the positions would give the matching away.
    placement.Right.insert(placement.Right.end(), leftPool.begin(), leftPool.end());
    ShuffleList(placement.Right, random);
    placement.Left = std::move(leftPool);
    return placement;
}

const TMetaClass& TBindQuestion::GetStateClass() const
{
    return TBindQuestionState::StaticClass();
}

std::unique_ptr<TQuestion> TBindQuestion::Spawn(std::unique_ptr<TQuestion> question,
                                                ToxAlterantList& alterants)
{
    // Drawn before the alterant is made, so a failed draw leaves the list of alterants untouched.
    TBindPlacement placement =
        DrawPlacement(left_.GetCount(), right_.GetCount(), leftItemsUsed_, rightExtraItemsUsed_,
                      [](int32_t n) { return SecureRandomInt(n); });
    auto alterant = std::make_unique<ToxaltSpawnBindQuestion>();
    alterant->SetLeftPlacement(std::move(placement.Left));
    alterant->SetRightPlacement(std::move(placement.Right));
    return alterants.Add(std::move(alterant)).Apply(std::move(question));
}

bool TBindQuestion::IsStateCompatible(const TQuestionState& state) const
{
    const auto* bind = dynamic_cast<const TBindQuestionState*>(&state);
    // One entry per shown left item is required. The values are positions in the right list, hence
    // its count as the limit.
    return bind && bind->GetAnswer().size() == GetBindState().GetAnswer().size() &&
           MappingFits(bind->GetAnswer(), right_.GetCount(), true);
}

float TBindQuestion::Evaluate(const TQuestionState& state) const
{
    // Must precede the static_cast, which does not test the type itself.
    CheckState(state);
    const TIntegerArray& user = static_cast<const TBindQuestionState&>(state).GetAnswer();
    const TIntegerArray& right = GetBindState().GetAnswer();
    switch (GetEvaluationRule()) {
    case TEvaluationRule::Dichotomic:
        return ToxQuestionHelper::EvaluateMappingDichotomic(right, user);
    case TEvaluationRule::Lax:
        return ToxQuestionHelper::EvaluateMappingLax(right, user);
    }
    throw EAssertionFailed("BindQuestion.Evaluate: Unknown evaluation rule.");
}

void TBindQuestion::Clear()
{
    TModifyBlock block(*this);
    TPaperQuestion::Clear();
    GetBindState().Blank();
    // The setters do nothing for a value that is already 0.
    SetLeftItemsUsed(0);
    SetRightExtraItemsUsed(0);
}

void TBindQuestion::ClearSourceData()
{
    TPaperQuestion::ClearSourceData();
    left_.ClearSourceData();
    right_.ClearSourceData();
}

int32_t TBindQuestion::ReplaceTextInternal(std::string_view oldText, std::string_view newText)
{
    // The two lists take std::string while the base class takes views. The result adds up the
    // counts of all three.
    const std::string from(oldText);
    const std::string to(newText);
    return TPaperQuestion::ReplaceTextInternal(oldText, newText) + left_.ReplaceText(from, to) +
           right_.ReplaceText(from, to);
}

void TBindQuestion::SaveDataInternal(TBagWriter& writer) const
{
    TPaperQuestion::SaveDataInternal(writer);
    writer.WriteFormat(kBindQuestionFormat);
    writer.WriteStorable(left_, "Left");
    writer.WriteStorable(right_, "Right");
    writer.WriteInteger(leftItemsUsed_, "LeftItemsUsed");
    writer.WriteInteger(rightExtraItemsUsed_, "RightExtraItemsUsed");
}

void TBindQuestion::LoadDataInternal(TBagReader& reader)
{
    TPaperQuestion::LoadDataInternal(reader);
    CheckFormat(reader.ReadFormat() <= kBindQuestionFormat);
    TContentPackage left;
    reader.ReadStorable(left);
    TContentPackage right;
    reader.ReadStorable(right);
    const int32_t leftUsed = reader.ReadInteger();
    // Both numbers go through the setters' checks before any member of this class is replaced, so
    // a refused value leaves the lists and settings as they were.
    CheckItemsUsed("BindQuestion", "SetLeftItemsUsed", leftUsed, 0);
    const int32_t rightExtraUsed = reader.ReadInteger();
    CheckItemsUsed("BindQuestion", "SetRightExtraItemsUsed", rightExtraUsed, -1);
    // Assign keeps the member objects that the constructor registered with, so later edits to the
    // lists still reach the question.
    left_.Assign(left);
    right_.Assign(right);
    leftItemsUsed_ = leftUsed;
    rightExtraItemsUsed_ = rightExtraUsed;
    Changed();
}

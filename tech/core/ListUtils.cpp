/*
 * Builds index permutations by filling a list with 0..count-1 and then sorting or shuffling it,
 * and checks permutations before they are applied.
 */
#include "tech/core/ListUtils.h"

namespace list_detail {

void CheckPermutation(const TIntegerArray& perm)
{
    // A repeated index would lose one item and duplicate another.
    std::vector<bool> seen(perm.size(), false);
    for (int32_t p : perm) {
        // The range tests come first because they guard the index into seen.
        OX_ASSERT(p >= 0 && static_cast<size_t>(p) < perm.size() && !seen[static_cast<size_t>(p)]);
        seen[static_cast<size_t>(p)] = true;
    }
}

}  // namespace list_detail

void SortInt64Objects(std::vector<std::unique_ptr<TInt64Obj>>& list)
{
    using Item = std::unique_ptr<TInt64Obj>;
    // The comparison dereferences both items, so the list must hold no empty slots, such as
    // TransferObjects leaves in its source.
    SafeSortList(list,
                 [](const Item& a, const Item& b) { return CompareInt64(a->Value, b->Value); });
}

TIntegerArray BuildSortingPermutation(int32_t count,
                                      const std::function<int(int32_t, int32_t)>& compare)
{
    OX_ASSERT(count >= 0);
    TIntegerArray perm(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        perm[static_cast<size_t>(i)] = i;
    // The items are the indices themselves, so compare receives original indices wherever they
    // stand by now: keys 30, 10, 20 give 1, 2, 0.
    SafeSortList(perm, compare);
    return perm;
}

TIntegerArray MakeRandomPermutation(int32_t count, const TRandomFunc& randomFunc)
{
    OX_ASSERT(count >= 0);
    TIntegerArray perm(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        perm[static_cast<size_t>(i)] = i;
    ShuffleList(perm, randomFunc);
    return perm;
}

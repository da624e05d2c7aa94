#pragma once
// Lists, sorting and permutations. A list is a std::vector; an owning list holds
// std::unique_ptr. Sorting uses a quicksort that checks the stack on every level, so a
// pathological input ends in an ordinary error rather than a crash. It is not stable.

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tech/core/Exceptions.h"
#include "tech/core/NumUtils.h"
#include "tech/core/Threads.h"

struct TIntegerPair {
    TIntegerPair(int32_t a, int32_t b) : A(a), B(b) {}
    int32_t A;
    int32_t B;
};

struct TStringObj {
    explicit TStringObj(std::string value = {}) : Value(std::move(value)) {}
    std::string Value;
};

struct TInt64Obj {
    explicit TInt64Obj(int64_t value = 0) : Value(value) {}
    int64_t Value;
};

// RandomFunc(n) returns a uniformly distributed integer in 0..n-1. The system passes the
// secure generator's SecureRandomInt; this layer does not link it.
using TRandomFunc = std::function<int32_t(int32_t)>;

namespace list_detail {

// Hoare partition around the item at (l + r) / 2, recursing on the left part and looping on
// the right. The pivot's index follows it through exchanges. The scans stay inside l..r, so an
// inconsistent comparison (NaN values, say) cannot run past the list.
template <class Cmp, class Swap>
void GuardedQuickSort(int32_t l, int32_t r, Cmp& cmp, Swap& swap)
{
    CheckStackDepth();
    int32_t i;
    do {
        i = l;
        int32_t j = r;
        int32_t p = l + (r - l) / 2;
        do {
            while (i < r && cmp(i, p) < 0)
                ++i;
            while (j > l && cmp(j, p) > 0)
                --j;
            if (i <= j) {
                if (i != j) {
                    swap(i, j);
                    if (p == i)
                        p = j;
                    else if (p == j)
                        p = i;
                }
                ++i;
                --j;
            }
        } while (i <= j);
        if (l < j)
            GuardedQuickSort(l, j, cmp, swap);
        l = i;
    } while (i < r);
}

void CheckPermutation(const TIntegerArray& perm);

}  // namespace list_detail

// Appends obj and returns it; when appending fails the object is freed and the error passes on.
template <class T, class U>
U* SafeAddObject(std::unique_ptr<U> obj, std::vector<std::unique_ptr<T>>& list)
{
    U* raw = obj.get();
    list.push_back(std::move(obj));
    return raw;
}

// Moves every object of source to the end of dest; source keeps its count with empty slots.
// Either all objects move or none.
template <class T>
void TransferObjects(std::vector<std::unique_ptr<T>>& source, std::vector<std::unique_ptr<T>>& dest)
{
    OX_ASSERT(&source != &dest);
    dest.reserve(dest.size() + source.size());
    for (std::unique_ptr<T>& item : source)
        dest.push_back(std::move(item));
}

// Sorts by compare(item1, item2) (negative, zero or positive).
template <class T, class Compare>
void SafeSortList(std::vector<T>& list, Compare compare)
{
    if (list.size() < 2)
        return;
    OX_ASSERT(list.size() <= static_cast<size_t>(std::numeric_limits<int32_t>::max()));
    auto cmp = [&](int32_t a, int32_t b) {
        return compare(list[static_cast<size_t>(a)], list[static_cast<size_t>(b)]);
    };
    auto swap = [&](int32_t a, int32_t b) {
        using std::swap;
        swap(list[static_cast<size_t>(a)], list[static_cast<size_t>(b)]);
    };
    list_detail::GuardedQuickSort(0, static_cast<int32_t>(list.size()) - 1, cmp, swap);
}

// Sorts, then deletes every item that compares equal to its predecessor (an owning list
// frees them).
template <class T, class Compare>
void SortListUnique(std::vector<T>& list, Compare compare)
{
    SafeSortList(list, compare);
    if (list.size() < 2)
        return;
    std::vector<bool> keep(list.size(), true);
    for (size_t i = 1; i < list.size(); ++i)
        keep[i] = compare(list[i], list[i - 1]) != 0;
    size_t w = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        if (!keep[i])
            continue;
        if (w != i)
            list[w] = std::move(list[i]);
        ++w;
    }
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(w), list.end());
}

void SortInt64Objects(std::vector<std::unique_ptr<TInt64Obj>>& list);

// The indices 0..count-1 ordered by compare(index1, index2).
TIntegerArray BuildSortingPermutation(int32_t count,
                                      const std::function<int(int32_t, int32_t)>& compare);

// Fisher-Yates from the last item down: item i is exchanged with item randomFunc(i + 1).
template <class T>
void ShuffleList(std::vector<T>& list, const TRandomFunc& randomFunc)
{
    OX_ASSERT(list.size() <= static_cast<size_t>(std::numeric_limits<int32_t>::max()));
    for (int32_t i = static_cast<int32_t>(list.size()) - 1; i >= 1; --i) {
        const int32_t k = randomFunc(i + 1);
        OX_ASSERT(k >= 0 && k <= i);
        using std::swap;
        swap(list[static_cast<size_t>(i)], list[static_cast<size_t>(k)]);
    }
}

// 0..count-1 shuffled by ShuffleList.
TIntegerArray MakeRandomPermutation(int32_t count, const TRandomFunc& randomFunc);

// Afterwards item i is the former item perm[i]. perm must hold every index once; lists of 0
// or 1 items are left alone.
template <class T>
void ApplyPermutation(std::vector<T>& list, const TIntegerArray& perm)
{
    if (list.size() <= 1)
        return;
    OX_ASSERT(perm.size() == list.size());
    list_detail::CheckPermutation(perm);
    std::vector<T> result;
    result.reserve(list.size());
    for (int32_t p : perm)
        result.push_back(std::move(list[static_cast<size_t>(p)]));
    list.swap(result);
}

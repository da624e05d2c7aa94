/*
 * Exercises the list helpers on plain values and on lists that own their objects: moving, sorting,
 * removing duplicates, shuffling and permuting. Results are compared with std::sort or with orders
 * worked out by hand, and pointers are compared where the same object must survive a move. Wrong
 * arguments must raise EAssertionFailed. Random numbers come from a function passed in, so
 * ScriptedRandom can fix the answers and record the ranges asked for.
 */
#include <gtest/gtest.h>

#include "tech/core/Exceptions.h"
#include "tech/core/ListUtils.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/Threads.h"
#include "tech/core/Utf8.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

int CompareInts(int32_t a, int32_t b)
{
    return CompareIntegers(a, b);
}

// An empty slot shows as "<null>", so emptied pointers can be compared like any other text.
std::vector<std::string> Values(const std::vector<std::unique_ptr<TStringObj>>& list)
{
    std::vector<std::string> out;
    for (const auto& item : list)
        out.push_back(item ? item->Value : "<null>");
    return out;
}

// A random source that answers from a script and records what it was asked.
struct ScriptedRandom {
    // Taken from the front, one for each call. When none are left the answer is 0, which is in
    // range for every positive n.
    std::vector<int32_t> answers;
    std::vector<int32_t> asked;
    // The returned function holds a pointer to this object, so the object must stay in place for
    // as long as the function is used.
    TRandomFunc Func()
    {
        return [this](int32_t n) {
            asked.push_back(n);
            const int32_t a = answers.empty() ? 0 : answers.front();
            if (!answers.empty())
                answers.erase(answers.begin());
            return a;
        };
    }
};

}  // namespace

TEST(ListUtils, OwningListsMoveWithoutLoss)
{
    std::vector<std::unique_ptr<TStringObj>> source;
    // The list takes ownership; the raw pointer returned here serves later to show that the
    // transfer moved the object itself.
    TStringObj* a = SafeAddObject(std::make_unique<TStringObj>("a"), source);
    SafeAddObject(std::make_unique<TStringObj>("b"), source);
    EXPECT_EQ(a, source[0].get());

    std::vector<std::unique_ptr<TStringObj>> dest;
    SafeAddObject(std::make_unique<TStringObj>("x"), dest);
    TransferObjects(source, dest);
    EXPECT_EQ(Values(dest), (std::vector<std::string>{"x", "a", "b"}));
    // The source keeps its count, with empty slots.
    EXPECT_EQ(Values(source), (std::vector<std::string>{"<null>", "<null>"}));
    EXPECT_EQ(dest[1].get(), a);
    // A list cannot be transferred into itself.
    EXPECT_THROW(TransferObjects(dest, dest), EAssertionFailed);
}

TEST(ListUtils, SortMatchesAReferenceOrder)
{
    // A fixed seed gives the same inputs on every run.
    std::mt19937 gen(20240501);
    std::vector<std::vector<int32_t>> inputs = {
        {}, {1}, {2, 1}, {1, 2, 3, 4, 5}, {5, 4, 3, 2, 1}, {7, 7, 7, 7}, {1, 3, 1, 3, 1, 3},
    };
    for (int n : {10, 100, 1000, 5000}) {
        std::vector<int32_t> v(static_cast<size_t>(n));
        // The values lie in -25..24, so even 5000 items have at most 50 different ones.
        for (auto& x : v)
            x = static_cast<int32_t>(gen() % 50) - 25;  // many duplicates
        inputs.push_back(v);
        // For n = 10 this is 0 1 2 3 4 5 4 3 2 1, a rise and a fall, which is a hard input for
        // some simple pivot choices.
        std::vector<int32_t> pipe(static_cast<size_t>(n));  // organ pipe
        for (int i = 0; i < n; ++i)
            pipe[static_cast<size_t>(i)] = std::min(i, n - i);
        inputs.push_back(pipe);
    }
    for (std::vector<int32_t> v : inputs) {
        std::vector<int32_t> expected = v;
        std::sort(expected.begin(), expected.end());
        SafeSortList(v, CompareInts);
        EXPECT_EQ(v, expected);
    }
}

TEST(ListUtils, InconsistentComparisonStaysInsideTheList)
{
    // Unordered values compare as -1 both ways; the sort must still end, keep every item, and
    // never look past the list (the address sanitizer watches the last point).
    std::vector<double> v = {NAN, 3, NAN, 1, 2, NAN, 0, NAN};
    SafeSortList(v, CompareDoubles);
    EXPECT_EQ(v.size(), 8u);
    EXPECT_EQ(std::count_if(v.begin(), v.end(), [](double x) { return std::isnan(x); }), 4);
    // NaN is left out because std::sort needs a consistent order, which < does not give for it.
    // The positions SafeSortList chose are not checked, only that no value was lost.
    std::vector<double> numbers;
    for (double x : v)
        if (!std::isnan(x))
            numbers.push_back(x);
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers, (std::vector<double>{0, 1, 2, 3}));

    std::vector<int32_t> w = {5, 1, 4, 2, 3};
    // Each item is "less" than every other, then "greater"; again only the contents can be checked
    // afterwards.
    SafeSortList(w, [](int32_t, int32_t) { return -1; });
    SafeSortList(w, [](int32_t, int32_t) { return 1; });
    std::sort(w.begin(), w.end());
    EXPECT_EQ(w, (std::vector<int32_t>{1, 2, 3, 4, 5}));
}

namespace {

// Uses the stack down to just below the reserve without checking, then sorts.
__attribute__((noinline)) std::string SortNearTheStackEnd(int depth)
{
    // Volatile accesses keep the array in use, so each level takes up stack space.
    volatile char frame[256];
    frame[0] = static_cast<char>(depth);
    // Stops when at least 1024 bytes of the reserve are already used, so the sort below starts
    // with too little space. The depth limit ends the recursion if the reported space does not
    // shrink.
    if (StackSpaceLeft() > kStackReserve - 1024 && depth < 1000000) {
        std::string r = SortNearTheStackEnd(depth + 1);
        frame[1] = frame[0];  // keeps the frame: no tail call
        return r;
    }
    std::vector<int32_t> v = {3, 1, 2};
    // An exception leaving a thread's function would end the process, so its message is returned
    // as text.
    try {
        SafeSortList(v, CompareInts);
    } catch (const Exception& e) {
        return e.Message();
    }
    return "sorted";
}

}  // namespace

TEST(ListUtils, SortChecksTheStack)
{
    std::string result;
    // A thread of its own lets the recursion use up that thread's stack instead of the test
    // runner's. The result is read only after join().
    std::thread t([&] { result = SortNearTheStackEnd(0); });
    t.join();
    EXPECT_EQ(result, "Превышена допустимая глубина вложенности.");
}

TEST(ListUtils, SortUniqueFreesDuplicates)
{
    std::vector<int32_t> v = {3, 1, 3, 2, 1, 3};
    SortListUnique(v, CompareInts);
    EXPECT_EQ(v, (std::vector<int32_t>{1, 2, 3}));

    std::vector<std::unique_ptr<TStringObj>> labels;
    for (const char* s : {"ёж", "Кот", "ЁЖ", "ель", "кот", "Ёж"})
        labels.push_back(std::make_unique<TStringObj>(s));
    SortListUnique(labels,
                   [](const auto& a, const auto& b) { return CompareUiText(a->Value, b->Value); });
    // Six labels form three groups: "ёж" in three spellings, "кот" in two and "ель" once. Which
    // spelling survives is left open, so the last two are compared without regard to case. "ель"
    // comes first because Ё sorts right after Е.
    ASSERT_EQ(labels.size(), 3u);
    EXPECT_EQ(labels[0]->Value, "ель");
    EXPECT_TRUE(AnsiSameText(labels[1]->Value, "ёж"));
    EXPECT_TRUE(AnsiSameText(labels[2]->Value, "кот"));

    std::vector<int32_t> empty;
    SortListUnique(empty, CompareInts);
    EXPECT_TRUE(empty.empty());
}

TEST(ListUtils, SortInt64Objects)
{
    std::vector<std::unique_ptr<TInt64Obj>> list;
    // The low 32 bits of both large values are zero, so a comparison cut to 32 bits would place
    // them before 7.
    for (int64_t x : {int64_t{1} << 40, int64_t{-5}, int64_t{7}, int64_t{1} << 33})
        list.push_back(std::make_unique<TInt64Obj>(x));
    SortInt64Objects(list);
    std::vector<int64_t> values;
    for (const auto& o : list)
        values.push_back(o->Value);
    EXPECT_EQ(values, (std::vector<int64_t>{-5, 7, int64_t{1} << 33, int64_t{1} << 40}));
}

TEST(ListUtils, SortingPermutation)
{
    const std::vector<int32_t> data = {30, 10, 20, 10};
    // The comparison receives indexes into data, not values, and data itself stays as it is.
    const TIntegerArray perm = BuildSortingPermutation(4, [&](int32_t a, int32_t b) {
        return CompareIntegers(data[static_cast<size_t>(a)], data[static_cast<size_t>(b)]);
    });
    ASSERT_EQ(perm.size(), 4u);
    for (size_t i = 1; i < perm.size(); ++i)
        EXPECT_LE(data[static_cast<size_t>(perm[i - 1])], data[static_cast<size_t>(perm[i])]);
    // Index 0 holds 30, the largest value, and index 2 holds 20. The two 10s, at 1 and 3, may come
    // in either order, so their indexes are not checked.
    EXPECT_EQ(perm[3], 0);
    EXPECT_EQ(perm[2], 2);
    EXPECT_TRUE(BuildSortingPermutation(0, CompareInts).empty());
    EXPECT_THROW(BuildSortingPermutation(-1, CompareInts), EAssertionFailed);
}

TEST(ListUtils, ShuffleDrawsFromTheGivenSource)
{
    for (size_t n : {0u, 1u}) {
        std::vector<int32_t> small(n, 9);
        ScriptedRandom r;
        ShuffleList(small, r.Func());
        EXPECT_TRUE(r.asked.empty()) << n;
    }
    // Fisher-Yates from the last item down: item i with item random(i + 1).
    std::vector<std::string> list = {"a", "b", "c", "d"};
    ScriptedRandom r;
    // Each step swaps with item 0: a b c d becomes d b c a, then c b d a, then b c d a.
    r.answers = {0, 0, 0};
    ShuffleList(list, r.Func());
    EXPECT_EQ(r.asked, (std::vector<int32_t>{4, 3, 2}));
    EXPECT_EQ(list, (std::vector<std::string>{"b", "c", "d", "a"}));

    ScriptedRandom identity;
    // Each item is swapped with itself, so the order stays.
    identity.answers = {3, 2, 1};
    list = {"a", "b", "c", "d"};
    ShuffleList(list, identity.Func());
    EXPECT_EQ(list, (std::vector<std::string>{"a", "b", "c", "d"}));

    ScriptedRandom broken;
    // The first draw for four items must lie in 0..3.
    broken.answers = {4};
    EXPECT_THROW(ShuffleList(list, broken.Func()), EAssertionFailed);
}

TEST(ListUtils, RandomPermutationsAreUniform)
{
    // All 6 orders of 3 items appear about equally often (Sattolo's off-by-one would give 2).
    std::mt19937 gen(7);
    // Both bounds of the distribution are inclusive, hence n - 1.
    auto random = [&](int32_t n) {
        return static_cast<int32_t>(std::uniform_int_distribution<int32_t>(0, n - 1)(gen));
    };
    std::map<TIntegerArray, int> seen;
    const int draws = 60000;
    for (int i = 0; i < draws; ++i)
        ++seen[MakeRandomPermutation(3, random)];
    ASSERT_EQ(seen.size(), 6u);
    // Each order is expected 10000 times, give or take 1000. The standard deviation is about 91,
    // so an even shuffle stays well inside.
    for (const auto& [perm, count] : seen)
        EXPECT_NEAR(count, draws / 6, draws / 6 / 10);
    EXPECT_TRUE(MakeRandomPermutation(0, random).empty());
    EXPECT_THROW(MakeRandomPermutation(-1, random), EAssertionFailed);
}

TEST(ListUtils, ApplyPermutation)
{
    std::vector<std::string> list = {"a", "b", "c"};
    // The direction matters: sending item i to place perm[i] instead would give b, c, a.
    ApplyPermutation(list, {2, 0, 1});
    EXPECT_EQ(list, (std::vector<std::string>{"c", "a", "b"}));

    std::vector<std::unique_ptr<TStringObj>> owned;
    for (const char* s : {"a", "b", "c", "d"})
        owned.push_back(std::make_unique<TStringObj>(s));
    TStringObj* d = owned[3].get();
    ApplyPermutation(owned, {3, 1, 0, 2});
    EXPECT_EQ(Values(owned), (std::vector<std::string>{"d", "b", "a", "c"}));
    EXPECT_EQ(owned[0].get(), d);  // the same objects, moved

    // Item i becomes the former item perm[i].
    std::vector<int32_t> items = {10, 11, 12, 13, 14};
    TIntegerArray perm = {4, 2, 0, 1, 3};
    std::vector<int32_t> expected;
    for (int32_t p : perm)
        expected.push_back(items[static_cast<size_t>(p)]);
    ApplyPermutation(items, perm);
    EXPECT_EQ(items, expected);

    // Lists of 0 or 1 items are left alone whatever the permutation.
    std::vector<std::string> one = {"x"};
    ApplyPermutation(one, {});
    EXPECT_EQ(one, (std::vector<std::string>{"x"}));

    // A wrong permutation changes nothing.
    list = {"a", "b", "c"};
    // In turn: too short, an index given twice, an index past the end, and a negative one. The
    // list must be intact afterwards, so the check has to come before the first move.
    EXPECT_THROW(ApplyPermutation(list, {0, 1}), EAssertionFailed);
    EXPECT_THROW(ApplyPermutation(list, {0, 0, 1}), EAssertionFailed);
    EXPECT_THROW(ApplyPermutation(list, {0, 1, 3}), EAssertionFailed);
    EXPECT_THROW(ApplyPermutation(list, {-1, 1, 2}), EAssertionFailed);
    EXPECT_EQ(list, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(ListUtils, SmallRecords)
{
    const TIntegerPair p(3, -4);
    EXPECT_EQ(p.A, 3);
    EXPECT_EQ(p.B, -4);
    EXPECT_EQ(TStringObj("ё").Value, "ё");
    // 1 << 50 does not fit in 32 bits, so this shows that the full width is kept.
    EXPECT_EQ(TInt64Obj(int64_t{1} << 50).Value, int64_t{1} << 50);
}

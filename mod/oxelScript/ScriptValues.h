#pragma once
// Values of a running script. Scalars (integers, reals, Booleans, characters) are 64-bit
// slots; strings hold code points, so a Cyrillic letter is one character; arrays and records
// are composites owning their elements by value, so a script can build no cycles and
// everything it made is freed with its run. Every allocation a run makes is charged to the
// run's memory budget before it happens.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

namespace oxscript {

// Live bytes of one run against its limit, and the run's countdown to its next look at the
// clock: every allocation and release pays into it by size, so long copies and large
// variables bring that look nearer just as statements do.
struct TMemoryBudget {
    int64_t Used = 0;
    int64_t Limit = 0;
    int64_t Countdown = 0;
    int64_t Work = 0;  // paid by allocations and long operations since the last look

    void Charge(int64_t units)
    {
        Countdown -= units;
        Work += units;
    }
};

// Countdown units a block of this many bytes costs.
inline int64_t AllocationWork(size_t bytes)
{
    return 1 + static_cast<int64_t>(bytes >> 7);
}

// The budget of the run on this thread; null outside runs (the compiler's constants).
TMemoryBudget* CurrentBudget() noexcept;
void SetCurrentBudget(TMemoryBudget* budget) noexcept;
// Raises the run-time error that ends a run which asked for more than its budget.
[[noreturn]] void RaiseOutOfScriptMemory();

template <class T>
class TBudgetAllocator {
public:
    using value_type = T;

    TBudgetAllocator() noexcept = default;
    template <class U>
    TBudgetAllocator(const TBudgetAllocator<U>& /*other*/) noexcept
    {}

    T* allocate(size_t n)
    {
        if (n > SIZE_MAX / sizeof(T))
            RaiseOutOfScriptMemory();
        const size_t bytes = n * sizeof(T);
        if (TMemoryBudget* budget = CurrentBudget()) {
            if (static_cast<int64_t>(bytes) > budget->Limit - budget->Used)
                RaiseOutOfScriptMemory();
            budget->Used += static_cast<int64_t>(bytes);
            budget->Charge(AllocationWork(bytes));
        }
        return static_cast<T*>(::operator new(bytes));
    }

    void deallocate(T* p, size_t n) noexcept
    {
        if (TMemoryBudget* budget = CurrentBudget()) {
            budget->Used -= static_cast<int64_t>(n * sizeof(T));
            budget->Charge(AllocationWork(n * sizeof(T)));
        }
        ::operator delete(p);
    }

    template <class U>
    bool operator==(const TBudgetAllocator<U>& /*other*/) const noexcept
    {
        return true;
    }
};

using TScriptString =
    std::basic_string<char32_t, std::char_traits<char32_t>, TBudgetAllocator<char32_t>>;

struct TComposite;
using TScalarVector = std::vector<int64_t, TBudgetAllocator<int64_t>>;
using TStringVector = std::vector<TScriptString, TBudgetAllocator<TScriptString>>;
using TCompositeVector = std::vector<TComposite, TBudgetAllocator<TComposite>>;

// An array uses the one vector of its element kind; a record spreads its fields over the
// three by kind, in declaration order within each.
struct TComposite {
    TScalarVector S;
    TStringVector T;
    TCompositeVector C;
};

inline double AsDouble(int64_t slot)
{
    return std::bit_cast<double>(slot);
}

inline int64_t FromDouble(double value)
{
    return std::bit_cast<int64_t>(value);
}

}  // namespace oxscript

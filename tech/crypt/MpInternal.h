#pragma once
// Helpers shared by the big-integer units: allocation from the calling thread's pool and
// the magnitude of a handle as plain limbs.

#include <algorithm>
#include <cstddef>

#include "tech/crypt/MpArith.h"
#include "tech/crypt/MpKaratsuba.h"

namespace mpi {

// A zero integer of limbs limbs from the calling thread's pool.
PMPInteger NewInt(size_t limbs);

// Significant limbs; 0 for null or zero.
inline size_t Len(PMPInteger x)
{
    return x == nullptr ? 0 : mpk::Normalized(x->Limbs(), x->Count);
}

// -1, 0 or 1, whatever the sign field says about a magnitude of zero.
inline int SignOf(PMPInteger x)
{
    return Len(x) == 0 ? 0 : (x->Sign < 0 ? -1 : 1);
}

inline void FixSign(PMPInteger x, int sign)
{
    x->Sign = Len(x) == 0 ? 0 : sign;
}

// r := t, releasing r's old value.
inline void Put(PMPInteger& r, PMPInteger t)
{
    if (r != t)
        MPDealloc(r);
    r = t;
}

// A new integer with the value sign x a[0..n).
inline PMPInteger FromLimbs(const mpk::Limb* a, size_t n, int sign)
{
    n = mpk::Normalized(a, n);
    PMPInteger x = NewInt(std::max<size_t>(n, 1));
    std::copy(a, a + n, x->Limbs());
    FixSign(x, sign);
    return x;
}

// The magnitude of x in a working array of n limbs (n >= Len(x)).
inline mpk::TLittleEndianInteger Magnitude(PMPInteger x, size_t n)
{
    mpk::TLittleEndianInteger a(n);
    size_t len = Len(x);
    OX_ASSERT(len <= n);
    if (len > 0)
        std::copy(x->Limbs(), x->Limbs() + len, a.data());
    return a;
}

}  // namespace mpi

/*
 * Signed arithmetic on big integers, from addition and division up to greatest common divisors,
 * modular powers and inverses. The mpk routines work on bare limb magnitudes; the functions here
 * add signs, null and zero handling, and sizing. Most build the result in a separate integer and
 * hand it over with Put as the last step, so an output may be the same variable as an input. MPShr
 * and SetZero instead change the number in place and keep its limb count. Reduction goes through
 * LargeDiv, except in the Montgomery functions, which need an odd modulus, and MPPow2Mod, which
 * subtracts.
 */
#include "tech/crypt/MpArith.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "tech/crypt/MpInternal.h"

using mpk::Limb;
using mpk::TLittleEndianInteger;
using namespace mpi;

namespace {

// a + b for effective signs sa, sb.
PMPInteger AddSigned(PMPInteger a, int sa, PMPInteger b, int sb)
{
    // The signs come separately from the operands so that subtraction can pass b with its sign
    // negated and leave b itself alone. Zero operands are dealt with first, so the code below sees
    // only signs of 1 and -1.
    size_t na = Len(a), nb = Len(b);
    if (sb == 0)
        return FromLimbs(na ? a->Limbs() : nullptr, na, sa);
    if (sa == 0)
        return FromLimbs(b->Limbs(), nb, sb);
    if (sa == sb) {
        // The longer operand goes first, and the extra limb takes the final carry.
        if (na < nb) {
            std::swap(a, b);
            std::swap(na, nb);
        }
        PMPInteger r = NewInt(na + 1);
        r->Limbs()[na] = mpk::Add(r->Limbs(), a->Limbs(), na, b->Limbs(), nb);
        FixSign(r, sa);
        return r;
    }
    int cmp = mpk::Compare(a->Limbs(), na, b->Limbs(), nb);
    if (cmp == 0)
        return NewInt(1);
    // The smaller magnitude is subtracted from the larger so that no borrow is left over, and the
    // sign travels with the larger. For 5 + (-8) the operands swap, 8 - 5 = 3, and the result is
    // -3.
    if (cmp < 0) {
        std::swap(a, b);
        std::swap(na, nb);
        std::swap(sa, sb);
    }
    PMPInteger r = NewInt(na);
    mpk::Sub(r->Limbs(), a->Limbs(), na, b->Limbs(), nb);
    FixSign(r, sa);
    return r;
}

void SetZero(PMPInteger x)
{
    std::fill(x->Limbs(), x->Limbs() + x->Count, Limb{0});
    x->Sign = 0;
}

// A positive odd modulus for the Montgomery routines.
void RequireOddModulus(PMPInteger m)
{
    // The sign test comes first so that a zero or negative modulus is refused without reading its
    // limbs.
    if (SignOf(m) <= 0 || (m->Limbs()[0] & 1) == 0)
        throw EAssertionFailed("Montgomery arithmetic needs an odd positive modulus");
}

bool IsOne(PMPInteger x)
{
    return SignOf(x) > 0 && Len(x) == 1 && x->Limbs()[0] == 1;
}

}  // namespace

uint32_t MPMSB(PMPInteger x)
{
    // The result is the bit length: 0 for zero, 1 for 1, and 9 for 0x100 (64 - 55 leading zeros).
    // As a side effect, a number whose limbs are all zero gets its Sign set to 0.
    size_t n = Len(x);
    if (n == 0) {
        if (x != nullptr)
            x->Sign = 0;
        return 0;
    }
    return static_cast<uint32_t>(64 * n - static_cast<size_t>(__builtin_clzll(x->Limbs()[n - 1])));
}

int MPCompare(PMPInteger a, PMPInteger b, uint32_t shift)
{
    // One null operand gives INT_MAX whichever side it is on, so a caller testing for < 0 sees
    // "not less". Two nulls compare equal.
    if ((a == nullptr) != (b == nullptr))
        return INT_MAX;
    if (a == nullptr)
        return 0;
    int sa = SignOf(a), sb = SignOf(b);
    if (sa != sb)
        return sa < sb ? -1 : 1;
    if (sa == 0)
        return 0;
    // Compares a with b moved up by shift whole limbs, not bits. When the lengths agree, the top
    // limbs of a are compared with b, and any nonzero limb below them makes a larger: with shift
    // 1, a = {7, 5} (low limb first) is above b = {5}.
    size_t na = Len(a), nb = Len(b) + shift;
    int mag;
    if (na != nb) {
        mag = na < nb ? -1 : 1;
    } else {
        mag = mpk::Compare(a->Limbs() + shift, b->Limbs(), Len(b));
        if (mag == 0 && mpk::Normalized(a->Limbs(), shift) != 0)
            mag = 1;
    }
    // For two negative numbers the larger magnitude is the smaller value, so the sign flips the
    // result: -3 against -5 gives 1.
    return sa * mag;
}

// ---- arithmetic ----

void MPAdd(PMPInteger& x, PMPInteger y)
{
    Put(x, AddSigned(x, SignOf(x), y, SignOf(y)));
}

void MPAdd2(PMPInteger a, PMPInteger b, PMPInteger& r)
{
    Put(r, AddSigned(a, SignOf(a), b, SignOf(b)));
}

void MPSub(PMPInteger& x, PMPInteger y)
{
    Put(x, AddSigned(x, SignOf(x), y, -SignOf(y)));
}

void MPSub2(PMPInteger a, PMPInteger b, PMPInteger& r)
{
    Put(r, AddSigned(a, SignOf(a), b, -SignOf(b)));
}

void MPInc(PMPInteger& x)
{
    TMPVar one(IntToMPInt(1));
    MPAdd(x, one);
}

void MPDec(PMPInteger& x)
{
    TMPVar one(IntToMPInt(1));
    MPSub(x, one);
}

void MPDec2(PMPInteger x, PMPInteger& r)
{
    TMPVar one(IntToMPInt(1));
    MPSub2(x, one, r);
}

void MPMul(PMPInteger& x, PMPInteger y)
{
    MPMul2(x, y, x);
}

void MPMul2(PMPInteger a, PMPInteger b, PMPInteger& r)
{
    size_t na = Len(a), nb = Len(b);
    if (na == 0 || nb == 0) {
        Put(r, NewInt(1));
        return;
    }
    // A product never needs more than na + nb limbs. It is built apart from the operands, so r may
    // be a or b, as MPMul relies on.
    PMPInteger t = NewInt(na + nb);
    mpk::Mul(t->Limbs(), a->Limbs(), na, b->Limbs(), nb);
    FixSign(t, SignOf(a) * SignOf(b));
    Put(r, t);
}

void MPShl(PMPInteger& x, uint32_t bits)
{
    size_t n = Len(x);
    if (n == 0 || bits == 0)
        return;
    // Whole limbs are skipped first and the rest is a bit shift: 70 bits is one limb and 6 bits.
    // The extra top limb receives the bits pushed out of the highest one.
    size_t limbShift = bits / 64;
    PMPInteger t = NewInt(n + limbShift + 1);
    t->Limbs()[n + limbShift] = mpk::ShiftLeft(t->Limbs() + limbShift, x->Limbs(), n, bits % 64);
    FixSign(t, SignOf(x));
    Put(x, t);
}

void MPShr(PMPInteger x, uint32_t bits)
{
    // Shifts the magnitude, so negative numbers round toward zero: -5 shifted by 1 gives -2. The
    // pointer is passed by value, so the number must be changed where it is.
    size_t n = Len(x);
    if (n == 0 || bits == 0)
        return;
    Limb* l = x->Limbs();
    size_t limbShift = bits / 64;
    if (limbShift >= n) {
        SetZero(x);
        return;
    }
    mpk::ShiftRight(l, l + limbShift, n - limbShift, bits % 64);
    std::fill(l + n - limbShift, l + n, Limb{0});
    // The sign is set again because the shift may have left zero.
    FixSign(x, x->Sign);
}

void LargeDiv(PMPInteger& x, PMPInteger d, PMPInteger* q, bool shrink)
{
    // Leaves the remainder in x and, if q is given, the quotient in *q. Division works on
    // magnitudes first: the quotient gets the product of the signs and the remainder the sign of
    // x. With a negative divisor that result stands, so 7 by -3 gives quotient -2 and remainder 1.
    const size_t nd = Len(d);
    if (nd == 0)
        throw EMPError("Division by zero in LargeDiv.");
    const size_t nx = Len(x);
    const int sx = SignOf(x), sd = SignOf(d);
    TMPVar quot, rem;
    if (nx < nd) {
        quot = TMPVar(NewInt(1));
        rem = TMPVar(FromLimbs(nx ? x->Limbs() : nullptr, nx, sx));
    } else {
        TLittleEndianInteger ql(nx - nd + 1), rl(nd);
        mpk::DivRem(ql.data(), rl.data(), x->Limbs(), nx, d->Limbs(), nd);
        quot = TMPVar(FromLimbs(ql.data(), ql.size(), sx * sd));
        rem = TMPVar(FromLimbs(rl.data(), nd, sx));
    }
    // For -7 by 3 the magnitudes give quotient -2 and remainder -1; the correction turns them into
    // -3 and 2, and -3 * 3 + 2 = -7. The modular functions count on this to get results in [0, m).
    if (sd > 0 && SignOf(rem) < 0) {
        // Floor division: the remainder moves into [0, d), the quotient one step down.
        MPAdd(rem, d);
        MPDec(quot);
    }
    // Trims both results to the limbs they use, but keeps at least one so that zero still has a
    // limb.
    if (shrink) {
        MPRealloc(rem, static_cast<uint32_t>(std::max<size_t>(Len(rem), 1)), true);
        MPRealloc(quot, static_cast<uint32_t>(std::max<size_t>(Len(quot), 1)), true);
    }
    Put(x, rem.Release());
    if (q != nullptr)
        Put(*q, quot.Release());
}

void MPMod(PMPInteger& x, PMPInteger m)
{
    LargeDiv(x, m, nullptr, false);
}

void MPMod2(PMPInteger x, PMPInteger m, PMPInteger& r)
{
    TMPVar t(MPCopy(x));
    // A null copy is treated as zero.
    if (t.get() == nullptr)
        t = TMPVar(NewInt(1));
    LargeDiv(t, m, nullptr, false);
    Put(r, t.Release());
}

uint32_t MPDivByWord(PMPInteger x, uint32_t w, PMPInteger& q)
{
    if (w == 0)
        throw EMPError("Division by zero in LargeDiv.");
    // Unlike LargeDiv, this does not round down: the quotient is cut toward zero and the returned
    // remainder is that of the magnitude, so -7 by 3 gives -2 and returns 1.
    size_t n = Len(x);
    PMPInteger t = NewInt(std::max<size_t>(n, 1));
    Limb rem = n ? mpk::DivRem1(t->Limbs(), x->Limbs(), n, w) : 0;
    FixSign(t, SignOf(x));
    Put(q, t);
    return static_cast<uint32_t>(rem);
}

uint32_t MPModWord(PMPInteger x, uint32_t w)
{
    if (w == 0)
        throw EMPError("Division by zero in LargeDiv.");
    size_t n = Len(x);
    return n ? static_cast<uint32_t>(mpk::DivRem1(nullptr, x->Limbs(), n, w)) : 0;
}

// Removes factors of two and subtracts until the numbers meet. For 12 and 18 the common power of
// two is 1 and u becomes 3; v goes 18, 9, 6, 3, 0, and 3 shifted back by 1 gives 6.
void MPBinaryGCD(PMPInteger a, PMPInteger b, PMPInteger& g)
{
    if (SignOf(a) <= 0 || SignOf(b) <= 0)
        throw EMPError("Invalid argument for MPBinaryGCD");
    size_t n = std::max(Len(a), Len(b));
    TLittleEndianInteger u = Magnitude(a, n), v = Magnitude(b, n);
    // The argument must not be zero, or the scan would run past the last limb. Both inputs are
    // positive, and the main loop ends as soon as v reaches zero.
    auto trailingZeros = [n](const TLittleEndianInteger& x) {
        size_t z = 0, i = 0;
        while (i < n && x[i] == 0) {
            z += 64;
            ++i;
        }
        return z + static_cast<size_t>(__builtin_ctzll(x[i]));
    };
    auto shiftDown = [n](TLittleEndianInteger& x, size_t bits) {
        size_t limbs = bits / 64;
        if (limbs > 0) {
            std::copy(x.data() + limbs, x.data() + n, x.data());
            std::fill(x.data() + n - limbs, x.data() + n, Limb{0});
        }
        mpk::ShiftRight(x.data(), x.data(), n, static_cast<unsigned>(bits % 64));
    };
    size_t zu = trailingZeros(u), zv = trailingZeros(v);
    size_t common = std::min(zu, zv);
    shiftDown(u, zu);
    for (;;) {
        shiftDown(v, trailingZeros(v));
        // Both numbers are odd here, so with the smaller one in u the difference is even and not
        // negative, and the next pass can shift v down again.
        if (mpk::Compare(u.data(), v.data(), n) > 0)
            std::swap(u, v);
        mpk::Sub(v.data(), v.data(), n, u.data(), n);
        if (mpk::Normalized(v.data(), n) == 0)
            break;
    }
    TMPVar r(FromLimbs(u.data(), n, 1));
    MPShl(r, static_cast<uint32_t>(common));
    Put(g, r.Release());
}

int MPJacobi(PMPInteger a, PMPInteger n)
{
    if (SignOf(n) <= 0 || (n->Limbs()[0] & 1) == 0)
        throw EAssertionFailed("MPJacobi: the modulus must be odd and positive");
    // y stays odd and positive throughout, because only an x already freed of factors of two is
    // swapped into it.
    TMPVar x, y(MPCopy(n));
    MPMod2(a, n, x);
    int t = 1;
    while (Len(x) != 0) {
        while ((x->Limbs()[0] & 1) == 0) {
            MPShr(x, 1);
            // Taking a factor 2 out of x flips the sign when y is 3 or 5 modulo 8. For a = 2, n =
            // 3 this happens once and the result is -1.
            Limb r = y->Limbs()[0] & 7;
            if (r == 3 || r == 5)
                t = -t;
        }
        std::swap(static_cast<PMPInteger&>(x), static_cast<PMPInteger&>(y));
        // Quadratic reciprocity: exchanging the two flips the sign only when both are 3 modulo 4.
        if ((x->Limbs()[0] & 3) == 3 && (y->Limbs()[0] & 3) == 3)
            t = -t;
        MPMod(x, y);
    }
    // y has ended as the greatest common divisor, and the symbol is 0 unless that is 1.
    return IsOne(y) ? t : 0;
}

// ---- modular arithmetic ----

void MPMulMod(PMPInteger& x, PMPInteger y, PMPInteger m)
{
    MPMulMod2(x, y, m, x);
}

void MPMulMod2(PMPInteger a, PMPInteger b, PMPInteger m, PMPInteger& r)
{
    TMPVar t;
    MPMul2(a, b, t);
    LargeDiv(t, m, nullptr, false);
    Put(r, t.Release());
}

void MPExpMod(PMPInteger b, PMPInteger e, PMPInteger m, PMPInteger& r)
{
    if (SignOf(m) <= 0)
        throw EAssertionFailed("MPExpMod: the modulus must be positive");
    if (SignOf(e) < 0)
        throw EAssertionFailed("MPExpMod: the exponent must not be negative");
    TMPVar base, acc(IntToMPInt(1));
    MPMod2(b, m, base);
    // Reducing the starting 1 makes the result 0 when the modulus is 1, even for a zero exponent.
    MPMod(acc, m);
    const uint32_t bits = MPMSB(e);
    if (bits == 0) {
        Put(r, acc.Release());
        return;
    }
    // Sliding window method, which also accepts an even modulus. The table holds only odd powers,
    // so entry k is b^(2k+1) and a window value v is found at v >> 1.
    const int w = mpk::SlidingWindowWidth(bits);
    const size_t entries = size_t{1} << (w - 1);
    // Odd powers b, b^3, ..., b^(2^w - 1).
    std::vector<TMPVar> table;
    table.reserve(entries);
    table.emplace_back(MPCopy(base));
    TMPVar square;
    MPMulMod2(base, base, m, square);
    for (size_t i = 1; i < entries; ++i) {
        table.emplace_back();
        MPMulMod2(table[i - 1].get(), square, m, table[i]);
    }
    const Limb* el = e->Limbs();
    auto bit = [el](uint32_t i) { return (el[i / 64] >> (i % 64)) & 1; };
    uint32_t i = bits;
    while (i-- > 0) {
        if (bit(i) == 0) {
            MPMulMod2(acc, acc, m, acc);
            continue;
        }
        // A window covers at most w bits and is shortened until its lowest bit is set, which keeps
        // its value odd. With w = 3 and exponent 22 (10110b), the window 101 gives b^5, then one
        // squaring and a multiplication by b give b^11, and the last zero bit squares it to b^22.
        uint32_t j = i + 1 >= static_cast<uint32_t>(w) ? i + 1 - static_cast<uint32_t>(w) : 0;
        while (bit(j) == 0)
            ++j;
        uint32_t value = 0;
        for (uint32_t k = i + 1; k-- > j;)
            value = (value << 1) | static_cast<uint32_t>(bit(k));
        for (uint32_t k = j; k <= i; ++k)
            MPMulMod2(acc, acc, m, acc);
        MPMulMod2(acc, table[value >> 1].get(), m, acc);
        // The loop goes on with the bit below the window.
        i = j;
    }
    Put(r, acc.Release());
}

namespace {

// Chooses only which exponentiation of TMontgomery runs; preparation and result handling are
// shared.
enum class TExpKind { ConstTime, VarTime };

void ExpMont(PMPInteger b, PMPInteger e, PMPInteger m, PMPInteger& r, TExpKind kind)
{
    RequireOddModulus(m);
    if (SignOf(e) < 0)
        throw EAssertionFailed("MPExpModMont: the exponent must not be negative");
    const size_t n = Len(m);
    // Everything is 0 modulo 1, so this case is answered before the Montgomery context is set up.
    if (IsOne(m)) {
        Put(r, NewInt(1));
        return;
    }
    TMPVar reduced;
    MPMod2(b, m, reduced);
    mpk::TMontgomery mont(m->Limbs(), n);
    // The base is below m after the reduction and is padded to n limbs, the length the Montgomery
    // routines work with.
    TLittleEndianInteger base = Magnitude(reduced, n), out(n);
    mont.ToMont(base.data(), base.data());
    const size_t eBits = MPMSB(e);
    // A zero exponent still gets one limb.
    TLittleEndianInteger exp = Magnitude(e, std::max<size_t>((eBits + 63) / 64, 1));
    if (kind == TExpKind::ConstTime)
        mont.ExpConstTime(out.data(), base.data(), exp.data(), eBits);
    else
        mont.ExpVarTime(out.data(), base.data(), exp.data(), eBits);
    mont.FromMont(out.data(), out.data());
    // The result takes the limb count of the modulus, whatever its value; limbs above n stay zero.
    PMPInteger t = NewInt(m->Count);
    std::copy(out.data(), out.data() + n, t->Limbs());
    FixSign(t, 1);
    Put(r, t);
}

}  // namespace

void MPExpModMont(PMPInteger b, PMPInteger e, PMPInteger m, PMPInteger& r)
{
    ExpMont(b, e, m, r, TExpKind::ConstTime);
}

void MPExpModMontPublic(PMPInteger b, PMPInteger e, PMPInteger m, PMPInteger& r)
{
    ExpMont(b, e, m, r, TExpKind::VarTime);
}

void MPExpMod2(PMPInteger e, PMPInteger m, PMPInteger& r)
{
    RequireOddModulus(m);
    if (SignOf(e) < 0)
        throw EAssertionFailed("MPExpMod2: the exponent must not be negative");
    if (IsOne(m)) {
        Put(r, NewInt(1));
        return;
    }
    const size_t n = Len(m);
    mpk::TMontgomery mont(m->Limbs(), n);
    TLittleEndianInteger acc(n), doubled(n);
    // Starts from 1 in Montgomery form. Each exponent bit, highest first, squares, and a set bit
    // also doubles: for e = 5 (101b) the values are 2, 4, 32.
    std::copy(mont.One(), mont.One() + n, acc.data());
    const uint32_t bits = MPMSB(e);
    for (uint32_t i = bits; i-- > 0;) {
        mont.Sqr(acc.data(), acc.data());
        std::copy(acc.data(), acc.data() + n, doubled.data());
        mont.Double(doubled.data());
        // Keep the doubled value when the bit is set, without branching on it.
        Limb mask = 0 - ((e->Limbs()[i / 64] >> (i % 64)) & 1);
        for (size_t k = 0; k < n; ++k)
            acc[k] = (doubled[k] & mask) | (acc[k] & ~mask);
    }
    mont.FromMont(acc.data(), acc.data());
    PMPInteger t = NewInt(m->Count);
    std::copy(acc.data(), acc.data() + n, t->Limbs());
    FixSign(t, 1);
    Put(r, t);
}

void MPExpModWord(uint32_t w, PMPInteger e, PMPInteger m, PMPInteger& r)
{
    TMPVar base(NewInt(1));
    base->Limbs()[0] = w;
    FixSign(base, 1);
    MPExpModMont(base, e, m, r);
}

void MPPow2Mod(uint32_t e, PMPInteger m, PMPInteger& r)
{
    if (SignOf(m) <= 0)
        throw EAssertionFailed("MPPow2Mod: the modulus must be positive");
    const size_t n = Len(m);
    const Limb* ml = m->Limbs();
    TLittleEndianInteger acc(n);
    acc[0] = 1;
    if (mpk::Compare(acc.data(), ml, n) >= 0)
        acc[0] = 0;  // m = 1
    // Takes e doublings, so the running time grows with e itself, but the modulus may be even. acc
    // stays below m, so a doubled value is below 2m and one subtraction is enough. For m = 7 and e
    // = 4: 1, 2, 4, 1, 2.
    for (uint32_t i = 0; i < e; ++i) {
        Limb carry = mpk::ShiftLeft(acc.data(), acc.data(), n, 1);
        // A carry means the doubled value no longer fits in n limbs and is certainly above m; the
        // borrow of the subtraction cancels it.
        if (carry != 0 || mpk::Compare(acc.data(), ml, n) >= 0)
            mpk::Sub(acc.data(), acc.data(), n, ml, n);
    }
    Put(r, FromLimbs(acc.data(), n, 1));
}

void MPInvMod(PMPInteger a, PMPInteger m, PMPInteger& r)
{
    bool found = false;
    TMPVar result;
    if (SignOf(m) > 0) {
        // Extended Euclid keeping only the coefficient of a.
        TMPVar r0(MPCopy(m)), r1, t0(IntToMPInt(0)), t1(IntToMPInt(1)), q, tmp;
        MPMod2(a, m, r1);
        // On each pass r0 = t0 * a and r1 = t1 * a modulo m, so both pairs must be swapped
        // together. For a = 3, m = 7, r0 goes 7, 3, 1 and t0 goes 0, 1, -2; the final reduction
        // turns -2 into 5, and 3 * 5 = 15 = 1 mod 7.
        while (Len(r1) != 0) {
            LargeDiv(r0, r1, &static_cast<PMPInteger&>(q), false);
            std::swap(static_cast<PMPInteger&>(r0), static_cast<PMPInteger&>(r1));
            MPMul2(q, t1, tmp);
            MPSub2(t0, tmp, tmp);
            std::swap(static_cast<PMPInteger&>(t0), static_cast<PMPInteger&>(t1));
            std::swap(static_cast<PMPInteger&>(t1), static_cast<PMPInteger&>(tmp));
        }
        // r0 is now the greatest common divisor of a and m; an inverse exists only when it is 1.
        if (IsOne(r0)) {
            found = true;
            MPMod2(t0, m, result);
        } else if (IsOne(m)) {
            found = true;  // everything is 0 mod 1, and 0 is its own inverse there
            result = TMPVar(NewInt(1));
        }
    }
    // Without an inverse, or with a modulus that is not positive, nothing is raised: an existing r
    // is set to zero and a null r stays null, so callers have to check for both.
    if (found)
        Put(r, result.Release());
    else if (r != nullptr)
        SetZero(r);
}

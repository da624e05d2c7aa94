/*
 * Calculates with unsigned numbers held as little-endian arrays of 64-bit limbs. The plain
 * routines hand carries and borrows back to their caller, and the long product and the division
 * are built from them. The TMontgomery constructor derives its constants with DivRem and chooses
 * kernels by the length of the modulus; Mul, Sqr and Reduce go through those pointers, and both
 * exponentiations are chains of Mul and Sqr over a table of powers. The kernels share the object's
 * scratch_ array, which even const methods may write, so one object must not serve two threads at
 * once. Temporary numbers live in TLittleEndianInteger and are wiped as they go out of scope.
 */
#include "tech/crypt/MpKaratsuba.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

#include "tech/core/Exceptions.h"
#include "tech/crypt/MpMulx.h"
#include "tech/crypt/SecUtils.h"

namespace mpk {

// ---- TLittleEndianInteger ----

TLittleEndianInteger::TLittleEndianInteger(size_t n) : p_(new Limb[n > 0 ? n : 1]()), n_(n) {}

TLittleEndianInteger::~TLittleEndianInteger()
{
    // The pointer is null after default construction or after being moved from, and then there is
    // nothing to wipe.
    if (p_)
        WipeMemory(p_.get(), static_cast<int64_t>(n_ * sizeof(Limb)));
}

// The source's length is set to zero along with its pointer, so size() of a moved-from object
// never promises limbs that are gone.
TLittleEndianInteger::TLittleEndianInteger(TLittleEndianInteger&& other) noexcept
    : p_(std::move(other.p_)), n_(std::exchange(other.n_, 0))
{}

TLittleEndianInteger& TLittleEndianInteger::operator=(TLittleEndianInteger&& other) noexcept
{
    // Without this test a self-move would wipe the live value.
    if (this != &other) {
        // The old limbs must be wiped before the pointer assignment below, which frees them.
        if (p_)
            WipeMemory(p_.get(), static_cast<int64_t>(n_ * sizeof(Limb)));
        p_ = std::move(other.p_);
        n_ = std::exchange(other.n_, 0);
    }
    return *this;
}

// ---- plain limb arithmetic ----

size_t Normalized(const Limb* a, size_t n)
{
    while (n > 0 && a[n - 1] == 0)
        --n;
    return n;
}

int Compare(const Limb* a, const Limb* b, size_t n)
{
    // The highest differing limb decides. The early return makes the time depend on the values.
    for (size_t i = n; i-- > 0;)
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    return 0;
}

int Compare(const Limb* a, size_t na, const Limb* b, size_t nb)
{
    // Stripping leading zero limbs first lets the lengths alone decide whenever they differ.
    na = Normalized(a, na);
    nb = Normalized(b, nb);
    if (na != nb)
        return na < nb ? -1 : 1;
    return Compare(a, b, na);
}

Limb Add(Limb* r, const Limb* a, size_t na, const Limb* b, size_t nb)
{
    Limb carry = 0;
    size_t i = 0;
    for (; i < nb; ++i) {
        // The sum is at most 2(2^64 - 1) + 1 = 2^65 - 1, so the carry is 0 or 1.
        DLimb s = static_cast<DLimb>(a[i]) + b[i] + carry;
        r[i] = static_cast<Limb>(s);
        carry = static_cast<Limb>(s >> 64);
    }
    for (; i < na; ++i) {
        Limb s = a[i] + carry;
        // The sum wraps only when a[i] is all ones and the carry is 1; it is then 0, which is less
        // than the carry. With no carry the test is always false.
        carry = s < carry;
        r[i] = s;
    }
    return carry;
}

Limb Sub(Limb* r, const Limb* a, size_t na, const Limb* b, size_t nb)
{
    Limb borrow = 0;
    size_t i = 0;
    for (; i < nb; ++i) {
        DLimb d = static_cast<DLimb>(a[i]) - b[i] - borrow;
        r[i] = static_cast<Limb>(d);
        // A negative difference wraps modulo 2^128 and fills the high half with ones, so its
        // lowest bit is the borrow.
        borrow = static_cast<Limb>(d >> 64) & 1;
    }
    for (; i < na; ++i) {
        // Keeps the old limb for the borrow test, since r may be a and the next statement
        // overwrites it.
        Limb ai = a[i];
        r[i] = ai - borrow;
        borrow = ai < borrow;
    }
    return borrow;
}

Limb Mul1(Limb* r, const Limb* a, size_t n, Limb b)
{
    Limb carry = 0;
    for (size_t i = 0; i < n; ++i) {
        DLimb p = static_cast<DLimb>(a[i]) * b + carry;
        r[i] = static_cast<Limb>(p);
        carry = static_cast<Limb>(p >> 64);
    }
    return carry;
}

Limb MulAdd1(Limb* r, const Limb* a, size_t n, Limb b)
{
    Limb carry = 0;
    for (size_t i = 0; i < n; ++i) {
        // Cannot overflow: (B-1)^2 + 2(B-1) = B^2 - 1 for B = 2^64, which is exactly the largest
        // 128-bit value.
        DLimb p = static_cast<DLimb>(a[i]) * b + r[i] + carry;
        r[i] = static_cast<Limb>(p);
        carry = static_cast<Limb>(p >> 64);
    }
    return carry;
}

Limb MulSub1(Limb* r, const Limb* a, size_t n, Limb b)
{
    Limb borrow = 0;
    for (size_t i = 0; i < n; ++i) {
        DLimb p = static_cast<DLimb>(a[i]) * b + borrow;
        Limb lo = static_cast<Limb>(p);
        // The extra one cannot overflow the borrow: the high half of p reaches 2^64 - 1 only when
        // its low half is 0, and then the comparison is false.
        borrow = static_cast<Limb>(p >> 64) + (r[i] < lo);
        r[i] -= lo;
    }
    return borrow;
}

namespace {

// Below this many limbs the schoolbook product beats Karatsuba's extra additions.
constexpr size_t kKaratsubaThreshold = 32;

// Each row adds into the na limbs already written and stores its carry in the next fresh limb, so
// r needs no clearing beforehand. Needs nb >= 1.
void MulSchoolbook(Limb* r, const Limb* a, size_t na, const Limb* b, size_t nb)
{
    r[na] = Mul1(r, a, na, b[0]);
    for (size_t j = 1; j < nb; ++j)
        r[na + j] = MulAdd1(r + j, a, na, b[j]);
}

// r[0..2n) = a * b for operands of n limbs each.
void MulKaratsuba(Limb* r, const Limb* a, const Limb* b, size_t n)
{
    // Also ends the recursion. The middle product has hi + 1 limbs, which is less than n at this
    // size: n = 32 gives 17.
    if (n < kKaratsubaThreshold) {
        MulSchoolbook(r, a, n, b, n);
        return;
    }
    // For odd n the high half is the longer one: n = 33 gives h = 16 and hi = 17, so z0 fills
    // r[0..32) and z2 fills r[32..66).
    const size_t h = n / 2, hi = n - h;
    MulKaratsuba(r, a, b, h);                   // z0 = a0 b0 in r[0..2h)
    MulKaratsuba(r + 2 * h, a + h, b + h, hi);  // z2 = a1 b1 in r[2h..2n)
    // The half sums can carry out of hi limbs, so each gets one limb more, and their product z1
    // gets two more than 2 hi.
    TLittleEndianInteger sa(hi + 1), sb(hi + 1), z1(2 * hi + 2);
    sa[hi] = Add(sa.data(), a + h, hi, a, h);
    sb[hi] = Add(sb.data(), b + h, hi, b, h);
    MulKaratsuba(z1.data(), sa.data(), sb.data(), hi + 1);
    // z1 - z0 - z2 = a0 b1 + a1 b0 < 2 B^n fits n + 1 limbs.
    Sub(z1.data(), z1.data(), 2 * hi + 2, r, 2 * h);
    Sub(z1.data(), z1.data(), 2 * hi + 2, r + 2 * h, 2 * hi);
    // Adds the middle term at weight B^h. It overwrites parts of z0 and z2, so both subtractions
    // have to be done by now. No carry is lost, because the whole product fits 2n limbs.
    Add(r + h, r + h, 2 * n - h, z1.data(), n + 1);
}

}  // namespace

void Mul(Limb* r, const Limb* a, size_t na, const Limb* b, size_t nb)
{
    // From here on a is the longer operand, as the slicing and the schoolbook rows expect.
    if (na < nb) {
        std::swap(a, b);
        std::swap(na, nb);
    }
    if (nb == 0) {
        std::fill(r, r + na, Limb{0});
        return;
    }
    if (nb < kKaratsubaThreshold) {
        MulSchoolbook(r, a, na, b, nb);
        return;
    }
    // Long operands: Karatsuba on slices of a as long as b, added in place.
    std::fill(r, r + na + nb, Limb{0});
    // For na = 100 and nb = 40 the slices start at 0, 40 and 80 with lengths 40, 40 and 20. The
    // last one is shorter than b and goes through the schoolbook product, filling only 60 limbs of
    // part.
    TLittleEndianInteger part(2 * nb);
    for (size_t off = 0; off < na; off += nb) {
        size_t len = std::min(nb, na - off);
        if (len == nb)
            MulKaratsuba(part.data(), a + off, b, nb);
        else
            MulSchoolbook(part.data(), b, nb, a + off, len);
        // The addition runs to the end of r so that a carry can travel all the way up. The running
        // sum never exceeds the full product, so nothing is carried out of r.
        Add(r + off, r + off, na + nb - off, part.data(), len + nb);
    }
}

Limb ShiftLeft(Limb* r, const Limb* a, size_t n, unsigned bits)
{
    // A zero shift is handled apart because the loop would shift a limb by 64, which is undefined.
    if (bits == 0) {
        std::memmove(r, a, n * sizeof(Limb));
        return 0;
    }
    Limb out = 0;
    for (size_t i = 0; i < n; ++i) {
        Limb v = a[i];
        r[i] = (v << bits) | out;
        out = v >> (64 - bits);
    }
    return out;
}

void ShiftRight(Limb* r, const Limb* a, size_t n, unsigned bits)
{
    if (bits == 0) {
        std::memmove(r, a, n * sizeof(Limb));
        return;
    }
    // Goes upwards so that with r equal to a the limb a[i + 1] is still unchanged when it is read.
    for (size_t i = 0; i < n; ++i) {
        Limb hi = i + 1 < n ? a[i + 1] : 0;
        r[i] = (a[i] >> bits) | (hi << (64 - bits));
    }
}

Limb DivRem1(Limb* q, const Limb* a, size_t n, Limb d)
{
    OX_ASSERT(d != 0);
    Limb rem = 0;
    // The remainder stays below d, hence below 2^32, so remainder and next half limb fit one
    // 64-bit dividend and each partial quotient fits 32 bits. Dividing 2^64 by 3, the top limb
    // leaves remainder 1, then both halves of the low limb give 0x55555555 and remainder 1.
    if (d <= 0xFFFFFFFFu) {
        // Two native 64-bit divisions per limb instead of a 128-bit one.
        for (size_t i = n; i-- > 0;) {
            Limb v = a[i];
            Limb hiPart = (rem << 32) | (v >> 32);
            Limb q1 = hiPart / d;
            rem = hiPart % d;
            Limb loPart = (rem << 32) | (v & 0xFFFFFFFFu);
            Limb q0 = loPart / d;
            rem = loPart % d;
            if (q != nullptr)
                q[i] = (q1 << 32) | q0;
        }
        return rem;
    }
    for (size_t i = n; i-- > 0;) {
        // As rem < d, the quotient of this two-limb value fits one limb.
        DLimb cur = (static_cast<DLimb>(rem) << 64) | a[i];
        Limb qi = static_cast<Limb>(cur / d);
        rem = static_cast<Limb>(cur - static_cast<DLimb>(qi) * d);
        if (q != nullptr)
            q[i] = qi;
    }
    return rem;
}

void DivRem(Limb* q, Limb* r, const Limb* a, size_t na, const Limb* d, size_t nd)
{
    OX_ASSERT(nd >= 1 && d[nd - 1] != 0 && na >= nd);
    // The general path looks at the divisor's two top limbs, so a single limb has to go elsewhere.
    if (nd == 1) {
        r[0] = DivRem1(q, a, na, d[0]);
        return;
    }
    // Knuth's algorithm D with the divisor normalised so that its top bit is set.
    const unsigned s = static_cast<unsigned>(__builtin_clzll(d[nd - 1]));
    // The dividend gets one limb more for the bits that normalising shifts out of its top.
    // Quotient and remainder scale predictably: the quotient is unchanged and the remainder comes
    // out shifted by s.
    TLittleEndianInteger vn(nd), un(na + 1);
    ShiftLeft(vn.data(), d, nd, s);
    un[na] = ShiftLeft(un.data(), a, na, s);
    const Limb vTop = vn[nd - 1], vNext = vn[nd - 2];
    constexpr DLimb kBase = static_cast<DLimb>(1) << 64;
    for (size_t j = na - nd + 1; j-- > 0;) {
        DLimb num = (static_cast<DLimb>(un[j + nd]) << 64) | un[j + nd - 1];
        DLimb qhat = num / vTop;
        DLimb rhat = num - qhat * vTop;
        // Lowers the estimate while it exceeds a limb or disagrees with the divisor's second limb.
        // Once rhat reaches 2^64 the second test could no longer hold, and shifting rhat would
        // lose bits, hence the break. Afterwards qhat is either the true digit or one above it.
        while (qhat >= kBase ||
               qhat * vNext > ((rhat << 64) | static_cast<DLimb>(un[j + nd - 2]))) {
            --qhat;
            rhat += vTop;
            if (rhat >= kBase)
                break;
        }
        Limb qd = static_cast<Limb>(qhat);
        Limb borrow = MulSub1(un.data() + j, vn.data(), nd, qd);
        Limb top = un[j + nd];
        un[j + nd] = top - borrow;
        if (top < borrow) {
            // The estimate was one too large: add the divisor back.
            --qd;
            // The carry out of this addition cancels the wrap that the subtraction left in the top
            // limb.
            un[j + nd] += Add(un.data() + j, un.data() + j, nd, vn.data(), nd);
        }
        if (q != nullptr)
            q[j] = qd;
    }
    // What remains in un is the remainder still shifted left by s, so it is shifted back.
    ShiftRight(r, un.data(), nd, s);
    if (s != 0)
        r[nd - 1] |= un[nd] << (64 - s);
}

// ---- Montgomery kernels ----

namespace {

#if defined(__x86_64__) && defined(__GNUC__)
#define OX_MP_MAC_ASM 1
#endif

// (t2:t1:t0) += a * b
__attribute__((always_inline)) inline void Mac(Limb& t0, Limb& t1, Limb& t2, Limb a, Limb b)
{
#ifdef OX_MP_MAC_ASM
    // mulq takes one factor from rax and leaves the product in rdx:rax, so a is declared as both
    // input and output. The three additions form a single carry chain and must stay together in
    // this order.
    asm("mulq %[b]\n\t"
        "addq %%rax, %[t0]\n\t"
        "adcq %%rdx, %[t1]\n\t"
        "adcq $0, %[t2]"
        : [t0] "+r"(t0), [t1] "+r"(t1), [t2] "+r"(t2), "+a"(a)
        : [b] "r"(b)  // a memory operand would make clang spill
        : "rdx", "cc");
#else
    DLimb p = static_cast<DLimb>(a) * b;
    DLimb s = ((static_cast<DLimb>(t1) << 64) | t0) + p;
    // The 128-bit sum has wrapped exactly when it is smaller than the addend.
    t2 += s < p;
    t0 = static_cast<Limb>(s);
    t1 = static_cast<Limb>(s >> 64);
#endif
}

// (t2:t1:t0) += (u2:u1:u0)
__attribute__((always_inline)) inline void Acc3(Limb& t0, Limb& t1, Limb& t2, Limb u0, Limb u1,
                                                Limb u2)
{
    DLimb u = (static_cast<DLimb>(u1) << 64) | u0;
    DLimb s = ((static_cast<DLimb>(t1) << 64) | t0) + u;
    t2 += u2 + (s < u);
    t0 = static_cast<Limb>(s);
    t1 = static_cast<Limb>(s >> 64);
}

// Keeps the compiler from turning a mask computation back into a branch.
__attribute__((always_inline)) inline Limb Opaque(Limb x)
{
    // The empty assembly claims to modify x, so the compiler can assume nothing about its value
    // afterwards.
    asm("" : "+r"(x));
    return x;
}

// r -= m when carry is set or r >= m, without a branch on the values.
__attribute__((always_inline)) inline void CondSubtract(Limb* r, const Limb* m, size_t n,
                                                        Limb carry)
{
    // The first pass only finds the borrow of r - m; the second always subtracts, either m or
    // zero. The value with its carry must be below 2m, since m is taken off at most once.
    Limb borrow = 0;
    for (size_t i = 0; i < n; ++i) {
        DLimb d = static_cast<DLimb>(r[i]) - m[i] - borrow;
        borrow = static_cast<Limb>(d >> 64) & 1;
    }
    // All ones when the carry is set or r - m did not borrow. With one limb, r = 5 and m = 7
    // borrow: without a carry the mask is 0 and r stays 5, with a carry 7 is subtracted and the
    // wrap uses up the carry.
    Limb mask = Opaque(0 - (carry | (borrow ^ 1)));
    borrow = 0;
    for (size_t i = 0; i < n; ++i) {
        DLimb d = static_cast<DLimb>(r[i]) - (m[i] & mask) - borrow;
        r[i] = static_cast<Limb>(d);
        borrow = static_cast<Limb>(d >> 64) & 1;
    }
}

// Each index is passed as an integral_constant, so the body can use it as a constant expression
// for array positions and nested bounds.
template <int B, class F, int... I>
__attribute__((always_inline)) inline void UnrollSequence(F& f, std::integer_sequence<int, I...>)
{
    (f(std::integral_constant<int, B + I>{}), ...);
}

// f(B), f(B + 1), ..., f(E - 1) as straight-line code. One fold, not a recursion: each step of a
// recursion would be a function of its own holding the rest inlined, which makes the compiler's
// work cubic in the number of limbs.
template <int B, int E, class F>
__attribute__((always_inline)) inline void Unroll(F&& f)
{
    if constexpr (B < E)
        UnrollSequence<B>(f, std::make_integer_sequence<int, E - B>{});
}

// Product scanning with the reduction interleaved: column by column, the accumulator
// (t2:t1:t0) collects a[j] b[i-j] and mm[j] m[i-j]; mm[i] zeroes the low limb of column i.
template <int N>
void MontMulFixed(Limb* r, const Limb* a, const Limb* b, const Limb* m, Limb n0, size_t, Limb*)
{
    Limb mm[N];
    Limb t0 = 0, t1 = 0, t2 = 0;
    Unroll<0, N>([&](auto I) __attribute__((always_inline)) {
        constexpr int i = I;
        Unroll<0, i>([&](auto J) __attribute__((always_inline)) {
            constexpr int j = J;
            Mac(t0, t1, t2, a[j], b[i - j]);
            Mac(t0, t1, t2, mm[j], m[i - j]);
        });
        Mac(t0, t1, t2, a[i], b[0]);
        // Chosen so that t0 + qi m[0] is 0 modulo 2^64. For m[0] = 3, n0 is 0x5555555555555555;
        // with t0 = 1 the product qi m[0] is 2^64 - 1, and adding t0 leaves a zero limb and a
        // carry.
        Limb qi = t0 * n0;
        mm[i] = qi;
        Mac(t0, t1, t2, qi, m[0]);
        // The low limb is now zero, so dropping it divides by 2^64 exactly; n such steps give the
        // division by R.
        t0 = t1;
        t1 = t2;
        t2 = 0;
    });
    Unroll<N, 2 * N - 1>([&](auto I) __attribute__((always_inline)) {
        constexpr int i = I;
        Unroll<i - N + 1, N>([&](auto J) __attribute__((always_inline)) {
            constexpr int j = J;
            Mac(t0, t1, t2, a[j], b[i - j]);
            Mac(t0, t1, t2, mm[j], m[i - j]);
        });
        // Later columns read only a and b limbs above index i - N, so this store is harmless when
        // r is a or b.
        r[i - N] = t0;
        t0 = t1;
        t1 = t2;
        t2 = 0;
    });
    r[N - 1] = t0;
    // For a b < m R the result before this step is below 2m, with t1 as its carry limb, so one
    // conditional subtraction completes the reduction.
    CondSubtract(r, m, N, t1);
}

// Squares count each cross product once and add it twice.
template <int N>
void MontSqrFixed(Limb* r, const Limb* a, const Limb* m, Limb n0, size_t, Limb*)
{
    Limb mm[N];
    Limb t0 = 0, t1 = 0, t2 = 0;
    Unroll<0, 2 * N - 1>([&](auto K) __attribute__((always_inline)) {
        constexpr int k = K;
        // Column k pairs a[i] with a[k - i] for i < k - i. With N = 4, column 5 has only a[2]
        // a[3], while column 4 has a[1] a[3] and the single square a[2]^2.
        constexpr int lo = k < N ? 0 : k - N + 1;
        Limb u0 = 0, u1 = 0, u2 = 0;
        Unroll<lo, (k + 1) / 2>([&](auto I) __attribute__((always_inline)) {
            constexpr int i = I;
            Mac(u0, u1, u2, a[i], a[k - i]);
        });
        // The cross products are gathered apart because only they count twice; the square on the
        // diagonal and the reduction terms go straight into the main accumulator.
        Acc3(t0, t1, t2, u0, u1, u2);
        Acc3(t0, t1, t2, u0, u1, u2);
        if constexpr (k % 2 == 0)
            Mac(t0, t1, t2, a[k / 2], a[k / 2]);
        if constexpr (k < N) {
            Unroll<0, k>([&](auto J) __attribute__((always_inline)) {
                constexpr int j = J;
                Mac(t0, t1, t2, mm[j], m[k - j]);
            });
            Limb qk = t0 * n0;
            mm[k] = qk;
            Mac(t0, t1, t2, qk, m[0]);
        } else {
            Unroll<k - N + 1, N>([&](auto J) __attribute__((always_inline)) {
                constexpr int j = J;
                Mac(t0, t1, t2, mm[j], m[k - j]);
            });
            r[k - N] = t0;
        }
        t0 = t1;
        t1 = t2;
        t2 = 0;
    });
    r[N - 1] = t0;
    CondSubtract(r, m, N, t1);
}

// The same column scheme as MontMulFixed with run-time bounds, for lengths that have no unrolled
// kernel. The caller's mm must hold n limbs.
void MontMulGeneric(Limb* r, const Limb* a, const Limb* b, const Limb* m, Limb n0, size_t n,
                    Limb* mm)
{
    Limb t0 = 0, t1 = 0, t2 = 0;
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < i; ++j) {
            Mac(t0, t1, t2, a[j], b[i - j]);
            Mac(t0, t1, t2, mm[j], m[i - j]);
        }
        Mac(t0, t1, t2, a[i], b[0]);
        Limb qi = t0 * n0;
        mm[i] = qi;
        Mac(t0, t1, t2, qi, m[0]);
        t0 = t1;
        t1 = t2;
        t2 = 0;
    }
    for (size_t i = n; i < 2 * n - 1; ++i) {
        for (size_t j = i - n + 1; j < n; ++j) {
            Mac(t0, t1, t2, a[j], b[i - j]);
            Mac(t0, t1, t2, mm[j], m[i - j]);
        }
        r[i - n] = t0;
        t0 = t1;
        t1 = t2;
        t2 = 0;
    }
    r[n - 1] = t0;
    CondSubtract(r, m, n, t1);
}

void MontSqrGeneric(Limb* r, const Limb* a, const Limb* m, Limb n0, size_t n, Limb* mm)
{
    MontMulGeneric(r, a, a, m, n0, n, mm);
}

// r = t / R mod m for t of 2n limbs, t < m R.
void MontRedc(Limb* r, const Limb* t, const Limb* m, Limb n0, size_t n, Limb* mm)
{
    Limb t0 = 0, t1 = 0, t2 = 0;
    for (size_t i = 0; i < n; ++i) {
        // Here the product already exists, so each column starts from its limb of t and adds only
        // the multiples of m.
        Acc3(t0, t1, t2, t[i], 0, 0);
        for (size_t j = 0; j < i; ++j)
            Mac(t0, t1, t2, mm[j], m[i - j]);
        Limb qi = t0 * n0;
        mm[i] = qi;
        Mac(t0, t1, t2, qi, m[0]);
        t0 = t1;
        t1 = t2;
        t2 = 0;
    }
    for (size_t i = n; i < 2 * n; ++i) {
        Acc3(t0, t1, t2, t[i], 0, 0);
        for (size_t j = i - n + 1; j < n; ++j)
            Mac(t0, t1, t2, mm[j], m[i - j]);
        r[i - n] = t0;
        t0 = t1;
        t1 = t2;
        t2 = 0;
    }
    // The loop above also handled column 2n - 1, so after its last shift the carry is in t0, not
    // in t1 as in the product kernels.
    CondSubtract(r, m, n, t0);
}

// The processor's kernels for 16 limbs: the double-width product, then its reduction.
void MontMulMulx16(Limb* r, const Limb* a, const Limb* b, const Limb* m, Limb n0, size_t, Limb* t)
{
    // The whole product goes to t, which needs 32 limbs, before r is touched, so r may be a or b.
    mulx16::Mul(t, a, b);
    mulx16::Redc(r, t, m, n0);
}

void MontSqrMulx16(Limb* r, const Limb* a, const Limb* m, Limb n0, size_t, Limb* t)
{
    mulx16::Sqr(t, a);
    mulx16::Redc(r, t, m, n0);
}

// Matches the widest window FixedWindowWidth returns: 2^6 entries.
constexpr size_t kMaxTableEntries = 64;

// Picks table[index] (entries of n limbs) reading every entry, so that the memory access
// pattern does not depend on the index.
void SelectConstTime(Limb* out, const Limb* table, size_t entries, size_t n, size_t index)
{
    // The scan is a tenth of an exponentiation: eight limbs at a time stay in vector
    // registers while every entry passes by.
    typedef Limb TPair __attribute__((vector_size(16)));
    Limb masks[kMaxTableEntries];
    OX_ASSERT(entries <= kMaxTableEntries);
    for (size_t e = 0; e < entries; ++e) {
        Limb x = static_cast<Limb>(e ^ index);
        // For x = 0 the subtraction wraps and sets the top bit, giving a mask of all ones; any
        // other x is a small number whose top bit stays clear. With index 5, entry 5 is kept and
        // entry 4 (x = 1) gets mask 0.
        masks[e] = Opaque(0 - ((x - 1) >> 63));
    }
    size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        TPair a0 = {}, a1 = {}, a2 = {}, a3 = {};
        for (size_t e = 0; e < entries; ++e) {
            const TPair m = {masks[e], masks[e]};
            const Limb* src = table + e * n + k;
            TPair v0, v1, v2, v3;
            std::memcpy(&v0, src, sizeof v0);
            std::memcpy(&v1, src + 2, sizeof v1);
            std::memcpy(&v2, src + 4, sizeof v2);
            std::memcpy(&v3, src + 6, sizeof v3);
            a0 |= v0 & m;
            a1 |= v1 & m;
            a2 |= v2 & m;
            a3 |= v3 & m;
        }
        std::memcpy(out + k, &a0, sizeof a0);
        std::memcpy(out + k + 2, &a1, sizeof a1);
        std::memcpy(out + k + 4, &a2, sizeof a2);
        std::memcpy(out + k + 6, &a3, sizeof a3);
    }
    // Takes the limbs left over by the groups of eight, such as the last one of 17.
    for (; k < n; ++k) {
        Limb acc = 0;
        for (size_t e = 0; e < entries; ++e)
            acc |= table[e * n + k] & masks[e];
        out[k] = acc;
    }
}

Limb ExponentBits(const Limb* e, size_t eLimbs, size_t pos, unsigned width)
{
    size_t li = pos / 64;
    unsigned bi = static_cast<unsigned>(pos % 64);
    Limb v = li < eLimbs ? e[li] >> bi : 0;
    // The window runs into the next limb. For pos = 62 and width = 5, two bits come from e[0] and
    // three from e[1] shifted left by 2. The condition implies bi > 0 for the widths in use, so
    // the shift stays below 64. Only the position decides the branch, not the exponent's bits.
    if (bi + width > 64 && li + 1 < eLimbs)
        v |= e[li + 1] << (64 - bi);
    return v & ((Limb{1} << width) - 1);
}

// Weighs the 2^w - 2 products that fill the table against one product per later window. At 1024
// bits width 4 costs 14 + 255 = 269 products and width 5 costs 30 + 204 = 234, though each
// doubling of the table also doubles every scan.
unsigned FixedWindowWidth(size_t bits)
{
    if (bits <= 8)
        return 1;
    if (bits <= 40)
        return 3;
    if (bits <= 240)
        return 4;
    if (bits <= 1500)
        return 5;
    return 6;
}

}  // namespace

// Only odd powers are stored, 2^(w-1) of them, so a window can be one bit wider here for the same
// table: 1024 bits get 6 against 5 in FixedWindowWidth, with 32 entries either way.
int SlidingWindowWidth(size_t bits)
{
    if (bits < 19)
        return 1;
    if (bits <= 48)
        return 3;
    if (bits <= 160)
        return 4;
    if (bits <= 480)
        return 5;
    if (bits <= 1344)
        return 6;
    if (bits <= 3584)
        return 7;
    return 8;
}

TMontgomery::TMontgomery(const Limb* m, size_t n)
    : n_(n), m_(n), one_(n), rr_(n), scratch_(2 * n + 2)
{
    // An even modulus has no inverse modulo 2^64, and DivRem needs the non-zero top limb.
    OX_ASSERT(n >= 1 && m[n - 1] != 0 && (m[0] & 1) != 0);
    OX_ASSERT(n > 1 || m[0] > 1);
    std::copy(m, m + n, m_.data());
    // Newton's iteration doubles the correct low bits: 3, 6, 12, 24, 48, 96.
    Limb inv = m[0];
    // The start is right in three bits because an odd number is its own inverse modulo 8, as 5 x 5
    // = 25 = 3 x 8 + 1. Five rounds take that past the 64 bits needed.
    for (int i = 0; i < 5; ++i)
        inv *= 2 - m[0] * inv;
    n0_ = 0 - inv;
    // R mod m and R^2 mod m by division of the powers of two.
    TLittleEndianInteger pow(2 * n + 1);
    pow[n] = 1;
    DivRem(nullptr, one_.data(), pow.data(), n + 1, m, n);
    // The array is reused, so the first power has to be cleared before the second is set.
    pow[n] = 0;
    pow[2 * n] = 1;
    DivRem(nullptr, rr_.data(), pow.data(), 2 * n + 1, m, n);

    // These serve every length without a case below. The reduction of a double-width number keeps
    // the general kernel for all lengths.
    mul_ = MontMulGeneric;
    sqr_ = MontSqrGeneric;
    redc_ = MontRedc;
    switch (n) {
#define OX_MP_FIXED(N)                                                                             \
    case N:                                                                                        \
        mul_ = MontMulFixed<N>;                                                                    \
        sqr_ = MontSqrFixed<N>;                                                                    \
        break;
        // Moduli of 256 to 2048 bits, and the primes one limb longer that an unbalanced
        // key's second prime can have.
        OX_MP_FIXED(2)
        OX_MP_FIXED(3)
        OX_MP_FIXED(4)
        OX_MP_FIXED(5)
        OX_MP_FIXED(6)
        OX_MP_FIXED(8)
        OX_MP_FIXED(9)
        OX_MP_FIXED(12)
        OX_MP_FIXED(16)
        OX_MP_FIXED(17)
        OX_MP_FIXED(24)
        OX_MP_FIXED(32)
#undef OX_MP_FIXED
    default:
        break;
    }
    // Must follow the switch, because it replaces the unrolled kernels chosen there for 16 limbs.
    if (n == mulx16::kLimbs && mulx16::InUse()) {
        mul_ = MontMulMulx16;
        sqr_ = MontSqrMulx16;
    }
}

void TMontgomery::Mul(Limb* r, const Limb* a, const Limb* b) const
{
    mul_(r, a, b, m_.data(), n0_, n_, scratch_.data());
}

void TMontgomery::Sqr(Limb* r, const Limb* a) const
{
    sqr_(r, a, m_.data(), n0_, n_, scratch_.data());
}

void TMontgomery::Reduce(Limb* r, const Limb* t) const
{
    redc_(r, t, m_.data(), n0_, n_, scratch_.data());
}

void TMontgomery::FromMont(Limb* r, const Limb* a) const
{
    // The upper n limbs start as zero, so t equals a, which is below m R, and reducing it divides
    // by R once.
    TLittleEndianInteger t(2 * n_);
    std::copy(a, a + n_, t.data());
    Reduce(r, t.data());
}

void TMontgomery::Double(Limb* r) const
{
    // For r < m the doubled value is below 2m; the bit shifted out of the top limb takes part in
    // the comparison as the carry.
    Limb carry = ShiftLeft(r, r, n_, 1);
    CondSubtract(r, m_.data(), n_, carry);
}

void TMontgomery::AddMod(Limb* r, const Limb* a, const Limb* b) const
{
    Limb carry = Add(r, a, n_, b, n_);
    CondSubtract(r, m_.data(), n_, carry);
}

void TMontgomery::ToMontLong(Limb* r, const Limb* x, size_t len) const
{
    // Horner over chunks of n limbs: a product with R^2 turns a chunk below R into its
    // Montgomery form (one factor below m keeps the product's reduction exact) and moves
    // the value so far up by R.
    const size_t n = n_;
    // At least one chunk, so an empty x gives zero. For n = 4 and len = 10 there are three chunks,
    // starting with the two top limbs at 8 and then the full ones at 4 and 0.
    const size_t chunks = std::max<size_t>((len + n - 1) / n, 1);
    TLittleEndianInteger acc(n), chunk(n);
    for (size_t i = chunks; i-- > 0;) {
        const size_t from = i * n, take = from < len ? std::min(n, len - from) : 0;
        std::fill(chunk.data(), chunk.data() + n, Limb{0});
        std::copy(x + from, x + from + take, chunk.data());
        Mul(chunk.data(), chunk.data(), rr_.data());
        if (i + 1 == chunks) {
            std::copy(chunk.data(), chunk.data() + n, acc.data());
        } else {
            // acc R^2 / R = acc R: the digits so far move up by one chunk while acc stays in
            // Montgomery form.
            Mul(acc.data(), acc.data(), rr_.data());
            AddMod(acc.data(), acc.data(), chunk.data());
        }
    }
    std::copy(acc.data(), acc.data() + n, r);
}

void TMontgomery::SubMod(Limb* r, const Limb* a, const Limb* b) const
{
    Limb borrow = Sub(r, a, n_, b, n_);
    // After a borrow m is added back, otherwise zero, with the same work either way. For a = 2, b
    // = 5, m = 7 the difference wraps to 2^64 - 3 and adding 7 gives 4. The final carry only
    // cancels the borrow and is dropped.
    Limb mask = Opaque(0 - borrow);
    Limb carry = 0;
    for (size_t i = 0; i < n_; ++i) {
        DLimb s = static_cast<DLimb>(r[i]) + (m_[i] & mask) + carry;
        r[i] = static_cast<Limb>(s);
        carry = static_cast<Limb>(s >> 64);
    }
}

void TMontgomery::ExpConstTime(Limb* r, const Limb* base, const Limb* e, size_t eBits) const
{
    const size_t n = n_;
    if (eBits == 0) {
        std::copy(one_.data(), one_.data() + n, r);
        return;
    }
    const unsigned w = FixedWindowWidth(eBits);
    const size_t entries = size_t{1} << w;
    const size_t eLimbs = (eBits + 63) / 64;
    TLittleEndianInteger table(entries * n), acc(n), pick(n);
    // Entry 0 is one in Montgomery form, so a window of zero bits still gets a real multiplication
    // and costs the same as the others.
    std::copy(one_.data(), one_.data() + n, table.data());
    std::copy(base, base + n, table.data() + n);
    for (size_t i = 2; i < entries; ++i)
        Mul(table.data() + i * n, table.data() + (i - 1) * n, base);

    // The top window takes the odd bits: 1024 bits at width 5 make 205 windows, the first at
    // position 1020 with 4 bits, followed by 204 rounds of five squarings and one product.
    const size_t windows = (eBits + w - 1) / w;
    size_t pos = (windows - 1) * w;
    SelectConstTime(acc.data(), table.data(), entries, n,
                    ExponentBits(e, eLimbs, pos, static_cast<unsigned>(eBits - pos)));
    while (pos > 0) {
        pos -= w;
        for (unsigned s = 0; s < w; ++s)
            Sqr(acc.data(), acc.data());
        SelectConstTime(pick.data(), table.data(), entries, n, ExponentBits(e, eLimbs, pos, w));
        Mul(acc.data(), acc.data(), pick.data());
    }
    std::copy(acc.data(), acc.data() + n, r);
}

void TMontgomery::ExpVarTime(Limb* r, const Limb* base, const Limb* e, size_t eBits) const
{
    const size_t n = n_;
    const size_t eLimbs = (eBits + 63) / 64;
    auto bit = [&](size_t i) { return (e[i / 64] >> (i % 64)) & 1; };
    const int w = SlidingWindowWidth(eBits);
    const size_t entries = size_t{1} << (w - 1);
    // Odd powers base^1, base^3, ..., base^(2^w - 1).
    TLittleEndianInteger table(entries * n), square(n), acc(n);
    std::copy(base, base + n, table.data());
    if (entries > 1) {
        Sqr(square.data(), base);
        for (size_t i = 1; i < entries; ++i)
            Mul(table.data() + i * n, table.data() + (i - 1) * n, square.data());
    }
    bool started = false;
    size_t i = eBits;
    while (i-- > 0) {
        if (bit(i) == 0) {
            if (started)
                Sqr(acc.data(), acc.data());
            continue;
        }
        // The lowest position a window of w bits starting at bit i can reach, stopped at bit 0.
        size_t j = i + 1 >= static_cast<size_t>(w) ? i + 1 - static_cast<size_t>(w) : 0;
        // Moves the low end up to a set bit, which makes the window's value odd. Bit i is set, so
        // the loop ends there at the latest.
        while (bit(j) == 0)
            ++j;
        const unsigned width = static_cast<unsigned>(i - j + 1);
        const size_t value = static_cast<size_t>(ExponentBits(e, eLimbs, j, width));
        if (started) {
            for (unsigned s = 0; s < width; ++s)
                Sqr(acc.data(), acc.data());
            // Entry k holds base^(2k + 1), so the odd value 13 is found at index 6.
            Mul(acc.data(), acc.data(), table.data() + (value >> 1) * n);
        } else {
            // The first window just loads its power, which saves squaring and multiplying a one. A
            // 17-bit exponent with only its end bits set thus costs 16 squarings and one product.
            std::copy(table.data() + (value >> 1) * n, table.data() + (value >> 1) * n + n,
                      acc.data());
            started = true;
        }
        // Bits i down to j are used up; the loop's decrement goes on with bit j - 1, or ends when
        // j is 0.
        i = j;
    }
    // No set bit was met when the exponent is zero or eBits is 0, and the power is then one.
    const Limb* result = started ? acc.data() : one_.data();
    std::copy(result, result + n, r);
}

}  // namespace mpk

#include "tech/crypt/MpIfma.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>

#include "tech/core/Exceptions.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define OX_MP_IFMA 1
// GCC 12's intrinsics fill the lanes they leave undefined from an uninitialised variable,
// which its own warning flags once they are inlined here.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#endif

namespace mpk::ifma16 {

namespace {

std::atomic<bool> gEnabled{true};

}  // namespace

bool Enable(bool enable)
{
    return gEnabled.exchange(enable);
}

bool Fits(const TMontgomery& mont)
{
    return mont.Size() == 16 && (mont.Modulus()[15] >> 63) != 0;
}

#ifdef OX_MP_IFMA

namespace {

bool ProcessorHasIfma()
{
    // The run-time library also checks that the system saves the vector registers.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512ifma");
}

#define OX_IFMA __attribute__((target("avx512f,avx512ifma")))
#define OX_IFMA_INLINE __attribute__((target("avx512f,avx512ifma"), always_inline)) inline

// Numbers below 2^1040 as 20 digits of 52 bits in the low lanes of three vectors; the
// products of the exponentiation stay below 2^1025 and are reduced below m at the end.
constexpr int kDigits = 20;
constexpr int kLanes = 24;
constexpr uint64_t kMask52 = (uint64_t{1} << 52) - 1;

struct alignas(64) TNum52 {
    uint64_t d[kLanes];
};

// Keeps the compiler from turning a mask computation back into a branch.
inline uint64_t Opaque(uint64_t x)
{
    asm("" : "+r"(x));
    return x;
}

void To52(TNum52& out, const Limb* x)
{
    std::fill(out.d, out.d + kLanes, uint64_t{0});
    for (int i = 0; i < kDigits; ++i) {
        const int bit = 52 * i, w = bit / 64, s = bit % 64;
        uint64_t v = x[w] >> s;
        if (s > 12 && w + 1 < 16)
            v |= x[w + 1] << (64 - s);
        out.d[i] = v & kMask52;
    }
}

// out[0..17) = x.
void From52(Limb* out, const TNum52& x)
{
    std::fill(out, out + 17, Limb{0});
    for (int i = 0; i < kDigits; ++i) {
        const int bit = 52 * i, w = bit / 64, s = bit % 64;
        out[w] |= x.d[i] << s;
        if (s > 12)
            out[w + 1] |= x.d[i] >> (64 - s);
    }
}

// One chain's constants: the modulus, the modulus one lane up (where the high halves of
// its products land) and -m^-1 mod 2^52.
struct TChain {
    TNum52 m, mUp;
    uint64_t k0;
};

void MakeChain(TChain& c, const TMontgomery& mont)
{
    To52(c.m, mont.Modulus());
    std::fill(c.mUp.d, c.mUp.d + kLanes, uint64_t{0});
    std::copy(c.m.d, c.m.d + kLanes - 1, c.mUp.d + 1);
    c.k0 = mont.N0() & kMask52;
}

struct TAcc {
    __m512i v0, v1, v2;
};

OX_IFMA_INLINE __m512i Load(const TNum52& x, int k)
{
    return _mm512_load_si512(x.d + 8 * k);
}

// acc += a_i b + q m, with q chosen to clear the low digit, then acc /= 2^52. The low
// halves add into their own lanes, the high halves through the copies one lane up.
OX_IFMA_INLINE void Row(TAcc& acc, uint64_t ai, const TNum52& b, const TNum52& bUp, const TChain& c)
{
    const __m512i a = _mm512_set1_epi64(static_cast<long long>(ai));
    acc.v0 = _mm512_madd52lo_epu64(acc.v0, a, Load(b, 0));
    const uint64_t low = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm512_castsi512_si128(acc.v0)));
    const __m512i q = _mm512_set1_epi64(static_cast<long long>((low * c.k0) & kMask52));
    acc.v1 = _mm512_madd52lo_epu64(acc.v1, a, Load(b, 1));
    acc.v2 = _mm512_madd52lo_epu64(acc.v2, a, Load(b, 2));
    acc.v0 = _mm512_madd52hi_epu64(acc.v0, a, Load(bUp, 0));
    acc.v1 = _mm512_madd52hi_epu64(acc.v1, a, Load(bUp, 1));
    acc.v2 = _mm512_madd52hi_epu64(acc.v2, a, Load(bUp, 2));
    acc.v0 = _mm512_madd52lo_epu64(acc.v0, q, Load(c.m, 0));
    acc.v1 = _mm512_madd52lo_epu64(acc.v1, q, Load(c.m, 1));
    acc.v2 = _mm512_madd52lo_epu64(acc.v2, q, Load(c.m, 2));
    acc.v0 = _mm512_madd52hi_epu64(acc.v0, q, Load(c.mUp, 0));
    acc.v1 = _mm512_madd52hi_epu64(acc.v1, q, Load(c.mUp, 1));
    acc.v2 = _mm512_madd52hi_epu64(acc.v2, q, Load(c.mUp, 2));
    const __m512i carry = _mm512_maskz_srli_epi64(1, acc.v0, 52);
    acc.v0 = _mm512_add_epi64(_mm512_alignr_epi64(acc.v1, acc.v0, 1), carry);
    acc.v1 = _mm512_alignr_epi64(acc.v2, acc.v1, 1);
    acc.v2 = _mm512_alignr_epi64(_mm512_setzero_si512(), acc.v2, 1);
}

// Lanes of up to 64 bits back to digits of 52. The first pass leaves lanes of at most
// 2^52 + 2^12; the carries left are single ones that run through lanes of all ones, found
// at once by adding the bit masks of the lanes that make a carry and those that pass one on.
OX_IFMA_INLINE void Normalize(TNum52& out, TAcc acc)
{
    const __m512i mask = _mm512_set1_epi64(static_cast<long long>(kMask52));
    const __m512i zero = _mm512_setzero_si512();
    const __m512i c0 = _mm512_srli_epi64(acc.v0, 52), c1 = _mm512_srli_epi64(acc.v1, 52),
                  c2 = _mm512_srli_epi64(acc.v2, 52);
    acc.v0 = _mm512_add_epi64(_mm512_and_si512(acc.v0, mask), _mm512_alignr_epi64(c0, zero, 7));
    acc.v1 = _mm512_add_epi64(_mm512_and_si512(acc.v1, mask), _mm512_alignr_epi64(c1, c0, 7));
    acc.v2 = _mm512_add_epi64(_mm512_and_si512(acc.v2, mask), _mm512_alignr_epi64(c2, c1, 7));
    const uint32_t gen = static_cast<uint32_t>(_mm512_cmpgt_epu64_mask(acc.v0, mask)) |
                         static_cast<uint32_t>(_mm512_cmpgt_epu64_mask(acc.v1, mask)) << 8 |
                         static_cast<uint32_t>(_mm512_cmpgt_epu64_mask(acc.v2, mask)) << 16;
    const uint32_t pass = static_cast<uint32_t>(_mm512_cmpeq_epu64_mask(acc.v0, mask)) |
                          static_cast<uint32_t>(_mm512_cmpeq_epu64_mask(acc.v1, mask)) << 8 |
                          static_cast<uint32_t>(_mm512_cmpeq_epu64_mask(acc.v2, mask)) << 16;
    const uint32_t in = ((gen << 1) + pass) ^ pass;
    const __m512i one = _mm512_set1_epi64(1);
    acc.v0 = _mm512_mask_add_epi64(acc.v0, static_cast<__mmask8>(in), acc.v0, one);
    acc.v1 = _mm512_mask_add_epi64(acc.v1, static_cast<__mmask8>(in >> 8), acc.v1, one);
    acc.v2 = _mm512_mask_add_epi64(acc.v2, static_cast<__mmask8>(in >> 16), acc.v2, one);
    _mm512_store_si512(out.d, _mm512_and_si512(acc.v0, mask));
    _mm512_store_si512(out.d + 8, _mm512_and_si512(acc.v1, mask));
    _mm512_store_si512(out.d + 16, _mm512_and_si512(acc.v2, mask));
}

OX_IFMA_INLINE void ShiftUp(TNum52& up, const TNum52& x)
{
    const __m512i x0 = Load(x, 0), x1 = Load(x, 1), x2 = Load(x, 2);
    _mm512_store_si512(up.d, _mm512_alignr_epi64(x0, _mm512_setzero_si512(), 7));
    _mm512_store_si512(up.d + 8, _mm512_alignr_epi64(x1, x0, 7));
    _mm512_store_si512(up.d + 16, _mm512_alignr_epi64(x2, x1, 7));
}

// r = a b / 2^1040 modulo each chain's m, below 2^1025 for a, b below 2^1025; r may be a
// or b.
OX_IFMA void Mul2(TNum52& r1, const TNum52& a1, const TNum52& b1, const TChain& c1, TNum52& r2,
                  const TNum52& a2, const TNum52& b2, const TChain& c2)
{
    TNum52 up1, up2;
    ShiftUp(up1, b1);
    ShiftUp(up2, b2);
    TAcc acc1{_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512()};
    TAcc acc2 = acc1;
    for (int i = 0; i < kDigits; ++i) {
        Row(acc1, a1.d[i], b1, up1, c1);
        Row(acc2, a2.d[i], b2, up2, c2);
    }
    Normalize(r1, acc1);
    Normalize(r2, acc2);
}

// out = table[index] of entries, reading every entry.
OX_IFMA void Select(TNum52& out, const TNum52* table, size_t entries, size_t index)
{
    __m512i v0 = _mm512_setzero_si512(), v1 = v0, v2 = v0;
    for (size_t e = 0; e < entries; ++e) {
        const uint64_t x = static_cast<uint64_t>(e ^ index);
        const __m512i m = _mm512_set1_epi64(static_cast<long long>(Opaque(0 - ((x - 1) >> 63))));
        v0 = _mm512_or_si512(v0, _mm512_and_si512(Load(table[e], 0), m));
        v1 = _mm512_or_si512(v1, _mm512_and_si512(Load(table[e], 1), m));
        v2 = _mm512_or_si512(v2, _mm512_and_si512(Load(table[e], 2), m));
    }
    _mm512_store_si512(out.d, v0);
    _mm512_store_si512(out.d + 8, v1);
    _mm512_store_si512(out.d + 16, v2);
}

Limb WindowBits(const Limb* e, size_t pos, unsigned width)
{
    const size_t li = pos / 64;
    const unsigned bi = static_cast<unsigned>(pos % 64);
    Limb v = e[li] >> bi;
    if (bi + width > 64)
        v |= e[li + 1] << (64 - bi);
    return v & ((Limb{1} << width) - 1);
}

// r = x mod m for x of 17 limbs below 2m, without a branch on the values.
void Reduce17(Limb* r, const Limb* x, const Limb* m)
{
    Limb d[17], borrow = 0;
    for (int i = 0; i < 17; ++i) {
        const DLimb t = static_cast<DLimb>(x[i]) - (i < 16 ? m[i] : 0) - borrow;
        d[i] = static_cast<Limb>(t);
        borrow = static_cast<Limb>(t >> 64) & 1;
    }
    const Limb keep = Opaque(0 - borrow);
    for (int i = 0; i < 16; ++i)
        r[i] = (x[i] & keep) | (d[i] & ~keep);
}

// 2^1056 mod m: the factor that takes a number from the form of R = 2^1024 to that of
// 2^1040.
void ToFormFactor(TNum52& out, const TMontgomery& mont)
{
    Limb pow[17] = {}, rem[16];
    pow[16] = Limb{1} << 32;
    DivRem(nullptr, rem, pow, 17, mont.Modulus(), 16);
    To52(out, rem);
}

struct TExpState {
    TChain chain;
    TNum52 table[32], acc, pick, factor;
};

}  // namespace

bool InUse()
{
    static const bool hasIfma = ProcessorHasIfma();
    return hasIfma && gEnabled.load(std::memory_order_relaxed);
}

OX_IFMA void Carry52(uint64_t* lanes)
{
    OX_ASSERT(InUse());
    TNum52 x;
    std::copy(lanes, lanes + kLanes, x.d);
    Normalize(x, TAcc{Load(x, 0), Load(x, 1), Load(x, 2)});
    std::copy(x.d, x.d + kLanes, lanes);
}

void ExpConstTime2(const TMontgomery& mont1, Limb* r1, const Limb* b1, const Limb* e1,
                   const TMontgomery& mont2, Limb* r2, const Limb* b2, const Limb* e2, size_t eBits)
{
    OX_ASSERT(InUse() && Fits(mont1) && Fits(mont2));
    if (eBits == 0) {
        std::copy(mont1.One(), mont1.One() + 16, r1);
        std::copy(mont2.One(), mont2.One() + 16, r2);
        return;
    }
    // Key material passes through the state: it is wiped before it is freed.
    TLittleEndianInteger store((2 * sizeof(TExpState) + 64) / sizeof(Limb));
    auto* aligned = reinterpret_cast<unsigned char*>(
        (reinterpret_cast<uintptr_t>(store.data()) + 63) & ~uintptr_t{63});
    TExpState& x = *new (aligned) TExpState;
    TExpState& y = *new (aligned + sizeof(TExpState)) TExpState;
    MakeChain(x.chain, mont1);
    MakeChain(y.chain, mont2);
    const auto mul = [&](TNum52& rx, const TNum52& ax, const TNum52& bx, TNum52& ry,
                         const TNum52& ay,
                         const TNum52& by) { Mul2(rx, ax, bx, x.chain, ry, ay, by, y.chain); };

    // The table in the form of 2^1040: 1, base, base^2, ...
    ToFormFactor(x.factor, mont1);
    ToFormFactor(y.factor, mont2);
    To52(x.pick, mont1.One());
    To52(y.pick, mont2.One());
    mul(x.table[0], x.pick, x.factor, y.table[0], y.pick, y.factor);
    To52(x.pick, b1);
    To52(y.pick, b2);
    mul(x.table[1], x.pick, x.factor, y.table[1], y.pick, y.factor);
    constexpr unsigned w = 5;
    constexpr size_t entries = size_t{1} << w;
    for (size_t i = 2; i < entries; ++i)
        mul(x.table[i], x.table[i - 1], x.table[1], y.table[i], y.table[i - 1], y.table[1]);

    const size_t windows = (eBits + w - 1) / w;
    size_t pos = (windows - 1) * w;
    const unsigned top = static_cast<unsigned>(eBits - pos);
    Select(x.acc, x.table, entries, WindowBits(e1, pos, top));
    Select(y.acc, y.table, entries, WindowBits(e2, pos, top));
    while (pos > 0) {
        pos -= w;
        for (unsigned k = 0; k < w; ++k)
            mul(x.acc, x.acc, x.acc, y.acc, y.acc, y.acc);
        Select(x.pick, x.table, entries, WindowBits(e1, pos, w));
        Select(y.pick, y.table, entries, WindowBits(e2, pos, w));
        mul(x.acc, x.acc, x.pick, y.acc, y.acc, y.pick);
    }

    // Back to the form of R: a product with R mod m, then below m.
    To52(x.pick, mont1.One());
    To52(y.pick, mont2.One());
    mul(x.acc, x.acc, x.pick, y.acc, y.acc, y.pick);
    Limb wide[17];
    From52(wide, x.acc);
    Reduce17(r1, wide, mont1.Modulus());
    From52(wide, y.acc);
    Reduce17(r2, wide, mont2.Modulus());
    std::fill(wide, wide + 17, Limb{0});
    asm volatile("" : : "r"(wide) : "memory");
}

#else

bool InUse()
{
    return false;
}

void ExpConstTime2(const TMontgomery&, Limb*, const Limb*, const Limb*, const TMontgomery&, Limb*,
                   const Limb*, const Limb*, size_t)
{
    OX_ASSERT(!"no IFMA kernels in this build");
}

void Carry52(uint64_t*)
{
    OX_ASSERT(!"no IFMA kernels in this build");
}

#endif  // OX_MP_IFMA

}  // namespace mpk::ifma16

#include "tech/crypt/MpArith.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "tech/crypt/MpKaratsuba.h"
#include "tech/crypt/SecUtils.h"
#include "tech/crypt/SecureRandom.h"

using mpk::DLimb;
using mpk::Limb;
using mpk::TLittleEndianInteger;

// ---- the pool ----

namespace {

constexpr uint32_t kBlockCount = 1024;
constexpr uint32_t kBlockBytes = 128;
constexpr uint32_t kLimbsPerBlock = kBlockBytes / sizeof(Limb);
static_assert(kMPMaxLimbs == kBlockCount * kLimbsPerBlock - 1);

uint32_t BlocksFor(uint32_t limbs)
{
    return (limbs + 1 + kLimbsPerBlock - 1) / kLimbsPerBlock;  // the header takes one limb
}

std::atomic<int> gLivePools{0};

// Fixed-size blocks in one locked area; an integer takes consecutive blocks. Obtain and
// release run under the pool's own lock as well as in its thread.
class TMPPool {
public:
    TMPPool() : owner_(std::this_thread::get_id())
    {
        base_ = static_cast<uint8_t*>(std::aligned_alloc(kBlockBytes, kBlockCount * kBlockBytes));
        if (base_ == nullptr)
            throw EMPError("TMPPool.Obtain: Out of memory");
        std::memset(base_, 0, kBlockCount * kBlockBytes);
        LockMemory(base_, kBlockCount * kBlockBytes);
        ++gLivePools;
    }

    virtual ~TMPPool()
    {
        WipeMemory(base_, kBlockCount * kBlockBytes);
        UnlockMemory(base_, kBlockCount * kBlockBytes);
        std::free(base_);
        --gLivePools;
    }

    TMPPool(const TMPPool&) = delete;
    TMPPool& operator=(const TMPPool&) = delete;

    // Integers are handed only to the thread that created the pool.
    virtual void CheckThread() const
    {
        if (std::this_thread::get_id() != owner_)
            throw EAssertionFailed("TMPPool: used from a thread that does not own it");
    }

    PMPInteger Obtain(uint32_t limbs)
    {
        CheckThread();
        if (limbs == 0)
            limbs = 1;
        if (limbs > kMPMaxLimbs)
            throw EMPError("TMPPool.Obtain: Out of memory");
        const uint32_t blocks = BlocksFor(limbs);
        std::lock_guard<std::mutex> guard(lock_);
        for (uint32_t first = hint_; first + blocks <= kBlockCount; ++first) {
            uint32_t run = 0;
            while (run < blocks && !Used(first + run))
                ++run;
            if (run < blocks) {
                first += run;  // the block at first + run is taken
                continue;
            }
            for (uint32_t i = 0; i < blocks; ++i)
                SetUsed(first + i, true);
            sizes_[first] = static_cast<uint16_t>(blocks);
            inUse_ += blocks;
            if (first == hint_)
                hint_ = first + blocks;
            auto x = reinterpret_cast<PMPInteger>(base_ + size_t{first} * kBlockBytes);
            x->Count = limbs;
            x->Sign = 0;
            return x;  // released blocks were wiped to zero
        }
        throw EMPError("TMPPool.Obtain: Out of memory");
    }

    void Release(PMPInteger x)
    {
        CheckThread();
        auto p = reinterpret_cast<uint8_t*>(x);
        if (p < base_ || p >= base_ + size_t{kBlockCount} * kBlockBytes)
            throw EMPError("TMPPool.Cache: Invalid pointer");
        std::lock_guard<std::mutex> guard(lock_);
        size_t offset = static_cast<size_t>(p - base_);
        uint32_t first = static_cast<uint32_t>(offset / kBlockBytes);
        if (offset % kBlockBytes != 0 || sizes_[first] == 0 || !Used(first) ||
            sizes_[first] != BlocksFor(x->Count))
            throw EMPError("TMPPool.InternalCheck: Invalid pointer");
        const uint32_t blocks = sizes_[first];
        WipeMemory(p, int64_t{blocks} * kBlockBytes);
        for (uint32_t i = 0; i < blocks; ++i)
            SetUsed(first + i, false);
        sizes_[first] = 0;
        inUse_ -= blocks;
        hint_ = std::min(hint_, first);
    }

    uint32_t BlocksInUse() const
    {
        std::lock_guard<std::mutex> guard(lock_);
        return inUse_;
    }

private:
    bool Used(uint32_t i) const { return (bitmap_[i / 64] >> (i % 64)) & 1; }
    void SetUsed(uint32_t i, bool used)
    {
        uint64_t bit = uint64_t{1} << (i % 64);
        bitmap_[i / 64] = used ? (bitmap_[i / 64] | bit) : (bitmap_[i / 64] & ~bit);
    }

    uint8_t* base_ = nullptr;
    uint64_t bitmap_[kBlockCount / 64] = {};
    uint16_t sizes_[kBlockCount] = {};  // blocks of the allocation starting at each block
    uint32_t hint_ = 0;                 // lowest block that may be free
    uint32_t inUse_ = 0;
    std::thread::id owner_;
    mutable std::mutex lock_;
};

// A thread that ends without leaving its pool still gets it freed.
struct TThreadPoolState {
    TMPPool* pool = nullptr;
    int nesting = 0;
    ~TThreadPoolState() { delete pool; }
};
thread_local TThreadPoolState tPoolState;

TMPPool& Pool()
{
    if (tPoolState.pool == nullptr)
        throw EAssertionFailed("Big integers used outside CreateMPPool / ReleaseMPPool");
    return *tPoolState.pool;
}

}  // namespace

void CreateMPPool()
{
    if (tPoolState.pool == nullptr)
        tPoolState.pool = new TMPPool;
    ++tPoolState.nesting;
}

void ReleaseMPPool()
{
    if (tPoolState.nesting == 0)
        throw EAssertionFailed("ReleaseMPPool without CreateMPPool");
    if (--tPoolState.nesting > 0)
        return;
    TMPPool* pool = std::exchange(tPoolState.pool, nullptr);
    bool leaked = pool->BlocksInUse() != 0;
    delete pool;
    if (leaked)
        throw EAssertionFailed("There are still allocated PMPIntegers in the pool.");
}

int MPPoolCount()
{
    return gLivePools.load();
}

uint32_t MPPoolBlocksInUse()
{
    return Pool().BlocksInUse();
}

namespace {

void DeallocQuietly(PMPInteger x) noexcept
{
    try {
        MPDealloc(x);
    } catch (...) {
        // Only a handle from another pool can fail here; the pool's leak check reports it.
    }
}

}  // namespace

TMPVar::~TMPVar()
{
    DeallocQuietly(x_);
}

TMPVar& TMPVar::operator=(TMPVar&& other) noexcept
{
    if (this != &other) {
        DeallocQuietly(x_);
        x_ = std::exchange(other.x_, nullptr);
    }
    return *this;
}

// ---- helpers ----

namespace {

PMPInteger NewInt(size_t limbs)
{
    if (limbs > kMPMaxLimbs)
        throw EMPError("TMPPool.Obtain: Out of memory");
    return Pool().Obtain(static_cast<uint32_t>(limbs));
}

// Significant limbs; 0 for null or zero.
size_t Len(PMPInteger x)
{
    return x == nullptr ? 0 : mpk::Normalized(x->Limbs(), x->Count);
}

int SignOf(PMPInteger x)
{
    return Len(x) == 0 ? 0 : (x->Sign < 0 ? -1 : 1);
}

void FixSign(PMPInteger x, int sign)
{
    x->Sign = Len(x) == 0 ? 0 : sign;
}

// r := t, releasing r's old value.
void Put(PMPInteger& r, PMPInteger t)
{
    if (r != t)
        MPDealloc(r);
    r = t;
}

PMPInteger FromLimbs(const Limb* a, size_t n, int sign)
{
    n = mpk::Normalized(a, n);
    PMPInteger x = NewInt(std::max<size_t>(n, 1));
    std::copy(a, a + n, x->Limbs());
    FixSign(x, sign);
    return x;
}

// a + b for effective signs sa, sb.
PMPInteger AddSigned(PMPInteger a, int sa, PMPInteger b, int sb)
{
    size_t na = Len(a), nb = Len(b);
    if (sb == 0)
        return FromLimbs(na ? a->Limbs() : nullptr, na, sa);
    if (sa == 0)
        return FromLimbs(b->Limbs(), nb, sb);
    if (sa == sb) {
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

// The magnitude of x in a working array of n limbs (n >= Len(x)).
TLittleEndianInteger Magnitude(PMPInteger x, size_t n)
{
    TLittleEndianInteger a(n);
    size_t len = Len(x);
    OX_ASSERT(len <= n);
    if (len > 0)
        std::copy(x->Limbs(), x->Limbs() + len, a.data());
    return a;
}

// A positive odd modulus for the Montgomery routines.
void RequireOddModulus(PMPInteger m)
{
    if (SignOf(m) <= 0 || (m->Limbs()[0] & 1) == 0)
        throw EAssertionFailed("Montgomery arithmetic needs an odd positive modulus");
}

bool IsOne(PMPInteger x)
{
    return SignOf(x) > 0 && Len(x) == 1 && x->Limbs()[0] == 1;
}

}  // namespace

// ---- allocation and copies ----

PMPInteger IntToMPInt(int32_t v)
{
    PMPInteger x = NewInt(1);
    x->Limbs()[0] = v < 0 ? static_cast<Limb>(-static_cast<int64_t>(v)) : static_cast<Limb>(v);
    x->Sign = v < 0 ? -1 : (v > 0 ? 1 : 0);
    return x;
}

void MPDealloc(PMPInteger x)
{
    if (x != nullptr)
        Pool().Release(x);
}

void MPRealloc(PMPInteger& x, uint32_t count, bool preserve)
{
    if (count == 0)
        count = 1;
    if (x == nullptr) {
        x = NewInt(count);
        return;
    }
    if (count <= kMPMaxLimbs && BlocksFor(count) == BlocksFor(x->Count)) {
        Limb* l = x->Limbs();
        if (!preserve) {
            std::fill(l, l + std::max(count, x->Count), Limb{0});
            x->Sign = 0;
        } else if (count > x->Count) {
            std::fill(l + x->Count, l + count, Limb{0});
        } else {
            std::fill(l + count, l + x->Count, Limb{0});
        }
        x->Count = count;
        FixSign(x, x->Sign);
        return;
    }
    PMPInteger y = NewInt(count);
    if (preserve) {
        std::copy(x->Limbs(), x->Limbs() + std::min(count, x->Count), y->Limbs());
        FixSign(y, x->Sign);
    }
    Put(x, y);
}

PMPInteger MPCopy(PMPInteger x)
{
    if (x == nullptr)
        return nullptr;
    PMPInteger y = NewInt(x->Count);
    std::copy(x->Limbs(), x->Limbs() + x->Count, y->Limbs());
    FixSign(y, x->Sign);
    return y;
}

void MPAssign(PMPInteger x, PMPInteger& r)
{
    if (x == r)
        return;
    Put(r, MPCopy(x));
}

uint32_t MPMSB(PMPInteger x)
{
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
    if ((a == nullptr) != (b == nullptr))
        return INT_MAX;
    if (a == nullptr)
        return 0;
    int sa = SignOf(a), sb = SignOf(b);
    if (sa != sb)
        return sa < sb ? -1 : 1;
    if (sa == 0)
        return 0;
    size_t na = Len(a), nb = Len(b) + shift;
    int mag;
    if (na != nb) {
        mag = na < nb ? -1 : 1;
    } else {
        mag = mpk::Compare(a->Limbs() + shift, b->Limbs(), Len(b));
        if (mag == 0 && mpk::Normalized(a->Limbs(), shift) != 0)
            mag = 1;
    }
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
    size_t limbShift = bits / 64;
    PMPInteger t = NewInt(n + limbShift + 1);
    t->Limbs()[n + limbShift] = mpk::ShiftLeft(t->Limbs() + limbShift, x->Limbs(), n, bits % 64);
    FixSign(t, SignOf(x));
    Put(x, t);
}

void MPShr(PMPInteger x, uint32_t bits)
{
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
    FixSign(x, x->Sign);
}

void LargeDiv(PMPInteger& x, PMPInteger d, PMPInteger* q, bool shrink)
{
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
    if (sd > 0 && SignOf(rem) < 0) {
        // Floor division: the remainder moves into [0, d), the quotient one step down.
        MPAdd(rem, d);
        MPDec(quot);
    }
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
    if (t.get() == nullptr)
        t = TMPVar(NewInt(1));
    LargeDiv(t, m, nullptr, false);
    Put(r, t.Release());
}

uint32_t MPDivByWord(PMPInteger x, uint32_t w, PMPInteger& q)
{
    if (w == 0)
        throw EMPError("Division by zero in LargeDiv.");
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

void MPBinaryGCD(PMPInteger a, PMPInteger b, PMPInteger& g)
{
    if (SignOf(a) <= 0 || SignOf(b) <= 0)
        throw EMPError("Invalid argument for MPBinaryGCD");
    size_t n = std::max(Len(a), Len(b));
    TLittleEndianInteger u = Magnitude(a, n), v = Magnitude(b, n);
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
    TMPVar x, y(MPCopy(n));
    MPMod2(a, n, x);
    int t = 1;
    while (Len(x) != 0) {
        while ((x->Limbs()[0] & 1) == 0) {
            MPShr(x, 1);
            Limb r = y->Limbs()[0] & 7;
            if (r == 3 || r == 5)
                t = -t;
        }
        std::swap(static_cast<PMPInteger&>(x), static_cast<PMPInteger&>(y));
        if ((x->Limbs()[0] & 3) == 3 && (y->Limbs()[0] & 3) == 3)
            t = -t;
        MPMod(x, y);
    }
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
    MPMod(acc, m);
    const uint32_t bits = MPMSB(e);
    if (bits == 0) {
        Put(r, acc.Release());
        return;
    }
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
        uint32_t j = i + 1 >= static_cast<uint32_t>(w) ? i + 1 - static_cast<uint32_t>(w) : 0;
        while (bit(j) == 0)
            ++j;
        uint32_t value = 0;
        for (uint32_t k = i + 1; k-- > j;)
            value = (value << 1) | static_cast<uint32_t>(bit(k));
        for (uint32_t k = j; k <= i; ++k)
            MPMulMod2(acc, acc, m, acc);
        MPMulMod2(acc, table[value >> 1].get(), m, acc);
        i = j;
    }
    Put(r, acc.Release());
}

namespace {

enum class TExpKind { ConstTime, VarTime };

void ExpMont(PMPInteger b, PMPInteger e, PMPInteger m, PMPInteger& r, TExpKind kind)
{
    RequireOddModulus(m);
    if (SignOf(e) < 0)
        throw EAssertionFailed("MPExpModMont: the exponent must not be negative");
    const size_t n = Len(m);
    if (IsOne(m)) {
        Put(r, NewInt(1));
        return;
    }
    TMPVar reduced;
    MPMod2(b, m, reduced);
    mpk::TMontgomery mont(m->Limbs(), n);
    TLittleEndianInteger base = Magnitude(reduced, n), out(n);
    mont.ToMont(base.data(), base.data());
    const size_t eBits = MPMSB(e);
    TLittleEndianInteger exp = Magnitude(e, std::max<size_t>((eBits + 63) / 64, 1));
    if (kind == TExpKind::ConstTime)
        mont.ExpConstTime(out.data(), base.data(), exp.data(), eBits);
    else
        mont.ExpVarTime(out.data(), base.data(), exp.data(), eBits);
    mont.FromMont(out.data(), out.data());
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
    for (uint32_t i = 0; i < e; ++i) {
        Limb carry = mpk::ShiftLeft(acc.data(), acc.data(), n, 1);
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
        while (Len(r1) != 0) {
            LargeDiv(r0, r1, &static_cast<PMPInteger&>(q), false);
            std::swap(static_cast<PMPInteger&>(r0), static_cast<PMPInteger&>(r1));
            MPMul2(q, t1, tmp);
            MPSub2(t0, tmp, tmp);
            std::swap(static_cast<PMPInteger&>(t0), static_cast<PMPInteger&>(t1));
            std::swap(static_cast<PMPInteger&>(t1), static_cast<PMPInteger&>(tmp));
        }
        if (IsOne(r0)) {
            found = true;
            MPMod2(t0, m, result);
        } else if (IsOne(m)) {
            found = true;  // everything is 0 mod 1, and 0 is its own inverse there
            result = TMPVar(NewInt(1));
        }
    }
    if (found)
        Put(r, result.Release());
    else if (r != nullptr)
        SetZero(r);
}

// ---- random integers ----

void MPRandomBits(PMPInteger& x, uint32_t highBit)
{
    if (highBit == 0)
        throw EMPError("HighBit must be non-zero.");
    const uint64_t words = (uint64_t{highBit} + 31) / 32;
    const size_t limbs = static_cast<size_t>((words + 1) / 2);
    PMPInteger t = NewInt(limbs);
    TMPVar guard(t);
    // 32-bit words from the generator, little-endian, in pairs per limb.
    TLittleEndianInteger bytes(limbs);
    SecureRandomGenerate(bytes.data(), static_cast<int32_t>(words * 4));
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
    Limb* l = t->Limbs();
    for (size_t i = 0; i < words; ++i) {
        Limb w = Limb{b[4 * i]} | Limb{b[4 * i + 1]} << 8 | Limb{b[4 * i + 2]} << 16 |
                 Limb{b[4 * i + 3]} << 24;
        l[i / 2] |= w << (32 * (i % 2));
    }
    if (highBit % 64 != 0)
        l[limbs - 1] &= (Limb{1} << (highBit % 64)) - 1;
    FixSign(t, 1);
    Put(x, guard.Release());
}

void MPRandomExactBits(PMPInteger& x, uint32_t highBit)
{
    MPRandomBits(x, highBit);
    x->Limbs()[(highBit - 1) / 64] |= Limb{1} << ((highBit - 1) % 64);
    x->Sign = 1;
}

void MPRandomBound(PMPInteger& x, PMPInteger xMin, PMPInteger xUBound)
{
    if (xMin != nullptr) {
        if (MPCompare(xMin, xUBound) >= 0)
            throw EAssertionFailed("XMin must be less than XUBound");
        TMPVar range, draw;
        MPSub2(xUBound, xMin, range);
        MPRandomBound(draw, nullptr, range);
        MPAdd(draw, xMin);
        Put(x, draw.Release());
        return;
    }
    if (SignOf(xUBound) < 0)
        throw EAssertionFailed("XMin must be less than XUBound");
    const uint32_t bits = MPMSB(xUBound);
    TMPVar r;
    MPRandomBits(r, 2 * bits);  // 0 bits raises the HighBit message
    MPMul(r, xUBound);
    MPShr(r, 2 * bits);
    MPRealloc(r, (bits + 63) / 64, true);
    Put(x, r.Release());
}

// ---- conversions ----

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

}  // namespace

bool Base16ToMPInt(PMPInteger& x, std::string_view s)
{
    bool negative = !s.empty() && s[0] == '-';
    std::string_view digits = negative ? s.substr(1) : s;
    if (digits.empty())
        return false;
    for (char c : digits)
        if (HexValue(c) < 0)
            return false;
    size_t first = digits.find_first_not_of('0');
    std::string_view significant = first == std::string_view::npos ? "" : digits.substr(first);
    const size_t limbs = std::max<size_t>((significant.size() + 15) / 16, 1);
    PMPInteger t = NewInt(limbs);
    Limb* l = t->Limbs();
    for (size_t i = 0; i < significant.size(); ++i) {
        size_t fromRight = significant.size() - 1 - i;
        l[fromRight / 16] |= Limb(HexValue(significant[i])) << (4 * (fromRight % 16));
    }
    FixSign(t, negative ? -1 : 1);
    Put(x, t);
    return true;
}

std::string MPIntToBase16(PMPInteger x)
{
    if (x == nullptr)
        return "";
    uint32_t bits = MPMSB(x);
    if (bits == 0)
        return "0";
    static const char kDigits[] = "0123456789ABCDEF";
    size_t digits = (bits + 3) / 4;
    std::string s;
    s.reserve(digits + 1);
    if (x->Sign < 0)
        s += '-';
    const Limb* l = x->Limbs();
    for (size_t i = digits; i-- > 0;)
        s += kDigits[(l[i / 16] >> (4 * (i % 16))) & 15];
    return s;
}

namespace {

// x from big-endian bytes, keeping the low keepBits bits when non-zero.
PMPInteger ReadUnsigned(const uint8_t* p, size_t len, uint64_t keepBits)
{
    while (len > 0 && *p == 0) {
        ++p;
        --len;
    }
    if (keepBits != 0 && len > (keepBits + 7) / 8) {
        p += len - (keepBits + 7) / 8;
        len = (keepBits + 7) / 8;
    }
    PMPInteger t = NewInt(std::max<size_t>((len + 7) / 8, 1));
    Limb* l = t->Limbs();
    for (size_t i = 0; i < len; ++i) {
        size_t fromRight = len - 1 - i;
        l[fromRight / 8] |= Limb{p[i]} << (8 * (fromRight % 8));
    }
    if (keepBits != 0 && keepBits < 64 * uint64_t{t->Count}) {
        size_t limb = static_cast<size_t>(keepBits / 64);
        if (keepBits % 64 != 0)
            l[limb++] &= (Limb{1} << (keepBits % 64)) - 1;
        std::fill(l + limb, l + t->Count, Limb{0});
    }
    FixSign(t, 1);
    return t;
}

}  // namespace

void Base256ToUMPInt(PMPInteger& x, const void* buf, int32_t len, uint32_t bitSize)
{
    OX_ASSERT(len >= 0);
    if (len == 0) {
        Put(x, nullptr);
        return;
    }
    Put(x, ReadUnsigned(static_cast<const uint8_t*>(buf), static_cast<size_t>(len), bitSize));
}

void Base256ToMPInt(PMPInteger& x, const void* buf, int32_t len, uint32_t bitSize)
{
    OX_ASSERT(len >= 0);
    if (len == 0) {
        Put(x, nullptr);
        return;
    }
    const uint64_t width =
        std::min<uint64_t>(bitSize != 0 ? bitSize : 8 * uint64_t(len), 8 * uint64_t(len));
    TMPVar t(ReadUnsigned(static_cast<const uint8_t*>(buf), static_cast<size_t>(len), width));
    if (MPMSB(t) == width) {
        // The sign bit is set: the value is t - 2^width.
        TMPVar power(IntToMPInt(1));
        MPShl(power, static_cast<uint32_t>(width));
        MPSub(t, power);
    }
    Put(x, t.Release());
}

void MPIntToBase256(PMPInteger x, void* buf, int32_t len)
{
    OX_ASSERT(x != nullptr && len >= 0);
    auto out = static_cast<uint8_t*>(buf);
    const size_t n = static_cast<size_t>(len);
    const size_t limbs = Len(x);
    const Limb* l = x->Limbs();
    // Two's complement of a negative value: the complement of magnitude - 1.
    TLittleEndianInteger mag(std::max<size_t>(limbs, 1));
    if (limbs > 0)
        std::copy(l, l + limbs, mag.data());
    const bool negative = SignOf(x) < 0;
    if (negative) {
        const Limb one = 1;
        mpk::Sub(mag.data(), mag.data(), limbs, &one, 1);
    }
    for (size_t i = 0; i < n; ++i) {
        uint8_t byte = i / 8 < limbs ? static_cast<uint8_t>(mag[i / 8] >> (8 * (i % 8))) : 0;
        out[n - 1 - i] = negative ? static_cast<uint8_t>(~byte) : byte;
    }
}

std::string MPIntToBase256(PMPInteger x, int32_t fixedOutputLen)
{
    if (x == nullptr)
        return "";
    const uint32_t bits = MPMSB(x);
    size_t len;
    if (fixedOutputLen > 0) {
        if ((bits + 7) / 8 > static_cast<uint32_t>(fixedOutputLen))
            throw EMPError("MPIntToBase256: Integer too large for FixedOutputLen");
        len = static_cast<size_t>(fixedOutputLen);
    } else {
        len = bits == 0 ? 1 : (bits + 7) / 8 + (bits % 8 == 0 ? 1 : 0);
    }
    std::string s(len, '\0');
    MPIntToBase256(x, s.data(), static_cast<int32_t>(len));
    return s;
}

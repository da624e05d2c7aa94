/*
 * Gives each thread its own pool of big integers in one locked memory area, and builds the
 * creation, copying, resizing and release of integers on it. CreateMPPool must come before a
 * thread's first integer and is paired with ReleaseMPPool; the pairs may nest, and the last
 * release frees the pool and reports integers still held. Free blocks are kept zeroed: the
 * constructor clears the area and Release wipes what it takes back, so a new integer starts at
 * zero. Integers are bare pointers into that area, so none may outlive its pool or move to another
 * thread.
 */
#include "tech/crypt/MpArith.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "tech/crypt/MpInternal.h"
#include "tech/crypt/SecUtils.h"

using mpk::Limb;
using namespace mpi;

// ---- the pool ----

namespace {

constexpr uint32_t kBlockCount = 1024;
constexpr uint32_t kBlockBytes = 128;
constexpr uint32_t kLimbsPerBlock = kBlockBytes / sizeof(Limb);
// The largest integer fills the whole pool: 1024 blocks of 16 limbs, less one limb for the header,
// is 16383.
static_assert(kMPMaxLimbs == kBlockCount * kLimbsPerBlock - 1);

uint32_t BlocksFor(uint32_t limbs)
{
    // Rounds up after adding the header: 15 limbs give 31 / 16 = 1 block, 16 limbs give 32 / 16 =
    // 2.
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
        // Establishes the rule that free blocks are zero, on which Obtain relies.
        std::memset(base_, 0, kBlockCount * kBlockBytes);
        LockMemory(base_, kBlockCount * kBlockBytes);
        ++gLivePools;
    }

    virtual ~TMPPool()
    {
        // Wiped while still locked, so that the contents cannot be swapped out between the two
        // calls.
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

    // First fit: takes the lowest run of free blocks that is long enough. Throws when no run is,
    // even if enough single blocks are free.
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
                // The loop's own ++first then steps past the taken block. With block 2 taken and
                // three blocks wanted from 0, run is 2 and the search resumes at 3.
                first += run;  // the block at first + run is taken
                continue;
            }
            for (uint32_t i = 0; i < blocks; ++i)
                SetUsed(first + i, true);
            sizes_[first] = static_cast<uint16_t>(blocks);
            inUse_ += blocks;
            // The hint moves only if the run began there. Otherwise the hole at the hint was too
            // short for this request but may still serve a smaller one.
            if (first == hint_)
                hint_ = first + blocks;
            auto x = reinterpret_cast<PMPInteger>(base_ + size_t{first} * kBlockBytes);
            x->Count = limbs;
            x->Sign = 0;
            return x;  // released blocks were wiped to zero
        }
        throw EMPError("TMPPool.Obtain: Out of memory");
    }

    // The block count recorded at allocation must agree with x->Count, so Count may change only
    // within the same number of blocks, as MPRealloc does. A second release of the same pointer
    // finds size 0 and throws.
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
        // Wiping comes before the blocks are marked free, which keeps free blocks zero.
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

// The nesting count rises only after the pool exists, so a failed allocation leaves the state as
// it was.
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
    // The thread state is cleared first, so it never points to a deleted pool, not even when the
    // leak check throws below.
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

PMPInteger mpi::NewInt(size_t limbs)
{
    // Checked at full width: a size_t of 2^32 + 1 would otherwise be cut to 1 by the cast.
    if (limbs > kMPMaxLimbs)
        throw EMPError("TMPPool.Obtain: Out of memory");
    return Pool().Obtain(static_cast<uint32_t>(limbs));
}

// ---- allocation and copies ----

PMPInteger IntToMPInt(int32_t v)
{
    PMPInteger x = NewInt(1);
    // Negated in 64 bits because -INT32_MIN does not fit in 32; it becomes the limb 2^31.
    x->Limbs()[0] = v < 0 ? static_cast<Limb>(-static_cast<int64_t>(v)) : static_cast<Limb>(v);
    x->Sign = v < 0 ? -1 : (v > 0 ? 1 : 0);
    return x;
}

void MPDealloc(PMPInteger x)
{
    if (x != nullptr)
        Pool().Release(x);
}

// Stays in place while the number of blocks is unchanged: from 10 to 15 limbs x remains in its one
// block, 16 limbs need two and a new integer. Without preserve the value becomes zero.
void MPRealloc(PMPInteger& x, uint32_t count, bool preserve)
{
    if (count == 0)
        count = 1;
    if (x == nullptr) {
        x = NewInt(count);
        return;
    }
    // The limit is tested first because BlocksFor would wrap near 2^32. An oversized count falls
    // through to NewInt, which throws before x is touched.
    if (count <= kMPMaxLimbs && BlocksFor(count) == BlocksFor(x->Count)) {
        Limb* l = x->Limbs();
        if (!preserve) {
            std::fill(l, l + std::max(count, x->Count), Limb{0});
            x->Sign = 0;
        } else if (count > x->Count) {
            std::fill(l + x->Count, l + count, Limb{0});
        } else {
            // Clears the limbs being cut off, so old digits do not linger beyond Count.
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
    // The copy is complete before r is replaced, so r keeps its value if the pool is full.
    Put(r, MPCopy(x));
}

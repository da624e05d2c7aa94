/*
 * Implements buffered block hashing, one-shot digests and HMAC, with helpers for wiping, locking
 * and comparing sensitive memory. HashData collects input into 64-byte blocks and has full ones
 * compressed into the chaining state; Done pads the remainder and leaves the digest in that state.
 * The digest functions and HMAC work through the THash interface, so a hash must start from its
 * initial state and be finished before its digest is read.
 */
#include "tech/crypt/SecUtils.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "tech/core/Streams.h"

static_assert(std::endian::native == std::endian::little,
              "hash states are kept as little-endian words");

void WipeMemory(void* buf, int64_t count)
{
    if (count <= 0 || buf == nullptr)
        return;
    for (int pattern : {0xFF, 0xAA, 0x55, 0x00}) {
        std::memset(buf, pattern, static_cast<size_t>(count));
        // The compiler must assume the bytes are read here, so no pass is dropped.
        asm volatile("" : : "r"(buf) : "memory");
    }
}

// Differences are ORed together, so a set bit stays set and the loop never exits early: 41h
// against 43h leaves 02h in diff to the end. The volatile reads keep the compiler from cutting the
// loop short.
bool ConstantTimeEqual(const void* a, const void* b, size_t count)
{
    const volatile uint8_t* pa = static_cast<const uint8_t*>(a);
    const volatile uint8_t* pb = static_cast<const uint8_t*>(b);
    uint8_t diff = 0;
    for (size_t i = 0; i < count; ++i)
        diff |= static_cast<uint8_t>(pa[i] ^ pb[i]);
    return diff == 0;
}

bool ConstantTimeEqual(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && ConstantTimeEqual(a.data(), b.data(), a.size());
}

// Locks cover whole pages and do not nest: one munlock releases a page however often it was
// locked, even for a neighbouring object on the same page.
void LockMemory(const void* addr, size_t size)
{
    if (size > 0)
        (void)mlock(addr, size);
}

void UnlockMemory(const void* addr, size_t size)
{
    if (size > 0)
        (void)munlock(addr, size);
}

// ---- TBaseHash, TBaseMD ----

TBaseHash::~TBaseHash()
{
    TBaseHash::CleanUp();
}

std::string TBaseHash::GetDigestAsString() const
{
    return std::string(reinterpret_cast<const char*>(state_), static_cast<size_t>(DigestSize()));
}

// Zeroed state words are not the initial chaining values, so Init has to follow before new data is
// hashed; Reset does both.
void TBaseHash::CleanUp()
{
    count_ = 0;
    WipeMemory(state_, sizeof(state_));
    WipeMemory(buffer_, sizeof(buffer_));
}

void TBaseHash::GetDigest(void* buf) const
{
    std::memcpy(buf, state_, static_cast<size_t>(DigestSize()));
}

void TBaseHash::SetDigest(const void* buf)
{
    std::memcpy(state_, buf, static_cast<size_t>(DigestSize()));
}

// Each copy overwrites the buffer, so HashData calls this only once no pending bytes remain there.
void TBaseHash::CompressBlocks(const uint8_t* data, size_t blocks)
{
    for (size_t i = 0; i < blocks; ++i) {
        std::memcpy(buffer_, data + i * kBlockSize, kBlockSize);
        Compress();
    }
}

void TBaseHash::HashData(const void* data, int64_t count)
{
    OX_ASSERT(count >= 0);
    if (count == 0)
        return;
    auto p = static_cast<const uint8_t*>(data);
    auto n = static_cast<uint64_t>(count);
    // With 70 bytes already hashed, 6 are pending; of 130 more, 58 complete that block, the next
    // 64 go through CompressBlocks and 8 stay buffered.
    size_t used = static_cast<size_t>(count_ % kBlockSize);
    count_ += n;
    if (used > 0) {
        size_t take = static_cast<size_t>(std::min<uint64_t>(n, kBlockSize - used));
        std::memcpy(buffer_ + used, p, take);
        p += take;
        n -= take;
        if (used + take < kBlockSize)
            return;
        Compress();
    }
    if (n >= kBlockSize) {
        size_t blocks = static_cast<size_t>(n / kBlockSize);
        CompressBlocks(p, blocks);
        p += blocks * kBlockSize;
        n -= static_cast<uint64_t>(blocks) * kBlockSize;
    }
    if (n > 0)
        std::memcpy(buffer_, p, static_cast<size_t>(n));
}

void TBaseMD::Done(void* digest)
{
    size_t pos = static_cast<size_t>(count_ % kBlockSize);
    uint64_t bits = count_ * 8;
    buffer_[pos++] = 0x80;
    // The length needs the last 8 bytes of a block. A 55-byte message leaves pos at 56 and fits in
    // one block; 56 bytes leave it at 57, so the padding spills into a second block.
    if (pos > 56) {
        std::memset(buffer_ + pos, 0, kBlockSize - pos);
        Compress();
        pos = 0;
    }
    std::memset(buffer_ + pos, 0, 56 - pos);
    for (int i = 0; i < 8; ++i)
        buffer_[56 + i] = static_cast<uint8_t>(bits >> (8 * i));
    Compress();
    if (digest != nullptr)
        GetDigest(digest);
    // The state keeps the digest, so GetDigest still works after Done, but hashing another message
    // needs Reset first.
    count_ = 0;
}

// ---- class lookup and one-shot digests ----

THashClass FindHashClass(THashAlgorithm algorithm)
{
    if (algorithm == TRipeMD160::Class()->algorithm)
        return TRipeMD160::Class();
    return nullptr;
}

static THashClass RequireHashClass(THashAlgorithm algorithm)
{
    THashClass cls = FindHashClass(algorithm);
    if (cls == nullptr)
        throw EHashError(Format("Unknown hash algorithm %d.", static_cast<int>(algorithm)));
    return cls;
}

std::string DigestString(THashAlgorithm algorithm, const std::string& s)
{
    std::unique_ptr<THash> hash =
        RequireHashClass(algorithm)->create(s.data(), static_cast<int64_t>(s.size()));
    hash->Done(nullptr);
    return hash->GetDigestAsString();
}

std::string DigestStream(THashAlgorithm algorithm, TStream& stream)
{
    constexpr int32_t kChunk = 4096;
    std::unique_ptr<THash> hash = RequireHashClass(algorithm)->create(nullptr, 0);
    std::vector<uint8_t> buf(kChunk);
    for (;;) {
        int32_t got = stream.Read(buf.data(), kChunk);
        if (got == 0)
            break;
        // A failed read is not the end: the digest of a part would pass for the whole.
        if (got < 0 || got > kChunk)
            throw EReadError("Stream read error");
        hash->HashData(buf.data(), got);
    }
    hash->Done(nullptr);
    return hash->GetDigestAsString();
}

// ---- HMAC ----

namespace {

constexpr int kHmacBlock = 64;

// The key padded (or hashed, when longer than a block) to one block.
void LoadHmacKey(const void* key, int32_t keyLen, THash& hash, uint8_t* k0)
{
    OX_ASSERT(keyLen >= 0);
    OX_ASSERT(hash.DigestSize() > 0 && hash.DigestSize() <= kHmacBlock);
    std::memset(k0, 0, kHmacBlock);
    // Hashing a long key reuses the caller's hash object and destroys what it held. A 64-byte key
    // is copied as is; a 65-byte one becomes its digest followed by zeros.
    if (keyLen > kHmacBlock) {
        hash.Reset();
        hash.HashData(key, keyLen);
        hash.Done(k0);
    } else if (keyLen > 0) {
        std::memcpy(k0, key, static_cast<size_t>(keyLen));
    }
}

// Wipes its area however the routine is left.
struct TWipeGuard {
    void* p;
    size_t n;
    ~TWipeGuard() { WipeMemory(p, static_cast<int64_t>(n)); }
};

}  // namespace

void HMACBegin(const void* key, int32_t keyLen, THash& hash)
{
    uint8_t work[2 * kHmacBlock];
    TWipeGuard guard{work, sizeof(work)};
    LoadHmacKey(key, keyLen, hash, work);
    for (int i = 0; i < kHmacBlock; ++i)
        work[i] ^= 0x36;
    hash.Reset();
    hash.HashData(work, kHmacBlock);
}

void HMACEnd(const void* key, int32_t keyLen, THash& hash, void* mac, int32_t macLen)
{
    OX_ASSERT(macLen >= 0);
    uint8_t work[3 * kHmacBlock];
    TWipeGuard guard{work, sizeof(work)};
    const int32_t digestSize = hash.DigestSize();
    // The inner digest must be taken before LoadHmacKey, which may reset the hash. It is placed
    // right after the key block so that the outer pass can hash both in one call.
    hash.Done(work + kHmacBlock);
    LoadHmacKey(key, keyLen, hash, work);
    for (int i = 0; i < kHmacBlock; ++i)
        work[i] ^= 0x5C;
    hash.Reset();
    hash.HashData(work, kHmacBlock + digestSize);
    hash.Done(work);
    if (macLen < digestSize) {
        std::memcpy(mac, work, static_cast<size_t>(macLen));
    } else {
        std::memset(mac, 0, static_cast<size_t>(macLen));
        std::memcpy(mac, work, static_cast<size_t>(digestSize));
    }
}

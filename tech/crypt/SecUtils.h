#pragma once
// Hash framework: the hash class family, RIPEMD-160, one-shot digests, HMAC and the
// helpers that keep secrets from lingering in memory or leaking through timing.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tech/core/Exceptions.h"

class TStream;

// Overwrites Count bytes with FFh, AAh, 55h and 00h; Count <= 0 does nothing. The writes
// are kept even when the buffer is released right after.
void WipeMemory(void* buf, int64_t count);

// Equality of two buffers in time that depends only on their length.
bool ConstantTimeEqual(const void* a, const void* b, size_t count);
// Different lengths compare unequal at once: lengths are not secret.
bool ConstantTimeEqual(const std::string& a, const std::string& b);

// Keeps pages out of swap where the system allows; failures are ignored (the lock is a
// precaution, not a guarantee).
void LockMemory(const void* addr, size_t size);
void UnlockMemory(const void* addr, size_t size);

using THashAlgorithm = uint8_t;
constexpr THashAlgorithm haRipeMD160 = 2;

class THash;

// What a hash class answers without an instance, and its factory.
struct THashClassInfo {
    const char* className;
    THashAlgorithm algorithm;
    int32_t digestSize;
    const uint8_t* derPrefix;  // DER DigestInfo prefix
    int32_t derPrefixLength;
    // A new object that has hashed count bytes of data (nothing for count 0).
    std::unique_ptr<THash> (*create)(const void* data, int64_t count);
};
using THashClass = const THashClassInfo*;

class THash {
public:
    virtual ~THash() = default;
    THash(const THash&) = delete;
    THash& operator=(const THash&) = delete;

    virtual std::string GetDigestAsString() const = 0;
    virtual void Compress() = 0;  // the block in the buffer
    virtual void CleanUp() = 0;   // wipes the state
    virtual void Init() = 0;      // initial chaining values
    virtual THashClass ClassType() const = 0;
    virtual void Done(void* digest) = 0;  // finish; digest may be null
    virtual void GetDigest(void* buf) const = 0;
    virtual void HashData(const void* data, int64_t count) = 0;
    virtual void SetDigest(const void* buf) = 0;

    void Reset()
    {
        CleanUp();
        Init();
    }
    THashAlgorithm Algorithm() const { return ClassType()->algorithm; }
    int32_t DigestSize() const { return ClassType()->digestSize; }
    const uint8_t* DERPrefix() const { return ClassType()->derPrefix; }
    int32_t DERPrefixLength() const { return ClassType()->derPrefixLength; }

protected:
    THash() = default;
};

// Buffered hashing over 64-byte blocks; the chaining state is the digest's source.
class TBaseHash : public THash {
public:
    static constexpr int kBlockSize = 64;

    ~TBaseHash() override;

    std::string GetDigestAsString() const override;
    void CleanUp() override;
    void GetDigest(void* buf) const override;
    void HashData(const void* data, int64_t count) override;
    void SetDigest(const void* buf) override;

    uint64_t ByteCount() const { return count_; }

protected:
    TBaseHash() = default;
    // Compresses whole blocks straight from the caller's data; the default copies each
    // through the buffer. Concrete hashes override it to avoid the copy.
    virtual void CompressBlocks(const uint8_t* data, size_t blocks);

    uint64_t count_ = 0;
    alignas(16) uint8_t buffer_[128] = {};
    uint32_t state_[16] = {};  // chaining state; a digest uses the first DigestSize bytes
};

// MD-style finish: 80h, zero padding, 64-bit little-endian bit count.
class TBaseMD : public TBaseHash {
public:
    void Done(void* digest) override;

protected:
    TBaseMD() = default;
};

class TRipeMD160 final : public TBaseMD {
public:
    static constexpr int32_t kDigestSize = 20;

    TRipeMD160();
    TRipeMD160(const void* data, int64_t count);

    static THashClass Class();

    void Compress() override;
    void Init() override;
    THashClass ClassType() const override { return Class(); }

protected:
    void CompressBlocks(const uint8_t* data, size_t blocks) override;
};

// The class of a hash algorithm, or null when the system knows no such hash.
THashClass FindHashClass(THashAlgorithm algorithm);

class EHashError : public Exception {
public:
    using Exception::Exception;
};

// Raw digests. An unknown algorithm raises EHashError: an empty digest would compare
// equal to every other empty digest.
std::string DigestString(THashAlgorithm algorithm, const std::string& s);
// The stream's bytes from its current position to its end, read 4096 bytes at a time; a
// read error raises EReadError.
std::string DigestStream(THashAlgorithm algorithm, TStream& stream);

// HMAC (RFC 2104, 64-byte blocks) on a caller-owned hash object: HMACBegin, then the
// message through hash.HashData in any pieces, then HMACEnd with the same key. A MAC
// shorter than the digest is truncated; a longer one is the digest followed by zeros.
void HMACBegin(const void* key, int32_t keyLen, THash& hash);
void HMACEnd(const void* key, int32_t keyLen, THash& hash, void* mac, int32_t macLen);

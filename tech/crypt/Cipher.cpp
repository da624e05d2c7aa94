/*
 * Supplies the shared base of the ciphers: XOR and counter helpers, key set-up, buffer calls and
 * the handling of the chaining vector. Parameters pass from SetUpFromParams through SetUpKey to
 * SetUp, which receives the key itself. Several methods are defined through each other, such as
 * Encrypt and EncryptToBuf or EncryptBlock and EncryptBlockToBuf, so a concrete cipher must
 * override at least one of each pair or the calls recurse without end. The block cipher part keeps
 * vector_ and position_ in step: storing a new vector also sets the position to 0.
 */
#include "tech/crypt/Cipher.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

// ---- helpers ----

void XorBuffers(void* dst, const void* src, size_t count)
{
    auto d = static_cast<uint8_t*>(dst);
    auto s = static_cast<const uint8_t*>(src);
    size_t i = 0;
    // Works on eight bytes at a time, with memcpy because the buffers may be unaligned. For 19
    // bytes this loop does 16 and the next one the last 3.
    for (; i + 8 <= count; i += 8) {
        uint64_t a, b;
        std::memcpy(&a, d + i, 8);
        std::memcpy(&b, s + i, 8);
        a ^= b;
        std::memcpy(d + i, &a, 8);
    }
    for (; i < count; ++i)
        d[i] ^= s[i];
}

// dst may be the same buffer as a or b, since both operands are read before the result is stored.
void XorBuffers3(void* dst, const void* a, const void* b, size_t count)
{
    auto d = static_cast<uint8_t*>(dst);
    auto pa = static_cast<const uint8_t*>(a);
    auto pb = static_cast<const uint8_t*>(b);
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, pa + i, 8);
        std::memcpy(&y, pb + i, 8);
        x ^= y;
        std::memcpy(d + i, &x, 8);
    }
    for (; i < count; ++i)
        d[i] = static_cast<uint8_t>(pa[i] ^ pb[i]);
}

// Adds one to a big-endian number, starting at the last byte and carrying on only while a byte
// wraps to 0: 01 FF becomes 02 00. All FF bytes wrap to zeros without notice, and a count of 0
// changes nothing.
void IncrementCounterBE(void* counter, size_t count)
{
    auto p = static_cast<uint8_t*>(counter);
    for (size_t i = count; i-- > 0;) {
        if (++p[i] != 0)
            break;
    }
}

// ---- TCipher ----

TCipher::~TCipher()
{
    // Uses the size saved by LockInstance, since a virtual call made here would no longer reach
    // the derived class.
    if (lockedSize_ > 0)
        UnlockMemory(lockedAddr_, lockedSize_);
}

// A lockedSize_ above 0 doubles as the locked flag, so repeated set-ups lock the object just once.
void TCipher::LockInstance()
{
    if (lockedSize_ > 0)
        return;
    lockedAddr_ = this;
    lockedSize_ = InstanceSize();
    LockMemory(lockedAddr_, lockedSize_);
}

void TCipher::UnlockInstance()
{
    if (lockedSize_ == 0)
        return;
    UnlockMemory(lockedAddr_, lockedSize_);
    lockedAddr_ = nullptr;
    lockedSize_ = 0;
}

void TCipher::RaiseCloneNotImplemented(const char* className, const TCipher& source)
{
    throw ECipherError(Format("CreateClone not implemented for class %s with source %s", className,
                              source.ClassName()));
}

namespace {

// A null oid matches nothing, not even an empty id.
bool SameOID(const std::string& id, const char* oid)
{
    return oid != nullptr && id == oid;
}

// A vector size from outside may put the key size beyond what the query takes.
bool SameKeyedIVOID(const TCipher& cipher, const std::string& id, int64_t keySize)
{
    // The range test must precede the cast, which would otherwise cut a large value down to a
    // different key size.
    return keySize >= INT32_MIN && keySize <= INT32_MAX &&
           SameOID(id, cipher.KeyedIVOID(static_cast<int32_t>(keySize)));
}

}  // namespace

void TCipher::SetUpKey(const void* key, int32_t count, int32_t vectorSize)
{
    // Locking comes first, so that SetUp writes the key into memory that is already locked.
    LockInstance();
    SetUp(key, count, vectorSize);
}

void TCipher::SetUpFromParams(const TCipherParams& params)
{
    OX_ASSERT(params.KeyLength >= 0 && (params.Key != nullptr || params.KeyLength == 0));
    const std::string& id = params.AlgorithmID;
    if (id.empty()) {
        SetUpKey(params.Key, params.KeyLength, params.VectorSize);
    } else if (SameOID(id, OID(params.KeyLength))) {
        // The identifier names the plain cipher, so the whole buffer is key and VectorSize is
        // ignored.
        SetUpKey(params.Key, params.KeyLength, 0);
    } else if (SameKeyedIVOID(*this, id,
                              int64_t{params.KeyLength} -
                                  int64_t{params.VectorSize} * int64_t{BlockSize()})) {
        // The buffer holds vector and key together, so the identifier was looked up for the key
        // part alone: 48 bytes with one 16-byte block of vector leave a 32-byte key.
        SetUpKey(params.Key, params.KeyLength, params.VectorSize);
    } else {
        throw EAssertionFailed("TCipher.CreateIntf: Algorithm mismatch");
    }
}

void TCipher::Decrypt(void* buf, int32_t count)
{
    DecryptToBuf(buf, buf, count);
}

void TCipher::DecryptToBuf(const void* src, void* dst, int32_t count)
{
    OX_ASSERT(count >= 0);
    // memmove allows the two buffers to overlap; the in-place case needs no copy.
    if (src != dst && count > 0)
        std::memmove(dst, src, static_cast<size_t>(count));
    Decrypt(dst, count);
}

void TCipher::Encrypt(void* buf, int32_t count)
{
    EncryptToBuf(buf, buf, count);
}

void TCipher::EncryptToBuf(const void* src, void* dst, int32_t count)
{
    OX_ASSERT(count >= 0);
    if (src != dst && count > 0)
        std::memmove(dst, src, static_cast<size_t>(count));
    Encrypt(dst, count);
}

void TCipher::GetVectorBuf(void* iv, int32_t count) const
{
    std::string tmp = GetVectorString();
    // A negative count is raised to 0 before the cast, which would turn it into a huge size. If
    // the vector is shorter than count, the rest of iv is left untouched.
    size_t n = std::min(tmp.size(), static_cast<size_t>(std::max(count, 0)));
    std::memcpy(iv, tmp.data(), n);
    WipeMemory(tmp.data(), static_cast<int64_t>(tmp.size()));
}

void TCipher::SetVectorBuf(const void* iv, int32_t count)
{
    OX_ASSERT(count >= 0);
    std::string tmp(static_cast<const char*>(iv), static_cast<size_t>(count));
    try {
        SetVectorString(tmp);
    } catch (...) {
        // The temporary copy of the vector is wiped on the failure path as well, before the
        // exception goes on.
        WipeMemory(tmp.data(), static_cast<int64_t>(tmp.size()));
        throw;
    }
    WipeMemory(tmp.data(), static_cast<int64_t>(tmp.size()));
}

// ---- TBlockCipher: vector and key set-up ----

size_t TBlockCipher::VectorAreaSize() const
{
    int32_t b = BlockSize(), v = BlockVectorSize();
    return (b > 0 && v > 0) ? static_cast<size_t>(b) * static_cast<size_t>(v) : 0;
}

void TBlockCipher::CleanUp()
{
    if (vector_ != nullptr)
        WipeMemory(vector_, static_cast<int64_t>(VectorAreaSize()));
}

std::string TBlockCipher::GetVectorString() const
{
    return std::string(reinterpret_cast<const char*>(vector_), VectorAreaSize());
}

void TBlockCipher::SetVectorString(const std::string& s)
{
    // The string form goes through the buffer form here, the reverse of TCipher, which works
    // because both are replaced together.
    SetVectorBuf(s.data(), static_cast<int32_t>(s.size()));
}

void TBlockCipher::GetVectorBuf(void* iv, int32_t count) const
{
    size_t n = std::min(VectorAreaSize(), static_cast<size_t>(std::max(count, 0)));
    std::memcpy(iv, vector_, n);
}

void TBlockCipher::SetVectorBuf(const void* iv, int32_t count)
{
    OX_ASSERT(count >= 0);
    const size_t full = VectorAreaSize();
    // A longer input is cut to the vector area. With an area of 16, a count of 8 gives those 8
    // bytes followed by 8 zeros, and a count of 0 gives all zeros.
    const size_t n = std::min(full, static_cast<size_t>(count));
    if (static_cast<size_t>(count) != full)
        WipeMemory(vector_, static_cast<int64_t>(full));  // a short vector is followed by zeros
    if (n > 0)
        std::memcpy(vector_, iv, n);
    position_ = 0;
}

// Returns the block size, not the segment size that was chosen.
int32_t TBlockCipher::SetSegmentSize(int32_t value)
{
    const int32_t b = BlockSize();
    // Values outside 1 to b - 1 select the default. With 16-byte blocks, 5 is kept, while 0 or 16
    // gives 8 in the mode tested below and 16 in the others.
    if (value >= 1 && value <= b - 1)
        segmentSize_ = value;
    else
        segmentSize_ = (Mode() & 0x7F) == 4 ? b / 2 : b;
    return b;
}

void TBlockCipher::SetUpKey(const void* key, int32_t count, int32_t vectorSize)
{
    SetUpWithVector(key, count, vectorSize);
}

void TBlockCipher::SetUpFromParams(const TCipherParams& params)
{
    // Sizes of 0 or less pass this test; SetUpWithVector refuses a negative one if it is handed
    // on.
    if (params.VectorSize >= 1 && params.VectorSize != BlockVectorSize())
        throw EAssertionFailed("TBlockCipher.CreateIntf: Wrong VectorSize");
    TCipher::SetUpFromParams(params);
}

void TBlockCipher::SetUpWithVector(const void* key, int32_t count, int32_t vectorSize)
{
    if (vectorSize < 0)
        throw ECipherError(
            "The implementation made an attempt to use a feature that requires SHA-1");
    if (vectorSize == 0) {
        SetUp(key, count, 0);
        return;
    }
    const int32_t b = BlockSize();
    if (vectorSize != BlockVectorSize())
        throw ECipherError(
            Format("The vector for %s is %d blocks. Cannot initialize with a %d block vector.",
                   ClassName(), BlockVectorSize(), vectorSize));
    // The vector stands in front of the key: with 16-byte blocks and a one-block vector, a count
    // of 48 means bytes 0 to 15 are vector and 16 to 47 key.
    const int32_t vectorLen = b * vectorSize;
    if (count <= vectorLen)
        throw ECipherError(Format("The block size for %s is %d bytes and the key is %d bytes. "
                                  "Cannot initialize with a %d block vector.",
                                  ClassName(), b, count, vectorSize));
    // The remaining key must also reach the minimum: if that is 16, a count of 24 passes the test
    // above but fails here.
    if (count < vectorLen + MinKeySize())
        throw ECipherError(Format("The minimum key and IV size for %s is %d bytes.", ClassName(),
                                  vectorLen + MinKeySize()));
    auto k = static_cast<const uint8_t*>(key);
    SetUp(k + vectorLen, count - vectorLen, 0);
    // Copied after SetUp, so the caller's vector replaces whatever SetUp left in vector_.
    std::memcpy(vector_, k, static_cast<size_t>(vectorLen));
    position_ = 0;
}

// ---- TBlockCipher: block pairs ----

void TBlockCipher::DecryptBlock(void* block)
{
    DecryptBlockToBuf(block, block);
}

void TBlockCipher::DecryptBlockToBuf(void* dst, const void* src)
{
    // memcpy requires that the blocks are either the same or do not overlap at all. Note that dst
    // comes first here, unlike in DecryptToBuf.
    if (dst != src)
        std::memcpy(dst, src, static_cast<size_t>(BlockSize()));
    DecryptBlock(dst);
}

void TBlockCipher::EncryptBlock(void* block)
{
    EncryptBlockToBuf(block, block);
}

void TBlockCipher::EncryptBlockToBuf(void* dst, const void* src)
{
    if (dst != src)
        std::memcpy(dst, src, static_cast<size_t>(BlockSize()));
    EncryptBlock(dst);
}

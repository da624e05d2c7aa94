/*
 * Encrypts and decrypts 16-byte AES blocks with lookup tables built at compile time, and runs
 * counter mode over those tables or over the processor's AES instructions. SetUp expands the key
 * into encKeys_ and decKeys_ and then sets rounds_; while rounds_ is 0 the block functions throw.
 * Counter mode keeps its stream state in vectorArea_, the counter followed by the latest keystream
 * block, and position_ tells how much of that block is used. Both counter-mode paths read and
 * leave this state alike, so the process-wide switch gHardwareOn may change between two calls of
 * one stream.
 */
#include "tech/crypt/Rijndael.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <immintrin.h>

namespace {

// ---- tables, computed at compile time ----

constexpr uint8_t XTime(uint8_t x)
{
    // Doubling in GF(2^8): when the top bit falls out, 0x1B folds it back in, so 0x80 gives 0x1B
    // while 0x63 gives plain 0xC6.
    return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0));
}

// Shift-and-add multiplication in GF(2^8): a doubles for each bit of b and is XORed in where the
// bit is set. GMul(0x63, 3) is 0x63 ^ 0xC6 = 0xA5.
constexpr uint8_t GMul(uint8_t a, uint8_t b)
{
    uint8_t r = 0;
    while (b != 0) {
        if (b & 1)
            r ^= a;
        a = XTime(a);
        b >>= 1;
    }
    return r;
}

constexpr uint8_t Rotl8(uint8_t x, int n)
{
    return static_cast<uint8_t>((x << n) | (x >> (8 - n)));
}

// b0 lands in the lowest byte, where Load32 puts the first byte in memory on a little-endian
// machine. Tables, key schedule and round code depend on the two agreeing.
constexpr uint32_t Pack(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3)
{
    return uint32_t(b0) | uint32_t(b1) << 8 | uint32_t(b2) << 16 | uint32_t(b3) << 24;
}

struct TAesTables {
    uint8_t sbox[256];
    uint8_t inv[256];
    uint32_t sboxWord[256];  // final encryption round
    uint32_t invWord[256];   // final decryption round
    uint32_t te[4][256];     // S-box and MixColumns, one table per row
    uint32_t td[4][256];     // inverse S-box and InvMixColumns
};

constexpr TAesTables MakeTables()
{
    TAesTables t{};
    // Walk the multiplicative group with generator 3: p = 3^i, q = 3^-i.
    uint8_t p = 1, q = 1;
    // The walk meets each of the 255 nonzero bytes once before p is 1 again. On the first pass p
    // is 3 and q, its inverse, is 0xF6, which the affine step turns into sbox[3] = 0x7B.
    do {
        p = static_cast<uint8_t>(p ^ (p << 1) ^ ((p & 0x80) ? 0x1B : 0));
        q = static_cast<uint8_t>(q ^ (q << 1));
        q = static_cast<uint8_t>(q ^ (q << 2));
        q = static_cast<uint8_t>(q ^ (q << 4));
        if (q & 0x80)
            q ^= 0x09;
        t.sbox[p] =
            static_cast<uint8_t>(q ^ Rotl8(q, 1) ^ Rotl8(q, 2) ^ Rotl8(q, 3) ^ Rotl8(q, 4) ^ 0x63);
    } while (p != 1);
    // Zero has no inverse and the walk never reaches it, so its entry is the affine constant
    // alone.
    t.sbox[0] = 0x63;
    for (int i = 0; i < 256; ++i)
        t.inv[t.sbox[i]] = static_cast<uint8_t>(i);
    // Needs both byte tables complete, since each pass reads sbox and inv at the same index.
    for (int i = 0; i < 256; ++i) {
        const uint8_t s = t.sbox[i], v = t.inv[i];
        t.sboxWord[i] = s;
        t.invWord[i] = v;
        // One entry is a whole MixColumns column for a row 0 byte: for i = 0, s is 0x63 and the
        // word is 0xA56363C6, that is C6 63 63 A5 from the lowest byte up.
        t.te[0][i] = Pack(GMul(s, 2), s, s, GMul(s, 3));
        t.td[0][i] = Pack(GMul(v, 14), GMul(v, 9), GMul(v, 13), GMul(v, 11));
        // The matrix columns for rows 1 to 3 are the first one turned by a byte per row, so a
        // rotation replaces new products.
        for (int r = 1; r < 4; ++r) {
            t.te[r][i] = std::rotl(t.te[0][i], 8 * r);
            t.td[r][i] = std::rotl(t.td[0][i], 8 * r);
        }
    }
    return t;
}

constexpr TAesTables kT = MakeTables();

static_assert(kT.sbox[0x00] == 0x63 && kT.sbox[0x53] == 0xED && kT.sbox[0xFF] == 0x16);
static_assert(kT.inv[0x63] == 0x00);

// memcpy lets p have any alignment; the word comes in native byte order.
inline uint32_t Load32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline void Store32(uint8_t* p, uint32_t v)
{
    std::memcpy(p, &v, 4);
}

inline uint32_t B0(uint32_t x)
{
    return x & 0xFF;
}
inline uint32_t B1(uint32_t x)
{
    return (x >> 8) & 0xFF;
}
inline uint32_t B2(uint32_t x)
{
    return (x >> 16) & 0xFF;
}
inline uint32_t B3(uint32_t x)
{
    return x >> 24;
}

// ---- block operations, unrolled per round count ----

template <int Rounds>
inline void EncryptRounds(const uint32_t* rk, const uint8_t* in, uint8_t* out)
{
    // All 16 input bytes are read before anything is stored, so in and out may be the same block.
    uint32_t s0 = Load32(in) ^ rk[0], s1 = Load32(in + 4) ^ rk[1];
    uint32_t s2 = Load32(in + 8) ^ rk[2], s3 = Load32(in + 12) ^ rk[3];
#pragma GCC unroll 16
    for (int r = 1; r < Rounds; ++r) {
        rk += 4;
        // SubBytes, ShiftRows and MixColumns in four lookups. ShiftRows lies in the choice of
        // words: the byte for row r of column c comes from column (c + r) mod 4, hence s0, s1, s2,
        // s3 here and s1, s2, s3, s0 for t1.
        uint32_t t0 =
            kT.te[0][B0(s0)] ^ kT.te[1][B1(s1)] ^ kT.te[2][B2(s2)] ^ kT.te[3][B3(s3)] ^ rk[0];
        uint32_t t1 =
            kT.te[0][B0(s1)] ^ kT.te[1][B1(s2)] ^ kT.te[2][B2(s3)] ^ kT.te[3][B3(s0)] ^ rk[1];
        uint32_t t2 =
            kT.te[0][B0(s2)] ^ kT.te[1][B1(s3)] ^ kT.te[2][B2(s0)] ^ kT.te[3][B3(s1)] ^ rk[2];
        uint32_t t3 =
            kT.te[0][B0(s3)] ^ kT.te[1][B1(s0)] ^ kT.te[2][B2(s1)] ^ kT.te[3][B3(s2)] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    // rk now points at the last round key, words 40 to 43 for 10 rounds. This round has no
    // MixColumns, so it takes plain S-box bytes instead of te.
    rk += 4;
    const uint32_t* s = kT.sboxWord;
    Store32(out, (s[B0(s0)] | s[B1(s1)] << 8 | s[B2(s2)] << 16 | s[B3(s3)] << 24) ^ rk[0]);
    Store32(out + 4, (s[B0(s1)] | s[B1(s2)] << 8 | s[B2(s3)] << 16 | s[B3(s0)] << 24) ^ rk[1]);
    Store32(out + 8, (s[B0(s2)] | s[B1(s3)] << 8 | s[B2(s0)] << 16 | s[B3(s1)] << 24) ^ rk[2]);
    Store32(out + 12, (s[B0(s3)] | s[B1(s0)] << 8 | s[B2(s1)] << 16 | s[B3(s2)] << 24) ^ rk[3]);
}

// Mirrors EncryptRounds with the rows shifted the other way: row 1 of column 0 comes from s3, not
// s1. rk must be a schedule in the form of decKeys_, because td applies InvMixColumns before the
// round key is added.
template <int Rounds>
inline void DecryptRounds(const uint32_t* rk, const uint8_t* in, uint8_t* out)
{
    uint32_t s0 = Load32(in) ^ rk[0], s1 = Load32(in + 4) ^ rk[1];
    uint32_t s2 = Load32(in + 8) ^ rk[2], s3 = Load32(in + 12) ^ rk[3];
#pragma GCC unroll 16
    for (int r = 1; r < Rounds; ++r) {
        rk += 4;
        uint32_t t0 =
            kT.td[0][B0(s0)] ^ kT.td[1][B1(s3)] ^ kT.td[2][B2(s2)] ^ kT.td[3][B3(s1)] ^ rk[0];
        uint32_t t1 =
            kT.td[0][B0(s1)] ^ kT.td[1][B1(s0)] ^ kT.td[2][B2(s3)] ^ kT.td[3][B3(s2)] ^ rk[1];
        uint32_t t2 =
            kT.td[0][B0(s2)] ^ kT.td[1][B1(s1)] ^ kT.td[2][B2(s0)] ^ kT.td[3][B3(s3)] ^ rk[2];
        uint32_t t3 =
            kT.td[0][B0(s3)] ^ kT.td[1][B1(s2)] ^ kT.td[2][B2(s1)] ^ kT.td[3][B3(s0)] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    const uint32_t* v = kT.invWord;
    Store32(out, (v[B0(s0)] | v[B1(s3)] << 8 | v[B2(s2)] << 16 | v[B3(s1)] << 24) ^ rk[0]);
    Store32(out + 4, (v[B0(s1)] | v[B1(s0)] << 8 | v[B2(s3)] << 16 | v[B3(s2)] << 24) ^ rk[1]);
    Store32(out + 8, (v[B0(s2)] | v[B1(s1)] << 8 | v[B2(s0)] << 16 | v[B3(s3)] << 24) ^ rk[2]);
    Store32(out + 12, (v[B0(s3)] | v[B1(s2)] << 8 | v[B2(s1)] << 16 | v[B3(s0)] << 24) ^ rk[3]);
}

// Turns the run-time round count into the template argument that lets the loop unroll. A count of
// 0, as CleanUp leaves it, ends in the exception before out is written.
void EncryptAny(int rounds, const uint32_t* rk, const uint8_t* in, uint8_t* out)
{
    switch (rounds) {
    case 10:
        EncryptRounds<10>(rk, in, out);
        return;
    case 12:
        EncryptRounds<12>(rk, in, out);
        return;
    case 14:
        EncryptRounds<14>(rk, in, out);
        return;
    default:
        throw EAssertionFailed("Rijndael: the key is not set up");
    }
}

void DecryptAny(int rounds, const uint32_t* rk, const uint8_t* in, uint8_t* out)
{
    switch (rounds) {
    case 10:
        DecryptRounds<10>(rk, in, out);
        return;
    case 12:
        DecryptRounds<12>(rk, in, out);
        return;
    case 14:
        DecryptRounds<14>(rk, in, out);
        return;
    default:
        throw EAssertionFailed("Rijndael: the key is not set up");
    }
}

uint32_t SubWord(uint32_t w)
{
    return Pack(kT.sbox[B0(w)], kT.sbox[B1(w)], kT.sbox[B2(w)], kT.sbox[B3(w)]);
}

// td starts with the inverse S-box, so looking up sbox[x] cancels it and only the InvMixColumns
// product of x remains.
uint32_t InvMixColumn(uint32_t w)
{
    return kT.td[0][kT.sbox[B0(w)]] ^ kT.td[1][kT.sbox[B1(w)]] ^ kT.td[2][kT.sbox[B2(w)]] ^
           kT.td[3][kT.sbox[B3(w)]];
}

// Counter mode over whole blocks: the counter is incremented, encrypted, and the keystream
// block (kept for a partial block) XORed into the data. The counter is carried as two
// native words while the loop runs.
template <int Rounds>
void CtrBlocks(const uint32_t* rk, uint8_t* counter, uint8_t* keystream, uint8_t* p, size_t blocks)
{
    // With no block to process the counter and keystream must stay as they are; block would
    // otherwise be copied to counter without ever being filled.
    if (blocks == 0)
        return;
    uint64_t hi, lo;
    std::memcpy(&hi, counter, 8);
    std::memcpy(&lo, counter + 8, 8);
    hi = __builtin_bswap64(hi);
    lo = __builtin_bswap64(lo);
    alignas(16) uint8_t block[16];
    for (size_t i = 0; i < blocks; ++i, p += 16) {
        if (++lo == 0)
            ++hi;  // wraps to zero after all ones
        uint64_t beHi = __builtin_bswap64(hi), beLo = __builtin_bswap64(lo);
        std::memcpy(block, &beHi, 8);
        std::memcpy(block + 8, &beLo, 8);
        // Writes straight into the caller's keystream buffer, so the last block's keystream stays
        // there after the loop.
        EncryptRounds<Rounds>(rk, block, keystream);
        uint64_t d0, d1, k0, k1;
        std::memcpy(&d0, p, 8);
        std::memcpy(&d1, p + 8, 8);
        std::memcpy(&k0, keystream, 8);
        std::memcpy(&k1, keystream + 8, 8);
        d0 ^= k0;
        d1 ^= k1;
        std::memcpy(p, &d0, 8);
        std::memcpy(p + 8, &d1, 8);
    }
    // block still holds the last counter value used, in big-endian form; the next call increments
    // it before use.
    std::memcpy(counter, block, 16);
    WipeMemory(block, sizeof(block));
}

// Counter mode on the AES instructions, four blocks at a time: as CtrBlocks, constant in
// time and several times faster than the tables.
__attribute__((target("aes,sse2"))) void CtrBlocksHw(const uint32_t* rk, int rounds,
                                                     uint8_t* counter, uint8_t* keystream,
                                                     uint8_t* p, size_t blocks)
{
    // Without this return the zeroed last and stream would overwrite the counter and keystream.
    if (blocks == 0)
        return;
    // Room for 14 rounds plus the initial key. The words of encKeys_ already lie in memory in the
    // byte order the AES instructions expect, so both paths share one schedule.
    __m128i keys[15];
    for (int r = 0; r <= rounds; ++r)
        keys[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rk + 4 * r));
    uint64_t hi, lo;
    std::memcpy(&hi, counter, 8);
    std::memcpy(&lo, counter + 8, 8);
    hi = __builtin_bswap64(hi);
    lo = __builtin_bswap64(lo);
    const auto next = [&] {
        if (++lo == 0)
            ++hi;
        // The first argument is the upper half of the register, so the low counter word ends up in
        // bytes 8 to 15, as big-endian order wants.
        return _mm_set_epi64x(static_cast<long long>(__builtin_bswap64(lo)),
                              static_cast<long long>(__builtin_bswap64(hi)));
    };
    __m128i last = _mm_setzero_si128(), stream = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 4 <= blocks; i += 4, p += 64) {
        __m128i c[4], s[4];
        for (int k = 0; k < 4; ++k) {
            c[k] = next();
            s[k] = _mm_xor_si128(c[k], keys[0]);
        }
        // Running four independent blocks through each round keeps the pipelined AES unit busy
        // while earlier results are pending.
        for (int r = 1; r < rounds; ++r)
            for (int k = 0; k < 4; ++k)
                s[k] = _mm_aesenc_si128(s[k], keys[r]);
        for (int k = 0; k < 4; ++k) {
            s[k] = _mm_aesenclast_si128(s[k], keys[rounds]);
            auto* d = reinterpret_cast<__m128i*>(p + 16 * k);
            _mm_storeu_si128(d, _mm_xor_si128(_mm_loadu_si128(d), s[k]));
        }
        last = c[3];
        stream = s[3];
    }
    // Takes the remaining 0 to 3 blocks: 7 blocks make one pass of four and three single ones.
    for (; i < blocks; ++i, p += 16) {
        last = next();
        __m128i s = _mm_xor_si128(last, keys[0]);
        for (int r = 1; r < rounds; ++r)
            s = _mm_aesenc_si128(s, keys[r]);
        stream = _mm_aesenclast_si128(s, keys[rounds]);
        auto* d = reinterpret_cast<__m128i*>(p);
        _mm_storeu_si128(d, _mm_xor_si128(_mm_loadu_si128(d), stream));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(counter), last);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(keystream), stream);
    WipeMemory(keys, sizeof(keys));
}

bool ProcessorHasAes()
{
    // Fills the processor data that __builtin_cpu_supports reads; this function also runs during
    // static initialisation.
    __builtin_cpu_init();
    return __builtin_cpu_supports("aes");
}

std::atomic<bool> gHardwareOn{ProcessorHasAes()};

}  // namespace

bool rijndael_hw::InUse()
{
    return gHardwareOn.load(std::memory_order_relaxed);
}

// The request is combined with the processor check, so the flag can't become true where the AES
// instructions are missing.
bool rijndael_hw::Enable(bool enable)
{
    return gHardwareOn.exchange(enable && ProcessorHasAes());
}

// ---- TRijndael_ECB ----

TRijndael_ECB::TRijndael_ECB()
{
    SetVectorArea(vectorArea_);
}

TRijndael_ECB::TRijndael_ECB(const void* key, int32_t count, int32_t vectorSize) : TRijndael_ECB()
{
    SetUpWithVector(key, count, vectorSize);
}

// TRijndael_CTR adds no fields, so this wipes its key and stream state as well.
TRijndael_ECB::~TRijndael_ECB()
{
    TRijndael_ECB::CleanUp();
}

// Clearing rounds_ marks the object as unkeyed, and clearing position_ keeps wiped keystream bytes
// from being used as a leftover.
void TRijndael_ECB::CleanUp()
{
    WipeMemory(vectorArea_, sizeof(vectorArea_));
    WipeMemory(encKeys_, sizeof(encKeys_));
    WipeMemory(decKeys_, sizeof(decKeys_));
    rounds_ = 0;
    position_ = 0;
}

const char* TRijndael_ECB::OID(int32_t keySize) const
{
    switch (keySize) {
    case 16:
        return "2.16.840.1.101.3.4.1.1";
    case 24:
        return "2.16.840.1.101.3.4.1.21";
    case 32:
        return "2.16.840.1.101.3.4.1.41";
    default:
        return nullptr;
    }
}

void TRijndael_ECB::Encrypt(void* /*buf*/, int32_t /*count*/)
{
    throw EAssertionFailed("TRijndael_ECB.Encrypt: the bare cipher works block by block");
}

void TRijndael_ECB::Decrypt(void* /*buf*/, int32_t /*count*/)
{
    throw EAssertionFailed("TRijndael_ECB.Decrypt: the bare cipher works block by block");
}

// The size check comes before CleanUp, so a refused key leaves the old one working. An accepted
// one also clears vectorArea_, so an initial counter has to be stored after this call.
void TRijndael_ECB::SetUp(const void* key, int32_t count, int32_t /*vectorSize*/)
{
    if (count < 1 || count > 32)
        throw ECipherError(Format("Rijndael: Invalid key size - %d", count));
    CleanUp();

    uint8_t work[32] = {};
    std::memcpy(work, key, static_cast<size_t>(count));
    // A 20-byte key is zero-padded to 24 bytes: nk is 6, rounds 12 and total 52 words.
    const int nk = count <= 16 ? 4 : count <= 24 ? 6 : 8;
    const int rounds = nk + 6;
    const int total = 4 * (rounds + 1);
    uint32_t* w = encKeys_;
    for (int i = 0; i < nk; ++i)
        w[i] = Load32(work + 4 * i);
    uint8_t rcon = 1;
    for (int i = nk; i < total; ++i) {
        uint32_t t = w[i - 1];
        if (i % nk == 0) {
            // The constant goes into the lowest byte, the first of the word, and doubles after
            // each use: 1, 2, 4 up to 0x80, then 0x1B and 0x36.
            t = SubWord(std::rotr(t, 8)) ^ rcon;  // RotWord: the first byte moves last
            rcon = XTime(rcon);
        } else if (nk > 6 && i % nk == 4) {
            // Only 32-byte keys have this extra substitution, halfway through each group of eight
            // words.
            t = SubWord(t);
        }
        w[i] = w[i - nk] ^ t;
    }
    WipeMemory(work, sizeof(work));

    // Decryption uses the round keys backwards. The first and last are copied unchanged; the ones
    // between pass through InvMixColumn to suit td. With 10 rounds, d[4..7] come from w[36..39].
    uint32_t* d = decKeys_;
    for (int j = 0; j < 4; ++j) {
        d[j] = w[4 * rounds + j];
        d[4 * rounds + j] = w[j];
    }
    for (int r = 1; r < rounds; ++r)
        for (int j = 0; j < 4; ++j)
            d[4 * r + j] = InvMixColumn(w[4 * (rounds - r) + j]);
    rounds_ = rounds;
}

void TRijndael_ECB::EncryptBlock(void* block)
{
    EncryptAny(rounds_, encKeys_, static_cast<const uint8_t*>(block), static_cast<uint8_t*>(block));
}

void TRijndael_ECB::EncryptBlockToBuf(void* dst, const void* src)
{
    EncryptAny(rounds_, encKeys_, static_cast<const uint8_t*>(src), static_cast<uint8_t*>(dst));
}

void TRijndael_ECB::DecryptBlock(void* block)
{
    DecryptAny(rounds_, decKeys_, static_cast<const uint8_t*>(block), static_cast<uint8_t*>(block));
}

void TRijndael_ECB::DecryptBlockToBuf(void* dst, const void* src)
{
    DecryptAny(rounds_, decKeys_, static_cast<const uint8_t*>(src), static_cast<uint8_t*>(dst));
}

// The instance is locked before any key material enters it. vectorArea_ and position_ travel
// together, so a copy taken in mid-block continues at the same keystream byte.
void TRijndael_ECB::CopyKeyAndState(const TRijndael_ECB& source)
{
    LockInstance();
    rounds_ = source.rounds_;
    std::memcpy(encKeys_, source.encKeys_, sizeof(encKeys_));
    std::memcpy(decKeys_, source.decKeys_, sizeof(decKeys_));
    position_ = source.position_;
    std::memcpy(vectorArea_, source.vectorArea_, sizeof(vectorArea_));
    segmentSize_ = source.segmentSize_;
}

// A TRijndael_CTR source passes the cast too, being derived from this class, and yields a bare
// block cipher with its key.
std::unique_ptr<TRijndael_ECB> TRijndael_ECB::CreateClone(const TCipher& source)
{
    auto src = dynamic_cast<const TRijndael_ECB*>(&source);
    if (src == nullptr)
        RaiseCloneNotImplemented("TRijndael_ECB", source);
    std::unique_ptr<TRijndael_ECB> clone(new TRijndael_ECB());
    clone->CopyKeyAndState(*src);
    return clone;
}

std::unique_ptr<TRijndael_ECB> TRijndael_ECB::CreateIntf(const TCipherParams& params)
{
    std::unique_ptr<TRijndael_ECB> cipher(new TRijndael_ECB());
    cipher->SetUpFromParams(params);
    return cipher;
}

// ---- TRijndael_CTR ----

TRijndael_CTR::TRijndael_CTR(const void* key, int32_t count, int32_t vectorSize)
{
    // Set up here, not in the base: only now does BlockVectorSize answer 1.
    SetUpWithVector(key, count, vectorSize);
}

// Any TRijndael_ECB will do as the source; its vectorArea_ and position_ become the counter state
// of the clone.
std::unique_ptr<TRijndael_CTR> TRijndael_CTR::CreateClone(const TCipher& source)
{
    auto src = dynamic_cast<const TRijndael_ECB*>(&source);
    if (src == nullptr)
        RaiseCloneNotImplemented("TRijndael_CTR", source);
    std::unique_ptr<TRijndael_CTR> clone(new TRijndael_CTR());
    clone->CopyKeyAndState(*src);
    return clone;
}

std::unique_ptr<TRijndael_CTR> TRijndael_CTR::CreateIntf(const TCipherParams& params)
{
    std::unique_ptr<TRijndael_CTR> cipher(new TRijndael_CTR());
    cipher->SetUpFromParams(params);
    return cipher;
}

// Works in three parts: leftover keystream, whole blocks, then a tail. From position 0, 20 bytes
// take one block and 4 tail bytes; a following 30 bytes use the 12 left over, one block and 2
// bytes of a new one.
void TRijndael_CTR::Encrypt(void* buf, int32_t count)
{
    OX_ASSERT(count >= 0);
    OX_ASSERT(rounds_ == 10 || rounds_ == 12 || rounds_ == 14);
    auto p = static_cast<uint8_t*>(buf);
    uint8_t* counter = vectorArea_;
    uint8_t* keystream = vectorArea_ + kBlockSize;
    auto n = static_cast<size_t>(count);

    if (position_ > 0) {
        size_t take = std::min(n, static_cast<size_t>(kBlockSize - position_));
        XorBuffers(p, keystream + position_, take);
        p += take;
        n -= take;
        // Becomes 0 when the leftover is used up. If the data ended first, n is 0 and the parts
        // below do nothing.
        position_ = (position_ + static_cast<int32_t>(take)) % kBlockSize;
    }
    const size_t blocks = n / kBlockSize;
    if (rijndael_hw::InUse()) {
        CtrBlocksHw(encKeys_, rounds_, counter, keystream, p, blocks);
    } else {
        switch (rounds_) {
        case 10:
            CtrBlocks<10>(encKeys_, counter, keystream, p, blocks);
            break;
        case 12:
            CtrBlocks<12>(encKeys_, counter, keystream, p, blocks);
            break;
        default:
            CtrBlocks<14>(encKeys_, counter, keystream, p, blocks);
            break;
        }
    }
    p += blocks * kBlockSize;
    n -= blocks * kBlockSize;
    // position_ is 0 here, so a fresh keystream block is due. Its unused end stays in vectorArea_
    // for the next call.
    if (n > 0) {
        IncrementCounterBE(counter, kBlockSize);
        EncryptAny(rounds_, encKeys_, counter, keystream);
        XorBuffers(p, keystream, n);
        position_ = static_cast<int32_t>(n);
    }
}

// RIPEMD-160 (Dobbertin, Bosselaers, Preneel; ISO/IEC 10118-3): the compression function,
// fully unrolled, the left and right lines interleaved.

#include "tech/crypt/SecUtils.h"

#include <bit>
#include <cstring>

namespace {

// Bitwise parity, the one function that treats its three inputs alike. With the start values from
// Init, F1 of words 1, 2 and 3 is 0x67452301, because words 1 and 3 are complements and word 2 is
// the complement of that result.
inline uint32_t F1(uint32_t x, uint32_t y, uint32_t z)
{
    return x ^ y ^ z;
}
// Bitwise choice by x: a bit comes from y where x is 1 and from z where it is 0. On four bits, x =
// 1100, y = 1010, z = 0110 give 1010.
inline uint32_t F2(uint32_t x, uint32_t y, uint32_t z)
{
    return (x & y) | (~x & z);
}
// With the same four-bit inputs, x | ~y is 1101 and the XOR with z makes 1011.
inline uint32_t F3(uint32_t x, uint32_t y, uint32_t z)
{
    return (x | ~y) ^ z;
}
// The choice of F2 with z as the selector, so F4(x, y, z) equals F2(z, x, y). The same four-bit
// inputs give 1100.
inline uint32_t F4(uint32_t x, uint32_t y, uint32_t z)
{
    return (x & z) | (y & ~z);
}
// F3 with its arguments turned: F5(x, y, z) equals F3(y, z, x). The same four-bit inputs give
// 0111.
inline uint32_t F5(uint32_t x, uint32_t y, uint32_t z)
{
    return x ^ (y | ~z);
}

// One step; the callers rotate the roles of the five variables instead of moving them.
#define STEP(f, a, b, c, d, e, x, k, s)                                                            \
    do {                                                                                           \
        a += f(b, c, d) + (x) + (k);                                                               \
        a = std::rotl(a, s) + e;                                                                   \
        c = std::rotl(c, 10);                                                                      \
    } while (false)

// Folds one 64-byte block into the five chaining words of h. Two independent lines of 80 steps
// start from the same h and meet only in the sums at the end, so h has to keep its old values
// until then. block may have any alignment, as it is copied first.
inline void Compress160(uint32_t* h, const uint8_t* block)
{
    uint32_t x[16];
    std::memcpy(x, block, sizeof(x));  // little-endian words

    uint32_t al = h[0], bl = h[1], cl = h[2], dl = h[3], el = h[4];
    uint32_t ar = al, br = bl, cr = cl, dr = dl, er = el;

    // clang-format off
    // round 1
    STEP(F1, al, bl, cl, dl, el, x[0], 0x00000000u, 11);  STEP(F5, ar, br, cr, dr, er, x[5], 0x50A28BE6u, 8);
    // The names move one place to the right at each step: the word just computed in al now acts as
    // b, and el takes the role of a. A wrong order here would still compile and silently change
    // every digest.
    STEP(F1, el, al, bl, cl, dl, x[1], 0x00000000u, 14);  STEP(F5, er, ar, br, cr, dr, x[14], 0x50A28BE6u, 9);
    // Left steps touch only al to el and right steps only ar to er, so the order within a row
    // doesn't matter, while the order of the rows does.
    STEP(F1, dl, el, al, bl, cl, x[2], 0x00000000u, 15);  STEP(F5, dr, er, ar, br, cr, x[7], 0x50A28BE6u, 9);
    // In this round the left line reads the words in order, and the right line starts at 5 and
    // adds 9 modulo 16 each time: 5, 14, 7, 0, 9 and so on.
    STEP(F1, cl, dl, el, al, bl, x[3], 0x00000000u, 12);  STEP(F5, cr, dr, er, ar, br, x[0], 0x50A28BE6u, 11);
    STEP(F1, bl, cl, dl, el, al, x[4], 0x00000000u, 5);  STEP(F5, br, cr, dr, er, ar, x[9], 0x50A28BE6u, 13);
    // After five steps the names are back in their first places.
    STEP(F1, al, bl, cl, dl, el, x[5], 0x00000000u, 8);  STEP(F5, ar, br, cr, dr, er, x[2], 0x50A28BE6u, 15);
    STEP(F1, el, al, bl, cl, dl, x[6], 0x00000000u, 7);  STEP(F5, er, ar, br, cr, dr, x[11], 0x50A28BE6u, 15);
    STEP(F1, dl, el, al, bl, cl, x[7], 0x00000000u, 9);  STEP(F5, dr, er, ar, br, cr, x[4], 0x50A28BE6u, 5);
    STEP(F1, cl, dl, el, al, bl, x[8], 0x00000000u, 11);  STEP(F5, cr, dr, er, ar, br, x[13], 0x50A28BE6u, 7);
    STEP(F1, bl, cl, dl, el, al, x[9], 0x00000000u, 13);  STEP(F5, br, cr, dr, er, ar, x[6], 0x50A28BE6u, 7);
    STEP(F1, al, bl, cl, dl, el, x[10], 0x00000000u, 14);  STEP(F5, ar, br, cr, dr, er, x[15], 0x50A28BE6u, 8);
    STEP(F1, el, al, bl, cl, dl, x[11], 0x00000000u, 15);  STEP(F5, er, ar, br, cr, dr, x[8], 0x50A28BE6u, 11);
    STEP(F1, dl, el, al, bl, cl, x[12], 0x00000000u, 6);  STEP(F5, dr, er, ar, br, cr, x[1], 0x50A28BE6u, 14);
    STEP(F1, cl, dl, el, al, bl, x[13], 0x00000000u, 7);  STEP(F5, cr, dr, er, ar, br, x[10], 0x50A28BE6u, 14);
    STEP(F1, bl, cl, dl, el, al, x[14], 0x00000000u, 9);  STEP(F5, br, cr, dr, er, ar, x[3], 0x50A28BE6u, 12);
    // Each line has now read all 16 words once, as it does in every round. Sixteen steps are one
    // more than a multiple of five, so the next round starts with el and er in the role of a.
    STEP(F1, al, bl, cl, dl, el, x[15], 0x00000000u, 8);  STEP(F5, ar, br, cr, dr, er, x[12], 0x50A28BE6u, 6);
    // round 2
    STEP(F2, el, al, bl, cl, dl, x[7], 0x5A827999u, 7);  STEP(F4, er, ar, br, cr, dr, x[6], 0x5C4DD124u, 9);
    // Each round's word order is the previous one mapped through 7, 4, 13, 1, 10, 6, 15, 3, 12, 0,
    // 9, 5, 2, 14, 11, 8. In the second step of round 1 the lines read words 1 and 14; entries 1
    // and 14 of that list are 4 and 11, the words read here.
    STEP(F2, dl, el, al, bl, cl, x[4], 0x5A827999u, 6);  STEP(F4, dr, er, ar, br, cr, x[11], 0x5C4DD124u, 13);
    STEP(F2, cl, dl, el, al, bl, x[13], 0x5A827999u, 8);  STEP(F4, cr, dr, er, ar, br, x[3], 0x5C4DD124u, 15);
    // Within a round a word has the same rotation in both lines, which helps when checking an
    // edit: x[7] is rotated by 7 here on the right and by 7 at the start of the round on the left.
    STEP(F2, bl, cl, dl, el, al, x[1], 0x5A827999u, 13);  STEP(F4, br, cr, dr, er, ar, x[7], 0x5C4DD124u, 7);
    STEP(F2, al, bl, cl, dl, el, x[10], 0x5A827999u, 11);  STEP(F4, ar, br, cr, dr, er, x[0], 0x5C4DD124u, 12);
    STEP(F2, el, al, bl, cl, dl, x[6], 0x5A827999u, 9);  STEP(F4, er, ar, br, cr, dr, x[13], 0x5C4DD124u, 8);
    STEP(F2, dl, el, al, bl, cl, x[15], 0x5A827999u, 7);  STEP(F4, dr, er, ar, br, cr, x[5], 0x5C4DD124u, 9);
    STEP(F2, cl, dl, el, al, bl, x[3], 0x5A827999u, 15);  STEP(F4, cr, dr, er, ar, br, x[10], 0x5C4DD124u, 11);
    STEP(F2, bl, cl, dl, el, al, x[12], 0x5A827999u, 7);  STEP(F4, br, cr, dr, er, ar, x[14], 0x5C4DD124u, 7);
    STEP(F2, al, bl, cl, dl, el, x[0], 0x5A827999u, 12);  STEP(F4, ar, br, cr, dr, er, x[15], 0x5C4DD124u, 7);
    STEP(F2, el, al, bl, cl, dl, x[9], 0x5A827999u, 15);  STEP(F4, er, ar, br, cr, dr, x[8], 0x5C4DD124u, 12);
    STEP(F2, dl, el, al, bl, cl, x[5], 0x5A827999u, 9);  STEP(F4, dr, er, ar, br, cr, x[12], 0x5C4DD124u, 7);
    STEP(F2, cl, dl, el, al, bl, x[2], 0x5A827999u, 11);  STEP(F4, cr, dr, er, ar, br, x[4], 0x5C4DD124u, 6);
    STEP(F2, bl, cl, dl, el, al, x[14], 0x5A827999u, 7);  STEP(F4, br, cr, dr, er, ar, x[9], 0x5C4DD124u, 15);
    STEP(F2, al, bl, cl, dl, el, x[11], 0x5A827999u, 13);  STEP(F4, ar, br, cr, dr, er, x[1], 0x5C4DD124u, 13);
    STEP(F2, el, al, bl, cl, dl, x[8], 0x5A827999u, 12);  STEP(F4, er, ar, br, cr, dr, x[2], 0x5C4DD124u, 11);
    // round 3
    STEP(F3, dl, el, al, bl, cl, x[3], 0x6ED9EBA1u, 11);  STEP(F3, dr, er, ar, br, cr, x[15], 0x6D703EF3u, 9);
    // The middle round is the only one where both lines use the same function; the constants and
    // word orders still differ.
    STEP(F3, cl, dl, el, al, bl, x[10], 0x6ED9EBA1u, 13);  STEP(F3, cr, dr, er, ar, br, x[5], 0x6D703EF3u, 7);
    STEP(F3, bl, cl, dl, el, al, x[14], 0x6ED9EBA1u, 6);  STEP(F3, br, cr, dr, er, ar, x[1], 0x6D703EF3u, 15);
    STEP(F3, al, bl, cl, dl, el, x[4], 0x6ED9EBA1u, 7);  STEP(F3, ar, br, cr, dr, er, x[3], 0x6D703EF3u, 11);
    STEP(F3, el, al, bl, cl, dl, x[9], 0x6ED9EBA1u, 14);  STEP(F3, er, ar, br, cr, dr, x[7], 0x6D703EF3u, 8);
    STEP(F3, dl, el, al, bl, cl, x[15], 0x6ED9EBA1u, 9);  STEP(F3, dr, er, ar, br, cr, x[14], 0x6D703EF3u, 6);
    STEP(F3, cl, dl, el, al, bl, x[8], 0x6ED9EBA1u, 13);  STEP(F3, cr, dr, er, ar, br, x[6], 0x6D703EF3u, 6);
    STEP(F3, bl, cl, dl, el, al, x[1], 0x6ED9EBA1u, 15);  STEP(F3, br, cr, dr, er, ar, x[9], 0x6D703EF3u, 14);
    STEP(F3, al, bl, cl, dl, el, x[2], 0x6ED9EBA1u, 14);  STEP(F3, ar, br, cr, dr, er, x[11], 0x6D703EF3u, 12);
    STEP(F3, el, al, bl, cl, dl, x[7], 0x6ED9EBA1u, 8);  STEP(F3, er, ar, br, cr, dr, x[8], 0x6D703EF3u, 13);
    STEP(F3, dl, el, al, bl, cl, x[0], 0x6ED9EBA1u, 13);  STEP(F3, dr, er, ar, br, cr, x[12], 0x6D703EF3u, 5);
    STEP(F3, cl, dl, el, al, bl, x[6], 0x6ED9EBA1u, 6);  STEP(F3, cr, dr, er, ar, br, x[2], 0x6D703EF3u, 14);
    STEP(F3, bl, cl, dl, el, al, x[13], 0x6ED9EBA1u, 5);  STEP(F3, br, cr, dr, er, ar, x[10], 0x6D703EF3u, 13);
    STEP(F3, al, bl, cl, dl, el, x[11], 0x6ED9EBA1u, 12);  STEP(F3, ar, br, cr, dr, er, x[0], 0x6D703EF3u, 13);
    STEP(F3, el, al, bl, cl, dl, x[5], 0x6ED9EBA1u, 7);  STEP(F3, er, ar, br, cr, dr, x[4], 0x6D703EF3u, 7);
    STEP(F3, dl, el, al, bl, cl, x[12], 0x6ED9EBA1u, 5);  STEP(F3, dr, er, ar, br, cr, x[13], 0x6D703EF3u, 5);
    // round 4
    STEP(F4, cl, dl, el, al, bl, x[1], 0x8F1BBCDCu, 11);  STEP(F2, cr, dr, er, ar, br, x[8], 0x7A6D76E9u, 15);
    // The functions are crossed between the lines: the left now uses F4, which the right had in
    // round 2, and the right uses F2.
    STEP(F4, bl, cl, dl, el, al, x[9], 0x8F1BBCDCu, 12);  STEP(F2, br, cr, dr, er, ar, x[6], 0x7A6D76E9u, 5);
    STEP(F4, al, bl, cl, dl, el, x[11], 0x8F1BBCDCu, 14);  STEP(F2, ar, br, cr, dr, er, x[4], 0x7A6D76E9u, 8);
    STEP(F4, el, al, bl, cl, dl, x[10], 0x8F1BBCDCu, 15);  STEP(F2, er, ar, br, cr, dr, x[1], 0x7A6D76E9u, 11);
    STEP(F4, dl, el, al, bl, cl, x[0], 0x8F1BBCDCu, 14);  STEP(F2, dr, er, ar, br, cr, x[3], 0x7A6D76E9u, 14);
    STEP(F4, cl, dl, el, al, bl, x[8], 0x8F1BBCDCu, 15);  STEP(F2, cr, dr, er, ar, br, x[11], 0x7A6D76E9u, 14);
    STEP(F4, bl, cl, dl, el, al, x[12], 0x8F1BBCDCu, 9);  STEP(F2, br, cr, dr, er, ar, x[15], 0x7A6D76E9u, 6);
    STEP(F4, al, bl, cl, dl, el, x[4], 0x8F1BBCDCu, 8);  STEP(F2, ar, br, cr, dr, er, x[0], 0x7A6D76E9u, 14);
    STEP(F4, el, al, bl, cl, dl, x[13], 0x8F1BBCDCu, 9);  STEP(F2, er, ar, br, cr, dr, x[5], 0x7A6D76E9u, 6);
    STEP(F4, dl, el, al, bl, cl, x[3], 0x8F1BBCDCu, 14);  STEP(F2, dr, er, ar, br, cr, x[12], 0x7A6D76E9u, 9);
    STEP(F4, cl, dl, el, al, bl, x[7], 0x8F1BBCDCu, 5);  STEP(F2, cr, dr, er, ar, br, x[2], 0x7A6D76E9u, 12);
    STEP(F4, bl, cl, dl, el, al, x[15], 0x8F1BBCDCu, 6);  STEP(F2, br, cr, dr, er, ar, x[13], 0x7A6D76E9u, 9);
    STEP(F4, al, bl, cl, dl, el, x[14], 0x8F1BBCDCu, 8);  STEP(F2, ar, br, cr, dr, er, x[9], 0x7A6D76E9u, 12);
    STEP(F4, el, al, bl, cl, dl, x[5], 0x8F1BBCDCu, 6);  STEP(F2, er, ar, br, cr, dr, x[7], 0x7A6D76E9u, 5);
    STEP(F4, dl, el, al, bl, cl, x[6], 0x8F1BBCDCu, 5);  STEP(F2, dr, er, ar, br, cr, x[10], 0x7A6D76E9u, 15);
    STEP(F4, cl, dl, el, al, bl, x[2], 0x8F1BBCDCu, 12);  STEP(F2, cr, dr, er, ar, br, x[14], 0x7A6D76E9u, 8);
    // round 5
    STEP(F5, bl, cl, dl, el, al, x[4], 0xA953FD4Eu, 9);  STEP(F1, br, cr, dr, er, ar, x[12], 0x00000000u, 8);
    // The word mapping still holds: the second step of round 4 read words 9 and 6, and entries 9
    // and 6 of the list are 0 and 15.
    STEP(F5, al, bl, cl, dl, el, x[0], 0xA953FD4Eu, 15);  STEP(F1, ar, br, cr, dr, er, x[15], 0x00000000u, 5);
    STEP(F5, el, al, bl, cl, dl, x[5], 0xA953FD4Eu, 5);  STEP(F1, er, ar, br, cr, dr, x[10], 0x00000000u, 12);
    STEP(F5, dl, el, al, bl, cl, x[9], 0xA953FD4Eu, 11);  STEP(F1, dr, er, ar, br, cr, x[4], 0x00000000u, 9);
    STEP(F5, cl, dl, el, al, bl, x[7], 0xA953FD4Eu, 6);  STEP(F1, cr, dr, er, ar, br, x[1], 0x00000000u, 12);
    STEP(F5, bl, cl, dl, el, al, x[12], 0xA953FD4Eu, 8);  STEP(F1, br, cr, dr, er, ar, x[5], 0x00000000u, 5);
    STEP(F5, al, bl, cl, dl, el, x[2], 0xA953FD4Eu, 13);  STEP(F1, ar, br, cr, dr, er, x[8], 0x00000000u, 14);
    STEP(F5, el, al, bl, cl, dl, x[10], 0xA953FD4Eu, 12);  STEP(F1, er, ar, br, cr, dr, x[7], 0x00000000u, 6);
    STEP(F5, dl, el, al, bl, cl, x[14], 0xA953FD4Eu, 5);  STEP(F1, dr, er, ar, br, cr, x[6], 0x00000000u, 8);
    STEP(F5, cl, dl, el, al, bl, x[1], 0xA953FD4Eu, 12);  STEP(F1, cr, dr, er, ar, br, x[2], 0x00000000u, 13);
    STEP(F5, bl, cl, dl, el, al, x[3], 0xA953FD4Eu, 13);  STEP(F1, br, cr, dr, er, ar, x[13], 0x00000000u, 6);
    STEP(F5, al, bl, cl, dl, el, x[8], 0xA953FD4Eu, 14);  STEP(F1, ar, br, cr, dr, er, x[14], 0x00000000u, 5);
    STEP(F5, el, al, bl, cl, dl, x[11], 0xA953FD4Eu, 11);  STEP(F1, er, ar, br, cr, dr, x[0], 0x00000000u, 15);
    STEP(F5, dl, el, al, bl, cl, x[6], 0xA953FD4Eu, 8);  STEP(F1, dr, er, ar, br, cr, x[3], 0x00000000u, 13);
    STEP(F5, cl, dl, el, al, bl, x[15], 0xA953FD4Eu, 5);  STEP(F1, cr, dr, er, ar, br, x[9], 0x00000000u, 11);
    // Step 80 of each line. As 80 is a multiple of five, al to el and ar to er again stand for a
    // to e, which the sums below rely on.
    STEP(F5, bl, cl, dl, el, al, x[13], 0xA953FD4Eu, 6);  STEP(F1, br, cr, dr, er, ar, x[11], 0x00000000u, 11);
    // clang-format on

    uint32_t t = h[1] + cl + dr;
    // Each sum takes the next old chaining word, the left variable two places on and the right one
    // three places on, counted modulo five. The old h[1] is already in t, and every later line
    // overwrites a word whose old value has been used; h[0] comes last because h[4] still needs
    // it.
    h[1] = h[2] + dl + er;
    h[2] = h[3] + el + ar;
    h[3] = h[4] + al + br;
    h[4] = h[0] + bl + cr;
    h[0] = t;
}

#undef STEP

// DigestInfo prefix of RIPEMD-160 (OID 1.3.36.3.2.1).
constexpr uint8_t kDerPrefix[15] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x24,
                                    0x03, 0x02, 0x01, 0x05, 0x00, 0x04, 0x14};

// Plain function for the class record below; the caller owns the returned object, which has
// already been given the data.
std::unique_ptr<THash> CreateRipeMD160(const void* data, int64_t count)
{
    return std::make_unique<TRipeMD160>(data, count);
}

constexpr THashClassInfo kRipeMD160Class = {
    "TRipeMD160", haRipeMD160,        TRipeMD160::kDigestSize,
    kDerPrefix,   sizeof(kDerPrefix), CreateRipeMD160,
};

}  // namespace

TRipeMD160::TRipeMD160()
{
    Reset();
}

// The state must be set before any data goes in, since Compress160 builds on whatever state_
// holds.
TRipeMD160::TRipeMD160(const void* data, int64_t count)
{
    Reset();
    HashData(data, count);
}

// Returns the address of one constant with static lifetime, so each call gives the same pointer
// and there is nothing to free.
THashClass TRipeMD160::Class()
{
    return &kRipeMD160Class;
}

// Sets the chaining words a message starts from. They have to be restored before another message,
// because each block changes them.
void TRipeMD160::Init()
{
    state_[0] = 0x67452301u;
    state_[1] = 0xEFCDAB89u;
    state_[2] = 0x98BADCFEu;
    state_[3] = 0x10325476u;
    state_[4] = 0xC3D2E1F0u;
}

// Takes a full 64-byte block from buffer_ and leaves the buffer itself unchanged.
void TRipeMD160::Compress()
{
    Compress160(state_, buffer_);
}

// Hashes straight from the caller's memory, without a copy through buffer_. data must hold blocks
// times kBlockSize bytes; the blocks are chained in order, and a count of 0 leaves the state as it
// was.
void TRipeMD160::CompressBlocks(const uint8_t* data, size_t blocks)
{
    for (size_t i = 0; i < blocks; ++i)
        Compress160(state_, data + i * kBlockSize);
}

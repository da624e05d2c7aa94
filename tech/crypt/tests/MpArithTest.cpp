/*
 * Checks the big integers and the pool they are allocated from: conversions to and from hex and
 * big-endian bytes, and the edge cases of comparison, division, GCD, inverse, exponentiation and
 * random numbers. Integers can be made only while a pool is entered and must be released before
 * the last exit, which throws otherwise. The first two tests enter and leave the pool themselves,
 * and the others leave that to the MpTest fixture. Failures are checked by their exact message
 * through WhatOf.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <thread>

#include "tech/crypt/MpArith.h"
#include "tech/crypt/tests/CryptTestUtil.h"
#include "tech/crypt/tests/MpTestUtil.h"

namespace {

// Starts from null, so the parser allocates the integer and the caller has to release it. A text
// that does not parse throws, which stops the test at a mistyped constant.
PMPInteger FromHex(const std::string& s)
{
    PMPInteger x = nullptr;
    if (!Base16ToMPInt(x, s))
        throw std::runtime_error("bad test hex " + s);
    return x;
}

// Built byte by byte, so zero bytes are kept; converting from a C string would stop at the first
// one.
std::string Bytes(std::initializer_list<int> b)
{
    std::string s;
    for (int c : b)
        s += static_cast<char>(c);
    return s;
}

}  // namespace

// ---- the pool ----

TEST(MpPool, NestedEntriesShareOnePoolThatLivesUntilTheLastExit)
{
    // Counts are compared with this one, so pools entered elsewhere do not disturb the test.
    const int before = MPPoolCount();
    CreateMPPool();
    CreateMPPool();
    EXPECT_EQ(MPPoolCount(), before + 1);
    PMPInteger x = IntToMPInt(7);
    ReleaseMPPool();  // still entered once
    EXPECT_EQ(x->Limbs()[0], 7u);
    // The integer has to go before the last exit, or ReleaseMPPool would throw as in the next
    // test.
    MPDealloc(x);
    ReleaseMPPool();
    EXPECT_EQ(MPPoolCount(), before);
    EXPECT_THROW(ReleaseMPPool(), EAssertionFailed);
    EXPECT_THROW(IntToMPInt(1), EAssertionFailed) << "no pool entered";
}

TEST(MpPool, DestroyingAPoolWithLiveIntegersFailsAfterFreeingIt)
{
    const int before = MPPoolCount();
    CreateMPPool();
    IntToMPInt(1);  // never released
    EXPECT_EQ(WhatOf([] { ReleaseMPPool(); }),
              "There are still allocated PMPIntegers in the pool.");
    EXPECT_EQ(MPPoolCount(), before);
}

TEST_F(MpTest, ReleasedBlocksAreWipedAndReused)
{
    PMPInteger x = IntToMPInt(0);
    MPRealloc(x, 40, false);
    // Each limb gets a nonzero pattern, so that one left unwiped shows up below.
    for (uint32_t i = 0; i < 40; ++i)
        x->Limbs()[i] = 0x0123456789ABCDEFull;
    // The address is kept to look at the block after its release. No allocation may come between
    // the release and that check, or the limbs could belong to a new integer.
    const uint64_t* limbs = x->Limbs();
    MPDealloc(x);
    for (uint32_t i = 0; i < 40; ++i)
        ASSERT_EQ(limbs[i], 0u) << "limb " << i << " not wiped";
    PMPInteger y = IntToMPInt(0);
    MPRealloc(y, 40, false);
    EXPECT_EQ(y->Limbs(), limbs) << "first fit takes the freed run again";
    MPDealloc(y);
}

TEST_F(MpTest, LargestIntegerAndOneLimbMore)
{
    PMPInteger x = nullptr;
    // One integer of this size takes the whole pool, so not even a single limb fits beside it.
    // Once it is gone, a request for one limb more still fails in the empty pool.
    MPRealloc(x, kMPMaxLimbs, false);
    EXPECT_EQ(x->Count, kMPMaxLimbs);
    EXPECT_EQ(WhatOf([] { IntToMPInt(1); }), "TMPPool.Obtain: Out of memory") << "pool is full";
    MPDealloc(x);
    PMPInteger y = nullptr;
    EXPECT_EQ(WhatOf([&] { MPRealloc(y, kMPMaxLimbs + 1, false); }),
              "TMPPool.Obtain: Out of memory");
    // The failed call leaves the pointer null, so there is nothing to release.
    EXPECT_EQ(y, nullptr);
}

TEST_F(MpTest, ForeignAndRepeatedReleasesAreRefused)
{
    PMPInteger x = IntToMPInt(5);
    MPDealloc(x);
    // The block is in the pool but already free. The stack address in the next case is not in the
    // pool at all and gets another message.
    EXPECT_EQ(WhatOf([&] { MPDealloc(x); }), "TMPPool.InternalCheck: Invalid pointer");
    uint64_t outside[4] = {};
    EXPECT_EQ(WhatOf([&] { MPDealloc(reinterpret_cast<PMPInteger>(outside)); }),
              "TMPPool.Cache: Invalid pointer");
    PMPInteger y = IntToMPInt(0);
    MPRealloc(y, 40, false);
    // Points 128 bytes into a live integer: inside the pool, but not at the start of an
    // allocation.
    auto inside = reinterpret_cast<PMPInteger>(reinterpret_cast<uint8_t*>(y) + 128);
    EXPECT_EQ(WhatOf([&] { MPDealloc(inside); }), "TMPPool.InternalCheck: Invalid pointer");
    // A release compares Count with the size the pool recorded, so the true value has to be put
    // back before y can be released.
    y->Count = 10;  // no longer the recorded size
    EXPECT_EQ(WhatOf([&] { MPDealloc(y); }), "TMPPool.InternalCheck: Invalid pointer");
    y->Count = 40;
    MPDealloc(y);
    // Releasing null is allowed and does nothing.
    MPDealloc(nullptr);
}

TEST_F(MpTest, ReallocKeepsTheValueOrClearsIt)
{
    TMPVar x(FromHex("123456789ABCDEF0FEDCBA9876543210"));
    MPRealloc(x, 5, true);
    EXPECT_EQ(MPIntToBase16(x), "123456789ABCDEF0FEDCBA9876543210");
    MPRealloc(x, 40, true);  // moved to more blocks
    EXPECT_EQ(x->Count, 40u);
    EXPECT_EQ(MPIntToBase16(x), "123456789ABCDEF0FEDCBA9876543210");
    // Only the low 64 bits survive; the upper half, 123456789ABCDEF0, goes without an error.
    MPRealloc(x, 1, true);  // leading limbs dropped
    EXPECT_EQ(MPIntToBase16(x), "FEDCBA9876543210");
    MPRealloc(x, 3, true);
    EXPECT_EQ(MPIntToBase16(x), "FEDCBA9876543210") << "limbs added as zero";
    // Without the keep flag the value is cleared even though the size stays at three limbs.
    MPRealloc(x, 3, false);
    EXPECT_EQ(MPIntToBase16(x), "0");
}

// ---- conversions ----

TEST_F(MpTest, Base16Texts)
{
    const struct {
        const char* text;
        const char* value;  // null: refused
    } cases[] = {
        {"ff", "FF"},
        {"FF", "FF"},
        {"0", "0"},
        {"00", "0"},
        {"-ff", "-FF"},
        {"10001", "10001"},
        {"0000000000000000000001", "1"},
        {"-0", "0"},
        {"123456789abcdef0123456789ABCDEF", "123456789ABCDEF0123456789ABCDEF"},
        {"", nullptr},
        {"-", nullptr},
        {"0x1F", nullptr},
        {"1 2", nullptr},
        {" 12", nullptr},
        {"12 ", nullptr},
        {"--1", nullptr},
        {"g", nullptr},
        {"+1", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // 99 is 63h, the value expected to survive a refused text.
        TMPVar x(IntToMPInt(99));
        bool ok = Base16ToMPInt(x, c.text);
        EXPECT_EQ(ok, c.value != nullptr);
        EXPECT_EQ(MPIntToBase16(x), c.value != nullptr ? c.value : "63") << "refused text keeps x";
    }
    TMPVar zero(FromHex("00"));
    // Zero is held as one limb with sign 0, however many digits it was written with.
    EXPECT_EQ(zero->Count, 1u);
    EXPECT_EQ(zero->Sign, 0);
    TMPVar e(IntToMPInt(65537)), m(IntToMPInt(-255));
    EXPECT_EQ(MPIntToBase16(e), "10001");
    EXPECT_EQ(MPIntToBase16(m), "-FF");
    EXPECT_EQ(MPIntToBase16(nullptr), "");
}

TEST_F(MpTest, Base256Conversions)
{
    TMPVar x;
    // The same two bytes are 8000h when read as unsigned and -8000h when read as two's complement;
    // a leading zero byte makes the signed reading positive.
    Base256ToUMPInt(x, "\x80\x00", 2, 0);
    EXPECT_EQ(MPIntToBase16(x), "8000");
    Base256ToMPInt(x, "\x80\x00", 2, 0);
    EXPECT_EQ(MPIntToBase16(x), "-8000");
    Base256ToMPInt(x, "\x00\x80\x00", 3, 0);
    EXPECT_EQ(MPIntToBase16(x), "8000");
    Base256ToMPInt(x, "\xFF", 1, 0);
    EXPECT_EQ(MPIntToBase16(x), "-1");
    // The last argument counts the bits to keep from the low end, and 0 keeps them all: FFF00Fh
    // cut to 12 bits is 00Fh.
    Base256ToUMPInt(x, "\xFF\xF0\x0F", 3, 12);  // low 12 bits only
    EXPECT_EQ(MPIntToBase16(x), "F");
    Base256ToUMPInt(x, "\x12\x34", 0, 0);
    EXPECT_EQ(x.get(), nullptr) << "length 0 releases";

    // A fixed length of 0 asks for the shortest two's complement form: 255 takes two bytes, since
    // FFh alone would read back as -1. Other lengths are filled by sign extension, so -1 in two
    // bytes is FFh FFh.
    const struct {
        int value;
        int fixed;
        std::string bytes;
    } cases[] = {
        {255, 0, Bytes({0x00, 0xFF})},
        {256, 0, Bytes({0x01, 0x00})},
        {0, 0, Bytes({0})},
        {127, 0, Bytes({0x7F})},
        {255, 3, Bytes({0, 0, 0xFF})},
        {-1, 2, Bytes({0xFF, 0xFF})},
        {-256, 0, Bytes({0xFF, 0x00})},
        {1, 1, Bytes({1})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        TMPVar v(IntToMPInt(c.value));
        EXPECT_EQ(Hex(MPIntToBase256(v, c.fixed)), Hex(c.bytes));
    }
    TMPVar big(IntToMPInt(256));
    // The string form throws when the value does not fit, while the buffer form further down keeps
    // the low bytes.
    EXPECT_EQ(WhatOf([&] { MPIntToBase256(big, 1); }),
              "MPIntToBase256: Integer too large for FixedOutputLen");
    EXPECT_EQ(MPIntToBase256(nullptr, 4), "");

    // A 2048-bit value fills 256 bytes exactly; a shorter one is left-padded with zeros.
    std::string modulus(256, '\xC3');
    // C3h has its top bit set, so the shortest signed form would take 257 bytes; at a length of
    // 256 no extra sign byte is asked for.
    Base256ToUMPInt(x, modulus.data(), 256, 0);
    std::string out(256, '\x55');
    MPIntToBase256(x, out.data(), 256);
    EXPECT_EQ(out, modulus);
    EXPECT_EQ(MPIntToBase256(x, 256), modulus);
    Base256ToUMPInt(x, modulus.data() + 3, 253, 0);
    MPIntToBase256(x, out.data(), 256);
    EXPECT_EQ(out, std::string(3, '\0') + modulus.substr(3));
    // Too short a buffer takes the low bytes.
    MPIntToBase256(x, out.data(), 2);
    EXPECT_EQ(out.substr(0, 2), modulus.substr(254));
}

// ---- arithmetic edges that the random comparison with OpenSSL does not single out ----

TEST_F(MpTest, MsbAndCompare)
{
    TMPVar z(IntToMPInt(0)), one(IntToMPInt(1)), m(IntToMPInt(-3));
    z->Sign = 1;  // all limbs zero: MPMSB normalises the sign
    EXPECT_EQ(MPMSB(z), 0u);
    EXPECT_EQ(z->Sign, 0);
    EXPECT_EQ(MPMSB(nullptr), 0u);
    EXPECT_EQ(MPMSB(one), 1u);
    // INT_MAX marks a null on one side, in either order, and so differs from the ordinary results
    // -1, 0 and 1.
    EXPECT_EQ(MPCompare(one, nullptr), INT_MAX);
    EXPECT_EQ(MPCompare(nullptr, one), INT_MAX);
    EXPECT_EQ(MPCompare(nullptr, nullptr), 0);
    EXPECT_EQ(MPCompare(m, one), -1);
    EXPECT_EQ(MPCompare(one, m), 1);
    // The third argument shifts the second operand left by whole limbs: 1 becomes 2^64, which
    // equals a, is one less than c and is greater than b.
    TMPVar a(FromHex("10000000000000000")), b(IntToMPInt(1)), c(FromHex("10000000000000001"));
    EXPECT_EQ(MPCompare(a, b, 1), 0) << "b x 2^64";
    EXPECT_EQ(MPCompare(c, b, 1), 1);
    EXPECT_EQ(MPCompare(b, b, 1), -1);
}

TEST_F(MpTest, DivisionAndGcdFailures)
{
    TMPVar x(IntToMPInt(10)), zero(IntToMPInt(0)), minus(IntToMPInt(-4)), q;
    // The cast reaches the raw pointer inside q, so the quotient is stored where q still owns it.
    EXPECT_EQ(WhatOf([&] { LargeDiv(x, zero, &static_cast<PMPInteger&>(q), false); }),
              "Division by zero in LargeDiv.");
    EXPECT_EQ(WhatOf([&] { LargeDiv(x, nullptr, nullptr, false); }),
              "Division by zero in LargeDiv.");
    EXPECT_EQ(MPIntToBase16(x), "A") << "unchanged";
    TMPVar g;
    // Both arguments have to be positive; zero and a negative number are refused in either place.
    EXPECT_EQ(WhatOf([&] { MPBinaryGCD(x, zero, g); }), "Invalid argument for MPBinaryGCD");
    EXPECT_EQ(WhatOf([&] { MPBinaryGCD(minus, x, g); }), "Invalid argument for MPBinaryGCD");
    // Floor division for positive divisors: -7 = -4 x 2 + 1.
    TMPVar n(IntToMPInt(-7)), d(IntToMPInt(2));
    // The remainder replaces the dividend and the quotient goes to the third argument. The
    // built-in division would round toward zero and give -3 with remainder -1.
    LargeDiv(n, d, &static_cast<PMPInteger&>(q), true);
    EXPECT_EQ(MPIntToBase16(n), "1");
    EXPECT_EQ(MPIntToBase16(q), "-4");
    EXPECT_EQ(n->Count, 1u);
}

TEST_F(MpTest, InverseExamples)
{
    TMPVar six(IntToMPInt(6)), nine(IntToMPInt(9)), three(IntToMPInt(3)), seven(IntToMPInt(7));
    TMPVar r(IntToMPInt(123)), none;
    // 6 and 9 share the factor 3, so no inverse exists.
    MPInvMod(six, nine, r);
    EXPECT_EQ(MPIntToBase16(r), "0") << "no inverse: an existing result is zeroed";
    ASSERT_NE(r.get(), nullptr);
    MPInvMod(six, nine, none);
    EXPECT_EQ(none.get(), nullptr) << "no inverse: a null result stays null";
    // 3 x 5 = 15 = 1 mod 7.
    MPInvMod(three, seven, r);
    EXPECT_EQ(MPIntToBase16(r), "5");
    TMPVar minusThree(IntToMPInt(-3));
    MPInvMod(minusThree, seven, r);
    EXPECT_EQ(MPIntToBase16(r), "2") << "-3 x 2 = -6 = 1 mod 7";
}

TEST_F(MpTest, ExponentiationEdges)
{
    TMPVar b(IntToMPInt(5)), zero(IntToMPInt(0)), one(IntToMPInt(1)), m(IntToMPInt(13)), r;
    // The three implementations have to agree on the edges: 5^0 mod 13 is 1, everything mod 1 is
    // 0, and 0^5 is 0.
    for (auto exp : {MPExpMod, MPExpModMont, MPExpModMontPublic}) {
        exp(b, zero, m, r);
        EXPECT_EQ(MPIntToBase16(r), "1") << "x^0";
        exp(b, zero, one, r);
        EXPECT_EQ(MPIntToBase16(r), "0") << "mod 1";
        exp(zero, b, m, r);
        EXPECT_EQ(MPIntToBase16(r), "0");
    }
    TMPVar even(IntToMPInt(14));
    // Montgomery arithmetic needs an odd modulus, so 14 is refused here, while the general
    // MPExpMod accepts it.
    EXPECT_THROW(MPExpModMont(b, b, even, r), EAssertionFailed);
    MPExpMod(b, b, even, r);
    EXPECT_EQ(MPIntToBase16(r), "3") << "5^5 = 3125 = 3 mod 14";
    MPExpModMont(b, b, m, r);
    EXPECT_EQ(r->Count, m->Count) << "the result has the modulus's limbs";
    MPPow2Mod(10, m, r);
    EXPECT_EQ(MPIntToBase16(r), "A") << "1024 mod 13 = 10";
    MPPow2Mod(0, one, r);
    EXPECT_EQ(MPIntToBase16(r), "0");
}

// ---- random numbers ----

TEST_F(MpTest, RandomBitsStayBelowTheirBound)
{
    bool sawOne = false;
    for (int i = 0; i < 64; ++i) {
        TMPVar x;
        MPRandomBits(x, 33);
        EXPECT_LE(MPMSB(x), 33u);
        // 33 bits reach up to bit 32 of the low limb, so the shift leaves 0 or 1.
        EXPECT_LE(x->Limbs()[0] >> 32, 1u);
        // With uniform bits the top one is set in half of the draws, so 64 draws without it would
        // be about one chance in 2^64.
        sawOne |= MPMSB(x) == 33;
        // The exact form sets the top bit each time, here the lowest bit of the second limb.
        MPRandomExactBits(x, 65);
        EXPECT_EQ(MPMSB(x), 65u);
    }
    EXPECT_TRUE(sawOne);
    TMPVar x;
    EXPECT_EQ(WhatOf([&] { MPRandomBits(x, 0); }), "HighBit must be non-zero.");
    EXPECT_EQ(WhatOf([&] { MPRandomExactBits(x, 0); }), "HighBit must be non-zero.");
}

TEST_F(MpTest, RandomBoundNeverReachesItsEnds)
{
    TMPVar one(IntToMPInt(1)), n(FromHex("B")), x;
    // The lower bound can be drawn and the upper one cannot: from 1 and 11 come the values 1 to
    // 10. Each has to turn up in 400 draws; a uniform source misses a given one with a chance
    // below 10^-18.
    bool seen[11] = {};
    for (int i = 0; i < 400; ++i) {
        MPRandomBound(x, one, n);
        uint64_t v = MPMSB(x) ? x->Limbs()[0] : 0;
        ASSERT_GE(v, 1u);
        ASSERT_LT(v, 11u);
        seen[v] = true;
        // A null lower bound lets the draw start at zero.
        MPRandomBound(x, nullptr, n);
        ASSERT_LT(MPCompare(x, n), 0);
        ASSERT_GE(x->Sign, 0);
    }
    for (int v = 1; v < 11; ++v)
        EXPECT_TRUE(seen[v]) << v;
    // Equal bounds leave no value to draw, so they are refused.
    EXPECT_EQ(WhatOf([&] { MPRandomBound(x, n, n); }), "XMin must be less than XUBound");
    TMPVar big(FromHex("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF1"));
    MPRandomBound(x, nullptr, big);
    EXPECT_LE(x->Count, 3u) << "resized to the bound's limbs";
}

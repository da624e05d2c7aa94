/*
 * Checks the small-prime table, the primality tests and the prime generator against OpenSSL and
 * known numbers. The table is compared with a sieve built on the spot, and the Miller-Rabin and
 * trial division routines with listed and random numbers. Generated primes are then checked for
 * size, range, residue class and the structure their method promises. The fixture takes care of
 * the integer pool and also resets the random generator, which one test seeds to replay a search.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <vector>

#include "tech/crypt/MpPrime.h"
#include "tech/crypt/SecureRandom.h"
#include "tech/crypt/SmallPrimes.h"
#include "tech/crypt/tests/MpTestUtil.h"

namespace {

class MpPrime : public MpTest {
protected:
    // Undoes any test seeding of the generator, so that a later test does not inherit a
    // predictable stream, and then lets the base class check and release the pool.
    void TearDown() override
    {
        SecureRandomResetForTesting();
        MpTest::TearDown();
    }

    bool OpenSslPrime(PMPInteger x)
    {
        TBn b = ToBn(x);
        return BN_check_prime(b.get(), ctx_.get(), nullptr) == 1;
    }

    // BN_dec2bn allocates the number because b starts as null, and owner frees it after the
    // conversion. The integer returned belongs to the caller, who wraps it in a TMPVar.
    PMPInteger FromDecimal(const char* text)
    {
        BIGNUM* b = nullptr;
        BN_dec2bn(&b, text);
        TBn owner(b);
        return FromBn(b);
    }

    TBnCtx ctx_{BN_CTX_new()};
};

}  // namespace

TEST(SmallPrimes, TableHoldsExactlyTheOddPrimesBelow65536)
{
    std::vector<bool> composite(65536, false);
    std::vector<uint16_t> expected;
    for (uint32_t n = 2; n < 65536; ++n) {
        if (composite[n])
            continue;
        if (n > 2)
            expected.push_back(static_cast<uint16_t>(n));
        // Multiples below n * n have a smaller prime factor and are already struck out. The
        // product cannot overflow: 65535 squared is 4294836225, which still fits in 32 bits. From
        // n = 257 on the loop body never runs.
        for (uint32_t k = n * n; k < 65536; k += n)
            composite[k] = true;
    }
    ASSERT_EQ(expected.size(), static_cast<size_t>(kSmallPrimeCount));
    const uint16_t* table = SmallPrimes();
    for (int i = 0; i < kSmallPrimeCount; ++i)
        ASSERT_EQ(table[i], expected[static_cast<size_t>(i)]) << "index " << i;
    EXPECT_EQ(table[0], 3);
    EXPECT_EQ(table[kSmallPrimeCount - 1], 65521);
}

TEST_F(MpPrime, RoundsFollowTheCandidateSize)
{
    // The sizes come in pairs around each step, so a limit shifted by one bit shows up: 163 bits
    // still need 34 rounds, 164 bits need 32.
    const struct {
        uint32_t bits;
        int rounds;
    } cases[] = {{1, 34},   {163, 34}, {164, 32}, {256, 32}, {257, 16}, {512, 16},
                 {513, 8},  {768, 8},  {769, 6},  {1024, 6}, {1025, 4}, {1536, 4},
                 {1537, 3}, {2048, 3}, {2049, 2}, {4096, 2}};
    for (const auto& c : cases)
        EXPECT_EQ(MPPrimeTestRounds(c.bits), c.rounds) << c.bits;
}

TEST_F(MpPrime, KnownPseudoprimesAndPrimes)
{
    // Composites that fool weaker tests: Carmichael numbers, strong pseudoprimes to base 2
    // (2047, 3215031751) and to all prime bases up to 23 (3825123056546413051) and up to 37.
    const char* composites[] = {"1",
                                "4",
                                "561",
                                "2047",
                                "41041",
                                "65535",
                                "3215031751",
                                "3825123056546413051",
                                "318665857834031151167461",
                                "3317044064679887385961981"};
    const char* primes[] = {"2",
                            "3",
                            "65521",
                            "65537",
                            "4294967291",
                            "18446744073709551557",
                            "170141183460469231731687303715884105727"};
    // The round count comes from the number's own size: 561 has 10 bits and gets 34 rounds. The
    // list starts with 1 and 4, which have to be refused although 1 has no factor and 4 is even.
    for (const char* c : composites) {
        TMPVar x(FromDecimal(c));
        EXPECT_FALSE(MPMillerRabinFixedBases(x, MPPrimeTestRounds(MPMSB(x)))) << c;
        EXPECT_FALSE(MPMillerRabin(x, MPPrimeTestRounds(MPMSB(x)))) << c;
    }
    for (const char* p : primes) {
        TMPVar x(FromDecimal(p));
        EXPECT_TRUE(MPMillerRabinFixedBases(x, MPPrimeTestRounds(MPMSB(x)))) << p;
        EXPECT_TRUE(MPMillerRabin(x, MPPrimeTestRounds(MPMSB(x)))) << p;
        // A prime from the table must not count as its own factor: 3 and 65521 are its first and
        // last entries and still pass.
        EXPECT_TRUE(MPTrialDivision(x)) << p;
    }
    TMPVar withFactor(FromDecimal("4294967297"));  // 641 x 6700417
    EXPECT_FALSE(MPTrialDivision(withFactor));
    // With a limit of 100 the search ends before it reaches 641, so the composite passes; trial
    // division alone never proves a number prime.
    EXPECT_TRUE(MPTrialDivision(withFactor, 100)) << "641 is the 116th odd prime";
    // The bound is exclusive: 642 lets 641 be tried, 641 does not.
    EXPECT_FALSE(MPTrialDivisionBelow(withFactor, 642));
    EXPECT_TRUE(MPTrialDivisionBelow(withFactor, 641));
}

TEST_F(MpPrime, TestsAgreeWithOpenSslOnRandomOddNumbers)
{
    TOperands gen(11);
    int primesSeen = 0;
    for (int i = 0; i < 400; ++i) {
        TMPVar x;
        MPRandomExactBits(x, 20 + static_cast<uint32_t>(gen.Next() % 500));
        x->Limbs()[0] |= 1;
        // Step to a prime now and then, so that both answers occur often.
        if (i % 3 == 0) {
            // Walks up over odd numbers to the next prime. The steps may carry into a higher bit,
            // which is why the round count is taken from x afterwards and not from the size drawn.
            TBn b = ToBn(x);
            while (BN_check_prime(b.get(), ctx_.get(), nullptr) != 1)
                BN_add_word(b.get(), 2);
            x = TMPVar(FromBn(b.get()));
        }
        const bool expected = OpenSslPrime(x);
        primesSeen += expected;
        const int rounds = MPPrimeTestRounds(MPMSB(x));
        ASSERT_EQ(MPMillerRabinFixedBases(x, rounds), expected) << MpHex(x);
        ASSERT_EQ(MPMillerRabin(x, rounds), expected) << MpHex(x);
    }
    // The cases with i divisible by 3 number 134 and all end on a prime, so the limit holds
    // whatever the other cases bring.
    EXPECT_GT(primesSeen, 100);
}

TEST_F(MpPrime, SieveFindsTheFirstSuitablePrimeAboveItsStart)
{
    // Replaying the generator shows where the search started; OpenSSL then walks upward.
    const std::string seed = "prime sieve";
    for (uint32_t bits : {24u, 64u, 200u, 512u}) {
        SCOPED_TRACE(bits);
        TMPVar e(IntToMPInt(65537)), start, p;
        // The same seed is set twice: here to draw the start, and again before MPGeneratePrime so
        // that it draws the same one. This works as long as the sieve takes its start from the
        // generator first and in the same way.
        SecureRandomSeedForTesting(seed.data(), static_cast<int32_t>(seed.size()));
        MPRandomExactBits(start, bits);
        TBn b = ToBn(start), rem = NewBn(), pm1 = NewBn(), E = ToBn(e);
        // The start is made odd, and steps of 2 keep it so.
        BN_set_bit(b.get(), 0);
        for (;;) {
            BN_sub(pm1.get(), b.get(), BN_value_one());
            BN_mod(rem.get(), pm1.get(), E.get(), ctx_.get());
            // E is the prime 65537, so p - 1 is coprime with it exactly when the remainder is not
            // 0. A prime that fails this is passed over, and the sieve must do the same.
            if (!BN_is_zero(rem.get()) && BN_check_prime(b.get(), ctx_.get(), nullptr) == 1)
                break;
            BN_add_word(b.get(), 2);
        }
        SecureRandomSeedForTesting(seed.data(), static_cast<int32_t>(seed.size()));
        TMPPrimeParams params;
        params.E = e;
        MPGeneratePrime(p, bits, pmSieve, &params);
        EXPECT_EQ(MpHex(p), BnHex(b.get()));
    }
}

TEST_F(MpPrime, SieveMethodHonoursSizeRangeExponentAndClass)
{
    // At 2 bits the sole primes are 2 and 3, and at 3 bits 5 and 7, so the sieve must also work
    // where candidates are smaller than its own small primes.
    for (uint32_t bits : {2u, 3u, 16u, 17u, 65u, 256u, 1024u}) {
        TMPVar p;
        MPGeneratePrime(p, bits, pmSieve);
        EXPECT_EQ(MPMSB(p), bits);
        EXPECT_TRUE(OpenSslPrime(p)) << MpHex(p);
    }
    TMPVar lo, hi, p, e(IntToMPInt(3));
    Base16ToMPInt(lo, "10000000000000000000000000");
    Base16ToMPInt(hi, "10000000000000000000100000");
    TMPPrimeParams params;
    params.Min = lo;
    params.Max = hi;
    params.E = e;
    for (int i = 0; i < 5; ++i) {
        // With a size of 0 the range decides. It spans 2^20 = 1048576 numbers, with the lower end
        // included and the upper end excluded.
        MPGeneratePrime(p, 0, pmSieve, &params);
        EXPECT_GE(MPCompare(p, lo), 0);
        EXPECT_LT(MPCompare(p, hi), 0);
        // A prime of this size is not divisible by 3, so p mod 3 must be 2; a remainder of 1 would
        // make p - 1 a multiple of E.
        EXPECT_NE(MPModWord(p, 3), 1u) << "p - 1 coprime with 3";
        EXPECT_TRUE(OpenSslPrime(p));
    }
    for (uint8_t cls : {3, 7}) {
        TMPPrimeParams byClass;
        byClass.Mod8 = cls;
        MPGeneratePrime(p, 128, pmSieve, &byClass);
        // The low three bits of the lowest limb are p mod 8: 11 gives 3, 23 gives 7.
        EXPECT_EQ(p->Limbs()[0] & 7, cls);
        EXPECT_TRUE(OpenSslPrime(p));
    }
}

TEST_F(MpPrime, OtherMethodsGiveTheirKindOfPrime)
{
    TMPVar p, q, half;
    MPGeneratePrime(p, 160, pmRandom);
    EXPECT_EQ(MPMSB(p), 160u);
    EXPECT_TRUE(OpenSslPrime(p));

    MPGeneratePrime(p, 128, pmSafe);
    EXPECT_EQ(MPMSB(p), 128u);
    // MPAssign takes its source first. The copy keeps p intact, and shifting an odd number right
    // by one gives (p - 1) / 2, as 23 gives 11.
    MPAssign(p, half);
    MPShr(half, 1);
    EXPECT_TRUE(OpenSslPrime(p) && OpenSslPrime(half)) << "p and (p - 1) / 2 prime";

    TMPPrimeParams sub;
    // The first auxiliary size sets the length of the subgroup order q, and Subgroup points at the
    // handle that receives it.
    sub.AuxSizes[0] = 160;
    sub.Subgroup = &static_cast<PMPInteger&>(q);
    MPGeneratePrime(p, 512, pmSubgroup, &sub);
    EXPECT_EQ(MPMSB(p), 512u);
    EXPECT_EQ(MPMSB(q), 160u);
    TMPVar pm1, rem;
    MPDec2(p, pm1);
    MPMod2(pm1, q, rem);
    EXPECT_EQ(MPMSB(rem), 0u) << "q divides p - 1";
    EXPECT_TRUE(OpenSslPrime(p) && OpenSslPrime(q));
    // For 512 bits the limit is 256, so 257 is the smallest size to be refused.
    sub.AuxSizes[0] = 257;
    sub.Subgroup = nullptr;
    try {
        MPGeneratePrime(p, 512, pmSubgroup, &sub);
        ADD_FAILURE() << "no exception";
    } catch (const EMPError& e) {
        EXPECT_STREQ(e.what(), "The sub group size must not exceed 2^(BitSize/2)");
    }
    try {
        MPGeneratePrime(p, 512, pmSHA1);
        ADD_FAILURE() << "no exception";
    } catch (const EMPError& e) {
        EXPECT_STREQ(e.what(),
                     "The implementation made an attempt to use a feature that requires SHA-1");
    }

    for (TMPPrimeMethod method : {pmAuxiliary, pmProvable, pmStrong}) {
        // 600 bits do not fill whole 64-bit limbs, so the top bit has to be placed inside a limb;
        // 256 bits end exactly on one.
        for (uint32_t bits : {256u, 600u}) {
            MPGeneratePrime(p, bits, method);
            EXPECT_EQ(MPMSB(p), bits) << method;
            EXPECT_TRUE(OpenSslPrime(p)) << method << " " << MpHex(p);
        }
    }
}

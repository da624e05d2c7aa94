// Random operands of every size up to 4096 bits against OpenSSL's BIGNUM. The seeds are fixed
// so that a failure names a reproducible case.

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <functional>
#include <string>

#include "tech/crypt/MpArith.h"
#include "tech/crypt/tests/CryptTestUtil.h"
#include "tech/crypt/tests/MpTestUtil.h"

namespace {

// Adds one OpenSSL scratch context to the pool fixture. gtest builds a new fixture object for each
// test, so the context lives for one test and is freed by its deleter.
class MpOracle : public MpTest {
protected:
    // Compares values, not representations: both sides become hex text without leading zeros, and
    // a negative zero prints as 0. ASSERT_EQ returns from this helper alone, so after a mismatch
    // the calling test carries on with its next step.
    void ExpectSame(PMPInteger ours, const BIGNUM* theirs, const std::string& what)
    {
        ASSERT_EQ(MpHex(ours), BnHex(theirs)) << what;
    }

    TBnCtx ctx_{BN_CTX_new()};
};

// Built before the operations run, so the message still shows the operands after in-place steps
// have changed copies of them.
std::string Case(int i, PMPInteger a, PMPInteger b)
{
    return "case " + std::to_string(i) + ": a=" + MpHex(a) + " b=" + MpHex(b);
}

}  // namespace

TEST_F(MpOracle, AddSubMulCompareShift)
{
    TOperands gen(1);
    for (int i = 0; i < 3000; ++i) {
        TMPVar a(gen.Number(4096, true)), b(gen.Number(4096, true)), r;
        TBn A = ToBn(a), B = ToBn(b), R = NewBn();
        const std::string c = Case(i, a, b);
        // r is handed on from the sum to the difference to the product, so the calls must also
        // cope with a result handle that already holds a number.
        MPAdd2(a, b, r);
        BN_add(R.get(), A.get(), B.get());
        ExpectSame(r, R.get(), "add " + c);
        MPSub2(a, b, r);
        BN_sub(R.get(), A.get(), B.get());
        ExpectSame(r, R.get(), "sub " + c);
        MPMul2(a, b, r);
        BN_mul(R.get(), A.get(), B.get(), ctx_.get());
        ExpectSame(r, R.get(), "mul " + c);
        // BN_cmp answers -1, 0 or 1 with signs taken into account, and MPCompare must return
        // exactly these values, not just the right sign.
        ASSERT_EQ(MPCompare(a, b), BN_cmp(A.get(), B.get())) << c;
        // In place, with the result the same handle as an argument.
        TMPVar x(MPCopy(a));
        // x goes through 2a, then 2a * b, then x - x = 0. R follows the first two steps, because
        // BN_mul takes the doubled value from it.
        MPAdd(x, x);
        BN_add(R.get(), A.get(), A.get());
        ExpectSame(x, R.get(), "a + a in place " + c);
        MPMul(x, b);
        BN_mul(R.get(), R.get(), B.get(), ctx_.get());
        ExpectSame(x, R.get(), "in-place product " + c);
        MPSub(x, x);
        ASSERT_EQ(MPMSB(x), 0u) << c;
        // Shifts of the magnitude.
        const uint32_t bits = static_cast<uint32_t>(gen.Next() % 300);
        TMPVar s(MPCopy(a));
        // The shift runs from 0 to 299 bits, so it covers no shift at all, shifts inside a limb
        // and shifts over several limbs.
        MPShl(s, bits);
        BN_lshift(R.get(), A.get(), static_cast<int>(bits));
        ExpectSame(s, R.get(), "shl " + std::to_string(bits) + " " + c);
        // Shifting back by 7 bits more drops the low 7 bits of a. With a = -1000 the result is -7,
        // since the magnitude 1000 >> 7 is 7; a flooring shift would give -8.
        MPShr(s, bits + 7);
        BN_rshift(R.get(), R.get(), static_cast<int>(bits + 7));
        ExpectSame(s, R.get(), "shr " + c);
        // s can be negative, zero or positive here, so the increment has to lower a negative
        // magnitude: -7 becomes -6.
        MPInc(s);
        BN_add_word(R.get(), 1);
        ExpectSame(s, R.get(), "inc " + c);
    }
}

TEST_F(MpOracle, LongProductsUseKaratsubaAndAgree)
{
    TOperands gen(2);
    for (int i = 0; i < 60; ++i) {
        // Balanced and unbalanced operands around and far above the Karatsuba threshold.
        const uint32_t aBits = 1500 + static_cast<uint32_t>(gen.Next() % 14000);
        // One case in three has operands of equal bit length. Otherwise a can reach 15499 bits and
        // b 9499, so their limb counts may differ widely.
        const uint32_t bBits = i % 3 == 0 ? aBits : 1500 + static_cast<uint32_t>(gen.Next() % 8000);
        TMPVar a, b, r;
        MPRandomBits(a, aBits);
        MPRandomBits(b, bBits);
        if (i % 5 == 0)
            MPRealloc(b, b->Count + 3, true);  // leading zero limbs
        // ToBn takes its length from MPMSB, so the zero limbs added above b do not alter the
        // expected product.
        TBn A = ToBn(a), B = ToBn(b), R = NewBn();
        MPMul2(a, b, r);
        BN_mul(R.get(), A.get(), B.get(), ctx_.get());
        ExpectSame(r, R.get(), "long product " + std::to_string(i));
    }
}

TEST_F(MpOracle, DivisionRemainderAndWordDivision)
{
    TOperands gen(3);
    for (int i = 0; i < 3000; ++i) {
        // Even cases draw a divisor of at most 300 bits, which makes long quotients likely; odd
        // cases allow 4096 bits, so the divisor may well exceed the dividend and the quotient be
        // 0.
        TMPVar a(gen.Number(4096, true)), d(gen.Number(i % 2 ? 4096 : 300, true));
        if (MPMSB(d) == 0)
            continue;
        TBn A = ToBn(a), D = ToBn(d), Q = NewBn(), R = NewBn();
        const std::string c = Case(i, a, d);
        TMPVar x(MPCopy(a)), q;
        // x goes in as the dividend and comes out as the remainder, hence the copy of a. The last
        // argument varies with i, and both settings must give the same numbers.
        LargeDiv(x, d, &static_cast<PMPInteger&>(q), i % 3 == 0);
        // Positive divisors floor; OpenSSL truncates, so adjust its answer to compare.
        BN_div(Q.get(), R.get(), A.get(), D.get(), ctx_.get());
        // For -7 / 3 OpenSSL gives quotient -2 and remainder -1; the adjustment makes them -3 and
        // 2. An exact division needs no change, and with a negative divisor both sides truncate:
        // -7 / -3 stays 2 and -1.
        if (!BN_is_negative(D.get()) && BN_is_negative(R.get()) && !BN_is_zero(R.get())) {
            BN_add(R.get(), R.get(), D.get());
            BN_sub_word(Q.get(), 1);
        }
        ExpectSame(x, R.get(), "remainder " + c);
        ExpectSame(q, Q.get(), "quotient " + c);
        // Word division of the magnitude.
        const uint32_t w =
            static_cast<uint32_t>(gen.Next() % 2 ? gen.Next() : gen.Next() % 70000) | 1;
        // w is odd and therefore never zero. The order matters: BN_mod_word leaves absA alone,
        // while BN_div_word below returns the remainder and turns absA into the quotient.
        TBn absA(BN_dup(A.get()));
        BN_set_negative(absA.get(), 0);
        ASSERT_EQ(MPModWord(a, w), BN_mod_word(absA.get(), w)) << "mod word " << w << " " << c;
        TMPVar qw;
        ASSERT_EQ(MPDivByWord(a, w, qw), BN_div_word(absA.get(), w)) << c;
        // The word quotient keeps the sign of a and truncates, unlike LargeDiv: -7 by 3 gives
        // quotient -2 and the magnitude's remainder 1.
        BN_set_negative(absA.get(), BN_is_negative(A.get()));
        ExpectSame(qw, absA.get(), "div word " + c);
    }
}

TEST_F(MpOracle, GcdInverseAndJacobi)
{
    TOperands gen(4);
    for (int i = 0; i < 800; ++i) {
        // Three cases in four stay within 700 bits; each fourth allows 4096. Both numbers may be
        // even or share another factor, so cases without an inverse do occur.
        TMPVar a(gen.Number(i % 4 ? 700 : 4096)), m(gen.Number(i % 4 ? 700 : 4096));
        if (MPMSB(a) == 0 || MPMSB(m) == 0)
            continue;
        TBn A = ToBn(a), M = ToBn(m), R = NewBn();
        const std::string c = Case(i, a, m);
        TMPVar g, inv;
        MPBinaryGCD(a, m, g);
        BN_gcd(R.get(), A.get(), M.get(), ctx_.get());
        ExpectSame(g, R.get(), "gcd " + c);
        MPInvMod(a, m, inv);
        // Modulo 1 there is a single residue, so 0 counts as the inverse and OpenSSL is not asked.
        // Elsewhere a common factor means a null handle: a = 6 and m = 9 share 3.
        if (BN_is_one(M.get()))
            ASSERT_TRUE(inv.get() != nullptr && MPMSB(inv) == 0) << "modulus 1: the inverse is 0";
        else if (BN_mod_inverse(R.get(), A.get(), M.get(), ctx_.get()) != nullptr)
            ExpectSame(inv, R.get(), "inverse " + c);
        else
            ASSERT_EQ(inv.get(), nullptr) << "no inverse " << c;
        // The Jacobi symbol is defined for odd moduli alone. Odd cases negate a copy of a, so the
        // sign must enter the result: (2/3) is -1 but (-2/3) is 1.
        if (m->Limbs()[0] & 1) {
            TMPVar s(MPCopy(a));
            if (i % 2)
                s->Sign = -1;
            TBn S = ToBn(s);
            ASSERT_EQ(MPJacobi(s, m), BN_kronecker(S.get(), M.get(), ctx_.get())) << "jacobi " << c;
        }
    }
}

TEST_F(MpOracle, ModularProductsAndPowers)
{
    TOperands gen(5);
    for (int i = 0; i < 900; ++i) {
        // Mostly moderate sizes; every 60th case a modulus of up to 4096 bits.
        const uint32_t modBits = i % 60 == 0 ? 4096 : (i % 7 == 0 ? 1100 : 300);
        // b may be negative or up to 64 bits longer than the modulus limit, so the routines must
        // first bring it into 0..m-1.
        TMPVar m(gen.Number(modBits)), b(gen.Number(modBits + 64, true)),
            e(gen.Number(i % 60 == 0 ? 4096 : 600)), r;
        if (MPMSB(m) == 0)
            continue;
        TBn M = ToBn(m), B = ToBn(b), E = ToBn(e), R = NewBn();
        const std::string c = "case " + std::to_string(i) + " m=" + MpHex(m);
        // e serves here as the second factor; from BN_mod_exp on it is the exponent.
        MPMulMod2(b, e, m, r);
        BN_mod_mul(R.get(), B.get(), E.get(), M.get(), ctx_.get());
        ExpectSame(r, R.get(), "mulmod " + c);
        BN_mod_exp(R.get(), B.get(), E.get(), M.get(), ctx_.get());
        // The classic method runs for all 300-bit and 4096-bit limits, but for the 1100-bit ones
        // just when i is a multiple of 10. R is computed outside the condition because the
        // Montgomery checks below use it too.
        if (i % 10 == 0 || modBits <= 300) {
            MPExpMod(b, e, m, r);
            ExpectSame(r, R.get(), "classic exp " + c);
        }
        // Montgomery reduction needs the inverse of m modulo a power of two, which exists for odd
        // m alone.
        if ((m->Limbs()[0] & 1) == 0)
            continue;
        MPExpModMont(b, e, m, r);
        ExpectSame(r, R.get(), "constant-time exp " + c);
        MPExpModMontPublic(b, e, m, r);
        ExpectSame(r, R.get(), "sliding exp " + c);
        TBn Two = NewBn();
        BN_set_word(Two.get(), 2);
        BN_mod_exp(R.get(), Two.get(), E.get(), M.get(), ctx_.get());
        MPExpMod2(e, m, r);
        ExpectSame(r, R.get(), "2^e " + c);
        const uint32_t w = static_cast<uint32_t>(gen.Next());
        BN_set_word(Two.get(), w);
        BN_mod_exp(R.get(), Two.get(), E.get(), M.get(), ctx_.get());
        MPExpModWord(w, e, m, r);
        ExpectSame(r, R.get(), "word^e " + c);
    }
    // 2^e for word exponents by doubling.
    for (uint32_t e : {0u, 1u, 63u, 64u, 65u, 1000u, 5000u}) {
        TMPVar m(gen.Number(700)), r;
        if (MPMSB(m) == 0)
            continue;
        TBn M = ToBn(m), R = NewBn(), E = NewBn(), Two = NewBn();
        BN_set_word(E.get(), e);
        BN_set_word(Two.get(), 2);
        BN_mod_exp(R.get(), Two.get(), E.get(), M.get(), ctx_.get());
        // The exponents sit on both sides of the 64-bit limb size and go far beyond the 700-bit
        // modulus limit. For e = 0 the answer is 1 mod m, thus 0 when m is 1.
        MPPow2Mod(e, m, r);
        ExpectSame(r, R.get(), "pow2mod " + std::to_string(e));
    }
}

TEST_F(MpOracle, ConversionsRoundTrip)
{
    TOperands gen(6);
    for (int i = 0; i < 3000; ++i) {
        const std::string bytes = gen.Bytes(gen.Bits(4096));
        TMPVar x;
        Base256ToUMPInt(x, bytes.data(), static_cast<int32_t>(bytes.size()), 0);
        // Empty input leaves the handle null. Skipping the rest also protects the read of bytes[0]
        // in the signed part.
        if (bytes.empty()) {
            ASSERT_EQ(x.get(), nullptr);
            continue;
        }
        TBn B = NewBn();
        BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()),
                  static_cast<int>(bytes.size()), B.get());
        ExpectSame(x, B.get(), "bytes " + Hex(bytes));
        // Fixed length: the bytes as given, leading zero bytes included.
        ASSERT_EQ(Hex(MPIntToBase256(x, static_cast<int32_t>(bytes.size()))), Hex(bytes));
        // Text both ways.
        const std::string text = MpHex(x);
        // The expected text comes from OpenSSL, which fixes the format: upper-case digits, no
        // leading zeros, and a single 0 for zero.
        ASSERT_EQ(MPIntToBase16(x), text);
        TMPVar y;
        ASSERT_TRUE(Base16ToMPInt(y, text));
        ASSERT_EQ(MPCompare(x, y), 0) << text;
        // Signed reading: the first byte's top bit is the sign of a bytes-long number.
        TMPVar s;
        Base256ToMPInt(s, bytes.data(), static_cast<int32_t>(bytes.size()), 0);
        // Subtracting 2^(8 * length) gives the two's complement value: the byte FF reads as 255 -
        // 256 = -1, whereas 00 FF has a clear top bit and stays 255.
        if (uint8_t(bytes[0]) & 0x80) {
            TBn Pow = NewBn();
            BN_set_bit(Pow.get(), static_cast<int>(8 * bytes.size()));
            BN_sub(B.get(), B.get(), Pow.get());
        }
        ExpectSame(s, B.get(), "signed bytes " + Hex(bytes));
        ASSERT_EQ(Hex(MPIntToBase256(s, static_cast<int32_t>(bytes.size()))), Hex(bytes))
            << "two's complement back";
    }
}

// The Montgomery arithmetic of 1024-bit moduli on both paths (the portable kernels and the
// processor's MULX/ADCX/ADOX ones) against OpenSSL's and against each other, with the values
// that stress the carries: zero, the modulus less one, limbs of all ones; and the paired
// exponentiations on AVX-512 IFMA against the single ones and OpenSSL.

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tech/crypt/MpIF.h"
#include "tech/crypt/MpIfma.h"
#include "tech/crypt/MpKaratsuba.h"
#include "tech/crypt/MpMulx.h"
#include "tech/crypt/tests/CryptTestUtil.h"
#include "tech/crypt/tests/RsaTestUtil.h"

namespace {

constexpr size_t kN = mpk::mulx16::kLimbs;
using TNum = std::array<uint64_t, kN>;
constexpr uint64_t kOnes = ~uint64_t{0};

// Switches a family of the processor's kernels (MULX for the Montgomery objects made in its
// scope, IFMA for the paired exponentiations) on or off, and back when it ends.
template <bool (*Enable)(bool)>
class TSwitch {
public:
    explicit TSwitch(bool on) : previous_(Enable(on)) {}
    ~TSwitch() { Enable(previous_); }
    TSwitch(const TSwitch&) = delete;
    TSwitch& operator=(const TSwitch&) = delete;

private:
    bool previous_;
};
using TKernels = TSwitch<mpk::mulx16::Enable>;
using TIfma = TSwitch<mpk::ifma16::Enable>;

// The settings of a family this processor can run: off always, on where it has the
// instructions.
template <bool (*Enable)(bool), bool (*InUse)()>
std::vector<bool> PathsOf()
{
    TSwitch<Enable> probe(true);
    if (InUse())
        return {false, true};
    return {false};
}

std::vector<bool> Paths()
{
    return PathsOf<mpk::mulx16::Enable, mpk::mulx16::InUse>();
}

std::vector<bool> IfmaPaths()
{
    return PathsOf<mpk::ifma16::Enable, mpk::ifma16::InUse>();
}

const char* PathName(bool mulx)
{
    return mulx ? "MULX/ADCX/ADOX" : "portable";
}

TBn LimbsToBn(const uint64_t* x, size_t n)
{
    return TBn(
        BN_lebin2bn(reinterpret_cast<const unsigned char*>(x), static_cast<int>(8 * n), nullptr));
}

TNum BnToLimbs(const BIGNUM* b)
{
    TNum x{};
    EXPECT_EQ(BN_bn2lebinpad(b, reinterpret_cast<unsigned char*>(x.data()), 8 * kN), 8 * int{kN});
    return x;
}

std::string HexOf(const TNum& x)
{
    return BnHex(LimbsToBn(x.data(), kN).get());
}

// Moduli: odd, top bit set, among them all-ones limbs (2^1024 - 1, the largest) and the
// smallest, 2^1023 + 1.
std::vector<TNum> Moduli(std::mt19937_64& rng)
{
    std::vector<TNum> moduli;
    TNum m{};
    m.fill(kOnes);
    moduli.push_back(m);
    m.fill(0);
    m[0] = 1;
    m[kN - 1] = uint64_t{1} << 63;
    moduli.push_back(m);
    for (size_t i = 0; i < kN; ++i)
        m[i] = i % 2 == 0 ? kOnes : 0;
    m[kN - 1] = kOnes;
    moduli.push_back(m);
    for (int i = 0; i < 6; ++i) {
        for (auto& limb : m)
            limb = rng();
        m[0] |= 1;
        m[kN - 1] |= uint64_t{1} << 63;
        moduli.push_back(m);
    }
    return moduli;
}

// Operands below m: 0, 1, m - 1, m - 2, all-ones limbs under m's top limb, a random value
// with runs of all-ones limbs, and plain random values.
std::vector<TNum> Operands(const TNum& m, std::mt19937_64& rng)
{
    std::vector<TNum> ops;
    TNum x{};
    ops.push_back(x);
    x[0] = 1;
    ops.push_back(x);
    x = m;
    x[0] -= 1;
    ops.push_back(x);
    x[0] -= 1;
    ops.push_back(x);
    x.fill(kOnes);
    x[kN - 1] = m[kN - 1] - 1;
    ops.push_back(x);
    for (int i = 0; i < 12; ++i) {
        for (auto& limb : x)
            limb = rng() % 3 == 0 ? kOnes : rng();
        x[kN - 1] = (i < 4 ? kOnes : rng()) % m[kN - 1];
        ops.push_back(x);
    }
    return ops;
}

class MpMulx : public MpTest {};

}  // namespace

TEST_F(MpMulx, MontgomeryProductsAndSquaresAgreeWithOpenSslOnBothPaths)
{
    std::mt19937_64 rng(61);
    TBnCtx ctx(BN_CTX_new());
    for (const TNum& m : Moduli(rng)) {
        SCOPED_TRACE("m = " + HexOf(m));
        const TBn M = LimbsToBn(m.data(), kN);
        std::unique_ptr<BN_MONT_CTX, decltype(&BN_MONT_CTX_free)> bnMont(BN_MONT_CTX_new(),
                                                                         BN_MONT_CTX_free);
        ASSERT_EQ(BN_MONT_CTX_set(bnMont.get(), M.get(), ctx.get()), 1);
        const std::vector<TNum> ops = Operands(m, rng);
        // Products and squares of every path for every pair, compared with OpenSSL's; the
        // paths are then compared with each other.
        std::vector<std::vector<TNum>> results;
        for (bool mulx : Paths()) {
            SCOPED_TRACE(PathName(mulx));
            TKernels kernels(mulx);
            mpk::TMontgomery mont(m.data(), kN);
            std::vector<TNum> out;
            TBn R = NewBn();
            for (const TNum& a : ops) {
                const TBn A = LimbsToBn(a.data(), kN);
                TNum r{};
                mont.Sqr(r.data(), a.data());
                ASSERT_EQ(BN_mod_mul_montgomery(R.get(), A.get(), A.get(), bnMont.get(), ctx.get()),
                          1);
                ASSERT_EQ(HexOf(r), HexOf(BnToLimbs(R.get()))) << "square of " << HexOf(a);
                out.push_back(r);
                for (const TNum& b : ops) {
                    const TBn B = LimbsToBn(b.data(), kN);
                    mont.Mul(r.data(), a.data(), b.data());
                    ASSERT_EQ(
                        BN_mod_mul_montgomery(R.get(), A.get(), B.get(), bnMont.get(), ctx.get()),
                        1);
                    ASSERT_EQ(HexOf(r), HexOf(BnToLimbs(R.get()))) << HexOf(a) << " x " << HexOf(b);
                    out.push_back(r);
                }
                // In place, as the exponentiation calls them.
                TNum s = a;
                mont.Mul(s.data(), s.data(), s.data());
                mont.Sqr(r.data(), a.data());
                ASSERT_EQ(s, r) << HexOf(a);
            }
            results.push_back(out);
        }
        for (size_t i = 1; i < results.size(); ++i)
            ASSERT_EQ(results[i], results[0]);
    }
}

// The double-width products themselves, for any 16-limb operands, the largest included.
TEST_F(MpMulx, FullProductsOfAnyOperandsAgreeWithOpenSsl)
{
    TKernels kernels(true);
    if (!mpk::mulx16::InUse())
        GTEST_SKIP() << "the processor has no MULX/ADX";
    std::mt19937_64 rng(62);
    TBnCtx ctx(BN_CTX_new());
    for (int i = 0; i < 300; ++i) {
        TNum a, b;
        for (size_t k = 0; k < kN; ++k) {
            a[k] = i == 0 || rng() % 4 == 0 ? kOnes : rng();
            b[k] = i <= 1 || rng() % 4 == 0 ? kOnes : (i == 2 ? 0 : rng());
        }
        uint64_t t[2 * kN];
        const TBn A = LimbsToBn(a.data(), kN), B = LimbsToBn(b.data(), kN);
        TBn P = NewBn();
        mpk::mulx16::Mul(t, a.data(), b.data());
        ASSERT_EQ(BN_mul(P.get(), A.get(), B.get(), ctx.get()), 1);
        ASSERT_EQ(BnHex(LimbsToBn(t, 2 * kN).get()), BnHex(P.get()))
            << HexOf(a) << " x " << HexOf(b);
        mpk::mulx16::Sqr(t, a.data());
        ASSERT_EQ(BN_sqr(P.get(), A.get(), ctx.get()), 1);
        ASSERT_EQ(BnHex(LimbsToBn(t, 2 * kN).get()), BnHex(P.get())) << HexOf(a) << " squared";
    }
}

// The whole private operation of 2048-bit keys (CRT over two 1024-bit primes) on each path,
// with the paired IFMA exponentiations and without.
TEST_F(MpMulx, RsaPrivateOperationAgreesWithOpenSslOnBothPaths)
{
    TIFPrivateKey key;
    TIFPublicKey pub;
    TPkey ossl;
    do
        ossl = OpenSslGeneratedKey(2048, key, pub);
    while (MPMSB(key.Items[0]) != 1024 || MPMSB(key.Items[1]) != 1024);
    TMPVar nm1;
    MPDec2(pub.N, nm1);
    for (int i = 0; i < 40; ++i) {
        TMPVar x;
        if (i == 0)
            x = TMPVar(IntToMPInt(0));
        else if (i == 1)
            x = TMPVar(MPCopy(nm1));
        else
            MPRandomBound(x, nullptr, pub.N);
        const std::string expected = Hex(OpenSslRaw(ossl.get(), true, MPIntToBase256(x, 256)));
        for (bool mulx : Paths()) {
            for (bool ifma : IfmaPaths()) {
                TKernels kernels(mulx);
                TIfma paired(ifma);
                TMPVar y;
                IFPrivateKeyOperation(key, x, y);
                ASSERT_EQ(Hex(MPIntToBase256(y, 256)), expected)
                    << PathName(mulx) << (ifma ? ", IFMA" : "") << ", case " << i;
            }
        }
    }
    DisposeIFPrivateKey(key);
    DisposeIFPublicKey(pub);
}

// Exponents of the lengths that matter to the windows of five bits (a short top window, one
// limb and a bit more, the length of the primes and beyond) with values of all ones, zero,
// one and random bits, paired over two moduli and compared with each modulus's own
// exponentiation and with OpenSSL's.
TEST_F(MpMulx, PairedIfmaExponentiationsAgreeWithSingleOnesAndOpenSsl)
{
    TIfma paired(true);
    if (!mpk::ifma16::InUse())
        GTEST_SKIP() << "the processor has no AVX-512 IFMA";
    std::mt19937_64 rng(63);
    TBnCtx ctx(BN_CTX_new());
    const std::vector<TNum> moduli = Moduli(rng);
    for (size_t k = 0; k < moduli.size(); ++k) {
        const TNum &m1 = moduli[k], &m2 = moduli[(k + 1) % moduli.size()];
        SCOPED_TRACE("m1 = " + HexOf(m1) + ", m2 = " + HexOf(m2));
        const mpk::TMontgomery mont1(m1.data(), kN), mont2(m2.data(), kN);
        ASSERT_TRUE(mpk::ifma16::Fits(mont1) && mpk::ifma16::Fits(mont2));
        const std::vector<TNum> ops1 = Operands(m1, rng), ops2 = Operands(m2, rng);
        for (size_t eBits :
             {size_t{1}, size_t{5}, size_t{64}, size_t{67}, size_t{1024}, size_t{1100}}) {
            const size_t eLimbs = (eBits + 63) / 64;
            for (int kind = 0; kind < 4; ++kind) {
                std::vector<uint64_t> e1(eLimbs), e2(eLimbs);
                for (size_t i = 0; i < eLimbs; ++i) {
                    e1[i] = kind == 0 ? kOnes : (kind == 3 ? rng() : 0);
                    e2[i] = kind == 0 ? kOnes : rng();
                }
                if (kind == 2)
                    e1[0] = 1;
                if (eBits % 64 != 0) {
                    e1[eLimbs - 1] &= (uint64_t{1} << (eBits % 64)) - 1;
                    e2[eLimbs - 1] &= (uint64_t{1} << (eBits % 64)) - 1;
                }
                const TNum& b1 = ops1[(static_cast<size_t>(kind) * 5 + eBits) % ops1.size()];
                const TNum& b2 = ops2[rng() % ops2.size()];
                TNum r1{}, r2{}, s1{}, s2{};
                mpk::ifma16::ExpConstTime2(mont1, r1.data(), b1.data(), e1.data(), mont2, r2.data(),
                                           b2.data(), e2.data(), eBits);
                mont1.ExpConstTime(s1.data(), b1.data(), e1.data(), eBits);
                mont2.ExpConstTime(s2.data(), b2.data(), e2.data(), eBits);
                ASSERT_EQ(HexOf(r1), HexOf(s1)) << "kind " << kind << ", " << eBits << " bits";
                ASSERT_EQ(HexOf(r2), HexOf(s2)) << "kind " << kind << ", " << eBits << " bits";
                // The same in plain numbers: OpenSSL's b^e for the base b R^-1.
                TNum plainBase{}, plainOut{};
                mont1.FromMont(plainBase.data(), b1.data());
                mont1.FromMont(plainOut.data(), r1.data());
                const TBn B = LimbsToBn(plainBase.data(), kN), E = LimbsToBn(e1.data(), eLimbs),
                          M = LimbsToBn(m1.data(), kN);
                TBn P = NewBn();
                ASSERT_EQ(BN_mod_exp(P.get(), B.get(), E.get(), M.get(), ctx.get()), 1);
                ASSERT_EQ(HexOf(plainOut), HexOf(BnToLimbs(P.get())))
                    << "kind " << kind << ", " << eBits << " bits";
            }
        }
    }
}

// The paired exponentiations take 16-limb moduli with the top bit set only; the run-time
// switch turns them off and back on.
TEST_F(MpMulx, PairedIfmaExponentiationsTakeFullLengthModuliAndFollowTheSwitch)
{
    TNum m{};
    m[0] = 1;
    m[kN - 1] = uint64_t{1} << 63;
    EXPECT_TRUE(mpk::ifma16::Fits(mpk::TMontgomery(m.data(), kN)));
    m[kN - 1] = uint64_t{1} << 62;
    EXPECT_FALSE(mpk::ifma16::Fits(mpk::TMontgomery(m.data(), kN)));
    m[kN - 2] = kOnes;
    EXPECT_FALSE(mpk::ifma16::Fits(mpk::TMontgomery(m.data(), kN - 1)));
    std::array<uint64_t, kN + 1> longer{};
    longer[0] = 1;
    longer[kN] = 1;
    EXPECT_FALSE(mpk::ifma16::Fits(mpk::TMontgomery(longer.data(), kN + 1)));

    TIfma on(true);
    const bool available = mpk::ifma16::InUse();
    {
        TIfma off(false);
        EXPECT_FALSE(mpk::ifma16::InUse());
    }
    EXPECT_EQ(mpk::ifma16::InUse(), available);
}

// The carry step on lanes that make long runs: a carry out of the lowest lane through lanes
// of all ones up to the top, runs broken by one lane, lanes full to 64 bits, and random
// lanes; the value is checked digit by digit against a plain carry loop.
TEST_F(MpMulx, IfmaCarryStepGivesTheValueInDigits)
{
    TIfma paired(true);
    if (!mpk::ifma16::InUse())
        GTEST_SKIP() << "the processor has no AVX-512 IFMA";
    constexpr uint64_t kMask52 = (uint64_t{1} << 52) - 1;
    std::mt19937_64 rng(64);
    std::vector<std::array<uint64_t, 24>> cases;
    std::array<uint64_t, 24> lanes{};
    for (int i = 0; i < 19; ++i)
        lanes[i] = kMask52;
    lanes[0] = uint64_t{1} << 52;  // the carry that runs up to lane 19
    cases.push_back(lanes);
    lanes[7] = kMask52 - 1;  // stops at lane 8
    cases.push_back(lanes);
    lanes.fill(0);
    for (int i = 0; i < 19; ++i)
        lanes[i] = i % 3 == 0 ? kOnes : kMask52;  // first-pass carries feeding runs
    cases.push_back(lanes);
    for (int k = 0; k < 200; ++k) {
        for (int i = 0; i < 20; ++i)
            lanes[i] = rng() % 4 == 0 ? kMask52 : rng() >> (rng() % 13);
        lanes[19] >>= 13;  // the value stays below 2^1040
        cases.push_back(lanes);
    }
    for (const auto& in : cases) {
        std::array<uint64_t, 24> expected{};
        mpk::DLimb carry = 0;
        for (int i = 0; i < 24; ++i) {
            carry += in[i];
            expected[i] = static_cast<uint64_t>(carry) & kMask52;
            carry >>= 52;
        }
        ASSERT_TRUE(carry == 0);
        std::array<uint64_t, 24> out = in;
        mpk::ifma16::Carry52(out.data());
        ASSERT_EQ(out, expected);
    }
}

// The Montgomery arithmetic of 1024-bit moduli on both paths (the portable kernels and the
// processor's MULX/ADCX/ADOX ones) against OpenSSL's and against each other, with the values
// that stress the carries: zero, the modulus less one, limbs of all ones.

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tech/crypt/MpIF.h"
#include "tech/crypt/MpKaratsuba.h"
#include "tech/crypt/MpMulx.h"
#include "tech/crypt/tests/CryptTestUtil.h"
#include "tech/crypt/tests/RsaTestUtil.h"

namespace {

constexpr size_t kN = mpk::mulx16::kLimbs;
using TNum = std::array<uint64_t, kN>;
constexpr uint64_t kOnes = ~uint64_t{0};

// Selects the kernels for the Montgomery objects made in its scope.
class TKernels {
public:
    explicit TKernels(bool mulx) : previous_(mpk::mulx16::Enable(mulx)) {}
    ~TKernels() { mpk::mulx16::Enable(previous_); }
    TKernels(const TKernels&) = delete;
    TKernels& operator=(const TKernels&) = delete;

private:
    bool previous_;
};

// The paths this processor can run: the portable one always, MULX where it has the
// instructions.
std::vector<bool> Paths()
{
    TKernels probe(true);
    if (mpk::mulx16::InUse())
        return {false, true};
    return {false};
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

// The whole private operation of 2048-bit keys (CRT over two 1024-bit primes) on each path.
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
    for (int i = 0; i < 12; ++i) {
        TMPVar x;
        if (i == 0)
            x = TMPVar(IntToMPInt(0));
        else if (i == 1)
            x = TMPVar(MPCopy(nm1));
        else
            MPRandomBound(x, nullptr, pub.N);
        const std::string expected = Hex(OpenSslRaw(ossl.get(), true, MPIntToBase256(x, 256)));
        for (bool mulx : Paths()) {
            TKernels kernels(mulx);
            TMPVar y;
            IFPrivateKeyOperation(key, x, y);
            ASSERT_EQ(Hex(MPIntToBase256(y, 256)), expected) << PathName(mulx) << ", case " << i;
        }
    }
    DisposeIFPrivateKey(key);
    DisposeIFPublicKey(pub);
}

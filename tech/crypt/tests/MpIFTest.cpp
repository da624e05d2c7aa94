/*
 * Checks RSA and Rabin-Williams keys, their signatures and the message encodings, against OpenSSL
 * or against bytes put together by hand. Signing encodes a digest and applies the private key;
 * verifying applies the public key and checks the encoding that comes back. The Rsa fixture makes
 * two 2048-bit keys once, one generated here and one by OpenSSL, and its tests share them. Keys
 * own integers from the pool, so tests dispose of the keys they build, and the suite disposes of
 * the shared ones before it leaves the pool.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "tech/crypt/MpIF.h"
#include "tech/crypt/MpPrime.h"
#include "tech/crypt/tests/CryptTestUtil.h"
#include "tech/crypt/tests/RsaTestUtil.h"

namespace {

// Keeps the low eight bits of each generator value; 20 bytes is the length of a RIPEMD-160 digest.
std::string RandomDigest(TOperands& gen)
{
    std::string d(20, '\0');
    for (auto& c : d)
        c = static_cast<char>(gen.Next());
    return d;
}

// A signature right-aligned into the modulus's length, as the handshake sends it.
std::string Sign(const TIFPrivateKey& key, const std::string& digest, TSignEncoding encoding,
                 size_t modulusBytes, bool emptyMessage = false)
{
    std::string buf(modulusBytes, '\0');
    int32_t len =
        IFSSASignatureGeneration(key, digest.data(), 20, haRipeMD160, haRipeMD160, encoding,
                                 emptyMessage, buf.data(), static_cast<int32_t>(buf.size()));
    EXPECT_LE(static_cast<size_t>(len), modulusBytes);
    // The returned length leaves out leading zero bytes: a signature of 255 bytes under a 256-byte
    // modulus gets one zero byte in front.
    return std::string(modulusBytes - static_cast<size_t>(len), '\0') +
           buf.substr(0, static_cast<size_t>(len));
}

// Passes the real sizes of digest and signature, so tests can hand in signatures that are too
// short, too long or empty. emptyMessage has to match the value used for signing, because it
// changes the EMSA2 encoding.
bool Verify(const TIFPublicKey& key, const std::string& digest, const std::string& sig,
            TSignEncoding encoding, bool emptyMessage = false)
{
    return IFSSASignatureVerification(key, digest.data(), static_cast<int32_t>(digest.size()),
                                      sig.data(), static_cast<int32_t>(sig.size()), haRipeMD160,
                                      haRipeMD160, encoding, emptyMessage);
}

// Reads the bytes as unsigned, so a set top bit does not make the number negative. The caller owns
// the result.
PMPInteger FromBytes(const std::string& b)
{
    PMPInteger x = nullptr;
    Base256ToUMPInt(x, b.data(), static_cast<int32_t>(b.size()), 0);
    return x;
}

// One 2048-bit key of ours and one of OpenSSL's for the whole suite.
class Rsa : public MpTest {
protected:
    static void SetUpTestSuite()
    {
        // This entry keeps the pool alive from the first test to the last, whatever a single test
        // enters and leaves, because the static keys live in it.
        CreateMPPool();
        GenerateRSAKeyPair(2048, krCRT, false, key_, pub_, false);
        // release() hands the OpenSSL objects to plain static pointers, so TearDownTestSuite has
        // to free them.
        ossl_ = OpenSslKey(key_, pub_.E).release();
        theirs_ = OpenSslGeneratedKey(2048, theirKey_, theirPub_).release();
    }
    static void TearDownTestSuite()
    {
        EVP_PKEY_free(ossl_);
        EVP_PKEY_free(theirs_);
        // The keys go before the pool: ReleaseMPPool throws while integers are still allocated.
        DisposeIFPrivateKey(key_);
        DisposeIFPublicKey(pub_);
        DisposeIFPrivateKey(theirKey_);
        DisposeIFPublicKey(theirPub_);
        ReleaseMPPool();
    }

    // Shared by the whole suite. A test that needs another type or form builds its own key, as a
    // change here would reach the tests that run after it.
    static TIFPrivateKey key_, theirKey_;
    static TIFPublicKey pub_, theirPub_;
    static EVP_PKEY* ossl_;
    static EVP_PKEY* theirs_;
};

TIFPrivateKey Rsa::key_, Rsa::theirKey_;
TIFPublicKey Rsa::pub_, Rsa::theirPub_;
EVP_PKEY* Rsa::ossl_ = nullptr;
EVP_PKEY* Rsa::theirs_ = nullptr;

// The same key in representation 0 (n, d) or 2 (p, q, d).
void OtherRepresentation(const TIFPrivateKey& crt, PMPInteger e, uint8_t representation,
                         TIFPrivateKey& out)
{
    TMPVar pm1, qm1, g, lambda, d, n;
    MPDec2(crt.Items[0], pm1);
    MPDec2(crt.Items[1], qm1);
    MPBinaryGCD(pm1, qm1, g);
    MPMul2(pm1, qm1, lambda);
    // The gcd divides the product exactly, so n holds lcm(p - 1, q - 1) for now; it is used again
    // below for the modulus. With p = 7 and q = 11 this is 60 / 2 = 30.
    LargeDiv(lambda, g, &static_cast<PMPInteger&>(n), false);
    // d undoes e modulo the lcm: for e = 7 and 30 it is 13, since 91 = 3 x 30 + 1.
    MPInvMod(e, n, d);
    MPMul2(crt.Items[0], crt.Items[1], n);
    // Frees what out still holds before its items are overwritten.
    DisposeIFPrivateKey(out);
    out.KeyType = crt.KeyType;
    out.Representation = representation;
    if (representation == krModulusExponent) {
        // Release passes ownership to the key, so the local variable no longer frees the integer.
        out.Items[0] = n.Release();
        out.Items[1] = d.Release();
    } else {
        // Copies, because crt keeps its own primes; sharing them would release the same integers
        // twice.
        out.Items[0] = MPCopy(crt.Items[0]);
        out.Items[1] = MPCopy(crt.Items[1]);
        out.Items[2] = d.Release();
    }
}

}  // namespace

TEST_F(Rsa, GeneratedKeyHasTheSystemsShapeAndPassesOpenSslsChecks)
{
    EXPECT_EQ(MPMSB(pub_.N), 2048u);
    // No exponent was set before the key was generated, so this is the default, 65537.
    EXPECT_EQ(MPIntToBase16(pub_.E), "10001");
    EXPECT_EQ(MPIntToBase256(pub_.N, 256).size(), 256u) << "the modulus fills 256 bytes";
    EXPECT_EQ(key_.KeyType, ktRSA1);
    EXPECT_EQ(key_.Representation, krCRT);
    EXPECT_EQ(IFPrivateKeyBits(key_), 2048u);
    TMPVar n;
    // In the CRT form the first two items are the primes, so their product has to be the public
    // modulus.
    MPMul2(key_.Items[0], key_.Items[1], n);
    EXPECT_EQ(MPCompare(n, pub_.N), 0);
    TPkeyCtx check(EVP_PKEY_CTX_new(ossl_, nullptr));
    EXPECT_EQ(EVP_PKEY_check(check.get()), 1) << "primes, exponents and coefficient";
}

TEST_F(Rsa, PrivateAndPublicOperationsAgreeWithOpenSslRawRsa)
{
    // Sends the same inputs through our key and OpenSSL's, each in three private forms, and
    // compares the results with OpenSSL's raw operation.
    TOperands gen(21);
    struct TKeyCase {
        const char* name;
        const TIFPrivateKey& key;
        const TIFPublicKey& pub;
        EVP_PKEY* ossl;
    } keys[] = {{"ours", key_, pub_, ossl_}, {"OpenSSL's", theirKey_, theirPub_, theirs_}};
    for (const auto& k : keys) {
        SCOPED_TRACE(k.name);
        TIFPrivateKey plain, primes;
        OtherRepresentation(k.key, k.pub.E, krModulusExponent, plain);
        OtherRepresentation(k.key, k.pub.E, krPrimesExponent, primes);
        TMPVar nm1;
        MPDec2(k.pub.N, nm1);
        for (int i = 0; i < 16; ++i) {
            TMPVar x;
            // 0, 1 and n - 1 are the ends of the allowed range, and an odd exponent maps each of
            // them to itself. The remaining inputs are random.
            switch (i) {
            case 0:
                x = TMPVar(IntToMPInt(0));
                break;
            case 1:
                x = TMPVar(IntToMPInt(1));
                break;
            case 2:
                x = TMPVar(MPCopy(nm1));
                break;
            default:
                // Random values below n, some of them short (leading zero bytes).
                MPRandomBound(x, nullptr, k.pub.N);
                // Reached for i = 4, 8 and 12; the shift drops between 0 and 1999 low bits.
                if (i % 4 == 0)
                    MPShr(x, static_cast<uint32_t>(gen.Next() % 2000));
            }
            // Written at the full width of 256 bytes, because OpenSSL's operation without padding
            // wants input as long as the modulus.
            const std::string in = MPIntToBase256(x, 256);
            TMPVar y, z, y0, y2;
            IFPrivateKeyOperation(k.key, x, y);
            ASSERT_EQ(Hex(MPIntToBase256(y, 256)), Hex(OpenSslRaw(k.ossl, true, in))) << i;
            IFEP_RSA(k.pub, x, z);
            ASSERT_EQ(Hex(MPIntToBase256(z, 256)), Hex(OpenSslRaw(k.ossl, false, in))) << i;
            // Applying the public exponent to the private result has to lead back to x, which
            // checks the two halves of the key against each other.
            IFEP_RSA(k.pub, y, z);
            ASSERT_EQ(MPCompare(z, x), 0) << "x^(ed) = x, case " << i;
            IFPrivateKeyOperation(plain, x, y0);
            IFPrivateKeyOperation(primes, x, y2);
            ASSERT_EQ(MPCompare(y0, y), 0) << "CRT equals x^d mod n, case " << i;
            ASSERT_EQ(MPCompare(y2, y), 0) << "p, q, d form, case " << i;
        }
        DisposeIFPrivateKey(plain);
        DisposeIFPrivateKey(primes);
    }
}

// Without Balanced half of the 2048-bit keys have a second prime of 1025 bits, one limb
// longer than the first; other key material may be more lopsided still.
TEST_F(Rsa, PrimesOfDifferentLengthsAgreeWithOpenSsl)
{
    const struct {
        uint32_t pBits, qBits;
    } shapes[] = {{1024, 1025}, {1025, 1024}, {1023, 1024}, {512, 1536}, {1536, 512}, {100, 900}};
    TOperands gen(29);
    for (const auto& shape : shapes) {
        SCOPED_TRACE(std::to_string(shape.pBits) + "/" + std::to_string(shape.qBits));
        TIFPrivateKey key;
        TMPVar p, q, e(IntToMPInt(65537)), pm1, qm1, g, l, d, n;
        TMPPrimeParams params;
        // The search is told e because d exists only if neither p - 1 nor q - 1 shares a factor
        // with it.
        params.E = e;
        MPGeneratePrime(p, shape.pBits, pmSieve, &params);
        MPGeneratePrime(q, shape.qBits, pmSieve, &params);
        key.Representation = krCRT;
        MPDec2(p, pm1);
        MPDec2(q, qm1);
        MPBinaryGCD(pm1, qm1, g);
        MPMul2(pm1, qm1, l);
        // As in OtherRepresentation, n first holds the lcm as the modulus for d and becomes p x q
        // further down.
        LargeDiv(l, g, &static_cast<PMPInteger&>(n), false);
        MPInvMod(e, n, d);
        // The CRT form holds p, q, d mod (p - 1), d mod (q - 1) and the inverse of q mod p, in
        // this order. For p = 7, q = 11 and d = 13 that is 7, 11, 1, 3 and 2.
        key.Items[0] = MPCopy(p);
        key.Items[1] = MPCopy(q);
        MPMod2(d, pm1, key.Items[2]);
        MPMod2(d, qm1, key.Items[3]);
        MPInvMod(q, p, key.Items[4]);
        MPMul2(p, q, n);
        TPkey ossl = OpenSslKey(key, e);
        // Rounds the bits up to whole bytes: the 100/900 shape gives a modulus of 999 or 1000
        // bits, and both take 125 bytes.
        const int32_t bytes = static_cast<int32_t>((MPMSB(n) + 7) / 8);
        for (int i = 0; i < 4; ++i) {
            TMPVar x, y;
            MPRandomBound(x, nullptr, n);
            // The first round replaces the random value with n - 1, the largest input allowed.
            if (i == 0)
                MPDec2(n, x);
            IFPrivateKeyOperation(key, x, y);
            ASSERT_EQ(Hex(MPIntToBase256(y, bytes)),
                      Hex(OpenSslRaw(ossl.get(), true, MPIntToBase256(x, bytes))))
                << i;
        }
        DisposeIFPrivateKey(key);
    }
}

TEST_F(Rsa, InputEqualToTheModulusIsRefusedInEveryRepresentation)
{
    TIFPrivateKey plain, primes;
    OtherRepresentation(key_, pub_.E, krModulusExponent, plain);
    OtherRepresentation(key_, pub_.E, krPrimesExponent, primes);
    // n is the smallest value out of range. The result pointer has to stay null, so a refused call
    // leaves nothing to release.
    for (const TIFPrivateKey* k : {&key_, &plain, &primes}) {
        TMPVar y;
        EXPECT_EQ(WhatOf([&] { IFPrivateKeyOperation(*k, pub_.N, y); }),
                  "Input must be smaller than the modulus");
        EXPECT_EQ(y.get(), nullptr);
    }
    TMPVar g;
    EXPECT_EQ(WhatOf([&] { IFEP_RSA(pub_, pub_.N, g); }), "Input must be smaller than the modulus");
    DisposeIFPrivateKey(plain);
    DisposeIFPrivateKey(primes);
}

TEST_F(Rsa, Emsa3SignaturesEqualPkcs1Signatures)
{
    TOperands gen(22);
    for (int i = 0; i < 6; ++i) {
        const std::string digest = RandomDigest(gen);
        const std::string ours = Sign(key_, digest, seEMSA3, 256);
        // This padding has no random part, so both sides must produce the same bytes, not just
        // signatures that verify.
        EXPECT_EQ(Hex(ours), Hex(OpenSslSign(ossl_, digest, RSA_PKCS1_PADDING)));
        EXPECT_TRUE(Verify(pub_, digest, ours, seEMSA3));
    }
    // The leading zero byte of PKCS #1 is implied: emBits div 8 bytes.
    const std::string digest = RandomDigest(gen);
    // 2047 is one less than the modulus's bits, and 2047 div 8 is 255.
    const std::string em = EMSA3Encoding(digest.data(), 20, haRipeMD160, 2047);
    EXPECT_EQ(em.size(), 255u);
    EXPECT_EQ(Hex(em.substr(0, 3)), "01ffff");
    // The tail is a zero separator, the 15-byte prefix and the digest: 1 + 15 + 20 = 36 bytes.
    EXPECT_EQ(Hex(em.substr(255 - 36)), "00"
                                        "3021300906052b2403020105000414" +
                                            Hex(digest));
}

TEST_F(Rsa, Mgf1AgreesWithOpenSsl)
{
    const std::string seed = PatternBytes(33, 4);
    // One digest yields 20 mask bytes, so 19, 20 and 21 lie around the step to a second one. 235
    // is the masked part of a 256-byte encoding with a one-byte trailer: 256 - 20 - 1.
    for (int len : {0, 1, 19, 20, 21, 100, 235}) {
        std::string ours(static_cast<size_t>(len) + 1, '\x5A');
        MGF1(seed.data(), 33, haRipeMD160, len, ours.data());
        EXPECT_EQ(Hex(ours.substr(0, static_cast<size_t>(len))),
                  Hex(OpenSslMgf1(seed, static_cast<size_t>(len))))
            << len;
        EXPECT_EQ(ours.back(), '\x5A') << "nothing written past the mask";
    }
    // 21 bytes take two counter values.
    std::string mask(21, '\0');
    // The first 20 bytes are the digest of the seed and a four-byte counter of 0; the last is the
    // first byte of the digest with counter 1, stored high byte first.
    MGF1(seed.data(), 33, haRipeMD160, 21, mask.data());
    EXPECT_EQ(mask, OpenSslRipeMD160(seed + std::string(4, '\0')) +
                        OpenSslRipeMD160(seed + std::string("\0\0\0\1", 4)).substr(0, 1));
    EXPECT_EQ(WhatOf([&] { MGF1(seed.data(), 33, 1, 21, mask.data()); }),
              "MGF1: Unsupported hash algorithm");
}

TEST_F(Rsa, PssWithTheStandardTrailerInteroperatesWithOpenSsl)
{
    TOperands gen(23);
    for (int i = 0; i < 4; ++i) {
        const std::string digest = RandomDigest(gen), salt = RandomDigest(gen);
        // Ours, with the one-byte trailer, verified by OpenSSL.
        const std::string em = EMSA4EncodingWithSalt(digest.data(), 20, haRipeMD160, haRipeMD160,
                                                     2047, salt.data(), 20, true);
        ASSERT_EQ(em.size(), 256u);
        EXPECT_EQ(uint8_t(em.back()), 0xBC);
        TMPVar f(FromBytes(em)), s;
        // The encoding goes straight to the primitive, because IFSSASignatureGeneration writes the
        // two-byte trailer, which OpenSSL's PSS check does not accept.
        IFSP_RSA1(key_, f, s);
        EXPECT_TRUE(OpenSslVerify(ossl_, digest, MPIntToBase256(s, 256), RSA_PKCS1_PSS_PADDING));
        // OpenSSL's, verified by us.
        const std::string theirs = OpenSslSign(ossl_, digest, RSA_PKCS1_PSS_PADDING);
        // Verify is not told which trailer to expect: seEMSA4 covers this one as well as 31h CCh.
        EXPECT_TRUE(Verify(pub_, digest, theirs, seEMSA4));
        std::string other = digest;
        other[0] ^= 1;
        EXPECT_FALSE(Verify(pub_, other, theirs, seEMSA4));
    }
}

TEST_F(Rsa, Emsa4WithTheHashIdentifierTrailer)
{
    // Built by hand from the construction: 213 zero bytes, 01h, the salt, masked with MGF1 of
    // H = RIPEMD-160(8 zero bytes, digest, salt); then H and the trailer 31h CCh.
    const std::string digest = PatternBytes(20, 7), salt = PatternBytes(20, 8);
    const std::string h = OpenSslRipeMD160(std::string(8, '\0') + digest + salt);
    // 213 + 1 + 20 = 234 bytes; with 20 for H and 2 for the trailer the encoding has 256.
    std::string db = std::string(213, '\0') + "\x01" + salt;
    const std::string mask = OpenSslMgf1(h, db.size());
    for (size_t i = 0; i < db.size(); ++i)
        db[i] = static_cast<char>(db[i] ^ mask[i]);
    // 2047 bits leave the top bit of 256 bytes over. It is cleared so that the number stays below
    // a 2048-bit modulus.
    db[0] = static_cast<char>(uint8_t(db[0]) & 0x7F);
    const std::string expected = db + h + "\x31\xCC";
    EXPECT_EQ(Hex(EMSA4EncodingWithSalt(digest.data(), 20, haRipeMD160, haRipeMD160, 2047,
                                        salt.data(), 20, false)),
              Hex(expected));
    // With a modulus of 2047 bits the encoding is one byte shorter and keeps no bit clear.
    EXPECT_EQ(EMSA4EncodingWithSalt(digest.data(), 20, haRipeMD160, haRipeMD160, 2046, salt.data(),
                                    20, false)
                  .size(),
              256u);
    EXPECT_EQ(EMSA4Encoding(digest.data(), 20, haRipeMD160, haRipeMD160, 2047).size(), 256u);
    EXPECT_EQ(WhatOf([&] { EMSA4Encoding(digest.data(), 20, 1, haRipeMD160, 2047); }),
              "EMSA4: Unsupported hash algorithm");
    // Hash, salt and trailer take 42 bytes and the 01h marker one bit more: 8 x 42 + 1 = 337 bits,
    // which round up to 43 bytes. These 336 bits are one too few.
    EXPECT_THROW(EMSA4Encoding(digest.data(), 20, haRipeMD160, haRipeMD160, 8 * 40 + 16),
                 EAssertionFailed);
    EXPECT_EQ(EMSA4Encoding(digest.data(), 20, haRipeMD160, haRipeMD160, 8 * 40 + 17).size(), 43u);
}

TEST_F(Rsa, HandshakeSignaturesVerifyAndAnyFlippedBitBreaksThem)
{
    TOperands gen(24);
    const std::string digest = RandomDigest(gen);
    const std::string s1 = Sign(key_, digest, seEMSA4, 256), s2 = Sign(key_, digest, seEMSA4, 256);
    EXPECT_NE(s1, s2) << "random salt";
    EXPECT_TRUE(Verify(pub_, digest, s1, seEMSA4));
    EXPECT_TRUE(Verify(pub_, digest, s2, seEMSA4));
    // The encoding ends in 31h CCh: recover it with OpenSSL's public operation.
    const std::string em = OpenSslRaw(ossl_, false, s1);
    EXPECT_EQ(Hex(em.substr(254)), "31cc");
    // Covers all 2048 bits. A flip near the top can lift the number above the modulus; Verify has
    // to answer false then too, although IFEP_RSA throws on such input.
    for (size_t bit = 0; bit < 8 * s1.size(); ++bit) {
        std::string bad = s1;
        bad[bit / 8] = static_cast<char>(bad[bit / 8] ^ (1 << (bit % 8)));
        ASSERT_FALSE(Verify(pub_, digest, bad, seEMSA4)) << "signature bit " << bit;
    }
    // 160 bits are the whole 20-byte digest.
    for (size_t bit = 0; bit < 160; ++bit) {
        std::string bad = digest;
        bad[bit / 8] = static_cast<char>(bad[bit / 8] ^ (1 << (bit % 8)));
        ASSERT_FALSE(Verify(pub_, bad, s1, seEMSA4)) << "digest bit " << bit;
    }
    // Dropping the last byte changes the number; dropping the first would not when the random
    // salt made it zero.
    EXPECT_FALSE(Verify(pub_, digest, s1.substr(0, s1.size() - 1), seEMSA4));
    // A zero byte at the end multiplies the number by 256, unlike zero bytes in front.
    EXPECT_FALSE(Verify(pub_, digest, s1 + std::string(1, '\0'), seEMSA4));
    EXPECT_TRUE(Verify(pub_, digest, std::string(300, '\0') + s1, seEMSA4))
        << "leading zero bytes carry nothing";
    EXPECT_FALSE(Verify(pub_, digest, MPIntToBase256(pub_.N, 256), seEMSA4)) << "s = n";
    EXPECT_FALSE(Verify(pub_, digest, std::string(), seEMSA4));
}

TEST_F(Rsa, ShortSignaturesComeBackShorterAndStillVerifyRightAligned)
{
    // 512 bits keep the search for a signature with a leading zero byte cheap.
    TIFPrivateKey key;
    TIFPublicKey pub;
    GenerateRSAKeyPair(512, krCRT, false, key, pub, false);
    TOperands gen(25);
    bool found = false;
    // A signature is short when it is below 2^504. Under a 512-bit modulus that is at least one
    // value in 256, so 5000 tries without one are very unlikely. The search stops at the first.
    for (int i = 0; i < 5000 && !found; ++i) {
        const std::string digest = RandomDigest(gen);
        std::string buf(64, '\0');
        int32_t len = IFSSASignatureGeneration(key, digest.data(), 20, haRipeMD160, haRipeMD160,
                                               seEMSA4, false, buf.data(), 64);
        if (len == 64)
            continue;
        found = true;
        EXPECT_LT(len, 64);
        const std::string raw = buf.substr(0, static_cast<size_t>(len));
        // The bytes returned start with the first nonzero one.
        EXPECT_NE(raw[0], '\0');
        EXPECT_TRUE(
            Verify(pub, digest, std::string(64 - static_cast<size_t>(len), '\0') + raw, seEMSA4));
        // Verification reads the signature as a number, so the bare bytes count the same as the
        // padded ones.
        EXPECT_TRUE(Verify(pub, digest, raw, seEMSA4));
    }
    EXPECT_TRUE(found);
    DisposeIFPrivateKey(key);
    DisposeIFPublicKey(pub);
}

TEST_F(Rsa, Emsa2LayoutAndSignatures)
{
    TOperands gen(26);
    const std::string digest = RandomDigest(gen);
    const std::string em = EMSA2Encoding(digest.data(), 20, haRipeMD160, 2047, false);
    ASSERT_EQ(em.size(), 256u);
    // One header byte, 232 bytes of BBh, one BAh, the 20-byte digest and the two-byte trailer add
    // up to 256. Only the header tells an empty message from another: 4Bh instead of 6Bh.
    EXPECT_EQ(Hex(em.substr(0, 1)), "6b");
    EXPECT_EQ(em.substr(1, 232), std::string(232, '\xBB'));
    EXPECT_EQ(Hex(em.substr(233)), "ba" + Hex(digest) + "31cc");
    EXPECT_EQ(Hex(EMSA2Encoding(digest.data(), 20, haRipeMD160, 2047, true).substr(0, 1)), "4b");
    // The bit count plus one has to be a multiple of 8, which 2046 breaks. 183 meets that but
    // gives 23 bytes, and the header, BAh, digest and trailer need 24.
    EXPECT_THROW(EMSA2Encoding(digest.data(), 20, haRipeMD160, 2046, false), EAssertionFailed);
    EXPECT_THROW(EMSA2Encoding(digest.data(), 20, haRipeMD160, 183, false), EAssertionFailed);
    // The digest length has to be that of the algorithm, and the algorithm has to be known.
    EXPECT_THROW(EMSA2Encoding(digest.data(), 19, haRipeMD160, 2047, false), EAssertionFailed);
    EXPECT_THROW(EMSA2Encoding(digest.data(), 20, 1, 2047, false), EAssertionFailed);
    for (bool empty : {false, true}) {
        const std::string sig = Sign(key_, digest, seEMSA2, 256, empty);
        EXPECT_TRUE(Verify(pub_, digest, sig, seEMSA2, empty));
        // The flag is part of what is signed, through the header byte, so verifying with the other
        // value fails.
        EXPECT_FALSE(Verify(pub_, digest, sig, seEMSA2, !empty));
        EXPECT_EQ(Hex(OpenSslRaw(ossl_, false, sig)),
                  Hex(EMSA2Encoding(digest.data(), 20, haRipeMD160, 2047, empty)));
    }
}

TEST_F(Rsa, RsaTwoAndRabinWilliamsKeysSignAndVerify)
{
    // RSA2: an ordinary key whose signatures are min(t, n - t).
    TIFPrivateKey rsa2;
    TIFPublicKey pub2;
    GenerateRSAKeyPair(1024, krCRT, false, rsa2, pub2, false);
    // The type is set after generation: the numbers are those of an ordinary key, and the type
    // selects how they sign and verify.
    rsa2.KeyType = ktRSA2;
    pub2.KeyType = ktRSA2;

    // Rabin-Williams: p = 3 and q = 7 (mod 8), e = 2, d = 2^-1 mod lcm(p - 1, q - 1) / 2.
    TIFPrivateKey rw;
    TIFPublicKey rwPub;
    {
        TMPVar p, q, n, pm1, qm1, g, l, d, two(IntToMPInt(2)), dp, dq, qi;
        TMPPrimeParams p3, p7;
        p3.Mod8 = 3;
        p7.Mod8 = 7;
        // Two 512-bit primes have a product of 1023 or 1024 bits; the loop repeats until it has
        // 1024, so the modulus fills 128 bytes.
        do {
            MPGeneratePrime(p, 512, pmSieve, &p3);
            MPGeneratePrime(q, 512, pmSieve, &p7);
            MPMul2(p, q, n);
        } while (MPMSB(n) != 1024);
        MPDec2(p, pm1);
        MPDec2(q, qm1);
        MPBinaryGCD(pm1, qm1, g);
        MPMul2(pm1, qm1, l);
        // Doubling the gcd makes the division yield half the lcm. That half is odd, as p and q are
        // both 3 mod 4, so 2 has an inverse. With p = 3 and q = 7: 12 / 4 = 3, and the inverse of
        // 2 mod 3 is 2.
        MPShl(g, 1);
        LargeDiv(l, g, &static_cast<PMPInteger&>(d), false);
        // d serves only as the modulus here; the private exponent ends up in l.
        MPInvMod(two, d, l);
        MPMod2(l, pm1, dp);
        MPMod2(l, qm1, dq);
        MPInvMod(q, p, qi);
        rw.KeyType = ktRW;
        rw.Representation = krCRT;
        // From here the key records own the integers, and the disposals at the end of the test
        // free them.
        rw.Items[0] = p.Release();
        rw.Items[1] = q.Release();
        rw.Items[2] = dp.Release();
        rw.Items[3] = dq.Release();
        rw.Items[4] = qi.Release();
        rwPub.KeyType = ktRW;
        rwPub.N = n.Release();
        rwPub.E = two.Release();
    }
    TOperands gen(27);
    for (int i = 0; i < 8; ++i) {
        const std::string digest = RandomDigest(gen);
        for (TSignEncoding enc : {seEMSA2, seEMSA4}) {
            SCOPED_TRACE(int(enc));
            const std::string s2 = Sign(rsa2, digest, enc, 128), sw = Sign(rw, digest, enc, 128);
            EXPECT_TRUE(Verify(pub2, digest, s2, enc));
            EXPECT_TRUE(Verify(rwPub, digest, sw, enc));
            // Both take the smaller of t and n - t.
            TMPVar a(FromBytes(s2)), b(FromBytes(sw)), twice;
            // Doubling tests the smaller half without a division: for an odd n, s is less than n -
            // s exactly when 2s is less than n.
            MPAdd2(a, a, twice);
            EXPECT_LT(MPCompare(twice, pub2.N), 0);
            MPAdd2(b, b, twice);
            EXPECT_LT(MPCompare(twice, rwPub.N), 0);
            std::string bad = sw;
            bad[100] ^= 4;
            EXPECT_FALSE(Verify(rwPub, digest, bad, enc));
            EXPECT_FALSE(Verify(pub2, digest, sw, enc)) << "another key's signature";
        }
    }
    // The primitives' own checks.
    TMPVar m13(IntToMPInt(13)), m12(IntToMPInt(12)), s;
    // An encoding that ends in CCh is 12 mod 16, which both primitives insist on. 13 breaks the
    // rule; 12 keeps it, so the calls with m12 below fail on the key type alone.
    EXPECT_EQ(WhatOf([&] { IFSP_RSA2(rsa2, m13, s); }),
              "IFSP_RSA2: Message must be congruent to 12 (mod 16)");
    EXPECT_EQ(WhatOf([&] { IFSP_RW(rw, m13, s); }),
              "IFSP_RW: Message must be congruent to 12 (mod 16)");
    EXPECT_EQ(WhatOf([&] { IFSP_RSA1(rw, m12, s); }), "Not a RSA1 key");
    EXPECT_EQ(WhatOf([&] { IFSP_RSA2(key_, m12, s); }), "Not a RSA2 key");
    EXPECT_EQ(WhatOf([&] { IFSP_RW(key_, m12, s); }), "Not a RW key");
    EXPECT_EQ(WhatOf([&] { IFDP_RSA(rw, m12, s); }), "Not a RSA key");
    // An RSA2 key may decrypt, while the Rabin-Williams key above may not.
    IFDP_RSA(rsa2, m12, s);
    EXPECT_NE(s.get(), nullptr);
    std::string buf(128, '\0');
    // An EMSA3 encoding ends in the digest and so does not in general end in CCh; with a
    // Rabin-Williams key it is refused by an assertion.
    EXPECT_THROW(IFSSASignatureGeneration(rw, buf.data(), 20, haRipeMD160, haRipeMD160, seEMSA3,
                                          false, buf.data(), 128),
                 EAssertionFailed);
    DisposeIFPrivateKey(rsa2);
    DisposeIFPublicKey(pub2);
    DisposeIFPrivateKey(rw);
    DisposeIFPublicKey(rwPub);
}

namespace {

// A key object that delegates to a key record, or fails.
class TFakeKeyObject : public TIFKeyObject {
public:
    TFakeKeyObject(const TIFPrivateKey& key, bool fail) : key_(key), fail_(fail) {}
    uint32_t BitSize() const override { return IFPrivateKeyBits(key_); }
    bool PrivateKeyOperation(PMPInteger x, PMPInteger& y) override
    {
        // Reports failure by its return value and leaves y alone; the signing code turns false
        // into an exception.
        if (fail_)
            return false;
        IFPrivateKeyOperation(key_, x, y);
        return true;
    }

private:
    // Held by reference, so the key record has to outlive this object; the test passes the suite's
    // static key.
    const TIFPrivateKey& key_;
    bool fail_;
};

}  // namespace

TEST_F(Rsa, KeyObjectsSignThroughTheirOwnOperation)
{
    TIFPrivateKey byObject;
    // No items are set: signing has to get both the key's size and the private operation from the
    // object.
    byObject.Representation = krKeyObject;
    byObject.KeyObject = std::make_unique<TFakeKeyObject>(key_, false);
    TOperands gen(28);
    const std::string digest = RandomDigest(gen);
    EXPECT_TRUE(Verify(pub_, digest, Sign(byObject, digest, seEMSA4, 256), seEMSA4));
    // The assignment frees the first object and puts a failing one in its place.
    byObject.KeyObject = std::make_unique<TFakeKeyObject>(key_, true);
    std::string buf(256, '\0');
    EXPECT_EQ(WhatOf([&] {
                  IFSSASignatureGeneration(byObject, digest.data(), 20, haRipeMD160, haRipeMD160,
                                           seEMSA4, false, buf.data(), 256);
              }),
              "Private key operation failed");
    DisposeIFPrivateKey(byObject);
    // Disposing of the key has to drop the key object as well as the integers.
    EXPECT_EQ(byObject.KeyObject, nullptr);
}

TEST_F(Rsa, TooShortABufferNamesBothLengths)
{
    const std::string digest(20, '\x11');
    std::string buf(256, '\0');
    const std::string message = WhatOf([&] {
        IFSSASignatureGeneration(key_, digest.data(), 20, haRipeMD160, haRipeMD160, seEMSA4, false,
                                 buf.data(), 10);
    });
    // The first number is the length of this signature, not of the modulus. The random salt makes
    // it start with a zero byte now and then, which gives 255.
    EXPECT_TRUE(message == "Insufficient buffer: 256 - 10" ||
                message == "Insufficient buffer: 255 - 10")
        << message;
}

TEST_F(Rsa, MalformedKeysAreOrdinaryErrors)
{
    TIFPrivateKey bad;
    bad.Representation = krCRT;
    // With an even prime the Montgomery exponentiation would stop at its assertion for an odd
    // modulus, so the key has to be checked before that.
    bad.Items[0] = IntToMPInt(10);  // even
    bad.Items[1] = IntToMPInt(7);
    bad.Items[2] = IntToMPInt(1);
    bad.Items[3] = IntToMPInt(1);
    bad.Items[4] = IntToMPInt(1);
    TMPVar x(IntToMPInt(3)), y;
    // The only accepted outcome is EIFError with this text; an assertion or no exception at all
    // fails the test.
    try {
        IFPrivateKeyOperation(bad, x, y);
        ADD_FAILURE() << "no exception";
    } catch (const EAssertionFailed& e) {
        ADD_FAILURE() << "assertion: " << e.what();
    } catch (const EIFError& e) {
        EXPECT_STREQ(e.what(), "Invalid RSA private key");
    }
    DisposeIFPrivateKey(bad);
    TIFPublicKey even;
    even.N = IntToMPInt(100);
    even.E = IntToMPInt(3);
    EXPECT_EQ(WhatOf([&] { IFEP_RSA(even, x, y); }), "Invalid RSA public key");
    // The same key makes Verify answer false, where the primitive throws.
    EXPECT_FALSE(Verify(even, std::string(20, '\0'), std::string(1, '\x05'), seEMSA4));
    DisposeIFPublicKey(even);
}

TEST_F(Rsa, KeyGenerationOptions)
{
    TIFPrivateKey key;
    TIFPublicKey pub;
    EXPECT_THROW(GenerateRSAKeyPair(512, 3, false, key, pub, false), EAssertionFailed);
    for (uint8_t rep : {krModulusExponent, krPrimesExponent}) {
        GenerateRSAKeyPair(768, rep, false, key, pub, false);
        EXPECT_EQ(key.Representation, rep);
        EXPECT_EQ(MPMSB(pub.N), 768u);
        TMPVar x(IntToMPInt(0x12345)), y, z;
        // Private and then public operation have to return x, which shows that both forms match
        // their public key.
        IFPrivateKeyOperation(key, x, y);
        IFEP_RSA(pub, y, z);
        EXPECT_EQ(MPCompare(x, z), 0);
        DisposeIFPrivateKey(key);
        DisposeIFPublicKey(pub);
    }
    // An exponent set beforehand is kept; balanced keys have two primes of half the size.
    pub.E = IntToMPInt(3);
    GenerateRSAKeyPair(1001, krCRT, false, key, pub, true);
    EXPECT_EQ(MPIntToBase16(pub.E), "3");
    EXPECT_EQ(MPMSB(pub.N), 1001u);
    // An odd size gives the extra bit to the first prime: 501 + 500 = 1001.
    EXPECT_EQ(MPMSB(key.Items[0]), 501u);
    EXPECT_EQ(MPMSB(key.Items[1]), 500u);
    DisposeIFPrivateKey(key);
    DisposeIFPublicKey(pub);
    // Strong primes.
    GenerateRSAKeyPair(1024, krCRT, true, key, pub, false);
    EXPECT_EQ(MPMSB(pub.N), 1024u);
    TPkey ossl = OpenSslKey(key, pub.E);
    TPkeyCtx check(EVP_PKEY_CTX_new(ossl.get(), nullptr));
    // OpenSSL's full key check has to accept a key from strong primes just as it accepts the
    // suite's ordinary one.
    EXPECT_EQ(EVP_PKEY_check(check.get()), 1);
    DisposeIFPrivateKey(key);
    DisposeIFPublicKey(pub);
}

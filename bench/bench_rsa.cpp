// Our 2048-bit RSA and PBKDF2 next to OpenSSL's for the same work in the same run, on the
// same key. Figures are microseconds per operation (key generation: milliseconds, the mean
// over several keys); the ratio is our time over OpenSSL's. OpenSSL uses its AVX-512 IFMA
// code for RSA where the processor has it; run with OPENSSL_ia32cap=:~0x200000 to compare
// against its general 64-bit code instead. Ours runs the two exponentiations of 1024-bit
// primes side by side on AVX-512 IFMA and otherwise uses the MULX/ADCX/ADOX kernels where
// the processor has them; the private operation is also timed without IFMA and on the
// portable kernels, next to the same OpenSSL figure.

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <utility>

#include "tech/crypt/CryptUtils.h"
#include "tech/crypt/MpIF.h"
#include "tech/crypt/MpIfma.h"
#include "tech/crypt/MpMulx.h"
#include "tech/core/ProcessUtils.h"

namespace {

// Each timed work stores a byte of its result here. A volatile write may not be dropped, so the
// compiler cannot discard the work as unused.
volatile uint8_t gSink;

// Seconds per repetition of each work, the best of seven rounds; the rounds alternate
// between the two so that a busy machine slows both alike.
std::pair<double, double> TimePair(int repeat, const std::function<void()>& ours,
                                   const std::function<void()>& theirs)
{
    // Starts far above any real time, so the first round always replaces it.
    double best[2] = {1e9, 1e9};
    for (int round = 0; round < 7; ++round) {
        for (int which = 0; which < 2; ++which) {
            const auto& work = which == 0 ? ours : theirs;
            auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < repeat; ++i)
                work();
            double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            // Keeps the fastest round, because interruptions can only add time. Dividing by repeat
            // gives the time of one operation.
            best[which] = std::min(best[which], s / repeat);
        }
    }
    return {best[0], best[1]};
}

// Takes both times in seconds; scale turns them into the printed unit, for example 1e6 for
// microseconds. The ratio needs no scale, and a value below 1 means our code was faster.
void Report(const char* name, const char* unit, double scale, double ours, double theirs)
{
    std::printf("%-34s %10.1f %10.1f %3s %7.2f\n", name, ours * scale, theirs * scale, unit,
                ours / theirs);
}

// Ends the whole program with status 1, so no figures are printed for results that disagree or for
// a library call that was refused.
void Fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

// Passes the number over as big-endian bytes, the form BN_bin2bn reads. The caller owns the
// returned BIGNUM and must free it.
BIGNUM* ToBn(PMPInteger x)
{
    std::string b = MPIntToBase256(x, 0);
    return BN_bin2bn(reinterpret_cast<const unsigned char*>(b.data()), static_cast<int>(b.size()),
                     nullptr);
}

// The same key for OpenSSL.
EVP_PKEY* OpenSslKey(const TIFPrivateKey& key, const TIFPublicKey& pub)
{
    // OpenSSL is also given the private exponent d, which is rebuilt here from the primes as the
    // inverse of e modulo lcm(p-1, q-1). The lcm is the product divided by the gcd: for p = 7, q =
    // 11 it is 60 / 2 = 30, and e = 7 gives d = 13, since 7 * 13 = 91 = 3 * 30 + 1.
    TMPVar pm1, qm1, g, lambda, d, quot;
    MPDec2(key.Items[0], pm1);
    MPDec2(key.Items[1], qm1);
    MPBinaryGCD(pm1, qm1, g);
    MPMul2(pm1, qm1, lambda);
    LargeDiv(lambda, g, &static_cast<PMPInteger&>(quot), false);
    MPInvMod(pub.E, quot, d);
    // The order must match names below, entry by entry. Items 0 to 4 of the CRT key are the two
    // primes, their two exponents and the coefficient.
    BIGNUM* nums[8] = {ToBn(pub.N),        ToBn(pub.E),        ToBn(d),
                       ToBn(key.Items[0]), ToBn(key.Items[1]), ToBn(key.Items[2]),
                       ToBn(key.Items[3]), ToBn(key.Items[4])};
    const char* names[8] = {OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,
                            OSSL_PKEY_PARAM_RSA_D,         OSSL_PKEY_PARAM_RSA_FACTOR1,
                            OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
                            OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    // The builder keeps only pointers to the numbers until OSSL_PARAM_BLD_to_param runs, so they
    // may be freed only after that call.
    for (int i = 0; i < 8; ++i)
        OSSL_PARAM_BLD_push_BN(bld, names[i], nums[i]);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* pkey = nullptr;
    if (EVP_PKEY_fromdata_init(ctx) <= 0 ||
        EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_KEYPAIR, params) <= 0)
        Fail("OpenSSL refused the key");
    // The finished key has its own copies, so the context, the parameters and the numbers can all
    // go. The caller frees the returned key.
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    for (BIGNUM* b : nums)
        BN_free(b);
    return pkey;
}

// Raw RSA without padding through a prepared context.
EVP_PKEY_CTX* RawCtx(EVP_PKEY* key, bool privateOp)
{
    // The context is prepared once and then reused for each operation, so the setup stays out of
    // the measured time. Padding can be set only after the init call. The caller frees the
    // context.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    if ((privateOp ? EVP_PKEY_decrypt_init(ctx) : EVP_PKEY_encrypt_init(ctx)) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) <= 0)
        Fail("OpenSSL raw RSA unavailable");
    return ctx;
}

// Without padding the input must be as long as the modulus, 256 bytes here, and the output has the
// same length. The flag must agree with the one the context was prepared with.
std::string Raw(EVP_PKEY_CTX* ctx, bool privateOp, const std::string& in)
{
    std::string out(in.size(), '\0');
    size_t len = out.size();
    auto src = reinterpret_cast<const unsigned char*>(in.data());
    auto dst = reinterpret_cast<unsigned char*>(out.data());
    int ok = privateOp ? EVP_PKEY_decrypt(ctx, dst, &len, src, in.size())
                       : EVP_PKEY_encrypt(ctx, dst, &len, src, in.size());
    if (ok <= 0)
        Fail("OpenSSL raw RSA failed");
    return out;
}

// Checks first that both sides compute the same result on the same input, and only then times
// them, so a ratio never compares different work. The kernel switches are changed only inside this
// function, for the extra private timings.
void BenchOperations(const TIFPrivateKey& key, const TIFPublicKey& pub, EVP_PKEY* pkey,
                     bool withSignature)
{
    TMPVar x, y, z;
    // A random value below N, as the raw operation requires.
    MPRandomBound(x, nullptr, pub.N);
    // Fixed at 256 bytes, so a smaller number still fills the modulus length that OpenSSL expects;
    // the comparisons below use the same width.
    const std::string in = MPIntToBase256(x, 256);
    EVP_PKEY_CTX* priv = RawCtx(pkey, true);
    EVP_PKEY_CTX* publ = RawCtx(pkey, false);

    IFPrivateKeyOperation(key, x, y);
    if (MPIntToBase256(y, 256) != Raw(priv, true, in))
        Fail("private operations differ");
    // Kept as a lambda because it is run again under other kernel settings. OpenSSL is timed anew
    // each time, next to ours.
    const auto timePrivate = [&] {
        return TimePair(
            100,
            [&] {
                IFPrivateKeyOperation(key, x, y);
                gSink = static_cast<uint8_t>(y->Limbs()[0]);
            },
            [&] { gSink = static_cast<uint8_t>(Raw(priv, true, in)[0]); });
    };
    auto [ours, theirs] = timePrivate();
    const std::string name = "private operation, CRT " + std::to_string(MPMSB(key.Items[0])) + "/" +
                             std::to_string(MPMSB(key.Items[1]));
    Report(name.c_str(), "us", 1e6, ours, theirs);
    // The switches concern the kernels for 1024-bit primes, so the extra rows are measured only
    // when both primes have that length.
    if (MPMSB(key.Items[0]) == 1024 && MPMSB(key.Items[1]) == 1024) {
        // Enable hands back the previous state, which is saved for restoring at the end. IFMA is
        // off from here on.
        const bool ifma = mpk::ifma16::Enable(false), mulx = mpk::mulx16::InUse();
        // If IFMA was not in use, the first figure already came from the MULX kernels, and
        // repeating it would add nothing.
        if (ifma && mulx) {
            std::tie(ours, theirs) = timePrivate();
            Report("  the same, MULX kernels", "us", 1e6, ours, theirs);
        }
        mpk::mulx16::Enable(false);
        // With neither kernel set in use, the first timing was already the portable one, so the
        // row is left out.
        if (ifma || mulx) {
            std::tie(ours, theirs) = timePrivate();
            Report("  the same, portable kernels", "us", 1e6, ours, theirs);
        }
        mpk::mulx16::Enable(true);
        // Puts IFMA back as it was found, so the later measurements run on the same kernels as the
        // first.
        mpk::ifma16::Enable(ifma);
    }

    IFEP_RSA(pub, x, z);
    if (MPIntToBase256(z, 256) != Raw(publ, false, in))
        Fail("public operations differ");
    // The public exponent is small, so one operation is much shorter than a private one; ten times
    // as many repetitions keep each round long enough to measure.
    std::tie(ours, theirs) = TimePair(
        1000,
        [&] {
            IFEP_RSA(pub, x, z);
            gSink = static_cast<uint8_t>(z->Limbs()[0]);
        },
        [&] { gSink = static_cast<uint8_t>(Raw(publ, false, in)[0]); });
    Report("public operation, e = 65537", "us", 1e6, ours, theirs);
    EVP_PKEY_CTX_free(priv);
    EVP_PKEY_CTX_free(publ);
    if (!withSignature)
        return;

    // The handshake's signature: EMSA4 with RIPEMD-160 next to OpenSSL's PSS.
    const std::string digest(20, '\x3C');
    std::string sig(256, '\0');
    EVP_PKEY_CTX* sctx = EVP_PKEY_CTX_new(pkey, nullptr);
    // Init must come first, then the PSS padding, because the salt length is accepted only for a
    // PSS context. The salt is as long as the digest, 20 bytes.
    if (EVP_PKEY_sign_init(sctx) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(sctx, RSA_PKCS1_PSS_PADDING) <= 0 ||
        EVP_PKEY_CTX_set_signature_md(sctx, EVP_ripemd160()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_pss_saltlen(sctx, 20) <= 0)
        Fail("OpenSSL PSS unavailable");
    std::tie(ours, theirs) = TimePair(
        100,
        [&] {
            gSink = static_cast<uint8_t>(IFSSASignatureGeneration(
                key, digest.data(), 20, haRipeMD160, haRipeMD160, seEMSA4, false, sig.data(), 256));
        },
        [&] {
            // Set again on each call, because EVP_PKEY_sign reads it as the buffer size and
            // overwrites it with the signature length.
            size_t len = sig.size();
            EVP_PKEY_sign(sctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                          reinterpret_cast<const unsigned char*>(digest.data()), digest.size());
            gSink = static_cast<uint8_t>(sig[0]);
        });
    EVP_PKEY_CTX_free(sctx);
    Report("signature, EMSA4 / PSS RIPEMD-160", "us", 1e6, ours, theirs);
}

// Uses the mean and not the best round: the search for primes takes a random number of attempts,
// so the fastest key would only show luck.
void BenchKeyGeneration()
{
    constexpr int kKeys = 16;
    double ours = 0, theirs = 0;
    for (int i = 0; i < kKeys; ++i) {
        TIFPrivateKey key;
        TIFPublicKey pub;
        auto t0 = std::chrono::steady_clock::now();
        GenerateRSAKeyPair(2048, krCRT, false, key, pub, false);
        auto t1 = std::chrono::steady_clock::now();
        EVP_PKEY* pkey = EVP_RSA_gen(2048);
        auto t2 = std::chrono::steady_clock::now();
        // Also confirms that our modulus has the full 2048 bits, since a shorter key would be
        // cheaper to make. The check and the freeing lie outside both timed spans.
        if (pkey == nullptr || MPMSB(pub.N) != 2048)
            Fail("key generation failed");
        EVP_PKEY_free(pkey);
        DisposeIFPrivateKey(key);
        DisposeIFPublicKey(pub);
        // Adding a share of 1/kKeys each time leaves the mean in the sum. The printed label names
        // 16 as plain text and has to follow any change of kKeys.
        ours += std::chrono::duration<double>(t1 - t0).count() / kKeys;
        theirs += std::chrono::duration<double>(t2 - t1).count() / kKeys;
    }
    Report("key generation (mean of 16)", "ms", 1e3, ours, theirs);
}

void BenchPbkdf2()
{
    // The password is not ASCII, so its size counts bytes and not letters. Both sides get the same
    // bytes and length.
    const std::string password = "пароль экзаменуемого", salt(16, '\x21');
    uint8_t ours[20], theirs[20];
    auto [t1, t2] = TimePair(
        20,
        [&] {
            PBKDF2(password.data(), static_cast<int32_t>(password.size()), salt.data(), 16,
                   kPBKDF2Iterations, COMMON_HASH_CLASS, ours);
            gSink = ours[0];
        },
        [&] {
            PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                              reinterpret_cast<const unsigned char*>(salt.data()), 16,
                              kPBKDF2Iterations, EVP_ripemd160(), 20, theirs);
            gSink = theirs[0];
        });
    // Each buffer holds the result of its side's last repetition. Comparing them after the timing
    // is enough, because the inputs never change.
    if (std::memcmp(ours, theirs, 20) != 0)
        Fail("PBKDF2 results differ");
    Report("PBKDF2-HMAC-RIPEMD-160, 1000 it.", "us", 1e6, t1, t2);
}

}  // namespace

int main()
{
    InitLinkedModules();
    TMPPoolScope pool;
    // Prints which kernels are active before any are switched, so the figures below can be read
    // against the right code.
    std::printf("Montgomery kernels for 1024-bit primes: %s%s\n",
                mpk::mulx16::InUse() ? "MULX/ADCX/ADOX" : "portable",
                mpk::ifma16::InUse() ? ", the CRT pair on AVX-512 IFMA" : "");
    std::printf("%-34s %10s %10s %3s %7s\n", "2048-bit RSA, work", "ours", "OpenSSL", "", "ratio");
    // Without Balanced about half of the keys get a second prime of 1025 bits; OpenSSL's
    // fastest code takes two primes of 1024 bits only. Both shapes are measured.
    for (uint32_t qBits : {1024u, 1025u}) {
        TIFPrivateKey key;
        TIFPublicKey pub;
        do
            GenerateRSAKeyPair(2048, krCRT, false, key, pub, false);
        while (MPMSB(key.Items[1]) != qBits);
        EVP_PKEY* pkey = OpenSslKey(key, pub);
        // The signature is timed only for the key with two 1024-bit primes; for the other shape
        // the function stops after the public operation.
        BenchOperations(key, pub, pkey, qBits == 1024);
        EVP_PKEY_free(pkey);
        // The numbers of the key are released by hand on each pass, after the OpenSSL key made
        // from them is no longer needed.
        DisposeIFPrivateKey(key);
        DisposeIFPublicKey(pub);
    }
    BenchKeyGeneration();
    BenchPbkdf2();
    return 0;
}

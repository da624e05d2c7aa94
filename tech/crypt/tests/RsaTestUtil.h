/*
 * Moves RSA keys between the project's CRT key record and OpenSSL in both directions, and runs raw
 * RSA, signing, verifying and mask generation through OpenSSL so that tests have independent
 * results to compare with. Both key builders return an owning TPkey; the raw, sign and verify
 * helpers borrow its pointer and make a fresh context for one operation. Failing OpenSSL calls go
 * through Check and become exceptions, but a signature that does not verify is an ordinary false
 * result.
 */
#pragma once
// RSA keys handed to OpenSSL, which serves as the oracle for raw RSA, PKCS #1 v1.5
// signatures and the probabilistic signature scheme.

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "tech/crypt/MpIF.h"
#include "tech/crypt/tests/MpTestUtil.h"

// EVP_PKEY_free drops one reference. A context made from the key holds a reference of its own, so
// the key and the context may be destroyed in either order.
struct TPkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using TPkey = std::unique_ptr<EVP_PKEY, TPkeyFree>;

struct TPkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using TPkeyCtx = std::unique_ptr<EVP_PKEY_CTX, TPkeyCtxFree>;

// The EVP calls report failure as 0 or as a negative value such as -2 for an unsupported
// operation, so only positive results pass. A bool works too, false arriving as 0.
inline void Check(int ok, const char* what)
{
    if (ok <= 0)
        throw std::runtime_error(std::string("OpenSSL: ") + what);
}

// OpenSSL's key for a CRT private key and its public exponent; d is computed by OpenSSL.
inline TPkey OpenSslKey(const TIFPrivateKey& key, PMPInteger e)
{
    TBnCtx ctx(BN_CTX_new());
    // Items holds p, q, dp, dq, qi in this order; OpenSslGeneratedKey fills the record in the same
    // order.
    TBn p = ToBn(key.Items[0]), q = ToBn(key.Items[1]), dp = ToBn(key.Items[2]),
        dq = ToBn(key.Items[3]), qi = ToBn(key.Items[4]), E = ToBn(e), n = NewBn(), d = NewBn(),
        pm1 = NewBn(), qm1 = NewBn(), g = NewBn(), lambda = NewBn();
    BN_mul(n.get(), p.get(), q.get(), ctx.get());
    BN_sub(pm1.get(), p.get(), BN_value_one());
    BN_sub(qm1.get(), q.get(), BN_value_one());
    // lambda is the least common multiple of p-1 and q-1, reached as their product divided by
    // their gcd. For p = 11 and q = 17 that is 160 / 2 = 80, and e = 3 then gives d = 27, because
    // 3 * 27 = 81 leaves 1 modulo 80.
    BN_gcd(g.get(), pm1.get(), qm1.get(), ctx.get());
    BN_mul(lambda.get(), pm1.get(), qm1.get(), ctx.get());
    BN_div(lambda.get(), nullptr, lambda.get(), g.get(), ctx.get());
    BN_mod_inverse(d.get(), E.get(), lambda.get(), ctx.get());
    // The builder keeps only pointers to the pushed numbers, so they must all stay alive until
    // OSSL_PARAM_BLD_to_param has copied their values into the array.
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, E.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_D, d.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR1, p.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR2, q.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qi.get());
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    TPkeyCtx pctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* pkey = nullptr;
    // The outcome is kept instead of checked at once, because a throw here would skip the two
    // plain frees below.
    int ok = EVP_PKEY_fromdata_init(pctx.get()) > 0 &&
             EVP_PKEY_fromdata(pctx.get(), &pkey, EVP_PKEY_KEYPAIR, params) > 0;
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    Check(ok, "fromdata");
    return TPkey(pkey);
}

// A key made by OpenSSL, as our CRT key record and public key.
inline TPkey OpenSslGeneratedKey(int bits, TIFPrivateKey& key, TIFPublicKey& pub)
{
    TPkey pkey(EVP_RSA_gen(static_cast<unsigned>(bits)));
    Check(pkey != nullptr, "EVP_RSA_gen");
    // The position of a name is the index in Items that its value goes to, so reordering this list
    // would swap key parts.
    const char* names[5] = {OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2,
                            OSSL_PKEY_PARAM_RSA_EXPONENT1, OSSL_PKEY_PARAM_RSA_EXPONENT2,
                            OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
    // The old contents are released before being overwritten, so both arguments must come in as
    // records that can be disposed of.
    DisposeIFPrivateKey(key);
    DisposeIFPublicKey(pub);
    key.Representation = krCRT;
    for (int i = 0; i < 5; ++i) {
        // Starting from null makes OpenSSL allocate the number, which then has to be freed here
        // once FromBn has converted it.
        BIGNUM* b = nullptr;
        Check(EVP_PKEY_get_bn_param(pkey.get(), names[i], &b), names[i]);
        key.Items[i] = FromBn(b);
        BN_free(b);
    }
    BIGNUM *n = nullptr, *e = nullptr;
    Check(EVP_PKEY_get_bn_param(pkey.get(), OSSL_PKEY_PARAM_RSA_N, &n), "n");
    Check(EVP_PKEY_get_bn_param(pkey.get(), OSSL_PKEY_PARAM_RSA_E, &e), "e");
    pub.N = FromBn(n);
    pub.E = FromBn(e);
    BN_free(n);
    BN_free(e);
    return pkey;
}

// Raw RSA (no padding) with the private or the public key; in has the modulus's length.
inline std::string OpenSslRaw(EVP_PKEY* key, bool privateOp, const std::string& in)
{
    TPkeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr));
    // Without padding, decryption is just in^d mod n and encryption in^e mod n, so these two calls
    // give the bare private and public operations. The input, read as a number, must be below the
    // modulus.
    Check(privateOp ? EVP_PKEY_decrypt_init(ctx.get()) : EVP_PKEY_encrypt_init(ctx.get()), "init");
    Check(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING), "padding");
    size_t len = 0;
    auto src = reinterpret_cast<const unsigned char*>(in.data());
    // With a null output the call only reports the buffer size needed. The second call does the
    // work and sets len to the bytes really written, to which the string is then cut.
    Check(privateOp ? EVP_PKEY_decrypt(ctx.get(), nullptr, &len, src, in.size())
                    : EVP_PKEY_encrypt(ctx.get(), nullptr, &len, src, in.size()),
          "size");
    std::string out(len, '\0');
    auto dst = reinterpret_cast<unsigned char*>(out.data());
    Check(privateOp ? EVP_PKEY_decrypt(ctx.get(), dst, &len, src, in.size())
                    : EVP_PKEY_encrypt(ctx.get(), dst, &len, src, in.size()),
          "raw RSA");
    out.resize(len);
    return out;
}

// A signing or verifying context with RIPEMD-160 and the padding (PKCS #1 v1.5 or PSS with
// MGF1-RIPEMD-160 and a 20-byte salt).
inline TPkeyCtx OpenSslSignatureCtx(EVP_PKEY* key, bool sign, int padding)
{
    TPkeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr));
    // The operation must be chosen first, as the settings below are refused on a context that has
    // none.
    Check(sign ? EVP_PKEY_sign_init(ctx.get()) : EVP_PKEY_verify_init(ctx.get()), "init");
    Check(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding), "padding");
    Check(EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_ripemd160()), "md");
    // The MGF1 hash and salt length exist only for PSS; setting them under PKCS #1 v1.5 padding
    // would fail and throw.
    if (padding == RSA_PKCS1_PSS_PADDING) {
        Check(EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_ripemd160()), "mgf1");
        Check(EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), 20), "salt");
    }
    return ctx;
}

// The digest is signed as given and not hashed again, so it must already be a 20-byte RIPEMD-160
// value.
inline std::string OpenSslSign(EVP_PKEY* key, const std::string& digest, int padding)
{
    TPkeyCtx ctx = OpenSslSignatureCtx(key, true, padding);
    size_t len = 0;
    auto d = reinterpret_cast<const unsigned char*>(digest.data());
    Check(EVP_PKEY_sign(ctx.get(), nullptr, &len, d, digest.size()), "sign size");
    std::string sig(len, '\0');
    Check(EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, d,
                        digest.size()),
          "sign");
    sig.resize(len);
    return sig;
}

// Both 0 (signature does not match) and negative results (the check could not be done) come back
// as false, while a failure to set up the context still throws.
inline bool OpenSslVerify(EVP_PKEY* key, const std::string& digest, const std::string& sig,
                          int padding)
{
    TPkeyCtx ctx = OpenSslSignatureCtx(key, false, padding);
    return EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()),
                           sig.size(), reinterpret_cast<const unsigned char*>(digest.data()),
                           digest.size()) == 1;
}

// OpenSSL's MGF1; OpenSSL 3 keeps it among the deprecated low-level calls.
inline std::string OpenSslMgf1(const std::string& seed, size_t len)
{
    std::string mask(len, '\0');
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // PKCS1_MGF1 returns 0 on success, unlike the EVP calls, so the comparison turns it into the
    // form Check expects. A 50-byte mask is made of three 20-byte hashes, the last cut to 10
    // bytes.
    Check(PKCS1_MGF1(reinterpret_cast<unsigned char*>(mask.data()), static_cast<long>(len),
                     reinterpret_cast<const unsigned char*>(seed.data()),
                     static_cast<long>(seed.size()), EVP_ripemd160()) == 0,
          "MGF1");
#pragma GCC diagnostic pop
    return mask;
}

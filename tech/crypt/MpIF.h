#pragma once
// Integer-factorisation public-key cryptography after IEEE 1363 / 1363a: RSA key records and
// key generation, the private-key operation (with the Chinese remainder theorem), the
// signature primitives of RSA1, RSA2 and Rabin-Williams keys, MGF1, the signature encodings
// EMSA2, EMSA3 and EMSA4, and signatures with appendix. Numbers come from the calling
// thread's big-integer pool; the message given to the encodings is the digest of the
// message, hashed by the caller.

#include <cstdint>
#include <memory>
#include <string>

#include "tech/crypt/MpArith.h"
#include "tech/crypt/SecUtils.h"

using TIFKeyType = uint8_t;
constexpr TIFKeyType ktRSA1 = 0;  // plain RSA
constexpr TIFKeyType ktRSA2 = 1;  // RSA with signatures min(t, n - t)
constexpr TIFKeyType ktRW = 2;    // Rabin-Williams

// Private key representations.
constexpr uint8_t krModulusExponent = 0;  // n, d
constexpr uint8_t krCRT = 1;              // p, q, dP, dQ, qInv
constexpr uint8_t krPrimesExponent = 2;   // p, q, d
constexpr uint8_t krKeyObject = 3;        // an object that does the private operations

using TSignEncoding = uint8_t;
constexpr TSignEncoding seEMSA2 = 0;
constexpr TSignEncoding seEMSA3 = 1;
constexpr TSignEncoding seEMSA4 = 2;

class EIFError : public Exception {
public:
    using Exception::Exception;
};

// A private key kept outside the process memory (a token) that performs the private
// operations itself.
class TIFKeyObject {
public:
    virtual ~TIFKeyObject() = default;
    // Bits of the modulus.
    virtual uint32_t BitSize() const = 0;
    // y := x^d mod n; false when the operation failed.
    virtual bool PrivateKeyOperation(PMPInteger x, PMPInteger& y) = 0;
    // A whole signature by the object itself: its length, or -1 when it does not sign.
    virtual int32_t Sign(const void* /*msg*/, int32_t /*msgLen*/, THashAlgorithm /*hash*/,
                         THashAlgorithm /*mgfHash*/, TSignEncoding /*encoding*/,
                         bool /*emptyMessage*/, void* /*signature*/, int32_t /*signatureLen*/)
    {
        return -1;
    }
};

struct TIFPublicKey {
    TIFKeyType KeyType = ktRSA1;
    PMPInteger N = nullptr;
    PMPInteger E = nullptr;
};

struct TIFPrivateKey {
    TIFKeyType KeyType = ktRSA1;
    uint8_t Representation = krModulusExponent;
    // 0: n, d; 1: p, q, dP = d mod (p-1), dQ = d mod (q-1), qInv = q^-1 mod p; 2: p, q, d.
    PMPInteger Items[5] = {};
    std::unique_ptr<TIFKeyObject> KeyObject;  // representation 3
};

// Releases the numbers (or the key object) and resets the record.
void DisposeIFPrivateKey(TIFPrivateKey& key);
void DisposeIFPublicKey(TIFPublicKey& key);

// A new RSA1 key pair with a modulus of exactly bitSize bits in the given representation
// (0..2); the public exponent is publKey.E when set, else 65537. strongPrimes uses Gordon's
// strong primes; balanced makes both primes exactly bitSize / 2 bits.
void GenerateRSAKeyPair(uint32_t bitSize, uint8_t representation, bool strongPrimes,
                        TIFPrivateKey& privKey, TIFPublicKey& publKey, bool balanced);

// Bits of the private key's modulus.
uint32_t IFPrivateKeyBits(const TIFPrivateKey& key);

// y := x^d mod n for 0 <= x < n. The exponentiations run in constant time with respect to
// x and the key's secrets (fixed windows, full table scans, no value-dependent branches).
void IFPrivateKeyOperation(const TIFPrivateKey& key, PMPInteger x, PMPInteger& y);
// Decryption primitive (RSA1 or RSA2 keys).
void IFDP_RSA(const TIFPrivateKey& key, PMPInteger x, PMPInteger& y);
// Encryption primitive: g := f^e mod n for 0 <= f < n.
void IFEP_RSA(const TIFPublicKey& key, PMPInteger f, PMPInteger& g);
// Signature primitives.
void IFSP_RSA1(const TIFPrivateKey& key, PMPInteger m, PMPInteger& s);
void IFSP_RSA2(const TIFPrivateKey& key, PMPInteger m, PMPInteger& s);
void IFSP_RW(const TIFPrivateKey& key, PMPInteger m, PMPInteger& s);

// The mask generation function of IEEE 1363 / PKCS #1.
void MGF1(const void* seed, int32_t seedLen, THashAlgorithm hash, int32_t maskLen, void* mask);

// Encoded message representatives (big-endian bytes) of a digest for a modulus of
// emBits + 1 bits.
std::string EMSA2Encoding(const void* digest, int32_t digestLen, THashAlgorithm hash,
                          uint32_t emBits, bool emptyMessage);
std::string EMSA3Encoding(const void* digest, int32_t digestLen, THashAlgorithm hash,
                          uint32_t emBits);
// With a random salt as long as the digest.
std::string EMSA4Encoding(const void* digest, int32_t digestLen, THashAlgorithm hash,
                          THashAlgorithm mgfHash, uint32_t emBits);

// Signature with appendix of the digest msg; writes the signature big-endian at the start
// of signature and returns its length (leading zero bytes are not written).
int32_t IFSSASignatureGeneration(const TIFPrivateKey& privKey, const void* msg, int32_t msgLen,
                                 THashAlgorithm hash, THashAlgorithm mgfHash,
                                 TSignEncoding encoding, bool emptyMessage, void* signature,
                                 int32_t signatureLen);
// The check of such a signature; false for any mismatch and for a public key that cannot be
// used, never an exception for a bad signature.
bool IFSSASignatureVerification(const TIFPublicKey& publKey, const void* msg, int32_t msgLen,
                                const void* signature, int32_t signatureLen, THashAlgorithm hash,
                                THashAlgorithm mgfHash, TSignEncoding encoding, bool emptyMessage);

// ---- for tests only ----

// EMSA4 with the given salt; oneByteTrailer forces the trailer BCh that a hash without an
// identifier gets, as in the published probabilistic signature scheme.
std::string EMSA4EncodingWithSalt(const void* digest, int32_t digestLen, THashAlgorithm hash,
                                  THashAlgorithm mgfHash, uint32_t emBits, const void* salt,
                                  int32_t saltLen, bool oneByteTrailer);

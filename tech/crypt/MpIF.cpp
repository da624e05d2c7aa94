/*
 * Generates RSA key pairs, runs the private and public key operations for RSA and RW keys, and
 * builds and checks signatures over a digest. Signing encodes the digest into one bit less than
 * the modulus, turns the encoding into an integer and passes it to the primitive of the key type.
 * Verification raises the signature to the public exponent, undoes the adjustments that primitive
 * made, and checks the encoding. The private operations keep their results in local variables
 * until they are complete, so a failure leaves the caller's handle as it was. No function here
 * enters a pool; callers must already be in one.
 */
#include "tech/crypt/MpIF.h"

#include <algorithm>
#include <cstring>

#include "tech/crypt/MpIfma.h"
#include "tech/crypt/MpInternal.h"
#include "tech/crypt/MpPrime.h"
#include "tech/crypt/SecureRandom.h"

using mpi::Len;
using mpi::Magnitude;
using mpk::Limb;
using mpk::TLittleEndianInteger;

namespace {

// Used by GenerateRSAKeyPair when the caller's public key brings no exponent.
constexpr int32_t kDefaultExponent = 65537;

bool IsNegative(PMPInteger x)
{
    return Len(x) != 0 && x->Sign < 0;
}

// An odd positive number above 1: usable as a Montgomery modulus.
bool IsOddAboveOne(PMPInteger x)
{
    size_t n = Len(x);
    return n != 0 && x->Sign > 0 && (x->Limbs()[0] & 1) != 0 && (n > 1 || x->Limbs()[0] > 1);
}

bool IsPositive(PMPInteger x)
{
    return Len(x) != 0 && x->Sign > 0;
}

[[noreturn]] void InvalidPrivateKey()
{
    throw EIFError("Invalid RSA private key");
}

// y := x^d mod n with the Chinese remainder theorem. Everything that touches x or the
// secrets runs in Montgomery form, in time that depends on the sizes only: the reductions
// of x, the exponentiations and the recombination.
void CrtOperation(PMPInteger p, PMPInteger q, PMPInteger dP, PMPInteger dQ, PMPInteger qInv,
                  PMPInteger x, PMPInteger& y)
{
    // Only signs and oddness are tested; the caller answers for p and q being primes and for the
    // other parts matching them.
    if (!IsOddAboveOne(p) || !IsOddAboveOne(q) || IsNegative(dP) || IsNegative(dQ) ||
        IsNegative(qInv))
        InvalidPrivateKey();
    const size_t np = Len(p), nq = Len(q);
    TMPVar n;
    MPMul2(p, q, n);
    if (IsNegative(x))
        throw EAssertionFailed("Input must not be negative");
    // The recombination yields a value below n, so a larger x would be reduced silently instead of
    // being refused.
    if (MPCompare(x, n) >= 0)
        throw EAssertionFailed("Input must be smaller than the modulus");

    mpk::TMontgomery mp(p->Limbs(), np), mq(q->Limbs(), nq);
    // x is below n and so fits np + nq limbs; it is widened to that length whatever its value,
    // which keeps the reductions independent of it.
    TLittleEndianInteger xl = Magnitude(x, np + nq);
    TLittleEndianInteger xp(np), xq(nq), s1(np), s2(nq), s2p(np), h(np);
    mp.ToMontLong(xp.data(), xl.data(), np + nq);
    mq.ToMontLong(xq.data(), xl.data(), np + nq);
    // Every exponent is read over the full length of its modulus.
    auto expBits = [](PMPInteger d, PMPInteger m) { return std::max(MPMSB(d), MPMSB(m)); };
    // Taking the larger length hides a short exponent (1020 bits under a 1024-bit p still run as
    // 1024) and cuts nothing from one that is longer than its modulus.
    const size_t bitsP = expBits(dP, p), bitsQ = expBits(dQ, q);
    TLittleEndianInteger ep = Magnitude(dP, (bitsP + 63) / 64),
                         eq = Magnitude(dQ, (bitsQ + 63) / 64);
    // The paired routine takes a single bit count for both exponents, hence the test for equal
    // lengths. Otherwise the two exponentiations run one after the other.
    if (bitsP == bitsQ && mpk::ifma16::InUse() && mpk::ifma16::Fits(mp) && mpk::ifma16::Fits(mq)) {
        mpk::ifma16::ExpConstTime2(mp, s1.data(), xp.data(), ep.data(), mq, s2.data(), xq.data(),
                                   eq.data(), bitsP);
    } else {
        mp.ExpConstTime(s1.data(), xp.data(), ep.data(), bitsP);
        mq.ExpConstTime(s2.data(), xq.data(), eq.data(), bitsQ);
    }
    // s2 is needed as a plain integer, both for its reduction modulo p and for the final sum,
    // while s1 stays in Montgomery form modulo p.
    mq.FromMont(s2.data(), s2.data());

    // h = (s1 - s2) qInv mod p: the difference in Montgomery form times the plain qInv
    // leaves the form.
    mp.ToMontLong(s2p.data(), s2.data(), nq);
    mp.SubMod(s1.data(), s1.data(), s2p.data());
    TMPVar qInvReduced;
    // Mul takes operands of np limbs, so a qInv that is not yet below p is reduced first.
    MPMod2(qInv, p, qInvReduced);
    TLittleEndianInteger qi = Magnitude(qInvReduced, np);
    mp.Mul(h.data(), s1.data(), qi.data());

    // y = s2 + q h
    TLittleEndianInteger out(np + nq + 1);
    // With p = 11, q = 7, qInv = 8, s1 = 8 and s2 = 2, h = 6 x 8 mod 11 = 4 and y = 2 + 7 x 4 =
    // 30. The sum is at most (q - 1) + q (p - 1) = n - 1, so no final reduction is needed.
    mpk::Mul(out.data(), q->Limbs(), nq, h.data(), np);
    mpk::Add(out.data(), out.data(), np + nq + 1, s2.data(), nq);
    TMPVar result(mpi::FromLimbs(out.data(), out.size(), 1));
    // x may be the same handle as y, so the old value is released only after the last use of x.
    MPDealloc(y);
    y = result.Release();
}

// The modulus of a private key in representations 0 to 2.
void PrivateModulus(const TIFPrivateKey& key, TMPVar& n)
{
    // A key object has no items to build the modulus from and ends in the default case;
    // IFPrivateKeyBits therefore asks the object itself.
    switch (key.Representation) {
    case krModulusExponent:
        MPAssign(key.Items[0], n);
        break;
    case krCRT:
    case krPrimesExponent:
        MPMul2(key.Items[0], key.Items[1], n);
        break;
    default:
        throw EAssertionFailed("Unknown private key representation");
    }
}

// The hash identifier of IEEE 1363 that selects the two-byte trailer; 0 when none.
uint8_t HashIdentifier(THashAlgorithm hash)
{
    return hash == haRipeMD160 ? 0x31 : 0;
}

// dst must be at least as long as the mask; bytes beyond the mask stay as they are, which Emsa4
// uses to mask just the front of its block.
void XorInto(std::string& dst, const std::string& mask)
{
    for (size_t i = 0; i < mask.size(); ++i)
        dst[i] = static_cast<char>(dst[i] ^ mask[i]);
}

std::string Digest(THashClass cls, const std::string& data)
{
    std::unique_ptr<THash> h = cls->create(data.data(), static_cast<int64_t>(data.size()));
    h->Done(nullptr);
    return h->GetDigestAsString();
}

// Hash(eight zero bytes, digest, salt).
std::string SaltedDigest(THashClass cls, const void* digest, int32_t digestLen, const void* salt,
                         int32_t saltLen)
{
    std::string m(8, '\0');
    m.append(static_cast<const char*>(digest), static_cast<size_t>(digestLen));
    m.append(static_cast<const char*>(salt), static_cast<size_t>(saltLen));
    return Digest(cls, m);
}

// Lays out zeros, 01h and the salt, masks them with MGF1 of the salted digest, and appends that
// digest and the trailer. With emBits 1023, a 20-byte hash and a 20-byte salt, the block has 128
// bytes: 01h at 86, the salt at 87 to 106, the digest at 107 to 126 and BCh at 127.
std::string Emsa4(const void* digest, int32_t digestLen, THashAlgorithm hash,
                  THashAlgorithm mgfHash, uint32_t emBits, const void* salt, int32_t saltLen,
                  bool oneByteTrailer)
{
    THashClass cls = FindHashClass(hash);
    if (cls == nullptr)
        throw EIFError("EMSA4: Unsupported hash algorithm");
    // The two-byte trailer is used only when the caller allows it and the hash has an identifier.
    const uint8_t id = oneByteTrailer ? 0 : HashIdentifier(hash);
    const size_t tLen = id != 0 ? 2 : 1;
    const size_t hLen = static_cast<size_t>(cls->digestSize), sLen = static_cast<size_t>(saltLen);
    // The last test guarantees emLen >= hLen + sLen + tLen + 1, without which the index of the 01h
    // byte below would wrap. The digest passed in may differ in length from hLen because it is
    // hashed again, so its own length is tested as well.
    if (digestLen < 0 || saltLen < 0 ||
        emBits < 8 * (static_cast<size_t>(digestLen) + sLen) + (tLen == 1 ? 9 : 17) ||
        emBits < 8 * (hLen + sLen + tLen) + 1)
        throw EAssertionFailed("EMSA4: the modulus is too short for the digest and the salt");
    const size_t emLen = (emBits + 7) / 8;
    const std::string h = SaltedDigest(cls, digest, digestLen, salt, saltLen);
    const size_t dbLen = emLen - hLen - tLen;
    std::string em(emLen, '\0');
    em[dbLen - sLen - 1] = 1;
    std::memcpy(em.data() + dbLen - sLen, salt, sLen);
    std::string mask(dbLen, '\0');
    MGF1(h.data(), static_cast<int32_t>(hLen), mgfHash, static_cast<int32_t>(dbLen), mask.data());
    XorInto(em, mask);
    // Clears the bits above emBits, so that the number stays below the modulus: with emBits 1023
    // in 128 bytes the mask is 7Fh.
    em[0] = static_cast<char>(static_cast<uint8_t>(em[0]) & (0xFF >> (8 * emLen - emBits)));
    std::memcpy(em.data() + dbLen, h.data(), hLen);
    if (tLen == 2) {
        em[emLen - 2] = static_cast<char>(id);
        em[emLen - 1] = static_cast<char>(0xCC);
    } else {
        em[emLen - 1] = static_cast<char>(0xBC);
    }
    return em;
}

// Reverses Emsa4: unmasks the front part, takes the salt out of it and hashes the digest again
// with that salt. em must be exactly (emBits + 7) / 8 bytes long, since the top mask is computed
// from the difference of the two lengths.
bool Emsa4Check(const std::string& em, uint32_t emBits, const void* digest, int32_t digestLen,
                THashAlgorithm hash, THashAlgorithm mgfHash)
{
    THashClass cls = FindHashClass(hash);
    if (cls == nullptr)
        throw EIFError("EMSA4: Unsupported hash algorithm");
    const size_t emLen = em.size();
    const auto* e = reinterpret_cast<const uint8_t*>(em.data());
    size_t tLen;
    // The last byte tells which trailer was used. CCh counts only when the byte before it names
    // the hash the caller expects.
    if (emLen >= 1 && e[emLen - 1] == 0xBC)
        tLen = 1;
    else if (emLen >= 2 && e[emLen - 1] == 0xCC && HashIdentifier(hash) != 0 &&
             e[emLen - 2] == HashIdentifier(hash))
        tLen = 2;
    else
        return false;
    // The salt is taken to be as long as the hash, as EMSA4Encoding makes it. With any other salt
    // length the 01h byte is not at ps and the check fails.
    const size_t hLen = static_cast<size_t>(cls->digestSize), sLen = hLen;
    // Ensures dbLen >= sLen + 1, so that ps below cannot wrap.
    if (digestLen < 0 || emBits < 8 * (hLen + sLen) + (tLen == 1 ? 9 : 17))
        return false;
    const size_t dbLen = emLen - hLen - tLen;
    const uint8_t topMask = static_cast<uint8_t>(0xFF >> (8 * emLen - emBits));
    // The bits above emBits must be clear in the block as received. The same mask is applied again
    // after the XOR, because MGF1 fills those bits too.
    if ((e[0] & ~topMask) != 0)
        return false;
    std::string db(em.data(), dbLen);
    std::string mask(dbLen, '\0');
    MGF1(em.data() + dbLen, static_cast<int32_t>(hLen), mgfHash, static_cast<int32_t>(dbLen),
         mask.data());
    XorInto(db, mask);
    db[0] = static_cast<char>(static_cast<uint8_t>(db[0]) & topMask);
    const size_t ps = dbLen - sLen - 1;
    for (size_t i = 0; i < ps; ++i)
        if (db[i] != 0)
            return false;
    if (db[ps] != 1)
        return false;
    const std::string h =
        SaltedDigest(cls, digest, digestLen, db.data() + ps + 1, static_cast<int32_t>(sLen));
    return ConstantTimeEqual(h.data(), em.data() + dbLen, hLen);
}

// The message representative recovered by the verification primitive of the key type;
// false when the type's congruences do not hold.
bool RecoverRepresentative(const TIFPublicKey& key, PMPInteger s, TMPVar& m)
{
    TMPVar t, other;
    // For RSA1 the power is the representative itself. The other types need a choice between t and
    // N - t, because their signers return the smaller of a root and its complement.
    MPExpModMontPublic(s, key.E, key.N, t);
    if (key.KeyType == ktRSA1) {
        m = TMPVar(t.Release());
        return true;
    }
    MPSub2(key.N, t, other);
    const uint32_t t16 = MPModWord(t, 16), o16 = MPModWord(other, 16);
    // 12 modulo 16 marks a representative that the signer used unchanged, so it is tried first.
    if (t16 == 12) {
        m = TMPVar(t.Release());
        return true;
    }
    if (key.KeyType == ktRSA2) {
        if (o16 != 12)
            return false;
        m = TMPVar(other.Release());
        return true;
    }
    if (key.KeyType != ktRW)
        return false;
    // IFSP_RW halves some messages, and half of a number that is 12 modulo 16 is 6 modulo 8: 28
    // becomes 14. Doubling restores it.
    if (t16 % 8 == 6) {
        MPShl(t, 1);
        m = TMPVar(t.Release());
    } else if (o16 == 12) {
        m = TMPVar(other.Release());
    } else if (o16 % 8 == 6) {
        MPShl(other, 1);
        m = TMPVar(other.Release());
    } else {
        return false;
    }
    return true;
}

// min(t, n - t)
void MinWithComplement(PMPInteger n, TMPVar& t)
{
    // With n = 33 and t = 20 the result is 13. RecoverRepresentative tries both candidates, so the
    // choice need not be recorded in the signature.
    TMPVar other;
    MPSub2(n, t, other);
    if (MPCompare(other, t) < 0)
        t = TMPVar(other.Release());
}

// The EMSA2 and EMSA4 trailers end in CCh or BCh, both 12 modulo 16. RecoverRepresentative relies
// on this residue to tell the candidates apart.
void RequireCongruent12(PMPInteger m, const char* message)
{
    if (IsNegative(m) || MPModWord(m, 16) != 12)
        throw EAssertionFailed(message);
}

}  // namespace

// ---- key records ----

void DisposeIFPrivateKey(TIFPrivateKey& key)
{
    // Each handle is nulled after its release, so disposing of a record twice does no harm.
    for (PMPInteger& item : key.Items) {
        MPDealloc(item);
        item = nullptr;
    }
    key.KeyObject.reset();
    key.KeyType = ktRSA1;
    key.Representation = krModulusExponent;
}

void DisposeIFPublicKey(TIFPublicKey& key)
{
    MPDealloc(key.N);
    MPDealloc(key.E);
    key.N = nullptr;
    key.E = nullptr;
    key.KeyType = ktRSA1;
}

// publKey.E is an input as well: when set, it is the exponent to use and is kept. Both records are
// changed only after every computation and check has succeeded.
void GenerateRSAKeyPair(uint32_t bitSize, uint8_t representation, bool strongPrimes,
                        TIFPrivateKey& privKey, TIFPublicKey& publKey, bool balanced)
{
    if (representation > krPrimesExponent)
        throw EAssertionFailed("GenerateRSAKeyPair: representation above 2");
    if (bitSize < 16)
        throw EAssertionFailed("GenerateRSAKeyPair: the modulus must have at least 16 bits");
    TMPVar e(publKey.E != nullptr ? MPCopy(publKey.E) : IntToMPInt(kDefaultExponent));
    // p - 1 and q - 1 are even, so an even exponent would have no inverse modulo their common
    // multiple.
    if (!IsOddAboveOne(e))
        throw EAssertionFailed("GenerateRSAKeyPair: the public exponent must be odd and above 1");
    const TMPPrimeMethod method = strongPrimes ? pmStrong : pmSieve;
    TMPPrimeParams params;
    params.E = e;
    params.AuxSizes[0] = bitSize / 6;
    params.AuxSizes[1] = bitSize / 5;
    params.AuxSizes[2] = bitSize / 5;

    TMPVar p, q, lo, hi, n, pm1, qm1, g, lambda, d;
    // For an odd bitSize p gets the extra bit: 1025 splits into 513 and 512.
    MPGeneratePrime(p, (bitSize + 1) / 2, method, &params);
    // q in [2^(bits-1) div p + 1, 2^bits div p + 1) makes n exactly bitSize bits long.
    lo = TMPVar(IntToMPInt(1));
    MPShl(lo, bitSize - 1);
    hi = TMPVar(IntToMPInt(1));
    MPShl(hi, bitSize);
    {
        TMPVar quot;
        // LargeDiv leaves the remainder in lo, so the quotient is moved back into it. The cast
        // reaches the handle inside the TMPVar, whose address the call wants. For 16 bits and p =
        // 251 the bounds become 131 and 262: 131 x 251 = 32881 and 261 x 251 = 65511 both have 16
        // bits.
        LargeDiv(lo, p, &static_cast<PMPInteger&>(quot), false);
        lo = TMPVar(quot.Release());
        LargeDiv(hi, p, &static_cast<PMPInteger&>(quot), false);
        hi = TMPVar(quot.Release());
    }
    MPInc(lo);
    MPInc(hi);
    // The range can reach past bitSize / 2 bits, as 262 does in a 16-bit key; hi is then cut to
    // 255 so that q stays at 8 bits.
    if (balanced) {
        const uint32_t half = bitSize / 2;
        if (MPMSB(lo) < half) {
            lo = TMPVar(IntToMPInt(1));
            MPShl(lo, half - 1);
        }
        if (MPMSB(hi) > half) {
            hi = TMPVar(IntToMPInt(1));
            MPShl(hi, half);
            MPDec(hi);
        }
    }
    TMPPrimeParams qParams = params;
    qParams.Min = lo;
    qParams.Max = hi;
    // Equal primes would make n a square and leave q without an inverse modulo p, so q is drawn
    // again.
    do
        MPGeneratePrime(q, bitSize / 2, method, &qParams);
    while (MPCompare(p, q) == 0);

    MPMul2(p, q, n);
    OX_ASSERT(MPMSB(n) == bitSize);
    // d = e^-1 mod lcm(p - 1, q - 1)
    MPDec2(p, pm1);
    MPDec2(q, qm1);
    // The product divided by the gcd is the least common multiple: p = 11 and q = 7 give 10 x 6 /
    // 2 = 30, and e = 7 then gives d = 13, as 91 mod 30 = 1.
    MPBinaryGCD(pm1, qm1, g);
    MPMul2(pm1, qm1, lambda);
    {
        TMPVar quot;
        LargeDiv(lambda, g, &static_cast<PMPInteger&>(quot), false);
        lambda = TMPVar(quot.Release());
    }
    MPInvMod(e, lambda, d);
    // MPInvMod yields zero when e shares a factor with lambda; the assertion keeps such an
    // exponent out of the key.
    OX_ASSERT(MPMSB(d) != 0);

    PMPInteger items[5] = {};
    switch (representation) {
    case krModulusExponent:
        items[0] = MPCopy(n);
        items[1] = d.Release();
        break;
    case krCRT: {
        TMPVar dP, dQ, qInv, check;
        MPMod2(d, pm1, dP);
        MPMod2(d, qm1, dQ);
        // q is inverted modulo p, in the order CrtOperation expects; swapping the primes later
        // would make qInv wrong. The product is checked before any handle is released, so a
        // failure still finds every value owned by a TMPVar.
        MPInvMod(q, p, qInv);
        MPMulMod2(q, qInv, p, check);
        if (MPMSB(check) != 1)
            throw EAssertionFailed("GenerateRSAKeyPair: q x qInv mod p is not 1");
        items[0] = p.Release();
        items[1] = q.Release();
        items[2] = dP.Release();
        items[3] = dQ.Release();
        items[4] = qInv.Release();
        break;
    }
    // This is krPrimesExponent, as larger values were refused at the start.
    default:
        items[0] = p.Release();
        items[1] = q.Release();
        items[2] = d.Release();
        break;
    }
    DisposeIFPrivateKey(privKey);
    privKey.KeyType = ktRSA1;
    privKey.Representation = representation;
    std::copy(items, items + 5, privKey.Items);
    MPDealloc(publKey.N);
    // An exponent supplied by the caller stays in place, and the working copy in e is released at
    // the end of the scope.
    if (publKey.E == nullptr)
        publKey.E = e.Release();
    publKey.N = n.Release();
    publKey.KeyType = ktRSA1;
}

uint32_t IFPrivateKeyBits(const TIFPrivateKey& key)
{
    if (key.Representation == krKeyObject) {
        if (!key.KeyObject)
            InvalidPrivateKey();
        return key.KeyObject->BitSize();
    }
    TMPVar n;
    PrivateModulus(key, n);
    return MPMSB(n);
}

// ---- primitives ----

void IFPrivateKeyOperation(const TIFPrivateKey& key, PMPInteger x, PMPInteger& y)
{
    const auto& it = key.Items;
    switch (key.Representation) {
    case krModulusExponent: {
        if (!IsOddAboveOne(it[0]) || !IsPositive(it[1]))
            InvalidPrivateKey();
        if (IsNegative(x))
            throw EAssertionFailed("Input must not be negative");
        if (MPCompare(x, it[0]) >= 0)
            throw EAssertionFailed("Input must be smaller than the modulus");
        const size_t n = Len(it[0]);
        mpk::TMontgomery mont(it[0]->Limbs(), n);
        // As in CrtOperation, the exponent is read over at least the full length of the modulus,
        // so a short d does not shorten the run.
        const size_t bits = std::max(MPMSB(it[1]), MPMSB(it[0]));
        TLittleEndianInteger base = Magnitude(x, n), e = Magnitude(it[1], (bits + 63) / 64), out(n);
        mont.ToMont(base.data(), base.data());
        mont.ExpConstTime(out.data(), base.data(), e.data(), bits);
        mont.FromMont(out.data(), out.data());
        TMPVar result(mpi::FromLimbs(out.data(), n, 1));
        MPDealloc(y);
        y = result.Release();
        break;
    }
    case krCRT:
        CrtOperation(it[0], it[1], it[2], it[3], it[4], x, y);
        break;
    case krPrimesExponent: {
        if (!IsOddAboveOne(it[0]) || !IsOddAboveOne(it[1]) || !IsPositive(it[2]))
            InvalidPrivateKey();
        TMPVar pm1, qm1, dP, dQ, qInv;
        // Derives the parts for the remainder theorem anew on each call: p = 11, q = 7 and d = 13
        // give dP = 3, dQ = 1 and qInv = 8.
        MPDec2(it[0], pm1);
        MPDec2(it[1], qm1);
        MPMod2(it[2], pm1, dP);
        MPMod2(it[2], qm1, dQ);
        MPInvMod(it[1], it[0], qInv);
        CrtOperation(it[0], it[1], dP, dQ, qInv, x, y);
        break;
    }
    case krKeyObject: {
        TMPVar result;
        // A missing object and a refused operation raise the same error, and y keeps its old value
        // in both cases.
        if (!key.KeyObject || !key.KeyObject->PrivateKeyOperation(x, result))
            throw EIFError("Private key operation failed");
        MPDealloc(y);
        y = result.Release();
        break;
    }
    default:
        throw EAssertionFailed("Unknown private key representation");
    }
}

void IFDP_RSA(const TIFPrivateKey& key, PMPInteger x, PMPInteger& y)
{
    if (key.KeyType != ktRSA1 && key.KeyType != ktRSA2)
        throw EAssertionFailed("Not a RSA key");
    IFPrivateKeyOperation(key, x, y);
}

void IFEP_RSA(const TIFPublicKey& key, PMPInteger f, PMPInteger& g)
{
    if (!IsOddAboveOne(key.N) || !IsPositive(key.E))
        throw EIFError("Invalid RSA public key");
    if (f == nullptr || IsNegative(f))
        throw EAssertionFailed("Input must not be negative");
    if (MPCompare(f, key.N) >= 0)
        throw EAssertionFailed("Input must be smaller than the modulus");
    // The exponent is public, so the sliding-window variant can be used.
    MPExpModMontPublic(f, key.E, key.N, g);
}

void IFSP_RSA1(const TIFPrivateKey& key, PMPInteger m, PMPInteger& s)
{
    if (key.KeyType != ktRSA1)
        throw EAssertionFailed("Not a RSA1 key");
    IFPrivateKeyOperation(key, m, s);
}

void IFSP_RSA2(const TIFPrivateKey& key, PMPInteger m, PMPInteger& s)
{
    if (key.KeyType != ktRSA2)
        throw EAssertionFailed("Not a RSA2 key");
    RequireCongruent12(m, "IFSP_RSA2: Message must be congruent to 12 (mod 16)");
    TMPVar t, n;
    IFPrivateKeyOperation(key, m, t);
    PrivateModulus(key, n);
    // For an odd public exponent the power of n - t is the complement of the power of t, so a
    // verifier can recover m from either.
    MinWithComplement(n, t);
    MPDealloc(s);
    s = t.Release();
}

void IFSP_RW(const TIFPrivateKey& key, PMPInteger m, PMPInteger& s)
{
    if (key.KeyType != ktRW)
        throw EAssertionFailed("Not a RW key");
    RequireCongruent12(m, "IFSP_RW: Message must be congruent to 12 (mod 16)");
    // Halving works on a copy, because m belongs to the caller.
    TMPVar n, f(MPCopy(m)), t;
    PrivateModulus(key, n);
    // The symbol for n is the product of the symbols for its primes, so keys that hold p and q can
    // work with the smaller numbers.
    int jacobi = key.Representation == krModulusExponent
                     ? MPJacobi(m, n)
                     : MPJacobi(m, key.Items[0]) * MPJacobi(m, key.Items[1]);
    // m is even here, so the shift loses nothing. When 2 has the symbol -1 for the modulus,
    // halving turns a symbol of -1 into 1. RecoverRepresentative doubles the result again.
    if (jacobi != 1)
        MPShr(f, 1);
    IFPrivateKeyOperation(key, f, t);
    MinWithComplement(n, t);
    MPDealloc(s);
    s = t.Release();
}

// ---- MGF1 and the encodings ----

void MGF1(const void* seed, int32_t seedLen, THashAlgorithm hash, int32_t maskLen, void* mask)
{
    THashClass cls = FindHashClass(hash);
    if (cls == nullptr)
        throw EIFError("MGF1: Unsupported hash algorithm");
    OX_ASSERT(seedLen >= 0 && maskLen >= 0);
    auto out = static_cast<uint8_t*>(mask);
    const int32_t hLen = cls->digestSize;
    std::unique_ptr<THash> h = cls->create(nullptr, 0);
    std::string block(static_cast<size_t>(hLen), '\0');
    // The product is taken in 64 bits so that it cannot overflow near the largest maskLen. A
    // length of 0 writes nothing.
    for (uint32_t counter = 0; static_cast<int64_t>(counter) * hLen < maskLen; ++counter) {
        const uint8_t c[4] = {static_cast<uint8_t>(counter >> 24),
                              static_cast<uint8_t>(counter >> 16),
                              static_cast<uint8_t>(counter >> 8), static_cast<uint8_t>(counter)};
        h->Reset();
        h->HashData(seed, seedLen);
        h->HashData(c, 4);
        h->Done(block.data());
        const int32_t done = static_cast<int32_t>(counter) * hLen;
        // The last block is cut to what remains: a 107-byte mask from a 20-byte hash takes six
        // blocks, the last giving 7 bytes.
        std::memcpy(out + done, block.data(), static_cast<size_t>(std::min(hLen, maskLen - done)));
    }
}

std::string EMSA2Encoding(const void* digest, int32_t digestLen, THashAlgorithm hash,
                          uint32_t emBits, bool emptyMessage)
{
    if (hash != haRipeMD160 || digestLen != TRipeMD160::kDigestSize)
        throw EAssertionFailed("EMSA2: needs a RIPEMD-160 digest");
    // Gives at least 24 bytes, enough for the first byte, BAh, the digest and the trailer. The
    // leading 6Bh or 4Bh has its top bit clear, so the number has exactly emBits bits.
    if (emBits <= 190 || (emBits + 1) % 8 != 0)
        throw EAssertionFailed("EMSA2: the modulus must have a multiple of 8 bits, at least 192");
    // 6Bh (4Bh), BBh..., BAh, the digest, the hash identifier, CCh
    const size_t len = (emBits + 1) / 8;
    std::string em(len, static_cast<char>(0xBB));
    em[0] = static_cast<char>(emptyMessage ? 0x4B : 0x6B);
    // In a 128-byte block BAh is at 105, the digest at 106 to 125, the identifier at 126 and CCh
    // at 127.
    em[len - 23] = static_cast<char>(0xBA);
    std::memcpy(em.data() + len - 22, digest, 20);
    em[len - 2] = static_cast<char>(HashIdentifier(hash));
    em[len - 1] = static_cast<char>(0xCC);
    return em;
}

std::string EMSA3Encoding(const void* digest, int32_t digestLen, THashAlgorithm hash,
                          uint32_t emBits)
{
    THashClass cls = FindHashClass(hash);
    // An unknown hash is accepted here: the digest then goes in without a prefix and its length is
    // not compared with anything.
    const size_t prefixLen = cls != nullptr ? static_cast<size_t>(cls->derPrefixLength) : 0;
    if (digestLen < 0 || (cls != nullptr && digestLen != cls->digestSize))
        throw EAssertionFailed("EMSA3: the digest length does not match the hash");
    const size_t dLen = static_cast<size_t>(digestLen);
    // The 80 bits leave room for 01h, at least eight FFh bytes and the 00h separator.
    if (emBits < 8 * (dLen + prefixLen) + 80)
        throw EAssertionFailed("EMSA3: the modulus is too short for the digest");
    // Rounds down, so the block is one byte shorter than a modulus of whole bytes. With emBits
    // 2047, a 19-byte prefix and a 32-byte digest it has 255 bytes, and the separator is at 203.
    const size_t len = emBits / 8;
    std::string em(len, static_cast<char>(0xFF));
    em[0] = 1;
    em[len - dLen - prefixLen - 1] = 0;
    if (prefixLen != 0)
        std::memcpy(em.data() + len - dLen - prefixLen, cls->derPrefix, prefixLen);
    std::memcpy(em.data() + len - dLen, digest, dLen);
    return em;
}

std::string EMSA4Encoding(const void* digest, int32_t digestLen, THashAlgorithm hash,
                          THashAlgorithm mgfHash, uint32_t emBits)
{
    THashClass cls = FindHashClass(hash);
    if (cls == nullptr)
        throw EIFError("EMSA4: Unsupported hash algorithm");
    // The salt is as long as the hash because Emsa4Check assumes that length. RandomBitBytes takes
    // its size in bits.
    std::string salt(static_cast<size_t>(cls->digestSize), '\0');
    RandomBitBytes(salt.data(), static_cast<uint32_t>(8 * salt.size()));
    return Emsa4(digest, digestLen, hash, mgfHash, emBits, salt.data(),
                 static_cast<int32_t>(salt.size()), false);
}

std::string EMSA4EncodingWithSalt(const void* digest, int32_t digestLen, THashAlgorithm hash,
                                  THashAlgorithm mgfHash, uint32_t emBits, const void* salt,
                                  int32_t saltLen, bool oneByteTrailer)
{
    return Emsa4(digest, digestLen, hash, mgfHash, emBits, salt, saltLen, oneByteTrailer);
}

// ---- signatures with appendix ----

int32_t IFSSASignatureGeneration(const TIFPrivateKey& privKey, const void* msg, int32_t msgLen,
                                 THashAlgorithm hash, THashAlgorithm mgfHash,
                                 TSignEncoding encoding, bool emptyMessage, void* signature,
                                 int32_t signatureLen)
{
    // msg is the finished digest, not the message: it goes to the encodings unhashed.
    if (encoding == seEMSA2 && FindHashClass(hash) == nullptr)
        throw EAssertionFailed("EMSA2: Unsupported hash algorithm");
    // An EMSA3 block ends in the digest itself, so it lacks the fixed residue modulo 16 that the
    // RSA2 and RW primitives require.
    if (encoding == seEMSA3 && privKey.KeyType != ktRSA1)
        throw EAssertionFailed("EMSA3 needs a RSA1 key");
    if (privKey.Representation == krKeyObject && privKey.KeyObject) {
        int32_t len = privKey.KeyObject->Sign(msg, msgLen, hash, mgfHash, encoding, emptyMessage,
                                              signature, signatureLen);
        // A negative length means that the object did not sign; the encoding is then done here and
        // the object is asked only for the bare private key operation.
        if (len >= 0)
            return len;
    }
    const uint32_t bits = IFPrivateKeyBits(privKey);
    if (bits < 2)
        InvalidPrivateKey();
    // One bit less than the modulus keeps each encoding below it, as the primitives demand.
    const uint32_t emBits = bits - 1;
    std::string em;
    switch (encoding) {
    case seEMSA2:
        em = EMSA2Encoding(msg, msgLen, hash, emBits, emptyMessage);
        break;
    case seEMSA3:
        em = EMSA3Encoding(msg, msgLen, hash, emBits);
        break;
    case seEMSA4:
        em = EMSA4Encoding(msg, msgLen, hash, mgfHash, emBits);
        break;
    default:
        throw EAssertionFailed("Unknown signature encoding");
    }
    TMPVar f, s;
    Base256ToUMPInt(f, em.data(), static_cast<int32_t>(em.size()),
                    encoding == seEMSA4 ? emBits : 0);
    // The string is outside the pool, whose blocks are wiped on release, so it is wiped here once
    // f holds its value.
    WipeMemory(em.data(), static_cast<int64_t>(em.size()));
    switch (privKey.KeyType) {
    case ktRSA1:
        IFSP_RSA1(privKey, f, s);
        break;
    case ktRSA2:
        IFSP_RSA2(privKey, f, s);
        break;
    case ktRW:
        IFSP_RW(privKey, f, s);
        break;
    default:
        throw EAssertionFailed("Not a RSA key");
    }
    // The signature is written without leading zero bytes, so it can be shorter than the modulus.
    // signatureLen is the room in the buffer, and the length used is returned.
    const int32_t len = static_cast<int32_t>((MPMSB(s) + 7) / 8);
    if (signatureLen < len)
        throw EIFError(Format("Insufficient buffer: %d - %d", len, signatureLen));
    MPIntToBase256(s, signature, len);
    return len;
}

bool IFSSASignatureVerification(const TIFPublicKey& publKey, const void* msg, int32_t msgLen,
                                const void* signature, int32_t signatureLen, THashAlgorithm hash,
                                THashAlgorithm mgfHash, TSignEncoding encoding, bool emptyMessage)
{
    // Unusable keys and lengths count as a failed verification and raise nothing.
    if (!IsOddAboveOne(publKey.N) || !IsPositive(publKey.E) || signatureLen < 0 || (msgLen < 0))
        return false;
    const uint32_t bits = MPMSB(publKey.N);
    if (bits < 2)
        return false;
    const uint32_t emBits = bits - 1;
    // Leading zero bytes carry nothing; more bytes than the modulus has cannot be below it.
    auto sig = static_cast<const uint8_t*>(signature);
    size_t sigLen = static_cast<size_t>(signatureLen);
    while (sigLen > 0 && *sig == 0) {
        ++sig;
        --sigLen;
    }
    if (sigLen > (bits + 7) / 8)
        return false;
    // s starts as zero because Base256ToUMPInt would make it null for an empty input, which is
    // what remains of a signature of zero bytes.
    TMPVar s(IntToMPInt(0)), m;
    if (sigLen > 0)
        Base256ToUMPInt(s, sig, static_cast<int32_t>(sigLen), 0);
    if (MPCompare(s, publKey.N) >= 0)
        return false;
    // A longer m could not fit the fixed length used below, and the conversion would raise an
    // error where false is the answer.
    if (!RecoverRepresentative(publKey, s, m) || MPMSB(m) > emBits)
        return false;
    switch (encoding) {
    case seEMSA4:
        // The fixed length restores leading zero bytes, giving Emsa4Check the exact block size it
        // needs. An unsupported hash still raises an error here.
        return Emsa4Check(MPIntToBase256(m, static_cast<int32_t>((emBits + 7) / 8)), emBits, msg,
                          msgLen, hash, mgfHash);
    case seEMSA2:
    case seEMSA3: {
        std::string expected;
        try {
            // These encodings have no random part, so the expected block is built again and
            // compared whole, which leaves no padding to parse.
            expected = encoding == seEMSA2 ? EMSA2Encoding(msg, msgLen, hash, emBits, emptyMessage)
                                           : EMSA3Encoding(msg, msgLen, hash, emBits);
        } catch (const EAssertionFailed&) {
            return false;  // no valid encoding exists for this key and digest
        }
        // The EMSA3 length is rounded down, so m can have more bytes than the expected block even
        // when it passed the bit test above.
        if ((MPMSB(m) + 7) / 8 > expected.size())
            return false;
        const std::string got = MPIntToBase256(m, static_cast<int32_t>(expected.size()));
        return ConstantTimeEqual(got, expected);
    }
    default:
        throw EAssertionFailed("Unknown signature encoding");
    }
}

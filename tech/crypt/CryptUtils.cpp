/*
 * Turns hexadecimal configuration text into checked RSA keys, and turns passwords into salted
 * hashes that can be verified later. Both key parsers follow one path: empty the target, read each
 * number with ParseItem, test the numbers together, and on an exception empty the target again
 * before passing it on. MakePasswordHash and CheckPasswordHash both go through PBKDF2 with the
 * same constants and hash class; changing either for one of them, or for both while hashes are
 * stored, makes stored passwords stop matching.
 */
#include "tech/crypt/CryptUtils.h"

#include <cstring>
#include <memory>

#include "tech/crypt/MpPrime.h"
#include "tech/crypt/SecureRandom.h"

namespace {

// No key number of the system comes near this; longer text is refused before it is read.
constexpr size_t kMaxKeyDigits = 4096;

// x from the item's text; raises the item's message for text that is not a number.
void ParseItem(PMPInteger& x, std::string_view text, const char* what, const char* item)
{
    // The limit counts digits after the minus sign and leading zeros: "-000AB" counts as 2. Text
    // without a nonzero digit counts at its full length, so a very long run of zeros is refused
    // too.
    size_t digits = text.size();
    size_t firstDigit = !text.empty() && text[0] == '-' ? 1 : 0;
    size_t significant = text.find_first_not_of('0', firstDigit);
    if (significant != std::string_view::npos)
        digits = text.size() - significant;
    if (digits > kMaxKeyDigits || !Base16ToMPInt(x, text))
        throw EKeyTextError(Format("Can't parse %s key: error in %s.", what, item));
}

[[noreturn]] void Fail(const char* what, const char* item)
{
    throw EKeyTextError(Format("Can't parse %s key: error in %s.", what, item));
}

bool IsOdd(PMPInteger x)
{
    // A nonzero bit length guarantees a lowest limb to read. The sign is not looked at, so callers
    // test it separately.
    return MPMSB(x) != 0 && (x->Limbs()[0] & 1) != 0;
}

// 1 <= x < bound
bool InRange(PMPInteger x, PMPInteger bound)
{
    return x->Sign > 0 && MPCompare(x, bound) < 0;
}

// Expects Items in the order P, Q, DP, DQ, C. P and Q come first because the later ranges are
// built from them, and the error names the first item that fails. For example P = 11, Q = 3, DP =
// 7, DQ = 1, C = 4 passes: 7 < 10, 1 < 2 and 3 * 4 = 12 = 1 mod 11.
void CheckPrivateKey(const TIFPrivateKey& key)
{
    PMPInteger p = key.Items[0], q = key.Items[1];
    // The bit length test rejects 1, which is odd but would make p - 1 zero.
    if (p->Sign < 0 || !IsOdd(p) || MPMSB(p) < 2)
        Fail("private", "P");
    // Equal primes are refused because q would then be 0 modulo p and have no inverse.
    if (q->Sign < 0 || !IsOdd(q) || MPMSB(q) < 2 || MPCompare(p, q) == 0)
        Fail("private", "Q");
    TMPVar pm1, qm1, check;
    MPDec2(p, pm1);
    MPDec2(q, qm1);
    // d is odd (e d = 1 modulo an even number), and so are its residues modulo p-1 and q-1.
    if (!InRange(key.Items[2], pm1) || !IsOdd(key.Items[2]))
        Fail("private", "DP");
    if (!InRange(key.Items[3], qm1) || !IsOdd(key.Items[3]))
        Fail("private", "DQ");
    if (!InRange(key.Items[4], p))
        Fail("private", "C");
    MPMulMod2(q, key.Items[4], p, check);
    // A bit length of 1 means the product is exactly 1, as the remainder modulo a positive p is
    // not negative.
    if (MPMSB(check) != 1)
        Fail("private", "C");
}

void CheckPublicKey(const TIFPublicKey& key)
{
    if (key.N->Sign < 0 || !IsOdd(key.N) || MPMSB(key.N) < 2)
        Fail("public", "N");
    // The smallest exponent that passes is 3.
    if (key.E->Sign < 0 || !IsOdd(key.E) || MPMSB(key.E) < 2 || MPCompare(key.E, key.N) >= 0)
        Fail("public", "E");
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string UpperHex(const void* data, size_t n)
{
    static const char kDigits[] = "0123456789ABCDEF";
    auto p = static_cast<const uint8_t*>(data);
    std::string s;
    s.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 15];
    }
    return s;
}

// Wipes the bytes it names however the scope is left.
struct TWiped {
    void* p;
    size_t n;
    ~TWiped() { WipeMemory(p, static_cast<int64_t>(n)); }
};

}  // namespace

void ParseRSAPrivateKey(std::string_view p, std::string_view q, std::string_view dp,
                        std::string_view dq, std::string_view c, TIFPrivateKey& key)
{
    // The old key goes first, so a failed parse does not bring it back.
    DisposeIFPrivateKey(key);
    key.KeyType = ktRSA1;
    key.Representation = krCRT;
    try {
        // The order of texts and names must match the Items indexes that CheckPrivateKey reads by
        // number.
        const std::string_view texts[5] = {p, q, dp, dq, c};
        const char* names[5] = {"P", "Q", "DP", "DQ", "C"};
        for (int i = 0; i < 5; ++i)
            ParseItem(key.Items[i], texts[i], "private", names[i]);
        CheckPrivateKey(key);
    } catch (...) {
        DisposeIFPrivateKey(key);
        throw;
    }
}

void ParseRSAPublicKey(std::string_view n, std::string_view e, TIFPublicKey& key)
{
    DisposeIFPublicKey(key);
    try {
        ParseItem(key.N, n, "public", "N");
        ParseItem(key.E, e, "public", "E");
        CheckPublicKey(key);
    } catch (...) {
        DisposeIFPublicKey(key);
        throw;
    }
}

// U1 is the HMAC of the salt followed by the block index 1, each later U is the HMAC of the one
// before, and the output is the XOR of them all: two iterations give U1 xor U2.
void PBKDF2(const void* password, int32_t passwordLen, const void* salt, int32_t saltLen,
            int32_t iterations, THashClass hashClass, void* output)
{
    OX_ASSERT(hashClass != nullptr && passwordLen >= 0 && saltLen >= 0);
    const size_t size = static_cast<size_t>(hashClass->digestSize);
    auto out = static_cast<uint8_t*>(output);
    std::memset(out, 0, size);
    // Sets the largest digest this function accepts, 64 bytes.
    uint8_t u[64];
    OX_ASSERT(size <= sizeof(u));
    TWiped wipe{u, sizeof(u)};
    std::unique_ptr<THash> hash = hashClass->create(nullptr, 0);
    static const uint8_t kBlockIndex[4] = {0, 0, 0, 1};
    for (int32_t i = 1; i <= iterations; ++i) {
        HMACBegin(password, passwordLen, *hash);
        if (i == 1) {
            hash->HashData(salt, saltLen);
            hash->HashData(kBlockIndex, 4);
        } else {
            // u is both input and output: it has to be hashed here before HMACEnd overwrites it.
            hash->HashData(u, static_cast<int64_t>(size));
        }
        HMACEnd(password, passwordLen, *hash, u, static_cast<int32_t>(size));
        for (size_t k = 0; k < size; ++k)
            out[k] ^= u[k];
    }
}

void MakePasswordHash(const std::string& password, std::string& saltHex, std::string& hashHex)
{
    // Only the key is wiped; the salt is stored in the clear next to the hash. A new salt each
    // time gives equal passwords different hashes.
    uint8_t salt[kPBKDF2SaltSize], key[TRipeMD160::kDigestSize];
    TWiped wipe{key, sizeof(key)};
    SecureRandomGenerate(salt, kPBKDF2SaltSize);
    PBKDF2(password.data(), static_cast<int32_t>(password.size()), salt, kPBKDF2SaltSize,
           kPBKDF2Iterations, TRipeMD160::Class(), key);
    saltHex = UpperHex(salt, sizeof(salt));
    hashHex = UpperHex(key, sizeof(key));
}

bool CheckPasswordHash(const std::string& password, std::string_view saltHex,
                       std::string_view hashHex)
{
    uint8_t salt[kPBKDF2SaltSize], key[TRipeMD160::kDigestSize];
    TWiped wipe{key, sizeof(key)};
    // The length is tested first so that the loop never indexes past the end of saltHex.
    bool valid = saltHex.size() == 2 * kPBKDF2SaltSize;
    for (size_t i = 0; valid && i < sizeof(salt); ++i) {
        int hi = HexDigit(saltHex[2 * i]), lo = HexDigit(saltHex[2 * i + 1]);
        valid = hi >= 0 && lo >= 0;
        salt[i] = static_cast<uint8_t>(hi << 4 | (lo & 15));
    }
    if (!valid)
        throw EKeyTextError("The stored password salt is not 32 hexadecimal digits.");
    PBKDF2(password.data(), static_cast<int32_t>(password.size()), salt, kPBKDF2SaltSize,
           kPBKDF2Iterations, TRipeMD160::Class(), key);
    // The comparison is made on text, so the stored hash must be upper case, while the salt may
    // use either case. The lengths are compared first because ConstantTimeEqual is given a single
    // length for both buffers.
    std::string derived = UpperHex(key, sizeof(key));
    bool equal = hashHex.size() == derived.size() &&
                 ConstantTimeEqual(derived.data(), hashHex.data(), derived.size());
    WipeMemory(derived.data(), static_cast<int64_t>(derived.size()));
    return equal;
}

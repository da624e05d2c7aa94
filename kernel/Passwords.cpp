/*
 * Turns a password into a salted hash in text form and checks a password against a stored one.
 * Both directions run the same derivation: hashing draws a new salt, checking decodes the stored
 * one. The salt must therefore be kept with the hash, and a change to the derivation makes stored
 * hashes stop matching.
 */
#include "kernel/Passwords.h"

#include "tech/core/Exceptions.h"
#include "tech/core/MiscUtils.h"
#include "tech/crypt/SecUtils.h"
#include "tech/crypt/SecureRandom.h"

std::string DerivePasswordKey(const std::string& password, const std::string& salt, int iterations)
{
    constexpr int kSize = TRipeMD160::kDigestSize;
    const auto keyLen = static_cast<int32_t>(password.size());
    std::string output(kSize, '\0');
    std::string block(kSize, '\0');
    TRipeMD160 hash;
    // RFC 2898, first block only: U1 = PRF(P, S || INT(1)), Ui = PRF(P, Ui-1), T1 = XOR of all.
    for (int i = 1; i <= iterations; ++i) {
        // The password is the HMAC key of each round, so the one hash object is keyed anew every
        // time.
        HMACBegin(password.data(), keyLen, hash);
        if (i == 1) {
            static const unsigned char kBlockIndex[4] = {0, 0, 0, 1};
            hash.HashData(salt.data(), static_cast<int64_t>(salt.size()));
            hash.HashData(kBlockIndex, 4);
        } else {
            // Here block still holds the previous round's result, which feeds this one.
            hash.HashData(block.data(), kSize);
        }
        HMACEnd(password.data(), keyLen, hash, block.data(), kSize);
        // The output starts as zeros, so the first XOR simply copies U1.
        for (int k = 0; k < kSize; ++k)
            output[static_cast<size_t>(k)] ^= block[static_cast<size_t>(k)];
    }
    WipeMemory(block.data(), kSize);
    return output;
}

void HashPassword(const std::string& password, std::string& saltHex, std::string& hashHex)
{
    std::string salt(kPasswordSaltSize, '\0');
    SecureRandomGenerate(salt.data(), kPasswordSaltSize);
    std::string key = DerivePasswordKey(password, salt);
    saltHex = BufferToHex(salt.data(), kPasswordSaltSize);
    hashHex = BufferToHex(key.data(), static_cast<int>(key.size()));
    WipeMemory(key.data(), static_cast<int64_t>(key.size()));
}

bool VerifyPassword(const std::string& password, const std::string& saltHex,
                    const std::string& hashHex)
{
    // Two hex digits stand for each salt byte, so 16 bytes make 32 characters.
    OX_ASSERT(saltHex.size() == 2 * kPasswordSaltSize);
    std::string key = DerivePasswordKey(password, HexToStr(saltHex));
    const std::string derived = BufferToHex(key.data(), static_cast<int>(key.size()));
    WipeMemory(key.data(), static_cast<int64_t>(key.size()));
    return ConstantTimeEqual(derived, hashHex);
}

/*
 * Checks password key derivation against OpenSSL, then the salted hashing and verification of
 * passwords. The first test gives the same password, salt and iteration count to DerivePasswordKey
 * and to the OpenSSL helper and compares the two keys in hex. The second passes the salt and hash
 * that HashPassword fills in back to VerifyPassword. The tests share no state.
 */
#include "kernel/Passwords.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "tech/core/MiscUtils.h"

namespace {

// OpenSSL's PBKDF2 with HMAC-RIPEMD-160 serves as the independent oracle (RFC 2898 with a
// derived-key length of one digest).
std::string OpenSslKey(const std::string& password, const std::string& salt, int iterations)
{
    unsigned char out[20];
    // ASSERT_EQ cannot be used in a function that returns a value, so a failed call is recorded
    // and the test goes on.
    EXPECT_EQ(PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                                reinterpret_cast<const unsigned char*>(salt.data()),
                                static_cast<int>(salt.size()), iterations, EVP_ripemd160(),
                                sizeof out, out),
              1);
    return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

TEST(PasswordsTest, DerivationMatchesTheReference)
{
    // HMAC first hashes a key longer than its 64-byte block, so 100 bytes take that extra path.
    const std::string longPassword(100, 'p');  // longer than an HMAC block
    struct Case {
        std::string password, salt;
        int iterations;
    };
    // One iteration checks the first round alone, two add the chaining of rounds, and the salt
    // that begins with a NUL byte shows that lengths are honoured.
    const std::vector<Case> cases{
        {"password", "salt", 1},
        {"password", "salt", 2},
        {"password", "salt", 1000},
        {"", "0123456789ABCDEF", 1000},
        {"Пароль", std::string("\0\1\2\3", 4), 7},
        {longPassword, "s", 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StrToHex(DerivePasswordKey(c.password, c.salt, c.iterations)),
                  StrToHex(OpenSslKey(c.password, c.salt, c.iterations)))
            << c.password << " / " << c.iterations;
    // Zero iterations give 20 zero bytes, not an error; this is checked apart from the OpenSSL
    // comparison.
    EXPECT_EQ(DerivePasswordKey("x", "y", 0), std::string(20, '\0'));
}

TEST(PasswordsTest, HashedPasswordsVerify)
{
    std::string salt, hash, salt2, hash2;
    HashPassword("секрет", salt, hash);
    ASSERT_EQ(salt.size(), 32u);
    ASSERT_EQ(hash.size(), 40u);
    EXPECT_EQ(salt.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(hash.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_TRUE(VerifyPassword("секрет", salt, hash));
    EXPECT_FALSE(VerifyPassword("Секрет", salt, hash));
    EXPECT_FALSE(VerifyPassword("", salt, hash));

    HashPassword("секрет", salt2, hash2);
    EXPECT_NE(salt, salt2) << "every hash gets its own salt";
    EXPECT_NE(hash, hash2);

    HashPassword("", salt, hash);  // the empty password is allowed
    EXPECT_TRUE(VerifyPassword("", salt, hash));
    // A salt of the wrong length throws instead of returning false, even though the empty password
    // matches this hash.
    EXPECT_THROW(VerifyPassword("", "ABCD", hash), EAssertionFailed);
}

}  // namespace

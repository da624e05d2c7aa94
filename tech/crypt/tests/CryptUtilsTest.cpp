/*
 * Tests password hashing and the reading of RSA keys from hexadecimal text. Key derivation is
 * compared with OpenSSL for the same password, salt and iteration count, and stored hashes are
 * checked for their form and for an exact match. For the keys, one generated pair is kept as text
 * and shared by the tests, which parse it as it is or damage copies of it. A good pair must sign
 * and verify; a bad one must give an error that names the item and leave the key record empty.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <set>
#include <string>

#include "tech/crypt/CryptUtils.h"
#include "tech/crypt/tests/CryptTestUtil.h"
#include "tech/crypt/tests/MpTestUtil.h"

namespace {

// Asks for 20 bytes, the size of one RIPEMD-160 digest, to match what PBKDF2 writes in the wrapper
// below.
std::string OpenSslPbkdf2(const std::string& password, const std::string& salt, int iterations)
{
    unsigned char out[20];
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()),
                          static_cast<int>(salt.size()), iterations, EVP_ripemd160(), sizeof out,
                          out) != 1)
        throw std::runtime_error("PKCS5_PBKDF2_HMAC failed");
    return std::string(reinterpret_cast<char*>(out), sizeof out);
}

std::string Pbkdf2(const std::string& password, const std::string& salt, int iterations)
{
    std::string out(24, '\x77');  // 20 bytes written, the rest untouched
    PBKDF2(password.data(), static_cast<int32_t>(password.size()), salt.data(),
           static_cast<int32_t>(salt.size()), iterations, COMMON_HASH_CLASS, out.data());
    // A write beyond the 20 bytes would change this filler, so each comparison with OpenSSL also
    // checks the length written.
    EXPECT_EQ(out.substr(20), std::string(4, '\x77'));
    return out.substr(0, 20);
}

std::string Upper(std::string s)
{
    // The cast is needed because std::toupper is undefined for negative values, which bytes from
    // 0x80 up would be as signed char.
    for (auto& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The state required of a key record after a failed parse. A parsed key has the type ktRSA1 as
// well, so it is the null items and the zero Representation that tell the two apart.
bool KeyIsEmpty(const TIFPrivateKey& key)
{
    for (PMPInteger item : key.Items)
        if (item != nullptr)
            return false;
    return key.KeyType == ktRSA1 && key.Representation == 0 && !key.KeyObject;
}

// The text of a key of the system's form, as the configuration holds it.
struct TKeyText {
    // The order matters: SetUpTestSuite fills the members by position, the first five from
    // key.Items[0] to key.Items[4], then N and E of the public key. ParseRSAPrivateKey takes its
    // five texts in the same order.
    std::string p, q, dp, dq, c, n, e;
};

class KeyText : public MpTest {
protected:
    // Runs once before the first test of the suite, when no fixture object exists yet, so it opens
    // a pool of its own. The numbers are turned into strings and disposed of while that pool is
    // still alive.
    static void SetUpTestSuite()
    {
        TMPPoolScope pool;
        TIFPrivateKey key;
        TIFPublicKey pub;
        GenerateRSAKeyPair(1024, krCRT, false, key, pub, false);
        text_ = {MPIntToBase16(key.Items[0]), MPIntToBase16(key.Items[1]),
                 MPIntToBase16(key.Items[2]), MPIntToBase16(key.Items[3]),
                 MPIntToBase16(key.Items[4]), MPIntToBase16(pub.N),
                 MPIntToBase16(pub.E)};
        DisposeIFPrivateKey(key);
        DisposeIFPublicKey(pub);
    }

    // Written once by SetUpTestSuite; the tests must change copies only, since they all share it.
    static TKeyText text_;
};

TKeyText KeyText::text_;

}  // namespace

// The password is the HMAC key, so lengths 64 and 65 lie on either side of the 64-byte hash block.
// The salt that starts with a zero byte shows that the given size, not a terminator, ends the
// input.
TEST(Pbkdf2, EqualsOpenSslForTheSameInputs)
{
    const struct {
        std::string password, salt;
        int iterations;
    } cases[] = {
        {"password", "salt", 1},
        {"password", "salt", 2},
        {"password", "salt", 1000},
        {"", "0123456789ABCDEF", 1000},  // empty password: a zero-length HMAC key
        {"Пароль", std::string("\0\1\2\3", 4), 7},
        {std::string(64, 'k'), "s", 3},  // a key of one block is used as it is
        {std::string(65, 'k'), "s", 3},  // longer ones are hashed
        {std::string(200, 'q'), "", 2},  // empty salt
        {"pw", std::string(100, '\xA5'), 5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Hex(Pbkdf2(c.password, c.salt, c.iterations)),
                  Hex(OpenSslPbkdf2(c.password, c.salt, c.iterations)))
            << c.password.size() << " / " << c.salt.size() << " / " << c.iterations;
    // Without a single iteration the result is still written, as zeros: the wrapper had filled the
    // buffer with 0x77.
    EXPECT_EQ(Pbkdf2("x", "y", 0), std::string(20, '\0'));
    EXPECT_EQ(Pbkdf2("x", "y", -5), std::string(20, '\0'));
}

TEST(Pbkdf2, PasswordHashesOfTheAccountStore)
{
    std::string salt, hash, salt2, hash2;
    MakePasswordHash("секрет", salt, hash);
    // 32 digits stand for 16 bytes of salt, and the 40 of the hash for 20 bytes of digest.
    ASSERT_EQ(salt.size(), 32u);
    ASSERT_EQ(hash.size(), 40u);
    EXPECT_EQ(salt.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(hash.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    // The derivation uses the 16 decoded salt bytes, not their hexadecimal text, with 1000
    // iterations, and the result is stored in upper case.
    EXPECT_EQ(hash, Upper(Hex(OpenSslPbkdf2("секрет", Unhex(salt), 1000))));
    EXPECT_TRUE(CheckPasswordHash("секрет", salt, hash));
    EXPECT_FALSE(CheckPasswordHash("Секрет", salt, hash));
    EXPECT_FALSE(CheckPasswordHash("", salt, hash));
    // A stored hash that lacks its last digit must not match, although all its 39 characters
    // agree.
    EXPECT_FALSE(CheckPasswordHash("секрет", salt, hash.substr(0, 39)));
    std::string lower = hash;
    for (auto& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A hash made up of decimal digits alone has no lower-case form, so there would be nothing to
    // compare.
    if (lower != hash) {
        EXPECT_FALSE(CheckPasswordHash("секрет", salt, lower))
            << "compared character for character";
    }
    MakePasswordHash("секрет", salt2, hash2);
    EXPECT_NE(salt, salt2) << "every hash gets its own salt";

    // A stored salt of the wrong form is an ordinary error, not an assertion.
    for (const std::string& bad : {std::string(), salt.substr(0, 31), salt + "0",
                                   salt.substr(0, 30) + "G0", std::string(32, ' ')}) {
        // The bad salts are empty, one digit short, one digit long, of the right length with a G
        // in it, and 32 spaces. Each must raise EKeyTextError; returning false would look like a
        // wrong password.
        try {
            CheckPasswordHash("секрет", bad, hash);
            ADD_FAILURE() << "accepted salt '" << bad << "'";
        } catch (const EAssertionFailed& e) {
            ADD_FAILURE() << "assertion for salt '" << bad << "': " << e.what();
        } catch (const EKeyTextError& e) {
            EXPECT_STREQ(e.what(), "The stored password salt is not 32 hexadecimal digits.");
        }
    }
}

TEST(Pbkdf2, CommonHashClassIsRipeMD160)
{
    // The comparisons with EVP_ripemd160 in this file hold only while the common class is
    // RIPEMD-160.
    EXPECT_EQ(COMMON_HASH_CLASS, TRipeMD160::Class());
    EXPECT_EQ(COMMON_HASH_CLASS->algorithm, 2);
    EXPECT_EQ(Hex(DigestString(COMMON_HASH_CLASS->algorithm, "abc")),
              "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc");
}

TEST_F(KeyText, PrivateAndPublicKeysParseAndWorkTogether)
{
    TIFPrivateKey key;
    TIFPublicKey pub;
    ParseRSAPrivateKey(text_.p, text_.q, text_.dp, text_.dq, text_.c, key);
    ParseRSAPublicKey(text_.n, text_.e, pub);
    EXPECT_EQ(key.KeyType, ktRSA1);
    EXPECT_EQ(key.Representation, krCRT);
    EXPECT_EQ(MPIntToBase16(key.Items[3]), text_.dq);
    // Hexadecimal, that is 65537.
    EXPECT_EQ(MPIntToBase16(pub.E), "10001");
    const std::string digest(20, '\x42');
    // 128 bytes are the 1024 bits of the modulus; the call returns the length actually used, which
    // verification then takes.
    std::string sig(128, '\0');
    int32_t len = IFSSASignatureGeneration(key, digest.data(), 20, haRipeMD160, haRipeMD160,
                                           seEMSA4, false, sig.data(), 128);
    // The signature was made from the private texts alone and is checked with the public ones
    // alone, so success shows that the two parsed halves belong together.
    EXPECT_TRUE(IFSSASignatureVerification(pub, digest.data(), 20, sig.data(), len, haRipeMD160,
                                           haRipeMD160, seEMSA4, false));
    DisposeIFPrivateKey(key);
    DisposeIFPublicKey(pub);

    // Lower-case digits and leading zeros are the same numbers.
    auto lower = [](std::string s) {
        for (auto& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    ParseRSAPrivateKey(lower(text_.p), "000" + text_.q, lower(text_.dp), text_.dq, text_.c, key);
    // text_ was written by the same MPIntToBase16, so equal numbers give equal text whatever form
    // was parsed.
    EXPECT_EQ(MPIntToBase16(key.Items[0]), text_.p);
    EXPECT_EQ(MPIntToBase16(key.Items[1]), text_.q);
    DisposeIFPrivateKey(key);
}

TEST_F(KeyText, EveryMalformedItemIsNamed)
{
    // In the order of the parser's arguments, so that one index selects both the text to spoil and
    // the name expected in the message.
    const std::string items[5] = {"P", "Q", "DP", "DQ", "C"};
    // Text that is no number, and numbers that cannot be the item of a key.
    const std::string bad[] = {
        "", "-", "0x1F", "12 34", " " + text_.dq, "G", "-5", "0", "2", std::string(5000, '7'), "Ж"};
    for (int item = 0; item < 5; ++item) {
        // Each pass spoils one item and keeps the other four good. With DQ, the text with a
        // leading space is right except for that space, so blanks are refused and not skipped.
        for (const std::string& b : bad) {
            std::string t[5] = {text_.p, text_.q, text_.dp, text_.dq, text_.c};
            t[item] = b;
            TIFPrivateKey key;
            key.Items[0] = IntToMPInt(5);  // replaced: the parser starts from an empty record
            const std::string message =
                WhatOf([&] { ParseRSAPrivateKey(t[0], t[1], t[2], t[3], t[4], key); });
            EXPECT_EQ(message, "Can't parse private key: error in " + items[item] + ".")
                << "item " << items[item] << " = '" << b.substr(0, 20) << "'";
            // The number 5 placed in the record beforehand must be gone too, not only the items
            // read before the error.
            EXPECT_TRUE(KeyIsEmpty(key));
            DisposeIFPrivateKey(key);
        }
    }
    // The first bad item is the one named; consistency faults name the item that breaks it.
    TIFPrivateKey key;
    // Q and DQ are both bad here, and the message names Q, the earlier one.
    EXPECT_EQ(WhatOf([&] { ParseRSAPrivateKey(text_.p, "x", text_.dp, "y", text_.c, key); }),
              "Can't parse private key: error in Q.");
    // P is a good number but cannot also be Q. The next two cases likewise use well-formed
    // numbers, which pass as text and fail as the value of their item.
    EXPECT_EQ(
        WhatOf([&] { ParseRSAPrivateKey(text_.p, text_.p, text_.dp, text_.dq, text_.c, key); }),
        "Can't parse private key: error in Q.");
    EXPECT_EQ(
        WhatOf([&] { ParseRSAPrivateKey(text_.p, text_.q, text_.p, text_.dq, text_.c, key); }),
        "Can't parse private key: error in DP.");
    EXPECT_EQ(WhatOf([&] { ParseRSAPrivateKey(text_.p, text_.q, text_.dp, text_.dq, "3", key); }),
              "Can't parse private key: error in C.");
    EXPECT_TRUE(KeyIsEmpty(key));
}

TEST_F(KeyText, MalformedPublicKeys)
{
    // One item is spoiled in each case and the other is good, so the name expected is never in
    // doubt. Some values are well-formed numbers that are still refused, such as 1000 as N, or N
    // itself as E.
    const struct {
        std::string n, e, item;
    } cases[] = {
        {"", text_.e, "N"},      {"12 3", text_.e, "N"},
        {"1000", text_.e, "N"},  {"-" + text_.n, text_.e, "N"},
        {"1", text_.e, "N"},     {text_.n, "", "E"},
        {text_.n, "2", "E"},     {text_.n, "1", "E"},
        {text_.n, text_.n, "E"}, {text_.n, "0x3", "E"},
    };
    for (const auto& c : cases) {
        TIFPublicKey pub;
        EXPECT_EQ(WhatOf([&] { ParseRSAPublicKey(c.n, c.e, pub); }),
                  "Can't parse public key: error in " + c.item + ".")
            << c.n.substr(0, 10) << " / " << c.e.substr(0, 10);
        // Both members must be null even when only E was bad and N was good.
        EXPECT_EQ(pub.N, nullptr);
        EXPECT_EQ(pub.E, nullptr);
    }
}

// Random mutations of good key text: each parse either gives a key or the item's message,
// never another kind of failure, and leaves nothing in the pool.
TEST_F(KeyText, MutatedKeyTextFailsOrdinarily)
{
    TOperands gen(31);
    std::set<std::string> privateMessages, publicMessages;
    for (const char* item : {"P", "Q", "DP", "DQ", "C"})
        privateMessages.insert(std::string("Can't parse private key: error in ") + item + ".");
    for (const char* item : {"N", "E"})
        publicMessages.insert(std::string("Can't parse public key: error in ") + item + ".");
    // Hexadecimal digits of both cases mixed with a sign, blanks, letters that are no digits and
    // two bytes above 0x7F, which are drawn singly. The character after \x96 must not be a
    // hexadecimal digit, or it would become part of the escape.
    const std::string alphabet = "0123456789abcdefABCDEF -x\t\n\xD0\x96G+";
    // Applies one to three edits, each to the result of the one before: overwrite, insert or erase
    // a character, cut the text off, append up to 40 of its own characters, or replace it all by
    // zero to two equal characters.
    auto mutate = [&](std::string s) {
        const int edits = 1 + static_cast<int>(gen.Next() % 3);
        for (int i = 0; i < edits; ++i) {
            // An earlier edit may have emptied the text. Position 0 then avoids a division by zero
            // and is still valid for insert, resize and substr.
            const size_t at = s.empty() ? 0 : gen.Next() % s.size();
            const char c = alphabet[gen.Next() % alphabet.size()];
            switch (gen.Next() % 6) {
            case 0:
                if (!s.empty())
                    s[at] = c;
                break;
            case 1:
                s.insert(at, 1, c);
                break;
            case 2:
                if (!s.empty())
                    s.erase(at, 1);
                break;
            case 3:
                s.resize(at);
                break;
            case 4:
                s += s.substr(at, 40);
                break;
            default:
                s = std::string(gen.Next() % 3, c);
            }
        }
        return s;
    };
    int accepted = 0;
    for (int i = 0; i < 2500; ++i) {
        std::string t[5] = {text_.p, text_.q, text_.dp, text_.dq, text_.c};
        // Source and target are drawn separately, so an item may also receive the damaged text of
        // another, for example DP that of Q. Every fourth pass does this a second time.
        t[gen.Next() % 5] = mutate(t[gen.Next() % 5]);
        if (i % 4 == 0)
            t[gen.Next() % 5] = mutate(t[gen.Next() % 5]);
        TIFPrivateKey key;
        try {
            ParseRSAPrivateKey(t[0], t[1], t[2], t[3], t[4], key);
            // Some edits leave the number as it was, such as a digit replaced by itself or by its
            // other case, so success is a valid outcome here.
            ++accepted;
            DisposeIFPrivateKey(key);
        } catch (const EKeyTextError& e) {
            // EKeyTextError is the one type caught, so any other exception ends the test as a
            // failure. The text must be one of the five known messages.
            ASSERT_EQ(privateMessages.count(e.what()), 1u) << e.what();
            ASSERT_TRUE(KeyIsEmpty(key));
        }
    }
    for (int i = 0; i < 1000; ++i) {
        // Odd passes damage N and even ones E, 500 each, always in a fresh copy of the good text.
        std::string n = text_.n, e = text_.e;
        (i % 2 ? n : e) = mutate(i % 2 ? n : e);
        TIFPublicKey pub;
        try {
            ParseRSAPublicKey(n, e, pub);
            DisposeIFPublicKey(pub);
        } catch (const EKeyTextError& err) {
            ASSERT_EQ(publicMessages.count(err.what()), 1u) << err.what();
            ASSERT_EQ(pub.N, nullptr);
        }
    }
    // At least one parse must have been refused, or the mutations would have tested nothing.
    EXPECT_LT(accepted, 2500);
}

// Password generation, hashing and comparison of the account store.

#include <gtest/gtest.h>

#include "kernel/AccountManager.h"

namespace {

// The four booleans are positional, in the order digits, lowercase, uppercase, punctuation, so
// Spec(6, true, false, false, false) asks for six digits.
TPasswordSpec Spec(int32_t length, bool digits, bool lower, bool upper, bool punctuation)
{
    TPasswordSpec spec;
    spec.SetPasswordLength(length);
    spec.UseDigits = digits;
    spec.UseLowercase = lower;
    spec.UseUppercase = upper;
    spec.UsePunctuation = punctuation;
    return spec;
}

TEST(PasswordTest, DigitOnlyPasswordsNeverStartWithZero)
{
    bool zeroSeen = false;
    // One sample proves little about random output, so the rule is checked on many: 2000 passwords
    // of six digits give 10000 places after the first, enough that a 0 should turn up in at least
    // one.
    for (int i = 0; i < 2000; ++i) {
        const std::string p = GeneratePassword(Spec(6, true, false, false, false));
        ASSERT_EQ(p.size(), 6u);
        ASSERT_EQ(p.find_first_not_of("0123456789"), std::string::npos) << p;
        ASSERT_NE(p[0], '0') << p;
        zeroSeen = zeroSeen || p.find('0') != std::string::npos;
    }
    EXPECT_TRUE(zeroSeen);  // 0 stays in the alphabet after the first place
}

TEST(PasswordTest, AlphabetsLeaveOutLookAlikes)
{
    struct TCase {
        TPasswordSpec spec;
        const char* allowed;
    };
    // Beside letters the digits lose 0 and 1, and both letter cases lose I, L and O. The
    // digit-only test above does expect 0, so the set of allowed digits depends on which other
    // alphabets are chosen.
    const TCase cases[] = {
        {Spec(50, true, true, false, false), "23456789abcdefghjkmnpqrstuvwxyz"},
        {Spec(50, false, false, true, false), "ABCDEFGHJKMNPQRSTUVWXYZ"},
        {Spec(50, false, false, false, true), "~!@#$%^&*()-+=[];<,>./?"},
    };
    for (const TCase& c : cases)
        for (int i = 0; i < 200; ++i) {
            const std::string p = GeneratePassword(c.spec);
            ASSERT_EQ(p.size(), 50u);
            ASSERT_EQ(p.find_first_not_of(c.allowed), std::string::npos) << p;
        }
    // Zero length and an empty alphabet both give an empty string, not an error.
    EXPECT_EQ(GeneratePassword(Spec(0, true, true, true, true)), "");
    EXPECT_EQ(GeneratePassword(Spec(8, false, false, false, false)), "");
}

TEST(PasswordTest, HashAndVerify)
{
    std::string salt, hash, salt2, hash2;
    HashPassword("пароль", salt, hash);
    // The same password is hashed twice so that only the salt can make the results differ.
    HashPassword("пароль", salt2, hash2);
    EXPECT_EQ(salt.size(), 32u);
    EXPECT_EQ(hash.size(), 40u);
    EXPECT_EQ(salt.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(hash.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_NE(salt, salt2);
    EXPECT_TRUE(VerifyPassword("пароль", salt, hash));
    EXPECT_FALSE(VerifyPassword("Пароль", salt, hash));
    // A hash verifies only with the salt it was made with, so the two must be stored together.
    EXPECT_FALSE(VerifyPassword("пароль", salt2, hash));
}

TEST(PasswordTest, SameSecret)
{
    EXPECT_TRUE(SameSecret("", ""));
    EXPECT_TRUE(SameSecret("abc", "abc"));
    EXPECT_FALSE(SameSecret("abc", "abd"));
    EXPECT_FALSE(SameSecret("abc", "ab"));
    // The explicit length 2 keeps the NUL byte in the string; a comparison that stopped at the NUL
    // would wrongly find the two equal.
    EXPECT_FALSE(SameSecret(std::string("a\0", 2), "a"));
}

}  // namespace

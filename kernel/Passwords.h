#pragma once
// Hashed storage of account passwords: PBKDF2 over HMAC-RIPEMD-160 with 1000 iterations and a
// salt of 16 random bytes, one output block of 20 bytes; salt and hash are kept as upper-case
// hexadecimal text of 32 and 40 characters. The password's bytes are used as stored (UTF-8).

#include <string>

inline constexpr int kPasswordSaltSize = 16;
inline constexpr int kPasswordIterations = 1000;

// A fresh salt and the password's hash, both as hex text.
void HashPassword(const std::string& password, std::string& saltHex, std::string& hashHex);
// Derives again with the stored salt (which must be 32 hex characters) and compares in
// constant time.
bool VerifyPassword(const std::string& password, const std::string& saltHex,
                    const std::string& hashHex);
// The 20-byte PBKDF2 block of password and salt (raw bytes).
std::string DerivePasswordKey(const std::string& password, const std::string& salt,
                              int iterations = kPasswordIterations);

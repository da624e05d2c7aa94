#pragma once
// RSA keys from the hexadecimal text of the configuration, password hashing with PBKDF2,
// and the hash class of file contents.

#include <cstdint>
#include <string>
#include <string_view>

#include "tech/crypt/MpIF.h"
#include "tech/crypt/SecUtils.h"

// The hash of file contents shared by clients and server.
inline const THashClass COMMON_HASH_CLASS = TRipeMD160::Class();

// Key text that is not a usable key.
class EKeyTextError : public Exception {
public:
    using Exception::Exception;
};

// The server's private key from the texts of "Key.P", "Key.Q", "Key.DP", "Key.DQ" and
// "Key.C" (hexadecimal, most significant digit first): an RSA1 key in the CRT form. Text
// that is not hexadecimal, and numbers that cannot form such a key (an even or negative
// prime, an even exponent, an exponent or coefficient out of range, a coefficient that is
// not q^-1 mod p),
// raise "Can't parse private key: error in <item>."; nothing of the key survives.
void ParseRSAPrivateKey(std::string_view p, std::string_view q, std::string_view dp,
                        std::string_view dq, std::string_view c, TIFPrivateKey& key);
// The public key from the texts of "Key.N" and "Key.E"; "Can't parse public key: error in
// <item>." for text that is not a usable key.
void ParseRSAPublicKey(std::string_view n, std::string_view e, TIFPublicKey& key);

// PBKDF2 (RFC 2898) with HMAC over hashClass, first block only: writes exactly DigestSize
// bytes to output. Iterations below 1 give zero bytes.
void PBKDF2(const void* password, int32_t passwordLen, const void* salt, int32_t saltLen,
            int32_t iterations, THashClass hashClass, void* output);

// Account passwords: 16 random salt bytes, 1000 iterations with RIPEMD-160, salt and hash
// kept as upper-case hexadecimal text of 32 and 40 characters.
constexpr int32_t kPBKDF2SaltSize = 16;
constexpr int32_t kPBKDF2Iterations = 1000;
void MakePasswordHash(const std::string& password, std::string& saltHex, std::string& hashHex);
// Derives again with the stored salt and compares with the stored hash in constant time. A
// stored salt that is not 32 hexadecimal digits raises EKeyTextError.
bool CheckPasswordHash(const std::string& password, std::string_view saltHex,
                       std::string_view hashHex);

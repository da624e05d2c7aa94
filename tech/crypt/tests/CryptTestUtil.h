/*
 * Converts between bytes and lower-case hex, makes repeatable filler data and computes reference
 * results with OpenSSL. Binary data travels in std::string with its length, so zero bytes are
 * kept. A failed OpenSSL call throws, so a test never compares an unfinished result.
 */
#pragma once
// Hex helpers and the OpenSSL oracle shared by the crypt tests.

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdint>
#include <stdexcept>
#include <string>

// What the exception a call raises says, empty when it raises none.
template <class F>
std::string WhatOf(F&& f)
{
    // An exception not derived from std::exception passes through to the caller.
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

inline std::string Hex(const std::string& bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    // The unsigned type matters: as a negative char, a byte from 0x80 up would give a negative
    // index in c >> 4.
    for (unsigned char c : bytes) {
        s += kDigits[c >> 4];
        s += kDigits[c & 15];
    }
    return s;
}

inline std::string Hex(const void* data, size_t n)
{
    return Hex(std::string(static_cast<const char*>(data), n));
}

inline std::string Unhex(const std::string& hex)
{
    std::string s;
    // Takes whole pairs only, so an odd last digit is dropped: "abc" gives the single byte AB. A
    // pair that does not start as a number makes std::stoi throw.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        s += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return s;
}

// Deterministic filler bytes for long inputs.
inline std::string PatternBytes(size_t n, uint32_t seed = 1)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same bytes everywhere, and a
        // shorter result is the beginning of a longer one.
        seed = seed * 1103515245u + 12345u;
        s[i] = static_cast<char>(seed >> 16);
    }
    return s;
}

inline std::string OpenSslRipeMD160(const std::string& data)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), md, &len, EVP_ripemd160(), nullptr) != 1)
        throw std::runtime_error("EVP_Digest failed");
    return std::string(reinterpret_cast<char*>(md), len);
}

inline std::string OpenSslHmacRipeMD160(const std::string& key, const std::string& data)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (HMAC(EVP_ripemd160(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(data.data()), data.size(), md, &len) == nullptr)
        throw std::runtime_error("HMAC failed");
    return std::string(reinterpret_cast<char*>(md), len);
}

// One-shot OpenSSL cipher run (no padding), e.g. EVP_aes_128_ctr().
inline std::string OpenSslCipher(const EVP_CIPHER* cipher, const std::string& key,
                                 const std::string& iv, const std::string& data,
                                 bool encrypt = true)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::string out(data.size() + 32, '\0');
    int len = 0, tail = 0;
    // The first failing call ends the chain. With padding off, a block mode such as CBC needs
    // whole blocks of data, or the final call fails.
    bool ok =
        EVP_CipherInit_ex(ctx, cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                          iv.empty() ? nullptr : reinterpret_cast<const unsigned char*>(iv.data()),
                          encrypt ? 1 : 0) == 1 &&
        EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
        EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                         reinterpret_cast<const unsigned char*>(data.data()),
                         static_cast<int>(data.size())) == 1 &&
        EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &tail) == 1;
    // Released before the check below, so the context is freed on failure too.
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        throw std::runtime_error("EVP cipher failed");
    out.resize(static_cast<size_t>(len + tail));
    return out;
}

/*
 * Checks HMAC over RIPEMD-160 against the RFC 2286 vectors and against OpenSSL, with keys around
 * the block size, other MAC lengths and a reused hash object. The order of calls is fixed:
 * HMACBegin takes the key, the message goes into the same hash object, and HMACEnd takes the key
 * again to finish and write the MAC.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "tech/crypt/SecUtils.h"
#include "tech/crypt/tests/CryptTestUtil.h"

namespace {

std::string Hmac(const std::string& key, const std::string& data, int32_t macLen = 20,
                 size_t piece = 0)
{
    TRipeMD160 hash;
    HMACBegin(key.data(), static_cast<int32_t>(key.size()), hash);
    // A piece of 0 stands for the whole message in one call: a step of one more than the size runs
    // the loop once, or not at all for empty data.
    if (piece == 0)
        piece = data.size() + 1;
    for (size_t i = 0; i < data.size(); i += piece)
        hash.HashData(data.data() + i, static_cast<int64_t>(std::min(piece, data.size() - i)));
    // Filled with 77h, so that bytes HMACEnd leaves unwritten cannot pass for zero padding.
    std::string mac(static_cast<size_t>(macLen), '\x77');
    HMACEnd(key.data(), static_cast<int32_t>(key.size()), hash, mac.data(), macLen);
    return mac;
}

struct THmacCase {
    std::string key;
    std::string data;
    const char* mac;
};

}  // namespace

// RFC 2286, section 2: test cases for HMAC-RIPEMD160 (case 5 also truncated to 96 bits).
TEST(HmacRipeMD160, Rfc2286TestCases)
{
    const THmacCase cases[] = {
        {std::string(20, '\x0b'), "Hi There", "24cb4bd67d20fc1a5d2ed7732dcc39377f0a5668"},
        {"Jefe", "what do ya want for nothing?", "dda6c0213a485a9e24f4742064a7f033b43c4069"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'),
         "b0b105360de759960ab4f35298e116e295d8e7c1"},
        {Unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
         "d5ca862f4d21d5e610e18b4cf1beb97a4365ecf4"},
        {std::string(20, '\x0c'), "Test With Truncation",
         "7619693978f91d90539ae786500ff3d8e0518e39"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "6466ca07ac5eac29e1bd523e5ada7605b791fd8b"},
        {std::string(80, '\xaa'),
         "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "69ea60798d71616cce5fd0871e23754cd75d5a0a"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(++n);
        EXPECT_EQ(Hex(Hmac(c.key, c.data)), c.mac);
        for (size_t piece : {1, 63, 64, 65})
            EXPECT_EQ(Hex(Hmac(c.key, c.data, 20, piece)), c.mac) << "pieces of " << piece;
    }
    EXPECT_EQ(Hex(Hmac(std::string(20, '\x0c'), "Test With Truncation", 12)),
              "7619693978f91d90539ae786");
}

TEST(HmacRipeMD160, KeyOfOneBlockIsUsedAsIsAndLongerKeysAreHashed)
{
    const std::string data = PatternBytes(200, 9);
    // Covers the empty key, both neighbours of the 64-byte block size, and keys well past it.
    for (size_t keyLen : {0, 1, 20, 63, 64, 65, 100, 200}) {
        std::string key = PatternBytes(keyLen, 3);
        EXPECT_EQ(Hex(Hmac(key, data)), Hex(OpenSslHmacRipeMD160(key, data))) << keyLen;
    }
    // A 65-byte key acts as its digest followed by 44 zero bytes; a 64-byte key is not hashed.
    std::string key65 = PatternBytes(65, 5);
    std::string equivalent = DigestString(haRipeMD160, key65) + std::string(44, '\0');
    EXPECT_EQ(Hmac(key65, data), Hmac(equivalent, data));
    std::string key64 = key65.substr(0, 64);
    // If a key of exactly 64 bytes were hashed too, these two MACs would be equal.
    EXPECT_NE(Hmac(key64, data), Hmac(DigestString(haRipeMD160, key64), data));
}

TEST(HmacRipeMD160, MacLengthTruncatesOrPadsWithZeros)
{
    const std::string full = Hmac("key", "message");
    EXPECT_EQ(Hmac("key", "message", 16), full.substr(0, 16));
    // The 20 bytes of the full MAC come first and 12 zeros fill the rest.
    EXPECT_EQ(Hmac("key", "message", 32), full + std::string(12, '\0'));
    EXPECT_EQ(Hmac("key", "message", 0), "");
}

TEST(HmacRipeMD160, HashObjectIsReusableAcrossMacs)
{
    TRipeMD160 hash;
    uint8_t mac1[20], mac2[20];
    // The second round starts on the object that the first HMACEnd left behind, with no Reset
    // between, so HMACBegin itself has to bring it to a fresh state.
    for (uint8_t* mac : {mac1, mac2}) {
        HMACBegin("Jefe", 4, hash);
        hash.HashData("what do ya want for nothing?", 28);
        HMACEnd("Jefe", 4, hash, mac, 20);
    }
    EXPECT_EQ(Hex(mac1, 20), "dda6c0213a485a9e24f4742064a7f033b43c4069");
    EXPECT_EQ(std::memcmp(mac1, mac2, 20), 0);
    // A negative key length is refused by an assertion.
    EXPECT_THROW(HMACBegin("k", -1, hash), EAssertionFailed);
}

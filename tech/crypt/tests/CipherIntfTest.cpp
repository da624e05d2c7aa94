// Ciphers created from a parameter object: the algorithm check and the key set-up it selects.

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>

#include "tech/crypt/Rijndael.h"
#include "tech/crypt/tests/CryptTestUtil.h"

namespace {

constexpr const char* kOid = "1.2.3";           // for a 10-byte key
constexpr const char* kKeyedIvOid = "1.2.3.4";  // for a 10-byte key after the vector

// How a test cipher was keyed.
struct TKeyRecord {
    int setUps = 0;
    std::string key;
    int32_t vectorSize = -99;
    bool locked = false;

    void SetUp(const void* k, int32_t count, int32_t vs)
    {
        ++setUps;
        key.assign(static_cast<const char*>(k), static_cast<size_t>(count));
        vectorSize = vs;
    }
};

// A cipher of the plain framework class, 8-byte blocks, OIDs for 10-byte keys.
class TPlain final : public TCipher {
public:
    static std::unique_ptr<TPlain> CreateIntf(const TCipherParams& params)
    {
        std::unique_ptr<TPlain> cipher(new TPlain());
        cipher->SetUpFromParams(params);
        return cipher;
    }

    const char* ClassName() const override { return "TPlain"; }
    void CleanUp() override {}
    std::string GetVectorString() const override { return {}; }
    void SetVectorString(const std::string&) override {}
    int32_t BlockSize() const override { return 8; }
    const char* OID(int32_t keySize) const override { return keySize == 10 ? kOid : nullptr; }
    const char* KeyedIVOID(int32_t keySize) const override
    {
        return keySize == 10 ? kKeyedIvOid : nullptr;
    }
    void SetUp(const void* key, int32_t count, int32_t vectorSize) override
    {
        record.SetUp(key, count, vectorSize);
    }
    void LockInstance() override
    {
        record.locked = true;
        TCipher::LockInstance();
    }

    TKeyRecord record;

protected:
    size_t InstanceSize() const override { return sizeof(*this); }

private:
    TPlain() = default;
};

// The same as a block cipher with a two-block vector.
class TBlock final : public TBlockCipher {
public:
    static std::unique_ptr<TBlock> CreateIntf(const TCipherParams& params)
    {
        std::unique_ptr<TBlock> cipher(new TBlock());
        cipher->SetUpFromParams(params);
        return cipher;
    }

    const char* ClassName() const override { return "TBlock"; }
    int32_t BlockSize() const override { return 8; }
    int32_t BlockVectorSize() const override { return 2; }
    int32_t MinKeySize() const override { return 4; }
    const char* OID(int32_t keySize) const override { return keySize == 10 ? kOid : nullptr; }
    const char* KeyedIVOID(int32_t keySize) const override
    {
        return keySize == 10 ? kKeyedIvOid : nullptr;
    }
    void SetUp(const void* key, int32_t count, int32_t vectorSize) override
    {
        record.SetUp(key, count, vectorSize);
    }
    void LockInstance() override
    {
        record.locked = true;
        TBlockCipher::LockInstance();
    }

    TKeyRecord record;

protected:
    size_t InstanceSize() const override { return sizeof(*this); }

private:
    TBlock() { SetVectorArea(area_); }
    uint8_t area_[24] = {};  // two vector blocks and one of keystream
};

// The parameters refer to key: it must outlive them.
TCipherParams Params(const char* id, const std::string& key, int32_t vectorSize)
{
    return TCipherParams{id, key.data(), static_cast<int32_t>(key.size()), vectorSize};
}

std::string Message(const std::function<void()>& f)
{
    try {
        f();
    } catch (const EAssertionFailed& e) {
        return "assertion: " + e.Message();
    } catch (const Exception& e) {
        return e.Message();
    }
    return "<none>";
}

}  // namespace

TEST(CipherIntf, PlainCipherChecksTheAlgorithmAndKeysWithLock)
{
    const std::string material = PatternBytes(26);
    const struct {
        const char* id;
        size_t keyLength;
        int32_t vectorSize;
        int32_t expectedVectorSize;  // -1: refused
    } cases[] = {
        {"", 26, 2, 2},           // no identifier: the key as given
        {kOid, 10, 2, 0},         // the OID for the key: no vector
        {kKeyedIvOid, 26, 2, 2},  // 26 - 2 x 8 = 10: the keyed-IV OID
        {kKeyedIvOid, 10, 0, 0},
        {kOid, 26, 2, -1},  // OID(26) is none, keyed-IV OID(10) is another
        {"9.9", 10, 0, -1},
        {kKeyedIvOid, 10, INT32_MIN, -1},  // key size beyond any int: no match, no overflow
    };
    for (const auto& c : cases) {
        const std::string key = material.substr(0, c.keyLength);  // outlives the parameters
        const TCipherParams params = Params(c.id, key, c.vectorSize);
        if (c.expectedVectorSize < 0) {
            EXPECT_EQ(Message([&] { TPlain::CreateIntf(params); }),
                      "assertion: TCipher.CreateIntf: Algorithm mismatch")
                << c.id << " " << c.keyLength;
            continue;
        }
        auto cipher = TPlain::CreateIntf(params);
        EXPECT_EQ(cipher->record.setUps, 1) << c.id;
        EXPECT_EQ(cipher->record.key, material.substr(0, c.keyLength)) << c.id;
        EXPECT_EQ(cipher->record.vectorSize, c.expectedVectorSize) << c.id;
        EXPECT_TRUE(cipher->record.locked) << c.id;  // as the keyed constructor does
    }
}

TEST(CipherIntf, BlockCipherChecksTheVectorSizeFirstAndSplitsTheVector)
{
    const std::string material = PatternBytes(26);
    const std::string vector = material.substr(0, 16);
    const struct {
        const char* id;
        size_t keyLength;
        int32_t vectorSize;
        const char* error;  // nullptr: keyed
        bool withVector;
    } cases[] = {
        {"", 26, 2, nullptr, true},
        {"", 10, 0, nullptr, false},
        {kOid, 10, 0, nullptr, false},
        {kOid, 10, -5, nullptr, false},  // below 1 passes the vector check
        {kKeyedIvOid, 26, 2, nullptr, true},
        {"", 26, 1, "assertion: TBlockCipher.CreateIntf: Wrong VectorSize", false},
        {"9.9", 26, 3, "assertion: TBlockCipher.CreateIntf: Wrong VectorSize", false},
        {"9.9", 10, 0, "assertion: TCipher.CreateIntf: Algorithm mismatch", false},
        {"", 10, -1, "The implementation made an attempt to use a feature that requires SHA-1",
         false},
        {"", 16, 2,
         "The block size for TBlock is 8 bytes and the key is 16 bytes. Cannot initialize with a 2 "
         "block vector.",
         false},
    };
    for (const auto& c : cases) {
        const std::string key = material.substr(0, c.keyLength);  // outlives the parameters
        const TCipherParams params = Params(c.id, key, c.vectorSize);
        if (c.error != nullptr) {
            EXPECT_EQ(Message([&] { TBlock::CreateIntf(params); }), c.error)
                << c.id << " " << c.keyLength << " " << c.vectorSize;
            continue;
        }
        auto cipher = TBlock::CreateIntf(params);
        EXPECT_EQ(cipher->record.setUps, 1) << c.id;
        EXPECT_EQ(cipher->record.vectorSize, 0) << c.id;  // the block layer passes no vector on
        EXPECT_FALSE(cipher->record.locked) << c.id;      // as the keyed block constructor
        if (c.withVector) {
            EXPECT_EQ(cipher->record.key, material.substr(16, 10)) << c.id;
            EXPECT_EQ(cipher->GetVectorString(), vector) << c.id;
        } else {
            EXPECT_EQ(cipher->record.key, material.substr(0, c.keyLength)) << c.id;
            EXPECT_EQ(cipher->GetVectorString(), std::string(16, '\0')) << c.id;
        }
    }
}

// FIPS-197, Appendix C.1 (AES-128), keyed through its OID.
TEST(CipherIntf, AesFromItsOidMatchesTheDirectlyKeyedCipher)
{
    const std::string key = Unhex("000102030405060708090a0b0c0d0e0f");
    auto ecb = TRijndael_ECB::CreateIntf(Params("2.16.840.1.101.3.4.1.1", key, 0));
    std::string block = Unhex("00112233445566778899aabbccddeeff");
    ecb->EncryptBlock(block.data());
    EXPECT_EQ(Hex(block), "69c4e0d86a7b0430d8cdb78070b4c55a");

    // The OID names the key size: a 16-byte key is not AES-192.
    EXPECT_EQ(
        Message([&] { TRijndael_ECB::CreateIntf(Params("2.16.840.1.101.3.4.1.21", key, 0)); }),
        "assertion: TCipher.CreateIntf: Algorithm mismatch");
    EXPECT_EQ(Message([&] { TRijndael_ECB::CreateIntf(Params("", key, 1)); }),
              "assertion: TBlockCipher.CreateIntf: Wrong VectorSize");

    // Counter mode without identifier: counter block, then key, as its keyed constructor.
    const std::string material = PatternBytes(48, 9);
    auto fromParams = TRijndael_CTR::CreateIntf(Params("", material, 1));
    TRijndael_CTR direct(material.data(), 48, 1);
    std::string a = PatternBytes(100, 3), b = a;
    fromParams->Encrypt(a.data(), 100);
    direct.Encrypt(b.data(), 100);
    EXPECT_EQ(Hex(a), Hex(b));
    EXPECT_EQ(fromParams->GetVectorString(), direct.GetVectorString());
    // Counter mode has no OID.
    EXPECT_EQ(Message([&] { TRijndael_CTR::CreateIntf(Params("2.16.840.1.101.3.4.1.1", key, 0)); }),
              "assertion: TCipher.CreateIntf: Algorithm mismatch");
}

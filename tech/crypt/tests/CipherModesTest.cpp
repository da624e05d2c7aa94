/*
 * Runs the generic mode code of TBlockCipher over AES and compares it with published vectors, with
 * OpenSSL and with its own inverse. The test cipher supplies single-block encryption, a mode and a
 * vector size, while chaining and partial blocks are left to the base class. Data is processed in
 * place, whole or in pieces, and the chaining state stays in the cipher object between calls, so a
 * decryption normally starts from a fresh object with the same vector. The remaining tests cover
 * segment sizes, vector access, a refused clone and the XOR and counter helpers.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "tech/crypt/Rijndael.h"
#include "tech/crypt/tests/CryptTestUtil.h"

namespace {

// A block cipher that relies on the generic mode dispatch, with AES as its block function.
class TGenericAes final : public TBlockCipher {
public:
    // mode_ and vectorBlocks_ are initialised before the body runs, so the base class setters
    // called there already get the right answers from Mode() and BlockVectorSize().
    TGenericAes(TCipherMode mode, int32_t vectorBlocks, const std::string& key,
                const std::string& iv, int32_t segment = 16)
        : mode_(mode), vectorBlocks_(vectorBlocks),
          aes_(key.data(), static_cast<int32_t>(key.size()))
    {
        SetVectorArea(area_);
        SetSegmentSize(segment);
        SetVectorBuf(iv.data(), static_cast<int32_t>(iv.size()));
    }
    const char* ClassName() const override { return "TGenericAes"; }
    int32_t BlockSize() const override { return 16; }
    TCipherMode Mode() const override { return mode_; }
    int32_t BlockVectorSize() const override { return vectorBlocks_; }
    // Nothing to do here: the constructor has already keyed aes_, which does the block work.
    void SetUp(const void*, int32_t, int32_t) override {}
    void EncryptBlockToBuf(void* dst, const void* src) override
    {
        aes_.EncryptBlockToBuf(dst, src);
    }
    void DecryptBlockToBuf(void* dst, const void* src) override
    {
        aes_.DecryptBlockToBuf(dst, src);
    }

protected:
    size_t InstanceSize() const override { return sizeof(*this); }

private:
    TCipherMode mode_;
    int32_t vectorBlocks_;
    TRijndael_ECB aes_;
    // Three 16-byte blocks: up to two of vector, as the ABC test uses, and one of keystream. A
    // vector of more than two blocks needs a larger area.
    uint8_t area_[48] = {};
};

const std::string kKey = Unhex("2b7e151628aed2a6abf7158809cf4f3c");
const std::string kIv = Unhex("000102030405060708090a0b0c0d0e0f");
const std::string kPlain =
    Unhex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
          "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");

// Works on its own copy of data and returns it. Pieces are processed in order, each cut to what is
// left, and a last step takes the remainder, which may be empty. With 18 bytes and the pieces 1,
// 15, 3, 20 the steps are 1, 15, 2, 0 and 0.
std::string Apply(TCipher& c, std::string data, bool encrypt,
                  std::initializer_list<size_t> pieces = {})
{
    size_t pos = 0;
    auto step = [&](size_t len) {
        if (encrypt)
            c.Encrypt(data.data() + pos, static_cast<int32_t>(len));
        else
            c.Decrypt(data.data() + pos, static_cast<int32_t>(len));
        pos += len;
    };
    for (size_t len : pieces)
        step(std::min(len, data.size() - pos));
    step(data.size() - pos);
    return data;
}

}  // namespace

// NIST SP 800-38A: F.2.1 CBC, F.3.7 CFB8, F.3.13 CFB128, F.4.1 OFB, F.5.1 CTR (AES-128).
TEST(GenericModes, Sp800_38aVectors)
{
    struct {
        const char* name;
        TCipherMode mode;
        // In bytes: CFB8 feeds back 1 byte at a time and CFB128 feeds back 16.
        int32_t segment;
        std::string iv;
        std::string plain;
        const char* cipher;
    } cases[] = {
        {"CBC", cmCBC, 16, kIv, kPlain,
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
         "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
        {"CFB8", cmCFB, 1, kIv, kPlain.substr(0, 18), "3b79424c9c0dd436bace9e0ed4586a4f32b9"},
        {"CFB128", cmCFB, 16, kIv, kPlain,
         "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b"
         "26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6"},
        {"OFB", cmOFB, 16, kIv, kPlain,
         "3b3fd92eb72dad20333449f8e83cfb4a7789508d16918f03f53c52dac54ed825"
         "9740051e9c5fecf64344f7a82260edcc304c6528f659c77866a510d9c1d6ae5e"},
        {"CTR", cmCTR, 0, Unhex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfefe"), kPlain,
         "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
         "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TGenericAes enc(c.mode, 1, kKey, c.iv, c.segment);
        EXPECT_EQ(Hex(Apply(enc, c.plain, true)), c.cipher);
        // A second object is needed because encrypting has moved the vector of the first one on.
        TGenericAes dec(c.mode, 1, kKey, c.iv, c.segment);
        EXPECT_EQ(Apply(dec, Unhex(c.cipher), false), c.plain);
        if (c.mode != cmCBC) {  // the stream-like modes carry partial segments over
            // For 64 bytes the cuts fall after bytes 1, 16, 19 and 39, so both a block boundary
            // and the middle of a block are met; the last step takes the other 25.
            TGenericAes split(c.mode, 1, kKey, c.iv, c.segment);
            EXPECT_EQ(Hex(Apply(split, c.plain, true, {1, 15, 3, 20})), c.cipher);
        }
    }
}

TEST(GenericModes, CbcInWholeBlockPiecesAndPartialTail)
{
    // The pieces of 16 and 32 leave a last one of 16, so the chain has to continue over two call
    // boundaries to match the one-shot OpenSSL result.
    TGenericAes split(cmCBC, 1, kKey, kIv);
    EXPECT_EQ(Apply(split, kPlain, true, {16, 32}),
              OpenSslCipher(EVP_aes_128_cbc(), kKey, kIv, kPlain));
    // A trailing partial block is XORed with E(V), V being the last ciphertext block.
    TGenericAes a(cmCBC, 1, kKey, kIv), b(cmCBC, 1, kKey, kIv);
    // Two whole blocks and a tail of 5 bytes, which are bytes 32 to 36 in the loop below.
    std::string data = PatternBytes(37);
    std::string enc = Apply(a, data, true);
    EXPECT_EQ(Apply(b, enc, false), data);
    std::string lastC = enc.substr(16, 16);
    TRijndael_ECB aes(kKey.data(), 16);
    // Encrypts in place: from here lastC holds E(V), no longer the ciphertext block.
    aes.EncryptBlock(lastC.data());
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(static_cast<uint8_t>(enc[32 + i]), static_cast<uint8_t>(data[32 + i] ^ lastC[i]));
}

TEST(GenericModes, AbcRoundTripAndChaining)
{
    const std::string iv = PatternBytes(32, 12);
    const std::string data = PatternBytes(16 * 5 + 7, 13);
    TGenericAes enc(cmABC, 2, kKey, iv), dec(cmABC, 2, kKey, iv);
    std::string c = Apply(enc, data, true);
    EXPECT_NE(c, data);
    EXPECT_EQ(Apply(dec, c, false), data);
    // Changing one plaintext block changes every ciphertext block after it.
    std::string altered = data;
    // Byte 20 lies in block 1, so block 0 must stay equal and blocks 1 to 4 must differ. The
    // 7-byte tail is not compared.
    altered[20] ^= 1;
    TGenericAes enc2(cmABC, 2, kKey, iv);
    std::string c2 = Apply(enc2, altered, true);
    EXPECT_EQ(c.substr(0, 16), c2.substr(0, 16));
    for (size_t blk = 1; blk < 5; ++blk)
        EXPECT_NE(c.substr(16 * blk, 16), c2.substr(16 * blk, 16)) << blk;
}

TEST(GenericModes, EcbLeavesATrailingPartialBlock)
{
    TGenericAes ecb(cmECB, 0, kKey, "");
    std::string data = kPlain.substr(0, 16) + "tail";
    std::string out = Apply(ecb, data, true);
    EXPECT_EQ(Hex(out.substr(0, 16)), "3ad77bb40d7a3660a89ecaf32466ef97");  // SP 800-38A F.1.1
    EXPECT_EQ(out.substr(16), "tail");
    // The same object can decrypt what it has just encrypted, since ECB has no vector that the
    // first call could have changed.
    EXPECT_EQ(Apply(ecb, out, false), data);
}

TEST(GenericModes, UnsupportedModesAndSegmentSizes)
{
    for (TCipherMode mode : {TCipherMode(4), TCipherMode(5), TCipherMode(8)}) {
        // Construction lies outside the try block: an unsupported mode is accepted here and
        // refused only when data is processed.
        TGenericAes c(mode, 1, kKey, kIv);
        char buf[16] = {};
        try {
            c.Encrypt(buf, 16);
            FAIL() << int(mode);
        } catch (const EAssertionFailed& e) {
            EXPECT_EQ(e.Message(), "Cipher mode not supported");
        }
    }
    // The top bit of the mode byte is not part of the mode.
    TGenericAes flagged(TCipherMode(0x80 | cmOFB), 1, kKey, kIv);
    EXPECT_EQ(Apply(flagged, kPlain, true), OpenSslCipher(EVP_aes_128_ofb(), kKey, kIv, kPlain));

    TGenericAes c(cmCFB, 1, kKey, kIv);
    // The setter returns the previous size, here the 16 given by the constructor. A size of 0
    // selects the whole block, again 16.
    EXPECT_EQ(c.SetSegmentSize(5), 16);
    EXPECT_EQ(c.SegmentSize(), 5);
    c.SetSegmentSize(0);
    EXPECT_EQ(c.SegmentSize(), 16);
    c.SetSegmentSize(16);
    EXPECT_EQ(c.SegmentSize(), 16);
    // In this mode the requested 99 is not kept and the size becomes 8.
    TGenericAes four(TCipherMode(4), 1, kKey, kIv, 99);
    EXPECT_EQ(four.SegmentSize(), 8);
}

TEST(GenericModes, VectorBufferAccessors)
{
    TGenericAes c(cmCBC, 2, kKey, PatternBytes(32, 1));
    EXPECT_EQ(c.GetVectorString(), PatternBytes(32, 1));
    char head[8];
    c.GetVectorBuf(head, 8);
    EXPECT_EQ(std::string(head, 8), PatternBytes(32, 1).substr(0, 8));
    // A short vector replaces the whole old one: 3 bytes are followed by 29 zeros up to the 32
    // bytes of two blocks, with nothing left of the earlier pattern.
    c.SetVectorString("abc");
    EXPECT_EQ(c.GetVectorString(), std::string("abc") + std::string(29, '\0'));
}

TEST(GenericModes, CloneFromForeignSourceIsRefused)
{
    TGenericAes foreign(cmCBC, 1, kKey, kIv);
    try {
        TRijndael_CTR::CreateClone(foreign);
        FAIL();
    } catch (const ECipherError& e) {
        EXPECT_EQ(e.Message(),
                  "CreateClone not implemented for class TRijndael_CTR with source TGenericAes");
    }
}

TEST(CipherHelpers, XorAndCounter)
{
    // 19 bytes are no multiple of 4, 8 or 16, so code that works in larger units must also get the
    // tail right.
    std::string a = PatternBytes(19, 1), b = PatternBytes(19, 2), x = a, y(19, '\0');
    XorBuffers(x.data(), b.data(), x.size());
    XorBuffers3(y.data(), a.data(), b.data(), y.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(static_cast<char>(a[i] ^ b[i]), x[i]);
        EXPECT_EQ(x[i], y[i]);
    }
    // The last byte is the lowest. Both FF bytes turn to 00 and carry into the 01, which becomes
    // 02.
    uint8_t ctr[4] = {0x00, 0x01, 0xFF, 0xFF};
    IncrementCounterBE(ctr, 4);
    EXPECT_EQ(Hex(ctr, 4), "00020000");
    // A counter of all ones wraps round to zero.
    uint8_t ones[3] = {0xFF, 0xFF, 0xFF};
    IncrementCounterBE(ones, 3);
    EXPECT_EQ(Hex(ones, 3), "000000");
}

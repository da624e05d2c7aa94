/*
 * Checks the Rijndael block cipher and its counter mode against published vectors, OpenSSL and
 * each other. The ECB class serves as the bare block cipher: it works on single blocks and refuses
 * stream calls. The CTR class encrypts any length in place and keeps its counter and its position
 * in the current block between calls, so results depend on the order of calls on one object.
 * Because the counter is raised before use, a fresh object starts its key stream with the
 * encryption of 1. The last test compares the processor's AES instructions with the table code.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "tech/crypt/Rijndael.h"
#include "tech/crypt/tests/CryptTestUtil.h"

namespace {

// 64 bytes, four whole blocks, so a run over this text raises the counter four times.
const std::string kSp800Plain =
    Unhex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
          "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");

// Works on its own copy of the data but on the caller's cipher, whose counter and position move
// on. Passing zero bytes returns the bare key stream.
std::string Ctr(TRijndael_CTR& cipher, std::string data)
{
    cipher.Encrypt(data.data(), static_cast<int32_t>(data.size()));
    return data;
}

// Returns the counter as 16 big-endian bytes. It is the value of the block in use, not of the next
// one.
std::string CounterOf(const TRijndael_CTR& cipher)
{
    std::string v(16, '\0');
    cipher.GetVectorBuf(v.data(), 16);
    return v;
}

}  // namespace

// FIPS-197, Appendix C.1 to C.3 (example vectors for 128-, 192- and 256-bit keys).
TEST(Rijndael, Fips197AppendixC)
{
    // The round count is the number of 32-bit key words plus 6: 4, 6 and 8 words give 10, 12 and
    // 14 rounds.
    struct {
        const char* key;
        const char* cipher;
        int rounds;
    } cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a", 10},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191",
         12},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "8ea2b7ca516745bfeafc49904b496089", 14},
    };
    const std::string plain = Unhex("00112233445566778899aabbccddeeff");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        std::string key = Unhex(c.key);
        TRijndael_ECB aes(key.data(), static_cast<int32_t>(key.size()));
        EXPECT_EQ(aes.Rounds(), c.rounds);

        // First the in-place calls, then the pair that writes to another buffer. The latter take
        // the destination first and must leave the source as it was, since plain is used again for
        // the next key.
        std::string block = plain;
        aes.EncryptBlock(block.data());
        EXPECT_EQ(Hex(block), c.cipher);
        aes.DecryptBlock(block.data());
        EXPECT_EQ(block, plain);

        std::string out(16, '\0'), back(16, '\0');
        aes.EncryptBlockToBuf(out.data(), plain.data());
        EXPECT_EQ(Hex(out), c.cipher);
        aes.DecryptBlockToBuf(back.data(), out.data());
        EXPECT_EQ(back, plain);
    }
}

TEST(Rijndael, RandomBlocksMatchOpenSsl)
{
    for (size_t keyLen : {16, 24, 32}) {
        std::string key = PatternBytes(keyLen, static_cast<uint32_t>(keyLen));
        std::string data = PatternBytes(16 * 50, 77);
        TRijndael_ECB aes(key.data(), static_cast<int32_t>(keyLen));
        std::string ours = data;
        // In ECB mode blocks do not depend on one another, so 50 single calls must equal one
        // OpenSSL call over the 800 bytes.
        for (size_t i = 0; i < ours.size(); i += 16)
            aes.EncryptBlock(ours.data() + i);
        const EVP_CIPHER* ecb = keyLen == 16   ? EVP_aes_128_ecb()
                                : keyLen == 24 ? EVP_aes_192_ecb()
                                               : EVP_aes_256_ecb();
        EXPECT_EQ(Hex(ours), Hex(OpenSslCipher(ecb, key, "", data))) << keyLen;
    }
}

TEST(Rijndael, ShortKeysArePaddedWithZerosAndBadSizesRefused)
{
    const std::string key10 = "0123456789";
    TRijndael_ECB a(key10.data(), 10);
    // Spells out the padding expected inside the constructor: 10 key bytes are followed by 6 zero
    // bytes to reach 16.
    std::string padded = key10 + std::string(6, '\0');
    TRijndael_ECB b(padded.data(), 16);
    std::string x = PatternBytes(16), y = x;
    a.EncryptBlock(x.data());
    b.EncryptBlock(y.data());
    EXPECT_EQ(x, y);
    EXPECT_EQ(a.Rounds(), 10);
    // A key between two sizes goes up to the larger one: 17 bytes become 24 with 12 rounds, 25
    // become 32 with 14. The temporary key bytes live until the end of the statement, long enough
    // for the constructor.
    EXPECT_EQ(TRijndael_ECB(PatternBytes(17).data(), 17).Rounds(), 12);
    EXPECT_EQ(TRijndael_ECB(PatternBytes(25).data(), 25).Rounds(), 14);

    const std::string big = PatternBytes(33);
    // 0 and -1 lie below the accepted range and 33 just above it. The buffer really holds 33
    // bytes, so even the largest size given matches the memory behind it.
    for (int32_t bad : {0, -1, 33}) {
        try {
            TRijndael_ECB c(big.data(), bad);
            FAIL() << bad;
        } catch (const ECipherError& e) {
            EXPECT_EQ(e.Message(), Format("Rijndael: Invalid key size - %d", bad));
        }
    }
}

TEST(Rijndael, ClassQueriesAndBareCipherRefusesStreams)
{
    const std::string key(16, 'k');
    TRijndael_ECB ecb(key.data(), 16);
    TRijndael_CTR ctr(key.data(), 16);
    EXPECT_EQ(ecb.BlockSize(), 16);
    EXPECT_EQ(ecb.Mode(), cmECB);
    EXPECT_EQ(ctr.Mode(), cmCTR);
    // The vector size is counted in blocks, not bytes: none for ECB, one for the counter.
    EXPECT_EQ(ecb.BlockVectorSize(), 0);
    EXPECT_EQ(ctr.BlockVectorSize(), 1);
    EXPECT_EQ(ecb.MinKeySize(), 16);
    EXPECT_EQ(ecb.MaxKeySize(), 32);
    EXPECT_STREQ(ctr.AlgorithmName(), "Rijndael");
    // These identifiers name AES in ECB mode by key length. Lookup needs an exact key size, so 20
    // gives null although the constructor pads such a key, and CTR has no identifier at all.
    EXPECT_STREQ(ecb.OID(16), "2.16.840.1.101.3.4.1.1");
    EXPECT_STREQ(ecb.OID(24), "2.16.840.1.101.3.4.1.21");
    EXPECT_STREQ(ecb.OID(32), "2.16.840.1.101.3.4.1.41");
    EXPECT_EQ(ecb.OID(20), nullptr);
    EXPECT_EQ(ctr.OID(16), nullptr);

    char buf[16] = {};
    // A block cipher without a mode has no rule for a stream of data, so even a length of exactly
    // one block is refused.
    EXPECT_THROW(ecb.Encrypt(buf, 16), EAssertionFailed);
    EXPECT_THROW(ecb.Decrypt(buf, 16), EAssertionFailed);
}

TEST(Rijndael, VectorSizeChecks)
{
    // With a vector size given, the buffer holds the vector first and the key after it, and the
    // size passed covers both.
    const std::string material = PatternBytes(48);
    EXPECT_THROW(TRijndael_ECB(material.data(), 32, 1), ECipherError);  // ECB has no vector
    try {
        TRijndael_CTR c(material.data(), 32, 2);
        FAIL();
    } catch (const ECipherError& e) {
        EXPECT_EQ(
            e.Message(),
            "The vector for TRijndael_CTR is 1 blocks. Cannot initialize with a 2 block vector.");
    }
    try {
        // The one vector block uses up all 16 bytes and leaves nothing for the key.
        TRijndael_CTR c(material.data(), 16, 1);
        FAIL();
    } catch (const ECipherError& e) {
        EXPECT_EQ(e.Message(),
                  "The block size for TRijndael_CTR is 16 bytes and the key is 16 bytes. "
                  "Cannot initialize with a 1 block vector.");
    }
    try {
        // After the vector 4 bytes would remain. Unlike a key given alone, such a short rest is
        // not padded: the minimum is 16 + 16 = 32 bytes.
        TRijndael_CTR c(material.data(), 20, 1);
        FAIL();
    } catch (const ECipherError& e) {
        EXPECT_EQ(e.Message(), "The minimum key and IV size for TRijndael_CTR is 32 bytes.");
    }
    try {
        // A negative vector size does not count as a bad number of blocks; it ends in the error
        // about SHA-1.
        TRijndael_CTR c(material.data(), 32, -1);
        FAIL();
    } catch (const ECipherError& e) {
        EXPECT_EQ(e.Message(),
                  "The implementation made an attempt to use a feature that requires SHA-1");
    }
}

// NIST SP 800-38A, F.5.1, F.5.3, F.5.5 (CTR-AES128/192/256.Encrypt). Our counter is
// incremented before use, so it is preset one below the initial counter block f0f1...feff.
TEST(RijndaelCtr, Sp800_38aF5)
{
    struct {
        const char* key;
        const char* cipher;
    } cases[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c",
         "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
         "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee"},
        {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
         "1abc932417521ca24f2b0459fe7e6e0b090339ec0aa6faefd5ccc2c6f4ce8e94"
         "1e36b26bd1ebc670d1bd1d665620abf74f78a7f6d29809585a97daec58c6b050"},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
         "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6"},
    };
    const std::string preset = Unhex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfefe");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        std::string key = Unhex(c.key);
        TRijndael_CTR enc(key.data(), static_cast<int32_t>(key.size()));
        enc.SetVectorBuf(preset.data(), 16);
        EXPECT_EQ(Hex(Ctr(enc, kSp800Plain)), c.cipher);
        // Four blocks raise the preset ending in fefe by 4, with a carry into the second-last
        // byte: fefe + 4 = ff02.
        EXPECT_EQ(Hex(CounterOf(enc)), "f0f1f2f3f4f5f6f7f8f9fafbfcfdff02");

        // The same, with the counter given in front of the key (vector size 1), decrypting.
        std::string material = preset + key;
        // The total size is 32, 40 or 48 bytes, from which the constructor must take off one block
        // to find the key length.
        TRijndael_CTR dec(material.data(), static_cast<int32_t>(material.size()), 1);
        std::string data = Unhex(c.cipher);
        // Decryption also runs the cipher forwards: the same key stream is combined with the data
        // by XOR, which undoes itself.
        dec.Decrypt(data.data(), static_cast<int32_t>(data.size()));
        EXPECT_EQ(data, kSp800Plain);
    }
}

TEST(RijndaelCtr, SplitCallsEqualOneCall)
{
    const std::string key = PatternBytes(16, 4), data = PatternBytes(100, 5);
    TRijndael_CTR whole(key.data(), 16);
    const std::string expected = Ctr(whole, data);
    TRijndael_CTR split(key.data(), 16);
    std::string got;
    size_t pos = 0;
    // The pieces add up to 100 bytes and meet the block limits in different ways: 1 and 15 fill a
    // block together, 16 is a whole one, 17 leaves one byte over, and 51 starts inside a block.
    for (size_t len : {1, 15, 16, 17, 51}) {
        got += Ctr(split, data.substr(pos, len));
        pos += len;
    }
    ASSERT_EQ(pos, data.size());
    EXPECT_EQ(got, expected);

    // Round trip with a second object; and the stream equals OpenSSL's AES-128-CTR from counter 1.
    TRijndael_CTR other(key.data(), 16);
    EXPECT_EQ(Ctr(other, expected), data);
    // OpenSSL uses the counter before raising it. To match an object that starts at 0 and raises
    // first, it has to begin at 1.
    std::string counter1(16, '\0');
    counter1[15] = 1;
    EXPECT_EQ(Hex(expected), Hex(OpenSslCipher(EVP_aes_128_ctr(), key, counter1, data)));
    // 100 bytes are six blocks and 4 bytes, so the next call would go on at byte 4 of the current
    // key stream block.
    EXPECT_EQ(split.Position(), 100 % 16);
}

TEST(RijndaelCtr, FirstKeystreamIsAesOfCounterOne)
{
    const std::string key = PatternBytes(16, 6);
    TRijndael_CTR ctr(key.data(), 16);
    EXPECT_EQ(CounterOf(ctr), std::string(16, '\0'));
    // Encrypting zero bytes shows the key stream itself, since XOR with zero changes nothing.
    std::string ks = Ctr(ctr, std::string(16, '\0'));
    TRijndael_ECB ecb(key.data(), 16);
    std::string one(16, '\0');
    one[15] = 1;
    ecb.EncryptBlock(one.data());
    EXPECT_EQ(ks, one);
}

TEST(RijndaelCtr, CounterWrapsAtAllOnesAndCarriesAcrossBytes)
{
    const std::string key = PatternBytes(16, 8);
    TRijndael_ECB ecb(key.data(), 16);
    struct {
        const char* before;
        const char* after;
    } cases[] = {
        {"ffffffffffffffffffffffffffffffff", "00000000000000000000000000000000"},
        {"00000000000000000000000000ffffff", "00000000000000000000000001000000"},
        {"7fffffffffffffffffffffffffffffff", "80000000000000000000000000000000"},
    };
    for (const auto& c : cases) {
        TRijndael_CTR ctr(key.data(), 16);
        std::string before = Unhex(c.before);
        // Each start value makes a single increment carry: through all 16 bytes and around to
        // zero, through the lowest three bytes into the fourth, or from the low end up to the top
        // byte.
        ctr.SetVectorBuf(before.data(), 16);
        std::string ks = Ctr(ctr, std::string(16, '\0'));
        EXPECT_EQ(Hex(CounterOf(ctr)), c.after);
        std::string expected = Unhex(c.after);
        // The key stream block must be the encryption of the counter after the increment, not of
        // the start value.
        ecb.EncryptBlock(expected.data());
        EXPECT_EQ(ks, expected);
    }
}

TEST(RijndaelCtr, ShortVectorIsZeroPaddedAndResetsPosition)
{
    const std::string key = PatternBytes(16, 9);
    TRijndael_CTR ctr(key.data(), 16);
    // The output does not matter here; the call leaves the cipher 5 bytes into a block, so the
    // reset below has something to clear.
    Ctr(ctr, std::string(5, 'x'));
    EXPECT_EQ(ctr.Position(), 5);
    // Two bytes fill the front of the vector, its most significant end, and the rest becomes zero.
    // The position returns to 0 as well; otherwise the next call would go on with key stream left
    // over from the old counter.
    ctr.SetVectorBuf("\x01\x02", 2);
    EXPECT_EQ(ctr.Position(), 0);
    EXPECT_EQ(Hex(CounterOf(ctr)), "01020000000000000000000000000000");
    std::string longer = PatternBytes(40);
    ctr.SetVectorBuf(longer.data(), 40);  // only the first block counts
    EXPECT_EQ(CounterOf(ctr), longer.substr(0, 16));
    EXPECT_EQ(ctr.GetVectorString(), longer.substr(0, 16));
}

TEST(RijndaelCtr, CloneContinuesTheKeystream)
{
    const std::string key = PatternBytes(32, 10), data = PatternBytes(70, 11);
    TRijndael_CTR a(key.data(), 32);
    // 21 bytes stop 5 bytes into the second block, so the clone has to take over the unfinished
    // key stream block and the position as well as the key and the counter.
    std::string first = Ctr(a, data.substr(0, 21));
    auto b = TRijndael_CTR::CreateClone(a);
    // Both objects encrypt the remaining 49 bytes. If they shared any state, the second call would
    // start where the first one ended and the results would differ.
    EXPECT_EQ(Ctr(a, data.substr(21)), Ctr(*b, data.substr(21)));
    // A bare cipher can be cloned from a CTR object too; its 14 rounds show that it received the
    // 32-byte key.
    auto bare = TRijndael_ECB::CreateClone(a);
    EXPECT_EQ(bare->Rounds(), 14);
}

// The AES instructions' counter mode against the tables', on every key size, on lengths that
// split blocks and on counters that carry across their halves and wrap.
TEST(RijndaelCtr, HardwareAndTablesAgree)
{
    if (!rijndael_hw::InUse())
        GTEST_SKIP() << "the processor has no AES instructions";
    // The middle value ends in eight bytes fffffffffffffffd, so the third increment carries into
    // the upper half, turning its ff into 0100. The last value wraps to zero at the first block.
    const std::string counters[] = {
        std::string(16, '\0'), Unhex("00000000000000fffffffffffffffffd"), std::string(16, '\xff')};
    const size_t lengths[] = {0, 1, 15, 16, 17, 63, 64, 65, 100, 1000, 4099};
    for (size_t keyLen : {16, 24, 32}) {
        const std::string key = PatternBytes(keyLen, static_cast<uint32_t>(keyLen) + 5);
        for (const std::string& start : counters) {
            const auto run = [&](bool hardware) {
                // Enable returns the previous setting, which is put back at the end of the run so
                // that other tests are unaffected. The switch comes before the constructor, so the
                // whole life of the cipher falls under one setting.
                const bool before = rijndael_hw::Enable(hardware);
                TRijndael_CTR cipher(key.data(), static_cast<int32_t>(keyLen));
                cipher.SetVectorBuf(start.data(), 16);
                std::string out;
                uint32_t seed = 1;
                // One cipher takes all lengths in turn, so each call starts where the last one
                // stopped: the 63-byte call begins at position 1 and the 1000-byte call at
                // position 5. The seeds restart with every run, which gives both runs the same
                // data.
                for (size_t length : lengths)
                    out += Ctr(cipher, PatternBytes(length, seed++));
                // The counter is compared as well, since matching output alone would not show a
                // wrong state left for the next call.
                out += CounterOf(cipher);
                rijndael_hw::Enable(before);
                return out;
            };
            EXPECT_EQ(Hex(run(true)), Hex(run(false))) << keyLen << " " << Hex(start);
        }
    }
}

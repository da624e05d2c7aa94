/*
 * Checks RIPEMD-160 against published digests and against OpenSSL, then the helpers that wipe and
 * compare memory. Published messages take three paths that must agree: a one-shot call, a hash
 * object fed in pieces, and a stream. Two stream classes play difficult sources: one hands out
 * fewer bytes than asked and can throw, the other returns -1 once its limit is reached. A hash
 * object goes through data, Done and digest in that order, and needs Reset before the next
 * message.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "tech/core/Streams.h"
#include "tech/crypt/SecUtils.h"
#include "tech/crypt/tests/CryptTestUtil.h"

namespace {

struct TDigestCase {
    std::string message;
    const char* digest;
};

std::string Repeat(const std::string& s, int n)
{
    std::string r;
    for (int i = 0; i < n; ++i)
        r += s;
    return r;
}

// Test vectors published by the designers of RIPEMD-160 (Dobbertin, Bosselaers, Preneel).
std::vector<TDigestCase> PublishedVectors()
{
    return {
        {"", "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
        {"a", "0bdc9d2d256b3ee9daae347be6f4dc835a467ffe"},
        {"abc", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
        {"message digest", "5d0689ef49d2fae572b881b123a85ffa21595f36"},
        {"abcdefghijklmnopqrstuvwxyz", "f71c27109c692c1b56bbdceb5b9d2865b3708dbc"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "12a053384a9c0c88e405a06c27dcf49ada62eb2b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "b0e20b6e3116640286ed3a87a5713079b21f5189"},
        {Repeat("1234567890", 8), "9b752e45573d4b39f4dbd3323cab82bf63326bfb"},
        {std::string(1000000, 'a'), "52783243c1697bdbe16d37f97f68f08325dc1528"},
    };
}

// Makes the hash carry a partly filled block from one call to the next. The last piece is cut to
// what is left: 80 bytes in pieces of 63 go in as 63 and 17. An empty message makes no HashData
// call and goes straight to Done. The piece size must not be zero, or the loop would not advance.
std::string HashInPieces(const std::string& message, size_t piece)
{
    TRipeMD160 hash;
    for (size_t i = 0; i < message.size(); i += piece)
        hash.HashData(message.data() + i,
                      static_cast<int64_t>(std::min(piece, message.size() - i)));
    // Null finishes the hash without copying the digest out; it is read from the object's state
    // instead.
    hash.Done(nullptr);
    return hash.GetDigestAsString();
}

// Serves its bytes in short reads and records what was asked for.
class TShortReadStream : public TStream {
public:
    // A negative failAt turns the failure off, because Read looks at it only from zero upwards.
    TShortReadStream(std::string data, int32_t maxRead, int64_t failAt = -1)
        : data_(std::move(data)), maxRead_(maxRead), failAt_(failAt)
    {}
    int32_t Read(void* buffer, int32_t count) override
    {
        // Recorded before the failure check, so a read that throws is listed too.
        requests.push_back(count);
        if (failAt_ >= 0 && pos_ >= failAt_)
            throw EReadError("disk gone");
        // The least of the request, the cap and the bytes left. With 10000 bytes, a cap of 1000
        // and position 9900, a request for 4096 returns 100, and the next one returns 0 as the end
        // of the data.
        int32_t n = static_cast<int32_t>(
            std::min<int64_t>({count, maxRead_, (int64_t)data_.size() - pos_}));
        std::memcpy(buffer, data_.data() + pos_, static_cast<size_t>(n));
        pos_ += n;
        return n;
    }
    int32_t Write(const void*, int32_t) override { return 0; }
    int64_t Seek(int64_t offset, int origin) override
    {
        pos_ = origin == soBeginning ? offset
               : origin == soCurrent ? pos_ + offset
                                     : (int64_t)data_.size() + offset;
        return pos_;
    }
    std::vector<int32_t> requests;

private:
    std::string data_;
    int32_t maxRead_;
    int64_t failAt_;
    int64_t pos_ = 0;
};

// Reports a system error (-1, as the file streams do) once failAt bytes have been read.
class TErrorAfterStream : public TStream {
public:
    TErrorAfterStream(std::string data, int64_t failAt) : data_(std::move(data)), failAt_(failAt) {}
    int32_t Read(void* buffer, int32_t count) override
    {
        // The count below is cut to what is left before failAt_: with a limit of 100, a request
        // for 4096 returns 100 bytes and the next one returns -1. failAt must not exceed the
        // data's size, since nothing else bounds the copy.
        if (pos_ >= failAt_)
            return -1;
        const auto n = static_cast<int32_t>(std::min<int64_t>(count, failAt_ - pos_));
        std::memcpy(buffer, data_.data() + pos_, static_cast<size_t>(n));
        pos_ += n;
        return n;
    }
    int32_t Write(const void*, int32_t) override { return 0; }
    int64_t Seek(int64_t, int) override { return pos_; }

private:
    std::string data_;
    int64_t failAt_;
    int64_t pos_ = 0;
};

}  // namespace

TEST(RipeMD160, PublishedVectorsAtOnceAndInPieces)
{
    for (const auto& c : PublishedVectors()) {
        // Only a prefix names the case, because the longest message has a million bytes.
        SCOPED_TRACE(c.message.substr(0, 20));
        EXPECT_EQ(Hex(DigestString(haRipeMD160, c.message)), c.digest);
        // The hash works on 64-byte blocks, so these sizes end pieces just before, on and just
        // after a block boundary, and 1 fills a block byte by byte.
        for (size_t piece : {1, 63, 64, 65})
            EXPECT_EQ(Hex(HashInPieces(c.message, piece)), c.digest) << "pieces of " << piece;
        TFastStringStream stream(c.message);
        EXPECT_EQ(Hex(DigestStream(haRipeMD160, stream)), c.digest);
    }
}

TEST(RipeMD160, EveryLengthAroundTheBlockBoundariesMatchesOpenSsl)
{
    // Lengths 55, 56 and 64 + 55.. exercise the one- and two-block finishes.
    const std::string data = PatternBytes(300);
    // Padding takes at least nine bytes, one marker and an eight-byte length: 55 bytes of data
    // just fill a block, 56 need a second one.
    for (size_t len = 0; len <= data.size(); ++len) {
        std::string m = data.substr(0, len);
        ASSERT_EQ(Hex(DigestString(haRipeMD160, m)), Hex(OpenSslRipeMD160(m))) << "length " << len;
    }
}

TEST(RipeMD160, ObjectLifecycle)
{
    // The constructor already takes data, so the count is 3 at once; Done sets it back to 0.
    TRipeMD160 hash("abc", 3);
    EXPECT_EQ(hash.ByteCount(), 3u);
    uint8_t digest[20];
    hash.Done(digest);
    EXPECT_EQ(hash.ByteCount(), 0u);
    EXPECT_EQ(Hex(digest, 20), "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc");
    // The state keeps the digest until Reset.
    EXPECT_EQ(hash.GetDigestAsString(), std::string(reinterpret_cast<char*>(digest), 20));
    hash.Reset();
    hash.HashData("a", 1);
    hash.Done(nullptr);
    EXPECT_EQ(Hex(hash.GetDigestAsString()), "0bdc9d2d256b3ee9daae347be6f4dc835a467ffe");

    // SetDigest / GetDigest round trip through the chaining state.
    uint8_t state[20];
    // The values run from 0 to 133 without a repeat, so swapped bytes or words would show.
    for (int i = 0; i < 20; ++i)
        state[i] = static_cast<uint8_t>(i * 7);
    hash.SetDigest(state);
    uint8_t back[20];
    hash.GetDigest(back);
    EXPECT_EQ(std::memcmp(state, back, 20), 0);

    EXPECT_THROW(hash.HashData("x", -1), EAssertionFailed);
}

TEST(RipeMD160, ClassQueries)
{
    THashClass cls = FindHashClass(haRipeMD160);
    ASSERT_EQ(cls, TRipeMD160::Class());
    EXPECT_EQ(cls->algorithm, 2);
    EXPECT_EQ(cls->digestSize, 20);
    // The same bytes stand before the digest in the EMSA3 encoding checked in MpIFTest, so
    // changing them changes signatures.
    EXPECT_EQ(Hex(cls->derPrefix, static_cast<size_t>(cls->derPrefixLength)),
              "3021300906052b2403020105000414");
    auto made = cls->create("abc", 3);
    made->Done(nullptr);
    EXPECT_EQ(Hex(made->GetDigestAsString()), "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc");
    EXPECT_EQ(made->Algorithm(), haRipeMD160);
    EXPECT_EQ(made->DigestSize(), 20);
    // The lookup answers null for an unknown number; the digest functions turn the same case into
    // EHashError.
    for (int a : {0, 1, 3, 255})
        EXPECT_EQ(FindHashClass(static_cast<THashAlgorithm>(a)), nullptr);
}

TEST(RipeMD160, UnknownAlgorithmRaisesInsteadOfEmptyDigest)
{
    TFastStringStream stream(std::string("abc"));
    EXPECT_THROW(DigestString(1, "abc"), EHashError);
    EXPECT_THROW(DigestStream(0, stream), EHashError);
    try {
        DigestString(7, "");
        FAIL();
    } catch (const EHashError& e) {
        EXPECT_EQ(e.Message(), "Unknown hash algorithm 7.");
    }
}

TEST(RipeMD160, DigestStreamReadsFromThePositionIn4096ByteRequests)
{
    const std::string data = PatternBytes(10000);
    TShortReadStream stream(data, 1000);  // short reads must not end the digest
    stream.Seek(100, soBeginning);
    EXPECT_EQ(DigestStream(haRipeMD160, stream), OpenSslRipeMD160(data.substr(100)));
    // After a short read of 1000 bytes the next request is again for a full 4096, not for the
    // missing 3096.
    for (int32_t r : stream.requests)
        EXPECT_EQ(r, 4096);

    TFastStringStream atEnd(data);
    // With nothing left to read the result is the digest of the empty message, as in the first
    // published vector.
    atEnd.Seek(0, soEnd);
    EXPECT_EQ(Hex(DigestStream(haRipeMD160, atEnd)), "9c1185a5c5e9fc54612808977ee8f548b2258d31");

    // Two reads of 4096 succeed, because the second starts at 4096, below the limit of 5000; the
    // third starts at 8192 and throws.
    TShortReadStream failing(data, 4096, 5000);
    EXPECT_THROW(DigestStream(haRipeMD160, failing), EReadError);
}

// A read error is not the end of the data: a digest of what came before it would pass for
// the digest of the whole.
TEST(RipeMD160, DigestStreamRaisesOnAReadErrorInsteadOfDigestingTheRest)
{
    const std::string data = PatternBytes(10000);
    // The error comes on the very first read, inside the first request, exactly after one full
    // request, and one byte before the end.
    for (int64_t failAt : {0, 100, 4096, 9999}) {
        TErrorAfterStream stream(data, failAt);
        try {
            DigestStream(haRipeMD160, stream);
            ADD_FAILURE() << "no error after " << failAt << " bytes";
        } catch (const EReadError& e) {
            EXPECT_EQ(e.Message(), "Stream read error") << failAt;
        }
    }

    // A folder opens for reading, but reading it fails (EISDIR).
    TFileStream folder(std::filesystem::temp_directory_path().string(), TFileStream::fmOpenRead);
    EXPECT_THROW(DigestStream(haRipeMD160, folder), EReadError);
}

TEST(SecretHelpers, WipeMemoryZeroesExactlyTheRange)
{
    uint8_t buf[16];
    std::memset(buf, 0x11, sizeof(buf));
    // Wipes bytes 4 to 11; the 11h bytes on both sides would show an overrun in either direction.
    WipeMemory(buf + 4, 8);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(buf[i], (i >= 4 && i < 12) ? 0 : 0x11) << i;
    // A length of zero or less must do nothing, rather than turn into a huge unsigned count.
    WipeMemory(buf, 0);
    WipeMemory(buf, -5);
    EXPECT_EQ(buf[0], 0x11);
}

TEST(SecretHelpers, ConstantTimeEqual)
{
    EXPECT_TRUE(ConstantTimeEqual(std::string("abc"), std::string("abc")));
    EXPECT_TRUE(ConstantTimeEqual(std::string(), std::string()));
    EXPECT_FALSE(ConstantTimeEqual(std::string("abc"), std::string("abd")));
    EXPECT_FALSE(ConstantTimeEqual(std::string("abc"), std::string("ab")));
    std::string a = DigestString(haRipeMD160, "x");
    // Changing one bit in each byte in turn shows that no position is skipped, the last included.
    for (size_t i = 0; i < a.size(); ++i) {
        std::string b = a;
        b[i] = static_cast<char>(b[i] ^ 0x80);
        EXPECT_FALSE(ConstantTimeEqual(a.data(), b.data(), a.size())) << i;
    }
    // With length 0 no byte is compared, so different data counts as equal.
    EXPECT_TRUE(ConstantTimeEqual("x", "y", 0));
}

/*
 * Tests the secure random generator: its byte stream, bounded integers, floats, bit-limited bytes
 * and seeding. The fixture tests pin a known seed and compare the output with blocks recomputed
 * through OpenSSL, while the others reset the generator and check ranges, failures and uniqueness.
 * The generator keeps its state between calls, so the order of draws within a test decides which
 * bytes the next expectation names.
 */
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "tech/crypt/SecureRandom.h"
#include "tech/crypt/tests/CryptTestUtil.h"

namespace {

// Writes the low byte first whatever the host's byte order: 0x0102 becomes 02 01 followed by six
// zero bytes.
std::string LE64(uint64_t v)
{
    std::string s(8, '\0');
    for (int i = 0; i < 8; ++i)
        s[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
    return s;
}

std::string Draw(int32_t n)
{
    std::string s(static_cast<size_t>(n), '\0');
    SecureRandomGenerate(s.data(), n);
    return s;
}

// The generator's construction, recomputed with OpenSSL: pool = RMD(seed || reseed 0), the
// seeding advances the output counter to 1, and block i = RMD(pool || counter).
class SecureRandomFixedSeed : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Seeding before each test restarts the stream, so a test can count blocks from 1 whatever
        // ran earlier.
        SecureRandomSeedForTesting(kSeed.data(), static_cast<int32_t>(kSeed.size()));
        pool_ = OpenSslRipeMD160(kSeed + LE64(0));
    }
    // Without this reset the fixed seed would carry over into tests that expect real seeding.
    void TearDown() override { SecureRandomResetForTesting(); }
    std::string Block(uint64_t counter) const { return OpenSslRipeMD160(pool_ + LE64(counter)); }

    const std::string kSeed = "fixed seed for the tests";
    std::string pool_;
};

// Stands for an entropy source that fails and leaves the buffer untouched.
bool FailingSource(void*, size_t)
{
    return false;
}

}  // namespace

TEST_F(SecureRandomFixedSeed, OutputFollowsTheConstruction)
{
    EXPECT_EQ(SecureRandomOutputCounterForTesting(), 1u);
    EXPECT_EQ(Hex(Draw(40)), Hex(Block(1) + Block(2)));
    EXPECT_EQ(SecureRandomOutputCounterForTesting(), 3u);  // 40 bytes: two blocks, nothing buffered
    EXPECT_EQ(Draw(20), Block(3));
    // An empty draw must not use up a block: the counter is 4 because of the 20-byte draw just
    // before it.
    EXPECT_EQ(Draw(0), "");
    EXPECT_EQ(SecureRandomOutputCounterForTesting(), 4u);
}

TEST_F(SecureRandomFixedSeed, BufferedRemainderIsUsedFirst)
{
    // The first draw makes block 1 and leaves 10 bytes over; the second takes exactly those, so
    // the counter moves only from 1 to 2.
    std::string twoCalls = Draw(10);
    twoCalls += Draw(10);
    EXPECT_EQ(twoCalls, Block(1));
    EXPECT_EQ(SecureRandomOutputCounterForTesting(), 2u);
    // 7 buffered from the next block, then a whole block, then 3 of a fresh one.
    std::string a = Draw(13);
    std::string b = Draw(30);
    EXPECT_EQ(a + b, Block(2) + Block(3) + Block(4).substr(0, 3));
    // Three bytes of block 4 are already gone, so 17 of its 20 remain and no new block is needed.
    EXPECT_EQ(Draw(17), Block(4).substr(3));
}

TEST_F(SecureRandomFixedSeed, IntAndFloatDrawFourBytes)
{
    // 0 and 1 draw nothing: the following bytes are still the first of the stream.
    EXPECT_EQ(SecureRandomInt(0), 0);
    EXPECT_EQ(SecureRandomInt(1), 0);
    EXPECT_EQ(SecureRandomInt(-5), 0);
    const std::string b1 = Block(1);
    // Reads four stream bytes as a little-endian number, which is how the generator is expected to
    // form its 32-bit values.
    auto r = [&](size_t at) {
        return uint32_t(uint8_t(b1[at])) | uint32_t(uint8_t(b1[at + 1])) << 8 |
               uint32_t(uint8_t(b1[at + 2])) << 16 | uint32_t(uint8_t(b1[at + 3])) << 24;
    };
    // The bound is applied by scaling instead of by remainder: a raw value of 0x80000000 with
    // bound 1000 gives 500. The largest raw value still lands below the bound.
    EXPECT_EQ(SecureRandomInt(1000), static_cast<int32_t>((uint64_t(r(0)) * 1000) >> 32));
    // The integer used bytes 0 to 3, so the float starts at byte 4. Dividing by 2^32 keeps it
    // below 1.
    EXPECT_DOUBLE_EQ(SecureRandomFloat(), r(4) / 4294967296.0);
    EXPECT_EQ(Draw(12), b1.substr(8));
}

TEST(SecureRandom, BoundsHold)
{
    SecureRandomResetForTesting();
    for (int32_t n : {2, 3, 7, 1000, 0x7FFFFFFF}) {
        for (int i = 0; i < 2000; ++i) {
            int32_t v = SecureRandomInt(n);
            ASSERT_GE(v, 0);
            ASSERT_LT(v, n);
        }
    }
    std::set<int32_t> seen;
    // With three equally likely values, the chance that 200 draws miss one is about 10^-35, so a
    // failure here points to a real bias.
    for (int i = 0; i < 200; ++i)
        seen.insert(SecureRandomInt(3));
    EXPECT_EQ(seen.size(), 3u);
    for (int i = 0; i < 2000; ++i) {
        double f = SecureRandomFloat();
        ASSERT_GE(f, 0.0);
        ASSERT_LT(f, 1.0);
    }
    EXPECT_THROW(SecureRandomGenerate(nullptr, -1), EAssertionFailed);
}

TEST(SecureRandom, RandomBitBytes)
{
    SecureRandomResetForTesting();
    bool sawOne = false;
    for (int i = 0; i < 64; ++i) {
        uint8_t buf[3] = {0xEE, 0xEE, 0xEE};
        // Nine bits need two bytes, and the odd bit goes into the first one, which can therefore
        // only be 0 or 1. The 0xEE in the third byte shows whether anything was written past the
        // end.
        RandomBitBytes(buf, 9);
        ASSERT_LE(buf[0], 1);
        sawOne |= buf[0] == 1;
        EXPECT_EQ(buf[2], 0xEE);  // two bytes only
    }
    EXPECT_TRUE(sawOne);
    bool sawHigh = false;
    for (int i = 0; i < 64; ++i) {
        uint8_t b[2] = {0, 0xEE};
        // Eight bits fill one byte with nothing masked off, so its top bit must turn up sooner or
        // later.
        RandomBitBytes(b, 8);
        sawHigh |= b[0] >= 0x80;
        EXPECT_EQ(b[1], 0xEE);
    }
    EXPECT_TRUE(sawHigh);
    uint8_t b;
    try {
        RandomBitBytes(&b, 0);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "HighBit must be non-zero.");
    }
}

TEST(SecureRandom, SeedingFailsClosedAndRetries)
{
    SecureRandomResetForTesting(FailingSource);
    char buf[8];
    EXPECT_THROW(SecureRandomGenerate(buf, 8), Exception);
    EXPECT_THROW(SecureRandomInt(10), Exception);  // still unseeded: tried again
    // A reset without an argument brings back the normal source, so the same call now succeeds.
    SecureRandomResetForTesting();
    EXPECT_NO_THROW(SecureRandomGenerate(buf, 8));
}

TEST(SecureRandom, SystemSeedCarriesProcessDataAndSystemEntropy)
{
    SecureRandomResetForTesting();
    std::string a = SecureRandomSystemSeedTextForTesting();
    std::string b = SecureRandomSystemSeedTextForTesting();
    EXPECT_NE(a, b);
    EXPECT_NE(
        a.find("." + std::to_string(getpid()) + "." + std::to_string(syscall(SYS_gettid)) + ".{"),
        std::string::npos)
        << a;
    // The braced identifier, then 32 bytes of system entropy as 64 hex digits.
    size_t brace = a.find('{');
    ASSERT_NE(brace, std::string::npos);
    // The identifier takes 38 characters with its braces, which puts the closing brace at offset
    // 37, a separator at 38 and the first hex digit at 39.
    EXPECT_EQ(a[brace + 37], '}');
    size_t hexStart = brace + 39;
    EXPECT_EQ(a.find('.', hexStart), hexStart + 64);
}

TEST(SecureRandom, SeparateSeedingsDifferAndThreadsNeverShareBytes)
{
    SecureRandomResetForTesting();
    std::string first = Draw(32);
    SecureRandomResetForTesting();
    EXPECT_NE(Draw(32), first);

    std::vector<std::string> results(4);
    std::vector<std::thread> threads;
    // The vector has its full size before any thread starts, and each thread appends to its own
    // string, so the generator is the only thing they share.
    for (size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&results, t] {
            for (int i = 0; i < 500; ++i)
                results[t] += Draw(8);
        });
    for (auto& th : threads)
        th.join();
    std::set<std::string> chunks;
    for (const auto& r : results)
        for (size_t i = 0; i < r.size(); i += 8)
            chunks.insert(r.substr(i, 8));
    // A set drops duplicates, so any 8 bytes handed out twice would make the count fall short of
    // 2000. A chance repeat has odds of roughly 1 in 10^13.
    EXPECT_EQ(chunks.size(), 4u * 500u);
}

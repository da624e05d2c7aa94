/*
 * Checks the streams and the one-call functions by round trips over shared samples and against
 * zlib itself. Compress and Decompress drive the stream classes in chosen chunk sizes, while
 * ZlibInflate and ZlibDeflate call zlib directly, so a mistake made alike in both directions still
 * shows. Further tests cover the source position afterwards, seeking, finishing, damaged input and
 * a destination that fails.
 */
#include <gtest/gtest.h>

#include "lib/zlib/ZlibStreams.h"
#include "testing/RandomBytes.h"

#include <zlib.h>

#include <functional>
#include <random>
#include <thread>

namespace {

// Appends words until n bytes are reached, then cuts to exactly n, possibly inside a multi-byte
// character, which does not matter for bytes. The fixed seed makes equal n give equal strings.
std::string TextLike(size_t n)
{
    static const char* words[] = {"вопрос ", "ответ ", "test ", "section ", "балл ", "\r\n"};
    std::mt19937 gen(11);
    std::string s;
    // The 6 below is the number of entries in words and has to follow it.
    while (s.size() < n)
        s += words[gen() % 6];
    s.resize(n);
    return s;
}

// Text, noise and zeros: the mix every size and chunking case runs over.
const std::vector<std::string>& Samples()
{
    // Built once, on the first call; the language guards that initialization, so the second thread
    // of the ZlibBytes test can call this too. Four of the six samples are larger than the
    // streams' 65536-byte buffer.
    static const std::vector<std::string> samples = {"",
                                                     "a",
                                                     TextLike(200000),
                                                     RandomBytes(100000, 5),
                                                     std::string(300000, '\0'),
                                                     TextLike(70000) + RandomBytes(70000, 6) +
                                                         std::string(70000, '\0')};
    return samples;
}

// The default chunk exceeds every sample, so the data goes out in one write; empty data means no
// write at all. A non-null crc turns the checksum on before the first byte.
std::string Compress(const std::string& data, TCompressionLevel level, bool raw,
                     int32_t chunk = 1 << 30, uint32_t* crc = nullptr)
{
    TFastMemoryStream dest;
    TCompressionStream z(level, dest, raw, false);
    if (crc != nullptr)
        z.EnableCrc32();
    for (size_t pos = 0; pos < data.size(); pos += static_cast<size_t>(chunk)) {
        const size_t n = std::min(data.size() - pos, static_cast<size_t>(chunk));
        z.WriteBuffer(data.data() + pos, static_cast<int32_t>(n));
    }
    EXPECT_EQ(z.Position(), static_cast<int64_t>(data.size()));
    // Needed before dest is read: the stream was created without finishOnDestroy, so its tail
    // arrives only here.
    z.Finish();
    if (crc != nullptr)
        *crc = z.GetCrc32();
    return dest.ToString();
}

// Goes on until a Read returns 0, so the stream has met its end, checked any trailer and moved the
// source back. An exception on damaged data passes to the caller.
std::string Decompress(TStream& source, bool raw, int32_t chunk = 65536, uint32_t* crc = nullptr)
{
    TDecompressionStream z(source, raw);
    if (crc != nullptr)
        z.EnableCrc32();
    std::string out;
    std::string buffer(static_cast<size_t>(chunk), '\0');
    for (;;) {
        const int32_t n = z.Read(buffer.data(), chunk);
        if (n == 0)
            break;
        out.append(buffer.data(), static_cast<size_t>(n));
    }
    EXPECT_EQ(z.Read(buffer.data(), chunk), 0);  // stays at the end
    EXPECT_EQ(z.Position(), static_cast<int64_t>(out.size()));
    if (crc != nullptr)
        *crc = z.GetCrc32();
    return out;
}

std::string Decompress(const std::string& compressed, bool raw, int32_t chunk = 65536)
{
    TFastStringStream source(compressed);
    return Decompress(source, raw, chunk);
}

uint32_t PlainCrc(const std::string& s)
{
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// zlib itself is the oracle for both formats.
std::string ZlibInflate(const std::string& compressed, bool raw, size_t expectedSize)
{
    z_stream zs{};
    EXPECT_EQ(inflateInit2(&zs, raw ? -15 : 15), Z_OK);
    // One byte more than expected: an output too long by one still fits, and total_out then shows
    // the wrong size.
    std::string out(expectedSize + 1, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    zs.avail_in = static_cast<uInt>(compressed.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(zs.avail_in, 0u);
    out.resize(zs.total_out);
    inflateEnd(&zs);
    return out;
}

// Here level is zlib's own number, not a TCompressionLevel. The output has deflateBound's size, so
// a single Z_FINISH call completes the stream.
std::string ZlibDeflate(const std::string& data, int level, bool raw)
{
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, raw ? -15 : 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// Gives text for both outcomes, so a call that fails to raise shows up as a mismatch with the
// expected message. Exceptions not derived from Exception pass through.
std::string Message(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Exception& e) {
        return e.Message();
    }
    return "(nothing raised)";
}

TEST(ZlibStreams, Crc32KnownAnswers)
{
    // Check value of CRC-32/ISO-HDLC for "123456789" (Greg Cook's CRC catalogue).
    EXPECT_EQ(UpdateCrc32(0, "123456789", 9), 0xCBF43926u);
    // The second call continues from the first result and must reach the CRC of the whole.
    EXPECT_EQ(UpdateCrc32(UpdateCrc32(0, "1234", 4), "56789", 5), 0xCBF43926u);
    EXPECT_EQ(UpdateCrc32(0, "", 0), 0u);
}

TEST(ZlibStreams, RoundTripsInBothFormatsAtEveryLevelAndChunking)
{
    for (const bool raw : {false, true}) {
        for (const TCompressionLevel level : {clNone, clFastest, clDefault, clMax}) {
            for (const std::string& data : Samples()) {
                // One write for everything, many tiny writes, and writes larger than the
                // 65536-byte buffer.
                for (const int32_t chunk : {1 << 30, 7, 70000}) {
                    if (chunk == 7 && data.size() > 100000)
                        continue;  // byte-sized writes of the big samples add nothing but time
                    SCOPED_TRACE(testing::Message()
                                 << "raw=" << raw << " level=" << level << " size=" << data.size()
                                 << " chunk=" << chunk);
                    uint32_t writtenCrc = 0;
                    const std::string packed = Compress(data, level, raw, chunk, &writtenCrc);
                    EXPECT_EQ(writtenCrc, PlainCrc(data));
                    EXPECT_TRUE(ZlibInflate(packed, raw, data.size()) == data);

                    TFastStringStream source(packed);
                    uint32_t readCrc = 0;
                    // The read size is derived from the write size: 7 gives 3, 70000 gives 4464 +
                    // 1 = 4465, and 1 << 30, a multiple of 65536, gives 1, so that case reads byte
                    // by byte.
                    EXPECT_TRUE(Decompress(source, raw, chunk == 7 ? 3 : chunk % 65536 + 1,
                                           &readCrc) == data);
                    EXPECT_EQ(readCrc, PlainCrc(data));
                }
            }
        }
    }
}

TEST(ZlibStreams, ReadsWhatZlibItselfWrote)
{
    for (const bool raw : {false, true})
        for (const std::string& data : Samples())
            for (const int level : {0, 1, 6, 9})
                EXPECT_TRUE(Decompress(ZlibDeflate(data, level, raw), raw) == data)
                    << "raw=" << raw << " level=" << level << " size=" << data.size();
}

TEST(ZlibStreams, EmptyInputGivesAValidStreamOfNothing)
{
    const std::string raw = Compress("", clDefault, true);
    // These bits are one last block with fixed codes that holds just the end marker. The explicit
    // length is needed because the literal contains a zero byte.
    EXPECT_EQ(raw, std::string("\x03\x00", 2));
    const std::string wrapped = Compress("", clDefault, false);
    // Two header bytes, the two bytes above and four bytes of Adler-32.
    EXPECT_EQ(wrapped.size(), 8u);
    EXPECT_EQ(static_cast<uint8_t>(wrapped[0]), 0x78);
    EXPECT_EQ(Decompress(raw, true), "");
    EXPECT_EQ(Decompress(wrapped, false), "");
}

TEST(ZlibStreams, SourceIsLeftRightAfterTheCompressedData)
{
    for (const bool raw : {false, true}) {
        for (const std::string& data : Samples()) {
            const std::string packed = Compress(data, clDefault, raw);
            TFastMemoryStream source;
            // The trailer directly follows the packed data, so a 65536-byte read can take it in as
            // well; the position below is then right only if the stream moved the source back.
            WriteStreamRawString(source, packed + "TRAILER");
            source.Seek(0, soBeginning);
            EXPECT_TRUE(Decompress(source, raw) == data);
            EXPECT_EQ(source.Position(), static_cast<int64_t>(packed.size()));
            EXPECT_EQ(ReadStreamTail(source), "TRAILER");
        }
    }
}

TEST(ZlibStreams, WithoutRewindTheBytesReadAheadAreCounted)
{
    const std::string packed = Compress(TextLike(1000), clDefault, true);
    TFastStringStream source(packed + "12345");
    TDecompressionStream z(source, true, false);
    char buffer[2000];
    // With room for 2000 bytes, this one Read runs on past the 1000th byte to the end of the
    // stream, which the next two checks rely on.
    EXPECT_EQ(z.Read(buffer, sizeof buffer), 1000);
    EXPECT_TRUE(z.EndReached());
    EXPECT_EQ(z.UnusedInput(), 5);
    // The source stays behind the five extra bytes, as nothing was moved back.
    EXPECT_EQ(source.Position(), static_cast<int64_t>(packed.size() + 5));
}

TEST(ZlibStreams, DecompressionSeeksForwardOnly)
{
    const std::string data = TextLike(50000);
    TFastStringStream source(Compress(data, clDefault, false));
    TDecompressionStream z(source, false);
    // Seek returns the position in uncompressed bytes; the ten bytes read next show that exactly
    // 10000 were skipped.
    EXPECT_EQ(z.Seek(10000, soCurrent), 10000);
    char buffer[10];
    z.ReadBuffer(buffer, 10);
    EXPECT_EQ(std::string(buffer, 10), data.substr(10000, 10));
    // The ten bytes read have moved the position to 10010, so 9990 are skipped here.
    EXPECT_EQ(z.Seek(20000, soBeginning), 20000);
    EXPECT_EQ(z.Seek(0, soCurrent), 20000);
    z.ReadBuffer(buffer, 10);
    EXPECT_EQ(std::string(buffer, 10), data.substr(20000, 10));

    // At 20010 the first two targets lie 1 and 20010 bytes back, and soEnd is not a supported
    // origin.
    for (const auto& [offset, origin] :
         std::vector<std::pair<int64_t, int>>{{-1, soCurrent}, {0, soBeginning}, {0, soEnd}}) {
        // The init captures copy the values, since C++17 does not let a lambda capture structured
        // bindings by name.
        EXPECT_EQ(Message([&, o = offset, g = origin] { z.Seek(o, g); }),
                  "Invalid stream operation");
    }
    // Only 50000 bytes exist, so discarding runs out of data. This uses up the stream and
    // therefore follows the checks that still read from it.
    EXPECT_THROW(z.Seek(1000000, soCurrent), EReadError);
    EXPECT_THROW(z.Write(buffer, 1), EDecompressionError);
    EXPECT_THROW(z.Size(), EZlibError);
}

TEST(ZlibStreams, CompressionOnlyTellsItsPosition)
{
    // Declared before z and so destroyed after it: z finishes on destruction and still writes to
    // dest then.
    TFastMemoryStream dest;
    TCompressionStream z(clFastest, dest, false, true);
    z.WriteBuffer("abc", 3);
    // Three uncompressed bytes, however many compressed ones have reached dest.
    EXPECT_EQ(z.Seek(0, soCurrent), 3);
    char buffer[4];
    EXPECT_EQ(Message([&] { z.Seek(1, soCurrent); }), "Invalid stream operation");
    EXPECT_EQ(Message([&] { z.Seek(0, soBeginning); }), "Invalid stream operation");
    EXPECT_EQ(Message([&] { z.Read(buffer, 1); }), "Invalid stream operation");
    EXPECT_THROW(z.Read(buffer, 1), ECompressionError);
    EXPECT_THROW(z.GetCrc32(), EAssertionFailed);  // never enabled
}

TEST(ZlibStreams, FinishingOnDestroyOrByHand)
{
    const std::string data = TextLike(100000);
    TFastMemoryStream finishedOnDestroy;
    {
        // The destructor writes the end of the stream, so the data is complete only after the
        // closing brace of this scope.
        TCompressionStream z(clDefault, finishedOnDestroy, false, true);
        z.WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
    }
    EXPECT_TRUE(Decompress(finishedOnDestroy.ToString(), false) == data);

    TFastMemoryStream byHand;
    {
        TCompressionStream z(clDefault, byHand, false, false);
        z.WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
        z.Finish();
        const int64_t size = byHand.Size();
        z.Finish();  // writes nothing more
        EXPECT_EQ(byHand.Size(), size);
    }
    // Both ways run the same Finish, so equal input and level give equal bytes.
    EXPECT_EQ(byHand.ToString(), finishedOnDestroy.ToString());

    TFastMemoryStream unfinished;
    {
        // Finished neither by hand nor on destruction, so the tail is lost and reading runs out of
        // source before zlib reports the end.
        TCompressionStream z(clDefault, unfinished, false, false);
        z.WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
    }
    EXPECT_EQ(Message([&] { Decompress(unfinished.ToString(), false); }), "Decompression error.");
}

TEST(ZlibStreams, DamagedOrTruncatedInputFailsOnTheReadThatMeetsIt)
{
    const std::string data = TextLike(300000) + RandomBytes(100000, 9);
    const std::string packed = Compress(data, clDefault, false);
    // Cutting 4 bytes removes just the Adler-32 trailer: the data still comes out, and only the
    // missing end raises the error. The changed last byte belongs to that trailer too, while the
    // change at 100 hits an earlier part of the stream.
    const struct {
        const char* what;
        std::string input;
    } cases[] = {
        {"truncated", packed.substr(0, packed.size() / 2)},
        {"no trailer", packed.substr(0, packed.size() - 4)},
        {"empty", ""},
        {"garbage", RandomBytes(1000, 2)},
        {"bad checksum",
         packed.substr(0, packed.size() - 1) + static_cast<char>(packed.back() ^ 1)},
        {"flipped byte",
         packed.substr(0, 100) + static_cast<char>(packed[100] ^ 0x55) + packed.substr(101)},
    };
    for (const auto& c : cases) {
        // An exception of another type is not caught below and fails the test.
        try {
            Decompress(c.input, false);
            ADD_FAILURE() << c.what << ": nothing raised";
        } catch (const EDecompressionError& e) {
            EXPECT_EQ(e.Message(), "Decompression error.") << c.what;
        }
    }
}

// A destination that takes limit bytes and then refuses.
class TFullDisk : public TStream {
public:
    explicit TFullDisk(int64_t limit) : limit_(limit) {}
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void*, int32_t count) override
    {
        // Takes what still fits: with a limit of 100000, a first block of 65536 goes in whole and
        // a second one gets only 34464. Once full, Write returns 0.
        const int64_t n = std::min<int64_t>(count, limit_ - written_);
        written_ += n;
        return static_cast<int32_t>(n);
    }
    int64_t Seek(int64_t, int) override { return written_; }

private:
    int64_t limit_;
    int64_t written_ = 0;
};

TEST(ZlibStreams, AFailingDestinationIsReported)
{
    // Noise hardly compresses, so the output stays near 500000 bytes and overruns the limit of
    // 100000.
    const std::string data = RandomBytes(500000, 1);
    TFullDisk disk(100000);
    // Without finishOnDestroy the destructor does not try to write to the full destination again.
    TCompressionStream z(clDefault, disk, true, false);
    EXPECT_THROW(
        {
            z.WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
            z.Finish();
        },
        EWriteError);
}

}  // namespace

TEST(ZlibBytes, RoundTripAtEveryLevelOnEveryThreadAndReadWhatZlibWrote)
{
    const auto roundTrips = [] {
        for (const std::string& data : Samples()) {
            // Neighbouring calls differ in level, so each DeflateBytes here sets its compressor up
            // anew, while the thread's inflater is only reset after its first use.
            for (TCompressionLevel level : {clNone, clFastest, clDefault, clMax}) {
                const std::string packed = DeflateBytes(data, level);
                EXPECT_EQ(ZlibInflate(packed, false, data.size()), data) << level;
                EXPECT_EQ(InflateBytes(packed, data.size()), data) << level;
            }
            EXPECT_EQ(InflateBytes(ZlibDeflate(data, 9, false), data.size()), data);
        }
    };
    roundTrips();
    std::thread other(roundTrips);  // a compressor of its own
    // Must run before other goes out of scope, because destroying a joinable std::thread
    // terminates the program.
    other.join();
}

TEST(ZlibBytes, AnythingButExactlyTheAnnouncedStreamIsRefused)
{
    const std::string data = TextLike(200000);
    const std::string packed = DeflateBytes(data, clDefault);
    const std::string bomb = DeflateBytes(std::string(10'000'000, '\0'), clMax);
    // One byte short, and the 200000th byte lands in InflateBytes' spare byte; one more, and the
    // stream ends before 200001. The huge size is never allocated, since the result grows by at
    // most 65536 per step. The zeros fail at byte 1001. Empty input fails even for size 0, because
    // nothing at all still packs into a complete stream.
    const struct {
        const char* what;
        std::string input;
        size_t size;
    } cases[] = {
        {"one byte short", packed, data.size() - 1},
        {"one byte more", packed, data.size() + 1},
        {"huge size", packed, size_t{1} << 40},
        {"ten megabytes of zeros announced as a kilobyte", bomb, 1000},
        {"truncated", packed.substr(0, packed.size() / 2), data.size()},
        {"no checksum", packed.substr(0, packed.size() - 4), data.size()},
        {"bad checksum", packed.substr(0, packed.size() - 1) + static_cast<char>(packed.back() ^ 1),
         data.size()},
        {"bytes behind", packed + "x", data.size()},
        {"raw deflate", ZlibDeflate(data, 6, true), data.size()},
        {"empty", "", 0},
        {"garbage", RandomBytes(1000, 2), 1000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Message([&] { InflateBytes(c.input, c.size); }), "Decompression error.")
            << c.what;
    // A failure leaves nothing behind for the thread's next buffer.
    EXPECT_EQ(InflateBytes(packed, data.size()), data);

    // Every byte of a small stream changed in turn: refused or, where the change still makes
    // a valid stream, exactly the announced size.
    const std::string small = DeflateBytes(TextLike(300), clDefault);
    for (size_t at = 0; at < small.size(); ++at) {
        std::string bytes = small;
        // The mask flips two bits of this byte; the copy above keeps the changes from adding up.
        bytes[at] = static_cast<char>(bytes[at] ^ 0x21);
        try {
            // Only the size is compared, not the content. An exception other than
            // EDecompressionError would fail the test.
            EXPECT_EQ(InflateBytes(bytes, 300).size(), 300u);
        } catch (const EDecompressionError&) {}
    }
}

// Memory, string and chained streams.

#include <gtest/gtest.h>

#include "tech/core/Streams.h"
#include "tech/core/tests/StreamsTestStreams.h"
#include "testing/Sanitizers.h"

#include <algorithm>
#include <functional>
#include <vector>

using namespace streams_test;

namespace {

// Checks the in-memory streams by content, position and, for TFastMemoryStream, block layout. The
// cases write and read back patterns around multiples of kBlock, where a block is added, dropped
// or trimmed. Seeking differs by class: TFastMemoryStream accepts positions past its end, the
// fixed and string streams stop at theirs, and a chain refuses to seek at all. Out-of-range seeks
// raise EAssertionFailed, while a Write that lacks room returns a short count, which WriteBuffer
// turns into EWriteError.
constexpr int32_t kBlock = TFastMemoryStream::kBlockSize;
constexpr int32_t kFirstBlock = 256;  // a new stream's first block

// Rewinds first, so the result does not depend on where the caller left the stream, and leaves the
// position at the end. It needs a stream that can seek and report its size, so it does not work on
// a TChainedStream.
std::string ReadAll(TStream& s)
{
    s.SetPosition(0);
    std::string out(static_cast<size_t>(s.Size()), '\0');
    s.ReadBuffer(out.data(), static_cast<int32_t>(out.size()));
    return out;
}

}  // namespace

// A short stream takes a short block; field by field it doubles up to a whole block, then
// whole blocks follow, and nothing written is lost on the way.
TEST(FastMemoryStream, FirstBlockGrowsFromSmall)
{
    TFastMemoryStream s;
    WriteStreamBoolean(s, true);
    EXPECT_EQ(s.BlockCount(), 1u);
    EXPECT_EQ(s.LastBlockCapacity(), kFirstBlock);

    const std::string data = Pattern(2 * kBlock + 5, 11);
    // Dropping to size 0 gives up the block made above, so the growth recorded below starts again
    // from the smallest capacity.
    s.SetSize(0);
    std::vector<int32_t> capacities;
    for (size_t off = 0; off < data.size(); off += 7) {
        const auto n = static_cast<int32_t>(std::min<size_t>(7, data.size() - off));
        s.WriteBuffer(data.data() + off, n);
        // Capacities are recorded only while there is one block. After that LastBlockCapacity
        // describes a later block and would spoil the doubling sequence.
        if (s.BlockCount() == 1 &&
            (capacities.empty() || capacities.back() != s.LastBlockCapacity()))
            capacities.push_back(s.LastBlockCapacity());
    }
    EXPECT_EQ(s.ToString(), data);
    // Two full blocks and a third for the 5 bytes left over.
    EXPECT_EQ(s.BlockCount(), 3u);
    ASSERT_FALSE(capacities.empty());
    EXPECT_EQ(capacities.front(), kFirstBlock);
    EXPECT_EQ(capacities.back(), kBlock);
    // The last step is left out, because growth ends at kBlock whether or not that is an exact
    // doubling.
    for (size_t i = 1; i + 1 < capacities.size(); ++i)
        EXPECT_EQ(capacities[i], 2 * capacities[i - 1]) << i;

    // A first write larger than the least block takes what it needs at once.
    TFastMemoryStream big;
    big.WriteBuffer(data.data(), 1000);
    // Exactly 1000, not 1024 as doubling from 256 would give.
    EXPECT_EQ(big.LastBlockCapacity(), 1000);
    EXPECT_EQ(big.ToString(), data.substr(0, 1000));
}

// Walks the size across one block edge in both directions: exactly full, one byte over, then cut
// back.
TEST(FastMemoryStream, BlockEdges)
{
    TFastMemoryStream s;
    EXPECT_EQ(s.Size(), 0);
    EXPECT_EQ(s.BlockCount(), 0u);

    const std::string data = Pattern(kBlock + 1);
    s.WriteBuffer(data.data(), kBlock);
    EXPECT_EQ(s.Size(), kBlock);
    EXPECT_EQ(s.BlockCount(), 1u);
    EXPECT_EQ(s.LastBlockCapacity(), kBlock);
    const char* first = s.BlockData(0);

    s.WriteBuffer(data.data() + kBlock, 1);
    EXPECT_EQ(s.Size(), kBlock + 1);
    EXPECT_EQ(s.BlockCount(), 2u);
    EXPECT_EQ(s.BlockData(0), first);  // growing never moves what was written
    EXPECT_EQ(s.ToString(), data);

    // Cutting the one extra byte drops the second block and pulls the position back from kBlock +
    // 1 to the new end.
    s.SetSize(kBlock);
    EXPECT_EQ(s.BlockCount(), 1u);
    EXPECT_EQ(s.Position(), kBlock);
    EXPECT_EQ(s.ToString(), data.substr(0, kBlock));

    // A write straddling the edge lands in both blocks.
    s.SetPosition(kBlock - 3);
    s.WriteBuffer("ABCDEF", 6);
    // Three bytes overwrite the end of the first block and three extend the stream, so the size
    // grows by 3 and not by 6.
    EXPECT_EQ(s.Size(), kBlock + 3);
    s.SetPosition(kBlock - 3);
    char back[6];
    s.ReadBuffer(back, 6);
    EXPECT_EQ(std::string(back, 6), "ABCDEF");

    s.SetSize(0);
    EXPECT_EQ(s.BlockCount(), 0u);
    EXPECT_EQ(s.Position(), 0);
}

TEST(FastMemoryStream, GrowthNeverCopies)
{
    TFastMemoryStream s;
    const std::string head = Pattern(3 * kBlock + 100);
    s.WriteBuffer(head.data(), static_cast<int32_t>(head.size()));
    // The fourth block holds just 100 bytes of head. Its address is kept too, so it must take the
    // following writes without being reallocated.
    std::vector<const char*> blocks;
    for (size_t i = 0; i < s.BlockCount(); ++i)
        blocks.push_back(s.BlockData(i));
    const std::string tail = Pattern(1 << 20, 7);
    // 1048576 bytes in steps of 1000 leave a last piece of 576, which is why the count goes
    // through std::min.
    for (size_t off = 0; off < tail.size(); off += 1000)
        s.WriteBuffer(tail.data() + off,
                      static_cast<int32_t>(std::min<size_t>(1000, tail.size() - off)));
    for (size_t i = 0; i < blocks.size(); ++i)
        EXPECT_EQ(s.BlockData(i), blocks[i]) << i;
    EXPECT_EQ(s.ToString(), head + tail);
    // Rounded-up division: each block but the last must be full, so small appends leave no gaps
    // between blocks.
    EXPECT_EQ(s.BlockCount(),
              static_cast<size_t>((head.size() + tail.size() + kBlock - 1) / kBlock));
}

TEST(FastMemoryStream, SeekBeyondEnd)
{
    TFastMemoryStream s;
    s.WriteBuffer("abc", 3);
    // Seeking past the end moves the position alone; the size stays 3 until something is written
    // there.
    EXPECT_EQ(s.Seek(100, soBeginning), 100);
    char c;
    EXPECT_EQ(s.Read(&c, 1), 0);  // beyond the end: nothing, no error
    EXPECT_EQ(s.Size(), 3);
    s.WriteBuffer("Z", 1);
    EXPECT_EQ(s.Size(), 101);
    EXPECT_EQ(s.Position(), 101);
    // The write at 100 makes the size 101. The two ends are checked, while the content of the gap
    // from 3 to 99 is left unasserted.
    EXPECT_EQ(s.ToString().substr(0, 3), "abc");
    EXPECT_EQ(s.ToString().back(), 'Z');

    EXPECT_EQ(s.Seek(-1, soEnd), 100);
    EXPECT_EQ(s.Seek(-50, soCurrent), 50);
    // The limit itself is a valid position, even though no byte can be stored there.
    EXPECT_EQ(s.Seek(TFastMemoryStream::kMaxSize, soBeginning), TFastMemoryStream::kMaxSize);
    // Zero and negative counts return 0 and do not raise, here with the position still at the
    // limit.
    EXPECT_EQ(s.Write("x", 0), 0);
    EXPECT_EQ(s.Write("x", -1), 0);
}

TEST(FastMemoryStream, ReleaseUnusedMemoryKeepsContent)
{
    TFastMemoryStream s;
    const std::string data = Pattern(kBlock + 10);
    s.WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
    s.ReleaseUnusedMemory();
    // The second block holds 10 bytes and is cut to exactly that; the full first block has nothing
    // to give back.
    EXPECT_EQ(s.LastBlockCapacity(), 10);
    EXPECT_EQ(s.ToString(), data);

    // Growing again first restores the trimmed block to a full one, then adds blocks.
    const std::string more = Pattern(kBlock, 3);
    s.WriteBuffer(more.data(), kBlock);
    // kBlock + 10 + kBlock bytes need two full blocks and a third for the last 10.
    EXPECT_EQ(s.BlockCount(), 3u);
    EXPECT_EQ(s.ToString(), data + more);

    s.SetSize(5);
    s.ReleaseUnusedMemory();
    EXPECT_EQ(s.LastBlockCapacity(), 5);
    s.WriteBuffer("!", 1);  // position was clamped to 5
    EXPECT_EQ(s.ToString(), data.substr(0, 5) + "!");
}

TEST(FastMemoryStream, WriteIsClampedAtTheSizeLimit)
{
    // Writing across 2^31-1 stores what fits and reports the shorter count, so WriteBuffer
    // raises instead of copying past the limit.
    if (OX_THREAD_SANITIZER)
        GTEST_SKIP() << "2 GiB under the thread sanitizer's shadow memory takes many minutes";
    TFastMemoryStream s;
    s.Seek(TFastMemoryStream::kMaxSize - 2, soBeginning);
    EXPECT_EQ(s.Write("abcde", 5), 2);
    EXPECT_EQ(s.Size(), TFastMemoryStream::kMaxSize);
    EXPECT_EQ(s.Position(), TFastMemoryStream::kMaxSize);
    // At the limit Write keeps returning 0, and WriteBuffer is what turns the short count into an
    // exception.
    EXPECT_EQ(s.Write("abcde", 5), 0);
    EXPECT_THROW(s.WriteBuffer("abcde", 5), EWriteError);
    s.Seek(-2, soEnd);
    char back[2];
    s.ReadBuffer(back, 2);
    EXPECT_EQ(std::string(back, 2), "ab");
    s.SetSize(0);
}

// Size and position are both 3, so an offset of -4 from either gives -1, the nearest position that
// must be refused.
TEST(FastMemoryStream, Preconditions)
{
    TFastMemoryStream s;
    s.WriteBuffer("abc", 3);
    EXPECT_THROW(s.Seek(-1, soBeginning), EAssertionFailed);
    EXPECT_THROW(s.Seek(-4, soEnd), EAssertionFailed);
    EXPECT_THROW(s.Seek(-4, soCurrent), EAssertionFailed);
    EXPECT_THROW(s.Seek(0, 3), EAssertionFailed);
    EXPECT_THROW(s.Seek(TFastMemoryStream::kMaxSize, soEnd), EAssertionFailed);
    // Adding 3 to INT64_MAX would overflow, so the range check has to refuse it without relying on
    // a wrapped sum.
    EXPECT_THROW(s.Seek(INT64_MAX, soCurrent), EAssertionFailed);
    EXPECT_THROW(s.SetSize(-1), EAssertionFailed);
    EXPECT_THROW(s.SetSize(TFastMemoryStream::kMaxSize + 1), EAssertionFailed);
    // Refused calls must leave position and content as they were.
    EXPECT_EQ(s.Position(), 3);
    EXPECT_EQ(s.ToString(), "abc");
}

TEST(FixedMemoryStream, ShortensWritesAtItsEnd)
{
    // The buffer is two bytes longer than the stream is told, so a write past its end would show
    // up in the last two zeros.
    char buffer[8] = {};
    TFixedMemoryStream s(buffer, 6);
    EXPECT_EQ(s.Write("abcd", 4), 4);
    EXPECT_EQ(s.Write("efgh", 4), 2);  // silently shortened
    EXPECT_EQ(std::string(buffer, 8), std::string("abcdef\0\0", 8));
    EXPECT_THROW(s.WriteBuffer("x", 1), EWriteError);
    s.SetPosition(2);
    char back[8];
    // Asking for 8 from position 2 of 6 returns the 4 bytes that are left.
    EXPECT_EQ(s.Read(back, 8), 4);
    EXPECT_EQ(std::string(back, 4), "cdef");
    EXPECT_EQ(s.Read(back, 8), 0);

    // Given just a size, the stream supplies its own memory, and that memory starts zeroed.
    TFixedMemoryStream owned(3);
    EXPECT_EQ(ReadAll(owned), std::string(3, '\0'));
    // ReadAll left the position at the end, where WriteBuffer would raise for lack of room.
    owned.SetPosition(0);
    owned.WriteBuffer("xyz", 3);
    EXPECT_EQ(std::string(owned.Memory(), 3), "xyz");
}

// The position may equal the size, 10, but not pass it, unlike in TFastMemoryStream.
TEST(FixedMemoryStream, SeekStaysInside)
{
    TFixedMemoryStream s(10);
    EXPECT_EQ(s.Seek(10, soBeginning), 10);
    EXPECT_EQ(s.Seek(-3, soEnd), 7);
    EXPECT_EQ(s.Seek(-7, soCurrent), 0);
    EXPECT_THROW(s.Seek(11, soBeginning), EAssertionFailed);
    EXPECT_THROW(s.Seek(1, soEnd), EAssertionFailed);
    EXPECT_THROW(s.Seek(-1, soCurrent), EAssertionFailed);
    EXPECT_THROW(TFixedMemoryStream(-1), EAssertionFailed);
    EXPECT_THROW(TFixedMemoryStream(nullptr, -1), EAssertionFailed);
}

TEST(FastStringStream, ReadsAndSeeks)
{
    auto data = std::make_shared<const std::string>("Съешь");
    TFastStringStream s(data);
    // Sizes and offsets count bytes, not letters: five Cyrillic letters take two UTF-8 bytes each,
    // so 4 bytes give two letters and offset 8 is the start of the last one.
    EXPECT_EQ(s.Size(), 10);
    EXPECT_EQ(ReadStreamBlock(s, 4), "Съ");
    EXPECT_EQ(s.Seek(-2, soEnd), 8);
    EXPECT_EQ(ReadStreamTail(s), "ь");
    EXPECT_THROW(s.Seek(11, soBeginning), EAssertionFailed);
    EXPECT_THROW(s.Seek(INT64_MIN, soCurrent), EAssertionFailed);
    EXPECT_EQ(data.use_count(), 2);  // kept, not copied
}

TEST(ChainedStream, ReadsBothInOneCall)
{
    TFastStringStream a("abc"), b("defgh");
    TChainedStream chain(a, b);
    EXPECT_EQ(chain.Size(), 8);
    char buf[16];
    // One Read must cross the seam, taking 3 bytes from the first stream and 5 from the second.
    EXPECT_EQ(chain.Read(buf, 8), 8);
    EXPECT_EQ(std::string(buf, 8), "abcdefgh");
    EXPECT_EQ(chain.Read(buf, 8), 0);

    TFastStringStream c("abc"), d("defgh");
    TChainedStream pieces(c, d);
    std::string got;
    // A result of 0 ends the loop, so the chain must not return 0 at the seam after "c", or the
    // second stream would be lost.
    for (int n; (n = pieces.Read(buf, 2)) > 0;)
        got.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(got, "abcdefgh");

    // An empty first stream hands over at once.
    TFastStringStream e(""), f("xy");
    TChainedStream empty(e, f);
    EXPECT_EQ(ReadStreamBlock(empty, 2), "xy");
}

TEST(ChainedStream, OwningFreesBoth)
{
    // The flags are declared outside the inner scope because the streams set them when destroyed.
    bool firstGone = false, secondGone = false;
    {
        TChainedStream chain(std::make_unique<TTrackedStream>("ab", firstGone),
                             std::make_unique<TTrackedStream>("cd", secondGone));
        EXPECT_EQ(ReadStreamBlock(chain, 4), "abcd");
        // Reading to the end frees neither stream; they go with the chain. TInputStream behaves
        // differently and frees an owned stream at its last byte.
        EXPECT_FALSE(firstGone || secondGone);
    }
    EXPECT_TRUE(firstGone && secondGone);
}

TEST(Streams, UnsupportedOperationsAreAssertions)
{
    TFastStringStream a("abc"), b("de");
    TChainedStream chain(a, b);
    TFastStringStream text("abc");
    TFixedMemoryStream fixed(4);
    TFailingStream plain("abc");  // TStream's own SetSize
    // The call is stored and run later inside EXPECT_THROW, so building the table raises nothing
    // and each refusal is reported under its own name.
    struct Case {
        const char* name;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"chain.Seek", [&] { chain.Seek(0, soBeginning); }},
        {"chain.Position", [&] { (void)chain.Position(); }},
        {"chain.Write", [&] { chain.Write("x", 1); }},
        {"chain.SetSize", [&] { chain.SetSize(1); }},
        {"chain.CopyFrom0",
         [&] {
             // A count of 0 asks for the whole source from its beginning, which a chain cannot
             // return to.
             TFastMemoryStream m;
             m.CopyFrom(chain, 0);
         }},
        {"text.Write", [&] { text.Write("x", 1); }},
        {"text.SetSize", [&] { text.SetSize(1); }},
        {"fixed.SetSize", [&] { fixed.SetSize(2); }},
        {"base.SetSize", [&] { plain.SetSize(2); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(c.call(), EAssertionFailed);
    }
    EXPECT_EQ(ReadStreamBlock(chain, 5), "abcde");  // still readable after the refusals
}

// Stream fields and the bounded reader.

#include <gtest/gtest.h>

#include "tech/core/Streams.h"
#include "tech/core/tests/StreamsTestStreams.h"

#include <functional>

using namespace streams_test;

namespace {

// Checks the byte layout of stream fields and the limits that guard reading them. Each field is
// written to a TFastMemoryStream, compared with fixed bytes, then read back through the plain
// ReadStream functions and through TInputStream, which charges each read against a byte limit. The
// failure cases use MessageOfError to compare the exact text of the raised exception, and then
// often check the stream position to show how far the reader got. Bad data raises EReadError,
// while a wrong argument from the caller raises EAssertionFailed.
template <typename E, typename F>
std::string MessageOfError(F&& f)
{
    try {
        f();
    } catch (const E& e) {
        return e.Message();
    }
    // Returned when the call raises nothing, so the comparison with the expected text fails
    // visibly. Exceptions of another type are not caught here and fail the test by themselves.
    return "<no exception>";
}

// One encoding seen from four sides: the writer, the exact bytes it must produce, and two readers
// that must both accept those bytes. A change to the format breaks the comparison with bytes even
// if writer and readers change together.
struct FieldCase {
    const char* name;
    std::function<void(TStream&)> write;
    std::string bytes;
    std::function<void(TStream&)> readPlain;
    std::function<void(TInputStream&)> readInput;
};

// Expected bytes: little-endian two's complement by hand; the IEEE 754 images of 1.5,
// -2.25 and 36526.5 (2000-01-01 12:00 as days since 1899-12-30) from Python
// struct.pack('<f', ...) / struct.pack('<d', ...); "Привет" is its UTF-8 encoding.
std::vector<FieldCase> FieldCases()
{
    // The lambdas capture this list by copy, because they run after FieldCases has returned. The
    // empty second entry shows that it still takes a count: 4 bytes for the number of entries, 4 +
    // 1 for "a" and 4 for "", 13 in all.
    const std::vector<std::string> list{"a", ""};
    return {
        {"Integer", [](TStream& s) { WriteStreamInteger(s, -2); }, Bytes({0xFE, 0xFF, 0xFF, 0xFF}),
         [](TStream& s) { EXPECT_EQ(ReadStreamInteger(s), -2); },
         [](TInputStream& in) { EXPECT_EQ(in.ReadInteger(), -2); }},
        {"Integer2", [](TStream& s) { WriteStreamInteger(s, 0x12345678); },
         Bytes({0x78, 0x56, 0x34, 0x12}),
         [](TStream& s) { EXPECT_EQ(ReadStreamInteger(s), 0x12345678); },
         [](TInputStream& in) { EXPECT_EQ(in.ReadInteger(), 0x12345678); }},
        {"Cardinal", [](TStream& s) { WriteStreamCardinal(s, 0xFFFFFFFEu); },
         Bytes({0xFE, 0xFF, 0xFF, 0xFF}),
         [](TStream& s) { EXPECT_EQ(ReadStreamCardinal(s), 0xFFFFFFFEu); },
         [](TInputStream& in) { EXPECT_EQ(in.ReadCardinal(), 0xFFFFFFFEu); }},
        {"Int64", [](TStream& s) { WriteStreamInt64(s, 0x0102030405060708LL); },
         Bytes({0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}),
         [](TStream& s) { EXPECT_EQ(ReadStreamInt64(s), 0x0102030405060708LL); },
         [](TInputStream& in) { EXPECT_EQ(in.ReadInt64(), 0x0102030405060708LL); }},
        {"Int64Negative", [](TStream& s) { WriteStreamInt64(s, -1); },
         Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
         [](TStream& s) { EXPECT_EQ(ReadStreamInt64(s), -1); },
         [](TInputStream& in) { EXPECT_EQ(in.ReadInt64(), -1); }},
        {"Word", [](TStream& s) { WriteStreamWord(s, 0xBEEF); }, Bytes({0xEF, 0xBE}),
         [](TStream& s) { EXPECT_EQ(ReadStreamWord(s), 0xBEEF); },
         [](TInputStream& in) { EXPECT_EQ(in.ReadWord(), 0xBEEF); }},
        {"Format", [](TStream& s) { WriteStreamFormat(s, 0x8003); }, Bytes({0x03, 0x80}),
         [](TStream& s) { EXPECT_EQ(ReadStreamFormat(s), 0x8003); },
         [](TInputStream& in) { EXPECT_EQ(in.ReadFormat(), 0x8003); }},
        {"Byte", [](TStream& s) { WriteStreamByte(s, 0xAB); }, Bytes({0xAB}),
         [](TStream& s) { EXPECT_EQ(ReadStreamByte(s), 0xAB); },
         [](TInputStream& in) { EXPECT_EQ(in.ReadByte(), 0xAB); }},
        {"BooleanTrue", [](TStream& s) { WriteStreamBoolean(s, true); }, Bytes({0x01}),
         [](TStream& s) { EXPECT_TRUE(ReadStreamBoolean(s)); },
         [](TInputStream& in) { EXPECT_TRUE(in.ReadBoolean()); }},
        {"BooleanFalse", [](TStream& s) { WriteStreamBoolean(s, false); }, Bytes({0x00}),
         [](TStream& s) { EXPECT_FALSE(ReadStreamBoolean(s)); },
         [](TInputStream& in) { EXPECT_FALSE(in.ReadBoolean()); }},
        {"Double", [](TStream& s) { WriteStreamDouble(s, -2.25); },
         Bytes({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0xC0}),
         [](TStream& s) { EXPECT_EQ(ReadStreamDouble(s), -2.25); },
         [](TInputStream& in) { EXPECT_EQ(in.ReadDouble(), -2.25); }},
        {"Single", [](TStream& s) { WriteStreamSingle(s, 1.5f); }, Bytes({0x00, 0x00, 0xC0, 0x3F}),
         [](TStream& s) { EXPECT_EQ(ReadStreamSingle(s), 1.5f); },
         [](TInputStream& in) { EXPECT_EQ(in.ReadSingle(), 1.5f); }},
        {"DateTime", [](TStream& s) { WriteStreamDateTime(s, 36526.5); },
         Bytes({0x00, 0x00, 0x00, 0x00, 0xD0, 0xD5, 0xE1, 0x40}),
         [](TStream& s) { EXPECT_EQ(ReadStreamDateTime(s), 36526.5); },
         [](TInputStream& in) { EXPECT_EQ(in.ReadDateTime(), 36526.5); }},
        {"SizedStringCyrillic", [](TStream& s) { WriteStreamSizedString(s, "Привет"); },
         Bytes({0x0C, 0x00, 0x00, 0x00, 0xD0, 0x9F, 0xD1, 0x80, 0xD0, 0xB8, 0xD0, 0xB2, 0xD0, 0xB5,
                0xD1, 0x82}),
         [](TStream& s) { EXPECT_EQ(ReadStreamSizedString(s, 12), "Привет"); },
         [](TInputStream& in) { EXPECT_EQ(in.ReadString(), "Привет"); }},
        {"SizedStringEmpty", [](TStream& s) { WriteStreamSizedString(s, ""); },
         Bytes({0x00, 0x00, 0x00, 0x00}),
         [](TStream& s) { EXPECT_EQ(ReadStreamSizedString(s, 0), ""); },
         [](TInputStream& in) { EXPECT_EQ(in.ReadString(), ""); }},
        {"StringList", [list](TStream& s) { WriteStreamSizedStrings(s, list); },
         Bytes({0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x61, 0x00, 0x00, 0x00, 0x00}),
         [](TStream& s) {
             // The plain side reads the list by hand, first the number of entries and then each
             // string with its own size, which spells out the layout.
             ASSERT_EQ(ReadStreamInteger(s), 2);
             EXPECT_EQ(ReadStreamSizedString(s, 10), "a");
             EXPECT_EQ(ReadStreamSizedString(s, 10), "");
         },
         [list](TInputStream& in) {
             // Filled beforehand to show that ReadStrings replaces the old content and does not
             // append to it.
             std::vector<std::string> got{"old"};
             in.ReadStrings(got);
             EXPECT_EQ(got, list);
         }},
        {"AbsentStringList",
         [](TStream& s) {
             // A null list is written as a count of 0, the same bytes as an empty list, so a
             // reader cannot tell the two apart.
             WriteStreamSizedStrings(s, static_cast<const std::vector<std::string>*>(nullptr));
         },
         Bytes({0x00, 0x00, 0x00, 0x00}), [](TStream& s) { EXPECT_EQ(ReadStreamInteger(s), 0); },
         [](TInputStream& in) {
             std::vector<std::string> got{"old"};
             in.ReadStrings(got);
             EXPECT_TRUE(got.empty());
         }},
        {"RawString", [](TStream& s) { WriteStreamRawString(s, "xyz"); }, Bytes({'x', 'y', 'z'}),
         [](TStream& s) { EXPECT_EQ(ReadStreamBlock(s, 3), "xyz"); },
         [](TInputStream& in) { EXPECT_EQ(in.ReadBlock(3), "xyz"); }},
    };
}

}  // namespace

TEST(StreamFields, RoundTripGoldenBytes)
{
    for (const FieldCase& c : FieldCases()) {
        SCOPED_TRACE(c.name);
        TFastMemoryStream s;
        c.write(s);
        // Stops the test on a mismatch, since reading back wrong bytes would only add misleading
        // failures. Hex makes the differing bytes readable in the report.
        ASSERT_EQ(Hex(s.ToString()), Hex(c.bytes));

        s.SetPosition(0);
        c.readPlain(s);
        // Reading the right value is not enough: the reader must also consume exactly the bytes
        // written, or the next field would start in the wrong place.
        EXPECT_EQ(s.Position(), s.Size());

        s.SetPosition(0);
        // The limit is exactly the length of the field, so a reader that charged too much would be
        // refused and one that charged too little would leave Remaining above 0.
        TInputStream in(s, static_cast<int32_t>(c.bytes.size()));
        c.readInput(in);
        EXPECT_EQ(in.Remaining(), 0);
        EXPECT_EQ(s.Position(), s.Size());
    }
}

TEST(StreamFields, BooleanReadsAnyNonZeroAsTrue)
{
    TFastStringStream s(Bytes({0x02, 0xFF}));
    EXPECT_TRUE(ReadStreamBoolean(s));
    // The bounded reader starts at the stream's current position, so it gets the second byte,
    // 0xFF, after the plain reader took 0x02.
    TInputStream in(s, 1);
    EXPECT_TRUE(in.ReadBoolean());
}

TEST(StreamFields, ShortStreamRaisesReadError)
{
    // Three bytes are one short of an integer, and the partial read must raise instead of
    // returning a half-filled value.
    TFastStringStream s(Bytes({1, 2, 3}));
    EXPECT_EQ(MessageOfError<EReadError>([&] { ReadStreamInteger(s); }), "Stream read error");
    TFailingStream sink("", 2);
    EXPECT_EQ(MessageOfError<EWriteError>([&] { WriteStreamInteger(sink, 7); }),
              "Stream write error");
}

TEST(StreamFields, SizedStringLimit)
{
    // Count equal to the limit passes, one more is refused, and so is a negative count.
    {
        TFastMemoryStream s;
        WriteStreamSizedString(s, "12345");
        s.SetPosition(0);
        EXPECT_EQ(ReadStreamSizedString(s, 5), "12345");
        s.SetPosition(0);
        // The message names the announced size and the caller's limit, and the limit is part of
        // the allowed range.
        EXPECT_EQ(MessageOfError<EReadError>([&] { ReadStreamSizedString(s, 4); }),
                  "String size 5 is out of range 0...4.");
        EXPECT_EQ(s.Position(), 4);  // nothing read past the count
    }
    {
        // The count is signed, so four 0xFF bytes mean -1 and must be caught by the lower bound as
        // well as the upper one.
        TFastStringStream s(Bytes({0xFF, 0xFF, 0xFF, 0xFF, 'x'}));
        EXPECT_EQ(MessageOfError<EReadError>([&] { ReadStreamSizedString(s, 5); }),
                  "String size -1 is out of range 0...5.");
    }
}

TEST(StreamFields, AnnouncedSizeDoesNotSizeTheBuffer)
{
    // A count of 2^31-1 over a 10-byte stream: refused by the short read, and the reader
    // asked for one bounded chunk rather than reserving the announced size.
    TTricklingStream s(Bytes({0xFF, 0xFF, 0xFF, 0x7F}) + "abcdef", 1 << 30);
    EXPECT_EQ(MessageOfError<EReadError>([&] { ReadStreamSizedString(s, INT32_MAX); }),
              "Stream read error");
    // At most 1 MiB may be requested at a time. Asking at once for all 2147483647 announced bytes
    // would fail here.
    EXPECT_LE(s.LargestRequest(), 1 << 20);

    // The same rule holds when the size comes from the caller and not from the data.
    TTricklingStream block("abcdef", 1 << 30);
    EXPECT_THROW(ReadStreamBlock(block, INT32_MAX), EReadError);
    EXPECT_LE(block.LargestRequest(), 1 << 20);

    // The bounded reader trusts its limit no further than the plain reader.
    TTricklingStream bounded("abcdef", 1 << 30);
    TInputStream in(bounded, INT32_MAX);
    // The count is one below the limit, so the limit check lets it through and the error comes
    // from the source running out after 6 bytes.
    EXPECT_THROW(in.ReadBlock(INT32_MAX - 1), EReadError);
    EXPECT_LE(bounded.LargestRequest(), 1 << 20);
}

TEST(StreamFields, BlockAndTailReaders)
{
    TFastStringStream s("0123456789");
    // Zero and negative counts give an empty string and leave the position alone, so the next read
    // still starts at "0". TInputStream::ReadBlock, in contrast, raises on a negative count.
    EXPECT_EQ(ReadStreamBlock(s, 0), "");
    EXPECT_EQ(ReadStreamBlock(s, -5), "");
    EXPECT_EQ(ReadStreamBlock(s, 3), "012");
    EXPECT_EQ(ReadStreamTail(s), "3456789");
    // At the end the tail is empty, which is a normal result and not a read error.
    EXPECT_EQ(ReadStreamTail(s), "");

    // A chained stream cannot tell its position; the buffered tail reads it anyway.
    TFastStringStream a("abc"), b("defgh");
    TChainedStream chain(a, b);
    EXPECT_EQ(ReadStreamTailBuffered(chain), "abcdefgh");
}

TEST(StreamFields, BuffersSurviveShortReadsOfTheSource)
{
    // Sources such as pipes deliver a few bytes per call; ReadBuffer keeps asking.
    TTricklingStream s(Bytes({0x0C, 0, 0, 0}) + "Привет", 3);
    // The limit of 100 is well above the 12 bytes announced, so a failure here would come from the
    // short reads. At 3 bytes a call even the four-byte count takes more than one.
    EXPECT_EQ(ReadStreamSizedString(s, 100), "Привет");
}

TEST(StreamFields, CopyStreamTailAndCopyFrom)
{
    std::string data(10000, '\0');
    // The byte values step by 7 and wrap at 256, so neighbouring bytes differ and a copy shifted
    // by a few bytes would not compare equal.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    TFastStringStream src(data);
    src.SetPosition(1000);
    TFastMemoryStream dst;
    // Copying starts at the current position, 1000, and the result is the number of bytes copied.
    EXPECT_EQ(CopyStreamTail(src, dst), 9000);
    EXPECT_EQ(dst.ToString(), data.substr(1000));

    // CopyFrom with 0 takes the whole source from its beginning; a count from the position.
    TFastMemoryStream whole;
    // The source stands at its end after the tail copy, so the full 10000 bytes prove that a count
    // of 0 rewinds it.
    EXPECT_EQ(whole.CopyFrom(src, 0), 10000);
    EXPECT_EQ(whole.ToString(), data);
    src.SetPosition(10);
    TFastMemoryStream part;
    EXPECT_EQ(part.CopyFrom(src, 5), 5);
    EXPECT_EQ(part.ToString(), data.substr(10, 5));

    // A source that fails midway must raise and not pass for one that has ended, or a truncated
    // copy would look complete.
    TFailingStream failing(data, 5000);
    TFastMemoryStream sink;
    EXPECT_EQ(MessageOfError<EReadError>([&] { CopyStreamTail(failing, sink); }),
              "Stream read error");
    TFailingStream full("", 5000);
    // Rewound so that all 10000 bytes are offered, more than the 5000 the target is built with.
    src.SetPosition(0);
    EXPECT_EQ(MessageOfError<EWriteError>([&] { CopyStreamTail(src, full); }),
              "Stream write error");
}

TEST(InputStream, RefusesReadsBeyondItsLimit)
{
    TFastStringStream s(Bytes({1, 0, 0, 0, 2, 0, 0, 0, 3, 0}));
    // The limit of 6 is below the 10 bytes in the stream. After one integer 2 bytes remain, so the
    // second is refused although the stream could still supply it.
    TInputStream in(s, 6);
    EXPECT_EQ(in.ReadInteger(), 1);
    EXPECT_EQ(MessageOfError<EReadError>([&] { in.ReadInteger(); }),
              "Insufficient data: 4 byte(s) needed, 2 available.");
    EXPECT_EQ(s.Position(), 4);  // refused before touching the stream
    EXPECT_EQ(in.Remaining(), 2);
    // The refused read cost nothing: the next two bytes are still there, both in the stream and in
    // the limit, and give 2.
    EXPECT_EQ(in.ReadWord(), 2);
    EXPECT_EQ(in.Remaining(), 0);
}

TEST(InputStream, EmptyLimit)
{
    TFastStringStream s("abcd");
    // With a limit of 0 the stream's four bytes are out of reach, yet a block of length 0 still
    // succeeds because it needs nothing.
    TInputStream in(s, 0);
    EXPECT_EQ(in.ReadBlock(0), "");
    EXPECT_EQ(MessageOfError<EReadError>([&] { in.ReadInteger(); }),
              "Insufficient data: 4 byte(s) needed, 0 available.");
    EXPECT_EQ(s.Position(), 0);
}

TEST(InputStream, StreamEndingBeforeTheLimit)
{
    // The limit was already charged when the stream failed: the message is discarded.
    TFastStringStream s(Bytes({5, 0, 0, 0, 6, 0}));
    // The limit promises 8 bytes but the stream has 6. The second integer passes the limit check,
    // which charges its 4 bytes, and then fails in the stream. Remaining is therefore 0 here,
    // whereas a read refused by the limit itself is not charged.
    TInputStream in(s, 8);
    EXPECT_EQ(in.ReadInteger(), 5);
    EXPECT_EQ(MessageOfError<EReadError>([&] { in.ReadInteger(); }), "Stream read error");
    EXPECT_EQ(in.Remaining(), 0);
}

TEST(InputStream, BadCounts)
{
    // The list flag chooses ReadStrings over ReadString for the same kind of input: a four-byte
    // count followed by 2 more bytes.
    struct Case {
        std::string bytes;
        bool list;
        const char* message;
    };
    // Negative counts, and counts larger than what is left, are refused before any
    // further byte is read or any room is reserved.
    const Case cases[] = {
        {Bytes({0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b'}), false, "Invalid string size: -1."},
        {Bytes({0xFF, 0xFF, 0xFF, 0x7F, 'a', 'b'}), false,
         "Insufficient data: 2147483647 byte(s) needed, 2 available."},
        {Bytes({0xFD, 0xFF, 0xFF, 0xFF, 'a', 'b'}), true, "Invalid string count: -3."},
        {Bytes({0xFF, 0xFF, 0xFF, 0x7F, 'a', 'b'}), true,
         "Insufficient data: 4 byte(s) needed, 2 available."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        TFastStringStream s(c.bytes);
        TInputStream in(s, static_cast<int32_t>(c.bytes.size()));
        std::vector<std::string> list{"kept"};
        const std::string message = c.list
                                        ? MessageOfError<EReadError>([&] { in.ReadStrings(list); })
                                        : MessageOfError<EReadError>([&] { in.ReadString(); });
        // For the huge list count the message speaks of 4 bytes, the size field of a single entry,
        // and not of the count itself.
        EXPECT_EQ(message, c.message);
        // Just the four bytes of the count were consumed.
        EXPECT_EQ(s.Position(), 4);
        EXPECT_EQ(list, std::vector<std::string>{"kept"});
    }
}

TEST(InputStream, FailedListLeavesCallersListAlone)
{
    TFastMemoryStream s;
    WriteStreamSizedStrings(s, std::vector<std::string>{"one", "two", "three"});
    // The full list takes 4 + 7 + 7 + 9 = 27 bytes, so the limit is 25. The first two strings read
    // well, and "three" needs 5 bytes where 3 remain.
    const int32_t size = static_cast<int32_t>(s.Size()) - 2;  // the last line is cut
    s.SetPosition(0);
    TInputStream in(s, size);
    std::vector<std::string> list{"kept"};
    EXPECT_THROW(in.ReadStrings(list), EReadError);
    // Two strings had already been read when the third failed, so the caller's list may be
    // replaced only after the whole list has succeeded.
    EXPECT_EQ(list, std::vector<std::string>{"kept"});
}

TEST(InputStream, OwnedStreamIsFreedWithTheLastByte)
{
    bool destroyed = false;
    TFastMemoryStream m;
    WriteStreamInteger(m, 42);
    WriteStreamSizedString(m, "");  // a zero-length string as the last field
    auto tracked = std::make_unique<TTrackedStream>(m.ToString(), destroyed);
    // The limit of 8 covers both fields exactly: 4 bytes for the integer and 4 for the count of
    // the empty string.
    TInputStream in(std::move(tracked), 8);
    EXPECT_TRUE(in.OwnsStream());
    EXPECT_EQ(in.ReadInteger(), 42);
    EXPECT_FALSE(destroyed);
    // Reading the count uses up the limit and frees the stream, so the empty body that follows
    // must be returned without touching it.
    EXPECT_EQ(in.ReadString(), "");
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(in.OwnsStream());
    // With the stream gone, an empty block still works and a byte is refused as beyond the limit.
    EXPECT_EQ(in.ReadBlock(0), "");
    EXPECT_THROW(in.ReadByte(), EReadError);

    // A reader dropped early still frees what it owns, exactly once.
    bool early = false;
    {
        TInputStream partial(std::make_unique<TTrackedStream>("abcdef", early), 6);
        EXPECT_EQ(partial.ReadBlock(2), "ab");
        EXPECT_FALSE(early);
    }
    EXPECT_TRUE(early);

    // A reader that does not own its stream never frees it.
    bool borrowed = false;
    // Declared after its flag, so the flag is still alive when this stream is destroyed at the end
    // of the test.
    TTrackedStream kept("ab", borrowed);
    {
        TInputStream reader(kept, 2);
        EXPECT_EQ(reader.ReadBlock(2), "ab");
    }
    // Neither reading the last byte nor destroying the reader may free a borrowed stream.
    EXPECT_FALSE(borrowed);
}

TEST(InputStream, Preconditions)
{
    TFastStringStream s("abcd");
    EXPECT_THROW(TInputStream(s, -1), EAssertionFailed);
    // An owning reader refuses a null stream even with a limit of 0, where nothing would be read
    // from it.
    EXPECT_THROW(TInputStream(std::unique_ptr<TStream>(), 0), EAssertionFailed);
    TInputStream in(s, 4);
    EXPECT_THROW(in.CheckAvailable(-1), EAssertionFailed);
    EXPECT_THROW(in.ReadBlock(-1), EAssertionFailed);
    // Asking for exactly what remains is allowed; the bound is inclusive.
    EXPECT_NO_THROW(in.CheckAvailable(4));
    // A negative limit is the caller's mistake and raises EAssertionFailed, while a negative count
    // found in the data raises EReadError.
    EXPECT_THROW(ReadStreamSizedString(s, -1), EAssertionFailed);
    char buf[4];
    EXPECT_THROW(s.ReadBuffer(buf, -1), EAssertionFailed);
}

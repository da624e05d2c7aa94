/*
 * Checks TZipWriter and TZipReader against each other, against the bytes of the format and against
 * the external unzip program. Archives are mostly built in memory, then either walked record by
 * record from the end record to the directory and on to the local headers, or read back through a
 * reader. The writer takes its calls in a fixed order: begin an entry, write to its stream, end
 * it, and call Finish after the last one. The reader likewise holds one open entry at a time, and
 * breaking either order is expected to raise EAssertionFailed.
 */
#include "tech/zip/tests/ZipTestUtil.h"

#include "testing/EnvOverride.h"

#include <zlib.h>

#include <cstring>

using namespace zip_test;
using namespace zip;

namespace {

// The lookup test expects these entries at indexes 0, 1, 4 and 5, so adding or moving entries here
// means changing it too. The set covers stored and deflated data, both kinds of empty entry and a
// name outside ASCII.
std::vector<TEntrySpec> MixedEntries()
{
    return {
        {"readme.txt", TextLike(5000), true},
        {"data/mixed.bin", TextLike(200000) + RandomBytes(50000, 3) + std::string(100000, '\0'),
         false},
        {"empty-stored", "", true},
        {"empty-deflated", "", false},
        {"Тест/вопрос 1.xml", TextLike(30000, 2), false},
        {"noise.bin", RandomBytes(70000, 4), true},
    };
}

bool IsAscii(const std::string& s)
{
    // The cast is needed where char is signed: a byte such as 0xD0 would be negative there and
    // never reach 0x80. An empty name counts as ASCII.
    for (const char c : s)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// Calls zlib directly, so the expected value does not pass through the zip code being tested.
uint32_t Crc(const std::string& s)
{
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

TEST(Zip, EmptyArchiveIsTheEndRecordAlone)
{
    const std::string archive = BuildArchive({});
    // A 4-byte signature and 18 zero bytes: no entries, a directory of size 0 at offset 0, and no
    // comment.
    EXPECT_EQ(archive, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    TFastStringStream in(archive);
    TZipReader reader(in);
    EXPECT_EQ(reader.GetEntryCount(), 0);
    EXPECT_EQ(reader.FindEntry("anything"), -1);
}

TEST(Zip, MixedArchivePassesUnzipAndReadsBack)
{
    const auto entries = MixedEntries();
    TTempDir dir;
    const std::string file = dir.File("mixed.kvz");
    {
        // The inner block ends the writer and the output file before unzip and the reader open the
        // same path.
        TOutputFile target(file);
        TZipWriter writer(target.Stream());
        for (const TEntrySpec& e : entries) {
            writer.BeginEntry(e.name, e.store);
            WriteStreamRawString(writer.GetEntryStream(), e.data);
            writer.EndEntry();
        }
        // Has to come before Commit, or the committed file would lack its central directory.
        writer.Finish();
        target.Commit();
    }

    const TUnzipResult test = Unzip({"-t", file});
    EXPECT_EQ(test.exitCode, 0) << test.output;
    for (const TEntrySpec& e : entries) {
        // The Cyrillic name too: it is marked as UTF-8, so unzip takes it as it is.
        const TUnzipResult content = Unzip({"-p", file, e.name});
        EXPECT_EQ(content.exitCode, 0);
        // Comparing inside EXPECT_TRUE makes a mismatch print the name alone; EXPECT_EQ would
        // print the contents, up to 350000 bytes of them.
        EXPECT_TRUE(content.output == e.data) << e.name;
    }

    TFileStream in(file, TFileStream::fmOpenRead);
    TZipReader reader(in);
    ASSERT_EQ(reader.GetEntryCount(), static_cast<int>(entries.size()));
    // One reader serves all three passes, so every entry is also opened again after others have
    // been read and closed.
    for (const int32_t chunk : {1, 4096, 100000}) {
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(reader.GetEntryName(static_cast<int>(i)), entries[i].name);
            // Reading byte by byte is left out for the one entry above the limit, data/mixed.bin
            // with 200000 + 50000 + 100000 bytes.
            if (chunk == 1 && entries[i].data.size() > 100000)
                continue;
            EXPECT_TRUE(ReadEntry(reader, entries[i].name, chunk) == entries[i].data)
                << entries[i].name << " chunk " << chunk;
        }
    }
}

TEST(Zip, RecordsHoldTheFixedFieldsAndLocalHeadersMatchTheDirectory)
{
    const auto entries = MixedEntries();
    const std::string archive = BuildArchive(entries);
    const auto* bytes = reinterpret_cast<const uint8_t*>(archive.data());
    const uint8_t* end = bytes + archive.size() - kEndRecordSize;
    // An assertion and not an expectation, since the offsets used from here on are meaningless if
    // the end record is not where it should be.
    ASSERT_EQ(Get32(end), kEndRecordSignature);
    EXPECT_EQ(Get16(end + 8), entries.size());
    EXPECT_EQ(Get16(end + 10), entries.size());
    EXPECT_EQ(Get16(end + 20), 0);
    const uint32_t centralOffset = Get32(end + 16);
    // The directory must end exactly where the end record starts, without a gap.
    EXPECT_EQ(centralOffset + Get32(end + 12), archive.size() - kEndRecordSize);

    const uint8_t* p = bytes + centralOffset;
    for (const TEntrySpec& e : entries) {
        SCOPED_TRACE(e.name);
        ASSERT_EQ(Get32(p), kCentralRecordSignature);
        const TCentralRecord r = DecodeCentralRecord(p);
        // 0x0A14 is 10 in the high byte, the system, and 0x14 = 20 in the low byte, the version.
        EXPECT_EQ(r.VersionMadeBy, IsAscii(e.name) ? 20 : 0x0A14);  // NTFS for UTF-8 names
        EXPECT_EQ(r.VersionNeeded, 20);
        // Bit 11: the name is UTF-8; set only where that makes a difference.
        EXPECT_EQ(r.Flags, IsAscii(e.name) ? 0 : kFlagUtf8Name);
        EXPECT_EQ(r.Method, e.store ? 0 : 8);
        // Time and date are the same for every entry and do not follow the clock; the
        // byte-for-byte comparison in the raw copy test depends on that.
        EXPECT_EQ(r.Time, 0);
        EXPECT_EQ(r.Date, 0x2821);
        EXPECT_EQ(r.Crc32, Crc(e.data));
        EXPECT_EQ(r.UncompressedSize, e.data.size());
        if (e.store) {
            EXPECT_EQ(r.CompressedSize, e.data.size());
        }
        // Deflating nothing still gives a final block: 3 header bits and a 7-bit end code make 10
        // bits, rounded up to 2 bytes.
        if (!e.store && e.data.empty()) {
            EXPECT_EQ(r.CompressedSize, 2u);
        }
        EXPECT_EQ(r.NameLength, e.name.size());
        EXPECT_EQ(r.ExtraLength, 0);
        EXPECT_EQ(r.CommentLength, 0);
        EXPECT_EQ(r.DiskNumberStart, 0);
        EXPECT_EQ(r.InternalAttributes, 0);
        EXPECT_EQ(r.ExternalAttributes, 0x20u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(p) + 46, r.NameLength), e.name);

        uint8_t expectedLocal[kLocalHeaderSize];
        // The local header must repeat the directory's values. As it is first written as a
        // placeholder, this also shows that Finish filled in the CRC and the sizes.
        EncodeLocalHeader(r, expectedLocal);
        EXPECT_EQ(std::memcmp(bytes + r.LocalHeaderOffset, expectedLocal, kLocalHeaderSize), 0);
        EXPECT_EQ(Get16(bytes + r.LocalHeaderOffset + 28), 0);  // no extra field
        // Fixed part plus name is the whole step, because the extra field and the comment were
        // found empty above.
        p += kCentralRecordSize + r.NameLength;
    }
}

TEST(Zip, NamesOutsideAsciiAreMarkedAsUtf8)
{
    // In the last name 0xCF announces a two-byte UTF-8 sequence, but 0xF0 cannot continue one, so
    // the name is not valid UTF-8 although it is not ASCII either.
    const struct {
        std::string name;
        bool utf8;
    } cases[] = {
        {"plain.txt", false},
        {"dir/with space~!.xml", false},
        {"Тест/вопрос 1.xml", true},
        {"ёлка", true},
        {"caf\xC3\xA9.txt", true},
        {"\xCF\xF0\xE8\xEC\xE5\xF0.txt", false},  // another code page: not UTF-8, no flag
    };
    std::vector<TEntrySpec> entries;
    for (const auto& c : cases)
        entries.push_back({c.name, "content of " + c.name, false});
    const std::string archive = BuildArchive(entries);
    const auto* bytes = reinterpret_cast<const uint8_t*>(archive.data());
    const uint8_t* p = bytes + Get32(bytes + archive.size() - kEndRecordSize + 16);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TCentralRecord r = DecodeCentralRecord(p);
        const uint16_t expected = c.utf8 ? kFlagUtf8Name : 0;
        EXPECT_EQ(r.Flags, expected);
        EXPECT_EQ(r.VersionMadeBy, c.utf8 ? 0x0A14 : 20);
        EXPECT_EQ(Get16(bytes + r.LocalHeaderOffset + 4), 20);  // version needed stays 2.0
        // The flag has to agree in both places, as a program may read names from the local headers
        // instead of the directory.
        EXPECT_EQ(Get16(bytes + r.LocalHeaderOffset + 6), expected);
        p += kCentralRecordSize + r.NameLength;
    }

    // Another zip program lists the names as they were given.
    TTempDir dir;
    const std::string file = dir.File("names.kvz");
    SaveFile(file, archive);
    TEnvOverride lang("LANG", "ru_RU.UTF-8");
    // LC_ALL overrides LANG, so setting LANG alone would have no effect where LC_ALL is already
    // set.
    TEnvOverride all("LC_ALL", "ru_RU.UTF-8");
    const TUnzipResult list = Unzip({"-l", file});
    EXPECT_EQ(list.exitCode, 0) << list.output;
    for (const auto& c : cases) {
        // The name in the other code page is left out, as it is not valid text in a UTF-8 locale.
        if (c.utf8 || IsAscii(c.name)) {
            EXPECT_NE(list.output.find(c.name), std::string::npos) << c.name << "\n" << list.output;
        }
    }

    // Our reader takes the names as bytes, with the flag or without it (archives written
    // before the flag was set).
    std::string unflagged = archive;
    auto* w = reinterpret_cast<uint8_t*>(unflagged.data());
    p = bytes + Get32(bytes + archive.size() - kEndRecordSize + 16);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const TCentralRecord r = DecodeCentralRecord(p);
        // p walks the unchanged archive while w writes to the copy; both have the same layout, so
        // p - bytes is the record's place in either. The flags are at offset 8 in a central record
        // and at 6 in a local header.
        Put16(w + (p - bytes) + 8, 0);
        Put16(w + r.LocalHeaderOffset + 6, 0);
        p += kCentralRecordSize + r.NameLength;
    }
    for (const std::string& form : {archive, unflagged}) {
        TFastStringStream in(form);
        TZipReader reader(in);
        ASSERT_EQ(reader.GetEntryCount(), static_cast<int>(std::size(cases)));
        for (size_t i = 0; i < std::size(cases); ++i) {
            EXPECT_EQ(reader.GetEntryName(static_cast<int>(i)), cases[i].name);
            EXPECT_EQ(ReadEntry(reader, cases[i].name), "content of " + cases[i].name);
        }
    }
}

TEST(Zip, FinishLeavesTheStreamAfterTheFirstLocalHeader)
{
    TFastMemoryStream out;
    TZipWriter writer(out);
    for (const char* name : {"first", "second"}) {
        writer.BeginEntry(name, false);
        WriteStreamRawString(writer.GetEntryStream(), TextLike(1000));
        writer.EndEntry();
    }
    writer.Finish();
    // Finish goes back to complete the local headers, and this position means that the one at
    // offset 0 comes last. A caller who wants to append to the stream must seek to its end first.
    EXPECT_EQ(out.Position(), kLocalHeaderSize);
}

TEST(Zip, RawCopyGivesAByteIdenticalArchive)
{
    const std::string source = BuildArchive(MixedEntries());
    TFastStringStream in(source);
    TZipReader reader(in);
    TFastMemoryStream out;
    TZipWriter writer(out);
    for (int i = 0; i < reader.GetEntryCount(); ++i) {
        const std::string name = reader.GetEntryName(i);
        int64_t size = -1;
        uint32_t crc = 0;
        // Succeeds for deflated entries. For a stored one it returns false and opens nothing, so
        // the other branch copies the plain data instead.
        if (reader.OpenRawEntry(name, size, crc)) {
            EXPECT_EQ(size, reader.GetEntryRecord(i).UncompressedSize);
            EXPECT_EQ(crc, reader.GetEntryRecord(i).Crc32);
            // Size and CRC are handed over up front because the writer sees only the deflated
            // bytes and cannot work them out.
            writer.BeginRawEntry(name, size, crc);
            CopyStreamTail(reader.GetEntryStream(), writer.GetEntryStream());
            reader.CloseEntry();
        } else {
            EXPECT_FALSE(reader.EntryOpen());
            EXPECT_EQ(reader.GetEntryRecord(i).Method, 0);
            writer.BeginEntry(name, true);
            reader.OpenEntry(name);
            CopyStreamTail(reader.GetEntryStream(), writer.GetEntryStream());
            reader.CloseEntry();
        }
        writer.EndEntry();
    }
    writer.Finish();
    EXPECT_TRUE(out.ToString() == source);
}

TEST(Zip, LookupIgnoresCaseAndNamesWhatIsMissing)
{
    const std::string archive = BuildArchive(MixedEntries());
    TFastStringStream in(archive);
    TZipReader reader(in);
    EXPECT_EQ(reader.FindEntry("README.TXT"), 0);
    // Case is ignored for Cyrillic letters as well, not just for ASCII.
    EXPECT_EQ(reader.FindEntry("тест/ВОПРОС 1.XML"), 4);
    EXPECT_EQ(reader.FindEntry("Data/Mixed.bin"), 1);  // searches on past the end, then wraps
    // Whole names are compared; the beginning of "readme.txt" is not a match.
    EXPECT_EQ(reader.FindEntry("readme"), -1);
    EXPECT_EQ(reader.GetEntryIndex("NOISE.BIN"), 5);
    // FindEntry reports a missing name as -1, whereas GetEntryIndex and OpenEntry raise an error
    // that quotes it.
    EXPECT_EQ(Message([&] { reader.GetEntryIndex("нет.txt"); }), "Файл \"нет.txt\" не найден.");
    EXPECT_EQ(Message([&] { reader.OpenEntry("нет.txt"); }), "Файл \"нет.txt\" не найден.");
    EXPECT_FALSE(reader.EntryOpen());
    EXPECT_EQ(ReadEntry(reader, "README.txt"), MixedEntries()[0].data);
}

// Entry names from archives written in another code page are not UTF-8; names that differ
// only in such bytes name different entries.
TEST(Zip, NamesDifferingOnlyInInvalidBytesAreDifferentEntries)
{
    const std::string archive = BuildArchive({{"\x8F\xE0\xA8.txt", "first", true},
                                              {"\x8F\xE0\xA9.txt", "second", true},
                                              {"Readme\xFF", "third", false}});
    TFastStringStream in(archive);
    TZipReader reader(in);
    // If invalid bytes were all turned into one replacement character, the first two names would
    // compare equal and this would give 0. The ASCII letters around such bytes still match in
    // either case, as the next line shows.
    EXPECT_EQ(reader.FindEntry("\x8F\xE0\xA9.txt"), 1);
    EXPECT_EQ(reader.FindEntry("\x8F\xE0\xA8.TXT"), 0);
    EXPECT_EQ(reader.FindEntry("\x8F\xE0\xAA.txt"), -1);
    EXPECT_EQ(reader.FindEntry("README\xFF"), 2);
    EXPECT_EQ(reader.FindEntry("Readme\xFE"), -1);
    EXPECT_EQ(ReadEntry(reader, "\x8F\xE0\xA9.txt"), "second");
    EXPECT_EQ(ReadEntry(reader, "\x8F\xE0\xA8.txt"), "first");
}

TEST(Zip, ClosingAPartlyReadEntryStillChecksAllOfIt)
{
    std::string archive = BuildArchive({{"a.txt", TextLike(5000), true}, {"b.txt", "ok", true}});
    // a.txt comes first, so its data start after one local header and the 5 bytes of its name. It
    // is stored, so the flipped bit is exactly byte 4000 of the text and leaves all sizes right.
    archive[kLocalHeaderSize + 5 + 4000] ^= 1;  // late in a.txt's data
    TFastStringStream in(archive);
    TZipReader reader(in);
    reader.OpenEntry("a.txt");
    char head[10];
    // Ten bytes stop far short of the changed one, so closing must read the remaining 4990 to
    // notice it.
    reader.GetEntryStream().ReadBuffer(head, sizeof head);
    EXPECT_EQ(Message([&] { reader.CloseEntry(); }), "Файл \"a.txt\" поврежден (ошибка CRC).");
    // The entry is closed all the same and the reader goes on.
    EXPECT_FALSE(reader.EntryOpen());
    EXPECT_EQ(ReadEntry(reader, "b.txt"), "ok");
}

TEST(Zip, MisuseIsAnAssertion)
{
    TFastMemoryStream out;
    TZipWriter writer(out);
    EXPECT_THROW(writer.EndEntry(), EAssertionFailed);
    EXPECT_THROW(writer.GetEntryStream(), EAssertionFailed);
    writer.BeginEntry("a", false);
    EXPECT_THROW(writer.BeginEntry("b", false), EAssertionFailed);
    EXPECT_THROW(writer.BeginRawEntry("b", 0, 0), EAssertionFailed);
    EXPECT_THROW(writer.Finish(), EAssertionFailed);
    // The entry begun before the refused calls is still open and ends normally, so those calls
    // left the writer's state alone.
    writer.EndEntry();
    writer.Finish();

    TFastMemoryStream notEmpty;
    WriteStreamByte(notEmpty, 1);
    // The braces matter: TZipWriter(notEmpty) with parentheses would be parsed as the declaration
    // of a new variable.
    EXPECT_THROW(TZipWriter{notEmpty}, EAssertionFailed);

    const std::string archive = out.ToString();
    TFastStringStream in(archive);
    TZipReader reader(in);
    EXPECT_THROW(reader.GetEntryStream(), EAssertionFailed);
    EXPECT_THROW(reader.CloseEntry(), EAssertionFailed);
    // The archive has one entry, so 1 is the first index out of range.
    EXPECT_THROW(reader.GetEntryName(1), EAssertionFailed);
    reader.OpenEntry("a");
    EXPECT_THROW(reader.OpenEntry("a"), EAssertionFailed);
}

// A stream that keeps no bytes but can stand anywhere, to reach the 2 GiB limit cheaply.
class TSparseSink : public TStream {
public:
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void*, int32_t count) override
    {
        // The data are dropped and only counted. The full count is returned, so the caller sees no
        // short write.
        position_ += count;
        size_ = std::max(size_, position_);
        return count;
    }
    int64_t Seek(int64_t offset, int origin) override
    {
        // Moves the position without touching size_; the stream grows only when something is
        // written beyond its end.
        position_ = (origin == soBeginning ? 0 : origin == soCurrent ? position_ : size_) + offset;
        return position_;
    }
    int64_t GetSize() override { return size_; }

private:
    int64_t position_ = 0;
    int64_t size_ = 0;
};

TEST(Zip, SizeAndNameLimits)
{
    {
        TSparseSink sink;
        TZipWriter writer(sink);
        writer.BeginRawEntry("big", 0, 0);
        // A raw entry's stream is the archive stream itself, so this seek stands in for 2 GiB of
        // written data. 0x80000000 is one more than the largest size allowed.
        writer.GetEntryStream().Seek(0x80000000LL, soBeginning);
        EXPECT_EQ(Message([&] { writer.EndEntry(); }), "File is too big.");
    }
    {
        TSparseSink sink;
        TZipWriter writer(sink);
        writer.BeginRawEntry("declared", 0x80000000LL, 0);
        // The declared size is checked when the entry ends; BeginRawEntry accepts it without
        // complaint.
        EXPECT_EQ(Message([&] { writer.EndEntry(); }), "File is too big.");
    }
    {
        TSparseSink sink;
        TZipWriter writer(sink);
        writer.BeginRawEntry("almost", 0, 0);
        // This is 2147483632, 15 below the limit, so the entry itself may end, but the 30-byte
        // local header of a next one no longer fits.
        writer.GetEntryStream().Seek(0x7FFFFFF0LL, soBeginning);
        writer.EndEntry();
        EXPECT_EQ(Message([&] { writer.BeginEntry("next", true); }), "File is too big.");
    }
    {
        TFastMemoryStream out;
        TZipWriter writer(out);
        EXPECT_EQ(Message([&] { writer.BeginEntry(std::string(65536, 'n'), true); }),
                  "File name is too long.");
        // 65535 is the most a 16-bit name length can hold. The same writer is used on purpose: a
        // refused name must not spoil it for the next entry.
        writer.BeginEntry(std::string(65535, 'n'), true);
        writer.EndEntry();
        writer.Finish();
        const std::string archive = out.ToString();
        TFastStringStream in(archive);
        TZipReader reader(in);
        EXPECT_EQ(ReadEntry(reader, std::string(65535, 'n')), "");
    }
}

TEST(Zip, TheSixteenBitEntryCountIsNeverExceeded)
{
    TFastMemoryStream out;
    TZipWriter writer(out);
    // The names run from "0" to "65534", which makes 65535 entries, the highest count the end
    // record's 16-bit fields can express.
    for (int i = 0; i < 65535; ++i) {
        writer.BeginEntry(std::to_string(i), true);
        writer.EndEntry();
    }
    EXPECT_EQ(Message([&] { writer.BeginEntry("one too many", true); }),
              "Too many files in the archive.");
    writer.Finish();  // the archive written so far is still whole
    const std::string archive = out.ToString();
    TFastStringStream in(archive);
    TZipReader reader(in);
    EXPECT_EQ(reader.GetEntryCount(), 65535);
    EXPECT_EQ(reader.GetEntryName(65534), "65534");
    EXPECT_EQ(ReadEntry(reader, "65534"), "");
}

}  // namespace

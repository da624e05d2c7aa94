/*
 * Feeds damaged archives to TZipReader and checks that they end in ordinary errors, or in no more
 * data than declared, and not in assertions. Some archives come from patching a fixture at offsets
 * computed once, others from ForgedRawArchive with sizes or a CRC that contradict the data, and
 * one from a stream that only pretends to be 3 GiB long. The expected moment of failure follows
 * the path of a read: directory faults when the reader is built, faults of a single entry when it
 * is opened, data faults while it is read or closed.
 */
#include "tech/zip/tests/ZipTestUtil.h"

using namespace zip_test;
using namespace zip;

namespace {

// a.txt stored, b.bin deflated; the fixtures below are this archive with one fault each.
struct TGoodArchive {
    std::string bytes;
    size_t end;      // offset of the end record
    size_t central;  // offset of the central directory
    size_t recordA;  // central record of a.txt
    size_t recordB;  // central record of b.bin
    size_t localB;   // local header of b.bin

    TGoodArchive()
    {
        bytes = BuildArchive({{"a.txt", TextLike(1000), true}, {"b.bin", TextLike(20000), false}});
        // The archive has no comment, so the end record is simply its last kEndRecordSize bytes.
        end = bytes.size() - kEndRecordSize;
        const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
        central = Get32(p + end + 16);
        recordA = central;
        // The 5 is the length of "a.txt". Without an extra field or a comment the next record
        // starts right behind the name, 46 + 5 = 51 bytes on.
        recordB = central + kCentralRecordSize + 5;
        localB = Get32(p + recordB + 42);
    }
    // Neither setter checks bounds, and the offsets above are not recomputed when bytes grows or
    // shrinks, so a patch has to hit a position that still exists.
    void Set16(size_t at, uint16_t v) { Put16(reinterpret_cast<uint8_t*>(bytes.data()) + at, v); }
    void Set32(size_t at, uint32_t v) { Put32(reinterpret_cast<uint8_t*>(bytes.data()) + at, v); }
};

// apply edits the fixture in place; name only labels the failure.
struct TFault {
    const char* name;
    std::function<void(TGoodArchive&)> apply;
};

TEST(ZipDamaged, StructuralFaultsAreRefusedWhenTheReaderIsCreated)
{
    const TFault faults[] = {
        {"empty", [](TGoodArchive& a) { a.bytes.clear(); }},
        {"shorter than an end record",
         [](TGoodArchive& a) { a.bytes = a.bytes.substr(a.end + 1); }},
        {"one byte appended", [](TGoodArchive& a) { a.bytes += 'x'; }},
        {"comment",
         [](TGoodArchive& a) {
             // The length matches the two bytes appended, so the record is consistent in itself
             // and is refused merely for having a comment.
             a.Set16(a.end + 20, 2);
             a.bytes += "hi";
         }},
        {"comment length alone", [](TGoodArchive& a) { a.Set16(a.end + 20, 1); }},
        {"end signature", [](TGoodArchive& a) { a.bytes[a.end] = 'Q'; }},
        {"this disk", [](TGoodArchive& a) { a.Set16(a.end + 4, 1); }},
        {"directory disk", [](TGoodArchive& a) { a.Set16(a.end + 6, 1); }},
        {"entry counts differ", [](TGoodArchive& a) { a.Set16(a.end + 8, 3); }},
        {"directory size past the end record",
         [](TGoodArchive& a) {
             // One byte more than lies between the directory and the end record, so the directory
             // would overlap the end record's first byte.
             a.Set32(a.end + 12, static_cast<uint32_t>(a.end - a.central + 1));
         }},
        {"directory offset past the end record",
         [](TGoodArchive& a) { a.Set32(a.end + 16, 0xFFFFFFF0u); }},
        {"central signature", [](TGoodArchive& a) { a.bytes[a.recordB] = 'Q'; }},
        {"name past the directory", [](TGoodArchive& a) { a.Set16(a.recordB + 28, 60000); }},
        {"extra field past the directory", [](TGoodArchive& a) { a.Set16(a.recordA + 30, 60000); }},
        {"comment past the directory", [](TGoodArchive& a) { a.Set16(a.recordB + 32, 100); }},
        {"record cut short",
         [](TGoodArchive& a) {
             // The record of b.bin takes 46 + 5 = 51 bytes. Ten fewer leave 41, so the cut falls
             // inside its fixed part and not just in the name.
             a.Set32(a.end + 12, static_cast<uint32_t>(a.end - a.central - 10));
         }},
        // Sizes past 2^31 - 1 are outside the format; inflating "up to" one would run on for
        // gigabytes.
        {"uncompressed size of 2 GiB",
         [](TGoodArchive& a) { a.Set32(a.recordB + 24, 0x80000000u); }},
        {"uncompressed size of 4 GiB",
         [](TGoodArchive& a) { a.Set32(a.recordB + 24, 0xFFFFFFFFu); }},
        {"stored sizes of 2 GiB",
         [](TGoodArchive& a) {
             // Both sizes get the same value, because a stored entry with unequal sizes is a
             // different fault, tested with the entry faults below.
             a.Set32(a.recordA + 20, 0x80000000u);
             a.Set32(a.recordA + 24, 0x80000000u);
         }},
        {"compressed size of 4 GiB", [](TGoodArchive& a) { a.Set32(a.recordB + 20, 0xFFFFFFFFu); }},
        {"local header offset of 2 GiB",
         [](TGoodArchive& a) { a.Set32(a.recordB + 42, 0x80000000u); }},
    };
    // A fresh archive for every fault keeps the patches from adding up.
    for (const TFault& f : faults) {
        TGoodArchive archive;
        f.apply(archive);
        TFastStringStream in(archive.bytes);
        // Only construction runs inside Message, so these faults have to be found before any entry
        // is asked for.
        EXPECT_EQ(Message([&] { TZipReader reader(in); }), kDamagedArchive) << f.name;
    }
}

TEST(ZipDamaged, EntryFaultsAreRefusedWhenTheEntryIsOpened)
{
    // These faults concern one entry and surface only when it is opened. For "data running into
    // the directory" the compressed size becomes the directory's own offset: since the data start
    // behind a local header, start plus size must end beyond the directory's start.
    const struct {
        const char* name;
        const char* entry;
        std::function<void(TGoodArchive&)> apply;
    } faults[] = {
        {"unknown method", "b.bin", [](TGoodArchive& a) { a.Set16(a.recordB + 10, 12); }},
        {"disk number start", "b.bin", [](TGoodArchive& a) { a.Set16(a.recordB + 34, 1); }},
        {"local header inside the directory", "a.txt",
         [](TGoodArchive& a) { a.Set32(a.recordA + 42, static_cast<uint32_t>(a.central - 10)); }},
        {"local signature", "b.bin", [](TGoodArchive& a) { a.bytes[a.localB] = 'Q'; }},
        {"data running into the directory", "b.bin",
         [](TGoodArchive& a) { a.Set32(a.recordB + 20, static_cast<uint32_t>(a.central)); }},
        {"local name pushing the data into the directory", "b.bin",
         [](TGoodArchive& a) { a.Set16(a.localB + 26, 65535); }},
        {"stored sizes that differ", "a.txt",
         [](TGoodArchive& a) { a.Set32(a.recordA + 24, 999999); }},
    };
    // The reader is built outside Message, so a fault refused too early escapes as an exception
    // and fails the test.
    for (const auto& f : faults) {
        TGoodArchive archive;
        f.apply(archive);
        TFastStringStream in(archive.bytes);
        TZipReader reader(in);  // the directory itself is sound
        EXPECT_EQ(Message([&] { reader.OpenEntry(f.entry); }), kDamagedArchive) << f.name;
        EXPECT_FALSE(reader.EntryOpen()) << f.name;
    }
}

// Gives the message of the first step that raises among opening, reading and closing. Errors from
// building the reader are not caught here and reach the caller.
std::string CloseMessage(const std::string& archive, const std::string& name,
                         size_t* read = nullptr)
{
    TFastStringStream in(archive);
    TZipReader reader(in);
    return Message([&] {
        reader.OpenEntry(name);
        const std::string data = ReadStreamTailBuffered(reader.GetEntryStream());
        // Stored before CloseEntry, so the count survives an error raised by closing. If opening
        // or reading raises, *read keeps the caller's value, which is why callers start it at 0.
        if (read != nullptr)
            *read = data.size();
        reader.CloseEntry();
    });
}

TEST(ZipDamaged, DataAfterTheDeflateStreamIsADamagedFileNotAnAssertion)
{
    const std::string data = TextLike(5000);
    const std::string archive =
        ForgedRawArchive("x.xml", RawDeflate(data) + "JUNK", static_cast<int64_t>(data.size()),
                         UpdateCrc32(0, data.data(), data.size()));
    size_t read = 0;
    // read is set only once the reading has finished, so the full count below shows that the text
    // came out whole and the error came from closing.
    EXPECT_EQ(CloseMessage(archive, "x.xml", &read), kDamagedArchive);
    EXPECT_EQ(read, data.size());

    // The same entry without the junk is fine.
    const std::string sound =
        ForgedRawArchive("x.xml", RawDeflate(data), static_cast<int64_t>(data.size()),
                         UpdateCrc32(0, data.data(), data.size()));
    EXPECT_EQ(CloseMessage(sound, "x.xml"), "(nothing raised)");
}

TEST(ZipDamaged, InflatingStopsAtTheDeclaredSize)
{
    // 64 MiB of zeros deflate to about 64 KiB; the entry claims 1000 bytes.
    TFastMemoryStream packed;
    {
        TCompressionStream z(clDefault, packed, true, false);
        const std::string zeros(1 << 20, '\0');
        // 64 rounds of the same 1 MiB buffer make the 64 MiB without ever holding them.
        for (int i = 0; i < 64; ++i)
            z.WriteBuffer(zeros.data(), static_cast<int32_t>(zeros.size()));
        // The deflate stream has to be ended before packed is copied into the archive below.
        z.Finish();
    }
    const std::string zeros1000(1000, '\0');
    // The CRC is that of the first 1000 zeros, so the part handed out agrees with both
    // declarations and only the surplus behind it can cause the refusal.
    const std::string bomb =
        ForgedRawArchive("bomb", packed.ToString(), 1000, UpdateCrc32(0, zeros1000.data(), 1000));
    size_t read = 0;
    EXPECT_EQ(CloseMessage(bomb, "bomb", &read), kDamagedArchive);
    EXPECT_EQ(read, 1000u);
}

TEST(ZipDamaged, TheLargestSizeOfTheFormatIsStillAccepted)
{
    // 2^31 - 1 is allowed; the entry then fails on its real length, not on its declaration.
    const std::string data = TextLike(3000);
    const std::string archive = ForgedRawArchive("max.xml", RawDeflate(data), kMaxSize,
                                                 UpdateCrc32(0, data.data(), data.size()));
    TFastStringStream in(archive);
    TZipReader reader(in);
    // Getting this far already shows that the constructor took the declared size.
    EXPECT_EQ(reader.GetEntryRecord(0).UncompressedSize, static_cast<uint32_t>(kMaxSize));
    size_t read = 0;
    EXPECT_EQ(CloseMessage(archive, "max.xml", &read), kDamagedArchive);
    EXPECT_EQ(read, data.size());
}

// What a reader of outside bytes may do with any input: raise an ordinary error, or give data
// no longer than the format allows and the entry declares.
void ReadEverything(const std::string& archive, const std::string& what)
{
    // Must return void, as ASSERT_ macros and FAIL leave by a plain return. They end only this
    // call; the caller goes on with its next archive.
    try {
        TFastStringStream in(archive);
        TZipReader reader(in);
        for (int i = 0; i < reader.GetEntryCount(); ++i) {
            const TCentralRecord& r = reader.GetEntryRecord(i);
            // Larger values should have stopped the constructor, so meeting one here means that a
            // check was missed.
            ASSERT_LE(r.UncompressedSize, kMaxSize) << what;
            ASSERT_LE(r.CompressedSize, kMaxSize) << what;
            const std::string name = reader.GetEntryName(i);
            try {
                int64_t size = 0;
                uint32_t crc = 0;
                // False means that the entry is stored and nothing was opened, so there is nothing
                // to close. Otherwise the raw pass must be closed before OpenEntry below, as the
                // reader holds one entry at a time.
                if (reader.OpenRawEntry(name, size, crc)) {
                    ASSERT_LE(size, kMaxSize) << what;
                    const std::string raw = ReadStreamTailBuffered(reader.GetEntryStream());
                    ASSERT_LE(raw.size(), r.CompressedSize) << what;
                    reader.CloseEntry();
                }
                reader.OpenEntry(name);
                const std::string data = ReadStreamTailBuffered(reader.GetEntryStream());
                // The limit comes from the record the name leads to, which need not be entry i
                // when damage has made two names alike.
                ASSERT_LE(data.size(),
                          reader.GetEntryRecord(reader.FindEntry(name)).UncompressedSize)
                    << what;
                reader.CloseEntry();
            } catch (const EAssertionFailed& e) {
                // Stands ahead of the general handler, so an assertion fails the test instead of
                // passing as an expected read error.
                FAIL() << what << ": assertion " << e.Message();
            } catch (const Exception&) {
                // A read error leaves the entry open; closing it always releases it.
                if (reader.EntryOpen()) {
                    // rfind with position 0 looks only at the start and gives 0 exactly when the
                    // message begins with "assertion". An ordinary error from closing is accepted.
                    EXPECT_NE(Message([&] { reader.CloseEntry(); }).rfind("assertion", 0), 0u)
                        << what;
                }
                // An entry still open here would make the next OpenEntry an assertion.
                ASSERT_FALSE(reader.EntryOpen()) << what;
            }
        }
    } catch (const EAssertionFailed& e) {
        FAIL() << what << ": assertion " << e.Message();
    } catch (const Exception&) {}
}

TEST(ZipDamaged, ForgedBytesAndSizesGiveOrdinaryErrors)
{
    // Its offsets are applied to fresh archives, which works because the constructor builds from
    // the same entries each time.
    const TGoodArchive good;
    // Every 32-bit size and offset field of the archive, with values at and around the limits.
    const size_t sizeFields[] = {good.recordA + 20, good.recordA + 24, good.recordA + 42,
                                 good.recordB + 20, good.recordB + 24, good.recordB + 42,
                                 good.localB + 18,  good.localB + 22,  good.end + 12,
                                 good.end + 16};
    // 0x7FFFFFFF is the largest size allowed and 0x80000000 the first one refused. Ten fields with
    // six values each give 60 archives.
    const uint32_t sizes[] = {0, 1, 0x7FFFFFFEu, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
    for (const size_t field : sizeFields) {
        for (const uint32_t value : sizes) {
            TGoodArchive a;
            a.Set32(field, value);
            ReadEverything(a.bytes,
                           "field at " + std::to_string(field) + " = " + std::to_string(value));
        }
    }

    // Seeded mutations: a few bytes changed, or a size field forged to a random value.
    std::mt19937 gen(20240611);
    // All rounds draw from one generator, so repeating a failing round means running those before
    // it as well.
    for (int round = 0; round < 2000; ++round) {
        TGoodArchive a;
        // The remainder is 0 to 3, so a round makes one to four changes. They may overlap or write
        // the value already there, so a round can leave the archive intact.
        const int changes = 1 + static_cast<int>(gen() % 4);
        for (int c = 0; c < changes; ++c) {
            if (gen() % 3 == 0)
                a.Set32(sizeFields[gen() % std::size(sizeFields)], static_cast<uint32_t>(gen()));
            else
                a.bytes[gen() % a.bytes.size()] = static_cast<char>(gen());
        }
        ReadEverything(a.bytes, "round " + std::to_string(round));
    }
}

TEST(ZipDamaged, DataErrorsInsideAnEntry)
{
    const std::string data = TextLike(20000);
    const uint32_t crc = UpdateCrc32(0, data.data(), data.size());
    const std::string packed = RawDeflate(data);
    const auto size = static_cast<int64_t>(data.size());

    // The data inflate to the right length and only one bit of the expected CRC is off, so the
    // message must be the one for the CRC.
    EXPECT_EQ(CloseMessage(ForgedRawArchive("c.xml", packed, size, crc ^ 1), "c.xml"),
              "Файл \"c.xml\" поврежден (ошибка CRC).");
    // Here the CRC is right and the data end 10 bytes early, which is reported as damage and not
    // as a CRC error.
    EXPECT_EQ(CloseMessage(ForgedRawArchive("s.xml", packed, size + 10, crc), "s.xml"),
              kDamagedArchive);  // shorter than declared
    EXPECT_EQ(
        CloseMessage(ForgedRawArchive("t.xml", packed.substr(0, packed.size() / 2), size, crc),
                     "t.xml"),
        "Decompression error.");
    EXPECT_EQ(CloseMessage(ForgedRawArchive("g.xml", RandomBytes(500, 8), size, crc), "g.xml"),
              "Decompression error.");
}

TEST(ZipDamaged, TheReaderStaysUsableAfterAFailedEntry)
{
    const std::string data = TextLike(2000);
    const std::string archive =
        ForgedRawArchive("c.xml", RawDeflate(data), static_cast<int64_t>(data.size()), 12345);
    TFastStringStream in(archive);
    TZipReader reader(in);
    // The second round shows that the first failure left nothing behind that blocks reopening.
    for (int attempt = 0; attempt < 2; ++attempt) {
        reader.OpenEntry("c.xml");
        // Nothing was read before, so closing has to go through the data itself to find the wrong
        // CRC.
        EXPECT_THROW(reader.CloseEntry(), Exception);
        EXPECT_FALSE(reader.EntryOpen());
    }
    // An entry left open is released with the reader.
    reader.OpenEntry("c.xml");
}

// A stream of 3 GiB of zero bytes whose last bytes are given, without holding the zeros.
class TSparseTailStream : public TStream {
public:
    TSparseTailStream(int64_t size, std::string tail) : size_(size), tail_(std::move(tail)) {}
    int64_t GetSize() override { return size_; }
    int32_t Read(void* buffer, int32_t count) override
    {
        // The minimum is taken in 64 bits, as the rest of the stream may exceed an int32_t. With
        // 22 bytes left a request for 100 gives 22; past the end the difference is negative and
        // the read returns 0.
        const auto n = static_cast<int32_t>(std::min<int64_t>(count, size_ - position_));
        if (n <= 0)
            return 0;
        auto* out = static_cast<char*>(buffer);
        // For 3221225472 bytes and a 22-byte tail this is 3221225450, and the byte at that
        // position is tail_[0].
        const int64_t tailStart = size_ - static_cast<int64_t>(tail_.size());
        for (int32_t i = 0; i < n; ++i) {
            const int64_t at = position_ + i;
            out[i] = at >= tailStart ? tail_[static_cast<size_t>(at - tailStart)] : '\0';
        }
        position_ += n;
        return n;
    }
    int32_t Write(const void*, int32_t) override { return 0; }
    int64_t Seek(int64_t offset, int origin) override
    {
        // An origin other than the beginning or the current position counts from the end, so an
        // offset of -22 lands on the first byte of a 22-byte tail.
        position_ = (origin == soBeginning ? 0 : origin == soCurrent ? position_ : size_) + offset;
        return position_;
    }

private:
    int64_t size_;
    std::string tail_;
    int64_t position_ = 0;
};

TEST(ZipDamaged, ADirectorySizeBeyondTheFormatIsRefusedNotReadAsEmpty)
{
    // The shift is done in 64 bits because 3 << 30 does not fit in a 32-bit int.
    const int64_t size = int64_t{3} << 30;
    TEndRecord end;
    // Offset plus size is 0x90000000, or 2415919104, well below the end record, so the directory
    // fits into the stream and only the size limit can refuse it. Read as a signed 32-bit number
    // this size would be negative.
    end.CentralSize = 0x80000000u;
    end.CentralOffset = 0x10000000u;
    uint8_t record[kEndRecordSize];
    EncodeEndRecord(end, record);
    TSparseTailStream in(size, std::string(reinterpret_cast<const char*>(record), kEndRecordSize));
    try {
        TZipReader reader(in);
        ADD_FAILURE() << "opened with " << reader.GetEntryCount() << " entries";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), kDamagedArchive);
    }
}

}  // namespace

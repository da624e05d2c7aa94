// Pictures: their stored bytes and the clipboard source data kept beside them.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "lib/zlib/ZlibStreams.h"
#include "mod/paper/tests/PaperTestUtil.h"
#include "tech/core/Exceptions.h"

namespace {

// Compared verbatim with the exception text, so changing the wording in the library breaks each
// test that expects a CRC failure.
const char* const kCrcError = "CRC error on decompressing source data.";

// Independent check of the stored form: zlib itself inflating raw deflate.
std::string ZlibInflateRaw(const std::string& data)
{
    // Zeroing the struct leaves the allocator pointers null, which makes zlib use its own default
    // allocator. inflateInit2 reads those fields, so they must be set before the call.
    z_stream zs{};
    // Negative window bits select raw deflate with a 32 KB window and no zlib header or Adler-32
    // trailer, so a picture that stored a wrapped stream would not pass here.
    EXPECT_EQ(inflateInit2(&zs, -15), Z_OK);
    std::string out;
    char buffer[4096];
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    int result = Z_OK;
    // All input is handed over at once and output is drained 4096 bytes per round. On truncated
    // input inflate soon makes no progress and returns Z_BUF_ERROR, so the loop ends instead of
    // spinning.
    while (result == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(buffer);
        zs.avail_out = sizeof buffer;
        result = inflate(&zs, Z_NO_FLUSH);
        // avail_out is what inflate left unused, so the difference is what it wrote. Appending
        // before the result is tested keeps the last, usually partial, chunk.
        out.append(buffer, sizeof buffer - zs.avail_out);
    }
    // Z_STREAM_END is reported only after the final deflate block, so an incomplete stream fails
    // the test rather than passing as a shorter string.
    EXPECT_EQ(result, Z_STREAM_END);
    inflateEnd(&zs);
    return out;
}

// With raw true this gives the form that pictures hold and current bags store; with raw false it
// gives the zlib-wrapped stream of picture format 1.
std::string Compress(const std::string& bytes, bool raw)
{
    TFastMemoryStream stream;
    TCompressionStream deflater(clDefault, stream, raw, false);
    if (!bytes.empty())
        deflater.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    // The deflater holds back output until it is finished, so the stream must not be read before
    // this. For empty input this call alone produces the block.
    deflater.Finish();
    return stream.ToString();
}

// The running value starts at 0, and the result covers the uncompressed bytes, which is what a
// picture's source CRC is checked against.
uint32_t Crc(const std::string& bytes)
{
    return UpdateCrc32(0, bytes.data(), bytes.size());
}

// Returns the compressed block as the picture holds it, without inflating it, so that zlib can
// judge it independently.
std::string CompressedSource(const TGPO& picture)
{
    TFastMemoryStream stream;
    picture.SaveCompressedSourceData(stream);
    return stream.ToString();
}

// Reads the rest of the stream, failing after the given number of bytes.
class TFailingStream : public TStream {
public:
    explicit TFailingStream(int32_t failAfter) : left_(failAfter) {}
    // Hands out at most the bytes still left and throws once none are. With a limit of 5000 and
    // reads of 4096, the calls give 4096, then 904, then the exception.
    int32_t Read(void* buffer, int32_t count) override
    {
        // An exception is needed here because a result of 0 would look like an ordinary end of
        // stream to the reader.
        if (left_ <= 0)
            throw EReadError("Stream read error");
        const int32_t n = std::min(count, left_);
        std::memset(buffer, 'x', static_cast<size_t>(n));
        left_ -= n;
        return n;
    }
    int32_t Write(const void*, int32_t) override { return 0; }
    int64_t Seek(int64_t, int) override { return 0; }

private:
    int32_t left_;
};

// A one-picture paper bag with the picture part written by fill.
std::string PictureBag(const std::function<void(TBagWriter&)>& fill)
{
    return WriteBag("Paper", [&](TBagWriter& w) {
        w.WriteFormat(2);
        w.WriteInteger(1, "ObjectCount");
        WriteNested(w, "GPO", "Objects[0]", [&](TBagWriter& n) {
            // Two format numbers stand in a row in a picture part: this one, then the one that
            // fill writes first, which is 1 or 2 and selects the layout of the source data.
            n.WriteFormat(1);
            fill(n);
        });
    });
}

void WriteBinary(TBagWriter& w, const std::string& bytes, const char* name)
{
    TFastStringStream stream(bytes);
    w.WriteBinary(stream, name);
}

// The older layout stores neither a CRC nor a size for the source data, so loading has to work
// both out from the inflated bytes.
std::string Format1Bag(const std::string& zlibSource, const std::string& format = "Drawing Format")
{
    return PictureBag([&](TBagWriter& n) {
        n.WriteFormat(1);
        // The data block is a four-byte little-endian name length, the class name, then the
        // graphic bytes. The explicit length 9 (4 + 5) is needed because the literal contains
        // zeros, at which a plain C string would end.
        WriteBinary(n, std::string("\x05\0\0\0JPEGI", 9) + "jpeg bytes", "Data");
        n.WriteString(format, "SourceFormat");
        WriteBinary(n, zlibSource, "SourceData");
    });
}

TEST(PaperPictureTest, GraphicKeepsClassNameAndBytes)
{
    const std::string bytes("\xFF\xD8\xFF\xE0\0\x10JFIF", 10);
    TFastStringStream stream("skip" + bytes);
    // SetGraphic takes the bytes from the current position to the end, so the four bytes of "skip"
    // must not show up in the stored graphic.
    stream.SetPosition(4);
    TPaper paper;
    auto& picture = static_cast<TGPO&>(paper.AddObject(std::make_unique<TGPO>()));
    EXPECT_TRUE(picture.IsEmpty());
    const int64_t version = paper.Version();
    picture.SetGraphic(kJpegGraphicClass, stream);
    EXPECT_EQ(paper.Version(), version + 1);
    EXPECT_FALSE(picture.IsEmpty());
    // The size covers the whole block: 4 bytes of name length, 9 for "JPEGImage" and 10 of
    // graphic.
    EXPECT_EQ(picture.GetDataSize(), 4 + 9 + 10);
    EXPECT_EQ(picture.GetGraphicClassName(), "JPEGImage");
    EXPECT_EQ(picture.GetGraphicKind(), TGraphicKind::Jpeg);
    std::string className;
    TFastMemoryStream dest;
    picture.GetGraphic(className, dest);
    EXPECT_EQ(className, "JPEGImage");
    EXPECT_EQ(dest.ToString(), bytes);

    TPaper copy;
    ReadObjectFromString(WriteObjectToString(paper), copy);
    TFastMemoryStream copied;
    static_cast<TGPO&>(copy.GetObjects(0)).GetGraphic(className, copied);
    EXPECT_EQ(copied.ToString(), bytes);
}

// Class names are matched without regard to letter case, and a name that is not recognised gives
// Unknown instead of an error.
TEST(PaperPictureTest, GraphicKinds)
{
    EXPECT_EQ(GraphicKindByClassName("PngObject"), TGraphicKind::Png);
    EXPECT_EQ(GraphicKindByClassName("PNGObject"), TGraphicKind::Png);
    EXPECT_EQ(GraphicKindByClassName("jpegimage"), TGraphicKind::Jpeg);
    EXPECT_EQ(GraphicKindByClassName("Bitmap"), TGraphicKind::Unknown);
    // A picture without a graphic may be asked for its kind, whereas asking it for its class name
    // is an assertion failure.
    EXPECT_EQ(TGPO().GetGraphicKind(), TGraphicKind::Unknown);
}

TEST(PaperPictureTest, GraphicMisuseIsAsserted)
{
    TGPO picture;
    std::string className;
    TFastMemoryStream dest;
    EXPECT_THROW(picture.GetGraphicClassName(), EAssertionFailed);
    EXPECT_THROW(picture.GetGraphic(className, dest), EAssertionFailed);
    TFastStringStream stream("x");
    // The class name may have up to 100 characters: 101 are refused here, and exactly 100 are
    // accepted just below.
    EXPECT_THROW(picture.SetGraphic(std::string(101, 'A'), stream), EAssertionFailed);
    picture.SetGraphic(std::string(100, 'A'), stream);
    EXPECT_EQ(picture.GetGraphicClassName(), std::string(100, 'A'));
}

TEST(PaperPictureTest, FailedSetGraphicLeavesThePictureEmpty)
{
    TPaper paper;
    auto& picture = static_cast<TGPO&>(paper.AddObject(MakePicture()));
    const int64_t version = paper.Version();
    // The failure comes after 5000 bytes have been delivered, so SetGraphic is interrupted in the
    // middle of copying and not at its first read.
    TFailingStream stream(5000);
    EXPECT_THROW(picture.SetGraphic(kPngGraphicClass, stream), EReadError);
    // Neither the old graphic nor the part already read survives. Losing the old one is a change
    // in itself, so the version rises by one although the call throws.
    EXPECT_TRUE(picture.IsEmpty());
    EXPECT_EQ(paper.Version(), version + 1);
}

TEST(PaperPictureTest, SourceDataIsKeptAsRawDeflateWithCrcAndSize)
{
    // The cases cover no bytes, multi-byte UTF-8, a long run that deflates to very little, and
    // data with a leading zero byte. Sizes count bytes, not letters, so the four Cyrillic letters
    // add eight.
    const std::string cases[] = {"", "{\\rtf1 Ёлка}", std::string(100000, 'r') + "end",
                                 std::string("\0\1\2\3", 4)};
    for (const std::string& bytes : cases) {
        TGPO picture;
        picture.SetSourceData(bytes);
        EXPECT_EQ(picture.GetSourceSize(), static_cast<int32_t>(bytes.size()));
        EXPECT_EQ(picture.GetSourceCrc32(), Crc(bytes));
        EXPECT_EQ(picture.GetSourceData(), bytes);
        const std::string compressed = CompressedSource(picture);
        // This size is that of the deflated block, while GetSourceSize gives the size before
        // compression.
        EXPECT_EQ(picture.GetCompressedSourceSize(), static_cast<int64_t>(compressed.size()));
        EXPECT_EQ(ZlibInflateRaw(compressed), bytes);
    }
}

TEST(PaperPictureTest, NoSourceDataSavesTheEmptyBlock)
{
    TPaper paper;
    auto& picture = static_cast<TGPO&>(paper.AddObject(MakePicture()));
    EXPECT_EQ(picture.GetSourceData(), "");
    EXPECT_EQ(picture.GetSourceCrc32(), 0u);
    EXPECT_EQ(picture.GetSourceSize(), 0);
    // Having no source still saves a complete deflate stream that inflates to nothing, so a reader
    // needs no special case for a missing block.
    EXPECT_EQ(ZlibInflateRaw(CompressedSource(picture)), "");

    TPaper copy;
    ReadObjectFromString(WriteObjectToString(paper), copy);
    const auto& loaded = static_cast<const TGPO&>(copy.GetObjects(0));
    EXPECT_EQ(loaded.GetSourceData(), "");
    EXPECT_EQ(loaded.GetSourceCrc32(), 0u);
    EXPECT_EQ(loaded.GetSourceSize(), 0);
}

TEST(PaperPictureTest, CompressedSourceMovesBetweenPictures)
{
    TGPO first;
    first.SetSourceData("drawing bytes");
    TFastMemoryStream moved;
    first.SaveCompressedSourceData(moved);
    // Saving leaves the stream at its end and SetCompressedSourceData reads from the current
    // position, so without the rewind the second picture would get no data.
    moved.SetPosition(0);
    TGPO second;
    // The raw deflate block carries neither size nor checksum, so both have to travel beside it.
    second.SetCompressedSourceData(moved, first.GetSourceSize(), first.GetSourceCrc32());
    EXPECT_EQ(second.GetSourceData(), "drawing bytes");
}

TEST(PaperPictureTest, DamagedSourceDataIsRefusedOnRequest)
{
    const std::string bytes = "source bytes of a picture";
    // The source is 25 bytes long. The two size cases declare 10 and 1000 with the correct CRC, so
    // only the size check can catch them; the CRC case flips a single bit of the right value.
    const std::string compressed = Compress(bytes, true);
    struct Case {
        const char* what;
        std::string data;
        int32_t size;
        uint32_t crc;
        const char* message;
    } const cases[] = {
        {"wrong CRC", compressed, static_cast<int32_t>(bytes.size()), Crc(bytes) ^ 1, kCrcError},
        {"declared size too small", compressed, 10, Crc(bytes),
         "Damaged source data: its size differs from 10 bytes."},
        {"declared size too large", compressed, 1000, Crc(bytes),
         "Damaged source data: its size differs from 1000 bytes."},
        {"broken deflate", "\xFF\xFF\xFF\xFF", 4, 0, "Decompression error."},
        {"truncated deflate", compressed.substr(0, compressed.size() / 2),
         static_cast<int32_t>(bytes.size()), Crc(bytes), "Decompression error."},
    };
    for (const Case& c : cases) {
        TGPO picture;
        TFastStringStream stream(c.data);
        // Setting compressed data does not inflate it, so damaged bytes are accepted here and the
        // error appears only when GetSourceData is called.
        picture.SetCompressedSourceData(stream, c.size, c.crc);
        EXPECT_EQ(MessageOf([&] { picture.GetSourceData(); }), c.message) << c.what;
    }
}

TEST(PaperPictureTest, InflatingStopsAtTheDeclaredSize)
{
    // 64 MB of zeros deflate to some 64 KB; the declared size must stop the inflation long
    // before the whole of it is produced.
    TFastMemoryStream compressed;
    {
        TCompressionStream deflater(clDefault, compressed, true, false);
        const std::string chunk(1 << 20, '\0');
        for (int i = 0; i < 64; ++i)
            deflater.WriteBuffer(chunk.data(), static_cast<int32_t>(chunk.size()));
        deflater.Finish();
    }
    compressed.SetPosition(0);
    TGPO picture;
    // The CRC of 0 plays no part, because the size mismatch is what gets reported. A picture
    // declaring 100 bytes has to give up soon after passing them.
    picture.SetCompressedSourceData(compressed, 100, 0);
    EXPECT_EQ(MessageOf([&] { picture.GetSourceData(); }),
              "Damaged source data: its size differs from 100 bytes.");
}

TEST(PaperPictureTest, NegativeSourceSizeIsRefused)
{
    TGPO picture;
    picture.SetSourceData("abc");
    // The compressed bytes are valid, so the negative size is the only reason for the refusal.
    TFastStringStream stream(Compress("x", true));
    // Unlike damaged content, a negative size is refused at once by the setter. The earlier "abc"
    // is gone afterwards, so a failed call leaves no source data rather than the old one.
    EXPECT_EQ(MessageOf([&] { picture.SetCompressedSourceData(stream, -1, 0); }),
              "Invalid source data size -1.");
    EXPECT_EQ(picture.GetSourceSize(), 0);  // dropped
    EXPECT_EQ(picture.GetSourceData(), "");
}

TEST(PaperPictureTest, CrcErrorLeavesThePictureAlone)
{
    TPaper paper;
    auto& picture = static_cast<TGPO&>(paper.AddObject(MakePicture()));
    TFastStringStream stream(Compress("abc", true));
    // The size of 3 is right and only the CRC is wrong, so inflation succeeds and the checksum is
    // the check that fails.
    picture.SetCompressedSourceData(stream, 3, 12345);
    EXPECT_EQ(MessageOf([&] { picture.GetSourceData(); }), kCrcError);
    // The graphic stays usable when its source data is damaged. Saving and loading do not verify
    // the CRC either, so the wrong value 12345 comes back unchanged.
    EXPECT_EQ(picture.GetGraphicClassName(), kPngGraphicClass);
    TPaper copy;
    ReadObjectFromString(WriteObjectToString(paper), copy);  // saved and loaded as held
    EXPECT_EQ(static_cast<TGPO&>(copy.GetObjects(0)).GetSourceCrc32(), 12345u);
}

TEST(PaperPictureTest, SourceFormatNotifiesOnlyOnAChange)
{
    TPaper paper;
    auto& picture = static_cast<TGPO&>(paper.AddObject(MakePicture()));
    // Each name differs from the one before it, so each first call is a real change. The empty
    // name at the end shows that clearing the format notifies too.
    for (const char* name : {"Rich Text Format", "CF_HDROP", "Формат рисунка", ""}) {
        const int64_t version = paper.Version();
        picture.SetSourceFormat(name);
        EXPECT_EQ(picture.GetSourceFormat(), name);
        EXPECT_EQ(paper.Version(), version + 1) << name;
        picture.SetSourceFormat(name);  // unchanged
        EXPECT_EQ(paper.Version(), version + 1) << name;
    }
}

// Stored papers may name any clipboard format; only the formats the system writes itself
// are handed to the clipboard, because the name becomes a clipboard type there.
TEST(PaperPictureTest, OnlyTheFormatsTheSystemWritesGoToTheClipboard)
{
    const std::string bytes = "{\\rtf1 Ёлка}";
    for (const char* name : kSourceFormats) {
        TGPO picture;
        picture.SetSourceData(bytes);
        picture.SetSourceFormat(name);
        EXPECT_TRUE(picture.OffersSourceToClipboard()) << name;
        EXPECT_EQ(picture.GetClipboardSourceData(), bytes) << name;
    }
    // A long name is cut in the message to 97 characters plus three dots, 100 in all, so a stored
    // name cannot blow up the error text.
    const std::string longName(150, 'x');
    const struct {
        std::string format;
        std::string source;
        std::string message;  // of GetClipboardSourceData; empty when it gives nothing
    } cases[] = {
        {"Rich Text Format", "", ""},  // no source bytes
        {"", bytes, ""},               // no format
        {"CF_HDROP", bytes, "Unknown clipboard format \"CF_HDROP\"."},
        {"rich text format", bytes, "Unknown clipboard format \"rich text format\"."},
        {"Drawing Format ", bytes, "Unknown clipboard format \"Drawing Format \"."},
        {"text/uri-list", "", "Unknown clipboard format \"text/uri-list\"."},
        {longName, bytes, "Unknown clipboard format \"" + std::string(97, 'x') + "...\"."},
    };
    for (const auto& c : cases) {
        TGPO picture;
        picture.SetSourceData(c.source);
        picture.SetSourceFormat(c.format);
        EXPECT_FALSE(picture.OffersSourceToClipboard()) << c.format;
        // There are two ways to give nothing: a missing format, or a known one without source
        // bytes, returns an empty string, while an unknown format throws. The "text/uri-list" case
        // has no bytes and still throws, so the name is judged before the data.
        if (!c.message.empty()) {
            EXPECT_EQ(MessageOf([&] { picture.GetClipboardSourceData(); }), c.message);
        } else {
            EXPECT_EQ(picture.GetClipboardSourceData(), "") << c.format;
        }
        EXPECT_EQ(picture.GetSourceData(), c.source);  // kept for exporters all the same
    }

    // Bytes that fail their CRC never reach the clipboard.
    TGPO damaged;
    damaged.SetSourceFormat("Drawing Format");
    TFastStringStream stream(Compress(bytes, true));
    damaged.SetCompressedSourceData(stream, static_cast<int32_t>(bytes.size()), Crc(bytes) ^ 1);
    // The offer depends on the format and the presence of source data and does not verify the
    // bytes, so a caller that was told yes must still expect GetClipboardSourceData to throw.
    EXPECT_TRUE(damaged.OffersSourceToClipboard());
    EXPECT_EQ(MessageOf([&] { damaged.GetClipboardSourceData(); }), kCrcError);
}

TEST(PaperPictureTest, ClearSourceDataDropsBytesAndFormat)
{
    TPaper paper;
    // In this notation a letter is a text run and # a picture, so the pictures are objects 1 and
    // 3. The casts below are unchecked and rely on these indices.
    BuildPaper(paper, "a#b#");
    for (int i : {1, 3}) {
        auto& picture = static_cast<TGPO&>(paper.GetObjects(i));
        picture.SetSourceData("rtf");
        picture.SetSourceFormat("Rich Text Format");
    }
    paper.ClearSourceData();
    for (int i : {1, 3}) {
        auto& picture = static_cast<TGPO&>(paper.GetObjects(i));
        EXPECT_EQ(picture.GetSourceData(), "");
        EXPECT_EQ(picture.GetSourceSize(), 0);
        EXPECT_EQ(picture.GetSourceFormat(), "");
        // Only the source data and its format are dropped; the graphic itself remains.
        EXPECT_FALSE(picture.IsEmpty());
    }
}

TEST(PaperPictureTest, Format1SourceIsAZlibStream)
{
    const std::string bytes = "Office drawing " + std::string(5000, 'z');
    TPaper paper;
    ReadObjectFromString(Format1Bag(Compress(bytes, false)), paper);
    auto& picture = static_cast<TGPO&>(paper.GetObjects(0));
    EXPECT_EQ(picture.GetGraphicClassName(), "JPEGI");
    EXPECT_EQ(picture.GetSourceFormat(), "Drawing Format");
    // Size and CRC were not in the bag, so these values show that loading inflated the stream and
    // computed them.
    EXPECT_EQ(picture.GetSourceSize(), static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(picture.GetSourceCrc32(), Crc(bytes));
    EXPECT_EQ(picture.GetSourceData(), bytes);
    // The picture now holds raw deflate: the zlib wrapper of the old layout was removed on
    // loading.
    EXPECT_EQ(ZlibInflateRaw(CompressedSource(picture)), bytes);

    TPaper copy;  // saved again in the current format
    ReadObjectFromString(WriteObjectToString(paper), copy);
    EXPECT_EQ(static_cast<TGPO&>(copy.GetObjects(0)).GetSourceData(), bytes);
}

TEST(PaperPictureTest, Format1SourceWithoutDeflateData)
{
    TPaper paper;
    // Six bytes are a two-byte zlib header followed directly by the Adler-32 value of no data,
    // which is 1. With no deflate block in between, the source counts as empty and not as damaged.
    ReadObjectFromString(Format1Bag(std::string("\x78\x9C\0\0\0\1", 6)), paper);
    const auto& picture = static_cast<const TGPO&>(paper.GetObjects(0));
    EXPECT_EQ(picture.GetSourceSize(), 0);
    EXPECT_EQ(picture.GetSourceCrc32(), 0u);
    EXPECT_EQ(picture.GetSourceData(), "");
}

// The picture part of a current-format bag, written exactly as a picture saves itself.
void WritePictureV2(TBagWriter& n, const std::string& data, const std::string& format,
                    const std::string& source = "")
{
    n.WriteFormat(2);
    WriteBinary(n, data, "Data");
    n.WriteString(format, "SourceFormat");
    WriteBinary(n, Compress(source, true), "SourceData");
    // CRC and size describe the source before compression. The order of the writes is the order in
    // which loading reads them.
    n.WriteCardinal(Crc(source), "SourceCrc32");
    n.WriteInteger(static_cast<int32_t>(source.size()), "SourceSize");
}

// Seventeen bytes: 4 for the name length, 9 for the class name and 4 of graphic. The length is
// explicit because of the zeros in the prefix.
const std::string kPictureData("\x09\0\0\0PngObject\x89PNG", 17);

TEST(PaperPictureTest, StoredSourceFormatsAreKeptAsStored)
{
    // Loading must neither reject nor normalise a name: the list has unknown formats, different
    // letter case, a trailing space, a very long name, invalid UTF-8 and an embedded zero. The
    // check against known formats belongs to the clipboard calls alone.
    const std::string names[] = {
        "CF_HDROP",
        "text/uri-list",
        "rich text format",
        "Drawing Format ",
        "Формат рисунка",
        std::string(5000, 'n'),
        std::string("\xFF\xFE") + " not UTF-8",
        std::string("nul\0inside", 10),
    };
    for (const std::string& name : names) {
        // Cut to 40 bytes so that the 5000-character name does not flood a failure report.
        SCOPED_TRACE(name.substr(0, 40));
        const std::string bag = PictureBag(
            [&](TBagWriter& n) { WritePictureV2(n, kPictureData, name, "source bytes"); });
        TPaper paper;
        ReadObjectFromString(bag, paper);
        // ASSERT and not EXPECT, because the lines below need object 0 to exist.
        ASSERT_EQ(paper.GetObjectCount(), 1);
        const auto& picture = static_cast<const TGPO&>(paper.GetObjects(0));
        EXPECT_EQ(picture.GetSourceFormat(), name);
        EXPECT_EQ(picture.GetSourceData(), "source bytes");
        EXPECT_EQ(WriteObjectToString(paper), bag);  // byte-identical round trip
        TPaper copy;
        copy.Assign(paper);
        EXPECT_TRUE(copy.SameAs(paper));

        TPaper old;  // the older layout keeps the name just the same
        ReadObjectFromString(Format1Bag(Compress("abc", false), name), old);
        EXPECT_EQ(static_cast<const TGPO&>(old.GetObjects(0)).GetSourceFormat(), name);
    }
}

TEST(PaperPictureTest, DamagedPictureBagsLeaveThePaperEmpty)
{
    const std::string zlibSource = Compress("abc", false);
    std::string corrupt = zlibSource;
    // Bytes 0 and 1 are the zlib header and stay intact, so the damage is met by the inflation and
    // not by the check of the wrapper.
    corrupt[2] = '\xFF';
    corrupt[3] = '\xFF';
    const char* const kEmptyPicture = "Damaged picture data: the picture is empty.";
    struct Case {
        const char* what;
        std::string bag;
        std::string message;
    } const cases[] = {
        {"short zlib stream", Format1Bag("\x78\x9C\0\0\0"), "GPO.LoadData: Invalid zlib stream."},
        {"corrupt deflate data", Format1Bag(corrupt), "Decompression error."},
        {"negative source size", PictureBag([](TBagWriter& n) {
             n.WriteFormat(2);
             // A valid minimal picture, class name "X" and one byte of graphic, so that the
             // negative source size further down is the only fault.
             WriteBinary(n, std::string("\x01\0\0\0Xx", 6), "Data");
             n.WriteString("", "SourceFormat");
             WriteBinary(n, Compress("", true), "SourceData");
             n.WriteCardinal(0, "SourceCrc32");
             n.WriteInteger(-5, "SourceSize");
         }),
         "Invalid source data size -5."},
        // A picture without bytes could never be saved again.
        {"empty picture", PictureBag([](TBagWriter& n) { WritePictureV2(n, "", ""); }),
         kEmptyPicture},
        {"empty picture with source",
         PictureBag([](TBagWriter& n) { WritePictureV2(n, "", "Rich Text Format", "rtf"); }),
         kEmptyPicture},
        {"empty picture, format 1", PictureBag([&](TBagWriter& n) {
             n.WriteFormat(1);
             WriteBinary(n, "", "Data");
             n.WriteString("Drawing Format", "SourceFormat");
             WriteBinary(n, zlibSource, "SourceData");
         }),
         kEmptyPicture},
        // The format name is bounded by the bag like every other string.
        {"format name beyond the bag", PictureBag([](TBagWriter& n) {
             n.WriteFormat(2);
             WriteBinary(n, kPictureData, "Data");
             // A string is stored as a four-byte length and its bytes, so this integer is read as
             // the length of a name. Only the 4 bytes of "pad" follow it, hence the "4 available"
             // in the message.
             n.WriteInteger(1000000, "SourceFormat");
             n.WriteInteger(0, "pad");
         }),
         "Insufficient data when reading \"GPO\": 1000000 byte(s) needed, 4 available."},
        {"negative format name size", PictureBag([](TBagWriter& n) {
             n.WriteFormat(2);
             WriteBinary(n, kPictureData, "Data");
             n.WriteInteger(-1, "SourceFormat");
         }),
         "Invalid string size: -1."},
    };
    for (const Case& c : cases) {
        TPaper paper;
        // The paper has content beforehand, so an empty paper afterwards shows that a failed load
        // also discards what was there.
        BuildPaper(paper, "keep#");
        EXPECT_EQ(MessageOf([&] { ReadObjectFromString(c.bag, paper); }), c.message) << c.what;
        EXPECT_TRUE(paper.IsEmpty()) << c.what;
        // Whatever was refused, the paper can be saved and copied again.
        TPaper copy;
        ReadObjectFromString(WriteObjectToString(paper), copy);
        EXPECT_TRUE(copy.IsEmpty()) << c.what;
    }
}

TEST(PaperPictureTest, ARefusedEmptyPictureLeavesThePictureAsItWas)
{
    TFastMemoryStream stream;
    {
        // The writer is committed and destroyed within this block, before the stream is rewound
        // and read.
        TBagWriter writer(stream, "GPO");
        writer.WriteFormat(1);
        WritePictureV2(writer, "", "");
        writer.Commit();
    }
    TGPO picture;
    TFastStringStream bytes("png bytes");
    picture.SetGraphic(kPngGraphicClass, bytes);
    picture.SetSourceData("rtf");
    stream.SetPosition(0);
    TBagReader reader(stream, static_cast<int32_t>(stream.Size()));
    // LoadData is called on the picture directly, without a paper around it. An empty data block
    // is refused before the picture gives up its graphic or source, whereas a paper whose loading
    // fails ends up empty.
    EXPECT_EQ(MessageOf([&] { picture.LoadData(reader); }),
              "Damaged picture data: the picture is empty.");
    EXPECT_EQ(picture.GetGraphicClassName(), kPngGraphicClass);
    EXPECT_EQ(picture.GetSourceData(), "rtf");
}

}  // namespace

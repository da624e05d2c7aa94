/*
 * Writes a test and its profile onto the end of a program file and reads them back. The layout is
 * the program, a marker, a zlib stream, a four-byte length and a digest of all the bytes before
 * the digest. The zlib stream holds the title, the test and the profile, each preceded by its
 * size. Reading goes from the end: the trailer gives the length, the digest is compared, and only
 * then is the data inflated and parsed. Writer and reader must change together.
 */
#include "mod/oxelBase/PlayerExecutable.h"

#include <algorithm>

#include "lib/zlib/ZlibStreams.h"
#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/TestProfiles.h"
#include "tech/bag/Bag.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/Streams.h"
#include "tech/crypt/SecUtils.h"

namespace {

// The length field and the digest, which close the file.
constexpr int64_t kTrailerSize = 4 + kPlayerDigestSize;
constexpr int32_t kBlockSize = 65536;

// Hands every byte on to dest and hashes it on the way.
class THashingWriter : public TStream {
public:
    explicit THashingWriter(TStream& dest) : dest_(dest) {}

    int32_t Read(void*, int32_t) override { throw EReadError("Stream read error"); }
    int32_t Write(const void* buffer, int32_t count) override
    {
        // Written before it is hashed, so bytes that dest refuses with an exception don't enter
        // the digest.
        dest_.WriteBuffer(buffer, count);
        hash_.HashData(buffer, count);
        return count;
    }
    int64_t Seek(int64_t offset, int origin) override { return dest_.Seek(offset, origin); }

    std::string Digest()
    {
        std::string digest(kPlayerDigestSize, '\0');
        hash_.Done(digest.data());
        return digest;
    }

private:
    TStream& dest_;
    TRipeMD160 hash_;
};

// Does not return, so callers may go on as if the tested condition held.
[[noreturn]] void Damaged(const std::string& why)
{
    throw EPlayerDamaged("Файл программы тестирования повреждён: " + why);
}

void ReadExactly(TStream& file, void* buffer, int32_t count)
{
    try {
        file.ReadBuffer(buffer, count);
    } catch (const EReadError&) {
        Damaged("файл не читается.");
    }
}

std::string DigestOfHead(TStream& file, int64_t count)
{
    file.SetPosition(0);
    TRipeMD160 hash;
    std::string block(kBlockSize, '\0');
    while (count > 0) {
        // Reads in blocks: a head of 150000 bytes goes through as 65536, 65536 and 18928.
        const auto n = static_cast<int32_t>(std::min<int64_t>(count, kBlockSize));
        ReadExactly(file, block.data(), n);
        hash.HashData(block.data(), n);
        count -= n;
    }
    std::string digest(kPlayerDigestSize, '\0');
    hash.Done(digest.data());
    return digest;
}

// Inflates packed, which must hold exactly one zlib stream, into at most maxPlain bytes.
std::string Inflate(std::string packed, int64_t maxPlain)
{
    const auto packedSize = static_cast<int64_t>(packed.size());
    TFastStringStream source(std::move(packed));
    std::string plain;
    try {
        TDecompressionStream inflater(source, false);
        std::string block(kBlockSize, '\0');
        for (;;) {
            const int32_t n = inflater.Read(block.data(), kBlockSize);
            if (n <= 0)
                break;
            // Tested before the append, so plain never grows past maxPlain. With a limit of
            // 100000, a second full block would make 131072 and is refused.
            if (static_cast<int64_t>(plain.size()) + n > maxPlain)
                Damaged("данные теста слишком велики.");
            plain.append(block.data(), static_cast<size_t>(n));
        }
        // Refuses both a stream that breaks off early and one followed by further bytes.
        if (!inflater.EndReached() || source.Position() != packedSize)
            Damaged("данные теста не распаковываются.");
    } catch (const EZlibError&) {
        Damaged("данные теста не распаковываются.");
    }
    return plain;
}

// An Int32 byte count followed by that many bytes of plain, at pos.
std::string_view ReadSized(std::string_view plain, size_t& pos)
{
    // pos never passes the end, so the unsigned subtraction cannot wrap.
    if (plain.size() - pos < 4)
        Damaged("данные теста неполны.");
    uint32_t n = 0;
    // Lowest byte first: the bytes 01 02 00 00 give 513.
    for (int i = 3; i >= 0; --i)
        n = (n << 8) | static_cast<uint8_t>(plain[pos + static_cast<size_t>(i)]);
    pos += 4;
    // Compared with what remains, because pos plus a huge n could wrap where size_t has 32 bits.
    if (n > plain.size() - pos)
        Damaged("данные теста неполны.");
    std::string_view part = plain.substr(pos, n);
    pos += n;
    return part;
}

template <class T>
std::unique_ptr<T> ReadBag(std::string_view bag)
{
    auto obj = std::make_unique<T>();
    try {
        ReadObjectFromString(std::string(bag), *obj);
    } catch (const EAssertionFailed&) {
        throw;  // a programming error that input reached: not to be hidden
    } catch (const std::exception& e) {
        // Other standard exceptions from the reading are reported as a damaged file, with their
        // text as the reason.
        Damaged(e.what());
    }
    return obj;
}

void WriteSized(TStream& s, const std::string& bytes)
{
    WriteStreamInteger(s, static_cast<int32_t>(bytes.size()));
    WriteStreamRawString(s, bytes);
}

}  // namespace

TPlayerPayload::TPlayerPayload() = default;
TPlayerPayload::~TPlayerPayload() = default;
TPlayerPayload::TPlayerPayload(TPlayerPayload&&) noexcept = default;
TPlayerPayload& TPlayerPayload::operator=(TPlayerPayload&&) noexcept = default;

std::string PlayerTitle(const std::string& testName)
{
    return TruncateWithEllipsis(testName, kPlayerTitleLength);
}

int64_t WritePlayerFile(TStream& program, TStream& dest, const std::string& title,
                        const ToxTest& test, const ToxTestProfile& profile)
{
    THashingWriter out(dest);
    program.SetPosition(0);
    CopyStreamTail(program, out);
    const int64_t markerPosition = out.Position();
    out.WriteBuffer(kPlayerMarker.data(), static_cast<int32_t>(kPlayerMarker.size()));

    TFastMemoryStream payload;
    // The reader takes the parts in this same order: title, test, profile.
    WriteSized(payload, PlayerTitle(title));
    WriteSized(payload, WriteObjectToString(test, pfNoPocket));
    WriteSized(payload, WriteObjectToString(profile, pfNoPocket));
    payload.SetPosition(0);
    {
        TCompressionStream deflater(clMax, out, false, false);
        CopyStreamTail(payload, deflater);
        // Finish must come before the position is taken below, or the end of the stream would be
        // left out of the length.
        deflater.Finish();
    }
    // Counts the marker as well as the deflated bytes; the return value leaves the marker out.
    const int64_t length = out.Position() - markerPosition;
    if (length > INT32_MAX)
        throw Exception("Слишком большой тест для экспорта.");
    WriteStreamInteger(out, static_cast<int32_t>(length));
    // Taken after the length is written, so the digest covers it. The digest itself goes straight
    // to dest, past the hashing.
    const std::string digest = out.Digest();
    dest.WriteBuffer(digest.data(), kPlayerDigestSize);
    return length - static_cast<int64_t>(kPlayerMarker.size());
}

TPlayerPayload ReadPlayerFile(TStream& file, int64_t maxPayload)
{
    const int64_t size = file.GetSize();
    constexpr auto kMarkerSize = static_cast<int64_t>(kPlayerMarker.size());
    // Also keeps the seek below from going before the start of the file.
    if (size < kMarkerSize + kTrailerSize)
        Damaged("нет данных теста.");
    file.SetPosition(size - kTrailerSize);
    uint8_t trailer[kTrailerSize];
    ReadExactly(file, trailer, static_cast<int32_t>(kTrailerSize));
    // Put together byte by byte, so the host's byte order doesn't matter. A set top bit gives a
    // negative length, which the next check refuses.
    const int32_t length = static_cast<int32_t>(
        static_cast<uint32_t>(trailer[0]) | static_cast<uint32_t>(trailer[1]) << 8 |
        static_cast<uint32_t>(trailer[2]) << 16 | static_cast<uint32_t>(trailer[3]) << 24);
    // The length alone decides where the marker is: it must lie inside the file.
    if (length < kMarkerSize || length > size - kTrailerSize)
        Damaged("неверная длина данных теста.");
    // Hashes everything but the digest itself, the length field included, as the writer did.
    const std::string digest = DigestOfHead(file, size - kPlayerDigestSize);
    if (!ConstantTimeEqual(digest.data(), trailer + 4, kPlayerDigestSize))
        Damaged("контрольная сумма не совпадает.");

    const int64_t markerPosition = size - kTrailerSize - length;
    file.SetPosition(markerPosition);
    // Allocated only after the length has been bounded by the file size and the digest has
    // matched.
    std::string packed(static_cast<size_t>(length), '\0');
    ReadExactly(file, packed.data(), length);
    if (!std::equal(kPlayerMarker.begin(), kPlayerMarker.end(),
                    reinterpret_cast<const uint8_t*>(packed.data())))
        Damaged("нет метки данных теста.");
    packed.erase(0, kPlayerMarker.size());
    const std::string plain = Inflate(std::move(packed), maxPayload);

    TPlayerPayload payload;
    size_t pos = 0;
    payload.Title = std::string(ReadSized(plain, pos));
    // Views into plain, which lives until the function returns; the title is copied because it
    // leaves with the payload.
    const std::string_view test = ReadSized(plain, pos);
    const std::string_view profile = ReadSized(plain, pos);
    // The three parts must use up the data exactly.
    if (pos != plain.size())
        Damaged("лишние данные после теста.");
    payload.Test = ReadBag<ToxTest>(test);
    payload.Profile = ReadBag<ToxTestProfile>(profile);
    return payload;
}

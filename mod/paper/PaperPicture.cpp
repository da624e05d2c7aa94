/*
 * Keeps a picture's file bytes and its optional source bytes in memory streams and moves them to
 * and from a bag. Plain source bytes enter through Deflate and leave through InflateSource; bytes
 * that arrive already compressed are stored as they are and tested only when inflated. The source
 * stream, its CRC-32 and its size describe one another, so they are set together, and a setter
 * that fails drops all three. Const methods move stream positions and may create the source
 * stream, so even readers of one picture must not run concurrently.
 */
#include "mod/paper/PaperPicture.h"

#include <algorithm>
#include <limits>

#include "lib/zlib/ZlibStreams.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/Utf8.h"

namespace {

// Format 2 stores raw deflate with its CRC-32 and size; lower formats hold a zlib stream, which
// LoadZlibSource converts.
constexpr uint16_t kPictureFormat = 2;
constexpr int32_t kChunk = 4096;
// Sizes are stored as int32_t, so this limit is what makes the narrowing casts of source sizes
// lossless.
constexpr int64_t kMaxSourceSize = std::numeric_limits<int32_t>::max();

[[noreturn]] void RaiseDamagedSource(int32_t declaredSize)
{
    throw EDecompressionError(
        Format("Damaged source data: its size differs from %d bytes.", declaredSize));
}

void EmptyStream(TFastMemoryStream& stream)
{
    stream.SetSize(0);
    stream.SetPosition(0);
}

// Raw deflate of bytes at zlib's default level; returns the CRC-32 of bytes.
uint32_t Deflate(const std::string& bytes, TStream& dest)
{
    if (bytes.size() > static_cast<size_t>(kMaxSourceSize))
        throw ECompressionError(Format("Source data of %zu bytes is too large.", bytes.size()));
    TCompressionStream deflater(clDefault, dest, true, false);
    deflater.EnableCrc32();
    // With no bytes only the write is skipped: Finish still emits a valid empty deflate block, so
    // the result inflates like any other.
    if (!bytes.empty())
        deflater.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    deflater.Finish();
    return deflater.GetCrc32();
}

// The declared size bounds the output: one byte more already shows the data is damaged.
std::string InflateSource(TStream& source, int32_t size, uint32_t crc32)
{
    // Earlier writes and reads leave the position elsewhere, and inflating has to begin at the
    // first byte.
    source.SetPosition(0);
    TDecompressionStream inflater(source, true);
    inflater.EnableCrc32();
    std::string out;
    char buffer[kChunk];
    for (;;) {
        // Never below 1, because a longer output has already raised. For a size of 5000 the first
        // read asks for 4096 bytes and the next for 905, one more than the 904 still due. The
        // 64-bit arithmetic keeps the extra byte from overflowing at the largest size.
        const int64_t room = static_cast<int64_t>(size) - static_cast<int64_t>(out.size()) + 1;
        const auto want = static_cast<int32_t>(std::min<int64_t>(kChunk, room));
        const int32_t n = inflater.Read(buffer, want);
        if (n <= 0)
            break;
        out.append(buffer, static_cast<size_t>(n));
        if (out.size() > static_cast<size_t>(size))
            RaiseDamagedSource(size);
    }
    // Catches output that ends too early; the check in the loop catches output that is too long.
    if (out.size() != static_cast<size_t>(size))
        RaiseDamagedSource(size);
    if (inflater.GetCrc32() != crc32)
        throw EDecompressionError("CRC error on decompressing source data.");
    return out;
}

}  // namespace

bool IsClipboardSourceFormat(std::string_view name)
{
    return std::any_of(std::begin(kSourceFormats), std::end(kSourceFormats),
                       [name](const char* known) { return name == known; });
}

TGraphicKind GraphicKindByClassName(std::string_view className)
{
    if (AnsiSameText(className, kPngGraphicClass))
        return TGraphicKind::Png;
    if (AnsiSameText(className, kJpegGraphicClass))
        return TGraphicKind::Jpeg;
    return TGraphicKind::Unknown;
}

TGPO::TGPO() : data_(std::make_unique<TFastMemoryStream>()) {}

TGPO::~TGPO() = default;

bool TGPO::IsEmpty() const
{
    return data_->Size() == 0;
}

int64_t TGPO::GetDataSize() const
{
    return data_->Size();
}

void TGPO::SetGraphic(const std::string& className, TStream& stream)
{
    OX_ASSERT(className.size() <= static_cast<size_t>(kMaxGraphicClassNameLength));
    try {
        EmptyStream(*data_);
        // The name goes in with its length, so a reader can tell where it ends and the picture
        // bytes begin.
        WriteStreamSizedString(*data_, className);
        CopyStreamTail(stream, *data_);
        data_->ReleaseUnusedMemory();
    } catch (...) {
        // A partly written stream would pass for a picture, since IsEmpty looks only at the size.
        EmptyStream(*data_);
        data_->ReleaseUnusedMemory();
        Changed();
        throw;
    }
    Changed();
}

std::string TGPO::GetGraphicClassName() const
{
    OX_ASSERT(!IsEmpty());
    // Reading leaves the position just behind the name, and GetGraphic relies on that to copy the
    // rest.
    data_->SetPosition(0);
    return ReadStreamSizedString(*data_, kMaxGraphicClassNameLength);
}

void TGPO::GetGraphic(std::string& className, TStream& dest) const
{
    className = GetGraphicClassName();
    CopyStreamTail(*data_, dest);
}

TGraphicKind TGPO::GetGraphicKind() const
{
    // The emptiness test comes first because GetGraphicClassName asserts a non-empty picture.
    return IsEmpty() ? TGraphicKind::Unknown : GraphicKindByClassName(GetGraphicClassName());
}

void TGPO::DropSource()
{
    source_.reset();
    sourceCrc32_ = 0;
    sourceSize_ = 0;
}

void TGPO::EnsureSource() const
{
    if (source_)
        return;
    auto block = std::make_unique<TFastMemoryStream>();
    // A real compressed block of zero bytes, not an empty stream, so that it can be saved and
    // inflated. The CRC-32 of no bytes is 0, which matches the fields set below.
    Deflate(std::string(), *block);
    block->ReleaseUnusedMemory();
    source_ = std::move(block);
    sourceCrc32_ = 0;
    sourceSize_ = 0;
}

void TGPO::SetSourceData(const std::string& bytes)
{
    try {
        if (source_)
            EmptyStream(*source_);
        else
            source_ = std::make_unique<TFastMemoryStream>();
        sourceCrc32_ = Deflate(bytes, *source_);
        // The cast cannot overflow, as Deflate has already refused anything longer than an int32_t
        // can count.
        sourceSize_ = static_cast<int32_t>(bytes.size());
        source_->ReleaseUnusedMemory();
    } catch (...) {
        DropSource();
        Changed();
        throw;
    }
    Changed();
}

std::string TGPO::GetSourceData() const
{
    if (!source_)
        return std::string();
    return InflateSource(*source_, sourceSize_, sourceCrc32_);
}

void TGPO::SetSourceFormat(const std::string& s)
{
    if (s == sourceFormat_)
        return;
    sourceFormat_ = s;
    Changed();
}

bool TGPO::OffersSourceToClipboard() const
{
    return GetSourceSize() > 0 && IsClipboardSourceFormat(sourceFormat_);
}

std::string TGPO::GetClipboardSourceData() const
{
    if (sourceFormat_.empty())
        return std::string();
    if (!IsClipboardSourceFormat(sourceFormat_))
        throw Exception(Format("Unknown clipboard format \"%s\".",
                               TruncateWithEllipsis(sourceFormat_, 100).c_str()));
    return GetSourceData();
}

uint32_t TGPO::GetSourceCrc32() const
{
    return source_ ? sourceCrc32_ : 0;
}

int32_t TGPO::GetSourceSize() const
{
    return source_ ? sourceSize_ : 0;
}

void TGPO::SaveCompressedSourceData(TStream& dest) const
{
    EnsureSource();
    dest.CopyFrom(*source_, 0);
}

void TGPO::SetCompressedSourceData(TStream& stream, int32_t size, uint32_t crc32)
{
    try {
        // Tested inside the try block, so a refused size also drops the source data held before.
        if (size < 0)
            throw Exception(Format("Invalid source data size %d.", size));
        if (source_)
            EmptyStream(*source_);
        else
            source_ = std::make_unique<TFastMemoryStream>();
        CopyStreamTail(stream, *source_);
        source_->ReleaseUnusedMemory();
        // Taken on trust here: a wrong size or CRC-32 shows up only when GetSourceData inflates
        // the bytes.
        sourceSize_ = size;
        sourceCrc32_ = crc32;
    } catch (...) {
        DropSource();
        Changed();
        throw;
    }
    Changed();
}

int64_t TGPO::GetCompressedSourceSize() const
{
    EnsureSource();
    return source_->Size();
}

void TGPO::ClearSourceData()
{
    // Leaves a compressed empty block rather than no stream, with size and CRC-32 both 0. The
    // paper is notified here and once more below if a format name was set.
    SetSourceData(std::string());
    SetSourceFormat(std::string());
}

void TGPO::SaveData(TBagWriter& writer) const
{
    OX_ASSERT(!IsEmpty());
    TPaperObject::SaveData(writer);
    writer.WriteFormat(kPictureFormat);
    writer.WriteBinary(*data_, "Data");
    writer.WriteString(sourceFormat_, "SourceFormat");
    // Format 2 always has a source block, so a picture without source data writes the empty one.
    // LoadData reads the five values in exactly this order.
    EnsureSource();
    writer.WriteBinary(*source_, "SourceData");
    writer.WriteCardinal(sourceCrc32_, "SourceCrc32");
    writer.WriteInteger(sourceSize_, "SourceSize");
}

void TGPO::LoadData(TBagReader& reader)
{
    TPaperObject::LoadData(reader);
    const uint16_t format = reader.ReadFormat();
    CheckFormat(format <= kPictureFormat);
    // Read into a separate stream, so the present picture survives if the block is missing or
    // empty.
    auto data = std::make_unique<TFastMemoryStream>();
    reader.ReadBinary(*data);
    if (data->Size() == 0)
        throw EReadError("Damaged picture data: the picture is empty.");
    data->ReleaseUnusedMemory();
    data_ = std::move(data);
    // Kept as stored, whatever program wrote it; only the clipboard checks the name.
    sourceFormat_ = reader.ReadString();
    // The picture bytes and the format name are already the new ones, so a failure from here on
    // costs only the source data.
    try {
        if (source_)
            EmptyStream(*source_);
        else
            source_ = std::make_unique<TFastMemoryStream>();
        if (format >= 2) {
            reader.ReadBinary(*source_);
            sourceCrc32_ = reader.ReadCardinal();
            sourceSize_ = reader.ReadInteger();
            if (sourceSize_ < 0)
                throw Exception(Format("Invalid source data size %d.", sourceSize_));
        } else {
            LoadZlibSource(reader);
        }
        source_->ReleaseUnusedMemory();
    } catch (...) {
        DropSource();
        throw;
    }
    Changed();
}

// Older pictures kept the source as a zlib stream: the deflate data between its 2-byte
// header and 4-byte checksum is kept, and inflated once for its CRC-32 and size.
void TGPO::LoadZlibSource(TBagReader& reader)
{
    TFastMemoryStream scratch;
    reader.ReadBinary(scratch);
    const int64_t size = scratch.Size();
    if (size < 6)
        throw Exception("GPO.LoadData: Invalid zlib stream.");
    // Two header bytes plus four checksum bytes make 6, which leaves nothing between them to
    // inflate.
    if (size == 6) {
        // No deflate data at all: the same as no source bytes.
        sourceCrc32_ = Deflate(std::string(), *source_);
        sourceSize_ = 0;
        return;
    }
    scratch.SetPosition(2);
    // For a 20-byte stream this skips 2 bytes and copies 14, leaving the 4 checksum bytes behind.
    source_->CopyFrom(scratch, size - 6);
    source_->SetPosition(0);
    TDecompressionStream inflater(*source_, true);
    inflater.EnableCrc32();
    int64_t total = 0;
    char buffer[kChunk];
    // The output is discarded, since only its length and CRC-32 are wanted; memory use stays at
    // one chunk whatever the inflated size.
    for (int32_t n; (n = inflater.Read(buffer, kChunk)) > 0;) {
        // Counted in 64 bits so that passing the int32_t limit is detected instead of wrapping
        // round.
        total += n;
        if (total > kMaxSourceSize)
            throw EDecompressionError(
                Format("Damaged source data: more than %lld bytes.", (long long)kMaxSourceSize));
    }
    sourceCrc32_ = inflater.GetCrc32();
    sourceSize_ = static_cast<int32_t>(total);
}

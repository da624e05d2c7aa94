/*
 * Loads the whole central directory when constructed, then gives access to one entry at a time.
 * OpenEntry stacks a chain over the archive stream: a filter bounded to the compressed size, a
 * decompressor if the entry is deflated, and a filter that limits the output and feeds the CRC.
 * OpenRawEntry exposes just the bounded filter. CloseEntry verifies what OpenEntry opened and must
 * be called before the next entry is opened, because the chain and the position of the archive
 * stream are shared state.
 */
#include "tech/zip/ZipReader.h"

#include "lib/zlib/ZlibStreams.h"
#include "tech/core/Streams.h"
#include "tech/core/Utf8.h"
#include "tech/zip/ZipFilters.h"

using namespace zip;

namespace {

[[noreturn]] void RaiseDamaged()
{
    throw Exception(kDamagedArchive);
}

void Check(bool condition)
{
    if (!condition)
        RaiseDamaged();
}

}  // namespace

TZipReader::TZipReader(TStream& stream) : stream_(stream)
{
    ReadDirectory();
}

// Defined here because the header only forward-declares the stream classes, and their unique_ptr
// members need complete types to be destroyed.
TZipReader::~TZipReader() = default;

void TZipReader::ReadDirectory()
{
    const int64_t size = stream_.Size();
    Check(size >= kEndRecordSize);
    uint8_t endBytes[kEndRecordSize];
    // With no archive comment allowed, the end record can only be the last 22 bytes, so there is
    // no backward search for its signature.
    stream_.Seek(size - kEndRecordSize, soBeginning);
    stream_.ReadBuffer(endBytes, kEndRecordSize);
    Check(Get32(endBytes) == kEndRecordSignature);
    const TEndRecord end = DecodeEndRecord(endBytes);
    Check(end.ThisDisk == 0 && end.CentralDisk == 0);
    Check(end.EntriesOnDisk == end.EntriesTotal);
    // Added in 64 bits, so two large 32-bit fields cannot wrap round to a small sum. In an archive
    // of 1000 bytes the directory must end at or before byte 978.
    Check(static_cast<int64_t>(end.CentralOffset) + end.CentralSize <= size - kEndRecordSize);
    Check(end.CommentLength == 0);
    // Sizes beyond 2^31 - 1 are outside the format we write; read as a count they would turn
    // negative and pass for an empty directory.
    Check(end.CentralSize <= kMaxSize && end.CentralOffset <= kMaxSize);
    centralOffset_ = end.CentralOffset;

    // The directory lies inside the archive, so its size is bounded by bytes that exist.
    stream_.Seek(end.CentralOffset, soBeginning);
    const std::string directory = ReadStreamBlock(stream_, static_cast<int32_t>(end.CentralSize));
    const auto* bytes = reinterpret_cast<const uint8_t*>(directory.data());
    size_t pos = 0;
    while (pos < directory.size()) {
        size_t left = directory.size() - pos;
        // Checked before the subtraction below: left is unsigned and would wrap to a huge value on
        // a truncated record.
        Check(left >= kCentralRecordSize);
        Check(Get32(bytes + pos) == kCentralRecordSignature);
        auto entry = std::make_unique<TEntry>();
        entry->record = DecodeCentralRecord(bytes + pos);
        pos += kCentralRecordSize;
        left -= kCentralRecordSize;
        const TCentralRecord& r = entry->record;
        // Inflating stops at the declared size: one past the format's limit would let a forged
        // entry run on for gigabytes.
        Check(r.CompressedSize <= kMaxSize && r.UncompressedSize <= kMaxSize &&
              r.LocalHeaderOffset <= kMaxSize);
        // This check has to come before the next one, which subtracts the name length from left.
        Check(r.NameLength <= left);
        Check(static_cast<size_t>(r.ExtraLength) + r.CommentLength <= left - r.NameLength);
        entry->name = directory.substr(pos, r.NameLength);
        pos += static_cast<size_t>(r.NameLength) + r.ExtraLength + r.CommentLength;
        entries_.push_back(std::move(entry));
    }
}

const std::string& TZipReader::GetEntryName(int index) const
{
    OX_ASSERT(index >= 0 && index < GetEntryCount());
    return entries_[static_cast<size_t>(index)]->name;
}

const TCentralRecord& TZipReader::GetEntryRecord(int index) const
{
    OX_ASSERT(index >= 0 && index < GetEntryCount());
    return entries_[static_cast<size_t>(index)]->record;
}

// Starts at the last hit and wraps round: after a hit at 4 among 10 entries it tries 4 to 9, then
// 0 to 3. If names repeat, the answer therefore depends on the previous search. An empty archive
// skips the loop, so the modulo never divides by zero.
int TZipReader::FindEntry(const std::string& name)
{
    const size_t count = entries_.size();
    for (size_t i = 0; i < count; ++i) {
        const size_t index = (lastFound_ + i) % count;
        if (AnsiSameText(entries_[index]->name, name)) {
            lastFound_ = index;
            return static_cast<int>(index);
        }
    }
    return -1;
}

int TZipReader::GetEntryIndex(const std::string& name)
{
    const int index = FindEntry(name);
    if (index < 0)
        throw Exception(Format("Файл \"%s\" не найден.", name.c_str()));
    return index;
}

// Leaves the archive stream at the first data byte and the bounded filter in place. The open state
// is set last, so an entry that fails a check leaves the reader closed and ready for another.
const TZipReader::TEntry& TZipReader::OpenData(const std::string& name)
{
    OX_ASSERT(!open_);
    const TEntry& entry = *entries_[static_cast<size_t>(GetEntryIndex(name))];
    const TCentralRecord& r = entry.record;
    Check(r.Method == kMethodStored || r.Method == kMethodDeflated);
    // A stored entry's data are its content, byte for byte.
    Check(r.Method == kMethodDeflated || r.CompressedSize == r.UncompressedSize);
    Check(r.DiskNumberStart == 0);
    const int64_t offset = r.LocalHeaderOffset;
    Check(offset + kLocalHeaderSize <= centralOffset_);
    uint8_t header[kLocalHeaderSize];
    stream_.Seek(offset, soBeginning);
    stream_.ReadBuffer(header, kLocalHeaderSize);
    Check(Get32(header) == kLocalHeaderSignature);
    // The name and extra lengths come from the local header itself, as they may differ from those
    // in the central record. A header at 100 with an 8-byte name and no extra field puts the data
    // at 138.
    const int64_t dataStart = offset + kLocalHeaderSize + Get16(header + 26) + Get16(header + 28);
    Check(dataStart <= centralOffset_);
    Check(dataStart + r.CompressedSize <= centralOffset_);
    stream_.Seek(dataStart, soBeginning);
    bounded_ = std::make_unique<TInputFilterStream>(stream_, r.CompressedSize);
    openEntry_ = &entry;
    open_ = true;
    return entry;
}

void TZipReader::OpenEntry(const std::string& name)
{
    const TEntry& entry = OpenData(name);
    raw_ = false;
    // Must start from zero for each entry, since the callback below extends it with every block
    // the caller reads.
    crc_ = 0;
    try {
        TStream* source = bounded_.get();
        if (entry.record.Method == kMethodDeflated) {
            // The bounded filter cannot move back: what follows the deflate data is checked
            // on closing instead.
            decompressor_ = std::make_unique<TDecompressionStream>(*bounded_, true, false);
            source = decompressor_.get();
        }
        // Limited to the declared size, so a forged entry cannot inflate without end.
        crcFilter_ = std::make_unique<TInputFilterStream>(
            *source, entry.record.UncompressedSize, [this](const void* buffer, int32_t count) {
                crc_ = UpdateCrc32(crc_, buffer, static_cast<size_t>(count));
            });
    } catch (...) {
        ReleaseEntry();
        throw;
    }
}

bool TZipReader::OpenRawEntry(const std::string& name, int64_t& uncompressedSize, uint32_t& crc32)
{
    OX_ASSERT(!open_);
    const TEntry& entry = *entries_[static_cast<size_t>(GetEntryIndex(name))];
    // Decided before OpenData, so a refusal moves nothing in the stream and leaves both output
    // parameters untouched.
    if (entry.record.Method != kMethodDeflated)
        return false;
    // The search starts at the entry just found, so it hits at once and returns the same one.
    OpenData(name);
    raw_ = true;
    uncompressedSize = entry.record.UncompressedSize;
    crc32 = entry.record.Crc32;
    return true;
}

TStream& TZipReader::GetEntryStream()
{
    OX_ASSERT(open_);
    if (raw_)
        return *bounded_;
    return *crcFilter_;
}

void TZipReader::VerifyEntry()
{
    char chunk[4096];
    // The caller may have read only part of the entry; the CRC covers all of it, so the rest is
    // pulled through the filter here.
    while (crcFilter_->Read(chunk, sizeof chunk) > 0) {}
    const TCentralRecord& r = openEntry_->record;
    // The filter stops at the declared size, so this catches data that end too early.
    Check(crcFilter_->ByteCount() == r.UncompressedSize);
    if (decompressor_) {
        // Nothing may be left: no output beyond the declared size, no bytes after the end of
        // the deflate data.
        Check(decompressor_->Read(chunk, 1) == 0);
        Check(decompressor_->UnusedInput() == 0 && bounded_->Remaining() == 0);
    }
    if (crc_ != r.Crc32)
        throw Exception(Format("Файл \"%s\" поврежден (ошибка CRC).", openEntry_->name.c_str()));
}

void TZipReader::CloseEntry()
{
    OX_ASSERT(open_);
    try {
        // Raw data are never inflated here, so there is nothing to compare; the caller got the
        // declared size and CRC from OpenRawEntry.
        if (!raw_)
            VerifyEntry();
    } catch (...) {
        ReleaseEntry();
        throw;
    }
    ReleaseEntry();
}

void TZipReader::ReleaseEntry()
{
    // Released from the top of the chain down, because each stream refers to the one below it.
    crcFilter_.reset();
    decompressor_.reset();
    bounded_.reset();
    openEntry_ = nullptr;
    open_ = false;
    raw_ = false;
}

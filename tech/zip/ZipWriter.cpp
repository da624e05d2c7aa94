/*
 * Writes an archive in one pass over the entry data and fills in the local headers at the end.
 * Each entry starts with a zeroed header and its name, then its data go through a counting CRC
 * filter, with a compressor below it unless the entry is stored, or straight to the stream for a
 * raw entry. The order is BeginEntry or BeginRawEntry, writing to GetEntryStream, EndEntry, and
 * finally one Finish, which adds the directory and goes back to the headers, so the stream must be
 * seekable.
 */
#include "tech/zip/ZipWriter.h"

#include "lib/zlib/ZlibStreams.h"
#include "tech/core/Streams.h"
#include "tech/core/Utf8.h"
#include "tech/zip/ZipFilters.h"

using namespace zip;

namespace {

const char* const kTooBig = "File is too big.";

// Plain ASCII reads the same in every code page; other names are marked only when they really
// are UTF-8.
bool MarkAsUtf8(const std::string& name)
{
    for (const char c : name)
        if (static_cast<unsigned char>(c) >= 0x80)
            return Utf8Valid(name);
    return false;
}

}  // namespace

TZipWriter::TZipWriter(TStream& stream) : stream_(stream)
{
    OX_ASSERT(stream.Size() == 0);
}

TZipWriter::~TZipWriter() = default;

// Guards the casts of positions to 32-bit fields and keeps the archive within the range the reader
// accepts.
int64_t TZipWriter::CheckedPosition()
{
    const int64_t position = stream_.Position();
    if (position > kMaxSize)
        throw Exception(kTooBig);
    return position;
}

void TZipWriter::StartEntry(const std::string& name)
{
    OX_ASSERT(!open_ && !finished_);
    // The end record counts entries in 16 bits: one more would make the archive unreadable.
    if (static_cast<int64_t>(entries_.size()) >= kMaxEntries)
        throw Exception("Too many files in the archive.");
    if (static_cast<int64_t>(name.size()) > kMaxNameLength)
        throw Exception("File name is too long.");
    auto entry = std::make_unique<TEntry>();
    entry->name = name;
    if (MarkAsUtf8(name)) {
        entry->record.Flags = kFlagUtf8Name;
        entry->record.VersionMadeBy = kVersionMadeOnNtfs;
    }
    entry->record.LocalHeaderOffset = static_cast<uint32_t>(CheckedPosition());
    // Sizes and CRC are unknown until the data have passed, so zeros hold the place until Finish.
    const uint8_t placeholder[kLocalHeaderSize] = {};
    stream_.WriteBuffer(placeholder, kLocalHeaderSize);
    stream_.WriteBuffer(name.data(), static_cast<int32_t>(name.size()));
    entry->dataStart = CheckedPosition();
    entries_.push_back(std::move(entry));
    crc_ = 0;
    open_ = true;
}

void TZipWriter::BeginEntry(const std::string& name, bool store)
{
    StartEntry(name);
    raw_ = false;
    stored_ = store;
    auto updateCrc = [this](const void* buffer, int32_t count) {
        crc_ = UpdateCrc32(crc_, buffer, static_cast<size_t>(count));
    };
    if (store) {
        filter_ = std::make_unique<TOutputFilterStream>(stream_, updateCrc);
    } else {
        // The filter sits above the compressor, so it counts and sums the bytes before
        // compression, as the record requires.
        compressor_ = std::make_unique<TCompressionStream>(clDefault, stream_, true, false);
        filter_ = std::make_unique<TOutputFilterStream>(*compressor_, updateCrc);
    }
}

void TZipWriter::BeginRawEntry(const std::string& name, int64_t uncompressedSize, uint32_t crc32)
{
    OX_ASSERT(uncompressedSize >= 0);
    StartEntry(name);
    raw_ = true;
    stored_ = false;
    declaredSize_ = uncompressedSize;
    // Taken on trust from the caller, like the size: raw data bypass the filter, so neither is
    // computed here.
    crc_ = crc32;
}

TStream& TZipWriter::GetEntryStream()
{
    OX_ASSERT(open_);
    if (raw_)
        return stream_;
    return *filter_;
}

void TZipWriter::EndEntry()
{
    OX_ASSERT(open_);
    int64_t uncompressedSize = declaredSize_;
    if (!raw_) {
        // Read before the filter is released; for a raw entry the declared size stands.
        uncompressedSize = filter_->ByteCount();
        filter_.reset();
        if (compressor_) {
            // The compressor may still hold output, so it has to finish before the stream position
            // is used to measure the compressed size.
            compressor_->Finish();
            compressor_.reset();
        }
    }
    open_ = false;
    if (uncompressedSize > kMaxSize)
        throw Exception(kTooBig);
    TEntry& entry = *entries_.back();
    // With data starting at 35 and the stream now at 135, the compressed size is 100.
    const int64_t compressedSize = CheckedPosition() - entry.dataStart;
    zip::TCentralRecord& r = entry.record;
    r.Method = stored_ ? kMethodStored : kMethodDeflated;
    r.Crc32 = crc_;
    r.CompressedSize = static_cast<uint32_t>(compressedSize);
    r.UncompressedSize = static_cast<uint32_t>(uncompressedSize);
    r.NameLength = static_cast<uint16_t>(entry.name.size());
}

void TZipWriter::Finish()
{
    OX_ASSERT(!open_ && !finished_);
    finished_ = true;
    const int64_t centralOffset = CheckedPosition();
    // Records go out in batches: one write per record would cost a system call each.
    std::string batch;
    int64_t centralSize = 0;
    for (const auto& entry : entries_) {
        uint8_t record[kCentralRecordSize];
        EncodeCentralRecord(entry->record, record);
        batch.append(reinterpret_cast<const char*>(record), kCentralRecordSize);
        batch.append(entry->name);
        centralSize += kCentralRecordSize + static_cast<int64_t>(entry->name.size());
        // Tested before the total is cast to 32 bits for the end record.
        if (centralSize > kMaxSize)
            throw Exception(kTooBig);
        if (batch.size() >= 65536) {
            WriteStreamRawString(stream_, batch);
            batch.clear();
        }
    }
    WriteStreamRawString(stream_, batch);
    TEndRecord end;
    end.EntriesOnDisk = static_cast<uint16_t>(entries_.size());
    end.EntriesTotal = end.EntriesOnDisk;
    end.CentralSize = static_cast<uint32_t>(centralSize);
    end.CentralOffset = static_cast<uint32_t>(centralOffset);
    uint8_t endRecord[kEndRecordSize];
    EncodeEndRecord(end, endRecord);
    stream_.WriteBuffer(endRecord, kEndRecordSize);
    // An archive that has grown past the limit is refused here, while its local headers are still
    // zeros.
    CheckedPosition();
    // Goes backwards, so the header at the very start is written last: if a write fails earlier,
    // the stream still begins with zeros instead of a signature.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        uint8_t header[kLocalHeaderSize];
        EncodeLocalHeader((*it)->record, header);
        stream_.Seek((*it)->record.LocalHeaderOffset, soBeginning);
        stream_.WriteBuffer(header, kLocalHeaderSize);
    }
}

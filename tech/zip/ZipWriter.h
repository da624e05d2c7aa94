#pragma once
// Writes a zip archive entry by entry straight into a seekable stream; the local headers are
// written as placeholders and completed by Finish, so no entry is ever buffered.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tech/zip/ZipFormat.h"

class TStream;
class TCompressionStream;
class TOutputFilterStream;

class TZipWriter {
public:
    // stream must be empty; it is not owned.
    explicit TZipWriter(TStream& stream);
    ~TZipWriter();
    TZipWriter(const TZipWriter&) = delete;
    TZipWriter& operator=(const TZipWriter&) = delete;

    // An entry whose data the caller writes uncompressed; deflated unless store.
    // Raises "File name is too long.", "File is too big." or, past 65535 entries,
    // "Too many files in the archive.".
    void BeginEntry(const std::string& name, bool store);
    // An entry whose raw-deflated data the caller writes as it is, with the uncompressed size
    // and CRC-32 it declares.
    void BeginRawEntry(const std::string& name, int64_t uncompressedSize, uint32_t crc32);
    // Where the open entry's data go (for a raw entry, the archive stream itself).
    TStream& GetEntryStream();
    void EndEntry();
    // Writes the central directory and the end record and completes the local headers.
    void Finish();

    int EntryCount() const { return static_cast<int>(entries_.size()); }

private:
    struct TEntry {
        zip::TCentralRecord record;
        std::string name;
        int64_t dataStart = 0;
    };

    void StartEntry(const std::string& name);
    int64_t CheckedPosition();

    TStream& stream_;
    std::vector<std::unique_ptr<TEntry>> entries_;
    bool open_ = false;
    bool raw_ = false;
    bool stored_ = false;
    bool finished_ = false;
    int64_t declaredSize_ = 0;
    uint32_t crc_ = 0;
    std::unique_ptr<TCompressionStream> compressor_;
    std::unique_ptr<TOutputFilterStream> filter_;
};

#pragma once
// Reads a zip archive from its central directory. Anything outside the subset the system
// writes is refused with one message; every entry read through OpenEntry is checked (size,
// end of the compressed data, CRC-32) when it is closed.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tech/zip/ZipFormat.h"

class TStream;
class TDecompressionStream;
class TInputFilterStream;

class TZipReader {
public:
    // Reads the end record and the central directory of a seekable stream (not owned).
    explicit TZipReader(TStream& stream);
    ~TZipReader();
    TZipReader(const TZipReader&) = delete;
    TZipReader& operator=(const TZipReader&) = delete;

    int GetEntryCount() const { return static_cast<int>(entries_.size()); }
    const std::string& GetEntryName(int index) const;
    const zip::TCentralRecord& GetEntryRecord(int index) const;
    // Case-insensitive; -1 when absent. Searching on from the last hit makes reading in
    // directory order cost one comparison per entry.
    int FindEntry(const std::string& name);
    // Raises "Файл "%s" не найден." when absent.
    int GetEntryIndex(const std::string& name);

    // Opens an entry for reading its uncompressed data. Reading stops at the entry's
    // declared size.
    void OpenEntry(const std::string& name);
    // For a deflated entry opens its compressed data as stored and gives the declared size
    // and CRC-32; for a stored entry returns false and opens nothing.
    bool OpenRawEntry(const std::string& name, int64_t& uncompressedSize, uint32_t& crc32);
    TStream& GetEntryStream();
    bool EntryOpen() const { return open_; }
    // Closes the open entry; for OpenEntry first reads the rest and checks it. Raises
    // "Файл "%s" поврежден (ошибка CRC)." or the damaged-archive message; the entry is
    // closed in any case.
    void CloseEntry();

private:
    struct TEntry {
        zip::TCentralRecord record;
        std::string name;
    };

    void ReadDirectory();
    const TEntry& OpenData(const std::string& name);
    void VerifyEntry();
    void ReleaseEntry();

    TStream& stream_;
    int64_t centralOffset_ = 0;
    std::vector<std::unique_ptr<TEntry>> entries_;
    size_t lastFound_ = 0;

    bool open_ = false;
    bool raw_ = false;
    const TEntry* openEntry_ = nullptr;
    uint32_t crc_ = 0;
    std::unique_ptr<TInputFilterStream> bounded_;
    std::unique_ptr<TDecompressionStream> decompressor_;
    std::unique_ptr<TInputFilterStream> crcFilter_;
};

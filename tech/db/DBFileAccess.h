#pragma once
// How the program reads and writes a local database file beside the engine: past the system's
// cache where the file system allows it (as the engine writes), locked against any engine that
// has it open, and what an operator does about a file it cannot read or write so.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tech/core/FileUtils.h"

// Reads size bytes at offset into a buffer; false when the file has not that many there or
// cannot be read (errno tells which when it is set).
using TFileBytes = std::function<bool(uint64_t offset, size_t size, unsigned char* into)>;
// A whole file's bytes held in memory, read as a file (they outlive what reads them).
TFileBytes FileBytesOf(std::string_view bytes);

// What an operator does about a file the program cannot read or write as far as it needs.
enum class TFileRemedy {
    None,
    Permissions,    // let the user the program runs as read and write it
    CloseOther,     // end the other program that has it open
    Disk,           // the disk failed a read or a write, or is full
    BackupRestore,  // its pages do not hold together: a backup and restore, or the last backup
    Unlock,         // locked for a backup: unlock it
    Decrypt,        // encrypted
    LocalDisk,      // where the engine's lock on it keeps other programs out
};
// The remedy an error of a read or write calls for.
TFileRemedy RemedyOfError(int error);

// Direct reads and writes want their buffers, offsets and sizes aligned to this.
inline constexpr size_t kDirectAlignment = 4096;

struct TFreeAligned {
    void operator()(unsigned char* p) const;
};
using TAlignedBuffer = std::unique_ptr<unsigned char[], TFreeAligned>;
TAlignedBuffer AlignedBuffer(size_t size);

// Reads what it can of size bytes at offset; -1 on an error.
ssize_t ReadFully(int fd, unsigned char* buffer, size_t size, off_t offset);
// One write of count bytes at offset, whole: 0, else what kept it from the disk.
int WriteAt(int fd, const unsigned char* data, size_t count, off_t offset);
// Opens name past the system's cache where the file system allows it, as the engine writes: a
// page written goes to the disk whole and the cache keeps no copy of what the engine writes next.
// Non-blocking, so that a named pipe in its place does not hold the start.
int OpenDirect(const std::string& name, int flags);

// Bytes of a file opened past the system's cache: whole aligned blocks are read around them.
class TDirectBytes {
public:
    explicit TDirectBytes(int fd) : fd_(fd) {}
    bool operator()(uint64_t offset, size_t size, unsigned char* into);
    // The error of the last read that failed, 0 when none did or it ended at the file's end.
    int Error() const { return error_; }

private:
    int fd_;
    TAlignedBuffer buffer_;
    size_t capacity_ = 0;
    int error_ = 0;
};

// The file opened read-only and locked, or why not (Why, with its Remedy). An engine holds the
// file it has open (in any process): then its pages are its own. The lock stays while the file
// is mended.
class TLockedFile {
public:
    explicit TLockedFile(const std::string& name);
    const std::string& Why() const { return why_; }
    TFileRemedy Remedy() const { return remedy_; }
    int Get() const { return file_.Get(); }
    const struct stat& Stat() const { return stat_; }
    // Whether fd is this file, not another that took its name meanwhile.
    bool Same(int fd) const;
    // The file opened for writing past the system's cache, each write on the disk when it
    // returns; else -1, with why (and its remedy) for the message.
    TFileHandle OpenForWriting(const std::string& name, std::string& why,
                               TFileRemedy& remedy) const;

private:
    TFileHandle file_;
    struct stat stat_ {};
    std::string why_;
    TFileRemedy remedy_ = TFileRemedy::None;
};

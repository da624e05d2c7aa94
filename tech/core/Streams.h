#pragma once
// Byte streams and the stream fields every wire message, stored record and file is built
// from: little-endian values one after another, no padding, no tags.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tech/core/Exceptions.h"

using TDateTime = double;  // days since 1899-12-30, local wall-clock time

enum TSeekOrigin : int { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class EStreamError : public Exception {
public:
    using Exception::Exception;
};
class EReadError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EFileStreamError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

// The abstract byte stream. Counts are 32-bit as on the wire; sizes and positions 64-bit.
class TStream {
public:
    virtual ~TStream() = default;
    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;

    virtual int64_t GetSize();              // by default seeks to the end and back
    virtual void SetSize(int64_t newSize);  // by default not supported
    virtual int32_t Read(void* buffer, int32_t count) = 0;
    virtual int32_t Write(const void* buffer, int32_t count) = 0;
    virtual int64_t Seek(int64_t offset, int origin) = 0;

    // Transfer exactly count bytes or raise EReadError / EWriteError ("Stream read error",
    // "Stream write error"). Read and Write return -1 on a system error.
    void ReadBuffer(void* buffer, int32_t count);
    void WriteBuffer(const void* buffer, int32_t count);

    int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(int64_t pos) { Seek(pos, soBeginning); }
    int64_t Size() { return GetSize(); }

    // Copies count bytes from source; count 0 copies the whole source from its beginning.
    int64_t CopyFrom(TStream& source, int64_t count);
};

// A file opened through the operating system. Modes follow the needs of the callers below.
class TFileStream : public TStream {
public:
    enum Mode {
        fmOpenRead,       // existing file, read only
        fmOpenReadWrite,  // existing file, read and write
        fmCreate,         // create or truncate, read and write
    };
    TFileStream(const std::string& fileName, Mode mode);
    // Adopts an open descriptor (closed on destruction).
    TFileStream(int fd, std::string fileName);
    ~TFileStream() override;

    int64_t GetSize() override;
    void SetSize(int64_t newSize) override;
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, int origin) override;

    int Handle() const { return fd_; }
    const std::string& FileName() const { return fileName_; }
    void Flush();  // fsync
    void Close();

private:
    int fd_ = -1;
    std::string fileName_;
};

// Growable memory stream in 32760-byte blocks; the first starts small. Whole blocks never move.
class TFastMemoryStream : public TStream {
public:
    static constexpr int32_t kBlockSize = 32760;
    static constexpr int64_t kMaxSize = 0x7FFFFFFF;

    TFastMemoryStream() = default;
    ~TFastMemoryStream() override;

    int64_t GetSize() override;
    void SetSize(int64_t newSize) override;
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, int origin) override;

    void ReleaseUnusedMemory();

    // Inspection for tests and for callers that hand the bytes on without copying.
    size_t BlockCount() const { return blocks_.size(); }
    int32_t LastBlockCapacity() const { return lastCapacity_; }
    const char* BlockData(size_t index) const { return blocks_[index]; }
    std::string ToString();  // whole content, position unchanged

private:
    void AppendBlock();

    std::vector<char*> blocks_;
    int32_t lastCapacity_ = 0;
    int32_t lastUsed_ = 0;
    int32_t size_ = 0;  // (blocks - 1) * kBlockSize + lastUsed_, kept for the hot paths
    int32_t position_ = 0;
};

// A stream over a buffer of fixed size, owned or not.
class TFixedMemoryStream : public TStream {
public:
    explicit TFixedMemoryStream(int32_t size);
    TFixedMemoryStream(void* buffer, int32_t size);
    ~TFixedMemoryStream() override;

    int64_t GetSize() override { return size_; }
    void SetSize(int64_t newSize) override;  // not supported
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, int origin) override;
    char* Memory() { return buffer_; }

private:
    char* buffer_ = nullptr;
    char* owned_ = nullptr;
    int32_t size_ = 0;
    int32_t position_ = 0;
};

// Read-only stream over a string that it keeps (shared, never copied).
class TFastStringStream : public TStream {
public:
    explicit TFastStringStream(std::string data);
    explicit TFastStringStream(std::shared_ptr<const std::string> data);

    int64_t GetSize() override;
    void SetSize(int64_t newSize) override;  // not supported
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;  // not supported
    int64_t Seek(int64_t offset, int origin) override;

private:
    std::shared_ptr<const std::string> data_;
    int64_t position_ = 0;
};

// Read-only concatenation of two streams, consumed from its start to its end.
class TChainedStream : public TStream {
public:
    TChainedStream(TStream& first, TStream& second);
    TChainedStream(std::unique_ptr<TStream> first, std::unique_ptr<TStream> second);

    int64_t GetSize() override { return size_; }
    void SetSize(int64_t newSize) override;  // not supported
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;  // not supported
    int64_t Seek(int64_t offset, int origin) override;          // not supported

private:
    std::unique_ptr<TStream> ownedFirst_, ownedSecond_;
    TStream* first_;
    TStream* second_;
    TStream* current_;
    int64_t size_;
};

// Reader of stream fields bounded by a byte limit; every reply and stored message is read
// through one. An owning reader frees its stream once the last byte has been read.
class TInputStream {
public:
    TInputStream(TStream& stream, int32_t size);
    TInputStream(std::unique_ptr<TStream> stream, int32_t size);
    ~TInputStream();
    TInputStream(const TInputStream&) = delete;
    TInputStream& operator=(const TInputStream&) = delete;

    int32_t Remaining() const { return remaining_; }
    void CheckAvailable(int32_t n) const;
    bool OwnsStream() const { return owned_ != nullptr; }

    std::string ReadBlock(int32_t n);
    bool ReadBoolean();
    uint8_t ReadByte();
    uint32_t ReadCardinal();
    TDateTime ReadDateTime();
    uint16_t ReadFormat();
    uint16_t ReadWord();
    int64_t ReadInt64();
    int32_t ReadInteger();
    float ReadSingle();
    double ReadDouble();
    std::string ReadString();
    void ReadStrings(std::vector<std::string>& list);

    // The raw bytes of one field, after the bound check.
    void Read(void* buffer, int32_t n);

private:
    void Consume(int32_t n);

    std::unique_ptr<TStream> owned_;
    TStream* stream_;
    int32_t remaining_;
};

// Field writers and readers; each transfers exactly the field's width.
void WriteStreamInteger(TStream& s, int32_t v);
void WriteStreamCardinal(TStream& s, uint32_t v);
void WriteStreamInt64(TStream& s, int64_t v);
void WriteStreamWord(TStream& s, uint16_t v);
void WriteStreamFormat(TStream& s, uint16_t v);
void WriteStreamByte(TStream& s, uint8_t v);
void WriteStreamBoolean(TStream& s, bool v);
void WriteStreamDouble(TStream& s, double v);
void WriteStreamSingle(TStream& s, float v);
void WriteStreamDateTime(TStream& s, TDateTime v);
void WriteStreamSizedString(TStream& s, const std::string& v);
void WriteStreamSizedStrings(TStream& s, const std::vector<std::string>* list);
void WriteStreamSizedStrings(TStream& s, const std::vector<std::string>& list);
void WriteStreamRawString(TStream& s, const std::string& v);

int32_t ReadStreamInteger(TStream& s);
uint32_t ReadStreamCardinal(TStream& s);
int64_t ReadStreamInt64(TStream& s);
uint16_t ReadStreamWord(TStream& s);
uint16_t ReadStreamFormat(TStream& s);
uint8_t ReadStreamByte(TStream& s);
bool ReadStreamBoolean(TStream& s);
double ReadStreamDouble(TStream& s);
float ReadStreamSingle(TStream& s);
TDateTime ReadStreamDateTime(TStream& s);
// Raises "String size %d is out of range 0...%d." for a count outside 0..maxLength.
std::string ReadStreamSizedString(TStream& s, int32_t maxLength);
std::string ReadStreamBlock(TStream& s, int32_t n);
std::string ReadStreamTail(TStream& s);
std::string ReadStreamTailBuffered(TStream& s);
int64_t CopyStreamTail(TStream& source, TStream& dest);  // 4096-byte chunks until Read gives 0
// Creates or truncates the file and writes the whole stream; the position is restored.
void SaveStreamToFile(TStream& s, const std::string& fileName);

// Content written under a unique temporary name in the target's folder; the target is
// replaced (after fsync) only on Commit.
class TOutputFile {
public:
    // permissions: the file's mode bits exactly, whatever the umask, and never wider than
    // 0600 before they are set; none: what a plain create would give.
    explicit TOutputFile(const std::string& fileName,
                         std::optional<unsigned> permissions = std::nullopt);
    ~TOutputFile();
    TOutputFile(const TOutputFile&) = delete;
    TOutputFile& operator=(const TOutputFile&) = delete;

    TStream& Stream();
    void Commit();
    const std::string& TempFileName() const { return tempName_; }

private:
    std::string fileName_;
    std::string tempName_;
    std::unique_ptr<TFileStream> stream_;
    bool committed_ = false;
};

// rename over newName, returning once the move is on disk; failures raise EFileStreamError
// naming both files and the errno.
void SafeMoveFile(const std::string& oldName, const std::string& newName);
// Copies through a TOutputFile: dest is never seen half-written.
void SafeCopyFile(const std::string& source, const std::string& dest,
                  std::optional<unsigned> permissions = std::nullopt);

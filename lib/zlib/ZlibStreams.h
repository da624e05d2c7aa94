#pragma once
// Sequential compressing and decompressing streams over zlib, in the zlib format (RFC 1950)
// or as raw deflate (RFC 1951, for zip entries), optionally keeping a CRC-32 of the
// uncompressed bytes.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "tech/core/Streams.h"

struct z_stream_s;

class EZlibError : public Exception {
public:
    using Exception::Exception;
};
class ECompressionError : public EZlibError {
public:
    using EZlibError::EZlibError;
};
class EDecompressionError : public EZlibError {
public:
    using EZlibError::EZlibError;
};

// zlib's CRC-32 continued over a buffer (start with 0).
uint32_t UpdateCrc32(uint32_t crc, const void* buffer, size_t count);

enum TCompressionLevel : int { clNone = 0, clFastest = 1, clDefault = 2, clMax = 3 };

// Small buffers in one call, in the zlib format, on a compressor kept by the calling thread
// (setting one up costs more than deflating a few kilobytes).
std::string DeflateBytes(std::string_view plain, TCompressionLevel level);
// The inverse: packed must inflate to exactly size bytes and end exactly where the zlib
// stream does, checksum included; anything else raises EDecompressionError. The result grows
// as bytes come out, so a wrong size costs no more memory than the data really holds.
std::string InflateBytes(std::string_view packed, size_t size);

class TCustomZlibStream : public TStream {
public:
    static constexpr int32_t kBufferSize = 65536;

    ~TCustomZlibStream() override;

    // Starts the CRC-32 of the uncompressed bytes at 0.
    void EnableCrc32();
    uint32_t GetCrc32() const;  // only after EnableCrc32

    // Neither stream knows its size.
    int64_t GetSize() override;

protected:
    explicit TCustomZlibStream(TStream& other);
    void CountPlain(const void* buffer, int32_t count);

    TStream& other_;
    std::unique_ptr<z_stream_s> zs_;
    std::unique_ptr<char[]> buffer_;
    bool crcEnabled_ = false;
    uint32_t crc_ = 0;
    int64_t byteCount_ = 0;  // uncompressed bytes written or read
};

// Deflates what is written into dest.
class TCompressionStream : public TCustomZlibStream {
public:
    TCompressionStream(TCompressionLevel level, TStream& dest, bool raw, bool finishOnDestroy);
    // Finishes first when created with finishOnDestroy (errors then are lost: call Finish to
    // see them).
    ~TCompressionStream() override;

    int32_t Read(void* buffer, int32_t count) override;  // raises
    int32_t Write(const void* buffer, int32_t count) override;
    // Only Seek(0, soCurrent): the number of uncompressed bytes written.
    int64_t Seek(int64_t offset, int origin) override;

    // Writes the rest of the compressed data; dest holds a complete stream afterwards.
    void Finish();

private:
    void FlushBuffer();

    bool initialized_ = false;
    bool finished_ = false;
    bool finishOnDestroy_;
};

// Inflates what is read out of source.
class TDecompressionStream : public TCustomZlibStream {
public:
    // With rewindSource, source is moved back at the end of the compressed data over the
    // bytes read ahead, so that it stands right after the compressed data. A source that
    // cannot move back (the bounded filter of a zip entry) passes false; UnusedInput() then
    // tells how many bytes were read beyond the end.
    TDecompressionStream(TStream& source, bool raw, bool rewindSource = true);
    ~TDecompressionStream() override;

    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;  // raises
    // Forward only, by reading and discarding; returns the uncompressed bytes consumed.
    int64_t Seek(int64_t offset, int origin) override;

    bool EndReached() const { return endReached_; }
    int32_t UnusedInput() const;

private:
    bool initialized_ = false;
    bool endReached_ = false;
    bool needInput_ = true;
    bool rewindSource_;
};

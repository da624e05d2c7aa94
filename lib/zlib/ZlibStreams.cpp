/*
 * Wraps zlib's deflate and inflate as streams over another stream, and as one-call functions on
 * strings. Both stream classes share a base with the z_stream, a buffer for the compressed side,
 * and the byte count and optional CRC-32 of the plain side. Compression passes the buffer on
 * whenever it fills, and only Finish writes the end of the data. Decompression refills it as zlib
 * asks and may read beyond the compressed data. The string functions keep one z_stream per thread
 * and direction, reset or rebuilt before each use.
 */
#include "lib/zlib/ZlibStreams.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace {

// Zero-filled; a failure reaches zlib as a null result, never as an exception.
voidpf ZAlloc(voidpf, uInt items, uInt size)
{
    return std::calloc(items, size);
}

void ZFree(voidpf, voidpf address)
{
    std::free(address);
}

const char* const kCompressionError = "Compression error.";
const char* const kDecompressionError = "Decompression error.";
const char* const kInvalidOperation = "Invalid stream operation";

// The enumerators have their own numbers, not zlib's: clMax is 3 but becomes 9, so a plain cast
// would pick the wrong level.
int ZlibLevel(TCompressionLevel level)
{
    switch (level) {
    case clNone:
        return 0;
    case clFastest:
        return 1;
    case clDefault:
        return Z_DEFAULT_COMPRESSION;
    case clMax:
        return 9;
    }
    RaiseAssertion("known compression level", __FILE__, __LINE__);
}

}  // namespace

// Results chain: the CRC of "1234" passed in with "56789" gives the CRC of all nine digits.
// crc32_z takes a size_t, so a count beyond uInt needs no splitting.
uint32_t UpdateCrc32(uint32_t crc, const void* buffer, size_t count)
{
    return static_cast<uint32_t>(::crc32_z(crc, static_cast<const Bytef*>(buffer), count));
}

// ---------------------------------------------------------------------------------------
// TCustomZlibStream

TCustomZlibStream::TCustomZlibStream(TStream& other)
    : other_(other), zs_(std::make_unique<z_stream_s>()), buffer_(new char[kBufferSize])
{
    // zlib reads these three fields in its init calls, so they are set before a derived
    // constructor makes one.
    zs_->zalloc = ZAlloc;
    zs_->zfree = ZFree;
    zs_->opaque = nullptr;
}

// Defined here because the header only forward-declares z_stream_s, and unique_ptr needs the
// complete type to delete it.
TCustomZlibStream::~TCustomZlibStream() = default;

// Bytes that passed before this call are left out of the CRC, and a second call starts over.
void TCustomZlibStream::EnableCrc32()
{
    crcEnabled_ = true;
    crc_ = 0;
}

uint32_t TCustomZlibStream::GetCrc32() const
{
    OX_ASSERT(crcEnabled_);
    return crc_;
}

int64_t TCustomZlibStream::GetSize()
{
    throw EZlibError(kInvalidOperation);
}

void TCustomZlibStream::CountPlain(const void* buffer, int32_t count)
{
    // zlib answers a null buffer with 0, the initial CRC, so an empty call must not reach it and
    // wipe the running value.
    if (crcEnabled_ && count > 0)
        crc_ = UpdateCrc32(crc_, buffer, static_cast<size_t>(count));
    byteCount_ += count;
}

// ---------------------------------------------------------------------------------------
// TCompressionStream

TCompressionStream::TCompressionStream(TCompressionLevel level, TStream& dest, bool raw,
                                       bool finishOnDestroy)
    : TCustomZlibStream(dest), finishOnDestroy_(finishOnDestroy)
{
    zs_->next_out = reinterpret_cast<Bytef*>(buffer_.get());
    zs_->avail_out = kBufferSize;
    // Negative window bits give raw deflate; 15 adds the zlib header and the Adler-32 trailer.
    if (deflateInit2(zs_.get(), ZlibLevel(level), Z_DEFLATED, raw ? -15 : 15, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK)
        throw ECompressionError(kCompressionError);
    initialized_ = true;
}

TCompressionStream::~TCompressionStream()
{
    // Must precede deflateEnd, which discards whatever zlib still holds. The destination has to be
    // alive here, as other_ is only a reference.
    if (finishOnDestroy_) {
        try {
            Finish();
        } catch (...) {
            // Nothing can be raised from here; callers that care call Finish themselves.
        }
    }
    if (initialized_)
        deflateEnd(zs_.get());
}

void TCompressionStream::FlushBuffer()
{
    const auto produced = static_cast<int32_t>(kBufferSize - zs_->avail_out);
    if (produced > 0)
        other_.WriteBuffer(buffer_.get(), produced);
    zs_->next_out = reinterpret_cast<Bytef*>(buffer_.get());
    zs_->avail_out = kBufferSize;
}

int32_t TCompressionStream::Write(const void* buffer, int32_t count)
{
    OX_ASSERT(count >= 0);
    OX_ASSERT(!finished_);
    CountPlain(buffer, count);
    zs_->next_in = static_cast<Bytef*>(const_cast<void*>(buffer));
    zs_->avail_in = static_cast<uInt>(count);
    // Runs until zlib has taken all the input, so the caller may reuse its buffer afterwards.
    // Output may stay in zlib or buffer_ until a later call.
    while (zs_->avail_in > 0) {
        if (deflate(zs_.get(), Z_NO_FLUSH) != Z_OK)
            throw ECompressionError(kCompressionError);
        // Without output room deflate reports Z_BUF_ERROR, which the check above turns into an
        // exception, so a full buffer is emptied at once.
        if (zs_->avail_out == 0)
            FlushBuffer();
    }
    return count;
}

// Repeats deflate with Z_FINISH until Z_STREAM_END; Z_OK means that the buffer filled up first. A
// second Finish returns at once, and Write asserts that none has completed.
void TCompressionStream::Finish()
{
    if (finished_)
        return;
    zs_->next_in = nullptr;
    zs_->avail_in = 0;
    for (;;) {
        const int result = deflate(zs_.get(), Z_FINISH);
        if (result != Z_OK && result != Z_STREAM_END)
            throw ECompressionError(kCompressionError);
        FlushBuffer();
        if (result == Z_STREAM_END)
            break;
    }
    finished_ = true;
}

int32_t TCompressionStream::Read(void*, int32_t)
{
    throw ECompressionError(kInvalidOperation);
}

int64_t TCompressionStream::Seek(int64_t offset, int origin)
{
    if (offset != 0 || origin != soCurrent)
        throw ECompressionError(kInvalidOperation);
    return byteCount_;
}

// ---------------------------------------------------------------------------------------
// TDecompressionStream

TDecompressionStream::TDecompressionStream(TStream& source, bool raw, bool rewindSource)
    : TCustomZlibStream(source), rewindSource_(rewindSource)
{
    zs_->next_in = reinterpret_cast<Bytef*>(buffer_.get());
    zs_->avail_in = 0;
    if (inflateInit2(zs_.get(), raw ? -15 : 15) != Z_OK)
        throw EDecompressionError(kDecompressionError);
    initialized_ = true;
}

TDecompressionStream::~TDecompressionStream()
{
    if (initialized_)
        inflateEnd(zs_.get());
}

// Counts bytes beyond the compressed data only once EndReached() is true; before that it is input
// still to be inflated. After a rewind it is 0.
int32_t TDecompressionStream::UnusedInput() const
{
    return static_cast<int32_t>(zs_->avail_in);
}

// Fills the buffer unless the data ends first, so for a positive count a short result means the
// end. A Read that is filled exactly may not have seen the end yet; the next one then returns 0.
int32_t TDecompressionStream::Read(void* buffer, int32_t count)
{
    OX_ASSERT(count >= 0);
    if (endReached_ || count == 0)
        return 0;
    zs_->next_out = static_cast<Bytef*>(buffer);
    zs_->avail_out = static_cast<uInt>(count);
    while (zs_->avail_out > 0 && !endReached_) {
        // zlib may still hold output for input it has already taken, so more input is
        // fetched only once it asks for it.
        if (zs_->avail_in == 0 && needInput_) {
            const int32_t n = other_.Read(buffer_.get(), kBufferSize);
            if (n <= 0)
                throw EDecompressionError(kDecompressionError);  // the data ends early
            zs_->next_in = reinterpret_cast<Bytef*>(buffer_.get());
            zs_->avail_in = static_cast<uInt>(n);
            needInput_ = false;
        }
        const int result = inflate(zs_.get(), Z_NO_FLUSH);
        if (result == Z_STREAM_END) {
            endReached_ = true;
            // Gives back the read-ahead: if 107 bytes were fetched and the data took 100, avail_in
            // is 7 and the source moves back by 7.
            if (rewindSource_ && zs_->avail_in > 0) {
                other_.Seek(-static_cast<int64_t>(zs_->avail_in), soCurrent);
                zs_->avail_in = 0;
            }
        } else if (result == Z_BUF_ERROR && zs_->avail_in == 0 && !needInput_) {
            needInput_ = true;  // no progress without more input
        } else if (result != Z_OK) {
            throw EDecompressionError(kDecompressionError);
        } else if (zs_->avail_in == 0 && zs_->avail_out > 0) {
            // Input is used up and output has room, so zlib holds nothing back. With the output
            // full, the flag stays false and the next Read first asks inflate for what remains.
            needInput_ = true;
        }
    }
    const auto produced = static_cast<int32_t>(count - static_cast<int32_t>(zs_->avail_out));
    CountPlain(buffer, produced);
    return produced;
}

int32_t TDecompressionStream::Write(const void*, int32_t)
{
    throw EDecompressionError(kInvalidOperation);
}

// Turns the origin into a distance to skip; a backward target or another origin leaves it
// negative. At position 10010, Seek(20000, soBeginning) gives 9990, read in chunks of 4096, 4096
// and 1798.
int64_t TDecompressionStream::Seek(int64_t offset, int origin)
{
    int64_t skip = -1;
    if (origin == soCurrent)
        skip = offset;
    else if (origin == soBeginning)
        skip = offset - byteCount_;
    if (skip < 0)
        throw EDecompressionError(kInvalidOperation);
    char chunk[4096];
    while (skip > 0) {
        const auto n = static_cast<int32_t>(std::min<int64_t>(skip, sizeof chunk));
        ReadBuffer(chunk, n);
        skip -= n;
    }
    return byteCount_;
}

// ---------------------------------------------------------------------------------------
// One-call buffers

namespace {

constexpr size_t kInflateChunk = 65536;

// A zlib stream kept by its thread and reset for each buffer.
class TThreadZStream {
public:
    explicit TThreadZStream(bool deflating) : deflating_(deflating) {}
    // A copy would share zlib's internal state, and both destructors would free it.
    TThreadZStream(const TThreadZStream&) = delete;
    TThreadZStream& operator=(const TThreadZStream&) = delete;
    ~TThreadZStream() { End(); }

    // level: zlib's compression level (deflating only).
    z_stream& Start(int level = 0)
    {
        // deflateReset keeps the level of the setup, so another level needs a new deflateInit.
        // Inflating stays at the default 0.
        if (ready_ && level != level_)
            End();
        int result = Z_OK;
        if (ready_) {
            // The reset also drops what an earlier buffer left behind when it ended in an
            // exception.
            result = deflating_ ? deflateReset(&zs_) : inflateReset(&zs_);
        } else {
            zs_ = z_stream{};
            zs_.zalloc = ZAlloc;
            zs_.zfree = ZFree;
            result = deflating_ ? deflateInit(&zs_, level) : inflateInit(&zs_);
            // Set only on success, so End skips a stream whose init failed and the next Start
            // tries again.
            ready_ = result == Z_OK;
            level_ = level;
        }
        if (result != Z_OK) {
            if (deflating_)
                throw ECompressionError(kCompressionError);
            throw EDecompressionError(kDecompressionError);
        }
        return zs_;
    }

private:
    void End()
    {
        if (ready_ && deflating_)
            deflateEnd(&zs_);
        else if (ready_)
            inflateEnd(&zs_);
        ready_ = false;
    }

    z_stream zs_{};
    bool deflating_;
    bool ready_ = false;
    int level_ = 0;
};

[[noreturn]] void RaiseDamaged()
{
    throw EDecompressionError(kDecompressionError);
}

}  // namespace

std::string DeflateBytes(std::string_view plain, TCompressionLevel level)
{
    // Half of uInt's range leaves room for deflateBound, which exceeds the input size, to fit
    // avail_out too.
    if (plain.size() > std::numeric_limits<uInt>::max() / 2)
        throw ECompressionError(kCompressionError);
    thread_local TThreadZStream deflater(true);
    z_stream& zs = deflater.Start(ZlibLevel(level));
    std::string packed(deflateBound(&zs, static_cast<uLong>(plain.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    zs.avail_in = static_cast<uInt>(plain.size());
    zs.next_out = reinterpret_cast<Bytef*>(packed.data());
    zs.avail_out = static_cast<uInt>(packed.size());
    // The bound leaves room for everything: one call finishes.
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END)
        throw ECompressionError(kCompressionError);
    packed.resize(packed.size() - zs.avail_out);
    return packed;
}

std::string InflateBytes(std::string_view packed, size_t size)
{
    if (packed.size() > std::numeric_limits<uInt>::max())
        RaiseDamaged();
    thread_local TThreadZStream inflater(false);
    z_stream& zs = inflater.Start();
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    zs.avail_in = static_cast<uInt>(packed.size());
    std::string plain;
    int result = Z_OK;
    // Leaves only with size bytes out and Z_STREAM_END seen, which includes the Adler-32 check.
    // For 200000 bytes the string grows to 65536, 131072, 196608 and 200000; if the end is still
    // unseen, another round runs with extra as its output.
    while (plain.size() < size || result != Z_STREAM_END) {
        // Past the size one byte of room is left, to see that the stream ends there.
        char extra = 0;
        const size_t at = plain.size();
        if (at < size) {
            plain.resize(at + std::min(size - at, kInflateChunk));
            zs.next_out = reinterpret_cast<Bytef*>(plain.data() + at);
            zs.avail_out = static_cast<uInt>(plain.size() - at);
        } else {
            zs.next_out = reinterpret_cast<Bytef*>(&extra);
            zs.avail_out = 1;
        }
        result = inflate(&zs, Z_NO_FLUSH);
        if (at >= size && zs.avail_out == 0)
            RaiseDamaged();  // more than announced
        if (at < size)
            plain.resize(plain.size() - zs.avail_out);
        if (result == Z_STREAM_END) {
            if (plain.size() != size)
                RaiseDamaged();  // less than announced
        } else if (result != Z_OK) {
            RaiseDamaged();  // damaged, or the input ran out
        }
    }
    if (zs.avail_in != 0)
        RaiseDamaged();  // bytes behind the stream
    return plain;
}

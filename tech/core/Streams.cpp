/*
 * Moves exact byte counts through streams and encodes fields as little-endian values on top of
 * that. The free field functions go through WriteField and ReadField to WriteBuffer and
 * ReadBuffer, which loop over short transfers and raise when no progress is made. TInputStream
 * decodes the same format but deducts each field from a byte limit before touching its stream.
 * Lengths and counts read from a stream are checked or read in steps, so a false one cannot by
 * itself cause a huge allocation.
 */
#include "tech/core/Streams.h"

#include <algorithm>
#include <bit>
#include <cstring>

// ---------------------------------------------------------------------------------------
// TStream

int64_t TStream::GetSize()
{
    // The default needs a stream that can seek to its end; one that can't must override it, as
    // TChainedStream does.
    const int64_t pos = Seek(0, soCurrent);
    const int64_t size = Seek(0, soEnd);
    Seek(pos, soBeginning);
    return size;
}

void TStream::SetSize(int64_t /*newSize*/)
{
    // A string literal is never null, so the condition is always false and carries the message in
    // its text.
    OX_ASSERT(!"SetSize is not supported by this stream");
}

void TStream::ReadBuffer(void* buffer, int32_t count)
{
    OX_ASSERT(count >= 0);
    char* p = static_cast<char*>(buffer);
    // Pipes and sockets may deliver less than asked; only "nothing more" is an error.
    while (count > 0) {
        const int32_t n = Read(p, count);
        // A count above the one asked for would push p past the buffer, so it is an error too.
        // Bytes received before the failure stay in the buffer.
        if (n <= 0 || n > count)
            throw EReadError("Stream read error");
        p += n;
        count -= n;
    }
}

void TStream::WriteBuffer(const void* buffer, int32_t count)
{
    OX_ASSERT(count >= 0);
    const char* p = static_cast<const char*>(buffer);
    while (count > 0) {
        const int32_t n = Write(p, count);
        // Zero is an error here as well: retrying a write that makes no progress could loop
        // forever.
        if (n <= 0 || n > count)
            throw EWriteError("Stream write error");
        p += n;
        count -= n;
    }
}

int64_t TStream::CopyFrom(TStream& source, int64_t count)
{
    OX_ASSERT(count >= 0);
    // Zero means the whole source, so it is rewound first; any other count copies from the
    // source's current position. An empty source copies nothing and returns 0.
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    constexpr int32_t kBufferSize = 65536;
    std::unique_ptr<char[]> buffer(new char[kBufferSize]);
    int64_t left = count;
    while (left > 0) {
        // 150000 bytes go as 65536, 65536 and 18928. If the source ends early, ReadBuffer raises,
        // and the chunks already written stay in the destination.
        const auto n = static_cast<int32_t>(std::min<int64_t>(left, kBufferSize));
        source.ReadBuffer(buffer.get(), n);
        WriteBuffer(buffer.get(), n);
        left -= n;
    }
    return count;
}

// ---------------------------------------------------------------------------------------
// Field encoding: little-endian whatever the host.

namespace {

// Reversing bytes is its own inverse, so the same function serves writing and reading.
template <typename T>
T ToLittle(T v)
{
    if constexpr (std::endian::native == std::endian::big && sizeof(T) > 1) {
        // Working on a byte copy lets float and double be swapped like the integers.
        char b[sizeof(T)];
        std::memcpy(b, &v, sizeof(T));
        std::reverse(b, b + sizeof(T));
        std::memcpy(&v, b, sizeof(T));
    }
    return v;
}

// T alone decides how many bytes go out, so callers must pass the exact field type.
template <typename T>
void WriteField(TStream& s, T v)
{
    v = ToLittle(v);
    s.WriteBuffer(&v, sizeof(T));
}

template <typename T>
T ReadField(TStream& s)
{
    T v;
    s.ReadBuffer(&v, sizeof(T));
    return ToLittle(v);
}

// Counts come from outside: the buffer grows as bytes arrive, never by the announced size alone.
constexpr int32_t kReadChunk = 1 << 20;

}  // namespace

void WriteStreamInteger(TStream& s, int32_t v)
{
    WriteField(s, v);
}
void WriteStreamCardinal(TStream& s, uint32_t v)
{
    WriteField(s, v);
}
void WriteStreamInt64(TStream& s, int64_t v)
{
    WriteField(s, v);
}
void WriteStreamWord(TStream& s, uint16_t v)
{
    WriteField(s, v);
}
void WriteStreamFormat(TStream& s, uint16_t v)
{
    WriteField(s, v);
}
void WriteStreamByte(TStream& s, uint8_t v)
{
    WriteField(s, v);
}
void WriteStreamBoolean(TStream& s, bool v)
{
    // Sent as an explicit byte, so the width doesn't depend on sizeof(bool).
    WriteField<uint8_t>(s, v ? 1 : 0);
}
void WriteStreamDouble(TStream& s, double v)
{
    WriteField(s, v);
}
void WriteStreamSingle(TStream& s, float v)
{
    WriteField(s, v);
}
void WriteStreamDateTime(TStream& s, TDateTime v)
{
    WriteField<double>(s, v);
}

void WriteStreamSizedString(TStream& s, const std::string& v)
{
    // Checked before anything is written: a larger size would not fit the 32-bit length in front
    // of the bytes. "abc" takes 7 bytes: 3, 0, 0, 0, then the letters.
    OX_ASSERT(v.size() <= static_cast<size_t>(INT32_MAX));
    WriteStreamInteger(s, static_cast<int32_t>(v.size()));
    s.WriteBuffer(v.data(), static_cast<int32_t>(v.size()));
}

void WriteStreamSizedStrings(TStream& s, const std::vector<std::string>* list)
{
    // A null list is written just like an empty one, so a reader can't tell them apart.
    if (list == nullptr) {
        WriteStreamInteger(s, 0);
        return;
    }
    WriteStreamSizedStrings(s, *list);
}

void WriteStreamSizedStrings(TStream& s, const std::vector<std::string>& list)
{
    OX_ASSERT(list.size() <= static_cast<size_t>(INT32_MAX));
    // The line count comes first, then each line with its own length: "a" and "" take 4 + 5 + 4 =
    // 13 bytes.
    WriteStreamInteger(s, static_cast<int32_t>(list.size()));
    for (const std::string& line : list)
        WriteStreamSizedString(s, line);
}

void WriteStreamRawString(TStream& s, const std::string& v)
{
    size_t done = 0;
    while (done < v.size()) {
        // No length is written. Steps of at most 1 GiB keep each count within int32_t, even for a
        // string longer than that type can express.
        const auto n = static_cast<int32_t>(std::min<size_t>(v.size() - done, 1u << 30));
        s.WriteBuffer(v.data() + done, n);
        done += static_cast<size_t>(n);
    }
}

int32_t ReadStreamInteger(TStream& s)
{
    return ReadField<int32_t>(s);
}
uint32_t ReadStreamCardinal(TStream& s)
{
    return ReadField<uint32_t>(s);
}
int64_t ReadStreamInt64(TStream& s)
{
    return ReadField<int64_t>(s);
}
uint16_t ReadStreamWord(TStream& s)
{
    return ReadField<uint16_t>(s);
}
uint16_t ReadStreamFormat(TStream& s)
{
    return ReadField<uint16_t>(s);
}
uint8_t ReadStreamByte(TStream& s)
{
    return ReadField<uint8_t>(s);
}
bool ReadStreamBoolean(TStream& s)
{
    return ReadField<uint8_t>(s) != 0;
}
double ReadStreamDouble(TStream& s)
{
    return ReadField<double>(s);
}
float ReadStreamSingle(TStream& s)
{
    return ReadField<float>(s);
}
TDateTime ReadStreamDateTime(TStream& s)
{
    return ReadField<double>(s);
}

std::string ReadStreamSizedString(TStream& s, int32_t maxLength)
{
    OX_ASSERT(maxLength >= 0);
    const int32_t n = ReadStreamInteger(s);
    // Refused before any memory is taken for the string; maxLength itself is allowed.
    if (n < 0 || n > maxLength)
        throw EReadError(Format("String size %d is out of range 0...%d.", n, maxLength));
    return ReadStreamBlock(s, n);
}

std::string ReadStreamBlock(TStream& s, int32_t n)
{
    std::string out;
    // Zero or a negative count gives an empty string and leaves the stream untouched.
    if (n <= 0)
        return out;
    int32_t done = 0;
    while (done < n) {
        // 2500000 bytes arrive as 1048576, 1048576 and 402848. A stream that announces far more
        // than it holds fails after growing the string by at most one chunk beyond the data
        // received.
        const int32_t k = std::min(n - done, kReadChunk);
        out.resize(static_cast<size_t>(done) + static_cast<size_t>(k));
        s.ReadBuffer(out.data() + done, k);
        done += k;
    }
    return out;
}

std::string ReadStreamTail(TStream& s)
{
    // Needs a stream that knows its position and size. Here the full length is allocated at once,
    // as it comes from the stream and not from a field in it.
    const int64_t pos = s.Position();
    const int64_t size = s.Size();
    std::string out;
    if (pos >= size)
        return out;
    out.resize(static_cast<size_t>(size - pos));
    size_t done = 0;
    while (done < out.size()) {
        const auto k = static_cast<int32_t>(std::min<size_t>(out.size() - done, 1u << 30));
        s.ReadBuffer(out.data() + done, k);
        done += static_cast<size_t>(k);
    }
    return out;
}

std::string ReadStreamTailBuffered(TStream& s)
{
    // Uses nothing but Read on the source, so it also suits streams that can't seek, such as
    // TChainedStream.
    TFastMemoryStream buffer;
    CopyStreamTail(s, buffer);
    return buffer.ToString();
}

int64_t CopyStreamTail(TStream& source, TStream& dest)
{
    char chunk[4096];
    int64_t total = 0;
    for (;;) {
        const int32_t n = source.Read(chunk, sizeof chunk);
        if (n == 0)
            break;
        // A short read is normal and the loop goes on, but a count above the chunk size would make
        // WriteBuffer read past the array.
        if (n < 0 || n > static_cast<int32_t>(sizeof chunk))
            throw EReadError("Stream read error");
        dest.WriteBuffer(chunk, n);
        total += n;
    }
    return total;
}

// ---------------------------------------------------------------------------------------
// TInputStream

TInputStream::TInputStream(TStream& stream, int32_t size) : stream_(&stream), remaining_(size)
{
    // owned_ stays null here, so the stream is never freed by this reader and must outlive its
    // reads.
    OX_ASSERT(size >= 0);
}

TInputStream::TInputStream(std::unique_ptr<TStream> stream, int32_t size)
    : owned_(std::move(stream)), stream_(owned_.get()), remaining_(size)
{
    // Members are initialised in declaration order, so owned_ must stay declared before stream_,
    // which takes its pointer from it.
    OX_ASSERT(owned_ != nullptr);
    OX_ASSERT(size >= 0);
}

TInputStream::~TInputStream() = default;

void TInputStream::CheckAvailable(int32_t n) const
{
    OX_ASSERT(n >= 0);
    if (remaining_ < n)
        throw EReadError(
            Format("Insufficient data: %d byte(s) needed, %d available.", n, remaining_));
}

void TInputStream::Consume(int32_t n)
{
    // Raises before the subtraction, so a refused request leaves the limit as it was.
    CheckAvailable(n);
    remaining_ -= n;
}

void TInputStream::Read(void* buffer, int32_t n)
{
    // The limit is charged before the stream is read; a field that crosses it takes no bytes from
    // the stream.
    Consume(n);
    if (n > 0)
        stream_->ReadBuffer(buffer, n);
    if (remaining_ == 0 && owned_) {
        // The last field of a message releases the message.
        owned_.reset();
        stream_ = nullptr;
    }
}

std::string TInputStream::ReadBlock(int32_t n)
{
    Consume(n);
    std::string out;
    // An empty string as the last field depends on this test: reading its length brings remaining_
    // to 0 and frees an owned stream, so the ReadBlock(0) that follows finds stream_ null.
    if (n > 0)
        out = ReadStreamBlock(*stream_, n);
    if (remaining_ == 0 && owned_) {
        owned_.reset();
        stream_ = nullptr;
    }
    return out;
}

namespace {

// Counterpart of ReadField that goes through TInputStream::Read, so each field is bounded and the
// last one frees an owned stream.
template <typename T>
T ReadInput(TInputStream& in)
{
    T v;
    in.Read(&v, sizeof(T));
    return ToLittle(v);
}

}  // namespace

bool TInputStream::ReadBoolean()
{
    return ReadInput<uint8_t>(*this) != 0;
}
uint8_t TInputStream::ReadByte()
{
    return ReadInput<uint8_t>(*this);
}
uint32_t TInputStream::ReadCardinal()
{
    return ReadInput<uint32_t>(*this);
}
TDateTime TInputStream::ReadDateTime()
{
    return ReadInput<double>(*this);
}
uint16_t TInputStream::ReadFormat()
{
    return ReadInput<uint16_t>(*this);
}
uint16_t TInputStream::ReadWord()
{
    return ReadInput<uint16_t>(*this);
}
int64_t TInputStream::ReadInt64()
{
    return ReadInput<int64_t>(*this);
}
int32_t TInputStream::ReadInteger()
{
    return ReadInput<int32_t>(*this);
}
float TInputStream::ReadSingle()
{
    return ReadInput<float>(*this);
}
double TInputStream::ReadDouble()
{
    return ReadInput<double>(*this);
}

std::string TInputStream::ReadString()
{
    const int32_t n = ReadInteger();
    // Only the sign is checked here; a length beyond the remaining bytes is refused by ReadBlock.
    // The 4 length bytes are spent in either case.
    if (n < 0)
        throw EReadError(Format("Invalid string size: %d.", n));
    return ReadBlock(n);
}

void TInputStream::ReadStrings(std::vector<std::string>& list)
{
    const int32_t count = ReadInteger();
    if (count < 0)
        throw EReadError(Format("Invalid string count: %d.", count));
    // Every line takes at least its 4-byte count, so the remaining bytes bound the list;
    // the caller's list changes only once every line has been read.
    std::vector<std::string> lines;
    // With 40 bytes left, an announced count of 1000000 reserves room for 10 lines, and the loop
    // then raises once the bytes run out.
    lines.reserve(static_cast<size_t>(std::min(count, remaining_ / 4)));
    for (int32_t i = 0; i < count; ++i)
        lines.push_back(ReadString());
    // The caller's former lines are replaced, not appended to; a count of 0 leaves the list empty.
    list.swap(lines);
}

/*
 * Implements a memory stream that grows in blocks, one over a fixed buffer, a read-only one over a
 * shared string, and one that reads two streams in succession. In the growing stream each block
 * before the last holds exactly kBlockSize bytes, so a position maps to a block and an offset by
 * plain division; size_, lastUsed_ and lastCapacity_ must change together to keep this true.
 * Reading and writing advance the position and return the count moved, which may be less than was
 * asked. Operations that a stream does not support end in an assertion.
 */
#include "tech/core/Streams.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr int32_t kFirstBlock = 256;

// Blocks made here are later passed to std::realloc and std::free, so they must come from malloc
// and not from new.
char* AllocateBytes(size_t n)
{
    // malloc(0) may return null, which would look like a lack of memory, so an empty request takes
    // one byte.
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr)
        throw std::bad_alloc();
    return static_cast<char*>(p);
}

// New position for Seek on a stream of the given size; the result must lie in 0..limit.
int64_t SeekTarget(int64_t position, int64_t size, int64_t offset, int origin, int64_t limit)
{
    int64_t base = 0;
    switch (origin) {
    case soBeginning:
        OX_ASSERT(offset >= 0);
        break;
    case soCurrent:
        base = position;
        break;
    case soEnd:
        base = size;
        break;
    default:
        OX_ASSERT(!"invalid seek origin");
    }
    // base is within 0..2^31-1, so only an offset beyond that range can overflow.
    OX_ASSERT(offset <= limit && offset >= -limit);
    // With position 10 and size 100, offset -30 gives 70 from soEnd, but -20 from soCurrent, which
    // the next assertion rejects.
    const int64_t target = base + offset;
    OX_ASSERT(target >= 0 && target <= limit);
    return target;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TFastMemoryStream

TFastMemoryStream::~TFastMemoryStream()
{
    for (char* block : blocks_)
        std::free(block);
}

int64_t TFastMemoryStream::GetSize()
{
    return size_;
}

void TFastMemoryStream::AppendBlock()
{
    // Most streams are a short reply or record: the first block starts small and doubles as it
    // fills, rather than taking a whole block each; the later ones are whole at once.
    const int32_t capacity = blocks_.empty() ? kFirstBlock : kBlockSize;
    char* block = AllocateBytes(static_cast<size_t>(capacity));
    // push_back can throw while the vector grows. The block is not in blocks_ at that point, so
    // the destructor would not free it. The two counters change only after success.
    try {
        blocks_.push_back(block);
    } catch (...) {
        std::free(block);
        throw;
    }
    lastCapacity_ = capacity;
    lastUsed_ = 0;
}

// Growing runs in passes: each one adds a block, enlarges a short last block or takes up room in
// it. With a kBlockSize above 600, an empty stream set to 600 first gets a block of 256, fills it,
// enlarges it to max(512, 600) = 600 and takes the remaining 344 bytes.
void TFastMemoryStream::SetSize(int64_t newSize)
{
    OX_ASSERT(newSize >= 0 && newSize <= kMaxSize);
    const auto target = static_cast<int32_t>(newSize);
    while (size_ < target) {
        if (blocks_.empty() || (lastUsed_ == lastCapacity_ && lastCapacity_ == kBlockSize)) {
            AppendBlock();
        } else if (lastUsed_ == lastCapacity_) {
            // A short last block (the first one, or one trimmed by ReleaseUnusedMemory) grows
            // before anything follows it; only the first doubles (to what the size needs at
            // least), a later one takes the whole block at once.
            const int32_t wanted =
                blocks_.size() == 1 ? std::max(lastCapacity_ * 2, target) : kBlockSize;
            const int32_t capacity = std::min(kBlockSize, wanted);
            // realloc keeps the stored bytes, and on failure the old block stays valid. That is
            // why blocks_.back() is replaced only after the null check.
            void* grown = std::realloc(blocks_.back(), static_cast<size_t>(capacity));
            if (grown == nullptr)
                throw std::bad_alloc();
            blocks_.back() = static_cast<char*>(grown);
            lastCapacity_ = capacity;
        } else {
            const int32_t grow = std::min(lastCapacity_ - lastUsed_, target - size_);
            lastUsed_ += grow;
            size_ += grow;
        }
    }
    while (size_ > target) {
        const int32_t remove = size_ - target;
        // Strictly less: a last block that would become empty is freed below, so the last block of
        // a stream with data holds at least one byte.
        if (remove < lastUsed_) {
            lastUsed_ -= remove;
            size_ -= remove;
        } else {
            std::free(blocks_.back());
            blocks_.pop_back();
            // Must come before lastUsed_ is overwritten. The block that now becomes the last one
            // was full, so both counters restart at kBlockSize.
            size_ -= lastUsed_;
            lastUsed_ = lastCapacity_ = blocks_.empty() ? 0 : kBlockSize;
        }
    }
    // Pulls a position beyond the new end back to it. Write asks for an end at or after its
    // position, so its own position is not moved.
    position_ = std::min(position_, target);
}

int32_t TFastMemoryStream::Read(void* buffer, int32_t count)
{
    OX_ASSERT(count >= 0);
    // Seek may leave the position past the end; reading there yields 0 and not an error.
    if (position_ >= size_ || count == 0)
        return 0;
    const int32_t n = std::min(count, size_ - position_);
    char* dst = static_cast<char*>(buffer);
    int32_t pos = position_;
    const int32_t first = pos % kBlockSize;
    // The whole range lies in one block, so one copy does. Starting 10 bytes before a block's end,
    // a count of 10 still fits, while 11 goes to the loop below.
    if (first + n <= kBlockSize) {
        std::memcpy(dst, blocks_[static_cast<size_t>(pos / kBlockSize)] + first,
                    static_cast<size_t>(n));
        position_ = pos + n;
        return n;
    }
    int32_t left = n;
    while (left > 0) {
        const int32_t offset = pos % kBlockSize;
        const int32_t k = std::min(left, kBlockSize - offset);
        std::memcpy(dst, blocks_[static_cast<size_t>(pos / kBlockSize)] + offset,
                    static_cast<size_t>(k));
        dst += k;
        pos += k;
        left -= k;
    }
    position_ = pos;
    return n;
}

int32_t TFastMemoryStream::Write(const void* buffer, int32_t count)
{
    if (count <= 0)
        return 0;
    // Clamped at the size limit: the shorter count tells WriteBuffer that the rest did not fit.
    const auto end = static_cast<int32_t>(std::min<int64_t>(int64_t{position_} + count, kMaxSize));
    if (end > size_) {
        // Appending a field usually fits the last block: no call, no loop.
        if (!blocks_.empty() && end - size_ <= lastCapacity_ - lastUsed_) {
            // The free room of the last block is already allocated, so taking it up only moves
            // both counters by the same amount.
            lastUsed_ += end - size_;
            size_ = end;
        } else {
            TFastMemoryStream::SetSize(end);
        }
    }
    const int32_t n = end - position_;
    const char* src = static_cast<const char*>(buffer);
    int32_t pos = position_;
    const int32_t first = pos % kBlockSize;
    // At the size limit n is 0 and the position may lie behind the last block, so blocks_ must not
    // be indexed then.
    if (n > 0 && first + n <= kBlockSize) {
        std::memcpy(blocks_[static_cast<size_t>(pos / kBlockSize)] + first, src,
                    static_cast<size_t>(n));
        position_ = end;
        return n;
    }
    int32_t left = n;
    while (left > 0) {
        const int32_t offset = pos % kBlockSize;
        const int32_t k = std::min(left, kBlockSize - offset);
        std::memcpy(blocks_[static_cast<size_t>(pos / kBlockSize)] + offset, src,
                    static_cast<size_t>(k));
        src += k;
        pos += k;
        left -= k;
    }
    position_ = pos;
    return n;
}

int64_t TFastMemoryStream::Seek(int64_t offset, int origin)
{
    // The limit is kMaxSize and not size_, so the position may go past the end; a later Write
    // grows the stream to reach it.
    position_ = static_cast<int32_t>(SeekTarget(position_, size_, offset, origin, kMaxSize));
    return position_;
}

void TFastMemoryStream::ReleaseUnusedMemory()
{
    if (blocks_.empty() || lastCapacity_ == lastUsed_)
        return;
    // The smaller block is allocated before the old one is freed, so a failure leaves the stream
    // unchanged. Afterwards the last block is full but short, and SetSize enlarges it again when
    // more data arrives.
    char* trimmed = AllocateBytes(static_cast<size_t>(lastUsed_));
    std::memcpy(trimmed, blocks_.back(), static_cast<size_t>(lastUsed_));
    std::free(blocks_.back());
    blocks_.back() = trimmed;
    lastCapacity_ = lastUsed_;
}

std::string TFastMemoryStream::ToString()
{
    std::string out;
    out.reserve(static_cast<size_t>(size_));
    for (size_t i = 0; i < blocks_.size(); ++i) {
        const int32_t used = i + 1 == blocks_.size() ? lastUsed_ : kBlockSize;
        out.append(blocks_[i], static_cast<size_t>(used));
    }
    return out;
}

// ---------------------------------------------------------------------------------------
// TFixedMemoryStream

TFixedMemoryStream::TFixedMemoryStream(int32_t size) : size_(size)
{
    OX_ASSERT(size >= 0);
    owned_ = AllocateBytes(static_cast<size_t>(size));
    std::memset(owned_, 0, static_cast<size_t>(size));
    buffer_ = owned_;
}

// The stream works directly in the caller's buffer and leaves owned_ alone, so the destructor does
// not free that buffer. It must stay valid for as long as the stream is used.
TFixedMemoryStream::TFixedMemoryStream(void* buffer, int32_t size)
    : buffer_(static_cast<char*>(buffer)), size_(size)
{
    OX_ASSERT(size >= 0);
    OX_ASSERT(buffer != nullptr || size == 0);
}

TFixedMemoryStream::~TFixedMemoryStream()
{
    std::free(owned_);
}

void TFixedMemoryStream::SetSize(int64_t /*newSize*/)
{
    OX_ASSERT(!"TFixedMemoryStream.SetSize is not supported");
}

int32_t TFixedMemoryStream::Read(void* buffer, int32_t count)
{
    OX_ASSERT(count >= 0);
    const int32_t n = std::min(count, size_ - position_);
    if (n <= 0)
        return 0;
    std::memcpy(buffer, buffer_ + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
}

int32_t TFixedMemoryStream::Write(const void* buffer, int32_t count)
{
    OX_ASSERT(count >= 0);
    // Writing stops at the fixed end: with size 100 and position 95, a count of 8 stores 5 bytes
    // and returns 5.
    const int32_t n = std::min(count, size_ - position_);
    if (n <= 0)
        return 0;
    std::memcpy(buffer_ + position_, buffer, static_cast<size_t>(n));
    position_ += n;
    return n;
}

int64_t TFixedMemoryStream::Seek(int64_t offset, int origin)
{
    // Here the limit is size_, so the room computed in Read and Write as size_ - position_ is not
    // negative.
    position_ = static_cast<int32_t>(SeekTarget(position_, size_, offset, origin, size_));
    return position_;
}

// ---------------------------------------------------------------------------------------
// TFastStringStream

TFastStringStream::TFastStringStream(std::string data)
    : data_(std::make_shared<const std::string>(std::move(data)))
{}

// Streams made from the same pointer read one shared text without copying it, each with its own
// position.
TFastStringStream::TFastStringStream(std::shared_ptr<const std::string> data)
    : data_(std::move(data))
{
    OX_ASSERT(data_ != nullptr);
}

int64_t TFastStringStream::GetSize()
{
    return static_cast<int64_t>(data_->size());
}

void TFastStringStream::SetSize(int64_t /*newSize*/)
{
    OX_ASSERT(!"TFastStringStream.SetSize is not supported");
}

int32_t TFastStringStream::Read(void* buffer, int32_t count)
{
    OX_ASSERT(count >= 0);
    const int64_t size = GetSize();
    // Taken in 64 bits because the text may be longer than an int32_t can hold; the result is at
    // most count, so the cast loses nothing.
    const auto n = static_cast<int32_t>(std::min<int64_t>(count, size - position_));
    if (n <= 0)
        return 0;
    std::memcpy(buffer, data_->data() + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
}

int32_t TFastStringStream::Write(const void* /*buffer*/, int32_t /*count*/)
{
    OX_ASSERT(!"TFastStringStream.Write is not supported");
    return 0;
}

int64_t TFastStringStream::Seek(int64_t offset, int origin)
{
    const int64_t size = GetSize();
    int64_t base = 0;
    switch (origin) {
    case soBeginning:
        break;
    case soCurrent:
        base = position_;
        break;
    case soEnd:
        base = size;
        break;
    default:
        OX_ASSERT(!"invalid seek origin");
    }
    // Both base and size fit far below the 64-bit range; only the offset can overflow.
    OX_ASSERT(offset >= -size && offset <= size);
    // The check on offset alone is not enough: with size 50, soEnd and offset 1 pass it, but the
    // target of 51 fails below.
    const int64_t target = base + offset;
    OX_ASSERT(target >= 0 && target <= size);
    position_ = target;
    return position_;
}

// ---------------------------------------------------------------------------------------
// TChainedStream

TChainedStream::TChainedStream(TStream& first, TStream& second)
    : first_(&first), second_(&second), current_(&first), size_(first.Size() + second.Size())
{}

TChainedStream::TChainedStream(std::unique_ptr<TStream> first, std::unique_ptr<TStream> second)
    : ownedFirst_(std::move(first)), ownedSecond_(std::move(second)), first_(ownedFirst_.get()),
      second_(ownedSecond_.get()), current_(first_), size_(0)
{
    OX_ASSERT(first_ != nullptr && second_ != nullptr);
    // The sizes can be read only once both pointers are known to be set, so size_ starts at 0 in
    // the initialiser list.
    size_ = first_->Size() + second_->Size();
}

void TChainedStream::SetSize(int64_t /*newSize*/)
{
    OX_ASSERT(!"TChainedStream.SetSize is not supported");
}

int32_t TChainedStream::Read(void* buffer, int32_t count)
{
    OX_ASSERT(count >= 0);
    int32_t n = current_->Read(buffer, count);
    // A short read counts as the end of the first stream, and the switch is final. With a count of
    // 10 and 4 bytes left in the first, the second is asked for 6 in the same call. A negative
    // result is passed on without switching.
    if (n < 0 || n >= count || current_ != first_)
        return n;
    current_ = second_;
    const int32_t more = current_->Read(static_cast<char*>(buffer) + n, count - n);
    return more < 0 ? more : n + more;
}

int32_t TChainedStream::Write(const void* /*buffer*/, int32_t /*count*/)
{
    OX_ASSERT(!"TChainedStream.Write is not supported");
    return 0;
}

int64_t TChainedStream::Seek(int64_t /*offset*/, int /*origin*/)
{
    OX_ASSERT(!"TChainedStream.Seek is not supported");
    return 0;
}

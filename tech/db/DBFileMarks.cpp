#include "tech/db/DBFileMarks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

#include "tech/core/Exceptions.h"

namespace {

// The structure's page types and offsets.
constexpr unsigned char kHeaderPageType = 1;
constexpr unsigned char kInventoryPageType = 3;
constexpr unsigned char kDataPageType = 5;
constexpr size_t kPageHeaderSize = 16;
constexpr size_t kPageSizeAt = 16;
constexpr size_t kOdsVersionAt = 18;
constexpr size_t kLastTransactionAt = 36;
constexpr size_t kLastTransactionHighAt = 126;  // the high 16 bits, after the others' three
constexpr uint16_t kOdsVersion = 0x800C;        // 12, with the flag of the engine's own line
constexpr size_t kInventoryNextAt = kPageHeaderSize;
constexpr size_t kInventoryBitsAt = kPageHeaderSize + 4;
constexpr size_t kSlotCountAt = 22;
constexpr size_t kSlotsAt = 24;
constexpr size_t kRecordFlagsAt = 10;
constexpr size_t kRecordHighAt = 14;
constexpr size_t kRecordHeaderSize = 13;
constexpr uint16_t kRecordIsBlob = 16;           // a blob's header carries no transaction
constexpr uint16_t kRecordHasLongNumber = 1024;  // its number's high 16 bits follow

template <typename T>
T Get(const unsigned char* bytes, size_t at)
{
    T value{};
    std::memcpy(&value, bytes + at, sizeof value);
    return value;
}

}  // namespace

uint64_t TTransactionMarks::Recorded() const
{
    return std::max({HeaderLast, InventoryHigh, RecordHigh});
}

std::string TTransactionMarks::Text() const
{
    return Format("the header's last transaction %llu, the inventory's highest %llu (of %llu), "
                  "the records' highest %llu (page %u)",
                  (unsigned long long)HeaderLast, (unsigned long long)InventoryHigh,
                  (unsigned long long)InventoryEnd, (unsigned long long)RecordHigh, RecordPage);
}

size_t TTransactionMarksReader::Header(const unsigned char* bytes, size_t size)
{
    pageSize_ = 0;
    if (size < kHeaderBytes || bytes[0] != kHeaderPageType ||
        Get<uint16_t>(bytes, kOdsVersionAt) != kOdsVersion)
        return 0;
    const size_t pageSize = Get<uint16_t>(bytes, kPageSizeAt);
    if (pageSize < 1024 || pageSize > 32768 || (pageSize & (pageSize - 1)) != 0)
        return 0;
    pageSize_ = pageSize;
    marks_ = {};
    inventory_.clear();
    marks_.HeaderLast = Get<uint32_t>(bytes, kLastTransactionAt) |
                        uint64_t{Get<uint16_t>(bytes, kLastTransactionHighAt)} << 32;
    return pageSize_;
}

void TTransactionMarksReader::Page(uint32_t number, const unsigned char* page)
{
    if (pageSize_ == 0)
        return;
    if (page[0] == kInventoryPageType) {
        TInventoryPage& inventory = inventory_[number];
        inventory.Next = Get<uint32_t>(page, kInventoryNextAt);
        for (size_t b = pageSize_ - kInventoryBitsAt; b-- > 0;) {
            const unsigned char bits = page[kInventoryBitsAt + b];
            if (bits == 0)
                continue;
            // Two bits a transaction, the lowest number in the lowest bits; 0 is active.
            int k = 3;
            while (((bits >> (2 * k)) & 3) == 0)
                --k;
            inventory.High = static_cast<uint32_t>(b * 4 + k);
            break;
        }
        return;
    }
    if (page[0] != kDataPageType)
        return;
    const size_t slots =
        std::min<size_t>(Get<uint16_t>(page, kSlotCountAt), (pageSize_ - kSlotsAt) / 4);
    for (size_t i = 0; i < slots; ++i) {
        const size_t offset = Get<uint16_t>(page, kSlotsAt + 4 * i);
        const size_t length = Get<uint16_t>(page, kSlotsAt + 4 * i + 2);
        if (offset == 0 || length < kRecordHeaderSize || offset + length > pageSize_)
            continue;
        const unsigned char* record = page + offset;
        const auto flags = Get<uint16_t>(record, kRecordFlagsAt);
        if (flags & kRecordIsBlob)
            continue;
        uint64_t transaction = Get<uint32_t>(record, 0);
        if ((flags & kRecordHasLongNumber) && length >= kRecordHighAt + 2)
            transaction |= uint64_t{Get<uint16_t>(record, kRecordHighAt)} << 32;
        if (transaction > marks_.RecordHigh) {
            marks_.RecordHigh = transaction;
            marks_.RecordPage = number;
        }
    }
}

std::optional<TTransactionMarks> TTransactionMarksReader::Finish() const
{
    if (pageSize_ == 0)
        return std::nullopt;
    // The inventory's pages in their chain: the first is the one no other names, the last
    // names none.
    std::set<uint32_t> named;
    for (const auto& [page, inventory] : inventory_)
        if (inventory.Next != 0)
            named.insert(inventory.Next);
    std::optional<uint32_t> first;
    for (const auto& [page, inventory] : inventory_) {
        if (named.count(page))
            continue;
        if (first)
            return std::nullopt;  // two chains
        first = page;
    }
    TTransactionMarks marks = marks_;
    const uint64_t perPage = (pageSize_ - kInventoryBitsAt) * 4;
    uint64_t sequence = 0;
    for (std::optional<uint32_t> page = first; page; ++sequence) {
        const auto it = inventory_.find(*page);
        if (it == inventory_.end() || sequence >= inventory_.size())
            return std::nullopt;  // a link to a page of another kind, or a loop
        if (it->second.High)
            marks.InventoryHigh =
                std::max(marks.InventoryHigh, sequence * perPage + *it->second.High);
        page = it->second.Next ? std::optional<uint32_t>(it->second.Next) : std::nullopt;
    }
    if (sequence != inventory_.size())
        return std::nullopt;
    marks.InventoryEnd = sequence * perPage;
    return marks;
}

std::optional<TTransactionMarks> ReadTransactionMarks(std::string_view bytes)
{
    TTransactionMarksReader reader;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t pageSize = reader.Header(data, bytes.size());
    if (pageSize == 0)
        return std::nullopt;
    const size_t pages = std::min<size_t>(bytes.size() / pageSize, UINT32_MAX);
    for (size_t p = 0; p < pages; ++p)
        reader.Page(static_cast<uint32_t>(p), data + p * pageSize);
    return reader.Finish();
}

namespace {

constexpr size_t kAlignment = 4096;
constexpr size_t kChunk = size_t{1} << 20;

struct TFreeAligned {
    void operator()(unsigned char* p) const { std::free(p); }
};
using TAlignedBuffer = std::unique_ptr<unsigned char[], TFreeAligned>;

TAlignedBuffer AlignedBuffer(size_t size)
{
    void* p = nullptr;
    if (::posix_memalign(&p, kAlignment, size) != 0)
        throw std::bad_alloc();
    return TAlignedBuffer(static_cast<unsigned char*>(p));
}

class TFileHandle {
public:
    explicit TFileHandle(int fd) : fd_(fd) {}
    ~TFileHandle()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    TFileHandle(const TFileHandle&) = delete;
    TFileHandle& operator=(const TFileHandle&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

// Reads what it can of size bytes at offset; -1 on an error.
ssize_t ReadFully(int fd, unsigned char* buffer, size_t size, off_t offset)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n =
            ::pread(fd, buffer + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

}  // namespace

std::string MendHeaderTransaction(const std::string& name)
{
    // Past the system's cache where the file system allows it, as the engine writes: the
    // header goes to the disk whole and the cache keeps no copy of what the engine writes next.
    int fd = ::open(name.c_str(), O_RDWR | O_DIRECT | O_DSYNC | O_CLOEXEC);
    if (fd < 0 && errno == EINVAL)
        fd = ::open(name.c_str(), O_RDWR | O_DSYNC | O_CLOEXEC);
    if (fd < 0)
        return {};
    const TFileHandle file(fd);
    // An engine holds the file it has open (in any process): then its header is its own.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return {};
    TAlignedBuffer buffer = AlignedBuffer(kChunk);
    TTransactionMarksReader reader;
    ssize_t got = ReadFully(fd, buffer.get(), kChunk, 0);
    const size_t pageSize = got > 0 ? reader.Header(buffer.get(), static_cast<size_t>(got)) : 0;
    if (pageSize == 0)
        return {};
    uint32_t page = 0;
    for (off_t offset = 0;;) {
        for (size_t at = 0; at + pageSize <= static_cast<size_t>(got); at += pageSize)
            reader.Page(page++, buffer.get() + at);
        if (static_cast<size_t>(got) < kChunk)
            break;
        offset += static_cast<off_t>(kChunk);
        got = ReadFully(fd, buffer.get(), kChunk, offset);
        if (got < 0)
            return {};
    }
    const std::optional<TTransactionMarks> marks = reader.Finish();
    if (!marks || !marks->HeaderBehind())
        return {};
    const uint64_t last = marks->Recorded();
    if (last >= marks->InventoryEnd)
        return Format("Database \"%s\" left as it is: %s; a number past its inventory.",
                      name.c_str(), marks->Text().c_str());
    // The header's first block, changed in place.
    if (ReadFully(fd, buffer.get(), kAlignment, 0) != static_cast<ssize_t>(kAlignment))
        return Format("Can't mend database \"%s\": its header can't be read.", name.c_str());
    const auto low = static_cast<uint32_t>(last);
    const auto high = static_cast<uint16_t>(last >> 32);
    std::memcpy(buffer.get() + kLastTransactionAt, &low, sizeof low);
    std::memcpy(buffer.get() + kLastTransactionHighAt, &high, sizeof high);
    ssize_t written;
    do {
        written = ::pwrite(fd, buffer.get(), kAlignment, 0);
    } while (written < 0 && errno == EINTR);
    if (written != static_cast<ssize_t>(kAlignment))
        return Format("Can't mend database \"%s\" (%s): %s", name.c_str(), marks->Text().c_str(),
                      std::strerror(written < 0 ? errno : EIO));
    return Format("Database \"%s\" mended after a killed process: %s; the header now names "
                  "%llu.",
                  name.c_str(), marks->Text().c_str(), (unsigned long long)last);
}

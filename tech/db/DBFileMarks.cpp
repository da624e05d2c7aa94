#include "tech/db/DBFileMarks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <vector>

#include "tech/core/Exceptions.h"
#include "tech/core/FileUtils.h"

namespace {

// The structure's page types and offsets.
constexpr unsigned char kHeaderPageType = 1;
constexpr unsigned char kInventoryPageType = 3;
constexpr unsigned char kDataPageType = 5;
constexpr size_t kPageHeaderSize = 16;
constexpr size_t kPageSizeAt = 16;
constexpr size_t kOdsVersionAt = 18;
constexpr uint16_t kOdsVersion = 0x800C;  // 12, with the flag of the engine's own line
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

// Calls f(line, record, length, flags) for each record of a data page whose slot lies within
// the page.
template <typename F>
void ForEachLine(const unsigned char* page, size_t pageSize, F f)
{
    const size_t slots =
        std::min<size_t>(Get<uint16_t>(page, kSlotCountAt), (pageSize - kSlotsAt) / 4);
    for (size_t i = 0; i < slots; ++i) {
        const size_t offset = Get<uint16_t>(page, kSlotsAt + 4 * i);
        const size_t length = Get<uint16_t>(page, kSlotsAt + 4 * i + 2);
        if (offset == 0 || length < kRecordHeaderSize || offset + length > pageSize)
            continue;
        const unsigned char* record = page + offset;
        f(i, record, length, Get<uint16_t>(record, kRecordFlagsAt));
    }
}

// Calls f(record, length, flags) for each record of a data page whose slot lies within the page.
template <typename F>
void ForEachRecord(const unsigned char* page, size_t pageSize, F f)
{
    ForEachLine(page, pageSize,
                [&](size_t, const unsigned char* record, size_t length, uint16_t flags) {
                    f(record, length, flags);
                });
}

uint64_t Number(const unsigned char* bytes, size_t lowAt, size_t highAt)
{
    return Get<uint32_t>(bytes, lowAt) | uint64_t{Get<uint16_t>(bytes, highAt)} << 32;
}

}  // namespace

THeaderNumbers ReadHeaderNumbers(const unsigned char* header)
{
    THeaderNumbers numbers;
    numbers.Next = Number(header, kHeaderNextAt, kHeaderNextHighAt);
    numbers.Oldest = Number(header, kHeaderOldestAt, kHeaderOldestHighAt);
    numbers.OldestActive = Number(header, kHeaderOldestActiveAt, kHeaderOldestActiveHighAt);
    numbers.OldestSnapshot = Number(header, kHeaderOldestSnapshotAt, kHeaderOldestSnapshotHighAt);
    return numbers;
}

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
    marks_.HeaderLast = ReadHeaderNumbers(bytes).Next;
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
    ForEachRecord(page, pageSize_, [&](const unsigned char* record, size_t length, uint16_t flags) {
        if (flags & kRecordIsBlob)
            return;
        uint64_t transaction = Get<uint32_t>(record, 0);
        if ((flags & kRecordHasLongNumber) && length >= kRecordHighAt + 2)
            transaction |= uint64_t{Get<uint16_t>(record, kRecordHighAt)} << 32;
        if (transaction > marks_.RecordHigh) {
            marks_.RecordHigh = transaction;
            marks_.RecordPage = number;
        }
    });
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

// The header's fields the check reads besides the numbers.
constexpr size_t kPageListAt = 20;        // the first pointer page of the engine's page list
constexpr size_t kNextHeaderPageAt = 24;  // a page of a further file of the database
constexpr size_t kHeaderFlagsAt = 42;
constexpr uint16_t kFlagCryptChanging = 0x4;
constexpr uint16_t kFlagReadOnly = 0x20;
constexpr uint16_t kFlagEncrypted = 0x40;
constexpr uint16_t kBackupMask = 0xC00;  // its changes go to a delta file while it is locked

// Pointer pages of a relation: the next one, the count of slots, the relation, the data pages.
constexpr unsigned char kPointerPageType = 4;
constexpr size_t kPointerSequenceAt = 16;
constexpr size_t kPointerNextAt = 20;
constexpr size_t kPointerCountAt = 24;
constexpr size_t kPointerRelationAt = 26;
constexpr size_t kPointerPagesAt = 32;
constexpr size_t kDataSequenceAt = 16;
constexpr size_t kDataRelationAt = 20;
constexpr size_t kPageFlagsAt = 1;
// A pointer page's marks of its data pages, a byte each past the room for their numbers.
constexpr unsigned kPointerMarkBits = 8;
constexpr unsigned char kMarkFull = 1, kMarkLarge = 2, kMarkSecondary = 8, kMarkEmpty = 16;
// A data page's own flags.
constexpr unsigned char kDataFull = 2, kDataLarge = 4, kDataSecondary = 16;

// A record's flags that make it no current row of its own: deleted, an older version, a part
// of another, a blob, a difference to another, damaged.
constexpr uint16_t kRecordNotARow = 1 | 2 | 4 | 8 | 16 | 32 | 128;
constexpr size_t kLongRecordHeaderSize = 16;

// A row of the engine's page list (relation 0) unpacked: its null flags, then the page, the
// relation, the sequence among the relation's pages of that type, and the type.
constexpr size_t kRowNullFlagsAt = 0;
constexpr size_t kRowPageAt = 4;
constexpr size_t kRowRelationAt = 8;
constexpr size_t kRowSequenceAt = 12;
constexpr size_t kRowTypeAt = 16;
constexpr size_t kRowSize = 18;

// Inventory states, two bits a transaction.
constexpr unsigned kStateActive = 0, kStateLimbo = 1, kStateDead = 2;

// The first size bytes of a record's packed data: a positive count of bytes that follow as they
// are, or a negative count of times the one byte that follows repeats.
bool Unpack(const unsigned char* in, size_t inSize, unsigned char* out, size_t size)
{
    size_t got = 0;
    size_t i = 0;
    while (got < size) {
        if (i >= inSize)
            return false;
        const auto count = static_cast<signed char>(in[i++]);
        if (count > 0) {
            const auto n = static_cast<size_t>(count);
            if (n > inSize - i)
                return false;
            const size_t taken = std::min(n, size - got);
            std::memcpy(out + got, in + i, taken);
            got += taken;
            i += n;
        } else if (count < 0) {
            if (i >= inSize)
                return false;
            const size_t taken = std::min(static_cast<size_t>(-count), size - got);
            std::memset(out + got, in[i++], taken);
            got += taken;
        } else {
            return false;
        }
    }
    return true;
}

class THeaderChecker {
public:
    THeaderChecker(const TFileBytes& file, bool interesting)
        : file_(file), interesting_(interesting)
    {}

    THeaderCheck Run()
    {
        unsigned char header[TTransactionMarksReader::kHeaderBytes];
        if (!file_(0, sizeof header, header))
            return Unchecked("its header can't be read");
        ++check_.PagesRead;
        TTransactionMarksReader probe;
        pageSize_ = probe.Header(header, sizeof header);
        if (pageSize_ == 0)
            return Unchecked("it is no database of the engine's on-disk structure 12");
        const THeaderNumbers numbers = ReadHeaderNumbers(header);
        check_.HeaderNext = numbers.Next;
        oldestActive_ = std::min(numbers.OldestActive, numbers.Next);
        // Dead marks from the oldest interesting transaction on may be a killed engine's too,
        // marked so by whatever opened the file first.
        from_ = std::max<uint64_t>(1, interesting_ ? std::min(numbers.Oldest, oldestActive_)
                                                   : oldestActive_);
        check_.Reached = THeaderCheck::TReach::Header;
        const auto flags = Get<uint16_t>(header, kHeaderFlagsAt);
        if (Get<uint32_t>(header, kNextHeaderPageAt) != 0)
            return Unchecked("it goes on in further files");
        if (flags & kFlagReadOnly) {
            // It keeps no marks, and no engine writes it.
            check_.Verdict = THeaderCheck::TVerdict::Sound;
            check_.Reached = THeaderCheck::TReach::Inventory;
            return check_;
        }
        if (flags & kBackupMask)
            return Unchecked("it is locked for a backup, its changes kept in a file of their own");
        if (flags & (kFlagEncrypted | kFlagCryptChanging))
            return Unchecked("it is encrypted");
        page_.resize(pageSize_);
        perPage_ = (pageSize_ - kInventoryBitsAt) * 4;
        check_.Reached = THeaderCheck::TReach::Pages;
        if (!ReadPageList(Get<uint32_t>(header, kPageListAt)))
            return check_;
        ReadInventory();
        if (check_.Verdict != THeaderCheck::TVerdict::Unchecked)
            check_.Reached = THeaderCheck::TReach::Inventory;
        return check_;
    }

private:
    THeaderCheck Unchecked(std::string why)
    {
        check_.Verdict = THeaderCheck::TVerdict::Unchecked;
        check_.Why = std::move(why);
        return check_;
    }

    // Page number of the file, each once: null with the check's reason when it cannot be
    // read, was read before or is not of the type.
    const unsigned char* Read(uint32_t number, unsigned char type, const char* what)
    {
        if (!read_.insert(number).second) {
            Unchecked(Format("%s comes back to page %u", what, number));
            return nullptr;
        }
        if (!file_(uint64_t{number} * pageSize_, pageSize_, page_.data())) {
            Unchecked(
                Format("page %u of %s lies past the file's end or can't be read", number, what));
            return nullptr;
        }
        ++check_.PagesRead;
        if (page_[0] != type) {
            Unchecked(Format("page %u of %s is a page of another kind", number, what));
            return nullptr;
        }
        return page_.data();
    }

    // A page that the check reads for what it may tell, never for its verdict: null when it is
    // not of the type or cannot be read.
    const unsigned char* ReadQuietly(uint32_t number, unsigned char type)
    {
        if (!read_.insert(number).second ||
            !file_(uint64_t{number} * pageSize_, pageSize_, page_.data()))
            return nullptr;
        ++check_.PagesRead;
        return page_[0] == type ? page_.data() : nullptr;
    }

    // The inventory's pages the engine's page list names, by their sequence.
    bool ReadPageList(uint32_t pointer)
    {
        static const char* const kWhat = "the engine's page list";
        std::vector<uint32_t> dataPages;
        while (pointer != 0) {
            const unsigned char* page = Read(pointer, kPointerPageType, kWhat);
            if (!page)
                return false;
            if (Get<uint16_t>(page, kPointerRelationAt) != 0) {
                Unchecked(Format("page %u of %s belongs to another table", pointer, kWhat));
                return false;
            }
            const size_t count = std::min<size_t>(Get<uint16_t>(page, kPointerCountAt),
                                                  (pageSize_ - kPointerPagesAt) / 4);
            for (size_t i = 0; i < count; ++i)
                if (const auto data = Get<uint32_t>(page, kPointerPagesAt + 4 * i))
                    dataPages.push_back(data);
            pointer = Get<uint32_t>(page, kPointerNextAt);
        }
        for (uint32_t data : dataPages) {
            const unsigned char* page = Read(data, kDataPageType, kWhat);
            if (!page)
                return false;
            if (Get<uint16_t>(page, kDataRelationAt) != 0) {
                Unchecked(Format("page %u of %s belongs to another table", data, kWhat));
                return false;
            }
            if (!ReadRows(data, page))
                return false;
        }
        return true;
    }

    bool ReadRows(uint32_t number, const unsigned char* page)
    {
        bool sound = true;
        ForEachRecord(
            page, pageSize_, [&](const unsigned char* record, size_t length, uint16_t flags) {
                if (!sound || (flags & kRecordNotARow))
                    return;
                const size_t headerSize =
                    (flags & kRecordHasLongNumber) ? kLongRecordHeaderSize : kRecordHeaderSize;
                unsigned char row[kRowSize];
                if (length < headerSize ||
                    !Unpack(record + headerSize, length - headerSize, row, sizeof row) ||
                    (row[kRowNullFlagsAt] & 0x0F) != 0)
                    return;
                const auto relation = Get<uint16_t>(row, kRowRelationAt);
                const auto type = Get<uint16_t>(row, kRowTypeAt);
                if (type == kPointerPageType && relation != 0)
                    check_.PointerPages.push_back({relation, Get<uint32_t>(row, kRowSequenceAt),
                                                   Get<uint32_t>(row, kRowPageAt)});
                if (relation != 0 || type != kInventoryPageType)
                    return;
                const uint64_t sequence = Get<uint32_t>(row, kRowSequenceAt);
                const auto at = Get<uint32_t>(row, kRowPageAt);
                const auto [it, added] = inventory_.emplace(sequence, at);
                if (!added && it->second != at) {
                    Unchecked(Format("the engine's page list (page %u) names pages %u and %u for "
                                     "inventory page %llu",
                                     number, it->second, at, (unsigned long long)sequence));
                    sound = false;
                }
            });
        return sound;
    }

    // The inventory's chain from the page that holds the header's number, as the engine finds
    // it: through its page list, and past the list's last page through the chain; the pages
    // before it from the oldest interesting transaction's on for their states.
    THeaderCheck ReadInventory()
    {
        static const char* const kWhat = "the inventory";
        const uint64_t next = check_.HeaderNext;
        const uint64_t first = next / perPage_;
        const uint64_t lowest = std::min(from_, next) / perPage_;
        check_.States = TTransactionStates(from_, next, perPage_);
        auto known = inventory_.upper_bound(first);
        if (known == inventory_.begin())
            return Unchecked(Format("the engine's page list names no inventory page up to the "
                                    "header's transaction %llu",
                                    (unsigned long long)next));
        --known;
        ReadBefore(lowest, known->first);
        uint64_t sequence = known->first;
        uint32_t number = known->second;
        for (;;) {
            const unsigned char* page = Read(number, kInventoryPageType, kWhat);
            if (!page)
                return check_;
            if (sequence >= lowest && sequence <= first) {
                check_.States.Keep(sequence, page + kInventoryBitsAt);
                CountKilled(sequence, page);
            }
            if (sequence >= first && !Scan(sequence, page))
                return check_;
            const auto chained = Get<uint32_t>(page, kInventoryNextAt);
            if (chained == 0)
                break;
            ++sequence;
            const auto listed = inventory_.find(sequence);
            if (listed != inventory_.end() && listed->second != chained)
                return Unchecked(Format("inventory page %llu is page %u in the engine's page "
                                        "list and page %u in the chain",
                                        (unsigned long long)sequence, listed->second, chained));
            number = chained;
        }
        if (sequence < first)
            return Unchecked(Format("the inventory ends before the header's transaction %llu",
                                    (unsigned long long)next));
        // The engine takes its page list's word over the chain's.
        if (const auto last = inventory_.rbegin(); last->first > sequence)
            return Unchecked(Format("the engine's page list names inventory page %llu past the "
                                    "chain's end",
                                    (unsigned long long)last->first));
        if (check_.Highest == 0) {
            check_.Verdict = THeaderCheck::TVerdict::Sound;
        } else if (check_.Highest - next >= perPage_) {
            check_.Verdict = THeaderCheck::TVerdict::Left;
            check_.Why = Format("the inventory marks transaction %llu, further past the header's "
                                "%llu than the %llu of an inventory page, which no killed engine "
                                "leaves",
                                (unsigned long long)check_.Highest, (unsigned long long)next,
                                (unsigned long long)perPage_);
        } else {
            check_.Verdict = THeaderCheck::TVerdict::Behind;
        }
        return check_;
    }

    // The inventory's pages before the one the chain is walked from, from sequence on: each the
    // page list names, or where it names none the one the page before links to. One that
    // can't be read, or that nothing names, leaves its transactions possibly killed.
    void ReadBefore(uint64_t sequence, uint64_t end)
    {
        uint32_t chained = 0;
        while (sequence < end) {
            const auto listed = inventory_.find(sequence);
            const uint32_t number = listed != inventory_.end() ? listed->second : chained;
            if (number == 0) {
                // Nothing names the pages up to the next one the list names (end is listed).
                const uint64_t to = std::min(end, inventory_.upper_bound(sequence)->first);
                CountUnread(sequence, to);
                sequence = to;
                continue;
            }
            const unsigned char* page = ReadQuietly(number, kInventoryPageType);
            if (page) {
                check_.States.Keep(sequence, page + kInventoryBitsAt);
                CountKilled(sequence, page);
                chained = Get<uint32_t>(page, kInventoryNextAt);
            } else {
                CountUnread(sequence, sequence + 1);
                chained = 0;
            }
            ++sequence;
        }
    }

    // The transactions of the inventory pages from sequence from to to, not read, from the
    // oldest active one to the header's number: each may have been running at a kill.
    void CountUnread(uint64_t from, uint64_t to)
    {
        const uint64_t begin = std::max(from * perPage_, oldestActive_);
        const uint64_t end = std::min(to * perPage_, check_.HeaderNext + 1);
        if (end > begin)
            check_.Killed += end - begin;
    }

    // The transactions of one inventory page from the oldest active one to the header's
    // number that are still marked active.
    void CountKilled(uint64_t sequence, const unsigned char* page)
    {
        const uint64_t base = sequence * perPage_;
        const uint64_t from = std::max(base, oldestActive_) - base;
        const uint64_t to = std::min(base + perPage_ - 1, check_.HeaderNext) + 1;
        for (uint64_t slot = from; base + slot < to; ++slot)
            if (((page[kInventoryBitsAt + slot / 4] >> (2 * (slot % 4))) & 3) == 0)
                ++check_.Killed;
    }

    // The marks of one inventory page past the header's number: commits and dead marks are a
    // killed engine's, a transaction in limbo is not.
    bool Scan(uint64_t sequence, const unsigned char* page)
    {
        const uint64_t base = sequence * perPage_;
        const uint64_t from = std::max(base, check_.HeaderNext + 1) - base;
        for (uint64_t slot = from; slot < perPage_; ++slot) {
            const unsigned char bits = page[kInventoryBitsAt + slot / 4];
            if (bits == 0) {
                slot |= 3;  // the byte's other slots are active too
                continue;
            }
            const unsigned state = (bits >> (2 * (slot % 4))) & 3;
            if (state == kStateLimbo) {
                check_.Verdict = THeaderCheck::TVerdict::Left;
                check_.Why = Format("transaction %llu past the header's %llu is in limbo, which "
                                    "no killed engine of this program leaves",
                                    (unsigned long long)(base + slot),
                                    (unsigned long long)check_.HeaderNext);
                return false;
            }
            if (state != 0)
                check_.Highest = base + slot;
        }
        return true;
    }

    const TFileBytes& file_;
    size_t pageSize_ = 0;
    uint64_t perPage_ = 0;
    bool interesting_ = false;
    uint64_t oldestActive_ = 0;
    uint64_t from_ = 1;
    std::vector<unsigned char> page_;
    std::set<uint32_t> read_;
    std::map<uint64_t, uint32_t> inventory_;
    THeaderCheck check_;
};

}  // namespace

void TTransactionStates::Keep(uint64_t sequence, const unsigned char* bits)
{
    pages_[sequence].assign(reinterpret_cast<const char*>(bits), perPage_ / 4);
    last_ = nullptr;
}

bool TTransactionStates::MayBeKilled(uint64_t transaction) const
{
    if (transaction < from_ || transaction > to_)
        return false;
    const uint64_t sequence = transaction / perPage_;
    if (!last_ || lastSequence_ != sequence) {
        const auto it = pages_.find(sequence);
        if (it == pages_.end())
            return true;  // its page was not read
        last_ = &it->second;
        lastSequence_ = sequence;
    }
    const uint64_t slot = transaction % perPage_;
    const unsigned state = (static_cast<unsigned char>((*last_)[slot / 4]) >> (2 * (slot % 4))) & 3;
    return state == kStateActive || state == kStateDead;
}

bool TTransactionStates::NoneMayBe() const
{
    for (uint64_t sequence = from_ / std::max<uint64_t>(perPage_, 1);
         from_ <= to_ && sequence <= to_ / perPage_; ++sequence) {
        const auto it = pages_.find(sequence);
        if (it == pages_.end())
            return false;
        const uint64_t base = sequence * perPage_;
        const uint64_t begin = std::max(base, from_);
        const uint64_t end = std::min(base + perPage_ - 1, to_);
        for (uint64_t t = begin; t <= end; ++t) {
            const unsigned state =
                (static_cast<unsigned char>(it->second[(t - base) / 4]) >> (2 * ((t - base) % 4))) &
                3;
            if (state == kStateActive || state == kStateDead)
                return false;
        }
    }
    return true;
}

THeaderCheck CheckHeaderTransaction(const TFileBytes& file, bool interesting)
{
    return THeaderChecker(file, interesting).Run();
}

namespace {

constexpr size_t kAlignment = 4096;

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

// Bytes of a file opened past the system's cache: whole aligned blocks are read around them.
class TDirectBytes {
public:
    explicit TDirectBytes(int fd) : fd_(fd) {}
    bool operator()(uint64_t offset, size_t size, unsigned char* into)
    {
        const uint64_t begin = offset / kAlignment * kAlignment;
        const uint64_t end = (offset + size + kAlignment - 1) / kAlignment * kAlignment;
        const auto span = static_cast<size_t>(end - begin);
        if (span > capacity_) {
            buffer_ = AlignedBuffer(span);
            capacity_ = span;
        }
        const ssize_t got = ReadFully(fd_, buffer_.get(), span, static_cast<off_t>(begin));
        if (got < 0)
            error_ = errno;
        if (got < 0 || static_cast<uint64_t>(got) < offset + size - begin)
            return false;
        std::memcpy(into, buffer_.get() + (offset - begin), size);
        return true;
    }

    // The error of the last read that failed, 0 when none did or it ended at the file's end.
    int Error() const { return error_; }

private:
    int fd_;
    TAlignedBuffer buffer_;
    size_t capacity_ = 0;
    int error_ = 0;
};

}  // namespace

namespace {

// Opens name past the system's cache where the file system allows it, as the engine writes: a
// mended header goes to the disk whole and the cache keeps no copy of what the engine writes
// next. Non-blocking, so that a named pipe in its place does not hold the start.
int OpenDirect(const std::string& name, int flags)
{
    const int fd = ::open(name.c_str(), flags | O_DIRECT | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 || errno != EINVAL)
        return fd;
    return ::open(name.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
}

// One write of count bytes at offset, whole: 0, else what kept it from the disk.
int WriteAt(int fd, const unsigned char* data, size_t count, off_t offset)
{
    ssize_t written;
    do {
        written = ::pwrite(fd, data, count, offset);
    } while (written < 0 && errno == EINTR);
    if (written == static_cast<ssize_t>(count))
        return 0;
    return written < 0 ? errno : EIO;
}

// The file opened read-only and locked, or why not (the outcome's words). An engine holds the
// file it has open (in any process): then its pages are its own. The lock stays while the file
// is mended.
class TLockedFile {
public:
    explicit TLockedFile(const std::string& name) : file_(OpenDirect(name, O_RDONLY))
    {
        if (file_.Get() < 0)
            why_ = Format("not done, it can't be opened (%s)", std::strerror(errno));
        else if (::fstat(file_.Get(), &stat_) != 0 || !S_ISREG(stat_.st_mode))
            why_ = "not done, it is no regular file";
        else if (::flock(file_.Get(), LOCK_EX | LOCK_NB) != 0)
            why_ = "not done, a database engine has it open";
    }
    const std::string& Why() const { return why_; }
    int Get() const { return file_.Get(); }
    // Whether fd is this file, not another that took its name meanwhile.
    bool Same(int fd) const
    {
        struct stat again {};
        return fd >= 0 && ::fstat(fd, &again) == 0 && again.st_dev == stat_.st_dev &&
               again.st_ino == stat_.st_ino;
    }

private:
    TFileHandle file_;
    struct stat stat_ {};
    std::string why_;
};

}  // namespace

std::string MendHeaderTransaction(const std::string& name, THeaderCheck* found)
{
    THeaderCheck unread;
    THeaderCheck& check = found ? *found : unread;
    check = {};
    // One wording for every outcome, so that a search of the log finds them all.
    const auto line = [&](const std::string& outcome) {
        return Format("Database \"%s\" header check: %s.", name.c_str(), outcome.c_str());
    };
    // Read-only: a file the program may not write is still checked; it is opened for writing
    // only to be mended.
    const TLockedFile file(name);
    if (!file.Why().empty())
        return line(file.Why());
    TDirectBytes bytes(file.Get());
    check = CheckHeaderTransaction(std::ref(bytes));
    switch (check.Verdict) {
    case THeaderCheck::TVerdict::Unchecked:
        return line("not done, " + (bytes.Error() != 0
                                        ? check.Why + " (" + std::strerror(bytes.Error()) + ")"
                                        : check.Why));
    case THeaderCheck::TVerdict::Left:
        return line("left as it is, " + check.Why);
    case THeaderCheck::TVerdict::Sound:
        return line(Format("sound, its inventory marks no transaction past the header's %llu "
                           "(%zu pages read)",
                           (unsigned long long)check.HeaderNext, check.PagesRead));
    case THeaderCheck::TVerdict::Behind:
        break;
    }
    const auto notMended = [&](const std::string& why) {
        return line(Format("not mended (the header names transaction %llu, the inventory marks "
                           "%llu), %s",
                           (unsigned long long)check.HeaderNext, (unsigned long long)check.Highest,
                           why.c_str()));
    };
    const TFileHandle writable(OpenDirect(name, O_RDWR | O_DSYNC));
    if (writable.Get() < 0)
        return notMended(Format("it can't be opened for writing (%s)", std::strerror(errno)));
    if (!file.Same(writable.Get()))
        return notMended("another file took its name while it was checked");
    // The header's first block, changed in place.
    TAlignedBuffer block = AlignedBuffer(kAlignment);
    if (ReadFully(writable.Get(), block.get(), kAlignment, 0) != static_cast<ssize_t>(kAlignment))
        return notMended("its header can't be read");
    const auto low = static_cast<uint32_t>(check.Highest);
    const auto high = static_cast<uint16_t>(check.Highest >> 32);
    std::memcpy(block.get() + kHeaderNextAt, &low, sizeof low);
    std::memcpy(block.get() + kHeaderNextHighAt, &high, sizeof high);
    if (const int error = WriteAt(writable.Get(), block.get(), kAlignment, 0))
        return notMended(std::strerror(error));
    return line(Format("mended, a killed engine left it behind: the header named transaction "
                       "%llu, the inventory marks up to %llu; the header now names %llu (%zu "
                       "pages read)",
                       (unsigned long long)check.HeaderNext, (unsigned long long)check.Highest,
                       (unsigned long long)check.Highest, check.PagesRead));
}

namespace {

// The data pages a pointer page has room for.
size_t DataPagesPerPointerPage(size_t pageSize)
{
    return (pageSize - kPointerPagesAt) * 8 / (32 + kPointerMarkBits);
}

// The marks a data page's own flags call for.
unsigned char MarksOf(unsigned char flags)
{
    return static_cast<unsigned char>(((flags & kDataFull) ? kMarkFull : 0) |
                                      ((flags & kDataLarge) ? kMarkLarge : 0) |
                                      ((flags & kDataSecondary) ? kMarkSecondary : 0));
}

bool HoldsRecords(const unsigned char* page, size_t pageSize)
{
    bool any = false;
    ForEachRecord(page, pageSize, [&](const unsigned char*, size_t, uint16_t) { any = true; });
    return any;
}

}  // namespace

TPointerPagesMend PlanPointerPagesMend(const TFileBytes& file)
{
    return PlanPointerPagesMend(file, CheckHeaderTransaction(file));
}

TPointerPagesMend PlanPointerPagesMend(const TFileBytes& file, const THeaderCheck& check)
{
    TPointerPagesMend plan;
    plan.PagesRead = check.PagesRead;
    if (check.Verdict != THeaderCheck::TVerdict::Sound) {
        plan.Why = "the header check did not find it sound";
        return plan;
    }
    unsigned char head[TTransactionMarksReader::kHeaderBytes];
    if (!file(0, sizeof head, head)) {
        plan.Why = "its header can't be read";
        return plan;
    }
    plan.Checked = true;
    const size_t pageSize = TTransactionMarksReader().Header(head, sizeof head);
    const size_t perPointer = DataPagesPerPointerPage(pageSize);
    plan.PageSize = pageSize;
    plan.PerPointer = perPointer;
    const size_t marksAt = kPointerPagesAt + 4 * perPointer;
    // Past a table's last listed pointer page the engine follows its link to the next, which
    // a kill may have left unlisted: so does the plan.
    std::map<uint16_t, uint32_t> lastListed;
    for (const THeaderCheck::TPointerPage& listed : check.PointerPages) {
        const auto [it, added] = lastListed.emplace(listed.Relation, listed.Sequence);
        if (!added)
            it->second = std::max(it->second, listed.Sequence);
    }
    // Each page once: a pointer page the list names twice, or a data page two slots name, is
    // looked at the first time only.
    std::set<uint32_t> seen;
    std::vector<unsigned char> pointer(pageSize), data(pageSize);
    std::vector<THeaderCheck::TPointerPage> pending(check.PointerPages.rbegin(),
                                                    check.PointerPages.rend());
    while (!pending.empty()) {
        const THeaderCheck::TPointerPage listed = pending.back();
        pending.pop_back();
        if (!seen.insert(listed.Page).second ||
            !file(uint64_t{listed.Page} * pageSize, pageSize, pointer.data()))
            continue;
        ++plan.PagesRead;
        if (pointer[0] != kPointerPageType ||
            Get<uint16_t>(pointer.data(), kPointerRelationAt) != listed.Relation ||
            Get<uint32_t>(pointer.data(), kPointerSequenceAt) != listed.Sequence)
            continue;
        const auto last = lastListed.find(listed.Relation);
        const auto next = Get<uint32_t>(pointer.data(), kPointerNextAt);
        if (last->second == listed.Sequence && next != 0 && listed.Sequence != UINT32_MAX) {
            last->second = listed.Sequence + 1;
            pending.push_back({listed.Relation, listed.Sequence + 1, next});
        }
        const size_t count =
            std::min<size_t>(Get<uint16_t>(pointer.data(), kPointerCountAt), perPointer);
        std::vector<uint32_t>& named = plan.Named[{listed.Relation, listed.Sequence}];
        named.clear();
        bool changed = false;
        for (size_t slot = 0; slot < count; ++slot) {
            const auto number = Get<uint32_t>(pointer.data(), kPointerPagesAt + 4 * slot);
            named.push_back(number);
            unsigned char& marks = pointer[marksAt + slot];
            if (number == 0 || !(marks & kMarkEmpty) || !seen.insert(number).second ||
                !file(uint64_t{number} * pageSize, pageSize, data.data()))
                continue;
            ++plan.PagesRead;
            const uint64_t sequence = uint64_t{listed.Sequence} * perPointer + slot;
            if (data[0] != kDataPageType ||
                Get<uint16_t>(data.data(), kDataRelationAt) != listed.Relation ||
                Get<uint32_t>(data.data(), kDataSequenceAt) != sequence ||
                !HoldsRecords(data.data(), pageSize))
                continue;
            marks = static_cast<unsigned char>(
                (marks & ~(kMarkEmpty | kMarkFull | kMarkLarge | kMarkSecondary)) |
                MarksOf(data[kPageFlagsAt]));
            changed = true;
            ++plan.Marked;
        }
        if (changed)
            plan.Pages.emplace_back(listed.Page, std::string(pointer.begin(), pointer.end()));
    }
    return plan;
}

namespace {

struct TPointerPagesOutcome {
    bool Done = false;
    std::string Text;  // what was found and done, for the line "Database "…" pointer pages: "
};

// The plan's pointer pages written to the file locked as file: Done when it needs none, or
// all went to the disk.
TPointerPagesOutcome WritePointerPages(const std::string& name, const TLockedFile& file,
                                       const TPointerPagesMend& plan)
{
    if (!plan.Checked)
        return {false, "not done, " + plan.Why};
    if (plan.Pages.empty())
        return {true, Format("sound, no data page marked empty holds records (%zu pages read)",
                             plan.PagesRead)};
    const auto notMended = [&](const std::string& why) {
        return TPointerPagesOutcome{
            false, Format("%zu data pages marked empty hold records, not mended: %s", plan.Marked,
                          why.c_str())};
    };
    const TFileHandle writable(OpenDirect(name, O_RDWR | O_DSYNC));
    if (writable.Get() < 0)
        return notMended(Format("it can't be opened for writing (%s)", std::strerror(errno)));
    if (!file.Same(writable.Get()))
        return notMended("another file took its name while it was read");
    const size_t pageSize = plan.Pages.front().second.size();
    TAlignedBuffer block = AlignedBuffer(pageSize);
    for (const auto& [page, content] : plan.Pages) {
        std::memcpy(block.get(), content.data(), pageSize);
        if (const int error = WriteAt(writable.Get(), block.get(), pageSize,
                                      static_cast<off_t>(uint64_t{page} * pageSize)))
            return notMended(std::strerror(error));
    }
    return {true, Format("%zu data pages that a killed engine left marked empty hold records, "
                         "marked as they are (%zu pages read)",
                         plan.Marked, plan.PagesRead)};
}

}  // namespace

std::string RecordKey(size_t pageSize, const TKilledRecord& record)
{
    // The engine numbers a table's records by their data page's place and their line, each
    // page taking room for as many as its slots and the smallest record allow, and gives the
    // number one up, its high byte apart.
    constexpr size_t kDataPageHead = 28, kSlotAndRecordHead = 4 + kRecordHeaderSize;
    const uint64_t perPage = (pageSize - kDataPageHead) / kSlotAndRecordHead;
    const uint64_t number = uint64_t{record.Sequence} * perPage + record.Line + 1;
    std::string key(8, '\0');
    std::memcpy(key.data(), &record.Relation, sizeof record.Relation);
    key[3] = static_cast<char>(number >> 32);
    const auto low = static_cast<uint32_t>(number);
    std::memcpy(key.data() + 4, &low, sizeof low);
    return key;
}

void TKilledRecordsReader::Page(uint32_t number, const unsigned char* page)
{
    if (page[0] != kDataPageType)
        return;
    // A record's flags that make it no current version: an older one, a part of another, a
    // blob.
    constexpr uint16_t kNotCurrent = 2 | 4 | kRecordIsBlob;
    const auto relation = Get<uint16_t>(page, kDataRelationAt);
    const auto sequence = Get<uint32_t>(page, kDataSequenceAt);
    ForEachLine(
        page, pageSize_,
        [&](size_t line, const unsigned char* record, size_t length, uint16_t flags) {
            if (flags & kNotCurrent)
                return;
            uint64_t transaction = Get<uint32_t>(record, 0);
            if ((flags & kRecordHasLongNumber) && length >= kRecordHighAt + 2)
                transaction |= uint64_t{Get<uint16_t>(record, kRecordHighAt)} << 32;
            if (states_.MayBeKilled(transaction))
                records_.push_back({relation, static_cast<uint16_t>(line), sequence, number});
        });
}

std::vector<TKilledRecord> TKilledRecordsReader::Finish(const TPointerPagesMend& named) const
{
    std::vector<TKilledRecord> reached;
    if (named.PerPointer == 0)
        return reached;
    for (const TKilledRecord& record : records_) {
        const auto it = named.Named.find({record.Relation, record.Sequence / named.PerPointer});
        const size_t slot = record.Sequence % named.PerPointer;
        if (it != named.Named.end() && slot < it->second.size() && it->second[slot] == record.Page)
            reached.push_back(record);
    }
    return reached;
}

namespace {

// Reads the whole file from its start, a block at a time, with the next blocks read by threads of
// their own while onPage looks at the whole pages of the first: a disk, real or virtual, serves
// several requests at once faster than one after another. 0, else the error that stopped it.
template <typename F>
int ReadPagesInOrder(int fd, size_t pageSize, uint64_t& bytes, F onPage)
{
    constexpr size_t kBlock = size_t{1} << 20;
    constexpr size_t kAhead = 8;
    using TRead = std::pair<ssize_t, int>;  // what was read, else -1 and the error
    const auto readBlock = [fd](unsigned char* into, uint64_t offset) {
        const ssize_t got = ReadFully(fd, into, kBlock, static_cast<off_t>(offset));
        return TRead(got, got < 0 ? errno : 0);
    };
    std::vector<TAlignedBuffer> buffers;
    std::vector<std::future<TRead>> reads(kAhead);
    for (size_t b = 0; b < kAhead; ++b) {
        buffers.push_back(AlignedBuffer(kBlock));
        reads[b] = std::async(std::launch::async, readBlock, buffers[b].get(), b * kBlock);
    }
    uint64_t offset = 0;
    for (uint64_t block = 0;; ++block) {
        const size_t slot = block % kAhead;
        const auto [got, error] = reads[slot].get();
        if (got < 0)
            return error;
        const uint64_t first = offset / pageSize;
        for (size_t i = 0; i < static_cast<size_t>(got) / pageSize && first + i <= UINT32_MAX; ++i)
            onPage(static_cast<uint32_t>(first + i), buffers[slot].get() + i * pageSize);
        offset += static_cast<uint64_t>(got);
        bytes = offset;
        if (static_cast<size_t>(got) < kBlock)
            return 0;  // the blocks read past the end come back empty
        reads[slot] = std::async(std::launch::async, readBlock, buffers[slot].get(),
                                 (block + kAhead) * kBlock);
    }
}

}  // namespace

TKilledRecordsFound FindKilledRecords(const std::string& name)
{
    TKilledRecordsFound found;
    const TLockedFile file(name);
    if (!file.Why().empty()) {
        found.Why = file.Why();
        return found;
    }
    TDirectBytes bytes(file.Get());
    const THeaderCheck check = CheckHeaderTransaction(std::ref(bytes), true);
    if (check.Verdict != THeaderCheck::TVerdict::Sound) {
        found.Why = check.Verdict == THeaderCheck::TVerdict::Behind
                        ? "its header names a transaction before those its inventory marks"
                        : check.Why;
        if (bytes.Error() != 0)
            found.Why += Format(" (%s)", std::strerror(bytes.Error()));
        return found;
    }
    found.Killed = check.Killed;
    const TPointerPagesMend plan = PlanPointerPagesMend(std::ref(bytes), check);
    const TPointerPagesOutcome pointers = WritePointerPages(name, file, plan);
    found.Notes.push_back(
        Format("Database \"%s\" pointer pages: %s.", name.c_str(), pointers.Text.c_str()));
    if (!pointers.Done) {
        found.Why = "pointer pages: " + pointers.Text;
        return found;
    }
    found.PageSize = plan.PageSize;
    if (check.States.NoneMayBe()) {
        found.Done = true;
        return found;
    }
    const auto started = std::chrono::steady_clock::now();
    TKilledRecordsReader reader(found.PageSize, check.States);
    const int error = ReadPagesInOrder(file.Get(), found.PageSize, found.BytesRead,
                                       [&](uint32_t number, const unsigned char* page) {
                                           reader.Page(number, page);
                                           ++found.PagesRead;
                                       });
    found.ReadTook = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    found.Read = true;
    if (error != 0) {
        found.Why = Format("its pages can't be read (%s)", std::strerror(error));
        return found;
    }
    found.Records = reader.Finish(plan);
    found.Done = true;
    return found;
}

/*
 * Checks whether a database file's header names a lower last transaction than the file's own pages
 * record, and raises it if so. TTransactionMarksReader is fed the pages in order and takes the
 * highest number from inventory and records. THeaderChecker instead goes from the header through
 * the engine's page list to the inventory chain, reading just the pages it needs, and fills one
 * THeaderCheck as it goes. MendHeaderTransaction locks the file, runs that check, and has the
 * header rewritten when the verdict is Behind. The stamp functions at the end put a file's header
 * numbers and its stat data into one line of text that can be read back strictly.
 */
#include "tech/db/DBHeaderCheck.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <set>

#include "tech/core/Exceptions.h"
#include "tech/db/DBPageLayout.h"

using Ods::Get;

// Walks the entries behind the fixed header: a type byte, a length byte, then the data, so an
// entry with length 4 takes 6 bytes. Anything but a list closed by its end entry counts as going
// on, including a list that runs off the page; the caller then leaves the file alone. Needs the
// whole header page, as entries may lie anywhere in it.
bool GoesOnInFurtherFiles(const unsigned char* header, size_t size)
{
    if (size < Ods::kHeaderBytes || Get<uint32_t>(header, Ods::kHeaderNextPageAt) != 0)
        return true;
    // The step reads the length byte at + 1; the test for at + 1 >= size in the body has to come
    // first, or the step would read past the page.
    for (size_t at = Ods::kHeaderBytes; at < size; at += 2 + header[at + 1]) {
        if (header[at] == Ods::kHeaderEntryEnd)
            return false;
        if (header[at] == Ods::kHeaderEntryFile || at + 1 >= size)
            return true;
    }
    return true;
}

// Takes at least the fixed header's bytes, already accepted by TPageLayout::OfHeader; nothing is
// validated here.
THeaderNumbers ReadHeaderNumbers(const unsigned char* header)
{
    THeaderNumbers numbers;
    numbers.Next = Ods::Number(header, Ods::kHeaderNextAt, Ods::kHeaderNextHighAt);
    numbers.Oldest = Ods::Number(header, Ods::kHeaderOldestAt, Ods::kHeaderOldestHighAt);
    numbers.OldestActive =
        Ods::Number(header, Ods::kHeaderOldestActiveAt, Ods::kHeaderOldestActiveHighAt);
    numbers.OldestSnapshot =
        Ods::Number(header, Ods::kHeaderOldestSnapshotAt, Ods::kHeaderOldestSnapshotHighAt);
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    numbers.Attachment = Get<uint32_t>(header, Ods::kHeaderAttachmentAt) |
                         uint64_t{Get<uint32_t>(header, Ods::kHeaderAttachmentHighAt)} << 32;
    return numbers;
}

// HeaderLast takes part in the maximum, so the result is never below it and HeaderBehind is true
// just when a page records a higher number.
uint64_t TTransactionMarks::Recorded() const
{
    return std::max({HeaderLast, InventoryHigh, RecordHigh});
}

std::string TTransactionMarks::Text() const
{
    // The casts match %llu, because uint64_t is unsigned long on some platforms and a variadic
    // call converts nothing.
    return Format("the header's last transaction %llu, the inventory's highest %llu (of %llu), "
                  "the records' highest %llu (page %u)",
                  (unsigned long long)HeaderLast, (unsigned long long)InventoryHigh,
                  (unsigned long long)InventoryEnd, (unsigned long long)RecordHigh, RecordPage);
}

// The page size is zeroed first and stays zero on refusal; Page then ignores its input and Finish
// returns none.
size_t TTransactionMarksReader::Header(const unsigned char* bytes, size_t size)
{
    pageSize_ = 0;
    const std::optional<TPageLayout> layout = TPageLayout::OfHeader(bytes, size);
    if (!layout)
        return 0;
    pageSize_ = layout->PageSize;
    perInventory_ = layout->TransactionsPerInventory;
    marks_ = {};
    inventory_.clear();
    marks_.HeaderLast = ReadHeaderNumbers(bytes).Next;
    return pageSize_;
}

// Goes by the type in the page's first byte. An inventory page is stored with its link and highest
// mark, to be placed in sequence by Finish, because its position in the file does not tell which
// transactions it holds. A data page can raise RecordHigh at once, as its records carry full
// numbers.
void TTransactionMarksReader::Page(uint32_t number, const unsigned char* page)
{
    if (pageSize_ == 0)
        return;
    if (page[0] == Ods::kInventoryPage) {
        // The entry is made even for a page with no marks, since Finish must find every inventory
        // page to follow and count the chain.
        TInventoryPage& inventory = inventory_[number];
        inventory.Next = Get<uint32_t>(page, Ods::kInventoryNextAt);
        // Runs from the last byte down, so the first byte that is not zero holds the highest mark.
        // With byte 2 equal to 0x30, slot 3 of the byte is 0 and slot 2 is 3, which gives High = 2
        // * 4 + 2 = 10.
        for (size_t b = pageSize_ - Ods::kInventoryBitsAt; b-- > 0;) {
            const unsigned char bits = page[Ods::kInventoryBitsAt + b];
            if (bits == 0)
                continue;
            // Two bits a transaction, the lowest number in the lowest bits; 0 is active.
            int k = 3;
            // Ends without a bound on k because bits is not zero here.
            while (((bits >> (2 * k)) & 3) == 0)
                --k;
            inventory.High = static_cast<uint32_t>(b * 4 + k);
            break;
        }
        return;
    }
    if (page[0] != Ods::kDataPage)
        return;
    Ods::ForEachLine(page, pageSize_,
                     [&](size_t, const unsigned char* record, size_t length, uint16_t flags) {
                         if (flags & Ods::kRecordBlob)
                             return;  // a blob's header carries no transaction
                         const uint64_t transaction = Ods::RecordTransaction(record, length, flags);
                         // Strictly greater, so RecordPage stays the first page on which the
                         // highest number was met.
                         if (transaction > marks_.RecordHigh) {
                             marks_.RecordHigh = transaction;
                             marks_.RecordPage = number;
                         }
                     });
}

// Numbers the stored inventory pages by walking their chain and turns each page's High into a
// transaction number. A file without inventory pages still gives marks, with InventoryEnd 0.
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
    // Stays empty when every page is named by another, as in a closed ring; the walk then does
    // nothing and the count at the end refuses the file.
    std::optional<uint32_t> first;
    for (const auto& [page, inventory] : inventory_) {
        if (named.count(page))
            continue;
        if (first)
            return std::nullopt;  // two chains
        first = page;
    }
    TTransactionMarks marks = marks_;
    uint64_t sequence = 0;
    for (std::optional<uint32_t> page = first; page; ++sequence) {
        const auto it = inventory_.find(*page);
        // The count bounds the walk. For a to b to c and back to b, the pages take sequences 0, 1
        // and 2, and the return to b comes at sequence 3 with three pages known, so it is refused.
        if (it == inventory_.end() || sequence >= inventory_.size())
            return std::nullopt;  // a link to a page of another kind, or a loop
        // With 1000 transactions a page, slot 5 of the page at sequence 2 is transaction 2005.
        if (it->second.High)
            marks.InventoryHigh =
                std::max(marks.InventoryHigh, sequence * perInventory_ + *it->second.High);
        page = it->second.Next ? std::optional<uint32_t>(it->second.Next) : std::nullopt;
    }
    // Catches pages the walk never met, such as a ring apart from the chain.
    if (sequence != inventory_.size())
        return std::nullopt;
    marks.InventoryEnd = sequence * perInventory_;
    return marks;
}

std::optional<TTransactionMarks> ReadTransactionMarks(std::string_view bytes)
{
    TTransactionMarksReader reader;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t pageSize = reader.Header(data, bytes.size());
    if (pageSize == 0)
        return std::nullopt;
    // Whole pages only: a cut last page is left out, so Page never reads past the bytes. The cap
    // keeps the page number within 32 bits.
    const size_t pages = std::min<size_t>(bytes.size() / pageSize, UINT32_MAX);
    for (size_t p = 0; p < pages; ++p)
        reader.Page(static_cast<uint32_t>(p), data + p * pageSize);
    return reader.Finish();
}

namespace {

// A record's flags that make it no current row of its own: deleted, an older version, a part
// of another, a blob, a difference to another, damaged.
constexpr uint16_t kRecordNotARow = Ods::kRecordDeleted | Ods::kRecordChained |
                                    Ods::kRecordFragment | Ods::kRecordIncomplete |
                                    Ods::kRecordBlob | Ods::kRecordDelta | Ods::kRecordDamaged;

// The first size bytes of a record's packed data: a positive count of bytes that follow as they
// are, or a negative count of times the one byte that follows repeats.
bool Unpack(const unsigned char* in, size_t inSize, unsigned char* out, size_t size)
{
    // Stops once size bytes are out, so a run may be cut and the rest of the record left unread.
    // The bytes 03 41 42 43 FE 00 give 41 42 43 00 00 for a size of 5. False means that the input
    // ended early or held a zero count, and out is then partly filled.
    size_t got = 0;
    size_t i = 0;
    while (got < size) {
        if (i >= inSize)
            return false;
        // The sign decides the kind of run: FE must read as -2, not 254.
        const auto count = static_cast<signed char>(in[i++]);
        if (count > 0) {
            const auto n = static_cast<size_t>(count);
            // The run must lie wholly in the input even when only part of it is wanted. Comparing
            // with what is left avoids a sum that could pass the end.
            if (n > inSize - i)
                return false;
            const size_t taken = std::min(n, size - got);
            std::memcpy(out + got, in + i, taken);
            got += taken;
            i += n;
        } else if (count < 0) {
            if (i >= inSize)
                return false;
            // The negation is done in int, so the lowest count, -128, becomes 128 without
            // overflow.
            const size_t taken = std::min(static_cast<size_t>(-count), size - got);
            std::memset(out + got, in[i++], taken);
            got += taken;
        } else {
            return false;
        }
    }
    return true;
}

// One check of one file: Run is called once, and its steps share check_, the map of pages read and
// a single page buffer. A step that fails records its reason in check_ through Unchecked and
// returns null or false, and its callers just pass that on.
class THeaderChecker {
public:
    THeaderChecker(const TFileBytes& file, bool interesting)
        : file_(file), interesting_(interesting)
    {}

    // Goes from cheap to costly: fixed header, whole header page, flags, page list, inventory.
    // Reached is moved forward between the steps, so a caller can tell how far a check that
    // stopped early had come.
    THeaderCheck Run()
    {
        // The page size is not known yet, so only the fixed part is read; it tells the size for
        // all later reads.
        unsigned char header[Ods::kHeaderBytes];
        if (!file_(0, sizeof header, header))
            return Unchecked("its header can't be read");
        ++check_.PagesRead;
        const std::optional<TPageLayout> layout = TPageLayout::OfHeader(header, sizeof header);
        if (!layout)
            return Unchecked("it is no database of the engine's on-disk structure 12");
        pageSize_ = layout->PageSize;
        perPage_ = layout->TransactionsPerInventory;
        check_.PageSize = pageSize_;
        const THeaderNumbers numbers = ReadHeaderNumbers(header);
        check_.HeaderNext = numbers.Next;
        check_.Attachment = numbers.Attachment;
        // Capped at the header's number, so that ranges from here to that number are never turned
        // around.
        oldestActive_ = std::min(numbers.OldestActive, numbers.Next);
        // Dead marks from the oldest interesting transaction on may be a killed engine's too,
        // marked so by whatever opened the file first.
        from_ = std::max<uint64_t>(1, interesting_ ? std::min(numbers.Oldest, oldestActive_)
                                                   : oldestActive_);
        // From here on the header's numbers are valid in check_, even if a later step fails;
        // MendHeaderTransaction makes a stamp on that condition.
        check_.Reached = THeaderCheck::TReach::Header;
        const auto flags = Get<uint16_t>(header, Ods::kHeaderFlagsAt);
        page_.resize(pageSize_);
        // Read into page_ directly, not through Read, as page 0 has been counted already and its
        // type was judged by OfHeader.
        if (!file_(0, pageSize_, page_.data()))
            return Unchecked("its header page lies past the file's end or can't be read");
        if (GoesOnInFurtherFiles(page_.data(), pageSize_))
            return Unchecked("it goes on in further files, which the program does not read");
        if (flags & Ods::kFlagReadOnly) {
            // It keeps no marks, and no engine writes it.
            check_.Verdict = THeaderCheck::TVerdict::Sound;
            check_.Reached = THeaderCheck::TReach::Inventory;
            return check_;
        }
        if (flags & Ods::kBackupMask)
            return Unchecked("it is locked for a backup, its changes kept in a file of their own",
                             TFileRemedy::Unlock);
        if (flags & (Ods::kFlagEncrypted | Ods::kFlagCryptChanging))
            return Unchecked("it is encrypted", TFileRemedy::Decrypt);
        check_.Reached = THeaderCheck::TReach::Pages;
        // On false the reason already stands in check_.
        if (!ReadPageList(Get<uint32_t>(header, Ods::kHeaderPageListAt),
                          layout->DataPagesPerPointer))
            return check_;
        // The returned copy is dropped, as it is check_ itself. A Left verdict also counts as
        // reaching the inventory: the pages up to the header's number are kept in States before
        // Scan can stop at a limbo mark.
        ReadInventory();
        if (check_.Verdict != THeaderCheck::TVerdict::Unchecked)
            check_.Reached = THeaderCheck::TReach::Inventory;
        return check_;
    }

private:
    // Returns a copy so that Run and ReadInventory can return it directly; steps with another
    // return type ignore it and rely on check_.
    THeaderCheck Unchecked(std::string why, TFileRemedy remedy = TFileRemedy::BackupRestore)
    {
        check_.Verdict = THeaderCheck::TVerdict::Unchecked;
        check_.Why = std::move(why);
        check_.Remedy = remedy;
        return check_;
    }

    // Page number of the file, each once: null with the check's reason when it cannot be
    // read, was read before or is not of the type.
    const unsigned char* Read(uint32_t number, unsigned char type, const char* what)
    {
        // The page is entered before it is read. That bounds each walk over links by the number of
        // pages, as a link back to a page already met ends the check instead of looping.
        const auto [before, added] = read_.emplace(number, what);
        if (!added) {
            Unchecked(before->second == what ? Format("%s links back to its page %u", what, number)
                                             : Format("%s links to page %u, a page of %s", what,
                                                      number, before->second));
            return nullptr;
        }
        // The offset is reckoned in 64 bits: page 600000 of 8192 bytes starts at 4915200000, past
        // what 32 bits hold.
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
        // Points into the shared buffer, so it holds only until the next Read or ReadQuietly;
        // callers take what they need, the link included, before reading on.
        return page_.data();
    }

    // A page that the check reads for what it may tell, never for its verdict: null when it is
    // not of the type or cannot be read.
    const unsigned char* ReadQuietly(uint32_t number, unsigned char type, const char* what)
    {
        // Enters the page in the same map as Read, so a chain that later leads back to it is still
        // refused there.
        if (!read_.emplace(number, what).second ||
            !file_(uint64_t{number} * pageSize_, pageSize_, page_.data()))
            return nullptr;
        ++check_.PagesRead;
        return page_[0] == type ? page_.data() : nullptr;
    }

    // The inventory's pages the engine's page list names, by their sequence.
    bool ReadPageList(uint32_t pointer, size_t perPointer)
    {
        static const char* const kWhat = "the engine's page list";
        // Gathered first and read afterwards, because reading a data page would overwrite the
        // pointer page being walked.
        std::vector<uint32_t> dataPages;
        while (pointer != 0) {
            const unsigned char* page = Read(pointer, Ods::kPointerPage, kWhat);
            if (!page)
                return false;
            // The page list belongs to relation 0; another number means that the links have led
            // out of it.
            if (Get<uint16_t>(page, Ods::kPointerRelationAt) != 0) {
                Unchecked(Format("page %u of %s belongs to another table", pointer, kWhat));
                return false;
            }
            // The page's own count is capped by what fits, so a damaged one can't lead past the
            // buffer.
            const size_t count =
                std::min<size_t>(Get<uint16_t>(page, Ods::kPointerCountAt), perPointer);
            // A zero slot names no page and is passed over.
            for (size_t i = 0; i < count; ++i)
                if (const auto data = Get<uint32_t>(page, Ods::kPointerPagesAt + 4 * i))
                    dataPages.push_back(data);
            pointer = Get<uint32_t>(page, Ods::kPointerNextAt);
        }
        for (uint32_t data : dataPages) {
            const unsigned char* page = Read(data, Ods::kDataPage, kWhat);
            if (!page)
                return false;
            if (Get<uint16_t>(page, Ods::kDataRelationAt) != 0) {
                Unchecked(Format("page %u of %s belongs to another table", data, kWhat));
                return false;
            }
            if (!ReadRows(data, page))
                return false;
        }
        return true;
    }

    // Sorts the page list's rows: inventory rows of relation 0 go to inventory_, pointer page rows
    // of other relations to check_.PointerPages, which plays no part in the verdict. A row that
    // can't be unpacked is skipped; false comes only from two rows that contradict each other.
    bool ReadRows(uint32_t number, const unsigned char* page)
    {
        // ForEachLine is not stopped from inside the callback, so this flag makes it pass over the
        // remaining lines after a contradiction.
        bool sound = true;
        Ods::ForEachLine(
            page, pageSize_,
            [&](size_t, const unsigned char* record, size_t length, uint16_t flags) {
                if (!sound || (flags & kRecordNotARow))
                    return;
                // The packed data starts behind the header, whose size depends on this flag; with
                // the wrong size the unpacking would begin in the middle of it.
                const size_t headerSize = (flags & Ods::kRecordLongNumber)
                                              ? Ods::kLongRecordHeaderSize
                                              : Ods::kRecordHeaderSize;
                unsigned char row[Ods::kRowSize];
                // The length is tested first, as the subtraction after it would wrap for a record
                // shorter than its header. A row with any of the four low null flags set is
                // skipped too.
                if (length < headerSize ||
                    !Unpack(record + headerSize, length - headerSize, row, sizeof row) ||
                    (row[Ods::kRowNullFlagsAt] & 0x0F) != 0)
                    return;
                const auto relation = Get<uint16_t>(row, Ods::kRowRelationAt);
                const auto type = Get<uint16_t>(row, Ods::kRowTypeAt);
                if (type == Ods::kPointerPage && relation != 0)
                    check_.PointerPages.push_back({relation,
                                                   Get<uint32_t>(row, Ods::kRowSequenceAt),
                                                   Get<uint32_t>(row, Ods::kRowPageAt)});
                if (relation != 0 || type != Ods::kInventoryPage)
                    return;
                const uint64_t sequence = Get<uint32_t>(row, Ods::kRowSequenceAt);
                const auto at = Get<uint32_t>(row, Ods::kRowPageAt);
                // The first row for a sequence is kept. A second one naming the same page does no
                // harm, one naming another page leaves no way to choose.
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
        // With 1000 transactions a page and next 2500, the header's number lies in page 2, at slot
        // 500.
        const uint64_t first = next / perPage_;
        // The minimum matters for a header at 0, where from_ is 1 and so past next.
        const uint64_t lowest = std::min(from_, next) / perPage_;
        check_.States = TTransactionStates(from_, next, perPage_);
        // Finds the last listed page at or before first. If the list names 0, 1 and 4 and first is
        // 3, the walk starts at 1 and reaches 3 by the chain.
        auto known = inventory_.upper_bound(first);
        if (known == inventory_.begin())
            return Unchecked(Format("the engine's page list names no inventory page up to the "
                                    "header's transaction %llu",
                                    (unsigned long long)next));
        --known;
        // Covers the pages from lowest up to the walk's start; when the walk starts at or before
        // lowest, this does nothing.
        ReadBefore(lowest, known->first);
        uint64_t sequence = known->first;
        uint32_t number = known->second;
        // Goes on to the chain's end, past the header's own page, since marks beyond the header's
        // number are what the check looks for.
        for (;;) {
            const unsigned char* page = Read(number, Ods::kInventoryPage, kWhat);
            if (!page)
                return check_;
            // A page before lowest is passed through for its link alone. The page at first is used
            // twice: its slots up to the header's number here, the later ones in Scan.
            if (sequence >= lowest && sequence <= first) {
                check_.States.Keep(sequence, page + Ods::kInventoryBitsAt);
                CountKilled(sequence, page);
            }
            if (sequence >= first && !Scan(sequence, page))
                return check_;
            const auto chained = Get<uint32_t>(page, Ods::kInventoryNextAt);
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
        // The chain may stop before it reaches the header's page, and then no mark past the header
        // was looked at.
        if (sequence < first)
            return Unchecked(Format("the inventory ends before the header's transaction %llu",
                                    (unsigned long long)next));
        // The engine takes its page list's word over the chain's.
        if (const auto last = inventory_.rbegin(); last->first > sequence)
            return Unchecked(Format("the engine's page list names inventory page %llu past the "
                                    "chain's end",
                                    (unsigned long long)last->first));
        // Zero can only mean that nothing was found, as Scan starts one past the header's number.
        if (check_.Highest == 0) {
            check_.Verdict = THeaderCheck::TVerdict::Sound;
        } else if (check_.Highest - next >= perPage_) {
            // With 1000 transactions a page and next 2500, a highest mark of 3499 is still Behind,
            // and 3500 is Left.
            check_.Verdict = THeaderCheck::TVerdict::Left;
            check_.Remedy = TFileRemedy::BackupRestore;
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
        // The link from the page just read, or 0 when there is none to trust to: at the start,
        // after a page that failed, or after one that names no next.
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
            const unsigned char* page = ReadQuietly(number, Ods::kInventoryPage, "the inventory");
            if (page) {
                check_.States.Keep(sequence, page + Ods::kInventoryBitsAt);
                CountKilled(sequence, page);
                chained = Get<uint32_t>(page, Ods::kInventoryNextAt);
            } else {
                CountUnread(sequence, sequence + 1);
                // An old link would otherwise be taken for the next sequence's page.
                chained = 0;
            }
            ++sequence;
        }
    }

    // The transactions of the inventory pages from sequence from to to, not read, from the
    // oldest active one to the header's number: each may have been running at a kill.
    void CountUnread(uint64_t from, uint64_t to)
    {
        // With 1000 a page, page 1 unread, oldest active 1200 and next 1500, the range is 1200 up
        // to but not including 1501, so 301 are added.
        const uint64_t begin = std::max(from * perPage_, oldestActive_);
        const uint64_t end = std::min(to * perPage_, check_.HeaderNext + 1);
        // Compared before subtracting, since the numbers are unsigned and the range may be empty.
        if (end > begin)
            check_.Killed += end - begin;
    }

    // The transactions of one inventory page from the oldest active one to the header's
    // number that are still marked active.
    void CountKilled(uint64_t sequence, const unsigned char* page)
    {
        const uint64_t base = sequence * perPage_;
        // A slot within the page, while to is a full transaction number; hence base + slot in the
        // loop's test. For page 1 of 1000, oldest active 1200 and next 1500, slots 200 to 500 are
        // looked at. If the oldest active one lies past this page, the loop does not run.
        const uint64_t from = std::max(base, oldestActive_) - base;
        const uint64_t to = std::min(base + perPage_ - 1, check_.HeaderNext) + 1;
        for (uint64_t slot = from; base + slot < to; ++slot)
            if (((page[Ods::kInventoryBitsAt + slot / 4] >> (2 * (slot % 4))) & 3) ==
                Ods::kStateActive)
                ++check_.Killed;
    }

    // The marks of one inventory page past the header's number: commits and dead marks are a
    // killed engine's, a transaction in limbo is not.
    bool Scan(uint64_t sequence, const unsigned char* page)
    {
        const uint64_t base = sequence * perPage_;
        // On the header's own page this starts behind its number: base 2000 and next 2500 give
        // slot 501. If next is the page's last slot, nothing is left to scan. On later pages it is
        // 0.
        const uint64_t from = std::max(base, check_.HeaderNext + 1) - base;
        for (uint64_t slot = from; slot < perPage_; ++slot) {
            const unsigned char bits = page[Ods::kInventoryBitsAt + slot / 4];
            if (bits == 0) {
                // Moves to the byte's last slot and lets the loop step over it: 5 becomes 7, then
                // 8.
                slot |= 3;  // the byte's other slots are active too
                continue;
            }
            const unsigned state = (bits >> (2 * (slot % 4))) & 3;
            if (state == Ods::kStateLimbo) {
                check_.Verdict = THeaderCheck::TVerdict::Left;
                check_.Remedy = TFileRemedy::BackupRestore;
                check_.Why = Format("transaction %llu past the header's %llu is in limbo, which "
                                    "no killed engine of this program leaves",
                                    (unsigned long long)(base + slot),
                                    (unsigned long long)check_.HeaderNext);
                // Ends the whole check, so Highest may not be the true highest when the verdict is
                // Left for this reason.
                return false;
            }
            if (state != Ods::kStateActive)
                check_.Highest = base + slot;
        }
        return true;
    }

    // A reference: the caller's function must outlive the checker.
    const TFileBytes& file_;
    size_t pageSize_ = 0;
    uint64_t perPage_ = 0;
    bool interesting_ = false;
    uint64_t oldestActive_ = 0;
    uint64_t from_ = 1;
    // The one buffer for pages, overwritten by each read.
    std::vector<unsigned char> page_;
    std::map<uint32_t, const char*> read_;  // each page read, and as what
    // Page number by sequence, as the page list gives it; the chain is checked against it.
    std::map<uint64_t, uint32_t> inventory_;
    THeaderCheck check_;
};

// Four slots a byte, the lowest in the lowest bits: slot 6 is in byte 1, bits 4 and 5.
unsigned StateOf(const std::string& bits, uint64_t slot)
{
    return (static_cast<unsigned char>(bits[slot / 4]) >> (2 * (slot % 4))) & 3;
}

}  // namespace

void TTransactionStates::Keep(uint64_t sequence, const unsigned char* bits)
{
    // Copies the bytes, as the checker passes a pointer into a buffer it reuses. bits must hold
    // perPage_ / 4 bytes. A second call for the same sequence replaces the first.
    pages_[sequence].assign(reinterpret_cast<const char*>(bits), perPage_ / 4);
    last_ = nullptr;
}

// True for a transaction marked active or dead, and also where its page was not read, so that
// doubt counts as killed. Outside the range the answer is false.
bool TTransactionStates::MayBeKilled(uint64_t transaction) const
{
    if (transaction < from_ || transaction > to_)
        return false;
    const uint64_t sequence = transaction / perPage_;
    // Remembers the page of the last lookup, so a run of nearby numbers costs one map search. The
    // const method thus changes the object, and calls from several threads need a lock of their
    // own.
    if (!last_ || lastSequence_ != sequence) {
        const auto it = pages_.find(sequence);
        if (it == pages_.end())
            return true;  // its page was not read
        last_ = &it->second;
        lastSequence_ = sequence;
    }
    const unsigned state = StateOf(*last_, transaction % perPage_);
    return state == Ods::kStateActive || state == Ods::kStateDead;
}

bool TTransactionStates::NoneMayBe() const
{
    // An empty range is tested before the division in the condition, and the maximum guards the
    // one in the start value, so an object with a page size of 0 and an empty range gives true.
    // One page that was not read is enough for false.
    for (uint64_t sequence = from_ / std::max<uint64_t>(perPage_, 1);
         from_ <= to_ && sequence <= to_ / perPage_; ++sequence) {
        const auto it = pages_.find(sequence);
        if (it == pages_.end())
            return false;
        const uint64_t base = sequence * perPage_;
        // The first and last page are looked at only within the range; their other slots say
        // nothing about it.
        const uint64_t begin = std::max(base, from_);
        const uint64_t end = std::min(base + perPage_ - 1, to_);
        for (uint64_t t = begin; t <= end; ++t) {
            const unsigned state = StateOf(it->second, t - base);
            if (state == Ods::kStateActive || state == Ods::kStateDead)
                return false;
        }
    }
    return true;
}

// A new checker each time, as its maps and result start empty and Run does not clear them.
THeaderCheck CheckHeaderTransaction(const TFileBytes& file, bool interesting)
{
    return THeaderChecker(file, interesting).Run();
}

// Returns an empty string on success, otherwise the reason, with remedy set to match. The caller
// checks that number is higher than the header's; here it is written as given.
std::string RaiseHeaderTransaction(const std::string& name, const TLockedFile& file,
                                   uint64_t number, TFileRemedy& remedy)
{
    std::string why;
    const TFileHandle writable = file.OpenForWriting(name, why, remedy);
    if (!writable.IsValid())
        return why;
    // The header's first block, changed in place.
    TAlignedBuffer block = AlignedBuffer(kDirectAlignment);
    // The whole block is read and written back, because the file is accessed in aligned blocks,
    // and the bytes around the number must stay as they are. A short read counts as a failure, or
    // unread bytes would be written over the header.
    if (ReadFully(writable.Get(), block.get(), kDirectAlignment, 0) !=
        static_cast<ssize_t>(kDirectAlignment)) {
        remedy = TFileRemedy::Disk;
        return "its header can't be read";
    }
    // The number is stored in two places, 32 low bits and 16 high ones: 4294967301 becomes low 5
    // and high 1.
    const auto low = static_cast<uint32_t>(number);
    const auto high = static_cast<uint16_t>(number >> 32);
    std::memcpy(block.get() + Ods::kHeaderNextAt, &low, sizeof low);
    std::memcpy(block.get() + Ods::kHeaderNextHighAt, &high, sizeof high);
    if (const int error = WriteAt(writable.Get(), block.get(), kDirectAlignment, 0)) {
        remedy = RemedyOfError(error);
        return std::strerror(error);
    }
    return {};
}

std::string MendHeaderTransaction(const std::string& name, THeaderCheck* found)
{
    // Stands in when the caller wants no details, so the code below can fill check either way. A
    // caller's object is cleared first and keeps nothing from an earlier run.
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
    if (!file.Why().empty()) {
        check.Why = file.Why();
        check.Remedy = file.Remedy();
        return line("not done, " + file.Why());
    }
    TDirectBytes bytes(file.Get());
    // Passed by reference so that an error met while reading is still in bytes afterwards; a copy
    // would keep it to itself.
    check = CheckHeaderTransaction(std::ref(bytes));
    // Taken before any mending, so its Next is the number found and not the raised one.
    if (check.Reached != THeaderCheck::TReach::None)
        check.Stamp = StampOf(check, file.Stat());
    switch (check.Verdict) {
    case THeaderCheck::TVerdict::Unchecked:
        // A read error explains the failure better than the place where the check stopped, so its
        // remedy replaces the one set there.
        if (bytes.Error() != 0) {
            check.Why += Format(" (%s)", std::strerror(bytes.Error()));
            check.Remedy = RemedyOfError(bytes.Error());
        }
        return line("not done, " + check.Why);
    case THeaderCheck::TVerdict::Left:
        return line("left as it is, " + check.Why);
    case THeaderCheck::TVerdict::Sound:
        return line(Format("sound, its inventory marks no transaction past the header's %llu "
                           "(%zu pages read)",
                           (unsigned long long)check.HeaderNext, check.PagesRead));
    case THeaderCheck::TVerdict::Behind:
        break;
    }
    // Why doubles as the result here: empty means the header was written. The verdict stays Behind
    // either way, so a caller tells the two apart by Why and Remedy.
    check.Why = RaiseHeaderTransaction(name, file, check.Highest, check.Remedy);
    if (!check.Why.empty())
        return line(Format("not mended (the header names transaction %llu, the inventory marks "
                           "%llu), %s",
                           (unsigned long long)check.HeaderNext, (unsigned long long)check.Highest,
                           check.Why.c_str()));
    check.Remedy = TFileRemedy::None;
    return line(Format("mended, a killed engine left it behind: the header named transaction "
                       "%llu, the inventory marks up to %llu; the header now names %llu (%zu "
                       "pages read)",
                       (unsigned long long)check.HeaderNext, (unsigned long long)check.Highest,
                       (unsigned long long)check.Highest, check.PagesRead));
}

// Names and order must match the format in FromText, which also compares its result with this
// text.
std::string TDatabaseStamp::Text() const
{
    return Format("next %llu attachment %llu device %llu inode %llu size %llu changed %lld",
                  (unsigned long long)Next, (unsigned long long)Attachment,
                  (unsigned long long)Device, (unsigned long long)Inode, (unsigned long long)Size,
                  (long long)ChangedNs);
}

// Accepts only what Text would write, character for character; anything else gives none.
std::optional<TDatabaseStamp> TDatabaseStamp::FromText(std::string_view text)
{
    TDatabaseStamp stamp;
    unsigned long long next = 0, attachment = 0, device = 0, inode = 0, size = 0;
    long long changed = 0;
    int used = 0;
    // The longest text has 167 characters, 47 of words and spaces and six numbers of up to 20, so
    // input cut at 200 can't pass the comparison below.
    const std::string line(text.substr(0, 200));
    // %n is not counted among the six conversions; it gives the length used, which shows up
    // anything after the last number.
    if (std::sscanf(line.c_str(),
                    "next %llu attachment %llu device %llu inode %llu size %llu "
                    "changed %lld%n",
                    &next, &attachment, &device, &inode, &size, &changed, &used) != 6 ||
        static_cast<size_t>(used) != line.size())
        return std::nullopt;
    stamp.Next = next;
    stamp.Attachment = attachment;
    stamp.Device = device;
    stamp.Inode = inode;
    stamp.Size = size;
    stamp.ChangedNs = changed;
    // For example, "next 007" is read as 7 but written as "next 7", so it is refused.
    if (stamp.Text() != line)
        return std::nullopt;  // numbers out of range, or written otherwise
    return stamp;
}

TDatabaseStamp StampOf(const THeaderNumbers& header, const struct stat& st)
{
    TDatabaseStamp stamp;
    stamp.Next = header.Next;
    stamp.Attachment = header.Attachment;
    stamp.Device = static_cast<uint64_t>(st.st_dev);
    stamp.Inode = static_cast<uint64_t>(st.st_ino);
    stamp.Size = static_cast<uint64_t>(st.st_size);
    // One count of nanoseconds, 2 s and 5 ns being 2000000005; widened first so that the product
    // fits. This is the inode's change time, which also moves when only the file's attributes
    // change.
    stamp.ChangedNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return stamp;
}

// Gives the same stamp as the other overload, from the two header numbers a check has kept.
TDatabaseStamp StampOf(const THeaderCheck& check, const struct stat& st)
{
    THeaderNumbers numbers;
    numbers.Next = check.HeaderNext;
    numbers.Attachment = check.Attachment;
    return StampOf(numbers, st);
}

// Reads no more than the header page, and gives none whenever the file can't be locked or read or
// the header alone does not tell its state.
std::optional<TDatabaseStamp> ReadDatabaseStamp(const std::string& name)
{
    const TLockedFile file(name);
    if (!file.Why().empty())
        return std::nullopt;
    TDirectBytes bytes(file.Get());
    unsigned char first[Ods::kHeaderBytes];
    if (!bytes(0, sizeof first, first))
        return std::nullopt;
    const std::optional<TPageLayout> layout = TPageLayout::OfHeader(first, sizeof first);
    // Left empty without a layout; the test after it then returns before reading.
    std::vector<unsigned char> header(layout ? layout->PageSize : 0);
    if (!layout || !bytes(0, header.size(), header.data()))
        return std::nullopt;
    // What another engine may have changed in a delta or a further file leaves this one as it
    // was.
    const auto flags = Get<uint16_t>(header.data(), Ods::kHeaderFlagsAt);
    // Run's conditions, except that a read-only database does get a stamp.
    if (GoesOnInFurtherFiles(header.data(), header.size()) ||
        (flags & (Ods::kBackupMask | Ods::kFlagEncrypted | Ods::kFlagCryptChanging)) != 0)
        return std::nullopt;
    return StampOf(ReadHeaderNumbers(header.data()), file.Stat());
}

/*
 * Finds the record versions a killed engine may have left in a local database file, and builds the
 * engine's key for such a record. The search runs under one lock on the file: the header is
 * checked, and raised if it lags, the pointer pages are planned and written, and the data pages
 * are read last. Lines of data pages are matched against the transaction states the check
 * gathered. The pointer page plan then drops hits on pages no table claims. Blocks are read by
 * several threads, but pages are looked at in file order on the calling thread.
 */
#include "tech/db/DBKilledRecords.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <utility>

#include "tech/core/Exceptions.h"
#include "tech/db/DBPageLayout.h"

using Ods::Get;

std::string RecordKey(size_t pageSize, const TKilledRecord& record)
{
    // The engine numbers a table's records by their data page's place and their line, and gives
    // the number one up, its high byte apart.
    const std::optional<TPageLayout> layout = TPageLayout::Of(pageSize);
    const uint64_t perPage = layout ? layout->RecordsPerDataPage : 0;
    const uint64_t number = uint64_t{record.Sequence} * perPage + record.Line + 1;
    std::string key(8, '\0');
    std::memcpy(key.data(), &record.Relation, sizeof record.Relation);
    // Byte 2 stays zero and byte 3 takes bits 32 to 39: number 0x100000005 puts 1 here and 5 in
    // the last four bytes, which are in the machine's byte order.
    key[3] = static_cast<char>(number >> 32);
    const auto low = static_cast<uint32_t>(number);
    std::memcpy(key.data() + 4, &low, sizeof low);
    return key;
}

void TKilledRecordsReader::Page(uint32_t number, const unsigned char* page)
{
    if (page[0] != Ods::kDataPage)
        return;
    // A record's flags that make it no current version: an older one, a part of another, a
    // blob.
    constexpr uint16_t kNotCurrent = Ods::kRecordChained | Ods::kRecordFragment | Ods::kRecordBlob;
    const auto relation = Get<uint16_t>(page, Ods::kDataRelationAt);
    const auto sequence = Get<uint32_t>(page, Ods::kDataSequenceAt);
    Ods::ForEachLine(
        page, pageSize_,
        [&](size_t line, const unsigned char* record, size_t length, uint16_t flags) {
            if (flags & kNotCurrent)
                return;
            // Only the transaction is judged here; whether the page still belongs to the table it
            // names is left to Finish.
            if (states_.MayBeKilled(Ods::RecordTransaction(record, length, flags)))
                records_.push_back({relation, static_cast<uint16_t>(line), sequence, number});
        });
}

std::vector<TKilledRecord> TKilledRecordsReader::Finish(const TPointerPagesMend& named) const
{
    std::vector<TKilledRecord> reached;
    // Without this the division and remainder below would be by zero.
    if (named.PerPointer == 0)
        return reached;
    for (const TKilledRecord& record : records_) {
        // With 1000 slots to a pointer page, data page sequence 2005 is looked up at pointer page
        // 2, slot 5. The record counts only if that slot names the very page it was read from, so
        // a page that merely carries the table's number is left out.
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
        // errno belongs to the reading thread, so it has to be carried back with the result.
        return TRead(got, got < 0 ? errno : 0);
    };
    std::vector<TAlignedBuffer> buffers;
    // Declared after the buffers so that it is destroyed first: the futures of std::async wait for
    // their threads, and an early return frees no buffer a read still fills.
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
        // The division drops a partial page at the file's end, and the second condition stops
        // before a page number would overflow 32 bits.
        for (size_t i = 0; i < static_cast<size_t>(got) / pageSize && first + i <= UINT32_MAX; ++i)
            onPage(static_cast<uint32_t>(first + i), buffers[slot].get() + i * pageSize);
        offset += static_cast<uint64_t>(got);
        bytes = offset;
        if (static_cast<size_t>(got) < kBlock)
            return 0;  // the blocks read past the end come back empty
        // The buffer is free again only now that onPage is through with it. Slot 0 goes from block
        // 0 to block 8, then 16, which keeps eight reads in flight.
        reads[slot] = std::async(std::launch::async, readBlock, buffers[slot].get(),
                                 (block + kAhead) * kBlock);
    }
}

}  // namespace

TKilledRecordsFound FindKilledRecords(const std::string& name)
{
    TKilledRecordsFound found;
    // A failure still returns what was found up to then, notes and counts included; Done is set
    // only on the two paths that succeed.
    const auto fail = [&](std::string why, TFileRemedy remedy) {
        found.Why = std::move(why);
        found.Remedy = remedy;
        return found;
    };
    const TLockedFile file(name);
    if (!file.Why().empty())
        return fail(file.Why(), file.Remedy());
    TDirectBytes bytes(file.Get());
    // Passed by reference so that a read error stays in this object, where Error() is asked for it
    // below.
    THeaderCheck check = CheckHeaderTransaction(std::ref(bytes), true);
    if (check.Verdict == THeaderCheck::TVerdict::Behind) {
        // The start's header check could not raise it: the same write says why.
        TFileRemedy remedy = TFileRemedy::None;
        const std::string why = RaiseHeaderTransaction(name, file, check.Highest, remedy);
        if (!why.empty())
            return fail(Format("its header names transaction %llu, behind the %llu its "
                               "inventory marks, and can't be raised: %s",
                               (unsigned long long)check.HeaderNext,
                               (unsigned long long)check.Highest, why.c_str()),
                        remedy);
        // The states and the verdict must come from the raised header, as the first check's end at
        // the old number.
        check = CheckHeaderTransaction(std::ref(bytes), true);
    }
    if (check.Verdict != THeaderCheck::TVerdict::Sound) {
        if (bytes.Error() != 0)
            return fail(Format("%s (%s)", check.Why.c_str(), std::strerror(bytes.Error())),
                        RemedyOfError(bytes.Error()));
        // A second check that is Behind again may bring no reason of its own, hence the words
        // given here.
        return fail(check.Why.empty() ? std::string("its header is still behind its inventory")
                                      : check.Why,
                    check.Remedy == TFileRemedy::None ? TFileRemedy::BackupRestore : check.Remedy);
    }
    found.Killed = check.Killed;
    found.Stamp = StampOf(check, file.Stat());
    const TPointerPagesMend plan = PlanPointerPagesMend(std::ref(bytes), check);
    const TPointerPagesOutcome pointers = WritePointerPages(name, file, plan);
    // Noted before the outcome is tested, so the line is there for a failed write too.
    found.Notes.push_back(
        Format("Database \"%s\" pointer pages: %s.", name.c_str(), pointers.Text.c_str()));
    if (!pointers.Done)
        return fail("pointer pages: " + pointers.Text, pointers.Remedy);
    found.PageSize = plan.PageSize;
    // No transaction in the range can be a killed one, so the data pages are not read and Read is
    // left unset.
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
    // Set before the error is looked at: a walk that broke off still reports its time, pages and
    // bytes.
    found.Read = true;
    if (error != 0)
        return fail(Format("its pages can't be read (%s)", std::strerror(error)),
                    RemedyOfError(error));
    found.Records = reader.Finish(plan);
    found.Done = true;
    return found;
}

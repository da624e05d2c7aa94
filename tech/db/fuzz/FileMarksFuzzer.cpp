// libFuzzer target of the transaction marks of a database file, of the check of its header and
// of the mend of its pointer pages: any bytes are read as marks or none, checked with a verdict
// and planned a mend, in time and memory linear in them (each page read once at most by each);
// what comes out holds together; the records that may be a killed engine's are read from every
// page and kept only where the pointer pages name their page.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "tech/db/DBKilledRecords.h"

namespace {

[[noreturn]] void Fault(const char* what)
{
    std::fprintf(stderr, "file marks: %s\n", what);
    std::abort();
}

void CheckHeader(const uint8_t* data, size_t size)
{
    const TFileBytes reader =
        FileBytesOf(std::string_view(reinterpret_cast<const char*>(data), size));
    const THeaderCheck check = CheckHeaderTransaction(reader);
    using TVerdict = THeaderCheck::TVerdict;
    if (check.Verdict == TVerdict::Behind && check.Highest <= check.HeaderNext)
        Fault("a header to mend that is not behind");
    if (check.Verdict == TVerdict::Sound && check.Highest != 0)
        Fault("a sound header with marks past it");
    if ((check.Verdict == TVerdict::Left || check.Verdict == TVerdict::Unchecked) ==
        check.Why.empty())
        Fault("a verdict without its reason, or a reason without one");
    if (check.PagesRead > size / 4096 + 1)
        Fault("a page read twice");
    // Pages past a further file's are not this file's: the check stops at the header.
    if (check.PageSize != 0 && check.PageSize <= size &&
        GoesOnInFurtherFiles(data, check.PageSize) && check.Reached != THeaderCheck::TReach::Header)
        Fault("a database in further files read past its header");

    // The pointer pages' mend reads each page once beside the check's, and writes only pages of
    // the file, whole.
    const TPointerPagesMend mend = PlanPointerPagesMend(reader);
    if (mend.PagesRead > 2 * (size / 4096 + 1))
        Fault("a page read twice for the pointer pages");
    if (mend.Checked != mend.Why.empty() || (!mend.Checked && !mend.Pages.empty()))
        Fault("a mend of a file the check did not find sound");
    if (mend.Marked < mend.Pages.size())
        Fault("a pointer page written for nothing");
    for (const auto& [page, bytes] : mend.Pages)
        if (bytes.size() < 4096 || uint64_t{page} * bytes.size() + bytes.size() > size)
            Fault("a pointer page written past the file");

    // The records that may be a killed engine's, from every page in order: only those of the
    // data pages the pointer pages name, each a line of its page.
    const THeaderCheck interesting = CheckHeaderTransaction(reader, true);
    if (interesting.PagesRead > size / 4096 + 1)
        Fault("a page read twice for the states");
    if (interesting.Reached != THeaderCheck::TReach::Inventory || !mend.Checked)
        return;
    const TTransactionStates& states = interesting.States;
    if (states.MayBeKilled(0) || states.MayBeKilled(states.To() + 1))
        Fault("the system's transaction, or one past the header, may be killed");
    const size_t pageSize = mend.PerPointer == 0 ? 0 : size_t{data[16]} | size_t{data[17]} << 8;
    if (pageSize == 0)
        return;
    TKilledRecordsReader records(pageSize, states);
    for (size_t p = 0; p < size / pageSize; ++p)
        records.Page(static_cast<uint32_t>(p), data + p * pageSize);
    for (const TKilledRecord& record : records.Finish(mend)) {
        if (uint64_t{record.Page} * pageSize >= size || data[record.Page * pageSize] != 5)
            Fault("a killed record off the file's data pages");
        if (RecordKey(pageSize, record).size() != 8)
            Fault("a record key of another size");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CheckHeader(data, size);
    const std::optional<TTransactionMarks> marks =
        ReadTransactionMarks(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!marks)
        return 0;
    if (marks->InventoryEnd == 0 ? marks->InventoryHigh != 0
                                 : marks->InventoryHigh >= marks->InventoryEnd)
        Fault("the inventory's highest number lies past its pages");
    if (marks->Recorded() < marks->HeaderLast ||
        marks->HeaderBehind() != (marks->Recorded() > marks->HeaderLast))
        Fault("the recorded number is below the header's");
    if (marks->RecordHigh != 0 && size_t{marks->RecordPage} * 4096 >= size)
        Fault("a record on a page past the file");
    (void)marks->Text();
    return 0;
}

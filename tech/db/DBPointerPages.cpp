/*
 * Finds data pages that hold records though their pointer page marks them empty, and corrects
 * those marks. PlanPointerPagesMend only reads: it walks the pointer pages from the header check,
 * notes the data pages they name and keeps corrected copies of the pages to change.
 * WritePointerPages then puts those copies in the file, so a plan must come first and be Checked.
 */
#include "tech/db/DBPointerPages.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "tech/core/Exceptions.h"
#include "tech/db/DBPageLayout.h"

using Ods::Get;

namespace {

// The marks a data page's own flags call for.
unsigned char MarksOf(unsigned char flags)
{
    // The two sets of flags use different bits, so they can't be copied across: data flags 2 and 4
    // together, full and large, give marks 1 and 2, that is 3.
    return static_cast<unsigned char>(((flags & Ods::kDataFull) ? Ods::kMarkFull : 0) |
                                      ((flags & Ods::kDataLarge) ? Ods::kMarkLarge : 0) |
                                      ((flags & Ods::kDataSecondary) ? Ods::kMarkSecondary : 0));
}

// Only slots that pass ForEachLine's bounds count, so a page whose slots are all zero holds no
// records.
bool HoldsRecords(const unsigned char* page, size_t pageSize)
{
    bool any = false;
    Ods::ForEachLine(page, pageSize,
                     [&](size_t, const unsigned char*, size_t, uint16_t) { any = true; });
    return any;
}

}  // namespace

TPointerPagesMend PlanPointerPagesMend(const TFileBytes& file)
{
    return PlanPointerPagesMend(file, CheckHeaderTransaction(file));
}

TPointerPagesMend PlanPointerPagesMend(const TFileBytes& file, const THeaderCheck& check)
{
    // On the early return Checked stays false, and WritePointerPages turns Why into its refusal.
    TPointerPagesMend plan;
    plan.PagesRead = check.PagesRead;
    const std::optional<TPageLayout> layout = TPageLayout::Of(check.PageSize);
    if (check.Verdict != THeaderCheck::TVerdict::Sound || !layout) {
        plan.Why = "the header check did not find it sound";
        return plan;
    }
    plan.Checked = true;
    const size_t pageSize = layout->PageSize;
    const size_t perPointer = layout->DataPagesPerPointer;
    plan.PageSize = pageSize;
    plan.PerPointer = perPointer;
    // Past a table's last listed pointer page the engine follows its link to the next, which
    // a kill may have left unlisted: so does the plan.
    std::map<uint16_t, uint32_t> lastListed;
    // The highest sequence is kept for each table, whatever order the list is in.
    for (const THeaderCheck::TPointerPage& listed : check.PointerPages) {
        const auto [it, added] = lastListed.emplace(listed.Relation, listed.Sequence);
        if (!added)
            it->second = std::max(it->second, listed.Sequence);
    }
    // Each page once: a pointer page the list names twice, or a data page two slots name, is
    // looked at the first time only.
    std::set<uint32_t> seen;
    std::vector<unsigned char> pointer(pageSize), data(pageSize);
    // Filled in reverse because pages are taken from the back, which gives the list's own order.
    std::vector<THeaderCheck::TPointerPage> pending(check.PointerPages.rbegin(),
                                                    check.PointerPages.rend());
    while (!pending.empty()) {
        const THeaderCheck::TPointerPage listed = pending.back();
        pending.pop_back();
        // The page is noted before it is read, which also ends a chain of links that runs in a
        // circle.
        if (!seen.insert(listed.Page).second ||
            !file(uint64_t{listed.Page} * pageSize, pageSize, pointer.data()))
            continue;
        ++plan.PagesRead;
        // A page must show the expected type, table and place before its link or slots are
        // believed; one that doesn't gets no entry in Named.
        if (pointer[0] != Ods::kPointerPage ||
            Get<uint16_t>(pointer.data(), Ods::kPointerRelationAt) != listed.Relation ||
            Get<uint32_t>(pointer.data(), Ods::kPointerSequenceAt) != listed.Sequence)
            continue;
        const auto last = lastListed.find(listed.Relation);
        const auto next = Get<uint32_t>(pointer.data(), Ods::kPointerNextAt);
        // If the list ends at sequence 2 and that page links to page 900, page 900 is queued as
        // sequence 3 and becomes the last, so its own link is followed in turn. The UINT32_MAX
        // test keeps the sequence from wrapping to 0.
        if (last->second == listed.Sequence && next != 0 && listed.Sequence != UINT32_MAX) {
            last->second = listed.Sequence + 1;
            pending.push_back({listed.Relation, listed.Sequence + 1, next});
        }
        // The count comes from the file, and the cap keeps slots and marks inside the page. With
        // 8192 bytes there are 1632 slots, their marks start at 6560 and the last lies at 8191.
        const size_t count =
            std::min<size_t>(Get<uint16_t>(pointer.data(), Ods::kPointerCountAt), perPointer);
        std::vector<uint32_t>& named = plan.Named[{listed.Relation, listed.Sequence}];
        named.clear();
        bool changed = false;
        for (size_t slot = 0; slot < count; ++slot) {
            const auto number = Get<uint32_t>(pointer.data(), Ods::kPointerPagesAt + 4 * slot);
            // Added before the tests, zeros included, so that an index in the list is the slot's
            // number.
            named.push_back(number);
            unsigned char& marks = pointer[layout->PointerMarkAt(slot)];
            // Only a slot marked empty costs a read of its data page.
            if (number == 0 || !(marks & Ods::kMarkEmpty) || !seen.insert(number).second ||
                !file(uint64_t{number} * pageSize, pageSize, data.data()))
                continue;
            ++plan.PagesRead;
            // Slot 5 of pointer page 1 at 1632 slots a page is data page 1637. The 64 bits keep a
            // product too large for the page's 32-bit field from matching it by wrapping.
            const uint64_t sequence = uint64_t{listed.Sequence} * perPointer + slot;
            if (data[0] != Ods::kDataPage ||
                Get<uint16_t>(data.data(), Ods::kDataRelationAt) != listed.Relation ||
                Get<uint32_t>(data.data(), Ods::kDataSequenceAt) != sequence ||
                !HoldsRecords(data.data(), pageSize))
                continue;
            // The four marks are replaced and the byte's other bits kept: mark 16 with data flag 2
            // becomes 1.
            marks = static_cast<unsigned char>((marks & ~(Ods::kMarkEmpty | Ods::kMarkFull |
                                                          Ods::kMarkLarge | Ods::kMarkSecondary)) |
                                               MarksOf(data[Ods::kPageFlagsAt]));
            changed = true;
            ++plan.Marked;
        }
        // The whole page is copied, as the buffer is reused for the next one.
        if (changed)
            plan.Pages.emplace_back(listed.Page, std::string(pointer.begin(), pointer.end()));
    }
    return plan;
}

TPointerPagesOutcome WritePointerPages(const std::string& name, const TLockedFile& file,
                                       const TPointerPagesMend& plan)
{
    if (!plan.Checked)
        return {false, "not done, " + plan.Why, TFileRemedy::BackupRestore};
    // Nothing to change means the file isn't opened for writing.
    if (plan.Pages.empty())
        return {true,
                Format("sound, no data page marked empty holds records (%zu pages read)",
                       plan.PagesRead),
                TFileRemedy::None};
    const auto notMended = [&](const std::string& why, TFileRemedy remedy) {
        return TPointerPagesOutcome{
            false,
            Format("%zu data pages marked empty hold records, not mended: %s", plan.Marked,
                   why.c_str()),
            remedy};
    };
    std::string why;
    TFileRemedy remedy = TFileRemedy::None;
    const TFileHandle writable = file.OpenForWriting(name, why, remedy);
    if (!writable.IsValid())
        return notMended(why, remedy);
    const size_t pageSize = plan.Pages.front().second.size();
    TAlignedBuffer block = AlignedBuffer(pageSize);
    // Each page is written whole at its number times the page size. The first error ends the loop,
    // and pages written before it stay written.
    for (const auto& [page, content] : plan.Pages) {
        std::memcpy(block.get(), content.data(), pageSize);
        if (const int error = WriteAt(writable.Get(), block.get(), pageSize,
                                      static_cast<off_t>(uint64_t{page} * pageSize)))
            return notMended(std::strerror(error), RemedyOfError(error));
    }
    return {true,
            Format("%zu data pages that a killed engine left marked empty hold records, marked "
                   "as they are (%zu pages read)",
                   plan.Marked, plan.PagesRead),
            TFileRemedy::None};
}

#pragma once
// The marks a killed engine leaves on its tables' pointer pages, and their mend. The engine
// names the pages of a new extent on the pointer page at once, marked empty, and writes the page
// where a transaction stores rows before the pointer page that marks it in use: a kill then
// leaves rows on a page the engine takes for empty, which no read of the table visits (a killed
// transaction's rows there stay until a new row lands beside them, and their garbage collection
// deletes what took the numbers of their blobs meanwhile).

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tech/db/DBFileAccess.h"
#include "tech/db/DBHeaderCheck.h"

// What the pointer pages of a file ask: each to write (its number and its bytes as they should
// be) and the data pages they then mark.
struct TPointerPagesMend {
    bool Checked = false;
    std::string Why;  // when not Checked
    std::vector<std::pair<uint32_t, std::string>> Pages;
    size_t Marked = 0;
    size_t PagesRead = 0;
    // The data pages each pointer page names, by table and the pointer page's place among the
    // table's (a data page's place is its pointer page's times PerPointer and its slot).
    std::map<std::pair<uint16_t, uint32_t>, std::vector<uint32_t>> Named;
    size_t PerPointer = 0;
    size_t PageSize = 0;
};

// Reads the header, the page list, the tables' pointer pages (those the list names, and past a
// table's last one those its link leads to, as the engine follows it) and each data page marked
// empty; a data page of its table and place that holds records gets the marks of its own flags
// (full, large, of blobs and back versions). Any bytes are taken: each page is read once at most
// beside the header check's, and a file the check does not find sound is left Unchecked.
TPointerPagesMend PlanPointerPagesMend(const TFileBytes& file);
// The same from the check the file already had (CheckHeaderTransaction), not read again.
TPointerPagesMend PlanPointerPagesMend(const TFileBytes& file, const THeaderCheck& check);

struct TPointerPagesOutcome {
    bool Done = false;
    std::string Text;  // what was found and done, for the line "Database "…" pointer pages: "
    TFileRemedy Remedy = TFileRemedy::None;  // when not Done
};
// The plan's pointer pages written to the file locked as file: Done when it needs none, or all
// went to the disk.
TPointerPagesOutcome WritePointerPages(const std::string& name, const TLockedFile& file,
                                       const TPointerPagesMend& plan);

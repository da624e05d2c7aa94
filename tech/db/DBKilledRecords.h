#pragma once
// The record versions a killed engine may have left in a local database file, found without
// the engine: the current versions of transactions the inventory marks active or dead from the
// oldest interesting one on, on data pages the tables' pointer pages name in their place (the
// engine reaches no other), each with the key the engine fetches it by.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tech/db/DBFileAccess.h"
#include "tech/db/DBHeaderCheck.h"
#include "tech/db/DBPointerPages.h"

// A record version that may be a killed engine's: its table, its data page's place among the
// table's pages and its line there, and the page.
struct TKilledRecord {
    uint16_t Relation = 0;
    uint16_t Line = 0;
    uint32_t Sequence = 0;
    uint32_t Page = 0;
};

// The record's key as the engine's RDB$DB_KEY gives it, in a database of the page size (one the
// engine makes).
std::string RecordKey(size_t pageSize, const TKilledRecord& record);

// Takes a file's pages in any order and keeps the current record versions of the data pages
// whose transaction the states say may be a killed engine's. Any bytes are taken; memory stays
// linear in the records kept.
class TKilledRecordsReader {
public:
    TKilledRecordsReader(size_t pageSize, const TTransactionStates& states)
        : pageSize_(pageSize), states_(states)
    {}
    void Page(uint32_t number, const unsigned char* page);
    // Those on data pages that the pointer pages name in their place, by table and page: the
    // engine reaches no other.
    std::vector<TKilledRecord> Finish(const TPointerPagesMend& named) const;

private:
    size_t pageSize_;
    const TTransactionStates& states_;
    std::vector<TKilledRecord> records_;
};

// What a local database file that no engine holds shows of a killed engine's record versions:
// its header checked (and raised again where it is still behind, for the reason it can't be),
// its pointer pages mended as PlanPointerPagesMend plans it (the line for the log begins
// "Database "name" pointer pages: ") and, when the inventory marks any transaction from the
// oldest interesting one to the header's number active or dead (or its page can't be read), every
// page read once in order, past the system's cache, a mebibyte a block with eight blocks on their
// way at once.
struct TKilledRecordsFound {
    bool Done = false;  // else Why tells what kept it from telling them all, Remedy what to do
    std::string Why;
    TFileRemedy Remedy = TFileRemedy::None;
    std::vector<std::string> Notes;  // the lines for the log: the pointer pages'
    std::vector<TKilledRecord> Records;
    // The file as it was read (its header once checked and raised), for the proof that no engine
    // opened it between the read and this process's engine (tech/db/DBHold.h).
    TDatabaseStamp Stamp;
    size_t PageSize = 0;
    uint64_t Killed = 0;  // as the header check counts them
    bool Read = false;    // whether the file was read
    uint64_t PagesRead = 0;
    uint64_t BytesRead = 0;
    std::chrono::milliseconds ReadTook{0};
};
TKilledRecordsFound FindKilledRecords(const std::string& name);

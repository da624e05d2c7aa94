#pragma once
// What a local database file says of its transaction numbers, read from its pages without the
// engine, and the mend of a header a killed engine left behind them. The engine numbers a new
// transaction one past the number of its header page. Its read-only read-committed transactions
// take numbers without the header being written, and the inventory page that marks them
// committed reaches the disk with the next writing transaction's commit: a process killed then
// leaves a header behind its inventory. The next start would hand those numbers out again,
// marked committed already, so a transaction's rows would count as committed while it runs and
// after a rollback or a kill. A writing transaction has the header written before it can write
// a row, and the first number of every inventory page too, so a killed engine's marks past the
// header are commits and dead marks within one inventory page of it: the mend reads the header,
// the engine's list of its pages and the inventory from the header's number on, never the
// data. Files of the engine's on-disk structure 12 (Firebird 3, tech/db/DBPageLayout.h) are
// read; any other bytes are no database here.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include "tech/db/DBFileAccess.h"

// Whether a database's header page (size bytes of it, its fields and entries) names a further
// file the database goes on in, or a page its header goes on at: then its pages are not all in
// the one file. Any bytes are taken; a header whose entries do not end within the page counts
// as going on.
bool GoesOnInFurtherFiles(const unsigned char* header, size_t size);

// The header's transaction numbers, and its attachments' counter.
struct THeaderNumbers {
    uint64_t Next = 0;    // the last number the engine handed out
    uint64_t Oldest = 0;  // the oldest interesting transaction
    uint64_t OldestActive = 0;
    uint64_t OldestSnapshot = 0;
    // The last attachment's number: every engine that opens the file numbers its attachments
    // (its own threads' first) past it, and writes it with the header before any transaction of
    // its writes a row.
    uint64_t Attachment = 0;
};
// The numbers of a header page of at least Ods::kHeaderBytes bytes.
THeaderNumbers ReadHeaderNumbers(const unsigned char* header);

// What a whole file's pages record (the kill test and the tools look at every page).
struct TTransactionMarks {
    uint64_t HeaderLast = 0;     // the header's last transaction number
    uint64_t InventoryHigh = 0;  // the highest number its inventory marks other than active
    uint64_t InventoryEnd = 0;   // one past the last number its inventory pages hold
    uint64_t RecordHigh = 0;     // the highest number a record version carries
    uint32_t RecordPage = 0;     // the page of that version

    // The number the header should name: the highest any page of the file records.
    uint64_t Recorded() const;
    bool HeaderBehind() const { return Recorded() > HeaderLast; }
    std::string Text() const;
};

// Reads a file's pages in order, page 0 (the header) first. Any bytes are taken: time and
// memory stay linear in the pages, and what is not a database comes out as none.
class TTransactionMarksReader {
public:
    // The page size from the header page's first bytes (at least Ods::kHeaderBytes of them); 0
    // when they are no header of a database of that structure. Called once, before Page.
    size_t Header(const unsigned char* bytes, size_t size);
    // Page number of the file, of the page size Header gave.
    void Page(uint32_t number, const unsigned char* page);
    // The marks, or none when Header refused the file or the inventory's pages do not form
    // one chain.
    std::optional<TTransactionMarks> Finish() const;

private:
    struct TInventoryPage {
        uint32_t Next = 0;
        std::optional<uint32_t> High;  // the highest slot marked other than active
    };
    size_t pageSize_ = 0;
    uint64_t perInventory_ = 0;
    TTransactionMarks marks_;
    std::map<uint32_t, TInventoryPage> inventory_;
};

// The marks of a whole file's bytes.
std::optional<TTransactionMarks> ReadTransactionMarks(std::string_view bytes);

// The inventory's word on the transactions from the header's oldest interesting (or oldest
// active) one to its number, as far as its pages could be read.
class TTransactionStates {
public:
    TTransactionStates() = default;
    TTransactionStates(uint64_t from, uint64_t to, uint64_t perPage)
        : from_(from), to_(to), perPage_(perPage)
    {}
    // The bits of the inventory page of the sequence (perPage / 4 bytes from bits).
    void Keep(uint64_t sequence, const unsigned char* bits);
    // Whether a record version of the transaction may be a killed engine's: one the inventory
    // marks active or dead, or one on an inventory page that was not read. The system's own
    // transaction 0 and those before From ended before anything the engine keeps; none past To,
    // the header's number, is taken: a writing transaction has the header name it before it
    // writes a row.
    bool MayBeKilled(uint64_t transaction) const;
    // Whether none from From to To may be.
    bool NoneMayBe() const;
    uint64_t From() const { return from_; }
    uint64_t To() const { return to_; }

private:
    uint64_t from_ = 1, to_ = 0, perPage_ = 0;
    std::map<uint64_t, std::string> pages_;
    mutable const std::string* last_ = nullptr;  // the page of the last look-up
    mutable uint64_t lastSequence_ = 0;
};

// What a local database file is when no engine holds it: its header's last transaction and
// attachment numbers, and the file's identity, size and time of its last change (its inode's,
// which no copy or touch sets back). A file that still shows the stamp this program's engine
// left it with had no engine on it since, and was not put in another's place.
struct TDatabaseStamp {
    uint64_t Next = 0;
    uint64_t Attachment = 0;
    uint64_t Device = 0;
    uint64_t Inode = 0;
    uint64_t Size = 0;
    int64_t ChangedNs = 0;

    bool operator==(const TDatabaseStamp&) const = default;
    // Whether both are of one file with the same attachment number: what the start compares
    // once this program's engine let go of the file it is starting on.
    bool SameAttachment(const TDatabaseStamp& other) const
    {
        return Attachment == other.Attachment && Device == other.Device && Inode == other.Inode;
    }
    // One line of text, and back; any other text is none.
    std::string Text() const;
    static std::optional<TDatabaseStamp> FromText(std::string_view text);
};
// The stamp of a file of these header numbers.
TDatabaseStamp StampOf(const THeaderNumbers& header, const struct stat& st);
struct THeaderCheck;
// The stamp of the file a check read (its header's numbers as the check found them).
TDatabaseStamp StampOf(const THeaderCheck& check, const struct stat& st);
// The stamp of the file, none while an engine holds it, or when it is no database the check
// reads whole (not of the structure, in further files, locked for a backup, encrypted).
std::optional<TDatabaseStamp> ReadDatabaseStamp(const std::string& name);

// What the check of a header finds.
struct THeaderCheck {
    enum class TVerdict {
        Sound,      // no mark past the header's number
        Behind,     // a killed engine's marks past it: the header should name Highest
        Left,       // marks past it that no killed engine leaves: not to be mended
        Unchecked,  // the file could not be read as far as the check needs
    };
    TVerdict Verdict = TVerdict::Unchecked;
    uint64_t HeaderNext = 0;
    uint64_t Highest = 0;  // the highest number past HeaderNext the inventory marks, or 0
    // Transactions from the header's oldest active one to its number that the inventory still
    // marks active: no engine has had the file since a kill ended them (an engine marks them
    // dead when it opens the file), and their record versions may still be in it.
    uint64_t Killed = 0;
    // For Left and Unchecked, what was found, and what an operator does about it; for Behind
    // once the mend failed, why.
    std::string Why;
    TFileRemedy Remedy = TFileRemedy::None;
    size_t PagesRead = 0;
    size_t PageSize = 0;      // once the header was read
    uint64_t Attachment = 0;  // the header's attachments' counter, once it was read
    // The file as the check read it, before any mend (MendHeaderTransaction, once the header was
    // read).
    TDatabaseStamp Stamp;
    // How far the check read: not a database of the structure (or no file), the header only (a
    // database of a kind it does not read: in further files, locked for a backup, encrypted),
    // into the pages it needs without walking them all (the page list, the inventory), or the
    // inventory whole (Sound, Behind, Left).
    enum class TReach { None, Header, Pages, Inventory };
    TReach Reached = TReach::None;
    // With the inventory read: the states from the oldest active transaction on (the oldest
    // interesting one, when asked). An inventory page that can't be read, or that neither the
    // page list nor the chain names, leaves its transactions possibly killed, and counted in
    // Killed.
    TTransactionStates States;
    // The pointer pages of the tables (not the page list's own) that the page list names.
    struct TPointerPage {
        uint16_t Relation = 0;
        uint32_t Sequence = 0;
        uint32_t Page = 0;
    };
    std::vector<TPointerPage> PointerPages;
};

// Checks a file's header against the marks a killed engine can leave past it, reading the
// header, the pages of the engine's page list and the inventory's pages from the one that holds
// the header's oldest active transaction (or its number, when that comes first) to the end of
// their chain. Any bytes are taken: each page is read once at most, and what does not hold
// together is Unchecked or Left with the reason. With interesting, the inventory is read from
// the oldest interesting transaction's page on, for the states of transactions marked dead: the
// engine is never told to sweep, so that page may lie far back, and only a start that looks for
// a killed engine's record versions needs it.
THeaderCheck CheckHeaderTransaction(const TFileBytes& file, bool interesting = false);

// Checks the local database file name when no engine holds it (in this process or another)
// and raises the number of its header to the highest a killed engine's inventory marks past it,
// so that the next start numbers its transactions past every one used before. The file is read
// read-only and opened for writing only to be mended. Returns the line for the log, which
// begins "Database "name" header check: " whatever the outcome: mended, sound, or why the
// header was left as it is, not mended or not checked. Every start on a local database calls
// it: a file copied or restored from a killed machine carries the same trail. check, when
// given, gets what the check found (Verdict Unchecked when it did not read the file, with Why and
// Remedy where it could not open or lock it; Behind with Why and Remedy when the mend failed),
// and the file's stamp as it was read.
std::string MendHeaderTransaction(const std::string& name, THeaderCheck* check = nullptr);

// Raises the header of the file locked as file to name transaction number: "" once it is on
// the disk, else why not (remedy tells what to do about it).
std::string RaiseHeaderTransaction(const std::string& name, const TLockedFile& file,
                                   uint64_t number, TFileRemedy& remedy);

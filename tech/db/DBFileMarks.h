#pragma once
// What a local database file says of its transaction numbers, read from its pages without the
// engine, and the mend of a header left behind them. The engine numbers a new transaction one
// past the last number of its header page. Its read-only read-committed transactions take
// numbers without the header being written, and the inventory page that marks them committed
// reaches the disk with the next writing transaction's commit: a process killed then leaves a
// header behind its inventory. The next start would hand those numbers out again, marked
// committed already, so a transaction's rows would count as committed while it runs and after
// a rollback or a kill, and a snapshot numbered below rows committed before the kill would not
// see them (a unique key then refuses a row that is "not there"). Files of the engine's on-disk
// structure 12 (Firebird 3) are read; any other bytes are no database here.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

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
    // The page size from the header page's first bytes (at least kHeaderBytes of them); 0 when
    // they are no header of a database of that structure. Called once, before Page.
    size_t Header(const unsigned char* bytes, size_t size);
    static constexpr size_t kHeaderBytes = 128;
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
    TTransactionMarks marks_;
    std::map<uint32_t, TInventoryPage> inventory_;
};

// The marks of a whole file's bytes.
std::optional<TTransactionMarks> ReadTransactionMarks(std::string_view bytes);

// When no engine holds the local database file name (in this process or another), raises the
// last transaction number of its header to the highest its pages record, so that the next
// start numbers its transactions past every one used before. Returns what the log should say:
// empty when the file needed nothing, was missing, held by an engine, no such database, or
// could not be read or written (the engine reports those when it opens it).
std::string MendHeaderTransaction(const std::string& name);

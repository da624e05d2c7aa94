// The transaction marks of a database file read without the engine, and the mend of a header
// that a killed engine left behind its pages.

#include "DBTestSupport.h"

#include "tech/core/FileUtils.h"
#include "tech/core/ProcessUtils.h"
#include "tech/core/Streams.h"
#include "tech/db/DBError.h"
#include "tech/db/DBKilledRecords.h"
#include "tech/db/DBPageLayout.h"
#include "tech/db/DBQuery.h"
#include "testing/UnwritableFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

std::string FileBytes(const std::string& path)
{
    return ReadFileAtMost(path, int64_t{1} << 32, "The test's database is too large.");
}

void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::optional<TTransactionMarks> MarksOf(const std::string& path)
{
    return ReadTransactionMarks(FileBytes(path));
}

// The header page as it is on the disk now.
std::string HeaderPage(const std::string& path)
{
    const std::string bytes = FileBytes(path);
    uint16_t pageSize = 0;
    std::memcpy(&pageSize, bytes.data() + 16, sizeof pageSize);
    return bytes.substr(0, pageSize);
}

int64_t Count(TDBDatabase& db, TDBTransaction& t, int id)
{
    TDBQuery q(db, t);
    q.SetSQL("SELECT COUNT(*) FROM LAG_ROWS WHERE ID = :ID");
    q.Param("ID").SetInt32(id);
    q.Open();
    return q.Field(0).AsInt64();
}

// "" when the row went in, else the engine's message.
std::string Insert(TDBDatabase& db, TDBTransaction& t, int id)
{
    try {
        TDBQuery q(db, t);
        q.SetSQL("INSERT INTO LAG_ROWS (ID) VALUES (:ID)");
        q.Param("ID").SetInt32(id);
        q.ExecSQL();
        return {};
    } catch (const EDatabaseError& e) {
        return e.what();
    }
}

// The file's inventory page (the test's databases have one).
size_t InventoryPageOffset(const std::string& bytes)
{
    uint16_t pageSize = 0;
    std::memcpy(&pageSize, bytes.data() + 16, sizeof pageSize);
    for (size_t at = 0; at + pageSize <= bytes.size(); at += pageSize)
        if (bytes[at] == 3)
            return at;
    return std::string::npos;
}

// Read-only read-committed transactions (a logon's) take numbers that the header on the disk
// does not name, while the inventory page that marks them committed goes to the disk with a
// writing transaction's commit. A kill before the header follows leaves the header as it was
// on the disk before: the file here gets such a header back after a clean end.
class FileMarksKilledTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CreateTestDatabase(path, "CREATE TABLE LAG_ROWS (ID INTEGER NOT NULL PRIMARY KEY);");
        TDBDatabase db;
        db.SetDatabaseName(path);
        db.SetUserName(kTestUser);
        db.Connect();
        beforeTheRow = HeaderPage(path);
        for (int i = 0; i < 6; ++i) {
            TDBTransaction earlier(db);
            earlier.Start();
            earlier.Commit();
        }
        TDBTransaction writer(db);
        writer.Start();
        ASSERT_EQ(Insert(db, writer, 1), "");
        TDBTransactionOptions readOnly;
        readOnly.isolation = TDBIsolation::ReadCommitted;
        readOnly.readOnly = true;
        for (int i = 0; i < 6; ++i) {
            TDBTransaction reader(db, readOnly);
            reader.Start();
            EXPECT_EQ(Count(db, reader, 1), 0);
            reader.Commit();
        }
        beforeReaders = HeaderPage(path);
        writer.Commit();
        db.Disconnect();
        closedFile = FileBytes(path);
        const std::optional<TTransactionMarks> closed = ReadTransactionMarks(closedFile);
        ASSERT_TRUE(closed.has_value());
        ASSERT_FALSE(closed->HeaderBehind()) << closed->Text();
        closedLast = closed->HeaderLast;
    }

    // The closed file with another header page.
    void PutHeader(const std::string& header) const
    {
        std::ofstream(path, std::ios::binary) << header << closedFile.substr(header.size());
    }

    TTempDir dir;
    const std::string path = dir.File("lag.fdb");
    std::string beforeTheRow;   // the header before the row's transaction began
    std::string beforeReaders;  // the header on the disk after the readers
    std::string closedFile;
    uint64_t closedLast = 0;
};

TEST_F(FileMarksKilledTest, AHeaderAKilledEngineLeftBehindIsMendedBeforeTheNextStartNumbersItsOwn)
{
    const struct {
        const char* what;
        const std::string& header;
    } cases[] = {
        // The next start would number its own transactions as ones marked committed: a row of
        // one rolled back would stay.
        {"behind the inventory", beforeReaders},
        // Its snapshots would also be numbered below a committed row, which they would not
        // see while its key refuses it again.
        {"behind a committed row", beforeTheRow},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PutHeader(c.header);
        const std::optional<TTransactionMarks> left = MarksOf(path);
        ASSERT_TRUE(left.has_value());
        ASSERT_TRUE(left->HeaderBehind()) << left->Text();

        const std::string note = MendHeaderTransaction(path);
        EXPECT_EQ(note.rfind("Database \"" + path +
                                 "\" header check: mended, a killed engine left it behind: ",
                             0),
                  0u)
            << note;
        EXPECT_NE(note.find(Format("the header now names %llu", (unsigned long long)closedLast)),
                  std::string::npos)
            << note;
        TDBDatabase db;
        db.SetDatabaseName(path);
        db.SetUserName(kTestUser);
        db.Connect();
        {
            TDBTransaction running(db);
            running.Start();
            ASSERT_EQ(Insert(db, running, 2), "");
            TDBDatabase other;
            other.SetDatabaseName(path);
            other.SetUserName(kTestUser);
            other.Connect();
            TDBTransaction reader(other);
            reader.Start();
            EXPECT_EQ(Count(other, reader, 2), 0)
                << "a running transaction's row passes for committed";
            reader.Commit();
            running.Rollback();
        }
        TDBTransaction snapshot(db);
        snapshot.Start();
        EXPECT_EQ(Count(db, snapshot, 2), 0) << "a row rolled back stayed";
        EXPECT_EQ(Count(db, snapshot, 1), 1) << "a committed row is not seen";
        EXPECT_NE(Insert(db, snapshot, 1).find("PRIMARY or UNIQUE KEY"), std::string::npos);
        EXPECT_EQ(Insert(db, snapshot, 3), "");
        snapshot.Commit();
        db.Disconnect();
        const std::optional<TTransactionMarks> after = MarksOf(path);
        ASSERT_TRUE(after.has_value());
        EXPECT_GT(after->HeaderLast, closedLast) << after->Text();
    }
}

// A sound header costs a few page reads, whatever the file holds.
TEST_F(FileMarksKilledTest, ASoundHeaderIsCheckedFromAFewPages)
{
    const std::string note = MendHeaderTransaction(path);
    EXPECT_EQ(note, Format("Database \"%s\" header check: sound, its inventory marks no "
                           "transaction past the header's %llu (4 pages read).",
                           path.c_str(), (unsigned long long)closedLast));
    EXPECT_TRUE(FileBytes(path) == closedFile) << "the file changed";
}

// The check only reads: a file the program may not write is checked all the same, and is
// opened for writing only when it needs the mend.
TEST_F(FileMarksKilledTest, AFileThatMayNotBeWrittenIsCheckedAndNotMended)
{
    for (const bool behind : {false, true}) {
        SCOPED_TRACE(behind ? "behind" : "sound");
        PutHeader(behind ? beforeReaders : closedFile.substr(0, beforeReaders.size()));
        const std::string before = FileBytes(path);
        std::string note;
        {
            const TUnwritableFile unwritable(path);
            if (!unwritable.Made())
                GTEST_SKIP() << "this machine cannot make a file nobody may write";
            note = MendHeaderTransaction(path);
        }
        const std::string start = "Database \"" + path + "\" header check: ";
        EXPECT_EQ(note.rfind(start + (behind ? "not mended (the header names transaction "
                                             : "sound, its inventory marks no transaction"),
                             0),
                  0u)
            << note;
        if (behind) {
            EXPECT_NE(note.find("it can't be opened for writing ("), std::string::npos) << note;
        }
        EXPECT_TRUE(FileBytes(path) == before) << "the file changed";
    }
}

// Random bytes over the inventory are no killed engine's trail: the file stays as it was,
// and the line says why.
TEST_F(FileMarksKilledTest, AGarbledInventoryIsLeftAsItIs)
{
    PutHeader(beforeReaders);
    std::string bytes = FileBytes(path);
    const size_t inventory = InventoryPageOffset(bytes);
    ASSERT_NE(inventory, std::string::npos);
    std::mt19937 random(104);
    for (size_t i = 20; i < 4096; ++i)
        bytes[inventory + i] = static_cast<char>(random());
    std::ofstream(path, std::ios::binary) << bytes;
    const std::string note = MendHeaderTransaction(path);
    EXPECT_EQ(note.rfind("Database \"" + path + "\" header check: left as it is, ", 0), 0u) << note;
    EXPECT_TRUE(FileBytes(path) == bytes) << "the file changed";
}

// Whatever keeps the header from being checked is said in one line, and nothing is written.
TEST(FileMarksTest, EveryHeaderLeftUncheckedSaysWhy)
{
    TTempDir dir;
    const std::string held = dir.File("held.fdb");
    std::unique_ptr<TDBDatabase> db = CreateTestDatabase(held, "CREATE TABLE LAG_ROWS (ID INT);");
    const std::string heldBytes = FileBytes(held);
    std::filesystem::create_directory(dir.File("folder.fdb"));
    WriteBytes(dir.File("text.fdb"), std::string(100000, 'x'));
    WriteBytes(dir.File("cut.fdb"), heldBytes.substr(0, 3 * 8192 + 4096));
    // Nobody writes into it: an open that waited for a writer would hold the start.
    ASSERT_EQ(::mkfifo(dir.File("pipe.fdb").c_str(), 0600), 0);
    const struct {
        std::string file;
        std::string why;
    } cases[] = {
        {held, "a database engine has it open"},
        {dir.File("missing.fdb"), "it can't be opened (No such file or directory)"},
        {dir.File("folder.fdb"), "it is no regular file"},
        {dir.File("pipe.fdb"), "it is no regular file"},
        {dir.File("text.fdb"), "it is no database of the engine's on-disk structure 12"},
        {dir.File("cut.fdb"), "of the engine's page list lies past the file's end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const bool existed = std::filesystem::is_regular_file(c.file);
        const std::string before = existed ? FileBytes(c.file) : "";
        const std::string note = MendHeaderTransaction(c.file);
        EXPECT_EQ(note.rfind("Database \"" + c.file + "\" header check: not done, ", 0), 0u)
            << note;
        EXPECT_NE(note.find(c.why), std::string::npos) << note;
        if (existed) {
            EXPECT_TRUE(FileBytes(c.file) == before);
        }
    }
    EXPECT_TRUE(FileBytes(held) == heldBytes) << "the held file changed";
}

// Files made page by page in pages of 1 KiB, numbered as they are added: the header (type 1),
// inventory pages (type 3: the next one's number, then two bits a transaction), data pages
// (type 5: the count of slots, then an offset and a length each; a record starts with its
// transaction number and has its flags at byte 10) and the engine's page list (a pointer page,
// type 4, naming a data page of packed rows: page, relation, sequence, type).
class TPages {
public:
    static constexpr size_t kSize = 4096;
    static constexpr TPageLayout kLayout = *TPageLayout::Of(kSize);
    static constexpr uint64_t kPerPage = kLayout.TransactionsPerInventory;
    static constexpr size_t kPerPointer = kLayout.DataPagesPerPointer;
    explicit TPages(uint64_t headerNext, uint16_t ods = 0x800C)
    {
        std::string& header = Add(1);
        Put<uint16_t>(header, 16, kSize);
        Put<uint16_t>(header, 18, ods);
        Put<uint32_t>(header, 36, static_cast<uint32_t>(headerNext));
        Put<uint16_t>(header, 124, static_cast<uint16_t>(headerNext >> 32));
    }
    template <typename T>
    TPages& Header(size_t at, T value)
    {
        Put<T>(pages_[0], at, value);
        return *this;
    }
    TPages& Inventory(uint32_t next, std::vector<std::pair<uint32_t, int>> marked = {})
    {
        std::string& page = Add(3);
        Put<uint32_t>(page, 16, next);
        for (const auto& [slot, state] : marked)
            page[20 + slot / 4] =
                static_cast<char>(page[20 + slot / 4] | state << (2 * (slot % 4)));
        return *this;
    }
    TPages& Data(std::vector<std::pair<uint16_t, uint16_t>> slots, uint16_t count,
                 std::vector<std::tuple<uint16_t, uint32_t, uint16_t>> records = {})
    {
        std::string& page = Add(5);
        Put<uint16_t>(page, 22, count);
        for (size_t i = 0; i < slots.size(); ++i) {
            Put<uint16_t>(page, 24 + 4 * i, slots[i].first);
            Put<uint16_t>(page, 26 + 4 * i, slots[i].second);
        }
        for (const auto& [offset, transaction, flags] : records) {
            Put<uint32_t>(page, offset, transaction);
            Put<uint16_t>(page, offset + 10, flags);
            Put<uint16_t>(page, offset + 14, 1);  // high bits, read only with the flag
        }
        return *this;
    }
    // The page list's pointer page and its data page, named by the header, with a row for each
    // inventory page (sequence, page) and one of another type; a row's flags for each.
    // tables: a row for each of their pointer pages (relation, sequence, page).
    TPages& PageList(std::vector<std::pair<uint64_t, uint32_t>> inventory,
                     std::vector<uint16_t> flags = {},
                     std::vector<std::tuple<uint16_t, uint32_t, uint32_t>> tables = {})
    {
        const auto pointerNumber = static_cast<uint32_t>(pages_.size());
        Header<uint32_t>(20, pointerNumber);
        std::string& pointer = Add(4);
        Put<uint16_t>(pointer, 24, 1);
        Put<uint32_t>(pointer, 32, pointerNumber + 1);
        std::string& data = Add(5);
        inventory.emplace_back(0, 77);  // a row of a pointer page
        size_t end = kSize;
        for (size_t i = 0; i < inventory.size(); ++i) {
            std::string row(18, '\0');
            row[0] = static_cast<char>(0xF0);
            Put<uint32_t>(row, 4, inventory[i].second);
            Put<uint32_t>(row, 12, static_cast<uint32_t>(inventory[i].first));
            Put<uint16_t>(row, 16, i + 1 < inventory.size() ? 3 : 4);
            std::string record(13, '\0');
            if (i < flags.size())
                Put<uint16_t>(record, 10, flags[i]);
            record += Packed(row);
            end -= record.size();
            data.replace(end, record.size(), record);
            Put<uint16_t>(data, 24 + 4 * i, static_cast<uint16_t>(end));
            Put<uint16_t>(data, 26 + 4 * i, static_cast<uint16_t>(record.size()));
        }
        for (size_t t = 0; t < tables.size(); ++t) {
            const auto [relation, sequence, page] = tables[t];
            std::string row(18, '\0');
            row[0] = static_cast<char>(0xF0);
            Put<uint32_t>(row, 4, page);
            Put<uint16_t>(row, 8, relation);
            Put<uint32_t>(row, 12, sequence);
            Put<uint16_t>(row, 16, 4);
            const std::string record = std::string(13, '\0') + Packed(row);
            end -= record.size();
            const size_t i = inventory.size() + t;
            data.replace(end, record.size(), record);
            Put<uint16_t>(data, 24 + 4 * i, static_cast<uint16_t>(end));
            Put<uint16_t>(data, 26 + 4 * i, static_cast<uint16_t>(record.size()));
        }
        Put<uint16_t>(data, 22, static_cast<uint16_t>(inventory.size() + tables.size()));
        return *this;
    }
    // A table's pointer page: each data page's number and its marks.
    TPages& Pointer(uint16_t relation, uint32_t sequence,
                    std::vector<std::pair<uint32_t, unsigned char>> pages)
    {
        std::string& page = Add(4);
        Put<uint32_t>(page, 16, sequence);
        Put<uint16_t>(page, 24, static_cast<uint16_t>(pages.size()));
        Put<uint16_t>(page, 26, relation);
        for (size_t i = 0; i < pages.size(); ++i) {
            Put<uint32_t>(page, 32 + 4 * i, pages[i].first);
            page[kMarksAt + i] = static_cast<char>(pages[i].second);
        }
        return *this;
    }
    // The last page's table, place among the table's pages and flags.
    TPages& Owned(uint16_t relation, uint32_t sequence, unsigned char flags)
    {
        Put<uint32_t>(pages_.back(), 16, sequence);
        Put<uint16_t>(pages_.back(), 20, relation);
        pages_.back()[1] = static_cast<char>(flags);
        return *this;
    }
    // Where a pointer page's marks begin.
    static constexpr size_t kMarksAt = kLayout.PointerMarkAt(0);
    std::string Joined() const
    {
        std::string all;
        for (const std::string& p : pages_)
            all += p;
        return all;
    }

private:
    std::string& Add(char type)
    {
        pages_.push_back(std::string(kSize, '\0'));
        pages_.back()[0] = type;
        return pages_.back();
    }
    template <typename T>
    static void Put(std::string& page, size_t at, T value)
    {
        std::memcpy(page.data() + at, &value, sizeof value);
    }
    // Packed as the engine packs a record: runs of three or more as a negative count and the
    // byte, the rest as a count and the bytes.
    static std::string Packed(const std::string& row)
    {
        std::string out;
        for (size_t i = 0; i < row.size();) {
            size_t run = 1;
            while (i + run < row.size() && row[i + run] == row[i])
                ++run;
            if (run >= 3) {
                out += static_cast<char>(-static_cast<int>(run));
                out += row[i];
                i += run;
                continue;
            }
            size_t literal = 0;
            while (i + literal < row.size() &&
                   !(i + literal + 2 < row.size() && row[i + literal] == row[i + literal + 1] &&
                     row[i + literal] == row[i + literal + 2]))
                ++literal;
            out += static_cast<char>(literal);
            out += row.substr(i, literal);
            i += literal;
        }
        return out;
    }
    std::vector<std::string> pages_;
};

THeaderCheck CheckBytes(const std::string& bytes, bool interesting = false)
{
    return CheckHeaderTransaction(FileBytesOf(bytes), interesting);
}

using TVerdict = THeaderCheck::TVerdict;

// What a killed engine leaves past the header is mended; anything else is left, and what
// cannot be read is not checked, each with its reason.
TEST(FileMarksTest, OnlyAKilledEnginesMarksPastTheHeaderAreMended)
{
    constexpr uint64_t kPer = TPages::kPerPage;
    // Numbers past 2^32, on an inventory page the page list maps far into the sequence.
    constexpr uint64_t kFar = (uint64_t{3} << 32) + 5;
    constexpr uint64_t kFarPage = kFar / kPer;
    const uint32_t kFarSlot = static_cast<uint32_t>(kFar % kPer);
    const struct {
        const char* what;
        std::string bytes;
        TVerdict verdict;
        uint64_t highest;
        const char* why;  // a part of the reason
        size_t pagesRead;
    } cases[] = {
        {"nothing past the header",
         TPages(12).PageList({{0, 3}}).Inventory(0, {{12, 3}, {11, 2}, {3, 1}}).Joined(),
         TVerdict::Sound, 0, "", 4},
        {"commits and dead marks past it, with active ones between",
         TPages(9).PageList({{0, 3}}).Inventory(0, {{10, 3}, {11, 2}, {14, 3}}).Joined(),
         TVerdict::Behind, 14, "", 4},
        {"a limbo mark at or before the header is not its trail",
         TPages(9).PageList({{0, 3}}).Inventory(0, {{9, 1}, {10, 3}}).Joined(), TVerdict::Behind,
         10, "", 4},
        // (The first inventory page holds the header's oldest active transaction: it is read
        // too.)
        {"the header on a later page, found through the list",
         TPages(kPer + 5)
             .PageList({{0, 3}, {1, 4}})
             .Inventory(4, {{1, 1}})
             .Inventory(0, {{7, 3}})
             .Joined(),
         TVerdict::Behind, kPer + 7, "", 5},
        {"a page the list does not name yet, found through the chain",
         TPages(kPer + 2).PageList({{0, 3}}).Inventory(4).Inventory(0, {{5, 3}}).Joined(),
         TVerdict::Behind, kPer + 5, "", 5},
        {"marks past 2^32",
         TPages(kFar).PageList({{kFarPage, 3}}).Inventory(0, {{kFarSlot + 2, 3}}).Joined(),
         TVerdict::Behind, kFar + 2, "", 4},
        {"rows of the list that are no current rows",
         TPages(9).PageList({{0, 3}, {0, 4}}, {0, 1}).Inventory(0, {{10, 3}}).Inventory(0).Joined(),
         TVerdict::Behind, 10, "", 4},
        {"a read-only database", TPages(9).Header<uint16_t>(42, 0x20).Joined(), TVerdict::Sound, 0,
         "", 1},

        {"a limbo mark past the header",
         TPages(9).PageList({{0, 3}}).Inventory(0, {{10, 3}, {11, 1}}).Joined(), TVerdict::Left, 10,
         "transaction 11 past the header's 9 is in limbo", 4},
        {"marks a page further on",
         TPages(9)
             .PageList({{0, 3}, {1, 4}})
             .Inventory(4, {{10, 3}})
             .Inventory(0, {{9, 3}})
             .Joined(),
         TVerdict::Left, kPer + 9,
         "further past the header's 9 than the 16304 of an inventory page", 5},

        {"not a database", std::string(5000, 'x'), TVerdict::Unchecked, 0,
         "no database of the engine's on-disk structure 12", 1},
        {"another structure", TPages(9, 0x800B).PageList({{0, 3}}).Inventory(0).Joined(),
         TVerdict::Unchecked, 0, "no database", 1},
        {"cut short",
         TPages(9).PageList({{0, 3}}).Inventory(0).Joined().substr(0, 3 * TPages::kSize + 400),
         TVerdict::Unchecked, 0, "page 3 of the inventory lies past the file's end", 3},
        {"a header cut short", TPages(9).Joined().substr(0, 100), TVerdict::Unchecked, 0,
         "its header can't be read", 0},
        {"locked for a backup",
         TPages(9).Header<uint16_t>(42, 0x400).PageList({{0, 3}}).Inventory(0).Joined(),
         TVerdict::Unchecked, 0, "locked for a backup", 1},
        {"encrypted", TPages(9).Header<uint16_t>(42, 0x40).PageList({{0, 3}}).Inventory(0).Joined(),
         TVerdict::Unchecked, 0, "encrypted", 1},
        {"in further files", TPages(9).Header<uint32_t>(24, 7).Joined(), TVerdict::Unchecked, 0,
         "further files", 1},
        {"no page list", TPages(9).Inventory(0).Joined(), TVerdict::Unchecked, 0,
         "names no inventory page up to the header's transaction 9", 1},
        {"a list naming no inventory", TPages(9).PageList({}).Inventory(0).Joined(),
         TVerdict::Unchecked, 0, "names no inventory page up to", 3},
        {"a list naming only later inventory pages",
         TPages(9).PageList({{1, 3}}).Inventory(0).Joined(), TVerdict::Unchecked, 0,
         "names no inventory page up to", 3},
        {"a list into an inventory page", TPages(9).Header<uint32_t>(20, 1).Inventory(0).Joined(),
         TVerdict::Unchecked, 0, "page 1 of the engine's page list is a page of another kind", 2},
        {"list and chain disagree",
         TPages(9).PageList({{0, 3}, {1, 5}}).Inventory(4).Inventory(0).Inventory(0).Joined(),
         TVerdict::Unchecked, 0, "inventory page 1 is page 5 in the engine's page list and page 4",
         4},
        {"a list naming a page past the chain's end",
         TPages(9).PageList({{0, 3}, {1, 4}}).Inventory(0).Inventory(0).Joined(),
         TVerdict::Unchecked, 0, "names inventory page 1 past the chain's end", 4},
        {"a chain that comes back", TPages(9).PageList({{0, 3}}).Inventory(3).Joined(),
         TVerdict::Unchecked, 0, "the inventory links back to its page 3", 4},
        {"a chain into a data page", TPages(9).PageList({{0, 3}}).Inventory(2).Joined(),
         TVerdict::Unchecked, 0, "the inventory links to page 2, a page of the engine's page list",
         4},
        {"an inventory that ends before the header",
         TPages(kPer + 9).PageList({{0, 3}}).Inventory(0).Joined(), TVerdict::Unchecked, 0,
         "ends before the header's transaction 16313", 4},
        {"two list rows for one page",
         TPages(9).PageList({{0, 3}, {0, 4}}).Inventory(0).Inventory(0).Joined(),
         TVerdict::Unchecked, 0, "names pages 3 and 4 for inventory page 0", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const THeaderCheck check = CheckBytes(c.bytes);
        EXPECT_EQ(check.Verdict, c.verdict) << check.Why;
        EXPECT_EQ(check.Highest, c.highest);
        EXPECT_NE(check.Why.find(c.why), std::string::npos) << check.Why;
        EXPECT_EQ(check.PagesRead, c.pagesRead);
        EXPECT_EQ(check.Reached == THeaderCheck::TReach::Inventory,
                  c.verdict != TVerdict::Unchecked);
    }
}

// Transactions from the header's oldest active one to its number that the inventory still marks
// active are a killed engine's, wherever they lie: on the page of the header's number or on
// one before it that the page list names.
TEST(FileMarksTest, ActiveMarksFromTheOldestActiveToTheHeaderAreCountedAsKilled)
{
    constexpr uint64_t kPer = TPages::kPerPage;
    const auto committedFrom = [](uint32_t from, uint32_t to) {
        std::vector<std::pair<uint32_t, int>> marks;
        for (uint32_t slot = from; slot < to; ++slot)
            marks.emplace_back(slot, 3);
        return marks;
    };
    std::vector<std::pair<uint32_t, int>> between = committedFrom(5, 13);
    between.erase(between.begin() + 2);  // 7 and 9 stay active
    between.erase(between.begin() + 3);
    const struct {
        const char* what;
        std::string bytes;
        uint64_t killed;
        size_t pagesRead;
    } cases[] = {
        {"two among commits, none past the header",
         TPages(12).Header<uint32_t>(32, 5).PageList({{0, 3}}).Inventory(0, between).Joined(), 2,
         4},
        {"none: every one from the oldest active on ended",
         TPages(12)
             .Header<uint32_t>(32, 5)
             .PageList({{0, 3}})
             .Inventory(0, committedFrom(5, 13))
             .Joined(),
         0, 4},
        {"on the page before the header's, named by the list",
         TPages(kPer + 2)
             .Header<uint32_t>(32, kPer - 3)
             .PageList({{0, 3}, {1, 4}})
             .Inventory(4, {{static_cast<uint32_t>(kPer - 2), 3}})
             .Inventory(0, committedFrom(0, 3))
             .Joined(),
         2, 5},
        // An inventory page that can't be read leaves every one of its transactions from the
        // oldest active on possibly killed.
        {"on a page before the header's that the list names past the file's end",
         TPages(kPer + 2)
             .Header<uint32_t>(32, kPer - 3)
             .PageList({{0, 40}, {1, 3}})
             .Inventory(0, committedFrom(0, 3))
             .Joined(),
         3, 4},
        {"on a page before the header's that the list names as a data page",
         TPages(kPer + 2)
             .Header<uint32_t>(32, kPer - 3)
             .PageList({{0, 2}, {1, 3}})
             .Inventory(0, committedFrom(0, 3))
             .Joined(),
         3, 4},
        {"on pages before the header's that nothing names",
         TPages(2 * kPer + 2)
             .Header<uint32_t>(32, 5)
             .PageList({{2, 3}})
             .Inventory(0, committedFrom(0, 3))
             .Joined(),
         2 * kPer - 5, 4},
        {"on a page before the header's that only the chain names",
         TPages(2 * kPer + 2)
             .Header<uint32_t>(32, kPer - 3)
             .PageList({{0, 3}, {2, 5}})
             .Inventory(4, committedFrom(0, static_cast<uint32_t>(kPer)))
             .Inventory(5, {{1, 3}})
             .Inventory(0, committedFrom(0, 3))
             .Joined(),
         kPer - 1, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const THeaderCheck check = CheckBytes(c.bytes);
        EXPECT_EQ(check.Verdict, THeaderCheck::TVerdict::Sound) << check.Why;
        EXPECT_EQ(check.Reached, THeaderCheck::TReach::Inventory);
        EXPECT_EQ(check.Killed, c.killed);
        EXPECT_EQ(check.PagesRead, c.pagesRead);
    }
}

// The states the check keeps tell which record versions may be a killed engine's: those of
// transactions from the oldest interesting one to the header's number that the inventory marks
// active or dead, or whose page it could not read.
TEST(FileMarksTest, TheStatesFromTheOldestInterestingTransactionTellWhatMayBeKilled)
{
    constexpr uint64_t kPer = TPages::kPerPage;
    // Oldest interesting 3, oldest active 6, the header's 12 on the second page; the first
    // page can't be read.
    const THeaderCheck unreadFirst = CheckBytes(TPages(kPer + 12)
                                                    .Header<uint32_t>(28, 3)
                                                    .Header<uint32_t>(32, 6)
                                                    .PageList({{0, 40}, {1, 3}})
                                                    .Inventory(0, {{5, 3}, {7, 2}, {8, 3}})
                                                    .Joined(),
                                                true);
    const THeaderCheck read = CheckBytes(
        TPages(12)
            .Header<uint32_t>(28, 3)
            .Header<uint32_t>(32, 6)
            .PageList({{0, 3}})
            .Inventory(0, {{3, 3}, {4, 2}, {5, 3}, {7, 1}, {8, 3}, {9, 3}, {10, 3}, {11, 3}})
            .Joined(),
        true);
    const struct {
        const THeaderCheck& check;
        uint64_t transaction;
        bool may;
    } cases[] = {
        {read, 0, false},
        {read, 2, false},
        {read, 3, false},
        {read, 4, true},
        {read, 6, true},
        {read, 7, false},
        {read, 8, false},
        {read, 12, true},
        {read, 13, false},
        {unreadFirst, 2, false},
        {unreadFirst, 3, true},
        {unreadFirst, kPer - 1, true},
        {unreadFirst, kPer + 5, false},
        {unreadFirst, kPer + 7, true},
        {unreadFirst, kPer + 12, true},
        {unreadFirst, kPer + 13, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.transaction);
        EXPECT_EQ(c.check.States.MayBeKilled(c.transaction), c.may);
    }
    EXPECT_FALSE(read.States.NoneMayBe());
    // Without the oldest interesting transaction's pages asked for, the states begin at the
    // oldest active one, as the count of the killed does.
    const THeaderCheck fromActive = CheckBytes(TPages(12)
                                                   .Header<uint32_t>(28, 3)
                                                   .Header<uint32_t>(32, 6)
                                                   .PageList({{0, 3}})
                                                   .Inventory(0, {{4, 2}})
                                                   .Joined());
    EXPECT_FALSE(fromActive.States.MayBeKilled(4));
    EXPECT_TRUE(fromActive.States.MayBeKilled(6));
    const THeaderCheck none = CheckBytes(TPages(5)
                                             .Header<uint32_t>(28, 3)
                                             .Header<uint32_t>(32, 3)
                                             .PageList({{0, 3}})
                                             .Inventory(0, {{3, 3}, {4, 1}, {5, 3}})
                                             .Joined(),
                                         true);
    EXPECT_TRUE(none.States.NoneMayBe());
}

// A killed engine leaves data pages marked empty on their pointer page while they hold records:
// only such a page of its own table and place gets the marks of its flags.
TEST(FileMarksTest, APageMarkedEmptyThatHoldsRecordsIsMarkedAsItIs)
{
    constexpr unsigned char kEmpty = 16, kFull = 2, kSecondary = 16;
    const std::string bytes =
        TPages(5)
            .Header<uint32_t>(32, 5)
            .Inventory(0, {{0, 3}, {1, 3}, {2, 3}, {3, 3}, {4, 3}, {5, 3}})  // page 1
            .PageList({{0, 1}}, {}, {{128, 0, 4}, {128, 0, 4}})              // pages 2, 3
            .Pointer(128, 0, {{5, kEmpty}, {6, kEmpty}, {7, kEmpty}, {8, 0}, {5, kEmpty}})
            .Data({{100, 20}}, 1, {{100, 4, 0}})
            .Owned(128, 0, kFull | kSecondary)  // page 5: holds a record
            .Data({}, 0)
            .Owned(128, 1, 0)  // page 6: empty indeed
            .Data({{100, 20}}, 1, {{100, 4, 0}})
            .Owned(129, 2, 0)  // page 7: another table's
            .Data({{100, 20}}, 1, {{100, 4, 0}})
            .Owned(128, 3, 0)  // page 8: not marked empty
            .Joined();
    const TPointerPagesMend plan = PlanPointerPagesMend(FileBytesOf(bytes));
    ASSERT_TRUE(plan.Checked) << plan.Why;
    EXPECT_EQ(plan.Marked, 1u);
    ASSERT_EQ(plan.Pages.size(), 1u);
    EXPECT_EQ(plan.Pages[0].first, 4u);
    std::string expected = bytes.substr(4 * TPages::kSize, TPages::kSize);
    expected[TPages::kMarksAt] = 1 | 8;  // full, of blobs and back versions
    EXPECT_TRUE(plan.Pages[0].second == expected);
    // The header check's four (the header, the page list's two pages, the inventory), the
    // pointer page once and the three data pages marked empty, each once.
    EXPECT_EQ(plan.PagesRead, 4u + 1 + 3);
}

// The engine follows a table's last listed pointer page to the next one, which a kill may have
// left unlisted: the mend follows it too, and stops where a link leads to no pointer page of the
// table's next place.
TEST(FileMarksTest, PointerPagesPastThePageListAreFollowedByTheirLinks)
{
    const auto fileWith = [](uint32_t link, uint32_t linkedSequence) {
        constexpr unsigned char kEmpty = 16;
        TPages pages = TPages(5)
                           .Header<uint32_t>(32, 5)
                           .Inventory(0, {{0, 3}, {1, 3}, {2, 3}, {3, 3}, {4, 3}, {5, 3}})
                           .PageList({{0, 1}}, {}, {{128, 0, 4}});   // pages 2, 3
        pages.Pointer(128, 0, {{6, 0}});                             // page 4
        pages.Pointer(128, linkedSequence, {{7, kEmpty}});           // page 5
        pages.Data({{100, 20}}, 1, {{100, 4, 0}}).Owned(128, 0, 0);  // page 6
        pages.Data({{100, 20}}, 1, {{100, 4, 0}})
            .Owned(128, static_cast<uint32_t>(linkedSequence * TPages::kPerPointer),
                   0);  // page 7
        std::string bytes = pages.Joined();
        std::memcpy(bytes.data() + 4 * TPages::kSize + 20, &link, sizeof link);
        return bytes;
    };
    const struct {
        const char* what;
        std::string bytes;
        size_t marked;
    } cases[] = {
        {"linked as the next", fileWith(5, 1), 1},
        {"a link to a pointer page of another place", fileWith(5, 2), 0},
        {"a link to a data page", fileWith(6, 1), 0},
        {"a link past the file", fileWith(50, 1), 0},
        {"no link", fileWith(0, 1), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TPointerPagesMend plan = PlanPointerPagesMend(FileBytesOf(c.bytes));
        ASSERT_TRUE(plan.Checked) << plan.Why;
        EXPECT_EQ(plan.Marked, c.marked);
        EXPECT_EQ(plan.Named.count({128, 1}), c.marked);
        if (c.marked == 1) {
            ASSERT_EQ(plan.Pages.size(), 1u);
            EXPECT_EQ(plan.Pages[0].first, 5u);
        }
    }
}

// The killed records of a file's data pages: current versions of transactions that may be
// killed, on pages the pointer pages name in their place.
TEST(FileMarksTest, TheRecordsThatMayBeKilledAreThoseOfPagesThePointerPagesName)
{
    constexpr uint16_t kChained = 2, kFragment = 4, kBlob = 16, kDeleted = 1, kLong = 1024;
    const std::string bytes =
        TPages(12)
            .Header<uint32_t>(28, 3)
            .Header<uint32_t>(32, 6)
            .Inventory(0, {{3, 3}, {4, 2}, {5, 3}, {7, 3}, {8, 3}, {9, 3}, {10, 3}, {11, 3}})
            .PageList({{0, 1}}, {}, {{128, 0, 4}})  // pages 2, 3
            .Pointer(128, 0, {{5, 0}, {6, 0}})      // page 4
            .Data({{100, 20},
                   {200, 20},
                   {300, 20},
                   {400, 20},
                   {500, 20},
                   {0, 0},
                   {600, 20},
                   {700, 20},
                   {800, 20}},
                  9,
                  {{100, 4, 0},
                   {200, 5, 0},
                   {300, 6, kChained},
                   {400, 6, kFragment},
                   {500, 6, kBlob},
                   {600, 6, kDeleted},
                   {700, 12, 0},
                   {800, 7, kLong}})
            .Owned(128, 0, 0)  // page 5
            .Data({{100, 20}}, 1, {{100, 4, 0}})
            .Owned(128, 5, 0)  // page 6: in the second slot, but of another place
            .Data({{100, 20}}, 1, {{100, 4, 0}})
            .Owned(128, 2, 0)  // page 7: in no slot
            .Joined();
    const TFileBytes file = FileBytesOf(bytes);
    const THeaderCheck check = CheckHeaderTransaction(file, true);
    ASSERT_EQ(check.Verdict, THeaderCheck::TVerdict::Sound) << check.Why;
    const TPointerPagesMend plan = PlanPointerPagesMend(file);
    TKilledRecordsReader reader(TPages::kSize, check.States);
    for (size_t p = 0; p < bytes.size() / TPages::kSize; ++p)
        reader.Page(static_cast<uint32_t>(p),
                    reinterpret_cast<const unsigned char*>(bytes.data()) + p * TPages::kSize);
    std::vector<std::pair<uint32_t, uint16_t>> found;
    for (const TKilledRecord& r : reader.Finish(plan)) {
        EXPECT_EQ(r.Relation, 128);
        found.emplace_back(r.Page, r.Line);
    }
    // Dead 4 on line 0, the deleted row of active 6, and active 12; transaction 7 past 2^32 is
    // none of them.
    EXPECT_EQ(found, (std::vector<std::pair<uint32_t, uint16_t>>{{5, 0}, {5, 6}, {5, 7}}));
}

// The header's four transaction numbers each keep their high word in a place of their own:
// the mend writes the next one's and leaves the others as they are. The engine's statistics
// tool reads the file as the reader does.
TEST(FileMarksTest, TheMendWritesTheNextTransactionsHighWordAndNoOther)
{
    constexpr uint64_t kPer = TPages::kPerPage;
    const uint64_t next = (uint64_t{3} << 32) + 5;
    const uint64_t oldest = 4;
    const uint64_t active = (uint64_t{1} << 32) + 6;
    const uint64_t snapshot = (uint64_t{2} << 32) + 7;
    const std::string bytes = TPages(next)
                                  .Header<uint32_t>(28, static_cast<uint32_t>(oldest))
                                  .Header<uint16_t>(126, static_cast<uint16_t>(oldest >> 32))
                                  .Header<uint32_t>(32, static_cast<uint32_t>(active))
                                  .Header<uint16_t>(128, static_cast<uint16_t>(active >> 32))
                                  .Header<uint32_t>(72, static_cast<uint32_t>(snapshot))
                                  .Header<uint16_t>(130, static_cast<uint16_t>(snapshot >> 32))
                                  .Header<uint32_t>(120, 0x00090008)  // the attachments' high
                                  .PageList({{next / kPer, 3}})
                                  .Inventory(0, {{static_cast<uint32_t>(next % kPer) + 3, 3}})
                                  .Joined();
    const THeaderNumbers read =
        ReadHeaderNumbers(reinterpret_cast<const unsigned char*>(bytes.data()));
    EXPECT_EQ(read.Next, next);
    EXPECT_EQ(read.Oldest, oldest);
    EXPECT_EQ(read.OldestActive, active);
    EXPECT_EQ(read.OldestSnapshot, snapshot);

    TTempDir dir;
    const std::string path = dir.File("far.fdb");
    WriteBytes(path, bytes);
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/fbstat")) << "the engine's tools are missing";
    const auto statistics = [&] {
        TFastMemoryStream input, output;
        ExecuteWithPipes("/usr/bin/fbstat", {"-h", path}, input, output, 60000);
        return output.ToString();
    };
    const auto line = [](const char* name, uint64_t value) {
        return Format("\t%s\t%llu\n", name, (unsigned long long)value);
    };
    const std::string before = statistics();
    EXPECT_NE(before.find(line("Next transaction", next)), std::string::npos) << before;
    EXPECT_NE(before.find(line("Oldest transaction", oldest)), std::string::npos) << before;
    EXPECT_NE(before.find(line("Oldest active\t", active)), std::string::npos) << before;
    EXPECT_NE(before.find(line("Oldest snapshot\t", snapshot)), std::string::npos) << before;

    const std::string note = MendHeaderTransaction(path);
    EXPECT_NE(note.find(Format("the header now names %llu", (unsigned long long)(next + 3))),
              std::string::npos)
        << note;
    const std::string after = FileBytes(path);
    std::string expected = bytes;
    const auto low = static_cast<uint32_t>(next + 3);
    const uint16_t high = 3;
    std::memcpy(expected.data() + 36, &low, sizeof low);
    std::memcpy(expected.data() + 124, &high, sizeof high);
    EXPECT_TRUE(after == expected) << "bytes besides the next transaction's changed";
    const std::string mended = statistics();
    EXPECT_NE(mended.find(line("Next transaction", next + 3)), std::string::npos) << mended;
    EXPECT_NE(mended.find(line("Oldest transaction", oldest)), std::string::npos) << mended;
    EXPECT_NE(mended.find(line("Oldest active\t", active)), std::string::npos) << mended;
    EXPECT_NE(mended.find(line("Oldest snapshot\t", snapshot)), std::string::npos) << mended;
}

TEST(FileMarksTest, AnyBytesAreReadAsMarksOrNone)
{
    constexpr uint64_t kPerPage = TPages::kPerPage;
    const struct {
        const char* what;
        std::string bytes;
        std::optional<std::tuple<uint64_t, uint64_t, uint64_t, uint64_t>>
            marks;  // last, inventory's highest and end, records'
    } cases[] = {
        {"nothing", "", std::nullopt},
        {"text", std::string(5000, 'x'), std::nullopt},
        {"a header cut short", TPages(7).Joined().substr(0, 100), std::nullopt},
        {"another structure", TPages(7, 0x800B).Joined(), std::nullopt},
        {"a header alone", TPages(7).Joined(), std::tuple{7, 0, 0, 0}},
        {"a sound file",
         TPages(12)
             .Inventory(0, {{12, 3}, {11, 2}, {3, 3}})
             .Data({{100, 20}}, 1, {{100, 12, 0}})
             .Joined(),
         std::tuple{12, 12, kPerPage, 12}},
        {"a header behind",
         TPages(9)
             .Inventory(0, {{12, 3}})
             .Data({{100, 20}, {200, 20}}, 2, {{100, 10, 0}, {200, 99, 16}})
             .Joined(),
         std::tuple{9, 12, kPerPage, 10}},
        {"a long number", TPages(9).Inventory(0).Data({{100, 20}}, 1, {{100, 5, 1024}}).Joined(),
         std::tuple{9, 0, kPerPage, (uint64_t{1} << 32) + 5}},
        {"a chain of two",
         TPages(5).Inventory(3, {{1, 3}}).Data({}, 0).Inventory(0, {{4, 1}}).Joined(),
         std::tuple{5, kPerPage + 4, 2 * kPerPage, 0}},
        {"slots past the page",
         TPages(5)
             .Inventory(0)
             .Data({{TPages::kSize - 4, 30}, {0, 20}, {30, 5}, {60000, 60000}}, 65535)
             .Joined(),
         std::tuple{5, 0, kPerPage, 0}},
        {"an inventory page naming itself", TPages(5).Inventory(1).Joined(), std::nullopt},
        {"two chains", TPages(5).Inventory(0).Inventory(0).Joined(), std::nullopt},
        {"a chain into a data page", TPages(5).Inventory(2).Data({}, 0).Joined(), std::nullopt},
        {"a chain past the file", TPages(5).Inventory(40).Joined(), std::nullopt},
        {"a loop behind the first", TPages(5).Inventory(2).Inventory(3).Inventory(2).Joined(),
         std::nullopt},
        {"a last page cut short",
         TPages(5).Inventory(0, {{2, 3}}).Inventory(0).Joined().substr(0, 2 * TPages::kSize + 452),
         std::tuple{5, 2, kPerPage, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<TTransactionMarks> marks = ReadTransactionMarks(c.bytes);
        ASSERT_EQ(marks.has_value(), c.marks.has_value());
        if (!marks)
            continue;
        const auto [last, inventoryHigh, inventoryEnd, recordHigh] = *c.marks;
        EXPECT_EQ(marks->HeaderLast, last);
        EXPECT_EQ(marks->InventoryHigh, inventoryHigh);
        EXPECT_EQ(marks->InventoryEnd, inventoryEnd);
        EXPECT_EQ(marks->RecordHigh, recordHigh);
    }
}

}  // namespace

// The transaction marks of a database file read without the engine, and the mend of a header
// that a killed engine left behind its pages.

#include "DBTestSupport.h"

#include "tech/core/FileUtils.h"
#include "tech/db/DBError.h"
#include "tech/db/DBFileMarks.h"
#include "tech/db/DBQuery.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

std::string FileBytes(const std::string& path)
{
    return ReadFileAtMost(path, int64_t{1} << 32, "The test's database is too large.");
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

void SetHeaderLast(const std::string& path, uint32_t last)
{
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(36);
    file.write(reinterpret_cast<const char*>(&last), sizeof last);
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

// Read-only read-committed transactions (a logon's) take numbers that the header on the disk
// does not name, while the inventory page that marks them committed goes to the disk with a
// writing transaction's commit. A kill before the header follows leaves the header as it was
// on the disk before: the file here gets such a header back after a clean end.
TEST(FileMarksTest, AHeaderAKilledEngineLeftBehindIsMendedBeforeTheNextStartNumbersItsOwn)
{
    TTempDir dir;
    const std::string path = dir.File("lag.fdb");
    CreateTestDatabase(path, "CREATE TABLE LAG_ROWS (ID INTEGER NOT NULL PRIMARY KEY);");
    std::string beforeTheRow;   // the header before the row's transaction began
    std::string beforeReaders;  // the header on the disk after the readers
    {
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
    }
    const std::string closedFile = FileBytes(path);
    const std::optional<TTransactionMarks> closed = ReadTransactionMarks(closedFile);
    ASSERT_TRUE(closed.has_value());
    ASSERT_FALSE(closed->HeaderBehind()) << closed->Text();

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
        std::ofstream(path, std::ios::binary) << c.header << closedFile.substr(c.header.size());
        const std::optional<TTransactionMarks> left = MarksOf(path);
        ASSERT_TRUE(left.has_value());
        ASSERT_TRUE(left->HeaderBehind()) << left->Text();

        TMemoryDBLog log;
        TDBConnection connection(&log, "", DBParams(path), false);
        ASSERT_NO_THROW(connection.StartTransaction()) << ::testing::PrintToString(log.lines);
        connection.Rollback();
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
        const std::optional<TTransactionMarks> after = MarksOf(path);
        ASSERT_TRUE(after.has_value());
        EXPECT_GT(after->HeaderLast, closed->HeaderLast) << after->Text();
        EXPECT_TRUE(
            log.lines.size() == 2 &&
            log.lines[1].rfind("E Database \"" + path + "\" mended after a killed process", 0) == 0)
            << ::testing::PrintToString(log.lines);
    }
}

// A file an engine has open is its own: nothing reads or changes it from outside.
TEST(FileMarksTest, AFileAnEngineHoldsIsLeftToIt)
{
    TTempDir dir;
    const std::string path = dir.File("held.fdb");
    std::unique_ptr<TDBDatabase> db = CreateTestDatabase(path, "CREATE TABLE LAG_ROWS (ID INT);");
    const std::optional<TTransactionMarks> before = MarksOf(path);
    ASSERT_TRUE(before.has_value());
    SetHeaderLast(path, static_cast<uint32_t>(before->HeaderLast - 1));
    EXPECT_EQ(MendHeaderTransaction(path), "");
    EXPECT_EQ(MarksOf(path)->HeaderLast, before->HeaderLast - 1);
    SetHeaderLast(path, static_cast<uint32_t>(before->HeaderLast));
    EXPECT_EQ(MendHeaderTransaction(dir.File("missing.fdb")), "");
    std::ofstream(dir.File("text.fdb"), std::ios::binary) << std::string(100000, 'x');
    EXPECT_EQ(MendHeaderTransaction(dir.File("text.fdb")), "");
    EXPECT_EQ(FileBytes(dir.File("text.fdb")), std::string(100000, 'x'));
}

// Files made page by page in pages of 1 KiB: the header (type 1), inventory pages (type 3:
// the next one's number, then two bits a transaction) and data pages (type 5: the count of
// slots, then an offset and a length each; a record starts with its transaction number and
// has its flags at byte 10).
class TPages {
public:
    static constexpr size_t kSize = 1024;
    explicit TPages(uint32_t headerLast, uint16_t ods = 0x800C)
    {
        std::string& header = Add(1);
        Put<uint16_t>(header, 16, kSize);
        Put<uint16_t>(header, 18, ods);
        Put<uint32_t>(header, 36, headerLast);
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
    std::vector<std::string> pages_;
};

TEST(FileMarksTest, AnyBytesAreReadAsMarksOrNone)
{
    constexpr uint64_t kPerPage = (TPages::kSize - 20) * 4;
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
             .Data({{1020, 30}, {0, 20}, {30, 5}, {60000, 60000}}, 65535)
             .Joined(),
         std::tuple{5, 0, kPerPage, 0}},
        {"an inventory page naming itself", TPages(5).Inventory(1).Joined(), std::nullopt},
        {"two chains", TPages(5).Inventory(0).Inventory(0).Joined(), std::nullopt},
        {"a chain into a data page", TPages(5).Inventory(2).Data({}, 0).Joined(), std::nullopt},
        {"a chain past the file", TPages(5).Inventory(40).Joined(), std::nullopt},
        {"a loop behind the first", TPages(5).Inventory(2).Inventory(3).Inventory(2).Joined(),
         std::nullopt},
        {"a last page cut short",
         TPages(5).Inventory(0, {{2, 3}}).Inventory(0).Joined().substr(0, 2500),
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

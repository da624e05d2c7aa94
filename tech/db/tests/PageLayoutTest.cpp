// The engine's on-disk layout as the program reads it, proved on files the engine itself wrote
// at each page size it makes: never against the layout's own figures computed again.

#include "DBTestSupport.h"

#include "tech/core/FileUtils.h"
#include "tech/db/DBHeaderCheck.h"
#include "tech/db/DBPageLayout.h"
#include "tech/db/DBQuery.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

std::string EngineFileBytes(const std::string& path)
{
    return ReadFileAtMost(path, int64_t{1} << 34, "The test's database is too large.");
}

int64_t CountRows(TDBDatabase& db, const std::string& sql)
{
    TDBTransaction t(db);
    t.Start();
    TDBQuery q(db, t);
    q.SetSQL(sql);
    q.Open();
    const int64_t count = q.Field(0).AsInt64();
    q.Close();
    t.Commit();
    return count;
}

class PageLayoutTest : public ::testing::TestWithParam<int> {
protected:
    TTempDir dir;
    const std::string path = dir.File("layout.fdb");
};

INSTANTIATE_TEST_SUITE_P(PageSizes, PageLayoutTest, ::testing::Values(4096, 8192, 16384),
                         [](const ::testing::TestParamInfo<int>& size) {
                             return std::to_string(size.param);
                         });

// The engine makes no other page size: asked for one, it makes the nearest it does.
TEST(PageLayoutSizesTest, OnlyThePageSizesTheEngineMakesHaveALayout)
{
    const struct {
        int asked;
        size_t made;
    } cases[] = {{1024, 4096}, {2048, 4096}, {4096, 4096}, {8192, 8192}, {32768, 16384}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        TTempDir dir;
        const std::string path = dir.File("size.fdb");
        CreateTestDatabaseOfPageSize(path, c.asked).reset();
        const std::string bytes = EngineFileBytes(path);
        const std::optional<TPageLayout> layout = TPageLayout::OfHeader(
            reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        ASSERT_TRUE(layout.has_value());
        EXPECT_EQ(layout->PageSize, c.made);
    }
    for (const size_t other : {0, 512, 1024, 2048, 4095, 32768, 65536})
        EXPECT_FALSE(TPageLayout::Of(other).has_value()) << other;
}

// A table filled past two pointer pages, a row a data page: every full pointer page names as
// many data pages as the layout says, each data page carries its place as the pointer pages
// give it, and each slot's marks, where the layout puts them, say what the data page's own flags
// say. A page marked empty there is one the engine's read of the table passes by.
TEST_P(PageLayoutTest, APointerPageNamesAndMarksItsDataPagesWhereTheLayoutSays)
{
    const std::optional<TPageLayout> layout = TPageLayout::Of(static_cast<size_t>(GetParam()));
    ASSERT_TRUE(layout.has_value());
    const size_t pageSize = layout->PageSize;
    const size_t rows = 2 * layout->DataPagesPerPointer + 20;
    {
        std::unique_ptr<TDBDatabase> db = CreateTestDatabaseOfPageSize(path, GetParam());
        ExecuteSqlScript(*db, "CREATE TABLE FILLED (ID INTEGER, S VARCHAR(12000) CHARACTER SET "
                              "OCTETS);");
        TDBTransaction t(*db);
        t.Start();
        // No runs of a byte for the engine to pack: more than half a page a row.
        t.ExecuteImmediate(Format("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < %zu) "
                                  "DO BEGIN INSERT INTO FILLED VALUES (:I, RPAD('', %zu, 'ab')); "
                                  "I = I + 1; END END",
                                  rows, pageSize * 6 / 10));
        t.Commit();
    }
    std::string bytes = EngineFileBytes(path);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::map<uint32_t, size_t> pointers;  // the table's pointer pages by their place
    uint16_t relation = 0;
    for (size_t at = 0; at + pageSize <= bytes.size(); at += pageSize)
        if (data[at] == Ods::kPointerPage &&
            Ods::Get<uint16_t>(data + at, Ods::kPointerRelationAt) >= 128) {
            relation = Ods::Get<uint16_t>(data + at, Ods::kPointerRelationAt);
            pointers[Ods::Get<uint32_t>(data + at, Ods::kPointerSequenceAt)] = at;
        }
    ASSERT_EQ(pointers.size(), 3u) << "the rows take two pointer pages and part of a third";
    size_t named = 0, full = 0, notFull = 0;
    for (const auto& [sequence, at] : pointers) {
        SCOPED_TRACE(sequence);
        const unsigned char* pointer = data + at;
        const size_t count = Ods::Get<uint16_t>(pointer, Ods::kPointerCountAt);
        if (sequence + 1 < pointers.size())
            EXPECT_EQ(count, layout->DataPagesPerPointer);
        else
            EXPECT_LT(count, layout->DataPagesPerPointer);
        for (size_t slot = 0; slot < count; ++slot) {
            const auto number = Ods::Get<uint32_t>(pointer, Ods::kPointerPagesAt + 4 * slot);
            if (number == 0)
                continue;
            ASSERT_LE(uint64_t{number} * pageSize + pageSize, bytes.size());
            const unsigned char* page = data + uint64_t{number} * pageSize;
            ASSERT_EQ(page[0], Ods::kDataPage) << "slot " << slot;
            EXPECT_EQ(Ods::Get<uint16_t>(page, Ods::kDataRelationAt), relation);
            EXPECT_EQ(Ods::Get<uint32_t>(page, Ods::kDataSequenceAt),
                      sequence * layout->DataPagesPerPointer + slot)
                << "slot " << slot;
            const unsigned char marks = pointer[layout->PointerMarkAt(slot)];
            const bool pageFull = (page[Ods::kPageFlagsAt] & Ods::kDataFull) != 0;
            EXPECT_EQ((marks & Ods::kMarkFull) != 0, pageFull) << "slot " << slot;
            ++named;
            ++(pageFull ? full : notFull);
        }
    }
    EXPECT_GE(named, rows);
    EXPECT_GT(full, 0u);
    EXPECT_GT(notFull, 0u) << "the marks' place is shown by pages of both kinds";

    // The engine's own read passes by the page of the second pointer page's first slot once it
    // is marked empty where the layout says: that row is missing from the count.
    const size_t second = pointers.at(1);
    bytes[second + layout->PointerMarkAt(0)] = static_cast<char>(Ods::kMarkEmpty);
    {
        std::ofstream out(path, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(static_cast<std::streamoff>(second + layout->PointerMarkAt(0)));
        out.put(static_cast<char>(Ods::kMarkEmpty));
        ASSERT_TRUE(out.flush());
    }
    TDBDatabase db;
    db.SetDatabaseName(path);
    db.SetUserName(kTestUser);
    db.Connect();
    EXPECT_EQ(CountRows(db, "SELECT COUNT(*) FROM FILLED"), static_cast<int64_t>(rows) - 1);
}

// Transactions past the first inventory page: the engine lists its second page where the check
// finds it, and the state of each transaction lies at the slot the layout gives it, one that
// runs marked active, one that committed after it marked committed.
TEST_P(PageLayoutTest, AnInventoryPageHoldsTheTransactionsTheLayoutSays)
{
    const std::optional<TPageLayout> layout = TPageLayout::Of(static_cast<size_t>(GetParam()));
    ASSERT_TRUE(layout.has_value());
    const uint64_t perPage = layout->TransactionsPerInventory;
    {
        std::unique_ptr<TDBDatabase> db = CreateTestDatabaseOfPageSize(path, GetParam());
        ExecuteSqlScript(*db, "CREATE TABLE WRITTEN (ID INTEGER);");
        TDBTransaction t(*db);
        t.Start();
        t.ExecuteImmediate(Format("EXECUTE BLOCK AS DECLARE I INTEGER = 0; DECLARE X INTEGER; "
                                  "BEGIN WHILE (I < %llu) DO BEGIN IN AUTONOMOUS TRANSACTION DO X "
                                  "= 1; I = I + 1; END END",
                                  (unsigned long long)(perPage + 50)));
        t.Commit();
    }
    SetDatabaseForcedWrites(path, kTestUser, true);  // each commit's inventory page on the disk
    TDBDatabase db;
    db.SetDatabaseName(path);
    db.SetUserName(kTestUser);
    db.Connect();
    const auto numberOf = [&](TDBTransaction& t) {
        TDBQuery q(db, t);
        q.SetSQL("SELECT CURRENT_TRANSACTION FROM RDB$DATABASE");
        q.Open();
        return static_cast<uint64_t>(q.Field(0).AsInt64());
    };
    TDBTransaction running(db);
    running.Start();
    const uint64_t active = numberOf(running);
    TDBTransaction after(db);
    after.Start();
    const uint64_t committed = numberOf(after);
    after.ExecuteImmediate("INSERT INTO WRITTEN VALUES (1)");  // its commit goes to the disk
    after.Commit();
    ASSERT_GT(active, perPage) << "on the second inventory page";
    ASSERT_GT(committed, active);

    const std::string bytes = EngineFileBytes(path);
    const THeaderCheck check = CheckHeaderTransaction(FileBytesOf(bytes), true);
    running.Rollback();
    db.Disconnect();
    ASSERT_EQ(check.Verdict, THeaderCheck::TVerdict::Sound) << check.Why;
    EXPECT_GE(check.Killed, 1u) << "the running one, as a kill would leave it";
    EXPECT_TRUE(check.States.MayBeKilled(active));
    EXPECT_FALSE(check.States.MayBeKilled(committed));
    // The block's own, committed, on either side of the page's end.
    EXPECT_FALSE(check.States.MayBeKilled(perPage - 10));
    EXPECT_FALSE(check.States.MayBeKilled(perPage + 10));

    const std::optional<TTransactionMarks> marks = ReadTransactionMarks(EngineFileBytes(path));
    ASSERT_TRUE(marks.has_value());
    EXPECT_EQ(marks->InventoryEnd, 2 * perPage);
    EXPECT_GE(marks->InventoryHigh, committed);
    EXPECT_FALSE(marks->HeaderBehind()) << marks->Text();
}

}  // namespace

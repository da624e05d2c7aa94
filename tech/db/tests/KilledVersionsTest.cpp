// The record versions of a transaction a killed engine left, taken out before a new blob can
// take the number a dying row names (testing/KilledWrites.h makes the file a kill amid work
// leaves: the dying rows' page named by the table's pointer page, or marked empty there).

#include "DBTestSupport.h"

#include "tech/db/DBConnection.h"
#include "tech/db/DBKilledRecords.h"
#include "tech/db/DBKilledVersions.h"
#include "testing/KilledWrites.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <tuple>
#include <set>
#include <string>
#include <vector>

namespace {

// A database of the page size with the table filled past its first pointer page, made once a
// page size for the suite.
std::string FilledKilledBase(int pageSize)
{
    static TTempDir dir;
    static std::map<int, std::string> made;
    std::string& path = made[pageSize];
    if (!path.empty())
        return path;
    const std::string file = dir.File("base" + std::to_string(pageSize) + ".fdb");
    CreateTestDatabaseOfPageSize(file, pageSize).reset();
    AddKilledTable(file);
    path = file;
    return path;
}

using TKilledCase = std::tuple<int, TKilledRowsPage>;

std::string KilledCaseName(const ::testing::TestParamInfo<TKilledCase>& param)
{
    return std::to_string(std::get<0>(param.param)) +
           (std::get<1>(param.param) == TKilledRowsPage::Named ? "Named" : "MarkedEmpty");
}

class KilledVersionsTest : public ::testing::TestWithParam<TKilledCase> {
protected:
    void SetUp() override
    {
        const std::string base = FilledKilledBase(std::get<0>(GetParam()));
        ASSERT_FALSE(base.empty());
        std::filesystem::copy_file(base, path);
        LeaveKilledWrites(OX_KILLED_WRITER, path, RowsPage(), &killed);
    }
    static TKilledRowsPage RowsPage() { return std::get<1>(GetParam()); }

    TTempDir dir;
    const std::string path = dir.File("killed.fdb");
    TKilledFile killed;
};

INSTANTIATE_TEST_SUITE_P(PageSizes, KilledVersionsTest,
                         ::testing::Combine(::testing::Values(4096, 8192, 16384),
                                            ::testing::Values(TKilledRowsPage::Named,
                                                              TKilledRowsPage::MarkedEmpty)),
                         KilledCaseName);

TEST_P(KilledVersionsTest, TheCheckCountsTheTransactionsAKilledEngineLeftActive)
{
    THeaderCheck check;
    const std::string note = MendHeaderTransaction(path, &check);
    EXPECT_EQ(check.Killed, 1u) << note;
    // An engine that opened the file once marks them dead: nothing is left to count.
    {
        TDBConnection c(nullptr, "", KilledFileParams(path), false);
        c.Open();
    }
    MendHeaderTransaction(path, &check);
    EXPECT_EQ(check.Killed, 0u);
}

// Left in the file, the engine hands the dying blobs' numbers to new blobs, and its garbage
// collection of the dying rows deletes those: the fault the program's start prevents. (Where the
// rows' page is marked empty, what follows depends on whether new rows land there; the test of a
// read of the table shows its fault.)
class KilledVersionsNamedTest : public KilledVersionsTest {};

INSTANTIATE_TEST_SUITE_P(PageSizes, KilledVersionsNamedTest,
                         ::testing::Combine(::testing::Values(4096, 8192, 16384),
                                            ::testing::Values(TKilledRowsPage::Named)),
                         KilledCaseName);

TEST_P(KilledVersionsNamedTest, LeftInTheFileTheyDeleteTheBlobsThatTakeTheirNumbers)
{
    const std::vector<std::string> faults = FaultsAfterNewRows(path, killed);
    ASSERT_FALSE(faults.empty()) << "the file no longer shows the engine's fault: the tests of "
                                    "the removal exercise nothing";
    // Whoever meets it is told which file needs which repair.
    EXPECT_NE(faults.front().find("The database \"" + path +
                                  "\" is damaged and needs the engine's repair"),
              std::string::npos)
        << faults.front();
}

// Every committed row of the table, as a read of the whole table finds them (a page marked empty
// is one it does not visit).
int RowsAReadOfTheTableFinds(const std::string& path)
{
    TDBConnection c(nullptr, "", KilledFileParams(path), false);
    c.StartTransaction();
    auto all = c.NewQuery();
    all->SetSQL("SELECT COUNT(*) FROM KILLED_ROWS WHERE ID + 0 >= 0");
    all->Open();
    const int rows = all->Field(0).AsInt32();
    all.reset();
    c.Commit();
    return rows;
}

TEST_P(KilledVersionsTest, TakenOutFirstTheyLeaveEveryNewBlobItsOwn)
{
    const int reachable = KilledRowsLeft(path, killed);
    ASSERT_GT(reachable, 0);
    // What the engine's validation finds in the file as the kill left it (on a copy: the
    // validation's attachment marks the dying transaction dead).
    const std::string copy = dir.File("validated.fdb");
    std::filesystem::copy_file(path, copy);
    const std::vector<std::string> validatedBefore = KilledFileValidation(copy);
    const TKilledVersionsRemoval removal = RemoveKilledVersions(path, KilledFileParams(path));
    ASSERT_EQ(removal.Found.Notes.size(), 1u);
    const std::string& mend = removal.Found.Notes[0];
    if (RowsPage() == TKilledRowsPage::MarkedEmpty)
        EXPECT_NE(mend.find(": 1 data pages that a killed engine left marked empty hold records, "
                            "marked as they are ("),
                  std::string::npos)
            << mend;
    else
        EXPECT_NE(mend.find(": sound, no data page marked empty holds records ("),
                  std::string::npos)
            << mend;
    EXPECT_EQ(removal.Found.Killed, 1u);
    EXPECT_TRUE(removal.Found.Read);
    // The file read once, whole, and the engine sent to the dying rows it can reach alone.
    EXPECT_EQ(removal.Found.BytesRead, std::filesystem::file_size(path));
    EXPECT_EQ(removal.Visited, static_cast<size_t>(reachable));
    EXPECT_EQ(removal.Tables, 1);
    EXPECT_EQ(KilledRowsLeft(path, killed), 0);
    for (const std::string& line : KilledFileValidation(path))
        EXPECT_NE(std::find(validatedBefore.begin(), validatedBefore.end(), line),
                  validatedBefore.end())
            << "the validation finds what it did not before: " << line;
    EXPECT_EQ(FaultsAfterNewRows(path, killed), std::vector<std::string>{});
}

// The engine's own tools, opened first, mark the killed transaction dead: the header check counts
// none, and its rows are still there. The removal takes dead ones too.
TEST_P(KilledVersionsTest, RowsOfATransactionAnotherEngineMarkedDeadAreTakenOutToo)
{
    {
        TDBConnection opened(nullptr, "", KilledFileParams(path), false);
        opened.Open();
    }
    const int reachable = KilledRowsLeft(path, killed);
    ASSERT_GT(reachable, 0);
    THeaderCheck check;
    MendHeaderTransaction(path, &check);
    ASSERT_EQ(check.Killed, 0u);
    const TKilledVersionsRemoval removal = RemoveKilledVersions(path, KilledFileParams(path));
    EXPECT_EQ(removal.Visited, static_cast<size_t>(reachable));
    EXPECT_EQ(KilledRowsLeft(path, killed), 0);
    EXPECT_EQ(FaultsAfterNewRows(path, killed), std::vector<std::string>{});
}

// Nothing the inventory marks active or dead: the file is not read and the engine not opened.
TEST(KilledVersionsNoneTest, AFileWithoutSuchTransactionsIsNotRead)
{
    TTempDir dir;
    const std::string path = dir.File("sound.fdb");
    CreateTestDatabase(path, "CREATE TABLE T (ID INTEGER);");
    const std::string before = ReadFileAtMost(path, int64_t{1} << 32, "too large");
    const TKilledVersionsRemoval removal = RemoveKilledVersions(path, KilledFileParams(path));
    EXPECT_TRUE(removal.Found.Done);
    EXPECT_FALSE(removal.Found.Read);
    EXPECT_EQ(removal.Visited, 0u);
    EXPECT_TRUE(ReadFileAtMost(path, int64_t{1} << 32, "too large") == before);
}

// A page marked empty is one no read of the table visits: without the pointer page mended, a read
// of the table leaves the dying rows there.
TEST(KilledVersionsMarkedEmptyTest, AReadOfTheTableMissesTheRowsOfAPageMarkedEmpty)
{
    TTempDir dir;
    const std::string path = dir.File("killed.fdb");
    CreateTestDatabase(path);
    TKilledFile killed;
    LeaveKilledWrites(OX_KILLED_WRITER, path, TKilledRowsPage::MarkedEmpty, &killed);
    const int before = KilledRowsLeft(path, killed, true);
    ASSERT_GT(before, 0);
    EXPECT_EQ(RowsAReadOfTheTableFinds(path), 0);
    EXPECT_EQ(KilledRowsLeft(path, killed, true), before);
}

// The key a record version is fetched by is the engine's own: for each page size, every row's
// key from its page and line finds that row.
TEST(KilledVersionsKeyTest, ARecordsKeyFromItsPageAndLineIsTheEnginesOwn)
{
    for (const int pageSize : {4096, 8192, 16384}) {
        SCOPED_TRACE(pageSize);
        TTempDir dir;
        const std::string path = dir.File("keys.fdb");
        {
            std::unique_ptr<TDBDatabase> db = CreateTestDatabaseOfPageSize(path, pageSize);
            TDBTransaction t(*db);
            t.Start();
            t.ExecuteImmediate("CREATE TABLE KEYED (ID INTEGER, S VARCHAR(60))");
            t.Commit();
            t.Start();
            t.ExecuteImmediate("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 3000) DO "
                               "BEGIN INSERT INTO KEYED VALUES (:I, LPAD('', MOD(:I, 60), 'x')); "
                               "I = I + 1; END END");
            t.Commit();
        }
        const std::string bytes = ReadFileAtMost(path, int64_t{1} << 32, "too large");
        std::vector<TKilledRecord> records;
        uint16_t relation = 0;
        for (size_t at = 0; at + pageSize <= bytes.size(); at += pageSize) {
            const char* page = bytes.data() + at;
            uint16_t owner = 0, slots = 0;
            std::memcpy(&owner, page + 20, 2);
            std::memcpy(&slots, page + 22, 2);
            if (page[0] != 5 || owner < 128)
                continue;
            relation = owner;
            TKilledRecord record;
            record.Relation = owner;
            record.Page = static_cast<uint32_t>(at / pageSize);
            std::memcpy(&record.Sequence, page + 16, 4);
            for (uint16_t line = 0; line < slots; ++line) {
                uint16_t length = 0;
                std::memcpy(&length, page + 26 + 4 * line, 2);
                record.Line = line;
                if (length != 0)
                    records.push_back(record);
            }
        }
        ASSERT_EQ(records.size(), 3000u);
        ASSERT_GT(records.back().Sequence, 2u) << "the rows take a few pages";
        TDBConnection c(nullptr, "", KilledFileParams(path), false);
        c.StartTransaction();
        auto q = c.NewQuery();
        q->SetSQL("SELECT ID FROM KEYED WHERE RDB$DB_KEY = :K");
        std::set<int> found;
        for (const TKilledRecord& record : records) {
            q->Param("K").SetBlob(RecordKey(pageSize, record));
            q->Open();
            if (!q->Eof())
                found.insert(q->Field(0).AsInt32());
            q->Close();
        }
        c.Commit();
        EXPECT_EQ(found.size(), 3000u) << "relation " << relation;
    }
}

}  // namespace

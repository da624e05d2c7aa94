// The record versions of a transaction a killed engine left, taken out before a new blob can
// take the number a dying row names (testing/KilledWrites.h makes the file a kill amid work
// leaves: the dying rows' page named by the table's pointer page, or marked empty there).

#include "DBTestSupport.h"

#include "tech/db/DBConnection.h"
#include "tech/db/DBFileMarks.h"
#include "tech/db/DBKilledVersions.h"
#include "testing/KilledWrites.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class KilledVersionsTest : public ::testing::TestWithParam<TKilledRowsPage> {
protected:
    void SetUp() override
    {
        CreateTestDatabase(path);
        LeaveKilledWrites(OX_KILLED_WRITER, path, GetParam(), &killed);
    }

    TTempDir dir;
    const std::string path = dir.File("killed.fdb");
    TKilledFile killed;
};

INSTANTIATE_TEST_SUITE_P(RowsPage, KilledVersionsTest,
                         ::testing::Values(TKilledRowsPage::Named, TKilledRowsPage::MarkedEmpty));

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
// collection of the dying rows deletes those: the fault the program's start prevents.
TEST_P(KilledVersionsTest, LeftInTheFileTheyDeleteTheBlobsThatTakeTheirNumbers)
{
    const std::vector<std::string> lost = NewRowsThatLoseTheirBlobs(path);
    ASSERT_FALSE(lost.empty()) << "the file no longer shows the engine's fault: the tests of "
                                  "the removal exercise nothing";
    // Whoever meets it is told which file needs which repair.
    EXPECT_NE(lost.front().find("The database \"" + path +
                                "\" is damaged and needs the "
                                "engine's repair (gfix -mend, then a backup and restore)"),
              std::string::npos)
        << lost.front();
}

TEST_P(KilledVersionsTest, TakenOutFirstTheyLeaveEveryNewBlobItsOwn)
{
    const std::string mend = MendPointerPages(path);
    if (GetParam() == TKilledRowsPage::MarkedEmpty)
        EXPECT_NE(mend.find(": 1 data pages that a killed engine left marked empty hold records, "
                            "marked as they are ("),
                  std::string::npos)
            << mend;
    else
        EXPECT_NE(mend.find(": sound, no data page marked empty holds records ("),
                  std::string::npos)
            << mend;
    const TKilledVersionsRemoval removal = RemoveKilledVersions(KilledFileParams(path));
    EXPECT_GT(removal.Tables, 1);  // the system's tables too
    EXPECT_EQ(KilledRowsLeft(path, killed), 0);
    EXPECT_EQ(NewRowsThatLoseTheirBlobs(path), std::vector<std::string>{});
}

// A page marked empty is one no read of the table visits: without the pointer page mended,
// reading every table leaves the dying rows there.
TEST(KilledVersionsMarkedEmptyTest, AReadOfEveryTableMissesTheRowsOfAPageMarkedEmpty)
{
    TTempDir dir;
    const std::string path = dir.File("killed.fdb");
    CreateTestDatabase(path);
    TKilledFile killed;
    LeaveKilledWrites(OX_KILLED_WRITER, path, TKilledRowsPage::MarkedEmpty, &killed);
    const int before = KilledRowsLeft(path, killed);
    ASSERT_GT(before, 0);
    RemoveKilledVersions(KilledFileParams(path));
    EXPECT_EQ(KilledRowsLeft(path, killed), before);
}

}  // namespace

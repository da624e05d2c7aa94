// The record versions of a transaction a killed engine left, taken out before a new blob can
// take the number a dying row names (testing/KilledWrites.h makes the file a kill amid work
// leaves).

#include "DBTestSupport.h"

#include "tech/db/DBConnection.h"
#include "tech/db/DBFileMarks.h"
#include "tech/db/DBKilledVersions.h"
#include "testing/KilledWrites.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class KilledVersionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CreateTestDatabase(path);
        LeaveKilledWrites(OX_KILLED_WRITER, path);
    }

    TTempDir dir;
    const std::string path = dir.File("killed.fdb");
};

TEST_F(KilledVersionsTest, TheCheckCountsTheTransactionsAKilledEngineLeftActive)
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
TEST_F(KilledVersionsTest, LeftInTheFileTheyDeleteTheBlobsThatTakeTheirNumbers)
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

TEST_F(KilledVersionsTest, TakenOutFirstTheyLeaveEveryNewBlobItsOwn)
{
    const TKilledVersionsRemoval removal = RemoveKilledVersions(KilledFileParams(path));
    EXPECT_GT(removal.Tables, 1);  // the system's tables too
    EXPECT_EQ(KilledRowsLeft(path), 0);
    EXPECT_EQ(NewRowsThatLoseTheirBlobs(path), std::vector<std::string>{});
}

}  // namespace

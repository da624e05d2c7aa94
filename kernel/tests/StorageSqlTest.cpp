// Every statement of the object store prepares against the template database, and the plans
// that the store relies on use the indexes they name.

#include <gtest/gtest.h>

#include <filesystem>

#include "kernel/StorageSql.h"
#include "kernel/tests/KernelTestSupport.h"
#include "tech/db/DBConnection.h"
#include "tech/db/DBQuery.h"

namespace {

// Prepares the object store's SQL against a private copy of the template database and checks the
// optimizer's answers. SetUp copies the template into a temporary directory, connects and opens a
// transaction; TearDown rolls it back, so nothing outlives a test. PlanOf turns a statement into
// its plan or into a text starting with "error: ", which lets both database tests compare plain
// strings. The last test uses no database and looks only at generated text.
class StorageSqlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string path = dir.File("master.oxeldb");
        std::filesystem::copy_file(OX_DB_TEMPLATE_FILE, path);
        connection = std::make_unique<TDBConnection>(
            nullptr, "", std::vector<std::string>{"DBPath=" + path, "DBUserName=OXEL"}, true);
        connection->StartTransaction();
    }
    void TearDown() override
    {
        connection->Rollback();
        connection.reset();
    }

    // The optimizer's plan, or the preparation's error.
    std::string PlanOf(const std::string& sql)
    {
        auto query = connection->NewQuery();
        query->SetSQL(sql);
        try {
            query->Prepare();
            return query->Plan();
        } catch (const Exception& e) {
            return "error: " + e.Message();
        }
    }

    // Declared before the connection, so it is destroyed after it, even when a test ends without
    // reaching the reset in TearDown.
    TTempDir dir;
    std::unique_ptr<TDBConnection> connection;
};

TEST_F(StorageSqlTest, EveryStatementPrepares)
{
    for (const std::string& sql : storagesql::AllStatements())
        EXPECT_EQ(PlanOf(sql).rfind("error: ", 0), std::string::npos) << sql << "\n" << PlanOf(sql);
}

TEST_F(StorageSqlTest, ForcedAndExpectedPlansUseTheirIndexes)
{
    using namespace storagesql;
    // Statement, and texts its plan must contain.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {kListChildren, {"O INDEX (IDX_OBJECTS_NAME_U)", "C INDEX (PK_CELLS_CELL_ID)"}},
        {AclRow(1, false), {"SORT", "FK_OBJECT_ACL_OBJECT_ID", "FK_OBJECT_ACL_SID"}},
        {AclRow(8, true), {"SORT", "FK_OBJECT_ACL_OBJECT_ID", "FK_OBJECT_ACL_SID"}},
        {kChildrenByID, {"SORT", "IDX_OBJECTS_NAME_U"}},
        {kChildByName, {"IDX_OBJECTS_NAME_U"}},
        {kObjectRow, {"PK_OBJECTS", "PK_CELLS_CELL_ID"}},
        {kCellByHash, {"IDX_CELLS_HASH"}},
        {kCellSharedWith, {"FK_OBJECTS_CELL_ID"}},
        {kHasSecuredChild, {"IDX_OBJECTS_NAME_U"}},
    };
    for (const auto& [sql, parts] : cases) {
        const std::string plan = PlanOf(sql);
        for (const std::string& part : parts)
            EXPECT_NE(plan.find(part), std::string::npos) << sql << "\nplan: " << plan;
        // NATURAL in a plan means a scan of the whole table, so a plan may not mix one with the
        // expected indexes.
        EXPECT_EQ(plan.find("NATURAL"), std::string::npos) << sql << "\nplan: " << plan;
    }
}

TEST(StorageSqlText, SIDListsComeInPowersOfTwo)
{
    using storagesql::SIDSlots;
    // The count rounds up to a power of two: 3 gives 4, 4 stays 4, 5 gives 8. Zero still gives 1,
    // so the IN list is never empty.
    EXPECT_EQ(SIDSlots(0), 1u);
    EXPECT_EQ(SIDSlots(1), 1u);
    EXPECT_EQ(SIDSlots(3), 4u);
    EXPECT_EQ(SIDSlots(4), 4u);
    EXPECT_EQ(SIDSlots(5), 8u);
    const std::string sql = storagesql::AclRow(4, false);
    EXPECT_NE(sql.find("SID IN (:S0, :S1, :S2, :S3)"), std::string::npos) << sql;
}

}  // namespace

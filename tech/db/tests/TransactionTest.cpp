// Transactions, savepoints and attachments going away under prepared statements.

#include "DBTestSupport.h"

#include "tech/db/DBError.h"
#include "tech/db/DBQuery.h"

#include <gtest/gtest.h>

namespace {

// Every case runs on a file of the engine in this process and on the private server.
class TransactionTest : public ::testing::TestWithParam<TDBBackend> {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp, and gtest then leaves out the test body, so no case runs
        // with db_ still null.
        if (!place_.SkipReason().empty())
            GTEST_SKIP() << place_.SkipReason();
        // Each case gets its own fixture and a newly created, empty R, so the row counts below are
        // absolute.
        db_ = CreateTestDatabase(
            place_, kName, "CREATE TABLE R (ID INTEGER NOT NULL PRIMARY KEY, S VARCHAR(10));");
    }

    // Runs one statement in a transaction of its own.
    void Exec(const std::string& sql)
    {
        TDBTransaction t(*db_);
        t.Start();
        t.ExecuteImmediate(sql);
        t.Commit();
    }
    // Counts in a transaction of its own, so rows another transaction has not committed stay out
    // of the result. Nothing is committed here: on return q goes first, then t, whose destructor
    // rolls back.
    static int64_t Count(TDBDatabase& db)
    {
        TDBTransaction t(db);
        t.Start();
        TDBQuery q(db, t);
        q.SetSQL("SELECT COUNT(*) FROM R");
        q.Open();
        return q.Field(0).AsInt64();
    }

    static constexpr const char* kName = "tr.fdb";
    // Declared before db_ so that it is destroyed after it: the connection is gone before the
    // place it lives in.
    TDBTestPlace place_{GetParam()};
    std::unique_ptr<TDBDatabase> db_;
};

INSTANTIATE_TEST_SUITE_P(DB, TransactionTest, ::testing::ValuesIn(AllDBBackends()),
                         TDBBackendTestName());

TEST_P(TransactionTest, RolledBackRowsAreGoneCommittedRowsStay)
{
    TDBTransaction t(*db_);
    t.Start();
    t.ExecuteImmediate("INSERT INTO R VALUES (1, 'a')");
    t.Rollback();
    EXPECT_EQ(Count(*db_), 0);

    // The same object starts again after its rollback, and the same key 1 goes in again. Had the
    // first row survived, the primary key would refuse this insert.
    t.Start();
    t.ExecuteImmediate("INSERT INTO R VALUES (1, 'a')");
    t.Commit();
    EXPECT_FALSE(t.Active());
    EXPECT_EQ(Count(*db_), 1);

    // A transaction object left active is rolled back when it goes away.
    {
        TDBTransaction open(*db_);
        open.Start();
        open.ExecuteImmediate("INSERT INTO R VALUES (2, 'b')");
    }
    EXPECT_EQ(Count(*db_), 1);
}

TEST_P(TransactionTest, SavepointUndoesOnlyWhatFollowedIt)
{
    TDBTransaction t(*db_);
    t.Start();
    t.ExecuteImmediate("INSERT INTO R VALUES (1, 'before')");
    t.ExecuteImmediate("SAVEPOINT SP1");
    t.ExecuteImmediate("INSERT INTO R VALUES (2, 'after')");
    t.ExecuteImmediate("ROLLBACK TO SAVEPOINT SP1");
    // Rolling back to a savepoint keeps the savepoint itself, so SP1 still exists here and can be
    // released. Row 1 was stored before it and row 2 after it, so only ID 1 is left to commit.
    t.ExecuteImmediate("RELEASE SAVEPOINT SP1");
    t.Commit();
    TDBTransaction check(*db_);
    check.Start();
    TDBQuery q(*db_, check);
    q.SetSQL("SELECT ID FROM R");
    q.Open();
    ASSERT_FALSE(q.Eof());
    EXPECT_EQ(q.Field(0).AsInt32(), 1);
    q.Next();
    EXPECT_TRUE(q.Eof());
}

TEST_P(TransactionTest, NoWaitConflictFailsAtOnce)
{
    Exec("INSERT INTO R VALUES (1, 'a')");
    TDBDatabase other;
    place_.Configure(other, kName);
    other.Connect();
    TDBTransaction t1(*db_), t2(other);
    t1.Start();
    t2.Start();
    t1.ExecuteImmediate("UPDATE R SET S = 'one' WHERE ID = 1");
    try {
        // t1 holds its change to row 1 uncommitted and commits only further down on this same
        // thread. If t2 waited for it, the test would hang, so the default options have to give an
        // error instead.
        t2.ExecuteImmediate("UPDATE R SET S = 'two' WHERE ID = 1");
        ADD_FAILURE() << "no conflict";
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(e.HasCode(kDBDeadlock) || e.HasCode(kDBLockConflict)) << e.Message();
    }
    t1.Commit();
}

TEST_P(TransactionTest, MisuseIsReportedNotCrashed)
{
    TDBTransaction t(*db_);
    EXPECT_THROW(t.ExecuteImmediate("INSERT INTO R VALUES (1, 'a')"), EDatabaseError);
    // Two kinds of error are told apart: running SQL without an active transaction gives
    // EDatabaseError, while calling Commit or Start in the wrong state gives EAssertionFailed.
    EXPECT_THROW(t.Commit(), EAssertionFailed);
    TDBQuery q(*db_, t);
    q.SetSQL("SELECT ID FROM R");
    EXPECT_THROW(q.Open(), EDatabaseError);  // transaction not active
    t.Start();
    EXPECT_THROW(t.Start(), EAssertionFailed);
    // The refused second Start must leave the first one's transaction running, since this call
    // ends it.
    t.Rollback();
}

TEST_P(TransactionTest, DisconnectEndsTransactionsAndStatementsPrepareAgain)
{
    Exec("INSERT INTO R VALUES (1, 'a')");
    TDBDatabase db;
    place_.Configure(db, kName);
    db.Connect();
    TDBTransaction t(db);
    TDBQuery q(db, t);
    q.SetSQL("SELECT S FROM R WHERE ID = :ID");
    q.Param("ID").SetInt32(1);
    t.Start();
    // Left uncommitted on purpose: if the disconnect committed it, the count through the fixture's
    // own connection would be 2, not 1.
    t.ExecuteImmediate("INSERT INTO R VALUES (2, 'b')");
    q.Open();
    EXPECT_TRUE(q.Prepared());

    db.Disconnect();  // rolls back, frees the statement
    EXPECT_FALSE(t.Active());
    EXPECT_FALSE(q.Prepared());
    EXPECT_EQ(Count(*db_), 1);

    db.Connect();
    t.Start();
    q.Open();  // prepared again on the new attachment, parameters kept
    // ID was set to 1 once, before the disconnect, so reading "a" shows that the value outlived
    // the statement.
    EXPECT_EQ(q.Field(0).AsString(), "a");
    t.Commit();
}

TEST_P(TransactionTest, ObjectsOutlivingTheirDatabaseFailCleanly)
{
    // Held by pointers because locals are destroyed in reverse order, which would never let the
    // database go before the transaction and query that use it. When the case ends, the
    // destructors of q and t also run without a database.
    auto db = std::make_unique<TDBDatabase>();
    place_.Configure(*db, kName);
    db->Connect();
    auto t = std::make_unique<TDBTransaction>(*db);
    auto q = std::make_unique<TDBQuery>(*db, *t);
    q->SetSQL("SELECT 1 FROM RDB$DATABASE");
    t->Start();
    q->Open();
    db.reset();
    EXPECT_FALSE(t->Active());
    EXPECT_THROW(q->Open(), EDatabaseError);
    EXPECT_THROW(t->Start(), EDatabaseError);
}

TEST(Database, CreateRefusesAnExistingFileAndDropRemovesIt)
{
    TTempDir dir;
    const std::string path = dir.File("a.fdb");
    auto db = CreateTestDatabase(path);
    TDBDatabase second;
    second.SetDatabaseName(path);
    second.SetUserName(kTestUser);
    EXPECT_THROW(second.CreateDatabase(), EDatabaseError);
    // Dropping both closes the connection and deletes the file, which the next two checks look at
    // separately.
    db->DropDatabase();
    EXPECT_FALSE(db->Connected());
    EXPECT_FALSE(std::filesystem::exists(path));

    TDBDatabase missing;
    missing.SetDatabaseName(dir.File("missing.fdb"));
    EXPECT_THROW(missing.Connect(), EDatabaseError);
    EXPECT_FALSE(missing.Connected());
    TDBDatabase unnamed;
    EXPECT_THROW(unnamed.Connect(), EDatabaseError);
}

}  // namespace

TEST(Database, ServerNameGoesToTheNetwork)
{
    // Port 1 on the loopback address: nobody listens, the refusal comes back at once.
    TDBDatabase db;
    db.SetDatabaseName("127.0.0.1/1:/nowhere/master.oxeldb");
    db.SetUserName(kTestUser);
    db.SetPassword("x");
    try {
        db.Connect();
        ADD_FAILURE() << "connected";
    } catch (const EDatabaseError& e) {
        // A throw alone would prove little, as a missing local file also gives EDatabaseError in
        // the case above. ConnectionLost ties the failure to the network.
        EXPECT_TRUE(e.ConnectionLost()) << e.Message();
    }
    EXPECT_FALSE(db.Connected());
}

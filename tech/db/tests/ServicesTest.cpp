// The database services: the header statistics' two values, where the services run, and the
// statistics, read-only switch, backup and restore on a real database of each backend.

#include "DBTestSupport.h"

#include "tech/db/DBError.h"
#include "tech/db/DBServices.h"
#include "testing/ExceptionMessage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks how header statistics are read from plain text lines and how a database name is split
// into host and path, then runs the real services on both backends. The text tests need no
// database. The fixture builds a table with two rows, and its helpers send each call through the
// same split: the host goes to CreateDBServices, the bare path to the service method. In the main
// test the steps depend on each other: the backup is taken from the file just made read-only, and
// the restore reads that backup.
TEST(HeaderStatistics, NextTransaction)
{
    struct TCase {
        const char* what;
        std::vector<std::string> lines;
        int64_t expected;
    };
    // A missing or empty value gives 0, while a negative one gives 2147483647, the largest signed
    // 32-bit number, so the two cases stay apart. In the last row trimming turns the line into the
    // bare name, which no longer has the tab that must follow it.
    const TCase cases[] = {
        {"the threshold itself", {"\tNext transaction\t1717986918 "}, 1717986918},
        {"above the 32-bit range", {"Next transaction\t4294967296"}, 4294967296},
        {"a negative number counts as the limit", {"\tNext transaction\t-5"}, 2147483647},
        {"no such line", {"\tOldest transaction\t12", "\tAttributes\t\tforce write"}, 0},
        {"no lines", {}, 0},
        {"the first such line counts", {"Next transaction\t7", "Next transaction\t9"}, 7},
        {"tabs after the name", {"Next transaction\t\t\t42"}, 42},
        {"a blank instead of the tab is another line", {"Next transaction 42"}, 0},
        {"a longer name is another line", {"Next transactions\t42"}, 0},
        {"the name must start the line", {"Oldest Next transaction\t42"}, 0},
        {"trimmed, an empty value leaves no tab", {"\tNext transaction\t \t"}, 0},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(HeaderNextTransaction(c.lines), c.expected) << c.what;

    // The whole value has to be a number that fits: 1e9 is refused although it begins with a
    // digit, and twenty nines are beyond the 64-bit range. Searching backwards from position 0
    // finds the text only at the very start, so the result 0 means that the message begins with
    // it.
    for (const char* bad : {"Next transaction\tmany", "Next transaction\t1e9",
                            "Next transaction\t99999999999999999999"})
        EXPECT_EQ(MessageOf([&] { HeaderNextTransaction({bad}); })
                      .rfind("Invalid next "
                             "transaction number",
                             0),
                  0u)
            << bad;
}

TEST(HeaderStatistics, Attributes)
{
    // The blanks and tabs around the value are trimmed, the text inside it is kept. An empty value
    // and a missing line both give an empty string, so a caller cannot tell them apart.
    EXPECT_EQ(HeaderAttributes({"\tFlags\t\t\t0", "\tAttributes\t\tforce write, read only "}),
              "force write, read only");
    EXPECT_EQ(HeaderAttributes({"\tAttributes\t\t"}), "");
    EXPECT_EQ(HeaderAttributes({"\tFlags\t\t\t0"}), "");
}

TEST(ServiceDatabase, HostAndPath)
{
    struct TCase {
        const char* name;
        const char* host;
        const char* path;
    };
    const TCase cases[] = {
        {"/data/master.oxeldb", "", "/data/master.oxeldb"},
        {"./master.oxeldb", "", "./master.oxeldb"},
        {"master.oxeldb", "", "master.oxeldb"},
        {"db.example:/data/master.oxeldb", "db.example", "/data/master.oxeldb"},
        {"127.0.0.1/3051:/data/x.oxeldb", "127.0.0.1/3051", "/data/x.oxeldb"},
        {"inet://db.example/data/x.oxeldb", "inet://db.example", "data/x.oxeldb"},
    };
    for (const TCase& c : cases) {
        const TServiceDatabase place = SplitServiceDatabase(c.name);
        EXPECT_EQ(place.Host, c.host) << c.name;
        EXPECT_EQ(place.Path, c.path) << c.name;
    }
}

class DBServicesTest : public ::testing::TestWithParam<TDBBackend> {
protected:
    void SetUp() override
    {
        place_ = std::make_unique<TDBTestPlace>(GetParam());
        if (!place_->SkipReason().empty())
            GTEST_SKIP() << place_->SkipReason();
        CreateTestDatabase(*place_, "db.fdb",
                           "CREATE TABLE R (ID INTEGER NOT NULL PRIMARY KEY);\n"
                           "INSERT INTO R VALUES (1);\nINSERT INTO R VALUES (2);");
    }
    // The password is a parameter so that a test can pass a wrong one; host and user come from the
    // test place.
    std::unique_ptr<IDBServices> Services(const std::string& password) const
    {
        return CreateDBServices(SplitServiceDatabase(place_->Name("db.fdb")).Host,
                                place_->UserName(), password);
    }
    // The services get the host separately, so the file must be named without it.
    std::string Path(const std::string& name) const
    {
        return SplitServiceDatabase(place_->Name(name)).Path;
    }
    std::string Attributes(const std::string& name) const
    {
        return HeaderAttributes(Services(place_->Password())->HeaderStatistics(Path(name)));
    }

    std::unique_ptr<TDBTestPlace> place_;
};

TEST_P(DBServicesTest, StatisticsReadOnlyBackupAndRestore)
{
    const std::unique_ptr<IDBServices> services = Services(place_->Password());
    const std::vector<std::string> lines = services->HeaderStatistics(Path("db.fdb"));
    EXPECT_GT(HeaderNextTransaction(lines), 0);
    // Kept for the comparison after the restore, which must bring back these attributes and not
    // the read-only state set next.
    const std::string before = HeaderAttributes(lines);
    EXPECT_EQ(before.find("read only"), std::string::npos) << before;

    services->SetReadOnly(Path("db.fdb"));
    EXPECT_NE(Attributes("db.fdb").find("read only"), std::string::npos);

    std::vector<std::string> backup, restore;
    services->Backup(Path("db.fdb"), Path("db.fbk"),
                     [&](const std::string& line) { backup.push_back(line); });
    services->Restore(Path("db.fbk"), Path("db.rebuilt"),
                      [&](const std::string& line) { restore.push_back(line); });
    // The exact output is the engine's own affair; more than five lines is enough to show that
    // progress reaches the callback.
    EXPECT_GT(backup.size(), 5u);
    EXPECT_GT(restore.size(), 5u);
    // Read-write again, with its rows.
    EXPECT_EQ(Attributes("db.rebuilt"), before);
    TDBDatabase db;
    place_->Configure(db, "db.rebuilt");
    db.Connect();
    TDBTransaction t(db);
    t.Start();
    // This needs both table R from the backup and a file that takes writes; the key 3 is free
    // because the fixture inserted 1 and 2.
    t.ExecuteImmediate("INSERT INTO R VALUES (3)");
    t.Commit();
}

TEST_P(DBServicesTest, FailuresAreErrorsWithoutThePassword)
{
    const std::unique_ptr<IDBServices> services = Services(place_->Password());
    EXPECT_NE(MessageOf([&] { services->HeaderStatistics(Path("missing.fdb")); }),
              "<no exception>");
    // No line handler is given here, so the failure has to arrive as an exception.
    EXPECT_NE(MessageOf([&] { services->Backup(Path("missing.fdb"), Path("x.fbk"), {}); }),
              "<no exception>");
    // The embedded engine does not check passwords, so a wrong one can be tried on the server
    // alone.
    if (GetParam() == TDBBackend::Server) {
        const std::string wrong = "Wrong-" + place_->Password();
        const std::string message =
            MessageOf([&] { Services(wrong)->HeaderStatistics(Path("db.fdb")); });
        EXPECT_NE(message, "<no exception>");
        EXPECT_EQ(message.find(wrong), std::string::npos) << message;
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, DBServicesTest,
                         ::testing::Values(TDBBackend::Embedded, TDBBackend::Server),
                         [](const auto& p) { return DBBackendName(p.param); });

}  // namespace

// A database on a Firebird server: how its failures read, the password kept out of every text,
// and a connection that survives the server going away and coming back.

#include "DBTestSupport.h"

#include "tech/db/DBError.h"
#include "testing/FirebirdServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs the connection layer against a private Firebird server, on a small database that SetUp
// builds from this script. A failed attach is seen from two sides: a bare TDBDatabase gives the
// detailed text, while TDBConnection::StartTransaction hands its caller just kAccessError and
// writes the detail to the log. Two tests feed the same names and passwords through both sides and
// compare or search the texts. The last one stops and starts the server under an open connection,
// so the order of its steps matters.
const char* const kFormatSchema = "CREATE SEQUENCE GEN_FORMAT;\n"
                                  "ALTER SEQUENCE GEN_FORMAT RESTART WITH 1;\n"
                                  "CREATE TABLE R (ID INTEGER NOT NULL PRIMARY KEY);";

class DBServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        place_ = std::make_unique<TDBTestPlace>(TDBBackend::Server);
        if (!place_->SkipReason().empty())
            GTEST_SKIP() << place_->SkipReason();
        // Taken after the skip check. gtest runs TearDown even when SetUp skips, and server_ is
        // then still null, which is why TearDown tests it.
        server_ = place_->Server();
        CreateTestDatabase(*place_, "db.fdb", kFormatSchema);
    }
    void TearDown() override
    {
        if (server_)
            server_->Start();  // whatever a test did to it
    }

    std::vector<std::string> Params(const std::string& dbPath, const std::string& password)
    {
        // The path goes in as given, so a caller can put a host in front of it or name a file that
        // does not exist.
        return {"DBPath=" + dbPath, std::string("DBUserName=") + kTestUser,
                "DBPassword=" + password};
    }

    // The message of a failed attach.
    static std::string AttachFailure(const std::string& name, const std::string& password)
    {
        // The bare database object is used on purpose: a TDBConnection would replace the detailed
        // message with kAccessError.
        TDBDatabase db;
        db.SetDatabaseName(name);
        db.SetUserName(kTestUser);
        db.SetPassword(password);
        try {
            db.Connect();
        } catch (const EDatabaseError& e) {
            return e.Message();
        }
        // No expected message reads like this, so an attach that wrongly succeeds fails the
        // comparison and shows up in its output.
        return "(connected)";
    }

    // On success the transaction is left open, so a caller that goes on with the connection has to
    // end it.
    std::string StartError(TDBConnection& c)
    {
        try {
            c.StartTransaction();
        } catch (const Exception& e) {
            return e.Message();
        }
        return "(started)";
    }

    std::unique_ptr<TDBTestPlace> place_;
    TFirebirdServer* server_ = nullptr;
    TMemoryDBLog log_;
};

TEST_F(DBServerTest, ServerFailuresReadAsTheProgramsMessages)
{
    const std::string address = server_->Address();
    TTempDir outside;  // a folder the server may not open
    struct TCase {
        const char* what;
        std::string name;
        std::string password;
        std::string expected;
    };
    const std::string closed = "127.0.0.1/1";  // nobody listens on port 1
    const std::vector<TCase> cases{
        {"server not running", closed + ":" + place_->File("db.fdb"), server_->Password(),
         "The database server \"" + closed + "\" is not reachable."},
        {"wrong password", place_->Name("db.fdb"), "not-the-password",
         "The database server \"" + address +
             "\" refused the user \"OXEL\": wrong user name or password."},
        {"path outside the server's folder", server_->DatabaseName(outside.File("x.fdb")),
         server_->Password(),
         "The database server \"" + address + "\" may not open \"" + outside.File("x.fdb") + "\"."},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(AttachFailure(c.name, c.password), c.expected) << c.what;

        // Each case has a log of its own, because the whole list of lines is compared: one line
        // with the detail, and nothing beside it.
        TMemoryDBLog log;
        TDBConnection connection(&log, "[kernel] ", Params(c.name, c.password), true);
        EXPECT_EQ(StartError(connection), kAccessError) << c.what;
        EXPECT_EQ(log.lines,
                  std::vector<std::string>{"E [kernel] Error on transaction start: " + c.expected})
            << c.what;
    }
}

TEST_F(DBServerTest, PasswordStaysOutOfEveryLogLineAndErrorText)
{
    const std::string right = server_->Password();
    // The wrong password contains the right one, so a text that shows the wrong one fails both
    // searches below.
    const std::string wrong = "Wrong-" + right;
    TTempDir outside;
    std::vector<std::string> texts;
    // The server makes a client wait after a few failed logins: one attempt is enough.
    auto run = [&](const std::string& name, const std::string& password, bool attachToo = true) {
        TDBConnection c(&log_, "", Params(name, password), true);
        texts.push_back(StartError(c));
        // With the right password on db.fdb the start succeeds and leaves a transaction to end;
        // after a failed start there is none.
        if (c.InTransaction())
            c.Rollback();
        if (attachToo)
            texts.push_back(AttachFailure(name, password));
    };
    run(place_->Name("db.fdb"), right);
    run(place_->Name("db.fdb"), wrong, false);
    run(place_->Name("missing.fdb"), right);
    run(server_->DatabaseName(outside.File("x.fdb")), right);
    run("127.0.0.1/1:" + place_->File("db.fdb"), right);
    texts.insert(texts.end(), log_.lines.begin(), log_.lines.end());
    // Five runs give five start texts, and four of them also give an attach text: 5 + 4 = 9 before
    // the log lines are counted. Fewer would mean the loop below checks less than intended.
    ASSERT_GE(texts.size(), 9u);
    for (const std::string& text : texts) {
        EXPECT_EQ(text.find(right), std::string::npos) << text;
        EXPECT_EQ(text.find(wrong), std::string::npos) << text;
    }

    // Whatever the client library may say, the password is taken out of the text.
    const EDatabaseError raw("Login \"OXEL\" with password " + wrong + " refused", {1});
    // The raw text is made up with the password inside it. The result must show asterisks in its
    // place and still carry the code list, so that callers can go on telling failures apart by
    // code.
    const EDatabaseError reported = AttachError(raw, place_->File("db.fdb"), kTestUser, wrong);
    EXPECT_EQ(std::string(reported.what()).find(wrong), std::string::npos) << reported.what();
    EXPECT_NE(std::string(reported.what()).find("***"), std::string::npos) << reported.what();
    EXPECT_EQ(reported.Codes(), std::vector<int64_t>{1});
}

TEST_F(DBServerTest, ServerStoppedInMidRunFailsTheWorkAndTheConnectionComesBack)
{
    TDBConnection c(&log_, "", Params(place_->Name("db.fdb"), server_->Password()), true);
    c.StartTransaction();
    auto insert = c.NewQuery();
    insert->SetSQL("INSERT INTO R (ID) VALUES (:ID)");
    insert->Param("ID").SetInt32(1);
    insert->ExecSQL();
    c.Commit();

    // The transaction starts while the server still runs, so the loss strikes in the middle of the
    // work and not at the start.
    c.StartTransaction();
    server_->Stop();
    insert->Param("ID").SetInt32(2);
    // The checks in the handler are skipped if nothing is thrown; this text then makes the
    // comparison after it fail.
    std::string error = "(no error)";
    try {
        insert->ExecSQL();
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(e.ConnectionLost()) << e.Message();
        error = e.Message();
        EXPECT_EQ(c.ConnectionLostError(e).Message(), kAccessError);
    }
    EXPECT_EQ(error, "The connection to the database was lost.");
    EXPECT_FALSE(c.Connected());
    EXPECT_FALSE(c.InTransaction());

    // While the server is down every start fails; once it is back the next one reconnects.
    EXPECT_EQ(StartError(c), kAccessError);
    // The second failed start is there for the log check at the end, where two equal failures must
    // give one line.
    EXPECT_EQ(StartError(c), kAccessError);
    server_->Start();
    c.StartTransaction();
    insert->Param("ID").SetInt32(3);
    insert->ExecSQL();  // the statement prepares again on the new attachment
    auto count = c.NewQuery();
    count->SetSQL("SELECT COUNT(*), MIN(ID), MAX(ID) FROM R");
    count->Open();
    // Row 1 was committed, row 2 went down with the server and row 3 came after the reconnect: two
    // rows, from 1 to 3.
    EXPECT_EQ(count->Field(0).AsInt64(), 2);  // the row of the lost transaction is not there
    EXPECT_EQ(count->Field(1).AsInt64(), 1);
    EXPECT_EQ(count->Field(2).AsInt64(), 3);
    count.reset();
    insert.reset();
    c.Commit();

    const std::string notReachable = "E Error on transaction start: The database server \"" +
                                     server_->Address() + "\" is not reachable.";
    EXPECT_EQ(log_.Count("E Error during transaction: The connection to the database was lost."),
              1u);
    EXPECT_EQ(log_.Count(notReachable), 1u) << "a repeated failure is logged once";
    // One line for the first attach and one for the reconnect.
    EXPECT_EQ(log_.Count("M Connected to database."), 2u);
    // Three starts succeed in this test but one such line is expected, so the message does not
    // come with every start.
    EXPECT_EQ(log_.Count("M Transaction started successfully."), 1u);
}

}  // namespace

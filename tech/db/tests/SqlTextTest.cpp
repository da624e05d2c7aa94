// Pure text handling of the database layer: parameter names, script splitting, names of
// databases and their folders.

#include "tech/db/DBConnection.h"
#include "tech/db/DBError.h"
#include "tech/db/DBQuery.h"
#include "tech/db/DBScript.h"

#include <gtest/gtest.h>

// Checks functions that work on strings alone, so no database is opened. They prepare text for the
// engine: named parameters become question marks, a script becomes single statements, and a
// database name is expanded and judged remote or local. The two that read SQL share one rule: what
// stands in literals and comments is not syntax.
TEST(TranslateSqlParams, NamesOutsideLiteralsAndCommentsBecomePlaceholders)
{
    struct Case {
        const char* sql;
        const char* translated;
        std::vector<std::string> names;
    };
    // The list holds one upper-cased name for each placeholder, in order, so :id and :Id give ID
    // twice. A plain question mark adds an empty name, which keeps list positions equal to
    // placeholder positions. In 10:30 a digit follows the colon, so it is no parameter.
    const Case cases[] = {
        {"SELECT * FROM T WHERE ID = :id AND X = :Id",
         "SELECT * FROM T WHERE ID = ? AND X = ?",
         {"ID", "ID"}},
        {"INSERT INTO T VALUES (:A, ':B', \":C\", :D_1$)",
         "INSERT INTO T VALUES (?, ':B', \":C\", ?)",
         {"A", "D_1$"}},
        {"SELECT 'it''s :X' FROM T WHERE A = :Y", "SELECT 'it''s :X' FROM T WHERE A = ?", {"Y"}},
        {"SELECT 1 -- :X\nFROM T WHERE A = :Y", "SELECT 1 -- :X\nFROM T WHERE A = ?", {"Y"}},
        {"SELECT /* :X */ 1 FROM T WHERE A=:Y", "SELECT /* :X */ 1 FROM T WHERE A=?", {"Y"}},
        {"SELECT q'{:X}' FROM T WHERE A=:Y", "SELECT q'{:X}' FROM T WHERE A=?", {"Y"}},
        {"SELECT ? FROM T WHERE A = ?", "SELECT ? FROM T WHERE A = ?", {"", ""}},
        {"SELECT 10:30 FROM T", "SELECT 10:30 FROM T", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> names;
        EXPECT_EQ(TranslateSqlParams(c.sql, names), c.translated) << c.sql;
        EXPECT_EQ(names, c.names) << c.sql;
    }
}

TEST(IsSqlIdentifier, AcceptsPlainNamesOnly)
{
    for (const char* ok : {"GEN_OBJ", "SP1", "a$b", "X"})
        EXPECT_TRUE(IsSqlIdentifier(ok)) << ok;
    // A name must start with a letter, so a leading digit or underscore is refused. The last entry
    // has nothing but letters and digits and fails for its length of 32.
    for (const char* bad :
         {"", "1SP", "_X", "A B", "A;DROP", "A\"", "GEN-OBJ", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"})
        EXPECT_FALSE(IsSqlIdentifier(bad)) << bad;
}

TEST(SplitSqlScript, HonoursSetTermLiteralsAndComments)
{
    // SET TERM makes ^ the terminator, so the semicolon after EXIT does not cut the procedure in
    // two; the line that switches back must itself end with ^. Neither SET TERM line appears in
    // the result, and the last statement counts without a terminator.
    const std::string script = "-- leading comment; with a semicolon\n"
                               "CREATE TABLE A (X VARCHAR(10) DEFAULT ';');\n"
                               "/* block; comment */ INSERT INTO A VALUES ('it''s; fine');\n"
                               "SET TERM ^ ;\n"
                               "CREATE PROCEDURE P AS BEGIN EXIT; END^\n"
                               "SET TERM ; ^\n"
                               "COMMIT;\n"
                               "SELECT \"semi;colon\" FROM A";
    const std::vector<std::string> expected = {
        "CREATE TABLE A (X VARCHAR(10) DEFAULT ';')",
        "INSERT INTO A VALUES ('it''s; fine')",
        "CREATE PROCEDURE P AS BEGIN EXIT; END",
        "COMMIT",
        "SELECT \"semi;colon\" FROM A",
    };
    EXPECT_EQ(SplitSqlScript(script), expected);
}

TEST(SplitSqlScript, RefusesUnterminatedTextAndBadSetTerm)
{
    EXPECT_THROW(SplitSqlScript("INSERT INTO A VALUES ('open);"), EDatabaseError);
    EXPECT_THROW(SplitSqlScript("SELECT 1 /* open"), EDatabaseError);
    EXPECT_THROW(SplitSqlScript("SET TERM ^ ^ ;"), EDatabaseError);
}

TEST(DatabaseNames, RemoteOrLocalAndTheFolderToCheck)
{
    struct Case {
        const char* name;
        bool remote;
        const char* diskRoot;
    };
    const Case cases[] = {
        {"/var/lib/oxel/master.oxeldb", false, "/var/lib/oxel"},
        {"/master.oxeldb", false, "/"},
        {"master.oxeldb", false, "."},
        {"data/master.oxeldb", false, "data"},
        {"/data/odd:name.fdb", false, "/data"},
        {"dbhost:/var/lib/oxel/master.oxeldb", true, ""},
        {"192.168.0.5/3051:/srv/master.oxeldb", true, ""},
        {"./odd:name.fdb", false, "."},
        {"dbhost:master", true, ""},
        {"inet://dbhost/master", true, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsRemoteDatabaseName(c.name), c.remote) << c.name;
        EXPECT_EQ(DatabaseDiskRoot(c.name), c.diskRoot) << c.name;
    }
}

TEST(DatabaseNames, StarStandsForTheProgramFolder)
{
    // The star also works behind a host. The slash after it is kept, which is why the program
    // folder must not end with one.
    EXPECT_EQ(ExpandDatabasePath("*/data/master.oxeldb", "/opt/oxel"),
              "/opt/oxel/data/master.oxeldb");
    EXPECT_EQ(ExpandDatabasePath("dbhost:*/x.fdb", "/opt/oxel"), "dbhost:/opt/oxel/x.fdb");
    EXPECT_EQ(ExpandDatabasePath("/plain/path.fdb", "/opt/oxel"), "/plain/path.fdb");
    EXPECT_FALSE(ProgramFolder().empty());
    EXPECT_NE(ProgramFolder().back(), '/');
}

TEST(DBParamValue, FindsNamesWithoutRegardToCase)
{
    // The value starts after the first equals sign, so /a=b.fdb stays whole. An empty value and a
    // missing name both give an empty string.
    const std::vector<std::string> params = {"DBPath=/a=b.fdb", "dbusername=OXEL", "Empty="};
    EXPECT_EQ(DBParamValue(params, "DBPATH"), "/a=b.fdb");
    EXPECT_EQ(DBParamValue(params, "DBUserName"), "OXEL");
    EXPECT_EQ(DBParamValue(params, "Empty"), "");
    EXPECT_EQ(DBParamValue(params, "Missing"), "");
}

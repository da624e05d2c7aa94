// Statements against a throw-away database of each test, on a file of the engine in this
// process and on the private server; every test runs in a transaction rolled back at its end.

#include "DBTestSupport.h"

#include "tech/core/Utf8.h"
#include "tech/db/DBError.h"
#include "tech/db/DBQuery.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

// The columns are picked for the limits the tests lean on: V5 and C are narrow so that a long
// value must be refused, N carries a scale of four, and SU has a unique index apart from the
// primary key, so each kind of duplicate can be provoked alone. SET TERM moves the end of a
// statement to ^, since the procedure's body holds semicolons of its own.
const char* const kSchema = R"(
CREATE TABLE T (
    ID BIGINT NOT NULL PRIMARY KEY,
    I INTEGER, S VARCHAR(100), V5 VARCHAR(5), C CHAR(3), D DOUBLE PRECISION, TS TIMESTAMP,
    B BLOB SUB_TYPE 0, TB BLOB SUB_TYPE TEXT, N NUMERIC(18,4), SU VARCHAR(100));
CREATE UNIQUE INDEX IDX_T_SU ON T (SU);
CREATE TABLE CHILD (ID BIGINT NOT NULL PRIMARY KEY, T_ID BIGINT NOT NULL,
    CONSTRAINT FK_CHILD_T FOREIGN KEY (T_ID) REFERENCES T (ID));
CREATE SEQUENCE GEN_T;
SET TERM ^ ;
CREATE PROCEDURE ADD_ONE (X BIGINT, Y VARCHAR(20)) RETURNS (R BIGINT, S VARCHAR(30))
AS BEGIN R = X + 1; S = Y || '!'; END^
SET TERM ; ^
)";

// Each test gets a new database with the schema and one started transaction. Statements made by
// Query run in that transaction, so InsertId and Count see one another's rows without a commit.
// The parameter is the backend, which place_ turns into somewhere to put the database.
class QueryTest : public ::testing::TestWithParam<TDBBackend> {
protected:
    void SetUp() override
    {
        // A skip returns from here with db_ and tr_ still null. The test's body is then not run,
        // but TearDown is.
        if (!place_.SkipReason().empty())
            GTEST_SKIP() << place_.SkipReason();
        db_ = CreateTestDatabase(place_, "query.fdb", kSchema);
        tr_ = std::make_unique<TDBTransaction>(*db_);
        tr_->Start();
    }
    void TearDown() override
    {
        // tr_ is null when SetUp skipped or failed early, and a transaction already ended must not
        // be rolled back again.
        if (tr_ && tr_->Active())
            tr_->Rollback();
    }
    // The text is taken in by SetSQL here, so a statement whose parameters are written wrongly can
    // throw from this call, before anything is opened or executed.
    std::unique_ptr<TDBQuery> Query(const std::string& sql)
    {
        auto q = std::make_unique<TDBQuery>(*db_, *tr_);
        q->SetSQL(sql);
        return q;
    }
    // An empty su is stored as NULL and not as an empty string: the unique index on SU admits many
    // NULLs but just one empty string, so InsertId(1), InsertId(2) and InsertId(3) can stand side
    // by side.
    void InsertId(int64_t id, const std::string& su = {})
    {
        auto q = Query("INSERT INTO T (ID, SU) VALUES (:ID, :SU)");
        q->Param("ID").SetInt64(id);
        if (su.empty())
            q->Param("SU").SetNull();
        else
            q->Param("SU").SetString(su);
        q->ExecSQL();
    }
    // The condition is put into the statement as SQL text; the default 1=1 holds for every row and
    // so counts the whole table.
    int64_t Count(const std::string& where = "1=1")
    {
        auto q = Query("SELECT COUNT(*) FROM T WHERE " + where);
        q->Open();
        return q->Field(0).AsInt64();
    }

    // The order of these three matters: members are destroyed in reverse, so the transaction goes
    // before the database it was made on, and the database before the place that holds it.
    TDBTestPlace place_{GetParam()};
    std::unique_ptr<TDBDatabase> db_;
    std::unique_ptr<TDBTransaction> tr_;
};

// Every TEST_P below runs once for each backend in the list, so an expectation has to hold on all
// of them.
INSTANTIATE_TEST_SUITE_P(DB, QueryTest, ::testing::ValuesIn(AllDBBackends()), TDBBackendTestName());

TEST_P(QueryTest, TypedValuesComeBackAsWritten)
{
    auto ins = Query("INSERT INTO T (ID, I, S, C, D, TS, N) VALUES (:ID, :I, :S, :C, :D, :TS, :N)");
    // The ends of the integer ranges show a value that took a detour: INT64_MAX is beyond the 53
    // bits a double keeps exactly and would come back as another number.
    ins->Param("ID").SetInt64(INT64_MAX);
    ins->Param("I").SetInt32(INT32_MIN);
    ins->Param("S").SetString("plain");
    ins->Param("C").SetString("T");
    ins->Param("D").SetDouble(-1.5e-300);
    ins->Param("TS").SetDateTime(45000.5);
    ins->Param("N").SetDouble(12.34);
    EXPECT_EQ(ins->ExecSQL(), 1u);

    auto sel = Query("SELECT ID, I, S, C, D, TS, N, B FROM T WHERE ID = :ID");
    sel->Param("ID").SetInt64(INT64_MAX);
    sel->Open();
    ASSERT_FALSE(sel->Eof());
    EXPECT_EQ(sel->Field("ID").AsInt64(), INT64_MAX);
    EXPECT_EQ(sel->Field("I").AsInt32(), INT32_MIN);
    // The lower-case name finds the column S: fields are looked up without regard to case.
    EXPECT_EQ(sel->Field("s").AsString(), "plain");
    EXPECT_EQ(sel->Field("C").AsString(), "T");  // CHAR(3) without its padding
    EXPECT_EQ(sel->Field("D").AsDouble(), -1.5e-300);
    EXPECT_EQ(sel->Field("TS").AsDateTime(), 45000.5);
    // Serial day 45000 after 1899-12-30 is 2023-03-15 (the spreadsheet date serial).
    EXPECT_EQ(sel->Field("TS").AsString(), "2023-03-15 12:00:00");
    // NUMERIC(18,4) keeps 12.34 as the integer 123400 with a scale of four. The text shows all
    // four decimals, and the integer reading below must apply the scale, giving 12 and not 123400.
    EXPECT_EQ(sel->Field("N").AsString(), "12.3400");
    EXPECT_DOUBLE_EQ(sel->Field("N").AsDouble(), 12.34);
    EXPECT_EQ(sel->Field("N").AsInt64(), 12);
    EXPECT_TRUE(sel->Field("B").IsNull());
    EXPECT_EQ(sel->Field("B").AsString(), "");
    EXPECT_EQ(sel->Field("B").AsInt64(), 0);  // NULL reads as zero
    // ID is the primary key, so the one row found must also be the last.
    sel->Next();
    EXPECT_TRUE(sel->Eof());
}

TEST_P(QueryTest, DateTimesRoundTripToATenthOfAMillisecond)
{
    // Whole days, fractions finer than the engine stores, days before the epoch and one at the end
    // of the year 9999. A negative value counts its day backwards, but its fraction is still the
    // time of day forwards.
    const double values[] = {0.0, 1.0, 45000.25, 45000.123456789, -1.25, -700.75, 2958465.999};
    auto ins = Query("INSERT INTO T (ID, TS) VALUES (:ID, :TS)");
    auto sel = Query("SELECT TS FROM T WHERE ID = :ID");
    // The number is raised before use, so the values get the IDs 101 to 107 and -1.25, the fifth,
    // gets 105.
    int64_t id = 100;
    for (double v : values) {
        ins->Param("ID").SetInt64(++id);
        ins->Param("TS").SetDateTime(v);
        ins->ExecSQL();
        sel->Param("ID").SetInt64(id);
        sel->Open();
        // A day has 86400 seconds of 10000 tenths of a millisecond, 864000000 in all, so the
        // tolerance is one such step.
        EXPECT_NEAR(sel->Field(0).AsDateTime(), v, 1.0 / 864000000) << v;
        sel->Close();
    }
    // Plain subtraction of 1.25 days would give 1899-12-28 18:00 instead, so the text tells the
    // two readings of a negative value apart.
    sel->Param("ID").SetInt64(105);  // -1.25: the day before the epoch, at 06:00
    sel->Open();
    EXPECT_EQ(sel->Field(0).AsString(), "1899-12-29 06:00:00");
}

TEST_P(QueryTest, NullParametersAndNullFields)
{
    auto ins = Query("INSERT INTO T (ID, I, S, TS, B) VALUES (:ID, :I, :S, :TS, :B)");
    ins->Param("ID").SetInt64(1);
    // None of these parameters has had a value before, so there is no earlier type for the NULL to
    // borrow.
    for (const char* name : {"I", "S", "TS", "B"})
        ins->Param(name).SetNull();
    ins->ExecSQL();
    auto sel = Query("SELECT I, S, TS, B FROM T WHERE ID = 1");
    sel->Open();
    for (int i = 0; i < sel->FieldCount(); ++i)
        EXPECT_TRUE(sel->Field(i).IsNull()) << sel->Field(i).Name();
}

TEST_P(QueryTest, BinaryBlobKeepsEveryByteIncludingNul)
{
    // The 200000 bytes go through all 256 values again and again, so a NUL or a byte above 127
    // that ends or changes the data shows up. The short case with NULs is built with its length of
    // 4, as a literal without one would end at its first byte.
    std::string bag;
    for (int i = 0; i < 200000; ++i)  // several segments of the blob
        bag += static_cast<char>(i % 256);
    // Around the first read's buffer too: a blob that fills it exactly, and one byte more.
    const std::string cases[] = {bag, bag.substr(0, 4096), bag.substr(0, 4097),
                                 std::string("\0\0a\0", 4), ""};
    int64_t id = 0;
    for (const std::string& bytes : cases) {
        auto ins = Query("INSERT INTO T (ID, B) VALUES (:ID, :B)");
        ins->Param("ID").SetInt64(++id);
        ins->Param("B").SetBlob(bytes);
        ins->ExecSQL();
        auto sel = Query("SELECT B FROM T WHERE ID = :ID");
        sel->Param("ID").SetInt64(id);
        sel->Open();
        EXPECT_FALSE(sel->Field(0).IsNull());  // an empty blob is not NULL
        EXPECT_EQ(sel->Field(0).AsBlob(), bytes) << bytes.size();
    }
}

// One statement kept for rows of every size: a short blob travels as text for the engine to
// make the blob, a long one as a blob of the client's, and the values stay as they were.
TEST_P(QueryTest, OneStatementTakesShortAndLongBlobsInAnyOrder)
{
    const std::string cyrillic = "Ёжик в тумане. ";
    std::string longText;
    while (longText.size() < 9000)
        longText += cyrillic;
    // Steps of 7 modulo 256 reach every byte value before repeating. The first byte is NUL, so the
    // ten-byte piece used below holds one too.
    std::string longBytes(5000, '\0');
    for (size_t i = 0; i < longBytes.size(); ++i)
        longBytes[i] = static_cast<char>(i * 7);
    // Short and long values alternate, so the one statement has to change its way of sending in
    // both directions. textAsBytes sends the text column through SetBlob instead of SetString, and
    // the text must read back the same.
    const struct {
        std::string bytes;
        std::string text;
        bool textAsBytes;
    } rows[] = {{"ab", cyrillic, false},
                {longBytes, longText, false},
                {"", "", false},
                {longBytes.substr(0, 10), cyrillic, true},
                {std::string(4096, 'x'), "z", true}};
    auto ins = Query("INSERT INTO T (ID, B, TB) VALUES (:ID, :B, :TB)");
    int64_t id = 0;
    for (const auto& row : rows) {
        ins->Param("ID").SetInt64(++id);
        ins->Param("B").SetBlob(row.bytes);
        if (row.textAsBytes)
            ins->Param("TB").SetBlob(row.text);
        else
            ins->Param("TB").SetString(row.text);
        ins->ExecSQL();
    }
    // The IDs rose with the rows, so ordering by ID lets the second loop walk the same array in
    // step with the result.
    auto sel = Query("SELECT B, TB FROM T ORDER BY ID");
    sel->Open();
    for (const auto& row : rows) {
        ASSERT_FALSE(sel->Eof());
        EXPECT_EQ(sel->Field("B").AsBlob(), row.bytes) << row.bytes.size();
        EXPECT_EQ(sel->Field("TB").AsString(), row.text) << row.text.size();
        sel->Next();
    }
    EXPECT_TRUE(sel->Eof());
}

TEST_P(QueryTest, CyrillicTextRoundTripsAndCountsCharacters)
{
    // These are 60 characters in 108 bytes: they fit VARCHAR(100) just because the column counts
    // characters, and a limit applied to bytes would refuse them.
    const std::string text = "Съешь же ещё этих мягких французских булок, да выпей чаю. ЁЖ";
    std::string longText;
    // Past 65535 bytes the text is too long for any VARCHAR and for a single segment of a blob.
    while (longText.size() < 70000)
        longText += text + "\n";
    auto ins = Query("INSERT INTO T (ID, S, V5, TB) VALUES (1, :S, :V5, :TB)");
    ins->Param("S").SetString(text);
    ins->Param("V5").SetString("Ёжики");  // five characters, ten bytes
    ins->Param("TB").SetString(longText);
    ins->ExecSQL();
    auto sel = Query("SELECT S, V5, TB, CHAR_LENGTH(S), UPPER(V5) FROM T WHERE S = :S");
    // The same text as a search value must match the stored one, so the conversion on the way in
    // is checked for a comparison as well as for an insert.
    sel->Param("S").SetString(text);
    sel->Open();
    ASSERT_FALSE(sel->Eof());
    EXPECT_EQ(sel->Field(0).AsString(), text);
    EXPECT_EQ(sel->Field(1).AsString(), "Ёжики");
    EXPECT_EQ(sel->Field(2).AsString(), longText);
    EXPECT_EQ(sel->Field(3).AsInt64(), static_cast<int64_t>(Utf8Length(text)));

    // Six characters, one more than the column takes: the engine must refuse them and not cut them
    // short.
    auto tooLong = Query("INSERT INTO T (ID, V5) VALUES (2, :V5)");
    tooLong->Param("V5").SetString("Ёжикии");
    EXPECT_THROW(tooLong->ExecSQL(), EDatabaseError);
}

TEST_P(QueryTest, HostileTextStaysData)
{
    // Quotes, statement ends and comment marks, and also :ID and ?, which the search for
    // parameters would take as its own if it ever looked into a value.
    const std::string values[] = {
        "'; DROP TABLE T; --",
        "\" OR 1=1 --",
        "a'b''c",
        ";;; COMMIT;",
        ":ID",
        "?",
        "x' || (SELECT COUNT(*) FROM RDB$RELATIONS) || '",
        "tab\tnew\nline",
    };
    int64_t id = 0;
    for (const std::string& v : values) {
        auto ins = Query("INSERT INTO T (ID, S) VALUES (:ID, :S)");
        ins->Param("ID").SetInt64(++id);
        ins->Param("S").SetString(v);
        ins->ExecSQL();
    }
    // The values went in with the IDs 1, 2, 3 and so on, so each search must find exactly the row
    // of its own place in the list.
    id = 0;
    for (const std::string& v : values) {
        auto sel = Query("SELECT ID, S FROM T WHERE S = :S");
        sel->Param("S").SetString(v);
        sel->Open();
        ASSERT_FALSE(sel->Eof()) << v;
        EXPECT_EQ(sel->Field("ID").AsInt64(), ++id);
        EXPECT_EQ(sel->Field("S").AsString(), v);
        sel->Next();
        EXPECT_TRUE(sel->Eof()) << v;
    }
    // The table still exists and holds one row a value, so no value ran as a statement.
    EXPECT_EQ(Count(), static_cast<int64_t>(std::size(values)));
}

TEST_P(QueryTest, ParametersByNameAndPosition)
{
    // A repeated name is one parameter; values stay set between executions.
    auto ins = Query("INSERT INTO T (ID, I, S) VALUES (:ID, :ID + 1, :S)");
    // :ID stands twice and :S once, which makes two parameters and not three.
    EXPECT_EQ(ins->ParamCount(), 2);
    // S is set once before the loop; both rows must get it, though just the ID is set again, here
    // by its name in lower case.
    ins->Param("S").SetString("same");
    for (int64_t id : {10, 20}) {
        ins->Param("id").SetInt64(id);
        ins->ExecSQL();
    }
    // The rows are 10 with 11 and 20 with 21: both uses of :ID took the same new value each time.
    EXPECT_EQ(Count("S = 'same' AND I = ID + 1"), 2);

    // IDs may travel as decimal text.
    auto text = Query("INSERT INTO T (ID) VALUES (?)");
    // A parameter written as ? has no name and is reached by its position, counted from zero.
    text->Param(0).SetString("1234567890123");
    text->ExecSQL();
    EXPECT_EQ(Count("ID = 1234567890123"), 1);

    auto missing = Query("SELECT ID FROM T WHERE ID = :ID AND S = :S");
    missing->Param("ID").SetInt64(10);
    EXPECT_THROW(missing->Open(), Exception);  // S has no value
    EXPECT_THROW(missing->Param("NOPE"), Exception);
    // Named and positional parameters cannot be mixed in one statement; the refusal comes while
    // the query is being made, without an Open.
    EXPECT_THROW(Query("SELECT ID FROM T WHERE ID = :ID OR ID = ?"), Exception);
    EXPECT_THROW(missing->Param(5), Exception);
}

TEST_P(QueryTest, ConstraintViolationsReportTheirFirebirdCodes)
{
    InsertId(1, "NAME");
    InsertId(2, "OTHER");
    // An action that succeeds is a failure here. The code must be the error's main one and also be
    // found by HasCode, and a broken constraint must not be taken for a lost connection.
    auto expectCode = [](const std::function<void()>& action, int64_t code) {
        try {
            action();
            ADD_FAILURE() << "no error";
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(e.GdsCode(), code) << e.Message();
            EXPECT_TRUE(e.HasCode(code));
            EXPECT_FALSE(e.ConnectionLost());
        }
    };
    // Each call breaks one rule only: first a new ID with a taken SU, then a taken ID with a new
    // SU. The engine reports a plain unique index and a key constraint with different codes.
    expectCode([&] { InsertId(3, "NAME"); }, kDBUniqueIndexViolation);
    expectCode([&] { InsertId(1, "THIRD"); }, kDBUniqueKeyViolation);
    expectCode([&] { Query("INSERT INTO CHILD (ID, T_ID) VALUES (1, 999)")->ExecSQL(); },
               kDBForeignKeyViolation);
    // With this child in place the foreign key is broken from the other side: deleting the parent
    // row gives the same code as inserting a child without a parent.
    Query("INSERT INTO CHILD (ID, T_ID) VALUES (1, 2)")->ExecSQL();
    expectCode([&] { Query("DELETE FROM T WHERE ID = 2")->ExecSQL(); }, kDBForeignKeyViolation);
    // The failed statements changed nothing and the transaction goes on.
    EXPECT_EQ(Count(), 2);
}

TEST_P(QueryTest, SingletonOutputsProceduresAndGenerators)
{
    // RETURNING yields its single row through ExecSQL, and the fields are read without an Open or
    // a Next.
    auto ret = Query("INSERT INTO T (ID, S) VALUES (GEN_ID(GEN_T, 1), :S) RETURNING ID, S");
    ret->Param("S").SetString("r");
    ret->ExecSQL();
    const int64_t first = ret->Field("ID").AsInt64();
    // S keeps its value and the generator moves on by one. The check is relative to the first
    // number, so it does not depend on where the generator starts.
    ret->ExecSQL();
    EXPECT_EQ(ret->Field("ID").AsInt64(), first + 1);

    // The name is given in lower case and must come out as the engine stores it. The parameters
    // are known as soon as the object is made.
    TDBStoredProc proc(*db_, *tr_, "add_one");
    EXPECT_EQ(proc.ProcedureName(), "ADD_ONE");
    ASSERT_EQ(proc.ParamCount(), 2);
    proc.Param("X").SetInt64(41);
    proc.Param("Y").SetString("привет");
    proc.ExecProc();
    EXPECT_EQ(proc.Field("R").AsInt64(), 42);
    EXPECT_EQ(proc.Field("S").AsString(), "привет!");

    // Both fail in the constructor: the first name is well formed but unknown to the engine, the
    // second is no procedure name at all.
    EXPECT_THROW(TDBStoredProc(*db_, *tr_, "NO_SUCH_PROC"), EDatabaseError);
    EXPECT_THROW(TDBStoredProc(*db_, *tr_, "ADD_ONE; DROP TABLE T"), Exception);
}

TEST_P(QueryTest, RowCountsConversionsAndMisuse)
{
    for (int64_t id : {1, 2, 3})
        InsertId(id);
    auto upd = Query("UPDATE T SET S = '12', I = 7 WHERE ID >= 2");
    EXPECT_EQ(upd->ExecSQL(), 2u);
    EXPECT_EQ(Query("DELETE FROM T WHERE ID = 99")->ExecSQL(), 0u);

    // One column for each conversion: text that is a number, 2 to the power of 40, which fits 64
    // bits but not 32, and text that is neither a number nor a date. What does not fit must throw,
    // not be cut down or read as zero.
    auto sel = Query("SELECT S, CAST(1099511627776 AS BIGINT) AS BIG, 'x1' AS BAD "
                     "FROM T WHERE ID = 2");
    sel->Open();
    EXPECT_EQ(sel->Field("S").AsInt64(), 12);
    EXPECT_EQ(sel->Field("S").AsDouble(), 12.0);
    EXPECT_EQ(sel->Field("BIG").AsString(), "1099511627776");
    EXPECT_THROW(sel->Field("BIG").AsInt32(), Exception);
    EXPECT_THROW(sel->Field("BAD").AsInt64(), Exception);
    EXPECT_THROW(sel->Field("BAD").AsDateTime(), Exception);
    EXPECT_THROW(sel->Field("NOPE"), Exception);
    // FindField answers a missing column with nullptr where Field throws.
    EXPECT_EQ(sel->FindField("nope"), nullptr);

    // Open is for statements with rows to fetch and ExecSQL for those without; each refuses the
    // other's kind.
    EXPECT_THROW(Query("INSERT INTO T (ID) VALUES (50)")->Open(), Exception);
    EXPECT_THROW(Query("SELECT ID FROM T")->ExecSQL(), Exception);
    EXPECT_THROW(Query("SELEKT 1 FROM RDB$DATABASE")->Prepare(), EDatabaseError);
}

TEST_P(QueryTest, PlanNamesTheForcedIndex)
{
    // :S is never given a value, so the plan must be had from preparing alone. The PLAN clause
    // fixes the index, so the optimizer's choice on an empty table does not matter.
    auto q = Query("SELECT ID FROM T WHERE SU = :S PLAN (T INDEX (IDX_T_SU))");
    EXPECT_NE(q->Plan().find("IDX_T_SU"), std::string::npos) << q->Plan();
}

// The input message of a prepared statement is described once and reused; a value of another
// type makes it describe the message again, and every value still arrives as set.
TEST_P(QueryTest, ParameterTypeChangesDescribeTheInputAgain)
{
    for (int64_t id : {1, 2, 3})
        InsertId(id);
    using TSet = std::function<void(TDBParam&)>;
    // descriptions is the running total after the step, not the number the step adds.
    struct TStep {
        const char* what;
        TSet set;
        int64_t found;  // 0: no row
        unsigned descriptions;
    };
    // The total rises only when the type changes: 1 for the first bigint, 2 for text, 3 for
    // double, 4 for integer and 5 for bigint again. A NULL keeps the type before it, so the same
    // type after the NULL costs nothing, and a 32-bit integer counts as another type than a 64-bit
    // one.
    const TStep steps[] = {
        {"bigint", [](TDBParam& p) { p.SetInt64(1); }, 1, 1},
        {"bigint, another value", [](TDBParam& p) { p.SetInt64(2); }, 2, 1},
        {"text", [](TDBParam& p) { p.SetString("3"); }, 3, 2},
        {"shorter text", [](TDBParam& p) { p.SetString("1"); }, 1, 2},
        {"NULL in the text's place", [](TDBParam& p) { p.SetNull(); }, 0, 2},
        {"text after NULL", [](TDBParam& p) { p.SetString("2"); }, 2, 2},
        {"double", [](TDBParam& p) { p.SetDouble(3.0); }, 3, 3},
        {"integer", [](TDBParam& p) { p.SetInt32(1); }, 1, 4},
        {"NULL in the integer's place", [](TDBParam& p) { p.SetNull(); }, 0, 4},
        {"integer after NULL", [](TDBParam& p) { p.SetInt32(2); }, 2, 4},
        {"bigint again", [](TDBParam& p) { p.SetInt64(3); }, 3, 5},
    };
    auto sel = Query("SELECT ID FROM T WHERE ID = :ID");
    EXPECT_EQ(sel->InputDescriptions(), 0u);
    for (const TStep& step : steps) {
        step.set(sel->Param("ID"));
        sel->Open();
        // A comparison with NULL is never true, so the NULL steps must find nothing; a row here
        // would mean that the value of the step before was still being sent.
        if (step.found == 0) {
            EXPECT_TRUE(sel->Eof()) << step.what;
        } else {
            ASSERT_FALSE(sel->Eof()) << step.what;
            EXPECT_EQ(sel->Field(0).AsInt64(), step.found) << step.what;
        }
        EXPECT_EQ(sel->InputDescriptions(), step.descriptions) << step.what;
    }
    // The value 3 from the last step outlives Unprepare, while the count starts over and comes to
    // 1, not 6.
    sel->Unprepare();  // a new statement describes its input anew
    sel->Open();
    EXPECT_EQ(sel->Field(0).AsInt64(), 3);
    EXPECT_EQ(sel->InputDescriptions(), 1u);

    // A NULL first takes the statement's own description of the parameter, which a BIGINT
    // fits; a scaled NUMERIC does not take an unscaled integer as its own.
    auto byId = Query("SELECT ID FROM T WHERE ID = :ID");
    byId->Param("ID").SetNull();
    byId->Open();
    EXPECT_TRUE(byId->Eof());
    byId->Param("ID").SetInt64(2);
    byId->Open();
    EXPECT_EQ(byId->Field(0).AsInt64(), 2);
    EXPECT_EQ(byId->InputDescriptions(), 1u);

    // N keeps 12 as 120000. An integer 12 put into the place described for N would be read with
    // its scale, as 0.0012, so the input has to be described again and the count reaches 2.
    Query("UPDATE T SET N = 12 WHERE ID = 3")->ExecSQL();
    auto byN = Query("SELECT ID FROM T WHERE N = :N");
    byN->Param("N").SetNull();
    byN->Open();
    EXPECT_TRUE(byN->Eof());
    byN->Param("N").SetInt64(12);  // 12, not 0.0012
    byN->Open();
    ASSERT_FALSE(byN->Eof());
    EXPECT_EQ(byN->Field(0).AsInt64(), 3);
    EXPECT_EQ(byN->InputDescriptions(), 2u);
}

// A text parameter gets room to spare; a longer text describes it again. The room never
// loosens the columns' own length checks, and refused values leave the statement usable.
TEST_P(QueryTest, TextParametersKeepTheirRoomAndColumnsStillCheckLength)
{
    // Follow V5 through the test: it is described for "a", the ten and twelve bytes of the
    // Cyrillic words still fit its room, and 33 bytes do not. The count tells whether the room
    // sufficed, the exception whether the column took the value.
    auto ins = Query("INSERT INTO T (ID, C, V5) VALUES (:ID, :C, :V5)");
    ins->Param("ID").SetInt64(1);
    ins->Param("C").SetString(std::string(40, 'x'));
    ins->Param("V5").SetString("a");
    EXPECT_THROW(ins->ExecSQL(), EDatabaseError);  // 40 characters into CHAR(3)
    EXPECT_EQ(ins->InputDescriptions(), 1u);
    ins->Param("C").SetString("T");
    ins->Param("V5").SetString("Ёжики");  // five characters, ten bytes
    EXPECT_EQ(ins->ExecSQL(), 1u);
    EXPECT_EQ(ins->InputDescriptions(), 1u);

    ins->Param("ID").SetInt64(2);
    ins->Param("V5").SetString("Ёжикии");
    EXPECT_THROW(ins->ExecSQL(), EDatabaseError);
    ins->Param("V5").SetString(std::string(40000, 'a'));
    EXPECT_THROW(ins->ExecSQL(), EDatabaseError);  // longer than any VARCHAR
    ins->Param("V5").Clear();
    EXPECT_THROW(ins->ExecSQL(), Exception);  // no value
    // Neither the 40000 characters nor the cleared parameter got as far as a new description.
    EXPECT_EQ(ins->InputDescriptions(), 1u);
    ins->Param("V5").SetString(std::string(33, 'b'));
    EXPECT_THROW(ins->ExecSQL(), EDatabaseError);  // needs more room, and too long for V5
    EXPECT_EQ(ins->InputDescriptions(), 2u);
    // The short text stays in the larger room, so the count does not move. ID 2 and the C set
    // earlier are still in force after the refused executions.
    ins->Param("V5").SetString("ok");
    EXPECT_EQ(ins->ExecSQL(), 1u);
    EXPECT_EQ(ins->InputDescriptions(), 2u);
    EXPECT_EQ(Count(), 2);

    auto sel = Query("SELECT ID, V5 FROM T WHERE C = :C ORDER BY ID");
    sel->Param("C").SetString(std::string(50, 'z'));
    EXPECT_THROW(sel->Open(), EDatabaseError);  // longer than CHAR(3)
    sel->Param("C").SetString("T");             // in the room of the longer text
    sel->Open();
    ASSERT_FALSE(sel->Eof());
    EXPECT_EQ(sel->Field("V5").AsString(), "Ёжики");
    sel->Next();
    ASSERT_FALSE(sel->Eof());
    EXPECT_EQ(sel->Field("V5").AsString(), "ok");
    EXPECT_EQ(sel->InputDescriptions(), 1u);
    sel->Param("C").SetBlob("T");  // bytes travel in another character set
    sel->Open();
    EXPECT_EQ(sel->Field("V5").AsString(), "Ёжики");
    EXPECT_EQ(sel->InputDescriptions(), 2u);
}

// One prepared INSERT whose parameters change type from row to row, some staying put.
TEST_P(QueryTest, OneInsertTakesEveryTypeInTurn)
{
    using TSet = std::function<void(TDBParam&)>;
    auto null = [](TDBParam& p) { p.SetNull(); };
    // The setters say how each value is sent, the last four members what must be read back,
    // whatever type carried it.
    struct TRow {
        TSet s, d, ts, b;
        const char* text;   // nullptr: NULL
        double number;      // NaN: NULL
        double when;        // NaN: NULL
        const char* bytes;  // nullptr: NULL
    };
    const double none = std::nan("");
    // Values arrive in types other than the columns' own: the integer 42 for a VARCHAR, the text
    // 2.5 for a DOUBLE, a written date for a TIMESTAMP. The last row's empty blob must stay apart
    // from the NULL of the second.
    const TRow rows[] = {
        {[](TDBParam& p) { p.SetInt32(42); }, [](TDBParam& p) { p.SetString("2.5"); },
         [](TDBParam& p) { p.SetDateTime(45000.5); }, [](TDBParam& p) { p.SetBlob("bag"); }, "42",
         2.5, 45000.5, "bag"},
        {[](TDBParam& p) { p.SetString("text"); }, [](TDBParam& p) { p.SetInt64(3); }, null, null,
         "text", 3.0, none, nullptr},
        {null, [](TDBParam& p) { p.SetDouble(1.25); },
         [](TDBParam& p) { p.SetString("2023-03-15 12:00:00"); },
         [](TDBParam& p) { p.SetString("plain"); }, nullptr, 1.25, 45000.5, "plain"},
        {[](TDBParam& p) { p.SetInt64(-7); }, null, [](TDBParam& p) { p.SetDateTime(1.0); },
         [](TDBParam& p) { p.SetBlob(""); }, "-7", none, 1.0, ""},
    };
    auto ins = Query("INSERT INTO T (ID, S, D, TS, B) VALUES (:ID, :S, :D, :TS, :B)");
    int64_t id = 0;
    for (const TRow& row : rows) {
        ins->Param("ID").SetInt64(++id);
        row.s(ins->Param("S"));
        row.d(ins->Param("D"));
        row.ts(ins->Param("TS"));
        row.b(ins->Param("B"));
        ins->ExecSQL();
    }
    auto sel = Query("SELECT S, D, TS, B FROM T WHERE ID = :ID");
    id = 0;
    for (const TRow& row : rows) {
        sel->Param("ID").SetInt64(++id);
        sel->Open();
        ASSERT_FALSE(sel->Eof()) << id;
        EXPECT_EQ(sel->Field("S").IsNull(), row.text == nullptr) << id;
        // A NULL field reads as an empty string, so the IsNull check before it is what tells NULL
        // from empty text.
        EXPECT_EQ(sel->Field("S").AsString(), row.text ? row.text : "") << id;
        EXPECT_EQ(sel->Field("D").IsNull(), std::isnan(row.number)) << id;
        if (!std::isnan(row.number)) {
            EXPECT_EQ(sel->Field("D").AsDouble(), row.number) << id;
        }
        EXPECT_EQ(sel->Field("TS").IsNull(), std::isnan(row.when)) << id;
        if (!std::isnan(row.when)) {
            EXPECT_EQ(sel->Field("TS").AsDateTime(), row.when) << id;
        }
        EXPECT_EQ(sel->Field("B").IsNull(), row.bytes == nullptr) << id;
        EXPECT_EQ(sel->Field("B").AsBlob(), row.bytes ? row.bytes : "") << id;
    }
    // The search is opened once a row, each time with a 64-bit ID, so one description serves all
    // of them.
    EXPECT_EQ(sel->InputDescriptions(), 1u);

    // A blob parameter keeps its place whether it gets text, NULL or bytes.
    auto upd = Query("UPDATE T SET B = :B WHERE ID = 1");
    // The last value has a NUL as its first byte and is built with its length, so it also shows
    // that the final update replaced the text and the NULL before it.
    const TSet values[] = {[](TDBParam& p) { p.SetString("text"); }, null,
                           [](TDBParam& p) { p.SetBlob(std::string("\0x", 2)); }};
    for (const TSet& set : values) {
        set(upd->Param("B"));
        EXPECT_EQ(upd->ExecSQL(), 1u);
    }
    EXPECT_EQ(upd->InputDescriptions(), 1u);
    sel->Param("ID").SetInt64(1);
    sel->Open();
    EXPECT_EQ(sel->Field("B").AsBlob(), std::string("\0x", 2));
}

}  // namespace

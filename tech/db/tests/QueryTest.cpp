// Statements against a throw-away database shared by the suite; every test runs in its own
// transaction, rolled back at its end.

#include "DBTestSupport.h"

#include "tech/core/Utf8.h"
#include "tech/db/DBError.h"
#include "tech/db/DBQuery.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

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

class QueryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new TTempDir;
        db_ = CreateTestDatabase(dir_->File("query.fdb"), kSchema).release();
    }
    static void TearDownTestSuite()
    {
        delete db_;
        delete dir_;
    }
    void SetUp() override
    {
        tr_ = std::make_unique<TDBTransaction>(*db_);
        tr_->Start();
    }
    void TearDown() override
    {
        if (tr_->Active())
            tr_->Rollback();
    }
    std::unique_ptr<TDBQuery> Query(const std::string& sql)
    {
        auto q = std::make_unique<TDBQuery>(*db_, *tr_);
        q->SetSQL(sql);
        return q;
    }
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
    int64_t Count(const std::string& where = "1=1")
    {
        auto q = Query("SELECT COUNT(*) FROM T WHERE " + where);
        q->Open();
        return q->Field(0).AsInt64();
    }

    static TTempDir* dir_;
    static TDBDatabase* db_;
    std::unique_ptr<TDBTransaction> tr_;
};

TTempDir* QueryTest::dir_ = nullptr;
TDBDatabase* QueryTest::db_ = nullptr;

TEST_F(QueryTest, TypedValuesComeBackAsWritten)
{
    auto ins = Query("INSERT INTO T (ID, I, S, C, D, TS, N) VALUES (:ID, :I, :S, :C, :D, :TS, :N)");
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
    EXPECT_EQ(sel->Field("s").AsString(), "plain");
    EXPECT_EQ(sel->Field("C").AsString(), "T");  // CHAR(3) without its padding
    EXPECT_EQ(sel->Field("D").AsDouble(), -1.5e-300);
    EXPECT_EQ(sel->Field("TS").AsDateTime(), 45000.5);
    // Serial day 45000 after 1899-12-30 is 2023-03-15 (the spreadsheet date serial).
    EXPECT_EQ(sel->Field("TS").AsString(), "2023-03-15 12:00:00");
    EXPECT_EQ(sel->Field("N").AsString(), "12.3400");
    EXPECT_DOUBLE_EQ(sel->Field("N").AsDouble(), 12.34);
    EXPECT_EQ(sel->Field("N").AsInt64(), 12);
    EXPECT_TRUE(sel->Field("B").IsNull());
    EXPECT_EQ(sel->Field("B").AsString(), "");
    EXPECT_EQ(sel->Field("B").AsInt64(), 0);  // NULL reads as zero
    sel->Next();
    EXPECT_TRUE(sel->Eof());
}

TEST_F(QueryTest, DateTimesRoundTripToATenthOfAMillisecond)
{
    const double values[] = {0.0, 1.0, 45000.25, 45000.123456789, -1.25, -700.75, 2958465.999};
    auto ins = Query("INSERT INTO T (ID, TS) VALUES (:ID, :TS)");
    auto sel = Query("SELECT TS FROM T WHERE ID = :ID");
    int64_t id = 100;
    for (double v : values) {
        ins->Param("ID").SetInt64(++id);
        ins->Param("TS").SetDateTime(v);
        ins->ExecSQL();
        sel->Param("ID").SetInt64(id);
        sel->Open();
        EXPECT_NEAR(sel->Field(0).AsDateTime(), v, 1.0 / 864000000) << v;
        sel->Close();
    }
    sel->Param("ID").SetInt64(105);  // -1.25: the day before the epoch, at 06:00
    sel->Open();
    EXPECT_EQ(sel->Field(0).AsString(), "1899-12-29 06:00:00");
}

TEST_F(QueryTest, NullParametersAndNullFields)
{
    auto ins = Query("INSERT INTO T (ID, I, S, TS, B) VALUES (:ID, :I, :S, :TS, :B)");
    ins->Param("ID").SetInt64(1);
    for (const char* name : {"I", "S", "TS", "B"})
        ins->Param(name).SetNull();
    ins->ExecSQL();
    auto sel = Query("SELECT I, S, TS, B FROM T WHERE ID = 1");
    sel->Open();
    for (int i = 0; i < sel->FieldCount(); ++i)
        EXPECT_TRUE(sel->Field(i).IsNull()) << sel->Field(i).Name();
}

TEST_F(QueryTest, BinaryBlobKeepsEveryByteIncludingNul)
{
    std::string bag;
    for (int i = 0; i < 200000; ++i)  // several segments of the blob
        bag += static_cast<char>(i % 256);
    const std::string cases[] = {bag, std::string("\0\0a\0", 4), ""};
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

TEST_F(QueryTest, CyrillicTextRoundTripsAndCountsCharacters)
{
    const std::string text = "Съешь же ещё этих мягких французских булок, да выпей чаю. ЁЖ";
    std::string longText;
    while (longText.size() < 70000)
        longText += text + "\n";
    auto ins = Query("INSERT INTO T (ID, S, V5, TB) VALUES (1, :S, :V5, :TB)");
    ins->Param("S").SetString(text);
    ins->Param("V5").SetString("Ёжики");  // five characters, ten bytes
    ins->Param("TB").SetString(longText);
    ins->ExecSQL();
    auto sel = Query("SELECT S, V5, TB, CHAR_LENGTH(S), UPPER(V5) FROM T WHERE S = :S");
    sel->Param("S").SetString(text);
    sel->Open();
    ASSERT_FALSE(sel->Eof());
    EXPECT_EQ(sel->Field(0).AsString(), text);
    EXPECT_EQ(sel->Field(1).AsString(), "Ёжики");
    EXPECT_EQ(sel->Field(2).AsString(), longText);
    EXPECT_EQ(sel->Field(3).AsInt64(), static_cast<int64_t>(Utf8Length(text)));

    auto tooLong = Query("INSERT INTO T (ID, V5) VALUES (2, :V5)");
    tooLong->Param("V5").SetString("Ёжикии");
    EXPECT_THROW(tooLong->ExecSQL(), EDatabaseError);
}

TEST_F(QueryTest, HostileTextStaysData)
{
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
    EXPECT_EQ(Count(), static_cast<int64_t>(std::size(values)));
}

TEST_F(QueryTest, ParametersByNameAndPosition)
{
    // A repeated name is one parameter; values stay set between executions.
    auto ins = Query("INSERT INTO T (ID, I, S) VALUES (:ID, :ID + 1, :S)");
    EXPECT_EQ(ins->ParamCount(), 2);
    ins->Param("S").SetString("same");
    for (int64_t id : {10, 20}) {
        ins->Param("id").SetInt64(id);
        ins->ExecSQL();
    }
    EXPECT_EQ(Count("S = 'same' AND I = ID + 1"), 2);

    // IDs may travel as decimal text.
    auto text = Query("INSERT INTO T (ID) VALUES (?)");
    text->Param(0).SetString("1234567890123");
    text->ExecSQL();
    EXPECT_EQ(Count("ID = 1234567890123"), 1);

    auto missing = Query("SELECT ID FROM T WHERE ID = :ID AND S = :S");
    missing->Param("ID").SetInt64(10);
    EXPECT_THROW(missing->Open(), Exception);  // S has no value
    EXPECT_THROW(missing->Param("NOPE"), Exception);
    EXPECT_THROW(Query("SELECT ID FROM T WHERE ID = :ID OR ID = ?"), Exception);
    EXPECT_THROW(missing->Param(5), Exception);
}

TEST_F(QueryTest, ConstraintViolationsReportTheirFirebirdCodes)
{
    InsertId(1, "NAME");
    InsertId(2, "OTHER");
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
    expectCode([&] { InsertId(3, "NAME"); }, kDBUniqueIndexViolation);
    expectCode([&] { InsertId(1, "THIRD"); }, kDBUniqueKeyViolation);
    expectCode([&] { Query("INSERT INTO CHILD (ID, T_ID) VALUES (1, 999)")->ExecSQL(); },
               kDBForeignKeyViolation);
    Query("INSERT INTO CHILD (ID, T_ID) VALUES (1, 2)")->ExecSQL();
    expectCode([&] { Query("DELETE FROM T WHERE ID = 2")->ExecSQL(); }, kDBForeignKeyViolation);
    // The failed statements changed nothing and the transaction goes on.
    EXPECT_EQ(Count(), 2);
}

TEST_F(QueryTest, SingletonOutputsProceduresAndGenerators)
{
    auto ret = Query("INSERT INTO T (ID, S) VALUES (GEN_ID(GEN_T, 1), :S) RETURNING ID, S");
    ret->Param("S").SetString("r");
    ret->ExecSQL();
    const int64_t first = ret->Field("ID").AsInt64();
    ret->ExecSQL();
    EXPECT_EQ(ret->Field("ID").AsInt64(), first + 1);

    TDBStoredProc proc(*db_, *tr_, "add_one");
    EXPECT_EQ(proc.ProcedureName(), "ADD_ONE");
    ASSERT_EQ(proc.ParamCount(), 2);
    proc.Param("X").SetInt64(41);
    proc.Param("Y").SetString("привет");
    proc.ExecProc();
    EXPECT_EQ(proc.Field("R").AsInt64(), 42);
    EXPECT_EQ(proc.Field("S").AsString(), "привет!");

    EXPECT_THROW(TDBStoredProc(*db_, *tr_, "NO_SUCH_PROC"), EDatabaseError);
    EXPECT_THROW(TDBStoredProc(*db_, *tr_, "ADD_ONE; DROP TABLE T"), Exception);
}

TEST_F(QueryTest, RowCountsConversionsAndMisuse)
{
    for (int64_t id : {1, 2, 3})
        InsertId(id);
    auto upd = Query("UPDATE T SET S = '12', I = 7 WHERE ID >= 2");
    EXPECT_EQ(upd->ExecSQL(), 2u);
    EXPECT_EQ(Query("DELETE FROM T WHERE ID = 99")->ExecSQL(), 0u);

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
    EXPECT_EQ(sel->FindField("nope"), nullptr);

    EXPECT_THROW(Query("INSERT INTO T (ID) VALUES (50)")->Open(), Exception);
    EXPECT_THROW(Query("SELECT ID FROM T")->ExecSQL(), Exception);
    EXPECT_THROW(Query("SELEKT 1 FROM RDB$DATABASE")->Prepare(), EDatabaseError);
}

TEST_F(QueryTest, PlanNamesTheForcedIndex)
{
    auto q = Query("SELECT ID FROM T WHERE SU = :S PLAN (T INDEX (IDX_T_SU))");
    EXPECT_NE(q->Plan().find("IDX_T_SU"), std::string::npos) << q->Plan();
}

}  // namespace

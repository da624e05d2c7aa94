// The template database built from template/*.sql: it opens, carries its initial content,
// accepts the plans the queries force, keeps the procedure contracts and reports the
// constraint violations with the codes the program tells apart.

#include "DBTestSupport.h"

#include "tech/db/DBError.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace {

// Every case runs on a file of the engine in this process and on the private server.
class TemplateTest : public ::testing::TestWithParam<TDBBackend> {
protected:
    void SetUp() override
    {
        // place_ is built with the fixture, before SetUp, so its skip reason is already known.
        // After a skip c_ stays null, and TearDown checks for that.
        if (!place_.SkipReason().empty())
            GTEST_SKIP() << place_.SkipReason();
        // Each test works on its own copy, as an installation does.
        std::filesystem::copy_file(OX_DB_TEMPLATE_FILE, place_.File("master.oxeldb"));
        c_ = std::make_unique<TDBConnection>(&log_, "", DBParams(place_, "master.oxeldb"), true);
        // A test's statements run in this one transaction and TearDown rolls it back. A test that
        // commits on its way has to start another.
        c_->StartTransaction();
    }
    void TearDown() override
    {
        if (c_)
            c_->Rollback();
        c_.reset();
    }

    // Returns what ExecSQL reports, the number of rows the statement touched. Database errors pass
    // through to the caller; FailureCode relies on that.
    uint64_t Exec(const std::string& sql)
    {
        auto q = c_->NewQuery();
        q->SetSQL(sql);
        return q->ExecSQL();
    }
    // The first column of every row.
    std::vector<std::string> Column(const std::string& sql)
    {
        // Values are read as text whatever their type, so numbers are compared as strings such as
        // "12". A null shows up as the word NULL instead of looking like an empty text.
        auto q = c_->NewQuery();
        q->SetSQL(sql);
        std::vector<std::string> out;
        for (q->Open(); !q->Eof(); q->Next())
            out.push_back(q->Field(0).IsNull() ? "NULL" : q->Field(0).AsString());
        return out;
    }
    int64_t Int(const std::string& sql)
    {
        // The query must give exactly one row. With none, the failure is recorded and -1 returned,
        // so the test goes on; a null value would make stoll throw, because Column turns it into
        // the word NULL.
        auto rows = Column(sql);
        EXPECT_EQ(rows.size(), 1u) << sql;
        return rows.empty() ? -1 : std::stoll(rows[0]);
    }
    // Gives 0 when the statement succeeds, so comparing with "not 0" means that some database
    // error came. Firebird undoes just the failed statement, and the transaction can be used for
    // the next one.
    int64_t FailureCode(const std::string& sql)
    {
        try {
            Exec(sql);
        } catch (const EDatabaseError& e) {
            return e.GdsCode();
        }
        return 0;
    }
    void Cell(int64_t id, const std::string& bag)
    {
        auto q = c_->NewQuery();
        q->SetSQL(
            "INSERT INTO CELLS (CELL_ID, BAG_SIZE, BAG, HASH) VALUES (:ID, :SIZE, :BAG, NULL)");
        q->Param("ID").SetInt64(id);
        // The size column is filled from the string's length in bytes, so a bag with a zero byte
        // inside must be passed as a string of explicit length.
        q->Param("SIZE").SetInt32(static_cast<int32_t>(bag.size()));
        q->Param("BAG").SetBlob(bag);
        q->ExecSQL();
    }
    void Object(int64_t id, int64_t container, const std::string& name, int64_t cell,
                char secured = 'F')
    {
        auto q = c_->NewQuery();
        // Rows are stored with version 3, so the copy test can tell a fresh version 1 from a
        // copied one.
        q->SetSQL("INSERT INTO OBJECTS (ID, CONTAINER_ID, CLASS_NAME, OBJECT_NAME, "
                  "OBJECT_NAME_UPPER, VERSION, CREATE_DATE, CHANGE_DATE, CELL_ID, HAS_SECURITY) "
                  "VALUES (:ID, :CONTAINER, 'Folder', :NAME, :UPPER, 3, :D, :D, :CELL, :SEC)");
        q->Param("ID").SetInt64(id);
        q->Param("CONTAINER").SetInt64(container);
        q->Param("NAME").SetString(name);
        q->Param("UPPER").SetString(AsciiUpper(name));
        // The date depends on the id, 45010 for object 10 and 45011 for object 11, so a copied
        // date shows which row it came from. The one parameter fills both date columns.
        q->Param("D").SetDateTime(45000.0 + static_cast<double>(id));
        q->Param("CELL").SetInt64(cell);
        q->Param("SEC").SetString(std::string(1, secured));
        q->ExecSQL();
    }
    // The top, a folder A with a secured B holding C, and a folder D: 1 {10 {11 {12}}, 13}.
    void Tree()
    {
        // The explicit length 8 keeps the zero byte and the three letters after it. The cells are
        // shared on purpose: cell 1 by the top and D, cell 2 by A and B, while cell 3 serves C
        // alone. The delete test depends on this.
        Cell(1, std::string("root\0bag", 8));
        Cell(2, "shared bag");
        Cell(3, "own bag");
        Object(1, 0, "Root", 1);
        Object(10, 1, "A", 2);
        Object(11, 10, "B", 2, 'T');
        Object(12, 11, "C", 3);
        Object(13, 1, "D", 1);
    }
    static std::string AsciiUpper(std::string s)
    {
        // Only a to z change, for example 97 to 65. Bytes of other letters stay as they are, which
        // is enough for the Latin names used in Tree.
        for (char& ch : s)
            if (ch >= 'a' && ch <= 'z')
                ch = static_cast<char>(ch - 32);
        return s;
    }

    // Declared before the log and the connection, so it is destroyed after them: the connection
    // uses both the file in this place and a pointer to log_.
    TDBTestPlace place_{GetParam()};
    TMemoryDBLog log_;
    std::unique_ptr<TDBConnection> c_;
};

INSTANTIATE_TEST_SUITE_P(DB, TemplateTest, ::testing::ValuesIn(AllDBBackends()),
                         TDBBackendTestName());

TEST_P(TemplateTest, OpensWithItsFormatAndInitialContent)
{
    EXPECT_EQ(log_.lines, std::vector<std::string>{"M Connected to database."});
    // GEN_ID with a step of 0 reads the sequence without moving it.
    EXPECT_EQ(Int("SELECT GEN_ID(GEN_FORMAT, 0) FROM RDB$DATABASE"), 1);
    // A kill's unfinished transactions are never swept into committed ones.
    EXPECT_EQ(Int("SELECT MON$SWEEP_INTERVAL FROM MON$DATABASE"), 0);
    EXPECT_GE(Int("SELECT GEN_ID(GEN_SID, 0) FROM RDB$DATABASE"), 6);
    EXPECT_GE(Int("SELECT GEN_ID(GEN_OBJ, 0) FROM RDB$DATABASE"), 1);
    // Each entry is a subject id and its kind. Kind 2 is a user and kind 1 a group, as the rows
    // inserted by the later tests show.
    EXPECT_EQ(Column("SELECT SID || ':' || KIND FROM SUBJECTS ORDER BY SID"),
              (std::vector<std::string>{"1:2", "2:0", "3:0", "4:0", "5:0", "6:1", "9:1"}));
    // The teachers' group is in the fixed roster and in the teachers' role.
    EXPECT_EQ(Column("SELECT ROLE_SID FROM ROLES WHERE MEMBER_SID = 9 ORDER BY 1"),
              (std::vector<std::string>{"2", "4"}));
    // The supervisor is a user of a group of the fixed roster, with no password yet.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM SUBJECTS S JOIN ROLES R ON R.MEMBER_SID = S.PARENT_SID "
                  "WHERE S.SID = 1 AND R.ROLE_SID = 2 AND S.PSW IS NULL AND S.PSW_SALT IS NULL "
                  "AND S.PSW_CODE IS NULL"),
              1);
    EXPECT_EQ(Column("SELECT SID || ':' || COALESCE(PARENT_SID, 0) FROM ROSTERS"),
              (std::vector<std::string>{"2:0"}));
    EXPECT_EQ(Int("SELECT COUNT(*) FROM SUBJECTS WHERE PSW IS NOT NULL OR PSW_CODE IS NOT NULL"),
              0);
    EXPECT_EQ(Int("SELECT MON$FORCED_WRITES FROM MON$DATABASE"), 1);
    EXPECT_EQ(Column("SELECT TRIM(MON$OWNER) FROM MON$DATABASE"),
              (std::vector<std::string>{"OXEL"}));
    // User objects carry a system flag of 0 or null, hence the COALESCE. With no triggers in the
    // template, what the tests below see comes from constraints and procedures.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM RDB$TRIGGERS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0"), 0);
}

TEST_P(TemplateTest, HasEveryTableAndProcedure)
{
    // The comparison is by position, so the list must stay in the order the query sorts by. There
    // S comes before the underscore, which puts OBJECTS ahead of OBJECT_ACL.
    std::vector<std::string> tables = {
        "CELLS",          "NODE_ACL",       "NODE_QUESTIONS",  "NODE_SERVICES",
        "NODE_TASKS",     "NODE_USERS",     "OBJECTS",         "OBJECT_ACL",
        "ROLES",          "ROSTERS",        "ROSTER_ACL",      "SERVICE_ACL",
        "SUBJECTS",       "TM_ARCHIVE_ACL", "TM_REPOSITORIES", "TM_REPOSITORY_ACL",
        "TM_SUBJECT_ACL", "TM_TASKS",       "TM_TASK_ACL"};
    EXPECT_EQ(Column("SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS "
                     "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 ORDER BY 1"),
              tables);
    // Procedure type 1 can be selected from and type 2 is executed, so GET_HIERARCHY must stay the
    // one that returns rows to a SELECT.
    EXPECT_EQ(Column("SELECT TRIM(RDB$PROCEDURE_NAME) || ':' || RDB$PROCEDURE_TYPE "
                     "FROM RDB$PROCEDURES WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 ORDER BY 1"),
              (std::vector<std::string>{"COPY_OBJECT:2", "DELETE_OBJECT:2", "GET_HIERARCHY:1",
                                        "GET_SECURITY_BRANCH_ROOT:2"}));
    EXPECT_EQ(
        Column("SELECT TRIM(RDB$GENERATOR_NAME) FROM RDB$GENERATORS "
               "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 ORDER BY 1"),
        (std::vector<std::string>{"GEN_CELL", "GEN_FORMAT", "GEN_OBJ", "GEN_SID", "GEN_VERSION"}));
}

TEST_P(TemplateTest, ForcedPlansAreAccepted)
{
    const char* const queries[] = {
        "SELECT O.ID, O.OBJECT_NAME, C.BAG_SIZE FROM OBJECTS O "
        "JOIN CELLS C ON C.CELL_ID = O.CELL_ID WHERE O.CONTAINER_ID = :ID "
        "PLAN JOIN (O INDEX (IDX_OBJECTS_NAME_U), C INDEX (PK_CELLS_CELL_ID))",
        "SELECT FIRST 1 GRANTED FROM OBJECT_ACL "
        "WHERE OBJECT_ID = :ID AND SID IN (1, 2, 57) AND ACCESS_RIGHT IN ('R', 'C') "
        "PLAN SORT ((OBJECT_ACL INDEX (FK_OBJECT_ACL_OBJECT_ID, FK_OBJECT_ACL_SID))) "
        "ORDER BY ACCESS_RIGHT DESC, GRANTED",
        "SELECT SID, VERSION FROM NODE_USERS WHERE TASK_ID = :TASK_ID AND VERSION > :VERSION "
        "PLAN SORT ((NODE_USERS INDEX (FK_NODE_USERS_TASK_ID, IDX_NODE_USERS_VERSION))) "
        "ORDER BY SID",
        "SELECT SID, QUESTION_ORDINAL FROM NODE_QUESTIONS "
        "WHERE TASK_ID = :TASK_ID AND VERSION > :VERSION "
        "PLAN (NODE_QUESTIONS INDEX (FK_NODE_QUESTIONS_TASK_ID_SID, IDX_NODE_QUESTIONS_VERSION))",
        "SELECT SID, QUESTION_ORDINAL FROM NODE_QUESTIONS "
        "WHERE TASK_ID = :TASK_ID AND VERSION > :VERSION  AND SID = :SID "
        "PLAN (NODE_QUESTIONS INDEX (FK_NODE_QUESTIONS_TASK_ID_SID, IDX_NODE_QUESTIONS_VERSION))",
    };
    for (const char* sql : queries) {
        auto q = c_->NewQuery();
        q->SetSQL(sql);
        // Preparing is enough: Firebird checks the PLAN clause at that point and refuses an index
        // that is missing or does not suit the query. Nothing runs, so the parameters need no
        // values.
        EXPECT_NO_THROW(q->Prepare()) << sql;
    }
    // Index pairs that the rights queries name in their plans.
    struct Pair {
        const char *table, *column1, *index1, *column2, *index2;
    };
    const Pair pairs[] = {
        {"SERVICE_ACL", "SERVICE_ID", "FK_SERVICE_ACL_SERVICE_ID", "SID", "FK_SERVICE_ACL_SID"},
        {"TM_TASK_ACL", "TASK_ID", "FK_TM_TASK_ACL_TASK_ID", "SID", "FK_TM_TASK_ACL_SID"},
        {"TM_REPOSITORY_ACL", "REPOSITORY_ID", "FK_TM_REPOSITORY_ACL_REP_ID", "SID",
         "FK_TM_REPOSITORY_ACL_SID"},
        {"ROSTER_ACL", "ROSTER_SID", "FK_ROSTER_ACL_ROSTER_SID", "SID", "FK_ROSTER_ACL_SID"},
        {"ROLES", "MEMBER_SID", "FK_ROLES_MEMBER_SID", "ROLE_SID", "FK_ROLES_ROLE_SID"},
    };
    for (const Pair& p : pairs) {
        // For the first pair this asks for GRANTED from SERVICE_ACL with SERVICE_ID = 1 and SID IN
        // (1, 2), and its plan names both foreign-key indexes. Renaming an index in the template
        // breaks the plan.
        const std::string sql = Format("SELECT GRANTED FROM %s WHERE %s = 1 AND %s IN (1, 2) "
                                       "PLAN SORT ((%s INDEX (%s, %s))) ORDER BY GRANTED",
                                       p.table, p.column1, p.column2, p.table, p.index1, p.index2);
        auto q = c_->NewQuery();
        // ROLES is read for ROLE_SID and without sorting, so it gets a text of its own; the
        // general one is not used for it.
        q->SetSQL(std::string(p.table) == "ROLES"
                      ? Format("SELECT ROLE_SID FROM ROLES WHERE MEMBER_SID = 1 AND ROLE_SID = 2 "
                               "PLAN (ROLES INDEX (%s, %s))",
                               p.index1, p.index2)
                      : sql);
        EXPECT_NO_THROW(q->Prepare()) << q->SQL();
    }
}

TEST_P(TemplateTest, HierarchyAndSecurityRoot)
{
    Tree();
    // The walk starts with the object itself and climbs to the top, in that order. An unknown id
    // gives no rows rather than an error.
    EXPECT_EQ(Column("SELECT RES FROM GET_HIERARCHY(12)"),
              (std::vector<std::string>{"12", "11", "10", "1"}));
    EXPECT_TRUE(Column("SELECT RES FROM GET_HIERARCHY(999)").empty());

    auto root = c_->NewStoredProc("GET_SECURITY_BRANCH_ROOT");
    auto rootOf = [&](int64_t id) {
        root->Param("ID").SetInt64(id);
        root->ExecProc();
        // A null result means that no secured object was found on the way up; -1 stands for it,
        // since no object in the tree has that id.
        return root->Field("RES").IsNull() ? int64_t(-1) : root->Field("RES").AsInt64();
    };
    // C has no rights of its own and gets B, the nearest secured object above it. B is its own
    // root, and A finds nothing because neither it nor the top is secured.
    EXPECT_EQ(rootOf(12), 11);
    EXPECT_EQ(rootOf(11), 11);
    EXPECT_EQ(rootOf(10), -1);
    EXPECT_EQ(rootOf(999), -1);
    // With the top secured as well, D now finds 1, but C still finds 11: the nearest one wins.
    Exec("UPDATE OBJECTS SET HAS_SECURITY = 'T' WHERE ID = 1");
    EXPECT_EQ(rootOf(13), 1);
    EXPECT_EQ(rootOf(12), 11);

    // A corrupt tree ends with an error, not a loop.
    Exec("UPDATE OBJECTS SET CONTAINER_ID = 12 WHERE ID = 10");
    EXPECT_THROW(Column("SELECT RES FROM GET_HIERARCHY(12)"), EDatabaseError);
    // The flags must go first. With B still secured the search from 12 would stop at 11 and never
    // run round the ring.
    Exec("UPDATE OBJECTS SET HAS_SECURITY = 'F'");
    EXPECT_THROW(rootOf(12), EDatabaseError);
}

TEST_P(TemplateTest, CopyObjectCopiesTheSubtreeSharingCells)
{
    Tree();
    auto copy = c_->NewStoredProc("COPY_OBJECT");
    // Copies folder A, with B and C in it, into D. The caller supplies the new name in both
    // spellings, the dates and the cell for the top of the copy; the rest of the subtree is taken
    // from the source rows.
    copy->Param("SOURCE_ID").SetInt64(10);
    copy->Param("TARGET_CONTAINER_ID").SetInt64(13);
    copy->Param("CLASS_NAME").SetString("Folder");
    copy->Param("OBJECT_NAME").SetString("Копия");
    copy->Param("OBJECT_NAME_UPPER").SetString("КОПИЯ");
    copy->Param("CREATE_DATE").SetDateTime(46000.5);
    copy->Param("CHANGE_DATE").SetDateTime(45010.0);
    copy->Param("CELL_ID").SetInt64(2);
    copy->ExecProc();
    const int64_t top = copy->Field("TARGET_ID").AsInt64();
    EXPECT_GE(top, 100);  // from GEN_OBJ, above the well-known objects
    // The copy has cell 2 as passed in, version 1 instead of the source's 3, and both security
    // flags off.
    EXPECT_EQ(Column(Format("SELECT OBJECT_NAME || ',' || CELL_ID || ',' || VERSION || ',' || "
                            "HAS_SECURITY || HAS_NESTED_SECURITY FROM OBJECTS "
                            "WHERE ID = %lld",
                            (long long)top)),
              (std::vector<std::string>{"Копия,2,1,FF"}));
    // B and C below the copy, on their sources' cells, with the shared creation time and
    // their own change times, and no rights of their own.
    EXPECT_EQ(Column(Format("SELECT H.RES FROM GET_HIERARCHY((SELECT O.ID FROM OBJECTS O "
                            "WHERE O.OBJECT_NAME = 'C' AND O.ID <> 12)) H")),
              (std::vector<std::string>{std::to_string(top + 2), std::to_string(top + 1),
                                        std::to_string(top), "13", "1"}));
    auto rows = c_->NewQuery();
    // The procedure numbers the copies upwards from the top, B as top + 1 and C as top + 2, so a
    // greater id picks out just these two, in that order.
    rows->SetSQL("SELECT OBJECT_NAME, CELL_ID, CREATE_DATE, CHANGE_DATE, HAS_SECURITY "
                 "FROM OBJECTS WHERE ID > :TOP ORDER BY ID");
    rows->Param("TOP").SetInt64(top);
    rows->Open();
    ASSERT_FALSE(rows->Eof());
    EXPECT_EQ(rows->Field(0).AsString(), "B");
    EXPECT_EQ(rows->Field(1).AsInt64(), 2);
    // The creation time is the one passed for the whole copy, while the change time 45011 is 45000
    // + 11 from the source row B.
    EXPECT_EQ(rows->Field(2).AsDateTime(), 46000.5);
    EXPECT_EQ(rows->Field(3).AsDateTime(), 45011.0);
    // B is secured in the source, so this F shows that the flag is reset and not copied.
    EXPECT_EQ(rows->Field(4).AsString(), "F");
    rows->Next();
    ASSERT_FALSE(rows->Eof());
    EXPECT_EQ(rows->Field(0).AsString(), "C");
    EXPECT_EQ(rows->Field(1).AsInt64(), 3);
    rows.reset();

    // The same name again in the target: the unique-index error through the procedure.
    try {
        // The parameters still hold the values of the first call, so this asks for the same name
        // in folder 13 again.
        copy->ExecProc();
        ADD_FAILURE() << "copied twice";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.GdsCode(), kDBUniqueIndexViolation) << e.Message();
    }
}

TEST_P(TemplateTest, DeleteObjectRemovesTheSubtreeAndUnusedCells)
{
    Tree();
    Cell(4, "only C2");
    // Gives D a child on a cell of its own, so the second half has a subtree whose inner object
    // can be referred to.
    Object(14, 13, "C2", 4);
    auto del = c_->NewStoredProc("DELETE_OBJECT");
    del->Param("ID").SetInt64(10);
    // The caller passes the cell of the object being deleted along with its id: object 10 lies on
    // cell 2.
    del->Param("CELL_ID").SetInt64(2);
    del->ExecProc();
    EXPECT_EQ(Column("SELECT ID FROM OBJECTS ORDER BY ID"),
              (std::vector<std::string>{"1", "13", "14"}));
    // Cell 2 served A and B only, cell 3 C only; cell 1 is still used by the top and D.
    EXPECT_EQ(Column("SELECT CELL_ID FROM CELLS ORDER BY 1"), (std::vector<std::string>{"1", "4"}));

    // A row elsewhere that refers to an object in the subtree stops the whole delete.
    Exec("CREATE TABLE USES_OBJECT (OBJ BIGINT REFERENCES OBJECTS (ID))");
    // Firebird completes a table's creation at commit, so the new table is filled in the next
    // transaction. The commit reaches just this test's own copy of the file, and the new
    // transaction is also the one TearDown rolls back.
    c_->Commit();
    c_->StartTransaction();
    Exec("INSERT INTO USES_OBJECT VALUES (14)");
    // The reference is to 14, but the delete is asked for its folder 13.
    del->Param("ID").SetInt64(13);
    del->Param("CELL_ID").SetInt64(1);
    try {
        del->ExecProc();
        ADD_FAILURE() << "deleted an object in use";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.GdsCode(), kDBForeignKeyViolation) << e.Message();
    }
    // Both rows must still be there: a delete that fails on the way leaves no half-removed
    // subtree.
    EXPECT_EQ(Column("SELECT ID FROM OBJECTS ORDER BY ID"),
              (std::vector<std::string>{"1", "13", "14"}));
}

TEST_P(TemplateTest, ViolationsReportTheCodesTheProgramChecks)
{
    Tree();
    // One name per container, compared through the upper-cased column.
    EXPECT_EQ(FailureCode("INSERT INTO OBJECTS (ID, CONTAINER_ID, CLASS_NAME, OBJECT_NAME, "
                          "OBJECT_NAME_UPPER, VERSION, CREATE_DATE, CHANGE_DATE, CELL_ID) "
                          "VALUES (20, 1, 'Folder', 'a', 'A', 1, 'NOW', 'NOW', 1)"),
              kDBUniqueIndexViolation);
    // The same name is accepted in folder 13, since it is unique within a container and not in the
    // whole tree.
    Exec("INSERT INTO OBJECTS (ID, CONTAINER_ID, CLASS_NAME, OBJECT_NAME, OBJECT_NAME_UPPER, "
         "VERSION, CREATE_DATE, CHANGE_DATE, CELL_ID) "
         "VALUES (20, 13, 'Folder', 'a', 'A', 1, 'NOW', 'NOW', 1)");
    // Moving the row is checked like inserting it: in container 1 it would meet A again.
    EXPECT_EQ(FailureCode("UPDATE OBJECTS SET CONTAINER_ID = 1 WHERE ID = 20"),
              kDBUniqueIndexViolation);

    // One user of a name per group; absent name parts are empty texts.
    auto user = [](int sid, int group) {
        // The middle and first names are given as empty texts and not left out, because these
        // columns take part in the comparison and refuse null, as the insert of subject 203 shows.
        return "INSERT INTO SUBJECTS (SID, KIND, LAST_NAME, FIRST_NAME, MIDDLE_NAME, "
               "LAST_NAME_UPPER, FIRST_NAME_UPPER, MIDDLE_NAME_UPPER, PARENT_SID) VALUES (" +
               std::to_string(sid) + ", 2, 'Иванов', '', '', 'ИВАНОВ', '', '', " +
               std::to_string(group) + ")";
    };
    Exec(user(200, 6));
    EXPECT_EQ(FailureCode(user(201, 6)), kDBUniqueIndexViolation);
    Exec("INSERT INTO SUBJECTS (SID, KIND, NAME, NAME_UPPER) VALUES (300, 1, 'Группа', 'ГРУППА')");
    Exec("INSERT INTO SUBJECTS (SID, KIND, NAME, NAME_UPPER) VALUES (301, 1, 'Другая', 'ДРУГАЯ')");
    Exec(user(202, 300));  // the same name in another group
    // The first and middle names are left out here. The test asks for some error and does not fix
    // its code.
    EXPECT_NE(FailureCode("INSERT INTO SUBJECTS (SID, KIND, LAST_NAME, PARENT_SID) "
                          "VALUES (203, 2, 'Петров', 6)"),
              0);  // a user's name parts are never NULL

    // Rows naming an unknown subject or a vanished object.
    EXPECT_EQ(FailureCode("INSERT INTO SERVICE_ACL VALUES (13, 999, 'L', 'T')"),
              kDBForeignKeyViolation);
    // The reverse of the case before: subject 1 exists and object 999 does not, so both columns
    // are shown to be checked.
    EXPECT_EQ(FailureCode("INSERT INTO SERVICE_ACL VALUES (999, 1, 'L', 'T')"),
              kDBForeignKeyViolation);
    EXPECT_EQ(FailureCode("INSERT INTO TM_TASKS (ID, ASSIGNER_USER_SID, ASSIGN_DATE) "
                          "VALUES (999, 1, 'NOW')"),
              kDBForeignKeyViolation);
    // Object 13 and subject 1 both exist, but 13 has no row in TM_TASKS, and that is what this
    // table refers to.
    EXPECT_EQ(FailureCode("INSERT INTO TM_TASK_ACL VALUES (13, 1, 'R', 'T')"),
              kDBForeignKeyViolation);
    EXPECT_EQ(FailureCode("INSERT INTO NODE_ACL VALUES (13, 999, 'U', 'T')"),
              kDBForeignKeyViolation);
    EXPECT_EQ(FailureCode("INSERT INTO OBJECT_ACL VALUES (13, 999, 'R', 'T')"),
              kDBForeignKeyViolation);
    EXPECT_EQ(FailureCode("INSERT INTO TM_SUBJECT_ACL VALUES (999, 4, 'A', 'T')"),
              kDBForeignKeyViolation);
}

TEST_P(TemplateTest, DeletingAServiceObjectRemovesItsTaskRows)
{
    Tree();
    // Makes D a task. ASCII_CHAR(10) puts a line break between the two names, which must come back
    // unchanged. This row goes in before the TM_TASK_ACL row, which refers to it.
    Exec("INSERT INTO TM_TASKS (ID, ASSIGNER_USER_SID, ASSIGN_DATE, TEST_NAME, RESPONDENT_NAMES) "
         "VALUES (13, 1, 'NOW', 'Тест', 'Иванов И.' || ASCII_CHAR(10) || 'Петров П.')");
    Exec("INSERT INTO TM_TASK_ACL VALUES (13, 1, 'C', 'T')");
    Exec("INSERT INTO SERVICE_ACL VALUES (13, 4, 'L', 'T')");
    EXPECT_EQ(Column("SELECT RESPONDENT_NAMES FROM TM_TASKS"),
              (std::vector<std::string>{"Иванов И.\nПетров П."}));
    // The assigner of a live task stays.
    EXPECT_EQ(FailureCode("DELETE FROM SUBJECTS WHERE SID = 1"), kDBForeignKeyViolation);

    auto del = c_->NewStoredProc("DELETE_OBJECT");
    del->Param("ID").SetInt64(13);
    del->Param("CELL_ID").SetInt64(1);
    del->ExecProc();
    // The procedure is given just the object and its cell; the task, its rights and the service
    // rights have to disappear with it.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM TM_TASKS"), 0);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM TM_TASK_ACL"), 0);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM SERVICE_ACL"), 0);
    // A group takes its users and memberships with it.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM ROLES WHERE MEMBER_SID = 6"), 2);
    // This works only now: user 1 belongs to group 6 and goes with it, and the task that held him
    // above was removed with object 13.
    Exec("DELETE FROM SUBJECTS WHERE SID = 6");
    EXPECT_EQ(Int("SELECT COUNT(*) FROM SUBJECTS WHERE SID IN (1, 6)"), 0);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM ROLES WHERE MEMBER_SID = 6"), 0);
}

// Rows that name an object as an archive folder, a repository or a node keep it: deleting it
// (or a folder above it) fails with the foreign-key code and deletes nothing. Rows that
// belong to the object itself (its rights, a service's rights and task) go with it.
TEST_P(TemplateTest, ObjectsInUseCannotBeDeleted)
{
    Tree();
    // A group and a user in it, needed because the repository row below names subject 301.
    Exec("INSERT INTO SUBJECTS (SID, KIND, NAME, NAME_UPPER) VALUES (300, 1, 'Г', 'Г')");
    Exec("INSERT INTO SUBJECTS (SID, KIND, LAST_NAME, FIRST_NAME, MIDDLE_NAME, "
         "LAST_NAME_UPPER, FIRST_NAME_UPPER, MIDDLE_NAME_UPPER, PARENT_SID) "
         "VALUES (301, 2, 'У', '', '', 'У', '', '', 300)");
    struct Use {
        const char* what;
        const char* insert;
        int64_t object;  // the referred object, inside folder 10
        int64_t cell;
    };
    const std::vector<Use> uses{
        {"archive folder", "INSERT INTO TM_ARCHIVE_ACL VALUES (12, 4, 'A', 'T')", 12, 3},
        {"repository", "INSERT INTO TM_REPOSITORIES VALUES (12, 301)", 12, 3},
        {"node", "INSERT INTO NODE_ACL VALUES (12, 4, 'U', 'T')", 12, 3},
    };
    auto del = c_->NewStoredProc("DELETE_OBJECT");
    for (const Use& use : uses) {
        // Each kind of reference is tried alone. Without going back to this point the first row
        // would still be there and would block the deletes meant to test the next one.
        const std::string sp = c_->CreateSavepoint();
        Exec(use.insert);
        for (int64_t id : {use.object, int64_t{10}}) {  // the object itself, and its folder
            del->Param("ID").SetInt64(id);
            // The cell has to match the object being deleted: 2 for folder 10, and the use's own
            // cell, 3, for object 12.
            del->Param("CELL_ID").SetInt64(id == 10 ? 2 : use.cell);
            // Set afresh for each delete, so one that wrongly succeeds leaves 0 and fails the
            // comparison.
            int64_t code = 0;
            try {
                del->ExecProc();
            } catch (const EDatabaseError& e) {
                code = e.GdsCode();
            }
            EXPECT_EQ(code, kDBForeignKeyViolation) << use.what << ", deleting " << id;
            // Folder 10 is refused because of object 12 two levels below it, and 10, 11 and 12
            // must all remain.
            EXPECT_EQ(Int("SELECT COUNT(*) FROM OBJECTS WHERE ID IN (10, 11, 12)"), 3) << use.what;
        }
        c_->RollbackToSavepoint(sp);
    }

    // Its own rights, a service's rights and its task row go with the object.
    Exec("INSERT INTO OBJECT_ACL VALUES (11, 4, 'R', 'T')");
    Exec("INSERT INTO SERVICE_ACL VALUES (12, 4, 'L', 'T')");
    Exec("INSERT INTO TM_TASKS (ID, ASSIGNER_USER_SID, ASSIGN_DATE) VALUES (12, 1, 'NOW')");
    // The last rollback removed the blocking rows, so the same delete of folder 10 now goes
    // through. What is left are rows that belong to objects 11 and 12 themselves.
    del->Param("ID").SetInt64(10);
    del->Param("CELL_ID").SetInt64(2);
    del->ExecProc();
    EXPECT_EQ(Int("SELECT COUNT(*) FROM OBJECTS WHERE ID IN (10, 11, 12)"), 0);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM OBJECT_ACL"), 0);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM SERVICE_ACL"), 0);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM TM_TASKS"), 0);
}

TEST_P(TemplateTest, NodeTablesGoWithTheirServiceRow)
{
    // The service row comes first, since the other node tables hang on it directly or through each
    // other. It stands without a row in OBJECTS: this test does not build the tree.
    Exec("INSERT INTO NODE_SERVICES (ID) VALUES (500)");
    auto task = c_->NewQuery();
    task->SetSQL("INSERT INTO NODE_TASKS (ID, PROFILE) VALUES (500, :P)");
    // Seven letters, a zero byte and three letters make the 11 bytes; without the length the text
    // would end at the zero.
    task->Param("P").SetBlob(std::string("profile\0bag", 11));
    task->ExecSQL();
    // Subject 77 does not exist in SUBJECTS and the row is still accepted, so users of a node are
    // not tied to that table. This draws version 1 from the sequence.
    Exec("INSERT INTO NODE_USERS (TASK_ID, SID, FINISHED, BANNED, VERSION) "
         "VALUES (500, 77, 'F', 'F', GEN_ID(GEN_VERSION, 1))");
    Exec("INSERT INTO NODE_QUESTIONS (TASK_ID, SID, QUESTION_ORDINAL, SOURCE_INDEX, TITLE, "
         "WEIGHT, VERSION) VALUES (500, 77, 0, 3, 'Вопрос', 2, GEN_ID(GEN_VERSION, 1))");
    // A mark cannot be stored while the question has no answer. The refused statement draws no
    // version, which the count below depends on.
    EXPECT_NE(FailureCode("UPDATE NODE_QUESTIONS SET PART_RIGHT = 0.5"), 0);  // no answer
    auto answer = c_->NewQuery();
    answer->SetSQL("UPDATE NODE_QUESTIONS SET ANSWER = :A, PART_RIGHT = 0.5, "
                   "VERSION = GEN_ID(GEN_VERSION, 1) WHERE TASK_ID = 500 AND SID = 77");
    // The blob begins with a zero byte, so without the length 7 it would be stored empty.
    answer->Param("A").SetBlob(std::string("\0answer", 7));
    EXPECT_EQ(answer->ExecSQL(), 1u);
    // The user row took 1, the question 2 and the answer 3.
    EXPECT_EQ(Int("SELECT VERSION FROM NODE_QUESTIONS"), 3);
    // Task 501 was never inserted, so the user row has nothing to belong to.
    EXPECT_EQ(FailureCode("INSERT INTO NODE_USERS (TASK_ID, SID, VERSION) VALUES (501, 1, 1)"),
              kDBForeignKeyViolation);

    // Removing the one service row must clear the task, its users and its questions.
    Exec("DELETE FROM NODE_SERVICES WHERE ID = 500");
    EXPECT_EQ(Int("SELECT COUNT(*) FROM NODE_TASKS"), 0);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM NODE_USERS"), 0);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM NODE_QUESTIONS"), 0);
}

TEST(TemplateBuild, ScriptsBuildADatabaseAndAFailureLeavesNoFile)
{
    TTempDir dir;
    const std::string script = dir.File("good.sql");
    {
        // The inner block closes the stream, so the script is completely written before the build
        // reads it.
        std::ofstream out(script);
        out << "CREATE SEQUENCE GEN_FORMAT;\nALTER SEQUENCE GEN_FORMAT RESTART WITH 1;\n";
    }
    const std::string good = dir.File("good.oxeldb");
    BuildDatabaseFromScripts(good, kTestUser, {script});
    TDBConnection c(nullptr, "", DBParams(good), true);
    c.StartTransaction();
    auto q = c.NewQuery();
    q->SetSQL("SELECT MON$FORCED_WRITES FROM MON$DATABASE");
    q->Open();
    // The script says nothing about forced writes, so the value 1 has to come from the way the
    // database is built.
    EXPECT_EQ(q->Field(0).AsInt32(), 1);
    q.reset();
    c.Rollback();

    const std::string broken = dir.File("broken.sql");
    {
        std::ofstream out(broken);
        // The first statement is valid and the second creates the same table again, so the build
        // fails after it has already begun a file.
        out << "CREATE TABLE A (X INTEGER);\nCREATE TABLE A (X INTEGER);\n";
    }
    const std::string bad = dir.File("bad.oxeldb");
    try {
        BuildDatabaseFromScripts(bad, kTestUser, {broken});
        ADD_FAILURE() << "built";
    } catch (const EDatabaseError& e) {
        // Statements are counted from 1, and the message quotes the failing one without its
        // semicolon.
        EXPECT_NE(e.Message().find("Statement 2 (CREATE TABLE A (X INTEGER))"), std::string::npos)
            << e.Message();
    }
    EXPECT_FALSE(std::filesystem::exists(bad));
    // Neither the finished name nor the .tmp name beside it may remain, or a later run could meet
    // a half-built database.
    EXPECT_FALSE(std::filesystem::exists(bad + ".tmp"));
    // A script that does not exist is a failure too. It is checked against the wider Exception
    // type, not EDatabaseError as in the case above.
    EXPECT_THROW(BuildDatabaseFromScripts(bad, kTestUser, {dir.File("none.sql")}), Exception);
}

}  // namespace

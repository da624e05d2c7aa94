// The teachers' commands of the test program: only those who may manage the task get in;
// monitors poll only what changed since their last version; profile, bans, reopening and
// time limits move students between their states; the archive goes to the kernel's task
// channel with one stored question per source question.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mod/oxelBase/Archives.h"
#include "mod/oxelBase/CommonTestInfo.h"
#include "mod/oxelBase/Question.h"
#include "mod/oxelBase/QuestionState.h"
#include "mod/oxelBase/SessionRecords.h"
#include "mod/oxelBase/GeneralModifiers.h"
#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelBase/TestQuestion.h"
#include "mod/oxelBase/WorkConfiguration.h"
#include "mod/oxelSystem/Identifiers.h"
#include "mod/oxelSystem/tests/TestTransmitters.h"
#include "server/tests/TestProgramFixture.h"
#include "tech/core/MiscUtils.h"

namespace {

using namespace testprogram;

// SetUp puts kChair into the service's manage list and kHead into its change-profile list. A token
// is a comma-separated list of SIDs, so "210,305" meets only the first list through the group,
// while "211,305" meets both.
constexpr TSID kChair = 305;
constexpr TSID kHead = 211;
const std::string kTeacherToken = "210,305";  // manages through the chair's group
const std::string kHeadToken = "211,305";     // also changes the profile
// Holds neither kChair nor kHead, yet the tests expect it to pass both checks. In the template
// database SID 1 is the supervisor's account and 6 the administrators' group.
const std::string kSupervisorToken = "1,6,2";
// TDateTime counts in days, so a minute is 1/1440 of one.
constexpr double kMinute = 1.0 / 1440.0;
// It is 0.0864 s. A deadline wrong by a whole second differs by about 1.16e-5 and still fails the
// comparison.
constexpr double kTolerance = 1e-6;  // days, well below a second

// Request bodies.
class TBody {
public:
    // Each writer appends to the one stream and returns the body itself, so the order of the
    // chained calls is the order of the bytes. Nothing checks the body against a command, which
    // lets tests build malformed ones, such as Int(-1) where a SID list belongs.
    TBody& Int64(int64_t v)
    {
        WriteStreamInt64(s_, v);
        return *this;
    }
    TBody& Int(int32_t v)
    {
        WriteStreamInteger(s_, v);
        return *this;
    }
    TBody& Bool(bool v)
    {
        WriteStreamBoolean(s_, v);
        return *this;
    }
    // Writes the size before the text. Serialised objects travel the same way: SETPROFILE gets the
    // result of WriteObjectToString through this method.
    TBody& Text(const std::string& v)
    {
        WriteStreamSizedString(s_, v);
        return *this;
    }
    // A list starts with its count. The tests fake broken lists on that basis: Int(2).Int64(200)
    // announces two SIDs and delivers one.
    TBody& SIDs(const TSIDArray& v)
    {
        WriteStreamSIDs(s_, v);
        return *this;
    }
    // Implicit, so that a chain can stand where a request string is expected. Braced lists in a
    // range-for need the explicit std::string(...), because the element type is deduced from what
    // is written there. The operator is not const and so cannot be called on a const TBody.
    operator std::string() { return s_.ToString(); }

private:
    TFastMemoryStream s_;
};

// Reads a reply field by field. Callers keep the TReply in a local variable that outlives the
// reader, and take the fields in exactly the order the command wrote them.
struct TReader {
    explicit TReader(const std::string& bytes)
        : stream(bytes), in(stream, static_cast<int32_t>(bytes.size()))
    {}
    // Must stay declared before "in": members are initialised in declaration order, and "in" is
    // constructed over this stream.
    TFastStringStream stream;
    TInputStream in;
};

// Adds the teachers' side to the fixture: rights on the task, a recording kernel, and helpers that
// either send a command and decode its reply or go to the student rows directly through a
// connection of their own. Tests change profile, service or kernel before Start(), which hands
// them to the program.
class TeacherCommandsTest : public TestProgramFixture {
protected:
    void SetUp() override
    {
        // The base goes first: it copies the database and fills the service that the next lines
        // extend. The kernel recorder has to exist before Start(), which copies the kernel pointer
        // into the program's context.
        TestProgramFixture::SetUp();
        service.SetManageSIDs({kChair});
        service.SetChangeProfileSIDs({kHead});
        service.SetOriginalTestName("Контрольная");
        RecordKernel();
    }

    // Registers SIDs 200 and 201, both of kGroup, so each has rows for the three questions of
    // MakeTest. The checks are EXPECTs because an ASSERT cannot be used in a function that returns
    // a value.
    std::unique_ptr<ToxTestProgram> StartWithStudents()
    {
        auto program = Start();
        EXPECT_EQ(Call(*program, "REGISTERRESPONDENT").error, "");
        EXPECT_EQ(Call(*program, "REGISTERRESPONDENT", {}, kOtherToken).error, "");
        return program;
    }

    struct TProgress {
        int64_t version = 0;
        std::map<TSID, std::string> marks;  // the respondents returned, with their marks
        // Keeps the sequence of the reply, which the map above loses by sorting its keys.
        std::vector<TSID> order;
    };
    // Sends the version the monitor last saw and decodes the reply: the newest version first, then
    // the progress object. A refused command fails the test and gives back version 0 with no
    // respondents, so no empty reply is decoded.
    TProgress Progress(ToxTestProgram& program, int64_t version,
                       const std::string& token = kTeacherToken)
    {
        const TReply reply = Call(program, "GETPROGRESS", TBody().Int64(version), token);
        EXPECT_EQ(reply.error, "");
        TProgress out;
        if (!reply.error.empty())
            return out;
        TReader r(reply.bytes);
        out.version = r.in.ReadInt64();
        ToxWorkProgress progress;
        progress.LoadFromStream(r.in);
        // Exact equality holds because the program's clock is a lambda that returns the fixture's
        // now.
        EXPECT_EQ(progress.ServerTime, now);
        for (int i = 0; i < progress.GetRespondentCount(); ++i) {
            out.marks[progress.GetRespondents(i).SID] = progress.GetRespondents(i).Mark;
            out.order.push_back(progress.GetRespondents(i).SID);
        }
        return out;
    }

    // "SID/ordinal/part right" of each returned row, sorted, and the newest version.
    std::pair<int64_t, std::vector<std::string>>
    QuestionRows(ToxTestProgram& program, const TSIDArray& sids, int64_t version)
    {
        // The body is the SID list and then the version. An empty list asks for every student, and
        // version 0 for every row.
        const TReply reply =
            Call(program, "GETQUESTIONPROGRESS", TBody().SIDs(sids).Int64(version), kTeacherToken);
        EXPECT_EQ(reply.error, "");
        if (!reply.error.empty())
            return {};
        TReader r(reply.bytes);
        const int64_t newest = r.in.ReadInt64();
        TQuestionProgress progress;
        progress.LoadFromStream(r.in);
        EXPECT_EQ(progress.TestID, 5);
        std::vector<std::string> rows;
        for (int i = 0; i < progress.GetItemCount(); ++i) {
            const TQuestionProgressItem& item = progress.GetItems(i);
            // The part right becomes a whole percentage: 1.0 gives "100", and the -1 of an
            // unanswered question gives "-100". Question 1 answered right by student 200 reads
            // "200/1/100".
            rows.push_back(std::to_string(item.SID) + "/" + std::to_string(item.QuestionOrdinal) +
                           "/" + std::to_string(static_cast<int>(item.PartRight * 100)));
        }
        // Makes the comparison independent of the order in which the program returns the rows.
        std::sort(rows.begin(), rows.end());
        return {newest, rows};
    }

    // Gives the first byte of the reply as a decimal number. In these tests "1" is a student who
    // can work, "2" one who finished, "3" one whose time is over and "4" a banned one. On an empty
    // reply at(0) throws, which fails the test.
    std::string Status(ToxTestProgram& program, const std::string& token)
    {
        return std::to_string(
            static_cast<int>(Call(program, "QUERYTESTSESSIONSTATUS", {}, token).bytes.at(0)));
    }

    // Puts a student's deadline (none when empty) and finished flag in place.
    void SetRow(TSID sid, std::optional<TDateTime> deadline, bool finished)
    {
        // Writes behind the program's back through a separate connection, so the change counts
        // only once it is committed. VERSION is left alone, which lets a test attribute a later
        // rise to the command it sends.
        TDBConnection connection(&dbLog, "", DBParams(), true);
        connection.StartTransaction();
        {
            // The inner block destroys the query before the transaction ends.
            auto q = connection.NewQuery();
            q->SetSQL("UPDATE NODE_USERS SET DEADLINE = :D, FINISHED = :F WHERE SID = :SID");
            if (deadline)
                q->Param("D").SetDateTime(*deadline);
            else
                q->Param("D").SetNull();
            q->Param("F").SetString(finished ? "T" : "F");
            q->Param("SID").SetInt64(sid);
            q->ExecSQL();
        }
        connection.Commit();
    }

    struct TRow {
        std::optional<TDateTime> deadline;
        bool finished = false;
        bool banned = false;
        // Compared before and after a command, it shows whether the command touched the row even
        // when the other fields stay equal.
        int64_t version = 0;
    };
    // Reads the row over its own connection, so it shows what the program has committed and not
    // what it holds in memory. A missing student fails the test through the Eof check. Nothing was
    // written, hence the rollback.
    TRow Row(TSID sid)
    {
        TDBConnection connection(&dbLog, "", DBParams(), true);
        connection.StartTransaction();
        TRow row;
        {
            auto q = connection.NewQuery();
            q->SetSQL("SELECT DEADLINE, FINISHED, BANNED, VERSION FROM NODE_USERS WHERE SID = " +
                      std::to_string(sid));
            q->Open();
            EXPECT_FALSE(q->Eof());
            if (!q->Field(0).IsNull())
                row.deadline = q->Field(0).AsDateTime();
            row.finished = q->Field(1).AsString() == "T";
            row.banned = q->Field(2).AsString() == "T";
            row.version = q->Field(3).AsInt64();
        }
        connection.Rollback();
        return row;
    }
};

TEST_F(TeacherCommandsTest, OnlyWhoMayManageTheTaskGetsIn)
{
    auto program = StartWithStudents();
    // The running program's own profile, so that SETPROFILE succeeds for those allowed to send it:
    // a request that changed the time limit or the modifiers would be refused for its content
    // instead.
    const std::string sameProfile = TBody().Text(WriteObjectToString(program->Profile()));
    program.reset();
    // Every request is well formed, so a refusal can only come from the caller's rights. ARCHIVE
    // has to stay last: once it succeeds, the same program refuses the commands that change the
    // task.
    const struct {
        const char* command;
        std::string request;
        bool changesProfile;
    } commands[] = {
        {"GETPROGRESS", TBody().Int64(0), false},
        {"GETQUESTIONPROGRESS", TBody().SIDs({}).Int64(0), false},
        {"GETUSERQUESTION", TBody().Int64(200).Int(0), false},
        {"GETTESTINFO", "", false},
        {"GETPROFILE", "", false},
        {"SETPROFILE", sameProfile, true},
        {"BANUSERS", TBody().SIDs({201}).Bool(false), false},
        {"CONTINUEWORK", TBody().SIDs({201}), false},
        {"SETTIMELIMIT", TBody().SIDs({201}).Text("0"), false},
        {"ARCHIVE", "", false},
    };
    const struct {
        const char* who;
        std::string token;
        bool manages;
        bool changesProfile;
    } callers[] = {
        {"student", kStudentToken, false, false},     {"stranger", kStrangerToken, false, false},
        {"teacher", kTeacherToken, true, false},      {"head of the chair", kHeadToken, true, true},
        {"supervisor", kSupervisorToken, true, true},
    };
    for (const auto& caller : callers) {
        // The program of a task that was not archived yet: an archive closes the task.
        program = Start();
        for (const auto& c : commands) {
            // Taken anew for each command, because the permitted ones before it do change the
            // rows.
            const std::vector<std::string> before = Snapshot();
            const size_t sent = recorder->Sent.size();
            // Each command needs one right only. The teacher passes BANUSERS through the manage
            // right but fails SETPROFILE, while the head of the chair and the supervisor pass
            // both.
            const bool allowed = c.changesProfile ? caller.changesProfile : caller.manages;
            EXPECT_EQ(Call(*program, c.command, c.request, caller.token).error,
                      allowed ? "" : "Доступ запрещен.")
                << caller.who << " " << c.command;
            // A refusal must leave no trace in the students' rows and send nothing to the kernel.
            if (!allowed) {
                EXPECT_EQ(Snapshot(), before) << caller.who << " " << c.command;
                EXPECT_EQ(recorder->Sent.size(), sent) << caller.who << " " << c.command;
            }
        }
    }
    // Managing does not let a teacher take the test.
    program = Start();
    // The teacher's token lacks kGroup, the only SID allowed to respond. The message differs from
    // the one for a missing right to manage.
    EXPECT_EQ(Call(*program, "REGISTERRESPONDENT", {}, kTeacherToken).error,
              "Вам не разрешено выполнять эту работу.");
}

TEST_F(TeacherCommandsTest, ProgressReturnsOnlyRowsChangedSinceTheVersionSent)
{
    // Set before the program starts, since Start() hands the profile over. A student with nothing
    // right gets "2", and one with at least half of the weight right gets "5".
    profile.GetMarkScale().SetItems({{"2", 0.0f}, {"5", 0.5f}});
    auto program = StartWithStudents();

    TProgress all = Progress(*program, 0);
    EXPECT_EQ(all.order, (std::vector<TSID>{200, 201}));
    // The index operator adds an empty mark for a SID that is not in the map, so a missing student
    // shows up as a failed comparison.
    EXPECT_EQ(all.marks[200], "2");
    ASSERT_GT(all.version, 0);
    // Nothing changed: the same version back and no rows.
    TProgress none = Progress(*program, all.version);
    EXPECT_EQ(none.version, all.version);
    EXPECT_TRUE(none.order.empty());

    // One student answers every question right: only he comes back, with his new mark.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(Call(*program, "SETANSWER", AnswerRequest(i, RightAnswer(*program, i))).error,
                  "");
    TProgress changed = Progress(*program, all.version);
    EXPECT_EQ(changed.order, std::vector<TSID>{200});
    EXPECT_EQ(changed.marks[200], "5");
    EXPECT_GT(changed.version, all.version);

    // The fields of a row as the monitor gets them.
    {
        // Sent by hand because Progress() keeps only the SIDs and marks. The version in front
        // still has to be read to reach the object.
        const TReply reply = Call(*program, "GETPROGRESS", TBody().Int64(0), kTeacherToken);
        TReader r(reply.bytes);
        r.in.ReadInt64();
        ToxWorkProgress progress;
        progress.LoadFromStream(r.in);
        const ToxRespondent& ivanov = progress.GetRespondentBySID(200);
        EXPECT_EQ(ivanov.LastName, "Иванов");
        EXPECT_EQ(ivanov.MiddleName, "Сергеевич");
        EXPECT_EQ(ivanov.GroupSID, 300);
        EXPECT_EQ(ivanov.GroupName, "Группа");
        // The points of the three questions from MakeTest: 2 + 3 + 5 = 10. All were answered
        // right, so done and right are 10 as well.
        EXPECT_EQ(ivanov.WeightTotal, 10);
        EXPECT_EQ(ivanov.WeightDone, 10);
        EXPECT_FLOAT_EQ(ivanov.WeightRight, 10.0f);
        // Zero stands for no deadline: the default profile sets no time limit.
        EXPECT_EQ(ivanov.Deadline, 0);
        EXPECT_EQ(ivanov.LastIP, 0u);
        EXPECT_NEAR(ivanov.RegDate, now, kTolerance);
    }

    // A profile that changes only the mark scale: every student again, with the new marks.
    ToxTestProfile stricter;
    // Starts from the program's current profile so that only the mark scale differs; a change of
    // time limit or modifiers would be refused. With 10 of 10 right student 200 reaches 0.9, and
    // student 201 with 0 stays on the lowest mark.
    stricter.Assign(program->Profile());
    stricter.GetMarkScale().SetItems({{"неуд.", 0.0f}, {"отл.", 0.9f}});
    ASSERT_EQ(
        Call(*program, "SETPROFILE", TBody().Text(WriteObjectToString(stricter)), kHeadToken).error,
        "");
    // Student 201 has done nothing since this version, so his return shows that SETPROFILE renewed
    // the version of every row, not only of the rows with answers.
    TProgress remarked = Progress(*program, changed.version);
    EXPECT_EQ(remarked.order, (std::vector<TSID>{200, 201}));
    EXPECT_EQ(remarked.marks[200], "отл.");
    EXPECT_EQ(remarked.marks[201], "неуд.");
    EXPECT_TRUE(SameStorableObjects(program->Profile(), stricter));
    EXPECT_EQ(Column("SELECT PROFILE FROM NODE_TASKS"),
              std::vector<std::string>{WriteObjectToString(stricter)});

    // A restarted program keeps the changed profile.
    program.reset();
    // Start() still passes the fixture's profile with the "2" and "5" scale. Getting the stricter
    // one back shows that the profile stored with the task wins over the one supplied at start.
    program = Start();
    EXPECT_TRUE(SameStorableObjects(program->Profile(), stricter));
}

TEST_F(TeacherCommandsTest, ProfileChangesThatWouldAlterTheRunAreRefused)
{
    auto program = StartWithStudents();
    const std::string stored = Column("SELECT PROFILE FROM NODE_TASKS").at(0);
    const std::vector<std::string> before = Snapshot();

    ToxTestProfile longer;
    longer.Assign(program->Profile());
    longer.GetConfiguration().SetTimeLimitMinutes(45);
    ToxTestProfile modified;
    modified.Assign(program->Profile());
    modified.GetModifierList().Add(std::make_unique<ToxmodSetWeight>());
    // A valid serialised object of the wrong class, which tests the class check apart from damaged
    // data.
    ToxWorkConfiguration notAProfile;
    // An empty error in a case means that some error must come, whatever its text.
    const struct {
        const char* what;
        std::string request;
        std::string error;
    } cases[] = {
        {"time limit", TBody().Text(WriteObjectToString(longer)), "Неверный параметр."},
        {"modifiers", TBody().Text(WriteObjectToString(modified)), "Неверный параметр."},
        {"another class", TBody().Text(WriteObjectToString(notAProfile)), ""},
        {"damaged bag", TBody().Text("OXBAG garbage"), ""},
        {"short request", std::string(3, '\0'), ""},
    };
    for (const auto& c : cases) {
        const std::string error = Call(*program, "SETPROFILE", c.request, kHeadToken).error;
        if (c.error.empty())
            EXPECT_NE(error, "") << c.what;
        else
            EXPECT_EQ(error, c.error) << c.what;
        // The refusal is checked in three places: the stored profile, the students' rows and the
        // profile in the program's memory. The last one catches a time limit applied before the
        // check, as 45 would then replace 0.
        EXPECT_EQ(Column("SELECT PROFILE FROM NODE_TASKS").at(0), stored) << c.what;
        EXPECT_EQ(Snapshot(), before) << c.what;
        EXPECT_EQ(program->Profile().GetConfiguration().GetTimeLimitMinutes(), 0) << c.what;
    }
}

TEST_F(TeacherCommandsTest, GetProfileTellsWhetherTheCallerMayChangeIt)
{
    auto program = Start();
    const struct {
        std::string token;
        bool mayChange;
    } callers[] = {{kTeacherToken, false}, {kHeadToken, true}, {kSupervisorToken, true}};
    for (const auto& [token, mayChange] : callers) {
        const TReply reply = Call(*program, "GETPROFILE", {}, token);
        ASSERT_EQ(reply.error, "");
        TReader r(reply.bytes);
        // The reply opens with the permission flag, followed by the profile as a sized string, and
        // must end there.
        EXPECT_EQ(r.in.ReadBoolean(), mayChange) << token;
        ToxTestProfile got;
        ReadObjectFromString(r.in.ReadString(), got);
        EXPECT_TRUE(SameStorableObjects(got, program->Profile())) << token;
        EXPECT_EQ(r.in.Remaining(), 0);
    }

    const TReply info = Call(*program, "GETTESTINFO", {}, kTeacherToken);
    ASSERT_EQ(info.error, "");
    // The reply must match the program's own test information byte for byte, with nothing around
    // it.
    TFastMemoryStream expected;
    program->TestInfo().SaveToStream(expected);
    EXPECT_EQ(info.bytes, expected.ToString());
    EXPECT_EQ(program->TestInfo().GetQuestionCount(), 3);
}

TEST_F(TeacherCommandsTest, QuestionProgressFollowsTheListedStudentsAndTheVersion)
{
    auto program = StartWithStudents();
    const auto [allVersion, all] = QuestionRows(*program, {}, 0);
    EXPECT_EQ(all, (std::vector<std::string>{"200/0/-100", "200/1/-100", "200/2/-100", "201/0/-100",
                                             "201/1/-100", "201/2/-100"}));
    EXPECT_EQ(QuestionRows(*program, {201}, 0).second,
              (std::vector<std::string>{"201/0/-100", "201/1/-100", "201/2/-100"}));
    // Naming both students gives the same rows as the empty list, and an unknown SID gives no rows
    // rather than an error.
    EXPECT_EQ(QuestionRows(*program, {201, 200}, 0).second, all);
    EXPECT_TRUE(QuestionRows(*program, {999}, 0).second.empty());

    ASSERT_EQ(Call(*program, "SETANSWER", AnswerRequest(1, RightAnswer(*program, 1))).error, "");
    const auto [newVersion, changed] = QuestionRows(*program, {}, allVersion);
    EXPECT_EQ(changed, std::vector<std::string>{"200/1/100"});
    EXPECT_GT(newVersion, allVersion);
    // The two filters work together: a row has changed since allVersion, but it belongs to student
    // 200, so asking for 201 finds nothing.
    EXPECT_TRUE(QuestionRows(*program, {201}, allVersion).second.empty());
    // With nothing newer the program echoes the version it was sent, so a monitor can go on
    // polling with it.
    const auto [sameVersion, none] = QuestionRows(*program, {}, newVersion);
    EXPECT_EQ(sameVersion, newVersion);
    EXPECT_TRUE(none.empty());

    // Bad SID lists are ordinary errors.
    EXPECT_EQ(Call(*program, "GETQUESTIONPROGRESS", TBody().Int(-1).Int64(0), kTeacherToken).error,
              "ReadInputSIDs: Invalid SID count: -1.");
    // The count promises a million SIDs while only eight bytes follow. Any error will do here,
    // unlike the fixed text for a negative count.
    EXPECT_NE(
        Call(*program, "GETQUESTIONPROGRESS", TBody().Int(1000000).Int64(0), kTeacherToken).error,
        "");
}

TEST_F(TeacherCommandsTest, UserQuestionComesStrippedWithTheRightAnswerApart)
{
    auto program = StartWithStudents();
    // Answering only question 2 lets the loop cover both forms of the reply: ordinal 0 without an
    // answer and ordinal 2 with one.
    ASSERT_EQ(Call(*program, "SETANSWER", AnswerRequest(2, RightAnswer(*program, 2))).error, "");

    for (int ordinal : {0, 2}) {
        const TReply reply =
            Call(*program, "GETUSERQUESTION", TBody().Int64(200).Int(ordinal), kTeacherToken);
        ASSERT_EQ(reply.error, "") << ordinal;
        // The reply holds the part right, the question, the right answer, a flag and, only when
        // the flag is true, the student's own answer.
        TReader r(reply.bytes);
        const float partRight = r.in.ReadSingle();
        const std::string questionBag = r.in.ReadString();
        TFastStringStream qs(questionBag);
        std::unique_ptr<TQuestion> question =
            TQuestion::CreateFromStream(qs, static_cast<int32_t>(questionBag.size()));
        // The question itself must not give the answer away: its state is empty, and the right
        // answer comes as a separate field.
        EXPECT_EQ(dynamic_cast<TTestQuestion&>(*question).GetTestState().GetAnswerCount(), 0);
        // The expected question is rebuilt from the student's row and put through the program's
        // PrepareQuestion. Comparing the serialised forms also covers the shuffled order of the
        // options.
        std::unique_ptr<TQuestion> expected = Restored(*program, ordinal);
        program->PrepareQuestion(*expected);
        EXPECT_EQ(WriteObjectToString(*question), WriteObjectToString(*expected));
        EXPECT_EQ(r.in.ReadString(), RightAnswer(*program, ordinal));
        const bool answered = r.in.ReadBoolean();
        if (ordinal == 0) {
            EXPECT_EQ(partRight, -1.0f);
            EXPECT_FALSE(answered);
        } else {
            EXPECT_FLOAT_EQ(partRight, 1.0f);
            ASSERT_TRUE(answered);
            // Equal to the right answer because that is what the student sent above.
            EXPECT_EQ(r.in.ReadString(), RightAnswer(*program, ordinal));
        }
        EXPECT_EQ(r.in.Remaining(), 0);
    }
    // Ordinals run from 0 to 2, so 3 and -1 lie just outside on either side. SID 999 never
    // registered.
    for (const std::string& request :
         {std::string(TBody().Int64(200).Int(3)), std::string(TBody().Int64(200).Int(-1)),
          std::string(TBody().Int64(999).Int(0))})
        EXPECT_EQ(Call(*program, "GETUSERQUESTION", request, kTeacherToken).error,
                  "Неверный параметр.");
    // The ordinal is missing from the request altogether.
    EXPECT_NE(
        Call(*program, "GETUSERQUESTION", std::string(TBody().Int64(200)), kTeacherToken).error,
        "");
}

TEST_F(TeacherCommandsTest, BansAndReopeningMoveStudentsBetweenStates)
{
    auto program = StartWithStudents();
    ASSERT_EQ(Call(*program, "FINISHWORK").error, "");
    ASSERT_EQ(Status(*program, kStudentToken), "2");

    // SID 999 has no row and is skipped without an error. The count of 2 below shows that the ban
    // did not create one for him either.
    ASSERT_EQ(Call(*program, "BANUSERS", TBody().SIDs({200, 999}).Bool(true), kTeacherToken).error,
              "");
    // The ban hides the finished state (4 instead of 2) but does not erase it, as lifting the ban
    // shows below.
    EXPECT_EQ(Status(*program, kStudentToken), "4");
    EXPECT_EQ(Call(*program, "GETSTAGE").error, "Доступ к работе запрещен преподавателем.");
    EXPECT_EQ(Column("SELECT COUNT(*) FROM NODE_USERS"), std::vector<std::string>{"2"});

    // Lifting a ban that was never set changes only the version.
    const TRow other = Row(201);
    ASSERT_EQ(Call(*program, "BANUSERS", TBody().SIDs({201}).Bool(false), kTeacherToken).error, "");
    const TRow otherAfter = Row(201);
    EXPECT_FALSE(otherAfter.banned);
    EXPECT_EQ(otherAfter.finished, other.finished);
    EXPECT_EQ(otherAfter.deadline, other.deadline);
    EXPECT_GT(otherAfter.version, other.version);

    // Lifting the ban restores the finished state; reopening makes the student active.
    ASSERT_EQ(Call(*program, "BANUSERS", TBody().SIDs({200}).Bool(false), kTeacherToken).error, "");
    EXPECT_EQ(Status(*program, kStudentToken), "2");
    ASSERT_EQ(Call(*program, "CONTINUEWORK", TBody().SIDs({200}), kTeacherToken).error, "");
    EXPECT_EQ(Status(*program, kStudentToken), "1");

    // Reopening does not give time back.
    SetRow(201, now - kMinute, false);
    // The deadline lies a minute in the past. The command clears the finished flag but leaves the
    // deadline, so the student goes to 3 and not to 1.
    ASSERT_EQ(Call(*program, "CONTINUEWORK", TBody().SIDs({201}), kTeacherToken).error, "");
    EXPECT_EQ(Status(*program, kOtherToken), "3");

    // Short or bad lists change nothing.
    const std::vector<std::string> before = Snapshot();
    // In turn: a list without the flag that should follow, a negative count, and a count of two
    // with one SID. The version is part of the snapshot, so even a change that left the other
    // fields equal would show.
    for (const std::string& request :
         {std::string(TBody().SIDs({200})), std::string(TBody().Int(-5).Bool(true)),
          std::string(TBody().Int(2).Int64(200))}) {
        EXPECT_NE(Call(*program, "BANUSERS", request, kTeacherToken).error, "");
        EXPECT_EQ(Snapshot(), before);
    }
}

TEST_F(TeacherCommandsTest, TimeLimitsAbsoluteAndRelativeOnTheProgramsClock)
{
    auto program = StartWithStudents();
    // 23 hours are 1380 minutes. Both absolute and relative limits stop there, counted from now.
    const TDateTime cap = now + 1380 * kMinute;
    // A limit without a sign counts from now and one with a sign shifts the deadline. With 5
    // minutes left, +10 gives 15 and -1 gives 4, while -10 stops at now instead of five minutes
    // ago. For a deadline 30 minutes past, +10 counts from now. A result with time left reopens a
    // finished student, except when the time was reduced.
    const struct {
        const char* what;
        std::optional<TDateTime> deadline;  // before
        bool finished;                      // before
        std::string limit;
        bool changes;
        std::optional<TDateTime> deadlineAfter;
        bool finishedAfter;
        std::string statusAfter;  // a millisecond later
    } cases[] = {
        {"0 removes the limit and reopens", now + 5 * kMinute, true, "0", true, std::nullopt, false,
         "1"},
        {"absolute minutes from now", std::nullopt, true, "15", true, now + 15 * kMinute, false,
         "1"},
        {"2000 stops at 23 hours", now + 5 * kMinute, false, "2000", true, cap, false, "1"},
        {"+10 leaves a student without a limit alone", std::nullopt, false, "+10", false,
         std::nullopt, false, "1"},
        {"+10 gives a timed-out student ten minutes from now", now - 30 * kMinute, true, "+10",
         true, now + 10 * kMinute, false, "1"},
        {"+10 adds to time still left", now + 5 * kMinute, false, "+10", true, now + 15 * kMinute,
         false, "1"},
        {"+2000 stops at 23 hours", now + 5 * kMinute, false, "+2000", true, cap, false, "1"},
        {"-10 with 5 minutes left ends the time now", now + 5 * kMinute, false, "-10", true, now,
         false, "3"},
        {"-1 keeps a finished student finished", now + 5 * kMinute, true, "-1", true,
         now + 4 * kMinute, true, "2"},
    };
    for (const auto& c : cases) {
        // Overwrites whatever the case before left, so the cases do not depend on each other or on
        // their order.
        SetRow(200, c.deadline, c.finished);
        const TRow before = Row(200);
        ASSERT_EQ(
            Call(*program, "SETTIMELIMIT", TBody().SIDs({200}).Text(c.limit), kTeacherToken).error,
            "")
            << c.what;
        const TRow after = Row(200);
        EXPECT_EQ(after.deadline.has_value(), c.deadlineAfter.has_value()) << c.what;
        // Both values are tested before they are dereferenced; a mismatch in presence has already
        // been reported by the line above.
        if (after.deadline && c.deadlineAfter) {
            EXPECT_NEAR(*after.deadline, *c.deadlineAfter, kTolerance) << c.what;
        }
        EXPECT_EQ(after.finished, c.finishedAfter) << c.what;
        EXPECT_EQ(after.version > before.version, c.changes) << c.what;
        const TDateTime saved = now;
        // One millisecond as a fraction of a day. The case that ends the time sets the deadline to
        // now itself, so the clock has to move past it before the status is asked.
        now += 1.0 / 86400000.0;
        EXPECT_EQ(Status(*program, kStudentToken), c.statusAfter) << c.what;
        // Restores the saved value instead of subtracting, which could leave a rounding difference
        // in the later cases.
        now = saved;
    }

    // A minutes text must be an integer and nothing else; a failed change changes nothing.
    SetRow(200, now + 5 * kMinute, false);
    // The snapshot has no deadline column, but a successful change raises the version, which it
    // does hold.
    const std::vector<std::string> before = Snapshot();
    // Covers trailing and leading characters, a sign without digits, two signs, a fraction and a
    // number beyond 32 bits. The error quotes the text as it was sent, spaces included.
    for (const char* text : {"12abc", "", "+", "-", " 5", "5 ", "1.5", "+-3", "99999999999"}) {
        const std::string error =
            Call(*program, "SETTIMELIMIT", TBody().SIDs({200, 201}).Text(text), kTeacherToken)
                .error;
        EXPECT_EQ(error, std::string("'") + text + "' is not a valid integer value") << text;
        EXPECT_EQ(Snapshot(), before) << text;
    }
    // Several students at once, a missing one skipped.
    ASSERT_EQ(
        Call(*program, "SETTIMELIMIT", TBody().SIDs({201, 999, 200}).Text("20"), kTeacherToken)
            .error,
        "");
    EXPECT_NEAR(*Row(200).deadline, now + 20 * kMinute, kTolerance);
    EXPECT_NEAR(*Row(201).deadline, now + 20 * kMinute, kTolerance);
}

TEST_F(TeacherCommandsTest, ArchiveSendsTheWorkWithOneStoredQuestionPerSource)
{
    profile.GetMarkScale().SetItems({{"2", 0.0f}, {"5", 0.5f}});
    auto program = StartWithStudents();
    ASSERT_EQ(Call(*program, "SETANSWER", AnswerRequest(0, RightAnswer(*program, 0))).error, "");
    // Makes one title longer than the archive keeps; it is checked below as the last of the six
    // items.
    Exec("UPDATE NODE_QUESTIONS SET TITLE = '" + std::string(60, 'x') +
         "' WHERE SID = 201 AND QUESTION_ORDINAL = 2");
    const std::vector<std::string> before = Snapshot();

    ASSERT_EQ(Call(*program, "ARCHIVE", {}, kTeacherToken).error, "");
    ASSERT_EQ(recorder->Sent.size(), 1u);
    const SentMessage& sent = recorder->Sent[0];
    EXPECT_EQ(sent.Channel, -100);
    EXPECT_EQ(sent.Command, "CREATEARCTEST");
    EXPECT_EQ(sent.Caption, "Сохранение в архиве");

    const TSentArchive sentArchive(sent);
    EXPECT_EQ(sentArchive.task, kTaskID);
    EXPECT_EQ(sentArchive.remaining, 0u);
    const ToxArcTest& archive = sentArchive.archive;
    const auto& stored = sentArchive.stored;

    // Both students got all three sources: three stored questions, six items.
    ASSERT_EQ(stored.size(), 3u);
    const ToxArcHeader& header = archive.Header();
    // The launch date is the 1.0 that Start() passes to InitializeWithTest. The archive date comes
    // from the program's clock.
    EXPECT_EQ(header.LaunchDate, 1.0);
    EXPECT_EQ(header.ArchiveDate, now);
    EXPECT_EQ(header.TestID, 5);
    EXPECT_EQ(header.TestName, "Контрольная");
    EXPECT_EQ(header.Respondents, TSIDArray{kGroup});
    EXPECT_EQ(header.Instructors, TSIDArray{kChair});
    EXPECT_TRUE(SameStorableObjects(header.Profile(), program->Profile()));
    ASSERT_EQ(header.SectionHeaders.size(), 1u);
    EXPECT_EQ(header.SectionHeaders[0]->ParentSection, -1);
    ASSERT_EQ(header.QuestionHeaders.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_NE(stored[i]->GetQuestion(), nullptr);
        // Question headers and stored questions run in parallel: the same index means the same
        // question, tied by its tag.
        EXPECT_EQ(header.QuestionHeaders[i]->Tag, stored[i]->GetQuestion()->GetTag());
        EXPECT_EQ(header.QuestionHeaders[i]->QuestionClassName, "TestQuestion");
        EXPECT_EQ(header.QuestionHeaders[i]->SectionIndex, 0);
        // The unspawned source question, right answer included.
        EXPECT_EQ(
            dynamic_cast<TTestQuestion&>(*stored[i]->GetQuestion()).GetTestState().GetAnswerCount(),
            1);
    }

    ASSERT_EQ(archive.Users.size(), 2u);
    EXPECT_EQ(archive.Users[0]->SID, 200);
    EXPECT_EQ(archive.Users[0]->LastName, "Иванов");
    EXPECT_EQ(archive.Users[0]->QuestionsTotal, 3);
    EXPECT_EQ(archive.Users[0]->QuestionsDone, 1);
    EXPECT_EQ(archive.Users[0]->Color, -1);
    EXPECT_EQ(archive.Users[1]->SID, 201);
    EXPECT_EQ(archive.Users[1]->Mark, "2");

    ASSERT_EQ(archive.Items.size(), 6u);
    std::map<int32_t, int32_t> baseOfSource;
    for (const auto& item : archive.Items) {
        // Questions are shuffled for each student, so an ordinal does not tell which source
        // question it shows. The source index is taken from the program's table.
        const int32_t source =
            std::stoi(Column("SELECT SOURCE_INDEX FROM NODE_QUESTIONS WHERE SID "
                             "= " +
                             std::to_string(item->SID) +
                             " AND QUESTION_ORDINAL = " + std::to_string(item->Ordinal))
                          .at(0));
        // Items of the same source share one base index, whoever answered.
        auto [at, isNew] = baseOfSource.try_emplace(source, item->BaseIndex);
        // The first item of a source sets the base index and each later one must match it. Were
        // the index assigned per student, the second student's items would fail here.
        EXPECT_EQ(at->second, item->BaseIndex) << "source " << source;
        // The stored question re-creates the spawned one with the item's alterants.
        std::unique_ptr<TQuestion> spawned = item->CreateSpawnedQuestion(
            *stored[static_cast<size_t>(item->BaseIndex)]->GetQuestion());
        // Done by hand because Restored() reads only the rows of student 200, while the items
        // belong to both.
        TDBConnection connection(&dbLog, "", DBParams(), true);
        connection.StartTransaction();
        std::unique_ptr<TQuestion> expected;
        {
            auto q = connection.NewQuery();
            q->SetSQL("SELECT SOURCE_INDEX, ALTERANTS FROM NODE_QUESTIONS WHERE SID = " +
                      std::to_string(item->SID) +
                      " AND QUESTION_ORDINAL = " + std::to_string(item->Ordinal));
            q->Open();
            expected = program->RestoreQuestion(q->Field(0).AsInt32(), q->Field(1).AsBlob());
        }
        connection.Rollback();
        EXPECT_EQ(WriteObjectToString(*spawned), WriteObjectToString(*expected));
    }
    EXPECT_EQ(baseOfSource.size(), 3u);
    // Items are ordered by student and then by ordinal: index 0 is the answered question 0 of
    // student 200, index 1 his unanswered question 1, and index 5 question 2 of student 201.
    EXPECT_EQ(archive.Items[0]->SID, 200);
    EXPECT_FLOAT_EQ(archive.Items[0]->PartRight, 1.0f);
    ASSERT_NE(archive.Items[0]->Answer(), nullptr);
    EXPECT_EQ(archive.Items[1]->Answer(), nullptr);
    EXPECT_EQ(archive.Items[1]->PartRight, -1.0f);
    EXPECT_EQ(archive.Items[5]->Title, TruncateWithEllipsis(std::string(60, 'x'), 50));

    // The program's tables are the kernel's to clear.
    EXPECT_EQ(Snapshot(), before);

    // When the kernel has ended the task, the node drops its local storage row, and every
    // row the program stored goes with it.
    program.reset();
    Exec("DELETE FROM NODE_SERVICES WHERE ID = " + std::to_string(kTaskID));
    EXPECT_EQ(Column("SELECT (SELECT COUNT(*) FROM NODE_TASKS) + (SELECT COUNT(*) FROM "
                     "NODE_USERS) + (SELECT COUNT(*) FROM NODE_QUESTIONS) FROM RDB$DATABASE"),
              std::vector<std::string>{"0"});
}

// Answers acknowledged after the archive was stored would be in no archive, and their rows
// go with the task.
TEST_F(TeacherCommandsTest, OnceTheArchiveIsStoredTheTaskTakesNoMoreChanges)
{
    auto program = StartWithStudents();
    ASSERT_EQ(Call(*program, "SETANSWER", AnswerRequest(0, RightAnswer(*program, 0))).error, "");

    // Refused by the kernel: nothing was stored, the task stays open.
    recorder->Replies.push_back(ErrorReply("Не найден каталог для архива."));
    // The kernel's message reaches the teacher unchanged. The answer accepted next shows that a
    // refused archive does not close the task.
    EXPECT_EQ(Call(*program, "ARCHIVE", {}, kTeacherToken).error, "Не найден каталог для архива.");
    ASSERT_EQ(Call(*program, "SETANSWER", AnswerRequest(1, RightAnswer(*program, 1))).error, "");

    // Stored: no commit after it can make the command fail.
    program->SetCommitHook([] { throw Exception("Сбой записи на диск."); });
    ASSERT_EQ(Call(*program, "ARCHIVE", {}, kTeacherToken).error, "");
    // Removed so that the refusals below come from the closed task and not from the failing hook.
    program->SetCommitHook(nullptr);
    // The recorder keeps the refused attempt too, so the stored archive is the second message. It
    // includes the answer given between the two attempts.
    ASSERT_EQ(recorder->Sent.size(), 2u);
    EXPECT_EQ(TSentArchive(recorder->Sent[1]).Answered(),
              (std::vector<std::string>{"200|0", "200|1"}));
    EXPECT_TRUE(log.Contains(" Archived: the task takes no more changes."));

    const std::vector<std::string> before = Snapshot();
    const std::vector<std::string> storedProfile = Column("SELECT PROFILE FROM NODE_TASKS");
    ToxTestProfile stricter;
    stricter.Assign(program->Profile());
    stricter.GetMarkScale().SetItems({{"неуд.", 0.0f}, {"отл.", 0.9f}});
    // Each request is well formed and comes from a caller who has the right to send it, so only
    // the closed task can be the reason for the refusal. SID 203 is a new student of the permitted
    // group.
    const struct {
        const char* command;
        std::string request;
        std::string token;
    } changes[] = {
        {"REGISTERRESPONDENT", "", "203,300"},
        {"SETANSWER", AnswerRequest(2, RightAnswer(*program, 2)), kStudentToken},
        {"SETANSWER", AnswerRequest(0, WriteObjectToString(TTestQuestionState())), kOtherToken},
        {"FINISHWORK", "", kStudentToken},
        {"SETPROFILE", TBody().Text(WriteObjectToString(stricter)), kHeadToken},
        {"BANUSERS", TBody().SIDs({200}).Bool(true), kTeacherToken},
        {"CONTINUEWORK", TBody().SIDs({200}), kTeacherToken},
        {"SETTIMELIMIT", TBody().SIDs({200}).Text("10"), kTeacherToken},
        {"ARCHIVE", "", kTeacherToken},
    };
    for (const auto& c : changes)
        EXPECT_EQ(Call(*program, c.command, c.request, c.token).error, "Доступ запрещен.")
            << c.command;

    // Reading goes on, without even the last access written.
    EXPECT_EQ(Status(*program, kStudentToken), "1");
    EXPECT_EQ(Call(*program, "GETSTAGE").error, "");
    EXPECT_EQ(Progress(*program, 0).order, (std::vector<TSID>{200, 201}));
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(Column("SELECT PROFILE FROM NODE_TASKS"), storedProfile);
    // The refused SETPROFILE must not have reached the profile in memory either.
    EXPECT_FALSE(SameStorableObjects(program->Profile(), stricter));
    // The second ARCHIVE was refused before anything went to the kernel, so the count stays at
    // two.
    EXPECT_EQ(recorder->Sent.size(), 2u);
}

TEST_F(TeacherCommandsTest, ArchiveWithoutAKernelConnectionFails)
{
    // Undoes the recorder of SetUp before Start() copies the pointer. The program still starts
    // without a kernel; only the archive command needs the connection.
    kernel = nullptr;
    auto program = Start();
    EXPECT_EQ(Call(*program, "ARCHIVE", {}, kTeacherToken).error,
              "The test program needs a connection to the kernel.");
}

}  // namespace

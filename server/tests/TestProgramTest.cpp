// The test program on a copy of the template database: students register, get their
// questions without the right answers, answer and finish; every command leaves either its
// whole effect in the node tables or none.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "kernel/DBLog.h"
#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/Question.h"
#include "mod/oxelBase/SessionRecords.h"
#include "mod/oxelBase/StudentResults.h"
#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelBase/TestQuestion.h"
#include "mod/oxelBase/WorkConfiguration.h"
#include "mod/oxelSystem/AccountNames.h"
#include "server/TestProgram.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/bag/Bag.h"
#include "tech/core/Streams.h"
#include "tech/db/DBConnection.h"
#include "tech/db/DBQuery.h"
#include "tech/transport/Hub.h"
#include "tech/transport/Receiver.h"
#include "testing/TempDir.h"
#include "server/tests/TestProgramFixture.h"

namespace {

// Counts every instance made, so a refused answer shows that none was constructed.
class TCountingAnswerState : public TQuestionState {
    OX_CLASS(TCountingAnswerState, TQuestionState);

public:
    TCountingAnswerState() { ++Made; }
    static inline int Made = 0;
};

}  // namespace

OX_REGISTER_CLASS(TCountingAnswerState);
namespace testprogram {
OX_REGISTER_CLASS(TFailingChoiceQuestion);
}  // namespace testprogram

namespace {

using namespace testprogram;

TEST_F(TestProgramFixture, RegistrationWritesTheUserAndThePlanOnce)
{
    auto program = Start();
    EXPECT_EQ(Column("SELECT COUNT(*) FROM NODE_TASKS"), std::vector<std::string>{"1"});
    EXPECT_EQ(Call(*program, "QUERYTESTSESSIONSTATUS").bytes, std::string(1, '\0'));

    // Not in the respondents: refused, nothing written.
    EXPECT_EQ(Call(*program, "REGISTERRESPONDENT", {}, kStrangerToken).error,
              "Вам не разрешено выполнять эту работу.");
    EXPECT_TRUE(Snapshot().empty());
    // The supervisor gets no exception here.
    EXPECT_EQ(Call(*program, "REGISTERRESPONDENT", {}, "1,6,2").error,
              "Вам не разрешено выполнять эту работу.");

    ASSERT_EQ(Call(*program, "REGISTERRESPONDENT").error, "");
    EXPECT_EQ(Call(*program, "QUERYTESTSESSIONSTATUS").bytes, std::string(1, '\1'));
    EXPECT_EQ(
        Column("SELECT LAST_NAME || '/' || FIRST_NAME || '/' || MIDDLE_NAME || '/' || "
               "GROUP_SID || '/' || GROUP_NAME || '/' || REG_IP || '/' || REG_PORT || '/' "
               "|| QUESTIONS_TOTAL || '/' || WEIGHT_TOTAL || '/' || COALESCE(DEADLINE, 'none') "
               "FROM NODE_USERS"),
        std::vector<std::string>{"Иванов/Петр/Сергеевич/300/Группа/0.0.0.0/0/3/10/none"});
    EXPECT_EQ(Column("SELECT COUNT(*) FROM NODE_QUESTIONS WHERE ANSWER IS NULL AND "
                     "PART_RIGHT IS NULL AND ALTERANTS IS NOT NULL"),
              std::vector<std::string>{"3"});

    // A second registration keeps the first plan.
    const std::vector<std::string> before = Snapshot();
    EXPECT_EQ(Call(*program, "REGISTERRESPONDENT").error, "");
    EXPECT_EQ(Snapshot(), before);

    EXPECT_EQ(Call(*program, "NOSUCHCOMMAND").error, "Неизвестная команда.");
    EXPECT_EQ(Call(*program, "QUERYTESTSESSIONSTATUS", {}, "").error, "Доступ запрещен.");
}

TEST_F(TestProgramFixture, RegistrationFromTcpKeepsThePeerAddress)
{
    auto program = Start();
    ASSERT_EQ(Call(*program, "REGISTERRESPONDENT", {}, kStudentToken, "10.1.2.3:4567").error, "");
    EXPECT_EQ(Column("SELECT REG_IP || ':' || REG_PORT FROM NODE_USERS"),
              std::vector<std::string>{"10.1.2.3:4567"});
}

TEST_F(TestProgramFixture, QuestionsComeWithoutRightAnswersAndRebuildFromTheirRows)
{
    auto program = Start();
    ASSERT_EQ(Call(*program, "REGISTERRESPONDENT").error, "");
    EXPECT_EQ(Call(*program, "GETQUESTIONS", {}, kOtherToken).error,
              "Пользователь не зарегистрирован.");
    const TReply reply = Call(*program, "GETQUESTIONS");
    ASSERT_EQ(reply.error, "");
    const std::vector<std::unique_ptr<TQuestion>> questions = ReadQuestions(reply.bytes);
    ASSERT_EQ(questions.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const TQuestion& got = *questions[static_cast<size_t>(i)];
        auto& choice = dynamic_cast<const TTestQuestion&>(got);
        EXPECT_EQ(choice.GetTestState().GetAnswerCount(), 0) << "question " << i;
        // The same question rebuilt from its row and prepared for the student.
        std::unique_ptr<TQuestion> rebuilt = Restored(*program, i);
        EXPECT_EQ(dynamic_cast<TTestQuestion&>(*rebuilt).GetTestState().GetAnswerCount(), 1);
        program->PrepareQuestion(*rebuilt);
        EXPECT_EQ(WriteObjectToString(*rebuilt), WriteObjectToString(got)) << "question " << i;
    }
    // The first list was written from the plan kept at registration; a later one reads the
    // rows back, and the two agree.
    EXPECT_EQ(Call(*program, "GETQUESTIONS").bytes, reply.bytes);
}

TEST_F(TestProgramFixture, AnswersAreEvaluatedAndStoredBeforeTheReply)
{
    profile.GetConfiguration().InstantQuestionResults = true;
    profile.GetConfiguration().InstantOverallPercent = true;
    auto program = Start();
    ASSERT_EQ(Call(*program, "REGISTERRESPONDENT").error, "");
    const int weight0 = Restored(*program, 0)->GetPoints();

    TReply reply = Call(*program, "SETANSWER", AnswerRequest(0, RightAnswer(*program, 0)));
    ASSERT_EQ(reply.error, "");
    TAnswerReply r = ReadAnswerReply(reply.bytes);
    EXPECT_FLOAT_EQ(r.partRight, 1.0f);
    EXPECT_FLOAT_EQ(r.overall, weight0 / 10.0f);
    EXPECT_EQ(r.timeLeft, -1.0);
    EXPECT_EQ(Column("SELECT QUESTIONS_DONE || '/' || WEIGHT_DONE || '/' || CAST(WEIGHT_RIGHT * "
                     "1000 AS INTEGER) FROM "
                     "NODE_USERS"),
              std::vector<std::string>{"1/" + std::to_string(weight0) + "/" +
                                       std::to_string(weight0 * 1000)});

    // A wrong second answer to the same question: the counts stay, the right weight follows.
    TTestQuestionState empty;
    reply = Call(*program, "SETANSWER", AnswerRequest(0, WriteObjectToString(empty)));
    ASSERT_EQ(reply.error, "");
    r = ReadAnswerReply(reply.bytes);
    EXPECT_FLOAT_EQ(r.partRight, 0.0f);
    EXPECT_FLOAT_EQ(r.overall, 0.0f);
    EXPECT_EQ(Column("SELECT QUESTIONS_DONE || '/' || WEIGHT_DONE || '/' || CAST(WEIGHT_RIGHT * "
                     "1000 AS INTEGER) FROM "
                     "NODE_USERS"),
              std::vector<std::string>{"1/" + std::to_string(weight0) + "/0"});
    EXPECT_EQ(Column("SELECT CAST(PART_RIGHT * 1000 AS INTEGER) FROM NODE_QUESTIONS WHERE "
                     "QUESTION_ORDINAL = 0"),
              std::vector<std::string>{"0"});

    // GETQUESTIONS hands back the student's last answer in place of the right one.
    reply = Call(*program, "GETQUESTIONS");
    ASSERT_EQ(reply.error, "");
}

TEST_F(TestProgramFixture, HiddenResultsReplyMinusOneButStoreTheRealValue)
{
    profile.GetConfiguration().InstantQuestionResults = false;
    profile.GetConfiguration().InstantOverallPercent = false;
    auto program = Start();
    ASSERT_EQ(Call(*program, "REGISTERRESPONDENT").error, "");
    const TReply reply = Call(*program, "SETANSWER", AnswerRequest(1, RightAnswer(*program, 1)));
    ASSERT_EQ(reply.error, "");
    const TAnswerReply r = ReadAnswerReply(reply.bytes);
    EXPECT_EQ(r.partRight, -1.0f);
    EXPECT_EQ(r.overall, -1.0f);
    EXPECT_EQ(Column("SELECT CAST(PART_RIGHT * 1000 AS INTEGER) FROM NODE_QUESTIONS WHERE "
                     "QUESTION_ORDINAL = 1"),
              std::vector<std::string>{"1000"});
}

TEST_F(TestProgramFixture, BadAnswersAreRefusedAndChangeNothing)
{
    profile.GetConfiguration().EditableAnswers = false;
    auto program = Start();
    ASSERT_EQ(Call(*program, "REGISTERRESPONDENT").error, "");
    ASSERT_EQ(Call(*program, "SETANSWER", AnswerRequest(2, RightAnswer(*program, 2))).error, "");
    const std::vector<std::string> before = Snapshot();

    TTestQuestionState empty;
    TCountingAnswerState counting;
    const int made = TCountingAnswerState::Made;
    ToxTestProfile notAState;
    const std::string truncated = AnswerRequest(0, RightAnswer(*program, 0));
    const struct {
        const char* what;
        std::string request;
        std::string token;
        std::string error;
    } cases[] = {
        {"unknown ordinal", AnswerRequest(3, WriteObjectToString(empty)), kStudentToken,
         "Неверный параметр."},
        {"negative ordinal", AnswerRequest(-1, WriteObjectToString(empty)), kStudentToken,
         "Неверный параметр."},
        {"another state class", AnswerRequest(0, WriteObjectToString(counting)), kStudentToken,
         "Incompatible question state."},
        {"not a state", AnswerRequest(0, WriteObjectToString(notAState)), kStudentToken,
         "Incompatible question state."},
        {"changed answer", AnswerRequest(2, WriteObjectToString(empty)), kStudentToken,
         "Запрещено изменение ответа на вопрос 2."},
        {"not registered", AnswerRequest(0, WriteObjectToString(empty)), kOtherToken,
         "Пользователь не зарегистрирован."},
        {"no token", AnswerRequest(0, WriteObjectToString(empty)), "", "Доступ запрещен."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Call(*program, "SETANSWER", c.request, c.token).error, c.error) << c.what;
        EXPECT_EQ(Snapshot(), before) << c.what;
    }
    EXPECT_EQ(TCountingAnswerState::Made, made);

    // Every cut of a valid request is an ordinary error.
    for (size_t n = 0; n + 1 < truncated.size(); n += 7) {
        EXPECT_NE(Call(*program, "SETANSWER", truncated.substr(0, n)).error, "") << n;
        EXPECT_EQ(Snapshot(), before) << n;
    }

    // The same answer again passes (a resend after a lost reply).
    EXPECT_EQ(Call(*program, "SETANSWER", AnswerRequest(2, RightAnswer(*program, 2))).error, "");
}

// The student's program resends an answer that failed until he finishes: an evaluation that
// fails is no reason to lose the answer.
TEST_F(TestProgramFixture, AnAnswerThatCannotBeEvaluatedIsStoredAsWrongAndLogged)
{
    failingThird = true;
    profile.GetConfiguration().InstantQuestionResults = true;
    auto program = Start();
    ASSERT_EQ(Call(*program, "REGISTERRESPONDENT").error, "");
    const std::vector<std::string> ordinals =
        Column("SELECT QUESTION_ORDINAL FROM NODE_QUESTIONS WHERE SOURCE_INDEX = 2");
    ASSERT_EQ(ordinals.size(), 1u);
    const int ordinal = std::stoi(ordinals[0]);
    const long long tag = static_cast<long long>(Restored(*program, ordinal)->GetTag());
    auto logLine = [&](const std::string& error) {
        return Format("!Can't evaluate answer to question %lld-5: %s (task 77, user \"%s\", "
                      "SID 200, question %d)",
                      tag, error.c_str(),
                      ComposeLogonAccountName("Группа", "Иванов Петр Сергеевич").c_str(), ordinal);
    };

    // An answer of the wrong kind is refused and changes nothing.
    const std::vector<std::string> before = Snapshot();
    EXPECT_EQ(Call(*program, "SETANSWER",
                   AnswerRequest(ordinal, WriteObjectToString(TTestQuestionState())))
                  .error,
              "Incompatible question state.");
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(log.Count(logLine("Incompatible question state.")), 1);

    const std::string answer = RightAnswer(*program, ordinal);
    const TReply answered = Call(*program, "SETANSWER", AnswerRequest(ordinal, answer));
    ASSERT_EQ(answered.error, "");
    EXPECT_EQ(ReadAnswerReply(answered.bytes).partRight, 0.0f);
    EXPECT_EQ(log.Count(logLine("Сбой оценки.")), 1);
    EXPECT_EQ(Column("SELECT QUESTION_ORDINAL || '|' || CAST(PART_RIGHT * 1000 AS INTEGER) FROM "
                     "NODE_QUESTIONS WHERE ANSWER IS NOT NULL"),
              std::vector<std::string>{ordinals[0] + "|0"});
    EXPECT_EQ(Column("SELECT QUESTIONS_DONE || '|' || WEIGHT_DONE || '|' || "
                     "CAST(WEIGHT_RIGHT * 1000 AS INTEGER) FROM NODE_USERS"),
              std::vector<std::string>{"1|5|0"});

    // The student gets his answer back with the question.
    const TReply reply = Call(*program, "GETQUESTIONS");
    ASSERT_EQ(reply.error, "");
    const std::vector<std::unique_ptr<TQuestion>> questions = ReadQuestions(reply.bytes);
    ASSERT_EQ(questions.size(), 3u);
    EXPECT_EQ(WriteObjectToString(questions[static_cast<size_t>(ordinal)]->GetState()), answer);
}

TEST_F(TestProgramFixture, FinishedBannedAndTimedOutStudentsCannotAnswer)
{
    profile.GetConfiguration().SetTimeLimitMinutes(30);
    auto program = Start();
    ASSERT_EQ(Call(*program, "REGISTERRESPONDENT").error, "");
    ASSERT_EQ(Call(*program, "REGISTERRESPONDENT", {}, kOtherToken).error, "");

    // GETSTAGE reports the limit and the time left.
    TReply reply = Call(*program, "GETSTAGE");
    ASSERT_EQ(reply.error, "");
    {
        TFastStringStream s(reply.bytes);
        TInputStream in(s, static_cast<int32_t>(reply.bytes.size()));
        ToxTestStage stage;
        stage.LoadFromStream(in);
        EXPECT_EQ(stage.GetQuestionCount(), 3);
        EXPECT_NEAR(stage.TimeLimit, 30 / 1440.0, 1e-9);
        EXPECT_NEAR(stage.TimeRemaining, 30 / 1440.0, 1e-6);
    }
    const std::string answer = AnswerRequest(0, RightAnswer(*program, 0));
    reply = Call(*program, "SETANSWER", answer);
    ASSERT_EQ(reply.error, "");
    EXPECT_NEAR(ReadAnswerReply(reply.bytes).timeLeft, 30 / 1440.0, 1e-6);

    // Finished.
    ASSERT_EQ(Call(*program, "FINISHWORK").error, "");
    EXPECT_EQ(Call(*program, "QUERYTESTSESSIONSTATUS").bytes, std::string(1, '\2'));
    std::vector<std::string> before = Snapshot();
    EXPECT_EQ(Call(*program, "SETANSWER", answer).error, "Выполнение работы завершено.");
    EXPECT_EQ(Call(*program, "GETSTAGE").error, "Выполнение работы завершено.");
    EXPECT_EQ(Call(*program, "FINISHWORK").error, "");
    EXPECT_EQ(Snapshot(), before);

    // Banned outranks finished.
    Exec("UPDATE NODE_USERS SET BANNED = 'T' WHERE SID = 200");
    EXPECT_EQ(Call(*program, "QUERYTESTSESSIONSTATUS").bytes, std::string(1, '\4'));
    EXPECT_EQ(Call(*program, "GETQUESTIONS").error, "Доступ к работе запрещен преподавателем.");

    // Time over for the other student a minute after the deadline.
    now += 31 / 1440.0;
    EXPECT_EQ(Call(*program, "QUERYTESTSESSIONSTATUS", {}, kOtherToken).bytes,
              std::string(1, '\3'));
    before = Snapshot();
    EXPECT_EQ(Call(*program, "SETANSWER", answer, kOtherToken).error, "Время закончилось.");
    EXPECT_EQ(Snapshot(), before);
    // The result policy of the default profile hides question results after the end.
    EXPECT_EQ(Call(*program, "GETQUESTIONS", {}, kOtherToken).error, "Доступ запрещен.");
}

TEST_F(TestProgramFixture, TheResultComesOnlyAfterTheEnd)
{
    service.SetOriginalTestName("Контрольная");
    auto program = Start();
    ASSERT_EQ(Call(*program, "REGISTERRESPONDENT").error, "");
    EXPECT_EQ(Call(*program, "GETSTUDENTSESSIONRESULT").error, "Сеанс тестирования не завершен.");
    EXPECT_EQ(Call(*program, "GETSTUDENTSESSIONRESULT", {}, kOtherToken).error,
              "Пользователь не зарегистрирован.");
    ASSERT_EQ(Call(*program, "SETANSWER", AnswerRequest(0, RightAnswer(*program, 0))).error, "");
    ASSERT_EQ(Call(*program, "FINISHWORK").error, "");
    const TReply reply = Call(*program, "GETSTUDENTSESSIONRESULT");
    ASSERT_EQ(reply.error, "");
    TFastStringStream s(reply.bytes);
    TInputStream in(s, static_cast<int32_t>(reply.bytes.size()));
    const int32_t size = in.ReadInteger();
    ToxStudentSessionResult result;
    ReadObjectFromStream(s, size, result);
    EXPECT_EQ(result.TestName, "Контрольная");
    EXPECT_EQ(result.LastName, "Иванов");
    EXPECT_EQ(result.GroupName, "Группа");
}

TEST_F(TestProgramFixture, RestartedProgramContinuesFromTheNodeTables)
{
    auto program = Start();
    ASSERT_EQ(Call(*program, "REGISTERRESPONDENT").error, "");
    ASSERT_EQ(Call(*program, "SETANSWER", AnswerRequest(1, RightAnswer(*program, 1))).error, "");
    const std::vector<std::string> before = Snapshot();
    program.reset();

    // The collection's profile changed meanwhile; the task keeps the one it started with.
    profile.GetConfiguration().SetTimeLimitMinutes(5);
    program = Start();
    EXPECT_EQ(program->Profile().GetConfiguration().GetTimeLimitMinutes(), 0);
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(Call(*program, "QUERYTESTSESSIONSTATUS").bytes, std::string(1, '\1'));
    EXPECT_EQ(Column("SELECT COUNT(*) FROM NODE_QUESTIONS WHERE ANSWER IS NOT NULL"),
              std::vector<std::string>{"1"});
}

TEST_F(TestProgramFixture, TheRegistryCreatesTheProgram)
{
    auto program =
        ClassRegistry().CreateObject<TAbstractTestProgram>(TAbstractTestProgram::kRegistryName);
    EXPECT_NE(dynamic_cast<ToxTestProgram*>(program.get()), nullptr);
}

// A receiver whose hub calls the test makes itself.
class TTestReceiver : public TReceiver {
protected:
    void Run(const std::vector<std::string>& /*params*/) override
    {
        InitCompleteEvent().SetEvent();
        QuitEvent().WaitFor();
    }
};

// Requests queued on the task's channel as the node's receivers would queue them, served by
// the program as its own loop does.
class TestProgramBatchFixture : public TestProgramFixture {
protected:
    void SetUp() override
    {
        TestProgramFixture::SetUp();
        receiver = hub.AttachReceiver(std::make_unique<TTestReceiver>(), {});
        hub.OpenChannel(kTaskID);
    }
    void TearDown() override
    {
        for (int64_t c : connections)
            hub.CloseConnection(c);
        hub.CloseChannel(kTaskID);
    }

    // A connection of a student logged on with token (none when empty).
    int64_t Connect(const std::string& token, const std::string& title = "*")
    {
        const int64_t c = hub.OpenConnection(receiver, title);
        connections.push_back(c);
        if (!token.empty())
            hub.SetConnectionVar(c, "SIDs", token);
        hub.SetConnectionVar(c, "UserName", "Иванов Петр Сергеевич");
        hub.SetConnectionVar(c, "GroupName", "Группа");
        return c;
    }

    void Put(int64_t connection, const std::string& command, const std::string& body = {})
    {
        TFastMemoryStream s;
        WriteStreamInt64(s, kTaskID);
        WriteStreamSizedString(s, command);
        std::string bytes = s.ToString() + body;
        const auto size = static_cast<int32_t>(bytes.size());
        auto request = std::make_unique<TInputStream>(
            std::make_unique<TFastStringStream>(std::move(bytes)), size);
        ASSERT_TRUE(hub.PutRequest(connection, request));
    }

    // The replies that left, in the order they left.
    std::vector<std::pair<int64_t, TReply>> Replies()
    {
        std::vector<std::pair<int64_t, TReply>> replies;
        while (std::optional<THub::TFetchedResponse> fetched = hub.FetchResponse(receiver)) {
            TStream& stream = *fetched->Response;
            TInputStream in(stream, static_cast<int32_t>(stream.Size()));
            TReply reply;
            if (in.ReadBoolean())
                reply.bytes = in.ReadBlock(in.Remaining());
            else
                reply.error = in.ReadString();
            replies.emplace_back(fetched->ConnectionID, std::move(reply));
        }
        return replies;
    }

    // The replies that came within ten seconds, up to count: a reply built or written beside
    // the task's thread may still be on its way when its batch returns.
    std::vector<std::pair<int64_t, TReply>> Await(size_t count)
    {
        std::vector<std::pair<int64_t, TReply>> replies;
        for (int i = 0; i < 2000 && replies.size() < count; ++i) {
            for (auto& reply : Replies())
                replies.push_back(std::move(reply));
            if (replies.size() < count)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return replies;
    }

    // What the program's last-access writes leave, per student.
    std::vector<std::string> LastAccess()
    {
        return Column("SELECT SID || '|' || LAST_IP || '|' || LAST_PORT || '|' || VERSION FROM "
                      "NODE_USERS ORDER BY SID");
    }

    int32_t receiver = 0;
    std::vector<int64_t> connections;
};

const std::string kThirdToken = "203,300";

TEST_F(TestProgramBatchFixture, AFailedRequestOfABatchUndoesOnlyItsOwnEffect)
{
    auto program = Start();
    for (const std::string& token : {kStudentToken, kOtherToken, kThirdToken})
        ASSERT_EQ(Call(*program, "REGISTERRESPONDENT", {}, token).error, "");
    const std::vector<std::string> before = Snapshot();
    const std::vector<std::string> accessBefore = LastAccess();
    int commits = 0;
    program->SetCommitHook([&] { ++commits; });

    const std::string wrong = WriteObjectToString(TTestQuestionState());
    const int64_t first = Connect(kStudentToken, "10.0.0.1:1001");
    const int64_t failing = Connect(kOtherToken, "10.0.0.2:1002");
    const int64_t denied = Connect("", "10.0.0.4:1004");
    const int64_t last = Connect(kThirdToken, "10.0.0.3:1003");
    Put(first, "SETANSWER", AnswerRequest(0, RightAnswer(*program, 0)));
    // Writes the student's last access, then fails on the ordinal.
    Put(failing, "SETANSWER", AnswerRequest(99, wrong));
    Put(denied, "QUERYTESTSESSIONSTATUS");
    Put(last, "SETANSWER", AnswerRequest(1, wrong));
    EXPECT_TRUE(program->ServeWaiting());
    EXPECT_FALSE(program->ServeWaiting());
    EXPECT_EQ(commits, 1);

    const auto replies = Replies();
    ASSERT_EQ(replies.size(), 4u);
    const std::vector<int64_t> order{replies[0].first, replies[1].first, replies[2].first,
                                     replies[3].first};
    EXPECT_EQ(order, (std::vector<int64_t>{first, failing, denied, last}));
    EXPECT_EQ(replies[0].second.error, "");
    EXPECT_EQ(replies[0].second.bytes.size(), 16u);  // part right, overall, time left
    EXPECT_EQ(replies[1].second.error,
              Call(*program, "SETANSWER", AnswerRequest(99, wrong), kOtherToken).error);
    EXPECT_NE(replies[1].second.error, "");
    EXPECT_EQ(replies[2].second.error, "Доступ запрещен.");
    EXPECT_EQ(replies[3].second.error, "");

    EXPECT_EQ(Column("SELECT SID || '|' || QUESTION_ORDINAL || '|' || CAST(PART_RIGHT * 1000 AS "
                     "INTEGER) FROM NODE_QUESTIONS WHERE ANSWER IS NOT NULL ORDER BY SID"),
              (std::vector<std::string>{"200|0|1000", "203|1|0"}));
    const std::vector<std::string> access = LastAccess();
    ASSERT_EQ(access.size(), 3u);
    EXPECT_EQ(access[0].substr(0, 18), "200|10.0.0.1|1001|");
    EXPECT_EQ(access[1], accessBefore[1]);  // the failed request's write is gone
    EXPECT_EQ(access[2].substr(0, 18), "203|10.0.0.3|1003|");
    std::vector<std::string> otherBefore, otherAfter;
    for (const std::string& row : before)
        if (row.rfind("201|", 0) == 0)
            otherBefore.push_back(row);
    for (const std::string& row : Snapshot())
        if (row.rfind("201|", 0) == 0)
            otherAfter.push_back(row);
    EXPECT_EQ(otherAfter, otherBefore);
}

TEST_F(TestProgramBatchFixture, AFailedCommitAnswersTheWholeBatchWithItsErrorAndKeepsNothing)
{
    auto program = Start();
    for (const std::string& token : {kStudentToken, kOtherToken})
        ASSERT_EQ(Call(*program, "REGISTERRESPONDENT", {}, token).error, "");
    const std::vector<std::string> before = Snapshot();
    const std::vector<std::string> accessBefore = LastAccess();
    program->SetCommitHook([] { throw Exception("Сбой записи на диск."); });

    const int64_t answering = Connect(kStudentToken, "10.0.0.1:1001");
    const int64_t staging = Connect(kOtherToken, "10.0.0.2:1002");
    const int64_t asking = Connect(kOtherToken, "10.0.0.3:1003");
    const std::string answer = AnswerRequest(0, RightAnswer(*program, 0));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Put(answering, "SETANSWER", answer);
        // The second round: a request alone, in a transaction of its own.
        if (round == 0) {
            Put(staging, "GETSTAGE");
            Put(asking, "QUERYTESTSESSIONSTATUS");
        }
        EXPECT_TRUE(program->ServeWaiting());
        const auto replies = Replies();
        ASSERT_EQ(replies.size(), round == 0 ? 3u : 1u);
        for (const auto& [connection, reply] : replies)
            EXPECT_EQ(reply.error, "Сбой записи на диск.") << connection;
        EXPECT_EQ(Snapshot(), before);
        EXPECT_EQ(LastAccess(), accessBefore);
    }

    // The program goes on once commits succeed again.
    program->SetCommitHook(nullptr);
    Put(answering, "SETANSWER", answer);
    Put(staging, "GETSTAGE");
    EXPECT_TRUE(program->ServeWaiting());
    const auto replies = Replies();
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].second.error, "");
    EXPECT_EQ(replies[1].second.error, "");
    EXPECT_EQ(Column("SELECT SID || '|' || QUESTION_ORDINAL FROM NODE_QUESTIONS WHERE ANSWER IS "
                     "NOT NULL"),
              std::vector<std::string>{"200|0"});
}

// A teacher's profile change among students' requests runs alone (it touches every student's
// row), and the program's profile in memory follows what was committed.
TEST_F(TestProgramBatchFixture, AProfileChangeRunsAloneAndFollowsItsCommit)
{
    auto program = Start();
    ASSERT_EQ(Call(*program, "REGISTERRESPONDENT", {}, kStudentToken).error, "");
    ToxTestProfile original;
    original.Assign(program->Profile());
    ToxTestProfile stricter;
    stricter.Assign(original);
    stricter.GetMarkScale().SetItems({{"неуд.", 0.0f}, {"отл.", 0.9f}});
    auto setProfile = [](const ToxTestProfile& changed) {
        TFastMemoryStream s;
        WriteStreamSizedString(s, WriteObjectToString(changed));
        return s.ToString();
    };
    auto storedProfile = [&] {
        return Column("SELECT PROFILE FROM NODE_TASKS WHERE ID = " + std::to_string(kTaskID));
    };
    int commits = 0;
    program->SetCommitHook([&] { ++commits; });
    // A connection has one request waiting at a time.
    const int64_t student = Connect(kStudentToken, "10.0.0.1:1001");
    const int64_t again = Connect(kStudentToken, "10.0.0.1:1002");
    const int64_t supervisor = Connect("1", "10.0.0.9:1009");
    const int64_t other = Connect("1", "10.0.0.9:1010");

    // A failed commit undoes the change in memory as well.
    program->SetCommitHook([] { throw Exception("Сбой записи на диск."); });
    Put(student, "GETSTAGE");
    Put(supervisor, "SETPROFILE", setProfile(stricter));
    EXPECT_TRUE(program->ServeWaiting());
    const auto failed = Replies();
    ASSERT_EQ(failed.size(), 2u);
    for (const auto& [connection, reply] : failed)
        EXPECT_EQ(reply.error, "Сбой записи на диск.") << connection;
    EXPECT_TRUE(SameStorableObjects(program->Profile(), original));
    const std::vector<std::string> before = storedProfile();

    // Committed, it is the profile of the requests after it and of the program.
    program->SetCommitHook([&] { ++commits; });
    Put(student, "GETSTAGE");
    Put(supervisor, "SETPROFILE", setProfile(stricter));
    Put(again, "GETSTAGE");
    EXPECT_TRUE(program->ServeWaiting());  // the request before it, then the change
    auto replies = Replies();
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1].first, supervisor);
    EXPECT_TRUE(program->ServeWaiting());  // the request after it
    const auto after = Replies();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].first, again);
    replies.insert(replies.end(), after.begin(), after.end());
    for (const auto& [connection, reply] : replies)
        EXPECT_EQ(reply.error, "") << connection;
    EXPECT_EQ(commits, 3);
    EXPECT_TRUE(SameStorableObjects(program->Profile(), stricter));
    EXPECT_NE(storedProfile(), before);

    // A change undone with its own request leaves the committed one.
    Put(supervisor, "SETPROFILE", setProfile(original));
    Put(other, "SETPROFILE", setProfile(stricter).substr(0, 9));  // cut short
    Put(student, "GETSTAGE");
    for (int round = 0; round < 3; ++round)
        EXPECT_TRUE(program->ServeWaiting());
    const auto more = Replies();
    ASSERT_EQ(more.size(), 3u);
    EXPECT_EQ(more[0].second.error, "");
    EXPECT_NE(more[1].second.error, "");
    EXPECT_EQ(more[2].second.error, "");
    EXPECT_TRUE(SameStorableObjects(program->Profile(), original));
}

// ARCHIVE among waiting requests: those before it are kept or lost with their own batch, it
// runs alone, and those after it find the task closed. The parameter fails every commit of
// the first round.
class ArchiveAmongWaitingRequests : public TestProgramBatchFixture,
                                    public ::testing::WithParamInterface<bool> {};

TEST_P(ArchiveAmongWaitingRequests, TheArchiveHoldsExactlyWhatWasAcknowledged)
{
    const bool commitFails = GetParam();
    RecordKernel();
    auto program = Start();
    for (const std::string& token : {kStudentToken, kOtherToken})
        ASSERT_EQ(Call(*program, "REGISTERRESPONDENT", {}, token).error, "");
    const std::string wrong = WriteObjectToString(TTestQuestionState());
    // A connection has one request waiting at a time.
    const std::vector<int64_t> callers{
        Connect(kStudentToken, "10.0.0.1:1001"), Connect(kOtherToken, "10.0.0.2:1002"),
        Connect("1", "10.0.0.9:1009"),           Connect(kStudentToken, "10.0.0.1:1003"),
        Connect(kOtherToken, "10.0.0.2:1004"),   Connect(kStudentToken, "10.0.0.1:1005")};
    Put(callers[0], "SETANSWER", AnswerRequest(0, RightAnswer(*program, 0)));
    Put(callers[1], "SETANSWER", AnswerRequest(1, wrong));
    Put(callers[2], "ARCHIVE");
    Put(callers[3], "SETANSWER", AnswerRequest(1, RightAnswer(*program, 1)));
    Put(callers[4], "FINISHWORK");
    Put(callers[5], "QUERYTESTSESSIONSTATUS");

    if (commitFails)
        program->SetCommitHook([] { throw Exception("Сбой записи на диск."); });
    EXPECT_TRUE(program->ServeWaiting());  // the two before it, then the archive
    program->SetCommitHook(nullptr);
    EXPECT_TRUE(program->ServeWaiting());  // the three after it
    EXPECT_FALSE(program->ServeWaiting());

    const auto replies = Replies();
    ASSERT_EQ(replies.size(), 6u);
    std::vector<int64_t> order;
    for (const auto& [connection, reply] : replies)
        order.push_back(connection);
    EXPECT_EQ(order, callers);
    const std::string kept = commitFails ? "Сбой записи на диск." : "";
    EXPECT_EQ(replies[0].second.error, kept);
    EXPECT_EQ(replies[1].second.error, kept);
    EXPECT_EQ(replies[2].second.error, "");
    EXPECT_EQ(replies[3].second.error, "Доступ запрещен.");
    EXPECT_EQ(replies[4].second.error, "Доступ запрещен.");
    EXPECT_EQ(replies[5].second.bytes, std::string(1, '\1'));

    const std::vector<std::string> acknowledged =
        commitFails ? std::vector<std::string>{} : std::vector<std::string>{"200|0", "201|1"};
    ASSERT_EQ(recorder->Sent.size(), 1u);
    EXPECT_EQ(TSentArchive(recorder->Sent[0]).Answered(), acknowledged);
    EXPECT_EQ(Column("SELECT SID || '|' || QUESTION_ORDINAL FROM NODE_QUESTIONS WHERE ANSWER IS "
                     "NOT NULL ORDER BY SID, QUESTION_ORDINAL"),
              acknowledged);
    EXPECT_EQ(Column("SELECT FINISHED FROM NODE_USERS ORDER BY SID"),
              (std::vector<std::string>{"F", "F"}));
}

INSTANTIATE_TEST_SUITE_P(TestProgram, ArchiveAmongWaitingRequests, ::testing::Bool());

// Question lists asked through the channel are written off the task's thread: each is what a
// call on the thread returns, none leaves before its batch's commit, a failed commit answers
// them with its error, and nothing of theirs is left for a later request of the connection.
TEST_F(TestProgramBatchFixture, QuestionListsLeaveAfterTheCommitAsTheThreadWouldWriteThem)
{
    auto program = Start();
    for (const std::string& token : {kStudentToken, kOtherToken})
        ASSERT_EQ(Call(*program, "REGISTERRESPONDENT", {}, token).error, "");
    ASSERT_EQ(Call(*program, "SETANSWER", AnswerRequest(1, RightAnswer(*program, 1))).error, "");
    const std::string mine = Call(*program, "GETQUESTIONS").bytes;
    const std::string others = Call(*program, "GETQUESTIONS", {}, kOtherToken).bytes;
    ASSERT_FALSE(mine.empty());
    ASSERT_NE(mine, others);  // the answer, and each student's own shuffle

    const int64_t student = Connect(kStudentToken, "10.0.0.1:1001");
    const int64_t other = Connect(kOtherToken, "10.0.0.2:1002");
    for (const bool commitFails : {true, false}) {
        SCOPED_TRACE(commitFails);
        size_t early = 0;
        program->SetCommitHook([&] {
            early += Replies().size();
            if (commitFails)
                throw Exception("Сбой записи на диск.");
        });
        Put(student, "GETQUESTIONS");
        Put(other, "GETQUESTIONS");
        EXPECT_TRUE(program->ServeWaiting());
        const auto replies = Await(2);
        EXPECT_EQ(early, 0u);
        ASSERT_EQ(replies.size(), 2u);
        for (const auto& [connection, reply] : replies) {
            EXPECT_EQ(reply.error, commitFails ? "Сбой записи на диск." : "") << connection;
            if (!commitFails) {
                EXPECT_EQ(reply.bytes, connection == student ? mine : others);
            }
        }
        // Alone, the connection's next request gets its own reply.
        program->SetCommitHook(nullptr);
        Put(student, "QUERYTESTSESSIONSTATUS");
        EXPECT_TRUE(program->ServeWaiting());
        const auto status = Await(1);
        ASSERT_EQ(status.size(), 1u);
        EXPECT_EQ(status[0].second.bytes, std::string(1, '\1'));
    }
    EXPECT_TRUE(Replies().empty());
}

// Registrations through the channel are written beside the task's thread once their batch
// committed, and answered once written; a teacher's command after them sees them, a second
// request of the same student is answered with the first, and a registration that fails fails
// alone.
TEST_F(TestProgramBatchFixture, RegistrationsAreWrittenBesideTheTaskAndAnsweredWhenWritten)
{
    auto program = Start();
    const int64_t first = Connect(kStudentToken, "10.0.0.1:1001");
    const int64_t again = Connect(kStudentToken, "10.0.0.1:1002");
    const int64_t other = Connect(kOtherToken, "10.0.0.2:1003");
    const int64_t longName = Connect("202,300", "10.0.0.3:1004");
    hub.SetConnectionVar(longName, "UserName", std::string(60, 'x') + " Петр");
    const int64_t teacher = Connect("1", "10.0.0.9:1009");
    // Each connection's replies, in the order they came.
    std::map<int64_t, std::vector<std::string>> errors;
    auto collect = [&](size_t count) {
        for (const auto& [connection, reply] : Await(count))
            errors[connection].push_back(reply.error);
    };

    // A batch whose commit fails hands nothing over: its requests get its error once.
    program->SetCommitHook([] { throw Exception("Сбой записи на диск."); });
    Put(first, "REGISTERRESPONDENT");
    Put(other, "REGISTERRESPONDENT");
    EXPECT_TRUE(program->ServeWaiting());
    program->SetCommitHook(nullptr);
    collect(2);
    EXPECT_EQ(Column("SELECT COUNT(*) FROM NODE_USERS"), std::vector<std::string>{"0"});

    Put(first, "REGISTERRESPONDENT");
    Put(other, "REGISTERRESPONDENT");
    Put(again, "REGISTERRESPONDENT");
    Put(longName, "REGISTERRESPONDENT");
    TFastMemoryStream ban;
    WriteStreamSIDs(ban, TSIDArray{200});
    WriteStreamBoolean(ban, true);
    Put(teacher, "BANUSERS", ban.ToString());
    EXPECT_TRUE(program->ServeWaiting());  // the registrations, then the ban alone
    collect(5);
    // The writers answered before the ban ran: a second answer would be here by now.
    EXPECT_TRUE(Replies().empty());
    const std::map<int64_t, std::vector<std::string>> expected{
        {first, {"Сбой записи на диск.", ""}},
        {other, {"Сбой записи на диск.", ""}},
        {again, {""}},
        {teacher, {""}}};
    for (const auto& [connection, replies] : expected)
        EXPECT_EQ(errors[connection], replies) << connection;
    ASSERT_EQ(errors[longName].size(), 1u);
    EXPECT_NE(errors[longName][0], "");
    EXPECT_EQ(Column("SELECT SID || BANNED FROM NODE_USERS ORDER BY SID"),
              (std::vector<std::string>{"200T", "201F"}));
    const std::string perStudent =
        std::to_string(program->Test().GetSection().GetFlatQuestionCount());
    EXPECT_EQ(Column("SELECT COUNT(*) / 2 FROM NODE_QUESTIONS"),
              std::vector<std::string>{perStudent});

    // The questions of the rows written; the failed registration may be asked for again.
    Put(other, "GETQUESTIONS");
    hub.SetConnectionVar(longName, "UserName", "Сидоров Иван");
    Put(longName, "REGISTERRESPONDENT");
    EXPECT_TRUE(program->ServeWaiting());
    const auto last = Await(2);
    ASSERT_EQ(last.size(), 2u);
    for (const auto& [connection, reply] : last) {
        EXPECT_EQ(reply.error, "") << connection;
        if (connection == other) {
            EXPECT_EQ(reply.bytes, Call(*program, "GETQUESTIONS", {}, kOtherToken).bytes);
        }
    }
    EXPECT_EQ(Column("SELECT COUNT(*) FROM NODE_USERS WHERE SID = 202"),
              std::vector<std::string>{"1"});
}

// After a kill, the key of a registration that never committed can still point to a place
// that a running transaction's row takes now: the registration waits for that transaction
// instead of refusing the student as one registered already. Here a transaction holds the
// student's own row until it rolls back.
TEST_F(TestProgramBatchFixture, ARegistrationWaitsForATransactionThatHoldsItsKey)
{
    auto program = Start();
    TDBConnection holder(&dbLog, "", DBParams(), false);
    holder.StartTransaction();
    {
        auto q = holder.NewQuery();
        q->SetSQL(kInsertRespondentSql);
        for (const char* name : {"LAST_NAME", "FIRST_NAME", "MIDDLE_NAME", "GROUP_NAME", "IP"})
            q->Param(name).SetString("x");
        q->Param("TASK_ID").SetInt64(kTaskID);
        q->Param("SID").SetInt64(200);
        q->Param("GROUP_SID").SetInt64(300);
        q->Param("PORT").SetInt32(1);
        q->Param("NOW").SetDateTime(45000.5);
        q->Param("DEADLINE").SetNull();
        q->Param("COUNT").SetInt32(1);
        q->Param("WEIGHT").SetInt64(1);
        q->ExecSQL();
    }
    const int64_t student = Connect(kStudentToken, "10.0.0.1:1001");
    Put(student, "REGISTERRESPONDENT");
    EXPECT_TRUE(program->ServeWaiting());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(Replies().empty()) << "answered while the key was held";
    holder.Rollback();
    const auto replies = Await(1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].second.error, "");
    EXPECT_EQ(Column("SELECT LAST_NAME FROM NODE_USERS"), std::vector<std::string>{"Иванов"});
    EXPECT_EQ(Column("SELECT COUNT(*) FROM NODE_QUESTIONS"),
              std::vector<std::string>{
                  std::to_string(program->Test().GetSection().GetFlatQuestionCount())});
}

TEST_F(TestProgramBatchFixture, ABatchTakesAtMostTheLimitAndKeepsTheOrderOfRequests)
{
    auto program = Start();
    int commits = 0;
    program->SetCommitHook([&] { ++commits; });
    constexpr int kRequests = ToxTestProgram::kBatchLimit + 6;
    std::vector<int64_t> put;
    for (int i = 0; i < kRequests; ++i) {
        put.push_back(Connect(std::to_string(1000 + i) + ",300"));
        Put(put.back(), "QUERYTESTSESSIONSTATUS");
    }
    std::vector<int64_t> answered;
    for (const int expected : {ToxTestProgram::kBatchLimit, 6}) {
        EXPECT_TRUE(program->ServeWaiting());
        const auto replies = Replies();
        EXPECT_EQ(static_cast<int>(replies.size()), expected);
        for (const auto& [connection, reply] : replies) {
            EXPECT_EQ(reply.bytes, std::string(1, '\0'));  // not registered
            answered.push_back(connection);
        }
    }
    EXPECT_EQ(commits, 2);
    EXPECT_EQ(answered, put);
    EXPECT_FALSE(program->ServeWaiting());
    EXPECT_TRUE(Column("SELECT SID FROM NODE_USERS").empty());
}

}  // namespace

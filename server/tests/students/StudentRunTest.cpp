// Whole tasks on a running server: students log on with their accounts and do the work over
// the task's channel, over the in-process bus and over TCP on 127.0.0.1; bad requests over the
// wire are refused with their messages and leave the node tables as they were.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mod/oxelBase/ArrangeQuestion.h"
#include "mod/oxelBase/BindQuestion.h"
#include "mod/oxelBase/ContentItems.h"
#include "mod/oxelBase/Evaluation.h"
#include "mod/oxelBase/MappingState.h"
#include "mod/oxelBase/Modifiers.h"
#include "mod/oxelBase/SequenceQuestion.h"
#include "mod/oxelBase/SessionRecords.h"
#include "mod/oxelBase/SimpleQuestion.h"
#include "mod/oxelBase/StudentResults.h"
#include "mod/oxelBase/TestQuestion.h"
#include "mod/oxelBase/TextPatterns.h"
#include "mod/oxelBase/WorkConfiguration.h"
#include "server/StoredAlterants.h"
#include "server/tests/StudentRunSupport.h"
#include "tech/bag/Bag.h"

namespace {

using namespace studentrun;

// Date-times here count in days, so a minute is 1/1440 of one. A 30-minute limit is therefore 30 /
// 1440, about 0.0208, and the time checks below compare against multiples of this constant.
constexpr double kMinute = 1 / 1440.0;

// Builds a choice question with count options, of which the one at the zero-based index right is
// correct. The weight is repeated in the question's text, so Choice(5, 3, 3) reads "Вопрос 3" and
// can be told apart after shuffling.
std::unique_ptr<TQuestion> Choice(int count, int right, int points)
{
    auto q = std::make_unique<TTestQuestion>();
    q->GetQuestion().SetText("Вопрос " + std::to_string(points));
    for (int i = 0; i < count; ++i)
        q->AddAnswer().GetPaper().SetText("Ответ " + std::to_string(i));
    // The right option goes into the question's own state. That state is the key: the tests later
    // send a rebuilt question's GetState() as the right answer, and the server must not show it to
    // a student.
    q->GetTestState().AddAnswer(right);
    q->SetPoints(points);
    return q;
}

// Adds one content item per text, in the order given. The package takes each item over, so nothing
// is left for the caller to free; an empty list leaves the package as it was.
void Fill(TContentPackage& package, const std::vector<std::string>& texts)
{
    for (const std::string& text : texts) {
        auto item = std::make_unique<TContentItem>();
        item->Content().SetText(text);
        package.Add(std::move(item));
    }
}

// Three multiple-choice questions of weights 2, 3 and 5.
std::unique_ptr<ToxTest> ChoiceTest()
{
    // The weights add up to 10, which the tests rely on as the total: a right answer to the
    // question of weight 3 alone makes an overall result of 3 / 10. Change a weight and the totals
    // written out in the tests must follow.
    auto test = std::make_unique<ToxTest>();
    test->GetSection().AddQuestion(Choice(4, 1, 2));
    test->GetSection().AddQuestion(Choice(5, 3, 3));
    test->GetSection().AddQuestion(Choice(3, 0, 5));
    return test;
}

// Every kind: multiple choice, ordering with distractors, matching with extras,
// classification, free answer.
std::unique_ptr<ToxTest> MixedTest()
{
    auto test = std::make_unique<ToxTest>();
    test->GetSection().AddQuestion(Choice(4, 2, 1));
    auto sequence = std::make_unique<TSequenceQuestion>();
    sequence->GetQuestion().SetText("Порядок");
    Fill(sequence->GetSequence(), {"s1", "s2", "s3", "s4", "s5"});
    Fill(sequence->GetTrash(), {"t1", "t2"});
    // Asks for 4 of the 5 items and 1 of the 2 distractors, so a student's copy holds a selection.
    // Rebuilt has to reproduce that selection from the stored alterants, not just the order of the
    // items.
    sequence->SetSequenceItemsUsed(4);
    sequence->SetTrashItemsUsed(1);
    sequence->SetPoints(2);
    sequence->SetEvaluationModel(std::make_unique<TevmLax>());
    test->GetSection().AddQuestion(std::move(sequence));
    auto bind = std::make_unique<TBindQuestion>();
    bind->GetQuestion().SetText("Пары");
    Fill(bind->GetLeft(), {"l1", "l2", "l3", "l4"});
    Fill(bind->GetRight(), {"r1", "r2", "r3", "r4", "r5", "r6"});
    // Uses 3 of the 4 pairs' left sides and one extra right side, again fewer than the source
    // offers, so that the copy depends on what was stored for the student.
    bind->SetLeftItemsUsed(3);
    bind->SetRightExtraItemsUsed(1);
    bind->SetPoints(3);
    bind->SetEvaluationModel(std::make_unique<TevmLax>());
    test->GetSection().AddQuestion(std::move(bind));
    auto arrange = std::make_unique<TArrangeQuestion>();
    arrange->GetQuestion().SetText("Классы");
    for (const char* title : {"K1", "K2", "K3"}) {
        auto category = std::make_unique<TArrangeCategory>();
        category->Title().Content().SetText(title);
        // Each category gets three items named after it, K1a to K1c and so on, which makes nine to
        // choose from. Only six of them are asked for below.
        Fill(category->Data(),
             {std::string(title) + "a", std::string(title) + "b", std::string(title) + "c"});
        arrange->AddCategory(std::move(category));
    }
    arrange->SetItemsUsed(6);
    // With at least one item from each of the three categories, the key names more than one
    // category. The test that swaps two differing places of the key depends on that.
    arrange->SetMinItemsPerCategoryUsed(1);
    arrange->SetPoints(4);
    test->GetSection().AddQuestion(std::move(arrange));
    auto simple = std::make_unique<TSimpleQuestion>();
    simple->GetQuestion().SetText("Столица");
    simple->Initialize();
    // The first pattern is taken only after Initialize has run. The cast is to a reference, so a
    // pattern of another class throws std::bad_cast here instead of leaving the question without
    // its criterion.
    dynamic_cast<TBasicTextPattern&>(simple->GetRightAnswer().GetPatterns(0))
        .SetCriterionText("Москва");
    simple->SetPoints(5);
    test->GetSection().AddQuestion(std::move(simple));
    return test;
}

// The reply to SETANSWER, with its fields in the order they travel: the share earned for this
// answer, the share of the whole task earned so far, and the time left in days.
struct TAnswerReply {
    float PartRight = 0;
    // Measured against the weight of the whole task, not of the questions answered so far. One
    // right answer of weight 2 out of 10 gives 0.2 even when nothing else has been tried.
    float Overall = 0;
    TDateTime TimeLeft = 0;
};

// Reads the three fields in their wire order and then expects the stream to be used up, so a reply
// that grows a field fails here and does not pass unnoticed. The check only records a failure; the
// values read are still returned.
TAnswerReply ReadAnswerReply(const std::string& bytes)
{
    TFastStringStream s(bytes);
    TInputStream in(s, static_cast<int32_t>(bytes.size()));
    TAnswerReply r;
    r.PartRight = in.ReadSingle();
    r.Overall = in.ReadSingle();
    r.TimeLeft = in.ReadDateTime();
    EXPECT_EQ(in.Remaining(), 0);
    return r;
}

// Unpacks the reply of GETQUESTIONS: an Int32 count, then for each question an Int32 length and
// that many bytes. The order is the order of ordinals, so element n is the question that SETANSWER
// knows as n. An element may be null, which the callers check before they use it.
std::vector<std::unique_ptr<TQuestion>> ReadQuestions(const std::string& bytes)
{
    TFastStringStream s(bytes);
    TInputStream in(s, static_cast<int32_t>(bytes.size()));
    const int32_t count = in.ReadInteger();
    std::vector<std::unique_ptr<TQuestion>> questions;
    for (int32_t i = 0; i < count; ++i) {
        // The inner call runs first and takes the length, then ReadBlock takes that many bytes.
        // Each question is parsed from a stream of its own, so it cannot run on into the bytes of
        // the next one.
        const std::string bag = in.ReadBlock(in.ReadInteger());
        TFastStringStream question(bag);
        questions.push_back(
            TQuestion::CreateFromStream(question, static_cast<int32_t>(bag.size())));
    }
    EXPECT_EQ(in.Remaining(), 0);
    return questions;
}

// The reply of GETSTUDENTSESSIONRESULT: one object.
void ReadResult(const std::string& bytes, ToxStudentSessionResult& result)
{
    // The frame is that of a single element of ReadQuestions, a length and then the object's
    // bytes, with no count before it. The caller's object is filled in place.
    TFastStringStream s(bytes);
    TInputStream in(s, static_cast<int32_t>(bytes.size()));
    ReadObjectFromString(in.ReadBlock(in.ReadInteger()), result);
    EXPECT_EQ(in.Remaining(), 0);
}

// The stage has no length before it and loads itself straight from the reply. Unlike the other
// readers, this one does not check that the reply has been used up.
std::unique_ptr<ToxTestStage> ReadStage(const std::string& bytes)
{
    TFastStringStream s(bytes);
    TInputStream in(s, static_cast<int32_t>(bytes.size()));
    auto stage = std::make_unique<ToxTestStage>();
    stage->LoadFromStream(in);
    return stage;
}

// A session status travels as a single raw byte, and comparing whole strings checks the reply's
// length too. The tests below meet 0 for a student not registered, 1 for one at work, 2 for
// finished, 3 for out of time and 4 for banned.
std::string StatusByte(int status)
{
    return std::string(1, static_cast<char>(status));
}

// Runs each test once per kernel transport, with a server, a temporary directory and a profile of
// its own. A test first adjusts the profile, then calls Start, which places the task with it;
// after that it talks to the server through transmitters and compares the replies with the rows of
// the node tables. TearDown reads the server's log for errors the test did not expect.
class StudentRunTest : public ::testing::TestWithParam<TKernelTransport> {
protected:
    void SetUp() override
    {
        // Shown questions and options are shuffled; every result is shown at once.
        profile.InitializeWithDefaults();
        profile.GetConfiguration().InstantQuestionResults = true;
        profile.GetConfiguration().InstantOverallPercent = true;
        // The tests expect the time left to lie between 29 and 30 minutes, so this limit and those
        // bounds belong together. They also allow a student's steps up to a minute before the
        // lower bound fails.
        profile.GetConfiguration().SetTimeLimitMinutes(30);
        profile.GetResultPolicy().TotalWeightRightAvailable = true;
    }
    void TearDown() override
    {
        // The only error lines are those of refused stage requests and of answers that
        // could not be evaluated, and the receiver's where a test cuts a connection.
        if (server)
            for (const std::string& line : server->Log().Lines())
                if (line.rfind("!", 0) == 0) {
                    // A line that begins with "!" is an error line. Two kinds are accepted in any
                    // test; the receiver's are accepted only when the test has set receiverErrors,
                    // so an unexpected cut of a connection still fails the test.
                    EXPECT_TRUE(
                        line.find("] GetStage: ") != std::string::npos ||
                        line.find("] Can't evaluate answer to question ") != std::string::npos ||
                        (receiverErrors && line.find("[net-receiver] ") != std::string::npos))
                        << line;
                }
        // Printed after the check above, so an unexpected error line, which is itself a failure,
        // brings the whole log with it. The server must still exist here, as the log belongs to
        // it.
        if (server && HasFailure())
            for (const std::string& line : server->Log().Lines())
                std::cout << line << "\n";
        server.reset();
    }

    // Brings the server up with the given number of students and places the test as a task. The
    // order matters: the task needs a running server, and source has to be set before PlaceTask
    // reads it. Changes to the profile are made before this call.
    void Start(int students, std::unique_ptr<ToxTest> test)
    {
        server = std::make_unique<TStudentServer>(dir.File("run"), GetParam(), students);
        server->Start();
        // Kept for the whole test, because Rebuilt starts from the same source question that the
        // plan used.
        source = std::move(test);
        task = server->PlaceTask(*source, &profile, "Контрольная");
        // The section builds its flat list on first use: here, before the students' threads
        // read it.
        source->GetSection().GetFlatQuestionCount();
    }

    // The student's question as the plan spawned it: the source question with the stored
    // alterants applied.
    std::unique_ptr<TQuestion> Rebuilt(TSID sid, int ordinal)
    {
        // The row tells which source question stands at this ordinal for this student. Ordinals
        // are the student's own order, so ordinal 0 may be, say, the source question with index 2.
        const std::vector<std::string> rows = server->Rows(
            "SELECT SOURCE_INDEX FROM NODE_QUESTIONS WHERE TASK_ID = " + std::to_string(task) +
            " AND SID = " + std::to_string(sid) +
            " AND QUESTION_ORDINAL = " + std::to_string(ordinal));
        // Thrown rather than asserted, since a fatal gtest assertion cannot be used in a method
        // that returns a value. A student who has not registered has no such row and ends up here.
        if (rows.size() != 1)
            throw Exception("no such question row");
        // A copy, because Apply takes the question over and the source is shared by the students'
        // threads.
        std::unique_ptr<TQuestion> question =
            source->GetSection().GetFlatQuestions(std::stoi(rows[0])).Clone();
        // Each call opens its own connection, so threads calling Rebuilt at the same time share no
        // database state. The column is read as a blob because the alterants are binary.
        TDBConnection connection(nullptr, "", server->DBParams(), false);
        connection.StartTransaction();
        std::string alterants;
        {
            // The block ends the query's life before the transaction is committed.
            auto q = connection.NewQuery();
            q->SetSQL("SELECT ALTERANTS FROM NODE_QUESTIONS WHERE TASK_ID = :T AND SID = :S "
                      "AND QUESTION_ORDINAL = :O");
            q->Param("T").SetInt64(task);
            q->Param("S").SetInt64(sid);
            q->Param("O").SetInt32(ordinal);
            q->Open();
            alterants = q->Field(0).AsBlob();
        }
        connection.Commit();
        // An empty column means that nothing was altered, and the plain copy of the source is
        // already the student's question.
        if (!alterants.empty()) {
            ToxAlterantList list;
            ReadStoredAlterants(alterants, list);
            // Apply consumes the question and gives back the one to use from here on, which is why
            // the result is assigned and not ignored.
            question = list.Apply(std::move(question));
        }
        return question;
    }
    // What the student is shown of it.
    std::unique_ptr<TQuestion> Shown(const TQuestion& rebuilt)
    {
        // Works on a copy, so the caller's question keeps its key for later comparison. Clear
        // takes the answer out of the state; with weights hidden, each question shows 1 point, so
        // a question of weight 5 must not give itself away.
        std::unique_ptr<TQuestion> shown = rebuilt.Clone();
        shown->Clear();
        if (!profile.GetConfiguration().WeightsAvailable)
            shown->SetPoints(1);
        return shown;
    }

    // Reads the weight from the table because shuffling makes it unpredictable: ordinal 0 of the
    // choice test may weigh 2, 3 or 5. If the row is missing, at(0) throws std::out_of_range.
    int Weight(TSID sid, int ordinal)
    {
        return std::stoi(server
                             ->Rows("SELECT WEIGHT FROM NODE_QUESTIONS WHERE TASK_ID = " +
                                    std::to_string(task) + " AND SID = " + std::to_string(sid) +
                                    " AND QUESTION_ORDINAL = " + std::to_string(ordinal))
                             .at(0));
    }

    // Every row of the task, to show that a refused command changed nothing.
    std::vector<std::string> Snapshot()
    {
        const std::string id = std::to_string(task);
        // The row includes the last address, port and date as well as the version, so a refused
        // command fails the comparison even if it does no more than note the caller's visit. The
        // fixed order by SID makes two snapshots comparable element by element.
        std::vector<std::string> rows = server->Rows(
            "SELECT SID || '|' || FINISHED || '|' || BANNED || '|' || QUESTIONS_DONE || '|' || "
            "WEIGHT_DONE || '|' || WEIGHT_RIGHT || '|' || LAST_IP || '|' || LAST_PORT || '|' || "
            "LAST_DATE || '|' || VERSION FROM NODE_USERS WHERE TASK_ID = " +
            id + " ORDER BY SID");
        // In SQL, joining a null to a text makes the whole text null, so the two columns that are
        // null before an answer are replaced by -1. Zero would not do, as it is the real score of
        // a wrong answer. Of the answer only the length is taken; the version beside it is
        // compared too.
        for (const std::string& row : server->Rows(
                 "SELECT SID || '|' || QUESTION_ORDINAL || '|' || COALESCE(PART_RIGHT, -1) || "
                 "'|' || COALESCE(OCTET_LENGTH(ANSWER), -1) || '|' || VERSION FROM "
                 "NODE_QUESTIONS WHERE TASK_ID = " +
                 id + " ORDER BY SID, QUESTION_ORDINAL"))
            rows.push_back(row);
        // Adds the number of rows the task itself has, so that its disappearance would show even
        // if the rows of users and questions stayed.
        for (const std::string& row :
             server->Rows("SELECT COUNT(*) FROM NODE_TASKS WHERE ID = " + id))
            rows.push_back("tasks " + row);
        return rows;
    }

    // The address the server is expected to record for a caller. The in-process bus has no network
    // peer, and such callers are recorded as 0.0.0.0.
    std::string ExpectedIP() const
    {
        return GetParam() == TKernelTransport::Tcp ? "127.0.0.1" : "0.0.0.0";
    }

    // Declared before the server, whose files lie in it, so it is destroyed after the server even
    // if TearDown did not get to release it.
    TTempDir dir;
    ToxTestProfile profile;
    std::unique_ptr<ToxTest> source;
    std::unique_ptr<TStudentServer> server;
    // Set by Start. It serves both as the key of the task's rows and as the channel to which the
    // students' commands are sent.
    TID task = 0;
    bool receiverErrors = false;  // the test cuts a connection on purpose
};

// Makes a copy of each test for each transport and puts the transport's name into the test's name,
// so that a failure tells which of them it belongs to.
INSTANTIATE_TEST_SUITE_P(Transport, StudentRunTest, ::testing::ValuesIn(AllKernelTransports()),
                         [](const auto& param) { return KernelTransportName(param.param); });

TEST_P(StudentRunTest, StudentsRegisterAnswerFinishAndGetTheirResults)
{
    constexpr int kStudents = 4;
    Start(kStudents, ChoiceTest());
    const int total = 2 + 3 + 5;

    std::vector<std::thread> threads;
    // The index is captured by value because the loop goes on changing it while the threads run;
    // the rest is shared by reference. A failed ASSERT inside returns from this student's lambda
    // only, and the other students carry on.
    for (int i = 0; i < kStudents; ++i)
        threads.emplace_back([&, i] {
            const TStudent& student = server->Students()[static_cast<size_t>(i)];
            std::unique_ptr<TTransmitter> t = server->ConnectStudent(i);
            EXPECT_EQ(Call(*t, task, "QUERYTESTSESSIONSTATUS").Bytes, StatusByte(0));
            ASSERT_TRUE(Call(*t, task, "REGISTERRESPONDENT").Ok());
            EXPECT_EQ(Call(*t, task, "QUERYTESTSESSIONSTATUS").Bytes, StatusByte(1));

            // The questions, without their right answers, as the plan spawned them.
            TReply reply = Call(*t, task, "GETQUESTIONS");
            ASSERT_TRUE(reply.Ok()) << reply.Error;
            std::vector<std::unique_ptr<TQuestion>> got = ReadQuestions(reply.Bytes);
            ASSERT_EQ(got.size(), 3u);
            std::vector<std::unique_ptr<TQuestion>> rebuilt;
            for (int n = 0; n < 3; ++n) {
                ASSERT_NE(got[n], nullptr);
                EXPECT_EQ(dynamic_cast<TTestQuestion&>(*got[n]).GetTestState().GetAnswerCount(), 0);
                rebuilt.push_back(Rebuilt(student.SID, n));
                EXPECT_EQ(WriteObjectToString(*got[n]), WriteObjectToString(*Shown(*rebuilt[n])));
            }

            reply = Call(*t, task, "GETSTAGE");
            ASSERT_TRUE(reply.Ok()) << reply.Error;
            std::unique_ptr<ToxTestStage> stage = ReadStage(reply.Bytes);
            EXPECT_EQ(stage->GetQuestionCount(), 3);
            EXPECT_NEAR(stage->TimeLimit, 30 * kMinute, 1e-9);
            // The upper bound is inclusive and the lower one leaves a minute for the steps since
            // registration: the value must lie above 29 / 1440 and not above 30 / 1440.
            EXPECT_GT(stage->TimeRemaining, 29 * kMinute);
            EXPECT_LE(stage->TimeRemaining, 30 * kMinute);
            EXPECT_EQ(stage->PartRight, 0.0f);

            // A right answer to the first question, a wrong one to the second.
            const int w0 = Weight(student.SID, 0);
            // The state of the rebuilt question is its key in the student's own shuffled order, so
            // sending it back is the right answer. The key of the source question could point at
            // other options.
            reply = Call(*t, task, "SETANSWER",
                         AnswerRequest(0, WriteObjectToString(rebuilt[0]->GetState())));
            ASSERT_TRUE(reply.Ok()) << reply.Error;
            TAnswerReply answer = ReadAnswerReply(reply.Bytes);
            EXPECT_EQ(answer.PartRight, 1.0f);
            EXPECT_FLOAT_EQ(answer.Overall, static_cast<float>(w0) / total);
            // Committed before the reply left.
            EXPECT_EQ(server->Rows("SELECT CAST(PART_RIGHT * 1000 AS INTEGER) FROM "
                                   "NODE_QUESTIONS WHERE QUESTION_ORDINAL = 0 AND SID = " +
                                   std::to_string(student.SID)),
                      std::vector<std::string>{"1000"});
            EXPECT_GT(answer.TimeLeft, 29 * kMinute);
            EXPECT_LE(answer.TimeLeft, 30 * kMinute);
            // The state as it was shown, with nothing chosen, serves as the wrong answer. It
            // scores 0 but still counts as an answer: the stage reports the question as answered,
            // and the student's row ends with two questions done.
            reply = Call(*t, task, "SETANSWER",
                         AnswerRequest(1, WriteObjectToString(got[1]->GetState())));
            ASSERT_TRUE(reply.Ok()) << reply.Error;
            answer = ReadAnswerReply(reply.Bytes);
            EXPECT_EQ(answer.PartRight, 0.0f);
            EXPECT_FLOAT_EQ(answer.Overall, static_cast<float>(w0) / total);

            stage = ReadStage(Call(*t, task, "GETSTAGE").Bytes);
            ASSERT_EQ(stage->GetQuestionCount(), 3);
            EXPECT_TRUE(stage->GetQuestions(0).Answered);
            EXPECT_EQ(stage->GetQuestions(0).PartRight, 1.0f);
            EXPECT_TRUE(stage->GetQuestions(1).Answered);
            EXPECT_EQ(stage->GetQuestions(1).PartRight, 0.0f);
            EXPECT_FALSE(stage->GetQuestions(2).Answered);
            // A question not yet answered carries -1, which keeps it apart from a wrong answer
            // with its 0.
            EXPECT_EQ(stage->GetQuestions(2).PartRight, -1.0f);
            EXPECT_FLOAT_EQ(stage->PartRight, static_cast<float>(w0) / total);

            // The questions come back with the student's last answers in their states.
            got = ReadQuestions(Call(*t, task, "GETQUESTIONS").Bytes);
            ASSERT_EQ(got.size(), 3u);
            EXPECT_EQ(WriteObjectToString(got[0]->GetState()),
                      WriteObjectToString(rebuilt[0]->GetState()));

            EXPECT_EQ(Call(*t, task, "GETSTUDENTSESSIONRESULT").Error,
                      "Сеанс тестирования не завершен.");
            ASSERT_TRUE(Call(*t, task, "FINISHWORK").Ok());
            EXPECT_EQ(Call(*t, task, "QUERYTESTSESSIONSTATUS").Bytes, StatusByte(2));
            reply = Call(*t, task, "GETSTUDENTSESSIONRESULT");
            ASSERT_TRUE(reply.Ok()) << reply.Error;
            ToxStudentSessionResult result;
            ReadResult(reply.Bytes, result);
            EXPECT_EQ(result.TestName, "Контрольная");
            EXPECT_EQ(result.LastName, student.LastName);
            EXPECT_EQ(result.GroupName, kStudentGroupName);
            EXPECT_FLOAT_EQ(result.PartRight, static_cast<float>(w0) / total);
            EXPECT_EQ(result.WeightTotal, total);
        });
    // The rows below are compared only after all students are done, and the threads use locals of
    // this function by reference, so they have to end first.
    for (std::thread& thread : threads)
        thread.join();

    // Every answer is in the tables, with the caller's address.
    const std::vector<std::string> users =
        server->Rows("SELECT SID || '/' || LAST_NAME || '/' || GROUP_SID || '/' || REG_IP || '/' "
                     "|| FINISHED || '/' || QUESTIONS_TOTAL || '/' || QUESTIONS_DONE || '/' || "
                     "WEIGHT_TOTAL FROM NODE_USERS WHERE TASK_ID = " +
                     std::to_string(task) + " ORDER BY SID");
    ASSERT_EQ(users.size(), static_cast<size_t>(kStudents));
    for (int i = 0; i < kStudents; ++i) {
        const TStudent& s = server->Students()[static_cast<size_t>(i)];
        // The rows come ordered by SID and are matched by index, so the server's list of students
        // has to be in ascending SID too. The tail reads: finished, 3 questions in all, 2 of them
        // answered, total weight 10.
        EXPECT_EQ(users[static_cast<size_t>(i)],
                  std::to_string(s.SID) + "/" + s.LastName + "/300/" + ExpectedIP() + "/T/3/2/10");
    }
    if (GetParam() == TKernelTransport::Tcp) {
        // Looks for rows that break the rule and expects none. It is limited to TCP, where a
        // caller has a real port.
        EXPECT_EQ(server->Rows("SELECT COUNT(*) FROM NODE_USERS WHERE REG_PORT <= 0 OR "
                               "LAST_PORT <= 0"),
                  std::vector<std::string>{"0"});
    }
    // Each student sent two answers, so 4 students leave 8. The empty answer is counted as well:
    // it is stored as a state and not as a null.
    EXPECT_EQ(server->Rows("SELECT COUNT(*) FROM NODE_QUESTIONS WHERE ANSWER IS NOT NULL"),
              std::vector<std::string>{std::to_string(2 * kStudents)});
    EXPECT_TRUE(server->Log().Contains(" [svc-" + std::to_string(task) +
                                       "] Registered user \"Студенты\\Студент1\"."));
}

TEST_P(StudentRunTest, BadRequestsOverTheWireAreRefusedAndChangeNothing)
{
    // Must be set before Start places the task. It is what makes the case of the changed answer
    // below a refusal, while the identical answer sent again at the end still passes.
    profile.GetConfiguration().EditableAnswers = false;
    Start(5, ChoiceTest());
    // Student 0 answers, student 1 finishes, student 2 is banned, student 3 never registers,
    // student 4 is out of time; then the supervisor, who is no respondent, and a connection
    // that has not logged on.
    std::vector<std::unique_ptr<TTransmitter>> t;
    for (int i = 0; i < 5; ++i)
        t.push_back(server->ConnectStudent(i));
    // Takes index 5 in the list, after the five students, and the connection without a logon takes
    // index 6. The cases below pick their caller by these indexes.
    t.push_back(
        server->Connect(SupervisorLogonName(), TStudentServer::SeedValue("SupervisorPassword")));
    t.push_back(server->Connect("", ""));
    for (int i : {0, 1, 2, 4})
        ASSERT_TRUE(Call(*t[i], task, "REGISTERRESPONDENT").Ok());
    const TSID sid0 = server->Students()[0].SID;
    // Kept because it is used three ways: as student 0's accepted answer, as the body that is cut
    // at each length, and as the resend at the end.
    const std::string right0 = WriteObjectToString(Rebuilt(sid0, 0)->GetState());
    ASSERT_TRUE(Call(*t[0], task, "SETANSWER", AnswerRequest(0, right0)).Ok());
    ASSERT_TRUE(Call(*t[1], task, "FINISHWORK").Ok());
    // Written straight into the table while the task is running. The cases that follow show that
    // the server goes by the row as it is now, not by what it knew at registration.
    server->Exec("UPDATE NODE_USERS SET BANNED = 'T' WHERE SID = " +
                 std::to_string(server->Students()[2].SID));
    // A deadline a day before the registration has passed however quickly the test runs, so there
    // is no need to wait for the limit.
    server->Exec("UPDATE NODE_USERS SET DEADLINE = REG_DATE - 1 WHERE SID = " +
                 std::to_string(server->Students()[4].SID));
    // Taken once the setup is complete; each refused request from here on is compared with this
    // one state.
    const std::vector<std::string> before = Snapshot();
    const std::string emptyBag = WriteObjectToString(TTestQuestionState());
    // An Int32 count of bytes far past the end of the request, and a negative one.
    std::string huge = AnswerRequest(1, "");
    // A request starts with the Int32 ordinal, and the Int32 length of the answer follows at
    // offset 4. In little-endian order these four bytes are 2147483647, and those of the negative
    // case are -2, while no answer bytes follow at all.
    huge.replace(4, 4, std::string("\xff\xff\xff\x7f", 4));
    std::string negative = AnswerRequest(1, "");
    negative.replace(4, 4, std::string("\xfe\xff\xff\xff", 4));

    TTestQuestionState empty;
    // A state and an object that are well formed in themselves, so that their refusal is due to
    // their kind and not to damaged bytes.
    TSequenceQuestionState otherKind;
    ToxTestProfile notAState;
    const struct {
        const char* what;
        // An index into the list of connections, so 5 and 6 are also possible although they are
        // not students.
        int student;
        std::string command;
        std::string body;
        // An empty text means that the request only has to fail, whatever the message. It is used
        // for damaged bytes, where the failure comes from reading and not from a rule of the task.
        std::string error;
    } cases[] = {
        {"unknown ordinal", 0, "SETANSWER", AnswerRequest(3, WriteObjectToString(empty)),
         "Неверный параметр."},
        {"negative ordinal", 0, "SETANSWER", AnswerRequest(-1, WriteObjectToString(empty)),
         "Неверный параметр."},
        {"state of another kind", 0, "SETANSWER", AnswerRequest(1, WriteObjectToString(otherKind)),
         "Incompatible question state."},
        {"not a state", 0, "SETANSWER", AnswerRequest(1, WriteObjectToString(notAState)),
         "Incompatible question state."},
        {"no bag at all", 0, "SETANSWER", AnswerRequest(1, "мусор"), ""},
        {"empty bag", 0, "SETANSWER", AnswerRequest(1, ""), ""},
        {"cut bag", 0, "SETANSWER", AnswerRequest(1, emptyBag.substr(0, emptyBag.size() - 2)), ""},
        {"huge string", 0, "SETANSWER", huge, ""},
        {"negative string", 0, "SETANSWER", negative, ""},
        {"time over", 4, "SETANSWER", AnswerRequest(0, emptyBag), "Время закончилось."},
        {"time over stage", 4, "GETSTAGE", "", "Время закончилось."},
        {"time over questions", 4, "GETQUESTIONS", "", "Доступ запрещен."},
        {"supervisor registers", 5, "REGISTERRESPONDENT", "",
         "Вам не разрешено выполнять эту работу."},
        {"changed answer", 0, "SETANSWER", AnswerRequest(0, WriteObjectToString(empty)),
         "Запрещено изменение ответа на вопрос 0."},
        {"finished", 1, "SETANSWER", AnswerRequest(0, WriteObjectToString(empty)),
         "Выполнение работы завершено."},
        {"finished stage", 1, "GETSTAGE", "", "Выполнение работы завершено."},
        {"banned", 2, "SETANSWER", AnswerRequest(0, WriteObjectToString(empty)),
         "Доступ к работе запрещен преподавателем."},
        {"banned questions", 2, "GETQUESTIONS", "", "Доступ к работе запрещен преподавателем."},
        {"banned stage", 2, "GETSTAGE", "", "Доступ к работе запрещен преподавателем."},
        {"banned result", 2, "GETSTUDENTSESSIONRESULT", "",
         "Доступ к работе запрещен преподавателем."},
        {"unregistered", 3, "SETANSWER", AnswerRequest(0, WriteObjectToString(empty)),
         "Пользователь не зарегистрирован."},
        {"unregistered questions", 3, "GETQUESTIONS", "", "Пользователь не зарегистрирован."},
        {"unregistered result", 3, "GETSTUDENTSESSIONRESULT", "",
         "Пользователь не зарегистрирован."},
        {"unknown command", 0, "SETANSWERS", "", "Неизвестная команда."},
        {"lower-case command", 0, "setanswer", AnswerRequest(0, right0), "Неизвестная команда."},
        // Last, and closed right after: the server cuts a connection that never logs on once
        // it idles for a minute, which the cases above can take under a sanitizer.
        {"no logon", 6, "QUERYTESTSESSIONSTATUS", "", "Доступ запрещен."},
        {"no logon registers", 6, "REGISTERRESPONDENT", "", "Доступ запрещен."},
    };
    for (const auto& c : cases) {
        const TReply reply = Call(*t[c.student], task, c.command, c.body);
        if (c.error.empty())
            EXPECT_FALSE(reply.Ok()) << c.what;
        else
            EXPECT_EQ(reply.Error, c.error) << c.what;
        // Compared after each case and not once at the end, so that a change is reported with the
        // name of the request that made it.
        EXPECT_EQ(Snapshot(), before) << c.what;
    }
    t[6].reset();
    // Status queries of students who cannot work change nothing either.
    EXPECT_EQ(Call(*t[1], task, "QUERYTESTSESSIONSTATUS").Bytes, StatusByte(2));
    EXPECT_EQ(Call(*t[2], task, "QUERYTESTSESSIONSTATUS").Bytes, StatusByte(4));
    EXPECT_EQ(Call(*t[3], task, "QUERYTESTSESSIONSTATUS").Bytes, StatusByte(0));
    EXPECT_EQ(Call(*t[4], task, "QUERYTESTSESSIONSTATUS").Bytes, StatusByte(3));
    EXPECT_EQ(Snapshot(), before);
    // Out of time, the student still gets the result.
    EXPECT_TRUE(Call(*t[4], task, "GETSTUDENTSESSIONRESULT").Ok());

    // Every cut of a valid request is an ordinary error.
    const std::string request = AnswerRequest(1, right0);
    // The loop stops one byte short of the full request, so question 1 is never really answered.
    // The shortest cut is an empty body, and cuts under 8 bytes do not even contain the whole
    // length.
    for (size_t n = 0; n < request.size(); ++n) {
        const TReply reply = Call(*t[0], task, "SETANSWER", request.substr(0, n));
        EXPECT_FALSE(reply.Ok()) << n;
        EXPECT_EQ(Snapshot(), before) << n;
    }
    // The same answer again passes (a resend after a lost reply) and changes no count.
    ASSERT_TRUE(Call(*t[0], task, "SETANSWER", AnswerRequest(0, right0)).Ok());
    // Still 1: the resend repeats an answer that has been counted already. A client that lost the
    // reply can send again without gaining a second question done.
    EXPECT_EQ(
        server->Rows("SELECT QUESTIONS_DONE FROM NODE_USERS WHERE SID = " + std::to_string(sid0)),
        std::vector<std::string>{"1"});
    // The connections still work after all that.
    EXPECT_EQ(Call(*t[0], task, "QUERYTESTSESSIONSTATUS").Bytes, StatusByte(1));
}

TEST_P(StudentRunTest, AClosedTaskRefusesEveryCommandAndContinuesWhenResumed)
{
    Start(2, ChoiceTest());
    std::unique_ptr<TTransmitter> a = server->ConnectStudent(0);
    std::unique_ptr<TTransmitter> b = server->ConnectStudent(1);
    ASSERT_TRUE(Call(*a, task, "REGISTERRESPONDENT").Ok());
    const TSID sid = server->Students()[0].SID;
    ASSERT_TRUE(Call(*a, task, "SETANSWER",
                     AnswerRequest(1, WriteObjectToString(Rebuilt(sid, 1)->GetState())))
                    .Ok());

    ASSERT_TRUE(server->SetTaskActive(task, false));
    const std::vector<std::string> before = Snapshot();
    // Prepared while the task is closed, from the stored rows, and sent again after it is resumed.
    // It can only score full marks then if the student's questions have stayed the same.
    const std::string answer = AnswerRequest(0, WriteObjectToString(Rebuilt(sid, 0)->GetState()));
    for (const char* command : {"QUERYTESTSESSIONSTATUS", "REGISTERRESPONDENT", "GETQUESTIONS",
                                "GETSTAGE", "SETANSWER", "FINISHWORK", "GETSTUDENTSESSIONRESULT"}) {
        // The same body goes with each command, also with those that take none. The first student
        // is registered and the second is not, and both get the same refusal, so a closed task
        // does not reveal who is registered.
        EXPECT_EQ(Call(*a, task, command, answer).Error, "Доступ запрещен.") << command;
        EXPECT_EQ(Call(*b, task, command, answer).Error, "Доступ запрещен.") << command;
    }
    EXPECT_EQ(Snapshot(), before);

    // Resumed: the program starts again on the same rows.
    ASSERT_TRUE(server->SetTaskActive(task, true));
    // Resuming must not write either: the user's row, the questions and their versions have to be
    // those from before the closing.
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(Call(*a, task, "QUERYTESTSESSIONSTATUS").Bytes, StatusByte(1));
    const TReply reply = Call(*a, task, "SETANSWER", answer);
    ASSERT_TRUE(reply.Ok()) << reply.Error;
    EXPECT_EQ(ReadAnswerReply(reply.Bytes).PartRight, 1.0f);
    // One answer was given before the closing and one after it, which shows that the count
    // continued and did not start again.
    EXPECT_EQ(
        server->Rows("SELECT QUESTIONS_DONE FROM NODE_USERS WHERE SID = " + std::to_string(sid)),
        std::vector<std::string>{"2"});
    EXPECT_TRUE(Call(*b, task, "REGISTERRESPONDENT").Ok());
}

// All five kinds in one task, shuffled: each student gets questions rebuilt exactly from the
// stored source and alterants, without their keys, and is scored on the server.
TEST_P(StudentRunTest, MixedQuestionKindsAreServedAndScored)
{
    // With weights shown, the points stay in the questions sent, and Shown leaves them alone. The
    // real weights are therefore part of the byte comparison below.
    profile.GetConfiguration().WeightsAvailable = true;
    // These settings let the result list the share for each question, and let GETQUESTIONS return
    // the student's answers after the work is finished. Both are checked at the end of the loop.
    profile.GetResultPolicy().QuestionResultsAvailable = true;
    profile.GetResultPolicy().QuestionPartRightAvailable = true;
    constexpr int kStudents = 3;
    Start(kStudents, MixedTest());
    const int total = 1 + 2 + 3 + 4 + 5;
    // Counts questions by class over all students. With five kinds and one question of each, each
    // count has to equal the number of students.
    std::map<std::string, int> kinds;
    for (int i = 0; i < kStudents; ++i) {
        const TSID sid = server->Students()[static_cast<size_t>(i)].SID;
        std::unique_ptr<TTransmitter> t = server->ConnectStudent(i);
        ASSERT_TRUE(Call(*t, task, "REGISTERRESPONDENT").Ok());
        const TReply reply = Call(*t, task, "GETQUESTIONS");
        ASSERT_TRUE(reply.Ok()) << reply.Error;
        std::vector<std::unique_ptr<TQuestion>> got = ReadQuestions(reply.Bytes);
        ASSERT_EQ(got.size(), 5u);
        double expectedRight = 0;
        std::vector<float> partRights;
        std::vector<std::string> sent;
        for (int n = 0; n < 5; ++n) {
            ASSERT_NE(got[n], nullptr);
            std::unique_ptr<TQuestion> rebuilt = Rebuilt(sid, n);
            const std::string kind = rebuilt->ClassName();
            ++kinds[kind];
            EXPECT_EQ(WriteObjectToString(*got[n]), WriteObjectToString(*Shown(*rebuilt))) << kind;
            // The key is not among what was sent.
            const std::string key = WriteObjectToString(rebuilt->GetState());
            EXPECT_NE(WriteObjectToString(got[n]->GetState()), key) << kind;
            // Searches the raw reply, so the key would be found wherever in the bytes it was left,
            // not only in the state where it belongs.
            EXPECT_EQ(reply.Bytes.find(key), std::string::npos) << kind;
            // Checks the rebuilt question itself before it is used as a measure: if its own key
            // did not score 1, the comparisons below would prove nothing.
            EXPECT_EQ(rebuilt->Evaluate(rebuilt->GetState()), 1.0f) << kind;

            // By turns the key, the shown (empty) answer, and for the mapping kinds the key
            // with its first place swapped with the next one that differs.
            const int variant = (i + n) % 3;
            // The variant is (i + n) % 3, so over the three students each question meets all
            // three: question 0 gets the key from student 0, the empty answer from student 1 and
            // variant 2 from student 2. Kinds that are not mappings have no swap and send the
            // empty answer for variant 2 too.
            std::unique_ptr<TQuestionState> state =
                variant == 0 ? rebuilt->GetState().Clone() : got[n]->GetState().Clone();
            if (auto* mapping = dynamic_cast<TMappingQuestionState*>(state.get());
                mapping && variant == 2) {
                mapping->SetAnswer(
                    dynamic_cast<const TMappingQuestionState&>(rebuilt->GetState()).GetAnswer());
                TIntegerArray swapped = mapping->GetAnswer();
                // Looks for a place whose value differs from the first one. In a classification
                // neighbours may share a category, and swapping equal values would leave the key
                // whole: {1, 1, 2} has to become {2, 1, 1}, not stay as it is.
                const auto other = std::find_if(swapped.begin(), swapped.end(),
                                                [&](int32_t v) { return v != swapped[0]; });
                ASSERT_NE(other, swapped.end()) << kind;
                std::iter_swap(swapped.begin(), other);
                mapping->SetAnswer(swapped);
            }
            const std::string answer = WriteObjectToString(*state);
            const TReply r = Call(*t, task, "SETANSWER", AnswerRequest(n, answer));
            ASSERT_TRUE(r.Ok()) << kind << ": " << r.Error;
            const TAnswerReply a = ReadAnswerReply(r.Bytes);
            // The expected share is worked out here by the same question on the same state, so
            // partial credit is compared exactly without writing the evaluation rules into the
            // test.
            const float expected = rebuilt->Evaluate(*state);
            EXPECT_FLOAT_EQ(a.PartRight, expected) << kind;
            if (variant == 0) {
                EXPECT_EQ(a.PartRight, 1.0f) << kind;
            } else {
                EXPECT_LT(a.PartRight, 1.0f) << kind;
                EXPECT_GE(a.PartRight, 0.0f) << kind;
            }
            partRights.push_back(expected);
            sent.push_back(answer);
            expectedRight += rebuilt->GetPoints() * static_cast<double>(expected);
            // Questions not yet answered count as zero, because the divisor is the total of 15
            // from the start. After a right first answer of weight 4 the overall share is 4 / 15,
            // about 0.267.
            EXPECT_NEAR(a.Overall, expectedRight / total, 1e-5) << kind;
        }
        ASSERT_TRUE(Call(*t, task, "FINISHWORK").Ok());
        const TReply result = Call(*t, task, "GETSTUDENTSESSIONRESULT");
        ASSERT_TRUE(result.Ok()) << result.Error;
        ToxStudentSessionResult outcome;
        ReadResult(result.Bytes, outcome);
        EXPECT_NEAR(outcome.WeightRight, expectedRight, 1e-5);
        EXPECT_EQ(outcome.WeightTotal, total);
        ASSERT_EQ(outcome.GetQuestionResultCount(), 5);
        for (int n = 0; n < 5; ++n)
            EXPECT_FLOAT_EQ(outcome.GetQuestionResults(n).PartRight, partRights[n]) << n;
        // The policy shows question results: the questions come back with the answers.
        const TReply after = Call(*t, task, "GETQUESTIONS");
        ASSERT_TRUE(after.Ok()) << after.Error;
        got = ReadQuestions(after.Bytes);
        ASSERT_EQ(got.size(), 5u);
        // Compares with the very bytes that were sent, so a wrong or empty answer also has to come
        // back unchanged, and not be replaced by the key.
        for (int n = 0; n < 5; ++n)
            EXPECT_EQ(WriteObjectToString(got[n]->GetState()), sent[n]) << n;
    }
    EXPECT_EQ(kinds.size(), 5u);
    for (const auto& [kind, count] : kinds)
        EXPECT_EQ(count, kStudents) << kind;
}

}  // namespace

// A student's largest answers (an ordering question of a thousand items, a free answer of its
// longest text in four-byte letters, every option of a choice) are a small part of what a
// student may send; over TCP a request past that size ends the student's connection, while the
// supervisor, who stores objects, sends far larger ones.
TEST_P(StudentRunTest, TheLargestAnswersFitAStudentsRequestSize)
{
    auto test = std::make_unique<ToxTest>();
    auto sequence = std::make_unique<TSequenceQuestion>();
    sequence->GetQuestion().SetText("Порядок");
    std::vector<std::string> items;
    // All thousand items are used, so the key that is sent back has a place for each of them.
    for (int i = 0; i < 1000; ++i)
        items.push_back("Пункт " + std::to_string(i));
    Fill(sequence->GetSequence(), items);
    sequence->SetSequenceItemsUsed(1000);
    sequence->SetPoints(1);
    test->GetSection().AddQuestion(std::move(sequence));
    auto choice = std::make_unique<TTestQuestion>();
    choice->GetQuestion().SetText("Выбор");
    // Several options may then be chosen at once, and all twenty are put into the key, which makes
    // this the longest answer the question allows.
    choice->SetSingleChoice(false);
    for (int i = 0; i < 20; ++i) {
        choice->AddAnswer().GetPaper().SetText("Ответ " + std::to_string(i));
        choice->GetTestState().AddAnswer(i);
    }
    test->GetSection().AddQuestion(std::move(choice));
    auto simple = std::make_unique<TSimpleQuestion>();
    simple->GetQuestion().SetText("Текст");
    simple->Initialize();
    test->GetSection().AddQuestion(std::move(simple));
    Start(1, std::move(test));

    const TSID sid = server->Students()[0].SID;
    std::unique_ptr<TTransmitter> t = server->ConnectStudent(0);
    ASSERT_TRUE(Call(*t, task, "REGISTERRESPONDENT").Ok());
    const TReply questions = Call(*t, task, "GETQUESTIONS");
    ASSERT_TRUE(questions.Ok()) << questions.Error;
    ASSERT_EQ(ReadQuestions(questions.Bytes).size(), 3u);
    // The largest request including its frame. To each body come 8 + 4 bytes and the 9 letters of
    // the command, 21 bytes together.
    size_t largest = 0;
    for (int n = 0; n < 3; ++n) {
        // The rebuilt question is a temporary that is gone at the end of this statement, so the
        // state has to be cloned to outlive it.
        std::unique_ptr<TQuestionState> state = Rebuilt(sid, n)->GetState().Clone();
        if (auto* text = dynamic_cast<TSimpleQuestionState*>(state.get())) {
            std::string longest;
            // The character takes four bytes in UTF-8, the most a character can take, so the text
            // reaches four times the maximum length in bytes while it stays within the limit in
            // characters.
            for (int i = 0; i < TSimpleQuestionState::kMaxAnswerLength; ++i)
                longest += "\U0001D11E";
            text->SetAnswer(longest);
        }
        const std::string body = AnswerRequest(n, WriteObjectToString(*state));
        // The channel and the command's name frame the body.
        largest = std::max(largest, body.size() + 8 + 4 + std::string("SETANSWER").size());
        // Only acceptance matters here, not the score: the free answer is far from any right one.
        const TReply r = Call(*t, task, "SETANSWER", body);
        EXPECT_TRUE(r.Ok()) << n << ": " << r.Error;
    }
    // The factor asks for a margin: the largest answer must stay under a quarter of the allowed
    // request size. When a limit on answers is raised, this is the check that tells whether the
    // request size must follow.
    EXPECT_LT(largest * 4, static_cast<size_t>(TNetReceiver::kDefaultStudentRequestSize))
        << "the largest answer takes " << largest << " bytes";

    std::unique_ptr<TTransmitter> supervisor =
        server->Connect(SupervisorLogonName(), TStudentServer::SeedValue("SupervisorPassword"));
    ToxTest large;
    large.Name = "Большой";
    auto question = std::make_unique<TSimpleQuestion>();
    // 2 << 20 is 2097152, so the text of this one question alone takes 2 MiB.
    question->GetQuestion().SetText(std::string(2 << 20, 'x'));
    large.GetSection().AddQuestion(std::move(question));
    ToxStorageClient storage(*supervisor, 0);
    EXPECT_NO_THROW(storage.CreateObject(large, kRootObjectID));
    if (GetParam() == TKernelTransport::Tcp) {
        // The body alone is as long as the limit, and the frame around it takes the request past
        // it. This comes last for the student, whose connection does not survive it.
        const TReply over = Call(*t, task, "SETANSWER",
                                 std::string(TNetReceiver::kDefaultStudentRequestSize, '\0'));
        // Setting it after the call is early enough, since only TearDown reads it. It stands
        // before the checks, so the receiver's error line is accepted whatever they find.
        receiverErrors = true;
        EXPECT_FALSE(over.Ok());
        const std::vector<std::string> lines = server->Log().Lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("]: Invalid request length: ") != std::string::npos;
        }));
    }
}

// Answers of the question's own kind that do not fit the student's copy: places out of range,
// one place too many, an item placed twice, an option the question lacks.
TEST_P(StudentRunTest, AnswersThatDoNotFitTheQuestionAreRefusedAndChangeNothing)
{
    Start(1, MixedTest());
    std::unique_ptr<TTransmitter> t = server->ConnectStudent(0);
    ASSERT_TRUE(Call(*t, task, "REGISTERRESPONDENT").Ok());
    const TSID sid = server->Students()[0].SID;
    const std::vector<std::string> before = Snapshot();
    // Counts the requests really sent. Without it, a cast that stopped matching would leave the
    // loops with nothing to send and the test would still pass.
    int refused = 0;
    for (int n = 0; n < 5; ++n) {
        std::unique_ptr<TQuestion> rebuilt = Rebuilt(sid, n);
        const std::string kind = rebuilt->ClassName();
        std::vector<std::unique_ptr<TQuestionState>> bad;
        // Covers ordering, matching and classification, which share the mapping state. The free
        // answer matches neither branch and adds no bad answers.
        if (const auto* key = dynamic_cast<const TMappingQuestionState*>(&rebuilt->GetState())) {
            const TIntegerArray right = key->GetAnswer();
            for (const auto& change : std::vector<std::function<void(TIntegerArray&)>>{
                     [](TIntegerArray& a) { a[0] = 99; },
                     [](TIntegerArray& a) { a[0] = -2; },
                     [](TIntegerArray& a) { a.push_back(0); },
                     [](TIntegerArray& a) { a.pop_back(); },
                 }) {
                // Each change starts from a fresh copy of the key, so an answer has exactly one
                // fault: a place far too high, a negative one, one place too many or one too few.
                TIntegerArray answer = right;
                change(answer);
                // Cloned from the key, so the state keeps the class the question expects and is
                // refused for its contents, not for its kind.
                std::unique_ptr<TQuestionState> state = key->Clone();
                dynamic_cast<TMappingQuestionState&>(*state).SetAnswer(answer);
                bad.push_back(std::move(state));
            }
            // Classification may put two items into one category.
            if (!dynamic_cast<const TArrangeQuestion*>(rebuilt.get())) {
                // The second place repeats the first, so {3, 0, 2} becomes {3, 3, 2}: the length
                // and the range are right, and only the repetition is wrong.
                TIntegerArray twice = right;
                twice[1] = twice[0];
                std::unique_ptr<TQuestionState> state = key->Clone();
                dynamic_cast<TMappingQuestionState&>(*state).SetAnswer(twice);
                bad.push_back(std::move(state));
            }
        } else if (dynamic_cast<const TTestQuestion*>(rebuilt.get())) {
            auto state = std::make_unique<TTestQuestionState>();
            // The question has four options, so index 99 names none of them.
            state->AddAnswer(99);
            bad.push_back(std::move(state));
        }
        for (size_t b = 0; b < bad.size(); ++b) {
            const TReply reply =
                Call(*t, task, "SETANSWER", AnswerRequest(n, WriteObjectToString(*bad[b])));
            EXPECT_EQ(reply.Error, "Incompatible question state.") << kind << " " << b;
            EXPECT_EQ(Snapshot(), before) << kind << " " << b;
            ++refused;
        }
    }
    // One for the choice question, four changes and one repetition each for ordering and matching,
    // four changes for classification and none for the free answer: 15 in all.
    EXPECT_EQ(refused, 1 + 5 + 5 + 4);
}

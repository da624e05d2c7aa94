// The test-service client against a test program served on the hub of a running kernel:
// callers log on for real (a student, a teacher of the managing group, an outsider) and send
// every command of a task through the in-process bus, in the order a session takes.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kernel/tests/AccountFixture.h"
#include "mod/oxelBase/CommonTestInfo.h"
#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/Question.h"
#include "mod/oxelBase/QuestionState.h"
#include "mod/oxelBase/SessionRecords.h"
#include "mod/oxelBase/StudentResults.h"
#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelBase/TestQuestion.h"
#include "mod/oxelBase/TestService.h"
#include "mod/oxelBase/WorkConfiguration.h"
#include "mod/oxelClients/TestClient.h"
#include "mod/oxelSystem/tests/TestTransmitters.h"
#include "server/TestProgram.h"
#include "tech/bag/Bag.h"
#include "tech/core/Event.h"

namespace {

// The one id that ties everything together: the service, its channel on the hub, the clients and
// the NODE_SERVICES row, where it is written out as 77 and has to be changed along with this
// constant.
constexpr TID kTask = 77;
constexpr TSID kPetrov = 202;
// Times are counted in days, and a day has 24 * 60 = 1440 minutes.
constexpr double kMinute = 1.0 / 1440.0;

// Makes a question with four answers, "0" to "3", one of them marked as right, worth 2 points. Two
// such questions weigh the same, so one right answer out of two gives an overall result of 0.5.
std::unique_ptr<TQuestion> Choice(int64_t tag, int right)
{
    auto q = std::make_unique<TTestQuestion>();
    q->SetTag(tag);
    q->GetQuestion().SetText("Вопрос " + std::to_string(tag));
    for (int i = 0; i < 4; ++i)
        q->AddAnswer().GetPaper().SetText(std::to_string(i));
    q->GetTestState().AddAnswer(right);
    q->SetPoints(2);
    return q;
}

// The callers' clients of the task and what the steps pass on to later steps.
struct TSessionState {
    std::unique_ptr<ToxTestClient> student;
    std::unique_ptr<ToxTestClient> teacher;
    std::unique_ptr<ToxTestClient> outsider;
    std::string rightAnswer;  // of the student's first question, as the teacher saw it
    int64_t stamp = 0;        // the teacher's last progress stamp
};

class TestClientServerTest : public AccountFixture {
protected:
    // Starts the kernel first, because the program is served on its hub, then sets up the service
    // and the test, and only then runs the program in a thread of its own. Everything the program
    // is given must be ready before that thread starts.
    void SetUp() override
    {
        AccountFixture::SetUp();
        Start();
        Exec({"INSERT INTO NODE_SERVICES (ID, NODE_NAME) VALUES (77, 'NODE')"});
        service.ID = kTask;
        // Students may do the work, while the chair manages it and may change its profile. The
        // outsider logs on with an account that gets neither right, so his poll is refused.
        service.SetRespondSIDs({accounttest::kStudents});
        service.SetManageSIDs({accounttest::kChair});
        service.SetChangeProfileSIDs({accounttest::kChair});
        service.SetOriginalTestID(5);
        service.SetOriginalTestName("Контрольная");

        auto test = std::make_unique<ToxTest>();
        test->GetSection().AddQuestion(Choice(41, 1));
        test->GetSection().AddQuestion(Choice(42, 2));
        ToxTestProfile profile;
        profile.InitializeWithDefaults();
        profile.GetConfiguration().InstantQuestionResults = true;
        profile.GetConfiguration().InstantOverallPercent = true;
        // A mark applies from its share of the points upwards: "2" from 0 and "5" from 0.5. One
        // right answer of two gives exactly 0.5 and so already earns the "5".
        profile.GetMarkScale().SetItems({{"2", 0.0f}, {"5", 0.5f}});
        ToxTestProfileCollection profiles;
        profiles.AddProfile(profile);

        // Records what the program sends out, so the test can look at the archive message at the
        // end. The context takes a bare pointer, so the fixture stays the owner and keeps it while
        // the thread runs.
        recorder = MakeScripted();
        TServiceContext context;
        context.QuitEvent = &quit;
        context.Log = &log;
        context.LogPrefix = "[svc-77] ";
        context.Transmitter = recorder.get();
        context.DatabaseParams = DBParams();
        context.Hub = hub.get();
        program.InitializeWithTest(service, context, std::move(test), 1.0, &profiles);
        thread = std::thread([this] { program.Run(); });
        // The channel is opened from the program's thread. Without the wait the first command
        // could arrive before there is anything to receive it. If this fails, the test body is not
        // run, but TearDown still is and stops the thread.
        ASSERT_TRUE(WaitForChannel());
    }

    void TearDown() override
    {
        // The thread is missing if SetUp failed before starting it. Otherwise the event ends Run
        // and the join waits for it, before the base class takes away what the program works with.
        // A thread left unjoined would end the whole process when destroyed.
        if (thread.joinable()) {
            quit.SetEvent();
            thread.join();
        }
        AccountFixture::TearDown();
    }

    // Looks up the channel up to 3000 times with 10 ms between, about 30 seconds in all, and then
    // gives up with false. The hub is locked for the lookup only and released before the sleep, so
    // the program can get in to open its channel.
    bool WaitForChannel()
    {
        for (int i = 0; i < 3000; ++i) {
            hub->Lock();
            const bool open = hub->GetChannelByID(kTask) != nullptr;
            hub->Unlock();
            if (open)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    TTestService service;
    ToxTestProgram program;
    TEvent quit;
    std::thread thread;
    std::unique_ptr<TScriptedTransmitter> recorder;
};

// The steps below see 0 before registering, 1 while the work is open, 2 once it is finished and 4
// under a ban.
std::string Status(ToxTestClient& client)
{
    return std::to_string(client.QueryTestSessionStatus());
}

// For commands that return nothing. A refusal passes through as an exception, and the loop over
// the steps turns it into the step's text.
std::string Ok(const std::function<void()>& f)
{
    f();
    return "ok";
}

TEST_F(TestClientServerTest, EveryCommandOfASessionReachesTheTaskAndComesBack)
{
    TSessionState session;
    session.student = std::make_unique<ToxTestClient>(Caller("Студенты\\Петров", "petrov"), kTask);
    session.teacher = std::make_unique<ToxTestClient>(Caller("Кафедра\\Учитель", "t"), kTask);
    session.outsider = std::make_unique<ToxTestClient>(Caller("Деканат\\Деканов", "dean"), kTask);

    struct TStep {
        const char* what;
        std::function<std::string(TSessionState&)> run;
        std::string expected;
    };
    // The order matters: each step finds the session as the ones before it left it, and the right
    // answer and the stamp are handed on in the session state. A step put in between must leave
    // both usable.
    const TStep steps[] = {
        {"status before registering", [](TSessionState& s) { return Status(*s.student); }, "0"},
        {"a teacher cannot register",
         [](TSessionState& s) { return Ok([&] { s.teacher->RegisterRespondent(); }); },
         "Вам не разрешено выполнять эту работу."},
        {"register", [](TSessionState& s) { return Ok([&] { s.student->RegisterRespondent(); }); },
         "ok"},
        {"status after registering", [](TSessionState& s) { return Status(*s.student); }, "1"},
        {"questions are appended, without right answers",
         [](TSessionState& s) {
             // The list starts with a question of its own, so two appended ones make 3. The loop
             // skips it, since it was made here with its right answer; the two received ones must
             // show 0 answers.
             std::vector<std::unique_ptr<TQuestion>> list;
             list.push_back(Choice(7, 0));
             s.student->GetQuestions(list);
             std::string out = std::to_string(list.size());
             for (size_t i = 1; i < list.size(); ++i)
                 out += " " +
                        std::to_string(
                            dynamic_cast<TTestQuestion&>(*list[i]).GetTestState().GetAnswerCount());
             return out;
         },
         "3 0 0"},
        {"stage",
         [](TSessionState& s) {
             // The profile sets no time limit, which shows as -1 both for the limit and for the
             // time remaining.
             ToxTestStage stage;
             s.student->GetStage(stage);
             return Format("%d %g %g", stage.GetQuestionCount(), stage.TimeLimit,
                           stage.TimeRemaining);
         },
         "2 -1 -1"},
        {"test info",
         [](TSessionState& s) {
             std::unique_ptr<TCommonTestInfo> info = s.teacher->GetTestInfo();
             return Format("%d %s", info->GetQuestionCount(),
                           info->GetQuestions(1).ClassName.c_str());
         },
         "2 TestQuestion"},
        {"an unanswered question",
         [](TSessionState& s) {
             // The teacher gets the right answer separately, while the question itself comes
             // without it. Until the student answers, the part is -1, which tells it from a wrong
             // answer, and there is no user answer. The right answer is kept as bytes for the next
             // step.
             TUserQuestion q = s.teacher->GetUserQuestion(kPetrov, 0);
             s.rightAnswer = WriteObjectToString(*q.RightAnswer);
             return Format(
                 "%g %d %d", q.PartRight,
                 dynamic_cast<TTestQuestion&>(*q.Question).GetTestState().GetAnswerCount(),
                 q.UserAnswer != nullptr);
         },
         "-1 0 0"},
        {"answer",
         [](TSessionState& s) {
             // The student sends back the very bytes the teacher saw, so the answer is fully
             // right: the part is 1 and the overall share is 2 points of 4, or 0.5. The time left
             // stays -1.
             TFastStringStream answer(s.rightAnswer);
             TDateTime left = 0;
             float overall = 0;
             float part = 0;
             s.student->SetAnswer(0, answer, left, overall, part);
             return Format("%g %g %g", part, overall, left);
         },
         "1 0.5 -1"},
        {"the answered question",
         [](TSessionState& s) {
             TUserQuestion q = s.teacher->GetUserQuestion(kPetrov, 0);
             return Format("%g %d", q.PartRight,
                           q.UserAnswer && WriteObjectToString(*q.UserAnswer) == s.rightAnswer);
         },
         "1 1"},
        {"progress from the start",
         [](TSessionState& s) {
             // A stamp of 0 asks for everything. The answer's own stamp is kept, and the later
             // polls ask for changes since then.
             ToxWorkProgress progress;
             s.stamp = s.teacher->GetProgress(progress, 0);
             return Format("%d %s %s %d", progress.GetRespondentCount(),
                           progress.GetRespondents(0).LastName.c_str(),
                           progress.GetRespondents(0).Mark.c_str(), s.stamp > 0);
         },
         "1 Петров 5 1"},
        {"progress with the last stamp",
         [](TSessionState& s) {
             // Nothing has happened since that stamp, so no respondent is sent and the same stamp
             // comes back.
             ToxWorkProgress progress;
             const int64_t stamp = s.teacher->GetProgress(progress, s.stamp);
             return Format("%d %d", progress.GetRespondentCount(), stamp == s.stamp);
         },
         "0 1"},
        {"question progress",
         [](TSessionState& s) {
             // No respondents named and a stamp of 0 brings both questions of the only
             // participant. Naming him with the last stamp brings nothing, since nothing has
             // changed.
             TQuestionProgress all;
             s.teacher->GetQuestionProgress({}, 0, all);
             TQuestionProgress none;
             s.teacher->GetQuestionProgress({kPetrov}, s.stamp, none);
             return Format("%d %d", all.GetItemCount(), none.GetItemCount());
         },
         "2 0"},
        {"profile",
         [](TSessionState& s) {
             bool mayChange = false;
             std::unique_ptr<ToxTestProfile> profile = s.teacher->GetProfile(mayChange);
             // The result stays at 0.5, but the new scale gives "отл." from 0.4. The changed mark
             // counts as progress, so the respondent is sent again for the old stamp, which had
             // just brought nothing.
             profile->GetMarkScale().SetItems({{"неуд.", 0.0f}, {"отл.", 0.4f}});
             s.teacher->SetProfile(*profile);
             ToxWorkProgress progress;
             s.stamp = s.teacher->GetProgress(progress, s.stamp);
             return Format("%d %d %s", mayChange, progress.GetRespondentCount(),
                           progress.GetRespondents(0).Mark.c_str());
         },
         "1 1 отл."},
        {"a profile with another time limit",
         [](TSessionState& s) {
             bool mayChange = false;
             std::unique_ptr<ToxTestProfile> profile = s.teacher->GetProfile(mayChange);
             // Unlike the mark scale, the time limit cannot be changed through the profile of a
             // running task; the time limit step below uses a command of its own.
             profile->GetConfiguration().SetTimeLimitMinutes(30);
             return Ok([&] { s.teacher->SetProfile(*profile); });
         },
         "Неверный параметр."},
        {"ban",
         [](TSessionState& s) {
             s.teacher->BanUsers({kPetrov}, true);
             return Status(*s.student);
         },
         "4"},
        {"lift the ban",
         [](TSessionState& s) {
             // The status goes back to 1 and not to 0: the ban does not undo the registration.
             s.teacher->BanUsers({kPetrov}, false);
             return Status(*s.student);
         },
         "1"},
        {"time limit",
         [](TSessionState& s) {
             // The limit is given as text, in minutes. The clock is already running when the stage
             // is read, so the check allows for up to 0.1 minute, or 6 seconds, having passed.
             s.teacher->SetTimeLimit({kPetrov}, "5");
             ToxTestStage stage;
             s.student->GetStage(stage);
             return Format("%d", stage.TimeRemaining > 4.9 * kMinute &&
                                     stage.TimeRemaining <= 5 * kMinute);
         },
         "1"},
        {"a time limit that is not a number",
         [](TSessionState& s) { return Ok([&] { s.teacher->SetTimeLimit({kPetrov}, "12abc"); }); },
         "'12abc' is not a valid integer value"},
        {"finish",
         [](TSessionState& s) {
             s.student->FinishWork();
             return Status(*s.student);
         },
         "2"},
        {"result",
         [](TSessionState& s) {
             ToxStudentSessionResult result;
             s.student->GetStudentSessionResult(result);
             return result.TestName + " " + result.LastName;
         },
         "Контрольная Петров"},
        {"reopen",
         [](TSessionState& s) {
             // A finished work goes back to 1, open again, by the teacher's command.
             s.teacher->ContinueWork({kPetrov});
             return Status(*s.student);
         },
         "1"},
        {"an outsider polls",
         [](TSessionState& s) {
             ToxWorkProgress progress;
             return Ok([&] { s.outsider->GetProgress(progress, 0); });
         },
         "Доступ запрещен."},
        {"a student archives", [](TSessionState& s) { return Ok([&] { s.student->Archive(); }); },
         "Доступ запрещен."},
        {"archive", [](TSessionState& s) { return Ok([&] { s.teacher->Archive(); }); }, "ok"},
    };
    for (const TStep& step : steps) {
        std::string got;
        try {
            got = step.run(session);
        } catch (const Exception& e) {
            // A refusal is shown as its bare message, so the expected texts above stand without a
            // prefix.
            got = e.Message();
        }
        // A wrong result does not stop the loop, but the steps after it build on the same session
        // and may then fail as well; the first one reported is the one to look at.
        EXPECT_EQ(got, step.expected) << step.what;
    }

    // The archive went to the kernel's task channel, for this task.
    ASSERT_EQ(recorder->Sent.size(), 1u);
    EXPECT_EQ(recorder->Sent[0].Channel, -100);
    EXPECT_EQ(recorder->Sent[0].Command, "CREATEARCTEST");
    // The fields have to be read in the order they were written: first the task id as 64 bits,
    // then an integer, here 2, as many as the test has questions.
    TFastStringStream body(recorder->Sent[0].Body);
    EXPECT_EQ(ReadStreamInt64(body), kTask);
    EXPECT_EQ(ReadStreamInteger(body), 2);
}

}  // namespace

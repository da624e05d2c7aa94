// The live view against a server running in the test program over "*": the teacher opens the
// task through the open-task command while students register and answer; the poller brings
// their rows in, the teacher's commands reach the task, and the details window reads the
// question rows and a respondent's question.

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <atomic>
#include <thread>

#include "mod/oxelBase/CommandBases.h"
#include "mod/oxelBase/SessionRecords.h"
#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelBase/TestQuestion.h"
#include "mod/oxelBaseUi/QuestionForm.h"
#include "mod/oxelResultsUi/QuestionProgressForm.h"
#include "mod/oxelResultsUi/TestTeacherForm.h"
#include "mod/oxelWorkspace/Workspace.h"
#include "mod/quarShell/MainForm.h"
#include "server/tests/StudentRunSupport.h"
#include "tech/reportview/ReportView.h"
#include "tech/reportviewUi/ReportViewWidget.h"
#include "testing/EnvOverride.h"
#include "testing/TempDir.h"
#include "testing/UiTestEnvironment.h"

namespace {

using namespace studentrun;

// Sizes the server's student list as well as the loops. The test needs at least two: the first
// finishes and the second is looked up by SID afterwards.
constexpr int kStudents = 3;

// Holds a running server with one placed task, the main window and a supervisor's workspace, which
// together let the open-task command show a live view.
class LiveViewServerTest : public TUiTest {
protected:
    void SetUp() override
    {
        TUiTest::SetUp();
        server =
            std::make_unique<TStudentServer>(dir.File("run"), TKernelTransport::Local, kStudents);
        server->Start();
        ToxTestProfile profile;
        profile.InitializeWithDefaults();
        // Gives the respondents a clock to run against; the test later expects time remaining
        // above 0.
        profile.GetConfiguration().SetTimeLimitMinutes(30);
        task = server->PlaceTask(*WeightedChoiceTest(), &profile, "Контрольная");
        main = std::make_unique<TMainForm>();
        ASSERT_TRUE(main->Initialized());
        workspace = ToxWorkspace::Create("*", {}, SupervisorLogonName(),
                                         TStudentServer::SeedValue("SupervisorPassword"));
    }
    void TearDown() override
    {
        // The windows go first, because an open live view is still polling, then the workspace,
        // and the server last. The check is for a SetUp() that stopped before the main window was
        // made; resetting the empty pointers does no harm.
        if (main)
            main->FreeAllWindows();
        main.reset();
        workspace.reset();
        server.reset();
        TUiTest::TearDown();
    }

    ToxTestTeacherForm* LiveView() const
    {
        // Returns the first live view among the main window's open windows, or null when there is
        // none.
        for (int i = 0; i < main->GetOpenWindowCount(); ++i)
            if (auto* form = dynamic_cast<ToxTestTeacherForm*>(main->GetOpenWindows(i)))
                return form;
        return nullptr;
    }
    void OpenTask()
    {
        ToxOpenTaskCommandContext context;
        context.TaskID = task;
        context.TestName = "Контрольная";
        context.RespondentNames = kStudentGroupName;
        // Finds the command by its registered name, so the test needs no access to the class
        // behind it. The command reports through the context whether a window was shown.
        ToxOpenTaskCommand::Execute(ToxOpenTaskCommand::FindClass("oxOpenTaskAsTeacherCommand"),
                                    context);
        EXPECT_TRUE(context.WindowShown);
    }
    // Lets the window take polled results until the condition holds (bounded).
    template <class F>
    bool Eventually(F condition)
    {
        // Runs the event loop while it waits, which the window needs to take in results; a plain
        // sleep would hold them back. It returns as soon as the condition holds, or false after 20
        // seconds.
        return QTest::qWaitFor(condition, 20000);
    }
    static const ToxRespondent* Row(ToxTestTeacherForm& form, TSID sid)
    {
        // Null until a poll has brought the respondent in.
        return form.Monitor().Progress().FindRespondent(sid);
    }

    // Must stay ahead of the two overrides, whose initializers call dir.File(). Members are
    // destroyed in reverse, so the variables are restored before the directory goes.
    TTempDir dir;
    TEnvOverride dataHome{"XDG_DATA_HOME", dir.File("data").c_str()};
    TEnvOverride cacheHome{"XDG_CACHE_HOME", dir.File("cache").c_str()};
    std::unique_ptr<TStudentServer> server;
    TID task = 0;
    std::unique_ptr<TMainForm> main;
    std::unique_ptr<ToxWorkspace> workspace;
};

TEST_F(LiveViewServerTest, StudentsAnswerWhileTheLiveViewPolls)
{
    OpenTask();
    ToxTestTeacherForm* form = LiveView();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->windowTitle().toStdString(), "Контрольная [Студенты]");
    EXPECT_FALSE(form->OwnsTransmitter()) << "the task runs on the kernel's own node";
    EXPECT_TRUE(form->Polling());
    EXPECT_EQ(form->TestInfo().GetQuestionCount(), 3);

    // The students work on threads of their own while the window polls.
    std::atomic<int> done{0};
    std::vector<std::thread> students;
    // The index is captured by value because the loop moves on while the thread runs; the rest is
    // captured by reference and lives until the joins below.
    for (int i = 0; i < kStudents; ++i)
        students.emplace_back([&, i] {
            std::unique_ptr<TTransmitter> t = server->ConnectStudent(i);
            EXPECT_TRUE(Call(*t, task, "REGISTERRESPONDENT").Ok());
            TReply questions = Call(*t, task, "GETQUESTIONS");
            EXPECT_TRUE(questions.Ok()) << questions.Error;
            // No option chosen: a wrong answer to every question but the last.
            TTestQuestion empty;
            // Sends answers 0 and 1 of three, so the last question stays unanswered.
            for (int n = 0; n < 2; ++n)
                EXPECT_TRUE(Call(*t, task, "SETANSWER",
                                 AnswerRequest(n, WriteObjectToString(empty.GetState())))
                                .Ok());
            // One finished respondent is enough to give ContinueWork() something to undo.
            if (i == 0) {
                EXPECT_TRUE(Call(*t, task, "FINISHWORK").Ok());
            }
            ++done;
        });
    // Checks the cheap conditions first, then that each student's row has arrived with some weight
    // done, and last that the first is finished. A row can arrive before its answers do, so the
    // row count alone would let the test go on too early.
    ASSERT_TRUE(Eventually([&] {
        if (done.load() < kStudents || form->View().RecordCount() < kStudents)
            return false;
        for (int i = 0; i < kStudents; ++i) {
            const ToxRespondent* r = Row(*form, kFirstStudentSID + i);
            if (!r || r->WeightDone == 0)
                return false;
        }
        return Row(*form, kFirstStudentSID)->Finished;
    })) << "rows: "
        << form->View().RecordCount();
    for (std::thread& s : students)
        s.join();
    const ToxRespondent& second = *Row(*form, kFirstStudentSID + 1);
    EXPECT_EQ(second.LastName, "Студент2");
    EXPECT_EQ(second.GroupName, kStudentGroupName);
    EXPECT_GT(form->Monitor().Progress().GetTimeRemaining(second), 0);
    EXPECT_TRUE(form->ErrorLabel().isHidden());

    // The teacher's commands reach the task and come back at once.
    const TReportRecord first = Row(*form, kFirstStudentSID);
    form->View().ClearSelection();
    form->View().Select(first, true);
    form->View().Select(&second, true);
    form->UpdateActions();
    form->BanSelected(true);
    // Read without waiting: the refreshed row has to be there when BanSelected() returns. The same
    // holds for ContinueWork() below.
    EXPECT_TRUE(Row(*form, kFirstStudentSID + 1)->Banned);
    form->ContinueWork();
    EXPECT_FALSE(Row(*form, kFirstStudentSID)->Finished);

    // Details of all respondents: their question rows and one respondent's question.
    TQuestionProgressForm* details = form->ShowDetails({});
    ASSERT_NE(details, nullptr);
    // One row for each question given, answered or not: 3 questions for 3 students make 9.
    EXPECT_EQ(details->DetailView().RecordCount(), 3 * kStudents);
    int answered = 0;
    // A wrong answer has part right 0 and counts; an unanswered row is negative and doesn't. That
    // leaves 2 answers from each of 3 students, 6 of the 9 rows.
    for (int i = 0; i < details->Questions().GetItemCount(); ++i)
        answered += details->Questions().GetItems(i).PartRight >= 0 ? 1 : 0;
    EXPECT_EQ(answered, 2 * kStudents);
    details->DetailWidget().ShowRecord(details->DetailView().RecordsInDisplayOrder()[0]);
    EXPECT_NE(details->QuestionHost().Form(), nullptr)
        << details->ErrorLabel().text().toStdString();

    // Opening the task again brings the same window forward.
    OpenTask();
    int liveViews = 0;
    for (int i = 0; i < main->GetOpenWindowCount(); ++i)
        liveViews += dynamic_cast<ToxTestTeacherForm*>(main->GetOpenWindows(i)) ? 1 : 0;
    EXPECT_EQ(liveViews, 1);
}

}  // namespace

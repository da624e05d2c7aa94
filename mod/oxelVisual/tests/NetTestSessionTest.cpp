// The network session against a server running in the test program, over the in-process bus
// and over TCP on 127.0.0.1: answers reach the task in order and their replies reach the
// window on the main thread; a task that stops answering gets the answers again once it is
// back; opening a task as a student shows the test window or the results.

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "mod/oxelBase/CommandBases.h"
#include "mod/oxelBase/SessionRecords.h"
#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelBase/TestQuestion.h"
#include "mod/oxelClients/TestClient.h"
#include "mod/oxelVisual/NetTestSession.h"
#include "mod/oxelVisual/SessionResultForm.h"
#include "mod/oxelVisual/TestStudentForm.h"
#include "mod/oxelWorkspace/Workspace.h"
#include "mod/quarShell/MainForm.h"
#include "server/tests/StudentRunSupport.h"
#include "tech/core/Threads.h"
#include "testing/EnvOverride.h"
#include "testing/TempDir.h"
#include "tech/ui/DialogSeams.h"
#include "testing/UiTestEnvironment.h"
#include "TcpRelay.h"

namespace {

using namespace studentrun;

constexpr char kTitle[] = "Контрольная";

std::unique_ptr<ToxTestProfile> Profile(bool results, bool questionResults)
{
    auto profile = std::make_unique<ToxTestProfile>();
    profile->InitializeWithDefaults();
    profile->GetConfiguration().SetTimeLimitMinutes(30);
    profile->GetConfiguration().ShuffleQuestions = false;
    profile->GetConfiguration().InstantQuestionResults = true;
    profile->GetConfiguration().InstantOverallPercent = true;
    profile->GetResultPolicy().ResultsAvailable = results;
    profile->GetResultPolicy().TotalPartRightAvailable = results;
    profile->GetResultPolicy().QuestionResultsAvailable = questionResults;
    profile->GetResultPolicy().QuestionPartRightAvailable = questionResults;
    return profile;
}

std::unique_ptr<TTestQuestionState> Choice(int32_t option)
{
    auto state = std::make_unique<TTestQuestionState>();
    state->AddAnswer(option);
    return state;
}

// The session's option that holds the right text ("Ответ 1"), or another one; the session
// shuffles the options.
int32_t Option(const TQuestion& question, bool right)
{
    const auto& q = dynamic_cast<const TTestQuestion&>(question);
    for (int i = 0; i < q.GetAnswerCount(); ++i)
        if ((q.GetAnswers(i).GetPaper().GetText().find("Ответ 1") != std::string::npos) == right)
            return i;
    ADD_FAILURE() << "no such option";
    return 0;
}

struct TAnswerSet {
    int32_t Index;
    float QuestionPartRight;
    float TotalPartRight;
    bool OnMainThread;
};

class NetSessionFixture : public TUiTest {
protected:
    void StartServer(TKernelTransport transport)
    {
        server = std::make_unique<TStudentServer>(dir.File("run"), transport, 2);
        server->Start();
        task = Place(true, true, kTitle);
    }
    // A task of the choice test for the students, who may look it up as the task manager lets
    // them.
    TID Place(bool results, bool questionResults, const std::string& title)
    {
        const TID id = server->PlaceTask(*WeightedChoiceTest(),
                                         Profile(results, questionResults).get(), title);
        server->Exec(Format("INSERT INTO SERVICE_ACL VALUES (%lld, %lld, 'L', 'T')",
                            static_cast<long long>(id), static_cast<long long>(kStudentGroupSID)));
        return id;
    }
    void TearDown() override
    {
        if (main)
            main->FreeAllWindows();
        main.reset();
        workspace.reset();
        server.reset();
        TUiTest::TearDown();
    }

    // A connector of the first student, registered with the task, recording its events.
    std::unique_ptr<ToxNetTestSessionConnector> Connect(int retryMs)
    {
        std::unique_ptr<TTransmitter> t = server->ConnectStudent(0);
        ToxTestClient(*t, task).RegisterRespondent();
        TNetSessionOptions options;
        options.RespondentName = "Студент1";
        options.RetryIntervalMs = retryMs;
        auto connector =
            std::make_unique<ToxNetTestSessionConnector>(std::move(t), task, std::move(options));
        Record(*connector);
        return connector;
    }
    void Record(ToxTestSessionConnector& connector)
    {
        connector.OnAnswerSet = [this](ToxTestSessionConnector&, int32_t index, float part,
                                       float total, TDateTime) {
            answers.push_back({index, part, total, IsMainThread()});
        };
        connector.OnError = [this](ToxTestSessionConnector&, const std::string& message) {
            errors.push_back(message);
        };
    }

    TTempDir dir;
    TEnvOverride dataHome{"XDG_DATA_HOME", dir.File("data").c_str()};
    TEnvOverride cacheHome{"XDG_CACHE_HOME", dir.File("cache").c_str()};
    std::unique_ptr<TStudentServer> server;
    TID task = 0;
    std::unique_ptr<TMainForm> main;
    std::unique_ptr<ToxWorkspace> workspace;
    std::vector<TAnswerSet> answers;
    std::vector<std::string> errors;
};

class NetTestSessionTest : public NetSessionFixture,
                           public ::testing::WithParamInterface<TKernelTransport> {
protected:
    void SetUp() override
    {
        NetSessionFixture::SetUp();
        StartServer(GetParam());
    }
};

TEST_P(NetTestSessionTest, AnswersReachTheTaskAndTheirRepliesTheMainThreadInOrder)
{
    std::unique_ptr<ToxNetTestSessionConnector> connector = Connect(10000);
    EXPECT_FALSE(connector->EnforcesTimeLimit());
    EXPECT_EQ(connector->GetRespondentName(), "Студент1");
    ToxTestStage stage;
    connector->GetStage(stage);
    ASSERT_EQ(stage.GetQuestionCount(), 3);
    std::vector<std::unique_ptr<TQuestion>> questions;
    connector->GetQuestions(questions);
    ASSERT_EQ(questions.size(), 3u);

    connector->SetAnswer(0, *Choice(Option(*questions[0], true)));
    connector->SetAnswer(1, *Choice(Option(*questions[1], false)));
    connector->SetAnswer(2, *Choice(Option(*questions[2], true)));
    EXPECT_LE(connector->GetUnsentAnswerCount(), 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.size() == 3; }, 20000))
        << (errors.empty() ? "" : errors.front());
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(connector->GetUnsentAnswerCount(), 0);
    EXPECT_FALSE(connector->IsAnswerUnsent(1));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(answers[i].Index, i);
        EXPECT_TRUE(answers[i].OnMainThread);
    }
    EXPECT_FLOAT_EQ(answers[0].QuestionPartRight, 1);
    EXPECT_FLOAT_EQ(answers[1].QuestionPartRight, 0);
    EXPECT_FLOAT_EQ(answers[2].TotalPartRight, 0.7f);

    bool quit = true;
    connector->FinishWork(false, questions, quit);
    EXPECT_FALSE(quit) << "no main window: the program is not this window's";
    EXPECT_EQ(connector->Client().QueryTestSessionStatus(), 2);
}

TEST_P(NetTestSessionTest, AnswersWaitWhileTheTaskIsAwayAndArriveWhenItIsBack)
{
    std::unique_ptr<ToxNetTestSessionConnector> connector = Connect(100);
    std::vector<std::unique_ptr<TQuestion>> questions;
    connector->GetQuestions(questions);
    ASSERT_TRUE(server->SetTaskActive(task, false));
    connector->SetAnswer(0, *Choice(Option(*questions[0], true)));
    connector->SetAnswer(2, *Choice(Option(*questions[2], false)));
    connector->SetAnswer(0, *Choice(Option(*questions[0], false)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return errors.size() >= 2; }, 20000));
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(connector->GetUnsentAnswerCount(), 2) << "one per question, none dropped";
    EXPECT_TRUE(connector->IsAnswerUnsent(0));

    ASSERT_TRUE(server->SetTaskActive(task, true));
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.size() == 2; }, 20000));
    EXPECT_EQ(connector->GetUnsentAnswerCount(), 0);
    EXPECT_EQ(answers[0].Index, 2);
    EXPECT_EQ(answers[1].Index, 0);
    EXPECT_FLOAT_EQ(answers[1].QuestionPartRight, 0) << "the newer answer to 0 was sent";
}

TEST_P(NetTestSessionTest, ClosingWhileASendHangsEndsPromptly)
{
    std::unique_ptr<ToxNetTestSessionConnector> connector = Connect(10000);
    // The task is away and retried every 10 s: the thread sits in its wait or its send.
    ASSERT_TRUE(server->SetTaskActive(task, false));
    connector->SetAnswer(1, *Choice(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !errors.empty(); }, 20000));
    const auto start = std::chrono::steady_clock::now();
    connector.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

INSTANTIATE_TEST_SUITE_P(Transports, NetTestSessionTest,
                         ::testing::Values(TKernelTransport::Local, TKernelTransport::Tcp),
                         [](const ::testing::TestParamInfo<TKernelTransport>& p) {
                             return p.param == TKernelTransport::Local ? "InProcess" : "Tcp";
                         });

// The network breaks while the student answers: the answers wait, and all arrive once the
// connection is made again; none that was confirmed is lost.
class NetSessionDropTest : public NetSessionFixture {};

TEST_F(NetSessionDropTest, AnswersSurviveADroppedConnection)
{
    StartServer(TKernelTransport::Tcp);
    TTcpRelay relay(server->TcpPort());
    const TStudent& s = server->Students()[0];
    const TStormKeyText& key = KernelTestServerKey();
    std::unique_ptr<TTransmitter> t = TTransmitter::CreateMatching(
        Format("127.0.0.1:%d", relay.Port()), {"Key.N=" + key.N, "Key.E=" + key.E}, s.Account,
        s.Password, true);
    t->SetTimeout(60000);
    ToxTestClient(*t, task).RegisterRespondent();
    TNetSessionOptions options;
    options.RetryIntervalMs = 100;
    ToxNetTestSessionConnector connector(std::move(t), task, std::move(options));
    Record(connector);
    std::vector<std::unique_ptr<TQuestion>> questions;
    connector.GetQuestions(questions);
    ASSERT_EQ(questions.size(), 3u);

    connector.SetAnswer(0, *Choice(Option(*questions[0], true)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.size() == 1; }, 20000));
    // Cut while idle: the next answer makes a new connection without a word.
    relay.Drop();
    connector.SetAnswer(1, *Choice(Option(*questions[1], true)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.size() == 2; }, 20000));
    EXPECT_TRUE(errors.empty());

    // Cut and unreachable for a while: reported, kept, sent once it is back.
    relay.SetRefusing(true);
    relay.Drop();
    connector.SetAnswer(2, *Choice(Option(*questions[2], false)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return errors.size() >= 2; }, 20000));
    EXPECT_EQ(connector.GetUnsentAnswerCount(), 1);
    relay.SetRefusing(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.size() == 3; }, 30000));
    EXPECT_EQ(connector.GetUnsentAnswerCount(), 0);
    EXPECT_EQ(answers[1].Index, 1);
    EXPECT_EQ(answers[2].Index, 2);
    EXPECT_FLOAT_EQ(answers[2].TotalPartRight, 0.5f);

    // The task holds all three answers.
    ToxTestStage stage;
    connector.GetStage(stage);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(stage.GetQuestions(i).Answered) << i;
}

// ---- the student's window and the open-task command, over the in-process bus

class OpenTaskAsStudentTest : public NetSessionFixture {
protected:
    void SetUp() override
    {
        NetSessionFixture::SetUp();
        StartServer(TKernelTransport::Local);
        main = std::make_unique<TMainForm>();
        ASSERT_TRUE(main->Initialized());
        const TStudent& s = server->Students()[0];
        workspace = ToxWorkspace::Create("*", {}, s.Account, s.Password);
    }
    bool Open(TID taskID)
    {
        ToxOpenTaskCommandContext context;
        context.TaskID = taskID;
        context.TestName = kTitle;
        ToxOpenTaskCommand::Execute(ToxOpenTaskCommand::FindClass("oxOpenTaskAsStudentCommand"),
                                    context);
        return context.WindowShown;
    }
    template <class W>
    std::vector<W*> Windows() const
    {
        std::vector<W*> out;
        for (int i = 0; i < main->GetOpenWindowCount(); ++i)
            if (auto* w = dynamic_cast<W*>(main->GetOpenWindows(i)))
                out.push_back(w);
        return out;
    }
    // Finishes the first student's work on a connection of its own.
    void Finish(TID taskID)
    {
        std::unique_ptr<TTransmitter> t = server->ConnectStudent(0);
        ToxTestClient client(*t, taskID);
        client.RegisterRespondent();
        client.FinishWork();
    }
};

TEST_F(OpenTaskAsStudentTest, OpensTheTestWindowOnceAndBringsItForward)
{
    ASSERT_TRUE(Open(task));
    std::vector<ToxTestStudentForm*> forms = Windows<ToxTestStudentForm>();
    ASSERT_EQ(forms.size(), 1u);
    ToxTestStudentForm& form = *forms[0];
    EXPECT_EQ(form.windowTitle().toStdString(), kTitle);
    EXPECT_EQ(form.QuestionCount(), 3);
    auto& connector = dynamic_cast<ToxNetTestSessionConnector&>(form.Connector());
    EXPECT_EQ(connector.TaskID(), task);
    EXPECT_EQ(&connector.Client().Transmitter(), &workspace->Transmitter())
        << "the kernel's own node: the workspace's connection";
    EXPECT_EQ(connector.GetRespondentName(), "Студент1");

    ASSERT_TRUE(Open(task));
    EXPECT_EQ(Windows<ToxTestStudentForm>().size(), 1u);
}

TEST_F(OpenTaskAsStudentTest, AFailedAnswerShowsInRedUntilItIsSent)
{
    ASSERT_TRUE(Open(task));
    ToxTestStudentForm& form = *Windows<ToxTestStudentForm>().at(0);
    auto* error = form.findChild<QLabel*>("lblError");
    ASSERT_NE(error, nullptr);
    ASSERT_TRUE(server->SetTaskActive(task, false));
    form.Connector().SetAnswer(0, *Choice(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return error->isVisible(); }, 20000));
    EXPECT_FALSE(error->text().isEmpty());
    EXPECT_EQ(form.Connector().GetUnsentAnswerCount(), 1);
    SaveScreenshot(form, "net-student-error");
}

TEST_F(OpenTaskAsStudentTest, FinishingAsksAfterAnErrorAndShowsTheResultWindow)
{
    ASSERT_TRUE(Open(task));
    ToxTestStudentForm& form = *Windows<ToxTestStudentForm>().at(0);
    ToxTestSessionConnector& connector = form.Connector();
    std::vector<std::unique_ptr<TQuestion>> questions;
    for (int i = 0; i < form.QuestionCount(); ++i)
        questions.push_back(form.SessionQuestion(i).Clone());
    bool quit = false;

    // The task is away: No keeps the window open, Yes ends the session of the only window.
    ASSERT_TRUE(server->SetTaskActive(task, false));
    TMessageBox::ClearShown();
    TMessageBox::SetNextAnswer(mbNo);
    EXPECT_THROW(connector.FinishWork(true, questions, quit), EAbort);
    ASSERT_EQ(TMessageBox::Shown().size(), 1u);
    const TMessageRecord& asked = TMessageBox::Shown()[0];
    EXPECT_EQ(asked.Kind, TMessageKind::Error);
    EXPECT_EQ(asked.Title, "Ошибка");
    EXPECT_EQ(asked.Text.rfind("Ошибка при завершении работы:\r\n  ", 0), 0u) << asked.Text;
    EXPECT_TRUE(asked.Text.ends_with("\r\nПрервать сеанс тестирования?")) << asked.Text;
    EXPECT_EQ(asked.Buttons, static_cast<unsigned>(mbYes | mbNo));
    EXPECT_EQ(asked.DefaultButton, mbNo);
    TMessageBox::SetNextAnswer(mbYes);
    connector.FinishWork(true, questions, quit);
    EXPECT_TRUE(quit) << "the test window is the only window";

    // Back again: the result window opens and closes the program after it.
    ASSERT_TRUE(server->SetTaskActive(task, true));
    quit = true;
    connector.FinishWork(true, questions, quit);
    EXPECT_FALSE(quit);
    ToxSessionResultForm* result = ToxSessionResultForm::GetForTaskServiceID(task);
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(result->Pages().Questions);
}

TEST_F(OpenTaskAsStudentTest, AnErrorOnTheWayLeavesNothingOpen)
{
    EXPECT_THROW(Open(987654), Exception) << "no such task";
    // A task the student may see but not answer: registering is refused.
    const TID other = server->PlaceTask(*WeightedChoiceTest(), Profile(true, true).get(), "Чужая",
                                        {kFirstStudentSID + 1});
    server->Exec(Format("INSERT INTO SERVICE_ACL VALUES (%lld, %lld, 'L', 'T')",
                        static_cast<long long>(other), static_cast<long long>(kStudentGroupSID)));
    EXPECT_THROW(Open(other), Exception);
    EXPECT_EQ(main->GetOpenWindowCount(), 0);
}

TEST_F(OpenTaskAsStudentTest, AClosedSessionShowsTheResultsThePolicyAllows)
{
    Finish(task);
    EXPECT_FALSE(Open(task));
    std::vector<ToxSessionResultForm*> results = Windows<ToxSessionResultForm>();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]->TaskServiceID(), task);
    EXPECT_TRUE(Windows<ToxTestStudentForm>().empty());

    // Results without the questions: the list stays empty.
    const TID second = Place(true, false, "Вторая");
    Finish(second);
    EXPECT_FALSE(Open(second));
    ToxSessionResultForm* shown = ToxSessionResultForm::GetForTaskServiceID(second);
    ASSERT_NE(shown, nullptr);
    EXPECT_FALSE(shown->Pages().Questions);

    // No results at all: refused, and nothing is left open.
    const TID third = Place(false, false, "Третья");
    Finish(third);
    try {
        Open(third);
        ADD_FAILURE() << "opened";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Эта работа недоступна.");
    }
    EXPECT_EQ(ToxSessionResultForm::GetForTaskServiceID(third), nullptr);
    EXPECT_EQ(Windows<ToxSessionResultForm>().size(), 2u);
}

}  // namespace

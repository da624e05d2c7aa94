// The network session against a server running in the test program, over the in-process bus
// and over TCP on 127.0.0.1: answers reach the task in order and their replies reach the
// window on the main thread; a task that stops answering gets the answers again once it is
// back; opening a task as a student shows the test window or the results, over the
// workspace's connection on the kernel's node and over one of its own on another node.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>

#include "mod/oxelAdmin/Node.h"
#include "mod/oxelBase/CommandBases.h"
#include "mod/oxelBase/SessionRecords.h"
#include "mod/oxelClients/StorageClient.h"
#include "mod/oxelVisual/SessionResultForm.h"
#include "mod/oxelVisual/TestStudentForm.h"
#include "tech/ui/DialogSeams.h"
#include "NetSessionTestSupport.h"
#include "TcpRelay.h"

namespace {

using namespace netsession;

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
        StartServer(transport);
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

    // The server's own TCP receiver is there for the tasks of another node.
    TKernelTransport transport = TKernelTransport::Local;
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

// The student's list closes once the work is open, and the window manager hands the keyboard to
// the window that lay under it; the work's window, or its result window, takes it back.
TEST_F(OpenTaskAsStudentTest, TheOpenedWindowTakesTheKeyboardOnceTheListHasGone)
{
    QWidget other;
    other.setWindowTitle(QString::fromUtf8("Другое окно"));
    other.show();
    auto openFromList = [&](TID taskID) {
        QWidget list;
        list.show();
        QApplication::processEvents();
        const bool shown = Open(taskID);
        list.close();
        other.activateWindow();  // the window manager, as the list goes
        QTest::qWait(50);
        return shown;
    };
    ASSERT_TRUE(openFromList(task));
    ToxTestStudentForm* form = Windows<ToxTestStudentForm>().at(0);
    EXPECT_EQ(QApplication::activeWindow(), form);

    const TID done = Place(true, true, "Вторая");
    Finish(done);
    EXPECT_FALSE(openFromList(done));
    ToxSessionResultForm* result = ToxSessionResultForm::GetForTaskServiceID(done);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(QApplication::activeWindow(), result);
}

// A task that runs on another node: its window talks to that node on a connection of its own.
class OpenTaskOnAnotherNodeTest : public OpenTaskAsStudentTest {
protected:
    OpenTaskOnAnotherNodeTest() { transport = TKernelTransport::Tcp; }

    // Gives the node the address and parameters its tasks are reached at; the server's TCP
    // receiver stands in for the other node.
    void MoveNode(const std::string& address, const std::vector<std::string>& params)
    {
        std::unique_ptr<TTransmitter> t =
            server->Connect(SupervisorLogonName(), TStudentServer::SeedValue("SupervisorPassword"));
        ToxStorageClient storage(*t, 0);
        std::unique_ptr<TStoredObject> object = storage.GetObject(kNodeObjectID);
        auto& node = dynamic_cast<TNode&>(*object);
        node.SetAddress(address);
        node.SetConnectParams(params);
        storage.SaveObject(node);
    }
    static std::vector<std::string> KeyParams()
    {
        const TStormKeyText& key = KernelTestServerKey();
        return {"Key.N=" + key.N, "Key.E=" + key.E};
    }
};

TEST_F(OpenTaskOnAnotherNodeTest, TheWindowConnectsToTheNodeWithTheWorkspacesAccount)
{
    const std::string address = Format("127.0.0.1:%d", server->TcpPort());
    MoveNode(address, KeyParams());
    ASSERT_TRUE(Open(task));
    ToxTestStudentForm& form = *Windows<ToxTestStudentForm>().at(0);
    EXPECT_EQ(form.QuestionCount(), 3);
    auto& connector = dynamic_cast<ToxNetTestSessionConnector&>(form.Connector());
    const TTransmitter& own = connector.Client().Transmitter();
    EXPECT_NE(&own, &workspace->Transmitter());
    EXPECT_EQ(own.ServerAddress(), address);
    EXPECT_EQ(own.Params(), KeyParams());
    EXPECT_EQ(own.LogonName(), workspace->LogonName());
    EXPECT_EQ(own.Password(), workspace->Password());
    EXPECT_FALSE(own.Silent());
    EXPECT_EQ(connector.GetRespondentName(), "Студент1");

    // The answer thread's connection goes there too.
    connector.SetAnswer(2, *Choice(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return connector.GetUnsentAnswerCount() == 0; }, 20000));
    ToxTestStage stage;
    connector.GetStage(stage);
    EXPECT_TRUE(stage.GetQuestions(2).Answered);
    ASSERT_TRUE(Open(task)) << "brought forward";
    EXPECT_EQ(Windows<ToxTestStudentForm>().size(), 1u);
}

TEST_F(OpenTaskOnAnotherNodeTest, ANodeThatCannotBeReachedLeavesNothingOpen)
{
    const struct {
        std::string Address;
        std::vector<std::string> Params;
    } nodes[] = {
        {Format("127.0.0.1:%d", PickFreePort()), KeyParams()},  // nobody listens there
        {Format("127.0.0.1:%d", server->TcpPort()), {}},        // no key to prove the node by
        {"узел", KeyParams()},                                  // no address of any transmitter
    };
    for (const auto& node : nodes) {
        MoveNode(node.Address, node.Params);
        EXPECT_THROW(Open(task), Exception) << node.Address;
        EXPECT_EQ(main->GetOpenWindowCount(), 0) << node.Address;
    }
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

// End to end: the teacher's program started in this process on a fresh data folder with the TCP
// receiver on, the students made through the account client, a test created with the
// navigator's "Создать", filled through the storage client and assigned through the task
// client; a student in a second run of this program takes it over TCP while the teacher's side
// drops the connection once, and the teacher reads the result through GETPROGRESS.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <filesystem>

#include "app/oxelMaster/tests/ScenarioContent.h"
#include "app/oxelMaster/tests/StudentRole.h"
#include "kernel/tests/KernelFixture.h"
#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/SessionRecords.h"
#include "mod/oxelBase/TaskDescriptors.h"
#include "mod/oxelClients/AccountClient.h"
#include "mod/oxelClients/StorageClient.h"
#include "mod/oxelClients/TaskClient.h"
#include "mod/oxelClients/TestClient.h"
#include "mod/oxelShell/ShellForm.h"
#include "mod/oxelTools/NavigatorForm.h"
#include "mod/oxelVisual/tests/TcpRelay.h"
#include "mod/oxelWorkspace/Workspace.h"
#include "mod/quarShell/MainForm.h"
#include "serverUi/MasterProgram.h"
#include "serverUi/tests/StartUpTestSupport.h"
#include "tech/bag/Bag.h"
#include "tech/storm/tests/StormReceiverPort.h"
#include "testing/EnvOverride.h"
#include "testing/UiTestEnvironment.h"

namespace {

constexpr char kGroupName[] = "Группа 9А";
constexpr char kStudentLastName[] = "Петров";
constexpr char kStudentPassword[] = "пароль-9а";

class AcceptanceTest : public TUiTest {
protected:
    void SetUp() override
    {
        TUiTest::SetUp();
        if (!SeedPassword("SupervisorPassword").empty())
            GTEST_SKIP() << "the build gave the supervisor a password";
        KeepEngineLocksForTheProcess();
        for (const char* folder : {"home", "data", "cache", "run", "student"}) {
            std::filesystem::create_directory(place_.dir.File(folder));
            std::filesystem::permissions(place_.dir.File(folder),
                                         std::filesystem::perms::owner_all);
        }
        home_ = std::make_unique<TEnvOverride>("HOME", place_.dir.File("home").c_str());
        data_ = std::make_unique<TEnvOverride>("XDG_DATA_HOME", place_.dir.File("data").c_str());
        cache_ = std::make_unique<TEnvOverride>("XDG_CACHE_HOME", place_.dir.File("cache").c_str());
        runtime_ =
            std::make_unique<TEnvOverride>("XDG_RUNTIME_DIR", place_.dir.File("run").c_str());
        StartTeacher();
    }
    void TearDown() override
    {
        if (program_)
            program_->Shutdown(true);
        program_.reset();
        TUiTest::TearDown();
    }

    // The program with its TCP receiver on a free port, the supervisor logged on.
    void StartTeacher()
    {
        port_ = OnFreePort([&](uint16_t port) {
            std::string text = MasterConfiguration(place_.Store(), {}, port);
            for (const std::string& line : KernelTestServerKey().PrivateLines())
                text += line + "\n";
            TMasterOptions options;
            options.ConfigFileName = place_.Configure(text);
            options.HandleSignals = false;
            program_ = std::make_unique<TMasterProgram>(std::move(options));
            program_->StartUp();
            return port;
        });
        TModalDialog::QueueScript([](QDialog& d) { d.findChild<QPushButton*>("btnOk")->click(); });
        program_->MainWindow()->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return program_->Shell()->LoggedOn(); }, kStepLimitMs));
    }

    // The student's group and account; returns the group's SID.
    TSID MakeStudents()
    {
        ToxAccountClient& accounts = AccountClient();
        TSubjectList rosters;
        accounts.ListRosters(rosters);
        EXPECT_FALSE(rosters.empty());
        const TSID roster = rosters.empty() ? kFixedRosterSID : rosters.front()->SID;
        const TSID group = accounts.CreateGroup(roster, kGroupName);
        std::string password = kStudentPassword;
        studentSID_ =
            accounts.CreateUser(roster, group, kStudentLastName, "Пётр", "", true, password);
        return group;
    }

    // The test made with the navigator's "Создать" in its first folder, filled with the
    // scenario's questions through the storage client.
    TID MakeTest()
    {
        TNavigatorForm* navigator = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* n = qobject_cast<TNavigatorForm*>(w); n && n->isVisible())
                        navigator = n;
                return navigator != nullptr;
            },
            kStepLimitMs));
        if (!navigator)
            return 0;
        // "Создать", "Тест", as the teacher picks it.
        QAction* create = nullptr;
        for (QAction* a : navigator->CreateMenu().actions())
            if (a->text() == QString::fromUtf8("Тест"))
                create = a;
        EXPECT_NE(create, nullptr) << "no test in the navigator's create menu";
        if (!create)
            return 0;
        TModalDialog::QueueScript([](QDialog& d) {
            d.findChild<QLineEdit*>("edtValue")->setText(QString::fromUtf8(kScenarioTestName));
            d.findChild<QPushButton*>("btnOk")->click();
        });
        create->trigger();
        const TIDArray selected = navigator->SelectedIDs();
        EXPECT_EQ(selected.size(), 1u);
        if (selected.size() != 1)
            return 0;
        std::unique_ptr<ToxTest> test = StorageClient().FindTypedObject<ToxTest>(selected[0]);
        EXPECT_NE(test, nullptr);
        if (!test)
            return 0;
        EXPECT_EQ(test->Name, kScenarioTestName);
        for (const TScenarioQuestion& q : ScenarioQuestions())
            test->GetSection().AddQuestion(ScenarioQuestionObject(q));
        EXPECT_TRUE(StorageClient().SaveObject(*test));
        return test->ID;
    }

    // Assigns the test to the group with the scenario's profile; waits until the task answers.
    TID Assign(TID test, TSID group)
    {
        ToxTestProfileCollection profiles;
        profiles.AddProfile(*ScenarioProfileObject());
        ToxTaskClient tasks(Workspace().Transmitter());
        const TID task = tasks.AssignTest(test, {group}, WriteObjectToString(profiles));
        // The students see it once its node reports it running.
        const bool running = QTest::qWaitFor(
            [&] {
                const std::unique_ptr<TTaskDescriptorList> list = tasks.ListTasks(false);
                const int at = list->GetIndexByTaskID(task);
                return at >= 0 && list->GetTasks(at).Status.Running;
            },
            kStepLimitMs);
        EXPECT_TRUE(running) << "the task's program did not start";
        return task;
    }

    TStudentStart Student(uint16_t port) const
    {
        const TStormKeyText& key = KernelTestServerKey();
        TStudentStart start;
        start.Folder = place_.dir.File("student");
        start.ServerAddress = Format("127.0.0.1:%d", port);
        start.KeyLines = {"Key.N=" + key.N, "Key.E=" + key.E};
        start.UserName = kStudentLastName;
        start.GroupName = kGroupName;
        start.Password = kStudentPassword;
        start.TaskName = kScenarioTestName;
        return start;
    }

    TMasterPlace place_;
    std::unique_ptr<TEnvOverride> home_, data_, cache_, runtime_;
    std::unique_ptr<TMasterProgram> program_;
    uint16_t port_ = 0;
    TSID studentSID_ = 0;
};

TEST_F(AcceptanceTest, AStudentTakesTheTestOverTcpThroughADroppedConnection)
{
    const TSID group = MakeStudents();
    const TID test = MakeTest();
    ASSERT_NE(test, 0);
    const TID task = Assign(test, group);

    // The student connects through a relay on the teacher's side, which drops the connection.
    TTcpRelay relay(port_);
    TStudentStart start = Student(relay.Port());
    start.DropAfter = 2;
    TStudentProcess student(start);
    ASSERT_TRUE(student.WaitForLine("STUDENT WAITING FOR DROP", kStepLimitMs)) << student.Output();
    relay.SetRefusing(true);
    relay.Drop();
    student.Tell("dropped");
    ASSERT_TRUE(student.WaitForLine("STUDENT QUEUED ", kStepLimitMs)) << student.Output();
    relay.SetRefusing(false);
    EXPECT_EQ(student.Wait(kStepLimitMs + 15000), 0) << student.Output();
    const std::string said = student.Output();
    EXPECT_EQ(relay.Drops(), 1);

    // The window said it in red, both answers given meanwhile waited and went after the
    // reconnect, and the error went with them.
    EXPECT_TRUE(student.Line("STUDENT ERROR SHOWN red ").has_value()) << said;
    EXPECT_EQ(student.Line("STUDENT QUEUED ").value_or(""), "2") << said;
    EXPECT_EQ(student.Line("STUDENT RESENT ").value_or(""), "error hidden") << said;
    EXPECT_EQ(
        student.Line("STUDENT RESULT ")
            .value_or("")
            .rfind(std::string("total=") + kScenarioTotal + " mark=" + kScenarioMark + " ", 0),
        0u)
        << said;

    // The teacher's side: the student finished with the expected score, and every answer is
    // stored as given.
    ToxTestClient client(Workspace().Transmitter(), task);
    ToxWorkProgress progress;
    client.GetProgress(progress, 0);
    const ToxRespondent* respondent = progress.FindRespondent(studentSID_);
    ASSERT_NE(respondent, nullptr);
    EXPECT_TRUE(respondent->Finished);
    EXPECT_NEAR(respondent->GetPartRight(), kScenarioPartRight, 1e-4);
    EXPECT_EQ(respondent->Mark, kScenarioMark);
    int matched = 0;
    for (int i = 0; i < static_cast<int>(ScenarioQuestions().size()); ++i) {
        const TUserQuestion stored = client.GetUserQuestion(studentSID_, i);
        ASSERT_NE(stored.UserAnswer, nullptr) << i;
        const auto& paper = dynamic_cast<const TPaperQuestion&>(*stored.Question);
        const std::string text(TrimBlanks(paper.GetQuestion().GetText()));
        for (const TScenarioQuestion& q : ScenarioQuestions()) {
            if (q.Text == text) {
                ++matched;
                EXPECT_FLOAT_EQ(stored.PartRight, ScenarioAnswerRight(q) ? 1.0f : 0.0f) << text;
            }
        }
    }
    EXPECT_EQ(matched, static_cast<int>(ScenarioQuestions().size()));
}

}  // namespace

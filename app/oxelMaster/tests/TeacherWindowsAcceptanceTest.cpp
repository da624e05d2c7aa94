// The acceptance scenario with the teacher at the windows and the program's TCP receiver on:
// the test typed in the editors, the profile made in the profiles' editor and the assignment
// with "Назначить..."; the student, a second run of the test program, logs on over TCP, takes
// the test through the views, finishes and sees the mark the profile's scale gives, and the
// teacher's side reads his result with GETPROGRESS.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/oxelMaster/tests/AcceptanceScenario.h"
#include "app/oxelMaster/tests/StudentRole.h"
#include "app/oxelMaster/tests/TeacherWindowsRoad.h"
#include "kernel/tests/KernelFixture.h"
#include "mod/oxelBase/SessionRecords.h"
#include "mod/oxelClients/TestClient.h"
#include "mod/oxelWorkspace/Workspace.h"
#include "serverUi/tests/StartUpTestSupport.h"
#include "testing/UiTestEnvironment.h"

namespace {

constexpr char kGroup[] = "Группа 10Б";
constexpr int kStudentLimitMs = 45000;

class TeacherWindowsAcceptanceTest : public TUiTest {
protected:
    void SetUp() override
    {
        TUiTest::SetUp();
        KeepEngineLocksForTheProcess();
        std::filesystem::create_directory(place_.dir.File("student"));
    }

    TMasterPlace place_;
    TTeacherFolders folders_{place_.dir};
};

}  // namespace

TEST_F(TeacherWindowsAcceptanceTest, TheStudentTakesOverTcpTheTestTypedInTheWindows)
{
    uint16_t port = 0;
    const std::unique_ptr<TTeacherWindowsRoad> road = StartRoadOnFreePort(
        [&](uint16_t picked) {
            return place_.Configure(TcpMasterConfiguration(place_.Store(), picked));
        },
        &port);
    std::vector<TRoadStudent> students = {{"Сидоров", "Семён", "пароль-10б", 0}};
    road->MakeGroup(kGroup, students);
    const TID testID = road->CreateTest(kScenarioTestName);
    ToxTestEditorForm& editor = road->OpenTest(testID);
    road->TypeQuestions(editor, ScenarioRoadQuestions());
    road->AddProfile(editor, ScenarioRoadProfile());
    const TID task = road->Assign(testID, kGroup, ScenarioProfile().Title);
    ToxTestClient teacher(Workspace().Transmitter(), task);
    WhenTheTaskAnswers([&] {
        ToxWorkProgress none;
        return teacher.GetProgress(none, 0);
    });

    TStudentStart start = RoadStudentStart(place_.dir.File("student"), students[0], kGroup);
    start.ServerAddress = Format("127.0.0.1:%d", port);
    const TStormKeyText& key = KernelTestServerKey();
    start.KeyLines = {"Key.N=" + key.N, "Key.E=" + key.E};
    const TStudentRun run = RunStudent(start, kStudentLimitMs);
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_NE(run.Output.find(ScenarioResultLine()), std::string::npos) << run.Output;

    ToxWorkProgress progress;
    teacher.GetProgress(progress, 0);
    const ToxRespondent* respondent = progress.FindRespondent(students[0].SID);
    ASSERT_NE(respondent, nullptr);
    EXPECT_TRUE(respondent->Finished);
    EXPECT_NEAR(respondent->GetPartRight(), kScenarioPartRight, 1e-4);
    EXPECT_EQ(respondent->Mark, kScenarioMark);
}

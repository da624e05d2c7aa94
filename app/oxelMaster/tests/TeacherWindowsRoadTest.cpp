// The teacher's road through the windows on a fresh data folder with the acceptance scenario,
// proved in the test's own process: the stored test holds the questions as typed, the task
// carries exactly the profile made in the profiles' editor, and a student over the in-process
// bus gets the mark its scale gives.

#include "app/oxelMaster/tests/TeacherWindowsRoad.h"

#include <gtest/gtest.h>

#include "app/oxelMaster/tests/AcceptanceScenario.h"
#include "app/oxelMaster/tests/ScenarioContent.h"

#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/PaperQuestion.h"
#include "mod/oxelBase/QuestionState.h"
#include "mod/oxelBase/SessionRecords.h"
#include "mod/oxelBase/TestQuestion.h"
#include "mod/oxelBase/StudentResults.h"
#include "mod/oxelBase/TaskDescriptors.h"
#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelBaseEditors/TestEditorForm.h"
#include "mod/oxelClients/StorageClient.h"
#include "mod/oxelClients/TaskClient.h"
#include "mod/oxelClients/TestClient.h"
#include "mod/oxelTools/NavigatorForm.h"
#include "mod/oxelWorkspace/Workspace.h"
#include "serverUi/tests/StartUpTestSupport.h"
#include "tech/bag/Bag.h"
#include "testing/UiTestEnvironment.h"

namespace {

class TeacherWindowsRoadTest : public TUiTest {
protected:
    void SetUp() override
    {
        TUiTest::SetUp();
        KeepEngineLocksForTheProcess();
    }

    TMasterPlace place_;
    TTeacherFolders folders_{place_.dir};
};

// The student's answer to his copy of a question: the right answer as the teacher's side
// shows it where the scenario answers right, else the scenario's options found by their text
// (only a choice is answered wrong).
std::string ScenarioAnswer(const TQuestion& copy, ToxTestClient& teacher, TSID student, int ordinal)
{
    const auto& paper = dynamic_cast<const TPaperQuestion&>(copy);
    const std::string text = paper.GetQuestion().GetPlainText();
    for (const TScenarioQuestion& s : ScenarioQuestions()) {
        if (s.Text != text)
            continue;
        if (s.Given == s.Right && s.GivenText == s.RightText)
            return WriteObjectToString(*teacher.GetUserQuestion(student, ordinal).RightAnswer);
        const auto& choice = dynamic_cast<const TTestQuestion&>(copy);
        TTestQuestionState given;
        for (int g : s.Given)
            for (int i = 0; i < choice.GetAnswerCount(); ++i)
                if (choice.GetAnswers(i).GetPaper().GetPlainText() ==
                    s.Items.at(static_cast<size_t>(g)))
                    given.AddAnswer(i);
        return WriteObjectToString(given);
    }
    throw Exception("no scenario question \"" + text + "\"");
}

}  // namespace

TEST_F(TeacherWindowsRoadTest, TheTestTypedInTheEditorsIsTakenWithTheProfileMade)
{
    const std::unique_ptr<TTeacherWindowsRoad> road = StartRoadOnFreePort([&](uint16_t port) {
        return place_.Configure(MasterConfiguration(place_.Store(), {}, port));
    });
    std::vector<TRoadStudent> students = {{"Иванов", "Иван", "ivanov", 0},
                                          {"Петров", "Петр", "petrov", 0}};
    road->MakeGroup("Группа 1", students);

    const TID testID = road->CreateTest(kScenarioTestName);
    ToxTestEditorForm& editor = road->OpenTest(testID);
    road->TypeQuestions(editor, ScenarioRoadQuestions());
    road->AddProfile(editor, ScenarioRoadProfile());
    const TID task = road->Assign(testID, "Группа 1", ScenarioProfile().Title);
    ASSERT_GT(task, 0);

    // The stored test holds the questions as typed: as the scenario's content makes them.
    const auto stored = StorageClient().FindTypedObject<ToxTest>(testID);
    const std::vector<TScenarioQuestion>& scenario = ScenarioQuestions();
    ASSERT_EQ(stored->GetSection().GetQuestionCount(), static_cast<int>(scenario.size()));
    for (size_t i = 0; i < scenario.size(); ++i)
        EXPECT_EQ(
            RoadText(DescribeQuestion(stored->GetSection().GetQuestions(static_cast<int>(i)))),
            RoadText(DescribeQuestion(*ScenarioQuestionObject(scenario[i]))));

    // The test's collection holds the profile as made, and the task carries exactly it.
    const TID profilesID =
        StorageClient().IDByName(testID, ToxTestProfileCollection::GetStandardName());
    const auto profiles = StorageClient().FindTypedObject<ToxTestProfileCollection>(profilesID);
    ASSERT_EQ(profiles->GetProfileCount(), 1);
    EXPECT_TRUE(SameStorableObjects(*profiles->GetProfile(0), *ScenarioProfileObject()));
    ToxTestClient teacher(Workspace().Transmitter(), task);
    bool mayChange = false;
    const std::unique_ptr<ToxTestProfile> taskProfile =
        WhenTheTaskAnswers([&] { return teacher.GetProfile(mayChange); });
    EXPECT_TRUE(SameStorableObjects(*taskProfile, *profiles->GetProfile(0)));

    // A student of the group over the in-process bus: the task is his, and he answers as the
    // scenario says.
    const std::unique_ptr<TTransmitter> line =
        TTransmitter::CreateMatching("*", {}, "Группа 1\\Иванов", students[0].Password, true);
    ToxTaskClient studentTasks(*line);
    const std::unique_ptr<TTaskDescriptorList> mine = studentTasks.ListTasks(true);
    ASSERT_EQ(mine->GetTaskCount(), 1);
    EXPECT_EQ(mine->GetTasks(0).TaskID, task);
    EXPECT_EQ(mine->GetTasks(0).TestName, kScenarioTestName);
    ToxTestClient student(*line, task);
    EXPECT_EQ(student.QueryTestSessionStatus(), 0);
    student.RegisterRespondent();
    std::vector<std::unique_ptr<TQuestion>> questions;
    student.GetQuestions(questions);
    ASSERT_EQ(questions.size(), scenario.size());
    for (int i = 0; i < static_cast<int>(questions.size()); ++i) {
        TFastStringStream answer(ScenarioAnswer(*questions[i], teacher, students[0].SID, i));
        TDateTime left = 0;
        float overall = 0;
        float part = 0;
        student.SetAnswer(i, answer, left, overall, part);
    }
    student.FinishWork();
    ToxStudentSessionResult result;
    student.GetStudentSessionResult(result);
    EXPECT_NEAR(result.PartRight, kScenarioPartRight, 1e-4);
    EXPECT_EQ(result.Mark, kScenarioMark);

    // The teacher's side sees him finished with that mark.
    ToxWorkProgress progress;
    teacher.GetProgress(progress, 0);
    ASSERT_EQ(progress.GetRespondentCount(), 1);
    const ToxRespondent& done = progress.GetRespondents(0);
    EXPECT_EQ(done.SID, students[0].SID);
    EXPECT_TRUE(done.Finished);
    EXPECT_EQ(done.Mark, kScenarioMark);
    EXPECT_NEAR(done.GetPartRight(), kScenarioPartRight, 1e-4);
}

// Another program may take the port found free before the program binds it: the program then
// refuses to start, and the road starts again on another port, on the same data folder.
TEST_F(TeacherWindowsRoadTest, ARoadWhosePortWasTakenStartsOnAnother)
{
    const THeldPort taken;
    int picks = 0;
    uint16_t port = 0;
    const std::unique_ptr<TTeacherWindowsRoad> road = StartRoadOnFreePort(
        [&](uint16_t picked) {
            return place_.Configure(MasterConfiguration(place_.Store(), {}, picked));
        },
        &port, [&] { return ++picks == 1 ? taken.Port() : PickFreePort(); });
    // Busy machines take ports too: at least one pick after the held one.
    EXPECT_GE(picks, 2);
    EXPECT_NE(port, taken.Port());
    EXPECT_TRUE(road->Navigator().isVisible());
}

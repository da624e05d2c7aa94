// A new site from nothing but the program: its setup makes the configuration and prints the
// first logon and a workstation's lines; the supervisor logs on, makes a group and a student in
// the user manager, loads a kvz file, assigns the test; a workstation configured from the
// printed lines takes it over TCP; the live view shows the answers, the task is archived and
// the results viewer shows the student's result. No SQL, and no file written by the test but
// the workstation's configuration.

#include <gtest/gtest.h>

#include <QApplication>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/oxelMaster/tests/AcceptanceScenario.h"
#include "app/oxelMaster/tests/ScenarioContent.h"
#include "app/oxelMaster/tests/StudentRole.h"
#include "app/oxelMaster/tests/TeacherWindowsRoad.h"
#include "kernel/tests/KernelFixture.h"
#include "mod/kvz/KvzReader.h"
#include "mod/kvz/KvzWriter.h"
#include "mod/oxelBase/CommandBases.h"
#include "mod/oxelBase/SessionRecords.h"
#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelResults/ArchiveLayouts.h"
#include "mod/oxelResultsUi/ArcViewerForm.h"
#include "mod/oxelResultsUi/TestTeacherForm.h"
#include "server/Host.h"
#include "server/NetKeySetup.h"
#include "server/SeedContent.h"
#include "serverUi/tests/StartUpTestSupport.h"
#include "tech/core/ProcessUtils.h"
#include "tech/bag/Bag.h"
#include "tech/core/Streams.h"
#include "tech/core/IniFile.h"
#include "testing/ArchiveFixture.h"
#include "testing/EnvOverride.h"
#include "testing/UiTestEnvironment.h"

namespace {

constexpr char kRoadGroup[] = "10А";
constexpr int kRoadStudentLimitMs = 45000;

// The scenario's test with its profile, as a teacher brings it from another site.
const std::string kRoadTestFile = std::string(OX_TEST_DATA_DIR) + "/" + kScenarioTestName + ".kvz";

// The value after "key=" on a line of text.
std::string LineValue(const std::string& text, const std::string& key)
{
    const size_t at = text.find("\n" + key + "=");
    if (at == std::string::npos)
        return {};
    const size_t from = at + key.size() + 2;
    return text.substr(from, text.find('\n', from) - from);
}

class FreshSiteRoadTest : public TUiTest {
protected:
    void SetUp() override
    {
        TUiTest::SetUp();
        KeepEngineLocksForTheProcess();
        std::filesystem::create_directory(dir_.File("student"));
    }

    // The program's own setup on the teacher's folders; what it printed.
    std::string RunSetup(uint16_t port)
    {
        TFastMemoryStream input, output;
        const int code =
            ExecuteWithPipes(OX_MASTER_PROGRAM, {"-setup", "-port=" + std::to_string(port)}, input,
                             output, kRoadWaitMs);
        EXPECT_EQ(code, 0) << output.ToString();
        return output.ToString();
    }

    // What the server's setup on port printed, and what the workstation's own setup made of
    // the switches of the run command it printed.
    struct TWorkstationSetUp {
        std::string Printed;
        std::vector<std::string> Switches;  // "-setup" and the printed ones
        std::string Folder;                 // the workstation's data folder
        int Code = -1;
        std::string Output;
    };
    TWorkstationSetUp SetUpWorkstationFromTheServersLine(uint16_t port)
    {
        TWorkstationSetUp setUp;
        setUp.Printed = RunSetup(port);
        const std::string& printed = setUp.Printed;
        const std::string prefix = std::string("\n") + kRunCommand + " ";
        const size_t line = printed.find(prefix);
        if (line == std::string::npos)
            return setUp;
        const size_t from = line + prefix.size();
        setUp.Switches = {"-setup"};
        std::istringstream words(printed.substr(from, printed.find('\n', from) - from));
        for (std::string word; words >> word;)
            setUp.Switches.push_back(word);
        if (setUp.Switches.size() != 3)
            return setUp;
        // Tests stay on the loopback address: the printed one is the machine's own.
        std::vector<std::string> switches = setUp.Switches;
        switches[1] = "-workstation=127.0.0.1:" + std::to_string(port);
        // The workstation's data folder is empty: nothing of the server's is there.
        setUp.Folder = dir_.File("workstation-" + std::to_string(port));
        std::filesystem::create_directory(setUp.Folder);
        std::filesystem::permissions(setUp.Folder, std::filesystem::perms::owner_all);
        TEnvOverride xdg("XDG_DATA_HOME", setUp.Folder.c_str());
        TFastMemoryStream input, output;
        setUp.Code = ExecuteWithPipes(OX_MASTER_PROGRAM, switches, input, output, kRoadWaitMs);
        setUp.Output = output.ToString();
        return setUp;
    }

    TTempDir dir_;
    TTeacherFolders folders_{dir_};
};

// The file the road loads holds the scenario: its questions and its profile. With
// OX_WRITE_ROAD_TEST set the file is written anew from the scenario first.
TEST(FreshSiteRoadFile, HoldsTheScenarioWithItsProfile)
{
    if (std::getenv("OX_WRITE_ROAD_TEST")) {
        auto test = std::make_unique<ToxTest>();
        for (const TScenarioQuestion& q : ScenarioQuestions())
            test->GetSection().AddQuestion(ScenarioQuestionObject(q));
        auto profiles = std::make_unique<ToxTestProfileCollection>();
        profiles->AddProfile(*ScenarioProfileObject());
        ExportTestToFile(ToxTestDocument(std::move(test), std::move(profiles)), kRoadTestFile, 0);
    }
    const std::unique_ptr<ToxTestDocument> document = ImportTestFromFile(kRoadTestFile);
    const std::vector<TScenarioQuestion>& scenario = ScenarioQuestions();
    const ToxSection& section = document->Test().GetSection();
    ASSERT_EQ(section.GetQuestionCount(), static_cast<int>(scenario.size()));
    for (size_t i = 0; i < scenario.size(); ++i)
        EXPECT_EQ(RoadText(DescribeQuestion(section.GetQuestions(static_cast<int>(i)))),
                  RoadText(DescribeQuestion(*ScenarioQuestionObject(scenario[i]))));
    ASSERT_EQ(document->Profiles().GetProfileCount(), 1);
    EXPECT_TRUE(SameStorableObjects(*document->Profiles().GetProfile(0), *ScenarioProfileObject()));
}

TEST_F(FreshSiteRoadTest, ANewSiteWorksFromTheWindowsAlone)
{
    const std::string config = std::string(std::getenv("XDG_DATA_HOME")) + "/oxel/oxelMaster.ini";
    std::string printed;
    uint16_t port = 0;
    // Another program may take the port before the program binds it: then the setup is run
    // again with the next, as the program's message tells the administrator.
    const std::unique_ptr<TTeacherWindowsRoad> road = StartRoadOnFreePort(
        [&](uint16_t picked) {
            printed = RunSetup(picked);
            return config;
        },
        &port);
    // The first logon as the setup names it is the road's.
    EXPECT_NE(printed.find(std::string("пользователь \"") + kSupervisorLastName + "\", группа \"" +
                           kAdministratorsGroupName + "\""),
              std::string::npos)
        << printed;
    const size_t block = printed.find("\n[Subsystems]");
    ASSERT_NE(block, std::string::npos) << printed;
    std::string workstation = printed.substr(block + 1);
    // Tests stay on the loopback address: the printed one is the machine's own.
    const std::string address = LineValue("\n" + workstation, "KernelAddress");
    ASSERT_EQ(address.substr(address.find(':')), ":" + std::to_string(port)) << printed;
    workstation.replace(workstation.find(address), address.size(),
                        "127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(std::filesystem::exists(config));

    std::vector<TRoadStudent> students = {{"Сидоров", "Семён", "пароль-10а", 0}};
    road->MakeGroupInUserManager(kRoadGroup, students);
    const TID testID = road->ImportTest(kRoadTestFile);
    std::vector<std::string> offered;
    const TID task = road->Assign(testID, kRoadGroup, ScenarioProfile().Title, &offered);
    // Service accounts are no students.
    EXPECT_EQ(std::count(offered.begin(), offered.end(), "Службы"), 0)
        << ::testing::PrintToString(offered);

    TStudentStart start = RoadStudentStart(dir_.File("student"), students[0], kRoadGroup);
    start.Configuration = workstation;
    const TStudentRun run = RunStudent(start, kRoadStudentLimitMs);
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_NE(run.Output.find(ScenarioResultLine()), std::string::npos) << run.Output;

    ToxTestTeacherForm& live = road->OpenLiveView(task);
    const ToxRespondent* respondent = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            respondent = live.Monitor().Progress().FindRespondent(students[0].SID);
            return respondent && respondent->Finished;
        },
        kRoadWaitMs));
    EXPECT_NEAR(respondent->GetPartRight(), kScenarioPartRight, 1e-4);
    EXPECT_EQ(respondent->Mark, kScenarioMark);

    const TID work = road->Archive(live);
    TArcViewerForm& results = road->ViewResults(work);
    ASSERT_EQ(results.Container().Headers.size(), 1u);
    const auto layouts = BuildDefaultLayouts();
    const std::string cells = arc_fixture::ReportCells(
        results.Container(), dynamic_cast<const TReportArchiveProcessorLayout&>(*layouts[0]));
    // His row: name, the diagram's empty cell, the weighted part right and the mark.
    EXPECT_NE(cells.find("Сидоров С.\t\t80.00 \t" + std::string(kScenarioMark)), std::string::npos)
        << cells;
}

// A new school's workstation from nothing but the line the server's setup printed: the run
// command's switches, given to the workstation's own setup on an empty data folder, write a
// workstation's file that names the server and holds no private key; the workstation's
// program on it reaches the server over TCP and a student logs on.
TEST_F(FreshSiteRoadTest, ANewWorkstationIsSetUpFromTheServersLineAlone)
{
    const std::string server = std::string(std::getenv("XDG_DATA_HOME")) + "/oxel/oxelMaster.ini";
    TWorkstationSetUp setUp;
    uint16_t port = 0;
    // Another program may take the port before the server binds it: then both setups are run
    // again with the next, the workstation's in another empty folder.
    const std::unique_ptr<TTeacherWindowsRoad> road = StartRoadOnFreePort(
        [&](uint16_t picked) {
            setUp = SetUpWorkstationFromTheServersLine(picked);
            return server;
        },
        &port);
    const std::vector<std::string>& switches = setUp.Switches;
    ASSERT_EQ(switches.size(), 3u) << setUp.Printed;
    ASSERT_EQ(switches[1].substr(0, switches[1].find('=') + 1), "-workstation=") << setUp.Printed;
    ASSERT_EQ(switches[1].substr(switches[1].rfind(':')), ":" + std::to_string(port))
        << setUp.Printed;
    const std::vector<std::string> serverKey = NetReceiverPublicKeyLines(server);
    ASSERT_EQ(setUp.Code, 0) << setUp.Output;
    EXPECT_EQ(setUp.Output.rfind("Рабочее место: ", 0), 0u) << setUp.Output;
    const std::string file = setUp.Folder + "/oxel/oxelMaster.ini";
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(setUp.Folder + "/oxel"),
                            std::filesystem::directory_iterator()),
              1)
        << "a workstation's setup makes its file and nothing else";
    const TIniFile ini(file);
    EXPECT_TRUE(ini.Problems().empty());
    for (const char* subsystem : {"Kernel", "LogonProxy", "Node"})
        EXPECT_EQ(ini.ReadString("Subsystems", subsystem, ""), "0") << subsystem;
    EXPECT_EQ(ini.ReadString("Logon", "KernelAddress", ""), "127.0.0.1:" + std::to_string(port));
    EXPECT_EQ("Key.N=" + ini.ReadString("Connection", "Key.N", ""), serverKey[0]);
    EXPECT_EQ("Key.E=" + ini.ReadString("Connection", "Key.E", ""), serverKey[1]);
    for (const char* item : {"Key.P", "Key.Q", "Key.DP", "Key.DQ", "Key.C"})
        EXPECT_FALSE(ini.ValueExists("NetReceiver", item)) << item;

    std::vector<TRoadStudent> students = {{"Петров", "Пётр", "пароль-7б", 0}};
    road->MakeGroup("7Б", students);
    TStudentStart start = RoadStudentStart(dir_.File("student"), students[0], "7Б");
    start.TaskName.clear();
    start.Configuration = ReadTextFile(file);
    const TStudentRun run = RunStudent(start, kRoadStudentLimitMs);
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_NE(run.Output.find("STUDENT LOGGED ON Петров"), std::string::npos) << run.Output;
}

}  // namespace

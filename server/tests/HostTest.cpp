// The program's start-up and shutdown around the server.

#include "server/Host.h"

#include <cstdio>
#include <thread>

#include "server/SeedContent.h"
#include "server/Server.h"
#include "server/tests/ServerTestSupport.h"
#include "tech/core/Event.h"
#include "tech/core/ProcessUtils.h"
#include "tech/core/Streams.h"

namespace {

constexpr char kChildConfigVariable[] = "OX_HOST_CHILD_CONFIG";

// Runs the host as a second process (this test program, with only HostChild selected) and
// returns what it printed.
std::string RunHostInChild(const std::string& config)
{
    TEnvOverride env(kChildConfigVariable, config.c_str());
    TFastMemoryStream input, output;
    ExecuteWithPipes(GetProgramFileName(), {"--gtest_filter=HostChild.Run"}, input, output, 30000);
    const std::string text = output.ToString();
    const size_t at = text.find("host-result:");
    return at == std::string::npos ? "no answer" : text.substr(at, text.find('\n', at) - at);
}

TEST(HostChild, Run)
{
    const char* config = std::getenv(kChildConfigVariable);
    if (!config)
        GTEST_SKIP() << "runs only as the second process of HostTest";
    THostOptions options;
    options.ConfigFileName = config;
    std::string reported;
    options.Report = [&](const std::string& text) { reported += text; };
    TEvent stop(true, true);  // a started server would stop at once
    options.StopEvent = &stop;
    const int code = RunServerHost(options);
    std::printf("host-result:%d:%s\n", code, reported.c_str());
    std::fflush(stdout);
}

class HostTest : public ServerFixture {};

TEST_F(HostTest, FirstRunMakesTheDatabaseAndServesUntilStopped)
{
    const std::string config = dir.File("oxelMaster.ini");
    WriteTextFile(config, "[Datastore]\nLocation=" + Store() + "\n[Subsystems]\nKernel=1\n");
    ASSERT_FALSE(std::filesystem::exists(Database()));

    TEvent stop(true, false);
    THostOptions options;
    options.ConfigFileName = config;
    options.StopEvent = &stop;
    std::vector<std::string> reports;
    options.Report = [&](const std::string& text) { reports.push_back(text); };
    std::string reply, second;
    bool running = false;
    options.OnStarted = [&](TServer& server) {
        running = server.Kernel() != nullptr && std::filesystem::exists(Store() + "/.run");
        reply = Call(*Client(), -13, "NOSUCH");
        // Another process on the same data folder stops at its lock.
        second = RunHostInChild(config);
        stop.SetEvent();
    };
    EXPECT_EQ(RunServerHost(options), 0);
    EXPECT_TRUE(running);
    EXPECT_EQ(reply, kUnknownCommand);
    EXPECT_EQ(second, "host-result:1:Программа уже работает с папкой данных \"" + Store() + "\".");
    // The template was copied; the run indicator went with the run; the lock file stays.
    EXPECT_TRUE(std::filesystem::exists(Database()));
    EXPECT_FALSE(std::filesystem::exists(Store() + "/.run"));
    EXPECT_TRUE(std::filesystem::exists(Store() + "/.lock"));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "Сервер работает, папка данных \"" + Store() + "\".");

    // The data folder is free again; a left-over run indicator is reported once.
    WriteTextFile(Store() + "/.run", "");
    EXPECT_EQ(RunHostInChild(config), std::string("host-result:0:") + kUncleanEndWarning +
                                          "Сервер работает, папка данных \"" + Store() + "\".");
    EXPECT_FALSE(std::filesystem::exists(Store() + "/.run"));
}

TEST_F(HostTest, FailedStartIsReportedAndReleasesTheFolder)
{
    const std::string config = dir.File("oxelMaster.ini");
    WriteTextFile(config,
                  "[Datastore]\nLocation=" + Store() + "\n[Subsystems]\nKernel=1\nLogonProxy=1\n");
    THostOptions options;
    options.ConfigFileName = config;
    std::string reported;
    options.Report = [&](const std::string& text) { reported += text; };
    EXPECT_EQ(RunServerHost(options), 1);
    EXPECT_EQ(reported, "Server init error: The logon proxy is not available in this program.");
    EXPECT_FALSE(std::filesystem::exists(Store() + "/.run"));
    TDatastore again(config);
    EXPECT_TRUE(again.TryLock());
}

TEST_F(HostTest, RunIndicatorLinkIsReplacedNeverFollowed)
{
    const std::string config = dir.File("oxelMaster.ini");
    WriteTextFile(config,
                  "[Datastore]\nLocation=" + Store() + "\n[Subsystems]\nKernel=1\nLogonProxy=1\n");
    WriteTextFile(dir.File("victim.txt"), "keep");
    std::filesystem::create_symlink(dir.File("victim.txt"), Store() + "/.run");
    THostOptions options;
    options.ConfigFileName = config;
    std::string reported;
    options.Report = [&](const std::string& text) { reported += text; };
    EXPECT_EQ(RunServerHost(options), 1);
    EXPECT_EQ(reported.rfind(kUncleanEndWarning, 0), 0u) << reported;
    EXPECT_EQ(ReadTextFile(dir.File("victim.txt")), "keep");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(Store() + "/.run")));
}

TEST_F(HostTest, RelativeDataFolderIsOneFolderForLockAndServer)
{
    // Started from a folder deeper than the program's, so that the relative name would lead
    // somewhere else from there.
    const std::string relative =
        std::filesystem::relative(Store(), GetProgramFolder()).string();
    const std::string start = dir.File("a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p");
    std::filesystem::create_directories(start);
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(start);
    const std::string config = dir.File("oxelMaster.ini");
    WriteTextFile(config, "[Datastore]\nLocation=" + relative + "\n[Subsystems]\nKernel=1\n");
    TEvent stop(true, true);
    THostOptions options;
    options.ConfigFileName = config;
    options.StopEvent = &stop;
    options.Report = [](const std::string&) {};
    const int code = RunServerHost(options);
    std::filesystem::current_path(before);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(std::filesystem::exists(Store() + "/.lock"));
    EXPECT_TRUE(std::filesystem::exists(Database()));
    EXPECT_TRUE(std::filesystem::is_directory(Store() + "/tmp"));
    EXPECT_FALSE(std::filesystem::exists(start + "/" + relative));
}

TEST_F(HostTest, CustomDatabaseIsNeverMadeFromTheTemplate)
{
    const std::string config = dir.File("oxelMaster.ini");
    WriteTextFile(config, "[Datastore]\nLocation=" + Store() +
                              "\n[Database]\nDBPath=" + dir.File("elsewhere.oxeldb") + "\n");
    SetDatastore(std::make_unique<TDatastore>(config));
    EnsureDatabaseFromTemplate(dir.File("no-template"));
    EXPECT_FALSE(std::filesystem::exists(dir.File("elsewhere.oxeldb")));

    WriteTextFile(config, "[Datastore]\nLocation=" + Store() + "\n");
    SetDatastore(std::make_unique<TDatastore>(config));
    try {
        EnsureDatabaseFromTemplate(dir.File("no-template"));
        ADD_FAILURE() << "copied";
    } catch (const Exception& e) {
        const std::string prefix =
            "Can't copy \"" + dir.File("no-template") + "\" to \"" + Database() + "\": ";
        EXPECT_EQ(e.Message().rfind(prefix, 0), 0u) << e.Message();
    }
    EXPECT_FALSE(std::filesystem::exists(Database()));
}

TEST_F(HostTest, DefaultConfigurationIsWrittenOnce)
{
    TEnvOverride xdg("XDG_DATA_HOME", dir.File("xdg").c_str());
    const std::string beside = ChangeFileExt(GetProgramFileName(), ".ini");
    ASSERT_FALSE(std::filesystem::exists(beside)) << "a configuration beside the test program";
    const std::string file = ResolveConfigFile("");
    EXPECT_EQ(file, dir.File("xdg/oxel/") + ExtractFileName(beside));
    EXPECT_EQ(ReadTextFile(file), DefaultConfiguration());
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    WriteTextFile(file, "[Subsystems]\n");
    EXPECT_EQ(ResolveConfigFile(""), file);
    EXPECT_EQ(ReadTextFile(file), "[Subsystems]\n") << "never written over";
    EXPECT_EQ(ResolveConfigFile("/given.ini"), "/given.ini");
}

}  // namespace

// The program itself, started by the test with a fresh home and XDG folders and automatic
// logon: two starts on one folder, the session's end by signal, a killed program started
// again, a start without a display, and a start on a port another program took after its pick.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include "kernel/tests/KernelFixture.h"
#include "server/Host.h"
#include "server/tests/ServerProcess.h"
#include "serverUi/InstanceChannel.h"
#include "serverUi/tests/StartUpTestSupport.h"
#include "tech/core/Event.h"
#include "tech/core/FileUtils.h"
#include "tech/storm/tests/StormReceiverPort.h"
#include "tech/storm/tests/StormTestClient.h"
#include "testing/EnvOverride.h"
#include "testing/Sanitizers.h"

namespace {

constexpr int64_t kStartLimitMs = 120000;
constexpr char kHandOverLine[] = "Another start on this data folder brought the window forward.";

class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!SeedPassword("SupervisorPassword").empty())
            GTEST_SKIP() << "the build gave the supervisor a password";
        if (std::filesystem::exists(ChangeFileExt(OX_MASTER_PROGRAM, ".ini")))
            GTEST_SKIP() << "a configuration file lies beside " << OX_MASTER_PROGRAM;
        for (const char* folder : {"home", "data", "config", "cache", "run"}) {
            std::filesystem::create_directory(place_.dir.File(folder));
            std::filesystem::permissions(place_.dir.File(folder),
                                         std::filesystem::perms::owner_all);
        }
        Configure(PickFreePort());
        // The environment, as a desktop session gives it but with the windows invisible.
        const std::string runtime = place_.dir.File("run");
        start_.Program = OX_MASTER_PROGRAM;
        start_.Arguments = {"-log"};
        start_.Environment = {{"HOME", place_.dir.File("home")},
                              {"XDG_DATA_HOME", place_.dir.File("data")},
                              {"XDG_CONFIG_HOME", place_.dir.File("config")},
                              {"XDG_CACHE_HOME", place_.dir.File("cache")},
                              {"XDG_RUNTIME_DIR", runtime},
                              {"QT_QPA_PLATFORM", "offscreen"},
                              {"DISPLAY", std::nullopt},
                              {"WAYLAND_DISPLAY", std::nullopt}};
        runtimeVariable_ = std::make_unique<TEnvOverride>("XDG_RUNTIME_DIR", runtime.c_str());
    }

    // The configuration the program finds in its per-user data folder; the TCP receiver on
    // port with a key of the tests'.
    void Configure(uint16_t port)
    {
        std::string text = MasterConfiguration(place_.Store(), "AutoLogon=1\n", port);
        for (const std::string& line : KernelTestServerKey().PrivateLines())
            text += line + "\n";
        std::filesystem::create_directories(place_.dir.File("data/oxel"));
        WriteServerConfiguration(place_.dir.File("data/oxel/oxelMaster.ini"), text);
    }
    // A start that does not get as far as the TCP port.
    std::unique_ptr<TServerProcess> Start(const std::string& output,
                                          const std::vector<std::string>& extra = {})
    {
        TProcessStart start = start_;
        start.Output = place_.dir.File(output);
        start.Arguments.insert(start.Arguments.end(), extra.begin(), extra.end());
        return std::make_unique<TServerProcess>(start);
    }
    // A start that serves on the TCP port, up once ready(): on a port pick gives, again on
    // another when that was taken meanwhile. Any other failure to start is thrown at once.
    std::unique_ptr<TServerProcess>
    StartServing(const std::string& output, const std::function<bool()>& ready,
                 const std::vector<std::string>& extra = {},
                 const std::function<uint16_t()>& pick = PickFreePort)
    {
        return OnFreePort(
            [&](uint16_t port) {
                Configure(port);
                const TProgramSays says({place_.dir.File(output), LogFile()});
                std::unique_ptr<TServerProcess> program = Start(output, extra);
                AwaitStart(*program, port, says, ready);
                return program;
            },
            pick);
    }
    // With windows: up once they are made; the server alone: once it says it serves.
    std::unique_ptr<TServerProcess> StartWindows(const std::string& output,
                                                 const std::vector<std::string>& extra = {})
    {
        return StartServing(
            output, [&] { return WindowsMade(); }, extra);
    }
    std::unique_ptr<TServerProcess> StartServer(const std::string& output)
    {
        return StartServing(output, [this, output] { return Serves(output); }, {"-server"});
    }
    bool Serves(const std::string& output) const
    {
        return Output(output).find("Сервер работает") != std::string::npos;
    }
    std::string Output(const std::string& output) const
    {
        return std::filesystem::exists(place_.dir.File(output))
                   ? ReadTextFile(place_.dir.File(output))
                   : std::string();
    }
    std::string LogFile() const { return place_.Store() + "/oxelMaster.log"; }
    std::string Log() const
    {
        return std::filesystem::exists(LogFile()) ? ReadTextFile(LogFile()) : std::string();
    }
    // Waits until done() or the limit; false when the process ended first.
    static bool WaitFor(TServerProcess& process, const std::function<bool()>& done)
    {
        const int64_t end = MonotonicMs() + kStartLimitMs;
        while (!done() && process.Running() && MonotonicMs() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return done();
    }
    // The program with windows has made its windows once its instance socket listens.
    bool WindowsMade() const { return std::filesystem::exists(InstanceSocketName(place_.Store())); }
    bool WindowsUp(TServerProcess& process) const
    {
        return WaitFor(process, [&] { return WindowsMade(); });
    }
    // Its message loop runs once it has answered a hand-over; the automatic logon, posted
    // when the main window was shown, has run before.
    bool LoopRuns(TServerProcess& process) const
    {
        const auto answered = [&] { return Log().find(kHandOverLine) != std::string::npos; };
        return WindowsUp(process) && HandOverToFirstInstance(place_.Store(), 5000) &&
               WaitFor(process, answered);
    }
    std::string ClientLog() const
    {
        const std::string file = place_.dir.File("data/oxel/client.log");
        return std::filesystem::exists(file) ? ReadTextFile(file) : std::string();
    }
    static int ExitCode(TServerProcess& process)
    {
        const std::optional<int> status = process.Wait(std::chrono::milliseconds(kStartLimitMs));
        if (!status)
            return -1;
        return WIFEXITED(*status) ? WEXITSTATUS(*status) : 1000 + WTERMSIG(*status);
    }
    bool RunIndicator() const { return std::filesystem::exists(place_.RunIndicator()); }

    TMasterPlace place_;
    TProcessStart start_;
    std::unique_ptr<TEnvOverride> runtimeVariable_;
};

TEST_F(ProcessTest, ASecondStartHandsOverToTheFirstAndEndsSilently)
{
    const auto first = StartWindows("first.txt");
    const auto second = Start("second.txt");
    EXPECT_EQ(ExitCode(*second), 0);
    EXPECT_EQ(Output("second.txt"), "");
    EXPECT_TRUE(first->Running());
    EXPECT_TRUE(RunIndicator());
    EXPECT_TRUE(WaitFor(*first, [&] { return Log().find(kHandOverLine) != std::string::npos; }))
        << Log();

    // The server alone keeps its message and its code.
    const auto server = Start("server.txt", {"-server"});
    EXPECT_EQ(ExitCode(*server), 1);
    EXPECT_NE(Output("server.txt").find("Программа уже работает с папкой данных"),
              std::string::npos)
        << Output("server.txt");

    first->Signal(SIGTERM);
    EXPECT_EQ(ExitCode(*first), 0) << Output("first.txt");
    EXPECT_FALSE(RunIndicator());
}

// A runtime folder too long for a socket's path: the second start still finds the first, and a
// name someone else took first under the temporary folder stops neither.
TEST_F(ProcessTest, ASecondStartFindsTheFirstBehindARuntimeFolderTooLongForASocket)
{
    const std::string runtime = place_.dir.File(std::string(80, 'r'));
    std::filesystem::create_directory(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    const std::string tmp = place_.dir.File("tmp");
    std::filesystem::create_directory(tmp);
    WriteTextFile(tmp + Format("/oxel-%u", static_cast<unsigned>(::geteuid())), "taken");
    for (auto& [name, value] : start_.Environment)
        if (name == "XDG_RUNTIME_DIR")
            value = runtime;
    start_.Environment.emplace_back("TMPDIR", tmp);
    const TEnvOverride runtimeHere("XDG_RUNTIME_DIR", runtime.c_str());
    const TEnvOverride tmpHere("TMPDIR", tmp.c_str());

    const auto first = StartWindows("first.txt");
    const auto second = Start("second.txt");
    EXPECT_EQ(ExitCode(*second), 0) << Output("second.txt");
    EXPECT_TRUE(WaitFor(*first, [&] { return Log().find(kHandOverLine) != std::string::npos; }))
        << Log();
    first->Signal(SIGTERM);
    EXPECT_EQ(ExitCode(*first), 0) << Output("first.txt");
    EXPECT_FALSE(std::filesystem::exists(InstanceSocketName(place_.Store())));
}

TEST_F(ProcessTest, TheSessionsEndBySignalShutsDownInOrder)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        const auto program = StartWindows("signal.txt", {"-clientlog", "-reportleaks"});
        ASSERT_TRUE(LoopRuns(*program)) << Output("signal.txt") << Log();
        program->Signal(signal);
        EXPECT_EQ(ExitCode(*program), 0) << Output("signal.txt");
        // The supervisor's workspace went with the shell, before the server stopped.
        EXPECT_NE(ClientLog().find("Cleaning up workspace."), std::string::npos) << ClientLog();
        std::filesystem::remove(place_.dir.File("data/oxel/client.log"));
        EXPECT_FALSE(RunIndicator());
        EXPECT_FALSE(std::filesystem::exists(InstanceSocketName(place_.Store())));
        EXPECT_NE(Log().rfind("Log file closed."), std::string::npos);
    }
}

TEST_F(ProcessTest, AKilledProgramLeavesItsRunIndicatorAndTheNextStartWarnsOnce)
{
    {
        const auto program = StartWindows("killed.txt");
        program->Signal(SIGKILL);
        EXPECT_EQ(ExitCode(*program), 1000 + SIGKILL);
    }
    EXPECT_TRUE(RunIndicator());

    // With windows the warning waits for the user; the session's end closes it.
    {
        const auto program = Start("warned.txt");
        std::this_thread::sleep_for(std::chrono::seconds(2));
        EXPECT_TRUE(program->Running());
        // The killed program's socket is left behind, and nobody answers on it.
        EXPECT_TRUE(std::filesystem::exists(InstanceSocketName(place_.Store())));
        EXPECT_FALSE(HandOverToFirstInstance(place_.Store(), 500));
        program->Signal(SIGTERM);
        EXPECT_EQ(ExitCode(*program), 0) << Output("warned.txt");
        EXPECT_TRUE(RunIndicator());
    }
    // The server alone says it on one line, once.
    for (const char* output : {"server1.txt", "server2.txt"}) {
        const auto server = StartServer(output);
        server->Signal(SIGTERM);
        EXPECT_EQ(ExitCode(*server), 0);
    }
    EXPECT_NE(Output("server1.txt").find(kUncleanEndWarning), std::string::npos);
    EXPECT_EQ(Output("server2.txt").find(kUncleanEndWarning), std::string::npos);
    EXPECT_FALSE(RunIndicator());
}

TEST_F(ProcessTest, WithoutADisplayItServesAlone)
{
    start_.Environment.emplace_back("QT_QPA_PLATFORM", std::nullopt);
    std::erase_if(start_.Environment,
                  [](const auto& v) { return v.first == "QT_QPA_PLATFORM" && v.second; });
    const auto server = StartServing("headless.txt", [&] { return Serves("headless.txt"); });
    const std::string said = Output("headless.txt");
    EXPECT_EQ(said.rfind("Программа работает только как сервер", 0), 0u) << said;
    EXPECT_FALSE(std::filesystem::exists(InstanceSocketName(place_.Store())));
    server->Signal(SIGTERM);
    EXPECT_EQ(ExitCode(*server), 0) << said;
    EXPECT_FALSE(RunIndicator());
}

// Another program may take the port found free before the program binds it: the program refuses
// it, the start ends in order (the next one finds no unclean end, whose warning would hold up
// the windows), and the program starts again on another port; with windows and alone.
TEST_F(ProcessTest, AProgramWhosePortWasTakenStartsOnAnother)
{
    for (const bool windows : {true, false}) {
        SCOPED_TRACE(windows ? "with windows" : "the server alone");
        const THeldPort taken;
        int picks = 0;
        const std::string output = windows ? "windows.txt" : "server.txt";
        const auto program = StartServing(
            output, [&] { return windows ? WindowsMade() : Serves(output); },
            windows ? std::vector<std::string>{} : std::vector<std::string>{"-server"},
            [&] { return ++picks == 1 ? taken.Port() : PickFreePort(); });
        EXPECT_GE(picks, 2);
        const std::string said = Output(output) + Log();
        EXPECT_TRUE(IsTakenPortError(said, taken.Port())) << said;
        EXPECT_EQ(said.find(kUncleanEndWarning), std::string::npos) << said;
        EXPECT_TRUE(RunIndicator());
        program->Signal(SIGTERM);
        EXPECT_EQ(ExitCode(*program), 0) << Output(output);
        EXPECT_FALSE(RunIndicator());
    }
}

}  // namespace

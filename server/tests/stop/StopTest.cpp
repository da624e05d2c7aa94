// The program's orderly stop after the process has run out of file descriptors while remote
// peers wait to be accepted: the database library needs descriptors to let its connections go
// and ends the whole process when it finds none (a receiver that accepts whenever one is free
// takes what the library has just closed), so the TCP receiver gives its own back first.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "server/Host.h"
#include "server/SeedContent.h"
#include "server/Server.h"
#include "kernel/tests/KernelFixture.h"
#include "server/tests/ServerProcess.h"
#include "server/tests/ServerTestSupport.h"
#include "tech/core/IniFile.h"
#include "tech/core/ProcessUtils.h"
#include "tech/core/SocketUtils.h"
#include "tech/db/DBDatabase.h"
#include "tech/storm/NetReceiver.h"
#include "tech/storm/tests/StormReceiverPort.h"
#include "tech/storm/tests/StormTestClient.h"
#include "tech/transport/tests/TransportTestSupport.h"
#include "testing/Sanitizers.h"

namespace {

constexpr char kChildConfigVariable[] = "OX_STOP_CHILD_CONFIG";
constexpr char kChildPortVariable[] = "OX_STOP_CHILD_PORT";
constexpr int kOpenFiles = 512;
constexpr int kWaitingPeers = 64;

// Connects the socket to the port of 127.0.0.1, waiting at most waitMs for the connection
// (which completes in the listener's backlog whether or not the program accepts it).
bool ConnectTo(int socket, uint16_t port, int waitMs)
{
    PutSocketIntoNonBlockingMode(socket);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
        return true;
    if (errno != EINPROGRESS)
        return false;
    if (waitMs == 0)
        return true;
    pollfd p{socket, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof(error);
    return ::poll(&p, 1, waitMs) == 1 &&
           ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

}  // namespace

// The program as it runs, in a process of its own with a low limit of open files (soft and
// hard, so that the start cannot raise it): once it serves, every descriptor is taken, peers
// queue at the TCP port, and SIGTERM stops it; then the database client is shut down as the
// program does at its end.
TEST(StopChild, Run)
{
    const char* config = std::getenv(kChildConfigVariable);
    const char* port = std::getenv(kChildPortVariable);
    if (!config || !port)
        GTEST_SKIP() << "runs only as the second process of StopTest";
    (void)TNetReceiver::StaticClass();
    rlimit files{kOpenFiles, kOpenFiles};
    ::setrlimit(RLIMIT_NOFILE, &files);
    THostOptions options;
    options.CommandLine = {"-log"};
    options.ConfigFileName = config;
    std::string reported;
    options.Report = [&](const std::string& text) { reported += text; };
    std::vector<int> taken;
    options.OnStarted = [&](TServer&) {
        std::vector<int> peers;
        for (int i = 0; i < kWaitingPeers; ++i)
            peers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        for (int i = 0; i < kOpenFiles; ++i) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                break;
            taken.push_back(fd);
        }
        for (const int peer : peers)
            ConnectTo(peer, static_cast<uint16_t>(std::atoi(port)), 0);
        taken.insert(taken.end(), peers.begin(), peers.end());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::kill(::getpid(), SIGTERM);
    };
    const int code = RunServerHost(options);
    ShutdownDatabaseClient();
    for (const int fd : taken)
        ::close(fd);
    std::printf("stop-result:%d\n%s\n", code, reported.c_str());
    std::fflush(stdout);
}

class StopTest : public ServerFixture {
protected:
    // What the second process said and logged, and its exit code.
    struct TChildRun {
        int Code = 0;
        std::string Said, Log;
    };
    // The second process on a port pick gives, again on another when that was taken meanwhile.
    TChildRun RunChild(const std::function<uint16_t()>& pick = PickFreePort)
    {
        const std::string logFile = Store() + "/" + ExtractFileName(GetProgramFileName()) + ".log";
        return OnFreePort(
            [&](uint16_t port) {
                const std::string config = WriteConfiguration(dir.File("oxelMaster.ini"), port);
                TEnvOverride configVariable(kChildConfigVariable, config.c_str());
                TEnvOverride portVariable(kChildPortVariable, std::to_string(port).c_str());
                const TProgramSays logged({logFile});
                TFastMemoryStream input, output;
                TChildRun run;
                run.Code = ExecuteWithPipes(GetProgramFileName(), {"--gtest_filter=StopChild.Run"},
                                            input, output, 120000);
                run.Said = output.ToString();
                ThrowIfTakenPort(run.Said, port);
                run.Log = logged.Text();
                return run;
            },
            pick);
    }
    // It stopped in order: the TCP receiver first.
    static void ExpectOrderlyStop(const TChildRun& run)
    {
        const std::string& said = run.Said;
        const size_t at = said.find("stop-result:");
        ASSERT_NE(at, std::string::npos) << said;
        EXPECT_EQ(said.substr(at, said.find('\n', at) - at), "stop-result:0") << said;
        EXPECT_EQ(run.Code, 0) << said;
        const std::string& log = run.Log;
        const size_t receiver = log.find(" [net-receiver] Stopped.");
        ASSERT_NE(receiver, std::string::npos) << log;
        EXPECT_LT(receiver, log.find(" [node] Stopped.")) << log;
        EXPECT_LT(receiver, log.find(" [kernel] Stopped.")) << log;
        EXPECT_NE(log.find(" Log file closed."), std::string::npos) << log;
    }

    // The program's own configuration, with the TCP receiver on a free port.
    std::string WriteConfiguration(const std::string& file, uint16_t port)
    {
        std::string text = DefaultConfiguration();
        const std::string password =
            TIniFile::FromText("[Seed]\n" + ReadTextFile(OX_SEED_SETTINGS_FILE))
                .ReadString("Seed", "NodePassword", "");
        text.replace(text.find("\nLocation=\n"), 11, "\nLocation=" + Store() + "\n");
        text.replace(text.find("\nPassword=\n"), 11, "\nPassword=" + password + "\n");
        const size_t portAt = text.find("\nPort=");
        text.replace(portAt, text.find('\n', portAt + 1) - portAt, Format("\nPort=%d", port));
        for (const std::string& line : KernelTestServerKey().PrivateLines())
            text += line + "\n";
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        WriteServerConfiguration(file, text);
        return file;
    }
};

TEST_F(StopTest, OutOfDescriptorsTheReceiverGivesItsOwnBackFirst)
{
    if (OX_SANITIZER_NEEDS_DESCRIPTORS)
        GTEST_SKIP() << "the sanitizers' own checks need descriptors";
    ExpectOrderlyStop(RunChild());
}

// Another program may take the port found free before the second process binds it: it
// refuses it, and runs again on another port.
TEST_F(StopTest, AChildWhosePortWasTakenRunsOnAnother)
{
    if (OX_SANITIZER_NEEDS_DESCRIPTORS)
        GTEST_SKIP() << "the sanitizers' own checks need descriptors";
    const THeldPort taken;
    int picks = 0;
    const TChildRun run = RunChild([&] { return ++picks == 1 ? taken.Port() : PickFreePort(); });
    EXPECT_GE(picks, 2);
    ExpectOrderlyStop(run);
}

// The program as it is run, out of descriptors the way workstations (or anyone) can make it:
// idle connections beyond its limit of open files, none of which logs on; then SIGTERM. It
// ends in order, however often.
TEST_F(StopTest, AFloodOfIdleConnectionsLeavesTheStopOrderly)
{
    if (std::filesystem::exists(ChangeFileExt(OX_MASTER_PROGRAM, ".ini")))
        GTEST_SKIP() << "a configuration file lies beside " << OX_MASTER_PROGRAM;
    RaiseOpenFilesLimit();  // for the peers of this process
    const std::string logFile = Store() + "/oxelMaster.log";
    const std::string output = dir.File("output.txt");
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        // Out of descriptors once it serves: its node has reached the database.
        uint16_t port = 0;
        const std::unique_ptr<TServerProcess> started = OnFreePort([&](uint16_t picked) {
            port = picked;
            std::filesystem::remove(logFile);
            WriteConfiguration(dir.File("xdg/oxel/oxelMaster.ini"), port);
            const TProgramSays says({output, logFile});
            auto program = std::make_unique<TServerProcess>(OX_MASTER_PROGRAM, dir.File("xdg"),
                                                            output, kOpenFiles);
            AwaitStart(*program, port, says, [&] {
                return says.Text().find(" [node] Connected to database.") != std::string::npos;
            });
            return program;
        });
        TServerProcess& program = *started;
        const int64_t deadline = MonotonicMs() + 120000;
        std::vector<int> peers;
        size_t made = 0;
        while (made < 2 * kOpenFiles && MonotonicMs() < deadline) {
            const int peer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int64_t began = MonotonicMs();
            ++made;
            if (ConnectTo(peer, port, 2000)) {
                peers.push_back(peer);
                continue;
            }
            ::close(peer);
            // One refused at once by the server at its connection limit is one of the flood
            // too; one left unanswered ends it.
            if (MonotonicMs() - began >= 2000) {
                --made;
                break;
            }
        }
        // A while out of descriptors, as the workstations' flood would leave it.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        program.Signal(SIGTERM);
        const std::optional<int> status = program.Wait(std::chrono::seconds(60));
        for (const int peer : peers)
            ::close(peer);
        EXPECT_EQ(made, 2u * kOpenFiles);
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << *status << " " << ReadTextFile(output);
        EXPECT_NE(ReadTextFile(logFile).find(" Log file closed."), std::string::npos);
    }
}

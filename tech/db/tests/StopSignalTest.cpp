// A program that handles SIGINT and SIGTERM itself keeps its database connections: the client
// library must not start a shutdown of its own when such a signal arrives, since that races
// the program's orderly stop and its exit.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

#include "tech/core/Streams.h"
#include "tech/core/FileUtils.h"
#include "tech/core/ProcessUtils.h"
#include "tech/db/tests/DBTestSupport.h"
#include "testing/EnvOverride.h"

namespace {

constexpr char kChildFolderVariable[] = "OX_DB_STOP_SIGNAL_CHILD_FOLDER";
std::atomic<int> signalsSeen{0};

void CountSignal(int /*signal*/)
{
    signalsSeen.fetch_add(1);
}

// One attach; the error's text when it fails.
std::string TryQuery(const std::string& path)
{
    try {
        TDBDatabase db;
        db.SetDatabaseName(path);
        db.SetUserName(kTestUser);
        db.Connect();
        return "";
    } catch (const std::exception& e) {
        return e.what();
    }
}

}  // namespace

TEST(DBStopSignalChild, Run)
{
    const char* folder = std::getenv(kChildFolderVariable);
    if (!folder)
        GTEST_SKIP() << "runs only as the second process of AStopSignalLeavesTheLibraryWorking";
    // As the server does: its own handler first, then the library comes in.
    struct sigaction action {};
    action.sa_handler = CountSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    const std::string path = std::string(folder) + "/signal.fdb";
    CreateTestDatabase(path).reset();
    std::string result = TryQuery(path);
    if (result.empty()) {
        ::kill(::getpid(), SIGTERM);
        // The library's own shutdown would run on a thread of its own: give it time to.
        for (int i = 0; i < 20 && result.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            result = TryQuery(path);
        }
    }
    std::printf("signal-result:%s|%d\n", result.empty() ? "ok" : result.c_str(),
                signalsSeen.load());
    std::fflush(stdout);
}

TEST(DBStopSignal, AStopSignalLeavesTheLibraryWorking)
{
    TTempDir dir;
    TEnvOverride env(kChildFolderVariable, dir.Path().c_str());
    TFastMemoryStream input, output;
    const int code = ExecuteWithPipes(
        GetProgramFileName(), {"--gtest_filter=DBStopSignalChild.Run"}, input, output, 60000);
    const std::string text = output.ToString();
    const size_t at = text.find("signal-result:");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.substr(at, text.find('\n', at) - at), "signal-result:ok|1") << text;
    EXPECT_EQ(code, 0) << text;
}

// One program per data folder: the socket a second start hands its token over, where it lies
// and who may reach it.

#include "serverUi/InstanceChannel.h"

#include <QCoreApplication>
#include <QLocalSocket>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "kernel/tests/KernelTestSupport.h"
#include "tech/core/Event.h"
#include "testing/EnvOverride.h"
#include "testing/ExceptionMessage.h"
#include "testing/TempDir.h"
#include "testing/UiTestEnvironment.h"

namespace {

class InstanceChannelTest : public TUiTest {
protected:
    void SetUp() override
    {
        TUiTest::SetUp();
        std::filesystem::create_directory(runtime_.File("run"));
        std::filesystem::permissions(runtime_.File("run"), std::filesystem::perms::owner_all);
        std::filesystem::create_directory(First());
        std::filesystem::create_directory(runtime_.File("second"));
    }
    std::string First() const { return runtime_.File("first"); }
    // Runs the event loop until done() or five seconds have passed.
    static bool WaitFor(const std::function<bool()>& done)
    {
        const int64_t end = MonotonicMs() + 5000;
        while (!done() && MonotonicMs() < end) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    }
    static unsigned Mode(const std::string& path)
    {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 01000;
    }

    TTempDir runtime_;
    TEnvOverride variable_{"XDG_RUNTIME_DIR", runtime_.File("run").c_str()};
};

TEST_F(InstanceChannelTest, TheTokenReachesTheProgramOfThatFolderOnly)
{
    int handOvers = 0;
    TInstanceChannel channel(First(), [&] { ++handOvers; });
    EXPECT_TRUE(HandOverToFirstInstance(First() + "/.", 2000));
    EXPECT_TRUE(WaitFor([&] { return handOvers == 1; }));
    EXPECT_FALSE(HandOverToFirstInstance(runtime_.File("second"), 500));

    // Named from the canonical folder, in a folder of the user's own, reachable by him alone.
    const std::string name = InstanceSocketName(First());
    EXPECT_EQ(name, InstanceSocketName(First() + "/../first"));
    EXPECT_NE(name, InstanceSocketName(runtime_.File("second")));
    EXPECT_EQ(name.rfind(runtime_.File("run") + "/oxel/", 0), 0u) << name;
    EXPECT_EQ(Mode(runtime_.File("run") + "/oxel"), 0700u);
    EXPECT_EQ(Mode(name) & 077, 0u);

    // Anything but the token is ignored.
    QLocalSocket other;
    other.connectToServer(QString::fromStdString(name));
    ASSERT_TRUE(other.waitForConnected(2000));
    other.write("hello, who is there?\n");
    other.waitForBytesWritten(2000);
    const int64_t end = MonotonicMs() + 300;
    WaitFor([&] { return handOvers != 1 || MonotonicMs() > end; });
    EXPECT_EQ(handOvers, 1);
}

TEST_F(InstanceChannelTest, ASocketLeftByAnEndedProgramIsReplaced)
{
    int handOvers = 0;
    const std::string name = InstanceSocketName(First());
    WriteTextFile(name, "stale");
    {
        TInstanceChannel channel(First(), [&] { ++handOvers; });
        EXPECT_TRUE(HandOverToFirstInstance(First(), 2000));
        EXPECT_TRUE(WaitFor([&] { return handOvers == 1; }));
    }
    // Gone with the program.
    EXPECT_FALSE(std::filesystem::exists(name));
    EXPECT_FALSE(HandOverToFirstInstance(First(), 500));
}

// Without a runtime folder the sockets live in the user's cache folder, whatever another user
// has put under the shared temporary folder's name for them.
TEST_F(InstanceChannelTest, WithoutARuntimeFolderTheCacheFolderHoldsTheSockets)
{
    TEnvOverride noRuntime("XDG_RUNTIME_DIR", nullptr);
    TEnvOverride cache("XDG_CACHE_HOME", runtime_.File("cache").c_str());
    std::filesystem::create_directory(runtime_.File("tmp"));
    TEnvOverride tmp("TMPDIR", runtime_.File("tmp").c_str());
    // Taken first by someone else.
    WriteTextFile(runtime_.File("tmp") + Format("/oxel-%u", static_cast<unsigned>(::geteuid())),
                  "mine now");
    int handOvers = 0;
    TInstanceChannel channel(First(), [&] { ++handOvers; });
    EXPECT_TRUE(HandOverToFirstInstance(First(), 2000));
    EXPECT_TRUE(WaitFor([&] { return handOvers == 1; }));
    const std::string name = InstanceSocketName(First());
    EXPECT_EQ(name.rfind(runtime_.File("cache") + "/oxel/sockets/", 0), 0u) << name;
    EXPECT_EQ(Mode(runtime_.File("cache") + "/oxel/sockets"), 0700u);
}

// A socket's path holds 107 bytes at most: a long home or runtime folder leaves no room, and
// the socket is reached through a short path to the same private folder; the temporary folder,
// where anyone may plant a name first, is not used.
TEST_F(InstanceChannelTest, AFolderTooLongForASocketIsReachedThroughAShortPath)
{
    const std::string longName(70, 'h');
    std::filesystem::create_directory(runtime_.File("tmp"));
    TEnvOverride tmp("TMPDIR", runtime_.File("tmp").c_str());
    // Taken first by someone else.
    WriteTextFile(runtime_.File("tmp") + Format("/oxel-%u", static_cast<unsigned>(::geteuid())),
                  "mine now");
    struct TLongFolderCase {
        const char* what;
        std::string runtime;  // empty: no runtime folder
        std::string cache;
        std::string sockets;  // where the socket lies
    };
    const TLongFolderCase cases[] = {
        {"long cache folder", "", runtime_.File(longName),
         runtime_.File(longName) + "/oxel/sockets"},
        {"long runtime folder", runtime_.File(longName), runtime_.File("cache"),
         runtime_.File(longName) + "/oxel"},
    };
    for (const TLongFolderCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.runtime.empty()) {
            std::filesystem::create_directory(c.runtime);
            std::filesystem::permissions(c.runtime, std::filesystem::perms::owner_all);
        }
        TEnvOverride runtime("XDG_RUNTIME_DIR", c.runtime.empty() ? nullptr : c.runtime.c_str());
        TEnvOverride cache("XDG_CACHE_HOME", c.cache.c_str());
        const std::string name = InstanceSocketName(First());
        const std::string socket = c.sockets + name.substr(name.rfind('/'));
        ASSERT_GT(socket.size(), 107u);
        EXPECT_LE(name.size(), 107u);
        {
            int handOvers = 0;
            std::unique_ptr<TInstanceChannel> channel;
            ASSERT_NO_THROW(channel =
                                std::make_unique<TInstanceChannel>(First(), [&] { ++handOvers; }));
            EXPECT_TRUE(HandOverToFirstInstance(First(), 2000));
            EXPECT_TRUE(WaitFor([&] { return handOvers == 1; }));
            EXPECT_EQ(Mode(c.sockets), 0700u);
            EXPECT_EQ(Mode(socket) & 077, 0u);
            EXPECT_TRUE(std::filesystem::is_socket(socket));

            // Another process reaches the folder through a descriptor of its own.
            const int fd = ::open(c.sockets.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            QLocalSocket other;
            other.connectToServer(QString::fromStdString(Format("/proc/self/fd/%d", fd) +
                                                         name.substr(name.rfind('/'))));
            EXPECT_TRUE(other.waitForConnected(2000));
            other.write("oxelMaster:show\n");
            other.waitForBytesWritten(2000);
            EXPECT_TRUE(WaitFor([&] { return handOvers == 2; }));
            other.abort();
            ::close(fd);
        }
        // Gone with the program.
        EXPECT_FALSE(std::filesystem::exists(socket));
        EXPECT_FALSE(HandOverToFirstInstance(First(), 500));
    }
}

TEST_F(InstanceChannelTest, AFolderOthersMayEnterIsRefused)
{
    InstanceSocketName(First());
    std::filesystem::permissions(runtime_.File("run") + "/oxel",
                                 std::filesystem::perms::owner_all |
                                     std::filesystem::perms::others_exec);
    EXPECT_EQ(MessageOf([&] { TInstanceChannel channel(First(), {}); }),
              "The folder of the program's sockets \"" + runtime_.File("run") +
                  "/oxel\" is not a private folder of this user.");
}

}  // namespace

// The receiver under floods: faulty connections and a process out of file descriptors.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#include "tech/core/FileUtils.h"
#include "tech/core/ProcessUtils.h"
#include "tech/storm/tests/StormTestSupport.h"
#include "testing/EnvOverride.h"
#include "testing/MockClock.h"

namespace {

constexpr char kChildVariable[] = "OX_NET_RECEIVER_CHILD";

int CountLines(TStormRig& rig, const std::string& text)
{
    int count = 0;
    for (const std::string& line : rig.Log().Lines())
        count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
}

}  // namespace

// Each faulty connection has its error lines and its line of being accepted, but past the
// share of a second only their number is written, once the second is over.
TEST(NetReceiver, AFloodOfFaultsLogsItsShareAndTheCountOfTheRest)
{
    TMockClock clock(1000);
    TStormRig rig;
    constexpr int kFaulty = 40;  // two error lines each
    for (int i = 0; i < kFaulty; ++i) {
        TStormTestClient faulty(TestServerKey());
        faulty.Connect(rig.Port());
        faulty.SendHello(1, 1);
        EXPECT_TRUE(faulty.WaitClosed()) << i;
    }
    // A good client afterwards: once it is served, every faulty one has been handled.
    TStormTestClient good(TestServerKey());
    OpenLoggedOn(good, rig.Port());
    EXPECT_EQ(Decode(good.Call(EchoRequest("after"))), "OK:after");
    EXPECT_EQ(CountLines(rig, "![net-receiver] "), TLogThrottle::kDefaultLinesPerSecond);
    // The lines of each connection accepted go through a throttle of their own.
    EXPECT_EQ(CountLines(rig, "Accepted connection #"), TLogThrottle::kDefaultLinesPerSecond);
    clock.Advance(TLogThrottle::kWindowMs);
    EXPECT_TRUE(rig.WaitForLogLine(Format("![net-receiver] %d similar lines suppressed.",
                                          2 * kFaulty - TLogThrottle::kDefaultLinesPerSecond)));
    EXPECT_TRUE(rig.WaitForLogLine(Format(" [net-receiver] %d similar lines suppressed.",
                                          kFaulty + 1 - TLogThrottle::kDefaultLinesPerSecond)));
}

// Run only as the second process of the test below, under a low open files limit of its own.
TEST(NetReceiverDescriptorsChild, Run)
{
    if (!std::getenv(kChildVariable))
        GTEST_SKIP() << "runs only as the second process of OutOfDescriptorsAcceptingPauses";
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = 256;
    ::setrlimit(RLIMIT_NOFILE, &files);
    std::string result;
    {
        TStormRig rig;
        // The undefined-behaviour sanitizer checks a type the first time it meets it, with a
        // pipe: the clock's check must not fall into the time without descriptors.
        (void)TClock::NowMs();
        std::vector<int> filler;
        for (int i = 0; i < 256; ++i) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                break;
            filler.push_back(fd);
        }
        // The client takes the last descriptor; the receiver finds none for the connection.
        ::close(filler.back());
        filler.pop_back();
        TStormTestClient client(TestServerKey());
        client.Connect(rig.Port());
        client.SendHello();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const int refusals = CountLines(rig, " on accept");
        for (const int fd : filler)
            ::close(fd);
        std::string reply;
        try {
            client.ReadServerHelloAndSendSecret();
            client.ReadServerGreeting();
            reply = Decode(client.Call(LogonRequest()));
        } catch (const std::exception& e) {
            reply = e.what();
        }
        result = Format("%d|%s|%d|%d", refusals, reply.c_str(),
                        CountLines(rig, "Accepting again after "),
                        CountLines(rig, "Connection limit: 144 (open files limit: 256)."));
    }
    std::printf("descriptors-result:%s\n", result.c_str());
    std::fflush(stdout);
}

// Out of descriptors, the listener waits instead of failing on every round, with one line for
// the whole episode, and the waiting client is served once descriptors are free again.
TEST(NetReceiver, OutOfDescriptorsAcceptingPauses)
{
    TEnvOverride env(kChildVariable, "1");
    TFastMemoryStream input, output;
    const int code =
        ExecuteWithPipes(GetProgramFileName(), {"--gtest_filter=NetReceiverDescriptorsChild.Run"},
                         input, output, 60000);
    const std::string text = output.ToString();
    const size_t at = text.find("descriptors-result:");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.substr(at, text.find('\n', at) - at), "descriptors-result:1|OK:|1|1") << text;
    EXPECT_EQ(code, 0) << text;
}

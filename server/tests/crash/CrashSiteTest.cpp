// The site's start of the program: on a port another program took after its pick, the program
// refuses it and ends in order, and the site starts it again on another port.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "server/tests/crash/CrashSite.h"

TEST(CrashSiteTest, AProgramWhosePortWasTakenServesOnAnother)
{
    if (TCrashSite::ProgramHasConfiguration())
        GTEST_SKIP() << "a configuration file lies beside " << OX_MASTER_PROGRAM;
    TCrashSite site(1, 1);
    const THeldPort taken;
    int picks = 0;
    const std::unique_ptr<TServerProcess> server =
        site.StartServer([&] { return ++picks == 1 ? taken.Port() : PickFreePort(); });
    ASSERT_NE(server, nullptr);
    EXPECT_GE(picks, 2);
    const std::string said = ReadTextFile(site.Output());
    EXPECT_TRUE(IsTakenPortError(said, taken.Port())) << said;
    // The refused start removed its run indicator: the next one warned of no unclean end.
    EXPECT_EQ(said.find(kUncleanEndWarning), std::string::npos) << said;
    // It serves on the port it found free.
    const std::unique_ptr<TTransmitter> student = site.Student(0);
    student->Send(site.TaskID(), "REGISTERRESPONDENT", nullptr, "");
    EXPECT_EQ(student->Send(site.TaskID(), "QUERYTESTSESSIONSTATUS", nullptr, "")->ReadByte(),
              static_cast<int>(tssOpen));
    server->Signal(SIGTERM);
    const std::optional<int> status = server->Wait(std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

// How the whole-task runs put a task on the node: the node, announcing between the commands
// that store it, launches it only once the task is whole, and then with the profile given.

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "server/tests/StudentRunSupport.h"

namespace {

using namespace studentrun;

int CountLines(const std::vector<std::string>& lines, const std::string& part)
{
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(part) != std::string::npos;
    }));
}

}  // namespace

// The node announces after each command of the placement: a task launched before its test is
// stored fails with "Объект не найден.", and one launched before its profiles are stored runs
// with the default profile for good.
TEST(TaskPlacementTest, TheNodeLaunchesATaskOnlyOnceItIsWhole)
{
    TTempDir dir;
    TStudentServer server(dir.File("run"), TKernelTransport::Local, 1);
    server.Start();
    ToxTestProfile profile;
    profile.InitializeWithDefaults();
    profile.SetTitle("Зачёт");
    int steps = 0;
    server.SetPlacementStep([&] {
        ++steps;
        ASSERT_TRUE(server.AnnounceNow()) << "step " << steps;
        EXPECT_EQ(CountLines(server.Log().Lines(), "[node] Launching service "), 0)
            << "step " << steps;
    });
    const TID task = server.PlaceTask(*WeightedChoiceTest(), &profile, "Контрольная");
    // The service, its test and its profiles.
    EXPECT_EQ(steps, 3);

    const std::vector<std::string> lines = server.Log().Lines();
    EXPECT_EQ(CountLines(lines, "[node] Launching service "), 1);
    EXPECT_EQ(CountLines(lines, Format("[svc-%lld] Using test profile \"Зачёт\":",
                                       static_cast<long long>(task))),
              1);
    for (const std::string& line : lines)
        EXPECT_NE(line.rfind("!", 0), 0u) << line;
    if (HasFailure())
        for (const std::string& line : lines)
            std::cout << line << "\n";
}

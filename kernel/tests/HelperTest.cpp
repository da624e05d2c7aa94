// The helper channel against the real database: the domain name and the tools each kind of
// caller is granted.

#include <gtest/gtest.h>

#include "kernel/KernelProcessors.h"
#include "kernel/tests/StoreFixture.h"
#include "mod/oxelSystem/SystemRecords.h"

namespace {

using namespace storetest;

// Asks the helper channel as a given caller and turns the reply into one string. A refusal gives
// its status text in place of the content, so a test compares either outcome with a plain string.
class HelperTest : public StoreFixture {
protected:
    // The tools as one line, "|" between names, or the error's text.
    std::string Tools(TTransmitter& t)
    {
        TReply reply = Send(t, "GETTOOLBOX", empty, kHelperChannelID);
        if (!reply.Ok())
            return reply.Status;
        TToolBox box;
        box.LoadData(*reply.In);
        // Bytes left over would mean that the kernel wrote more than the tool box reads.
        EXPECT_EQ(reply.In->Remaining(), 0);
        std::string line;
        for (int i = 0; i < box.GetToolCount(); ++i)
            line += (i ? "|" : "") + box.GetTools(i);
        return line;
    }
    std::string DomainName(TTransmitter& t)
    {
        TReply reply = Send(t, "GETDOMAINNAME", empty, kHelperChannelID);
        if (!reply.Ok())
            return reply.Status;
        std::string name = reply.In->ReadString();
        EXPECT_EQ(reply.In->Remaining(), 0);
        return name;
    }

    // Both commands take no arguments, so they share this request without a body.
    TRequest empty;
};

constexpr char kSeparators[] = "MenuSeparatorTool|ToolBarSeparatorTool";

// Leaves out empty parts, so no bar is doubled. A part may hold several names already joined, as
// kSeparators does: Join({s, "TaskListTool"}) is a line of three names.
std::string Join(std::initializer_list<std::string> parts)
{
    std::string line;
    for (const std::string& part : parts)
        if (!part.empty())
            line += (line.empty() ? "" : "|") + part;
    return line;
}

}  // namespace

TEST_F(HelperTest, ToolsFollowTheCallersRights)
{
    // Repository 10 (owned by 200): group 301 may assign from it, but user 202's own denial
    // comes first for him; user 201 is granted by name.
    Exec({"INSERT INTO TM_REPOSITORIES (ID, OWNER_USER_SID) VALUES (10, 200)",
          "INSERT INTO TM_REPOSITORY_ACL VALUES (10, 301, 'A', 'T')",
          "INSERT INTO TM_REPOSITORY_ACL VALUES (10, 202, 'A', 'F')",
          "INSERT INTO TM_REPOSITORY_ACL VALUES (10, 201, 'A', 'T')"});
    Start();
    const std::string s = kSeparators;
    // The separators stay even where the group between them is empty, hence the runs of s. User
    // 777 has no row of his own and gets the viewer through group 301; for 202 his own denial
    // outweighs that group, yet with 4 in his token he still gets the task manager.
    const struct {
        const char* token;
        const char* who;
        std::string tools;
    } cases[] = {
        {kSupervisorToken, "supervisor",
         Join({s, "NavigatorTool", s, "TaskManagerTool|TaskListTool", s, "RepositoryViewerTool", s,
               "UserManagerTool|ChangePasswordTool"})},
        {"777,301", "student of the granted group",
         Join({s, s, "TaskManagerTool|TaskListTool", s, "RepositoryViewerTool", s})},
        {kStrangerToken, "student denied by name", Join({s, s, "TaskListTool", s, s})},
        {"202,301,4", "teacher", Join({s, s, "TaskManagerTool|TaskListTool", s, s})},
        {"201,300,400", "user granted by name, with a root folder",
         Join({s, "NavigatorTool", s, "TaskManagerTool|TaskListTool", s, "RepositoryViewerTool",
               s})},
        {"202,301,5", "student who may change his password",
         Join({s, s, "TaskListTool", s, s, "ChangePasswordTool"})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Tools(Caller(c.token)), c.tools) << c.who;
}

// With no repository rows the supervisor's line is the same as with them, so his tools do not hang
// on a grant. User 202 has no denial here, but there is nothing to assign from either, and the
// task list alone is left.
TEST_F(HelperTest, SupervisorWithoutRepositoriesStillGetsTheTaskTools)
{
    Start();
    const std::string s = kSeparators;
    EXPECT_EQ(Tools(Caller(kSupervisorToken)),
              Join({s, "NavigatorTool", s, "TaskManagerTool|TaskListTool", s,
                    "RepositoryViewerTool", s, "UserManagerTool|ChangePasswordTool"}));
    EXPECT_EQ(Tools(Caller("202,301")), Join({s, s, "TaskListTool", s, s}));
}

TEST_F(HelperTest, DomainNameIsTheConfiguredOneOrEmpty)
{
    Start();
    EXPECT_EQ(DomainName(Caller(kStrangerToken)), "");
    // The name comes from the configuration given to Start, so another name takes another start.
    // What the first start set up is dropped before that, the hub last.
    transmitters.clear();
    kernel.reset();
    hub.reset();
    Start("[Kernel]\nDomainName=Кафедра физики\n");
    EXPECT_EQ(DomainName(Caller(kStrangerToken)), "Кафедра физики");
}

TEST_F(HelperTest, OnlyLoggedOnCallersAndKnownCommands)
{
    Start();
    EXPECT_EQ(DomainName(Caller("")), kDenied);
    EXPECT_EQ(Tools(Caller("")), kDenied);
    // The caller here is logged on, so the answer is about the unknown command and not the denial
    // above.
    EXPECT_EQ(Send(Caller(kStrangerToken), "LISTTOOLS", empty, kHelperChannelID).Status,
              "Неизвестная команда.");
}

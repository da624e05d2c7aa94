// The helper and service clients against a running kernel over "*": the domain name and the
// tool box, a node's announcement and locating a task's node.

#include <gtest/gtest.h>

#include "kernel/tests/StoreFixture.h"
#include "mod/oxelAdmin/Node.h"
#include "mod/oxelClients/HelperClient.h"
#include "mod/oxelClients/ServiceClient.h"
#include "tech/bag/Bag.h"
#include "testing/ExceptionMessage.h"

namespace {

using namespace storetest;

// Joins the names in the box's own order, so the tests check order as well as content. The
// separator is put before each name but the first, and an empty box gives an empty string.
std::string ToolsOf(const TToolBox& box)
{
    std::string line;
    for (int i = 0; i < box.GetToolCount(); ++i)
        line += (i ? "|" : "") + box.GetTools(i);
    return line;
}

class HelperClientKernelTest : public StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        // A skip in the base SetUp only returns from that function, so it has to be asked for
        // here; otherwise the kernel would be started in a skipped test.
        if (IsSkipped())
            return;
        // The name given here is what GetDomainName must return to the supervisor and the student.
        Start("[Kernel]\nDomainName=Кафедра физики\n");
    }
};

// Below the top: 30 "$system" {31 "nodes" {40 "альфа" on the kernel's own node, 41 "Бета"
// elsewhere}}; services 5 (running) and 7 (paused) on Alpha, 8 on Beta.
class ServiceClientKernelTest : public StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        if (IsSkipped())
            return;
        // Builds the INSERT text for one object. The name is passed twice because the database
        // itself makes the upper-case column from it.
        auto object = [&](int id, int container, const char* cls, const char* name, int cell) {
            return Format("INSERT INTO OBJECTS (ID, CONTAINER_ID, CLASS_NAME, OBJECT_NAME, "
                          "OBJECT_NAME_UPPER, VERSION, CREATE_DATE, CHANGE_DATE, CELL_ID, "
                          "HAS_SECURITY, HAS_NESTED_SECURITY) VALUES (%d, %d, '%s', '%s', "
                          "UPPER('%s'), 1, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP, %d, 'F', 'F')",
                          id, container, cls, name, name, cell);
        };
        // The cells are written before the node rows that name them: node 40 refers to cell 1040
        // and node 41 to cell 1041. The kernel is started last, when every row is in place.
        AddCell(1040, NodeBag("<kernel>", {"Key=AB"}));
        AddCell(1041, NodeBag("10.1.2.3:7000", {"Key.N=12", "Key.E=3"}));
        Exec({object(30, 1, "TestFolder", "$system", 1000),
              object(31, 30, "TestFolder", "nodes", 1000), object(40, 31, "Node", "альфа", 1040),
              object(41, 31, "Node", "Бета", 1041), object(5, 40, "TestFolder", "+5 Задача", 1000),
              object(7, 40, "TestFolder", "-7 Пауза", 1000),
              object(8, 41, "TestFolder", "+8 Другая", 1000)});
        Start();
    }

    // Gives the serialized form of a node, which is what the BAG column of its cell holds.
    static std::string NodeBag(const std::string& address, const std::vector<std::string>& params)
    {
        TNode node;
        node.SetAddress(address);
        node.SetConnectParams(params);
        return WriteObjectToString(node);
    }
    // Writes through its own connection and commits, so that the row is visible to the kernel's
    // connections. The bag is bound as a blob parameter instead of being pasted into the SQL text,
    // since it is serialized data; BAG_SIZE is its length in bytes.
    void AddCell(int64_t id, const std::string& bag)
    {
        TDBConnection connection(nullptr, "", DBParams(), false);
        connection.StartTransaction();
        auto cell = connection.NewQuery();
        cell->SetSQL("INSERT INTO CELLS (CELL_ID, BAG_SIZE, BAG, HASH) VALUES (:ID, :S, :B, NULL)");
        cell->Param("ID").SetInt64(id);
        cell->Param("S").SetInt32(static_cast<int32_t>(bag.size()));
        cell->Param("B").SetBlob(bag);
        cell->ExecSQL();
        connection.Commit();
    }
};

}  // namespace

TEST_F(HelperClientKernelTest, DomainNameAndToolsOfEachKindOfCaller)
{
    ToxHelperClient supervisor(Caller(kSupervisorToken));
    EXPECT_EQ(supervisor.GetDomainName(), "Кафедра физики");
    const std::string s = "MenuSeparatorTool|ToolBarSeparatorTool";
    // The pair of separators comes four times in each box, and what differs is the tools between
    // them. A group with nothing for the caller keeps its separators: the teacher's box starts
    // with two pairs in a row because the navigator is left out.
    EXPECT_EQ(ToolsOf(*supervisor.GetToolBox()),
              s + "|NavigatorTool|" + s + "|TaskManagerTool|TaskListTool|" + s +
                  "|RepositoryViewerTool|" + s + "|UserManagerTool|ChangePasswordTool");
    ToxHelperClient teacher(Caller("202,301,4"));
    EXPECT_EQ(ToolsOf(*teacher.GetToolBox()),
              s + "|" + s + "|TaskManagerTool|TaskListTool|" + s + "|" + s);
    ToxHelperClient student(Caller(kUserToken));
    EXPECT_EQ(ToolsOf(*student.GetToolBox()),
              s + "|NavigatorTool|" + s + "|TaskListTool|" + s + "|" + s);
    EXPECT_EQ(student.GetDomainName(), "Кафедра физики");

    // An empty token is refused even the domain name, which an ordinary student may read.
    ToxHelperClient anonymous(Caller(""));
    EXPECT_EQ(MessageOf([&] { anonymous.GetToolBox(); }), kDenied);
    EXPECT_EQ(MessageOf([&] { anonymous.GetDomainName(); }), kDenied);
}

TEST_F(ServiceClientKernelTest, NodeAnnouncesAndLearnsWhatToRun)
{
    ToxServiceClient node(Caller(kSupervisorToken));
    // The answer is the services stored under the node, a paused one with its id negated: "+5
    // Задача" comes as 5 and "-7 Пауза" as -7. Announcing no services, or passing true, gives the
    // same list below.
    EXPECT_EQ(node.Announce("альфа", {5}, false), (TIDArray{5, -7}));
    // The stored name is "Бета", so the node is found whatever the case of the letters.
    EXPECT_EQ(node.Announce("БЕТА", {}, false), (TIDArray{8}));
    EXPECT_EQ(node.Announce("альфа", {}, true), (TIDArray{5, -7}));

    ToxServiceClient stranger(Caller(kStrangerToken));
    EXPECT_EQ(MessageOf([&] { stranger.Announce("альфа", {}, false); }), kDenied);
    // An unknown node gets the same text as a caller without rights, while a malformed name is
    // told apart by its own message.
    EXPECT_EQ(MessageOf([&] { node.Announce("Дельта", {}, false); }), kDenied);
    EXPECT_EQ(MessageOf([&] { node.Announce("a\\b", {}, false); }), "Недопустимое имя: \"a\\b\".");
}

TEST_F(ServiceClientKernelTest, TaskNodeIsLocatedWithItsConnectionParameters)
{
    ToxServiceClient client(Caller(kSupervisorToken));
    bool isKernel = false;
    // The old entry must be gone after the first call, which shows that the list is replaced and
    // not appended to.
    std::vector<std::string> params{"старый"};
    EXPECT_EQ(client.GetServiceNode(5, isKernel, params), "<kernel>");
    EXPECT_TRUE(isKernel);
    EXPECT_EQ(params, (std::vector<std::string>{"Key=AB"}));
    // The same variables are used again, so the call has to set the flag back to false and put two
    // parameters in place of one.
    EXPECT_EQ(client.GetServiceNode(8, isKernel, params), "10.1.2.3:7000");
    EXPECT_FALSE(isKernel);
    EXPECT_EQ(params, (std::vector<std::string>{"Key.N=12", "Key.E=3"}));

    // Refusals leave the caller's values alone.
    EXPECT_EQ(MessageOf([&] { client.GetServiceNode(987654, isKernel, params); }), kDenied);
    EXPECT_EQ(MessageOf([&] { client.GetServiceNode(kDocs, isKernel, params); }), kDenied)
        << "not a service of a node";
    ToxServiceClient stranger(Caller(kStrangerToken));
    EXPECT_EQ(MessageOf([&] { stranger.GetServiceNode(5, isKernel, params); }), kDenied);
    // After three refusals both variables still hold what the answer for service 8 put there.
    EXPECT_FALSE(isKernel);
    EXPECT_EQ(params, (std::vector<std::string>{"Key.N=12", "Key.E=3"}));
}

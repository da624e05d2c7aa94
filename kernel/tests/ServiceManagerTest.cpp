// Nodes and services: announcements, node choice on a moved clock, service states, rights and
// the node's address.

#include <gtest/gtest.h>

#include "kernel/ServiceManager.h"
#include "kernel/tests/StoreFixture.h"
#include "mod/oxelAdmin/Node.h"
#include "tech/bag/Bag.h"
#include "tech/core/MiscUtils.h"
#include "testing/MockClock.h"

// A service the manager can store; it is never run here.
class TTestKernelService : public TService {
    OX_CLASS(TTestKernelService, TService);

public:
    void Run(const TServiceContext& /*context*/, std::atomic<bool>& started) override
    {
        started = true;
    }
};
// A placed service is stored under the class name TestKernelService, without the leading T; the
// placement test checks that text.
OX_REGISTER_CLASS(TTestKernelService);

namespace {

using namespace storetest;

// Passed as the last argument of Send to address the service commands ANNOUNCE and GETSERVICENODE.
constexpr int64_t kServices = -12;

// Below the top: 30 "$system" (secured; only the user reads it) {31 "nodes" {40 "альфа",
// 41 "Бета", 42 "Гамма"}}. The user's role may place tasks on 40 and 41; 42 has no rights.
constexpr TID kNodes = 31;
constexpr TID kAlpha = 40;
constexpr TID kBeta = 41;
constexpr TID kGamma = 42;
constexpr char kAlphaName[] = "альфа";
constexpr char kBetaName[] = "Бета";

// The exact error text Choose returns when no node qualifies, whether the nodes never announced,
// fell silent or shut down.
constexpr char kTooMany[] =
    "Назначено слишком много работ. Отправьте в архив или удалите некоторые из них.";

// Serializes a node the way the store keeps it in a cell. A maxServiceCount of 0 means no limit,
// and the address and connect parameters come back later from GETSERVICENODE as "<kernel>" and
// "Key=AB".
std::string NodeBag(int32_t maxServiceCount, const std::string& address = "<kernel>")
{
    TNode node;
    node.SetAddress(address);
    node.SetConnectParams({"Key=AB"});
    node.SetMaxServiceCount(maxServiceCount);
    return WriteObjectToString(node);
}

class ServiceManagerTest : public StoreFixture {
protected:
    void SetUp() override
    {
        // The base fixture goes first because seeding needs its database. The nodes are written
        // before Start, and the callers are made only once the store runs.
        StoreFixture::SetUp();
        SeedNodes();
        Start();
        user = &Caller(kUserToken);
        stranger = &Caller(kStrangerToken);
        // ChooseNode is reached through a test call so that it runs inside the store with the
        // caller's rights; a failure arrives as the reply's status.
        choose = AddCall([](TStorageManager& m, TInputStream&, TStream& out) {
            WriteStreamID(out, m.Kernel().ServiceManager().ChooseNode());
        });
        // Writes two letters for each service, capitals meaning yes: "Ar" is active but not
        // running, "aR" is paused but still running. No count is written, so the reader has to go
        // on to the end of the reply.
        status = AddCall([](TStorageManager& m, TInputStream& in, TStream& out) {
            std::vector<TServiceStatus> list;
            m.Kernel().ServiceManager().GetServiceStatus(ReadInputIDs(in), list);
            for (const TServiceStatus& s : list)
                WriteStreamSizedString(out,
                                       std::string(s.Active ? "A" : "a") + (s.Running ? "R" : "r"));
        });
    }

    void SeedNodes()
    {
        // Only folder 30 carries rights of its own; 31 and the nodes below take theirs from it.
        // Object 1 must then be flagged as having nested security, or the flags would contradict
        // the tree.
        std::vector<std::string> sql = {
            "INSERT INTO OBJECTS (ID, CONTAINER_ID, CLASS_NAME, OBJECT_NAME, OBJECT_NAME_UPPER, "
            "VERSION, CREATE_DATE, CHANGE_DATE, CELL_ID, HAS_SECURITY, HAS_NESTED_SECURITY) "
            "VALUES (30, 1, 'TestFolder', '$system', '$SYSTEM', 1, CURRENT_TIMESTAMP, "
            "CURRENT_TIMESTAMP, 1000, 'T', 'F')",
            "INSERT INTO OBJECTS (ID, CONTAINER_ID, CLASS_NAME, OBJECT_NAME, OBJECT_NAME_UPPER, "
            "VERSION, CREATE_DATE, CHANGE_DATE, CELL_ID, HAS_SECURITY, HAS_NESTED_SECURITY) "
            "VALUES (31, 30, 'TestFolder', 'nodes', 'NODES', 1, CURRENT_TIMESTAMP, "
            "CURRENT_TIMESTAMP, 1000, 'F', 'F')",
            "UPDATE OBJECTS SET HAS_NESTED_SECURITY = 'T' WHERE ID = 1",
            "INSERT INTO OBJECT_ACL VALUES (30, 200, 'R', 'T')",
        };
        Exec(sql);
        AddNode(kAlpha, kAlphaName, 0);
        AddNode(kBeta, kBetaName, 0);
        AddNode(kGamma, "Гамма", 0);
        // The rights go to role 400, which the user holds, not to the user directly. Gamma gets no
        // row, so it can never be chosen for him.
        Exec({"INSERT INTO NODE_ACL VALUES (40, 400, 'U', 'T')",
              "INSERT INTO NODE_ACL VALUES (41, 400, 'U', 'T')"});
    }

    // Writes the cell and the object that points to it in one transaction. The cell number is the
    // object's ID plus 1000, so node 40 uses cell 1040 and stays clear of cell 1000, which the
    // plain folders share.
    void AddNode(TID id, const std::string& name, int32_t maxServiceCount)
    {
        TDBConnection connection(nullptr, "", DBParams(), false);
        connection.StartTransaction();
        const std::string bag = NodeBag(maxServiceCount);
        auto cell = connection.NewQuery();
        cell->SetSQL("INSERT INTO CELLS (CELL_ID, BAG_SIZE, BAG, HASH) VALUES (:ID, :S, :B, NULL)");
        cell->Param("ID").SetInt64(id + 1000);
        cell->Param("S").SetInt32(static_cast<int32_t>(bag.size()));
        cell->Param("B").SetBlob(bag);
        cell->ExecSQL();
        InsertObject(connection, id, kNodes, "Node", name, id + 1000);
        connection.Commit();
    }

    // Rewrites the node's bag in its existing cell. BAG_SIZE has to change together with BAG, and
    // the cell number must follow the same ID plus 1000 rule as AddNode. The object's row, with
    // its version and change date, stays as it was.
    void SetNodeLimit(TID id, int32_t maxServiceCount)
    {
        TDBConnection connection(nullptr, "", DBParams(), false);
        connection.StartTransaction();
        const std::string bag = NodeBag(maxServiceCount);
        auto cell = connection.NewQuery();
        cell->SetSQL("UPDATE CELLS SET BAG_SIZE = :S, BAG = :B WHERE CELL_ID = :ID");
        cell->Param("ID").SetInt64(id + 1000);
        cell->Param("S").SetInt32(static_cast<int32_t>(bag.size()));
        cell->Param("B").SetBlob(bag);
        cell->ExecSQL();
        connection.Commit();
    }

    // Inserts the row directly, past the store's rights and name checks, which lets tests plant
    // names the store would not produce. The caller owns the transaction and must commit it.
    // UPPER(:N) fills the second name column from the same parameter.
    static void InsertObject(TDBConnection& connection, TID id, TID container,
                             const std::string& cls, const std::string& name, int64_t cell)
    {
        auto q = connection.NewQuery();
        q->SetSQL("INSERT INTO OBJECTS (ID, CONTAINER_ID, CLASS_NAME, OBJECT_NAME, "
                  "OBJECT_NAME_UPPER, VERSION, CREATE_DATE, CHANGE_DATE, CELL_ID, HAS_SECURITY, "
                  "HAS_NESTED_SECURITY) VALUES (:ID, :C, :CLS, :N, UPPER(:N), 1, "
                  "CURRENT_TIMESTAMP, CURRENT_TIMESTAMP, :CELL, 'F', 'F')");
        q->Param("ID").SetInt64(id);
        q->Param("C").SetInt64(container);
        q->Param("CLS").SetString(cls);
        q->Param("N").SetString(name);
        q->Param("CELL").SetInt64(cell);
        q->ExecSQL();
    }

    // Service objects (plain folders will do for counting) in a node.
    void AddChildren(TID node, const std::vector<std::pair<TID, std::string>>& children)
    {
        TDBConnection connection(nullptr, "", DBParams(), false);
        connection.StartTransaction();
        for (const auto& [id, name] : children)
            InsertObject(connection, id, node, "TestFolder", name, 1000);
        connection.Commit();
    }
    // Gives the node count children with consecutive IDs from firstID, named like "+100 x". Ranges
    // must not overlap between nodes, so the tests start Alpha at 100 and Beta at 200.
    void FillNode(TID node, TID firstID, int count)
    {
        std::vector<std::pair<TID, std::string>> children;
        for (int i = 0; i < count; ++i)
            children.emplace_back(firstID + i, Format("+%d x", static_cast<int>(firstID + i)));
        AddChildren(node, children);
    }

    // IDs is filled only when Status is "ok". The sign of an ID carries the state: 5 is an active
    // service, -9 is service 9 paused.
    struct TAnnounced {
        std::string Status;
        TIDArray IDs;
    };
    // Sends the node's name, the services it says are running and the shutdown flag, in the order
    // the command reads them.
    TAnnounced Announce(TTransmitter& t, const std::string& name, const TIDArray& running,
                        bool shuttingDown = false)
    {
        TRequest r;
        r.Text(name).IDs(running).Bool(shuttingDown);
        TReply reply = Send(t, "ANNOUNCE", r, kServices);
        TAnnounced out{reply.Status, {}};
        if (reply.Ok())
            out.IDs = ReadInputIDs(*reply.In);
        return out;
    }

    // The chosen node's ID as text, or the error.
    std::string Choose()
    {
        TRequest r;
        TReply reply = Call(*user, choose, r);
        return reply.Ok() ? std::to_string(ReadInputID(*reply.In)) : reply.Status;
    }

    // On failure the result is a single element holding the error text, so a test can compare it
    // directly with an expected list.
    std::vector<std::string> Status(const TIDArray& ids)
    {
        TRequest r;
        r.IDs(ids);
        TReply reply = Call(*user, status, r);
        std::vector<std::string> out;
        if (!reply.Ok())
            return {reply.Status};
        // The reply has no count in front, so strings are read until nothing remains.
        while (reply.In->Remaining() > 0)
            out.push_back(reply.In->ReadString());
        return out;
    }

    // Counts milliseconds: Advance(2000) is two seconds. As a member it exists before SetUp starts
    // the store.
    TMockClock clock{1000000};
    TTransmitter* user = nullptr;
    TTransmitter* stranger = nullptr;
    // Call numbers handed out by AddCall in SetUp; Choose and Status send them to reach their
    // handlers.
    int32_t choose = 0;
    int32_t status = 0;
};

TEST(NodeHolders, OrderIsLoadThenNameWithoutCaseThenID)
{
    struct TCase {
        const char* what;
        std::vector<TNodeHolder> holders;
        std::vector<TID> order;
    };
    // Each key decides only when the ones before it are equal. In the last case 2 leads with load
    // 0; the rest have load 1, so the two named "а" come before "б", and 1 precedes 3 by ID,
    // giving 2, 1, 3, 5.
    const TCase cases[] = {
        {"fewer services first", {{1, "а", 3}, {2, "я", 1}}, {2, 1}},
        {"equal load: name without case (б < В although \"В\" < \"б\" in bytes)",
         {{1, "Вега", 0}, {2, "бета", 0}},
         {2, 1}},
        {"equal load and name in another case: the smaller ID",
         {{9, "Узел", 2}, {4, "УЗЕЛ", 2}},
         {4, 9}},
        {"all three keys", {{5, "б", 1}, {3, "а", 1}, {1, "а", 1}, {2, "я", 0}}, {2, 1, 3, 5}},
    };
    for (const TCase& c : cases) {
        // SortNodeHolders sorts in place and the cases are const, so each run works on a copy.
        std::vector<TNodeHolder> holders = c.holders;
        SortNodeHolders(holders);
        std::vector<TID> order;
        for (const TNodeHolder& h : holders)
            order.push_back(h.ID);
        EXPECT_EQ(order, c.order) << c.what;
    }
}

TEST_F(ServiceManagerTest, LeastLoadedNodeThatAnnouncedWithinAMinuteIsChosen)
{
    // Alpha has three services and Beta one, so Beta wins while both count as alive, and Alpha can
    // win only once Beta has dropped out.
    FillNode(kAlpha, 100, 3);
    FillNode(kBeta, 200, 1);
    EXPECT_EQ(Choose(), kTooMany) << "no node has announced yet";

    ASSERT_EQ(Announce(*user, kBetaName, {}).Status, "ok");
    clock.Advance(2000);
    ASSERT_EQ(Announce(*user, kAlphaName, {}).Status, "ok");
    // Brings the time since Beta's announcement to exactly 59 s; Alpha's is then 57 s old.
    clock.Advance(59000 - 2000);
    EXPECT_EQ(Choose(), std::to_string(kBeta)) << "Beta announced 59 s ago";
    // Beta is now at 61 s and out, while Alpha, at 59 s, is still within the minute and is chosen
    // despite its higher load.
    clock.Advance(2000);
    EXPECT_EQ(Choose(), std::to_string(kAlpha)) << "Beta announced 61 s ago";
    clock.Advance(60000);
    EXPECT_EQ(Choose(), kTooMany) << "both are silent for over a minute";

    ASSERT_EQ(Announce(*user, kBetaName, {}).Status, "ok");
    EXPECT_EQ(Choose(), std::to_string(kBeta)) << "announcing again brings Beta back";
}

TEST_F(ServiceManagerTest, FullNodesAreSkippedAndZeroMeansNoLimit)
{
    // Alpha: limit 2 with two services; Beta: no limit with five.
    SetNodeLimit(kAlpha, 2);
    // With two services and a limit of two, Alpha is full and skipped although Beta carries five.
    FillNode(kAlpha, 100, 2);
    FillNode(kBeta, 200, 5);
    ASSERT_EQ(Announce(*user, kAlphaName, {}).Status, "ok");
    ASSERT_EQ(Announce(*user, kBetaName, {}).Status, "ok");
    EXPECT_EQ(Choose(), std::to_string(kBeta));

    // Leaves Alpha with service 100 alone: 1 is below its limit of 2 and below Beta's 5. The next
    // choice sees this without a new announcement, so the services are counted at the time of
    // choosing.
    Exec({"DELETE FROM OBJECTS WHERE ID = 101"});
    EXPECT_EQ(Choose(), std::to_string(kAlpha)) << "one service below the limit";
}

TEST_F(ServiceManagerTest, EqualLoadGoesToTheNameFirstWithoutCase)
{
    FillNode(kAlpha, 100, 1);
    FillNode(kBeta, 200, 1);
    // Beta announces first, so Alpha's win cannot come from the order of announcements.
    ASSERT_EQ(Announce(*user, kBetaName, {}).Status, "ok");
    ASSERT_EQ(Announce(*user, kAlphaName, {}).Status, "ok");
    // "альфа" sorts after "Бета" byte for byte, before it without regard to case.
    EXPECT_EQ(Choose(), std::to_string(kAlpha));
}

TEST_F(ServiceManagerTest, AnnouncementListsTheNodesServicesAndRemembersWhatRuns)
{
    // The leading sign of the name holds the state, so 5 is active and 9 is paused.
    AddChildren(kAlpha, {{5, "+5 Первая"}, {9, "-9 Вторая"}});
    AddChildren(kBeta, {{7, "+7 Чужая"}});
    // The node reports 5 and 7 as running, but the reply lists its own children 5 and 9, whatever
    // it reported.
    const TAnnounced reply = Announce(*user, kAlphaName, {5, 7});
    ASSERT_EQ(reply.Status, "ok");
    EXPECT_EQ(reply.IDs, (TIDArray{5, -9}));
    EXPECT_EQ(Status({5, 9, 7}), (std::vector<std::string>{"AR", "ar", "Ar"}))
        << "7 belongs to another node, so Alpha's report does not count for it";
    // One unknown ID fails the whole request; the state of 5 is not returned either.
    EXPECT_EQ(Status({5, 8}), (std::vector<std::string>{"Service 8 not found."}));

    // The name is compared without regard to case.
    EXPECT_EQ(Announce(*user, "АЛЬФА", {}).IDs, (TIDArray{5, -9}));
    // Each announcement replaces the one before: the empty list just sent leaves 5 active but no
    // longer running.
    EXPECT_EQ(Status({5}), (std::vector<std::string>{"Ar"}));

    // Running and active are independent: 9 is paused by its name, yet shows as running because
    // the node says so.
    ASSERT_EQ(Announce(*user, kAlphaName, {5, 9}).Status, "ok");
    EXPECT_EQ(Status({5, 9}), (std::vector<std::string>{"AR", "aR"}));
    // The shutdown flag outweighs the list: 5 is reported as running and still ends up not
    // running.
    ASSERT_EQ(Announce(*user, kAlphaName, {5}, true).Status, "ok");
    EXPECT_EQ(Status({5, 9}), (std::vector<std::string>{"Ar", "ar"}));
    EXPECT_EQ(Choose(), kTooMany) << "a node that shut down is not chosen";
}

TEST_F(ServiceManagerTest, AnnouncementsThatAreRefused)
{
    // The name starts with neither + nor -, so reading the state of this child fails. It lies in
    // Beta, which makes only Beta's announcements fail for this reason.
    AddChildren(kBeta, {{7, "x7 Сломанная"}});
    struct TCase {
        const char* what;
        TTransmitter* caller;
        std::string name;
        std::string status;
    };
    const TCase cases[] = {
        {"unknown node", user, "Дельта", kDenied},
        {"node without read access", stranger, kAlphaName, kDenied},
        {"invalid name", user, "a\\b", "Недопустимое имя: \"a\\b\"."},
        {"bad state character", user, kBetaName, "Invalid service state: \"x\"."},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(Announce(*c.caller, c.name, {}).Status, c.status) << c.what;
    // Beta's announcement failed on a child's state after the node itself was named correctly, and
    // even so it must not make Beta eligible.
    EXPECT_EQ(Choose(), kTooMany) << "no refused announcement counts";

    // Both name columns change together, so the folder cannot be found by either spelling.
    Exec({"UPDATE OBJECTS SET OBJECT_NAME = 'other', OBJECT_NAME_UPPER = 'OTHER' WHERE ID = 31"});
    EXPECT_EQ(Announce(*user, kAlphaName, {}).Status, kDenied) << "\"nodes\" missing";
    TTransmitter& anonymous = Caller("");
    EXPECT_EQ(Announce(anonymous, kAlphaName, {}).Status, kDenied);
}

TEST_F(ServiceManagerTest, PlacedServiceIsNamedByStateIDAndTaskAndSwitchesState)
{
    // Alpha is the only node that announces, which makes it the certain place for both services
    // below.
    ASSERT_EQ(Announce(*user, kAlphaName, {}).Status, "ok");
    // The text and the flag are read in separate statements because C++ does not fix the order in
    // which arguments are evaluated. PlaceService fills in the ID and Name of the object it is
    // given, and the handler sends both back.
    const int32_t placeCall = AddCall([](TStorageManager& m, TInputStream& in, TStream& out) {
        TTestKernelService service;
        const std::string text = in.ReadString();
        const bool active = in.ReadBoolean();
        m.Kernel().ServiceManager().PlaceService(service, text, active);
        WriteStreamID(out, service.ID);
        WriteStreamSizedString(out, service.Name);
    });
    // The ID is read before the call expression for the same reason. The boolean result tells
    // whether the service exists, not which state it is in.
    const int32_t setState = AddCall([](TStorageManager& m, TInputStream& in, TStream& out) {
        const TID id = ReadInputID(in);
        WriteStreamBoolean(out, m.Kernel().ServiceManager().SetServiceState(id, in.ReadBoolean()));
    });

    TRequest r;
    r.Text("Контрольная № 9").Bool(true);
    TReply reply = Call(*user, placeCall, r);
    ASSERT_TRUE(reply.Ok()) << reply.Status;
    const TID id = ReadInputID(*reply.In);
    const std::string name = reply.In->ReadString();
    // The name contains the ID, which is known only after placement, so the expected text is built
    // from the reply.
    EXPECT_EQ(name, Format("+%lld Контрольная № 9", static_cast<long long>(id)));
    EXPECT_EQ(Row("SELECT OBJECT_NAME FROM OBJECTS WHERE ID = :ID", id), name);
    EXPECT_EQ(Row("SELECT CONTAINER_ID FROM OBJECTS WHERE ID = :ID", id), std::to_string(kAlpha));
    EXPECT_EQ(Row("SELECT CLASS_NAME FROM OBJECTS WHERE ID = :ID", id), "TestKernelService");
    EXPECT_EQ(Announce(*user, kAlphaName, {}).IDs, (TIDArray{id}));

    // Reduces the reply to one of three texts: "exists", "missing" or the error status.
    auto switchTo = [&](TID target, bool active) {
        TRequest s;
        s.ID(target).Bool(active);
        TReply answer = Call(*user, setState, s);
        return answer.Ok() ? (answer.In->ReadBoolean() ? "exists" : "missing") : answer.Status;
    };
    EXPECT_EQ(switchTo(id, false), "exists");
    // Only the sign changes; substr(1) keeps the ID and the task text as they were.
    EXPECT_EQ(Row("SELECT OBJECT_NAME FROM OBJECTS WHERE ID = :ID", id), "-" + name.substr(1));
    EXPECT_EQ(Announce(*user, kAlphaName, {}).IDs, (TIDArray{-id}));
    EXPECT_EQ(switchTo(id, true), "exists");
    EXPECT_EQ(Row("SELECT OBJECT_NAME FROM OBJECTS WHERE ID = :ID", id), name);
    // An unknown service gives false, not an error.
    EXPECT_EQ(switchTo(987654, true), "missing");

    TRequest second;
    // A service can be placed paused; its name then starts with a minus at once, with no later
    // switch.
    second.Text("Вторая").Bool(false);
    reply = Call(*user, placeCall, second);
    ASSERT_TRUE(reply.Ok()) << reply.Status;
    const TID paused = ReadInputID(*reply.In);
    EXPECT_EQ(reply.In->ReadString(), Format("-%lld Вторая", static_cast<long long>(paused)));
    EXPECT_EQ(Row("SELECT CONTAINER_ID FROM OBJECTS WHERE ID = :ID", paused),
              std::to_string(kAlpha));
}

TEST_F(ServiceManagerTest, ServiceNodeIsToldOnlyToThoseWithTheLocateRight)
{
    AddChildren(kAlpha, {{5, "+5 Задача"}});
    AddChildren(kDocs, {{6, "+6 Вне узла"}});
    // With granted false this writes a denial, not the removal of a grant, and the last check on
    // the user relies on that.
    const int32_t grant = AddCall([](TStorageManager& m, TInputStream& in, TStream&) {
        const TID service = ReadInputID(in);
        const TSID sid = in.ReadInt64();
        const bool granted = in.ReadBoolean();
        m.Kernel().ServiceManager().GrantServiceRights("L", granted, {sid}, service);
    });
    auto grantTo = [&](TID service, TSID sid, bool granted) {
        TRequest r;
        r.ID(service).Int64(sid).Bool(granted);
        return Call(*user, grant, r).Status;
    };
    // Joins the address and the parameters with a bar so that one string covers the whole answer,
    // or returns the error status.
    auto locate = [&](TTransmitter& t, TID service) {
        TRequest r;
        r.ID(service);
        TReply reply = Send(t, "GETSERVICENODE", r, kServices);
        if (!reply.Ok())
            return reply.Status;
        std::string text = reply.In->ReadString();
        std::vector<std::string> params;
        reply.In->ReadStrings(params);
        return text + "|" + JoinStrings(params, ",");
    };
    TTransmitter& supervisor = Caller(kSupervisorToken);

    // The user can read the node's folder, but that alone does not reveal the address; the right
    // "L" on the service is needed.
    EXPECT_EQ(locate(*user, 5), kDenied);
    // The grant goes to the user's group and reaches him through membership; the stranger is
    // outside it and stays refused.
    EXPECT_EQ(grantTo(5, kGroup, true), "ok");
    EXPECT_EQ(grantTo(5, 99999, true), kDenied) << "unknown SID";
    EXPECT_EQ(locate(*user, 5), "<kernel>|Key=AB");
    EXPECT_EQ(locate(*stranger, 5), kDenied);
    EXPECT_EQ(locate(supervisor, 5), "<kernel>|Key=AB");
    // Being supervisor does not help here: service 6 lies in Docs, so there is no node whose
    // address could be told.
    EXPECT_EQ(locate(supervisor, 6), kDenied) << "a service outside a node";
    EXPECT_EQ(locate(supervisor, 987654), kDenied);
    // A denial beats the group's grant.
    EXPECT_EQ(grantTo(5, kUser, false), "ok");
    EXPECT_EQ(locate(*user, 5), kDenied);
    TRequest empty;
    EXPECT_EQ(Send(*user, "NOSUCH", empty, kServices).Status, "Неизвестная команда.");
}

}  // namespace

// Access rights of the object store against the real database: the decision table, security
// roots, the nested-security flags, the supervisor and the caller's root folders.

#include <gtest/gtest.h>

#include "kernel/StorageManager.h"
#include "kernel/tests/StoreFixture.h"
#include "mod/oxelSystem/AccessTokens.h"
#include "tech/transport/Hub.h"

namespace {

using namespace storetest;

class RightsFixture : public StoreFixture {
protected:
    bool Readable(TTransmitter& t, TID id)
    {
        TRequest r;
        r.ID(id).Int64(0);
        TReply reply = Send(t, "RETRIEVE", r);
        EXPECT_TRUE(reply.Ok()) << reply.Status;
        return reply.Ok() && reply.In->ReadBoolean();
    }
    std::string Store(TTransmitter& t, TID id, const std::string& bag = MakeBag("TestFolder"))
    {
        TRequest r;
        r.ID(id).Int64(0).Raw(bag);
        TReply reply = Send(t, "STORE", r);
        return reply.Ok() ? std::to_string(reply.In->ReadInt64()) : reply.Status;
    }
    std::string Transfer(TTransmitter& t, const std::string& command, TID id, TID source,
                         TID target)
    {
        TRequest r;
        r.IDs({id}).ID(source).ID(target).Bool(false);
        return Send(t, command, r).Status;
    }
    std::string Flags(TID id)
    {
        return Row("SELECT HAS_SECURITY || HAS_NESTED_SECURITY FROM OBJECTS WHERE ID = :ID", id);
    }
    std::vector<std::string> Roots(TTransmitter& t, std::string* status = nullptr)
    {
        TReply reply = Send(t, "LISTROOTS");
        if (status)
            *status = reply.Status;
        std::vector<std::string> out;
        if (!reply.Ok())
            return out;
        const int32_t n = reply.In->ReadInteger();
        for (int32_t i = 0; i < n; ++i) {
            ToxHeader h;
            h.LoadData(*reply.In);
            out.push_back(std::to_string(h.ID) + (h.HasSecurity ? "+S" : "") +
                          (h.HasNestedSecurity ? "+N" : ""));
        }
        return out;
    }
};

// One row of the decision table: the rows of the caller's SIDs on a root, and the rights
// that follow. The caller is user 200 of group 300 holding role 400; the rows spread over
// the three SIDs, so a denial for any one of them must win.
struct TDecision {
    const char* what;
    std::vector<std::string> rows;  // "SID,RIGHT,GRANTED"
    bool read;
    bool change;
};

std::ostream& operator<<(std::ostream& os, const TDecision& d)
{
    return os << d.what;
}

class RightsDecisionTest : public RightsFixture, public ::testing::WithParamInterface<TDecision> {};

TEST_P(RightsDecisionTest, FirstRowOfTheCallersSIDsDecides)
{
    const TDecision& d = GetParam();
    // The rows are the only rows of folder Closed; Deep below it takes its rights from them.
    std::vector<std::string> rows{"DELETE FROM OBJECT_ACL WHERE OBJECT_ID = 12"};
    for (const std::string& row : d.rows) {
        const size_t a = row.find(','), b = row.rfind(',');
        rows.push_back("INSERT INTO OBJECT_ACL VALUES (12, " + row.substr(0, a) + ", '" +
                       row.substr(a + 1, b - a - 1) + "', '" + row.substr(b + 1) + "')");
    }
    Exec(rows);
    Start();
    TTransmitter& user = Caller(kUserToken);
    EXPECT_EQ(Readable(user, kDeep), d.read);
    const std::string stored = Store(user, kDeep);
    EXPECT_EQ(stored == "2", d.change) << stored;
    if (!d.change) {
        EXPECT_EQ(stored, kDenied);
    }
    // Creating in a folder needs change access to its root as well.
    TRequest r;
    r.ID(kDeep).Text("Новый").Raw(MakeBag("TestDoc"));
    EXPECT_EQ(Send(user, "CREATE", r).Status == "ok", d.change);
    // The supervisor holds every right whatever the rows say.
    TTransmitter& super = Caller(kSupervisorToken);
    EXPECT_TRUE(Readable(super, kDeep));
    EXPECT_NE(Store(super, kDeep), kDenied);
}

INSTANTIATE_TEST_SUITE_P(
    DecisionTable, RightsDecisionTest,
    ::testing::Values(
        TDecision{"none", {}, false, false},
        TDecision{"other subjects only", {"202,R,T", "202,C,T", "301,C,T"}, false, false},
        TDecision{"R granted only", {"200,R,T"}, true, false},
        TDecision{"C granted only", {"300,C,T"}, true, true},
        TDecision{"R and C granted", {"200,R,T", "400,C,T"}, true, true},
        TDecision{
            "R denied to the group beats grants", {"200,R,T", "200,C,T", "300,R,F"}, false, false},
        TDecision{"R denied and granted to the same SID", {"200,R,T", "200,R,F"}, false, false},
        TDecision{"C denied, R granted", {"400,C,F", "200,R,T"}, true, false},
        TDecision{"C denied, C granted elsewhere", {"400,C,F", "300,C,T"}, false, false},
        TDecision{"C denied, no R row", {"400,C,F"}, false, false}),
    [](const ::testing::TestParamInfo<TDecision>& param) {
        return "Case" + std::to_string(param.index);
    });

class RightsTest : public RightsFixture {
protected:
    // What a caller's connection holds in a variable, read through a call of the test
    // channel (after Start).
    std::function<std::string(TTransmitter&)> ConnectionVariable(const std::string& name)
    {
        const int32_t call = AddCall([name](TStorageManager& store, TInputStream&, TStream& out) {
            WriteStreamSizedString(out, store.Session().Session().GetVar(name));
        });
        return [this, call](TTransmitter& t) {
            TRequest r;
            TReply reply = Call(t, call, r);
            EXPECT_TRUE(reply.Ok()) << reply.Status;
            return reply.Ok() ? reply.In->ReadString() : std::string();
        };
    }
};

TEST_F(RightsTest, SecuredSubfolderFollowsItsOwnRows)
{
    Start();
    TTransmitter& user = Caller(kUserToken);
    TTransmitter& other = Caller("201,300,400");  // reads Top through the role, not Closed
    EXPECT_TRUE(Readable(other, kDocs));
    EXPECT_FALSE(Readable(other, kClosed));
    EXPECT_FALSE(Readable(other, kDeep));
    EXPECT_TRUE(Readable(user, kDeep));

    // LIST of the parent shows the secured folder to both.
    TRequest list;
    list.ID(kTop);
    TReply reply = Send(other, "LIST", list);
    ASSERT_TRUE(reply.Ok()) << reply.Status;
    EXPECT_EQ(reply.In->ReadInteger(), 2);

    // An object with rights of its own is stored only by the supervisor.
    Exec({"INSERT INTO OBJECT_ACL VALUES (12, 200, 'C', 'T')"});
    EXPECT_EQ(Store(user, kDeep), "2");
    EXPECT_EQ(Store(user, kClosed), kDenied);
    EXPECT_EQ(Store(Caller(kSupervisorToken), kClosed), "2");
}

TEST_F(RightsTest, ObjectWithoutAnyRootIsUnreadableAndUnchangeable)
{
    Start();
    TTransmitter& user = Caller(kUserToken);
    TTransmitter& super = Caller(kSupervisorToken);
    EXPECT_FALSE(Readable(user, kLoose));
    EXPECT_FALSE(Readable(super, kLoose)) << "no root: nobody reads it through the store";
    EXPECT_EQ(Store(user, kLoose), kDenied);
    TRequest r;
    r.ID(kLoose).Text("Новый").Raw(MakeBag("TestDoc"));
    EXPECT_EQ(Send(user, "CREATE", r).Status, kDenied);
    EXPECT_EQ(Send(super, "CREATE", r).Status, kDenied);
}

TEST_F(RightsTest, SecuredObjectsMoveAndDeleteOnlyForTheSupervisor)
{
    Start();
    TTransmitter& user = Caller(kUserToken);
    TTransmitter& super = Caller(kSupervisorToken);
    const std::vector<std::string> before = Snapshot();
    EXPECT_EQ(Transfer(user, "MOVE", kClosed, kTop, kDocs), kDenied);
    TRequest del;
    del.ID(kTop).IDs({kClosed});
    EXPECT_EQ(Send(user, "DELETE", del).Status, kDenied);
    EXPECT_EQ(Snapshot(), before);

    // The supervisor moves it down two levels: the flags follow it up the new path.
    EXPECT_EQ(Transfer(super, "MOVE", kClosed, kTop, kInner), "ok");
    EXPECT_EQ(Flags(kInner), "FT");
    EXPECT_EQ(Flags(kDocs), "FT");
    EXPECT_EQ(Flags(kTop), "TT");
    EXPECT_EQ(Flags(kClosed), "TF");

    // A copy needs read access to every secured object inside what is copied.
    TTransmitter& other = Caller("201,300,400");
    EXPECT_EQ(Transfer(other, "COPY", kDocs, kTop, kTop), kDenied);
    TRequest copy;
    copy.IDs({kDocs}).ID(kTop).ID(kTop).Bool(true).Texts({"Копия"});
    EXPECT_EQ(Send(user, "COPY", copy).Status, "ok");

    // Back up one level: Inner loses the flag, Docs keeps it.
    EXPECT_EQ(Transfer(super, "MOVE", kClosed, kInner, kDocs), "ok");
    EXPECT_EQ(Flags(kInner), "FF");
    EXPECT_EQ(Flags(kDocs), "FT");
    // Deleting the folder that holds it clears the flag of the folder above.
    TRequest delDocs;
    delDocs.ID(kTop).IDs({kDocs});
    EXPECT_EQ(Send(user, "DELETE", delDocs).Status, kDenied) << "Docs has a secured object inside";
    EXPECT_EQ(Send(super, "DELETE", delDocs).Status, "ok");
    EXPECT_EQ(Flags(kTop), "TF");
    EXPECT_EQ(Row("SELECT COUNT(*) FROM OBJECT_ACL WHERE OBJECT_ID = :ID", kClosed), "0");
}

TEST_F(RightsTest, ListRoots)
{
    // Object 21, secured, below Loose, which has no root above it.
    Exec({"INSERT INTO OBJECTS (ID, CONTAINER_ID, CLASS_NAME, OBJECT_NAME, OBJECT_NAME_UPPER, "
          "VERSION, CREATE_DATE, CHANGE_DATE, CELL_ID, HAS_SECURITY, HAS_NESTED_SECURITY) "
          "VALUES (21, 20, 'TestFolder', 'Free', 'FREE', 1, 'NOW', 'NOW', 1000, 'T', 'F')",
          "INSERT INTO OBJECT_ACL VALUES (21, 202, 'R', 'T')"});
    const int32_t firstOnly = AddCall([](TStorageManager& m, TInputStream&, TStream& out) {
        WriteStreamInteger(out, static_cast<int32_t>(m.ListRootsInternal(true).size()));
    });
    Start();
    // The supervisor's only root is the top, with its flags.
    EXPECT_EQ(Roots(Caller(kSupervisorToken)), (std::vector<std::string>{"1+S+N"}));
    // Closed is granted to the user but lies inside Top, which the role reads: not a root.
    EXPECT_EQ(Roots(Caller(kUserToken)), (std::vector<std::string>{"1"}));
    // Without the role, Closed is a root of its own.
    EXPECT_EQ(Roots(Caller("200,300")), (std::vector<std::string>{"12"}));
    EXPECT_TRUE(Roots(Caller("201,300")).empty());
    // A grant whose container has no root above it refuses the whole request.
    std::string status;
    Roots(Caller(kStrangerToken), &status);
    EXPECT_EQ(status, kDenied);

    // A first row that denies is no root; two roots, and the first-only mode.
    Exec({"INSERT INTO OBJECT_ACL VALUES (12, 300, 'R', 'F')"});
    EXPECT_EQ(Roots(Caller("200,300")), (std::vector<std::string>{}));
    Exec({"DELETE FROM OBJECT_ACL WHERE OBJECT_ID = 12 AND SID = 300",
          "INSERT INTO OBJECT_ACL VALUES (10, 200, 'C', 'T')",
          "UPDATE OBJECTS SET HAS_SECURITY = 'T' WHERE ID = 10"});
    TTransmitter& user = Caller("200,300");
    EXPECT_EQ(Roots(user), (std::vector<std::string>{"10", "12"}));
    TRequest none;
    TReply reply = Call(user, firstOnly, none);
    ASSERT_TRUE(reply.Ok()) << reply.Status;
    EXPECT_EQ(reply.In->ReadInteger(), 1);
}

TEST_F(RightsTest, FullReadAccessAndNestedFlagsThroughTheManager)
{
    Exec({"UPDATE OBJECTS SET CONTAINER_ID = 11 WHERE ID = 12",
          "UPDATE OBJECTS SET HAS_NESTED_SECURITY = 'T' WHERE ID IN (10, 11)"});
    const int32_t full = AddCall([](TStorageManager& m, TInputStream& in, TStream& out) {
        TAccessToken token;
        token.AssignSIDs(TextToSIDArray(in.ReadString(), ','));
        std::string answer;
        for (TID id : {kTop, kDocs, kInner, kClosed, kDeep, kLoose})
            answer += m.HasFullReadAccess(token, id) ? "1" : "0";
        WriteStreamSizedString(out, answer);
    });
    const int32_t clear = AddCall([](TStorageManager& m, TInputStream& in, TStream&) {
        m.ClearNestedSecurity(in.ReadInt64());
    });
    Start();
    TTransmitter& t = Caller(kUserToken);
    auto fullRead = [&](const std::string& sids) {
        TRequest r;
        r.Text(sids);
        TReply reply = Call(t, full, r);
        return reply.Ok() ? reply.In->ReadString() : reply.Status;
    };
    // Top, Docs, Inner, Closed, Deep, Loose; Closed now lies in Inner.
    EXPECT_EQ(fullRead(kUserToken), "111110");
    EXPECT_EQ(fullRead("201,300,400"), "000000") << "Closed below refuses the whole branch";
    EXPECT_EQ(fullRead("200,300"), "000110");
    EXPECT_EQ(fullRead("1"), "111111");

    // Clearing stops at the first folder that still has a secured child.
    TRequest r;
    r.ID(kInner);
    ASSERT_TRUE(Call(t, clear, r).Ok());
    EXPECT_EQ(Flags(kInner), "FT");
    Exec({"UPDATE OBJECTS SET CONTAINER_ID = 1 WHERE ID = 12"});
    ASSERT_TRUE(Call(t, clear, r).Ok());
    EXPECT_EQ(Flags(kInner), "FF");
    EXPECT_EQ(Flags(kDocs), "FF");
    EXPECT_EQ(Flags(kTop), "TT") << "Closed is its child again";
}

TEST_F(RightsTest, SupervisorStoresKeepTheChangeTimeWhenConfigured)
{
    Start("[Kernel]\nKeepModificationTimestampIfSupervisor=1\n");
    const std::string seeded = Row("SELECT CHANGE_DATE FROM OBJECTS WHERE ID = :ID", kDocs);
    EXPECT_EQ(Store(Caller(kSupervisorToken), kDocs), "2");
    EXPECT_EQ(Row("SELECT CHANGE_DATE FROM OBJECTS WHERE ID = :ID", kDocs), seeded);
    EXPECT_EQ(Store(Caller(kUserToken), kDocs), "3");
    EXPECT_NE(Row("SELECT CHANGE_DATE FROM OBJECTS WHERE ID = :ID", kDocs), seeded);
}

// Whom the logon lets send requests of the receiver's full size: who may change a branch of
// the store, manage a roster's users, teach or validate logons, and the supervisor; a denial
// beats a grant as it does for the rights themselves. The others, students, send small ones.
TEST_F(RightsTest, TheLogonTellsTheReceiverWhoMaySendLargeRequests)
{
    struct Case {
        const char* what;
        std::vector<std::string> rows;  // given to the stranger (202) or his group (301)
        bool large;
    };
    const Case cases[] = {
        {"no right", {}, false},
        {"reads a branch", {"INSERT INTO OBJECT_ACL VALUES (12, 202, 'R', 'T')"}, false},
        {"changes a branch", {"INSERT INTO OBJECT_ACL VALUES (12, 202, 'C', 'T')"}, true},
        {"changes a branch through his group",
         {"INSERT INTO OBJECT_ACL VALUES (12, 301, 'C', 'T')"},
         true},
        {"denied reading where the group may change",
         {"INSERT INTO OBJECT_ACL VALUES (12, 301, 'C', 'T')",
          "INSERT INTO OBJECT_ACL VALUES (12, 202, 'R', 'F')"},
         false},
        {"denied in one branch, changes another",
         {"INSERT INTO OBJECT_ACL VALUES (12, 202, 'R', 'F')",
          "INSERT INTO OBJECT_ACL VALUES (1, 301, 'C', 'T')"},
         true},
        {"creates groups in a roster",
         {"INSERT INTO ROSTER_ACL (ROSTER_SID, SID, ACCESS_RIGHT, GRANTED) VALUES (2, 202, 'G', "
          "'T')"},
         true},
        {"a roster right granted and denied",
         {"INSERT INTO ROSTER_ACL (ROSTER_SID, SID, ACCESS_RIGHT, GRANTED) VALUES (2, 202, 'G', "
          "'T')",
          "INSERT INTO ROSTER_ACL (ROSTER_SID, SID, ACCESS_RIGHT, GRANTED) VALUES (2, 301, 'G', "
          "'F')"},
         false},
        {"teaches", {"INSERT INTO ROLES (ROLE_SID, MEMBER_SID) VALUES (4, 202)"}, true},
        {"validates logons through his group",
         {"INSERT INTO ROLES (ROLE_SID, MEMBER_SID) VALUES (3, 301)"},
         true},
    };
    Start();
    const auto variable = ConnectionVariable(kLargeRequestsVariable);
    const auto large = [&](TTransmitter& t) { return variable(t) == "1"; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Exec(c.rows);
        EXPECT_EQ(large(Caller(kStrangerToken)), c.large);
        Exec({"DELETE FROM OBJECT_ACL WHERE SID IN (202, 301)",
              "DELETE FROM ROSTER_ACL WHERE SID IN (202, 301)",
              "DELETE FROM ROLES WHERE MEMBER_SID IN (202, 301)"});
    }
    EXPECT_TRUE(large(Caller(kUserToken)));  // changes Top through his role
    EXPECT_TRUE(large(Caller(kSupervisorToken)));
}

// The logon tells the receiver whose connection it is: the account's user, the same for every
// logon of one account, so the receiver shares its requests' room between accounts.
TEST_F(RightsTest, TheLogonTellsTheReceiverWhoseConnectionItIs)
{
    Start();
    const auto account = ConnectionVariable(kAccountVariable);
    EXPECT_EQ(account(Caller(kUserToken)), "200");
    EXPECT_EQ(account(Caller(kUserToken)), "200");
    EXPECT_EQ(account(Caller(kStrangerToken)), "202");
    EXPECT_EQ(account(Caller(kSupervisorToken)), "1");
}

TEST_F(RightsTest, SupervisorStoresSetTheChangeTimeByDefault)
{
    Start();
    const std::string seeded = Row("SELECT CHANGE_DATE FROM OBJECTS WHERE ID = :ID", kDocs);
    EXPECT_EQ(Store(Caller(kSupervisorToken), kDocs), "2");
    EXPECT_NE(Row("SELECT CHANGE_DATE FROM OBJECTS WHERE ID = :ID", kDocs), seeded);
}

}  // namespace

// The template database that the build makes: schema, plain rows and the seeded accounts
// and objects.

#include <gtest/gtest.h>

#include "tech/core/IniFile.h"
#include "kernel/Kernel.h"
#include "tech/crypt/CryptUtils.h"
#include "server/SeedContent.h"
#include "mod/oxelSystem/AccountNames.h"
#include "server/tests/ServerTestSupport.h"
#include "tech/bag/BagReader.h"
#include "tech/core/Streams.h"
#include "tech/db/DBConnection.h"
#include "tech/db/DBQuery.h"
#include "tech/transport/Hub.h"

namespace {

// Every case runs on a file of the engine in this process and on the private server.
class TemplateTest : public ServerFixture, public ::testing::WithParamInterface<TDBBackend> {
protected:
    TDBBackend Backend() const override { return GetParam(); }
    void SetUp() override
    {
        ServerFixture::SetUp();
        if (IsSkipped())
            return;
        std::filesystem::copy_file(OX_SERVER_TEMPLATE_FILE, Database());
        connection = std::make_unique<TDBConnection>(nullptr, "", DBParams(), true);
        connection->StartTransaction();  // checks the format as the kernel does
    }
    void TearDown() override
    {
        connection.reset();
        ServerFixture::TearDown();
    }

    // The first row's columns as text, joined by "|"; "" when there is no row.
    std::string Row(const std::string& sql)
    {
        auto query = connection->NewQuery();
        query->SetSQL(sql);
        query->Open();
        std::string out;
        if (!query->Eof())
            for (int i = 0; i < query->FieldCount(); ++i)
                out += (i ? "|" : "") + query->Field(i).AsString();
        query->Close();
        return out;
    }

    std::unique_ptr<TDBConnection> connection;
};

INSTANTIATE_TEST_SUITE_P(DB, TemplateTest, ::testing::ValuesIn(AllDBBackends()),
                         TDBBackendTestName());

TEST_P(TemplateTest, ObjectTreeWithItsBags)
{
    // Table: ID, then container, class, name, flags.
    const std::vector<std::pair<TID, std::string>> objects{
        {kRootObjectID, "0|Dir|Хранилище|ХРАНИЛИЩЕ|T|T"},
        {kSystemObjectID, "1|Dir|$system|$SYSTEM|T|F"},
        {kNodesObjectID, "2|Dir|nodes|NODES|F|F"},
        {kNodeObjectID, "3|Node|Основной узел|ОСНОВНОЙ УЗЕЛ|F|F"},
        {kArchiveObjectID, "1|Dir|Архив|АРХИВ|F|F"},
    };
    for (const auto& [id, expected] : objects)
        EXPECT_EQ(Row(Format("SELECT CONTAINER_ID, CLASS_NAME, OBJECT_NAME, OBJECT_NAME_UPPER, "
                             "HAS_SECURITY, HAS_NESTED_SECURITY FROM OBJECTS WHERE ID = %lld",
                             (long long)id)),
                  expected)
            << id;

    auto query = connection->NewQuery();
    query->SetSQL("SELECT C.BAG, C.BAG_SIZE, C.HASH FROM OBJECTS O JOIN CELLS C "
                  "ON C.CELL_ID = O.CELL_ID WHERE O.ID = :ID");
    query->Param("ID").SetInt64(kNodeObjectID);
    query->Open();
    const std::string bag = query->Field(0).AsBlob();
    EXPECT_EQ(query->Field(1).AsInt64(), static_cast<int64_t>(bag.size()));
    EXPECT_EQ(query->Field(2).AsString().size(), 40u);
    query->Close();

    TFastStringStream stream(bag);
    TBagReader reader(stream, static_cast<int32_t>(bag.size()));
    EXPECT_EQ(reader.FormatName(), "Node");
    EXPECT_EQ(reader.ReadFormat(), 2);  // the stored-object part
    EXPECT_EQ(reader.ReadFormat(), 1);
    EXPECT_EQ(reader.ReadString(), "<kernel>");
    std::vector<std::string> params{"x"};
    reader.ReadStrings(params);
    EXPECT_TRUE(params.empty());
    EXPECT_EQ(reader.ReadInteger(), 0);
}

TEST_P(TemplateTest, AccountsAndRights)
{
    EXPECT_EQ(Row("SELECT KIND, PARENT_SID, LAST_NAME FROM SUBJECTS WHERE SID = 1"),
              "2|6|Супервизор");
    EXPECT_EQ(Row("SELECT KIND, NAME FROM SUBJECTS WHERE SID = 6"), "1|Администраторы");
    EXPECT_EQ(Row("SELECT KIND, PARENT_SID, LAST_NAME_UPPER FROM SUBJECTS WHERE SID = 8"),
              "2|7|УЗЕЛ");
    EXPECT_EQ(Row("SELECT COUNT(*) FROM ROLES WHERE ROLE_SID = 3 AND MEMBER_SID = 8"), "1");
    EXPECT_EQ(Row("SELECT COUNT(*) FROM ROLES WHERE ROLE_SID = 2 AND MEMBER_SID = 7"), "1");
    // The administrators are teachers: the supervisor assigns and archives from the start.
    EXPECT_EQ(Row("SELECT COUNT(*) FROM ROLES WHERE ROLE_SID = 4 AND MEMBER_SID = 6"), "1");
    // So are the accounts of the teachers' group, one of the fixed roster.
    EXPECT_EQ(Row(Format("SELECT KIND, NAME FROM SUBJECTS WHERE SID = %lld",
                         static_cast<long long>(kTeachersGroupSID))),
              std::string("1|") + kTeachersGroupName);
    EXPECT_EQ(
        Row(Format("SELECT COUNT(*) FROM ROLES WHERE MEMBER_SID = %lld AND ROLE_SID IN "
                   "(%lld, %lld)",
                   static_cast<long long>(kTeachersGroupSID),
                   static_cast<long long>(kFixedRosterSID), static_cast<long long>(kTeachersSID))),
        "2");
    // ... and are not offered the services' group.
    EXPECT_EQ(Row("SELECT GRANTED FROM TM_SUBJECT_ACL WHERE MASTER_SID = 7 AND SID = 4"), "F");
    // "$system" is read by the node's account alone.
    EXPECT_EQ(
        Row("SELECT LIST(SID || ACCESS_RIGHT || GRANTED) FROM OBJECT_ACL WHERE OBJECT_ID = 2"),
        "8RT");
    EXPECT_EQ(Row("SELECT GRANTED FROM NODE_ACL WHERE NODE_ID = 4 AND SID = 4 AND "
                  "ACCESS_RIGHT = 'U'"),
              "T");
    EXPECT_EQ(Row("SELECT GRANTED FROM TM_ARCHIVE_ACL WHERE ARCHIVE_ID = 5 AND SID = 4"), "T");

    // The passwords are the build's settings, stored hashed.
    const TIniFile settings = TIniFile::FromText("[Seed]\n" + ReadTextFile(OX_SEED_SETTINGS_FILE));
    for (const auto& [sid, key] :
         std::vector<std::pair<int, std::string>>{{1, "SupervisorPassword"}, {8, "NodePassword"}}) {
        const std::string row =
            Row(Format("SELECT PSW, PSW_SALT, PSW_CODE FROM SUBJECTS WHERE SID = %d", sid));
        ASSERT_EQ(row.size(), 2u + 32u + 40u) << "PSW is NULL: " << row;
        EXPECT_TRUE(CheckPasswordHash(settings.ReadString("Seed", key, ""), row.substr(1, 32),
                                      row.substr(34)))
            << sid;
        EXPECT_FALSE(CheckPasswordHash("wrong", row.substr(1, 32), row.substr(34)));
    }

    // New rows get numbers above the seeded ones.
    EXPECT_GT(std::stoll(Row("SELECT GEN_ID(GEN_SID, 0) FROM RDB$DATABASE")), 8);
    EXPECT_GT(std::stoll(Row("SELECT GEN_ID(GEN_OBJ, 0) FROM RDB$DATABASE")), 5);
    EXPECT_GT(std::stoll(Row("SELECT GEN_ID(GEN_CELL, 0) FROM RDB$DATABASE")), 5);
}

TEST(SeedContentTest, DefaultConfigurationFitsTheSeed)
{
    const TIniFile ini = TIniFile::FromText(DefaultConfiguration());
    EXPECT_TRUE(ini.ReadBool("Subsystems", "Kernel", false));
    EXPECT_TRUE(ini.ReadBool("Subsystems", "Node", false));
    EXPECT_EQ(ParseSIDList("LocalLogonOnly", ini.ReadString("Kernel", "LocalLogonOnly", "")),
              (TSIDArray{kSupervisorUserSID, kNodeUserSID}));
    EXPECT_EQ(ini.ReadString("Node", "NodeName", ""), kDefaultNodeName);
    EXPECT_EQ(ini.ReadString("Node", "LogonName", ""), "Службы\\Узел");
    EXPECT_EQ(ini.ReadString("Node", "Password", "x"), "");
    EXPECT_EQ(ini.ReadString("KernelConnection", "Address", ""), "*");
    EXPECT_EQ(ini.ReadString("Datastore", "Location", "x"), "");
    // A limit, and one that leaves the rest of the process descriptors under the usual 1024.
    const int connections = std::stoi(ini.ReadString("NetReceiver", "MaxConnections", "0"));
    EXPECT_GT(connections, 0);
    EXPECT_LE(connections, 1024 - 256);
    EXPECT_EQ(SupervisorLogonName(), "Администраторы\\Супервизор");
    // The program's windows log on to their own server, proposing the seeded supervisor.
    EXPECT_EQ(ini.ReadString("Logon", "KernelAddress", ""), "*");
    EXPECT_EQ(ComposeLogonAccountName(ini.ReadString("Logon", "GroupName", ""),
                                      ini.ReadString("Logon", "UserName", "")),
              SupervisorLogonName());
}

// A caller cannot hold a thread that serves him for ever with a command that loops over what he
// sent; the shipped limit is one the hub takes, long enough for a big import.
TEST(SeedContentTest, DefaultConfigurationLimitsEachCommand)
{
    const TIniFile ini = TIniFile::FromText(DefaultConfiguration());
    const THub hub(nullptr, ini.ReadSectionValues("Hub"));
    EXPECT_GE(hub.RequestTimeout(), 60000);
}

TEST(SeedContentTest, ScriptHashesEveryPassword)
{
    const std::string script = BuildSeedScript({"первый", "второй"});
    EXPECT_EQ(script.find("первый"), std::string::npos) << "no password in clear";
    EXPECT_EQ(script.find("второй"), std::string::npos);
    const size_t at = script.find("PSW_SALT = '");
    ASSERT_NE(at, std::string::npos);
    const std::string salt = script.substr(at + 12, 32);
    const std::string hash = script.substr(script.find("PSW_CODE = '", at) + 12, 40);
    EXPECT_TRUE(CheckPasswordHash("первый", salt, hash));

    const std::string dir = MakeDirBag();
    TFastStringStream stream(dir);
    TBagReader reader(stream, static_cast<int32_t>(dir.size()));
    EXPECT_EQ(reader.FormatName(), "Dir");
    EXPECT_EQ(reader.ReadFormat(), 2);
    EXPECT_EQ(reader.ReadFormat(), 1);
}

}  // namespace

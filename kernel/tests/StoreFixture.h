#pragma once
// A kernel on a copy of the template with an object tree, subjects and rights of the tests'
// own, reached through "*" by callers that log on through LOGON (or, for tokens no account
// has, through a test-only channel that sets them on the kernel's session), and a second
// connection to look at the rows.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kernel/KernelProcessors.h"
#include "kernel/Managers.h"
#include "kernel/Session.h"
#include "kernel/tests/KernelFixture.h"
#include "kernel/tests/KernelRequest.h"
#include "mod/oxelSystem/ObjectHeaders.h"
#include "mod/oxelSystem/StoredObjects.h"
#include "tech/bag/BagReader.h"
#include "tech/bag/BagWriter.h"
#include "tech/crypt/CryptUtils.h"
#include "tech/db/DBConnection.h"
#include "tech/db/DBQuery.h"

// Stored classes the store tests create objects of, and a registered class that is none.
class TTestFolder : public TStoredObject {
    OX_CLASS(TTestFolder, TStoredObject);
};
class TTestDoc : public TStoredObject {
    OX_CLASS(TTestDoc, TStoredObject);
};
class TTestPlain : public TObject {
    OX_CLASS(TTestPlain, TObject);
};

// A stored class with a text, as the editors' documents have.
class TKernelNote : public TStoredObject {
    OX_CLASS(TKernelNote, TStoredObject);

public:
    std::string Text;

protected:
    void SaveDataInternal(TBagWriter& writer) const override
    {
        TStoredObject::SaveDataInternal(writer);
        writer.WriteFormat(1);
        writer.WriteString(Text, "Text");
    }
    void LoadDataInternal(TBagReader& reader) override
    {
        TStoredObject::LoadDataInternal(reader);
        CheckFormat(reader.ReadFormat() <= 1);
        Text = reader.ReadString();
    }
};

namespace storetest {

inline constexpr int64_t kTestChannel = -501;
inline constexpr int64_t kStore = -11;

inline constexpr char kNotFound[] = "Объект не найден.";

// Subjects of the tests: two users of one group, a role, and a user of another group.
inline constexpr TSID kUser = 200;
inline constexpr TSID kOtherUser = 201;
inline constexpr TSID kStranger = 202;
inline constexpr TSID kGroup = 300;
inline constexpr TSID kOtherGroup = 301;
inline constexpr TSID kRole = 400;
inline constexpr char kUserToken[] = "200,300,400";
inline constexpr char kStrangerToken[] = "202,301";
// The supervisor's group 6 is in the fixed roster 2.
inline constexpr char kSupervisorToken[] = "1,6,2";

// The tree: 1 Top (secured: the role reads and changes) {10 Docs {11 Inner}, 12 Closed
// (secured: only the user reads) {13 Deep}}, and 20 Loose outside any root (its container 0
// has no object above it, as if the tree had a second top without rights).
inline constexpr TID kTop = 1;
inline constexpr TID kDocs = 10;
inline constexpr TID kInner = 11;
inline constexpr TID kClosed = 12;
inline constexpr TID kDeep = 13;
inline constexpr TID kLoose = 20;

// A stored object's bag of the class with the text as its only field.
inline std::string MakeBag(const std::string& className, const std::string& text = {})
{
    TFastMemoryStream stream;
    {
        TBagWriter writer(stream, className);
        writer.WriteFormat(2);
        writer.WriteFormat(1);
        writer.WriteString(text, "Text");
        writer.Commit();
    }
    return stream.ToString();
}

// Runs a kernel operation on the kernel's thread, inside a request of the caller's session.
using TKernelCall = std::function<void(TStorageManager&, TInputStream&, TStream&)>;

class TCallProcessor : public ToxProcessor {
public:
    TCallProcessor(TSubserver& subserver, const std::vector<TKernelCall>* calls)
        : ToxProcessor(subserver, kTestChannel, true, true), calls_(calls)
    {}

protected:
    std::unique_ptr<TStream> PerformInternal(const std::string& command,
                                             TInputStream& request) override
    {
        TSubserver& sub = Subserver();
        auto out = std::make_unique<TFastMemoryStream>();
        if (command == "LOGON") {
            TAccessToken token;
            token.AssignSIDs(TextToSIDArray(request.ReadString(), ','));
            sub.Session().SetAccessToken(token);
            return nullptr;
        }
        if (command == "CALL") {
            const int32_t index = request.ReadInteger();
            (*calls_)[static_cast<size_t>(index)](Kernel().StorageManager(), request, *out);
            return out;
        }
        throw CreateUnknownCommandException();
    }

private:
    const std::vector<TKernelCall>* calls_;
};

}  // namespace storetest

class StoreFixture : public KernelFixture {
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        if (IsSkipped())
            return;
        CopyTemplate();
        Seed();
    }

    // Starts the kernel on the seeded copy.
    void Start(const std::string& extraIni = {})
    {
        WriteConfiguration(extraIni);
        SetDatastore(std::make_unique<TDatastore>(iniFile));
        hub = std::make_unique<THub>(&log, std::vector<std::string>{});
        AttachReceivers();
        kernel = std::make_unique<ToxKernel>(
            iniFile, &log, *hub,
            [this](ToxKernel& k, TCommandDispatcher& dispatcher) {
                dispatcher.AddProcessor(
                    std::make_unique<storetest::TCallProcessor>(k.StorageManager(), &calls));
            },
            resources);
        kernel->WaitForInitialization();
    }

    // A connection to "*" holding the token (empty: never logged on). The tests' users, and
    // the supervisor, log on through LOGON with their passwords; other tokens are set
    // through the test channel.
    TTransmitter& Caller(const std::string& sids)
    {
        TTransmitter& t = NewTransmitter();
        struct TAccount {
            const char* sids;
            const char* account;
            const char* password;
        };
        static const TAccount kAccounts[] = {
            {storetest::kUserToken, "Группа\\Иванов", "ivanov"},
            {"201,300,400", "Группа\\Петров", "petrov"},
            {storetest::kStrangerToken, "Другая\\Сидоров", "sidorov"},
            {storetest::kSupervisorToken, "Администраторы\\Супервизор", "supervisor"},
        };
        for (const TAccount& a : kAccounts)
            if (sids == a.sids) {
                TRequest r;
                r.Text(a.account).Text(a.password);
                const TReply reply = Send(t, "LOGON", r, kLogonChannelID);
                EXPECT_TRUE(reply.Ok()) << a.account << ": " << reply.Status;
                return t;
            }
        if (!sids.empty()) {
            TRequest r;
            r.Text(sids);
            t.Send(storetest::kTestChannel, "LOGON", &r.Stream(), "");
        }
        return t;
    }

    TReply Send(TTransmitter& t, const std::string& command, TRequest& r,
                int64_t channel = storetest::kStore)
    {
        TReply reply;
        try {
            reply.In = t.Send(channel, command, &r.Stream(), "");
            reply.Status = "ok";
        } catch (const Exception& e) {
            reply.Status = e.Message();
        }
        return reply;
    }
    TReply Send(TTransmitter& t, const std::string& command)
    {
        TRequest r;
        return Send(t, command, r);
    }
    // Raw request bytes, for requests no well-formed builder makes.
    TReply SendBytes(TTransmitter& t, const std::string& command, const std::string& bytes)
    {
        TRequest r;
        r.Raw(bytes);
        return Send(t, command, r);
    }

    // Registers an operation for the test channel's "CALL" and returns its index.
    int32_t AddCall(storetest::TKernelCall call)
    {
        calls.push_back(std::move(call));
        return static_cast<int32_t>(calls.size() - 1);
    }
    TReply Call(TTransmitter& t, int32_t index, TRequest& r)
    {
        TRequest full;
        full.Int(index);
        full.Raw(r.Stream().ToString());
        return Send(t, "CALL", full, storetest::kTestChannel);
    }

    // CREATE; the new object's ID, or 0 with the error in lastError.
    TID Create(TTransmitter& t, TID container, const std::string& name, const std::string& bag)
    {
        TRequest r;
        r.ID(container).Text(name).Raw(bag);
        TReply reply = Send(t, "CREATE", r);
        lastError = reply.Status;
        if (!reply.Ok())
            return 0;
        ToxHeader header;
        header.LoadData(*reply.In);
        return header.ID;
    }

    // The first column of every row, read in a transaction of its own ("NULL" for NULL).
    std::vector<std::string> Rows(const std::string& sql,
                                  const std::function<void(TDBQuery&)>& bind = {})
    {
        TDBConnection connection(nullptr, "", DBParams(), false);
        connection.StartTransaction();
        std::vector<std::string> out;
        {
            auto query = connection.NewQuery();
            query->SetSQL(sql);
            if (bind)
                bind(*query);
            for (query->Open(); !query->Eof(); query->Next())
                out.push_back(query->Field(0).IsNull() ? "NULL" : query->Field(0).AsString());
        }
        connection.Commit();
        return out;
    }
    std::string Row(const std::string& sql, TID id)
    {
        auto rows = Rows(sql, [id](TDBQuery& q) { q.Param("ID").SetInt64(id); });
        return rows.empty() ? "none" : rows.front();
    }
    // Everything a failed command must leave as it was.
    std::vector<std::string> Snapshot()
    {
        return Rows("SELECT ID || ':' || CONTAINER_ID || ':' || OBJECT_NAME || ':' || VERSION || "
                    "':' || CELL_ID || ':' || HAS_SECURITY || HAS_NESTED_SECURITY || ':' || "
                    "CHANGE_DATE FROM OBJECTS UNION ALL SELECT 'C' || CELL_ID || ':' || "
                    "BAG_SIZE || ':' || COALESCE(HASH, '-') FROM CELLS ORDER BY 1");
    }

    std::string lastError;
    std::vector<storetest::TKernelCall> calls;

private:
    void Seed();
};

inline void StoreFixture::Seed()
{
    using namespace storetest;
    TDBConnection connection(nullptr, "", DBParams(), false);
    connection.StartTransaction();
    auto exec = [&](const std::string& sql, const std::function<void(TDBQuery&)>& bind = {}) {
        auto query = connection.NewQuery();
        query->SetSQL(sql);
        if (bind)
            bind(*query);
        query->ExecSQL();
    };
    exec("INSERT INTO SUBJECTS (SID, KIND, NAME, NAME_UPPER) VALUES (300, 1, 'Группа', 'ГРУППА')");
    exec("INSERT INTO SUBJECTS (SID, KIND, NAME, NAME_UPPER) VALUES (301, 1, 'Другая', 'ДРУГАЯ')");
    exec("INSERT INTO SUBJECTS (SID, KIND, NAME, NAME_UPPER) VALUES (400, 0, 'Роль', 'РОЛЬ')");
    struct TUser {
        TSID sid, group;
        const char* name;
        const char* upper;
        const char* password;
    };
    for (const TUser& u : {TUser{kUser, kGroup, "Иванов", "ИВАНОВ", "ivanov"},
                           TUser{kOtherUser, kGroup, "Петров", "ПЕТРОВ", "petrov"},
                           TUser{kStranger, kOtherGroup, "Сидоров", "СИДОРОВ", "sidorov"}})
        exec("INSERT INTO SUBJECTS (SID, KIND, LAST_NAME, FIRST_NAME, MIDDLE_NAME, "
             "LAST_NAME_UPPER, FIRST_NAME_UPPER, MIDDLE_NAME_UPPER, PARENT_SID, PSW) "
             "VALUES (:SID, 2, :NAME, '', '', :UPPER, '', '', :GRP, :PSW)",
             [&](TDBQuery& q) {
                 q.Param("SID").SetInt64(u.sid);
                 q.Param("NAME").SetString(u.name);
                 q.Param("UPPER").SetString(u.upper);
                 q.Param("GRP").SetInt64(u.group);
                 q.Param("PSW").SetString(u.password);
             });
    // The group's users hold the role.
    exec("INSERT INTO ROLES (ROLE_SID, MEMBER_SID) VALUES (400, 300)");
    {
        std::string salt, hash;
        MakePasswordHash("supervisor", salt, hash);
        exec("UPDATE SUBJECTS SET PSW_SALT = :S, PSW_CODE = :C WHERE SID = 1", [&](TDBQuery& q) {
            q.Param("S").SetString(salt);
            q.Param("C").SetString(hash);
        });
    }

    const std::string folderBag = MakeBag("TestFolder");
    exec("INSERT INTO CELLS (CELL_ID, BAG_SIZE, BAG, HASH) VALUES (1000, :SIZE, :BAG, NULL)",
         [&](TDBQuery& q) {
             q.Param("SIZE").SetInt32(static_cast<int32_t>(folderBag.size()));
             q.Param("BAG").SetBlob(folderBag);
         });
    struct TObj {
        TID id, container;
        const char* name;
        char secured, nested;
    };
    for (const TObj& o :
         {TObj{kTop, 0, "Top", 'T', 'T'}, TObj{kDocs, kTop, "Docs", 'F', 'F'},
          TObj{kInner, kDocs, "Inner", 'F', 'F'}, TObj{kClosed, kTop, "Closed", 'T', 'F'},
          TObj{kDeep, kClosed, "Deep", 'F', 'F'}, TObj{kLoose, 0, "Loose", 'F', 'F'}})
        exec("INSERT INTO OBJECTS (ID, CONTAINER_ID, CLASS_NAME, OBJECT_NAME, OBJECT_NAME_UPPER, "
             "VERSION, CREATE_DATE, CHANGE_DATE, CELL_ID, HAS_SECURITY, HAS_NESTED_SECURITY) "
             "VALUES (:ID, :C, 'TestFolder', :N, UPPER(:N), 1, :D, :D, 1000, :S, :NS)",
             [&](TDBQuery& q) {
                 q.Param("ID").SetInt64(o.id);
                 q.Param("C").SetInt64(o.container);
                 q.Param("N").SetString(o.name);
                 q.Param("D").SetDateTime(45000.5);
                 q.Param("S").SetString(std::string(1, o.secured));
                 q.Param("NS").SetString(std::string(1, o.nested));
             });
    exec("INSERT INTO OBJECT_ACL VALUES (1, 400, 'R', 'T')");
    exec("INSERT INTO OBJECT_ACL VALUES (1, 400, 'C', 'T')");
    exec("INSERT INTO OBJECT_ACL VALUES (12, 200, 'R', 'T')");
    exec("ALTER SEQUENCE GEN_CELL RESTART WITH 2000");
    connection.Commit();
}

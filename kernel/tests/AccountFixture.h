#pragma once
// A kernel on a copy of the template with rosters, groups and users of the tests' own, whose
// callers log on through LOGON over "*" or over a connection titled like a remote address.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kernel/AccountManager.h"
#include "kernel/KernelProcessors.h"
#include "kernel/tests/KernelFixture.h"
#include "kernel/tests/KernelRequest.h"
#include "mod/oxelSystem/AccountNames.h"
#include "mod/oxelSystem/Subjects.h"
#include "tech/core/Utf8.h"
#include "tech/crypt/CryptUtils.h"
#include "tech/db/DBConnection.h"
#include "tech/db/DBQuery.h"
#include "tech/transport/Receiver.h"

namespace accounttest {

inline constexpr char kBadLogon[] = "Неверные данные для входа в сеть.";

// Roster tree: 2 (fixed, root) { 500 Факультет }.
inline constexpr TSID kFaculty = 500;
// Groups: 300 Студенты (rosters 2 and 500), 301 Кафедра (roster 2 only), 302 Хор (no roster,
// member of role 4, which is a member of role 410), 303 Деканат (roster 2).
inline constexpr TSID kStudents = 300;
inline constexpr TSID kChair = 301;
inline constexpr TSID kChoir = 302;
inline constexpr TSID kDeanery = 303;
inline constexpr TSID kRoleB = 410;
// Users.
inline constexpr TSID kIvanovIvan = 200;  // Студенты, hashed "пароль1"
inline constexpr TSID kIvanovPetr = 201;  // Студенты, plain "plain2"
inline constexpr TSID kPetrov = 202;      // Студенты, hashed "petrov"
inline constexpr TSID kNoPassword = 203;  // Студенты, no password at all
inline constexpr TSID kTeacher = 210;     // Кафедра, plain "t"
inline constexpr TSID kSinger = 220;      // Хор, plain "sing"
inline constexpr TSID kDean = 230;        // Деканат, plain "dean"; validates logons (SID 3)
inline constexpr TSID kAssistant = 231;   // Деканат, plain "asst"

inline constexpr char kSupervisorPassword[] = "секрет";

// Entries of a reply as "SID:name:kind[:extra]".
inline std::vector<std::string> ReadEntries(TInputStream& in, bool extended)
{
    std::vector<std::string> out;
    const int32_t n = in.ReadInteger();
    for (int32_t i = 0; i < n; ++i) {
        std::unique_ptr<TSubjectInfo> info =
            extended ? std::make_unique<TExtSubjectInfo>() : std::make_unique<TSubjectInfo>();
        info->LoadData(in);
        std::string line = std::to_string(info->SID) + ":" + info->Name + ":" +
                           std::to_string(static_cast<int>(info->Kind));
        if (extended && info->Kind == skUser)
            line += ":" + static_cast<TExtSubjectInfo&>(*info).Extra;
        out.push_back(line);
    }
    return out;
}

// A receiver whose hub calls the test thread makes: its connections carry any title.
class TManualReceiver : public TReceiver {
protected:
    void Run(const std::vector<std::string>& /*params*/) override
    {
        InitCompleteEvent().SetEvent();
        QuitEvent().WaitFor();
    }
};

}  // namespace accounttest

class AccountFixture : public KernelFixture {
protected:
    // Starts the kernel on the seeded copy; extraIni follows [Datastore].
    void Start(const std::string& extraIni = "[Kernel]\nLocalLogonOnly=302\n")
    {
        StartKernelWith(extraIni, [this] { Seed(); });
    }

    // A connection to "*" (logged on when account is not empty).
    TTransmitter& Caller(const std::string& account = {}, const std::string& password = {})
    {
        TTransmitter& t = NewTransmitter();
        if (!account.empty()) {
            const TReply reply = Logon(t, account, password);
            EXPECT_TRUE(reply.Ok()) << account << ": " << reply.Status;
        }
        return t;
    }
    TTransmitter& Supervisor()
    {
        return Caller("Администраторы\\Супервизор", accounttest::kSupervisorPassword);
    }

    TReply Logon(TTransmitter& t, const std::string& account, const std::string& password)
    {
        TRequest r;
        r.Text(account).Text(password);
        return Send(t, "LOGON", r, kLogonChannelID);
    }

    TReply Send(TTransmitter& t, const std::string& command, TRequest& r,
                int64_t channel = kAccountChannelID)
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

    // Hub calls of the test thread, on connections of a receiver of its own whose titles name
    // the caller's address ("*" for the in-process bus); they close when the test ends.
    int64_t OpenTitled(const std::string& title)
    {
        if (manualReceiver < 0)
            manualReceiver =
                hub->AttachReceiver(std::make_unique<accounttest::TManualReceiver>(), {});
        titled.push_back(hub->OpenConnection(manualReceiver, title));
        return titled.back();
    }
    bool PutTitled(int64_t connection, int64_t channel, const std::string& command,
                   const std::string& body)
    {
        TFastMemoryStream s;
        WriteStreamInt64(s, channel);
        WriteStreamSizedString(s, command);
        WriteStreamRawString(s, body);
        std::string bytes = s.ToString();
        const auto size = static_cast<int32_t>(bytes.size());
        std::unique_ptr<TInputStream> request = std::make_unique<TInputStream>(
            std::make_unique<TFastStringStream>(std::move(bytes)), size);
        return hub->PutRequest(connection, request);
    }
    // The next reply of any titled connection, waiting up to 30 s; none after that.
    std::pair<int64_t, std::unique_ptr<TStream>> NextTitled()
    {
        for (int i = 0; i < 30000; ++i) {
            if (std::optional<THub::TFetchedResponse> fetched = hub->FetchResponse(manualReceiver))
                return {fetched->ConnectionID, std::move(fetched->Response)};
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ADD_FAILURE() << "no reply";
        return {0, nullptr};
    }
    // A reply as "OK" or "ERR:<text>".
    static std::string ReplyStatus(TStream& reply)
    {
        TInputStream in(reply, static_cast<int32_t>(reply.Size()));
        return in.ReadBoolean() ? std::string("OK") : "ERR:" + in.ReadString();
    }
    // A request on a new connection with the title, answered as ReplyStatus says; the only
    // request the titled connections have open.
    std::string SendTitled(const std::string& title, int64_t channel, const std::string& command,
                           const std::string& body)
    {
        const int64_t connection = OpenTitled(title);
        EXPECT_TRUE(PutTitled(connection, channel, command, body));
        auto [id, reply] = NextTitled();
        if (!reply)
            return "timeout";
        EXPECT_EQ(id, connection);
        return ReplyStatus(*reply);
    }

    void TearDown() override
    {
        for (int64_t id : titled)
            hub->CloseConnection(id);
        KernelFixture::TearDown();
    }

    // The first column of every row, read in a transaction of its own ("NULL" for NULL).
    std::vector<std::string> Rows(const std::string& sql)
    {
        TDBConnection connection(nullptr, "", DBParams(), false);
        connection.StartTransaction();
        std::vector<std::string> out;
        {
            auto query = connection.NewQuery();
            query->SetSQL(sql);
            for (query->Open(); !query->Eof(); query->Next())
                out.push_back(query->Field(0).IsNull() ? "NULL" : query->Field(0).AsString());
        }
        connection.Commit();
        return out;
    }
    // Every account row, for checking that a failed command changed nothing.
    std::vector<std::string> Snapshot()
    {
        return Rows("SELECT SID || ':' || KIND || ':' || COALESCE(NAME, '') || ':' || "
                    "COALESCE(LAST_NAME, '') || ':' || COALESCE(PARENT_SID, 0) || ':' || "
                    "COALESCE(PSW, '-') || ':' || COALESCE(PSW_CODE, '-') FROM SUBJECTS UNION "
                    "ALL SELECT 'R' || ROLE_SID || ':' || MEMBER_SID FROM ROLES ORDER BY 1");
    }

    int32_t manualReceiver = -1;
    std::vector<int64_t> titled;

private:
    void StartKernelWith(const std::string& extraIni, const std::function<void()>& seed);
    void Seed();
};

inline void AccountFixture::StartKernelWith(const std::string& extraIni,
                                            const std::function<void()>& seed)
{
    CopyTemplate();
    seed();
    WriteConfiguration(extraIni);
    SetDatastore(std::make_unique<TDatastore>(iniFile));
    hub = std::make_unique<THub>(&log, std::vector<std::string>{});
    AttachReceivers();
    kernel = std::make_unique<ToxKernel>(iniFile, &log, *hub, ToxKernel::TExtraProcessors{});
    kernel->WaitForInitialization();
}

inline void AccountFixture::Seed()
{
    TDBConnection connection(nullptr, "", DBParams(), false);
    connection.StartTransaction();
    auto exec = [&](const std::string& sql) {
        auto query = connection.NewQuery();
        query->SetSQL(sql);
        query->ExecSQL();
    };
    auto hashed = [&](TSID sid, const std::string& password) {
        std::string salt, hash;
        MakePasswordHash(password, salt, hash);
        auto query = connection.NewQuery();
        query->SetSQL("UPDATE SUBJECTS SET PSW = NULL, PSW_SALT = :S, PSW_CODE = :C WHERE SID "
                      "= :SID");
        query->Param("S").SetString(salt);
        query->Param("C").SetString(hash);
        query->Param("SID").SetInt64(sid);
        query->ExecSQL();
    };
    auto group = [&](TSID sid, const std::string& name) {
        auto query = connection.NewQuery();
        query->SetSQL("INSERT INTO SUBJECTS (SID, KIND, NAME, NAME_UPPER) VALUES (:SID, 1, :N, "
                      ":U)");
        query->Param("SID").SetInt64(sid);
        query->Param("N").SetString(name);
        query->Param("U").SetString(AnsiUpperCase(name));
        query->ExecSQL();
    };
    auto user = [&](TSID sid, TSID parent, const std::string& last, const std::string& first,
                    const std::string& middle, const char* plain) {
        auto query = connection.NewQuery();
        query->SetSQL("INSERT INTO SUBJECTS (SID, KIND, LAST_NAME, FIRST_NAME, MIDDLE_NAME, "
                      "LAST_NAME_UPPER, FIRST_NAME_UPPER, MIDDLE_NAME_UPPER, PARENT_SID, PSW) "
                      "VALUES (:SID, 2, :L, :F, :M, :LU, :FU, :MU, :P, :PSW)");
        query->Param("SID").SetInt64(sid);
        query->Param("L").SetString(last);
        query->Param("F").SetString(first);
        query->Param("M").SetString(middle);
        query->Param("LU").SetString(AnsiUpperCase(last));
        query->Param("FU").SetString(AnsiUpperCase(first));
        query->Param("MU").SetString(AnsiUpperCase(middle));
        query->Param("P").SetInt64(parent);
        if (plain)
            query->Param("PSW").SetString(plain);
        else
            query->Param("PSW").SetNull();
        query->ExecSQL();
    };
    using namespace accounttest;
    hashed(kSupervisorSID, kSupervisorPassword);
    exec("INSERT INTO SUBJECTS (SID, KIND, NAME, NAME_UPPER) VALUES (500, 0, 'Факультет', "
         "'ФАКУЛЬТЕТ')");
    exec("INSERT INTO ROSTERS (SID, PARENT_SID, GROUP_NAME_REGEXP, PSW_ENCODE, PSW_LENGTH, "
         "PSW_USE_DIGITS, PSW_USE_LOWERCASE, PSW_USE_UPPERCASE, PSW_USE_PUNCTUATION) VALUES "
         "(500, 2, '', 'F', 6, 'T', 'F', 'F', 'F')");
    exec("INSERT INTO SUBJECTS (SID, KIND, NAME, NAME_UPPER) VALUES (410, 0, 'Роль Б', "
         "'РОЛЬ Б')");
    group(kStudents, "Студенты");
    group(kChair, "Кафедра");
    group(kChoir, "Хор");
    group(kDeanery, "Деканат");
    user(kIvanovIvan, kStudents, "Иванов", "Иван", "Иванович", nullptr);
    hashed(kIvanovIvan, "пароль1");
    user(kIvanovPetr, kStudents, "Иванов", "Петр", "", "plain2");
    user(kPetrov, kStudents, "Петров", "", "", nullptr);
    hashed(kPetrov, "petrov");
    user(kNoPassword, kStudents, "Безпаролев", "", "", nullptr);
    user(kTeacher, kChair, "Учитель", "", "", "t");
    user(kSinger, kChoir, "Певцов", "", "", "sing");
    user(kDean, kDeanery, "Деканов", "", "", "dean");
    user(kAssistant, kDeanery, "Помощников", "", "", "asst");
    for (const char* row :
         {"2, 300", "500, 300", "2, 301", "2, 303", "4, 302", "410, 4", "3, 230", "5, 230"})
        exec(std::string("INSERT INTO ROLES (ROLE_SID, MEMBER_SID) VALUES (") + row + ")");
    connection.Commit();
}

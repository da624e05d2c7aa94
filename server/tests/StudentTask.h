#pragma once
// A task for many students, made the way a teacher's assignment makes it: a group of student
// accounts, a multiple-choice test, and a test service placed on the default node with the
// test stored under it. Placing needs the kernel's own calls, so a kernel of the caller's
// process gets the placing processor among its extra processors; the caller reaches it on
// kTaskPlacerChannel over "*" as anyone (the processor acts as the supervisor).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kernel/Kernel.h"
#include "kernel/Processor.h"
#include "kernel/ServiceManager.h"
#include "kernel/Session.h"
#include "kernel/StorageManager.h"
#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/TestQuestion.h"
#include "mod/oxelBase/TestService.h"
#include "mod/oxelSystem/Transmitter.h"
#include "server/SeedContent.h"
#include "tech/bag/Bag.h"
#include "tech/core/Streams.h"
#include "tech/crypt/CryptUtils.h"
#include "tech/db/DBConnection.h"
#include "tech/db/DBDatabase.h"
#include "tech/db/DBQuery.h"
#include "tech/transport/Dispatcher.h"

inline constexpr int64_t kTaskPlacerChannel = -602;
inline constexpr TSID kStudentGroupSID = 300;
inline constexpr TSID kFirstStudentSID = 1000;
inline constexpr int kChoiceOptions = 4;

inline std::string StudentLogonName(int i)
{
    return "Поток\\S" + std::to_string(i);
}
inline std::string StudentPassword(int i)
{
    return "pw" + std::to_string(i * 7919 % 100000);
}

// The group "Поток" among the students and count accounts in it; hashed: the passwords as a
// roster stores them by default (a logon then checks PBKDF2), else kept as plain text.
// Grows the local database file to bytes at least with a table of its own of blobs, sixteen of
// a mebibyte a transaction.
inline void GrowDatabase(const std::string& database, uint64_t bytes)
{
    TDBDatabase db;
    db.SetDatabaseName(database);
    db.SetUserName("OXEL");
    db.Connect();
    TDBTransaction t(db);
    t.Start();
    t.ExecuteImmediate("CREATE TABLE GROWTH (DATA BLOB SUB_TYPE 0)");
    t.Commit();
    while (std::filesystem::file_size(database) < bytes) {
        t.Start();
        t.ExecuteImmediate("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 16) DO BEGIN "
                           "INSERT INTO GROWTH VALUES (LPAD(CAST('' AS BLOB SUB_TYPE 0), 1048576, "
                           "'x')); I = I + 1; END END");
        t.Commit();
    }
}

inline void SeedStudents(const std::vector<std::string>& dbParams, int count, bool hashed)
{
    TDBConnection c(nullptr, "", dbParams, false);
    c.StartTransaction();
    {
        auto q = c.NewQuery();
        q->SetSQL("INSERT INTO SUBJECTS (SID, KIND, NAME, NAME_UPPER) VALUES (" +
                  std::to_string(kStudentGroupSID) + ", 1, 'Поток', 'ПОТОК')");
        q->ExecSQL();
        auto r = c.NewQuery();
        r->SetSQL("INSERT INTO ROLES (ROLE_SID, MEMBER_SID) VALUES (2, " +
                  std::to_string(kStudentGroupSID) + ")");
        r->ExecSQL();
    }
    auto insert = c.NewQuery();
    insert->SetSQL("INSERT INTO SUBJECTS (SID, KIND, LAST_NAME, FIRST_NAME, MIDDLE_NAME, "
                   "LAST_NAME_UPPER, FIRST_NAME_UPPER, MIDDLE_NAME_UPPER, PARENT_SID, PSW, "
                   "PSW_SALT, PSW_CODE) VALUES (:SID, 2, :L, 'Иван', '', :L, 'ИВАН', '', " +
                   std::to_string(kStudentGroupSID) + ", :P, :S, :C)");
    for (int i = 0; i < count; ++i) {
        insert->Param("SID").SetInt64(kFirstStudentSID + i);
        insert->Param("L").SetString("S" + std::to_string(i));
        if (hashed) {
            std::string salt, hash;
            MakePasswordHash(StudentPassword(i), salt, hash);
            insert->Param("P").SetNull();
            insert->Param("S").SetString(salt);
            insert->Param("C").SetString(hash);
        } else {
            insert->Param("P").SetString(StudentPassword(i));
            insert->Param("S").SetNull();
            insert->Param("C").SetNull();
        }
        insert->ExecSQL();
    }
    c.Commit();
}

// questions multiple-choice questions of kChoiceOptions options each, one of them right.
inline std::unique_ptr<ToxTest> MakeChoiceTest(int questions)
{
    auto test = std::make_unique<ToxTest>();
    for (int i = 0; i < questions; ++i) {
        auto q = std::make_unique<TTestQuestion>();
        q->GetQuestion().SetText("Вопрос " + std::to_string(i + 1));
        for (int k = 0; k < kChoiceOptions; ++k)
            q->AddAnswer().GetPaper().SetText("Вариант " + std::to_string(k + 1));
        q->GetTestState().AddAnswer(i % kChoiceOptions);
        q->SetPoints(1 + i % 3);
        test->GetSection().AddQuestion(std::move(q));
    }
    return test;
}

// "PLACETEST" (test bag) places an active test service for the student group on the default
// node, with the test under it, and answers the service's ID.
class TTaskPlacer : public ToxProcessor {
public:
    explicit TTaskPlacer(TServiceManager& manager)
        : ToxProcessor(manager, kTaskPlacerChannel, true, true), manager_(manager)
    {}

protected:
    std::unique_ptr<TStream> PerformInternal(const std::string& command,
                                             TInputStream& request) override
    {
        if (command != "PLACETEST")
            throw CreateUnknownCommandException();
        TAccessToken supervisor;
        supervisor.AssignSIDs(TSIDArray{kSupervisorUserSID});
        manager_.Session().SetAccessToken(supervisor);
        const std::string testBag = request.ReadString();
        // The node has not announced itself yet when the kernel runs alone.
        manager_.Announce(kDefaultNodeName, {}, false);
        TTestService service;
        service.SetRespondSIDs({kStudentGroupSID});
        service.SetOriginalTestID(1);
        service.SetOriginalTestName("Контрольная");
        manager_.PlaceService(service, "Контрольная", true);
        Kernel().StorageManager().CreateObjectInternal(TTestService::GetStandardTestName(), testBag,
                                                       false, service.ID);
        auto out = std::make_unique<TFastMemoryStream>();
        WriteStreamID(*out, service.ID);
        return out;
    }

private:
    TServiceManager& manager_;
};

inline ToxKernel::TExtraProcessors TaskPlacerProcessors()
{
    return [](ToxKernel& k, TCommandDispatcher& dispatcher) {
        dispatcher.AddProcessor(std::make_unique<TTaskPlacer>(k.ServiceManager()));
    };
}

// Places the task through a kernel of this process that has the placer; returns its ID.
inline TID PlaceTestTask(const ToxTest& test)
{
    auto t = TTransmitter::CreateMatching("*", {}, "", "", true);
    TFastMemoryStream request;
    WriteStreamSizedString(request, WriteObjectToString(test));
    std::unique_ptr<TInputStream> reply = t->Send(kTaskPlacerChannel, "PLACETEST", &request, "");
    return ReadInputID(*reply);
}

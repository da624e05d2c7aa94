#pragma once
// A kernel with a node that has announced itself, a teacher, students in groups and a roster,
// a test with profiles, a repository and archive folders, for the task channel's tests.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/tests/StoreFixture.h"
#include "mod/oxelAdmin/Node.h"
#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/Repository.h"
#include "mod/oxelBase/TaskDescriptors.h"
#include "mod/oxelBase/TestProfiles.h"
#include "tech/bag/Bag.h"

namespace tasktest {

using namespace storetest;

inline constexpr int64_t kTasks = -100;
inline constexpr int64_t kServices = -12;

// Below the top: 30 "$system" (secured; the teacher reads it, as a node's account would)
// {31 "nodes" {40 "альфа"}}; the role 400 may place tasks on the node.
inline constexpr TID kNodes = 31;
inline constexpr TID kAlpha = 40;
inline constexpr char kAlphaName[] = "альфа";

// The teacher is user 200 (Иванов), who also holds the teachers' subject 4. Students: group
// 302 "Класс" {210 Смирнов Иван, 211 Кузнецов Петр}, group 303 "Второй" {212 Попов Олег},
// both in roster 500 "Поток". A folder "Секрет" below the top only the supervisor reads.
inline constexpr TSID kTaskTeacher = kUser;
inline constexpr TSID kClass = 302;
inline constexpr TSID kSecond = 303;
inline constexpr TSID kStudentA = 210;
inline constexpr TSID kStudentB = 211;
inline constexpr TSID kStudentC = 212;
inline constexpr TSID kRoster = 500;
inline constexpr char kStudentAToken[] = "210,302,500";
inline constexpr char kStudentCToken[] = "212,303,500";

inline constexpr char kTestName[] = "Алгебра";
inline constexpr char kTaskNotFound[] = "Работа не найдена.";
inline constexpr char kNoArchive[] = "Архив недоступен.";

inline std::string TestBag()
{
    return WriteObjectToString(ToxTest());
}

inline std::string ProfilesBag(const std::vector<std::string>& titles)
{
    ToxTestProfileCollection profiles;
    for (const std::string& title : titles) {
        ToxTestProfile profile;
        profile.InitializeWithDefaults();
        profile.SetTitle(title);
        profiles.AddProfile(profile);
    }
    return WriteObjectToString(profiles);
}

inline std::string NodeBag()
{
    TNode node;
    node.SetAddress("<kernel>");
    return WriteObjectToString(node);
}

}  // namespace tasktest

class TaskFixture : public StoreFixture {
protected:
    void SetUp() override
    {
        using namespace tasktest;
        StoreFixture::SetUp();
        if (IsSkipped())
            return;
        SeedSubjects();
        SeedNodes();
        Start();
        supervisor = &Caller(kSupervisorToken);
        teacher = &Caller(kUserToken);
        stranger = &Caller(kStrangerToken);
        studentA = &Caller(kStudentAToken);
        studentC = &Caller(kStudentCToken);
        test = Create(*supervisor, kDocs, kTestName, TestBag());
        ASSERT_NE(test, 0) << lastError;
        ASSERT_NE(
            Create(*supervisor, test, "profiles", ProfilesBag({"Первый", "Второй", "Третий"})), 0)
            << lastError;
        ASSERT_TRUE(AnnounceAlpha({}).empty());
        // A folder only the supervisor reads.
        secret = Create(*supervisor, kTop, "Секрет", MakeBag("TestFolder"));
        ASSERT_NE(secret, 0) << lastError;
        Exec({Format("UPDATE OBJECTS SET HAS_SECURITY = 'T' WHERE ID = %lld",
                     static_cast<long long>(secret))});
    }

    void SeedSubjects()
    {
        using namespace tasktest;
        std::vector<std::string> sql = {
            "INSERT INTO SUBJECTS (SID, KIND, NAME, NAME_UPPER) VALUES (302, 1, 'Класс', 'КЛАСС')",
            "INSERT INTO SUBJECTS (SID, KIND, NAME, NAME_UPPER) VALUES (303, 1, 'Второй', "
            "'ВТОРОЙ')",
            "INSERT INTO SUBJECTS (SID, KIND, NAME, NAME_UPPER) VALUES (500, 0, 'Поток', 'ПОТОК')",
            "INSERT INTO ROSTERS (SID, PARENT_SID) VALUES (500, 2)",
            "INSERT INTO ROLES (ROLE_SID, MEMBER_SID) VALUES (500, 302)",
            "INSERT INTO ROLES (ROLE_SID, MEMBER_SID) VALUES (500, 303)",
            // The teacher holds the teachers' subject; he may assign to the class and to
            // its two students, each named by a rule of its own.
            "INSERT INTO ROLES (ROLE_SID, MEMBER_SID) VALUES (4, 200)",
        };
        struct TStudent {
            TSID sid, group;
            const char* last;
            const char* first;
        };
        for (const TStudent& s : {TStudent{kStudentA, kClass, "Смирнов", "Иван"},
                                  TStudent{kStudentB, kClass, "Кузнецов", "Петр"},
                                  TStudent{kStudentC, kSecond, "Попов", "Олег"}})
            sql.push_back(Format(
                "INSERT INTO SUBJECTS (SID, KIND, LAST_NAME, FIRST_NAME, MIDDLE_NAME, "
                "LAST_NAME_UPPER, FIRST_NAME_UPPER, MIDDLE_NAME_UPPER, PARENT_SID, PSW) VALUES "
                "(%lld, 2, '%s', '%s', '', UPPER('%s'), UPPER('%s'), '', %lld, 'x')",
                static_cast<long long>(s.sid), s.last, s.first, s.last, s.first,
                static_cast<long long>(s.group)));
        for (const char* rule : {"INSERT INTO TM_SUBJECT_ACL VALUES (302, 4, 'A', 'T')",
                                 "INSERT INTO TM_SUBJECT_ACL VALUES (210, 4, 'A', 'T')",
                                 "INSERT INTO TM_SUBJECT_ACL VALUES (211, 4, 'A', 'T')"})
            sql.push_back(rule);
        Exec(sql);
    }

    void SeedNodes()
    {
        const std::string bag = tasktest::NodeBag();
        TDBConnection connection(nullptr, "", DBParams(), false);
        connection.StartTransaction();
        auto cell = connection.NewQuery();
        cell->SetSQL(
            "INSERT INTO CELLS (CELL_ID, BAG_SIZE, BAG, HASH) VALUES (1040, :S, :B, NULL)");
        cell->Param("S").SetInt32(static_cast<int32_t>(bag.size()));
        cell->Param("B").SetBlob(bag);
        cell->ExecSQL();
        for (const char* sql :
             {"INSERT INTO OBJECTS VALUES (30, 1, 'TestFolder', '$system', '$SYSTEM', 1, "
              "CURRENT_TIMESTAMP, CURRENT_TIMESTAMP, 1000, 'T', 'F')",
              "INSERT INTO OBJECTS VALUES (31, 30, 'TestFolder', 'nodes', 'NODES', 1, "
              "CURRENT_TIMESTAMP, CURRENT_TIMESTAMP, 1000, 'F', 'F')",
              "INSERT INTO OBJECTS VALUES (40, 31, 'Node', 'альфа', 'АЛЬФА', 1, "
              "CURRENT_TIMESTAMP, CURRENT_TIMESTAMP, 1040, 'F', 'F')",
              "UPDATE OBJECTS SET HAS_NESTED_SECURITY = 'T' WHERE ID = 1",
              "INSERT INTO OBJECT_ACL VALUES (30, 200, 'R', 'T')",
              "INSERT INTO NODE_ACL VALUES (40, 400, 'U', 'T')"}) {
            auto q = connection.NewQuery();
            q->SetSQL(sql);
            q->ExecSQL();
        }
        connection.Commit();
    }

    // The node's announcement (by the teacher, who may read the node as its account does):
    // the services it must host, positive when active.
    TIDArray AnnounceAlpha(const TIDArray& running)
    {
        TRequest r;
        r.Text(tasktest::kAlphaName).IDs(running).Bool(false);
        TReply reply = Send(*teacher, "ANNOUNCE", r, tasktest::kServices);
        EXPECT_TRUE(reply.Ok()) << reply.Status;
        return reply.Ok() ? ReadInputIDs(*reply.In) : TIDArray{};
    }

    // A repository "Витрина" published by the teacher: the test (three profiles, enabled), a
    // second test without profiles (enabled), a third (disabled) and one the teacher may not
    // read (enabled). Students of the roster may assign from it, each to himself.
    struct TPublished {
        TID Plain = 0;
        TID Disabled = 0;
        TID Hidden = 0;
        TID Repository = 0;  // 0 when it could not be made, the error in lastError
    };
    TPublished PublishRepository()
    {
        using namespace storetest;
        TPublished p;
        p.Plain = Create(*supervisor, kDocs, "Геометрия", tasktest::TestBag());
        p.Disabled = Create(*supervisor, kDocs, "Черновик", tasktest::TestBag());
        p.Hidden = Create(*supervisor, secret, "Закрытый", tasktest::TestBag());
        TRepository collection;
        collection.AddItem(std::make_unique<TRepositoryItem>(test, true));
        collection.AddItem(std::make_unique<TRepositoryItem>(p.Plain, true));
        collection.AddItem(std::make_unique<TRepositoryItem>(p.Disabled, false));
        collection.AddItem(std::make_unique<TRepositoryItem>(p.Hidden, true));
        p.Repository = Create(*supervisor, kDocs, "Витрина", WriteObjectToString(collection));
        if (p.Repository == 0)
            return p;
        const long long id = static_cast<long long>(p.Repository);
        Exec({Format("INSERT INTO TM_REPOSITORIES VALUES (%lld, 200)", id),
              Format("INSERT INTO TM_REPOSITORY_ACL VALUES (%lld, 500, 'A', 'T')", id),
              "INSERT INTO NODE_ACL VALUES (40, 500, 'U', 'T')",
              "INSERT INTO TM_SUBJECT_ACL VALUES (210, 210, 'A', 'T')",
              "INSERT INTO TM_SUBJECT_ACL VALUES (212, 212, 'A', 'T')"});
        return p;
    }

    TReply Task(TTransmitter& t, const std::string& command, TRequest& r)
    {
        return Send(t, command, r, tasktest::kTasks);
    }

    // ASSIGNTEST; the task, or 0 with the error in lastError.
    TID Assign(TTransmitter& t, TID testID, const TSIDArray& respondents,
               const std::string& profileBag = {})
    {
        TRequest r;
        r.ID(testID).IDs(respondents).Text(profileBag);
        TReply reply = Task(t, "ASSIGNTEST", r);
        lastError = reply.Status;
        return reply.Ok() ? ReadInputID(*reply.In) : 0;
    }

    std::string Pause(TTransmitter& t, TID task, bool pause)
    {
        TRequest r;
        r.ID(task).Bool(pause);
        return Task(t, "PAUSETASK", r).Status;
    }

    std::string Delete(TTransmitter& t, TID task)
    {
        TRequest r;
        r.ID(task);
        return Task(t, "DELETETASK", r).Status;
    }

    // LISTTASKS; "error: <text>" as the only descriptor's test name on failure.
    struct TListed {
        std::string Status;
        std::vector<TID> IDs;
        std::vector<std::string> Lines;  // "<id> <test> [names] <assigner> A/a R/r"
    };
    TListed List(TTransmitter& t, bool asRespondent)
    {
        TRequest r;
        r.Bool(asRespondent);
        TReply reply = Task(t, "LISTTASKS", r);
        TListed out{reply.Status, {}, {}};
        if (!reply.Ok())
            return out;
        TTaskDescriptorList list;
        list.LoadFromStream(*reply.In);
        for (int i = 0; i < list.GetTaskCount(); ++i) {
            const TTaskDescriptor& d = list.GetTasks(i);
            out.IDs.push_back(d.TaskID);
            out.Lines.push_back(Format("%lld %s [%s] %s %s %c%c", static_cast<long long>(d.TaskID),
                                       d.TestName.c_str(), d.GetRespondentNamesAsString().c_str(),
                                       d.AssignerLastName.c_str(), d.AssignerGroupName.c_str(),
                                       d.Status.Active ? 'A' : 'a', d.Status.Running ? 'R' : 'r'));
        }
        return out;
    }

    // Every row a failed task command must leave as it was.
    std::vector<std::string> TaskSnapshot()
    {
        std::vector<std::string> rows = Snapshot();
        for (const char* sql :
             {"SELECT 'T' || ID || ':' || ASSIGNER_USER_SID || ':' || TEST_NAME FROM TM_TASKS",
              "SELECT 'A' || TASK_ID || ':' || SID || ACCESS_RIGHT || GRANTED FROM TM_TASK_ACL "
              "ORDER BY 1",
              "SELECT 'S' || SERVICE_ID || ':' || SID || ACCESS_RIGHT || GRANTED FROM SERVICE_ACL "
              "ORDER BY 1"})
            for (std::string& row : Rows(sql))
                rows.push_back(std::move(row));
        return rows;
    }

    std::vector<std::string> TaskRights(TID task)
    {
        return Rows("SELECT SID || ACCESS_RIGHT || GRANTED FROM TM_TASK_ACL WHERE TASK_ID = :ID "
                    "ORDER BY ACCESS_RIGHT, SID",
                    [task](TDBQuery& q) { q.Param("ID").SetInt64(task); });
    }
    std::vector<std::string> ServiceRights(TID task)
    {
        return Rows("SELECT SID || ACCESS_RIGHT FROM SERVICE_ACL WHERE SERVICE_ID = :ID ORDER BY "
                    "SID",
                    [task](TDBQuery& q) { q.Param("ID").SetInt64(task); });
    }
    // The names of the container's children, in ID order.
    std::vector<std::string> Children(TID container)
    {
        return Rows("SELECT OBJECT_NAME FROM OBJECTS WHERE CONTAINER_ID = :ID ORDER BY ID",
                    [container](TDBQuery& q) { q.Param("ID").SetInt64(container); });
    }
    TID ChildID(TID container, const std::string& name)
    {
        const std::vector<std::string> rows =
            Rows("SELECT ID FROM OBJECTS WHERE CONTAINER_ID = :ID AND OBJECT_NAME = :N",
                 [&](TDBQuery& q) {
                     q.Param("ID").SetInt64(container);
                     q.Param("N").SetString(name);
                 });
        return rows.empty() ? 0 : std::stoll(rows.front());
    }

    TTransmitter* supervisor = nullptr;
    TTransmitter* teacher = nullptr;
    TTransmitter* stranger = nullptr;
    TTransmitter* studentA = nullptr;
    TTransmitter* studentC = nullptr;
    TID test = 0;
    TID secret = 0;
};

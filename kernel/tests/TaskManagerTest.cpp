// The task channel: assigning tests as tasks, the rights they carry, listing, pausing and
// deleting them, repositories, archives, and the refusals that leave everything as it was.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "kernel/TaskManager.h"
#include "kernel/tests/TaskFixture.h"
#include "mod/oxelBase/Archives.h"
#include "mod/oxelBase/GeneralModifiers.h"
#include "mod/oxelBase/SimpleQuestion.h"
#include "mod/oxelSystem/Subjects.h"
#include "mod/oxelSystem/SystemRecords.h"
#include "testing/ExceptionMessage.h"

namespace {

using namespace tasktest;

// Adds nothing to TaskFixture. gtest ties a suite name to one fixture class, so this empty type
// gives the general task tests their own suite, apart from RepositoryTest and ArchiveTest below.
class TaskManagerTest : public TaskFixture {};

TEST(TaskName, TestNameWithTheRespondentsInBrackets)
{
    // With no respondents the brackets are left out altogether; the result is not "Тест []".
    EXPECT_EQ(MakeTaskName("Тест", {}), "Тест");
    EXPECT_EQ(MakeTaskName("Тест", {"Смирнов И."}), "Тест [Смирнов И.]");
    EXPECT_EQ(MakeTaskName("Тест", {"А", "Б", "В"}), "Тест [А, Б, В]");
}

// Identifiers written as text (subject lists of the configuration, rights and tokens) are
// read as whole fields: trailing characters make the text an error, never a shorter number.
TEST(TaskNumbers, NumbersInTextsConsumeTheWholeField)
{
    // One table serves three parsers, so `valid` has to hold for all of them: a text that only one
    // of them should accept does not belong here.
    struct TCase {
        const char* text;
        bool valid;
    };
    // The last entry has twenty digits and is above 18446744073709551615, the largest unsigned
    // 64-bit value, so it must be reported as an error and not wrap round to some other
    // identifier. The two entries with a comma at an end make an empty field an error as well.
    const TCase cases[] = {
        {"12", true},
        {"12,13", true},
        {"12abc", false},
        {"12,13x", false},
        {"1 2", false},
        {"0x10", false},
        {"12.0", false},
        {"+", false},
        {"12,", false},
        {",12", false},
        {"99999999999999999999", false},
    };
    // MessageOf yields "<no exception>" when the lambda returns normally, so each comparison gives
    // a bool to match against `valid`. Which message a bad text produces is left open here; only
    // the fact that it throws counts.
    for (const TCase& c : cases) {
        EXPECT_EQ(MessageOf([&] { TextToSIDArray(c.text, ','); }) == "<no exception>", c.valid)
            << c.text;
        EXPECT_EQ(MessageOf([&] { TextToIDArray(c.text, ','); }) == "<no exception>", c.valid)
            << c.text;
        EXPECT_EQ(MessageOf([&] { ParseSIDList("LocalLogonOnly", c.text); }) == "<no exception>",
                  c.valid)
            << c.text;
    }
    // The message repeats the setting's name as passed in and the whole value, not just the field
    // that failed, so the line can be found in the configuration.
    EXPECT_EQ(MessageOf([] { ParseSIDList("LocalLogonOnly", "1, 12abc"); }),
              "Invalid LocalLogonOnly value: \"1, 12abc\".");
}

TEST_F(TaskManagerTest, AssignmentPlacesTheServiceAndRecordsTheTask)
{
    // Assign gives 0 when the command is refused and leaves the reply's text in lastError, which
    // is why the checks in these tests print lastError.
    const TID task = Assign(*teacher, test, {kStudentA, kStudentB});
    ASSERT_NE(task, 0) << lastError;

    // The service object in the node, named by its state, its ID and the task text.
    const std::string serviceName =
        Format("+%lld %s [Смирнов И., Кузнецов П.]", static_cast<long long>(task), kTestName);
    EXPECT_EQ(Children(kAlpha), std::vector<std::string>{serviceName});
    // The ID returned by the assignment, the number inside the service's name and the ID of the
    // service object are the same value. The tests rely on this when they use one `task` to query
    // OBJECTS, TM_TASKS and the rights.
    EXPECT_EQ(ChildID(kAlpha, serviceName), task);
    // The test's copy with its children, the profiles among them.
    const TID copy = ChildID(task, "test");
    ASSERT_NE(copy, 0);
    EXPECT_EQ(Children(copy), std::vector<std::string>{"profiles"});

    // The columns are joined into one string so that a single comparison covers the row. In SQL a
    // NULL operand makes the whole concatenation NULL, so a column left unset fails the check too.
    // The names are separated by line breaks here, but by ", " in the service's name.
    EXPECT_EQ(Row("SELECT ASSIGNER_USER_SID || '|' || ASSIGNER_LAST_NAME || '|' || "
                  "ASSIGNER_GROUP_NAME || '|' || TEST_NAME || '|' || RESPONDENT_NAMES FROM "
                  "TM_TASKS WHERE ID = :ID",
                  task),
              "200|Иванов|Группа|Алгебра|Смирнов И.\nКузнецов П.");
    // Both times are compared as text down to the last digit, so the task row has to carry the
    // very moment stored with the object and not a second reading of the clock.
    EXPECT_EQ(Row("SELECT CAST(ASSIGN_DATE AS VARCHAR(30)) FROM TM_TASKS WHERE ID = :ID", task),
              Row("SELECT CAST(CREATE_DATE AS VARCHAR(30)) FROM OBJECTS WHERE ID = :ID", task));
    // Each entry is a SID, a right's letter and T or F for granted or denied, ordered by letter
    // and then by SID. The assigner 200 gets C, D and P, while each respondent gets R alone:
    // "210RT" is student A's R, granted.
    EXPECT_EQ(TaskRights(task),
              (std::vector<std::string>{"200CT", "200DT", "200PT", "210RT", "211RT"}));
    // The service object has rights of its own besides those of the task: L for the assigner and
    // for every respondent.
    EXPECT_EQ(ServiceRights(task), (std::vector<std::string>{"200L", "210L", "211L"}));

    // The node is told to run it.
    EXPECT_EQ(AnnounceAlpha({}), TIDArray{task});
}

TEST_F(TaskManagerTest, AProfileBagReplacesTheTestsProfiles)
{
    const TID task = Assign(*teacher, test, {kStudentA}, ProfilesBag({"Особый"}));
    ASSERT_NE(task, 0) << lastError;
    const TID profiles = ChildID(ChildID(task, "test"), "profiles");
    ASSERT_NE(profiles, 0);
    // An object's bag is not kept in its OBJECTS row but in CELLS, reached through CELL_ID.
    // Reading it directly shows what was stored, whatever the commands would return.
    const std::string bag = Row("SELECT C.BAG FROM CELLS C JOIN OBJECTS O ON O.CELL_ID = "
                                "C.CELL_ID WHERE O.ID = :ID",
                                profiles);
    ToxTestProfileCollection stored;
    ReadObjectFromString(bag, stored);
    // This check has to be fatal, since the next line reads index 0 and must not run on an empty
    // collection.
    ASSERT_EQ(stored.GetProfileCount(), 1);
    EXPECT_EQ(stored.GetProfileTitle(0), "Особый");
    // The source test keeps its own three.
    EXPECT_EQ(Children(test), std::vector<std::string>{"profiles"});
}

TEST_F(TaskManagerTest, TheSameAssignmentTwiceGivesTwoTasks)
{
    const TID first = Assign(*teacher, test, {kStudentA});
    const TID second = Assign(*teacher, test, {kStudentA});
    ASSERT_NE(first, 0);
    ASSERT_NE(second, 0) << lastError;
    EXPECT_NE(first, second);
    // Two equal assignments can live side by side in the node because each service name starts
    // with its own ID, so the same test and the same respondents still give different names.
    EXPECT_EQ(Children(kAlpha).size(), 2u);
}

TEST_F(TaskManagerTest, RefusedAssignmentsChangeNothing)
{
    // An object that exists and that the supervisor can reach, but of another class, so that the
    // "not a test" case gets past the lookup and fails on the class.
    const TID notATest = kInner;
    // A proper test placed in a folder the teacher has no access to. Only the right to read it is
    // lacking, which sets this case apart from the missing test.
    const TID loose = Create(*supervisor, secret, "Чужой", TestBag());
    ASSERT_NE(loose, 0) << lastError;
    struct TCase {
        const char* what;
        TTransmitter* caller;
        TID test;
        TSIDArray respondents;
        // Left empty, the assignment keeps the test's own profiles; any other text is taken as a
        // bag that replaces them.
        std::string profiles;
        std::string message;
    };
    // A missing test is answered with kDenied for the teacher and with kNotFound for the
    // supervisor. An ordinary caller therefore cannot tell an ID that does not exist from one he
    // may not read. A new case should break one rule only, or its message no longer shows which
    // check refused it.
    const std::vector<TCase> cases = {
        {"caller without the teachers' subject", stranger, test, {kStudentA}, {}, kDenied},
        {"student", studentA, test, {kStudentA}, {}, kDenied},
        {"no respondents", teacher, test, {}, {}, kDenied},
        {"duplicate respondents",
         teacher,
         test,
         {kStudentA, kStudentA},
         {},
         "Duplicate SIDs are not allowed."},
        {"user of a group not granted", teacher, test, {kStudentC}, {}, kDenied},
        {"one of two not granted", teacher, test, {kStudentA, kStudentC}, {}, kDenied},
        {"unknown subject", teacher, test, {9999}, {}, kDenied},
        {"test not readable", teacher, loose, {kStudentA}, {}, kDenied},
        {"missing test", teacher, 9999, {kStudentA}, {}, kDenied},
        {"missing test, supervisor", supervisor, 9999, {kClass}, {}, kNotFound},
        {"not a test", supervisor, notATest, {kClass}, {}, kBadArgument},
        {"profile bag of another class", teacher, test, {kStudentA}, TestBag(), kBadArgument},
        {"profile bag that is no bag", teacher, test, {kStudentA}, "junk", kBadArgument},
    };
    // The supervisor may assign to the class too.
    Exec({"INSERT INTO TM_SUBJECT_ACL VALUES (302, 1, 'A', 'T')"});
    // Taken after the extra test and the extra rule are in place, so that the setup itself does
    // not count as a change.
    const std::vector<std::string> before = TaskSnapshot();
    // The cases run one after another on the same database. The snapshot check proves that a
    // refusal left no trace and also that the next case starts from the same state.
    for (const TCase& c : cases) {
        EXPECT_EQ(Assign(*c.caller, c.test, c.respondents, c.profiles), 0) << c.what;
        EXPECT_EQ(lastError, c.message) << c.what;
        EXPECT_EQ(TaskSnapshot(), before) << c.what;
    }
}

TEST_F(TaskManagerTest, NoNodeForTheTaskRefusesWithTheNodeChoicesMessage)
{
    // With no rights on nodes left, no node can take the service, although the teacher, the test
    // and the student are all in order.
    Exec({"DELETE FROM NODE_ACL"});
    const std::vector<std::string> before = TaskSnapshot();
    EXPECT_EQ(Assign(*teacher, test, {kStudentA}), 0);
    EXPECT_EQ(lastError,
              "Назначено слишком много работ. Отправьте в архив или удалите некоторые из них.");
    EXPECT_EQ(TaskSnapshot(), before);
}

// Which subjects the teacher may assign to, as GETSTUDENTINFO lists them, for rules on
// groups and rosters.
TEST_F(TaskManagerTest, AssignableSubjectsFollowTheSubjectRules)
{
    struct TCase {
        const char* what;
        // Statements run after the initial ones, so a case may add to the class's grant or remove
        // it first.
        std::vector<std::string> rules;
        std::vector<TSID> expected;
    };
    // In each row the first value is the subject assigned to and the second is the subject the
    // rule speaks for: 4, 400 and 300 reach the teacher, 301 does not. In the third case the class
    // 302 is granted directly and again through roster 500, yet the denial of 500 for 400 takes
    // away both groups, so nothing is expected.
    const std::vector<TCase> cases = {
        {"group granted", {}, {kClass}},
        {"roster granted: its groups",
         {"INSERT INTO TM_SUBJECT_ACL VALUES (500, 4, 'A', 'T')"},
         {kClass, kSecond}},
        {"roster granted and denied: none of its groups",
         {"INSERT INTO TM_SUBJECT_ACL VALUES (500, 4, 'A', 'T')",
          "INSERT INTO TM_SUBJECT_ACL VALUES (500, 400, 'A', 'F')"},
         {}},
        {"a user granted through the teacher's group",
         {"DELETE FROM TM_SUBJECT_ACL WHERE MASTER_SID = 302",
          "INSERT INTO TM_SUBJECT_ACL VALUES (212, 300, 'A', 'T')"},
         {kStudentC}},
        {"a rule for another subject",
         {"DELETE FROM TM_SUBJECT_ACL WHERE MASTER_SID = 302",
          "INSERT INTO TM_SUBJECT_ACL VALUES (303, 301, 'A', 'T')"},
         {}},
    };
    // Brings the rules back to one known state before each case. Without it the roster's denial
    // from the third case would still be in force in the fourth. The rows of MASTER_SID 2 are
    // kept.
    const std::vector<std::string> initial = {
        "DELETE FROM TM_SUBJECT_ACL WHERE MASTER_SID <> 2",
        "INSERT INTO TM_SUBJECT_ACL VALUES (302, 4, 'A', 'T')"};
    for (const TCase& c : cases) {
        Exec(initial);
        Exec(c.rules);
        TRequest r;
        TReply reply = Task(*teacher, "GETSTUDENTINFO", r);
        // Fatal, because the code below reads the reply's stream, which has the expected layout
        // only when the command succeeded.
        ASSERT_TRUE(reply.Ok()) << c.what << ": " << reply.Status;
        std::vector<TSID> listed;
        // The reply is a 32-bit count followed by that many subject records. LoadData has to
        // consume each record completely, or the next one would be read from the wrong place.
        const int32_t count = reply.In->ReadInteger();
        for (int32_t i = 0; i < count; ++i) {
            TSubjectInfo info;
            info.LoadData(*reply.In);
            listed.push_back(info.SID);
        }
        // The fixed roster's seeded groups (the administrators' and the teachers') are there for
        // the teachers' subject.
        std::erase(listed, TSID{6});
        std::erase(listed, TSID{9});
        // The order counts too: the comparison is between vectors, so the groups must come in the
        // order the command lists them.
        EXPECT_EQ(listed, c.expected) << c.what;
    }
}

TEST_F(TaskManagerTest, ARosterGrantedAndDeniedRefusesItsGroups)
{
    // Not granted: the second group.
    EXPECT_EQ(Assign(*teacher, test, {kSecond}), 0);
    EXPECT_EQ(lastError, kDenied);
    // The roster granted: both its groups.
    Exec({"INSERT INTO TM_SUBJECT_ACL VALUES (500, 4, 'A', 'T')"});
    // Both groups in one request: the roster's rule has to cover the second group while the class
    // is covered by its own rule and by the roster's.
    EXPECT_NE(Assign(*teacher, test, {kSecond, kClass}), 0) << lastError;
    // The roster also denied, for the teacher's role: none of its groups, not even the class
    // granted by a rule of its own; the users named by their own rules stay.
    Exec({"INSERT INTO TM_SUBJECT_ACL VALUES (500, 400, 'A', 'F')"});
    // The steps of this test build on each other. By now one assignment has succeeded, so the
    // snapshot holds that task, and the refusals below must neither add to it nor remove it.
    const std::vector<std::string> before = TaskSnapshot();
    for (const TSID group : {kSecond, kClass}) {
        EXPECT_EQ(Assign(*teacher, test, {group}), 0) << group;
        EXPECT_EQ(lastError, kDenied) << group;
    }
    EXPECT_EQ(TaskSnapshot(), before);
    EXPECT_NE(Assign(*teacher, test, {kStudentA, kStudentB}), 0) << lastError;
}

TEST_F(TaskManagerTest, ListingForManagersAndRespondents)
{
    // The order of creation matters: the lists put the newer task first, so the expected results
    // read second, first.
    const TID first = Assign(*teacher, test, {kStudentA});
    const TID second = Assign(*teacher, test, {kClass});
    ASSERT_NE(first, 0);
    ASSERT_NE(second, 0);
    // Reports both services as running on the node. Without this the respondents would be offered
    // nothing, as the later steps show, since a task must be both active and running.
    AnnounceAlpha({first, second});

    // The flag chooses the view: false lists the tasks the caller manages, true those he is to
    // take as a respondent.
    const TListed managed = List(*teacher, false);
    ASSERT_EQ(managed.Status, "ok");
    // A line holds the ID, test name, respondents, assigner's last name and group, and two state
    // letters. The first is A or a for active or paused, the second R or r for running on the node
    // or not.
    EXPECT_EQ(
        managed.Lines,
        (std::vector<std::string>{
            Format("%lld Алгебра [Класс] Иванов Группа AR", static_cast<long long>(second)),
            Format("%lld Алгебра [Смирнов И.] Иванов Группа AR", static_cast<long long>(first))}));
    // The supervisor sees every task, the stranger none.
    EXPECT_EQ(List(*supervisor, false).IDs, (std::vector<TID>{second, first}));
    EXPECT_EQ(List(*stranger, false).IDs, std::vector<TID>{});
    // Student A holds right "R" as a user on the first, through his group on the second;
    // the respondent view carries no manager's details.
    const TListed taken = List(*studentA, true);
    // The three spaces before AR are the separators around an empty last name and an empty group,
    // so they must not be trimmed or merged.
    EXPECT_EQ(taken.Lines, (std::vector<std::string>{
                               Format("%lld Алгебра []   AR", static_cast<long long>(second)),
                               Format("%lld Алгебра []   AR", static_cast<long long>(first))}));
    EXPECT_EQ(List(*studentC, true).IDs, std::vector<TID>{});
    // Nor is the teacher a respondent.
    EXPECT_EQ(List(*teacher, true).IDs, std::vector<TID>{});

    // Paused: gone for the student at once, shown to the manager as not active.
    ASSERT_EQ(Pause(*teacher, first, true), "ok");
    // At this moment the node still runs the service; the pause alone is enough to hide it from
    // the student.
    EXPECT_EQ(List(*studentA, true).IDs, std::vector<TID>{second});
    // back() is the older task, as the list has the newest first. It now shows aR: paused, but
    // still running as far as the node last said.
    EXPECT_EQ(List(*teacher, false).Lines.back(),
              Format("%lld Алгебра [Смирнов И.] Иванов Группа aR", static_cast<long long>(first)));
    // The node stops it at its next announcement; not running, the student still misses it.
    AnnounceAlpha({second});
    // The announcement named only the second task, so the first moves from aR to ar.
    EXPECT_EQ(List(*teacher, false).Lines.back(),
              Format("%lld Алгебра [Смирнов И.] Иванов Группа ar", static_cast<long long>(first)));
    // Active again but not yet running: still not offered.
    ASSERT_EQ(Pause(*teacher, first, false), "ok");
    // The state here is Ar, active but not running. The student's list needs both capitals, so the
    // task comes back only after the next announcement names it.
    EXPECT_EQ(List(*studentA, true).IDs, std::vector<TID>{second});
    AnnounceAlpha({first, second});
    EXPECT_EQ(List(*studentA, true).IDs, (std::vector<TID>{second, first}));
}

TEST_F(TaskManagerTest, PauseRenamesTheServiceAndTheNodeIsTold)
{
    const TID task = Assign(*teacher, test, {kStudentA});
    ASSERT_NE(task, 0);
    // The rename touches the mark at the front of the service's name: "+" stands for an active
    // task, "-" for a paused one. The ID and the rest of the name follow it.
    ASSERT_EQ(Pause(*teacher, task, true), "ok");
    EXPECT_EQ(Row("SELECT SUBSTRING(OBJECT_NAME FROM 1 FOR 1) FROM OBJECTS WHERE ID = :ID", task),
              "-");
    // The argument is what the node says it is running, and the answer is what it should change: a
    // positive ID is to be started, a negative one to be stopped. A paused service that still runs
    // is therefore answered with its ID negated.
    EXPECT_EQ(AnnounceAlpha({task}), TIDArray{-task});
    // Pausing twice changes nothing more.
    ASSERT_EQ(Pause(*teacher, task, true), "ok");
    // One resume is enough after two pauses, so pausing sets a state and does not count. The node,
    // now running nothing, is told to start the task again.
    ASSERT_EQ(Pause(*teacher, task, false), "ok");
    EXPECT_EQ(AnnounceAlpha({}), TIDArray{task});
}

TEST_F(TaskManagerTest, PauseAndDeleteNeedTheirRights)
{
    const TID task = Assign(*teacher, test, {kStudentA});
    ASSERT_NE(task, 0);
    struct TCase {
        const char* what;
        TTransmitter* caller;
        const char* command;  // "P" pause, "D" delete
        TID task;
        std::string message;
    };
    // As with tests, a task that does not exist is kDenied for the teacher and kTaskNotFound only
    // for the supervisor. The folder case shows that the task commands look for a task and not
    // just for an object with that ID, so kDocs cannot be deleted through them.
    const std::vector<TCase> cases = {
        {"student pauses", studentA, "P", task, kDenied},
        {"student deletes", studentA, "D", task, kDenied},
        {"stranger pauses", stranger, "P", task, kDenied},
        {"missing task", teacher, "P", 9999, kDenied},
        {"missing task, supervisor pauses", supervisor, "P", 9999, kTaskNotFound},
        {"missing task, supervisor deletes", supervisor, "D", 9999, kTaskNotFound},
        {"a folder is no task", supervisor, "D", kDocs, kTaskNotFound},
    };
    const std::vector<std::string> before = TaskSnapshot();
    for (const TCase& c : cases) {
        // Pause is asked for with true in every case; the task is active and stays so, which means
        // a pause that slipped through would show in the snapshot.
        const std::string status = std::string(c.command) == "P" ? Pause(*c.caller, c.task, true)
                                                                 : Delete(*c.caller, c.task);
        EXPECT_EQ(status, c.message) << c.what;
        EXPECT_EQ(TaskSnapshot(), before) << c.what;
    }
}

TEST_F(TaskManagerTest, OneDenialBeatsAnyGrantOnATask)
{
    // The assignment itself grants the teacher C, D and P by his own SID. The rows added next deny
    // P and C to his group 300 and leave those grants in place, so the two kinds of rule really
    // meet.
    const TID task = Assign(*teacher, test, {kStudentA});
    ASSERT_NE(task, 0);
    // The teacher's own grant against a denial for his group.
    Exec({Format("INSERT INTO TM_TASK_ACL VALUES (%lld, 300, 'P', 'F')",
                 static_cast<long long>(task)),
          Format("INSERT INTO TM_TASK_ACL VALUES (%lld, 300, 'C', 'F')",
                 static_cast<long long>(task))});
    EXPECT_EQ(Pause(*teacher, task, true), kDenied);
    // The task disappears from his list without an error: the listing leaves out what the caller
    // may not manage and still succeeds.
    EXPECT_EQ(List(*teacher, false).IDs, std::vector<TID>{});
    // Delete is still his.
    EXPECT_EQ(Delete(*teacher, task), "ok");
}

TEST_F(TaskManagerTest, DeleteRemovesTheServiceWithItsRowsAndTheNodeIsTold)
{
    const TID task = Assign(*teacher, test, {kStudentA, kStudentB});
    ASSERT_NE(task, 0);
    // A second task that shares a respondent and the test with the first. It has to survive, which
    // shows that the deletion is bound to the one ID.
    const TID kept = Assign(*teacher, test, {kStudentA});
    ASSERT_EQ(Delete(*teacher, task), "ok");
    EXPECT_EQ(Row("SELECT COUNT(*) FROM OBJECTS WHERE ID = :ID", task), "0");
    EXPECT_EQ(Row("SELECT COUNT(*) FROM TM_TASKS WHERE ID = :ID", task), "0");
    EXPECT_TRUE(TaskRights(task).empty());
    EXPECT_TRUE(ServiceRights(task).empty());
    // The node still reports the deleted task as running. The answer names only the other one, to
    // be started; unlike a paused task, a deleted one gets no negative entry.
    EXPECT_EQ(AnnounceAlpha({task}), TIDArray{kept});
    EXPECT_EQ(List(*teacher, false).IDs, std::vector<TID>{kept});
    // Its rights went with the task, so a second deletion finds nothing granted and ends in
    // kDenied, the same answer as for an ID that never existed.
    EXPECT_EQ(Delete(*teacher, task), kDenied);
}

// A service object deleted some other way (the store's own DELETE, an administrator's
// cleanup) takes its task rows and rights along, so listing never meets a vanished service.
TEST_F(TaskManagerTest, DeletingTheServiceObjectRemovesItsTaskRows)
{
    const TID task = Assign(*teacher, test, {kStudentA});
    const TID kept = Assign(*teacher, test, {kStudentB});
    ASSERT_NE(task, 0);
    ASSERT_NE(kept, 0);
    TRequest r;
    // The store's DELETE takes the container first and then the objects in it. It is sent with
    // Send, past the task commands, so the cleanup of the task rows cannot depend on the task
    // channel's own deletion.
    r.ID(kAlpha).IDs({task});
    ASSERT_EQ(Send(*supervisor, "DELETE", r).Status, "ok");
    EXPECT_EQ(Row("SELECT COUNT(*) FROM TM_TASKS WHERE ID = :ID", task), "0");
    EXPECT_TRUE(TaskRights(task).empty());
    EXPECT_TRUE(ServiceRights(task).empty());
    // The status is checked as well as the IDs, because a leftover row pointing at a vanished
    // service could also show up as a failed listing.
    const TListed listed = List(*teacher, false);
    EXPECT_EQ(listed.Status, "ok");
    EXPECT_EQ(listed.IDs, std::vector<TID>{kept});
    EXPECT_EQ(List(*supervisor, false).IDs, std::vector<TID>{kept});
}

// Script modifiers of a teacher's profile run on the server while students are planned; a
// script that breaks one of the engine's limits fails the assignment with its profile named
// and leaves nothing behind, and the kernel goes on serving.
TEST_F(TaskManagerTest, AProfileScriptBeyondTheEnginesLimitsFailsTheAssignment)
{
    // Each case tightens one limit; the others stay far away.
    auto limitCall = [this](std::function<void(oxscript::TScriptLimits&)> tighten) {
        // Registers a call that a client can send later to set the limits inside the kernel; the
        // number returned identifies it. `tighten` is captured by value, since the call runs long
        // after limitCall has returned.
        return AddCall([tighten](TStorageManager& m, TInputStream&, TStream&) {
            // Starts from the default limits each time, so a case does not inherit the limit
            // tightened by the one before it.
            oxscript::TScriptLimits limits;
            tighten(limits);
            m.Kernel().TaskManager().SetScriptLimits(limits);
        });
    };
    // Builds the bag of a collection with a single profile whose only addition to the defaults is
    // the script. The title is set because the error message has to name the profile.
    auto profileWithScript = [](const std::string& source) {
        ToxTestProfile profile;
        profile.InitializeWithDefaults();
        profile.SetTitle("Со сценарием");
        auto script = std::make_unique<ToxmodScript>();
        script->SetScript({source});
        profile.GetModifierList().Add(std::move(script));
        ToxTestProfileCollection profiles;
        profiles.AddProfile(profile);
        return WriteObjectToString(profiles);
    };
    struct TCase {
        const char* what;
        int32_t limits;
        const char* source;
        const char* limit;
    };
    // Each script overruns its limit by a wide margin. The empty loop makes 1000000 rounds against
    // 100000 steps. The strings need at least 100 * 90000 = 9000000 bytes against 4 << 20 =
    // 4194304, so filling the array stops about halfway. The recursion has no end at all against a
    // depth of 100.
    const TCase cases[] = {
        // A clock that moves 1 ms a look: the runaway loop meets the time limit at once.
        {"time", limitCall([](oxscript::TScriptLimits& l) {
             l.TimeLimitMs = 50;
             // The counter sits behind a shared pointer so that copies of the clock go on counting
             // together. It returns 1, 2, 3 and so on, which makes the 50 ms limit depend on the
             // number of looks and not on the speed of the machine.
             l.Clock = [now = std::make_shared<int64_t>(0)] { return ++*now; };
         }),
         "var i: Integer; begin while True do i := i + 1 end.", oxscript::kTimeLimitText},
        {"statements", limitCall([](oxscript::TScriptLimits& l) { l.MaxSteps = 100000; }),
         "var i: Integer; begin for i := 1 to 1000000 do ; end.", oxscript::kStepLimitText},
        {"memory", limitCall([](oxscript::TScriptLimits& l) { l.MaxMemory = 4 << 20; }),
         "var a: array of String; i: Integer; begin SetLength(a, 100); for i := 0 to 99 "
         "do a[i] := StringOfChar('x', 90000) end.",
         oxscript::kMemoryLimitText},
        {"recursion", limitCall([](oxscript::TScriptLimits& l) { l.MaxCallDepth = 100; }),
         "function F(n: Integer): Integer; begin Result := F(n + 1) end; "
         "var x: Integer; begin x := F(0) end.",
         oxscript::kCallDepthLimitText},
    };
    const std::vector<std::string> before = TaskSnapshot();
    // The limits of the last case stay in force after the loop, so the two assignments that follow
    // run with a call depth of 100 and default values for the rest.
    for (const TCase& c : cases) {
        TRequest none;
        // Has to succeed before the assignment: otherwise the script would run under the limits of
        // the previous case and the failure would point at the wrong thing.
        ASSERT_TRUE(Call(*teacher, c.limits, none).Ok()) << c.what;
        EXPECT_EQ(Assign(*teacher, test, {kStudentA}, profileWithScript(c.source)), 0) << c.what;
        // Only the start and the end of the message are fixed. What the engine puts between them
        // is left free.
        EXPECT_TRUE(lastError.starts_with("Профиль \"Со сценарием\": Ошибка выполнения сценария:"))
            << c.what << ": " << lastError;
        EXPECT_TRUE(lastError.ends_with(c.limit)) << c.what << ": " << lastError;
        EXPECT_EQ(TaskSnapshot(), before) << c.what;
    }
    // A script that does not compile is refused the same way.
    EXPECT_EQ(Assign(*teacher, test, {kStudentA}, profileWithScript("begin x := end.")), 0);
    EXPECT_TRUE(lastError.starts_with("Профиль \"Со сценарием\": Ошибка компиляции сценария:"))
        << lastError;
    // The kernel still serves, and a script within the limits is assigned.
    EXPECT_NE(Assign(*teacher, test, {kStudentA},
                     profileWithScript("var x: Integer; begin x := 6 * 7 end.")),
              0)
        << lastError;
}

// Repositories --------------------------------------------------------------------------

// The teacher's repository "Витрина" (PublishRepository).
class RepositoryTest : public TaskFixture {
protected:
    // A skip or a failure inside the base SetUp returns only from that function, so the derived
    // one must ask IsSkipped itself before it uses the database. A failed ASSERT here keeps gtest
    // from running the test body.
    void SetUp() override
    {
        TaskFixture::SetUp();
        if (IsSkipped())
            return;
        const TPublished published = PublishRepository();
        ASSERT_NE(published.Repository, 0) << lastError;
        plain = published.Plain;
        disabled = published.Disabled;
        hidden = published.Hidden;
        repository = published.Repository;
    }

    TReply FromRepository(TTransmitter& t, TID repositoryID, TID testID, const TSIDArray& sids)
    {
        // The request is the repository, the test and the respondents. Unlike ASSIGNTEST it
        // carries no profile bag, so the caller cannot bring profiles of his own.
        TRequest r;
        r.ID(repositoryID).ID(testID).IDs(sids);
        return Task(t, "ASSIGNTESTFROMREPOSITORY", r);
    }

    // "<name>: <test> <test>" per repository, or the error.
    std::vector<std::string> ListRepositories(TTransmitter& t)
    {
        TRequest r;
        TReply reply = Task(t, "LISTREPOSITORIES", r);
        // The status becomes the only element, so a failed command shows its message in the
        // comparison and cannot pass for an empty list.
        if (!reply.Ok())
            return {reply.Status};
        TRepositoryDescriptorList list;
        ReadObjectFromString(reply.In->ReadString(), list);
        std::vector<std::string> out;
        for (int i = 0; i < list.GetRepositoryCount(); ++i) {
            const TRepositoryDescriptor& d = list.GetRepositories(i);
            std::string line = d.Name + ":";
            for (int k = 0; k < d.GetItemCount(); ++k)
                line += " " + d.GetItems(k).TestName;
            out.push_back(line);
        }
        return out;
    }

    // A published test without profiles of its own, for which a default profile is offered.
    TID plain = 0;
    // An entry of the repository that is switched off: it is neither listed nor assignable.
    TID disabled = 0;
    // An entry whose test the repository's owner cannot read. It is treated like a disabled one,
    // even though it belongs to the repository.
    TID hidden = 0;
    TID repository = 0;
};

TEST_F(RepositoryTest, ListsWhatTheOwnerPublishesToThoseWithTheRight)
{
    // Four tests are in play, but only two names are expected: the disabled one and the one the
    // owner cannot read are left out, for the supervisor as well.
    const std::vector<std::string> published{"Витрина: Алгебра Геометрия"};
    EXPECT_EQ(ListRepositories(*studentA), published);
    EXPECT_EQ(ListRepositories(*studentC), published);
    EXPECT_EQ(ListRepositories(*supervisor), published);
    // Lacking the right is no error here; the repository is just not in the list.
    EXPECT_EQ(ListRepositories(*stranger), std::vector<std::string>{});
    // Denied for the student's group: gone for him only.
    Exec({Format("INSERT INTO TM_REPOSITORY_ACL VALUES (%lld, 302, 'A', 'F')",
                 static_cast<long long>(repository))});
    EXPECT_EQ(ListRepositories(*studentA), std::vector<std::string>{});
    EXPECT_EQ(ListRepositories(*studentC), published);
}

TEST_F(RepositoryTest, TheProfileOfferedIsTheTestsFirstOrADefault)
{
    struct TCase {
        TID test;
        std::string title;
    };
    // The expected default title is taken from a fresh profile and not written out, so the test
    // stays right if the default is renamed.
    ToxTestProfile standard;
    standard.InitializeWithDefaults();
    for (const TCase& c : {TCase{test, "Первый"}, TCase{plain, standard.GetTitle()}}) {
        TRequest r;
        r.ID(repository).ID(c.test);
        TReply reply = Task(*studentA, "GETREPOSITORYTESTPROFILECOLLECTION", r);
        ASSERT_TRUE(reply.Ok()) << reply.Status;
        ToxTestProfileCollection profiles;
        ReadObjectFromString(reply.In->ReadString(), profiles);
        // The test has three profiles, yet one is handed out. Checking the count keeps the other
        // two from being offered unnoticed.
        ASSERT_EQ(profiles.GetProfileCount(), 1);
        EXPECT_EQ(profiles.GetProfileTitle(0), c.title);
    }
}

TEST_F(RepositoryTest, AStudentAssignsHimselfAndTheOwnerManages)
{
    TReply reply = FromRepository(*studentA, repository, test, {kStudentA});
    ASSERT_TRUE(reply.Ok()) << reply.Status;
    const TID task = ReadInputID(*reply.In);
    // The owner 200 gets C, D and P just as if he had assigned the test himself. The student gets
    // C, P and R but no D, which is why his deletion is refused below while his pause succeeds.
    EXPECT_EQ(TaskRights(task),
              (std::vector<std::string>{"200CT", "210CT", "200DT", "200PT", "210PT", "210RT"}));
    EXPECT_EQ(ServiceRights(task), (std::vector<std::string>{"200L", "210L"}));
    // The recorded assigner is the student who sent the command, although the task is managed by
    // the repository's owner.
    EXPECT_EQ(Row("SELECT ASSIGNER_USER_SID FROM TM_TASKS WHERE ID = :ID", task), "210");
    // The teacher, as owner, sees it among his tasks; the student may pause but not delete it.
    EXPECT_EQ(List(*teacher, false).IDs, std::vector<TID>{task});
    EXPECT_EQ(Pause(*studentA, task, true), "ok");
    EXPECT_EQ(Delete(*studentA, task), kDenied);
    EXPECT_EQ(Delete(*teacher, task), "ok");
}

TEST_F(RepositoryTest, RefusalsChangeNothing)
{
    struct TCase {
        const char* what;
        TTransmitter* caller;
        TID repository;
        TID test;
        TSIDArray respondents;
    };
    // Every case ends in the same kDenied, whether the repository, the test or the respondent is
    // at fault, so the answer does not reveal which entries exist or are disabled.
    const std::vector<TCase> cases = {
        {"no right on the repository", stranger, repository, test, {kStranger}},
        {"disabled test", studentA, repository, disabled, {kStudentA}},
        {"test the owner cannot read", studentA, repository, hidden, {kStudentA}},
        {"test not in the repository", studentA, repository, kInner, {kStudentA}},
        {"no repository", studentA, 9999, test, {kStudentA}},
        {"another student", studentA, repository, test, {kStudentB}},
        {"nobody", studentA, repository, test, {}},
    };
    const std::vector<std::string> before = TaskSnapshot();
    for (const TCase& c : cases) {
        EXPECT_EQ(FromRepository(*c.caller, c.repository, c.test, c.respondents).Status, kDenied)
            << c.what;
        TRequest r;
        r.ID(c.repository).ID(c.test);
        // The request for profiles names no respondents. In the last two cases only the
        // respondents are wrong, so there it would be a valid request; the condition leaves those
        // two out by the size of the list and by student B.
        if (c.respondents.size() == 1 && c.respondents.front() != kStudentB) {
            EXPECT_EQ(Task(*c.caller, "GETREPOSITORYTESTPROFILECOLLECTION", r).Status, kDenied)
                << c.what;
        }
        EXPECT_EQ(TaskSnapshot(), before) << c.what;
    }
    // Both entries are the caller himself, so the repetition is the only thing wrong, and it is
    // reported by its own message instead of kDenied.
    EXPECT_EQ(FromRepository(*studentA, repository, test, {kStudentA, kStudentA}).Status,
              "Duplicate SIDs are not allowed.");
    EXPECT_EQ(TaskSnapshot(), before);
}

// Archives ------------------------------------------------------------------------------

// The teacher's tasks go into "Архив" (his own rule) and "Копии" (his role's rule).
class ArchiveTest : public TaskFixture {
protected:
    void SetUp() override
    {
        TaskFixture::SetUp();
        if (IsSkipped())
            return;
        archive = Create(*supervisor, kTop, "Архив", MakeBag("TestFolder"));
        copies = Create(*supervisor, kTop, "Копии", MakeBag("TestFolder"));
        // One folder is granted to the teacher's own SID 200, the other to his role 400, so the
        // tests see that rules of both kinds are gathered.
        Exec({Format("INSERT INTO TM_ARCHIVE_ACL VALUES (%lld, 200, 'A', 'T')",
                     static_cast<long long>(archive)),
              Format("INSERT INTO TM_ARCHIVE_ACL VALUES (%lld, 400, 'A', 'T')",
                     static_cast<long long>(copies))});
        // Every archive test starts with one active task of student A; the body may use it up, as
        // the fixture is set up anew for each test.
        task = Assign(*teacher, test, {kStudentA});
        ASSERT_NE(task, 0) << lastError;
    }

    // The text makes each bag different, so a comparison of stored bags also shows whether
    // questions were swapped.
    static std::string QuestionBag(const std::string& text)
    {
        TStoredQuestion stored;
        auto question = std::make_unique<TSimpleQuestion>();
        question->GetQuestion().AppendText(text);
        stored.SetQuestion(std::move(question));
        return WriteObjectToString(stored);
    }

    // The request the test program's task client sends.
    TReply Archive(TTransmitter& t, TID taskID, const std::vector<std::string>& questions)
    {
        // The order is fixed: task ID, a 32-bit number of questions, the archived test as an
        // object, then one bag per question. The number is sent before the bags and must match how
        // many follow.
        TRequest r;
        r.ID(taskID).Int(static_cast<int32_t>(questions.size()));
        AppendObjectToStream(ToxArcTest(), r.Stream());
        for (const std::string& q : questions)
            r.Text(q);
        return Task(t, "CREATEARCTEST", r);
    }

    // "yyyy-mm-dd, <task text>" of the task's assignment.
    std::string ArchiveName(TID taskID)
    {
        // The date comes from the task's row and not from today's clock, so a run across midnight
        // still agrees. For the same reason the name must be asked for before archiving, which
        // deletes that row.
        return Row("SELECT CAST(CAST(ASSIGN_DATE AS DATE) AS VARCHAR(10)) FROM TM_TASKS WHERE "
                   "ID = :ID",
                   taskID) +
               ", Алгебра [Смирнов И.]";
    }

    // Reads the bags of a container's children straight from the store, ordered by name. Names are
    // sorted as text, so the order equals that of the questions only while there are at most ten:
    // "10" would come before "2".
    std::vector<std::string> QuestionBags(TID container)
    {
        return Rows("SELECT C.BAG FROM OBJECTS O JOIN CELLS C ON C.CELL_ID = O.CELL_ID WHERE "
                    "O.CONTAINER_ID = :ID ORDER BY O.OBJECT_NAME",
                    [container](TDBQuery& q) { q.Param("ID").SetInt64(container); });
    }

    TID archive = 0;
    TID copies = 0;
    TID task = 0;
};

TEST_F(ArchiveTest, TheArchiveGoesToEveryFolderAndTheTaskEnds)
{
    // Worked out while the task still exists; after the archiving there is no row left to take the
    // date from.
    const std::string name = ArchiveName(task);
    // Makes sure the ten characters of the date were really read. With a missing row the name
    // would start with the comma, and the checks below would fail for a confusing reason.
    ASSERT_EQ(name.size(), 10 + std::string(", Алгебра [Смирнов И.]").size()) << name;
    const std::vector<std::string> questions{QuestionBag("первый"), QuestionBag("второй")};
    ASSERT_EQ(Archive(*teacher, task, questions).Status, "ok");

    EXPECT_EQ(Children(archive), std::vector<std::string>{name});
    EXPECT_EQ(Children(copies), std::vector<std::string>{name});
    for (const TID folder : {archive, copies}) {
        const TID stored = ChildID(folder, name);
        EXPECT_EQ(Row("SELECT CLASS_NAME FROM OBJECTS WHERE ID = :ID", stored), "oxArcTest");
        // The questions are named by their position, counted from 0, which is the order in which
        // the request sent them.
        EXPECT_EQ(Children(stored), (std::vector<std::string>{"0", "1"}));
        // The bags come back byte for byte as sent, in both folders.
        EXPECT_EQ(QuestionBags(stored), questions);
    }
    // The task is gone with its rows; the node drops it at its next announcement.
    EXPECT_EQ(Row("SELECT COUNT(*) FROM OBJECTS WHERE ID = :ID", task), "0");
    EXPECT_EQ(Row("SELECT COUNT(*) FROM TM_TASKS WHERE ID = :ID", task), "0");
    EXPECT_EQ(AnnounceAlpha({task}), TIDArray{});

    // A second task of the same name gets a name of its own in each folder.
    const TID again = Assign(*teacher, test, {kStudentA});
    ASSERT_EQ(Archive(*teacher, again, {}).Status, "ok");
    // The date and the task text match when both tasks are assigned on the same day, so the second
    // archive gets " [2]" added and the first keeps its name.
    EXPECT_EQ(Children(archive), (std::vector<std::string>{name, name + " [2]"}));
    EXPECT_EQ(Children(ChildID(copies, name + " [2]")), std::vector<std::string>{});
}

TEST_F(ArchiveTest, WithoutAnArchiveFolderTheTaskIsLeftIntact)
{
    Exec({"DELETE FROM TM_ARCHIVE_ACL"});
    const std::vector<std::string> before = TaskSnapshot();
    EXPECT_EQ(Archive(*teacher, task, {QuestionBag("первый")}).Status, kNoArchive);
    EXPECT_EQ(TaskSnapshot(), before);
    // A rule that denies is no folder either.
    Exec({Format("INSERT INTO TM_ARCHIVE_ACL VALUES (%lld, 200, 'A', 'T')",
                 static_cast<long long>(archive)),
          Format("INSERT INTO TM_ARCHIVE_ACL VALUES (%lld, 300, 'A', 'F')",
                 static_cast<long long>(archive))});
    // Taken anew after the rules were changed, so that this change is not mistaken for one made by
    // the refused command. The teacher's own grant on the folder loses to the denial for his group
    // 300, as it does on tasks.
    const std::vector<std::string> denied = TaskSnapshot();
    EXPECT_EQ(Archive(*teacher, task, {}).Status, kNoArchive);
    EXPECT_EQ(TaskSnapshot(), denied);
}

TEST_F(ArchiveTest, RefusalsLeaveNeitherArchiveNorDeletedTask)
{
    // A second task, paused, beside the active one from SetUp: the cases with wrong questions need
    // an active task, or they would be refused for the wrong reason.
    const TID paused = Assign(*teacher, test, {kStudentA});
    ASSERT_EQ(Pause(*teacher, paused, true), "ok");
    struct TCase {
        const char* what;
        TTransmitter* caller;
        TID task;
        std::vector<std::string> questions;
        // Left empty when any error will do and only the refusal and the unchanged state matter.
        std::string message;
    };
    // The last two cases come from the teacher for his own active task, with folders to archive
    // into, so only the question bag is wrong. They show that a failure over the contents leaves
    // neither a half-written archive in a folder nor a deleted task.
    const std::vector<TCase> cases = {
        {"caller who cannot read the node", stranger, task, {}, kDenied},
        {"student", studentA, task, {}, kDenied},
        {"no such task", teacher, 9999, {}, kDenied},
        {"paused task", teacher, paused, {}, kDenied},
        {"a question bag of no stored class", teacher, task, {MakeBag("TestPlain")}, {}},
        {"a question bag that is no bag", teacher, task, {"junk"}, kBadArgument},
    };
    const std::vector<std::string> before = TaskSnapshot();
    for (const TCase& c : cases) {
        const TReply reply = Archive(*c.caller, c.task, c.questions);
        EXPECT_FALSE(reply.Ok()) << c.what;
        if (!c.message.empty()) {
            EXPECT_EQ(reply.Status, c.message) << c.what;
        }
        EXPECT_EQ(TaskSnapshot(), before) << c.what;
    }
}

// Tool box ------------------------------------------------------------------------------

TEST_F(RepositoryTest, TheToolBoxFollowsTheCallersRights)
{
    // The tool box is asked for inside the kernel, on behalf of whoever sends the call, and sent
    // back in its stored form. That way one registered call serves all four callers.
    const int32_t tools = AddCall([](TStorageManager& m, TInputStream&, TStream& out) {
        TToolBox box;
        m.Kernel().TaskManager().GetToolBox(box);
        box.SaveData(out);
    });
    auto toolsOf = [&](TTransmitter& t) {
        TRequest r;
        TReply reply = Call(t, tools, r);
        EXPECT_TRUE(reply.Ok()) << reply.Status;
        TToolBox box;
        // Read only after a successful reply; otherwise the box stays empty and the comparison
        // fails along with the check above.
        if (reply.Ok())
            box.LoadData(*reply.In);
        std::string line;
        // Separators are skipped, so the expected strings fix which tools there are and their
        // order but not how they are grouped.
        for (int i = 0; i < box.GetToolCount(); ++i)
            if (box.GetTools(i).find("Separator") == std::string::npos)
                line += (line.empty() ? "" : " ") + box.GetTools(i);
        return line;
    };
    EXPECT_EQ(toolsOf(*supervisor), "TaskManagerTool TaskListTool RepositoryViewerTool");
    // The teacher gets no repository viewer although the published repository is his; the student,
    // who may take tests from it, does.
    EXPECT_EQ(toolsOf(*teacher), "TaskManagerTool TaskListTool");
    EXPECT_EQ(toolsOf(*studentA), "TaskManagerTool TaskListTool RepositoryViewerTool");
    EXPECT_EQ(toolsOf(*stranger), "TaskListTool");
}

// Requests that are not what the command reads fail with a message and change nothing.
TEST_F(TaskManagerTest, MalformedRequestsChangeNothing)
{
    const TID task = Assign(*teacher, test, {kStudentA});
    ASSERT_NE(task, 0);
    struct TCase {
        const char* what;
        std::string command;
        std::string bytes;
        std::string message;  // empty: any error
    };
    // A complete and valid assignment. Sent under the wrong name, only the name can be at fault;
    // cut short by Truncated, only the length.
    TRequest full;
    full.ID(test).IDs({kStudentA}).Text("");
    TRequest negative;
    negative.ID(test).Int(-1);
    // Announces a million questions and supplies a single text. The number must not be believed
    // before the data is there, and the command has to end in an error without touching the task.
    TRequest huge;
    huge.ID(task).Int(1000000).Text("x");
    TRequest minus;
    minus.ID(task).Int(-1).Text("x");
    const std::vector<TCase> cases = {
        {"lower-case name", "assigntest", full.Stream().ToString(), "Неизвестная команда."},
        {"unknown name", "ARCHIVETASK", {}, "Неизвестная команда."},
        {"truncated assignment", "ASSIGNTEST", full.Truncated(3), {}},
        {"negative SID count", "ASSIGNTEST", negative.Stream().ToString(), {}},
        {"question count beyond the request", "CREATEARCTEST", huge.Stream().ToString(), {}},
        {"negative question count", "CREATEARCTEST", minus.Stream().ToString(), kBadArgument},
        {"empty pause", "PAUSETASK", {}, {}},
        {"empty list", "LISTTASKS", {}, {}},
    };
    const std::vector<std::string> before = TaskSnapshot();
    for (const TCase& c : cases) {
        TRequest r;
        r.Raw(c.bytes);
        // Sent by the supervisor for an existing test and task, so a refusal cannot come from
        // missing rights and hide that the request itself was never checked.
        const TReply reply = Task(*supervisor, c.command, r);
        EXPECT_FALSE(reply.Ok()) << c.what;
        if (!c.message.empty()) {
            EXPECT_EQ(reply.Status, c.message) << c.what;
        }
        EXPECT_EQ(TaskSnapshot(), before) << c.what;
    }
    // A caller that never logged on is refused before anything is read.
    TTransmitter& anonymous = Caller("");
    // One flag is all LISTTASKS needs. With a complete request the refusal can only come from the
    // missing logon, not from a short one as in the "empty list" case.
    TRequest r;
    r.Bool(false);
    EXPECT_EQ(Task(anonymous, "LISTTASKS", r).Status, kDenied);
}

}  // namespace

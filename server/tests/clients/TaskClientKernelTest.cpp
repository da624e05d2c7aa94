// The task client against a real kernel: every command with what the kernel answers, a
// finished task handed over by the client becoming the assigner's archive, and the kernel's
// refusals coming back as the client's exceptions.

#include <gtest/gtest.h>

#include <functional>

#include "kernel/tests/TaskFixture.h"
#include "mod/oxelBase/Archives.h"
#include "mod/oxelBase/Repository.h"
#include "mod/oxelBase/TaskDescriptors.h"
#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelBase/TestQuestion.h"
#include "mod/oxelClients/TaskClient.h"
#include "testing/ExceptionMessage.h"

namespace {

using namespace tasktest;

class TaskClientKernelTest : public TaskFixture {
protected:
    // "<test> [<respondents>] <assigner> A/a" per task: the requested state only, since
    // whether a service runs is the node's to say.
    static std::string Lines(const TTaskDescriptorList& list)
    {
        std::string out;
        for (int i = 0; i < list.GetTaskCount(); ++i) {
            const TTaskDescriptor& d = list.GetTasks(i);
            // A list of two reads "Алгебра [Класс] Иванов A; Алгебра [Смирнов И.] Иванов a", the
            // small letter marking a paused task. Names that are left out leave their places
            // empty: with no respondents and no assigner the line is "Алгебра []  A", with two
            // spaces.
            out += Format("%s%s [%s] %s %c", out.empty() ? "" : "; ", d.TestName.c_str(),
                          d.GetRespondentNamesAsString().c_str(), d.AssignerLastName.c_str(),
                          d.Status.Active ? 'A' : 'a');
        }
        return out;
    }
};

// Each row runs one command and shows its result as text, or "error: <message>" when the
// kernel refuses; the rows run in order, later ones on the tasks the earlier ones made.
TEST_F(TaskClientKernelTest, EveryCommandAgainstTheKernel)
{
    // The rows need both the repository and its disabled test, so there is no point in going on
    // without them.
    const TPublished published = PublishRepository();
    ASSERT_NE(published.Repository, 0) << lastError;
    ToxTaskClient teacherClient(*teacher);
    ToxTaskClient studentClient(*studentA);
    // Filled by the rows that assign and read by later ones. The lambdas capture by reference, so
    // each sees the value at the time of its call and not the 0 of when the table was built.
    TID assigned = 0;
    TID taken = 0;
    // Task ids are given out by the kernel, so a row shows only whether it got a positive one.
    const auto id = [](TID task) { return task > 0 ? "task" : "no task"; };
    struct TCase {
        const char* what;
        std::function<std::string()> call;
        std::string expected;
    };
    // Building the table runs no command; the calls are made one by one in the loop below. A new
    // row that adds, pauses or deletes a task changes the lists expected by the rows after it.
    const std::vector<TCase> cases = {
        {"the subjects to assign to",
         [&] {
             // The list starts with an entry of its own to show that the answer is appended: "был
             // до" must still come first.
             TSubjectList list;
             list.push_back(std::make_unique<TSubjectInfo>());
             list.back()->Name = "был до";
             teacherClient.GetStudentInfo(list);
             std::string out;
             for (const auto& info : list)
                 // The seeded groups of administrators (6) and teachers (9), there for every
                 // teacher.
                 if (info->SID != 6 && info->SID != 9)
                     out += (out.empty() ? "" : ", ") + info->Name;
             return out;
         },
         "был до, Смирнов Иван, Кузнецов Петр, Класс"},
        {"assign with one profile",
         [&] {
             // This id is kept for the pause, resume and delete rows, so this row has to succeed
             // for them to mean anything.
             assigned =
                 teacherClient.AssignTest(test, {kStudentA}, tasktest::ProfilesBag({"Один"}));
             return std::string(id(assigned));
         },
         "task"},
        {"assign with the test's profiles",
         [&] { return std::string(id(teacherClient.AssignTest(test, {kClass}, ""))); }, "task"},
        {"assign to a subject not granted",
         [&] { return std::string(id(teacherClient.AssignTest(test, {kSecond}, ""))); },
         std::string("error: ") + kDenied},
        {"the repository's profile",
         [&] {
             return studentClient.GetRepositoryTestProfileCollection(published.Repository, test)
                 ->GetProfileTitle(0);
         },
         "Первый"},
        {"assign from the repository",
         [&] {
             // Here the student assigns a test to himself. The task shows up in the teacher's list
             // with Смирнов as its assigner, and its id is used again in the last row.
             taken =
                 studentClient.AssignTestFromRepository(published.Repository, test, {kStudentA});
             return std::string(id(taken));
         },
         "task"},
        {"a disabled test of the repository",
         [&] {
             return std::string(id(studentClient.AssignTestFromRepository(
                 published.Repository, published.Disabled, {kStudentA})));
         },
         std::string("error: ") + kDenied},
        {"the repositories",
         [&] {
             // Each repository is written as its name, a colon and its tests. The disabled test,
             // refused in the row above, is not among the two listed.
             const std::unique_ptr<TRepositoryDescriptorList> list =
                 studentClient.ListRepositories();
             std::string out;
             for (int i = 0; i < list->GetRepositoryCount(); ++i) {
                 const TRepositoryDescriptor& d = list->GetRepositories(i);
                 out += d.Name + ":";
                 for (int k = 0; k < d.GetItemCount(); ++k)
                     out += " " + d.GetItems(k).TestName;
             }
             return out;
         },
         "Витрина: Алгебра Геометрия"},
        {"the manager's tasks", [&] { return Lines(*teacherClient.ListTasks(false)); },
         "Алгебра [Смирнов И.] Смирнов A; Алгебра [Класс] Иванов A; Алгебра [Смирнов И.] "
         "Иванов A"},
        {"a pause",
         [&] {
             // Only the third entry, the teacher's first task, turns to the small letter. The list
             // has the newest task first: the student's own, the class's, then this one.
             teacherClient.PauseTask(assigned, true);
             return Lines(*teacherClient.ListTasks(false));
         },
         "Алгебра [Смирнов И.] Смирнов A; Алгебра [Класс] Иванов A; Алгебра [Смирнов И.] "
         "Иванов a"},
        {"a resume",
         [&] {
             teacherClient.PauseTask(assigned, false);
             return Lines(*teacherClient.ListTasks(false));
         },
         "Алгебра [Смирнов И.] Смирнов A; Алгебра [Класс] Иванов A; Алгебра [Смирнов И.] "
         "Иванов A"},
        {"a delete",
         [&] {
             teacherClient.DeleteTask(assigned);
             return Lines(*teacherClient.ListTasks(false));
         },
         "Алгебра [Смирнов И.] Смирнов A; Алгебра [Класс] Иванов A"},
        // Its rights went with it.
        {"a deleted task",
         [&] {
             // A repeated delete is therefore answered with the denial, not with a message that
             // the task is missing.
             teacherClient.DeleteTask(assigned);
             return std::string();
         },
         std::string("error: ") + kDenied},
        {"the student may not delete",
         [&] {
             // He assigned this task himself and is refused all the same.
             studentClient.DeleteTask(taken);
             return std::string();
         },
         std::string("error: ") + kDenied},
    };
    for (const TCase& c : cases) {
        std::string result;
        try {
            result = c.call();
        } catch (const Exception& e) {
            // A refusal becomes the row's text, so it is compared like any other result and the
            // remaining rows still run.
            result = std::string("error: ") + e.what();
        }
        EXPECT_EQ(result, c.expected) << c.what;
    }
    // Not yet running on the node: the student is offered nothing. Once it runs them, he sees
    // the two tasks he takes part in, without the manager's details.
    EXPECT_EQ(Lines(*studentClient.ListTasks(true)), "");
    // The teacher's list still holds two tasks, the student's own and the class's. Their ids are
    // announced as running on the node, and only then does the student's list show them.
    const std::unique_ptr<TTaskDescriptorList> managed = teacherClient.ListTasks(false);
    TIDArray running;
    for (int i = 0; i < managed->GetTaskCount(); ++i)
        running.push_back(managed->GetTasks(i).TaskID);
    AnnounceAlpha(running);
    EXPECT_EQ(Lines(*studentClient.ListTasks(true)), "Алгебра []  A; Алгебра []  A");
}

TEST_F(TaskClientKernelTest, AFinishedTaskBecomesTheAssignersArchive)
{
    // The folder is made by the supervisor and the teacher has no use of it yet, which the first
    // hand-over below relies on.
    const TID archive = Create(*supervisor, kTop, "Архив", MakeBag("TestFolder"));
    ASSERT_NE(archive, 0) << lastError;
    const TID task = Assign(*teacher, test, {kStudentA});
    ASSERT_NE(task, 0) << lastError;

    ToxArcTest work;
    work.Header().TestName = kTestName;
    std::vector<std::unique_ptr<TStoredQuestion>> questions;
    // The tags 11 and 12 tell the two questions apart when they are read back. The tag is set
    // first, because the question is then moved into its stored form.
    for (int64_t tag : {11, 12}) {
        auto question = std::make_unique<TTestQuestion>();
        question->SetTag(tag);
        questions.push_back(std::make_unique<TStoredQuestion>());
        questions.back()->SetQuestion(std::move(question));
    }
    ToxTaskClient client(*teacher);
    // No archive folder yet: refused, and the task stays.
    EXPECT_EQ(MessageOf([&] { client.CreateArcTest(work, questions, task); }), kNoArchive);
    // The refusal must not cost the teacher the task: its row is still there and the hand-over can
    // be repeated.
    EXPECT_EQ(Row("SELECT COUNT(*) FROM TM_TASKS WHERE ID = :ID", task), "1");

    // This row is all that changes between the two hand-overs: the same call with the same
    // arguments now succeeds. The cast gives the argument the exact type that %lld expects.
    Exec({Format("INSERT INTO TM_ARCHIVE_ACL VALUES (%lld, 200, 'A', 'T')",
                 static_cast<long long>(archive))});
    client.CreateArcTest(work, questions, task);
    const std::vector<std::string> stored = Children(archive);
    // The checks below take the first child, so exactly one must exist.
    ASSERT_EQ(stored.size(), 1u);
    // Only the end of the name is compared, the test and its respondent; what stands before the
    // comma is left open.
    EXPECT_TRUE(stored.front().ends_with(", Алгебра [Смирнов И.]")) << stored.front();
    const TID work0 = ChildID(archive, stored.front());
    // The questions are stored under the work and named by their position, from 0.
    EXPECT_EQ(Children(work0), (std::vector<std::string>{"0", "1"}));
    for (const int64_t tag : {11, 12}) {
        // The position follows from the tag: 11 gives "0" and 12 gives "1". A swapped order would
        // put the wrong tag under the name.
        const TID child = ChildID(work0, std::to_string(tag - 11));
        TStoredQuestion back;
        // Read straight from the cell of the object and not through a client, so this checks what
        // was really stored.
        ReadObjectFromString(Row("SELECT C.BAG FROM CELLS C JOIN OBJECTS O ON O.CELL_ID = "
                                 "C.CELL_ID WHERE O.ID = :ID",
                                 child),
                             back);
        // The next line goes through the pointer, so a question lost on the way has to stop the
        // test here.
        ASSERT_NE(back.GetQuestion(), nullptr);
        EXPECT_EQ(back.GetQuestion()->GetTag(), tag);
    }
    // A successful hand-over also removes the task itself, with no separate delete.
    EXPECT_EQ(Row("SELECT COUNT(*) FROM TM_TASKS WHERE ID = :ID", task), "0");

    // The task has ended: a second hand-over is refused.
    EXPECT_EQ(MessageOf([&] { client.CreateArcTest(work, questions, task); }), kDenied);
}

}  // namespace

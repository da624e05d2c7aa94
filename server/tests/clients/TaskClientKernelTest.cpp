// The task client against a real kernel: a finished task handed over by the client becomes the
// assigner's archive, and the kernel's refusals come back as the client's exceptions.

#include <gtest/gtest.h>

#include "kernel/tests/TaskFixture.h"
#include "mod/oxelBase/Archives.h"
#include "mod/oxelBase/TestQuestion.h"
#include "mod/oxelClients/TaskClient.h"
#include "testing/ExceptionMessage.h"

namespace {

using namespace tasktest;

class TaskClientKernelTest : public TaskFixture {};

TEST_F(TaskClientKernelTest, AFinishedTaskBecomesTheAssignersArchive)
{
    const TID archive = Create(*supervisor, kTop, "Архив", MakeBag("TestFolder"));
    ASSERT_NE(archive, 0) << lastError;
    const TID task = Assign(*teacher, test, {kStudentA});
    ASSERT_NE(task, 0) << lastError;

    ToxArcTest work;
    work.Header().TestName = kTestName;
    std::vector<std::unique_ptr<TStoredQuestion>> questions;
    for (int64_t tag : {11, 12}) {
        auto question = std::make_unique<TTestQuestion>();
        question->SetTag(tag);
        questions.push_back(std::make_unique<TStoredQuestion>());
        questions.back()->SetQuestion(std::move(question));
    }
    ToxTaskClient client(*teacher);
    // No archive folder yet: refused, and the task stays.
    EXPECT_EQ(MessageOf([&] { client.CreateArcTest(work, questions, task); }), kNoArchive);
    EXPECT_EQ(Row("SELECT COUNT(*) FROM TM_TASKS WHERE ID = :ID", task), "1");

    Exec({Format("INSERT INTO TM_ARCHIVE_ACL VALUES (%lld, 200, 'A', 'T')",
                 static_cast<long long>(archive))});
    client.CreateArcTest(work, questions, task);
    const std::vector<std::string> stored = Children(archive);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(stored.front().ends_with(", Алгебра [Смирнов И.]")) << stored.front();
    const TID work0 = ChildID(archive, stored.front());
    EXPECT_EQ(Children(work0), (std::vector<std::string>{"0", "1"}));
    for (const int64_t tag : {11, 12}) {
        const TID child = ChildID(work0, std::to_string(tag - 11));
        TStoredQuestion back;
        ReadObjectFromString(Row("SELECT C.BAG FROM CELLS C JOIN OBJECTS O ON O.CELL_ID = "
                                 "C.CELL_ID WHERE O.ID = :ID",
                                 child),
                             back);
        ASSERT_NE(back.GetQuestion(), nullptr);
        EXPECT_EQ(back.GetQuestion()->GetTag(), tag);
    }
    EXPECT_EQ(Row("SELECT COUNT(*) FROM TM_TASKS WHERE ID = :ID", task), "0");

    // The task has ended: a second hand-over is refused.
    EXPECT_EQ(MessageOf([&] { client.CreateArcTest(work, questions, task); }), kDenied);
}

}  // namespace

/*
 * Pins how task descriptors build their titles, stream themselves, copy and get looked up, and how
 * a list refuses damaged data. Tasks come from MakeTask, which derives the date and the status
 * flags from the id; StreamOf and LoadList turn a list into bytes and back. Since StreamOf covers
 * a whole list, comparing its result before and after a call shows whether that call changed
 * anything streamed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mod/oxelBase/TaskDescriptors.h"
#include "testing/ExceptionMessage.h"

using ::testing::ElementsAre;

namespace {

// Odd ids come out Active and multiples of three Running: 1 is just Active, 2 is neither, 3 and 9
// are both. Tests rely on this, so a change of the rule changes their expected flags.
std::unique_ptr<TTaskDescriptor> MakeTask(TID id, const std::string& testName,
                                          std::vector<std::string> respondents = {})
{
    auto t = std::make_unique<TTaskDescriptor>();
    t->TaskID = id;
    t->TestName = testName;
    t->RespondentNames = std::move(respondents);
    t->AssignerLastName = "Смирнова";
    t->AssignerFirstName = "Ольга";
    t->AssignerMiddleName = "Ивановна";
    t->AssignerGroupName = "Учителя";
    // Halves are exact in binary, so 46003.5 for id 3 can be compared with EXPECT_EQ.
    t->AssignDate = 46000.5 + static_cast<double>(id);
    t->Status.Active = id % 2 == 1;
    t->Status.Running = id % 3 == 0;
    return t;
}

std::string StreamOf(const TTaskDescriptorList& list)
{
    TFastMemoryStream s;
    list.SaveToStream(s);
    return s.ToString();
}

void LoadList(const std::string& data, TTaskDescriptorList& list)
{
    TFastStringStream s(data);
    TInputStream input(s, static_cast<int32_t>(data.size()));
    list.LoadFromStream(input);
}

// Uses EXPECT, not ASSERT, so that one run reports each field that differs.
void ExpectSameTask(const TTaskDescriptor& a, const TTaskDescriptor& b)
{
    EXPECT_EQ(a.TaskID, b.TaskID);
    EXPECT_EQ(a.TestName, b.TestName);
    EXPECT_EQ(a.RespondentNames, b.RespondentNames);
    EXPECT_EQ(a.AssignerLastName, b.AssignerLastName);
    EXPECT_EQ(a.AssignerFirstName, b.AssignerFirstName);
    EXPECT_EQ(a.AssignerMiddleName, b.AssignerMiddleName);
    EXPECT_EQ(a.AssignerGroupName, b.AssignerGroupName);
    EXPECT_EQ(a.AssignDate, b.AssignDate);
    EXPECT_EQ(a.Status.Active, b.Status.Active);
    EXPECT_EQ(a.Status.Running, b.Status.Running);
}

}  // namespace

TEST(TaskDescriptor, TitleListsTheRespondents)
{
    EXPECT_EQ(MakeTask(1, "Algebra")->GetTitle(), "Algebra []");
    EXPECT_EQ(MakeTask(1, "Algebra", {"A", "B"})->GetTitle(), "Algebra [A, B]");
    EXPECT_EQ(MakeTask(1, "Алгебра", {"10-Б"})->GetRespondentNamesAsString(), "10-Б");
    // Empty names are joined too: two of them leave just the separator.
    EXPECT_EQ(MakeTask(1, "x", {"", ""})->GetRespondentNamesAsString(), ", ");
}

TEST(TaskDescriptor, StreamFormFieldByField)
{
    std::unique_ptr<TTaskDescriptor> t = MakeTask(3, "Тест", {"A"});
    TFastMemoryStream s;
    t->SaveToStream(s);
    const std::string data = s.ToString();
    TFastStringStream in(data);
    TInputStream input(in, static_cast<int32_t>(data.size()));
    // The reads repeat the order of the writes. The respondent count goes before the names, and
    // zero bytes remaining at the end rules out an extra field.
    EXPECT_EQ(input.ReadInt64(), 3);
    EXPECT_EQ(input.ReadString(), "Тест");
    EXPECT_EQ(input.ReadInteger(), 1);
    EXPECT_EQ(input.ReadString(), "A");
    EXPECT_EQ(input.ReadString(), "Смирнова");
    EXPECT_EQ(input.ReadString(), "Ольга");
    EXPECT_EQ(input.ReadString(), "Ивановна");
    EXPECT_EQ(input.ReadString(), "Учителя");
    EXPECT_EQ(input.ReadDateTime(), 46003.5);
    EXPECT_TRUE(input.ReadBoolean());  // Active
    EXPECT_TRUE(input.ReadBoolean());  // Running
    EXPECT_EQ(input.Remaining(), 0);
}

TEST(TaskDescriptorList, AssignMakesIndependentEqualCopies)
{
    TTaskDescriptorList source;
    source.AddTask(MakeTask(1, "Первый", {"A", "B"}));
    source.AddTask(MakeTask(2, "Второй"));
    source.AddTask(MakeTask(3, "Третий", {"10-Б"}));
    TTaskDescriptorList copy;
    // The task already there must go: the count after Assign is 3, not 4.
    copy.AddTask(MakeTask(9, "прежний"));
    copy.Assign(source);
    ASSERT_EQ(copy.GetTaskCount(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(&copy.GetTasks(i), &source.GetTasks(i));
        ExpectSameTask(copy.GetTasks(i), source.GetTasks(i));
    }
    // The edits touch a vector and a flag of the copy; task 3 starts as Running, so a shared flag
    // would show.
    copy.GetTasks(0).RespondentNames.push_back("C");
    copy.GetTasks(2).Status.Running = false;
    EXPECT_THAT(source.GetTasks(0).RespondentNames, ElementsAre("A", "B"));
    EXPECT_TRUE(source.GetTasks(2).Status.Running);
    // Self-assignment must not empty the list before copying from it.
    copy.Assign(copy);
    EXPECT_EQ(copy.GetTaskCount(), 3);
}

TEST(TaskDescriptorList, FindDeleteAndClear)
{
    TTaskDescriptorList list;
    list.AddTask(MakeTask(5, "a"));
    list.AddTask(MakeTask(6, "b"));
    list.AddTask(MakeTask(5, "c"));
    // Of two tasks with id 5 the first is found; once it is deleted, the other has moved from
    // index 2 to 1.
    EXPECT_EQ(list.GetIndexByTaskID(5), 0);
    EXPECT_EQ(list.GetIndexByTaskID(6), 1);
    EXPECT_EQ(list.GetIndexByTaskID(7), -1);
    list.Delete(0);
    EXPECT_EQ(list.GetIndexByTaskID(5), 1);
    // Two tasks are left, so 2 is the first index past the end.
    EXPECT_EQ(MessageOrAssertionOf([&] { list.Delete(2); }), "<assertion>");
    EXPECT_EQ(MessageOrAssertionOf([&] { list.GetTasks(-1); }), "<assertion>");
    list.Clear();
    EXPECT_EQ(list.GetTaskCount(), 0);
}

TEST(TaskDescriptorList, CountOfZeroOrLessGivesAnEmptyList)
{
    for (int32_t count : {0, -1, static_cast<int32_t>(0x80000000)}) {
        TFastMemoryStream s;
        WriteStreamInteger(s, count);
        TTaskDescriptorList list;
        // Loading replaces what the list held, even where the stream contains just a count.
        list.AddTask(MakeTask(1, "прежний"));
        LoadList(s.ToString(), list);
        EXPECT_EQ(list.GetTaskCount(), 0) << count;
    }
}

TEST(TaskDescriptorList, EveryTruncationIsRefusedAndLeavesTheList)
{
    TTaskDescriptorList source;
    source.AddTask(MakeTask(1, "Первый", {"A", "B"}));
    source.AddTask(MakeTask(2, "Второй"));
    const std::string data = StreamOf(source);
    TTaskDescriptorList target;
    target.AddTask(MakeTask(9, "прежний"));
    const std::string before = StreamOf(target);
    for (size_t n = 0; n < data.size(); ++n) {
        const std::string cut = data.substr(0, n);
        EXPECT_NE(MessageOf([&] { LoadList(cut, target); }), "<no exception>") << n;
        ASSERT_EQ(StreamOf(target), before) << n;
    }
    // A false count of a huge list fails when the data ends, without reserving for it.
    std::string huge = data;
    // The patch overwrites the buffer of huge in place: the stream opens with the task count, and
    // the bytes after it stay as they were.
    TFixedMemoryStream patch(huge.data(), static_cast<int32_t>(huge.size()));
    WriteStreamInteger(patch, 0x7FFFFFFF);
    EXPECT_NE(MessageOf([&] { LoadList(huge, target); }), "<no exception>");
    EXPECT_EQ(StreamOf(target), before);
    LoadList(data, target);
    EXPECT_EQ(StreamOf(target), data);
}

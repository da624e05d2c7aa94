// The assignment's registrations: the navigator's and the test editor's commands with their
// descriptors, and the assigner other windows find by name; the dialog's line of names.

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

#include "mod/oxelBase/CommandBases.h"
#include "mod/oxelBase/OxTest.h"
#include "mod/oxelProfilesUi/AssignForm.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "testing/ExceptionMessage.h"
#include "testing/UiTestEnvironment.h"

namespace {

// Sets up the user interface only. No workspace is created, which TheCommandsRunTheAssignment
// relies on for its expected message.
class AssignCommandsTest : public TUiTest {};

}  // namespace

TEST_F(AssignCommandsTest, RegisteredUnderTheNamesTheWindowsUse)
{
    // Compares the class found by name with the class itself, so a name bound to some other
    // command fails here too.
    EXPECT_TRUE(ToxNavigatorCommand::FindClass("oxAssignTestCommand")
                    .SameClass(ToxAssignTestCommand::StaticClass()));
    EXPECT_TRUE(ToxTestEditorCommand::FindClass("oxAssignTestFromEditorCommand")
                    .SameClass(ToxAssignTestFromEditorCommand::StaticClass()));
    EXPECT_TRUE(ToxAbstractTestAssigner::FindClass(kTestAssignerClass)
                    .SameClass(ToxTestAssigner::StaticClass()));

    // One expected descriptor: the registered class, the category to look in, and pairs of value
    // name and text. Flags are compared as the strings "T" and "F".
    struct TCase {
        const char* cls;
        const char* category;
        std::vector<std::pair<const char*, const char*>> values;
    };
    const std::vector<TCase> cases = {
        {"oxAssignTestCommand",
         "catNavigatorCommand",
         {{"Title", "Назначить..."},
          {"Priority", "1000"},
          {"SeparatorBefore", "T"},
          {"StoredObjectClasses", "oxTest"},
          {"ToolButton", "T"},
          {"ToolButtonHint", "Назначить"},
          {"MultipleObjectsAllowed", "F"}}},
        {"oxAssignTestFromEditorCommand",
         "catTestEditorCommand",
         {{"Title", "Назначить"}, {"Priority", "1000"}, {"SeparatorBefore", "F"}}},
    };
    for (const TCase& c : cases) {
        const TClassDescriptor* d = ClassRegistry().GetClass(c.cls);
        // Asserts instead of expecting, because d is dereferenced on the next line.
        ASSERT_NE(d, nullptr) << c.cls;
        const TCategoryDescriptor& category = d->FindCategory(c.category);
        for (const auto& [name, value] : c.values)
            EXPECT_EQ(category.ValueOf(name), value) << c.cls << " " << name;
        // The icon is only required to be present; its content is not compared.
        EXPECT_FALSE(category.ValueOf("Icon16").empty()) << c.cls;
    }
}

// Both commands hand their test to the assignment, which needs the workspace's clients.
TEST_F(AssignCommandsTest, TheCommandsRunTheAssignment)
{
    // The error serves as the evidence: it is raised for want of a workspace, so getting it from
    // both commands shows that each went past its own dispatch into the assignment.
    ToxNavigatorCommandContext navigator;
    ToxHeader header;
    header.ID = 5;
    header.Name = "Алгебра";
    navigator.Catalog->Add(header);
    EXPECT_EQ(MessageOf([&] {
                  ToxNavigatorCommand::Execute(
                      ToxNavigatorCommand::FindClass("oxAssignTestCommand"), navigator);
              }),
              "Workspace does not exist.");
    ToxTest test;
    test.ID = 5;
    ToxTestEditorCommandContext editor(test);
    EXPECT_EQ(MessageOf([&] {
                  ToxTestEditorCommand::Execute(
                      ToxTestEditorCommand::FindClass("oxAssignTestFromEditorCommand"), editor);
              }),
              "Workspace does not exist.");
}

// Thousands of ticked names would take the line longer to lay out than a tick may: it shows
// the first thousand characters of names and an ellipsis, in list order.
TEST_F(AssignCommandsTest, ALongChoiceOfNamesIsCutWithAnEllipsis)
{
    TSubjectList subjects;
    // Names run from "Группа 1000" to "Группа 1499"; starting at 1000 keeps them all the same
    // length, so alphabetical and numeric order agree.
    for (int i = 0; i < 500; ++i) {
        auto s = std::make_unique<TSubjectInfo>();
        s->SID = 100 + i;
        s->Name = "Группа " + std::to_string(1000 + i);
        s->Kind = skGroup;
        subjects.push_back(std::move(s));
    }
    TAssignForm form("Тест");
    form.SetSubjects(subjects);
    auto* rows = form.findChild<QListWidget*>("lvStudents");
    // Row 1 is ticked before row 0, so the expected text can only come from list order, not from
    // the order of ticking.
    rows->item(1)->setCheckState(Qt::Checked);
    rows->item(0)->setCheckState(Qt::Checked);
    auto* line = form.findChild<QLineEdit*>("edtTestName");
    EXPECT_EQ(line->text().toStdString(), "Тест [Группа 1000, Группа 1001]");
    // The first two rows are ticked already, so this brings the choice to all 500.
    for (int i = 2; i < rows->count(); ++i)
        rows->item(i)->setCheckState(Qt::Checked);
    const std::string text = line->text().toStdString();
    EXPECT_EQ(text.rfind("Тест [Группа 1000, Группа 1001, ", 0), 0u);
    EXPECT_TRUE(text.ends_with(", …]")) << text;
    // The size is in UTF-8 bytes. A name takes 17 and its separator 2, so 500 names uncut would
    // need 500 * 17 + 499 * 2 = 9498 bytes, far over the limit.
    EXPECT_LT(text.size(), 1100u);
    // The counter reports every ticked row, including those whose names were cut from the line.
    EXPECT_EQ(form.findChild<QLabel*>("lblSelCount")->text(), "500");
}

// The assignment's registrations: the navigator's and the test editor's commands with their
// descriptors, and the assigner other windows find by name.

#include <gtest/gtest.h>

#include "mod/oxelBase/CommandBases.h"
#include "mod/oxelBase/OxTest.h"
#include "mod/oxelProfilesUi/AssignForm.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "testing/ExceptionMessage.h"
#include "testing/UiTestEnvironment.h"

namespace {

class AssignCommandsTest : public TUiTest {};

}  // namespace

TEST_F(AssignCommandsTest, RegisteredUnderTheNamesTheWindowsUse)
{
    EXPECT_TRUE(ToxNavigatorCommand::FindClass("oxAssignTestCommand")
                    .SameClass(ToxAssignTestCommand::StaticClass()));
    EXPECT_TRUE(ToxTestEditorCommand::FindClass("oxAssignTestFromEditorCommand")
                    .SameClass(ToxAssignTestFromEditorCommand::StaticClass()));
    EXPECT_TRUE(ToxAbstractTestAssigner::FindClass(kTestAssignerClass)
                    .SameClass(ToxTestAssigner::StaticClass()));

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
        ASSERT_NE(d, nullptr) << c.cls;
        const TCategoryDescriptor& category = d->FindCategory(c.category);
        for (const auto& [name, value] : c.values)
            EXPECT_EQ(category.ValueOf(name), value) << c.cls << " " << name;
        EXPECT_FALSE(category.ValueOf("Icon16").empty()) << c.cls;
    }
}

// Both commands hand their test to the assignment, which needs the workspace's clients.
TEST_F(AssignCommandsTest, TheCommandsRunTheAssignment)
{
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

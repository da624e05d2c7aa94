// The pictures of the commands that the navigator's and the test editor's tool bars show, with
// every module of the program registered.

#include <gtest/gtest.h>

#include <QImage>
#include <string>

#include "tech/ClassReg/ClassDescriptor.h"
#include "tech/ClassReg/PriorityOrder.h"
#include "tech/ui/ListUtils.h"

TEST(CommandPicturesTest, EveryToolBarCommandHasASixteenPixelPicture)
{
    struct {
        const char* Category;
        bool OnlyToolButtons;  // the navigator's bar shows only the commands marked so
    } bars[] = {{"catNavigatorCommand", true}, {"catTestEditorCommand", false}};
    for (const auto& bar : bars) {
        int shown = 0;
        for (const TClassDescriptor* d : ClassesByPriority(bar.Category)) {
            const TCategoryDescriptor& c = d->FindCategory(bar.Category);
            if (bar.OnlyToolButtons && c.FindProperty("ToolButton").Value != "T")
                continue;
            ++shown;
            const std::string& bytes = c.FindProperty("Icon16").Value;
            ASSERT_FALSE(bytes.empty())
                << d->Name() << " \"" << c.FindProperty("Title").Value << "\" has no picture";
            const QImage picture = LoadBitmapFromString(bytes);
            EXPECT_EQ(picture.width(), 16) << d->Name();
            EXPECT_EQ(picture.height(), 16) << d->Name();
        }
        EXPECT_GE(shown, 5) << bar.Category;
    }
}

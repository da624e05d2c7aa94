/*
 * Checks how a list view shares out its width: one chosen column takes up the changes of the
 * viewport's width while the other keeps its own, and without a valid choice both columns stay as
 * set.
 */
#include <gtest/gtest.h>

#include <QHeaderView>

#include "testing/UiTestEnvironment.h"
#include "tech/ui/AdvListView.h"

namespace {
class AdvListViewTest : public TUiTest {};
}  // namespace

TEST_F(AdvListViewTest, OneColumnAbsorbsTheWidthChanges)
{
    TAdvListView view;
    EXPECT_EQ(view.AutoSizeColumn(), -1);
    EXPECT_TRUE(view.ShowDropTarget());
    view.setColumnCount(2);
    view.setHeaderLabels({QString::fromUtf8("Имя"), QString::fromUtf8("Размер")});
    view.setColumnWidth(1, 80);
    view.SetAutoSizeColumn(0);
    view.resize(400, 200);
    view.show();
    // The first show fills the view.
    EXPECT_EQ(view.columnWidth(0), view.viewport()->width() - 80);
    // Taken once the view is shown, so the checks below compare differences and don't depend on
    // how wide the frame is.
    const int first = view.columnWidth(0);

    view.resize(460, 200);
    EXPECT_EQ(view.columnWidth(0), first + 60);
    EXPECT_EQ(view.columnWidth(1), 80);
    // Measured from the first width of 400, not from the last step: 380 is 20 less, hence first -
    // 20. The height changes too and must not matter.
    view.resize(380, 220);
    EXPECT_EQ(view.columnWidth(0), first - 20);
    EXPECT_EQ(view.columnWidth(1), 80);

    // Never below the column's minimum width.
    view.resize(60, 220);
    EXPECT_EQ(view.columnWidth(0), view.header()->minimumSectionSize());
    EXPECT_EQ(view.columnWidth(1), 80);
}

TEST_F(AdvListViewTest, WithoutAnAutoSizeColumnNothingMoves)
{
    TAdvListView view;
    view.setColumnCount(2);
    view.setColumnWidth(0, 90);
    view.setColumnWidth(1, 70);
    view.resize(300, 200);
    view.show();
    view.resize(500, 200);
    EXPECT_EQ(view.columnWidth(0), 90);
    EXPECT_EQ(view.columnWidth(1), 70);
    // With two columns only 0 and 1 exist.
    view.SetAutoSizeColumn(5);  // not a column: ignored
    view.resize(520, 200);
    EXPECT_EQ(view.columnWidth(0), 90);
}

/*
 * Checks the matrices built from a small archive of answers and the helpers that order and caption
 * them. The fixture loads the archive into a container, BuildResultMatrices groups its answers
 * into matrices, and the cells are compared with values worked out by hand. Ordering is tested on
 * plain arrays, without an archive.
 */
#include "mod/oxelResults/ResultMatrix.h"

#include <gtest/gtest.h>

#include "mod/oxelResults/ArcCatalog.h"
#include "testing/ArchiveFixture.h"
#include "tech/core/Exceptions.h"

namespace {

using namespace arc_fixture;

// Cells with NaN written as -1 for comparison.
std::vector<std::vector<double>> Plain(const TResultMatrix& m)
{
    // Rounding to four places lets a third be compared with the literal 0.3333; the copy leaves
    // the matrix itself untouched.
    auto cells = m.Cells;
    for (auto& line : cells)
        for (double& v : line)
            v = std::isnan(v) ? -1 : std::round(v * 1e4) / 1e4;
    return cells;
}

std::vector<std::string> Texts(const std::vector<ToxArcItem*>& items, int field)
{
    std::vector<std::string> texts;
    for (const ToxArcItem* i : items)
        texts.push_back(ArcFieldAsString(*i, field));
    return texts;
}

class ResultMatrixTest : public ::testing::Test {
protected:
    void SetUp() override { Load(c); }
    ToxArcContainer c;
};

TEST_F(ResultMatrixTest, WorksByRespondentPerGroup)
{
    // The field names choose the matrices, their columns and their rows, in this order. The last
    // two numbers are the modes of the bottom totals row and the right-hand totals column: here
    // the row is re-aggregated and the column summed, 0.625 + 0.625 = 1.25.
    const auto m =
        BuildResultMatrices(c, "GroupName", "WorkTitle", "ShortName", "AggPartWeightRight", 1, 2);
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(Texts(m[0]->ColumnItems, afWorkTitle),
              (std::vector<std::string>{"Работа А", "Работа Б"}));
    EXPECT_EQ(Texts(m[0]->RowItems, afLastName), std::vector<std::string>{"Иванов"});
    // Иванов: 2.5 of weight 4 in work А, 1.25 of 2 in Б; the sum of the row; the corner empty.
    EXPECT_EQ(Plain(*m[0]),
              (std::vector<std::vector<double>>{{0.625, 0.625, 1.25}, {0.625, 0.625, -1}}));
    EXPECT_EQ(Plain(*m[1]), (std::vector<std::vector<double>>{{0.3333, 0.3333}, {0.3333, -1}}));
    EXPECT_EQ(Plain(*m[2]), (std::vector<std::vector<double>>{{0.5, 0.5}, {0.5, -1}}));
}

TEST_F(ResultMatrixTest, QuestionsByRespondentWithAggregatedTotals)
{
    // A re-aggregated total is no mean of the cells: 1, 0.5 and 0 would average 0.5, but the
    // weights of the answers make it 0.625.
    const auto m =
        BuildResultMatrices(c, "WorkTitle", "Code", "ShortName", "AggPartWeightRight", 1, 1);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(Texts(m[0]->ColumnItems, afCode),
              (std::vector<std::string>{"1-11 ", "2-11 ", "3-11 "}));
    // The weight of 0 gives 0; the totals re-aggregate all answers of the line.
    EXPECT_EQ(Plain(*m[0]), (std::vector<std::vector<double>>{
                                {1, 0.5, 0, 0.625}, {0, 1, 0, 0.3333}, {0.5, 0.75, 0, -1}}));
    EXPECT_EQ(Plain(*m[1]), (std::vector<std::vector<double>>{
                                {0.5, 0.75, 0.625}, {1, 0, 0.5}, {0.75, 0.375, -1}}));
}

TEST_F(ResultMatrixTest, EmptyCellsAreSkippedBySumsAndMeans)
{
    // An empty grouping name yields a single matrix. The row with 0.3333 and an empty cell keeps a
    // mean of 0.3333, because the empty cell isn't counted as zero.
    const auto m = BuildResultMatrices(c, "", "WorkTitle", "ShortName", "AggPartWeightRight", 2, 3);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(
        Plain(*m[0]),
        (std::vector<std::vector<double>>{
            {0.625, 0.625, 0.625}, {0.3333, -1, 0.3333}, {-1, 0.5, 0.5}, {0.9583, 1.125, -1}}));
    // Totals take part in the search: the cell found is the column sum 0.625 + 0.5 = 1.125.
    int row = -1, column = -1;
    ASSERT_TRUE(m[0]->FindMaxAbsCell(row, column));
    EXPECT_EQ(row, 3);
    EXPECT_EQ(column, 1);
    // Counts without totals.
    const auto n = BuildResultMatrices(c, "", "WorkTitle", "ShortName", "AggCountTotal", 0, 0);
    EXPECT_EQ(Plain(*n[0]), (std::vector<std::vector<double>>{{3, 2}, {3, -1}, {-1, 2}}));
}

TEST_F(ResultMatrixTest, NothingWithoutAnswersAndUnknownModesRaise)
{
    ToxArcContainer empty;
    EXPECT_TRUE(BuildResultMatrices(empty, "", "Code", "ShortName", "AggCountTotal", 1, 1).empty());
    EXPECT_EQ(SummingModeCaption(0), "");
    EXPECT_EQ(SummingModeCaption(1), "<A>");
    EXPECT_EQ(SummingModeCaption(2), "Сумма");
    EXPECT_EQ(SummingModeCaption(3), "Средн.");
    try {
        SummingModeCaption(4);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Unknown summing mode 4.");
    }
    EXPECT_THROW(BuildResultMatrices(c, "", "Code", "ShortName", "AggCountTotal", 4, 1), Exception);
}

TEST(ResultMatrixOrderTest, ThreeStateSortWithEmptyCellsLast)
{
    // Repeated sorting by one line goes descending (2), ascending (1), unsorted (0); another line
    // starts again at 2.
    EXPECT_EQ(NextOrderState(0, true), 2);
    EXPECT_EQ(NextOrderState(2, true), 1);
    EXPECT_EQ(NextOrderState(1, true), 0);
    EXPECT_EQ(NextOrderState(1, false), 2);
    // The equal values at 0 and 5 keep their order in both directions, and the empty cells 1 and 4
    // stay last.
    const std::vector<double> v = {0.5, NAN, 0.2, 0.9, NAN, 0.5};
    EXPECT_EQ(SortLineOrder(v, 2), (TIntegerArray{3, 0, 5, 2, 1, 4}));
    EXPECT_EQ(SortLineOrder(v, 1), (TIntegerArray{2, 0, 5, 3, 1, 4}));
    EXPECT_EQ(SortLineOrder(v, 0), (TIntegerArray{0, 1, 2, 3, 4, 5}));
    // Column 1 moves to just before column 4; in the next case it already stands there, so nothing
    // changes.
    EXPECT_EQ(OrderWithColumnBeside(6, 1, 4), (TIntegerArray{0, 2, 3, 1, 4, 5}));
    EXPECT_EQ(OrderWithColumnBeside(3, 1, 2), (TIntegerArray{0, 1, 2}));
}

}  // namespace

// The correlation matrix tab: coefficients and their highlights, sorting in three states,
// drilling down from a coefficient to the result matrix of the pair, the selected pair kept
// across reopening, and the layout with the totals' coefficients only.

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QSlider>
#include <QTableWidget>

#include "mod/oxelResults/ArcCatalog.h"
#include "mod/oxelSystem/ObjectHeaders.h"
#include "mod/oxelResultsUi/ArcMatrixPages.h"
#include "mod/oxelResultsUi/ArcViewerForm.h"
#include "mod/oxelResultsUi/tests/ResultsUiTestSupport.h"
#include "testing/ArchiveFixture.h"

namespace {

const QColor kCorrGood(0x80, 0xFF, 0x80);
const QColor kCorrNegative(0xFF, 0xC0, 0xC0);

// Five respondents' parts right in four questions: the second question follows the first
// (90), the third runs against it (-100), the fourth is the same for everybody (no
// coefficient); the totals follow the second question exactly (100).
const float kParts[5][4] = {
    {1.0f, 1.0f, 0.0f, 0.5f},    {0.75f, 0.5f, 0.25f, 0.5f}, {0.5f, 0.75f, 0.5f, 0.5f},
    {0.25f, 0.25f, 0.75f, 0.5f}, {0.0f, 0.0f, 1.0f, 0.5f},
};

// Builds a new work on each call. The first and third parts add up to 1 in each row of kParts and
// the fourth is constant, so a row's sum varies with the second question alone: that is why the
// totals correlate 100 with it and 90 with the first.
std::unique_ptr<ToxArcTest> CorrWork()
{
    auto w = arc_fixture::Header(201, "Работа");
    w->Header().QuestionHeaders.push_back(
        std::make_unique<ToxArcQuestionHeader>(4, "TestQuestion", 0));
    const char* names[] = {"Акулов", "Белов", "Волков", "Гусев", "Дронов"};
    for (int r = 0; r < 5; ++r) {
        // The items below refer to the respondent by the same r + 1, while questions count from 0.
        arc_fixture::User(*w, r + 1, names[r], "А", "Группа", 7, "5", 0x0100000A, 46000.5 + r);
        for (int q = 0; q < 4; ++q)
            arc_fixture::Item(*w, r + 1, q, q, kParts[r][q], 1);
    }
    return w;
}

// Shows one work in a real viewer window; each test opens its own layout through OpenCorr and
// checks the grid or the processor behind it.
class ArcCorrMatrixTest : public TResultsUiTest {
protected:
    // The source must be set before LoadWorks, which reads through it. Both lambdas ignore the id,
    // so the folder with ID 1 yields work 201. If the ASSERT fails, gtest skips the test body but
    // still runs TearDown, which deletes the viewer.
    void SetUp() override
    {
        TResultsUiTest::SetUp();
        viewer = new TArcViewerForm;
        TArcSource source;
        source.ReadWork = [](TID) { return CorrWork(); };
        source.ListFolder = [](TID) { return std::vector<TArcSource::TEntry>{{201, "oxArcTest"}}; };
        viewer->SetSource(source);
        ToxCatalog catalog;
        ToxHeader folder;
        folder.ID = 1;
        folder.ClassName = "Dir";
        catalog.Add(folder);
        ASSERT_TRUE(viewer->LoadWorks(catalog));
        viewer->resize(900, 500);
        viewer->show();
    }
    void TearDown() override
    {
        delete viewer;
        TResultsUiTest::TearDown();
    }

    // The cast is to a reference, so a processor of another kind throws std::bad_cast instead of
    // giving a null pointer.
    TCorrMatrixArchiveProcessor& OpenCorr(bool totalsOnly = false)
    {
        TCorrMatrixArchiveProcessorLayout layout;
        layout.Name = totalsOnly ? "С итогом" : "Все пары";
        layout.ColumnField = "Code";
        layout.RowField = "ShortName";
        layout.StatField = "AggPartWeightRight";
        layout.RowSummingMode = 1;
        layout.TotalCorrelationsOnly = totalsOnly;
        auto& p = dynamic_cast<TCorrMatrixArchiveProcessor&>(
            viewer->OpenLayout(layout, false, nullptr, false));
        EXPECT_EQ(p.MatrixCount(), 1);
        return p;
    }
    static QTableWidget& Grid(TMatrixProcessor& p) { return *p.Form()->Grid; }
    // Takes grid positions, not item numbers; after a sort the two differ.
    static QColor Colour(TMatrixProcessor& p, int row, int column)
    {
        return Grid(p).item(row, column)->background().color();
    }
    // Entry r is the item shown in grid row r: {1, 2, 0, 3, 4} means that the second question is
    // on top and the first has dropped to third place.
    static std::vector<int> RowOrder(TMatrixProcessor& p)
    {
        std::vector<int> order;
        for (int r = 0; r < p.GridRowCount(); ++r)
            order.push_back(p.GridRowToItem(r));
        return order;
    }
    static std::vector<int> ColumnOrder(TMatrixProcessor& p)
    {
        std::vector<int> order;
        for (int c = 0; c < p.GridColumnCount(); ++c)
            order.push_back(p.GridColumnToItem(c));
        return order;
    }
    static std::vector<std::string> RowHeaders(TMatrixProcessor& p)
    {
        std::vector<std::string> texts;
        for (int r = 0; r < Grid(p).rowCount(); ++r)
            texts.push_back(Grid(p).verticalHeaderItem(r)->text().toStdString());
        return texts;
    }

    TArcViewerForm* viewer = nullptr;
};

}  // namespace

TEST_F(ArcCorrMatrixTest, CoefficientsAndTheirHighlights)
{
    TCorrMatrixArchiveProcessor& p = OpenCorr();
    ASSERT_EQ(Grid(p).columnCount(), 5);  // four questions and "<A>"
    ASSERT_EQ(Grid(p).rowCount(), 5);
    EXPECT_EQ(Grid(p).horizontalHeaderItem(4)->text(), "<A>");
    EXPECT_EQ(Grid(p).verticalHeaderItem(4)->text(), "<A>");
    struct TCell {
        int Row, Column;
        const char* Text;
    };
    // The matrix is symmetric, and empty on the diagonal and wherever the constant fourth question
    // takes part. The totals against the third question give -90 because they move exactly as the
    // second does.
    for (const TCell& c : {TCell{0, 1, "90"}, TCell{1, 0, "90"}, TCell{0, 2, "-100"},
                           TCell{1, 2, "-90"}, TCell{0, 0, ""}, TCell{0, 3, ""}, TCell{3, 4, ""},
                           TCell{1, 4, "100"}, TCell{4, 2, "-90"}, TCell{4, 4, ""}})
        EXPECT_EQ(p.CellText(c.Row, c.Column), c.Text) << c.Row << "," << c.Column;

    // From 50 up green, negatives pink, a negative never green.
    EXPECT_EQ(Colour(p, 0, 1), kCorrGood);
    EXPECT_EQ(Colour(p, 0, 2), kCorrNegative);
    EXPECT_EQ(Colour(p, 1, 4), kCorrGood);
    // The slider counts in steps of five: 19 gives 95, so the 90 loses its green and the 100 keeps
    // it.
    p.Form()->trbGoodThreshold->setValue(19);
    EXPECT_EQ(p.GoodThreshold, 95);
    EXPECT_EQ(p.Form()->lblGoodThreshold->text(), "95");
    EXPECT_NE(Colour(p, 0, 1), kCorrGood);
    EXPECT_EQ(Colour(p, 1, 4), kCorrGood);
    p.Form()->cbHighlightNegatives->setChecked(false);
    EXPECT_NE(Colour(p, 0, 2), kCorrNegative);
    p.Form()->cbHighlightGood->setChecked(false);
    EXPECT_FALSE(p.Form()->trbGoodThreshold->isEnabled());
    EXPECT_NE(Colour(p, 1, 4), kCorrGood);
}

TEST_F(ArcCorrMatrixTest, SortingGoesThroughThreeStatesWithEmptyCoefficientsLast)
{
    TCorrMatrixArchiveProcessor& p = OpenCorr();
    // By the first question: 90, -100, and none with itself and with the fourth.
    p.SortByColumn(0);
    EXPECT_EQ(p.RowOrderState(), 2);
    // The totals' own coefficient with the first question is 90 too, yet item 4 stays last in both
    // directions: only the questions are sorted.
    EXPECT_EQ(RowOrder(p), (std::vector<int>{1, 2, 0, 3, 4}));
    p.SortByColumn(0);
    EXPECT_EQ(p.RowOrderState(), 1);
    // Ascending swaps only 90 and -100; the empty items 0 and 3 still follow them.
    EXPECT_EQ(RowOrder(p), (std::vector<int>{2, 1, 0, 3, 4}));
    p.SortByColumn(0);
    EXPECT_EQ(p.RowOrderState(), 0);
    EXPECT_EQ(RowOrder(p), (std::vector<int>{0, 1, 2, 3, 4}));
    // Columns by the totals' row: 90, 100, -90, none.
    p.SortByRow(4);
    EXPECT_EQ(p.ColumnOrderState(), 2);
    EXPECT_EQ(ColumnOrder(p), (std::vector<int>{1, 0, 2, 3, 4}));
}

TEST_F(ArcCorrMatrixTest, ACoefficientDrillsDownToItsPairSideBySideTheDiagonalNowhere)
{
    TCorrMatrixArchiveProcessor& p = OpenCorr();
    // DrillDown takes the grid column first and then the row, both counted from 1, so (1, 1) is
    // the first question with itself and opens nothing.
    p.DrillDown(1, 1);
    EXPECT_EQ(viewer->CurrentProcessor(), &p);
    p.DrillDown(3, 1);  // the first question against the third
    auto* result = dynamic_cast<TResultMatrixArchiveProcessor*>(viewer->CurrentProcessor());
    ASSERT_NE(result, nullptr);
    // The row's question becomes the first of the pair and the column's the second. Item 0 is
    // moved next to item 2, which leaves item 1 in front.
    EXPECT_EQ(result->HighlightColumn1, 0);
    EXPECT_EQ(result->HighlightColumn2, 2);
    EXPECT_EQ(ColumnOrder(*result), (std::vector<int>{1, 0, 2, 3, 4}));
    EXPECT_EQ(Grid(*result).currentColumn(), 2);
}

TEST_F(ArcCorrMatrixTest, ReopeningSelectsTheSamePair)
{
    TCorrMatrixArchiveProcessor& p = OpenCorr();
    // A pair of questions, a pair in the totals' column and a pair in the totals' row.
    for (const auto& [row, column] : {std::pair{2, 1}, std::pair{1, 4}, std::pair{4, 0}}) {
        Grid(p).setCurrentCell(row, column);
        p.Close();
        p.Open(nullptr);
        EXPECT_EQ(Grid(p).currentRow(), row) << row << "," << column;
        EXPECT_EQ(Grid(p).currentColumn(), column) << row << "," << column;
    }
}

// Only the coefficients with the totals: one data column, not a link, whose row header sorts
// nothing; the selection survives reopening and the drill-down sets the question beside the
// totals.
TEST_F(ArcCorrMatrixTest, TotalsOnly)
{
    TCorrMatrixArchiveProcessor& p = OpenCorr(true);
    ASSERT_EQ(Grid(p).columnCount(), 1);
    ASSERT_EQ(Grid(p).rowCount(), 4);
    EXPECT_EQ(Grid(p).horizontalHeaderItem(0)->text(), "<A>");
    EXPECT_EQ(p.CellText(0, 0), "90");
    EXPECT_EQ(p.CellText(1, 0), "100");
    EXPECT_EQ(p.CellText(3, 0), "");
    // The first argument selects column headers (true) or row headers (false).
    EXPECT_FALSE(p.IsLinkHeader(true, 0));
    EXPECT_TRUE(p.IsLinkHeader(false, 0));

    Grid(p).setCurrentCell(2, 0);
    p.Close();
    p.Open(nullptr);
    EXPECT_EQ(Grid(p).currentRow(), 2);
    EXPECT_EQ(Grid(p).currentColumn(), 0);

    // Taken before the sort, to show that the click leaves the row headers as they were.
    const std::vector<std::string> headers = RowHeaders(p);
    p.SortByRow(1);
    EXPECT_EQ(p.ColumnOrderState(), 0);
    EXPECT_EQ(ColumnOrder(p), std::vector<int>{0});
    EXPECT_EQ(RowHeaders(p), headers);
    p.SortByColumn(0);
    EXPECT_EQ(RowOrder(p), (std::vector<int>{1, 0, 2, 3}));

    p.DrillDown(1, 2);  // the first question, now in the second row
    auto* result = dynamic_cast<TResultMatrixArchiveProcessor*>(viewer->CurrentProcessor());
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->HighlightColumn1, 0);
    EXPECT_EQ(result->HighlightColumn2, 4);
    // Item 0 moves to just before the totals, item 4, and the other questions close up.
    EXPECT_EQ(ColumnOrder(*result), (std::vector<int>{1, 2, 3, 0, 4}));
}

// The result matrix says in its corner which statistic its cells hold.
TEST_F(ArcCorrMatrixTest, TheResultMatrixNamesItsStatisticInTheCorner)
{
    TCorrMatrixArchiveProcessor& p = OpenCorr();
    p.DrillDown(2, 1);
    auto* result = dynamic_cast<TResultMatrixArchiveProcessor*>(viewer->CurrentProcessor());
    ASSERT_NE(result, nullptr);
    // Qt's table view has no accessor for its corner button, so it is looked up by type among the
    // children.
    auto* corner = Grid(*result).findChild<QAbstractButton*>();
    ASSERT_NE(corner, nullptr);
    // The same field that OpenCorr puts into the layout: the drill-down carries the statistic over
    // to the result matrix.
    const std::string caption = ArcField(ArcFieldIndex("AggPartWeightRight")).Field.Caption;
    EXPECT_EQ(corner->text().toStdString(), caption);
    EXPECT_TRUE(corner->isVisible());
}

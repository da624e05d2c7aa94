/*
 * Crosses two fields of the archived answers by grouping them once in a temporary report view,
 * with the grouping field outermost, then the column field, then the row field. For each grouping
 * value AxesOf derives the column and row items with their totals, and BuildResultMatrices puts
 * the statistic of each innermost group into its cell and adds the totals lines. The matrices keep
 * pointers to answers and outlive the view. The remaining functions compute the display orders of
 * lines as index lists and leave the matrices untouched.
 */
#include "mod/oxelResults/ResultMatrix.h"

#include <algorithm>

#include "mod/oxelResults/ArcCatalog.h"
#include "mod/oxelResults/ArcContainer.h"
#include "mod/oxelResults/ArcReport.h"
#include "tech/core/Exceptions.h"
#include "tech/core/ListUtils.h"
#include "tech/core/Utf8.h"

namespace {

// Flattens a group at any level into its answers, in the view's order; the view's untyped records
// are answers here.
std::vector<const ToxArcItem*> AnswersOf(const TReportNode& node)
{
    std::vector<const ToxArcItem*> answers;
    answers.reserve(static_cast<size_t>(node.RecordCount));
    TReportView::ForEachRecord(
        node, [&](TReportRecord r) { answers.push_back(static_cast<const ToxArcItem*>(r)); });
    return answers;
}

// A group's first answer and its statistic; no row is copied.
struct TGroupValue {
    ToxArcItem* First = nullptr;
    double Value = 0;
};

TGroupValue GroupValue(const TReportNode& group, int stat)
{
    const std::vector<const ToxArcItem*> answers = AnswersOf(group);
    // Both front() below and the statistic need at least one answer.
    OX_ASSERT(!answers.empty());
    return {const_cast<ToxArcItem*>(answers.front()),
            AggregateFieldValue(AggregateAnswers(answers), stat)};
}

// The columns and rows of one grouping value, read from its groups by column and row: one
// sort of the answers serves both axes. Each row stands for the answer with the highest part
// right among the first answers of its cells (the earliest among equals).
struct TAxes {
    // Each list of items runs parallel to its totals: the total at an index belongs to the item at
    // the same index.
    std::vector<ToxArcItem*> Columns, Rows;
    std::vector<double> ColumnTotals, RowTotals;
};

// Rows sit below columns in the view, so one row value can occur under several columns. The cells
// of all columns are therefore collected and sorted by row value to bring equal ones together. If
// column A has rows 1 and 2 and column B has rows 2 and 3, the sorted cells are 1, 2, 2, 3, which
// gives rows 1, 2, 3, and the total of row 2 covers the answers of both its cells.
TAxes AxesOf(const TReportNode& top, const ToxArcContainer& container, int row, int stat)
{
    TAxes axes;
    struct TCell {
        const ToxArcItem* First;
        const TReportNode* Node;
    };
    std::vector<TCell> cells;
    for (const TReportNode* column : top.Children) {
        OX_ASSERT(!column->Children.empty());
        const std::vector<const ToxArcItem*> answers = AnswersOf(*column);
        axes.Columns.push_back(const_cast<ToxArcItem*>(answers.front()));
        axes.ColumnTotals.push_back(AggregateFieldValue(AggregateAnswers(answers), stat));
        for (const TReportNode* cell : column->Children)
            cells.push_back({static_cast<const ToxArcItem*>(cell->Record), cell});
    }
    std::stable_sort(cells.begin(), cells.end(), [&](const TCell& a, const TCell& b) {
        const int c = ArcCompareFields(*a.First, *b.First, row, &container);
        if (c != 0)
            return c < 0;
        // The arguments are swapped to put the highest part right first, so the first cell of each
        // run supplies the row's item.
        const int p = CompareSingles(b.First->PartRight, a.First->PartRight);
        return p != 0 ? p < 0 : CompareArchivedAnswers(*a.First, *b.First) < 0;
    });
    std::vector<const ToxArcItem*> bucket;
    for (size_t i = 0; i < cells.size(); ++i) {
        const bool next =
            i == 0 || ArcCompareFields(*cells[i - 1].First, *cells[i].First, row, &container) != 0;
        // A new row value closes the previous row's bucket; the very first cell has none to close.
        if (next && i > 0) {
            axes.RowTotals.push_back(AggregateFieldValue(AggregateAnswers(bucket), stat));
            bucket.clear();
        }
        if (next)
            axes.Rows.push_back(const_cast<ToxArcItem*>(cells[i].First));
        const std::vector<const ToxArcItem*> answers = AnswersOf(*cells[i].Node);
        bucket.insert(bucket.end(), answers.begin(), answers.end());
    }
    // The last row has no successor to close it, so its total is added after the loop.
    axes.RowTotals.push_back(AggregateFieldValue(AggregateAnswers(bucket), stat));
    return axes;
}

// Mode 2 sums and any other mode averages, so callers handle 0 and 1 themselves. Cells 2, NaN and
// 4 give 6 as a sum and 3 as an average, because the empty cell does not count in the divisor. At
// least one cell must hold a value.
double LineTotal(const std::vector<double>& cells, int mode)
{
    double sum = 0;
    int n = 0;
    for (double v : cells)
        if (!std::isnan(v)) {
            sum += v;
            ++n;
        }
    OX_ASSERT(n > 0);
    return mode == 2 ? sum : sum / n;
}

}  // namespace

// Looks at totals cells too when the matrix has them. Among equal absolute values the first in row
// order wins; row and column are left unchanged when nothing is found.
bool TResultMatrix::FindMaxAbsCell(int& row, int& column) const
{
    bool found = false;
    double best = 0;
    for (size_t r = 0; r < Cells.size(); ++r)
        for (size_t c = 0; c < Cells[r].size(); ++c) {
            const double v = Cells[r][c];
            // Without the found flag a matrix holding only zeros would report no cell, as 0 is not
            // above the initial best.
            if (std::isnan(v) || (found && std::fabs(v) <= best))
                continue;
            found = true;
            best = std::fabs(v);
            row = static_cast<int>(r);
            column = static_cast<int>(c);
        }
    return found;
}

std::string SummingModeCaption(int mode)
{
    switch (mode) {
    case 0:
        return {};
    case 1:
        return "<A>";
    case 2:
        return "Сумма";
    case 3:
        return "Средн.";
    default:
        throw Exception(Format("Unknown summing mode %d.", mode));
    }
}

std::vector<std::unique_ptr<TResultMatrix>>
BuildResultMatrices(const ToxArcContainer& container, const std::string& groupingField,
                    const std::string& columnField, const std::string& rowField,
                    const std::string& statField, int columnSummingMode, int rowSummingMode)
{
    // Called only for the exception on an unknown mode, so bad modes are refused even when there
    // are no answers.
    SummingModeCaption(columnSummingMode);
    SummingModeCaption(rowSummingMode);
    // The field "Empty" stands in for a missing grouping field, so the view has the same three
    // levels in both cases.
    const std::string groupingName = groupingField.empty() ? "Empty" : groupingField;
    OX_ASSERT(!AnsiSameText(groupingName, columnField) && !AnsiSameText(groupingName, rowField) &&
              !AnsiSameText(columnField, rowField));
    std::vector<std::unique_ptr<TResultMatrix>> result;
    if (container.IsEmpty())
        return result;
    const std::vector<int> f = ArcFieldIndexes({groupingName, columnField, rowField, statField});
    const int grouping = f[0], column = f[1], row = f[2], stat = f[3];
    OX_ASSERT(IsAggregatedStatField(stat) && !IsBarField(stat));

    std::unique_ptr<TReportView> view = CreateReportView(container, true);
    // The loops below rely on this field order: the root's children are grouping values, their
    // children columns, and the children of those rows.
    const int def = AddArcView(*view, "Temp", {grouping, column, row, afPartRight}, 3, 3, true);
    view->SetActiveView(def);
    for (const TReportNode* topNode : view->Root().Children) {
        const TReportNode& top = *topNode;
        const TAxes axes = AxesOf(top, container, row, stat);
        auto m = std::make_unique<TResultMatrix>();
        m->ColumnItems = axes.Columns;
        m->RowItems = axes.Rows;
        OX_ASSERT(top.Children.size() == m->ColumnItems.size());
        const size_t nc = m->ColumnItems.size(), nr = m->RowItems.size();
        // Starting from NaN leaves combinations without answers empty, as well as the corner of
        // the totals. With 4 rows, 3 columns and both totals this makes 5 by 4 cells.
        m->Cells.assign(nr + (columnSummingMode != 0 ? 1 : 0),
                        std::vector<double>(nc + (rowSummingMode != 0 ? 1 : 0), NAN));
        // AxesOf added the columns in the order of these children, so q indexes both.
        for (size_t q = 0; q < nc; ++q)
            for (const TReportNode* cell : top.Children[q]->Children) {
                const TGroupValue v = GroupValue(*cell, stat);
                // Rows are in the row field's order: find the row by binary search.
                auto it = std::lower_bound(m->RowItems.begin(), m->RowItems.end(), v.First,
                                           [&](const ToxArcItem* a, const ToxArcItem* b) {
                                               return ArcCompareFields(*a, *b, row, &container) < 0;
                                           });
                // lower_bound returns an insertion place even when no item is equal, so the match
                // is checked before the value is stored.
                OX_ASSERT(it != m->RowItems.end() &&
                          ArcCompareFields(**it, *v.First, row, &container) == 0);
                m->Cells[static_cast<size_t>(it - m->RowItems.begin())][q] = v.Value;
            }
        // The totals row has index nr and is filled from the rows above it only.
        if (columnSummingMode != 0)
            for (size_t q = 0; q < nc; ++q) {
                std::vector<double> line;
                for (size_t k = 0; k < nr; ++k)
                    line.push_back(m->Cells[k][q]);
                m->Cells[nr][q] = columnSummingMode == 1 ? axes.ColumnTotals[q]
                                                         : LineTotal(line, columnSummingMode);
            }
        // Stops before the totals row, which keeps the common corner empty, and takes just the
        // first nc cells so that the total does not include its own place.
        if (rowSummingMode != 0)
            for (size_t k = 0; k < nr; ++k) {
                const std::vector<double> line(m->Cells[k].begin(),
                                               m->Cells[k].begin() + static_cast<long>(nc));
                m->Cells[k][nc] =
                    rowSummingMode == 1 ? axes.RowTotals[k] : LineTotal(line, rowSummingMode);
            }
        result.push_back(std::move(m));
    }
    return result;
}

// Repeated presses on one line run 0, 2, 1, 0; a press on another line starts at 2 whatever the
// state was.
int NextOrderState(int state, bool sameLine)
{
    if (!sameLine || state == 0)
        return 2;
    return state == 2 ? 1 : 0;
}

// Returns indexes into values, which stay as they are. For 3, 7, NaN state 2 gives 1, 0, 2 and
// state 1 gives 0, 1, 2.
TIntegerArray SortLineOrder(const std::vector<double>& values, int state)
{
    const auto count = static_cast<int32_t>(values.size());
    if (state == 0) {
        TIntegerArray natural(values.size());
        for (int32_t i = 0; i < count; ++i)
            natural[static_cast<size_t>(i)] = i;
        return natural;
    }
    return BuildSortingPermutation(count, [&](int32_t a, int32_t b) {
        const double x = values[static_cast<size_t>(a)], y = values[static_cast<size_t>(b)];
        // Handled before the direction is chosen, so reversing the sort does not bring empty
        // values to the front; two empty ones compare by index.
        if (std::isnan(x) || std::isnan(y))
            return std::isnan(x) == std::isnan(y) ? CompareIntegers(a, b) : std::isnan(x) ? 1 : -1;
        const int c = state == 2 ? CompareDoubles(y, x) : CompareDoubles(x, y);
        // Falling back to the index leaves no two entries equal, so the order of ties does not
        // depend on the sorting algorithm.
        return c != 0 ? c : CompareIntegers(a, b);
    });
}

// With count 5, first 1 and second 3 the result is 0, 2, 1, 3, 4. The assertion matters: if both
// were the same column, it would be skipped and missing from the order.
TIntegerArray OrderWithColumnBeside(int count, int first, int second)
{
    OX_ASSERT(first >= 0 && first < second && second < count);
    TIntegerArray order;
    for (int32_t i = 0; i < count; ++i)
        if (i != first) {
            if (i == second)
                order.push_back(first);
            order.push_back(i);
        }
    return order;
}

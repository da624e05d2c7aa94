#pragma once
// Result matrices: two catalog fields crossed (one column per value of the column field, one
// row per value of the row field), each cell an aggregated statistic of the answers having
// both values, optional totals, one matrix per value of a grouping field. Also the orders the
// grid shows them in. The correlation matrices are computed from these.

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "tech/core/NumUtils.h"

class ToxArcContainer;
class ToxArcItem;

class TResultMatrix {
public:
    // One representative answer per column (row) value, in that field's order; not owned.
    std::vector<ToxArcItem*> ColumnItems;
    std::vector<ToxArcItem*> RowItems;
    // [row][column]; NaN for an empty cell. A totals row and column come last when asked
    // for; their common corner stays empty.
    std::vector<std::vector<double>> Cells;

    int RowCount() const { return static_cast<int>(Cells.size()); }
    int ColCount() const { return Cells.empty() ? 0 : static_cast<int>(Cells[0].size()); }
    bool IsEmpty() const { return Cells.empty(); }
    // The non-empty cell of the largest absolute value; false when every cell is empty.
    bool FindMaxAbsCell(int& row, int& column) const;
};

// The caption of a totals line: "" (no totals), "<A>", "Сумма", "Средн."; any other mode
// raises "Unknown summing mode %d.".
std::string SummingModeCaption(int mode);

// One matrix per grouping value (an empty grouping field gives one), in the grouping field's
// order. Totals of mode 1 aggregate the statistic over all answers of the line's value, 2
// sum and 3 average the line's non-empty cells. Nothing without answers.
std::vector<std::unique_ptr<TResultMatrix>>
BuildResultMatrices(const ToxArcContainer& container, const std::string& groupingField,
                    const std::string& columnField, const std::string& rowField,
                    const std::string& statField, int columnSummingMode, int rowSummingMode);

// The three-state sort of a grid line: a press on another line (or the first) sorts
// descending (2), the next press ascending (1), the next restores the natural order (0).
int NextOrderState(int state, bool sameLine);
// The order of the values for a sort state: 0 natural, 2 descending, 1 ascending; empty
// values (NaN) last in both directions, ties in natural order.
TIntegerArray SortLineOrder(const std::vector<double>& values, int state);
// The natural order of count columns with column `first` moved to stand immediately left of
// `second` (first < second; the columns between move one place left).
TIntegerArray OrderWithColumnBeside(int count, int first, int second);

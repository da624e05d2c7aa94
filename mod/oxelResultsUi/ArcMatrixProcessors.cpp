/*
 * Turns the archive's answers into matrices and answers the shared grid code's questions about
 * them: how many lines, which text, number and colour. Build makes one matrix per grouping value
 * along with parallel lists of its items, and the getters then read the one at CurrentMatrix(), so
 * a matrix must be current before they are called. Items are addressed by index, an index equal to
 * the number of items meaning the totals line. DrillDown goes the other way, from a grid position
 * through the sort order to items, and opens a report focused on the matching row. A correlation
 * cell instead opens the result matrix with its two columns highlighted.
 */
#include <QColor>
#include <algorithm>
#include <optional>
#include <QTableWidget>
#include <cmath>

#include "mod/oxelResults/ArcCatalog.h"
#include "mod/oxelResults/ArcContainer.h"
#include "mod/oxelResultsUi/ArcMatrixPages.h"
#include "mod/oxelResultsUi/ArcReportPage.h"
#include "mod/oxelResultsUi/ArcViewerForm.h"
#include "tech/core/Exceptions.h"
#include "tech/reportviewUi/ReportViewWidget.h"

namespace {

const QColor kHighlight(0x80, 0xFF, 0x80);
// Also marks the diagonal of a correlation matrix, which has no value of its own.
const QColor kTotals(0xDE, 0xDE, 0xDE);
const QColor kNegative(0xFF, 0xC0, 0xC0);

// A field of a drill-down's row and the answer whose value it must have.
struct TDrillField {
    int Field;
    // Not owned: the item must stay alive until the search for the row is over.
    const ToxArcItem* Reference;
};

// The first row equal on all fields; when none is equal on the grouping field as well, the
// last row equal on the others.
TReportRecord FindDrillDownRecord(const TReportView& view, const std::vector<TDrillField>& fields,
                                  const std::optional<TDrillField>& grouping)
{
    const auto equal = [](TReportRecord r, const TDrillField& f) {
        return ArcCompareFields(*static_cast<const ToxArcItem*>(r), *f.Reference, f.Field) == 0;
    };
    // Example: three rows match on the other fields and have grouping values A, B and C. A
    // reference in group B returns the second row at once; a reference whose group is not among
    // them runs through the loop and returns the third.
    TReportRecord lastOnOthers = nullptr;
    for (TReportRecord r : view.RecordsInDisplayOrder()) {
        if (!std::all_of(fields.begin(), fields.end(),
                         [&](const TDrillField& f) { return equal(r, f); }))
            continue;
        if (!grouping || equal(r, *grouping))
            return r;
        lastOnOthers = r;
    }
    return lastOnOthers;
}

// Opens a report and makes current the row that FindDrillDownRecord finds.
void OpenReportAt(TArcViewerForm& viewer, const TReportArchiveProcessorLayout& layout,
                  const std::vector<TDrillField>& fields,
                  const std::optional<TDrillField>& grouping)
{
    TReportArchiveProcessorOpenSetup setup;
    // The row to show is picked below by its field values, so the report is not to start on its
    // first one.
    setup.SelectFirstRecord = false;
    auto& report =
        dynamic_cast<TReportArchiveProcessor&>(viewer.OpenLayout(layout, true, &setup, true));
    // The search needs the open report's view, as it follows the order in which the rows are
    // displayed. It gives a null record when no row matches.
    FocusRecord(report.Form()->ViewWidget(), FindDrillDownRecord(*report.View(), fields, grouping));
}

// Without a grouping field there is no grouping condition, and FindDrillDownRecord then takes the
// first row equal on the other fields. The result keeps the address of the reference, so a
// temporary must not be passed.
std::optional<TDrillField> GroupingOf(const std::string& field, const ToxArcItem& reference)
{
    if (field.empty())
        return std::nullopt;
    return TDrillField{ArcFieldIndex(field), &reference};
}

}  // namespace

// ---- result matrix

TResultMatrixArchiveProcessor::TResultMatrixArchiveProcessor()
    : TMatrixProcessor(std::make_unique<TResultMatrixArchiveProcessorLayout>())
{}

TResultMatrixArchiveProcessor::~TResultMatrixArchiveProcessor()
{
    // Closed here and not left to a base destructor: in this body virtual calls still reach this
    // class's DropMatrices, and matrices_ still exists.
    Close();
}

const TResultMatrixArchiveProcessorLayout& TResultMatrixArchiveProcessor::MatrixLayout() const
{
    return static_cast<const TResultMatrixArchiveProcessorLayout&>(Layout());
}

bool TResultMatrixArchiveProcessor::Build()
{
    const auto& l = MatrixLayout();
    statField_ = ArcFieldIndex(l.StatField);
    OX_ASSERT(statField_ >= 0);
    matrices_ = BuildResultMatrices(Viewer().Container(), l.GroupingField, l.ColumnField,
                                    l.RowField, l.StatField, l.ColumnSummingMode, l.RowSummingMode);
    // Entry i of both item lists belongs to matrix i. The lists are appended to, so they must be
    // empty on entry or the indices no longer agree.
    for (const auto& m : matrices_) {
        columnItems_.push_back(m->ColumnItems);
        rowItems_.push_back(m->RowItems);
    }
    return !matrices_.empty();
}

void TResultMatrixArchiveProcessor::DropMatrices()
{
    matrices_.clear();
    // The highlight is made of indices into the matrices just dropped, and would otherwise colour
    // unrelated columns after the next build.
    HighlightMatrix = HighlightColumn1 = HighlightColumn2 = -1;
}

int TResultMatrixArchiveProcessor::ItemCount(bool columns) const
{
    const TResultMatrix& m = *matrices_.at(static_cast<size_t>(CurrentMatrix()));
    return static_cast<int>(columns ? m.ColumnItems.size() : m.RowItems.size());
}

bool TResultMatrixArchiveProcessor::HasTotals(bool columns) const
{
    // The modes cross over: summing along the rows yields a totals column, summing along the
    // columns a totals row.
    return (columns ? MatrixLayout().RowSummingMode : MatrixLayout().ColumnSummingMode) != 0;
}

std::string TResultMatrixArchiveProcessor::ItemText(bool column, int item) const
{
    if (item >= ItemCount(column))
        return SummingModeCaption(column ? MatrixLayout().RowSummingMode
                                         : MatrixLayout().ColumnSummingMode);
    return ArcFieldAsString(*Item(column, item), ArcFieldIndex(column ? MatrixLayout().ColumnField
                                                                      : MatrixLayout().RowField));
}

double TResultMatrixArchiveProcessor::ItemValue(int rowItem, int columnItem) const
{
    const TResultMatrix& m = *matrices_.at(static_cast<size_t>(CurrentMatrix()));
    const double v = m.Cells.at(static_cast<size_t>(rowItem)).at(static_cast<size_t>(columnItem));
    // Percent fields are held as fractions, so 0.25 is shown as 25. NaN, the mark of an empty
    // cell, stays NaN when multiplied.
    return IsPercentField(statField_) ? v * 100 : v;
}

QColor TResultMatrixArchiveProcessor::ItemColour(int rowItem, int columnItem) const
{
    // Tested before the totals, so that a highlighted totals column gets the highlight and not the
    // grey. With a grouping field only the matrix that HighlightPair was called for is coloured.
    if ((columnItem == HighlightColumn1 || columnItem == HighlightColumn2) &&
        (MatrixLayout().GroupingField.empty() || CurrentMatrix() == HighlightMatrix))
        return kHighlight;
    if (rowItem >= ItemCount(false) || columnItem >= ItemCount(true))
        return kTotals;
    return {};
}

std::string TResultMatrixArchiveProcessor::CornerText() const
{
    return ArcField(statField_).Field.Caption;
}

const std::string& TResultMatrixArchiveProcessor::GroupingFieldName() const
{
    return MatrixLayout().GroupingField;
}

const std::string& TResultMatrixArchiveProcessor::RowHeaderFieldName() const
{
    return MatrixLayout().RowField;
}

bool TResultMatrixArchiveProcessor::RoundValues() const
{
    // Statistics of an integer field have no fraction to show, whatever the layout asks for.
    return MatrixLayout().RoundStats || IsIntegerField(statField_);
}

bool TResultMatrixArchiveProcessor::IsLinkHeader(bool column, int gridLine) const
{
    // gridLine counts data lines from 0, unlike the positions DrillDown takes, where 0 is the
    // header.
    const int item = column ? GridColumnToItem(gridLine) : GridRowToItem(gridLine);
    return item < ItemCount(column);
}

void TResultMatrixArchiveProcessor::HighlightPair(int matrix, int first, int second)
{
    OX_ASSERT(first < second);
    // The matrix must be current first, since ItemCount and the column order below refer to the
    // current one.
    ShowMatrix(matrix);
    HighlightMatrix = matrix;
    HighlightColumn1 = first;
    HighlightColumn2 = second;
    // The totals column (second == the number of items) is always last: the first column then
    // moves to stand just left of it.
    const int items = ItemCount(true);
    TIntegerArray order = OrderWithColumnBeside(items + 1, first, second);
    // The order is worked out over the items plus the totals column, whose index is the number of
    // items. That entry must be present, and is taken out again because SetColumnOrder gets the
    // real items only.
    order.erase(std::find(order.begin(), order.end(), items));
    SetColumnOrder(order);
    // The column's grid position depends on the order just set, so it is looked up last.
    Form()->Grid->setCurrentCell(0, ItemToGridColumn(second));
}

void TResultMatrixArchiveProcessor::DrillDown(int gridColumn, int gridRow)
{
    if (CurrentMatrix() < 0 || (gridColumn == 0 && gridRow == 0))
        return;
    // Positions here include the header line: 0 is the header and data starts at 1, hence the
    // shift by one. Column 3 is the item at place 2 of the column order; -1 stands for a press on
    // the other header.
    const int columnItem = gridColumn > 0 ? GridColumnToItem(gridColumn - 1) : -1;
    const int rowItem = gridRow > 0 ? GridRowToItem(gridRow - 1) : -1;
    if (columnItem >= ItemCount(true) || rowItem >= ItemCount(false))
        return;
    // NaN means that no value lies behind the cell, so there is nothing to open.
    if (gridColumn > 0 && gridRow > 0 && std::isnan(ItemValue(rowItem, columnItem)))
        return;
    const auto& l = MatrixLayout();
    ToxArcItem* column = columnItem >= 0 ? Item(true, columnItem) : nullptr;
    ToxArcItem* row = rowItem >= 0 ? Item(false, rowItem) : nullptr;
    // Past the checks above at least one of the two is set; on a header press it is exactly one.
    const ToxArcItem& reference = row ? *row : *column;
    if (gridColumn == 0 || gridRow == 0) {
        const std::string& field = column ? l.ColumnField : l.RowField;
        const TReportArchiveProcessorLayout* target = Viewer().DrillDowns().Find(field);
        if (!target)
            return;
        OpenReportAt(Viewer(), *target, {{ArcFieldIndex(field), &reference}},
                     GroupingOf(l.GroupingField, reference));
        return;
    }
    TReportArchiveProcessorLayout cell;
    cell.Aggregated = true;
    if (!l.GroupingField.empty())
        cell.DataFields.push_back(l.GroupingField);
    cell.DataFields.push_back(l.ColumnField);
    cell.DataFields.push_back(l.RowField);
    cell.StatFields = {l.StatField};
    // Groups by every data field but the last, the row field: two levels with grouping and column
    // fields, one with the column field alone.
    cell.GroupingDepth = l.GroupingField.empty() ? 1 : 2;
    // The row item stands for the cell's row; its column value is the column item's.
    OpenReportAt(Viewer(), cell,
                 {{ArcFieldIndex(l.ColumnField), column}, {ArcFieldIndex(l.RowField), row}},
                 GroupingOf(l.GroupingField, *row));
}

// ---- correlation matrix

TCorrMatrixArchiveProcessor::TCorrMatrixArchiveProcessor()
    : TMatrixProcessor(std::make_unique<TCorrMatrixArchiveProcessorLayout>())
{}

TCorrMatrixArchiveProcessor::~TCorrMatrixArchiveProcessor()
{
    Close();
}

const TCorrMatrixArchiveProcessorLayout& TCorrMatrixArchiveProcessor::CorrLayout() const
{
    return static_cast<const TCorrMatrixArchiveProcessorLayout&>(Layout());
}

bool TCorrMatrixArchiveProcessor::Build()
{
    const auto& l = CorrLayout();
    // Column summing is 0 so that no totals row is built to enter the coefficients as if it were
    // one more observation.
    auto results = BuildResultMatrices(Viewer().Container(), l.GroupingField, l.ColumnField,
                                       l.RowField, l.StatField, 0, l.RowSummingMode);
    for (const auto& m : results) {
        matrices_.push_back(ComputeCorrMatrix(*m, l.RowSummingMode != 0, l.MinCommonValueCount,
                                              l.TotalCorrelationsOnly));
        columnItems_.push_back(m->ColumnItems);
        // The matrix is square: its rows are the same columns again, not the items of the row
        // field.
        rowItems_.push_back(m->ColumnItems);
    }
    return !matrices_.empty();
}

void TCorrMatrixArchiveProcessor::DropMatrices()
{
    matrices_.clear();
}

int TCorrMatrixArchiveProcessor::ItemCount(bool columns) const
{
    // With total correlations only, the grid has no item columns, just the totals column, which
    // thus has index 0. The rows still list all columns.
    if (columns && CorrLayout().TotalCorrelationsOnly)
        return 0;
    return static_cast<int>(matrices_.at(static_cast<size_t>(CurrentMatrix())).ColumnItems.size());
}

bool TCorrMatrixArchiveProcessor::HasTotals(bool columns) const
{
    // In the totals-only form the totals are the single column, and a totals row would only
    // correlate them with themselves.
    return CorrLayout().RowSummingMode != 0 && (columns || !CorrLayout().TotalCorrelationsOnly);
}

std::string TCorrMatrixArchiveProcessor::ItemText(bool column, int item) const
{
    // The second test is needed because the lone totals column has index 0, which the size test
    // alone would take for the first item.
    if (item >=
            static_cast<int>(matrices_[static_cast<size_t>(CurrentMatrix())].ColumnItems.size()) ||
        (column && CorrLayout().TotalCorrelationsOnly))
        return SummingModeCaption(CorrLayout().RowSummingMode);
    return ArcFieldAsString(*Item(column, item), ArcFieldIndex(CorrLayout().ColumnField));
}

double TCorrMatrixArchiveProcessor::ItemValue(int rowItem, int columnItem) const
{
    const TCorrMatrix& m = matrices_.at(static_cast<size_t>(CurrentMatrix()));
    // The single coefficient row holds each column's correlation with the totals, so columnItem is
    // not used. This comes before the diagonal test, as row 0 and column 0 is a real cell here.
    if (CorrLayout().TotalCorrelationsOnly)
        return static_cast<double>(m.Coefficients[0].at(static_cast<size_t>(rowItem))) * 100;
    if (rowItem == columnItem)
        return NAN;
    return static_cast<double>(m.Coefficient(rowItem, columnItem)) * 100;
}

QColor TCorrMatrixArchiveProcessor::ItemColour(int rowItem, int columnItem) const
{
    // ItemValue is already multiplied by 100, so a GoodThreshold of 50 corresponds to a
    // coefficient of 0.5. A highlight takes precedence over the grey of totals.
    const TCorrHighlight h = CorrCellHighlight(ItemValue(rowItem, columnItem), HighlightNegatives,
                                               HighlightGood, GoodThreshold);
    if (h == TCorrHighlight::Negative)
        return kNegative;
    if (h == TCorrHighlight::Good)
        return kHighlight;
    const int items =
        static_cast<int>(matrices_.at(static_cast<size_t>(CurrentMatrix())).ColumnItems.size());
    if (!CorrLayout().TotalCorrelationsOnly && (rowItem == columnItem))
        return kTotals;
    if (CorrLayout().RowSummingMode != 0 &&
        (rowItem >= items || columnItem >= items || CorrLayout().TotalCorrelationsOnly))
        return kTotals;
    return {};
}

std::string TCorrMatrixArchiveProcessor::CornerText() const
{
    return {};
}

const std::string& TCorrMatrixArchiveProcessor::GroupingFieldName() const
{
    return CorrLayout().GroupingField;
}

const std::string& TCorrMatrixArchiveProcessor::RowHeaderFieldName() const
{
    return CorrLayout().ColumnField;
}

bool TCorrMatrixArchiveProcessor::RoundValues() const
{
    return CorrLayout().RoundCoefficients;
}

bool TCorrMatrixArchiveProcessor::IsLinkHeader(bool column, int gridLine) const
{
    // The totals column has index 0 in this form and would pass the comparison below as an item.
    if (column && CorrLayout().TotalCorrelationsOnly)
        return false;
    const int item = column ? GridColumnToItem(gridLine) : GridRowToItem(gridLine);
    return item < static_cast<int>(matrices_.at(size_t(CurrentMatrix())).ColumnItems.size());
}

void TCorrMatrixArchiveProcessor::DrillDown(int gridColumn, int gridRow)
{
    if (CurrentMatrix() < 0 || (gridColumn == 0 && gridRow == 0))
        return;
    const auto& l = CorrLayout();
    const int items = static_cast<int>(matrices_[size_t(CurrentMatrix())].ColumnItems.size());
    if (gridColumn == 0 || gridRow == 0) {
        // Row and column headers both name items of the column field, so either leads to the same
        // report.
        const int item =
            gridColumn > 0 ? GridColumnToItem(gridColumn - 1) : GridRowToItem(gridRow - 1);
        if (item >= items || (gridColumn > 0 && l.TotalCorrelationsOnly))
            return;
        const TReportArchiveProcessorLayout* target = Viewer().DrillDowns().Find(l.ColumnField);
        if (!target)
            return;
        const ToxArcItem& reference = *Item(true, item);
        OpenReportAt(Viewer(), *target, {{ArcFieldIndex(l.ColumnField), &reference}},
                     GroupingOf(l.GroupingField, reference));
        return;
    }
    const int x = GridRowToItem(gridRow - 1);
    // In the totals-only form the second column of the pair is the totals, given by its index in
    // the result matrix, the number of items.
    const int y = l.TotalCorrelationsOnly ? items : GridColumnToItem(gridColumn - 1);
    // On the diagonal, the crossing of the two totals lines included, there is no pair to show.
    if (x == y)
        return;
    // Repeats the fields and summing modes used in Build, since x, y and the matrix index are
    // carried over and must mean the same columns there.
    TResultMatrixArchiveProcessorLayout pair;
    pair.GroupingField = l.GroupingField;
    pair.ColumnField = l.ColumnField;
    pair.RowField = l.RowField;
    pair.RowSummingMode = l.RowSummingMode;
    pair.StatField = l.StatField;
    pair.ColumnSummingMode = 0;
    pair.RoundStats = true;
    const int matrix = l.GroupingField.empty() ? 0 : CurrentMatrix();
    auto& result = dynamic_cast<TResultMatrixArchiveProcessor&>(
        Viewer().OpenLayout(pair, true, nullptr, true));
    OX_ASSERT(result.MatrixCount() > 0);
    // HighlightPair requires the smaller index first: x = 5 and y = 2 are passed as 2 and 5. This
    // also puts the totals, which have the highest index, second.
    result.HighlightPair(matrix, std::min(x, y), std::max(x, y));
}

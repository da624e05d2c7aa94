#include "mod/oxelResults/ResultMatrix.h"

#include <algorithm>

#include "mod/oxelResults/ArcCatalog.h"
#include "mod/oxelResults/ArcContainer.h"
#include "mod/oxelResults/ArcReport.h"
#include "tech/core/Exceptions.h"
#include "tech/core/ListUtils.h"
#include "tech/core/Utf8.h"

namespace {

struct TAxis {
    std::vector<std::vector<ToxArcItem*>> Items;  // per grouping value
    std::vector<std::vector<double>> Totals;      // the statistic over each value's answers
};

// The values of one field within each grouping value, from a view grouped by both.
TAxis BuildAxis(TReportView& view, int grouping, int field, int stat)
{
    TAxis axis;
    const int def = AddArcView(view, "Temp", {grouping, field, afPartRight}, 2, 2, true);
    view.SetActiveView(def);
    for (const TReportNode* top : view.Root().Children) {
        OX_ASSERT(!top->Children.empty());
        auto& items = axis.Items.emplace_back();
        auto& totals = axis.Totals.emplace_back();
        for (const TReportNode* sub : top->Children) {
            std::unique_ptr<ToxAggArcItem> row = MakeAggregateItem(*sub);
            items.push_back(row->Representative);
            totals.push_back(ArcFieldAsFloat(*row, stat) / (IsPercentField(stat) ? 100 : 1));
        }
    }
    view.RemoveView(def);
    return axis;
}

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

bool TResultMatrix::FindMaxAbsCell(int& row, int& column) const
{
    bool found = false;
    double best = 0;
    for (size_t r = 0; r < Cells.size(); ++r)
        for (size_t c = 0; c < Cells[r].size(); ++c) {
            const double v = Cells[r][c];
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
    SummingModeCaption(columnSummingMode);
    SummingModeCaption(rowSummingMode);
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
    const TAxis columns = BuildAxis(*view, grouping, column, stat);
    const TAxis rows = BuildAxis(*view, grouping, row, stat);
    OX_ASSERT(columns.Items.size() == rows.Items.size());

    const int def = AddArcView(*view, "Temp", {grouping, column, row, afPartRight}, 3, 3, true);
    view->SetActiveView(def);
    OX_ASSERT(view->Root().Children.size() == columns.Items.size());
    const double scale = IsPercentField(stat) ? 100 : 1;
    for (size_t g = 0; g < columns.Items.size(); ++g) {
        const TReportNode& top = *view->Root().Children[g];
        auto m = std::make_unique<TResultMatrix>();
        m->ColumnItems = columns.Items[g];
        m->RowItems = rows.Items[g];
        OX_ASSERT(top.Children.size() == m->ColumnItems.size());
        const size_t nc = m->ColumnItems.size(), nr = m->RowItems.size();
        m->Cells.assign(nr + (columnSummingMode != 0 ? 1 : 0),
                        std::vector<double>(nc + (rowSummingMode != 0 ? 1 : 0), NAN));
        for (size_t q = 0; q < nc; ++q)
            for (const TReportNode* cell : top.Children[q]->Children) {
                std::unique_ptr<ToxAggArcItem> agg = MakeAggregateItem(*cell);
                // Rows are in the row field's order: find the row by binary search.
                auto it = std::lower_bound(m->RowItems.begin(), m->RowItems.end(), agg.get(),
                                           [&](const ToxArcItem* a, const ToxArcItem* b) {
                                               return ArcCompareFields(*a, *b, row) < 0;
                                           });
                OX_ASSERT(it != m->RowItems.end() && ArcCompareFields(**it, *agg, row) == 0);
                m->Cells[static_cast<size_t>(it - m->RowItems.begin())][q] =
                    ArcFieldAsFloat(*agg, stat) / scale;
            }
        if (columnSummingMode != 0)
            for (size_t q = 0; q < nc; ++q) {
                std::vector<double> line;
                for (size_t k = 0; k < nr; ++k)
                    line.push_back(m->Cells[k][q]);
                m->Cells[nr][q] = columnSummingMode == 1 ? columns.Totals[g][q]
                                                         : LineTotal(line, columnSummingMode);
            }
        if (rowSummingMode != 0)
            for (size_t k = 0; k < nr; ++k) {
                const std::vector<double> line(m->Cells[k].begin(),
                                               m->Cells[k].begin() + static_cast<long>(nc));
                m->Cells[k][nc] =
                    rowSummingMode == 1 ? rows.Totals[g][k] : LineTotal(line, rowSummingMode);
            }
        result.push_back(std::move(m));
    }
    return result;
}

int NextOrderState(int state, bool sameLine)
{
    if (!sameLine || state == 0)
        return 2;
    return state == 2 ? 1 : 0;
}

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
        if (std::isnan(x) || std::isnan(y))
            return std::isnan(x) == std::isnan(y) ? CompareIntegers(a, b) : std::isnan(x) ? 1 : -1;
        const int c = state == 2 ? CompareDoubles(y, x) : CompareDoubles(x, y);
        return c != 0 ? c : CompareIntegers(a, b);
    });
}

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

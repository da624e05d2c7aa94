/*
 * Condenses the question rows into one line per group and sets up the table that shows these
 * lines. ComputeQuestionSummary groups the rows in a temporary view, using the detail view's own
 * comparison, and adds up counts and weights per group. The summary table takes over the detail
 * fields and appends its own, whose indexes travel in TSummaryFields. Its handlers answer for the
 * appended fields and pass the others to the question functions, which works because a summary
 * item is also a question row.
 */
#include "mod/oxelResults/QuestionSummary.h"

#include "mod/oxelBase/SessionRecords.h"
#include "mod/oxelResults/LiveViewReport.h"
#include "tech/core/Exceptions.h"
#include "tech/core/MiscUtils.h"
#include "tech/reportview/ReportView.h"

namespace {

// The cast is unchecked: records of the summary view must have been added as TQuestionSummaryItem
// pointers.
const TQuestionSummaryItem& SummaryRow(TReportRecord record)
{
    return *static_cast<const TQuestionSummaryItem*>(record);
}

}  // namespace

const std::vector<TSummaryPage>& SummaryPages()
{
    // Built once on first use, so the returned reference stays valid. Zero has no front fields:
    // its rows all compare equal and give a single line of totals.
    static const std::vector<TSummaryPage> pages = {
        {"Tag", {"Tag", "Title", "SectionName", "Weight", "TypeLabel"}, true},
        {"SectionName", {"SectionName"}, true},
        {"Zero", {}, false},
        {"ShortName", {"ShortName", "GroupName"}, true},
        {"GroupName", {"GroupName"}, true},
        {"Weight", {"Weight"}, true},
        {"TypeLabel", {"TypeLabel"}, true},
    };
    return pages;
}

TSummaryFields SetUpSummaryReportView(TReportView& summary, const TReportView& detail,
                                      const TQuestionRowsSource& source,
                                      const std::vector<std::string>& frontFields)
{
    using A = TFieldAlignment;
    // Comes first, so the detail fields keep their qp indexes and the new ones follow them.
    summary.AssignFields(detail);
    TSummaryFields f;
    f.Count = AddReportField(summary, "Count", A::Right, "Кол. предл.",
                             "Количество предложенных вопросов", 80, 1500, true, false, true);
    f.SummaryDiagram =
        AddReportField(summary, "SummaryDiagram", A::Centre, "Диаграмма (вес. доли)",
                       "Графическое представление весовых долей верных и ошибочных ответов", 150, 0,
                       true, true, true);
    f.SummaryPartRight = AddReportField(summary, "SummaryPartRight", A::Right, "Вес верн., % ",
                                        "Весовая доля верных ответов (Вес верн. / Вес предл.)", 90,
                                        1500, true, false, true);
    f.WeightTotal =
        AddReportField(summary, "WeightTotal", A::Right, "Вес предл.",
                       "Суммарный вес предложенных вопросов", 80, 1300, true, false, true);
    // The only field here added as not sortable. Its value is taken from the display order, and
    // SummaryCompareFields has no branch for it.
    f.Position = AddReportField(summary, "Position", A::Right, "Место ", "Номер позиции в списке",
                                50, 800, true, false, false);
    std::string names;
    for (const std::string& name : frontFields)
        names += name + ",";
    names += "SummaryDiagram,SummaryPartRight,WeightTotal,Count";
    // Sorts by SummaryPartRight, highest first. With the front fields ShortName and GroupName its
    // position is 2 + 1 = 3; with none it is 1.
    AddReportViewDefinition(summary, "Summary", "Summary", names,
                            static_cast<int>(frontFields.size()) + 1, true, 0);
    summary.SetActiveView(0);
    summary.OnCompareFields = [f, source](TReportRecord a, TReportRecord b, int field) {
        return SummaryCompareFields(f, source, SummaryRow(a), SummaryRow(b), field);
    };
    // Captures the view by reference because the Position text asks it for the row's current
    // place.
    summary.OnGetFieldAsString = [&summary, f, source](TReportRecord r, int field) {
        return SummaryFieldAsString(summary, f, source, SummaryRow(r), field);
    };
    return f;
}

void ComputeQuestionSummary(const TReportView& detail, const TQuestionProgress& rows,
                            int groupingField, TQuestionSummary& list)
{
    list.Clear();
    // A view of its own over the same rows, so that the detail view keeps what the user set.
    TReportView grouped;
    grouped.AssignFields(detail);
    // Sharing the comparison makes the groups match those of the detail view for the same field.
    grouped.OnCompareFields = detail.OnCompareFields;
    TReportViewDef def;
    def.Name = "Summary";
    def.Fields = {groupingField, qpPartRight};
    // Only the grouping field forms groups, so each child of the root is one group of rows.
    def.GroupCount = 1;
    def.SortField = qpPartRight;
    def.SortDescending = true;
    grouped.AddView(def);
    grouped.BeginUpdate();
    for (int i = 0; i < rows.GetItemCount(); ++i)
        grouped.AddRecord(&rows.GetItems(i));
    grouped.EndUpdate();
    // Read after EndUpdate, when the groups have been built. Without rows there are none, and the
    // list stays empty.
    for (const TReportNode* group : grouped.Root().Children) {
        OX_ASSERT(group->IsGroup() && group->RecordCount > 0);
        const auto& first = *static_cast<const TQuestionProgressItem*>(group->Record);
        auto item = std::make_unique<TQuestionSummaryItem>();
        // Copies a row of the group so that the question functions can show the grouping field's
        // text. Cells that differ within the group reflect this row only.
        item->Assign(first);
        // Points into rows, which must therefore outlive the use of Source.
        item->Source = &first;
        TQuestionAggregate& totals = item->Aggregate();
        TReportView::ForEachRecord(*group, [&](TReportRecord r) {
            const auto& row = *static_cast<const TQuestionProgressItem*>(r);
            ++totals.CountTotal;
            totals.WeightTotal += row.Weight;
            // -1 marks a question without a result: it counts as offered but not as done. Example:
            // weights 2, 3 and 5 with parts 1, 0.5 and -1 give CountTotal 3, WeightTotal 10,
            // CountDone 2, WeightDone 5 and WeightRight 2 + 1.5 = 3.5.
            if (row.PartRight != -1.0f) {
                ++totals.CountDone;
                totals.WeightDone += row.Weight;
                totals.WeightRight += static_cast<double>(row.Weight) * row.PartRight;
            }
        });
        list.AddItem(std::move(item));
    }
}

std::string SummaryFieldAsString(const TReportView& summary, const TSummaryFields& fields,
                                 const TQuestionRowsSource& source, const TQuestionSummaryItem& row,
                                 int field)
{
    if (field == fields.Count)
        return std::to_string(row.Aggregate().CountTotal) + " ";
    // Two decimals, unlike the whole percentages of the detail rows: 0.35 shows as "35.00 ".
    if (field == fields.SummaryPartRight)
        return Format("%.2f ", static_cast<double>(row.Aggregate().GetPartWeightRight()) * 100);
    if (field == fields.WeightTotal)
        return std::to_string(row.Aggregate().WeightTotal) + " ";
    // Display positions count from 0, so the top row shows "1 ".
    if (field == fields.Position)
        return std::to_string(summary.DisplayPosition(&row) + 1) + " ";
    if (field == fields.SummaryDiagram)
        return {};
    return QuestionFieldAsString(source, row, field);
}

int SummaryCompareFields(const TSummaryFields& fields, const TQuestionRowsSource& source,
                         const TQuestionSummaryItem& a, const TQuestionSummaryItem& b, int field)
{
    if (field == fields.Count)
        return CompareValues(a.Aggregate().CountTotal, b.Aggregate().CountTotal);
    if (field == fields.WeightTotal)
        return CompareValues(a.Aggregate().WeightTotal, b.Aggregate().WeightTotal);
    // The diagram has no text and sorts by the same share as the percentage column.
    if (field == fields.SummaryDiagram || field == fields.SummaryPartRight)
        return CompareValues(a.Aggregate().GetPartWeightRight(),
                             b.Aggregate().GetPartWeightRight());
    return QuestionCompareFields(source, a, b, field);
}

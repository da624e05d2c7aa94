/*
 * Turns the answers of a container into report views according to a layout. Field names become
 * catalog indexes, AddReportLayoutView defines the columns, and FillReportView supplies the
 * records: the answers themselves, or one row per group when the layout is aggregated. The rows
 * list owns the aggregated rows while the view works with plain pointers to them.
 * DeleteReportRecords goes the other way, from shown records back to the answers in the container,
 * by repeating the grouping that produced the rows.
 */
#include "mod/oxelResults/ArcReport.h"

#include <unordered_set>

#include "mod/oxelResults/ArcCatalog.h"
#include "mod/oxelResults/ArcContainer.h"
#include "tech/core/Exceptions.h"

std::vector<int> ArcFieldIndexes(const std::vector<std::string>& names)
{
    // Order and repeats are kept, so position i of the result belongs to name i; the first unknown
    // name raises.
    std::vector<int> result;
    for (const std::string& name : names) {
        const int i = ArcFieldIndex(name);
        if (i < 0)
            throw Exception(Format("Unknown field \"%s\".", name.c_str()));
        result.push_back(i);
    }
    return result;
}

std::unique_ptr<TReportView> BuildAggregateView(const ToxArcContainer& container,
                                                const TReportArchiveProcessorLayout& layout)
{
    OX_ASSERT(layout.Aggregated);
    // Must be strictly below the field count because GroupingDepth + 1 fields are taken: with
    // depth 1 the first two data fields are both grouped, groups is 2, and PartRight at index 2
    // becomes the sort column, descending.
    OX_ASSERT(layout.GroupingDepth >= 0 &&
              static_cast<size_t>(layout.GroupingDepth) < layout.DataFields.size());
    std::unique_ptr<TReportView> view = CreateReportView(container, true);
    std::vector<int> fields = ArcFieldIndexes(std::vector<std::string>(
        layout.DataFields.begin(), layout.DataFields.begin() + layout.GroupingDepth + 1));
    const int groups = static_cast<int>(fields.size());
    fields.push_back(afPartRight);
    view->SetActiveView(AddArcView(*view, "Aggregate", fields, groups, groups, true));
    return view;
}

std::vector<std::unique_ptr<ToxAggArcItem>>
BuildAggregatedRows(const ToxArcContainer& container, const TReportArchiveProcessorLayout& layout)
{
    std::vector<std::unique_ptr<ToxAggArcItem>> rows;
    // Returns before the layout is looked at, so its asserts and field names are not checked for
    // an empty container.
    if (container.IsEmpty())
        return rows;
    std::unique_ptr<TReportView> view = BuildAggregateView(container, layout);
    view->ForEachLeafGroup(
        [&](const TReportNode& group) { rows.push_back(MakeAggregateItem(group)); });
    return rows;
}

int AddReportLayoutView(TReportView& view, const TReportArchiveProcessorLayout& layout,
                        bool showGroupCounts)
{
    OX_ASSERT(!layout.DataFields.empty() && !layout.StatFields.empty());
    OX_ASSERT(layout.GroupingDepth >= 0 &&
              static_cast<size_t>(layout.GroupingDepth) < layout.DataFields.size());
    const std::vector<int> data = ArcFieldIndexes(layout.DataFields);
    const std::vector<int> stats = ArcFieldIndexes(layout.StatFields);
    // n is where the statistics are inserted among the data fields. With data A, B, C, statistics
    // X, Y and ShowStatsBeforeField C, n is 2 and the columns become A, B, X, Y, C. A name that is
    // not among the data fields leaves n at the end, so the statistics come last.
    size_t n = data.size();
    if (!layout.ShowStatsBeforeField.empty()) {
        const int before = ArcFieldIndex(layout.ShowStatsBeforeField);
        for (size_t i = 0; i < data.size(); ++i)
            if (data[i] == before) {
                n = i;
                break;
            }
    }
    std::vector<int> fields(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    fields.insert(fields.end(), stats.begin(), stats.end());
    fields.insert(fields.end(), data.begin() + static_cast<std::ptrdiff_t>(n), data.end());
    // The first column after the grouped ones, counted in the merged list, so it can be a
    // statistic: in the example above, depth 2 sorts by X.
    const int sortColumn = layout.GroupingDepth;
    const bool descending = ArcField(fields[static_cast<size_t>(sortColumn)]).Field.SortDescending;
    const int index =
        AddArcView(view, "View", fields, layout.GroupingDepth, sortColumn, descending);
    view.SetViewShowGroupCounts(index, showGroupCounts);
    view.SetActiveView(index);
    return index;
}

void FillReportView(TReportView& view, const ToxArcContainer& container,
                    const TReportArchiveProcessorLayout& layout,
                    std::vector<std::unique_ptr<ToxAggArcItem>>& rows)
{
    // Frees the previous rows, so the view must no longer hold records from them. The new rows are
    // built before BeginUpdate, and a failure there leaves no update open.
    rows.clear();
    if (layout.Aggregated)
        rows = BuildAggregatedRows(container, layout);
    view.BeginUpdate();
    try {
        if (layout.Aggregated) {
            for (const auto& row : rows)
                view.AddRecord(row.get());
        } else {
            for (const auto& item : container.Items)
                view.AddRecord(item.get());
        }
    } catch (...) {
        // Closes the update before passing the exception on, keeping BeginUpdate and EndUpdate
        // paired.
        view.EndUpdate();
        throw;
    }
    view.EndUpdate();
}

int DeleteReportRecords(TReportView& view, ToxArcContainer& container,
                        const TReportArchiveProcessorLayout& layout,
                        std::vector<std::unique_ptr<ToxAggArcItem>>& rows,
                        const std::vector<TReportRecord>& records)
{
    OX_ASSERT(!records.empty());
    const int before = view.RecordCount();
    // Records leave the view first, because the rows and answers behind them are freed further
    // down.
    view.BeginUpdate();
    for (TReportRecord r : records)
        view.RemoveRecord(r);
    view.EndUpdate();
    // Holds only if every record was in the view and none was listed twice: 10 records less 3 must
    // leave 7.
    OX_ASSERT(view.RecordCount() == before - static_cast<int>(records.size()));

    std::unordered_set<const ToxArcItem*> doomed;
    if (layout.Aggregated) {
        std::unordered_set<const ToxArcItem*> representatives;
        std::unordered_set<TReportRecord> gone(records.begin(), records.end());
        // Has to be read before the erase below, which frees the rows these records point to.
        for (TReportRecord r : records)
            representatives.insert(static_cast<const ToxAggArcItem*>(r)->Representative);
        std::erase_if(rows, [&](const std::unique_ptr<ToxAggArcItem>& row) {
            return gone.count(row.get()) != 0;
        });
        // A row keeps only its representative, not the list of its answers, so the container is
        // grouped again with the same layout. The group containing a representative is the one the
        // row was made from, and all its answers are to be deleted.
        std::unique_ptr<TReportView> all = BuildAggregateView(container, layout);
        size_t matched = 0;
        all->ForEachLeafGroup([&](const TReportNode& group) {
            bool hit = false;
            TReportView::ForEachRecord(group, [&](TReportRecord r) {
                hit = hit || representatives.count(static_cast<const ToxArcItem*>(r)) != 0;
            });
            if (!hit)
                return;
            ++matched;
            TReportView::ForEachRecord(
                group, [&](TReportRecord r) { doomed.insert(static_cast<const ToxArcItem*>(r)); });
        });
        // Each representative must have led to its own group; a smaller count would mean that the
        // container or the layout no longer matches the rows.
        OX_ASSERT(matched == representatives.size());
    } else {
        for (TReportRecord r : records)
            doomed.insert(static_cast<const ToxArcItem*>(r));
    }
    // The regrouped view has already been destroyed at the end of its block, so it does not
    // outlive the answers freed here.
    const int removed = container.RemoveItems(doomed);
    OX_ASSERT(removed == static_cast<int>(doomed.size()));
    return removed;
}

// Leaves the view fully expanded. A group of 3 records at the top level prints its value followed
// by (3), and its children start two spaces further in.
std::string ReportViewText(TReportView& view)
{
    view.ExpandAll();
    const TReportViewDef* def = view.ActiveView();
    OX_ASSERT(def != nullptr);
    std::string out;
    std::function<void(const TReportNode&, int)> walk = [&](const TReportNode& node, int depth) {
        for (const TReportNode* child : node.Children) {
            out.append(static_cast<size_t>(depth) * 2, ' ');
            if (child->IsGroup()) {
                out += view.GetFieldAsString(child->Record,
                                             def->Fields[static_cast<size_t>(child->Level)]);
                out += " (" + std::to_string(child->RecordCount) + ")\n";
                walk(*child, depth + 1);
                continue;
            }
            // Starts after the grouped fields, whose values already stand in the group lines above
            // the record.
            for (size_t f = static_cast<size_t>(def->GroupCount); f < def->Fields.size(); ++f) {
                if (f > static_cast<size_t>(def->GroupCount))
                    out += '\t';
                out += view.GetFieldAsString(child->Record, def->Fields[f]);
            }
            out += '\n';
        }
    };
    walk(view.Root(), 0);
    return out;
}

#pragma once
// What a report page of the results viewer shows, without the window: the rows of an
// aggregated report (one per distinct combination of its leading data fields, with the
// totals of the answers behind it), the view definition of its columns, and the removal of
// rows from the analysis.

#include <memory>
#include <string>
#include <vector>

#include "mod/oxelResults/ArchiveLayouts.h"
#include "tech/reportview/ReportView.h"

class ToxArcContainer;
class ToxAggArcItem;
class ToxArcItem;

// A hidden view over every answer grouped by the layout's DataFields[0..GroupingDepth] with
// the highest part right first in each group.
std::unique_ptr<TReportView> BuildAggregateView(const ToxArcContainer& container,
                                                const TReportArchiveProcessorLayout& layout);
// One row per leaf group of the aggregate view, in display order.
std::vector<std::unique_ptr<ToxAggArcItem>>
BuildAggregatedRows(const ToxArcContainer& container, const TReportArchiveProcessorLayout& layout);

// Catalog indexes of the names; a name outside the catalog raises.
std::vector<int> ArcFieldIndexes(const std::vector<std::string>& names);

// Adds and activates the view definition "View": the data fields before ShowStatsBeforeField
// (the first GroupingDepth grouped), the statistics, the rest of the data fields; sorted by
// the first column after the group levels in that field's first direction.
int AddReportLayoutView(TReportView& view, const TReportArchiveProcessorLayout& layout,
                        bool showGroupCounts);

// Fills a page's view as the layout says: the aggregated rows (kept in rows) or every answer.
void FillReportView(TReportView& view, const ToxArcContainer& container,
                    const TReportArchiveProcessorLayout& layout,
                    std::vector<std::unique_ptr<ToxAggArcItem>>& rows);

// Removes the records from the view and, for good, the answers behind them from the
// container (an aggregated row takes every answer of its group with it); rows loses the
// removed aggregated rows. Returns how many answers left the container.
int DeleteReportRecords(TReportView& view, ToxArcContainer& container,
                        const TReportArchiveProcessorLayout& layout,
                        std::vector<std::unique_ptr<ToxAggArcItem>>& rows,
                        const std::vector<TReportRecord>& records);

// The cell texts of the active view in display order (groups expanded), one line per record
// or group, tab-separated; what the golden files of the built-in reports hold.
std::string ReportViewText(TReportView& view);

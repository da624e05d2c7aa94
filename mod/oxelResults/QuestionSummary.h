#pragma once
// The summaries of the question progress window: the detail rows grouped by one field (the
// question, the section, the whole test, the respondent, the group, the weight or the type),
// one summary row per group with the group's counts and weights, shown in a report view of
// their own that copies the detail view's fields and adds five totals.

#include <string>
#include <vector>

#include "mod/oxelResults/QuestionProgressReport.h"

class TQuestionSummary;
class TQuestionSummaryItem;
class TReportView;

// The indexes of the five fields a summary view adds after the detail view's ones.
struct TSummaryFields {
    int Count = -1;
    int SummaryDiagram = -1;
    int SummaryPartRight = -1;
    int WeightTotal = -1;
    int Position = -1;
};

// One summary page: what it groups by and what it shows in front of the totals.
struct TSummaryPage {
    const char* GroupingField;
    std::vector<std::string> FrontFields;
    bool HasDetails;
};

// The seven pages in tab order: questions, sections, test, respondents, groups, weights, types.
const std::vector<TSummaryPage>& SummaryPages();

// Copies the detail view's fields into summary (no views), adds the five totals and the one
// view "Summary" (front fields, then SummaryDiagram, SummaryPartRight, WeightTotal, Count,
// sorted by SummaryPartRight descending), and installs its texts and order.
TSummaryFields SetUpSummaryReportView(TReportView& summary, const TReportView& detail,
                                      const TQuestionRowsSource& source,
                                      const std::vector<std::string>& frontFields);

// Fills list with one row per group of the rows grouped by the field, in the groups' order:
// each a copy of the group's first row (one with the highest part right, the earliest among
// equals) with the group's totals. The detail view lends its fields and order only; its own
// view, sort and open groups stay as they are.
void ComputeQuestionSummary(const TReportView& detail, const TQuestionProgress& rows,
                            int groupingField, TQuestionSummary& list);

std::string SummaryFieldAsString(const TReportView& summary, const TSummaryFields& fields,
                                 const TQuestionRowsSource& source, const TQuestionSummaryItem& row,
                                 int field);
int SummaryCompareFields(const TSummaryFields& fields, const TQuestionRowsSource& source,
                         const TQuestionSummaryItem& a, const TQuestionSummaryItem& b, int field);

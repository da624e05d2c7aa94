#pragma once
// The catalog of the results viewer: the 48 named fields every report, result matrix and
// correlation matrix refers to (data of an archived answer, its respondent and its work; the
// statistics of one answer; the aggregates of a group of answers), their texts, orders and
// numbers, the report views made from them, and the aggregation of a group of answers.

#include <memory>
#include <span>
#include <string>

#include "mod/oxelBase/Archives.h"
#include "tech/reportview/ReportView.h"

class ToxArcContainer;

enum TArcField {
    afWorkID,
    afSID,
    afOrdinal,
    afPartRight,
    afDiagram,
    afTitle,
    afWeight,
    afCode,
    afShortName,
    afGroupName,
    afBanned,
    afRegIP,
    afTestName,
    afLaunchDate,
    afArchiveDate,
    afSectionName,
    afTypeLabel,
    afWorkTitle,
    afAggCountTotal,
    afAggCountDone,
    afAggCountRight,
    afAggCountWrong,
    afAggPartCountDone,
    afAggPartCountRight,
    afAggPartCountWrong,
    afAggCountDiagram,
    afAggWeightTotal,
    afAggWeightDone,
    afAggWeightRight,
    afAggWeightWrong,
    afAggPartWeightDone,
    afAggPartWeightRight,
    afAggPartWeightWrong,
    afAggWeightDiagram,
    afAggWeightAverage,
    afAggStdDeviation,
    afLastName,
    afFirstName,
    afMiddleName,
    afUserName,
    afRegDate,
    afMark,
    afEmpty,
    afGroupSID,
    afTestID,
    afLaunchTime,
    afArchiveTime,
    afRegTime,
    afFieldCount
};

// The kind bits of a field's tag.
inline constexpr int kArcKindMask = 3;  // 0 data, 1 one answer's statistic, 2 aggregate
inline constexpr int kArcInteger = 4;
inline constexpr int kArcPercent = 8;   // shown, printed and exported times 100
inline constexpr int kArcNumeric = 16;  // exported as a number

struct TArcFieldInfo {
    TReportField Field;
    int Tag = 0;
    bool NoDesign = false;
};

const TArcFieldInfo& ArcField(int index);
// Case-insensitive; -1 for a name that is not a catalog field.
int ArcFieldIndex(const std::string& name);

bool IsDataField(int field);
bool IsDetailedStatField(int field);
bool IsAggregatedStatField(int field);
bool IsIntegerField(int field);
bool IsPercentField(int field);
bool IsNumericField(int field);
bool IsBarField(int field);

// Records of the views are ToxArcItem (aggregated rows ToxAggArcItem) linked to their
// respondent and work header.
std::string ArcFieldAsString(const ToxArcItem& item, int field);
// Three-way, ascending sense; "Bad field index in OnCompareFields (%d)." past the catalog.
// With the container the answers come from, texts compare through its sort keys (in the same
// order).
int ArcCompareFields(const ToxArcItem& a, const ToxArcItem& b, int field,
                     const ToxArcContainer* keys = nullptr);
// Ordinal (+1), Weight, PartRight (-1 when not given) and the aggregates, times 100 for a
// percent field; an aggregate of a row that is not aggregated and any other field raise.
double ArcFieldAsFloat(const ToxArcItem& item, int field);

// x with exactly `decimals` decimals, rounded half away from zero, "." whatever the locale;
// every number of the viewer is written with it.
std::string FormatFixed(double x, int decimals);
// The value (times 100 for a percent field) with no decimals when forced or for an integer
// field, else with two.
std::string FormatFieldValue(int field, bool forceInteger, double value);

// An Agg* field's value of the totals (not times 100); the bars and other fields raise.
double AggregateFieldValue(const TQuestionAggregate& aggregate, int field);
// The totals of answers: only answers given (part right neither -1 nor NaN) count as done;
// the population standard deviation of their parts right when more than one was given.
TQuestionAggregate AggregateAnswers(std::span<const ToxArcItem* const> answers);
// A row for a group of a view's records: a copy of the group's first record standing for it,
// with the totals of all its records.
std::unique_ptr<ToxAggArcItem> MakeAggregateItem(const TReportNode& group);

// A report view with the catalog's fields and texts and orders, without view definitions;
// with fill, every answer of the container is a record.
std::unique_ptr<TReportView> CreateReportView(const ToxArcContainer& container, bool fill);
// Adds a view definition of these catalog fields, the first groupCount grouped, sorted by the
// field at sortColumn; returns its index.
int AddArcView(TReportView& view, const std::string& name, const std::vector<int>& fields,
               int groupCount, int sortColumn, bool sortDescending);

#pragma once
// The table of a task's live view: its sixteen fields, its three views, and what its cells
// show and how its rows sort, over the respondent rows of the task's progress.

#include <string>

#include "tech/core/Streams.h"

class TReportView;
class ToxRespondent;
class ToxWorkProgress;

enum TLiveViewField {
    lvSID,
    lvName,
    lvGroupSID,
    lvGroupName,
    lvFinished,
    lvBanned,
    lvPartRight,
    lvDiagram,
    lvShortName,
    lvN,
    lvTimeRemaining,
    lvPartWrong,
    lvIP,
    lvRegDate,
    lvLastDate,
    lvMark,
    lvFieldCount
};

// Adds the fields and views and installs the text and order of the rows of progress (which
// must outlive the view's records).
void SetUpLiveReportView(TReportView& view, const ToxWorkProgress& progress);

std::string LiveFieldAsString(const TReportView& view, const ToxWorkProgress& progress,
                              const ToxRespondent& row, int field);
// Three-way, ascending sense; "Bad field index in OnCompareFields (%d)." for N and unknown
// fields.
int LiveCompareFields(const ToxWorkProgress& progress, const ToxRespondent& a,
                      const ToxRespondent& b, int field);

// "hh:nn" of the time left with a started minute shown whole; hours go on past 24 ("27:05")
// since limits may be far longer than a day. Empty without a deadline (-1).
std::string FormatTimeRemaining(TDateTime timeRemaining);
// Part × 100 rounded to the nearest integer, halves to even.
int RoundPercent(double part);

// Three-way comparison of two values, as the report views' orders want it.
template <class T>
int CompareValues(T a, T b)
{
    return a < b ? -1 : b < a ? 1 : 0;
}

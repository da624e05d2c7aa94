#pragma once
// The detail table of the question progress window: one row per question given to a
// respondent; its twelve fields, its eight views, and what its cells show and how its rows
// sort. Rows from the wire never reach an assertion: a question index outside the test's
// summary counts as unknown, and a respondent the window has not seen shows an empty name
// and group and sorts by SID.

#include <string>

class TCommonTestInfo;
class TQuestionProgress;
class TQuestionProgressItem;
class TReportView;
class ToxWorkProgress;

enum TQuestionProgressField {
    qpSID,
    qpTitle,
    qpOrdinal,
    qpTag,
    qpSectionName,
    qpWeight,
    qpPartRight,
    qpTypeLabel,
    qpShortName,
    qpGroupName,
    qpDiagram,
    qpZero,
    qpFieldCount
};

// What the cells read besides the row; all owned by the window and outliving the view.
struct TQuestionRowsSource {
    const TCommonTestInfo& TestInfo;
    const ToxWorkProgress& Respondents;
    const TQuestionProgress& Questions;  // the test ID that came with the rows
};

// Fields and views; with one respondent "Простой" is active, otherwise it is hidden and
// "Стандартный" is.
void SetUpQuestionReportView(TReportView& view, const TQuestionRowsSource& source,
                             bool oneRespondent);
std::string QuestionFieldAsString(const TQuestionRowsSource& source,
                                  const TQuestionProgressItem& row, int field);
int QuestionCompareFields(const TQuestionRowsSource& source, const TQuestionProgressItem& a,
                          const TQuestionProgressItem& b, int field);

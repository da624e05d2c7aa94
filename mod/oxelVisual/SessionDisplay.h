#pragma once
// What the student's test window and the session result window decide without a screen: the
// colours and layout of the progress diagram, the next unanswered question, the time-left
// text, the percentages, the pie chart's shape, the result pages a policy allows and the order
// of the section table.

#include <QColor>
#include <QPoint>
#include <cstdint>
#include <string>
#include <vector>

#include "tech/core/Streams.h"

class ToxStudentResultPolicy;

// The colours of the progress diagram's segments.
struct ToxDiagramColorScheme {
    static QColor AnsweredColor() { return {0, 0, 255}; }
    // The frame of the current question.
    static QColor SelectedColor() { return {128, 0, 0}; }
    static QColor UnansweredColor() { return {128, 128, 128}; }
    // Answered, not yet confirmed.
    static QColor UnsentColor() { return {192, 192, 192}; }
    // Green from 0.99, red up to 0.01, yellow between.
    static QColor GetColorForPartRight(double partRight);
};

// ---- the progress diagram

struct TDiagramSegment {
    int Left = 0;
    int Width = 0;
    bool operator==(const TDiagramSegment&) const = default;
};

// One segment per weight across width pixels, each as wide as its share of the total weight;
// the last ends at width. A total weight not above 0 gives empty segments at 0.
std::vector<TDiagramSegment> GetDiagramLayout(const std::vector<int32_t>& weights, int width);
// The segment under x, or -1.
int DiagramSegmentAt(const std::vector<TDiagramSegment>& layout, int x);

// ---- the student's session

// The first unanswered question after current, wrapping round from the last to the first;
// -1 when no question but current is unanswered.
int FindNextUnanswered(const std::vector<bool>& answered, int current);

// Time left (days, never below 0) from what the server said, given how many milliseconds ago.
TDateTime TimeLeftSince(TDateTime timeRemaining, int64_t elapsedMs);
// "hh:nn:ss" up to 30 seconds left; otherwise "hh:nn" with the minutes rounded up. Hours are
// counted in full past a day (a deadline can be days away), never wrapped.
std::string FormatTimeLeft(TDateTime left);
// The time bar's position: left as a percentage of limit, 0..100; 0 without a limit.
int TimeLeftPercent(TDateTime left, TDateTime limit);

// A part right (0..1) as a whole percentage, halves to the even neighbour.
int64_t PartRightPercent(double partRight);
// "Текущий результат: 67%"; empty for -1 (not shown).
std::string PartRightTotalText(float partRight);
// The question before finishing, with the warning about unconfirmed answers when there are.
std::string FinishQuestionText(int unsentAnswers);

// ---- the session result

// The pie chart of a part right in a box of width by height pixels: a full circle in one
// colour, or a green sector from Start clockwise to End over a silver circle.
struct TPieShape {
    enum class TKind { FullRight, FullWrong, Sector };
    TKind Kind = TKind::Sector;
    QPoint Start;
    QPoint End;
};
TPieShape GetPieShape(double partRight, int width, int height);

// The parts of the result window a policy and the result's sizes let the student see.
struct TResultPages {
    bool Chart = false;
    bool Questions = false;
    bool Sections = false;
    bool SectionFilter = false;  // the section combo on the questions page
    bool RightAnswer = false;    // the switch between the student's and the right answer
};
TResultPages GetResultPages(const ToxStudentResultPolicy& policy, int sectionCount);

// The next question from current in direction (+1 or -1) whose section is filter (any when
// filter is -1); -1 when none or current is -1.
int NeighbourQuestion(const std::vector<int32_t>& sections, int current, int direction, int filter);

// The rows of the section table in display order: by value (the name column 0 by row index),
// descending when asked; equal values keep the rows' order.
std::vector<int> SortSectionRows(const std::vector<double>& values, bool byIndex, bool ascending);

// "7.5 из 10".
std::string WeightRightText(double weightRight, int32_t weightTotal);
// "13 декабря 2026 г.".
std::string LongRussianDate(TDateTime date);

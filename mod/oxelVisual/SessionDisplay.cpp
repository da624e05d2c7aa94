/*
 * Works out what the session and result windows display: segment geometry, colours, remaining
 * time, percentages, pie corners, available pages, row order and texts. The functions keep no
 * state and take all they need as arguments, so their order of calls is free. GetDiagramLayout and
 * DiagramSegmentAt belong together: the second searches the segments the first returns.
 */
#include "mod/oxelVisual/SessionDisplay.h"

#include <QDate>
#include <QLocale>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

#include "mod/oxelBase/WorkConfiguration.h"
#include "tech/core/DateUtils.h"
#include "tech/core/Exceptions.h"
#include "tech/core/NumUtils.h"

namespace {

// TDateTime counts in days, so this converts between its fractions and milliseconds.
constexpr double kMsPerDay = 86400000.0;

}  // namespace

QColor ToxDiagramColorScheme::GetColorForPartRight(double partRight)
{
    // The bounds are uneven: exactly 0.99 is already green, while exactly 0.01 is still red.
    if (partRight >= 0.99)
        return {0, 224, 0};
    if (partRight > 0.01)
        return {255, 255, 0};
    return {224, 0, 0};
}

std::vector<TDiagramSegment> GetDiagramLayout(const std::vector<int32_t>& weights, int width)
{
    std::vector<TDiagramSegment> layout(weights.size());
    // Summed in 64 bits, since 32-bit weights could overflow together. A total of zero or less
    // would make the division below meaningless, so the segments go back unplaced, still one per
    // weight.
    const int64_t total = std::accumulate(weights.begin(), weights.end(), int64_t{0});
    if (total <= 0)
        return layout;
    int64_t before = 0;
    for (size_t i = 0; i < weights.size(); ++i) {
        // Left edges are rounded from the running sum, and widths are taken as differences between
        // edges. Rounding errors thus do not add up and the last segment ends at width: weights 1,
        // 1, 1 over 100 give edges 0, 33, 67 and widths 33, 34, 33.
        layout[i].Left = static_cast<int>(std::lround(
            static_cast<double>(width) * static_cast<double>(before) / static_cast<double>(total)));
        before += weights[i];
    }
    for (size_t i = 0; i < layout.size(); ++i) {
        const int right = i + 1 < layout.size() ? layout[i + 1].Left : width;
        layout[i].Width = right - layout[i].Left;
    }
    return layout;
}

int DiagramSegmentAt(const std::vector<TDiagramSegment>& layout, int x)
{
    for (size_t i = 0; i < layout.size(); ++i)
        if (x >= layout[i].Left && x < layout[i].Left + layout[i].Width)
            return static_cast<int>(i);
    return -1;
}

int FindNextUnanswered(const std::vector<bool>& answered, int current)
{
    const int count = static_cast<int>(answered.size());
    // The search starts after current, wraps round, and stops before reaching current again: with
    // 5 questions and current 3 it tries 4, 0, 1, 2.
    for (int step = 1; step < count; ++step) {
        const int i = (current + step) % count;
        if (!answered[i])
            return i;
    }
    return -1;
}

TDateTime TimeLeftSince(TDateTime timeRemaining, int64_t elapsedMs)
{
    return std::max(0.0, timeRemaining - static_cast<double>(elapsedMs) / kMsPerDay);
}

std::string FormatTimeLeft(TDateTime left)
{
    // Rounding to whole milliseconds absorbs the small errors of day fractions before the integer
    // divisions.
    const int64_t ms = std::llround(std::max(0.0, left) * kMsPerDay);
    // The last 30 seconds are shown as hours, minutes and seconds, with part seconds dropped:
    // 29999 ms gives 00:00:29. Longer times show hours and minutes only.
    if (ms <= 30000) {
        const int64_t seconds = ms / 1000;
        return Format("%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds / 60 % 60),
                      static_cast<long long>(seconds % 60));
    }
    // 59.94 seconds more rounds the minutes up.
    const int64_t minutes = (ms + 59940) / 60000;
    return Format("%02lld:%02lld", static_cast<long long>(minutes / 60),
                  static_cast<long long>(minutes % 60));
}

int TimeLeftPercent(TDateTime left, TDateTime limit)
{
    if (limit <= 0)
        return 0;
    const double percent = std::round(left / limit * 100);
    // Tested before the cast, because converting NaN or infinity to int is undefined.
    if (!std::isfinite(percent))
        return 0;
    return static_cast<int>(std::clamp(percent, 0.0, 100.0));
}

int64_t PartRightPercent(double partRight)
{
    // In the default rounding mode halves go to the even number: 0.125 gives 12, not 13.
    return static_cast<int64_t>(std::nearbyint(partRight * 100));
}

std::string PartRightTotalText(float partRight)
{
    // -1 marks that there is no result to show. The exact comparison works because a float holds
    // -1 exactly.
    if (partRight == -1.0f)
        return {};
    return Format("Текущий результат: %lld%%", static_cast<long long>(PartRightPercent(partRight)));
}

std::string FinishQuestionText(int unsentAnswers)
{
    if (unsentAnswers == 0)
        return "Завершить работу?\r\n";
    return Format("Завершить работу?\r\n\r\nПРЕДУПРЕЖДЕНИЕ.\r\nНесохраненные ответы (%d) будут "
                  "потеряны.\r\n",
                  unsentAnswers);
}

TPieShape GetPieShape(double partRight, int width, int height)
{
    TPieShape shape;
    // Close to all or nothing, the two corners would nearly meet, so these shares are reported as
    // a full pie with no corners.
    if (partRight >= 0.997) {
        shape.Kind = TPieShape::TKind::FullRight;
        return shape;
    }
    if (partRight <= 0.004) {
        shape.Kind = TPieShape::TKind::FullWrong;
        return shape;
    }
    const int rx = width / 2;
    const int ry = height / 2;
    // Angles start at twelve o'clock and grow clockwise, since y runs downwards. A quarter in a
    // 100 by 100 area gives angle 0, with Start (49, 0) and End (99, 49).
    const double a = partRight * 2 * std::numbers::pi - std::numbers::pi / 2;
    shape.Start = {rx - 1, 0};
    shape.End = {static_cast<int>(std::lround((std::cos(a) + 1) * rx)) - 1,
                 static_cast<int>(std::lround((std::sin(a) + 1) * ry)) - 1};
    return shape;
}

TResultPages GetResultPages(const ToxStudentResultPolicy& policy, int sectionCount)
{
    TResultPages pages;
    // This switch overrides the rest: when it is off, the other policy flags are not looked at.
    if (!policy.ResultsAvailable)
        return pages;
    pages.Chart = policy.TotalPartRightAvailable;
    pages.Questions = policy.QuestionResultsAvailable;
    // With a single section the page would only repeat the total, so it needs at least two. The
    // filter below depends on both pages and must be worked out after them.
    pages.Sections = policy.SectionResultsAvailable && sectionCount > 1;
    pages.SectionFilter = pages.Questions && pages.Sections && policy.SectionQuestionsAvailable;
    pages.RightAnswer = pages.Questions && policy.QuestionRightAnswerAvailable;
    return pages;
}

int NeighbourQuestion(const std::vector<int32_t>& sections, int current, int direction, int filter)
{
    if (current < 0)
        return -1;
    // Goes one way without wrapping and never returns current. Sections 1, 2, 1 from index 0 with
    // direction 1 and filter 1 give index 2; filter -1 accepts any section. The direction must not
    // be 0, or the index would never advance.
    for (int i = current + direction; i >= 0 && i < static_cast<int>(sections.size());
         i += direction)
        if (filter == -1 || sections[i] == filter)
            return i;
    return -1;
}

std::vector<int> SortSectionRows(const std::vector<double>& values, bool byIndex, bool ascending)
{
    std::vector<int> rows(values.size());
    std::iota(rows.begin(), rows.end(), 0);
    if (byIndex) {
        if (!ascending)
            std::reverse(rows.begin(), rows.end());
        return rows;
    }
    // Stable sorting keeps equal values in index order both ways: 5, 3, 5 descending gives rows 0,
    // 2, 1, where reversing an ascending sort would give 2, 0, 1.
    std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) {
        return ascending ? values[a] < values[b] : values[a] > values[b];
    });
    return rows;
}

std::string WeightRightText(double weightRight, int32_t weightTotal)
{
    return Format("%s из %d", ConvertFloatToString(weightRight, 2, '.').c_str(), weightTotal);
}

// The range check is written as a negation so that NaN, which fails both comparisons, is refused
// too.
std::string LongRussianDate(TDateTime date)
{
    // Outside years 1..9999 there is no date to write.
    if (!(date >= -693593 && date < 2958466))
        return "???";
    const TDateTimeParts parts = DecodeDateTime(date);
    const QDate day(parts.Year, parts.Month, parts.Day);
    if (!day.isValid())
        return "???";
    // The locale is fixed, so the month name is Russian whatever the system's language; the quotes
    // in the pattern keep the letter after the year literal.
    return QLocale(QLocale::Russian, QLocale::Russia)
        .toString(day, QStringLiteral("d MMMM yyyy 'г.'"))
        .toStdString();
}

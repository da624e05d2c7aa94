/*
 * Checks the calculations behind the session and result displays without opening a window: diagram
 * segments, colours, question search, time and percentage texts, the pie chart, the choice of
 * result pages and section sorting. Several tests run a table of inputs through one function and
 * name the input on failure. Question and section indexes start at 0; -1 stands for no question,
 * or for no filter where a section is passed.
 */
#include <gtest/gtest.h>

#include "mod/oxelBase/WorkConfiguration.h"
#include "mod/oxelVisual/SessionDisplay.h"
#include "tech/core/DateUtils.h"

namespace {

// Times are fractions of a day, so seconds are multiplied by this before the call.
constexpr TDateTime kOneSecond = 1.0 / 86400;

}  // namespace

TEST(SessionDisplayTest, DiagramSegmentsFollowTheWeights)
{
    // Segments end at the rounded cumulative share, so rounding leaves no gaps: weights 1, 1, 1
    // over 100 pixels end at 33, 67 and 100. A tiny weight can get zero width but keeps its place
    // in the list.
    struct {
        std::vector<int32_t> Weights;
        int Width;
        std::vector<TDiagramSegment> Expected;
    } cases[] = {
        {{1, 1, 2}, 400, {{0, 100}, {100, 100}, {200, 200}}},
        {{1, 1, 1}, 100, {{0, 33}, {33, 34}, {67, 33}}},
        {{5}, 17, {{0, 17}}},
        {{1, 1000}, 50, {{0, 0}, {0, 50}}},
        {{0, 0}, 40, {{0, 0}, {0, 0}}},  // no weight at all: nothing to divide
        {{}, 40, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetDiagramLayout(c.Weights, c.Width), c.Expected) << c.Width;
    const auto layout = GetDiagramLayout({1, 1, 2}, 400);
    EXPECT_EQ(DiagramSegmentAt(layout, 0), 0);
    EXPECT_EQ(DiagramSegmentAt(layout, 99), 0);
    // A segment owns its left edge but not its right one: pixel 99 is still in segment 0.
    EXPECT_EQ(DiagramSegmentAt(layout, 100), 1);
    EXPECT_EQ(DiagramSegmentAt(layout, 399), 2);
    EXPECT_EQ(DiagramSegmentAt(layout, 400), -1);
    EXPECT_EQ(DiagramSegmentAt(layout, -1), -1);
}

TEST(SessionDisplayTest, ColoursOfThePartRight)
{
    // The limits belong to the outer colours: 0.99 is already green and 0.01 still red.
    struct {
        double PartRight;
        QColor Expected;
    } cases[] = {
        {1.0, {0, 224, 0}},     {0.99, {0, 224, 0}}, {0.989, {255, 255, 0}}, {0.5, {255, 255, 0}},
        {0.011, {255, 255, 0}}, {0.01, {224, 0, 0}}, {0.0, {224, 0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToxDiagramColorScheme::GetColorForPartRight(c.PartRight), c.Expected)
            << c.PartRight;
}

TEST(SessionDisplayTest, NextUnansweredWrapsRoundAndSkipsTheCurrent)
{
    // The search starts after the current question and stops before returning to it, so an
    // unanswered current question never finds itself.
    struct {
        std::vector<bool> Answered;
        int Current;
        int Expected;
    } cases[] = {
        {{false, true, false, true}, 3, 0},  // the last one: round to the first
        {{true, false, false}, 0, 1},       {{false, true, true}, 1, 0},
        {{true, true, false}, 2, -1},  // only the current one left
        {{true, true, true}, 1, -1},        {{false}, 0, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindNextUnanswered(c.Answered, c.Current), c.Expected) << c.Current;
}

TEST(SessionDisplayTest, TimeLeftTexts)
{
    // Up to 30 seconds the text counts whole seconds, cut down. Above that it shows hours and
    // minutes, rounded up: 27 hours, 4 minutes and 50 seconds give 27:05.
    struct {
        double Seconds;
        const char* Expected;
    } cases[] = {
        {25, "00:00:25"},
        {30, "00:00:30"},
        {0, "00:00:00"},
        {29.6, "00:00:29"},
        {30.5, "00:01"},
        {60, "00:01"},
        {90, "00:02"},
        {3600, "01:00"},
        {3601, "01:01"},
        {86400, "24:00"},
        {27 * 3600 + 290, "27:05"},  // days away: hours in full
        {-5, "00:00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatTimeLeft(c.Seconds * kOneSecond), c.Expected) << c.Seconds;
    // The elapsed time is in milliseconds: 90 seconds less 65000 ms leaves 25 seconds.
    EXPECT_DOUBLE_EQ(TimeLeftSince(90 * kOneSecond, 65000), 25 * kOneSecond);
    EXPECT_EQ(TimeLeftSince(10 * kOneSecond, 60000), 0.0);
    EXPECT_EQ(TimeLeftPercent(90 * kOneSecond, 180 * kOneSecond), 50);
    EXPECT_EQ(TimeLeftPercent(300 * kOneSecond, 180 * kOneSecond), 100);
    EXPECT_EQ(TimeLeftPercent(90 * kOneSecond, -1), 0);
    EXPECT_EQ(TimeLeftPercent(90 * kOneSecond, 0), 0);
}

TEST(SessionDisplayTest, PercentagesRoundHalvesToEven)
{
    // 0.125 is 12.5 percent and goes down to the even 12; 0.135 is 13.5 and goes up to 14.
    struct {
        double PartRight;
        int64_t Expected;
    } cases[] = {{0.666, 67}, {0.125, 12}, {0.135, 14}, {0.005, 0}, {1.0, 100}, {0.0, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(PartRightPercent(c.PartRight), c.Expected) << c.PartRight;
    EXPECT_EQ(PartRightTotalText(0.666f), "Текущий результат: 67%");
    EXPECT_EQ(PartRightTotalText(-1), "");
    EXPECT_EQ(FinishQuestionText(0), "Завершить работу?\r\n");
    EXPECT_EQ(FinishQuestionText(2), "Завершить работу?\r\n\r\nПРЕДУПРЕЖДЕНИЕ.\r\nНесохраненные "
                                     "ответы (2) будут потеряны.\r\n");
}

TEST(SessionDisplayTest, PieChartEndPoints)
{
    using K = TPieShape::TKind;
    // On a 200 by 200 chart the sector runs clockwise from 12 o'clock and ends 100 pixels from
    // (99, 99), so three quarters end at x = -1, just outside the chart.
    struct {
        double PartRight;
        K Kind;
        QPoint End;
    } cases[] = {
        {0.999, K::FullRight, {}},   {0.997, K::FullRight, {}},    {0.003, K::FullWrong, {}},
        {0.004, K::FullWrong, {}},   {0.25, K::Sector, {199, 99}}, {0.5, K::Sector, {99, 199}},
        {0.75, K::Sector, {-1, 99}},
    };
    for (const auto& c : cases) {
        const TPieShape shape = GetPieShape(c.PartRight, 200, 200);
        EXPECT_EQ(shape.Kind, c.Kind) << c.PartRight;
        if (c.Kind != K::Sector)
            continue;
        EXPECT_EQ(shape.Start, QPoint(99, 0));
        EXPECT_EQ(shape.End, c.End) << c.PartRight;
    }
}

TEST(SessionDisplayTest, ResultPagesPerPolicy)
{
    ToxStudentResultPolicy p;
    EXPECT_FALSE(GetResultPages(p, 3).Questions);
    p.ResultsAvailable = true;
    p.TotalMarkAvailable = true;
    TResultPages pages = GetResultPages(p, 3);
    EXPECT_FALSE(pages.Chart || pages.Questions || pages.Sections || pages.SectionFilter ||
                 pages.RightAnswer);
    p.TotalPartRightAvailable = true;
    p.QuestionResultsAvailable = true;
    p.SectionResultsAvailable = true;
    p.SectionQuestionsAvailable = true;
    pages = GetResultPages(p, 2);
    EXPECT_TRUE(pages.Chart && pages.Questions && pages.Sections && pages.SectionFilter);
    EXPECT_FALSE(pages.RightAnswer);
    // One section is no table.
    pages = GetResultPages(p, 1);
    EXPECT_FALSE(pages.Sections || pages.SectionFilter);
    p.QuestionRightAnswerAvailable = true;
    p.QuestionResultsAvailable = false;
    // The right answer and the section filter need the question results, whatever their own flags
    // say; the section table does not.
    pages = GetResultPages(p, 2);
    EXPECT_FALSE(pages.RightAnswer || pages.SectionFilter);
    EXPECT_TRUE(pages.Sections);
}

TEST(SessionDisplayTest, NeighboursWithinTheFilteredSection)
{
    const std::vector<int32_t> sections{0, 1, 0, 1, 1, 0};
    EXPECT_EQ(NeighbourQuestion(sections, 0, 1, -1), 1);
    EXPECT_EQ(NeighbourQuestion(sections, 0, -1, -1), -1);
    EXPECT_EQ(NeighbourQuestion(sections, 0, 1, 1), 1);
    // Questions 3 and 4 belong to section 1, so the step from question 2 within section 0 lands on
    // 5.
    EXPECT_EQ(NeighbourQuestion(sections, 2, 1, 0), 5);
    EXPECT_EQ(NeighbourQuestion(sections, 2, -1, 1), 1);
    EXPECT_EQ(NeighbourQuestion(sections, 5, 1, 0), -1);
    EXPECT_EQ(NeighbourQuestion(sections, -1, 1, -1), -1);
}

TEST(SessionDisplayTest, SectionRowsSortStablyByValue)
{
    const std::vector<double> counts{3, 5, 3, 1};
    // The first flag sorts by row number instead of value, the second sorts ascending. Rows 0 and
    // 2 tie and keep their order both ways, so descending is not ascending reversed.
    EXPECT_EQ(SortSectionRows(counts, false, false), (std::vector<int>{1, 0, 2, 3}));
    EXPECT_EQ(SortSectionRows(counts, false, true), (std::vector<int>{3, 0, 2, 1}));
    EXPECT_EQ(SortSectionRows(counts, true, true), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(SortSectionRows(counts, true, false), (std::vector<int>{3, 2, 1, 0}));
}

TEST(SessionDisplayTest, WeightAndDateTexts)
{
    EXPECT_EQ(WeightRightText(7.5, 10), "7.5 из 10");
    EXPECT_EQ(WeightRightText(7, 10), "7 из 10");
    EXPECT_EQ(WeightRightText(2.456, 3), "2.46 из 3");
    // 13 December 2026.
    EXPECT_EQ(LongRussianDate(46369.5), "13 декабря 2026 г.");
    EXPECT_EQ(LongRussianDate(1e12), "???");
}

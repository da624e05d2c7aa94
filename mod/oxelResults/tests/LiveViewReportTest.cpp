/*
 * Tests the live view's table of respondents, its cell texts and row order, and the footer texts
 * of printed pages. The fixture's Add puts a row into progress and gives its address to the view,
 * so both work on one object; a test that changes rows afterwards calls AllRecordsChanged before
 * it reads them through the view. Times are counted in days with the time of day as the fraction,
 * and the remaining time is reckoned from progress.ServerTime.
 */
#include "mod/oxelResults/LiveViewReport.h"
#include "mod/oxelResults/PrintTexts.h"

#include <gtest/gtest.h>

#include "mod/oxelBase/SessionRecords.h"
#include "tech/core/SysUtils.h"
#include "tech/reportview/ReportView.h"
#include "testing/ExceptionMessage.h"

namespace {

constexpr double kSecond = 1.0 / 86400;

class LiveViewReportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ApplyShortMonthNames();
        progress.ServerTime = 46000.5;
        SetUpLiveReportView(view, progress);
    }

    ToxRespondent& Add(TSID sid, const std::string& last, const std::string& first,
                       const std::string& middle, int32_t total, float right)
    {
        auto r = std::make_unique<ToxRespondent>();
        r->SID = sid;
        r->LastName = last;
        r->FirstName = first;
        r->MiddleName = middle;
        r->WeightTotal = total;
        r->WeightDone = total;
        r->WeightRight = right;
        progress.AddRespondent(std::move(r));
        // Takes the last row for the new one, which counts on AddRespondent appending and not
        // sorting by SID.
        ToxRespondent& row = progress.GetRespondents(progress.GetRespondentCount() - 1);
        view.AddRecord(&row);
        return row;
    }

    // Declared before the view, so that the view, which was given pointers to these rows, is
    // destroyed first.
    ToxWorkProgress progress;
    TReportView view;
};

// Part minutes round up: 61 seconds are 00:02 while exactly 60 stay 00:01, and hours run on past
// 24. A time already past gives an empty text, but zero is still 00:00.
TEST_F(LiveViewReportTest, TimeRemainingCountsAStartedMinuteAndGoesPastADay)
{
    struct {
        double left;
        const char* text;
    } const cases[] = {
        {-1, ""},
        {0, "00:00"},
        {30 * kSecond, "00:01"},
        {60 * kSecond, "00:01"},
        {61 * kSecond, "00:02"},
        {(27 * 3600 + 4 * 60 + 1) * kSecond, "27:05"},
        {(23 * 3600 + 59 * 60 + 30) * kSecond, "24:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatTimeRemaining(c.left), c.text) << c.left;
}

TEST_F(LiveViewReportTest, CellTextsFollowTheRows)
{
    ToxRespondent& a = Add(5, "Иванов", "Пётр", "Сергеевич", 8, 5);
    a.GroupSID = 12;
    a.GroupName = "11-А";
    a.Banned = true;
    // The first octet is in the lowest byte: C0, A8, 00, 01.
    a.LastIP = 0x0100A8C0;  // 192.168.0.1
    a.RegDate = 46000 + (9 * 3600 + 5 * 60) * kSecond;
    a.Deadline = progress.ServerTime + 90 * kSecond;
    a.Mark = "5";
    ToxRespondent& b = Add(6, "Петров", "", "", 0, 0);
    view.AllRecordsChanged();

    struct {
        const ToxRespondent* row;
        int field;
        const char* text;
    } const cases[] = {
        {&a, lvSID, "5"},
        {&a, lvName, "Иванов Пётр Сергеевич"},
        {&a, lvGroupSID, "12"},
        {&a, lvGroupName, "11-А"},
        {&a, lvFinished, "F"},
        {&a, lvBanned, "T"},
        {&a, lvPartRight, "62 "},  // 62.5 to even
        {&a, lvPartWrong, "38 "},  // 37.5 to even
        {&a, lvDiagram, ""},
        {&a, lvShortName, "Иванов П. С."},
        {&a, lvN, "1 "},
        {&a, lvTimeRemaining, "00:02"},
        {&a, lvIP, "192.168.0.1"},
        {&a, lvRegDate, "09:05:00 9-дек-2025 "},
        {&a, lvMark, "5 "},
        {&b, lvPartRight, "0 "},  // no weight offered
        {&b, lvN, "2 "},
        {&b, lvTimeRemaining, ""},
        {&b, lvShortName, "Петров"},
        {&a, 16, "<unknown>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(view.GetFieldAsString(c.row, c.field), c.text) << c.field;
}

TEST_F(LiveViewReportTest, RowsSortAsTheViewsAsk)
{
    ToxRespondent& a = Add(3, "иванов", "", "", 10, 5);
    ToxRespondent& b = Add(1, "Иванов", "", "", 10, 9);
    ToxRespondent& c = Add(2, "Абрамов", "", "", 10, 5);
    a.LastIP = 0x0200000A;  // 10.0.0.2
    b.LastIP = 0x0100000B;  // 11.0.0.1
    b.Deadline = progress.ServerTime + 1;
    // The names differ only in the case of the first letter and count as equal, so SID 3 comes
    // after SID 1.
    EXPECT_EQ(LiveCompareFields(progress, a, b, lvName), 1) << "same name: by SID";
    EXPECT_EQ(LiveCompareFields(progress, c, a, lvShortName), -1);
    EXPECT_EQ(LiveCompareFields(progress, a, b, lvIP), -1) << "first octet most significant";
    EXPECT_EQ(LiveCompareFields(progress, a, b, lvTimeRemaining), -1) << "no deadline first";
    // Both have 5 of 10, and no tie-break by name or SID is added.
    EXPECT_EQ(LiveCompareFields(progress, a, c, lvPartRight), 0);
    EXPECT_EQ(MessageOf([&] { LiveCompareFields(progress, a, b, lvN); }),
              "Bad field index in OnCompareFields (9).");

    view.AllRecordsChanged();  // "Основной": result descending, ties as they came
    EXPECT_EQ(view.RecordsInDisplayOrder(), (std::vector<TReportRecord>{&b, &a, &c}));
    view.SetActiveView(view.IndexOfView("GroupByGroup"));
    EXPECT_TRUE(view.ActiveView()->ShowGroupCounts);
    // None of the three has a group, so name and then SID decide: Абрамов, then SID 1, then SID 3.
    EXPECT_EQ(view.RecordsInDisplayOrder(), (std::vector<TReportRecord>{&c, &b, &a}));
    // The row number follows from the order and cannot be a sort key, so the click is refused.
    EXPECT_FALSE(view.ClickHeader(lvN));
}

TEST(PrintTexts, FooterOfPrintedPages)
{
    ApplyShortMonthNames();
    // Seconds are cut off here, 09:05:59 giving 09:05, unlike the remaining time, which rounds up.
    EXPECT_EQ(PrintTimeText(46000 + (9 * 3600 + 5 * 60 + 59) * kSecond), "9-дек-2025 09:05");
    EXPECT_EQ(PageNumberText(2, 15), "Стр. 2 из 15");
}

}  // namespace

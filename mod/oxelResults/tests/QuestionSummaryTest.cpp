/*
 * Tests the summary that folds the rows of the question table into one row per group, and the view
 * that shows it. The fixture puts four rows into detail; ComputeQuestionSummary groups them by the
 * field asked for, adds up each group and copies its best row, and SetUpSummaryReportView lays out
 * a second view for the results. Unanswered rows, with a part right of -1, add to CountTotal and
 * WeightTotal but not to CountDone, WeightDone or WeightRight.
 */
#include "mod/oxelResults/QuestionSummary.h"

#include <gtest/gtest.h>

#include "mod/oxelBase/CommonTestInfo.h"
#include "mod/oxelBase/SessionRecords.h"
#include "tech/reportview/ReportView.h"

namespace {

class QuestionSummaryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const int32_t root = info.AddSection("Тест", -1);
        info.AddQuestion(root, "oxTestQuestion", "Выбор", 21);
        info.AddQuestion(root, "oxTestQuestion", "Выбор", 22);
        questions.TestID = 5;
        for (TSID sid : {1, 2}) {
            auto who = std::make_unique<ToxRespondent>();
            who->SID = sid;
            who->LastName = sid == 1 ? "Иванов" : "Петров";
            respondents.AddRespondent(std::move(who));
        }
        // Question 1: an unanswered row first, then two rows of equal part right.
        Row(1, 0, 0, 4, -1);
        // Half of each weight is right: 4 * 0.5 + 2 * 0.5 gives 3 of the 10 offered for this
        // question.
        Row(2, 0, 0, 4, 0.5f);
        Row(1, 1, 0, 2, 0.5f);
        // Question 2: one right answer.
        Row(2, 1, 1, 6, 1.0f);
        SetUpQuestionReportView(detail, source, false);
        // The view gets addresses of the items in questions, in the order they were made, which
        // later settles ties.
        for (int i = 0; i < questions.GetItemCount(); ++i)
            detail.AddRecord(&questions.GetItems(i));
    }

    void Row(TSID sid, int32_t ordinal, int32_t index, int32_t weight, float part)
    {
        auto item = std::make_unique<TQuestionProgressItem>();
        item->SID = sid;
        item->QuestionOrdinal = ordinal;
        item->SourceIndex = index;
        item->Weight = weight;
        item->PartRight = part;
        item->Title = "Вопрос " + std::to_string(index + 1);
        questions.AddItem(std::move(item));
    }

    TCommonTestInfo info;
    ToxWorkProgress respondents;
    TQuestionProgress questions;
    TQuestionRowsSource source{info, respondents, questions};
    TReportView detail;
};

TEST_F(QuestionSummaryTest, OneRowPerGroupWithItsTotalsAndItsBestRowFirst)
{
    struct {
        const char* Grouping;
        int Groups;
        // The first group's totals and the row it copies.
        int64_t Offered, Answered, WeightTotal, WeightDone;
        // Part right times weight, summed over the answered rows; for all rows together 2 + 1 + 6
        // = 9.
        double WeightRight;
        TSID FirstSID;
        int32_t FirstOrdinal;
    } const cases[] = {
        // Equal part right: the row given first stands for the group, on every run.
        {"Tag", 2, 3, 2, 10, 6, 3.0, 2, 0},
        {"Zero", 1, 4, 3, 16, 12, 9.0, 2, 1},
        {"ShortName", 2, 2, 1, 6, 2, 1.0, 1, 1},
        {"Weight", 3, 1, 1, 2, 2, 1.0, 1, 1},
    };
    for (const auto& c : cases) {
        TQuestionSummary list;
        ComputeQuestionSummary(detail, questions, detail.IndexOfField(c.Grouping), list);
        ASSERT_EQ(list.GetItemCount(), c.Groups) << c.Grouping;
        // Groups come in ascending order of the grouping field: weight 2 before 4 and 6, Иванов
        // before Петров.
        const TQuestionSummaryItem& first = list.GetItems(0);
        const TQuestionAggregate& t = first.Aggregate();
        EXPECT_EQ(t.CountTotal, c.Offered) << c.Grouping;
        EXPECT_EQ(t.CountDone, c.Answered) << c.Grouping;
        EXPECT_EQ(t.WeightTotal, c.WeightTotal) << c.Grouping;
        EXPECT_EQ(t.WeightDone, c.WeightDone) << c.Grouping;
        EXPECT_DOUBLE_EQ(t.WeightRight, c.WeightRight) << c.Grouping;
        EXPECT_EQ(first.SID, c.FirstSID) << c.Grouping;
        EXPECT_EQ(first.QuestionOrdinal, c.FirstOrdinal) << c.Grouping;
        // Source points to the row in questions itself, not to a copy of it.
        EXPECT_EQ(first.Source,
                  &questions.GetItems(questions.IndexOfItem(c.FirstOrdinal, c.FirstSID)));
    }
    EXPECT_EQ(detail.ActiveView()->Name, "Standard") << "the detail view stays as it was";
}

TEST_F(QuestionSummaryTest, SummaryViewShowsTotalsAndSortsByWeightedResult)
{
    TReportView summary;
    // The totals fields get their indices when the view is set up, so they are taken from f, while
    // the fields shared with the question table keep their qp constants.
    const TSummaryFields f =
        SetUpSummaryReportView(summary, detail, source, SummaryPages()[0].FrontFields);
    EXPECT_EQ(summary.ActiveView()->Fields,
              (std::vector<int>{qpTag, qpTitle, qpSectionName, qpWeight, qpTypeLabel,
                                f.SummaryDiagram, f.SummaryPartRight, f.WeightTotal, f.Count}));
    EXPECT_EQ(summary.SortField(), f.SummaryPartRight);
    EXPECT_TRUE(summary.SortDescending());
    TQuestionSummary list;
    ComputeQuestionSummary(detail, questions, qpTag, list);
    for (int i = 0; i < list.GetItemCount(); ++i)
        summary.AddRecord(&list.GetItems(i));
    const std::vector<TReportRecord> rows = summary.RecordsInDisplayOrder();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(summary.GetFieldAsString(rows[0], qpTag), "22-5 ") << "6 of 6 right first";
    EXPECT_EQ(summary.GetFieldAsString(rows[0], f.SummaryPartRight), "100.00 ");
    // 3 right of 10 offered, with the unanswered weight included; of the 6 answered it would be
    // 50.
    EXPECT_EQ(summary.GetFieldAsString(rows[1], f.SummaryPartRight), "30.00 ");
    EXPECT_EQ(summary.GetFieldAsString(rows[1], f.Count), "3 ");
    EXPECT_EQ(summary.GetFieldAsString(rows[1], f.WeightTotal), "10 ");
    EXPECT_EQ(summary.GetFieldAsString(rows[1], f.Position), "2 ");
    EXPECT_EQ(summary.GetFieldAsString(rows[1], f.SummaryDiagram), "");
    summary.SetSort(f.Count, false);
    // One row against three: ascending by count, the same question stays first.
    EXPECT_EQ(summary.RecordsInDisplayOrder()[0], rows[0]);
    // The list was declared after the view and is destroyed before it, so the view must let go of
    // the list's items first.
    summary.Clear();
}

}  // namespace

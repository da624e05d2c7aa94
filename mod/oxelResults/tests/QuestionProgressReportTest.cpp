/*
 * Tests the table of single questions put to respondents: its cell texts, its sort order and the
 * views it opens with. A row holds only the SID of its respondent and the index of its question;
 * TQuestionRowsSource joins it to the respondents and the test summary kept by the fixture, and
 * the tests also make rows for which neither join finds anything.
 */
#include "mod/oxelResults/QuestionProgressReport.h"

#include <gtest/gtest.h>

#include "mod/oxelBase/CommonTestInfo.h"
#include "mod/oxelBase/SessionRecords.h"
#include "tech/reportview/ReportView.h"
#include "testing/ExceptionMessage.h"

namespace {

class QuestionProgressReportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A section names its parent by the index AddSection returned, -1 for none, so parents
        // must be added first.
        const int32_t root = info.AddSection("Тест", -1);
        const int32_t part = info.AddSection("Алгебра", root);
        // Question number 17 and test 42 together make the tag 17-42.
        info.AddQuestion(part, "oxChoiceQuestion", "Выбор", 17);
        questions.TestID = 42;
        auto who = std::make_unique<ToxRespondent>();
        who->SID = 7;
        who->LastName = "Иванов";
        who->FirstName = "Пётр";
        who->GroupName = "11-А";
        who->GroupSID = 3;
        respondents.AddRespondent(std::move(who));
    }

    TQuestionProgressItem& Row(TSID sid, int32_t ordinal, int32_t index, float part)
    {
        auto item = std::make_unique<TQuestionProgressItem>();
        item->SID = sid;
        item->QuestionOrdinal = ordinal;
        item->SourceIndex = index;
        item->Weight = 2;
        item->PartRight = part;
        item->Title = "Вопрос " + std::to_string(ordinal);
        questions.AddItem(std::move(item));
        // The row now belongs to questions; the reference must outlive later additions, as a test
        // holds two rows at once.
        return questions.GetItems(questions.GetItemCount() - 1);
    }

    TCommonTestInfo info;
    ToxWorkProgress respondents;
    TQuestionProgress questions;
    TQuestionRowsSource source{info, respondents, questions};
};

TEST_F(QuestionProgressReportTest, CellTextsAndUnknownQuestionsOrRespondents)
{
    // Ordinals count from 0 and are shown from 1; 62.5 per cent goes to the even 62.
    const TQuestionProgressItem& known = Row(7, 0, 0, 0.625f);
    // SID 99 is no respondent, index 5 is past the single question, and a part right of -1 marks
    // an unanswered one, so the cells that depend on them are empty.
    const TQuestionProgressItem& stranger = Row(99, 3, 5, -1);  // index beyond the summary
    struct {
        const TQuestionProgressItem* row;
        int field;
        const char* text;
    } const cases[] = {
        {&known, qpSID, "7 "},          {&known, qpOrdinal, "1 "},
        {&known, qpTag, "17-42 "},      {&known, qpSectionName, "Алгебра - Тест"},
        {&known, qpWeight, "2 "},       {&known, qpPartRight, "62 "},
        {&known, qpTypeLabel, "Выбор"}, {&known, qpShortName, "Иванов П."},
        {&known, qpGroupName, "11-А"},  {&known, qpZero, "0"},
        {&known, 12, "<unknown>"},      {&stranger, qpTag, ""},
        {&stranger, qpSectionName, ""}, {&stranger, qpPartRight, ""},
        {&stranger, qpShortName, ""},   {&stranger, qpGroupName, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QuestionFieldAsString(source, *c.row, c.field), c.text) << c.field;
    EXPECT_EQ(QuestionCompareFields(source, stranger, known, qpShortName), -1)
        << "an unknown respondent sorts by his empty name, no assertion";
    EXPECT_EQ(QuestionCompareFields(source, stranger, known, qpTag), -1) << "unknown tag is 0";
    EXPECT_EQ(QuestionCompareFields(source, stranger, known, qpPartRight), -1)
        << "unanswered first";
    // An unknown field has a text to show but no order, so the comparison throws.
    EXPECT_EQ(MessageOf([&] { QuestionCompareFields(source, known, stranger, 12); }),
              "Bad field index in OnCompareFields (12).");
}

TEST_F(QuestionProgressReportTest, OneRespondentOpensBriefOthersStandardWithoutBrief)
{
    TReportView one;
    SetUpQuestionReportView(one, source, true);
    EXPECT_EQ(one.ActiveView()->Title, "Простой");
    EXPECT_EQ(one.ViewCount(), 8);

    TReportView many;
    SetUpQuestionReportView(many, source, false);
    EXPECT_EQ(many.ActiveView()->Title, "Стандартный");
    // With several respondents the brief view still exists and can be found by name, but is
    // hidden.
    EXPECT_TRUE(many.View(many.IndexOfView("Brief")).Hidden);
    EXPECT_EQ(many.View(many.IndexOfView("GroupByTag")).SortField, qpPartRight);
    EXPECT_TRUE(many.View(many.IndexOfView("GroupByTag")).SortDescending);
    many.SetNewGroupsExpanded(true);
    many.AddRecord(&Row(99, 1, 0, 0.5f));
    many.AddRecord(&Row(7, 0, 0, 1));
    // Groups by group name, then by respondent: the unknown one (empty names) comes first.
    EXPECT_EQ(many.RecordsInDisplayOrder().front(), &questions.GetItems(0));
}

}  // namespace

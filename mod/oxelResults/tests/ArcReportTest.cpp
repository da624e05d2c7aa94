#include "mod/oxelResults/ArcReport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "mod/oxelResults/ArcCatalog.h"
#include "tech/core/SysUtils.h"
#include "testing/ArchiveFixture.h"

namespace {

using namespace arc_fixture;

class ArcReportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ApplyShortMonthNames();  // dates as the program shows them
        Load(c);
    }

    const TReportArchiveProcessorLayout& BuiltIn(int index)
    {
        if (layouts.empty())
            layouts = BuildDefaultLayouts();
        return dynamic_cast<const TReportArchiveProcessorLayout&>(*layouts[size_t(index)]);
    }

    std::unique_ptr<TReportView> Open(const TReportArchiveProcessorLayout& layout)
    {
        auto view = CreateReportView(c, false);
        AddReportLayoutView(*view, layout, false);
        FillReportView(*view, c, layout, rows);
        return view;
    }

    ToxArcContainer c;
    std::vector<std::unique_ptr<TArchiveProcessorLayout>> layouts;
    std::vector<std::unique_ptr<ToxAggArcItem>> rows;
};

// Cell texts of every built-in report in display order against the files of
// tests/data/reports/<number>; OX_UPDATE_GOLDEN=1 rewrites them.
TEST_F(ArcReportTest, BuiltInReportsMatchTheirGoldenTexts)
{
    const bool update = std::getenv("OX_UPDATE_GOLDEN") != nullptr;
    for (int i = 0; i < 14; ++i) {
        const TReportArchiveProcessorLayout& layout = BuiltIn(i);
        SCOPED_TRACE(layout.Name);
        const std::string text = ReportCells(c, layout);
        const std::filesystem::path reports = std::filesystem::path(OX_TEST_DATA_DIR) / "reports";
        if (update) {
            const auto path = GoldenReportPath(reports, i);
            std::filesystem::create_directories(path.parent_path());
            std::ofstream(path, std::ios::binary) << text;
        }
        EXPECT_EQ(text, ReadGoldenReport(reports, i));
    }
}

TEST_F(ArcReportTest, ColumnsOfTheFirstReport)
{
    auto view = Open(BuiltIn(0));
    const TReportViewDef& def = *view->ActiveView();
    EXPECT_EQ(def.Fields, (std::vector<int>{afWorkTitle, afGroupName, afShortName,
                                            afAggWeightDiagram, afAggPartWeightRight, afMark}));
    EXPECT_EQ(def.GroupCount, 2);
    // Sorted by the first column after the groups: the respondent, ascending.
    EXPECT_EQ(def.SortField, afShortName);
    EXPECT_FALSE(def.SortDescending);
    // One row per respondent of each work.
    EXPECT_EQ(view->RecordCount(), 4);
    // Answers by question: the bar comes first after the groups, highest first.
    auto answers = Open(BuiltIn(3));
    EXPECT_EQ(answers->ActiveView()->SortField, afDiagram);
    EXPECT_TRUE(answers->ActiveView()->SortDescending);
    // The grand total: one row of all answers.
    auto total = Open(BuiltIn(13));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->Aggregate.CountTotal, 10);
    EXPECT_EQ(total->RecordCount(), 1);
}

TEST_F(ArcReportTest, AggregatedRowsStandForTheirBestAnswer)
{
    const auto questions = BuildAggregatedRows(c, BuiltIn(2));
    ASSERT_EQ(questions.size(), 3u);  // three questions of one test
    for (const auto& row : questions) {
        ASSERT_NE(row->Representative, nullptr);
        EXPECT_EQ(row->User, row->Representative->User);
    }
    // Question 1 (base 0): parts 1, 0, 1, 0.5; the representative has the highest.
    EXPECT_EQ(questions[0]->Representative->PartRight, 1.0f);
    EXPECT_EQ(questions[0]->Aggregate.CountTotal, 4);
    EXPECT_DOUBLE_EQ(questions[0]->Aggregate.CountRight, 2.5);
}

TEST_F(ArcReportTest, DeletingAnAggregatedRowRemovesEveryAnswerBehindIt)
{
    const TReportArchiveProcessorLayout& layout = BuiltIn(0);
    auto view = Open(layout);
    // The row of Петров in work А stands for three answers.
    TReportRecord petrov = nullptr;
    for (TReportRecord r : view->RecordsInDisplayOrder())
        if (static_cast<const ToxArcItem*>(r)->SID == 2)
            petrov = r;
    ASSERT_NE(petrov, nullptr);
    EXPECT_EQ(DeleteReportRecords(*view, c, layout, rows, {petrov}), 3);
    EXPECT_EQ(c.Items.size(), 7u);
    EXPECT_EQ(view->RecordCount(), 3);
    EXPECT_EQ(rows.size(), 3u);
    for (const auto& i : c.Items)
        EXPECT_NE(i->SID, 2);
    // Another report built now no longer sees them.
    auto total = Open(BuiltIn(13));
    EXPECT_EQ(rows[0]->Aggregate.CountTotal, 7);
}

TEST_F(ArcReportTest, DeletingAnswersOfADetailedReport)
{
    const TReportArchiveProcessorLayout& layout = BuiltIn(1);
    auto view = Open(layout);
    const auto all = view->RecordsInDisplayOrder();
    EXPECT_EQ(DeleteReportRecords(*view, c, layout, rows, {all[0], all[1]}), 2);
    EXPECT_EQ(c.Items.size(), 8u);
    EXPECT_EQ(view->RecordCount(), 8);
}

}  // namespace

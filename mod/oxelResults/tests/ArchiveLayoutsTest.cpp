/*
 * Checks the built-in layouts, the targets of drilling down, the copying and comparing of layouts,
 * their default values and the detailed layout derived from an aggregated one. Layouts refer to
 * catalog fields by name, so the tests look the names up in the catalog to catch one that does not
 * exist or is of the wrong kind. The built-in layouts are addressed by position, which makes their
 * order part of what is tested. Storing goes through a bag, and the last test makes sure a bag of
 * a later format is refused.
 */
#include "mod/oxelResults/ArchiveLayouts.h"

#include <gtest/gtest.h>

#include "mod/oxelResults/ArcCatalog.h"
#include "tech/bag/Bag.h"
#include "tech/core/Exceptions.h"

namespace {

TEST(ArchiveLayoutsTest, BuiltInLayoutsInMenuOrder)
{
    const auto layouts = BuildDefaultLayouts();
    ASSERT_EQ(layouts.size(), 20u);
    const char* names[] = {"Тестируемые (по работам)",
                           "Ответы (по тестируемым)",
                           "Вопросы",
                           "Ответы (по вопросам)",
                           "Группы",
                           "Тестируемые (по группам)",
                           "Сеансы",
                           "Работы (по тестам)",
                           "Работы (список)",
                           "Тесты",
                           "Разделы",
                           "Типы вопросов",
                           "Веса вопросов",
                           "Общий итог",
                           "Вопрос / Тестируемый",
                           "Раздел / Тестируемый",
                           "Работа / Тестируемый",
                           "По вопросам",
                           "По разделам",
                           "По работам"};
    // The position decides the class: 0 to 13 are reports, 14 to 16 result matrices, and the last
    // three neither. Inserting a layout shifts the indexes used below.
    for (size_t i = 0; i < layouts.size(); ++i) {
        EXPECT_EQ(layouts[i]->Name, names[i]);
        const bool report = dynamic_cast<TReportArchiveProcessorLayout*>(layouts[i].get());
        const bool result = dynamic_cast<TResultMatrixArchiveProcessorLayout*>(layouts[i].get());
        EXPECT_EQ(report, i < 14) << i;
        EXPECT_EQ(result, i >= 14 && i < 17) << i;
    }
    // Every name is a catalog field, and the validity conditions hold.
    for (const auto& l : layouts)
        if (auto* r = dynamic_cast<TReportArchiveProcessorLayout*>(l.get())) {
            SCOPED_TRACE(r->Name);
            // At least one column has to remain outside the groups.
            EXPECT_LT(r->GroupingDepth, static_cast<int>(r->DataFields.size()));
            for (const auto& f : r->DataFields)
                EXPECT_TRUE(IsDataField(ArcFieldIndex(f))) << f;
            // An aggregated report may hold aggregated statistics alone and a detailed one none of
            // them. An unknown name gives index -1 and is caught above for data fields.
            for (const auto& f : r->StatFields)
                EXPECT_EQ(IsAggregatedStatField(ArcFieldIndex(f)), r->Aggregated) << f;
        }
    // A cast to a reference throws std::bad_cast on the wrong class, so no null check is needed.
    auto& first = dynamic_cast<TReportArchiveProcessorLayout&>(*layouts[0]);
    EXPECT_EQ(first.DataFields,
              (std::vector<std::string>{"WorkTitle", "GroupName", "ShortName", "Mark"}));
    // The statistics are inserted ahead of this column: the report shows the work, group and
    // respondent, then the statistics, then the mark.
    EXPECT_EQ(first.ShowStatsBeforeField, "Mark");
    auto& works = dynamic_cast<TResultMatrixArchiveProcessorLayout&>(*layouts[16]);
    EXPECT_EQ(works.GroupingField, "GroupName");
    EXPECT_EQ(works.RowSummingMode, 2);
    EXPECT_TRUE(works.RoundStats);
    auto& corr = dynamic_cast<TCorrMatrixArchiveProcessorLayout&>(*layouts[17]);
    EXPECT_EQ(corr.RowField, "RegTime");
    EXPECT_EQ(corr.MinCommonValueCount, 3);
}

TEST(ArchiveLayoutsTest, DrillDownTargets)
{
    // Owns the layouts; Find returns a pointer into it, so d has to outlive what it returned.
    const TDrillDownLayouts d = BuildDrillDownLayouts();
    ASSERT_EQ(d.Layouts.size(), 12u);
    const struct {
        const char* Field;
        // Several fields may share a target: the three fields of a work lead to layout 0, and both
        // Code and TestID to layout 3. The lower-case "archivetime" shows that case is ignored.
        int Layout;
    } cases[] = {{"WorkID", 0},   {"archivetime", 0}, {"WorkTitle", 0}, {"RegDate", 1},
                 {"UserName", 2}, {"Code", 3},        {"TestID", 3},    {"SectionName", 4},
                 {"GroupSID", 5}, {"Ordinal", 6},     {"Weight", 7},    {"TypeLabel", 8},
                 {"Banned", 9},   {"RegIP", 10},      {"Mark", 11}};
    for (const auto& t : cases)
        EXPECT_EQ(d.Find(t.Field), d.Layouts[static_cast<size_t>(t.Layout)].get()) << t.Field;
    // A statistic or the empty column has nothing to drill into; the caller gets null and has to
    // check for it.
    EXPECT_EQ(d.Find("PartRight"), nullptr);
    EXPECT_EQ(d.Find("Empty"), nullptr);
    for (const auto& l : d.Layouts) {
        EXPECT_TRUE(l->Aggregated);
        EXPECT_TRUE(l->Name.empty());
    }
    EXPECT_EQ(d.Layouts[11]->GroupingDepth, 1);
    EXPECT_EQ(d.Layouts[11]->ShowStatsBeforeField, "");
}

TEST(ArchiveLayoutsTest, BagRoundTripLeavesTheNameOut)
{
    TReportArchiveProcessorLayout r;
    r.Name = "Мой отчет";
    r.DataFields = {"TestName", "Code"};
    r.GroupingDepth = 1;
    r.Aggregated = true;
    r.StatFields = {"AggCountTotal"};
    r.ShowStatsBeforeField = "Code";
    // The clone has the class and the settings but not the name, so whoever keeps it has to name
    // it.
    const auto copy = r.Clone();
    auto& rc = dynamic_cast<TReportArchiveProcessorLayout&>(*copy);
    EXPECT_TRUE(rc.Name.empty());
    EXPECT_EQ(rc.DataFields, r.DataFields);
    EXPECT_EQ(rc.GroupingDepth, 1);
    EXPECT_TRUE(rc.Aggregated);
    EXPECT_EQ(rc.StatFields, r.StatFields);
    EXPECT_EQ(rc.ShowStatsBeforeField, "Code");
    // One is named and the other is not, so the comparison leaves names out; a single differing
    // setting, as below, is enough to make it fail.
    EXPECT_TRUE(SameLayouts(r, rc));
    rc.GroupingDepth = 0;
    EXPECT_FALSE(SameLayouts(r, rc));

    TResultMatrixArchiveProcessorLayout m;
    m.Name = "x";
    m.GroupingField = "GroupName";
    m.ColumnField = "WorkTitle";
    m.ColumnSummingMode = 3;
    m.RowField = "ShortName";
    m.RowSummingMode = 0;
    m.StatField = "AggCountTotal";
    m.RoundStats = false;
    TResultMatrixArchiveProcessorLayout m2;
    m2.Name = "kept";
    // The target comes first. It takes the settings and keeps its own name.
    CopyLayout(m2, m);
    EXPECT_EQ(m2.Name, "kept");
    EXPECT_TRUE(SameLayouts(m, m2));
    EXPECT_EQ(m2.ColumnSummingMode, 3);
    // A mode of 0 has to be carried over like any other value.
    EXPECT_EQ(m2.RowSummingMode, 0);
    EXPECT_FALSE(m2.RoundStats);

    TCorrMatrixArchiveProcessorLayout c;
    c.ColumnField = "Code";
    c.RowField = "RegTime";
    c.StatField = "AggPartWeightRight";
    c.GroupingField = "TestName";
    c.RowSummingMode = 2;
    c.MinCommonValueCount = 5;
    c.TotalCorrelationsOnly = true;
    c.RoundCoefficients = false;
    const auto cc = c.Clone();
    // The comparison works through the base class. RoundCoefficients is not looked at separately
    // below, so this line is what covers it.
    EXPECT_TRUE(SameLayouts(c, *cc));
    auto& ct = dynamic_cast<TCorrMatrixArchiveProcessorLayout&>(*cc);
    EXPECT_EQ(ct.MinCommonValueCount, 5);
    EXPECT_TRUE(ct.TotalCorrelationsOnly);
    // Layouts of different classes never compare equal.
    EXPECT_FALSE(SameLayouts(m, c));
}

TEST(ArchiveLayoutsTest, DefaultsAndNames)
{
    // CreateDefaultLayout gives a layout ready to start editing from. The bare constructor, used
    // when the settings are to be filled in by other means, leaves a report detailed and a matrix
    // without a statistic, as the checks below show.
    auto r = CreateDefaultLayout<TReportArchiveProcessorLayout>();
    EXPECT_TRUE(r->Aggregated);
    EXPECT_EQ(r->StatFields, (std::vector<std::string>{"AggWeightDiagram", "AggPartWeightRight",
                                                       "AggCountTotal"}));
    EXPECT_FALSE(TReportArchiveProcessorLayout().Aggregated);
    EXPECT_EQ(CreateDefaultLayout<TResultMatrixArchiveProcessorLayout>()->StatField,
              "AggPartWeightRight");
    EXPECT_EQ(TResultMatrixArchiveProcessorLayout().StatField, "");
    EXPECT_EQ(CreateDefaultLayout<TCorrMatrixArchiveProcessorLayout>()->StatField,
              "AggPartWeightRight");
    // Default names depend on the class alone; the name member plays no part here.
    EXPECT_EQ(r->GetDefaultName(), "Отчет");
    EXPECT_EQ(TResultMatrixArchiveProcessorLayout().GetDefaultName(), "Матрица результатов");
    EXPECT_EQ(TCorrMatrixArchiveProcessorLayout().GetDefaultName(), "Корреляционная матрица");
    EXPECT_EQ(TCorrMatrixArchiveProcessorLayout().GetImageIndex(), 5);
    EXPECT_EQ(TResultMatrixArchiveProcessorLayout().EditorClassName(),
              "ResultMatrixArchiveProcessorLayoutEditor");
}

TEST(ArchiveLayoutsTest, DetailedLayoutOfQuestions)
{
    const auto layouts = BuildDefaultLayouts();
    const auto& questions = dynamic_cast<const TReportArchiveProcessorLayout&>(*layouts[2]);
    // The derived layout lists the answers behind the rows. The five grouping columns run from
    // TestName to ShortName, then comes the ordinal, and the statistics stand before the column
    // after it. Code is a group here, so it is not repeated and SectionName takes that place.
    const auto d = MakeDetailedLayout(questions);
    EXPECT_EQ(d->DataFields,
              (std::vector<std::string>{"TestName", "Code", "WorkTitle", "GroupName", "ShortName",
                                        "Ordinal", "SectionName", "Title"}));
    EXPECT_EQ(d->GroupingDepth, 5);
    EXPECT_EQ(d->ShowStatsBeforeField, "SectionName");
    EXPECT_FALSE(d->Aggregated);
    // The aggregated statistics give way to those of a single answer.
    EXPECT_EQ(d->StatFields, (std::vector<std::string>{"Diagram", "PartRight"}));
    EXPECT_TRUE(d->Name.empty());
    // "Тестируемые (по работам)": every appended field is there already.
    const auto w =
        MakeDetailedLayout(dynamic_cast<const TReportArchiveProcessorLayout&>(*layouts[0]));
    // Mark is a column of the source layout but not of the detailed one. Code was not among the
    // groups, so it follows the ordinal and the statistics stand before it; the depth of 3 covers
    // work, group and respondent.
    EXPECT_EQ(w->DataFields, (std::vector<std::string>{"WorkTitle", "GroupName", "ShortName",
                                                       "Ordinal", "Code", "SectionName", "Title"}));
    EXPECT_EQ(w->GroupingDepth, 3);
    EXPECT_EQ(w->ShowStatsBeforeField, "Code");
}

// Writes its own part as a later format would.
class TNewerReportLayout : public TReportArchiveProcessorLayout {
    OX_CLASS(TNewerReportLayout, TReportArchiveProcessorLayout);

public:
    void SaveData(TBagWriter& writer) const override
    {
        // Calls the base of the report layout, skipping the report's own SaveData: the common part
        // is written as usual and the report's part alone carries the format number 2.
        TArchiveProcessorLayout::SaveData(writer);
        writer.WriteFormat(2);
        // Written under the usual name, so a reader that disregarded the format would find these
        // fields and take them.
        writer.WriteStrings(DataFields, "DataFields");
    }
};

TEST(ArchiveLayoutsTest, NewerBagFormatIsRefused)
{
    TNewerReportLayout newer;
    newer.DataFields = {"Title"};
    const std::string bag = WriteObjectToString(newer);
    TNewerReportLayout loaded;  // reads as the report layout does
    // Differs from the "Title" in the bag, so it shows afterwards whether anything was read.
    loaded.DataFields = {"Code"};
    EXPECT_THROW(ReadObjectFromString(bag, loaded), Exception);
    // The refusal must come before the fields are replaced: a failed load leaves the list as it
    // was.
    EXPECT_EQ(loaded.DataFields, std::vector<std::string>{"Code"});
}

}  // namespace

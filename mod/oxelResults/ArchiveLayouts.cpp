/*
 * Turns the settings of the viewer's pages into bags and back, and builds the ready-made layouts.
 * Each class writes its base's part first, then its own format mark and its fields; loading reads
 * the same sequence, and cloning, copying and comparing rely on it. The menu layouts and the
 * drill-down reports are built from literal tables through small factory functions. A drill-down
 * starts with a field name looked up in a map, which leads to an aggregated report; such a report
 * can then be turned into a detailed one listing single answers.
 */
#include "mod/oxelResults/ArchiveLayouts.h"

#include <algorithm>

#include "tech/bag/Bag.h"
#include "tech/core/Exceptions.h"
#include "tech/core/Utf8.h"

namespace {

// One number serves every class here, and each class level writes it separately, so a report's bag
// holds two marks: the base's and its own. Raising it raises the mark of all the layouts at once,
// and the loaders accept any mark up to it.
constexpr uint16_t kLayoutFormat = 1;

// depth is the index of the last field that identifies a row, not a count of fields. With
// {WorkTitle, GroupName, ShortName, Mark} and depth 2, WorkTitle and GroupName are group levels,
// ShortName tells the rows apart, and Mark is just a further column of the row.
std::unique_ptr<TReportArchiveProcessorLayout>
Report(const char* name, bool aggregated, std::vector<std::string> dataFields, int depth,
       std::vector<std::string> statFields, const char* statsBefore)
{
    auto l = std::make_unique<TReportArchiveProcessorLayout>();
    l->Name = name;
    l->Aggregated = aggregated;
    l->DataFields = std::move(dataFields);
    l->GroupingDepth = depth;
    l->StatFields = std::move(statFields);
    l->ShowStatsBeforeField = statsBefore;
    return l;
}

// The statistic and the rounding are the same for every built-in matrix; only the axes, the
// grouping and the summing modes vary.
std::unique_ptr<TResultMatrixArchiveProcessorLayout>
ResultMatrix(const char* name, const char* grouping, const char* column, uint8_t columnMode,
             const char* row, uint8_t rowMode)
{
    auto l = std::make_unique<TResultMatrixArchiveProcessorLayout>();
    l->Name = name;
    l->GroupingField = grouping;
    l->ColumnField = column;
    l->ColumnSummingMode = columnMode;
    l->RowField = row;
    l->RowSummingMode = rowMode;
    l->StatField = "AggPartWeightRight";
    l->RoundStats = true;
    return l;
}

// Sets even the values that equal the member defaults, so a later change of those defaults leaves
// the built-in matrices as they are.
std::unique_ptr<TCorrMatrixArchiveProcessorLayout> CorrMatrix(const char* name,
                                                              const char* grouping,
                                                              const char* column, const char* row,
                                                              uint8_t rowMode)
{
    auto l = std::make_unique<TCorrMatrixArchiveProcessorLayout>();
    l->Name = name;
    l->GroupingField = grouping;
    l->ColumnField = column;
    l->RowField = row;
    l->RowSummingMode = rowMode;
    l->StatField = "AggPartWeightRight";
    l->MinCommonValueCount = 3;
    l->TotalCorrelationsOnly = false;
    l->RoundCoefficients = true;
    return l;
}

// Ignores case, as TDrillDownLayouts::Find does, so a field spelled in another case is not added a
// second time by MakeDetailedLayout.
bool Contains(const std::vector<std::string>& list, const std::string& name)
{
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string& s) { return AnsiSameText(s, name); });
}

}  // namespace

// Writes only the mark. Name stays out, which is why two layouts that differ in name alone compare
// as equal.
void TArchiveProcessorLayout::SaveData(TBagWriter& writer) const
{
    writer.WriteFormat(kLayoutFormat);
}

void TArchiveProcessorLayout::LoadData(TBagReader& reader)
{
    CheckFormat(reader.ReadFormat() <= kLayoutFormat);
}

// The bag carries no name, and clearing it here makes sure the copy has none; a caller that wants
// one must set it.
std::unique_ptr<TArchiveProcessorLayout> TArchiveProcessorLayout::Clone() const
{
    std::unique_ptr<TArchiveProcessorLayout> copy = CloneStorable(*this);
    copy->Name.clear();
    return copy;
}

// The classes must match because the loaders read values by position: a report's bag read as a
// matrix would take the wrong values for its fields.
void CopyLayout(TArchiveProcessorLayout& dest, const TArchiveProcessorLayout& source)
{
    OX_ASSERT(&dest.ClassType() == &source.ClassType());
    CloneStorableObject(source, dest);
}

// The order within a list counts too: DataFields of {TestName, Code} and {Code, TestName} make
// different layouts.
bool SameLayouts(const TArchiveProcessorLayout& a, const TArchiveProcessorLayout& b)
{
    return SameStorableObjects(a, b);
}

// DataFields and GroupingDepth are not touched, so a new default report has statistics but no
// field to group by until the caller adds one.
void TReportArchiveProcessorLayout::SetDefaults()
{
    Aggregated = true;
    StatFields = {"AggWeightDiagram", "AggPartWeightRight", "AggCountTotal"};
}

// The order of these writes is the storage format. The loader passes no names when it reads, so a
// moved or inserted line here needs the same change in LoadData and a thought for bags already
// stored.
void TReportArchiveProcessorLayout::SaveData(TBagWriter& writer) const
{
    inherited::SaveData(writer);
    writer.WriteFormat(kLayoutFormat);
    writer.WriteStrings(DataFields, "DataFields");
    writer.WriteInteger(GroupingDepth, "GroupingDepth");
    writer.WriteBoolean(Aggregated, "Aggregated");
    writer.WriteStrings(StatFields, "StatFields");
    writer.WriteString(ShowStatsBeforeField, "ShowStatsBeforeField");
}

void TReportArchiveProcessorLayout::LoadData(TBagReader& reader)
{
    // Must come first, since the base's mark stands before this class's own.
    inherited::LoadData(reader);
    CheckFormat(reader.ReadFormat() <= kLayoutFormat);
    // Everything is read into locals first. If a read raises halfway, the layout still has its old
    // fields rather than a mixture of old and new.
    std::vector<std::string> dataFields;
    reader.ReadStrings(dataFields);
    const int32_t depth = reader.ReadInteger();
    const bool aggregated = reader.ReadBoolean();
    std::vector<std::string> statFields;
    reader.ReadStrings(statFields);
    std::string before = reader.ReadString();
    // From here on nothing is read any more, so the fields change together.
    DataFields = std::move(dataFields);
    GroupingDepth = depth;
    Aggregated = aggregated;
    StatFields = std::move(statFields);
    ShowStatsBeforeField = std::move(before);
}

// The axes and the grouping stay empty; the summing modes and the rounding come from the member
// initialisers.
void TResultMatrixArchiveProcessorLayout::SetDefaults()
{
    StatField = "AggPartWeightRight";
}

void TResultMatrixArchiveProcessorLayout::SaveData(TBagWriter& writer) const
{
    inherited::SaveData(writer);
    writer.WriteFormat(kLayoutFormat);
    writer.WriteString(GroupingField, "GroupingField");
    writer.WriteString(ColumnField, "ColumnField");
    writer.WriteByte(ColumnSummingMode, "ColumnSummingMode");
    writer.WriteString(RowField, "RowField");
    writer.WriteByte(RowSummingMode, "RowSummingMode");
    writer.WriteString(StatField, "StatField");
    writer.WriteBoolean(RoundStats, "RoundStats");
}

void TResultMatrixArchiveProcessorLayout::LoadData(TBagReader& reader)
{
    inherited::LoadData(reader);
    CheckFormat(reader.ReadFormat() <= kLayoutFormat);
    // A scratch layout takes the values until all reads have succeeded. The fields are then moved
    // one by one, because assigning the whole object would also overwrite Name with an empty one.
    // A new field needs both a read and a move.
    TResultMatrixArchiveProcessorLayout l;
    l.GroupingField = reader.ReadString();
    l.ColumnField = reader.ReadString();
    l.ColumnSummingMode = reader.ReadByte();
    l.RowField = reader.ReadString();
    l.RowSummingMode = reader.ReadByte();
    l.StatField = reader.ReadString();
    l.RoundStats = reader.ReadBoolean();
    GroupingField = std::move(l.GroupingField);
    ColumnField = std::move(l.ColumnField);
    ColumnSummingMode = l.ColumnSummingMode;
    RowField = std::move(l.RowField);
    RowSummingMode = l.RowSummingMode;
    StatField = std::move(l.StatField);
    RoundStats = l.RoundStats;
}

void TCorrMatrixArchiveProcessorLayout::SetDefaults()
{
    StatField = "AggPartWeightRight";
}

// The order differs from the result matrix's bag: here the column, row and statistic come before
// the grouping field, so the two loaders cannot share code.
void TCorrMatrixArchiveProcessorLayout::SaveData(TBagWriter& writer) const
{
    inherited::SaveData(writer);
    writer.WriteFormat(kLayoutFormat);
    writer.WriteString(ColumnField, "ColumnField");
    writer.WriteString(RowField, "RowField");
    writer.WriteString(StatField, "StatField");
    writer.WriteString(GroupingField, "GroupingField");
    writer.WriteByte(RowSummingMode, "RowSummingMode");
    writer.WriteInteger(MinCommonValueCount, "MinCommonValueCount");
    writer.WriteBoolean(TotalCorrelationsOnly, "TotalCorrelationsOnly");
    writer.WriteBoolean(RoundCoefficients, "RoundCoefficients");
}

void TCorrMatrixArchiveProcessorLayout::LoadData(TBagReader& reader)
{
    inherited::LoadData(reader);
    CheckFormat(reader.ReadFormat() <= kLayoutFormat);
    // Same scheme as in the result matrix: read all into a scratch object, then move field by
    // field and leave Name alone.
    TCorrMatrixArchiveProcessorLayout l;
    l.ColumnField = reader.ReadString();
    l.RowField = reader.ReadString();
    l.StatField = reader.ReadString();
    l.GroupingField = reader.ReadString();
    l.RowSummingMode = reader.ReadByte();
    l.MinCommonValueCount = reader.ReadInteger();
    l.TotalCorrelationsOnly = reader.ReadBoolean();
    l.RoundCoefficients = reader.ReadBoolean();
    ColumnField = std::move(l.ColumnField);
    RowField = std::move(l.RowField);
    StatField = std::move(l.StatField);
    GroupingField = std::move(l.GroupingField);
    RowSummingMode = l.RowSummingMode;
    MinCommonValueCount = l.MinCommonValueCount;
    TotalCorrelationsOnly = l.TotalCorrelationsOnly;
    RoundCoefficients = l.RoundCoefficients;
}

// The position in the list is the menu position, so a new layout belongs inside its own block:
// reports, then result matrices, then correlation matrices.
std::vector<std::unique_ptr<TArchiveProcessorLayout>> BuildDefaultLayouts()
{
    // The three sets differ in whether the shares go by weight or by number of answers, and in
    // whether the total count is shown.
    const std::vector<std::string> weight = {"AggWeightDiagram", "AggPartWeightRight"};
    const std::vector<std::string> count = {"AggCountDiagram", "AggPartCountRight",
                                            "AggCountTotal"};
    const std::vector<std::string> weightCount = {"AggWeightDiagram", "AggPartWeightRight",
                                                  "AggCountTotal"};
    std::vector<std::unique_ptr<TArchiveProcessorLayout>> list;
    list.push_back(Report("Тестируемые (по работам)", true,
                          {"WorkTitle", "GroupName", "ShortName", "Mark"}, 2, weight, "Mark"));
    // Not aggregated, so each answer is a row: depth 3 makes work, group and respondent the group
    // levels, and Ordinal is the first column of the row.
    list.push_back(Report("Ответы (по тестируемым)", false,
                          {"WorkTitle", "GroupName", "ShortName", "Ordinal", "Code", "Title"}, 3,
                          {"Diagram", "PartRight"}, "Code"));
    list.push_back(Report(
        "Вопросы", true, {"TestName", "Code", "Title"}, 1,
        {"AggCountDiagram", "AggPartCountRight", "AggCountTotal", "AggStdDeviation"}, "Title"));
    list.push_back(
        Report("Ответы (по вопросам)", false,
               {"TestName", "Code", "Title", "ShortName", "GroupName", "Ordinal", "LaunchDate"}, 2,
               {"Diagram", "PartRight"}, "Title"));
    list.push_back(Report("Группы", true, {"GroupName"}, 0, count, ""));
    list.push_back(Report("Тестируемые (по группам)", true, {"GroupName", "ShortName"}, 1,
                          {"AggWeightDiagram", "AggPartWeightRight", "AggCountTotal",
                           "AggWeightTotal", "AggWeightRight"},
                          ""));
    // Depth 0 means that rows are told apart by RegTime alone; the other five fields are columns
    // of that row and do not split it.
    list.push_back(Report("Сеансы", true,
                          {"RegTime", "ShortName", "GroupName", "TestName", "Mark", "RegIP"}, 0,
                          weightCount, "Mark"));
    list.push_back(
        Report("Работы (по тестам)", true, {"TestName", "WorkTitle"}, 1, weightCount, ""));
    list.push_back(Report("Работы (список)", true, {"WorkTitle"}, 0, weightCount, ""));
    list.push_back(Report("Тесты", true, {"TestName"}, 0, weightCount, ""));
    list.push_back(Report("Разделы", true, {"TestName", "SectionName"}, 1, count, ""));
    list.push_back(Report("Типы вопросов", true, {"TypeLabel"}, 0, count, ""));
    list.push_back(Report("Веса вопросов", true, {"Weight"}, 0, count, ""));
    list.push_back(Report("Общий итог", true, {"Empty"}, 0, count, ""));

    list.push_back(ResultMatrix("Вопрос / Тестируемый", "WorkTitle", "Code", 1, "ShortName", 1));
    list.push_back(
        ResultMatrix("Раздел / Тестируемый", "WorkTitle", "SectionName", 1, "ShortName", 1));
    list.push_back(
        ResultMatrix("Работа / Тестируемый", "GroupName", "WorkTitle", 1, "ShortName", 2));

    list.push_back(CorrMatrix("По вопросам", "TestName", "Code", "RegTime", 1));
    list.push_back(CorrMatrix("По разделам", "TestName", "SectionName", "RegTime", 1));
    list.push_back(CorrMatrix("По работам", "GroupName", "WorkTitle", "ShortName", 2));
    return list;
}

// Each table entry gives one report and the catalog fields that lead to it. The twelve entries
// yield 27 map pairs, and no field name occurs under two entries.
TDrillDownLayouts BuildDrillDownLayouts()
{
    // Unlike the set of the same name in BuildDefaultLayouts, this one includes AggCountTotal.
    const std::vector<std::string> weight = {"AggWeightDiagram", "AggPartWeightRight",
                                             "AggCountTotal"};
    const std::vector<std::string> count = {"AggCountDiagram", "AggPartCountRight",
                                            "AggCountTotal"};
    // Stats points to one of the two local lists above. That holds because the table dies with
    // this function and Report receives its own copy of the list.
    struct TEntry {
        std::vector<std::string> DataFields;
        int Depth;
        const std::vector<std::string>* Stats;
        const char* Before;
        std::vector<std::string> From;
    };
    const std::vector<TEntry> entries = {
        {{"WorkTitle", "GroupName", "ShortName", "Mark"},
         2,
         &weight,
         "Mark",
         {"WorkID", "LaunchDate", "LaunchTime", "ArchiveDate", "ArchiveTime", "WorkTitle"}},
        {{"RegTime", "ShortName", "GroupName", "TestName", "Mark"},
         0,
         &weight,
         "Mark",
         {"RegDate", "RegTime"}},
        {{"ShortName", "RegTime", "TestName", "GroupName", "Mark"},
         1,
         &weight,
         "Mark",
         {"SID", "ShortName", "LastName", "FirstName", "MiddleName", "UserName"}},
        {{"TestName", "Code", "SectionName", "Title"},
         1,
         &count,
         "Title",
         {"Code", "Title", "TestName", "TestID"}},
        {{"TestName", "SectionName", "Code", "Title"}, 2, &count, "Title", {"SectionName"}},
        {{"GroupName", "WorkTitle", "ShortName", "Mark"},
         2,
         &weight,
         "Mark",
         {"GroupName", "GroupSID"}},
        {{"Ordinal"}, 0, &count, "", {"Ordinal"}},
        {{"Weight", "TestName", "Code", "SectionName", "Title"}, 2, &count, "Title", {"Weight"}},
        {{"TypeLabel", "TestName", "Code", "SectionName", "Title"},
         2,
         &count,
         "Title",
         {"TypeLabel"}},
        {{"Banned", "RegTime", "ShortName", "GroupName", "TestName", "Mark"},
         1,
         &weight,
         "Mark",
         {"Banned"}},
        {{"RegIP", "RegTime", "ShortName", "GroupName", "TestName", "Mark"},
         1,
         &weight,
         "Mark",
         {"RegIP"}},
        {{"Mark", "RegTime", "ShortName", "GroupName", "TestName"}, 1, &weight, "", {"Mark"}},
    };
    TDrillDownLayouts result;
    for (const TEntry& e : entries) {
        // Taken before the push, so it is the index the new layout is about to get: the first
        // entry's fields map to 0, and RegDate and RegTime of the second to 1.
        const int index = static_cast<int>(result.Layouts.size());
        result.Layouts.push_back(Report("", true, e.DataFields, e.Depth, *e.Stats, e.Before));
        for (const std::string& field : e.From)
            result.Map.emplace_back(field, index);
    }
    return result;
}

// Scans in order and returns the first match. The layout remains owned by Layouts, so the pointer
// must not be used after this object is gone.
const TReportArchiveProcessorLayout* TDrillDownLayouts::Find(const std::string& fieldName) const
{
    for (const auto& [name, index] : Map)
        if (AnsiSameText(name, fieldName))
            return Layouts[static_cast<size_t>(index)].get();
    return nullptr;
}

// Worked example: {GroupName} with depth 0 keeps GroupName and gets depth 1; WorkTitle and
// ShortName are added as levels, giving depth 3; then Ordinal, Code, SectionName and Title follow.
// The result has seven fields, three of them group levels, with Ordinal opening the row and the
// statistics before Code.
std::unique_ptr<TReportArchiveProcessorLayout>
MakeDetailedLayout(const TReportArchiveProcessorLayout& aggregated)
{
    OX_ASSERT(aggregated.Aggregated);
    std::unique_ptr<TArchiveProcessorLayout> copy = aggregated.Clone();
    // The clone has the class of its source, so the downcast holds; release hands the ownership
    // over to the new pointer.
    std::unique_ptr<TReportArchiveProcessorLayout> l(
        static_cast<TReportArchiveProcessorLayout*>(copy.release()));
    l->Aggregated = false;
    l->StatFields = {"Diagram", "PartRight"};
    // Keeps just the fields that tell the aggregated rows apart. In {WorkTitle, GroupName,
    // ShortName, Mark} with depth 2 three fields stay and Mark is dropped.
    const auto keep = static_cast<size_t>(l->GroupingDepth) + 1;
    if (l->DataFields.size() > keep)
        l->DataFields.resize(keep);
    // The field that used to open the row becomes a group level as well, so at this point every
    // kept field is one.
    ++l->GroupingDepth;
    // Each field appended here follows nothing but group levels, so raising the depth by one makes
    // exactly that field a level. This loop must run before the next one, which adds plain
    // columns.
    for (const char* field : {"WorkTitle", "GroupName", "ShortName"})
        if (!Contains(l->DataFields, field)) {
            l->DataFields.push_back(field);
            ++l->GroupingDepth;
        }
    for (const char* field : {"Ordinal", "Code", "SectionName", "Title"})
        if (!Contains(l->DataFields, field))
            l->DataFields.push_back(field);
    // Matters when the kept fields already include all the answer fields: every field would then
    // be a level, and the last one is given back to serve as the row's own column.
    l->GroupingDepth = std::min(l->GroupingDepth, static_cast<int32_t>(l->DataFields.size()) - 1);
    // The statistics go after the row's first column. If that column is also the last field, there
    // is no name to put them before and the string stays empty.
    const auto next = static_cast<size_t>(l->GroupingDepth) + 1;
    l->ShowStatsBeforeField = next < l->DataFields.size() ? l->DataFields[next] : std::string();
    return l;
}

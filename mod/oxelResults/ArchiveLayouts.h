#pragma once
// The layouts of the results viewer's pages: what a report, a result matrix or a correlation
// matrix shows (fields to group by, statistics, axes). Layouts are copied and compared
// through their bags, which leave the display name out; the built-in layouts of the menus
// and the drill-down reports reached from matrix headers are listed here.

#include <memory>
#include <string>
#include <vector>

#include "mod/oxelSystem/StoredObjects.h"

class TArchiveProcessorLayout : public TSolidInterfacedObject, public IStorable {
    OX_CLASS(TArchiveProcessorLayout, TSolidInterfacedObject);

public:
    std::string Name;  // not part of the bag

    virtual std::string EditorClassName() const { return {}; }
    virtual std::string GetDefaultName() const { return "Layout"; }
    virtual int GetImageIndex() const { return -1; }
    // Sets the class's default settings.
    virtual void SetDefaults() {}

    void SaveData(TBagWriter& writer) const override;
    void LoadData(TBagReader& reader) override;

    // A copy without the name.
    std::unique_ptr<TArchiveProcessorLayout> Clone() const;
};

// Copies through the bag; both must be of the same class. The name stays.
void CopyLayout(TArchiveProcessorLayout& dest, const TArchiveProcessorLayout& source);
// Same class and the same bag: names are not compared.
bool SameLayouts(const TArchiveProcessorLayout& a, const TArchiveProcessorLayout& b);
// A new layout of the class with its defaults.
template <class T>
std::unique_ptr<T> CreateDefaultLayout()
{
    auto layout = std::make_unique<T>();
    layout->SetDefaults();
    return layout;
}

class TReportArchiveProcessorLayout : public TArchiveProcessorLayout {
    OX_CLASS(TReportArchiveProcessorLayout, TArchiveProcessorLayout);

public:
    std::vector<std::string> DataFields;
    int32_t GroupingDepth = 0;
    bool Aggregated = false;
    std::vector<std::string> StatFields;
    std::string ShowStatsBeforeField;

    std::string EditorClassName() const override { return "ReportArchiveProcessorLayoutEditor"; }
    std::string GetDefaultName() const override { return "Отчет"; }
    int GetImageIndex() const override { return 0; }
    void SetDefaults() override;
    void SaveData(TBagWriter& writer) const override;
    void LoadData(TBagReader& reader) override;
};

class TResultMatrixArchiveProcessorLayout : public TArchiveProcessorLayout {
    OX_CLASS(TResultMatrixArchiveProcessorLayout, TArchiveProcessorLayout);

public:
    std::string GroupingField;
    std::string ColumnField;
    uint8_t ColumnSummingMode = 1;
    std::string RowField;
    uint8_t RowSummingMode = 1;
    std::string StatField;
    bool RoundStats = true;

    std::string EditorClassName() const override
    {
        return "ResultMatrixArchiveProcessorLayoutEditor";
    }
    std::string GetDefaultName() const override { return "Матрица результатов"; }
    int GetImageIndex() const override { return 4; }
    void SetDefaults() override;
    void SaveData(TBagWriter& writer) const override;
    void LoadData(TBagReader& reader) override;
};

class TCorrMatrixArchiveProcessorLayout : public TArchiveProcessorLayout {
    OX_CLASS(TCorrMatrixArchiveProcessorLayout, TArchiveProcessorLayout);

public:
    std::string ColumnField;
    std::string RowField;
    std::string StatField;
    std::string GroupingField;
    uint8_t RowSummingMode = 1;
    int32_t MinCommonValueCount = 3;
    bool TotalCorrelationsOnly = false;
    bool RoundCoefficients = true;

    std::string EditorClassName() const override
    {
        return "CorrMatrixArchiveProcessorLayoutEditor";
    }
    std::string GetDefaultName() const override { return "Корреляционная матрица"; }
    int GetImageIndex() const override { return 5; }
    void SetDefaults() override;
    void SaveData(TBagWriter& writer) const override;
    void LoadData(TBagReader& reader) override;
};

// The 14 reports, 3 result matrices and 3 correlation matrices of the viewer's menus, in
// menu order, each named.
std::vector<std::unique_ptr<TArchiveProcessorLayout>> BuildDefaultLayouts();

// The twelve unnamed aggregated reports a matrix header leads to, and which catalog field
// leads to which.
struct TDrillDownLayouts {
    std::vector<std::unique_ptr<TReportArchiveProcessorLayout>> Layouts;
    std::vector<std::pair<std::string, int>> Map;  // field name -> index in Layouts

    // Case-insensitive; null for a field without a drill-down.
    const TReportArchiveProcessorLayout* Find(const std::string& fieldName) const;
};
TDrillDownLayouts BuildDrillDownLayouts();

// A layout of the rows behind an aggregated report's rows: every field of the aggregated row
// a group level, then the work, group and respondent, then the answer's own fields.
std::unique_ptr<TReportArchiveProcessorLayout>
MakeDetailedLayout(const TReportArchiveProcessorLayout& aggregated);

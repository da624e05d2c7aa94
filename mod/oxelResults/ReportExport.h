#pragma once
// The spreadsheet export of a report view: the active view's fields in display order, one
// row per record (groups flattened) under a header row on a sheet named after the report,
// written as an .xlsx file into a new folder of the user's cache and opened with the desktop's
// program for spreadsheets. The
// windows derive their exporters and supply the numbers, the questions and the opening.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tech/reportview/ReportView.h"

// The size a spreadsheet sheet is limited to.
inline constexpr int kExcelMaxColumns = 256;
inline constexpr int kExcelMaxRows = 65536;

// Asks about cutting an oversized table; rows count the header row. False when the user
// declines either question (the export then ends without a message).
bool CheckExcelLimits(int& rows, int& columns,
                      const std::function<bool(const std::string& question)>& confirm);

class TReportViewExcelExporter {
public:
    explicit TReportViewExcelExporter(const TReportView& view) : view_(view) {}
    virtual ~TReportViewExcelExporter() = default;
    TReportViewExcelExporter(const TReportViewExcelExporter&) = delete;
    TReportViewExcelExporter& operator=(const TReportViewExcelExporter&) = delete;

    // Exports the active view without the excluded fields into a new file named after the
    // title; returns its path, or an empty string when a limit question was declined.
    std::string Export(const std::vector<int>& excludedFields, const std::string& title);
    // Writes the file only, its sheet named after the title; rows and columns as cut by
    // CheckExcelLimits.
    void WriteWorkbook(const std::string& path, const std::vector<int>& fields, int rows,
                       const std::string& title) const;
    // The fields Export would write.
    std::vector<int> ExportedFields(const std::vector<int>& excludedFields) const;

    const TReportView& View() const { return view_; }

protected:
    // Numeric value of a field; negative or not a number is written as an empty cell.
    virtual double GetFieldAsFloat(TReportRecord record, int field) const = 0;
    // Pixel width of "0" in the window's font: field widths divided by it give column widths.
    virtual int GetCharWidth() const = 0;
    virtual bool IsNumericField(int field) const = 0;
    virtual bool IsIntegerField(int field) const = 0;
    // "Слишком большая таблица" with Yes and No.
    virtual bool ConfirmLimit(const std::string& question) = 0;
    // Hands the file to the user (opens it with the desktop's program, or lets him keep a
    // copy); false when that fails.
    virtual bool OpenFile(const std::string& path) = 0;

private:
    const TReportView& view_;
};

// A matrix as a sheet: the header row from A1 (the corner cell first) and the header column
// from A2, trimmed texts formatted as headers, then the values from B2 (NaN an empty cell)
// with the format "0" or "0.00". Column A is firstColumnWidth characters wide.
struct TMatrixSheet {
    std::string Title;  // names the sheet
    std::vector<std::string> HeaderRow;
    std::vector<std::string> HeaderColumn;
    std::vector<std::vector<double>> Values;  // [row][column]
    bool Integer = false;
    double FirstColumnWidth = 0;
};
void WriteMatrixWorkbook(const std::string& path, const TMatrixSheet& matrix);

// A new folder of its own under the user's cache folder for one exported file.
std::string MakeExportFolder();
// The path of an exported workbook named after title: in a new export folder, the title cut
// to 100 characters and made a valid file name, with ".xlsx".
std::string ExportFilePath(const std::string& title);
// Removes the export folders older than maxAgeSeconds: they hold students' names and marks.
// Errors are ignored (another run may be removing them too).
void RemoveOldExports(int64_t maxAgeSeconds = 24 * 60 * 60);

// A sheet's name for a title: characters a sheet's name may not hold ([]:*?/\ and controls)
// as spaces, no apostrophe at either end, at most 31 characters; "Отчёт" when nothing is left.
std::string SpreadsheetSheetName(std::string_view title);

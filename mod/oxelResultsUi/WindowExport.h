#pragma once
// The spreadsheet export of a window's report view: the limit questions as message boxes of
// the window, column widths measured in its font, and the file opened with the desktop's
// program for spreadsheets, or, where the desktop has none, saved where the user chooses
// (the seams of tech/ui replace both in tests).

#include <QPointer>
#include <QWidget>

#include "mod/oxelResults/ReportExport.h"

// Opens an exported file with the desktop's program for spreadsheets; where there is none,
// offers to save it ("<report>.xlsx" proposed in the home folder) and moves it there.
void HandOverSpreadsheet(QWidget* window, const std::string& path);

class TWindowExcelExporter : public TReportViewExcelExporter {
public:
    TWindowExcelExporter(const TReportView& view, QWidget& window)
        : TReportViewExcelExporter(view), window_(&window)
    {}

protected:
    int GetCharWidth() const override;
    bool ConfirmLimit(const std::string& question) override;
    bool OpenFile(const std::string& path) override;

private:
    QPointer<QWidget> window_;
};

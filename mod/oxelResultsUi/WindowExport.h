#pragma once
// The spreadsheet export of a window's report view: the limit questions as message boxes of
// the window, column widths measured in its font, and the file opened with the desktop's
// program for spreadsheets (Qt's URL handlers are the seam tests replace).

#include <QPointer>
#include <QWidget>

#include "mod/oxelResults/ReportExport.h"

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

#pragma once
// Printing of a report view: the active view's rows (groups as shown, or every group open),
// all or the selected ones, in columns of the widths ComputePrintWidths gives, with a header
// and footer line per page, shown first in the print preview.

#include <QFont>
#include <functional>
#include <string>
#include <vector>

#include "tech/reportview/ReportView.h"

class QPainter;
class QPrinter;
class QRect;
class QWidget;

struct TPrintPageText {
    std::string Header;  // centred, bold
    std::string FooterLeft;
    std::string FooterRight;
};

struct TReportPrintOptions {
    int Mode = 0;  // 0: groups as shown; 1: every group open
    bool SelectedOnly = false;
    std::string Title;  // the document's name, cut to 200 characters
    std::vector<int> HiddenFields;
    std::function<TPrintPageText(int page, int pageCount)> OnPageText;
    // Owner-drawn cells on paper.
    std::function<void(QPainter& painter, const QRect& cell, TReportRecord record, int field)>
        OnDrawField;
};

class TReportViewPrinter {
public:
    TReportViewPrinter(const TReportView& view, TReportPrintOptions options);

    // What goes to paper, in display order: group captions and records.
    const std::vector<const TReportNode*>& Rows() const { return rows_; }
    const TReportPrintOptions& Options() const { return options_; }
    // Paints every page on the printer (which the caller has set up); returns the page count.
    int Print(QPrinter& printer) const;
    int PageCount(QPrinter& printer) const;

private:
    struct TLayout;
    TLayout Measure(QPrinter& printer) const;

    const TReportView& view_;
    TReportPrintOptions options_;
    std::vector<const TReportNode*> rows_;
    QFont font_;
};

// The print preview "Предварительный просмотр" through the modal dialog seam, on the default
// printer with the program's margins; the user prints from there.
void PreviewReportView(QWidget* parent, const TReportView& view,
                       const TReportPrintOptions& options);

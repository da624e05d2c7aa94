/*
 * Turns a report view into printed pages in two stages: the constructor flattens the node tree
 * into a list of rows, and Print() measures the printer and paints that list page by page. The
 * rows point into the view's tree, so they are usable only while those nodes exist. Measuring is
 * repeated for each run, so other paper changes the page count but not the choice of rows.
 * Everything sits on lines of one height, three of which per page go to the header, the captions
 * and the footer.
 */
#include "tech/reportviewUi/ReportViewPrinter.h"

#include <QAction>
#include <QComboBox>
#include <QGraphicsView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QToolBar>
#include <algorithm>

#include "tech/core/MiscUtils.h"
#include "tech/reportviewUi/ReportViewModel.h"
#include "tech/ui/DialogSeams.h"
#include "tech/ui/FormUtils.h"
#include "tech/ui/PrintUtils.h"

namespace {

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

bool HasSelected(const TReportView& view, const TReportNode& node)
{
    bool found = false;
    // The callback returns nothing and so cannot ask the walk to stop; once a match is found, the
    // remaining records merely skip the selection test.
    TReportView::ForEachRecord(node, [&](TReportRecord r) { found = found || view.IsSelected(r); });
    return found;
}

// Qt's preview leaves its page number, zoom and pages unnamed: a screen reader would read the
// zoom by its value and the others by nothing. The zoom gets a label beside it, which screen
// readers take as its name only as the box's buddy.
void NamePreviewControls(QPrintPreviewDialog& preview)
{
    for (QComboBox* zoom : preview.findChildren<QComboBox*>()) {
        auto* label = new QLabel(QString::fromUtf8("&Масштаб:"), zoom->parentWidget());
        label->setObjectName("lblZoom");
        if (auto* bar = qobject_cast<QToolBar*>(zoom->parentWidget())) {
            // A toolbar inserts a widget before an action, so the action that holds the zoom box
            // has to be found first.
            for (QAction* a : bar->actions())
                if (bar->widgetForAction(a) == zoom) {
                    bar->insertWidget(a, label);
                    break;
                }
        }
        TieLabel(*label, *zoom);
    }
    // The inner edit of an editable combo box has the box as its parent. Skipping it leaves the
    // page number edit.
    for (QLineEdit* edit : preview.findChildren<QLineEdit*>())
        if (!qobject_cast<QComboBox*>(edit->parentWidget()))
            edit->setAccessibleName(QString::fromUtf8("Номер страницы"));
    for (QGraphicsView* pages : preview.findChildren<QGraphicsView*>())
        pages->setAccessibleName(QString::fromUtf8("Страницы"));
}

}  // namespace

// Geometry of one run in printer pixels, with the printable area starting at 0, 0. Columns has one
// entry more than Fields, so column c spans Columns[c] to Columns[c + 1].
struct TReportViewPrinter::TLayout {
    QRect Page;
    std::vector<int> Fields;   // visible fields in column order
    std::vector<int> Columns;  // their x offsets and, last, the right edge
    int RowHeight = 0;
    int RowsPerPage = 1;
    int PageCount = 1;
};

TReportViewPrinter::TReportViewPrinter(const TReportView& view, TReportPrintOptions options)
    : view_(view), options_(std::move(options))
{
    font_.setPointSize(9);
    const TReportViewDef* def = view_.ActiveView();
    // Without groups there is nothing to open, so both modes come to the same and Options()
    // reports 0.
    if (!def || def->GroupCount == 0)
        options_.Mode = 0;
    // Walks depth first and adds a group before its contents, which gives display order. It is a
    // std::function because the lambda has to call itself.
    std::function<void(const TReportNode&)> walk = [&](const TReportNode& node) {
        for (const TReportNode* child : node.Children) {
            if (child->Removed)
                continue;
            if (child->IsRecord()) {
                if (!options_.SelectedOnly || view_.IsSelected(child->Record))
                    rows_.push_back(child);
                continue;
            }
            // A group without a selected record is dropped with its whole subtree, so no caption
            // is printed for it.
            if (options_.SelectedOnly && !HasSelected(view_, *child))
                continue;
            rows_.push_back(child);
            // In mode 0 a collapsed group contributes its caption alone, even when records inside
            // it are selected.
            if (options_.Mode == 1 || child->Expanded)
                walk(*child);
        }
    };
    walk(view_.Root());
}

TReportViewPrinter::TLayout TReportViewPrinter::Measure(QPrinter& printer) const
{
    TLayout layout;
    layout.Page = printer.pageLayout().paintRectPixels(printer.resolution());
    // Only the size matters from here on: a painter's origin is the corner of the printable area
    // unless full-page mode is on.
    layout.Page.moveTo(0, 0);
    const int dpi = printer.resolution();
    // There are 1440 twips to an inch: 4801 pixels at 600 dpi give 4800 * 1440 / 600 = 11520. The
    // pixel held back keeps a line drawn to the right edge on the page.
    const int availableTwips = (layout.Page.width() - 1) * 1440 / std::max(1, dpi);
    const std::vector<int> widths =
        ComputePrintWidths(view_, options_.HiddenFields, availableTwips);
    const TReportViewDef* def = view_.ActiveView();
    int x = 0;
    for (size_t i = 0; i < widths.size(); ++i) {
        // A negative width marks a column that is not printed. It takes no space, but i still
        // counts it, so the other widths stay paired with their fields.
        if (widths[i] < 0)
            continue;
        layout.Fields.push_back(def->Fields[i]);
        layout.Columns.push_back(x);
        // 2880 twips at 600 dpi become 1200 pixels; the division rounds down, so a column can only
        // get narrower.
        x += widths[i] * dpi / 1440;
    }
    layout.Columns.push_back(x);
    const QFontMetrics metrics(font_, &printer);
    layout.RowHeight = metrics.height() * 4 / 3;
    // A header line, the column captions and a footer line besides the rows.
    const int body = layout.Page.height() - 3 * layout.RowHeight;
    // A page 6400 pixels high with rows of 160 leaves 5920 for the body, or 37 rows. At least one
    // row is assumed on very low paper, which also keeps the division below from having a zero
    // divisor.
    layout.RowsPerPage = std::max(1, body / layout.RowHeight);
    // Rounds up: 75 rows at 37 per page give (75 + 36) / 37 = 3 pages. An empty list still gives
    // one page, with header, captions and footer.
    layout.PageCount = std::max<int>(
        1, static_cast<int>((rows_.size() + static_cast<size_t>(layout.RowsPerPage) - 1) /
                            static_cast<size_t>(layout.RowsPerPage)));
    return layout;
}

int TReportViewPrinter::PageCount(QPrinter& printer) const
{
    return Measure(printer).PageCount;
}

int TReportViewPrinter::Print(QPrinter& printer) const
{
    const TLayout layout = Measure(printer);
    QPainter painter;
    SafeBeginDoc(painter, printer);
    painter.setFont(font_);
    painter.setPen(Qt::black);
    const int h = layout.RowHeight;
    const int pad = h / 6;
    // The closing entry in Columns makes column + 1 valid for the last column too. With a pad of
    // 26, a column from 0 to 1200 gives a cell at 26 that is 1148 wide.
    auto cell = [&](int column, int y) {
        return QRect(layout.Columns[static_cast<size_t>(column)] + pad, y,
                     layout.Columns[static_cast<size_t>(column) + 1] -
                         layout.Columns[static_cast<size_t>(column)] - 2 * pad,
                     h);
    };
    const TReportViewDef* def = view_.ActiveView();
    for (int page = 0; page < layout.PageCount; ++page) {
        // The first page is already open when painting starts; asking for a new one there would
        // print a blank sheet.
        if (page > 0)
            printer.newPage();
        // The callback gets page numbers from 1, and the total is known before anything is
        // painted.
        const TPrintPageText text = options_.OnPageText
                                        ? options_.OnPageText(page + 1, layout.PageCount)
                                        : TPrintPageText{};
        QFont bold = font_;
        bold.setBold(true);
        painter.setFont(bold);
        painter.drawText(QRect(0, 0, layout.Page.width(), h), Qt::AlignCenter, Q(text.Header));
        painter.setFont(font_);
        int y = h;
        for (size_t c = 0; c < layout.Fields.size(); ++c) {
            const TReportField& f = view_.Field(layout.Fields[c]);
            painter.drawText(
                cell(static_cast<int>(c), y), ToQtAlignment(f.Alignment),
                painter.fontMetrics().elidedText(Q(f.Caption).trimmed(), Qt::ElideRight,
                                                 cell(static_cast<int>(c), y).width()));
        }
        y += h;
        painter.drawLine(0, y, layout.Columns.back(), y);
        // With 37 rows per page, the second page takes rows 37 to 73. The last page ends at the
        // end of the list.
        const size_t first = static_cast<size_t>(page) * static_cast<size_t>(layout.RowsPerPage);
        const size_t last = std::min(rows_.size(), first + static_cast<size_t>(layout.RowsPerPage));
        for (size_t r = first; r < last; ++r) {
            const TReportNode& node = *rows_[r];
            if (node.IsGroup()) {
                // A caption starts at the column of its group field, or at the left edge if that
                // field is not printed, and may run across all columns to the right.
                const auto column = std::find(layout.Fields.begin(), layout.Fields.end(),
                                              def->Fields[static_cast<size_t>(node.Level)]);
                const int x =
                    column == layout.Fields.end()
                        ? 0
                        : layout.Columns[static_cast<size_t>(column - layout.Fields.begin())];
                QString caption = Q(view_.GetFieldAsString(
                                        node.Record, def->Fields[static_cast<size_t>(node.Level)]))
                                      .trimmed();
                if (def->ShowGroupCounts)
                    caption += QStringLiteral(" (%1)").arg(node.RecordCount);
                painter.setFont(bold);
                painter.drawText(QRect(x + pad, y, layout.Columns.back() - x - pad, h),
                                 Qt::AlignLeft | Qt::AlignVCenter, caption);
                painter.setFont(font_);
            } else {
                for (size_t c = 0; c < layout.Fields.size(); ++c) {
                    const int field = layout.Fields[c];
                    const TReportField& f = view_.Field(field);
                    // The group fields are the first GroupCount entries of the view. They are
                    // matched by field number, since hidden columns shift the printed positions.
                    const auto groupEnd = def->Fields.begin() + def->GroupCount;
                    if (std::find(def->Fields.begin(), groupEnd, field) != groupEnd)
                        continue;  // the group caption above says it
                    const QRect rect = cell(static_cast<int>(c), y);
                    if (f.OwnerDraw && options_.OnDrawField) {
                        // Saving and restoring keeps the handler's pen, font or clipping from
                        // reaching later cells. The cell is already inset at the sides, so only
                        // top and bottom are trimmed.
                        painter.save();
                        options_.OnDrawField(painter, rect.adjusted(0, pad, 0, -pad), node.Record,
                                             field);
                        painter.restore();
                        continue;
                    }
                    painter.drawText(rect, ToQtAlignment(f.Alignment),
                                     painter.fontMetrics().elidedText(
                                         Q(view_.GetFieldAsString(node.Record, field)),
                                         Qt::ElideRight, rect.width()));
                }
            }
            y += h;
            painter.drawLine(0, y, layout.Columns.back(), y);  // horizontal grid lines
        }
        // Measured from the bottom of the page, so the footer keeps its place on a short last
        // page.
        const int footer = layout.Page.height() - h;
        painter.drawText(QRect(0, footer, layout.Page.width(), h), Qt::AlignLeft | Qt::AlignVCenter,
                         Q(text.FooterLeft));
        painter.drawText(QRect(0, footer, layout.Page.width(), h),
                         Qt::AlignRight | Qt::AlignVCenter, Q(text.FooterRight));
    }
    SafeEndDoc(painter);
    return layout.PageCount;
}

void PreviewReportView(QWidget* parent, const TReportView& view, const TReportPrintOptions& options)
{
    // The rows are fixed at this point. The job and the printer are declared before the dialog and
    // so outlive it, which the captured reference below depends on.
    TReportViewPrinter job(view, options);
    QPrinter printer(QPrinter::HighResolution);
    ApplyPrintMargins(printer);
    printer.setDocName(Q(TruncateWithEllipsis(options.Title, 200)));
    QPrintPreviewDialog preview(&printer, parent);
    preview.setObjectName(QStringLiteral("dlgPrintPreview"));
    preview.setWindowTitle(QString::fromUtf8("Предварительный просмотр"));
    NamePreviewControls(preview);
    // The dialog asks for painting again whenever its page setup changes, and each request
    // measures and paints the whole document anew.
    QObject::connect(&preview, &QPrintPreviewDialog::paintRequested, &preview,
                     [&job](QPrinter* p) { job.Print(*p); });
    TModalDialog::Exec(preview);
}

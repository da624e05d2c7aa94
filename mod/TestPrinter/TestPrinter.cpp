/*
 * Turns a test into recorded pages and prints them after a preview. RenderTestToPages builds the
 * test's package, transforms it to HTML and gives both to RenderHtmlToPages, which lays the HTML
 * out with QTextDocument and records each sheet as a QPicture. PrintTest shows these pages, and
 * once the user accepts, PrintPages replays the same recordings on the printer, so the preview and
 * the paper share one layout. Sizes are in the recording device's pixels until PrintPages scales
 * them to the printer.
 */
#include "mod/TestPrinter/TestPrinter.h"

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <QTextDocument>
#include <QUrl>

#include "mod/TestPrinter/PrintPreviewForm.h"
#include "mod/oxelBase/CommandBases.h"
#include "mod/oxelBase/OxTest.h"
#include "mod/oxelHtmlExporter/HtmlExporter.h"
#include "tech/core/DateUtils.h"
#include "tech/core/Exceptions.h"
#include "tech/core/Log.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/Utf8.h"
#include "tech/ui/FormUtils.h"
#include "tech/ui/ListUtils.h"
#include "tech/ui/PrintUtils.h"
#include "tech/zip/ZipReader.h"

namespace {

// Image sources in the HTML are opened as entry names by LoadImage, so this folder must match the
// one inside the package.
constexpr char kImagesFolder[] = "images";
constexpr int kMaxTitleLength = 200;

// The index just past the block that opens at the first "{" from start; npos when unbalanced.
size_t BlockEnd(const std::string& s, size_t start)
{
    size_t i = s.find('{', start);
    int depth = 0;
    // Counts nesting: in "{ .a { } }" the depth runs 1, 2, 1, 0 and the last brace ends the block.
    // With no "{" at all, i is npos and the loop does not run.
    for (; i < s.size(); ++i) {
        if (s[i] == '{')
            ++depth;
        else if (s[i] == '}' && --depth == 0)
            return i + 1;
    }
    return std::string::npos;
}

// Hands the renderer the package's pictures; the first failure is kept for after the layout,
// since it may not leave through Qt.
class TPrintHelper : public QTextDocument {
public:
    explicit TPrintHelper(TStream& package) : zip_(package) {}

    // Raises the kept message as a new Exception, so the type of the first failure is lost. Call
    // it once Qt's layout code has returned.
    void Check() const
    {
        if (!error_.empty())
            throw Exception(error_);
    }

protected:
    // Qt calls this during layout for each resource it needs. A failed picture yields an empty
    // value so that the layout can finish; resources other than images go to the base class.
    QVariant loadResource(int type, const QUrl& name) override
    {
        if (type != QTextDocument::ImageResource)
            return QTextDocument::loadResource(type, name);
        try {
            return QVariant(LoadImage(name.toString().toStdString()));
        } catch (const std::exception& e) {
            if (error_.empty())
                error_ = e.what();
            return {};
        }
    }

private:
    QImage LoadImage(const std::string& source)
    {
        const char* format = EndsWithText(source, ".png")   ? "PNG"
                             : EndsWithText(source, ".jpg") ? "JPEG"
                                                            : nullptr;
        // Refused by name before the package is touched, so the message does not depend on whether
        // the entry exists.
        if (format == nullptr)
            throw Exception(Format("File \"%s\" has unknown format.", source.c_str()));
        zip_.OpenEntry(source);
        // The whole entry is read into memory first, so it can be closed before the picture is
        // decoded.
        const std::string bytes = ReadStreamTailBuffered(zip_.GetEntryStream());
        zip_.CloseEntry();
        const QImage image = QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()),
                                              static_cast<int>(bytes.size()), format);
        return ConvertPngToBitmap(image);
    }

    static bool EndsWithText(const std::string& s, std::string_view suffix)
    {
        // The size check comes first because the subtraction would wrap round for a name shorter
        // than the suffix.
        return s.size() >= suffix.size() &&
               AnsiSameText(std::string_view(s).substr(s.size() - suffix.size()), suffix);
    }

    TZipReader zip_;
    // Empty as long as no picture has failed; later failures do not replace the first.
    std::string error_;
};

// A small document laid out for the pages' device at the content's width.
void LayOut(QTextDocument& document, QPaintDevice& device, const QString& html, qreal width)
{
    // The device is set before the HTML so that fonts are measured at its resolution. Afterwards
    // the document's size gives the height the text takes at this width.
    document.documentLayout()->setPaintDevice(&device);
    document.setDocumentMargin(0);
    document.setHtml(html);
    document.setTextWidth(width);
}

// Paper is white whatever the desktop's palette: text without a colour of its own is black.
void DrawOnPaper(QTextDocument& document, QPainter& painter, const QRectF& clip)
{
    // The context's clip lets the layout skip blocks outside the strip, while the painter's clip
    // cuts off whatever crosses its edge.
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette.setColor(QPalette::Text, Qt::black);
    context.clip = clip;
    painter.save();
    painter.setClipRect(clip);
    document.documentLayout()->draw(&painter, context);
    painter.restore();
}

}  // namespace

std::string PrepareHtmlForPrinting(const std::string& html)
{
    const size_t styleStart = html.find("<style");
    // When "<style" is missing, this search starts at npos and also finds nothing, so the HTML is
    // returned unchanged.
    const size_t styleEnd = html.find("</style>", styleStart);
    if (styleStart == std::string::npos || styleEnd == std::string::npos)
        return html;
    // Ends just before "</style>", so comments and text in the body are never touched.
    std::string style = html.substr(styleStart, styleEnd - styleStart);
    for (const char* mark : {"<!--", "-->"}) {
        const size_t at = style.find(mark);
        if (at != std::string::npos)
            style.erase(at, std::strlen(mark));
    }
    const size_t screen = style.find("@media screen");
    if (screen != std::string::npos) {
        const size_t end = BlockEnd(style, screen);
        // An unbalanced block is erased through to the end of the style.
        style.erase(screen, end == std::string::npos ? std::string::npos : end - screen);
    }
    // Renamed only after the old screen block is gone; the other way round, the search for "@media
    // screen" could hit the renamed block and erase it.
    const size_t print = style.find("@media print");
    if (print != std::string::npos)
        style.replace(print, std::strlen("@media print"), "@media screen");
    return html.substr(0, styleStart) + style + html.substr(styleEnd);
}

QString PrintHeaderHtml(const std::string& title)
{
    return QString::fromStdString(
        Format("<html><body style=\"margin-bottom: 2em; background-color: #FFFFFF; "
               "font: Arial 12pt\">%s</body></html>",
               EscapeHtml(title).c_str()));
}

QString PrintFooterHtml(TDateTime time, int page, int pageCount)
{
    // The doubled percent signs come out of Format as one, giving a width of 100%.
    return QString::fromStdString(
        Format("<html><body style=\"margin-top: 2em; background-color: #FFFFFF; font: Arial "
               "12pt\"><table width=\"100%%\" cellpadding=\"0\" cellspacing=\"0\"><tr><td>%s"
               "</td><td align=\"right\">Стр. %d из %d</td></tr></table></body></html>",
               EscapeHtml(FormatDateTime("d-mmm-yyyy hh:nn", time)).c_str(), page, pageCount));
}

std::unique_ptr<TPrintedPages> RenderHtmlToPages(const std::string& html, TStream& package,
                                                 const std::string& title, TDateTime time,
                                                 const QPageLayout& layout)
{
    // Nothing is drawn on this picture; it only supplies the resolution and font metrics that the
    // recorded pages will have.
    QPicture device;
    auto pages = std::make_unique<TPrintedPages>();
    pages->DpiX = device.logicalDpiX();
    pages->DpiY = device.logicalDpiY();
    const QRectF full = layout.fullRectPoints();
    const QRectF paint = layout.paintRectPoints();
    // Points are 1/72 inch: at 96 dpi a sheet 595 points high becomes 793.33 and is rounded to 793
    // pixels.
    const qreal sx = pages->DpiX / 72.0;
    const qreal sy = pages->DpiY / 72.0;
    pages->PageSize = QSize(qRound(full.width() * sx), qRound(full.height() * sy));
    const QPointF origin(paint.left() * sx, paint.top() * sy);
    const qreal width = paint.width() * sx;
    const qreal height = paint.height() * sy;

    QTextDocument header;
    LayOut(header, device, PrintHeaderHtml(title), width);
    QTextDocument footer;
    // Laid out as page 1 of 1 just to learn its height. The real page count depends on the body's
    // height, which in turn depends on the footer's.
    LayOut(footer, device, PrintFooterHtml(time, 1, 1), width);
    const qreal headerHeight = header.size().height();
    // A very long name must still leave room for the test itself.
    const qreal bodyHeight = std::max(height - headerHeight - footer.size().height(), height / 4);

    package.Seek(0, 0);
    TPrintHelper body(package);
    body.documentLayout()->setPaintDevice(&device);
    body.setHtml(QString::fromStdString(PrepareHtmlForPrinting(html)));
    // Setting a page size makes the document break itself into strips of bodyHeight.
    body.setPageSize(QSizeF(width, bodyHeight));
    const int count = body.pageCount();
    // Counting the pages has laid out the body and asked for its pictures, so a bad picture stops
    // the work before any page is recorded.
    body.Check();

    for (int i = 0; i < count; ++i) {
        QPicture& picture = pages->Pages.emplace_back();
        QPainter painter(&picture);
        painter.translate(origin);
        DrawOnPaper(header, painter, QRectF(QPointF(0, 0), header.size()));
        painter.save();
        // Moves strip i up to just below the header. With a header of 30 and a body of 500, page
        // index 2 shifts by 30 - 1000 = -970, so the strip starting at 1000 lands at 30.
        painter.translate(0, headerHeight - i * bodyHeight);
        DrawOnPaper(body, painter, QRectF(0, i * bodyHeight, width, bodyHeight));
        painter.restore();
        // Laid out again with the real numbers and placed by its own height, so its lower edge
        // meets the bottom margin.
        LayOut(footer, device, PrintFooterHtml(time, i + 1, count), width);
        painter.translate(0, height - footer.size().height());
        DrawOnPaper(footer, painter, QRectF(QPointF(0, 0), footer.size()));
        // The recording must end before the picture is changed, and before the next emplace_back
        // may move the pictures in the vector.
        painter.end();
        picture.setBoundingRect(QRect(QPoint(0, 0), pages->PageSize));
    }
    // Reports a picture that was first asked for while drawing.
    body.Check();
    return pages;
}

QPageLayout DefaultPrintLayout()
{
    // Created only to read the default printer's page layout; no job is started.
    QPrinter printer(QPrinter::HighResolution);
    ApplyPrintMargins(printer);
    return printer.pageLayout();
}

std::unique_ptr<TPrintedPages> RenderTestToPages(const ToxTestDocument& document)
{
    const TWaitCursor wait;
    const QPageLayout layout = DefaultPrintLayout();
    // Used twice: as the source of the HTML and then of the pictures, so it must live until the
    // pages are rendered.
    TFastMemoryStream package;
    BuildTestPackage(document, package);
    const std::string title = document.Test().Name;
    TFastMemoryStream html;
    TransformTestPackageToHtml(package, html, title, kImagesFolder);
    return RenderHtmlToPages(html.ToString(), package, title, LocalNow(), layout);
}

void PrintPages(const TPrintedPages& pages, QPrinter& printer, const std::string& title)
{
    printer.setDocName(QString::fromStdString(TruncateWithEllipsis(title, kMaxTitleLength)));
    QPainter painter;
    // Outside the try block, so a job that failed to begin is not ended; after this point each way
    // out goes through SafeEndDoc.
    SafeBeginDoc(painter, printer);
    try {
        const TWaitCursor wait;
        // The pictures cover the whole sheet; the painter starts inside the margins.
        const QRect paint = printer.pageLayout().paintRectPixels(printer.resolution());
        // A printer at 1200 dpi and pages at 96 dpi give a factor of 12.5.
        const qreal sx = static_cast<qreal>(printer.logicalDpiX()) / pages.DpiX;
        const qreal sy = static_cast<qreal>(printer.logicalDpiY()) / pages.DpiY;
        for (int i = 0; i < pages.PageCount(); ++i) {
            // A new sheet is started only between pages, since the job already begins on its first
            // one.
            if (i > 0)
                printer.newPage();
            painter.save();
            // Comes before the scaling because the margin offset is in printer pixels.
            painter.translate(-paint.topLeft());
            painter.scale(sx, sy);
            painter.drawPicture(0, 0, pages.Pages[static_cast<size_t>(i)]);
            painter.restore();
        }
    } catch (...) {
        SafeEndDoc(painter);
        throw;
    }
    SafeEndDoc(painter);
}

void PrintTest(const ToxTestDocument& document)
{
    const std::unique_ptr<TPrintedPages> pages = RenderTestToPages(document);
    const std::string title = document.Test().Name;
    // The preview appears even when there are no pages; the printer is created only after the user
    // has accepted and there is something to print.
    if (!TPrintPreviewForm::Execute(*pages, title) || pages->PageCount() == 0)
        return;
    QPrinter printer(QPrinter::HighResolution);
    PrintPages(*pages, printer, title);
}

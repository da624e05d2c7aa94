#pragma once
// Printing a test as its web page shows it: the page of the test's package (the HTML export's
// stylesheet) laid out on paper pages by QTextDocument, each page recorded as a QPicture with
// the test's name above and the date and page number below.

#include <QPicture>
#include <QSize>
#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "tech/core/Streams.h"

class QPageLayout;
class QPrinter;
class TStream;
class ToxTestDocument;

// Recorded pages: each covers the whole sheet, margins included, at Dpi pixels per inch.
struct TPrintedPages {
    std::vector<QPicture> Pages;
    QSize PageSize;  // pixels
    int DpiX = 96;
    int DpiY = 96;
    int PageCount() const { return static_cast<int>(Pages.size()); }
};

// The page's style as Qt takes it: Qt skips rules inside an HTML comment and applies only the
// "@media screen" block, so the comment marks go, the screen block goes and the print block
// takes its place.
std::string PrepareHtmlForPrinting(const std::string& html);

// The HTML of a page's header and footer.
QString PrintHeaderHtml(const std::string& title);
QString PrintFooterHtml(TDateTime time, int page, int pageCount);

// The page of the package (HTML from TransformTestPackageToHtml with the image folder "images")
// on pages of layout; pictures come from the package's entries, PNG or JPEG, drawn on white.
// Raises "File "%s" has unknown format." for a picture of another kind.
std::unique_ptr<TPrintedPages> RenderHtmlToPages(const std::string& html, TStream& package,
                                                 const std::string& title, TDateTime time,
                                                 const QPageLayout& layout);

// The default printer's page layout with the program's margins.
QPageLayout DefaultPrintLayout();

// The test's package, its page and the pages on the default printer's layout, stamped now.
std::unique_ptr<TPrintedPages> RenderTestToPages(const ToxTestDocument& document);

// Draws the pages on the printer as one job named after the title (at most 200 characters).
void PrintPages(const TPrintedPages& pages, QPrinter& printer, const std::string& title);

// The pages in the preview; printed on the default printer when the user confirms.
void PrintTest(const ToxTestDocument& document);

// Printing a test: the style Qt is given, the header and footer, the pages of a real
// rendering, a PDF print of them, and the preview's tables and window.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>

#include "mod/TestPrinter/PrintCommand.h"
#include "mod/TestPrinter/PrintPreviewForm.h"
#include "mod/TestPrinter/TestPrinter.h"
#include "mod/kvz/tests/KvzKit.h"
#include "mod/oxelBase/CommandBases.h"
#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/TestQuestion.h"
#include "mod/oxelHtmlExporter/HtmlExporter.h"
#include "tech/core/DateUtils.h"
#include "tech/core/Streams.h"
#include "tech/core/SysUtils.h"
#include "tech/ui/DialogSeams.h"
#include "testing/ExceptionMessage.h"
#include "testing/TempDir.h"
#include "testing/UiTestEnvironment.h"
#include "testing/WindowChecks.h"

namespace {

// 13 December 2026, 09:05.
constexpr TDateTime kTime = 46369 + (9 * 60 + 5) / 1440.0;

// A small sheet with 15 mm margins, so that a few short questions are enough to fill more than one
// page.
QPageLayout A5()
{
    return QPageLayout(QPageSize(QPageSize::A5), QPageLayout::Portrait, QMarginsF(15, 15, 15, 15),
                       QPageLayout::Millimeter);
}

// The name contains "<", ">" and "&", so rendering any of these documents also puts a title
// through the HTML escaping. Each question is one short numbered line, which makes the length grow
// evenly with count.
std::unique_ptr<ToxTestDocument> Questions(int count)
{
    std::unique_ptr<ToxTestDocument> document = ToxTestDocument::CreateNew();
    document->Test().Name = "Печать <1> & 2";
    for (int i = 0; i < count; ++i) {
        auto& question = static_cast<TTestQuestion&>(
            document->Test().GetSection().AddQuestion(std::make_unique<TTestQuestion>()));
        kvzkit::AddText(question.GetQuestion(), "Вопрос номер " + std::to_string(i + 1));
    }
    return document;
}

// Takes the same steps as RenderTestToPages, but with a fixed time and a given layout, so the
// result does not depend on the clock or the default printer.
std::unique_ptr<TPrintedPages> Render(const ToxTestDocument& document, const QPageLayout& layout)
{
    TFastMemoryStream package;
    BuildTestPackage(document, package);
    TFastMemoryStream html;
    TransformTestPackageToHtml(package, html, document.Test().Name, "images");
    return RenderHtmlToPages(html.ToString(), package, document.Test().Name, kTime, layout);
}

// Counts the page objects in the PDF's plain text. The search text is also the start of "/Type
// /Pages", the node that groups pages, so those hits are compared over 12 characters and left out.
int PdfPageCount(const std::string& pdf)
{
    int count = 0;
    for (size_t at = pdf.find("/Type /Page"); at != std::string::npos;
         at = pdf.find("/Type /Page", at + 1))
        if (pdf.compare(at, 12, "/Type /Pages") != 0)
            ++count;
    return count;
}

// Used by the cases that render pages or open the preview window.
class TestPrinterTest : public TUiTest {};

// The screen block holds two nested rules, so the cut must end at the block's own closing brace
// and not at the first one. The rule after the print block and the comment in the body must both
// survive.
TEST(PrintStyleTest, CommentGoesAndPrintRulesReplaceScreenRules)
{
    const std::string html = "<html><head><style type=\"text/css\">\n<!--\nbody { color: black }\n"
                             "@media screen {\n  .a { background: #D3D3D3 }\n  .b { x: y }\n}\n"
                             "@media print {\n  .a { border-top: 1px solid black }\n}\n.c { }\n"
                             "-->\n</style></head><body><!-- kept --></body></html>";
    // Only the marks and the block are cut, so the line breaks around them stay behind as empty
    // lines.
    EXPECT_EQ(PrepareHtmlForPrinting(html),
              "<html><head><style type=\"text/css\">\n\nbody { color: black }\n\n"
              "@media screen {\n  .a { border-top: 1px solid black }\n}\n.c { }\n"
              "\n</style></head><body><!-- kept --></body></html>");
    // Without a style element the HTML comes back as it was.
    EXPECT_EQ(PrepareHtmlForPrinting("<html><body>без стиля</body></html>"),
              "<html><body>без стиля</body></html>");
}

TEST(PrintStyleTest, HeaderEscapesNameAndFooterCountsPages)
{
    QTextDocument header;
    header.setHtml(PrintHeaderHtml("Тест <1> & 2"));
    // Reading the HTML back as plain text gives the name again only if its special characters were
    // escaped.
    EXPECT_EQ(header.toPlainText(), QString::fromUtf8("Тест <1> & 2"));
    QTextDocument footer;
    footer.setHtml(PrintFooterHtml(kTime, 2, 3));
    // simplified turns the break between the two table cells into a single space. The month's name
    // is asked for instead of written out, so the test does not fix its language.
    EXPECT_EQ(footer.toPlainText().simplified().toStdString(),
              "13-" + GetShortMonthName(12) + "-2026 09:05 Стр. 2 из 3");
}

TEST_F(TestPrinterTest, PagesOfOneAndOfManyQuestionsPrintToPdf)
{
    // The temporary document may go after this line, as the pages are recordings and no longer
    // need it.
    const std::unique_ptr<TPrintedPages> one = Render(*Questions(1), A5());
    EXPECT_EQ(one->PageCount(), 1);
    const std::unique_ptr<TPrintedPages> many = Render(*Questions(14), A5());
    // Stops the test here on a wrong count, since the size and PDF checks below use these pages.
    ASSERT_EQ(many->PageCount(), 2);
    // A5 is 420 x 595 points.
    EXPECT_EQ(many->PageSize,
              QSize(qRound(420 / 72.0 * many->DpiX), qRound(595 / 72.0 * many->DpiY)));

    TTempDir dir;
    QPrinter printer(QPrinter::HighResolution);
    // Printing to a file exercises PrintPages without a real printer.
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(dir / "test.pdf"));
    // A title of 300 characters is over the limit of 200, and the shortened name must be exactly
    // 200 long.
    PrintPages(*many, printer, std::string(300, 'x'));
    EXPECT_EQ(printer.docName().size(), 200);
    const std::string pdf = kvzkit::ReadFile(dir / "test.pdf");
    EXPECT_EQ(pdf.substr(0, 5), "%PDF-");
    // Two recorded pages must give two PDF pages, with no blank one before or after them.
    EXPECT_EQ(PdfPageCount(pdf), 2);
}

TEST_F(TestPrinterTest, PicturesComeFromThePackageAsBitmapsOrFailByName)
{
    const std::unique_ptr<ToxTestDocument> full = kvzkit::MakeFullDocument();
    // Rendering checks for failed pictures itself, so a picture in this document that could not be
    // loaded would end the test with an exception.
    EXPECT_GE(Render(*full, A5())->PageCount(), 2);

    const std::string archive = kvzkit::Save(*kvzkit::MakeEmptyDocument(), 3);
    TFastStringStream package(kvzkit::WithTestXml(archive, "<oxelTest/>"));
    // The kind is judged by the name's ending before any entry is opened, so the error is the same
    // whether or not the archive holds this file.
    const std::string html = "<html><body><img src=\"images/1.gif\"></body></html>";
    // The failure happens inside Qt's layout, where it is held back; this shows that it still
    // reaches the caller with its message.
    EXPECT_EQ(MessageOf([&] { RenderHtmlToPages(html, package, "t", kTime, A5()); }),
              "File \"images/1.gif\" has unknown format.");
}

TEST(PreviewTablesTest, ZoomEntriesSizesAndButtons)
{
    EXPECT_EQ(PreviewZoomEntries()[kPreviewInitialZoom], std::string("50%"));
    const std::pair<const char*, double> zooms[] = {{"10%", 0.1}, {"88%", 0.88}, {"1600%", 16}};
    for (const auto& [entry, factor] : zooms)
        EXPECT_DOUBLE_EQ(ParseZoomEntry(entry), factor);
    EXPECT_EQ(NextZoomIndex(2, true), 3);
    EXPECT_EQ(NextZoomIndex(2, false), 1);
    EXPECT_EQ(NextZoomIndex(0, false), 0);
    // Index 11 is the last of the 12 entries, so stepping up stays there.
    EXPECT_EQ(NextZoomIndex(11, true), 11);

    // 1.5 and 2.5 go to the even neighbour.
    EXPECT_EQ(PreviewPanelSize({3, 5}, 1, 1, 0.5), QSize(2, 2));
    // Different scales for the two axes show that they are not mixed up: 4960 * 0.5 * 0.5 = 1240
    // and 7016 * 0.25 * 0.5 = 877.
    EXPECT_EQ(PreviewPanelSize({4960, 7016}, 0.5, 0.25, 0.5), QSize(1240, 877));

    struct TCase {
        int Page, Count;
        TPreviewButtons States;
    };
    // Covers no pages, a single page, and the first, middle and last of three. Printing is
    // possible whenever there is at least one page.
    const TCase cases[] = {
        {0, 0, {false, false, false, false, false}}, {1, 1, {false, false, false, false, true}},
        {1, 3, {false, false, true, true, true}},    {2, 3, {true, true, true, true, true}},
        {3, 3, {true, true, false, false, true}},
    };
    // The page and count are added to the message because the failing row could not be told from
    // the line alone.
    for (const TCase& c : cases)
        EXPECT_EQ(PreviewButtonStates(c.Page, c.Count), c.States) << c.Page << "/" << c.Count;
    EXPECT_EQ(PreviewPageText(2, 5), "Стр. 2 из 5");
}

// Walks the zoom from its starting entry of 50% up to 75% and back by clicks, then jumps to the
// last entry, where a further click must change nothing. After that it turns the pages by button
// and by key.
TEST_F(TestPrinterTest, PreviewZoomsByClicksAndKeepsToItsEnds)
{
    const std::unique_ptr<TPrintedPages> pages = Render(*Questions(14), A5());
    TPrintPreviewForm form(*pages, "Тест");
    form.show();
    EXPECT_EQ(form.windowTitle(), QString::fromUtf8("Тест - Предварительный просмотр"));
    EXPECT_EQ(form.CurrentPage(), 1);
    EXPECT_DOUBLE_EQ(form.Zoom(), 0.5);
    auto* page = form.findChild<QWidget*>("pbxMain");
    QTest::mouseClick(page, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(form.Zoom(), 0.75);
    QTest::mouseClick(page, Qt::RightButton);
    EXPECT_DOUBLE_EQ(form.Zoom(), 0.5);
    // Selecting an entry in code runs the same change handler as a choice by the user, so the
    // form's factor becomes 16.
    form.findChild<QComboBox*>("cbxZoom")->setCurrentIndex(11);
    QTest::mouseClick(page, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(form.Zoom(), 16);

    auto* label = form.findChild<QLabel*>("lblPageNumber");
    EXPECT_EQ(label->text(), QString::fromUtf8("Стр. 1 из 2"));
    form.findChild<QToolButton*>("btnLast")->click();
    EXPECT_EQ(label->text(), QString::fromUtf8("Стр. 2 из 2"));
    // On the last page only the buttons leading back stay enabled.
    EXPECT_FALSE(form.findChild<QToolButton*>("btnNext")->isEnabled());
    EXPECT_TRUE(form.findChild<QToolButton*>("btnFirst")->isEnabled());
    // The keys turn the pages too, while the page keeps the focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    // The keys go to whichever widget holds the focus, as real typing would, so this also shows
    // that the button clicked above did not take the keyboard away from the page.
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    auto shows = [&](const char* text) {  // a button's key clicks it after a moment
        // Waits up to two seconds for the label to change, and returns as soon as it does.
        return QTest::qWaitFor([&] { return label->text() == QString::fromUtf8(text); }, 2000);
    };
    // Ctrl+PageUp goes back from page 2 to page 1, so the Ctrl+End below has a page to move to.
    QTest::keyClick(focus, Qt::Key_PageUp, Qt::ControlModifier);
    EXPECT_TRUE(shows("Стр. 1 из 2"));
    QTest::keyClick(focus, Qt::Key_End, Qt::ControlModifier);
    EXPECT_TRUE(shows("Стр. 2 из 2"));
}

TEST_F(TestPrinterTest, OnePageOrNoneAndTheUsersChoice)
{
    const std::unique_ptr<TPrintedPages> one = Render(*Questions(1), A5());
    {
        TPrintPreviewForm form(*one, "");
        // An empty title leaves the caption alone, without the separating dash.
        EXPECT_EQ(form.windowTitle(), QString::fromUtf8("Предварительный просмотр"));
        EXPECT_EQ(form.findChild<QLabel*>("lblPageNumber")->text(),
                  QString::fromUtf8("Стр. 1 из 1"));
        // With one page there is nowhere to turn, so the four page buttons are off.
        for (const char* name : {"btnFirst", "btnPrevious", "btnNext", "btnLast"})
            EXPECT_FALSE(form.findChild<QToolButton*>(name)->isEnabled()) << name;
    }
    // Has no pages and no size, but its default 96 dpi still gives the form's constructor a valid
    // divisor for the scales.
    const TPrintedPages none;
    TPrintPreviewForm empty(none, "x");
    EXPECT_FALSE(empty.findChild<QPushButton*>("btnPrint")->isEnabled());

    // Queued before Execute, because that call does not return until the dialog has been closed.
    // One script is queued for each dialog that follows.
    TModalDialog::QueueScript([](QDialog& d) { d.findChild<QPushButton*>("btnPrint")->click(); });
    EXPECT_TRUE(TPrintPreviewForm::Execute(*one, "x"));
    TModalDialog::QueueScript([](QDialog& d) { d.findChild<QPushButton*>("btnCancel")->click(); });
    // Cancelling must give false, which is what keeps PrintTest from printing.
    EXPECT_FALSE(TPrintPreviewForm::Execute(*one, "x"));
}

TEST_F(TestPrinterTest, WindowLooks)
{
    const std::unique_ptr<ToxTestDocument> document = kvzkit::MakeFullDocument();
    document->Test().Name = "Проверочный тест";
    const std::unique_ptr<TPrintedPages> pages = Render(*document, A5());
    // The pages are rendered once, while the form is built anew for each font so that its layout
    // and label width are measured with that font.
    AtTestFonts([&](const std::string& font) {
        TPrintPreviewForm form(*pages, "Проверочный тест");
        form.resize(900, 700);
        form.show();
        // The font is part of the name, so each one gets a name of its own.
        ExpectWindowFits(form, "print-preview-" + font);
    });
}

// The class is looked up by its registered name, which lacks the leading T of the C++ name. The
// test fails if the registration in PrintCommand.cpp is dropped or the class is renamed.
TEST(PrintCommandTest, IsRegistered)
{
    EXPECT_EQ(ToxTestEditorCommand::FindClass("oxPrintTestFromEditorCommand").ClassName(),
              "ToxPrintTestFromEditorCommand");
}

}  // namespace

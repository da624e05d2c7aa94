// Printing a test of 2,000 questions (a picture in every 20th): the package and its page, then
// the pages recorded with header and footer, next to QTextDocument::print of the same page to
// a PDF file (the anchor, pictures decoded from the same bytes). Target: recording <= 1.5x the
// anchor. The recorded pages played to a PDF file are timed too, for the whole way to paper.

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QPageLayout>
#include <QPrinter>
#include <QTextDocument>
#include <QUrl>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "bench/BenchTiming.h"
#include "mod/TestPrinter/TestPrinter.h"
#include "mod/oxelBase/CommandBases.h"
#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/TestQuestion.h"
#include "mod/oxelHtmlExporter/HtmlExporter.h"
#include "mod/paper/Paper.h"
#include "mod/paper/PaperPicture.h"
#include "tech/core/ProcessUtils.h"
#include "tech/core/Streams.h"
#include "tech/zip/ZipReader.h"

namespace {

constexpr int kQuestions = 2000;

// Encoded once and shared by every question that has a picture. The alpha of 200 makes it partly
// transparent, so painting it involves blending.
std::string PictureBytes()
{
    QImage image(64, 48, QImage::Format_ARGB32);
    image.fill(qRgba(40, 90, 160, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Builds the document with 2,000 questions of four answers each, 8,000 answers in all. main calls
// it before the first timing starts.
std::unique_ptr<ToxTestDocument> MakeDocument()
{
    std::unique_ptr<ToxTestDocument> document = ToxTestDocument::CreateNew();
    document->Test().Name = "Итоговый тест";
    const std::string picture = PictureBytes();
    for (int i = 0; i < kQuestions; ++i) {
        // AddQuestion takes ownership and returns a reference that is cast down unchecked. This
        // relies on it being the object just passed in; the picture below is handled in the same
        // way.
        auto& question = static_cast<TTestQuestion&>(
            document->Test().GetSection().AddQuestion(std::make_unique<TTestQuestion>()));
        question.GetQuestion().AddObject(std::make_unique<TTPO>(
            "Вопрос " + std::to_string(i + 1) + ": какое из утверждений о функции верно?"));
        // True for i = 0, 20, ..., 1980, which gives 100 pictures.
        if (i % 20 == 0) {
            auto& gpo =
                static_cast<TGPO&>(question.GetQuestion().AddObject(std::make_unique<TGPO>()));
            TFastStringStream source(picture);
            gpo.SetGraphic(kPngGraphicClass, source);
        }
        for (int a = 0; a < 4; ++a)
            question.AddAnswer().GetPaper().AddObject(
                std::make_unique<TTPO>("Вариант ответа " + std::to_string(a + 1)));
    }
    return document;
}

// The anchor's document: pictures decoded from the package's bytes, as the renderer does.
class TAnchorDocument : public QTextDocument {
public:
    // Only a reference to the map is kept, so the map must outlive the document. In main it does:
    // each document lives within one timed call.
    explicit TAnchorDocument(const std::map<std::string, std::string>& pictures)
        : pictures_(pictures)
    {}

protected:
    // Qt asks for a picture by the URL in the page, which has to equal the map's key, folder
    // included. Anything that is not an image, or is not in the map, goes to the base class.
    QVariant loadResource(int type, const QUrl& name) override
    {
        const auto it = pictures_.find(name.toString().toStdString());
        if (type != QTextDocument::ImageResource || it == pictures_.end())
            return QTextDocument::loadResource(type, name);
        // No format is given, so Qt recognises it from the first bytes. Decoding happens here,
        // within the anchor's time.
        return QImage::fromData(reinterpret_cast<const uchar*>(it->second.data()),
                                static_cast<int>(it->second.size()));
    }

private:
    const std::map<std::string, std::string>& pictures_;
};

}  // namespace

int main(int argc, char** argv)
{
    InitLinkedModules();
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");

    const std::unique_ptr<ToxTestDocument> document = MakeDocument();
    const QPageLayout layout = DefaultPrintLayout();
    TFastMemoryStream package;
    std::string html;
    // Timed once, not as a median. The package and the HTML are kept outside the lambda because
    // all the runs below work from them.
    const double prepare = Ms([&] {
        BuildTestPackage(*document, package);
        TFastMemoryStream page;
        TransformTestPackageToHtml(package, page, document->Test().Name, "images");
        html = page.ToString();
    });
    std::map<std::string, std::string> pictures;
    {
        // The reader lives in a block of its own, so it is gone before the package is handed to
        // the page renderer.
        TZipReader zip(package);
        for (int i = 0; i < zip.GetEntryCount(); ++i) {
            const std::string name = zip.GetEntryName(i);
            // A test for the prefix: rfind at position 0 returns 0 for a name such as images/a.png
            // and npos for one without the folder. The full name stays the key, since the page was
            // made with the same folder name.
            if (name.rfind("images/", 0) != 0)
                continue;
            // The entry's stream is read between OpenEntry and CloseEntry, and its bytes are
            // copied into the map before the entry is closed.
            zip.OpenEntry(name);
            pictures[name] = ReadStreamTailBuffered(zip.GetEntryStream());
            zip.CloseEntry();
        }
    }
    // The anchor and the played pages write to this same path in turn, each replacing the file
    // before it; it is removed after the last run.
    const std::string pdf = "/tmp/bench_print_anchor.pdf";

    std::vector<double> anchor;
    std::vector<double> render;
    std::vector<double> printed;
    int pages = 0;
    for (int run = 0; run < 3; ++run) {
        // Covers preparing and parsing the HTML, layout, and writing the PDF. The document is new
        // in every run, so no pictures or layout carry over from the one before.
        anchor.push_back(Ms([&] {
            TAnchorDocument text(pictures);
            text.setHtml(QString::fromStdString(PrepareHtmlForPrinting(html)));
            QPrinter printer(QPrinter::HighResolution);
            printer.setPageLayout(layout);
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(QString::fromStdString(pdf));
            text.print(&printer);
        }));
        // Declared outside the timed call because the pages are played afterwards. They are freed
        // at the end of the run, outside all three timings.
        std::unique_ptr<TPrintedPages> recorded;
        render.push_back(Ms([&] {
            recorded = RenderHtmlToPages(html, package, document->Test().Name, 0, layout);
        }));
        pages = recorded->PageCount();
        printed.push_back(Ms([&] {
            // Set up exactly like the anchor's printer, so that the two PDF times can be compared;
            // a change to one has to be made to the other.
            QPrinter printer(QPrinter::HighResolution);
            printer.setPageLayout(layout);
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(QString::fromStdString(pdf));
            PrintPages(*recorded, printer, document->Test().Name);
        }));
    }
    std::remove(pdf.c_str());
    std::printf("package and page of %d questions (zip, Xalan): %.0f ms\n", kQuestions, prepare);
    std::printf("anchor: QTextDocument::print to PDF: %.0f ms\n", Median(anchor));
    std::printf("pages recorded (%d pages): %.0f ms, %.2fx the anchor (target <= 1.5x)\n", pages,
                Median(render), Median(render) / Median(anchor));
    // With medians of 1,000 ms for the anchor, 1,200 for recording and 600 for playing, the line
    // above prints 1.20x and this one 1.80x. Only the first ratio has a target, and missing it
    // does not change the exit code.
    std::printf("recorded pages played to PDF: %.0f ms; recording and playing %.2fx the anchor\n",
                Median(printed), (Median(render) + Median(printed)) / Median(anchor));
    return 0;
}

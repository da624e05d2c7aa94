// The HTML export through the system's Xalan: the page of a small fixture against its golden
// file, the pictures beside it, the processor's arguments, and failures that leave nothing.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <filesystem>

#include "mod/kvz/tests/KvzKit.h"
#include "mod/oxelBase/CommandBases.h"
#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/SimpleQuestion.h"
#include "mod/oxelBase/TestQuestion.h"
#include "mod/oxelHtmlExporter/HtmlExportCommands.h"
#include "mod/oxelHtmlExporter/HtmlExporter.h"
#include "mod/oxelHtmlExporter/XsltEngine.h"
#include "mod/paper/PaperPicture.h"
#include "tech/core/Streams.h"
#include "testing/ExceptionMessage.h"
#include "testing/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Encodes the image in memory: the buffer writes through to bytes, and the conversion goes by
// length, so zero bytes inside the PNG data survive in the returned string.
std::string PngOf(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// The format has an alpha channel whatever the colour, so a picture made here is opaque only by
// its pixel values. qRgb gives alpha 255, qRgba takes it as the last argument.
QImage Filled(QRgb colour)
{
    QImage image(2, 2, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// Folders are listed as entries of their own, so even an empty folder left behind shows up in a
// comparison. Directory iteration has no defined order, hence the sort.
std::vector<std::string> Listing(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.push_back(fs::relative(entry.path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

// A test with one question whose text holds the given pictures.
std::unique_ptr<ToxTestDocument> PictureDocument(const std::vector<std::string>& pngs)
{
    // The order of pngs matters to the callers: the first picture is expected as 1.png in the
    // image folder, the second as 2.png.
    std::unique_ptr<ToxTestDocument> document = ToxTestDocument::CreateNew();
    document->Test().Name = "Картинки";
    auto& question = static_cast<TTestQuestion&>(
        document->Test().GetSection().AddQuestion(std::make_unique<TTestQuestion>()));
    kvzkit::AddText(question.GetQuestion(), "Что на рисунке?");
    for (const std::string& png : pngs)
        kvzkit::AddPicture(question.GetQuestion(), kPngGraphicClass, png);
    return document;
}

// The processor run on an XML text with the stylesheet the packages carry.
std::string Transform(const std::string& xml)
{
    // An empty document is saved as a package and only its test XML is swapped, so a test can feed
    // the stylesheet XML that no document object has to produce.
    const std::string archive = kvzkit::Save(*kvzkit::MakeEmptyDocument(), 3);
    TFastStringStream package(kvzkit::WithTestXml(archive, xml));
    TFastMemoryStream html;
    TransformTestPackageToHtml(package, html, "Тест", "images");
    return html.ToString();
}

// Keeps the processor's name as it was before the test body runs and puts it back afterwards,
// because the setting is shared by the whole process. A test may therefore name a failing program
// without spoiling the next one. Each test gets its own fixture object and so its own empty
// folder.
class HtmlExporterTest : public ::testing::Test {
protected:
    void TearDown() override { SetXsltEngineProgram(program_); }
    const std::string program_ = XsltEngineProgram();
    TTempDir dir_;
};

// Exports the full fixture and checks the page, the links and the files on disk separately, so a
// failure tells which of them changed.
TEST_F(HtmlExporterTest, FullTestMatchesGoldenPageAndPictures)
{
    const std::unique_ptr<ToxTestDocument> document = kvzkit::MakeFullDocument();
    THtmlTestExporter().Export(*document, dir_ / "Test.html");

    const std::string html = kvzkit::ReadFile(dir_ / "Test.html");
    const std::string golden = kvzkit::DataPath("golden/full.html");
    // With the variable set, the golden file is rewritten first and then compared with itself, so
    // such a run renews the file but proves nothing about the page.
    if (std::getenv("OX_HTML_WRITE_GOLDEN") != nullptr)
        kvzkit::WriteFile(golden, html);
    // Compared as a boolean, so a mismatch prints the short message and not two whole pages.
    EXPECT_TRUE(html == kvzkit::ReadFile(golden)) << "full.html differs";
    EXPECT_NE(html.find("<img src=\"Test_files/1.png\" alt=\"\">"), std::string::npos);
    EXPECT_NE(html.find("<img src=\"Test_files/2.jpg\" alt=\"\">"), std::string::npos);
    // The clipboard data stays in the package.
    EXPECT_EQ(Listing(dir_.Path()),
              (std::vector<std::string>{"Test.html", "Test_files", "Test_files/1.png",
                                        "Test_files/2.jpg"}));
    // The JPEG must arrive byte for byte, not decoded and encoded again.
    EXPECT_TRUE(kvzkit::ReadFile(dir_ / "Test_files/2.jpg") == kvzkit::JpegBytes());
}

// The listing must be exactly the page: an image folder created in advance and left empty would
// fail the test.
TEST_F(HtmlExporterTest, PageOfTestWithoutPicturesHasNoImageFolder)
{
    THtmlTestExporter().Export(*PictureDocument({}), dir_ / "Пусто.html");
    EXPECT_EQ(Listing(dir_.Path()), std::vector<std::string>{"Пусто.html"});
}

// Covers both ways a PNG can take, in one document: the first picture has to be redrawn, the
// second has to stay untouched.
TEST_F(HtmlExporterTest, TransparentPngIsFlattenedOpaqueOneCopied)
{
    // Red with alpha 0: blending it over white gives white, while merely dropping the alpha
    // channel would give red. The pixel check below tells the two apart.
    const std::string clear = PngOf(Filled(qRgba(255, 0, 0, 0)));
    const std::string opaque = PngOf(Filled(qRgba(0, 0, 255, 255)));
    THtmlTestExporter().Export(*PictureDocument({clear, opaque}), dir_ / "p.html");

    const QImage flat(QString::fromStdString(dir_ / "p_files/1.png"));
    ASSERT_FALSE(flat.isNull());
    EXPECT_FALSE(flat.hasAlphaChannel());
    EXPECT_EQ(flat.pixel(0, 0), qRgb(255, 255, 255));
    // The second source has an alpha-capable format but only opaque pixels. Equal bytes show that
    // the decision goes by the pixels and that the file was not encoded anew.
    EXPECT_TRUE(kvzkit::ReadFile(dir_ / "p_files/2.png") == opaque);
}

// A page named with "#" or "%" lost its pictures: the browser took the rest of src for a
// fragment or an escape; one named with a double quote could not be written at all.
TEST_F(HtmlExporterTest, ImageFolderIsEscapedInTheLinksOnly)
{
    const std::string png = PngOf(Filled(qRgb(1, 2, 3)));
    THtmlTestExporter().Export(*PictureDocument({png}), dir_ / "Тест #1 100% ? \"x\".html");
    const std::string html = kvzkit::ReadFile(dir_ / "Тест #1 100% ? \"x\".html");
    // In the link "#" becomes %23, "%" %25, "?" %3F and the double quote %22, while blanks and
    // Cyrillic letters stay. The next check finds the folder on disk under the unescaped name.
    EXPECT_NE(html.find("src=\"Тест %231 100%25 %3F %22x%22_files/1.png\""), std::string::npos)
        << html;
    EXPECT_TRUE(fs::exists(dir_ / "Тест #1 100% ? \"x\"_files/1.png"));
}

// Pins the exact set of escaped characters. Control characters become two upper-case hex digits,
// so a line feed gives %0A and a tab %09; a blank and "&" pass through unchanged.
TEST(EncodeImageDirTest, EscapesOnlyWhatBreaksALink)
{
    const std::pair<const char*, const char*> cases[] = {
        {"a_files", "a_files"},
        {"Тест #1_files", "Тест %231_files"},
        {"50%_files", "50%25_files"},
        {"why?_files", "why%3F_files"},
        {"a b&c_files", "a b&c_files"},
        {"\"x\"_files", "%22x%22_files"},
        {"a\nb\t_files", "a%0Ab%09_files"},
    };
    for (const auto& [name, encoded] : cases)
        EXPECT_EQ(EncodeImageDir(name), encoded) << name;
}

// Each parameter must come out as three separate arguments, and a bad one must raise its exact
// message.
TEST(XsltParametersTest, EachValueIsOneQuotedArgument)
{
    EXPECT_EQ(FormatXsltParameters({}), std::vector<std::string>{});
    EXPECT_EQ(
        FormatXsltParameters({"imageDir=a_files", "title=Тест"}),
        (std::vector<std::string>{"-p", "imageDir", "\"a_files\"", "-p", "title", "\"Тест\""}));
    // Only the first "=" separates; blanks, apostrophes and "$" need no quoting of their own.
    EXPECT_EQ(FormatXsltParameters({"t=a=b 'c' $d"}),
              (std::vector<std::string>{"-p", "t", "\"a=b 'c' $d\""}));

    // Three bad names (empty, starting with a digit, containing a blank) and two bad values (a
    // double quote, a tab). The messages repeat the value as given, without escaping.
    const std::pair<const char*, const char*> refused[] = {
        {"=x", "Invalid parameter name: \"\"."},
        {"1a=x", "Invalid parameter name: \"1a\"."},
        {"a b=x", "Invalid parameter name: \"a b\"."},
        {"title=Тест \"1\"", "Parameter \"title\" has invalid value: \"Тест \"1\"\"."},
        {"title=a\tb", "Parameter \"title\" has invalid value: \"a\tb\"."},
    };
    for (const auto& [parameter, message] : refused) {
        const std::string given = parameter;
        // A valid parameter goes first, so the check has to reach beyond the first entry, and one
        // bad entry is enough to refuse the list.
        EXPECT_EQ(MessageOf([&] { FormatXsltParameters({"ok=1", given}); }), message) << given;
    }
}

// Neither a processor that cannot start nor one that reports failure may leave a page or an image
// folder, even though the document has a picture to write.
TEST_F(HtmlExporterTest, FailingOrMissingProcessorLeavesNothing)
{
    const std::string png = PngOf(Filled(qRgb(1, 2, 3)));
    const std::unique_ptr<ToxTestDocument> document = PictureDocument({png});
    // The two cases fail at different stages: the first path does not exist, so no process starts;
    // the standard program "false" starts and exits with code 1.
    const std::pair<const char*, const char*> cases[] = {
        {"/nonexistent/Xalan", "XSLT processing failed: CreateProcess failed."},
        {"false", "XSLT processing failed: Xalan exit code = 1."},
    };
    // Both cases use the same folder, so the listing must be empty after each of them.
    for (const auto& [program, message] : cases) {
        SetXsltEngineProgram(program);
        EXPECT_EQ(MessageOf([&] { THtmlTestExporter().Export(*document, dir_ / "t.html"); }),
                  message);
        EXPECT_EQ(Listing(dir_.Path()), std::vector<std::string>{}) << program;
    }
}

TEST_F(HtmlExporterTest, TitleWithQuoteFailsBeforeTheProcessorRuns)
{
    const std::unique_ptr<ToxTestDocument> document = PictureDocument({});
    document->Test().Name = "Тест \"А\"";
    SetXsltEngineProgram("/nonexistent/Xalan");  // never reached
    // The message shows where the export stopped: had the processor been tried, the text would
    // begin with "XSLT processing failed".
    EXPECT_EQ(MessageOf([&] { THtmlTestExporter().Export(*document, dir_ / "t.html"); }),
              "Parameter \"title\" has invalid value: \"Тест \"А\"\".");
    EXPECT_EQ(Listing(dir_.Path()), std::vector<std::string>{});
}

// The stylesheet goes to a private folder removed after the run; nothing else is left in the
// temporary folder.
TEST_F(HtmlExporterTest, RunLeavesTemporaryFolderAsItWas)
{
    // Created before TMPDIR changes, as is the fixture's folder, so neither lies inside the folder
    // being watched.
    TTempDir temp;
    const char* old = std::getenv("TMPDIR");
    // Copied because the pointer from getenv may become invalid once setenv changes the variable.
    const std::string saved = old != nullptr ? old : "";
    setenv("TMPDIR", temp.Path().c_str(), 1);
    THtmlTestExporter().Export(*PictureDocument({}), dir_ / "t.html");
    SetXsltEngineProgram("false");
    // The failing run matters as much as the successful one: cleaning up must also happen when the
    // export throws.
    EXPECT_ANY_THROW(THtmlTestExporter().Export(*PictureDocument({}), dir_ / "u.html"));
    // A variable that was not set before must be removed again; setting it to an empty string
    // would be a different state.
    if (old != nullptr)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    EXPECT_EQ(Listing(temp.Path()), std::vector<std::string>{});
}

TEST(HtmlStylesheetTest, MarksSectionsAndEmptyDocument)
{
    const std::string head = "<?xml version=\"1.0\" encoding=\"utf-8\"?><oxelTest version=\"2\">";
    // Lower bounds are stored as fractions and shown as percentages without trailing zeros: 0.8550
    // becomes 85.5 and 0.6 becomes 60.
    const std::string marks = Transform(
        head + "<section title=\"Т\"/><profiles><profile title=\"П\"><markScale><marks>"
               "<mark title=\"5\" lowerBound=\"0.8550\"/><mark title=\"3\" lowerBound=\"0.6\"/>"
               "</marks></markScale></profile></profiles></oxelTest>");
    EXPECT_NE(marks.find("<td class=\"profileLeft\">85.5</td>"), std::string::npos) << marks;
    EXPECT_NE(marks.find("<td class=\"profileLeft\">60</td>"), std::string::npos) << marks;

    // The root has a title and a question of its own, and its one subsection has an empty title
    // and a disabled question. Equal results of find and rfind mean that the section label does
    // not occur twice.
    const std::string nested = Transform(
        head + "<section title=\"Корень\"><questions><question type=\"input\" id=\"1\" "
               "weight=\"1\" enabled=\"true\"><content/></question></questions><sections>"
               "<section title=\"\"><questions><question type=\"order\" id=\"2\" weight=\"2\" "
               "enabled=\"false\"><content/></question></questions></section></sections>"
               "</section></oxelTest>");
    // The root's question has no section; the unnamed one is named so.
    EXPECT_EQ(nested.find("Раздел: "), nested.rfind("Раздел: ")) << nested;
    EXPECT_NE(nested.find("<table class=\"sectionHeader\">\n<tr>\n<td>&lt;безымянный&gt;</td>"),
              std::string::npos)
        << nested;
    // Question 2 is stored with enabled="false", which must show as the "disabled" class on its
    // heading cell.
    EXPECT_NE(nested.find("<td class=\"disabled\">Вопрос на упорядочение"), std::string::npos);

    // Without questions and profiles the body still holds one empty paragraph.
    const std::string empty = Transform(head + "<section title=\"Т\"/></oxelTest>");
    EXPECT_NE(empty.find("<body>\n<p></p>\n</body>"), std::string::npos) << empty;
}

// The name a command is looked up by starts with "ox", the class's own name with "Tox"; the test
// pins both for the navigator's and the editor's command.
TEST(HtmlExportCommandsTest, BothCommandsAreRegistered)
{
    EXPECT_EQ(ToxNavigatorCommand::FindClass("oxExportTestToHtmlCommand").ClassName(),
              "ToxExportTestToHtmlCommand");
    EXPECT_EQ(ToxTestEditorCommand::FindClass("oxExportTestToHtmlFromEditorCommand").ClassName(),
              "ToxExportTestToHtmlFromEditorCommand");
}

}  // namespace

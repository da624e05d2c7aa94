/*
 * Turns a test into a web page and a folder of pictures by way of a kvz package held in memory.
 * Export builds the package, the transformation reads the stylesheet and the test's XML out of it
 * to write the page, and a second pass over the same stream copies the pictures out. Both passes
 * rewind the package and open a zip reader of their own, so the stream has to be seekable.
 */
#include "mod/oxelHtmlExporter/HtmlExporter.h"

#include <QBuffer>
#include <QImage>

#include "mod/kvz/KvzFormat.h"
#include "mod/kvz/KvzWriter.h"
#include "mod/oxelBase/CommandBases.h"
#include "mod/oxelBase/OxTest.h"
#include "mod/oxelHtmlExporter/XsltEngine.h"
#include "tech/core/Exceptions.h"
#include "tech/core/FileUtils.h"
#include "tech/core/Streams.h"
#include "tech/core/Utf8.h"
#include "tech/ui/ListUtils.h"
#include "tech/zip/ZipReader.h"

namespace {

constexpr char kImagesPrefix[] = "images/";
// sizeof counts the terminating zero as well; without the - 1 the length would be 8 instead of 7.
constexpr size_t kImagesPrefixLength = sizeof(kImagesPrefix) - 1;

bool EndsWithNoCase(const std::string& s, std::string_view suffix)
{
    // The size is compared first, since the subtraction would wrap around for a string shorter
    // than the suffix.
    return s.size() >= suffix.size() &&
           AnsiSameText(std::string_view(s).substr(s.size() - suffix.size()), suffix);
}

bool HasTransparency(const QImage& image)
{
    if (!image.hasAlphaChannel())
        return false;
    // One fixed format makes each pixel a single QRgb, whatever layout the file had. A picture
    // with an alpha channel but no pixel below 255 counts as opaque and keeps its original bytes.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(line[x]) != 255)
                return true;
    }
    return false;
}

// The entry's bytes, or a flattened PNG when the picture has transparency.
std::string PictureBytes(const std::string& name, std::string bytes)
{
    if (!EndsWithNoCase(name, ".png"))
        return bytes;
    const QImage image = QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()),
                                          static_cast<int>(bytes.size()), "PNG");
    // A PNG that can't be decoded is passed on as it is and does not stop the export.
    if (image.isNull() || !HasTransparency(image))
        return bytes;
    QByteArray flat;
    QBuffer buffer(&flat);
    buffer.open(QIODevice::WriteOnly);
    FlattenPng(image).save(&buffer, "PNG");
    return flat.toStdString();
}

std::string ReadEntry(TZipReader& zip, const std::string& name)
{
    zip.OpenEntry(name);
    std::string bytes = ReadStreamTailBuffered(zip.GetEntryStream());
    zip.CloseEntry();
    return bytes;
}

std::string FolderOf(const std::string& fileName)
{
    const size_t slash = fileName.rfind('/');
    // "a.html" gives ".", "/a.html" gives "/" and "/x/a.html" gives "/x", so a slash and a name
    // can be added to the result.
    return slash == std::string::npos ? "." : slash == 0 ? "/" : fileName.substr(0, slash);
}

}  // namespace

void BuildTestPackage(const ToxTestDocument& document, TStream& package)
{
    ExportTestToStream(document, package, kvz::kReplaceControlCharacters | kvz::kProtectSpaces);
}

std::string EncodeImageDir(const std::string& folderName)
{
    std::string encoded;
    // "%" is encoded too, or a folder that already has "%23" in its name would be decoded to "#".
    // The cast keeps the bytes of non-ASCII letters, negative where char is signed, from passing
    // as control characters.
    for (const char c : folderName) {
        // A double quote or a control character would also end the processor's parameter.
        if (c == '#' || c == '%' || c == '?' || c == '"' || static_cast<unsigned char>(c) < 32)
            encoded += Format("%%%02X", static_cast<unsigned char>(c));
        else
            encoded += c;
    }
    return encoded;
}

void TransformTestPackageToHtml(TStream& package, TStream& output, const std::string& title,
                                const std::string& imageDir)
{
    package.Seek(0, 0);
    TZipReader zip(package);
    // The stylesheet is copied into memory and its entry closed before the XML entry is opened, so
    // the reader has one entry open at a time. The XML itself is streamed.
    TFastStringStream stylesheet(ReadEntry(zip, kvz::kStylesheetEntry));
    zip.OpenEntry(kvz::kTestXmlEntry);
    RunXsltEngine(
        zip.GetEntryStream(), stylesheet, output,
        {Format("%s=%s", "imageDir", imageDir.c_str()), Format("%s=%s", "title", title.c_str())});
    zip.CloseEntry();
}

void ExtractPackageImages(TStream& package, const std::string& folder)
{
    package.Seek(0, 0);
    TZipReader zip(package);
    bool folderMade = false;
    for (int i = 0; i < zip.GetEntryCount(); ++i) {
        const std::string entry = zip.GetEntryName(i);
        // The prefix takes 7 characters, so an entry needs at least 8 to have a name after it; a
        // bare "images/" is passed over.
        if (entry.size() < 8 ||
            !AnsiSameText(entry.substr(0, kImagesPrefixLength), kImagesPrefix) ||
            EndsWithNoCase(entry, ".dat"))
            continue;
        const std::string name = entry.substr(kImagesPrefixLength);
        // The name comes from the package and is joined to a path below, so a name that
        // MakeValidFileName would change is refused, not quietly corrected: the page would still
        // refer to the old one.
        if (!IsPlainFileName(name) || MakeValidFileName(name) != name)
            throw Exception(Format("Invalid file name: \"%s\".", name.c_str()));
        if (!folderMade) {
            if (!ForceDirectories(folder, 0777))
                throw Exception(Format("Can't create folder \"%s\".", folder.c_str()));
            folderMade = true;
        }
        const std::string bytes = PictureBytes(name, ReadEntry(zip, entry));
        TOutputFile file(folder + "/" + name);
        file.Stream().WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
        file.Commit();
    }
}

void ExportTestPackageToHtml(TStream& package, const std::string& title,
                             const std::string& fileName)
{
    // For "/x/Test #1.html" the folder is "Test #1_files". The page refers to it as "Test
    // %231_files", which a browser decodes back to the name on disk, so only the reference is
    // encoded.
    const std::string folderName = ChangeFileExt(ExtractFileName(fileName), "") + "_files";
    {
        TOutputFile html(fileName);
        TransformTestPackageToHtml(package, html.Stream(), title, EncodeImageDir(folderName));
        html.Commit();
    }
    ExtractPackageImages(package, FolderOf(fileName) + "/" + folderName);
}

void THtmlTestExporter::Export(const ToxTestDocument& document, const std::string& fileName)
{
    TFastMemoryStream package;
    BuildTestPackage(document, package);
    ExportTestPackageToHtml(package, document.Test().Name, fileName);
}

std::string THtmlTestExporter::GetDefaultExt() const
{
    return "html";
}

std::string THtmlTestExporter::GetFilter() const
{
    return "Файлы HTML (*.html)|*.html|Все файлы|*.*";
}

std::string THtmlTestExporter::GetFolderPrompt() const
{
    return "Экспортировать выбранные тесты в папку:";
}

std::string THtmlTestExporter::FormatErrorMessage(const std::string& testName,
                                                  const std::string& error) const
{
    return Format("Ошибка при экспорте теста \"%s\": %s", testName.c_str(), error.c_str());
}

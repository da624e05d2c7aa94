/*
 * Converts between stored pictures, image files, Qt images and clipboard data. A stored picture is
 * a class name plus the bytes of a PNG or JPEG file, and the class name decides how they are read.
 * Files and pasted images become such objects through LoadPictureFile and PictureFromImage, and
 * LoadGraphic decodes them again. For the clipboard, PaperToMimeData offers one paper in several
 * formats at once, while GetPasteFormats, ChoosePasteFormat and PasteMimeData find, rank and
 * insert what is there. Failures to read or write a picture are reported as exceptions.
 */
#include "mod/paperUi/PaperPictures.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QMimeData>
#include <QPainter>
#include <strings.h>

#include "tech/core/Exceptions.h"
#include "tech/core/FileUtils.h"
#include "tech/core/Streams.h"
#include "tech/ui/Clipboard.h"

namespace {

// Compares without regard to case, so class names and file extensions match in whatever case they
// were written.
bool SameText(const std::string& a, const char* b)
{
    return ::strcasecmp(a.c_str(), b) == 0;
}

// Puts a in place of the first "%s" and b in place of later ones; other characters are copied.
// Inserted text is not scanned again, so a "%s" inside a file name stays as it is.
std::string Format(const char* pattern, const std::string& a, const std::string& b = {})
{
    std::string out;
    int n = 0;
    for (const char* p = pattern; *p; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            out += n++ == 0 ? a : b;
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

QByteArray ToBytes(const std::string& s)
{
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

// Returns null for a format without a MIME type; callers have to test for that.
const char* MimeTypeOfSourceFormat(const std::string& format)
{
    if (format == kRichTextFormat)
        return "text/rtf";
    return nullptr;
}

// Judges by the stored class name alone and does not look at the bytes, so it works for a picture
// that cannot be decoded.
std::string PictureTypeName(const TGPO& picture)
{
    const std::string cls = picture.GetGraphicClassName();
    if (SameText(cls, kPngGraphicClass))
        return "PNG";
    if (SameText(cls, kJpegGraphicClass))
        return "JPEG";
    return "<неизвестный>";
}

std::string PictureExtension(const TGPO& picture)
{
    const std::string cls = picture.GetGraphicClassName();
    if (SameText(cls, kPngGraphicClass))
        return "png";
    if (SameText(cls, kJpegGraphicClass))
        return "jpg";
    return {};
}

// GetGraphic delivers the class name separately from the data; the name is dropped here.
std::string PictureFileBytes(const TGPO& picture)
{
    std::string cls;
    TFastMemoryStream bytes;
    picture.GetGraphic(cls, bytes);
    return bytes.ToString();
}

// Throws for an unknown class and for bytes that do not decode, so a returned image is never null.
QImage LoadGraphic(const TGPO& picture)
{
    std::string cls;
    TFastMemoryStream stream;
    picture.GetGraphic(cls, stream);
    const char* format = nullptr;
    if (SameText(cls, kPngGraphicClass))
        format = "png";
    else if (SameText(cls, kJpegGraphicClass))
        format = "jpeg";
    else
        throw Exception("Unknown graphic class: \"" + cls + "\".");
    QByteArray bytes = ToBytes(stream.ToString());
    // The buffer refers to bytes rather than copying them, so bytes must outlive the reader. The
    // reader opens the buffer itself.
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer, format);
    QImage image = reader.read();
    if (image.isNull())
        throw Exception("Не удалось прочитать рисунок: " + reader.errorString().toStdString());
    return image;
}

// PNG is lossless, so the high compression costs time but no image quality.
std::unique_ptr<TGPO> PictureFromImage(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.setCompression(9);
    if (!writer.write(image))
        throw Exception("Не удалось записать рисунок PNG: " + writer.errorString().toStdString());
    auto picture = std::make_unique<TGPO>();
    TFastStringStream stream(bytes.toStdString());
    picture->SetGraphic(kPngGraphicClass, stream);
    return picture;
}

// Chooses the class from the extension. BMP has no stored class, so such a file is decoded and
// kept as PNG. Whatever fails inside is wrapped in one message that names the file, ahead of the
// original reason.
std::unique_ptr<TGPO> LoadPictureFile(const std::string& fileName)
{
    try {
        const size_t dot = fileName.find_last_of('.');
        const size_t slash = fileName.find_last_of('/');
        // A dot counts only within the last path component: in "/a.b/pic" the dot is at 2 and the
        // slash at 4, so there is no extension, where a plain search would give "b/pic".
        std::string ext = dot == std::string::npos || (slash != std::string::npos && dot < slash)
                              ? std::string()
                              : fileName.substr(dot + 1);
        if (SameText(ext, "bmp")) {
            QImage image(QString::fromStdString(fileName), "bmp");
            if (image.isNull())
                throw Exception("Не удалось прочитать рисунок.");
            return PictureFromImage(image);
        }
        const char* cls = nullptr;
        if (SameText(ext, "png"))
            cls = kPngGraphicClass;
        else if (SameText(ext, "jpg") || SameText(ext, "jpeg"))
            cls = kJpegGraphicClass;
        else
            throw Exception(Format("Неизвестное расширение \"%s\".", ext));
        const std::string bytes = ReadFileAtMost(
            fileName, kMaxPictureFileSize,
            Format("Рисунок больше %d МБ.", static_cast<int>(kMaxPictureFileSize >> 20)));
        auto picture = std::make_unique<TGPO>();
        TFastStringStream stream(bytes);
        picture->SetGraphic(cls, stream);
        (void)LoadGraphic(*picture);  // proves that it decodes
        return picture;
    } catch (const std::exception& e) {
        throw Exception(Format("Ошибка при загрузке файла \"%s\": %s", fileName, e.what()));
    }
}

// Offers the whole paper as a fragment and, when there is something to offer, as text. A paper
// that consists of exactly one picture also gives its image and source bytes, so that other
// programs can take it.
std::unique_ptr<QMimeData> PaperToMimeData(const TPaper& paper)
{
    auto data = ObjectToMimeData(paper);
    if (paper.GetObjectCount() == 1) {
        if (const auto* picture = dynamic_cast<const TGPO*>(&paper.GetObjects(0))) {
            const std::string source = picture->GetSourceData();
            const char* mime = MimeTypeOfSourceFormat(picture->GetSourceFormat());
            if (!source.empty() && mime) {
                QByteArray bytes = ToBytes(source);
                bytes.append('\0');
                data->setData(mime, bytes);
            }
            // A picture without stored data has nothing to decode and offers no image.
            if (picture->GetDataSize() > 0) {
                try {
                    data->setImageData(LoadGraphic(*picture));
                } catch (const std::exception&) {
                    // An undecodable picture still travels as a fragment.
                }
            }
        }
    }
    const std::string text = paper.GetClipboardText();
    if (!text.empty())
        data->setText(QString::fromStdString(text));
    return data;
}

// Collects bits rather than one answer, since clipboard data often holds several formats: a
// fragment with text gives 1 + 8 = 9.
int GetPasteFormats(const QMimeData& data)
{
    int formats = 0;
    if (data.hasFormat(QString::fromStdString(ClipboardFormatOf(TPaper::StaticClass()))))
        formats |= kPasteFragmentBit;
    if (data.hasImage())
        formats |= kPasteBitmapBit;
    if (data.hasText())
        formats |= kPasteTextBit;
    return formats;
}

// Takes the richest format first: the fragment keeps runs and pictures, and text goes before an
// image. Data with text and an image, 8 + 4 = 12, is therefore pasted as text. The result is empty
// when nothing fits.
std::optional<TPasteKind> ChoosePasteFormat(const QMimeData& data)
{
    const int formats = GetPasteFormats(data);
    if (formats & kPasteFragmentBit)
        return pkFragment;
    if (formats & kPasteTextBit)
        return pkText;
    if (formats & kPasteBitmapBit)
        return pkBitmap;
    return std::nullopt;
}

// When the data lacks the requested kind, nothing is inserted, but a selection to be replaced is
// already gone by then. Read-only state is not tested here; callers must do that.
void PasteMimeData(TPaperEditCore& editor, const QMimeData& data, TPasteKind kind,
                   bool replaceSelection)
{
    // Holds the update block open until the function is left, by return or by exception, so
    // deletion and insertion belong together.
    TPaperUpdate update(editor.Paper());
    if (replaceSelection)
        editor.DeleteSelection();
    switch (kind) {
    case pkFragment: {
        if (!(GetPasteFormats(data) & kPasteFragmentBit))
            return;
        TPaper fragment;
        ObjectFromMimeData(data, fragment);
        editor.InsertPaper(fragment);
        return;
    }
    case pkText: {
        if (!data.hasText())
            return;
        TPaper text;
        text.SetText(data.text().toStdString());
        editor.InsertPaper(text);
        return;
    }
    case pkBitmap: {
        if (!data.hasImage())
            return;
        // hasImage tells of an offered format; the image itself can still fail to arrive, which
        // the null test catches.
        const QImage image = qvariant_cast<QImage>(data.imageData());
        if (image.isNull())
            throw Exception("Can't get clipboard data.");
        auto picture = PictureFromImage(image);
        // Rich text that came with the image is kept as the picture's source, so PaperToMimeData
        // can offer it again when the picture is copied alone.
        const QByteArray rtf = data.data("text/rtf");
        if (!rtf.isEmpty()) {
            picture->SetSourceFormat(kRichTextFormat);
            picture->SetSourceData(rtf.toStdString());
        }
        editor.InsertObject(std::move(picture));
        return;
    }
    case pkMetafile:
        return;  // no metafiles on this platform
    }
}

// Fragments, text and images through MIME data; pictures from files; damaged fragments.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageWriter>
#include <QMimeData>
#include <filesystem>
#include <fstream>
#include <random>

#include "mod/paper/tests/PaperTestUtil.h"
#include "mod/paperUi/PaperPictures.h"
#include "mod/paperUi/PaperViewer.h"
#include "tech/ui/Clipboard.h"
#include "testing/ExceptionMessage.h"
#include "testing/FifoWriter.h"
#include "testing/TempDir.h"
#include "testing/UiTestEnvironment.h"

namespace {

// Checks how papers travel through MIME data and picture files: what the clipboard offers, which
// paste kind wins, what a paste leaves in the paper, and which errors come out. This helper
// encodes a small red image in the named format, giving the picture tests real bytes to wrap or to
// write to disk. Each test on the shared fixture builds its data, pastes through the editor, then
// compares the paper's description in text form. Failing input is judged by the exception message
// and by what is left in the paper.
std::string EncodedImage(const char* format, int w = 5, int h = 3)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, format).write(image);
    return bytes.toStdString();
}

class PaperClipboardTest : public TUiTest {
protected:
    void Load(const std::string& description) { BuildPaper(viewer.Paper(), description); }
    // In the description, brackets hold a run of text, | is a break and # is a picture, so tests
    // can compare the whole content as one string.
    std::string Text() const { return DescribePaper(viewer.Paper()); }
    TPaperViewer viewer;
};

}  // namespace

TEST_F(PaperClipboardTest, FragmentRoundTripAndTextAndLonePicture)
{
    TPaper source;
    BuildPaper(source, "ab|c");
    auto data = PaperToMimeData(source);
    // The whole mask is compared, so an unexpected extra format fails here just as a missing one
    // does.
    EXPECT_EQ(GetPasteFormats(*data), kPasteFragmentBit | kPasteTextBit);
    EXPECT_EQ(ChoosePasteFormat(*data), pkFragment);
    EXPECT_EQ(data->text().toStdString(), "ab\r\nc");

    Load("xy");
    // The caret stands between x and y. The pasted "ab" joins x, the break comes along, and "c"
    // joins y, which gives "[xab]|[cy]".
    viewer.Editor().SetCaretPosition(1);
    PasteMimeData(viewer.Editor(), *data, pkFragment, true);
    EXPECT_EQ(Text(), "[xab]|[cy]");

    // A lone picture pasted from rich text: fragment, its rich text bytes, an image, no text.
    TPaper picture;
    auto gpo = MakePicture(EncodedImage("png"));
    gpo->SetSourceFormat(kRichTextFormat);
    gpo->SetSourceData("{\\rtf1}");
    picture.AddObject(std::move(gpo));
    auto pictureData = PaperToMimeData(picture);
    EXPECT_EQ(GetPasteFormats(*pictureData), kPasteFragmentBit | kPasteBitmapBit);
    // Eight bytes are expected: the seven characters of the source and a closing zero. The
    // explicit length is needed because a string built from the bare literal would stop before
    // that zero.
    EXPECT_EQ(pictureData->data("text/rtf").toStdString(), std::string("{\\rtf1}\0", 8));
    EXPECT_FALSE(pictureData->hasText());
}

TEST_F(PaperClipboardTest, ChoiceOfPasteKind)
{
    QMimeData textAndImage;
    textAndImage.setText("t");
    // The pixels are never set, since the choice depends only on an image being present.
    textAndImage.setImageData(QImage(2, 2, QImage::Format_RGB32));
    EXPECT_EQ(ChoosePasteFormat(textAndImage), pkText);
    QMimeData image;
    image.setImageData(QImage(2, 2, QImage::Format_RGB32));
    EXPECT_EQ(ChoosePasteFormat(image), pkBitmap);
    // With nothing to paste there is no default kind, so callers must be ready for an empty
    // optional.
    EXPECT_EQ(ChoosePasteFormat(QMimeData()), std::nullopt);
}

TEST_F(PaperClipboardTest, PastedImageBecomesPngKeepingRichTextSource)
{
    QMimeData data;
    QImage image(4, 6, QImage::Format_RGB32);
    image.fill(Qt::blue);
    data.setImageData(image);
    data.setData("text/rtf", "{\\rtf1 x}");
    Load("ab");
    viewer.Editor().SetCaretPosition(1);
    PasteMimeData(viewer.Editor(), data, pkBitmap, true);
    // This must stop the test on a mismatch: the cast below is valid only if object 1, between the
    // two text runs, really is the picture.
    ASSERT_EQ(Text(), "[a]#[b]");
    const auto& gpo = static_cast<const TGPO&>(viewer.Paper().GetObjects(1));
    EXPECT_EQ(gpo.GetGraphicClassName(), kPngGraphicClass);
    EXPECT_EQ(gpo.GetSourceFormat(), kRichTextFormat);
    EXPECT_EQ(gpo.GetSourceData(), "{\\rtf1 x}");
    EXPECT_EQ(LoadGraphic(gpo).size(), QSize(4, 6));
}

// The selection is removed before the fragment is read, and an error does not bring it back:
// "abcd" with "bc" selected ends as "ad", with nothing inserted.
TEST_F(PaperClipboardTest, FailedPasteOnlyDeletesTheReplacedSelection)
{
    const std::string format = ClipboardFormatOf(TPaper::StaticClass());
    const struct {
        const char* name;
        // Built with an explicit length, because the bytes contain zeros that would otherwise cut
        // the string short.
        std::string bytes;
        const char* message;
    } cases[] = {
        {"short count", std::string("\x01\x00", 2), "Bad clipboard data."},
        {"count too large", std::string("\xff\x00\x00\x00xyz", 7), "Corrupt clipboard data."},
    };
    for (const auto& c : cases) {
        // A fresh viewer for each case, since a failed paste still changes the paper.
        TPaperViewer v;
        BuildPaper(v.Paper(), "abcd");
        v.Editor().SetSelection(1, 2);
        QMimeData data;
        data.setData(QString::fromStdString(format),
                     QByteArray(c.bytes.data(), static_cast<qsizetype>(c.bytes.size())));
        EXPECT_EQ(MessageOf([&] { PasteMimeData(v.Editor(), data, pkFragment, true); }), c.message)
            << c.name;
        EXPECT_EQ(DescribePaper(v.Paper()), "[ad]") << c.name;
    }
}

TEST_F(PaperClipboardTest, DamagedFragmentsRaiseOrdinaryErrors)
{
    // Bounded fuzz: random and mutated fragments either paste or raise, never crash.
    TPaper source;
    BuildPaper(source, "при|вет#");
    const QByteArray good = PaperToMimeData(source)->data(
        QString::fromStdString(ClipboardFormatOf(TPaper::StaticClass())));
    const QString format = QString::fromStdString(ClipboardFormatOf(TPaper::StaticClass()));
    // The fixed seed makes each run produce the same fragments, so a failing round can be
    // repeated.
    std::minstd_rand random(33);
    for (int round = 0; round < 400; ++round) {
        QByteArray bytes = good;
        if (round % 4 == 0) {
            // The remainder keeps the new length below the full size, so the fragment always loses
            // at least one byte and may become empty.
            bytes.truncate(static_cast<qsizetype>(random() % static_cast<uint32_t>(good.size())));
        } else {
            // Changes one to five bytes. Round 7, for example, is not a multiple of 4 and writes 1
            // + 7 % 5 = 3 bytes, possibly hitting one place twice.
            for (int k = 0; k < 1 + round % 5; ++k)
                bytes[static_cast<qsizetype>(random() % static_cast<uint32_t>(bytes.size()))] =
                    static_cast<char>(random());
        }
        TPaperViewer v;
        QMimeData data;
        data.setData(format, bytes);
        try {
            PasteMimeData(v.Editor(), data, pkFragment, true);
        } catch (const std::exception&) {}
    }
}

TEST_F(PaperClipboardTest, PictureFilesKeepTheirBytes)
{
    TTempDir dir;
    const std::string jpeg = EncodedImage("jpeg", 7, 9);
    const std::string jpegName = dir.Path() + "/photo.JPEG";
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before it is loaded.
    std::ofstream(jpegName, std::ios::binary) << jpeg;
    auto picture = LoadPictureFile(jpegName);
    EXPECT_EQ(picture->GetGraphicClassName(), kJpegGraphicClass);
    // JPEG loses detail when encoded again, so equality shows that the file's own bytes were kept.
    EXPECT_EQ(PictureFileBytes(*picture), jpeg);
    EXPECT_EQ(PictureTypeName(*picture), "JPEG");
    EXPECT_EQ(PictureExtension(*picture), "jpg");

    const std::string gifName = dir.Path() + "/anim.gif";
    std::ofstream(gifName, std::ios::binary) << "GIF89a";
    EXPECT_EQ(MessageOf([&] { LoadPictureFile(gifName); }),
              "Ошибка при загрузке файла \"" + gifName + "\": Неизвестное расширение \"gif\".");

    const std::string brokenName = dir.Path() + "/broken.png";
    std::ofstream(brokenName, std::ios::binary) << "\x89PNG garbage";
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // and leaves the rest of the message open.
    EXPECT_NE(MessageOf([&] { LoadPictureFile(brokenName); }).rfind("Ошибка при загрузке файла", 0),
              std::string::npos);

    // More than a test file can carry: refused before it is read.
    const std::string hugeName = dir.Path() + "/huge.png";
    std::ofstream(hugeName, std::ios::binary) << "\x89PNG";
    // Grows the file to one byte over the limit without writing that much data.
    std::filesystem::resize_file(hugeName, kMaxPictureFileSize + 1);
    EXPECT_EQ(MessageOf([&] { LoadPictureFile(hugeName); }),
              "Ошибка при загрузке файла \"" + hugeName + "\": Рисунок больше 32 МБ.");
    // A pipe reports no size: the limit holds while it is read.
    const std::string pipeName = dir.Path() + "/pipe.png";
    // The writer has a name so that it lives until the load is over, and it offers 1 MiB more than
    // the limit.
    const TFifoWriter pipe(pipeName, kMaxPictureFileSize + (1 << 20));
    EXPECT_EQ(MessageOf([&] { LoadPictureFile(pipeName); }),
              "Ошибка при загрузке файла \"" + pipeName + "\": Рисунок больше 32 МБ.");
}

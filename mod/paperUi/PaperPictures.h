#pragma once
// Pictures of a paper through Qt's image readers: decoding stored PNG and JPEG files, making
// pictures from files and images, and the clipboard exchange of fragments, text and images.

#include <QImage>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "mod/paper/PaperEditing.h"

class QMimeData;

// Paste kinds and the bits of the available formats. Vector pictures (metafiles) do not exist
// on Linux desktops and are never offered.
enum TPasteKind { pkFragment = 0, pkMetafile = 1, pkBitmap = 2, pkText = 3 };
constexpr int kPasteFragmentBit = 1;
constexpr int kPasteMetafileBit = 2;
constexpr int kPasteBitmapBit = 4;
constexpr int kPasteTextBit = 8;

// The MIME type under which rich text travels; the picture's source format keeps its name.
constexpr const char* kRichTextFormat = "Rich Text Format";
const char* MimeTypeOfSourceFormat(const std::string& format);

// "PNG"/"png" for PngObject, "JPEG"/"jpg" for JPEGImage, "<неизвестный>" and "" otherwise.
std::string PictureTypeName(const TGPO& picture);
std::string PictureExtension(const TGPO& picture);
// The stored file bytes without the class name.
std::string PictureFileBytes(const TGPO& picture);
// Decodes the stored file; "Unknown graphic class: ..." for a class other than the two.
QImage LoadGraphic(const TGPO& picture);
// Stores the image as a PNG file at the highest compression.
std::unique_ptr<TGPO> PictureFromImage(const QImage& image);
// The largest PNG or JPEG file taken as it is: what a test file can carry of one picture.
inline constexpr int64_t kMaxPictureFileSize = 32 << 20;
// "Ошибка при загрузке файла ..." on any failure; PNG and JPEG bytes stay unchanged, files over
// kMaxPictureFileSize are refused (counted while reading, so a pipe or device is too).
std::unique_ptr<TGPO> LoadPictureFile(const std::string& fileName);

// The fragment, the source bytes of a lone picture, its image and the clipboard text.
std::unique_ptr<QMimeData> PaperToMimeData(const TPaper& paper);
int GetPasteFormats(const QMimeData& data);
std::optional<TPasteKind> ChoosePasteFormat(const QMimeData& data);
// Pastes the kind into the editor inside one update block; the selection, when replaced, is
// deleted first and stays deleted when reading the clipboard data fails.
void PasteMimeData(TPaperEditCore& editor, const QMimeData& data, TPasteKind kind,
                   bool replaceSelection);

#pragma once
// A picture of a paper (stored as "GPO"): the picture file's bytes behind the name of their
// graphic class, and optionally the clipboard bytes it was pasted from, kept raw-deflated
// with their CRC-32 and size so that copying the picture can offer them again.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "mod/paper/PaperObjects.h"
#include "tech/core/Streams.h"

inline constexpr int kMaxGraphicClassNameLength = 100;
// The graphic classes the system writes.
inline constexpr const char* kPngGraphicClass = "PngObject";
inline constexpr const char* kJpegGraphicClass = "JPEGImage";
// The clipboard formats whose bytes are kept as source data, in order of preference.
inline constexpr const char* kSourceFormats[] = {"Rich Text Format", "Office Drawing Shape Format",
                                                 "Drawing Format"};

// One of kSourceFormats, compared exactly.
bool IsClipboardSourceFormat(std::string_view name);

enum class TGraphicKind { Unknown, Png, Jpeg };
// By graphic class name, without regard to case.
TGraphicKind GraphicKindByClassName(std::string_view className);

class TGPO : public TPaperObject {
    OX_CLASS(TGPO, TPaperObject);

public:
    TGPO();
    ~TGPO() override;

    bool IsEmpty() const;
    int64_t GetDataSize() const;

    // The picture becomes className (at most 100 bytes, asserted) and the rest of stream
    // from its position; on failure the picture is left empty. Notifies in every case.
    void SetGraphic(const std::string& className, TStream& stream);
    // Both asserted to be called on a non-empty picture.
    std::string GetGraphicClassName() const;
    void GetGraphic(std::string& className, TStream& dest) const;
    TGraphicKind GetGraphicKind() const;

    // Compresses bytes as the new source data; on failure there is none. Notifies.
    void SetSourceData(const std::string& bytes);
    // The inflated source bytes, empty without source data. Damaged data (a size other than
    // the recorded one, a CRC mismatch, broken deflate data) raises.
    std::string GetSourceData() const;
    // Any name is kept as given (stored papers may come from elsewhere); notifies only on a
    // change. The clipboard checks it (below).
    void SetSourceFormat(const std::string& s);
    const std::string& GetSourceFormat() const { return sourceFormat_; }
    // Copying the picture offers its source bytes, under the source format's name, only when
    // that name is one of kSourceFormats and there are bytes: the name becomes a clipboard
    // type. The check needs no inflating.
    bool OffersSourceToClipboard() const;
    // The bytes to put on the clipboard: empty without a source format or without source
    // bytes; a name other than kSourceFormats raises "Unknown clipboard format "%s".";
    // damaged bytes raise as GetSourceData does (the CRC error on a mismatch).
    std::string GetClipboardSourceData() const;
    uint32_t GetSourceCrc32() const;
    int32_t GetSourceSize() const;

    // Moving the compressed bytes without inflating them.
    void SaveCompressedSourceData(TStream& dest) const;
    // The rest of stream, taken as raw deflate of size bytes with CRC-32 crc32; a negative
    // size is refused. On failure there is no source data. Notifies.
    void SetCompressedSourceData(TStream& stream, int32_t size, uint32_t crc32);
    int64_t GetCompressedSourceSize() const;

    void ClearSourceData() override;
    bool HasContent() const override { return true; }
    int GetLength() const override { return 1; }
    std::string GetText() const override { return " "; }

    void SaveData(TBagWriter& writer) const override;
    // An empty picture block is refused (it could never be saved again) before anything of
    // the picture changes.
    void LoadData(TBagReader& reader) override;

private:
    void DropSource();
    // A source stream exists afterwards; an absent one becomes the empty compressed block.
    void EnsureSource() const;
    void LoadZlibSource(TBagReader& reader);

    std::unique_ptr<TFastMemoryStream> data_;
    mutable std::unique_ptr<TFastMemoryStream> source_;
    mutable uint32_t sourceCrc32_ = 0;
    mutable int32_t sourceSize_ = 0;
    std::string sourceFormat_;
};

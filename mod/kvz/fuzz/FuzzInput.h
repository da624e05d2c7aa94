#pragma once
// The archive a fuzz input stands for: a zip archive as it is, anything else as the text of
// test.xml beside two pictures (one with clipboard data), so that mutations reach the XML
// rather than the archive's checksums; and what must hold of that text read as an element tree
// in reads of any size. Shared by the fuzz target and the test that replays its corpus.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "mod/kvz/KvzFormat.h"
#include "mod/kvz/XmlTree.h"
#include "tech/core/Exceptions.h"
#include "tech/core/Streams.h"
#include "tech/core/Utf8.h"
#include "tech/zip/ZipWriter.h"
#include "testing/PieceStream.h"

namespace kvzfuzz {

inline void AddEntry(TZipWriter& zip, const std::string& name, const std::string& data, bool stored)
{
    zip.BeginEntry(name, stored);
    WriteStreamRawString(zip.GetEntryStream(), data);
    zip.EndEntry();
}

inline bool IsArchive(const std::string& input)
{
    return input.rfind("PK\x03\x04", 0) == 0;
}

inline std::string ArchiveOfInput(const std::string& input)
{
    if (IsArchive(input))
        return input;
    TFastMemoryStream stream;
    TZipWriter zip(stream);
    AddEntry(zip, "images/1.png", std::string("\x89PNG\r\n\x1A\n", 8), true);
    AddEntry(zip, "images/1.dat", "{\\rtf1 clipboard}", false);
    AddEntry(zip, "images/2.jpg", std::string("\xFF\xD8\xFF\xE0\xFF\xD9", 6), true);
    AddEntry(zip, "test.xml", input, true);  // stored: the archive costs a run next to nothing
    zip.Finish();
    return stream.ToString();
}

inline int MostAttributes(const TXmlElement& element)
{
    int most = element.GetAttributeCount();
    for (int i = 0; i < element.GetChildCount(); ++i)
        most = std::max(most, MostAttributes(element.GetChildren(i)));
    return most;
}

// Empty when the text is read the same in one read and in short ones, and a tree it gives
// was read as UTF-8 with no tag longer than the format allows; else what went wrong.
inline std::string XmlTreeFault(const std::string& text)
{
    const auto parse = [](TStream&& stream) -> std::unique_ptr<TXmlTree> {
        try {
            return TXmlTree::Parse(stream);
        } catch (const EAssertionFailed&) {
            throw;
        } catch (const Exception&) {
            return nullptr;
        }
    };
    const std::unique_ptr<TXmlTree> whole = parse(TFastStringStream(text));
    const std::unique_ptr<TXmlTree> pieces =
        parse(TPieceStream(text, static_cast<uint32_t>(text.size())));
    if (!whole != !pieces)
        return whole ? "refused in short reads only" : "read in short reads only";
    if (!whole)
        return "";
    if (whole->ElementCount() != pieces->ElementCount())
        return "another tree in short reads";
    if (MostAttributes(whole->Root()) > kvz::kMaxAttributesPerElement)
        return "a tag with more attributes than the format allows";
    if (!Utf8Valid(text))
        return "read from text that is not UTF-8";
    return "";
}

}  // namespace kvzfuzz

#pragma once
// The archive a fuzz input stands for: a zip archive as it is, anything else as the text of
// test.xml beside two pictures (one with clipboard data), so that mutations reach the XML
// rather than the archive's checksums. Shared by the fuzz target and the test that replays
// its corpus.

#include <string>

#include "tech/core/Streams.h"
#include "tech/zip/ZipWriter.h"

namespace kvzfuzz {

inline void AddEntry(TZipWriter& zip, const std::string& name, const std::string& data, bool stored)
{
    zip.BeginEntry(name, stored);
    WriteStreamRawString(zip.GetEntryStream(), data);
    zip.EndEntry();
}

inline std::string ArchiveOfInput(const std::string& input)
{
    if (input.rfind("PK\x03\x04", 0) == 0)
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

}  // namespace kvzfuzz

#pragma once
// Saving a test with its profiles as a kvz file (KvzFormat.h): the save command writes a file
// for exchange without flags; the HTML export and printing build the archive in memory with
// kvz::kReplaceControlCharacters and kvz::kProtectSpaces. The document is only read.

#include <cstdint>
#include <string>

class TStream;
class ToxTestDocument;

// The whole archive into stream, which must be empty. Every refusal raises with its message;
// what was written so far stays in stream.
void ExportTestToStream(const ToxTestDocument& document, TStream& stream, uint8_t flags);

// The archive into a temporary file beside fileName that replaces it only once complete: on
// any failure the temporary file is gone and an existing file is as it was.
void ExportTestToFile(const ToxTestDocument& document, const std::string& fileName, uint8_t flags);

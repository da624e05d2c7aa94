#pragma once
// Test documents and archives of the kvz tests: an empty test, a full one with every question
// kind, modifier, profile element and two pictures, saving and loading through memory, the
// entries of an archive, and archives put together by hand.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ToxTestDocument;
class TPaper;
class TGPO;

namespace kvzkit {

// A 1x1 PNG file and the start and end of a JPEG file.
std::string PngBytes();
std::string JpegBytes();

void AddText(TPaper& paper, const std::string& text);
// Appends a picture of the graphic class with the bytes; with clipboard data when format is
// not empty.
TGPO& AddPicture(TPaper& paper, const std::string& graphicClass, const std::string& bytes,
                 const std::string& format = "", const std::string& clipboard = "");

std::unique_ptr<ToxTestDocument> MakeEmptyDocument();
// Every question kind, modifier and profile element; two pictures, the first with clipboard
// data.
std::unique_ptr<ToxTestDocument> MakeFullDocument();

std::string Save(const ToxTestDocument& document, uint8_t flags = 0);
std::unique_ptr<ToxTestDocument> Load(const std::string& archive);

struct TEntry {
    std::string Name;
    std::string Data;
    bool Stored = false;
};
std::vector<TEntry> Entries(const std::string& archive);
std::string EntryOf(const std::string& archive, const std::string& name);
// An archive of the entries in order, written by the project's zip writer.
std::string MakeArchive(const std::vector<TEntry>& entries);
// The archive with its test.xml replaced (pictures and the stylesheet kept).
std::string WithTestXml(const std::string& archive, const std::string& xml);

// Both documents hold the same sections, questions, codes, labels, modifiers, pictures and
// profiles (compared as the model saves them).
void ExpectSameDocument(const ToxTestDocument& expected, const ToxTestDocument& actual);

std::string DataPath(const std::string& relative);
std::string ReadFile(const std::string& fileName);
void WriteFile(const std::string& fileName, const std::string& data);

// Runs a program of the system (unzip, xmllint) on the arguments; its exit code and output.
struct TRun {
    int ExitCode = -1;
    std::string Output;
};
TRun RunProgram(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace kvzkit

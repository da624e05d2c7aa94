#pragma once
// Writing tests to files, whatever the format: the exporter writes one test document, the
// controller talks to the user (file or folder, file names, overwriting) and loads each test
// with the profiles stored with it. The first failure ends a run; files written before it stay.

#include <string>
#include <string_view>
#include <vector>

class ToxCatalog;
struct ToxHeader;
class ToxTest;
class ToxTestDocument;
class ToxTestProfileCollection;

class TTestExporter {
public:
    virtual ~TTestExporter() = default;

    // Raises on failure.
    virtual void Export(const ToxTestDocument& document, const std::string& fileName) = 0;
    // Without the dot.
    virtual std::string GetDefaultExt() const = 0;
    // Pairs of description and patterns joined by "|": "Тесты (*.kvz)|*.kvz|Все файлы|*.*".
    virtual std::string GetFilter() const = 0;
    virtual std::string GetFolderPrompt() const = 0;
    // The message that replaces a failure while exporting the named test.
    virtual std::string FormatErrorMessage(const std::string& testName,
                                           const std::string& error) const = 0;
};

class TTestExportController {
public:
    TTestExportController() = delete;

    // The tests of a navigator selection: one into a file the user names, several into a
    // folder, each target that exists asked about. Raises the exporter's message of the first
    // failure.
    static void Run(const ToxCatalog& catalog, TTestExporter& exporter);
    // A test already loaded (the test editor's); profiles null: the collection stored with it.
    // A failure passes on unchanged.
    static void RunSingle(ToxTest& test, TTestExporter& exporter,
                          const ToxTestProfileCollection* profiles);

    // The save dialog starting at fileName; true with fileName set when confirmed.
    static bool QueryFileName(const TTestExporter& exporter, std::string& fileName);
    // A file name for each header in order: its name made valid, " [2]", " [3]", ... while
    // taken by an earlier one (case-blind).
    static std::vector<std::string> GenerateUniqueFileNames(const ToxCatalog& catalog);
    // The unique names as files of folder with extension ext (none when ext is empty).
    static std::vector<std::string>
    MakeTargetFileNames(std::string_view folder, const ToxCatalog& catalog, std::string_view ext);
    // Loads the header's test with its stored profiles and exports it; any failure becomes
    // the exporter's message.
    static void ExportTest(TTestExporter& exporter, const ToxHeader& header,
                           const std::string& fileName);
};

// The file dialogs' form of a filter of pairs joined by "|": "Тесты (*.kvz);;Все файлы (*)".
std::string QtFileFilter(std::string_view filter);

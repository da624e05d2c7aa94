#pragma once
// Tests as web pages: the test's kvz package built in memory, its test.xml run through the
// package's stylesheet, and its pictures copied into a folder beside the page.

#include <string>

#include "mod/oxelProfilesUi/TestExportController.h"

class TStream;
class ToxTestDocument;

// The package with the flags of web pages (control characters replaced, blanks protected).
void BuildTestPackage(const ToxTestDocument& document, TStream& package);

// The folder name as the src of a web page refers to it: "#", "%", "?", the double quote and
// control characters percent-encoded, so that a page named "Тест #1.html" still finds its
// pictures and any file name can be passed to the processor.
std::string EncodeImageDir(const std::string& folderName);

// The page of the package into output, its pictures referred to as imageDir/N.ext (imageDir as
// given: EncodeImageDir it first when it names a folder).
void TransformTestPackageToHtml(TStream& package, TStream& output, const std::string& title,
                                const std::string& imageDir);

// The package's pictures (never the clipboard data) into folder, created with its parents
// before the first one; none: no folder. A PNG with transparency is flattened onto white, any
// other picture copied byte for byte. Raises "Invalid file name: "%s"." for a name that is
// not a plain file name.
void ExtractPackageImages(TStream& package, const std::string& folder);

// fileName and, beside it, "<name>_files" with the pictures. On failure no page is left and
// no picture written.
void ExportTestPackageToHtml(TStream& package, const std::string& title,
                             const std::string& fileName);

class THtmlTestExporter : public TTestExporter {
public:
    void Export(const ToxTestDocument& document, const std::string& fileName) override;
    std::string GetDefaultExt() const override;
    std::string GetFilter() const override;
    std::string GetFolderPrompt() const override;
    std::string FormatErrorMessage(const std::string& testName,
                                   const std::string& error) const override;
};

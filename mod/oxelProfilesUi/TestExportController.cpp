/*
 * Exports tests to files through whatever TTestExporter it is given. Run takes tests from the
 * store by their headers: it settles open editors, gets one file name or a folder, then loads and
 * exports the tests in turn, asking about existing files. RunSingle exports a test already in
 * memory. QtFileFilter turns the exporter's filter text into the form Qt's dialogs take.
 */
#include "mod/oxelProfilesUi/TestExportController.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "mod/oxelBase/CommandBases.h"
#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelBase/OxTest.h"
#include "mod/oxelProfilesUi/TestProfileSelectorForm.h"
#include "mod/oxelShell/EditorForm.h"
#include "mod/oxelSystem/ObjectHeaders.h"
#include "mod/oxelWorkspace/StorageFacility.h"
#include "tech/core/Exceptions.h"
#include "tech/core/FileUtils.h"
#include "tech/core/MiscUtils.h"
#include "tech/ui/ChooseDirectory.h"
#include "tech/ui/DialogSeams.h"
#include "tech/ui/FormUtils.h"
#include "tech/ui/OverwriteFileForm.h"

// fileName goes in as the suggestion and comes out as the choice; on cancel it keeps its value.
bool TTestExportController::QueryFileName(const TTestExporter& exporter, std::string& fileName)
{
    const std::optional<std::string> chosen = TFileDialog::GetSaveFileName(
        nullptr, "", fileName, QtFileFilter(exporter.GetFilter()), exporter.GetDefaultExt());
    if (!chosen)
        return false;
    fileName = *chosen;
    return true;
}

// Returns one name per header, in catalog order. Three tests named "A" give "A", "A [2]" and "A
// [3]".
std::vector<std::string> TTestExportController::GenerateUniqueFileNames(const ToxCatalog& catalog)
{
    std::vector<std::string> names;
    for (int i = 0; i < catalog.GetHeaderCount(); ++i) {
        const std::string base = MakeValidFileName(catalog.GetHeaders(i).Name);
        std::string candidate = base;
        // Each candidate is checked against all names given so far, so a made-up name cannot
        // collide with a real one: after "A" and "A [2]", a test really named "A [2]" becomes "A
        // [2] [2]".
        for (int n = 2; IndexOfAnsiUpper(names, candidate) >= 0; ++n)
            candidate = base + " [" + std::to_string(n) + "]";
        names.push_back(std::move(candidate));
    }
    return names;
}

std::vector<std::string> TTestExportController::MakeTargetFileNames(std::string_view folder,
                                                                    const ToxCatalog& catalog,
                                                                    std::string_view ext)
{
    std::string prefix(folder);
    // Strips surplus slashes but keeps a lone one, so "/tmp/x//" leads to "/tmp/x/" and the root
    // stays "/".
    while (prefix.size() > 1 && prefix.ends_with('/'))
        prefix.pop_back();
    if (!prefix.ends_with('/'))
        prefix += '/';
    std::vector<std::string> files;
    for (const std::string& name : GenerateUniqueFileNames(catalog))
        files.push_back(prefix + name + (ext.empty() ? "" : "." + std::string(ext)));
    return files;
}

void TTestExportController::ExportTest(TTestExporter& exporter, const ToxHeader& header,
                                       const std::string& fileName)
{
    // One handler covers loading and exporting, so any standard exception reaches the user with
    // the test's name in the exporter's wording.
    try {
        std::unique_ptr<ToxTest> test = StorageFacility().FindTypedObject<ToxTest>(header.ID);
        const TID profilesID =
            StorageFacility().IDByName(header.ID, ToxTestProfileCollection::GetStandardName());
        // An ID of 0 means no profiles were saved with the test; it is then exported with an empty
        // collection.
        std::unique_ptr<ToxTestProfileCollection> profiles =
            profilesID == 0
                ? std::make_unique<ToxTestProfileCollection>()
                : StorageFacility().FindTypedObject<ToxTestProfileCollection>(profilesID);
        const ToxTestDocument document(std::move(test), std::move(profiles));
        exporter.Export(document, fileName);
    } catch (const std::exception& e) {
        throw Exception(exporter.FormatErrorMessage(header.Name, e.what()));
    }
}

void TTestExportController::Run(const ToxCatalog& catalog, TTestExporter& exporter)
{
    const int count = catalog.GetHeaderCount();
    if (count == 0)
        return;
    TIDArray ids;
    for (int i = 0; i < count; ++i)
        ids.push_back(catalog.GetHeaders(i).ID);
    // Asked once for all tests and before any file dialog, because the export reads the stored
    // versions, not the open editors.
    if (!ToxEditorForm::SaveAllWithConfirmationForIDs(ids, true))
        return;

    TOverwriteFileTracker tracker;
    // Runs parallel to the catalog: files[i] is the target of header i.
    std::vector<std::string> files;
    if (count == 1) {
        std::string fileName = MakeValidFileName(catalog.GetHeaders(0).Name);
        if (!QueryFileName(exporter, fileName))
            return;
        files.push_back(fileName);
        // The save dialog has asked about replacing already.
        tracker.SetOverwriteAll(true);
    } else {
        std::string folder;
        if (!ChooseDirectory(exporter.GetFolderPrompt(), folder))
            return;
        files = MakeTargetFileNames(folder, catalog, exporter.GetDefaultExt());
    }

    const TWaitCursor wait;
    for (int i = 0; i < count; ++i) {
        // With an error code, exists does not throw; a path that cannot be examined counts as
        // absent, and the export itself then meets the problem.
        std::error_code error;
        if (std::filesystem::exists(files[i], error)) {
            const TOverwriteDecision decision = tracker.Decide(files[i]);
            // Aborting ends the run but keeps the files already written; skipping leaves out just
            // this test. An exception from ExportTest also ends the run.
            if (decision == odAbort)
                return;
            if (decision == odSkip)
                continue;
        }
        ExportTest(exporter, catalog.GetHeaders(i), files[i]);
    }
}

void TTestExportController::RunSingle(ToxTest& test, TTestExporter& exporter,
                                      const ToxTestProfileCollection* profiles)
{
    // Profiles passed in are cloned, so the caller's collection stays its own; otherwise the saved
    // one is fetched. A null result ends the export without a message.
    std::unique_ptr<ToxTestProfileCollection> collection =
        profiles ? CastObject<ToxTestProfileCollection>(profiles->Clone())
                 : GetSavedProfileCollection(test.ID);
    if (!collection)
        return;
    std::string fileName = MakeValidFileName(test.Name);
    if (!QueryFileName(exporter, fileName))
        return;
    const ToxTestDocument document(test, *collection);
    const TWaitCursor wait;
    // Errors pass on as they are here, without the test's name that ExportTest adds.
    exporter.Export(document, fileName);
}

std::string QtFileFilter(std::string_view filter)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= filter.size()) {
        // Without a further bar the position is clamped to the end; start then moves one past the
        // size and the loop stops.
        const size_t bar = std::min(filter.find('|', start), filter.size());
        parts.emplace_back(filter.substr(start, bar - start));
        start = bar + 1;
    }
    std::vector<std::string> entries;
    // Steps over whole pairs, so a trailing text without patterns is dropped and an empty filter
    // gives an empty result.
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        std::string patterns = parts[i + 1];
        for (size_t p = patterns.find(';'); p != std::string::npos; p = patterns.find(';', p))
            patterns.replace(p, 1, " ");
        // In Qt "*.*" matches only names with a dot, while "*" matches every file.
        if (patterns == "*.*")
            patterns = "*";
        const std::string& text = parts[i];
        // A text that already has a parenthesis is passed on unchanged, since Qt reads the
        // patterns from there.
        entries.push_back(text.find('(') != std::string::npos ? text
                                                              : text + " (" + patterns + ")");
    }
    return JoinStrings(entries, ";;");
}

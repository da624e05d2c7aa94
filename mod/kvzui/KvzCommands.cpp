#include "mod/kvzui/KvzCommands.h"

#include "mod/kvz/KvzExchange.h"
#include "mod/kvz/KvzReader.h"
#include "mod/kvz/KvzWriter.h"
#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelClients/StorageClient.h"
#include "mod/oxelShell/ShellWorkspace.h"
#include "tech/core/Log.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/core/Exceptions.h"
#include "tech/core/Utf8.h"
#include "tech/ui/DialogSeams.h"
#include "tech/ui/FormUtils.h"
#include "tech/ui/OverwriteFileForm.h"

OX_REGISTER_CLASS(ToxExportTestToKVZCommand);
OX_REGISTER_CLASS(ToxImportTestFromKVZCommand);

namespace {

constexpr char kTestClassName[] = "oxTest";

// A name the folder does not hold, for a test stored before the one it replaces is deleted.
std::string FreeTemporaryName(const ToxCatalog& folder, const std::string& name)
{
    for (int n = 1;; ++n) {
        const std::string candidate = "~" + std::to_string(n) + " " + Utf8Truncate(name, 87);
        if (folder.GetIndexOfName(candidate) < 0)
            return candidate;
    }
}

void ImportFile(ToxStorageClient& client, const std::string& file, const std::string& name,
                const ToxHeader& folderHeader, ToxCatalog& folder, TOverwriteFileTracker& tracker,
                ToxNavigatorCommandContext& context)
{
    TID replaced = 0;
    const int index = folder.GetIndexOfName(name);
    if (index >= 0) {
        const ToxHeader& existing = folder.GetHeaders(index);
        if (!AnsiSameText(existing.ClassName, kTestClassName))
            throw Exception(Format("Невозможно создать тест \"%s\": каталог \"%s\" уже содержит "
                                   "объект другого типа с тем же именем.",
                                   name.c_str(), folderHeader.Name.c_str()));
        const TOverwriteDecision decision = tracker.Decide(name);
        if (decision == odSkip)
            return;
        if (decision == odAbort)
            throw EAbort();
        replaced = existing.ID;
    }

    const std::unique_ptr<ToxTestDocument> document = ImportTestFromFile(file);
    ToxTest& test = document->Test();
    test.Name = replaced == 0 ? name : FreeTemporaryName(folder, name);
    const std::unique_ptr<ToxHeader> created = client.CreateObject(test, folderHeader.ID);
    folder.Add(*created);
    if (replaced != 0) {
        client.DeleteObjects(folderHeader.ID, {replaced});
        folder.DeleteByID(replaced);
        const std::vector<std::string> names = {name};
        client.MoveObjects({created->ID}, folderHeader.ID, folderHeader.ID, &names);
        folder.GetHeaders(folder.GetIndexOf(created->ID)).Name = name;
    }
    context.SelectionIDs.push_back(created->ID);

    ToxTestProfileCollection& profiles = document->Profiles();
    if (profiles.GetProfileCount() == 0)
        return;
    try {
        profiles.Name = ToxTestProfileCollection::GetStandardName();
        client.CreateObject(profiles, created->ID);
    } catch (const std::exception& e) {
        throw Exception(Format("Ошибка создания профилей: %s", e.what()));
    }
}

}  // namespace

void TKVZTestExporter::Export(const ToxTestDocument& document, const std::string& fileName)
{
    ExportTestToFile(document, fileName, 0);
}

std::string TKVZTestExporter::GetDefaultExt() const
{
    return kvz::kFileExtension;
}
std::string TKVZTestExporter::GetFilter() const
{
    return kvz::kFileFilter;
}
std::string TKVZTestExporter::GetFolderPrompt() const
{
    return kvz::kFolderPrompt;
}

std::string TKVZTestExporter::FormatErrorMessage(const std::string& testName,
                                                 const std::string& error) const
{
    return Format(kvz::kSaveErrorFormat, testName.c_str(), error.c_str());
}

void ToxExportTestToKVZCommand::DoExecute(ToxNavigatorCommandContext& context)
{
    TKVZTestExporter exporter;
    TTestExportController::Run(*context.Catalog, exporter);
}

void ToxImportTestFromKVZCommand::ImportFiles(ToxStorageClient& client,
                                              const std::vector<std::string>& files,
                                              ToxNavigatorCommandContext& context)
{
    // The navigator runs it on the current folder only.
    OX_ASSERT(context.Catalog->GetHeaderCount() == 1);
    const ToxHeader folderHeader = context.Catalog->GetHeaders(0);
    context.SelectionIDs.clear();
    context.SelectionRequired = true;
    const std::vector<std::string> names = kvz::MakeImportTestNames(files);
    ToxCatalog folder;
    client.List(folderHeader.ID, folder);
    TOverwriteFileTracker tracker(nullptr, kvz::kReplaceTestQuestion);
    context.RefreshRequired = true;
    const TWaitCursor wait;
    for (size_t i = 0; i < files.size(); ++i) {
        try {
            ImportFile(client, files[i], names[i], folderHeader, folder, tracker, context);
        } catch (const EAbort&) {
            return;
        } catch (const std::exception& e) {
            throw Exception(Format(kvz::kLoadErrorFormat, files[i].c_str(), e.what()));
        }
    }
}

void ToxImportTestFromKVZCommand::DoExecute(ToxNavigatorCommandContext& context)
{
    OX_ASSERT(context.Catalog->GetHeaderCount() == 1);
    const std::vector<std::string> files =
        TFileDialog::GetOpenFileNames(nullptr, "", "", QtFileFilter(kvz::kFileFilter));
    if (files.empty())
        return;
    ImportFiles(ShellWorkspace().StorageClient(), files, context);
}

#include "mod/kvzui/KvzCommands.h"

#include <exception>
#include <optional>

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

// The name the folder on the server gives id now, none when it holds no such object. A command
// that failed may have been carried out with only its reply lost, so the server is asked.
std::optional<std::string> StoredName(ToxStorageClient& client, TID folderID, TID id)
{
    ToxCatalog now;
    client.List(folderID, now);
    const int index = now.GetIndexOf(id);
    if (index < 0)
        return std::nullopt;
    return now.GetHeaders(index).Name;
}

constexpr char kCopyStored[] = "Тест сохранён под именем \"%s\": %s";
constexpr char kCopyMaybeStored[] = "Тест мог быть сохранён под именем \"%s\": %s";

std::string NameIn(const ToxCatalog& folder, TID id)
{
    const int index = folder.GetIndexOf(id);
    return index < 0 ? std::string() : folder.GetHeaders(index).Name;
}

// The copy's name on the server after a step on it failed, none when it is gone: the step may
// have been carried out with only its reply lost, so the folder is asked before the copy is
// named. A folder that cannot be read either raises the error of a copy that may be there.
std::optional<std::string> CopyNameNow(ToxStorageClient& client, TID folderID,
                                       const ToxCatalog& folder, TID copy,
                                       const std::exception& cause)
{
    try {
        return StoredName(client, folderID, copy);
    } catch (const std::exception&) {
        throw Exception(Format(kCopyMaybeStored, NameIn(folder, copy).c_str(), cause.what()));
    }
}

// The stored copy takes the name of the test it replaces. Whatever fails, the folder ends with
// the old test untouched (the copy removed) or with the copy under the name; only a server
// that stops answering leaves the copy under its temporary name, and the error says so.
void ReplaceWithCopy(ToxStorageClient& client, const ToxHeader& folderHeader, ToxCatalog& folder,
                     TID replaced, TID copy, const std::string& name)
{
    try {
        client.DeleteObjects(folderHeader.ID, {replaced});
    } catch (const std::exception& failure) {
        // Whether the old test is gone is unknown while the server does not answer: the copy
        // stays, since deleting it then may leave no test of the name.
        bool oldKept = true;
        try {
            oldKept = StoredName(client, folderHeader.ID, replaced).has_value();
        } catch (const std::exception&) {
            throw Exception(Format(kCopyStored, NameIn(folder, copy).c_str(), failure.what()));
        }
        if (oldKept) {
            try {
                client.DeleteObjects(folderHeader.ID, {copy});
            } catch (const std::exception&) {
                if (const auto left = CopyNameNow(client, folderHeader.ID, folder, copy, failure))
                    throw Exception(Format(kCopyStored, left->c_str(), failure.what()));
            }
            folder.DeleteByID(copy);
            throw;
        }
    }
    folder.DeleteByID(replaced);
    const std::vector<std::string> names = {name};
    try {
        client.MoveObjects({copy}, folderHeader.ID, folderHeader.ID, &names);
    } catch (const std::exception& failure) {
        // The old test is gone: the copy must get its name, so the rename is tried once more.
        const std::exception_ptr first = std::current_exception();
        try {
            if (StoredName(client, folderHeader.ID, copy) != name)
                client.MoveObjects({copy}, folderHeader.ID, folderHeader.ID, &names);
        } catch (const std::exception&) {
            const auto now = CopyNameNow(client, folderHeader.ID, folder, copy, failure);
            if (!now)
                std::rethrow_exception(first);
            if (*now != name)
                throw Exception(Format(kCopyStored, now->c_str(), failure.what()));
        }
    }
    folder.GetHeaders(folder.GetIndexOf(copy)).Name = name;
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
    std::unique_ptr<ToxHeader> created;
    try {
        created = client.CreateObject(test, folderHeader.ID);
    } catch (const std::exception& failure) {
        // The copy may be stored with only the reply lost. An object under the temporary name
        // may as well be another import's, so none is deleted: the user is told where to look.
        bool stray = false;
        if (replaced != 0)
            try {
                ToxCatalog now;
                client.List(folderHeader.ID, now);
                stray = now.GetIndexOfName(test.Name) >= 0;
            } catch (const std::exception&) {}
        if (stray)
            throw Exception(Format(kCopyMaybeStored, test.Name.c_str(), failure.what()));
        throw;
    }
    folder.Add(*created);
    if (replaced != 0)
        ReplaceWithCopy(client, folderHeader, folder, replaced, created->ID, name);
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

#pragma once
// The navigator's "Сохранить в файл..." (the selected tests through the export controller as
// kvz files) and "Загрузить из файла..." (kvz files into the current folder as tests, a test of
// the same name replaced after asking). Registered as "oxExportTestToKVZCommand" and
// "oxImportTestFromKVZCommand".

#include <string>
#include <vector>

#include "mod/oxelBase/CommandBases.h"
#include "mod/oxelProfilesUi/TestExportController.h"

class ToxStorageClient;

class TKVZTestExporter : public TTestExporter {
public:
    void Export(const ToxTestDocument& document, const std::string& fileName) override;
    std::string GetDefaultExt() const override;
    std::string GetFilter() const override;
    std::string GetFolderPrompt() const override;
    std::string FormatErrorMessage(const std::string& testName,
                                   const std::string& error) const override;
};

class ToxExportTestToKVZCommand : public ToxNavigatorCommand {
    OX_CLASS(ToxExportTestToKVZCommand, ToxNavigatorCommand);

protected:
    void DoExecute(ToxNavigatorCommandContext& context) override;
};

class ToxImportTestFromKVZCommand : public ToxNavigatorCommand {
    OX_CLASS(ToxImportTestFromKVZCommand, ToxNavigatorCommand);

public:
    // The files into the folder of the context's one header through client, in order: the
    // new tests' IDs go to SelectionIDs; the first failure raises "Ошибка при загрузке файла
    // ..." and keeps the tests loaded before it. A test of the same name is replaced only once
    // the new one is stored.
    static void ImportFiles(ToxStorageClient& client, const std::vector<std::string>& files,
                            ToxNavigatorCommandContext& context);

protected:
    // Asks for the files, then ImportFiles through the shell workspace's storage client.
    void DoExecute(ToxNavigatorCommandContext& context) override;
};

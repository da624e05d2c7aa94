#pragma once
// Tests turned into standalone programs for students: the test, reduced to what the chosen
// profile can draw, with that profile, appended to the player program that runs everything it
// uses (the basic player, or the full one when scripts are used). The navigator's and the test
// editor's "Экспортировать в EXE..." commands.

#include <memory>
#include <string>

#include "mod/oxelBase/CommandBases.h"
#include "mod/oxelProfilesUi/TestExportController.h"

class TMetaClass;
class ToxTest;
class ToxTestProfile;

class TExeTestExporter : public TTestExporter {
public:
    // profile: the one chosen in the dialog, not owned; null: each test's first stored one.
    explicit TExeTestExporter(const ToxTestProfile* profile = nullptr) : profile_(profile) {}

    void Export(const ToxTestDocument& document, const std::string& fileName) override;
    // A Linux program has no extension.
    std::string GetDefaultExt() const override;
    std::string GetFilter() const override;
    std::string GetFolderPrompt() const override;
    std::string FormatErrorMessage(const std::string& testName,
                                   const std::string& error) const override;

private:
    const ToxTestProfile* profile_;
};

// Drops what the profile cannot draw (unavailable questions, then empty sections), the
// questions' labels and the pictures' source data; the profile loses its label filter, its
// title and its modifiers' source data.
void PrepareTestForExport(ToxTest& test, ToxTestProfile& profile);
// The player with the lowest priority that supports every modifier (of the profile, the
// sections and the questions) and every question kind; "Отсутствует модуль, необходимый для
// экспорта теста." when none does.
const TMetaClass& ChooseTestPlayer(const ToxTest& test, const ToxTestProfile& profile);
// Prepares test and profile, chooses the player and writes it with them to fileName.
void SelectTestPlayer(ToxTest& test, ToxTestProfile& profile, const std::string& fileName);
// The player's program, the test and the profile into fileName, executable; a failure leaves
// no file.
void WritePlayerExecutable(const ToxTest& test, const ToxTestProfile& profile,
                           const TMetaClass& player, const std::string& fileName);
// The test's stored profiles, the dialog, then the export of the test under the chosen one.
void ExportSingleTestToExe(ToxTest& test);

class ToxExportTestToExeCommand : public ToxNavigatorCommand {
    OX_CLASS(ToxExportTestToExeCommand, ToxNavigatorCommand);

protected:
    void DoExecute(ToxNavigatorCommandContext& context) override;
};

class ToxExportTestToExeFromEditorCommand : public ToxTestEditorCommand {
    OX_CLASS(ToxExportTestToExeFromEditorCommand, ToxTestEditorCommand);

protected:
    void DoExecute(ToxTestEditorCommandContext& context) override;
};

// The players the main program carries.
class ToxTestPlayerBasic : public ToxTestPlayer {
    OX_CLASS(ToxTestPlayerBasic, ToxTestPlayer);

protected:
    const TModuleResources& GetModuleResources() const override;
};

class ToxTestPlayerFull : public ToxTestPlayer {
    OX_CLASS(ToxTestPlayerFull, ToxTestPlayer);

protected:
    const TModuleResources& GetModuleResources() const override;
};

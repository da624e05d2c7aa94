/*
 * Exports a test as a program of its own by writing it, with one profile, into a player executable
 * carried in this library. The commands hand a TExeTestExporter to the export controller, and its
 * Export leads to SelectTestPlayer, which reduces the test, chooses a player and writes the file.
 * That order matters: a question the profile rules out is gone before the choice and cannot
 * exclude a player. The reduction changes the test and profile it is given, so Export passes it
 * objects of its own.
 */
#include "mod/oxelRunTest/ExeExporter.h"

#include <sys/stat.h>

#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/Plan.h"
#include "mod/oxelBase/PlayerExecutable.h"
#include "mod/oxelBase/Question.h"
#include "mod/oxelBase/Sections.h"
#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelProfilesUi/TestProfileSelectorForm.h"
#include "mod/oxelRunTest/ProfileChoiceForms.h"
#include "mod/oxelShell/EditorForm.h"
#include "mod/oxelWorkspace/StorageFacility.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/ClassReg/PriorityOrder.h"
#include "tech/core/FileUtils.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/Threads.h"
#include "tech/core/Utf8.h"
#include "tech/ui/FormUtils.h"

OX_REGISTER_CLASS(ToxExportTestToExeCommand);
OX_REGISTER_CLASS(ToxExportTestToExeFromEditorCommand);
OX_REGISTER_CLASS(ToxTestPlayerBasic);
OX_REGISTER_CLASS(ToxTestPlayerFull);

// The player programs, built before this library and carried in it as they are.
extern "C" {
extern const unsigned char oxPlayerBasicData[];
extern const unsigned char oxPlayerBasicEnd[];
extern const unsigned char oxPlayerFullData[];
extern const unsigned char oxPlayerFullEnd[];
}

namespace {

// The arrays are declared without a length, so the size is the distance between the start and end
// symbols.
const TResourceEntry kBasicEntries[] = {
    {kRawDataResource, "oxTestPlayerBasic_exe", oxPlayerBasicData,
     static_cast<size_t>(oxPlayerBasicEnd - oxPlayerBasicData)}};
const TModuleResources kBasicResources{"oxelPlayerBasic", kBasicEntries, 1};
const TResourceEntry kFullEntries[] = {{kRawDataResource, "oxTestPlayerFull_exe", oxPlayerFullData,
                                        static_cast<size_t>(oxPlayerFullEnd - oxPlayerFullData)}};
const TModuleResources kFullResources{"oxelPlayerFull", kFullEntries, 1};

void RemoveUnavailableQuestions(ToxSection& section, const ToxTestProfile& profile)
{
    CheckStackDepth();
    // Runs from the last to the first, since deleting question i shifts only those behind it,
    // which have been seen already.
    for (int i = section.GetQuestionCount() - 1; i >= 0; --i)
        if (!ToxRuntimeSupport::IsQuestionAvailable(section.GetQuestions(i), profile))
            section.DeleteQuestion(i);
    for (int i = 0; i < section.GetSectionCount(); ++i)
        RemoveUnavailableQuestions(section.GetSections(i), profile);
}

void RemoveEmptySections(ToxSection& section)
{
    CheckStackDepth();
    for (int i = section.GetSectionCount() - 1; i >= 0; --i) {
        // Children go first, so a section left empty by their removal can be deleted in the same
        // pass. The section passed in is never deleted itself; SelectTestPlayer checks the root.
        RemoveEmptySections(section.GetSections(i));
        if (section.GetSections(i).IsEmpty())
            section.DeleteSection(i);
    }
}

// A player's list of supported class names.
std::vector<std::string> SupportedNames(const TClassDescriptor& player, const char* property)
{
    const std::string value = player.FindCategory("catTestPlayer").ValueOf(property);
    std::vector<std::string> names;
    size_t start = 0;
    // "A,B" gives A and B, and "A," gives A and an empty name; an empty value gives no names.
    // Without a further comma the position is cut to the length, so start ends up one past it and
    // the loop stops. Blanks are not trimmed.
    while (!value.empty() && start <= value.size()) {
        const size_t comma = std::min(value.find(',', start), value.size());
        names.push_back(value.substr(start, comma - start));
        start = comma + 1;
    }
    return names;
}

struct TCandidate {
    const TClassDescriptor* Descriptor;
    std::vector<std::string> Modifiers;
    std::vector<std::string> Questions;
};

bool Supports(const std::vector<std::string>& names, const TObject& obj)
{
    // Compares the object's own class name, ignoring case. Base classes are not looked at, so a
    // derived class has to be listed by itself.
    const std::string name = NiceClassName(obj.ClassType());
    for (const std::string& n : names)
        if (AnsiSameText(n, name))
            return true;
    return false;
}

void DropUnsupportedModifiers(std::vector<TCandidate>& candidates, const ToxModifierList& list)
{
    // A player must support each modifier in the list; an empty list excludes nobody.
    for (int i = 0; i < list.Count() && !candidates.empty(); ++i)
        std::erase_if(candidates, [&](const TCandidate& c) {
            return !Supports(c.Modifiers, list.GetModifiers(i));
        });
}

// Sections before their questions, then the child sections.
void DropBySectionModifiers(std::vector<TCandidate>& candidates, const ToxSection& section)
{
    CheckStackDepth();
    DropUnsupportedModifiers(candidates, section.GetModifiers());
    for (int i = 0; i < section.GetQuestionCount() && !candidates.empty(); ++i)
        DropUnsupportedModifiers(candidates, section.GetQuestions(i).GetModifiers());
    for (int i = 0; i < section.GetSectionCount() && !candidates.empty(); ++i)
        DropBySectionModifiers(candidates, section.GetSections(i));
}

unsigned ExecutableMode()
{
    // With a umask of 022 this gives 0755, so the result can be run like any other program.
    return 0777u & ~ProcessUmask();
}

}  // namespace

// ---- the exporter

void TExeTestExporter::Export(const ToxTestDocument& document, const std::string& fileName)
{
    // A profile given to the exporter comes first, then the document's first one, then one with
    // default settings if the document has none. It is owned here because the preparation clears
    // its title and changes its configuration.
    std::unique_ptr<ToxTestProfile> profile;
    if (profile_) {
        profile = profile_->Clone();
    } else if (document.Profiles().GetProfileCount() == 0) {
        profile = std::make_unique<ToxTestProfile>();
        profile->InitializeWithDefaults();
    } else {
        profile = document.Profiles().GetProfile(0);
    }
    // The document's test stays as it is: the export reduces a copy.
    std::unique_ptr<ToxTest> test = CastObject<ToxTest>(document.Test().Clone());
    SelectTestPlayer(*test, *profile, fileName);
}

std::string TExeTestExporter::GetDefaultExt() const
{
    return "";
}

std::string TExeTestExporter::GetFilter() const
{
    return "Программы|*";
}

std::string TExeTestExporter::GetFolderPrompt() const
{
    return "Экспортировать выбранные тесты в папку:";
}

std::string TExeTestExporter::FormatErrorMessage(const std::string& testName,
                                                 const std::string& error) const
{
    return "Ошибка при экспорте теста \"" + testName + "\": " + error;
}

// ---- preparing, choosing and writing

void PrepareTestForExport(ToxTest& test, ToxTestProfile& profile)
{
    ToxSection& root = test.GetSection();
    RemoveUnavailableQuestions(root, profile);
    RemoveEmptySections(root);
    // Collected after the removals, so no pointer in the list refers to a deleted question.
    std::vector<TQuestion*> questions;
    root.CollectQuestions(questions);
    for (TQuestion* q : questions)
        q->ClearLabels();
    root.ClearSourceData();
    ToxWorkConfiguration& configuration = profile.GetConfiguration();
    // The questions have just lost their labels, so an expression over labels would find nothing
    // to match.
    configuration.UseLabelExpression = false;
    configuration.LabelExpression.Clear();
    profile.SetTitle("");
    profile.ClearSourceData();
}

const TMetaClass& ChooseTestPlayer(const ToxTest& test, const ToxTestProfile& profile)
{
    std::vector<TCandidate> candidates;
    // The candidates start in order of priority and erasing keeps that order, so the front one at
    // the end is the preferred player among those that support everything.
    for (const TClassDescriptor* d : ClassesByPriority("catTestPlayer"))
        candidates.push_back({d, SupportedNames(*d, "SupportedModifierClasses"),
                              SupportedNames(*d, "SupportedQuestionClasses")});
    DropUnsupportedModifiers(candidates, profile.GetModifierList());
    if (!candidates.empty())
        DropBySectionModifiers(candidates, test.GetSection());
    std::vector<TQuestion*> questions;
    test.GetSection().CollectQuestions(questions);
    for (size_t i = 0; i < questions.size() && !candidates.empty(); ++i)
        std::erase_if(candidates,
                      [&](const TCandidate& c) { return !Supports(c.Questions, *questions[i]); });
    // Also reached when no player is registered at all.
    if (candidates.empty())
        throw Exception("Отсутствует модуль, необходимый для экспорта теста.");
    return ToxTestPlayer::FindClass(candidates.front().Descriptor->Name());
}

void SelectTestPlayer(ToxTest& test, ToxTestProfile& profile, const std::string& fileName)
{
    PrepareTestForExport(test, profile);
    // Must be checked before the choice: a test without questions makes no demand on the supported
    // question classes, so a player could still be found and written with nothing to ask.
    if (test.GetSection().IsEmpty())
        throw Exception(ToxRuntimeSupport::GetNoAvailableQuestionsMessage());
    WritePlayerExecutable(test, profile, ChooseTestPlayer(test, profile), fileName);
}

void WritePlayerExecutable(const ToxTest& test, const ToxTestProfile& profile,
                           const TMetaClass& player, const std::string& fileName)
{
    const TWaitCursor wait;
    std::unique_ptr<TStream> program = ToxTestPlayer::CreateExeStream(player);
    TOutputFile output(fileName, ExecutableMode());
    WritePlayerFile(*program, output.Stream(), test.Name, test, profile);
    // Comes last, so an exception while writing leaves the output uncommitted.
    output.Commit();
}

void ExportSingleTestToExe(ToxTest& test)
{
    std::unique_ptr<ToxTestProfileCollection> collection = GetSavedProfileCollection(test.ID);
    // No collection, like a dialog that returns false below, ends the export quietly.
    if (!collection)
        return;
    std::unique_ptr<ToxTestProfile> profile;
    if (!TExeExporterForm::OpenModal(test.Name, *collection, profile))
        return;
    // The exporter gets a plain pointer, so profile has to live until the run is over; Export
    // clones it.
    TExeTestExporter exporter(profile.get());
    TTestExportController::RunSingle(test, exporter, collection.get());
}

// ---- commands

void ToxExportTestToExeCommand::DoExecute(ToxNavigatorCommandContext& context)
{
    // Any number but one, zero included, goes to the batch run. No profile is chosen there, so
    // each test takes its own first one or the defaults.
    if (context.Catalog->GetHeaderCount() != 1) {
        TExeTestExporter exporter;
        TTestExportController::Run(*context.Catalog, exporter);
        return;
    }
    const TID id = context.Catalog->GetHeaders(0).ID;
    // The test is read from storage below, so changes in open editors have to be saved first to be
    // exported; a refusal ends the command.
    if (!ToxEditorForm::SaveAllWithConfirmationForID(id, false))
        return;
    std::unique_ptr<ToxTest> test = StorageFacility().FindTypedObject<ToxTest>(id);
    ExportSingleTestToExe(*test);
}

void ToxExportTestToExeFromEditorCommand::DoExecute(ToxTestEditorCommandContext& context)
{
    // The clone holds the test as it stands in the editor, so nothing has to be saved first, and
    // the export cannot alter what is being edited.
    std::unique_ptr<ToxTest> test = CastObject<ToxTest>(context.Test.Clone());
    ExportSingleTestToExe(*test);
}

// ---- players

const TModuleResources& ToxTestPlayerBasic::GetModuleResources() const
{
    // The table has static storage, so the reference stays valid after the player object is gone.
    return kBasicResources;
}

const TModuleResources& ToxTestPlayerFull::GetModuleResources() const
{
    return kFullResources;
}

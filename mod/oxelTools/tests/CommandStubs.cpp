/*
 * Replaces the navigator commands with stubs that log each run in TCommandRecord and can carry out
 * one action supplied by a test. DoExecute appends an entry to Ran, then consumes Next. Both are
 * static, so their contents outlive a single test unless it clears them. MenuCaptions stands apart
 * from this: it flattens a menu plan into strings that a test can compare in one go.
 */
#include "mod/oxelTools/tests/CommandStubs.h"

#include "mod/oxelTools/NavigatorCommands.h"
#include "tech/ClassReg/ClassRegistry.h"

namespace {

template <class Self>
class TStubCommand : public ToxNavigatorCommand {
protected:
    void DoExecute(ToxNavigatorCommandContext& context) override
    {
        // The IDs are joined by commas after the colon: objects 5 and 7 give "name:5,7", and an
        // empty catalog leaves just "name:".
        std::string entry = NiceClassName(this->ClassType()) + ":";
        for (int i = 0; i < context.Catalog->GetHeaderCount(); ++i)
            entry += (i ? "," : "") + std::to_string(context.Catalog->GetHeaders(i).ID);
        TCommandRecord::Ran.push_back(entry);
        // The entry is in Ran before the action starts, so it survives an action that throws. Next
        // is emptied before the call, because a reset afterwards would be skipped by an exception
        // or would wipe a Next set by the action itself. The explicit nullptr is needed since a
        // moved-from std::function has an unspecified value.
        if (auto next = std::move(TCommandRecord::Next)) {
            TCommandRecord::Next = nullptr;
            next(context);
        }
    }
};

#define OX_STUB_COMMAND(T)                                                                         \
    class T : public TStubCommand<T> {                                                             \
        OX_CLASS(T, ToxNavigatorCommand);                                                          \
    }

OX_STUB_COMMAND(ToxOpenTestCommand);
OX_STUB_COMMAND(ToxOpenTestProfileCollectionCommand);
OX_STUB_COMMAND(ToxOpenRepositoryCommand);
OX_STUB_COMMAND(ToxAssignTestCommand);
OX_STUB_COMMAND(ToxGenerateLoaderCommand);
OX_STUB_COMMAND(ToxEditTestProfilesCommand);
OX_STUB_COMMAND(ToxRunTestCommand);
OX_STUB_COMMAND(ToxExportTestToExeCommand);
OX_STUB_COMMAND(ToxExportTestToHtmlCommand);
OX_STUB_COMMAND(ToxViewResultsCommand);
OX_STUB_COMMAND(ToxViewArchivedProfileCommand);
OX_STUB_COMMAND(ToxExportTestToKVZCommand);
OX_STUB_COMMAND(ToxImportTestFromKVZCommand);
OX_STUB_COMMAND(TFailingCommand);

}  // namespace

OX_REGISTER_CLASS(ToxOpenTestCommand);
OX_REGISTER_CLASS(ToxOpenTestProfileCollectionCommand);
OX_REGISTER_CLASS(ToxOpenRepositoryCommand);
OX_REGISTER_CLASS(ToxAssignTestCommand);
OX_REGISTER_CLASS(ToxGenerateLoaderCommand);
OX_REGISTER_CLASS(ToxEditTestProfilesCommand);
OX_REGISTER_CLASS(ToxRunTestCommand);
OX_REGISTER_CLASS(ToxExportTestToExeCommand);
OX_REGISTER_CLASS(ToxExportTestToHtmlCommand);
OX_REGISTER_CLASS(ToxViewResultsCommand);
OX_REGISTER_CLASS(ToxViewArchivedProfileCommand);
OX_REGISTER_CLASS(ToxExportTestToKVZCommand);
OX_REGISTER_CLASS(ToxImportTestFromKVZCommand);
OX_REGISTER_CLASS(TFailingCommand);

// The commands must be the same list the plan was built from, because a Command entry holds an
// index into it. The other kinds get fixed captions and never read that index.
std::vector<std::string> MenuCaptions(const std::vector<TMenuEntry>& plan,
                                      const std::vector<TNavigatorCommandInfo>& commands)
{
    std::vector<std::string> out;
    for (const TMenuEntry& e : plan) {
        std::string text;
        switch (e.Kind) {
        case TMenuEntryKind::Separator:
            text = "-";
            break;
        case TMenuEntryKind::Open:
            text = "Открыть";
            break;
        case TMenuEntryKind::OpenInNewWindow:
            text = "Открыть в новом окне";
            break;
        case TMenuEntryKind::Command:
            text = commands[static_cast<size_t>(e.Command)].Title;
            break;
        case TMenuEntryKind::Delete:
            text = "Удалить";
            break;
        case TMenuEntryKind::Rename:
            text = "Переименовать...";
            break;
        case TMenuEntryKind::Create:
            text = "Создать";
            break;
        case TMenuEntryKind::OpenNewWindow:
            text = "Открыть новое окно";
            break;
        case TMenuEntryKind::Refresh:
            text = "Обновить";
            break;
        }
        out.push_back((e.Default ? "*" : "") + text);
    }
    return out;
}

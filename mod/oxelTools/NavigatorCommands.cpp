/*
 * Turns registered command descriptors into a priority-sorted vector, then answers from it which
 * commands fit a selection, which one is the default, and what the tool bar and context menu
 * contain. Commands are passed around as indexes into that vector, so it must not be reordered or
 * changed between computing the applicable list and using it. The menu plan also depends on the
 * ascending order, because it places its edit section at the first command above a fixed priority.
 * The plans are plain lists of entries; no widget is touched here.
 */
#include "mod/oxelTools/NavigatorCommands.h"

#include <algorithm>

#include "tech/ClassReg/ClassRegistry.h"
#include "tech/core/Exceptions.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/NumUtils.h"
#include "tech/core/Utf8.h"

namespace {

// Only the exact text "T" counts as true; "t", "True" or an empty value is false.
bool Flag(const TCategoryDescriptor& category, const char* name)
{
    return category.FindProperty(name).Value == "T";
}

}  // namespace

TNavigatorCommandInfo TNavigatorCommandInfo::FromDescriptor(const TClassDescriptor& descriptor)
{
    const TCategoryDescriptor& c = descriptor.FindCategory("catNavigatorCommand");
    TNavigatorCommandInfo info;
    info.Name = descriptor.Name();
    const std::string& priority = c.FindProperty("Priority").Value;
    if (!TryStrToInt(priority, info.Priority))
        throw Exception(Format("'%s' is not a valid integer value", priority.c_str()));
    info.SeparatorBefore = Flag(c, "SeparatorBefore");
    info.Title = c.FindProperty("Title").Value;
    info.ToolButton = Flag(c, "ToolButton");
    info.ToolButtonHint = c.FindProperty("ToolButtonHint").Value;
    info.Icon16 = c.FindProperty("Icon16").Value;
    info.MultipleObjectsAllowed = Flag(c, "MultipleObjectsAllowed");
    const std::string& classes = c.FindProperty("StoredObjectClasses").Value;
    // An empty list is what marks a container command, so an empty value is not split: a single
    // empty name in the list would turn it into an object command that matches nothing.
    if (!classes.empty())
        SplitStr(classes, ',', info.StoredObjectClasses);
    return info;
}

// The stable sort keeps commands of equal priority in the order they arrive, so menus do not
// shuffle them.
void SortNavigatorCommands(std::vector<TNavigatorCommandInfo>& commands)
{
    std::stable_sort(commands.begin(), commands.end(),
                     [](const TNavigatorCommandInfo& a, const TNavigatorCommandInfo& b) {
                         return a.Priority < b.Priority;
                     });
}

std::vector<TNavigatorCommandInfo> LoadNavigatorCommands()
{
    std::vector<const TClassDescriptor*> list;
    ClassRegistry().GetClassesFromCategory("catNavigatorCommand", list);
    std::vector<TNavigatorCommandInfo> commands;
    for (const TClassDescriptor* d : list)
        commands.push_back(TNavigatorCommandInfo::FromDescriptor(*d));
    SortNavigatorCommands(commands);
    return commands;
}

bool IsNavigatorCommandApplicable(const TNavigatorCommandInfo& command,
                                  const TNavigatorSelection& selection)
{
    // A container command looks only at the window, so it stays applicable whatever rows are
    // selected.
    if (command.IsContainerCommand())
        return selection.RealContainer;
    const size_t count = selection.SelectedClasses.size();
    if (count == 0 || (count > 1 && !command.MultipleObjectsAllowed))
        return false;
    // Each selected class must be listed, ignoring case. For a command listing A and B, a
    // selection of A and B passes if multiple objects are allowed, while A and C fails.
    for (const std::string& cls : selection.SelectedClasses) {
        const bool listed =
            std::any_of(command.StoredObjectClasses.begin(), command.StoredObjectClasses.end(),
                        [&](const std::string& name) { return AnsiSameText(name, cls); });
        if (!listed)
            return false;
    }
    return true;
}

std::vector<int> ApplicableNavigatorCommands(const std::vector<TNavigatorCommandInfo>& commands,
                                             const TNavigatorSelection& selection)
{
    std::vector<int> result;
    for (size_t i = 0; i < commands.size(); ++i)
        if (IsNavigatorCommandApplicable(commands[i], selection))
            result.push_back(static_cast<int>(i));
    return result;
}

// Only the first applicable command is considered. With a container command at priority 5 and a
// fitting object command at 10, the result is -1; the second is not tried.
int DefaultNavigatorCommand(const std::vector<TNavigatorCommandInfo>& commands,
                            const TNavigatorSelection& selection)
{
    const std::vector<int> applicable = ApplicableNavigatorCommands(commands, selection);
    if (applicable.empty() ||
        commands[static_cast<size_t>(applicable.front())].IsContainerCommand())
        return -1;
    return applicable.front();
}

std::vector<TToolBarEntry> NavigatorToolBarPlan(const std::vector<TNavigatorCommandInfo>& commands)
{
    std::vector<TToolBarEntry> plan;
    for (size_t i = 0; i < commands.size(); ++i) {
        if (!commands[i].ToolButton)
            continue;
        // An entry made from empty braces keeps Command at -1 and so is a separator. The first
        // button gets exactly one, even when it asks for its own.
        if (plan.empty() || commands[i].SeparatorBefore)
            plan.push_back({});
        // Commands without a button were skipped together with their separator: for A with a
        // button, B without one but with SeparatorBefore, and C with a button, the plan is
        // separator, A, C.
        plan.push_back({static_cast<int>(i)});
    }
    if (plan.empty())
        plan.push_back({});
    return plan;
}

std::vector<TMenuEntry> NavigatorMenuPlan(const std::vector<TNavigatorCommandInfo>& commands,
                                          const std::vector<int>& applicable,
                                          const TNavigatorMenuState& state)
{
    std::vector<TMenuEntry> plan;
    auto add = [&plan](TMenuEntryKind kind, int command = -1, bool isDefault = false) {
        plan.push_back({kind, command, isDefault});
    };
    const bool oneFolder = state.SelectedCount == 1 && state.SelectedIsFolder;
    // The default mark goes to Open for a single folder, or to the first command for a single
    // object; with no or several rows nothing is marked.
    bool defaultPending = state.SelectedCount == 1 && !state.SelectedIsFolder;
    if (oneFolder) {
        add(TMenuEntryKind::Open, -1, true);
        add(TMenuEntryKind::OpenInNewWindow);
        add(TMenuEntryKind::Separator);
    }
    // Both separators are added even if nothing stands between them, so the plan can contain
    // adjacent ones.
    auto editSection = [&] {
        add(TMenuEntryKind::Separator);
        if (state.DeleteEnabled)
            add(TMenuEntryKind::Delete);
        if (state.RenameEnabled)
            add(TMenuEntryKind::Rename);
        add(TMenuEntryKind::Separator);
        if (state.RealContainer)
            add(TMenuEntryKind::Create);
    };
    bool editDone = false;
    bool first = true;
    for (int index : applicable) {
        const TNavigatorCommandInfo& command = commands[static_cast<size_t>(index)];
        // The first command above the limit triggers the edit section, and the ascending order
        // puts all later ones behind it. Priorities 10, 999999 and 1000000 place it between the
        // second and the third. A default not yet given out lapses here, so a command after the
        // section is not marked.
        if (!editDone && command.Priority > kNavigatorEditSectionPriority) {
            editSection();
            editDone = true;
            defaultPending = false;
        }
        if (!first && command.SeparatorBefore)
            add(TMenuEntryKind::Separator);
        add(TMenuEntryKind::Command, index, defaultPending);
        defaultPending = false;
        first = false;
    }
    // With no command above the limit, or no commands at all, the edit section still has to
    // appear, after the last command.
    if (!editDone)
        editSection();
    add(TMenuEntryKind::Separator);
    add(TMenuEntryKind::OpenNewWindow);
    if (state.RefreshEnabled)
        add(TMenuEntryKind::Refresh);
    return plan;
}

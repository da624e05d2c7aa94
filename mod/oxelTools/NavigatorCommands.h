#pragma once
// The navigator's command side decided without a screen: the registered commands read from
// their descriptors in priority order, where each applies, and the sequences of the command
// tool bar and of the context menu.

#include <string>
#include <vector>

class TClassDescriptor;

// A command's descriptor, category "catNavigatorCommand".
struct TNavigatorCommandInfo {
    std::string Name;  // registry name
    int Priority = 0;
    bool SeparatorBefore = false;
    std::string Title;
    bool ToolButton = false;
    std::string ToolButtonHint;  // empty: the title
    std::string Icon16;          // bitmap bytes, empty: none
    bool MultipleObjectsAllowed = false;
    std::vector<std::string> StoredObjectClasses;  // empty: a container command

    // Every attribute must be present (the registry's missing-property error otherwise); a
    // priority that is not a number raises the conversion error.
    static TNavigatorCommandInfo FromDescriptor(const TClassDescriptor& descriptor);

    bool IsContainerCommand() const { return StoredObjectClasses.empty(); }
    const std::string& Hint() const { return ToolButtonHint.empty() ? Title : ToolButtonHint; }
};

// Priority above which a command follows the edit items of the context menu.
inline constexpr int kNavigatorEditSectionPriority = 999999;

// The registered commands in ascending priority.
std::vector<TNavigatorCommandInfo> LoadNavigatorCommands();
void SortNavigatorCommands(std::vector<TNavigatorCommandInfo>& commands);

// What the commands are asked to apply to.
struct TNavigatorSelection {
    bool RealContainer = false;                // the window shows a container, not the home list
    std::vector<std::string> SelectedClasses;  // class names of the selected rows
};
bool IsNavigatorCommandApplicable(const TNavigatorCommandInfo& command,
                                  const TNavigatorSelection& selection);
// Indexes of the applicable commands, in the commands' order.
std::vector<int> ApplicableNavigatorCommands(const std::vector<TNavigatorCommandInfo>& commands,
                                             const TNavigatorSelection& selection);
// The command a double click or Enter runs: the first applicable one unless it is a container
// command; -1 for none.
int DefaultNavigatorCommand(const std::vector<TNavigatorCommandInfo>& commands,
                            const TNavigatorSelection& selection);

// One entry of the command tool bar: a separator (Command -1) or a command's button.
struct TToolBarEntry {
    int Command = -1;
};
// Buttons of the commands with a tool button, in order, each preceded by a separator when it
// asks for one; the bar always begins with a separator.
std::vector<TToolBarEntry> NavigatorToolBarPlan(const std::vector<TNavigatorCommandInfo>& commands);

enum class TMenuEntryKind {
    Separator,
    Open,             // enters the selected folder
    OpenInNewWindow,  // the folder in a new window
    Command,
    Delete,
    Rename,
    Create,  // the submenu of creatable classes
    OpenNewWindow,
    Refresh,
};

struct TMenuEntry {
    TMenuEntryKind Kind = TMenuEntryKind::Separator;
    int Command = -1;  // for Command
    bool Default = false;
};

// The state of the window the context menu reads.
struct TNavigatorMenuState {
    int SelectedCount = 0;
    bool SelectedIsFolder = false;  // with one selected row
    bool RealContainer = false;
    bool DeleteEnabled = false;
    bool RenameEnabled = false;
    bool RefreshEnabled = false;
};
// The context menu: applicable lists the applicable commands' indexes in priority order.
std::vector<TMenuEntry> NavigatorMenuPlan(const std::vector<TNavigatorCommandInfo>& commands,
                                          const std::vector<int>& applicable,
                                          const TNavigatorMenuState& state);

#pragma once
// Which commands of the user manager are enabled: the right letters the server granted on the
// current roster against the loaded lists and their selections. The window only shows what
// the server allows; what a command may really do is the server's decision.

#include <string>
#include <string_view>

#include "mod/oxelSystem/Identifiers.h"

// The root roster, which every group belongs to: never a source of exclusion or moving, nor a
// target of inclusion.
inline constexpr TSID kRootRosterSID = 2;

enum class TUserAction {
    CreateGroup,
    RenameGroup,
    DeleteGroups,
    GenerateGroupPasswords,
    ExportGroups,
    ExportGroupsWithPasswords,
    ImportUsers,
    ExcludeGroups,
    IncludeGroups,
    Refresh,
    CreateUser,
    DeleteUsers,
    EditUser,
    MoveUsers,
    SetUserPassword,
    GenerateUserPassword,
    ExportUsers,
    ExportUsersWithPasswords,
    ShowSystemInfo,
};
inline constexpr int kUserActionCount = static_cast<int>(TUserAction::ShowSystemInfo) + 1;

enum class TUserManagerFocus { Other, Rosters, Groups, Users };

struct TUserManagerState {
    std::string Rights;  // the letters granted on the current roster
    TSID Roster = 0;     // the current roster, 0 for none
    bool GroupsLoaded = false;
    bool UsersLoaded = false;
    int SelectedGroups = 0;
    int SelectedUsers = 0;
    bool Supervisor = false;  // the logged-on user
    TUserManagerFocus Focus = TUserManagerFocus::Other;
};

// A letter counts when it occurs anywhere in the rights.
bool HasRight(std::string_view rights, char letter);
bool UserActionEnabled(TUserAction action, const TUserManagerState& state);

// Including groups in another roster: whether the user may choose to exclude them from the
// source, and the flag when he may not.
bool IncludeChoiceAllowed(std::string_view rights, TSID roster);
bool IncludeExcludesFixed(std::string_view rights, TSID roster);

// The import's generate choice: preset and whether the user may change it.
bool ImportGeneratePreset(std::string_view rights);
bool ImportGenerateChoiceAllowed(std::string_view rights);

// Dropping dragged users on a group of the view: only users, one group selected (the source),
// the right to move and a target other than the source.
bool CanDropUsersOnGroup(bool onlyUsers, int selectedGroups, std::string_view rights,
                         TSID sourceGroup, TSID targetGroup);

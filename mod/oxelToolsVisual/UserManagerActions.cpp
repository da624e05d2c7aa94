/*
 * Decides which user manager commands are available, purely from the values passed in, without
 * keeping state or calling the server. UserActionEnabled combines the selection counts and loaded
 * flags with the right letters through HasRight, one rule per action. The smaller functions below
 * it answer the follow-up questions for including, importing and dropping, from the same letters.
 */
#include "mod/oxelToolsVisual/UserManagerActions.h"

bool HasRight(std::string_view rights, char letter)
{
    return rights.find(letter) != std::string_view::npos;
}

bool UserActionEnabled(TUserAction action, const TUserManagerState& s)
{
    auto has = [&](char letter) { return HasRight(s.Rights, letter); };
    const bool group = s.SelectedGroups > 0;
    const bool oneGroup = s.SelectedGroups == 1;
    const bool user = s.SelectedUsers > 0;
    const bool oneUser = s.SelectedUsers == 1;
    switch (action) {
    case TUserAction::CreateGroup:
        return s.GroupsLoaded && has('G');
    case TUserAction::RenameGroup:
        return oneGroup && has('N');
    case TUserAction::DeleteGroups:
        return group && has('U');
    case TUserAction::GenerateGroupPasswords:
        return group && has('P');
    case TUserAction::ExportGroups:
        return group;
    case TUserAction::ExportGroupsWithPasswords:
        return group && has('V');
    case TUserAction::ImportUsers:
        return s.GroupsLoaded && (has('C') || has('T') || has('G'));
    case TUserAction::ExcludeGroups:
        return group && s.Roster != kRootRosterSID && has('X');
    case TUserAction::IncludeGroups:
        // Y is enough on its own, even on the root roster. O counts only on a real roster other
        // than the root: with "O" alone, roster 5 enables the command while 0 and 2 do not.
        return group && (has('Y') || (has('O') && s.Roster != 0 && s.Roster != kRootRosterSID));
    case TUserAction::Refresh:
        return true;
    case TUserAction::CreateUser:
        return s.UsersLoaded && (has('C') || has('T'));
    case TUserAction::DeleteUsers:
        return user && has('D');
    case TUserAction::EditUser:
        return oneUser && has('E');
    case TUserAction::MoveUsers:
        return user && has('M');
    case TUserAction::SetUserPassword:
        return oneUser && has('S');
    case TUserAction::GenerateUserPassword:
        return user && has('P');
    case TUserAction::ExportUsers:
        return user;
    case TUserAction::ExportUsersWithPasswords:
        return user && has('V');
    case TUserAction::ShowSystemInfo:
        // The right letters play no part here. The focused list decides, and groups or users also
        // need a selection.
        if (!s.Supervisor)
            return false;
        switch (s.Focus) {
        case TUserManagerFocus::Groups:
            return group;
        case TUserManagerFocus::Users:
            return user;
        case TUserManagerFocus::Rosters:
            return true;
        case TUserManagerFocus::Other:
            return false;
        }
        return false;
    }
    return false;
}

bool IncludeExcludesFixed(std::string_view rights, TSID roster)
{
    return HasRight(rights, 'O') && roster != kRootRosterSID;
}

// On a non-root roster, "OY" presets exclusion and lets the user change it, "O" fixes it on, and
// "Y" fixes it off.
bool IncludeChoiceAllowed(std::string_view rights, TSID roster)
{
    return IncludeExcludesFixed(rights, roster) && HasRight(rights, 'Y');
}

bool ImportGeneratePreset(std::string_view rights)
{
    return HasRight(rights, 'C');
}

// With both letters the user chooses. With C alone the preset is fixed to generating, with T alone
// to not generating.
bool ImportGenerateChoiceAllowed(std::string_view rights)
{
    return HasRight(rights, 'T') && HasRight(rights, 'C');
}

bool CanDropUsersOnGroup(bool onlyUsers, int selectedGroups, std::string_view rights,
                         TSID sourceGroup, TSID targetGroup)
{
    return onlyUsers && selectedGroups == 1 && HasRight(rights, 'M') && targetGroup != 0 &&
           targetGroup != sourceGroup;
}

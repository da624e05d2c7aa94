// The right letters against the enabled commands of the user manager, with the fixed roster.

#include <gtest/gtest.h>

#include "mod/oxelToolsVisual/UserManagerActions.h"

namespace {

using A = TUserAction;

// Every action enabled by the state, as a string of their numbers' letters (a = 0).
std::string Enabled(const TUserManagerState& s)
{
    std::string out;
    for (int i = 0; i < kUserActionCount; ++i)
        if (UserActionEnabled(static_cast<A>(i), s))
            out += static_cast<char>('a' + i);
    return out;
}

// A state with the groups loaded and the given selection. Users count as loaded only when exactly
// one group is selected. The default roster 500 is an ordinary one, unlike kRootRosterSID, so the
// limits of the fixed roster don't interfere.
TUserManagerState Loaded(const std::string& rights, int groups, int users, TSID roster = 500)
{
    TUserManagerState s;
    s.Rights = rights;
    s.Roster = roster;
    s.GroupsLoaded = true;
    s.UsersLoaded = groups == 1;
    s.SelectedGroups = groups;
    s.SelectedUsers = users;
    return s;
}

}  // namespace

TEST(UserManagerActionsTest, EachActionNeedsItsLetterAndSelection)
{
    // Where several letters are listed, one of them is enough: ImportUsers opens with C, T or G
    // alone. The selection is chosen to suit the action, so that in the single-letter loop only
    // the letter can decide.
    const struct {
        A action;
        const char* letters;  // the letters any one of which enables it ("" : none needed)
        int groups, users;    // a selection that suits it
    } cases[] = {
        {A::CreateGroup, "G", 0, 0},     {A::RenameGroup, "N", 1, 0},
        {A::DeleteGroups, "U", 2, 0},    {A::GenerateGroupPasswords, "P", 2, 0},
        {A::ExportGroups, "", 2, 0},     {A::ExportGroupsWithPasswords, "V", 2, 0},
        {A::ImportUsers, "CTG", 0, 0},   {A::ExcludeGroups, "X", 2, 0},
        {A::IncludeGroups, "YO", 2, 0},  {A::Refresh, "", 0, 0},
        {A::CreateUser, "CT", 1, 0},     {A::DeleteUsers, "D", 1, 2},
        {A::EditUser, "E", 1, 1},        {A::MoveUsers, "M", 1, 2},
        {A::SetUserPassword, "S", 1, 1}, {A::GenerateUserPassword, "P", 1, 2},
        {A::ExportUsers, "", 1, 2},      {A::ExportUsersWithPasswords, "V", 1, 2},
    };
    // Also includes letters that belong to no row, such as R and W, to show that they enable none
    // of these actions.
    const std::string all = "CDEGMNOPRSTUVWXYI";
    for (const auto& c : cases) {
        const int n = static_cast<int>(c.action);
        EXPECT_TRUE(UserActionEnabled(c.action, Loaded(all, c.groups, c.users))) << n;
        const std::string letters = c.letters;
        // An action that needs no letter stays enabled whatever the rights are, while the loop
        // below would expect it to be off for every letter.
        if (letters.empty())
            continue;
        // Only one letter: enabled exactly when it is one of the action's.
        for (const char letter : all)
            EXPECT_EQ(
                UserActionEnabled(c.action, Loaded(std::string(1, letter), c.groups, c.users)),
                letters.find(letter) != std::string::npos)
                << n << " " << letter;
    }
    // Exactly one: rename, edit and set password refuse two.
    EXPECT_FALSE(UserActionEnabled(A::RenameGroup, Loaded(all, 2, 0)));
    // The table enables EditUser with one user; a second one must turn it off even with all the
    // letters granted.
    EXPECT_FALSE(UserActionEnabled(A::EditUser, Loaded(all, 1, 2)));
    EXPECT_FALSE(UserActionEnabled(A::SetUserPassword, Loaded(all, 1, 2)));
}

TEST(UserManagerActionsTest, NothingSelectedOrNotLoadedLeavesOnlyRefresh)
{
    TUserManagerState none;
    none.Rights = "CDEGMNOPRSTUVWXY";
    // CreateGroup and ImportUsers need no selection, so they show that rights alone are not
    // enough: without loaded groups they stay off too. Comparing the whole string means any other
    // enabled action fails the test.
    EXPECT_EQ(Enabled(none), std::string(1, 'a' + static_cast<int>(A::Refresh)));
    // Two groups: no users loaded, every user action off.
    TUserManagerState two = Loaded(none.Rights, 2, 0);
    // These actions work on the users of a single group. With two groups selected Loaded leaves
    // UsersLoaded false, and even CreateUser, which needs no selected user, is off.
    for (A a : {A::CreateUser, A::DeleteUsers, A::EditUser, A::MoveUsers, A::SetUserPassword,
                A::GenerateUserPassword, A::ExportUsers, A::ExportUsersWithPasswords})
        EXPECT_FALSE(UserActionEnabled(a, two)) << static_cast<int>(a);
}

TEST(UserManagerActionsTest, OnlyGroupRightEnablesGroupCreationAndImportButNoUsers)
{
    // G is among the letters of ImportUsers but not of CreateUser, which needs C or T, so the
    // selected group doesn't help the latter.
    const TUserManagerState s = Loaded("G", 1, 0);
    EXPECT_TRUE(UserActionEnabled(A::CreateGroup, s));
    EXPECT_TRUE(UserActionEnabled(A::ImportUsers, s));
    EXPECT_FALSE(UserActionEnabled(A::CreateUser, s));
}

TEST(UserManagerActionsTest, TheFixedRosterIsNeverASourceOfExclusionOrMoving)
{
    // The same letter and selection are tried on both rosters, so only the roster can explain the
    // different answers.
    EXPECT_FALSE(UserActionEnabled(A::ExcludeGroups, Loaded("X", 1, 0, kRootRosterSID)));
    EXPECT_TRUE(UserActionEnabled(A::ExcludeGroups, Loaded("X", 1, 0, 500)));
    // O includes by moving, which would take the groups out of the fixed roster; Y only copies and
    // stays allowed there.
    EXPECT_FALSE(UserActionEnabled(A::IncludeGroups, Loaded("O", 1, 0, kRootRosterSID)));
    EXPECT_TRUE(UserActionEnabled(A::IncludeGroups, Loaded("Y", 1, 0, kRootRosterSID)));
    // Including from the fixed roster only copies; elsewhere "O" moves, "O" and "Y" choose.
    EXPECT_FALSE(IncludeChoiceAllowed("OY", kRootRosterSID));
    EXPECT_FALSE(IncludeExcludesFixed("OY", kRootRosterSID));
    // A choice between moving and copying exists only with both letters. With O alone moving is
    // imposed, so IncludeExcludesFixed is true; with Y alone it is false.
    EXPECT_TRUE(IncludeChoiceAllowed("OY", 500));
    EXPECT_FALSE(IncludeChoiceAllowed("O", 500));
    EXPECT_TRUE(IncludeExcludesFixed("O", 500));
    EXPECT_FALSE(IncludeExcludesFixed("Y", 500));
}

TEST(UserManagerActionsTest, SystemInfoIsTheSupervisorsWithASelectionInTheActiveList)
{
    // The rights stay empty throughout: this action depends on the Supervisor flag, the focused
    // list and that list's own selection, not on a letter.
    TUserManagerState s = Loaded("", 1, 0);
    s.Focus = TUserManagerFocus::Groups;
    EXPECT_FALSE(UserActionEnabled(A::ShowSystemInfo, s));
    s.Supervisor = true;
    EXPECT_TRUE(UserActionEnabled(A::ShowSystemInfo, s));
    s.Focus = TUserManagerFocus::Users;
    // One group is still selected, but the focus is on the users, where nothing is selected.
    EXPECT_FALSE(UserActionEnabled(A::ShowSystemInfo, s));
    s.SelectedUsers = 1;
    EXPECT_TRUE(UserActionEnabled(A::ShowSystemInfo, s));
    // Clearing both selections shows that with the focus on the rosters neither groups nor users
    // matter.
    s.SelectedGroups = s.SelectedUsers = 0;
    s.Focus = TUserManagerFocus::Rosters;
    EXPECT_TRUE(UserActionEnabled(A::ShowSystemInfo, s));
    s.Focus = TUserManagerFocus::Other;
    EXPECT_FALSE(UserActionEnabled(A::ShowSystemInfo, s));
}

TEST(UserManagerActionsTest, ImportChoiceAndDropRules)
{
    EXPECT_TRUE(ImportGeneratePreset("C"));
    EXPECT_FALSE(ImportGeneratePreset("T"));
    EXPECT_TRUE(ImportGenerateChoiceAllowed("TC"));
    // With C alone there is nothing to choose: the preset, true for C and false for T, decides.
    // The user gets the choice only when both letters are present, in either order.
    EXPECT_FALSE(ImportGenerateChoiceAllowed("C"));
    // The accepted call. Each refusal below changes exactly one of its arguments, so a failure
    // points to the rule that broke; M is the letter that MoveUsers needs as well.
    EXPECT_TRUE(CanDropUsersOnGroup(true, 1, "M", 300, 301));
    EXPECT_FALSE(CanDropUsersOnGroup(true, 1, "M", 300, 300));  // the source group itself
    EXPECT_FALSE(CanDropUsersOnGroup(false, 1, "M", 300, 301));
    EXPECT_FALSE(CanDropUsersOnGroup(true, 2, "M", 300, 301));
    EXPECT_FALSE(CanDropUsersOnGroup(true, 1, "D", 300, 301));
    // A target of 0 is refused even though it differs from the source group.
    EXPECT_FALSE(CanDropUsersOnGroup(true, 1, "M", 300, 0));
}

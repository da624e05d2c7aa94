// The account channel's commands: groups and users inside rosters, passwords, export and
// import. Each reads its request, checks the roster right before the roster's existence, and
// writes its reply; the frame rolls everything back when a command fails.

#include <algorithm>
#include <set>

#include "kernel/AccountManager.h"
#include "kernel/Kernel.h"
#include "kernel/Session.h"
#include "mod/oxelSystem/AccountNames.h"
#include "mod/oxelSystem/NameRules.h"
#include "tech/core/Streams.h"
#include "tech/core/SysUtils.h"
#include "tech/core/Threads.h"
#include "tech/core/Utf8.h"
#include "tech/db/DBConnection.h"
#include "tech/db/DBError.h"
#include "tech/db/DBQuery.h"

namespace {

// Sent by an export in place of the password when the user's PSW column is null, that is, when
// only the salted hash is stored.
constexpr char kEncryptedPassword[] = "\\пароль зашифрован\\";

// The count goes first, so a bare integer 0 reads as an empty list. Commands that hold back their
// list write just that 0.
void WriteEntries(TStream& out, const TSubjectList& list)
{
    WriteStreamInteger(out, static_cast<int32_t>(list.size()));
    for (const auto& info : list)
        info->SaveData(out);
}

// The statements checked here name the subject together with its kind, and mostly its group or
// roster as well. No affected row means the subject is not where the request claims, and the
// caller is told only that access is denied.
void CheckSingleRow(uint64_t rows)
{
    if (rows != 1)
        throw CreateAccessDeniedException();
}

// Deletes one subject; a subject that assigned tasks is kept by the tasks' foreign keys, and
// refusal names it instead of the database's text.
template <typename TRefusal>
void DeleteOneSubject(TCachedQuery& query, TRefusal refusal)
{
    try {
        CheckSingleRow(query->ExecSQL());
    } catch (const EDatabaseError& e) {
        // The refusal text is built only in this case, so the name lookup inside it costs nothing
        // when the delete succeeds. The row is still there after the failed delete, so its name
        // can still be found.
        if (e.HasCode(kDBForeignKeyViolation))
            throw Exception(refusal());
        throw;
    }
}

// A password is stored either plain or as a salted hash, the other columns null.
void SetPasswordParams(TCachedQuery& query, const std::string& password, bool hashed)
{
    // The columns of the other form are set to null explicitly, so an update that changes the form
    // leaves nothing of the old one behind. Export and CHANGEMYPASSWORD tell the two forms apart
    // by these nulls.
    if (hashed) {
        std::string salt, hash;
        HashPassword(password, salt, hash);
        query->Param("PSW").SetNull();
        query->Param("SALT").SetString(salt);
        query->Param("CODE").SetString(hash);
    } else {
        query->Param("PSW").SetString(password);
        query->Param("SALT").SetNull();
        query->Param("CODE").SetNull();
    }
}

// The database may report the clash through a unique index or through a unique key; both mean that
// the name is taken.
bool IsDuplicate(const EDatabaseError& e)
{
    return e.HasCode(kDBUniqueIndexViolation) || e.HasCode(kDBUniqueKeyViolation);
}

}  // namespace

// The names and password of one user on their way to CreateUser. Password must be empty unless
// PasswordGiven is set. UPDATEUSER borrows the type for its three names and leaves the password
// fields alone.
struct TAccountManager::TNewUser {
    std::string Last;
    std::string First;
    std::string Middle;
    bool PasswordGiven = false;
    std::string Password;
};

// Never returns. The handlers that call it for a duplicate go on to rethrow the database error,
// and reach that line only for other errors.
void TAccountManager::ThrowUserExists(const std::string& userName, TSID group)
{
    throw Exception(Format("Пользователь \"%s\" уже существует в группе \"%s\".", userName.c_str(),
                           GetSubjectName(group).c_str()));
}

// Returns the number of rows changed and leaves judging it to the caller. A non-zero group also
// requires the user to belong to it; 0 drops that condition, for callers that have established the
// SID by other means.
uint64_t TAccountManager::StorePassword(TSID user, TSID group, const std::string& password,
                                        bool hashed)
{
    TCachedQuery query =
        Statement("UPDATE SUBJECTS SET PSW = :PSW, PSW_SALT = :SALT, PSW_CODE = :CODE WHERE "
                  "SID = :SID AND KIND = 2" +
                  std::string(group != 0 ? " AND PARENT_SID = :GRP" : ""));
    SetPasswordParams(query, password, hashed);
    query->Param("SID").SetInt64(user);
    // The GRP parameter exists only in the longer form of the statement, so this condition must
    // match the one that built the text.
    if (group != 0)
        query->Param("GRP").SetInt64(group);
    return query->ExecSQL();
}

// Adds a group and makes it a member of the roster. The right is checked before anything is looked
// up, so a caller without it learns nothing about rosters or group names. The new SID is returned
// to CREATEGROUP and to the import.
TSID TAccountManager::CreateGroup(TSID roster, const std::string& name)
{
    CheckRosterRight('G', roster);
    CheckRosterExists(roster);
    CheckValidGroupName(name);
    CheckGroupNameAllowed(name, roster);
    // The lookup takes no roster, so a group of this name blocks the new one even if the caller's
    // roster does not contain it.
    if (FindGroupSID(name) != 0)
        throw Exception(Format("Группа \"%s\" уже существует.", name.c_str()));
    const TSID sid = NewSID();
    TCachedQuery insert =
        Statement("INSERT INTO SUBJECTS (SID, KIND, NAME, NAME_UPPER) VALUES (:SID, 1, :NAME, "
                  ":UPPER)");
    insert->Param("SID").SetInt64(sid);
    insert->Param("NAME").SetString(name);
    insert->Param("UPPER").SetString(AnsiUpperCase(name));
    insert->ExecSQL();
    TCachedQuery member =
        Statement("INSERT INTO ROLES (ROLE_SID, MEMBER_SID) VALUES (:ROSTER, :GRP)");
    // The group joins each roster that GetRosterChain returns, not just the one named in the
    // request, with one ROLES row per roster.
    for (TSID r : GetRosterChain(roster)) {
        member->Param("ROSTER").SetInt64(r);
        member->Param("GRP").SetInt64(sid);
        member->ExecSQL();
    }
    return sid;
}

// Creates one user in a group of the roster, for CREATEUSER and for each user entry of an import.
// Choosing the password oneself and having it generated are separate rights, 'T' and 'C'.
// shownPassword is an output, set only once the insert has succeeded.
TSID TAccountManager::CreateUser(TSID roster, TSID group, const TNewUser& user,
                                 std::string& shownPassword)
{
    CheckRosterRight(user.PasswordGiven ? 'T' : 'C', roster);
    CheckRosterExists(roster);
    // The right was checked for the roster alone; this ties the group to that roster, so a right
    // in one roster does not reach groups of another.
    if (!IsGroupInRoster(roster, group))
        throw CreateAccessDeniedException();
    CheckValidUserName(user.Last, user.First, user.Middle);
    std::string password;
    if (user.PasswordGiven) {
        password = user.Password;
    } else {
        // A password sent without the flag is refused, not silently replaced by a generated one.
        if (!user.Password.empty())
            throw CreateBadArgumentException();
        password = GeneratePassword(GetPasswordSpec(roster));
    }
    // Generated passwords pass the same check as given ones, so roster settings that yield an
    // unacceptable password stop the creation here.
    CheckValidPassword(password);
    const bool hashed = GetRosterPasswordEncoding(roster);
    const TSID sid = NewSID();
    TCachedQuery insert =
        Statement("INSERT INTO SUBJECTS (SID, KIND, LAST_NAME, LAST_NAME_UPPER, FIRST_NAME, "
                  "FIRST_NAME_UPPER, MIDDLE_NAME, MIDDLE_NAME_UPPER, PSW, PSW_SALT, PSW_CODE, "
                  "PARENT_SID) VALUES (:SID, 2, :L, :LU, :F, :FU, :M, :MU, :PSW, :SALT, :CODE, "
                  ":GRP)");
    insert->Param("SID").SetInt64(sid);
    insert->Param("L").SetString(user.Last);
    insert->Param("LU").SetString(AnsiUpperCase(user.Last));
    insert->Param("F").SetString(user.First);
    insert->Param("FU").SetString(AnsiUpperCase(user.First));
    insert->Param("M").SetString(user.Middle);
    insert->Param("MU").SetString(AnsiUpperCase(user.Middle));
    SetPasswordParams(insert, password, hashed);
    insert->Param("GRP").SetInt64(group);
    // No lookup is made beforehand: the database's unique constraint decides whether the name is
    // free, and its error is turned into a readable message. This also holds when two requests add
    // the same name at once.
    try {
        insert->ExecSQL();
    } catch (const EDatabaseError& e) {
        if (IsDuplicate(e))
            ThrowUserExists(ComposeUserName(user.Last, user.First, user.Middle), group);
        throw;
    }
    // Only a generated password is handed back, and only to a caller with right 'W'. A caller
    // without 'W' still creates the user but gets an empty string, as does one who supplied the
    // password.
    shownPassword = !user.PasswordGiven && HasRosterRight('W', roster) ? password : "";
    return sid;
}

// Collects groups and their users into one flat list: each group's entry, then its users sorted,
// then the next group. A null users pointer takes every user of each group; a non-null one takes
// exactly the listed users or fails.
void TAccountManager::ExportSubjects(TSID roster, const TSIDArray& groups, const TSIDArray* users,
                                     bool checkRights, bool withPasswords, TSubjectList& out)
{
    // Password generation passes false, because it has already checked its own right and must not
    // demand the export rights too. The roster and membership checks below apply in either case.
    if (checkRights) {
        CheckRosterRight('R', roster);
        if (withPasswords)
            CheckRosterRight('V', roster);
    }
    CheckRosterExists(roster);
    CheckNoDuplicateSIDs(groups);
    // A list of users is matched inside a single group, so it makes sense with exactly one group.
    if (users) {
        if (groups.size() != 1)
            throw CreateBadArgumentException();
        CheckNoDuplicateSIDs(*users);
    }
    // Duplicates have been ruled out above, so the set's size equals the number of requested users
    // and can be compared with the number found.
    const std::set<TSID> wanted =
        users ? std::set<TSID>(users->begin(), users->end()) : std::set<TSID>{};
    // Both statements are prepared once and reopened for each group, so each must be closed before
    // the next pass sets its parameters.
    TCachedQuery groupQuery =
        Statement("SELECT S.NAME FROM SUBJECTS S JOIN ROLES R ON R.MEMBER_SID = S.SID "
                  "WHERE S.SID = :GRP AND R.ROLE_SID = :ROSTER");
    TCachedQuery userQuery =
        Statement("SELECT SID, LAST_NAME, FIRST_NAME, MIDDLE_NAME, PSW FROM SUBJECTS WHERE "
                  "PARENT_SID = :GRP AND KIND = 2");
    for (TSID group : groups) {
        groupQuery->Param("GRP").SetInt64(group);
        groupQuery->Param("ROSTER").SetInt64(roster);
        groupQuery->Open();
        // The join gives no row both for an unknown group and for one outside the roster, and the
        // caller cannot tell which it was.
        if (groupQuery->Eof())
            throw CreateAccessDeniedException();
        auto groupInfo = std::make_unique<TExtSubjectInfo>();
        groupInfo->SID = group;
        groupInfo->Name = groupQuery->Field(0).AsString();
        groupInfo->Kind = skGroup;
        groupQuery->Close();

        TSubjectList members;
        userQuery->Param("GRP").SetInt64(group);
        for (userQuery->Open(); !userQuery->Eof(); userQuery->Next()) {
            const TSID sid = userQuery->Field(0).AsInt64();
            // With 5 and 9 wanted in a group holding 3, 5, 9 and 12, user 3 is skipped, 5 and 9
            // are taken and the loop stops before 12. An empty but non-null list skips everyone
            // and yields the group entry alone.
            if (users && !wanted.count(sid))
                continue;
            auto info = std::make_unique<TExtSubjectInfo>();
            info->SID = sid;
            info->Name =
                ComposeUserName(userQuery->Field(1).AsString(), userQuery->Field(2).AsString(),
                                userQuery->Field(3).AsString());
            info->Kind = skUser;
            // PSW holds text only for passwords stored plain; a null stands for a hashed one,
            // which cannot be shown.
            if (withPasswords)
                info->Extra = userQuery->Field(4).IsNull() ? kEncryptedPassword
                                                           : userQuery->Field(4).AsString();
            members.push_back(std::move(info));
            if (users && members.size() == wanted.size())
                break;
        }
        userQuery->Close();
        // A wanted user who belongs to another group or does not exist leaves the count short. If
        // 9 were elsewhere, one member against two wanted refuses the whole export.
        if (users && members.size() != wanted.size())
            throw CreateAccessDeniedException();
        // Sorted before being appended, so the order stays within the group and its header entry
        // remains in front.
        TSubjectInfo::UiSort(members);
        out.push_back(std::move(groupInfo));
        for (auto& m : members)
            out.push_back(std::move(m));
    }
}

// Creates groups and users from a flat list, all or nothing. A failing entry does not fail the
// command: the reply carries its index and message. The frame therefore sees success and rolls
// nothing back, which is why the function needs a savepoint of its own. Errors before the
// savepoint is made are still thrown.
void TAccountManager::ImportUsers(TInputStream& in, TStream& out)
{
    const TSID roster = ReadInputSID(in);
    // With 130 bytes left at most 10 entries are accepted; a count of 11 is refused before any
    // entry is loaded.
    const int32_t count = in.ReadInteger();
    // Each entry takes at least 13 bytes: the count cannot claim more than the request holds.
    if (count < 0 || count > in.Remaining() / 13)
        throw CreateBadArgumentException();
    TSubjectList entries;
    for (int32_t i = 0; i < count; ++i) {
        auto info = std::make_unique<TExtSubjectInfo>();
        info->LoadData(in);
        entries.push_back(std::move(info));
    }
    const bool passwordsGiven = in.ReadBoolean();

    // One of the three rights is enough to begin. Which one each entry needs is settled later, in
    // CreateGroup and CreateUser.
    if (!HasRosterRight('G', roster) && !HasRosterRight('T', roster) &&
        !HasRosterRight('C', roster))
        throw CreateAccessDeniedException();
    CheckRosterExists(roster);

    TDBConnection& connection = Connection();
    const std::string savepoint = connection.CreateSavepoint();
    TSubjectList output;
    bool success = true;
    // Stays -1 in the reply when all entries succeed; otherwise it is the zero-based position in
    // the request's list.
    int32_t failedIndex = -1;
    std::string error;
    bool anyPassword = false;
    // The group that following user entries go into. For the list A:, Ivan, Petr, B:, Oleg the
    // first two users land in A and the last in B.
    TSID currentGroup = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        // The cast holds because the loop above filled the list with this type only.
        const auto& entry = static_cast<const TExtSubjectInfo&>(*entries[i]);
        try {
            // The request's time limit ends the import like any failing entry.
            CheckOperationTimeout(true);
            if (entry.Kind == skRole)
                throw CreateBadArgumentException();
            if (entry.Kind == skGroup) {
                CheckValidGroupName(entry.Name);
                // A group already in the roster is reused, which needs no right to create groups,
                // so an import can add users to existing groups.
                TSID group = FindGroupSID(entry.Name);
                if (group == 0) {
                    group = CreateGroup(roster, entry.Name);
                } else if (!IsGroupInRoster(roster, group)) {
                    // The right is checked before the clash is reported, so a caller who could not
                    // create groups is refused without learning that the name exists elsewhere.
                    CheckRosterRight('G', roster);
                    throw Exception(Format("Группа \"%s\" уже существует.", entry.Name.c_str()));
                }
                auto info = std::make_unique<TExtSubjectInfo>();
                info->SID = group;
                info->Name = entry.Name;
                info->Kind = skGroup;
                output.push_back(std::move(info));
                currentGroup = group;
                continue;
            }
            // A list that starts with a user has no group to put it in. No group has SID 0 as far
            // as this code is concerned, since FindGroupSID also uses 0 for not found.
            if (currentGroup == 0)
                throw Exception("Не указано название группы (должно размещаться в отдельной "
                                "строке и оканчиваться двоеточием).");
            TNewUser user;
            ParseUserName(entry.Name, user.Last, user.First, user.Middle);
            user.PasswordGiven = passwordsGiven;
            // Without the flag any text in Extra is dropped here, because CreateUser refuses a
            // password that comes without it.
            user.Password = passwordsGiven ? entry.Extra : std::string();
            std::string shown;
            const TSID sid = CreateUser(roster, currentGroup, user, shown);
            auto info = std::make_unique<TExtSubjectInfo>();
            info->SID = sid;
            info->Name = entry.Name;
            info->Kind = skUser;
            info->Extra = shown;
            // Remembers whether at least one generated password may be shown, which decides if the
            // list is sent back at all.
            anyPassword = anyPassword || !shown.empty();
            output.push_back(std::move(info));
        } catch (const std::exception& e) {
            // Undoes the groups and users of all earlier entries too. The savepoint itself is
            // released after the loop, on success and failure alike.
            connection.RollbackToSavepoint(savepoint);
            success = false;
            failedIndex = static_cast<int32_t>(i);
            error = e.what();
            break;
        }
    }
    connection.ReleaseSavepoint(savepoint);
    WriteStreamBoolean(out, success);
    WriteStreamInteger(out, failedIndex);
    WriteStreamSizedString(out, error);
    // The list exists to deliver generated passwords, so it is left out when there are none. An
    // import failing at its fourth entry answers false, 3, the message and 0.
    if (success && anyPassword)
        WriteEntries(out, output);
    else
        WriteStreamInteger(out, 0);
}

// Picks the branch by exact, case-sensitive command name. Fields are read in the order the sender
// wrote them, and nothing in the stream marks them, so neither their order nor that of the reply
// can change on one side alone. Requests are read in full before the checks in most branches, and
// errors leave as exceptions.
void TAccountManager::Perform(const std::string& command, TInputStream& in, TStream& out)
{
    if (command == "CREATEGROUP") {
        const TSID roster = ReadInputSID(in);
        const std::string name = in.ReadString();
        WriteStreamSID(out, CreateGroup(roster, name));
    } else if (command == "CREATEUSER") {
        const TSID roster = ReadInputSID(in);
        const TSID group = ReadInputSID(in);
        TNewUser user;
        user.Last = in.ReadString();
        user.First = in.ReadString();
        user.Middle = in.ReadString();
        user.PasswordGiven = in.ReadBoolean();
        // The password field is always present in the request, even when the flag before it is
        // false; CreateUser then insists that it is empty.
        user.Password = in.ReadString();
        std::string shown;
        // The call fills shown, so the SID must be written before the password line.
        WriteStreamSID(out, CreateUser(roster, group, user, shown));
        WriteStreamSizedString(out, shown);
    } else if (command == "GETLOGONINFO") {
        // Needs no right, as it tells the caller only about their own session.
        const ToxelSession& session = Session();
        session.AccessToken().SaveData(out);
        WriteStreamSizedString(out, session.UserName());
        WriteStreamSizedString(out, session.GroupName());
    } else if (command == "DELETEUSERS") {
        const TSID roster = ReadInputSID(in);
        const TSID group = ReadInputSID(in);
        const TSIDArray users = ReadInputSIDs(in);
        CheckRosterRight('D', roster);
        CheckRosterExists(roster);
        // The right covers the roster, this check ties the group to it, and the delete's
        // PARENT_SID condition ties each user to the group. Dropping any link would let a request
        // reach users outside the roster.
        if (!IsGroupInRoster(roster, group))
            throw CreateAccessDeniedException();
        // A SID listed twice would find no row the second time and look like denied access.
        CheckNoDuplicateSIDs(users);
        TCachedQuery query =
            Statement("DELETE FROM SUBJECTS WHERE SID = :SID AND PARENT_SID = :GRP AND KIND = 2");
        for (TSID user : users) {
            query->Param("SID").SetInt64(user);
            query->Param("GRP").SetInt64(group);
            DeleteOneSubject(query, [&] {
                return Format("Пользователь \"%s\" назначал задания и не может быть удален.",
                              GetSubjectName(user).c_str());
            });
        }
    } else if (command == "DELETEGROUPS") {
        const TSID roster = ReadInputSID(in);
        const TSIDArray groups = ReadInputSIDs(in);
        CheckRosterRight('U', roster);
        CheckRosterExists(roster);
        CheckNoDuplicateSIDs(groups);
        // Unlike DELETEUSERS, there is no separate membership check: the EXISTS clause does that
        // work, and a group outside the roster deletes no row and is refused.
        TCachedQuery query =
            Statement("DELETE FROM SUBJECTS WHERE SID = :SID AND KIND = 1 AND EXISTS (SELECT 1 "
                      "FROM ROLES WHERE ROLE_SID = :ROSTER AND MEMBER_SID = :SID2)");
        for (TSID group : groups) {
            query->Param("SID").SetInt64(group);
            query->Param("ROSTER").SetInt64(roster);
            // The group's SID appears twice in the statement under two parameter names, and both
            // must be set to the same value.
            query->Param("SID2").SetInt64(group);
            DeleteOneSubject(query, [&] {
                return Format("Группа \"%s\" содержит пользователей, назначавших задания, и не "
                              "может быть удалена.",
                              GetSubjectName(group).c_str());
            });
        }
    } else if (command == "UPDATEUSER") {
        const TSID roster = ReadInputSID(in);
        const TSID group = ReadInputSID(in);
        const TSID user = ReadInputSID(in);
        TNewUser names;
        names.Last = in.ReadString();
        names.First = in.ReadString();
        names.Middle = in.ReadString();
        CheckRosterRight('E', roster);
        CheckRosterExists(roster);
        if (!IsGroupInRoster(roster, group))
            throw CreateAccessDeniedException();
        CheckValidUserName(names.Last, names.First, names.Middle);
        TCachedQuery query =
            Statement("UPDATE SUBJECTS SET LAST_NAME = :L, LAST_NAME_UPPER = :LU, FIRST_NAME = "
                      ":F, FIRST_NAME_UPPER = :FU, MIDDLE_NAME = :M, MIDDLE_NAME_UPPER = :MU "
                      "WHERE SID = :SID AND PARENT_SID = :GRP AND KIND = 2");
        // The upper-case columns are derived from the names and must be written with them, as
        // CreateUser does, or the two would disagree.
        query->Param("L").SetString(names.Last);
        query->Param("LU").SetString(AnsiUpperCase(names.Last));
        query->Param("F").SetString(names.First);
        query->Param("FU").SetString(AnsiUpperCase(names.First));
        query->Param("M").SetString(names.Middle);
        query->Param("MU").SetString(AnsiUpperCase(names.Middle));
        query->Param("SID").SetInt64(user);
        query->Param("GRP").SetInt64(group);
        try {
            CheckSingleRow(query->ExecSQL());
        } catch (const EDatabaseError& e) {
            // Renaming can collide with another user just as creating can, and gets the same
            // message.
            if (IsDuplicate(e))
                ThrowUserExists(ComposeUserName(names.Last, names.First, names.Middle), group);
            throw;
        }
    } else if (command == "UPDATEGROUP") {
        const TSID roster = ReadInputSID(in);
        const TSID group = ReadInputSID(in);
        const std::string name = in.ReadString();
        CheckRosterRight('N', roster);
        CheckRosterExists(roster);
        if (!IsGroupInRoster(roster, group))
            throw CreateAccessDeniedException();
        CheckValidGroupName(name);
        CheckGroupNameAllowed(name, roster);
        const TSID other = FindGroupSID(name);
        // Finding the group itself is no clash, so saving it under its present name works.
        if (other != 0 && other != group)
            throw Exception(Format("Группа \"%s\" уже существует.", name.c_str()));
        // The statement does not mention the roster, so it relies on the membership check above.
        TCachedQuery query =
            Statement("UPDATE SUBJECTS SET NAME = :NAME, NAME_UPPER = :UPPER WHERE SID = :SID "
                      "AND KIND = 1");
        query->Param("NAME").SetString(name);
        query->Param("UPPER").SetString(AnsiUpperCase(name));
        query->Param("SID").SetInt64(group);
        CheckSingleRow(query->ExecSQL());
    } else if (command == "CHANGEMYPASSWORD") {
        const std::string current = in.ReadString();
        const std::string next = in.ReadString();
        // A current password that could not be valid gets the same answer as a wrong one, before
        // the database is asked.
        if (!ValidPassword(current))
            throw Exception("Текущий пароль указан неверно.");
        CheckValidPassword(next);
        const TAccessToken& token = CallerToken();
        // No roster is involved here: changing one's own password depends on a role in the
        // caller's token, which supervisors do not need.
        if (!token.IsSupervisor() && !token.ContainsSID(kChangeOwnPasswordRoleSID))
            throw CreateAccessDeniedException();
        TCachedQuery query =
            Statement("SELECT PSW, PSW_SALT, PSW_CODE FROM SUBJECTS WHERE SID = :SID AND KIND = "
                      "2");
        query->Param("SID").SetInt64(token.GetUserSID());
        query->Open();
        if (query->Eof())
            throw CreateAccessDeniedException();
        // A salt marks the hashed form. The new password is stored in the same form as the old
        // one, whatever the roster's setting is now.
        const bool hashed = !query->Field(1).IsNull();
        bool match = false;
        if (hashed) {
            // A null code becomes an empty string, so damaged data goes through verification like
            // the rest and any exception from it counts as a mismatch.
            const std::string code = query->Field(2).IsNull() ? "" : query->Field(2).AsString();
            try {
                match = VerifyPassword(current, query->Field(1).AsString(), code);
            } catch (const std::exception&) {
                match = false;
            }
        } else {
            // A user with neither salt nor plain password matches nothing, not even an empty
            // entry.
            match = !query->Field(0).IsNull() && SameSecret(current, query->Field(0).AsString());
        }
        query->Close();
        if (!match)
            throw Exception("Текущий пароль указан неверно.");
        // Group 0 suffices because the SID comes from the caller's token and not from the request.
        CheckSingleRow(StorePassword(token.GetUserSID(), 0, next, hashed));
    } else if (command == "MOVEUSERS") {
        const TSID roster = ReadInputSID(in);
        const TSID source = ReadInputSID(in);
        const TSIDArray users = ReadInputSIDs(in);
        const TSID target = ReadInputSID(in);
        // Refused as a malformed request before any right is checked, since it depends on the
        // request alone.
        if (source == target)
            throw CreateBadArgumentException();
        CheckRosterRight('M', roster);
        CheckRosterExists(roster);
        // Both groups must be in the one roster whose right was checked, so users cannot be moved
        // across rosters this way.
        if (!IsGroupInRoster(roster, source) || !IsGroupInRoster(roster, target))
            throw CreateAccessDeniedException();
        CheckNoDuplicateSIDs(users);
        TCachedQuery query =
            Statement("UPDATE SUBJECTS SET PARENT_SID = :TARGET WHERE SID = :SID AND KIND = 2 "
                      "AND PARENT_SID = :SOURCE");
        for (TSID user : users) {
            query->Param("TARGET").SetInt64(target);
            query->Param("SID").SetInt64(user);
            query->Param("SOURCE").SetInt64(source);
            // The target may already hold a user of the same name. The message then names the
            // target group, and the users moved before this one are undone with the failed
            // command.
            try {
                CheckSingleRow(query->ExecSQL());
            } catch (const EDatabaseError& e) {
                if (IsDuplicate(e))
                    ThrowUserExists(GetSubjectName(user), target);
                throw;
            }
        }
    } else if (command == "VALIDATEUSER") {
        const std::string logon = in.ReadString();
        const std::string password = in.ReadString();
        const std::string address = in.ReadString();
        std::string groupName, userName;
        // The call takes the group name before the user name, while the reply sends the user name
        // first.
        TAccessToken token = ProxyLogon(logon, password, groupName, userName, address);
        token.SaveData(out);
        WriteStreamSizedString(out, userName);
        WriteStreamSizedString(out, groupName);
        // After the fields a proxy of any version reads: whether the receiver lets the caller
        // send large requests.
        WriteStreamBoolean(out, MaySendLargeRequests(token));
    } else if (command == "LISTROSTERS") {
        WriteEntries(out, ListRosters(false));
    } else if (command == "LISTGROUPS") {
        const TSID roster = ReadInputSID(in);
        CheckRosterRight('R', roster);
        CheckRosterExists(roster);
        TSubjectList list;
        // The rows are neither ordered by the query nor sorted afterwards, so the list arrives in
        // whatever order the database gives.
        TCachedQuery query =
            Statement("SELECT R.MEMBER_SID, S.NAME FROM ROLES R JOIN SUBJECTS S ON S.SID = "
                      "R.MEMBER_SID WHERE R.ROLE_SID = :ROSTER");
        query->Param("ROSTER").SetInt64(roster);
        for (query->Open(); !query->Eof(); query->Next()) {
            auto info = std::make_unique<TSubjectInfo>();
            info->SID = query->Field(0).AsInt64();
            info->Name = query->Field(1).AsString();
            info->Kind = skGroup;
            list.push_back(std::move(info));
        }
        WriteEntries(out, list);
        // The caller's rights in the roster follow the list, so one request tells both what is
        // there and what may be done with it.
        WriteStreamSizedString(out, GetRosterRights(roster));
    } else if (command == "LISTUSERS") {
        const TSID roster = ReadInputSID(in);
        const TSID group = ReadInputSID(in);
        CheckRosterRight('R', roster);
        CheckRosterExists(roster);
        if (!IsGroupInRoster(roster, group))
            throw CreateAccessDeniedException();
        TSubjectList list;
        TCachedQuery query =
            Statement("SELECT SID, LAST_NAME, FIRST_NAME, MIDDLE_NAME FROM SUBJECTS WHERE "
                      "PARENT_SID = :GRP AND KIND = 2");
        query->Param("GRP").SetInt64(group);
        for (query->Open(); !query->Eof(); query->Next()) {
            auto info = std::make_unique<TSubjectInfo>();
            info->SID = query->Field(0).AsInt64();
            info->Name = ComposeUserName(query->Field(1).AsString(), query->Field(2).AsString(),
                                         query->Field(3).AsString());
            info->Kind = skUser;
            list.push_back(std::move(info));
        }
        WriteEntries(out, list);
    } else if (command == "SETUSERPASSWORD") {
        const TSID roster = ReadInputSID(in);
        const TSID group = ReadInputSID(in);
        const TSID user = ReadInputSID(in);
        const std::string password = in.ReadString();
        CheckValidPassword(password);
        CheckRosterRight('S', roster);
        CheckRosterExists(roster);
        if (!IsGroupInRoster(roster, group))
            throw CreateAccessDeniedException();
        // The group goes into the update's condition, so a user from another group changes no row
        // and is refused. The roster's current setting decides how the password is stored.
        CheckSingleRow(StorePassword(user, group, password, GetRosterPasswordEncoding(roster)));
    } else if (command == "GENERATEUSERPASSWORDS" || command == "GENERATEGROUPPASSWORDS") {
        // The two commands differ only in their request: one group with chosen users, or several
        // groups taken whole.
        const bool usersForm = command == "GENERATEUSERPASSWORDS";
        const TSID roster = ReadInputSID(in);
        TSIDArray groups;
        TSIDArray users;
        if (usersForm) {
            groups.push_back(ReadInputSID(in));
            users = ReadInputSIDs(in);
        } else {
            groups = ReadInputSIDs(in);
        }
        CheckRosterRight('P', roster);
        CheckRosterExists(roster);
        CheckNoDuplicateSIDs(groups);
        TSubjectList collected;
        // Used here to find the users and check that they belong to the roster. Passwords are not
        // requested, which leaves Extra free for the new ones.
        ExportSubjects(roster, groups, usersForm ? &users : nullptr, false, false, collected);
        const bool hashed = GetRosterPasswordEncoding(roster);
        const TPasswordSpec spec = GetPasswordSpec(roster);
        // Group entries stay in the list as headings for the reply but have no password.
        for (auto& entry : collected) {
            if (entry->Kind != skUser)
                continue;
            // ExportSubjects creates entries of this type only, which the cast depends on.
            auto& ext = static_cast<TExtSubjectInfo&>(*entry);
            ext.Extra = GeneratePassword(spec);
            OX_ASSERT(StorePassword(ext.SID, 0, ext.Extra, hashed) == 1);
        }
        // The passwords have been replaced by now even if the caller may not see them; without
        // right 'W' the reply is just an empty list.
        if (HasRosterRight('W', roster))
            WriteEntries(out, collected);
        else
            WriteStreamInteger(out, 0);
    } else if (command == "EXPORTUSERS" || command == "EXPORTGROUPS") {
        const bool usersForm = command == "EXPORTUSERS";
        const TSID roster = ReadInputSID(in);
        TSIDArray groups;
        TSIDArray users;
        if (usersForm) {
            groups.push_back(ReadInputSID(in));
            users = ReadInputSIDs(in);
        } else {
            groups = ReadInputSIDs(in);
        }
        const bool withPasswords = in.ReadBoolean();
        TSubjectList collected;
        // Passing true makes ExportSubjects check the rights: 'R' for the list and additionally
        // 'V' when passwords are asked for.
        ExportSubjects(roster, groups, usersForm ? &users : nullptr, true, withPasswords,
                       collected);
        WriteEntries(out, collected);
    } else if (command == "IMPORTUSERS") {
        ImportUsers(in, out);
    } else if (command == "EXCLUDEGROUPS") {
        const TSID roster = ReadInputSID(in);
        const TSIDArray groups = ReadInputSIDs(in);
        // Groups are never taken out of the fixed roster by this command; INCLUDEGROUPS likewise
        // refuses to move them out of it.
        if (roster == kFixedRosterSID)
            throw CreateBadArgumentException();
        CheckRosterRight('X', roster);
        CheckRosterExists(roster);
        CheckNoDuplicateSIDs(groups);
        TCachedQuery query =
            Statement("DELETE FROM ROLES WHERE ROLE_SID = :ROSTER AND MEMBER_SID = :GRP");
        for (TSID group : groups) {
            query->Param("ROSTER").SetInt64(roster);
            query->Param("GRP").SetInt64(group);
            // Only the membership row goes, the group and its users stay. A group that was not in
            // the roster deletes nothing and is refused.
            CheckSingleRow(query->ExecSQL());
        }
    } else if (command == "INCLUDEGROUPS") {
        const TSID source = ReadInputSID(in);
        const TSIDArray groups = ReadInputSIDs(in);
        const TSID target = ReadInputSID(in);
        const bool move = in.ReadBoolean();
        // Copying out of the fixed roster is allowed, moving out of it is not, and it can never be
        // the target.
        if ((move && source == kFixedRosterSID) || source == target || target == kFixedRosterSID)
            throw CreateBadArgumentException();
        // Two rosters take part, so two rights are needed: 'O' to move or 'Y' to copy at the
        // source, and 'I' at the target. For each roster the right comes before its existence.
        CheckRosterRight(move ? 'O' : 'Y', source);
        CheckRosterExists(source);
        CheckRosterRight('I', target);
        CheckRosterExists(target);
        CheckNoDuplicateSIDs(groups);
        for (TSID group : groups) {
            if (!IsGroupInRoster(source, group))
                throw CreateAccessDeniedException();
            // Checked group by group, so the message can name the one already there before a
            // second membership row is attempted.
            if (IsGroupInRoster(target, group))
                throw Exception(Format("Группа \"%s\" уже присутствует в реестре \"%s\".",
                                       GetSubjectName(group).c_str(),
                                       GetSubjectName(target).c_str()));
            // A move rewrites the existing membership row, a copy adds another; either way exactly
            // one row must change.
            TCachedQuery query =
                Statement(move ? "UPDATE ROLES SET ROLE_SID = :TARGET WHERE ROLE_SID = :SOURCE "
                                 "AND MEMBER_SID = :GRP"
                               : "INSERT INTO ROLES (ROLE_SID, MEMBER_SID) VALUES (:TARGET, :GRP)");
            query->Param("TARGET").SetInt64(target);
            // The insert has no SOURCE parameter, so it is set only for the move.
            if (move)
                query->Param("SOURCE").SetInt64(source);
            query->Param("GRP").SetInt64(group);
            CheckSingleRow(query->ExecSQL());
        }
    } else {
        throw CreateUnknownCommandException();
    }
}

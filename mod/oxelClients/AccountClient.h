#pragma once
// The client of the kernel's account channel: rosters, groups and users, their passwords,
// export and import, and the logon data of the caller or of another user.

#include <memory>
#include <string>
#include <vector>

#include "mod/oxelSystem/AccessTokens.h"
#include "mod/oxelSystem/Identifiers.h"
#include "mod/oxelSystem/NetSupport.h"
#include "mod/oxelSystem/Subjects.h"

// Lists are appended to, never cleared; SID arrays go out in the caller's order.
class ToxAccountClient : public ToxClient {
public:
    using ToxClient::ToxClient;

    TSID CreateGroup(TSID roster, const std::string& name);
    // passwordGiven false: the server makes the password by the roster's rules. Either way
    // password becomes the text the server answers.
    TSID CreateUser(TSID roster, TSID group, const std::string& lastName,
                    const std::string& firstName, const std::string& middleName, bool passwordGiven,
                    std::string& password);
    void ChangeMyPassword(const std::string& currentPassword, const std::string& newPassword);
    void DeleteGroups(TSID roster, const TSIDArray& groups);
    void DeleteUsers(TSID roster, TSID group, const TSIDArray& users);
    void ExcludeGroups(TSID roster, const TSIDArray& groups);
    // move false: the groups join the target and stay in the roster as well.
    void IncludeGroups(TSID roster, const TSIDArray& groups, TSID targetRoster, bool move);
    void ExportGroups(TSID roster, const TSIDArray& groups, bool withPasswords, TSubjectList& list);
    void ExportUsers(TSID roster, TSID group, const TSIDArray& users, bool withPasswords,
                     TSubjectList& list);
    void GenerateGroupPasswords(TSID roster, const TSIDArray& groups, TSubjectList& list);
    void GenerateUserPasswords(TSID roster, TSID group, const TSIDArray& users, TSubjectList& list);
    // users are TExtSubjectInfo records, groups each followed by their users. A failed import
    // is the result false with the 0-based failed item and the server's message, and nothing
    // is appended to result.
    bool ImportUsers(TSID roster, const TSubjectList& users, bool passwordsGiven,
                     TSubjectList& result, int32_t& failedItem, std::string& message);
    // The caller's own token, read into token.
    void GetLogonInfo(TAccessToken& token, std::string& userName, std::string& groupName);
    // "VALIDATEUSER": checks another caller's logon; fills token with that user's SIDs and
    // returns the user's display name and the group's name.
    void ValidateUser(const std::string& accountName, const std::string& password,
                      const std::string& address, TAccessToken& token, std::string& userName,
                      std::string& groupName);
    void ListRosters(TSubjectList& list);
    // rights: the caller's right letters on the roster.
    void ListGroups(TSID roster, TSubjectList& list, std::string& rights);
    void ListUsers(TSID roster, TSID group, TSubjectList& list);
    void MoveUsers(TSID roster, TSID sourceGroup, const TSIDArray& users, TSID targetGroup);
    void SetUserPassword(TSID roster, TSID group, TSID user, const std::string& password);
    void UpdateGroup(TSID roster, TSID group, const std::string& name);
    void UpdateUser(TSID roster, TSID group, TSID user, const std::string& lastName,
                    const std::string& firstName, const std::string& middleName);

private:
    std::unique_ptr<TInputStream> Send(const std::string& command, TStream* request,
                                       const std::string& caption);
};

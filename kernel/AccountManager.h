#pragma once
// The account store: users, groups and rosters in the kernel database, the roster rights of
// the caller, logon with passwords and access tokens, and the account channel's commands.
// Everything runs in the request's transaction on the kernel thread, except LOGON, which a
// manager of its own may serve on a logon thread with that thread's connection.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kernel/Subserver.h"
#include "mod/oxelSystem/AccessTokens.h"
#include "mod/oxelSystem/Identifiers.h"
#include "mod/oxelSystem/Subjects.h"
#include "mod/oxelSystem/SystemRecords.h"

class TDBConnection;
class TDBQuery;
class TInputStream;
class TStream;

// Every roster right, in the order the supervisor's letter string lists them.
inline constexpr char kAllRosterRights[] = "RGUNCTDEMVWPSXIYO";
// Subjects with a fixed meaning.
inline constexpr TSID kFixedRosterSID = 2;
inline constexpr TSID kValidateLogonsRoleSID = 3;
inline constexpr TSID kChangeOwnPasswordRoleSID = 5;

inline constexpr char kBadLogonMessage[] = "Неверные данные для входа в сеть.";
inline constexpr char kLocalLogonOnlyMessage[] = "Вход с этого адреса запрещен.";

// One user row as logon reads it. A hashed password has Psw empty and salt and code set.
struct TUserRow {
    TSID SID = 0;
    std::string LastName;
    std::string FirstName;
    std::string MiddleName;
    bool Hashed = false;
    std::string Psw;
    std::string PswSalt;
    std::string PswCode;
    TSID ParentSID = 0;
};

// A statement prepared once for the manager's life, closed again when the use ends.
class TCachedQuery {
public:
    explicit TCachedQuery(TDBQuery& query) : query_(&query) {}
    ~TCachedQuery();
    TCachedQuery(const TCachedQuery&) = delete;
    TCachedQuery& operator=(const TCachedQuery&) = delete;
    TDBQuery* operator->() const { return query_; }
    TDBQuery& operator*() const { return *query_; }

private:
    TDBQuery* query_;
};

// Hashed form: PBKDF2 over the password with a fresh random salt.
void HashPassword(const std::string& password, std::string& saltHex, std::string& hashHex);
bool VerifyPassword(const std::string& password, const std::string& saltHex,
                    const std::string& hashHex);
std::string GeneratePassword(const TPasswordSpec& spec);
// Equal texts, compared in time that depends only on their lengths.
bool SameSecret(const std::string& a, const std::string& b);
// Password derivations the logons of this process have made, the stand-ins for names that are
// no account included: what guessing costs the server.
int64_t LogonPasswordChecks();

class TAccountManager : public TSubserver {
public:
    explicit TAccountManager(ToxKernel& kernel);
    // For a thread of its own (logon), on that thread's connection.
    TAccountManager(ToxKernel& kernel, TDBConnection& connection);
    ~TAccountManager() override;

    // Rights and rosters ------------------------------------------------------------------
    bool HasRosterRight(char letter, TSID roster);
    void CheckRosterRight(char letter, TSID roster);
    bool RosterExists(TSID roster);
    void CheckRosterExists(TSID roster);
    std::string GetRosterRights(TSID roster);
    bool IsGroupInRoster(TSID roster, TSID group);
    TSubjectList ListRosters(bool stopAtFirst);
    TSIDArray GetRosterChain(TSID roster);
    TSIDArray ExpandRostersToGroups(const TSIDArray& sids);
    bool GroupNameAllowed(const std::string& name, TSID roster);
    void CheckGroupNameAllowed(const std::string& name, TSID roster);
    TPasswordSpec GetPasswordSpec(TSID roster);
    bool GetRosterPasswordEncoding(TSID roster);

    // Subjects ----------------------------------------------------------------------------
    // 0 when no group has the name (compared in upper case).
    TSID FindGroupSID(const std::string& name);
    std::optional<TUserRow> FindUser(const std::string& last, const std::string& first,
                                     const std::string& middle, TSID group);
    TSubjectList GetSubjectInfos(const TSIDArray& sids);
    std::unique_ptr<TSubjectInfo> GetSubjectInfo(TSID sid);
    // Empty on any failure.
    std::string GetSubjectName(TSID sid);
    TSID NewSID();

    // Logon -------------------------------------------------------------------------------
    TAccessToken GetAccessToken(TSID user);
    // Whether the token's holder may send requests of a receiver's full size: the supervisor,
    // teachers, the validators of logons (nodes, which archive whole tasks), whoever may change
    // a branch of the store or holds a right in a roster (imports of users). The others,
    // students, send answers, and a receiver holds them to a smaller size.
    bool MaySendLargeRequests(const TAccessToken& token);
    TAccessToken AuthenticateUser(const std::string& logon, const std::string& password,
                                  std::string& groupName, std::string& userName,
                                  const std::string& address);
    // AuthenticateUser for a client at address (a connection's title, or the address a
    // proxy names) under the kernel's failed-logon throttle; replyDue: when the reply of a
    // failure should leave (TClock milliseconds, 0 for at once).
    TAccessToken AuthenticateClient(const std::string& logon, const std::string& password,
                                    std::string& groupName, std::string& userName,
                                    const std::string& address, int64_t& replyDue);
    // LOGON; replyDue as for AuthenticateClient.
    void Logon(const std::string& logon, const std::string& password, int64_t& replyDue);
    // VALIDATEUSER: a logon proxy's check of its client's logon. A caller that has not logged on
    // is refused before any check, writes nothing to the log and counts as a refused logon.
    TAccessToken ProxyLogon(const std::string& logon, const std::string& password,
                            std::string& groupName, std::string& userName,
                            const std::string& address);
    void GetToolBox(TToolBox& toolBox);

    // Account commands (read the request, write the reply) --------------------------------
    void Perform(const std::string& command, TInputStream& in, TStream& out);

private:
    // Writes line, of a failed logon or validation (an error unless message), within the bound
    // on all of them (TLogonThrottle::AdmitFailureLine), and the count of those held back.
    void WriteFailureLine(const std::string& line, bool message = false);
    // Writes line, a logon of the account logon names, within the bound on one account's logon
    // lines (TLogonLines), and the counts of those left out whose windows are over.
    void WriteLogonLine(const std::string& logon, const std::string& line);
    // AuthenticateUser; standIn: a name that is no account costs the derivation a password
    // check would, so that timing tells it apart no better than the reply does.
    TAccessToken Authenticate(const std::string& logon, const std::string& password,
                              std::string& groupName, std::string& userName,
                              const std::string& address, bool standIn);
    // One use at a time: a statement is not opened again while a use of it is open.
    TCachedQuery Statement(const std::string& sql);
    const TAccessToken& CallerToken() const;
    TUserRow FindLogonUser(const std::string& accountName);
    // Stores the password hashed or plain for the user; the rows changed.
    uint64_t StorePassword(TSID user, TSID group, const std::string& password, bool hashed);
    TSID CreateGroup(TSID roster, const std::string& name);
    struct TNewUser;
    TSID CreateUser(TSID roster, TSID group, const TNewUser& user, std::string& shownPassword);
    void ExportSubjects(TSID roster, const TSIDArray& groups, const TSIDArray* users,
                        bool checkRights, bool withPasswords, TSubjectList& out);
    void ImportUsers(TInputStream& in, TStream& out);
    [[noreturn]] void ThrowUserExists(const std::string& userName, TSID group);

    std::map<std::string, std::unique_ptr<TDBQuery>> statements_;
};

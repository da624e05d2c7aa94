// The account store's lookups, roster rights, passwords and logon.

#include "kernel/AccountManager.h"

#include <algorithm>
#include <atomic>

#include "kernel/Kernel.h"
#include "kernel/LogonLines.h"
#include "kernel/LogonThrottle.h"
#include "kernel/Session.h"
#include "kernel/TaskManager.h"
#include "mod/oxelSystem/AccountNames.h"
#include "mod/oxelSystem/NameRules.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/SysUtils.h"
#include "tech/core/Utf8.h"
#include "tech/crypt/CryptUtils.h"
#include "tech/crypt/SecureRandom.h"
#include "tech/db/DBQuery.h"
#include "tech/regex/RegExp.h"
#include "tech/transport/Hub.h"

namespace {

// ":S0, :S1, ..." for a statement taking slots SIDs.
std::string SIDParams(size_t slots)
{
    // The names count from 0 and match those BindSIDs fills: four slots give ":S0, :S1, :S2, :S3".
    std::string text;
    for (size_t i = 0; i < slots; ++i)
        text += (i ? ", :S" : ":S") + std::to_string(i);
    return text;
}

// Rounds a SID count up to a power of two, so that callers with differing numbers of SIDs share a
// few statement texts in the cache of Statement. Five SIDs take 8 slots, 8 take 8 and 9 take 16. A
// count of 0 gives 1.
size_t Slots(size_t count)
{
    size_t slots = 1;
    while (slots < count)
        slots *= 2;
    return slots;
}

// The unused places repeat the last SID, which changes nothing in an IN list.
void BindSIDs(TDBQuery& query, const TSIDArray& sids, size_t slots)
{
    // With 5 SIDs and 8 slots, S0 to S4 take the array in order and S5 to S7 all take sids[4]. The
    // array must not be empty: there would be no last SID, and size() - 1 would wrap around.
    for (size_t i = 0; i < slots; ++i)
        query.Param("S" + std::to_string(i)).SetInt64(sids[i < sids.size() ? i : sids.size() - 1]);
}

// Flags are columns of text, 'T' or 'F' in the access lists, so they go through the string
// conversion and not through a number.
bool ReadFlag(const TDBField& field)
{
    return ConvertStringToBoolean(field.AsString());
}

// Starts the message both for an expression that does not compile and for one that fails while a
// name is being matched.
const std::string kGroupNameExpressionError = "Ошибка в выражении для названий групп реестра: ";

// A refusal that a guess of name or password earns; the throttle counts these. Checked: a
// password was compared with an account's. Quiet: one of a flood that the throttle counts
// instead of logging each.
class EBadLogon : public Exception {
public:
    // The message is fixed here, so the two kinds of refusal differ only in Checked(), which
    // AuthenticateClient hands to the throttle.
    explicit EBadLogon(bool checked) : Exception(kBadLogonMessage), checked_(checked) {}
    bool Checked() const { return checked_; }
    bool Quiet() const { return quiet_; }
    void SetQuiet() { quiet_ = true; }

private:
    bool checked_;
    bool quiet_ = false;
};

// Logon refusals all read the same, whatever the cause.
[[noreturn]] void ThrowBadLogon(bool checked)
{
    throw EBadLogon(checked);
}

// Counts password derivations, those spent on unknown users included; comparisons with a password
// stored as plain text are not counted. Atomic because logons can run on several threads at once.
std::atomic<int64_t> passwordChecks{0};

}  // namespace

// Passwords ---------------------------------------------------------------------------------

void HashPassword(const std::string& password, std::string& saltHex, std::string& hashHex)
{
    MakePasswordHash(password, saltHex, hashHex);
}

bool VerifyPassword(const std::string& password, const std::string& saltHex,
                    const std::string& hashHex)
{
    return CheckPasswordHash(password, saltHex, hashHex);
}

// Looks at every byte of the longer string instead of stopping at the first difference, so the
// time taken does not show how many leading characters were right. Bytes past the end count as 0,
// which is why a difference in length has to set diff at the start: otherwise "a" and "a" followed
// by a zero byte would compare equal.
bool SameSecret(const std::string& a, const std::string& b)
{
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    const size_t n = std::max(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff = static_cast<unsigned char>(diff | (x ^ y));
    }
    return diff == 0;
}

// Draws each character independently from one alphabet joined from the chosen classes. The letters
// leave out i, l and o in both cases, and 0 and 1 come in only when no letters are used, so
// look-alikes such as 0 and O never meet in one password. A chosen class is not bound to appear in
// the result.
std::string GeneratePassword(const TPasswordSpec& spec)
{
    std::string alphabet;
    if (spec.UseDigits)
        alphabet += std::string(spec.UseLowercase || spec.UseUppercase ? "" : "01") + "23456789";
    if (spec.UseLowercase)
        alphabet += "abcdefghjkmnpqrstuvwxyz";
    if (spec.UseUppercase)
        alphabet += "ABCDEFGHJKMNPQRSTUVWXYZ";
    if (spec.UsePunctuation)
        alphabet += "~!@#$%^&*()-+=[];<,>./?";
    std::string password;
    // With no class chosen the result is an empty password; going on would ask for a random index
    // into nothing.
    if (alphabet.empty())
        return password;
    const auto n = static_cast<int32_t>(alphabet.size());
    // '0' can only stand at the front of the alphabet, so testing alphabet[0] is enough to know
    // whether it is there. For digits only, n is 10 and the first character is taken from indexes
    // 1 to 9, the later ones from 0 to 9.
    for (int32_t i = 0; i < spec.GetPasswordLength(); ++i) {
        // A password of digits only never starts with 0.
        if (i == 0 && alphabet[0] == '0')
            password += alphabet[1 + static_cast<size_t>(SecureRandomInt(n - 1))];
        else
            password += alphabet[static_cast<size_t>(SecureRandomInt(n))];
    }
    return password;
}

// Only closes the cursor; the query itself stays in statements_ for the next caller. Because this
// is a destructor, an early return or an exception in the middle of a read also leaves the query
// ready to be opened again.
TCachedQuery::~TCachedQuery()
{
    query_->Close();
}

TAccountManager::TAccountManager(ToxKernel& kernel) : TSubserver(kernel) {}

TAccountManager::TAccountManager(ToxKernel& kernel, TDBConnection& connection)
    : TSubserver(kernel, connection)
{}

TAccountManager::~TAccountManager() = default;

// Hands out one prepared query per SQL text, created on first use and owned by statements_. Two
// live results for the same text would share a single cursor, so a method must not, while it is
// reading, call another one that uses the same text. Values belong in parameters: written into the
// text, each would add an entry to the map.
TCachedQuery TAccountManager::Statement(const std::string& sql)
{
    auto it = statements_.find(sql);
    if (it == statements_.end()) {
        std::unique_ptr<TDBQuery> query = NewQuery();
        query->SetSQL(sql);
        it = statements_.emplace(sql, std::move(query)).first;
    }
    return TCachedQuery(*it->second);
}

// Rights and rosters ------------------------------------------------------------------------

const TAccessToken& TAccountManager::CallerToken() const
{
    // Static because a reference to it is returned. Outside a session the caller thus counts as
    // someone with no rights, and no caller of this method needs a null check.
    static const TAccessToken empty;
    ToxelSession* session = CurrentSession();
    return session ? session->AccessToken() : empty;
}

// DISTINCT leaves at most two rows, the denial and the grant, whichever of the caller's SIDs they
// come from. If his group is granted the letter and he himself is denied it, the rows are F, T and
// the answer is false. No row at all means no right.
bool TAccountManager::HasRosterRight(char letter, TSID roster)
{
    const TAccessToken& token = CallerToken();
    if (token.IsSupervisor())
        return true;
    const TSIDArray sids = token.GetSIDArray();
    if (sids.empty())
        return false;
    const size_t slots = Slots(sids.size());
    TCachedQuery query =
        Statement("SELECT DISTINCT GRANTED FROM ROSTER_ACL WHERE ROSTER_SID = :ROSTER AND "
                  "ACCESS_RIGHT = :RIGHT AND SID IN (" +
                  SIDParams(slots) + ") ORDER BY GRANTED");
    query->Param("ROSTER").SetInt64(roster);
    query->Param("RIGHT").SetString(std::string(1, letter));
    BindSIDs(*query, sids, slots);
    query->Open();
    // 'F' sorts first: one denial outweighs every grant.
    return !query->Eof() && ReadFlag(query->Field(0));
}

void TAccountManager::CheckRosterRight(char letter, TSID roster)
{
    if (!HasRosterRight(letter, roster))
        throw CreateAccessDeniedException();
}

bool TAccountManager::RosterExists(TSID roster)
{
    TCachedQuery query = Statement("SELECT SID FROM ROSTERS WHERE SID = :SID");
    query->Param("SID").SetInt64(roster);
    query->Open();
    return !query->Eof();
}

void TAccountManager::CheckRosterExists(TSID roster)
{
    if (!RosterExists(roster))
        throw Exception("Реестр не найден.");
}

// Collects the letters the caller holds by the same rule as HasRosterRight, but in one query for
// all letters. Without any SIDs the string is empty.
std::string TAccountManager::GetRosterRights(TSID roster)
{
    const TAccessToken& token = CallerToken();
    if (token.IsSupervisor())
        return kAllRosterRights;
    const TSIDArray sids = token.GetSIDArray();
    std::string rights;
    if (sids.empty())
        return rights;
    const size_t slots = Slots(sids.size());
    TCachedQuery query =
        Statement("SELECT DISTINCT ACCESS_RIGHT, GRANTED FROM ROSTER_ACL WHERE ROSTER_SID = "
                  ":ROSTER AND SID IN (" +
                  SIDParams(slots) + ") ORDER BY ACCESS_RIGHT, GRANTED");
    query->Param("ROSTER").SetInt64(roster);
    BindSIDs(*query, sids, slots);
    std::string last;
    for (query->Open(); !query->Eof(); query->Next()) {
        const std::string right = query->Field(0).AsString();
        // Rows come sorted by letter and then by flag, so the first row of a letter decides it and
        // the rest are skipped. The rows C/F, C/T, R/T give "R": the denial of C is met first and
        // its grant is passed over.
        if (right == last)
            continue;
        last = right;
        if (ReadFlag(query->Field(1)))
            rights += right;
    }
    return rights;
}

// A roster is stored as a role whose members are groups. This looks at direct membership only and
// does not climb to parent rosters.
bool TAccountManager::IsGroupInRoster(TSID roster, TSID group)
{
    TCachedQuery query =
        Statement("SELECT 1 FROM ROLES WHERE ROLE_SID = :ROSTER AND MEMBER_SID = :GRP");
    query->Param("ROSTER").SetInt64(roster);
    query->Param("GRP").SetInt64(group);
    query->Open();
    return !query->Eof();
}

// Lists the rosters the caller may read: all of them for a supervisor, otherwise those where the
// letter R is granted and not denied. With stopAtFirst the list holds at most one entry, which is
// enough for GetToolBox to learn whether there is any.
TSubjectList TAccountManager::ListRosters(bool stopAtFirst)
{
    TSubjectList list;
    auto add = [&list](TSID sid, std::string name) {
        auto info = std::make_unique<TSubjectInfo>();
        info->SID = sid;
        info->Name = std::move(name);
        info->Kind = skRole;
        list.push_back(std::move(info));
    };
    const TAccessToken& token = CallerToken();
    if (token.IsSupervisor()) {
        TCachedQuery query =
            Statement("SELECT R.SID, S.NAME FROM ROSTERS R JOIN SUBJECTS S ON S.SID = R.SID");
        for (query->Open(); !query->Eof(); query->Next()) {
            add(query->Field(0).AsInt64(), query->Field(1).AsString());
            if (stopAtFirst)
                break;
        }
        return list;
    }
    const TSIDArray sids = token.GetSIDArray();
    if (sids.empty())
        return list;
    const size_t slots = Slots(sids.size());
    TCachedQuery query =
        Statement("SELECT DISTINCT A.ROSTER_SID, A.GRANTED, S.NAME FROM ROSTER_ACL A JOIN "
                  "SUBJECTS S ON S.SID = A.ROSTER_SID WHERE A.ACCESS_RIGHT = 'R' AND A.SID IN (" +
                  SIDParams(slots) + ") ORDER BY 1, 2");
    BindSIDs(*query, sids, slots);
    // 0 stands for "no roster yet", so the loop relies on no roster having SID 0; FindGroupSID
    // uses 0 for "none" in the same way.
    TSID last = 0;
    for (query->Open(); !query->Eof(); query->Next()) {
        const TSID roster = query->Field(0).AsInt64();
        if (roster == last)
            continue;
        // Remembered before the flag is tested, so that a denied roster's grant row is skipped
        // too. The rows 7/F, 7/T, 9/T list roster 9 only.
        last = roster;
        if (!ReadFlag(query->Field(1)))
            continue;
        add(roster, query->Field(2).AsString());
        if (stopAtFirst)
            break;
    }
    return list;
}

// Walks from the roster up to its root. The result starts with the roster itself and ends with the
// root; an unknown roster gives an empty array, not an exception.
TSIDArray TAccountManager::GetRosterChain(TSID roster)
{
    TSIDArray chain;
    if (!RosterExists(roster))
        return chain;
    chain.push_back(roster);
    TCachedQuery query = Statement("SELECT PARENT_SID FROM ROSTERS WHERE SID = :SID");
    for (;;) {
        query->Param("SID").SetInt64(chain.back());
        query->Open();
        // Each SID asked for was either found by RosterExists or named as a parent, so a missing
        // row means a broken tree.
        OX_ASSERT(!query->Eof());
        const bool root = query->Field(0).IsNull();
        const TSID parent = root ? 0 : query->Field(0).AsInt64();
        // The next round sets the parameter and opens the same query again, so the cursor is
        // closed as soon as both values have been copied out.
        query->Close();
        if (root)
            return chain;
        // A parent already in the chain would make the walk endless.
        OX_ASSERT(std::find(chain.begin(), chain.end(), parent) == chain.end());
        chain.push_back(parent);
    }
}

// Replaces each roster by its member groups and leaves other SIDs as they are. The LEFT JOIN tells
// three cases apart: no row means the SID is no roster and is kept, a row with a null member means
// an empty roster that adds nothing, and other rows are the members. A group that is in two of the
// given rosters appears twice.
TSIDArray TAccountManager::ExpandRostersToGroups(const TSIDArray& sids)
{
    TSIDArray result;
    TCachedQuery query =
        Statement("SELECT L.MEMBER_SID FROM ROSTERS R LEFT JOIN ROLES L ON L.ROLE_SID = R.SID "
                  "WHERE R.SID = :SID");
    for (TSID sid : sids) {
        query->Param("SID").SetInt64(sid);
        query->Open();
        if (query->Eof())
            result.push_back(sid);
        for (; !query->Eof(); query->Next())
            if (!query->Field(0).IsNull())
                result.push_back(query->Field(0).AsInt64());
        query->Close();
    }
    return result;
}

// Tells whether the roster's own expression accepts the whole name. A roster without an expression
// accepts any name; an expression that cannot be compiled or run raises an exception and does not
// count as a plain "no".
bool TAccountManager::GroupNameAllowed(const std::string& name, TSID roster)
{
    TCachedQuery query = Statement("SELECT GROUP_NAME_REGEXP FROM ROSTERS WHERE SID = :SID");
    query->Param("SID").SetInt64(roster);
    query->Open();
    if (query->Eof())
        throw Exception("Реестр не найден.");
    const std::string expression = query->Field(0).AsString();
    if (expression.empty())
        return true;
    if (expression.find('\0') != std::string::npos || name.find('\0') != std::string::npos)
        return false;
    // The wrapping group makes the author's alternatives cover the whole name; the engine
    // ignores case for Cyrillic letters as well as Latin ones.
    static constexpr char kPrefix[] = "\\A(";
    // "A|B" becomes "\A(A|B)\z"; without the group, "\AA|B\z" would accept any name that ends in
    // B. The added parenthesis takes group number 1, so the author's back references have to move
    // up by one, \1 becoming \2.
    const std::string whole = kPrefix + ShiftRegExpBackReferences(expression) + ")\\z";
    std::unique_ptr<TRegExp> re;
    const auto refuse = [&](const ERegExpCompile& e, int prefixLength) {
        std::string message = e.Message();
        if (e.Position() > 0) {
            // Counted from the start of the stored expression.
            const int length = static_cast<int>(Utf8Length(expression));
            // The prefix is 3 characters long, so an error at position 8 of the wrapped text is
            // shown as position 5. An error found in the added tail would point past the author's
            // text and is pulled back to its last character. The length is counted in characters,
            // not bytes, since Cyrillic letters take two bytes each.
            const int position = std::clamp(e.Position() - prefixLength, 1, length);
            message += " (позиция " + std::to_string(position) + ")";
        }
        throw Exception(kGroupNameExpressionError + message);
    };
    // Both ways out of the handler end in refuse, which always throws, so past this block re is
    // set.
    try {
        re = TRegExp::Compile(whole, false);
    } catch (const ERegExpCompile& e) {
        // An unclosed class swallows the wrapping's end; the expression alone gives the error
        // its author can act on.
        try {
            (void)TRegExp::Compile(expression, false);
        } catch (const ERegExpCompile& own) {
            // Compiled without the wrapping, the expression has positions that are already its
            // own, hence the 0. When it fails in another way, or compiles alone, the first error
            // is reported with the prefix taken off.
            if (LeavesClassOpen(own))
                refuse(own, 0);
        }
        refuse(e, static_cast<int>(sizeof kPrefix - 1));
    }
    try {
        // A search is enough for a full match, as the pattern is anchored at both ends.
        return re->Search(name);
    } catch (const Exception& e) {
        throw Exception(kGroupNameExpressionError + e.Message());
    }
}

void TAccountManager::CheckGroupNameAllowed(const std::string& name, TSID roster)
{
    // GetSubjectName returns an empty string when its lookup fails, so a failure there cannot
    // replace this refusal with another error.
    if (!GroupNameAllowed(name, roster))
        throw Exception(Format("Название группы \"%s\" запрещено к использованию в реестре \"%s\".",
                               name.c_str(), GetSubjectName(roster).c_str()));
}

// Reads the roster's settings for GeneratePassword. Fields are taken by their place in the SELECT,
// so the column list and the reads below must change together.
TPasswordSpec TAccountManager::GetPasswordSpec(TSID roster)
{
    TCachedQuery query =
        Statement("SELECT PSW_LENGTH, PSW_USE_DIGITS, PSW_USE_LOWERCASE, PSW_USE_UPPERCASE, "
                  "PSW_USE_PUNCTUATION FROM ROSTERS WHERE SID = :SID");
    query->Param("SID").SetInt64(roster);
    query->Open();
    if (query->Eof())
        throw Exception("Реестр не найден.");
    TPasswordSpec spec;
    spec.SetPasswordLength(query->Field(0).AsInt32());
    spec.UseDigits = ReadFlag(query->Field(1));
    spec.UseLowercase = ReadFlag(query->Field(2));
    spec.UseUppercase = ReadFlag(query->Field(3));
    spec.UsePunctuation = ReadFlag(query->Field(4));
    return spec;
}

bool TAccountManager::GetRosterPasswordEncoding(TSID roster)
{
    TCachedQuery query = Statement("SELECT PSW_ENCODE FROM ROSTERS WHERE SID = :SID");
    query->Param("SID").SetInt64(roster);
    query->Open();
    if (query->Eof())
        throw Exception("Реестр не найден.");
    return ReadFlag(query->Field(0));
}

// Subjects ----------------------------------------------------------------------------------

TSID TAccountManager::FindGroupSID(const std::string& name)
{
    TCachedQuery query =
        Statement("SELECT SID FROM SUBJECTS WHERE NAME_UPPER = :NAME AND KIND = 1");
    // The column holds names in upper case, so the argument is folded before comparing and the
    // search ignores case. Rows of KIND 1 are groups, and 0 is returned when none has the name.
    query->Param("NAME").SetString(AnsiUpperCase(name));
    query->Open();
    return query->Eof() ? 0 : query->Field(0).AsInt64();
}

// Tries all three name parts first and then, only if no middle name was given, the parts that
// were. Nothing found and several found both give an empty result, so a caller cannot tell an
// unknown name from an ambiguous one.
std::optional<TUserRow> TAccountManager::FindUser(const std::string& last, const std::string& first,
                                                  const std::string& middle, TSID group)
{
    // The lambda below reads these columns by number, and both statements share them, so their
    // order must stay in step with it.
    static const std::string kColumns =
        "SELECT SID, LAST_NAME, FIRST_NAME, MIDDLE_NAME, PSW, PSW_SALT, PSW_CODE, PARENT_SID "
        "FROM SUBJECTS WHERE PARENT_SID = :GRP AND ";
    auto read = [](TDBQuery& q) {
        TUserRow row;
        row.SID = q.Field(0).AsInt64();
        row.LastName = q.Field(1).AsString();
        row.FirstName = q.Field(2).AsString();
        row.MiddleName = q.Field(3).AsString();
        // A null PSW marks an account whose password is kept as salt and hash. If those are null
        // too, they become empty strings, which Authenticate takes as an account nobody can log on
        // to.
        row.Hashed = q.Field(4).IsNull();
        if (row.Hashed) {
            row.PswSalt = q.Field(5).IsNull() ? "" : q.Field(5).AsString();
            row.PswCode = q.Field(6).IsNull() ? "" : q.Field(6).AsString();
        } else {
            row.Psw = q.Field(4).AsString();
        }
        row.ParentSID = q.Field(7).AsInt64();
        return row;
    };
    TCachedQuery query =
        Statement(kColumns + "KIND = 2 AND LAST_NAME_UPPER = :L AND FIRST_NAME_UPPER = :F AND "
                             "MIDDLE_NAME_UPPER = :M");
    query->Param("GRP").SetInt64(group);
    query->Param("L").SetString(AnsiUpperCase(last));
    query->Param("F").SetString(AnsiUpperCase(first));
    query->Param("M").SetString(AnsiUpperCase(middle));
    query->Open();
    if (!query->Eof())
        return read(*query);
    if (!middle.empty())
        return std::nullopt;
    // Last name alone, or last and first name, when that is unambiguous in the group.
    TCachedQuery partial =
        Statement(kColumns + "LAST_NAME_UPPER = :L" +
                  (first.empty() ? "" : " AND FIRST_NAME_UPPER = :F") + " AND KIND + 0 = 2");
    // In Firebird, writing KIND + 0 keeps the optimizer from using an index on that column, which
    // leaves the group and the name to narrow the search.
    partial->Param("GRP").SetInt64(group);
    partial->Param("L").SetString(AnsiUpperCase(last));
    if (!first.empty())
        partial->Param("F").SetString(AnsiUpperCase(first));
    partial->Open();
    if (partial->Eof())
        return std::nullopt;
    // The row is copied before the cursor moves on. A second row means that the short name fits
    // two people of the group, and then neither is chosen.
    TUserRow row = read(*partial);
    partial->Next();
    if (!partial->Eof())
        return std::nullopt;
    return row;
}

// The list has one entry per SID in the order given, repeats included, so callers may match the
// two by index. One unknown SID fails the whole call.
TSubjectList TAccountManager::GetSubjectInfos(const TSIDArray& sids)
{
    TSubjectList list;
    TCachedQuery query =
        Statement("SELECT KIND, NAME, LAST_NAME, FIRST_NAME, MIDDLE_NAME FROM SUBJECTS WHERE "
                  "SID = :SID");
    for (TSID sid : sids) {
        query->Param("SID").SetInt64(sid);
        query->Open();
        if (query->Eof())
            throw Exception("Учетная запись не найдена.");
        auto info = std::make_unique<TSubjectInfo>();
        info->SID = sid;
        info->Kind = DecodeSubjectKind(query->Field(0).AsInt32());
        // A user's name is put together from its three parts; other kinds of subject have theirs
        // in NAME.
        info->Name = info->Kind == skUser
                         ? ComposeUserName(query->Field(2).AsString(), query->Field(3).AsString(),
                                           query->Field(4).AsString())
                         : query->Field(1).AsString();
        query->Close();
        list.push_back(std::move(info));
    }
    return list;
}

std::unique_ptr<TSubjectInfo> TAccountManager::GetSubjectInfo(TSID sid)
{
    // The list cannot be empty here: GetSubjectInfos either returns an entry for the one SID or
    // throws.
    TSubjectList list = GetSubjectInfos(TSIDArray{sid});
    return std::move(list.front());
}

// Meant for texts where a missing name does no harm: any failure, of the database as well, gives
// an empty string.
std::string TAccountManager::GetSubjectName(TSID sid)
{
    try {
        return GetSubjectInfo(sid)->Name;
    } catch (const std::exception&) {
        return {};
    }
}

TSID TAccountManager::NewSID()
{
    return GenID(kGenSID, 1);
}

// Logon -------------------------------------------------------------------------------------

TAccessToken TAccountManager::GetAccessToken(TSID user)
{
    // KIND = 2 admits users only, so a group's SID is reported as an unknown account.
    TCachedQuery query = Statement("SELECT PARENT_SID FROM SUBJECTS WHERE SID = :SID AND KIND = 2");
    query->Param("SID").SetInt64(user);
    query->Open();
    if (query->Eof())
        throw Exception("Учетная запись не найдена.");
    TSIDArray sids{user, query->Field(0).AsInt64()};
    query->Close();
    TCachedQuery roles = Statement("SELECT ROLE_SID FROM ROLES WHERE MEMBER_SID = :SID");
    // The array is the result and the work list at once: roles found are appended and later looked
    // up themselves, until no new one turns up. User 10 in group 5, where 5 is a member of role 7,
    // gives 10, 5, 7. The search for known SIDs keeps repeats out and ends circular memberships.
    // The loop goes by index because push_back may move the elements.
    for (size_t i = 0; i < sids.size(); ++i) {
        roles->Param("SID").SetInt64(sids[i]);
        for (roles->Open(); !roles->Eof(); roles->Next()) {
            const TSID role = roles->Field(0).AsInt64();
            if (std::find(sids.begin(), sids.end(), role) == sids.end())
                sids.push_back(role);
        }
        roles->Close();
    }
    TAccessToken token;
    token.AssignSIDs(sids);
    return token;
}

// Answers at once for supervisors and the two named roles. Anyone else needs a create right ('C')
// on some object or any right in some roster, each only if no denial cancels it.
bool TAccountManager::MaySendLargeRequests(const TAccessToken& token)
{
    if (token.GetEmpty())
        return false;
    if (token.IsSupervisor() || token.ContainsSID(kTeachersRoleSID) ||
        token.ContainsSID(kValidateLogonsRoleSID))
        return true;
    const TSIDArray sids = token.GetSIDArray();
    const size_t slots = Slots(sids.size());
    // The condition appears four times in the statement with the same parameter names, so a single
    // BindSIDs call covers them all. In the object part a denial of any letter cancels the grant
    // of C; in the roster part only one of the same letter does.
    const std::string in = "SID IN (" + SIDParams(slots) + ")";
    // As the rights are decided: a denial at the same root, or of the same letter in the same
    // roster, beats a grant.
    TCachedQuery query = Statement(
        "SELECT FIRST 1 1 FROM RDB$DATABASE WHERE EXISTS (SELECT 1 FROM OBJECT_ACL A WHERE A." +
        in +
        " AND A.ACCESS_RIGHT = 'C' AND A.GRANTED = 'T' AND NOT EXISTS (SELECT 1 FROM OBJECT_ACL "
        "D WHERE D.OBJECT_ID = A.OBJECT_ID AND D." +
        in + " AND D.GRANTED = 'F')) OR EXISTS (SELECT 1 FROM ROSTER_ACL R WHERE R." + in +
        " AND R.GRANTED = 'T' AND NOT EXISTS (SELECT 1 FROM ROSTER_ACL D WHERE D.ROSTER_SID = "
        "R.ROSTER_SID AND D.ACCESS_RIGHT = R.ACCESS_RIGHT AND D." +
        in + " AND D.GRANTED = 'F'))");
    BindSIDs(*query, sids, slots);
    // RDB$DATABASE is the Firebird system table with a single row, so the query yields one row
    // when the condition holds and none otherwise.
    query->Open();
    return !query->Eof();
}

// A name that cannot be parsed, an unknown group and an unknown or ambiguous user all end in the
// same refusal, marked as unchecked because no password was compared. The parser's own message is
// dropped, while database errors pass through unchanged.
TUserRow TAccountManager::FindLogonUser(const std::string& accountName)
{
    std::string group, last, first, middle;
    try {
        ParseLogonAccountName(accountName, group, last, first, middle);
    } catch (const std::exception&) {
        ThrowBadLogon(false);
    }
    const TSID groupSID = FindGroupSID(group);
    if (groupSID == 0)
        ThrowBadLogon(false);
    std::optional<TUserRow> row = FindUser(last, first, middle, groupSID);
    if (!row)
        ThrowBadLogon(false);
    return *row;
}

namespace {

// The token holds the user's group and roles as well, so listing one of those binds all its
// members.
bool LocalOnly(const TAccessToken& token, const TSIDArray& localLogonOnly)
{
    for (TSID sid : localLogonOnly)
        if (token.ContainsSID(sid))
            return true;
    return false;
}

// An unknown user costs the same derivation as a known one, so timing tells them apart no
// better than the reply does.
void SpendPasswordCheck(const std::string& password)
{
    // Counted like a real check, so LogonPasswordChecks shows all the work spent. The outcome is
    // thrown away.
    ++passwordChecks;
    static const std::string kSalt(32, '0');
    static const std::string kHash(40, '0');
    (void)CheckPasswordHash(password, kSalt, kHash);
}

std::string RefusedWhileSlowedLine(int64_t refused, const std::string& address)
{
    return Format("Logon attempts refused while slowed: %lld from %s.",
                  static_cast<long long>(refused), address.c_str());
}

std::string LogonFailedLine(const std::string& logon, const std::string& connection,
                            const char* why)
{
    return Format("LOGON FAILED: \"%s\" in connection %s: %s", logon.c_str(), connection.c_str(),
                  why);
}

std::string ProxyLogonFailedLine(const std::string& logon, const std::string& address,
                                 const std::string& connection, const char* why)
{
    return Format("PROXY LOGON FAILED: \"%s\" from %s in connection %s: %s", logon.c_str(),
                  address.c_str(), connection.c_str(), why);
}

}  // namespace

int64_t LogonPasswordChecks()
{
    return passwordChecks.load();
}

// The path without the throttle. An unknown name here always costs a derivation, as no fixed reply
// time hides the difference.
TAccessToken TAccountManager::AuthenticateUser(const std::string& logon,
                                               const std::string& password, std::string& groupName,
                                               std::string& userName, const std::string& address)
{
    return Authenticate(logon, password, groupName, userName, address, true);
}

// The order matters: the password's form, then the account, then the local-only rule, then the
// password itself, and last the optional second name. groupName and userName are written only when
// all of it has passed.
TAccessToken TAccountManager::Authenticate(const std::string& logon, const std::string& password,
                                           std::string& groupName, std::string& userName,
                                           const std::string& address, bool standIn)
{
    if (!ValidPassword(password))
        ThrowBadLogon(false);
    // "A:B" asks to open a session as B with the password of A, which only a supervisor may do.
    // Everything after the first colon belongs to the second name; without a colon substr takes
    // the whole string.
    const size_t colon = logon.find(':');
    const std::string firstName = logon.substr(0, colon);
    const bool second = colon != std::string::npos;

    TUserRow user;
    // Catches everything, so that an error other than a bad name also costs the derivation before
    // it is passed on unchanged.
    try {
        user = FindLogonUser(firstName);
    } catch (...) {
        if (standIn)
            SpendPasswordCheck(password);
        throw;
    }
    const bool local = address == "*";
    const TSIDArray& localOnly = Kernel().LocalLogonOnly();
    // Built before the password is known to be right, because the local-only rule needs the
    // account's SIDs. It leaves this method only after a match.
    TAccessToken token = GetAccessToken(user.SID);
    // Before the password: from elsewhere every password of such an account gets the same
    // answer, so none can be tried from there.
    if (!local && LocalOnly(token, localOnly))
        throw Exception(kLocalLogonOnlyMessage);
    bool match = false;
    bool checked = true;
    if (user.Hashed) {
        // No stored password at all: nobody logs on with it.
        checked = !user.PswSalt.empty() && !user.PswCode.empty();
        if (!checked) {
            if (standIn)
                SpendPasswordCheck(password);
        } else {
            try {
                // Counted before the call, so a check that throws is counted too. An exception
                // from the check becomes a plain mismatch and gives the same reply as a wrong
                // password.
                ++passwordChecks;
                match = VerifyPassword(password, user.PswSalt, user.PswCode);
            } catch (const std::exception&) {
                match = false;
            }
        }
    } else {
        match = SameSecret(password, user.Psw);
    }
    if (!match)
        ThrowBadLogon(checked);

    if (second) {
        // The password was right but the right to stand for another user is missing. The refusal
        // reads like a wrong password and is marked as checked, since a comparison did take place.
        if (!token.IsSupervisor())
            ThrowBadLogon(true);
        // From here user and token belong to the second account, so the names and rights returned
        // are his and not the supervisor's. His password is never asked for.
        user = FindLogonUser(logon.substr(colon + 1));
        token = GetAccessToken(user.SID);
        // The user whose session is opened is bound by the rule as well.
        if (!local && LocalOnly(token, localOnly))
            throw Exception(kLocalLogonOnlyMessage);
    }
    userName = ComposeUserName(user.LastName, user.FirstName, user.MiddleName);
    groupName = GetSubjectInfo(user.ParentSID)->Name;
    return token;
}

// Wraps Authenticate in the throttle for callers from outside the process. replyDue stays 0 unless
// a counted attempt fails; then it holds what the throttle returned for when the refusal may be
// sent, and the caller decides whether to wait.
TAccessToken TAccountManager::AuthenticateClient(const std::string& logon,
                                                 const std::string& password,
                                                 std::string& groupName, std::string& userName,
                                                 const std::string& address, int64_t& replyDue)
{
    replyDue = 0;
    // The in-process bus carries the program's own callers only.
    if (address == "*")
        return AuthenticateUser(logon, password, groupName, userName, address);
    TLogonThrottle& throttle = Kernel().LogonThrottle();
    // A password refused before any check tells nothing of the account: no failure, no try.
    if (!ValidPassword(password))
        throw EBadLogon(false);
    // A guesser who stopped while slowed has no admitted attempt to end his episode with.
    for (const TLogonThrottle::TEndedEpisode& ended : throttle.TakeEndedEpisodes())
        WriteFailureLine(RefusedWhileSlowedLine(ended.Refused, ended.Address), true);
    // The account is keyed by the part before the colon, the one whose password is being tried.
    // Attempts as "A:B" and "A:C" therefore both count for A.
    TLogonThrottle::TAttempt attempt = throttle.Admit(
        ClientHost(address), LogonAccountKey(logon.substr(0, logon.find(':'))), password);
    if (attempt.RefusedBefore() > 0)
        WriteFailureLine(RefusedWhileSlowedLine(attempt.RefusedBefore(), ClientHost(address)),
                         true);
    // Only EBadLogon is reported as a failure. Other errors, such as the local-only refusal, pass
    // by with neither Succeeded nor Failed called on the attempt.
    try {
        // A name that is no account needs no stand-in check where the reply's time is fixed
        // anyway: a guesser cycling made-up names there costs no derivation.
        TAccessToken token =
            Authenticate(logon, password, groupName, userName, address, !attempt.ReplyTimeFixed());
        attempt.Succeeded();
        return token;
    } catch (EBadLogon& e) {
        // Caught by non-const reference because SetQuiet must change the very object that the bare
        // throw sends on to Logon or ProxyLogon.
        replyDue = attempt.Failed(e.Checked());
        if (attempt.CountedInEpisode())
            e.SetQuiet();
        throw;
    }
}

// Opens the session: the rights and names are stored in it only after AuthenticateClient has
// returned, and a refusal leaves it without them. Every failure is passed on to the caller after
// the log has been dealt with.
void TAccountManager::Logon(const std::string& logon, const std::string& password,
                            int64_t& replyDue)
{
    replyDue = 0;
    ToxelSession& session = Session();
    const std::string connection = session.Session().GetConnectionTitle();
    try {
        // A logon is accepted only as the connection's first request, so one connection can
        // neither try a second password nor change its user.
        if (session.Session().RequestNumber() != 1)
            throw CreateLogonNotFirstException();
        std::string groupName, userName;
        TAccessToken token = AuthenticateClient(logon, password, groupName, userName,
                                                session.Session().ConnectionTitle(), replyDue);
        session.SetAccessToken(token);
        session.SetUserName(userName);
        session.SetGroupName(groupName);
        session.SetLargeRequests(MaySendLargeRequests(token));
    } catch (const ELogonThrottled& e) {
        // A flood of refusals is one line; their count is written at the first logon of a
        // client after the episode has ended.
        if (e.First())
            WriteFailureLine(LogonFailedLine(logon, connection, e.what()));
        throw;
    } catch (const EBadLogon& e) {
        // The connection's count goes up even when the throttle has made the line quiet. Throttled
        // attempts, handled above, do not add to it.
        session.Session().CountRefusedLogon();
        if (!e.Quiet())
            WriteFailureLine(LogonFailedLine(logon, connection, e.what()));
        // The handlers run from the special to the general; std::exception placed first would take
        // the throttle's refusals as well and log each of them.
        throw;
    } catch (const std::exception& e) {
        session.Session().CountRefusedLogon();
        WriteFailureLine(LogonFailedLine(logon, connection, e.what()));
        throw;
    }
    WriteLogonLine(logon,
                   Format("Logon: \"%s\" in connection %s.", logon.c_str(), connection.c_str()));
}

// The throttle decides whether this line is written. It may also hand back a text about lines left
// out before, which goes to the log first, even when the present line is not admitted. With
// message set, the line is logged as a message and not as an error.
void TAccountManager::WriteFailureLine(const std::string& line, bool message)
{
    std::string suppressed;
    const bool admitted = Kernel().LogonThrottle().AdmitFailureLine(suppressed);
    if (!suppressed.empty())
        Kernel().LogError("LOGON FAILED: " + suppressed);
    if (admitted && message)
        Kernel().LogMessage(line);
    else if (admitted)
        Kernel().LogError(line);
}

// Successful logons are thinned per account, again keyed by the name before the colon. Lines about
// ended series are written first, so the log keeps its order.
void TAccountManager::WriteLogonLine(const std::string& logon, const std::string& line)
{
    TLogonLines& lines = Kernel().LogonLines();
    for (const std::string& ended : lines.TakeEnded())
        Kernel().LogMessage(ended);
    if (lines.Admit(LogonAccountKey(logon.substr(0, logon.find(':'))), logon))
        Kernel().LogMessage(line);
}

// Checks a client's name and password on behalf of a logged-on proxy and returns the client's
// token. The proxy's own session keeps its rights and names.
TAccessToken TAccountManager::ProxyLogon(const std::string& logon, const std::string& password,
                                         std::string& groupName, std::string& userName,
                                         const std::string& address)
{
    const std::string connection = Session().Session().GetConnectionTitle();
    // Served on the logon channel, which takes callers that have not logged on: they are
    // refused before anything is looked at or written, and each counts for its connection as a
    // refused logon, so the receiver closes it after a few.
    if (CallerToken().GetEmpty()) {
        Session().Session().CountRefusedLogon();
        throw CreateAccessDeniedException();
    }
    TAccessToken token;
    try {
        // Inside the try block, unlike the test above, so a caller who has logged on but lacks the
        // role leaves a line in the log.
        if (!CallerToken().ContainsSID(kValidateLogonsRoleSID))
            throw CreateAccessDeniedException();
        // The caller names the address; only the in-process bus itself is local, so "*"
        // from a caller is taken as remote.
        const std::string checked = address == "*" ? std::string("(proxy) *") : address;
        // The proxy serves the logons of all its clients on a few threads: a failure's wait
        // is not held here, where it would stall one of them for every client behind it; the
        // throttle still counts it for the client's own address and refuses his next try
        // until then.
        int64_t replyDue = 0;
        token = AuthenticateClient(logon, password, groupName, userName, checked, replyDue);
    } catch (const ELogonThrottled& e) {
        if (e.First())
            WriteFailureLine(ProxyLogonFailedLine(logon, address, connection, e.what()));
        throw;
    } catch (const EBadLogon& e) {
        // The line shows the address as the caller gave it, not the altered one passed to the
        // check. A client's failure is not counted as a refused logon of the proxy's connection,
        // which would otherwise be charged for its clients' typing errors.
        if (!e.Quiet())
            WriteFailureLine(ProxyLogonFailedLine(logon, address, connection, e.what()));
        throw;
    } catch (const std::exception& e) {
        WriteFailureLine(ProxyLogonFailedLine(logon, address, connection, e.what()));
        throw;
    }
    WriteLogonLine(logon, Format("Proxy logon: \"%s\" from %s in connection %s.", logon.c_str(),
                                 address.c_str(), connection.c_str()));
    return token;
}

// Offers tools by the caller's rights; the two separators go to everyone, also without a session.
void TAccountManager::GetToolBox(TToolBox& toolBox)
{
    toolBox.Add("MenuSeparatorTool");
    toolBox.Add("ToolBarSeparatorTool");
    const TAccessToken& token = CallerToken();
    // A supervisor gets the tool even if no roster exists yet, and for him the query is skipped.
    // Others need at least one roster they may read.
    if (token.IsSupervisor() || !ListRosters(true).empty())
        toolBox.Add("UserManagerTool");
    if (token.IsSupervisor() || token.ContainsSID(kChangeOwnPasswordRoleSID))
        toolBox.Add("ChangePasswordTool");
}

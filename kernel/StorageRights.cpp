// Access rights of the object store: per branch of the tree, decided by the first OBJECT_ACL
// row of the caller's SIDs in a fixed order, so that one denial beats every grant.

#include "kernel/StorageManager.h"

#include "kernel/StorageSql.h"
#include "mod/oxelSystem/AccessTokens.h"
#include "mod/oxelSystem/SystemRecords.h"
#include "tech/core/SysUtils.h"
#include "tech/core/Threads.h"
#include "tech/db/DBQuery.h"

using namespace storagesql;

namespace {

// Binds the token's SIDs to :S0... of a statement made for slots places; the places left
// over repeat the last SID, which changes nothing in an IN list.
void BindSIDs(TDBQuery& query, const TSIDArray& sids, size_t slots)
{
    // The list must not be empty, since the last index is size minus one; both callers return
    // early in that case. With SIDs a, b, c and four slots the parameters become a, b, c, c.
    for (size_t i = 0; i < slots; ++i)
        query.Param(Format("S%d", static_cast<int>(i)))
            .SetInt64(sids[i < sids.size() ? i : sids.size() - 1]);
}

}  // namespace

// The procedure returns its single row through ExecSQL; a NULL result is turned into 0, which
// callers take as "no root found".
TID TStorageManager::FindSecurityRoot(TID object)
{
    TDBQuery& query = Statement(kSecurityRoot);
    query.Param("ID").SetInt64(object);
    query.ExecSQL();
    const TID root = query.Field(0).IsNull() ? 0 : query.Field(0).AsInt64();
    query.Close();
    return root;
}

TID TStorageManager::GetSecurityRoot(TID object)
{
    const TID root = FindSecurityRoot(object);
    if (root == 0)
        throw CreateAccessDeniedException();
    return root;
}

// Fetches just the row that sorts first, so the chosen order is what decides the right. A token
// without SIDs gets no row and is thus refused by both callers. The slot count given to AclRow and
// to BindSIDs must be the same, or parameters would stay unbound.
std::optional<std::pair<char, char>> TStorageManager::FirstAclRow(const TAccessToken& token,
                                                                  TID root, bool changeOrder)
{
    const TSIDArray sids = token.GetSIDArray();
    if (sids.empty())
        return std::nullopt;
    const size_t slots = SIDSlots(sids.size());
    TDBQuery& query = Statement(AclRow(slots, changeOrder));
    query.Param("ROOT").SetInt64(root);
    BindSIDs(query, sids, slots);
    query.Open();
    std::optional<std::pair<char, char>> row;
    if (!query.Eof()) {
        const std::string right = query.Field(0).AsString();
        const std::string granted = query.Field(1).AsString();
        // An empty column becomes a blank, which equals neither 'T' nor 'C', so such a row refuses
        // access.
        row.emplace(right.empty() ? ' ' : right[0], granted.empty() ? ' ' : granted[0]);
    }
    query.Close();
    return row;
}

// In read order 'R' rows come before 'C' rows, and within each 'F' before 'T'. Rows R/F and R/T
// give R/F first, so reading is refused. A lone C/T row grants reading too, because only the
// second column is tested.
bool TStorageManager::HasReadAccess(const TAccessToken& token, TID root)
{
    if (token.IsSupervisor())
        return true;
    const auto row = FirstAclRow(token, root, false);
    return row && row->second == 'T';
}

// In change order every 'F' row comes before every 'T' row, and 'C' before 'R' among equals. R/T
// with C/T yields C/T and is granted; R/F with C/T yields R/F and is refused, so a denied read
// also blocks changes. A lone R/T row fails the test for 'C'.
bool TStorageManager::HasChangeAccess(const TAccessToken& token, TID root)
{
    if (token.IsSupervisor())
        return true;
    const auto row = FirstAclRow(token, root, true);
    return row && row->first == 'C' && row->second == 'T';
}

void TStorageManager::CheckReadAccess(const TAccessToken& token, TID root)
{
    if (!HasReadAccess(token, root))
        throw CreateAccessDeniedException();
}

void TStorageManager::CheckChangeAccess(const TAccessToken& token, TID root)
{
    if (!HasChangeAccess(token, root))
        throw CreateAccessDeniedException();
}

// Goes down only into branches whose flags report rights of their own, and stops at the first
// refusal. The depth check comes first because the recursion is as deep as the secured part of the
// tree.
bool TStorageManager::HasNestedReadAccess(const TAccessToken& token, TID object)
{
    CheckStackDepth();
    if (token.IsSupervisor())
        return true;
    struct TSecuredChild {
        TID ID;
        bool HasSecurity;
        bool HasNestedSecurity;
    };
    // Read whole before recursing: the statement serves the deeper levels too.
    std::vector<TSecuredChild> children;
    {
        TDBQuery& query = Statement(kSecuredChildren);
        query.Param("CONTAINER").SetInt64(object);
        for (query.Open(); !query.Eof(); query.Next())
            children.push_back({query.Field(0).AsInt64(), query.Field(1).AsString() == "T",
                                query.Field(2).AsString() == "T"});
        query.Close();
    }
    for (const TSecuredChild& child : children) {
        // The two flags are independent: a child may have its own rights and also secured objects
        // below it, and then both tests must pass.
        if (child.HasSecurity && !HasReadAccess(token, child.ID))
            return false;
        if (child.HasNestedSecurity && !HasNestedReadAccess(token, child.ID))
            return false;
    }
    return true;
}

bool TStorageManager::HasFullReadAccess(const TAccessToken& token, TID object)
{
    if (token.IsSupervisor())
        return true;
    const TID root = FindSecurityRoot(object);
    if (root == 0 || !HasReadAccess(token, root))
        return false;
    std::optional<ToxHeader> header = GetHeader(object);
    // The object's own flag spares the walk when nothing below it has separate rights.
    return !header || !header->HasNestedSecurity || HasNestedReadAccess(token, object);
}

void TStorageManager::CheckFullReadAccess(const TAccessToken& token, TID object)
{
    if (!HasFullReadAccess(token, object))
        throw CreateAccessDeniedException();
}

// Marks the object and then its ancestors, going up. The walk ends at the first ancestor already
// marked, which relies on the rule that everything above a marked object is marked too. For the
// path 40, 12, 5, 1 with 5 marked, 40 and 12 are written and 1 is not visited.
void TStorageManager::SetNestedSecurity(TID object)
{
    const TIDArray path = GetHierarchy(object);
    TDBQuery& set = Statement(kSetNestedFlag);
    for (size_t i = 0; i < path.size(); ++i) {
        // The object itself is written without a look at its flag. Stopping there when it is
        // already set would leave unmarked ancestors unmarked.
        if (i > 0) {
            TDBQuery& flag = Statement(kNestedFlag);
            flag.Param("ID").SetInt64(path[i]);
            flag.Open();
            const bool already = !flag.Eof() && flag.Field(0).AsString() == "T";
            flag.Close();
            if (already)
                break;
        }
        set.Param("FLAG").SetString("T");
        set.Param("ID").SetInt64(path[i]);
        set.ExecSQL();
    }
}

// Works from the object upwards, and the order matters: each level's test reads the flags of its
// children, including the one just cleared. For the path 12, 5, 1 where 5 has another secured
// child, 12 is cleared and the walk stops at 5, leaving 5 and 1 marked.
void TStorageManager::ClearNestedSecurity(TID object)
{
    const TIDArray path = GetHierarchy(object);
    TDBQuery& set = Statement(kSetNestedFlag);
    for (TID id : path) {
        TDBQuery& child = Statement(kHasSecuredChild);
        child.Param("CONTAINER").SetInt64(id);
        child.Open();
        const bool stillSecured = !child.Eof();
        child.Close();
        if (stillSecured)
            break;
        set.Param("FLAG").SetString("F");
        set.Param("ID").SetInt64(id);
        set.ExecSQL();
    }
}

std::vector<ToxHeader> TStorageManager::ListRoots()
{
    return ListRootsInternal(false);
}

void TStorageManager::GetToolBox(TToolBox& toolBox)
{
    toolBox.Add("MenuSeparatorTool");
    toolBox.Add("ToolBarSeparatorTool");
    // One root is enough to decide, so the search is told to stop at the first.
    if (!ListRootsInternal(true).empty())
        toolBox.Add("NavigatorTool");
}

// The supervisor gets just the top of the tree. For others the granted objects are collected
// first, and those whose container the caller can already read are then dropped.
std::vector<ToxHeader> TStorageManager::ListRootsInternal(bool stopAtFirst)
{
    const TAccessToken& token = CallerToken();
    std::vector<ToxHeader> headers;
    if (token.IsSupervisor()) {
        if (std::optional<ToxHeader> top = GetHeader(kRootObjectTreeID))
            headers.push_back(std::move(*top));
        return headers;
    }
    const TSIDArray sids = token.GetSIDArray();
    if (sids.empty())
        return headers;

    // The first row of each object decides, as for read access.
    std::vector<TID> granted;
    {
        const size_t slots = SIDSlots(sids.size());
        TDBQuery& query = Statement(AclRoots(slots));
        BindSIDs(query, sids, slots);
        // Rows come sorted by object, so comparing with the previous ID is enough to find each
        // object's first row; 0 serves as "none yet". Rows 7 R/F, 7 C/T, 9 C/T leave only 9
        // granted.
        TID last = 0;
        for (query.Open(); !query.Eof(); query.Next()) {
            const TID id = query.Field(0).AsInt64();
            if (id == last)
                continue;
            last = id;
            if (query.Field(2).AsString() == "T")
                granted.push_back(id);
        }
        query.Close();
    }
    TIDArray roots;
    for (TID id : granted) {
        const TID container = GetContainerID(id);
        // The container's effective right is tested, not whether some ancestor was granted. If 20
        // lies in 15, which denies reading, and 15 lies in a readable 10, then 20 stays a root of
        // its own, since it can't be reached by browsing from 10.
        if (container != 0 && HasReadAccess(token, GetSecurityRoot(container)))
            continue;  // reached through a root above it
        roots.push_back(id);
        if (stopAtFirst)
            break;
    }
    for (TID id : roots)
        if (std::optional<ToxHeader> header = GetHeader(id)) {
            header->HasSecurity = false;
            header->HasNestedSecurity = false;
            headers.push_back(std::move(*header));
        }
    return headers;
}

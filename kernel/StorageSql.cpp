/*
 * Builds the statement texts that depend on the number of SIDs and lists the store's statements. A
 * caller rounds its SID count with SIDSlots, builds the text for that many places and must then
 * bind every one of them. Only the number of places shapes the text, so tokens of similar size
 * share a statement.
 */
#include "kernel/StorageSql.h"

namespace storagesql {

namespace {

std::string SIDParams(size_t slots)
{
    std::string list;
    for (size_t i = 0; i < slots; ++i)
        list += (i == 0 ? ":S" : ", :S") + std::to_string(i);
    return list;
}

}  // namespace

// Doubles from 1 until the count fits: 3 gives 4, 4 stays 4, 5 gives 8, and 0 gives 1.
size_t SIDSlots(size_t sidCount)
{
    size_t slots = 1;
    while (slots < sidCount)
        slots *= 2;
    return slots;
}

std::string AclRow(size_t sidSlots, bool changeOrder)
{
    return "SELECT FIRST 1 ACCESS_RIGHT, GRANTED FROM OBJECT_ACL WHERE OBJECT_ID = :ROOT "
           "AND SID IN (" +
           SIDParams(sidSlots) +
           ") AND ACCESS_RIGHT IN ('R', 'C') "
           "PLAN SORT ((OBJECT_ACL INDEX (FK_OBJECT_ACL_OBJECT_ID, FK_OBJECT_ACL_SID))) " +
           (changeOrder ? "ORDER BY GRANTED, ACCESS_RIGHT" : "ORDER BY ACCESS_RIGHT DESC, GRANTED");
}

// The sort within each object must match the read order of AclRow, because ListRootsInternal lets
// the first row decide.
std::string AclRoots(size_t sidSlots)
{
    return "SELECT DISTINCT OBJECT_ID, ACCESS_RIGHT, GRANTED FROM OBJECT_ACL WHERE SID IN (" +
           SIDParams(sidSlots) +
           ") AND ACCESS_RIGHT IN ('R', 'C') ORDER BY OBJECT_ID, ACCESS_RIGHT DESC, GRANTED";
}

std::vector<std::string> AllStatements()
{
    // Kept by hand: a new constant has to be added here to be included.
    std::vector<std::string> all{
        kObjectRow,       kObjectRowByName, kListChildren,     kChildrenByID,
        kObjectContainer, kChildByName,     kCountChildren,    kHierarchy,
        kCellByHash,      kInsertCell,      kRewriteCell,      kCellSharedWith,
        kInsertObject,    kStoreRow,        kStoreObject,      kStoreObjectKeepDate,
        kDeleteObject,    kMoveObject,      kMoveRenameObject, kCopyObject,
        kSecurityRoot,    kNestedFlag,      kSetNestedFlag,    kHasSecuredChild,
        kSecuredChildren};
    for (size_t slots : {size_t{1}, size_t{2}, size_t{8}}) {
        all.push_back(AclRow(slots, false));
        all.push_back(AclRow(slots, true));
        all.push_back(AclRoots(slots));
    }
    return all;
}

}  // namespace storagesql

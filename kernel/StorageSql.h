#pragma once
// The statements of the object store and its access rights. Every value travels as a
// parameter; the only text built at run time is the list of SID parameters, whose length is
// a power of two chosen from the number of SIDs, so a handful of statements serve every token.

#include <cstddef>
#include <string>
#include <vector>

namespace storagesql {

// Header columns, in this order, lead every statement that reads headers: ID, CONTAINER_ID,
// OBJECT_NAME, CLASS_NAME, CREATE_DATE, CHANGE_DATE, BAG_SIZE, HAS_SECURITY,
// HAS_NESTED_SECURITY. The object row adds VERSION, the object's CELL_ID, the cell's CELL_ID
// (NULL when the cell is missing) and BAG.
inline constexpr char kObjectRow[] =
    "SELECT O.ID, O.CONTAINER_ID, O.OBJECT_NAME, O.CLASS_NAME, O.CREATE_DATE, O.CHANGE_DATE, "
    "C.BAG_SIZE, O.HAS_SECURITY, O.HAS_NESTED_SECURITY, O.VERSION, O.CELL_ID, C.CELL_ID, C.BAG "
    "FROM OBJECTS O LEFT JOIN CELLS C ON C.CELL_ID = O.CELL_ID WHERE O.ID = :ID";
inline constexpr char kObjectRowByName[] =
    "SELECT O.ID, O.CONTAINER_ID, O.OBJECT_NAME, O.CLASS_NAME, O.CREATE_DATE, O.CHANGE_DATE, "
    "C.BAG_SIZE, O.HAS_SECURITY, O.HAS_NESTED_SECURITY, O.VERSION, O.CELL_ID, C.CELL_ID "
    "FROM OBJECTS O LEFT JOIN CELLS C ON C.CELL_ID = O.CELL_ID "
    "WHERE O.CONTAINER_ID = :CONTAINER AND O.OBJECT_NAME_UPPER = :UPPER";
// The container's index selects the children; each one's cell comes through its key.
inline constexpr char kListChildren[] =
    "SELECT O.ID, O.CONTAINER_ID, O.OBJECT_NAME, O.CLASS_NAME, O.CREATE_DATE, O.CHANGE_DATE, "
    "C.BAG_SIZE, O.HAS_SECURITY, O.HAS_NESTED_SECURITY "
    "FROM OBJECTS O JOIN CELLS C ON C.CELL_ID = O.CELL_ID WHERE O.CONTAINER_ID = :CONTAINER "
    "PLAN JOIN (O INDEX (IDX_OBJECTS_NAME_U), C INDEX (PK_CELLS_CELL_ID))";
// "ID+0": the container's index selects the rows and the few found are sorted in memory.
inline constexpr char kChildrenByID[] =
    "SELECT ID, OBJECT_NAME, CLASS_NAME, CHANGE_DATE, CELL_ID, HAS_SECURITY, "
    "HAS_NESTED_SECURITY FROM OBJECTS WHERE CONTAINER_ID = :CONTAINER ORDER BY ID+0";
inline constexpr char kObjectContainer[] = "SELECT CONTAINER_ID FROM OBJECTS WHERE ID = :ID";
inline constexpr char kChildByName[] =
    "SELECT ID FROM OBJECTS WHERE CONTAINER_ID = :CONTAINER AND OBJECT_NAME_UPPER = :UPPER";
inline constexpr char kCountChildren[] =
    "SELECT COUNT(*) FROM OBJECTS WHERE CONTAINER_ID = :CONTAINER";
inline constexpr char kHierarchy[] = "SELECT RES FROM GET_HIERARCHY (:ID)";

inline constexpr char kCellByHash[] =
    "SELECT FIRST 1 CELL_ID, BAG FROM CELLS WHERE HASH = :HASH ORDER BY CELL_ID";
inline constexpr char kInsertCell[] =
    "INSERT INTO CELLS (CELL_ID, BAG_SIZE, BAG, HASH) VALUES (:CELL, :SIZE, :BAG, :HASH)";
inline constexpr char kRewriteCell[] =
    "UPDATE CELLS SET BAG = :BAG, BAG_SIZE = :SIZE, HASH = NULL WHERE CELL_ID = :CELL";
inline constexpr char kCellSharedWith[] =
    "SELECT FIRST 1 ID FROM OBJECTS WHERE CELL_ID = :CELL AND ID <> :ID";
inline constexpr char kInsertObject[] =
    "INSERT INTO OBJECTS (ID, CONTAINER_ID, CLASS_NAME, OBJECT_NAME, OBJECT_NAME_UPPER, VERSION, "
    "CREATE_DATE, CHANGE_DATE, CELL_ID, HAS_SECURITY, HAS_NESTED_SECURITY) "
    "VALUES (:ID, :CONTAINER, :CLASS, :NAME, :UPPER, 1, :CREATED, :CREATED, :CELL, 'F', 'F')";
inline constexpr char kStoreRow[] =
    "SELECT VERSION, CELL_ID, CLASS_NAME FROM OBJECTS WHERE ID = :ID";
inline constexpr char kStoreObject[] =
    "UPDATE OBJECTS SET VERSION = :VERSION, CHANGE_DATE = :CHANGED, CELL_ID = :CELL "
    "WHERE ID = :ID";
inline constexpr char kStoreObjectKeepDate[] =
    "UPDATE OBJECTS SET VERSION = :VERSION, CELL_ID = :CELL WHERE ID = :ID";
inline constexpr char kDeleteObject[] = "EXECUTE PROCEDURE DELETE_OBJECT (:ID, :CELL)";
inline constexpr char kMoveObject[] = "UPDATE OBJECTS SET CONTAINER_ID = :TARGET WHERE ID = :ID";
inline constexpr char kMoveRenameObject[] =
    "UPDATE OBJECTS SET CONTAINER_ID = :TARGET, OBJECT_NAME = :NAME, OBJECT_NAME_UPPER = :UPPER "
    "WHERE ID = :ID";
inline constexpr char kCopyObject[] =
    "EXECUTE PROCEDURE COPY_OBJECT (:SOURCE, :TARGET, :CLASS, :NAME, :UPPER, :CREATED, "
    ":CHANGED, :CELL)";

inline constexpr char kSecurityRoot[] = "EXECUTE PROCEDURE GET_SECURITY_BRANCH_ROOT (:ID)";
inline constexpr char kNestedFlag[] =
    "SELECT HAS_NESTED_SECURITY, CONTAINER_ID FROM OBJECTS WHERE ID = :ID";
inline constexpr char kSetNestedFlag[] =
    "UPDATE OBJECTS SET HAS_NESTED_SECURITY = :FLAG WHERE ID = :ID";
inline constexpr char kHasSecuredChild[] =
    "SELECT FIRST 1 ID FROM OBJECTS WHERE CONTAINER_ID = :CONTAINER "
    "AND (HAS_SECURITY = 'T' OR HAS_NESTED_SECURITY = 'T')";
inline constexpr char kSecuredChildren[] =
    "SELECT ID, HAS_SECURITY, HAS_NESTED_SECURITY FROM OBJECTS WHERE CONTAINER_ID = :CONTAINER "
    "AND (HAS_SECURITY = 'T' OR HAS_NESTED_SECURITY = 'T')";

// How many SID parameters a statement for sidCount SIDs has: the next power of two, at least
// 1. The unused places repeat the last SID.
size_t SIDSlots(size_t sidCount);
// The first ACL row of a root for the SIDs :S0... in read order (ACCESS_RIGHT descending, then
// GRANTED) or in change order (GRANTED, then ACCESS_RIGHT).
std::string AclRow(size_t sidSlots, bool changeOrder);
// The distinct (OBJECT_ID, ACCESS_RIGHT, GRANTED) of the SIDs, by object, then read order.
std::string AclRoots(size_t sidSlots);

// Every statement above, with the SID statements for 1, 2 and 8 SIDs.
std::vector<std::string> AllStatements();

}  // namespace storagesql

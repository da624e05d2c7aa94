/*
 * Keeps the tree of stored objects in the database: a row per object with its container, name,
 * class and version, and cells that hold the bag bytes and may serve several rows. The public
 * calls check the caller's rights and mostly delegate to internal variants whose check flag lets
 * other callers skip that. Changes first validate and match the rows concerned and only then
 * write. Queries are cached by SQL text and shared by the methods, so a cursor has to be closed
 * before the same SQL runs again; the cursor guard sees to that, on exceptions too.
 */
#include "kernel/StorageManager.h"

#include <algorithm>

#include "kernel/Kernel.h"
#include "kernel/Session.h"
#include "kernel/StorageSql.h"
#include "mod/oxelSystem/AccessTokens.h"
#include "mod/oxelSystem/NameRules.h"
#include "mod/oxelSystem/StoredObjects.h"
#include "tech/bag/BagReader.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/core/Log.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/Streams.h"
#include "tech/core/SysUtils.h"
#include "tech/core/Threads.h"
#include "tech/core/Utf8.h"
#include "tech/crypt/SecUtils.h"
#include "tech/db/DBError.h"
#include "tech/db/DBQuery.h"

using namespace storagesql;

namespace {

constexpr char kUnnamed[] = "<безымянный>";
constexpr char kMoveIntoSubtree[] = "Невозможно переместить каталог в его же подкаталог.";
constexpr char kCopyIntoSubtree[] = "Невозможно скопировать каталог в его же подкаталог.";

// Closes a statement's cursor however its use ends, so the next use finds it idle.
class TCursor {
public:
    explicit TCursor(TDBQuery& query) : query_(query) { query_.Open(); }
    ~TCursor() { query_.Close(); }
    TCursor(const TCursor&) = delete;
    TCursor& operator=(const TCursor&) = delete;

    TDBQuery* operator->() const { return &query_; }
    bool Eof() const { return query_.Eof(); }

private:
    TDBQuery& query_;
};

bool Flag(const TDBQuery& query, int column)
{
    // Anything but an exact "T" reads as false.
    return query.Field(column).AsString() == "T";
}

// The header from the leading nine columns of a row.
ToxHeader HeaderOfRow(const TDBQuery& query)
{
    // The column order is shared by kObjectRow, kObjectRowByName and kListChildren; a change to
    // one select list must be made in all three and here.
    ToxHeader header;
    header.ID = query.Field(0).AsInt64();
    header.ContainerID = query.Field(1).AsInt64();
    header.Name = query.Field(2).AsString();
    header.ClassName = query.Field(3).AsString();
    header.CreateDate = query.Field(4).AsDateTime();
    header.ChangeDate = query.Field(5).AsDateTime();
    header.BagSize = query.Field(6).AsInt32();
    header.HasSecurity = Flag(query, 7);
    header.HasNestedSecurity = Flag(query, 8);
    return header;
}

// Object rows carry the object's cell (column 10) and the cell found (11, NULL when missing).
void CheckCellFound(const TDBQuery& query)
{
    if (query.Field(11).IsNull())
        throw Exception(Format("Cell %lld not found.", (long long)query.Field(10).AsInt64()));
}

// Hides from callers other than the supervisor that rights are set on an object or below it. Only
// the header in memory changes, not the stored flags.
void ClearFlags(ToxHeader& header)
{
    header.HasSecurity = false;
    header.HasNestedSecurity = false;
}

// The database has separate codes for a unique index and a unique key constraint; either one
// counts here. Callers turn it into NameExistsMessage and rethrow other errors.
bool IsUniqueViolation(const EDatabaseError& e)
{
    return e.HasCode(kDBUniqueIndexViolation) || e.HasCode(kDBUniqueKeyViolation);
}

// The bag's class name; its header must give the bag's own length.
std::string BagClassName(const std::string& bag)
{
    // Checked before the casts below: a size above 2147483647 would not fit the 32-bit length that
    // the bag header and the SIZE column use.
    if (bag.size() > static_cast<size_t>(INT32_MAX))
        throw CreateBadArgumentException();
    std::string formatName;
    int32_t bagSize = 0;
    try {
        TFastStringStream stream(bag);
        TBagReader::PeekFormatAndSize(stream, static_cast<int32_t>(bag.size()), formatName,
                                      bagSize);
    } catch (const Exception&) {
        // A header that cannot be parsed is reported as a bad argument, the same error as a wrong
        // length.
        throw CreateBadArgumentException();
    }
    // Refuses cut or padded bags: a header that says 120 for a bag of 124 bytes fails here.
    if (bagSize != static_cast<int32_t>(bag.size()))
        throw CreateBadArgumentException();
    return formatName;
}

std::string BagHash(const std::string& bag)
{
    // RIPEMD-160 gives 20 bytes, so the key is 40 hex digits long.
    return StrToHex(DigestString(haRipeMD160, bag));
}

// With names given, one valid name per object.
void CheckNames(const TIDArray& objects, const std::vector<std::string>* names)
{
    if (!names)
        return;
    // Names pair with objects by position. Move and copy index the names by the object's position,
    // so a differing count has to be refused here.
    if (names->size() != objects.size())
        throw CreateBadArgumentException();
    for (const std::string& name : *names)
        CheckValidObjectName(name);
}

}  // namespace

// What MatchChildren copies out of a child's row, so that delete, move and copy can check the
// whole list and write after the cursor is closed.
struct TStorageManager::TChildRow {
    TID ID = 0;
    std::string Name;
    std::string ClassName;
    TDateTime ChangeDate = 0;
    int64_t CellID = 0;
    bool HasSecurity = false;
    bool HasNestedSecurity = false;
};

TStorageManager::TStorageManager(ToxKernel& kernel) : TSubserver(kernel) {}

TStorageManager::~TStorageManager() = default;

// Returns the one query kept for this SQL text, creating it on first use. The same text gives the
// same object, with its parameters and cursor, so a method must not call another that uses the
// same SQL while its own cursor is open. The reference stays valid as more statements are added,
// because the map holds pointers.
TDBQuery& TStorageManager::Statement(const std::string& sql)
{
    auto it = statements_.find(sql);
    if (it == statements_.end()) {
        std::unique_ptr<TDBQuery> query = NewQuery();
        query->SetSQL(sql);
        it = statements_.emplace(sql, std::move(query)).first;
    }
    return *it->second;
}

const TAccessToken& TStorageManager::CallerToken() const
{
    // Stands in when there is no current session, so callers need no null check. It is static
    // because the method returns a reference.
    static const TAccessToken empty;
    const ToxelSession* session = CurrentSession();
    return session ? session->AccessToken() : empty;
}

bool TStorageManager::CallerIsSupervisor() const
{
    return CallerToken().IsSupervisor();
}

void TStorageManager::CheckStoredObjectClass(const std::string& className)
{
    CheckValidClassName(className);
    // Looked up and checked against the base without constructing anything; the registry's
    // own message names an unknown class or one of another kind.
    ClassRegistry().QueryClass(className, TStoredObject::StaticClass());
}

// Create --------------------------------------------------------------------------------------

ToxHeader TStorageManager::CreateObject(const std::string& name, const std::string& bag,
                                        TID container)
{
    return CreateObjectInternal(name, bag, true, container);
}

// Finding needs read access to the container, creating needs change access, so a caller with read
// access alone still gets an object that exists. That object is returned as it is: the bag passed
// in is neither stored nor examined.
TCreateResult TStorageManager::CreateObjectIfNotExists(const std::string& name,
                                                       const std::string& bag, TID container)
{
    TCreateResult result;
    if (std::optional<ToxHeader> existing = GetHeaderByNameInternal(name, true, container)) {
        result.Header = std::move(*existing);
        return result;
    }
    result.Header = CreateObjectInternal(name, bag, true, container);
    result.Created = true;
    return result;
}

// The name, the rights, the container, the bag and its class are all checked before the first
// write, so a create refused by one of these checks leaves no new cell behind.
ToxHeader TStorageManager::CreateObjectInternal(const std::string& name, const std::string& bag,
                                                bool check, TID container)
{
    CheckValidObjectName(name);
    if (check)
        CheckChangeAccess(CallerToken(), GetSecurityRoot(container));
    CheckContainerExists(container);
    const std::string className = BagClassName(bag);
    CheckStoredObjectClass(className);

    // The cell comes first because the object row refers to it by ID.
    const int64_t cell = FindOrInsertCell(bag);
    ToxHeader header;
    header.ID = GenID(kGenObj, 1);
    header.ContainerID = container;
    header.Name = name;
    header.ClassName = className;
    header.CreateDate = header.ChangeDate = LocalNow();
    header.BagSize = static_cast<int32_t>(bag.size());

    TDBQuery& insert = Statement(kInsertObject);
    insert.Param("ID").SetInt64(header.ID);
    insert.Param("CONTAINER").SetInt64(container);
    insert.Param("CLASS").SetString(className);
    insert.Param("NAME").SetString(name);
    // The upper-case form is what look-ups by name compare, so "Report" is found when "REPORT" is
    // asked for. Every statement that writes NAME has to write UPPER with it.
    insert.Param("UPPER").SetString(AnsiUpperCase(name));
    insert.Param("CREATED").SetDateTime(header.CreateDate);
    insert.Param("CELL").SetInt64(cell);
    try {
        insert.ExecSQL();
    } catch (const EDatabaseError& e) {
        // No look-up precedes the insert; the database's unique check decides whether the name is
        // free, which also covers a name taken by someone else in the meantime.
        if (IsUniqueViolation(e))
            throw Exception(NameExistsMessage(name, container));
        throw;
    }
    return header;
}

// Lets equal bags share one cell. The hash only finds a candidate and the byte comparison decides:
// no candidate gives a new cell with the hash, equal bytes give the existing cell, different bytes
// give a new cell without a hash.
int64_t TStorageManager::FindOrInsertCell(const std::string& bag)
{
    const std::string hash = BagHash(bag);
    TDBQuery& find = Statement(kCellByHash);
    find.Param("HASH").SetString(hash);
    {
        TCursor row(find);
        // Only the first row is looked at, which relies on a hash being held by one cell at most.
        // Inserting under the open cursor works because InsertCell uses another statement.
        if (row.Eof())
            return InsertCell(bag, &hash);
        if (row->Field(1).AsBlob() == bag)
            return row->Field(0).AsInt64();
    }
    // Same digest, other bytes: a cell of its own that no later bag may share.
    return InsertCell(bag, nullptr);
}

int64_t TStorageManager::InsertCell(const std::string& bag, const std::string* hash)
{
    const int64_t cell = GenID(kGenCell, 1);
    TDBQuery& insert = Statement(kInsertCell);
    insert.Param("CELL").SetInt64(cell);
    insert.Param("SIZE").SetInt32(static_cast<int32_t>(bag.size()));
    insert.Param("BAG").SetBlob(bag);
    // A null hash keeps the cell out of the look-up in FindOrInsertCell. Objects can still come to
    // share such a cell through CopyObjects, which reuses the cell ID.
    if (hash)
        insert.Param("HASH").SetString(*hash);
    else
        insert.Param("HASH").SetNull();
    insert.ExecSQL();
    return cell;
}

// The container's name appears as empty quotes when its row is missing, since GetObjectName then
// returns an empty string.
std::string TStorageManager::NameExistsMessage(const std::string& name, TID container)
{
    return Format("\"%s\" уже существует в каталоге \"%s\".", name.c_str(),
                  GetObjectName(container).c_str());
}

// Read ----------------------------------------------------------------------------------------

void TStorageManager::RetrieveObject(TStream& out, TVersion knownVersion, TID object)
{
    const TAccessToken& token = CallerToken();
    const TID root = FindSecurityRoot(object);
    const bool readable = root != 0 && HasReadAccess(token, root);
    // The reply starts with this flag. When it is false nothing follows, so an unreadable object
    // is answered without an exception.
    WriteStreamBoolean(out, readable);
    if (!readable)
        return;
    TDBQuery& query = Statement(kObjectRow);
    query.Param("ID").SetInt64(object);
    TCursor row(query);
    if (row.Eof())
        throw CreateObjectNotFoundException();
    // Has to pass before the bag in column 12 is read, as a row whose cell is missing has no bag
    // to send.
    CheckCellFound(query);
    const TVersion version = query.Field(9).AsInt64();
    ToxHeader header = HeaderOfRow(query);
    if (!token.IsSupervisor())
        ClearFlags(header);
    // The version goes ahead of the header, and the bag follows only if that version differs from
    // the caller's. With 7 known and 7 stored the reply ends after the header; with 8 stored the
    // bag is appended. The receiver must make the same comparison to know whether to read on.
    WriteStreamInt64(out, version);
    header.SaveData(out);
    if (version != knownVersion)
        WriteStreamRawString(out, query.Field(12).AsBlob());
}

std::vector<std::optional<ToxHeader>> TStorageManager::GetHeaders(const TIDArray& objects)
{
    std::vector<std::optional<ToxHeader>> headers = GetHeadersInternal(objects, true, true);
    if (!CallerIsSupervisor())
        for (std::optional<ToxHeader>& header : headers)
            if (header)
                ClearFlags(*header);
    return headers;
}

// Gives one entry per ID, in the order asked. An entry is empty both for a missing object and for
// one the caller may not read, so the result does not tell the two apart.
std::vector<std::optional<ToxHeader>>
TStorageManager::GetHeadersInternal(const TIDArray& objects, bool timeLimit, bool check)
{
    const TAccessToken& token = CallerToken();
    std::vector<std::optional<ToxHeader>> headers;
    headers.reserve(objects.size());
    for (TID id : objects) {
        // Tested for each object, so a long list can be stopped between two of them.
        CheckOperationTimeout(timeLimit);
        if (check) {
            const TID root = FindSecurityRoot(id);
            if (root == 0 || !HasReadAccess(token, root)) {
                // The empty entry keeps positions aligned: for 5, 6, 7 with 6 unreadable, the
                // header of 7 is still third.
                headers.emplace_back();
                continue;
            }
        }
        headers.push_back(GetHeader(id));
    }
    return headers;
}

std::vector<ToxHeader> TStorageManager::ListObjects(TID container)
{
    std::vector<ToxHeader> headers = ListObjectsInternal(true, container);
    if (!CallerIsSupervisor())
        for (ToxHeader& header : headers)
            ClearFlags(header);
    return headers;
}

// Rights are checked on the container alone; children with rights of their own are listed like the
// others. An empty container gives an empty list, a missing one an exception.
std::vector<ToxHeader> TStorageManager::ListObjectsInternal(bool check, TID container)
{
    if (check)
        CheckReadAccess(CallerToken(), GetSecurityRoot(container));
    CheckContainerExists(container);
    TDBQuery& query = Statement(kListChildren);
    query.Param("CONTAINER").SetInt64(container);
    std::vector<ToxHeader> headers;
    for (TCursor row(query); !row.Eof(); row->Next())
        headers.push_back(HeaderOfRow(query));
    return headers;
}

std::optional<ToxHeader> TStorageManager::GetHeaderByName(const std::string& name, TID container)
{
    return GetHeaderByNameInternal(name, true, container);
}

// Needs read access to the container, not to the object found. A missing name gives an empty
// result, while a missing container throws.
std::optional<ToxHeader> TStorageManager::GetHeaderByNameInternal(const std::string& name,
                                                                  bool check, TID container)
{
    CheckValidObjectName(name);
    if (check)
        CheckReadAccess(CallerToken(), GetSecurityRoot(container));
    CheckContainerExists(container);
    TDBQuery& query = Statement(kObjectRowByName);
    query.Param("CONTAINER").SetInt64(container);
    query.Param("UPPER").SetString(AnsiUpperCase(name));
    TCursor row(query);
    if (row.Eof())
        return std::nullopt;
    CheckCellFound(query);
    return HeaderOfRow(query);
}

// Change --------------------------------------------------------------------------------------

TVersion TStorageManager::StoreObject(const std::string& bag, TVersion expectedVersion, TID object)
{
    return StoreObjectInternal(bag, true, expectedVersion, object);
}

// Replaces an object's bag and returns its new version, or 0 with nothing written when the
// caller's expected version is out of date. The bag's class must be the object's own, and a cell
// that other objects use is left untouched.
TVersion TStorageManager::StoreObjectInternal(const std::string& bag, bool check,
                                              TVersion expectedVersion, TID object)
{
    const bool supervisor = CallerIsSupervisor();
    if (check && !supervisor) {
        // An object with rights of its own is stored only by the supervisor.
        const TID root = FindSecurityRoot(object);
        // A root equal to the object means that the rights are its own. A root of 0 is refused
        // with the same error.
        if (root == 0 || root == object)
            throw CreateAccessDeniedException();
        CheckChangeAccess(CallerToken(), root);
    }

    // Copied out of the row so that the cursor is closed before anything is written.
    TVersion version = 0;
    int64_t cell = 0;
    std::string className;
    {
        TDBQuery& query = Statement(kStoreRow);
        query.Param("ID").SetInt64(object);
        TCursor row(query);
        if (row.Eof())
            throw CreateObjectNotFoundException();
        version = query.Field(0).AsInt64();
        cell = query.Field(1).AsInt64();
        className = query.Field(2).AsString();
    }
    // An expected version of 0 skips the comparison. With version 4 stored, expecting 3 returns 0,
    // while expecting 4 or 0 stores the bag as version 5.
    if (expectedVersion != 0 && expectedVersion != version)
        return 0;
    // Storing cannot change an object's class. The call also validates the bag's header, still
    // ahead of the first write.
    if (!AnsiSameText(BagClassName(bag), className))
        throw CreateBadArgumentException();

    // Decides between rewriting the cell and giving the object a new one. If two objects use cell
    // 40, storing one of them moves it to a new cell, and the other keeps its bag in 40.
    bool shared = false;
    {
        TDBQuery& query = Statement(kCellSharedWith);
        query.Param("CELL").SetInt64(cell);
        query.Param("ID").SetInt64(object);
        // The temporary cursor lives until the end of the statement, so Eof is read before the
        // query is closed.
        shared = !TCursor(query).Eof();
    }
    if (shared) {
        cell = InsertCell(bag, nullptr);
    } else {
        // A stored bag is never shared by a later create: the cell loses its hash.
        TDBQuery& rewrite = Statement(kRewriteCell);
        rewrite.Param("BAG").SetBlob(bag);
        rewrite.Param("SIZE").SetInt32(static_cast<int32_t>(bag.size()));
        rewrite.Param("CELL").SetInt64(cell);
        // No row changed means the cell is gone; throwing here keeps the object from getting a new
        // version without a bag.
        if (rewrite.ExecSQL() == 0)
            throw Exception(Format("Cell %lld not found.", (long long)cell));
    }

    // The change date is kept only if the caller is the supervisor and the kernel's setting asks
    // for it. That statement has no CHANGED parameter, hence the condition below.
    const bool keepDate = supervisor && Kernel().KeepModificationTimestampIfSupervisor();
    TDBQuery& update = Statement(keepDate ? kStoreObjectKeepDate : kStoreObject);
    update.Param("VERSION").SetInt64(version + 1);
    if (!keepDate)
        update.Param("CHANGED").SetDateTime(LocalNow());
    // Written in both cases; after a rewrite in place it is the cell the object already had.
    update.Param("CELL").SetInt64(cell);
    update.Param("ID").SetInt64(object);
    update.ExecSQL();
    return version + 1;
}

// Walks the container's children and the requested IDs side by side, both ascending, and returns
// one row per ID in the same order. With children 3, 5, 8, 9 and IDs 5, 9 it skips 3 and 8; with
// IDs 5, 7 it throws on reaching 8. The IDs must be sorted without duplicates, so callers run
// CheckNormalizedIDArray first, and the query must deliver rows in ID order.
std::vector<TStorageManager::TChildRow> TStorageManager::MatchChildren(const TIDArray& objects,
                                                                       TID container)
{
    std::vector<TChildRow> matched;
    matched.reserve(objects.size());
    TDBQuery& query = Statement(kChildrenByID);
    query.Param("CONTAINER").SetInt64(container);
    size_t next = 0;
    for (TCursor row(query); !row.Eof() && next < objects.size(); row->Next()) {
        const TID id = query.Field(0).AsInt64();
        if (id < objects[next])
            continue;
        // The rows have passed the wanted ID, so it is not a child of this container.
        if (id > objects[next])
            throw CreateObjectNotFoundException();
        TChildRow child;
        child.ID = id;
        child.Name = query.Field(1).AsString();
        child.ClassName = query.Field(2).AsString();
        child.ChangeDate = query.Field(3).AsDateTime();
        child.CellID = query.Field(4).AsInt64();
        child.HasSecurity = Flag(query, 5);
        child.HasNestedSecurity = Flag(query, 6);
        matched.push_back(std::move(child));
        ++next;
    }
    // The rows ran out while IDs were still waiting for a match.
    if (next < objects.size())
        throw CreateObjectNotFoundException();
    return matched;
}

void TStorageManager::DeleteObjects(const TIDArray& objects, TID container)
{
    DeleteObjectsInternal(objects, true, container);
}

// Needs change access to the container. With checks on, a child that has rights on it or below it
// can be deleted only by the supervisor.
void TStorageManager::DeleteObjectsInternal(const TIDArray& objects, bool check, TID container)
{
    CheckNormalizedIDArray(objects);
    const bool supervisor = CallerIsSupervisor();
    if (check)
        CheckChangeAccess(CallerToken(), GetSecurityRoot(container));
    CheckContainerExists(container);
    // Comes after the checks, so an empty list still reports a missing container or missing
    // rights.
    if (objects.empty())
        return;
    const std::vector<TChildRow> children = MatchChildren(objects, container);
    bool secured = false;
    // The whole list is examined before the first delete, so one forbidden child stops the call
    // with nothing removed.
    for (const TChildRow& child : children) {
        const bool flagged = child.HasSecurity || child.HasNestedSecurity;
        if (flagged && check && !supervisor)
            throw CreateAccessDeniedException();
        secured = secured || flagged;
    }
    TDBQuery& del = Statement(kDeleteObject);
    for (const TChildRow& child : children) {
        del.Param("ID").SetInt64(child.ID);
        del.Param("CELL").SetInt64(child.CellID);
        try {
            del.ExecSQL();
        } catch (const EDatabaseError& e) {
            // Another row still refers to the object. The message names the child, which the
            // database error would not do in the user's terms.
            if (e.HasCode(kDBForeignKeyViolation))
                throw Exception(
                    Format("Невозможно удалить \"%s\" - объект в данный момент используется.",
                           child.Name.c_str()));
            throw;
        }
    }
    // With a flagged child gone, the container's nested-security flag may no longer hold.
    if (secured)
        ClearNestedSecurity(container);
}

// Keeps the tree free of loops. If the path up from target 9 is 9, 7, 4, 1 and the source is 4,
// the entry below it is 7: taking 7 along is refused, taking its sibling 8 is allowed. Naming 7
// itself as the target is refused in the same way.
void TStorageManager::CheckNotIntoOwnSubtree(const TIDArray& objects, TID source, TID target,
                                             const char* message)
{
    // The path from the target up passes through the source; the entry just below the
    // source on it is the source's child on the way to the target.
    const TIDArray path = GetHierarchy(target);
    const auto at = std::find(path.begin(), path.end(), source);
    // Either the target does not lie below the source, or it is the source itself; in both cases
    // no child of the source is on the path.
    if (at == path.end() || at == path.begin())
        return;
    // The binary search relies on the IDs being sorted, as MatchChildren does.
    if (std::binary_search(objects.begin(), objects.end(), *(at - 1)))
        throw Exception(message);
}

void TStorageManager::MoveObjects(const TIDArray& objects, const std::vector<std::string>* names,
                                  TID target, TID source)
{
    MoveObjectsInternal(objects, true, names, target, source);
}

// Needs change access to both containers. Source and target may be the same, in which case only
// the names given have an effect on the rows' place and name.
void TStorageManager::MoveObjectsInternal(const TIDArray& objects, bool check,
                                          const std::vector<std::string>* names, TID target,
                                          TID source)
{
    CheckNormalizedIDArray(objects);
    CheckNames(objects, names);
    const bool supervisor = CallerIsSupervisor();
    if (check) {
        CheckChangeAccess(CallerToken(), GetSecurityRoot(source));
        CheckChangeAccess(CallerToken(), GetSecurityRoot(target));
    }
    CheckContainerExists(source);
    CheckContainerExists(target);
    if (objects.empty())
        return;
    const std::vector<TChildRow> children = MatchChildren(objects, source);
    bool secured = false;
    for (const TChildRow& child : children) {
        const bool flagged = child.HasSecurity || child.HasNestedSecurity;
        if (flagged && check && !supervisor)
            throw CreateAccessDeniedException();
        secured = secured || flagged;
    }
    // Runs even with rights checks off, because a loop would damage the tree whoever asked for the
    // move.
    CheckNotIntoOwnSubtree(objects, source, target, kMoveIntoSubtree);

    TDBQuery& move = Statement(names ? kMoveRenameObject : kMoveObject);
    for (size_t i = 0; i < children.size(); ++i) {
        // Without new names the old one is taken just for the error message; the plain move
        // statement has no name parameters.
        const std::string& name = names ? (*names)[i] : children[i].Name;
        move.Param("TARGET").SetInt64(target);
        move.Param("ID").SetInt64(children[i].ID);
        if (names) {
            move.Param("NAME").SetString(name);
            move.Param("UPPER").SetString(AnsiUpperCase(name));
        }
        try {
            move.ExecSQL();
        } catch (const EDatabaseError& e) {
            if (IsUniqueViolation(e))
                throw Exception(NameExistsMessage(name, target));
            throw;
        }
    }
    // Flagged objects take their security along, so the target must now be marked as containing
    // some, and the source may no longer need its mark.
    if (secured) {
        SetNestedSecurity(target);
        ClearNestedSecurity(source);
    }
}

TIDArray TStorageManager::CopyObjects(const TIDArray& objects,
                                      const std::vector<std::string>* names, TID target, TID source)
{
    return CopyObjectsInternal(objects, true, names, target, source);
}

// Needs read access to the source and change access to the target. Returns the new IDs in the
// order of the objects given.
TIDArray TStorageManager::CopyObjectsInternal(const TIDArray& objects, bool check,
                                              const std::vector<std::string>* names, TID target,
                                              TID source)
{
    CheckNormalizedIDArray(objects);
    CheckNames(objects, names);
    const TAccessToken& token = CallerToken();
    if (check) {
        CheckReadAccess(token, GetSecurityRoot(source));
        CheckChangeAccess(token, GetSecurityRoot(target));
    }
    CheckContainerExists(source);
    CheckContainerExists(target);
    if (objects.empty())
        return {};
    const std::vector<TChildRow> children = MatchChildren(objects, source);
    if (check)
        for (const TChildRow& child : children) {
            // Rights set on the child itself are not covered by the check on the source, so they
            // are tested separately, and so are those set further down.
            if (child.HasSecurity && !HasReadAccess(token, child.ID))
                throw CreateAccessDeniedException();
            if (child.HasNestedSecurity && !HasNestedReadAccess(token, child.ID))
                throw CreateAccessDeniedException();
        }
    CheckNotIntoOwnSubtree(objects, source, target, kCopyIntoSubtree);

    // One reading of the clock gives the whole batch the same creation date; the change date is
    // taken from each original.
    const TDateTime created = LocalNow();
    TIDArray copies;
    copies.reserve(children.size());
    TDBQuery& copy = Statement(kCopyObject);
    for (size_t i = 0; i < children.size(); ++i) {
        const TChildRow& child = children[i];
        const std::string& name = names ? (*names)[i] : child.Name;
        copy.Param("SOURCE").SetInt64(child.ID);
        copy.Param("TARGET").SetInt64(target);
        copy.Param("CLASS").SetString(child.ClassName);
        copy.Param("NAME").SetString(name);
        copy.Param("UPPER").SetString(AnsiUpperCase(name));
        copy.Param("CREATED").SetDateTime(created);
        copy.Param("CHANGED").SetDateTime(child.ChangeDate);
        // The copy shares the original's cell, so no bag bytes are duplicated here. StoreObject
        // separates the two when either is stored.
        copy.Param("CELL").SetInt64(child.CellID);
        try {
            copy.ExecSQL();
        } catch (const EDatabaseError& e) {
            if (IsUniqueViolation(e))
                throw Exception(NameExistsMessage(name, target));
            throw;
        }
        // The statement returns the ID of the new object, which has to be read before the next
        // pass executes it again.
        copies.push_back(copy.Field(0).AsInt64());
    }
    return copies;
}

// Without rights checks -----------------------------------------------------------------------

bool TStorageManager::ReadObjectBag(TID object, TStream& stream)
{
    // Returns false with the stream untouched when the object is missing; an object whose cell is
    // missing throws instead.
    TDBQuery& query = Statement(kObjectRow);
    query.Param("ID").SetInt64(object);
    TCursor row(query);
    if (row.Eof())
        return false;
    CheckCellFound(query);
    WriteStreamRawString(stream, query.Field(12).AsBlob());
    return true;
}

// Returns the flags as stored; hiding them is left to the calls that answer a user.
std::optional<ToxHeader> TStorageManager::GetHeader(TID object)
{
    TDBQuery& query = Statement(kObjectRow);
    query.Param("ID").SetInt64(object);
    TCursor row(query);
    if (row.Eof())
        return std::nullopt;
    CheckCellFound(query);
    return HeaderOfRow(query);
}

std::string TStorageManager::GetObjectName(TID object)
{
    std::optional<ToxHeader> header = GetHeader(object);
    return header ? header->Name : std::string();
}

std::vector<std::string> TStorageManager::GetObjectNames(const TIDArray& objects)
{
    std::vector<std::string> names;
    names.reserve(objects.size());
    for (TID id : objects)
        names.push_back(GetObjectName(id));
    return names;
}

// Compares without regard to case and returns 0 when there is no such child. Neither the name's
// validity nor the container's existence is checked.
TID TStorageManager::FindChildByName(const std::string& name, TID container)
{
    TDBQuery& query = Statement(kChildByName);
    query.Param("CONTAINER").SetInt64(container);
    query.Param("UPPER").SetString(AnsiUpperCase(name));
    TCursor row(query);
    return row.Eof() ? 0 : query.Field(0).AsInt64();
}

TID TStorageManager::GetContainerID(TID object)
{
    TDBQuery& query = Statement(kObjectContainer);
    query.Param("ID").SetInt64(object);
    TCursor row(query);
    return row.Eof() ? 0 : query.Field(0).AsInt64();
}

std::vector<int32_t> TStorageManager::CountChildren(const TIDArray& objects)
{
    std::vector<int32_t> counts;
    counts.reserve(objects.size());
    // The count query yields a row even when there are no children, so Eof is not tested. Each
    // pass closes its cursor before the next ID is bound.
    TDBQuery& query = Statement(kCountChildren);
    for (TID id : objects) {
        query.Param("CONTAINER").SetInt64(id);
        TCursor row(query);
        counts.push_back(query.Field(0).AsInt32());
    }
    return counts;
}

// Any object row will do: the class is not looked at.
bool TStorageManager::ContainerExists(TID object)
{
    TDBQuery& query = Statement(kObjectContainer);
    query.Param("ID").SetInt64(object);
    return !TCursor(query).Eof();
}

void TStorageManager::CheckContainerExists(TID container)
{
    if (!ContainerExists(container))
        throw CreateObjectNotFoundException();
}

// CheckNotIntoOwnSubtree depends on the order of this list, from the object upwards.
TIDArray TStorageManager::GetHierarchy(TID object)
{
    TDBQuery& query = Statement(kHierarchy);
    query.Param("ID").SetInt64(object);
    TIDArray ids;
    for (TCursor row(query); !row.Eof(); row->Next())
        ids.push_back(query.Field(0).AsInt64());
    return ids;
}

// Gives a free name but does not reserve it, so a later create can still fail if the name is taken
// in between. With "Report" and "Report [2]" in the container, the result is "Report [3]".
std::string TStorageManager::MakeUniqueName(const std::string& name, TID container)
{
    CheckContainerExists(container);
    std::string stem =
        FixBadObjectNameCharacters(NormalizeSentence(Utf8Truncate(name, kUniqueNameStemLength)));
    // Tests the original name, since the stem has already been cut to the limit and would not show
    // that anything was lost.
    if (Utf8Length(name) > kUniqueNameStemLength)
        stem += "...";
    // Reached when a short name has nothing left after normalizing; a name that was cut has at
    // least the dots.
    if (stem.empty())
        stem = kUnnamed;
    std::string candidate = stem;
    // Numbering starts at 2 because the bare stem counts as the first.
    for (int n = 2; FindChildByName(candidate, container) != 0; ++n)
        candidate = Format("%s [%d]", stem.c_str(), n);
    return candidate;
}

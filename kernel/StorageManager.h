#pragma once
// The object store: every persistent object is a named node of one tree in the database, its
// bag in a cell that equal new bags share, and access rights given per branch of the tree.
// The storage channel's commands call the checked operations; the other managers call the
// internal ones with the checks switched off. Everything runs in the request's transaction.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kernel/Subserver.h"
#include "mod/oxelSystem/Identifiers.h"
#include "mod/oxelSystem/ObjectHeaders.h"

class TAccessToken;
class TDBQuery;
class TStream;
class TToolBox;

// The top of the object tree.
inline constexpr TID kRootObjectTreeID = 1;

// MakeUniqueName keeps this many characters of the name it is given.
inline constexpr size_t kUniqueNameStemLength = 84;

struct TCreateResult {
    bool Created = false;
    ToxHeader Header;
};

class TStorageManager : public TSubserver {
public:
    explicit TStorageManager(ToxKernel& kernel);
    ~TStorageManager() override;

    // Create ------------------------------------------------------------------------------
    ToxHeader CreateObject(const std::string& name, const std::string& bag, TID container);
    TCreateResult CreateObjectIfNotExists(const std::string& name, const std::string& bag,
                                          TID container);
    ToxHeader CreateObjectInternal(const std::string& name, const std::string& bag, bool check,
                                   TID container);

    // Read --------------------------------------------------------------------------------
    // Writes the RETRIEVE reply: readable, then version, header and (when the caller's
    // version is stale) the bag.
    void RetrieveObject(TStream& out, TVersion knownVersion, TID object);
    // One entry per ID, empty for a missing or unreadable object.
    std::vector<std::optional<ToxHeader>> GetHeaders(const TIDArray& objects);
    std::vector<std::optional<ToxHeader>> GetHeadersInternal(const TIDArray& objects,
                                                             bool timeLimit, bool check);
    std::vector<ToxHeader> ListObjects(TID container);
    std::vector<ToxHeader> ListObjectsInternal(bool check, TID container);
    std::optional<ToxHeader> GetHeaderByName(const std::string& name, TID container);
    std::optional<ToxHeader> GetHeaderByNameInternal(const std::string& name, bool check,
                                                     TID container);

    // Change ------------------------------------------------------------------------------
    // The new version, or 0 when expectedVersion (0 = any) is not the stored one.
    TVersion StoreObject(const std::string& bag, TVersion expectedVersion, TID object);
    TVersion StoreObjectInternal(const std::string& bag, bool check, TVersion expectedVersion,
                                 TID object);
    void DeleteObjects(const TIDArray& objects, TID container);
    void DeleteObjectsInternal(const TIDArray& objects, bool check, TID container);
    // names: one new name per object, or null to keep the names.
    void MoveObjects(const TIDArray& objects, const std::vector<std::string>* names, TID target,
                     TID source);
    void MoveObjectsInternal(const TIDArray& objects, bool check,
                             const std::vector<std::string>* names, TID target, TID source);
    // The IDs of the copies, in the order of objects.
    TIDArray CopyObjects(const TIDArray& objects, const std::vector<std::string>* names, TID target,
                         TID source);
    TIDArray CopyObjectsInternal(const TIDArray& objects, bool check,
                                 const std::vector<std::string>* names, TID target, TID source);

    // Without rights checks ---------------------------------------------------------------
    // Appends the bag to stream; false when there is no such object.
    bool ReadObjectBag(TID object, TStream& stream);
    std::optional<ToxHeader> GetHeader(TID object);
    std::string GetObjectName(TID object);
    // Empty text for a missing object.
    std::vector<std::string> GetObjectNames(const TIDArray& objects);
    // 0 when the container has no child of that name (compared in upper case).
    TID FindChildByName(const std::string& name, TID container);
    // 0 for a missing object.
    TID GetContainerID(TID object);
    std::vector<int32_t> CountChildren(const TIDArray& objects);
    bool ContainerExists(TID object);
    // The object, its container, and so on up to the top.
    TIDArray GetHierarchy(TID object);
    // A valid name not used in the container, made from name.
    std::string MakeUniqueName(const std::string& name, TID container);

    // Access rights -----------------------------------------------------------------------
    // The nearest object with rights of its own, from the object up; 0 when none.
    TID FindSecurityRoot(TID object);
    // The same; "Доступ запрещен." when there is none.
    TID GetSecurityRoot(TID object);
    bool HasReadAccess(const TAccessToken& token, TID root);
    bool HasChangeAccess(const TAccessToken& token, TID root);
    void CheckReadAccess(const TAccessToken& token, TID root);
    void CheckChangeAccess(const TAccessToken& token, TID root);
    // Read access to every secured object below the object.
    bool HasNestedReadAccess(const TAccessToken& token, TID object);
    // Read access to the object's root and to everything secured below the object.
    bool HasFullReadAccess(const TAccessToken& token, TID object);
    void CheckFullReadAccess(const TAccessToken& token, TID object);
    void SetNestedSecurity(TID object);
    void ClearNestedSecurity(TID object);
    // The caller's root folders, flags cleared unless the caller is the supervisor.
    std::vector<ToxHeader> ListRoots();
    std::vector<ToxHeader> ListRootsInternal(bool stopAtFirst);
    // The separators, and the navigator when the caller has a root folder.
    void GetToolBox(TToolBox& toolBox);

    // The class named by a bag must be a registered stored-object class.
    static void CheckStoredObjectClass(const std::string& className);

private:
    struct TChildRow;

    // A statement prepared once for the manager's life; one use at a time.
    TDBQuery& Statement(const std::string& sql);
    // The caller's token; an empty one outside a request.
    const TAccessToken& CallerToken() const;
    bool CallerIsSupervisor() const;
    // The first row of OBJECT_ACL for the root and the token, in the given order.
    std::optional<std::pair<char, char>> FirstAclRow(const TAccessToken& token, TID root,
                                                     bool changeOrder);
    void CheckContainerExists(TID container);
    // The container's children named in objects (strictly ascending), matched in one pass;
    // "Объект не найден." for an ID that is not a child.
    std::vector<TChildRow> MatchChildren(const TIDArray& objects, TID container);
    void CheckNotIntoOwnSubtree(const TIDArray& objects, TID source, TID target,
                                const char* message);
    std::string NameExistsMessage(const std::string& name, TID container);
    int64_t InsertCell(const std::string& bag, const std::string* hash);
    int64_t FindOrInsertCell(const std::string& bag);

    std::map<std::string, std::unique_ptr<TDBQuery>> statements_;
};

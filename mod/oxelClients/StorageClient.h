#pragma once
// The client of the kernel's object store. Loaded and saved bags are kept in a version-checked
// cache, so loading an object nobody changed since transfers only its header.
// Every header and object it returns belongs to the caller.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mod/oxelClients/ObjectCache.h"
#include "mod/oxelSystem/Identifiers.h"
#include "mod/oxelSystem/NetSupport.h"
#include "mod/oxelSystem/ObjectHeaders.h"
#include "mod/oxelSystem/StoredObjects.h"
#include "tech/core/MiscUtils.h"

class ToxStorageClient : public ToxClient {
public:
    // cacheCapacity: bytes of loaded bags kept for reuse; the server's own threads pass 0.
    ToxStorageClient(TTransmitter& transmitter, int64_t cacheCapacity);

    int64_t CacheCapacity() const { return cache_.Capacity(); }
    ToxCache& Cache() { return cache_; }
    void ClearCache() { cache_.Clear(); }

    // "CREATE": stores the object in the container; its ID becomes the new one, its
    // version 1.
    std::unique_ptr<ToxHeader> CreateObject(TStoredObject& object, TID containerID);
    // "CREATEIFNOTEXISTS": as CreateObject unless the container already holds an object of
    // that name, whose header comes back with the object left untouched.
    std::unique_ptr<ToxHeader> CreateObjectIfNotExists(TStoredObject& object, TID containerID,
                                                       bool* created = nullptr);
    // "DELETE"; the IDs leave the cache.
    void DeleteObjects(TID containerID, const TIDArray& ids);

    // "RETRIEVE" with the version the cache holds: the object, or null when it does not exist
    // (or the caller may not read it).
    std::unique_ptr<TStoredObject> GetObject(TID id);
    // "RETRIEVE" without the cache: the stored version, header and bag.
    bool GetObjectData(TID id, TVersion& version, std::unique_ptr<ToxHeader>& header,
                       std::string& data);
    // GetObject; a missing object raises "Объект не найден.".
    std::unique_ptr<TStoredObject> FindObject(TID id);
    // FindObject, refused with the cast error unless the object is a T.
    template <class T>
    std::unique_ptr<T> FindTypedObject(TID id)
    {
        return CastObject<T>(FindObject(id));
    }
    // "STORE": false, with nothing changed, when checking and another version is stored.
    bool SaveObject(TStoredObject& object, TCheckVersionFlag flag = cvfCheckStoredVersion);

    // "HEAD": one header per ID in the caller's order, null for a missing one.
    void Head(const TIDArray& ids, std::vector<std::unique_ptr<ToxHeader>>& list);
    std::unique_ptr<ToxHeader> Head(TID id);
    bool ObjectExists(TID id);
    // "LIST": adds the container's headers to the catalog.
    void List(TID containerID, ToxCatalog& catalog);
    // "LISTROOTS": appends the roots the caller may see.
    void ListRoots(std::vector<std::unique_ptr<ToxHeader>>& list);

    // "COPY": the new IDs, result[k] for ids[k]. names (null: keep the names) match ids.
    TIDArray CopyObjects(const TIDArray& ids, TID sourceID, TID targetID,
                         const std::vector<std::string>* names = nullptr);
    // "MOVE"; within one container with names it renames.
    void MoveObjects(const TIDArray& ids, TID sourceID, TID targetID,
                     const std::vector<std::string>* names = nullptr);
    // The forms where an empty list of names means none.
    TIDArray CopyObjects(const TIDArray& ids, TID sourceID, TID targetID,
                         const std::vector<std::string>& names);
    void MoveObjects(const TIDArray& ids, TID sourceID, TID targetID,
                     const std::vector<std::string>& names);

    // "HEADBYNAME": the container's object of that name, or null.
    std::unique_ptr<ToxHeader> HeadByName(TID containerID, const std::string& name);
    // Its ID, 0 when there is none.
    TID IDByName(TID containerID, const std::string& name);

private:
    // COPY replies with the new IDs; MOVE with nothing, or with IDs that are not used.
    TIDArray Transfer(const std::string& command, const std::string& caption, const TIDArray& ids,
                      TID sourceID, TID targetID, const std::vector<std::string>* names,
                      bool repliesWithIDs);
    std::unique_ptr<ToxHeader> Create(const std::string& command, TStoredObject& object,
                                      TID containerID, bool* created);

    ToxCache cache_;
};

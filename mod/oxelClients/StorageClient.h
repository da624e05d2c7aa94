#pragma once
// The client of the kernel's object store: loads stored objects and headers by ID or name.
// Every header and object it returns belongs to the caller.

#include <cstdint>
#include <memory>
#include <string>

#include "mod/oxelSystem/Identifiers.h"
#include "mod/oxelSystem/NetSupport.h"
#include "mod/oxelSystem/ObjectHeaders.h"
#include "mod/oxelSystem/StoredObjects.h"
#include "tech/core/MiscUtils.h"

class ToxStorageClient : public ToxClient {
public:
    // cacheCapacity: bytes of loaded bags kept for reuse; the server's own threads pass 0.
    // Nothing is cached yet, so every load transfers the bag.
    ToxStorageClient(TTransmitter& transmitter, int64_t cacheCapacity);

    int64_t CacheCapacity() const { return cacheCapacity_; }

    // "HEAD" for one ID: its header, or null when the object does not exist.
    std::unique_ptr<ToxHeader> Head(TID id);
    // "HEADBYNAME": the ID of the container's object of that name, 0 when there is none.
    TID IDByName(TID containerID, const std::string& name);
    // "RETRIEVE": the object made from its bag by the class its header names, or null when
    // it does not exist (or the caller may not read it).
    std::unique_ptr<TStoredObject> GetObject(TID id);
    // GetObject; a missing object raises "Объект не найден.".
    std::unique_ptr<TStoredObject> FindObject(TID id);
    // FindObject, refused with the cast error unless the object is a T.
    template <class T>
    std::unique_ptr<T> FindTypedObject(TID id)
    {
        return CastObject<T>(FindObject(id));
    }

private:
    int64_t cacheCapacity_;
};

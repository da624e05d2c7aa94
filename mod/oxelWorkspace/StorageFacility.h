#pragma once
// The object store as editors and exporters use it, whatever holds it; the online facility
// passes each operation to the storage client of the current workspace. One facility is
// installed at a time, on the main thread.

#include <memory>
#include <string>

#include "mod/oxelSystem/Identifiers.h"
#include "mod/oxelSystem/ObjectHeaders.h"
#include "mod/oxelSystem/StoredObjects.h"
#include "tech/core/MiscUtils.h"

class TStorageFacility {
public:
    virtual ~TStorageFacility() = default;

    // Stores the object; false, with nothing changed, when the check finds another version
    // stored.
    virtual bool SaveObject(TStoredObject& object, TCheckVersionFlag flag) = 0;
    // The object, which must exist and be of the class.
    virtual std::unique_ptr<TStoredObject> FindTypedObject(TID id, const TMetaClass& cls) = 0;
    // The ID of the container's object of that name, 0 when there is none.
    virtual TID IDByName(TID containerID, const std::string& name) = 0;
    // The object's header, null when it does not exist.
    virtual std::unique_ptr<ToxHeader> Head(TID id) = 0;
    // Creates the object in the container unless an object of its name is there; the header
    // of the new or the existing object.
    virtual std::unique_ptr<ToxHeader> CreateObjectIfNotExists(TStoredObject& object,
                                                               TID containerID) = 0;

    template <class T>
    std::unique_ptr<T> FindTypedObject(TID id)
    {
        return CastObject<T>(FindTypedObject(id, T::StaticClass()));
    }
};

class TOnlineStorageFacility : public TStorageFacility {
public:
    using TStorageFacility::FindTypedObject;

    // Each raises "Workspace does not exist." when there is no workspace.
    bool SaveObject(TStoredObject& object, TCheckVersionFlag flag) override;
    std::unique_ptr<TStoredObject> FindTypedObject(TID id, const TMetaClass& cls) override;
    TID IDByName(TID containerID, const std::string& name) override;
    std::unique_ptr<ToxHeader> Head(TID id) override;
    std::unique_ptr<ToxHeader> CreateObjectIfNotExists(TStoredObject& object,
                                                       TID containerID) override;
};

// The installed facility; asking with none installed is an internal error.
TStorageFacility& StorageFacility();
bool StorageFacilityInstalled();
// Installs the facility (not owned) or, with null, removes it.
void SetStorageFacility(TStorageFacility* facility);

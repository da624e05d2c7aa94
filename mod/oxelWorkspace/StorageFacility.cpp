/*
 * Keeps the pointer to the installed store and implements the online one, which forwards its calls
 * to the current workspace's storage client. The online facility holds no client itself but asks
 * for it on each call, so it depends on a workspace being open at that moment.
 */
#include "mod/oxelWorkspace/StorageFacility.h"

#include "mod/oxelClients/StorageClient.h"
#include "mod/oxelWorkspace/Workspace.h"

namespace {

// Not owned: whoever installs a facility must remove it before destroying it, as ToxWorkspace does
// in its destructor.
TStorageFacility* installedFacility = nullptr;

}  // namespace

bool TOnlineStorageFacility::SaveObject(TStoredObject& object, TCheckVersionFlag flag)
{
    return StorageClient().SaveObject(object, flag);
}

std::unique_ptr<TStoredObject> TOnlineStorageFacility::FindTypedObject(TID id,
                                                                       const TMetaClass& cls)
{
    std::unique_ptr<TStoredObject> object = StorageClient().FindObject(id);
    // An object of a derived class passes too; otherwise the error gets the actual and the wanted
    // class name.
    if (!object->InheritsFrom(cls))
        RaiseObjectCastError(object->ClassName(), cls.ClassName());
    return object;
}

TID TOnlineStorageFacility::IDByName(TID containerID, const std::string& name)
{
    return StorageClient().IDByName(containerID, name);
}

std::unique_ptr<ToxHeader> TOnlineStorageFacility::Head(TID id)
{
    return StorageClient().Head(id);
}

std::unique_ptr<ToxHeader> TOnlineStorageFacility::CreateObjectIfNotExists(TStoredObject& object,
                                                                           TID containerID)
{
    return StorageClient().CreateObjectIfNotExists(object, containerID);
}

TStorageFacility& StorageFacility()
{
    OX_ASSERT(installedFacility != nullptr);
    return *installedFacility;
}

bool StorageFacilityInstalled()
{
    return installedFacility != nullptr;
}

void SetStorageFacility(TStorageFacility* facility)
{
    installedFacility = facility;
}

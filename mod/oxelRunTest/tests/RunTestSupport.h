#pragma once
// The run and export tests: a store in memory standing in for the workstation's storage, and
// small tests with their profiles.

#include <map>
#include <memory>
#include <string>

#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelWorkspace/StorageFacility.h"
#include "tech/core/Exceptions.h"

// Objects by ID; names of contained objects by container.
class TMemoryStore : public TStorageFacility {
public:
    std::map<TID, std::unique_ptr<TStoredObject>> Objects;
    std::map<std::pair<TID, std::string>, TID> Names;

    bool SaveObject(TStoredObject&, TCheckVersionFlag) override { return true; }
    std::unique_ptr<TStoredObject> FindTypedObject(TID id, const TMetaClass& cls) override
    {
        auto it = Objects.find(id);
        if (it == Objects.end())
            throw Exception("Объект не найден.");
        CastClass(it->second->ClassType(), cls);
        return it->second->Clone();
    }
    TID IDByName(TID containerID, const std::string& name) override
    {
        auto it = Names.find({containerID, name});
        return it == Names.end() ? 0 : it->second;
    }
    std::unique_ptr<ToxHeader> Head(TID) override { return nullptr; }
    std::unique_ptr<ToxHeader> CreateObjectIfNotExists(TStoredObject&, TID) override
    {
        return nullptr;
    }
};

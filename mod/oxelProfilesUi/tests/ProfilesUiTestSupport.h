/*
 * Stands in for the workstation's storage with maps in memory. A test fills store_ through Put,
 * and code under test reaches it through the installed facility. Objects are cloned on the way in
 * and on the way out, so changing a loaded one does not alter what is stored.
 */
#pragma once
// A store for the profile windows' tests: objects kept as bags under their IDs, names inside
// containers, and a count of loads; it is installed as the workstation's store for each test.

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "mod/oxelWorkspace/StorageFacility.h"
#include "tech/core/Exceptions.h"
#include "testing/UiTestEnvironment.h"

class TFakeStore : public TStorageFacility {
public:
    int Loads = 0;

    void Put(TID id, TID containerID, const std::string& name, const TStoredObject& object)
    {
        objects_[id] = object.Clone();
        names_[{containerID, name}] = id;
    }

    bool SaveObject(TStoredObject&, TCheckVersionFlag) override { throw Exception("read only"); }
    std::unique_ptr<TStoredObject> FindTypedObject(TID id, const TMetaClass& cls) override
    {
        // Counted before the lookup, so a load that fails counts as well.
        ++Loads;
        const auto it = objects_.find(id);
        // The class has to match exactly; asking for a base class fails just as an unknown ID
        // does.
        if (it == objects_.end() || !it->second->ClassType().SameClass(cls))
            throw Exception("Объект не найден.");
        return it->second->Clone();
    }
    TID IDByName(TID containerID, const std::string& name) override
    {
        const auto it = names_.find({containerID, name});
        return it == names_.end() ? 0 : it->second;
    }
    std::unique_ptr<ToxHeader> Head(TID) override { return nullptr; }
    std::unique_ptr<ToxHeader> CreateObjectIfNotExists(TStoredObject&, TID) override
    {
        return nullptr;
    }

private:
    std::map<TID, std::unique_ptr<TStoredObject>> objects_;
    std::map<std::pair<TID, std::string>, TID> names_;
};

class TStoreTest : public TUiTest {
protected:
    void SetUp() override
    {
        TUiTest::SetUp();
        SetStorageFacility(&store_);
    }
    void TearDown() override
    {
        // The facility points at a member of this fixture, so it is uninstalled before the fixture
        // is destroyed.
        SetStorageFacility(nullptr);
        TUiTest::TearDown();
    }

    TFakeStore store_;
};

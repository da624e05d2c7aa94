#pragma once
// The run and export tests: a store in memory standing in for the workstation's storage, and
// the fixture with a main window over it.

#include <QApplication>
#include <map>
#include <memory>
#include <string>

#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelVisual/TestStudentForm.h"
#include "mod/oxelWorkspace/StorageFacility.h"
#include "mod/quarShell/MainForm.h"
#include "tech/core/Exceptions.h"
#include "testing/UiTestEnvironment.h"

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

// A main window (every working window needs one) and the store in memory.
class TRunTestUiTest : public TUiTest {
protected:
    void SetUp() override
    {
        TUiTest::SetUp();
        main = std::make_unique<TMainForm>();
        ASSERT_TRUE(main->Initialized());
        SetStorageFacility(&store);
    }
    void TearDown() override
    {
        SetStorageFacility(nullptr);
        main->FreeAllWindows();
        main.reset();
        TUiTest::TearDown();
    }

    // The student's test window that is open, or null.
    static ToxTestStudentForm* StudentWindow()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* form = qobject_cast<ToxTestStudentForm*>(w))
                return form;
        return nullptr;
    }

    std::unique_ptr<TMainForm> main;
    TMemoryStore store;
};

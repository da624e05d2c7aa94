// The workspace without a server: the accessors before logon, the storage facility with
// nothing installed, where the default log and the module cache go, and a creation that
// fails before logon. Logon, logoff and the facility against a running kernel:
// server/tests/workspace.

#include <gtest/gtest.h>

#include "mod/oxelWorkspace/StorageFacility.h"
#include "mod/oxelWorkspace/Workspace.h"
#include "tech/core/FileUtils.h"
#include "testing/EnvOverride.h"
#include "testing/ExceptionMessage.h"
#include "testing/MemoryLog.h"
#include "testing/TempDir.h"

namespace {

constexpr char kNoWorkspace[] = "Workspace does not exist.";

// Counts its logs alive, so a test sees that a failed creation closed its own.
class TCountedLog : public TMemoryLog {
public:
    TCountedLog() { ++Alive; }
    ~TCountedLog() override { --Alive; }
    static inline int Alive = 0;
};

class TLoggedWorkspace : public ToxWorkspace {
protected:
    TWorkspaceLog SetupLog() override
    {
        TWorkspaceLog log;
        log.Owned = std::make_unique<TCountedLog>();
        log.Log = log.Owned.get();
        return log;
    }
};

}  // namespace

TEST(Workspace, BeforeLogonEveryAccessorSaysThereIsNoWorkspace)
{
    EXPECT_FALSE(WorkspacePresent());
    EXPECT_EQ(MessageOf([] { Workspace(); }), kNoWorkspace);
    EXPECT_EQ(MessageOf([] { StorageClient(); }), kNoWorkspace);
    EXPECT_EQ(MessageOf([] { AccountClient(); }), kNoWorkspace);
    EXPECT_EQ(MessageOf([] { ServiceClient(); }), kNoWorkspace);

    // The online facility reaches the store only through the current workspace.
    TOnlineStorageFacility facility;
    TStorageFacility& f = facility;
    TStoredObject object;
    EXPECT_EQ(MessageOf([&] { f.SaveObject(object, cvfCheckStoredVersion); }), kNoWorkspace);
    EXPECT_EQ(MessageOf([&] { f.FindTypedObject<TStoredObject>(1); }), kNoWorkspace);
    EXPECT_EQ(MessageOf([&] { f.IDByName(1, "Имя"); }), kNoWorkspace);
    EXPECT_EQ(MessageOf([&] { f.Head(1); }), kNoWorkspace);
    EXPECT_EQ(MessageOf([&] { f.CreateObjectIfNotExists(object, 1); }), kNoWorkspace);
}

TEST(Workspace, AskingForAStorageFacilityWithNoneInstalledIsAnInternalError)
{
    EXPECT_FALSE(StorageFacilityInstalled());
    EXPECT_EQ(MessageOrAssertionOf([] { StorageFacility(); }), "<assertion>");
    TOnlineStorageFacility facility;
    SetStorageFacility(&facility);
    EXPECT_EQ(&StorageFacility(), &facility);
    SetStorageFacility(nullptr);
    EXPECT_FALSE(StorageFacilityInstalled());
}

TEST(Workspace, TheLogAndTheModuleCacheGoToThePerUserFolders)
{
    TTempDir dir;
    {
        TEnvOverride data("XDG_DATA_HOME", dir.File("data").c_str());
        TEnvOverride cache("XDG_CACHE_HOME", dir.File("cache").c_str());
        EXPECT_EQ(DefaultWorkspaceLogFile(), dir.File("data") + "/oxel/client.log");
        EXPECT_EQ(ModuleCacheFolder(), dir.File("cache") + "/oxel/ModCache");
    }
    // Relative values are ignored, as the base directory rules say.
    TEnvOverride home("HOME", dir.Path().c_str());
    TEnvOverride data("XDG_DATA_HOME", "relative");
    TEnvOverride cache("XDG_CACHE_HOME", nullptr);
    EXPECT_EQ(DefaultWorkspaceLogFile(), dir.Path() + "/.local/share/oxel/client.log");
    EXPECT_EQ(ModuleCacheFolder(), dir.Path() + "/.cache/oxel/ModCache");
}

TEST(Workspace, ACreationThatFailsLeavesNothingBehind)
{
    // No transmitter class serves any address in this program.
    EXPECT_EQ(MessageOf([] { ToxWorkspace::Create<TLoggedWorkspace>("*", {}, "Кто", "пароль"); }),
              "Incorrect server address: \"*\".");
    EXPECT_FALSE(WorkspacePresent());
    EXPECT_FALSE(StorageFacilityInstalled());
    EXPECT_EQ(TCountedLog::Alive, 0);
}

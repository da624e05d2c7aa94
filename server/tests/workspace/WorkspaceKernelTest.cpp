// The workspace against a running kernel over the in-process bus: logon in its order, logoff,
// the logon data fetched once, the storage facility's operations, and the module loader on
// the modular path fetching and loading two module libraries that the kernel publishes.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "kernel/tests/StoreFixture.h"
#include "mod/oxelClients/ClientChannels.h"
#include "mod/oxelClients/StorageClient.h"
#include "mod/oxelSystem/AccessTokens.h"
#include "mod/oxelSystem/tests/TestTransmitters.h"
#include "mod/oxelWorkspace/ModuleLoader.h"
#include "mod/oxelWorkspace/StorageFacility.h"
#include "mod/oxelWorkspace/Workspace.h"
#include "mod/oxelWorkspace/tests/WorkspaceTestSupport.h"
#include "tech/transport/LocalTransmitter.h"
#include "testing/EnvOverride.h"
#include "testing/ExceptionMessage.h"

namespace fs = std::filesystem;

// The in-process bus under the address "*counted", recording every command it sends as
// "<command>" or, on the file-system channel, "<command> <path>".
class TCountedTransmitter : public TLocalTransmitter {
    OX_CLASS(TCountedTransmitter, TLocalTransmitter);

public:
    using TLocalTransmitter::TLocalTransmitter;
    // Only this exact text matches. The tests hand it to ToxWorkspace::Create, and that is how
    // their traffic comes through this class.
    static bool SupportsServerAddress(const std::string& address) { return address == "*counted"; }

    // Static because the workspace makes its transmitter out of the test's reach. The list
    // therefore outlives each transmitter and is shared by the tests of the process.
    static inline std::vector<std::string> Commands;

protected:
    std::unique_ptr<TInputStream> TransmitRawMessage(TStream& message) override
    {
        // The message is taken out of its stream here, so the base class gets a fresh stream over
        // the same bytes at the end.
        const std::string bytes = ReadWhole(message);
        const SentMessage sent = ParseMessage(bytes);
        std::string command = sent.Command;
        // On this channel the body begins with the path as a string: a GET whose body starts with
        // "/mod/wsTestTool\wsTestBase" is recorded as "GET /mod/wsTestTool\wsTestBase".
        if (sent.Channel == kVFSServiceChannel) {
            TFastStringStream body(sent.Body);
            command +=
                " " + TInputStream(body, static_cast<int32_t>(sent.Body.size())).ReadString();
        }
        // Recorded before it is sent, so a command that fails in the kernel is in the list too.
        Commands.push_back(command);
        TFastStringStream copy(bytes);
        return TLocalTransmitter::TransmitRawMessage(copy);
    }
};

OX_REGISTER_TRANSMITTER(TCountedTransmitter);
OX_REGISTER_CLASS(TTestFolder);

OX_REGISTER_CLASS(TKernelNote);

namespace {

using namespace storetest;

constexpr char kSupervisor[] = "Администраторы\\Супервизор";
constexpr char kIvanov[] = "Группа\\Иванов";

// The workspace with a log the test reads.
class TMemoryLogWorkspace : public ToxWorkspace {
public:
    // Keeps the address only: the test owns the log and must declare it before the workspace that
    // writes to it.
    explicit TMemoryLogWorkspace(TMemoryLog& log) : log_(&log) {}

protected:
    TWorkspaceLog SetupLog() override { return {log_, nullptr}; }

private:
    TMemoryLog* log_;
};

// Whether the process holds the file open.
bool FileIsOpen(const std::string& path)
{
    // On Linux each entry here is a link to what the descriptor has open. With an error code
    // given, a link that can't be read yields an empty path, which matches nothing, instead of
    // raising.
    std::error_code error;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd", error))
        if (fs::read_symlink(fd.path(), error) == path)
            return true;
    return false;
}

class WorkspaceKernelTest : public StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        // A skip in the base SetUp returns from that function only, so without this check the
        // kernel would be started for a skipped test.
        if (IsSkipped())
            return;
        // What the kernel publishes: two modules and the libraries they need.
        fs::create_directories(resources);
        for (const auto& entry : fs::directory_iterator(OX_WORKSPACE_MODULES))
            fs::copy_file(entry.path(), resources + "/" + entry.path().filename().string());
        Start();
        // Drops what an earlier test in the same process left in the shared list.
        TCountedTransmitter::Commands.clear();
    }

    // The caller owns the result, and destroying it is the logoff.
    std::unique_ptr<ToxWorkspace> Logon(const std::string& account, const std::string& password)
    {
        return ToxWorkspace::Create("*counted", {}, account, password);
    }
    std::vector<std::string> TakeCommands()
    {
        // Empties the list as it returns it, so each expectation sees just the commands sent since
        // the previous take.
        return std::exchange(TCountedTransmitter::Commands, {});
    }

    // The order of these members matters: the folder is made first because the others take their
    // paths from it, and it goes last, after the environment is restored. As members they are in
    // place before SetUp starts the kernel.
    TTempDir home;
    TEnvOverride dataHome{"XDG_DATA_HOME", home.File("data").c_str()};
    TEnvOverride cacheHome{"XDG_CACHE_HOME", home.File("cache").c_str()};
    std::string logFile = home.File("data") + "/oxel/client.log";
};

}  // namespace

TEST_F(WorkspaceKernelTest, LogonMakesTheCurrentWorkspaceAndLogoffUndoesIt)
{
    std::unique_ptr<ToxWorkspace> workspace = Logon(kIvanov, "ivanov");
    // The transmitter logs on with the first command; the single-file program's loader is
    // idle.
    EXPECT_EQ(TakeCommands(), (std::vector<std::string>{"LOGON", "GETDOMAINNAME"}));
    EXPECT_TRUE(WorkspacePresent());
    EXPECT_EQ(&Workspace(), workspace.get());
    // Addresses are compared, not contents: the free functions must hand out the workspace's own
    // clients.
    EXPECT_EQ(&StorageClient(), &workspace->StorageClient());
    EXPECT_EQ(&AccountClient(), &workspace->AccountClient());
    EXPECT_EQ(&ServiceClient(), &workspace->ServiceClient());
    EXPECT_EQ(workspace->StorageClient().CacheCapacity(), 5242880);
    EXPECT_TRUE(StorageFacilityInstalled());
    EXPECT_EQ(workspace->LogonName(), kIvanov);
    EXPECT_EQ(ModuleLoader(), &workspace->ModuleLoader());
    EXPECT_TRUE(fs::exists(logFile));

    // The logon data, asked once.
    EXPECT_EQ(workspace->GetUserName(), "Иванов");
    EXPECT_EQ(workspace->GetAccessToken().SIDsAsText(), "200,300,400");
    EXPECT_EQ(workspace->GetGroupName(), "Группа");
    // LogonName above sent nothing. One of these three getters brings the data, and the others
    // answer from what was kept.
    EXPECT_EQ(TakeCommands(), (std::vector<std::string>{"GETLOGONINFO"}));

    workspace.reset();
    EXPECT_FALSE(WorkspacePresent());
    EXPECT_FALSE(StorageFacilityInstalled());
    EXPECT_EQ(ModuleLoader(), nullptr);
    // The log is closed along with the workspace, so its text can be read from the file
    // afterwards.
    EXPECT_FALSE(FileIsOpen(logFile));
    const std::string text = ReadTextFile(logFile);
    EXPECT_NE(text.find("Cleaning up workspace."), std::string::npos) << text;

    // The next logon in the single-file program downloads nothing either.
    workspace = Logon(kIvanov, "ivanov");
    EXPECT_EQ(TakeCommands(), (std::vector<std::string>{"LOGON", "GETDOMAINNAME"}));
    EXPECT_FALSE(fs::exists(home.File("cache")));
}

// A logon that fails halfway must take back whatever it had installed by then. The valid logon
// further down shows that nothing left over stands in its way.
TEST_F(WorkspaceKernelTest, AWrongPasswordLeavesNoWorkspaceNoFacilityAndNoOpenLog)
{
    EXPECT_EQ(MessageOf([&] { Logon(kIvanov, "неверный"); }), "Неверные данные для входа в сеть.");
    EXPECT_FALSE(WorkspacePresent());
    EXPECT_FALSE(StorageFacilityInstalled());
    EXPECT_EQ(ModuleLoader(), nullptr);
    EXPECT_FALSE(FileIsOpen(logFile));
    EXPECT_EQ(MessageOf([] { Workspace(); }), "Workspace does not exist.");
    // A workspace while one exists is an internal error.
    std::unique_ptr<ToxWorkspace> workspace = Logon(kIvanov, "ivanov");
    EXPECT_EQ(MessageOrAssertionOf([&] { Logon(kIvanov, "ivanov"); }), "<assertion>");
    // The refused second logon must not have displaced the workspace that was current.
    EXPECT_EQ(&Workspace(), workspace.get());
}

TEST_F(WorkspaceKernelTest, TheStorageFacilityStoresReadsAndRefusesAStaleSave)
{
    std::unique_ptr<ToxWorkspace> workspace = Logon(kSupervisor, "supervisor");
    TStorageFacility& facility = StorageFacility();
    TKernelNote note;
    note.Name = "Заметка";
    note.Text = "первая";
    std::unique_ptr<ToxHeader> created = facility.CreateObjectIfNotExists(note, kDocs);
    ASSERT_NE(created, nullptr);
    const TID id = created->ID;
    // Creating also writes the new ID into the caller's object, not just into the returned header.
    EXPECT_EQ(note.ID, id);
    EXPECT_EQ(created->ClassName, "KernelNote");

    // Of that name there is one already: its header, nothing stored.
    TKernelNote other;
    other.Name = "Заметка";
    other.Text = "другая";
    EXPECT_EQ(facility.CreateObjectIfNotExists(other, kDocs)->ID, id);
    EXPECT_EQ(facility.IDByName(kDocs, "Заметка"), id);
    // Lookups report absence by value, 0 for a name and null for a header, whereas the typed read
    // below raises for the same missing ID.
    EXPECT_EQ(facility.IDByName(kDocs, "Нет такой"), 0);
    ASSERT_NE(facility.Head(id), nullptr);
    EXPECT_EQ(facility.Head(id)->ContainerID, kDocs);
    EXPECT_EQ(facility.Head(999999), nullptr);

    // Both copies are read before either is saved, so they start from the same stored version and
    // the save of the first makes the second stale.
    std::unique_ptr<TKernelNote> first = facility.FindTypedObject<TKernelNote>(id);
    std::unique_ptr<TKernelNote> second = facility.FindTypedObject<TKernelNote>(id);
    EXPECT_EQ(first->Text, "первая");
    // Just the fact of an exception is checked: MessageOf gives "<no exception>" when the call
    // returns normally.
    EXPECT_NE(MessageOf([&] { facility.FindTypedObject<TTestFolder>(id); }), "<no exception>");
    EXPECT_EQ(MessageOf([&] { facility.FindTypedObject<TKernelNote>(999999); }), kNotFound);

    first->Text = "исправленная";
    EXPECT_TRUE(facility.SaveObject(*first, cvfCheckStoredVersion));
    second->Text = "устаревшая";
    EXPECT_FALSE(facility.SaveObject(*second, cvfCheckStoredVersion));
    // Without this the next read could be answered from the client's cache and would prove nothing
    // about what the kernel stored.
    workspace->StorageClient().ClearCache();
    EXPECT_EQ(facility.FindTypedObject<TKernelNote>(id)->Text, "исправленная");
    // Saved over whatever is stored when asked so.
    EXPECT_TRUE(facility.SaveObject(*second, cvfIgnoreStoredVersion));
    // The cache is not cleared this time, so the save itself must keep the earlier text from being
    // returned.
    EXPECT_EQ(facility.FindTypedObject<TKernelNote>(id)->Text, "устаревшая");
}

TEST_F(WorkspaceKernelTest, OnModuleLibrariesAClassLoadsItsModuleWithWhatItNeeds)
{
    // Lives through both logons. Under it the first logon also fetches the class repository, which
    // the other tests' logons never ask for.
    const TModularProgram modular;
    TMemoryLog clientLog;
    std::unique_ptr<TMemoryLogWorkspace> workspace =
        ToxWorkspace::Create<TMemoryLogWorkspace>("*counted", {}, kIvanov, "ivanov", clientLog);
    EXPECT_EQ(TakeCommands(),
              (std::vector<std::string>{"LOGON", "GETDOMAINNAME", "GET /sys\\ClassRepository"}));
    const std::string cache = home.File("cache") + "/oxel/ModCache";
    // The logon prepares the cache folder but fetches no module yet.
    EXPECT_EQ(FolderNames(cache), (std::vector<std::string>{".lock"}));
    // The repository alone makes the class known: its descriptor names the module while the
    // library is still not loaded.
    const TClassDescriptor* tool = ClassRegistry().GetClass("WsTool");
    ASSERT_NE(tool, nullptr);
    EXPECT_EQ(ValueOfList(tool->Attributes(), "Module"), "wsTestTool");
    EXPECT_EQ(FindLoadedLibrary("wsTestTool.so"), "");

    // Creating the object sets off the chain: the module's folder is listed, the libraries are
    // fetched into the cache, and the needed one is loaded before the one that needs it. The
    // object is held as TObject because TWsTool is declared only inside its module.
    std::unique_ptr<TObject> object =
        ClassRegistry().CreateObject("WsTool", TObject::StaticClass());
    EXPECT_EQ(object->ClassName(), "TWsTool");
    EXPECT_EQ(object->ClassType().ClassParent()->ClassName(), "TWsBase");
    EXPECT_EQ(TakeCommands(),
              (std::vector<std::string>{"LIST /mod/wsTestTool", "GET /mod/wsTestTool\\wsTestBase",
                                        "GET /mod/wsTestTool\\wsTestTool"}));
    EXPECT_EQ(FindLoadedLibrary("wsTestTool.so"), cache + "/wsTestTool.so");
    EXPECT_EQ(FolderNames(cache),
              (std::vector<std::string>{".lock", "wsTestBase.so", "wsTestTool.so"}));
    EXPECT_TRUE(clientLog.Contains(" Class \"WsTool\" in module \"wsTestTool\" requested."));
    EXPECT_TRUE(clientLog.Contains(" Modules needed:"));
    // The libraries of the program itself are loaded already, and of the same build.
    EXPECT_TRUE(clientLog.Contains("   libtech_core"));
    EXPECT_TRUE(clientLog.Contains("   libtech_ClassReg"));
    EXPECT_TRUE(clientLog.Contains(" * wsTestBase"));
    EXPECT_TRUE(clientLog.Contains(" * wsTestTool"));
    const std::vector<std::string> lines = clientLog.Lines();
    // A missing line makes find return end. If the first is missing, base < needing is false; if
    // the second is, the other check fails. So both must be present and in this order.
    const auto base = std::find(lines.begin(), lines.end(), " Loading module \"wsTestBase\".");
    const auto needing = std::find(lines.begin(), lines.end(), " Loading module \"wsTestTool\".");
    EXPECT_TRUE(base < needing && needing != lines.end());

    // A second logon neither fetches the repository again nor loads anything twice.
    object.reset();
    // The old workspace must go first: in a plain assignment Create would run while it still
    // exists, which is an internal error.
    workspace.reset();
    workspace =
        ToxWorkspace::Create<TMemoryLogWorkspace>("*counted", {}, kIvanov, "ivanov", clientLog);
    EXPECT_EQ(TakeCommands(), (std::vector<std::string>{"LOGON", "GETDOMAINNAME"}));
    EXPECT_EQ(ClassRegistry().CreateObject("WsBase", TObject::StaticClass())->ClassName(),
              "TWsBase");
    // WsBase lives in the library already loaded on behalf of WsTool, so creating it sends no
    // command.
    EXPECT_TRUE(TakeCommands().empty());
}

// The module loader on the modular path against a file-system client that serves a server's
// files from memory: classes of the repository load their modules on demand, the cache keeps
// what is current and fetches the rest, and every refusal leaves the cache unlocked and
// untouched. The same against a running kernel with real libraries: server/tests/workspace.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "mod/oxelWorkspace/tests/ModuleLoaderFakes.h"
#include "mod/oxelWorkspace/tests/WorkspaceTestSupport.h"
#include "tech/core/FileUtils.h"
#include "tech/core/MiscUtils.h"
#include "testing/ExceptionMessage.h"
#include "testing/MemoryLog.h"
#include "testing/TempDir.h"

namespace fs = std::filesystem;

// Both fake classes are compiled into the test program, yet the fixture's registry holds no real
// class for them until the fake Load registers it. TFakeBeta derives from TFakeAlpha, which pairs
// with modB listing modA ahead of itself.
class TFakeAlpha : public TObject {
    OX_CLASS(TFakeAlpha, TObject);
};
class TFakeBeta : public TFakeAlpha {
    OX_CLASS(TFakeBeta, TFakeAlpha);
};

namespace {

// LibraryEntry takes each listed size and digest from these bytes, so a file counts as current
// exactly when it holds the same text. The lengths are 12, 13 and 12 bytes.
const std::string kCore = "core library";
const std::string kAlpha = "alpha library";
const std::string kBeta = "beta library";

// The stream closes on return, so the bytes are in place before a loader or ReadFile opens the
// same name.
void WriteFile(const std::string& name, const std::string& bytes)
{
    TFileStream file(name, TFileStream::fmCreate);
    WriteStreamRawString(file, bytes);
}

std::string ReadFile(const std::string& name)
{
    TFileStream file(name, TFileStream::fmOpenRead);
    return ReadStreamTail(file);
}

// The repository the fake server publishes: FakeAlpha of modA, FakeBeta of modB.
std::string RepositoryBytes()
{
    TClassRepository repository;
    for (const auto& [name, module] : {std::pair{"FakeAlpha", "modA"}, {"FakeBeta", "modB"}}) {
        std::unique_ptr<TClassDescriptor> descriptor =
            LoadClassDescriptor(name, ThisModuleResources());
        // This attribute ties a class to its module: a query for FakeBeta leads to modB and so to
        // the folder /mod/modB.
        SetValueOfList(descriptor->Attributes(), "Module", module);
        repository.Add(std::move(descriptor));
    }
    TFastMemoryStream stream;
    repository.SaveToStream(stream);
    return stream.ToString();
}

// Each test gets its own registry, cache folder and process state. Loaders are made inside the
// tests by NewLoader, so a test can prepare the cache first and can run several loaders over one
// state.
class ModuleLoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto libraries = std::make_unique<TFakeLibraries>(registry, record);
        // The pointer is taken before the state receives ownership below, and it dangles once a
        // test resets the state.
        fakeLibraries = libraries.get();
        fakeLibraries->ClassesOf["modA"] = {&TFakeAlpha::StaticClass()};
        fakeLibraries->ClassesOf["modB"] = {&TFakeBeta::StaticClass()};
        fs::create_directories(dir.File("system"));
        // The system's libcore has the same bytes as its listed entry, so it counts as compatible
        // and is not fetched. No content is served for it: a Get would raise "VFS: no file".
        WriteFile(dir.File("system/libcore.so"), kCore);
        fakeLibraries->System["libcore.so"] = dir.File("system/libcore.so");
        state = std::make_unique<TModuleLoaderState>(registry, std::move(libraries));

        // A served path is the folder, one backslash and the file name; the doubled backslash is
        // just the C++ escape.
        files.Contents["/sys\\ClassRepository"] = RepositoryBytes();
        // The order of the entries is the order of loading, with what a module needs ahead of it
        // and the requested module last.
        files.Folders["/mod/modB"] = {LibraryEntry("libcore", kCore), LibraryEntry("modA", kAlpha),
                                      LibraryEntry("modB", kBeta)};
        files.Folders["/mod/modA"] = {LibraryEntry("libcore", kCore), LibraryEntry("modA", kAlpha)};
        // modA is served under both folders because the loader fetches every library from the
        // folder of the module that was requested.
        files.Contents["/mod/modB\\modA"] = kAlpha;
        files.Contents["/mod/modB\\modB"] = kBeta;
        files.Contents["/mod/modA\\modA"] = kAlpha;
    }

    // Pass a transmitter to replace the authenticating default. The client keeps pointers to
    // files, calls and captions, so a test may alter the served files after the loader exists.
    std::unique_ptr<TModuleLoader> NewLoader(TTransmitter* over = nullptr)
    {
        return std::make_unique<TModuleLoader>(
            std::make_unique<TFakeVFSClient>(over ? *over : transmitter, files, calls, captions),
            &log, cache, *state);
    }

    // The file-system calls since the last look.
    std::vector<std::string> TakeCalls() { return std::exchange(calls, {}); }
    // Tries to take the lock itself, so it gives false while another holder has it, as the child
    // process does in the last test.
    bool CacheUnlocked() { return TryCreateFileExclusive(cache + "/.lock").IsValid(); }
    std::string Cached(const std::string& name) { return ReadFile(cache + "/" + name); }

    TModularProgram modular;
    TTempDir dir;
    // Initialised from dir, so it must stay declared after it. The folder does not exist until a
    // test or a loader creates it.
    std::string cache = dir.File("cache/oxel/ModCache");
    TClassRegistry registry;
    TFakeLibraries::TRecord record;
    TFakeLibraries* fakeLibraries = nullptr;  // owned by the state
    // Declared after registry and record so that it is destroyed before them: unloading its
    // libraries still writes to the record.
    std::unique_ptr<TModuleLoaderState> state;
    TIdleTransmitter transmitter;
    TFakeServerFiles files;
    std::vector<std::string> calls;
    std::vector<std::string> captions;
    TMemoryLog log;
};

}  // namespace

TEST_F(ModuleLoaderTest, AClassOfTheSecondModuleLoadsBothInTheServersOrder)
{
    std::unique_ptr<TModuleLoader> loader = NewLoader();
    EXPECT_EQ(ModuleLoader(), loader.get());
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"GET /sys\\ClassRepository"}));
    // The registry knows the class from the repository's descriptor alone; no library has been
    // listed or fetched yet, and the cache holds nothing but its lock.
    ASSERT_NE(registry.GetClass("FakeBeta"), nullptr);
    EXPECT_EQ(ValueOfList(registry.GetClass("FakeBeta")->Attributes(), "Module"), "modB");
    EXPECT_EQ(FolderNames(cache), (std::vector<std::string>{".lock"}));

    // QueryClass, unlike GetClass above, needs the real class and so sets off the listing, the
    // downloads and the loading.
    const TMetaClass& beta = registry.QueryClass("FakeBeta");
    EXPECT_TRUE(beta.SameClass(TFakeBeta::StaticClass()));
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"LIST /mod/modB", "GET /mod/modB\\modA",
                                                     "GET /mod/modB\\modB"}));
    // TakeCalls leaves the captions alone, so the first one is still the repository's. The total
    // counts downloads, not listed modules: three are listed, but libcore is already in memory,
    // which gives 2.
    EXPECT_EQ(captions, (std::vector<std::string>{"Загрузка служебных файлов",
                                                  "Загрузка служебных файлов (1 из 2)",
                                                  "Загрузка служебных файлов (2 из 2)"}));
    EXPECT_EQ(record.Loaded, (std::vector<std::string>{cache + "/modA.so", cache + "/modB.so"}));
    EXPECT_EQ(Cached("modA.so"), kAlpha);
    EXPECT_EQ(Cached("modB.so"), kBeta);
    // A star marks a module that still has to be loaded. Both downloads finish before the first
    // library loads, so a failed transfer leaves no module half of a set in memory.
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                               " Class \"FakeBeta\" in module \"modB\" requested.",
                               " Modules needed:", "   libcore", " * modA", " * modB",
                               " Retrieving module \"modA\".", " Retrieving module \"modB\".",
                               " Loading module \"modA\".", " Loading module \"modB\"."}));
    // The class of the module loaded with it needs nothing more.
    EXPECT_TRUE(registry.QueryClass("FakeAlpha").SameClass(TFakeAlpha::StaticClass()));
    EXPECT_TRUE(TakeCalls().empty());
    // libcore counts among the three although the system loaded it; it comes first, as listed,
    // which puts modA at index 1.
    ASSERT_EQ(state->LoadedModules().size(), 3u);
    EXPECT_EQ(state->LoadedModules()[1]->Name, "modA");
    EXPECT_TRUE(CacheUnlocked());

    // The process state unloads what it loaded, the last first.
    loader.reset();
    // Libraries belong to the state, not the loader, so they stay loaded until here. libcore is
    // not unloaded, since the loader did not load it.
    state.reset();
    EXPECT_EQ(record.Unloaded, (std::vector<std::string>{cache + "/modB.so", cache + "/modA.so"}));
}

TEST_F(ModuleLoaderTest, AnEqualCachedLibraryLoadsWithoutTransferAndAnOutdatedOneIsFetchedAgain)
{
    fs::create_directories(cache);
    WriteFile(cache + "/modA.so", kAlpha);
    // These 21 bytes match neither the size nor the digest listed for modB, while modA above is
    // equal to its entry.
    WriteFile(cache + "/modB.so", "beta of another build");
    std::unique_ptr<TModuleLoader> loader = NewLoader();
    TakeCalls();
    registry.QueryClass("FakeBeta");
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"LIST /mod/modB", "GET /mod/modB\\modB"}));
    EXPECT_TRUE(log.Contains(" Deleting outdated module \"modB\" from cache."));
    EXPECT_FALSE(log.Contains(" Deleting outdated module \"modA\" from cache."));
    // The cached modA is not counted, so the single transfer is 1 of 1.
    EXPECT_EQ(captions.back(), "Загрузка служебных файлов (1 из 1)");
    EXPECT_EQ(Cached("modB.so"), kBeta);
    EXPECT_EQ(record.Loaded, (std::vector<std::string>{cache + "/modA.so", cache + "/modB.so"}));
}

TEST_F(ModuleLoaderTest, ACorruptDownloadIsRefusedAndSavesNothing)
{
    // Thirteen bytes, as listed, pass the size limit, so the digest has to catch the change.
    files.Contents["/mod/modA\\modA"] = std::string(kAlpha.size(), 'x');
    std::unique_ptr<TModuleLoader> loader = NewLoader();
    EXPECT_EQ(MessageOf([&] { registry.QueryClass("FakeAlpha"); }), "Module \"modA\" is corrupt.");
    EXPECT_EQ(FolderNames(cache), (std::vector<std::string>{".lock"}));
    EXPECT_TRUE(record.Loaded.empty());
}

TEST_F(ModuleLoaderTest, ALoadedLibraryOfAnotherBuildStopsTheLoad)
{
    // Found by its file name in any letter case.
    WriteFile(dir.File("system/modA.so"), "alpha of another build");
    // The key differs from "modA.so" in case alone, and the file behind it differs from the listed
    // bytes.
    fakeLibraries->System["MODA.SO"] = dir.File("system/modA.so");
    std::unique_ptr<TModuleLoader> loader = NewLoader();
    TakeCalls();
    EXPECT_EQ(MessageOf([&] { registry.QueryClass("FakeBeta"); }),
              "Incompatible version of module \"modA\" is currently present in memory. Please "
              "restart the program.");
    // The conflict is found from the listing, before any transfer.
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"LIST /mod/modB"}));
    EXPECT_EQ(FolderNames(cache), (std::vector<std::string>{".lock"}));
    EXPECT_TRUE(CacheUnlocked());
    EXPECT_TRUE(record.Loaded.empty());
}

namespace {

// A failure on the way from the listing to the loaded library, and the message it gives.
struct TLoadFailure {
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    const char* Name;
    // A plain function pointer, so the lambdas below can't capture anything and get what they
    // change as arguments.
    void (*Arrange)(TFakeServerFiles& files, TFakeLibraries& libraries);
    const char* Message;
};

const TLoadFailure kLoadFailures[] = {
    {"ListingFails", [](TFakeServerFiles& f, TFakeLibraries&) { f.ListError = "VFS: нет связи."; },
     "VFS: нет связи."},
    {"TransferFails",
     [](TFakeServerFiles& f, TFakeLibraries&) { f.Contents.erase("/mod/modB\\modB"); },
     "VFS: no file \"/mod/modB\\modB\"."},
    {"LongerThanListed",
     [](TFakeServerFiles& f, TFakeLibraries&) { f.Contents["/mod/modB\\modB"] = kBeta + "!"; },
     "File \"/mod/modB\\modB\" is larger than expected."},
    {"DamagedOfTheListedSize",
     [](TFakeServerFiles& f, TFakeLibraries&) {
         // Twelve bytes, like the real modB, so the size limit lets them through. The case above
         // sends 13 against a limit of 12 and is stopped in the transfer.
         f.Contents["/mod/modB\\modB"] = std::string(kBeta.size(), 'x');
     },
     "Module \"modB\" is corrupt."},
    {"LoadingFails",
     [](TFakeServerFiles&, TFakeLibraries& l) {
         // The first Load raises this, after both libraries have reached the cache; the message
         // must come through unchanged.
         l.LoadError = "Ошибка при загрузке модуля \"modB\": сбой";
     },
     "Ошибка при загрузке модуля \"modB\": сбой"},
};

// GoogleTest finds this by argument lookup and prints the case's name instead of the raw bytes of
// the structure.
void PrintTo(const TLoadFailure& failure, std::ostream* os)
{
    *os << failure.Name;
}

class ModuleLoaderFailureTest : public ModuleLoaderTest,
                                public ::testing::WithParamInterface<TLoadFailure> {};

}  // namespace

TEST_P(ModuleLoaderFailureTest, LeavesTheCacheUnlockedWithNothingDamagedInIt)
{
    std::unique_ptr<TModuleLoader> loader = NewLoader();
    // Arranged after the loader is made, so the repository arrives intact and the failure strikes
    // during the query.
    GetParam().Arrange(files, *fakeLibraries);
    EXPECT_EQ(MessageOf([&] { registry.QueryClass("FakeBeta"); }), GetParam().Message);
    EXPECT_TRUE(CacheUnlocked());
    // modA may have been saved before modB failed, so libraries may remain, but whole. Any other
    // leftover is compared with modB's bytes and so shows up too.
    for (const std::string& name : FolderNames(cache)) {
        if (name != ".lock") {
            EXPECT_EQ(Cached(name), name == "modA.so" ? kAlpha : kBeta) << name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Failures, ModuleLoaderFailureTest, ::testing::ValuesIn(kLoadFailures),
                         [](const auto& p) { return std::string(p.param.Name); });

TEST_F(ModuleLoaderTest, NamesFromTheServerThatLeaveTheCacheAreRefusedBeforeAnyFileIsTouched)
{
    std::unique_ptr<TModuleLoader> loader = NewLoader();
    TakeCalls();
    // Covers parent paths, both kinds of separator, the two dot names and the empty name.
    for (const std::string bad : {"../modB", "mod/B", ".", "..", "mod\\B", ""}) {
        SCOPED_TRACE(bad);
        // As a class's module: not even listed.
        EXPECT_EQ(MessageOf([&] { loader->LoadModule(bad); }),
                  "Invalid module name \"" + bad + "\".");
        EXPECT_TRUE(TakeCalls().empty());
        // As an entry of the listing.
        files.Folders["/mod/modB"].back().Name = bad;
        // The good entries ahead of the bad one are not fetched either: the whole listing is
        // checked first.
        EXPECT_EQ(MessageOf([&] { registry.QueryClass("FakeBeta"); }),
                  "Invalid module name \"" + bad + "\".");
        EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"LIST /mod/modB"}));
        EXPECT_EQ(FolderNames(cache), (std::vector<std::string>{".lock"}));
        // Joined to the cache path, "../modB" would land beside ModCache, in cache/oxel, so that
        // folder is checked as well.
        EXPECT_TRUE(FolderNames(dir.File("cache/oxel")) == (std::vector<std::string>{"ModCache"}));
    }
    EXPECT_TRUE(record.Loaded.empty());
}

TEST_F(ModuleLoaderTest, CleaningKeepsOnlyLibrariesAndTheLockAndFollowsNoLink)
{
    fs::create_directories(cache + "/sub/deeper");
    fs::create_directories(dir.File("outside"));
    WriteFile(dir.File("outside/precious.so"), "keep");
    WriteFile(cache + "/modA.so", kAlpha);
    WriteFile(cache + "/.lock", "");
    WriteFile(cache + "/download.tmp", "half");
    WriteFile(cache + "/.ox-123456", "half");
    WriteFile(cache + "/sub/deeper/file.so", "x");
    // A recursive delete that followed this link would empty the outside folder.
    fs::create_symlink(dir.File("outside"), cache + "/sub/link");
    // The name ends in .so, yet it is removed, because a link is not a library of the cache.
    fs::create_symlink(dir.File("outside/precious.so"), cache + "/linked.so");
    fs::create_symlink(dir.File("outside"), cache + "/folder-link");
    std::unique_ptr<TModuleLoader> loader = NewLoader();
    EXPECT_EQ(FolderNames(cache), (std::vector<std::string>{".lock", "modA.so"}));
    EXPECT_EQ(FolderNames(dir.File("outside")), (std::vector<std::string>{"precious.so"}));
    EXPECT_EQ(ReadFile(dir.File("outside/precious.so")), "keep");
    EXPECT_TRUE(CacheUnlocked());
}

TEST_F(ModuleLoaderTest, ALaterLoaderCleansAgainButRegistersTheRepositoryOnce)
{
    // The loader is made and destroyed at once; what it registered stays with the state.
    NewLoader().reset();
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"GET /sys\\ClassRepository"}));
    const int classes = registry.GetCount();
    WriteFile(cache + "/left.tmp", "");
    std::unique_ptr<TModuleLoader> second = NewLoader();
    EXPECT_TRUE(TakeCalls().empty());
    EXPECT_EQ(registry.GetCount(), classes);
    EXPECT_EQ(FolderNames(cache), (std::vector<std::string>{".lock"}));
    // The provider works through whichever loader is current.
    registry.QueryClass("FakeAlpha");
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"LIST /mod/modA", "GET /mod/modA\\modA"}));
}

TEST_F(ModuleLoaderTest, OneLoaderAtATimeAndNoneMeansNoModule)
{
    std::unique_ptr<TModuleLoader> loader = NewLoader();
    EXPECT_EQ(MessageOf([&] { NewLoader(); }), "Only one instance of Module Loader is allowed.");
    // The refused second loader must not displace the first as the current one.
    EXPECT_EQ(ModuleLoader(), loader.get());
    loader.reset();
    EXPECT_EQ(ModuleLoader(), nullptr);
    // The repository's descriptor outlives the loader, so the query still reaches the provider,
    // which then finds no loader.
    EXPECT_EQ(MessageOf([&] { registry.QueryClass("FakeBeta"); }), "No module loader is present.");
}

TEST_F(ModuleLoaderTest, AProviderCallOffTheMainThreadIsAnInternalError)
{
    std::unique_ptr<TModuleLoader> loader = NewLoader();
    TakeCalls();
    std::string message;
    // The error is caught inside the thread, since an exception leaving the thread function would
    // end the program. The join makes the message readable afterwards.
    std::thread([&] {
        message = MessageOrAssertionOf([&] { registry.QueryClass("FakeBeta"); });
    }).join();
    EXPECT_EQ(message, "<assertion>");
    EXPECT_TRUE(TakeCalls().empty());
}

TEST_F(ModuleLoaderTest, TheSingleFileProgramsLoaderDoesNothing)
{
    // Must come before the loader is made, whose construction would otherwise fetch the repository
    // and create the cache.
    SetUsingPackages(false);
    std::unique_ptr<TModuleLoader> loader = NewLoader();
    EXPECT_EQ(ModuleLoader(), loader.get());
    EXPECT_TRUE(TakeCalls().empty());
    EXPECT_FALSE(fs::exists(cache));
    EXPECT_EQ(registry.GetCount(), 0);
    // Reset first, because the assignment below makes the new loader before it would release the
    // old one.
    loader.reset();
    // One after the other, as workspaces come and go.
    loader = NewLoader();
    EXPECT_TRUE(TakeCalls().empty());
}

TEST_F(ModuleLoaderTest, AConnectionThatDoesNotAuthenticateTheServerLoadsNoModule)
{
    TIdleTransmitter plain(false);
    EXPECT_EQ(MessageOf([&] { NewLoader(&plain); }),
              "Modules are loaded only from a server that the connection authenticates.");
    EXPECT_TRUE(TakeCalls().empty());
    // Not even the topmost cache folder is made, so the refusal comes before any work on disk.
    EXPECT_FALSE(fs::exists(dir.File("cache")));
    EXPECT_EQ(ModuleLoader(), nullptr);
}

TEST_F(ModuleLoaderTest, ACacheFolderThatCannotBeMadeIsReported)
{
    // A plain file takes the name of the path's first folder, so cache/oxel/ModCache can't be
    // created beneath it.
    WriteFile(dir.File("cache"), "a file where the folder goes");
    EXPECT_EQ(MessageOf([&] { NewLoader(); }),
              "Can't create module cache directory \"" + cache + "\".");
    EXPECT_EQ(ModuleLoader(), nullptr);
}

TEST_F(ModuleLoaderTest, ALoaderWaitsForAnotherProcessThatHoldsTheCacheLock)
{
    // The child opens the lock file without making its folder, so the folder must exist before the
    // fork.
    fs::create_directories(cache);
    const std::string lockFile = cache + "/.lock";
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-signal-safe calls here; the lock goes with the process.
        const int fd = ::open(lockFile.c_str(), O_CREAT | O_RDWR, 0600);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
            ::_exit(1);
        // Sent after the lock is taken, so the parent goes on knowing that it is held. The child
        // then keeps it for 0.3 seconds.
        ssize_t written = ::write(pipeFds[1], "L", 1);
        const timespec hold{0, 300 * 1000 * 1000};
        ::nanosleep(&hold, nullptr);
        // Process exit releases the lock, so whoever gets it next finds "R" already in the pipe.
        written += ::write(pipeFds[1], "R", 1);  // said before the lock is let go
        ::_exit(written == 2 ? 0 : 1);
    }
    ::close(pipeFds[1]);
    // Waits at most 10 seconds. If the child dies early, its end of the pipe closes, poll returns
    // and the read below gives 0 instead of 1.
    pollfd ready{pipeFds[0], POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 10000), 1);
    char said[2] = {};
    ASSERT_EQ(::read(pipeFds[0], said, 1), 1);
    EXPECT_EQ(said[0], 'L');
    // Holds just within the child's 0.3 seconds, so nothing slow belongs between the read and this
    // check.
    EXPECT_FALSE(CacheUnlocked());

    std::unique_ptr<TModuleLoader> loader = NewLoader();
    // The child let the lock go before the loader could take it.
    ::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    // Without blocking, a loader that had not waited would find the pipe empty and get -1 here,
    // instead of the test quietly waiting for "R".
    EXPECT_EQ(::read(pipeFds[0], said + 1, 1), 1);
    EXPECT_EQ(said[1], 'R');
    EXPECT_TRUE(fs::exists(lockFile)) << "the lock file is never deleted to take it";
    int status = 0;
    // Collects the child, whose exit code is 0 when both one-byte writes succeeded.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(pipeFds[0]);
}

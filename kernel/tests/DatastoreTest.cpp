/*
 * Checks how TDatastore turns an ini file into a data folder and database parameters, and how it
 * guards that folder with a lock. The tests write a small ini into a temporary folder, construct a
 * TDatastore from it and compare what the getters return. The lock test also needs a second
 * process: TryLockInChild runs the test program again with only DatastoreLockChild selected, hands
 * it the ini path through an environment variable and reads the answer from its output. The last
 * test installs a datastore for the whole process and removes it again.
 */
#include "kernel/Datastore.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tech/core/IniFile.h"
#include "tech/core/MiscUtils.h"
#include "kernel/tests/KernelTestSupport.h"
#include "tech/core/ProcessUtils.h"
#include "tech/core/Streams.h"
#include "testing/EnvOverride.h"

namespace {

std::string WriteIni(const TTempDir& dir, const std::string& text)
{
    const std::string name = dir.File("oxelMaster.ini");
    WriteTextFile(name, text);
    return name;
}

TEST(DatastoreTest, LocationGivenCompletesTheDatabaseSection)
{
    TTempDir dir;
    const std::string location = dir.File("data/store");
    // The configured path ends in a slash but the expected location does not, so joining
    // "/master.oxeldb" to it gives a single separator.
    const TDatastore ds(WriteIni(dir, "[Datastore]\nLocation=" + location +
                                          "/\n"
                                          "[Database]\nDBPassword=secret\nMinDiskFreeSpace=10\n"));
    EXPECT_EQ(ds.GetLocation(), location);
    struct stat st {};
    ASSERT_EQ(stat(location.c_str(), &st), 0) << "missing parents are created";
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // 077 masks the permission bits of group and others: mode 0700 gives 0, while 0755 would give
    // 055 and fail.
    EXPECT_EQ(st.st_mode & 077, 0u) << "the data folder is private";
    EXPECT_FALSE(ds.CustomDBPath());
    const std::vector<std::string> params = ds.DatabaseParams();
    EXPECT_EQ(ValueOfList(params, "DBPath"), location + "/master.oxeldb");
    EXPECT_EQ(ValueOfList(params, "DBUserName"), "OXEL");
    EXPECT_EQ(ValueOfList(params, "DBPassword"), "secret");
    EXPECT_EQ(ValueOfList(params, "MinDiskFreeSpace"), "10");
}

TEST(DatastoreTest, DatabasePathAndUserGiven)
{
    TTempDir dir;
    const TDatastore ds(WriteIni(dir, "[Datastore]\nLocation=" + dir.Path() +
                                          "\n[Database]\nDBPath=*/db/x.oxeldb\nDBUserName=ME\n"));
    EXPECT_TRUE(ds.CustomDBPath());
    // The entry already in the list must survive in front, and comparing the whole vector fixes
    // the order too. The "*" in DBPath is expected back unexpanded.
    std::vector<std::string> params{"First=1"};
    ds.GetDatabaseParams(params);
    EXPECT_EQ(params,
              (std::vector<std::string>{"First=1", "DBPath=*/db/x.oxeldb", "DBUserName=ME"}));
}

TEST(DatastoreTest, EmptyLocationIsThePerUserDataFolder)
{
    TTempDir dir;
    const std::string ini = WriteIni(dir, "[Database]\n");
    {
        TEnvOverride xdg("XDG_DATA_HOME", dir.File("xdg").c_str());
        EXPECT_EQ(TDatastore(ini).GetLocation(), dir.File("xdg") + "/oxel");
        EXPECT_TRUE(std::filesystem::is_directory(dir.File("xdg/oxel")));
    }
    {
        // A relative XDG_DATA_HOME is ignored, as the base directory rules say.
        TEnvOverride xdg("XDG_DATA_HOME", "relative/path");
        TEnvOverride home("HOME", dir.File("home").c_str());
        EXPECT_EQ(TDatastore(ini).GetLocation(), dir.File("home") + "/.local/share/oxel");
    }
    {
        TEnvOverride xdg("XDG_DATA_HOME", nullptr);
        TEnvOverride home("HOME", dir.File("home2").c_str());
        EXPECT_EQ(GetAppDataFolder(), dir.File("home2") + "/.local/share/oxel");
    }
}

TEST(DatastoreTest, StarIsTheProgramFolder)
{
    TTempDir dir;
    const TDatastore ds(WriteIni(dir, "[Datastore]\nLocation=*\n"));
    EXPECT_EQ(ds.GetLocation(), GetProgramFolder());
    EXPECT_EQ(GetProgramFolder() + "/" + ExtractFileName(GetProgramFileName()),
              GetProgramFileName());
}

constexpr char kChildIniVariable[] = "OX_DATASTORE_LOCK_CHILD_INI";

// What a second process gets when it tries the lock: "taken", "refused" or "failed". The
// test program runs itself again with only DatastoreLockChild selected.
std::string TryLockInChild(const std::string& ini)
{
    // Set before the child is started, because the child finds its ini only through this variable.
    TEnvOverride env(kChildIniVariable, ini.c_str());
    TFastMemoryStream input, output;
    const int code = ExecuteWithPipes(
        GetProgramFileName(), {"--gtest_filter=DatastoreLockChild.TryLock"}, input, output, 20000);
    const std::string text = output.ToString();
    // The child's output also holds the test framework's own lines, so the answer is searched for
    // behind its prefix: "lock-result:refused" anywhere in the text gives "refused".
    for (const char* answer : {"taken", "refused", "failed"})
        if (text.find(std::string("lock-result:") + answer) != std::string::npos)
            return answer;
    return "no answer (exit code " + std::to_string(code) + ")";
}

TEST(DatastoreLockChild, TryLock)
{
    const char* ini = std::getenv(kChildIniVariable);
    if (!ini)
        GTEST_SKIP() << "runs only as the second process of SecondProcessCannotTakeTheLock";
    // Stays "failed" when the constructor or TryLock throws, so the parent can tell an error from
    // a lock that was refused.
    std::string answer = "failed";
    try {
        TDatastore other(ini);
        answer = other.TryLock() ? "taken" : "refused";
    } catch (...) {}
    std::printf("lock-result:%s\n", answer.c_str());
    std::fflush(stdout);
}

TEST(DatastoreTest, SecondProcessCannotTakeTheLock)
{
    TTempDir dir;
    const std::string ini = WriteIni(dir, "[Datastore]\nLocation=" + dir.File("store") + "\n");
    TDatastore ds(ini);
    // Written after ds is constructed, since the fresh temporary folder has no store folder before
    // that. A leftover lock file must not count as a held lock.
    WriteTextFile(dir.File("store/.lock"), "left by an earlier run");

    ASSERT_TRUE(ds.TryLock());
    EXPECT_TRUE(ds.Locked());
    EXPECT_EQ(TryLockInChild(ini), "refused");
    // The lock file is never deleted or truncated to take it.
    EXPECT_EQ(ReadTextFile(dir.File("store/.lock")), "left by an earlier run");

    ds.Unlock();
    EXPECT_FALSE(ds.Locked());
    EXPECT_EQ(TryLockInChild(ini), "taken");
    // Taking it again after the other process ended.
    EXPECT_TRUE(ds.TryLock());
    // Asking again while this object holds the lock is a programming error, reported by an
    // exception and not by false.
    EXPECT_THROW(ds.TryLock(), EAssertionFailed);
}

TEST(DatastoreTest, InstalledDatastoreServesTheProcess)
{
    TTempDir dir;
    const std::string ini = WriteIni(dir, "[Datastore]\nLocation=" + dir.File("s") + "\n");
    SetDatastore(std::make_unique<TDatastore>(ini));
    EXPECT_EQ(Datastore().GetLocation(), dir.File("s"));
    EXPECT_EQ(Datastore().ConfigFileName(), ini);
    // Clears the process-wide datastore, so that later tests in this process don't find one whose
    // temporary folder is gone.
    SetDatastore(nullptr);
}

}  // namespace

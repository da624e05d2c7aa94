// The root of the engine's configuration that the program's engine starts from: the machine's,
// its server mode Super.

#include "tech/db/DBEngineRoot.h"

#include "tech/core/FileUtils.h"
#include "tech/db/DBError.h"
#include "testing/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string Read(const std::string& file)
{
    return ReadFileAtMost(file, 65536, "too large");
}

class EngineRootTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directory(machine);
        fs::create_directory(machine + "/plugins");
        std::ofstream(machine + "/firebird.conf") << "ServerMode = Classic\n";
        std::ofstream(machine + "/databases.conf") << "";
        fs::create_directory(parent, dir.Path());
        fs::permissions(parent, fs::perms::owner_all, fs::perm_options::replace);
    }

    TTempDir dir;
    const std::string machine = dir.File("machine");
    const std::string parent = dir.File("locks");
};

// The program's firebird.conf names Super before the machine's, whose every other file and
// folder the root links; the root follows the machine's as it changes.
TEST_F(EngineRootTest, TheMachinesConfigurationWithTheServerModeSuperFirst)
{
    const std::string root = MakeEngineRoot(machine, parent);
    EXPECT_EQ(fs::path(root).parent_path(), fs::path(parent));
    const std::string config = Read(root + "/firebird.conf");
    const size_t super = config.find("\nServerMode = Super\n");
    const size_t include = config.find("\ninclude " + machine + "/firebird.conf\n");
    ASSERT_NE(super, std::string::npos) << config;
    ASSERT_NE(include, std::string::npos) << config;
    EXPECT_LT(super, include) << "the engine takes a setting's first value";
    EXPECT_EQ(fs::read_symlink(root + "/plugins"), fs::path(machine + "/plugins"));
    EXPECT_EQ(fs::read_symlink(root + "/databases.conf"), fs::path(machine + "/databases.conf"));
    EXPECT_FALSE(fs::is_symlink(root + "/firebird.conf"));
    struct stat st {};
    ASSERT_EQ(::stat(root.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The machine's root changes: a file comes, one goes, one names another target.
    std::ofstream(machine + "/fbtrace.conf") << "";
    fs::remove(machine + "/databases.conf");
    fs::remove(machine + "/plugins");
    fs::create_directory(dir.File("elsewhere"));
    fs::create_directory_symlink(dir.File("elsewhere"), machine + "/plugins");
    EXPECT_EQ(MakeEngineRoot(machine, parent), root);
    EXPECT_TRUE(fs::is_symlink(root + "/fbtrace.conf"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root + "/databases.conf")));
    EXPECT_EQ(fs::canonical(root + "/plugins"), fs::canonical(dir.File("elsewhere")));
    EXPECT_EQ(Read(root + "/firebird.conf"), config);
    for (const auto& entry : fs::directory_iterator(root))
        EXPECT_NE(entry.path().filename().string()[0], '.') << "left behind: " << entry.path();
}

// A machine's root without a firebird.conf it may read, or none found at all, leaves the
// engine's defaults; each machine root has a folder of its own.
TEST_F(EngineRootTest, WithoutTheMachinesFileTheDefaults)
{
    const std::string full = MakeEngineRoot(machine, parent);
    fs::remove(machine + "/firebird.conf");
    const std::string bare = MakeEngineRoot(machine, parent);
    EXPECT_EQ(bare, full);
    EXPECT_EQ(Read(bare + "/firebird.conf").find("include"), std::string::npos);
    EXPECT_EQ(Read(bare + "/firebird.conf"), EngineRootConfig(""));
    const std::string none = MakeEngineRoot("", parent);
    EXPECT_NE(none, full);
    EXPECT_EQ(Read(none + "/firebird.conf"), EngineRootConfig(""));
    EXPECT_NE(EngineRootConfig("").find("\nServerMode = Super\n"), std::string::npos);
}

// A root folder others may enter is not taken (the engine would read what they put there).
TEST_F(EngineRootTest, ARootFolderOthersMayEnterIsNotTaken)
{
    const std::string made = MakeEngineRoot(machine, parent);
    fs::permissions(made, fs::perms::all, fs::perm_options::replace);
    EXPECT_THROW(MakeEngineRoot(machine, parent), EDatabaseError);
}

}  // namespace

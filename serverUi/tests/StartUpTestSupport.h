#pragma once
// A data folder with a copy of the template and the program's default configuration naming
// it, for the start-up's tests in this process and in the program's own.

#include <cstdlib>
#include <filesystem>
#include <string>

#include "kernel/tests/KernelTestSupport.h"
#include "server/SeedContent.h"
#include "tech/core/Exceptions.h"
#include "tech/core/IniFile.h"
#include "tech/storm/tests/StormTestClient.h"
#include "testing/TempDir.h"

// The database engine of this process keeps its lock files in one folder for the life of the
// process; the tests' runtime folders come and go.
inline void KeepEngineLocksForTheProcess()
{
    static const TTempDir locks;
    ::setenv("FIREBIRD_LOCK", locks.Path().c_str(), 0);
}

// What the build chose as the seeded accounts' passwords.
inline std::string SeedPassword(const char* account)
{
    return TIniFile::FromText("[Seed]\n" + ReadTextFile(OX_SEED_SETTINGS_FILE))
        .ReadString("Seed", account, "");
}

// The default configuration with the data folder and the node's password put in, extra lines
// added to its section "[Logon]" and the TCP receiver on the port given, by default a free one
// (the usual port may be held by another test or the machine's own server).
inline std::string MasterConfiguration(const std::string& store, const std::string& logonLines = {},
                                       uint16_t port = PickFreePort())
{
    std::string text = DefaultConfiguration();
    const auto replace = [&](const std::string& from, const std::string& to) {
        text.replace(text.find(from), from.size(), to);
    };
    replace("\nLocation=\n", "\nLocation=" + store + "\n");
    replace("\nPassword=\n", "\nPassword=" + SeedPassword("NodePassword") + "\n");
    replace("[Logon]\n", "[Logon]\n" + logonLines);
    const size_t portAt = text.find("\nPort=");
    text.replace(portAt, text.find('\n', portAt + 1) - portAt, Format("\nPort=%d", port));
    return text;
}

class TMasterPlace {
public:
    TMasterPlace() { std::filesystem::create_directory(Store()); }

    std::string Store() const { return dir.File("store"); }
    std::string Database() const { return Store() + "/master.oxeldb"; }
    std::string RunIndicator() const { return Store() + "/.run"; }
    // Writes the configuration with the template's copy in place; returns its file.
    std::string Configure(const std::string& text)
    {
        if (!std::filesystem::exists(Database()))
            std::filesystem::copy_file(OX_SERVER_TEMPLATE_FILE, Database());
        const std::string file = dir.File("oxelMaster.ini");
        WriteTextFile(file, text);
        std::filesystem::permissions(file, std::filesystem::perms::owner_read |
                                               std::filesystem::perms::owner_write);
        return file;
    }

    TTempDir dir;
};

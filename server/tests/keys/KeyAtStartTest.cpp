// The program started directly, as a service manager starts it, with the TCP receiver linked:
// a configuration without a key gets one as the setup step makes it (the public half reported,
// the file its owner's alone) and the receiver serves with it; later starts keep it, and a
// key that others may read stops the start.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kernel/Datastore.h"
#include "kernel/tests/KernelTestSupport.h"
#include "server/Host.h"
#include "tech/core/Event.h"
#include "tech/core/IniFile.h"
#include "tech/storm/NetReceiver.h"
#include "tech/storm/tests/StormTestClient.h"
#include "testing/TempDir.h"

namespace {

namespace fs = std::filesystem;

class KeyAtStartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Naming the class keeps the receiver's library, which registers it.
        (void)TNetReceiver::StaticClass();
        fs::create_directories(Store());
        WriteTextFile(config, "[Datastore]\nLocation=" + Store() +
                                  "\n[Subsystems]\nKernel=1\n[NetReceiver]\nPort=" +
                                  std::to_string(port) + "\n");
        // Without a key in it the file may be anybody's to read; the key makes it private.
        fs::permissions(config, fs::perms::owner_read | fs::perms::owner_write |
                                    fs::perms::group_read | fs::perms::others_read);
    }

    std::string Store() const { return dir.File("store"); }

    // Starts the host; onStarted runs while the server serves, then the host stops.
    int Run(std::vector<std::string>& reports, const std::function<void()>& onStarted = {})
    {
        TEvent stop(true, false);
        THostOptions options;
        options.ConfigFileName = config;
        options.StopEvent = &stop;
        options.Report = [&](const std::string& text) { reports.push_back(text); };
        options.OnStarted = [&](TServer&) {
            if (onStarted)
                onStarted();
            stop.SetEvent();
        };
        return RunServerHost(options);
    }

    TTempDir dir;
    const std::string config = dir.File("oxelMaster.ini");
    const uint16_t port = PickFreePort();
};

// The value after "name=" up to the next comma, or up to the final full stop.
std::string ReportedItem(const std::string& text, const std::string& name)
{
    const size_t at = text.find(name + "=");
    if (at == std::string::npos)
        return {};
    const size_t from = at + name.size() + 1;
    size_t end = text.find(',', from);
    if (end == std::string::npos)
        end = text.size() - 1;
    return text.substr(from, end - from);
}

TEST_F(KeyAtStartTest, TheFirstStartMakesTheKeyAndServesWithIt)
{
    std::vector<std::string> reports;
    std::string handshake = "not tried";
    TStormKeyText reported;
    ASSERT_EQ(Run(reports,
                  [&] {
                      for (const std::string& text : reports)
                          if (text.find("Key.N=") != std::string::npos) {
                              reported.N = ReportedItem(text, "Key.N");
                              reported.E = ReportedItem(text, "Key.E");
                          }
                      try {
                          // The client trusts only the reported public key.
                          TStormTestClient client(reported);
                          client.Handshake(port);
                          handshake = "ok";
                      } catch (const std::exception& e) {
                          handshake = e.what();
                      }
                  }),
              0)
        << ::testing::PrintToString(reports);
    EXPECT_EQ(handshake, "ok");
    EXPECT_EQ(fs::status(config).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    const std::string text = ReadTextFile(config);
    const TIniFile ini = TIniFile::FromText(text);
    EXPECT_EQ(ini.ReadString("NetReceiver", "Port", ""), std::to_string(port));
    EXPECT_EQ(ini.ReadString("Datastore", "Location", ""), Store());
    for (const char* item : {"Key.P", "Key.Q", "Key.DP", "Key.DQ", "Key.C"}) {
        const std::string value = ini.ReadString("NetReceiver", item, "");
        ASSERT_GT(value.size(), 100u) << item;
        for (const std::string& report : reports)
            EXPECT_EQ(report.find(value.substr(0, 40)), std::string::npos) << item;
    }

    // The next start keeps the key and reports none.
    reports.clear();
    EXPECT_EQ(Run(reports), 0);
    EXPECT_EQ(ReadTextFile(config), text);
    for (const std::string& report : reports)
        EXPECT_EQ(report.find("Key.N="), std::string::npos) << report;

    // Opened to others, the key stops the start, which names the file.
    fs::permissions(config, fs::perms::group_read, fs::perm_options::add);
    reports.clear();
    EXPECT_EQ(Run(reports), 1);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().rfind("Server init error: Файл настроек \"" + config + "\"", 0), 0u)
        << reports.back();
    EXPECT_EQ(ReadTextFile(config), text);
}

// A workstation runs no subsystem: it opens no port (the server on the same machine holds it),
// makes no key and keeps no database.
TEST_F(KeyAtStartTest, AWorkstationOpensNoPortAndMakesNoKey)
{
    const THeldPort server;
    const std::string text = "[Datastore]\nLocation=" + Store() +
                             "\n[Logon]\nKernelAddress=127.0.0.1:" + std::to_string(server.Port()) +
                             "\n[NetReceiver]\nPort=" + std::to_string(server.Port()) + "\n";
    WriteTextFile(config, text);
    std::vector<std::string> reports;
    EXPECT_EQ(Run(reports), 0) << ::testing::PrintToString(reports);
    EXPECT_EQ(ReadTextFile(config), text);
    for (const std::string& report : reports)
        EXPECT_EQ(report.find("Key.N="), std::string::npos) << report;
    EXPECT_FALSE(fs::exists(Store() + "/" + kDatabaseFileName));
}

}  // namespace

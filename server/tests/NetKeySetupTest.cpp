// The run command's setup: a configuration without the TCP receiver's key gets a new one, in a
// file only its owner reads, and the private key is never reported.

#include "server/NetKeySetup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>

#include "kernel/tests/KernelTestSupport.h"
#include "server/Host.h"
#include "server/SeedContent.h"
#include "tech/core/IniFile.h"
#include "tech/core/NumUtils.h"
#include "tech/crypt/CryptUtils.h"
#include "testing/EnvOverride.h"
#include "testing/ExceptionMessage.h"
#include "testing/TempDir.h"

namespace {

std::filesystem::perms Mode(const std::string& file)
{
    return std::filesystem::status(file).permissions() & std::filesystem::perms::all;
}

constexpr auto kOwnerOnly =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

// A command line's words as a shell splits a line without quotes.
std::vector<std::string> SplitWords(const std::string& line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

}  // namespace

TEST(NetKeySetup, SetIniValueReplacesOrAddsOnlyItsLine)
{
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"", "[NetReceiver]\nPort=1\n"},
        {"[A]\nx=1\n", "[A]\nx=1\n\n[NetReceiver]\nPort=1\n"},
        {"[NetReceiver]\nPort=5\n[B]\nPort=7\n", "[NetReceiver]\nPort=1\n[B]\nPort=7\n"},
        {"[netreceiver]\n port = 5\n", "[netreceiver]\nPort=1\n"},
        {"[NetReceiver]\nMaxConnections=2\n\n[B]\n",
         "[NetReceiver]\nMaxConnections=2\nPort=1\n\n[B]\n"},
        {"[NetReceiver]\n; Port=9\n", "[NetReceiver]\n; Port=9\nPort=1\n"},
        {"[B]\nPort=7", "[B]\nPort=7\n\n[NetReceiver]\nPort=1\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SetIniValue(c.text, "NetReceiver", "Port", "1"), c.expected) << c.text;
}

TEST(NetKeySetup, AMissingKeyIsMadeOnceIntoAnOwnerOnlyFile)
{
    TTempDir dir;
    const std::string file = dir.File("oxelMaster.ini");
    std::string reported;
    const auto report = [&](const std::string& text) { reported += text + "\n"; };

    ASSERT_TRUE(EnsureNetReceiverKey(file, DefaultConfiguration(), report));
    EXPECT_EQ(Mode(file), kOwnerOnly);
    const std::string text = ReadTextFile(file);
    const TIniFile ini = TIniFile::FromText(text);
    EXPECT_EQ(ini.ReadString("NetReceiver", "Port", ""), std::to_string(kDefaultNetReceiverPort));
    EXPECT_EQ(ini.ReadString("Node", "NodeName", ""), kDefaultNodeName) << "defaults kept";
    {
        TMPPoolScope pool;
        TIFPrivateKey key;
        ParseRSAPrivateKey(ini.ReadString("NetReceiver", "Key.P", ""),
                           ini.ReadString("NetReceiver", "Key.Q", ""),
                           ini.ReadString("NetReceiver", "Key.DP", ""),
                           ini.ReadString("NetReceiver", "Key.DQ", ""),
                           ini.ReadString("NetReceiver", "Key.C", ""), key);
        EXPECT_EQ(IFPrivateKeyBits(key), 2048u);
        DisposeIFPrivateKey(key);
    }
    // The public half is reported, no private item ever is.
    EXPECT_NE(reported.find("Key.N="), std::string::npos);
    for (const char* item : {"Key.P", "Key.Q", "Key.DP", "Key.DQ", "Key.C"}) {
        const std::string value = ini.ReadString("NetReceiver", item, "");
        ASSERT_GT(value.size(), 100u);
        EXPECT_EQ(reported.find(value.substr(0, 40)), std::string::npos) << item;
    }

    reported.clear();
    EXPECT_FALSE(EnsureNetReceiverKey(file, DefaultConfiguration(), report));
    EXPECT_EQ(ReadTextFile(file), text) << "an existing key is kept";
    EXPECT_EQ(reported, "");
}

TEST(NetKeySetup, AnExistingConfigurationKeepsItsLinesAndBecomesOwnerOnly)
{
    TTempDir dir;
    const std::string file = dir.File("own.ini");
    WriteTextFile(file, "[NetReceiver]\nPort=4000\n; mine\n[Hub]\nRequestTimeout=5\n");
    std::filesystem::permissions(
        file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read | std::filesystem::perms::others_read);
    ASSERT_TRUE(EnsureNetReceiverKey(file, DefaultConfiguration(), [](const std::string&) {}));
    EXPECT_EQ(Mode(file), kOwnerOnly);
    const TIniFile ini(file);
    EXPECT_EQ(ini.ReadString("NetReceiver", "Port", ""), "4000");
    EXPECT_EQ(ini.ReadString("Hub", "RequestTimeout", ""), "5");
    EXPECT_FALSE(ini.ReadString("NetReceiver", "Key.C", "").empty());
    EXPECT_NE(ReadTextFile(file).find("; mine\n"), std::string::npos);
}

// As secure shells hold their keys: a file of our own is its owner's alone; one that somebody
// else owns and shares with a group (an administrator's configuration read by the service's
// account) keeps that group, and nobody else may reach either.
TEST(NetKeySetup, AKeyFileIsItsOwnersOrSharedWithAGroupByAnother)
{
    const struct {
        unsigned mode;
        bool ours;
        unsigned exposed;
    } cases[] = {
        {0600, true, 0},   {0400, true, 0},   {0700, true, 0},   {04600, true, 0},
        {0640, true, 040}, {0620, true, 020}, {0604, true, 04},  {0666, true, 066},
        {0640, false, 0},  {0660, false, 0},  {0644, false, 04}, {0602, false, 02},
        {0777, false, 07},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExposedKeyFileBits(c.mode, c.ours), c.exposed) << std::oct << c.mode << c.ours;
}

// A key in a file that others may reach stops the start, with the file named; the setup step
// closes the file and says so, and keeps the key.
TEST(NetKeySetup, AKeyOthersMayReachStopsTheStartUntilTheSetupClosesTheFile)
{
    TTempDir dir;
    const std::string file = dir.File("oxelMaster.ini");
    ASSERT_TRUE(EnsureNetReceiverKey(file, DefaultConfiguration(), [](const std::string&) {}));
    const std::string text = ReadTextFile(file);
    EXPECT_EQ(MessageOf([&] { CheckNetReceiverKeyFile(file); }), "<no exception>");
    using std::filesystem::perms;
    for (const perms opened : {perms::group_read, perms::others_read, perms::group_write}) {
        std::filesystem::permissions(file, kOwnerOnly | opened);
        const std::string mode = Format("%04o", static_cast<unsigned>(Mode(file)));
        EXPECT_EQ(MessageOf([&] { CheckNetReceiverKeyFile(file); }),
                  "Файл настроек \"" + file +
                      "\" хранит закрытый ключ сервера и доступен другим пользователям (права " +
                      mode +
                      "). Оставьте доступ к нему только владельцу (chmod 600) или выполните "
                      "программу с ключом -setup.");
    }

    THostOptions options;
    options.ConfigFileName = file;
    std::vector<std::string> reported;
    options.Report = [&](const std::string& line) { reported.push_back(line); };
    EXPECT_EQ(RunServerSetup(options), 0);
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.front(),
              "Файл настроек \"" + file + "\" закрыт от других пользователей (права 0600).");
    EXPECT_EQ(Mode(file), kOwnerOnly);
    EXPECT_EQ(ReadTextFile(file), text);
    EXPECT_EQ(MessageOf([&] { CheckNetReceiverKeyFile(file); }), "<no exception>");
    reported.clear();
    EXPECT_EQ(RunServerSetup(options), 0);
    for (const std::string& line : reported)
        EXPECT_EQ(line.find("закрыт от других"), std::string::npos) << line;

    // Without a key, or without a file, there is nothing to keep from others.
    const std::string plain = dir.File("plain.ini");
    WriteTextFile(plain, "[NetReceiver]\nPort=1\n");
    std::filesystem::permissions(plain, kOwnerOnly | perms::group_read | perms::others_read);
    EXPECT_EQ(MessageOf([&] { CheckNetReceiverKeyFile(plain); }), "<no exception>");
    EXPECT_EQ(MessageOf([&] { CheckNetReceiverKeyFile(dir.File("none.ini")); }), "<no exception>");
}

TEST(NetKeySetup, TheSetupStepWritesTheDefaultsWithAKey)
{
    TTempDir dir;
    const std::string file = dir.File("setup.ini");
    THostOptions options;
    options.ConfigFileName = file;
    std::string reported;
    options.Report = [&](const std::string& text) { reported += text; };
    // A given file that is missing is not written by ResolveConfigFile: the setup starts
    // from the defaults itself.
    EXPECT_EQ(RunServerSetup(options), 0) << reported;
    EXPECT_EQ(Mode(file), kOwnerOnly);
    EXPECT_FALSE(TIniFile(file).ReadString("NetReceiver", "Key.P", "").empty());
    EXPECT_EQ(RunServerSetup(options), 0);
}

// Every setup run, not only the one that makes the key, tells a new site how to log on first
// and what a workstation's configuration needs, as lines the INI reader takes as they stand.
// The setup step on a file of a throw-away folder, with what it reports.
struct TSetupRun {
    TSetupRun()
    {
        options.ConfigFileName = file;
        options.Report = [this](const std::string& text) { reported.push_back(text); };
    }
    int Run() { return RunServerSetup(options); }

    TTempDir dir;
    const std::string file = dir.File("setup.ini");
    THostOptions options;
    std::vector<std::string> reported;
};

TEST(NetKeySetup, EverySetupRunPrintsTheFirstLogonAndAWorkstationsLines)
{
    TSetupRun setup;
    std::vector<std::string>& reported = setup.reported;
    ASSERT_EQ(setup.Run(), 0) << ::testing::PrintToString(reported);
    // The key's report names the public half as "Key.N=<n>, Key.E=<e>.".
    std::string made;
    for (const std::string& line : reported)
        if (line.rfind("Для сервера создан ключ", 0) == 0)
            made = line;
    ASSERT_FALSE(made.empty()) << ::testing::PrintToString(reported);
    const size_t n = made.find("Key.N=") + 6, e = made.find("Key.E=") + 6;
    const std::string keyN = made.substr(n, made.find(',', n) - n);
    const std::string keyE = made.substr(e, made.size() - 1 - e);

    for (int run = 0; run < 2; ++run) {
        if (run == 1) {
            reported.clear();
            ASSERT_EQ(setup.Run(), 0);
        }
        ASSERT_GE(reported.size(), 4u) << run;
        const std::string& logon = reported[reported.size() - 4];
        for (const char* part : {"\"Супервизор\"", "\"Администраторы\"", "\"Сменить пароль...\""})
            EXPECT_NE(logon.find(part), std::string::npos) << part << " in " << logon;
        // Where teachers' accounts go, by the window that makes them.
        const std::string& teachers = reported[reported.size() - 3];
        for (const char* part : {"\"Преподаватели\"", "\"Пользователи и группы\""})
            EXPECT_NE(teachers.find(part), std::string::npos) << part << " in " << teachers;
        // The workstation's setup as one line to copy, which the workstation's setup takes.
        const std::string& command = reported[reported.size() - 2];
        const std::string copied = command.substr(command.rfind('\n') + 1);
        ASSERT_EQ(copied.rfind(std::string(kRunCommand) + " -workstation=", 0), 0u) << command;
        const std::optional<TWorkstationServer> server =
            WorkstationSwitches(SplitWords(copied.substr(std::strlen(kRunCommand) + 1)));
        ASSERT_TRUE(server.has_value());
        EXPECT_EQ(server->Address.substr(server->Address.find(':')), ":17310");
        EXPECT_EQ(server->KeyN, keyN);
        EXPECT_EQ(server->KeyE, keyE);
        // The file is named as it is, not by a folder it may not be in.
        EXPECT_NE(reported.back().find("\"" + setup.file + "\""), std::string::npos)
            << reported.back();
        EXPECT_EQ(reported.back().find("~/"), std::string::npos) << reported.back();
        const TIniFile workstation = TIniFile::FromText(reported.back());
        for (const char* subsystem : {"Kernel", "LogonProxy", "Node"})
            EXPECT_EQ(workstation.ReadString("Subsystems", subsystem, ""), "0") << subsystem;
        const std::string address = workstation.ReadString("Logon", "KernelAddress", "");
        EXPECT_EQ(address.substr(address.find(':')), ":17310") << address;
        EXPECT_EQ(workstation.ReadString("Connection", "Key.N", ""), keyN) << run;
        EXPECT_EQ(workstation.ReadString("Connection", "Key.E", ""), keyE) << run;
    }
}

// "-setup -port=N" moves the receiver's port, and the workstation's lines follow it; a port
// that is not one leaves the file as it was.
TEST(NetKeySetup, TheSetupSetsThePortItIsGiven)
{
    TSetupRun setup;
    std::vector<std::string>& reported = setup.reported;
    setup.options.CommandLine = {"-setup", "-port=17400"};
    ASSERT_EQ(setup.Run(), 0) << ::testing::PrintToString(reported);
    EXPECT_EQ(TIniFile(setup.file).ReadString("NetReceiver", "Port", ""), "17400");
    const std::string address =
        TIniFile::FromText(reported.back()).ReadString("Logon", "KernelAddress", "");
    EXPECT_EQ(address.substr(address.find(':') + 1), "17400");

    const std::string text = ReadTextFile(setup.file);
    for (const char* port : {"0", "65536", "17400x", "", "-1", "99999999999"}) {
        reported.clear();
        setup.options.CommandLine = {"-setup", std::string("-port=") + port};
        EXPECT_EQ(setup.Run(), 1) << port;
        ASSERT_EQ(reported.size(), 1u) << port;
        EXPECT_EQ(reported[0], std::string("Ошибочный номер порта: \"") + port +
                                   "\". Требуется целое число от 1 до 65535.");
        EXPECT_EQ(ReadTextFile(setup.file), text) << port;
    }
}

// The workstation's lines name the server by an address of this machine that is not a loopback
// one; with several, the text lists them all, since only the site knows which one the
// workstations reach.
TEST(NetKeySetup, TheWorkstationsLinesNameEveryCandidateAddress)
{
    const uint32_t loopback = ParseIPAddress("127.0.0.1"), lan = ParseIPAddress("192.168.1.5"),
                   other = ParseIPAddress("10.0.0.3");
    const struct {
        std::vector<uint32_t> local;
        std::string kernelAddress;
        std::string listed;  // the addresses' note, "" when there is none
    } cases[] = {
        {{}, "127.0.0.1:17310", ""},
        {{loopback}, "127.0.0.1:17310", ""},
        {{loopback, lan}, "192.168.1.5:17310", ""},
        {{lan, loopback, other}, "192.168.1.5:17310", "(192.168.1.5, 10.0.0.3)"},
    };
    TSetupRun setup;
    ASSERT_EQ(setup.Run(), 0) << ::testing::PrintToString(setup.reported);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kernelAddress + " " + c.listed);
        std::vector<std::string> reported;
        ReportFirstSteps(
            setup.file, [&](const std::string& text) { reported.push_back(text); }, c.local);
        ASSERT_GE(reported.size(), 2u);
        const std::string& block = reported.back();
        EXPECT_EQ(TIniFile::FromText(block).ReadString("Logon", "KernelAddress", ""),
                  c.kernelAddress);
        const std::string& command = reported[reported.size() - 2];
        EXPECT_NE(command.find(" -workstation=" + c.kernelAddress + " -key="), std::string::npos)
            << command;
        const size_t note = command.find("несколько адресов");
        EXPECT_EQ(note != std::string::npos, !c.listed.empty()) << command;
        if (!c.listed.empty()) {
            EXPECT_NE(command.find(c.listed, note), std::string::npos) << command;
        }
    }
}

// A workstation's configuration serves nobody: its setup makes no key and writes nothing, and
// says which server the program works with and where the lines it lacks come from.
TEST(NetKeySetup, AWorkstationsSetupNamesItsServerAndMakesNoKey)
{
    const std::string serves = "[Subsystems]\nKernel=0\nLogonProxy=0\nNode=0\n";
    const std::string key = "[Connection]\nKey.N=abc\nKey.E=3\n";
    const struct {
        std::string what;
        std::string text;
        std::string server;  // "" when the setup says none is named
        bool hint;           // whether it says where the missing lines come from
    } cases[] = {
        {"complete", serves + "[Logon]\nKernelAddress=10.1.2.3:17310\n" + key, "10.1.2.3:17310",
         false},
        {"no key", serves + "[Logon]\nKernelAddress=10.1.2.3:17310\n", "10.1.2.3:17310", true},
        {"no server", serves + key, "", true},
        {"the program's own server", serves + "[Logon]\nKernelAddress=*\n" + key, "", true},
        {"no subsystems section", "[Logon]\nKernelAddress=10.1.2.3:17310\n" + key, "10.1.2.3:17310",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TSetupRun setup;
        WriteTextFile(setup.file, c.text);
        std::filesystem::permissions(setup.file, kOwnerOnly);
        ASSERT_EQ(setup.Run(), 0) << ::testing::PrintToString(setup.reported);
        EXPECT_EQ(ReadTextFile(setup.file), c.text);
        ASSERT_EQ(setup.reported.size(), c.hint ? 2u : 1u)
            << ::testing::PrintToString(setup.reported);
        const std::string& said = setup.reported[0];
        EXPECT_EQ(said.rfind("Рабочее место: ", 0), 0u) << said;
        EXPECT_NE(said.find("\"" + setup.file + "\""), std::string::npos) << said;
        EXPECT_NE(said.find(c.server.empty() ? std::string("сервер не указан")
                                             : "с сервером \"" + c.server + "\""),
                  std::string::npos)
            << said;
        if (c.hint) {
            EXPECT_NE(setup.reported[1].find("\"-setup\" на сервере"), std::string::npos)
                << setup.reported[1];
        }
        for (const std::string& line : setup.reported)
            EXPECT_EQ(line.find("Супервизор"), std::string::npos) << line;
    }
}

TEST(NetKeySetup, RemoveIniValueTakesOnlyTheKeysLinesOfItsSection)
{
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"", ""},
        {"[A]\nKey.P=1\n", "[A]\nKey.P=1\n"},
        {"[NetReceiver]\nPort=1\nKey.P=5\n[B]\nKey.P=7\n", "[NetReceiver]\nPort=1\n[B]\nKey.P=7\n"},
        {"[netreceiver]\n key.p = 5\n; Key.P=9\n", "[netreceiver]\n; Key.P=9\n"},
        {"[NetReceiver]\nKey.P=1\n[A]\nx=1\n[NetReceiver]\nKey.P=2\nKey.PP=3",
         "[NetReceiver]\n[A]\nx=1\n[NetReceiver]\nKey.PP=3\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RemoveIniValue(c.text, "NetReceiver", "Key.P"), c.expected) << c.text;
}

namespace {

// Another server's key, as its setup prints it, with an address of the school's network.
TWorkstationServer AnotherServer(const TTempDir& dir)
{
    const std::string file = dir.File("another-server.ini");
    EnsureNetReceiverKey(file, DefaultConfiguration(), [](const std::string&) {});
    const std::vector<std::string> lines = NetReceiverPublicKeyLines(file);
    return {"10.1.2.3:17310", lines[0].substr(6), lines[1].substr(6)};
}

std::vector<std::string> SetupLine(const TWorkstationServer& server)
{
    std::vector<std::string> words = SplitWords(WorkstationSwitchesText(server));
    words.insert(words.begin(), "-setup");
    return words;
}

bool HoldsAPrivateKeyItem(const std::string& file)
{
    const TIniFile ini(file);
    for (const char* item : {"Key.P", "Key.Q", "Key.DP", "Key.DQ", "Key.C"})
        if (ini.ValueExists("NetReceiver", item))
            return true;
    return false;
}

}  // namespace

// A workstation's switches that are missing, mistyped or wrong stop the setup with what is
// expected, before anything is written: a server's file keeps its key, a workstation's its
// server, and a new site gets no file at all (neither a server's nor a half-made one).
TEST(NetKeySetup, BadWorkstationSwitchesChangeNothing)
{
    TTempDir dir;
    const TWorkstationServer good = AnotherServer(dir);
    const std::string key = "-key=" + good.KeyN + "," + good.KeyE;
    const std::string at = "-workstation=" + good.Address;
    const std::string both = "Рабочему месту нужны оба ключа: ";
    const std::string address = "Ошибочный адрес сервера: \"";
    const std::string badKey = "Ошибочный открытый ключ сервера в -key: ";
    const std::string unknown = "Настройка (\"-setup\") не знает аргумента \"";
    const struct {
        std::vector<std::string> line;
        std::string said;  // the start of the one line reported
    } cases[] = {
        {{"-setup", at}, both},
        {{"-setup", key}, both},
        {{"-setup", "-workstation", key}, unknown + "-workstation\""},
        {{"-setup", at, "-key"}, unknown + "-key\""},
        {{"-setup", "-workstaion=" + good.Address, key}, unknown + "-workstaion="},
        {{"-setup", good.Address}, unknown + good.Address + "\""},
        {{"-setup", "-port"}, unknown + "-port\""},
        {{"-setup", "-port=17400", at, key}, "Ключ -port задаёт порт сервера на нём самом"},
        {{"-setup", "-workstation=", key}, address + "\". Требуется адрес IPv4 и порт"},
        {{"-setup", "-workstation=server.school:17310", key}, address + "server.school:17310\""},
        {{"-setup", "-workstation=10.1.2.3", key}, address + "10.1.2.3\""},
        {{"-setup", "-workstation=10.1.2.3:0", key}, address},
        {{"-setup", "-workstation=10.1.2.3:65536", key}, address},
        {{"-setup", "-workstation=10.1.2.256:17310", key}, address},
        {{"-setup", "-workstation=*", key}, address + "*\""},
        {{"-setup", at, "-key="}, badKey},
        {{"-setup", at, "-key=" + good.KeyN}, badKey},
        {{"-setup", at, "-key=" + good.KeyN + "," + good.KeyE + "," + good.KeyE}, badKey},
        {{"-setup", at, "-key=" + good.KeyN.substr(0, good.KeyN.size() - 2) + "," + good.KeyE},
         badKey},
        {{"-setup", at, "-key=" + good.KeyN + "00," + good.KeyE}, badKey},
        {{"-setup", at, "-key=" + good.KeyN + ",zz"}, badKey},
        {{"-setup", at, "-key=" + good.KeyN + ",2"}, badKey},
        {{"-setup", at, "-key=," + good.KeyE}, badKey},
        {{"-setup", at, "-key=G" + good.KeyN.substr(1) + "," + good.KeyE}, badKey},
    };

    TSetupRun server;
    ASSERT_EQ(server.Run(), 0);
    TSetupRun workstation;
    WriteTextFile(workstation.file,
                  "[Subsystems]\nKernel=0\n[Logon]\nKernelAddress=10.9.9.9:17310\n");
    TEnvOverride xdg("XDG_DATA_HOME", dir.File("xdg").c_str());
    TSetupRun fresh;
    fresh.options.ConfigFileName.clear();
    const std::string freshFile = ConfigFileNameFor("");
    ASSERT_EQ(freshFile.rfind(dir.File("xdg/"), 0), 0u) << freshFile;

    for (TSetupRun* setup : {&server, &workstation, &fresh}) {
        const bool exists = std::filesystem::exists(setup->file);
        const std::string before = exists ? ReadTextFile(setup->file) : "";
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::PrintToString(c.line) + " on " + setup->file);
            setup->reported.clear();
            setup->options.CommandLine = c.line;
            EXPECT_EQ(setup->Run(), 1);
            ASSERT_EQ(setup->reported.size(), 1u) << ::testing::PrintToString(setup->reported);
            EXPECT_EQ(setup->reported[0].rfind(c.said, 0), 0u) << setup->reported[0];
            if (exists) {
                EXPECT_EQ(ReadTextFile(setup->file), before);
            } else {
                EXPECT_FALSE(std::filesystem::exists(freshFile));
            }
        }
    }
}

// A new site's workstation from the server's line alone: its file is a workstation's from the
// first byte, names the server and its key, and a later setup leaves it so.
TEST(NetKeySetup, TheWorkstationSwitchesMakeANewWorkstationsFile)
{
    TTempDir dir;
    const TWorkstationServer server = AnotherServer(dir);
    TEnvOverride xdg("XDG_DATA_HOME", dir.File("xdg").c_str());
    TSetupRun setup;
    setup.options.ConfigFileName.clear();
    setup.options.CommandLine = SetupLine(server);
    ASSERT_EQ(setup.Run(), 0) << ::testing::PrintToString(setup.reported);
    const std::string file = ConfigFileNameFor("");
    EXPECT_EQ(Mode(file), kOwnerOnly);
    const std::string text = ReadTextFile(file);
    EXPECT_EQ(text, WorkstationConfigurationText(DefaultConfiguration(), server));
    const TIniFile ini(file);
    EXPECT_TRUE(ini.Problems().empty()) << ::testing::PrintToString(ini.Problems());
    EXPECT_FALSE(ServesPeers(ini));
    EXPECT_EQ(ini.ReadString("Logon", "KernelAddress", ""), server.Address);
    EXPECT_EQ(ini.ReadString("Connection", "Key.N", ""), server.KeyN);
    EXPECT_EQ(ini.ReadString("Connection", "Key.E", ""), server.KeyE);
    EXPECT_EQ(ini.ReadString("Logon", "UserName", "-"), "") << "no server's account proposed";
    EXPECT_FALSE(HoldsAPrivateKeyItem(file));
    ASSERT_EQ(setup.reported.size(), 1u) << ::testing::PrintToString(setup.reported);
    EXPECT_EQ(setup.reported[0].rfind("Рабочее место: ", 0), 0u) << setup.reported[0];
    EXPECT_NE(setup.reported[0].find("с сервером \"" + server.Address + "\""), std::string::npos)
        << setup.reported[0];

    // The run command's next setup finds a workstation and keeps it one.
    for (const std::vector<std::string>& line :
         {std::vector<std::string>{"-setup"}, SetupLine(server)}) {
        setup.reported.clear();
        setup.options.CommandLine = line;
        ASSERT_EQ(setup.Run(), 0) << ::testing::PrintToString(setup.reported);
        EXPECT_EQ(ReadTextFile(file), text);
        ASSERT_EQ(setup.reported.size(), 1u) << ::testing::PrintToString(setup.reported);
        EXPECT_EQ(setup.reported[0].rfind("Рабочее место: ", 0), 0u) << setup.reported[0];
    }
}

// A workstation taken for a server by a setup without switches says it became one, and the
// server's line makes it a workstation again: its own private key goes, its other lines stay.
// The server's own line run on the server changes nothing.
TEST(NetKeySetup, TheWorkstationSwitchesTurnAMistakenServerIntoAWorkstation)
{
    TSetupRun setup;
    ASSERT_EQ(setup.Run(), 0);
    ASSERT_GE(setup.reported.size(), 2u);
    EXPECT_EQ(setup.reported[0].rfind("Файла настроек не было: \"" + setup.file +
                                          "\" записан с настройками сервера, и этот компьютер "
                                          "будет сервером.",
                                      0),
              0u)
        << setup.reported[0];
    EXPECT_NE(setup.reported[0].find("-workstation и -key"), std::string::npos);
    EXPECT_EQ(setup.reported[1].rfind("Для сервера создан ключ", 0), 0u) << setup.reported[1];
    setup.reported.clear();
    ASSERT_EQ(setup.Run(), 0);
    for (const std::string& line : setup.reported)
        EXPECT_EQ(line.find("Файла настроек не было"), std::string::npos) << line;
    WriteTextFile(setup.file, SetIniValue(ReadTextFile(setup.file), "Hub", "RequestTimeout", "5"));
    std::filesystem::permissions(setup.file, kOwnerOnly);

    // The server's own line, run on the server.
    const std::string server = ReadTextFile(setup.file);
    const std::string& command = setup.reported[setup.reported.size() - 2];
    std::vector<std::string> own = SplitWords(command.substr(command.rfind('\n') + 1));
    own.erase(own.begin(), own.begin() + 2);  // "bash scripts/run.sh"
    own.insert(own.begin(), "-setup");
    setup.reported.clear();
    setup.options.CommandLine = own;
    EXPECT_EQ(setup.Run(), 1);
    ASSERT_EQ(setup.reported.size(), 1u) << ::testing::PrintToString(setup.reported);
    EXPECT_EQ(setup.reported[0], "Ключ -key называет ключ этого же сервера (файл настроек \"" +
                                     setup.file +
                                     "\"): команду с ключом -workstation выполняют на рабочем "
                                     "месте, а не на сервере.");
    EXPECT_EQ(ReadTextFile(setup.file), server);

    const TWorkstationServer other = AnotherServer(setup.dir);
    setup.reported.clear();
    setup.options.CommandLine = SetupLine(other);
    ASSERT_EQ(setup.Run(), 0) << ::testing::PrintToString(setup.reported);
    ASSERT_EQ(setup.reported.size(), 2u) << ::testing::PrintToString(setup.reported);
    EXPECT_EQ(setup.reported[0], "Из файла настроек \"" + setup.file +
                                     "\" удалён закрытый ключ сервера: рабочее место никого не "
                                     "обслуживает, и ключ ему не нужен.");
    EXPECT_EQ(setup.reported[1].rfind("Рабочее место: ", 0), 0u) << setup.reported[1];
    EXPECT_FALSE(HoldsAPrivateKeyItem(setup.file));
    const TIniFile ini(setup.file);
    EXPECT_TRUE(ini.Problems().empty()) << ::testing::PrintToString(ini.Problems());
    EXPECT_FALSE(ServesPeers(ini));
    EXPECT_EQ(ini.ReadString("Logon", "KernelAddress", ""), other.Address);
    EXPECT_EQ(ini.ReadString("Connection", "Key.N", ""), other.KeyN);
    EXPECT_EQ(ini.ReadString("Logon", "GroupName", "-"), "");
    EXPECT_EQ(ini.ReadString("Hub", "RequestTimeout", ""), "5");
    EXPECT_EQ(ini.ReadString("NetReceiver", "Port", ""), "17310");
    EXPECT_EQ(Mode(setup.file), kOwnerOnly);
}

// Sections pasted by hand leave the key the computer made as a server: the setup of the
// workstation it now is removes it, and keeps every other line.
TEST(NetKeySetup, AWorkstationsSetupRemovesAStaleKey)
{
    TSetupRun setup;
    ASSERT_EQ(setup.Run(), 0);
    std::string text = ReadTextFile(setup.file);
    for (const char* subsystem : {"Kernel", "LogonProxy", "Node"})
        text = SetIniValue(text, "Subsystems", subsystem, "0");
    text = SetIniValue(text, "Logon", "KernelAddress", "10.1.2.3:17310");
    WriteTextFile(setup.file, text);
    std::filesystem::permissions(setup.file, kOwnerOnly);
    ASSERT_TRUE(HoldsAPrivateKeyItem(setup.file));

    setup.reported.clear();
    ASSERT_EQ(setup.Run(), 0) << ::testing::PrintToString(setup.reported);
    ASSERT_GE(setup.reported.size(), 2u) << ::testing::PrintToString(setup.reported);
    EXPECT_EQ(setup.reported[0].rfind("Из файла настроек \"" + setup.file + "\" удалён", 0), 0u)
        << setup.reported[0];
    EXPECT_FALSE(HoldsAPrivateKeyItem(setup.file));
    std::string expected = text;
    for (const char* item : {"Key.P", "Key.Q", "Key.DP", "Key.DQ", "Key.C"})
        expected = RemoveIniValue(expected, "NetReceiver", item);
    EXPECT_EQ(ReadTextFile(setup.file), expected);
    EXPECT_EQ(Mode(setup.file), kOwnerOnly);

    setup.reported.clear();
    ASSERT_EQ(setup.Run(), 0);
    for (const std::string& line : setup.reported)
        EXPECT_EQ(line.find("удалён"), std::string::npos) << line;
    EXPECT_EQ(ReadTextFile(setup.file), expected);
}

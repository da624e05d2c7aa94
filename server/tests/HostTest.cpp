// The program's start-up and shutdown around the server.

#include "server/Host.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <random>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>

#include "tech/core/IniFile.h"
#include "server/SeedContent.h"
#include "server/Server.h"
#include "server/tests/ServerTestSupport.h"
#include "tech/core/Event.h"
#include "tech/core/ProcessUtils.h"
#include "tech/core/Streams.h"
#include "server/tests/StudentTask.h"
#include "tech/db/DBHeaderCheck.h"
#include "testing/KilledWrites.h"
#include "testing/MachineServerMode.h"
#include "tech/db/DBPageLayout.h"
#include "testing/Eventually.h"
#include "testing/UnwritableFile.h"

namespace {

constexpr char kChildConfigVariable[] = "OX_HOST_CHILD_CONFIG";
constexpr char kOpenFilesChildVariable[] = "OX_OPEN_FILES_CHILD";

// Runs the host as a second process (this test program, with only HostChild selected) and
// returns what it printed.
std::string RunHostInChild(const std::string& config)
{
    TEnvOverride env(kChildConfigVariable, config.c_str());
    TFastMemoryStream input, output;
    ExecuteWithPipes(GetProgramFileName(), {"--gtest_filter=HostChild.Run"}, input, output, 30000);
    const std::string text = output.ToString();
    const size_t at = text.find("host-result:");
    return at == std::string::npos ? "no answer" : text.substr(at, text.find('\n', at) - at);
}

// The first thing the host says: which configuration it read and which data folder it uses.
std::string NamedAtStart(const std::string& config, const std::string& folder)
{
    return "Настройки из файла \"" + config + "\", папка данных \"" + folder + "\".";
}

TEST(HostChild, Run)
{
    const char* config = std::getenv(kChildConfigVariable);
    if (!config)
        GTEST_SKIP() << "runs only as the second process of HostTest";
    THostOptions options;
    options.ConfigFileName = config;
    std::string reported;
    options.Report = [&](const std::string& text) { reported += text; };
    TEvent stop(true, true);  // a started server would stop at once
    options.StopEvent = &stop;
    const int code = RunServerHost(options);
    std::printf("host-result:%d:%s\n", code, reported.c_str());
    std::fflush(stdout);
}

// The usual soft limit of open files is far below what the hard one allows: the program's
// set-up takes the hard one (in a process of its own, which starts low).
TEST(OpenFilesChild, Run)
{
    if (!std::getenv(kOpenFilesChildVariable))
        GTEST_SKIP() << "runs only as the second process of HostTest";
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    const rlim_t hard = files.rlim_max;
    files.rlim_cur = std::min<rlim_t>(hard, 64);
    ::setrlimit(RLIMIT_NOFILE, &files);
    InitializeEnvironment();
    ::getrlimit(RLIMIT_NOFILE, &files);
    std::printf("open-files:%s\n", files.rlim_cur == hard ? "hard" : "lower");
    std::fflush(stdout);
}

TEST(InitializeEnvironment, RaisesTheOpenFilesLimitToTheHardOne)
{
    TEnvOverride env(kOpenFilesChildVariable, "1");
    TFastMemoryStream input, output;
    ExecuteWithPipes(GetProgramFileName(), {"--gtest_filter=OpenFilesChild.Run"}, input, output,
                     30000);
    EXPECT_NE(output.ToString().find("open-files:hard\n"), std::string::npos) << output.ToString();
}

volatile std::sig_atomic_t earlierHandlerCalls = 0;
extern "C" void EarlierHandler(int)
{
    earlierHandlerCalls = earlierHandlerCalls + 1;
}

TEST(StopSignals, SetTheEventLeaveErrnoAloneAndGiveTheHandlersBack)
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        struct sigaction earlier {
        }, before{};
        earlier.sa_handler = EarlierHandler;
        sigemptyset(&earlier.sa_mask);
        ASSERT_EQ(::sigaction(signal, &earlier, &before), 0);
        earlierHandlerCalls = 0;
        {
            TEvent stop(true, false);
            // A full counter makes the handler's write fail; the interrupted code must not
            // see the errno of that.
            const uint64_t full = 0xFFFFFFFFFFFFFFFEull;
            ASSERT_EQ(::write(stop.Handle(), &full, sizeof full),
                      static_cast<ssize_t>(sizeof full));
            TStopSignals signals(stop);
            errno = EDOM;
            ASSERT_EQ(::raise(signal), 0);
            EXPECT_EQ(errno, EDOM);
            EXPECT_TRUE(stop.IsSet());
            EXPECT_EQ(earlierHandlerCalls, 0);
        }
        ASSERT_EQ(::raise(signal), 0);
        EXPECT_EQ(earlierHandlerCalls, 1);
        ::sigaction(signal, &before, nullptr);
    }
}

class HostTest : public ServerFixture {
protected:
    void MakeKilledSite(const std::string& config, TKilledFile& made, int pageSize);
};

TEST_F(HostTest, FirstRunMakesTheDatabaseAndServesUntilStopped)
{
    const std::string config = dir.File("oxelMaster.ini");
    WriteTextFile(config, "[Datastore]\nLocation=" + Store() + "\n[Subsystems]\nKernel=1\n");
    ASSERT_FALSE(std::filesystem::exists(Database()));

    TEvent stop(true, false);
    THostOptions options;
    options.ConfigFileName = config;
    options.StopEvent = &stop;
    std::vector<std::string> reports;
    options.Report = [&](const std::string& text) { reports.push_back(text); };
    std::string reply, second, supervisor, wrong;
    bool running = false;
    options.OnStarted = [&](TServer& server) {
        running = server.Kernel() != nullptr && std::filesystem::exists(Store() + "/.run");
        reply = Call(*Client(), -13, "NOSUCH");
        // The template's supervisor logs on through "*" with the build's password.
        const TIniFile seed = TIniFile::FromText("[Seed]\n" + ReadTextFile(OX_SEED_SETTINGS_FILE));
        const std::string password = seed.ReadString("Seed", "SupervisorPassword", "");
        supervisor =
            Call(*TTransmitter::CreateMatching("*", {}, SupervisorLogonName(), password, true), -10,
                 "GETLOGONINFO");
        wrong = Call(
            *TTransmitter::CreateMatching("*", {}, SupervisorLogonName(), password + "x", true),
            -10, "GETLOGONINFO");
        // Another process on the same data folder stops at its lock.
        second = RunHostInChild(config);
        stop.SetEvent();
    };
    EXPECT_EQ(RunServerHost(options), 0) << JoinStrings(reports, "\n");
    EXPECT_TRUE(running);
    EXPECT_EQ(reply, kUnknownCommand);
    EXPECT_EQ(supervisor, "ok");
    EXPECT_EQ(wrong, "Неверные данные для входа в сеть.");
    EXPECT_EQ(second, "host-result:1:" + NamedAtStart(config, Store()) +
                          "Программа уже работает с папкой данных \"" + Store() + "\".");
    // The template was copied; the run indicator went with the run; the lock file stays.
    EXPECT_TRUE(std::filesystem::exists(Database()));
    EXPECT_FALSE(std::filesystem::exists(Store() + "/.run"));
    EXPECT_TRUE(std::filesystem::exists(Store() + "/.lock"));
    // A new file from the template: nothing of a killed engine can be in it, and the program
    // keeps its stamp from then on. The check after the look finds the file as the look left it.
    ASSERT_EQ(reports.size(), 6u);
    EXPECT_EQ(reports[0], NamedAtStart(config, Store()));
    EXPECT_EQ(reports[1].rfind("Database \"" + Database() + "\" header check: sound, ", 0), 0u)
        << reports[1];
    EXPECT_EQ(reports[2].rfind("Database \"" + Database() + "\" pointer pages: sound, ", 0), 0u)
        << reports[2];
    EXPECT_EQ(reports[3].rfind("Database \"" + Database() + "\": no record versions of ", 0), 0u)
        << reports[3];
    EXPECT_EQ(reports[4], reports[1]);
    EXPECT_EQ(reports[5], "Сервер работает, папка данных \"" + Store() + "\".");
    EXPECT_TRUE(std::filesystem::exists(Store() + "/" + kCleanEndFileName));

    // The data folder is free again; a left-over run indicator is reported once, and the
    // database's header is checked before anything opens it.
    WriteTextFile(Store() + "/.run", "");
    const std::string answer = RunHostInChild(config);
    const std::string checked = "Database \"" + Database() + "\" header check: sound, ";
    EXPECT_EQ(answer.rfind("host-result:0:" + NamedAtStart(config, Store()) + kUncleanEndWarning +
                               checked,
                           0),
              0u)
        << answer;
    const std::string serving = "Сервер работает, папка данных \"" + Store() + "\".";
    EXPECT_TRUE(answer.size() > serving.size() &&
                answer.compare(answer.size() - serving.size(), serving.size(), serving) == 0)
        << answer;
    EXPECT_FALSE(std::filesystem::exists(Store() + "/.run"));
}

namespace {

// Runs the host on config until it has started (and stops it at once), after an unclean end
// when unclean; what it reported, a line each.
std::string RunHostOnce(const std::string& config, const std::string& store, bool unclean, int code,
                        std::vector<std::string> commandLine = {},
                        std::function<void(TServer&)> onStarted = {})
{
    if (unclean)
        WriteTextFile(store + "/.run", "");
    TEvent stop(true, true);
    THostOptions options;
    options.ConfigFileName = config;
    options.StopEvent = &stop;
    options.CommandLine = std::move(commandLine);
    options.OnStarted = std::move(onStarted);
    std::string reported;
    options.Report = [&](const std::string& text) { reported += text + "\n"; };
    EXPECT_EQ(RunServerHost(options), code) << reported;
    return reported;
}

// The byte of the database's inventory that holds transaction number's mark.
size_t InventoryMarkAt(const std::string& bytes, uint64_t number)
{
    uint16_t pageSize = 0;
    std::memcpy(&pageSize, bytes.data() + 16, sizeof pageSize);
    for (size_t at = 0; at + pageSize <= bytes.size(); at += pageSize)
        if (bytes[at] == 3)  // the template's only inventory page
            return at + 20 + number / 4;
    return std::string::npos;
}

uint32_t HeaderNext(const std::string& bytes)
{
    uint32_t next = 0;
    std::memcpy(&next, bytes.data() + 36, sizeof next);
    return next;
}

// Marks transaction header-next + ahead committed in the database's inventory, as a killed
// engine leaves it; returns the number marked.
uint32_t MarkPastTheHeader(const std::string& database, uint32_t ahead)
{
    std::string bytes = ReadTextFile(database);
    const uint32_t marked = HeaderNext(bytes) + ahead;
    const size_t at = InventoryMarkAt(bytes, marked);
    if (at == std::string::npos)
        throw Exception("The test's database has no inventory page.");
    bytes[at] = static_cast<char>(bytes[at] | 3 << (2 * (marked % 4)));
    WriteTextFile(database, bytes);
    return marked;
}

}  // namespace

// Every start checks the header before the server opens the file, whatever the run indicator
// says: a killed engine's trail in a file copied from a killed machine (no indicator), or one
// left by a start that failed, is mended all the same. A start that fails after an unclean end
// keeps the indicator.
TEST_F(HostTest, EveryStartChecksTheDatabasesHeaderAndAFailedStartKeepsAnUncleanEnd)
{
    const std::string config = dir.File("oxelMaster.ini");
    WriteTextFile(config, "[Datastore]\nLocation=" + Store() + "\n[Subsystems]\nKernel=1\n");
    std::filesystem::copy_file(OX_SERVER_TEMPLATE_FILE, Database());
    const std::string indicator = Store() + "/.run";
    const std::string check = "Database \"" + Database() + "\" header check: ";
    const auto expectMended = [&](const std::string& reported, uint32_t marked) {
        EXPECT_NE(reported.find(check + "mended, a killed engine left it behind: "),
                  std::string::npos)
            << reported;
        EXPECT_NE(reported.find(Format("the inventory marks up to %u; the header now names %u",
                                       marked, marked)),
                  std::string::npos)
            << reported;
        EXPECT_GT(HeaderNext(ReadTextFile(Database())), marked) << "the start's own transaction";
        EXPECT_FALSE(std::filesystem::exists(indicator)) << "a clean end leaves it";
    };

    const std::string sound = RunHostOnce(config, Store(), false, 0, {"-log"});
    EXPECT_NE(sound.find(check + "sound, "), std::string::npos) << sound;

    // A copy from a killed machine: no run indicator.
    ASSERT_FALSE(std::filesystem::exists(indicator));
    uint32_t marked = MarkPastTheHeader(Database(), 30);
    const std::string copied = RunHostOnce(config, Store(), false, 0, {"-log"});
    expectMended(copied, marked);
    EXPECT_EQ(copied.find(kUncleanEndWarning), std::string::npos) << copied;
    const std::string log =
        ReadTextFile(Store() + "/" + ExtractFileName(GetProgramFileName()) + ".log");
    EXPECT_NE(log.find(check + "mended"), std::string::npos) << log;

    // After an unclean end a start fails (the engine may not write the file): the indicator
    // stays, the file is as it was; the next start on the writable file mends it.
    marked = MarkPastTheHeader(Database(), 3);
    const std::string before = ReadTextFile(Database());
    {
        const TUnwritableFile unwritable(Database());
        if (!unwritable.Made())
            GTEST_SKIP() << "this machine cannot make a file nobody may write";
        const std::string failed = RunHostOnce(config, Store(), true, 1);
        EXPECT_NE(failed.find(check + "not mended (the header names transaction "),
                  std::string::npos)
            << failed;
        // The start ends saying why the header stays behind and what to do.
        EXPECT_NE(failed.find(Format("its header names transaction %u, behind the %u its "
                                     "inventory marks, and can't be raised: it can't be opened "
                                     "for writing (",
                                     HeaderNext(before), marked)),
                  std::string::npos)
            << failed;
        EXPECT_NE(failed.find("as root: chattr -i \"" + Database() + "\""), std::string::npos)
            << failed;
        EXPECT_EQ(failed.find("Сервер работает"), std::string::npos) << failed;
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(indicator)) << "a failed start removed it";
    EXPECT_TRUE(ReadTextFile(Database()) == before) << "the file changed";
    const std::string again = RunHostOnce(config, Store(), false, 0);
    EXPECT_NE(again.find(kUncleanEndWarning), std::string::npos) << again;
    expectMended(again, marked);
}

namespace {

// The server's template with pages of pageSize (the template itself has pages of 8 KiB), as a
// backup and restore with the engine's tools makes it; made once a size.
std::string ServerTemplateOfPageSize(int pageSize)
{
    if (pageSize == 8192)
        return OX_SERVER_TEMPLATE_FILE;
    static TTempDir dir;
    static std::map<int, std::string> made;
    std::string& file = made[pageSize];
    if (!file.empty())
        return file;
    const std::string backup = dir.File("template.fbk");
    const std::string restored = dir.File("template" + std::to_string(pageSize) + ".oxeldb");
    TFastMemoryStream input, output;
    if (!std::filesystem::exists(backup) &&
        ExecuteWithPipes("/usr/bin/gbak", {"-b", "-user", "OXEL", OX_SERVER_TEMPLATE_FILE, backup},
                         input, output, 300000) != 0)
        throw Exception("gbak -b: " + output.ToString());
    if (ExecuteWithPipes(
            "/usr/bin/gbak",
            {"-c", "-page_size", std::to_string(pageSize), "-user", "OXEL", backup, restored},
            input, output, 300000) != 0)
        throw Exception("gbak -c: " + output.ToString());
    file = restored;
    return file;
}

// Runs a command line of the shell, as an operator types what a message tells; its output when
// it fails.
std::string RunAsOperator(const std::string& commands)
{
    TFastMemoryStream input, output;
    return ExecuteWithPipes("/bin/sh", {"-c", commands + " 2>&1"}, input, output, 300000) == 0
               ? std::string()
               : commands + ": " + output.ToString();
}

// What the engine's validation finds in a copy of the file (its attachment would mark a
// killed engine's transactions dead in the file itself).
std::vector<std::string> ValidationOfACopy(const std::string& file, const std::string& copy)
{
    std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing);
    return KilledFileValidation(copy);
}

// The lines of after that before lacks.
std::vector<std::string> NewLines(const std::vector<std::string>& before,
                                  const std::vector<std::string>& after)
{
    std::vector<std::string> added;
    for (const std::string& line : after)
        if (std::find(before.begin(), before.end(), line) == before.end())
            added.push_back(line);
    return added;
}

}  // namespace

// The data folder of a server whose database a kill amid work left (testing/KilledWrites.h),
// with pages of pageSize, its configuration written to config.
void HostTest::MakeKilledSite(const std::string& config, TKilledFile& made, int pageSize)
{
    WriteTextFile(config, "[Datastore]\nLocation=" + Store() + "\n[Subsystems]\nKernel=1\n");
    std::filesystem::copy_file(ServerTemplateOfPageSize(pageSize), Database());
    ::chmod(Database().c_str(), 0600);
    LeaveKilledWrites(OX_KILLED_WRITER, Database(), TKilledRowsPage::MarkedEmpty, &made);
}

class HostKilledTest : public HostTest, public ::testing::WithParamInterface<int> {};

INSTANTIATE_TEST_SUITE_P(PageSizes, HostKilledTest, ::testing::Values(4096, 8192, 16384),
                         [](const ::testing::TestParamInfo<int>& size) {
                             return std::to_string(size.param);
                         });

// A kill amid work leaves rows of a dying transaction that name blob numbers the file has no
// page for: the engine would give those numbers to new blobs and then delete them with the dying
// rows. Every start after an unclean end, or that finds such transactions (a copy from a killed
// machine included: the inventory tells), takes their rows out before the server opens, whoever
// opened the file since: a start cut short while doing it, or the engine's own tool; the
// engine's validation then finds nothing it did not find before.
TEST_P(HostKilledTest, AStartTakesOutWhatAKilledEngineLeftBeforeAnyNewBlobTakesItsNumbers)
{
    const int pageSize = GetParam();
    const std::string config = dir.File("oxelMaster.ini");
    TKilledFile made;
    ASSERT_NO_FATAL_FAILURE(MakeKilledSite(config, made, pageSize));
    const std::string killed = dir.File("killed.oxeldb");
    std::filesystem::copy_file(Database(), killed);
    const std::vector<std::string> validated =
        ValidationOfACopy(killed, dir.File("validated.oxeldb"));
    const std::string indicator = Store() + "/" + kKilledVersionsIndicatorFileName;
    const std::string removed = "Database \"" + Database() + "\": the record versions of ";
    const auto expectTakenOut = [&](const std::string& reported, const std::string& whose) {
        EXPECT_NE(reported.find(removed + whose + " were taken out before serving: "),
                  std::string::npos)
            << reported;
        EXPECT_NE(reported.find(
                      Format(" ms; %llu pages (",
                             (unsigned long long)(std::filesystem::file_size(killed) / pageSize))),
                  std::string::npos)
            << "the file read once, whole:\n"
            << reported;
        EXPECT_FALSE(std::filesystem::exists(indicator));
        EXPECT_EQ(KilledRowsLeft(Database(), made), 0);
        EXPECT_EQ(NewLines(validated, ValidationOfACopy(Database(), dir.File("after.oxeldb"))),
                  std::vector<std::string>{});
    };
    const auto expectNothingLost = [&] {
        EXPECT_EQ(FaultsAfterNewRows(Database(), made), std::vector<std::string>{});
    };

    const std::string copied = RunHostOnce(config, Store(), false, 0);
    EXPECT_NE(copied.find("Database \"" + Database() +
                          "\" pointer pages: 1 data pages that a killed engine left marked empty "
                          "hold records, marked as they are ("),
              std::string::npos)
        << copied;
    expectTakenOut(copied, "the transaction a killed engine left");
    // The inventory still marks the killed transaction dead: the stamp of the program's clean
    // stop is what spares the next start the read.
    {
        const std::string bytes = ReadTextFile(Database());
        const THeaderCheck check = CheckHeaderTransaction(FileBytesOf(bytes), true);
        EXPECT_FALSE(check.States.NoneMayBe());
    }
    const std::string sound = RunHostOnce(config, Store(), false, 0);
    EXPECT_EQ(sound.find(removed), std::string::npos) << "a sound start reads nothing:\n" << sound;
    expectNothingLost();

    const struct {
        const char* what;
        std::function<void()> opened;
    } before[] = {
        // A start killed after the engine opened the file: the indicator stays.
        {"a start cut short",
         [&] {
             WriteTextFile(indicator, Database() + "\n");
             TDBConnection opened(nullptr, "", KilledFileParams(Database()), false);
             opened.Open();
         }},
        // The engine's own tool opened it first after the kill.
        {"the engine's tool first", [&] { EXPECT_TRUE(EngineToolOpens(Database())); }},
    };
    for (const auto& c : before) {
        SCOPED_TRACE(c.what);
        std::filesystem::copy_file(killed, Database(),
                                   std::filesystem::copy_options::overwrite_existing);
        c.opened();
        THeaderCheck check;
        MendHeaderTransaction(Database(), &check);
        EXPECT_EQ(check.Killed, 0u) << "whatever opened it marked the transaction dead";
        expectTakenOut(RunHostOnce(config, Store(), true, 0),
                       "the transactions a killed engine may have left");
        expectNothingLost();
    }
}

// After the program's own clean stop, another engine on the file (a session of the engine's
// tool, killed amid its work) leaves its rows, and its tool opened once marks that transaction
// dead: nothing tells of a kill but that the file is not as the program left it, in its data
// folder or copied into another. The start takes the rows out all the same.
TEST_F(HostTest, AStartTakesOutWhatAnotherEnginesKillLeftAfterACleanStop)
{
    const std::string config = dir.File("oxelMaster.ini");
    WriteTextFile(config, "[Datastore]\nLocation=" + Store() + "\n[Subsystems]\nKernel=1\n");
    std::filesystem::copy_file(OX_SERVER_TEMPLATE_FILE, Database());
    ::chmod(Database().c_str(), 0600);
    ASSERT_NO_FATAL_FAILURE(AddKilledTable(Database()));
    const std::string first = RunHostOnce(config, Store(), false, 0);
    ASSERT_EQ(first.find("Сервер работает"), first.rfind("Сервер работает")) << first;
    TKilledFile made;
    ASSERT_NO_FATAL_FAILURE(
        LeaveKilledWrites(OX_KILLED_WRITER, Database(), TKilledRowsPage::Named, &made));
    ASSERT_TRUE(EngineToolOpens(Database()));
    THeaderCheck check;
    MendHeaderTransaction(Database(), &check);
    ASSERT_EQ(check.Killed, 0u) << "the tool marked the killed transaction dead";
    const std::string killed = dir.File("killed.oxeldb");
    std::filesystem::copy_file(Database(), killed);

    const std::string otherStore = dir.File("other");
    const std::string otherConfig = dir.File("other.ini");
    std::filesystem::create_directory(otherStore);
    WriteTextFile(otherConfig,
                  "[Datastore]\nLocation=" + otherStore + "\n[Subsystems]\nKernel=1\n");
    const struct {
        const char* what;
        std::string config, store, cause;
    } cases[] = {
        {"in its data folder", config, Store(), "the file is not as this program last left it"},
        {"copied into a new data folder", otherConfig, otherStore,
         "this program kept no stamp of the file as it last left it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string database = c.store + "/master.oxeldb";
        std::filesystem::copy_file(killed, database,
                                   std::filesystem::copy_options::overwrite_existing);
        ASSERT_GT(KilledRowsLeft(database, made), 0);
        const std::string reported = RunHostOnce(c.config, c.store, false, 0);
        EXPECT_NE(reported.find("Database \"" + database +
                                "\": the record versions of the transactions a killed engine "
                                "may have left were taken out before serving: "),
                  std::string::npos)
            << reported;
        EXPECT_NE(reported.find("; looked for since " + c.cause + "."), std::string::npos)
            << reported;
        EXPECT_EQ(KilledRowsLeft(database, made), 0);
        EXPECT_EQ(FaultsAfterNewRows(database, made), std::vector<std::string>{});
    }
}

// A start that cannot take out what a killed engine may have left ends with the reason and
// what to do before the engine opens the file: a file whose inventory the check cannot walk,
// one whose pointer pages it may not write. The pointer pages' line is logged all the same, the
// indicator stays, the file is as it was; done as the message says, the next start serves, the
// file its owner's alone.
TEST_F(HostTest, AStartThatCannotTakeOutWhatAKilledEngineLeftEndsWithTheReasonAndTheRemedy)
{
    const std::string config = dir.File("oxelMaster.ini");
    TKilledFile made;
    ASSERT_NO_FATAL_FAILURE(MakeKilledSite(config, made, 8192));
    const std::string killed = ReadTextFile(Database());
    const std::string indicator = Store() + "/" + kKilledVersionsIndicatorFileName;
    const std::string told = std::string(kServerInitError) +
                             "The record versions a killed program may have left in the "
                             "database \"" +
                             Database() + "\" can't be told: ";
    const auto expectServing = [&](const std::string& why) {
        const std::string again = RunHostOnce(config, Store(), false, 0);
        EXPECT_NE(again.find("Сервер работает"), std::string::npos) << why << "\n" << again;
        EXPECT_FALSE(std::filesystem::exists(indicator)) << why;
        struct stat st {};
        ASSERT_EQ(::stat(Database().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << why;
    };
    // The inventory's page links to itself: the check counts nothing, on a clean end too. The
    // backup and restore the message gives bring a file without the killed engine's rows.
    std::string looped = killed;
    const size_t inventory = InventoryMarkAt(looped, 0) - 20;
    const auto self = static_cast<uint32_t>(inventory / 8192);
    std::memcpy(looped.data() + inventory + 16, &self, sizeof self);
    WriteTextFile(Database(), looped);
    const std::string uncounted = RunHostOnce(config, Store(), false, 1);
    EXPECT_NE(uncounted.find(told + Format("the inventory links back to its page %u. ", self)),
              std::string::npos)
        << uncounted;
    EXPECT_EQ(uncounted.find("Сервер работает"), std::string::npos) << uncounted;
    EXPECT_TRUE(ReadTextFile(Database()) == looped) << "the file changed";
    EXPECT_TRUE(std::filesystem::exists(indicator));
    const std::string file = Database();
    const std::string restore =
        Format("umask 077 && gbak -b -g -user OXEL \"%s\" \"%s.fbk\" && gbak -rep -user OXEL "
               "\"%s.fbk\" \"%s\" && chmod 600 \"%s\" && rm \"%s.fbk\"",
               file.c_str(), file.c_str(), file.c_str(), file.c_str(), file.c_str(), file.c_str());
    ASSERT_NE(uncounted.find(restore), std::string::npos) << uncounted;
    EXPECT_EQ(RunAsOperator(restore), "");
    EXPECT_FALSE(std::filesystem::exists(file + ".fbk")) << "every account's hash left beside it";
    expectServing("restored");

    // Locked for a physical backup after an unclean end: the program reads no such file.
    WriteTextFile(Database(), killed);
    ::chmod(Database().c_str(), 0600);
    ASSERT_EQ(RunAsOperator("nbackup -user OXEL -L \"" + file + "\""), "");
    const std::string locked = RunHostOnce(config, Store(), true, 1);
    EXPECT_NE(locked.find(told + "it is locked for a backup"), std::string::npos) << locked;
    const std::string unlock = "nbackup -user OXEL -UN \"" + file + "\"";
    ASSERT_NE(locked.find(unlock), std::string::npos) << locked;
    EXPECT_EQ(RunAsOperator(unlock), "");
    expectServing("unlocked");

    // Another program holds the file after an unclean end: its rows can't be told until it
    // ends.
    WriteTextFile(Database(), killed);
    ::chmod(Database().c_str(), 0600);
    {
        TDBConnection holder(nullptr, "", KilledFileParams(Database()), false);
        holder.Open();
        const std::string held = RunHostOnce(config, Store(), true, 1);
        EXPECT_NE(held.find(told + "a database engine has it open. Another program has the file "
                                   "open"),
                  std::string::npos)
            << held;
        EXPECT_EQ(held.find("Сервер работает"), std::string::npos) << held;
    }
    expectServing("ended the other program");

    // Pointer pages it may not write.
    WriteTextFile(Database(), killed);
    {
        const TUnwritableFile unwritable(Database());
        if (!unwritable.Made())
            GTEST_SKIP() << "this machine cannot make a file nobody may write";
        const std::string failed = RunHostOnce(config, Store(), false, 1);
        const std::string pointers = "Database \"" + Database() +
                                     "\" pointer pages: 1 data pages marked empty hold records, "
                                     "not mended: it can't be opened for writing (";
        EXPECT_NE(failed.find("\n" + pointers), std::string::npos)
            << "the pointer pages' line is logged whatever follows:\n"
            << failed;
        EXPECT_NE(failed.find(told + "pointer pages: 1 data pages marked empty hold records, not "
                                     "mended: it can't be opened for writing ("),
                  std::string::npos)
            << failed;
        EXPECT_EQ(failed.find("Сервер работает"), std::string::npos) << failed;
        EXPECT_TRUE(ReadTextFile(Database()) == killed) << "the file changed";
        EXPECT_TRUE(std::filesystem::exists(indicator));
        const size_t from = failed.find("as root: ");
        const size_t to = failed.find("; then start the program again.", from);
        ASSERT_TRUE(from != std::string::npos && to != std::string::npos) << failed;
        const std::string permissions = failed.substr(from + 9, to - from - 9);
        EXPECT_NE(permissions.find("chmod 600 \"" + Database() + "\""), std::string::npos)
            << permissions;
        EXPECT_NE(permissions.find("chmod u+rwx \"" + Store() + "\""), std::string::npos)
            << "its folder too: " << permissions;
        EXPECT_EQ(RunAsOperator(permissions), "");
        expectServing("made writable");
    }
    EXPECT_EQ(KilledRowsLeft(Database(), made), 0);
    EXPECT_EQ(FaultsAfterNewRows(Database(), made), std::vector<std::string>{});
}

namespace {

// The step hook of the start for as long as it lives.
class TStepHook {
public:
    explicit TStepHook(std::function<void(const std::string&)> hook)
    {
        TDatabaseStart::SetStepHook(std::move(hook));
    }
    ~TStepHook() { TDatabaseStart::SetStepHook(nullptr); }
    TStepHook(const TStepHook&) = delete;
    TStepHook& operator=(const TStepHook&) = delete;
};

// A data folder whose database has the killed writer's table and whose program stopped cleanly
// once, its stamp kept.
void MakeCleanSite(const std::string& config, const std::string& store, const std::string& database)
{
    WriteTextFile(config, "[Datastore]\nLocation=" + store + "\n[Subsystems]\nKernel=1\n");
    std::filesystem::copy_file(OX_SERVER_TEMPLATE_FILE, database);
    ::chmod(database.c_str(), 0600);
    ASSERT_NO_FATAL_FAILURE(AddKilledTable(database));
    RunHostOnce(config, store, false, 0);
    ASSERT_TRUE(std::filesystem::exists(store + "/" + kCleanEndFileName));
}

}  // namespace

// Whatever step the start or the clean end has come to, another engine that opens the file then
// and is killed amid its work, its tool opened once after it (which marks the killed transaction
// dead), leaves none of its rows to take a new blob's number: before this program's engine holds
// the file, the start finds it out and reads the file again, and once it holds it no other engine
// gets in; at the clean end the stamp is not kept, and the next start reads the file.
TEST_F(HostTest, AnEngineThatOpensTheFileWhileTheProgramStartsOrEndsLeavesNoneOfItsRows)
{
    const std::string config = dir.File("oxelMaster.ini");
    const std::string removed = "\": the record versions of ";
    const struct {
        const char* step;
        bool killedBefore;  // the site a kill left, so that the start takes rows out
        bool getsIn;
        const char* cause;  // why the start (or the next) read the file again
    } cases[] = {
        {"checked", false, true,
         "another engine opened the file between its check and this program's engine"},
        {"read", true, true,
         "another engine opened the file between its read and this program's engine"},
        {"removed", true, true,
         "another engine opened the file once this start had taken them out"},
        {"held", false, false, nullptr},
        {"let go", false, true, "this program kept no stamp of the file as it last left it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        std::filesystem::remove_all(Store());
        std::filesystem::create_directory(Store());
        std::vector<TKilledFile> made(1);
        if (c.killedBefore) {
            ASSERT_NO_FATAL_FAILURE(MakeKilledSite(config, made[0], 8192));
        } else {
            ASSERT_NO_FATAL_FAILURE(MakeCleanSite(config, Store(), Database()));
            made.clear();
        }
        bool tried = false;
        TKilledWriterRun writer;
        TKilledFile intruder;
        {
            const TStepHook hook([&](const std::string& step) {
                if (step != c.step || tried)
                    return;
                tried = true;
                RunKilledWriter(OX_KILLED_WRITER, Database(), writer, 1001);
                if (writer.Died) {
                    CutKilledWrites(Database(), writer, TKilledRowsPage::Named, &intruder, 1001);
                    EXPECT_TRUE(EngineToolOpens(Database()));
                }
            });
            const std::string reported = RunHostOnce(config, Store(), false, 0);
            ASSERT_TRUE(tried) << reported;
            ASSERT_EQ(writer.Died, c.getsIn) << reported;
            if (c.cause && std::string(c.step) != "let go") {
                EXPECT_NE(reported.find("; looked for since " + std::string(c.cause) + "."),
                          std::string::npos)
                    << reported;
            }
        }
        if (std::string(c.step) == "let go") {
            EXPECT_FALSE(std::filesystem::exists(Store() + "/" + kCleanEndFileName));
            const std::string next = RunHostOnce(config, Store(), false, 0);
            EXPECT_NE(next.find(removed), std::string::npos) << next;
            EXPECT_NE(next.find("; looked for since " + std::string(c.cause) + "."),
                      std::string::npos)
                << next;
        }
        if (writer.Died)
            made.push_back(intruder);
        for (const TKilledFile& killed : made)
            EXPECT_EQ(KilledRowsLeft(Database(), killed), 0);
        if (!made.empty()) {
            EXPECT_EQ(FaultsAfterNewRows(Database(), made.back()), std::vector<std::string>{});
        }
    }
}

// While the program serves, no engine of another process opens its database, whatever the
// machine's configuration says: neither the engine's tool nor a session that would be killed amid
// its work. The clean stop keeps the stamp, and the next start reads nothing.
TEST_F(HostTest, WhileTheProgramServesNoOtherEngineOpensItsDatabase)
{
    const std::string config = dir.File("oxelMaster.ini");
    ASSERT_NO_FATAL_FAILURE(MakeCleanSite(config, Store(), Database()));
    bool toolIn = true, writerIn = true;
    const std::string served = RunHostOnce(config, Store(), false, 0, {}, [&](TServer&) {
        toolIn = EngineToolOpens(Database());
        TKilledWriterRun writer;
        RunKilledWriter(OX_KILLED_WRITER, Database(), writer, 1001);
        writerIn = writer.Died;
    });
    EXPECT_NE(served.find("Сервер работает"), std::string::npos) << served;
    EXPECT_FALSE(toolIn);
    EXPECT_FALSE(writerIn);
    EXPECT_TRUE(std::filesystem::exists(Store() + "/" + kCleanEndFileName));
    const std::string next = RunHostOnce(config, Store(), false, 0);
    EXPECT_EQ(next.find("looked for since"), std::string::npos) << next;
    EXPECT_NE(next.find("Сервер работает"), std::string::npos) << next;
}

// Where this program's engine turns out not to hold the file alone once it opened it (here the
// file it opened was put aside and another one put in its place), the start ends with the cause
// and what to do instead of serving a file other engines may open.
TEST_F(HostTest, AStartWhoseEngineDoesNotHoldTheFileAloneEnds)
{
    const std::string config = dir.File("oxelMaster.ini");
    ASSERT_NO_FATAL_FAILURE(MakeCleanSite(config, Store(), Database()));
    bool replaced = false;
    std::string refused;
    {
        const TStepHook hook([&](const std::string& step) {
            if (step != "held" || replaced)
                return;
            replaced = true;
            std::filesystem::rename(Database(), dir.File("aside.oxeldb"));
            std::filesystem::copy_file(dir.File("aside.oxeldb"), Database());
        });
        refused = RunHostOnce(config, Store(), false, 1);
    }
    ASSERT_TRUE(replaced) << refused;
    EXPECT_NE(refused.find(std::string(kServerInitError) +
                           "The program does not serve the database \"" + Database() +
                           "\": this program's database engine does not hold it alone: "),
              std::string::npos)
        << refused;
    EXPECT_NE(refused.find("Keep the file in a file system of a disk of this computer"),
              std::string::npos)
        << refused;
    EXPECT_EQ(refused.find("Сервер работает"), std::string::npos) << refused;
    // The file in its place is not the one the stamp stands for.
    const std::string next = RunHostOnce(config, Store(), false, 0);
    EXPECT_NE(next.find("looked for since the file is not as this program last left it."),
              std::string::npos)
        << next;
    EXPECT_NE(next.find("Сервер работает"), std::string::npos) << next;
}

// A database a server tuned to linger after its last detach (ALTER DATABASE SET LINGER) is let
// go of all the same: the start after a kill takes the rows out, opens the file again and serves;
// its clean stop keeps the stamp, and the next start reads nothing.
TEST_F(HostTest, ADatabaseSetToLingerIsLetGoOfAsAnyOther)
{
    const std::string config = dir.File("oxelMaster.ini");
    WriteTextFile(config, "[Datastore]\nLocation=" + Store() + "\n[Subsystems]\nKernel=1\n");
    std::filesystem::copy_file(ServerTemplateOfPageSize(8192), Database());
    ::chmod(Database().c_str(), 0600);
    ASSERT_EQ(SetLingerWithTool(Database(), 60), "");
    TKilledFile made;
    ASSERT_NO_FATAL_FAILURE(
        LeaveKilledWrites(OX_KILLED_WRITER, Database(), TKilledRowsPage::MarkedEmpty, &made));
    const std::string killed = RunHostOnce(config, Store(), true, 0);
    EXPECT_NE(killed.find("\": the record versions of the transaction a killed engine left were "
                          "taken out before serving: "),
              std::string::npos)
        << killed;
    EXPECT_NE(killed.find("Сервер работает"), std::string::npos) << killed;
    EXPECT_TRUE(std::filesystem::exists(Store() + "/" + kCleanEndFileName)) << killed;
    const std::string clean = RunHostOnce(config, Store(), false, 0);
    EXPECT_EQ(clean.find("looked for since"), std::string::npos) << clean;
    EXPECT_NE(clean.find("Сервер работает"), std::string::npos) << clean;
    EXPECT_TRUE(std::filesystem::exists(Store() + "/" + kCleanEndFileName)) << clean;
    EXPECT_EQ(KilledRowsLeft(Database(), made), 0);
    EXPECT_EQ(FaultsAfterNewRows(Database(), made), std::vector<std::string>{});
    // The setting itself stays for the server the file may go back to.
    TDBConnection c(nullptr, "", KilledFileParams(Database()), false);
    c.StartTransaction();
    auto q = c.NewQuery();
    q->SetSQL("SELECT RDB$LINGER FROM RDB$DATABASE");
    q->Open();
    EXPECT_EQ(q->Field(0).AsInt32(), 60);
}

// A file the start cannot read whole (locked for a physical backup, in further files, encrypted)
// never passes as untouched, whatever the end before: another engine may have changed it where the
// start does not look (in the lock's delta file). A killed session in the lock after a clean stop
// leaves its rows there; the start ends with the remedy, and once it is followed the rows go and no
// new blob is lost.
TEST_F(HostTest, AFileTheStartCannotReadWholeEndsTheStartWhateverTheEndBefore)
{
    const std::string config = dir.File("oxelMaster.ini");
    ASSERT_NO_FATAL_FAILURE(MakeCleanSite(config, Store(), Database()));
    const std::string file = Database();
    // Nothing tells of a killed program here: the message names the file's state.
    const std::string told = std::string(kServerInitError) +
                             "The program does not serve the database \"" + file + "\": ";
    const std::string clean = ReadTextFile(file);
    // Encrypted (no crypt plugin here makes one: the header's mark).
    {
        std::string bytes = clean;
        const uint16_t value =
            Ods::Get<uint16_t>(reinterpret_cast<const unsigned char*>(bytes.data()),
                               Ods::kHeaderFlagsAt) |
            Ods::kFlagEncrypted;
        std::memcpy(bytes.data() + Ods::kHeaderFlagsAt, &value, sizeof value);
        WriteTextFile(file, bytes);
        const std::string refused = RunHostOnce(config, Store(), false, 1);
        EXPECT_NE(refused.find(told + "it is encrypted. The program does not read an encrypted "
                                      "database file"),
                  std::string::npos)
            << refused;
        EXPECT_EQ(refused.find("Сервер работает"), std::string::npos) << refused;
        EXPECT_TRUE(ReadTextFile(file) == bytes) << "the file changed";
        WriteTextFile(file, clean);
        ::chmod(file.c_str(), 0600);
    }

    // In two files: the restore the message gives makes it one again.
    ASSERT_EQ(SplitIntoTwoFiles(file), "");
    const std::string split = RunHostOnce(config, Store(), false, 1);
    EXPECT_NE(split.find(told + "it goes on in further files, which the program does not read. "
                                "With the program stopped, back the file up and restore it"),
              std::string::npos)
        << split;
    EXPECT_EQ(split.find("Сервер работает"), std::string::npos) << split;
    const std::string restore =
        Format("umask 077 && gbak -b -g -user OXEL \"%s\" \"%s.fbk\" && gbak -rep -user OXEL "
               "\"%s.fbk\" \"%s\" && chmod 600 \"%s\" && rm \"%s.fbk\"",
               file.c_str(), file.c_str(), file.c_str(), file.c_str(), file.c_str(), file.c_str());
    ASSERT_NE(split.find(restore), std::string::npos) << split;
    EXPECT_EQ(RunAsOperator(restore), "");
    EXPECT_FALSE(std::filesystem::exists(file + ".2"));
    EXPECT_NE(RunHostOnce(config, Store(), false, 0).find("Сервер работает"), std::string::npos);

    // Locked after a clean stop, a session killed in the lock.
    ASSERT_EQ(RunAsOperator("nbackup -user OXEL -L \"" + file + "\""), "");
    TKilledWriterRun writer;
    ASSERT_NO_FATAL_FAILURE(RunKilledWriter(OX_KILLED_WRITER, file, writer));
    ASSERT_TRUE(writer.Died);
    const std::string locked = RunHostOnce(config, Store(), false, 1);
    EXPECT_NE(locked.find(told + "it is locked for a backup"), std::string::npos) << locked;
    EXPECT_EQ(locked.find("Сервер работает"), std::string::npos) << locked;
    const std::string unlock = "nbackup -user OXEL -UN \"" + file + "\"";
    ASSERT_NE(locked.find(unlock), std::string::npos) << locked;
    EXPECT_EQ(RunAsOperator(unlock), "");
    // The blobs the killed session wrote lie on pages its pointer page does not name.
    TKilledFile made;
    ASSERT_NO_FATAL_FAILURE(CutKilledWrites(file, writer, TKilledRowsPage::Named, &made));
    ASSERT_GT(KilledRowsLeft(file, made), 0);
    const std::string unlocked = RunHostOnce(config, Store(), false, 0);
    EXPECT_NE(unlocked.find("Сервер работает"), std::string::npos) << unlocked;
    EXPECT_NE(unlocked.find("\": the record versions of "), std::string::npos) << unlocked;
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(KilledRowsLeft(file, made), 0);
    EXPECT_EQ(FaultsAfterNewRows(file, made), std::vector<std::string>{});
}

// Once a kill's rows are out and the engine's sweep is done, the file itself marks nothing for a
// start to look for: a night's backup with the engine's tool changes the stamp, and the start
// after it reads nothing, night after night. A file put back from before the removal still marks
// the killed transaction, and is read.
TEST_F(HostTest, AfterAKillsRemovalTheNightsBackupCostsTheStartNoRead)
{
    const std::string config = dir.File("oxelMaster.ini");
    TKilledFile made;
    ASSERT_NO_FATAL_FAILURE(MakeKilledSite(config, made, 8192));
    const std::string older = dir.File("older.oxeldb");
    std::filesystem::copy_file(Database(), older);
    const std::string read = "\": the record versions of ";
    std::atomic<bool> swept{false};
    const TStepHook hook([&](const std::string& step) { swept = swept || step == "swept"; });
    const std::string first = RunHostOnce(
        config, Store(), false, 0, {}, [&](TServer&) { Eventually([&] { return swept.load(); }); });
    ASSERT_NE(first.find(read), std::string::npos) << first;
    ASSERT_TRUE(swept);
    for (int night = 1; night <= 2; ++night) {
        SCOPED_TRACE(night);
        EXPECT_EQ(RunAsOperator("gbak -b -user OXEL \"" + Database() + "\" \"" +
                                dir.File("night.fbk") + "\""),
                  "");
        std::filesystem::remove(dir.File("night.fbk"));
        const std::string after = RunHostOnce(config, Store(), false, 0);
        EXPECT_EQ(after.find(read), std::string::npos) << "read again:\n" << after;
        EXPECT_NE(after.find("\": no record versions of the transactions a killed engine may have "
                             "left can be in it (its inventory marks none active or dead), "
                             "nothing read; looked for since the file is not as this program "
                             "last left it."),
                  std::string::npos)
            << after;
    }
    std::filesystem::copy_file(older, Database(),
                               std::filesystem::copy_options::overwrite_existing);
    const std::string putBack = RunHostOnce(config, Store(), false, 0);
    EXPECT_NE(putBack.find(read), std::string::npos) << putBack;
    EXPECT_EQ(KilledRowsLeft(Database(), made), 0);
    EXPECT_EQ(FaultsAfterNewRows(Database(), made), std::vector<std::string>{});
}

namespace {

// The template grown to twice its size, then 300 students: their rows and index entries lie
// in the file's second half.
void GrowThenSeedStudents(const std::string& database)
{
    std::filesystem::copy_file(OX_SERVER_TEMPLATE_FILE, database);
    GrowDatabase(database, 2 * std::filesystem::file_size(database));
    SeedStudents({"DBPath=" + database, "DBUserName=OXEL"}, 300, false);
}

}  // namespace

namespace {

// The pages of a file that changed, by number and size; the engine's own bookkeeping of the
// transactions it ran (the header and inventory pages) is left out where it attached.
std::string ChangedPages(const std::string& before, const std::string& after, bool attached)
{
    constexpr size_t kPage = 8192;
    if (before.size() != after.size())
        return Format("%zu bytes, then %zu", before.size(), after.size());
    std::string changed;
    for (size_t at = 0; at < after.size(); at += kPage)
        if (after.compare(at, kPage, before, at, kPage) != 0 &&
            !(attached && (after[at] == 1 || after[at] == 3)))
            changed += Format(" page %zu", at / kPage);
    return changed;
}

}  // namespace

// The program says it serves only when its database works: a file the engine cannot use, or
// one whose accounts no logon could read, ends the start with the engine's words, and nothing
// writes to it.
TEST_F(HostTest, ADatabaseTheEngineCannotUseEndsTheStart)
{
    const std::string config = dir.File("oxelMaster.ini");
    WriteTextFile(config, "[Datastore]\nLocation=" + Store() + "\n[Subsystems]\nKernel=1\n");
    const std::string whole = ReadTextFile(OX_SERVER_TEMPLATE_FILE);
    std::string older = whole;
    older[18] = 0x0B;  // the on-disk structure of the engine before
    std::unique_ptr<TUnwritableFile> unwritable;
    const std::string connect = "Can't connect to the database \"" + Database() + "\": ";
    const std::string accounts =
        "The accounts in the database \"" + Database() + "\" can't be read: ";
    // A file whose pages the check cannot walk ends the start before the engine opens it.
    const std::string told = "The record versions a killed program may have left in the "
                             "database \"" +
                             Database() + "\" can't be told: ";
    const struct {
        const char* what;
        std::function<bool()> make;  // false: the machine cannot make the case
        bool file;
        std::string error;      // what the start ends with
        bool attached = false;  // the engine opened it (and wrote its own bookkeeping)
    } cases[] = {
        {"cut to three and a half pages",
         [&] {
             WriteTextFile(Database(), whole.substr(0, 3 * 8192 + 4096));
             return true;
         },
         true, told + "page 3 of the engine's page list lies past the file's end"},
        {"of another on-disk structure",
         [&] {
             WriteTextFile(Database(), older);
             return true;
         },
         true, connect},
        {"that cannot be written",
         [&] {
             WriteTextFile(Database(), whole);
             unwritable = std::make_unique<TUnwritableFile>(Database());
             return unwritable->Made();
         },
         true, connect},
        {"a folder",
         [&] {
             std::filesystem::create_directory(Database());
             return true;
         },
         false, connect},
        // The engine opens it; the students' rows and index entries are past its end.
        {"cut to half, the accounts past the cut",
         [&] {
             GrowThenSeedStudents(Database());
             const std::string grown = ReadTextFile(Database());
             WriteTextFile(Database(), grown.substr(0, grown.size() / 2 / 8192 * 8192));
             return true;
         },
         true, accounts + "I/O error during \"read\" operation", true},
        // Every transaction's state garbled: the tables' definitions are no longer found.
        {"its first inventory page garbled",
         [&] {
             std::string bytes = whole;
             const size_t inventory = InventoryMarkAt(bytes, 0) - 20;
             std::mt19937 random(110);
             for (size_t i = 20; i < 8192; ++i)
                 bytes[inventory + i] = static_cast<char>(random());
             WriteTextFile(Database(), bytes);
             return true;
         },
         true, told},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        unwritable.reset();
        std::filesystem::remove_all(Database());
        // A start that could not take out what a kill left tries again on the same file only.
        std::filesystem::remove(Store() + "/" + kKilledVersionsIndicatorFileName);
        if (!c.make()) {
            std::printf("(%s: not made on this machine)\n", c.what);
            continue;
        }
        const std::string before = c.file ? ReadTextFile(Database()) : "";
        for (const bool unclean : {false, true}) {
            const std::string reported = RunHostOnce(config, Store(), unclean, 1);
            EXPECT_NE(reported.find(std::string(kServerInitError) + c.error), std::string::npos)
                << reported;
            EXPECT_EQ(reported.find("Сервер работает"), std::string::npos) << reported;
            EXPECT_NE(reported.find("Database \"" + Database() + "\" header check: "),
                      std::string::npos)
                << reported;
            EXPECT_EQ(reported.find("mended, "), std::string::npos) << reported;
            if (c.file) {
                EXPECT_EQ(ChangedPages(before, ReadTextFile(Database()), c.attached), "");
            }
        }
    }
    unwritable.reset();
}

TEST_F(HostTest, FailedStartIsReportedAndReleasesTheFolder)
{
    const std::string config = dir.File("oxelMaster.ini");
    WriteTextFile(config,
                  "[Datastore]\nLocation=" + Store() + "\n[Subsystems]\nKernel=1\nLogonProxy=1\n");
    THostOptions options;
    options.ConfigFileName = config;
    std::string reported;
    options.Report = [&](const std::string& text) { reported += text; };
    EXPECT_EQ(RunServerHost(options), 1);
    EXPECT_EQ(reported.rfind(NamedAtStart(config, Store()) + "Database \"" + Database() +
                                 "\" header check: sound, ",
                             0),
              0u)
        << reported;
    const std::string failure = "Server init error: Incorrect server address: \"\".";
    EXPECT_EQ(reported.substr(reported.size() - std::min(reported.size(), failure.size())),
              failure);
    // It found no run indicator, and ended in order: the next start has nothing to warn of.
    EXPECT_FALSE(std::filesystem::exists(Store() + "/.run"));
    TDatastore again(config);
    EXPECT_TRUE(again.TryLock());
}

TEST_F(HostTest, RunIndicatorLinkIsReplacedNeverFollowed)
{
    const std::string config = dir.File("oxelMaster.ini");
    WriteTextFile(config,
                  "[Datastore]\nLocation=" + Store() + "\n[Subsystems]\nKernel=1\nLogonProxy=1\n");
    WriteTextFile(dir.File("victim.txt"), "keep");
    std::filesystem::create_symlink(dir.File("victim.txt"), Store() + "/.run");
    THostOptions options;
    options.ConfigFileName = config;
    std::string reported;
    options.Report = [&](const std::string& text) { reported += text; };
    EXPECT_EQ(RunServerHost(options), 1);
    EXPECT_EQ(reported.rfind(NamedAtStart(config, Store()) + kUncleanEndWarning, 0), 0u)
        << reported;
    EXPECT_EQ(ReadTextFile(dir.File("victim.txt")), "keep");
    // The link was an earlier run's indicator: the failed start left its own in its place.
    EXPECT_TRUE(
        std::filesystem::is_regular_file(std::filesystem::symlink_status(Store() + "/.run")));
}

TEST_F(HostTest, RelativeDataFolderIsOneFolderForLockAndServer)
{
    // Started from a folder deeper than the program's, so that the relative name would lead
    // somewhere else from there.
    const std::string relative = std::filesystem::relative(Store(), GetProgramFolder()).string();
    const std::string start = dir.File("a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p");
    std::filesystem::create_directories(start);
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(start);
    const std::string config = dir.File("oxelMaster.ini");
    WriteTextFile(config, "[Datastore]\nLocation=" + relative + "\n[Subsystems]\nKernel=1\n");
    TEvent stop(true, true);
    THostOptions options;
    options.ConfigFileName = config;
    options.StopEvent = &stop;
    options.Report = [](const std::string&) {};
    const int code = RunServerHost(options);
    std::filesystem::current_path(before);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(std::filesystem::exists(Store() + "/.lock"));
    EXPECT_TRUE(std::filesystem::exists(Database()));
    EXPECT_TRUE(std::filesystem::is_directory(Store() + "/tmp"));
    EXPECT_FALSE(std::filesystem::exists(start + "/" + relative));
}

TEST_F(HostTest, CustomDatabaseIsNeverMadeFromTheTemplate)
{
    const std::string config = dir.File("oxelMaster.ini");
    WriteTextFile(config, "[Datastore]\nLocation=" + Store() +
                              "\n[Database]\nDBPath=" + dir.File("elsewhere.oxeldb") + "\n");
    SetDatastore(std::make_unique<TDatastore>(config));
    EnsureDatabaseFromTemplate(dir.File("no-template"));
    EXPECT_FALSE(std::filesystem::exists(dir.File("elsewhere.oxeldb")));

    WriteTextFile(config, "[Datastore]\nLocation=" + Store() + "\n");
    SetDatastore(std::make_unique<TDatastore>(config));
    try {
        EnsureDatabaseFromTemplate(dir.File("no-template"));
        ADD_FAILURE() << "copied";
    } catch (const Exception& e) {
        const std::string prefix =
            "Can't copy \"" + dir.File("no-template") + "\" to \"" + Database() + "\": ";
        EXPECT_EQ(e.Message().rfind(prefix, 0), 0u) << e.Message();
    }
    EXPECT_FALSE(std::filesystem::exists(Database()));
}

TEST_F(HostTest, DatabaseFromTheTemplateIsForItsOwnerOnly)
{
    // The database holds password hashes: whatever the umask, nobody else may read it.
    const std::string config = dir.File("oxelMaster.ini");
    WriteTextFile(config, "[Datastore]\nLocation=" + Store() + "\n");
    SetDatastore(std::make_unique<TDatastore>(config));
    for (const mode_t mask : {0000, 0022, 0277}) {
        SCOPED_TRACE(mask);
        std::filesystem::remove(Database());
        const mode_t saved = ::umask(mask);
        EnsureDatabaseFromTemplate(OX_SERVER_TEMPLATE_FILE);
        ::umask(saved);
        struct stat st {};
        ASSERT_EQ(::stat(Database().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(ReadTextFile(Database()), ReadTextFile(OX_SERVER_TEMPLATE_FILE));
    }
}

TEST_F(HostTest, TheConfigurationAndTheDataFolderAreNamedAndLogged)
{
    TEnvOverride xdg("XDG_DATA_HOME", dir.File("xdg").c_str());
    const std::string perUser = dir.File("xdg/oxel");
    const std::string given = dir.File("oxelMaster.ini");
    WriteTextFile(given, "[Datastore]\nLocation=" + Store() + "\n");
    const struct {
        std::string config;
        std::string folder;
        std::string report;
        std::string logLine;
    } cases[] = {
        {given, Store(), NamedAtStart(given, Store()),
         "Configuration file \"" + given + "\", data folder \"" + Store() + "\"."},
        // A missing file is no error: the defaults apply, and the user learns where it was
        // looked for.
        {dir.File("missing.ini"), perUser,
         "Файл настроек \"" + dir.File("missing.ini") +
             "\" не найден, действуют значения по умолчанию; папка данных \"" + perUser + "\".",
         "Configuration file \"" + dir.File("missing.ini") +
             "\" not found, defaults used; data folder \"" + perUser + "\"."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        TEvent stop(true, true);
        THostOptions options;
        options.CommandLine = {"-log"};
        options.ConfigFileName = c.config;
        options.StopEvent = &stop;
        std::vector<std::string> reports;
        options.Report = [&](const std::string& text) { reports.push_back(text); };
        EXPECT_EQ(RunServerHost(options), 0);
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports[0], c.report);
        const std::string log =
            ReadTextFile(c.folder + "/" + ExtractFileName(GetProgramFileName()) + ".log");
        EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
    }
}

TEST_F(HostTest, AConfigurationThatCannotBeReadStopsTheStart)
{
    // Read wrongly, it would quietly run on the per-user data folder.
    TEnvOverride xdg("XDG_DATA_HOME", dir.File("xdg").c_str());
    const std::string config = dir.File("oxelMaster.ini");
    const std::string cannot = "Can't read configuration file \"" + config + "\": ";
    const struct {
        const char* name;
        std::function<void()> make;
        std::string message;
    } cases[] = {
        {"a folder", [&] { std::filesystem::create_directory(config); },
         cannot + "error 21 (Is a directory)."},
        {"no \"=\"", [&] { WriteTextFile(config, "[Datastore]\nLocation " + Store() + "\n"); },
         cannot + "line 2: no \"=\"."},
        {"no section", [&] { WriteTextFile(config, "Location=" + Store() + "\n[Database]\n"); },
         cannot + "line 1: outside any section."},
        {"UTF-16",
         [&] {
             std::string text = "\xFF\xFE";
             for (const char ch : std::string_view("[Datastore]\r\nLocation=/srv\r\n"))
                 text += std::string{ch, '\0'};
             WriteTextFile(config, text);
         },
         cannot + "line 1: not UTF-8 text; line 2: not UTF-8 text."},
        {"many problems", [&] { WriteTextFile(config, "[A]\na\nb\nc\nd\ne\nf\ng\n"); },
         cannot + "line 2: no \"=\"; line 3: no \"=\"; line 4: no \"=\"; line 5: no \"=\"; " +
             "line 6: no \"=\"; and 2 more."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(config);
        c.make();
        TEvent stop(true, true);
        THostOptions options;
        options.ConfigFileName = config;
        options.StopEvent = &stop;
        std::string reported;
        options.Report = [&](const std::string& text) { reported += text; };
        EXPECT_EQ(RunServerHost(options), 1);
        EXPECT_EQ(reported, c.message);
        EXPECT_FALSE(std::filesystem::exists(dir.File("xdg"))) << "a data folder was made";
        EXPECT_FALSE(std::filesystem::exists(Store() + "/.lock"));
    }

    // Without the right to read it (root reads anything, so only as another user).
    if (::geteuid() != 0) {
        WriteTextFile(config, "[Datastore]\nLocation=" + Store() + "\n");
        std::filesystem::permissions(config, std::filesystem::perms::none);
        TEvent stop(true, true);
        THostOptions options;
        options.ConfigFileName = config;
        options.StopEvent = &stop;
        std::string reported;
        options.Report = [&](const std::string& text) { reported += text; };
        EXPECT_EQ(RunServerHost(options), 1);
        EXPECT_EQ(reported, cannot + "error 13 (Permission denied).");
    }
}

TEST_F(HostTest, DefaultConfigurationIsWrittenOnce)
{
    TEnvOverride xdg("XDG_DATA_HOME", dir.File("xdg").c_str());
    const std::string beside = ChangeFileExt(GetProgramFileName(), ".ini");
    ASSERT_FALSE(std::filesystem::exists(beside)) << "a configuration beside the test program";
    const std::string file = ResolveConfigFile("");
    EXPECT_EQ(file, dir.File("xdg/oxel/") + ExtractFileName(beside));
    EXPECT_EQ(ReadTextFile(file), DefaultConfiguration());
    EXPECT_TRUE(TIniFile(file).Problems().empty()) << "the start would refuse it";
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    WriteTextFile(file, "[Subsystems]\n");
    EXPECT_EQ(ResolveConfigFile(""), file);
    EXPECT_EQ(ReadTextFile(file), "[Subsystems]\n") << "never written over";
    EXPECT_EQ(ResolveConfigFile("/given.ini"), "/given.ini");
}

}  // namespace

// Where the machine's configuration has the engine share files (Classic, SuperClassic), its
// tools and a session killed amid its work do as it says, and the program's engine holds its
// database alone all the same: the start's and the end's gaps, a file the start cannot read whole,
// a killed session's rows and a lingering file go as under Super.
constexpr char kMachineModeCases[] =
    "HostTest.AnEngineThatOpensTheFileWhileTheProgramStartsOrEndsLeavesNoneOfItsRows:"
    "HostTest.AFileTheStartCannotReadWholeEndsTheStartWhateverTheEndBefore:"
    "HostTest.AStartTakesOutWhatAnotherEnginesKillLeftAfterACleanStop:"
    "HostTest.WhileTheProgramServesNoOtherEngineOpensItsDatabase:"
    "HostTest.ADatabaseSetToLingerIsLetGoOfAsAnyOther";

TEST(HostUnderClassic, AsUnderSuper)
{
    EXPECT_EQ(RerunUnderServerMode("Classic", kMachineModeCases), "");
}

TEST(HostUnderSuperClassic, AsUnderSuper)
{
    EXPECT_EQ(RerunUnderServerMode("SuperClassic", kMachineModeCases), "");
}

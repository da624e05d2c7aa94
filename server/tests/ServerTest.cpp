/*
 * Runs a TServer inside the test's own process on an ini made for the case, calls it through a
 * local client and judges the run by its log. A typical test keeps the server in an inner block,
 * so that its destructor has written the stop lines before LogMessages reads the file and IndexOf
 * gives the positions to compare. The log and the database stay in the fixture's store between
 * starts; the tests that loop over cases and read the log therefore delete both first. A failed
 * start shows twice: as an exception from the constructor and as a "!" line in the log.
 */
#include "server/Server.h"

#include <thread>

#include "kernel/Kernel.h"
#include "server/SeedContent.h"
#include "tech/core/Event.h"
#include "tech/core/IniFile.h"
#include "tech/core/Utf8.h"
#include "tech/db/DBConnection.h"
#include "tech/db/DBQuery.h"
#include "server/tests/ServerTestSupport.h"
#include "tech/transport/Hub.h"
#include "tech/transport/LocalBus.h"

namespace {

// Log lines without their number and time stamp.
std::vector<std::string> LogMessages(const std::string& file)
{
    std::vector<std::string> out;
    const std::string text = ReadTextFile(file);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        // A last line without its CRLF still counts; start then passes the end of the text and the
        // loop stops.
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        // "%11d %s %s %s": counter, kind, date, time, message.
        if (line.size() > 35)
            out.push_back(line.substr(12, 1) + line.substr(34));
        start = end + 2;
    }
    return out;
}

// Finds the first line equal to the whole text, kind character included, or gives -1. As -1 is
// below every real index, a chain of "<" that begins with a found line also fails when a later
// line is missing.
int IndexOf(const std::vector<std::string>& lines, const std::string& line)
{
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == line)
            return static_cast<int>(i);
    return -1;
}

class ServerTest : public ServerFixture {
protected:
    // The log lies in the store and is named after the running test program, so servers started in
    // one test share it.
    std::string LogFile() const
    {
        return Store() + "/" + ChangeFileExt(ExtractFileName(GetProgramFileName()), ".log");
    }
};

// The server's kernel on a file of the engine in this process and on the private server.
class ServerDbTest : public ServerTest, public ::testing::WithParamInterface<TDBBackend> {
protected:
    // Hands the suite's parameter to the fixture, so the same test body runs once for each engine.
    TDBBackend Backend() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(DB, ServerDbTest, ::testing::ValuesIn(AllDBBackends()),
                         TDBBackendTestName());

TEST_P(ServerDbTest, KernelServesClientsOfTheInProcessBus)
{
    const std::string ini = Configure("[Subsystems]\nKernel=1\n[LocalReceiver]\nAny=1\n");
    {
        // The switch is in capitals here and in small letters for the second run; both must open
        // the log.
        TServer server(ini, {"-LOG"});
        ASSERT_NE(server.Kernel(), nullptr);
        EXPECT_EQ(server.GetTitle(), "oxelServer");
        EXPECT_EQ(server.LogonProxy(), nullptr);
        EXPECT_EQ(server.Node(), nullptr);

        std::unique_ptr<TTransmitter> a = Client();
        // Table: channel, command, reply for a caller that has not logged on.
        const struct {
            // A command unknown to channels -1 and -13 is answered as unknown even before logon,
            // while the other channels refuse the caller.
            int64_t channel;
            const char* command;
            const char* reply;
        } cases[] = {
            {-1, "NOSUCH", kUnknownCommand},
            {-13, "NOSUCH", kUnknownCommand},
            {-10, "LIST", kAccessDenied},
            {-11, "HEAD", kAccessDenied},
            {-12, "ANNOUNCE", kAccessDenied},
            {-100, "LIST", kAccessDenied},
            {-1000, "GETDOMAINNAME", kAccessDenied},
            {12345, "GETSTAGE", kAccessDenied},
        };
        // One transmitter makes these calls, so they belong to connection #1; the client on the
        // thread below accounts for #2.
        for (const auto& c : cases)
            EXPECT_EQ(Call(*a, c.channel, c.command), c.reply) << c.channel;

        // A second client on another thread has a connection of its own.
        std::string other;
        std::thread t([&] { other = Call(*Client(), -13, "NOSUCH"); });
        // The join comes before other is read, and before the server goes out of scope with a call
        // still under way.
        t.join();
        EXPECT_EQ(other, kUnknownCommand);
    }
    const std::vector<std::string> lines = LogMessages(LogFile());
    const int open = IndexOf(lines, " Log file open.");
    const int kernelUp = IndexOf(lines, " [kernel] Initialization complete.");
    const int receiverUp = IndexOf(lines, " [local-receiver] Initialization complete.");
    const int accepted = IndexOf(lines, " [local-receiver] Accepted connection #1.");
    const int kernelDown = IndexOf(lines, " [kernel] Stopped.");
    const int receiverDown = IndexOf(lines, " [local-receiver] Stopped.");
    const int closed = IndexOf(lines, " Log file closed.");
    // Being first is checked apart because the chain below rests on it: with open at 0, a missing
    // kernelUp gives 0 < -1, which is false.
    EXPECT_EQ(open, 0);
    EXPECT_TRUE(open < kernelUp && kernelUp < receiverUp && receiverUp < accepted &&
                accepted < kernelDown && kernelDown < receiverDown && receiverDown < closed)
        << ReadTextFile(LogFile());
    EXPECT_NE(IndexOf(lines, " [local-receiver] Accepted connection #2."), -1);
    EXPECT_EQ(closed, static_cast<int>(lines.size()) - 1);

    // A second run appends to the same log.
    {
        TServer again(ini, {"-log"});
    }
    const std::vector<std::string> after = LogMessages(LogFile());
    // Two openings prove that the second start kept the first run's lines; a truncated log would
    // show one.
    EXPECT_EQ(std::count(after.begin(), after.end(), " Log file open."), 2);
}

TEST_F(ServerTest, StartMatrixStartsTheConfiguredThreads)
{
    // The settings are read under a [Seed] heading put in front of them, so that ReadString can
    // look the password up by section.
    const std::string password =
        TIniFile::FromText("[Seed]\n" + ReadTextFile(OX_SEED_SETTINGS_FILE))
            .ReadString("Seed", "NodePassword", "");
    // These sections go into each case, also where the node is off, so only the [Subsystems]
    // switches decide what starts.
    const std::string node = std::string("[Node]\nNodeName=") + kDefaultNodeName +
                             "\nLogonName=" + NodeLogonName() + "\nPassword=" + password +
                             "\n[KernelConnection]\nAddress=*\n";
    struct TCase {
        std::string subsystems;
        bool kernel, node;
    };
    const TCase cases[] = {
        {"", false, false},
        {"Kernel=1\n", true, false},
        {"Kernel=1\nNode=1\n", true, true},
    };
    for (const TCase& c : cases) {
        // IndexOf returns the first match, so a log left by the previous case would supply
        // positions from the wrong run.
        std::filesystem::remove(LogFile());
        std::filesystem::remove(Database());
        const std::string ini = Configure("[Subsystems]\n" + c.subsystems + node);
        {
            TServer server(ini, {"-log"});
            EXPECT_EQ(server.Kernel() != nullptr, c.kernel) << c.subsystems;
            EXPECT_EQ(server.Node() != nullptr, c.node) << c.subsystems;
            EXPECT_EQ(server.LogonProxy(), nullptr);
        }
        const std::vector<std::string> lines = LogMessages(LogFile());
        const int kernelUp = IndexOf(lines, " [kernel] Initialization complete.");
        const int receiverUp = IndexOf(lines, " [local-receiver] Initialization complete.");
        const int nodeUp = IndexOf(lines, " [node] Initialization complete.");
        const int nodeDown = IndexOf(lines, " [node] Stopped.");
        const int kernelDown = IndexOf(lines, " [kernel] Stopped.");
        EXPECT_EQ(kernelUp != -1, c.kernel) << c.subsystems;
        EXPECT_EQ(nodeUp != -1, c.node) << c.subsystems;
        // The local receiver comes up whatever the switches say, even with an empty [Subsystems].
        EXPECT_NE(receiverUp, -1);
        if (c.node) {
            // The node starts last and stops first.
            EXPECT_TRUE(kernelUp < receiverUp && receiverUp < nodeUp && nodeUp < nodeDown &&
                        nodeDown < kernelDown)
                << ReadTextFile(LogFile());
            EXPECT_NE(IndexOf(lines, " [node] Sending shutdown notification."), -1);
        }
        // The first character is the kind taken from the log; the server is already destroyed, so
        // errors during its stop count as well.
        for (const std::string& line : lines)
            EXPECT_NE(line.substr(0, 1), "!") << line;
    }
}

TEST_F(ServerTest, DefaultConfigurationRunsANodeThatAnnouncesItself)
{
    std::string text = DefaultConfiguration();
    const std::string password =
        TIniFile::FromText("[Seed]\n" + ReadTextFile(OX_SEED_SETTINGS_FILE))
            .ReadString("Seed", "NodePassword", "");
    // Each replaced piece is 11 characters: two line breaks and the nine of "Location=" or
    // "Password=". If the default text had no such empty entry, find would give npos and replace
    // would throw, failing the test.
    text.replace(text.find("\nLocation=\n"), 11, "\nLocation=" + Store() + "\n");
    text.replace(text.find("\nPassword=\n"), 11, "\nPassword=" + password + "\n");
    std::filesystem::copy_file(OX_SERVER_TEMPLATE_FILE, Database());
    const std::string ini = dir.File("default.ini");
    WriteTextFile(ini, text);
    // Set by hand before the block below, which takes its connection parameters from Datastore().
    SetDatastore(std::make_unique<TDatastore>(ini));
    {
        // A row left from a service that is gone: the first successful announcement removes it.
        TDBConnection connection(nullptr, "", Datastore().DatabaseParams(), false);
        // The row has to be committed and this connection closed before the server starts, so that
        // the node finds it at its first announcement.
        connection.StartTransaction();
        auto q = connection.NewQuery();
        q->SetSQL("INSERT INTO NODE_SERVICES (ID, NODE_NAME) VALUES (777, :N)");
        q->Param("N").SetString(AnsiUpperCase(kDefaultNodeName));
        q->ExecSQL();
        q.reset();
        connection.Commit();
    }
    const std::string done = " [node] Deleted local storage for service 777.";
    {
        TServer server(ini, {"-log"});
        ASSERT_NE(server.Node(), nullptr);
        // Nobody signals this event, so WaitFor only passes the time between looks at the log: at
        // most 3000 rounds, fewer once the deletion is logged.
        TEvent never;
        for (int i = 0; i < 3000 && IndexOf(LogMessages(LogFile()), done) == -1; ++i)
            never.WaitFor(10);
    }
    const std::vector<std::string> lines = LogMessages(LogFile());
    EXPECT_NE(IndexOf(lines, done), -1) << ReadTextFile(LogFile());
    for (const std::string& line : lines)
        EXPECT_NE(line.substr(0, 1), "!") << line;
}

TEST_F(ServerTest, WithoutSubsystemsEveryRequestIsRefused)
{
    // No section, "yes" and a blank value all leave the kernel off. The server still starts and
    // its receiver answers, so the client gets a refusal and not the message that no server is
    // running.
    for (const char* sections : {"", "[Subsystems]\nKernel=yes\n", "[Subsystems]\nKernel= \n"}) {
        const std::string ini = Configure(sections, false);
        TServer server(ini, {});
        EXPECT_EQ(server.Kernel(), nullptr) << sections;
        std::unique_ptr<TTransmitter> t = Client();
        EXPECT_EQ(Call(*t, -13, "LIST"), kAccessDenied) << sections;
        EXPECT_EQ(Call(*t, -11, "LIST"), kAccessDenied) << sections;
    }
    // Without the switch nothing is written to a log file.
    EXPECT_FALSE(std::filesystem::exists(LogFile()));
}

TEST_F(ServerTest, FailedStartStopsWhatItStarted)
{
    struct Case {
        std::string sections;
        std::string message;
        // True where the error comes only after the kernel is up, as with a wrong address. False
        // merely skips the checks of the kernel's lines; it does not demand that they are absent.
        bool kernelStarted;
    };
    const std::vector<Case> cases{
        {"[Subsystems]\nKernel=1\nLogonProxy=1\n", "Incorrect server address: \"\".", true},
        {"[Subsystems]\nKernel=1\nNode=1\n[KernelConnection]\nAddress=bogus\n",
         "Incorrect server address: \"bogus\".", true},
        {"[Hub]\nRequestTimeout=-1\n[Subsystems]\nKernel=1\n",
         "Invalid RequestTimeout value: \"-1\".", false},
        {"[Subsystems]\nKernel=1\n[Kernel]\nLocalLogonOnly=one\n",
         "Invalid LocalLogonOnly value: \"one\".", false},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(LogFile());
        std::filesystem::remove(Database());
        const std::string ini = Configure(c.sections);
        try {
            // A constructor that throws gets no call of its class's destructor, so the stop lines
            // expected below must come from the failed start's own cleanup.
            TServer server(ini, {"-log"});
            ADD_FAILURE() << "started: " << c.sections;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
        const std::vector<std::string> lines = LogMessages(LogFile());
        const int error = IndexOf(lines, "!Server init error: " + c.message);
        const int stopped = IndexOf(lines, " [kernel] Stopped.");
        const int closed = IndexOf(lines, " Log file closed.");
        EXPECT_NE(error, -1) << c.sections;
        EXPECT_EQ(closed, static_cast<int>(lines.size()) - 1);
        if (c.kernelStarted) {
            EXPECT_NE(IndexOf(lines, " [kernel] Initialization complete."), -1);
            // The error is logged before the cleanup begins. It was found above, so a missing stop
            // line (-1) breaks this chain too.
            EXPECT_TRUE(error < stopped && stopped < closed) << ReadTextFile(LogFile());
        }
        // Nothing keeps serving: the receiver is gone with the hub.
        EXPECT_EQ(Call(*Client(), -13, "LIST"), kLocalServerNotRunningMessage);
    }
}

TEST_F(ServerTest, WrongSystemLanguageStartsNothing)
{
    const std::string ini = Configure("[Subsystems]\nKernel=1\n");
    // LC_ALL and LC_MESSAGES take precedence over LANG, so they are cleared to let the LANG value
    // below decide.
    TEnvOverride all("LC_ALL", nullptr);
    TEnvOverride messages("LC_MESSAGES", nullptr);
    TEnvOverride lang("LANG", "en_US.UTF-8");
    try {
        TServer server(ini, {"-log"});
        ADD_FAILURE() << "started";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Current system language setting is not supported.");
    }
    const std::vector<std::string> lines = LogMessages(LogFile());
    // Comparing the whole log, not single lines, shows that neither kernel nor receiver got as far
    // as a message.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         " Log file open.",
                         "!Server init error: Current system language setting is not supported.",
                         " Log file closed."}));
}

// A private key that other users may read is refused before anything starts, in the log too.
TEST_F(ServerTest, AKeyOthersMayReadStartsNothing)
{
    const std::string ini = Configure("[Subsystems]\nKernel=1\n[NetReceiver]\nKey.P=1\n");
    // Done after Configure has written the file. Read and write for the owner (6), nothing for the
    // group (0) and read for others (4) make the 0604 that the message quotes.
    std::filesystem::permissions(ini, std::filesystem::perms::owner_read |
                                          std::filesystem::perms::owner_write |
                                          std::filesystem::perms::others_read);
    const std::string message =
        "Файл настроек \"" + ini +
        "\" хранит закрытый ключ сервера и доступен другим пользователям (права 0604). Оставьте "
        "доступ к нему только владельцу (chmod 600) или выполните программу с ключом -setup.";
    try {
        TServer server(ini, {"-log"});
        ADD_FAILURE() << "started";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), message);
    }
    EXPECT_EQ(LogMessages(LogFile()),
              (std::vector<std::string>{" Log file open.", "!Server init error: " + message,
                                        " Log file closed."}));
}

TEST(ServerSwitchTest, SwitchesMatchWithoutRegardToCase)
{
    // A switch is one dash and the whole name, at any place in the list: "-LoG" matches, while a
    // bare "log", "/log", "--log" and the longer "-logs" do not.
    EXPECT_TRUE(FindCmdLineSwitch({"a", "-LoG"}, "log"));
    EXPECT_FALSE(FindCmdLineSwitch({"log", "/log", "--log", "-logs"}, "log"));
    EXPECT_FALSE(FindCmdLineSwitch({}, "log"));
}

}  // namespace

/*
 * Drives a whole kernel through transmitters and checks what callers are answered, what is
 * committed, what is logged and how a failed start ends. TestProcessors() plugs TTestProcessor
 * into the kernel on two extra channels: a test logs on through the first, which puts a token into
 * the connection's session, and then sends data commands to the second over the same transmitter.
 * Committed rows are counted over a separate database connection. StartKernel() has to come before
 * the first request, as it makes the hub that carries them. The temp folder and session tests at
 * the end of their groups call their subjects directly, without a kernel.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "kernel/KernelProcessors.h"
#include "kernel/Managers.h"
#include "kernel/Session.h"
#include "kernel/tests/KernelFixture.h"
#include "tech/core/SysUtils.h"
#include "tech/db/DBConnection.h"
#include "tech/db/DBQuery.h"
#include "tech/transport/Dispatcher.h"

namespace {

// These numbers stay apart from the channels the tests address in the kernel itself (-1, -10 to
// -13, -100, -1000), since one dispatcher holds both sets.
constexpr int64_t kTestLogonChannel = -501;
constexpr int64_t kTestDataChannel = -502;

// Replies are compared with these texts whole. kUnknown shows that the caller got as far as the
// channel's processor, kDenied that it was stopped before.
const char* const kUnknown = "Неизвестная команда.";
const char* const kDenied = "Доступ запрещен.";

// Commands that stand in for the real ones in these tests: "LOGON" gives the caller a token
// of the SIDs in the request; the data commands write rows and read generators.
class TTestProcessor : public ToxProcessor {
public:
    using ToxProcessor::ToxProcessor;

protected:
    // Runs one command and returns its result stream, or null when there is nothing to send back.
    // No branch starts or commits a transaction: that happens around this call, which is why an
    // exception thrown here also undoes the rows written before it.
    std::unique_ptr<TStream> PerformInternal(const std::string& command,
                                             TInputStream& request) override
    {
        TSubserver& sub = Subserver();
        if (command == "LOGON") {
            TAccessToken token;
            // The request is a single comma-separated text: "7,12" gives a token with the SIDs 7
            // and 12.
            token.AssignSIDs(TextToSIDArray(request.ReadString(), ','));
            // The token goes into the connection's session, where later commands on the data
            // channel find it.
            sub.Session().SetAccessToken(token);
            sub.Session().SetUserName("Тестовый пользователь");
            return nullptr;
        }
        if (command == "INSERT" || command == "INSERTFAIL") {
            const int64_t id = sub.GenID("GEN_OBJ", 1);
            auto query = sub.NewQuery();
            query->SetSQL("INSERT INTO NODE_SERVICES (ID) VALUES (:ID)");
            query->Param("ID").SetInt64(id);
            query->ExecSQL();
            // Thrown after ExecSQL, so the row has been written and its absence later proves a
            // rollback rather than an insert that was not tried.
            if (command == "INSERTFAIL")
                throw Exception("Сбой после записи.");
            // The ID goes back to the test, which looks the row up by it.
            auto out = std::make_unique<TFastMemoryStream>();
            WriteStreamInt64(*out, id);
            return out;
        }
        if (command == "STOPSERVER") {
            // The database server goes away in the middle of the command.
            auto query = sub.NewQuery();
            query->SetSQL("INSERT INTO NODE_SERVICES (ID) VALUES (:ID)");
            query->Param("ID").SetInt64(sub.GenID("GEN_OBJ", 1));
            query->ExecSQL();
            // The insert above leaves uncommitted work in an open transaction. With the server
            // gone, the statements below are expected to throw, so the return after them is not
            // reached in a passing test.
            TFirebirdServer::Instance()->Stop();
            query->Param("ID").SetInt64(sub.GenID("GEN_OBJ", 1));
            query->ExecSQL();
            return nullptr;
        }
        // Name and count are handed on exactly as received, so refusing a bad generator name is
        // left to GenID.
        if (command == "GENID") {
            const std::string name = request.ReadString();
            const int32_t count = request.ReadInteger();
            auto out = std::make_unique<TFastMemoryStream>();
            WriteStreamInt64(*out, sub.GenID(name, count));
            return out;
        }
        // Answers from the session alone and reads nothing from the request. The SIDs come first
        // and the user name second, and callers must read them in that order.
        if (command == "WHOAMI") {
            auto out = std::make_unique<TFastMemoryStream>();
            WriteStreamSizedString(*out, sub.Session().AccessToken().SIDsAsText());
            WriteStreamSizedString(*out, sub.Session().UserName());
            return out;
        }
        throw CreateUnknownCommandException();
    }
};

ToxKernel::TExtraProcessors TestProcessors()
{
    // The processors need the storage manager of a kernel that does not exist yet when a test
    // calls this, hence a function for the kernel to run. Both channels get the same class; the
    // flags make the difference that a caller who has not logged on can use the first but is
    // refused on the second.
    return [](ToxKernel& kernel, TCommandDispatcher& dispatcher) {
        dispatcher.AddProcessor(std::make_unique<TTestProcessor>(kernel.StorageManager(),
                                                                 kTestLogonChannel, true, false));
        dispatcher.AddProcessor(std::make_unique<TTestProcessor>(kernel.StorageManager(),
                                                                 kTestDataChannel, false, true));
    };
}

// Does what the fixture's Call() does, with one sized string as the request body. On an error
// *reply keeps what it held before, so the result must be compared with "ok" before the reply is
// read.
std::string SendWithString(TTransmitter& t, int64_t channel, const std::string& command,
                           const std::string& text, std::unique_ptr<TInputStream>* reply = nullptr)
{
    TFastMemoryStream request;
    WriteStreamSizedString(request, text);
    try {
        auto r = t.Send(channel, command, &request, "");
        if (reply)
            *reply = std::move(r);
        return "ok";
    } catch (const Exception& e) {
        return e.Message();
    }
}

// The rows of NODE_SERVICES with the ID, or all of them for an ID of 0.
int64_t CountRows(const std::vector<std::string>& params, int64_t id)
{
    // A connection of its own sees just what the kernel has committed, not the work of a
    // transaction still open.
    TDBConnection connection(nullptr, "", params, false);
    connection.StartTransaction();
    auto query = connection.NewQuery();
    // With an ID of 0 the second half of the condition holds for every row; with 5 it is false and
    // the first half picks the row whose ID is 5.
    query->SetSQL("SELECT COUNT(*) FROM NODE_SERVICES WHERE ID = :ID OR :ID = 0");
    query->Param("ID").SetInt64(id);
    query->Open();
    const int64_t n = query->Field(0).AsInt64();
    query->Close();
    // The query is gone before the transaction it read in ends, as in the fixture's Exec().
    query.reset();
    connection.Commit();
    return n;
}

// Keeps the fixture's defaults: the embedded database and the in-process bus.
class KernelTest : public KernelFixture {};

// Commands over "*" that reach the database, on a file of the engine in this process and on
// the private server.
class KernelDbTest : public KernelFixture, public ::testing::WithParamInterface<TDBBackend> {
protected:
    // SetUp() asks for this: for the server backend it prepares a place on the server, or skips
    // the test when there is a reason to.
    TDBBackend Backend() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(DB, KernelDbTest, ::testing::ValuesIn(AllDBBackends()),
                         TDBBackendTestName());

TEST_F(KernelTest, AnonymousCallersReachOnlyLogonAndFileSystem)
{
    StartKernel();
    TTransmitter& t = NewTransmitter();
    // Table: channel, what a caller that never logged on is answered.
    const std::vector<std::pair<int64_t, std::string>> cases{
        {-1, kUnknown},  {-10, kDenied},  {-11, kDenied},   {-12, kDenied},
        {-13, kUnknown}, {-100, kDenied}, {-1000, kDenied}, {-7, kDenied} /* nobody serves it */};
    // The command exists nowhere, so the answer depends on access alone: -1 and -13 let an
    // anonymous caller through to the processor. Channel -7, which nobody serves, answers just
    // like a forbidden one.
    for (const auto& [channel, expected] : cases)
        EXPECT_EQ(Call(t, channel, "NOSUCHCOMMAND"), expected) << "channel " << channel;
    EXPECT_TRUE(log.Contains(" [kernel] Initialization complete."));
}

TEST_P(KernelDbTest, LoggedOnCallersGetEveryChannelsAnswer)
{
    StartKernel({}, TestProcessors());
    TTransmitter& t = NewTransmitter();
    ASSERT_EQ(SendWithString(t, kTestLogonChannel, "LOGON", "7,12"), "ok");
    // The same channels as in the anonymous test, without the unserved -7. Those that refused
    // there must now reach their processors and fail on the command's name instead.
    for (int64_t channel : {-1, -10, -11, -12, -13, -100, -1000})
        EXPECT_EQ(Call(t, channel, "NOSUCHCOMMAND"), kUnknown) << "channel " << channel;

    std::unique_ptr<TInputStream> reply;
    ASSERT_EQ(Call(t, kTestDataChannel, "WHOAMI", &reply), "ok");
    EXPECT_EQ(reply->ReadString(), "7,12");
    EXPECT_EQ(reply->ReadString(), "Тестовый пользователь");

    // Another connection is anonymous again.
    EXPECT_EQ(Call(NewTransmitter(), kTestDataChannel, "WHOAMI"), kDenied);
}

TEST_P(KernelDbTest, CommandThatFailsLeavesNoRowBehind)
{
    StartKernel({}, TestProcessors());
    TTransmitter& t = NewTransmitter();
    ASSERT_EQ(SendWithString(t, kTestLogonChannel, "LOGON", "1"), "ok");

    std::unique_ptr<TInputStream> reply;
    ASSERT_EQ(Call(t, kTestDataChannel, "INSERT", &reply), "ok");
    const int64_t kept = reply->ReadInt64();
    // The reply has arrived, so the row must already be committed and visible to another
    // connection.
    EXPECT_EQ(CountRows(DBParams(), kept), 1);

    EXPECT_EQ(Call(t, kTestDataChannel, "INSERTFAIL"), "Сбой после записи.");
    // The failed command's row took the next generator value; the generator itself is
    // outside transactions, so the following command skips that value.
    EXPECT_EQ(CountRows(DBParams(), kept + 1), 0);
    ASSERT_EQ(Call(t, kTestDataChannel, "INSERT", &reply), "ok");
    const int64_t next = reply->ReadInt64();
    // With kept at 100, the failed command took 101 and this one gets 102. This holds as long as
    // nothing else draws from GEN_OBJ between the two inserts.
    EXPECT_EQ(next, kept + 2);
    EXPECT_EQ(CountRows(DBParams(), next), 1);
}

TEST_P(KernelDbTest, GenIDReservesBlocks)
{
    StartKernel({}, TestProcessors());
    TTransmitter& t = NewTransmitter();
    ASSERT_EQ(SendWithString(t, kTestLogonChannel, "LOGON", "1"), "ok");
    // Errors are not caught here, so a refused call ends the test instead of passing for a value.
    auto genID = [&](int32_t count) {
        TFastMemoryStream request;
        WriteStreamSizedString(request, "GEN_CELL");
        WriteStreamInteger(request, count);
        return t.Send(kTestDataChannel, "GENID", &request, "")->ReadInt64();
    };
    // Suppose this reads 40. A block of 1 then returns 41, a block of 5 reserves 42 to 46 and
    // returns 42, and the last read gives 46, the highest value handed out.
    const int64_t current = genID(0);
    EXPECT_EQ(genID(0), current) << "a block of 0 only reads";
    EXPECT_EQ(genID(1), current + 1);
    EXPECT_EQ(genID(5), current + 2) << "the first of the five values";
    EXPECT_EQ(genID(0), current + 6);

    // A generator's name goes into the statement's text: only the kernel's own are taken.
    for (const char* name : {"GEN_FORMAT", "gen_obj", "RDB$DATABASE", "GEN_OBJ, 1) FROM X --"}) {
        // "gen_obj" differs from the accepted GEN_OBJ just in case, and the last name begins with
        // an accepted one, so names have to match whole and to the letter.
        TFastMemoryStream request;
        WriteStreamSizedString(request, name);
        WriteStreamInteger(request, 1);
        // Starting from "ok" makes a call that does not throw fail the comparison below.
        std::string error = "ok";
        try {
            t.Send(kTestDataChannel, "GENID", &request, "");
        } catch (const Exception& e) {
            error = e.Message();
        }
        EXPECT_EQ(error, Format("Unknown generator \"%s\".", name));
    }
}

// The kernel serves only once its database works: one it cannot reach ends its start with
// the engine's words.
TEST_F(KernelTest, AnUnreachableDatabaseEndsTheStart)
{
    // StartKernel() still copies a working database to the default place, so a kernel that ignored
    // DBPath would start and fail this test.
    const std::string missing = dir.File("missing.oxeldb");
    try {
        StartKernel("[Database]\nDBPath=" + missing + "\n", TestProcessors());
        ADD_FAILURE() << "the kernel started";
    } catch (const Exception& e) {
        // Searching backwards from position 0 can match just at the start, which makes this a
        // prefix test. The remainder of the engine's message is left open.
        EXPECT_EQ(e.Message().rfind("Can't connect to the database \"" + missing +
                                        "\": I/O error during \"open\" operation",
                                    0),
                  0u)
            << e.Message();
    }
}

// The kernel's database on the private server, for what only a server can do.
class KernelServerTest : public KernelFixture {
protected:
    TDBBackend Backend() const override { return TDBBackend::Server; }
    void TearDown() override
    {
        // The kernel, hub and datastore go first, so none of them is running when the server comes
        // back. TearDown also runs after SetUp skipped the test, hence the check for a server.
        // Start() is called on a server that is still up too, and has to accept that.
        KernelFixture::TearDown();
        if (place && place->Server())
            place->Server()->Start();  // whatever a test did to it
    }
    // The log lines and replies hold nothing of the password.
    void ExpectNoPassword(const std::string& password, const std::vector<std::string>& replies)
    {
        // An empty password would be found at position 0 of every line and make the searches below
        // fail without a leak.
        ASSERT_FALSE(password.empty());
        for (const std::string& line : log.Lines())
            EXPECT_EQ(line.find(password), std::string::npos) << line;
        for (const std::string& reply : replies)
            EXPECT_EQ(reply.find(password), std::string::npos) << reply;
    }
};

TEST_F(KernelServerTest, ServerStoppedInMidRunFailsTheCommandAndTheNextOneReconnects)
{
    StartKernel({}, TestProcessors());
    TTransmitter& t = NewTransmitter();
    ASSERT_EQ(SendWithString(t, kTestLogonChannel, "LOGON", "1"), "ok");
    std::unique_ptr<TInputStream> reply;
    ASSERT_EQ(Call(t, kTestDataChannel, "INSERT", &reply), "ok");
    const int64_t first = reply->ReadInt64();
    // Counted after the first insert, with the ID of 0 that takes in the whole table. Of
    // everything that follows, just the insert after the restart may add to it.
    const int64_t rows = CountRows(DBParams(), 0);

    std::vector<std::string> replies;
    // The first command loses its connection in the middle of a transaction; the two after it
    // cannot even start one.
    replies.push_back(Call(t, kTestDataChannel, "STOPSERVER"));
    replies.push_back(Call(t, kTestDataChannel, "INSERT"));  // the server is still down
    replies.push_back(Call(t, kTestDataChannel, "INSERT"));
    // Both kinds of failure give the caller one general text. The details, such as the server's
    // address, are expected in the log.
    for (const std::string& r : replies)
        EXPECT_EQ(r, "Ошибка доступа к базе данных.");

    place->Server()->Start();
    // The transmitter is still logged on without a new LOGON: its token lives in the session and
    // outlasts the lost database connection.
    ASSERT_EQ(Call(t, kTestDataChannel, "INSERT", &reply), "ok");
    const int64_t next = reply->ReadInt64();
    EXPECT_EQ(CountRows(DBParams(), first), 1);
    EXPECT_EQ(CountRows(DBParams(), next), 1);
    // The stopped command's row is gone. (A killed server may also lose the generator step
    // it took, so its ID tells nothing.)
    EXPECT_EQ(CountRows(DBParams(), 0), rows + 1);

    // Lines about errors begin with "!", others with a space.
    EXPECT_EQ(log.Count("![kernel] Error during transaction: "
                        "The connection to the database was lost."),
              1);
    // Two inserts failed while the server was down, yet this is expected once: a repeated failure
    // is not logged again.
    EXPECT_EQ(log.Count("![kernel] Error on transaction start: The database server \"" +
                        place->Server()->Address() + "\" is not reachable."),
              1);
    // Several transactions start in this test, but a successful start is not logged each time.
    EXPECT_EQ(log.Count(" [kernel] Transaction started successfully."), 1);
    ExpectNoPassword(place->Password(), replies);
}

TEST_F(KernelServerTest, WrongPasswordInTheConfigurationIsInNoLogLineOrMessage)
{
    // Built from the right password, so it surely differs from it, and a leak of this one would
    // also show up in the search for the right one.
    const std::string wrong = "Wrong-" + place->Password();
    std::string message;
    try {
        // Because this text has a [Database] section, WriteConfiguration() does not add its own
        // with the right password.
        StartKernel("[Database]\nDBPath=" + place->Name("master.oxeldb") + "\nDBPassword=" + wrong +
                        "\n",
                    TestProcessors());
        ADD_FAILURE() << "the kernel started";
    } catch (const Exception& e) {
        message = e.Message();
    }
    EXPECT_EQ(message, "The database server \"" + place->Server()->Address() +
                           "\" refused the user \"OXEL\": wrong user name or password.");
    ExpectNoPassword(wrong, {message});
    ExpectNoPassword(place->Password(), {message});
}

TEST_F(KernelTest, TempFolderIsMadeEmptyWithoutFollowingLinks)
{
    // Leftovers of an earlier run, and a link to a folder that must survive.
    std::filesystem::create_directories(dir.File("store/tmp/vfs_compressed"));
    WriteTextFile(dir.File("store/tmp/vfs_compressed/0123456789ABCDEF"), "x");
    std::filesystem::create_directory(dir.File("precious"));
    WriteTextFile(dir.File("precious/keep.txt"), "keep");
    std::filesystem::create_directory_symlink(dir.File("precious"), dir.File("store/tmp/link"));

    // The start itself clears the folder, so the leftovers have to be in place before it.
    StartKernel();
    EXPECT_EQ(kernel->TempFolder(), dir.File("store/tmp"));
    // Only the file system's cache folder, made anew and empty.
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(dir.File("store/tmp")))
        entries.push_back(entry.path().filename().string());
    EXPECT_EQ(entries, std::vector<std::string>{"vfs_compressed"});
    EXPECT_TRUE(std::filesystem::is_empty(dir.File("store/tmp/vfs_compressed")));
    EXPECT_EQ(ReadTextFile(dir.File("precious/keep.txt")), "keep");
    // lstat looks at the path itself, so a link standing there would not be taken for the folder
    // it points to.
    struct stat st {};
    ASSERT_EQ(lstat(dir.File("store/tmp").c_str(), &st), 0);
    // The mask keeps the bits of group and others: 0700 leaves 0 and passes, 0755 leaves 055 and
    // fails.
    EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST(KernelTempFolderTest, LinkInPlaceOfTheFolderIsReplaced)
{
    TTempDir dir;
    std::filesystem::create_directory(dir.File("precious"));
    WriteTextFile(dir.File("precious/keep.txt"), "keep");
    std::filesystem::create_directory_symlink(dir.File("precious"), dir.File("tmp"));
    EXPECT_EQ(PrepareKernelTempFolder(dir.Path()), dir.File("tmp"));
    // is_directory follows links and would accept the old link to "precious" as well, so this
    // check is what proves the replacement.
    EXPECT_FALSE(std::filesystem::is_symlink(dir.File("tmp")));
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("tmp")));
    EXPECT_EQ(ReadTextFile(dir.File("precious/keep.txt")), "keep");

    // A plain file as the parent makes it impossible to create "tmp" beneath it.
    WriteTextFile(dir.File("file"), "x");
    // The inner catch checks the message and throws again, so that EXPECT_THROW still sees the
    // exception; without the rethrow the test would fail.
    EXPECT_THROW(
        {
            try {
                PrepareKernelTempFolder(dir.File("file"));
            } catch (const Exception& e) {
                EXPECT_EQ(e.Message(),
                          "Can't create temp directory \"" + dir.File("file/tmp") + "\".");
                throw;
            }
        },
        Exception);
}

TEST_F(KernelTest, BadSettingEndsTheStart)
{
    EXPECT_THROW(
        {
            try {
                // One bad entry rejects the whole list, and the message quotes the value in full,
                // including the valid 1.
                StartKernel("[Kernel]\nLocalLogonOnly=1, x\n");
            } catch (const Exception& e) {
                EXPECT_EQ(e.Message(), "Invalid LocalLogonOnly value: \"1, x\".");
                throw;
            }
        },
        Exception);
    EXPECT_TRUE(log.Contains(" [kernel] Stopped."));
    // The hub outlives the kernel here, so the request below can still be sent and is answered
    // with the kernel gone.
    kernel.reset();
    // The kernel's channels never opened: nobody serves -11.
    EXPECT_EQ(Call(NewTransmitter(), -11, "LIST"), kDenied);
}

TEST_F(KernelTest, KernelSettings)
{
    StartKernel("[Kernel]\nDomainName=school.example\nKeepModificationTimestampIfSupervisor=1\n"
                "LocalLogonOnly= 1 , 8\n");
    EXPECT_EQ(kernel->DomainName(), "school.example");
    EXPECT_TRUE(kernel->KeepModificationTimestampIfSupervisor());
    // The spaces around the numbers in " 1 , 8" are dropped.
    EXPECT_EQ(kernel->LocalLogonOnly(), (TSIDArray{1, 8}));
    // An empty text is an empty list, whereas an empty entry between two commas is an error.
    EXPECT_EQ(ParseSIDList("K", ""), TSIDArray{});
    EXPECT_THROW(ParseSIDList("K", "1,,2"), Exception);
}

TEST(OxelSessionTest, NamesAreWrittenOnlyWhenTheyChange)
{
    THub hub(nullptr, {});
    // A session of a connection the hub does not know: writes reach only the session's copy.
    TSession session(hub, 99, {"SIDs=5,3", "UserName=Иванов"}, 1, "*");
    ToxelSession ox(session);
    // The SIDs keep the order of the text, 5 before 3; they are not sorted.
    EXPECT_EQ(ox.AccessToken().GetSIDArray(), (TSIDArray{5, 3}));
    EXPECT_EQ(ox.UserName(), "Иванов");
    // A variable the session does not have reads as an empty name.
    EXPECT_EQ(ox.GroupName(), "");

    // Changed behind the back of ox, whose cached name stays "Иванов". If the next call wrote
    // anything, this value would be overwritten.
    session.SetVar("UserName", "changed elsewhere");
    ox.SetUserName("Иванов");  // equal to the cached name: nothing is written
    EXPECT_EQ(session.GetVar("UserName"), "changed elsewhere");
    ox.SetUserName("Петров");
    EXPECT_EQ(session.GetVar("UserName"), "Петров");
    ox.SetGroupName("10А");
    EXPECT_EQ(session.GetVar("GroupName"), "10А");

    TAccessToken token;
    token.AssignSIDs(TSIDArray{1, 6});
    ox.SetAccessToken(token);
    // Setting a token writes two variables: the full list "1,6" here, and its first SID alone as
    // the account.
    EXPECT_EQ(session.GetVar("SIDs"), "1,6");
    // The receiver's name of the account: its user.
    EXPECT_EQ(session.GetVar(kAccountVariable), "1");
    EXPECT_TRUE(ox.AccessToken().IsSupervisor());

    // Without a SIDs variable the token is empty, which is the state of a connection that has not
    // logged on.
    TSession anonymous(hub, 100, {}, 1, "*");
    EXPECT_TRUE(ToxelSession(anonymous).AccessToken().GetEmpty());
}

}  // namespace

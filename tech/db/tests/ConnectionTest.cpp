// The per-thread connection: its checks, its messages and what it logs.

#include "DBTestSupport.h"

#include "tech/core/Event.h"
#include "tech/db/DBError.h"
#include "tech/db/DBPageLayout.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Every case runs on a file of the engine in this process and on the private server.
class ConnectionTest : public ::testing::TestWithParam<TDBBackend> {
protected:
    // gtest builds a new fixture for each case, so a case starts with a new database: R empty,
    // GEN_FORMAT at 1.
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp, and gtest then leaves out the test body, so no case runs
        // against a place that is not there.
        if (!place_.SkipReason().empty())
            GTEST_SKIP() << place_.SkipReason();
        // The returned owner is dropped at the end of the statement, so the setup keeps no
        // TDBDatabase of its own beside the connection under test. GEN_FORMAT is set to 1 because
        // that is the format the check expects.
        CreateTestDatabase(place_, kName,
                           "CREATE SEQUENCE GEN_FORMAT;\n"
                           "ALTER SEQUENCE GEN_FORMAT RESTART WITH 1;\n"
                           "CREATE SEQUENCE GEN_X;\n"
                           "CREATE TABLE R (ID INTEGER NOT NULL PRIMARY KEY);");
    }

    // Works through a database object and transaction of its own and commits before it returns, so
    // a connection started afterwards reads the new number. It empties R as well.
    void SetFormat(int format)
    {
        TDBDatabase db;
        place_.Configure(db, kName);
        db.Connect();
        TDBTransaction t(db);
        t.Start();
        // The number is formatted into the text because a DDL statement takes no parameters.
        t.ExecuteImmediate(Format("ALTER SEQUENCE GEN_FORMAT RESTART WITH %d", format));
        t.ExecuteImmediate("DELETE FROM R");
        t.Commit();
    }
    // An empty threshold leaves the MinDiskFreeSpace line out altogether, which is a different
    // case from passing "0".
    std::vector<std::string> Params(const std::string& minDiskFreeSpace = {}) const
    {
        return DBParams(place_, kName, minDiskFreeSpace);
    }
    bool OnServer() const { return GetParam() == TDBBackend::Server; }
    // The message a failing StartTransaction gives the caller.
    static std::string StartError(TDBConnection& c)
    {
        // On success the transaction is left running and the text returned matches no message a
        // case expects, so an unexpected start shows up as a failed comparison.
        try {
            c.StartTransaction();
        } catch (const Exception& e) {
            return e.Message();
        }
        return "(started)";
    }

    static constexpr const char* kName = "conn.fdb";
    // GetParam() may be used here because gtest sets the parameter before it constructs the
    // fixture.
    TDBTestPlace place_{GetParam()};
    // Connections keep a pointer to this log. They are locals of the test bodies, so they are gone
    // before the fixture and its log are destroyed.
    TMemoryDBLog log_;
};

INSTANTIATE_TEST_SUITE_P(DB, ConnectionTest, ::testing::ValuesIn(AllDBBackends()),
                         TDBBackendTestName());

TEST_P(ConnectionTest, ConnectsOnFirstStartAndLogsIt)
{
    // The last argument turns on the check of the database format; the cases that pass false start
    // whatever GEN_FORMAT holds.
    TDBConnection c(&log_, "[kernel] ", Params(), true);
    // The constructor reads its parameters but does not connect; that waits for the first
    // StartTransaction.
    EXPECT_FALSE(c.Connected());
    c.StartTransaction();
    EXPECT_TRUE(c.InTransaction());
    auto q = c.NewQuery();
    q->SetSQL("INSERT INTO R VALUES (1)");
    q->ExecSQL();
    c.Commit();
    c.Commit();  // nothing running: nothing happens
    c.Rollback();
    c.StartTransaction();
    // The sequence stands at 0 after its creation, so a step of 5 gives 5. The step of 0 below
    // reads the value without moving it.
    EXPECT_EQ(c.IncrementGenerator("GEN_X", 5), 5);
    EXPECT_EQ(c.IncrementGenerator("GEN_X", 0), 5);
    // The name would end the generator call early and turn the rest of the statement into a
    // comment; it has to raise an exception instead of running.
    EXPECT_THROW(c.IncrementGenerator("GEN_X, 1) FROM RDB$DATABASE; --", 1), Exception);
    c.Rollback();
    // The whole list is compared, so this also proves that the second start, the idle Commit and
    // Rollback and the refused name log nothing.
    EXPECT_EQ(log_.lines, std::vector<std::string>{"M [kernel] Connected to database."});
}

TEST_P(ConnectionTest, BadMinDiskFreeSpaceStopsTheConstructor)
{
    // One value for each way to be wrong: negative, no number, a fraction, a trailing blank, and
    // twenty digits, which is past the largest 64-bit integer.
    for (const char* value : {"-1", "abc", "1.5", "12 ", "99999999999999999999"}) {
        try {
            TDBConnection c(&log_, "", Params(value), false);
            // Reached when the constructor accepts the value; the streamed text tells which one it
            // was.
            ADD_FAILURE() << value;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), Format("Invalid MinDiskFreeSpace value: \"%s\".", value));
        }
    }
    // Zero and a missing line both mean a threshold of 0, so 0 is a valid value and not an error.
    TDBConnection zero(&log_, "", Params("0"), false);
    EXPECT_EQ(zero.MinDiskFreeSpace(), 0);
    TDBConnection missing(&log_, "", Params(), false);
    EXPECT_EQ(missing.MinDiskFreeSpace(), 0);
    // A server's database has no disk of ours to check.
    EXPECT_EQ(missing.DiskRoot(), OnServer() ? std::string() : place_.Folder());
}

TEST_P(ConnectionTest, LowDiskSpaceRefusesTheTransactionWithTheClientText)
{
    TDBConnection c(&log_, "[node] ", Params("524288000"), false);  // 500 MB
    if (OnServer()) {
        // This probe throws when called. The start below has to go through all the same, since the
        // disk of a server's database is not checked.
        c.SetFreeSpaceProbe(
            [](const std::string&, int64_t&) -> bool { throw Exception("probed"); });
        c.StartTransaction();
        c.Rollback();
        return;
    }
    // 400 MiB is 419430400 bytes, below the threshold of 524288000. The probe captures this and
    // the flag by reference, so changing them later steers the same connection without a new
    // probe.
    int64_t free = 400 * 1048576LL;
    bool probeWorks = true;
    std::string probed;
    c.SetFreeSpaceProbe([&](const std::string& root, int64_t& bytes) {
        probed = root;
        bytes = free;
        return probeWorks;
    });
    // The threshold is exactly 500 MiB, yet the user is asked for 501: the message names the next
    // whole megabyte above the quotient.
    const std::string expected =
        std::string(kAccessError) + " Требуется не менее 501 Мб свободного места на диске сервера.";
    EXPECT_EQ(StartError(c), expected);
    EXPECT_EQ(StartError(c), expected);
    EXPECT_EQ(probed, place_.Folder());
    EXPECT_FALSE(c.Connected());  // checked before connecting
    const std::string logged = Format("E [node] Error on transaction start: Low disk space on %s "
                                      "(threshold = 524288000).",
                                      place_.Folder().c_str());
    EXPECT_EQ(log_.Count(logged), 1u);  // the same failure is logged once

    // The free space is still 400 MiB here, so the start succeeds because the check is skipped and
    // not because there is room.
    probeWorks = false;  // a failing query skips the check
    c.StartTransaction();
    c.Rollback();
    // The success line marks the recovery after a logged failure. It is not written by ordinary
    // starts, as the first case shows.
    EXPECT_EQ(log_.Count("M [node] Transaction started successfully."), 1u);

    probeWorks = true;
    // The comparison is strict: 524288000 free against a threshold of 524288000 passes. A refusal
    // would throw out of StartTransaction and fail the case.
    free = 524288000;  // exactly the threshold is enough
    c.StartTransaction();
    c.Rollback();
}

TEST_P(ConnectionTest, WrongFormatFailsEveryStartButIsLoggedOnce)
{
    // Committed before the connection exists, so its first start already finds the wrong number.
    SetFormat(2);
    TDBConnection c(&log_, "[kernel] ", Params(), true);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(StartError(c), kAccessError);
    EXPECT_TRUE(c.LastStartFailed());
    // The caller is shown the general access message alone; the real reason is kept in
    // LastStartError and in the log.
    EXPECT_EQ(c.LastStartError(), "Unknown database format (expected 1, found 2).");
    EXPECT_EQ(log_.Count("E [kernel] Error on transaction start: "
                         "Unknown database format (expected 1, found 2)."),
              1u);
    // The format can be read only after connecting, so a refused start must also leave no
    // transaction open behind it.
    EXPECT_FALSE(c.InTransaction());

    // The same object recovers: a failed check is not remembered as done but repeated at the next
    // start, which now finds 1.
    SetFormat(1);
    c.StartTransaction();
    EXPECT_FALSE(c.LastStartFailed());
    EXPECT_EQ(log_.Count("M [kernel] Transaction started successfully."), 1u);
    c.Rollback();

    // Checked once per connection: a later change goes unnoticed until it connects anew.
    SetFormat(2);
    c.StartTransaction();
    c.Rollback();
    // With the check off, a new connection starts although the sequence still holds 2.
    TDBConnection unchecked(&log_, "", Params(), false);
    unchecked.StartTransaction();
    unchecked.Rollback();
}

TEST_P(ConnectionTest, UnreachableDatabaseGivesTheUserOneMessage)
{
    // SetUp creates conn.fdb and nothing else, so this name has no database behind it on either
    // backend.
    TDBConnection c(&log_, "", DBParams(place_, "missing.fdb"), true);
    EXPECT_EQ(StartError(c), kAccessError);
    EXPECT_EQ(StartError(c), kAccessError);
    // An ASSERT, because the next line indexes the list and must not run when it is empty. One
    // line for two failures shows the repeat was not logged.
    ASSERT_EQ(log_.lines.size(), 1u);
    // rfind with position 0 tests for a prefix; the reason after it is left open. The whole line
    // is printed on failure.
    EXPECT_EQ(log_.lines[0].rfind("E Error on transaction start: ", 0), 0u) << log_.lines[0];
    EXPECT_FALSE(c.Connected());
}

TEST_P(ConnectionTest, SavepointsAreNumberedPerTransaction)
{
    // A null log is allowed; such a connection simply logs nowhere.
    TDBConnection c(nullptr, "", Params(), false);
    // A savepoint needs a running transaction; without one the call fails as a broken precondition
    // and not as a database error.
    EXPECT_THROW(c.CreateSavepoint(), EAssertionFailed);
    c.StartTransaction();
    auto insert = c.NewQuery();
    insert->SetSQL("INSERT INTO R VALUES (:ID)");
    insert->Param("ID").SetInt32(1);
    insert->ExecSQL();
    const std::string sp1 = c.CreateSavepoint();
    insert->Param("ID").SetInt32(2);
    insert->ExecSQL();
    const std::string sp2 = c.CreateSavepoint();
    EXPECT_EQ(sp1, "SP1");
    EXPECT_EQ(sp2, "SP2");
    // Row 2 was inserted after SP1, so it goes, and SP2 with it. SP1 itself survives a rollback to
    // it, which is why it can still be released on the next line.
    c.RollbackToSavepoint(sp1);
    c.ReleaseSavepoint(sp1);
    // The name becomes part of a statement, so one that is not a plain savepoint name is refused
    // by assertion.
    EXPECT_THROW(c.ReleaseSavepoint("SP1; DROP TABLE R"), EAssertionFailed);
    c.Commit();

    c.StartTransaction();
    // The counter restarts with the transaction, so the name is SP1 again and not SP3.
    EXPECT_EQ(c.CreateSavepoint(), "SP1");
    auto count = c.NewQuery();
    count->SetSQL("SELECT COUNT(*), MAX(ID) FROM R");
    count->Open();
    // A count of 1 and a maximum of 1 prove that row 1, inserted before SP1, was committed and row
    // 2 was not.
    EXPECT_EQ(count->Field(0).AsInt64(), 1);
    EXPECT_EQ(count->Field(1).AsInt64(), 1);
    count.reset();
    c.Rollback();
    // The name is well formed, but the transaction that owned it has ended.
    EXPECT_THROW(c.RollbackToSavepoint("SP1"), EAssertionFailed);
}

TEST_P(ConnectionTest, StoredProcedureFactoryPassesPrepareErrorsOn)
{
    TDBConnection c(nullptr, "", Params(), false);
    c.StartTransaction();
    // The factory prepares the call at once, so an unknown procedure is reported here and not at
    // its first execution.
    EXPECT_THROW(c.NewStoredProc("NO_SUCH_PROC"), EDatabaseError);
    c.Rollback();
}

TEST_P(ConnectionTest, KilledAttachmentIsReplacedAtTheNextStart)
{
    TDBConnection c(&log_, "", Params(), false);
    c.StartTransaction();
    auto id = c.NewQuery();
    id->SetSQL("SELECT CURRENT_CONNECTION FROM RDB$DATABASE");
    id->Open();
    const int64_t attachment = id->Field(0).AsInt64();
    id.reset();
    // The transaction ends but the connection stays attached, so it is idle when the other
    // attachment ends it.
    c.Commit();

    {  // another attachment of the owner ends this one
        TDBDatabase admin;
        place_.Configure(admin, kName);
        admin.Connect();
        TDBTransaction t(admin);
        t.Start();
        // Deleting a row of MON$ATTACHMENTS tells the engine to end that attachment. The cast
        // makes the number match %lld whatever type int64_t is.
        t.ExecuteImmediate(Format("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = %lld",
                                  (long long)attachment));
        t.Commit();
    }
    // The loss is noticed at this start, which fails; the connection is given up there, so the
    // next start can make a new one.
    EXPECT_EQ(StartError(c), kAccessError);
    c.StartTransaction();  // connects anew
    c.Rollback();
    EXPECT_EQ(log_.Count("M Connected to database."), 2u);
    EXPECT_EQ(log_.Count("M Transaction started successfully."), 1u);
}

TEST_P(ConnectionTest, ConnectingWaitsForTheProcessWideLock)
{
    TDBConnection c(nullptr, "", Params(), false);
    TEvent done;
    // Taken before the worker is created; otherwise the worker could connect first and the wait
    // below would prove nothing.
    std::unique_lock<std::mutex> held(DBConnectLock());
    std::thread worker([&] {
        c.StartTransaction();
        c.Rollback();
        done.SetEvent();
    });
    // EXPECT and not ASSERT: an early return would destroy a joinable thread, which ends the
    // process.
    EXPECT_FALSE(done.WaitFor(100));  // blocked while the lock is held
    // Must come before the second wait and the join, or the worker would stay blocked and the join
    // would not return.
    held.unlock();
    EXPECT_TRUE(done.WaitFor(10000));
    worker.join();

    // Several threads connecting at once all succeed.
    std::vector<std::thread> threads;
    // Counted by several threads at once, hence atomic. An exception in one of them would end the
    // process, so the count is a second proof.
    std::atomic<int> ok{0};
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            TDBConnection own(nullptr, "", Params(), true);
            own.StartTransaction();
            own.Commit();
            ++ok;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(ok, 4);
}

// Threads with connections of their own run prepared statements side by side: each value
// arrives as set whatever its type, and a failure is reported to its own thread only.
TEST_P(ConnectionTest, PreparedStatementsRunSideBySideOnConnectionsOfTheirOwn)
{
    constexpr int kThreads = 4;
    constexpr int kRows = 40;
    // One slot per thread, allocated before the threads start. Each writes its own slot and the
    // slots are read after the joins, so no lock is needed.
    std::vector<std::string> errors(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value, because the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            // An exception that left the thread function would end the process, so it is turned
            // into text for the main thread.
            try {
                TDBConnection c(nullptr, "", Params(), true);
                c.StartTransaction();
                auto ins = c.NewQuery();
                ins->SetSQL("INSERT INTO R (ID) VALUES (:ID)");
                auto sel = c.NewQuery();
                sel->SetSQL("SELECT ID FROM R WHERE ID = :ID");
                for (int i = 0; i < kRows; ++i) {
                    // Blocks of 1000 keep the keys of the threads apart: with 40 rows thread 2
                    // uses 2000 to 2039. Equal keys in concurrent transactions would conflict.
                    const int id = t * 1000 + i;
                    if (i % 2 == 0)
                        ins->Param("ID").SetInt32(id);
                    else
                        ins->Param("ID").SetString(std::to_string(id));
                    ins->ExecSQL();
                    // The same parameters again must break the primary key. The statement is used
                    // again in the next round, so this also shows that a failure does not spoil
                    // it.
                    try {
                        ins->ExecSQL();
                        errors[t] = "duplicate accepted";
                    } catch (const EDatabaseError& e) {
                        if (!e.HasCode(kDBUniqueKeyViolation))
                            errors[t] = e.Message();
                    }
                    // Reading turns over three types while writing turns over two, so six rounds
                    // cover each pair. Row 4, for instance, is written as an integer and looked up
                    // as a double.
                    switch (i % 3) {
                    case 0:
                        sel->Param("ID").SetInt64(id);
                        break;
                    case 1:
                        sel->Param("ID").SetDouble(id);
                        break;
                    default:
                        sel->Param("ID").SetString(std::to_string(id));
                    }
                    sel->Open();
                    // Eof is tested first, so the field is not read when there is no row.
                    if (sel->Eof() || sel->Field(0).AsInt32() != id)
                        errors[t] = Format("row %d not found", id);
                    sel->Close();
                }
                // Lookups saw the rows inside their own transaction; nothing is committed.
                c.Rollback();
            } catch (const std::exception& e) {
                errors[t] = e.what();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(errors[t], "") << "thread " << t;
}

// The engine's file of a local database is written past the system's cache, so that a kill
// cannot leave half of a page on disk.
TEST(ConnectionPathTest, ALocalDatabaseIsWrittenPastTheSystemCache)
{
    TTempDir dir;
    const std::string path = dir.File("direct.fdb");
    if (!DirectWritesAvailable(path))
        GTEST_SKIP() << "the file system of " << dir.Path() << " has no direct I/O";
    // Held to the end of the test, because the descriptor looked for below exists while the engine
    // has the file open.
    std::unique_ptr<TDBDatabase> db = CreateTestDatabase(path, "CREATE TABLE R (ID INTEGER);");
    int flags = -1;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        // A descriptor may vanish during the walk; the error code makes that an empty path, which
        // does not match, instead of an exception.
        if (std::filesystem::read_symlink(entry.path(), ec) != path)
            continue;
        // The kernel lists a descriptor's open flags here in octal, hence base 8 below. The six
        // characters cut off are "flags:".
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        for (std::string line; std::getline(info, line);)
            if (line.rfind("flags:", 0) == 0)
                flags = std::stoi(line.substr(6), nullptr, 8);
    }
    // -1 has all bits set, so without this stop the O_DIRECT test would pass when no descriptor
    // was found.
    ASSERT_NE(flags, -1) << "the engine holds no descriptor of " << path;
    EXPECT_NE(flags & O_DIRECT, 0) << std::oct << flags;
}

// Past the system's cache every miss of the engine's cache is a disk read: the cache holds the
// file and what a day adds to it, within its bounds.
TEST(ConnectionPathTest, TheEnginesCacheIsSizedForTheFile)
{
    constexpr int64_t kMiB = 1 << 20;
    // The sizes follow from file pages plus 32 MiB, held to 48 MiB. For 4 MiB in 8192-byte pages:
    // 512 + 4096 = 4608. For 1 GiB in pages of 16384 the cap gives 3072. In pages of 65536 it
    // would give 768, so the default wins. Page size 0 must not divide, and the largest file size
    // must not overflow.
    const struct {
        int64_t fileBytes;
        int pageSize;
        int pages;
    } cases[] = {
        {0, 8192, 4096},
        {4 * kMiB, 8192, 4608},
        {4 * kMiB + 1, 8192, 4609},  // a page begun is a page
        {4 * kMiB, 4096, 9216},
        {16 * kMiB, 8192, 6144},
        {17 * kMiB, 8192, 6144},  // at most 48 MiB
        {1024 * kMiB, 16384, 3072},
        {1024 * kMiB, 65536, kDefaultEngineCachePages},  // never below the engine's default
        {4 * kMiB, 0, kDefaultEngineCachePages},
        {-1, 8192, kDefaultEngineCachePages},
        {std::numeric_limits<int64_t>::max(), 8192, 6144},  // a sparse file's size
        {std::numeric_limits<int64_t>::max(), 1024, 49152},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EngineCachePagesFor(c.fileBytes, c.pageSize), c.pages)
            << c.fileBytes << " bytes in pages of " << c.pageSize;

    // A file that is not a database of a page size the engine makes leaves the choice to the
    // engine (0): the header page's type (1) comes first, the page size (two bytes, the
    // machine's order) at byte 16, the on-disk structure at 18.
    TTempDir dir;
    const std::string path = dir.File("cache.fdb");
    // Has to run before the database is created at this path further down.
    EXPECT_EQ(EngineCachePagesOf(path), 0);  // missing
    const auto header = [](char type, uint16_t pageSize, size_t length,
                           uint16_t version = Ods::kVersion) {
        // Built at least as long as a header, so both copies stay in range, and cut to the wanted
        // length last. A length of 17 thus keeps the first byte of the page size and loses the
        // second.
        std::string bytes(std::max<size_t>(length, Ods::kHeaderBytes), '\0');
        bytes[0] = type;
        std::memcpy(bytes.data() + Ods::kHeaderPageSizeAt, &pageSize, sizeof pageSize);
        std::memcpy(bytes.data() + Ods::kHeaderVersionAt, &version, sizeof version);
        return bytes.substr(0, length);
    };
    const struct {
        const char* what;
        std::string bytes;
        int pages;
    } files[] = {
        {"text", std::string(100000, 'x'), 0},
        {"empty", "", 0},
        {"cut before the page size", header(1, 8192, 17), 0},
        {"another page's type", header(5, 8192, 65536), 0},
        {"a page size that is none", header(1, 3000, 65536), 0},
        {"a page size too small", header(1, 512, 65536), 0},
        {"pages of 2 KiB, which the engine does not make", header(1, 2048, 65536), 0},
        {"pages of 32 KiB, which the engine does not make", header(1, 32768, 65536), 0},
        {"of another on-disk structure", header(1, 8192, 65536, 0x800B), 0},
        {"cut within the header", header(1, 8192, Ods::kHeaderBytes - 1), 0},
        {"a database's header", header(1, 8192, 65536), EngineCachePagesFor(65536, 8192)},
        {"pages of 4 KiB", header(1, 4096, 65536), EngineCachePagesFor(65536, 4096)},
    };
    for (const auto& f : files) {
        // The temporary stream is closed at the end of the statement, so the bytes are on file
        // before they are read. Truncation removes the rest of a longer case before.
        std::ofstream(dir.File("header.fdb"), std::ios::binary | std::ios::trunc) << f.bytes;
        EXPECT_EQ(EngineCachePagesOf(dir.File("header.fdb")), f.pages) << f.what;
    }
    // Any bytes at all: the engine's choice or a size within the bounds. Half of the headers
    // begin as a database's does, so that the page size is read too.
    std::mt19937 random(20261214);
    // The seed is fixed, so a failing round can be repeated by its number.
    for (int i = 0; i < 2000; ++i) {
        std::string bytes(random() % (2 * Ods::kHeaderBytes), '\0');
        for (char& b : bytes)
            b = static_cast<char>(random());
        // Needs both bytes of the version to be there. Odd rounds get a valid type and version.
        if (i % 2 && bytes.size() > Ods::kHeaderVersionAt + 1) {
            bytes[0] = 1;
            std::memcpy(bytes.data() + Ods::kHeaderVersionAt, &Ods::kVersion, sizeof Ods::kVersion);
            // 4096, 8192 or 16384. It is written in every second odd round; the others keep a
            // random page size behind a valid start.
            const uint16_t made = static_cast<uint16_t>(4096 << (random() % 3));
            if (i % 4 == 1)
                std::memcpy(bytes.data() + Ods::kHeaderPageSizeAt, &made, sizeof made);
        }
        std::ofstream(dir.File("header.fdb"), std::ios::binary | std::ios::trunc) << bytes;
        const int pages = EngineCachePagesOf(dir.File("header.fdb"));
        if (pages != 0) {
            EXPECT_GE(pages, kDefaultEngineCachePages) << i;
            // The bound counts pages of 1 KiB, so it is a loose upper limit for larger pages.
            EXPECT_LE(pages, kMaxEngineCacheBytes / 1024) << i;
        }
    }
    if (!DirectWritesAvailable(path))
        GTEST_SKIP() << "the file system of " << dir.Path() << " has no direct I/O";
    {
        // Blobs are stored as they are: 4 MiB of them take 4 MiB of pages.
        std::unique_ptr<TDBDatabase> db = CreateTestDatabase(
            path, "CREATE TABLE R (B BLOB SUB_TYPE BINARY);\n"
                  "INSERT INTO R SELECT CAST(LPAD('', 8000, UUID_TO_CHAR(GEN_UUID())) AS BLOB) "
                  "FROM RDB$FIELDS A CROSS JOIN RDB$RELATIONS B ROWS 500;");
    }
    // The block above has closed the database, so the size is final when it is measured.
    const int64_t size = static_cast<int64_t>(std::filesystem::file_size(path));
    ASSERT_GT(size, 4 * kMiB);
    const int pages = EngineCachePagesOf(path);
    // The creation options name no page size, so this relies on their default being 8192.
    EXPECT_EQ(pages, EngineCachePagesFor(size, 8192));
    EXPECT_GT(pages, kDefaultEngineCachePages);
    // Asks the engine itself how many pages its cache has. A new connection is made for each call
    // and gone at its end, so the next call opens the file afresh.
    const auto buffers = [&] {
        TDBConnection c(nullptr, "", DBParams(path), false);
        c.StartTransaction();
        auto q = c.NewQuery();
        q->SetSQL("SELECT MON$PAGE_BUFFERS FROM MON$DATABASE");
        q->Open();
        const int n = q->Field(0).AsInt32();
        q->Close();
        c.Commit();
        return n;
    };
    EXPECT_EQ(buffers(), pages);
    // Benchmarks compare the engine's default.
    SetEngineCacheSizing(false);
    // Kept in a variable so that sizing is on again before the value is checked.
    const int unsized = buffers();
    SetEngineCacheSizing(true);
    EXPECT_EQ(unsized, kDefaultEngineCachePages);
}

// The program keeps its engine's shared files in its data folder, tools and tests use the
// user's: safe only because an engine holds a database file for itself, so that no engine with
// other shared files can open it meanwhile.
TEST(ConnectionPathTest, AFileInUseIsRefusedToAnEngineWithOtherSharedFiles)
{
    if (!std::filesystem::exists("/usr/bin/isql-fb"))
        GTEST_SKIP() << "the engine's isql is not installed";
    TTempDir dir;
    const std::string path = dir.File("held.fdb");
    std::unique_ptr<TDBDatabase> db = CreateTestDatabase(path, "CREATE TABLE R (ID INTEGER);");
    // The second engine gets a lock folder of its own, so it shares no lock files with the one in
    // this process.
    std::filesystem::create_directory(dir.File("locks"));
    const auto count = [&] {
        const std::string output = dir.File("isql.txt");
        // Standard error is redirected after standard output and so lands in the same file; the
        // refusal may be written to either.
        const std::string command =
            "echo 'SELECT COUNT(*) FROM R;' | FIREBIRD_LOCK=" + dir.File("locks") +
            " /usr/bin/isql-fb -q -user " + kTestUser + " " + path + " > " + output + " 2>&1";
        // Only a failure to launch is handled here. The exit code is ignored because the first run
        // is meant to be refused.
        if (std::system(command.c_str()) == -1)
            return std::string("(isql did not run)");
        std::ostringstream text;
        text << std::ifstream(output).rdbuf();
        return text.str();
    };
    EXPECT_NE(count().find("Database already opened with engine instance"), std::string::npos);
    // Gives up the file. The same command then prints the column heading, which shows that the
    // first refusal came from the open database and not from the command or its lock folder.
    db.reset();
    EXPECT_NE(count().find("COUNT"), std::string::npos);
}

TEST(ConnectionPathTest, StarInThePathIsTheProgramFolder)
{
    // No file is needed at this path, since constructing a connection does not open it.
    TDBConnection c(nullptr, "", DBParams("*/data/master.oxeldb"), false);
    EXPECT_EQ(c.DatabaseName(), ProgramFolder() + "/data/master.oxeldb");
    EXPECT_EQ(c.DiskRoot(), ProgramFolder() + "/data");
    // The host before the colon makes it a server's database, so the disk root stays empty even
    // with a threshold set.
    TDBConnection remote(nullptr, "", DBParams("dbhost:/srv/master.oxeldb", "1000"), false);
    EXPECT_EQ(remote.DiskRoot(), "");  // no disk check for a server's database
}

}  // namespace

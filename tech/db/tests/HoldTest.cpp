// This process's engine holding a database file against every other engine, what its numbering
// of attachments tells of an engine that opened the file before it, the file's stamp, and the
// engine's sweep after a killed engine's rows were taken out.

#include "DBTestSupport.h"

#include "tech/core/ProcessUtils.h"
#include "tech/core/Streams.h"
#include "tech/db/DBHeaderCheck.h"
#include "tech/db/DBHold.h"
#include "tech/db/DBKilledVersions.h"
#include "tech/db/DBPageLayout.h"
#include "testing/Eventually.h"
#include "testing/KilledWrites.h"
#include "testing/MachineServerMode.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace {

// A database with the table of the killed writer, its first pointer page filled.
std::string KilledTableBase()
{
    static TTempDir dir;
    static const std::string path = [] {
        const std::string file = dir.File("base.fdb");
        CreateTestDatabase(file).reset();
        AddKilledTable(file);
        return file;
    }();
    return path;
}

// The header's attachments' counter as the check reads it with no engine on the file.
uint64_t CheckedAttachment(const std::string& path)
{
    THeaderCheck check;
    MendHeaderTransaction(path, &check);
    EXPECT_EQ(check.Stamp.Attachment, check.Attachment);
    return check.Attachment;
}

class HoldTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::copy_file(KilledTableBase(), path); }

    TTempDir dir;
    const std::string path = dir.File("held.fdb");
};

// While an attachment of this process has the file open, no engine of another process opens it:
// neither a writer that would die amid its work, nor the engine's tool; their tries leave the
// engine's numbering as it was.
TEST_F(HoldTest, NoOtherEngineOpensAHeldFile)
{
    const uint64_t since = CheckedAttachment(path);
    {
        TDatabaseHold hold(KilledFileParams(path));
        EXPECT_EQ(hold.OthersSince(since), 0u);
        TKilledWriterRun writer;
        ASSERT_NO_FATAL_FAILURE(RunKilledWriter(OX_KILLED_WRITER, path, writer));
        EXPECT_FALSE(writer.Died) << "a writer got in";
        EXPECT_FALSE(EngineToolOpens(path));
        EXPECT_EQ(hold.OthersSince(since), 0u);
    }
    EXPECT_TRUE(EngineToolOpens(path)) << "the hold's end lets others in";
}

// The engine's tools (a session of the killed writer stands for them) share a file as the
// machine's configuration says; this process's engine holds it alone whatever that says: beside a
// session of another engine it does not open the file, and once it holds it, no session opens it
// and the lock proves it.
TEST_F(HoldTest, TheMachinesServerModeIsTheToolsAndThisEngineHoldsItsFilesAlone)
{
    const bool shared = MachineServerMode() != "Super";
    SCOPED_TRACE("ServerMode = " + MachineServerMode());
    {
        TOtherEngineSession session(OX_KILLED_WRITER, path);
        ASSERT_TRUE(session.Opened());
        EXPECT_EQ(HeldAlone(path), !shared);
        EXPECT_EQ(EngineToolOpens(path), shared);
        EXPECT_THROW(TDatabaseHold{KilledFileParams(path)}, EDatabaseError);
    }
    EXPECT_FALSE(HeldAlone(path)) << "nothing has it open";
    TDatabaseHold hold(KilledFileParams(path));
    EXPECT_TRUE(HeldAlone(path));
    TOtherEngineSession session(OX_KILLED_WRITER, path);
    EXPECT_FALSE(session.Opened());
    EXPECT_FALSE(EngineToolOpens(path));
}

// Between a check that reads the header's number with no engine on the file and this process's
// engine's open, whatever opened the file and wrote shows in the engine's numbering, whoever it
// was; a file whose header went back does too. Nothing between shows nothing. Once the hold and
// the attachments after it let go, the header names the last one made, until another engine
// opens the file.
TEST_F(HoldTest, TheEnginesNumberingTellsWhatOpenedTheFileBeforeIt)
{
    const std::string older = dir.File("older.fdb");
    std::filesystem::copy_file(path, older);
    const struct {
        const char* what;
        std::function<void()> between;
        bool others;
    } cases[] = {
        {"nothing", [] {}, false},
        {"the engine's tool", [&] { EXPECT_TRUE(EngineToolOpens(path)); }, true},
        {"a writer killed amid its work",
         [&] {
             TKilledWriterRun writer;
             RunKilledWriter(OX_KILLED_WRITER, path, writer);
             EXPECT_TRUE(writer.Died);
         },
         true},
        {"this process's engine, let go of since",
         [&] {
             TDBConnection c(nullptr, "", KilledFileParams(path), false);
             c.Open();
         },
         true},
        {"an older copy put in its place",
         [&] {
             std::filesystem::copy_file(older, path,
                                        std::filesystem::copy_options::overwrite_existing);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t since = CheckedAttachment(path);
        c.between();
        uint64_t last = 0;
        {
            TDatabaseHold hold(KilledFileParams(path));
            EXPECT_EQ(hold.OthersSince(since) != 0, c.others);
            last = hold.LastNumber();
        }
        const std::optional<TDatabaseStamp> stamp = ReadDatabaseStamp(path);
        ASSERT_TRUE(stamp.has_value());
        EXPECT_EQ(stamp->Attachment, last);
        EXPECT_TRUE(EngineToolOpens(path));
        EXPECT_GT(ReadDatabaseStamp(path)->Attachment, last);
    }
}

// The stamp changes with every change of the file's inode, which no copy or touch sets back; a
// file another engine may have changed elsewhere (a lock's delta, further files) or encrypted
// has none.
TEST_F(HoldTest, TheStampIsTheFilesAsItLastChanged)
{
    const std::optional<TDatabaseStamp> before = ReadDatabaseStamp(path);
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(TDatabaseStamp::FromText(before->Text()), before);
    EXPECT_FALSE(TDatabaseStamp::FromText(before->Text() + " "));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // A byte written and written back, the times set back as "touch -r" and "cp -p" set them.
    {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(8192 * 3);
        char byte = 0;
        file.read(&byte, 1);
        file.seekp(8192 * 3);
        file.write(&byte, 1);
    }
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    const std::optional<TDatabaseStamp> after = ReadDatabaseStamp(path);
    ASSERT_TRUE(after.has_value());
    EXPECT_NE(*after, *before);
    EXPECT_TRUE(after->SameAttachment(*before));

    const std::string header = KilledFileBytes(path).substr(0, Ods::kHeaderBytes);
    const struct {
        const char* what;
        size_t at;
        uint16_t value;
    } kinds[] = {
        {"locked for a backup", Ods::kHeaderFlagsAt, 0x400},
        {"encrypted", Ods::kHeaderFlagsAt, Ods::kFlagEncrypted},
        {"going on at another page", Ods::kHeaderNextPageAt, 1},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.what);
        std::string changed = header;
        uint16_t value =
            Ods::Get<uint16_t>(reinterpret_cast<const unsigned char*>(changed.data()), k.at) |
            k.value;
        std::memcpy(changed.data() + k.at, &value, sizeof value);
        {
            std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
            file.write(changed.data(), static_cast<std::streamsize>(changed.size()));
        }
        EXPECT_FALSE(ReadDatabaseStamp(path).has_value());
        {
            std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
            file.write(header.data(), static_cast<std::streamsize>(header.size()));
        }
        EXPECT_TRUE(ReadDatabaseStamp(path).has_value());
    }
}

// A database in further files is one the check does not read whole: the pages past its first
// file's are in another. It has no stamp.
TEST_F(HoldTest, ADatabaseInFurtherFilesIsNoneTheCheckReadsWhole)
{
    ASSERT_EQ(SplitIntoTwoFiles(path), "");
    ASSERT_TRUE(std::filesystem::exists(path + ".2"));
    THeaderCheck check;
    const std::string line = MendHeaderTransaction(path, &check);
    EXPECT_EQ(check.Reached, THeaderCheck::TReach::Header) << line;
    EXPECT_EQ(check.Why, "it goes on in further files, which the program does not read") << line;
    EXPECT_EQ(check.Remedy, TFileRemedy::BackupRestore);
    EXPECT_FALSE(ReadDatabaseStamp(path).has_value());
    // The header's entries read as far as they go, and no further.
    const std::string header = KilledFileBytes(path).substr(0, 8192);
    const auto* bytes = reinterpret_cast<const unsigned char*>(header.data());
    EXPECT_TRUE(GoesOnInFurtherFiles(bytes, header.size()));
    std::string single = KilledFileBytes(KilledTableBase()).substr(0, 8192);
    const auto* own = reinterpret_cast<const unsigned char*>(single.data());
    EXPECT_FALSE(GoesOnInFurtherFiles(own, single.size()));
    EXPECT_TRUE(GoesOnInFurtherFiles(own, Ods::kHeaderBytes)) << "entries cut short";
    std::fill(single.begin() + Ods::kHeaderBytes, single.end(), '\x7f');
    EXPECT_TRUE(GoesOnInFurtherFiles(own, single.size())) << "entries that do not end";
}

// What a sweep reports, once, from its thread.
struct TSweepOutcome {
    std::mutex lock;
    std::optional<std::string> outcome;
    std::function<void(const std::string&)> Sink()
    {
        return [this](const std::string& text) {
            const std::lock_guard<std::mutex> guard(lock);
            EXPECT_FALSE(outcome.has_value()) << "told twice";
            outcome = text;
        };
    }
    std::optional<std::string> Get()
    {
        const std::lock_guard<std::mutex> guard(lock);
        return outcome;
    }
};

// Once a killed engine's rows are out, the engine's sweep takes the killed transaction out of
// what the file marks interesting: the start after another engine's open reads nothing, and no
// new blob is lost.
TEST_F(HoldTest, TheSweepAfterARemovalLeavesNothingToLookFor)
{
    TKilledFile killed;
    ASSERT_NO_FATAL_FAILURE(
        LeaveKilledWrites(OX_KILLED_WRITER, path, TKilledRowsPage::MarkedEmpty, &killed));
    const TKilledVersionsRemoval removal = RemoveKilledVersions(path, KilledFileParams(path));
    ASSERT_TRUE(removal.Found.Read);
    ASSERT_FALSE(removal.Intruded);
    const auto interesting = [&] {
        const std::string bytes = KilledFileBytes(path);
        return !CheckHeaderTransaction(FileBytesOf(bytes), true).States.NoneMayBe();
    };
    ASSERT_TRUE(interesting()) << "the removal leaves the killed transaction marked dead";
    TSweepOutcome swept;
    {
        TDatabaseHold hold(KilledFileParams(path));
        TDatabaseSweep sweep(KilledFileParams(path), swept.Sink());
        ASSERT_TRUE(Eventually([&] { return swept.Get().has_value(); }));
    }
    EXPECT_EQ(swept.Get(), std::string());
    EXPECT_FALSE(interesting());
    const TKilledVersionsRemoval again = RemoveKilledVersions(path, KilledFileParams(path));
    EXPECT_FALSE(again.Found.Read);
    EXPECT_EQ(KilledRowsLeft(path, killed), 0);
    EXPECT_EQ(FaultsAfterNewRows(path, killed), std::vector<std::string>{});
}

// A sweep stopped while it runs ends at once, its work not done: the file still marks what it
// marked.
TEST_F(HoldTest, ASweepStoppedEndsBeforeItIsDone)
{
    // Old versions of many rows to clean up: a sweep that takes a while.
    {
        TDBConnection c(nullptr, "", KilledFileParams(path), false);
        SetDatabaseForcedWrites(path, "OXEL", false);
        c.StartTransaction();
        c.Transaction().ExecuteImmediate("CREATE TABLE OLD_ROWS (ID INTEGER, F VARCHAR(20))");
        c.Commit();
        for (const char* statement :
             {"EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 200000) DO BEGIN INSERT "
              "INTO OLD_ROWS VALUES (:I, 'x'); I = I + 1; END END",
              "UPDATE OLD_ROWS SET F = 'y'"}) {
            c.StartTransaction();
            c.Transaction().ExecuteImmediate(statement);
            c.Commit();
        }
    }
    TDatabaseHold hold(KilledFileParams(path));
    TSweepOutcome swept;
    auto sweep = std::make_unique<TDatabaseSweep>(KilledFileParams(path), swept.Sink());
    // Stopped once its attachment is at work.
    auto& look = hold.Connection();
    ASSERT_TRUE(Eventually([&] {
        look.Transaction().Start();
        auto q = look.NewQuery();
        q->SetSQL("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$REMOTE_PROCESS STARTING WITH "
                  "'oxel sweep'");
        q->Open();
        const bool there = q->Field(0).AsInt32() > 0;
        q.reset();
        look.Transaction().Commit();
        return there || swept.Get().has_value();
    }));
    sweep.reset();
    ASSERT_TRUE(swept.Get().has_value());
    EXPECT_EQ(*swept.Get(), "stopped before it was done")
        << "the sweep ended before it was stopped: it needs more to do";
}

}  // namespace

// Where the machine's configuration has the engine share files, the engine's tools and a killed
// writer do as it says, and this process's engine holds its files alone all the same.
TEST(HoldUnderClassic, AsUnderSuper)
{
    EXPECT_EQ(RerunUnderServerMode("Classic", "HoldTest.*"), "");
}

TEST(HoldUnderSuperClassic, AsUnderSuper)
{
    EXPECT_EQ(RerunUnderServerMode("SuperClassic", "HoldTest.*"), "");
}

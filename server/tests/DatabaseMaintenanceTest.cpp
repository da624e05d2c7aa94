// The database maintenance: when the rebuild is offered and how its question reads, what the
// services examine, and the rebuild itself on a copy of the template.

#include "server/DatabaseMaintenance.h"

#include <sys/stat.h>

#include <filesystem>

#include "kernel/Datastore.h"
#include "server/tests/ServerTestSupport.h"
#include "tech/core/FileUtils.h"
#include "tech/core/Streams.h"
#include "tech/db/DBServices.h"
#include "testing/ExceptionMessage.h"
#include "testing/MemoryLog.h"

namespace {

// The offer and the percentage are checked apart: 1717986918 and 1717986919 both read as 80%, yet
// only the second is offered.
TEST(DatabaseMaintenance, OfferedAboveEightyPercentOrOnRequest)
{
    struct TCase {
        int64_t next;
        bool requested;
        bool offered;
        int percent;
    };
    // The percentage is taken of 2147483647 and rounded to the nearest whole number: 1073741823 is
    // just under half and gives 50, while 2136745229 is about 99.49995% and gives 99. It isn't
    // capped, so three times the limit gives 300. A request brings the offer even at 0%, as with
    // 12.
    const TCase cases[] = {
        {1717986918, false, false, 80},
        {1717986919, false, true, 80},
        {12, true, true, 0},
        {0, false, false, 0},
        {2147483647, false, true, 100},
        {2147483647LL * 3, false, true, 300},
        {1073741823, false, false, 50},
        {2126008811, false, true, 99},
        {2136745229, false, true, 99},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(RebuildOffered(c.next, c.requested), c.offered) << c.next;
        EXPECT_EQ(TransactionCounterPercent(c.next), c.percent) << c.next;
    }
    EXPECT_NE(RebuildQuestion(80).find("Сейчас оно составляет 80% от этого предела.\n\n"),
              std::string::npos);
    EXPECT_NE(RebuildConfirmation("/data/oxelMaster.log").find("\"/data/oxelMaster.log\""),
              std::string::npos);
}

class MaintenanceTargetTest : public ServerFixture {};

TEST_F(MaintenanceTargetTest, TheConfiguredDatabaseAsTheServicesSeeIt)
{
    struct TCase {
        std::string database;  // the [Database] lines
        std::string host;
        std::string path;
        bool custom;
    };
    // Without DBPath the database is master.oxeldb in the data folder and doesn't count as custom.
    // A leading * stands for the program's folder. In the third case the colon after the port
    // parts host from path, so the host keeps its /3051.
    const TCase cases[] = {
        {"", "", Store() + "/master.oxeldb", false},
        {"DBPath=*/other.oxeldb\n", "", GetProgramFolder() + "/other.oxeldb", true},
        {"DBPath=127.0.0.1/3051:/srv/x.oxeldb\n", "127.0.0.1/3051", "/srv/x.oxeldb", true},
    };
    for (const TCase& c : cases) {
        // The [Database] header comes before the case's own text, so a DBPath line lands in that
        // section; with an empty text only the user and password are set there.
        WriteTextFile(dir.File("c.ini"), "[Datastore]\nLocation=" + Store() +
                                             "\n[Database]\nDBUserName=U\nDBPassword=P\n" +
                                             c.database);
        const TMaintenanceTarget target = GetMaintenanceTarget(TDatastore(dir.File("c.ini")));
        EXPECT_EQ(target.Host, c.host) << c.database;
        EXPECT_EQ(target.Database, c.path) << c.database;
        EXPECT_EQ(target.CustomDBPath, c.custom) << c.database;
        EXPECT_EQ(target.UserName, "U");
        EXPECT_EQ(target.Password, "P");
    }
}

// The real services, with the restored database's statistics changed on the way.
class TChangedAttributesServices : public IDBServices {
public:
    explicit TChangedAttributesServices(std::unique_ptr<IDBServices> real) : real_(std::move(real))
    {}
    std::vector<std::string> HeaderStatistics(const std::string& database) override
    {
        // Only the attributes line is replaced, so the rebuild reads real statistics that differ
        // in one value, as if the restored copy had come out read only.
        std::vector<std::string> lines = real_->HeaderStatistics(database);
        for (std::string& line : lines)
            if (line.find("Attributes\t") != std::string::npos)
                line = "\tAttributes\t\tforce write, read only";
        return lines;
    }
    // This and the calls below go to the real services, so the working files are really made
    // before the changed statistics are read.
    void SetReadOnly(const std::string& database) override { real_->SetReadOnly(database); }
    void Backup(const std::string& database, const std::string& backupFile,
                const TServiceOutput& output) override
    {
        real_->Backup(database, backupFile, output);
    }
    void Restore(const std::string& backupFile, const std::string& database,
                 const TServiceOutput& output) override
    {
        real_->Restore(backupFile, database, output);
    }

private:
    std::unique_ptr<IDBServices> real_;
};

class DatabaseRebuildTest : public ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        Configure("");
        database_ = Database();
        backup_ = dir.File("2026-01-31.oxeldb");
    }
    // A file that can't be examined gives 01000, a value outside the 0777 mask, so a missing file
    // can't pass for one with the expected permissions.
    static unsigned Mode(const std::string& file)
    {
        struct stat st {};
        return ::stat(file.c_str(), &st) == 0 ? st.st_mode & 0777 : 01000;
    }
    static std::unique_ptr<IDBServices> Services()
    {
        // The password is the engine's to ignore here; it must never reach the log.
        return CreateDBServices("", "OXEL", kPassword);
    }
    bool Exists(const std::string& suffix) const
    {
        return std::filesystem::exists(database_ + suffix);
    }

    static constexpr char kPassword[] = "Db-Password-In-The-Blocks";
    std::string database_;
    std::string backup_;
    // Lines read back from it begin with a mark: a space for an ordinary message, ! for an error.
    TMemoryLog log_;
};

TEST_F(DatabaseRebuildTest, ReplacesTheDatabaseWithItsRestoredCopy)
{
    const std::unique_ptr<IDBServices> services = Services();
    const std::vector<std::string> before = services->HeaderStatistics(database_);
    const std::string original = ReadTextFile(database_);
    RebuildDatabase(*services, database_, before, backup_, log_);

    const std::vector<std::string> lines = log_.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), " Database rebuild has been requested.");
    EXPECT_EQ(lines.back(), " The database has been rebuilt successfully.");
    // Gives the place of the first such line, or lines.size() when there is none; the added space
    // is the log's mark.
    const auto at = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), " " + line) - lines.begin();
    };
    const std::string t = database_ + ".tmp", f = database_ + ".fbk", r = database_ + ".rebuilt";
    // The data goes from the database to .tmp, which is made read only, then through the backup
    // .fbk into .rebuilt, which finally takes the database's name. The user's copy is made before
    // any of these.
    const std::vector<std::string> steps = {
        Format("File \"%s\" has size %lld.", database_.c_str(), (long long)original.size()),
        Format("Copying \"%s\" to a user-specified location.", database_.c_str()),
        Format("Copying \"%s\" to \"%s\".", database_.c_str(), t.c_str()),
        Format("Setting read-only flag for database \"%s\".", t.c_str()),
        Format("Backing up database \"%s\" to file \"%s\".", t.c_str(), f.c_str()),
        Format("Loading data from file \"%s\" into database \"%s\".", f.c_str(), r.c_str()),
        Format("Getting information on database \"%s\".", r.c_str()),
        Format("Renaming \"%s\" to \"%s\".", r.c_str(), database_.c_str()),
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        // A missing step would stand at lines.size() and so still pass as later than the one
        // before it; this check rules that out.
        EXPECT_LT(at(steps[i]), static_cast<ptrdiff_t>(lines.size())) << steps[i];
        if (i > 0) {
            EXPECT_LT(at(steps[i - 1]), at(steps[i])) << steps[i];
        }
    }
    // The statistics and the services' verbose output are logged, never their blocks.
    EXPECT_LT(at("Attributes\t\tforce write"), at(steps[0]));
    EXPECT_GT(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind(" gbak:", 0) == 0; }),
              10);
    for (const std::string& line : lines)
        EXPECT_EQ(line.find(kPassword), std::string::npos) << line;

    // The user's copy is the database as it was; the working files are gone; everything the
    // procedure left is its owner's alone.
    EXPECT_TRUE(ReadTextFile(backup_) == original);
    EXPECT_FALSE(Exists(".tmp"));
    EXPECT_FALSE(Exists(".fbk"));
    EXPECT_FALSE(Exists(".rebuilt"));
    // Compared inside EXPECT_FALSE, the two files' contents stay out of a failure message. A
    // restored file is written anew, so its bytes differ from the original's.
    EXPECT_FALSE(ReadTextFile(database_) == original);
    EXPECT_EQ(Mode(database_), 0600u);
    EXPECT_EQ(Mode(backup_), 0600u);
    // The read-only flag was set on .tmp; equal attributes show that it didn't stay with the
    // result.
    EXPECT_EQ(HeaderAttributes(services->HeaderStatistics(database_)), HeaderAttributes(before));
}

TEST_F(DatabaseRebuildTest, ChangedAttributesStopItAndLeaveTheDatabase)
{
    TChangedAttributesServices services(Services());
    // Read through unchanged services, so that only the statistics taken during the rebuild carry
    // the altered attributes.
    const std::vector<std::string> before = Services()->HeaderStatistics(database_);
    const std::string original = ReadTextFile(database_);
    const std::string message =
        MessageOf([&] { RebuildDatabase(services, database_, before, backup_, log_); });
    EXPECT_EQ(message, "Database attributes have unexpectedly changed from \"force write\" to "
                       "\"force write, read only\".");
    EXPECT_EQ(log_.Lines().back(), "!" + message);
    // The attributes are compared before the rename, so the database still has its old bytes.
    EXPECT_TRUE(ReadTextFile(database_) == original);
    // What was made so far stays for whoever looks into it, closed to others.
    EXPECT_TRUE(ReadTextFile(backup_) == original);
    EXPECT_TRUE(Exists(".fbk"));
    EXPECT_TRUE(Exists(".rebuilt"));
    EXPECT_EQ(Mode(database_ + ".fbk"), 0600u);
    EXPECT_EQ(Mode(database_ + ".rebuilt"), 0600u);
}

// The rebuild fails at two different points: first at the user's copy, before .tmp exists, then at
// the removal of an old .fbk, after .tmp was made.
TEST_F(DatabaseRebuildTest, AFailedStepIsLoggedAndPassedOn)
{
    const std::unique_ptr<IDBServices> services = Services();
    const std::vector<std::string> before = services->HeaderStatistics(database_);
    // The backup's folder does not exist.
    const std::string message = MessageOf(
        [&] { RebuildDatabase(*services, database_, before, dir.File("no/such.oxeldb"), log_); });
    // MessageOf gives this text when nothing was thrown. The wording of the real error isn't
    // checked, only that the log's last line carries the same message.
    EXPECT_NE(message, "<no exception>");
    EXPECT_EQ(log_.Lines().back(), "!" + message);
    EXPECT_FALSE(Exists(".tmp"));

    // A working file that cannot be deleted.
    std::filesystem::create_directory(database_ + ".fbk");
    // The file inside keeps the folder from being removed as an empty one; Linux answers EISDIR
    // when unlink is given a folder.
    WriteTextFile(database_ + ".fbk/keep", "");
    EXPECT_EQ(MessageOf([&] { RebuildDatabase(*services, database_, before, backup_, log_); }),
              Format("Can't delete file \"%s.fbk\". Error code: %d.", database_.c_str(), EISDIR));
    EXPECT_TRUE(Exists(".tmp"));
}

}  // namespace

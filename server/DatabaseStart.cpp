#include "server/DatabaseStart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "tech/core/Exceptions.h"
#include "tech/core/FileUtils.h"
#include "tech/core/Log.h"
#include "tech/core/Streams.h"
#include "tech/db/DBHold.h"
#include "tech/db/DBKilledVersions.h"

namespace {

// Each time the start found another engine had opened the file, it read the file again; past
// these it gives up rather than read it for ever.
constexpr int kMostIntrusions = 3;

std::mutex hookLock;
std::function<void(const std::string&)> stepHook;

void Step(const std::string& name)
{
    std::function<void(const std::string&)> hook;
    {
        const std::lock_guard<std::mutex> lock(hookLock);
        hook = stepHook;
    }
    if (hook)
        hook(name);
}

// The stamp kept in the data folder of database as this program's engine last let go of it,
// none when it kept none of it.
std::optional<TDatabaseStamp> KeptStamp(const std::string& folder, const std::string& database)
{
    const std::string name = folder + "/" + kCleanEndFileName;
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 4096)
        return std::nullopt;
    std::string text;
    try {
        text = ReadFileAtMost(name, 4096, "The stamp is too large.");
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const size_t end = text.find('\n');
    if (end == std::string::npos || text.substr(0, end) != database || text.back() != '\n')
        return std::nullopt;
    return TDatabaseStamp::FromText(text.substr(end + 1, text.size() - end - 2));
}

void WriteSmallFile(const std::string& name, const std::string& text)
{
    TOutputFile out(name, 0600);
    WriteStreamRawString(out.Stream(), text);
    out.Commit();
}

}  // namespace

TDatabaseStart::TDatabaseStart(std::string database, std::string folder,
                               std::vector<std::string> params)
    : database_(std::move(database)), folder_(std::move(folder)), params_(std::move(params))
{}

TDatabaseStart::~TDatabaseStart()
{
    LetGo(false);
}

void TDatabaseStart::SetStepHook(std::function<void(const std::string&)> hook)
{
    const std::lock_guard<std::mutex> lock(hookLock);
    stepHook = std::move(hook);
}

void TDatabaseStart::Refuse(const std::string& why, TFileRemedy remedy, bool lookingFor) const
{
    throw Exception(lookingFor ? CannotTellKilledVersions(database_, why, remedy, params_)
                               : CannotServeDatabase(database_, why, remedy, params_));
}

bool TDatabaseStart::Unfinished() const
{
    struct stat st {};
    return ::lstat((folder_ + "/" + kKilledVersionsIndicatorFileName).c_str(), &st) == 0;
}

std::string TDatabaseStart::WhyRead(const THeaderCheck& check, bool unclean,
                                    const std::optional<TDatabaseStamp>& left) const
{
    if (left)
        return check.Stamp.SameAttachment(*left)
                   ? std::string()
                   : "another engine opened the file once this start had taken them out";
    if (unclean)
        return "the program ended uncleanly";
    if (Unfinished())
        return "an earlier start did not finish taking them out";
    if (check.Reached == THeaderCheck::TReach::Pages)
        return "its inventory can't be walked";
    if (check.Verdict == THeaderCheck::TVerdict::Behind)
        return "a killed engine left its header behind its inventory";
    if (check.Killed > 0)
        return "its inventory marks transactions active that no engine runs";
    const std::optional<TDatabaseStamp> kept = KeptStamp(folder_, database_);
    if (!kept)
        return "this program kept no stamp of the file as it last left it";
    if (*kept != check.Stamp)
        return "the file is not as this program last left it";
    return {};
}

void TDatabaseStart::TakeHold(bool unclean, const TNote& note)
{
    OX_ASSERT(!hold_);
    using TReach = THeaderCheck::TReach;
    std::optional<TDatabaseStamp> left;  // the file as this start's removal let go of it
    std::string cause;
    int intrusions = 0;
    const auto intruded = [&](const char* when) {
        if (++intrusions > kMostIntrusions)
            Refuse(Format("another engine opened it each time this program's engine let go of it "
                          "(%d times)",
                          intrusions),
                   TFileRemedy::CloseOther, true);
        cause = when;
    };
    for (;;) {
        THeaderCheck check;
        note(MendHeaderTransaction(database_, &check));
        Step("checked");
        // Nothing shows what another engine did to a file the check cannot read whole, nor to
        // one it holds. Only where the start looks for a killed engine's rows are they named.
        const bool lookingFor = unclean || !cause.empty() || left || Unfinished();
        if (check.Reached == TReach::Header ||
            (check.Reached == TReach::None && check.Remedy == TFileRemedy::CloseOther))
            Refuse(check.Why, check.Remedy, lookingFor);
        // Not a database the check reads: the engine's to refuse (below).
        if (cause.empty() && check.Reached != TReach::None)
            cause = WhyRead(check, unclean, left);
        if (!cause.empty()) {
            left = Remove(cause, note);
            cause.clear();
            if (!left)
                intruded("another engine opened the file between its read and this program's "
                         "engine");
            continue;
        }
        hold_ = std::make_unique<TDatabaseHold>(params_);
        if (check.Reached == TReach::None) {
            hold_.reset();
            Refuse(check.Why, check.Remedy, lookingFor);
        }
        Step("held");
        // The numbering below tells only of engines that could not open the file beside this
        // one.
        if (!HeldAlone(database_)) {
            hold_.reset();
            Refuse(kNotHeldAlone, TFileRemedy::LocalDisk, false);
        }
        if (hold_->OthersSince(check.Attachment) == 0)
            break;
        hold_.reset();
        left.reset();
        intruded("another engine opened the file between its check and this program's engine");
    }
    // The stamp stood for the file until this program's engine had it again.
    if (::unlink((folder_ + "/" + kCleanEndFileName).c_str()) != 0 && errno != ENOENT)
        throw Exception(Format("Cannot delete file \"%s\". %s",
                               (folder_ + "/" + kCleanEndFileName).c_str(), std::strerror(errno)));
}

std::optional<TDatabaseStamp> TDatabaseStart::Remove(const std::string& cause, const TNote& note)
{
    // The indicator stays from before the engine opens the file until the rows are out: a start
    // killed or failed meanwhile leaves it for the next.
    const std::string indicator = folder_ + "/" + kKilledVersionsIndicatorFileName;
    WriteSmallFile(indicator, database_ + "\n");
    const TKilledVersionsRemoval removal =
        RemoveKilledVersions(database_, params_, note, [] { Step("read"); });
    if (removal.Intruded)
        return std::nullopt;
    const TKilledRecordsFound& found = removal.Found;
    const uint64_t killed = found.Killed;
    const std::string whose = killed == 1 ? std::string("the transaction a killed engine left")
                              : killed > 1
                                  ? Format("the %llu transactions a killed engine left",
                                           static_cast<unsigned long long>(killed))
                                  : std::string("the transactions a killed engine may have left");
    if (!found.Read) {
        note(Format("Database \"%s\": no record versions of %s can be in it (its inventory marks "
                    "none active or dead), nothing read; looked for since %s.",
                    database_.c_str(), whose.c_str(), cause.c_str()));
    } else {
        sweepWanted_ = true;
        const double mib = static_cast<double>(found.BytesRead) / 1048576.0;
        const double seconds = static_cast<double>(found.ReadTook.count()) / 1000.0;
        note(Format("Database \"%s\": the record versions of %s were taken out before serving: "
                    "%zu records of %d tables visited in %lld ms; %llu pages (%.0f MiB) read in "
                    "%lld ms (%.0f MiB/s), %lld ms in all; looked for since %s.",
                    database_.c_str(), whose.c_str(), removal.Visited, removal.Tables,
                    static_cast<long long>(removal.Visits.count()),
                    static_cast<unsigned long long>(found.PagesRead), mib,
                    static_cast<long long>(found.ReadTook.count()),
                    seconds > 0 ? mib / seconds : mib, static_cast<long long>(removal.Took.count()),
                    cause.c_str()));
    }
    if (::unlink(indicator.c_str()) != 0 && errno != ENOENT)
        throw Exception(
            Format("Cannot delete file \"%s\". %s", indicator.c_str(), std::strerror(errno)));
    Step("removed");
    return removal.Left;
}

void TDatabaseStart::StartSweep(TLog& log)
{
    if (!hold_ || !sweepWanted_ || sweep_)
        return;
    const auto began = std::chrono::steady_clock::now();
    const auto done = [&log, database = database_, began](const std::string& outcome) {
        const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - began)
                                 .count();
        if (outcome.empty())
            log.AddMessage(Format("Database \"%s\": the engine's sweep is done in %lld ms: the "
                                  "transactions a killed engine left are past its oldest "
                                  "interesting one, and a start after another engine's open reads "
                                  "nothing for them.",
                                  database.c_str(), ms));
        else
            log.AddMessage(Format("Database \"%s\": the engine's sweep is not done (%s, after %lld "
                                  "ms): a start after another engine's open reads the file for the "
                                  "transactions a killed engine left again.",
                                  database.c_str(), outcome.c_str(), ms));
        Step("swept");
    };
    sweep_ = std::make_unique<TDatabaseSweep>(params_, done);
}

void TDatabaseStart::StopSweep()
{
    sweep_.reset();
}

void TDatabaseStart::LetGo(bool clean)
{
    StopSweep();
    if (!hold_)
        return;
    std::optional<uint64_t> last;
    // A stamp stands for the file only where no other engine could have opened it meanwhile.
    if (clean && HeldAlone(database_)) {
        try {
            last = hold_->LastNumber();
        } catch (const std::exception&) {
            // No number, no proof: the next start reads what it must.
        }
    }
    hold_.reset();
    if (!last)
        return;
    Step("let go");
    // Another engine that opened the file since wrote a higher number with anything it wrote;
    // one the engine here still holds leaves no stamp to read.
    const std::optional<TDatabaseStamp> stamp = ReadDatabaseStamp(database_);
    if (!stamp || stamp->Attachment != *last)
        return;
    try {
        WriteSmallFile(folder_ + "/" + kCleanEndFileName, database_ + "\n" + stamp->Text() + "\n");
    } catch (const std::exception&) {
        // Without it the next start reads what it must.
        ::unlink((folder_ + "/" + kCleanEndFileName).c_str());
    }
}

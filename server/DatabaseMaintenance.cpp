/*
 * Rebuilds a local database file through a chain of copies beside it, and supplies the target, the
 * figures and the question texts that come before. RebuildDatabase narrows the process's file
 * mask, runs Rebuild and logs whatever it throws. Rebuild's steps depend on their order: each
 * works on the file the previous one made, and the database itself is only read until the final
 * move. Any step may therefore throw and leave it in place.
 */
#include "server/DatabaseMaintenance.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "kernel/Datastore.h"
#include "tech/core/Exceptions.h"
#include "tech/core/Log.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/Streams.h"
#include "tech/db/DBConnection.h"
#include "tech/db/DBServices.h"

namespace {

// While it lives, files the database engine of this process creates are its owner's alone.
// The start-up runs the rebuild before the server's threads exist.
class TPrivateFilesScope {
public:
    // umask returns the mask it replaces, so one call both sets the new one and yields the value
    // to restore. The mask belongs to the whole process, not to a thread.
    TPrivateFilesScope() : previous_(::umask(077)) {}
    ~TPrivateFilesScope() { ::umask(previous_); }
    TPrivateFilesScope(const TPrivateFilesScope&) = delete;
    TPrivateFilesScope& operator=(const TPrivateFilesScope&) = delete;

private:
    mode_t previous_;
};

void DeleteIfExists(const std::string& name)
{
    // A missing file counts as deleted; any other failure stops the rebuild.
    if (::unlink(name.c_str()) != 0 && errno != ENOENT)
        throw Exception(Format("Can't delete file \"%s\". Error code: %d.", name.c_str(), errno));
}

// The engine gives a database it creates group access; taken away as soon as the file exists.
void MakeOwnerOnly(const std::string& name)
{
    struct stat st {};
    // Only the group and other bits are dropped: 0660 becomes 0600. A file that does not exist yet
    // is passed over, so this may be called before the engine has created it.
    if (::stat(name.c_str(), &st) == 0 && (st.st_mode & 077) != 0)
        ::chmod(name.c_str(), st.st_mode & 0700);
}

void LogLines(TLog& log, const std::vector<std::string>& lines)
{
    for (const std::string& line : lines) {
        const std::string_view trimmed = TrimBlanks(line);
        if (!trimmed.empty())
            log.AddMessage(std::string(trimmed));
    }
}

void LogSize(TLog& log, const std::string& file)
{
    struct stat st {};
    // Throwing here also keeps a rebuilt file that can't be examined from replacing the database.
    if (::stat(file.c_str(), &st) != 0)
        throw Exception(Format("Can't determine the size of the file \"%s\": %s", file.c_str(),
                               std::strerror(errno)));
    log.AddMessage(Format("File \"%s\" has size %lld.", file.c_str(), (long long)st.st_size));
}

// p is the database's path and s its header statistics from before the rebuild, kept for the
// comparison at the end.
void Rebuild(IDBServices& services, const std::string& p, const std::vector<std::string>& s,
             const std::string& backupFile, TLog& log)
{
    log.AddMessage("Database rebuild has been requested.");
    LogLines(log, s);
    LogSize(log, p);

    log.AddMessage(Format("Copying \"%s\" to a user-specified location.", p.c_str()));
    // The user's copy comes first, so it exists whichever later step fails.
    SafeCopyFile(p, backupFile, 0600);

    const std::string t = p + ".tmp";
    log.AddMessage(Format("Copying \"%s\" to \"%s\".", p.c_str(), t.c_str()));
    SafeCopyFile(p, t, 0600);

    log.AddMessage(Format("Setting read-only flag for database \"%s\".", t.c_str()));
    // The flag goes on the working copy; the database's own header is not touched.
    services.SetReadOnly(t);

    const TServiceOutput logLine = [&](const std::string& line) {
        const std::string_view trimmed = TrimBlanks(line);
        if (!trimmed.empty())
            log.AddMessage(std::string(trimmed));
    };
    const std::string f = p + ".fbk";
    log.AddMessage(Format("Backing up database \"%s\" to file \"%s\".", t.c_str(), f.c_str()));
    // A failed run leaves its files behind, so a leftover under this name is cleared first.
    DeleteIfExists(f);
    services.Backup(t, f, logLine);

    // Removed before the restore, so the disk need not hold it together with the rebuilt database.
    DeleteIfExists(t);

    const std::string r = p + ".rebuilt";
    log.AddMessage(
        Format("Loading data from file \"%s\" into database \"%s\".", f.c_str(), r.c_str()));
    DeleteIfExists(r);
    // Each output line is a chance to narrow the new file's mode while the restore still runs; the
    // call after it covers a file created after the last line.
    services.Restore(f, r, [&](const std::string& line) {
        MakeOwnerOnly(r);
        logLine(line);
    });
    MakeOwnerOnly(r);

    log.AddMessage(Format("Getting information on database \"%s\".", r.c_str()));
    const std::vector<std::string> rs = services.HeaderStatistics(r);
    LogLines(log, rs);
    LogSize(log, r);
    const std::string before = HeaderAttributes(s);
    const std::string after = HeaderAttributes(rs);
    // A mismatch throws before the move, leaving the database, the backup and the rebuilt file for
    // inspection.
    if (before != after)
        throw Exception(Format("Database attributes have unexpectedly changed from \"%s\" to "
                               "\"%s\".",
                               before.c_str(), after.c_str()));

    DeleteIfExists(f);

    log.AddMessage(Format("Renaming \"%s\" to \"%s\".", r.c_str(), p.c_str()));
    SafeMoveFile(r, p);
    log.AddMessage("The database has been rebuilt successfully.");
}

}  // namespace

TMaintenanceTarget GetMaintenanceTarget(const TDatastore& datastore)
{
    const std::vector<std::string> params = datastore.DatabaseParams();
    const TServiceDatabase place =
        SplitServiceDatabase(ExpandDatabasePath(ValueOfList(params, "DBPath"), GetProgramFolder()));
    TMaintenanceTarget target;
    target.Host = place.Host;
    target.Database = place.Path;
    target.UserName = ValueOfList(params, "DBUserName");
    target.Password = ValueOfList(params, "DBPassword");
    target.CustomDBPath = datastore.CustomDBPath();
    return target;
}

bool RebuildOffered(int64_t nextTransaction, bool requested)
{
    // The threshold itself is not enough: 1717986918 gives false, 1717986919 true.
    return requested || nextTransaction > kRebuildThreshold;
}

int TransactionCounterPercent(int64_t nextTransaction)
{
    // The cast comes before the division, which in integers would give 0 below the limit.
    // 1000000000 gives 46.57, so 47.
    const double share = static_cast<double>(nextTransaction) / kTransactionLimit * 100.0;
    return static_cast<int>(std::nearbyint(share));
}

std::string RebuildQuestion(int percent)
{
    return Format("Используемая в программе система управления базами данных Firebird требует "
                  "проведения сервисной процедуры для перезапуска счетчика транзакций "
                  "(операций), когда его значение приближается к 2 млрд. Сейчас оно составляет "
                  "%d%% от этого предела.\n\nЗапустить сервисную процедуру? (Это займет "
                  "некоторое время.)",
                  percent);
}

std::string RebuildConfirmation(const std::string& serverLogFile)
{
    return Format("Во время выполнения процедуры окно программы будет скрыто.\n\nСлужебную "
                  "информацию о ходе выполнения можно увидеть в журнале сервера \"%s\".\n\n"
                  "Продолжить?",
                  serverLogFile.c_str());
}

void RebuildDatabase(IDBServices& services, const std::string& database,
                     const std::vector<std::string>& statistics, const std::string& backupFile,
                     TLog& log)
{
    // Declared outside the try block, so the mask holds until the failure is logged too.
    const TPrivateFilesScope privateFiles;
    try {
        Rebuild(services, database, statistics, backupFile, log);
    } catch (const std::exception& e) {
        log.AddExceptionMessage(e.what());
        // Rethrows the same object, so the caller still sees its original type.
        throw;
    }
}

/*
 * Wraps one database and one transaction in an object that connects on demand, checks the database
 * format and the free disk space, and offers queries, savepoints and generators within that
 * transaction. The constructor reads its settings from name=value lines. StartTransaction then
 * goes through the disk check, connecting, the format check and the start itself, in that order.
 * When an error says the connection is lost, it is dropped so that a later start connects again.
 * The last start failure is remembered, so a repeated error is logged once and recovery is
 * reported.
 */
#include "tech/db/DBConnection.h"

#include "tech/db/DBError.h"
#include "tech/db/FbApi.h"

#include <charconv>
#include <climits>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// Shown to the user in place of the technical cause, which goes to the log.
const char* const kAccessErrorText = "Ошибка доступа к базе данных.";

// Folds only the letters a to z, by subtracting 32, so the result does not depend on the locale
// and other bytes, such as UTF-8 sequences, must match exactly.
bool SameAscii(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 32);
        if (x != y)
            return false;
    }
    return true;
}

// Counts the blocks open to ordinary users, not those reserved for root: 262144 blocks of 4096
// bytes give 1073741824. On failure freeBytes is left as it was.
bool StatvfsFreeSpace(const std::string& root, int64_t& freeBytes)
{
    struct statvfs st {};
    if (statvfs(root.c_str(), &st) != 0)
        return false;
    const unsigned long long bytes =
        static_cast<unsigned long long>(st.f_bavail) * static_cast<unsigned long long>(st.f_frsize);
    // A product above the signed range is capped, as it would otherwise turn negative and look
    // like a full disk.
    freeBytes = bytes > static_cast<unsigned long long>(INT64_MAX) ? INT64_MAX
                                                                   : static_cast<int64_t>(bytes);
    return true;
}

}  // namespace

// Hands out the mutex of fbapi itself, not a second one, so that code locking it here excludes
// whoever locks it there.
std::mutex& DBConnectLock()
{
    return fbapi::ConnectLock();
}

// The first line with the name wins, and the split is at the first equals sign, so
// "DBPassword=a=b" yields "a=b". A missing name and an empty value both give an empty string.
std::string DBParamValue(const std::vector<std::string>& params, const std::string& name)
{
    for (const std::string& line : params) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos && SameAscii(line.substr(0, eq), name))
            return line.substr(eq + 1);
    }
    return {};
}

std::string ExpandDatabasePath(const std::string& dbPath, const std::string& programFolder)
{
    std::string out;
    for (char c : dbPath) {
        if (c == '*')
            out += programFolder;
        else
            out += c;
    }
    return out;
}

// An empty result means there is no local disk to watch, and CheckDiskSpace then does nothing.
// Otherwise "/srv/db/a.fdb" gives "/srv/db", "/a.fdb" gives "/" and a bare "a.fdb" gives the
// current directory.
std::string DatabaseDiskRoot(const std::string& databaseName)
{
    if (databaseName.empty() || IsRemoteDatabaseName(databaseName))
        return {};
    const size_t slash = databaseName.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : databaseName.substr(0, slash);
}

std::string ProgramFolder()
{
    char buffer[PATH_MAX];
    // readlink adds no terminating zero, so the string below is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return ".";
    std::string path(buffer, static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

TDBConnection::TDBConnection(IDBLog* log, std::string logPrefix,
                             const std::vector<std::string>& params, bool checkFormat,
                             TDBTransactionOptions transactionOptions)
    : log_(log), logPrefix_(std::move(logPrefix)), transaction_(database_, transactionOptions),
      checkFormat_(checkFormat), freeSpace_(StatvfsFreeSpace)
{
    // Only settings are stored here; connecting is left to Open or StartTransaction.
    database_.SetDatabaseName(ExpandDatabasePath(DBParamValue(params, "DBPath"), ProgramFolder()));
    database_.SetUserName(DBParamValue(params, "DBUserName"));
    database_.SetPassword(DBParamValue(params, "DBPassword"));

    const std::string given = DBParamValue(params, "MinDiskFreeSpace");
    const std::string text = given.empty() ? std::string("0") : given;
    int64_t value = -1;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a non-negative number of bytes: "100MB" stops at the M and is
    // refused, as are "-1" and a leading space. A missing parameter counts as 0, which turns the
    // disk check off.
    if (ec != std::errc() || end != text.data() + text.size() || value < 0)
        throw Exception(Format("Invalid %s value: \"%s\".", "MinDiskFreeSpace", text.c_str()));
    minDiskFreeSpace_ = value;
    // Taken from the stored name, after the asterisks have been expanded, so it must follow
    // SetDatabaseName.
    diskRoot_ = DatabaseDiskRoot(database_.DatabaseName());
}

TDBConnection::~TDBConnection()
{
    // An exception leaving a destructor would end the program, so errors are only logged. The
    // rollback comes first because it needs the connection, and the disconnect is tried even if
    // the rollback fails.
    try {
        if (transaction_.Active())
            transaction_.Rollback();
    } catch (const std::exception& e) {
        LogError(std::string("Error on cleaning up transaction: ") + e.what());
    }
    try {
        database_.Disconnect();
    } catch (const std::exception& e) {
        LogError(std::string("Error on disconnecting from database: ") + e.what());
    }
}

void TDBConnection::CheckDiskSpace()
{
    if (diskRoot_.empty() || minDiskFreeSpace_ == 0 || !freeSpace_)
        return;
    int64_t available = 0;
    // If the free space cannot be read, the transaction is allowed to go on.
    if (!freeSpace_(diskRoot_, available) || available >= minDiskFreeSpace_)
        return;
    // The first text is for the log and the second for the user. The user's figure is the
    // threshold in whole megabytes plus one, so 104857600 bytes is shown as 101.
    throw EClientMessage(Format("Low disk space on %s (threshold = %lld).", diskRoot_.c_str(),
                                (long long)minDiskFreeSpace_),
                         Format("Требуется не менее %lld Мб свободного места на диске сервера.",
                                (long long)(minDiskFreeSpace_ / 1048576 + 1)));
}

// Uses the connection's own transaction for the check, so it must run while none is active.
void TDBConnection::CheckDatabaseFormat()
{
    transaction_.Start();
    try {
        TDBQuery query(database_, transaction_);
        // An increment of 0 reads the generator without changing it.
        query.SetSQL("SELECT GEN_ID(GEN_FORMAT, 0) FROM RDB$DATABASE");
        query.Open();
        const int64_t format = query.Field(0).AsInt64();
        query.Close();
        if (format != kDBFormat)
            throw EDatabaseError(Format("Unknown database format (expected %lld, found %lld).",
                                        (long long)kDBFormat, (long long)format));
        transaction_.Commit();
    } catch (...) {
        // The transaction must not stay open after a failed check. An error from this rollback is
        // swallowed so that the rethrow below passes on the original one.
        if (transaction_.Active()) {
            try {
                transaction_.Rollback();
            } catch (...) {}
        }
        throw;
    }
}

// Lets a caller find connection problems early. Unlike StartTransaction, it passes errors on
// unchanged and repeats the format check even if it has succeeded before.
void TDBConnection::Open()
{
    if (!database_.Connected()) {
        database_.Connect();
        LogMessage("Connected to database.");
    }
    if (checkFormat_) {
        CheckDatabaseFormat();
        formatChecked_ = true;
        return;
    }
    // With no format to check, an empty transaction shows that the database accepts one.
    transaction_.Start();
    transaction_.Commit();
}

void TDBConnection::StartTransaction()
{
    try {
        CheckDiskSpace();
        if (!database_.Connected()) {
            database_.Connect();  // under the process-wide connect lock
            LogMessage("Connected to database.");
        }
        // One successful check lasts for the life of the object, since dropping a lost connection
        // does not clear the flag.
        if (checkFormat_ && !formatChecked_) {
            CheckDatabaseFormat();
            formatChecked_ = true;
        }
        transaction_.Start();
        // Savepoint names need to be unique only within a transaction, so numbering starts again
        // at SP1.
        savepointCounter_ = 0;
        if (lastStartFailed_) {
            lastStartFailed_ = false;
            LogMessage("Transaction started successfully.");
        }
    } catch (const std::exception& e) {
        // A lost connection is dropped so that the next start connects again.
        if (const auto* db = dynamic_cast<const EDatabaseError*>(&e); db && db->ConnectionLost())
            DropLostConnection();
        const std::string message = e.what();
        // In a run of failures only a change of message is logged: errors A, A, B leave two
        // entries, A and B.
        if (!lastStartFailed_ || message != lastStartError_)
            LogError("Error on transaction start: " + message);
        lastStartFailed_ = true;
        lastStartError_ = message;
        std::string text = kAccessErrorText;
        // Only errors that carry a text meant for the user add to the general message, such as the
        // one about low disk space.
        if (const auto* client = dynamic_cast<const EClientMessage*>(&e))
            text += " " + client->ClientText();
        throw Exception(text);
    }
}

// Does nothing without an active transaction. Rollback logs its own errors instead of throwing
// them, so the caller gets the commit's error.
void TDBConnection::Commit()
{
    if (!transaction_.Active())
        return;
    try {
        transaction_.Commit();
    } catch (const std::exception& e) {
        const std::string message = e.what();
        // Nothing of a failed commit may linger holding locks.
        Rollback();
        if (const auto* db = dynamic_cast<const EDatabaseError*>(&e); db && db->ConnectionLost())
            DropLostConnection();
        throw Exception("Error on transaction commit: " + message);
    }
}

// A failure to detach a connection that is already lost must not replace the error that
// reported the loss.
void TDBConnection::DropLostConnection() noexcept
{
    // The outer handler also catches an exception thrown by the logging itself, which would
    // otherwise end the program because of noexcept.
    try {
        try {
            database_.Disconnect();
        } catch (const std::exception& e) {
            LogError(std::string("Error on disconnecting from database: ") + e.what());
        }
    } catch (...) {}
}

// Cleans up and returns the exception instead of throwing it, so the caller has to throw. The real
// cause is found only in the log.
Exception TDBConnection::ConnectionLostError(const std::exception& cause)
{
    Rollback();
    DropLostConnection();
    const std::string message = cause.what();
    LogError("Error during transaction: " + message);
    // The next start that succeeds says so in the log.
    lastStartFailed_ = true;
    // If the next start fails with this same text, it is not logged a second time.
    lastStartError_ = message;
    return Exception(kAccessErrorText);
}

// Errors are logged and not passed on, which lets the error handlers above call it without losing
// the error they are handling.
void TDBConnection::Rollback()
{
    if (!transaction_.Active())
        return;
    try {
        transaction_.Rollback();
    } catch (const std::exception& e) {
        LogError(std::string("Error on transaction rollback: ") + e.what());
        if (const auto* db = dynamic_cast<const EDatabaseError*>(&e); db && db->ConnectionLost())
            DropLostConnection();
    }
}

// The query is given the connection's single transaction, so its work is committed or undone
// together with the rest.
std::unique_ptr<TDBQuery> TDBConnection::NewQuery()
{
    return std::make_unique<TDBQuery>(database_, transaction_);
}

std::unique_ptr<TDBStoredProc> TDBConnection::NewStoredProc(const std::string& name)
{
    return std::make_unique<TDBStoredProc>(database_, transaction_, name);
}

// The counter goes up even when savepoints are released, so a name is not used twice in one
// transaction: SP1, SP2, SP3.
std::string TDBConnection::CreateSavepoint()
{
    OX_ASSERT(transaction_.Active());
    const std::string name = Format("SP%d", ++savepointCounter_);
    transaction_.ExecuteImmediate("SAVEPOINT " + name);
    return name;
}

void TDBConnection::ReleaseSavepoint(const std::string& name)
{
    OX_ASSERT(transaction_.Active());
    // The name becomes part of the SQL text, where it cannot be passed as a parameter, so it must
    // be a plain identifier.
    OX_ASSERT(IsSqlIdentifier(name));
    transaction_.ExecuteImmediate("RELEASE SAVEPOINT " + name);
}

// Undoes the work done since the savepoint but leaves the transaction active, so it can go on.
void TDBConnection::RollbackToSavepoint(const std::string& name)
{
    OX_ASSERT(transaction_.Active());
    OX_ASSERT(IsSqlIdentifier(name));
    transaction_.ExecuteImmediate("ROLLBACK TO SAVEPOINT " + name);
}

// Returns the value after the step: a generator at 41 with increment 1 gives 42, and increment 0
// just reads it. Firebird generators stand outside transactions, so a later rollback does not take
// the step back and gaps can arise.
int64_t TDBConnection::IncrementGenerator(const std::string& generator, int64_t increment)
{
    if (!IsSqlIdentifier(generator))
        throw Exception(Format("Invalid generator name \"%s\".", generator.c_str()));
    TDBQuery query(database_, transaction_);
    query.SetSQL(Format("SELECT GEN_ID(%s, %lld) FROM RDB$DATABASE", generator.c_str(),
                        (long long)increment));
    query.Open();
    return query.Field(0).AsInt64();
}

// The log is optional; without one, messages are dropped.
void TDBConnection::LogMessage(const std::string& text)
{
    if (log_)
        log_->LogMessage(logPrefix_ + text);
}

void TDBConnection::LogError(const std::string& text)
{
    if (log_)
        log_->LogError(logPrefix_ + text);
}

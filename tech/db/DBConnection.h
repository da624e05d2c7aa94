#pragma once
// One thread's connection to the system's database: the "*" shorthand in the path, a
// process-wide lock around connecting, a one-time check of the database format, a
// free-disk-space guard, savepoints, and one user-facing message for every way in which
// starting a transaction can fail. Not thread-safe: each thread owns its connection.

#include "tech/core/Exceptions.h"
#include "tech/db/DBDatabase.h"
#include "tech/db/DBQuery.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Where a connection writes its log lines (the server adapts its log to this).
class IDBLog {
public:
    virtual ~IDBLog() = default;
    virtual void LogMessage(const std::string& line) = 0;
    virtual void LogError(const std::string& line) = 0;
};

// The database format this program works with (the value of GEN_FORMAT).
constexpr int64_t kDBFormat = 1;

class TDBConnection {
public:
    // Free bytes available to the caller on the file system holding root; false on failure.
    using TFreeSpaceProbe = std::function<bool(const std::string& root, int64_t& freeBytes)>;

    // params: the [Database] lines "name=value" (DBPath, DBUserName, DBPassword,
    // MinDiskFreeSpace). Nothing is connected here. transactionOptions: the kind of every
    // transaction of the connection ("concurrency, nowait" read-write by default).
    TDBConnection(IDBLog* log, std::string logPrefix, const std::vector<std::string>& params,
                  bool checkFormat, TDBTransactionOptions transactionOptions = {});
    ~TDBConnection();
    TDBConnection(const TDBConnection&) = delete;
    TDBConnection& operator=(const TDBConnection&) = delete;

    // Connects and runs a first transaction (the format check where the connection checks it)
    // now: a start that serves nobody until its database works. Raises the engine's own
    // error, with nothing logged.
    void Open();
    // Connects when needed, checks the format once, starts a transaction of the
    // connection's kind. Any failure raises "Ошибка доступа к базе данных." (followed by the
    // client text of an EClientMessage) and is logged once per distinct message.
    void StartTransaction();
    // Commits a running transaction; a failure rolls it back and raises
    // "Error on transaction commit: " + message.
    void Commit();
    // Rolls back a running transaction; a failure is only logged.
    void Rollback();
    // For a command that failed because the connection was lost: logs the cause, drops the
    // connection so that the next start connects anew, and gives the user's message
    // "Ошибка доступа к базе данных." to raise.
    Exception ConnectionLostError(const std::exception& cause);
    bool InTransaction() const { return transaction_.Active(); }

    // Queries and procedures run in this connection's transaction; the caller frees them
    // before the connection.
    std::unique_ptr<TDBQuery> NewQuery();
    std::unique_ptr<TDBStoredProc> NewStoredProc(const std::string& name);

    // Savepoints "SP1", "SP2", ... numbered anew in each transaction.
    std::string CreateSavepoint();
    void ReleaseSavepoint(const std::string& name);
    void RollbackToSavepoint(const std::string& name);

    // GEN_ID(generator, increment) in the running transaction: the generator's new value
    // (an increment of 0 reads the current one).
    int64_t IncrementGenerator(const std::string& generator, int64_t increment);

    void LogMessage(const std::string& text);
    void LogError(const std::string& text);

    const std::string& DatabaseName() const { return database_.DatabaseName(); }
    const std::string& DiskRoot() const { return diskRoot_; }
    int64_t MinDiskFreeSpace() const { return minDiskFreeSpace_; }
    bool LastStartFailed() const { return lastStartFailed_; }
    const std::string& LastStartError() const { return lastStartError_; }
    bool Connected() const { return database_.Connected(); }

    void SetFreeSpaceProbe(TFreeSpaceProbe probe) { freeSpace_ = std::move(probe); }

    TDBDatabase& Database() { return database_; }
    TDBTransaction& Transaction() { return transaction_; }

private:
    void CheckDiskSpace();
    void CheckDatabaseFormat();
    void DropLostConnection() noexcept;

    IDBLog* log_;
    std::string logPrefix_;
    TDBDatabase database_;
    TDBTransaction transaction_;
    bool lastStartFailed_ = false;
    std::string lastStartError_;
    int savepointCounter_ = 0;
    int64_t minDiskFreeSpace_ = 0;
    std::string diskRoot_;
    bool checkFormat_;
    bool formatChecked_ = false;
    TFreeSpaceProbe freeSpace_;
};

// The process-wide lock held while any database connection is made.
std::mutex& DBConnectLock();

// The value of "name=value" in a parameter list (name compared without regard to case);
// empty when missing.
std::string DBParamValue(const std::vector<std::string>& params, const std::string& name);

// DBPath with every "*" replaced by the program folder (given without a trailing "/").
std::string ExpandDatabasePath(const std::string& dbPath, const std::string& programFolder);

// The folder whose file system holds a local database; empty for a server's database,
// where no disk check is made.
std::string DatabaseDiskRoot(const std::string& databaseName);

// The folder of the running program, without a trailing "/".
std::string ProgramFolder();

#pragma once
// A Firebird database attachment and its transactions. A plain path opens the file with the
// embedded engine in this process; "host:path" reaches a Firebird server. Text travels as
// UTF-8 (connection character set UTF8).

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Firebird {
class IAttachment;
class ITransaction;
}  // namespace Firebird

namespace fbapi {
class TStatus;
}  // namespace fbapi

class EDatabaseError;
class TDBQuery;
class TDBTransaction;

struct TDBCreateOptions {
    int pageSize = 8192;
    bool forcedWrites = true;  // synchronous writes; throw-away databases may turn them off
};

// Whether a database name addresses a server: "host:path", "host/port:path" or
// "inet://host/path". Absolute and "./" paths are always local.
bool IsRemoteDatabaseName(const std::string& name);
// Whether a local database file (or, when it does not exist yet, a new file of its folder) can
// be written past the system's cache: not on file systems without direct I/O (tmpfs before
// Linux 6.6).
bool DirectWritesAvailable(const std::string& name);

// The engine's page cache for a local database whose pages go past the system's cache: a page
// that is not in it is a disk read. The first attachment fixes its size for as long as the
// engine keeps the file open, so it holds the file and what a day adds to it
// (kEngineCacheGrowthBytes: 3,000 students answering 20 questions add about 37 MiB to a new
// file, 5 MiB more than it leaves room for, yet the engine read fewer pages in all than the
// file had at the start), at least the engine's default and at most kMaxEngineCacheBytes. A
// page of the cache takes memory once it is used, the cache's bookkeeping about half a KiB a
// page.
inline constexpr int kDefaultEngineCachePages = 2048;
inline constexpr int64_t kEngineCacheGrowthBytes = int64_t{32} << 20;
inline constexpr int64_t kMaxEngineCacheBytes = int64_t{48} << 20;
int EngineCachePagesFor(int64_t fileBytes, int pageSize);
// The cache the first attachment gives the local database file name (the engine keeps it while
// any attachment of this process stays): EngineCachePagesFor the file's size and the page size
// in its header; 0, the engine's own choice, when the file is missing or its header is not a
// database's.
int EngineCachePagesOf(const std::string& name);
// Whether attachments size the cache so (on unless turned off; benchmarks compare the two).
void SetEngineCacheSizing(bool on);

// A failure to attach or create as this program reports it: a server that is not running, a
// refused login and a path the server may not open get messages of their own; the password
// never appears in the text.
EDatabaseError AttachError(const EDatabaseError& error, const std::string& name,
                           const std::string& user, const std::string& password);

// Stops the database library before the process exits, once every connection is closed:
// the embedded engine's threads otherwise race its unloading at exit. Nothing can be
// attached afterwards in this process.
void ShutdownDatabaseClient();

// Keeps the embedded engine's shared files (its lock tables) in folder for the rest of the
// process instead of the user's folder that all his programs share: a process killed while
// its engine held a mutex in a file that another live process maps leaves that process and
// every later one waiting; a file nobody else maps is set up afresh by its next user. It wins
// over FIREBIRD_LOCK, which a child inherits from a parent that loaded the engine. False,
// with nothing done, when the engine is loaded already: it reads the folder once. A folder
// that cannot be made private raises.
bool UseEngineLockFolder(const std::string& folder);

// For a program that stands for the engine's own tools beside this program's (the tests'
// killed writer): its engine runs in the server mode the machine's configuration names instead
// of holding its files alone (tech/db/DBEngineRoot.h). False, with nothing done, when the engine
// is loaded already.
bool UseMachineServerMode();

// Switches synchronous writes of a database file on or off (attaches for that alone).
void SetDatabaseForcedWrites(const std::string& name, const std::string& userName, bool on);

class TDBDatabase {
public:
    TDBDatabase();
    ~TDBDatabase();  // disconnects; errors are swallowed
    TDBDatabase(const TDBDatabase&) = delete;
    TDBDatabase& operator=(const TDBDatabase&) = delete;

    void SetDatabaseName(std::string name);
    const std::string& DatabaseName() const { return name_; }
    void SetUserName(std::string user) { user_ = std::move(user); }
    const std::string& UserName() const { return user_; }
    void SetPassword(std::string password) { password_ = std::move(password); }
    // Settings for the engine inside this process ("name = value" lines as in databases.conf);
    // not sent to a server.
    void SetEngineConfig(std::string config) { engineConfig_ = std::move(config); }
    // The name the engine's monitoring tables give the attachment (MON$REMOTE_PROCESS).
    void SetProcessName(std::string name) { processName_ = std::move(name); }
    // Has the next Connect sweep the database as the engine's tool does (gfix -sweep): the
    // connect returns once the sweep is done, or raises why not.
    void SetSweepOnConnect(bool on) { sweep_ = on; }

    void Connect();
    // Rolls back the open transactions and frees the prepared statements of this database
    // (they prepare again on next use), then detaches. Safe when not connected.
    void Disconnect();
    bool Connected() const { return attachment_ != nullptr; }

    // Creates the database file (an existing file is an error) and stays connected to it.
    // The user becomes the owner of the database.
    void CreateDatabase(const TDBCreateOptions& options = {});
    // Deletes the connected database file.
    void DropDatabase();

    Firebird::IAttachment* Attachment() const { return attachment_; }

private:
    friend class TDBTransaction;
    friend class TDBQuery;
    void Attach(bool create, const TDBCreateOptions& options, int forcedWrites = -1);
    friend void SetDatabaseForcedWrites(const std::string&, const std::string&, bool);
    void ForgetHandles();
    // The status object of every call made for this connection, its queries and transactions
    // (one thread owns a connection), cleared; made on first use.
    fbapi::TStatus& Status();

    std::string name_;
    std::string user_;
    std::string password_;
    std::string engineConfig_;
    std::string processName_;
    bool sweep_ = false;
    Firebird::IAttachment* attachment_ = nullptr;
    std::unique_ptr<fbapi::TStatus> status_;
    std::vector<TDBTransaction*> transactions_;
    std::vector<TDBQuery*> queries_;
};

enum class TDBIsolation { Concurrency, ReadCommitted, Consistency };

struct TDBTransactionOptions {
    TDBIsolation isolation = TDBIsolation::Concurrency;
    bool wait = false;  // false: a conflicting update fails at once
    bool readOnly = false;
    int lockTimeout = 0;  // seconds a waiting transaction waits at most; 0: until the other ends
};

// One transaction object; it can be started again after each commit or rollback.
class TDBTransaction {
public:
    explicit TDBTransaction(TDBDatabase& database, TDBTransactionOptions options = {});
    ~TDBTransaction();  // rolls back an active transaction; errors are swallowed
    TDBTransaction(const TDBTransaction&) = delete;
    TDBTransaction& operator=(const TDBTransaction&) = delete;

    void Start();
    void Commit();
    void Rollback();
    bool Active() const { return handle_ != nullptr; }

    // Executes one statement without parameters (DDL, SAVEPOINT, SET GENERATOR ...).
    void ExecuteImmediate(const std::string& sql);

    TDBDatabase* Database() const { return database_; }
    Firebird::ITransaction* Handle() const { return handle_; }

private:
    friend class TDBDatabase;
    void RollbackQuietly();
    void Drop();  // releases a handle that can't be ended any more

    TDBDatabase* database_;
    TDBTransactionOptions options_;
    std::vector<unsigned char> tpb_;  // the parameter block of options_, built on first start
    Firebird::ITransaction* handle_ = nullptr;
};

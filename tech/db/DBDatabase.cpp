#include "tech/db/DBDatabase.h"

#include "tech/db/DBConnection.h"
#include "tech/db/DBError.h"
#include "tech/db/DBPageLayout.h"
#include "tech/db/DBQuery.h"
#include "tech/db/FbApi.h"

#include "tech/core/PrivateFolder.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using fbapi::TStatus;
using fbapi::TXpb;

bool IsRemoteDatabaseName(const std::string& name)
{
    // "host:path", "host/port:path" or "inet://host/path"; a path of our own never starts
    // its colon-free first part with "/" or ".".
    const size_t colon = name.find(':');
    if (colon == std::string::npos || colon == 0 || name[0] == '/' || name[0] == '.')
        return false;
    const std::string prefix = name.substr(0, colon);
    const size_t slash = prefix.find('/');
    return slash == std::string::npos ||
           (slash + 1 < prefix.size() && prefix.find('/', slash + 1) == std::string::npos);
}

bool DirectWritesAvailable(const std::string& name)
{
    int fd = ::open(name.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    std::string probe;
    if (fd < 0 && errno == ENOENT) {
        // A database to be made: a file of its folder is asked instead.
        probe = DatabaseDiskRoot(name) + "/.ox-direct-XXXXXX";
        fd = ::mkostemp(probe.data(), O_DIRECT | O_CLOEXEC);
    }
    if (fd < 0)
        return errno != EINVAL;  // any other failure is the engine's to report
    ::close(fd);
    if (!probe.empty())
        ::unlink(probe.c_str());
    return true;
}

namespace {

std::atomic<bool> engineCacheSizing{true};

}  // namespace

int EngineCachePagesFor(int64_t fileBytes, int pageSize)
{
    if (pageSize <= 0 || fileBytes < 0)
        return kDefaultEngineCachePages;
    // (A file past the largest cache gets the largest: its size adds nothing, nor overflows.)
    const int64_t bytes = std::min(fileBytes, kMaxEngineCacheBytes) + kEngineCacheGrowthBytes;
    const int64_t pages = (bytes + pageSize - 1) / pageSize;
    const int64_t most =
        std::max<int64_t>(kDefaultEngineCachePages, kMaxEngineCacheBytes / pageSize);
    return static_cast<int>(std::clamp<int64_t>(pages, kDefaultEngineCachePages, most));
}

int EngineCachePagesOf(const std::string& name)
{
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    unsigned char header[Ods::kHeaderBytes] = {};
    struct stat st {};
    const bool read =
        ::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
        ::fstat(fd, &st) == 0;
    ::close(fd);
    const std::optional<TPageLayout> layout =
        read ? TPageLayout::OfHeader(header, sizeof header) : std::nullopt;
    return layout ? EngineCachePagesFor(st.st_size, static_cast<int>(layout->PageSize)) : 0;
}

void SetEngineCacheSizing(bool on)
{
    engineCacheSizing = on;
}

EDatabaseError AttachError(const EDatabaseError& error, const std::string& name,
                           const std::string& user, const std::string& password)
{
    std::string message;
    if (IsRemoteDatabaseName(name)) {
        const size_t colon = name.find(':');
        const std::string server = name.substr(0, colon);
        const std::string path = name.substr(colon + 1);
        if (error.HasCode(kDBNetworkError))
            message = Format("The database server \"%s\" is not reachable.", server.c_str());
        else if (error.HasCode(kDBLoginRefused))
            message = Format("The database server \"%s\" refused the user \"%s\": wrong user "
                             "name or password.",
                             server.c_str(), user.c_str());
        else if (error.HasCode(kDBAccessDenied))
            message = Format("The database server \"%s\" may not open \"%s\".", server.c_str(),
                             path.c_str());
    }
    if (message.empty())
        message = Format("Can't connect to the database \"%s\": %s", name.c_str(), error.what());
    // Whatever the client library put into its text, the password never leaves here.
    return EDatabaseError(fbapi::WithoutSecret(message, password), error.Codes());
}

TDBDatabase::TDBDatabase() = default;

TDBDatabase::~TDBDatabase()
{
    try {
        Disconnect();
    } catch (...) {}
    for (TDBTransaction* t : transactions_)
        t->database_ = nullptr;
    for (TDBQuery* q : queries_)
        q->database_ = nullptr;
}

void TDBDatabase::SetDatabaseName(std::string name)
{
    OX_ASSERT(!Connected());
    name_ = std::move(name);
}

void TDBDatabase::Connect()
{
    if (!Connected())
        Attach(false, {});
}

void TDBDatabase::CreateDatabase(const TDBCreateOptions& options)
{
    OX_ASSERT(!Connected());
    Attach(true, options);
}

bool UseEngineLockFolder(const std::string& folder)
{
    if (fbapi::Loaded())
        return false;
    std::string problem;
    if (!ForcePrivateFolder(folder, "database lock folder", problem))
        throw EDatabaseError(problem);
    ::setenv("FIREBIRD_LOCK", folder.c_str(), 1);
    return true;
}

bool UseMachineServerMode()
{
    return fbapi::KeepMachineServerMode();
}

void ShutdownDatabaseClient()
{
    fbapi::Shutdown();
}

void SetDatabaseForcedWrites(const std::string& name, const std::string& userName, bool on)
{
    TDBDatabase db;
    db.SetDatabaseName(name);
    db.SetUserName(userName);
    db.Attach(false, {}, on ? 1 : 0);
    db.Disconnect();
}

void TDBDatabase::Attach(bool create, const TDBCreateOptions& options, int forcedWrites)
{
    if (name_.empty())
        throw EDatabaseError("No database name given.");
    TXpb dpb(Firebird::IXpbBuilder::DPB);
    dpb.Int(isc_dpb_sql_dialect, 3);
    dpb.String(isc_dpb_lc_ctype, "UTF8");
    if (!user_.empty())
        dpb.String(isc_dpb_user_name, user_);
    if (!password_.empty())
        dpb.String(isc_dpb_password, password_);
    // A plain path means the engine inside this process, never a fallback to a server.
    // (A server's name keeps the default providers: this setting would travel to the server.)
    // Its pages are written past the system's cache where the file system allows it: Linux
    // copies a cached write a memory page at a time and stops between two when the process
    // is killed, which would leave half of a database page on disk.
    // Every miss of the engine's cache is then a disk read: the cache is sized for the file
    // (the first attachment decides it; a size set in the database's header wins).
    const bool remote = IsRemoteDatabaseName(name_);
    if (!remote) {
        std::string config = "Providers=Engine12\n";
        if (DirectWritesAvailable(name_)) {
            config += "FileSystemCacheThreshold=0\n";
            // (The engine takes the size from its configuration, not from isc_dpb_num_buffers.)
            if (const int pages = engineCacheSizing && !create ? EngineCachePagesOf(name_) : 0)
                config += "DefaultDbCachePages=" + std::to_string(pages) + "\n";
        }
        dpb.String(isc_dpb_config, config + engineConfig_);
        // A database a server tuned to linger (ALTER DATABASE SET LINGER) would stay open in
        // this process after its last detach: the program lets go of its files when it says so.
        dpb.Int(isc_dpb_nolinger, 1);
    }
    if (create) {
        dpb.Int(isc_dpb_page_size, options.pageSize);
        dpb.String(isc_dpb_set_db_charset, "UTF8");
        // No automatic sweep: after a killed process it can take a killed transaction's rows
        // for committed ones (the marks of swept pages may disagree with the pages), while the
        // cooperative garbage collection removes their versions safely.
        dpb.Int(isc_dpb_sweep_interval, 0);
        forcedWrites = options.forcedWrites ? 1 : 0;
    }
    if (forcedWrites >= 0)
        dpb.Int(isc_dpb_force_write, forcedWrites);
    if (!processName_.empty())
        dpb.String(isc_dpb_process_name, processName_);
    if (sweep_ && !create)
        dpb.Int(isc_dpb_sweep, isc_dpb_records);
    TStatus& status = Status();
    // A sweep's attach lasts as long as the sweep: it does not keep others from connecting (it
    // runs on a file an attachment of this process has open, the engine loaded long before).
    std::unique_lock<std::mutex> guard(fbapi::ConnectLock(), std::defer_lock);
    if (!sweep_)
        guard.lock();
    Firebird::IAttachment* att =
        create
            ? fbapi::Provider()->createDatabase(&status, name_.c_str(), dpb.Length(), dpb.Buffer())
            : fbapi::Provider()->attachDatabase(&status, name_.c_str(), dpb.Length(), dpb.Buffer());
    if (status.Failed()) {
        try {
            status.Check();
        } catch (const EDatabaseError& e) {
            throw AttachError(e, name_, user_, password_);
        }
    }
    attachment_ = att;
}

TStatus& TDBDatabase::Status()
{
    // A status object from the client library costs a trip through its shared allocator;
    // one per connection keeps its threads from waiting on each other for it.
    if (!status_) {
        status_ = std::make_unique<TStatus>();
        status_->SetDatabase(&name_);
    }
    status_->Clear();
    return *status_;
}

void TDBDatabase::ForgetHandles()
{
    for (TDBQuery* q : queries_) {
        try {
            q->Unprepare();
        } catch (...) {}
    }
    for (TDBTransaction* t : transactions_) {
        t->RollbackQuietly();
    }
}

void TDBDatabase::Disconnect()
{
    if (!attachment_)
        return;
    ForgetHandles();
    TStatus& status = Status();
    attachment_->detach(&status);
    if (status.Failed()) {
        // The attachment is unusable either way; drop our reference and report.
        attachment_->release();
        attachment_ = nullptr;
        status.Check();
    }
    attachment_ = nullptr;
}

void TDBDatabase::DropDatabase()
{
    OX_ASSERT(Connected());
    ForgetHandles();
    TStatus& status = Status();
    attachment_->dropDatabase(&status);
    if (status.Failed()) {
        status.Check();
    }
    attachment_ = nullptr;
}

// ---------------------------------------------------------------------------------------

TDBTransaction::TDBTransaction(TDBDatabase& database, TDBTransactionOptions options)
    : database_(&database), options_(options)
{
    database.transactions_.push_back(this);
}

TDBTransaction::~TDBTransaction()
{
    RollbackQuietly();
    if (database_) {
        auto& list = database_->transactions_;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
}

void TDBTransaction::RollbackQuietly()
{
    if (!handle_)
        return;
    TStatus& status = database_->Status();
    handle_->rollback(&status);
    if (status.Failed())
        handle_->release();  // a successful rollback releases the interface itself
    handle_ = nullptr;
}

void TDBTransaction::Drop()
{
    if (handle_) {
        handle_->release();
        handle_ = nullptr;
    }
}

void TDBTransaction::Start()
{
    OX_ASSERT(!Active());
    if (!database_ || !database_->Connected())
        throw EDatabaseError("Database is not connected.");
    if (tpb_.empty()) {
        TXpb tpb(Firebird::IXpbBuilder::TPB);
        switch (options_.isolation) {
        case TDBIsolation::Concurrency:
            tpb.Tag(isc_tpb_concurrency);
            break;
        case TDBIsolation::ReadCommitted:
            tpb.Tag(isc_tpb_read_committed);
            tpb.Tag(isc_tpb_rec_version);
            break;
        case TDBIsolation::Consistency:
            tpb.Tag(isc_tpb_consistency);
            break;
        }
        tpb.Tag(options_.wait ? isc_tpb_wait : isc_tpb_nowait);
        if (options_.wait && options_.lockTimeout > 0)
            tpb.Int(isc_tpb_lock_timeout, options_.lockTimeout);
        tpb.Tag(options_.readOnly ? isc_tpb_read : isc_tpb_write);
        const unsigned char* bytes = tpb.Buffer();
        tpb_.assign(bytes, bytes + tpb.Length());
    }
    TStatus& status = database_->Status();
    Firebird::ITransaction* t = database_->attachment_->startTransaction(
        &status, static_cast<unsigned>(tpb_.size()), tpb_.data());
    status.Check();
    handle_ = t;
}

void TDBTransaction::Commit()
{
    OX_ASSERT(Active());
    TStatus& status = database_->Status();
    handle_->commit(&status);
    status.Check();  // a failed commit leaves the transaction open for a rollback
    handle_ = nullptr;
}

void TDBTransaction::Rollback()
{
    OX_ASSERT(Active());
    TStatus& status = database_->Status();
    handle_->rollback(&status);
    if (status.Failed()) {
        Drop();  // nothing more can be done with it
        status.Check();
    }
    handle_ = nullptr;
}

void TDBTransaction::ExecuteImmediate(const std::string& sql)
{
    if (!Active())
        throw EDatabaseError("Transaction is not active.");
    TStatus& status = database_->Status();
    database_->attachment_->execute(&status, handle_, static_cast<unsigned>(sql.size()),
                                    sql.c_str(), 3, nullptr, nullptr, nullptr, nullptr);
    status.Check();
}

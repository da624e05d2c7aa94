/*
 * Runs the kernel thread from start to stop. SafeExecute has Init build the database connection,
 * the managers and the logon services, registers the processors that pass commands to the
 * managers, runs the dispatcher on the hub with the quit event, and calls Done whether the run
 * ended normally or by an exception. Connection, LogonThrottle and DelayedReplies assert that
 * their objects exist, so they may be called only between the matching steps of Init and Done. The
 * order of steps in both methods therefore matters.
 */
#include "kernel/Kernel.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "kernel/Datastore.h"
#include "tech/core/IniFile.h"
#include "kernel/KernelProcessors.h"
#include "kernel/LogonPool.h"
#include "kernel/LogonLines.h"
#include "kernel/LogonThrottle.h"
#include "kernel/Managers.h"
#include "kernel/Session.h"
#include "tech/core/Log.h"
#include "tech/core/FileUtils.h"
#include "tech/core/NumUtils.h"
#include "tech/db/DBConnection.h"
#include "tech/db/DBQuery.h"
#include "tech/transport/DelayedReplies.h"
#include "tech/transport/Dispatcher.h"

namespace {

std::string TrimBlanks(const std::string& s)
{
    const size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const size_t last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

// Every entry of the indexes a logon finds accounts and their roles by, and every row they
// lead to: a file no logon can use (cut short, its inventory garbled) ends the start with the
// engine's words, where the server would say it serves and then refuse every logon.
void ReadLogonTables(TDBConnection& connection)
{
    // Each PLAN names the index to walk; without it the engine could choose another route, and a
    // damaged index would go unnoticed.
    static const char* const kWalks[] = {
        "SELECT SID FROM SUBJECTS PLAN (SUBJECTS ORDER PK_SUBJECTS) ORDER BY SID",
        "SELECT SID FROM SUBJECTS PLAN (SUBJECTS ORDER IDX_SUBJECTS_NAME_U) ORDER BY NAME_UPPER",
        ("SELECT SID FROM SUBJECTS PLAN (SUBJECTS ORDER IDX_SUBJECTS_USER_NAME_U) ORDER BY "
         "PARENT_SID, LAST_NAME_UPPER, FIRST_NAME_UPPER, MIDDLE_NAME_UPPER"),
        "SELECT ROLE_SID FROM ROLES PLAN (ROLES ORDER PK_ROLES) ORDER BY ROLE_SID, MEMBER_SID",
        "SELECT ROLE_SID FROM ROLES PLAN (ROLES ORDER FK_ROLES_MEMBER_SID) ORDER BY MEMBER_SID",
        "SELECT SID FROM ROSTERS PLAN (ROSTERS ORDER PK_ROSTERS) ORDER BY SID",
    };
    connection.StartTransaction();
    try {
        for (const char* sql : kWalks) {
            const std::unique_ptr<TDBQuery> query = connection.NewQuery();
            query->SetSQL(sql);
            // The body is empty because fetching is the purpose: a page that can't be read raises
            // from Open or Next.
            for (query->Open(); !query->Eof(); query->Next()) {}
        }
    } catch (const std::exception& e) {
        connection.Rollback();
        throw Exception(Format("The accounts in the database \"%s\" can't be read: %s",
                               connection.DatabaseName().c_str(), e.what()));
    }
    connection.Commit();
}

}  // namespace

std::string GetResourceFolder()
{
    return GetProgramFolder() + "/resources";
}

std::string PrepareKernelTempFolder(const std::string& location)
{
    const std::string folder = location + "/tmp";
    struct stat st {};
    // lstat looks at the link itself, so a link to a folder takes the unlink branch and the folder
    // it points to isn't swept.
    if (::lstat(folder.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            SweepDirectory(folder, false);
        else if (::unlink(folder.c_str()) != 0)  // a link or a file in its place: only it goes
            throw Exception(Format("Can't create temp directory \"%s\".", folder.c_str()));
    }
    // mkdir also fails while anything still stands at the path, so a sweep that left the folder
    // behind ends here in an exception.
    if (::mkdir(folder.c_str(), 0700) != 0)
        throw Exception(Format("Can't create temp directory \"%s\".", folder.c_str()));
    return folder;
}

// Blank text gives an empty list, and "3, 7" gives 3 and 7. An empty item between commas isn't
// skipped but goes through the number check like the others. Order and duplicates are kept.
TSIDArray ParseSIDList(const std::string& key, const std::string& text)
{
    TSIDArray sids;
    if (TrimBlanks(text).empty())
        return sids;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        // For the last item comma is npos, and npos - start is still longer than the rest of the
        // text, so substr takes all of it.
        const std::string item = TrimBlanks(text.substr(start, comma - start));
        int64_t sid = 0;
        if (!TryStrToInt64(item, sid))
            throw Exception(Format("Invalid %s value: \"%s\".", key.c_str(), text.c_str()));
        sids.push_back(sid);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return sids;
}

ToxKernel::ToxKernel(const std::string& configFileName, TLog* log, THub& hub,
                     TExtraProcessors extraProcessors, std::string resourceFolder)
    : configFileName_(configFileName), hub_(hub), log_(log),
      extraProcessors_(std::move(extraProcessors)), dbLog_(log),
      resourceFolder_(resourceFolder.empty() ? GetResourceFolder() : std::move(resourceFolder))
{
    // Comes last, when the members that SafeExecute reads are set.
    Start();
}

ToxKernel::~ToxKernel()
{
    // The thread uses the members, so it must have ended before they are destroyed.
    RequestQuit();
    WaitFor();
}

TLogonThrottle& ToxKernel::LogonThrottle() const
{
    OX_ASSERT(logonThrottle_ != nullptr);
    return *logonThrottle_;
}

TDelayedReplies& ToxKernel::DelayedReplies() const
{
    OX_ASSERT(delayedReplies_ != nullptr);
    return *delayedReplies_;
}

void ToxKernel::LogMessage(const std::string& text)
{
    if (log_)
        log_->AddMessage(kKernelLogPrefix + text);
}

void ToxKernel::LogError(const std::string& text)
{
    if (log_)
        log_->AddExceptionMessage(kKernelLogPrefix + text);
}

TDBConnection& ToxKernel::Connection() const
{
    OX_ASSERT(connection_ != nullptr);
    return *connection_;
}

void ToxKernel::SafeExecute()
{
    try {
        Init();
        TCommandDispatcher dispatcher;
        // With a pool, the logon processor isn't registered here, and logons are left to the
        // pool's threads.
        if (!logonPool_)
            dispatcher.AddProcessor(std::make_unique<TLogonProcessor>(*account_));
        dispatcher.AddProcessor(std::make_unique<TAccountProcessor>(*account_));
        dispatcher.AddProcessor(std::make_unique<TStorageProcessor>(*storage_));
        dispatcher.AddProcessor(std::make_unique<TServiceProcessor>(*service_));
        dispatcher.AddProcessor(std::make_unique<TVFSProcessor>(*vfs_));
        dispatcher.AddProcessor(std::make_unique<TTaskProcessor>(*task_));
        dispatcher.AddProcessor(std::make_unique<THelperProcessor>(*helper_));
        if (extraProcessors_)
            extraProcessors_(*this, dispatcher);
        LogMessage("Initialization complete.");
        dispatcher.Run(hub_, log_, QuitEvent(), &InitCompleteEvent());
    } catch (...) {
        // Init may have failed halfway, so Done has to cope with objects that were never made;
        // resetting a null pointer does nothing.
        Done();
        throw;
    }
    Done();
}

void ToxKernel::Init()
{
    LogMessage("Initializing.");
    const TDatastore& datastore = Datastore();
    tempFolder_ = PrepareKernelTempFolder(datastore.GetLocation());

    const TIniFile ini(configFileName_);
    domainName_ = ini.ReadString("Kernel", "DomainName", "");
    keepModificationTimestamp_ =
        ini.ReadBool("Kernel", "KeepModificationTimestampIfSupervisor", false);
    localLogonOnly_ =
        ParseSIDList("LocalLogonOnly", ini.ReadString("Kernel", "LocalLogonOnly", ""));
    logonThreads_ = ParseLogonThreads(ini.ReadString("Kernel", "LogonThreads", ""));

    // The server says it serves only once its database works: one it cannot use ends the
    // start with the engine's words.
    connection_ = std::make_unique<TDBConnection>(&dbLog_, kKernelLogPrefix,
                                                  datastore.DatabaseParams(), true);
    connection_->Open();
    // Runs before the managers are built and long before the dispatcher starts, so an unreadable
    // database stops the start before a request is taken.
    ReadLogonTables(*connection_);
    repository_ = std::make_unique<TClassRepository>();
    // The managers receive the kernel itself, and Connection() asserts until connection_ is set;
    // so the connection is opened first.
    storage_ = std::make_unique<TStorageManager>(*this);
    account_ = std::make_unique<TAccountManager>(*this);
    service_ = std::make_unique<TServiceManager>(*this);
    task_ = std::make_unique<TTaskManager>(*this);
    vfs_ = std::make_unique<TVFSManager>(*this);
    helper_ = std::make_unique<TKernelHelper>(*this);
    PublishPackages();
    PublishModules();
    logonThrottle_ = std::make_unique<TLogonThrottle>();
    logonLines_ = std::make_unique<TLogonLines>();
    delayedReplies_ = std::make_unique<TDelayedReplies>(hub_);
    // The pool comes last because its threads work through the kernel, whose throttle, logon lines
    // and delayed replies must exist by then. With 0 threads the pointer stays null, which
    // SafeExecute takes as the sign to serve logons itself.
    if (logonThreads_ > 0)
        logonPool_ = std::make_unique<TLogonPool>(*this, datastore.DatabaseParams(), logonThreads_);
}

void ToxKernel::Done()
{
    // Goes first, the reverse of Init: its threads must not outlive the throttle, the lines and
    // the replies released below.
    logonPool_.reset();
    // What is still held leaves now, while the hub's connections are there to take it.
    delayedReplies_.reset();
    logonThrottle_.reset();
    // The lines handed back are logged before their holder goes. The null test covers an Init that
    // failed before creating it.
    if (logonLines_)
        for (const std::string& line : logonLines_->TakeEnded(true))
            LogMessage(line);
    logonLines_.reset();
    storage_.reset();
    account_.reset();
    service_.reset();
    task_.reset();
    vfs_.reset();
    helper_.reset();
    // Released after the managers, as the account manager keeps prepared statements that belong to
    // this connection.
    connection_.reset();
    repository_.reset();
    LogMessage("Stopped.");
}

#pragma once
// The kernel: the server's central thread. It owns one database connection, the class
// repository and six managers, and serves seven hub channels, one processor each, one
// request at a time; LOGON, whose password check is costly, may be served by a pool of
// threads of its own instead ([Kernel] LogonThreads).

#include <functional>
#include <memory>
#include <string>

#include "kernel/DBLog.h"
#include "mod/oxelSystem/Identifiers.h"
#include "tech/ClassReg/ClassDescriptor.h"
#include "tech/core/Threads.h"

// What the kernel's lines in the log start with.
inline constexpr char kKernelLogPrefix[] = "[kernel] ";

class THub;
class TLog;
class TDBConnection;
class TCommandDispatcher;
class ToxelSession;
class TStorageManager;
class TAccountManager;
class TServiceManager;
class TTaskManager;
class TVFSManager;
class TKernelHelper;
class TLogonPool;
class TLogonLines;
class TLogonThrottle;
class TDelayedReplies;

class ToxKernel final : public TInitializableThread {
public:
    // Adds processors of the caller's own to the kernel's dispatcher, after the seven.
    using TExtraProcessors = std::function<void(ToxKernel&, TCommandDispatcher&)>;

    // Starts the thread at once; wait with WaitForInitialization. log may be null.
    // resourceFolder: what the kernel publishes; empty for GetResourceFolder().
    ToxKernel(const std::string& configFileName, TLog* log, THub& hub,
              TExtraProcessors extraProcessors = {}, std::string resourceFolder = {});
    // Asks the thread to quit and waits for it.
    ~ToxKernel() override;

    void LogMessage(const std::string& text);
    void LogError(const std::string& text);

    THub& Hub() const { return hub_; }
    TLog* Log() const { return log_; }
    // The kernel's own connection; exists while the thread serves.
    TDBConnection& Connection() const;
    // The caller of the request being processed, null between requests.
    ToxelSession* Session() const { return session_; }
    void SetSession(ToxelSession* session) { session_ = session; }

    TStorageManager& StorageManager() const { return *storage_; }
    TAccountManager& AccountManager() const { return *account_; }
    TServiceManager& ServiceManager() const { return *service_; }
    TTaskManager& TaskManager() const { return *task_; }
    TVFSManager& VFSManager() const { return *vfs_; }
    TKernelHelper& Helper() const { return *helper_; }

    const std::string& TempFolder() const { return tempFolder_; }
    const std::string& ResourceFolder() const { return resourceFolder_; }
    TClassRepository& Repository() const { return *repository_; }
    const std::string& DomainName() const { return domainName_; }
    bool KeepModificationTimestampIfSupervisor() const { return keepModificationTimestamp_; }
    const TSIDArray& LocalLogonOnly() const { return localLogonOnly_; }
    // Threads that serve LOGON besides the kernel thread; 0 when the kernel thread does.
    int LogonThreads() const { return logonThreads_; }
    // Failed logons of remote clients, counted for every thread that serves logons.
    TLogonThrottle& LogonThrottle() const;
    // The bound on the log lines of one account's logons.
    TLogonLines& LogonLines() const { return *logonLines_; }
    // Replies held back (a failed logon's) while the threads that made them serve others.
    TDelayedReplies& DelayedReplies() const;

protected:
    void SafeExecute() override;

private:
    void Init();
    void Done();
    // The package descriptions of the "pkg" folder, then the module libraries with the class
    // repository, into the virtual file system.
    void PublishPackages();
    void PublishModules();

    const std::string configFileName_;
    THub& hub_;
    TLog* log_;
    TExtraProcessors extraProcessors_;
    TDBLogAdapter dbLog_;
    std::unique_ptr<TDBConnection> connection_;
    ToxelSession* session_ = nullptr;
    std::unique_ptr<TStorageManager> storage_;
    std::unique_ptr<TAccountManager> account_;
    std::unique_ptr<TServiceManager> service_;
    std::unique_ptr<TTaskManager> task_;
    std::unique_ptr<TVFSManager> vfs_;
    std::unique_ptr<TKernelHelper> helper_;
    std::string tempFolder_;
    std::string resourceFolder_;
    std::unique_ptr<TClassRepository> repository_;
    std::string domainName_;
    bool keepModificationTimestamp_ = false;
    TSIDArray localLogonOnly_;
    int logonThreads_ = 0;
    std::unique_ptr<TLogonThrottle> logonThrottle_;
    std::unique_ptr<TLogonLines> logonLines_;
    std::unique_ptr<TDelayedReplies> delayedReplies_;
    // Last member: its threads read the kernel's settings until they are stopped.
    std::unique_ptr<TLogonPool> logonPool_;
};

// The folder beside the program, installed with it, that holds what the kernel publishes:
// the module libraries with their class descriptors, and the package descriptions in "pkg".
std::string GetResourceFolder();
// The kernel's temporary folder inside the data folder, emptied (never following a link)
// and made again.
std::string PrepareKernelTempFolder(const std::string& location);
// Comma-separated decimal SIDs, blanks allowed around them; "Invalid %s value: "%s"."
// naming key otherwise.
TSIDArray ParseSIDList(const std::string& key, const std::string& text);

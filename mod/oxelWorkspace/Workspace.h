#pragma once
// The workstation's logged-on connection to the server: its transmitter, one client per
// server service, the online storage facility installed while it lives, the server's domain
// name, the module loader and the user's logon data, fetched on first demand. At most one
// workspace exists at a time; the accessors below reach it from the main thread.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class TAccessToken;
class TLog;
class TModuleLoader;
class TOnlineStorageFacility;
class TTransmitter;
class ToxAccountClient;
class ToxHelperClient;
class ToxServiceClient;
class ToxStorageClient;
class ToxVFSClient;

// A workspace's log, and the log itself again when the workspace owns it.
struct TWorkspaceLog {
    TLog* Log = nullptr;
    std::unique_ptr<TLog> Owned;
};

class ToxWorkspace {
public:
    // The storage client's cache.
    static constexpr int64_t kStorageCacheCapacity = 5242880;

    // Makes a W (ToxWorkspace or a descendant, from args), connects it, logs on and makes it
    // the current workspace. A failure in any step undoes what was made and passes the error
    // on; a second workspace while one exists is an internal error.
    template <class W = ToxWorkspace, class... Args>
    static std::unique_ptr<W>
    Create(const std::string& serverAddress, const std::vector<std::string>& connectParams,
           const std::string& logonName, const std::string& password, Args&&... args)
    {
        auto workspace = std::make_unique<W>(std::forward<Args>(args)...);
        static_cast<ToxWorkspace&>(*workspace)
            .Open(serverAddress, connectParams, logonName, password);
        return workspace;
    }

    // Made only through Create.
    ToxWorkspace();
    virtual ~ToxWorkspace();
    ToxWorkspace(const ToxWorkspace&) = delete;
    ToxWorkspace& operator=(const ToxWorkspace&) = delete;

    TLog* Log() const { return log_.Log; }
    const std::string& LogonName() const { return logonName_; }
    const std::string& Password() const { return password_; }
    const std::string& DomainName() const { return domainName_; }
    TTransmitter& Transmitter() const { return *transmitter_; }
    ToxHelperClient& HelperClient() const { return *helperClient_; }
    ToxStorageClient& StorageClient() const { return *storageClient_; }
    ToxAccountClient& AccountClient() const { return *accountClient_; }
    ToxServiceClient& ServiceClient() const { return *serviceClient_; }
    ToxVFSClient& VFSClient() const { return *vfsClient_; }
    TModuleLoader& ModuleLoader() const { return *moduleLoader_; }

    // The logged-on user's data; the first call of the three asks the server (GETLOGONINFO).
    const TAccessToken& GetAccessToken();
    const std::string& GetUserName();
    const std::string& GetGroupName();

protected:
    // The log: by default a new "client.log" in the per-user data folder, owned.
    virtual TWorkspaceLog SetupLog();

private:
    void Open(const std::string& serverAddress, const std::vector<std::string>& connectParams,
              const std::string& logonName, const std::string& password);
    void FetchLogonInfo();

    TWorkspaceLog log_;
    std::string logonName_;
    std::string password_;
    std::unique_ptr<TTransmitter> transmitter_;
    std::unique_ptr<ToxHelperClient> helperClient_;
    std::unique_ptr<ToxStorageClient> storageClient_;
    std::unique_ptr<ToxAccountClient> accountClient_;
    std::unique_ptr<ToxServiceClient> serviceClient_;
    std::unique_ptr<ToxVFSClient> vfsClient_;
    std::unique_ptr<TOnlineStorageFacility> storageFacility_;
    std::string domainName_;
    std::unique_ptr<TModuleLoader> moduleLoader_;
    std::unique_ptr<TAccessToken> accessToken_;
    std::string userName_;
    std::string groupName_;
    bool logonInfoFetched_ = false;
};

// The current workspace; each raises "Workspace does not exist." when there is none.
ToxWorkspace& Workspace();
ToxStorageClient& StorageClient();
ToxAccountClient& AccountClient();
ToxServiceClient& ServiceClient();
bool WorkspacePresent();

// The default workspace log, "client.log" in the per-user data folder (the program's folder
// is read-only), and the module cache, "ModCache" in the per-user cache folder.
std::string DefaultWorkspaceLogFile();
std::string ModuleCacheFolder();

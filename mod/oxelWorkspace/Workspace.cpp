/*
 * Opens and tears down a logon session: the log, the transmitter, the clients that work over it,
 * the storage facility and the module loader. Open builds them in order of dependence and makes
 * the workspace current at the very end; the destructor takes them apart with the users before
 * what they use. The free functions reach the clients through the current workspace and raise an
 * exception when there is none. User name, group and access token are fetched together on first
 * request.
 */
#include "mod/oxelWorkspace/Workspace.h"

#include "mod/oxelClients/AccountClient.h"
#include "mod/oxelClients/HelperClient.h"
#include "mod/oxelClients/ServiceClient.h"
#include "mod/oxelClients/StorageClient.h"
#include "mod/oxelClients/VFSClient.h"
#include "mod/oxelSystem/AccessTokens.h"
#include "mod/oxelSystem/Transmitter.h"
#include "mod/oxelWorkspace/ModuleLoader.h"
#include "mod/oxelWorkspace/StorageFacility.h"
#include "tech/core/FileUtils.h"
#include "tech/core/Log.h"

namespace {

ToxWorkspace* currentWorkspace = nullptr;

ToxWorkspace& CurrentWorkspace()
{
    if (!currentWorkspace)
        throw Exception("Workspace does not exist.");
    return *currentWorkspace;
}

}  // namespace

ToxWorkspace::ToxWorkspace() = default;

ToxWorkspace::~ToxWorkspace()
{
    // The log is absent if Open was not called or failed before setting it up.
    if (log_.Log)
        log_.Log->AddMessage("Cleaning up workspace.");
    // Goes first, because it uses the log and has a file-system client of its own over the
    // transmitter.
    moduleLoader_.reset();
    // Removes only this workspace's own facility. StorageFacilityInstalled is asked first because
    // StorageFacility asserts that there is one.
    if (storageFacility_ && StorageFacilityInstalled() &&
        &StorageFacility() == storageFacility_.get())
        SetStorageFacility(nullptr);
    storageFacility_.reset();
    storageClient_.reset();
    accountClient_.reset();
    serviceClient_.reset();
    vfsClient_.reset();
    helperClient_.reset();
    // Follows the clients, which were all built over it.
    transmitter_.reset();
    // Log points into Owned here, so it is cleared before the object goes.
    log_.Log = nullptr;
    log_.Owned.reset();
    accessToken_.reset();
    // Not so when Open failed midway, since it had not yet made this workspace current.
    if (currentWorkspace == this)
        currentWorkspace = nullptr;
}

void ToxWorkspace::Open(const std::string& serverAddress,
                        const std::vector<std::string>& connectParams, const std::string& logonName,
                        const std::string& password)
{
    OX_ASSERT(currentWorkspace == nullptr);
    log_ = SetupLog();
    // Not silent: it shows its progress on the main thread.
    transmitter_ =
        TTransmitter::CreateMatching(serverAddress, connectParams, logonName, password, false);
    helperClient_ = std::make_unique<ToxHelperClient>(*transmitter_);
    storageClient_ = std::make_unique<ToxStorageClient>(*transmitter_, kStorageCacheCapacity);
    accountClient_ = std::make_unique<ToxAccountClient>(*transmitter_);
    serviceClient_ = std::make_unique<ToxServiceClient>(*transmitter_);
    vfsClient_ = std::make_unique<ToxVFSClient>(*transmitter_);
    storageFacility_ = std::make_unique<TOnlineStorageFacility>();
    // The facility is installed already, but its calls raise "Workspace does not exist." until
    // Open reaches its last line.
    SetStorageFacility(storageFacility_.get());
    // The first command: the transmitter connects and logs on here.
    domainName_ = helperClient_->GetDomainName();
    // On module libraries this already cleans the cache and reads the class repository from the
    // server, and an exception from there ends Open.
    moduleLoader_ = std::make_unique<TModuleLoader>(*transmitter_, log_.Log, ModuleCacheFolder());
    accessToken_ = std::make_unique<TAccessToken>();
    logonName_ = logonName;
    password_ = password;
    currentWorkspace = this;
}

TWorkspaceLog ToxWorkspace::SetupLog()
{
    const std::string file = DefaultWorkspaceLogFile();
    // The log file lies in this folder, so the folder is made before the file is opened.
    ForceDirectories(GetAppDataFolder());
    TWorkspaceLog result;
    result.Owned = std::make_unique<TFileLog>(file, false);
    result.Log = result.Owned.get();
    return result;
}

void ToxWorkspace::FetchLogonInfo()
{
    if (logonInfoFetched_)
        return;
    // The reply goes into locals first: if the request throws, the members and the flag are
    // unchanged and the next getter asks again.
    TAccessToken token;
    std::string userName, groupName;
    accountClient_->GetLogonInfo(token, userName, groupName);
    accessToken_->Assign(token);
    userName_ = std::move(userName);
    groupName_ = std::move(groupName);
    logonInfoFetched_ = true;
}

const TAccessToken& ToxWorkspace::GetAccessToken()
{
    FetchLogonInfo();
    return *accessToken_;
}

const std::string& ToxWorkspace::GetUserName()
{
    FetchLogonInfo();
    return userName_;
}

const std::string& ToxWorkspace::GetGroupName()
{
    FetchLogonInfo();
    return groupName_;
}

ToxWorkspace& Workspace()
{
    return CurrentWorkspace();
}

ToxStorageClient& StorageClient()
{
    return CurrentWorkspace().StorageClient();
}

ToxAccountClient& AccountClient()
{
    return CurrentWorkspace().AccountClient();
}

ToxServiceClient& ServiceClient()
{
    return CurrentWorkspace().ServiceClient();
}

bool WorkspacePresent()
{
    // Also false while Open is still running.
    return currentWorkspace != nullptr;
}

std::string DefaultWorkspaceLogFile()
{
    return GetAppDataFolder() + "/client.log";
}

std::string ModuleCacheFolder()
{
    return GetAppCacheFolder() + "/ModCache";
}

#pragma once
// The module loader of a workstation that runs on module libraries. At logon it registers the
// classes of the server's class repository that the process does not know, with a provider
// that, when such a class is first asked for, fetches its module's libraries into the per-user
// cache, checks each against the server's digest and loads them. The digests come from the
// same server, so they prove only that a transfer is whole: libraries are fetched only over a
// transmitter that authenticates the server. In the program that links every module
// (UsingPackages false) the loader stays idle.

#include <memory>
#include <string>
#include <vector>

#include "mod/oxelSystem/SystemRecords.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/core/ProcessUtils.h"

class TLog;
class TTransmitter;
class ToxVFSClient;

// The extension of module libraries, in the cache and in the process.
inline constexpr char kModuleLibraryExtension[] = ".so";

// How module libraries are found and loaded in this process; tests give their own.
class TModuleLibraries {
public:
    virtual ~TModuleLibraries() = default;
    // The file the loaded library of that file name came from; empty when none is loaded.
    virtual std::string FindLoaded(const std::string& fileName) = 0;
    // Loads the library and runs its init function (SafeLoadPackage).
    virtual TModuleHandle Load(const std::string& fileName) = 0;
    virtual void Unload(TModuleHandle handle) = 0;
};

// The libraries of this process, through the dynamic loader.
std::unique_ptr<TModuleLibraries> NewProcessLibraries();

// Loads the module of a class registered from the class repository, through the current
// module loader.
class TModularClassProvider : public TClassProvider {
public:
    void ProvideClass(const TClassDescriptor& descriptor) override;
};

// What outlives every loader: the provider, the libraries loaded so far with their entries,
// and whether the class repository is registered.
class TModuleLoaderState {
public:
    TModuleLoaderState(TClassRegistry& registry, std::unique_ptr<TModuleLibraries> libraries);
    // Unloads the libraries loaded through it, the last loaded first.
    ~TModuleLoaderState();
    TModuleLoaderState(const TModuleLoaderState&) = delete;
    TModuleLoaderState& operator=(const TModuleLoaderState&) = delete;

    TClassRegistry& Registry() const { return *registry_; }
    TModuleLibraries& Libraries() const { return *libraries_; }
    TModularClassProvider& Provider() { return provider_; }
    bool RepositoryRegistered() const { return repositoryRegistered_; }
    void SetRepositoryRegistered() { repositoryRegistered_ = true; }

    // The entry of the loaded library named so, without regard to letter case; a library
    // loaded otherwise gets an entry made from fileName, the file it was loaded from.
    const TVFSFileInfo& GetModuleInfo(const std::string& name, const std::string& fileName);
    // Keeps a library loaded from the cache with a copy of its entry.
    void AddLoaded(TModuleHandle handle, const TVFSFileInfo& entry);
    const std::vector<std::unique_ptr<TVFSFileInfo>>& LoadedModules() const { return modules_; }

private:
    TClassRegistry* registry_;
    std::unique_ptr<TModuleLibraries> libraries_;
    TModularClassProvider provider_;
    std::vector<std::unique_ptr<TVFSFileInfo>> modules_;
    std::vector<TModuleHandle> handles_;  // in loading order
    bool repositoryRegistered_ = false;
};

// The process's state, made by the first loader that runs on module libraries; null before.
TModuleLoaderState* ModuleLoaderState();

class TModuleLoader {
public:
    // A second loader raises "Only one instance of Module Loader is allowed.". On module
    // libraries it cleans the cache folder (made with its parents) and registers the class
    // repository once per process; otherwise it does nothing. The log (may be null) and the
    // transmitter are not owned.
    TModuleLoader(TTransmitter& transmitter, TLog* log, const std::string& cacheFolder);
    // The same over the caller's file-system client and process state (tests).
    TModuleLoader(std::unique_ptr<ToxVFSClient> vfsClient, TLog* log,
                  const std::string& cacheFolder, TModuleLoaderState& state);
    ~TModuleLoader();
    TModuleLoader(const TModuleLoader&) = delete;
    TModuleLoader& operator=(const TModuleLoader&) = delete;

    // Registers the repository's unknown classes with the provider, once per process.
    void LoadClassRepository();
    // Fetches what the module needs into the cache, where it is missing or outdated, and
    // loads it, the libraries it needs first.
    void LoadModule(const std::string& name);

    TLog* Log() const { return log_; }
    const std::string& CacheFolder() const { return cacheFolder_; }

private:
    void Start(std::unique_ptr<ToxVFSClient> vfsClient);
    void CleanCache();
    void AddMessage(const std::string& message) const;
    std::string CachedFile(const std::string& entryName) const;

    TLog* log_;
    std::string cacheFolder_;
    TModuleLoaderState* state_ = nullptr;  // null while idle
    std::unique_ptr<ToxVFSClient> vfsClient_;
};

// The current loader, or null.
TModuleLoader* ModuleLoader();

/*
 * Registers the server's class repository at start and later brings in the module of a class when
 * its provider is asked for it. LoadModule lists the libraries a module needs, compares those
 * already in memory with the server's digests, refreshes the cache for the rest and loads them in
 * list order. The loader lives as long as a workspace, but the loaded libraries and the registered
 * classes belong to a TModuleLoaderState that survives it, so a later loader continues from there.
 * CleanCache and LoadModule take the same lock file before they touch the cache folder.
 */
#include "mod/oxelWorkspace/ModuleLoader.h"

#include <filesystem>
#include <system_error>

#include "mod/oxelClients/VFSClient.h"
#include "mod/oxelSystem/Transmitter.h"
#include "tech/core/FileUtils.h"
#include "tech/core/Log.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/Streams.h"
#include "tech/core/Threads.h"
#include "tech/core/Utf8.h"
#include "tech/crypt/SecUtils.h"

namespace fs = std::filesystem;

namespace {

constexpr char kClassRepositoryPath[] = "/sys\\ClassRepository";
constexpr char kLockFileName[] = ".lock";

// Not owned. A constructor sets it as its last step and the destructor clears it.
TModuleLoader* currentLoader = nullptr;

std::unique_ptr<TModuleLoaderState>& ProcessState()
{
    // Empty until the first loader on module libraries fills it, then kept to the end of the
    // process, when its destructor unloads the libraries.
    static std::unique_ptr<TModuleLoaderState> state;
    return state;
}

class TProcessLibraries : public TModuleLibraries {
public:
    std::string FindLoaded(const std::string& fileName) override
    {
        return FindLoadedLibrary(fileName);
    }
    TModuleHandle Load(const std::string& fileName) override { return SafeLoadPackage(fileName); }
    void Unload(TModuleHandle handle) override { UnloadPackage(handle); }
};

// Module and entry names come from the server and become file names in the cache.
void CheckServerName(const std::string& name)
{
    // Anything but a plain file name could lead out of the cache folder once it is joined to a
    // path.
    if (!IsPlainFileName(name))
        throw Exception(Format("Invalid module name \"%s\".", name.c_str()));
}

// A file, a link (never followed) or a folder with its whole content.
void DeleteCacheEntry(const std::string& path, const fs::file_status& status)
{
    // The status must come from symlink_status: a link to a folder then counts as a link and is
    // itself deleted, and the folder it points to is not swept.
    if (fs::is_directory(status))
        SweepDirectory(path, false);
    else if (!SmartDeleteFile(path))
        throw Exception(Format("Can't delete file \"%s\".", path.c_str()));
}

bool EndsWith(const std::string& s, std::string_view suffix)
{
    // The comparison is strict, so a name that is nothing but the suffix, such as ".so", does not
    // count.
    return s.size() > suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Process state

std::unique_ptr<TModuleLibraries> NewProcessLibraries()
{
    return std::make_unique<TProcessLibraries>();
}

TModuleLoaderState::TModuleLoaderState(TClassRegistry& registry,
                                       std::unique_ptr<TModuleLibraries> libraries)
    : registry_(&registry), libraries_(std::move(libraries))
{
    OX_ASSERT(libraries_ != nullptr);
}

TModuleLoaderState::~TModuleLoaderState()
{
    // A library is loaded after those it needs, so unloading backwards never takes away one that a
    // later library still uses.
    for (auto handle = handles_.rbegin(); handle != handles_.rend(); ++handle)
        libraries_->Unload(*handle);
}

const TVFSFileInfo& TModuleLoaderState::GetModuleInfo(const std::string& name,
                                                      const std::string& fileName)
{
    // Covers the libraries loaded from the cache as well as those described by an earlier call, so
    // a file is digested only once.
    for (const auto& module : modules_)
        if (AnsiSameText(module->Name, name))
            return *module;
    auto info = std::make_unique<TVFSFileInfo>();
    info->Name = name;
    TFileStream file(fileName, TFileStream::fmOpenRead);
    // The entry keeps the size in 32 signed bits, so a larger file is refused before the cast
    // below could cut it.
    if (file.Size() > 0x7FFFFFFF)
        throw Exception(Format("File \"%s\" is too large.", fileName.c_str()));
    info->Size = static_cast<int32_t>(file.Size());
    info->Hash = DigestStream(haRipeMD160, file);
    modules_.push_back(std::move(info));
    // The reference stays valid when the list grows, because the vector holds pointers and the
    // entries themselves do not move.
    return *modules_.back();
}

void TModuleLoaderState::AddLoaded(TModuleHandle handle, const TVFSFileInfo& entry)
{
    handles_.push_back(handle);
    // A copy is needed because the caller's entries are local to LoadModule.
    modules_.push_back(entry.Clone());
}

TModuleLoaderState* ModuleLoaderState()
{
    return ProcessState().get();
}

// ---------------------------------------------------------------------------------------
// Provider

void TModularClassProvider::ProvideClass(const TClassDescriptor& descriptor)
{
    AssertMainThread();
    TModuleLoader* loader = ModuleLoader();
    if (!loader)
        throw Exception("No module loader is present.");
    // The repository's descriptor names its module in the "Module" attribute; LoadModule rejects
    // it if it is not a plain file name.
    const std::string module = ValueOfList(descriptor.Attributes(), "Module");
    if (TLog* log = loader->Log())
        log->AddMessage(Format("Class \"%s\" in module \"%s\" requested.",
                               descriptor.Name().c_str(), module.c_str()));
    loader->LoadModule(module);
}

// ---------------------------------------------------------------------------------------
// Loader

TModuleLoader::TModuleLoader(TTransmitter& transmitter, TLog* log, const std::string& cacheFolder)
    : log_(log), cacheFolder_(cacheFolder)
{
    if (currentLoader)
        throw Exception("Only one instance of Module Loader is allowed.");
    // Otherwise state_ and vfsClient_ stay null, and LoadModule and LoadClassRepository stop at
    // their assertion.
    if (UsingPackages()) {
        std::unique_ptr<TModuleLoaderState>& state = ProcessState();
        // A loader made after an earlier one is gone finds the state in place, with its loaded
        // libraries and registered classes.
        if (!state)
            state = std::make_unique<TModuleLoaderState>(ClassRegistry(), NewProcessLibraries());
        state_ = state.get();
        Start(std::make_unique<ToxVFSClient>(transmitter));
    }
    // Set only after Start has succeeded. When a constructor throws, the destructor does not run,
    // so an earlier assignment would leave a dangling pointer and block any later loader.
    currentLoader = this;
}

TModuleLoader::TModuleLoader(std::unique_ptr<ToxVFSClient> vfsClient, TLog* log,
                             const std::string& cacheFolder, TModuleLoaderState& state)
    : log_(log), cacheFolder_(cacheFolder)
{
    if (currentLoader)
        throw Exception("Only one instance of Module Loader is allowed.");
    if (UsingPackages()) {
        // Needed before Start, which registers the class repository through the state.
        state_ = &state;
        Start(std::move(vfsClient));
    }
    currentLoader = this;
}

TModuleLoader::~TModuleLoader()
{
    if (currentLoader == this)
        currentLoader = nullptr;
}

void TModuleLoader::Start(std::unique_ptr<ToxVFSClient> vfsClient)
{
    // The digests come from the same server: they cannot tell its libraries from another's.
    if (!vfsClient->Transmitter().AuthenticatesServer())
        throw Exception("Modules are loaded only from a server that the connection authenticates.");
    vfsClient_ = std::move(vfsClient);
    if (!ForceDirectories(cacheFolder_))
        throw Exception(
            Format("Can't create module cache directory \"%s\".", cacheFolder_.c_str()));
    // The folder has to exist by now, as the lock file is created inside it.
    CleanCache();
    LoadClassRepository();
}

void TModuleLoader::AddMessage(const std::string& message) const
{
    if (log_)
        log_->AddMessage(message);
}

std::string TModuleLoader::CachedFile(const std::string& entryName) const
{
    return cacheFolder_ + "/" + entryName + kModuleLibraryExtension;
}

void TModuleLoader::CleanCache()
{
    // Taken before the folder is read, so that cleaning does not run into a LoadModule of another
    // process that shares the cache.
    const TFileHandle lock = CreateFileExclusive(cacheFolder_ + "/" + kLockFileName, -1);
    // Names are gathered first and deleted afterwards, so the folder does not change while it is
    // being listed.
    std::vector<std::string> names;
    ForEachFile(cacheFolder_ + "/*", [&](const TFileEntry& entry) {
        if (entry.Name != "." && entry.Name != ".." && entry.Name != kLockFileName)
            names.push_back(entry.Name);
    });
    for (const std::string& name : names) {
        const std::string path = cacheFolder_ + "/" + name;
        std::error_code error;
        const fs::file_status status = fs::symlink_status(path, error);
        if (error)
            continue;  // gone meanwhile
        // Only regular files with the library extension stay: "a.so" is kept, while "a.so.tmp", a
        // folder named "b.so" or a link named "c.so" is deleted. Whether a kept file is current is
        // left to LoadModule.
        if (!fs::is_regular_file(status) || !EndsWith(name, kModuleLibraryExtension))
            DeleteCacheEntry(path, status);
    }
}

void TModuleLoader::LoadClassRepository()
{
    OX_ASSERT(state_ != nullptr);
    if (state_->RepositoryRegistered())
        return;
    std::unique_ptr<TStream> stream =
        vfsClient_->Get(kClassRepositoryPath, true, ToxVFSClient::GetDefaultProgressMessage());
    TClassRepository repository;
    TInputStream reader(*stream, static_cast<int32_t>(stream->Size()));
    repository.LoadFromStream(reader);
    TClassRegistry& registry = state_->Registry();
    for (int i = 0; i < repository.GetCount(); ++i) {
        const TClassDescriptor& descriptor = repository.GetDescriptors(i);
        // A class the process already knows keeps its own provider. The descriptor is cloned
        // because the repository is local to this method.
        if (!registry.ClassExists(descriptor.Name()))
            registry.RegisterDescriptor(descriptor.Clone(), &state_->Provider());
    }
    // Marked last, so that after a failure the next loader tries again; the classes registered
    // before the failure are then skipped as existing.
    state_->SetRepositoryRegistered();
}

void TModuleLoader::LoadModule(const std::string& name)
{
    OX_ASSERT(state_ != nullptr);
    CheckServerName(name);
    std::vector<TVFSFileInfo> entries;
    vfsClient_->List("/mod/" + name, entries);
    // All names are checked before the first one is used as a file name.
    for (const TVFSFileInfo& entry : entries)
        CheckServerName(entry.Name);

    TModuleLibraries& libraries = state_->Libraries();
    // Runs parallel to entries: the same index gives the file a library was loaded from, or an
    // empty string.
    std::vector<std::string> loadedFiles;
    AddMessage("Modules needed:");
    for (const TVFSFileInfo& entry : entries) {
        loadedFiles.push_back(libraries.FindLoaded(entry.Name + kModuleLibraryExtension));
        AddMessage(Format("%s %s", loadedFiles.back().empty() ? "*" : " ", entry.Name.c_str()));
    }
    // Going backwards keeps both lists in step while entries shrinks. With A, B, C and only B
    // loaded, erasing index 1 moves C down, but index 0, the only one still to be visited, is A in
    // both.
    for (size_t i = entries.size(); i-- > 0;) {
        if (loadedFiles[i].empty())
            continue;
        const TVFSFileInfo& loaded = state_->GetModuleInfo(entries[i].Name, loadedFiles[i]);
        // A library in memory is not replaced, so a different digest ends the call before anything
        // is downloaded or loaded.
        if (!ConstantTimeEqual(loaded.Hash, entries[i].Hash))
            throw Exception(Format("Incompatible version of module \"%s\" is currently present in "
                                   "memory. Please restart the program.",
                                   entries[i].Name.c_str()));
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
    }

    const TFileHandle lock = CreateFileExclusive(cacheFolder_ + "/" + kLockFileName, -1);
    // These point into entries, which must not change from here on.
    std::vector<const TVFSFileInfo*> downloads;
    for (const TVFSFileInfo& entry : entries) {
        const std::string file = CachedFile(entry.Name);
        std::error_code error;
        const fs::file_status status = fs::symlink_status(file, error);
        // A cached file is reused only if it is a regular file with the server's digest; a link is
        // replaced even if its target would match.
        if (fs::is_regular_file(status) && ConstantTimeEqual(FileDigest(file), entry.Hash))
            continue;
        if (fs::exists(status)) {
            AddMessage(Format("Deleting outdated module \"%s\" from cache.", entry.Name.c_str()));
            DeleteCacheEntry(file, status);
        }
        downloads.push_back(&entry);
    }
    const int count = static_cast<int>(downloads.size());
    for (int i = 0; i < count; ++i) {
        const TVFSFileInfo& entry = *downloads[static_cast<size_t>(i)];
        AddMessage(Format("Retrieving module \"%s\".", entry.Name.c_str()));
        // The downloads all finish before the first library is loaded, so a failed transfer leaves
        // none of this call's libraries in memory.
        if (!vfsClient_->Fetch(Format("/mod/%s\\%s", name.c_str(), entry.Name.c_str()), entry,
                               ToxVFSClient::GetProgressMessage(i, count), CachedFile(entry.Name)))
            throw Exception(Format("Module \"%s\" is corrupt.", entry.Name.c_str()));
    }
    // Covers both the fetched libraries and those found current in the cache. The server's order
    // is kept, since a library must come after the ones it needs.
    for (const TVFSFileInfo& entry : entries) {
        AddMessage(Format("Loading module \"%s\".", entry.Name.c_str()));
        const TModuleHandle handle = libraries.Load(CachedFile(entry.Name));
        // Recorded one by one, so if a later library fails to load, the earlier ones are still
        // known and will be unloaded with the state.
        state_->AddLoaded(handle, entry);
    }
}

TModuleLoader* ModuleLoader()
{
    return currentLoader;
}

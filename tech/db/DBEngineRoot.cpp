/*
 * Builds a configuration root for the Firebird engine in which the machine's own root shows
 * through as symbolic links, while firebird.conf is a real file with this program's server mode.
 * MachineEngineRoot finds the machine's root, or returns an empty string; MakeEngineRoot takes
 * that path, links its entries, unlinks stale ones and writes the text of EngineRootConfig. A
 * repeated run changes just what differs. The caller gets the folder's path back and has to point
 * the engine at it.
 */
#include "tech/db/DBEngineRoot.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include "tech/core/Exceptions.h"
#include "tech/core/FileUtils.h"
#include "tech/core/PrivateFolder.h"
#include "tech/core/Streams.h"
#include "tech/db/DBError.h"
#include "tech/db/FbApi.h"

namespace {

constexpr char kConfigName[] = "firebird.conf";

bool IsFile(const std::string& name)
{
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string FolderAbove(const std::string& file)
{
    // "/opt/fb/lib/x.so" gives "/opt/fb/lib", and a second call "/opt/fb"; a bare file name gives
    // ".".
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string(".") : file.substr(0, slash);
}

std::string Canonical(const std::string& path)
{
    // With a null buffer realpath allocates the result, hence the free below. A path that can't be
    // resolved comes back unchanged.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return path;
    std::string result(resolved);
    std::free(resolved);
    return result;
}

// A name of its own for each user and machine root, so that processes of one lock folder
// started under different roots do not rewrite each other's, nor users of a shared one each
// other's.
std::string RootFolderName(const std::string& machineRoot)
{
    // 64-bit FNV-1a: the unsigned product wraps by design, and equal roots give equal names in
    // every process, which std::hash does not promise.
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : machineRoot) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return Format("engine-config.%u.%016llx", static_cast<unsigned>(::geteuid()),
                  static_cast<unsigned long long>(hash));
}

[[noreturn]] void Fail(const std::string& root, const std::string& what)
{
    // Reads errno, so a caller must arrive with the failed call's value still in it.
    throw EDatabaseError(Format("Can't prepare the database engine's configuration folder "
                                "\"%s\": %s: %s.",
                                root.c_str(), what.c_str(), std::strerror(errno)));
}

std::string ReadLink(const std::string& name)
{
    char buffer[4096];
    const ssize_t n = ::readlink(name.c_str(), buffer, sizeof buffer);
    // readlink adds no terminating zero, so n sets the length. A full buffer may hold a cut-off
    // target and counts as no link, like a missing name.
    return n > 0 && static_cast<size_t>(n) < sizeof buffer ? std::string(buffer, n) : std::string();
}

// name in root linked to target, replaced at once where it named something else.
void Link(const std::string& root, const std::string& name, const std::string& target)
{
    const std::string path = root + "/" + name;
    if (ReadLink(path) == target)
        return;
    // The process id keeps concurrent starts apart, and the leading dot hides the name from the
    // stale-link pass in MakeEngineRoot. A leftover is unlinked first because symlink refuses an
    // existing name.
    const std::string temporary =
        Format("%s/.%s.%d", root.c_str(), name.c_str(), static_cast<int>(::getpid()));
    ::unlink(temporary.c_str());
    if (::symlink(target.c_str(), temporary.c_str()) != 0)
        Fail(root, "can't link " + name);
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        // unlink may overwrite errno, and Fail should report why the rename failed.
        const int error = errno;
        ::unlink(temporary.c_str());
        errno = error;
        Fail(root, "can't link " + name);
    }
}

}  // namespace

std::string MachineEngineRoot()
{
    if (const char* given = std::getenv("FIREBIRD"); given && *given)
        return Canonical(given);
    // The package's root, which the library knows only once it has read it: beside the library
    // (a distribution's), or the folder above it (an install of its own).
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&Firebird::fb_get_master_interface), &info) == 0 ||
        !info.dli_fname)
        return {};
    const std::string folder = FolderAbove(Canonical(info.dli_fname));
    // For "/opt/fb/lib/x.so" this tries "/opt/fb/lib/firebird/3.0", then "/opt/fb"; the first one
    // holding firebird.msg wins.
    for (const std::string& candidate : {folder + "/firebird/3.0", FolderAbove(folder)})
        if (IsFile(candidate + "/firebird.msg"))
            return candidate;
    return {};
}

std::string EngineRootConfig(const std::string& machineRoot)
{
    std::string text = "# Written by the program at each start: its engine holds its databases "
                       "alone,\n# everything else is as the machine's configuration says.\n"
                       "ServerMode = Super\n";
    const std::string machine = machineRoot + "/" + kConfigName;
    if (!machineRoot.empty() && IsFile(machine) && ::access(machine.c_str(), R_OK) == 0)
        text += "include " + machine + "\n";
    return text;
}

std::string MakeEngineRoot(const std::string& machineRoot, const std::string& parent)
{
    const std::string root = parent + "/" + RootFolderName(machineRoot);
    std::string problem;
    if (!ForcePrivateFolder(root, "database engine's configuration folder", problem))
        throw EDatabaseError(problem);
    // Stays empty when there is no readable machine root; the pass below then removes every link
    // without a leading dot, except firebird.conf.
    std::set<std::string> linked;
    if (DIR* dir = machineRoot.empty() ? nullptr : ::opendir(machineRoot.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != ".." && name != kConfigName && name[0] != '.')
                linked.insert(name);
        }
        ::closedir(dir);
    }
    for (const std::string& name : linked)
        Link(root, name, machineRoot + "/" + name);
    // Links to what the machine's root no longer has go.
    if (DIR* dir = ::opendir(root.c_str())) {
        // Names are gathered before anything is deleted, since readdir need not give a consistent
        // view of a folder changing under it. lstat sees the link itself, so dangling links are
        // found and real files stay.
        std::set<std::string> gone;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            struct stat st {};
            if (name[0] != '.' && !linked.count(name) && name != kConfigName &&
                ::lstat((root + "/" + name).c_str(), &st) == 0 && S_ISLNK(st.st_mode))
                gone.insert(name);
        }
        ::closedir(dir);
        for (const std::string& name : gone)
            ::unlink((root + "/" + name).c_str());
    }
    const std::string config = root + "/" + kConfigName;
    const std::string text = EngineRootConfig(machineRoot);
    std::string now;
    // An unreadable file leaves this empty, which never equals the generated text, so the file
    // gets written.
    try {
        now = ReadFileAtMost(config, 65536, "");
    } catch (const std::exception&) {}
    if (now != text) {
        try {
            TOutputFile out(config, 0600);
            WriteStreamRawString(out.Stream(), text);
            out.Commit();
        } catch (const std::exception& e) {
            // Fail doesn't fit here: the cause comes as the exception's text, not in errno.
            throw EDatabaseError(Format("Can't prepare the database engine's configuration "
                                        "folder \"%s\": %s",
                                        root.c_str(), e.what()));
        }
    }
    return root;
}

/*
 * Wraps the POSIX file calls the program needs: owned descriptors, bounded reading, emptying
 * folder trees, lock files, standard folders, file names and listings. Tree clearing and listing
 * hold an open folder and reach its entries relative to that descriptor. Lock files rest on flock,
 * so a lock lasts as long as the returned handle. The folder functions build on each other: the
 * configuration path starts from the program's own path and falls back to the user's data folder.
 */
#include "tech/core/FileUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "tech/core/Event.h"
#include "tech/core/Exceptions.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/Streams.h"
#include "tech/core/Threads.h"
#include "tech/core/Utf8.h"

// ---------------------------------------------------------------------------------------
// TFileHandle

TFileHandle::~TFileHandle()
{
    Close();
}

// Closes the descriptor held so far, then takes the other's and leaves that one empty. Without the
// self test, moving a handle onto itself would close its file.
TFileHandle& TFileHandle::operator=(TFileHandle&& other) noexcept
{
    if (this != &other) {
        Close();
        fd_ = other.Release();
    }
    return *this;
}

// Hands the descriptor to the caller, who must close it from then on.
int TFileHandle::Release()
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void TFileHandle::Close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

std::string ReadFileAtMost(const std::string& fileName, int64_t limit,
                           const std::string& tooLargeMessage)
{
    TFileStream file(fileName, TFileStream::fmOpenRead);
    // An early refusal before anything is read. A file of exactly limit bytes is accepted.
    if (file.Size() > limit)
        throw Exception(tooLargeMessage);
    std::string text;
    char buffer[65536];
    for (;;) {
        const int32_t got = file.Read(buffer, sizeof buffer);
        if (got <= 0)
            return text;
        // Counted again while reading, since the file may grow after the size was taken, and files
        // such as those in /proc report a size of 0.
        if (static_cast<int64_t>(text.size()) + got > limit)
            throw Exception(tooLargeMessage);
        text.append(buffer, static_cast<size_t>(got));
    }
}

void SafeCloseHandle(int& handle)
{
    if (handle != -1) {
        ::close(handle);
        handle = -1;
    }
}

// Removes the name itself, so a symbolic link goes and its target stays. On false, errno holds the
// reason.
bool SmartDeleteFile(const std::string& name)
{
    return ::unlink(name.c_str()) == 0;
}

// ---------------------------------------------------------------------------------------
// SweepDirectory: works on descriptors (openat/unlinkat) so that no symbolic link is ever
// followed and no path length limit applies inside the tree.

namespace {

// Owns a listing and closes it on every way out, exceptions included. closedir also closes the
// descriptor beneath, so one got through dirfd must not be closed separately. Null is allowed and
// means the folder could not be opened.
class TDirHandle {
public:
    explicit TDirHandle(DIR* dir) : dir_(dir) {}
    ~TDirHandle()
    {
        if (dir_ != nullptr)
            ::closedir(dir_);
    }
    TDirHandle(const TDirHandle&) = delete;
    TDirHandle& operator=(const TDirHandle&) = delete;
    DIR* Get() const { return dir_; }

private:
    DIR* dir_;
};

// The point number tells which step failed: 1 opening a folder, 3 listing it, 4 removing it once
// emptied. Point 2, examining or deleting a single entry, is raised where it happens because it
// also names the entry.
[[noreturn]] void RaiseSweepError(int error, const std::string& dir, int point)
{
    throw Exception(
        Format("Error %d on clearing directory %s (point #%d)", error, dir.c_str(), point));
}

// Matches exactly "." and "..", which every listing contains; a hidden file such as ".x" or "..x"
// does not match.
bool IsDotName(const char* name)
{
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

int OpenDirectoryAt(int parentFd, const char* name)
{
    // With O_NOFOLLOW the open fails if a link has taken the folder's place since it was examined.
    return ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Windows would ignore a read-only folder; here a folder we own needs rwx to be emptied.
void MakeOwnerAccessible(int parentFd, const char* name, mode_t mode)
{
    // Adds the owner's bits and keeps the rest: 0555 becomes 0755. A failure is not reported here,
    // as the open or delete that follows will fail by itself.
    if ((mode & S_IRWXU) != S_IRWXU)
        ::fchmodat(parentFd, name, (mode & 07777) | S_IRWXU, 0);
}

// Empties the folder open on fd (the descriptor is taken over).
void SweepOpenDirectory(int fd, const std::string& path)
{
    // Each folder level costs one recursive call, so the depth of the tree decides how much stack
    // is used.
    CheckStackDepth();
    DIR* raw = ::fdopendir(fd);
    if (raw == nullptr) {
        // A failed fdopendir has not taken the descriptor, so it is closed here, with errno saved
        // beforehand.
        const int error = errno;
        ::close(fd);
        RaiseSweepError(error, path, 1);
    }
    TDirHandle dir(raw);
    const int dirFd = ::dirfd(raw);
    // Some file systems skip entries when the folder changes during a listing: list again
    // until a pass finds nothing left.
    for (bool removed = true; removed;) {
        // A folder with one file takes two passes: the first deletes it and sets removed, the
        // second finds nothing and ends the loop.
        removed = false;
        ::rewinddir(raw);
        for (;;) {
            // readdir returns null both at the end and on an error, and only errno tells them
            // apart. It must be cleared each time because the calls in the loop body may have set
            // it.
            errno = 0;
            const dirent* entry = ::readdir(raw);
            if (entry == nullptr) {
                if (errno != 0)
                    RaiseSweepError(errno, path, 3);
                break;
            }
            const char* name = entry->d_name;
            if (IsDotName(name))
                continue;
            struct stat st {};
            if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                // Someone else deleted the entry after it was listed, which is the result wanted
                // anyway.
                if (errno == ENOENT)
                    continue;
                throw Exception(Format("Error %d on clearing directory %s, file %s (point #2)",
                                       errno, path.c_str(), name));
            }
            // The status is that of the entry itself, so a link to a folder takes the other branch
            // and is unlinked without its target being entered.
            if (S_ISDIR(st.st_mode)) {
                const std::string subPath = path + "/" + name;
                MakeOwnerAccessible(dirFd, name, st.st_mode);
                const int subFd = OpenDirectoryAt(dirFd, name);
                if (subFd < 0)
                    RaiseSweepError(errno, subPath, 1);
                // The recursive call takes over subFd. The folder has to be empty before it can be
                // removed by the next step.
                SweepOpenDirectory(subFd, subPath);
                if (::unlinkat(dirFd, name, AT_REMOVEDIR) != 0)
                    RaiseSweepError(errno, subPath, 4);
            } else if (::unlinkat(dirFd, name, 0) != 0) {
                throw Exception(Format("Error %d on clearing directory %s, file %s (point #2)",
                                       errno, path.c_str(), name));
            }
            removed = true;
        }
    }
}

}  // namespace

void SweepDirectory(const std::string& dir, bool keepDir)
{
    struct stat st {};
    // This only decides about widening the permissions; a missing dir is reported by the open
    // below as point 1.
    if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        MakeOwnerAccessible(AT_FDCWD, dir.c_str(), st.st_mode);
    const int fd = OpenDirectoryAt(AT_FDCWD, dir.c_str());
    if (fd < 0)
        RaiseSweepError(errno, dir, 1);
    SweepOpenDirectory(fd, dir);
    // With keepDir the emptied folder itself stays.
    if (!keepDir && ::rmdir(dir.c_str()) != 0)
        RaiseSweepError(errno, dir, 4);
}

// ---------------------------------------------------------------------------------------
// Lock files

TFileHandle TryCreateFileExclusive(const std::string& name)
{
    // There is no O_EXCL, as a lock file left from an earlier run is normal: the flock counts, not
    // the file's existence. O_CLOEXEC keeps a started program from inheriting the descriptor and
    // with it the lock.
    TFileHandle file(::open(name.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600));
    if (!file.IsValid())
        throw Exception(Format("Can't create file \"%s\": error %d.", name.c_str(), errno));
    for (;;) {
        if (::flock(file.Get(), LOCK_EX | LOCK_NB) == 0)
            return file;
        // An empty handle means that the lock is held elsewhere; other failures throw. The caller
        // must keep a valid handle for as long as it needs the lock, since closing it releases the
        // lock.
        if (errno == EWOULDBLOCK)
            return {};
        if (errno != EINTR)
            throw Exception(Format("Can't create file \"%s\": error %d.", name.c_str(), errno));
    }
}

// Retries every 20 ms until the lock is free. A time-out of 0 makes one attempt and a negative one
// waits without limit. Errors other than a held lock come through at once.
TFileHandle CreateFileExclusive(const std::string& name, int timeoutMs)
{
    const int64_t start = MonotonicMs();
    for (;;) {
        TFileHandle file = TryCreateFileExclusive(name);
        if (file.IsValid())
            return file;
        if (timeoutMs >= 0 && MonotonicMs() - start >= timeoutMs)
            throw Exception(
                Format("Can't create file \"%s\": it is locked by another process.", name.c_str()));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// ---------------------------------------------------------------------------------------
// Folders

std::string WithoutTrailingSlash(std::string path)
{
    // The size test keeps the root: "/a//" becomes "/a", but "///" becomes "/".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

namespace {

// Prefers HOME if it is an absolute path, then the user database entry of the effective user. The
// result is empty if neither gives a folder.
std::string HomeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return home;
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return {};
}

// $<variable>/oxel, else ~/<fallback>/oxel. The variable must hold an absolute path: a
// relative value is ignored, as the base directory rules ask.
std::string UserFolder(const char* variable, const char* fallback)
{
    const char* xdg = std::getenv(variable);
    if (xdg && *xdg == '/')
        return WithoutTrailingSlash(xdg) + "/" + kProductFolderName;
    const std::string home = HomeFolder();
    // An empty home and "/" both contribute nothing before the slash, so the path does not start
    // with two slashes.
    return (home.empty() || home == "/" ? std::string() : WithoutTrailingSlash(home)) + "/" +
           fallback + "/" + kProductFolderName;
}

}  // namespace

std::string GetAppDataFolder()
{
    return UserFolder("XDG_DATA_HOME", ".local/share");
}

std::string GetAppCacheFolder()
{
    return UserFolder("XDG_CACHE_HOME", ".cache");
}

// A file beside the program wins: for "/opt/x/prog" that is "/opt/x/prog.ini". Otherwise the path
// in the data folder is returned without checking that it exists, so the caller must expect a
// missing file.
std::string FindProgramConfigFile()
{
    const std::string beside = ChangeFileExt(GetProgramFileName(), ".ini");
    struct stat st {};
    if (::stat(beside.c_str(), &st) == 0)
        return beside;
    return GetAppDataFolder() + "/" + ExtractFileName(beside);
}

std::string GetTempDirectory()
{
    const char* env = std::getenv("TMPDIR");
    std::string dir = WithoutTrailingSlash(env != nullptr && *env != 0 ? env : "/tmp");
    // PATH_MAX includes the terminating null, so a path of that length is already too long.
    if (dir.size() >= PATH_MAX)
        throw Exception("Не найден каталог для временных файлов.");
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    // Creating a folder that exists is no error, so this fails when the folder can't be made or
    // the path is something other than a folder.
    if (error || !std::filesystem::is_directory(dir, error))
        throw Exception(
            Format("Ошибка при создании каталога для временных файлов \"%s\".", dir.c_str()));
    return dir;
}

std::string GetWorkingDirectory()
{
    // With a null buffer glibc allocates one of the needed size, which must be released with free.
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr)
        throw Exception(Format("Can't get the current directory: error %d.", errno));
    std::string result(cwd);
    std::free(cwd);
    return WithoutTrailingSlash(result);
}

// ---------------------------------------------------------------------------------------
// File names

namespace {

// Names that Windows reserves for devices, with or without an extension.
constexpr std::array<std::string_view, 23> kDeviceNames = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",  "COM8",
    "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9", "CLOCK$"};

bool IsDeviceName(std::string_view base)
{
    for (std::string_view device : kDeviceNames)
        if (AnsiSameText(base, device))
            return true;
    return false;
}

// Takes an unsigned char so that bytes of multi-byte UTF-8 characters, 128 and up, are not seen as
// negative and caught by the test for control characters.
bool IsBadFileNameChar(unsigned char c)
{
    switch (c) {
    case '"':
    case '*':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|':
        return true;
    default:
        return c < 32;
    }
}

}  // namespace

bool IsPlainFileName(std::string_view name)
{
    // The explicit length 3 brings the null character into the set; without it the literal would
    // end before that character.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string MakeValidFileName(std::string_view s)
{
    // 254 characters and 254 bytes, so that the device-name underscore still fits in the
    // 255 bytes a file-name component may have.
    std::string name = NormalizeSentence(Utf8TruncateBytes(Utf8Truncate(s, 254), 254));
    if (name.empty())
        name = "_";
    // Each bad byte becomes one underscore, so the length stays the same. With the final dot also
    // replaced, "a:b." turns into "a_b_".
    for (char& c : name)
        if (IsBadFileNameChar(static_cast<unsigned char>(c)))
            c = '_';
    if (name.back() == '.')
        name.back() = '_';
    // The device name is looked for before the first dot, since "CON.txt" is reserved like "CON";
    // it becomes "CON_.txt".
    const size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::string rest = dot == std::string::npos ? std::string() : name.substr(dot);
    // A space before the dot does not hide a device name, so it moves to the rest for the
    // comparison: "CON .txt" becomes "CON_ .txt".
    if (!base.empty() && base.back() == ' ') {
        base.pop_back();
        rest.insert(0, " ");
    }
    if (IsDeviceName(base))
        return base + "_" + rest;
    return name;
}

// Removes one dot at most: ".txt" gives "txt" and "..x" gives ".x".
std::string StripLeadingDot(std::string_view extension)
{
    if (!extension.empty() && extension.front() == '.')
        extension.remove_prefix(1);
    return std::string(extension);
}

// ---------------------------------------------------------------------------------------
// Enumeration

void ForEachFile(const std::string& mask, const std::function<void(const TFileEntry&)>& callback)
{
    // Only the part after the last slash is a pattern; the folder part is taken literally.
    const size_t slash = mask.rfind('/');
    std::string dir;
    std::string pattern;
    if (slash == std::string::npos) {
        dir = ".";
        pattern = mask;
    } else {
        dir = slash == 0 ? "/" : mask.substr(0, slash);
        pattern = mask.substr(slash + 1);
    }
    // On Windows this mask also matches names without a dot, which fnmatch would leave out.
    if (pattern == "*.*")
        pattern = "*";
    TDirHandle handle(::opendir(dir.c_str()));
    DIR* raw = handle.Get();
    // A folder that can't be opened counts as one without matches.
    if (raw == nullptr)
        return;
    const int dirFd = ::dirfd(raw);
    while (const dirent* entry = ::readdir(raw)) {
        // With no flags set, "*" also matches names that begin with a dot, so the callback
        // receives "." and ".." too and has to expect them.
        if (::fnmatch(pattern.c_str(), entry->d_name, 0) != 0)
            continue;
        struct stat st {};
        // A link is described as itself: a link to a folder has IsSymlink set and IsDirectory
        // clear, and Size is the link's own.
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;  // gone since it was listed
        TFileEntry info;
        info.Name = entry->d_name;
        info.IsDirectory = S_ISDIR(st.st_mode);
        info.IsSymlink = S_ISLNK(st.st_mode);
        info.Size = st.st_size;
        callback(info);
    }
}

std::string GetProgramFileName()
{
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        throw Exception(Format("Can't find the program's file: error %d.", errno));
    // readlink adds no terminating null, so the length comes from its result.
    return std::string(buffer, static_cast<size_t>(n));
}

std::string GetProgramFolder()
{
    const std::string file = GetProgramFileName();
    const size_t slash = file.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : file.substr(0, slash);
}

std::string ChangeFileExt(const std::string& fileName, const std::string& ext)
{
    const size_t slash = fileName.rfind('/');
    const size_t dot = fileName.rfind('.');
    // A dot before the last slash belongs to a folder name: with ".ini", "/a.b/c" becomes
    // "/a.b/c.ini", while "/a/c.exe" becomes "/a/c.ini". ext brings its own dot.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return fileName + ext;
    return fileName.substr(0, dot) + ext;
}

// A path that ends in a slash gives an empty name.
std::string ExtractFileName(const std::string& fileName)
{
    const size_t slash = fileName.rfind('/');
    return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

bool ForceDirectories(const std::string& path, unsigned mode)
{
    if (path.empty())
        return false;
    struct stat st {};
    // Ends the recursion at the first existing ancestor. Something that exists but is no folder
    // gives false.
    if (::stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const size_t slash = path.rfind('/', path.size() - 1);
    // The result is ignored because the mkdir below fails if the parent is still missing. For
    // "a/b/" this call already makes "a/b", and the mkdir then meets EEXIST.
    if (slash != std::string::npos && slash > 0)
        ForceDirectories(path.substr(0, slash), mode);
    // EEXIST also covers another process making the folder at the same moment; the second stat
    // confirms that it is a folder.
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0 || errno == EEXIST)
        return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    return false;
}

unsigned ProcessUmask()
{
    // Used if the status file or its line can't be read, and denies group and others everything.
    // The umask call itself can report the mask only by changing it, which other threads creating
    // files would notice.
    unsigned mask = 077;
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            if (std::strncmp(line, "Umask:", 6) == 0) {
                // The value is octal text: "0022" gives 022.
                mask = static_cast<unsigned>(std::strtoul(line + 6, nullptr, 8)) & 0777u;
                break;
            }
        }
        std::fclose(f);
    }
    return mask;
}

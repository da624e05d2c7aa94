#pragma once
// Files and folders: tree deletion, exclusive lock files, the temporary, working and per-user
// folders, file names made from free text, folder enumeration and reading a file of bounded
// size.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// An owned file descriptor, closed on destruction; -1 is "no file".
class TFileHandle {
public:
    TFileHandle() = default;
    explicit TFileHandle(int fd) : fd_(fd) {}
    ~TFileHandle();
    TFileHandle(TFileHandle&& other) noexcept : fd_(other.Release()) {}
    TFileHandle& operator=(TFileHandle&& other) noexcept;
    TFileHandle(const TFileHandle&) = delete;
    TFileHandle& operator=(const TFileHandle&) = delete;

    bool IsValid() const { return fd_ >= 0; }
    int Get() const { return fd_; }
    int Release();  // hands the descriptor over; the handle becomes invalid
    void Close();

private:
    int fd_ = -1;
};

// Deletes a file (or a symbolic link, never its target); true on success.
bool SmartDeleteFile(const std::string& name);

// Deletes everything inside dir, then dir itself unless keepDir. Symbolic links are deleted,
// never followed. Raises "Error %d on clearing directory %s (point #N)" on failure.
void SweepDirectory(const std::string& dir, bool keepDir);

// Opens or creates the lock file name (mode 0600) and takes an exclusive flock on it.
// Returns an invalid handle while another open file holds the lock; other failures raise
// "Can't create file "%s": error %d.". Nothing at the path is ever removed or truncated.
TFileHandle TryCreateFileExclusive(const std::string& name);

// TryCreateFileExclusive every 20 ms until the lock is taken; after timeoutMs (negative: no
// limit) raises "Can't create file "%s": it is locked by another process.".
TFileHandle CreateFileExclusive(const std::string& name, int timeoutMs);

// The name of the product's folders under the per-user folders.
inline constexpr char kProductFolderName[] = "oxel";
// The per-user data folder of the product: $XDG_DATA_HOME/oxel, else ~/.local/share/oxel.
std::string GetAppDataFolder();
// The per-user cache folder of the product: $XDG_CACHE_HOME/oxel, else ~/.cache/oxel.
std::string GetAppCacheFolder();
// The program's configuration file: the one beside the program named after it with ".ini"
// when that exists, else the one of that name in the per-user data folder (which may not
// exist yet). Nothing is created.
std::string FindProgramConfigFile();
// path without trailing "/" (the root stays "/").
std::string WithoutTrailingSlash(std::string path);

// $TMPDIR (or /tmp) without a trailing "/", created when missing.
std::string GetTempDirectory();
// The current folder without a trailing "/".
std::string GetWorkingDirectory();

// A name that stays inside the folder it is joined to: not empty, not "." or "..", and
// without "/", "\" or NUL (a backslash separates the names of the server's file system).
bool IsPlainFileName(std::string_view name);

// A single file-name component made from free text: at most 254 characters and 255 bytes
// (cut on a character boundary), blanks collapsed, characters that are not allowed in file
// names replaced by "_", never empty, never ending in "." and never a reserved device name.
std::string MakeValidFileName(std::string_view s);
std::string StripLeadingDot(std::string_view extension);

struct TFileEntry {
    std::string Name;
    bool IsDirectory = false;  // a real folder, not a link to one
    bool IsSymlink = false;
    int64_t Size = 0;
};

// Calls callback for every entry of the mask's folder whose name matches the mask's last
// component ("*" and "?" wildcards; "*.*" is every entry; "." and ".." included when they
// match). A folder that cannot be opened gives no entries.
void ForEachFile(const std::string& mask, const std::function<void(const TFileEntry&)>& callback);

// The whole file, which may hold at most limit bytes, else raises tooLargeMessage. Counted
// while reading: a pipe, a device or a growing file reports no true size.
std::string ReadFileAtMost(const std::string& fileName, int64_t limit,
                           const std::string& tooLargeMessage);

// Closes a descriptor other than -1 and sets it to -1.
void SafeCloseHandle(int& handle);

// The running program's file and folder (no trailing "/").
std::string GetProgramFileName();
std::string GetProgramFolder();
// fileName with its extension (from the last "." of its last component) replaced by ext,
// which starts with ".".
std::string ChangeFileExt(const std::string& fileName, const std::string& ext);
// The file name without its folder.
std::string ExtractFileName(const std::string& fileName);
// Creates the folder and its missing parents with the given mode; true when it exists after.
bool ForceDirectories(const std::string& path, unsigned mode = 0700);
// The process's file mode creation mask, read without changing it (umask() can only be read
// by setting it, and a file another thread creates meanwhile would get the wrong mode); 077
// when it cannot be read.
unsigned ProcessUmask();

#pragma once
// The virtual file system the kernel serves to workstations: an in-memory tree of
// directories holding files published from disk or from text, built once at the kernel's
// start. Files are fetched as they are or zlib-compressed; compressed copies are cached in
// the kernel's temporary folder under the hexadecimal form of the content's digest, so equal
// contents share one copy.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kernel/Subserver.h"
#include "mod/oxelSystem/SystemRecords.h"

class TStream;

struct TVFSFile {
    std::string Name;
    int32_t Size = 0;
    std::string Hash;  // RIPEMD-160 of the content, 20 raw bytes
    bool IsText = false;
    std::string DiskPath;                     // a file published from disk
    std::shared_ptr<const std::string> Text;  // the content of a text entry
};

struct TVFSDirectory {
    std::string Name;
    std::vector<std::unique_ptr<TVFSFile>> Files;       // in order of publication
    std::unordered_map<std::string, TVFSFile*> ByName;  // upper-case name
};

class TVFSManager : public TSubserver {
public:
    // Creates the cache folder "vfs_compressed" in the kernel's temporary folder.
    explicit TVFSManager(ToxKernel& kernel);
    ~TVFSManager() override;

    // path is "<directory>\<file>". A disk file already published under another path is
    // not read again. The disk path is opened as it stands, never through a link.
    void AddFile(const std::string& path, const std::string& diskPath);
    void AddText(const std::string& path, std::string text);

    // The content, or its zlib stream when compressed. A disk file whose size is no longer
    // the published one is refused.
    std::unique_ptr<TStream> GetFile(const std::string& path, bool compressed);
    // A path with a backslash names one file; any other path a directory.
    std::vector<TVFSFileInfo> ListFiles(const std::string& path) const;

    const std::string& CacheFolder() const { return cacheFolder_; }
    // Disk files read for their digest so far.
    int HashedFileCount() const { return hashedFileCount_; }

private:
    struct TDigest {
        int32_t Size = 0;
        std::string Hash;
    };

    void Publish(const std::string& path, std::unique_ptr<TVFSFile> file);
    const TVFSFile& FindFile(const std::string& path) const;
    // The cached compressed copy, made when missing.
    std::string CompressedCopy(const std::string& path, const TVFSFile& file);

    std::string cacheFolder_;
    std::vector<std::unique_ptr<TVFSDirectory>> directories_;          // in order of creation
    std::unordered_map<std::string, TVFSDirectory*> directoryByName_;  // upper-case name
    std::unordered_map<std::string, TDigest> diskDigests_;             // by disk path
    int hashedFileCount_ = 0;
};

// The real path of relative inside folder. Absolute paths and ".." components are refused,
// and so is a link that leads out of the folder: "VFS: Path "%s" leads outside folder "%s".".
std::string ResolvePathInside(const std::string& folder, const std::string& relative);

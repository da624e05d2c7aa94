/*
 * Keeps an in-memory tree of published entries and hands their content back as streams, plain or
 * compressed. AddFile and AddText each prepare an entry with its size and digest, then pass it to
 * Publish, which checks the path and links the entry into the tree. Requests find it again through
 * FindFile under the same upper-cased keys, so letter case does not matter. GetFile serves plain
 * content from disk or memory, and sends compressed requests through CompressedCopy, which fills
 * the cache folder by content digest. ResolvePathInside stands apart from the tree and works on
 * real disk paths.
 */
#include "kernel/VFSManager.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "kernel/Kernel.h"
#include "lib/zlib/ZlibStreams.h"
#include "mod/oxelSystem/NameRules.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/Streams.h"
#include "tech/core/Utf8.h"
#include "tech/crypt/SecUtils.h"

namespace {

constexpr char kCacheFolderName[] = "vfs_compressed";
constexpr int32_t kChunkSize = 65536;

std::string ErrorText(int err)
{
    char buf[256];
    // The returned pointer may refer to buf, so the text is copied into the std::string before buf
    // goes out of scope.
    return strerror_r(err, buf, sizeof buf);  // GNU form: returns the text
}

// A disk file for reading, never through a link at its last step, and only a regular file
// (opened without waiting, so that a pipe in its place cannot stop the kernel).
std::unique_ptr<TFileStream> OpenDiskFile(const std::string& name)
{
    int fd;
    do {
        fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // Saved at once, because the calls that build the message may overwrite errno.
        const int err = errno;
        throw EFileStreamError(
            Format("Cannot open file \"%s\". %s", name.c_str(), ErrorText(err).c_str()));
    }
    auto file = std::make_unique<TFileStream>(fd, name);
    // The type is checked on the open descriptor, not on the name, so the file checked is the very
    // one that will be read.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        throw EFileStreamError(Format("Cannot open file \"%s\". Not a file.", name.c_str()));
    return file;
}

// Reads the stream to its end, handing every chunk to sink; returns the bytes read.
template <class F>
int64_t ReadChunks(TStream& stream, F&& sink)
{
    // The one buffer is reused, so sink must finish with a chunk before it returns. A short read
    // does not end the loop, only a read of 0 does. With full reads, 150000 bytes arrive as 65536,
    // 65536 and 18928.
    std::unique_ptr<char[]> buffer(new char[kChunkSize]);
    int64_t total = 0;
    for (;;) {
        const int32_t n = stream.Read(buffer.get(), kChunkSize);
        if (n < 0)
            throw EReadError("Stream read error");
        if (n == 0)
            return total;
        sink(buffer.get(), n);
        total += n;
    }
}

// Entries keep their size as int32_t: 2147483647 bytes still pass, one byte more throws.
int32_t CheckedSize(int64_t size, const std::string& name)
{
    if (size > INT32_MAX)
        throw Exception(Format("VFS: File \"%s\" is too large.", name.c_str()));
    return static_cast<int32_t>(size);
}

std::string SizeMismatch(const std::string& path, int32_t expected, int64_t found)
{
    return Format("VFS: File \"%s\" size mismatch: expected %d, found %lld.", path.c_str(),
                  expected, static_cast<long long>(found));
}

// DiskPath and Text are left out of what a listing carries.
TVFSFileInfo InfoOf(const TVFSFile& file)
{
    TVFSFileInfo info;
    info.Name = file.Name;
    info.Size = file.Size;
    info.Hash = file.Hash;
    return info;
}

}  // namespace

TVFSManager::TVFSManager(ToxKernel& kernel)
    : TSubserver(kernel), cacheFolder_(kernel.TempFolder() + "/" + kCacheFolderName)
{
    // A directory that already exists is no error here; anything else at that path ends in the
    // exception.
    std::error_code error;
    std::filesystem::create_directories(cacheFolder_, error);
    if (error || !std::filesystem::is_directory(cacheFolder_, error))
        throw Exception(Format("VFS: Can't create directory \"%s\".", cacheFolder_.c_str()));
}

TVFSManager::~TVFSManager() = default;

void TVFSManager::AddFile(const std::string& path, const std::string& diskPath)
{
    auto file = std::make_unique<TVFSFile>();
    file->DiskPath = diskPath;
    // A disk path seen before supplies its size and digest from memory, so the file is not opened
    // and the name is checked in Publish alone.
    const auto known = diskDigests_.find(diskPath);
    if (known != diskDigests_.end()) {
        file->Size = known->second.Size;
        file->Hash = known->second.Hash;
    } else {
        // The name is checked before the file is read.
        std::string folder, name;
        SplitVFSFullFileName(path, folder, name);
        CheckValidVFSName(folder);
        CheckValidVFSName(name);
        std::unique_ptr<TFileStream> stream = OpenDiskFile(diskPath);
        TRipeMD160 hash;
        // The size is the count of bytes that went into the digest, so the two describe the same
        // content.
        const int64_t size =
            ReadChunks(*stream, [&](const char* data, int32_t n) { hash.HashData(data, n); });
        file->Size = CheckedSize(size, diskPath);
        file->Hash.resize(TRipeMD160::kDigestSize);
        hash.Done(file->Hash.data());
        // Reached only after a complete read, so a failed one leaves neither a count nor a digest
        // behind. The digest is remembered even if Publish then refuses the name.
        ++hashedFileCount_;
        diskDigests_.emplace(diskPath, TDigest{file->Size, file->Hash});
    }
    Publish(path, std::move(file));
}

void TVFSManager::AddText(const std::string& path, std::string text)
{
    auto file = std::make_unique<TVFSFile>();
    file->IsText = true;
    // The size is in bytes, not characters. Size and digest must be taken before text is moved
    // from below.
    file->Size = CheckedSize(static_cast<int64_t>(text.size()), path);
    file->Hash = DigestString(haRipeMD160, text);
    file->Text = std::make_shared<const std::string>(std::move(text));
    Publish(path, std::move(file));
}

// Takes ownership of the entry. The first spelling of a directory is kept: after "Docs\a",
// publishing "DOCS\b" adds to the directory named "Docs".
void TVFSManager::Publish(const std::string& path, std::unique_ptr<TVFSFile> file)
{
    std::string folder, name;
    SplitVFSFullFileName(path, folder, name);
    CheckValidVFSName(folder);
    CheckValidVFSName(name);
    file->Name = name;

    TVFSDirectory* directory = nullptr;
    const std::string folderKey = AnsiUpperCase(folder);
    if (const auto it = directoryByName_.find(folderKey); it != directoryByName_.end()) {
        directory = it->second;
    } else {
        auto created = std::make_unique<TVFSDirectory>();
        created->Name = folder;
        directory = created.get();
        // The map holds plain pointers. They stay valid when the vector grows, because only the
        // owning unique_ptrs move, not the directories.
        directories_.push_back(std::move(created));
        directoryByName_.emplace(folderKey, directory);
    }
    const std::string nameKey = AnsiUpperCase(name);
    // A directory created just above is empty and cannot fail this check, so a refused duplicate
    // leaves no empty directory behind.
    if (directory->ByName.count(nameKey))
        throw Exception(Format("VFS: File \"%s\" already exists in directory \"%s\".", name.c_str(),
                               directory->Name.c_str()));
    // The pointer must be taken before the next line moves the ownership away.
    directory->ByName.emplace(nameKey, file.get());
    directory->Files.push_back(std::move(file));
}

// The reference points into the tree, and no method of this class removes entries, so it holds as
// long as the manager does.
const TVFSFile& TVFSManager::FindFile(const std::string& path) const
{
    std::string folder, name;
    SplitVFSFullFileName(path, folder, name);
    CheckValidVFSName(folder);
    CheckValidVFSName(name);
    const auto dir = directoryByName_.find(AnsiUpperCase(folder));
    if (dir == directoryByName_.end())
        throw Exception(Format("VFS: Directory \"%s\" doesn't exist.", folder.c_str()));
    const auto file = dir->second->ByName.find(AnsiUpperCase(name));
    if (file == dir->second->ByName.end())
        throw Exception(Format("VFS: File \"%s\" doesn't exist in directory \"%s\".", name.c_str(),
                               folder.c_str()));
    return *file->second;
}

std::unique_ptr<TStream> TVFSManager::GetFile(const std::string& path, bool compressed)
{
    const TVFSFile& file = FindFile(path);
    // Tested before the kind of entry, since texts and disk files share the same cache.
    if (compressed)
        return OpenDiskFile(CompressedCopy(path, file));
    if (file.IsText)
        return std::make_unique<TFastStringStream>(file.Text);
    std::unique_ptr<TFileStream> stream = OpenDiskFile(file.DiskPath);
    // Compared with the size recorded at publication: an entry published with 1200 bytes whose
    // file now has 1300 is refused.
    const int64_t size = stream->Size();
    if (size != file.Size)
        throw Exception(SizeMismatch(path, file.Size, size));
    return stream;
}

std::string TVFSManager::CompressedCopy(const std::string& path, const TVFSFile& file)
{
    const std::string cacheName = cacheFolder_ + "/" + StrToHex(file.Hash);
    struct stat st {};
    // Whatever has this name counts as the finished copy. lstat does not follow a link, so a link
    // found here is returned as well and then refused by OpenDiskFile in GetFile.
    if (::lstat(cacheName.c_str(), &st) == 0)
        return cacheName;

    std::unique_ptr<TStream> source;
    if (file.IsText) {
        source = std::make_unique<TFastStringStream>(file.Text);
    } else {
        auto disk = OpenDiskFile(file.DiskPath);
        const int64_t size = disk->Size();
        if (size != file.Size)
            throw Exception(SizeMismatch(path, file.Size, size));
        source = std::move(disk);
    }
    // Written under a temporary name and moved into place whole, so that a half-written
    // copy is never served. The digest is checked too: the copy is shared by every entry
    // with this content for the rest of the run.
    TOutputFile out(cacheName);
    TRipeMD160 hash;
    TCompressionStream zip(clMax, out.Stream(), false, false);
    // One pass feeds both the digest and the compressor, so the bytes checked are the bytes
    // packed.
    const int64_t plain = ReadChunks(*source, [&](const char* data, int32_t n) {
        hash.HashData(data, n);
        zip.WriteBuffer(data, n);
    });
    // Finish must come before the size is taken below, as it writes the end of the zlib stream.
    zip.Finish();
    // Counted again from the bytes read, since the file may have grown or shrunk after the size
    // check above.
    if (plain != file.Size)
        throw Exception(SizeMismatch(path, file.Size, plain));
    std::string digest(TRipeMD160::kDigestSize, '\0');
    hash.Done(digest.data());
    if (digest != file.Hash)
        throw Exception(Format("VFS: File \"%s\" changed after publishing.", path.c_str()));
    const int64_t packed = out.Stream().Size();
    // Every check that can refuse the content stands above this line.
    out.Commit();
    Kernel().LogMessage(Format("VFS: Compressed file \"%s\": %d -> %lld bytes.",
                               file.IsText ? path.c_str() : file.DiskPath.c_str(), file.Size,
                               static_cast<long long>(packed)));
    return cacheName;
}

std::vector<TVFSFileInfo> TVFSManager::ListFiles(const std::string& path) const
{
    std::vector<TVFSFileInfo> list;
    // A file path gives a list of one entry or an exception; a directory gives its files in order
    // of publication.
    if (IsPossibleVFSFullFileName(path)) {
        list.push_back(InfoOf(FindFile(path)));
        return list;
    }
    const auto dir = directoryByName_.find(AnsiUpperCase(path));
    if (dir == directoryByName_.end())
        throw Exception(Format("VFS: Directory \"%s\" doesn't exist.", path.c_str()));
    list.reserve(dir->second->Files.size());
    for (const auto& file : dir->second->Files)
        list.push_back(InfoOf(*file));
    return list;
}

// Works in two stages: the text of the path is checked first, then both paths are resolved on disk
// and compared, which also catches links.
std::string ResolvePathInside(const std::string& folder, const std::string& relative)
{
    const auto refuse = [&] {
        return Exception(Format("VFS: Path \"%s\" leads outside folder \"%s\".", relative.c_str(),
                                folder.c_str()));
    };
    // An embedded zero byte would cut the path short in realpath, which would then see another
    // path than the one checked here.
    if (relative.empty() || relative.front() == '/' || relative.find('\0') != std::string::npos)
        throw refuse();
    for (size_t start = 0;;) {
        const size_t slash = relative.find('/', start);
        // Whole components are compared, so "a/../b" is refused while "a..b" passes. For the last
        // component slash is npos, and compare stops at the end of the string.
        if (relative.compare(start, slash - start, "..") == 0)
            throw refuse();
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    char buffer[PATH_MAX];
    if (!::realpath(folder.c_str(), buffer))
        throw Exception(
            Format("Cannot open folder \"%s\". %s", folder.c_str(), ErrorText(errno).c_str()));
    const std::string realFolder = buffer;
    const std::string joined = realFolder + "/" + relative;
    // realpath fails on a missing component, so the target must already exist.
    if (!::realpath(joined.c_str(), buffer))
        throw EFileStreamError(
            Format("Cannot open file \"%s\". %s", joined.c_str(), ErrorText(errno).c_str()));
    const std::string real = buffer;
    // The closing slash keeps "/data/vfs2/x" from passing as inside "/data/vfs"; the root already
    // ends in one.
    const std::string prefix = realFolder == "/" ? realFolder : realFolder + "/";
    // The length test also refuses the folder itself, which "." resolves to.
    if (real.size() <= prefix.size() || real.compare(0, prefix.size(), prefix) != 0)
        throw refuse();
    return real;
}

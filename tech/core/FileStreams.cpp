/*
 * Provides file streams over POSIX descriptors, and file replacement that shows the target name
 * either its old content or the complete new one. TOutputFile lets the caller write to a temporary
 * file beside the target; Commit syncs it, closes it, renames it over the target and syncs the
 * folder. Without a Commit the destructor deletes the temporary file. Moving a file shares the
 * rename and folder sync with Commit, and copying is built on TOutputFile.
 */
#include "tech/core/Streams.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tech/core/FileUtils.h"

namespace {

std::string ErrorText(int err)
{
    char buf[256];
    return strerror_r(err, buf, sizeof buf);  // GNU form: returns the text
}

// Permissions a plain open(O_CREAT, 0666) would give; mkstemp alone makes files 0600.
mode_t DefaultFileMode()
{
    // Worked out once, on the first call, so later changes of the umask are not noticed. With a
    // umask of 022 the result is 0644.
    static const mode_t mode = static_cast<mode_t>(0666u & ~ProcessUmask());
    return mode;
}

// The folder part as a name that can be opened: "a" gives ".", "/a" gives "/" and "/a/b" gives
// "/a".
std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// 0 or the errno of the failure. Filesystems that cannot sync a folder say EINVAL.
int SyncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    // Kept in a variable because the close below may change errno.
    int err = 0;
    if (::fsync(fd) != 0 && errno != EINVAL)
        err = errno;
    ::close(fd);
    return err;
}

[[noreturn]] void RaiseMoveError(const std::string& oldName, const std::string& newName, int err)
{
    throw EFileStreamError(Format("Ошибка при перемещении файла.\r\n\r\nСтарое имя: \"%s\".\r\n"
                                  "Новое имя: \"%s\".\r\nКод ошибки: %d.",
                                  oldName.c_str(), newName.c_str(), err));
}

// rename, then sync the folders so that the move itself is on disk when this returns.
void MoveDurably(const std::string& oldName, const std::string& newName, bool& renamed)
{
    // Reports whether the rename took place even when this function throws: if syncing a folder
    // fails, the file already has its new name.
    renamed = false;
    if (::rename(oldName.c_str(), newName.c_str()) != 0)
        RaiseMoveError(oldName, newName, errno);
    renamed = true;
    const std::string newFolder = FolderOf(newName);
    const std::string oldFolder = FolderOf(oldName);
    // Both folders have changed, the new one by gaining a name and the old one by losing it. When
    // their names are equal, one sync covers both.
    int err = SyncFolder(newFolder);
    if (err == 0 && oldFolder != newFolder)
        err = SyncFolder(oldFolder);
    if (err != 0)
        RaiseMoveError(oldName, newName, err);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TFileStream

TFileStream::TFileStream(const std::string& fileName, Mode mode) : fileName_(fileName)
{
    int flags = O_CLOEXEC;
    switch (mode) {
    case fmOpenRead:
        flags |= O_RDONLY;
        break;
    case fmOpenReadWrite:
        flags |= O_RDWR;
        break;
    case fmCreate:
        flags |= O_RDWR | O_CREAT | O_TRUNC;
        break;
    default:
        // A string literal is never null, so its negation is false and the assertion raises with
        // the text in its message.
        OX_ASSERT(!"invalid file mode");
    }
    do {
        fd_ = ::open(fileName.c_str(), flags, 0666);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
        // Saved first, since building the message may change errno.
        const int err = errno;
        throw EFileStreamError(Format(mode == fmCreate ? "Cannot create file \"%s\". %s"
                                                       : "Cannot open file \"%s\". %s",
                                      fileName.c_str(), ErrorText(err).c_str()));
    }
}

// Takes over the descriptor once construction succeeds. If it throws, the destructor does not run
// and the caller still has to close fd.
TFileStream::TFileStream(int fd, std::string fileName) : fd_(fd), fileName_(std::move(fileName))
{
    OX_ASSERT(fd >= 0);
}

// A failing close goes unreported here; call Close first where the error matters.
TFileStream::~TFileStream()
{
    if (fd_ >= 0)
        ::close(fd_);
}

int64_t TFileStream::GetSize()
{
    OX_ASSERT(fd_ >= 0);
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        throw EFileStreamError(Format("Cannot get the size of file \"%s\". %s", fileName_.c_str(),
                                      ErrorText(errno).c_str()));
    return st.st_size;
}

void TFileStream::SetSize(int64_t newSize)
{
    OX_ASSERT(fd_ >= 0);
    OX_ASSERT(newSize >= 0);
    int rc;
    do {
        rc = ::ftruncate(fd_, newSize);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
        throw EFileStreamError(Format("Cannot change the size of file \"%s\". %s",
                                      fileName_.c_str(), ErrorText(errno).c_str()));
    // ftruncate leaves the file offset alone. Past the new end, the next write would leave a gap
    // that reads as zeros.
    if (Position() > newSize)
        Seek(newSize, soBeginning);
}

// May return less than count; 0 means the end of the file and -1 an error, which is left in errno
// and not thrown.
int32_t TFileStream::Read(void* buffer, int32_t count)
{
    OX_ASSERT(fd_ >= 0);
    OX_ASSERT(count >= 0);
    ssize_t n;
    do {
        n = ::read(fd_, buffer, static_cast<size_t>(count));
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<int32_t>(n);
}

// May write less than count, so the caller has to compare the result. An error gives -1 and no
// exception.
int32_t TFileStream::Write(const void* buffer, int32_t count)
{
    OX_ASSERT(fd_ >= 0);
    OX_ASSERT(count >= 0);
    ssize_t n;
    do {
        n = ::write(fd_, buffer, static_cast<size_t>(count));
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<int32_t>(n);
}

int64_t TFileStream::Seek(int64_t offset, int origin)
{
    OX_ASSERT(fd_ >= 0);
    int whence = SEEK_SET;
    switch (origin) {
    case soBeginning:
        whence = SEEK_SET;
        break;
    case soCurrent:
        whence = SEEK_CUR;
        break;
    case soEnd:
        whence = SEEK_END;
        break;
    default:
        OX_ASSERT(!"invalid seek origin");
    }
    const off_t pos = ::lseek(fd_, offset, whence);
    if (pos < 0)
        throw EFileStreamError(
            Format("Cannot seek in file \"%s\". %s", fileName_.c_str(), ErrorText(errno).c_str()));
    return pos;
}

// The class has no buffer of its own; this asks the system to bring the written data to the
// storage device.
void TFileStream::Flush()
{
    OX_ASSERT(fd_ >= 0);
    if (::fsync(fd_) != 0)
        throw EFileStreamError(
            Format("Cannot flush file \"%s\". %s", fileName_.c_str(), ErrorText(errno).c_str()));
}

void TFileStream::Close()
{
    if (fd_ < 0)
        return;
    const int fd = fd_;
    // Forgotten before the close, so that the destructor does not close the same number again when
    // this throws. A second Close returns at once.
    fd_ = -1;
    // After close the descriptor is gone even on EINTR; retrying could close another file.
    if (::close(fd) != 0 && errno != EINTR)
        throw EFileStreamError(
            Format("Cannot close file \"%s\". %s", fileName_.c_str(), ErrorText(errno).c_str()));
}

// ---------------------------------------------------------------------------------------
// TOutputFile

TOutputFile::TOutputFile(const std::string& fileName, std::optional<unsigned> permissions)
    : fileName_(fileName)
{
    // A fresh name of our own (O_EXCL): nothing already lying at it is ever followed. It is
    // made 0600 (less what the umask takes away), so it is never readable by others before
    // its mode is set, and short whatever the target's length, which may be all a name
    // component can hold.
    const size_t slash = fileName.rfind('/');
    // The temporary file lies in the target's folder because rename cannot cross file systems. For
    // "/a/b.txt" the template is "/a/.ox-XXXXXX", and mkostemp fills in the X characters.
    std::string name =
        (slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1)) + ".ox-XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        throw EFileStreamError(
            Format("Cannot create file \"%s\". %s", fileName.c_str(), ErrorText(errno).c_str()));
    tempName_ = name;
    if (!permissions) {
        ::fchmod(fd, DefaultFileMode());  // best effort: failing leaves the safe 0600
    } else if (::fchmod(fd, static_cast<mode_t>(*permissions)) != 0) {
        // Permissions the caller asked for are binding: if they can't be set, the temporary file
        // is removed and the constructor fails. The errno is saved before the clean-up can change
        // it.
        const int error = errno;
        ::close(fd);
        ::unlink(tempName_.c_str());
        throw EFileStreamError(Format("Cannot set the permissions of file \"%s\". %s",
                                      fileName.c_str(), ErrorText(error).c_str()));
    }
    // Until the stream exists nothing else owns the descriptor or the temporary file, and a
    // throwing constructor gets no destructor call, so both are cleaned up here.
    try {
        stream_ = std::make_unique<TFileStream>(fd, name);
    } catch (...) {
        ::close(fd);
        ::unlink(tempName_.c_str());
        throw;
    }
}

// Leaving without a successful Commit discards the new content and keeps the target as it was.
TOutputFile::~TOutputFile()
{
    stream_.reset();
    if (!committed_)
        ::unlink(tempName_.c_str());
}

TStream& TOutputFile::Stream()
{
    OX_ASSERT(!committed_ && stream_ != nullptr);
    return *stream_;
}

void TOutputFile::Commit()
{
    OX_ASSERT(!committed_ && stream_ != nullptr);
    // The data must be on disk before the rename; otherwise a crash could leave the target name on
    // an incomplete file. Closing explicitly lets a close error stop the commit as well.
    stream_->Flush();
    stream_->Close();
    stream_.reset();
    // If the move fails before the rename, the destructor still deletes the temporary file. The
    // stream is gone by then, so a second Commit raises an assertion.
    bool renamed = false;
    try {
        MoveDurably(tempName_, fileName_, renamed);
    } catch (...) {
        // Once renamed the temporary name is no longer ours to delete.
        committed_ = renamed;
        throw;
    }
    committed_ = true;
}

// ---------------------------------------------------------------------------------------

void SafeMoveFile(const std::string& oldName, const std::string& newName)
{
    // The flag is not passed on: an exception can also mean that the file was moved but a folder
    // could not be synced.
    bool renamed = false;
    MoveDurably(oldName, newName, renamed);
}

void SafeCopyFile(const std::string& source, const std::string& dest,
                  std::optional<unsigned> permissions)
{
    // The source is opened first, so a missing source fails before any temporary file is made. The
    // destination changes only in Commit.
    TFileStream in(source, TFileStream::fmOpenRead);
    TOutputFile out(dest, permissions);
    CopyStreamTail(in, out.Stream());
    out.Commit();
}

// Writes straight into the target, which is truncated on opening, with no temporary file in
// between. The position of s is put back on success and on failure.
void SaveStreamToFile(TStream& s, const std::string& fileName)
{
    const int64_t saved = s.Position();
    try {
        TFileStream file(fileName, TFileStream::fmCreate);
        file.CopyFrom(s, 0);
        // Closed explicitly because the destructor would swallow an error.
        file.Close();
    } catch (...) {
        s.SetPosition(saved);
        throw;
    }
    s.SetPosition(saved);
}

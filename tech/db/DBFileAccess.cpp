/*
 * Reads, locks and opens for writing a local database file, past the system's cache where that
 * works. TLockedFile opens and locks the file first; its descriptor can then feed TDirectBytes,
 * which turns reads of any offset and size into aligned ones. OpenForWriting comes last and hands
 * out a second descriptor, once that is shown to be the same file.
 */
#include "tech/db/DBFileAccess.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "tech/core/Exceptions.h"

TFileBytes FileBytesOf(std::string_view bytes)
{
    return [bytes](uint64_t offset, size_t size, unsigned char* into) {
        // Subtracting instead of adding offset and size keeps a huge offset from wrapping round.
        // Of 100 bytes, 20 at offset 90 are refused, as only 10 remain.
        if (offset > bytes.size() || size > bytes.size() - offset)
            return false;
        std::memcpy(into, bytes.data() + offset, size);
        return true;
    };
}

TFileRemedy RemedyOfError(int error)
{
    return error == EACCES || error == EPERM || error == EROFS ? TFileRemedy::Permissions
                                                               : TFileRemedy::Disk;
}

void TFreeAligned::operator()(unsigned char* p) const
{
    // posix_memalign's memory must go back through free; delete[] on it would be undefined.
    std::free(p);
}

TAlignedBuffer AlignedBuffer(size_t size)
{
    void* p = nullptr;
    if (::posix_memalign(&p, kDirectAlignment, size) != 0)
        throw std::bad_alloc();
    return TAlignedBuffer(static_cast<unsigned char*>(p));
}

// pread may return less than asked, so the loop goes on until the size is reached or the file
// ends; a short result therefore means the end of the file.
ssize_t ReadFully(int fd, unsigned char* buffer, size_t size, off_t offset)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n =
            ::pread(fd, buffer + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

int WriteAt(int fd, const unsigned char* data, size_t count, off_t offset)
{
    ssize_t written;
    do {
        written = ::pwrite(fd, data, count, offset);
    } while (written < 0 && errno == EINTR);
    if (written == static_cast<ssize_t>(count))
        return 0;
    // A short write is not continued but reported as EIO, since errno says nothing about it.
    return written < 0 ? errno : EIO;
}

int OpenDirect(const std::string& name, int flags)
{
    const int fd = ::open(name.c_str(), flags | O_DIRECT | O_NONBLOCK | O_CLOEXEC);
    // EINVAL is how open refuses O_DIRECT on a file system without it; other errors go back to the
    // caller with errno as it was.
    if (fd >= 0 || errno != EINVAL)
        return fd;
    return ::open(name.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
}

bool TDirectBytes::operator()(uint64_t offset, size_t size, unsigned char* into)
{
    // For 100 bytes at offset 5000, begin is 4096 and end 8192: one block is read and the bytes
    // are copied from 904 on.
    const uint64_t begin = offset / kDirectAlignment * kDirectAlignment;
    const uint64_t end =
        (offset + size + kDirectAlignment - 1) / kDirectAlignment * kDirectAlignment;
    const auto span = static_cast<size_t>(end - begin);
    if (span > capacity_) {
        buffer_ = AlignedBuffer(span);
        capacity_ = span;
    }
    const ssize_t got = ReadFully(fd_, buffer_.get(), span, static_cast<off_t>(begin));
    if (got < 0)
        error_ = errno;
    // The last block may run past the file's end, so a short read is enough if it covers the
    // wanted bytes: 1004 in that example.
    if (got < 0 || static_cast<uint64_t>(got) < offset + size - begin)
        return false;
    std::memcpy(into, buffer_.get() + (offset - begin), size);
    return true;
}

// Success is an empty why_, not a valid descriptor: file_ stays open even when a later step fails.
TLockedFile::TLockedFile(const std::string& name) : file_(OpenDirect(name, O_RDONLY))
{
    if (file_.Get() < 0) {
        why_ = Format("it can't be opened (%s)", std::strerror(errno));
        remedy_ = RemedyOfError(errno);
    } else if (::fstat(file_.Get(), &stat_) != 0 || !S_ISREG(stat_.st_mode)) {
        why_ = "it is no regular file";
        remedy_ = TFileRemedy::BackupRestore;
    } else if (::flock(file_.Get(), LOCK_EX | LOCK_NB) != 0) {
        why_ = "a database engine has it open";
        remedy_ = TFileRemedy::CloseOther;
    }
}

bool TLockedFile::Same(int fd) const
{
    struct stat again {};
    // Device and inode together identify a file whatever its name.
    return fd >= 0 && ::fstat(fd, &again) == 0 && again.st_dev == stat_.st_dev &&
           again.st_ino == stat_.st_ino;
}

TFileHandle TLockedFile::OpenForWriting(const std::string& name, std::string& why,
                                        TFileRemedy& remedy) const
{
    TFileHandle writable(OpenDirect(name, O_RDWR | O_DSYNC));
    if (writable.Get() < 0) {
        why = Format("it can't be opened for writing (%s)", std::strerror(errno));
        remedy = RemedyOfError(errno);
        return TFileHandle();
    }
    // The name was looked up anew, so it may lead elsewhere by now. The new descriptor has no lock
    // of its own; the lock belongs to file_.
    if (!Same(writable.Get())) {
        why = "another file took its name while it was read";
        remedy = TFileRemedy::CloseOther;
        return TFileHandle();
    }
    return writable;
}

#pragma once
// Makes a file that no process may open for writing for the scope, root's included: immutable
// where the file system allows it, else (for a user other than root) read-only. Made() tells
// whether the machine could make it so; the file is writable again when it goes.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

class TUnwritableFile {
public:
    explicit TUnwritableFile(std::string name) : name_(std::move(name))
    {
        immutable_ = SetImmutable(true);
        if (!immutable_ && ::geteuid() != 0 && ::stat(name_.c_str(), &old_) == 0)
            readOnly_ = ::chmod(name_.c_str(), 0400) == 0;
    }
    ~TUnwritableFile()
    {
        if (immutable_)
            SetImmutable(false);
        if (readOnly_)
            ::chmod(name_.c_str(), old_.st_mode & 07777);
    }
    TUnwritableFile(const TUnwritableFile&) = delete;
    TUnwritableFile& operator=(const TUnwritableFile&) = delete;

    bool Made() const { return immutable_ || readOnly_; }

private:
    bool SetImmutable(bool on) const
    {
        const int fd = ::open(name_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return done;
    }

    std::string name_;
    bool immutable_ = false;
    bool readOnly_ = false;
    struct stat old_ {};
};

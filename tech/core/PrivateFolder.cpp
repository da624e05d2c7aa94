/*
 * Creates a folder for one user, then checks what really stands at the path, because an entry that
 * already exists passes the first step.
 */
#include "tech/core/PrivateFolder.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "tech/core/Exceptions.h"

bool ForcePrivateFolder(const std::string& path, const char* what, std::string& problem)
{
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        problem =
            Format("Can't create the %s \"%s\": %s.", what, path.c_str(), std::strerror(errno));
        return false;
    }
    struct stat st {};
    // lstat does not follow links, so a symbolic link to a folder fails S_ISDIR.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0) {
        problem = Format("The %s \"%s\" is not a private folder of this user.", what, path.c_str());
        return false;
    }
    return true;
}

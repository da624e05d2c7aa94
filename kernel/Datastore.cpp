/*
 * Works out the data folder and the database parameters once, in the constructor, and hands out
 * copies of them afterwards. Two kinds of lock are used: a process-wide one covers creating and
 * replacing the single instance, and each instance has its own for the lock file and the getters.
 * The folder counts as locked while the handle of the lock file stays open, so closing that handle
 * is the whole of Unlock.
 */
#include "kernel/Datastore.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "tech/core/IniFile.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/Exceptions.h"

namespace {

std::mutex& GlobalLock()
{
    static std::mutex lock;
    return lock;
}

std::unique_ptr<TDatastore>& GlobalDatastore()
{
    static std::unique_ptr<TDatastore> datastore;
    return datastore;
}

}  // namespace

TDatastore::TDatastore(const std::string& configFileName) : configFileName_(configFileName)
{
    const TIniFile ini(configFileName);
    const std::string location = ini.ReadString("Datastore", "Location", "");
    if (location.empty())
        location_ = GetAppDataFolder();
    else if (location == "*")
        location_ = GetProgramFolder();
    else
        location_ = WithoutTrailingSlash(location);
    // Not checked here: later file operations report a folder that cannot be made.
    ForceDirectories(location_);

    // DBPath is tested before it is filled in, since customDBPath_ has to tell a configured path
    // from the default. With Location "/srv/ox" and no DBPath, the list gains
    // "/srv/ox/master.oxeldb" and the flag is false.
    databaseParams_ = ini.ReadSectionValues("Database");
    if (ValueOfList(databaseParams_, "DBPath").empty()) {
        customDBPath_ = false;
        SetValueOfList(databaseParams_, "DBPath", location_ + "/" + kDatabaseFileName);
    } else {
        customDBPath_ = true;
    }
    if (ValueOfList(databaseParams_, "DBUserName").empty())
        SetValueOfList(databaseParams_, "DBUserName", "OXEL");
}

TDatastore::~TDatastore() = default;

bool TDatastore::TryLock()
{
    std::lock_guard guard(lock_);
    // An instance takes the lock once; Unlock must come before another try.
    OX_ASSERT(!lockFile_.IsValid());
    TFileHandle file = TryCreateFileExclusive(location_ + "/.lock");
    if (!file.IsValid())
        return false;
    lockFile_ = std::move(file);
    return true;
}

void TDatastore::Unlock()
{
    std::lock_guard guard(lock_);
    lockFile_.Close();
}

bool TDatastore::Locked() const
{
    std::lock_guard guard(lock_);
    return lockFile_.IsValid();
}

void TDatastore::GetDatabaseParams(std::vector<std::string>& list) const
{
    std::lock_guard guard(lock_);
    list.insert(list.end(), databaseParams_.begin(), databaseParams_.end());
}

std::vector<std::string> TDatastore::DatabaseParams() const
{
    std::vector<std::string> list;
    GetDatabaseParams(list);
    return list;
}

std::string TDatastore::GetLocation() const
{
    std::lock_guard guard(lock_);
    return location_;
}

bool TDatastore::CustomDBPath() const
{
    std::lock_guard guard(lock_);
    return customDBPath_;
}

TDatastore& Datastore()
{
    std::lock_guard guard(GlobalLock());
    auto& datastore = GlobalDatastore();
    // If the constructor throws, the pointer stays null and the next call tries again.
    if (!datastore)
        datastore = std::make_unique<TDatastore>(ChangeFileExt(GetProgramFileName(), ".ini"));
    return *datastore;
}

void SetDatastore(std::unique_ptr<TDatastore> datastore)
{
    std::lock_guard guard(GlobalLock());
    GlobalDatastore() = std::move(datastore);
}

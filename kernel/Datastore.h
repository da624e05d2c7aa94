#pragma once
// The installation's data folder: the lock file that keeps a second copy of the program
// away, the server log, the kernel's temporary folder and, by default, the database file.
// One instance serves the whole process; every thread reads it.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tech/core/FileUtils.h"

// The default database file inside the data folder, and the template it is made from.
inline constexpr char kDatabaseFileName[] = "master.oxeldb";
inline constexpr char kDatabaseTemplateFileName[] = "master.oxeldb.template";

class TDatastore {
public:
    // Reads [Datastore] Location and the [Database] section of the configuration file and
    // creates the data folder (mode 0700) when it is missing. Location empty: the per-user
    // data folder; "*": the program's folder; else the path given.
    explicit TDatastore(const std::string& configFileName);
    ~TDatastore();
    TDatastore(const TDatastore&) = delete;
    TDatastore& operator=(const TDatastore&) = delete;

    // Takes the lock file "<location>/.lock" (open and flock, never deleted or truncated);
    // false while another process holds it. Other failures raise.
    bool TryLock();
    void Unlock();
    bool Locked() const;

    // Appends the [Database] lines, completed with DBPath and DBUserName.
    void GetDatabaseParams(std::vector<std::string>& list) const;
    std::vector<std::string> DatabaseParams() const;
    std::string GetLocation() const;
    // False when the database is the default file in the data folder, which the host
    // creates from the template.
    bool CustomDBPath() const;
    const std::string& ConfigFileName() const { return configFileName_; }

private:
    mutable std::mutex lock_;
    std::string configFileName_;
    std::string location_;
    std::vector<std::string> databaseParams_;
    bool customDBPath_ = false;
    TFileHandle lockFile_;
};

// The process's datastore. Created on first use from the program's path with the extension
// ".ini" unless the host installed one before.
TDatastore& Datastore();
// Installs the datastore the process uses (the host at start, tests); nothing may hold the
// previous one any more. Null returns to the default.
void SetDatastore(std::unique_ptr<TDatastore> datastore);

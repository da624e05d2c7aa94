#pragma once
// Throw-away folders and databases for the database tests.

#include "testing/TempDir.h"
#include "tech/db/DBConnection.h"
#include "tech/db/DBDatabase.h"
#include "tech/db/DBScript.h"
#include "testing/FirebirdServer.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

inline constexpr const char* kTestUser = "OXEL";
// The message of a refused connection.
inline constexpr const char* kAccessError = "Ошибка доступа к базе данных.";

// A new database with the statements of the script, left connected.
inline std::unique_ptr<TDBDatabase> CreateTestDatabase(const std::string& path,
                                                       const std::string& script = {})
{
    auto db = std::make_unique<TDBDatabase>();
    db->SetDatabaseName(path);
    db->SetUserName(kTestUser);
    TDBCreateOptions options;
    options.forcedWrites = false;  // nothing here needs to survive a power cut
    db->CreateDatabase(options);
    if (!script.empty())
        ExecuteSqlScript(*db, script);
    return db;
}

// A new database of the page size, without synchronous writes, left connected.
inline std::unique_ptr<TDBDatabase> CreateTestDatabaseOfPageSize(const std::string& path,
                                                                 int pageSize)
{
    auto db = std::make_unique<TDBDatabase>();
    db->SetDatabaseName(path);
    db->SetUserName(kTestUser);
    TDBCreateOptions options;
    options.forcedWrites = false;
    options.pageSize = pageSize;
    db->CreateDatabase(options);
    return db;
}

// A new database "name" of the test's place with the statements of the script, left connected.
inline std::unique_ptr<TDBDatabase> CreateTestDatabase(const TDBTestPlace& place,
                                                       const std::string& name,
                                                       const std::string& script = {})
{
    auto db = std::make_unique<TDBDatabase>();
    place.Configure(*db, name);
    TDBCreateOptions options;
    options.forcedWrites = false;
    db->CreateDatabase(options);
    if (!script.empty())
        ExecuteSqlScript(*db, script);
    return db;
}

// Collects the lines a connection logs.
class TMemoryDBLog : public IDBLog {
public:
    void LogMessage(const std::string& line) override { lines.push_back("M " + line); }
    void LogError(const std::string& line) override { lines.push_back("E " + line); }
    size_t Count(const std::string& line) const
    {
        size_t n = 0;
        for (const std::string& l : lines)
            n += l == line;
        return n;
    }
    std::vector<std::string> lines;
};

inline std::vector<std::string> DBParams(const std::string& path,
                                         const std::string& minDiskFreeSpace = {})
{
    std::vector<std::string> p{"DBPath=" + path, std::string("DBUserName=") + kTestUser,
                               "DBPassword="};
    if (!minDiskFreeSpace.empty())
        p.push_back("MinDiskFreeSpace=" + minDiskFreeSpace);
    return p;
}

// The [Database] lines for the database "name" of the test's place.
inline std::vector<std::string> DBParams(const TDBTestPlace& place, const std::string& name,
                                         const std::string& minDiskFreeSpace = {})
{
    std::vector<std::string> p{"DBPath=" + place.Name(name), "DBUserName=" + place.UserName(),
                               "DBPassword=" + place.Password()};
    if (!minDiskFreeSpace.empty())
        p.push_back("MinDiskFreeSpace=" + minDiskFreeSpace);
    return p;
}

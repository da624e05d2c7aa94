#pragma once
// Maintenance of a database through the services of the database library: the header page's
// statistics, the read-only switch, backup and restore. Without a host the engine inside this
// process runs them on local files; with one, the server of that host runs them on its files.
// The user name and the password travel only inside the services' parameter blocks, which are
// never logged.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// One line of a service's output, as it comes.
using TServiceOutput = std::function<void(const std::string& line)>;

class IDBServices {
public:
    virtual ~IDBServices() = default;

    // The lines of the header page statistics of the database.
    virtual std::vector<std::string> HeaderStatistics(const std::string& database) = 0;
    // Makes the database read-only and returns once the service has ended.
    virtual void SetReadOnly(const std::string& database) = 0;
    // Backs database up into backupFile with verbose output.
    virtual void Backup(const std::string& database, const std::string& backupFile,
                        const TServiceOutput& output) = 0;
    // Restores backupFile into the new database (read-write) with verbose output.
    virtual void Restore(const std::string& backupFile, const std::string& database,
                         const TServiceOutput& output) = 0;
};

// host empty: the engine in this process. A failure to reach the services raises
// EDatabaseError without the password in its text.
std::unique_ptr<IDBServices> CreateDBServices(const std::string& host, const std::string& userName,
                                              const std::string& password);

// A database name as the services take it: the host ("host", "host/port"; empty for a local
// file) and the path on that host.
struct TServiceDatabase {
    std::string Host;
    std::string Path;
};
TServiceDatabase SplitServiceDatabase(const std::string& databaseName);

// The header statistics' values (lines trimmed, the first line beginning with the name and a
// tab, the value after it trimmed).
// "Next transaction": no such line gives 0, a negative number 2147483647; a value that is not
// a 64-bit integer raises.
int64_t HeaderNextTransaction(const std::vector<std::string>& lines);
// "Attributes": empty when there is no such line.
std::string HeaderAttributes(const std::vector<std::string>& lines);

#pragma once
// The database maintenance of the program's start-up with windows: the header statistics read
// through the database services and, when the transaction counter nears its limit or the
// rebuild was asked for ("-rebuild"), the questions, the backup file and the rebuild.

#include <functional>
#include <memory>
#include <string>

class IDBServices;
class TDatastore;
struct TMaintenanceTarget;

// Opens the services for a target (tests give services of their own).
using TServicesFactory = std::function<std::unique_ptr<IDBServices>(const TMaintenanceTarget&)>;
// The services of the database library on the target's host, as its user.
std::unique_ptr<IDBServices> OpenMaintenanceServices(const TMaintenanceTarget& target);

// Returns when the start goes on, true when the database was rebuilt. A cancelled backup file or
// No to the confirmation aborts silently (EAbort), and so does every end of a requested rebuild;
// errors raise. title: the caption of the questions; serverLogFile: where the rebuild writes,
// named to the user; beforeRebuild: called once the rebuild was confirmed, before it reads the
// file (the start's engine lets go of it).
bool RunDatabaseMaintenance(const TDatastore& datastore, bool rebuildRequested,
                            const TServicesFactory& services, const std::string& title,
                            const std::string& serverLogFile,
                            const std::function<void()>& beforeRebuild = {});

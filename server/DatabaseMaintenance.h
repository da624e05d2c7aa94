#pragma once
// Keeping the database's transaction counter away from its limit: what the start-up reads from
// the header statistics, the figures and texts of its questions, and the rebuild, a backup and
// restore through the database services that renews the counter. Everything is written to
// the server log.

#include <cstdint>
#include <string>
#include <vector>

class IDBServices;
class TDatastore;
class TLog;

// The counter's limit and the value above which the rebuild is offered (80 % of the limit).
inline constexpr int64_t kTransactionLimit = 2147483647;
inline constexpr int64_t kRebuildThreshold = 1717986918;

// What the services examine: the configured database with "*" standing for the program's
// folder, split into the services' host (empty: this process's engine) and the path there.
struct TMaintenanceTarget {
    std::string Host;
    std::string Database;
    std::string UserName;
    std::string Password;
    bool CustomDBPath = false;
};
TMaintenanceTarget GetMaintenanceTarget(const TDatastore& datastore);

// Whether the rebuild is offered: on request, or above the threshold.
bool RebuildOffered(int64_t nextTransaction, bool requested);
// The counter as a share of its limit in whole percent, halves to even.
int TransactionCounterPercent(int64_t nextTransaction);

// The questions and messages of the maintenance.
std::string RebuildQuestion(int percent);
std::string RebuildConfirmation(const std::string& serverLogFile);
inline constexpr char kRebuildOnlyInStandardFolder[] =
    "Сервисная процедура может быть проведена в автоматическом режиме только для базы данных, "
    "находящейся в стандартном каталоге.";
inline constexpr char kRebuildDone[] = "Сервисная процедура успешно выполнена.";
inline constexpr char kBackupFileCaption[] =
    "Укажите файл для сохранения резервной копии базы данных";
inline constexpr char kBackupFileFilter[] = "Базы данных (*.oxeldb);;Все файлы (*)";
inline constexpr char kBackupFileExtension[] = "oxeldb";

// Rebuilds the local database file: a copy for the user at backupFile, a read-only working copy
// ".tmp" backed up into ".fbk", restored into ".rebuilt", which replaces the database once its
// attributes prove the same. statistics: the database's header statistics read before. Every
// file it makes holds all accounts and is its owner's alone. A failure is logged and passed on;
// the files made so far stay as they are, the database too.
void RebuildDatabase(IDBServices& services, const std::string& database,
                     const std::vector<std::string>& statistics, const std::string& backupFile,
                     TLog& log);

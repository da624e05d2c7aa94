/*
 * Checks the database at start-up and, if the user agrees, rebuilds it. The next transaction
 * number in the header statistics and the caller's request together decide whether a rebuild is
 * offered. Two Yes answers with a backup file chosen between them lead to it, and the statistics
 * read at the beginning are passed on to the rebuild.
 */
#include "serverUi/DatabaseMaintenanceUi.h"

#include <QDate>
#include <QDir>

#include "server/DatabaseMaintenance.h"
#include "tech/core/Exceptions.h"
#include "tech/core/Log.h"
#include "tech/db/DBServices.h"
#include "tech/ui/DialogSeams.h"

namespace {

bool Ask(const std::string& title, const std::string& text)
{
    // Enter never starts the procedure: it replaces the database.
    return TMessageBox::Show(nullptr, TMessageKind::Question, title, text, mbYes | mbNo, mbNo) ==
           mbYes;
}

}  // namespace

std::unique_ptr<IDBServices> OpenMaintenanceServices(const TMaintenanceTarget& target)
{
    return CreateDBServices(target.Host, target.UserName, target.Password);
}

bool RunDatabaseMaintenance(const TDatastore& datastore, bool rebuildRequested,
                            const TServicesFactory& services, const std::string& title,
                            const std::string& serverLogFile,
                            const std::function<void()>& beforeRebuild)
{
    bool rebuilt = false;
    const TMaintenanceTarget target = GetMaintenanceTarget(datastore);
    // An empty function is allowed and means the database library's own services.
    const std::unique_ptr<IDBServices> service =
        services ? services(target) : OpenMaintenanceServices(target);
    const std::vector<std::string> statistics = service->HeaderStatistics(target.Database);
    const int64_t next = HeaderNextTransaction(statistics);
    if (RebuildOffered(next, rebuildRequested) &&
        Ask(title, RebuildQuestion(TransactionCounterPercent(next)))) {
        // Refused only after the Yes, so a database in a custom folder doesn't stop a start that
        // needs no rebuild.
        if (target.CustomDBPath)
            throw Exception(kRebuildOnlyInStandardFolder);
        const std::string proposed =
            (QDir::homePath() + "/" + QDate::currentDate().toString("yyyy-MM-dd")).toStdString();
        const std::optional<std::string> backupFile = TFileDialog::GetSaveFileName(
            nullptr, kBackupFileCaption, proposed, kBackupFileFilter, kBackupFileExtension);
        // A cancelled file dialog skips the second question. Either way out comes before
        // beforeRebuild, while the caller still holds the database.
        if (!backupFile || !Ask(title, RebuildConfirmation(serverLogFile)))
            Abort();
        if (beforeRebuild)
            beforeRebuild();
        rebuilt = true;
        {
            // The block closes the log before the closing message is shown.
            TFileLog log(serverLogFile, true);
            RebuildDatabase(*service, target.Database, statistics, *backupFile, log);
        }
        TMessageBox::Show(nullptr, TMessageKind::Information, title, kRebuildDone, mbOk, mbOk);
    }
    if (rebuildRequested)
        Abort();
    return rebuilt;
}

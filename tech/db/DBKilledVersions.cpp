/*
 * Reads a database file for a killed engine's record versions before the engine opens it, then
 * sends the engine to each by its key. RemoveKilledVersions runs the steps in order:
 * FindKilledRecords, the notes, the caller's callback, then a TDatabaseHold whose connection
 * visits the records table by table. The stamp of the read ties the two halves together, as it
 * shows whether another engine came between them. The other functions build the messages, each
 * joining a reason to the remedy text for its TFileRemedy.
 */
#include "tech/db/DBKilledVersions.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "tech/core/Exceptions.h"
#include "tech/db/DBConnection.h"
#include "tech/db/DBError.h"
#include "tech/db/DBHold.h"

namespace {

// A table's name can't be a query parameter, so it goes into the SQL as a quoted identifier. A
// quote inside it is doubled, or it would end the identifier early: a"b becomes "a""b".
std::string QuotedName(const std::string& name)
{
    std::string quoted = "\"";
    for (char c : name) {
        quoted += c;
        if (c == '"')
            quoted += '"';
    }
    return quoted + "\"";
}

// The user this process runs as, by name where the system has one.
std::string ProcessUserName()
{
    // The effective user is the one whose rights count when files are opened. A user number
    // without an entry gives a null result, and the number then stands in the commands, where
    // chown takes it as well.
    if (const passwd* user = ::getpwuid(::geteuid()); user && user->pw_name)
        return user->pw_name;
    return std::to_string(::geteuid());
}

// The database user of the [Database] lines, the program's own when they name none.
std::string DatabaseUserOf(const std::vector<std::string>& params)
{
    const std::string user = DBParamValue(params, "DBUserName");
    return user.empty() ? std::string("OXEL") : user;
}

// The folder of a file's name, "." for a name without one.
std::string FolderOf(const std::string& file)
{
    // A slash at 0 needs its own case, as the cut before it would leave an empty folder: "/a.fdb"
    // gives "/", "/db/a.fdb" gives "/db" and "a.fdb" gives ".".
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string(".")
           : slash == 0               ? std::string("/")
                                      : file.substr(0, slash);
}

}  // namespace

// The commands take the file as given and its folder from FolderOf. None yields an empty text, so
// a message that joins it ends after its reason.
std::string FileRemedyText(TFileRemedy remedy, const std::string& file,
                           const std::string& databaseUser)
{
    const std::string user = ProcessUserName();
    const char* const again = "then start the program again.";
    switch (remedy) {
    case TFileRemedy::None:
        return {};
    // chattr comes first because an immutable file refuses chown and chmod even from root. The
    // owner is changed before the modes, since 600 and u+rwx give access to the owner.
    case TFileRemedy::Permissions: {
        const std::string folder = FolderOf(file);
        return Format(
            "Let the user this program runs as (%s) read and write the file and its "
            "folder (a file system mounted read-only mounted for writing first), as root: "
            "chattr -i \"%s\" \"%s\"; chown %s \"%s\" \"%s\"; chmod 600 \"%s\"; chmod "
            "u+rwx \"%s\"; %s",
            user.c_str(), file.c_str(), folder.c_str(), user.c_str(), file.c_str(), folder.c_str(),
            file.c_str(), folder.c_str(), again);
    }
    case TFileRemedy::CloseOther:
        return Format("Another program has the file open (the engine's isql-fb, gbak or gfix, or "
                      "this program on another data folder): end it, %s",
                      again);
    case TFileRemedy::Disk:
        return Format("The disk failed or is full: free room on it or mend it, %s If the error "
                      "stays, put the last backup copy of the file in its place.",
                      again);
    // umask 077 has the backup created closed to others from its first byte. The && chain reaches
    // rm only after the restore and the chmod succeeded, so a failed restore leaves the .fbk in
    // place.
    case TFileRemedy::BackupRestore:
        // The backup holds every account's password hash: its owner's alone, and gone once the
        // file is restored.
        return Format(
            "With the program stopped, back the file up and restore it with the "
            "engine's tools, as the user this program runs as (%s): umask 077 && gbak "
            "-b -g -user %s \"%s\" \"%s.fbk\" && gbak -rep -user %s \"%s.fbk\" \"%s\" && "
            "chmod 600 \"%s\" && rm \"%s.fbk\" (the restore leaves the file open to the "
            "group, and the backup holds every account's password hash); where the backup "
            "fails, put the last backup copy of the file in its place; %s",
            user.c_str(), databaseUser.c_str(), file.c_str(), file.c_str(), databaseUser.c_str(),
            file.c_str(), file.c_str(), file.c_str(), file.c_str(), again);
    case TFileRemedy::Unlock:
        return Format("It was locked for a physical backup (nbackup -L): unlock it with nbackup "
                      "-user %s -UN \"%s\", %s",
                      databaseUser.c_str(), file.c_str(), again);
    case TFileRemedy::LocalDisk:
        return Format("Keep the file in a file system of a disk of this computer that locks "
                      "files for the program that opened them (ext4, XFS, Btrfs), in its place "
                      "while the program runs, or on a Firebird server ([Database] "
                      "DBPath=host:path in the configuration), %s",
                      again);
    case TFileRemedy::Decrypt:
        return Format("The program does not read an encrypted database file: decrypt it (ALTER "
                      "DATABASE DECRYPT in isql-fb) or keep it on a Firebird server ([Database] "
                      "DBPath=host:path in the configuration), %s",
                      again);
    }
    // The switch has no default, which lets a compiler warn of a remedy added without a text; a
    // value outside the listed ones ends here.
    return {};
}

std::string CannotTellKilledVersions(const std::string& file, const std::string& why,
                                     TFileRemedy remedy, const std::vector<std::string>& params)
{
    return Format("The record versions a killed program may have left in the database \"%s\" "
                  "can't be told: %s. %s",
                  file.c_str(), why.c_str(),
                  FileRemedyText(remedy, file, DatabaseUserOf(params)).c_str());
}

std::string CannotServeDatabase(const std::string& file, const std::string& why, TFileRemedy remedy,
                                const std::vector<std::string>& params)
{
    return Format("The program does not serve the database \"%s\": %s. %s", file.c_str(),
                  why.c_str(), FileRemedyText(remedy, file, DatabaseUserOf(params)).c_str());
}

// An error in opening the hold passes through as it is, while an EDatabaseError raised during the
// visits is wrapped with the backup and restore remedy. With no records found the engine is not
// opened at all.
TKilledVersionsRemoval RemoveKilledVersions(const std::string& file,
                                            const std::vector<std::string>& params,
                                            const std::function<void(const std::string&)>& note,
                                            const std::function<void()>& read)
{
    const auto started = std::chrono::steady_clock::now();
    TKilledVersionsRemoval removal;
    removal.Found = FindKilledRecords(file);
    // The notes go out before Done is looked at, so the log has the pointer pages' outcome even
    // where the exception below follows.
    for (const std::string& line : removal.Found.Notes)
        if (note)
            note(line);
    const std::string databaseUser = DatabaseUserOf(params);
    if (!removal.Found.Done)
        throw Exception(
            CannotTellKilledVersions(file, removal.Found.Why, removal.Found.Remedy, params));
    // Reached only when the read told everything, and also when it found no records. The engine
    // has not been opened by this function yet.
    if (read)
        read();
    // Grouped by relation number so that each table needs its name looked up once and one query
    // for all its records.
    std::map<uint16_t, std::vector<TKilledRecord>> byTable;
    for (const TKilledRecord& record : removal.Found.Records)
        byTable[record.Relation].push_back(record);
    const auto visitsBegan = std::chrono::steady_clock::now();
    // This stands when there is nothing to visit or another engine intruded; only finished visits
    // move the attachment number on.
    removal.Left = removal.Found.Stamp;
    if (!byTable.empty()) {
        // The reader itself takes every dead version out, none is left to a background thread
        // that the detach would stop. A file the engine can't open says so in the engine's words.
        TDatabaseHold hold(params, "GCPolicy=cooperative\n");
        // Asked while hold exists, since the answer concerns the file as this process has it open.
        // The throw lets go of the hold on its way out.
        if (!HeldAlone(file))
            throw Exception(
                CannotServeDatabase(file, kNotHeldAlone, TFileRemedy::LocalDisk, params));
        // The comparison starts from the attachment number the read saw. Any other engine since
        // then may have changed the pages, so the keys found are not used, and Took and Visits
        // stay zero on this return.
        if (hold.OthersSince(removal.Found.Stamp.Attachment) != 0) {
            removal.Intruded = true;
            return removal;
        }
        TDBConnection& connection = hold.Connection();
        try {
            connection.Transaction().Start();
            auto name = connection.NewQuery();
            // Views are left out because they store no records. TRIM takes off the padding of the
            // name's column before the name is put in quotes.
            name->SetSQL("SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE "
                         "RDB$RELATION_ID = :ID AND RDB$VIEW_BLR IS NULL");
            // The one name query serves every table, closed after each lookup before its parameter
            // is set again.
            for (auto& [relation, records] : byTable) {
                name->Param("ID").SetInt32(relation);
                name->Open();
                const std::string table = name->Eof() ? std::string() : name->Field(0).AsString();
                name->Close();
                if (table.empty())
                    continue;  // a page of a table gone: no read reaches it
                // The engine meets a dead version where it fetches the record by its key, and
                // takes it out there; in the pages' order, each page once from the disk.
                std::sort(records.begin(), records.end(),
                          [](const TKilledRecord& a, const TKilledRecord& b) {
                              return a.Page != b.Page ? a.Page < b.Page : a.Line < b.Line;
                          });
                // One query a table: the SQL stays the same and only the key changes from record
                // to record.
                auto visit = connection.NewQuery();
                visit->SetSQL("SELECT 1 FROM " + QuotedName(table) + " WHERE RDB$DB_KEY = :K");
                // Whether a row comes back doesn't matter, as a dead insert may leave none: the
                // fetch by key is what makes the engine look at the record's versions. Visited
                // therefore counts keys asked for, not versions removed.
                for (const TKilledRecord& record : records) {
                    visit->Param("K").SetBlob(RecordKey(removal.Found.PageSize, record));
                    visit->Open();
                    visit->Close();
                    ++removal.Visited;
                }
                // A table that is gone was skipped above and is not counted.
                ++removal.Tables;
            }
            // The name query goes before the connection it belongs to is released; each visit
            // query already ended with its turn of the loop.
            name.reset();
            connection.Transaction().Commit();
            // Taken before the release, while the hold still has its attachments.
            removal.Left.Attachment = hold.LastNumber();
            // The last detach writes the engine's cache out.
            hold.Release();
        } catch (const EDatabaseError& e) {
            // The engine's codes are carried over, so a caller can still tell errors apart by code
            // after the text has been rewritten.
            throw EDatabaseError(
                Format("The record versions a killed program left in the database \"%s\" can't "
                       "be removed: %s. %s",
                       connection.DatabaseName().c_str(), e.what(),
                       FileRemedyText(TFileRemedy::BackupRestore, file, databaseUser).c_str()),
                e.Codes());
        }
    }
    // Visits leaves out the read and the callback but includes opening and releasing the hold.
    // With 2000 ms of reading, 100 in the callback and 300 for the engine, Took is 2400 and Visits
    // 300.
    const auto ended = std::chrono::steady_clock::now();
    removal.Visits = std::chrono::duration_cast<std::chrono::milliseconds>(ended - visitsBegan);
    removal.Took = std::chrono::duration_cast<std::chrono::milliseconds>(ended - started);
    return removal;
}

// Leaves a database file as a kill leaves it amid work: in a child process one transaction
// stores rows with blobs (enough of them that the table gets new pages for the blobs), another
// stores a row beside them and commits, and the process kills itself with the first still
// running. The committed row's page goes to the disk with the dying rows on it, naming blobs on
// pages that no pointer page of the file names yet. The killed-versions tests run it on a file
// with the table KILLED_ROWS (ID INTEGER, B BLOB): the dying rows are numbered from the first
// number given (1 unless told), the committed one just below. With -hold it only keeps the file
// open, as a session of the engine's tool does, until its input ends. Its engine runs as the
// machine's configuration says, as the engine's tools do.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "tech/core/ProcessUtils.h"
#include "tech/db/DBDatabase.h"
#include "tech/db/DBQuery.h"

namespace {

[[noreturn]] void StoreAndDie(const std::string& file, int rows, int first)
{
    TDBDatabase dyingDb, committingDb;
    for (TDBDatabase* db : {&dyingDb, &committingDb}) {
        db->SetDatabaseName(file);
        db->SetUserName("OXEL");
        db->Connect();
    }
    TDBTransaction dying(dyingDb);
    dying.Start();
    TDBQuery insert(dyingDb, dying);
    insert.SetSQL("INSERT INTO KILLED_ROWS (ID, B) VALUES (:ID, :B)");
    for (int i = first; i < first + rows; ++i) {
        insert.Param("ID").SetInt32(i);
        insert.Param("B").SetBlob("dying " + std::to_string(i) + std::string(300, '.'));
        insert.ExecSQL();
    }
    TDBTransaction committing(committingDb);
    committing.Start();
    committing.ExecuteImmediate("INSERT INTO KILLED_ROWS (ID) VALUES (" +
                                std::to_string(first - 1) + ")");
    committing.Commit();
    ::raise(SIGKILL);
    std::abort();
}

// Attached to the file, then made marker, until the input ends.
int Hold(const std::string& file, const std::string& marker)
{
    TDBDatabase db;
    db.SetDatabaseName(file);
    db.SetUserName("OXEL");
    db.Connect();
    if (std::FILE* made = std::fopen(marker.c_str(), "w"))
        std::fclose(made);
    while (std::fgetc(stdin) != EOF) {}
    db.Disconnect();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    InitLinkedModules();
    UseMachineServerMode();
    if (argc == 4 && std::string(argv[1]) == "-hold") {
        try {
            return Hold(argv[2], argv[3]);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
            return 1;
        }
    }
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr,
                     "Usage: %s <database file> <rows> [<first row's number>]\n"
                     "       %s -hold <database file> <marker file>\n",
                     argv[0], argv[0]);
        return 2;
    }
    // The engine is loaded in the child alone, which dies with it.
    const pid_t child = ::fork();
    if (child == 0) {
        try {
            StoreAndDie(argv[1], std::atoi(argv[2]), argc == 4 ? std::atoi(argv[3]) : 1);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
            ::_exit(1);
        }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? 0 : 1;
}

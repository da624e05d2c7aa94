// Shows the engine leaving its header behind its inventory: one connection commits a row while
// another runs read-only read-committed transactions (a logon's) back to back, and the process
// kills itself as soon as the commit returns. Run it with the page writes slowed down as on a
// disk that other work keeps busy (strace -f -o /dev/null -e trace=pwrite64
// -e inject=pwrite64:delay_exit=100000 tech_db_header_lag <a copy of a database>). A child
// process does that work and dies; the program prints what the file's pages say after it.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>

#include "tech/core/FileUtils.h"
#include "tech/core/ProcessUtils.h"
#include "tech/db/DBDatabase.h"
#include "tech/db/DBHeaderCheck.h"

namespace {

[[noreturn]] void CommitAmidLogonsAndDie(const std::string& file)
{
    TDBDatabase writerDb, readerDb;
    for (TDBDatabase* db : {&writerDb, &readerDb}) {
        db->SetDatabaseName(file);
        db->SetUserName("OXEL");
        db->Connect();
    }
    {
        TDBTransaction t(writerDb);
        t.Start();
        t.ExecuteImmediate("CREATE TABLE HEADER_LAG_ROWS (ID INTEGER)");
        t.Commit();
    }
    std::atomic<long> logons{0};
    std::thread([&] {
        TDBTransactionOptions logon;
        logon.isolation = TDBIsolation::ReadCommitted;
        logon.readOnly = true;
        for (;;) {
            TDBTransaction t(readerDb, logon);
            t.Start();
            t.Commit();
            ++logons;
        }
    }).detach();
    TDBTransaction writer(writerDb);
    writer.Start();
    writer.ExecuteImmediate("INSERT INTO HEADER_LAG_ROWS (ID) VALUES (1)");
    const long before = logons;
    writer.Commit();
    std::fprintf(stderr, "%ld logons during the commit\n", logons - before);
    ::raise(SIGKILL);
    std::abort();
}

}  // namespace

int main(int argc, char** argv)
{
    InitLinkedModules();
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s <database file>\n", argv[0]);
        return 2;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        try {
            CommitAmidLogonsAndDie(argv[1]);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
            ::_exit(1);
        }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFSIGNALED(status))
        return 1;
    const std::optional<TTransactionMarks> marks =
        ReadTransactionMarks(ReadFileAtMost(argv[1], int64_t{1} << 32, "The file is too large."));
    if (!marks) {
        std::fprintf(stderr, "%s: no database of the engine's structure 12\n", argv[1]);
        return 1;
    }
    std::printf("%s%s\n", marks->Text().c_str(),
                marks->HeaderBehind() ? ": the header is behind" : "");
    return marks->HeaderBehind() ? 3 : 0;
}

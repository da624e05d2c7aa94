#pragma once
// This process's engine holding a local database file against every other engine, and the
// engine's sweep of it. While one attachment of the engine has the file open, the engine keeps
// it locked (it runs in Super mode, whatever the machine's configuration says): no engine of
// another process opens it (its attach fails with an I/O error of the lock), which HeldAlone
// proves. What happened to the file before is told by the engine's numbering of attachments:
// every engine that opens the file numbers its attachments, its own threads' first, past the
// number its header names, and writes that number with the header before a transaction of its
// writes a row; the last one it gave is in the header once it lets go of the file.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class TDBConnection;

class TDatabaseHold {
public:
    // Attaches to the local database of the [Database] lines params (the first attachment of
    // this process opens the file, with engineConfig); raises the engine's error.
    explicit TDatabaseHold(const std::vector<std::string>& params,
                           const std::string& engineConfig = {});
    // Detaches: with no other attachment of this process open, the engine lets go of the file.
    ~TDatabaseHold();
    TDatabaseHold(const TDatabaseHold&) = delete;
    TDatabaseHold& operator=(const TDatabaseHold&) = delete;

    // How many attachment numbers past since (the header's number as read while no engine held
    // the file) the engine found given before it opened the file: 0 when no other engine opened
    // it in between and wrote anything. One whose header went back counts as one.
    uint64_t OthersSince(uint64_t since);
    // The number of an attachment made now and let go: once this process's attachments (this
    // one last) have let go, the header names it, unless another engine opened the file since.
    uint64_t LastNumber();
    TDBConnection& Connection() { return *connection_; }
    // Detaches now, raising the engine's error (a last detach writes the engine's cache out).
    void Release();

private:
    std::vector<std::string> params_;
    std::unique_ptr<TDBConnection> connection_;
};

// Whether an engine holds the local file so that no engine of another process can open it: the
// engine in Super mode keeps a file it has open locked against every other open's lock, while
// under Classic or SuperClassic it lets others share it (tech/db/DBEngineRoot.h). False too
// where nothing has it open, or its lock can't be tried.
bool HeldAlone(const std::string& file);
// Why the start does not serve a file its engine does not hold alone.
inline constexpr char kNotHeldAlone[] =
    "this program's database engine does not hold it alone: the lock it keeps on the file lets "
    "another program's engine open it beside it";

// The engine's sweep of a local database in a thread of its own, on an attachment of this
// process: it takes out the record versions of transactions that ended without a commit and
// then moves the header's oldest interesting transaction past them, so that no reader of the
// file need look at them again. Only on a file whose killed engine's record versions were taken
// out (tech/db/DBKilledVersions.h): the sweep passes pages its pointer pages mark swept, which a
// killed engine may have left marked so over its rows.
class TDatabaseSweep {
public:
    // Starts it. done gets, from the sweep's thread, "" once it finished, else why not (the
    // engine's words, or that it was stopped).
    TDatabaseSweep(const std::vector<std::string>& params,
                   std::function<void(const std::string& outcome)> done);
    // Stops it (the engine cuts its attachment short) and waits for its thread.
    ~TDatabaseSweep();
    TDatabaseSweep(const TDatabaseSweep&) = delete;
    TDatabaseSweep& operator=(const TDatabaseSweep&) = delete;

private:
    std::vector<std::string> params_;
    std::string name_;  // the attachment's process name, by which the stop finds it
    std::atomic<bool> stopping_{false}, finished_{false};
    std::thread thread_;
};

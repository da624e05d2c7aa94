#include "tech/db/DBHold.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

#include "tech/core/Exceptions.h"
#include "tech/core/Utf8.h"
#include "tech/db/DBConnection.h"

namespace {

// Read-only read committed: it numbers no transaction in the header and waits for nothing.
constexpr TDBTransactionOptions kLook{TDBIsolation::ReadCommitted, false, true, 0};

std::atomic<unsigned> sweepsMade{0};

// The [Database] lines as the engine's own bookkeeping is reached: only the database's owner and
// SYSDBA see every attachment in the monitoring tables, and only they sweep or stop another's.
// The engine in this process takes any name for a local file, whose access is the system's.
std::vector<std::string> AsEngineAdministrator(const std::vector<std::string>& params)
{
    std::vector<std::string> lines;
    for (const std::string& line : params) {
        const std::string name = line.substr(0, line.find('='));
        if (!AnsiSameText(name, "DBUserName") && !AnsiSameText(name, "DBPassword"))
            lines.push_back(line);
    }
    lines.push_back("DBUserName=SYSDBA");
    return lines;
}

}  // namespace

TDatabaseHold::TDatabaseHold(const std::vector<std::string>& params,
                             const std::string& engineConfig)
    : params_(AsEngineAdministrator(params)),
      connection_(std::make_unique<TDBConnection>(nullptr, "", params_, false, kLook))
{
    connection_->Database().SetEngineConfig(engineConfig);
    connection_->Open();
}

TDatabaseHold::~TDatabaseHold() = default;

void TDatabaseHold::Release()
{
    connection_->Database().Disconnect();
}

uint64_t TDatabaseHold::OthersSince(uint64_t since)
{
    // The engine's first attachment as it opened the file (its cache writer's) stays open as long
    // as the file does; any number between it and since went to another engine.
    TDBTransaction& transaction = connection_->Transaction();
    transaction.Start();
    auto query = connection_->NewQuery();
    query->SetSQL("SELECT MIN(MON$ATTACHMENT_ID) FROM MON$ATTACHMENTS");
    query->Open();
    const auto first = static_cast<uint64_t>(query->Field(0).AsInt64());
    query.reset();
    transaction.Commit();
    return first > since ? first - since - 1 : 1;
}

uint64_t TDatabaseHold::LastNumber()
{
    TDBConnection fresh(nullptr, "", params_, false, kLook);
    fresh.Open();
    fresh.Transaction().Start();
    auto query = fresh.NewQuery();
    query->SetSQL("SELECT CURRENT_CONNECTION FROM RDB$DATABASE");
    query->Open();
    const auto number = static_cast<uint64_t>(query->Field(0).AsInt64());
    query.reset();
    fresh.Transaction().Commit();
    fresh.Database().Disconnect();
    return number;
}

bool HeldAlone(const std::string& file)
{
    // A description of its own: the engine's lock is on another, and conflicts with this one's.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool refused = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return refused;
}

TDatabaseSweep::TDatabaseSweep(const std::vector<std::string>& params,
                               std::function<void(const std::string&)> done)
    : params_(AsEngineAdministrator(params)),
      name_(Format("oxel sweep %d.%u", static_cast<int>(::getpid()), ++sweepsMade))
{
    thread_ = std::thread([this, done = std::move(done)] {
        std::string outcome;
        try {
            TDBConnection sweep(nullptr, "", params_, false, kLook);
            sweep.Database().SetProcessName(name_);
            sweep.Database().SetSweepOnConnect(true);
            if (stopping_)
                outcome = "stopped before it began";
            else
                sweep.Database().Connect();
            sweep.Database().Disconnect();
        } catch (const std::exception& e) {
            outcome = stopping_ ? std::string("stopped before it was done") : e.what();
        }
        finished_ = true;
        if (done)
            done(outcome);
    });
}

TDatabaseSweep::~TDatabaseSweep()
{
    stopping_ = true;
    // The engine cuts an attachment short that its monitoring tables lose; the sweep's may not
    // be there yet when the first look comes.
    try {
        std::unique_ptr<TDBConnection> stop;
        while (!finished_) {
            if (!stop) {
                stop = std::make_unique<TDBConnection>(nullptr, "", params_, false);
                stop->Open();
            }
            stop->Transaction().Start();
            auto query = stop->NewQuery();
            query->SetSQL("DELETE FROM MON$ATTACHMENTS WHERE MON$REMOTE_PROCESS = :NAME");
            query->Param("NAME").SetString(name_);
            query->ExecSQL();
            query.reset();
            stop->Transaction().Commit();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    } catch (const std::exception&) {
        // Nothing reaches the engine: the sweep runs to its end.
    }
    thread_.join();
}

#include "tech/db/FbApi.h"

#include "tech/core/PrivateFolder.h"
#include "tech/db/DBEngineRoot.h"
#include "tech/db/DBError.h"

#include <ibase.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fbapi {
namespace {

// The embedded engine keeps its lock files in FIREBIRD_LOCK, by default /tmp/firebird, which
// belongs to whoever used it first. Unless the caller chose a folder, each user gets his own.
// Returns the folder.
std::string PrepareEnvironment()
{
    const char* given = std::getenv("FIREBIRD_LOCK");
    if (given && *given)
        return given;
    std::vector<std::string> candidates;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/')
        candidates.push_back(std::string(runtime) + "/firebird");
    candidates.push_back(Format("/tmp/firebird-%u", static_cast<unsigned>(geteuid())));
    std::string error;
    for (const std::string& path : candidates) {
        if (ForcePrivateFolder(path, "database lock folder", error)) {
            setenv("FIREBIRD_LOCK", path.c_str(), 0);
            return path;
        }
    }
    throw EDatabaseError(error);
}

struct TClient {
    Firebird::IMaster* master = nullptr;
    Firebird::IProvider* provider = nullptr;
    Firebird::IUtil* util = nullptr;
};

std::atomic<bool> clientMade{false};
std::atomic<bool> machineServerMode{false};

// The library reads the root of its configuration from FIREBIRD once, when first asked for it:
// the program's root is named only for that moment, and the programs this process starts (an
// operator's tools among them) see the machine's.
Firebird::IMaster* MasterOfEngineRoot(const std::string& lockFolder)
{
    if (machineServerMode)
        return Firebird::fb_get_master_interface();
    const std::string root = MakeEngineRoot(MachineEngineRoot(), lockFolder);
    const char* given = std::getenv("FIREBIRD");
    const bool named = given != nullptr;
    const std::string machine = named ? given : "";
    setenv("FIREBIRD", root.c_str(), 1);
    Firebird::IMaster* master = Firebird::fb_get_master_interface();
    master->getConfigManager()->getRootDirectory();
    if (named)
        setenv("FIREBIRD", machine.c_str(), 1);
    else
        unsetenv("FIREBIRD");
    return master;
}

// On SIGINT or SIGTERM the library starts a shutdown of its own on a thread of its own, which
// races the program's orderly stop and its exit; the program stops the library itself.
int RefuseSignalShutdown(const int reason, const int /*mask*/, void* /*arg*/)
{
    return reason == fb_shutrsn_signal ? 1 : 0;
}

TClient& Client()
{
    // Built once; never torn down, so that connections freed late in the process still work.
    static TClient* client = [] {
        Firebird::IMaster* master = MasterOfEngineRoot(PrepareEnvironment());
        auto* c = new TClient;
        c->master = master;
        c->provider = c->master->getDispatcher();
        c->util = c->master->getUtilInterface();
        ISC_STATUS_ARRAY status{};
        fb_shutdown_callback(status, RefuseSignalShutdown, fb_shut_confirmation, nullptr);
        clientMade = true;
        return c;
    }();
    return *client;
}

}  // namespace

Firebird::IMaster* Master()
{
    return Client().master;
}
Firebird::IProvider* Provider()
{
    return Client().provider;
}
Firebird::IUtil* Util()
{
    return Client().util;
}

bool Loaded()
{
    return clientMade;
}

bool KeepMachineServerMode()
{
    if (Loaded())
        return false;
    machineServerMode = true;
    return true;
}

void Shutdown()
{
    if (!clientMade)
        return;
    TStatus status;
    Provider()->shutdown(&status, 0, fb_shutrsn_app_stopped);
}

std::mutex& ConnectLock()
{
    static std::mutex lock;
    return lock;
}

std::string WithoutSecret(std::string text, const std::string& secret)
{
    if (secret.empty())
        return text;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
        text.replace(at, secret.size(), "***");
    return text;
}

void Raise(Firebird::IStatus* status, const std::string* database)
{
    std::vector<int64_t> codes;
    for (const intptr_t* p = status->getErrors(); *p != isc_arg_end;) {
        const intptr_t kind = *p++;
        const intptr_t value = *p++;
        if (kind == isc_arg_gds)
            codes.push_back(value);
        else if (kind == isc_arg_cstring)
            ++p;  // length and pointer
    }
    // A lost connection reads the same whatever the network layer said about it.
    if (EDatabaseError lost("", codes); lost.ConnectionLost())
        throw EDatabaseError("The connection to the database was lost.", std::move(codes));
    char buffer[2048];
    const unsigned n = Util()->formatStatus(buffer, sizeof buffer, status);
    std::string message(buffer, n < sizeof buffer ? n : sizeof buffer - 1);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    if (message.empty())
        message = Format("Database error %lld.", codes.empty() ? 0LL : (long long)codes.front());
    EDatabaseError error(std::move(message), std::move(codes));
    if (database && error.Damaged())
        throw EDatabaseError(DamagedDatabaseError(*database, error.Message()).Message(),
                             error.Codes());
    throw error;
}

namespace {
constexpr int64_t kIscDateOffset = 15018;  // 1899-12-30 as a day number since 1858-11-17
constexpr int64_t kTicksPerDay = 864000000;
}  // namespace

void DateTimeToIsc(double value, ISC_DATE& date, ISC_TIME& time)
{
    if (!std::isfinite(value) || std::fabs(value) > 3.0e6)
        throw EDatabaseError(Format("Invalid date and time value %g.", value));
    // As in TDateTime, a negative value counts its day backwards but its time forwards.
    const double whole = std::trunc(value);
    int64_t day = static_cast<int64_t>(whole);
    int64_t ticks = std::llround(std::fabs(value - whole) * kTicksPerDay);
    if (ticks >= kTicksPerDay) {
        ticks -= kTicksPerDay;
        ++day;
    }
    date = static_cast<ISC_DATE>(day + kIscDateOffset);
    time = static_cast<ISC_TIME>(ticks);
}

double IscToDateTime(ISC_DATE date, ISC_TIME time)
{
    const int64_t day = static_cast<int64_t>(date) - kIscDateOffset;
    const double fraction = static_cast<double>(time % kTicksPerDay) / kTicksPerDay;
    return day >= 0 ? static_cast<double>(day) + fraction : static_cast<double>(day) - fraction;
}

TStatus::TStatus() : status_(Master()->getStatus()), wrapper_(status_) {}

TStatus::~TStatus()
{
    status_->dispose();
}

bool TStatus::Failed() const
{
    return (wrapper_.getState() & Firebird::IStatus::STATE_ERRORS) != 0;
}

void TStatus::Check()
{
    if (Failed())
        Raise(&wrapper_, database_);
}

TXpb::TXpb(unsigned kind) : builder_(Util()->getXpbBuilder(&status_, kind, nullptr, 0))
{
    status_.Check();
}

TXpb::~TXpb()
{
    builder_->dispose();
}

void TXpb::Tag(unsigned char tag)
{
    builder_->insertTag(&status_, tag);
    status_.Check();
}

void TXpb::Int(unsigned char tag, int value)
{
    builder_->insertInt(&status_, tag, value);
    status_.Check();
}

void TXpb::String(unsigned char tag, const std::string& value)
{
    builder_->insertBytes(&status_, tag, value.data(), static_cast<unsigned>(value.size()));
    status_.Check();
}

unsigned TXpb::Length()
{
    const unsigned n = builder_->getBufferLength(&status_);
    status_.Check();
    return n;
}

const unsigned char* TXpb::Buffer()
{
    const unsigned char* p = builder_->getBuffer(&status_);
    status_.Check();
    return p;
}

}  // namespace fbapi

#pragma once
// Start-up and shutdown of the program around its in-process server: the data folder's lock,
// the run indicator, the database made from the template on first use, the server, and a
// wait until the program is told to stop.

#include <csignal>
#include <functional>
#include <string>
#include <vector>

class TEvent;
class TServer;

struct THostOptions {
    // The program's arguments without its name.
    std::vector<std::string> CommandLine;
    // Empty: the file beside the program named after it with ".ini" when it exists, else the
    // one of that name in the per-user data folder, written with the defaults when missing.
    std::string ConfigFileName;
    // Ends the run when signalled; null: SIGINT or SIGTERM end it.
    TEvent* StopEvent = nullptr;
    // Called once the server runs (tests talk to it from here).
    std::function<void(TServer&)> OnStarted;
    // Where texts for the user go; standard error when empty.
    std::function<void(const std::string&)> Report;
};

// While it exists, SIGINT and SIGTERM set the event (one instance at a time); the previous
// handlers come back when it goes.
class TStopSignals {
public:
    explicit TStopSignals(TEvent& event);
    ~TStopSignals();
    TStopSignals(const TStopSignals&) = delete;
    TStopSignals& operator=(const TStopSignals&) = delete;

private:
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
};

// Runs the program's server until it is told to stop; returns the exit code: 0 after a
// normal run, 1 when another process holds the data folder or the start failed. It first
// names the configuration file (or where it was looked for) and the data folder; a
// configuration that cannot be read or has lines that make no sense stops the start. A
// configuration without the TCP receiver's key gets one as the setup step makes it.
int RunServerHost(const THostOptions& options);

// The setup step of the run command: the configuration file as for a run (written with the
// defaults when missing) gets a new private key for the TCP receiver when it has none, and is
// closed to other users when they may reach it. Returns 0, or 1 after reporting what failed.
int RunServerSetup(const THostOptions& options);

// The configuration file as THostOptions describes it.
std::string ResolveConfigFile(const std::string& given);

// The run indicator and the first-run database, each a step of the start-up.
inline constexpr char kRunIndicatorFileName[] = ".run";
inline constexpr char kUncleanEndWarning[] =
    "В прошлый раз работа программы была завершена некорректно. Рекомендуется избегать этого "
    "из-за опасности повреждения базы данных.";
// Copies the template beside the program to the default database when that is missing.
void EnsureDatabaseFromTemplate(const std::string& templateFile);

#pragma once
// Start-up and shutdown of the program around its in-process server: the data folder's lock,
// the run indicator, the database made from the template on first use, the server, and a
// wait until the program is told to stop.

#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/DatabaseStart.h"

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
    // The database engine's shared files go into the data folder (THostSession::
    // KeepEngineLocks); for the program's own process, whose engine is not loaded yet.
    bool EngineLocksInDataFolder = false;
};

// While it exists, SIGINT, SIGTERM and SIGHUP (the terminal went away) set the event (one
// instance at a time); the previous handlers come back when it goes.
class TStopSignals {
public:
    explicit TStopSignals(TEvent& event);
    ~TStopSignals();
    TStopSignals(const TStopSignals&) = delete;
    TStopSignals& operator=(const TStopSignals&) = delete;

private:
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
    struct sigaction oldHup_ {};
};

using TReportFunc = std::function<void(const std::string&)>;

// The steps of the start-up that the server-only program and the program with windows share,
// and their undoing. EndRun undoes them in the shutdown's order; running it again finds
// nothing left to do.
class THostSession {
public:
    // Prepares the process (InitializeEnvironment), names the configuration file
    // (ResolveConfigFile), checks it and installs its datastore. A configuration that cannot be
    // read or has lines that make no sense raises.
    explicit THostSession(const std::string& configFileName);
    // EndRun(false), then the datastore is uninstalled.
    ~THostSession();
    THostSession(const THostSession&) = delete;
    THostSession& operator=(const THostSession&) = delete;

    const std::string& ConfigFile() const { return configFile_; }
    bool ConfigFound() const { return configFound_; }
    const std::string& Location() const { return location_; }
    // Whether the configuration runs a subsystem that peers reach (ServesPeers): a
    // workstation's serves nobody, keeps no database and makes no key.
    bool ServesPeers() const { return servesPeers_; }
    // "Настройки из файла ..." or "Файл настроек ... не найден ...".
    std::string ConfigurationText() const;

    // Takes the data folder's lock; false while another process holds it.
    bool Lock();
    // Once locked: whether an earlier run left its run indicator behind.
    bool UncleanEndNoticed() const { return uncleanEnd_; }
    // Once locked: the database engine keeps its shared files in the data folder
    // (kEngineLockFolderName), so that a kill of this process stalls no other program of the
    // user. Nothing changes when the engine is loaded already.
    void KeepEngineLocks();
    // Makes the run indicator afresh; a clean end of this session deletes it again, and so does
    // a failed one unless an earlier run had left it (UncleanEndNoticed).
    void MarkRunning();
    // The database from the template beside the program when it is missing, and the TCP
    // receiver's key when the configuration has none; nothing on a workstation. A local database
    // is taken into this process's engine's hold, read first for what a killed engine may have
    // left wherever nothing proves the file untouched since this program last let go of it
    // (TDatabaseStart, server/DatabaseStart.h): the lines go to the report and to the server's
    // log as they come, and a start that cannot go on ends with its cause and what to do.
    void PrepareData(const TReportFunc& report);
    // The engine lets go of the local database, which something is about to replace (the
    // rebuild), and takes hold of it again as PrepareData does.
    void LetGoOfDatabase();
    void HoldDatabase(const TReportFunc& report);
    // The server on this configuration; a failure raises kServerInitError + reason. Once it
    // runs, the engine's sweep of a database whose killed engine's rows this start took out
    // goes on beside it, writing to its log: ServerStopping stops it before the server goes.
    std::unique_ptr<TServer> CreateServer(const std::vector<std::string>& commandLine);
    void ServerStopping();
    // Lets go of the local database, keeping its stamp on proof when the run ended cleanly once
    // its data was prepared, deletes the run indicator this session made when the run ended
    // cleanly (the server stopped as told, or the user gave the start up) or no earlier run had
    // left one, then unlocks the data folder.
    void EndRun(bool clean);

private:
    void HoldDatabase(const TReportFunc& report, bool unclean);

    std::string configFile_;
    bool configFound_ = false;
    bool servesPeers_ = false;
    std::string location_;
    bool locked_ = false;
    bool uncleanEnd_ = false;
    bool markedRunning_ = false;
    std::unique_ptr<TDatabaseStart> database_;  // once prepared: the local database
    std::vector<std::string> startNotes_;       // for the server's log
};

// Runs the program's server until it is told to stop; returns the exit code: 0 after a
// normal run, 1 when another process holds the data folder or the start failed. It first
// names the configuration file (or where it was looked for) and the data folder; a
// configuration that cannot be read or has lines that make no sense stops the start. A
// configuration without the TCP receiver's key gets one as the setup step makes it.
int RunServerHost(const THostOptions& options);

// The setup step of the run command: the configuration file as for a run (written with the
// defaults when missing) gets a new private key for the TCP receiver when it has none, and is
// closed to other users when they may reach it; a new file is reported as a server's, with the
// way to make it a workstation's. A configuration that serves no peers (a workstation's) gets
// no key and keeps none: the setup says which server it works with. "-workstation=a.b.c.d:port"
// with "-key=N,E", as the server's setup prints them, make the file a workstation's of that
// server (a new one a workstation's from the start); "-port=N" sets a server's port. Every
// argument is checked before anything is written: one the setup does not know, or a bad
// value, leaves the file as it was. Returns 0, or 1 after reporting what failed.
int RunServerSetup(const THostOptions& options);

// The README's run command: it installs, builds, runs the setup with the setup's switches it
// is given and starts the program; a server's setup prints it for its workstations.
inline constexpr char kRunCommand[] = "bash scripts/run.sh";

// The addresses a workstation may reach this machine by, from its interfaces' (in the order
// of GetLocalIPAddresses): every one that is not a loopback address, else 127.0.0.1.
std::vector<std::string> WorkstationServerAddresses(const std::vector<uint32_t>& localAddresses);

// What every setup run of a server tells a new site: the first logon's account, where
// teachers' accounts go, the run command that sets up a workstation of this server (the
// server's address and port, its public key) and, for doing it by hand, the lines of a
// workstation's configuration, with every candidate address when the machine has several.
void ReportFirstSteps(const std::string& configFile, const TReportFunc& report,
                      const std::vector<uint32_t>& localAddresses);

// What the setup of a workstation says: its configuration file, the server it works with,
// and where the lines it lacks come from.
void ReportWorkstationSetup(const std::string& configFile, const TReportFunc& report);

// The configuration file as THostOptions describes it.
std::string ResolveConfigFile(const std::string& given);
// Its name, without writing it: the given one, else the program's (FindProgramConfigFile).
std::string ConfigFileNameFor(const std::string& given);

// How the report of a server that failed to start begins.
inline constexpr char kServerInitError[] = "Server init error: ";
// The run indicator and the first-run database, each a step of the start-up.
inline constexpr char kRunIndicatorFileName[] = ".run";
inline constexpr char kEngineLockFolderName[] = ".engine-locks";
inline constexpr char kUncleanEndWarning[] =
    "В прошлый раз работа программы была завершена некорректно. Рекомендуется избегать этого "
    "из-за опасности повреждения базы данных.";
// Copies the template beside the program to the default database when that is missing.
void EnsureDatabaseFromTemplate(const std::string& templateFile);

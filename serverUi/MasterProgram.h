#pragma once
// The main program's start-up and shutdown: the program with windows (the main window, the
// shell that logs the user on, the in-process server) or, without a display or with
// "-server", the server alone. The data folder's lock, the run indicator, the database from
// the template and its maintenance (a server's: a workstation keeps no database), and the
// shutdown in its fixed order, when the main window closes, when the session ends (SIGINT,
// SIGTERM, SIGHUP) and once more after the message loop.

#include <QObject>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "serverUi/DatabaseMaintenanceUi.h"

class QSocketNotifier;
class TEvent;
class THostSession;
class TInstanceChannel;
class TMainForm;
class TServer;
class TStopSignals;
class ToxMainForm;

// The program's entry after InitLinkedModules: "-setup", the server alone or the program
// with windows. Returns the exit code.
int RunMasterProgram(int argc, char** argv);

// Whether the program runs as a server only: "-server" asks for it, and so does a session
// without a display (neither DISPLAY nor WAYLAND_DISPLAY, and no QT_QPA_PLATFORM). getEnv
// reads the environment.
bool ServerOnlyWanted(const std::vector<std::string>& commandLine,
                      const std::function<const char*(const char*)>& getEnv);

struct TMasterOptions {
    // The program's arguments without its name.
    std::vector<std::string> CommandLine;
    // Empty: the program's configuration file (ResolveConfigFile).
    std::string ConfigFileName;
    // Empty: the database library's services.
    TServicesFactory Services;
    // SIGINT, SIGTERM and SIGHUP end the session while the program runs.
    bool HandleSignals = true;
    // As THostOptions::EngineLocksInDataFolder.
    bool EngineLocksInDataFolder = false;
};

// The program with windows. Main thread only; one at a time; the application object exists.
class TMasterProgram : public QObject {
    Q_OBJECT

public:
    explicit TMasterProgram(TMasterOptions options);
    // Shutdown(true).
    ~TMasterProgram() override;

    // The start-up, then the message loop; the shutdown with the main window follows whatever
    // happened, and only then is an error shown (a silent abort shows nothing). Returns the
    // exit code: 0, or 1 after an error.
    int MainRoutine();

    // The start-up's steps in order; raises what stops it (EAbort: silently, as after handing
    // over to the program already running on the data folder).
    void StartUp();
    // Shows the main window and runs the message loop; its exit code.
    int Run();
    // Releases in order: the instance channel, the shell form (it logs off), the main window
    // (with freeMainForm), the server, the run indicator this run made unless its start or run
    // failed, the lock. A second call finds nothing left to do.
    void Shutdown(bool freeMainForm);

    TServer* Server() const { return server_.get(); }
    TMainForm* MainWindow() const { return mainForm_; }
    ToxMainForm* Shell() const { return shellForm_.get(); }
    THostSession* Session() const { return session_.get(); }
    // Whether a second start handed over to this program.
    int HandOvers() const { return handOvers_; }

private:
    void StartUpSteps();
    void BringForward();
    void CatchSignals();
    void StopBySignal();
    // A stop asked for during the start-up ends it silently.
    void CheckStop() const;

    TMasterOptions options_;
    std::unique_ptr<THostSession> session_;
    std::unique_ptr<TServer> server_;
    TMainForm* mainForm_ = nullptr;
    std::unique_ptr<ToxMainForm> shellForm_;
    std::unique_ptr<TInstanceChannel> channel_;
    std::unique_ptr<TEvent> stopEvent_;
    std::unique_ptr<TStopSignals> signals_;
    QSocketNotifier* stopNotifier_ = nullptr;
    bool stopRequested_ = false;
    bool failed_ = false;  // an error other than giving up ended the start or the run
    int mainLoopLevel_ = 0;
    int handOvers_ = 0;
};

// The application's title while nobody is logged on.
inline constexpr char kMasterTitle[] = "Оксел";

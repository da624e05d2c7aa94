#include "serverUi/MasterProgram.h"

#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "kernel/Datastore.h"
#include "mod/oxelResults/ReportExport.h"
#include "mod/oxelShell/ShellForm.h"
#include "mod/quarShell/MainForm.h"
#include "server/Host.h"
#include "server/Server.h"
#include "serverUi/InstanceChannel.h"
#include "tech/core/Event.h"
#include "tech/core/Exceptions.h"
#include "tech/db/DBDatabase.h"
#include "tech/ui/CommandGuard.h"
#include "tech/ui/DialogSeams.h"
#include "tech/ui/SystemUi.h"

namespace {

constexpr int kHandOverTimeoutMs = 3000;
// How often a stop waits for a modal window to close.
constexpr int kStopRetryMs = 20;

void ReportToStandardError(const std::string& text)
{
    std::fprintf(stderr, "%s\n", text.c_str());
}

bool Empty(const char* value)
{
    return value == nullptr || *value == '\0';
}

}  // namespace

bool ServerOnlyWanted(const std::vector<std::string>& commandLine,
                      const std::function<const char*(const char*)>& getEnv)
{
    return FindCmdLineSwitch(commandLine, "server") ||
           (Empty(getEnv("DISPLAY")) && Empty(getEnv("WAYLAND_DISPLAY")) &&
            Empty(getEnv("QT_QPA_PLATFORM")));
}

int RunMasterProgram(int argc, char** argv)
{
    THostOptions host;
    host.CommandLine.assign(argv + 1, argv + argc);
    host.EngineLocksInDataFolder = true;
    // "-reportleaks" needs nothing here: the leak sanitizer's builds report at exit.
    if (FindCmdLineSwitch(host.CommandLine, "setup"))
        return RunServerSetup(host);
    int code = 0;
    if (ServerOnlyWanted(host.CommandLine, [](const char* name) { return std::getenv(name); })) {
        ReportToStandardError("Программа работает только как сервер, без окон (нет дисплея или "
                              "указан ключ -server).");
        code = RunServerHost(host);
    } else {
        TApplication application(argc, argv);
        PrepareApplicationUi();
        TMasterOptions options;
        options.CommandLine = host.CommandLine;
        options.EngineLocksInDataFolder = true;
        TMasterProgram program(std::move(options));
        code = program.MainRoutine();
    }
    ShutdownDatabaseClient();
    return code;
}

TMasterProgram::TMasterProgram(TMasterOptions options) : options_(std::move(options)) {}

TMasterProgram::~TMasterProgram()
{
    Shutdown(true);
    delete stopNotifier_;
    stopNotifier_ = nullptr;
    signals_.reset();
    stopEvent_.reset();
    session_.reset();
}

int TMasterProgram::MainRoutine()
{
    int code = 0;
    std::exception_ptr error;
    try {
        StartUp();
        code = Run();
    } catch (const EAbort&) {
        // silent
    } catch (...) {
        error = std::current_exception();
        failed_ = true;
    }
    Shutdown(true);
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            ShowException(e);
            code = 1;
        }
    }
    return code;
}

void TMasterProgram::StartUp()
{
    if (options_.HandleSignals)
        CatchSignals();
    session_ = std::make_unique<THostSession>(options_.ConfigFileName);
    try {
        StartUpSteps();
    } catch (const EAbort&) {
        throw;  // given up as asked: a clean end
    } catch (...) {
        failed_ = true;
        throw;
    }
}

void TMasterProgram::StartUpSteps()
{
    // 1. One program per data folder: the first one is brought forward instead.
    if (!session_->Lock()) {
        if (HandOverToFirstInstance(session_->Location(), kHandOverTimeoutMs))
            Abort();
        // Nobody took the hand-over: a server alone (or a program still starting) holds it.
        throw Exception(
            Format("Программа уже работает с папкой данных \"%s\".", session_->Location().c_str()));
    }
    if (options_.EngineLocksInDataFolder)
        session_->KeepEngineLocks();
    // 2.
    QApplication::setApplicationDisplayName(QString::fromUtf8(kMasterTitle));
    // 3.
    if (session_->UncleanEndNoticed())
        TMessageBox::Show(nullptr, TMessageKind::Warning, kMasterTitle, kUncleanEndWarning, mbOk,
                          mbOk);
    CheckStop();
    session_->MarkRunning();
    // 4. and 5. (the process was prepared with the session, before the lock)
    session_->PrepareData(ReportToStandardError);
    // 6. (a workstation keeps no database) The engine holds the file while the questions are
    // open; a rebuild replaces it, and the new one is taken into the hold as the old one was.
    if (session_->ServesPeers()) {
        if (RunDatabaseMaintenance(Datastore(), FindCmdLineSwitch(options_.CommandLine, "rebuild"),
                                   options_.Services, kMasterTitle, GetServerLogFileName(),
                                   [this] { session_->LetGoOfDatabase(); }))
            session_->HoldDatabase(ReportToStandardError);
        CheckStop();
    }
    // 7.
    server_ = session_->CreateServer(options_.CommandLine);
    // Spreadsheets exported on earlier days hold students' names and marks: they do not stay.
    RemoveOldExports();
    // 8.
    mainForm_ = new TMainForm;
    if (!mainForm_->Initialized())
        Abort();
    mainForm_->SetProgramIniFileName(session_->ConfigFile());
    // 9.
    shellForm_ = std::make_unique<ToxMainForm>(options_.CommandLine);
    // 10.
    mainForm_->OnShutdown = [this](TMainForm&) {
        Shutdown(false);
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    };
    // 11.
    channel_ = std::make_unique<TInstanceChannel>(session_->Location(), [this] { BringForward(); });
}

int TMasterProgram::Run()
{
    CheckStop();
    mainForm_->show();
    mainLoopLevel_ = QThread::currentThread()->loopLevel() + 1;
    const int code = QApplication::exec();
    mainLoopLevel_ = 0;
    return code;
}

void TMasterProgram::Shutdown(bool freeMainForm)
{
    channel_.reset();
    shellForm_.reset();
    if (freeMainForm && mainForm_) {
        mainForm_->OnShutdown = nullptr;
        delete mainForm_;
        mainForm_ = nullptr;
    }
    if (session_ && server_)
        session_->ServerStopping();
    server_.reset();
    if (session_)
        session_->EndRun(!failed_);
}

void TMasterProgram::BringForward()
{
    ++handOvers_;
    if (server_)
        server_->Log().AddMessage("Another start on this data folder brought the window forward.");
    if (!mainForm_ || !mainForm_->isVisible())
        return;
    if (mainForm_->isMinimized())
        mainForm_->showNormal();
    mainForm_->raise();
    mainForm_->activateWindow();
}

void TMasterProgram::CatchSignals()
{
    if (signals_)
        return;
    stopEvent_ = std::make_unique<TEvent>(true, false);
    signals_ = std::make_unique<TStopSignals>(*stopEvent_);
    stopNotifier_ = new QSocketNotifier(stopEvent_->Handle(), QSocketNotifier::Read, this);
    connect(stopNotifier_, &QSocketNotifier::activated, this, [this] {
        stopNotifier_->setEnabled(false);
        stopRequested_ = true;
        // Never inside a command: it ends first.
        TCommandGuard::Post(this, [this] { StopBySignal(); });
    });
}

void TMasterProgram::StopBySignal()
{
    // A modal window (a question of the start-up, the logon dialog) has a loop of its own
    // that code below waits on: it is closed first, and the stop comes back once the main
    // loop runs again.
    const bool nested =
        mainLoopLevel_ == 0 || QThread::currentThread()->loopLevel() > mainLoopLevel_;
    if (nested) {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            else
                modal->close();
        }
        TGuardedTimer::SingleShot(kStopRetryMs, this, [this] { StopBySignal(); });
        return;
    }
    // The session ends: the windows go without questions, then the rest in order.
    if (mainForm_ && mainForm_->OnShutdown)
        mainForm_->EndSession();
    else
        Shutdown(false);
    QCoreApplication::exit(0);
}

void TMasterProgram::CheckStop() const
{
    if (stopRequested_)
        Abort();
}

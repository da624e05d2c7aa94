#include "server/Host.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "kernel/Datastore.h"
#include "tech/core/IniFile.h"
#include "tech/core/MiscUtils.h"
#include "server/NetKeySetup.h"
#include "server/SeedContent.h"
#include "server/Server.h"
#include "tech/core/Event.h"
#include "tech/core/Exceptions.h"
#include "tech/core/FileUtils.h"
#include "tech/core/NumUtils.h"
#include "tech/core/SocketUtils.h"
#include "tech/core/Streams.h"
#include "tech/core/Utf8.h"
#include "tech/db/DBConnection.h"
#include "tech/db/DBDatabase.h"

namespace {

// Read by the signal handler, which may interrupt the thread that sets it: only a lock-free
// atomic is safe to read there.
std::atomic<TEvent*> signalEvent{nullptr};
static_assert(std::atomic<TEvent*>::is_always_lock_free);

extern "C" void OnStopSignal(int)
{
    // Writing to an eventfd is safe in a signal handler; a failed write (a full counter
    // still leaves the event set) must not change errno under the interrupted code.
    const int savedErrno = errno;
    if (TEvent* event = signalEvent.load())
        event->SetEvent();
    errno = savedErrno;
}

bool FileExists(const std::string& name)
{
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0;
}

// Made afresh and exclusively: whatever lies at the name (a planted link, say) is removed,
// never followed.
void CreateRunIndicator(const std::string& name)
{
    const auto fail = [&] {
        throw Exception(
            Format("Cannot create file \"%s\". %s", name.c_str(), std::strerror(errno)));
    };
    if (::unlink(name.c_str()) != 0 && errno != ENOENT)
        fail();
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        fail();
    ::close(fd);
}

// Reads the configuration once before anything else does: a file that cannot be read, or has
// lines that make no sense, stops the start instead of leaving the defaults to apply quietly
// (the per-user data folder, a fresh database). Returns whether the file exists.
bool CheckConfiguration(const std::string& configFile)
{
    const TIniFile ini(configFile);
    const std::vector<std::string>& problems = ini.Problems();
    if (problems.empty())
        return ini.Exists();
    constexpr size_t kShown = 5;
    std::string list;
    for (size_t i = 0; i < problems.size() && i < kShown; ++i)
        list += (i == 0 ? "" : "; ") + problems[i];
    if (problems.size() > kShown)
        list += Format("; and %d more", static_cast<int>(problems.size() - kShown));
    throw Exception(
        Format("Can't read configuration file \"%s\": %s.", configFile.c_str(), list.c_str()));
}

}  // namespace

TStopSignals::TStopSignals(TEvent& event)
{
    OX_ASSERT(signalEvent.load() == nullptr);
    signalEvent = &event;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &oldInt_);
    ::sigaction(SIGTERM, &action, &oldTerm_);
    ::sigaction(SIGHUP, &action, &oldHup_);
}

TStopSignals::~TStopSignals()
{
    ::sigaction(SIGINT, &oldInt_, nullptr);
    ::sigaction(SIGTERM, &oldTerm_, nullptr);
    ::sigaction(SIGHUP, &oldHup_, nullptr);
    signalEvent = nullptr;
}

std::string ConfigFileNameFor(const std::string& given)
{
    return given.empty() ? FindProgramConfigFile() : given;
}

namespace {

// The configuration file as ResolveConfigFile names it, written from defaultText when the
// program's own is missing.
std::string ResolveConfigFile(const std::string& given, const std::string& defaultText)
{
    const std::string file = ConfigFileNameFor(given);
    if (given.empty() && !FileExists(file)) {
        ForceDirectories(GetAppDataFolder());
        // Written under a temporary name and renamed, so never seen half-written; it may come to
        // hold passwords, so only its owner reads it, from the start.
        TOutputFile out(file, 0600);
        WriteStreamRawString(out.Stream(), defaultText);
        out.Commit();
    }
    return file;
}

}  // namespace

std::string ResolveConfigFile(const std::string& given)
{
    return ResolveConfigFile(given, DefaultConfiguration());
}

void EnsureDatabaseFromTemplate(const std::string& templateFile)
{
    const TDatastore& datastore = Datastore();
    if (datastore.CustomDBPath())
        return;
    const std::string database = ValueOfList(datastore.DatabaseParams(), "DBPath");
    if (FileExists(database))
        return;
    try {
        // It holds password hashes: its owner's alone from the first byte on.
        SafeCopyFile(templateFile, database, 0600);
    } catch (const std::exception& e) {
        throw Exception(Format("Can't copy \"%s\" to \"%s\": %s", templateFile.c_str(),
                               database.c_str(), e.what()));
    }
}

namespace {

TReportFunc Reporter(const THostOptions& options, FILE* stream = stderr)
{
    return [&options, stream](const std::string& text) {
        if (options.Report)
            options.Report(text);
        else
            std::fprintf(stream, "%s\n", text.c_str());
    };
}

// Runs the server until the stop event (the options' or a signal's) is set.
void ServeUntilStopped(const THostOptions& options, const TReportFunc& report,
                       THostSession& session)
{
    TEvent stop(true, false);
    std::unique_ptr<TStopSignals> signals;
    if (!options.StopEvent)
        signals = std::make_unique<TStopSignals>(stop);
    std::unique_ptr<TServer> server = session.CreateServer(options.CommandLine);
    // Whatever ends the run, what writes to the server's log stops before the server goes.
    struct TStopping {
        THostSession& session;
        ~TStopping() { session.ServerStopping(); }
    } stopping{session};
    report(Format("Сервер работает, папка данных \"%s\".", session.Location().c_str()));
    if (options.OnStarted)
        options.OnStarted(*server);
    (options.StopEvent ? *options.StopEvent : stop).WaitFor(TEvent::kInfinite);
}

}  // namespace

THostSession::THostSession(const std::string& configFileName)
{
    // First: relative names (the data folder's, the configuration's) must mean the same
    // folder to the lock taken here and to the server's threads later.
    InitializeEnvironment();
    configFile_ = ResolveConfigFile(configFileName);
    configFound_ = CheckConfiguration(configFile_);
    servesPeers_ = ::ServesPeers(TIniFile(configFile_));
    SetDatastore(std::make_unique<TDatastore>(configFile_));
    location_ = Datastore().GetLocation();
}

THostSession::~THostSession()
{
    EndRun(false);
    SetDatastore(nullptr);
}

std::string THostSession::ConfigurationText() const
{
    if (configFound_)
        return Format("Настройки из файла \"%s\", папка данных \"%s\".", configFile_.c_str(),
                      location_.c_str());
    return Format("Файл настроек \"%s\" не найден, действуют значения по умолчанию; "
                  "папка данных \"%s\".",
                  configFile_.c_str(), location_.c_str());
}

bool THostSession::Lock()
{
    OX_ASSERT(!locked_);
    locked_ = Datastore().TryLock();
    if (locked_) {
        struct stat st {};
        uncleanEnd_ = ::lstat((location_ + "/" + kRunIndicatorFileName).c_str(), &st) == 0;
    }
    return locked_;
}

void THostSession::KeepEngineLocks()
{
    OX_ASSERT(locked_);
    UseEngineLockFolder(location_ + "/" + kEngineLockFolderName);
}

void THostSession::MarkRunning()
{
    OX_ASSERT(locked_);
    CreateRunIndicator(location_ + "/" + kRunIndicatorFileName);
    markedRunning_ = true;
}

void THostSession::PrepareData(const TReportFunc& report)
{
    // A workstation's program keeps no database of its own: it serves nobody.
    if (!servesPeers_)
        return;
    EnsureDatabaseFromTemplate(GetProgramFolder() + "/" + kDatabaseTemplateFileName);
    const std::string database =
        ExpandDatabasePath(DBParamValue(Datastore().DatabaseParams(), "DBPath"), ProgramFolder());
    if (!database.empty() && !IsRemoteDatabaseName(database)) {
        database_ =
            std::make_unique<TDatabaseStart>(database, location_, Datastore().DatabaseParams());
        HoldDatabase(report, uncleanEnd_);
    }
    // Started directly, as a service manager starts it, the program makes its key itself.
    EnsureNetReceiverKeyAtStart(configFile_, report);
}

void THostSession::HoldDatabase(const TReportFunc& report)
{
    HoldDatabase(report, false);
}

void THostSession::HoldDatabase(const TReportFunc& report, bool unclean)
{
    if (!database_)
        return;
    try {
        database_->TakeHold(unclean, [&](const std::string& note) {
            startNotes_.push_back(note);
            report(note);
        });
    } catch (const std::exception& e) {
        throw Exception(kServerInitError + std::string(e.what()));
    }
}

void THostSession::LetGoOfDatabase()
{
    if (database_)
        database_->LetGo(false);
}

std::unique_ptr<TServer> THostSession::CreateServer(const std::vector<std::string>& commandLine)
{
    std::unique_ptr<TServer> server;
    try {
        server = std::make_unique<TServer>(configFile_, commandLine, startNotes_);
    } catch (const std::exception& e) {
        throw Exception(kServerInitError + std::string(e.what()));
    }
    if (database_)
        database_->StartSweep(server->Log());
    return server;
}

void THostSession::ServerStopping()
{
    if (database_)
        database_->StopSweep();
}

void THostSession::EndRun(bool clean)
{
    // What a clean end leaves is the next start's to trust only on proof; a start given up before
    // the file was held leaves the stamp it found.
    if (database_) {
        database_->LetGo(clean);
        database_.reset();
    }
    // A start or run that failed after an unclean end leaves that end for the next start to
    // see; one that found no indicator ended in order, and the next start has nothing to warn of.
    if (markedRunning_ && (clean || !uncleanEnd_))
        ::unlink((location_ + "/" + kRunIndicatorFileName).c_str());
    markedRunning_ = false;
    if (locked_) {
        Datastore().Unlock();
        locked_ = false;
    }
}

int RunServerHost(const THostOptions& options)
{
    const TReportFunc report = Reporter(options);
    try {
        THostSession session(options.ConfigFileName);
        report(session.ConfigurationText());
        if (!session.Lock()) {
            report(Format("Программа уже работает с папкой данных \"%s\".",
                          session.Location().c_str()));
            return 1;
        }
        if (options.EngineLocksInDataFolder)
            session.KeepEngineLocks();
        if (session.UncleanEndNoticed())
            report(kUncleanEndWarning);
        session.MarkRunning();
        session.PrepareData(report);
        ServeUntilStopped(options, report, session);
        session.EndRun(true);
        return 0;
    } catch (const std::exception& e) {
        report(e.what());
        return 1;
    }
}

std::vector<std::string> WorkstationServerAddresses(const std::vector<uint32_t>& localAddresses)
{
    std::vector<std::string> addresses;
    for (uint32_t address : localAddresses)
        if (!IsLoopbackAddress(address))
            addresses.push_back(FormatIPAddress(address));
    if (addresses.empty())
        addresses.push_back("127.0.0.1");  // the loopback address still serves this machine
    return addresses;
}

void ReportFirstSteps(const std::string& configFile, const TReportFunc& report,
                      const std::vector<uint32_t>& localAddresses)
{
    report(Format("Первый вход: пользователь \"%s\", группа \"%s\"; %s. Сменить его: "
                  "\"Сменить пароль...\" после входа.",
                  kSupervisorLastName, kAdministratorsGroupName,
                  OX_SUPERVISOR_PASSWORD_SET ? "пароль задан при сборке программы"
                                             : "пароль пуст, пока его не сменят"));
    report(Format("Учётные записи преподавателей: группа \"%s\" (окно \"Пользователи и "
                  "группы\"); её пользователи назначают тесты и смотрят результаты с любого "
                  "рабочего места; пользователи групп, созданных позже, входят как учащиеся.",
                  kTeachersGroupName));
    const TIniFile ini(configFile);
    const std::string port =
        ini.ReadString(kNetReceiverSection, "Port", std::to_string(kDefaultNetReceiverPort));
    const std::vector<std::string> addresses = WorkstationServerAddresses(localAddresses);
    const std::vector<std::string> keyLines = NetReceiverPublicKeyLines(configFile);
    TWorkstationServer server;
    server.Address = addresses.front() + ":" + port;
    server.KeyN = keyLines[0].substr(keyLines[0].find('=') + 1);
    server.KeyE = keyLines[1].substr(keyLines[1].find('=') + 1);
    std::string command = Format(
        "Рабочее место учащегося или преподавателя настраивает на нём команда запуска с ключами "
        "этого сервера (из собранной программы то же делает \"%s -setup\" с ними): его файл "
        "настроек станет файлом рабочего места, без ключа сервера.\n",
        ExtractFileName(GetProgramFileName()).c_str());
    if (addresses.size() > 1)
        command += Format("У этого компьютера несколько адресов (%s): в -workstation нужен тот, "
                          "по которому его видят рабочие места.\n",
                          JoinStrings(addresses, ", ").c_str());
    report(command + kRunCommand + " " + WorkstationSwitchesText(server));
    std::string lines = Format(
        "Или вручную: эти разделы заменяют одноимённые в файле настроек рабочего места (где он "
        "лежит, скажет там \"-setup\"; здесь это \"%s\"), а закрытый ключ сервера (Key.P, Key.Q, "
        "Key.DP, Key.DQ, Key.C) рабочему месту не нужен, и \"-setup\" там его удалит.\n",
        configFile.c_str());
    lines +=
        "[Subsystems]\nKernel=0\nLogonProxy=0\nNode=0\n\n[Logon]\nKernelAddress=" + server.Address +
        "\n\n[Connection]";
    for (const std::string& line : keyLines)
        lines += "\n" + line;
    report(lines);
}

void ReportWorkstationSetup(const std::string& configFile, const TReportFunc& report)
{
    const TIniFile ini(configFile);
    const std::string server = ini.ReadString("Logon", "KernelAddress", "");
    const bool named = !server.empty() && server != "*";
    report(Format("Рабочее место: программа никого не обслуживает (в разделе [Subsystems] файла "
                  "настроек \"%s\" все подсистемы выключены) и ключа сервера не создаёт; %s.",
                  configFile.c_str(),
                  named ? Format("она работает с сервером \"%s\"", server.c_str()).c_str()
                        : "сервер не указан"));
    const bool keyGiven = !ini.ReadString("Connection", "Key.N", "").empty() &&
                          !ini.ReadString("Connection", "Key.E", "").empty();
    if (!named || !keyGiven)
        report("Команду для рабочего места, с ключами -workstation=адрес:порт и -key=открытый "
               "ключ сервера, выводит \"-setup\" на сервере; она записывает в разделы [Logon] "
               "KernelAddress=адрес:порт сервера и [Connection] его ключ (Key.N, Key.E).");
}

namespace {

// What the setup finds in the file, or the defaults it writes when the file is missing.
bool SetupServesPeers(const std::string& configFile)
{
    const TIniFile ini(configFile);
    return ServesPeers(ini.Exists() ? ini : TIniFile::FromText(DefaultConfiguration()));
}

std::vector<uint32_t> LocalAddressesOrNone()
{
    try {
        return GetLocalIPAddresses();
    } catch (const std::exception&) {
        return {};  // no interface list: the loopback address is named
    }
}

// A word the setup does not know may be a mistyped workstation's switch: taken for nothing,
// it would leave the computer a server.
void CheckSetupArguments(const std::vector<std::string>& commandLine)
{
    for (const std::string& arg : commandLine) {
        const size_t eq = arg.find('=');
        const std::string name =
            arg.size() > 1 ? arg.substr(1, eq == std::string::npos ? eq : eq - 1) : "";
        const bool known =
            !arg.empty() && arg[0] == '-' &&
            (eq == std::string::npos
                 ? AnsiSameText(name, "setup") || AnsiSameText(name, "reportleaks")
                 : AnsiSameText(name, "port") || AnsiSameText(name, kWorkstationSwitch) ||
                       AnsiSameText(name, kServerKeySwitch));
        if (!known)
            throw Exception(Format("Настройка (\"-setup\") не знает аргумента \"%s\": она "
                                   "принимает -port=N на сервере, -workstation=адрес:порт и "
                                   "-key=ключ на рабочем месте.",
                                   arg.c_str()));
    }
}

}  // namespace

int RunServerSetup(const THostOptions& options)
{
    // What the setup prints is for the administrator to read and paste: its standard output.
    const TReportFunc report = Reporter(options, stdout);
    try {
        InitializeEnvironment();
        // Every switch is checked before anything is written.
        CheckSetupArguments(options.CommandLine);
        const std::optional<TWorkstationServer> workstation =
            WorkstationSwitches(options.CommandLine);
        const std::optional<std::string> port = CmdLineSwitchValue(options.CommandLine, "port");
        if (port)
            NetReceiverPortOf(*port);
        if (workstation) {
            // Never the server's defaults first: a new workstation's file is a workstation's
            // from its first byte.
            const std::string configFile = ResolveConfigFile(
                options.ConfigFileName,
                WorkstationConfigurationText(DefaultConfiguration(), *workstation));
            CheckConfiguration(configFile);
            WriteWorkstationConfiguration(configFile, DefaultConfiguration(), *workstation, report);
            ProtectNetReceiverKeyFile(configFile, report);
            ReportWorkstationSetup(configFile, report);
            return 0;
        }
        const bool fresh = !FileExists(ConfigFileNameFor(options.ConfigFileName));
        const std::string configFile = ResolveConfigFile(options.ConfigFileName);
        CheckConfiguration(configFile);
        if (port)
            SetNetReceiverPort(configFile, DefaultConfiguration(), *port);
        if (!SetupServesPeers(configFile)) {
            // A workstation opens no port: it needs no key, and its user needs to know which
            // server it works with.
            RemoveNetReceiverKey(configFile, report);
            ProtectNetReceiverKeyFile(configFile, report);
            ReportWorkstationSetup(configFile, report);
            return 0;
        }
        if (fresh)
            report(Format("Файла настроек не было: \"%s\" записан с настройками сервера, и этот "
                          "компьютер будет сервером. Если это рабочее место учащегося или "
                          "преподавателя, выполните на нём команду с ключами -workstation и -key, "
                          "которую выводит \"-setup\" на сервере: файл станет файлом рабочего "
                          "места, и ключ сервера из него уйдёт.",
                          ConfigFileNameFor(options.ConfigFileName).c_str()));
        EnsureNetReceiverKey(configFile, DefaultConfiguration(), report);
        ProtectNetReceiverKeyFile(configFile, report);
        ReportFirstSteps(configFile, report, LocalAddressesOrNone());
        return 0;
    } catch (const std::exception& e) {
        report(e.what());
        return 1;
    }
}

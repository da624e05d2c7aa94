/*
 * Brings the server up inside a process and takes it down again. TServer's constructor runs
 * Construct, which prepares the process, opens the log and calls Init; Init makes the hub first,
 * because the later parts are given a reference to it, and waits for each thread before creating
 * the next. Shutdown stops the remote receivers, then the threads, and frees the hub last. It
 * serves both the destructor and a constructor that failed halfway, so it has to cope with parts
 * that do not exist.
 */
#include "server/Server.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

#include "kernel/Datastore.h"
#include "tech/core/IniFile.h"
#include "kernel/Kernel.h"
#include "server/NetKeySetup.h"
#include "server/ServerParts.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/core/SysUtils.h"
#include "tech/core/Utf8.h"
#include "tech/transport/Hub.h"
#include "tech/transport/LocalReceiver.h"
#include "tech/transport/Receiver.h"

namespace {

// Stops a thread that the server started and frees it.
template <class T>
void StopThread(std::unique_ptr<T>& thread)
{
    // Null when the subsystem is switched off or the start failed before reaching it.
    if (!thread)
        return;
    // The order is fixed: the request makes the thread end, the wait sees it end, and only then
    // may the object be freed.
    thread->RequestQuit();
    thread->WaitFor();
    thread.reset();
}

}  // namespace

void InitializeEnvironment()
{
    const std::string folder = GetProgramFolder();
    // The current folder belongs to the whole process: relative paths used from here on start at
    // the program's folder.
    if (::chdir(folder.c_str()) != 0)
        throw Exception(Format("Can't change the current folder to \"%s\": %s", folder.c_str(),
                               std::strerror(errno)));
    // A client that goes away must not end the server.
    std::signal(SIGPIPE, SIG_IGN);
    RaiseOpenFilesLimit();
    ApplyShortMonthNames();
}

void RaiseOpenFilesLimit()
{
    // The usual soft limit of 1024 is far below what the workstations of a large exam need
    // with the database's files; the hard one is what the system grants this process.
    rlimit files{};
    // With a soft limit of 1024 and a hard one of 4096 the process gets 4096. If either call
    // fails, the old limit simply stays and the start goes on.
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
}

// The argument must be exactly one character longer than the name: for "log", "-LOG" matches while
// "-logs" and "-log=1" do not. The size test comes first, so arg[0] is not read from an empty
// argument.
bool FindCmdLineSwitch(const std::vector<std::string>& commandLine, const std::string& name)
{
    for (const std::string& arg : commandLine)
        if (arg.size() == name.size() + 1 && arg[0] == '-' &&
            AnsiSameText(std::string_view(arg).substr(1), name))
            return true;
    return false;
}

// For the name "port" the '=' is expected at index 5 and the value starts at index 6. "-port="
// gives an empty string, which callers can tell from the nullopt of a missing argument. The first
// match wins.
std::optional<std::string> CmdLineSwitchValue(const std::vector<std::string>& commandLine,
                                              const std::string& name)
{
    for (const std::string& arg : commandLine)
        if (arg.size() > name.size() + 1 && arg[0] == '-' && arg[name.size() + 1] == '=' &&
            AnsiSameText(std::string_view(arg).substr(1, name.size()), name))
            return arg.substr(name.size() + 2);
    return std::nullopt;
}

// ---- TBaseServer ----

TBaseServer::TBaseServer(std::vector<std::string> commandLine)
    : commandLine_(std::move(commandLine))
{}

TBaseServer::~TBaseServer()
{
    // This destructor also runs when TServer's constructor throws, and log_ is still null if that
    // happened before the log was opened.
    if (log_)
        log_->AddMessage("Log file closed.");
}

std::string TBaseServer::GetLogFileName() const
{
    return ChangeFileExt(GetProgramFileName(), ".log");
}

void TBaseServer::Construct()
{
    InitializeEnvironment();
    title_ = GetTitle();
    if (FindCmdLineSwitch(commandLine_, "log"))
        log_ = std::make_unique<TFileLog>(GetLogFileName(), true);
    else
        log_ = std::make_unique<TNullLog>();
    log_->AddMessage("Log file open.");
    try {
        Init();
    } catch (const std::exception& e) {
        // The caller gets a plain Exception with the same text; the type of the original error is
        // not passed on.
        const std::string message = e.what();
        log_->AddExceptionMessage("Server init error: " + message);
        throw Exception(message);
    }
}

// ---- TServer ----

TServer::TServer(const std::string& configFileName, std::vector<std::string> commandLine,
                 std::vector<std::string> startNotes)
    : TBaseServer(std::move(commandLine)), configFileName_(configFileName),
      startNotes_(std::move(startNotes))
{
    // The destructor does not run for an object whose constructor throws, so the clean-up has to
    // be called by hand.
    try {
        Construct();
    } catch (...) {
        // A half-built server stops what it started, as its destructor would.
        Shutdown();
        throw;
    }
}

TServer::~TServer()
{
    Shutdown();
}

std::string TServer::GetLogFileName() const
{
    return GetServerLogFileName();
}

void TServer::Init()
{
    if (!IsProgramLocaleDefault())
        throw Exception("Current system language setting is not supported.");
    CheckNetReceiverKeyFile(configFileName_);
    for (const std::string& note : startNotes_)
        Log().AddMessage(note);
    const TIniFile ini(configFileName_);
    const std::string location = Datastore().GetLocation();
    if (ini.Exists())
        Log().AddMessage(Format("Configuration file \"%s\", data folder \"%s\".",
                                configFileName_.c_str(), location.c_str()));
    else
        Log().AddMessage(
            Format("Configuration file \"%s\" not found, defaults used; data folder \"%s\".",
                   configFileName_.c_str(), location.c_str()));
    hub_ = std::make_unique<THub>(&Log(), ini.ReadSectionValues("Hub"));
    // The three switches count as off when absent, so without a configuration file neither the
    // kernel, the logon proxy nor the node starts.
    if (ini.ReadBool("Subsystems", "Kernel", false)) {
        kernel_ = std::make_unique<ToxKernel>(configFileName_, &Log(), *hub_);
        kernel_->WaitForInitialization();
    }
    if (ini.ReadBool("Subsystems", "LogonProxy", false)) {
        logonProxy_ = CreateLogonProxy(configFileName_, &Log(), *hub_);
        logonProxy_->WaitForInitialization();
    }
    // Requests are let in only after the kernel and the logon proxy are up. The node follows
    // because it reaches the kernel through the in-process receiver attached here.
    AttachReceivers(ini);
    if (ini.ReadBool("Subsystems", "Node", false)) {
        node_ = CreateNodeServer(configFileName_, &Log(), *hub_);
        node_->WaitForInitialization();
    }
}

void TServer::AttachReceivers(const TIniFile& ini)
{
    std::vector<const TClassDescriptor*> descriptors;
    ClassRegistry().GetClassesFromCategory(kReceiverCategory, descriptors);
    // A workstation's program serves nobody outside: it takes no port another program on the
    // machine (the server) may need.
    const bool servesPeers = ServesPeers(ini);
    for (const TClassDescriptor* descriptor : descriptors) {
        const TMetaClass& cls =
            ClassRegistry().QueryClass(descriptor->Name(), TReceiver::StaticClass());
        if (!servesPeers && !cls.InheritsFrom(TLocalReceiver::StaticClass()))
            continue;
        // The registered class name is also the name of the receiver's ini section.
        hub_->AttachReceiver(cls, ini.ReadSectionValues(descriptor->Name()));
    }
}

void TServer::StopRemoteReceivers()
{
    if (!hub_)
        return;
    // The pointers are gathered under the hub's lock, but the waiting is done after it is
    // released: a receiver that needs the hub in order to finish would otherwise block.
    std::vector<TReceiver*> remote;
    {
        THubLock lock(*hub_);
        for (int i = 0; i < hub_->GetReceiverCount(); ++i)
            if (!dynamic_cast<TLocalReceiver*>(&hub_->GetReceiver(i)))
                remote.push_back(&hub_->GetReceiver(i));
    }
    // All are asked to quit before the first wait, so they wind down side by side instead of one
    // after another.
    for (TReceiver* receiver : remote)
        receiver->RequestQuit();
    for (TReceiver* receiver : remote)
        receiver->WaitFor();
}

// The hub outlives the threads because they were given a reference to it. A second call finds only
// empty pointers and does nothing.
void TServer::Shutdown()
{
    StopRemoteReceivers();
    StopThread(node_);
    StopThread(logonProxy_);
    StopThread(kernel_);
    hub_.reset();
}

// Takes just the file name from the program's path, so the log goes to the data folder and not
// beside the program as the base class would have it.
std::string GetServerLogFileName()
{
    return Datastore().GetLocation() + "/" +
           ChangeFileExt(ExtractFileName(GetProgramFileName()), ".log");
}

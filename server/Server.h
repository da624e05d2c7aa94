#pragma once
// The in-process server: reads the configuration, builds the message hub, starts the kernel,
// the logon proxy, the receivers and the node as configured, each after the previous one has
// finished its start, and stops them again in reverse order. It owns the log they share.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tech/core/Log.h"

class THub;
class TIniFile;
class ToxKernel;
class TInitializableThread;

// Process set-up for the server: the program's folder becomes the current folder (a failure
// raises the system's error), a broken pipe no longer ends the process, the open files limit
// is raised as far as allowed, and the program's short month names are put in place.
void InitializeEnvironment();
// The soft limit of open files becomes the hard one.
void RaiseOpenFilesLimit();

// True when the command line holds "-<name>" in any letter case.
bool FindCmdLineSwitch(const std::vector<std::string>& commandLine, const std::string& name);
// The value of "-name=value" (the name case-blind); nothing when no such argument is given.
std::optional<std::string> CmdLineSwitchValue(const std::vector<std::string>& commandLine,
                                              const std::string& name);

// The host of a server in a process. A concrete server calls Construct at the end of its own
// constructor, when its overrides are in place.
class TBaseServer {
public:
    virtual ~TBaseServer();  // "Log file closed."
    TBaseServer(const TBaseServer&) = delete;
    TBaseServer& operator=(const TBaseServer&) = delete;

    TLog& Log() const { return *log_; }
    const std::string& Title() const { return title_; }

    // The log file path: the program's path with the extension ".log".
    virtual std::string GetLogFileName() const;
    virtual std::string GetTitle() const { return "Server"; }

protected:
    // commandLine: the program's arguments without its name; "-log" writes a log file.
    explicit TBaseServer(std::vector<std::string> commandLine);

    // Prepares the process, opens the log ("Log file open.") and runs Init; a failure of
    // Init is logged as "Server init error: " + message and raised again with that message.
    void Construct();
    virtual void Init() {}

private:
    std::vector<std::string> commandLine_;
    std::string title_;
    std::unique_ptr<TLog> log_;
};

class TServer final : public TBaseServer {
public:
    // configFileName: the configuration the server and its threads read; startNotes: lines of
    // the start before the server, logged first.
    TServer(const std::string& configFileName, std::vector<std::string> commandLine,
            std::vector<std::string> startNotes = {});
    // Stops the remote receivers, the node, the logon proxy and the kernel, then frees the hub
    // with the other receivers.
    ~TServer() override;

    std::string GetLogFileName() const override;
    std::string GetTitle() const override { return "oxelServer"; }

    THub* Hub() const { return hub_.get(); }
    ToxKernel* Kernel() const { return kernel_.get(); }
    TInitializableThread* LogonProxy() const { return logonProxy_.get(); }
    TInitializableThread* Node() const { return node_.get(); }
    const std::string& ConfigFileName() const { return configFileName_; }

protected:
    void Init() override;

private:
    // Every receiver class of "catReceiver", in registry order, with its settings section.
    void AttachReceivers(const TIniFile& ini);
    // The receivers of peers outside the process stop before anything else: their connections
    // hold most of the process's descriptors, and the database library ends the process when
    // it lacks one while it lets a connection go. The in-process one stays for the node's
    // last words to the kernel.
    void StopRemoteReceivers();
    void Shutdown();

    std::string configFileName_;
    std::vector<std::string> startNotes_;
    std::unique_ptr<THub> hub_;
    std::unique_ptr<ToxKernel> kernel_;
    std::unique_ptr<TInitializableThread> node_;
    std::unique_ptr<TInitializableThread> logonProxy_;
};

// "<data folder>/<program's file name>.log".
std::string GetServerLogFileName();

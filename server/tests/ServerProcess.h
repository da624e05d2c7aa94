#pragma once
// The program itself as a child process of a test, on a data folder of the test's own; killed
// when the test process dies.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "kernel/tests/KernelTestSupport.h"
#include "tech/core/Exceptions.h"
#include "tech/core/FileUtils.h"

// Writes the program's configuration; it holds the private key, so the program starts on it
// only while it is its owner's alone.
inline void WriteServerConfiguration(const std::string& file, const std::string& text)
{
    WriteTextFile(file, text);
    std::filesystem::permissions(file, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::owner_write);
}

// How a test starts the program: its arguments, the variables that differ from this process's
// environment (no value: removed), where its standard output and error go, and its limit of
// open files, soft and hard (0: the one of this process).
struct TProcessStart {
    std::string Program;
    std::vector<std::string> Arguments;
    std::vector<std::pair<std::string, std::optional<std::string>>> Environment;
    std::string Output;
    rlim_t OpenFiles = 0;
};

class TServerProcess {
public:
    // The server alone ("-log -server") with dataHome as its XDG_DATA_HOME.
    TServerProcess(const std::string& program, const std::string& dataHome,
                   const std::string& output, rlim_t openFiles = 0)
        : TServerProcess(TProcessStart{
              program, {"-log", "-server"}, {{"XDG_DATA_HOME", dataHome}}, output, openFiles})
    {}
    explicit TServerProcess(const TProcessStart& start)
    {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string_view entry(*e);
            bool replaced = false;
            for (const auto& [name, value] : start.Environment)
                replaced = replaced || entry.rfind(name + "=", 0) == 0;
            if (!replaced)
                env.emplace_back(entry);
        }
        for (const auto& [name, value] : start.Environment)
            if (value)
                env.push_back(name + "=" + *value);
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> args{start.Program};
        args.insert(args.end(), start.Arguments.begin(), start.Arguments.end());
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const rlim_t openFiles = start.OpenFiles;
        const rlimit files{openFiles, openFiles};
        const std::string& output = start.Output;
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ < 0)
            throw Exception("fork failed.");
        if (pid_ == 0) {
            // Only calls that are safe after fork in a process with threads.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(126);
            if (openFiles > 0 && ::setrlimit(RLIMIT_NOFILE, &files) != 0)
                ::_exit(125);
            const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
            }
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
    }
    ~TServerProcess()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            Wait(std::chrono::seconds(30));
        }
    }
    TServerProcess(const TServerProcess&) = delete;
    TServerProcess& operator=(const TServerProcess&) = delete;

    void Signal(int signal) { ::kill(pid_, signal); }
    bool Running() const
    {
        int status = 0;
        return pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == 0;
    }
    // The exit status (as waitpid gives it) once the process ended within the limit.
    std::optional<int> Wait(std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (pid_ > 0) {
            int status = 0;
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_ || r < 0) {
                pid_ = -1;
                return status;
            }
            if (std::chrono::steady_clock::now() > end)
                return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }

private:
    pid_t pid_ = -1;
};

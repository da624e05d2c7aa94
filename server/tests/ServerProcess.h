#pragma once
// The program itself as a child process of a test, on a data folder of the test's own; killed
// when the test process dies. A program started on a port found free may find it taken by
// another program meanwhile: AwaitStart, within OnFreePort, starts it again on another port.

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "kernel/tests/KernelTestSupport.h"
#include "server/Host.h"
#include "tech/core/Event.h"
#include "tech/core/Exceptions.h"
#include "tech/core/FileUtils.h"
#include "tech/storm/tests/StormReceiverPort.h"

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

    void Signal(int signal)
    {
        if (pid_ > 0)
            ::kill(pid_, signal);
    }
    bool Running() { return !Ended(); }
    // The exit status (as waitpid gives it) once the process ended within the limit.
    std::optional<int> Wait(std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!Ended()) {
            if (std::chrono::steady_clock::now() > end)
                return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return status_;
    }

private:
    // Collects the process once it has ended; its status stays for Wait.
    bool Ended()
    {
        if (pid_ > 0) {
            int status = 0;
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == 0)
                return false;
            status_ = r == pid_ ? status : 0;
            pid_ = -1;
        }
        return true;
    }

    pid_t pid_ = -1;
    std::optional<int> status_;
};

// What a program says in files (its output, its log) from the moment this is made on: what was
// there before is an earlier run's.
class TProgramSays {
public:
    explicit TProgramSays(std::vector<std::string> files) : files_(std::move(files))
    {
        for (const std::string& file : files_)
            before_.push_back(Size(file));
    }

    std::string Text() const
    {
        std::string text;
        for (size_t i = 0; i < files_.size(); ++i)
            if (std::filesystem::exists(files_[i])) {
                const std::string all = ReadTextFile(files_[i]);
                // A file made afresh is read whole.
                text += all.substr(all.size() >= before_[i] ? before_[i] : 0);
            }
        return text;
    }

private:
    static size_t Size(const std::string& file)
    {
        struct stat st {};
        return ::stat(file.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
    }

    std::vector<std::string> files_;
    std::vector<size_t> before_;
};

inline constexpr std::chrono::milliseconds kProgramStartLimit{120000};

// Waits until ready() for a program a test started on port, while it runs and at most limit,
// asking every step; what it says is looked at every 100 ms. When another program took the port
// after its pick, the program refuses it there: it is stopped as a user stops it (SIGTERM,
// which also closes the refusal shown in a window, so that it ends in order and the next start
// sees no unclean end) and the refusal is thrown, for OnFreePort to start it again on another
// port. Any other failure to start (a report of the server's, its end, the limit) is thrown
// with what it said.
inline void AwaitStart(TServerProcess& program, uint16_t port, const TProgramSays& says,
                       const std::function<bool()>& ready,
                       std::chrono::milliseconds limit = kProgramStartLimit,
                       std::chrono::milliseconds step = std::chrono::milliseconds(20))
{
    const int64_t end = MonotonicMs() + limit.count();
    const auto failed = [&] { return says.Text().find(kServerInitError) != std::string::npos; };
    int64_t nextLook = 0;
    bool up = false;
    while (!(up = ready()) && program.Running() && MonotonicMs() < end) {
        if (MonotonicMs() >= nextLook) {
            if (failed())
                break;
            nextLook = MonotonicMs() + 100;
        }
        std::this_thread::sleep_for(step);
    }
    if (up)
        return;
    const bool running = program.Running();
    const bool down = failed();
    if (running && down) {
        program.Signal(SIGTERM);
        if (!program.Wait(limit))
            program.Signal(SIGKILL);
    }
    const std::string said = says.Text();
    ThrowIfTakenPort(said, port);
    const std::string why =
        !running ? std::string("it ended")
        : down   ? std::string("its server failed")
                 : Format("not ready after %lld s", static_cast<long long>(limit.count() / 1000));
    throw Exception("The program did not start (" + why + "). It said:\n" + said);
}

#pragma once
// A second run of the benchmark's own program as a child process, talked to in lines over its
// standard input and output, so that the clients of a server benchmark do not share the
// server's process (its memory, its allocator, its CPU time figures). Its standard error is
// the parent's.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

class TBenchChildProcess {
public:
    explicit TBenchChildProcess(const std::vector<std::string>& arguments)
    {
        int toChild[2], fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
        std::vector<char*> argv;
        for (const std::string& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const int error =
            ::posix_spawn(&pid_, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(toChild[0]);
        ::close(fromChild[1]);
        if (error != 0) {
            ::close(toChild[1]);
            ::close(fromChild[0]);
            throw std::runtime_error("posix_spawn failed");
        }
        in_ = ::fdopen(toChild[1], "w");
        out_ = ::fdopen(fromChild[0], "r");
    }
    ~TBenchChildProcess()
    {
        if (in_)
            std::fclose(in_);
        if (out_)
            std::fclose(out_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    TBenchChildProcess(const TBenchChildProcess&) = delete;
    TBenchChildProcess& operator=(const TBenchChildProcess&) = delete;

    void WriteLine(const std::string& line)
    {
        std::fputs((line + "\n").c_str(), in_);
        std::fflush(in_);
    }
    // The next line without its end; raises when the child closed its output.
    std::string ReadLine() { return ReadLineFrom(out_); }
    // Waits for the end of the child; its exit code, 128 + signal when killed.
    int Wait()
    {
        std::fclose(in_);
        in_ = nullptr;
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    static std::string ReadLineFrom(FILE* f)
    {
        std::string line;
        for (int c; (c = std::fgetc(f)) != '\n';) {
            if (c == EOF)
                throw std::runtime_error("the child process ended early");
            line += static_cast<char>(c);
        }
        return line;
    }

private:
    pid_t pid_ = -1;
    FILE* in_ = nullptr;
    FILE* out_ = nullptr;
};

// The CPU time (user and system) of this process so far, in seconds.
inline double ProcessCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

/*
 * Loads shared modules and runs other programs with their input and output streamed through pipes.
 * Initialization steps wait in one locked list until InitLinkedModules or SafeLoadPackage takes
 * and runs them. ExecuteWithPipes starts the child, closes its own copies of the child's pipe ends
 * and moves data in a poll loop until both pipes are closed and the child is reaped. Guard objects
 * do the cleanup there, so an exception in the loop also kills the child and restores the signal
 * mask.
 */
#include "tech/core/ProcessUtils.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "tech/core/Event.h"
#include "tech/core/Exceptions.h"
#include "tech/core/FileUtils.h"
#include "tech/core/Streams.h"
#include "tech/core/Utf8.h"

extern char** environ;

// ---------------------------------------------------------------------------------------
// Modules

namespace {

std::mutex& PendingStepsLock()
{
    // A static inside a function is built on first use, so a step can be recorded even from a
    // static initializer in another source file.
    static std::mutex lock;
    return lock;
}

std::vector<std::function<void()>>& PendingSteps()
{
    static std::vector<std::function<void()>> steps;
    return steps;
}

// Takes the recorded steps first, so that none runs twice, also when one of them fails.
void RunPendingSteps()
{
    std::vector<std::function<void()>> steps;
    {
        // The lock covers only the swap. The steps run without it, because a step that records
        // another one would otherwise lock the same mutex twice; the new step waits for the next
        // run.
        std::lock_guard guard(PendingStepsLock());
        steps.swap(PendingSteps());
    }
    for (const std::function<void()>& step : steps)
        step();
}

std::atomic<bool> usingPackages{false};

}  // namespace

void RecordModuleInitStep(std::function<void()> step)
{
    std::lock_guard guard(PendingStepsLock());
    PendingSteps().push_back(std::move(step));
}

void InitLinkedModules()
{
    RunPendingSteps();
}

TModuleHandle LoadLibraryQuietly(const std::string& name, int flags)
{
    return ::dlopen(name.c_str(), flags);
}

TModuleHandle SafeLoadPackage(const std::string& name)
{
    // Global symbols, so that the classes of one module are seen by the modules after it.
    TModuleHandle module = ::dlopen(name.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (module == nullptr) {
        // Read at once, since a later call of the dl family may replace the message.
        const char* reason = ::dlerror();
        throw Exception(Format("Ошибка при загрузке модуля \"%s\": %s", name.c_str(),
                               reason != nullptr ? reason : "unknown error"));
    }
    // dlopen has already run the module's static initializers, so the steps they recorded are in
    // the list and run before the caller gets the handle.
    try {
        RunPendingSteps();
    } catch (const std::exception& e) {
        throw Exception(Format("Ошибка при загрузке модуля \"%s\": %s", name.c_str(), e.what()));
    }
    return module;
}

void UnloadPackage(TModuleHandle module)
{
    if (module != nullptr)
        ::dlclose(module);
}

namespace {

// Carries the wanted name into the callback and the path back out. fileName is only a view, so the
// caller's string must outlive the query.
struct TLibraryQuery {
    std::string_view fileName;
    std::string path;
};

// Callback for dl_iterate_phdr: returning 0 moves on to the next loaded object and 1 ends the
// walk, so the first match wins. Only the part after the last slash is compared.
int FindLibrary(dl_phdr_info* info, size_t, void* data)
{
    auto* query = static_cast<TLibraryQuery*>(data);
    const std::string_view path = info->dlpi_name != nullptr ? info->dlpi_name : "";
    const size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // The program itself comes first, without a name.
    if (name.empty() || !AnsiSameText(name, query->fileName))
        return 0;
    query->path = path;
    return 1;
}

}  // namespace

std::string FindLoadedLibrary(const std::string& fileName)
{
    TLibraryQuery query{fileName, {}};
    ::dl_iterate_phdr(FindLibrary, &query);
    // Still empty when no loaded object matched.
    return query.path;
}

bool UsingPackages()
{
    return usingPackages.load();
}

void SetUsingPackages(bool modular)
{
    usingPackages.store(modular);
}

// ---------------------------------------------------------------------------------------
// ExecuteWithPipes

namespace {

// SIGPIPE blocked on this thread while it writes to the child, so that a child that stops
// reading gives EPIPE instead of killing us; a signal raised meanwhile is consumed.
class TSigPipeBlock {
public:
    TSigPipeBlock()
    {
        sigemptyset(&set_);
        sigaddset(&set_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        // A SIGPIPE that was pending before the block is not ours and must not be swallowed by the
        // destructor.
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &set_, &old_);
    }
    ~TSigPipeBlock()
    {
        // Our own signal has to be consumed while it is still blocked; restoring the mask first
        // would deliver it. The zero timeout keeps sigtimedwait from waiting.
        if (!wasPending_) {
            sigset_t pending;
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                const timespec zero{0, 0};
                sigtimedwait(&set_, nullptr, &zero);
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    TSigPipeBlock(const TSigPipeBlock&) = delete;
    TSigPipeBlock& operator=(const TSigPipeBlock&) = delete;

private:
    sigset_t set_;
    sigset_t old_;
    bool wasPending_ = false;
};

// Kills and reaps a child that has not been waited for.
class TChildProcess {
public:
    explicit TChildProcess(pid_t pid) : pid_(pid)
    {
#ifdef SYS_pidfd_open
        // A pidfd becomes readable when the child ends, so one poll can watch the pipes and the
        // child together.
        pidFd_ = TFileHandle(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#endif
    }
    ~TChildProcess()
    {
        // Until the child is reaped, its pid can't pass to another process, so the kill hits the
        // right one. The wait is repeated after EINTR, so that no zombie stays behind.
        if (!reaped_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
        }
    }
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    int PidFd() const
    {
        return pidFd_.Get();
    }
    bool Reaped() const
    {
        return reaped_;
    }
    int ExitCode() const
    {
        return exitCode_;
    }

    // Reaps the child when it has ended.
    bool TryReap()
    {
        int status = 0;
        // With WNOHANG the call returns 0 at once while the child is still running.
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == 0 || (r < 0 && errno == EINTR))
            return false;
        if (r < 0)
            throw Exception(Format("Can't wait for child process %d: error %d.", pid_, errno));
        reaped_ = true;
        // Follows the shell's convention: a child ended by a signal gives 128 plus the signal
        // number, so SIGKILL, number 9, gives 137.
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }

private:
    pid_t pid_;
    TFileHandle pidFd_;
    bool reaped_ = false;
    int exitCode_ = -1;
};

// Ties the release of the spawn settings to a scope, so that it also happens when Spawn throws.
class TSpawnActions {
public:
    TSpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~TSpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    TSpawnActions(const TSpawnActions&) = delete;
    TSpawnActions& operator=(const TSpawnActions&) = delete;
    posix_spawn_file_actions_t* Get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

class TSpawnAttributes {
public:
    TSpawnAttributes() { posix_spawnattr_init(&attr_); }
    ~TSpawnAttributes() { posix_spawnattr_destroy(&attr_); }
    TSpawnAttributes(const TSpawnAttributes&) = delete;
    TSpawnAttributes& operator=(const TSpawnAttributes&) = delete;
    posix_spawnattr_t* Get() { return &attr_; }

private:
    posix_spawnattr_t attr_;
};

void MakePipe(TFileHandle& readEnd, TFileHandle& writeEnd)
{
    int fds[2];
    // O_CLOEXEC keeps a program started meanwhile by another thread from inheriting the ends. A
    // stray copy of a write end would hide the end of the data from the reader.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw Exception("CreatePipe failed.");
    readEnd = TFileHandle(fds[0]);
    writeEnd = TFileHandle(fds[1]);
}

void SetNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        throw Exception(Format("Can't set up the pipe: error %d.", errno));
}

pid_t Spawn(const std::string& programName, const std::vector<std::string>& arguments,
            int childInput, int childOutput)
{
    TSpawnActions actions;
    // The copies made by dup2 lack the close-on-exec flag, so they survive into the new program
    // while the original descriptors do not.
    posix_spawn_file_actions_adddup2(actions.Get(), childInput, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(actions.Get(), childOutput, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(actions.Get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Descriptors the program may have opened without O_CLOEXEC stay with the program.
    posix_spawn_file_actions_addclosefrom_np(actions.Get(), STDERR_FILENO + 1);

    TSpawnAttributes attributes;
    sigset_t noSignals;
    // The child would otherwise inherit the signal mask of the calling thread.
    sigemptyset(&noSignals);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);  // the server ignores it; the child gets the usual default
    posix_spawnattr_setsigmask(attributes.Get(), &noSignals);
    posix_spawnattr_setsigdefault(attributes.Get(), &defaults);
    // Without these flags the mask and the default set given above are ignored.
    posix_spawnattr_setflags(attributes.Get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    // The first argument is by convention the program name and the list ends with a null pointer,
    // hence the two extra places. The pointers lead into the caller's strings, which outlive the
    // call.
    argv.push_back(const_cast<char*>(programName.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    // posix_spawnp searches PATH when the name has no slash, and returns its error instead of
    // setting errno.
    const int error = ::posix_spawnp(&pid, programName.c_str(), actions.Get(), attributes.Get(),
                                     argv.data(), environ);
    if (error != 0)
        throw Exception("CreateProcess failed.");
    return pid;
}

constexpr int32_t kPumpChunk = 65536;

}  // namespace

int ExecuteWithPipes(const std::string& programName, const std::vector<std::string>& arguments,
                     TStream& input, TStream& output, int timeoutMs)
{
    TFileHandle childInput, toChild, fromChild, childOutput;
    MakePipe(childInput, toChild);
    MakePipe(fromChild, childOutput);
    TChildProcess child(Spawn(programName, arguments, childInput.Get(), childOutput.Get()));
    // While we hold these copies, reading the child's output would never reach its end, and
    // writing to a child that has closed its input would not give EPIPE.
    childInput.Close();
    childOutput.Close();
    // Non-blocking, because a blocked write could wait for a child that itself waits for us to
    // read its output. Each pipe end has its own flags, so the child's ends stay blocking.
    SetNonBlocking(toChild.Get());
    SetNonBlocking(fromChild.Get());

    TSigPipeBlock sigPipeBlock;
    const int64_t start = MonotonicMs();
    std::unique_ptr<char[]> inBuffer(new char[kPumpChunk]);
    std::unique_ptr<char[]> outBuffer(new char[kPumpChunk]);
    int32_t inLength = 0;
    int32_t inOffset = 0;

    // All three conditions are needed: a child may close its output long before it ends, and
    // output may still sit in the pipe after the child was reaped.
    while (toChild.IsValid() || fromChild.IsValid() || !child.Reaped()) {
        // Refilled only when the last chunk is fully written; after a partial write the rest goes
        // out from inOffset.
        if (toChild.IsValid() && inOffset == inLength) {
            inLength = input.Read(inBuffer.get(), kPumpChunk);
            inOffset = 0;
            // Closing on an error would pass part of the input off as all of it; the child is
            // killed and reaped, and the pipes closed, as the exception leaves.
            if (inLength < 0 || inLength > kPumpChunk)
                throw EReadError(
                    Format("Can't read the input for the program \"%s\".", programName.c_str()));
            if (inLength == 0)
                toChild.Close();  // the child sees the end of its input
        }

        pollfd fds[3];
        nfds_t count = 0;
        // Closed pipes are left out of fds, so positions change from round to round; -1 means not
        // watched in this one.
        int writeIndex = -1, readIndex = -1, pidIndex = -1;
        if (toChild.IsValid()) {
            writeIndex = static_cast<int>(count);
            fds[count++] = {toChild.Get(), POLLOUT, 0};
        }
        if (fromChild.IsValid()) {
            readIndex = static_cast<int>(count);
            fds[count++] = {fromChild.Get(), POLLIN, 0};
        }
        if (!child.Reaped() && child.PidFd() >= 0) {
            pidIndex = static_cast<int>(count);
            fds[count++] = {child.PidFd(), POLLIN, 0};
        }
        int wait = -1;
        if (timeoutMs >= 0) {
            // The limit covers the whole run, not a single wait. A negative timeoutMs sets no
            // limit, and 0 throws in the first round.
            const int64_t left = timeoutMs - (MonotonicMs() - start);
            if (left <= 0)
                throw Exception(Format("The program \"%s\" did not finish within %d ms.",
                                       programName.c_str(), timeoutMs));
            wait = static_cast<int>(left);
        }
        if (!child.Reaped() && child.PidFd() < 0)
            wait = wait < 0 ? 10 : std::min(wait, 10);  // no pidfd: look for the end now and then

        const int ready = ::poll(fds, count, wait);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            throw Exception(Format("poll failed: error %d.", errno));
        }

        // Any event counts, not just POLLOUT: when the child has closed its input, poll reports
        // POLLERR and the write then gives EPIPE.
        if (writeIndex >= 0 && fds[writeIndex].revents != 0) {
            const ssize_t n = ::write(toChild.Get(), inBuffer.get() + inOffset,
                                      static_cast<size_t>(inLength - inOffset));
            if (n > 0) {
                inOffset += static_cast<int32_t>(n);
            } else if (n < 0 && errno == EPIPE) {
                toChild.Close();  // the child stopped reading: the rest of the input is not wanted
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                throw Exception(Format("Can't write to the child process: error %d.", errno));
            }
        }
        // Once the pipe is empty and its write ends are closed, poll reports POLLHUP, and the read
        // returns 0 to mark the end.
        if (readIndex >= 0 && fds[readIndex].revents != 0) {
            const ssize_t n = ::read(fromChild.Get(), outBuffer.get(), kPumpChunk);
            if (n > 0)
                output.WriteBuffer(outBuffer.get(), static_cast<int32_t>(n));
            else if (n == 0)
                fromChild.Close();
            else if (errno != EAGAIN && errno != EINTR)
                throw Exception(Format("Can't read from the child process: error %d.", errno));
        }
        // Without a pidfd each round asks waitpid; with one, only after the descriptor has
        // reported an event.
        if (!child.Reaped() && (pidIndex < 0 || fds[pidIndex].revents != 0))
            child.TryReap();
    }
    return child.ExitCode();
}

#pragma once
// A named pipe that a thread fills with more bytes than a reader may take: a file whose size
// tells nothing, for the limits of readers. The writer stops at its total or once the reader
// has gone, so the test never waits on it for long.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>

class TFifoWriter {
public:
    TFifoWriter(const std::string& path, int64_t total) : path_(path)
    {
        if (::mkfifo(path.c_str(), 0600) != 0)
            throw std::runtime_error("mkfifo failed");
        thread_ = std::thread([this, total] { Write(total); });
    }
    ~TFifoWriter()
    {
        // A writer still waiting for a reader to open the pipe is let go: it ends once a reader
        // opened the pipe, however long the machine takes to run it.
        while (!finished_) {
            const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        thread_.join();
    }
    TFifoWriter(const TFifoWriter&) = delete;
    TFifoWriter& operator=(const TFifoWriter&) = delete;

private:
    void Write(int64_t total)
    {
        // A reader that stops early makes write fail with EPIPE instead of killing the test.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            finished_ = true;
            return;
        }
        const std::string chunk(65536, 'x');
        for (int64_t written = 0; written < total;) {
            const ssize_t n = ::write(fd, chunk.data(), chunk.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            written += n;
        }
        ::close(fd);
        finished_ = true;
    }

    std::string path_;
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

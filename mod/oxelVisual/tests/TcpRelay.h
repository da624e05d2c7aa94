/*
 * Carries bytes both ways between loopback clients and a target port, opening one server
 * connection for each client it takes on. A worker thread polls a wake pipe, the listener and both
 * ends of each pair, while the public methods change atomic flags that the worker reads. Quitting
 * and dropping also write to the pipe, so that a waiting poll returns at once. The descriptor
 * pairs need no lock, because the destructor touches them only after joining the worker.
 */
#pragma once
// A relay on 127.0.0.1 between the test's clients and a server port, which the test can cut:
// Drop closes every connection at once, as a broken network would, and while refusing no new
// connection gets through. One thread, poll, bounded by its quit pipe.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

class TTcpRelay {
public:
    // Binding to port 0 lets the system choose a free port, which getsockname then reads back for
    // Port. The thread starts last, when the descriptors it polls are ready.
    explicit TTcpRelay(uint16_t target) : target_(target)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = Address(0);
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener_, 16) != 0 || ::pipe(wake_) != 0)
            throw std::runtime_error("relay: cannot listen");
        socklen_t len = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    // The flag is set before the wake so that the worker sees it, and the join comes before any
    // close because Run uses these descriptors.
    ~TTcpRelay()
    {
        quit_ = true;
        Wake();
        thread_.join();
        CloseAll();
        ::close(listener_);
        ::close(wake_[0]);
        ::close(wake_[1]);
    }
    TTcpRelay(const TTcpRelay&) = delete;
    TTcpRelay& operator=(const TTcpRelay&) = delete;

    uint16_t Port() const { return port_; }
    // Cuts every relayed connection.
    void Drop()
    {
        // The worker clears the flag after closing the pairs and counting the drop, so on return
        // the connections are closed and Drops includes this one.
        drop_ = true;
        Wake();
        while (drop_)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    int Drops() const { return drops_; }
    // While set, new connections are closed at once: the server looks unreachable.
    void SetRefusing(bool value) { refusing_ = value; }

private:
    static sockaddr_in Address(uint16_t port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        return a;
    }
    // The byte stays in the pipe until it is read, so a wake sent just before the worker enters
    // poll is not lost.
    void Wake() { [[maybe_unused]] const ssize_t n = ::write(wake_[1], "x", 1); }
    void CloseAll()
    {
        for (auto& [a, b] : pairs_) {
            ::close(a);
            ::close(b);
        }
        pairs_.clear();
    }
    void Accept()
    {
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0)
            return;
        // The connection is accepted first and then closed, so a client sees it open and end at
        // once.
        if (refusing_) {
            ::close(client);
            return;
        }
        const int server = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = Address(target_);
        if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(client);
            if (server >= 0)
                ::close(server);
            return;
        }
        pairs_.emplace_back(client, server);
    }
    // False when either side has closed.
    static bool Forward(int from, int to)
    {
        // Does one read per call, after poll has reported the descriptor, so one busy connection
        // cannot keep the worker from the others.
        char buffer[65536];
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        // A write may take only part of the data, so it repeats from where the last one ended.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, buffer + done, static_cast<size_t>(n - done));
            if (w <= 0)
                return false;
            done += w;
        }
        return true;
    }
    void Run()
    {
        while (!quit_) {
            // Handled before the poll list is built, so that no closed descriptor gets into it.
            if (drop_) {
                CloseAll();
                ++drops_;
                drop_ = false;
            }
            // Entry 0 is the wake pipe and 1 the listener; pair i has its client at 2 + 2i and its
            // server at 3 + 2i.
            std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
            for (auto& [a, b] : pairs_) {
                fds.push_back({a, POLLIN, 0});
                fds.push_back({b, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), 100) <= 0)
                continue;
            if (fds[0].revents) {
                char c[16];
                [[maybe_unused]] const ssize_t n = ::read(wake_[0], c, sizeof c);
            }
            size_t polled = pairs_.size();
            for (size_t i = 0; i < polled;) {
                const short ra = fds[2 + 2 * i].revents;
                const short rb = fds[3 + 2 * i].revents;
                bool open = true;
                // Any event counts, not just readable data: on a hang-up or error the read in
                // Forward fails or returns 0, and the pair is closed.
                if (ra)
                    open = Forward(pairs_[i].first, pairs_[i].second);
                if (open && rb)
                    open = Forward(pairs_[i].second, pairs_[i].first);
                if (open) {
                    ++i;
                    continue;
                }
                ::close(pairs_[i].first);
                ::close(pairs_[i].second);
                pairs_.erase(pairs_.begin() + static_cast<std::ptrdiff_t>(i));
                // Both lists shrink together to keep the indices matched. Closing pair 1 of three
                // removes entries 4 and 5, and pair 2's entries move from 6 and 7 into their
                // place, so i stays as it is.
                fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(2 + 2 * i),
                          fds.begin() + static_cast<std::ptrdiff_t>(4 + 2 * i));
                --polled;
            }
            // Accepting comes last, because a new pair has no entry in this round's poll list.
            if (fds[1].revents & POLLIN)
                Accept();
        }
    }

    uint16_t target_;
    uint16_t port_ = 0;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    std::vector<std::pair<int, int>> pairs_;  // client, server; the relay's thread only
    std::atomic<bool> quit_{false};
    std::atomic<bool> drop_{false};
    std::atomic<bool> refusing_{false};
    std::atomic<int> drops_{0};
};

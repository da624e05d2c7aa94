// Checks the benchmarks' emulated network link (bench/BenchLink.h) and prints what it does next
// to the same over 127.0.0.1: connects and the server's measured round trip with no delay and
// with 30 ms each way, short exchanges with 4 % loss each way, and the packets a second the
// relay carries. Exits 1 when the link cannot be made, 2 when a figure is far from what was set.
// Arguments: [exchanges (1000)] [parallel exchanges (100)].

#include "bench/BenchLink.h"

#include <netinet/tcp.h>
#include <sys/epoll.h>

#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using bench_link_detail::NowNs;

int gFailures = 0;

void Check(bool ok, const std::string& what)
{
    if (!ok) {
        std::printf("  CHECK FAILED: %s\n", what.c_str());
        ++gFailures;
    }
}

// Sorts its own copy, so the caller's order stays. The index is cut to a whole number and held to
// the last element: of 20 values, 0.5 takes index 10, and 1 would give 20 but takes 19, the worst.
// An empty vector gives 0.
double Quantile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

double MsSince(int64_t start)
{
    return static_cast<double>(NowNs() - start) / 1e6;
}

// Without this a small message could be held back until the one before it is acknowledged, which
// would add waiting to the times that is not the link's.
void NoDelay(int fd)
{
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Bounds each blocking call, so a link that drops everything ends in a failed check and not in a
// hang.
void Timeouts(int fd, int seconds)
{
    const timeval tv{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Goes on after a partial send. On a non-blocking socket a full send buffer also ends it with
// false, so there it suits messages that are small against the buffer.
bool SendAll(int fd, const char* p, size_t n)
{
    while (n > 0) {
        const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// Returns true only when all n bytes have come. An error, a timeout and a peer that closes early
// all give false.
bool RecvAll(int fd, char* p, size_t n)
{
    while (n > 0) {
        const ssize_t k = ::recv(fd, p, n, 0);
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// A listener on INADDR_ANY, as the receiver has; port 0 picks one.
int Listen(uint16_t& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        ::listen(fd, 4096) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        std::perror("listener");
        std::exit(1);
    }
    // getsockname has put the bound address into a, so this is the port the kernel picked when 0
    // was asked for. Without a listener nothing can be measured, hence the exit above.
    port = ntohs(a.sin_port);
    return fd;
}

sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A server thread on one epoll: after each step's request bytes it sends the step's reply
// bytes; with no steps it sends back whatever comes.
class TLinkBenchServer {
public:
    // One turn of the conversation, in bytes. A reply is sent from a buffer of 65536 bytes and a
    // request by RunConnections from one as large, so neither may be greater.
    struct TStep {
        size_t Request;
        size_t Reply;
    };

    explicit TLinkBenchServer(std::vector<TStep> steps) : steps_(std::move(steps))
    {
        // The listener is made non-blocking next because Run accepts until there is nothing left,
        // and a blocking accept would stop the whole server there.
        listener_ = Listen(port_);
        ::fcntl(listener_, F_SETFL, ::fcntl(listener_, F_GETFL) | O_NONBLOCK);
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        Watch(listener_);
        // Started last: Run uses the listener, the epoll and the steps from its first moment.
        thread_ = std::thread([this] { Run(); });
    }
    ~TLinkBenchServer()
    {
        // The server thread looks at the flag at least every 50 ms when idle, as its epoll_wait
        // ends by then. The join must come before the closing, since until then the thread uses
        // these descriptors and the map.
        stop_ = true;
        thread_.join();
        for (const auto& [fd, conn] : conns_)
            ::close(fd);
        ::close(listener_);
        ::close(epoll_);
    }
    TLinkBenchServer(const TLinkBenchServer&) = delete;
    TLinkBenchServer& operator=(const TLinkBenchServer&) = delete;

    uint16_t Port() const { return port_; }

private:
    // Where one connection stands: the step whose request is awaited, and the bytes received that
    // no step has used up yet.
    struct TConn {
        size_t Step = 0;
        size_t Got = 0;
    };

    // The watch is level-triggered: data left unread is reported again by the next epoll_wait.
    void Watch(int fd)
    {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
    }

    void Run()
    {
        std::vector<char> buf(65536), reply(65536, 'r');
        epoll_event events[256];
        while (!stop_) {
            const int n = ::epoll_wait(epoll_, events, 256, 50);
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                if (fd == listener_) {
                    int c;
                    // One event can stand for several waiting connects, so they are taken until
                    // accept4 finds no more.
                    while ((c = ::accept4(listener_, nullptr, nullptr,
                                          SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
                        NoDelay(c);
                        conns_[c] = {};
                        Watch(c);
                    }
                    continue;
                }
                TConn& conn = conns_[fd];
                for (;;) {
                    const ssize_t k = ::recv(fd, buf.data(), buf.size(), 0);
                    if (k < 0 && errno == EAGAIN)
                        break;
                    // The peer has closed or the read failed. Closing the descriptor also takes it
                    // out of the epoll. The erase ends the life of conn, so the loop must be left
                    // at once.
                    if (k <= 0) {
                        ::close(fd);
                        conns_.erase(fd);
                        break;
                    }
                    // The echo mode. The bytes go back as they came, and message borders are the
                    // client's business.
                    if (steps_.empty()) {
                        ::send(fd, buf.data(), static_cast<size_t>(k), MSG_NOSIGNAL);
                        continue;
                    }
                    conn.Got += static_cast<size_t>(k);
                    // TCP keeps no message borders, so bytes are added up and a step is answered
                    // once its request is whole. With steps {34, 544} and {340, 84}, 20 bytes
                    // bring no reply, 14 more bring 544 bytes and leave Got at 0, and the next 340
                    // bring 84. Bytes after the last step get no answer.
                    while (conn.Step < steps_.size() && conn.Got >= steps_[conn.Step].Request) {
                        conn.Got -= steps_[conn.Step].Request;
                        ::send(fd, reply.data(), steps_[conn.Step].Reply, MSG_NOSIGNAL);
                        ++conn.Step;
                    }
                }
            }
        }
    }

    std::vector<TStep> steps_;
    // Set before the thread starts and not changed after, so Port needs no lock.
    uint16_t port_ = 0;
    int listener_ = -1;
    int epoll_ = -1;
    // Written by the destructor's thread and read by the server's, hence atomic.
    std::atomic<bool> stop_{false};
    std::thread thread_;
    // Touched by the server thread alone until the destructor has joined it.
    std::unordered_map<int, TConn> conns_;
};

// A non-blocking socket with no Nagle delay for the index's client, -1 when none.
using TOpen = std::function<int(int index)>;

// Connections that each go through steps of sending a request and reading the reply, a number
// of them at once on one epoll; the times from connect to the last reply.
struct TExchangeRun {
    int Completed = 0;
    int Failed = 0;
    // Holds completed connections only, so quantiles say nothing about the failed ones.
    std::vector<double> Ms;
};

// Each slot holds one connection at a time. start puts the next index into a slot, finish empties
// it, and the loop fills empty slots again until count indexes are used, so at the end Completed
// and Failed add up to count. steps must not be empty, as the first is sent right after the
// connect.
TExchangeRun RunConnections(const TOpen& open, const sockaddr_in& to, int first, int count,
                            int parallel, const std::vector<TLinkBenchServer::TStep>& steps,
                            int timeoutMs)
{
    // Fd of -1 marks an empty slot. Got counts the reply bytes of the current step.
    struct TSlot {
        int Fd = -1;
        size_t Step = 0;
        size_t Got = 0;
        bool Connected = false;
        int64_t Start = 0;
    };
    TExchangeRun run;
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    std::vector<TSlot> slots(static_cast<size_t>(parallel));
    const std::vector<char> request(65536, 'q');
    int next = 0, active = 0;
    // Closing also removes the socket from the epoll. The slot is not filled again here but after
    // the batch of events, so an event of that batch cannot meet a new connection in the same
    // slot.
    auto finish = [&](TSlot& s, bool ok) {
        ::close(s.Fd);
        s.Fd = -1;
        --active;
        if (ok) {
            ++run.Completed;
            run.Ms.push_back(MsSince(s.Start));
        } else {
            ++run.Failed;
        }
    };
    // An index whose socket or connect fails at once is counted and the next one tried, so the
    // slot stays empty only when no index is left.
    auto start = [&](size_t slot) {
        while (next < count) {
            const int fd = open(first + next++);
            if (fd < 0) {
                ++run.Failed;
                continue;
            }
            TSlot& s = slots[slot];
            s = {fd, 0, 0, false, NowNs()};
            // A non-blocking connect normally reports EINPROGRESS, and its result comes later
            // through the epoll.
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 &&
                errno != EINPROGRESS) {
                // Counted as active first because finish takes one off.
                ++active;
                finish(s, false);
                continue;
            }
            epoll_event ev{};
            // EPOLLOUT tells that the connect has ended. The event carries the slot's number and
            // not the descriptor, which leads straight back to its state.
            ev.events = EPOLLOUT | EPOLLIN;
            ev.data.u64 = slot;
            ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev);
            ++active;
            return;
        }
    };
    auto sendStep = [&](TSlot& s) { return SendAll(s.Fd, request.data(), steps[s.Step].Request); };
    for (size_t i = 0; i < slots.size(); ++i)
        start(i);
    std::vector<char> buf(65536);
    epoll_event events[256];
    while (active > 0) {
        const int n = ::epoll_wait(epoll, events, 256, 20);
        for (int i = 0; i < n; ++i) {
            TSlot& s = slots[events[i].data.u64];
            if (s.Fd < 0)
                continue;
            if (!s.Connected) {
                int err = 0;
                socklen_t len = sizeof err;
                ::getsockopt(s.Fd, SOL_SOCKET, SO_ERROR, &err, &len);
                // SO_ERROR holds the result of the non-blocking connect. An event that does not
                // report the socket writable is taken as a failure as well.
                if (err != 0 || (events[i].events & EPOLLOUT) == 0) {
                    finish(s, false);
                    continue;
                }
                s.Connected = true;
                epoll_event ev = events[i];
                // From here only reading is awaited. A connected socket is nearly always writable,
                // so with EPOLLOUT left on each epoll_wait would return at once and the loop would
                // spin.
                ev.events = EPOLLIN;
                ::epoll_ctl(epoll, EPOLL_CTL_MOD, s.Fd, &ev);
                if (!sendStep(s))
                    finish(s, false);
                continue;
            }
            bool ok = true, done = false;
            for (;;) {
                const ssize_t k = ::recv(s.Fd, buf.data(), buf.size(), 0);
                if (k < 0 && errno == EAGAIN)
                    break;
                if (k <= 0) {
                    ok = false;
                    break;
                }
                s.Got += static_cast<size_t>(k);
                // done is tested first because after the last step s.Step is past the end of
                // steps. With replies of 544 and 84 bytes, the first 544 received send the second
                // request, and the next 84 bring Step to 2, which ends the exchange.
                while (!done && s.Got >= steps[s.Step].Reply) {
                    s.Got -= steps[s.Step].Reply;
                    if (++s.Step == steps.size())
                        done = true;
                    else if (!sendStep(s))
                        ok = false;
                }
                if (done || !ok)
                    break;
            }
            // ok is also false when the last read found the connection closed, so only an exchange
            // with all its replies counts as completed.
            if (done || !ok)
                finish(s, ok && done);
        }
        const int64_t now = NowNs();
        for (size_t i = 0; i < slots.size(); ++i) {
            // The limit runs from the connect and covers the whole exchange. epoll_wait returns
            // after 20 ms at the latest, so silent connections are found too. The product needs 64
            // bits: 30000 ms are 30,000,000,000 ns.
            if (slots[i].Fd >= 0 && now - slots[i].Start > int64_t{timeoutMs} * 1'000'000)
                finish(slots[i], false);
            if (slots[i].Fd < 0)
                start(i);
        }
    }
    ::close(epoll);
    return run;
}

// Sockets made in the namespace each way, and a plain one as the anchor: microseconds each.
void SocketCosts(TBenchLink& link)
{
    constexpr int kSockets = 3000;
    auto time = [&](const std::function<int()>& make) {
        // The time includes closing, the same for all three ways. 30 ms for 3000 sockets, which is
        // 30,000,000 ns / 1e3 / 3000, gives 10 us each.
        const int64_t start = NowNs();
        for (int i = 0; i < kSockets; ++i) {
            const int fd = make();
            Check(fd >= 0, "a socket could not be made");
            ::close(fd);
        }
        return static_cast<double>(NowNs() - start) / 1e3 / kSockets;
    };
    const double plain = time([] { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); });
    const double bySetns = time([&] { return link.NewSocket(TBenchLink::TSocketWay::Setns, 0); });
    const double byHelper = time([&] { return link.NewSocket(TBenchLink::TSocketWay::Helper, 0); });
    std::printf("a socket in the namespace (%d each): by setns on the calling thread %.1f us, "
                "by the namespace's thread %.1f us; a plain socket %.1f us\n",
                kSockets, bySetns, byHelper, plain);
}

// Medians over the connections. Both stay 0 when Connects gives up early, which the lower bounds
// on the delayed path then report as well.
struct TConnectRow {
    double ConnectMs = 0;
    double ServerRttMs = 0;
};

// Blocking connects, each accepted on the INADDR_ANY listener and followed by a few round
// trips, so the server's smoothed round trip has data samples besides the handshake.
TConnectRow Connects(const TOpen& open, int listener, const sockaddr_in& to, int first, int count,
                     const TBenchLink* link)
{
    std::vector<double> connects, rtts;
    char msg[34] = {};
    for (int i = 0; i < count; ++i) {
        const int c = open(first + i);
        Check(c >= 0, "a client socket could not be made");
        if (c < 0)
            return {};
        // Made blocking again, so that connect itself waits for the handshake and its duration is
        // the connect time. With 30 ms each way it is the SYN's 30 plus the answer's 30, so about
        // 60.
        const int flags = ::fcntl(c, F_GETFL);
        ::fcntl(c, F_SETFL, flags & ~O_NONBLOCK);
        Timeouts(c, 5);
        const int64_t start = NowNs();
        const bool connected = ::connect(c, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
        const double connectMs = MsSince(start);
        Check(connected, std::string("connect: ") + std::strerror(errno));
        // The listener is blocking, so accept4 is called only once poll has seen a connection, and
        // a lost one costs 5 s at most. Connections are made one after the other, so the one
        // accepted is the one just opened.
        pollfd p{listener, POLLIN, 0};
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        const int s =
            connected && ::poll(&p, 1, 5000) == 1
                ? ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC)
                : -1;
        Check(s >= 0, "the server did not accept a connect");
        if (s < 0) {
            ::close(c);
            return {};
        }
        Timeouts(s, 5);
        const std::string seen = bench_link_detail::Dotted(ntohl(peer.sin_addr.s_addr));
        if (link != nullptr)
            Check(seen == link->ClientAddress(first + i), "the server saw " + seen +
                                                              ", the client was bound to " +
                                                              link->ClientAddress(first + i));
        bool ok = true;
        // One thread plays both ends. This works because 34 bytes fit into the socket buffers, so
        // a send does not wait for the other side to read.
        for (int k = 0; k < 5 && ok; ++k)
            ok = SendAll(c, msg, sizeof msg) && RecvAll(s, msg, sizeof msg) &&
                 SendAll(s, msg, sizeof msg) && RecvAll(c, msg, sizeof msg);
        Check(ok, "a round trip after connect failed");
        // Asked of the accepted socket, so the round trip is the server's own estimate. The kernel
        // gives it in microseconds: 60000 becomes 60 ms.
        tcp_info info{};
        socklen_t infoLen = sizeof info;
        ::getsockopt(s, IPPROTO_TCP, TCP_INFO, &info, &infoLen);
        connects.push_back(connectMs);
        rtts.push_back(info.tcpi_rtt / 1000.0);
        ::close(c);
        ::close(s);
    }
    return {Quantile(connects, 0.5), Quantile(rtts, 0.5)};
}

// Round trips of 34 bytes on one connection: their times.
std::vector<double> PingPong(const TOpen& open, int listener, const sockaddr_in& to, int index,
                             int count)
{
    // Comes back empty when the connection cannot be made, and short when a round trip breaks off,
    // so the caller can tell by the size.
    std::vector<double> ms;
    const int c = open(index);
    if (c < 0)
        return ms;
    ::fcntl(c, F_SETFL, ::fcntl(c, F_GETFL) & ~O_NONBLOCK);
    Timeouts(c, 5);
    pollfd p{listener, POLLIN, 0};
    const int s = ::connect(c, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
                          ::poll(&p, 1, 5000) == 1
                      ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)
                      : -1;
    if (s >= 0) {
        Timeouts(s, 5);
        // The accepted socket needs this too, since the open function has set it only on the
        // client's.
        NoDelay(s);
        char msg[34] = {};
        for (int i = 0; i < count; ++i) {
            const int64_t start = NowNs();
            // The message goes there and back in full before the clock is read, and the next
            // starts only then, so one message at most is on its way.
            if (!SendAll(c, msg, sizeof msg) || !RecvAll(s, msg, sizeof msg) ||
                !SendAll(s, msg, sizeof msg) || !RecvAll(c, msg, sizeof msg))
                break;
            ms.push_back(MsSince(start));
        }
        ::close(s);
    }
    ::close(c);
    return ms;
}

// Connections that each send a small message and wait for it to come back, again and again,
// all at once on one epoll for the given time: messages a second and the connections that
// failed.
std::pair<double, int> EchoRate(const TOpen& open, const sockaddr_in& to, int first,
                                int connections, double seconds)
{
    constexpr size_t kMessage = 64;
    // Unlike in RunConnections, a slot whose connection fails stays empty for the rest of the run.
    struct TSlot {
        int Fd = -1;
        bool Connected = false;
        size_t Got = 0;
    };
    const char msg[kMessage] = {};
    std::vector<TSlot> slots(static_cast<size_t>(connections));
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    int failed = 0;
    for (size_t i = 0; i < slots.size(); ++i) {
        const int fd = open(first + static_cast<int>(i));
        if (fd < 0 || (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 &&
                       errno != EINPROGRESS)) {
            ++failed;
            if (fd >= 0)
                ::close(fd);
            continue;
        }
        slots[i].Fd = fd;
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLOUT;
        ev.data.u64 = i;
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev);
    }
    int64_t messages = 0;
    // 0 means that the clock has not started. It starts when the first connect ends, well or
    // badly, so the later connects fall into the measured time.
    int64_t start = 0;
    std::vector<char> buf(65536);
    epoll_event events[256];
    // Ends the run after 10 s if no connect has ended by then, as the time limit below needs a
    // started clock.
    const int64_t giveUp = NowNs() + 10'000'000'000;
    for (;;) {
        const int64_t now = NowNs();
        if (start != 0 && now - start > static_cast<int64_t>(seconds * 1e9))
            break;
        if (start == 0 && now > giveUp)
            break;
        const int n = ::epoll_wait(epoll, events, 256, 20);
        for (int i = 0; i < n; ++i) {
            TSlot& s = slots[events[i].data.u64];
            if (s.Fd < 0)
                continue;
            bool ok = true;
            if (!s.Connected) {
                int err = 0;
                socklen_t len = sizeof err;
                ::getsockopt(s.Fd, SOL_SOCKET, SO_ERROR, &err, &len);
                s.Connected = err == 0;
                epoll_event ev = events[i];
                ev.events = EPOLLIN;
                ::epoll_ctl(epoll, EPOLL_CTL_MOD, s.Fd, &ev);
                // The first message sets the connection going. After it, a new one is sent only
                // for one that has come back.
                ok = s.Connected && SendAll(s.Fd, msg, kMessage);
                if (start == 0)
                    start = NowNs();
            } else {
                for (;;) {
                    const ssize_t k = ::recv(s.Fd, buf.data(), buf.size(), 0);
                    if (k < 0 && errno == EAGAIN)
                        break;
                    if (k <= 0) {
                        ok = false;
                        break;
                    }
                    s.Got += static_cast<size_t>(k);
                }
                // Counts whole messages and sends one for each. If 150 bytes have gathered, two
                // are counted and sent, and 22 bytes stay for the next read.
                for (; ok && s.Got >= kMessage; s.Got -= kMessage) {
                    ++messages;
                    ok = SendAll(s.Fd, msg, kMessage);
                }
            }
            if (!ok) {
                ++failed;
                ::close(s.Fd);
                s.Fd = -1;
            }
        }
    }
    // Without a start no message was counted, and 1 keeps the division valid and the rate 0.
    const double elapsed = start == 0 ? 1 : static_cast<double>(NowNs() - start) / 1e9;
    for (TSlot& s : slots)
        if (s.Fd >= 0)
            ::close(s.Fd);
    ::close(epoll);
    return {static_cast<double>(messages) / elapsed, failed};
}

void PrintCounters(const TLinkCounters& c)
{
    // The share is of the packets that were either relayed or lost: 96 relayed and 4 lost make 4
    // %. With none at all it is 0, not a division by zero.
    const double lostShare =
        c.Relayed() + c.Lost() > 0
            ? 100.0 * static_cast<double>(c.Lost()) / static_cast<double>(c.Relayed() + c.Lost())
            : 0;
    std::printf("      relay: %lld up, %lld down relayed; lost %lld up, %lld down (%.2f %%); past "
                "the cap %lld, unwritten %lld, not IPv4 %lld\n",
                static_cast<long long>(c.RelayedUp), static_cast<long long>(c.RelayedDown),
                static_cast<long long>(c.LostUp), static_cast<long long>(c.LostDown), lostShare,
                static_cast<long long>(c.Overflowed), static_cast<long long>(c.Unwritten),
                static_cast<long long>(c.NotIPv4));
}

}  // namespace

int main(int argc, char** argv)
{
    // Text that is not a number gives 0 and is raised to the lower limit. At least one parallel
    // slot is needed, or RunConnections would have nowhere to start a connection.
    const int exchanges = argc > 1 ? std::max(10, std::atoi(argv[1])) : 1000;
    const int parallel = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;
    ::signal(SIGPIPE, SIG_IGN);
    // Line buffering shows each row as it is ready, also when the output goes to a file or a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    std::string whyNot;
    const int64_t madeStart = NowNs();
    std::unique_ptr<TBenchLink> link = TBenchLink::Make(whyNot);
    if (!link) {
        std::printf("left out: %s\n", whyNot.c_str());
        return 1;
    }
    std::printf("link made in %.0f ms: namespace %s, server %s, clients %s..%s\n",
                MsSince(madeStart), link->NamespaceName().c_str(), link->ServerAddress().c_str(),
                link->ClientAddress(0).c_str(),
                link->ClientAddress(TBenchLink::kClientAddresses - 1).c_str());
    const std::string range = link->ClientRange();
    const int bits = TBenchLink::kClientRangeBits;

    SocketCosts(*link);

    // The index is ignored, as loopback clients need no address of their own.
    const TOpen plain = [](int) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        NoDelay(fd);
        return fd;
    };
    // The index picks the address the client is bound to. The runs below start at different
    // indexes: 0, 100, 200, 201, 1000, 2000, 5000 and 6000.
    const TOpen client = [&](int index) {
        const int fd = link->NewClientSocket(index, SOCK_NONBLOCK);
        if (fd >= 0)
            NoDelay(fd);
        return fd;
    };

    // (1) Connects and the server's round trip.
    uint16_t port = 0;
    // The port goes in as 0 and comes back as the one picked. The same listener serves the anchor
    // and the link, so only the path differs between the rows.
    const int listener = Listen(port);
    const sockaddr_in loopback = Loopback(port);
    const sockaddr_in server = link->ServerSockaddr(port);
    constexpr int kConnects = 20;
    std::printf(
        "\nconnect and the server's TCP_INFO round trip, median of %d: connect ms, rtt ms\n",
        kConnects);
    const TConnectRow anchor = Connects(plain, listener, loopback, 0, kConnects, nullptr);
    std::printf("  127.0.0.1                 %8.3f %8.3f\n", anchor.ConnectMs, anchor.ServerRttMs);
    // An empty path setting means no delay and no loss, here and wherever the delay has to be
    // taken off again.
    link->SetPath(range, bits, {});
    const TConnectRow direct = Connects(client, listener, server, 0, kConnects, link.get());
    std::printf("  link, no delay            %8.3f %8.3f\n", direct.ConnectMs, direct.ServerRttMs);
    Check(direct.ConnectMs < 5 && direct.ServerRttMs < 5, "no delay set, yet over 5 ms");
    link->SetPath(range, bits, {30, 30, 0});
    const TConnectRow delayed = Connects(client, listener, server, 100, kConnects, link.get());
    std::printf("  link, 30 ms each way      %8.3f %8.3f\n", delayed.ConnectMs,
                delayed.ServerRttMs);
    // A connect takes one round trip, 30 + 30 = 60 ms. The lower limit catches packets let through
    // too early, the wider upper one leaves room for a busy machine.
    Check(delayed.ConnectMs > 59 && delayed.ConnectMs < 90, "connect far from 60 ms");
    Check(delayed.ServerRttMs > 59 && delayed.ServerRttMs < 90, "round trip far from 60 ms");

    constexpr int kPings = 3000;
    link->SetPath(range, bits, {});
    const std::vector<double> loopPings = PingPong(plain, listener, loopback, 0, kPings);
    const std::vector<double> linkPings = PingPong(client, listener, server, 200, kPings);
    std::printf(
        "round trips of 34 bytes on one connection (%d): median, 99th percentile, worst ms\n"
        "  127.0.0.1                 %8.3f %8.3f %8.3f\n"
        "  link, no delay            %8.3f %8.3f %8.3f\n",
        kPings, Quantile(loopPings, 0.5), Quantile(loopPings, 0.99), Quantile(loopPings, 1),
        Quantile(linkPings, 0.5), Quantile(linkPings, 0.99), Quantile(linkPings, 1));
    Check(linkPings.size() == kPings, "round trips through the link broke off");
    // Compared with the loopback median of the same run and not with a fixed figure, so a slow
    // machine does not fail the link.
    Check(Quantile(linkPings, 0.5) < Quantile(loopPings, 0.5) + 1,
          "the relay adds a millisecond or more to a round trip");
    link->SetPath(range, bits, {30, 30, 0});
    // Only 50 here: at 60 ms each they take about 3 s, while 3000 would take three minutes.
    const std::vector<double> farPings = PingPong(client, listener, server, 201, 50);
    std::printf("  link, 30 ms each way (50) %8.3f %8.3f %8.3f\n", Quantile(farPings, 0.5),
                Quantile(farPings, 0.99), Quantile(farPings, 1));
    Check(Quantile(farPings, 0.5) > 59.5 && Quantile(farPings, 0.5) < 70,
          "a held round trip far from 60 ms");
    ::close(listener);

    // (2) Short exchanges, the last with loss.
    const std::vector<TLinkBenchServer::TStep> steps = {{34, 544}, {340, 84}};
    std::printf("\n%d exchanges (connect, 34 -> 544, 340 -> 84 bytes), %d at a time: completed, "
                "median, 99th percentile ms\n",
                exchanges, parallel);
    {
        TLinkBenchServer exchangeServer(steps);
        const sockaddr_in loop = Loopback(exchangeServer.Port());
        const sockaddr_in far = link->ServerSockaddr(exchangeServer.Port());
        auto row = [&](const char* label, const TOpen& open, const sockaddr_in& to, int first) {
            // The relay's counters run on from the link's start, so a run's own share is the
            // difference between after and before.
            const TLinkCounters before = link->Counters();
            const TExchangeRun run =
                RunConnections(open, to, first, exchanges, parallel, steps, 30000);
            std::printf("  %-24s %5d %9.2f %9.2f\n", label, run.Completed, Quantile(run.Ms, 0.5),
                        Quantile(run.Ms, 0.99));
            return std::make_pair(run, link->Counters() - before);
        };
        // The result is dropped, as the anchor has no check of its own and its packets do not pass
        // the relay.
        row("127.0.0.1", plain, loop, 0);
        link->SetPath(range, bits, {30, 30, 0});
        const auto [clean, cleanCounters] = row("link, 30 ms each way", client, far, 1000);
        PrintCounters(cleanCounters);
        Check(clean.Completed == exchanges, "exchanges failed without loss");
        // Three round trips of 60 ms make 180, which is why the median is held between 179 and
        // 300.
        Check(Quantile(clean.Ms, 0.5) > 179 && Quantile(clean.Ms, 0.5) < 300,
              "an exchange of three round trips far from 180 ms");
        link->SetPath(range, bits, {30, 30, 4});
        const auto [lossy, lossyCounters] = row("link, 30 ms, 4 % loss", client, far, 2000);
        PrintCounters(lossyCounters);
        const double lostShare =
            100.0 * static_cast<double>(lossyCounters.Lost()) /
            static_cast<double>(lossyCounters.Relayed() + lossyCounters.Lost());
        // TCP sends lost packets again, so loss should mostly make exchanges slower and not break
        // them. Of 1000, at least 950 must complete within the 30 s each is given.
        Check(lossy.Completed >= exchanges * 95 / 100, "under 95 % of the exchanges completed");
        // Loss is a matter of chance, so the share is held to a band around 4 % and not to the
        // exact figure.
        Check(lostShare > 2.5 && lostShare < 5.5, "the share lost far from 4 %");
    }

    // (3) What the relay carries with no delay.
    constexpr int kEchoConnections = 256;
    constexpr double kEchoSeconds = 3;
    link->SetPath(range, bits, {});
    std::printf("\n%d connections each echoing 64-byte messages for %.0f s: messages a second\n",
                kEchoConnections, kEchoSeconds);
    {
        // No steps, so this server echoes.
        TLinkBenchServer echoServer({});
        const auto [loopRate, loopFailed] =
            EchoRate(plain, Loopback(echoServer.Port()), 0, kEchoConnections, kEchoSeconds);
        std::printf("  127.0.0.1                 %9.0f (%d failed)\n", loopRate, loopFailed);
        const TLinkCounters before = link->Counters();
        const int64_t start = NowNs();
        const auto [linkRate, linkFailed] = EchoRate(
            client, link->ServerSockaddr(echoServer.Port()), 5000, kEchoConnections, kEchoSeconds);
        const TLinkCounters carried = link->Counters() - before;
        const double packetRate =
            static_cast<double>(carried.Relayed()) / (static_cast<double>(NowNs() - start) / 1e9);
        std::printf(
            "  link, no delay            %9.0f (%d failed), %.0f packets a second relayed\n",
            linkRate, linkFailed, packetRate);
        PrintCounters(carried);
        Check(linkFailed == 0, "echo connections through the link failed");
        Check(packetRate > 5000, "the relay carries under 5,000 packets a second");
        Check(carried.Overflowed == 0 && carried.Unwritten == 0, "packets dropped with no delay");

        // The same through held packets: a round trip each time bounds the rate.
        link->SetPath(range, bits, {30, 30, 0});
        const TLinkCounters heldBefore = link->Counters();
        const int64_t heldStart = NowNs();
        const auto [heldRate, heldFailed] = EchoRate(
            client, link->ServerSockaddr(echoServer.Port()), 6000, kEchoConnections, kEchoSeconds);
        const TLinkCounters held = link->Counters() - heldBefore;
        std::printf("  link, 30 ms each way      %9.0f (%d failed), %.0f packets a second relayed; "
                    "a round trip each bounds it to %.0f\n",
                    heldRate, heldFailed,
                    static_cast<double>(held.Relayed()) /
                        (static_cast<double>(NowNs() - heldStart) / 1e9),
                    kEchoConnections / 0.060);
        PrintCounters(held);
        // Each connection has one message on its way, so 256 of them over a 60 ms round trip give
        // at most about 4267 a second. The check asks for 80 % of that, about 3413, as the
        // connects take some of the time.
        Check(heldFailed == 0 && heldRate > kEchoConnections / 0.060 * 0.8,
              "held echoes far below one a round trip per connection");
        Check(held.Overflowed == 0 && held.Unwritten == 0, "held packets dropped");
    }

    // The link is taken down before the verdict is printed. The servers that used it are already
    // gone with their blocks.
    link.reset();
    std::printf("\n%s\n", gFailures == 0 ? "all checks passed" : "SOME CHECKS FAILED");
    return gFailures == 0 ? 0 : 2;
}

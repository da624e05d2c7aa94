#pragma once
// An emulated network link for the benchmarks: clients in a network namespace made for the
// run reach the server in the root namespace through a pair of TUN devices, and a relay thread
// between the two holds each packet for its path's one-way delay or drops it with the path's
// loss, so that the kernel's own TCP on both ends retransmits and measures its round trips as
// across a real network, on kernels without a delaying queue discipline too. Root only: Make
// says why not otherwise. One link per process; the namespace is "oxlink-<pid>", and those of
// processes that are gone are removed by the next Make.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// How the packets of one group of client addresses travel.
struct TLinkPath {
    double UpDelayMs = 0;    // client to server
    double DownDelayMs = 0;  // server to client
    double LossPercent = 0;  // of the packets of each direction
};

struct TLinkCounters {
    int64_t RelayedUp = 0;
    int64_t RelayedDown = 0;
    int64_t LostUp = 0;
    int64_t LostDown = 0;
    int64_t Overflowed = 0;  // dropped past the cap on held packets
    int64_t Unwritten = 0;   // the other device refused the write
    int64_t NotIPv4 = 0;

    int64_t Relayed() const { return RelayedUp + RelayedDown; }
    int64_t Lost() const { return LostUp + LostDown; }
    TLinkCounters operator-(const TLinkCounters& o) const
    {
        return {RelayedUp - o.RelayedUp, RelayedDown - o.RelayedDown, LostUp - o.LostUp,
                LostDown - o.LostDown,   Overflowed - o.Overflowed,   Unwritten - o.Unwritten,
                NotIPv4 - o.NotIPv4};
    }
};

namespace bench_link_detail {

// The namespace's mount, for the handler of the signals that end a run (an interrupt, a crash):
// what it unmounts is what "ip netns delete" would, with calls a handler may make. The devices
// go with the process; only a SIGKILL leaves the namespace, for the next Make to sweep.
inline char gNamespacePath[96];
inline constexpr int kCleanedSignals[] = {SIGINT,  SIGTERM, SIGHUP, SIGQUIT,
                                          SIGABRT, SIGSEGV, SIGBUS};
inline constexpr int kCleanedCount = sizeof kCleanedSignals / sizeof kCleanedSignals[0];
inline struct sigaction gFormerActions[kCleanedCount];

inline void RemoveNamespaceOnSignal(int sig)
{
    if (gNamespacePath[0] != 0) {
        ::umount2(gNamespacePath, MNT_DETACH);
        ::unlink(gNamespacePath);
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

inline int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Runs a command with its output collected; its exit code, -1 when it could not run or took
// longer than ten seconds.
inline int RunCommand(const std::vector<std::string>& args, std::string& output)
{
    output.clear();
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        output = std::string("pipe: ") + std::strerror(errno);
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        output = "cannot run " + args[0] + ": " + std::strerror(spawned);
        return -1;
    }
    const int64_t deadline = NowNs() + int64_t{10'000'000'000};
    bool timedOut = false;
    char buf[512];
    for (;;) {
        pollfd p{out[0], POLLIN, 0};
        const int64_t left = deadline - NowNs();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        if (::poll(&p, 1, static_cast<int>(left / 1'000'000) + 1) < 0 && errno != EINTR)
            break;
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n > 0)
            output.append(buf, static_cast<size_t>(n));
        else if (n == 0 || (errno != EINTR && errno != EAGAIN))
            break;
    }
    ::close(out[0]);
    if (timedOut)
        ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    while (!output.empty() && (output.back() == '\n' || output.back() == ' '))
        output.pop_back();
    if (timedOut) {
        output = args[0] + " took longer than 10 s";
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool WriteText(const std::string& path, const char* text)
{
    std::ofstream f(path);
    f << text;
    f.flush();
    return static_cast<bool>(f);
}

inline std::string Dotted(uint32_t hostOrder)
{
    in_addr a{htonl(hostOrder)};
    char text[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

inline uint32_t MaskOf(int bits)
{
    return bits <= 0 ? 0 : bits >= 32 ? 0xFFFFFFFFu : ~((uint32_t{1} << (32 - bits)) - 1);
}

// Whether a route of the main table with a prefix of 16 bits or longer overlaps net/16.
inline bool RouteOverlaps(uint32_t net)
{
    std::ifstream f("/proc/net/route");
    std::string line;
    std::getline(f, line);
    char dev[64];
    unsigned dest = 0, gateway = 0, flags = 0, refs = 0, use = 0, metric = 0, mask = 0;
    while (std::getline(f, line)) {
        if (std::sscanf(line.c_str(), "%63s %x %x %x %u %u %u %x", dev, &dest, &gateway, &flags,
                        &refs, &use, &metric, &mask) != 8)
            continue;
        const uint32_t d = ntohl(dest), m = ntohl(mask);
        if (m < MaskOf(16))
            continue;
        if ((d & MaskOf(16)) == net)
            return true;
    }
    return false;
}

inline int OpenTun(const std::string& name, std::string& whyNot)
{
    const int fd = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        whyNot = std::string("cannot open /dev/net/tun: ") + std::strerror(errno);
        return -1;
    }
    ifreq ifr{};
    ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::snprintf(ifr.ifr_name, IFNAMSIZ, "%s", name.c_str());
    if (::ioctl(fd, TUNSETIFF, &ifr) != 0) {
        whyNot = "cannot make the TUN device " + name + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace bench_link_detail

class TBenchLink {
public:
    // How a socket comes to be made inside the namespace.
    enum class TSocketWay { Setns, Helper };

    static constexpr int kClientAddresses = 65533;
    static constexpr int kClientRangeBits = 16;

    // Null with the reason when the link cannot be made (not root, no TUN, no namespaces, no
    // "ip" command, a link already made by this process, a link that does not carry a connect).
    static std::unique_ptr<TBenchLink> Make(std::string& whyNot)
    {
        namespace d = bench_link_detail;
        if (::geteuid() != 0) {
            whyNot = "not root (the link needs a network namespace and TUN devices)";
            return nullptr;
        }
        if (::access("/dev/net/tun", R_OK | W_OK) != 0) {
            whyNot = std::string("no /dev/net/tun: ") + std::strerror(errno);
            return nullptr;
        }
        if (InUse().exchange(true)) {
            whyNot = "this process has a link already";
            return nullptr;
        }
        std::unique_ptr<TBenchLink> link(new TBenchLink);
        link->owned_ = true;
        SweepStale();
        std::string out;
        const std::string ns = "oxlink-" + std::to_string(::getpid());
        if (d::RunCommand({"ip", "netns", "add", ns}, out) != 0) {
            whyNot = "cannot make the network namespace " + ns + ": " + out;
            return nullptr;
        }
        link->ns_ = ns;
        link->ArmSignals();
        link->nsFd_ = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        link->homeFd_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (link->nsFd_ < 0 || link->homeFd_ < 0) {
            whyNot = std::string("cannot open the namespaces: ") + std::strerror(errno);
            return nullptr;
        }
        link->wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (!link->StartHelper(whyNot) || !link->MakeDevices(whyNot) || !link->Configure(whyNot))
            return nullptr;
        link->relay_ = std::thread([l = link.get()] { l->Relay(); });
        if (!link->Probe(whyNot))
            return nullptr;
        return link;
    }

    ~TBenchLink()
    {
        if (relay_.joinable()) {
            stopRelay_ = true;
            const uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
            relay_.join();
        }
        StopHelper();
        for (int fd : {clientTun_, serverTun_, wake_, nsFd_, homeFd_})
            if (fd >= 0)
                ::close(fd);
        if (!ns_.empty()) {
            DisarmSignals();
            std::string out;
            bench_link_detail::RunCommand({"ip", "netns", "delete", ns_}, out);
        }
        if (owned_)
            InUse() = false;
    }
    TBenchLink(const TBenchLink&) = delete;
    TBenchLink& operator=(const TBenchLink&) = delete;

    std::string NamespaceName() const { return ns_; }
    // The address the server is reached at, one of the root namespace's own.
    std::string ServerAddress() const { return bench_link_detail::Dotted(server_); }
    sockaddr_in ServerSockaddr(uint16_t port) const { return Sockaddr(server_, port); }
    // The client range's first address (the range is kClientRangeBits long).
    std::string ClientRange() const { return bench_link_detail::Dotted(clientNet_); }
    // Index 0..kClientAddresses-1: a distinct source address of the client range each.
    std::string ClientAddress(int index) const
    {
        return bench_link_detail::Dotted(ClientAddressValue(index));
    }
    sockaddr_in ClientSockaddr(int index, uint16_t port = 0) const
    {
        return Sockaddr(ClientAddressValue(index), port);
    }

    // The path of the client addresses under prefix/bits; the first path set that matches an
    // address wins, and setting one set before changes it in place. Unmatched addresses go
    // without delay or loss. Takes effect with the next packet.
    void SetPath(const std::string& prefix, int bits, TLinkPath path)
    {
        in_addr a{};
        if (::inet_pton(AF_INET, prefix.c_str(), &a) != 1 || bits < 0 || bits > 32)
            throw std::invalid_argument("not an IPv4 prefix: " + prefix);
        const uint32_t mask = bench_link_detail::MaskOf(bits);
        const TRule rule{ntohl(a.s_addr) & mask, mask, path};
        std::lock_guard lock(rulesMutex_);
        auto same = std::find_if(paths_.begin(), paths_.end(), [&](const TRule& r) {
            return r.Net == rule.Net && r.Mask == rule.Mask;
        });
        if (same != paths_.end())
            *same = rule;
        else
            paths_.push_back(rule);
        ++rulesVersion_;
    }
    void ClearPaths()
    {
        std::lock_guard lock(rulesMutex_);
        paths_.clear();
        ++rulesVersion_;
    }
    // Packets held at once, both directions together; past it they are dropped and counted.
    void SetQueueCap(int packets) { queueCap_ = std::max(1, packets); }

    // A TCP socket of the namespace, not bound; flags may add SOCK_NONBLOCK. -1 with errno.
    // Callable from any thread of the process's own namespace.
    int NewSocket(int flags = 0) { return NewSocket(TSocketWay::Setns, flags); }
    int NewSocket(TSocketWay way, int flags)
    {
        const int type = SOCK_STREAM | SOCK_CLOEXEC | flags;
        if (way == TSocketWay::Helper) {
            int fd = -1, err = 0;
            RunInNamespace([&] {
                fd = ::socket(AF_INET, type, 0);
                err = errno;
            });
            errno = err;
            return fd;
        }
        // The calling thread visits the namespace: cheaper than a hand-off to the namespace's
        // thread (bench_link prints both), and the socket stays where it was made.
        if (::setns(nsFd_, CLONE_NEWNET) != 0)
            return -1;
        const int fd = ::socket(AF_INET, type, 0);
        const int err = errno;
        if (::setns(homeFd_, CLONE_NEWNET) != 0) {
            std::perror("TBenchLink: cannot leave the link's namespace");
            std::abort();
        }
        errno = err;
        return fd;
    }
    // A socket of the namespace bound to the index's client address; its port is chosen at
    // connect, so thousands of them do not run out of ports.
    int NewClientSocket(int index, int flags = 0)
    {
        const sockaddr_in from = ClientSockaddr(index);
        const int fd = NewSocket(flags);
        if (fd < 0)
            return -1;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
            const int err = errno;
            ::close(fd);
            errno = err;
            return -1;
        }
        return fd;
    }
    // Runs fn on the thread that lives in the namespace (sockets of other kinds, its sysctls).
    void RunInNamespace(const std::function<void()>& fn)
    {
        TTask task{fn};
        {
            std::lock_guard lock(tasksMutex_);
            tasks_.push_back(&task);
        }
        tasksCv_.notify_one();
        task.Done.acquire();
    }

    TLinkCounters Counters() const
    {
        return {relayedUp_.load(),  relayedDown_.load(), lostUp_.load(), lostDown_.load(),
                overflowed_.load(), unwritten_.load(),   notIPv4_.load()};
    }

private:
    struct TRule {
        uint32_t Net;
        uint32_t Mask;
        TLinkPath Path;
    };
    struct THeld {
        int64_t At;
        uint64_t Seq;
        bool Up;
        std::vector<uint8_t> Data;
    };
    struct TTask {
        const std::function<void()>& Fn;
        std::binary_semaphore Done{0};
    };

    TBenchLink() = default;

    static std::atomic<bool>& InUse()
    {
        static std::atomic<bool> inUse{false};
        return inUse;
    }

    static sockaddr_in Sockaddr(uint32_t hostOrder, uint16_t port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(hostOrder);
        return a;
    }
    uint32_t ClientAddressValue(int index) const
    {
        if (index < 0 || index >= kClientAddresses)
            throw std::out_of_range("client address index " + std::to_string(index));
        // .0.1 is the namespace's own source address; the range's last one is left out.
        return clientNet_ + 2 + static_cast<uint32_t>(index);
    }

    // Namespaces of processes that are gone; a kill leaves its namespace behind.
    static void SweepStale()
    {
        DIR* dir = ::opendir("/run/netns");
        if (dir == nullptr)
            return;
        std::vector<std::string> stale;
        while (const dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name.rfind("oxlink-", 0) != 0)
                continue;
            char* end = nullptr;
            const long pid = std::strtol(name.c_str() + 7, &end, 10);
            if (end == name.c_str() + 7 || *end != 0 || pid <= 0)
                continue;
            if (pid == ::getpid() || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH))
                stale.push_back(name);
        }
        ::closedir(dir);
        std::string out;
        for (const std::string& name : stale)
            bench_link_detail::RunCommand({"ip", "netns", "delete", name}, out);
    }

    void ArmSignals()
    {
        namespace d = bench_link_detail;
        std::snprintf(d::gNamespacePath, sizeof d::gNamespacePath, "/run/netns/%s", ns_.c_str());
        for (int i = 0; i < d::kCleanedCount; ++i) {
            struct sigaction former {};
            ::sigaction(d::kCleanedSignals[i], nullptr, &former);
            d::gFormerActions[i] = former;
            // A benchmark's own handler stays; it is its business to let the destructor run.
            if (former.sa_handler != SIG_DFL || (former.sa_flags & SA_SIGINFO) != 0)
                continue;
            struct sigaction action {};
            action.sa_handler = d::RemoveNamespaceOnSignal;
            sigemptyset(&action.sa_mask);
            ::sigaction(d::kCleanedSignals[i], &action, nullptr);
        }
    }
    void DisarmSignals()
    {
        namespace d = bench_link_detail;
        for (int i = 0; i < d::kCleanedCount; ++i) {
            struct sigaction current {};
            ::sigaction(d::kCleanedSignals[i], nullptr, &current);
            if (current.sa_handler == d::RemoveNamespaceOnSignal)
                ::sigaction(d::kCleanedSignals[i], &d::gFormerActions[i], nullptr);
        }
        d::gNamespacePath[0] = 0;
    }

    bool StartHelper(std::string& whyNot)
    {
        std::binary_semaphore entered{0};
        int err = 0;
        helper_ = std::thread([&, this] {
            err = ::setns(nsFd_, CLONE_NEWNET) == 0 ? 0 : errno;
            const bool ok = err == 0;
            entered.release();
            if (ok)
                Serve();
        });
        entered.acquire();
        if (err != 0) {
            helper_.join();
            whyNot = std::string("cannot enter the network namespace: ") + std::strerror(err);
            return false;
        }
        return true;
    }
    void Serve()
    {
        std::unique_lock lock(tasksMutex_);
        for (;;) {
            tasksCv_.wait(lock, [this] { return stopHelper_ || !tasks_.empty(); });
            if (tasks_.empty())
                return;
            TTask* task = tasks_.front();
            tasks_.pop_front();
            lock.unlock();
            task->Fn();
            task->Done.release();
            lock.lock();
        }
    }
    void StopHelper()
    {
        if (!helper_.joinable())
            return;
        {
            std::lock_guard lock(tasksMutex_);
            stopHelper_ = true;
        }
        tasksCv_.notify_one();
        helper_.join();
    }

    bool MakeDevices(std::string& whyNot)
    {
        namespace d = bench_link_detail;
        serverDev_ = "oxls" + std::to_string(::getpid());
        serverTun_ = d::OpenTun(serverDev_, whyNot);
        if (serverTun_ < 0)
            return false;
        std::string why;
        RunInNamespace([&] {
            clientTun_ = d::OpenTun(kClientDev, why);
            // The namespace's sysctls are the ones this thread sees.
            d::WriteText("/proc/sys/net/ipv4/conf/all/rp_filter", "0");
            d::WriteText("/proc/sys/net/ipv4/conf/default/rp_filter", "0");
            d::WriteText(std::string("/proc/sys/net/ipv4/conf/") + kClientDev + "/rp_filter", "0");
            d::WriteText(std::string("/proc/sys/net/ipv6/conf/") + kClientDev + "/disable_ipv6",
                         "1");
        });
        if (clientTun_ < 0) {
            whyNot = why;
            return false;
        }
        d::WriteText("/proc/sys/net/ipv4/conf/" + serverDev_ + "/rp_filter", "0");
        d::WriteText("/proc/sys/net/ipv6/conf/" + serverDev_ + "/disable_ipv6", "1");
        return true;
    }

    bool Configure(std::string& whyNot)
    {
        namespace d = bench_link_detail;
        std::string out;
        auto ip = [&](std::initializer_list<std::string> args) {
            std::vector<std::string> command;
            command.reserve(args.size() + 1);
            command.push_back("ip");
            command.insert(command.end(), args.begin(), args.end());
            if (d::RunCommand(command, out) == 0)
                return true;
            std::string line;
            for (const std::string& a : command)
                line += (line.empty() ? "" : " ") + a;
            whyNot = "\"" + line + "\" failed: " + out;
            return false;
        };
        if (!ip({"link", "set", "dev", serverDev_, "txqueuelen", "4096", "up"}))
            return false;
        // A pair of free ranges: the clients' /16 and the server's beside it, so that two
        // benchmarks with links can run at once.
        for (uint32_t second = 77; second < 250 && clientNet_ == 0; second += 2) {
            const uint32_t net = (10u << 24) | (second << 16);
            const uint32_t serverNet = net + (1u << 16);
            if (d::RouteOverlaps(net) || d::RouteOverlaps(serverNet))
                continue;
            const std::string range = d::Dotted(net) + "/16";
            if (ip({"route", "add", range, "dev", serverDev_})) {
                clientNet_ = net;
                server_ = serverNet + 1;
            } else if (out.find("File exists") == std::string::npos) {
                return false;
            }
        }
        if (clientNet_ == 0) {
            whyNot = "no free pair of 10.x.0.0/16 ranges for the link";
            return false;
        }
        const std::string own = d::Dotted(clientNet_ + 1);
        return ip({"addr", "add", ServerAddress() + "/32", "dev", serverDev_}) &&
               ip({"-n", ns_, "link", "set", "dev", "lo", "up"}) &&
               ip({"-n", ns_, "link", "set", "dev", kClientDev, "txqueuelen", "4096", "up"}) &&
               // Every address of the range is the namespace's own, so any can be bound.
               ip({"-n", ns_, "route", "add", "local", ClientRange() + "/16", "dev", "lo"}) &&
               ip({"-n", ns_, "route", "add", d::Dotted(server_ & d::MaskOf(16)) + "/16", "dev",
                   kClientDev, "src", own});
    }

    // A connect to the server address from a client address, accepted on INADDR_ANY.
    bool Probe(std::string& whyNot)
    {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in any = Sockaddr(INADDR_ANY, 0);
        socklen_t len = sizeof any;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&any), len) != 0 ||
            ::listen(listener, 4) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&any), &len) != 0) {
            whyNot = std::string("probe listener: ") + std::strerror(errno);
            if (listener >= 0)
                ::close(listener);
            return false;
        }
        const int client = NewClientSocket(0, SOCK_NONBLOCK);
        const sockaddr_in to = ServerSockaddr(ntohs(any.sin_port));
        bool ok = false;
        if (client < 0) {
            whyNot = std::string("no socket in the namespace: ") + std::strerror(errno);
        } else if (::connect(client, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 &&
                   errno != EINPROGRESS) {
            whyNot = std::string("probe connect: ") + std::strerror(errno);
        } else {
            pollfd p{listener, POLLIN, 0};
            sockaddr_in peer{};
            socklen_t peerLen = sizeof peer;
            const int accepted = ::poll(&p, 1, 3000) == 1
                                     ? ::accept4(listener, reinterpret_cast<sockaddr*>(&peer),
                                                 &peerLen, SOCK_CLOEXEC)
                                     : -1;
            if (accepted < 0)
                whyNot = "a connect through the link was not accepted within 3 s";
            else if (peer.sin_addr.s_addr != ClientSockaddr(0).sin_addr.s_addr)
                whyNot = "the server saw the connect from " +
                         bench_link_detail::Dotted(ntohl(peer.sin_addr.s_addr)) + ", not " +
                         ClientAddress(0);
            else
                ok = true;
            if (accepted >= 0)
                ::close(accepted);
        }
        if (client >= 0)
            ::close(client);
        ::close(listener);
        return ok;
    }

    void Relay()
    {
        // The default slack of 50 us would be the added jitter of every held packet.
        ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        std::vector<uint8_t> buf(65536);
        pollfd fds[3] = {{clientTun_, POLLIN, 0}, {serverTun_, POLLIN, 0}, {wake_, POLLIN, 0}};
        while (!stopRelay_.load(std::memory_order_relaxed)) {
            timespec wait{};
            timespec* timeout = nullptr;
            if (!held_.empty()) {
                const int64_t left =
                    std::max<int64_t>(0, held_.front().At - bench_link_detail::NowNs());
                wait.tv_sec = left / 1'000'000'000;
                wait.tv_nsec = left % 1'000'000'000;
                timeout = &wait;
            }
            if (::ppoll(fds, 3, timeout, nullptr) < 0 && errno != EINTR)
                break;
            if (fds[2].revents != 0) {
                uint64_t v;
                [[maybe_unused]] ssize_t n = ::read(wake_, &v, sizeof v);
            }
            TakeRules();
            const int64_t now = bench_link_detail::NowNs();
            Release(now);
            // A bounded batch from each side in turn, so one direction cannot starve the other.
            for (int turn = 0; turn < 64; ++turn) {
                const bool up = Drain(clientTun_, true, now, buf);
                const bool down = Drain(serverTun_, false, now, buf);
                if (!up && !down)
                    break;
            }
        }
    }

    // Reads a few packets of one side; false when it had none.
    bool Drain(int fd, bool up, int64_t now, std::vector<uint8_t>& buf)
    {
        for (int i = 0; i < 16; ++i) {
            const ssize_t n = ::read(fd, buf.data(), buf.size());
            if (n <= 0)
                return i > 0;
            Take(up, buf.data(), static_cast<size_t>(n), now);
        }
        return true;
    }

    void Take(bool up, const uint8_t* p, size_t n, int64_t now)
    {
        if (n < 20 || (p[0] >> 4) != 4) {
            notIPv4_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        uint32_t client;
        std::memcpy(&client, p + (up ? 12 : 16), 4);
        client = ntohl(client);
        size_t rule = 0;
        while (rule < rules_.size() && (client & rules_[rule].Mask) != rules_[rule].Net)
            ++rule;
        const TLinkPath path = rule < rules_.size() ? rules_[rule].Path : TLinkPath{};
        if (path.LossPercent > 0 && loss_(random_) < path.LossPercent) {
            (up ? lostUp_ : lostDown_).fetch_add(1, std::memory_order_relaxed);
            return;
        }
        const double delayMs = up ? path.UpDelayMs : path.DownDelayMs;
        int64_t& last = lastAt_[rule][up ? 1 : 0];
        const int64_t at = std::max(now + static_cast<int64_t>(delayMs * 1e6), last);
        last = at;
        // Nothing of this path is held past now (Release ran at now), so no order is broken.
        if (at <= now) {
            Write(up, p, n);
            return;
        }
        if (held_.size() >= static_cast<size_t>(queueCap_.load(std::memory_order_relaxed))) {
            overflowed_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        std::vector<uint8_t> data;
        if (!spare_.empty()) {
            data = std::move(spare_.back());
            spare_.pop_back();
        }
        data.assign(p, p + n);
        held_.push_back({at, seq_++, up, std::move(data)});
        std::push_heap(held_.begin(), held_.end(), Later);
    }

    void Release(int64_t now)
    {
        while (!held_.empty() && held_.front().At <= now) {
            std::pop_heap(held_.begin(), held_.end(), Later);
            THeld& h = held_.back();
            Write(h.Up, h.Data.data(), h.Data.size());
            if (spare_.size() < 1024)
                spare_.push_back(std::move(h.Data));
            held_.pop_back();
        }
    }

    void Write(bool up, const uint8_t* p, size_t n)
    {
        if (::write(up ? serverTun_ : clientTun_, p, n) == static_cast<ssize_t>(n))
            (up ? relayedUp_ : relayedDown_).fetch_add(1, std::memory_order_relaxed);
        else
            unwritten_.fetch_add(1, std::memory_order_relaxed);
    }

    static bool Later(const THeld& a, const THeld& b)
    {
        return a.At != b.At ? a.At > b.At : a.Seq > b.Seq;
    }

    // The relay's copy of the paths. A path's packets keep their order across a change: every
    // path starts behind the latest packet held before it.
    void TakeRules()
    {
        const uint64_t version = rulesVersion_.load();
        if (version == rulesSeen_ && !lastAt_.empty())
            return;
        std::array<int64_t, 2> latest{0, 0};
        for (const auto& at : lastAt_)
            for (int i = 0; i < 2; ++i)
                latest[i] = std::max(latest[i], at[i]);
        {
            std::lock_guard lock(rulesMutex_);
            rules_ = paths_;
            rulesSeen_ = rulesVersion_.load();
        }
        lastAt_.assign(rules_.size() + 1, latest);
    }
    static constexpr const char* kClientDev = "oxlc";

    bool owned_ = false;
    std::string ns_;
    std::string serverDev_;
    int nsFd_ = -1;
    int homeFd_ = -1;
    int clientTun_ = -1;
    int serverTun_ = -1;
    int wake_ = -1;
    uint32_t clientNet_ = 0;
    uint32_t server_ = 0;

    std::thread helper_;
    std::mutex tasksMutex_;
    std::condition_variable tasksCv_;
    std::deque<TTask*> tasks_;
    bool stopHelper_ = false;

    std::mutex rulesMutex_;
    std::vector<TRule> paths_;  // as set; the relay copies them
    std::atomic<uint64_t> rulesVersion_{0};
    std::atomic<int> queueCap_{20000};

    // The relay thread's own.
    std::thread relay_;
    std::atomic<bool> stopRelay_{false};
    std::vector<TRule> rules_;
    uint64_t rulesSeen_ = 0;
    std::vector<std::array<int64_t, 2>> lastAt_;
    std::vector<THeld> held_;
    std::vector<std::vector<uint8_t>> spare_;
    uint64_t seq_ = 0;
    std::mt19937_64 random_{20240917};
    std::uniform_real_distribution<double> loss_{0.0, 100.0};

    std::atomic<int64_t> relayedUp_{0}, relayedDown_{0}, lostUp_{0}, lostDown_{0};
    std::atomic<int64_t> overflowed_{0}, unwritten_{0}, notIPv4_{0};
};

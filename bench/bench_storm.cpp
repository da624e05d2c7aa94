// The TCP receiver on 127.0.0.1: handshakes per second and echo round trips per second with 1,
// 100 and 1,000 concurrent connections (each logged on after its handshake, as before logon the
// receiver takes nothing but a logon), with the 95th percentile of their latency, and the time
// 3,000 clients take to connect at once (the start of a large exam). The anchor, measured in
// the same run, is the RSA-2048 private-key operation (ours and OpenSSL's): the server makes two
// per handshake (the signature and the secret's decryption) on its handshake threads (one per
// processor), so the private-key work alone bounds the handshakes per second and the start.
// These run on the receiver as shipped: with every client at one address its sharing of the
// handshake workers between source addresses and the order they come are the same thing.
// Where they differ, two receivers side by side, as shipped (the workers shared between source
// addresses while busy) and unpaced (HandshakesPerAddress=0: in the order they come): clients
// of 127.0.0.1 connect alone, then while another address floods the receiver with hellos (they
// too come from 127.0.0.1, and the receiver is told to take them as another address's), each
// one's server hello read and the connection made again: as shipped they get about half the
// workers, unpaced they wait behind the flood; their time over the time alone. The two
// receivers' runs alternate, medians of several, each started once the connections of the
// runs before it (the exam's, a flood's) are gone at the server too.
//
// Last, a student's replies while others stall: the round trip of a 100 KiB request of a
// student (it needs room in the buffer of requests up to the student's size) while four
// connections that may store objects hold all of the large requests' buffer with stalled
// announcements of the largest size and four students stall theirs, next to the same round
// trip with nobody stalled as its anchor.
//
// Then a full server: a receiver whose connection limit (768, as shipped, then 10,000) is taken
// by logged-on connections and a few that only shook hands, all from a child process, takes bare
// connects one after another, each of which waits in the lobby (past its size the one that waited
// longest goes): the receiver thread's CPU time per newcomer at each limit, and the ratio of the
// large one's to the shipped one's. The newcomers come from addresses of 127.0.0.0/8 other than
// the logged-on connections' and are reset when closed, so that the client neither leaves ports
// in TIME_WAIT nor searches for a free one; each row prints the wall time of its newcomers and
// the client's time in connect beside the receiver's, so that it shows what was timed.
//
// Last, the lobby of that full server (768) with 2,000 connects that each trickle a byte of a
// hello every 10 to 50 ms, never all of it: the receiver thread's CPU time per byte trickled.
//
// A run in which a client failed (a refused logon, an echo not answered) prints its figures with
// "(failures!)" and ends with exit code 1: such figures measure no working receiver.
//
// Usage: bench_storm [connections...]   (default 1 100 1000)
//        bench_storm -full               (only the full server)

#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchChildProcess.h"
#include "bench/BenchFlood.h"
#include "tech/core/Log.h"
#include "tech/storm/NetReceiver.h"
#include "tech/storm/tests/StormReceiverPort.h"
#include "tech/storm/tests/StormTestClient.h"
#include "tech/transport/Dispatcher.h"
#include "tech/transport/Hub.h"
#include "tech/core/ProcessUtils.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double P95(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(v.size() * 0.95))];
}

class TEchoProcessor : public TCommandProcessor {
public:
    TEchoProcessor() : TCommandProcessor(7) {}
    std::unique_ptr<TStream> Perform(const std::string&, TInputStream& request, TSession&) override
    {
        return std::make_unique<TFastStringStream>(request.ReadBlock(request.Remaining()));
    }
};

// Logs any caller on; one that names himself a student may not send large requests.
class TLogonProcessor : public TCommandProcessor {
public:
    TLogonProcessor() : TCommandProcessor(-1) {}
    std::unique_ptr<TStream> Perform(const std::string&, TInputStream& request,
                                     TSession& session) override
    {
        session.SetVar("User", "bench");
        if (request.ReadBlock(request.Remaining()) != "student")
            session.SetVar(kLargeRequestsVariable, "1");
        return nullptr;
    }
};

std::string LogonRequest(const std::string& who)
{
    TFastMemoryStream s;
    WriteStreamInt64(s, -1);
    WriteStreamSizedString(s, "LOGON");
    WriteStreamRawString(s, who);
    return s.ToString();
}

std::string EchoRequest(const std::string& body)
{
    TFastMemoryStream s;
    WriteStreamInt64(s, 7);
    WriteStreamSizedString(s, "ECHO");
    WriteStreamRawString(s, body);
    return s.ToString();
}

// Private-key operations per second: ours (CRT, constant time) and OpenSSL's on its own key.
std::pair<double, double> PrivateOpsPerSecond(const TStormKeyText& key)
{
    double ours = 0;
    {
        TMPPoolScope pool;
        TIFPrivateKey priv;
        TIFPublicKey pub;
        ParseRSAPrivateKey(key.P, key.Q, key.DP, key.DQ, key.C, priv);
        ParseRSAPublicKey(key.N, key.E, pub);
        TMPVar x, y;
        MPRandomBound(x, nullptr, pub.N);
        const int n = 200;
        const auto t0 = Clock::now();
        for (int i = 0; i < n; ++i)
            IFPrivateKeyOperation(priv, x, y);
        ours = n / Seconds(t0, Clock::now());
        DisposeIFPrivateKey(priv);
        DisposeIFPublicKey(pub);
    }
    double theirs = 0;
    EVP_PKEY* pkey = EVP_RSA_gen(2048);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
    EVP_PKEY_decrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
    unsigned char in[256] = {0x12}, out[256];
    const int n = 400;
    const auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        size_t outLen = sizeof(out);
        EVP_PKEY_decrypt(ctx, out, &outLen, in, sizeof(in));
    }
    theirs = n / Seconds(t0, Clock::now());
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    return {ours, theirs};
}

struct TResult {
    double seconds = 0;
    std::vector<double> latencies;  // milliseconds
    std::atomic<int> failures{0};
};

// Runs work over connections split among threads; each thread handles its share in lock step.
template <class F>
void OnThreads(size_t connections, F work)
{
    const size_t threads = std::min<size_t>(connections, 8);
    std::vector<std::thread> pool;
    for (size_t t = 0; t < threads; ++t) {
        const size_t from = connections * t / threads, to = connections * (t + 1) / threads;
        pool.emplace_back([=, &work] { work(from, to); });
    }
    for (auto& th : pool)
        th.join();
}

// Connects every client concurrently (each thread steps its share through the handshake
// message by message), timing each handshake from its hello to the server's greeting.
void Handshakes(std::vector<std::unique_ptr<TStormTestClient>>& clients, uint16_t port,
                TResult& result)
{
    for (auto& c : clients)
        c->Close();
    std::vector<double> latency(clients.size());
    const auto t0 = Clock::now();
    OnThreads(clients.size(), [&](size_t from, size_t to) {
        std::vector<Clock::time_point> start(to - from);
        try {
            for (size_t i = from; i < to; ++i) {
                start[i - from] = Clock::now();
                clients[i]->Connect(port);
                clients[i]->SendHello();
            }
            for (size_t i = from; i < to; ++i)
                clients[i]->ReadServerHelloAndSendSecret();
            for (size_t i = from; i < to; ++i) {
                clients[i]->ReadServerGreeting();
                latency[i] = 1000 * Seconds(start[i - from], Clock::now());
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "handshake: %s\n", e.what());
            ++result.failures;
        }
    });
    result.seconds = Seconds(t0, Clock::now());
    result.latencies = latency;
}

// Logs every client on, as a program does right after its handshake.
void LogOn(std::vector<std::unique_ptr<TStormTestClient>>& clients, TResult& result,
           const std::string& who = "bench")
{
    const std::string logon = LogonRequest(who);
    OnThreads(clients.size(), [&](size_t from, size_t to) {
        try {
            for (size_t i = from; i < to; ++i)
                clients[i]->SendMessage(logon);
            for (size_t i = from; i < to; ++i) {
                // Ok True first; a refusal is Ok False and its text.
                const std::string reply = clients[i]->ReadMessage();
                if (reply.empty() || reply[0] == 0)
                    ++result.failures;
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "logon: %s\n", e.what());
            ++result.failures;
        }
    });
}

void Echoes(std::vector<std::unique_ptr<TStormTestClient>>& clients, int rounds,
            const std::string& body, TResult& result)
{
    std::vector<std::vector<double>> perThread(clients.size());
    const std::string request = EchoRequest(body);
    const auto t0 = Clock::now();
    OnThreads(clients.size(), [&](size_t from, size_t to) {
        std::vector<Clock::time_point> sent(to - from);
        try {
            for (int r = 0; r < rounds; ++r) {
                for (size_t i = from; i < to; ++i) {
                    sent[i - from] = Clock::now();
                    clients[i]->SendMessage(request);
                }
                for (size_t i = from; i < to; ++i) {
                    if (clients[i]->ReadMessage().size() != body.size() + 1)
                        ++result.failures;
                    perThread[from].push_back(1000 * Seconds(sent[i - from], Clock::now()));
                }
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "echo: %s\n", e.what());
            ++result.failures;
        }
    });
    result.seconds = Seconds(t0, Clock::now());
    for (auto& v : perThread)
        result.latencies.insert(result.latencies.end(), v.begin(), v.end());
}

std::vector<std::unique_ptr<TStormTestClient>> Clients(const TStormKeyText& key, size_t count,
                                                       int timeoutMs)
{
    std::vector<std::unique_ptr<TStormTestClient>> clients;
    for (size_t i = 0; i < count; ++i)
        clients.push_back(std::make_unique<TStormTestClient>(key, timeoutMs));
    return clients;
}

struct TReceiverRun {
    const char* name;
    uint16_t port = 0;
    TNetReceiver* receiver = nullptr;
};

// Round trips of a student's 100 KiB request, in milliseconds.
std::vector<double> StudentRoundTrips(TStormTestClient& student, int rounds)
{
    const std::string request = EchoRequest(std::string(100 << 10, 's'));
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        student.Call(request);
        times.push_back(1000 * Seconds(t0, Clock::now()));
    }
    return times;
}

// The student's round trips alone, then while others hold the buffers with stalled requests.
void StudentWhileOthersStall(const TStormKeyText& key, TNetReceiver& receiver, uint16_t port)
{
    constexpr int kRounds = 200;
    TStormTestClient student(key, 30000);
    student.Handshake(port);
    student.Call(LogonRequest("student"));
    StudentRoundTrips(student, 20);  // warm-up
    const std::vector<double> alone = StudentRoundTrips(student, kRounds);
    std::vector<std::unique_ptr<TStormTestClient>> stalled;
    const auto stall = [&](const std::string& address, const std::string& who, int64_t length) {
        auto c = std::make_unique<TStormTestClient>(key, 30000);
        c->SetSourceAddress(receiver, address);
        c->Handshake(port);
        c->Call(LogonRequest(who));
        // Half of the body (at most a mebibyte of it) comes, the rest never does.
        const std::string body(static_cast<size_t>(std::min<int64_t>(length, 2 << 20)), 'x');
        c->SendBytes(c->RawMessageBytes(length, body).substr(0, 28 + body.size() / 2));
        stalled.push_back(std::move(c));
    };
    for (int i = 0; i < 4; ++i)
        stall("192.0.2." + std::to_string(10 + i), "teacher", TNetReceiver::kDefaultMaxRequestSize);
    for (int i = 0; i < 4; ++i)
        stall("192.0.2.20", "student", TNetReceiver::kDefaultStudentRequestSize);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::vector<double> whileStalled = StudentRoundTrips(student, kRounds);
    std::printf("\na student's 100 KiB round trip, median and p95 in ms:\n"
                "  nobody stalled (anchor)                   %8.2f %8.2f\n"
                "  4 largest and 4 student's requests stall  %8.2f %8.2f (ratio %.2f, %.2f)\n",
                Median(alone), P95(alone), Median(whileStalled), P95(whileStalled),
                Median(whileStalled) / Median(alone), P95(whileStalled) / P95(alone));
}

// A bare connect's address of 127.0.0.0/8: the client's connects are spread over kBareSources
// of them, so that a connect never walks past the ports that the logged-on connections of
// 127.0.0.1 hold to the same server port.
constexpr uint32_t kBareSources = 4096;

uint32_t BareSource(uint64_t n)
{
    return (127u << 24) | (64u << 16) | static_cast<uint32_t>(1 + n % kBareSources);
}

// A non-blocking connect to 127.0.0.1:port from source (host order), reset when closed; its
// socket once the connect is made or under way, else -1. The port is left to the connect, which
// picks one free for this address and server.
int ConnectFrom(uint32_t source, uint16_t port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    const linger reset{1, 0};
    const int noPort = 1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(source);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(port);
    if (::setsockopt(s, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset)) == 0 &&
        ::setsockopt(s, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &noPort, sizeof(noPort)) == 0 &&
        ::bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) == 0 &&
        (::connect(s, reinterpret_cast<const sockaddr*>(&server), sizeof(server)) == 0 ||
         errno == EINPROGRESS))
        return s;
    ::close(s);
    return -1;
}

// The child's bare connects, each closed with a reset kKept connects later, so that none leaves
// its ports in TIME_WAIT; the client's time in connect is summed, so that the parent can show
// that the newcomers are not timed waiting for the client.
class TBareConnects {
public:
    static constexpr size_t kKept = 64;

    TBareConnects(uint16_t port, int timeoutMs) : port_(port), timeoutMs_(timeoutMs)
    {
        kept_.fill(-1);
    }
    ~TBareConnects()
    {
        for (const int s : kept_)
            if (s >= 0)
                ::close(s);
    }
    TBareConnects(const TBareConnects&) = delete;
    TBareConnects& operator=(const TBareConnects&) = delete;

    // The oldest kept connect closed, a new one made.
    void Next()
    {
        int& slot = kept_[count_ % kept_.size()];
        if (slot >= 0)
            ::close(slot);
        slot = -1;
        const auto t0 = Clock::now();
        const int s = ConnectFrom(BareSource(count_++), port_);
        if (s < 0) {
            ++failures_;
            return;
        }
        pollfd p{s, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof(error);
        const bool made = ::poll(&p, 1, timeoutMs_) == 1 &&
                          ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        const int64_t ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
        connectNs_ += ns;
        longestNs_ = std::max(longestNs_, ns);
        if (made)
            slot = s;
        else {
            ::close(s);
            ++failures_;
        }
    }

    // "done failures connectNs longestNs" of the connects since the last report.
    std::string Report()
    {
        std::string line =
            Format("done %d %lld %lld", failures_, static_cast<long long>(connectNs_),
                   static_cast<long long>(longestNs_));
        failures_ = 0;
        connectNs_ = longestNs_ = 0;
        return line;
    }

private:
    uint16_t port_;
    int timeoutMs_;
    std::array<int, kKept> kept_{};
    uint64_t count_ = 0;
    int failures_ = 0;
    int64_t connectNs_ = 0, longestNs_ = 0;
};

// Connects that each send one byte of a hello every 10 to 50 ms and never all of it, from
// addresses of 127.65.0.0/16, all at once on non-blocking sockets: each sends a hello's size but
// one, then waits. Trickle returns the bytes sent; the connects stay open until it goes.
class TTrickle {
public:
    TTrickle(uint16_t port, int count) : rng_(7)
    {
        for (int i = 0; i < count; ++i)
            if (const int s = ConnectFrom(
                    (127u << 24) | (65u << 16) | static_cast<uint32_t>(1 + i % 4096), port);
                s >= 0)
                sockets_.push_back(s);
    }
    ~TTrickle()
    {
        for (const int s : sockets_)
            ::close(s);
    }
    TTrickle(const TTrickle&) = delete;
    TTrickle& operator=(const TTrickle&) = delete;

    int64_t Trickle()
    {
        const auto start = Clock::now();
        const auto ms = [&] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)
                .count();
        };
        std::vector<int64_t> next(sockets_.size());
        std::vector<size_t> sent(sockets_.size(), 0);
        for (int64_t& n : next)
            n = 10 + static_cast<int64_t>(rng_() % 41);
        int64_t bytes = 0;
        size_t done = 0;
        while (done < sockets_.size()) {
            const int64_t now = ms();
            int64_t wake = now + 50;
            for (size_t i = 0; i < sockets_.size(); ++i) {
                if (sent[i] + 1 >= kStormClientHelloSize)
                    continue;
                if (next[i] <= now) {
                    const char byte = 1;
                    const ssize_t n = ::send(sockets_[i], &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                    if (n == 1) {
                        ++bytes;
                        ++sent[i];
                    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN) {
                        sent[i] = kStormClientHelloSize;  // it went
                    }
                    if (sent[i] + 1 >= kStormClientHelloSize) {
                        ++done;
                        continue;
                    }
                    next[i] = now + 10 + static_cast<int64_t>(rng_() % 41);
                }
                wake = std::min(wake, next[i]);
            }
            if (wake > ms())
                std::this_thread::sleep_for(std::chrono::milliseconds(wake - ms()));
        }
        return bytes;
    }

private:
    std::mt19937 rng_;
    std::vector<int> sockets_;
};

// The child's side of a full server: bench_storm -fill port keyN keyE loggedOn handshaken. Logs
// on loggedOn connections and shakes hands on handshaken more, says "ready", then for each line
// "connect M" makes M bare connects one after another and says how they went
// (TBareConnects::Report), for "open M" opens M connects (TTrickle) and says "opened", and for
// "trickle" has them trickle their hellos and says "trickled B" with the bytes they sent; ends
// with its input.
int FillServer(char** argv)
{
    RaiseOpenFilesLimit();
    const auto port = static_cast<uint16_t>(std::atoi(argv[2]));
    TStormKeyText key;
    key.N = argv[3];
    key.E = argv[4];
    const auto loggedOn = static_cast<size_t>(std::atoll(argv[5]));
    const auto handshaken = static_cast<size_t>(std::atoll(argv[6]));
    // In batches, each logged on right after its handshakes: the receiver closes a connection
    // whose peer takes a few seconds of its own before its logon, and thousands stepped through
    // their handshakes together would take that long.
    constexpr size_t kBatch = 800;
    std::vector<std::unique_ptr<TStormTestClient>> clients;
    TResult filled;
    for (size_t done = 0; done < loggedOn; done += kBatch) {
        std::vector<std::unique_ptr<TStormTestClient>> batch =
            Clients(key, std::min(kBatch, loggedOn - done), 120000);
        Handshakes(batch, port, filled);
        LogOn(batch, filled, "student");
        for (auto& c : batch)
            clients.push_back(std::move(c));
    }
    std::vector<std::unique_ptr<TStormTestClient>> idle = Clients(key, handshaken, 120000);
    Handshakes(idle, port, filled);
    std::printf("ready %d\n", filled.failures.load());
    std::fflush(stdout);
    TBareConnects bare(port, 120000);
    std::unique_ptr<TTrickle> trickle;
    for (;;) {
        std::string line;
        try {
            line = TBenchChildProcess::ReadLineFrom(stdin);
        } catch (const std::exception&) {
            break;  // the parent is done
        }
        if (line.rfind("open ", 0) == 0) {
            trickle = std::make_unique<TTrickle>(port, std::atoi(line.c_str() + 5));
            std::printf("opened\n");
            std::fflush(stdout);
            continue;
        }
        if (line == "trickle" && trickle) {
            std::printf("trickled %lld\n", static_cast<long long>(trickle->Trickle()));
            std::fflush(stdout);
            continue;
        }
        if (line.rfind("connect ", 0) != 0)
            break;
        for (int i = std::atoi(line.c_str() + 8); i > 0; --i)
            bare.Next();
        std::printf("%s\n", bare.Report().c_str());
        std::fflush(stdout);
    }
    // Reset too, so that the next limit's run starts with no ports of these in TIME_WAIT.
    const linger reset{1, 0};
    for (const auto* group : {&clients, &idle})
        for (const auto& c : *group)
            ::setsockopt(c->Socket(), SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    return 0;
}

// Connections of the full server that only shook hands; newcomers timed at each limit.
constexpr int32_t kHandshaken = 8;
constexpr int kNewcomers = 3000;

// The receiver thread's CPU time per newcomer at a server full at limit, in microseconds;
// failed is set when the child could not fill it.
double NewcomerCostAtFullServer(THub& hub, const TStormKeyText& key, int32_t limit, bool& failed)
{
    std::vector<std::string> params = key.PrivateLines();
    params.push_back(Format("MaxConnections=%d", limit));
    TNetReceiver* receiver = nullptr;
    const uint16_t port = AttachNetReceiverOnFreePort(hub, params, &receiver);
    TBenchChildProcess child({"bench_storm", "-fill", std::to_string(port), key.N, key.E,
                              std::to_string(limit - kHandshaken), std::to_string(kHandshaken)});
    const int failures = std::atoi(child.ReadLine().c_str() + 6);
    failed |= failures != 0;
    // The idle handshakes have held their places past their claim, as those that never log on
    // do; the receiver closes them at kLogonAllowances claims, after the runs below.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // Once to warm up, then timed.
    double perNewcomer = 0;
    for (int run = 0; run < 2; ++run) {
        const int64_t accepts = receiver->Accepts();
        const int64_t cpu = receiver->CpuNanoseconds();
        const auto t0 = Clock::now();
        child.WriteLine(Format("connect %d", kNewcomers));
        int refused = 0;
        long long connectNs = 0, longestNs = 0;
        std::sscanf(child.ReadLine().c_str(), "done %d %lld %lld", &refused, &connectNs,
                    &longestNs);
        while (receiver->Accepts() < accepts + kNewcomers &&
               Clock::now() - t0 < std::chrono::minutes(2))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double wall = Seconds(t0, Clock::now());
        const int64_t taken = receiver->Accepts() - accepts;
        const int64_t cpuNs = receiver->CpuNanoseconds() - cpu;
        perNewcomer =
            static_cast<double>(cpuNs) / 1000.0 / static_cast<double>(std::max<int64_t>(taken, 1));
        failed |= refused != 0;
        if (run == 0)
            continue;
        // The connects the child keeps open wait in the lobby, once the resets before them are
        // taken, unless a place came free (the receiver closes connections that take too long to
        // log on): then the server was not full.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const bool full = receiver->LobbyConnects() >= static_cast<int32_t>(TBareConnects::kKept);
        failed |= !full;
        std::printf("  limit %6d: %lld newcomers in %.3f s, the receiver's CPU time %.1f us "
                    "each, %.3f s in all%s%s%s\n"
                    "                the client's time in connect %.3f s in all, at most "
                    "%.2f ms one\n",
                    limit, static_cast<long long>(taken), wall, perNewcomer,
                    static_cast<double>(cpuNs) / 1e9, failures ? "  (failures filling it!)" : "",
                    refused ? "  (connects failed!)" : "",
                    full ? "" : "  (places came free: not full!)",
                    static_cast<double>(connectNs) / 1e9, static_cast<double>(longestNs) / 1e6);
    }
    child.Wait();
    return perNewcomer;
}

// The receiver thread's CPU time per byte of connects that trickle their hellos into the lobby
// of a server full at the shipped limit, in microseconds; failed as above.
constexpr int kTricklers = 2000;
double TrickledByteCost(THub& hub, const TStormKeyText& key, bool& failed)
{
    constexpr int32_t kLimit = 768;
    std::vector<std::string> params = key.PrivateLines();
    params.push_back(Format("MaxConnections=%d", kLimit));
    TNetReceiver* receiver = nullptr;
    const uint16_t port = AttachNetReceiverOnFreePort(hub, params, &receiver);
    TBenchChildProcess child(
        {"bench_storm", "-fill", std::to_string(port), key.N, key.E, std::to_string(kLimit), "0"});
    failed |= std::atoi(child.ReadLine().c_str() + 6) != 0;
    // Their accepts are not timed: all wait in the lobby before the first byte.
    child.WriteLine(Format("open %d", kTricklers));
    child.ReadLine();
    const auto accepted = Clock::now();
    while (receiver->LobbyConnects() < kTricklers &&
           Clock::now() - accepted < std::chrono::minutes(1))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int64_t cpu = receiver->CpuNanoseconds();
    const auto t0 = Clock::now();
    child.WriteLine("trickle");
    const long long bytes = std::atoll(child.ReadLine().c_str() + 9);
    const double wall = Seconds(t0, Clock::now());
    const int64_t cpuNs = receiver->CpuNanoseconds() - cpu;
    const int32_t waiting = receiver->LobbyConnects();
    const double perByte =
        static_cast<double>(cpuNs) / 1000.0 / static_cast<double>(std::max(bytes, 1LL));
    failed |= bytes == 0;
    std::printf("  %d connects trickling a byte every 10-50 ms into the lobby of a server full at "
                "%d (%d of them waiting there at the end): %lld bytes in %.2f s, the receiver's "
                "CPU time %.3f s, %.2f us a byte\n",
                kTricklers, kLimit, waiting, bytes, wall, static_cast<double>(cpuNs) / 1e9,
                perByte);
    child.Wait();
    return perByte;
}

// 1 when a row failed.
int FullServerRows(THub& hub, const TStormKeyText& key)
{
    std::printf("\na full server taking bare connects, each waiting in the lobby (the server's "
                "connections logged on but for %d that only shook hands; the connects from %u "
                "addresses of 127.64.0.0/16, each reset %zu connects later):\n",
                kHandshaken, kBareSources, TBareConnects::kKept);
    std::fflush(stdout);
    bool failed = false;
    const double shipped = NewcomerCostAtFullServer(hub, key, 768, failed);
    const double large = NewcomerCostAtFullServer(hub, key, 10000, failed);
    std::printf("  per newcomer, 10,000 over 768: %.2f (target at most 2)\n", large / shipped);
    TrickledByteCost(hub, key, failed);
    return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    InitLinkedModules();
    if (argc == 7 && std::string(argv[1]) == "-fill")
        return FillServer(argv);
    const bool fullOnly = argc == 2 && std::string(argv[1]) == "-full";
    std::vector<size_t> counts;
    for (int i = 1; i < argc && !fullOnly; ++i)
        counts.push_back(static_cast<size_t>(std::atoi(argv[i])));
    if (counts.empty())
        counts = {1, 100, 1000};
    RaiseOpenFilesLimit();

    std::printf("generating the server's key...\n");
    const TStormKeyText key = TStormKeyText::Generate();
    const auto [ours, openssl] = PrivateOpsPerSecond(key);
    const unsigned handshakeThreads = std::max(1u, std::thread::hardware_concurrency());
    const size_t exam = 3000;
    std::printf("anchor: RSA-2048 private-key operations/s: ours %.0f, OpenSSL %.0f (ratio %.2f)\n",
                ours, openssl, ours / openssl);
    std::printf(
        "        one handshake thread tops out near %.0f handshakes/s; %zu handshakes on %u "
        "threads take %.2f s of private-key work\n\n",
        ours / 2, exam, handshakeThreads, 2.0 * exam / (ours * handshakeThreads));

    THub hub(nullptr, {});
    TCommandDispatcher dispatcher;
    dispatcher.AddProcessor(std::make_unique<TEchoProcessor>());
    dispatcher.AddProcessor(std::make_unique<TLogonProcessor>());
    TEvent terminate(true, false), init(true, false);
    std::thread dispatcherThread([&] { dispatcher.Run(hub, nullptr, terminate, &init); });
    init.WaitFor(10000);
    if (fullOnly) {
        const int rc = FullServerRows(hub, key);
        terminate.SetEvent();
        dispatcherThread.join();
        return rc;
    }
    int rc = 0;
    TReceiverRun receivers[2] = {{"shipped"}, {"unpaced"}};
    receivers[0].port =
        AttachNetReceiverOnFreePort(hub, key.PrivateLines(), &receivers[0].receiver);
    std::vector<std::string> unpaced = key.PrivateLines();
    unpaced.push_back("HandshakesPerAddress=0");
    receivers[1].port = AttachNetReceiverOnFreePort(hub, unpaced, &receivers[1].receiver);
    // The files open with no connection.
    const size_t idleFiles = OpenFileCount();

    std::printf("clients of one address, on the receiver as shipped:\n");
    std::printf("%-12s %13s %9s %15s %10s %22s\n", "connections", "handshakes/s", "p95 ms",
                "echoes/s (64B)", "p95 ms", "handshakes/s / bound");
    for (size_t count : counts) {
        WaitForOpenFilesAtMost(idleFiles);
        TResult handshake;
        std::vector<std::unique_ptr<TStormTestClient>> clients = Clients(key, count, 30000);
        Handshakes(clients, receivers[0].port, handshake);
        LogOn(clients, handshake);
        TResult echo;
        const int rounds = count == 1 ? 2000 : count == 100 ? 50 : 10;
        Echoes(clients, rounds, std::string(64, 'e'), echo);
        const int failures = handshake.failures + echo.failures;
        rc |= failures ? 1 : 0;
        // The bound: one handshake thread's private-key work.
        std::printf("%-12zu %13.0f %9.2f %15.0f %10.2f %22.2f%s\n", count,
                    count / handshake.seconds, P95(handshake.latencies),
                    count * rounds / echo.seconds, P95(echo.latencies),
                    count / handshake.seconds / (ours / 2), failures ? "  (failures!)" : "");
    }

    {
        const double work = 2.0 * exam / (ours * handshakeThreads);
        WaitForOpenFilesAtMost(idleFiles);
        std::vector<std::unique_ptr<TStormTestClient>> clients = Clients(key, exam, 60000);
        TResult start;
        Handshakes(clients, receivers[0].port, start);
        std::printf("\n%zu clients connecting at once: %.2f s, p95 %.0f ms (target 2 s); the "
                    "private-key work alone %.2f s, ratio %.2f%s\n",
                    exam, start.seconds, P95(start.latencies), work, start.seconds / work,
                    start.failures ? "  (failures!)" : "");
        rc |= start.failures ? 1 : 0;
    }

    // The two receivers' runs alternate, each after the connections before it are gone at the
    // server too, so that neither times the closing of the exam's or a flood's connections,
    // nor the machine's load changing meanwhile.
    const size_t honest = 300, flood = 4000;
    constexpr int kAloneRuns = 5, kFloodedRuns = 3;
    std::printf("\n%zu clients of 127.0.0.1 connecting at once alone, then while %s keeps %zu "
                "hellos waiting (medians of %d and %d runs, the receivers alternated):\n",
                honest, kFloodAddress, flood, kAloneRuns, kFloodedRuns);
    struct TSide {
        std::vector<std::unique_ptr<TStormTestClient>> clients;
        std::vector<double> alone, flooded, aloneLatencies, floodedLatencies;
        int failures = 0;
        int64_t answered = 0;
        int32_t waiting = 0;
    } sides[2];
    double settled = 0;
    const auto run = [&](int r, bool flooded) {
        TSide& side = sides[r];
        if (side.clients.empty())
            side.clients = Clients(key, honest, 60000);
        for (TSide& each : sides)
            for (auto& c : each.clients)
                c->Close();
        settled = std::max(settled, WaitForOpenFilesAtMost(idleFiles));
        std::unique_ptr<TFlood> hellos;
        if (flooded) {
            hellos =
                std::make_unique<TFlood>(key, *receivers[r].receiver, receivers[r].port, flood);
            side.waiting = std::max(side.waiting, receivers[r].receiver->WaitingHandshakes());
        }
        TResult result;
        Handshakes(side.clients, receivers[r].port, result);
        if (hellos)
            side.answered += hellos->Stop();
        (flooded ? side.flooded : side.alone).push_back(result.seconds);
        std::vector<double>& latencies = flooded ? side.floodedLatencies : side.aloneLatencies;
        latencies.insert(latencies.end(), result.latencies.begin(), result.latencies.end());
        side.failures += result.failures;
    };
    for (int k = 0; k < kAloneRuns + kFloodedRuns; ++k)
        for (int r : {k % 2, 1 - k % 2})
            run(r, k >= kAloneRuns);
    for (int r : {0, 1}) {
        const TSide& side = sides[r];
        std::printf("  %-8s alone %.3f s (p95 %.0f ms), flooded %.3f s (p95 %.0f ms): "
                    "flooded/alone %.2f; hellos of the flood waiting at most %d, answered in all "
                    "%lld%s\n",
                    receivers[r].name, Median(side.alone), P95(side.aloneLatencies),
                    Median(side.flooded), P95(side.floodedLatencies),
                    Median(side.flooded) / Median(side.alone), side.waiting,
                    static_cast<long long>(side.answered), side.failures ? "  (failures!)" : "");
        rc |= side.failures ? 1 : 0;
    }
    std::printf("  alone, shipped/unpaced: %.2f; flooded, shipped/unpaced: %.2f; the connections "
                "before a run closed in at most %.2f s\n",
                Median(sides[0].alone) / Median(sides[1].alone),
                Median(sides[0].flooded) / Median(sides[1].flooded), settled);
    sides[0].clients.clear();
    sides[1].clients.clear();
    WaitForOpenFilesAtMost(idleFiles);

    StudentWhileOthersStall(key, *receivers[0].receiver, receivers[0].port);

    rc |= FullServerRows(hub, key);

    terminate.SetEvent();
    dispatcherThread.join();
    if (rc != 0)
        std::printf("(failures: these figures measure no working receiver)\n");
    return rc;
}

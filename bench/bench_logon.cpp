// 3,000 students log on at once, each with his own account and right password on a connection
// of his own: every LOGON is queued before the first reply is read. Prints logons per second and
// the p50/p95/p99 latency from queueing to reply, with LOGON on the kernel thread and on the
// logon threads, each time over "*" (which the throttle never sees) and then from one address
// through the throttle (each connection titled as the TCP receiver titles a client's); at the
// end, the throttled round's rate over the "*" round's and over the key derivation's bound (our
// PBKDF2 rate on one thread, times the logon threads).
// Then a class of 200 logs on at once from one address (a classroom behind a router), alone
// and with someone there who has spent the address's failure budget and goes on guessing with
// 16 and with 256 logons in flight, on made-up names or on the class's own accounts with wrong
// passwords: the time until the whole class is in, its ratio to the class alone, and the
// guesser's attempts and password checks (medians of 5).
// Then a class of 200 over TCP, through the receiver as shipped (MaxConnections=768,
// ReceiveTimeout 60 s) to the kernel's own LOGON: from one address, 32 logons at a time, one try
// each, each student his own account, staying connected once in. Alone (the anchor, the median
// of 3); beside one account logging on with its right password 16 at a time from another
// address, keeping every connection it gets (the class comes once it has logged on as often as
// the limit allows, or has not got in for a second); and beside connections that never log on,
// all of them at the server at once on non-blocking sockets and back within a millisecond of a
// cut, as an attacker runs them (BenchCrowd.h): bare connections that never send a byte, 768
// from 64 addresses, 760 from 760, 762 from 254 and 760 from behind the class's own router;
// holders that shake hands, never log on and ask the file-system channel for a listing every
// 0.4 s, spread the same ways; holders from 760 addresses that ask for a listing, send a
// validation, log on with a wrong password under a new name or send an unknown command, each as
// soon as answered; holders that ask every 0.4 s from the next address of a pool of 2,000; and
// 760 whole hellos from the class's own address that read the server's hello and then send
// nothing. For each: how many of the class got in with their one try, when the last did, that
// time over the class alone, what stopped the others, and what the crowd did, with how many of
// it were open and in flight on average; beside the account's logons, the lines the server's
// log took a second. Then a class of 200 that stays connected as the program does (its main and
// its answers' connection, each
// tried again 2 s after a try that failed), alone and beside each of those crowds:
// how many were in, when the last one was, and how many kept both connections. Last, one and eight
// connections that never log on sending validations back to back: the log's lines a second. The
// clients connect to 127.0.0.1, and the receiver takes them as coming from addresses of
// 198.18.0.0/15; every row ends by itself within two minutes.
// Then rows with the server in a process of its own (the program run again as "-server", on its
// own copy of the database, with its own open files limit: 13,000 clients and the server's
// sockets do not fit in one process), every client connecting from an address of
// 127.0.0.0/8 of its own: a class of 200 at 127.18.0.7 whose students each log on on their main
// and then their answers' connection, one try each; then 50 of them whose main connection is
// reset log on again at once; then, that class gone, 200 others trying again every 2 s for up to
// 90 s. Alone (the anchor of each kind of server, in the same run) and beside fills of one-byte
// connects (the first byte of a hello, then nothing, made again as soon as cut or refused):
// 13,000 from a pool of 2,000 addresses, from one of 200 and from 16 addresses, 13,000 at 2,000
// connects a second at most, 3,000 and 8,000 (below the lobby's 12,288), and 3,000 at a server
// with 1,024 and with 300 open files (whether it ran out of descriptors and can still open
// files); beside handshakes through the emulated link (BenchLink.h) whose packets are held
// 1.5 s going up, from 16 addresses, each step sent as late as the allowance of that round trip
// lets or one allowance spread over three steps, and held 4.5 s from a pool of 2,000; a class
// behind 4 % loss and 30 ms each way on the link beside 13,000 one-byte connects; a class 300 ms
// away behind 10 % loss alone at an empty server; fills of whole hellos that stall, 14,000 from a
// pool of 13,000 addresses and 3,000 from 200 at 1,024 open files; classes 700 and 1,000 ms away
// beside 1,000 of them from 200 addresses; and 3,000 and 8,000 of them from behind the class's
// own router. For each: the
// class's figures over its anchor's, what stopped its students, what the crowd did, and what the
// server held, logged and could still open. Next to them, in the same run,
// OpenSSL's PBKDF2 rate at the same hash and iteration count, which bounds what one thread can
// check, and the rate of empty transactions on the same database, read-write (which bounds every
// request of the kernel thread) and read-only (which bounds a logon on the logon threads).
//
// Usage: bench_logon [database template] [students] [logon thread counts, e.g. "0,8"] [tcp]
// [rows] (defaults: the schema database of the build, 3000, and 0 and the kernel's default
// count; 0 is the kernel thread; tcp 0 leaves the class over TCP out, which needs 400 students,
// and tcp "only" runs only the rows over TCP; rows: only the crowds whose text has it, and
// neither the account's row nor the validations' log) [pins] (processors of the server, the
// hostile clients and the class, "0,1,2": each role on a core of its own). The link's rows need
// root (a network namespace and TUN devices) and are left out with the reason otherwise.

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <openssl/evp.h>
#include <openssl/provider.h>
#include <poll.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bench/BenchTiming.h"
#include "bench/BenchCrowd.h"
#include "bench/BenchFlood.h"
#include "bench/BenchLink.h"
#include "bench/BenchPin.h"
#include "bench/BenchServerChild.h"
#include "kernel/Datastore.h"
#include "kernel/AccountManager.h"
#include "kernel/Kernel.h"
#include "kernel/LogonPool.h"
#include "kernel/LogonThrottle.h"
#include "tech/core/Log.h"
#include "tech/core/Streams.h"
#include "tech/core/Utf8.h"
#include "tech/crypt/CryptUtils.h"
#include "tech/db/DBConnection.h"
#include "tech/db/DBDatabase.h"
#include "tech/db/DBQuery.h"
#include "tech/storm/NetReceiver.h"
#include "tech/storm/tests/StormReceiverPort.h"
#include "tech/storm/tests/StormTestClient.h"
#include "tech/transport/Hub.h"
#include "tech/transport/LocalReceiver.h"
#include "tech/transport/Receiver.h"
#include "tech/core/ProcessUtils.h"

namespace {

using TSteady = std::chrono::steady_clock;

int kStudents = 3000;
constexpr int64_t kLogonChannel = -1;
// Where the class of RunClass and the throttled round come from (only a connection's title).
constexpr char kOneAddress[] = "10.0.0.7";

// The bench thread makes this receiver's hub calls.
class TBenchReceiver : public TReceiver {
protected:
    void Run(const std::vector<std::string>& /*params*/) override
    {
        InitCompleteEvent().SetEvent();
        QuitEvent().WaitFor();
    }
};

std::string Password(int i)
{
    return "pw" + std::to_string(i * 7919 % 100000);
}

void Seed(const std::vector<std::string>& params)
{
    TDBConnection c(nullptr, "", params, false);
    c.StartTransaction();
    {
        auto q = c.NewQuery();
        q->SetSQL("INSERT INTO SUBJECTS (SID, KIND, NAME, NAME_UPPER) VALUES (300, 1, 'Поток', "
                  "'ПОТОК')");
        q->ExecSQL();
        auto r = c.NewQuery();
        r->SetSQL("INSERT INTO ROLES (ROLE_SID, MEMBER_SID) VALUES (2, 300)");
        r->ExecSQL();
    }
    auto insert = c.NewQuery();
    insert->SetSQL("INSERT INTO SUBJECTS (SID, KIND, LAST_NAME, FIRST_NAME, MIDDLE_NAME, "
                   "LAST_NAME_UPPER, FIRST_NAME_UPPER, MIDDLE_NAME_UPPER, PARENT_SID, PSW_SALT, "
                   "PSW_CODE) VALUES (:SID, 2, :L, '', '', :L, '', '', 300, :S, :C)");
    for (int i = 0; i < kStudents; ++i) {
        std::string salt, hash;
        MakePasswordHash(Password(i), salt, hash);
        insert->Param("SID").SetInt64(1000 + i);
        insert->Param("L").SetString("S" + std::to_string(i));
        insert->Param("S").SetString(salt);
        insert->Param("C").SetString(hash);
        insert->ExecSQL();
    }
    c.Commit();
}

double OpenSSLRate()
{
    EVP_MD* md = EVP_MD_fetch(nullptr, "RIPEMD160", nullptr);
    if (md == nullptr) {
        OSSL_PROVIDER_load(nullptr, "legacy");
        OSSL_PROVIDER_load(nullptr, "default");
        md = EVP_MD_fetch(nullptr, "RIPEMD160", nullptr);
    }
    if (md == nullptr) {
        std::printf("  OpenSSL offers no RIPEMD160\n");
        return 0;
    }
    const unsigned char salt[kPBKDF2SaltSize] = {1, 2, 3};
    unsigned char out[20];
    const int n = 2000;
    const auto start = TSteady::now();
    for (int i = 0; i < n; ++i)
        PKCS5_PBKDF2_HMAC("pw12345", 7, salt, sizeof salt, kPBKDF2Iterations, md, sizeof out, out);
    const double seconds = std::chrono::duration<double>(TSteady::now() - start).count();
    EVP_MD_free(md);
    return n / seconds;
}

double OurRate()
{
    std::string salt, hash;
    MakePasswordHash("pw12345", salt, hash);
    const int n = 2000;
    const auto start = TSteady::now();
    for (int i = 0; i < n; ++i)
        (void)CheckPasswordHash("pw12345", salt, hash);
    return n / std::chrono::duration<double>(TSteady::now() - start).count();
}

// Empty transactions on a connection of their own: the floor under every kernel request
// (read-write, as on the kernel thread) and under a logon on the logon threads (read-only
// read-committed).
double EmptyTransactionRate(const std::vector<std::string>& params, bool readOnly)
{
    TDBTransactionOptions options;
    if (readOnly) {
        options.isolation = TDBIsolation::ReadCommitted;
        options.readOnly = true;
    }
    TDBConnection c(nullptr, "", params, false, options);
    const int n = readOnly ? 3000 : 300;
    const auto start = TSteady::now();
    for (int i = 0; i < n; ++i) {
        c.StartTransaction();
        c.Commit();
    }
    return n / std::chrono::duration<double>(TSteady::now() - start).count();
}

bool PutLogon(THub& hub, int64_t connection, const std::string& account,
              const std::string& password)
{
    TFastMemoryStream s;
    WriteStreamInt64(s, kLogonChannel);
    WriteStreamSizedString(s, "LOGON");
    WriteStreamSizedString(s, account);
    WriteStreamSizedString(s, password);
    std::string bytes = s.ToString();
    const auto size = static_cast<int32_t>(bytes.size());
    auto request =
        std::make_unique<TInputStream>(std::make_unique<TFastStringStream>(std::move(bytes)), size);
    return hub.PutRequest(connection, request);
}

// A reply as empty for success, else its error text.
std::string ReplyError(TStream& reply)
{
    TInputStream in(reply, static_cast<int32_t>(reply.Size()));
    return in.ReadBoolean() ? std::string() : in.ReadString();
}

// The figures of one round of logons.
struct TLogonRound {
    double PerSecond = 0;
    double Seconds = 0;
    double Ms[3] = {};  // p50, p95, p99
    int Failed = 0;
};

// One round of logons with the kernel configured by ini, every student on a connection of his
// own: over "*" when host is empty, else each connection titled host:port, as the TCP receiver
// titles a client's, so that every logon goes through the throttle as from that one address.
TLogonRound RunLogons(const std::string& ini, int threads, const std::string& host)
{
    THub hub(nullptr, {});
    const int32_t receiver = hub.AttachReceiver(std::make_unique<TBenchReceiver>(), {});
    ToxKernel kernel(ini, nullptr, hub, ToxKernel::TExtraProcessors{});
    kernel.WaitForInitialization();

    std::vector<int64_t> connections;
    for (int i = 0; i < kStudents; ++i)
        connections.push_back(hub.OpenConnection(
            receiver, host.empty() ? std::string("*") : host + ":" + std::to_string(i + 1)));
    std::vector<TSteady::time_point> sent(kStudents);
    std::vector<double> latency;
    TLogonRound round;
    const auto start = TSteady::now();
    for (int i = 0; i < kStudents; ++i) {
        sent[static_cast<size_t>(i)] = TSteady::now();
        if (!PutLogon(hub, connections[static_cast<size_t>(i)], "Поток\\S" + std::to_string(i),
                      Password(i)))
            ++round.Failed;
    }
    const int64_t first = connections.front();
    while (static_cast<int>(latency.size()) + round.Failed < kStudents) {
        std::optional<THub::TFetchedResponse> fetched = hub.FetchResponse(receiver);
        if (!fetched) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        const auto now = TSteady::now();
        const std::string error = ReplyError(*fetched->Response);
        if (!error.empty()) {
            if (round.Failed++ == 0)
                std::printf("  failure: %s\n", error.c_str());
            continue;
        }
        latency.push_back(std::chrono::duration<double>(
                              now - sent[static_cast<size_t>(fetched->ConnectionID - first)])
                              .count());
    }
    round.Seconds = std::chrono::duration<double>(TSteady::now() - start).count();
    for (int64_t c : connections)
        hub.CloseConnection(c);
    round.PerSecond = static_cast<double>(latency.size()) / round.Seconds;
    for (int k = 0; k < 3; ++k)
        round.Ms[k] = Percentile(latency, std::array<int, 3>{50, 95, 99}[k]) * 1000;
    const std::string where =
        threads == 0 ? "kernel thread" : std::to_string(threads) + " logon threads";
    std::printf("%d logons at once %s, %s: %.0f logons/s in %.2f s; p50 %.0f ms, p95 %.0f ms, "
                "p99 %.0f ms%s\n",
                kStudents,
                host.empty() ? "over \"*\""
                             : ("from " + host +
                                " through the throttle, each its own account and "
                                "right password")
                                   .c_str(),
                where.c_str(), round.PerSecond, round.Seconds, round.Ms[0], round.Ms[1],
                round.Ms[2], round.Failed ? "  FAILURES" : "");
    return round;
}

// The class from one address and, with guessers > 0, someone there who keeps that many logons
// in flight, each on a connection of its own, and has spent the address's failure budget before
// the class comes: on made-up names, or on the class's own accounts in turn with a new wrong
// password each time.
struct TClassRound {
    double Seconds = 0;
    double P95Ms = 0;
    int Failed = 0;
    int64_t GuesserAttempts = 0;
    int64_t GuesserAnswers = 0;
    int64_t GuesserChecks = 0;
};

TClassRound RunClass(const std::string& ini, int classSize, int guessers, bool classAccounts)
{
    THub hub(nullptr, {});
    const int32_t receiver = hub.AttachReceiver(std::make_unique<TBenchReceiver>(), {});
    ToxKernel kernel(ini, nullptr, hub, ToxKernel::TExtraProcessors{});
    kernel.WaitForInitialization();

    int port = 1;
    // A connection's student, -1 for the guesser's.
    std::unordered_map<int64_t, int> owner;
    const auto put = [&](int who, const std::string& account, const std::string& password) {
        const int64_t connection =
            hub.OpenConnection(receiver, std::string(kOneAddress) + ":" + std::to_string(port++));
        owner[connection] = who;
        return PutLogon(hub, connection, account, password);
    };
    {
        // Students of other classes, elsewhere, first: every logon thread has connected and
        // prepared its statements before the round is timed.
        std::vector<int64_t> warming;
        for (int i = 0; i < 64; ++i) {
            warming.push_back(hub.OpenConnection(receiver, "10.0.0.9:" + std::to_string(i + 1)));
            PutLogon(hub, warming.back(), "Поток\\S" + std::to_string(kStudents - 1 - i),
                     Password(kStudents - 1 - i));
        }
        for (size_t answered = 0; answered < warming.size();) {
            if (hub.FetchResponse(receiver))
                ++answered;
            else
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        for (int64_t connection : warming)
            hub.CloseConnection(connection);
    }
    TClassRound round;
    const auto guess = [&] {
        const int64_t n = round.GuesserAttempts++;
        if (classAccounts)
            put(-1, "Поток\\S" + std::to_string(n % classSize), "guess" + std::to_string(n));
        else
            put(-1, "Гости\\Гость" + std::to_string(n), "x");
    };
    const int64_t checksBefore = LogonPasswordChecks();
    for (int i = 0; i < guessers; ++i)
        guess();
    std::vector<TSteady::time_point> sent(static_cast<size_t>(classSize));
    std::vector<std::pair<TSteady::time_point, int>> retries;
    std::vector<double> latency;
    const auto putStudent = [&](int i) {
        if (!put(i, "Поток\\S" + std::to_string(i), Password(i)))
            ++round.Failed;
    };
    bool classStarted = false;
    TSteady::time_point start;
    const auto startClass = [&] {
        classStarted = true;
        start = TSteady::now();
        for (int i = 0; i < classSize; ++i) {
            sent[static_cast<size_t>(i)] = start;
            putStudent(i);
        }
    };
    if (guessers == 0)
        startClass();
    while (static_cast<int>(latency.size()) + round.Failed < classSize) {
        // The class comes once the guesser has spent the budget and a little more.
        if (!classStarted && round.GuesserAnswers > kLogonFreeAddressFailures + 50)
            startClass();
        for (auto it = retries.begin(); it != retries.end();) {
            if (TSteady::now() < it->first) {
                ++it;
                continue;
            }
            putStudent(it->second);
            it = retries.erase(it);
        }
        std::optional<THub::TFetchedResponse> fetched = hub.FetchResponse(receiver);
        if (!fetched) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        const int who = owner[fetched->ConnectionID];
        owner.erase(fetched->ConnectionID);
        hub.CloseConnection(fetched->ConnectionID);
        const std::string error = ReplyError(*fetched->Response);
        if (who < 0) {
            ++round.GuesserAnswers;
            guess();
            continue;
        }
        if (error.empty()) {
            latency.push_back(
                std::chrono::duration<double>(TSteady::now() - sent[static_cast<size_t>(who)])
                    .count());
        } else if (IsLogonThrottledText(error.c_str())) {
            // Told to wait: tries again then, as a student would.
            const size_t digit = error.find_first_of("0123456789");
            const int seconds = digit == std::string::npos ? 1 : std::atoi(error.c_str() + digit);
            retries.emplace_back(TSteady::now() + std::chrono::seconds(seconds), who);
        } else if (round.Failed++ == 0) {
            std::printf("  failure: %s\n", error.c_str());
        }
    }
    round.Seconds = std::chrono::duration<double>(TSteady::now() - start).count();
    round.P95Ms = Percentile(latency, 95) * 1000;
    // The students' own checks are one each.
    round.GuesserChecks = LogonPasswordChecks() - checksBefore - classSize;
    for (const auto& [connection, who] : owner)
        hub.CloseConnection(connection);
    return round;
}

// The round with the median time of a few, the machine's noise being larger than one round.
TClassRound MedianClass(const std::string& ini, int classSize, int guessers, bool classAccounts)
{
    std::vector<TClassRound> rounds;
    for (int i = 0; i < 5; ++i)
        rounds.push_back(RunClass(ini, classSize, guessers, classAccounts));
    std::sort(rounds.begin(), rounds.end(),
              [](const TClassRound& a, const TClassRound& b) { return a.Seconds < b.Seconds; });
    return rounds[rounds.size() / 2];
}

void RunClasses(const std::string& ini, int threads)
{
    constexpr int kClass = 200;
    const TClassRound alone = MedianClass(ini, kClass, 0, false);
    std::printf("class of %d at once from one address, %d logon threads, median of 5: alone %.3f s "
                "(p95 %.0f ms)%s\n",
                kClass, threads, alone.Seconds, alone.P95Ms, alone.Failed ? "  FAILURES" : "");
    for (const bool classAccounts : {false, true}) {
        for (int guessers : {16, 256}) {
            const TClassRound round = MedianClass(ini, kClass, guessers, classAccounts);
            std::printf(
                "  with a guesser there on %s, %d logons in flight: %.3f s (p95 %.0f ms), "
                "%.2f times alone; guesser %lld attempts, %lld passwords checked%s\n",
                classAccounts ? "the class's accounts" : "made-up names", guessers, round.Seconds,
                round.P95Ms, alone.Seconds > 0 ? round.Seconds / alone.Seconds : 0.0,
                static_cast<long long>(round.GuesserAttempts),
                static_cast<long long>(round.GuesserChecks), round.Failed ? "  FAILURES" : "");
        }
    }
}

// ---- A class logging on over TCP through the receiver as shipped, with the kernel's LOGON ----

// The receiver's settings as a new installation ships them (the server's
// kDefaultMaxConnections, whose header clashes with the kernel's here).
constexpr int kShippedMaxConnections = 768;
constexpr int kShippedReceiveTimeoutMs = 60000;
constexpr int kTcpClass = 200;
constexpr int kClassAtOnce = 32;
constexpr int kFloodAtOnce = 16;
// Every row ends by then, whatever the receiver does; each wait of a client is bounded too.
constexpr auto kRowLimit = std::chrono::seconds(120);
// A try's reads give up after this long, as the program's own client does.
constexpr int kClientTimeoutMs = 20000;
// The most tries of each thread of a flood (of the silent one: its reopenings).
constexpr int kFloodTries = 200000;
// The receiver takes each client, which connects from 127.0.0.1, as coming from one of these
// (a range kept for benchmarks).
constexpr char kClassAddress[] = "198.18.0.7";
constexpr char kFloodAccountAddress[] = "198.18.0.9";
constexpr char kWarmingAddress[] = "198.18.0.99";
std::string SilentAddress(int i)
{
    return Format("198.19.%d.%d", i / 250, 1 + i % 250);
}
std::string PoolAddress(int i)
{
    return Format("198.19.%d.%d", 100 + i / 250, 1 + i % 250);
}
// Each connect from the next address of a pool of 2,000, as a botnet's would come.
std::function<std::string(int, int64_t)> FromPool()
{
    auto next = std::make_shared<std::atomic<int64_t>>(0);
    return [next](int, int64_t) { return PoolAddress(static_cast<int>((*next)++ % 2000)); };
}

// A listing of the file-system channel's "/sys", which it serves to callers that have not
// logged on.
std::string VfsListMessage()
{
    TFastMemoryStream s;
    WriteStreamInt64(s, -13);  // the file-system channel
    WriteStreamSizedString(s, "LIST");
    WriteStreamSizedString(s, "/sys");
    return s.ToString();
}

std::string StudentAccount(int i)
{
    return "Поток\\S" + std::to_string(i);
}

// A validation of a student's logon, as a node's logon proxy sends it, on the logon channel.
std::string ValidationMessage()
{
    TFastMemoryStream s;
    WriteStreamInt64(s, kLogonChannel);
    WriteStreamSizedString(s, "VALIDATEUSER");
    WriteStreamSizedString(s, StudentAccount(0));
    WriteStreamSizedString(s, "guess");
    WriteStreamSizedString(s, "10.0.0.7:5000");
    return s.ToString();
}

std::string LogonMessage(const std::string& account, const std::string& password)
{
    TFastMemoryStream s;
    WriteStreamInt64(s, kLogonChannel);
    WriteStreamSizedString(s, "LOGON");
    WriteStreamSizedString(s, account);
    WriteStreamSizedString(s, password);
    return s.ToString();
}

// One try: connects from address, runs the handshake and logs on; empty when in, else what
// stopped it (withStep: and at which step).
std::string TcpLogon(TStormTestClient& client, const TServerRoute& route,
                     const std::string& address, const std::string& account,
                     const std::string& password, bool withStep = false)
{
    const char* step = "at its connect";
    try {
        route.Aim(client, address);
        client.Connect(route.Port);
        step = "waiting for the server's hello";
        client.SendHello();
        client.ReadServerHelloAndSendSecret();
        step = "waiting for the greeting";
        client.ReadServerGreeting();
        step = "waiting for the logon's reply";
        TFastStringStream reply(client.Call(LogonMessage(account, password)));
        const std::string error = ReplyError(reply);
        return error.empty() ? error : "refused: " + error;
    } catch (const std::exception& e) {
        // The receiver cuts a connection and refuses one at its limit with a reset.
        std::string what = e.what();
        if (what == Format("Network error %d.", ECONNRESET) ||
            what == Format("Ошибка %d при выполнении операции \"connect\".", ECONNRESET))
            what = "reset by the server";
        if (!withStep)
            return what;
        // Packets its own side sent again tell a lossy path's part in it.
        tcp_info info{};
        socklen_t length = sizeof(info);
        const unsigned again = client.Socket() >= 0 && ::getsockopt(client.Socket(), IPPROTO_TCP,
                                                                    TCP_INFO, &info, &length) == 0
                                   ? info.tcpi_total_retrans
                                   : 0;
        return what + " (" + step +
               (again > 0 ? Format(", %u of its packets sent again", again) : std::string()) + ")";
    }
}

// The kernel with the TCP receiver on its hub, as shipped; fresh for each row.
class TTcpKernel {
public:
    TTcpKernel(const std::string& ini, const TStormKeyText& key) : key_(key)
    {
        std::vector<std::string> params = key.PrivateLines();
        params.push_back(Format("MaxConnections=%d", kShippedMaxConnections));
        params.push_back(Format("ReceiveTimeout=%d", kShippedReceiveTimeoutMs));
        port_ = AttachNetReceiverOnFreePort(hub_, params, &receiver_);
        kernel_ = std::make_unique<ToxKernel>(ini, &log_, hub_, ToxKernel::TExtraProcessors{});
        kernel_->WaitForInitialization();
    }
    TTcpKernel(const TTcpKernel&) = delete;
    TTcpKernel& operator=(const TTcpKernel&) = delete;

    const TStormKeyText& Key() const { return key_; }
    TNetReceiver& Receiver() { return *receiver_; }
    TServerRoute Route() const { return TServerRoute{port_, receiver_, {}, {}}; }
    // Lines the server's log has taken so far.
    int64_t LogLines() const { return log_.Lines(); }
    const TKeptLog& Log() const { return log_; }
    uint16_t Port() const { return port_; }
    // Connections the receiver holds now.
    int Connections()
    {
        THubLock lock(hub_);
        return hub_.GetConnectionCount();
    }
    // Waits, at most limit, until the receiver holds at least count connections; what it
    // holds then.
    int WaitForConnections(int count, std::chrono::seconds limit)
    {
        const auto until = TSteady::now() + limit;
        while (Connections() < count && TSteady::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return Connections();
    }

private:
    const TStormKeyText& key_;
    TKeptLog log_;
    THub hub_{&log_, {}};
    TNetReceiver* receiver_ = nullptr;  // the hub's
    uint16_t port_ = 0;
    std::unique_ptr<ToxKernel> kernel_;  // gone before the hub
};

// Failures by text, as the rows print them.
std::string FailureList(const std::map<std::string, int>& failures)
{
    std::string text;
    for (const auto& [what, count] : failures)
        text += Format("%s%d \"%s\"", text.empty() ? "" : ", ", count, what.c_str());
    return text;
}

// How a class fared, each student with one try.
struct TTcpClass {
    int In = 0;
    int Tried = 0;
    double LastIn = 0;                    // seconds from the class's start
    std::vector<double> Times;            // when each one in was, in order
    std::map<std::string, int> Failures;  // what stopped the others, by text
    // Those in stay connected until the row ends, as in an exam.
    std::vector<std::unique_ptr<TStormTestClient>> Connected;
    // Of a class whose students log on twice: the main connection of each one in, by account
    // (his answers' connection is in Connected).
    std::map<int, std::unique_ptr<TStormTestClient>> Main;

    // A try that ended seconds after the class's start, in when error is empty.
    void Count(const std::string& error, double seconds)
    {
        ++Tried;
        if (!error.empty()) {
            ++Failures[error];
            return;
        }
        ++In;
        LastIn = std::max(LastIn, seconds);
        Times.push_back(seconds);
    }

    // When the median student of the whole class was in; a class with fewer than half of it in
    // has none.
    double MedianIn() const
    {
        std::vector<double> times = Times;
        std::sort(times.begin(), times.end());
        const size_t median = static_cast<size_t>(kTcpClass) / 2;
        return median < times.size() ? times[median] : 0.0;
    }

    std::string FailureText() const { return FailureList(Failures); }
};

// The turn of each of size students, kClassAtOnce threads at a time on the class's processor,
// until every one has had it or the row's time is over: turn(i, seconds) takes student i's and
// gives the seconds from the class's start to the try's end.
template <class F>
void ForEachStudent(int size, F turn)
{
    std::atomic<int> next{0};
    const auto start = TSteady::now();
    const auto since = [start] {
        return std::chrono::duration<double>(TSteady::now() - start).count();
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kClassAtOnce; ++t)
        threads.emplace_back([&] {
            TBenchPins::PinThisThread(TBenchPins::Get().Class);
            for (int i = next++; i < size && TSteady::now() - start < kRowLimit; i = next++)
                turn(i, since);
        });
    for (std::thread& t : threads)
        t.join();
}

// size students (accounts from firstAccount on) log on from address, kClassAtOnce at a time,
// one try each; each message of a student goes lateMs after the server's (a class that far
// away: its connect's round trip, its secret's and its logon's).
TTcpClass RunTcpClass(const TStormKeyText& key, const TServerRoute& route, int size,
                      int firstAccount, const std::string& address, int lateMs = 0)
{
    TTcpClass result;
    std::mutex mutex;
    ForEachStudent(size, [&](int i, const auto& since) {
        auto client = std::make_unique<TStormTestClient>(key, kClientTimeoutMs);
        if (lateMs > 0)
            client->SetLateness(
                [lateMs] { std::this_thread::sleep_for(std::chrono::milliseconds(lateMs)); });
        const std::string error = TcpLogon(
            *client, route, address, StudentAccount(firstAccount + i), Password(firstAccount + i));
        const double at = since();
        const std::lock_guard lock(mutex);
        result.Count(error, at);
        if (error.empty())
            result.Connected.push_back(std::move(client));
    });
    return result;
}
TTcpClass RunTcpClass(TTcpKernel& rig, int size, int firstAccount, const std::string& address,
                      int lateMs = 0)
{
    return RunTcpClass(rig.Key(), rig.Route(), size, firstAccount, address, lateMs);
}

// Every logon thread has connected and prepared its statements, and the handshake workers
// have run, before a row is timed: students of other classes log on from elsewhere.
constexpr int kWarming = 64;
void WarmTcpKernel(TTcpKernel& rig)
{
    TTcpClass warming = RunTcpClass(rig, kWarming, kStudents - 1 - kWarming, kWarmingAddress);
    if (warming.In < kWarming)
        std::printf("  warming up: %d of %d in; %s\n", warming.In, kWarming,
                    warming.FailureText().c_str());
    warming.Connected.clear();
    const auto until = TSteady::now() + std::chrono::seconds(10);
    while (rig.Connections() > 0 && TSteady::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// One account with its right password logging on from kFloodAccountAddress, kFloodAtOnce at
// a time, keeping every connection it gets open, until stopped (or kRowLimit is over).
class TAccountFlood {
public:
    TAccountFlood(TTcpKernel& rig, int account)
    {
        for (int t = 0; t < kFloodAtOnce; ++t)
            threads_.emplace_back([this, &rig, account, start = TSteady::now()] {
                TBenchPins::PinThisThread(TBenchPins::Get().Crowd);
                std::vector<std::unique_ptr<TStormTestClient>> mine;
                for (int tries = 0;
                     !stop_ && tries < kFloodTries && TSteady::now() - start < kRowLimit; ++tries) {
                    auto client = std::make_unique<TStormTestClient>(rig.Key(), kClientTimeoutMs);
                    const std::string error = TcpLogon(*client, rig.Route(), kFloodAccountAddress,
                                                       StudentAccount(account), Password(account));
                    if (!error.empty()) {
                        ++failed_;
                        continue;
                    }
                    ++in_;
                    mine.push_back(std::move(client));
                    // Those the server cut are let go, so what is kept stays bounded.
                    if (mine.size() % 64 == 0)
                        std::erase_if(mine, [](const auto& c) { return c->ClosedNow(); });
                }
                std::erase_if(mine, [](const auto& c) { return c->ClosedNow(); });
                open_ += static_cast<int64_t>(mine.size());
            });
    }
    ~TAccountFlood() { Stop(); }
    TAccountFlood(const TAccountFlood&) = delete;
    TAccountFlood& operator=(const TAccountFlood&) = delete;

    // Waits, at most limit, until the account has logged on count times or has not got in
    // once for a second; how often it has.
    int64_t WaitForLogons(int64_t count, std::chrono::seconds limit)
    {
        const auto until = TSteady::now() + limit;
        int64_t seen = in_;
        auto grew = TSteady::now();
        while (in_ < count && TSteady::now() < until &&
               (seen == 0 || TSteady::now() - grew < std::chrono::seconds(1))) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (in_ != seen) {
                seen = in_;
                grew = TSteady::now();
            }
        }
        return in_;
    }
    void Stop()
    {
        stop_ = true;
        for (std::thread& t : threads_)
            if (t.joinable())
                t.join();
    }
    int64_t In() const { return in_; }
    int64_t Failed() const { return failed_; }
    // After Stop: its connections the server had not closed.
    int64_t Open() const { return open_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> in_{0}, failed_{0}, open_{0};
    std::vector<std::thread> threads_;
};

// Wrong logons from the class's own address with the program's own client, each on a new
// connection, threads at a time, until stopped: the nth names account(n) with a password of its
// own, and the thread then pauses what pauseMs makes of the refusal. A student at the class's
// station who mistypes his password every few seconds, or someone who names the class's accounts
// and comes back as the throttle tells him ("... через N с").
class TWrongLogons {
public:
    TWrongLogons(TTcpKernel& rig, int threads, std::function<int(int64_t)> account,
                 std::function<int(const std::string&)> pauseMs)
    {
        for (int t = 0; t < threads; ++t)
            threads_.emplace_back([this, &rig, threads, account, pauseMs, t] {
                TBenchPins::PinThisThread(TBenchPins::Get().Crowd);
                for (int64_t n = t; !stop_; n += threads) {
                    TStormTestClient client(rig.Key(), kClientTimeoutMs);
                    const std::string error =
                        TcpLogon(client, rig.Route(), kClassAddress, StudentAccount(account(n)),
                                 Format("wrong%lld", static_cast<long long>(n)));
                    ++tries_;
                    for (int waited = 0, pause = pauseMs(error); waited < pause && !stop_;
                         waited += 10)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            });
    }
    ~TWrongLogons()
    {
        stop_ = true;
        for (std::thread& t : threads_)
            t.join();
    }
    TWrongLogons(const TWrongLogons&) = delete;
    TWrongLogons& operator=(const TWrongLogons&) = delete;
    int64_t Tries() const { return tries_; }

    // Back when the throttle's refusal says, else at once.
    static int AsTold(const std::string& refusal)
    {
        const size_t at = refusal.find("через ");
        return at == std::string::npos ? 0 : 1000 * std::atoi(refusal.c_str() + at + 11);
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> tries_{0};
    std::vector<std::thread> threads_;
};

// How connections that never log on hold places: what they do, how many and from where, run
// all at once (BenchCrowd.h).
struct THolding {
    std::string What;
    TCrowdPlan Plan;
};

// 1,000 connects from a pool of 2,000 addresses, each sending its hello and closing as soon as
// the server's hello came, back at once: connects that only take the server's work and come
// and go, beside which a class far away must keep its places.
constexpr char kPoolHellos[] =
    "1,000 connects from a pool of 2,000 addresses that send a hello and close as soon as the "
    "server's hello came";
TCrowdPlan PoolHellos()
{
    TCrowdPlan hellos;
    hellos.Kind = TCrowdPlan::TKind::Hello;
    hellos.Connections = 1000;
    hellos.CloseOnServerHello = true;
    hellos.Address = FromPool();
    return hellos;
}

// At an address each, in turn over addresses of them (1: the class's own).
std::function<std::string(int, int64_t)> SpreadOver(int addresses)
{
    return [addresses](int i, int64_t) {
        return addresses == 1 ? std::string(kClassAddress) : SilentAddress(i % addresses);
    };
}

std::vector<THolding> Holdings()
{
    const auto from = [](int addresses) {
        return addresses == 1 ? std::string("the class's own address")
                              : Format("%d addresses", addresses);
    };
    std::vector<THolding> rows;
    const struct {
        int Connections, Addresses;
    } spreads[] = {{768, 64}, {760, 760}, {762, 254}, {760, 1}};
    for (const auto& [connections, addresses] : spreads) {
        TCrowdPlan silent;
        silent.Kind = TCrowdPlan::TKind::Silent;
        silent.Connections = connections;
        silent.Address = SpreadOver(addresses);
        rows.push_back(
            {Format("%d silent connections from %s", connections, from(addresses).c_str()),
             silent});
    }
    const std::string listing = VfsListMessage();
    for (const auto& [connections, addresses] : spreads) {
        TCrowdPlan holders;
        holders.Connections = connections;
        holders.Address = SpreadOver(addresses);
        holders.Request = [listing](int, int64_t) { return listing; };
        holders.PaceMs = 400;
        rows.push_back({Format("%d holders from %s asking for a listing every 0.4 s", connections,
                               from(addresses).c_str()),
                        holders});
    }
    TCrowdPlan asking;
    asking.Address = SpreadOver(760);
    asking.Request = [listing](int, int64_t) { return listing; };
    rows.push_back(
        {"760 holders from 760 addresses asking for a listing as soon as answered", asking});
    TCrowdPlan pooled = asking;
    pooled.PaceMs = 400;
    pooled.Address = FromPool();
    rows.push_back({"760 holders from a pool of 2,000 addresses, each connect from the next, "
                    "asking for a listing every 0.4 s",
                    pooled});
    TCrowdPlan validating = asking;
    validating.Request = [](int, int64_t) { return ValidationMessage(); };
    rows.push_back(
        {"760 holders from 760 addresses sending validations as soon as answered", validating});
    TCrowdPlan guessing = asking;
    guessing.Request = [](int, int64_t sent) {
        return LogonMessage(Format("Поток\\Z%lld", static_cast<long long>(sent)), "guess");
    };
    rows.push_back({"760 holders from 760 addresses logging on with a wrong password under a "
                    "new name as soon as answered",
                    guessing});
    TCrowdPlan unknown = asking;
    unknown.Request = [](int, int64_t) {
        TFastMemoryStream s;
        WriteStreamInt64(s, kLogonChannel);
        WriteStreamSizedString(s, "NOSUCH");
        return s.ToString();
    };
    rows.push_back(
        {"760 holders from 760 addresses sending an unknown command as soon as answered", unknown});
    TCrowdPlan hellos;
    hellos.Kind = TCrowdPlan::TKind::Hello;
    hellos.Address = SpreadOver(1);
    rows.push_back({"760 whole hellos from the class's own address, the server's hello read, "
                    "then nothing",
                    hellos});
    for (const int addresses : {16, 760}) {
        TCrowdPlan wrong;
        wrong.Connections = addresses;
        wrong.Address = SpreadOver(addresses);
        wrong.Request = [](int i, int64_t) {
            return LogonMessage(Format("Поток\\Z%d", i), "guess");
        };
        wrong.NewConnectionEach = true;
        wrong.ReplyTimeoutMs = kClientTimeoutMs;
        rows.push_back({Format("%d connections from %d addresses logging on with a wrong password "
                               "under a made-up name of their own, on a new connection as soon as "
                               "answered",
                               addresses, addresses),
                        wrong});
    }
    rows.push_back({kPoolHellos, PoolHellos()});
    TCrowdPlan flood;
    flood.Kind = TCrowdPlan::TKind::Silent;
    flood.Connections = 6000;
    flood.ConnectTimeoutMs = 100;
    flood.Address = FromPool();
    rows.push_back({"6,000 connects from a pool of 2,000 addresses that send nothing, each made "
                    "again when not through within 100 ms",
                    flood});
    return rows;
}

// How a class that stays connected fared.
struct TStayingClass {
    int In = 0;          // both connections logged on
    double FirstIn = 0;  // seconds from the class's start
    double LastIn = 0;
    int64_t Tries = 0;
    int Kept = 0;                         // in, and both connections still open at the end
    std::map<std::string, int> Failures;  // what stopped the tries that failed, by text
};

// size students (accounts from firstAccount on) at address, each logging on on his main
// connection and then on his answers' connection, a connection's next try 2 s after one that
// failed, until both are in (or limit is over); kClassAtOnce threads share them.
TStayingClass RunStayingClass(const TStormKeyText& key, const TServerRoute& route, int size,
                              int firstAccount, const std::string& address,
                              std::chrono::seconds limit = kRowLimit)
{
    constexpr auto kRetry = std::chrono::seconds(2);
    struct TStudent {
        std::unique_ptr<TStormTestClient> Connections[2];
        int In = 0;  // connections logged on, the main one first
        TSteady::time_point Next;
    };
    std::vector<TStudent> students(static_cast<size_t>(size));
    TStayingClass result;
    std::mutex mutex;
    const auto start = TSteady::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < kClassAtOnce; ++t)
        threads.emplace_back([&, t] {
            TBenchPins::PinThisThread(TBenchPins::Get().Class);
            for (bool waiting = true; waiting && TSteady::now() - start < limit;) {
                waiting = false;
                for (int i = t; i < size; i += kClassAtOnce) {
                    TStudent& s = students[static_cast<size_t>(i)];
                    if (s.In == 2)
                        continue;
                    waiting = true;
                    if (TSteady::now() < s.Next)
                        continue;
                    auto& c = s.Connections[s.In];
                    c = std::make_unique<TStormTestClient>(key, kClientTimeoutMs);
                    const std::string error =
                        TcpLogon(*c, route, address, StudentAccount(firstAccount + i),
                                 Password(firstAccount + i), true);
                    const std::lock_guard lock(mutex);
                    ++result.Tries;
                    if (!error.empty()) {
                        ++result.Failures[error];
                        s.Next = TSteady::now() + kRetry;
                    } else if (++s.In == 2) {
                        const double at =
                            std::chrono::duration<double>(TSteady::now() - start).count();
                        result.FirstIn = result.In++ == 0 ? at : std::min(result.FirstIn, at);
                        result.LastIn = std::max(result.LastIn, at);
                    }
                }
                if (waiting)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    for (std::thread& t : threads)
        t.join();
    for (const TStudent& s : students)
        result.Kept +=
            s.In == 2 && !s.Connections[0]->ClosedNow() && !s.Connections[1]->ClosedNow();
    return result;
}

// The class's line: how many got in with one try, when the median and the last student did,
// over the class alone.
void PrintTcpClass(const char* beside, const TTcpClass& c, double alone, double aloneMedian)
{
    const double median = c.MedianIn();
    const double first = c.Times.empty() ? 0.0 : *std::min_element(c.Times.begin(), c.Times.end());
    std::printf("  %s: %d of %d in with one try, the first at %.2f s, the median at %.2f s (%.2f "
                "times alone), the last at %.2f s (%.2f times alone)%s%s\n",
                beside, c.In, kTcpClass, first, median,
                aloneMedian > 0 ? median / aloneMedian : 0.0, c.LastIn,
                alone > 0 ? c.LastIn / alone : 0.0,
                c.Failures.empty() ? "" : "; the others: ", c.FailureText().c_str());
}

// What the crowd did, and how many of it were at the server at once.
void PrintCrowd(const TCrowd& crowd)
{
    std::printf("      they connected %lld times, were cut %lld times, asked %lld times and were "
                "answered %lld times; on average %.0f open and %.0f in flight at once\n",
                static_cast<long long>(crowd.Connects()), static_cast<long long>(crowd.Cuts()),
                static_cast<long long>(crowd.Requests()), static_cast<long long>(crowd.Answered()),
                crowd.AverageOpen(), crowd.AverageInFlight());
    std::fflush(stdout);
}

// Connections that never log on, sending validations back to back and connecting again when
// the server closes them, one and eight at a time from addresses of their own: the lines the
// server's log took a second (target at most 100), next to the validations answered a second.
int RunValidationLogRows(const std::string& ini, const TStormKeyText& key)
{
    constexpr auto kRun = std::chrono::seconds(5);
    int rc = 0;
    for (const int count : {1, 8}) {
        TTcpKernel rig(ini, key);
        WarmTcpKernel(rig);
        std::atomic<bool> stop{false};
        std::atomic<int64_t> answered{0}, connects{0};
        const int64_t linesBefore = rig.LogLines();
        const auto start = TSteady::now();
        std::vector<std::thread> threads;
        for (int t = 0; t < count; ++t)
            threads.emplace_back([&, t] {
                TBenchPins::PinThisThread(TBenchPins::Get().Crowd);
                // A reply that has not come within a second is given up: after its third
                // refusal the receiver reads nothing more from the connection.
                TStormTestClient client(rig.Key(), 1000);
                const std::string validation = ValidationMessage();
                while (!stop) {
                    try {
                        client.SetSourceAddress(rig.Receiver(), Format("198.18.1.%d", 1 + t));
                        client.Handshake(rig.Port());
                        ++connects;
                        while (!stop) {
                            client.Call(validation);
                            ++answered;
                        }
                    } catch (const std::exception&) {
                        client.Close();
                    }
                }
            });
        std::this_thread::sleep_for(kRun);
        stop = true;
        for (std::thread& t : threads)
            t.join();
        const double seconds = std::chrono::duration<double>(TSteady::now() - start).count();
        const double lines = static_cast<double>(rig.LogLines() - linesBefore) / seconds;
        std::printf("%d connection%s without logon sending validations back to back, connecting "
                    "again when closed, for %.1f s: %.0f validations answered a second on %lld "
                    "connections; the log took %.0f lines a second (target at most 100)\n",
                    count, count == 1 ? "" : "s", seconds, static_cast<double>(answered) / seconds,
                    static_cast<long long>(connects.load()), lines);
        std::fflush(stdout);
        if (lines > 100)
            rc = 1;
    }
    return rc;
}

// A class lateMs away, alone (its anchor) and beside connects from a pool that only take the
// server's work: one try each.
int RunFarClassRows(const std::string& ini, const TStormKeyText& key)
{
    int rc = 0;
    for (const int lateMs : {60, 150, 300}) {
        double alone = 0, aloneMedian = 0;
        {
            TTcpKernel rig(ini, key);
            WarmTcpKernel(rig);
            const TTcpClass c = RunTcpClass(rig, kTcpClass, 0, kClassAddress, lateMs);
            alone = c.LastIn;
            aloneMedian = c.MedianIn();
            PrintTcpClass(Format("%d ms away, alone (its anchor)", lateMs).c_str(), c, alone,
                          aloneMedian);
            rc |= c.In < kTcpClass ? 1 : 0;
        }
        TTcpKernel rig(ini, key);
        WarmTcpKernel(rig);
        TCrowd crowd(rig.Key(), rig.Receiver(), rig.Port(), PoolHellos());
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const TTcpClass c = RunTcpClass(rig, kTcpClass, 0, kClassAddress, lateMs);
        crowd.Stop();
        PrintTcpClass(Format("%d ms away, beside %s", lateMs, kPoolHellos).c_str(), c, alone,
                      aloneMedian);
        PrintCrowd(crowd);
        rc |= c.In < kTcpClass ? 1 : 0;
    }
    return rc;
}

// A student at the class's station mistyping his password every 4 and every 12 s, beside the
// connects from a pool: the class's one try each.
int RunTypoRows(const std::string& ini, const TStormKeyText& key, double alone, double aloneMedian)
{
    int rc = 0;
    for (const int periodMs : {4000, 12000}) {
        TTcpKernel rig(ini, key);
        WarmTcpKernel(rig);
        TCrowd crowd(rig.Key(), rig.Receiver(), rig.Port(), PoolHellos());
        const TWrongLogons typist(
            rig, 1, [](int64_t) { return kTcpClass + 1; },
            [periodMs](const std::string&) { return periodMs; });
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const TTcpClass c = RunTcpClass(rig, kTcpClass, 0, kClassAddress);
        crowd.Stop();
        PrintTcpClass(Format("a typo every %d s at the class's station (%lld in all), beside %s",
                             periodMs / 1000, static_cast<long long>(typist.Tries()), kPoolHellos)
                          .c_str(),
                      c, alone, aloneMedian);
        PrintCrowd(crowd);
        rc |= c.In < kTcpClass ? 1 : 0;
    }
    return rc;
}

// Someone at the class's address names 100 of its accounts with wrong passwords and comes back
// as told; the class's students, each on one connection, try again 2 s after a try that failed:
// when the last of the 100 named, and of the 100 not named, was in.
int RunClassGuesserRow(const std::string& ini, const TStormKeyText& key)
{
    constexpr int kNamed = 100, kGuessAtOnce = 16;
    TTcpKernel rig(ini, key);
    WarmTcpKernel(rig);
    const TWrongLogons guesser(
        rig, kGuessAtOnce, [](int64_t n) { return static_cast<int>(n % kNamed); },
        TWrongLogons::AsTold);
    // The address is past its budget of failures before the class comes.
    std::this_thread::sleep_for(std::chrono::seconds(10));
    std::vector<double> in(static_cast<size_t>(kTcpClass), -1);
    std::vector<std::unique_ptr<TStormTestClient>> kept(static_cast<size_t>(kTcpClass));
    const auto until = TSteady::now() + kRowLimit;
    ForEachStudent(kTcpClass, [&](int i, const auto& since) {
        while (TSteady::now() < until) {
            auto client = std::make_unique<TStormTestClient>(rig.Key(), kClientTimeoutMs);
            if (TcpLogon(*client, rig.Route(), kClassAddress, StudentAccount(i), Password(i))
                    .empty()) {
                in[static_cast<size_t>(i)] = since();
                kept[static_cast<size_t>(i)] = std::move(client);
                return;
            }
            std::this_thread::sleep_for(std::chrono::seconds(2));
        }
    });
    double named = 0, others = 0;
    int missing = 0;
    for (int i = 0; i < kTcpClass; ++i) {
        const double at = in[static_cast<size_t>(i)];
        missing += at < 0 ? 1 : 0;
        (i < kNamed ? named : others) = std::max(i < kNamed ? named : others, at);
    }
    std::printf("  beside someone at the class's address naming %d of its accounts with wrong "
                "passwords, %d at a time, back as told (%lld guesses): the class trying again "
                "every 2 s, %d of %d in; the last of the named in at %.2f s, of the others at "
                "%.2f s (target every one within 60 s)\n",
                kNamed, kGuessAtOnce, static_cast<long long>(guesser.Tries()), kTcpClass - missing,
                kTcpClass, named, others);
    std::fflush(stdout);
    return missing > 0 || named > 60 || others > 60 ? 1 : 0;
}

// ---- Rows with the server in a process of its own (BenchServerChild.h): fills of one-byte
// connects, paced handshakes through the emulated link, a class behind a lossy link ----

// The clients' own sources: any address of 127.0.0.0/8 is this machine's, so the server sees
// each connect's address as it is.
constexpr char kChildClassAddress[] = "127.18.0.7";
constexpr char kChildWarmingAddress[] = "127.18.0.99";
// The open files of the server's process as this machine gives them.
constexpr int kServerFiles = 20000;
// Students of the one-try class whose main connection is cut, and how long they may take back.
constexpr int kReturning = 50;
constexpr auto kReturnLimit = std::chrono::seconds(60);
// How long the class that tries again goes on.
constexpr auto kRetryLimit = std::chrono::seconds(90);
// What a paced handshake leaves of its allowance, against the server's and the link's jitter.
constexpr int kPaceMarginMs = 150;

// Each connect from the next address of a pool of size under 127.second.0.0/16.
std::function<std::string(int, int64_t)> FromLoopbackPool(int second, int size)
{
    auto next = std::make_shared<std::atomic<int64_t>>(0);
    return [next, second, size](int, int64_t) {
        const auto k = static_cast<int>((*next)++ % size);
        return Format("127.%d.%d.%d", second, k / 250, 1 + k % 250);
    };
}

// size students (accounts from firstAccount on) at address, kClassAtOnce at a time, each
// logging on on his main connection and then on his answers' one, one try each: a student is
// in once both are.
TTcpClass RunPairClass(const TStormKeyText& key, const TServerRoute& route, int size,
                       int firstAccount, const std::string& address)
{
    TTcpClass result;
    std::mutex mutex;
    ForEachStudent(size, [&](int i, const auto& since) {
        const int account = firstAccount + i;
        auto main = std::make_unique<TStormTestClient>(key, kClientTimeoutMs);
        auto answers = std::make_unique<TStormTestClient>(key, kClientTimeoutMs);
        std::string error =
            TcpLogon(*main, route, address, StudentAccount(account), Password(account), true);
        if (!error.empty())
            error = "main connection: " + error;
        else if (error = TcpLogon(*answers, route, address, StudentAccount(account),
                                  Password(account), true);
                 !error.empty())
            error = "answers' connection: " + error;
        const double at = since();
        const std::lock_guard lock(mutex);
        result.Count(error, at);
        if (error.empty()) {
            result.Main[account] = std::move(main);
            result.Connected.push_back(std::move(answers));
        } else {
            // A main connection in stays, as the program keeps it.
            result.Connected.push_back(std::move(main));
        }
    });
    return result;
}

// How the students whose main connection was cut came back.
struct TReturning {
    int Cut = 0;
    int Back = 0;
    double LastBack = 0;  // seconds from the cut
    int64_t Tries = 0;
    std::map<std::string, int> Failures;  // of the tries that failed
};

// count students of the class who are in have their main connection reset on their side, and
// each logs on again at once on a new one, again 2 s after a try that failed, for kReturnLimit
// at most: the program's reconnection after a network's hiccup.
TReturning RunReturning(const TStormKeyText& key, const TServerRoute& route, TTcpClass& c,
                        int count, const std::string& address)
{
    TReturning result;
    std::vector<int> accounts;
    for (const auto& [account, main] : c.Main)
        if (static_cast<int>(accounts.size()) < count)
            accounts.push_back(account);
    result.Cut = static_cast<int>(accounts.size());
    const linger reset{1, 0};
    for (const int account : accounts) {
        ::setsockopt(c.Main[account]->Socket(), SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
        c.Main[account]->Close();
    }
    std::mutex mutex;
    const auto start = TSteady::now();
    std::vector<std::thread> threads;
    for (const int account : accounts)
        threads.emplace_back([&, account] {
            TBenchPins::PinThisThread(TBenchPins::Get().Class);
            while (TSteady::now() - start < kReturnLimit) {
                auto client = std::make_unique<TStormTestClient>(key, kClientTimeoutMs);
                const std::string error = TcpLogon(*client, route, address, StudentAccount(account),
                                                   Password(account), true);
                {
                    const std::lock_guard lock(mutex);
                    ++result.Tries;
                    if (error.empty()) {
                        ++result.Back;
                        result.LastBack =
                            std::max(result.LastBack,
                                     std::chrono::duration<double>(TSteady::now() - start).count());
                        c.Main[account] = std::move(client);
                        return;
                    }
                    ++result.Failures[error];
                }
                std::this_thread::sleep_for(std::chrono::seconds(2));
            }
        });
    for (std::thread& t : threads)
        t.join();
    return result;
}

// What a class met at a server: the one-try class whose students log on twice, those of it
// who came back after a cut, and another class (other accounts) that tries again.
struct TClassVisit {
    TTcpClass OneTry;
    TReturning Returning;
    TStayingClass Retrying;
};

TClassVisit VisitClass(const TStormKeyText& key, const TServerRoute& route,
                       const std::string& address)
{
    TClassVisit v;
    v.OneTry = RunPairClass(key, route, kTcpClass, 0, address);
    v.Returning = RunReturning(key, route, v.OneTry, kReturning, address);
    // It leaves before the next class comes: together they would want more places than the
    // server has.
    v.OneTry.Connected.clear();
    v.OneTry.Main.clear();
    v.Retrying = RunStayingClass(key, route, kTcpClass, kTcpClass, address, kRetryLimit);
    return v;
}

void PrintVisit(const std::string& what, const TClassVisit& v, const TClassVisit& alone)
{
    const TTcpClass& c = v.OneTry;
    const double first = c.Times.empty() ? 0.0 : *std::min_element(c.Times.begin(), c.Times.end());
    const double median = c.MedianIn(), aloneMedian = alone.OneTry.MedianIn();
    std::printf("  %s: %d of %d in with both connections with one try, the first at %.2f s, the "
                "median at %.2f s (%.2f times alone), the last at %.2f s (%.2f times alone)%s%s\n",
                what.c_str(), c.In, kTcpClass, first, median,
                aloneMedian > 0 ? median / aloneMedian : 0.0, c.LastIn,
                alone.OneTry.LastIn > 0 ? c.LastIn / alone.OneTry.LastIn : 0.0,
                c.Failures.empty() ? "" : "; the others: ", c.FailureText().c_str());
    const TReturning& r = v.Returning;
    std::printf("      %d of %d whose main connection was cut back, the last %.2f s after the cut "
                "(alone %.2f s; target within 10 s), %lld tries%s%s\n",
                r.Back, r.Cut, r.LastBack, alone.Returning.LastBack,
                static_cast<long long>(r.Tries),
                r.Failures.empty() ? "" : "; failed tries: ", FailureList(r.Failures).c_str());
    const TStayingClass& s = v.Retrying;
    std::printf("      %d others trying again every 2 s for up to %lld s: %d in, the first at %.2f "
                "s, the last at %.2f s (alone %.2f s and %.2f s), %lld tries, %d kept both "
                "connections%s%s\n",
                kTcpClass, static_cast<long long>(kRetryLimit.count()), s.In, s.FirstIn, s.LastIn,
                alone.Retrying.FirstIn, alone.Retrying.LastIn, static_cast<long long>(s.Tries),
                s.Kept,
                s.Failures.empty() ? "" : "; failed tries: ", FailureList(s.Failures).c_str());
    std::fflush(stdout);
}

// Where the servers in a process of their own find their databases: each a copy of the
// database seeded once, in a folder of its own.
struct TChildDatabases {
    std::filesystem::path Dir;     // the run's folder
    std::filesystem::path Seeded;  // no engine holds it
    int LogonThreads = 0;
    int Started = 0;
};

// A server in a process of its own with its folder, which goes with it.
struct TChildServer {
    std::filesystem::path Dir;
    std::unique_ptr<TServerChild> Child;

    TChildServer(TChildDatabases& dbs, const TStormKeyText& key, int files)
        : Dir(dbs.Dir / ("server-" + std::to_string(++dbs.Started)))
    {
        std::filesystem::create_directories(Dir / "store");
        std::filesystem::copy_file(dbs.Seeded, Dir / "store" / "master.oxeldb");
        {
            TFileStream f((Dir / "bench.ini").string(), TFileStream::fmCreate);
            WriteStreamRawString(
                f, "[Datastore]\nLocation=" + (Dir / "store").string() +
                       "\n[Kernel]\nLogonThreads=" + std::to_string(dbs.LogonThreads) + "\n");
        }
        const TBenchPins& pins = TBenchPins::Get();
        Child = std::make_unique<TServerChild>(
            std::vector<std::string>{"bench_logon", "-server", Dir.string(), std::to_string(files),
                                     Format("%d,%d,%d", pins.Server, pins.Crowd, pins.Class), key.P,
                                     key.Q, key.DP, key.DQ, key.C, key.N, key.E});
    }
    ~TChildServer()
    {
        Child.reset();
        std::error_code ignored;
        std::filesystem::remove_all(Dir, ignored);
    }
    TChildServer(const TChildServer&) = delete;
    TChildServer& operator=(const TChildServer&) = delete;

    TServerRoute Loopback() const { return TServerRoute{Child->Port(), nullptr, "127.0.0.1", {}}; }
};

// bench_logon -server folder files pins P Q DP DQ C N E: the server of the rows above, on the
// database of folder, with files open files at most (BenchServerChild.h tells what it answers).
int ServeAsChild(char** argv)
{
    const std::filesystem::path dir = argv[2];
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::min<rlim_t>(std::strtoull(argv[3], nullptr, 10), files.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &files);
    TBenchPins::Get().Parse(argv[4]);
    TBenchPins::PinThisThread(TBenchPins::Get().Server);
    static std::atomic<bool> serving{false};
    // Its parent reads its lines without a time-out: the child bounds its start itself.
    std::thread([] {
        for (int i = 0; i < 1200 && !serving; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!serving) {
            std::printf("failed: not serving within two minutes\n");
            std::fflush(stdout);
            std::_Exit(3);
        }
    }).detach();
    try {
        UseEngineLockFolder((dir / ".engine-locks").string());
        const std::string ini = (dir / "bench.ini").string();
        SetDatastore(std::make_unique<TDatastore>(ini));
        const TStormKeyText key{argv[5], argv[6], argv[7], argv[8], argv[9], argv[10], argv[11]};
        TTcpKernel rig(ini, key);
        serving = true;
        std::printf("port %u\n", static_cast<unsigned>(rig.Port()));
        std::fflush(stdout);
        AnswerServerParent(
            rig.Log(), [&] { return rig.Connections(); },
            [&] { return static_cast<int>(rig.Receiver().LobbyConnects()); });
    } catch (const std::exception& e) {
        std::printf("failed: %s\n", OneLine(e.what()).c_str());
        std::fflush(stdout);
        std::_Exit(1);
    }
    // Gone as a kill would end it: the parent is done with it.
    std::_Exit(0);
}

// Warms the child's server as WarmTcpKernel does, and waits until the warming's connections
// have gone there.
void WarmServerChild(TChildServer& server, const TStormKeyText& key)
{
    TTcpClass warming = RunTcpClass(key, server.Loopback(), kWarming, kStudents - 1 - kWarming,
                                    kChildWarmingAddress);
    if (warming.In < kWarming)
        std::printf("  warming up: %d of %d in; %s\n", warming.In, kWarming,
                    warming.FailureText().c_str());
    warming.Connected.clear();
    const auto until = TSteady::now() + std::chrono::seconds(10);
    while (server.Child->State().Connections > 0 && TSteady::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// Waits, at most a minute, until what the server holds of a crowd of count (its connections
// and its lobby together) reaches count or, once it has come, grows no more for two seconds
// (a crowd far away comes late); its state then.
TServerChild::TState WaitForCrowd(TServerChild& child, int count)
{
    const auto until = TSteady::now() + std::chrono::minutes(1);
    TServerChild::TState state = child.State();
    int most = state.Connections + state.Lobby;
    auto grew = TSteady::now();
    while (most < count && TSteady::now() < until &&
           (most == 0 || TSteady::now() - grew < std::chrono::seconds(2))) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        state = child.State();
        if (state.Connections + state.Lobby > most) {
            most = state.Connections + state.Lobby;
            grew = TSteady::now();
        }
    }
    return state;
}

// The link's client addresses by their last two octets (its range is a /16).
int LinkIndex(int third, int fourth)
{
    return third * 256 + fourth - 2;
}
constexpr int kLinkPacedThird = 1, kLinkPacedFirst = 16;  // 16 addresses, x.y.1.16/28
constexpr int kLinkPoolThird = 16;                        // 2,000 of x.y.16.0/21
constexpr int kLinkClassThird = 100, kLinkClassFourth = 7, kLinkFarClassFourth = 8,
              kLink700ClassFourth = 9, kLink1000ClassFourth = 10;

TServerRoute LinkRoute(TBenchLink& link, uint16_t port)
{
    return TServerRoute{port, nullptr, link.ServerAddress(), [&link] { return link.NewSocket(); }};
}

// The link, its relay on the processors the roles leave (it is the network's, not theirs),
// with the paths of the rows: the 16 paced addresses 1.5 s up, the pool 4.5 s up, the class's
// address 30 ms each way with 4 % loss.
std::unique_ptr<TBenchLink> MakeRowsLink(std::string& whyNot)
{
    std::unique_ptr<TBenchLink> link;
    std::thread([&] {
        const TBenchPins& pins = TBenchPins::Get();
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int cpu = 0; cpu < static_cast<int>(std::thread::hardware_concurrency()); ++cpu)
            if (cpu != pins.Server && cpu != pins.Crowd && cpu != pins.Class)
                CPU_SET(cpu, &set);
        if (CPU_COUNT(&set) > 0)
            pthread_setaffinity_np(pthread_self(), sizeof set, &set);
        link = TBenchLink::Make(whyNot);
    }).join();
    if (!link)
        return nullptr;
    link->SetPath(link->ClientAddress(LinkIndex(kLinkPacedThird, kLinkPacedFirst)), 28,
                  TLinkPath{1500, 0, 0});
    link->SetPath(link->ClientAddress(LinkIndex(kLinkPoolThird, 0)), 21, TLinkPath{4500, 0, 0});
    link->SetPath(link->ClientAddress(LinkIndex(kLinkClassThird, kLinkClassFourth)), 32,
                  TLinkPath{30, 30, 4});
    link->SetPath(link->ClientAddress(LinkIndex(kLinkClassThird, kLinkFarClassFourth)), 32,
                  TLinkPath{150, 150, 10});
    link->SetPath(link->ClientAddress(LinkIndex(kLinkClassThird, kLink700ClassFourth)), 32,
                  TLinkPath{350, 350, 0});
    link->SetPath(link->ClientAddress(LinkIndex(kLinkClassThird, kLink1000ClassFourth)), 32,
                  TLinkPath{500, 500, 0});
    return link;
}

// A row with the server in a process of its own: what comes beside the class (none: the class
// alone), and whether the crowd and the class come through the link.
struct TChildRow {
    std::string What;
    int Files = kServerFiles;
    std::function<TCrowdPlan(TBenchLink*)> Plan;
    bool CrowdOnLink = false;
    bool ClassOnLink = false;
    // Of a class on the link: its address's last byte there.
    int ClassFourth = kLinkClassFourth;
};

// Connects that send the first byte of a hello once through and then nothing.
TCrowdPlan OneByteFill(int connections, std::function<std::string(int, int64_t)> address,
                       int perSecond = 0)
{
    TCrowdPlan plan;
    plan.Kind = TCrowdPlan::TKind::Hello;
    plan.HelloPart = 1;
    plan.Connections = connections;
    plan.Address = std::move(address);
    plan.ConnectsPerSecond = perSecond;
    return plan;
}

// Handshakes through the link whose packets go upMs up, each step as late as the connection
// reckons its allowance lets it (spread: one allowance over its three steps).
TCrowdPlan PacedHandshakes(int connections, std::function<std::string(int, int64_t)> address,
                           int upMs, bool spread)
{
    const auto allowance = static_cast<int>(
        TPlaceOrder::Allowance(std::min<int64_t>(upMs, TPlaceOrder::kMaxRoundTripMs)));
    TCrowdPlan plan;
    plan.Kind = TCrowdPlan::TKind::Paced;
    plan.Connections = connections;
    plan.Address = std::move(address);
    plan.UpDelayMs = upMs;
    plan.StepAtMs = spread ? (allowance - kPaceMarginMs) / 3 : allowance - kPaceMarginMs;
    return plan;
}

// A count as the rows print it: 20,000.
std::string Thousands(int n)
{
    return n < 1000 ? std::to_string(n) : Format("%d,%03d", n / 1000, n % 1000);
}

std::vector<TChildRow> ChildRows()
{
    const auto pool = [](int size) { return FromLoopbackPool(19, size); };
    const auto fill = [](int connections, auto address, int perSecond = 0) {
        return [=](TBenchLink*) { return OneByteFill(connections, address, perSecond); };
    };
    const auto files = [](int count) { return ", the server's open files at " + Thousands(count); };
    // Each row's text is found in no other's, so that each can be picked alone.
    std::vector<TChildRow> rows;
    const struct {
        int Connections;
        const char* From;
        std::function<std::string(int, int64_t)> Address;
        int PerSecond;
    } fills[] = {
        {13000, "a pool of 2,000 addresses", pool(2000), 0},
        {13000, "a pool of 200 addresses", pool(200), 0},
        {13000, "16 addresses", FromLoopbackPool(20, 16), 0},
        {13000, "a pool of 2,000 addresses at 2,000 connects a second at most", pool(2000), 2000},
        {3000, "a pool of 2,000 addresses", pool(2000), 0},
        {8000, "a pool of 2,000 addresses", pool(2000), 0},
    };
    for (const auto& f : fills)
        rows.push_back({"a fill of " + Thousands(f.Connections) + " one-byte connects from " +
                            f.From + files(kServerFiles),
                        kServerFiles, fill(f.Connections, f.Address, f.PerSecond)});
    for (const int count : {1024, 300})
        rows.push_back(
            {"a fill of 3,000 one-byte connects from a pool of 2,000 addresses" + files(count),
             count, fill(3000, pool(2000))});
    const auto paced16 = [](TBenchLink* link) {
        auto next = std::make_shared<std::atomic<int64_t>>(0);
        return [link, next](int, int64_t) {
            return link->ClientAddress(
                LinkIndex(kLinkPacedThird, kLinkPacedFirst + static_cast<int>((*next)++ % 16)));
        };
    };
    for (const bool spread : {false, true})
        rows.push_back(
            {Format("1,500 paced handshakes through the link from 16 addresses, "
                    "their packets held 1.5 s going up, %s, then nothing",
                    spread ? "one allowance spread over three steps"
                           : "each step just inside an allowance") +
                 files(kServerFiles),
             kServerFiles,
             [=](TBenchLink* link) { return PacedHandshakes(1500, paced16(link), 1500, spread); },
             true});
    rows.push_back({"1,200 paced handshakes through the link from a pool of 2,000 addresses, "
                    "their packets held 4.5 s going up, each step just inside an allowance, "
                    "then nothing" +
                        files(kServerFiles),
                    kServerFiles,
                    [](TBenchLink* link) {
                        auto next = std::make_shared<std::atomic<int64_t>>(0);
                        return PacedHandshakes(
                            1200,
                            [link, next](int, int64_t) {
                                const auto k = static_cast<int>((*next)++ % 2000);
                                return link->ClientAddress(
                                    LinkIndex(kLinkPoolThird + k / 250, 1 + k % 250));
                            },
                            4500, false);
                    },
                    true});
    // Whole hellos that read the server's and stay: each takes a place and a private-key step,
    // and past the lobby's size they are weighed by address only.
    rows.push_back(
        {"a fill of 13,000 whole hellos from a pool of 2,000 addresses, each reading the "
         "server's hello and then nothing" +
             files(kServerFiles),
         kServerFiles, [pool](TBenchLink*) {
             TCrowdPlan plan = OneByteFill(13000, pool(2000));
             plan.HelloPart = 0;
             return plan;
         }});
    rows.push_back({"a class behind 4 % loss and 30 ms each way on the link, beside 13,000 "
                    "one-byte connects on loopback from a pool of 2,000 addresses" +
                        files(kServerFiles),
                    kServerFiles, fill(13000, pool(2000)), false, true});
    // At a server with room nobody is cut for being slow: each lost packet comes again when TCP
    // resends it, the server's own messages too.
    rows.push_back({"a class 300 ms away (150 ms each way) behind 10 % loss on the link, alone "
                    "at an empty server" +
                        files(kServerFiles),
                    kServerFiles, nullptr, false, true, kLinkFarClassFourth});
    // Whole hellos that stall, from more addresses than the lobby holds connects: a class's
    // first connect is not the one that goes between equals.
    const auto wholeHellos = [](int connections, auto address) {
        return [=](TBenchLink*) {
            TCrowdPlan plan = OneByteFill(connections, address);
            plan.HelloPart = 0;
            return plan;
        };
    };
    rows.push_back({"a fill of 14,000 stalled whole hellos from a pool of 13,000 addresses" +
                        files(kServerFiles),
                    kServerFiles, wholeHellos(14000, pool(13000))});
    rows.push_back(
        {"a fill of 3,000 stalled whole hellos from a pool of 200 addresses" + files(1024), 1024,
         wholeHellos(3000, pool(200))});
    // The limits the README gives: a class farther than the longest claim beside stalled whole
    // hellos, and one machine at the class's own address.
    for (const auto& [ms, fourth] :
         {std::pair{700, kLink700ClassFourth}, std::pair{1000, kLink1000ClassFourth}})
        rows.push_back({Format("a class %d ms away on the link beside 1,000 stalled whole hellos "
                               "from a pool of 200 addresses",
                               ms) +
                            files(kServerFiles),
                        kServerFiles, wholeHellos(1000, pool(200)), false, true, fourth});
    for (const int count : {3000, 8000})
        rows.push_back(
            {"a fill of " + Thousands(count) +
                 " stalled whole hellos from behind the class's own router" + files(kServerFiles),
             kServerFiles,
             wholeHellos(count, [](int, int64_t) { return std::string(kChildClassAddress); })});
    return rows;
}

// What the crowd of a row did, over seconds.
void PrintRowCrowd(const TCrowd& crowd, double seconds)
{
    std::printf(
        "      they connected %lld times (%.0f a second), were cut or refused %lld "
        "times%s; on average %.0f open and %.0f in flight at once\n",
        static_cast<long long>(crowd.Connects()),
        static_cast<double>(crowd.Connects()) / std::max(seconds, 0.001),
        static_cast<long long>(crowd.Cuts()),
        crowd.Handshakes() > 0
            ? Format(", shook hands %lld times", static_cast<long long>(crowd.Handshakes())).c_str()
            : "",
        crowd.AverageOpen(), crowd.AverageInFlight());
}

// The server's error lines ("count text") by kind: numbers and addresses left out.
std::string ErrorKinds(const std::vector<std::string>& errors)
{
    std::map<std::string, int64_t> kinds;
    for (const std::string& error : errors) {
        const size_t space = error.find(' ');
        std::string kind;
        for (size_t i = space + 1; space != std::string::npos && i < error.size(); ++i) {
            if (error[i] == '[') {
                const size_t close = error.find(']', i);
                kind += "[...]";
                i = close == std::string::npos ? error.size() : close;
            } else if (std::isdigit(static_cast<unsigned char>(error[i]))) {
                if (kind.empty() || kind.back() != 'N')
                    kind += 'N';
            } else {
                kind += error[i];
            }
        }
        kinds[kind] += std::atoll(error.c_str());
    }
    std::string text;
    for (const auto& [kind, count] : kinds)
        text += Format("%s%lld \"%s\"", text.empty() ? "" : ", ", static_cast<long long>(count),
                       kind.c_str());
    return text;
}

// One row: a server of its own, warmed, the crowd (if any) given time to fill it, then the
// class. 1 when the server failed, ran out of descriptors or cannot open files at the end.
int RunChildRow(TChildDatabases& dbs, const TStormKeyText& key, TBenchLink* link,
                const TChildRow& row, const TClassVisit* alone, TClassVisit& visit)
{
    TChildServer server(dbs, key, row.Files);
    TServerChild& child = *server.Child;
    WarmServerChild(server, key);
    std::unique_ptr<TCrowd> crowd;
    const auto crowdStart = TSteady::now();
    TServerChild::TState came = child.State();
    if (row.Plan) {
        const TCrowdPlan plan = row.Plan(link);
        crowd = std::make_unique<TCrowd>(
            key, row.CrowdOnLink ? LinkRoute(*link, child.Port()) : server.Loopback(), plan);
        WaitForCrowd(child, plan.Connections);
        // They hold their places and the lobby a while before the class comes.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        came = child.State();
    }
    const TLinkCounters linkBefore = link ? link->Counters() : TLinkCounters{};
    const std::string address =
        row.ClassOnLink ? link->ClientAddress(LinkIndex(kLinkClassThird, row.ClassFourth))
                        : std::string(kChildClassAddress);
    visit = VisitClass(key, row.ClassOnLink ? LinkRoute(*link, child.Port()) : server.Loopback(),
                       address);
    const TLinkCounters linkUsed = link ? link->Counters() - linkBefore : TLinkCounters{};
    const TServerChild::TState end = child.State();
    const int64_t noDescriptor = child.Count("no file descriptor left");
    const int canOpen = child.CanOpen(16);
    const double crowdSeconds = std::chrono::duration<double>(TSteady::now() - crowdStart).count();
    if (crowd)
        crowd->Stop();
    // A row of a class of its own says so itself.
    PrintVisit(row.Plan && row.What.rfind("a class", 0) != 0 ? "beside " + row.What : row.What,
               visit, alone ? *alone : visit);
    if (crowd)
        PrintRowCrowd(*crowd, crowdSeconds);
    if (row.ClassOnLink)
        std::printf("      the class's packets on the link: %lld up and %lld down relayed, %lld "
                    "up and %lld down lost\n",
                    static_cast<long long>(linkUsed.RelayedUp),
                    static_cast<long long>(linkUsed.RelayedDown),
                    static_cast<long long>(linkUsed.LostUp),
                    static_cast<long long>(linkUsed.LostDown));
    if (row.CrowdOnLink && link)
        std::printf("      the link dropped %lld packets past its cap\n",
                    static_cast<long long>(link->Counters().Overflowed));
    const int32_t limit = TNetReceiver::EffectiveConnectionLimit(kShippedMaxConnections,
                                                                 static_cast<uint64_t>(row.Files));
    std::printf("      the server (%d places, a lobby of %zu): %d connections and %d "
                "connects in its lobby when the class came, %d and %d at the end; its log took "
                "%lld lines, %lld of them errors, %lld saying \"no file descriptor left\"; it "
                "could open %d of 16 more files at the end\n",
                limit, TNetReceiver::LobbySize(limit, static_cast<uint64_t>(row.Files)),
                came.Connections, came.Lobby, end.Connections, end.Lobby,
                static_cast<long long>(end.LogLines), static_cast<long long>(end.Errors),
                static_cast<long long>(noDescriptor), canOpen);
    if (end.Errors > 0)
        std::printf("      its error lines: %s\n", ErrorKinds(child.ErrorTexts()).c_str());
    // What it did to the class's connects and connections besides taking them, as far as its
    // log (which throttles such lines) tells.
    std::vector<std::string> told;
    for (const std::string& line : child.Lines(address))
        if (line.find("gave way") != std::string::npos ||
            line.find("gives way") != std::string::npos ||
            line.find("refused") != std::string::npos ||
            line.find("in time") != std::string::npos || line.find("time-out") != std::string::npos)
            told.push_back(line);
    for (size_t i = 0; i < told.size() && i < 5; ++i)
        std::printf("      its line on the class's address: %s\n", told[i].c_str());
    if (told.size() > 5)
        std::printf("      and %zu more such lines\n", told.size() - 5);
    std::fflush(stdout);
    return noDescriptor > 0 || canOpen < 16 ? 1 : 0;
}

int RunChildRows(TChildDatabases& dbs, const TStormKeyText& key, const std::string& rows)
{
    std::vector<TChildRow> chosen = ChildRows();
    std::erase_if(chosen,
                  [&](const TChildRow& r) { return r.What.find(rows) == std::string::npos; });
    if (chosen.empty())
        return 0;
    std::printf(
        "a class of %d at a server in a process of its own (MaxConnections=%d, ReceiveTimeout "
        "%d s), from %s: each student logs on on his main connection and then on his "
        "answers', one try each, %d at a time; then %d of them have their main connection "
        "reset and log on again at once, again every 2 s; then, the class gone, %d others "
        "try again every 2 s for up to %lld s. One-byte connects send the first byte of a "
        "hello once through and then nothing, and are made again as soon as cut or "
        "refused; paced handshakes are made again as soon as cut:\n",
        kTcpClass, kShippedMaxConnections, kShippedReceiveTimeoutMs / 1000, kChildClassAddress,
        kClassAtOnce, kReturning, kTcpClass, static_cast<long long>(kRetryLimit.count()));
    std::fflush(stdout);
    std::unique_ptr<TBenchLink> link;
    if (std::any_of(chosen.begin(), chosen.end(),
                    [](const TChildRow& r) { return r.CrowdOnLink || r.ClassOnLink; })) {
        std::string whyNot;
        link = MakeRowsLink(whyNot);
        if (!link) {
            std::printf("  the rows through the link left out: %s\n", whyNot.c_str());
            std::erase_if(chosen,
                          [](const TChildRow& r) { return r.CrowdOnLink || r.ClassOnLink; });
        }
    }
    int rc = 0;
    // The class alone at each kind of server, in the same run: the anchors.
    std::map<std::pair<int, bool>, TClassVisit> anchors;
    for (const TChildRow& row : chosen) {
        try {
            const std::pair<int, bool> kind{row.Files, row.ClassOnLink};
            if (!anchors.count(kind)) {
                TChildRow alone;
                alone.Files = row.Files;
                alone.ClassOnLink = row.ClassOnLink;
                alone.What =
                    Format("alone (the anchor), the server's open files at %s%s",
                           Thousands(row.Files).c_str(),
                           row.ClassOnLink ? ", the class behind 4 % loss and 30 ms each way" : "");
                TClassVisit visit;
                rc |= RunChildRow(dbs, key, link.get(), alone, nullptr, visit);
                anchors.emplace(kind, std::move(visit));
            }
            TClassVisit visit;
            rc |= RunChildRow(dbs, key, link.get(), row, &anchors.at(kind), visit);
        } catch (const std::exception& e) {
            std::printf("  %s: FAILED: %s\n", row.What.c_str(), e.what());
            std::fflush(stdout);
            rc = 1;
        }
    }
    return rc;
}

int RunTcpRows(const std::string& ini, const std::string& rows, TChildDatabases& dbs)
{
    if (kStudents < 2 * kTcpClass) {
        std::printf("a class over TCP needs %d accounts at least: left out\n", 2 * kTcpClass);
        return 0;
    }
    std::printf("a class of %d logging on over TCP from one address, %d at a time, one try each, "
                "through the receiver as shipped (MaxConnections=%d, ReceiveTimeout %d s):\n",
                kTcpClass, kClassAtOnce, kShippedMaxConnections, kShippedReceiveTimeoutMs / 1000);
    std::fflush(stdout);
    const TStormKeyText key = TStormKeyText::Generate();
    int rc = 0;
    // The anchor: the class alone, the median of three.
    std::vector<double> aloneRuns, aloneMedians;
    for (int run = 0; run < 3; ++run) {
        TTcpKernel rig(ini, key);
        WarmTcpKernel(rig);
        const TTcpClass c = RunTcpClass(rig, kTcpClass, 0, kClassAddress);
        aloneRuns.push_back(c.LastIn);
        aloneMedians.push_back(c.MedianIn());
        if (c.In < kTcpClass) {
            std::printf("  alone FAILURES: %s\n", c.FailureText().c_str());
            rc = 1;
        }
    }
    std::sort(aloneRuns.begin(), aloneRuns.end());
    std::sort(aloneMedians.begin(), aloneMedians.end());
    const double alone = aloneRuns[1];
    const double aloneMedian = aloneMedians[1];
    std::printf("  alone (anchor): the median student in at %.2f s, the last at %.2f s, medians "
                "of 3 (the last: %.2f, %.2f, %.2f)\n",
                aloneMedian, alone, aloneRuns[0], aloneRuns[1], aloneRuns[2]);
    std::fflush(stdout);

    if (rows.empty()) {
        TTcpKernel rig(ini, key);
        WarmTcpKernel(rig);
        const int account = kStudents - 1;
        TAccountFlood flood(rig, account);
        // The class comes once the account has logged on as often as the limit allows.
        const auto floodStart = TSteady::now();
        flood.WaitForLogons(kShippedMaxConnections, std::chrono::seconds(30));
        const double filled = std::chrono::duration<double>(TSteady::now() - floodStart).count();
        // The account alone at the full server a while: what its loop costs the log.
        const int64_t linesBefore = rig.LogLines(), logonsBefore = flood.In();
        const auto quiet = TSteady::now();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const double aloneSeconds = std::chrono::duration<double>(TSteady::now() - quiet).count();
        const double linesPerSecond =
            static_cast<double>(rig.LogLines() - linesBefore) / aloneSeconds;
        const double logonsPerSecond =
            static_cast<double>(flood.In() - logonsBefore) / aloneSeconds;
        const int held = rig.Connections();
        const TTcpClass c = RunTcpClass(rig, kTcpClass, 0, kClassAddress);
        flood.Stop();
        PrintTcpClass(Format("beside one account logging on %d at a time from %s (%.2f s and %lld "
                             "logons before the class came, the server holding %d connections)",
                             kFloodAtOnce, kFloodAccountAddress, filled,
                             static_cast<long long>(flood.In()), held)
                          .c_str(),
                      c, alone, aloneMedian);
        std::printf("      the account logged on %lld times, %lld tries failed, %lld of its "
                    "connections open at the end; alone at the full server for %.1f s it logged "
                    "on %.0f times a second, and the log took %.0f lines a second (target at "
                    "most 100)\n",
                    static_cast<long long>(flood.In()), static_cast<long long>(flood.Failed()),
                    static_cast<long long>(flood.Open()), aloneSeconds, logonsPerSecond,
                    linesPerSecond);
        std::fflush(stdout);
    }

    std::vector<THolding> holdings = Holdings();
    std::erase_if(holdings,
                  [&](const THolding& h) { return h.What.find(rows) == std::string::npos; });
    for (const THolding& holding : holdings) {
        TTcpKernel rig(ini, key);
        WarmTcpKernel(rig);
        TCrowd crowd(rig.Key(), rig.Receiver(), rig.Port(), holding.Plan);
        const int held = rig.WaitForConnections(holding.Plan.Connections, std::chrono::seconds(30));
        // They hold their places a while before the class comes.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const TTcpClass c = RunTcpClass(rig, kTcpClass, 0, kClassAddress);
        crowd.Stop();
        PrintTcpClass(Format("beside %s, back as soon as cut (the server holding %d when the "
                             "class came)",
                             holding.What.c_str(), held)
                          .c_str(),
                      c, alone, aloneMedian);
        PrintCrowd(crowd);
    }

    const auto wanted = [&](const char* word) {
        return rows.empty() || std::string(word).find(rows) != std::string::npos;
    };
    if (wanted("a class far away")) {
        std::printf("a class far away, one try each:\n");
        rc |= RunFarClassRows(ini, key);
    }
    if (wanted("a typo at the class's station"))
        rc |= RunTypoRows(ini, key, alone, aloneMedian);
    if (wanted("a guesser at the class's address"))
        rc |= RunClassGuesserRow(ini, key);
    rc |= RunChildRows(dbs, key, rows);

    std::printf("a class of %d that stays connected from one address, each student on his main "
                "and his answers' connection, a connection tried again 2 s after a try that "
                "failed:\n",
                kTcpClass);
    std::vector<const THolding*> beside{nullptr};
    for (const THolding& holding : holdings)
        beside.push_back(&holding);
    for (const THolding* holding : beside) {
        TTcpKernel rig(ini, key);
        WarmTcpKernel(rig);
        std::unique_ptr<TCrowd> crowd;
        if (holding) {
            crowd = std::make_unique<TCrowd>(rig.Key(), rig.Receiver(), rig.Port(), holding->Plan);
            rig.WaitForConnections(holding->Plan.Connections, std::chrono::seconds(30));
            std::this_thread::sleep_for(std::chrono::seconds(3));
        }
        const TStayingClass c =
            RunStayingClass(rig.Key(), rig.Route(), kTcpClass, 0, kClassAddress);
        if (crowd)
            crowd->Stop();
        std::printf("  %s: %d of %d in, the last at %.2f s (target within 30 s beside holders), "
                    "%lld tries, %d kept both connections\n",
                    holding ? ("beside " + holding->What).c_str() : "alone", c.In, kTcpClass,
                    c.LastIn, static_cast<long long>(c.Tries), c.Kept);
        if (crowd)
            PrintCrowd(*crowd);
        std::fflush(stdout);
        if (c.In < kTcpClass)
            rc = 1;
    }
    if (rows.empty())
        rc |= RunValidationLogRows(ini, key);
    return rc;
}

}  // namespace

int main(int argc, char** argv)
{
    InitLinkedModules();
    if (argc == 12 && std::strcmp(argv[1], "-server") == 0)
        return ServeAsChild(argv);
    RaiseOpenFilesLimit();
    const std::string source = argc > 1 && argv[1][0] ? argv[1] : OX_DB_TEMPLATE_FILE;
    if (argc > 2)
        kStudents = std::max(1, std::atoi(argv[2]));
    std::vector<int> threadCounts{0, ParseLogonThreads("")};
    if (argc > 3) {
        threadCounts.clear();
        std::string list = argv[3];
        for (size_t start = 0; start <= list.size();) {
            const size_t comma = std::min(list.find(',', start), list.size());
            threadCounts.push_back(ParseLogonThreads(list.substr(start, comma - start)));
            start = comma + 1;
        }
    }
    if (argc > 6 && !TBenchPins::Get().Parse(argv[6])) {
        std::fprintf(stderr, "pins: \"server,crowd,class\", e.g. \"0,1,2\"\n");
        return 2;
    }
    // The server's threads, the engine's and the kernel's, start from this one.
    TBenchPins::PinThisThread(TBenchPins::Get().Server);
    const bool tcp = !(argc > 4 && std::strcmp(argv[4], "0") == 0);
    const bool tcpOnly = argc > 4 && std::strcmp(argv[4], "only") == 0;
    if (tcpOnly)
        threadCounts.clear();
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("bench_logon." + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "store");
    const std::string db = (dir / "store" / "master.oxeldb").string();
    std::filesystem::copy_file(source, db);
    const std::vector<std::string> params{"DBPath=" + db, "DBUserName=OXEL"};
    std::printf("seeding %d students...\n", kStudents);
    Seed(params);
    // The servers in processes of their own each take a copy, made before anything here opens
    // the database again.
    TChildDatabases childDatabases{dir, dir / "seeded.oxeldb", ParseLogonThreads(""), 0};
    std::filesystem::copy_file(db, childDatabases.Seeded);

    const std::string ini = (dir / "bench.ini").string();
    const auto configure = [&](int threads) {
        TFileStream f(ini, TFileStream::fmCreate);
        WriteStreamRawString(f, "[Datastore]\nLocation=" + (dir / "store").string() +
                                    "\n[Kernel]\nLogonThreads=" + std::to_string(threads) + "\n");
    };
    int rc = 0;
    // Each count of threads: over "*", then from one address through the throttle.
    std::vector<std::pair<TLogonRound, TLogonRound>> rounds;
    for (int threads : threadCounts) {
        configure(threads);
        SetDatastore(std::make_unique<TDatastore>(ini));
        const TLogonRound star = RunLogons(ini, threads, "");
        rounds.emplace_back(star, RunLogons(ini, threads, kOneAddress));
        rc |= rounds.back().first.Failed || rounds.back().second.Failed ? 1 : 0;
        SetDatastore(nullptr);
    }
    configure(ParseLogonThreads(""));
    SetDatastore(std::make_unique<TDatastore>(ini));
    if (!tcpOnly)
        RunClasses(ini, ParseLogonThreads(""));
    if (tcp)
        rc |= RunTcpRows(ini, argc > 5 ? argv[5] : "", childDatabases);
    SetDatastore(nullptr);
    std::printf("empty transactions on the same database: read-write %.0f/s, read-only %.0f/s\n",
                EmptyTransactionRate(params, false), EmptyTransactionRate(params, true));
    const double ours = OurRate();
    std::printf("PBKDF2-HMAC-RIPEMD160, %d iterations, one thread: ours %.0f/s, OpenSSL %.0f/s\n",
                kPBKDF2Iterations, ours, OpenSSLRate());
    for (size_t i = 0; i < rounds.size(); ++i) {
        const auto& [star, throttled] = rounds[i];
        const int threads = threadCounts[i];
        // A logon's key derivation on each logon thread (the kernel thread is one), on no more
        // threads than processors, bounds it.
        const int processors = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        const double bound = std::clamp(threads, 1, processors) * ours;
        std::printf(
            "%d logons from %s through the throttle, %s: %.0f/s, %.2f times \"*\" "
            "(%.0f/s), %.2f of the key derivation's bound (%.0f/s); p95 %.0f ms, "
            "\"*\" %.0f ms\n",
            kStudents, kOneAddress,
            threads == 0 ? "kernel thread" : (std::to_string(threads) + " logon threads").c_str(),
            throttled.PerSecond, star.PerSecond > 0 ? throttled.PerSecond / star.PerSecond : 0.0,
            star.PerSecond, bound > 0 ? throttled.PerSecond / bound : 0.0, bound, throttled.Ms[1],
            star.Ms[1]);
    }
    std::filesystem::remove_all(dir);
    return rc;
}

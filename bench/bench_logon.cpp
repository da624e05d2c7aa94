// 3,000 students log on at once through "*", each on a connection of its own: every LOGON is
// queued before the first reply is read. Prints logons per second and the p50/p95/p99 latency
// from queueing to reply, once with LOGON on the kernel thread and once on the logon threads.
// Then a class of 200 logs on at once from one address (a classroom behind a router), alone
// and with someone there who has spent the address's failure budget and goes on guessing with
// 16 and with 256 logons in flight, on made-up names or on the class's own accounts with wrong
// passwords: the time until the whole class is in, its ratio to the class alone, and the
// guesser's attempts and password checks (medians of 5).
// Next to them, in the same run, OpenSSL's PBKDF2 rate at the same hash and iteration count,
// which bounds what one thread can check, and the rate of empty transactions on the same
// database, read-write (which bounds every request of the kernel thread) and read-only (which
// bounds a logon on the logon threads).
//
// Usage: bench_logon [database template] [students] [logon thread counts, e.g. "0,8"]
// (defaults: the schema database of the build, 3000, and 0 and the kernel's default count;
// 0 is the kernel thread).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <openssl/evp.h>
#include <openssl/provider.h>
#include <unistd.h>

#include "kernel/Datastore.h"
#include "kernel/AccountManager.h"
#include "kernel/Kernel.h"
#include "kernel/LogonPool.h"
#include "kernel/LogonThrottle.h"
#include "tech/core/Streams.h"
#include "tech/core/Utf8.h"
#include "tech/crypt/CryptUtils.h"
#include "tech/db/DBConnection.h"
#include "tech/db/DBQuery.h"
#include "tech/transport/Hub.h"
#include "tech/transport/LocalReceiver.h"
#include "tech/transport/Receiver.h"
#include "tech/core/ProcessUtils.h"

namespace {

using TSteady = std::chrono::steady_clock;

int kStudents = 3000;
constexpr int64_t kLogonChannel = -1;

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

double Percentile(std::vector<double> values, int p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * static_cast<size_t>(p) / 100)];
}

// One round of logons with the kernel configured by ini; 0 when every logon succeeded.
int RunLogons(const std::string& ini, int threads)
{
    THub hub(nullptr, {});
    const int32_t receiver = hub.AttachReceiver(std::make_unique<TBenchReceiver>(), {});
    ToxKernel kernel(ini, nullptr, hub, ToxKernel::TExtraProcessors{});
    kernel.WaitForInitialization();

    std::vector<int64_t> connections;
    for (int i = 0; i < kStudents; ++i)
        connections.push_back(hub.OpenConnection(receiver, "*"));
    std::vector<TSteady::time_point> sent(kStudents);
    std::vector<double> latency;
    int failed = 0;
    const auto start = TSteady::now();
    for (int i = 0; i < kStudents; ++i) {
        sent[static_cast<size_t>(i)] = TSteady::now();
        if (!PutLogon(hub, connections[static_cast<size_t>(i)], "Поток\\S" + std::to_string(i),
                      Password(i)))
            ++failed;
    }
    const int64_t first = connections.front();
    while (static_cast<int>(latency.size()) + failed < kStudents) {
        std::optional<THub::TFetchedResponse> fetched = hub.FetchResponse(receiver);
        if (!fetched) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        const auto now = TSteady::now();
        const std::string error = ReplyError(*fetched->Response);
        if (!error.empty()) {
            if (failed++ == 0)
                std::printf("  failure: %s\n", error.c_str());
            continue;
        }
        latency.push_back(std::chrono::duration<double>(
                              now - sent[static_cast<size_t>(fetched->ConnectionID - first)])
                              .count());
    }
    const double seconds = std::chrono::duration<double>(TSteady::now() - start).count();
    for (int64_t c : connections)
        hub.CloseConnection(c);
    auto pct = [&](int p) { return Percentile(latency, p) * 1000; };
    const std::string where =
        threads == 0 ? "kernel thread" : std::to_string(threads) + " logon threads";
    std::printf("%d logons at once over \"*\", %s: %.0f logons/s in %.2f s; p50 %.0f ms, "
                "p95 %.0f ms, p99 %.0f ms%s\n",
                kStudents, where.c_str(), static_cast<double>(latency.size()) / seconds, seconds,
                pct(50), pct(95), pct(99), failed ? "  FAILURES" : "");
    return failed ? 1 : 0;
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
            hub.OpenConnection(receiver, "10.0.0.7:" + std::to_string(port++));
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

}  // namespace

int main(int argc, char** argv)
{
    InitLinkedModules();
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
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("bench_logon." + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "store");
    const std::string db = (dir / "store" / "master.oxeldb").string();
    std::filesystem::copy_file(source, db);
    const std::vector<std::string> params{"DBPath=" + db, "DBUserName=OXEL"};
    std::printf("seeding %d students...\n", kStudents);
    Seed(params);

    const std::string ini = (dir / "bench.ini").string();
    const auto configure = [&](int threads) {
        TFileStream f(ini, TFileStream::fmCreate);
        WriteStreamRawString(f, "[Datastore]\nLocation=" + (dir / "store").string() +
                                    "\n[Kernel]\nLogonThreads=" + std::to_string(threads) + "\n");
    };
    int rc = 0;
    for (int threads : threadCounts) {
        configure(threads);
        SetDatastore(std::make_unique<TDatastore>(ini));
        rc |= RunLogons(ini, threads);
        SetDatastore(nullptr);
    }
    configure(ParseLogonThreads(""));
    SetDatastore(std::make_unique<TDatastore>(ini));
    RunClasses(ini, ParseLogonThreads(""));
    SetDatastore(nullptr);
    std::printf("empty transactions on the same database: read-write %.0f/s, read-only %.0f/s\n",
                EmptyTransactionRate(params, false), EmptyTransactionRate(params, true));
    std::printf("PBKDF2-HMAC-RIPEMD160, %d iterations, one thread: ours %.0f/s, OpenSSL %.0f/s\n",
                kPBKDF2Iterations, OurRate(), OpenSSLRate());
    std::filesystem::remove_all(dir);
    return rc;
}

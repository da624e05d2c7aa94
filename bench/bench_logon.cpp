// 3,000 students log on at once through "*", each on a connection of its own: every LOGON is
// queued before the first reply is read. Prints logons per second and the p50/p95/p99 latency
// from queueing to reply, once with LOGON on the kernel thread and once on the logon threads.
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
#include <vector>

#include <openssl/evp.h>
#include <openssl/provider.h>
#include <unistd.h>

#include "kernel/Datastore.h"
#include "kernel/Kernel.h"
#include "kernel/LogonPool.h"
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
        TFastMemoryStream s;
        WriteStreamInt64(s, kLogonChannel);
        WriteStreamSizedString(s, "LOGON");
        WriteStreamSizedString(s, "Поток\\S" + std::to_string(i));
        WriteStreamSizedString(s, Password(i));
        std::string bytes = s.ToString();
        const auto size = static_cast<int32_t>(bytes.size());
        auto request = std::make_unique<TInputStream>(
            std::make_unique<TFastStringStream>(std::move(bytes)), size);
        sent[static_cast<size_t>(i)] = TSteady::now();
        if (!hub.PutRequest(connections[static_cast<size_t>(i)], request))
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
        TStream& reply = *fetched->Response;
        TInputStream in(reply, static_cast<int32_t>(reply.Size()));
        if (!in.ReadBoolean()) {
            if (failed++ == 0)
                std::printf("  failure: %s\n", in.ReadString().c_str());
            continue;
        }
        latency.push_back(std::chrono::duration<double>(
                              now - sent[static_cast<size_t>(fetched->ConnectionID - first)])
                              .count());
    }
    const double seconds = std::chrono::duration<double>(TSteady::now() - start).count();
    for (int64_t c : connections)
        hub.CloseConnection(c);
    std::sort(latency.begin(), latency.end());
    auto pct = [&](int p) {
        return latency.empty()
                   ? 0.0
                   : latency[std::min(latency.size() - 1, latency.size() * p / 100)] * 1000;
    };
    const std::string where =
        threads == 0 ? "kernel thread" : std::to_string(threads) + " logon threads";
    std::printf("%d logons at once over \"*\", %s: %.0f logons/s in %.2f s; p50 %.0f ms, "
                "p95 %.0f ms, p99 %.0f ms%s\n",
                kStudents, where.c_str(), static_cast<double>(latency.size()) / seconds, seconds,
                pct(50), pct(95), pct(99), failed ? "  FAILURES" : "");
    return failed ? 1 : 0;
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
    int rc = 0;
    for (int threads : threadCounts) {
        {
            TFileStream f(ini, TFileStream::fmCreate);
            WriteStreamRawString(f, "[Datastore]\nLocation=" + (dir / "store").string() +
                                        "\n[Kernel]\nLogonThreads=" + std::to_string(threads) +
                                        "\n");
        }
        SetDatastore(std::make_unique<TDatastore>(ini));
        rc |= RunLogons(ini, threads);
        SetDatastore(nullptr);
    }
    std::printf("empty transactions on the same database: read-write %.0f/s, read-only %.0f/s\n",
                EmptyTransactionRate(params, false), EmptyTransactionRate(params, true));
    std::printf("PBKDF2-HMAC-RIPEMD160, %d iterations, one thread: ours %.0f/s, OpenSSL %.0f/s\n",
                kPBKDF2Iterations, OurRate(), OpenSSLRate());
    std::filesystem::remove_all(dir);
    return rc;
}

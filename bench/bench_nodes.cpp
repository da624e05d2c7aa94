// Students logging on through the nodes' logon proxies, with the kernel and its database on one
// private Firebird server and each node a process of its own (as nodes on machines of their
// own would be): N students on one node, then N/2 on each of two nodes at once. Every student
// is a TCP connection of his own (handshake, LOGON), all queued at once to a pool of client
// threads; printed: the time until every student is in, logons per second and the p50/p95/p99
// per student. The anchor, in the same run: the same N students logging on at the kernel's own
// TCP port, which is what the kernel's logon threads allow; the ratios are the anchor's time
// over each run's (1.00: a node costs nothing; two nodes near 1.00 as well: they add up).
// Beside them, one node whose proxy keeps a single logon in flight.
// The receivers run as shipped; each finds its port free, binds it and retries on another when
// one was taken meanwhile (a node reports its port when it is ready).
//
// Usage: bench_nodes [students] [client threads] (defaults 2000, 64)

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchTiming.h"
#include "bench/BenchChildProcess.h"
#include "kernel/Datastore.h"
#include "kernel/Kernel.h"
#include "server/LogonProxy.h"
#include "server/SeedContent.h"
#include "server/tests/StudentTask.h"
#include "tech/core/IniFile.h"
#include "tech/core/ProcessUtils.h"
#include "tech/core/Streams.h"
#include "tech/storm/NetReceiver.h"
#include "tech/storm/tests/StormReceiverPort.h"
#include "tech/storm/tests/StormTestClient.h"
#include "tech/transport/Hub.h"
#include "testing/FirebirdServer.h"
#include "testing/TempDir.h"

namespace {

using TSteady = std::chrono::steady_clock;

struct TRun {
    double seconds = 0;
    std::vector<double> perStudent;  // ms from the start of the run to his reply
    int failures = 0;
    std::string firstFailure;
};

std::string LogonBytes(int student)
{
    std::unique_ptr<TFastMemoryStream> body =
        BuildLogonRequest(StudentLogonName(student), StudentPassword(student));
    TFastMemoryStream s;
    WriteStreamInt64(s, kLogonChannel);
    WriteStreamSizedString(s, kLogonCommand);
    WriteStreamRawString(s, body->ToString());
    return s.ToString();
}

bool ReplyIsOk(const std::string& reply)
{
    return !reply.empty() && reply[0] != 0;
}

// Students [first, first + count) log on at the ports given to them in turn, from a pool of
// client threads; the run's figures.
TRun LogOn(const TStormKeyText& key, const std::vector<uint16_t>& ports, int first, int count,
           int threads)
{
    TRun run;
    std::atomic<int> next{0};
    std::mutex mutex;
    const TSteady::time_point start = TSteady::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            std::vector<double> mine;
            int failed = 0;
            std::string failure;
            for (int i; (i = next.fetch_add(1)) < count;) {
                try {
                    TStormTestClient client(key, 60000);
                    client.Handshake(ports[static_cast<size_t>(i) % ports.size()]);
                    const std::string reply = client.Call(LogonBytes(first + i));
                    if (!ReplyIsOk(reply))
                        throw std::runtime_error("the logon was refused");
                    mine.push_back(
                        std::chrono::duration<double, std::milli>(TSteady::now() - start).count());
                } catch (const std::exception& e) {
                    if (failed++ == 0)
                        failure = e.what();
                }
            }
            std::lock_guard guard(mutex);
            run.perStudent.insert(run.perStudent.end(), mine.begin(), mine.end());
            if (failed > 0 && run.failures == 0)
                run.firstFailure = failure;
            run.failures += failed;
        });
    }
    for (std::thread& t : pool)
        t.join();
    run.seconds = std::chrono::duration<double>(TSteady::now() - start).count();
    return run;
}

void Print(const char* what, int students, const TRun& run, double anchorSeconds)
{
    std::printf("  %-34s %5d students in %6.2f s, %7.1f logons/s; p50 %.0f ms, p95 %.0f ms, "
                "p99 %.0f ms; anchor/this %.2f",
                what, students, run.seconds, students / run.seconds, Percentile(run.perStudent, 50),
                Percentile(run.perStudent, 95), Percentile(run.perStudent, 99),
                anchorSeconds / run.seconds);
    if (run.failures > 0)
        std::printf("; %d failed (%s)", run.failures, run.firstFailure.c_str());
    std::printf("\n");
}

// A node process: its hub with a TCP receiver and the logon proxy, until its input closes.
int RunNode(const char* nodeIni, const char* receiverFile)
{
    std::vector<std::string> params;
    std::ifstream in(receiverFile);
    for (std::string line; std::getline(in, line);)
        params.push_back(line);
    THub hub(nullptr, {});
    const uint16_t port = AttachNetReceiverOnFreePort(hub, params);
    TLogonProxy proxy(nodeIni, nullptr, hub);
    proxy.WaitForInitialization();
    std::printf("ready %d %u\n", proxy.ThreadCount(), static_cast<unsigned>(port));
    std::fflush(stdout);
    while (std::fgetc(stdin) != EOF) {}
    return 0;
}

class TNode {
public:
    // proxyThreads: 0 for the default.
    TNode(const std::filesystem::path& dir, int index, const TStormKeyText& key,
          uint16_t kernelPort, const std::string& nodePassword, int proxyThreads = 0)
    {
        const std::string ini = (dir / ("node" + std::to_string(index) + ".ini")).string();
        const std::string receiver = (dir / ("node" + std::to_string(index) + ".net")).string();
        {
            std::ofstream out(ini);
            out << "[Node]\nLogonName=" << NodeLogonName() << "\nPassword=" << nodePassword
                << "\nLogonProxyThreads=" << (proxyThreads > 0 ? std::to_string(proxyThreads) : "")
                << "\n[KernelConnection]\nAddress=127.0.0.1:" << kernelPort << "\nKey.N=" << key.N
                << "\nKey.E=" << key.E << "\n";
        }
        {
            std::ofstream out(receiver);
            for (const std::string& line : key.PrivateLines())
                out << line << "\n";
        }
        child_ = std::make_unique<TBenchChildProcess>(
            std::vector<std::string>{"bench_nodes", "-node", ini, receiver});
        const std::string ready = child_->ReadLine();
        if (ready.rfind("ready", 0) != 0)
            throw std::runtime_error("the node did not start: " + ready);
        char* end = nullptr;
        threads_ = static_cast<int>(std::strtol(ready.c_str() + 5, &end, 10));
        port_ = static_cast<uint16_t>(std::strtol(end, nullptr, 10));
    }

    uint16_t Port() const { return port_; }
    int Threads() const { return threads_; }

private:
    uint16_t port_ = 0;
    int threads_ = 0;
    std::unique_ptr<TBenchChildProcess> child_;
};

int Run(int students, int threads)
{
    TDBTestPlace place(TDBBackend::Server);
    if (!place.SkipReason().empty()) {
        std::printf("skipped: %s\n", place.SkipReason().c_str());
        return 0;
    }
    // Holds the node's private key: a folder of our own, gone however the run ends.
    const TTempDir temp;
    const std::filesystem::path dir = temp.Path();
    std::filesystem::create_directories(dir / "store");
    std::filesystem::copy_file(OX_SERVER_TEMPLATE_FILE, place.File("master.oxeldb"));
    const std::vector<std::string> dbParams{"DBPath=" + place.Name("master.oxeldb"),
                                            "DBUserName=OXEL", "DBPassword=" + place.Password()};
    SeedStudents(dbParams, students, true);

    TFileStream seed(OX_SEED_SETTINGS_FILE, TFileStream::fmOpenRead);
    const TIniFile seedSettings = TIniFile::FromText("[Seed]\n" + ReadStreamTail(seed));
    const std::string nodePassword = seedSettings.ReadString("Seed", "NodePassword", "");
    const std::string ini = (dir / "kernel.ini").string();
    {
        std::ofstream out(ini);
        out << "[Datastore]\nLocation=" << (dir / "store").string()
            << "\n[Database]\nDBPath=" << place.Name("master.oxeldb")
            << "\nDBPassword=" << place.Password() << "\n";
    }
    SetDatastore(std::make_unique<TDatastore>(ini));
    const TStormKeyText key = TStormKeyText::Generate();
    int rc = 0;
    {
        THub hub(nullptr, {});
        const uint16_t kernelPort = AttachNetReceiverOnFreePort(hub, key.PrivateLines());
        ToxKernel kernel(ini, nullptr, hub);
        kernel.WaitForInitialization();

        std::printf("%d students, %d client threads, %u processors; the kernel's database on a "
                    "private Firebird server:\n",
                    students, threads, std::thread::hardware_concurrency());
        const TRun anchor = LogOn(key, {kernelPort}, 0, students, threads);
        Print("anchor: at the kernel's own port", students, anchor, anchor.seconds);
        {
            TNode node(dir, 1, key, kernelPort, nodePassword);
            const TRun one = LogOn(key, {node.Port()}, 0, students, threads);
            Print(Format("one node (%d proxy threads)", node.Threads()).c_str(), students, one,
                  anchor.seconds);
            rc |= one.failures > 0 ? 1 : 0;
        }
        {
            // One logon in flight at a time, as a proxy with one connection to the kernel.
            TNode node(dir, 4, key, kernelPort, nodePassword, 1);
            const TRun one = LogOn(key, {node.Port()}, 0, students, threads);
            Print("one node, one logon in flight", students, one, anchor.seconds);
        }
        {
            TNode first(dir, 2, key, kernelPort, nodePassword);
            TNode second(dir, 3, key, kernelPort, nodePassword);
            const TRun two = LogOn(key, {first.Port(), second.Port()}, 0, students, threads);
            Print("two nodes, N/2 on each", students, two, anchor.seconds);
            rc |= two.failures > 0 ? 1 : 0;
        }
        rc |= anchor.failures > 0 ? 1 : 0;
    }
    SetDatastore(nullptr);
    return rc;
}

}  // namespace

int main(int argc, char** argv)
{
    InitLinkedModules();
    if (argc == 4 && std::strcmp(argv[1], "-node") == 0)
        return RunNode(argv[2], argv[3]);
    const int students = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int threads = argc > 2 ? std::atoi(argv[2]) : 64;
    if (students < 2 || threads < 1) {
        std::fprintf(stderr, "usage: bench_nodes [students] [client threads]\n");
        return 2;
    }
    try {
        return Run(students, threads);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_nodes: %s\n", e.what());
        return 1;
    }
}

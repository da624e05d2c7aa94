// The program's start on a fresh data folder, five times each way: with windows (offscreen)
// until its logon dialog is up, and as the server alone until it says "Сервер работает" (the
// anchor). The logon dialog is up once the program answers a hand-over: the dialog's own
// event loop is the first the program runs. Target: the windows add under 0.5 s.
//
// Then the server on a database grown past a gigabyte (-grow=MB, 1024 by default), from its
// launch until a student's first logon over TCP is answered: after a clean stop and after a
// SIGKILL, against the file's whole sequential read past the system's cache (as dd with direct
// reads) in the same run. -other=PROGRAM alternates each launch with another build of the program
// (an earlier one) on the same file; -big runs only this part. Beside it, alternated, the
// clean start on a smaller database (-anchor=MB, 100 by default). Targets: after a clean stop
// within 1.2 times the earlier build and 1.5 times the smaller database; after a kill, no
// read of the data pages (the start's line says how many pages the check read).

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "bench/BenchTiming.h"
#include "mod/oxelSystem/Transmitter.h"
#include "server/NetKeySetup.h"
#include "server/SeedContent.h"
#include "server/tests/StudentTask.h"
#include "server/tests/ServerProcess.h"
#include "serverUi/InstanceChannel.h"
#include "tech/core/Event.h"
#include "tech/core/IniFile.h"
#include "tech/core/ProcessUtils.h"
#include "tech/db/DBDatabase.h"
#include "tech/storm/NetTransmitter.h"
#include "tech/storm/tests/StormReceiverPort.h"
#include "tech/storm/tests/StormTestClient.h"
#include "testing/TempDir.h"

namespace {

constexpr int kRuns = 5;
constexpr int64_t kLimitMs = 120000;

std::string ReadIfThere(const std::string& file)
{
    return std::filesystem::exists(file) ? ReadTextFile(file) : std::string();
}

class TBench {
public:
    TBench()
    {
        for (const char* folder : {"home", "data", "config", "cache", "run"}) {
            std::filesystem::create_directory(root_.File(folder));
            std::filesystem::permissions(root_.File(folder), std::filesystem::perms::owner_all);
        }
        ::setenv("XDG_RUNTIME_DIR", root_.File("run").c_str(), 1);
        environment_ = {{"HOME", root_.File("home")},
                        {"XDG_DATA_HOME", root_.File("data")},
                        {"XDG_CONFIG_HOME", root_.File("config")},
                        {"XDG_CACHE_HOME", root_.File("cache")},
                        {"XDG_RUNTIME_DIR", root_.File("run")},
                        {"QT_QPA_PLATFORM", "offscreen"}};
        // The configuration with a key made once by the setup step, so that no run makes one.
        std::string text = DefaultConfiguration();
        const std::string node =
            TIniFile::FromText("[Seed]\n" + ReadTextFile(OX_SEED_SETTINGS_FILE))
                .ReadString("Seed", "NodePassword", "");
        text.replace(text.find("\nPassword=\n"), 11, "\nPassword=" + node + "\n");
        std::filesystem::create_directories(root_.File("data/oxel"));
        WriteConfig(text);
        TServerProcess setup(
            TProcessStart{OX_MASTER_PROGRAM, {"-setup"}, environment_, root_.File("setup.txt")});
        setup.Wait(std::chrono::milliseconds(kLimitMs));
        config_ = ReadTextFile(Config());
    }

    // Milliseconds from the launch until it is ready; the program is stopped after. A port that
    // another program took between its pick and the program's bind is picked again, on a
    // fresh data folder, and that launch is not timed.
    double Launch(bool windows, int run)
    {
        int attempt = 0;
        std::string store;
        std::chrono::steady_clock::time_point begin;
        std::unique_ptr<TServerProcess> program;
        try {
            program = OnFreePort([&](uint16_t port) {
                store = root_.File(Format("store-%s-%d-%d", windows ? "w" : "s", run, ++attempt));
                sent_ = false;
                std::string text = config_;
                text.replace(text.find("\nLocation=\n"), 11, "\nLocation=" + store + "\n");
                const size_t at = text.find("\nPort=");
                text.replace(at, text.find('\n', at + 1) - at, Format("\nPort=%u", unsigned{port}));
                WriteConfig(text);
                const std::string output = store + ".txt";
                const TProgramSays says({output, store + "/oxelMaster.log"});
                begin = std::chrono::steady_clock::now();
                auto launched = std::make_unique<TServerProcess>(
                    TProcessStart{OX_MASTER_PROGRAM,
                                  windows ? std::vector<std::string>{"-log"}
                                          : std::vector<std::string>{"-log", "-server"},
                                  environment_, output});
                // With windows: once its event loop has taken a hand-over.
                AwaitStart(*launched, port, says,
                           windows ? std::function<bool()>([&] { return Answered(store); })
                                   : std::function<bool()>([&] {
                                         return ReadIfThere(output).find("Сервер работает") !=
                                                std::string::npos;
                                     }),
                           std::chrono::milliseconds(kLimitMs), std::chrono::milliseconds(1));
                return launched;
            });
        } catch (const std::exception& e) {
            Fail(store, e.what());
        }
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin)
                .count();
        if (attempt > 1)
            std::printf("(the port was taken %d times: the launch was made again)\n", attempt - 1);
        program->Signal(SIGTERM);
        program->Wait(std::chrono::milliseconds(kLimitMs));
        sent_ = false;
        return ms;
    }

    // The big data folder: the program makes its database from the template at a first
    // start, then the file grows by blobs of a megabyte to megabytes (written without
    // synchronous writes, which are switched on again after).
    void PrepareBig(const std::string& program, int64_t megabytes, bool anchor = false)
    {
        Start(program, BigStore(anchor), {}, SIGTERM);
        const std::string database = BigDatabase(anchor);
        SeedStudents({"DBPath=" + database, "DBUserName=OXEL"}, 1, true);
        SetDatabaseForcedWrites(database, "OXEL", false);
        GrowDatabase(database, uint64_t(megabytes) << 20);
        SetDatabaseForcedWrites(database, "OXEL", true);
    }

    // Seconds the whole file takes to read past the system's cache, a mebibyte at a time.
    static double RawRead(const std::string& file)
    {
        const int fd = ::open(file.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
        if (fd < 0)
            throw Exception("Can't open " + file);
        void* buffer = nullptr;
        if (::posix_memalign(&buffer, 4096, 1 << 20) != 0)
            throw std::bad_alloc();
        const double ms = Ms([&] {
            while (::read(fd, buffer, 1 << 20) > 0) {}
        });
        std::free(buffer);
        ::close(fd);
        return ms / 1000;
    }

    // Milliseconds from the launch of program on the big data folder until a logon over TCP is
    // answered; then it is stopped by signal (SIGTERM: a clean stop). What it said of the
    // database's check goes to checkLine.
    double FirstLogon(const std::string& program, int signal, std::string& checkLine,
                      bool anchor = false)
    {
        const auto begin = std::chrono::steady_clock::now();
        double ms = 0;
        Start(
            program, BigStore(anchor),
            [&](uint16_t port) {
                try {
                    auto t = TTransmitter::CreateMatching(
                        Format("127.0.0.1:%u", unsigned{port}), NetReceiverPublicKeyLines(Config()),
                        StudentLogonName(0), StudentPassword(0), true);
                    t->SetTimeout(10000);
                    t->Send(-10, "GETLOGONINFO", nullptr, "");
                } catch (const std::exception& e) {
                    lastError_ = e.what();
                    return false;
                }
                ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                               begin)
                         .count();
                return true;
            },
            signal);
        const std::string said = ReadIfThere(BigStore(anchor) + ".txt");
        const size_t at = said.rfind("Database \"");
        checkLine = at == std::string::npos ? "" : said.substr(at, said.find('\n', at) - at);
        return ms;
    }

    // anchor: the smaller database the clean start is measured on beside the big one.
    std::string BigDatabase(bool anchor = false) const
    {
        return BigStore(anchor) + "/master.oxeldb";
    }

private:
    std::string BigStore(bool anchor) const
    {
        return root_.File(anchor ? "anchor-store" : "big-store");
    }

    // Launches program as the server alone on store until ready(port) (none: until it says
    // "Сервер работает"), then stops it by signal and waits for its end.
    void Start(const std::string& program, const std::string& store,
               const std::function<bool(uint16_t)>& ready, int signal)
    {
        std::unique_ptr<TServerProcess> launched;
        const std::string output = store + ".txt";
        std::filesystem::remove(output);
        try {
            launched = OnFreePort([&](uint16_t port) {
                std::string text = config_;
                text.replace(text.find("\nLocation=\n"), 11, "\nLocation=" + store + "\n");
                const size_t at = text.find("\nPort=");
                text.replace(at, text.find('\n', at + 1) - at, Format("\nPort=%u", unsigned{port}));
                WriteConfig(text);
                const TProgramSays says({output, store + "/oxelMaster.log"});
                auto p = std::make_unique<TServerProcess>(
                    TProcessStart{program, {"-log", "-server"}, environment_, output});
                AwaitStart(
                    *p, port, says,
                    [&] {
                        return ready ? ready(port)
                                     : ReadIfThere(output).find("Сервер работает") !=
                                           std::string::npos;
                    },
                    std::chrono::milliseconds(5 * kLimitMs), std::chrono::milliseconds(2));
                return p;
            });
        } catch (const std::exception& e) {
            Fail(store, e.what() + ("\nThe last logon: " + lastError_));
        }
        launched->Signal(signal);
        launched->Wait(std::chrono::milliseconds(kLimitMs));
    }

    [[noreturn]] static void Fail(const std::string& store, const std::string& what)
    {
        std::fprintf(stderr, "%s:\n%s\n%s\n", what.c_str(), ReadIfThere(store + ".txt").c_str(),
                     ReadIfThere(store + "/oxelMaster.log").c_str());
        std::exit(1);
    }

    std::string Config() const { return root_.File("data/oxel/oxelMaster.ini"); }
    void WriteConfig(const std::string& text) const { WriteServerConfiguration(Config(), text); }
    // The hand-over is sent once the socket listens; the program writes its line when its
    // event loop takes it.
    bool Answered(const std::string& store)
    {
        if (!sent_) {
            if (!std::filesystem::exists(InstanceSocketName(store)))
                return false;
            sent_ = HandOverToFirstInstance(store, 1000);
            return false;
        }
        if (ReadIfThere(store + "/oxelMaster.log")
                .find("Another start on this data folder brought the window forward.") ==
            std::string::npos)
            return false;
        sent_ = false;
        return true;
    }

    TTempDir root_;
    std::string lastError_;  // of the last logon tried, told when the start fails
    std::vector<std::pair<std::string, std::optional<std::string>>> environment_;
    std::string config_;
    bool sent_ = false;
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    std::setlocale(LC_NUMERIC, "C");  // figures with "." whatever the locale
    InitLinkedModules();
    (void)TNetTransmitter::StaticClass();  // the TCP transmitter's library registers it
    int64_t megabytes = 1024;
    int64_t anchorMegabytes = 100;
    std::string other;
    bool bigOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("-grow=", 0) == 0)
            megabytes = std::stoll(arg.substr(6));
        else if (arg.rfind("-anchor=", 0) == 0)
            anchorMegabytes = std::stoll(arg.substr(8));
        else if (arg.rfind("-other=", 0) == 0)
            other = arg.substr(7);
        else if (arg == "-big")
            bigOnly = true;
    }
    TBench bench;
    const auto print = [](const std::string& what, const std::vector<double>& v) {
        std::printf("%-52s", what.c_str());
        for (double ms : v)
            std::printf(" %7.0f", ms);
        std::printf("   median %7.0f ms\n", Median(v));
    };
    if (!bigOnly) {
        std::vector<double> windows, server;
        for (int run = 0; run < kRuns; ++run) {
            windows.push_back(bench.Launch(true, run));
            server.push_back(bench.Launch(false, run));
        }
        print("launch to the logon dialog (offscreen):", windows);
        print("launch to \"server running\" (server only):", server);
        std::printf("the windows add %.0f ms (median against median; target under 500 ms)\n",
                    Median(windows) - Median(server));
    }

    bench.PrepareBig(OX_MASTER_PROGRAM, megabytes);
    bench.PrepareBig(OX_MASTER_PROGRAM, anchorMegabytes, true);
    const std::string database = bench.BigDatabase();
    const double bytes = static_cast<double>(std::filesystem::file_size(database));
    std::vector<double> reads, anchorClean;
    std::vector<std::string> programs{OX_MASTER_PROGRAM};
    if (!other.empty())
        programs.push_back(other);
    std::vector<std::vector<double>> clean(programs.size()), killed(programs.size());
    std::vector<std::string> lines(programs.size());
    for (int run = 0; run < kRuns; ++run) {
        reads.push_back(TBench::RawRead(database) * 1000);
        std::string anchorLine;
        anchorClean.push_back(bench.FirstLogon(OX_MASTER_PROGRAM, SIGTERM, anchorLine, true));
        for (size_t p = 0; p < programs.size(); ++p) {
            std::string line;
            clean[p].push_back(bench.FirstLogon(programs[p], SIGTERM, line));
            // A kill once a logon was answered; the next launch starts after an unclean end.
            bench.FirstLogon(programs[p], SIGKILL, line);
            killed[p].push_back(bench.FirstLogon(programs[p], SIGTERM, lines[p]));
        }
    }
    std::printf("database of %.0f MB\n", bytes / 1048576);
    print("its whole read past the cache (the anchor):", reads);
    std::printf("  %.0f MB/s\n", bytes / 1048576 / (Median(reads) / 1000));
    std::printf("database of %.0f MB (the clean start's anchor)\n",
                static_cast<double>(std::filesystem::file_size(bench.BigDatabase(true))) / 1048576);
    print("first logon answered after a clean stop, this build:", anchorClean);
    for (size_t p = 0; p < programs.size(); ++p) {
        const std::string name = p == 0 ? "this build" : "the other build";
        print("first logon answered after a clean stop, " + name + ":", clean[p]);
        print("first logon answered after a SIGKILL, " + name + ":", killed[p]);
        std::printf("  clean: %.2f of the whole read, %.2f of the anchor's clean start; killed: "
                    "%.2f of the whole read\n",
                    Median(clean[p]) / Median(reads), Median(clean[p]) / Median(anchorClean),
                    Median(killed[p]) / Median(reads));
        if (!lines[p].empty())
            std::printf("  after the kill it said: %s\n", lines[p].c_str());
    }
    if (programs.size() > 1)
        std::printf("this build against the other, after a clean stop: %.2f; after a SIGKILL: "
                    "%.2f (target within 1.2 after a clean stop)\n",
                    Median(clean[0]) / Median(clean[1]), Median(killed[0]) / Median(killed[1]));
    return 0;
}

// The program's start on a fresh data folder, five times each way: with windows (offscreen)
// until its logon dialog is up, and as the server alone until it says "Сервер работает" (the
// anchor). The logon dialog is up once the program answers a hand-over: the dialog's own
// event loop is the first the program runs. Target: the windows add under 0.5 s.

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "bench/BenchTiming.h"
#include "server/SeedContent.h"
#include "server/tests/ServerProcess.h"
#include "serverUi/InstanceChannel.h"
#include "tech/core/Event.h"
#include "tech/core/IniFile.h"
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

private:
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
    std::vector<std::pair<std::string, std::optional<std::string>>> environment_;
    std::string config_;
    bool sent_ = false;
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    TBench bench;
    std::vector<double> windows, server;
    for (int run = 0; run < kRuns; ++run) {
        windows.push_back(bench.Launch(true, run));
        server.push_back(bench.Launch(false, run));
    }
    const auto print = [](const char* what, const std::vector<double>& v) {
        std::printf("%-44s", what);
        for (double ms : v)
            std::printf(" %7.0f", ms);
        std::printf("   median %7.0f ms\n", Median(v));
    };
    print("launch to the logon dialog (offscreen):", windows);
    print("launch to \"server running\" (server only):", server);
    std::printf("the windows add %.0f ms (median against median; target under 500 ms)\n",
                Median(windows) - Median(server));
    return 0;
}

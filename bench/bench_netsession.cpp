// Answers of a network test session over TCP on 127.0.0.1, to a task of a node beside the
// kernel in this process: 1,000 answers given one at a time through the session connector,
// each timed from SetAnswer to its confirmation event on the main thread (p50/p95), next to
// the anchor: SETANSWER sent directly through the test client on a connection of its own,
// the same number of times, taking turns with the connector's answers. Meanwhile the longest
// main-thread stall: the longest single SetAnswer call or turn of the event loop (the loop is
// turned every 0.1 ms while waiting).
//
// Usage: bench_netsession [-n 1000]

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "bench/BenchTiming.h"
#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelBase/TestQuestion.h"
#include "mod/oxelClients/TestClient.h"
#include "mod/oxelVisual/NetTestSession.h"
#include "server/tests/StudentRunSupport.h"
#include "tech/core/ProcessUtils.h"
#include "tech/ui/SystemUi.h"

namespace {

using namespace studentrun;
using TSteady = std::chrono::steady_clock;

constexpr int kQuestions = 20;

double Since(TSteady::time_point start)
{
    return std::chrono::duration<double, std::milli>(TSteady::now() - start).count();
}

double Percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

std::unique_ptr<ToxTest> ChoiceTest()
{
    auto test = std::make_unique<ToxTest>();
    for (int i = 0; i < kQuestions; ++i) {
        auto q = std::make_unique<TTestQuestion>();
        q->GetQuestion().SetText("Вопрос " + std::to_string(i + 1));
        for (int a = 0; a < 3; ++a)
            q->AddAnswer().GetPaper().SetText("Ответ " + std::to_string(a));
        q->GetTestState().AddAnswer(1);
        test->GetSection().AddQuestion(std::move(q));
    }
    return test;
}

void Print(const char* what, const std::vector<double>& samples)
{
    std::printf("  %-44s p50 %7.3f ms   p95 %7.3f ms\n", what, Percentile(samples, 0.5),
                Percentile(samples, 0.95));
}

int Run(int count, const std::string& folder)
{
    TStudentServer server(folder, TKernelTransport::Tcp, 2);
    server.Start();
    ToxTestProfile profile;
    profile.InitializeWithDefaults();
    profile.GetConfiguration().EditableAnswers = true;
    profile.GetConfiguration().InstantQuestionResults = true;
    const TID task = server.PlaceTask(*ChoiceTest(), &profile, "Контрольная");
    TTestQuestionState state;
    state.AddAnswer(1);
    const std::string bag = WriteObjectToString(state);

    // The anchor, SETANSWER straight through the test client, takes turns with the connector,
    // whose answer thread sends and whose event comes on the main thread: both meet the same
    // load on a busy machine.
    std::unique_ptr<TTransmitter> anchorLink = server.ConnectStudent(1);
    ToxTestClient client(*anchorLink, task);
    client.RegisterRespondent();
    std::unique_ptr<TTransmitter> t = server.ConnectStudent(0);
    ToxTestClient(*t, task).RegisterRespondent();
    ToxNetTestSessionConnector connector(std::move(t), task);
    bool confirmed = false;
    int errors = 0;
    connector.OnAnswerSet = [&](ToxTestSessionConnector&, int32_t, float, float, TDateTime) {
        confirmed = true;
    };
    connector.OnError = [&](ToxTestSessionConnector&, const std::string& message) {
        if (++errors == 1)
            std::fprintf(stderr, "answer failed: %s\n", message.c_str());
    };
    std::vector<double> direct;
    std::vector<double> viaConnector;
    double stall = 0;
    const auto anchor = [&](int i) {
        TFastStringStream answer(bag);
        TDateTime timeLeft = 0;
        float total = 0, part = 0;
        direct.push_back(
            Ms([&] { client.SetAnswer(i % kQuestions, answer, timeLeft, total, part); }));
    };
    const auto viaThread = [&](int i) {
        confirmed = false;
        const TSteady::time_point start = TSteady::now();
        stall = std::max(stall, Ms([&] { connector.SetAnswer(i % kQuestions, state); }));
        // Each turn of the loop handles what is pending and is timed; the waiting between
        // turns is idle time, not a stall.
        while (!confirmed && errors == 0 && Since(start) < 30000) {
            stall = std::max(stall, Ms([] { QApplication::processEvents(); }));
            if (!confirmed)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        if (confirmed)
            viaConnector.push_back(Since(start));
    };
    // Either goes first in turn, so that neither always follows the other.
    for (int i = 0; i < count && errors == 0; ++i) {
        if (i % 2 == 0) {
            anchor(i);
            viaThread(i);
        } else {
            viaThread(i);
            anchor(i);
        }
    }
    if (errors != 0 || viaConnector.size() != static_cast<size_t>(count)) {
        std::fprintf(stderr, "only %zu of %d answers confirmed\n", viaConnector.size(), count);
        return 1;
    }
    std::printf("%d answers over TCP on 127.0.0.1, one at a time:\n", count);
    Print("SETANSWER through the test client (anchor)", direct);
    Print("SetAnswer to confirmation via the connector", viaConnector);
    std::printf("  p95 over the anchor: %+.3f ms (target within 2 ms)\n",
                Percentile(viaConnector, 0.95) - Percentile(direct, 0.95));
    std::printf("  longest main-thread stall: %.3f ms (target at most 16 ms)\n", stall);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    int count = 1000;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "-n") == 0)
            count = std::max(1, std::atoi(argv[i + 1]));
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("bench_netsession." + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    InitLinkedModules();
    int rc = 0;
    {
        QApplication app(argc, argv);
        PrepareApplicationUi();
        std::setlocale(LC_NUMERIC, "C");
        try {
            rc = Run(count, (dir / "run").string());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            rc = 1;
        }
    }
    std::filesystem::remove_all(dir);
    return rc;
}

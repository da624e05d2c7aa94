// The long search over the ways connections that never log on can behave at a full server
// (tech/storm/tests/HolderSearch.h): strategies drawn at random, each played against the
// receiver on the model clock beside a class that logs on at one address, a few students at a
// time, each student trying again 2 s after a try that failed. Prints every strategy that kept a
// student from his first try or cost one his connection, the worst found (the most tries a
// student needed, then the most kept out at the first try), and, first, the class alone as the
// anchor: its real time, and the real time of each trial beside it. A strategy with holders
// behind the class's router that keeps a student past his second try is played again without
// them; the worst with nobody there is printed too, and fails the run if it keeps a student
// past his second try. The model lacks the kernel's ways (its rounds of accepts, its queues, its
// timers): every tenth strategy, and at the end the five worst, are played again on the real
// clock against the same receiver over loopback TCP, and count as the model's do.
//
// Usage: bench_holders [minutes] [seed] [limit] [class size] [at a time] [tries] [space] [trial]
// [cores] [clock] (defaults: 1, a seed of the clock, 256, 200, 32, 3, every way, 0, 1, the
// model's; space "onetry" draws only the ways beside which the class gets in at its first try;
// trial N plays only the Nth strategy of the seed, once; cores: of the model server, whose work
// on each request each strategy draws; clock "real" plays every trial on the real clock).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "tech/storm/tests/HolderSearch.h"

using holdersearch::kClassAddress;
using holdersearch::RunTrial;
using holdersearch::TClassPlan;
using holdersearch::TStrategy;
using holdersearch::TTrial;

namespace {

using TSteady = std::chrono::steady_clock;

int Arg(int argc, char** argv, int index, int otherwise)
{
    return argc > index ? std::atoi(argv[index]) : otherwise;
}

double Seconds(TSteady::time_point since)
{
    return std::chrono::duration<double>(TSteady::now() - since).count();
}

}  // namespace

int main(int argc, char** argv)
{
    InitLinkedModules();
    const double minutes = argc > 1 ? std::atof(argv[1]) : 1.0;
    const uint32_t seed = argc > 2
                              ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10))
                              : static_cast<uint32_t>(TSteady::now().time_since_epoch().count());
    const int limit = Arg(argc, argv, 3, 256);
    TClassPlan plan;
    plan.Size = Arg(argc, argv, 4, 200);
    plan.AtATime = Arg(argc, argv, 5, 32);
    plan.Tries = Arg(argc, argv, 6, 3);
    const auto space = argc > 7 && std::strcmp(argv[7], "onetry") == 0
                           ? TStrategy::TSpace::AtOneTry
                           : TStrategy::TSpace::Everything;
    const int only = Arg(argc, argv, 8, 0);
    const int cores = Arg(argc, argv, 9, 1);
    // "real": the trials on the real clock only.
    const bool realOnly = argc > 10 && std::strcmp(argv[10], "real") == 0;
    std::printf("search of seed %u for %.1f min: a class of %d at %s, %d at a time, up to %d "
                "tries each, at a server of %d connections and %d core%s\n",
                seed, minutes, plan.Size, kClassAddress, plan.AtATime, plan.Tries, limit, cores,
                cores == 1 ? "" : "s");
    TestServerKey();

    TStrategy alone;
    alone.Limit = limit;
    alone.Cores = cores;
    alone.HeldBeforeClassMs = 0;
    auto start = TSteady::now();
    const TTrial anchor = RunTrial(alone, plan);
    const double anchorSeconds = Seconds(start);
    std::printf("the class alone (anchor): %s; %.2f s\n", anchor.Text(plan).c_str(), anchorSeconds);
    std::fflush(stdout);

    std::mt19937 rng(seed);
    const auto end = TSteady::now() + std::chrono::duration<double>(minutes * 60);
    // A trial that runs long is named while it runs: a hang shows which strategy it is.
    std::mutex watched;
    std::string running;
    auto runningSince = TSteady::now();
    std::atomic<bool> done = false;
    std::thread watchdog([&] {
        std::string told;
        while (!done) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            const std::lock_guard lock(watched);
            if (!running.empty() && running != told && Seconds(runningSince) > 120) {
                std::printf("still running after 120 s: %s\n", running.c_str());
                std::fflush(stdout);
                told = running;
            }
        }
    });
    int trials = 0, short_ = 0;
    // The most kept out, then the most tries, then the most kept from their first try.
    const auto rank = [&plan](const TTrial& t) {
        return std::tuple{plan.Size - t.In, t.MostTries, t.Shortfall(plan)};
    };
    TStrategy worst;
    TTrial worstTrial;
    // Of the strategies with nobody behind the class's router: those the receiver must defend.
    TStrategy worstOthers;
    TTrial worstOthersTrial;
    int others = 0;
    const auto other = [&](const TStrategy& s, const TTrial& t) {
        if (others++ == 0 || rank(t) > rank(worstOthersTrial)) {
            worstOthers = s;
            worstOthersTrial = t;
        }
    };
    const auto pastSecondTry = [&plan](const TTrial& t) {
        return t.In < plan.Size || t.MostTries > 2;
    };
    double seconds = 0;
    // The worst of the model, played again on the real clock at the end.
    constexpr size_t kWorstAgain = 5;
    constexpr int kRealEvery = 10;
    std::vector<std::pair<std::tuple<int, int, int>, TStrategy>> worstFew;
    int real = 0;
    const auto playReal = [&](const TStrategy& strategy, const char* why) {
        const TTrial t = RunTrial(strategy, plan, true);
        ++real;
        std::printf("  on the real clock (%s): %s\n", why, t.Text(plan).c_str());
        std::fflush(stdout);
        if (!strategy.BehindTheRouter())
            other(strategy, t);
        const bool worse = rank(t) > rank(worstTrial);
        if (worse) {
            worst = strategy;
            worstTrial = t;
        }
    };
    for (int skip = 1; skip < only; ++skip)
        TStrategy::Draw(rng, limit, space);
    while (TSteady::now() < end || (only && trials == 0)) {
        if (only && trials > 0)
            break;
        TStrategy strategy = TStrategy::Draw(rng, limit, space);
        strategy.Cores = cores;
        {
            const std::lock_guard lock(watched);
            running = Format("trial %d: %s", trials + 1, strategy.Text().c_str());
            runningSince = TSteady::now();
        }
        start = TSteady::now();
        const TTrial trial = RunTrial(strategy, plan, realOnly);
        seconds += Seconds(start);
        ++trials;
        if (trials % 100 == 0) {
            std::printf("%d strategies so far\n", trials);
            std::fflush(stdout);
        }
        const bool worse = trials == 1 || rank(trial) > rank(worstTrial);
        if (worse) {
            worst = strategy;
            worstTrial = trial;
        }
        if (trial.Shortfall(plan) > 0 || trial.In < plan.Size) {
            ++short_;
            std::printf("trial %d: %s\n  %s\n", trials, strategy.Text().c_str(),
                        trial.Text(plan).c_str());
            std::fflush(stdout);
        }
        worstFew.emplace_back(rank(trial), strategy);
        std::sort(worstFew.begin(), worstFew.end(),
                  [](const auto& a, const auto& b) { return a.first > b.first; });
        if (worstFew.size() > kWorstAgain)
            worstFew.pop_back();
        if (trials % kRealEvery == 0) {
            std::printf("trial %d: %s\n", trials, strategy.Text().c_str());
            playReal(strategy, "a sample");
        }
        if (!strategy.BehindTheRouter()) {
            other(strategy, trial);
        } else if (pastSecondTry(trial)) {
            // Whether the rest of it keeps students out too.
            const TStrategy rest = strategy.FromOtherAddresses();
            const TTrial restTrial = RunTrial(rest, plan);
            other(rest, restTrial);
            std::printf("  without those behind the class's router: %s\n",
                        restTrial.Text(plan).c_str());
            std::fflush(stdout);
        }
    }
    for (const auto& [ranked, strategy] : worstFew) {
        std::printf("one of the model's worst: %s\n", strategy.Text().c_str());
        playReal(strategy.BehindTheRouter() ? strategy.FromOtherAddresses() : strategy,
                 strategy.BehindTheRouter() ? "without those behind the class's router"
                                            : "one of the worst");
    }
    done = true;
    watchdog.join();
    std::printf("%d strategies, %d kept a student from his first try or his connection, %d played "
                "on the real clock too; a trial took %.2f s on average, %.2f times the class "
                "alone\n",
                trials, short_, real, trials > 0 ? seconds / trials : 0.0,
                trials > 0 && anchorSeconds > 0 ? seconds / trials / anchorSeconds : 0.0);
    if (trials > 0)
        std::printf("the worst: %s\n  %s\n", worst.Text().c_str(), worstTrial.Text(plan).c_str());
    if (others > 0)
        std::printf("the worst with nobody behind the class's router (%d played): %s\n  %s\n",
                    others, worstOthers.Text().c_str(), worstOthersTrial.Text(plan).c_str());
    // Behind the router the receiver cannot tell holders from students: only the rest fails.
    return others > 0 && pastSecondTry(worstOthersTrial) ? 1 : 0;
}

// Draws plans for 3,000 respondents from a test of 500 multiple-choice questions in 20
// sections under a profile that shuffles the questions and their options and draws 40
// questions (2 per section). Prints plans per second and the stored bytes of the alterants per
// plan, and, as anchors measured in the same run, the time to clone the same 40 questions per
// respondent without planning and the raw draw rate of the random generator.

#include <time.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/Plan.h"
#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelBase/TestQuestion.h"
#include "tech/bag/Bag.h"
#include "tech/crypt/SecureRandom.h"
#include "tech/core/ProcessUtils.h"

namespace {

constexpr int kSections = 20;
constexpr int kQuestionsPerSection = 25;  // 500 in all
constexpr int kDrawnPerSection = 2;       // 40 per plan
constexpr int kRespondents = 3000;

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Processor time of this thread: "a second of one core", whatever else the machine runs.
double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::unique_ptr<TTestQuestion> MakeQuestion(int n)
{
    auto q = std::make_unique<TTestQuestion>();
    q->GetQuestion().SetText("Вопрос " + std::to_string(n) +
                             ": какое из утверждений о функции верно для всех x?");
    const int options = 4 + n % 2;
    for (int i = 0; i < options; ++i)
        q->AddAnswer().GetPaper().SetText("Вариант ответа " + std::to_string(i + 1) +
                                          " к вопросу " + std::to_string(n));
    q->GetTestState().AddAnswer(n % options);
    if (n % 3 == 0)
        q->GetTestState().AddAnswer((n + 1) % options);
    q->AddLabel("тема" + std::to_string(n % 7));
    return q;
}

}  // namespace

int main()
{
    InitLinkedModules();
    ToxTest test;
    for (int s = 0; s < kSections; ++s) {
        auto section = std::make_unique<ToxSection>();
        section->SetName("Раздел " + std::to_string(s + 1));
        for (int i = 0; i < kQuestionsPerSection; ++i)
            section->AddQuestion(MakeQuestion(s * kQuestionsPerSection + i));
        test.GetSection().AddSection(std::move(section));
    }
    ToxTestProfile profile;
    profile.InitializeWithDefaults();  // shuffled questions and options
    profile.GetConfiguration().SetQuestionsPerSection(kDrawnPerSection);

    SecureRandomInt(2);  // seed outside the timing

    // Plans. The test program stores each plan in its tables and frees it, so only the
    // drawing is timed and each plan is measured and freed outside the timing.
    ToxPlanner planner(test, profile, 1);
    std::vector<const TQuestion*> sources;
    double planSeconds = 0;
    double planCpuSeconds = 0;
    size_t items = 0;
    size_t alterants = 0;
    size_t alterantBytes = 0;
    size_t alterantBytesNoPocket = 0;
    for (int r = 0; r < kRespondents; ++r) {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = ThreadCpuSeconds();
        std::unique_ptr<ToxPlan> plan = planner.Generate();
        planCpuSeconds += ThreadCpuSeconds() - cpuStart;
        planSeconds += Seconds(start);
        items += static_cast<size_t>(plan->GetItemCount());
        for (int i = 0; i < plan->GetItemCount(); ++i) {
            const ToxPlanItem& item = plan->GetItems(i);
            alterants += static_cast<size_t>(item.Alterants->GetAlterantCount());
            alterantBytes += WriteObjectToString(*item.Alterants).size();
            alterantBytesNoPocket += WriteObjectToString(*item.Alterants, pfNoPocket).size();
            sources.push_back(&test.GetSection().GetFlatQuestions(item.FlatIndex));
        }
    }

    // Anchor 1: cloning the same questions, one copy per planned item, without planning.
    double cpuStart = ThreadCpuSeconds();
    size_t cloned = 0;
    for (const TQuestion* q : sources)
        cloned += q->Clone()->GetText().size();
    const double cloneCpuSeconds = ThreadCpuSeconds() - cpuStart;

    // Anchor 2: raw draws of the random generator.
    constexpr int kDraws = 2000000;
    cpuStart = ThreadCpuSeconds();
    int64_t sum = 0;
    for (int i = 0; i < kDraws; ++i)
        sum += SecureRandomInt(1000);
    const double drawCpuSeconds = ThreadCpuSeconds() - cpuStart;

    const double perPlan = static_cast<double>(kRespondents);
    std::printf("plans: %d respondents, %zu items (%.1f per plan), %zu alterants\n", kRespondents,
                items, static_cast<double>(items) / perPlan, alterants);
    std::printf("planning: %.3f s of processor time (%.3f s elapsed), %.0f plans/s, %.1f us per "
                "item\n",
                planCpuSeconds, planSeconds, perPlan / planCpuSeconds,
                planCpuSeconds * 1e6 / static_cast<double>(items));
    std::printf("alterants per plan: %.0f bytes as stored (with pocket), %.0f bytes without\n",
                static_cast<double>(alterantBytes) / perPlan,
                static_cast<double>(alterantBytesNoPocket) / perPlan);
    std::printf("anchor, cloning the same %zu questions: %.3f s; planning / cloning = %.2f\n",
                sources.size(), cloneCpuSeconds, planCpuSeconds / cloneCpuSeconds);
    std::printf("anchor, random draws: %.1f M/s; one plan costs as much as %.0f draws\n",
                kDraws / drawCpuSeconds / 1e6,
                planCpuSeconds / perPlan / (drawCpuSeconds / kDraws));
    std::printf("(checksums %zu %lld)\n", cloned, static_cast<long long>(sum));
    return 0;
}

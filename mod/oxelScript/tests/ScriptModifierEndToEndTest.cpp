// A question with a script modifier in a section tree: spawning runs the real engine once,
// and replaying the stored alterants on a fresh copy gives the very same question, byte for
// byte, without running the script or drawing anything.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

#include "mod/oxelBase/GeneralModifiers.h"
#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/Plan.h"
#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelBase/Sections.h"
#include "mod/oxelScript/tests/ScriptProbeQuestion.h"
#include "tech/bag/Bag.h"
#include "tech/core/NumUtils.h"
#include "tech/crypt/SecureRandom.h"
#include "testing/NoRandomAllowed.h"

namespace {

struct TreeSetup {
    TreeSetup()
    {
        root = std::make_unique<ToxSection>();
        auto child = std::make_unique<ToxSection>();
        auto q = std::make_unique<TScriptProbeQuestion>();
        q->GetQuestion().SetText("Сколько будет $(a) + $(b)? Ответ: $(sum); $(half); $(unknown).");
        auto script = std::make_unique<ToxmodScript>();
        script->SetScript({"var a, b, sum: Integer; half: Double; unused: String;", "begin",
                           "  a := Random(100); b := 10 + Random(100); sum := a + b;",
                           "  half := sum / 2; unused := 'x'", "end."});
        q->GetModifiers().Add(std::move(script));
        auto weight = std::make_unique<ToxmodSetWeight>();
        weight->SetNewWeight(7);
        child->GetModifiers().Add(std::move(weight));
        root->GetModifiers().Add(std::make_unique<ToxmodSetEvaluationModel>());
        question = &child->AddQuestion(std::move(q));
        root->AddSection(std::move(child));
    }
    std::unique_ptr<ToxSection> root;
    TQuestion* question = nullptr;
};

TEST(ScriptModifierEndToEnd, SpawnThenReplayGivesTheSameQuestion)
{
    TreeSetup setup;
    std::vector<std::string> texts;
    for (int run = 0; run < 8; ++run) {
        SCOPED_TRACE(run);
        const std::string seed = "end to end " + std::to_string(run);
        SecureRandomSeedForTesting(seed.data(), static_cast<int32_t>(seed.size()));
        ToxAlterantList alterants;
        std::unique_ptr<TQuestion> spawned = setup.question->CreateSpawned(alterants);
        const std::string text = spawned->GetText();
        texts.push_back(text);

        int a = -1;
        int b = -1;
        ASSERT_EQ(std::sscanf(text.c_str(), "Сколько будет %d + %d?", &a, &b), 2) << text;
        EXPECT_EQ(text, Format("Сколько будет %d + %d? Ответ: %d; %s; $(unknown).", a, b, a + b,
                               ConvertFloatToString((a + b) / 2.0, 3, ',').c_str()));
        EXPECT_GE(a, 0);
        EXPECT_LT(a, 100);
        EXPECT_GE(b, 10);
        EXPECT_EQ(spawned->GetPoints(), 7);
        EXPECT_TRUE(spawned->GetEvaluationModel()->InheritsFrom(TevmLax::StaticClass()));

        // The script's alterant, then the section's weight, then the root's model.
        ASSERT_EQ(alterants.GetAlterantCount(), 3);
        const auto& vars = dynamic_cast<const ToxaltVars&>(alterants.GetAlterants(0)).GetVarList();
        ASSERT_EQ(vars.GetVarCount(), 4);
        EXPECT_EQ(vars.GetVars(3).GetName(), "half");
        EXPECT_EQ(vars.GetVars(3).GetVarType(), ToxVar::vtReal);

        // The server keeps the alterants as a bag and replays them on a fresh copy.
        ToxAlterantList stored;
        ReadObjectFromString(WriteObjectToString(alterants), stored);
        TNoRandomAllowed guard;
        TNoRandomAllowed::Attempts = 0;
        std::unique_ptr<TQuestion> replayed = setup.question->Clone();
        replayed = stored.Apply(std::move(replayed));
        EXPECT_EQ(TNoRandomAllowed::Attempts, 0);
        EXPECT_EQ(WriteObjectToString(*replayed), WriteObjectToString(*spawned));
    }
    std::sort(texts.begin(), texts.end());
    EXPECT_GT(std::unique(texts.begin(), texts.end()) - texts.begin(), 4);
}

// A respondent's plan draws the question with its script run once; the plan keeps only the
// alterants, and replaying them on the test's question rebuilds the planned copy.
TEST(ScriptModifierEndToEnd, APlannedCopyReplaysToTheSameQuestion)
{
    ToxTest test;
    auto q = std::make_unique<TScriptProbeQuestion>();
    q->GetQuestion().SetText("$(a) + $(b) = $(sum)");
    auto script = std::make_unique<ToxmodScript>();
    script->SetScript({"var a, b, sum: Integer;", "begin",
                       "  a := Random(1000); b := Random(1000); sum := a + b", "end."});
    q->GetModifiers().Add(std::move(script));
    TQuestion& source = test.GetSection().AddQuestion(std::move(q));
    const ToxTestProfile profile;
    for (int run = 0; run < 4; ++run) {
        SCOPED_TRACE(run);
        const std::string seed = "plan " + std::to_string(run);
        SecureRandomSeedForTesting(seed.data(), static_cast<int32_t>(seed.size()));
        const std::unique_ptr<ToxPlan> plan = ToxPlan::Generate(test, profile, 1);
        ASSERT_EQ(plan->GetItemCount(), 1);
        const ToxPlanItem& item = plan->GetItems(0);
        int a = -1;
        int b = -1;
        int sum = -1;
        ASSERT_EQ(std::sscanf(item.Title.c_str(), "%d + %d = %d", &a, &b, &sum), 3) << item.Title;
        EXPECT_EQ(a + b, sum);

        ToxAlterantList stored;
        ReadObjectFromString(WriteObjectToString(*item.Alterants), stored);
        TNoRandomAllowed guard;
        TNoRandomAllowed::Attempts = 0;
        std::unique_ptr<TQuestion> first = source.Clone();
        first = stored.Apply(std::move(first));
        std::unique_ptr<TQuestion> second = source.Clone();
        second = stored.Apply(std::move(second));
        EXPECT_EQ(TNoRandomAllowed::Attempts, 0);
        EXPECT_EQ(first->GetText(), item.Title);
        EXPECT_EQ(WriteObjectToString(*first), WriteObjectToString(*second));
    }
}

// The highest resident size of this process so far, in bytes.
int64_t PeakResidentBytes()
{
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<int64_t>(usage.ru_maxrss) * 1024;
}

// Four lines of script once made a question of a few hundred bytes hundreds of megabytes long:
// the value is written into the question fifty times. The plan refuses the question with its
// code before its text grows, and the process never holds the fifty copies.
TEST(ScriptModifierEndToEnd, AHugeValueStandingOftenIsRefusedBeforeTheTextGrows)
{
    ToxTest test;
    auto q = std::make_unique<TScriptProbeQuestion>();
    std::string text;
    for (int i = 0; i < 50; ++i)
        text += "$(s) ";
    q->GetQuestion().SetText(text);
    auto script = std::make_unique<ToxmodScript>();
    script->SetScript({"var s: String;", "begin", "  s := StringOfChar('x', 4000000);", "end."});
    q->GetModifiers().Add(std::move(script));
    const TQuestion& source = test.GetSection().AddQuestion(std::move(q));
    const std::string code = std::to_string(source.GetTag());

    const int64_t before = PeakResidentBytes();
    try {
        ToxPlan::Generate(test, ToxTestProfile(), 5);
        ADD_FAILURE() << "planned";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Обнаружена ошибка в тесте: \"Вопрос " + code +
                                   ": значения переменных сценария удлиняют его тексты более чем "
                                   "на 64 Кбайт (переменная \"s\").\". Код ошибочного вопроса: " +
                                   code + "-5.");
    }
    // The script's string and its copies take a few times 4 MB (more under a sanitizer's shadow
    // memory), the fifty copies alone 200 MB, and the question built of them three times that.
    EXPECT_LT(PeakResidentBytes() - before, int64_t{50} * 4'000'000);
}

TEST(ScriptModifierEndToEnd, AFailingScriptFailsThatQuestionsSpawnOnly)
{
    TreeSetup setup;
    auto& script = static_cast<ToxmodScript&>(setup.question->GetModifiers().GetModifiers(0));
    script.SetScript({"var a: Integer;", "begin", "  a := 1 div (a - a)", "end."});
    ToxAlterantList alterants;
    try {
        setup.question->CreateSpawned(alterants);
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(),
                  "Ошибка выполнения сценария:\r\n[Runtime error] (3:10): Division by zero");
    }
    // Once mended, the same modifier spawns again.
    script.SetScript({"var a: Integer;", "begin", "  a := 5", "end."});
    ToxAlterantList again;
    EXPECT_NE(setup.question->CreateSpawned(again)->GetText().find("Сколько будет 5 +"),
              std::string::npos);
}

}  // namespace

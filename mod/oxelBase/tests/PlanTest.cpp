/*
 * Checks how a test and its profile turn into a plan: which questions are taken, in what order,
 * with what weight, and which alterants each item carries. A case fills the fixture's test and
 * profile, generates plans from a seeded generator and compares titles, flat indices, weights or
 * messages. The replay cases send alterant lists through bags, apply them to clones of the source
 * questions and look for the result among the bags a snapshot modifier kept while the plan was
 * made. Those snapshots are static and shared between cases, so they have to be emptied between
 * plans whose copies must not mix.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mod/oxelBase/ArrangeQuestion.h"
#include "mod/oxelBase/BindQuestion.h"
#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/Plan.h"
#include "mod/oxelBase/SequenceQuestion.h"
#include "mod/oxelBase/TestModifiers.h"
#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelBase/tests/ChoiceKit.h"
#include "mod/oxelBase/tests/ListKit.h"
#include "mod/oxelBase/tests/QuestionProbe.h"
#include "mod/oxelBase/tests/SectionTestKinds.h"
#include "tech/bag/Bag.h"
#include "tech/ClassReg/ClassRegistry.h"

using namespace choicekit;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A weight modifier standing in for the real one: gives every question its weight.
class ToxaltPlanWeight : public ToxAlterant {
    OX_CLASS(ToxaltPlanWeight, ToxAlterant);

public:
    // Written to the bag, so a list read back later sets the same points as the planning run did.
    int32_t Weight = 1;
    // Changes the question in place and hands the same object back. The old points are
    // overwritten, not added to, so applying it twice gives the same result as once.
    std::unique_ptr<TQuestion> Apply(std::unique_ptr<TQuestion> question) const override
    {
        question->SetPoints(Weight);
        return question;
    }

protected:
    void SaveDataInternal(TBagWriter& writer) const override
    {
        // The base class writes first, then the format number, then the weight. LoadDataInternal
        // reads in exactly this order, so a change on one side needs the same change on the other.
        ToxAlterant::SaveDataInternal(writer);
        writer.WriteFormat(1);
        writer.WriteInteger(Weight, "Weight");
    }
    void LoadDataInternal(TBagReader& reader) override
    {
        ToxAlterant::LoadDataInternal(reader);
        // Holds for format numbers up to 1, the one SaveDataInternal writes, and is checked before
        // the weight is read.
        CheckFormat(reader.ReadFormat() <= 1);
        Weight = reader.ReadInteger();
    }
};

// The planning side of the weight: it decides whether a change is needed and leaves the change
// itself to an alterant. Planning and replay thus run the same ToxaltPlanWeight::Apply and cannot
// drift apart.
class ToxmodPlanWeight : public ToxModifier {
    OX_CLASS(ToxmodPlanWeight, ToxModifier);

public:
    explicit ToxmodPlanWeight(int32_t weight = 1) : Weight(weight) {}
    int32_t Weight;
    std::unique_ptr<TQuestion> Apply(std::unique_ptr<TQuestion> question,
                                     ToxAlterantList& alterants) const override
    {
        // A question that already has the wanted points goes through with nothing recorded. A
        // weight of 1 on a one-point question therefore adds no alterant to the item's list.
        if (question->GetPoints() == Weight)
            return question;
        auto alterant = std::make_unique<ToxaltPlanWeight>();
        // Set before the alterant is added, because it is applied in the very next statement.
        alterant->Weight = Weight;
        // The list takes ownership, and the reference that Add returns is used to apply the
        // alterant at once, so what was recorded is also what was done to the question.
        return alterants.Add(std::move(alterant)).Apply(std::move(question));
    }
};

// Keeps the bag of every question it sees; in a profile it acts last of all, so it sees the
// finished spawned copies. Records nothing.
class ToxmodPlanSnapshot : public ToxModifier {
    OX_CLASS(ToxmodPlanSnapshot, ToxModifier);

public:
    std::unique_ptr<TQuestion> Apply(std::unique_ptr<TQuestion> question,
                                     ToxAlterantList& /*alterants*/) const override
    {
        // The whole bag is kept rather than a pointer, since the question moves on to the caller
        // and may change or die later.
        Seen.push_back(WriteObjectToString(*question));
        return question;
    }
    // Static, so the const Apply can append to it and the cases can read it without holding the
    // modifier. It grows with each question spawned under a snapshot and has no lock, so plans
    // that use the snapshot belong on one thread.
    static inline std::vector<std::string> Seen;
};

namespace {

const unsigned char kPlanEmptyInfo[] = "";
const unsigned char kPlanModifierInfo[] = "[catModifier]\nTitle=Вес для плана\nPriority=100\n";
// Entries are keyed by the class name without its leading T, the form in which the alterant names
// are compared below. The sizes leave out the terminating zero of the literals, and both modifiers
// share one info text.
const TResourceEntry kPlanEntries[] = {
    {kClassInfoResource, "oxaltPlanWeight", kPlanEmptyInfo, sizeof kPlanEmptyInfo - 1},
    {kClassInfoResource, "oxmodPlanWeight", kPlanModifierInfo, sizeof kPlanModifierInfo - 1},
    {kClassInfoResource, "oxmodPlanSnapshot", kPlanModifierInfo, sizeof kPlanModifierInfo - 1},
};
// Has to stand above the registrars: they receive it in their constructors, and objects of one
// source file are initialized in the order of their definition.
const TModuleResources kPlanResources{"PlanTestKinds", kPlanEntries, std::size(kPlanEntries)};
const TClassRegistrar<ToxaltPlanWeight> registerWeightAlterant{kPlanResources};
const TClassRegistrar<ToxmodPlanWeight> registerWeightModifier{kPlanResources};
const TClassRegistrar<ToxmodPlanSnapshot> registerSnapshot{kPlanResources};

// Each case gets a new fixture object, hence its own empty test and profile. The random generator
// and the snapshots live outside the object, so SetUp and TearDown look after them.
class PlanTest : public ::testing::Test {
protected:
    // A fixed seed makes the counts of distinct orders below come out the same on each run.
    void SetUp() override { Seed(7); }
    void TearDown() override
    {
        Unseed();
        // The snapshots are static and would otherwise be carried into the next case.
        ToxmodPlanSnapshot::Seen.clear();
    }

    // A question named text with three options, the first one right, labelled with its name.
    static std::unique_ptr<TTestQuestion> Q(const std::string& text)
    {
        // Q("A") has the options A1, A2 and A3 with A1 right. Having a single right option is what
        // makes the question kind record its single-choice hint, and the label equal to the name
        // is what the label filters match.
        auto q = MakeChoice(text, {{text + "1", true}, {text + "2"}, {text + "3"}});
        q->AddLabel(text);
        return q;
    }

    // Root: A, B, C; child S with D.
    void BuildSample()
    {
        // A section's own questions are numbered before those of its child sections, so the flat
        // indices are A 0, B 1, C 2 and D 3, whatever order the plan puts them in.
        root().AddQuestion(Q("A"));
        root().AddQuestion(Q("B"));
        root().AddQuestion(Q("C"));
        auto s = std::make_unique<ToxSection>();
        s->SetName("S");
        s->AddQuestion(Q("D"));
        root().AddSection(std::move(s));
    }

    ToxSection& root() { return test.GetSection(); }

    // The last argument, 77, is the number that follows the dash in spawn error messages, as in
    // 3-77.
    std::unique_ptr<ToxPlan> Generate() { return ToxPlan::Generate(test, profile, 77); }

    static std::vector<std::string> Titles(const ToxPlan& plan)
    {
        std::vector<std::string> titles;
        for (int i = 0; i < plan.GetItemCount(); ++i)
            titles.push_back(plan.GetItems(i).Title);
        return titles;
    }

    static std::vector<std::string> AlterantNames(const ToxPlanItem& item)
    {
        std::vector<std::string> names;
        for (int i = 0; i < item.Alterants->GetAlterantCount(); ++i)
            names.push_back(NiceClassName(item.Alterants->GetAlterants(i).ClassType()));
        return names;
    }

    // The item's question rebuilt as the server does it: a copy of the source at the flat
    // index with the alterants, read back from their bag, replayed.
    std::unique_ptr<TQuestion> Replay(const ToxPlanItem& item) const
    {
        // Going through a bag makes the check stricter: anything an alterant uses but does not
        // save would show up as a difference in the rebuilt question.
        ToxAlterantList stored;
        ReadObjectFromString(WriteObjectToString(*item.Alterants), stored);
        // A clone is altered, never the source, so later plans and replays start from the same
        // test.
        std::unique_ptr<TQuestion> copy =
            test.GetSection().GetFlatQuestions(item.FlatIndex).Clone();
        // Ownership goes through the list and comes back, because an alterant is free to return a
        // different object.
        copy = stored.Apply(std::move(copy));
        return copy;
    }

    ToxTest test;
    ToxTestProfile profile;
};

// ---- which questions

TEST_F(PlanTest, AllAvailableQuestionsInFlatOrder)
{
    BuildSample();
    // B drops out of the plan but keeps its place in the flat numbering, which is why the indices
    // below jump from 0 to 2.
    root().GetQuestions(1).SetDisabled(true);
    auto plan = Generate();
    EXPECT_THAT(Titles(*plan), ElementsAre("A", "C", "D"));
    std::vector<int32_t> indices;
    for (int i = 0; i < plan->GetItemCount(); ++i)
        indices.push_back(plan->GetItems(i).FlatIndex);
    EXPECT_THAT(indices, ElementsAre(0, 2, 3));
    // Three questions of one point each; the disabled B does not count.
    EXPECT_EQ(plan->GetTotalWeight(), 3);
    // Each has one right option, so the kind recorded its hint.
    EXPECT_THAT(AlterantNames(plan->GetItems(0)), ElementsAre("oxaltSingleChoice"));
    // With three items the last valid index is 2. Going one past it is a programming error caught
    // by an assertion, not a message for the user.
    EXPECT_EQ(MessageOrAssertionOf([&] { plan->GetItems(3); }), "<assertion>");
}

TEST_F(PlanTest, ShuffleMixesTheAllQuestionsPlan)
{
    BuildSample();
    profile.GetConfiguration().ShuffleQuestions = true;
    std::set<std::vector<std::string>> orders;
    for (int i = 0; i < 40; ++i) {
        auto plan = Generate();
        std::vector<std::string> titles = Titles(*plan);
        // Stored before the sort below, which would destroy the order being counted.
        orders.insert(titles);
        std::sort(titles.begin(), titles.end());
        EXPECT_THAT(titles, ElementsAre("A", "B", "C", "D"));
    }
    // Four questions have 24 orders. Forty plans giving more than eight of them leaves a wide
    // margin, while a plan that is not shuffled would give one.
    EXPECT_GT(orders.size(), 8u);
}

TEST_F(PlanTest, EverySectionDrawsOnItsOwn)
{
    BuildSample();
    // The limit holds for each section by itself: the root gives two of its three questions, S
    // gives its only one, and the plan has three items.
    profile.GetConfiguration().SetQuestionsPerSection(2);
    std::set<std::vector<std::string>> rootDraws;
    for (int i = 0; i < 40; ++i) {
        auto plan = Generate();
        const std::vector<std::string> titles = Titles(*plan);
        ASSERT_EQ(titles.size(), 3u);
        EXPECT_EQ(titles[2], "D");  // the child's draw comes after the root's
        EXPECT_NE(titles[0], titles[1]);
        EXPECT_NE(titles[0], "D");
        EXPECT_NE(titles[1], "D");
        // The flat index is the source question's.
        for (int k = 0; k < plan->GetItemCount(); ++k)
            EXPECT_EQ(root().GetFlatQuestions(plan->GetItems(k).FlatIndex).GetText(), titles[k]);
        rootDraws.insert({titles[0], titles[1]});
    }
    // Three choices for the first place times two for the second. All six appear with
    // ShuffleQuestions still off, so the draw itself mixes the order inside a section.
    EXPECT_EQ(rootDraws.size(), 6u);  // every ordered pair of A, B, C

    // Shuffling now works on the whole plan, across section borders, so D may land at 0, 1 or 2
    // instead of staying last.
    profile.GetConfiguration().ShuffleQuestions = true;
    std::set<size_t> positionsOfD;
    for (int i = 0; i < 40; ++i) {
        const std::vector<std::string> titles = Titles(*Generate());
        positionsOfD.insert(
            static_cast<size_t>(std::find(titles.begin(), titles.end(), "D") - titles.begin()));
    }
    EXPECT_EQ(positionsOfD.size(), 3u);
}

TEST_F(PlanTest, DeepSectionsKeepTheirFlatIndices)
{
    // Root: A; S1: B, C; S11 (under S1): D; S2: E, F. Drawing one per section.
    root().AddQuestion(Q("A"));
    auto s1 = std::make_unique<ToxSection>();
    s1->AddQuestion(Q("B"));
    s1->AddQuestion(Q("C"));
    auto s11 = std::make_unique<ToxSection>();
    s11->AddQuestion(Q("D"));
    s1->AddSection(std::move(s11));
    root().AddSection(std::move(s1));
    auto s2 = std::make_unique<ToxSection>();
    s2->AddQuestion(Q("E"));
    s2->AddQuestion(Q("F"));
    root().AddSection(std::move(s2));
    profile.GetConfiguration().SetQuestionsPerSection(1);
    for (int i = 0; i < 20; ++i) {
        auto plan = Generate();
        // The flat indices are A 0, B 1, C 2, D 3, E 4 and F 5. One question from each of the four
        // sections gives A, then B or C, then D, then E or F.
        ASSERT_EQ(plan->GetItemCount(), 4);
        for (int k = 0; k < plan->GetItemCount(); ++k)
            EXPECT_EQ(root().GetFlatQuestions(plan->GetItems(k).FlatIndex).GetText(),
                      plan->GetItems(k).Title);
        EXPECT_EQ(plan->GetItems(0).Title, "A");
        // D sits at a fixed place because S11 is visited right after its parent S1 and before S2.
        EXPECT_EQ(plan->GetItems(2).Title, "D");
    }
}

TEST_F(PlanTest, DisabledQuestionsAreNeverDrawn)
{
    BuildSample();
    root().GetSections(0).GetQuestions(0).SetDisabled(true);  // D, alone in its section
    root().GetQuestions(0).SetDisabled(true);
    // A limit above what a section has takes all its available questions. The root gives B and C,
    // and S, left with none, adds nothing and is no error.
    profile.GetConfiguration().SetQuestionsPerSection(5);
    for (int i = 0; i < 10; ++i) {
        std::vector<std::string> titles = Titles(*Generate());
        std::sort(titles.begin(), titles.end());
        EXPECT_THAT(titles, ElementsAre("B", "C"));
    }
}

TEST_F(PlanTest, LabelFilterSelectsQuestionsAndMayLeaveNone)
{
    BuildSample();
    ToxWorkConfiguration& c = profile.GetConfiguration();
    c.UseLabelExpression = true;
    // Matches the labels A and D: case is ignored and the bar means either one.
    c.LabelExpression.SetText("a|d");
    EXPECT_THAT(Titles(*Generate()), ElementsAre("A", "D"));
    // The draw picks among the questions that pass the filter, so a limit of 3 still gives one
    // from each section, and the order A, D is certain.
    c.SetQuestionsPerSection(3);
    EXPECT_THAT(Titles(*Generate()), ElementsAre("A", "D"));
    c.LabelExpression.SetText("нет-такой-метки");
    EXPECT_EQ(MessageOf([&] { Generate(); }),
              "Тест не содержит доступных для использования вопросов.");
    // The expression that matches nothing is still set; with the switch off it has no effect and
    // all four questions return.
    c.UseLabelExpression = false;
    EXPECT_EQ(Generate()->GetItemCount(), 4);
}

TEST_F(PlanTest, EmptyTestHasNoQuestions)
{
    // A test without questions and a filter that matches none end in the same message, so a caller
    // need not tell the two apart.
    EXPECT_EQ(MessageOf([&] { Generate(); }),
              "Тест не содержит доступных для использования вопросов.");
    EXPECT_EQ(ToxRuntimeSupport::GetNoAvailableQuestionsMessage(),
              "Тест не содержит доступных для использования вопросов.");
}

TEST_F(PlanTest, BrokenLabelFilterIsReportedNamingTheProfile)
{
    BuildSample();
    profile.SetTitle("Зачёт");
    profile.GetConfiguration().UseLabelExpression = true;
    // The bracket is never closed. The error has to surface as a message quoting the expression
    // and the profile's title, not as a filter that quietly matches nothing.
    profile.GetConfiguration().LabelExpression.SetText("a (b");
    EXPECT_EQ(MessageOf([&] { Generate(); }),
              "Профиль тестирования \"Зачёт\": Ошибочное выражение: \"a (b\".");
}

// ---- spawning

TEST_F(PlanTest, AlterantsComeInSpawnOrderAndTheProfileActsLast)
{
    auto q = Q("A");
    q->GetModifiers().Add(std::make_unique<ToxmodSectionMark>("вопрос"));
    auto inner = std::make_unique<ToxSection>();
    inner->GetModifiers().Add(std::make_unique<ToxmodSectionMark>("раздел"));
    inner->AddQuestion(std::move(q));
    // Each level gets a mark with its own text, so the recorded list shows in which order the
    // levels acted, even though the modifiers were added in another order.
    root().GetModifiers().Add(std::make_unique<ToxmodSectionMark>("корень"));
    root().AddSection(std::move(inner));
    profile.GetModifierList().Add(std::make_unique<ToxmodSectionMark>("профиль"));
    profile.GetModifierList().Add(std::make_unique<ToxmodNoSingleChoiceHint>());

    auto plan = Generate();
    ASSERT_EQ(plan->GetItemCount(), 1);
    const ToxAlterantList& alterants = *plan->GetItems(0).Alterants;
    // The first entry is the hint recorded by the question kind itself, and the last comes from
    // the profile's modifier that turns the hint off. The four marks lie between them.
    EXPECT_THAT(AlterantNames(plan->GetItems(0)),
                ElementsAre("oxaltSingleChoice", "oxaltSectionMark", "oxaltSectionMark",
                            "oxaltSectionMark", "oxaltSectionMark", "oxaltSingleChoice"));
    // Entries 1 to 4 are the marks; the cast relies on the class names compared just above. The
    // order runs from the question outward through its section and the root to the profile.
    std::vector<std::string> marks;
    for (int i = 1; i <= 4; ++i)
        marks.push_back(static_cast<const ToxaltSectionMark&>(alterants.GetAlterants(i)).Mark);
    EXPECT_THAT(marks, ElementsAre("вопрос", "раздел", "корень", "профиль"));
    // The list holds two single-choice alterants. Replay applies them in order, so the profile's
    // later one decides.
    EXPECT_FALSE(static_cast<TTestQuestion&>(*Replay(plan->GetItems(0))).GetSingleChoice());
}

TEST_F(PlanTest, WeightsAreTakenAfterTheProfilesModifiers)
{
    BuildSample();
    root().GetQuestions(0).SetPoints(3);
    // A has 3 points and B, C and D have 1 each, which makes 6.
    EXPECT_EQ(Generate()->GetTotalWeight(), 6);
    profile.GetModifierList().Add(std::make_unique<ToxmodPlanWeight>(250));
    auto plan = Generate();
    for (int i = 0; i < plan->GetItemCount(); ++i) {
        // The item's weight and the points of the replayed question must agree, as a score is
        // based on the one and the rebuilt question shows the other. Four times 250 gives the
        // total of 1000.
        EXPECT_EQ(plan->GetItems(i).Weight, 250);
        EXPECT_EQ(Replay(plan->GetItems(i))->GetPoints(), 250);
    }
    EXPECT_EQ(plan->GetTotalWeight(), 1000);
}

TEST_F(PlanTest, ItemsReplayToByteIdenticalCopies)
{
    // Shuffled options, the no-correct-answer option with its own text, labels and a weight:
    // every item's alterants, replayed on its source, rebuild exactly the copy the plan made.
    for (const char* name : {"A", "B", "C", "D", "E", "F"}) {
        // Two right options, so no single-choice hint is due, and v is fixed, so shuffling must
        // leave it at index 4.
        auto q = MakeChoice(name, {{"x", true}, {"y"}, {"z", true}, {"w"}, {"v", false, tafFixed}});
        root().AddQuestion(std::move(q));
    }
    // Only E carries this modifier, so a plan can mix items whose alterant lists differ in length.
    root().GetQuestions(4).GetModifiers().Add(std::make_unique<ToxmodPlanWeight>(9));
    ToxModifierList& mods = profile.GetModifierList();
    mods.Add(std::make_unique<ToxmodNoCorrectAnswer>());
    auto content = std::make_unique<ToxmodSetNoCorrectAnswerContent>();
    TPaper text;
    text.SetText("Ни один не подходит");
    content->SetContent(text);
    mods.Add(std::move(content));
    mods.Add(std::make_unique<ToxmodShuffle>());
    mods.Add(std::make_unique<ToxmodPlanSnapshot>());
    profile.GetConfiguration().SetQuestionsPerSection(4);
    profile.GetConfiguration().ShuffleQuestions = true;

    for (int round = 0; round < 5; ++round) {
        // Without this, a replayed copy could match a snapshot from an earlier round and hide a
        // difference.
        ToxmodPlanSnapshot::Seen.clear();
        auto plan = Generate();
        ASSERT_EQ(plan->GetItemCount(), 4);
        // Snapshots are taken in draw order; the plan's order is shuffled afterwards.
        std::set<std::string> spawned(ToxmodPlanSnapshot::Seen.begin(),
                                      ToxmodPlanSnapshot::Seen.end());
        for (int i = 0; i < plan->GetItemCount(); ++i) {
            const ToxPlanItem& item = plan->GetItems(i);
            std::unique_ptr<TQuestion> copy = Replay(item);
            EXPECT_EQ(spawned.count(WriteObjectToString(*copy)), 1u) << "item " << i;
            EXPECT_EQ(copy->GetText(), item.Title);
            EXPECT_EQ(copy->GetPoints(), item.Weight);
            const auto& choice = static_cast<const TTestQuestion&>(*copy);
            // The five options take the indices 0 to 4, so the added no-correct-answer option is
            // at 5, with the text set by the content modifier. Shuffling moved neither it nor the
            // fixed v.
            EXPECT_EQ(choice.GetAnswers(5).GetPaper().GetPlainText(), "Ни один не подходит");
            EXPECT_EQ(choice.GetAnswers(4).GetPaper().GetPlainText(), "v");
        }
    }
}

TEST_F(PlanTest, SeededGeneratorGivesTheSamePlan)
{
    BuildSample();
    profile.GetConfiguration().SetQuestionsPerSection(2);
    profile.GetConfiguration().ShuffleQuestions = true;
    profile.GetModifierList().Add(std::make_unique<ToxmodShuffle>());
    // Covers the choice and order of questions through the flat indices, and the order of options
    // through the alterant bags.
    auto fingerprint = [](const ToxPlan& plan) {
        std::string s;
        for (int i = 0; i < plan.GetItemCount(); ++i)
            s += std::to_string(plan.GetItems(i).FlatIndex) + ":" +
                 WriteObjectToString(*plan.GetItems(i).Alterants);
        return s;
    };
    Seed(100);
    const std::string first = fingerprint(*Generate());
    Seed(100);
    EXPECT_EQ(fingerprint(*Generate()), first);
    std::set<std::string> others;
    // Nine seeds, 101 to 109. More than five different results show that the seed matters, while a
    // chance repeat is still allowed.
    for (int seed = 101; seed < 110; ++seed) {
        Seed(seed);
        others.insert(fingerprint(*Generate()));
    }
    EXPECT_GT(others.size(), 5u);
}

TEST_F(PlanTest, SpawnErrorNamesTheQuestionsCode)
{
    BuildSample();
    root().GetQuestions(2).GetModifiers().Add(std::make_unique<ToxmodProbeFail>());
    const int64_t tag = root().GetQuestions(2).GetTag();
    // The messages below are built from this tag, so the case stops here if the numbering is
    // different.
    ASSERT_EQ(tag, 3);
    EXPECT_EQ(MessageOf([&] { Generate(); }),
              "Обнаружена ошибка в тесте: \"probe modifier failed\". Код ошибочного вопроса: "
              "3-77.");
    // A test code of 0 leaves out the dash and the number, so the code is plain 3 instead of 3-77.
    EXPECT_EQ(MessageOf([&] { ToxPlan::Generate(test, profile, 0); }),
              "Обнаружена ошибка в тесте: \"probe modifier failed\". Код ошибочного вопроса: 3.");
    // The test code comes first in the arguments but last in the text: 5 and 12 give 12-5.
    EXPECT_EQ(ToxRuntimeSupport::FormatTestErrorMessage("x", 5, 12),
              "Обнаружена ошибка в тесте: \"x\". Код ошибочного вопроса: 12-5.");
}

TEST_F(PlanTest, QuestionAvailabilityFollowsDisabledFlagAndLabels)
{
    auto q = Q("Math2");
    EXPECT_TRUE(ToxRuntimeSupport::IsQuestionAvailable(*q, profile));
    // Would match the label Math2, with the question mark standing for one character and case
    // ignored, but the switch is off and the expression is not consulted yet.
    profile.GetConfiguration().LabelExpression.SetText("math?");
    EXPECT_TRUE(ToxRuntimeSupport::IsQuestionAvailable(*q, profile));  // filter off
    profile.GetConfiguration().UseLabelExpression = true;
    EXPECT_TRUE(ToxRuntimeSupport::IsQuestionAvailable(*q, profile));
    // The leading minus turns the pattern round: a question whose label matches is refused.
    profile.GetConfiguration().LabelExpression.SetText("-math*");
    EXPECT_FALSE(ToxRuntimeSupport::IsQuestionAvailable(*q, profile));
    profile.GetConfiguration().LabelExpression.SetText("*");
    // The disabled flag alone is enough to refuse the question, even under a bare star.
    q->SetDisabled(true);
    EXPECT_FALSE(ToxRuntimeSupport::IsQuestionAvailable(*q, profile));
}

}  // namespace

namespace {

// ---- many respondents

std::string Fingerprint(const ToxPlan& plan)
{
    std::string s;
    for (int i = 0; i < plan.GetItemCount(); ++i) {
        const ToxPlanItem& item = plan.GetItems(i);
        // Takes in weight and title besides index and alterants, so a planner working from
        // outdated copies would differ here too.
        s += std::to_string(item.FlatIndex) + "/" + std::to_string(item.Weight) + "/" + item.Title +
             ":" + WriteObjectToString(*item.Alterants) + "\n";
    }
    return s;
}

TEST_F(PlanTest, PlannerDrawsWhatSinglePlansDrawAndFollowsChangesOfTheTest)
{
    BuildSample();
    // Gives one question a modifier of its own, so the comparison covers question modifiers as
    // well as the profile's.
    root().GetQuestions(1).GetModifiers().Add(std::make_unique<ToxmodNoCorrectAnswer>());
    profile.GetConfiguration().ShuffleQuestions = true;
    profile.GetModifierList().Add(std::make_unique<ToxmodShuffle>());

    // The same draws from the same seed, whether each plan copies its questions afresh or the
    // planner reuses the bags it kept.
    Seed(500);
    std::vector<std::string> single;
    for (int i = 0; i < 5; ++i)
        single.push_back(Fingerprint(*Generate()));
    // The generator returns to the same starting point. The five plans then agree only if the
    // planner uses random numbers in the same order and number as separate plans do, its
    // construction included.
    Seed(500);
    ToxPlanner planner(test, profile, 77);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Fingerprint(*planner.Generate()), single[static_cast<size_t>(i)]) << i;

    // A change anywhere in the test reaches the next plan.
    static_cast<TTestQuestion&>(root().GetQuestions(0)).GetQuestion().SetText("A изменён");
    static_cast<TTestQuestion&>(root().GetSections(0).GetQuestions(0))
        .GetAnswers(0)
        .GetPaper()
        .SetText("D1 изменён");
    // The edits are made directly in the test, after the planner has already made five plans, and
    // nothing tells the planner about them. It has to notice that the copies it kept are out of
    // date.
    root().GetQuestions(2).SetPoints(4);
    auto plan = planner.Generate();
    std::vector<std::string> titles = Titles(*plan);
    std::sort(titles.begin(), titles.end());
    EXPECT_THAT(titles, ElementsAre("A изменён", "B", "C", "D"));
    for (int i = 0; i < plan->GetItemCount(); ++i) {
        const ToxPlanItem& item = plan->GetItems(i);
        std::unique_ptr<TQuestion> copy = Replay(item);
        // C got 4 points above; the others still have 1.
        EXPECT_EQ(copy->GetPoints(), item.Title == "C" ? 4 : 1);
        if (item.Title == "D") {
            const std::vector<std::string> texts = OptionTexts(static_cast<TTestQuestion&>(*copy));
            // The options are shuffled, so the new text is counted rather than looked up at a
            // fixed index.
            EXPECT_EQ(std::count(texts.begin(), texts.end(), "D1 изменён"), 1);
        }
    }

    // The profile is read afresh by every plan.
    profile.GetConfiguration().SetQuestionsPerSection(1);
    // One question from the root and one from S, by the limit set after the planner was built.
    EXPECT_EQ(planner.Generate()->GetItemCount(), 2);
}

}  // namespace

namespace {

TEST_F(PlanTest, AStoredCopyOfTheTestRebuildsEveryPlannedQuestion)
{
    // As the server does it: the test travels as a bag, the plan is kept as flat indices and
    // alterant bags, and every question is rebuilt later from the stored test.
    BuildSample();
    // Placed on the section, not on the question, so D's recorded alterants must also carry what
    // its section did.
    root().GetSections(0).GetModifiers().Add(std::make_unique<ToxmodNoCorrectAnswer>());
    profile.InitializeWithDefaults();
    profile.GetModifierList().Add(std::make_unique<ToxmodPlanSnapshot>());
    auto plan = Generate();
    // Just the index and the bag are kept, so the rebuilding below takes nothing from the plan's
    // own objects.
    std::vector<std::pair<int32_t, std::string>> stored;
    for (int i = 0; i < plan->GetItemCount(); ++i)
        stored.emplace_back(plan->GetItems(i).FlatIndex,
                            WriteObjectToString(*plan->GetItems(i).Alterants));

    ToxTest copy;
    ReadObjectFromString(WriteObjectToString(test), copy);
    std::set<std::string> spawned(ToxmodPlanSnapshot::Seen.begin(), ToxmodPlanSnapshot::Seen.end());
    for (const auto& [flatIndex, alterantBag] : stored) {
        ToxAlterantList alterants;
        ReadObjectFromString(alterantBag, alterants);
        // The flat index was taken in the original test and is used in the copy, so the bag has to
        // preserve the order of sections and questions.
        std::unique_ptr<TQuestion> rebuilt = copy.GetSection().GetFlatQuestions(flatIndex).Clone();
        rebuilt = alterants.Apply(std::move(rebuilt));
        EXPECT_EQ(spawned.count(WriteObjectToString(*rebuilt)), 1u) << flatIndex;
    }
}

// The copies the test program restores questions from: each the same as a clone, made on
// several threads at once from the same bags, a planner drawing with them draws as without,
// and an index outside the test is a bad argument.
TEST_F(PlanTest, QuestionCopiesAreClonesAndServeSeveralThreads)
{
    BuildSample();
    const ToxQuestionCopies copies(test);
    const int count = root().GetFlatQuestionCount();
    // Keeps the loops below from passing without having compared anything.
    ASSERT_GT(count, 1);
    for (int i = 0; i < count; ++i)
        EXPECT_TRUE(SameStorableObjects(*copies.CopyOf(i), *root().GetFlatQuestions(i).Clone()))
            << i;
    // The nearest bad indices on both sides: one before the first question and one after the last.
    for (int bad : {-1, count})
        EXPECT_THROW(copies.CopyOf(bad), Exception) << bad;

    // Prepared before the threads start, so they only read it and need no lock.
    std::vector<std::string> expected;
    for (int i = 0; i < count; ++i)
        expected.push_back(WriteObjectToString(root().GetFlatQuestions(i)));
    // Atomic because four threads may raise it at once. Differences are counted in the threads and
    // checked once, after they have ended.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int round = 0; round < 20; ++round)
                for (int i = 0; i < count; ++i)
                    if (WriteObjectToString(*copies.CopyOf(i)) != expected[static_cast<size_t>(i)])
                        ++wrong;
        });
    // Joined before the counter is read, and while the objects the threads hold by reference are
    // still alive.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong, 0);

    profile.InitializeWithDefaults();
    // The planner gets a pointer to the copies; they are declared earlier, so they outlive it.
    ToxPlanner planner(test, profile, 7, &copies);
    std::unique_ptr<ToxPlan> plan = planner.Generate();
    EXPECT_EQ(plan->GetItemCount(), Generate()->GetItemCount());
}

TEST_F(PlanTest, AllFourKindsMixedReplayFromAStoredTestAndScoreTheirOwnKey)
{
    root().AddQuestion(Q("A"));
    auto sequence = std::make_unique<TSequenceQuestion>();
    listkit::Fill(sequence->GetSequence(), {"s1", "s2", "s3", "s4"});
    listkit::Fill(sequence->GetTrash(), {"t1", "t2"});
    // Three of the four sequence items and one of the two trash items are used, so the plan has to
    // record which ones were picked.
    sequence->SetSequenceItemsUsed(3);
    sequence->SetTrashItemsUsed(1);
    root().AddQuestion(std::move(sequence));
    auto bind = std::make_unique<TBindQuestion>();
    listkit::Fill(bind->GetLeft(), {"l1", "l2", "l3"});
    listkit::Fill(bind->GetRight(), {"r1", "r2", "r3", "r4"});
    // Two of the three left items are used, with one extra item on the right.
    bind->SetLeftItemsUsed(2);
    bind->SetRightExtraItemsUsed(1);
    auto s = std::make_unique<ToxSection>();
    s->SetName("S");
    s->AddQuestion(std::move(bind));
    auto arrange = std::make_unique<TArrangeQuestion>();
    for (const char* title : {"K1", "K2"}) {
        auto category = std::make_unique<TArrangeCategory>();
        category->Title().Content().SetText(title);
        listkit::Fill(category->Data(), {std::string(title) + "a", std::string(title) + "b"});
        arrange->AddCategory(std::move(category));
    }
    // Three of the four items with at least one from each category, which means two from one and
    // one from the other.
    arrange->SetItemsUsed(3);
    arrange->SetMinItemsPerCategoryUsed(1);
    s->AddQuestion(std::move(arrange));
    root().AddSection(std::move(s));
    profile.GetModifierList().Add(std::make_unique<ToxmodShuffle>());
    profile.GetModifierList().Add(std::make_unique<ToxmodPlanSnapshot>());
    profile.GetConfiguration().ShuffleQuestions = true;

    ToxTest stored;
    ReadObjectFromString(WriteObjectToString(test), stored);
    for (int round = 0; round < 5; ++round) {
        // Each round compares with the copies of its own plan alone.
        ToxmodPlanSnapshot::Seen.clear();
        auto plan = Generate();
        ASSERT_EQ(plan->GetItemCount(), 4);
        std::set<std::string> spawned(ToxmodPlanSnapshot::Seen.begin(),
                                      ToxmodPlanSnapshot::Seen.end());
        std::set<std::string> kinds;
        for (int i = 0; i < plan->GetItemCount(); ++i) {
            const ToxPlanItem& item = plan->GetItems(i);
            ToxAlterantList alterants;
            ReadObjectFromString(WriteObjectToString(*item.Alterants), alterants);
            std::unique_ptr<TQuestion> rebuilt =
                stored.GetSection().GetFlatQuestions(item.FlatIndex).Clone();
            rebuilt = alterants.Apply(std::move(rebuilt));
            EXPECT_EQ(spawned.count(WriteObjectToString(*rebuilt)), 1u) << rebuilt->ClassName();
            kinds.insert(rebuilt->ClassName());
            // The key of every copy scores 1; the stripped copy still takes answers.
            std::unique_ptr<TQuestionState> key = rebuilt->GetState().Clone();
            EXPECT_EQ(rebuilt->Evaluate(*key), 1.0f) << rebuilt->ClassName();
            // The right answer must score in full whichever evaluation model the question uses.
            rebuilt->SetEvaluationModel(std::make_unique<TevmLax>());
            EXPECT_EQ(rebuilt->Evaluate(*key), 1.0f) << rebuilt->ClassName();
            // The clone is cleared in place of the rebuilt question, which keeps its key. A state
            // made for the full question must still fit the cleared one.
            std::unique_ptr<TQuestion> shown = rebuilt->Clone();
            shown->Clear();
            EXPECT_TRUE(shown->IsStateCompatible(*key)) << rebuilt->ClassName();
        }
        // Four items and four class names: each kind appears once in every round, so none escaped
        // the checks above.
        EXPECT_EQ(kinds.size(), 4u);
    }
}

}  // namespace

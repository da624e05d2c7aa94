/*
 * Checks what a student is shown after a session: a result is generated from a test, a profile and
 * a session outcome, and the profile's policy flags decide which figures are filled in. The
 * fixture supplies a small section tree and a mark scale, and the main test runs a table of flag
 * sets over short sessions. Each result is checked as generated and again after a trip through the
 * bag. The remaining tests cover outcomes that must trip an assertion and bags that must be
 * refused without touching the object being read into.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/SessionOutcome.h"
#include "mod/oxelBase/StudentResults.h"
#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelBase/tests/QuestionProbe.h"
#include "tech/bag/Bag.h"
#include "tech/bag/BagReader.h"
#include "tech/bag/BagWriter.h"
#include "testing/ExceptionMessage.h"

namespace {

// Root "Тест" with question 0; child "А" with question 1; child "Б" with question 2 that no
// session below draws; child "В" with question 3 (flat order 0..3, pre-order Тест, А, Б, В).
class StudentResultTest : public ::testing::Test {
protected:
    StudentResultTest()
    {
        test_.GetSection().AddQuestion(std::make_unique<TProbeQuestion>());
        // Every section holds exactly one question, so the flat question index also tells the
        // section: 0 is the root, 1 is А, 2 is Б and 3 is В.
        for (const char* name : {"А", "Б", "В"}) {
            auto s = std::make_unique<ToxSection>();
            s->SetName(name);
            s->AddQuestion(std::make_unique<TProbeQuestion>());
            test_.GetSection().AddSection(std::move(s));
        }
        // Each number is the lowest share of the weight that earns the mark, and the bound itself
        // counts: 0.7 gives "4" and 1.0 gives "5". The first bound is 0, so even a session with
        // nothing right gets a mark.
        profile_.GetMarkScale().SetItems({{"2", 0.0f}, {"3", 0.5f}, {"4", 0.7f}, {"5", 1.0f}});
    }

    struct TSlotSpec {
        int32_t source;
        int32_t weight;
        float partRight;  // -1: unanswered
    };

    // The marker makes states distinguishable: -1 is the empty answer, the question's flat index
    // is the right one, and 100 plus that index is the user's.
    static std::unique_ptr<TProbeQuestionState> State(int32_t marker)
    {
        auto state = std::make_unique<TProbeQuestionState>();
        state->SetMapping({marker});
        return state;
    }

    // Appends to the shared outcome_ and never clears it, so a second call in one test would add
    // to the first session.
    void Fill(const std::vector<TSlotSpec>& slots)
    {
        for (const TSlotSpec& spec : slots) {
            auto slot = std::make_unique<ToxSessionSlot>();
            slot->SourceIndex = spec.source;
            slot->Weight = spec.weight;
            slot->PartRight = spec.partRight;
            slot->SetEmptyAnswer(State(-1));
            slot->SetRightAnswer(State(spec.source));
            // An unanswered slot gets no user answer at all, which differs from a wrong answer,
            // whose part is 0.
            if (spec.partRight != -1.0f)
                slot->SetUserAnswer(State(100 + spec.source));
            outcome_.Add(std::move(slot));
        }
    }

    ToxStudentResultPolicy& Policy() { return profile_.GetResultPolicy(); }

    ToxTest test_;
    ToxTestProfile profile_;
    ToxSessionOutcome outcome_;
};

struct TQuestionExpect {
    int32_t weight;
    float partRight;
    // Position in the result's own list of sections, not in the test's tree; -1 when the question
    // is not tied to a section.
    int32_t sectionIndex;
    bool rightShown;
};

struct TSectionExpect {
    std::string name;
    float partRight;
    int32_t questionCount;
    double weightRight;
    int32_t weightTotal;
};

using P = ToxStudentResultPolicy;

}  // namespace

TEST_F(StudentResultTest, GeneratesWhatThePolicyShows)
{
    // Slots are in the order drawn, not in tree order, which lets the table tell the two apart.
    // The weights add up to 2 + 3 + 4 = 9, and the right part is 2 * 1 + 3 * 0.5 = 3.5, the
    // unanswered slot adding nothing.
    const std::vector<TSlotSpec> kSession = {{0, 2, 1.0f}, {3, 3, 0.5f}, {1, 4, -1.0f}};
    const struct {
        const char* name;
        // Flags to switch on, as pointers to members of the policy, so a row names just what it
        // shows. Figures whose flag is missing are expected at 0, empty or -1.
        std::vector<bool P::*> flags;
        // Set in the configuration, not in the policy. Either this or the policy's question weight
        // flag reveals the weights; with neither, each question shows weight 1.
        bool weightsAvailable;
        std::vector<TSlotSpec> slots;
        // Weighted share of the whole session. For parts 1 and 0.5 with weights 2 and 3 it is (2 +
        // 1.5) / 5 = 0.7.
        float partRight;
        // Worked out from the real share even when the share itself is hidden: those same two
        // slots give "4" while partRight stays 0.
        std::string mark;
        // Needs no flag of its own; ResultsAvailable is enough to show it.
        int32_t questionCount;
        double weightRight;
        int32_t weightTotal;
        // Listed in slot order. In the row with all details the second question has section index
        // 2: Б drew no question and is left out, so В moves up from 3 to 2. The index needs both
        // the section results and the section questions flags; with one of them it stays -1.
        std::vector<TQuestionExpect> questions;
        // Listed in tree order and weighted within each section. In the last row В drew two slots,
        // weight 1 fully right and weight 3 wrong, so its share is 1 / 4 = 0.25. An unanswered
        // question counts as 0 here, not as -1.
        std::vector<TSectionExpect> sections;
    } cases[] = {
        {"nothing available", {}, true, kSession, 0, "", 0, 0, 0, {}, {}},
        {"overall part right only",
         {&P::ResultsAvailable, &P::TotalPartRightAvailable},
         false,
         {{0, 2, 1.0f}, {3, 3, 0.5f}},
         0.7f,
         "",
         2,
         0,
         0,
         {},
         {}},
        {"mark on the bound 0.7",
         {&P::ResultsAvailable, &P::TotalMarkAvailable, &P::TotalWeightRightAvailable},
         false,
         {{0, 2, 1.0f}, {3, 3, 0.5f}},
         0,
         "4",
         2,
         3.5,
         5,
         {},
         {}},
        {"mark on the lowest bound",
         {&P::ResultsAvailable, &P::TotalMarkAvailable},
         false,
         {{0, 2, 0.0f}, {3, 3, -1.0f}},
         0,
         "2",
         2,
         0,
         0,
         {},
         {}},
        {"mark on the top bound",
         {&P::ResultsAvailable, &P::TotalMarkAvailable},
         false,
         {{0, 2, 1.0f}},
         0,
         "5",
         1,
         0,
         0,
         {},
         {}},
        {"all details; empty section Б left out",
         {&P::ResultsAvailable, &P::QuestionResultsAvailable, &P::QuestionPartRightAvailable,
          &P::QuestionWeightAvailable, &P::QuestionRightAnswerAvailable,
          &P::SectionResultsAvailable, &P::SectionPartRightAvailable,
          &P::SectionWeightRightAvailable, &P::SectionQuestionCountAvailable,
          &P::SectionQuestionsAvailable},
         false,
         kSession,
         0,
         "",
         3,
         0,
         0,
         {{2, 1.0f, 0, true}, {3, 0.5f, 2, true}, {4, -1.0f, 1, true}},
         {{"Тест", 1.0f, 1, 2, 2}, {"А", 0.0f, 1, 0, 4}, {"В", 0.5f, 1, 1.5, 3}}},
        {"questions without sections",
         {&P::ResultsAvailable, &P::QuestionResultsAvailable, &P::QuestionPartRightAvailable,
          &P::QuestionWeightAvailable, &P::SectionQuestionsAvailable},
         false,
         kSession,
         0,
         "",
         3,
         0,
         0,
         {{2, 1.0f, -1, false}, {3, 0.5f, -1, false}, {4, -1.0f, -1, false}},
         {}},
        {"weights hidden by policy and configuration",
         {&P::ResultsAvailable, &P::TotalWeightRightAvailable, &P::QuestionResultsAvailable,
          &P::SectionResultsAvailable, &P::SectionWeightRightAvailable},
         false,
         kSession,
         0,
         "",
         3,
         3.5,
         9,
         {{1, 0, -1, false}, {1, 0, -1, false}, {1, 0, -1, false}},
         {{"Тест", 0, 0, 2, 2}, {"А", 0, 0, 0, 4}, {"В", 0, 0, 1.5, 3}}},
        {"weights shown by the configuration",
         {&P::ResultsAvailable, &P::QuestionResultsAvailable},
         true,
         kSession,
         0,
         "",
         3,
         0,
         0,
         {{2, 0, -1, false}, {3, 0, -1, false}, {4, 0, -1, false}},
         {}},
        {"sections only",
         {&P::ResultsAvailable, &P::SectionResultsAvailable, &P::SectionPartRightAvailable,
          &P::SectionQuestionCountAvailable},
         false,
         {{3, 1, 1.0f}, {3, 3, 0.0f}, {0, 5, 0.2f}},
         0,
         "",
         3,
         0,
         0,
         {},
         {{"Тест", 0.2f, 1, 0, 0}, {"В", 0.25f, 2, 0, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ToxTestProfile profile;
        // Each case works on its own copy of the profile, so flags set for one row do not carry
        // over into the next.
        profile.Assign(profile_);
        for (bool P::*flag : c.flags)
            profile.GetResultPolicy().*flag = true;
        profile.GetConfiguration().WeightsAvailable = c.weightsAvailable;
        // A local outcome is filled here because the fixture's outcome_ would keep the slots of
        // earlier rows.
        ToxSessionOutcome outcome;
        for (const TSlotSpec& spec : c.slots) {
            auto slot = std::make_unique<ToxSessionSlot>();
            slot->SourceIndex = spec.source;
            slot->Weight = spec.weight;
            slot->PartRight = spec.partRight;
            slot->SetEmptyAnswer(State(-1));
            slot->SetRightAnswer(State(spec.source));
            if (spec.partRight != -1.0f)
                slot->SetUserAnswer(State(100 + spec.source));
            outcome.Add(std::move(slot));
        }
        std::unique_ptr<ToxStudentSessionResult> r =
            ToxStudentSessionResult::Generate(test_, profile, outcome);

        // A round trip through the bag must not change anything checked below.
        ToxStudentSessionResult loaded;
        ReadObjectFromString(WriteObjectToString(*r), loaded);
        // The same checks run on the generated result and on the loaded one, so a field lost in
        // storage fails in the second pass.
        const ToxStudentSessionResult* const both[] = {r.get(), &loaded};
        for (const ToxStudentSessionResult* got : both) {
            EXPECT_FLOAT_EQ(got->PartRight, c.partRight);
            EXPECT_EQ(got->Mark, c.mark);
            EXPECT_EQ(got->QuestionCount, c.questionCount);
            EXPECT_DOUBLE_EQ(got->WeightRight, c.weightRight);
            EXPECT_EQ(got->WeightTotal, c.weightTotal);
            // The result carries the policy it was made under, so it can be compared with the
            // profile's even after loading.
            EXPECT_TRUE(SameStorableObjects(got->GetPolicy(), profile.GetResultPolicy()));
            // Stops the test on a wrong count, since the loop below indexes the results by the
            // expected size.
            ASSERT_EQ(got->GetQuestionResultCount(), static_cast<int>(c.questions.size()));
            for (size_t i = 0; i < c.questions.size(); ++i) {
                SCOPED_TRACE(i);
                const ToxStudentQuestionResult& q = got->GetQuestionResults(static_cast<int>(i));
                EXPECT_EQ(q.Weight, c.questions[i].weight);
                EXPECT_FLOAT_EQ(q.PartRight, c.questions[i].partRight);
                EXPECT_EQ(q.SectionIndex, c.questions[i].sectionIndex);
                EXPECT_EQ(q.RightAnswer != nullptr, c.questions[i].rightShown);
                ASSERT_NE(q.EmptyAnswer, nullptr);
                EXPECT_EQ(static_cast<const TProbeQuestionState&>(*q.EmptyAnswer).GetMapping(),
                          TIntegerArray{-1});
                // Question results keep the slot order, so the same index reaches the source slot.
                // The user's answer is included without a flag of its own, unlike the right
                // answer.
                EXPECT_EQ(q.UserAnswer != nullptr, c.slots[i].partRight != -1.0f);
            }
            ASSERT_EQ(got->GetSectionResultCount(), static_cast<int>(c.sections.size()));
            for (size_t i = 0; i < c.sections.size(); ++i) {
                SCOPED_TRACE(c.sections[i].name);
                const ToxStudentSectionResult& s = got->GetSectionResults(static_cast<int>(i));
                EXPECT_EQ(s.Name, c.sections[i].name);
                EXPECT_FLOAT_EQ(s.PartRight, c.sections[i].partRight);
                EXPECT_EQ(s.QuestionCount, c.sections[i].questionCount);
                EXPECT_DOUBLE_EQ(s.WeightRight, c.sections[i].weightRight);
                EXPECT_EQ(s.WeightTotal, c.sections[i].weightTotal);
            }
        }
    }
}

TEST_F(StudentResultTest, BrokenOutcomesAreProgrammingErrors)
{
    Policy().ResultsAvailable = true;
    Policy().QuestionResultsAvailable = true;
    // Zero total weight.
    Fill({{0, 0, 1.0f}});
    // The weights are the divisor for the overall share, so a session whose weights add up to 0
    // has no result and trips an assertion.
    EXPECT_EQ(
        MessageOrAssertionOf([&] { ToxStudentSessionResult::Generate(test_, profile_, outcome_); }),
        "<assertion>");

    ToxSessionOutcome outside;
    auto slot = std::make_unique<ToxSessionSlot>();
    // A non-zero weight keeps the zero-total case from being the cause of the failure.
    slot->Weight = 1;
    // The tree has questions 0 to 3, so 4 is the first index past the end.
    slot->SourceIndex = 4;
    slot->SetEmptyAnswer(State(-1));
    slot->SetRightAnswer(State(1));
    outside.Add(std::move(slot));
    EXPECT_EQ(
        MessageOrAssertionOf([&] { ToxStudentSessionResult::Generate(test_, profile_, outside); }),
        "<assertion>");

    // The right answer is missing while the empty one is present. It is required even though the
    // policy set above does not ask for right answers to be shown.
    ToxSessionOutcome noRight;
    slot = std::make_unique<ToxSessionSlot>();
    slot->Weight = 1;
    slot->SetEmptyAnswer(State(-1));
    noRight.Add(std::move(slot));
    EXPECT_EQ(
        MessageOrAssertionOf([&] { ToxStudentSessionResult::Generate(test_, profile_, noRight); }),
        "<assertion>");
}

TEST_F(StudentResultTest, ARefusedBagLeavesTheResultAsItWas)
{
    Policy().ResultsAvailable = true;
    Policy().QuestionResultsAvailable = true;
    Policy().SectionResultsAvailable = true;
    Policy().SectionQuestionsAvailable = true;
    // Questions 0 and 3 touch just the root and В, so there are two section results, and the
    // second question refers to index 1.
    Fill({{0, 2, 1.0f}, {3, 3, 0.5f}});
    std::unique_ptr<ToxStudentSessionResult> source =
        ToxStudentSessionResult::Generate(test_, profile_, outcome_);
    source->LastName = "Петров";
    ToxStudentSessionResult copy;
    copy.Assign(*source);
    EXPECT_EQ(WriteObjectToString(copy), WriteObjectToString(*source));
    EXPECT_EQ(copy.GetQuestionResults(1).SectionIndex, 1);

    // A section index pointing past the section results.
    const std::function<void(ToxStudentSessionResult&)> damages[] = {
        [](ToxStudentSessionResult& r) {
            // The accessor returns a const reference, but the result behind it is not const, so
            // casting and writing is defined behaviour. With two sections the valid indexes are 0
            // and 1.
            const_cast<ToxStudentQuestionResult&>(r.GetQuestionResults(0)).SectionIndex = 5;
        },
    };
    for (const auto& damage : damages) {
        ToxStudentSessionResult bad;
        bad.Assign(*source);
        damage(bad);
        // Writing does not check the index, so the damaged value reaches the bytes and it is the
        // read that refuses it.
        const std::string bytes = WriteObjectToString(bad);
        ToxStudentSessionResult target;
        target.Assign(*source);
        // Differs from the "Петров" in the bag, so a read that copied fields before failing would
        // be caught.
        target.LastName = "до";
        EXPECT_THAT(MessageOf([&] { ReadObjectFromString(bytes, target); }),
                    ::testing::HasSubstr("Bad section index 5 (count = 2)"));
        EXPECT_EQ(target.LastName, "до");
        EXPECT_EQ(target.GetQuestionResultCount(), 2);
    }

    // A bag of format 2 is refused.
    TFastMemoryStream s;
    {
        // The bag holds a format number and no data. The refusal has to come from that number,
        // before further fields are read.
        TBagWriter writer(s, "oxStudentSessionResult");
        writer.WriteFormat(2);
        writer.Commit();
    }
    ToxStudentSessionResult target;
    target.LastName = "до";
    EXPECT_THAT(MessageOf([&] { ReadObjectFromString(s.ToString(), target); }),
                ::testing::HasSubstr("Неизвестный формат данных"));
    EXPECT_EQ(target.LastName, "до");
}

/*
 * Tests scoring at two levels: the helper functions that compare a right mapping with the user's,
 * and the question that picks one of these rules from its evaluation model. In between it checks
 * the model classes themselves, with their registry categories, their lookup by name and their
 * stored form. Question tests build a fresh probe question, set its model and call Evaluate, which
 * must refuse an unsuitable state or model instead of returning a score.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "mod/oxelBase/Evaluation.h"
#include "mod/oxelBase/tests/QuestionProbe.h"
#include "tech/bag/Bag.h"
#include "testing/ExceptionMessage.h"
#include "tech/ClassReg/ClassRegistry.h"

namespace {

// Scores worked out by hand from the rules: dichotomic is 1 only for an equal mapping; lax
// adds 1 per right placement, subtracts 1 per wrong one, skips -1, floors at 0 and divides by
// the length (exactly 1 when every item is right).
struct MappingCase {
    const char* name;
    // Both mappings hold one place number per item, with -1 for an item not placed; the two must
    // have the same length.
    TIntegerArray right;
    TIntegerArray user;
    float dichotomic;
    float lax;
};

// The empty row fixes an edge case: two empty mappings are equal and score 1 under both rules, so
// the lax rule must not divide by the zero length. Place 99 is merely wrong here, because the
// helpers don't check ranges; a question refuses such states before scoring.
const MappingCase kMappingCases[] = {
    {"all right", {0, 1, 2, 0}, {0, 1, 2, 0}, 1.0f, 1.0f},
    {"two unplaced", {0, 1, 2, 0}, {0, 1, -1, -1}, 0.0f, 0.5f},       // 2 / 4
    {"wrong cancels right", {0, 1, 2, 0}, {1, 1, 2, 2}, 0.0f, 0.0f},  // -1 + 1 + 1 - 1
    {"below zero is zero", {0, 1, 2}, {2, 0, 1}, 0.0f, 0.0f},         // -3 -> 0
    {"a third", {0, 0, 0}, {0, 0, 1}, 0.0f, 1.0f / 3.0f},             // (1 + 1 - 1) / 3
    {"all unplaced", {0, 1}, {-1, -1}, 0.0f, 0.0f},
    {"empty", {}, {}, 1.0f, 1.0f},
    {"foreign place counts as wrong", {0, 1}, {0, 99}, 0.0f, 0.0f},  // 1 - 1
    {"eight of nine", {0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, -1}, 0.0f, 8.0f / 9.0f},
};

TEST(ToxQuestionHelper, ScoresMappingsByTheTable)
{
    for (const MappingCase& c : kMappingCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ToxQuestionHelper::EvaluateMappingDichotomic(c.right, c.user), c.dichotomic);
        // Exact: the lax score is one division rounded to a Single.
        EXPECT_EQ(ToxQuestionHelper::EvaluateMappingLax(c.right, c.user), c.lax);
    }
}

TEST(ToxQuestionHelper, LengthMismatchNamesBothLengths)
{
    // Lengths 3 and 2 differ, so swapping the two in the message would be noticed: the right
    // mapping's length comes first.
    const TIntegerArray right{0, 1, 2}, user{0, 1};
    EXPECT_EQ(MessageOf([&] { ToxQuestionHelper::EvaluateMappingDichotomic(right, user); }),
              "oxQuestionHelper.EvaluateMappingDichotomic: Mapping length mismatch: 3 <> 2.");
    EXPECT_EQ(MessageOf([&] { ToxQuestionHelper::EvaluateMappingLax(right, user); }),
              "oxQuestionHelper.EvaluateMappingLax: Mapping length mismatch: 3 <> 2.");
}

TEST(EvaluationModel, RegisteredWithTitlesAndPriorities)
{
    struct Row {
        const char* name;
        const char* title;
        const char* priority;
    };
    // The titles and priorities are compared as text, since the category hands its values out as
    // strings.
    const Row rows[] = {
        {"evmDichotomic", "Жесткое оценивание (верно/неверно)", "1000"},
        {"evmLax", "Мягкое оценивание (учет степени правильности ответа)", "2000"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TCategoryDescriptor& cat =
            ClassRegistry().GetDescriptor(row.name).FindCategory("catEvaluationModel");
        EXPECT_EQ(cat.ValueOf("Title"), row.title);
        EXPECT_EQ(cat.ValueOf("Priority"), row.priority);
    }
    // Checks the class of the created object, not just that creation succeeds. The second lookup
    // uses upper case, as names are matched without regard to case.
    EXPECT_TRUE(TEvaluationModel::CreateInstanceOf("evmLax")->InheritsFrom(TevmLax::StaticClass()));
    EXPECT_TRUE(TEvaluationModel::CreateInstanceOf("EVMDICHOTOMIC")
                    ->InheritsFrom(TevmDichotomic::StaticClass()));
    // A registered class outside the family is refused.
    EXPECT_THAT(MessageOf([] { TEvaluationModel::CreateInstanceOf("ProbeQuestionState"); }),
                testing::HasSubstr("Can't convert class"));
}

TEST(EvaluationModel, BagIsTwoFormatWordsAndRefusesNewer)
{
    TevmLax lax;
    const std::string bag = WriteObjectToString(lax);
    {
        TFastStringStream s(bag);
        TBagReader reader(s, static_cast<int32_t>(bag.size()));
        EXPECT_EQ(reader.FormatName(), "evmLax");
        EXPECT_EQ(reader.ReadFormat(), 1);
        EXPECT_EQ(reader.ReadFormat(), 1);
        // Nothing may follow the two format numbers: the model stores no data of its own, and its
        // class alone carries the rule.
        EXPECT_EQ(reader.GetAvailable(), 0);
    }
    EXPECT_TRUE(SameStorableObjects(*lax.Clone(), lax));

    // Each pass raises one of the two numbers: level 0 writes 2, 1 and level 1 writes 1, 2. Both
    // must be refused, so a reader that checked only the first number would fail the second pass.
    for (int level = 0; level < 2; ++level) {
        SCOPED_TRACE(level);
        TFastMemoryStream s;
        TBagWriter writer(s, "evmDichotomic");
        writer.WriteFormat(level == 0 ? 2 : 1);
        writer.WriteFormat(level == 1 ? 2 : 1);
        writer.Commit();
        TevmDichotomic model;
        EXPECT_THAT(MessageOf([&] { ReadObjectFromString(s.ToString(), model); }),
                    testing::StartsWith("Неизвестный формат данных."));
    }
}

// Each question kind scores through its model: CheckState, then the rule of the model class.
struct QuestionCase {
    const char* name;
    const char* model;  // registry name; "" for none
    TIntegerArray user;
    // Ignored when error is set, because those rows never reach the score comparison.
    float expected;
    const char* error;  // substring of the expected error, or null
};

// The right answer of the probe question is (0, 1, 2, 0) with places 0..2.
const QuestionCase kQuestionCases[] = {
    {"dichotomic right", "evmDichotomic", {0, 1, 2, 0}, 1.0f, nullptr},
    {"dichotomic partly right", "evmDichotomic", {0, 1, -1, -1}, 0.0f, nullptr},
    {"lax partly right", "evmLax", {0, 1, -1, -1}, 0.5f, nullptr},
    {"lax two wrong", "evmLax", {1, 1, 2, 2}, 0.0f, nullptr},
    {"lax three right", "evmLax", {0, 1, 2, 1}, 0.5f, nullptr},  // (3 - 1) / 4
    {"lax nothing placed", "evmLax", {-1, -1, -1, -1}, 0.0f, nullptr},
    {"short answer", "evmLax", {0, 1, 2}, 0, "Incompatible question state."},
    {"long answer", "evmDichotomic", {0, 1, 2, 0, 0}, 0, "Incompatible question state."},
    {"place out of range", "evmLax", {0, 1, 3, 0}, 0, "Incompatible question state."},
    {"place below -1", "evmDichotomic", {0, -2, 2, 0}, 0, "Incompatible question state."},
    {"no model",
     "",
     {0, 1, 2, 0},
     0,
     "ProbeQuestion.Evaluate: The question has no evaluation model."},
    {"unknown model",
     "evmProbe",
     {0, 1, 2, 0},
     0,
     "ProbeQuestion.Evaluate: Unsupported evaluation model \"evmProbe\"."},
};

TEST(QuestionEvaluate, ScoresByTheModelAndRefusesBadStates)
{
    for (const QuestionCase& c : kQuestionCases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<TProbeQuestion> q = MakeProbeQuestion();
        // An empty name stands for no model at all, so the question gets null instead of a lookup
        // in the registry.
        q->SetEvaluationModel(*c.model ? TEvaluationModel::CreateInstanceOf(c.model) : nullptr);
        TProbeQuestionState answer;
        answer.SetMapping(c.user);
        if (c.error) {
            // The message is compared whole, so a row has to give its complete text. The
            // "evmProbe" row gets through creation by name and is refused by Evaluate, which has
            // no rule for that class.
            EXPECT_EQ(MessageOf([&] { q->Evaluate(answer); }), c.error);
        } else {
            EXPECT_EQ(q->Evaluate(answer), c.expected);
        }
    }
}

TEST(QuestionEvaluate, StateOfAnotherClassIsIncompatible)
{
    std::unique_ptr<TProbeQuestion> q = MakeProbeQuestion();
    // An instance of the base state class carries no mapping, so it must be rejected by its type
    // before its contents are looked at.
    TQuestionState plain;
    EXPECT_FALSE(q->IsStateCompatible(plain));
    EXPECT_THROW(q->Evaluate(plain), EIncompatibleQuestionState);
    EXPECT_THROW(q->CheckState(plain), EIncompatibleQuestionState);
    // The question's own state holds the right answer and has to pass the check that is applied to
    // users' answers.
    EXPECT_NO_THROW(q->CheckState(q->GetState()));
    // The right answer scores 1 under both models.
    EXPECT_EQ(q->Evaluate(q->GetState()), 1.0f);
    // The score above came from the model that MakeProbeQuestion supplies; replacing it repeats
    // the check under the lax rule.
    q->SetEvaluationModel(std::make_unique<TevmLax>());
    EXPECT_EQ(q->Evaluate(q->GetState()), 1.0f);
}

// A model class derived from a known one scores by its ancestor's rule.
class TevmStricter : public TevmDichotomic {
    OX_CLASS(TevmStricter, TevmDichotomic);
};

TEST(QuestionEvaluate, ModelSubclassUsesItsAncestorsRule)
{
    std::unique_ptr<TProbeQuestion> q = MakeProbeQuestion();
    // Created directly, so this class needs no registration.
    q->SetEvaluationModel(std::make_unique<TevmStricter>());
    // The rule is found through inheritance. Comparing the model's exact class or name would leave
    // a subclass without a rule.
    EXPECT_EQ(q->GetEvaluationRule(), TEvaluationRule::Dichotomic);
}

}  // namespace

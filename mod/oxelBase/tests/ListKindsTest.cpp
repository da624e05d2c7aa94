/*
 * Creates a question of each listed kind by its registered name and checks what the registry, the
 * new question and its state report against one table row per kind.
 */
#include <gtest/gtest.h>

#include "mod/oxelBase/ArrangeQuestion.h"
#include "mod/oxelBase/BindQuestion.h"
#include "mod/oxelBase/SequenceQuestion.h"
#include "tech/ClassReg/ClassRegistry.h"

namespace {

// What the registry says of each list kind, and what a new question of the kind starts with.
struct KindRow {
    const char* name;
    const char* title;
    const char* typeLabel;
    // Kept as text, since the registry's value is compared as a string.
    const char* priority;
    const char* editor;
    const char* viewer;
    const char* stateName;
    const char* alterantName;
    const char* text;
};

// The test loops over this table, so a further row is checked without more code.
const KindRow kKinds[] = {
    {"SequenceQuestion", "Вопрос на упорядочение", "упор.", "4000", "SequenceQuestionEditorForm",
     "SequenceQuestionForm", "SequenceQuestionState", "oxaltSpawnSequenceQuestion",
     "Установить верную последовательность."},
    {"BindQuestion", "Вопрос на соответствие", "соотв.", "3000", "BindQuestionEditorForm",
     "BindQuestionForm", "BindQuestionState", "oxaltSpawnBindQuestion", "Установить соответствие."},
};

TEST(ListKinds, AreRegisteredWithTheirValuesAndStartWithTheirText)
{
    for (const KindRow& row : kKinds) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<TQuestion> q = TQuestion::CreateInstanceOf(row.name);
        // Stops the whole test, not just this row, because everything below dereferences q.
        ASSERT_NE(q, nullptr);
        const TMetaClass& kind = q->ClassType();
        EXPECT_EQ(TQuestion::GetKindValue(kind, "Title"), row.title);
        EXPECT_EQ(TQuestion::GetKindValue(kind, "TypeLabel"), row.typeLabel);
        EXPECT_EQ(TQuestion::GetKindValue(kind, "Priority"), row.priority);
        EXPECT_EQ(TQuestion::GetEditorFormClassName(kind), row.editor);
        EXPECT_EQ(TQuestion::GetViewerFormClassName(kind), row.viewer);
        // The icon has no expected value in the table; it only has to be there.
        EXPECT_FALSE(TQuestion::GetKindValue(kind, "Icon").empty());
        EXPECT_TRUE(q->SupportsEvaluationModel("evmDichotomic"));
        EXPECT_TRUE(q->SupportsEvaluationModel("evmLax"));
        ASSERT_NE(q->GetEvaluationModel(), nullptr);
        // Both models are allowed, but a new question must start with the dichotomic one.
        EXPECT_EQ(q->GetEvaluationModel()->ClassName(), "TevmDichotomic");
        EXPECT_EQ(NiceClassName(q->GetStateClass()), row.stateName);
        // The class announced for the state and the class of the state actually held are checked
        // separately.
        EXPECT_EQ(NiceClassName(q->GetState().ClassType()), row.stateName);
        EXPECT_NE(ClassRegistry().GetClass(row.alterantName), nullptr);
        EXPECT_EQ(q->GetText(), row.text);
    }
}

}  // namespace

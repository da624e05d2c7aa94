/*
 * Finds the editor window that holds a test, or has the test opened, then selects the question in
 * it. An open window qualifies if its object is the test with the wanted ID and the window can
 * select questions. The search ends at the first editor where the question is found.
 */
#include "mod/oxelResultsUi/QuestionOpening.h"

#include "mod/oxelBase/CommandBases.h"
#include "mod/oxelBase/OxTest.h"
#include "mod/oxelShell/EditorForm.h"
#include "mod/quarShell/MainForm.h"
#include "tech/core/Exceptions.h"

namespace {

// The question in the editor's test, when the editor shows that test and can select in it.
// holdsTest tells whether it does, found or not.
TQuestion* FindInEditor(ToxEditorForm& editor, int64_t tag, TID testID, bool& holdsTest)
{
    const auto* test = dynamic_cast<const ToxTest*>(editor.Obj());
    holdsTest = test && test->ID == testID && dynamic_cast<IQuestionSelector*>(&editor);
    return holdsTest ? test->GetSection().FindQuestionByTag(tag, true) : nullptr;
}

}  // namespace

void OpenQuestionInEditor(int64_t questionTag, TID testID)
{
    ToxEditorForm* last = nullptr;
    TQuestion* question = nullptr;
    if (TMainForm* main = MainForm())
        for (int i = 0; i < main->GetOpenWindowCount() && !question; ++i)
            if (auto* editor = dynamic_cast<ToxEditorForm*>(main->GetOpenWindows(i))) {
                bool holdsTest = false;
                question = FindInEditor(*editor, questionTag, testID, holdsTest);
                if (holdsTest)
                    last = editor;
            }
    if (!last) {
        // The opener returns an untyped pointer and the cast below checks nothing, so its result
        // must really point to a ToxEditorForm.
        void* opened = ToxAbstractTestOpener::OpenTest(
            ToxAbstractTestOpener::FindClass("oxTestOpener"), testID);
        last = static_cast<ToxEditorForm*>(opened);
        OX_ASSERT(last != nullptr);
        bool holdsTest = false;
        question = FindInEditor(*last, questionTag, testID, holdsTest);
    }
    last->EnsureVisibility();
    if (!question)
        throw Exception("Вопрос не найден.");
    // This cast can't fail: a question is returned solely for an editor that passed the same cast
    // in FindInEditor.
    dynamic_cast<IQuestionSelector&>(*last).SelectQuestion(*question);
}

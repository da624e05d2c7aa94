#pragma once
// A test editor the results windows can lead to, and the stand-in test opener's records (the
// opener itself is registered by QuestionOpeningTest.cpp).

#include <memory>
#include <string>
#include <vector>

#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/TestQuestion.h"
#include "mod/oxelShell/EditorForm.h"

// An editor of a test with three questions coded firstTag onwards; alone, it is an editor the
// results windows cannot select in.
class TPlainTestEditor : public ToxEditorForm {
public:
    explicit TPlainTestEditor(TID testID, int64_t firstTag = 1)
    {
        auto test = std::make_unique<ToxTest>();
        test->ID = testID;
        test->Name = "Тест " + std::to_string(testID);
        for (int64_t i = 0; i < 3; ++i)
            test->GetSection().AddQuestion(std::make_unique<TTestQuestion>()).SetTag(firstTag + i);
        SetObj(std::move(test));
    }
};

// The same that notes what it was asked to select.
class TProbeTestEditor : public TPlainTestEditor, public IQuestionSelector {
public:
    using TPlainTestEditor::TPlainTestEditor;
    void SelectQuestion(TQuestion& question) override { Selected.push_back(question.GetTag()); }
    std::vector<int64_t> Selected;
};

// What the stand-in opener was asked for and made; it opens test 0 with "Объект не найден.".
struct TProbeOpenerRecord {
    std::vector<TID> Calls;
    std::vector<TProbeTestEditor*> Editors;
    int64_t FirstTag = 1;  // of the tests it opens
};
inline TProbeOpenerRecord probeOpener;

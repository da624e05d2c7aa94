#pragma once
// The test editor's decisions made without a screen: the question kinds in their order, what
// a question row shows, the row selected after a delete, the common labels of a selection and
// how an edit of them applies, the weight input, the status texts, and the moves of a section
// one step through the tree's depth-first order.

#include <optional>
#include <string>
#include <vector>

class TMetaClass;
class TQuestion;
class ToxSection;
class ToxTest;

// A question kind of the class registry (category "catQuestion").
struct TQuestionKind {
    std::string Name;  // registry name
    std::string Title;
    const TMetaClass* Class = nullptr;
    std::string Icon;  // bitmap bytes, empty: none
};
// The registered kinds in ascending Priority (registry order among equals).
std::vector<TQuestionKind> LoadQuestionKinds();
// A command of the test editor's command bar (category "catTestEditorCommand").
struct TTestEditorCommandInfo {
    std::string Name;  // registry name
    std::string Title;
    bool SeparatorBefore = false;
    std::string Icon16;  // bitmap bytes, empty: none
};
// The registered commands in ascending Priority, from left to right on the bar.
std::vector<TTestEditorCommandInfo> LoadTestEditorCommands();

// "Добавить" and the kind's title in lower case.
std::string AddQuestionCaption(const std::string& kindTitle);

// The question's text, or "<безымянный>" when it has no character above a blank.
std::string QuestionRowText(const TQuestion& question);
// "Вопросов: %d" while fewer than two rows are selected, else "Выбрано вопросов: %d из %d".
std::string QuestionCountStatus(int selected, int total);

// The row to select after deleting: the single row that was selected (selectedIndex, -1 when
// none or several) stays in place, clamped to the new last row; -1 selects nothing.
int RowAfterDelete(int selectedIndex, int rowCountAfter);

// The labels every selected question has, and whether the selection differs in its labels.
struct TCommonLabels {
    std::vector<std::string> Labels;
    bool Mixed = false;
};
TCommonLabels ComputeCommonLabels(const std::vector<TQuestion*>& questions);

enum class TLabelEditChoice { Replace, Add, Remove };
// Replace sets the edited labels; Add joins them to each question's own, sorted and without
// repeats regardless of case; Remove takes each edited label away. The caller brackets it in
// one modify block.
void ApplyLabels(const std::vector<TQuestion*>& questions, const std::vector<std::string>& labels,
                 TLabelEditChoice choice);

// The weight every question has; nothing when they differ or there are none.
std::optional<int> CommonWeight(const std::vector<TQuestion*>& questions);
// A trimmed integer from 1 to the highest weight.
bool IsValidWeightText(const std::string& text);

// A section other than the root may move up unless it is the root's first child, and down
// unless it is the root's last child.
bool CanMoveSectionUp(const ToxSection& section);
bool CanMoveSectionDown(const ToxSection& section);
// One step up or down through the depth-first order, across levels, the questions keeping
// their codes; one modify block of the test. A section that cannot move is an internal error.
void MoveSectionUp(ToxTest& test, ToxSection& section);
void MoveSectionDown(ToxTest& test, ToxSection& section);

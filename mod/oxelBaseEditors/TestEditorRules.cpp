/*
 * Works out the test editor's lists, texts and tree moves from the class registry and the test's
 * objects, without touching a widget. The functions share no state, and what they need comes from
 * their arguments or the registry. ApplyLabels changes questions but opens no modify block, so its
 * caller must, while the two section moves open their own. Each move asserts the matching CanMove
 * check, so callers have to ask it first.
 */
#include "mod/oxelBaseEditors/TestEditorRules.h"

#include <algorithm>

#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/Question.h"
#include "mod/oxelBase/Sections.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/ClassReg/PriorityOrder.h"
#include "tech/core/Exceptions.h"
#include "tech/core/ListUtils.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/NumUtils.h"
#include "tech/core/Utf8.h"

std::vector<TQuestionKind> LoadQuestionKinds()
{
    std::vector<TQuestionKind> kinds;
    for (const TClassDescriptor* d : ClassesByPriority("catQuestion")) {
        const TCategoryDescriptor& category = d->FindCategory("catQuestion");
        TQuestionKind kind;
        kind.Name = d->Name();
        kind.Title = category.ValueOf("Title");
        // The name must be filled in before this line, which looks the class up by it.
        kind.Class = &ClassRegistry().QueryClass(kind.Name, TQuestion::StaticClass());
        kind.Icon = category.ValueOf("Icon");
        kinds.push_back(std::move(kind));
    }
    return kinds;
}

std::vector<TTestEditorCommandInfo> LoadTestEditorCommands()
{
    std::vector<TTestEditorCommandInfo> commands;
    for (const TClassDescriptor* d : ClassesByPriority("catTestEditorCommand")) {
        const TCategoryDescriptor& category = d->FindCategory("catTestEditorCommand");
        TTestEditorCommandInfo info;
        info.Name = d->Name();
        info.Title = category.ValueOf("Title");
        // Only the exact value "T" asks for a separator; any other text leaves it out.
        info.SeparatorBefore = category.ValueOf("SeparatorBefore") == "T";
        info.Icon16 = category.ValueOf("Icon16");
        commands.push_back(std::move(info));
    }
    return commands;
}

std::string AddQuestionCaption(const std::string& kindTitle)
{
    return "Добавить " + AnsiLowerCase(kindTitle);
}

std::string QuestionRowText(const TQuestion& question)
{
    std::string text = question.GetText();
    return ContainsDisplayableCharacters(text) ? text : std::string("<безымянный>");
}

std::string QuestionCountStatus(int selected, int total)
{
    return selected < 2 ? Format("Вопросов: %d", total)
                        : Format("Выбрано вопросов: %d из %d", selected, total);
}

int RowAfterDelete(int selectedIndex, int rowCountAfter)
{
    if (selectedIndex < 0 || rowCountAfter <= 0)
        return -1;
    // Deleting the last of five rows gives min(4, 3), so row 3 is selected. Deleting row 1 keeps
    // 1, where the following question has moved up.
    return std::min(selectedIndex, rowCountAfter - 1);
}

// Starts from the first question's labels and strikes out those a later question lacks. An empty
// selection gives no labels and is not mixed.
TCommonLabels ComputeCommonLabels(const std::vector<TQuestion*>& questions)
{
    TCommonLabels common;
    if (questions.empty())
        return common;
    questions.front()->GetLabels(common.Labels);
    for (size_t i = 1; i < questions.size(); ++i) {
        // Once the list is empty and the selection is known to be mixed, no further question can
        // change the result.
        if (common.Mixed && common.Labels.empty())
            break;
        const TQuestion& q = *questions[i];
        // Catches extra labels, which the removal below cannot see: {a, b} against {a, b, c}
        // strikes nothing out, yet the questions differ. {a, b} against {a, c} has equal counts
        // and is caught when b is struck out.
        if (q.GetLabelCount() != static_cast<int>(common.Labels.size()))
            common.Mixed = true;
        const auto lacking = std::remove_if(common.Labels.begin(), common.Labels.end(),
                                            [&](const std::string& l) { return !q.HasLabel(l); });
        if (lacking != common.Labels.end()) {
            common.Labels.erase(lacking, common.Labels.end());
            common.Mixed = true;
        }
    }
    return common;
}

void ApplyLabels(const std::vector<TQuestion*>& questions, const std::vector<std::string>& labels,
                 TLabelEditChoice choice)
{
    for (TQuestion* q : questions) {
        switch (choice) {
        case TLabelEditChoice::Replace:
            q->SetLabels(labels);
            break;
        case TLabelEditChoice::Add: {
            // The question's own labels go in first, and SortListUnique then orders the joined
            // list and drops repeats as CompareUiText judges them.
            std::vector<std::string> joined = q->GetLabelList();
            joined.insert(joined.end(), labels.begin(), labels.end());
            SortListUnique(joined, [](const std::string& a, const std::string& b) {
                return CompareUiText(a, b);
            });
            q->SetLabels(joined);
            break;
        }
        case TLabelEditChoice::Remove:
            for (const std::string& l : labels)
                q->RemoveLabel(l);
            break;
        }
    }
}

std::optional<int> CommonWeight(const std::vector<TQuestion*>& questions)
{
    if (questions.empty())
        return std::nullopt;
    const int weight = questions.front()->GetPoints();
    for (const TQuestion* q : questions)
        if (q->GetPoints() != weight)
            return std::nullopt;
    return weight;
}

bool IsValidWeightText(const std::string& text)
{
    int32_t value = 0;
    // Both ends are included, so "1" passes and "0" does not. The range is tested only after the
    // text has parsed.
    return TryStrToInt(TrimSpaces(text), value) && value >= 1 && value <= TQuestion::kMaxPoints;
}

bool CanMoveSectionUp(const ToxSection& section)
{
    const ToxSection* parent = section.Parent();
    // No parent means the root, which never moves. Below the first level a section can always
    // leave its parent, so its index matters only directly under the root.
    return parent && (parent->Parent() || parent->IndexOfSection(&section) > 0);
}

bool CanMoveSectionDown(const ToxSection& section)
{
    const ToxSection* parent = section.Parent();
    return parent &&
           (parent->Parent() || parent->IndexOfSection(&section) < parent->GetSectionCount() - 1);
}

void MoveSectionUp(ToxTest& test, ToxSection& section)
{
    OX_ASSERT(CanMoveSectionUp(section));
    // Declared before the block, so it is still in force when the block ends.
    TTagAllocationSuspender keepTags(test);
    TModifyBlock block(test);
    ToxSection& parent = *section.Parent();
    const int index = parent.IndexOfSection(&section);
    if (index > 0) {
        ToxSection& previous = parent.GetSections(index - 1);
        // With a sibling above, the section becomes that sibling's last child.
        previous.AddSection(parent.ExtractSection(section));
        return;
    }
    ToxSection& grand = *parent.Parent();
    const int parentIndex = grand.IndexOfSection(&parent);
    grand.AddSection(parent.ExtractSection(section));
    // A first child leaves its parent and lands just before it. With A and B under the root and X
    // first in B, X is appended at 2 and moved to B's index 1, giving A, X, B.
    grand.MoveSection(grand.GetSectionCount() - 1, parentIndex);
}

void MoveSectionDown(ToxTest& test, ToxSection& section)
{
    OX_ASSERT(CanMoveSectionDown(section));
    TTagAllocationSuspender keepTags(test);
    TModifyBlock block(test);
    ToxSection& parent = *section.Parent();
    const int index = parent.IndexOfSection(&section);
    if (index < parent.GetSectionCount() - 1) {
        ToxSection& next = parent.GetSections(index + 1);
        next.AddSection(parent.ExtractSection(section));
        // AddSection appends, so the section is brought to the front to become the next sibling's
        // first child.
        next.MoveSection(next.GetSectionCount() - 1, 0);
        return;
    }
    ToxSection& grand = *parent.Parent();
    const int parentIndex = grand.IndexOfSection(&parent);
    grand.AddSection(parent.ExtractSection(section));
    // A last child lands just after its parent. With A and B under the root and X last in A, X is
    // appended at 2 and moved to 0 + 1, giving A, X, B.
    grand.MoveSection(grand.GetSectionCount() - 1, parentIndex + 1);
}

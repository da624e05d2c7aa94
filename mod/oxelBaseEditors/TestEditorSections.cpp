// The test editor's section tree and the operations on sections.

#include <QAction>
#include <QStyle>
#include <QTabWidget>
#include <QTreeWidget>
#include <set>

#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBaseEditors/QuestionEditor.h"
#include "mod/oxelBaseEditors/TestEditorForm.h"
#include "mod/oxelBaseEditors/TestEditorSupport.h"
#include "tech/core/Exceptions.h"
#include "tech/core/MiscUtils.h"
#include "tech/ui/AdvListView.h"
#include "tech/ui/DialogSeams.h"
#include "tech/ui/InputStringForm.h"

using namespace testeditor;

namespace {

constexpr int kSectionNameLength = 100;

// The sections whose nodes are expanded, so a rebuilt tree opens them again.
void CollectExpanded(QTreeWidgetItem& node, std::set<const ToxSection*>& expanded)
{
    if (node.isExpanded())
        expanded.insert(DataOf<ToxSection>(&node));
    for (int i = 0; i < node.childCount(); ++i)
        CollectExpanded(*node.child(i), expanded);
}

// Sections are matched by address, not by name or place, so a moved section keeps its state. This
// relies on the section objects living on while the nodes are rebuilt; a section that is not in
// the set gets closed.
void Expand(QTreeWidgetItem& node, const std::set<const ToxSection*>& expanded)
{
    node.setExpanded(expanded.count(DataOf<ToxSection>(&node)) > 0);
    for (int i = 0; i < node.childCount(); ++i)
        Expand(*node.child(i), expanded);
}

}  // namespace

// Signals are blocked while the nodes are replaced, so nothing reacts to a half-built tree. That
// also silences the selection of the root, which is why SectionSelected is called by hand at the
// end.
void ToxTestEditorForm::BuildTree()
{
    const QSignalBlocker quiet(tvSections_);
    tvSections_->clear();
    QTreeWidgetItem* root = AddNode(nullptr, Test().GetSection());
    root->setExpanded(true);
    tvSections_->setCurrentItem(root);
    SectionSelected();
}

// Adds the section and, by recursion, its whole subtree; without a parent the node becomes a
// top-level one. The pointer must be stored before RefreshNode, which reads the section back from
// the node.
QTreeWidgetItem* ToxTestEditorForm::AddNode(QTreeWidgetItem* parent, ToxSection& section)
{
    auto* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tvSections_);
    SetDataOf(*node, &section);
    RefreshNode(*node);
    for (int i = 0; i < section.GetSectionCount(); ++i)
        AddNode(node, section.GetSections(i));
    return node;
}

// Draws the node from its section's present state: bold for a section with questions, a marked
// icon for one with modifiers. Both cases are set each time, so it also removes a mark that no
// longer applies. Call it after changing any of these or the name.
void ToxTestEditorForm::RefreshNode(QTreeWidgetItem& node)
{
    const ToxSection& section = *DataOf<ToxSection>(&node);
    node.setText(0, QString::fromStdString(ToxSection::GetFriendlyName(section.GetName())));
    QFont font = tvSections_->font();
    font.setBold(section.GetQuestionCount() > 0);
    node.setFont(0, font);
    const bool marked = section.GetModifiers().GetModifierCount() > 0;
    node.setData(0, kModifiersRole, marked);
    const QIcon folder = style()->standardIcon(QStyle::SP_DirIcon);
    node.setIcon(0, marked ? MarkedIcon(folder, palette()) : folder);
}

void ToxTestEditorForm::RefreshSubtree(QTreeWidgetItem& node)
{
    RefreshNode(node);
    for (int i = 0; i < node.childCount(); ++i)
        RefreshSubtree(*node.child(i));
}

ToxSection* ToxTestEditorForm::SelectedSection() const
{
    const QList<QTreeWidgetItem*> selected = tvSections_->selectedItems();
    return selected.isEmpty() ? nullptr : DataOf<ToxSection>(selected.front());
}

// Walks the tree and compares addresses. The result is null if the section has no node, and
// callers that dereference it at once rely on the tree being in step with the test.
QTreeWidgetItem* ToxTestEditorForm::NodeOf(const ToxSection& section) const
{
    for (QTreeWidgetItemIterator it(tvSections_); *it; ++it)
        if (DataOf<ToxSection>(*it) == &section)
            return *it;
    return nullptr;
}

void ToxTestEditorForm::SelectSection(const ToxSection& section)
{
    QTreeWidgetItem* node = NodeOf(section);
    OX_ASSERT(node != nullptr);
    tvSections_->setCurrentItem(node);
    node->setSelected(true);
}

// What is carried over is the position of the first selected row, not its question: with row 3
// selected, FillList gets 3 for the new section as well, and -1 if nothing was selected.
void ToxTestEditorForm::SectionSelected()
{
    ClearSearchExclusion();
    const QList<QTreeWidgetItem*> rows = lvQuestions_->selectedItems();
    const int keep = rows.isEmpty() ? -1 : lvQuestions_->indexOfTopLevelItem(rows.front());
    FillList(keep);
}

void ToxTestEditorForm::AddSection()
{
    ToxSection* parent = SelectedSection();
    OX_ASSERT(parent != nullptr);
    std::string name;
    if (!TInputStringForm::OpenModal("Добавить раздел", "Название раздела:", name,
                                     kSectionNameLength, nullptr, "Добавить", this))
        return;
    auto section = std::make_unique<ToxSection>();
    section->SetName(NormalizeSentence(name));
    // The parent takes ownership here, so from now on the section is reached through the returned
    // reference.
    ToxSection& added = parent->AddSection(std::move(section));
    QTreeWidgetItem* node = NodeOf(*parent);
    AddNode(node, added);
    node->setExpanded(true);
    UpdateActions();
}

void ToxTestEditorForm::RenameSection()
{
    ToxSection* section = SelectedSection();
    OX_ASSERT(section != nullptr);
    std::string name = section->GetName();
    if (!TInputStringForm::OpenModal("Переименовать раздел", "Новое название:", name,
                                     kSectionNameLength, nullptr, {}, this))
        return;
    section->SetName(NormalizeSentence(name));
    RefreshNode(*NodeOf(*section));
}

// The root has no parent and cannot be deleted, which the assertion holds to.
void ToxTestEditorForm::DeleteSection()
{
    ToxSection* section = SelectedSection();
    OX_ASSERT(section != nullptr && section->Parent() != nullptr);
    const std::string question =
        Format("Удалить раздел \"%s\"?", ToxSection::GetFriendlyName(section->GetName()).c_str());
    if (TMessageBox::Show(this, TMessageKind::Question, "Подтверждение", question, mbYes | mbNo,
                          mbNo) != mbYes)
        return;
    // The editor is closed first, as it may be working on a question that is about to be destroyed
    // with the section.
    CloseEditor();
    ToxSection& parent = *section->Parent();
    QTreeWidgetItem* node = NodeOf(*section);
    {
        // The node, with its children, and the list rows hold bare pointers into the section, so
        // they go before it does. Signals are blocked because deleting the current node moves the
        // selection, and a handler would then run halfway through. SelectSection below is outside
        // the block, so the parent's selection is reported normally.
        const QSignalBlocker quiet(tvSections_);
        delete node;
        lvQuestions_->clear();
    }
    parent.RemoveSection(*section);
    SelectSection(parent);
    // Losing a section may change how the parent's node should look.
    RefreshNode(*NodeOf(parent));
}

void ToxTestEditorForm::MoveSection(bool up)
{
    ToxSection* section = SelectedSection();
    OX_ASSERT(section != nullptr);
    tbcQuestion_->setCurrentIndex(0);
    std::set<const ToxSection*> expanded;
    // Must be read before the tree is cleared, as the expanded state lives only in the nodes.
    CollectExpanded(*tvSections_->topLevelItem(0), expanded);
    if (up)
        MoveSectionUp(Test(), *section);
    else
        MoveSectionDown(Test(), *section);
    // The moved node's place: rebuilt from the tree, its parent opened to show it.
    {
        // The same section is selected before and after, so the selection signals of the rebuild
        // are kept quiet and the question list is left as it is.
        const QSignalBlocker quiet(tvSections_);
        tvSections_->clear();
        AddNode(nullptr, Test().GetSection());
        Expand(*tvSections_->topLevelItem(0), expanded);
        QTreeWidgetItem* node = NodeOf(*section);
        OX_ASSERT(node != nullptr);
        for (QTreeWidgetItem* p = node->parent(); p; p = p->parent())
            p->setExpanded(true);
        tvSections_->setCurrentItem(node);
        node->setSelected(true);
    }
    UpdateActions();
}

void ToxTestEditorForm::EditSectionModifiers()
{
    ToxSection* section = SelectedSection();
    OX_ASSERT(section != nullptr);
    tbcQuestion_->setCurrentIndex(0);
    EditModifiers(section->GetModifiers(), nullptr,
                  Format("Модификаторы раздела \"%s\"",
                         ToxSection::GetFriendlyName(section->GetName()).c_str()));
    // The first or last modifier changes the node's mark.
    RefreshNode(*NodeOf(*section));
}

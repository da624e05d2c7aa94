// The test editor's question list and the operations on questions, dragging among them.

#include <QAction>
#include <QApplication>
#include <QItemSelection>
#include <QMenu>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <optional>

#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBaseEditors/LabelEditorForm.h"
#include "mod/oxelBaseEditors/QuestionPropertiesForm.h"
#include "mod/oxelBaseEditors/QuestionEditor.h"
#include "mod/oxelBaseEditors/QuestionPreview.h"
#include "mod/oxelBaseEditors/TestEditorForm.h"
#include "mod/oxelBaseEditors/TestEditorSupport.h"
#include "mod/oxelBaseEditors/TestSearchController.h"
#include "mod/oxelBaseUi/QuestionForm.h"
#include "mod/oxelVisual/ModifierListEditorForm.h"
#include "tech/core/Exceptions.h"
#include "tech/core/MiscUtils.h"
#include "tech/ui/AdvListView.h"
#include "tech/ui/CommandGuard.h"
#include "tech/ui/FormUtils.h"
#include "tech/ui/InputStringForm.h"

using namespace testeditor;

namespace {

// Puts the rows back in the given order with exactly the marked ones selected, in one pass
// (item by item, a list of thousands would re-lay itself out at every step).
void ResetRows(QTreeWidget& list, const std::vector<QTreeWidgetItem*>& rows,
               const std::vector<bool>& selected)
{
    // The blocker silences only the list widget's own signals. Its selection model is a separate
    // object and still updates the view.
    const QSignalBlocker quiet(&list);
    // Taking the children detaches the rows without deleting them, so the pointers in rows stay
    // valid. A row the caller leaves out of rows belongs to the caller from here on.
    list.invisibleRootItem()->takeChildren();
    list.addTopLevelItems(QList<QTreeWidgetItem*>(rows.begin(), rows.end()));
    // Needs one entry in selected for each row. The ranges are gathered first and applied by a
    // single select call at the end.
    QItemSelection selection;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!selected[i])
            continue;
        // Each range runs from the first to the last column, because selectedRows(), which
        // SelectedRows depends on, reports a row only when all its columns are selected.
        const QModelIndex left = list.indexFromItem(rows[i], 0);
        const QModelIndex right = list.indexFromItem(rows[i], list.columnCount() - 1);
        selection.select(left, right);
    }
    list.selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

}  // namespace

// ---- rows

QIcon ToxTestEditorForm::KindIcon(const TQuestion& question) const
{
    // kinds_ and kindIcons_ run in parallel, so the index found in one is used in the other. The
    // class must match exactly. A question of a class not in the list gets a null icon.
    for (size_t i = 0; i < kinds_.size(); ++i)
        if (kinds_[i].Class->TypeInfo() == question.ClassType().TypeInfo())
            return kindIcons_[i];
    return {};
}

// The zero-based index is passed in, not looked up, because AppendRow and FillList fill a row
// before it is in the list. The row must already carry its question.
void ToxTestEditorForm::RefreshRow(QTreeWidgetItem& row, int index)
{
    const TQuestion& q = *DataOf<TQuestion>(&row);
    row.setText(0, QString::number(index + 1));
    row.setText(1, QString::fromStdString(QuestionRowText(q)));
    row.setText(2, QString::number(q.GetPoints()));
    row.setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    const bool marked = q.GetModifiers().GetModifierCount() > 0;
    row.setData(0, kModifiersRole, marked);
    const QIcon icon = KindIcon(q);
    row.setIcon(0, marked ? MarkedIcon(icon, palette()) : icon);
    // A disabled question reads struck out, and grey unless selected.
    QVariant font;
    // Both variants stay invalid for an enabled question. Writing them below clears the two roles,
    // so a question that is enabled again loses its strikeout and grey.
    QVariant brush;
    if (q.GetDisabled()) {
        QFont struck = lvQuestions_->font();
        struck.setStrikeOut(true);
        font = struck;
        brush = palette().brush(QPalette::Disabled, QPalette::Text);
    }
    for (int c = 0; c < 3; ++c) {
        row.setData(c, Qt::FontRole, font);
        row.setData(c, Qt::ForegroundRole, brush);
    }
    RecolorRow(row);
}

// Adds the row at the end of the list. The count is read before the row goes in: with four rows
// present the new one gets index 4 and shows 5. The question has to be attached before RefreshRow
// reads it.
QTreeWidgetItem* ToxTestEditorForm::AppendRow(TQuestion& question)
{
    auto* row = new QTreeWidgetItem;
    SetDataOf(*row, &question);
    RefreshRow(*row, lvQuestions_->topLevelItemCount());
    lvQuestions_->addTopLevelItem(row);
    return row;
}

// Rewrites the number column alone. Moving or deleting rows leaves the other cells correct, as
// they depend on the question and not on its place.
void ToxTestEditorForm::Renumber()
{
    for (int i = 0; i < lvQuestions_->topLevelItemCount(); ++i)
        lvQuestions_->topLevelItem(i)->setText(0, QString::number(i + 1));
}

// Rebuilds the list from the selected section; with no section it ends up empty. A negative
// keepRow asks for the last row.
void ToxTestEditorForm::FillList(int keepRow)
{
    ToxSection* section = SelectedSection();
    {
        // The block ends before the selection is set below, so clearing and refilling are silent
        // while the final selection is signalled as usual.
        const QSignalBlocker quiet(lvQuestions_);
        lvQuestions_->clear();
        std::vector<QTreeWidgetItem*> rows;
        if (section)
            for (int i = 0; i < section->GetQuestionCount(); ++i) {
                auto* row = new QTreeWidgetItem;
                SetDataOf(*row, &section->GetQuestions(i));
                RefreshRow(*row, i);
                rows.push_back(row);
            }
        lvQuestions_->addTopLevelItems(QList<QTreeWidgetItem*>(rows.begin(), rows.end()));
        RecolorRows();
    }
    const int count = lvQuestions_->topLevelItemCount();
    // With five rows, keepRow 7 gives row 4, keepRow 2 stays 2 and -1 gives 4. An empty list gives
    // -1, which clears the selection.
    const int row = count == 0 ? -1 : keepRow < 0 ? count - 1 : std::min(keepRow, count - 1);
    SelectOnly(row < 0 ? nullptr : lvQuestions_->topLevelItem(row));
    // The old editor is not replaced here. That is left to FlushSelectionChange, which stops this
    // timer again.
    tmSelectionChange_->Start();
    UpdateActions();
}

TQuestion* ToxTestEditorForm::RowQuestion(int row) const
{
    return DataOf<TQuestion>(lvQuestions_->topLevelItem(row));
}

// Qt does not promise the rows in list order, so they are sorted. MoveQuestions needs this: it
// takes front() as the topmost selected row and back() as the lowest.
std::vector<int> ToxTestEditorForm::SelectedRows() const
{
    std::vector<int> rows;
    const QModelIndexList indexes = lvQuestions_->selectionModel()->selectedRows();
    rows.reserve(static_cast<size_t>(indexes.size()));
    for (const QModelIndex& index : indexes)
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Follows the list order, whatever order the rows were selected in.
std::vector<TQuestion*> ToxTestEditorForm::SelectedQuestions() const
{
    std::vector<TQuestion*> list;
    for (int row : SelectedRows())
        list.push_back(RowQuestion(row));
    return list;
}

void ToxTestEditorForm::SelectOnly(QTreeWidgetItem* row)
{
    if (!row) {
        // Only the selection goes; the current item stays where it was.
        lvQuestions_->clearSelection();
        return;
    }
    lvQuestions_->setCurrentItem(row);  // selects it alone and anchors a Shift range there
    row->setSelected(true);
    lvQuestions_->scrollToItem(row);
}

void ToxTestEditorForm::SelectRows(const std::vector<int>& rows)
{
    if (rows.empty()) {
        lvQuestions_->clearSelection();
        return;
    }
    // The current item is set first because doing so changes the selection. The full selection is
    // then laid over it; the other way round, only the first row would stay selected.
    lvQuestions_->setCurrentItem(lvQuestions_->topLevelItem(rows.front()));
    QItemSelection selection;
    for (int r : rows)
        selection.select(lvQuestions_->model()->index(r, 0),
                         lvQuestions_->model()->index(r, lvQuestions_->columnCount() - 1));
    lvQuestions_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

// ---- the question's editor

void ToxTestEditorForm::SelectionTick()
{
    // Extending a selection with the mouse opens no editors on the way.
    if (LeftButtonDown() || RightButtonDown())
        return;
    FlushSelectionChange();
}

// Brings the editor in line with the selection at once, for callers that cannot wait for the
// timer. Only a single selected question gets an editor; with none or several the area is left
// empty.
void ToxTestEditorForm::FlushSelectionChange()
{
    tmSelectionChange_->Stop();
    const std::vector<TQuestion*> selected = SelectedQuestions();
    FollowSelectedQuestion();
    // The question is already on show, so its form is kept and not rebuilt under the user.
    if (selected.size() == 1 && ShownQuestion() == selected.front())
        return;
    CloseEditor();
    if (selected.size() == 1)
        OpenEditor(*selected.front());
}

// Empties both tabs, not just the current one, so neither goes on showing a question that is about
// to be removed or replaced.
void ToxTestEditorForm::CloseEditor()
{
    const QSignalBlocker quiet(tbcQuestion_);
    host_->SetQuestion(nullptr);
    preview_->Close();
}

// Fills only the current tab and closes nothing itself: each caller runs CloseEditor first.
void ToxTestEditorForm::OpenEditor(TQuestion& question)
{
    if (PreviewTabCurrent())
        preview_->Open(question);
    else
        host_->SetQuestion(&question, [this](TQuestionEditorForm& e) { EditorChanged(e); });
}

bool ToxTestEditorForm::PreviewTabCurrent() const
{
    return tbcQuestion_->currentWidget() == preview_;
}

// Asks only the current tab, the one OpenEditor fills.
TQuestion* ToxTestEditorForm::ShownQuestion() const
{
    return PreviewTabCurrent() ? preview_->Question() : host_->Question();
}

QWidget* ToxTestEditorForm::ShownForm() const
{
    return PreviewTabCurrent() ? static_cast<QWidget*>(preview_->Form())
                               : static_cast<QWidget*>(host_->Form());
}

void ToxTestEditorForm::QuestionTabChanged()
{
    // Each tab shows its own form of the selected question; the other one goes.
    UpdateActions();
    CloseEditor();
    const std::vector<TQuestion*> selected = SelectedQuestions();
    if (selected.size() != 1)
        return;
    OpenEditor(*selected.front());
    // Only the preview takes the focus. Switching to the editor's tab leaves the focus where it
    // is.
    if (PreviewTabCurrent() && preview_->Form())
        preview_->Form()->setFocus();
}

// Called by the host when its editor reports a change. The selection may have moved on while the
// old editor is still open, so the text cell is updated only if the single selected row is the
// edited question.
void ToxTestEditorForm::EditorChanged(TQuestionEditorForm& editor)
{
    const std::vector<int> rows = SelectedRows();
    if (rows.size() == 1 && RowQuestion(rows.front()) == &editor.Question())
        lvQuestions_->topLevelItem(rows.front())
            ->setText(1, QString::fromStdString(QuestionRowText(editor.Question())));
}

void ToxTestEditorForm::SelectQuestion(TQuestion& question)
{
    ToxSection* section = question.GetSection();
    OX_ASSERT(section != nullptr);
    // The section comes first, since the list holds rows only for the selected section. The row is
    // then found by the question's address.
    SelectSection(*section);
    for (int r = 0; r < lvQuestions_->topLevelItemCount(); ++r)
        if (RowQuestion(r) == &question) {
            SelectOnly(lvQuestions_->topLevelItem(r));
            // Flushing here means the question's editor is open on return, without waiting for the
            // timer.
            FlushSelectionChange();
            return;
        }
    OX_ASSERT(!"a row for the question");
}

// ---- operations

void ToxTestEditorForm::AddQuestion()
{
    ToxSection* section = SelectedSection();
    OX_ASSERT(section != nullptr && newKind_ >= 0);
    const TQuestionKind& kind = kinds_[static_cast<size_t>(newKind_)];
    // Checked before anything is created or changed, so a kind without an editor leaves the test
    // as it was.
    if (!TQuestionEditorForm::EditorExists(*kind.Class))
        throw Exception(Format("Отсутствует редактор для объекта \"%s\".", kind.Title.c_str()));
    std::unique_ptr<TQuestion> question = TQuestion::CreateInstanceOf(kind.Name);
    question->Initialize();
    if (const int count = lvQuestions_->topLevelItemCount(); count > 0) {
        // The new question takes over the weight and labels of the last row: after a question
        // weighing 5 it starts at 5. In an empty section it keeps what Initialize gave it.
        const TQuestion& last = *RowQuestion(count - 1);
        question->SetPoints(last.GetPoints());
        question->SetLabels(last.GetLabelList());
    }
    {
        TModifyBlock block(Test());
        TQuestion& added = section->AddQuestion(std::move(question));
        // Selection signals are held back because this block selects the new row and opens its
        // editor itself.
        const QSignalBlocker quiet(lvQuestions_);
        // The selection is emptied before the tab is switched, so that QuestionTabChanged, should
        // it run, finds no old question to open.
        lvQuestions_->clearSelection();
        CloseEditor();
        tbcQuestion_->setCurrentIndex(0);
        // A fresh question is empty: no problem to list until the user moves on.
        SearchController().GetPages(0).Searcher->SetExcludedTag(added.GetTag());
        SelectOnly(AppendRow(added));
        // A tick still pending from an earlier selection has nothing left to do, as the right
        // editor is opened in the next step.
        tmSelectionChange_->Stop();
        OpenEditor(added);
    }
    // The editor's tab is current: typing goes into the new question's text.
    if (TQuestionEditorForm* editor = host_->Form())
        editor->FocusFirstField();
    RefreshNode(*NodeOf(*section));
    UpdateActions();
}

void ToxTestEditorForm::DeleteSelectedQuestions()
{
    ToxSection* section = SelectedSection();
    OX_ASSERT(section != nullptr);
    const std::vector<int> rows = SelectedRows();
    if (rows.empty())
        return;
    // Remembered only for a single row. With several selected it is -1, and RowAfterDelete then
    // selects nothing.
    const int single = rows.size() == 1 ? rows.front() : -1;
    {
        TModifyBlock block(Test());
        // Rows are only marked during the loop and leave the list afterwards. Removing them at
        // once would shift the indexes still waiting in rows.
        std::vector<bool> gone(static_cast<size_t>(lvQuestions_->topLevelItemCount()), false);
        for (int r : rows) {
            TQuestion* q = RowQuestion(r);
            OX_ASSERT(q != nullptr);
            // The editor has to let go of the question before the section removes it.
            if (ShownQuestion() == q)
                CloseEditor();
            section->RemoveQuestion(*q);  // nothing for a question moved elsewhere meanwhile
            gone[static_cast<size_t>(r)] = true;
        }
        std::vector<QTreeWidgetItem*> kept;
        std::vector<QTreeWidgetItem*> dropped;
        for (int r = 0; r < static_cast<int>(gone.size()); ++r)
            (gone[static_cast<size_t>(r)] ? dropped : kept)
                .push_back(lvQuestions_->topLevelItem(r));
        ResetRows(*lvQuestions_, kept, std::vector<bool>(kept.size(), false));
        // ResetRows has detached these rows, so the list no longer owns them and they are deleted
        // here.
        for (QTreeWidgetItem* row : dropped)
            delete row;
        Renumber();
    }
    RefreshNode(*NodeOf(*section));
    const int next = RowAfterDelete(single, lvQuestions_->topLevelItemCount());
    if (next >= 0) {
        SelectOnly(lvQuestions_->topLevelItem(next));
        FlushSelectionChange();
    }
    UpdateActions();
}

// Moves every selected row one step, gaps included: rows 2 and 4 go up to 1 and 3. If the leading
// row is already at the edge nothing moves, so rows 0 and 3 both stay put on a move up.
void ToxTestEditorForm::MoveQuestions(bool up)
{
    ToxSection* section = SelectedSection();
    OX_ASSERT(section != nullptr);
    const std::vector<int> rows = SelectedRows();
    const int count = lvQuestions_->topLevelItemCount();
    if (rows.empty() || (up ? rows.front() == 0 : rows.back() == count - 1))
        return;
    std::vector<QTreeWidgetItem*> order;
    for (int r = 0; r < count; ++r)
        order.push_back(lvQuestions_->topLevelItem(r));
    std::vector<bool> selected(static_cast<size_t>(count), false);
    {
        TModifyBlock block(Test());
        // Applies the same swap to the planned row order and to the section, which keeps row r and
        // question r together. The list itself is rebuilt once, after the last step.
        auto step = [&](int r) {
            const int to = up ? r - 1 : r + 1;
            std::swap(order[static_cast<size_t>(r)], order[static_cast<size_t>(to)]);
            selected[static_cast<size_t>(to)] = true;
            section->MoveQuestion(r, to);
        };
        // The leading row must go first. Moving rows 1 and 2 down starts with 2 to 3, then 1 to 2.
        // In the other order the question from row 1 would land on row 2 and be carried on to 3 by
        // the second step.
        if (up)
            for (int r : rows)
                step(r);
        else
            for (auto it = rows.rbegin(); it != rows.rend(); ++it)
                step(*it);
        ResetRows(*lvQuestions_, order, selected);
        Renumber();
    }
    // The leading row at its new place becomes current and is scrolled into view. NoUpdate keeps
    // the selection ResetRows has just made.
    const int current = up ? rows.front() - 1 : rows.back() + 1;
    lvQuestions_->selectionModel()->setCurrentIndex(lvQuestions_->model()->index(current, 0),
                                                    QItemSelectionModel::NoUpdate);
    lvQuestions_->scrollToItem(lvQuestions_->topLevelItem(current));
    UpdateActions();
}

void ToxTestEditorForm::EditWeight()
{
    const std::vector<int> rows = SelectedRows();
    if (rows.empty())
        return;
    tbcQuestion_->setCurrentIndex(0);
    const std::optional<int> common = CommonWeight(SelectedQuestions());
    // The input starts with the weight the questions share, or blank when their weights differ.
    std::string value = common ? std::to_string(*common) : std::string();
    // The length limit comes from the highest weight: a maximum of 100 would allow three digits.
    const int digits = static_cast<int>(std::to_string(TQuestion::GetMaxPoints()).size());
    if (!TInputStringForm::OpenModal("Задать вес", "Вес вопроса:", value, digits, IsValidWeightText,
                                     {}, this))
        return;
    // IsValidWeightText trims before it parses, so blanks around the number can get this far and
    // are cut here too.
    const int32_t weight = TQuestion::StrToPoints(TrimSpaces(value));
    TModifyBlock block(Test());
    for (int r : rows) {
        RowQuestion(r)->SetPoints(weight);
        lvQuestions_->topLevelItem(r)->setText(2, QString::number(weight));
    }
}

void ToxTestEditorForm::SetQuestionsDisabled(bool disabled)
{
    {
        TModifyBlock block(Test());
        for (int r : SelectedRows()) {
            RowQuestion(r)->SetDisabled(disabled);
            // The whole row is redrawn, since the strikeout and the grey cover every column.
            RefreshRow(*lvQuestions_->topLevelItem(r), r);
        }
    }
    UpdateActions();
}

void ToxTestEditorForm::EditLabels()
{
    const std::vector<TQuestion*> selected = SelectedQuestions();
    if (selected.empty())
        return;
    const TCommonLabels common = ComputeCommonLabels(selected);
    // The list goes in holding the shared labels and comes back edited. The last argument tells
    // the form whether all the questions have the same labels. No choice returned means nothing is
    // changed.
    std::vector<std::string> labels = common.Labels;
    const std::optional<TLabelEditChoice> choice =
        TLabelEditorForm::Execute(this, labels, !common.Mixed);
    if (!choice)
        return;
    {
        TModifyBlock block(Test());
        ApplyLabels(selected, labels, *choice);
    }
    UpdateStatus();
}

void ToxTestEditorForm::ShowQuestionProperties()
{
    const std::vector<TQuestion*> selected = SelectedQuestions();
    if (selected.size() == 1)
        TQuestionPropertiesForm::Execute(this, *selected.front(), Test());
}

void ToxTestEditorForm::EditQuestionModifiers()
{
    const std::vector<int> rows = SelectedRows();
    if (rows.size() != 1)
        return;
    tbcQuestion_->setCurrentIndex(0);
    TQuestion& question = *RowQuestion(rows.front());
    EditModifiers(question.GetModifiers(), &question, "Модификаторы вопроса");
    // Refreshed whatever happened in the form, because EditModifiers returns no result and the
    // mark on the icon depends on the modifier count.
    RefreshRow(*lvQuestions_->topLevelItem(rows.front()), rows.front());
}

void ToxTestEditorForm::EditModifiers(ToxModifierList& list, TQuestion* context,
                                      const std::string& caption)
{
    TModifierListEditorForm::OpenModal(list, true, caption, QIcon(), context);
}

// ---- dragging questions

std::shared_ptr<TQuestionDragObject> ToxTestEditorForm::CreateQuestionDrag()
{
    std::vector<TQuestion*> questions = SelectedQuestions();
    if (questions.empty())
        return nullptr;
    return std::make_shared<TQuestionDragObject>(std::move(questions), this);
}

bool ToxTestEditorForm::AcceptsQuestionDrag(const TQuestionDragObject& drag) const
{
    return drag.Count() > 0 && Obj() != nullptr;
}

// Only prepares the drop: FinishDrop carries it out once a menu item is chosen. A null target
// means the question list, that is, the selected section.
void ToxTestEditorForm::DropQuestions(std::shared_ptr<TQuestionDragObject> drag, ToxSection* target,
                                      const QPoint& globalPos)
{
    OX_ASSERT(drag != nullptr && drag->Count() > 0);
    const ToxSection* into = target ? target : SelectedSection();
    if (!into)
        return;
    // Moving is offered only into another section. Checking the first question is enough for a
    // drag made by CreateQuestionDrag, whose questions all come from one section's list.
    miDragMove_->setVisible(drag->Questions(0).GetSection() != into);
    // popup() returns at once, so the drop has to be kept in a member. The target is stored as
    // given, null included, because FinishDrop treats a drop on the list differently from one on a
    // node.
    pending_ = {std::move(drag), target};
    if (target)
        NodeOf(*target)->setData(0, Qt::BackgroundRole, palette().brush(QPalette::Highlight));
    pmCopyMove_->popup(globalPos);
}

void ToxTestEditorForm::FinishDrop(bool move)
{
    // Emptied as it is read, so one drop cannot be carried out twice.
    const TPendingDrop drop = std::exchange(pending_, {});
    // The questions are the source window's: gone with it.
    if (!drop.Drag || !drop.Drag->SourceForm())
        return;
    if (drop.Target)
        NodeOf(*drop.Target)->setData(0, Qt::BackgroundRole, QVariant());
    ToxSection* target = drop.Target ? drop.Target : SelectedSection();
    OX_ASSERT(target != nullptr);
    // Rows are appended only when the target is the section on display; otherwise the visible list
    // stays as it is.
    const bool intoList = target == SelectedSection();
    ToxTest& test = Test();
    std::vector<QTreeWidgetItem*> added;
    {
        TModifyBlock block(test);
        if (intoList)
            lvQuestions_->clearSelection();
        for (TQuestion* q : drop.Drag->QuestionList()) {
            TQuestion* put = nullptr;
            // Within one test a move onto a node keeps the question and its code.
            if (move && drop.Target && q->GetRootSection() == &test.GetSection()) {
                TTagAllocationSuspender keepTags(test);
                put = &target->AddQuestion(q->GetSection()->ExtractQuestion(*q));
            } else {
                // Copies, moves from another test and moves onto the list all insert a clone. The
                // original is not taken out here.
                put = &target->AddQuestion(q->Clone());
            }
            if (intoList)
                added.push_back(AppendRow(*put));
        }
    }
    if (!added.empty()) {
        const QSignalBlocker quiet(lvQuestions_);
        // The first dropped row becomes current before the rest are selected, as setting the
        // current item changes the selection. Signals are blocked meanwhile, so the timer is
        // started by hand below.
        lvQuestions_->setCurrentItem(added.front());
        for (QTreeWidgetItem* row : added)
            row->setSelected(true);
        lvQuestions_->scrollToItem(added.front());
        lvQuestions_->setFocus();
    }
    RefreshNode(*NodeOf(*target));
    // After a move by cloning, the originals are still in their section. The flag on the drag
    // object records that a move was asked for.
    drop.Drag->MoveRequested = move;
    tmSelectionChange_->Start();
    UpdateActions();
}

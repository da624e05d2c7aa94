/*
 * Editor form for a question that binds items of a left column to items of a right one, with rows
 * where one side has no partner. Items with the same index share a row, and TBindEditing decides
 * which cells of a row have a frame. The form keeps frames_, a left and right pointer for each
 * row, in step with the rows of sbxItems_; a change to one must be made to the other. The add,
 * delete and move commands change the question, then either patch the rows concerned or rebuild
 * the list, and choose the cell to focus.
 */
#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <utility>

#include "mod/oxelBase/BindQuestion.h"
#include "mod/oxelBase/QuestionMarkers.h"
#include "mod/oxelBaseEditors/EditorRows.h"
#include "mod/oxelBaseEditors/ListOptionsForms.h"
#include "mod/oxelBaseEditors/ListQuestionEditors.h"
#include "mod/paperUi/PaperEditorFrame.h"
#include "tech/core/Exceptions.h"
#include "tech/ui/CommandIcons.h"

OX_REGISTER_QUESTION_EDITOR(TBindQuestionEditorForm);

namespace {

// The number is the row's, counted from 1 across pairs and extras alike: after 3 pairs the first
// extra item is row 3 and is named "Лишний элемент 4".
QString FrameName(const TBindEditing& editing, int row, bool left)
{
    const bool extra = editing.RowKind(row) == TBindEditing::TRowKind::ExtraRight;
    return QString::fromUtf8(left    ? "Левый элемент %1"
                             : extra ? "Лишний элемент %1"
                                     : "Правый элемент %1")
        .arg(row + 1);
}

}  // namespace

TBindQuestionEditorForm::TBindQuestionEditorForm(TQuestion& question)
    : TListQuestionEditorForm(question, "tbrBind")
{
    OX_ASSERT(dynamic_cast<TBindQuestion*>(&question) != nullptr);
    setObjectName("BindQuestionEditorForm");
    AddAction(
        "actAddPair", "Добавить пару элементов", "Добавить пару элементов (F5)",
        CommandIcon(TCommandIcon::Add), [this] { AddPair(); }, QKeySequence(Qt::Key_F5));
    AddAction(
        "actAddDistractor", "Добавить лишний элемент", "Добавить лишний элемент (F6)",
        CommandIcon(TCommandIcon::New), [this] { AddDistractor(); }, QKeySequence(Qt::Key_F6));
    AddEditCommands(
        "actDelete", "Удалить", "Переместить выше", "Переместить ниже", [this] { Delete(); },
        [this](bool up) { MoveItem(up); }, [this] { EditOptions(); });
    sbxItems_ = AddRowList("sbxItems", "Пары и лишние элементы");
    // Needs sbxItems_ to exist. No rows are built yet, so there is no focused cell and delete and
    // move start disabled.
    UpdateActions();
}

TBindQuestion& TBindQuestionEditorForm::BindQuestion() const
{
    return static_cast<TBindQuestion&>(Question());
}

void TBindQuestionEditorForm::Shown()
{
    Rebuild(std::nullopt);
}

// Both columns keep their places in a row without a partner: an empty cell holds the other.
void TBindQuestionEditorForm::AppendRow(int row)
{
    // The row's place in frames_ comes from push_back, so row must equal the size of frames_ on
    // entry.
    const TBindEditing editing(BindQuestion());
    TEditorRow& line = sbxItems_->AddRow();
    std::pair<TPaperEditorFrame*, TPaperEditorFrame*> frames{nullptr, nullptr};
    for (const bool left : {true, false}) {
        // Refers to the slot in the pair, which stays null when the cell gets no frame. The row's
        // own Frames() lists only frames that exist and cannot tell which side a lone one is on.
        TPaperEditorFrame*& frame = left ? frames.first : frames.second;
        if (editing.HasFrame({row, left})) {
            TContentPackage& column = left ? BindQuestion().GetLeft() : BindQuestion().GetRight();
            frame = &WithItemCommands(
                line.AddPaperFrame(column.GetItems(row).Content(), FrameName(editing, row, left)));
        } else {
            auto* empty = new QWidget(&line);  // holds the column's width
            // Stretch 1 matches what AddPaperFrame gives a frame, so both columns share the width
            // evenly.
            line.Content().addWidget(empty, 1);
        }
    }
    frames_.push_back(frames);
}

void TBindQuestionEditorForm::Rebuild(std::optional<TBindCell> focus)
{
    sbxItems_->setUpdatesEnabled(false);
    sbxItems_->Clear();
    // The rows own the frames, so these pointers are dead once Clear has deleted the rows.
    frames_.clear();
    const int rows = TBindEditing(BindQuestion()).RowCount();
    for (int row = 0; row < rows; ++row)
        AppendRow(row);
    sbxItems_->setUpdatesEnabled(true);
    if (focus)
        if (TPaperEditorFrame* frame = Frame(*focus))
            FocusFrame(*frame);
    UpdateActions();
}

// Null for a row out of range and also for the side of a row that has no frame.
TPaperEditorFrame* TBindQuestionEditorForm::Frame(const TBindCell& cell) const
{
    if (cell.Row < 0 || cell.Row >= static_cast<int>(frames_.size()))
        return nullptr;
    const auto& row = frames_[static_cast<size_t>(cell.Row)];
    return cell.Left ? row.first : row.second;
}

std::optional<TBindCell> TBindQuestionEditorForm::FocusedCell() const
{
    const int row = FocusedFrameRow(*sbxItems_);
    if (row < 0 || row >= static_cast<int>(frames_.size()))
        return std::nullopt;
    TPaperEditorFrame* left = frames_[static_cast<size_t>(row)].first;
    // In a row without a left frame this is false, which makes the cell the right one.
    const bool inLeft = left && left->isAncestorOf(QApplication::focusWidget());
    return TBindCell{row, inLeft};
}

void TBindQuestionEditorForm::UpdateActions()
{
    const TBindEditing editing(BindQuestion());
    const std::optional<TBindCell> cell = FocusedCell();
    Enable("actAddPair", editing.CanAdd());
    Enable("actAddDistractor", editing.CanAdd());
    Enable("actDelete", cell.has_value());
    Enable("actMoveUp", cell && editing.CanMove(cell->Row, true));
    Enable("actMoveDown", cell && editing.CanMove(cell->Row, false));
    ShowOptionsState(editing.OptionsSet());
}

void TBindQuestionEditorForm::AddPair()
{
    TBindEditing editing(BindQuestion());
    // Must be computed before AddPair changes the counts. Rows beyond the pairs have to stay below
    // the new pair: with 2 pairs and 1 extra, 3 > 2 leads to a rebuild, while with 2 pairs alone
    // the new row 2 is simply appended.
    const bool extras = editing.RowCount() > editing.PairCount();
    const TBindCell added = editing.AddPair();
    if (extras) {
        Rebuild(added);
        return;
    }
    AppendRow(added.Row);
    FocusFrame(*Frame(added));
}

void TBindQuestionEditorForm::AddDistractor()
{
    const TBindCell added = TBindEditing(BindQuestion()).AddDistractor();
    // With 2 rows on screen, an added row 2 is new and can be appended; a smaller number means the
    // row already exists and has to gain a frame.
    if (added.Row < static_cast<int>(frames_.size())) {
        Rebuild(added);  // a row of a left item without a partner took the place
        return;
    }
    AppendRow(added.Row);
    FocusFrame(*Frame(added));
}

// A pair, an extra item or an unpaired left item is one row: delete and move change only the
// rows concerned, since building a frame is the costly part.
void TBindQuestionEditorForm::Delete()
{
    // A copy taken while the focus is still in the row, because RemoveRow moves the focus away.
    const std::optional<TBindCell> cell = FocusedCell();
    if (!cell)
        return;
    sbxItems_->RemoveRow(cell->Row);  // before its items go
    frames_.erase(frames_.begin() + cell->Row);
    AfterChange(TBindEditing(BindQuestion()).Delete(*cell));
}

void TBindQuestionEditorForm::MoveItem(bool up)
{
    const std::optional<TBindCell> cell = FocusedCell();
    if (!cell)
        return;
    // Whether the move is possible is decided beforehand by UpdateActions, which disables the
    // command when CanMove refuses the row.
    const TBindCell moved = TBindEditing(BindQuestion()).Move(*cell, up);
    sbxItems_->MoveRow(cell->Row, moved.Row);
    // Swapping matches MoveRow only because the two rows are neighbours. Over a distance of two,
    // MoveRow would turn A B C into B C A, but a swap would give C B A.
    std::swap(frames_[static_cast<size_t>(cell->Row)], frames_[static_cast<size_t>(moved.Row)]);
    AfterChange(moved);
}

// Renames the frames on both sides, since a row's number, and with it the name, changes when a row
// above goes or two rows trade places. Expects frames_ and the question to agree already.
void TBindQuestionEditorForm::AfterChange(std::optional<TBindCell> focus)
{
    const TBindEditing editing(BindQuestion());
    for (size_t row = 0; row < frames_.size(); ++row) {
        const int r = static_cast<int>(row);
        if (TPaperEditorFrame* left = frames_[row].first)
            left->Viewer()->setAccessibleName(FrameName(editing, r, true));
        if (TPaperEditorFrame* right = frames_[row].second)
            right->Viewer()->setAccessibleName(FrameName(editing, r, false));
    }
    if (focus)
        if (TPaperEditorFrame* frame = Frame(*focus))
            FocusFrame(*frame);
    UpdateActions();
}

void TBindQuestionEditorForm::EditOptions()
{
    TBindQuestionOptionsForm::Execute(BindQuestion(), TBindEditing::kRightLimit);
}

bool TBindQuestionEditorForm::ShowMarker(const TQuestionMarker& marker)
{
    if (TPaperQuestionEditorForm::ShowMarker(marker))
        return true;
    const auto* item = dynamic_cast<const TBindQuestionItemMarker*>(&marker);
    if (!item)
        return false;
    // The marker's side picks the column; a cell without a frame gives null, and the marker is
    // reported as not shown.
    TPaperEditorFrame* frame = Frame({item->GetItemIndex(), item->GetIsLeft()});
    if (!frame)
        return false;
    SelectMarked(*frame, *item);
    return true;
}

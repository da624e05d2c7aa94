/*
 * Editor form for a question whose items are grouped in categories: one flat list shows a frame
 * for each category title, followed by the frames of its items. A TArrangeSpot names a category
 * and an item, with item -1 for the title, and TArrangeEditing converts between spots and frame
 * numbers, so row n of the list must show frame n of the question. The add, delete and move
 * commands take the focused spot, change the question through TArrangeEditing, bring the rows into
 * the same order and then pass on the spot to focus.
 */
#include <QAction>
#include <QHBoxLayout>
#include <algorithm>

#include "mod/oxelBase/ArrangeQuestion.h"
#include "mod/oxelBase/QuestionMarkers.h"
#include "mod/oxelBaseEditors/EditorRows.h"
#include "mod/oxelBaseEditors/ListOptionsForms.h"
#include "mod/oxelBaseEditors/ListQuestionEditors.h"
#include "mod/paperUi/PaperEditorFrame.h"
#include "tech/core/Exceptions.h"
#include "tech/ui/CommandIcons.h"

OX_REGISTER_QUESTION_EDITOR(TArrangeQuestionEditorForm);

namespace {

// Items sit this much further right than their category's title.
constexpr int kItemIndent = 20;

// Spots count from 0 and names from 1: {1, -1} gives "Категория 2", {1, 0} gives "Категория 2,
// элемент 1". AppendFrame builds the same wording for new frames, so the two must agree.
QString FrameName(const TArrangeSpot& spot)
{
    return spot.Item < 0 ? QString::fromUtf8("Категория %1").arg(spot.Category + 1)
                         : QString::fromUtf8("Категория %1, элемент %2")
                               .arg(spot.Category + 1)
                               .arg(spot.Item + 1);
}

}  // namespace

TArrangeQuestionEditorForm::TArrangeQuestionEditorForm(TQuestion& question)
    : TListQuestionEditorForm(question, "tbrArrange")
{
    OX_ASSERT(dynamic_cast<TArrangeQuestion*>(&question) != nullptr);
    setObjectName("ArrangeQuestionEditorForm");
    AddAction(
        "actAddItem", "Добавить элемент в выбранную категорию",
        "Добавить элемент в выбранную категорию (F5)", CommandIcon(TCommandIcon::Add),
        [this] { AddItem(); }, QKeySequence(Qt::Key_F5));
    AddAction(
        "actAddCategory", "Добавить категорию", "Добавить категорию (F6)",
        CommandIcon(TCommandIcon::New), [this] { AddCategory(); }, QKeySequence(Qt::Key_F6));
    AddEditCommands(
        "actDelete", "Удалить", "Переместить выше", "Переместить ниже", [this] { Delete(); },
        [this](bool up) { MoveItem(up); }, [this] { EditOptions(); });
    sbxItems_ = AddRowList("sbxItems", "Категории и их элементы");
    // Comes after the list is made, since FocusedSpot reads sbxItems_.
    UpdateActions();
}

TArrangeQuestion& TArrangeQuestionEditorForm::ArrangeQuestion() const
{
    // The constructor's assertion on the question's type is what makes this static cast valid.
    return static_cast<TArrangeQuestion&>(Question());
}

void TArrangeQuestionEditorForm::Shown()
{
    Rebuild(std::nullopt);
}

// Adds the row at the end of the list, so callers must pass spots in frame order or rows and frame
// numbers part ways.
void TArrangeQuestionEditorForm::AppendFrame(const TArrangeSpot& spot)
{
    TArrangeCategory& category = ArrangeQuestion().GetCategories(spot.Category);
    TEditorRow& row = sbxItems_->AddRow();
    if (spot.Item < 0) {
        TPaperEditorFrame& frame = WithItemCommands(row.AddPaperFrame(
            category.Title().Content(), QString::fromUtf8("Категория %1").arg(spot.Category + 1)));
        frame.Viewer()->SetColor(QColor(192, 192, 192));  // titles stand out from items
        return;
    }
    row.Content().addSpacing(kItemIndent);
    WithItemCommands(row.AddPaperFrame(
        category.Data().GetItems(spot.Item).Content(),
        QString::fromUtf8("Категория %1, элемент %2").arg(spot.Category + 1).arg(spot.Item + 1)));
}

void TArrangeQuestionEditorForm::Rebuild(std::optional<TArrangeSpot> focus)
{
    const TArrangeEditing editing(ArrangeQuestion());
    sbxItems_->setUpdatesEnabled(false);
    sbxItems_->Clear();
    for (int frame = 0; frame < editing.FrameCount(); ++frame)
        AppendFrame(*editing.SpotAt(frame));
    sbxItems_->setUpdatesEnabled(true);
    if (focus)
        if (TPaperEditorFrame* frame = Frame(*focus))
            FocusFrame(*frame);
    UpdateActions();
}

// Null when the question has no such spot or its row is not built yet. With two items in category
// 0, the rows are title, item, item, title, so {1, -1} is row 3 and {1, 0} is row 4.
TPaperEditorFrame* TArrangeQuestionEditorForm::Frame(const TArrangeSpot& spot) const
{
    const TArrangeEditing editing(ArrangeQuestion());
    // The category is checked first because the item check reads that category's item count.
    if (spot.Category < 0 || spot.Category >= ArrangeQuestion().GetCategoryCount() ||
        spot.Item < -1 ||
        spot.Item >= ArrangeQuestion().GetCategories(spot.Category).Data().GetCount())
        return nullptr;
    const int row = editing.FrameIndex(spot);
    return row < sbxItems_->RowCount() ? sbxItems_->Row(row).Frames()[0] : nullptr;
}

std::optional<TArrangeSpot> TArrangeQuestionEditorForm::FocusedSpot() const
{
    return TArrangeEditing(ArrangeQuestion()).SpotAt(FocusedFrameRow(*sbxItems_));
}

void TArrangeQuestionEditorForm::UpdateActions()
{
    const TArrangeEditing editing(ArrangeQuestion());
    const std::optional<TArrangeSpot> spot = FocusedSpot();
    // A new item goes to the focused category, so it needs a spot; a new category needs only room
    // for one.
    Enable("actAddItem", spot && editing.CanAddItem());
    Enable("actAddCategory", editing.CanAddCategory());
    Enable("actDelete", spot.has_value());
    Enable("actMoveUp", spot && editing.CanMove(*spot, true));
    Enable("actMoveDown", spot && editing.CanMove(*spot, false));
    ShowOptionsState(editing.OptionsSet());
}

void TArrangeQuestionEditorForm::AddItem()
{
    const std::optional<TArrangeSpot> spot = FocusedSpot();
    if (!spot)
        return;
    const TArrangeSpot added = TArrangeEditing(ArrangeQuestion()).AddItem(spot->Category);
    // Rows can only be added at the end of the list. An item in any category but the last belongs
    // above the next title, so the list is built anew.
    if (added.Category + 1 < ArrangeQuestion().GetCategoryCount()) {
        Rebuild(added);
        return;
    }
    AppendFrame(added);
    // Frame finds the spot only once AppendFrame has made its row; before that it would return
    // null here.
    FocusFrame(*Frame(added));
}

void TArrangeQuestionEditorForm::AddCategory()
{
    const TArrangeSpot added = TArrangeEditing(ArrangeQuestion()).AddCategory();
    AppendFrame(added);
    FocusFrame(*Frame(added));
}

// Delete and move change only the rows concerned: building a frame is the costly part.
void TArrangeQuestionEditorForm::Delete()
{
    // Read before any row goes: RemoveRow takes the focus out of the row it deletes, and the spot
    // could not be found afterwards.
    const std::optional<TArrangeSpot> spot = FocusedSpot();
    if (!spot)
        return;
    TArrangeEditing editing(ArrangeQuestion());
    const int first = editing.FrameIndex(*spot);
    // Deleting a title takes its items along: a category with 2 items covers 3 rows. Both numbers
    // are taken while the question still holds the category.
    const int count =
        spot->Item < 0 ? 1 + ArrangeQuestion().GetCategories(spot->Category).Data().GetCount() : 1;
    // Going from the bottom up keeps first + i right for the rows still to be removed.
    for (int i = count - 1; i >= 0; --i)  // before their items go
        sbxItems_->RemoveRow(first + i);
    AfterChange(editing.Delete(*spot));
}

void TArrangeQuestionEditorForm::MoveItem(bool up)
{
    // The ends of the list are not tested here; UpdateActions disables a move that CanMove
    // refuses.
    const std::optional<TArrangeSpot> spot = FocusedSpot();
    if (!spot)
        return;
    TArrangeEditing editing(ArrangeQuestion());
    const int from = editing.FrameIndex(*spot);
    if (spot->Item >= 0) {
        // Within its category or over its edge, an item only passes one frame: a neighbour
        // item or the title of the category it enters.
        const TArrangeSpot moved = editing.Move(*spot, up);
        sbxItems_->MoveRow(from, up ? from - 1 : from + 1);
        AfterChange(moved);
        return;
    }
    // A title brings its items: the neighbouring category's frames go to the other side.
    const int other = up ? spot->Category - 1 : spot->Category + 1;
    const int upper = std::min(spot->Category, other);
    // The block sizes must be read before Move, which changes the order of the categories they are
    // read from.
    const int start = editing.FrameIndex({upper, -1});
    const int upperFrames = 1 + ArrangeQuestion().GetCategories(upper).Data().GetCount();
    const int lowerFrames = 1 + ArrangeQuestion().GetCategories(upper + 1).Data().GetCount();
    const TArrangeSpot moved = editing.Move(*spot, up);
    // Lifts the lower block over the upper one, row by row. With start 0, 3 upper and 2 lower
    // frames, the moves are 3 to 0 and 4 to 1: each lifted row pushes the upper block down by one,
    // so the next lower row is still at start + upperFrames + k.
    for (int k = 0; k < lowerFrames; ++k)
        sbxItems_->MoveRow(start + upperFrames + k, start + k);
    AfterChange(moved);
}

// Runs when the question and the rows both have the new order. Names carry positions, so rows that
// merely shifted need new ones too; a row without a spot in the question would break the
// dereference below.
void TArrangeQuestionEditorForm::AfterChange(std::optional<TArrangeSpot> focus)
{
    const TArrangeEditing editing(ArrangeQuestion());
    for (int row = 0; row < sbxItems_->RowCount(); ++row) {
        sbxItems_->Row(row).Frames()[0]->Viewer()->setAccessibleName(
            FrameName(*editing.SpotAt(row)));
    }
    if (focus)
        if (TPaperEditorFrame* frame = Frame(*focus))
            FocusFrame(*frame);
    UpdateActions();
}

void TArrangeQuestionEditorForm::EditOptions()
{
    TArrangeQuestionOptionsForm::Execute(ArrangeQuestion(), TArrangeEditing::kItemLimit);
}

bool TArrangeQuestionEditorForm::ShowMarker(const TQuestionMarker& marker)
{
    if (TPaperQuestionEditorForm::ShowMarker(marker))
        return true;
    const auto* item = dynamic_cast<const TArrangeQuestionItemMarker*>(&marker);
    if (!item)
        return false;
    // Frame checks the marker's indexes, so one that points at a spot the question does not have
    // gives false instead of a selection.
    TPaperEditorFrame* frame = Frame({item->GetCategoryIndex(), item->GetItemIndex()});
    if (!frame)
        return false;
    SelectMarked(*frame, *item);
    return true;
}

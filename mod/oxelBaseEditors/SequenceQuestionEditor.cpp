/*
 * Edits the two item lists of a sequence question, the right order and the surplus items, each on
 * its own tab as a column of paper frames. TSequenceEditing and its lists change the question and
 * decide what is allowed, while this form repeats each change in the rows, so row i must always
 * stand for item i. Adding, deleting and moving act on the current tab, the last two on the row
 * whose frame has the focus. Rebuild refills a whole list; the other commands touch only the rows
 * they concern.
 */
#include <QAction>
#include <QApplication>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "mod/oxelBase/QuestionMarkers.h"
#include "mod/oxelBase/SequenceQuestion.h"
#include "mod/oxelBaseEditors/EditorRows.h"
#include "mod/oxelBaseEditors/ListOptionsForms.h"
#include "mod/oxelBaseEditors/ListQuestionEditors.h"
#include "mod/paperUi/PaperEditorFrame.h"
#include "tech/core/Exceptions.h"
#include "tech/ui/CommandIcons.h"
#include "tech/ui/ReadableColour.h"

OX_REGISTER_QUESTION_EDITOR(TSequenceQuestionEditorForm);

namespace {

const char kItemName[] = "Элемент %1";

}  // namespace

// Sets up the commands and two empty lists; the rows are filled in Shown. The assertion states the
// precondition for the unchecked cast in SequenceQuestion().
TSequenceQuestionEditorForm::TSequenceQuestionEditorForm(TQuestion& question)
    : TListQuestionEditorForm(question, "tbrSequence")
{
    OX_ASSERT(dynamic_cast<TSequenceQuestion*>(&question) != nullptr);
    setObjectName("SequenceQuestionEditorForm");
    AddAction(
        "actAddItem", "Добавить элемент", "Добавить элемент (F5)", CommandIcon(TCommandIcon::Add),
        [this] { AddItem(); }, QKeySequence(Qt::Key_F5));
    AddEditCommands(
        "actDeleteItem", "Удалить выбранный элемент", "Переместить выбранный элемент выше",
        "Переместить выбранный элемент ниже", [this] { DeleteItem(); },
        [this](bool up) { MoveItem(up); }, [this] { EditOptions(); });

    auto* pnlItems = new QWidget(this);
    pnlItems->setObjectName("pnlItems");
    auto* items = new QVBoxLayout(pnlItems);
    items->setContentsMargins(0, 0, 0, 0);
    pgcItems_ = new QTabWidget(pnlItems);
    pgcItems_->setObjectName("pgcItems");
    pgcItems_->setTabPosition(QTabWidget::South);
    // Deleting and moving apply to the frame that has the focus, so neither the tab widget nor its
    // bar accepts it.
    pgcItems_->setFocusPolicy(Qt::NoFocus);
    pgcItems_->tabBar()->setFocusPolicy(Qt::NoFocus);
    sbxSequence_ = new TEditorRowList(pgcItems_);
    sbxSequence_->setObjectName("sbxSequence");
    sbxSequence_->setAccessibleName(QString::fromUtf8("Верная последовательность"));
    sbxTrash_ = new TEditorRowList(pgcItems_);
    sbxTrash_->setObjectName("sbxTrash");
    sbxTrash_->setAccessibleName(QString::fromUtf8("Лишние элементы"));
    // The order is fixed: SequenceTabActive, UpdateTabs and ShowMarker take index 0 for the
    // sequence and 1 for the surplus items.
    pgcItems_->addTab(sbxSequence_, QString::fromUtf8("Верная последовательность"));
    pgcItems_->addTab(sbxTrash_, QString::fromUtf8("Лишние элементы"));
    items->addWidget(pgcItems_);
    KindArea().addWidget(pnlItems, 1);
    // Connected after both tabs exist, because adding the first one already emits currentChanged.
    // The direct call below sets the initial state instead.
    connect(pgcItems_, &QTabWidget::currentChanged, this, [this] { UpdateActions(); });
    UpdateActions();
}

TSequenceQuestion& TSequenceQuestionEditorForm::SequenceQuestion() const
{
    return static_cast<TSequenceQuestion&>(Question());
}

bool TSequenceQuestionEditorForm::SequenceTabActive() const
{
    return pgcItems_->currentIndex() == 0;
}

// Made anew on each call for the tab current at that moment, so a caller that needs one list
// throughout should keep the result.
TItemListEditing TSequenceQuestionEditorForm::ActiveList() const
{
    return TSequenceEditing(SequenceQuestion()).List(SequenceTabActive());
}

void TSequenceQuestionEditorForm::Shown()
{
    Rebuild(true, -1);
    Rebuild(false, -1);
}

// Refills one list from the question. Painting is off meanwhile, so the rows do not appear one by
// one. focus is a row index; -1, or an index past the end, leaves the focus alone.
void TSequenceQuestionEditorForm::Rebuild(bool isSequence, int focus)
{
    TEditorRowList& rows = Rows(isSequence);
    rows.setUpdatesEnabled(false);
    FillRows(rows, isSequence ? SequenceQuestion().GetSequence() : SequenceQuestion().GetTrash(),
             QString::fromUtf8(kItemName));
    rows.setUpdatesEnabled(true);
    if (focus >= 0 && focus < rows.RowCount())
        FocusFrame(*rows.Row(focus).Frames()[0]);
    UpdateTabs();
    UpdateActions();
}

// An empty list's tab reads grey, so the author sees where nothing was entered yet.
void TSequenceQuestionEditorForm::UpdateTabs()
{
    const TSequenceEditing editing(SequenceQuestion());
    for (const bool isSequence : {true, false}) {
        const bool empty = editing.List(isSequence).Count() == 0;
        QTabBar* tabs = pgcItems_->tabBar();
        // An invalid QColor resets the tab to its normal text colour, so the grey disappears with
        // the first item.
        tabs->setTabTextColor(
            isSequence ? 0 : 1,
            empty ? ReadableColour(QColor(128, 128, 128), tabs->palette().color(QPalette::Window))
                  : QColor());
    }
}

void TSequenceQuestionEditorForm::UpdateActions()
{
    const TItemListEditing list = ActiveList();
    // The row is negative when no frame of the current list has the focus, which disables
    // deletion.
    const int row = FocusedFrameRow(Rows(SequenceTabActive()));
    Enable("actAddItem", list.CanAdd());
    Enable("actDeleteItem", row >= 0);
    Enable("actMoveUp", list.CanMoveUp(row));
    Enable("actMoveDown", list.CanMoveDown(row));
    ShowOptionsState(TSequenceEditing(SequenceQuestion()).OptionsSet());
}

// The item is created in the question first, because the new frame is built on that item's
// content. Captions count from one, so index 0 reads "Элемент 1".
void TSequenceQuestionEditorForm::AddItem()
{
    TItemListEditing list = ActiveList();
    const int index = list.Add();
    TEditorRowList& rows = Rows(SequenceTabActive());
    TContentPackage& items =
        SequenceTabActive() ? SequenceQuestion().GetSequence() : SequenceQuestion().GetTrash();
    TPaperEditorFrame& frame = WithItemCommands(rows.AddRow().AddPaperFrame(
        items.GetItems(index).Content(), QString::fromUtf8(kItemName).arg(index + 1)));
    FocusFrame(frame);
    UpdateTabs();
}

// Delete and move change only the rows concerned: building a frame is the costly part.
void TSequenceQuestionEditorForm::DeleteItem()
{
    const bool isSequence = SequenceTabActive();
    TEditorRowList& rows = Rows(isSequence);
    const int row = FocusedFrameRow(rows);
    if (row < 0)
        return;
    TItemListEditing list = ActiveList();
    rows.RemoveRow(row);  // before its item goes
    // Delete returns the row to focus next. After the last item is gone no row matches it, and
    // AfterChange sets no focus.
    AfterChange(isSequence, list.Delete(row));
}

// Relies on UpdateActions having enabled the command only for a row that can move that way; there
// is no check here. Move returns the item's new index, and the row follows to the same place.
void TSequenceQuestionEditorForm::MoveItem(bool up)
{
    const bool isSequence = SequenceTabActive();
    TEditorRowList& rows = Rows(isSequence);
    const int row = FocusedFrameRow(rows);
    TItemListEditing list = ActiveList();
    const int to = list.Move(row, up);
    rows.MoveRow(row, to);
    AfterChange(isSequence, to);
}

// Renumbers the accessible names, since the rows keep their frames when they shift. After deleting
// the second of three items, the former "Элемент 3" stands at index 1 and becomes "Элемент 2".
void TSequenceQuestionEditorForm::AfterChange(bool isSequence, int focus)
{
    TEditorRowList& rows = Rows(isSequence);
    for (int i = 0; i < rows.RowCount(); ++i)
        rows.Row(i).Frames()[0]->Viewer()->setAccessibleName(
            QString::fromUtf8(kItemName).arg(i + 1));
    if (focus >= 0 && focus < rows.RowCount())
        FocusFrame(*rows.Row(focus).Frames()[0]);
    UpdateTabs();
    UpdateActions();
}

void TSequenceQuestionEditorForm::EditOptions()
{
    TSequenceQuestionOptionsForm::Execute(SequenceQuestion(), TSequenceEditing::kListLimit);
}

// The base class gets the marker first; only a sequence item marker is handled here. The result is
// false for other kinds and for an index with no row, and then the tab does not change.
bool TSequenceQuestionEditorForm::ShowMarker(const TQuestionMarker& marker)
{
    if (TPaperQuestionEditorForm::ShowMarker(marker))
        return true;
    const auto* item = dynamic_cast<const TSequenceQuestionItemMarker*>(&marker);
    if (!item)
        return false;
    TEditorRowList& rows = Rows(item->GetIsSequence());
    if (item->GetItemIndex() < 0 || item->GetItemIndex() >= rows.RowCount())
        return false;
    // Switching first puts the marked frame on the visible page before it is selected.
    pgcItems_->setCurrentIndex(item->GetIsSequence() ? 0 : 1);
    SelectMarked(*rows.Row(item->GetItemIndex()).Frames()[0], *item);
    return true;
}

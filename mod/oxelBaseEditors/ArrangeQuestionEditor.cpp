#include <QAction>
#include <QHBoxLayout>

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
    AddAction("actDelete", "Удалить", "Удалить", CommandIcon(TCommandIcon::Delete),
              [this] { Delete(); });
    AddSeparator();
    AddAction("actMoveUp", "Переместить выше", "Переместить выше",
              CommandIcon(TCommandIcon::MoveUp), [this] { MoveItem(true); });
    AddAction("actMoveDown", "Переместить ниже", "Переместить ниже",
              CommandIcon(TCommandIcon::MoveDown), [this] { MoveItem(false); });
    AddSeparator();
    AddOptionsAction([this] { EditOptions(); });
    sbxItems_ = new TEditorRowList(this);
    sbxItems_->setObjectName("sbxItems");
    sbxItems_->setAccessibleName(QString::fromUtf8("Категории и их элементы"));
    KindArea().addWidget(sbxItems_, 1);
    UpdateActions();
}

TArrangeQuestion& TArrangeQuestionEditorForm::ArrangeQuestion() const
{
    return static_cast<TArrangeQuestion&>(Question());
}

void TArrangeQuestionEditorForm::Shown()
{
    Rebuild(std::nullopt);
}

void TArrangeQuestionEditorForm::AppendFrame(const TArrangeSpot& spot)
{
    TArrangeCategory& category = ArrangeQuestion().GetCategories(spot.Category);
    TEditorRow& row = sbxItems_->AddRow();
    if (spot.Item < 0) {
        TPaperEditorFrame& frame = row.AddPaperFrame(
            category.Title().Content(), QString::fromUtf8("Категория %1").arg(spot.Category + 1));
        frame.Viewer()->SetColor(QColor(192, 192, 192));  // titles stand out from items
        return;
    }
    row.Content().addSpacing(kItemIndent);
    row.AddPaperFrame(
        category.Data().GetItems(spot.Item).Content(),
        QString::fromUtf8("Категория %1, элемент %2").arg(spot.Category + 1).arg(spot.Item + 1));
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

TPaperEditorFrame* TArrangeQuestionEditorForm::Frame(const TArrangeSpot& spot) const
{
    const TArrangeEditing editing(ArrangeQuestion());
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
    if (added.Category + 1 < ArrangeQuestion().GetCategoryCount()) {
        Rebuild(added);
        return;
    }
    AppendFrame(added);
    FocusFrame(*Frame(added));
}

void TArrangeQuestionEditorForm::AddCategory()
{
    const TArrangeSpot added = TArrangeEditing(ArrangeQuestion()).AddCategory();
    AppendFrame(added);
    FocusFrame(*Frame(added));
}

void TArrangeQuestionEditorForm::Delete()
{
    const std::optional<TArrangeSpot> spot = FocusedSpot();
    if (!spot)
        return;
    sbxItems_->Clear();  // no frame may outlive its item
    Rebuild(TArrangeEditing(ArrangeQuestion()).Delete(*spot));
}

void TArrangeQuestionEditorForm::MoveItem(bool up)
{
    const std::optional<TArrangeSpot> spot = FocusedSpot();
    if (!spot)
        return;
    Rebuild(TArrangeEditing(ArrangeQuestion()).Move(*spot, up));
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
    TPaperEditorFrame* frame = Frame({item->GetCategoryIndex(), item->GetItemIndex()});
    if (!frame)
        return false;
    SelectMarked(*frame, *item);
    return true;
}

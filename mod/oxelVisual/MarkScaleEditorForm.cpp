/*
 * Edits a scale of marks, where each mark reaches from its lower bound to the bound of the next,
 * through a coloured bar with a percent ruler and a grid. Both show the same ToxMarkScale. The bar
 * forwards mouse events to the form and the grid reports edits by signals; the form then changes a
 * copy of the items, gives it back with SetItems and redraws. current_ ties the selection of the
 * two views together, and filling_ silences the grid's signals while the form writes cells.
 * SetEditable has to be called before SetScale.
 */
#include "mod/oxelVisual/MarkScaleEditorForm.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>

#include "mod/oxelBase/WorkConfiguration.h"
#include "mod/oxelVisual/MarkScaleLogic.h"
#include "tech/core/Exceptions.h"
#include "tech/core/MiscUtils.h"
#include "tech/ui/Clipboard.h"
#include "tech/ui/CommandIcons.h"
#include "tech/ui/FormUtils.h"
#include "tech/ui/KeyRoutes.h"
#include "tech/ui/SystemUi.h"

namespace {

constexpr int kBarHeight = 33;
constexpr int kRulerHeight = 26;
constexpr int kRulerOverhang = 8;  // the ruler reaches at least this far beyond the bar
constexpr int kRowHeight = 16;
constexpr int kBoundColumnWidth = 110;

// Returns a copy: changes to it reach the scale only when they are given back through SetItems.
std::vector<TMarkScaleItem> ItemsOf(const ToxMarkScale& scale)
{
    std::vector<TMarkScaleItem> items;
    scale.GetItems(items);
    return items;
}

// Red for the first mark through to green for the last.
QColor BandColour(int index, int count)
{
    // The hue runs from 0 (red) to 1/3 (green): four marks get 0, 1/9, 2/9 and 1/3. A single mark
    // would divide by zero, so it takes 0.
    const double hue = count < 2 ? 0 : static_cast<double>(index) / (count - 1) / 3;
    double r = 0, g = 0, b = 0;
    HLSToRGB(hue, 0.5, 0.9, r, g, b);
    return OpenGLColorToWinColor(r, g, b);
}

// Paints the scale as bands and passes the mouse on to the form. It keeps no copy of the scale or
// the selection but reads both from the form at each paint, so update() is all that is needed
// after a change.
class TMarkScaleBar : public QWidget {
public:
    explicit TMarkScaleBar(TMarkScaleEditorForm& form) : QWidget(&form), form_(form)
    {
        setObjectName("pbxScale");
        setMinimumHeight(kBarHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Without tracking, moves arrive only while a button is held, and the cursor could not
        // change when the mouse merely passes over a bound.
        setMouseTracking(true);
        QFont bold = font();
        bold.setPointSize(8);
        bold.setBold(true);
        setFont(bold);
    }
    QSize sizeHint() const override
    {
        return {200, std::max(kBarHeight, fontMetrics().height() + 6)};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const int w = width(), h = height();
        p.fillRect(rect(), QColor(128, 128, 128));
        p.setPen(Qt::black);
        p.drawRect(0, 0, w - 1, h - 1);
        // Until SetScale is called there is nothing to show but the grey frame.
        const ToxMarkScale* scale = form_.Scale();
        if (!scale)
            return;
        const std::vector<TMarkScaleItem> items = ItemsOf(*scale);
        const int n = static_cast<int>(items.size());
        for (int i = 0; i < n; ++i) {
            const int left = MarkScalePartToPixel(items[i].Bound, w);
            // A band ends where the next one starts, and the last one runs to the end of the bar:
            // bounds 0, 0.5 and 0.8 give the parts 0 to 0.5, 0.5 to 0.8 and 0.8 to 1.
            const int right = MarkScalePartToPixel(i + 1 < n ? items[i + 1].Bound : 1.0f, w);
            if (left >= right)
                continue;  // a band of no width is not drawn
            // One pixel is left at the top and at the bottom so that the band does not cover the
            // frame.
            const QRect band(left, 1, right - left, h - 2);
            p.fillRect(band, BandColour(i, n));
            if (i == form_.Current()) {
                p.setPen(Qt::black);
                // An outline drawn with a one-pixel pen reaches one pixel past the rectangle's
                // width and height, so both are reduced to keep it inside the band.
                p.drawRect(band.adjusted(0, 0, -1, -1));
            }
            // Keeps the text off the outline at both sides. A band of two pixels or less has no
            // room left and shows no mark.
            const QRect text = band.adjusted(1, 0, -1, 0);
            if (!text.isEmpty()) {
                p.setPen(Qt::black);
                const QString mark = fontMetrics().elidedText(QString::fromStdString(items[i].Mark),
                                                              Qt::ElideRight, text.width());
                p.drawText(text, Qt::AlignCenter | Qt::TextSingleLine, mark);
            }
        }
    }
    void mousePressEvent(QMouseEvent* e) override
    {
        form_.BarPressed(e->position().toPoint(), e->button());
    }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        form_.BarMoved(e->position().toPoint(), e->buttons(),
                       e->modifiers().testFlag(Qt::ShiftModifier));
    }
    void mouseReleaseEvent(QMouseEvent*) override { form_.BarReleased(); }

private:
    TMarkScaleEditorForm& form_;
};

// Its ticks follow the bar's position and width, not its own: the ruler is wider than the bar, so
// that the numbers at 0 and 100 have room on both sides.
class TMarkScaleRuler : public QWidget {
public:
    explicit TMarkScaleRuler(TMarkScaleEditorForm& form) : QWidget(&form), form_(form)
    {
        setObjectName("pbxTicks");
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override
    {
        return {200, std::max(kRulerHeight, fontMetrics().height() + 12)};
    }
    QSize minimumSizeHint() const override
    {
        return {kRulerOverhang * 2 + 40, sizeHint().height()};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), palette().color(QPalette::Window));
        // Ticks in the text colour: black on a light palette, and readable on a dark one.
        p.setPen(palette().color(QPalette::WindowText));
        const QWidget* bar = form_.Bar();
        // Both widgets are children of the form, so the difference of their x turns a pixel of the
        // bar into one of the ruler.
        const int offset = bar->x() - x();
        const int h = height();
        const int textHeight = fontMetrics().height();
        for (int percent = 0; percent <= 100; percent += 5) {
            // width - 1 puts 100 % on the bar's last pixel. With a bar 201 pixels wide and an
            // offset of 12, 50 % lands at 100 + 12 = 112.
            const int tx =
                static_cast<int>(std::nearbyint(percent / 100.0 * (bar->width() - 1))) + offset;
            // Multiples of ten get the long tick and a number, the fives between them a short tick
            // only.
            const bool major = percent % 10 == 0;
            p.drawLine(tx, h - 1, tx, h - (major ? 10 : 5));
            if (major) {
                const QString label = QString::number(percent);
                const int tw = fontMetrics().horizontalAdvance(label);
                p.drawText(QRect(tx - tw / 2, h - textHeight - 11, tw, textHeight), Qt::AlignCenter,
                           label);
            }
        }
    }

private:
    TMarkScaleEditorForm& form_;
};

}  // namespace

// ---- grid

class TMarkScaleDelegate : public QStyledItemDelegate {
public:
    explicit TMarkScaleDelegate(TMarkScaleGrid& grid) : QStyledItemDelegate(&grid), grid_(grid) {}

    // Notes the open editor in the grid, which is how ApplyEdit and CancelEdit find it.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override
    {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        grid_.editor_ = editor;
        return editor;
    }
    void destroyEditor(QWidget* editor, const QModelIndex& index) const override
    {
        // Only the noted editor resets the pointer; the late removal of an older one must not make
        // the grid forget a newer one.
        if (grid_.editor_ == editor)
            grid_.editor_ = nullptr;
        QStyledItemDelegate::destroyEditor(editor, index);
    }

private:
    TMarkScaleGrid& grid_;
};

TMarkScaleGrid::TMarkScaleGrid(QWidget* parent) : QTableWidget(0, 2, parent)
{
    // A view does not own its delegate. This one is deleted because the grid is its parent.
    setItemDelegate(new TMarkScaleDelegate(*this));
}

// Writes the open editor's text into its cell and closes it. A changed text raises cellChanged on
// the way, so the form's CellChanged has already updated the scale when this returns. Does nothing
// when no cell is open.
void TMarkScaleGrid::ApplyEdit()
{
    // A local copy, as destroyEditor may reset editor_ while these calls run.
    if (QWidget* editor = editor_) {
        commitData(editor);
        closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
}

// Closes the open editor without committing, so the typed text is dropped and the cell keeps what
// it had.
void TMarkScaleGrid::CancelEdit()
{
    if (QWidget* editor = editor_)
        closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
}

// ---- form

TMarkScaleEditorForm::TMarkScaleEditorForm(QWidget* parent) : QWidget(parent)
{
    setObjectName("MarkScaleEditorForm");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    tbrScale_ = new QToolBar(this);
    tbrScale_->setObjectName("tbrScale");
    tbrScale_->setIconSize(QSize(16, 16));
    const auto makeAction = [this](const char* name, const char* caption, const char* hint,
                                   TCommandIcon icon) {
        auto* action = new QAction(CommandIcon(icon), QString::fromUtf8(caption), this);
        action->setObjectName(name);
        action->setToolTip(QString::fromUtf8(hint));
        // The shortcut works only while the focus is in this form or its children. That context
        // goes by the widgets an action was added to, hence the addAction below.
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        addAction(action);
        return action;
    };
    actAddItem_ =
        makeAction("actAddItem", "Добавить оценку", "Добавить оценку (F2)", TCommandIcon::Add);
    actAddItem_->setShortcut(QKeySequence(Qt::Key_F2));
    // A separate action from the tool bar's: this one adds at the point clicked on the bar, while
    // the other works out a place by itself.
    actAddItemPopup_ = new QAction(QString::fromUtf8("Добавить оценку"), this);
    actAddItemPopup_->setObjectName("actAddItemPopup");
    actDeleteItem_ =
        makeAction("actDeleteItem", "Удалить оценку", "Удалить оценку", TCommandIcon::Delete);
    actDeleteItem_->setShortcut(QKeySequence(Qt::Key_Delete));
    actCopy_ = makeAction("actCopy", "Скопировать шкалу", "Скопировать шкалу", TCommandIcon::Copy);
    actPaste_ = makeAction("actPaste", "Вставить шкалу", "Вставить шкалу", TCommandIcon::Paste);
    actClear_ = makeAction("actClear", "Очистить шкалу", "Очистить шкалу", TCommandIcon::Clear);
    for (QAction* a : {actAddItem_, actDeleteItem_})
        tbrScale_->addAction(a);
    tbrScale_->addSeparator();
    tbrScale_->addAction(actCopy_);
    tbrScale_->addAction(actPaste_);
    tbrScale_->addSeparator();
    tbrScale_->addAction(actClear_);
    // A click on a button leaves the focus, and with it an open cell editor, in the grid; the
    // commands therefore deal with that editor themselves.
    for (QAction* a : tbrScale_->actions())
        if (QWidget* button = tbrScale_->widgetForAction(a))
            button->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(tbrScale_);

    pbxTicks_ = new TMarkScaleRuler(*this);
    layout->addWidget(pbxTicks_);
    auto* barRow = new QHBoxLayout;
    // Far enough for the numbers at both ends of the ruler to show whole.
    const int overhang =
        std::max(kRulerOverhang, pbxTicks_->fontMetrics().horizontalAdvance("100") / 2 + 2);
    barRow->setContentsMargins(overhang, 0, overhang, 0);
    pbxScale_ = new TMarkScaleBar(*this);
    pbxScale_->setCursor(Qt::PointingHandCursor);
    barRow->addWidget(pbxScale_);
    layout->addLayout(barRow);

    sgScale_ = new TMarkScaleGrid(this);
    sgScale_->setObjectName("sgScale");
    sgScale_->setAccessibleName(QString::fromUtf8("Шкала оценок"));
    sgScale_->setHorizontalHeaderLabels(
        {QString::fromUtf8("Оценка"), QString::fromUtf8("Нижняя граница, %")});
    sgScale_->verticalHeader()->hide();
    sgScale_->verticalHeader()->setMinimumSectionSize(kRowHeight);
    sgScale_->verticalHeader()->setDefaultSectionSize(
        std::max(kRowHeight, sgScale_->fontMetrics().height() + 4));
    sgScale_->setSelectionMode(QAbstractItemView::SingleSelection);
    sgScale_->setSelectionBehavior(QAbstractItemView::SelectRows);
    sgScale_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    sgScale_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // F2 adds a mark here; it never opens a cell.
    sgScale_->setEditTriggers(QAbstractItemView::DoubleClicked |
                              QAbstractItemView::SelectedClicked |
                              QAbstractItemView::AnyKeyPressed);
    sgScale_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    sgScale_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Fixed);
    // Stays hidden until ShowScale finds marks to list.
    sgScale_->hide();
    layout->addWidget(sgScale_, 1);

    // The tool bar's buttons take no focus: copying and pasting have the usual keys, and the
    // grid's menu (the Menu key) holds every command.
    SetCommandKeys(*actCopy_, QKeySequence::Copy);
    SetCommandKeys(*actPaste_, QKeySequence::Paste);
    SetContextCommands(
        *sgScale_, {actAddItem_, actDeleteItem_, nullptr, actCopy_, actPaste_, nullptr, actClear_});
    pmScale_ = new QMenu(this);
    pmScale_->setObjectName("pmScale");
    actAddItemPopup_->setText(actAddItem_->text());
    pmScale_->addAction(actAddItemPopup_);
    pmScale_->addAction(actDeleteItem_);

    connect(actAddItem_, &QAction::triggered, this, &TMarkScaleEditorForm::AddItemClicked);
    connect(actAddItemPopup_, &QAction::triggered, this,
            &TMarkScaleEditorForm::AddItemPopupClicked);
    connect(actDeleteItem_, &QAction::triggered, this, &TMarkScaleEditorForm::DeleteItemClicked);
    connect(actClear_, &QAction::triggered, this, &TMarkScaleEditorForm::ClearClicked);
    connect(actCopy_, &QAction::triggered, this, &TMarkScaleEditorForm::CopyClicked);
    connect(actPaste_, &QAction::triggered, this, &TMarkScaleEditorForm::PasteClicked);
    connect(sgScale_, &QTableWidget::cellChanged, this, &TMarkScaleEditorForm::CellChanged);
    connect(sgScale_, &QTableWidget::currentCellChanged, this,
            [this](int row) { CurrentCellChanged(row); });
    // Whether pasting is possible depends on what the clipboard holds, so the actions are checked
    // again whenever it changes.
    appSignals_.OnClipboardChanged([this] { UpdateActions(); });
    UpdateActions();
}

void TMarkScaleEditorForm::SetEditable(bool value)
{
    // The flag must be set before the scale, since SetScale is what turns off the grid's editing
    // and the bar's hand cursor.
    OX_ASSERT(scale_ == nullptr);
    editable_ = value;
}

void TMarkScaleEditorForm::SetScale(ToxMarkScale& scale)
{
    OX_ASSERT(scale_ == nullptr);
    // The form keeps a pointer and edits the caller's scale in place, so the scale must live as
    // long as the form uses it.
    scale_ = &scale;
    if (!editable_) {
        sgScale_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        pbxScale_->setCursor(Qt::ArrowCursor);
    }
    // Starts on the last mark; an empty scale gives -1, which means no current mark.
    current_ = scale.GetItemCount() - 1;
    ShowScale();
}

void TMarkScaleEditorForm::UpdateActions()
{
    const bool has = scale_ != nullptr;
    // The test for a scale comes first, so the count is not read through a null pointer.
    const bool room = has && scale_->GetItemCount() < ToxMarkScale::kMaxItemCount;
    actAddItem_->setEnabled(editable_ && room);
    actAddItemPopup_->setEnabled(editable_ && room);
    actDeleteItem_->setEnabled(editable_ && has && current_ >= 0);
    actClear_->setEnabled(editable_ && has && !scale_->GetEmpty());
    // Copying changes nothing and is therefore offered for a read-only scale too.
    actCopy_->setEnabled(has);
    actPaste_->setEnabled(editable_ && has && ClipboardContainsClass(ToxMarkScale::StaticClass()));
}

// Brings the bar, the grid and the actions in line with the scale and current_. Called after a
// change that can add, remove or reselect rows; an edit within one row goes through RewriteRow
// instead.
void TMarkScaleEditorForm::ShowScale()
{
    pbxScale_->update();
    if (scale_ && !scale_->GetEmpty()) {
        sgScale_->CancelEdit();
        const std::vector<TMarkScaleItem> items = ItemsOf(*scale_);
        // Setting rows, texts and the current cell raises the same signals as the user's own
        // edits. Without the flag they would be written back to the scale or would move current_.
        filling_ = true;
        sgScale_->setRowCount(static_cast<int>(items.size()));
        for (int i = 0; i < static_cast<int>(items.size()); ++i)
            RewriteRow(i);
        if (current_ >= 0) {
            // Keeps the column the user was in; a grid with no current cell reports -1, which
            // becomes 0.
            sgScale_->setCurrentCell(current_, std::max(sgScale_->currentColumn(), 0));
            sgScale_->scrollToItem(sgScale_->item(current_, 0));
        }
        filling_ = false;
    } else {
        const bool was = filling_;
        // Removing the rows also moves the current cell, which must not be taken for a choice of
        // the user.
        filling_ = true;
        sgScale_->CancelEdit();
        sgScale_->setRowCount(0);
        filling_ = was;
    }
    sgScale_->setVisible(scale_ && !scale_->GetEmpty());
    SizeColumns();
    UpdateActions();
}

// Shows the scale's own values for a row, replacing whatever was typed there.
void TMarkScaleEditorForm::RewriteRow(int row)
{
    const bool was = filling_;
    filling_ = true;
    // A new row of the table has no item objects yet, and the texts below need them.
    for (int column = 0; column < 2; ++column)
        if (!sgScale_->item(row, column))
            sgScale_->setItem(row, column, new QTableWidgetItem);
    sgScale_->item(row, 0)->setText(QString::fromStdString(scale_->GetMarks(row)));
    sgScale_->item(row, 1)->setText(
        QString::fromStdString(MarkScalePercentText(scale_->GetBounds(row))));
    // Restores the former value instead of clearing it: ShowScale calls this for row after row
    // with the flag already set, and clearing it would let the later rows raise their signals.
    filling_ = was;
}

void TMarkScaleEditorForm::SizeColumns()
{
    // At larger fonts the column widens so that its heading still shows.
    const QHeaderView& head = *sgScale_->horizontalHeader();
    const int header =
        head.fontMetrics().horizontalAdvance(sgScale_->horizontalHeaderItem(1)->text()) + 20;
    // Only the bound column is given a width; the mark column stretches over the rest.
    sgScale_->horizontalHeader()->resizeSection(1, std::max(kBoundColumnWidth, header));
}

void TMarkScaleEditorForm::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    SizeColumns();
}

void TMarkScaleEditorForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    SizeColumns();
}

void TMarkScaleEditorForm::CellChanged(int row, int column)
{
    // Passes only edits made by the user on an existing row; the form's own writes are held back
    // by filling_.
    if (filling_ || !editable_ || !scale_ || row < 0 || row >= scale_->GetItemCount())
        return;
    std::vector<TMarkScaleItem> items = ItemsOf(*scale_);
    const std::string text = sgScale_->item(row, column)->text().toStdString();
    // A bound is parsed only when its text differs from the one the scale would show, so leaving a
    // cell unchanged does not put the bound through text and back.
    if (column == 0) {
        items[row].Mark = NormalizeSentence(text);
    } else if (text != MarkScalePercentText(items[row].Bound)) {
        // A text that is no number leaves the bound as it was.
        if (const std::optional<float> bound = ParseMarkScalePercent(items, row, text))
            items[row].Bound = *bound;
    }
    scale_->SetItems(items);
    // Rewritten even when the text was refused, so the cell goes back to the scale's value, and a
    // mark appears as NormalizeSentence left it.
    RewriteRow(row);
    pbxScale_->update();
}

void TMarkScaleEditorForm::CurrentCellChanged(int row)
{
    // The row is -1 when no cell is current; current_ then keeps its value.
    if (filling_ || row < 0 || row == current_)
        return;
    current_ = row;
    pbxScale_->update();
    UpdateActions();
}

void TMarkScaleEditorForm::AddItem(float part)
{
    if (!scale_ || scale_->GetItemCount() >= ToxMarkScale::kMaxItemCount)
        return;
    // Comes before the items are copied: the edit goes into the scale, and a copy taken earlier
    // would overwrite it in SetItems.
    sgScale_->ApplyEdit();
    std::vector<TMarkScaleItem> items = ItemsOf(*scale_);
    // The call changes the list and returns the index to make current, so current_ matches the
    // list that is stored next.
    current_ = AddMarkScaleItem(items, current_, part);
    scale_->SetItems(items);
    ShowScale();
    // The mark column becomes current and the grid takes the focus, so typing begins to edit the
    // new mark's name at once.
    sgScale_->setCurrentCell(current_, 0);
    TrySetFocus(sgScale_);
}

void TMarkScaleEditorForm::AddItemClicked()
{
    // The key can arrive in the middle of a drag, and a new item could shift the one dragIndex_
    // stands for.
    if (dragging_ || !actAddItem_->isEnabled() || !scale_)
        return;
    // AddItem applies the edit as well, but the place for the new mark is computed from the items
    // before that call.
    sgScale_->ApplyEdit();
    AddItem(MarkScaleAddPart(ItemsOf(*scale_), current_));
}

void TMarkScaleEditorForm::AddItemPopupClicked()
{
    // The point kept by BarPressed is used because the mouse has since moved to the menu.
    const QPoint at = popupPoint_ + QPoint(2, 0);
    const float part =
        MarkScalePixelToPart(at.x(), at.y(), pbxScale_->width(), pbxScale_->height());
    // A negative part means no place on the scale, so nothing is added.
    if (part < 0)
        return;
    AddItem(SnapMarkScalePart(part, ShiftDown()));
}

void TMarkScaleEditorForm::DeleteItemClicked()
{
    // While a cell is open, Delete belongs to the text being edited, not to the mark.
    if (dragging_ || sgScale_->Editing() || !actDeleteItem_->isEnabled())
        return;
    std::vector<TMarkScaleItem> items = ItemsOf(*scale_);
    // Returns the index that is current after the removal, to be used with the shortened list.
    current_ = DeleteMarkScaleItem(items, current_);
    scale_->SetItems(items);
    ShowScale();
}

void TMarkScaleEditorForm::ClearClicked()
{
    // The row being edited is about to go, so its text is dropped, not applied.
    sgScale_->CancelEdit();
    scale_->Clear();
    current_ = -1;
    ShowScale();
}

void TMarkScaleEditorForm::CopyClicked()
{
    // Applied first so that the copy includes a text still being typed.
    sgScale_->ApplyEdit();
    PutObjectToClipboard(*scale_);
}

void TMarkScaleEditorForm::PasteClicked()
{
    // The whole scale is to be replaced, so an open edit has nothing left to apply to. It is lost
    // even when the paste is then refused.
    sgScale_->CancelEdit();
    try {
        // A refused paste leaves the scale as it was.
        ToxMarkScale pasted;
        // Read into a separate object, so an exception here comes before scale_ is touched.
        GetObjectFromClipboard(pasted);
        scale_->Assign(pasted);
    } catch (const std::exception& e) {
        ShowException(e);
        return;
    }
    current_ = scale_->GetItemCount() - 1;
    ShowScale();
}

// A left press on a movable bound starts a drag. Otherwise a press on the scale selects the mark
// under it, and the right button also opens the menu there.
void TMarkScaleEditorForm::BarPressed(const QPoint& at, Qt::MouseButton button)
{
    if (!scale_)
        return;
    // An edit still open changes the scale, so it is applied before the items are copied and the
    // bound is looked up.
    sgScale_->ApplyEdit();
    const std::vector<TMarkScaleItem> items = ItemsOf(*scale_);
    const int w = pbxScale_->width(), h = pbxScale_->height();
    const int bound = MarkScaleBoundAt(items, at.x(), at.y(), w, h);
    // Index 0, the lower bound of the first mark, is left out: only bounds between two marks can
    // be dragged.
    if (editable_ && button == Qt::LeftButton && !dragging_ && bound > 0) {
        pbxScale_->setCursor(Qt::SplitHCursor);
        // Has a meaning only while dragging_ is true; BarMoved uses it as an index into the items.
        dragIndex_ = bound;
        dragging_ = true;
    } else {
        const float part = MarkScalePixelToPart(at.x(), at.y(), w, h);
        if (part >= 0) {
            const int item = scale_->PartRightToItem(part);
            if (item != current_) {
                // Set before ShowScale, which selects and scrolls to the grid row of current_.
                current_ = item;
                ShowScale();
            }
            if (editable_ && button == Qt::RightButton) {
                // popup returns without waiting for a choice, so the point is kept for
                // AddItemPopupClicked.
                popupPoint_ = at;
                pmScale_->popup(pbxScale_->mapToGlobal(at));
            }
        }
    }
    if (sgScale_->isVisible())
        TrySetFocus(sgScale_);
}

// Sets the cursor for the place under the mouse and, during a drag, stores the moved bound in the
// scale at once, so the bar and the grid follow the mouse.
void TMarkScaleEditorForm::BarMoved(const QPoint& at, Qt::MouseButtons buttons, bool shift)
{
    if (!scale_)
        return;
    std::vector<TMarkScaleItem> items = ItemsOf(*scale_);
    const int w = pbxScale_->width(), h = pbxScale_->height();
    if (editable_)
        pbxScale_->setCursor(dragging_ || MarkScaleBoundAt(items, at.x(), at.y(), w, h) > 0
                                 ? Qt::SplitHCursor
                                 : Qt::PointingHandCursor);
    // Ends a drag whose release did not arrive here: a move without the left button is enough.
    if (!(buttons & Qt::LeftButton))
        dragging_ = false;
    const float part = MarkScalePixelToPart(at.x(), at.y(), w, h);
    if (!dragging_ || part < 0)
        return;
    // The position is snapped first and adjusted last, so the adjusted value is the one stored.
    items[dragIndex_].Bound =
        AdjustMarkScaleBound(items, dragIndex_, SnapMarkScalePart(part, shift));
    scale_->SetItems(items);
    sgScale_->CancelEdit();
    // A drag changes one bound and never the number of rows, so one row is rewritten instead of
    // the whole grid.
    RewriteRow(dragIndex_);
    pbxScale_->update();
}

void TMarkScaleEditorForm::BarReleased()
{
    // Nothing is left to store, since BarMoved has written the bound during the drag. The release
    // of another button ends the drag too.
    dragging_ = false;
}

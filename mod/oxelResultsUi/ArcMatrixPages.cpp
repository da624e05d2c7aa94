/*
 * Shows the matrices computed from an archive as a page with a tool bar, a chooser of the group
 * and a table, and runs the logic behind it. The page turns clicks and choices into calls of the
 * processor, which keeps the state and rewrites the table through Fill. Items are numbered in
 * matrix order, totals coming after the last item; sorting changes just the two order arrays that
 * map grid positions to items. DoOpen builds the matrices and restores the earlier selection, and
 * DoClose remembers that selection and clears the state, so the two must alternate.
 */
#include "mod/oxelResultsUi/ArcMatrixPages.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QSlider>
#include <QStyleOptionHeader>
#include <QTableWidget>
#include <QToolBar>
#include <QVBoxLayout>
#include <cmath>

#include "mod/oxelResults/ArcCatalog.h"
#include "mod/oxelResults/ReportExport.h"
#include "mod/oxelResultsUi/WindowExport.h"
#include "mod/oxelResultsUi/ArcViewerForm.h"
#include "tech/core/Exceptions.h"
#include "tech/core/FileUtils.h"
#include "tech/core/MiscUtils.h"
#include "tech/ui/CommandIcons.h"
#include "tech/ui/DialogSeams.h"
#include "tech/ui/FormUtils.h"
#include "tech/ui/KeyRoutes.h"

namespace {

// The header's text starts a few pixels in; a press on it is a link's.
bool OnHeaderText(const QHeaderView& header, int section, const QPoint& pos)
{
    const QString text = header.model()->headerData(section, header.orientation()).toString();
    // The 8 pixels allow for the margins: with a text 60 wide, the first 68 pixels of the section
    // act as a link and the rest sorts.
    const int width = header.fontMetrics().horizontalAdvance(text) + 8;
    // Texts run across in both headers, from the section's left edge.
    const int left =
        header.orientation() == Qt::Horizontal ? header.sectionViewportPosition(section) : 0;
    return pos.x() - left < width;
}

}  // namespace

// ---- the page

TArcMatrixForm::TArcMatrixForm(TMatrixProcessor& processor, bool correlation, QWidget* parent)
    : QWidget(parent), processor_(processor)
{
    setObjectName(correlation ? "ArcCorrMatrixForm" : "ArcResultMatrixForm");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* toolBar = new QToolBar(this);
    toolBar->setObjectName("ToolBar");
    auto* actExport = new QAction(CommandIcon(TCommandIcon::Spreadsheet),
                                  QString::fromUtf8("Экспортировать в Excel"), this);
    actExport->setObjectName("actExportToExcel");
    actExport->setToolTip(actExport->text());
    // Its button takes no focus; the key works on the page that is shown.
    SetCommandKeys(*actExport, QKeySequence(Qt::CTRL | Qt::Key_E));
    // With this context the key works while the focus is on the page or inside it, which requires
    // the action to be added to the page itself and not to the tool bar alone.
    actExport->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(actExport);
    connect(actExport, &QAction::triggered, this, [this] { processor_.ExportToExcel(); });
    toolBar->addAction(actExport);
    if (correlation) {
        // The cast holds because DoOpen passes the processor's own Correlation() as the flag; a
        // caller that passes true must hand over a correlation processor.
        auto& corr = static_cast<TCorrMatrixArchiveProcessor&>(processor_);
        toolBar->addSeparator();
        cbHighlightGood = new QCheckBox(QString::fromUtf8("&Выделять значения от"), toolBar);
        cbHighlightGood->setObjectName("cbHighlightGood");
        cbHighlightGood->setChecked(corr.HighlightGood);
        toolBar->addWidget(cbHighlightGood);
        lblGoodThreshold = new QLabel(toolBar);
        lblGoodThreshold->setObjectName("lblGoodThreshold");
        QFont bold = lblGoodThreshold->font();
        bold.setBold(true);
        lblGoodThreshold->setFont(bold);
        lblGoodThreshold->setAlignment(Qt::AlignCenter);
        // Measured after the bold font is set. The room exceeds that of the largest slider value,
        // 100, so the tool bar doesn't shift as the number changes.
        lblGoodThreshold->setMinimumWidth(
            lblGoodThreshold->fontMetrics().horizontalAdvance("1000"));
        toolBar->addWidget(lblGoodThreshold);
        trbGoodThreshold = new QSlider(Qt::Horizontal, toolBar);
        trbGoodThreshold->setObjectName("trbGoodThreshold");
        trbGoodThreshold->setAccessibleName(QString::fromUtf8("Порог выделения"));
        // One step stands for 5 units of the threshold, so 20 steps cover 0 to 100; position 13
        // means 65.
        trbGoodThreshold->setRange(0, 20);
        trbGoodThreshold->setPageStep(1);
        trbGoodThreshold->setMaximumWidth(150);
        toolBar->addWidget(trbGoodThreshold);
        toolBar->addSeparator();
        cbHighlightNegatives =
            new QCheckBox(QString::fromUtf8("Выделять &отрицательные значения"), toolBar);
        cbHighlightNegatives->setObjectName("cbHighlightNegatives");
        toolBar->addWidget(cbHighlightNegatives);
        // Takes the label and the enabled state from the processor's fields, so a handler must
        // store its new value before calling this.
        auto sync = [this, &corr] {
            lblGoodThreshold->setText(QString::number(corr.GoodThreshold));
            lblGoodThreshold->setEnabled(corr.HighlightGood);
            trbGoodThreshold->setEnabled(corr.HighlightGood);
        };
        // Starting values are set before the signals are connected; that way filling the controls
        // doesn't trigger a refresh while the page is still being built.
        trbGoodThreshold->setValue(corr.GoodThreshold / 5);
        cbHighlightNegatives->setChecked(corr.HighlightNegatives);
        sync();
        connect(trbGoodThreshold, &QSlider::valueChanged, this, [this, &corr, sync](int v) {
            corr.GoodThreshold = v * 5;
            sync();
            processor_.Refresh();
        });
        connect(cbHighlightGood, &QCheckBox::toggled, this, [this, &corr, sync](bool on) {
            corr.HighlightGood = on;
            sync();
            processor_.Refresh();
        });
        connect(cbHighlightNegatives, &QCheckBox::toggled, this, [this, &corr](bool on) {
            corr.HighlightNegatives = on;
            processor_.Refresh();
        });
    }
    // Runs after the last control is added, so that it reaches the buttons and labels alike. Check
    // boxes and the slider keep their focus because they are operated by keys.
    for (QAction* a : toolBar->actions())
        if (QWidget* w = toolBar->widgetForAction(a);
            w && !qobject_cast<QCheckBox*>(w) && !qobject_cast<QSlider*>(w))
            w->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(toolBar);

    pnlGrouping = new QWidget(this);
    pnlGrouping->setObjectName("pnlGrouping");
    auto* grouping = new QHBoxLayout(pnlGrouping);
    lblGroupingField = new QLabel(pnlGrouping);
    lblGroupingField->setObjectName("lblGroupingField");
    cbxGroupingField = new QComboBox(pnlGrouping);
    cbxGroupingField->setObjectName("cbxGroupingField");
    cbxGroupingField->setMaxVisibleItems(20);
    lblGroupingField->setBuddy(cbxGroupingField);
    grouping->addWidget(lblGroupingField);
    grouping->addWidget(cbxGroupingField, 1);
    pnlGrouping->hide();
    layout->addWidget(pnlGrouping);
    // The activated signal comes from a choice by the user and not from setCurrentIndex, so
    // ShowMatrix can set the box without being called again. The index is the matrix number, as
    // DoOpen adds the entries in that order.
    connect(cbxGroupingField, &QComboBox::activated, this,
            [this](int index) { processor_.ShowMatrix(index); });

    Grid = new QTableWidget(this);
    Grid->setObjectName("sgMatrix");
    Grid->setAccessibleName(QString::fromUtf8("Матрица"));
    Grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Grid->setSelectionMode(QAbstractItemView::SingleSelection);
    Grid->horizontalHeader()->setDefaultSectionSize(correlation ? 42 : 40);
    Grid->verticalHeader()->setDefaultSectionSize(18);
    Grid->verticalHeader()->setMinimumSectionSize(18);
    Grid->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Grid->verticalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Grid->horizontalHeader()->setSectionsClickable(true);
    Grid->verticalHeader()->setSectionsClickable(true);
    // Mouse events of a header arrive at its viewport, so the filter goes there. Tracking below is
    // needed for moves without a pressed button, which change the cursor over links.
    Grid->horizontalHeader()->viewport()->installEventFilter(this);
    Grid->verticalHeader()->viewport()->installEventFilter(this);
    Grid->horizontalHeader()->viewport()->setMouseTracking(true);
    Grid->verticalHeader()->viewport()->setMouseTracking(true);
    layout->addWidget(Grid, 1);
    // The corner names what the cells hold; the table's own corner button draws no text.
    corner_ = Grid->findChild<QAbstractButton*>();
    // Found by type among the table's children, so a null result is allowed for; the page then
    // works without a corner text.
    if (corner_)
        corner_->installEventFilter(this);
    // DrillDown counts rows and columns from 1, because 0 stands for a header: the top left cell
    // is (1, 1).
    connect(Grid, &QTableWidget::cellDoubleClicked, this,
            [this](int row, int column) { processor_.DrillDown(column + 1, row + 1); });
}

// The button just stores the text; eventFilter reads it back when it paints the corner.
void TArcMatrixForm::SetCornerText(const QString& text)
{
    if (!corner_)
        return;
    corner_->setText(text);
    corner_->setToolTip(text);
    corner_->setAccessibleName(text);
    corner_->update();
}

// Paints the corner and decides what a press on a header does. A left press on the header's text
// drills down if the header is a link; elsewhere in the section it sorts. Returning true ends the
// event here, so the header doesn't also select the section, while moves and other buttons pass on
// to it.
bool TArcMatrixForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == corner_) {
        if (event->type() != QEvent::Paint)
            return QWidget::eventFilter(watched, event);
        QPainter painter(corner_);
        QStyleOptionHeader option;
        option.initFrom(corner_);
        option.rect = corner_->rect();
        option.position = QStyleOptionHeader::OnlyOneSection;
        option.textAlignment = Qt::AlignLeft | Qt::AlignVCenter;
        // Shortened to the width less the margins; the lower bound of 0 covers a corner narrower
        // than 8 pixels.
        option.text = corner_->fontMetrics().elidedText(corner_->text(), Qt::ElideRight,
                                                        std::max(0, corner_->width() - 8));
        corner_->style()->drawControl(QStyle::CE_Header, &option, &painter, corner_);
        return true;
    }
    // The filter is installed on three objects, so what isn't the corner or the horizontal
    // viewport is the vertical one.
    const bool horizontal = watched == Grid->horizontalHeader()->viewport();
    QHeaderView* header = horizontal ? Grid->horizontalHeader() : Grid->verticalHeader();
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseMove)
        return QWidget::eventFilter(watched, event);
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const QPoint pos = mouse->position().toPoint();
    const int section = header->logicalIndexAt(pos);
    // A negative index means the empty area beyond the last section.
    if (section < 0)
        return QWidget::eventFilter(watched, event);
    const bool link =
        processor_.IsLinkHeader(horizontal, section) && OnHeaderText(*header, section, pos);
    if (event->type() == QEvent::MouseMove) {
        header->viewport()->setCursor(link ? Qt::PointingHandCursor : Qt::ArrowCursor);
        return false;
    }
    if (mouse->button() != Qt::LeftButton)
        return false;
    // The 0 names the header side: a press on the third column's header calls DrillDown(3, 0), one
    // on the third row's DrillDown(0, 3).
    if (link) {
        if (horizontal)
            processor_.DrillDown(section + 1, 0);
        else
            processor_.DrillDown(0, section + 1);
    } else if (horizontal) {
        processor_.SortByColumn(section);
    } else {
        processor_.SortByRow(section);
    }
    return true;
}

// ---- the shared processor

ToxArcItem* TMatrixProcessor::Item(bool column, int item) const
{
    // Gives null for the totals, whose number lies past the last item, and for -1, so callers must
    // test the result. A matrix must be current, since current_ serves as the index.
    const auto& items = column ? columnItems_[static_cast<size_t>(current_)]
                               : rowItems_[static_cast<size_t>(current_)];
    return item >= 0 && item < static_cast<int>(items.size()) ? items[static_cast<size_t>(item)]
                                                              : nullptr;
}

std::string TMatrixProcessor::HeaderText(bool column, int item) const
{
    return ItemText(column, item);
}

double TMatrixProcessor::CellValue(int gridRow, int gridColumn) const
{
    return ItemValue(GridRowToItem(gridRow), GridColumnToItem(gridColumn));
}

// Empty cells are NaN and become an empty text instead of a printed "nan".
std::string TMatrixProcessor::CellText(int gridRow, int gridColumn) const
{
    const double v = CellValue(gridRow, gridColumn);
    return std::isnan(v) ? std::string() : FormatFixed(v, RoundValues() ? 0 : 2);
}

// Searches the current order, totals included, and returns -1 for an item that isn't in the grid.
int TMatrixProcessor::ItemToGridColumn(int item) const
{
    for (size_t i = 0; i < colOrder_.size(); ++i)
        if (colOrder_[i] == item)
            return static_cast<int>(i);
    return -1;
}

int TMatrixProcessor::ItemToGridRow(int item) const
{
    for (size_t i = 0; i < rowOrder_.size(); ++i)
        if (rowOrder_[i] == item)
            return static_cast<int>(i);
    return -1;
}

void TMatrixProcessor::DoOpen(const TArchiveProcessorOpenSetup*)
{
    // A second opening without DoClose in between stops here.
    OX_ASSERT(form_ == nullptr && columnItems_.empty());
    if (!Build())
        return;
    // A widget can have one layout, so the one left from an earlier opening is used again.
    auto* box = Sheet().layout() ? Sheet().layout() : new QVBoxLayout(&Sheet());
    box->setContentsMargins(0, 0, 0, 0);
    form_ = new TArcMatrixForm(*this, Correlation(), &Sheet());
    box->addWidget(form_);
    const std::string& grouping = GroupingFieldName();
    if (!grouping.empty()) {
        const TArcFieldInfo& f = ArcField(ArcFieldIndex(grouping));
        form_->lblGroupingField->setText(
            QString::fromStdString(std::string(TrimBlanks(f.Field.Caption)) + ":"));
        form_->lblGroupingField->setToolTip(QString::fromStdString(f.Field.Hint));
        TieLabel(*form_->lblGroupingField, *form_->cbxGroupingField);
        // Every matrix gets one entry, named after its first column item; this relies on no matrix
        // having an empty list of column items.
        for (const auto& items : columnItems_)
            form_->cbxGroupingField->addItem(
                QString::fromStdString(ArcFieldAsString(*items.front(), ArcFieldIndex(grouping))));
        form_->pnlGrouping->show();
    }
    form_->show();
    RestoreSelection();
}

// Shows the first matrix that contains the remembered column item and selects the remembered cell.
// If that matrix lacks the row item, the search ends, and the first matrix is shown as if nothing
// had been remembered.
void TMatrixProcessor::RestoreSelection()
{
    if (keysSet_)
        for (size_t m = 0; m < columnItems_.size(); ++m) {
            const auto& cols = columnItems_[m];
            const int c = columnKey_.IndexInArray(cols, static_cast<int>(cols.size()) - 1);
            if (c < 0)
                continue;
            const auto& rows = rowItems_[m];
            const int r = rowKey_.IndexInArray(rows, static_cast<int>(rows.size()) - 1);
            if (r < 0)
                break;
            ShowMatrix(static_cast<int>(m));
            // A remembered totals cell is restored as the last grid column if totals are still
            // shown. If they have been switched off, the item saved along with it is used, which
            // is the last one.
            const int column =
                onTotalsColumn_ && HasTotals(true) ? GridColumnCount() - 1 : ItemToGridColumn(c);
            const int row =
                onTotalsRow_ && HasTotals(false) ? GridRowCount() - 1 : ItemToGridRow(r);
            form_->Grid->setCurrentCell(std::max(row, 0), std::max(column, 0));
            form_->Grid->scrollTo(
                form_->Grid->model()->index(std::max(row, 0), std::max(column, 0)));
            return;
        }
    ShowMatrix(0);
}

// Saves the selection as keys of items, not as grid positions, so it can be found again after the
// matrices have been rebuilt or sorted differently.
void TMatrixProcessor::DoClose()
{
    // The table belongs to the page, so its current cell is read before the page is deleted.
    // Without a current cell the first one counts.
    if (form_ && current_ >= 0) {
        const int r = std::max(form_->Grid->currentRow(), 0);
        const int c = std::max(form_->Grid->currentColumn(), 0);
        const int columnItem = GridColumnToItem(std::min(c, GridColumnCount() - 1));
        const int rowItem = GridRowToItem(std::min(r, GridRowCount() - 1));
        onTotalsColumn_ = columnItem >= ItemCount(true);
        onTotalsRow_ = rowItem >= ItemCount(false);
        // With the totals' coefficients only there are no item columns: the first item then
        // names the matrix.
        ToxArcItem* col =
            Item(true, onTotalsColumn_ ? std::max(ItemCount(true) - 1, 0) : columnItem);
        ToxArcItem* row = Item(false, onTotalsRow_ ? ItemCount(false) - 1 : rowItem);
        // Both keys are needed to find the cell again; with just one of them the next opening
        // starts at the first matrix.
        keysSet_ = col && row;
        if (col)
            columnKey_.AssignFromItem(*col);
        if (row)
            rowKey_.AssignFromItem(*row);
    }
    // Brings the state back to what DoOpen asserts. This also runs when Build gave nothing and
    // there is no page, where deleting null does nothing.
    delete form_;
    form_ = nullptr;
    current_ = -1;
    colOrder_.clear();
    rowOrder_.clear();
    columnItems_.clear();
    rowItems_.clear();
    DropMatrices();
}

// Switching to a matrix drops the sorting of the previous one, because its item numbers mean
// nothing here.
void TMatrixProcessor::ShowMatrix(int index)
{
    OX_ASSERT(form_ != nullptr && index >= 0 && index < MatrixCount());
    current_ = index;
    rowOrderState_ = columnOrderState_ = 0;
    rowOrderColumn_ = columnOrderRow_ = -1;
    colOrder_.clear();
    rowOrder_.clear();
    // Starts in matrix order: three items with totals give 0, 1, 2, 3, where 3 is the totals
    // column.
    for (int i = 0; i < ItemCount(true) + (HasTotals(true) ? 1 : 0); ++i)
        colOrder_.push_back(i);
    for (int i = 0; i < ItemCount(false) + (HasTotals(false) ? 1 : 0); ++i)
        rowOrder_.push_back(i);
    form_->cbxGroupingField->setCurrentIndex(index);
    Fill();
    form_->Grid->setCurrentCell(0, 0);
    form_->Grid->scrollToTop();
}

// Expects the item columns without the totals, which are appended here so that they stay at the
// right edge.
void TMatrixProcessor::SetColumnOrder(TIntegerArray order)
{
    if (HasTotals(true))
        order.push_back(ItemCount(true));
    colOrder_ = std::move(order);
    Fill();
}

// The highlighting controls call this; orders and matrix stay as they are, and without a shown
// matrix nothing happens.
void TMatrixProcessor::Refresh()
{
    if (form_ && current_ >= 0)
        Fill();
}

// Rebuilds headers and cells from the current orders. The current cell isn't carried over, so
// SortByColumn and SortByRow note it beforehand and set it again.
void TMatrixProcessor::Fill()
{
    QTableWidget& grid = *form_->Grid;
    const int rows = GridRowCount(), columns = GridColumnCount();
    grid.clear();
    grid.setRowCount(rows);
    grid.setColumnCount(columns);
    grid.setToolTip(QString::fromStdString(CornerText()));
    form_->SetCornerText(QString::fromStdString(CornerText()));
    grid.verticalHeader()->setMinimumWidth(
        ArcField(ArcFieldIndex(RowHeaderFieldName())).Field.Width);
    const QColor black(Qt::black);
    for (int c = 0; c < columns; ++c) {
        std::string text = HeaderText(true, GridColumnToItem(c));
        // Compared by item and not by grid position, so the arrow stays with its column when the
        // columns are reordered. State 2 is descending, 1 ascending.
        if (rowOrderColumn_ == GridColumnToItem(c) && rowOrderState_ != 0)
            text += rowOrderState_ == 2 ? " ▼" : " ▲";
        grid.setHorizontalHeaderItem(
            c, new QTableWidgetItem(QString::fromStdString(std::string(TrimBlanks(text)))));
    }
    for (int r = 0; r < rows; ++r) {
        std::string text = HeaderText(false, GridRowToItem(r));
        if (columnOrderRow_ == GridRowToItem(r) && columnOrderState_ != 0)
            text += columnOrderState_ == 2 ? " ►" : " ◄";
        grid.setVerticalHeaderItem(
            r, new QTableWidgetItem(QString::fromStdString(std::string(TrimBlanks(text)))));
        for (int c = 0; c < columns; ++c) {
            auto* item = new QTableWidgetItem(QString::fromStdString(CellText(r, c)));
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            const QColor colour = ItemColour(GridRowToItem(r), GridColumnToItem(c));
            // An invalid colour means no highlighting. On a highlighted cell the text is set to
            // black, since a dark theme's light text would be hard to read there.
            if (colour.isValid()) {
                item->setBackground(colour);
                item->setForeground(black);
            }
            // The table takes ownership of the item and deletes it at the next clear.
            grid.setItem(r, c, item);
        }
    }
    // Headers are written across, so a column is as wide as its header or widest value.
    grid.resizeColumnsToContents();
    // Widens narrow columns to the default section: with a default of 40, contents of 30 give 40
    // and contents of 65 stay 65.
    for (int c = 0; c < columns; ++c)
        grid.setColumnWidth(
            c, std::max(grid.horizontalHeader()->defaultSectionSize(), grid.columnWidth(c)));
    grid.resizeRowsToContents();
}

void TMatrixProcessor::SortByColumn(int gridColumn)
{
    const int item = GridColumnToItem(gridColumn);
    // The current cell is noted as a pair of items before the order changes, so the selection
    // follows its values to their new row.
    const int row = form_->Grid->currentRow(), column = form_->Grid->currentColumn();
    const int rowItem = row >= 0 ? GridRowToItem(row) : -1;
    const int columnItem = column >= 0 ? GridColumnToItem(column) : -1;
    // The comparison needs the previously sorted column, so rowOrderColumn_ is replaced after it.
    rowOrderState_ = NextOrderState(rowOrderState_, rowOrderColumn_ == item);
    rowOrderColumn_ = item;
    std::vector<double> values;
    // Totals are left out of the sorting and put back at the bottom. Descending, the values 0.2,
    // NaN and 0.9 give the order 2, 0, 1, followed by 3 for the totals row.
    for (int i = 0; i < ItemCount(false); ++i)
        values.push_back(ItemValue(i, item));
    rowOrder_ = SortLineOrder(values, rowOrderState_);
    if (HasTotals(false))
        rowOrder_.push_back(ItemCount(false));
    Fill();
    if (rowItem >= 0 && columnItem >= 0)
        form_->Grid->setCurrentCell(ItemToGridRow(rowItem), ItemToGridColumn(columnItem));
}

// The counterpart of SortByColumn: orders the columns by the values of one row. Its state is
// separate, so a row order chosen earlier stays in force.
void TMatrixProcessor::SortByRow(int gridRow)
{
    // Only the totals column (the totals' coefficients alone): nothing to sort.
    if (ItemCount(true) == 0)
        return;
    const int item = GridRowToItem(gridRow);
    const int row = form_->Grid->currentRow(), column = form_->Grid->currentColumn();
    const int rowItem = row >= 0 ? GridRowToItem(row) : -1;
    const int columnItem = column >= 0 ? GridColumnToItem(column) : -1;
    columnOrderState_ = NextOrderState(columnOrderState_, columnOrderRow_ == item);
    columnOrderRow_ = item;
    std::vector<double> values;
    for (int i = 0; i < ItemCount(true); ++i)
        values.push_back(ItemValue(item, i));
    colOrder_ = SortLineOrder(values, columnOrderState_);
    if (HasTotals(true))
        colOrder_.push_back(ItemCount(true));
    Fill();
    if (rowItem >= 0 && columnItem >= 0)
        form_->Grid->setCurrentCell(ItemToGridRow(rowItem), ItemToGridColumn(columnItem));
}

void TMatrixProcessor::FocusView()
{
    TArchiveProcessor::FocusView();
    // Without matrices there is no page, and the focus stays where the base class put it.
    if (form_)
        TrySetFocus(form_->Grid);
}

// Writes the matrix as it is shown, in the current order of rows and columns and with totals. The
// header texts come without the sort arrows, which Fill adds to the table alone.
void TMatrixProcessor::ExportToExcel()
{
    if (!form_ || current_ < 0)
        return;
    // The added row and column are the headers. CheckExcelLimits may lower both counts, and the
    // loops below subtract the header again: 300 value columns make 301, are cut to 256 and leave
    // 255 for values.
    int rows = GridRowCount() + 1, columns = GridColumnCount() + 1;
    if (!CheckExcelLimits(rows, columns, [this](const std::string& question) {
            return TMessageBox::Show(form_, TMessageKind::Question, "Слишком большая таблица",
                                     question, mbYes | mbNo, mbNo) == mbYes;
        }))
        return;
    TMatrixSheet sheet;
    // Affects the number format; the values passed on below are not rounded.
    sheet.Integer = RoundValues();
    sheet.HeaderRow.push_back(CornerText());
    for (int c = 0; c + 1 < columns; ++c)
        sheet.HeaderRow.push_back(HeaderText(true, GridColumnToItem(c)));
    for (int r = 0; r + 1 < rows; ++r) {
        sheet.HeaderColumn.push_back(HeaderText(false, GridRowToItem(r)));
        auto& line = sheet.Values.emplace_back();
        // NaN is passed on as it is and becomes an empty cell in the workbook.
        for (int c = 0; c + 1 < columns; ++c)
            line.push_back(CellValue(r, c));
    }
    // The lower bound of 1 keeps the division below from dividing by zero.
    const int charWidth = std::max(1, form_->fontMetrics().horizontalAdvance(QLatin1Char('0')));
    // Converted from pixels to characters without integer division: 110 at 7 per character is
    // about 15.7.
    sheet.FirstColumnWidth =
        static_cast<double>(ArcField(ArcFieldIndex(RowHeaderFieldName())).Field.Width) / charWidth;
    // The window's title serves twice, for the file name and for the sheet, and each place adapts
    // it to its own rules.
    const std::string title = form_->window()->windowTitle().toStdString();
    const std::string path = ExportFilePath(title);
    sheet.Title = title;
    WriteMatrixWorkbook(path, sheet);
    HandOverSpreadsheet(form_, path);
}

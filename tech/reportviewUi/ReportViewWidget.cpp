/*
 * Keeps a tree widget and a report view in step both ways: the user's expansion, selection,
 * current row and header clicks go to the view, and the model's signals bring the view's state
 * back. While SyncFromView() copies that state into Qt, syncing_ mutes the handlers; otherwise the
 * signals it causes would write half-copied state back to the view. After each rebuild of the
 * layout the columns are set first and the state second. A combo box chooses the active view and
 * refills itself when the model is reset.
 */
#include "tech/reportviewUi/ReportViewWidget.h"

#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>

#include "tech/reportviewUi/ReportViewModel.h"

namespace {

// Hands the owner-drawn cells of records to the widget's drawing function.
class TReportViewDelegate : public QStyledItemDelegate {
public:
    TReportViewDelegate(TReportViewWidget& widget) : QStyledItemDelegate(&widget), widget_(widget)
    {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override
    {
        const auto record =
            static_cast<TReportRecord>(index.data(TReportViewModel::RecordRole).value<void*>());
        // An empty variant converts to 0, which is a valid field number, so it is the record test
        // that keeps groups and removed rows out.
        const int field = index.data(TReportViewModel::FieldRole).toInt();
        const bool drawn = record && field >= 0 && widget_.View().Field(field).OwnerDraw;
        QStyleOptionViewItem cell(option);
        if (drawn && widget_.OnTextColour) {
            const QColor colour = widget_.OnTextColour(record, field);
            // An invalid colour keeps the normal text colour. A valid one is set for highlighted
            // text as well, so it survives selection.
            if (colour.isValid()) {
                cell.palette.setColor(QPalette::Text, colour);
                cell.palette.setColor(QPalette::HighlightedText, colour);
            }
        }
        // The standard painting comes first, because it fills the background and selection that
        // the custom drawing goes over.
        QStyledItemDelegate::paint(painter, cell, index);
        if (!drawn || !widget_.OnDrawField)
            return;
        painter->save();
        widget_.OnDrawField(*painter, option.rect.adjusted(1, 1, -1, -1), record, field, false);
        painter->restore();
    }

private:
    TReportViewWidget& widget_;
};

}  // namespace

TReportViewWidget::TReportViewWidget(TReportView& view, QWidget* parent)
    : QTreeView(parent), view_(view), model_(new TReportViewModel(view, this))
{
    // Has to come before the selection connections below: setModel() installs a new selection
    // model, and connections to the earlier one would never fire.
    setModel(model_);
    setItemDelegate(new TReportViewDelegate(*this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(view.MultiSelect ? QAbstractItemView::ExtendedSelection
                                      : QAbstractItemView::SingleSelection);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setExpandsOnDoubleClick(true);
    header()->setSectionsMovable(false);
    header()->setSectionsClickable(true);
    header()->setSortIndicatorShown(true);
    header()->setStretchLastSection(false);
    setAccessibleName(QString::fromUtf8("Таблица"));

    connect(header(), &QHeaderView::sectionClicked, this, &TReportViewWidget::HeaderClicked);
    // A model reset clears the tree's expansion, selection and current index, so they are restored
    // from the view.
    connect(model_, &TReportViewModel::layoutRebuilt, this, [this] {
        ApplyColumns();
        SyncFromView();
    });
    // When the user's own click comes back this way, the tree already has that state and
    // setExpanded() emits nothing, which ends the round trip.
    connect(model_, &TReportViewModel::groupExpansionChanged, this,
            [this](const QModelIndex& group, bool expanded) {
                if (!syncing_ && group.isValid())
                    setExpanded(group, expanded);
            });
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        if (!syncing_)
            view_.SetExpanded(*model_->NodeAt(index), true);
    });
    connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        if (!syncing_)
            view_.SetExpanded(*model_->NodeAt(index), false);
    });
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { SelectionToView(); });
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                if (syncing_)
                    return;
                const TReportNode* node = current.isValid() ? model_->NodeAt(current) : nullptr;
                // Groups and removed rows count as no current record, so listeners must accept
                // null.
                const TReportRecord record =
                    node && node->IsRecord() && !node->Removed ? node->Record : nullptr;
                view_.SetCurrent(record);
                emit currentRecordChanged(record);
            });
    connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        const TReportNode* node = model_->NodeAt(index);
        if (node->IsRecord() && !node->Removed)
            emit recordDoubleClicked(node->Record);
    });
    // No signal announces the state the view already had, so it is fetched once here.
    ApplyColumns();
    SyncFromView();
}

TReportViewWidget::~TReportViewWidget() = default;

void TReportViewWidget::ApplyColumns()
{
    const TReportViewDef* def = view_.ActiveView();
    if (!def)
        return;
    setSelectionMode(view_.MultiSelect ? QAbstractItemView::ExtendedSelection
                                       : QAbstractItemView::SingleSelection);
    setRootIsDecorated(def->GroupCount > 0);
    const int charWidth = fontMetrics().horizontalAdvance(QLatin1Char('0'));
    for (int column = 0; column < static_cast<int>(def->Fields.size()); ++column) {
        // Widths are pixels at a font whose "0" is 7 pixels wide; larger fonts widen them.
        const int width = view_.Field(def->Fields[static_cast<size_t>(column)]).Width;
        // A width of 70 becomes 90 when "0" is 9 pixels wide; at 6 pixels the product is 60 and
        // the stored 70 stays.
        header()->resizeSection(column, std::max(width, width * charWidth / 7));
    }
    // Finds the column that shows the sort field. With -1 the header shows no sort mark.
    const int sortColumn = [&] {
        for (size_t i = 0; i < def->Fields.size(); ++i)
            if (def->Fields[i] == def->SortField)
                return static_cast<int>(i);
        return -1;
    }();
    header()->setSortIndicator(sortColumn,
                               def->SortDescending ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void TReportViewWidget::HeaderClicked(int section)
{
    view_.ClickHeader(model_->FieldAt(section));
    ApplyColumns();  // also puts back the indicator of a header that cannot sort
}

void TReportViewWidget::SelectionToView()
{
    if (syncing_)
        return;
    // The view's selection is rebuilt from scratch, so deselected rows need no tracking. Selected
    // group rows are passed over.
    view_.ClearSelection();
    for (const QModelIndex& index : selectionModel()->selectedRows()) {
        const TReportNode* node = model_->NodeAt(index);
        if (node->IsRecord() && !node->Removed)
            view_.Select(node->Record, true);
    }
    emit recordSelectionChanged();
}

void TReportViewWidget::SyncFromView()
{
    syncing_ = true;
    std::function<void(const TReportNode&)> expand = [&](const TReportNode& node) {
        for (const TReportNode* child : node.Children)
            if (child->IsGroup()) {
                // Sets collapsed groups as well as open ones, so no earlier state of the tree
                // remains. A parent is handled before its subgroups.
                setExpanded(model_->IndexOf(*child), child->Expanded);
                expand(*child);
            }
    };
    expand(view_.Root());
    QItemSelection selection;
    for (TReportRecord record : view_.SelectedInDisplayOrder()) {
        const QModelIndex index = model_->IndexOfRecord(record);
        // The range reaches the last column because selectedRows(), used in SelectionToView(),
        // returns only rows selected in full. A record without an index adds nothing.
        selection.select(index, index.siblingAtColumn(model_->columnCount() - 1));
    }
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    const QModelIndex current = model_->IndexOfRecord(view_.Current());
    // NoUpdate moves the current row without disturbing the selection just made.
    if (current != selectionModel()->currentIndex())
        selectionModel()->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
    syncing_ = false;
}

void TReportViewWidget::ShowRecord(TReportRecord record)
{
    // The groups are opened before the sync, so the row is laid out by the time scrollTo() looks
    // for it.
    view_.ExpandRecordGroups(record);
    view_.SetCurrent(record);
    SyncFromView();
    const QModelIndex index = model_->IndexOfRecord(record);
    if (index.isValid())
        scrollTo(index);
    // Emitted by hand, since the handler for current row changes was muted during the sync.
    emit currentRecordChanged(record);
}

int TReportViewWidget::WidthForColumns() const
{
    // Adds the frame on both sides and room for the vertical scroll bar, whether or not the bar is
    // showing.
    return header()->length() + 2 * frameWidth() +
           style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, verticalScrollBar());
}

TViewSelector::TViewSelector(TReportViewWidget& view, QWidget* parent)
    : QComboBox(parent), view_(view)
{
    setObjectName(QStringLiteral("cmbView"));
    setMaxVisibleItems(20);
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    Reload();
    // The program may switch the view too.
    connect(&view_.Model(), &QAbstractItemModel::modelReset, this, [this] { Reload(); });
    // This signal comes only from a choice by the user, so the setCurrentIndex() call in Reload()
    // does not switch the view.
    connect(this, &QComboBox::activated, this, [this](int item) {
        // Hidden views are left out of the list, so positions and view indexes can differ: with
        // view 1 hidden, item 1 carries index 2.
        const int index = itemData(item).toInt();
        if (index != view_.View().ActiveViewIndex())
            view_.View().SetActiveView(index);
    });
}

void TViewSelector::Reload()
{
    clear();
    const TReportView& view = view_.View();
    for (int i = 0; i < view.ViewCount(); ++i) {
        if (view.View(i).Hidden)
            continue;
        addItem(QString::fromStdString(view.View(i).Title), i);
        // The item just added is the last one, whatever its view index.
        if (i == view.ActiveViewIndex())
            setCurrentIndex(count() - 1);
    }
}

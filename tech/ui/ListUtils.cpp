/*
 * Helpers for Qt item views, tool bars and images. The one lasting piece is the text of an empty
 * view: SetEmptyListText stores it as a property and gives the view a single child object that
 * watches the model and the viewport. Painting and the accessible description both ask
 * ShownEmptyListText, so they agree on when the view is empty. The picture functions build on one
 * another, from decoding through clearing the ground colour to the icon.
 */
#include "tech/ui/ListUtils.h"

#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>
#include <QTableView>
#include <QToolBar>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <algorithm>

#include "tech/core/Exceptions.h"
#include "tech/ui/CommandIcons.h"

namespace {

const char kEmptyListText[] = "oxEmptyListText";

// A view without a model counts as empty. Rows are counted under the root index, so a view rooted
// inside a tree is judged by that branch.
bool ListEmpty(const QAbstractItemView& view)
{
    return !view.model() || view.model()->rowCount(view.rootIndex()) == 0;
}

// Paints the text on the empty view's area before the view paints (nothing, while empty) and
// keeps the accessible description in step with the rows.
class TEmptyListText : public QObject {
public:
    // The view owns this object. It connects to the model the view has at this moment, so the
    // model should be set before the first SetEmptyListText call.
    explicit TEmptyListText(QAbstractItemView& view) : QObject(&view), view_(view)
    {
        setObjectName("EmptyListText");
        view.viewport()->installEventFilter(this);
        // Through the viewport, which goes first when the view is freed: a model that empties
        // itself on its way out reaches nothing.
        if (QAbstractItemModel* model = view.model()) {
            const auto changed = [this] { RowsChanged(); };
            for (auto signal :
                 {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
                connect(model, signal, view.viewport(), changed);
            connect(model, &QAbstractItemModel::modelReset, view.viewport(), changed);
        }
    }

    void RowsChanged()
    {
        const QString text = ShownEmptyListText(view_);
        if (view_.accessibleDescription() != text)
            view_.setAccessibleDescription(text);
        // The text must appear or vanish over the whole area, not just where a row came or went.
        view_.viewport()->update();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The type first: the viewport hides while the view's destructor runs, and the view
        // is no view by then.
        if (event->type() == QEvent::Paint && watched == view_.viewport()) {
            const QString text = ShownEmptyListText(view_);
            if (!text.isEmpty()) {
                QPainter painter(view_.viewport());
                painter.setPen(view_.palette().color(QPalette::PlaceholderText));
                const int margin = view_.fontMetrics().height();
                painter.drawText(
                    view_.viewport()->rect().adjusted(margin, margin, -margin, -margin),
                    Qt::AlignCenter | Qt::TextWordWrap, text);
            }
        }
        // The event passes on, so the view still paints itself. The painter above is already
        // closed here, which lets the view open its own on the viewport.
        return QObject::eventFilter(watched, event);
    }

private:
    QAbstractItemView& view_;
};

}  // namespace

void SetEmptyListText(QAbstractItemView& view, const QString& text)
{
    view.setProperty(kEmptyListText, text);
    // The class has no Q_OBJECT to cast by, so the name stands in for the type: no other direct
    // child of the view may bear it.
    auto* keeper = static_cast<TEmptyListText*>(
        view.findChild<QObject*>("EmptyListText", Qt::FindDirectChildrenOnly));
    if (!keeper)
        keeper = new TEmptyListText(view);
    // Needed for an existing keeper too, since a changed property alone neither repaints the view
    // nor updates the description.
    keeper->RowsChanged();
}

QString ShownEmptyListText(const QAbstractItemView& view)
{
    return ListEmpty(view) ? view.property(kEmptyListText).toString() : QString();
}

std::vector<QTreeWidgetItem*> GetSelectedListViewItems(const QTreeWidget& view)
{
    std::vector<QTreeWidgetItem*> items;
    for (QTreeWidgetItemIterator it(const_cast<QTreeWidget*>(&view),
                                    QTreeWidgetItemIterator::Selected);
         *it; ++it)
        items.push_back(*it);
    return items;
}

void ScrollListView(QTreeWidget& view, int topRow, int horizontalPosition)
{
    const int count = view.topLevelItemCount();
    if (count > 0) {
        // In a list of 5 rows, 12 becomes 4, and the -1 of TopVisibleRow becomes 0. The check for
        // an empty list comes first because std::clamp needs a lower bound no greater than the
        // upper.
        QTreeWidgetItem* item = view.topLevelItem(std::clamp(topRow, 0, count - 1));
        view.scrollToItem(item, QAbstractItemView::PositionAtTop);
    }
    // Comes last, because scrollToItem may move the view sideways as well.
    view.horizontalScrollBar()->setValue(horizontalPosition);
}

int TopVisibleRow(const QTreeWidget& view)
{
    const QTreeWidgetItem* item = view.itemAt(0, 0);
    // The top line may show a nested item; its top-level ancestor is what ScrollListView can find
    // again by index.
    while (item && item->parent())
        item = item->parent();
    return item ? view.indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(item)) : -1;
}

int HorizontalScrollPosition(const QTreeWidget& view)
{
    return view.horizontalScrollBar()->value();
}

QTreeWidgetItem* FindTreeNodeByData(const QTreeWidget& view, const QVariant& data)
{
    for (QTreeWidgetItemIterator it(const_cast<QTreeWidget*>(&view)); *it; ++it)
        if ((*it)->data(0, Qt::UserRole) == data)
            return *it;
    return nullptr;
}

void ScrollGridCellIntoView(QTableView& grid, int column, int row)
{
    if (!grid.model())
        return;
    const QModelIndex index = grid.model()->index(row, column);
    if (!index.isValid())
        return;
    grid.scrollTo(index, QAbstractItemView::PositionAtBottom);
    // Goes to the far right first; the last scrollTo then comes back only if that left the cell's
    // column out of view.
    grid.horizontalScrollBar()->setValue(grid.horizontalScrollBar()->maximum());
    grid.scrollTo(index, QAbstractItemView::EnsureVisible);
}

void AddToolBarSeparator(QToolBar& toolBar)
{
    const QList<QAction*> actions = toolBar.actions();
    // A null action makes insertSeparator append, which is right for an empty bar.
    toolBar.insertSeparator(actions.isEmpty() ? nullptr : actions.first());
}

QImage LoadBitmapFromString(const std::string& bytes)
{
    QImage image;
    // The length is passed as an int, so it is capped at the largest one instead of wrapping to a
    // negative number.
    if (!image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()),
                            static_cast<int>(std::min<size_t>(bytes.size(), 0x7FFFFFFF))))
        throw Exception("Недопустимый формат рисунка.");
    return image;
}

QImage LoadTransparentBitmap(const std::string& bytes)
{
    QImage image = LoadBitmapFromString(bytes).convertToFormat(QImage::Format_ARGB32);
    if (image.isNull())
        return image;
    // Read before the loop, which clears this very pixel first. The match is exact, so a pixel of
    // the same colour inside the drawing turns transparent too, while a slightly different shade
    // stays.
    const QRgb ground = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == ground)
                image.setPixel(x, y, qRgba(0, 0, 0, 0));
    return image;
}

QIcon TransparentBitmapIcon(const std::string& bytes)
{
    // Without this check, empty bytes would end in the exception of LoadBitmapFromString.
    if (bytes.empty())
        return {};
    return ReadableIcon(QIcon(QPixmap::fromImage(LoadTransparentBitmap(bytes))));
}

QImage ConvertPngToBitmap(const QImage& png)
{
    if (png.isNull())
        return QImage();
    QImage bitmap(png.size(), QImage::Format_RGB888);
    // A new QImage holds undefined pixels, and the transparent parts of png let this fill show
    // through.
    bitmap.fill(Qt::white);
    QPainter painter(&bitmap);
    painter.drawImage(0, 0, png);
    painter.end();
    return bitmap;
}

QImage FlattenPng(const QImage& png)
{
    return ConvertPngToBitmap(png);
}

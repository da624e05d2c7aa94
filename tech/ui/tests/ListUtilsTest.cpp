/*
 * Exercises the helpers of ListUtils.h for lists, grids, tool bars and pictures. Each case builds
 * its own widgets or images as locals, calls a helper, then reads the result back from Qt itself
 * where it can: scroll bar values, the order of actions, pixels or the accessible description.
 * Cases that depend on geometry or painting give the view a size and show it before they measure
 * anything.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>

#include <QApplication>
#include <QBuffer>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableWidget>
#include <QToolBar>
#include <QTreeWidget>

#include "testing/ExceptionMessage.h"
#include "testing/UiTestEnvironment.h"
#include "tech/ui/ListUtils.h"

namespace {
class ListUtilsTest : public TUiTest {};

// The constructor appends the item to the parent's children or, without a parent, to the view's
// top level, so siblings appear in the order of the calls and the view owns the result. The number
// goes into column 0 under Qt::UserRole, the value the search by data is tested with.
QTreeWidgetItem* Item(QTreeWidget& view, const char* text, int data,
                      QTreeWidgetItem* parent = nullptr)
{
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(&view);
    item->setText(0, QString::fromUtf8(text));
    item->setData(0, Qt::UserRole, data);
    return item;
}
}  // namespace

TEST_F(ListUtilsTest, SelectionAndSearchFollowDisplayOrder)
{
    QTreeWidget view;
    view.setSelectionMode(QAbstractItemView::MultiSelection);
    QTreeWidgetItem* a = Item(view, "Первый", 1);
    QTreeWidgetItem* b = Item(view, "Второй", 2);
    // Made after b and given the same number 2, so a search in creation order would return b
    // instead.
    QTreeWidgetItem* child = Item(view, "Вложенный", 2, a);
    QTreeWidgetItem* c = Item(view, "Третий", 3);
    // Selected in the order c, a, child, which differs from the display order expected below. The
    // child counts although its parent was never expanded.
    c->setSelected(true);
    a->setSelected(true);
    child->setSelected(true);
    EXPECT_EQ(GetSelectedListViewItems(view), (std::vector<QTreeWidgetItem*>{a, child, c}));
    EXPECT_EQ(FindTreeNodeByData(view, 2), child);  // tree order: the child comes before b
    EXPECT_EQ(FindTreeNodeByData(view, 3), c);
    EXPECT_EQ(FindTreeNodeByData(view, 9), nullptr);
    (void)b;
}

TEST_F(ListUtilsTest, ScrollListViewPutsTheRowAtTheTopAndRestoresTheHorizontalPosition)
{
    QTreeWidget view;
    ScrollListView(view, 3, 0);  // empty: nothing to scroll, nothing fails
    EXPECT_EQ(TopVisibleRow(view), -1);
    view.setColumnCount(2);
    // Without stretching, the last column keeps its set width: 800 pixels of columns in a view 200
    // wide leave the horizontal bar room for both 90 and 70.
    view.header()->setStretchLastSection(false);
    view.setColumnWidth(0, 400);
    view.setColumnWidth(1, 400);
    for (int i = 0; i < 100; ++i)
        Item(view, "строка", i);
    view.resize(200, 150);
    view.show();
    // A scroll bar clamps a value to its range, so the show and layout events have to run before
    // the position is set.
    QApplication::processEvents();
    // A start other than 70 proves that the call sets the horizontal position rather than leaving
    // it alone.
    view.horizontalScrollBar()->setValue(90);
    ScrollListView(view, 40, 70);
    EXPECT_EQ(TopVisibleRow(view), 40);
    EXPECT_EQ(HorizontalScrollPosition(view), 70);
    // Absolute, not relative: the same call leaves the list where it is.
    ScrollListView(view, 40, 70);
    EXPECT_EQ(TopVisibleRow(view), 40);
    EXPECT_EQ(HorizontalScrollPosition(view), 70);

    // What a refill keeps: the list cleared and filled again comes back to the same place.
    const int top = TopVisibleRow(view);
    const int left = HorizontalScrollPosition(view);
    // Both positions are read before this, since clear() removes the rows they are measured
    // against.
    view.clear();
    for (int i = 0; i < 100; ++i)
        Item(view, "строка", i);
    // No events are processed after the refill, so the call must work even if the view has put off
    // its layout.
    ScrollListView(view, top, left);
    EXPECT_EQ(TopVisibleRow(view), 40);
    EXPECT_EQ(HorizontalScrollPosition(view), 70);

    ScrollListView(view, 0, 0);
    EXPECT_EQ(TopVisibleRow(view), 0);
    EXPECT_EQ(view.verticalScrollBar()->value(), 0);
    ScrollListView(view, 500, 0);  // past the end: as far as the rows reach
    EXPECT_EQ(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());
}

TEST_F(ListUtilsTest, ToolBarSeparatorTakesTheLeftmostPlace)
{
    QToolBar empty;
    AddToolBarSeparator(empty);
    // ASSERT stops the test here if the list is empty, before the next line indexes it.
    ASSERT_EQ(empty.actions().size(), 1);
    EXPECT_TRUE(empty.actions()[0]->isSeparator());

    QToolBar bar;
    QAction* first = bar.addAction("Назначить...");
    QAction* second = bar.addAction("Выполнить...");
    AddToolBarSeparator(bar);
    const QList<QAction*> actions = bar.actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_TRUE(actions[0]->isSeparator());
    EXPECT_EQ(actions[1], first);
    EXPECT_EQ(actions[2], second);
}

TEST_F(ListUtilsTest, PicturesFromBytes)
{
    QImage source(3, 2, QImage::Format_ARGB32);
    // A new QImage has uninitialised pixels, so the fill comes before the single opaque pixel is
    // set.
    source.fill(Qt::transparent);
    source.setPixelColor(0, 0, QColor(10, 20, 30));
    // Holds PNG data in spite of its name. The loader gets the bytes alone, with no format named.
    QByteArray bmp;
    QBuffer buffer(&bmp);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(source.save(&buffer, "PNG"));
    const QImage loaded = LoadBitmapFromString(bmp.toStdString());
    EXPECT_EQ(loaded.size(), QSize(3, 2));
    const QImage flat = FlattenPng(loaded);
    EXPECT_FALSE(flat.hasAlphaChannel());
    EXPECT_EQ(flat.pixelColor(0, 0), QColor(10, 20, 30));
    // Pixel (2, 1) was left transparent, so it shows the white laid beneath the picture.
    EXPECT_EQ(flat.pixelColor(2, 1), QColor(Qt::white));
    EXPECT_EQ(MessageOf([] { LoadBitmapFromString("not a picture"); }),
              "Недопустимый формат рисунка.");
}

// Each source pixel lands on white: opaque ones unchanged, transparent ones white, the
// partly transparent ones blended; nothing keeps an alpha channel.
TEST_F(ListUtilsTest, BitmapOfAPngIsDrawnOnWhite)
{
    // Expected is Source laid over white, for each channel source * a + 255 * (1 - a) with a =
    // alpha / 255. Black at alpha 128 gives 255 * 127 / 255 = 127; red at alpha 64 keeps red at
    // 255 and gives 191 for green and blue.
    struct TCase {
        QColor Source;
        QColor Expected;
    };
    const TCase cases[] = {
        {QColor(10, 20, 30, 255), QColor(10, 20, 30)},
        {QColor(10, 20, 30, 0), QColor(255, 255, 255)},
        {QColor(0, 0, 0, 128), QColor(127, 127, 127)},
        {QColor(255, 0, 0, 64), QColor(255, 191, 191)},
    };
    // One column a case: row 0 holds its colour, and the rows below stay transparent, so row 2
    // must come out white.
    QImage png(static_cast<int>(std::size(cases)), 3, QImage::Format_ARGB32);
    png.fill(Qt::transparent);
    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i)
        png.setPixelColor(i, 0, cases[i].Source);
    const QImage bitmap = ConvertPngToBitmap(png);
    EXPECT_EQ(bitmap.size(), png.size());
    EXPECT_EQ(bitmap.format(), QImage::Format_RGB888);
    EXPECT_FALSE(bitmap.hasAlphaChannel());
    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
        const QColor got = bitmap.pixelColor(i, 0);
        const QColor& want = cases[i].Expected;
        // A difference of 1 is allowed for rounding in the blend.
        EXPECT_LE(std::abs(got.red() - want.red()), 1) << "case " << i;
        EXPECT_LE(std::abs(got.green() - want.green()), 1) << "case " << i;
        EXPECT_LE(std::abs(got.blue() - want.blue()), 1) << "case " << i;
        EXPECT_EQ(bitmap.pixelColor(i, 2), QColor(Qt::white)) << "case " << i;
    }
    EXPECT_EQ(FlattenPng(png), bitmap);
    EXPECT_TRUE(ConvertPngToBitmap(QImage()).isNull());
    EXPECT_TRUE(FlattenPng(QImage()).isNull());
}

TEST_F(ListUtilsTest, GridCellComesIntoViewAtTheBottomRight)
{
    QTableWidget grid(60, 30);
    grid.resize(300, 200);
    grid.show();
    // The column comes before the row here, while the model's index() below takes the row first:
    // both mean row 40, column 20.
    ScrollGridCellIntoView(grid, 20, 40);
    const QRect cell = grid.visualRect(grid.model()->index(40, 20));
    EXPECT_TRUE(grid.viewport()->rect().contains(cell)) << "cell not fully visible";
    // At the bottom right: the next row and column are out of view.
    EXPECT_FALSE(grid.viewport()->rect().contains(grid.visualRect(grid.model()->index(41, 21))));
    EXPECT_GT(grid.verticalScrollBar()->value(), 0);
    EXPECT_GT(grid.horizontalScrollBar()->value(), 0);
    ScrollGridCellIntoView(grid, 99, 99);  // no such cell: nothing happens
}

TEST_F(ListUtilsTest, AnEmptyListSaysSo)
{
    QTreeWidget view;
    view.setColumnCount(1);
    view.setHeaderHidden(true);
    view.resize(300, 200);
    view.show();
    // grab() renders the viewport anew at each call, so the count reflects the text as painted now
    // and not merely as stored.
    const auto inked = [&] {
        // Pixels of the viewport that are not its background.
        const QImage picture = view.viewport()->grab().toImage();
        const QColor ground = view.palette().color(QPalette::Base);
        int count = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                count += picture.pixelColor(x, y) != ground;
        return count;
    };
    // The baseline: an empty list without a text paints nothing, so a later count above zero comes
    // from the text.
    EXPECT_EQ(inked(), 0);
    const QString text = QString::fromUtf8("Доступных тестов пока нет");
    SetEmptyListText(view, text);
    EXPECT_EQ(ShownEmptyListText(view), text);
    EXPECT_EQ(view.accessibleDescription(), text);
    EXPECT_GT(inked(), 0);

    // A row must withdraw the text and the description by itself, with no second call to
    // SetEmptyListText.
    auto* row = new QTreeWidgetItem(&view, QStringList{"Алгебра"});
    EXPECT_TRUE(ShownEmptyListText(view).isEmpty());
    EXPECT_TRUE(view.accessibleDescription().isEmpty());
    // Deleting an item takes it out of its view, which leaves the list empty again.
    delete row;
    EXPECT_EQ(ShownEmptyListText(view), text);
    EXPECT_EQ(view.accessibleDescription(), text);
    view.clear();
    EXPECT_EQ(view.accessibleDescription(), text);
}

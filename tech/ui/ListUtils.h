#pragma once
// Conveniences for list views, tree views, tables, tool bars and small pictures.

#include <QIcon>
#include <QImage>
#include <QVariant>
#include <string>
#include <vector>

class QAbstractItemView;
class QString;
class QTableView;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

// The selected items in display order.
std::vector<QTreeWidgetItem*> GetSelectedListViewItems(const QTreeWidget& view);
// Scrolls the list so that the row topRow (a top-level item's index, clamped to the list) is
// the top visible row, as far as the rows below it reach, and sets the horizontal scroll
// position to horizontalPosition: a list refilled in place comes back where the user had it.
void ScrollListView(QTreeWidget& view, int topRow, int horizontalPosition);
// What ScrollListView takes back: the top visible row (-1 for an empty list) and the
// horizontal scroll position.
int TopVisibleRow(const QTreeWidget& view);
int HorizontalScrollPosition(const QTreeWidget& view);
// The first item in tree order whose data (column 0, Qt::UserRole) equals data; null when none.
QTreeWidgetItem* FindTreeNodeByData(const QTreeWidget& view, const QVariant& data);
// Makes the cell visible by putting it at the bottom right of the view, as far as the table
// reaches (always scrolled, also when the cell was visible already).
void ScrollGridCellIntoView(QTableView& grid, int column, int row);
// While the view has no rows, text stands greyed in the middle of its empty area and is the
// view's accessible description: an empty list says so instead of showing a blank area.
void SetEmptyListText(QAbstractItemView& view, const QString& text);
// The text the view shows now: empty while it has rows or has none set.
QString ShownEmptyListText(const QAbstractItemView& view);

// A separator in the leftmost place of the tool bar, before every button it has: bars that
// are built from the right add their separators so, after the buttons they precede.
void AddToolBarSeparator(QToolBar& toolBar);

// A picture from BMP (or PNG, JPEG) file bytes; "Недопустимый формат рисунка." when they are
// not a picture.
QImage LoadBitmapFromString(const std::string& bytes);
// The picture of the bytes with every pixel of its top-left pixel's colour transparent, as
// bitmaps of the class descriptors are drawn; LoadBitmapFromString's error for bad bytes.
QImage LoadTransparentBitmap(const std::string& bytes);
// The icon of such bitmap bytes (LoadTransparentBitmap), drawn readable on a dark palette too
// (ReadableIcon); a null icon for no bytes.
QIcon TransparentBitmapIcon(const std::string& bytes);
// A new 24-bit picture of the same size with png drawn on white at (0, 0); a null picture
// gives a null one.
QImage ConvertPngToBitmap(const QImage& png);
// The picture without transparency, as ConvertPngToBitmap gives it.
QImage FlattenPng(const QImage& png);

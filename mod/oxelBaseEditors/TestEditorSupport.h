#pragma once
// What the test editor's source files share: the data of rows and nodes.

#include <QTreeWidgetItem>
#include <QVariant>

namespace testeditor {

inline constexpr int kDataRole = Qt::UserRole;
inline constexpr int kModifiersRole = Qt::UserRole + 1;  // the row's or node's modifier mark

template <class T>
T* DataOf(const QTreeWidgetItem* item)
{
    return item ? reinterpret_cast<T*>(item->data(0, kDataRole).value<quintptr>()) : nullptr;
}

template <class T>
void SetDataOf(QTreeWidgetItem& item, T* data)
{
    item.setData(0, kDataRole, QVariant::fromValue(reinterpret_cast<quintptr>(data)));
}

// The icon with the mark of an item that has modifiers in its lower right corner.
QIcon MarkedIcon(const QIcon& base, const QPalette& palette);

}  // namespace testeditor

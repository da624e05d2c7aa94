#pragma once
// The navigator's rows: an item model over the window's catalog that sorts itself with the
// navigator's comparison (a sort proxy could not keep folders first when descending). Row
// order is display order; each row's header lives in the catalog.

#include <QAbstractTableModel>
#include <QIcon>
#include <functional>
#include <unordered_map>
#include <vector>

#include "mod/oxelTools/NavigatorRows.h"

class TNavigatorModel : public QAbstractTableModel {
    Q_OBJECT

public:
    // classIcons: one per stored class, in the classes' order. columnCount: 4 or 6.
    TNavigatorModel(TStoredObjectClasses classes, std::vector<QIcon> classIcons, QIcon securityIcon,
                    QIcon nestedSecurityIcon, int columnCount, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    const TStoredObjectClasses& Classes() const { return classes_; }
    const ToxCatalog& Catalog() const { return catalog_; }

    // Replaces the rows by copies of the catalog's headers, sorted.
    void Assign(const ToxCatalog& catalog);
    // Replaces the rows by the headers fill adds to the empty catalog, sorted; when fill
    // raises, the list is left empty and the error passes on.
    void Fill(const std::function<void(ToxCatalog&)>& fill);
    void Clear();
    // A new row for a copy of header, sorted in; its row.
    int AddHeader(const ToxHeader& header);
    // Removes the rows of the IDs that are listed.
    void RemoveIDs(const TIDArray& ids);
    // Writes header over the listed header of its ID; false when it is not listed.
    bool ReplaceHeader(const ToxHeader& header);

    // -1 when the ID is not listed.
    int RowOfID(TID id) const;
    const ToxHeader& HeaderAt(int row) const { return *rows_[static_cast<size_t>(row)].Header; }
    bool IsFolder(int row) const { return rows_[static_cast<size_t>(row)].Texts.Folder; }

    const TNavigatorSort& Sort() const { return sort_; }
    void SetSort(const TNavigatorSort& sort) { sort_ = sort; }
    // Re-sorts every row; selections and the current row follow their rows.
    void Resort();

private:
    struct TRow {
        ToxHeader* Header;
        TNavigatorRowTexts Texts;
    };
    TRow MakeRow(ToxHeader& header) const;
    void SortRows(std::vector<TRow>& rows) const;
    void IndexIDs() const;

    TStoredObjectClasses classes_;
    std::vector<QIcon> classIcons_;
    QIcon securityIcon_;
    QIcon nestedSecurityIcon_;
    int columnCount_;
    ToxCatalog catalog_;
    std::vector<TRow> rows_;
    TNavigatorSort sort_;
    mutable std::unordered_map<TID, int> rowOfID_;
    mutable bool indexed_ = false;
};

/*
 * Keeps the navigator's list as rows that point at headers in catalog_, with cell texts and sort
 * keys worked out once per row, so that painting and sorting only read them. Filling, adding and
 * re-sorting go through SortRows. Lookups by ID use a map that is built on demand; whatever
 * changes the set or order of rows clears indexed_, and the next lookup rebuilds it. A row's
 * header pointer is good only while the catalog holds that header, so rows are dropped before
 * their headers.
 */
#include "mod/oxelTools/NavigatorModel.h"

#include <algorithm>

#include "tech/core/Exceptions.h"

namespace {

// The flag columns have no caption, only icons; a model of four columns does not reach them.
const char* const kCaptions[kNavigatorColumnCount] = {"Имя",     "Тип", "Размер, Кб",
                                                      "Изменен", "",    ""};

}  // namespace

TNavigatorModel::TNavigatorModel(TStoredObjectClasses classes, std::vector<QIcon> classIcons,
                                 QIcon securityIcon, QIcon nestedSecurityIcon, int columnCount,
                                 QObject* parent)
    : QAbstractTableModel(parent), classes_(std::move(classes)), classIcons_(std::move(classIcons)),
      securityIcon_(std::move(securityIcon)), nestedSecurityIcon_(std::move(nestedSecurityIcon)),
      columnCount_(columnCount)
{}

int TNavigatorModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and cells of a table have no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TNavigatorModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : columnCount_;
}

QVariant TNavigatorModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const TRow& row = rows_[static_cast<size_t>(index.row())];
    const auto column = static_cast<TNavigatorColumn>(index.column());
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case TNavigatorColumn::Name:
            return QString::fromStdString(row.Texts.Name);
        case TNavigatorColumn::Type:
            return QString::fromStdString(row.Texts.Type);
        case TNavigatorColumn::Size:
            return QString::fromStdString(row.Texts.Size);
        case TNavigatorColumn::Changed:
            return QString::fromStdString(row.Texts.Changed);
        default:
            return {};
        }
    case Qt::DecorationRole:
        // Image is the class's position and -1 for an unregistered class, which gets no icon; the
        // upper bound covers an icon list shorter than the class list.
        if (column == TNavigatorColumn::Name && row.Texts.Image >= 0 &&
            row.Texts.Image < static_cast<int>(classIcons_.size()))
            return classIcons_[static_cast<size_t>(row.Texts.Image)];
        if (column == TNavigatorColumn::Security && row.Header->HasSecurity)
            return securityIcon_;
        if (column == TNavigatorColumn::NestedSecurity && row.Header->HasNestedSecurity)
            return nestedSecurityIcon_;
        return {};
    case Qt::TextAlignmentRole:
        if (column == TNavigatorColumn::Size || column == TNavigatorColumn::Changed)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    // The flag columns show nothing but an icon, so a screen reader gets words for them; the other
    // columns repeat their display text.
    case Qt::AccessibleTextRole:
        if (column == TNavigatorColumn::Security)
            return row.Header->HasSecurity ? QStringLiteral("Права доступа") : QString();
        if (column == TNavigatorColumn::NestedSecurity)
            return row.Header->HasNestedSecurity ? QStringLiteral("Права доступа внутри")
                                                 : QString();
        return data(index, Qt::DisplayRole);
    default:
        return {};
    }
}

QVariant TNavigatorModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount_)
        return {};
    if (role == Qt::DisplayRole)
        return QString::fromUtf8(kCaptions[section]);
    // Sections 2 and 3 are Size and Changed, right-aligned to match their cells in data().
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue((section == 2 || section == 3 ? Qt::AlignRight : Qt::AlignLeft) |
                                   Qt::AlignVCenter);
    return {};
}

Qt::ItemFlags TNavigatorModel::flags(const QModelIndex& index) const
{
    // The invalid index stands for the list's empty area, which accepts drops; the rows can be
    // dragged but carry no drop flag.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

TNavigatorModel::TRow TNavigatorModel::MakeRow(ToxHeader& header) const
{
    // The row keeps the address, so header must be the catalog's own object and not a caller's
    // temporary.
    return {&header, NavigatorRowTexts(classes_, header)};
}

void TNavigatorModel::SortRows(std::vector<TRow>& rows) const
{
    std::sort(rows.begin(), rows.end(), [this](const TRow& a, const TRow& b) {
        // The comparison falls back to the ID, so rows with distinct IDs never tie and the
        // unstable std::sort still gives one fixed order.
        return CompareNavigatorRows({a.Header, &a.Texts}, {b.Header, &b.Texts}, sort_) < 0;
    });
}

void TNavigatorModel::IndexIDs() const
{
    if (indexed_)
        return;
    rowOfID_.clear();
    rowOfID_.reserve(rows_.size());
    // emplace keeps an existing entry, so if an ID occurred twice the first row would answer for
    // it.
    for (size_t i = 0; i < rows_.size(); ++i)
        rowOfID_.emplace(rows_[i].Header->ID, static_cast<int>(i));
    indexed_ = true;
}

int TNavigatorModel::RowOfID(TID id) const
{
    IndexIDs();
    const auto it = rowOfID_.find(id);
    return it == rowOfID_.end() ? -1 : it->second;
}

void TNavigatorModel::Assign(const ToxCatalog& catalog)
{
    Fill([&catalog](ToxCatalog& target) { target.Assign(catalog); });
}

void TNavigatorModel::Fill(const std::function<void(ToxCatalog&)>& fill)
{
    beginResetModel();
    // The rows go first, since they point into the catalog that is emptied next.
    rows_.clear();
    indexed_ = false;
    catalog_.Clear();
    try {
        fill(catalog_);
    } catch (...) {
        // Headers added before the failure are discarded while rows_ is already empty. The reset
        // must still be closed, or attached views would stay in the middle of it.
        catalog_.Clear();
        endResetModel();
        throw;
    }
    // Rows are made only after fill has finished, and sorted inside the reset, so views never see
    // a half-filled or unsorted list.
    rows_.reserve(static_cast<size_t>(catalog_.GetHeaderCount()));
    for (int i = 0; i < catalog_.GetHeaderCount(); ++i)
        rows_.push_back(MakeRow(catalog_.GetHeaders(i)));
    SortRows(rows_);
    indexed_ = false;
    endResetModel();
}

void TNavigatorModel::Clear()
{
    beginResetModel();
    rows_.clear();
    catalog_.Clear();
    indexed_ = false;
    endResetModel();
}

int TNavigatorModel::AddHeader(const ToxHeader& header)
{
    // The other rows keep their header pointers across this call, so it relies on the catalog
    // leaving the headers it already holds in place.
    ToxHeader& added = catalog_.Add(header);
    // The row is announced and appended at the end, then Resort moves it. With three rows listed,
    // a header that sorts first enters as row 3 and the method returns 0.
    const int row = rowCount();
    beginInsertRows({}, row, row);
    rows_.push_back(MakeRow(added));
    indexed_ = false;
    endInsertRows();
    Resort();
    return RowOfID(header.ID);
}

void TNavigatorModel::RemoveIDs(const TIDArray& ids)
{
    for (TID id : ids) {
        // Each removal shifts the rows below it, so the row is looked up afresh for every ID. An
        // ID that is not listed, or that comes a second time, is skipped.
        const int row = RowOfID(id);
        if (row < 0)
            continue;
        beginRemoveRows({}, row, row);
        // The pointer is saved before the row is erased; the header leaves the catalog only when
        // no row refers to it.
        const ToxHeader* header = rows_[static_cast<size_t>(row)].Header;
        rows_.erase(rows_.begin() + row);
        catalog_.Extract(header);
        indexed_ = false;
        endRemoveRows();
    }
}

bool TNavigatorModel::ReplaceHeader(const ToxHeader& header)
{
    const int row = RowOfID(header.ID);
    if (row < 0)
        return false;
    // The header is overwritten in place, so the row's pointer stays good, and the ID map too
    // because the ID is the same. The row keeps its position even when its sort value has changed;
    // Resort moves it.
    TRow& r = rows_[static_cast<size_t>(row)];
    *r.Header = header;
    r.Texts = NavigatorRowTexts(classes_, header);
    emit dataChanged(index(row, 0), index(row, columnCount_ - 1));
    return true;
}

void TNavigatorModel::Resort()
{
    // Qt wants this signal before any row moves, since views may save persistent indexes in answer
    // to it.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // The map has to describe the old order here: the loop below uses it to find where each sorted
    // row came from.
    IndexIDs();
    std::vector<TRow> sorted = rows_;
    SortRows(sorted);
    // Where each old row went.
    std::vector<int> newRow(rows_.size());
    // For example, IDs 7, 5, 9 sorted into 5, 9, 7 give newRow = {2, 0, 1}: old row 0 is now row
    // 2, old row 1 is row 0, old row 2 is row 1.
    for (size_t i = 0; i < sorted.size(); ++i)
        newRow[static_cast<size_t>(rowOfID_.at(sorted[i].Header->ID))] = static_cast<int>(i);
    rows_ = std::move(sorted);
    indexed_ = false;
    // Selections and the current row live in persistent indexes. The two lists must match entry by
    // entry, with the row translated and the column kept.
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& i : before)
        after.push_back(index(newRow[static_cast<size_t>(i.row())], i.column()));
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

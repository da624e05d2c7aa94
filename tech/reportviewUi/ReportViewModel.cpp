/*
 * Answers Qt's index-based queries straight from the report view's node tree, without copying it:
 * a valid index carries a node pointer, and an invalid one stands for the root. Texts and
 * alignments are read from the view on demand. The view reports its changes through the observer
 * calls, which become Qt's layout or reset signals and have to come in pairs around the change.
 * Both pairs end with layoutRebuilt, sent after Qt's own signal, so listeners can then query the
 * new tree.
 */
#include "tech/reportviewUi/ReportViewModel.h"

TReportViewModel::TReportViewModel(TReportView& view, QObject* parent)
    : QAbstractItemModel(parent), view_(view)
{
    view_.SetObserver(this);
}

TReportViewModel::~TReportViewModel()
{
    // The view must outlive the model: it is called once more here, so that it keeps no pointer to
    // a destroyed observer.
    view_.SetObserver(nullptr);
}

Qt::Alignment ToQtAlignment(TFieldAlignment alignment)
{
    switch (alignment) {
    case TFieldAlignment::Right:
        return Qt::AlignRight | Qt::AlignVCenter;
    case TFieldAlignment::Centre:
        return Qt::AlignHCenter | Qt::AlignVCenter;
    case TFieldAlignment::Left:
        break;
    }
    return Qt::AlignLeft | Qt::AlignVCenter;
}

const TReportNode* TReportViewModel::NodeAt(const QModelIndex& index) const
{
    // The cast relies on the index coming from this model, where createIndex stored the node. An
    // index of a proxy or another model would be misread.
    return index.isValid() ? static_cast<const TReportNode*>(index.internalPointer())
                           : &view_.Root();
}

QModelIndex TReportViewModel::IndexOf(const TReportNode& node, int column) const
{
    // The root has no index of its own, so top-level nodes get an invalid parent, as Qt expects.
    if (&node == &view_.Root() || !node.Parent)
        return {};
    return createIndex(node.Row, column, const_cast<TReportNode*>(&node));
}

QModelIndex TReportViewModel::IndexOfRecord(TReportRecord record, int column) const
{
    const TReportNode* node = view_.NodeOf(record);
    return node && node->Parent ? IndexOf(*node, column) : QModelIndex();
}

int TReportViewModel::FieldAt(int column) const
{
    const TReportViewDef* def = view_.ActiveView();
    if (!def || column < 0 || column >= static_cast<int>(def->Fields.size()))
        return -1;
    return def->Fields[static_cast<size_t>(column)];
}

QString TReportViewModel::GroupCaption(const TReportNode& group) const
{
    // A group at level n is captioned by the field in column n, read from the group's own record.
    // At level 1 with counts on, a value "North" over 12 records gives "North (12)".
    QString text =
        QString::fromStdString(view_.GetFieldAsString(group.Record, FieldAt(group.Level)))
            .trimmed();
    const TReportViewDef* def = view_.ActiveView();
    if (def && def->ShowGroupCounts)
        text += QStringLiteral(" (%1)").arg(group.RecordCount);
    return text;
}

QModelIndex TReportViewModel::index(int row, int column, const QModelIndex& parent) const
{
    // Only column 0 has children, the usual Qt tree convention; rowCount() keeps to the same rule.
    if (row < 0 || column < 0 || column >= columnCount() ||
        (parent.isValid() && parent.column() != 0))
        return {};
    const TReportNode* node = NodeAt(parent);
    if (row >= static_cast<int>(node->Children.size()))
        return {};
    return createIndex(row, column, node->Children[static_cast<size_t>(row)]);
}

QModelIndex TReportViewModel::parent(const QModelIndex& child) const
{
    if (!child.isValid())
        return {};
    const TReportNode* parent = NodeAt(child)->Parent;
    return parent ? IndexOf(*parent) : QModelIndex();
}

int TReportViewModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid() && parent.column() != 0)
        return 0;
    const TReportNode* node = NodeAt(parent);
    return node->IsRecord() ? 0 : static_cast<int>(node->Children.size());
}

int TReportViewModel::columnCount(const QModelIndex&) const
{
    const TReportViewDef* def = view_.ActiveView();
    return def ? static_cast<int>(def->Fields.size()) : 0;
}

QVariant TReportViewModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    const TReportNode* node = NodeAt(index);
    if (node->Removed)
        return {};  // its record may already be gone
    const int field = FieldAt(index.column());
    if (field < 0)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        // A group's text sits in the one column that matches its level; its other cells stay
        // empty.
        if (node->IsGroup())
            return index.column() == node->Level ? GroupCaption(*node) : QString();
        // ActiveView() cannot be null here, since a field of 0 or more was found through it.
        if (index.column() < view_.ActiveView()->GroupCount)
            return QString();  // the group caption above says it
        return QString::fromStdString(view_.GetFieldAsString(node->Record, field));
    case Qt::TextAlignmentRole:
        return node->IsGroup() ? QVariant(Qt::AlignLeft | Qt::AlignVCenter)
                               : QVariant(ToQtAlignment(view_.Field(field).Alignment));
    case RecordRole:
        // Stored as a plain void pointer because the delegate asks the variant for exactly that
        // type.
        return QVariant::fromValue(const_cast<void*>(node->IsRecord() ? node->Record : nullptr));
    case FieldRole:
        return field;
    default:
        return {};
    }
}

QVariant TReportViewModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    const int field = FieldAt(section);
    if (orientation != Qt::Horizontal || field < 0)
        return {};
    const TReportField& f = view_.Field(field);
    switch (role) {
    case Qt::DisplayRole:
        return QString::fromStdString(f.Caption).trimmed();
    case Qt::ToolTipRole:
        return f.Hint.empty() ? QVariant() : QString::fromStdString(f.Hint);
    case Qt::TextAlignmentRole:
        return QVariant(ToQtAlignment(f.Alignment));
    default:
        return {};
    }
}

Qt::ItemFlags TReportViewModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Lets item views skip asking record rows for children.
    if (!NodeAt(index)->IsGroup())
        f |= Qt::ItemNeverHasChildren;
    return f;
}

void TReportViewModel::LayoutAboutToChange()
{
    emit layoutAboutToBeChanged();
}

void TReportViewModel::LayoutChanged(
    const std::function<const TReportNode*(const TReportNode*)>& mapNode)
{
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& old : from) {
        // The old pointer serves only as a key for mapNode and is not dereferenced here, as the
        // tree has already changed.
        const TReportNode* node = mapNode(static_cast<const TReportNode*>(old.internalPointer()));
        // One entry is added for each old index, null nodes included, because Qt pairs the two
        // lists by position. An invalid entry drops the selection or current row it stood for.
        to.append(node ? IndexOf(*node, old.column()) : QModelIndex());
    }
    changePersistentIndexList(from, to);
    emit layoutChanged();
    emit layoutRebuilt();
}

void TReportViewModel::ResetBegin()
{
    beginResetModel();
}

void TReportViewModel::ResetEnd()
{
    endResetModel();
    emit layoutRebuilt();
}

void TReportViewModel::ExpansionChanged(const TReportNode& group)
{
    emit groupExpansionChanged(IndexOf(group), group.Expanded);
}

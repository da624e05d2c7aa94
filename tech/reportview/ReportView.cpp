/*
 * Arranges records in a tree of nested groups, ordered by the active view through comparison
 * callbacks. Record changes go through MarkDirty to Resort, at once or when the outermost
 * EndUpdate arrives; BuildLayout prepares the new tree beside the old one, and the observer then
 * gets a mapping from old nodes to new. A change of view goes through ResetStructure instead,
 * which offers no mapping. Until a pending Resort runs, the tree still holds removed records,
 * flagged as such, and lacks added ones. The free functions at the end build definitions by name
 * and share out print widths.
 */
#include "tech/reportview/ReportView.h"

#include <algorithm>

#include "tech/core/Exceptions.h"
#include "tech/core/MiscUtils.h"

// Owns the node of one record, so the node keeps its address through re-sorts and only its place
// changes. index_ holds plain pointers to entries, which stay valid because entries are allocated
// one by one.
struct TReportView::TEntry {
    TReportRecord Record = nullptr;
    std::unique_ptr<TReportNode> Node;
    // Where the next layout places the node (written before it is committed).
    TReportNode* NewParent = nullptr;
    int NewRow = 0;
    int NewPosition = 0;
};

// A finished tree that is not yet in force. The root node is shared with the committed tree, so
// its future children wait in RootChildren.
struct TReportView::TLayout {
    std::vector<TReportNode*> RootChildren;
    std::vector<std::unique_ptr<TReportNode>> Groups;
    std::vector<TEntry*> Order;
};

TReportView::TReportView() : root_(std::make_unique<TReportNode>())
{
    // Groups are numbered from 0, so -2 keeps a climb by level from mistaking the root for a
    // group.
    root_->Level = -2;
    root_->Expanded = true;
}

TReportView::~TReportView() = default;

int TReportView::AddField(TReportField field)
{
    fields_.push_back(std::move(field));
    return FieldCount() - 1;
}

const TReportField& TReportView::Field(int index) const
{
    OX_ASSERT(index >= 0 && index < FieldCount());
    return fields_[static_cast<size_t>(index)];
}

int TReportView::IndexOfField(const std::string& name) const
{
    for (size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i].Name == name)
            return static_cast<int>(i);
    return -1;
}

void TReportView::AssignFields(const TReportView& source)
{
    // Views refer to fields by index, so they have to go before the field list is replaced.
    ClearViews();
    fields_ = source.fields_;
}

int TReportView::AddView(TReportViewDef view)
{
    OX_ASSERT(view.GroupCount >= 0 && view.GroupCount <= static_cast<int>(view.Fields.size()));
    for (int f : view.Fields)
        OX_ASSERT(f >= 0 && f < FieldCount());
    OX_ASSERT(view.SortField >= -1 && view.SortField < FieldCount());
    views_.push_back(std::move(view));
    if (active_ < 0)
        SetActiveView(ViewCount() - 1);
    return ViewCount() - 1;
}

const TReportViewDef& TReportView::View(int index) const
{
    OX_ASSERT(index >= 0 && index < ViewCount());
    return views_[static_cast<size_t>(index)];
}

int TReportView::IndexOfView(const std::string& name) const
{
    for (size_t i = 0; i < views_.size(); ++i)
        if (views_[i].Name == name)
            return static_cast<int>(i);
    return -1;
}

void TReportView::RemoveView(int index)
{
    OX_ASSERT(index >= 0 && index < ViewCount());
    views_.erase(views_.begin() + index);
    // Removing the active view leaves none active, and the records fall back to a flat list in
    // insertion order. Removing an earlier one only shifts the index: with view 2 active, erasing
    // view 0 makes it 1.
    if (active_ == index) {
        active_ = -1;
        ResetStructure();
    } else if (active_ > index) {
        --active_;
    }
}

void TReportView::ClearViews()
{
    views_.clear();
    active_ = -1;
    ResetStructure();
}

void TReportView::SetViewHidden(int index, bool hidden)
{
    OX_ASSERT(index >= 0 && index < ViewCount());
    views_[static_cast<size_t>(index)].Hidden = hidden;
}

const TReportViewDef* TReportView::ActiveView() const
{
    return active_ >= 0 ? &views_[static_cast<size_t>(active_)] : nullptr;
}

void TReportView::SetActiveView(int index)
{
    OX_ASSERT(index >= -1 && index < ViewCount());
    active_ = index;
    ResetStructure();
}

void TReportView::SetShowGroupCounts(bool show)
{
    if (active_ >= 0)
        SetViewShowGroupCounts(active_, show);
}

void TReportView::SetViewShowGroupCounts(int index, bool show)
{
    OX_ASSERT(index >= 0 && index < ViewCount());
    views_[static_cast<size_t>(index)].ShowGroupCounts = show;
    if (index == active_ && observer_) {
        observer_->ResetBegin();
        observer_->ResetEnd();
    }
}

void TReportView::BeginUpdate()
{
    ++updateCount_;
}

void TReportView::EndUpdate()
{
    OX_ASSERT(updateCount_ > 0);
    // Calls nest, and only the outermost one re-sorts, once for all changes made in between.
    // Without the bracket each AddRecord sorts the whole list.
    if (--updateCount_ == 0 && dirty_)
        Resort();
}

void TReportView::MarkDirty()
{
    dirty_ = true;
    if (updateCount_ == 0)
        Resort();
}

void TReportView::AddRecord(TReportRecord record)
{
    OX_ASSERT(record != nullptr && !HasRecord(record));
    auto entry = std::make_unique<TEntry>();
    entry->Record = record;
    entry->Node = std::make_unique<TReportNode>();
    entry->Node->Record = record;
    // DisplayPosition answers -1 until a layout has placed the node.
    entry->Node->Position = -1;
    index_.emplace(record, entry.get());
    entries_.push_back(std::move(entry));
    MarkDirty();
}

void TReportView::RemoveRecord(TReportRecord record)
{
    auto found = index_.find(record);
    OX_ASSERT(found != index_.end());
    TEntry* entry = found->second;
    index_.erase(found);
    selected_.erase(record);
    if (current_ == record)
        current_ = nullptr;
    // The committed tree still points at this node, so it is flagged rather than destroyed.
    // removed_ keeps it alive until the next layout has been committed and the observer told.
    entry->Node->Removed = true;
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [entry](const auto& e) { return e.get() == entry; });
    removed_.push_back(std::move(*it));
    entries_.erase(it);
    MarkDirty();
}

void TReportView::RecordChanged(TReportRecord record)
{
    OX_ASSERT(HasRecord(record));
    MarkDirty();
}

void TReportView::AllRecordsChanged()
{
    MarkDirty();
}

void TReportView::Clear()
{
    selected_.clear();
    current_ = nullptr;
    // The observer is warned while the old nodes still exist, and the pointers in the root go
    // before the nodes they refer to. dirty_ is dropped because nothing is left to sort, so a
    // surrounding EndUpdate does not re-sort.
    if (observer_)
        observer_->ResetBegin();
    root_->Children.clear();
    groups_.clear();
    entries_.clear();
    removed_.clear();
    index_.clear();
    dirty_ = false;
    if (observer_)
        observer_->ResetEnd();
}

int TReportView::CompareFields(TReportRecord a, TReportRecord b, int field) const
{
    // Without a callback all records compare equal, so they keep insertion order and share one
    // group per level.
    return OnCompareFields ? OnCompareFields(a, b, field) : 0;
}

std::string TReportView::GetFieldAsString(TReportRecord record, int field) const
{
    return OnGetFieldAsString ? OnGetFieldAsString(record, field) : std::string();
}

// Returns the entries in display order without touching the tree. Group fields are compared first,
// ascending, so that records of one group become neighbours, as BuildLayout requires; the sort
// field decides among the rest.
std::vector<TReportView::TEntry*> TReportView::SortedEntries() const
{
    std::vector<TEntry*> order;
    order.reserve(entries_.size());
    for (const auto& e : entries_)
        order.push_back(e.get());
    const TReportViewDef* view = ActiveView();
    if (!view || (view->GroupCount == 0 && view->SortField < 0))
        return order;
    const auto groupEnd = view->Fields.begin() + view->GroupCount;
    // Entries stay in insertion order, so the stable sort keeps ties as they came.
    std::stable_sort(order.begin(), order.end(), [&](const TEntry* a, const TEntry* b) {
        for (auto f = view->Fields.begin(); f != groupEnd; ++f) {
            const int c = CompareFields(a->Record, b->Record, *f);
            if (c != 0)
                return c < 0;
        }
        if (view->SortField < 0)
            return false;
        const int c = CompareFields(a->Record, b->Record, view->SortField);
        // Descending turns the test round instead of reversing the result, so records that compare
        // equal stay in insertion order in both directions.
        return view->SortDescending ? c > 0 : c < 0;
    });
    return order;
}

// Builds the groups in one pass over records already sorted by the group fields. It leaves the
// committed tree alone but writes the New... fields of the entries, which take effect only when
// Resort or ResetStructure copies them. If a comparison throws, the old tree is still whole.
std::unique_ptr<TReportView::TLayout>
TReportView::BuildLayout(const std::vector<TEntry*>& order) const
{
    auto layout = std::make_unique<TLayout>();
    layout->Order = order;
    const TReportViewDef* view = ActiveView();
    const int levels = view ? view->GroupCount : 0;
    std::vector<TReportNode*> open(static_cast<size_t>(levels), nullptr);
    auto childrenOf = [&](TReportNode* parent) -> std::vector<TReportNode*>& {
        return parent == root_.get() ? layout->RootChildren : parent->Children;
    };
    TReportRecord previous = nullptr;
    for (size_t i = 0; i < order.size(); ++i) {
        TEntry* e = order[i];
        int start = levels;
        if (i == 0) {
            start = 0;
        } else {
            // The outermost field that differs decides where new groups begin. With two levels,
            // going from (A,1) to (A,2) opens only an inner group, while (A,2) to (B,2) gives
            // start 0 and opens both, although the inner value is the same.
            for (int level = 0; level < levels; ++level)
                if (CompareFields(previous, e->Record, view->Fields[static_cast<size_t>(level)]) !=
                    0) {
                    start = level;
                    break;
                }
        }
        for (int level = start; level < levels; ++level) {
            auto group = std::make_unique<TReportNode>();
            group->Level = level;
            group->Record = e->Record;
            group->Parent = level == 0 ? root_.get() : open[static_cast<size_t>(level - 1)];
            auto& siblings = childrenOf(group->Parent);
            group->Row = static_cast<int>(siblings.size());
            siblings.push_back(group.get());
            open[static_cast<size_t>(level)] = group.get();
            layout->Groups.push_back(std::move(group));
        }
        // The open group of each level counts the record, so an outer RecordCount includes those
        // of its subgroups.
        for (TReportNode* g : open)
            ++g->RecordCount;
        e->NewParent = levels > 0 ? open.back() : root_.get();
        auto& siblings = childrenOf(e->NewParent);
        e->NewRow = static_cast<int>(siblings.size());
        e->NewPosition = static_cast<int>(i);
        siblings.push_back(e->Node.get());
        previous = e->Record;
    }
    return layout;
}

namespace {

// The group at this level above a node of the committed tree, or null.
const TReportNode* AncestorAtLevel(const TReportNode* node, int level)
{
    for (const TReportNode* p = node->Parent; p; p = p->Parent)
        if (p->Level == level)
            return p;
    return nullptr;
}

// The first record node below a node that satisfies the test, in tree order.
const TReportNode* FindRecordNode(const TReportNode& node,
                                  const std::function<bool(const TReportNode&)>& test)
{
    for (const TReportNode* child : node.Children) {
        if (child->IsRecord()) {
            if (test(*child))
                return child;
        } else if (const TReportNode* found = FindRecordNode(*child, test)) {
            return found;
        }
    }
    return nullptr;
}

}  // namespace

void TReportView::Resort()
{
    // The comparisons run first, so an exception from one leaves the tree as it was and dirty_
    // still set. From here to LayoutAboutToChange the old tree remains in force, and both trees
    // can be read side by side.
    std::unique_ptr<TLayout> layout = BuildLayout(SortedEntries());
    dirty_ = false;
    ++resortCount_;

    // A new group keeps the state of the old group that held one of its records.
    for (const auto& g : layout->Groups) {
        g->Expanded = newGroupsExpanded_;
        const TReportNode* old = nullptr;
        // Used for its side effect: the search stops at the first record that had an old group at
        // this level and leaves that group in old. Newly added records have no old parent and are
        // passed over.
        FindRecordNode(*g, [&](const TReportNode& record) {
            old = AncestorAtLevel(&record, g->Level);  // the record's parent is still the old one
            return old != nullptr;
        });
        if (old)
            g->Expanded = old->Expanded;
    }
    // Where each old group went: the new group of the same level holding its first record.
    std::unordered_map<const TReportNode*, const TReportNode*> groupMap;
    for (const auto& g : groups_) {
        const TReportNode* record =
            FindRecordNode(*g, [](const TReportNode& r) { return !r.Removed; });
        if (!record)
            continue;
        // Removed records are no longer in index_, which is why the search above skips them.
        // NewParent leads into the new tree, while Node->Parent still leads into the old one.
        const TEntry* e = index_.at(record->Record);
        for (const TReportNode* p = e->NewParent; p; p = p->Parent)
            if (p->Level == g->Level) {
                groupMap.emplace(g.get(), p);
                break;
            }
    }

    if (observer_)
        observer_->LayoutAboutToChange();
    for (TEntry* e : layout->Order) {
        e->Node->Parent = e->NewParent;
        e->Node->Row = e->NewRow;
        e->Node->Position = e->NewPosition;
    }
    root_->Children = std::move(layout->RootChildren);
    std::swap(groups_, layout->Groups);  // the old groups live until the observer is done
    if (observer_)
        observer_->LayoutChanged([&](const TReportNode* old) -> const TReportNode* {
            if (old == root_.get())
                return old;
            if (old->IsRecord())
                return old->Removed ? nullptr : old;
            auto found = groupMap.find(old);
            return found == groupMap.end() ? nullptr : found->second;
        });
    // Only now can the removed nodes go, since the mapping above reads their Removed flag.
    removed_.clear();
}

// Rebuilds the tree from scratch when the view changes. Unlike Resort it carries no expansion
// state over: groups start with newGroupsExpanded_.
void TReportView::ResetStructure()
{
    if (observer_)
        observer_->ResetBegin();
    try {
        std::unique_ptr<TLayout> layout = BuildLayout(SortedEntries());
        for (const auto& g : layout->Groups)
            g->Expanded = newGroupsExpanded_;
        for (TEntry* e : layout->Order) {
            e->Node->Parent = e->NewParent;
            e->Node->Row = e->NewRow;
            e->Node->Position = e->NewPosition;
        }
        root_->Children = std::move(layout->RootChildren);
        // The old groups are destroyed here, between the two reset calls, so an observer must have
        // let go of its node pointers by then.
        groups_ = std::move(layout->Groups);
        removed_.clear();
        dirty_ = false;
        ++resortCount_;
    } catch (...) {
        // The comparison failed: show the records unsorted rather than a half-built tree.
        root_->Children.clear();
        // The old tree may follow a view that is no longer active, so it cannot simply be kept.
        groups_.clear();
        for (size_t i = 0; i < entries_.size(); ++i) {
            TReportNode* node = entries_[i]->Node.get();
            node->Parent = root_.get();
            node->Row = node->Position = static_cast<int>(i);
            root_->Children.push_back(node);
        }
        if (observer_)
            observer_->ResetEnd();
        throw;
    }
    if (observer_)
        observer_->ResetEnd();
}

bool TReportView::ClickHeader(int field)
{
    if (active_ < 0 || field < 0 || field >= FieldCount() || !Field(field).CanSort)
        return false;
    TReportViewDef& view = views_[static_cast<size_t>(active_)];
    const auto groupEnd = view.Fields.begin() + view.GroupCount;
    if (std::find(view.Fields.begin(), groupEnd, field) != groupEnd)
        return false;  // groups always ascend by their own field
    // A first click takes the field's own default direction and another click reverses it: a field
    // marked SortDescending goes descending, then ascending.
    if (view.SortField == field)
        SetSort(field, !view.SortDescending);
    else
        SetSort(field, Field(field).SortDescending);
    return true;
}

void TReportView::SetSort(int field, bool descending)
{
    OX_ASSERT(active_ >= 0 && field >= -1 && field < FieldCount());
    TReportViewDef& view = views_[static_cast<size_t>(active_)];
    view.SortField = field;
    view.SortDescending = descending;
    MarkDirty();
}

int TReportView::SortField() const
{
    return active_ >= 0 ? views_[static_cast<size_t>(active_)].SortField : -1;
}

bool TReportView::SortDescending() const
{
    return active_ >= 0 && views_[static_cast<size_t>(active_)].SortDescending;
}

void TReportView::SetExpanded(const TReportNode& group, bool expanded)
{
    if (!group.IsGroup() || group.Expanded == expanded)
        return;
    const_cast<TReportNode&>(group).Expanded = expanded;
    if (observer_)
        observer_->ExpansionChanged(group);
}

void TReportView::ExpandAll()
{
    for (const auto& g : groups_)
        SetExpanded(*g, true);
}

void TReportView::CollapseAll()
{
    for (const auto& g : groups_)
        SetExpanded(*g, false);
}

void TReportView::ExpandRecordGroups(TReportRecord record)
{
    const TReportNode* node = NodeOf(record);
    for (const TReportNode* p = node ? node->Parent : nullptr; p && p->IsGroup(); p = p->Parent)
        SetExpanded(*p, true);
}

const TReportNode* TReportView::NodeOf(TReportRecord record) const
{
    auto found = index_.find(record);
    return found == index_.end() ? nullptr : found->second->Node.get();
}

void TReportView::SetCurrent(TReportRecord record)
{
    OX_ASSERT(record == nullptr || HasRecord(record));
    current_ = record;
}

void TReportView::Select(TReportRecord record, bool selected)
{
    OX_ASSERT(HasRecord(record));
    if (!selected) {
        selected_.erase(record);
        return;
    }
    if (!MultiSelect)
        selected_.clear();
    selected_.insert(record);
}

void TReportView::ClearSelection()
{
    selected_.clear();
}

void TReportView::SelectAll()
{
    if (!MultiSelect)
        return;
    for (const auto& e : entries_)
        selected_.insert(e->Record);
}

// Walks depth-first in tree order, whether groups are expanded or not. Removed records may still
// hang in the tree until the next layout and are skipped.
void TReportView::ForEachRecord(const TReportNode& node,
                                const std::function<void(TReportRecord)>& visit)
{
    for (const TReportNode* child : node.Children) {
        if (child->IsRecord()) {
            if (!child->Removed)
                visit(child->Record);
        } else {
            ForEachRecord(*child, visit);
        }
    }
}

std::vector<TReportRecord> TReportView::RecordsInDisplayOrder() const
{
    std::vector<TReportRecord> records;
    records.reserve(entries_.size());
    ForEachRecord(*root_, [&](TReportRecord r) { records.push_back(r); });
    return records;
}

std::vector<TReportRecord> TReportView::SelectedInDisplayOrder() const
{
    std::vector<TReportRecord> records;
    ForEachRecord(*root_, [&](TReportRecord r) {
        if (IsSelected(r))
            records.push_back(r);
    });
    return records;
}

int TReportView::DisplayPosition(TReportRecord record) const
{
    const TReportNode* node = NodeOf(record);
    return node && node->Parent ? node->Position : -1;
}

TReportRecord TReportView::NextInDisplayOrder(TReportRecord record) const
{
    const TReportNode* node = NodeOf(record);
    if (!node || !node->Parent)
        return nullptr;
    // Up until a parent has a following child, then down its first records.
    for (const TReportNode* n = node; n->Parent; n = n->Parent) {
        // Row equals the node's index in Children, so the search starts at Row + 1. After the last
        // record of the group at row 0 no sibling follows, so the loop moves up to that group and
        // looks into the one at row 1.
        const auto& siblings = n->Parent->Children;
        for (size_t i = static_cast<size_t>(n->Row) + 1; i < siblings.size(); ++i) {
            TReportRecord found = nullptr;
            if (siblings[i]->IsRecord()) {
                if (!siblings[i]->Removed)
                    return siblings[i]->Record;
                continue;
            }
            ForEachRecord(*siblings[i], [&](TReportRecord r) {
                if (!found)
                    found = r;
            });
            if (found)
                return found;
        }
    }
    return nullptr;
}

void TReportView::ForEachLeafGroup(const std::function<void(const TReportNode&)>& visit) const
{
    const TReportViewDef* view = ActiveView();
    if (!view || view->GroupCount == 0)
        return;
    // Levels start at 0, so the innermost groups, which hold the records directly, sit at
    // GroupCount - 1.
    const int leaf = view->GroupCount - 1;
    std::function<void(const TReportNode&)> walk = [&](const TReportNode& node) {
        for (const TReportNode* child : node.Children) {
            if (child->Level == leaf)
                visit(*child);
            else if (child->IsGroup())
                walk(*child);
        }
    };
    walk(*root_);
}

int AddReportField(TReportView& view, const std::string& name, TFieldAlignment alignment,
                   const std::string& caption, const std::string& hint, int width, int printWidth,
                   bool sortDescending, bool ownerDraw, bool canSort)
{
    TReportField field;
    field.Name = name;
    field.Alignment = alignment;
    field.Caption = caption;
    field.Hint = hint;
    field.Width = width;
    field.PrintWidth = printWidth;
    field.SortDescending = sortDescending;
    field.OwnerDraw = ownerDraw;
    field.CanSort = canSort;
    return view.AddField(std::move(field));
}

int AddReportViewDefinition(TReportView& view, const std::string& name, const std::string& title,
                            const std::string& fieldNames, int sortColumn, bool sortDescending,
                            int groupCount)
{
    TReportViewDef def;
    def.Name = name;
    def.Title = title;
    size_t start = 0;
    for (;;) {
        const size_t comma = fieldNames.find(',', start);
        // Names are matched exactly, without trimming blanks. For the last name comma is npos, and
        // substr cuts the oversized count at the end of the string.
        const std::string piece = fieldNames.substr(start, comma - start);
        const int index = view.IndexOfField(piece);
        if (index < 0)
            throw Exception(
                Format("Unknown report field \"%s\" in view \"%s\".", piece.c_str(), name.c_str()));
        def.Fields.push_back(index);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    OX_ASSERT(sortColumn >= -1 && sortColumn < static_cast<int>(def.Fields.size()));
    // sortColumn counts within this view, SortField within all fields: if the names resolve to
    // fields 4 and 2, sortColumn 1 stores 2.
    def.SortField = sortColumn >= 0 ? def.Fields[static_cast<size_t>(sortColumn)] : -1;
    def.SortDescending = sortDescending;
    def.GroupCount = groupCount;
    return view.AddView(std::move(def));
}

// Returns one width per field of the active view, in the same order: -1 for a hidden field, its
// own PrintWidth if positive, otherwise a share of the rest in proportion to Width. With 9000
// available, one fixed column of 3000 and two others with Width 100 and 200, the remaining 6000
// splits into 2000 and 4000. Without an active view the result is empty.
std::vector<int> ComputePrintWidths(const TReportView& view, const std::vector<int>& hiddenFields,
                                    int availableTwips)
{
    std::vector<int> widths;
    const TReportViewDef* def = view.ActiveView();
    if (!def)
        return widths;
    // Held in 64 bits so that the product of Width and available below does not overflow int.
    int64_t available = availableTwips;
    int64_t total = 0;
    for (int f : def->Fields) {
        const TReportField& field = view.Field(f);
        if (std::find(hiddenFields.begin(), hiddenFields.end(), f) != hiddenFields.end()) {
            widths.push_back(-1);
        } else if (field.PrintWidth > 0) {
            widths.push_back(field.PrintWidth);
            available -= field.PrintWidth;
        } else {
            widths.push_back(0);
            total += field.Width;
        }
    }
    for (size_t i = 0; i < widths.size(); ++i) {
        const TReportField& field = view.Field(def->Fields[i]);
        // When fixed columns use up the space, the others stay 0. Division rounds down, so the
        // shares may add up to slightly less than what was left.
        if (widths[i] == 0 && field.PrintWidth <= 0 && available > 0 && total > 0)
            widths[i] = static_cast<int>(field.Width * available / total);
    }
    return widths;
}

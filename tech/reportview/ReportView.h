#pragma once
// The sort-and-group core of the report views: fields, view definitions, the records (plain
// pointers owned by the window), the grouped display order and its walks, groups expanded
// or collapsed, the current record and the selection. It knows nothing of Qt; the item
// model of the visual library shows it, and export and printing walk it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

enum class TFieldAlignment { Left, Right, Centre };

struct TReportField {
    std::string Name;
    std::string Caption;
    std::string Hint;
    TFieldAlignment Alignment = TFieldAlignment::Left;
    int Width = 50;               // screen pixels
    int PrintWidth = 0;           // twips; 0 shares the page width left by the fixed fields
    bool SortDescending = false;  // the direction of the first click on its header
    bool OwnerDraw = false;
    bool CanSort = true;
};

struct TReportViewDef {
    std::string Name;
    std::string Title;
    std::vector<int> Fields;  // field indexes in column order
    int GroupCount = 0;       // the leading Fields that are group levels
    int SortField = -1;       // field index; -1 keeps the order records came in
    bool SortDescending = false;
    bool ShowGroupCounts = false;
    bool Hidden = false;  // not offered by the view selector
};

using TReportRecord = const void*;

// A group or a record of the display tree.
struct TReportNode {
    TReportNode* Parent = nullptr;
    int Row = 0;                     // place among the parent's children
    int Level = -1;                  // group level; -1 for a record, -2 for the root
    TReportRecord Record = nullptr;  // a group's first record
    std::vector<TReportNode*> Children;
    int RecordCount = 0;  // records below a group
    int Position = 0;     // a record's 0-based place in the display order
    bool Expanded = false;
    bool Removed = false;  // its record left the view; the owner may have freed it

    bool IsGroup() const { return Level >= 0; }
    bool IsRecord() const { return Level == -1; }
};

// Told about every change of the display tree, so that an item model can follow.
class IReportViewObserver {
public:
    virtual ~IReportViewObserver() = default;
    // The tree is about to be rebuilt; until LayoutChanged the old tree still answers.
    virtual void LayoutAboutToChange() = 0;
    // mapNode gives the node that now stands for an old one (null when it is gone).
    virtual void
    LayoutChanged(const std::function<const TReportNode*(const TReportNode*)>& mapNode) = 0;
    // Fields or views changed: everything is to be read again.
    virtual void ResetBegin() = 0;
    virtual void ResetEnd() = 0;
    virtual void ExpansionChanged(const TReportNode& group) = 0;
};

class TReportView {
public:
    TReportView();
    ~TReportView();
    TReportView(const TReportView&) = delete;
    TReportView& operator=(const TReportView&) = delete;

    // Three-way comparison of two records by one field, ascending sense.
    std::function<int(TReportRecord, TReportRecord, int)> OnCompareFields;
    std::function<std::string(TReportRecord, int)> OnGetFieldAsString;

    void SetObserver(IReportViewObserver* observer) { observer_ = observer; }

    // Fields; a field's index is its position.
    int AddField(TReportField field);
    int FieldCount() const { return static_cast<int>(fields_.size()); }
    const TReportField& Field(int index) const;
    int IndexOfField(const std::string& name) const;
    void AssignFields(const TReportView& source);

    // View definitions; the first added becomes active.
    int AddView(TReportViewDef view);
    int ViewCount() const { return static_cast<int>(views_.size()); }
    const TReportViewDef& View(int index) const;
    int IndexOfView(const std::string& name) const;
    void RemoveView(int index);
    void ClearViews();
    void SetViewHidden(int index, bool hidden);
    int ActiveViewIndex() const { return active_; }
    const TReportViewDef* ActiveView() const;
    void SetActiveView(int index);
    void SetShowGroupCounts(bool show);
    // The same for any view; the display follows when it is the active one.
    void SetViewShowGroupCounts(int index, bool show);

    // Records. Changes inside an update bracket re-sort once when the outermost bracket ends.
    void BeginUpdate();
    void EndUpdate();
    bool InUpdate() const { return updateCount_ > 0; }
    void AddRecord(TReportRecord record);
    void RemoveRecord(TReportRecord record);
    void RecordChanged(TReportRecord record);
    void AllRecordsChanged();
    void Clear();
    int RecordCount() const { return static_cast<int>(entries_.size()); }
    bool HasRecord(TReportRecord record) const { return index_.count(record) != 0; }
    // How many times the display order has been rebuilt.
    int64_t ResortCount() const { return resortCount_; }

    // Sorting: a click on a header sorts by its field in the field's first direction, a
    // further click on the same header reverses it; false for a field that cannot sort.
    bool ClickHeader(int field);
    void SetSort(int field, bool descending);
    int SortField() const;
    bool SortDescending() const;

    // The display tree: the root's children are the top groups, or the records when the
    // active view has no group level.
    const TReportNode& Root() const { return *root_; }
    void SetExpanded(const TReportNode& group, bool expanded);
    void ExpandAll();
    void CollapseAll();
    // Expands the groups above the record.
    void ExpandRecordGroups(TReportRecord record);
    // Groups made by a re-sort that were not there before start this way.
    void SetNewGroupsExpanded(bool expanded) { newGroupsExpanded_ = expanded; }
    const TReportNode* NodeOf(TReportRecord record) const;

    // Current record and selection survive re-sorting; removed records leave both.
    TReportRecord Current() const { return current_; }
    void SetCurrent(TReportRecord record);
    bool IsSelected(TReportRecord record) const { return selected_.count(record) != 0; }
    void Select(TReportRecord record, bool selected);
    void ClearSelection();
    void SelectAll();
    int SelectedCount() const { return static_cast<int>(selected_.size()); }
    bool MultiSelect = false;

    // Walks in display order, collapsed groups included.
    std::vector<TReportRecord> RecordsInDisplayOrder() const;
    std::vector<TReportRecord> SelectedInDisplayOrder() const;
    // 0-based place of a record in the display order; -1 when absent.
    int DisplayPosition(TReportRecord record) const;
    // The record after this one in display order across groups; null at the end.
    TReportRecord NextInDisplayOrder(TReportRecord record) const;
    // Leaf groups (the deepest level) in display order; none without group levels.
    void ForEachLeafGroup(const std::function<void(const TReportNode&)>& visit) const;
    // Records of a node in display order.
    static void ForEachRecord(const TReportNode& node,
                              const std::function<void(TReportRecord)>& visit);

    std::string GetFieldAsString(TReportRecord record, int field) const;
    int CompareFields(TReportRecord a, TReportRecord b, int field) const;

private:
    struct TEntry;
    struct TLayout;

    void MarkDirty();
    void Resort();
    std::unique_ptr<TLayout> BuildLayout(const std::vector<TEntry*>& order) const;
    std::vector<TEntry*> SortedEntries() const;
    void ResetStructure();

    std::vector<TReportField> fields_;
    std::vector<TReportViewDef> views_;
    int active_ = -1;
    std::vector<std::unique_ptr<TEntry>> entries_;  // insertion order
    std::unordered_map<TReportRecord, TEntry*> index_;
    std::vector<std::unique_ptr<TEntry>> removed_;  // kept until the next re-sort
    std::unique_ptr<TReportNode> root_;
    std::vector<std::unique_ptr<TReportNode>> groups_;
    int updateCount_ = 0;
    bool dirty_ = false;
    int64_t resortCount_ = 0;
    bool newGroupsExpanded_ = false;
    TReportRecord current_ = nullptr;
    std::unordered_set<TReportRecord> selected_;
    IReportViewObserver* observer_ = nullptr;
};

// Adds a field with these properties and returns its index.
int AddReportField(TReportView& view, const std::string& name, TFieldAlignment alignment,
                   const std::string& caption, const std::string& hint, int width, int printWidth,
                   bool sortDescending, bool ownerDraw, bool canSort);
// Adds a view of the comma-separated field names (each must name a field), sorted by the
// field at sortColumn of that list (-1 for none), the first groupCount fields grouped.
int AddReportViewDefinition(TReportView& view, const std::string& name, const std::string& title,
                            const std::string& fieldNames, int sortColumn, bool sortDescending,
                            int groupCount);

// Print widths in twips of the active view's fields, in its column order: -1 for a hidden
// field; a field with a print width of its own keeps it; the others share what is left of
// available in proportion to their screen widths (0 each when nothing is left).
std::vector<int> ComputePrintWidths(const TReportView& view, const std::vector<int>& hiddenFields,
                                    int availableTwips);

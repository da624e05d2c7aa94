/*
 * Drives a TReportView through its public calls and checks the resulting order, groups, selection
 * and re-sort count, along with the helpers that define views and share out print widths. SetUp
 * installs the two callbacks before adding four fields and two views, so each test starts with no
 * records and the flat view active. Add stores a row and gives the view its address; the callbacks
 * cast that address back to read the row. Tests that edit rows in place must then report it
 * through RecordChanged or AllRecordsChanged. Expected orders are written as the rows' names
 * joined by spaces.
 */
#include "tech/reportview/ReportView.h"

#include <gtest/gtest.h>

#include <deque>

#include "tech/core/Exceptions.h"
#include "tech/core/MiscUtils.h"
#include "testing/ExceptionMessage.h"

namespace {

struct TRow {
    std::string Group;
    int Value = 0;
    std::string Name;
};

// These must follow the order of the AddReportField calls in SetUp, because a field's index is its
// position. fFixed is the field named "N".
enum { fGroup, fValue, fName, fFixed };

// A view over rows with a group field, a number that sorts descending first, a name and a
// field that cannot be sorted.
class ReportViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        view.OnCompareFields = [](TReportRecord a, TReportRecord b, int field) {
            const auto& x = *static_cast<const TRow*>(a);
            const auto& y = *static_cast<const TRow*>(b);
            switch (field) {
            case fGroup:
                return CompareUiText(x.Group, y.Group);
            case fValue:
                // Comparison is in the ascending sense whatever the sort direction; the view
                // applies descending itself.
                return x.Value < y.Value ? -1 : x.Value > y.Value ? 1 : 0;
            case fName:
                return CompareUiText(x.Name, y.Name);
            default:
                // fFixed ends here, which gives FailedComparisonLeavesTheRecordsShown a sort that
                // throws.
                throw Exception(Format("Bad field index in OnCompareFields (%d).", field));
            }
        };
        view.OnGetFieldAsString = [](TReportRecord r, int field) {
            const auto& x = *static_cast<const TRow*>(r);
            return field == fGroup ? x.Group : field == fName ? x.Name : std::to_string(x.Value);
        };
        AddReportField(view, "Group", TFieldAlignment::Left, "Группа", "", 80, 0, false, false,
                       true);
        AddReportField(view, "Value", TFieldAlignment::Right, "Результат", "", 60, 1440, true,
                       false, true);
        AddReportField(view, "Name", TFieldAlignment::Left, "Имя", "", 150, 0, false, false, true);
        AddReportField(view, "N", TFieldAlignment::Right, "Место", "", 45, 800, false, false,
                       false);
        // The sort column counts within this list of names, not among the fields: 3 picks Value,
        // whose field index is 1. Being added first, this view becomes the active one.
        AddReportViewDefinition(view, "Flat", "Основной", "N,Name,Group,Value", 3, true, 0);
        AddReportViewDefinition(view, "Grouped", "Сгруппированный", "Group,Name,Value", 1, false,
                                1);
    }

    // Returns the row's address, which is also the key for every view call about that record. The
    // pointer is const, so tests change a row through rows instead.
    const TRow* Add(std::string group, int value, std::string name)
    {
        rows.push_back({std::move(group), value, std::move(name)});
        view.AddRecord(&rows.back());
        return &rows.back();
    }

    std::string Order() const
    {
        std::string s;
        for (TReportRecord r : view.RecordsInDisplayOrder())
            s += (s.empty() ? "" : " ") + static_cast<const TRow*>(r)->Name;
        return s;
    }

    TReportView view;
    // The view keeps plain pointers to these rows. A deque leaves existing elements in place on
    // push_back, where a growing vector would move them and leave the view with dangling pointers.
    std::deque<TRow> rows;
};

TEST_F(ReportViewTest, HeaderClickSortsInTheFieldsDirectionFirstThenToggles)
{
    Add("a", 1, "b");
    Add("a", 3, "c");
    Add("a", 2, "a");
    ASSERT_EQ(view.SortField(), fValue);
    EXPECT_EQ(Order(), "c a b");  // the view's own start: Value descending

    // The clicks build on one another: each row starts from the sort the previous one left. The
    // refused clicks therefore repeat the order "c a b", and an index outside the fields, 99, is
    // refused with false instead of throwing.
    struct {
        int field;
        bool accepted;
        std::string order;
    } const clicks[] = {
        {fValue, true, "b a c"},   // same field: reversed
        {fName, true, "a b c"},    // a new field: its first direction, ascending
        {fName, true, "c b a"},    // again: toggled
        {fValue, true, "c a b"},   // Value's first direction is descending
        {fFixed, false, "c a b"},  // cannot sort: nothing changes
        {99, false, "c a b"},
    };
    for (const auto& c : clicks) {
        EXPECT_EQ(view.ClickHeader(c.field), c.accepted) << c.field;
        EXPECT_EQ(Order(), c.order) << "after a click on " << c.field;
    }
}

TEST_F(ReportViewTest, GroupsAscendByTheirOwnFieldAndTiesKeepInsertionOrder)
{
    view.SetActiveView(view.IndexOfView("Grouped"));
    view.SetNewGroupsExpanded(true);
    Add("Б", 5, "b1");
    Add("а", 7, "a1");
    Add("Б", 7, "b2");
    Add("а", 7, "a2");
    Add("б", 7, "b3");  // the same group as "Б": texts compare without case
    Add("а", 9, "a3");

    // Descending is not ascending read backwards, since ties keep insertion order both ways. By
    // Value, group "а" holds a1=7, a2=7, a3=9: descending gives a3 a1 a2, ascending a1 a2 a3. The
    // direction never moves the groups themselves, so the a rows stay ahead of the b rows.
    struct {
        int sortField;
        bool descending;
        std::string order;
        std::string firstOfGroups;
    } const cases[] = {
        {fValue, true, "a3 a1 a2 b2 b3 b1", "a3 b2"},
        {fValue, false, "a1 a2 a3 b1 b2 b3", "a1 b1"},
        {fName, true, "a3 a2 a1 b3 b2 b1", "a3 b3"},
        {-1, false, "a1 a2 a3 b1 b2 b3", "a1 b1"},
    };
    for (const auto& c : cases) {
        view.SetSort(c.sortField, c.descending);
        EXPECT_EQ(Order(), c.order) << c.sortField << " " << c.descending;
        std::string firsts;
        view.ForEachLeafGroup([&](const TReportNode& g) {
            firsts += (firsts.empty() ? "" : " ") + static_cast<const TRow*>(g.Record)->Name;
            // A group's Record has to follow each re-sort, or it would still name the row that led
            // the group under the previous sort.
            EXPECT_EQ(g.Record, g.Children.front()->Record);
        });
        EXPECT_EQ(firsts, c.firstOfGroups);
    }
    ASSERT_EQ(view.Root().Children.size(), 2u);
    EXPECT_EQ(view.Root().Children[0]->RecordCount, 3);
    EXPECT_EQ(view.Root().Children[1]->RecordCount, 3);
    EXPECT_FALSE(view.ClickHeader(fGroup)) << "groups keep ascending by their own field";
}

TEST_F(ReportViewTest, ResortKeepsCurrentSelectionAndExpandedGroups)
{
    view.MultiSelect = true;
    view.SetActiveView(view.IndexOfView("Grouped"));
    view.SetSort(fValue, true);
    const TRow* a = Add("a", 1, "a");
    const TRow* b = Add("b", 2, "b");
    const TRow* c = Add("b", 3, "c");
    view.SetCurrent(b);
    view.Select(a, true);
    view.Select(c, true);
    view.SetExpanded(*view.NodeOf(b)->Parent, true);
    const int64_t before = view.ResortCount();

    // After both edits group "b" holds b=9 and c=3, and a is alone in the new group "c", so Value
    // descending within groups gives "b c a".
    rows[1].Value = 9;    // b moves to the top of its group
    rows[0].Group = "c";  // a moves into a new last group
    view.BeginUpdate();
    view.RecordChanged(a);
    view.RecordChanged(b);
    view.EndUpdate();

    EXPECT_EQ(view.ResortCount(), before + 1);
    EXPECT_EQ(Order(), "b c a");
    EXPECT_EQ(view.Current(), b);
    EXPECT_TRUE(view.IsSelected(a));
    EXPECT_TRUE(view.IsSelected(c));
    EXPECT_FALSE(view.IsSelected(b));
    // The node is looked up afresh because the re-sort rebuilds the tree; a node pointer kept from
    // before must not be used.
    EXPECT_TRUE(view.NodeOf(b)->Parent->Expanded) << "the group of b stays open";
    // The result follows the display, not the order of selecting: a was selected first but now
    // stands last.
    EXPECT_EQ(view.SelectedInDisplayOrder(), (std::vector<TReportRecord>{c, a}));
}

TEST_F(ReportViewTest, BracketOfManyChangesResortsOnce)
{
    view.SetActiveView(view.IndexOfView("Grouped"));
    int compares = 0;
    // The wrapper needs this copy: calling view.OnCompareFields from inside it would call the
    // wrapper again without end.
    auto compare = view.OnCompareFields;
    view.OnCompareFields = [&](TReportRecord x, TReportRecord y, int f) {
        ++compares;
        return compare(x, y, f);
    };
    view.BeginUpdate();
    for (int i = 0; i < 3000; ++i)
        Add("g" + std::to_string(i % 7), i % 101, "n" + std::to_string(i));
    EXPECT_EQ(view.RecordCount(), 3000);
    EXPECT_TRUE(view.Root().Children.empty()) << "nothing is sorted inside the bracket";
    const int64_t before = view.ResortCount();
    view.EndUpdate();
    EXPECT_EQ(view.ResortCount(), before + 1);

    view.BeginUpdate();
    view.BeginUpdate();  // brackets nest
    for (auto& r : rows) {
        r.Value = 100 - r.Value;
        view.RecordChanged(&r);
    }
    view.AllRecordsChanged();
    view.EndUpdate();
    EXPECT_EQ(view.ResortCount(), before + 1);
    // Reset here so that the count covers just the outermost EndUpdate, the one that sorts.
    compares = 0;
    view.EndUpdate();
    EXPECT_EQ(view.ResortCount(), before + 2);
    // Sorting 3,000 records takes roughly 3,000 * 12 record comparisons, and each may compare the
    // group and then the value, about 72,000 calls. The limit of 120,000 leaves room for that but
    // not for a second full sort on top of much else, let alone one per changed record.
    EXPECT_LT(compares, 3000 * 40) << "one sort of 3,000 records";
    EXPECT_EQ(view.Root().Children.size(), 7u);
}

TEST_F(ReportViewTest, DisplayOrderWalksIncludeCollapsedGroups)
{
    view.SetActiveView(view.IndexOfView("Grouped"));
    view.SetSort(fName, false);
    const TRow* b2 = Add("b", 0, "2");
    const TRow* a1 = Add("a", 0, "1");
    const TRow* b1 = Add("b", 0, "1");
    const TRow* a2 = Add("a", 0, "2");
    view.CollapseAll();
    EXPECT_EQ(view.RecordsInDisplayOrder(), (std::vector<TReportRecord>{a1, a2, b1, b2}));
    EXPECT_EQ(view.NextInDisplayOrder(a1), a2);
    EXPECT_EQ(view.NextInDisplayOrder(a2), b1) << "across groups";
    EXPECT_EQ(view.NextInDisplayOrder(b2), nullptr);
    EXPECT_EQ(view.DisplayPosition(b1), 2);

    view.ExpandRecordGroups(b1);
    EXPECT_TRUE(view.NodeOf(b1)->Parent->Expanded);
    EXPECT_FALSE(view.NodeOf(a1)->Parent->Expanded);

    view.BeginUpdate();
    view.RemoveRecord(a2);
    // Inside the bracket the tree has not been rebuilt yet, so the walk itself has to pass over
    // a2.
    EXPECT_EQ(view.NextInDisplayOrder(a1), b1) << "a removed record is skipped at once";
    view.EndUpdate();
    EXPECT_EQ(view.DisplayPosition(b1), 1);
    EXPECT_EQ(view.DisplayPosition(a2), -1);
}

TEST_F(ReportViewTest, RemovedRecordsLeaveSelectionAndCurrent)
{
    view.MultiSelect = true;
    const TRow* a = Add("a", 1, "a");
    const TRow* b = Add("a", 2, "b");
    view.SelectAll();
    view.SetCurrent(a);
    view.RemoveRecord(a);
    // Current becomes null; it does not move on to a neighbouring record.
    EXPECT_EQ(view.Current(), nullptr);
    EXPECT_EQ(view.SelectedCount(), 1);
    EXPECT_EQ(view.RecordCount(), 1);
    EXPECT_EQ(view.RecordsInDisplayOrder(), std::vector<TReportRecord>{b});
}

TEST_F(ReportViewTest, ViewDefinitionsNameTheirFields)
{
    const int index = AddReportViewDefinition(view, "Detailed", "Детализированный",
                                              "Group,Value,Name", 1, true, 1);
    const TReportViewDef& def = view.View(index);
    EXPECT_EQ(def.Fields, (std::vector<int>{fGroup, fValue, fName}));
    EXPECT_EQ(def.SortField, fValue);
    EXPECT_TRUE(def.SortDescending);
    EXPECT_EQ(view.ActiveViewIndex(), 0) << "the first view stays active";

    // An empty name between commas counts as a name and is rejected, not skipped.
    EXPECT_EQ(
        MessageOf([&] { AddReportViewDefinition(view, "Bad", "", "Group,,Name", 0, false, 0); }),
        "Unknown report field \"\" in view \"Bad\".");
    // Two views from SetUp and "Detailed": the failed call must add nothing.
    EXPECT_EQ(view.ViewCount(), 3);
}

TEST_F(ReportViewTest, FailedComparisonLeavesTheRecordsShown)
{
    // Two records are needed, as a single one would give the sort nothing to compare and so
    // nothing to throw.
    Add("a", 1, "a");
    Add("a", 2, "b");
    EXPECT_EQ(Order(), "b a");
    EXPECT_EQ(MessageOf([&] { view.SetSort(fFixed, false); }),
              "Bad field index in OnCompareFields (3).");
    EXPECT_EQ(Order(), "b a") << "the last good order stays";
    // A failed sort must not block the next one.
    view.SetSort(fName, false);
    EXPECT_EQ(Order(), "a b");
}

TEST_F(ReportViewTest, PrintWidthsShareWhatTheFixedFieldsLeave)
{
    // "Flat": N (800 twips), Name (150 px), Group (80 px), Value (1440 twips).
    struct {
        // Field indexes, whereas widths below is in the view's column order: hiding fGroup, index
        // 0, puts -1 in the third place.
        std::vector<int> hidden;
        // The fixed fields take 800 + 1440 = 2240. The 2300 left in the first case is shared over
        // 150 + 80 = 230 pixels, 10 twips each, giving 1500 and 800. With Group hidden, Name takes
        // the whole 3000. At 1000 the fixed fields still keep their widths although they exceed
        // the page.
        int available;
        std::vector<int> widths;
    } const cases[] = {
        {{}, 2240 + 2300, {800, 1500, 800, 1440}},
        {{fGroup}, 2240 + 3000, {800, 3000, -1, 1440}},
        {{}, 2240, {800, 0, 0, 1440}},  // nothing left for the shared ones
        {{}, 1000, {800, 0, 0, 1440}},
        {{fName, fGroup}, 9000, {800, -1, -1, 1440}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ComputePrintWidths(view, c.hidden, c.available), c.widths) << c.available;
}

}  // namespace

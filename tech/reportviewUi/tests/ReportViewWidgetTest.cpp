/*
 * Drives the on-screen report view from both sides: changes made in the core must show in the
 * widget, and clicks, selection and collapsing in the widget must reach the core. Records are
 * added through the fixture, the widget is created by each test when it suits, and cells are read
 * back through the item model. Qt's model tester watches the first test, its warnings being
 * collected by a message handler set for that time.
 */
#include "tech/reportviewUi/ReportViewWidget.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <deque>

#include "tech/core/MiscUtils.h"
#include "tech/reportviewUi/ReportViewModel.h"
#include "tech/reportviewUi/tests/ReportViewUiTestSupport.h"
#include "testing/UiTestEnvironment.h"

namespace {

// The model tester's complaints, which it reports as warnings.
std::vector<std::string> modelFailures;

// Keeps only the tester's own category and drops other messages while installed; the category may
// be null, hence the check before it is made a string.
void KeepModelFailures(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    if (context.category && std::string(context.category) == "qt.modeltest")
        modelFailures.push_back(message.toStdString());
}

class ReportViewWidgetTest : public TUiTest {
protected:
    void SetUp() override
    {
        view.MultiSelect = true;
        // Value is compared as a number, so 10 comes after 9; as text it would come before.
        view.OnCompareFields = [](TReportRecord a, TReportRecord b, int field) {
            const auto& x = *static_cast<const TRow*>(a);
            const auto& y = *static_cast<const TRow*>(b);
            if (field == fValue)
                return x.Value < y.Value ? -1 : x.Value > y.Value ? 1 : 0;
            return CompareUiText(field == fGroup ? x.Group : x.Name,
                                 field == fGroup ? y.Group : y.Name);
        };
        view.OnGetFieldAsString = [](TReportRecord r, int field) {
            const auto& x = *static_cast<const TRow*>(r);
            return field == fGroup  ? x.Group
                   : field == fName ? x.Name
                                    : std::to_string(x.Value) + " ";
        };
        AddReportField(view, "Group", TFieldAlignment::Left, "Группа", "Название группы", 80, 0,
                       false, false, true);
        AddReportField(view, "Value", TFieldAlignment::Right, "Результат, % ", "", 90, 1700, true,
                       false, true);
        AddReportField(view, "Name", TFieldAlignment::Left, "ФИО", "", 150, 0, false, false, true);
        // Basic has no group level and sorts by column 2 (Value), descending; Grouped has one
        // level and sorts by column 1 (Name), ascending.
        AddReportViewDefinition(view, "Basic", "Основной", "Name,Group,Value", 2, true, 0);
        AddReportViewDefinition(view, "Grouped", "Сгруппированный", "Group,Name,Value", 1, false,
                                1);
        // Without this the groups would not be sure to start open, as the collapse test expects.
        view.SetNewGroupsExpanded(true);
    }

    // The returned pointer stays good for the whole test: rows only grows at its end, and a deque
    // does not move elements then.
    TReportRecord Add(std::string group, int value, std::string name)
    {
        rows.push_back({std::move(group), value, std::move(name)});
        view.AddRecord(&rows.back());
        return &rows.back();
    }

    // An empty parent means the top level: records in Basic, captions in Grouped. The column
    // counts the active view's columns, not the field numbers.
    QString Text(const QModelIndex& parent, int row, int column) const
    {
        return widget->model()->index(row, column, parent).data().toString();
    }

    TReportView view;
    std::deque<TRow> rows;
    // Declared last so that it is destroyed first, while the view it refers to still exists.
    std::unique_ptr<TReportViewWidget> widget;
};

TEST_F(ReportViewWidgetTest, ModelFollowsMergesAndKeepsSelectionAndCurrentRow)
{
    widget = std::make_unique<TReportViewWidget>(view);
    // The list is global and would otherwise carry over complaints from an earlier use.
    modelFailures.clear();
    const QtMessageHandler previous = qInstallMessageHandler(KeepModelFailures);
    // A destructor puts the handler back even when an ASSERT leaves the test early. The tester is
    // declared after it and so goes first, still under the collecting handler.
    struct TRestore {
        QtMessageHandler handler;
        ~TRestore() { qInstallMessageHandler(handler); }
    } restore{previous};
    QAbstractItemModelTester tester(widget->model(),
                                    QAbstractItemModelTester::FailureReportingMode::Warning);
    view.BeginUpdate();
    for (int i = 0; i < 50; ++i)
        Add(i % 2 ? "Б" : "А", i, "n" + std::to_string(i));
    view.EndUpdate();
    widget->show();

    const TReportRecord chosen = &rows[10];
    const TReportRecord other = &rows[30];
    const QModelIndex chosenIndex = widget->Model().IndexOfRecord(chosen);
    widget->selectionModel()->setCurrentIndex(chosenIndex, QItemSelectionModel::ClearAndSelect |
                                                               QItemSelectionModel::Rows);
    widget->selectionModel()->select(widget->Model().IndexOfRecord(other),
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(view.Current(), chosen);
    EXPECT_EQ(view.SelectedCount(), 2);

    // A merge: every value turned round, some records added, one removed.
    view.BeginUpdate();
    // The values 0 to 49 become 100 to 51, which reverses the order: record 10 moves from row 39
    // to row 9, and its selection and current mark must move with it.
    for (auto& r : rows) {
        r.Value = 100 - r.Value;
        view.RecordChanged(&r);
    }
    // The row leaves the view but stays in the deque, so the pointers to the others hold. One
    // removed and one added keeps the count at 50.
    view.RemoveRecord(&rows[0]);
    Add("В", 7, "новый");
    view.EndUpdate();

    EXPECT_EQ(view.Current(), chosen);
    EXPECT_EQ(widget->currentIndex(), widget->Model().IndexOfRecord(chosen));
    EXPECT_EQ(widget->selectionModel()->selectedRows().size(), 2);
    EXPECT_TRUE(view.IsSelected(chosen) && view.IsSelected(other));
    EXPECT_EQ(widget->model()->rowCount(), 50);
    EXPECT_EQ(Text({}, 0, 0), "n1");  // Value descending: 100 - 1 on top

    view.SetActiveView(view.IndexOfView("Grouped"));
    ASSERT_EQ(widget->model()->rowCount(), 3);
    EXPECT_EQ(Text({}, 0, 0), "А");
    EXPECT_EQ(Text({}, 2, 0), "В");
    // Even numbers gave А 25 records, and removing record 0 leaves 24.
    view.SetShowGroupCounts(true);
    EXPECT_EQ(Text({}, 0, 0), "А (24)");
    const QModelIndex groupB = widget->model()->index(1, 0);
    EXPECT_EQ(Text(groupB, 0, 1), "n1") << "names ascend inside a group";
    EXPECT_EQ(widget->model()->headerData(2, Qt::Horizontal).toString(), "Результат, %");
    EXPECT_EQ(
        widget->model()->index(0, 2, groupB).data(Qt::TextAlignmentRole).value<Qt::Alignment>() &
            Qt::AlignRight,
        Qt::AlignRight);
    // The streamed front() is evaluated only when the check fails, so an empty list is never read.
    EXPECT_TRUE(modelFailures.empty()) << modelFailures.front();
}

TEST_F(ReportViewWidgetTest, HeaderClicksSortAndGroupsFollowTheCore)
{
    // Here the view is filled and switched before the widget exists, so the widget must take its
    // first state from the core.
    view.SetActiveView(view.IndexOfView("Grouped"));
    Add("Б", 1, "b");
    Add("А", 2, "a");
    Add("А", 3, "c");
    widget = std::make_unique<TReportViewWidget>(view);
    widget->show();
    // Emitting the header's signal stands for a click. Column 2 is Value, so in А the record c
    // with 3 comes before a with 2; the second click turns them round.
    widget->header()->sectionClicked(2);  // Value: descending first
    EXPECT_EQ(Text(widget->model()->index(0, 0), 0, 1), "c");
    EXPECT_EQ(widget->header()->sortIndicatorOrder(), Qt::DescendingOrder);
    widget->header()->sectionClicked(2);
    EXPECT_EQ(Text(widget->model()->index(0, 0), 0, 1), "a");
    EXPECT_EQ(widget->header()->sortIndicatorOrder(), Qt::AscendingOrder);
    widget->header()->sectionClicked(0);  // the group level itself does not sort
    EXPECT_EQ(widget->header()->sortIndicatorSection(), 2);

    const QModelIndex groupIndex = widget->model()->index(1, 0);
    EXPECT_TRUE(widget->isExpanded(groupIndex));
    // Collapsing goes from widget to core, ExpandAll below from core to widget.
    widget->collapse(groupIndex);
    EXPECT_FALSE(widget->Model().NodeAt(groupIndex)->Expanded);
    view.ExpandAll();
    EXPECT_TRUE(widget->isExpanded(widget->model()->index(1, 0)));

    TViewSelector selector(*widget);
    EXPECT_EQ(selector.count(), 2);
    EXPECT_EQ(selector.currentText(), "Сгруппированный");
    // Hiding a view does not refresh the list by itself here; Reload is called after each change.
    view.SetViewHidden(0, true);
    selector.Reload();
    EXPECT_EQ(selector.count(), 1);
    view.SetViewHidden(0, false);
    selector.Reload();
    // Emits what a user's choice would. With both views listed again, item 0 is Basic, which has
    // no groups and so no root decoration.
    selector.activated(0);
    EXPECT_EQ(view.ActiveViewIndex(), 0);
    EXPECT_FALSE(widget->rootIsDecorated());

    // A view the program switches to shows in the selector too.
    view.SetActiveView(1);
    EXPECT_EQ(selector.currentText(), "Сгруппированный");
    // Group counts of a view that is not shown wait until it is.
    view.SetViewShowGroupCounts(0, true);
    EXPECT_EQ(Text({}, 0, 0), "А");
    // Grouped is the active view, so its captions change at once: А holds two records.
    view.SetViewShowGroupCounts(1, true);
    EXPECT_EQ(Text({}, 0, 0), "А (2)");
    EXPECT_TRUE(view.View(0).ShowGroupCounts);
}

}  // namespace

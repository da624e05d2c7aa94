// The move and include choosers: the starting point preselected but never confirmed, the fixed
// roster never a target, and the remembered exclude choice.

#include <QTreeWidget>

#include "mod/oxelToolsVisual/UserManagerActions.h"
#include "mod/oxelToolsVisual/UserPickForms.h"
#include "mod/oxelToolsVisual/tests/ToolsVisualTestSupport.h"
#include "testing/UiTestEnvironment.h"
#include "testing/WindowChecks.h"

namespace {

// Keeps the order given, so a test can tell a list sorted by the dialog from one shown as the
// caller passed it.
TSubjectList Subjects(std::initializer_list<std::pair<TSID, const char*>> items, TSubjectKind kind)
{
    TSubjectList list;
    for (const auto& [sid, name] : items) {
        auto s = std::make_unique<TSubjectInfo>();
        s->SID = sid;
        s->Name = name;
        s->Kind = kind;
        list.push_back(std::move(s));
    }
    return list;
}

// Replaces the selection, as a plain click does, so the starting row does not stay selected beside
// the new one. A name not found once stops the helper before the row is used.
void Choose(QDialog& d, const char* list, const char* name)
{
    auto& view = Child<QTreeWidget>(d, list);
    const auto found = view.findItems(QString::fromUtf8(name), Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << name;
    view.setCurrentItem(found.front(), 0, QItemSelectionModel::ClearAndSelect);
}

std::vector<std::string> Names(QDialog& d, const char* list)
{
    std::vector<std::string> out;
    auto& view = Child<QTreeWidget>(d, list);
    for (int i = 0; i < view.topLevelItemCount(); ++i)
        out.push_back(view.topLevelItem(i)->text(0).toStdString());
    return out;
}

class UserPickFormsTest : public TUiTest {
protected:
    void SetUp() override
    {
        TUiTest::SetUp();
        // The remembered choice is static and one test switches it on, so it is cleared before
        // each.
        TUserGroupIncludeForm::SetRememberedExclude(false);
    }
    // Out of order on purpose, with a small letter and a Ё. By character codes "Ёлки" would come
    // before "Ансамбль" and so give the wrong list; the dialog has to show Ансамбль, Ёлки, хор.
    const TSubjectList groups = Subjects({{301, "хор"}, {300, "Ансамбль"}, {302, "Ёлки"}}, skGroup);
    const TSubjectList rosters =
        Subjects({{kRootRosterSID, "Все"}, {500, "Факультет"}, {501, "Кафедры"}}, skRole);
};

}  // namespace

TEST_F(UserPickFormsTest, MoveNeverConfirmsTheStartingGroup)
{
    // Queued before OpenModal(), which returns only after the script has closed the dialog.
    TModalDialog::QueueScript([](QDialog& d) {
        EXPECT_EQ(Names(d, "lvGroups"), (std::vector<std::string>{"Ансамбль", "Ёлки", "хор"}));
        EXPECT_EQ(Child<QTreeWidget>(d, "lvGroups").selectedItems().front()->text(0), "хор");
        EXPECT_FALSE(Button(d, "btnOk").isEnabled());
        Choose(d, "lvGroups", "Ёлки");
        EXPECT_TRUE(Button(d, "btnOk").isEnabled());
        // Going back to the starting group has to switch OK off again, so the button depends on
        // comparing with the start and not on whether anything was clicked.
        Choose(d, "lvGroups", "хор");
        EXPECT_FALSE(Button(d, "btnOk").isEnabled());
        Choose(d, "lvGroups", "Ансамбль");
        Button(d, "btnOk").click();
    });
    // Works both ways: it brings in the starting group, 301, and takes out the chosen one, 300.
    TSID group = 301;
    EXPECT_TRUE(TUserMoveForm::OpenModal(groups, group));
    EXPECT_EQ(group, 300);
}

TEST_F(UserPickFormsTest, IncludeNeverConfirmsTheStartingOrTheFixedRoster)
{
    TModalDialog::QueueScript([](QDialog& d) {
        // The caller's order, not sorted.
        EXPECT_EQ(Names(d, "lvRosters"), (std::vector<std::string>{"Все", "Факультет", "Кафедры"}));
        EXPECT_FALSE(Button(d, "btnOk").isEnabled());
        // Two rows are barred for different reasons: "Факультет", 500, is where the dialog starts,
        // and "Все" is the fixed roster, refused wherever the dialog starts.
        Choose(d, "lvRosters", "Все");
        EXPECT_FALSE(Button(d, "btnOk").isEnabled());
        auto& box = Child<QCheckBox>(d, "cbExcludeFromSourceRoster");
        EXPECT_TRUE(box.isEnabled());
        EXPECT_FALSE(box.isChecked());
        box.setChecked(true);
        Choose(d, "lvRosters", "Кафедры");
        Button(d, "btnOk").click();
    });
    TSID roster = 500;
    bool exclude = false;
    EXPECT_TRUE(TUserGroupIncludeForm::OpenModal(rosters, true, exclude, roster));
    EXPECT_EQ(roster, 501);
    EXPECT_TRUE(exclude);
    EXPECT_TRUE(TUserGroupIncludeForm::RememberedExclude());

    // Without the choice the box shows the fixed flag and the remembered one stays.
    TModalDialog::QueueScript([](QDialog& d) {
        auto& box = Child<QCheckBox>(d, "cbExcludeFromSourceRoster");
        EXPECT_FALSE(box.isEnabled());
        EXPECT_FALSE(box.isChecked());
        Choose(d, "lvRosters", "Факультет");
        Button(d, "btnOk").click();
    });
    // Starting from the fixed roster makes "Факультет" a valid target now. The remembered choice
    // is still on from the first part, so the cleared box shows that the passed flag wins, and the
    // last check shows that it is not written back.
    roster = kRootRosterSID;
    exclude = false;
    EXPECT_TRUE(TUserGroupIncludeForm::OpenModal(rosters, false, exclude, roster));
    EXPECT_EQ(roster, 500);
    EXPECT_FALSE(exclude);
    EXPECT_TRUE(TUserGroupIncludeForm::RememberedExclude());
}

TEST_F(UserPickFormsTest, WindowLooks)
{
    AtTestFonts([&](const std::string& font) {
        TModalDialog::QueueScript([&](QDialog& d) {
            ExpectWindowFits(d, "user-move-" + font);
            // The dialog is opened for its looks alone; rejecting it ends OpenModal(), whose
            // result does not matter here.
            d.reject();
        });
        TSID group = 300;
        TUserMoveForm::OpenModal(groups, group);
        TModalDialog::QueueScript([&](QDialog& d) {
            ExpectWindowFits(d, "user-group-include-" + font);
            d.reject();
        });
        TSID roster = 500;
        bool exclude = false;
        TUserGroupIncludeForm::OpenModal(rosters, true, exclude, roster);
    });
}

// The profile collection editor on a collection handed to it: the names of new profiles, the
// placeholder of an empty collection, creating, changing, deleting, moving and the description,
// and profiles dragged between two editors, which are always copied.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>

#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelBaseEditors/ProfileCollectionEditor.h"
#include "mod/oxelBaseEditors/tests/EditorWindowTestSupport.h"
#include "mod/quarShell/MainForm.h"
#include "tech/core/MiscUtils.h"
#include "tech/ui/AdvListView.h"
#include "tech/ui/CommandGuard.h"
#include "tech/ui/DialogSeams.h"
#include "testing/UiTestEnvironment.h"
#include "testing/WindowChecks.h"

namespace {

using V = std::vector<std::string>;

// The defaults are set before the title, so the title given here is the one that stays. The caller
// owns the collection and passes it on to the form or to NewProfileTitle.
std::unique_ptr<ToxTestProfileCollection> MakeCollection(const V& titles)
{
    auto collection = std::make_unique<ToxTestProfileCollection>();
    collection->Name = ToxTestProfileCollection::GetStandardName();
    for (const std::string& title : titles) {
        ToxTestProfile profile;
        profile.InitializeWithDefaults();
        profile.SetTitle(title);
        collection->AddProfile(profile);
    }
    return collection;
}

TEST(NewProfileTitleTest, TheSmallestFreeNumberRegardlessOfCase)
{
    struct TCase {
        V Titles;
        const char* Expected;
    };
    // The number is found by looking for a free title, not by counting profiles. With 1 and 3
    // taken the answer is 2, where count plus one would give 3. Spelling counts exactly apart from
    // case: a leading zero, a double space or a space at the end makes another title and blocks
    // nothing.
    const TCase cases[] = {
        {{}, "Профиль 1"},
        {{"Профиль 1"}, "Профиль 2"},
        {{"профиль 1"}, "Профиль 2"},  // the same title in lower case blocks it too
        {{"ПРОФИЛЬ 1", "Профиль 3"}, "Профиль 2"},
        {{"Профиль 2", "Профиль 1", "Профиль 3"}, "Профиль 4"},
        {{"Профиль 01", "Профиль  1", "Профиль 1 "}, "Профиль 1"},  // titles, not numbers
        {{"Экзамен"}, "Профиль 1"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(NewProfileTitle(*MakeCollection(c.Titles)), c.Expected) << c.Titles.size();
}

class ProfileCollectionEditorTest : public TEditorWindowTest {
protected:
    // The collection is handed over before Setup, so the list is first built from it. The tests
    // keep just a reference to the form; several forms may be open at once, as the drag test
    // needs.
    ToxTestProfileCollectionEditorForm& Open(const V& titles)
    {
        auto* form = new ToxTestProfileCollectionEditorForm;
        form->SetObj(MakeCollection(titles));
        form->Setup();
        form->show();
        return *form;
    }
    static V Rows(ToxTestProfileCollectionEditorForm& form)
    {
        V out;
        for (int r = 0; r < form.ProfileList().topLevelItemCount(); ++r)
            out.push_back(form.ProfileList().topLevelItem(r)->text(0).toStdString());
        return out;
    }
    // The titles in the collection itself. Comparing them with Rows shows whether the list kept up
    // with the data.
    static V Titles(ToxTestProfileCollectionEditorForm& form)
    {
        V out;
        for (int i = 0; i < form.Collection().GetProfileCount(); ++i)
            out.push_back(form.Collection().GetProfileTitle(i));
        return out;
    }
    static bool Enabled(ToxTestProfileCollectionEditorForm& form, const char* action)
    {
        return form.ActionByName(action)->isEnabled();
    }
    // The profile dialog answered: its caption, OK caption and title noted in seen, the title
    // changed to title unless empty, then OK or Cancel.
    void QueueProfileDialog(bool ok, const std::string& title = {})
    {
        // The script runs later, when the dialog opens, so ok and title are captured by value; the
        // arguments are gone by then.
        TModalDialog::QueueScript([this, ok, title](QDialog& d) {
            auto* edit = d.findChild<QLineEdit*>("edtProfileTitle");
            // Noted before the title is changed, so the last part is what the dialog offered by
            // itself. The three parts are joined with a bar, which lets one string check them all.
            seen.push_back(d.windowTitle().toStdString() + "|" +
                           d.findChild<QPushButton*>("btnOk")->text().toStdString() + "|" +
                           edit->text().toStdString());
            // An empty title means leave the field as it is. A test that wants an untitled profile
            // therefore passes a single space.
            if (!title.empty())
                edit->setText(QString::fromStdString(title));
            d.findChild<QPushButton*>(ok ? "btnOk" : "btnCancel")->click();
        });
    }
    static void RunQueued()
    {
        // The number of rounds is limited, so a job that stays pending leads to a failed check
        // instead of a test that hangs.
        for (int i = 0; i < 100 && TCommandGuard::PendingJobs() > 0; ++i)
            QApplication::processEvents();
        // One more round delivers what the last job may have posted.
        QApplication::processEvents();
    }
    // Drops the payload on the target and picks an item of its copy menu; the menu's texts
    // are noted in menus.
    void Drop(ToxTestProfileCollectionEditorForm& target,
              std::unique_ptr<ToxTestProfileCollectionDragObject> drag, const char* item)
    {
        // The payload is given away here, so each drop needs a drag object of its own. The point
        // is turned into screen coordinates, as a popup menu needs them.
        target.DropProfiles(std::move(drag), target.mapToGlobal(QPoint(10, 10)));
        V texts;
        for (QAction* a : target.CopyMenu().actions())
            texts.push_back(a->isSeparator() ? "-" : a->text().toStdString());
        // Noted before an item is chosen, while the menu still stands as the drop made it.
        menus.push_back(texts);
        // The item is triggered by its object name, without a mouse click, so the menu has to be
        // closed by hand. The queued jobs then run, so that the caller can check the copied
        // profiles at once.
        target.CopyMenu().findChild<QAction*>(item)->trigger();
        target.CopyMenu().close();
        RunQueued();
    }

    // One entry for each dialog answered, in the order they opened.
    V seen;
    // One list of texts for each drop.
    std::vector<V> menus;
};

TEST_F(ProfileCollectionEditorTest, AnEmptyCollectionShowsTheStandardProfile)
{
    ToxTestProfileCollectionEditorForm& form = Open({});
    EXPECT_EQ(Rows(form), (V{"<стандартный>"}));
    EXPECT_EQ(form.SelectedRows(), (std::vector<int>{0}));
    ToxTestProfile standard;
    standard.InitializeWithDefaults();
    std::vector<std::string> lines;
    standard.GetDescription(lines);
    // The expected text comes from a fresh profile with defaults, so the test holds when the
    // wording of the description changes.
    EXPECT_EQ(form.Description(), JoinStrings(lines, "\n"));
    // Nothing to change, delete or move; creating works.
    EXPECT_TRUE(Enabled(form, "actAddProfile"));
    EXPECT_FALSE(Enabled(form, "actEditProfile"));
    EXPECT_FALSE(Enabled(form, "actDeleteProfile"));
    EXPECT_FALSE(form.CanDelete());
    EXPECT_FALSE(Enabled(form, "actMoveUp"));
    EXPECT_FALSE(Enabled(form, "actMoveDown"));
    EXPECT_TRUE(form.CreateProfileDrag()->Profiles.GetProfileCount() == 0);
    EXPECT_FALSE(form.Dirty());

    // A double click on the placeholder creates a profile.
    QueueProfileDialog(true);
    // The signal is emitted directly in place of a real double click. The handler opens the
    // dialog, which the queued script answers before this line returns.
    emit form.ProfileList().itemDoubleClicked(form.ProfileList().topLevelItem(0), 0);
    EXPECT_EQ(seen, (V{"Создать профиль тестирования|Создать|Профиль 1"}));
    EXPECT_EQ(Rows(form), (V{"Профиль 1"}));
    EXPECT_TRUE(form.Dirty());
}

TEST_F(ProfileCollectionEditorTest, CreatingNamesWithTheSmallestFreeNumberAndCancelKeepsAll)
{
    ToxTestProfileCollectionEditorForm& form = Open({"Профиль 1"});
    // Two scripts are queued for two dialogs, one for each trigger below.
    QueueProfileDialog(true);
    QueueProfileDialog(true);
    form.ActionByName("actAddProfile")->trigger();
    form.ActionByName("actAddProfile")->trigger();
    EXPECT_EQ(seen, (V{"Создать профиль тестирования|Создать|Профиль 2",
                       "Создать профиль тестирования|Создать|Профиль 3"}));
    // The second dialog offered 3 because the first had just stored 2. The newest profile ends up
    // as the selected one, at index 2.
    EXPECT_EQ(Titles(form), (V{"Профиль 1", "Профиль 2", "Профиль 3"}));
    EXPECT_EQ(form.SelectedRows(), (std::vector<int>{2}));

    // Cancel: nothing changes, the number stays free.
    const uint64_t version = form.Collection().GetVersion();
    QueueProfileDialog(false, "Экзамен");
    form.AddProfile();
    EXPECT_EQ(Titles(form), (V{"Профиль 1", "Профиль 2", "Профиль 3"}));
    // The titles alone would miss a profile that was added and taken out again, so the version is
    // compared too.
    EXPECT_EQ(form.Collection().GetVersion(), version);

    // A title given in the dialog is kept; an empty one shows as "<безымянный>".
    QueueProfileDialog(true, "Экзамен");
    form.AddProfile();
    QueueProfileDialog(true, " ");
    form.AddProfile();
    EXPECT_EQ(Rows(form), (V{"Профиль 1", "Профиль 2", "Профиль 3", "Экзамен", "<безымянный>"}));
}

TEST_F(ProfileCollectionEditorTest, ChangingTheSelectedProfile)
{
    ToxTestProfileCollectionEditorForm& form = Open({"Первый", "Второй"});
    form.SelectRows({0, 1});
    // The dialog works on one profile, so two selected rows switch the command off, and there is
    // no single description to show.
    EXPECT_FALSE(Enabled(form, "actEditProfile"));
    EXPECT_TRUE(form.Description().empty());
    form.SelectRows({1});
    ASSERT_TRUE(Enabled(form, "actEditProfile"));
    QueueProfileDialog(false, "Отменённый");
    form.ActionByName("actEditProfile")->trigger();
    // The title was changed in the dialog before Cancel, so this also shows that the dialog does
    // not write into the collection while it is open.
    EXPECT_FALSE(form.Dirty());
    QueueProfileDialog(true, "Итоговый");
    emit form.ProfileList().itemDoubleClicked(form.ProfileList().topLevelItem(1), 0);
    // The second dialog offers the old title again: nothing of the cancelled text was kept.
    EXPECT_EQ(seen, (V{"Профиль тестирования|OK|Второй", "Профиль тестирования|OK|Второй"}));
    EXPECT_EQ(Rows(form), (V{"Первый", "Итоговый"}));
    EXPECT_EQ(Titles(form), (V{"Первый", "Итоговый"}));
    EXPECT_TRUE(form.Dirty());
}

TEST_F(ProfileCollectionEditorTest, DeletingKeepsTheRowPlaceAndTheLastBringsThePlaceholderBack)
{
    ToxTestProfileCollectionEditorForm& form = Open({"a", "b", "c", "d"});
    form.SelectRows({3});
    form.DeleteSelection();
    EXPECT_EQ(Rows(form), (V{"a", "b", "c"}));
    EXPECT_EQ(form.SelectedRows(), (std::vector<int>{2}));  // the new last row
    form.SelectRows({1});
    form.ActionByName("actDeleteProfile")->trigger();
    // Row 1 of three is deleted and the row below moves into its place, so the selection stays at
    // 1. When the last row goes, as above, it falls back by one.
    EXPECT_EQ(Rows(form), (V{"a", "c"}));
    EXPECT_EQ(form.SelectedRows(), (std::vector<int>{1}));
    // Several rows: nothing selected afterwards.
    form.SelectAll();
    ASSERT_TRUE(form.CanDelete());
    form.DeleteSelection();
    EXPECT_EQ(form.Collection().GetProfileCount(), 0);
    EXPECT_EQ(Rows(form), (V{"<стандартный>"}));
    EXPECT_TRUE(form.SelectedRows().empty());
    EXPECT_FALSE(Enabled(form, "actDeleteProfile"));
    // The placeholder is nothing to delete.
    form.SelectRows({0});
    form.DeleteSelection();
    EXPECT_EQ(Rows(form), (V{"<стандартный>"}));
}

TEST_F(ProfileCollectionEditorTest, MovingRowsUpAndDown)
{
    ToxTestProfileCollectionEditorForm& form = Open({"a", "b", "c", "d", "e"});
    form.SelectRows({0});
    EXPECT_FALSE(Enabled(form, "actMoveUp"));
    EXPECT_TRUE(Enabled(form, "actMoveDown"));
    form.SelectRows({1, 3});
    form.ActionByName("actMoveUp")->trigger();
    // Each selected row changes places with the one above it: b with a, and d with c. The
    // selection moves along from 1 and 3 to 0 and 2.
    EXPECT_EQ(Titles(form), (V{"b", "a", "d", "c", "e"}));
    EXPECT_EQ(Rows(form), Titles(form));
    EXPECT_EQ(form.SelectedRows(), (std::vector<int>{0, 2}));
    // One selected row at the top is enough to stop the whole selection, even though row 2 could
    // still go up.
    EXPECT_FALSE(Enabled(form, "actMoveUp"));
    form.ActionByName("actMoveDown")->trigger();
    form.ActionByName("actMoveDown")->trigger();
    // The first step down gives a, b, c, d, e with rows 1 and 3 selected, the second gives a, c,
    // b, e, d with rows 2 and 4. The gap between the selected rows stays the same.
    EXPECT_EQ(Titles(form), (V{"a", "c", "b", "e", "d"}));
    EXPECT_EQ(form.SelectedRows(), (std::vector<int>{2, 4}));
    EXPECT_EQ(form.ProfileList().currentItem(), form.ProfileList().topLevelItem(4));
    EXPECT_FALSE(Enabled(form, "actMoveDown"));
    form.MoveProfiles(false);  // nothing further down
    EXPECT_EQ(Titles(form), (V{"a", "c", "b", "e", "d"}));
}

TEST_F(ProfileCollectionEditorTest, DraggedProfilesAreCopiedIntoAnyEditor)
{
    ToxTestProfileCollectionEditorForm& source = Open({"a", "b", "c"});
    ToxTestProfileCollectionEditorForm& target = Open({});
    source.SelectRows({0, 2});
    Drop(target, source.CreateProfileDrag(), "miDragCopy");
    EXPECT_EQ(Rows(target), (V{"a", "c"}));
    EXPECT_EQ(target.SelectedRows(), (std::vector<int>{0, 1}));
    EXPECT_EQ(Titles(source), (V{"a", "b", "c"}));
    EXPECT_EQ(menus.back(), (V{"Скопировать", "-", "Отмена"}));

    // Within one editor too, after what it has.
    source.SelectRows({1});
    Drop(source, source.CreateProfileDrag(), "miDragCopy");
    // The copy goes to the end even though its title is already there; titles need not be unique.
    // The selection moves to the copy at index 3.
    EXPECT_EQ(Titles(source), (V{"a", "b", "c", "b"}));
    EXPECT_EQ(source.SelectedRows(), (std::vector<int>{3}));

    // Cancel copies nothing.
    const uint64_t version = target.Collection().GetVersion();
    Drop(target, source.CreateProfileDrag(), "miDragCancel");
    EXPECT_EQ(Rows(target), (V{"a", "c"}));
    // An equal version shows that the collection was not touched, not just that it looks the same.
    EXPECT_EQ(target.Collection().GetVersion(), version);
}

TEST_F(ProfileCollectionEditorTest, ThePayloadTravelsAsDataAndOnlyProfilesAreTaken)
{
    ToxTestProfileCollectionEditorForm& form = Open({"a", "b"});
    form.SelectAll();
    // The payload is turned into bytes and read back, the way a drag passes through the system's
    // drag and drop.
    const std::unique_ptr<QMimeData> data = form.CreateProfileDrag()->ToMimeData();
    const auto drag = ToxTestProfileCollectionDragObject::FromMimeData(*data);
    ASSERT_NE(drag, nullptr);
    EXPECT_EQ(drag->Profiles.GetProfileCount(), 2);
    EXPECT_EQ(drag->Profiles.GetProfileTitle(1), "b");

    QMimeData other;
    // Plain text equal to a profile's title is still no profile, so the result is null.
    other.setText("a");
    EXPECT_EQ(ToxTestProfileCollectionDragObject::FromMimeData(other), nullptr);
    QMimeData damaged;
    // The format name is taken from the real payload, so it is recognised, but the bytes stop
    // after the first 12. Reading must give null and not a collection with part of the profiles.
    damaged.setData(data->formats().front(), data->data(data->formats().front()).left(12));
    EXPECT_EQ(ToxTestProfileCollectionDragObject::FromMimeData(damaged), nullptr);
}

TEST_F(ProfileCollectionEditorTest, WindowLooks)
{
    AtTestFonts([&](const std::string& font) {
        ToxTestProfileCollectionEditorForm& form = Open({"Контрольная", "Экзамен", "Пробный"});
        form.SelectRows({1});
        // A small fixed size, so that the check of the fit works on a tight window and not on
        // whatever size the form would choose.
        form.resize(420, 420);
        ExpectWindowFits(form, "profile-collection-editor-" + font);
        // Each round opens a new form, so the windows of one font are freed before the next font
        // is tried.
        main->FreeAllWindows();
    });
}

}  // namespace

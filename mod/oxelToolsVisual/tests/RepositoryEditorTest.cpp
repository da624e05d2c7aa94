// The repository editor and viewer against the in-process kernel: opening the editor through
// its navigator command with one HEAD request, moving, enabling, removing and dropping tests
// with nothing sent before the save, assigning (asking to save first) and showing a test in
// the navigator; the viewer's rows from LISTREPOSITORIES and its assignment.

#include <QAction>
#include <QMimeData>
#include <QTreeWidget>

#include "mod/oxelBase/CommandBases.h"
#include "mod/oxelBase/Repository.h"
#include "mod/oxelTools/tests/NavigatorTestSupport.h"
#include "mod/oxelToolsVisual/RepositoryEditing.h"
#include "mod/oxelToolsVisual/RepositoryEditorForm.h"
#include "mod/oxelToolsVisual/RepositoryViewerForm.h"
#include "mod/oxelTools/NavigatorTools.h"
#include "mod/oxelWorkspace/StorageFacility.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/ui/Clipboard.h"
#include "tech/ui/ListUtils.h"
#include "testing/ExceptionMessage.h"
#include "testing/WindowChecks.h"

namespace {

using namespace storetest;
using V = std::vector<std::string>;
using RowList = std::vector<int>;

// What the assignment was asked.
struct TAssigned {
    // Each entry reads "testID|testName|repositoryID". The list is static because no test holds
    // the assigner object itself, so SetUp has to clear it or calls from an earlier test would be
    // counted.
    static inline std::vector<std::string> Calls;
};

// Records the request and opens no dialog, so a test can trigger an assign action and then compare
// the recorded calls.
class ToxTestAssigner : public ToxAbstractTestAssigner {
    OX_CLASS(ToxTestAssigner, ToxAbstractTestAssigner);

protected:
    TID DoAssignTest(TID testID, const std::string& testName, TID repositoryID) override
    {
        TAssigned::Calls.push_back(std::to_string(testID) + "|" + testName + "|" +
                                   std::to_string(repositoryID));
        return 1;
    }
};

// Tests name their items by index into the stored tests: 0 is Алгебра, 1 Геометрия, 2 Физика, 3
// Химия. They are created anew for each test, so the IDs must not be written as constants.
class RepositoryEditorTest : public NavigatorKernelFixture {
protected:
    void SetUp() override
    {
        NavigatorKernelFixture::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be checked again
        // here before the kernel is used.
        if (IsSkipped())
            return;
        LogOn(navtest::kSupervisor, navtest::kSupervisorPassword);
        // The facility is a member of this fixture and is set by address, so TearDown has to unset
        // it before the fixture is destroyed.
        SetStorageFacility(&storage);
        TAssigned::Calls.clear();
        for (const char* name : {"Алгебра", "Геометрия", "Физика", "Химия"})
            tests.push_back(MakeObject("oxTest", kDocs, name));
    }
    void TearDown() override
    {
        // TearDown also runs after a skipped SetUp, when there may be no main window. Open forms
        // are freed first, while the storage facility and the base fixture are still in place.
        if (main)
            main->FreeAllWindows();
        SetStorageFacility(nullptr);
        NavigatorKernelFixture::TearDown();
    }

    // A stored repository of the tests (enabled as given).
    TID MakeRepository(const std::vector<std::pair<TID, bool>>& items,
                       const std::string& name = "Сборник")
    {
        TRepository repository;
        repository.Name = name;
        // The order of the pairs becomes the order of the items, which the row checks rely on. The
        // repository takes ownership of each item.
        for (const auto& [id, enabled] : items)
            repository.AddItem(std::make_unique<TRepositoryItem>(id, enabled));
        return StorageClient().CreateObject(repository, kDocs)->ID;
    }
    // The repository as stored: "name:enabled" per item.
    V Stored(TID id)
    {
        // Without clearing the cache the read could return a copy held by the client, and the
        // checks that nothing was sent before a save would prove nothing.
        StorageClient().ClearCache();
        const auto repository = StorageClient().FindTypedObject<TRepository>(id);
        V out;
        for (int i = 0; i < repository->GetItemCount(); ++i)
            out.push_back(std::to_string(repository->GetItems(i).GetTestID()) + ":" +
                          (repository->GetItems(i).GetEnabled() ? "1" : "0"));
        return out;
    }
    // Puts the object's header into a command context, runs the command found by its class name,
    // then looks the form up by ID. The form is not handed over to the caller: TearDown frees
    // whatever is still open.
    TRepositoryEditorForm& OpenByCommand(TID id)
    {
        ToxNavigatorCommandContext context;
        context.Catalog->Add(*StorageClient().Head(id));
        ToxNavigatorCommand::Execute(ToxNavigatorCommand::FindClass("oxOpenRepositoryCommand"),
                                     context);
        auto* form = dynamic_cast<TRepositoryEditorForm*>(ToxEditorForm::GetFirstForID(id));
        EXPECT_NE(form, nullptr);
        return *form;
    }
    // "name|state" per row.
    static V Shown(const TRepositoryEditorForm& form)
    {
        // Reads the cells of the widget, not the repository behind it, so it also proves that
        // edits were repainted. A disabled test has an empty state and gives "Геометрия|".
        V out;
        for (int i = 0; i < form.ListView().topLevelItemCount(); ++i)
            out.push_back(form.ListView().topLevelItem(i)->text(0).toStdString() + "|" +
                          form.ListView().topLevelItem(i)->text(1).toStdString());
        return out;
    }
    static bool Enabled(const TRepositoryEditorForm& form, const char* action)
    {
        return form.ActionByName(action)->isEnabled();
    }
    // own: a drag of this process; else the same payload as another program's drop brings.
    std::unique_ptr<QMimeData> Dragged(const std::vector<TID>& ids, bool own = true)
    {
        // The headers are requested from the kernel by ID, so each ID passed in must exist there.
        TNavigatorDragObject drag;
        for (const TID id : ids)
            drag.Catalog.Add(*StorageClient().Head(id));
        return own ? ObjectToDragMimeData(drag) : ObjectToMimeData(drag);
    }
    // Uses the same format as Stored: if tests[1] is 57, Item(1, true) gives "57:1".
    std::string Item(int test, bool enabled)
    {
        return std::to_string(tests[test]) + ":" + (enabled ? "1" : "0");
    }

    TOnlineStorageFacility storage;
    std::vector<TID> tests;
};

TEST_F(RepositoryEditorTest, OpensWithTheTestsNamesAndAMissingOneMarked)
{
    const TID deleted = MakeObject("oxTest", kDocs, "Удаленный");
    const TID id = MakeRepository({{tests[0], true}, {deleted, true}, {tests[1], false}});
    // The test is deleted only after the repository was stored, which leaves an item whose ID no
    // longer leads to an object.
    StorageClient().DeleteObjects(kDocs, {deleted});
    TRepositoryEditorForm& form = OpenByCommand(id);
    EXPECT_EQ(form.windowTitle().toStdString(), "Сборник");
    EXPECT_EQ(Shown(form), (V{"Алгебра|Доступен", "<тест не найден>|Доступен", "Геометрия|"}));
    // The first row is selected on opening, and the action states below follow from it: it cannot
    // go up, it is already enabled, and a single enabled test can be assigned.
    EXPECT_EQ(form.SelectedRows(), RowList{0});
    EXPECT_EQ(form.StatusText(), "Тестов: 3");
    EXPECT_TRUE(Enabled(form, "actAssign"));
    EXPECT_FALSE(Enabled(form, "actMoveUp"));
    EXPECT_TRUE(Enabled(form, "actMoveDown"));
    EXPECT_FALSE(Enabled(form, "actEnable"));
    EXPECT_FALSE(form.Dirty());

    // A second opening brings the same window forward.
    EXPECT_EQ(&OpenByCommand(id), &form);
    EXPECT_EQ(TRepositoryEditorForm::Open(id), &form);

    // The missing test can still be moved, disabled and removed.
    form.SelectRows({1});
    EXPECT_TRUE(Enabled(form, "actShowInNavigator"));
    // Passing false moves down, so the missing test goes from row 1 to row 2. The selection goes
    // with it, which is why the next two calls act on the same test without selecting it again.
    form.MoveSelectedItems(false);
    form.EnableSelectedItems(false);
    EXPECT_EQ(Shown(form), (V{"Алгебра|Доступен", "Геометрия|", "<тест не найден>|"}));
    form.DeleteSelection();
    EXPECT_EQ(Shown(form), (V{"Алгебра|Доступен", "Геометрия|"}));
    // The last row removed alone: the new last row is selected.
    EXPECT_EQ(form.SelectedRows(), RowList{1});
}

TEST_F(RepositoryEditorTest, AMissingRepositoryOrAnotherClassLeavesNoWindow)
{
    const int before = main->GetOpenWindowCount();
    EXPECT_EQ(MessageOf([] { TRepositoryEditorForm::Open(999999); }), "Объект не найден.");
    // This ID exists but belongs to a test, not a repository. Only the presence of an error is
    // checked, not its wording.
    EXPECT_FALSE(MessageOf([&] { TRepositoryEditorForm::Open(tests[0]); }).empty());
    // An equal count shows that neither failed opening left a window registered with the main
    // form.
    EXPECT_EQ(main->GetOpenWindowCount(), before);
}

TEST_F(RepositoryEditorTest, EditsStayInTheEditorUntilSaved)
{
    const TID id =
        MakeRepository({{tests[0], true}, {tests[1], true}, {tests[2], false}, {tests[3], true}});
    // Taken before any edit, to be compared with the kernel's copy once the editor has changed.
    const V stored = Stored(id);
    TRepositoryEditorForm& form = OpenByCommand(id);

    // Non-adjacent rows up: order and selection kept; up is then disabled.
    form.SelectRows({1, 3});
    EXPECT_EQ(form.StatusText(), "Выбрано тестов: 2 из 4");
    form.ActionByName("actMoveUp")->trigger();
    // Each selected row changes places with the one above it: Геометрия (1) with Алгебра (0), and
    // Химия (3) with Физика (2). The selection becomes 0 and 2, and having row 0 in it is what
    // disables moving up.
    EXPECT_EQ(Shown(form),
              (V{"Геометрия|Доступен", "Алгебра|Доступен", "Химия|Доступен", "Физика|"}));
    EXPECT_EQ(form.SelectedRows(), (RowList{0, 2}));
    EXPECT_FALSE(Enabled(form, "actMoveUp"));
    EXPECT_TRUE(Enabled(form, "actMoveDown"));
    // And down again, adjacent rows together.
    form.SelectRows({1, 2});
    form.ActionByName("actMoveDown")->trigger();
    // Алгебра and Химия move as a block from rows 1 and 2 to rows 2 and 3, so Физика passes over
    // both to row 1. The block now includes the last row, and moving down is disabled.
    EXPECT_EQ(Shown(form),
              (V{"Геометрия|Доступен", "Физика|", "Алгебра|Доступен", "Химия|Доступен"}));
    EXPECT_EQ(form.SelectedRows(), (RowList{2, 3}));
    EXPECT_FALSE(Enabled(form, "actMoveDown"));

    // A mixed selection offers both; enabling rewrites the state cells.
    form.SelectRows({1, 2});
    // Row 1 is Физика, still disabled, and row 2 is Алгебра, enabled, so each of the two actions
    // has something to change. Assigning is not offered for two rows.
    EXPECT_TRUE(Enabled(form, "actEnable"));
    EXPECT_TRUE(Enabled(form, "actDisable"));
    EXPECT_FALSE(Enabled(form, "actAssign"));
    form.ActionByName("actEnable")->trigger();
    EXPECT_EQ(Shown(form)[1], "Физика|Доступен");
    // Several rows removed: none selected after.
    form.ActionByName("actDelete")->trigger();
    EXPECT_EQ(Shown(form), (V{"Геометрия|Доступен", "Химия|Доступен"}));
    EXPECT_TRUE(form.SelectedRows().empty());

    // Nothing reached the server before the save.
    EXPECT_TRUE(form.Dirty());
    EXPECT_EQ(Stored(id), stored);
    ASSERT_TRUE(form.Save());
    // What remains are Геометрия and Химия, tests 1 and 3, in the order the editor showed them.
    EXPECT_EQ(Stored(id), (V{Item(1, true), Item(3, true)}));
}

TEST_F(RepositoryEditorTest, DropsAddOnlyNewTestsAndRefuseFolders)
{
    const TID id = MakeRepository({{tests[0], true}});
    TRepositoryEditorForm& form = OpenByCommand(id);

    // Present tests are skipped; the new ones come enabled and selected.
    ASSERT_TRUE(form.DropObjects(*Dragged({tests[0], tests[2], tests[1]})));
    // tests[0] is already in row 0 and is skipped. The other two are appended in the order they
    // were dragged, 2 before 1, not in the order of their IDs.
    EXPECT_EQ(Shown(form), (V{"Алгебра|Доступен", "Физика|Доступен", "Геометрия|Доступен"}));
    EXPECT_EQ(form.SelectedRows(), (RowList{1, 2}));
    // All present: nothing changes, nothing stays selected.
    ASSERT_TRUE(form.Save());
    ASSERT_TRUE(form.DropObjects(*Dragged({tests[2], tests[0]})));
    EXPECT_EQ(Shown(form).size(), 3u);
    EXPECT_TRUE(form.SelectedRows().empty());
    EXPECT_FALSE(form.Dirty());

    // A folder, alone or with a test, another program's tests and a foreign payload are
    // refused.
    for (const auto& mime :
         {Dragged({kInner}), Dragged({tests[3], kInner}), Dragged({tests[3]}, false)})
        EXPECT_FALSE(form.DropObjects(*mime));
    QMimeData text;
    text.setText("x");
    EXPECT_FALSE(form.DropObjects(text));
    TNavigatorDragObject empty;
    EXPECT_FALSE(AcceptsRepositoryDrop(empty));
    EXPECT_EQ(Shown(form).size(), 3u);
    // The stored order is that of the first drop, saved above; the refused drops left no trace in
    // it.
    EXPECT_EQ(Stored(id), (V{Item(0, true), Item(2, true), Item(1, true)}));
}

TEST_F(RepositoryEditorTest, AssignAsksToSaveFirstAndCancelStops)
{
    const TID id = MakeRepository({{tests[0], true}, {tests[1], false}});
    TRepositoryEditorForm& form = OpenByCommand(id);
    form.SelectRows({1});
    // Row 1 holds a disabled test, which cannot be assigned. Enabling it makes the action
    // available and also makes the editor dirty, which is what brings up the save question.
    EXPECT_FALSE(Enabled(form, "actAssign"));
    form.ActionByName("actEnable")->trigger();
    ASSERT_TRUE(Enabled(form, "actAssign"));

    // Cancel at the save question: no assignment, the editor still dirty.
    TMessageBox::SetNextAnswer(mbCancel);
    form.ActionByName("actAssign")->trigger();
    ASSERT_EQ(TMessageBox::Shown().size(), 1u);
    EXPECT_EQ(TMessageBox::Shown()[0].Text, "Сохранить изменения в \"Сборник\"?");
    EXPECT_TRUE(TAssigned::Calls.empty());
    EXPECT_TRUE(form.Dirty());

    // Yes saves, then the assignment gets the test, its caption and the repository.
    TMessageBox::SetNextAnswer(mbYes);
    form.ActionByName("actAssign")->trigger();
    EXPECT_FALSE(form.Dirty());
    EXPECT_EQ(Stored(id), (V{Item(0, true), Item(1, true)}));
    // The list holds exactly one call, so the cancelled attempt did not reach the assigner later
    // either.
    EXPECT_EQ(TAssigned::Calls, (V{std::to_string(tests[1]) + "|Геометрия|" + std::to_string(id)}));
}

TEST_F(RepositoryEditorTest, ShowInNavigatorSelectsTheTestOrReportsItMissing)
{
    const TID id = MakeRepository({{tests[0], true}, {tests[2], true}});
    TRepositoryEditorForm& form = OpenByCommand(id);
    form.SelectRows({1});
    form.ActionByName("actShowInNavigator")->trigger();
    // The navigator is looked up by the folder that holds the test, since the action opens it on
    // that container.
    TNavigatorForm* navigator = TNavigatorForm::GetFirstForContainer(kDocs);
    ASSERT_NE(navigator, nullptr);
    EXPECT_EQ(navigator->SelectedIDs(), TIDArray{tests[2]});
    // An open navigator is reused.
    form.SelectRows({0});
    form.ActionByName("actShowInNavigator")->trigger();
    EXPECT_EQ(NavigatorCount(), 1);
    EXPECT_EQ(navigator->SelectedIDs(), TIDArray{tests[0]});

    // Row 0 is still selected in the editor, which does not know of the deletion. The cache is
    // cleared so that the lookup reaches the kernel, and the shown messages are cleared so that
    // the count below covers this action alone.
    StorageClient().DeleteObjects(kDocs, {tests[0]});
    StorageClient().ClearCache();
    TMessageBox::ClearShown();
    form.ActionByName("actShowInNavigator")->trigger();
    ASSERT_EQ(TMessageBox::Shown().size(), 1u);
    EXPECT_EQ(TMessageBox::Shown()[0].Text, "Объект не найден.");
}

TEST_F(RepositoryEditorTest, WindowLooks)
{
    const TID id = MakeRepository({{tests[0], true}, {tests[1], false}, {tests[2], true}});
    AtTestFonts([&](const std::string& font) {
        TRepositoryEditorForm& form = OpenByCommand(id);
        form.SelectRows({1, 2});
        ExpectWindowFits(form, "repository-editor-" + font);
        // Opening the same repository again would return the existing window, so the form is
        // deleted to have the next font start with a new one.
        delete &form;
    });
}

TEST_F(RepositoryEditorTest, TheViewerListsEveryRepositoryOnceAndAssigns)
{
    const TID first = MakeRepository({{tests[2], true}, {tests[0], true}});
    const TID second = MakeRepository({{tests[1], true}, {tests[3], false}}, "Второй");
    // The kernel lists the repositories registered with their owner.
    for (const TID id : {first, second})
        Exec(Format("INSERT INTO TM_REPOSITORIES VALUES (%lld, 1)", static_cast<long long>(id)));
    // Made through the registry, as the viewer tool makes it.
    const TMetaClass& cls = ClassRegistry().QueryClass("RepositoryViewerForm");
    std::unique_ptr<TObject> object = cls.CreateInstance();
    auto* viewer = dynamic_cast<TRepositoryViewerForm*>(object.get());
    ASSERT_NE(viewer, nullptr);
    // The smart pointer keeps the object until the cast has been checked, so a failed assertion
    // still frees it. From here on the test owns the viewer and deletes it at the end.
    object.release();
    EXPECT_EQ(viewer->windowTitle().toStdString(), "Доступные тесты");
    V rows;
    for (int i = 0; i < viewer->ListView().topLevelItemCount(); ++i)
        rows.push_back(viewer->ListView().topLevelItem(i)->text(0).toStdString());
    // Rows follow the repositories and, within each, the order of their items: tests 2 and 0 from
    // the first, then test 1 from the second. tests[3] is disabled there and is left out.
    EXPECT_EQ(rows, (V{"Физика", "Алгебра", "Геометрия"}));
    // Holders run parallel to the rows: index 2 is the row of Геометрия, and its repository ID is
    // what the assignment below must receive.
    ASSERT_EQ(viewer->Holders().size(), 3u);
    EXPECT_EQ(viewer->Holders()[2].RepositoryID, second);
    EXPECT_EQ(viewer->Holders()[0].RepositoryID, first);
    EXPECT_TRUE(viewer->ListView().topLevelItem(0)->isSelected());
    EXPECT_TRUE(viewer->AssignAction().isEnabled());

    viewer->ListView().clearSelection();
    EXPECT_FALSE(viewer->AssignAction().isEnabled());
    viewer->ListView().topLevelItem(2)->setSelected(true);
    viewer->AssignAction().trigger();
    EXPECT_EQ(TAssigned::Calls,
              (V{std::to_string(tests[1]) + "|Геометрия|" + std::to_string(second)}));
    // The list is not read again while the window is open.
    MakeRepository({{tests[3], true}}, "Третий");
    EXPECT_EQ(viewer->ListView().topLevelItemCount(), 3);
    delete viewer;
}

TEST_F(RepositoryEditorTest, ViewerWindowLooks)
{
    const TID id = MakeRepository({{tests[0], true}, {tests[1], true}});
    Exec(Format("INSERT INTO TM_REPOSITORIES VALUES (%lld, 1)", static_cast<long long>(id)));
    AtTestFonts([&](const std::string& font) {
        TRepositoryViewerForm viewer;
        viewer.show();
        ExpectWindowFits(viewer, "repository-viewer-" + font);
    });
}

TEST_F(RepositoryEditorTest, AnEmptyViewerSaysThereIsNothingYet)
{
    // The four tests exist in the kernel, but no repository is registered in this test, so the
    // viewer has nothing to list.
    TRepositoryViewerForm viewer;
    EXPECT_EQ(viewer.ListView().topLevelItemCount(), 0);
    EXPECT_EQ(ShownEmptyListText(viewer.ListView()).toStdString(), "Доступных тестов пока нет");
    // The same sentence is also set as the accessible description, so a screen reader can announce
    // what is otherwise only painted.
    EXPECT_EQ(viewer.ListView().accessibleDescription().toStdString(), "Доступных тестов пока нет");
}

TEST_F(RepositoryEditorTest, AFailedListMakesNoViewer)
{
    const int before = main->GetOpenWindowCount();
    TTransmitter& stranger = NewTransmitter();  // not logged on
    // The list is requested while the viewer is being constructed, so the kernel's refusal comes
    // out of the constructor as an exception, and MessageOf returns its text.
    EXPECT_FALSE(MessageOf([&] { TRepositoryViewerForm viewer(stranger); }).empty());
    EXPECT_EQ(main->GetOpenWindowCount(), before);
}

}  // namespace

// Registration makes the class available to lookup through the class registry; nothing in these
// tests creates an assigner directly.
OX_REGISTER_CLASS(ToxTestAssigner);

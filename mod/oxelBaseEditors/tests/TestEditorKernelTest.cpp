// The test editor against the in-process kernel: opening by the navigator's command and by the
// test opener, editing and saving, the version conflict with another user's save, dragging
// questions between the editors of two tests and within one; the editor of a test's profiles
// opened by its three commands, and its saves reaching the test editor's profile choice.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QComboBox>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolBar>

#include "kernel/tests/StoreFixture.h"
#include "mod/oxelBase/CommandBases.h"
#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelBase/TestQuestion.h"
#include "mod/oxelBaseEditors/ProfileCollectionEditor.h"
#include "mod/oxelBaseEditors/QuestionEditor.h"
#include "mod/oxelBaseEditors/QuestionPreview.h"
#include "mod/oxelBaseEditors/TestEditorForm.h"
#include "mod/oxelClients/StorageClient.h"
#include "mod/oxelWorkspace/Workspace.h"
#include "mod/quarShell/MainForm.h"
#include "tech/ui/AdvListView.h"
#include "tech/ui/CommandGuard.h"
#include "tech/ui/DialogSeams.h"
#include "testing/ExceptionMessage.h"
#include "testing/LoggedWorkspace.h"
#include "testing/MemoryLog.h"

// Runs the test editor and the profile collection editor against a store inside the test process.
// A case stores its tests through StorageClient, opens windows in a TMainForm, drives their
// actions, and then compares the objects the window holds with copies read back from the store.
// The fixture brings up the store, the main form and the workspace in that order and takes them
// down with the windows first. Modal dialogs and message boxes are answered from shared static
// state, so an answer must be queued before the call that shows the dialog.
OX_REGISTER_CLASS(TTestFolder);

namespace {

using namespace storetest;
using V = std::vector<std::string>;

constexpr char kSupervisor[] = "Администраторы\\Супервизор";
constexpr char kSupervisorPassword[] = "supervisor";

// Holds the running program for one case and the helpers that play the user. gtest builds a new
// fixture object for each case, but dialog scripts and shown messages live outside it, which is
// why SetUp and TearDown both clear them.
class TestEditorKernelTest : public StoreFixture {
protected:
    void SetUp() override
    {
        TModalDialog::ClearScripts();
        TMessageBox::ClearShown();
        StoreFixture::SetUp();
        // A skip in the base SetUp returns from that function alone. Without this check the
        // derived one would go on to build a form and a workspace on a store that was not set up.
        if (IsSkipped())
            return;
        Start();
        main = std::make_unique<TMainForm>();
        // A failed ASSERT leaves SetUp with workspace still null, and gtest runs TearDown all the
        // same.
        ASSERT_TRUE(main->Initialized());
        workspace = ToxWorkspace::Create<TLoggedWorkspace>("*", {}, kSupervisor,
                                                           kSupervisorPassword, wsLog);
    }
    // Also runs after a SetUp that was skipped or broke off, so main and workspace may be null
    // here.
    void TearDown() override
    {
        // Windows go first, while the main form, the workspace and the store they were working
        // with still exist.
        if (main)
            main->FreeAllWindows();
        main.reset();
        workspace.reset();
        // A script left over means that a dialog the case counted on never opened. EXPECT is used
        // so that the cleanup below still runs.
        EXPECT_EQ(TModalDialog::PendingScripts(), 0u);
        TModalDialog::ClearScripts();
        TMessageBox::ClearShown();
        StoreFixture::TearDown();
    }

    // A stored test whose root holds one multiple-choice question per label and, when given,
    // a section of that name holding one more ("s1").
    static TID MakeTest(const std::string& name, const V& labels, const std::string& section = {})
    {
        ToxTest test;
        test.Name = name;
        for (const std::string& l : labels) {
            auto q = TQuestion::CreateInstanceOf("TestQuestion");
            q->SetLabels({l});
            test.GetSection().AddQuestion(std::move(q));
        }
        if (!section.empty()) {
            auto s = std::make_unique<ToxSection>();
            s->SetName(section);
            auto q = TQuestion::CreateInstanceOf("TestQuestion");
            q->SetLabels({"s1"});
            s->AddQuestion(std::move(q));
            // The section's question takes its code after those of the root: with labels a and b
            // it gets 3, so the next question added in an editor gets 4.
            test.GetSection().AddSection(std::move(s));
        }
        return StorageClient().CreateObject(test, kTop)->ID;
    }
    // Gives the caller a separate object read from the store. Comparing it shows what was saved
    // and not what a window has in memory, and changing it leaves open windows untouched.
    static std::unique_ptr<ToxTest> Stored(TID id)
    {
        return StorageClient().FindTypedObject<ToxTest>(id);
    }
    // "label:tag" of each question of the section.
    static V Questions(const ToxSection& s)
    {
        // Lists the section's own questions and leaves out those of its subsections. Label 0 is
        // read without a check, so each question needs at least one label.
        V out;
        for (int i = 0; i < s.GetQuestionCount(); ++i)
            out.push_back(s.GetQuestions(i).GetLabel(0) + ":" +
                          std::to_string(s.GetQuestions(i).GetTag()));
        return out;
    }
    static ToxTestEditorForm& OpenByOpener(TID id)
    {
        void* window =
            ToxAbstractTestOpener::OpenTest(ToxAbstractTestOpener::FindClass("oxTestOpener"), id);
        // The opener hands the window back as void*, so it is first cast to the editor base class
        // and then down with a checked cast. Going straight from void* to the derived class would
        // skip any pointer adjustment and the type check.
        auto* editor = dynamic_cast<ToxTestEditorForm*>(static_cast<ToxEditorForm*>(window));
        EXPECT_NE(editor, nullptr);
        return *editor;
    }
    template <class W = ToxTestEditorForm>
    static std::vector<W*> Windows()
    {
        // Keeps the main form's window order, which the cases rely on when they take element 1 as
        // the window opened second.
        std::vector<W*> out;
        for (int i = 0; i < MainForm()->GetOpenWindowCount(); ++i)
            if (auto* w = qobject_cast<W*>(MainForm()->GetOpenWindows(i)))
                out.push_back(w);
        return out;
    }
    static int EditorCount() { return static_cast<int>(Windows().size()); }
    static void RunNavigatorCommand(const char* name, TID id)
    {
        ToxNavigatorCommandContext context;
        // Puts the object's head into the catalog, as if it were the one picked in the navigator.
        // The result of Head is dereferenced, so id must name a stored object.
        context.Catalog->Add(*StorageClient().Head(id));
        ToxNavigatorCommand::Execute(ToxNavigatorCommand::FindClass(name), context);
    }
    // Creates a profile of that title in the editor through the profile dialog.
    static void CreateProfile(ToxTestProfileCollectionEditorForm& editor, const std::string& title)
    {
        // Queued before AddProfile, because a modal dialog would otherwise wait for input that
        // never comes. The title is captured by value, as the script runs later. The widgets are
        // found by object name, so renaming them in the dialog breaks this helper.
        TModalDialog::QueueScript([title](QDialog& d) {
            d.findChild<QLineEdit*>("edtProfileTitle")->setText(QString::fromStdString(title));
            d.findChild<QPushButton*>("btnOk")->click();
        });
        editor.AddProfile();
    }
    static V ProfileTitles(const ToxTestProfileCollection& profiles)
    {
        V out;
        for (int i = 0; i < profiles.GetProfileCount(); ++i)
            out.push_back(profiles.GetProfileTitle(i));
        return out;
    }
    static void RunQueued()
    {
        // Bounded, so that a job which keeps the queue from emptying leads to a failed expectation
        // and not to a hang.
        for (int i = 0; i < 100 && TCommandGuard::PendingJobs() > 0; ++i)
            QApplication::processEvents();
        // One more round for events that the last job posted, or for events waiting when no job
        // was pending at all.
        QApplication::processEvents();
    }
    // Drops the payload and picks an item of the copy-or-move menu; the menu's texts seen are
    // noted in menus.
    void Drop(ToxTestEditorForm& target, std::shared_ptr<TQuestionDragObject> drag,
              ToxSection* node, const char* item)
    {
        // The call returns with the menu open and its actions set up, so the menu can be read and
        // triggered from here.
        target.DropQuestions(std::move(drag), node, target.mapToGlobal(QPoint(10, 10)));
        V texts;
        // Hidden actions are left out, so a menu that offers no move is noted as copy, separator
        // and cancel.
        for (QAction* a : target.CopyMoveMenu().actions())
            if (a->isVisible())
                texts.push_back(a->isSeparator() ? "-" : a->text().toStdString());
        menus.push_back(texts);
        // item is the action's object name, not its text. The queue is drained after the trigger,
        // so the caller compares the finished state.
        target.CopyMoveMenu().findChild<QAction*>(item)->trigger();
        target.CopyMoveMenu().close();
        RunQueued();
    }

    TTempDir home;
    // Given to the workspace at creation and declared ahead of it, so it is also destroyed later.
    TMemoryLog wsLog;
    std::unique_ptr<TMainForm> main;
    std::unique_ptr<ToxWorkspace> workspace;
    // One entry per Drop, in call order.
    std::vector<V> menus;
};

TEST_F(TestEditorKernelTest, OpenEditSaveAndOpenAgainInANewWindow)
{
    const TID id = MakeTest("Алгебра", {"a", "b"}, "Часть");
    ToxNavigatorCommandContext context;
    context.Catalog->Add(*StorageClient().Head(id));
    ToxNavigatorCommand::Execute(ToxNavigatorCommand::FindClass("oxOpenTestCommand"), context);
    ASSERT_EQ(EditorCount(), 1);
    auto* form = qobject_cast<ToxTestEditorForm*>(MainForm()->GetOpenWindows(0));
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->windowTitle().toStdString(), "Алгебра");
    // The list shows the root's own questions a and b. The one in the subsection is not among
    // them.
    EXPECT_EQ(form->QuestionList().topLevelItemCount(), 2);
    EXPECT_FALSE(form->Dirty());

    // Through the kind's editor an option, then a weight and a new question that copies it.
    form->FlushSelectionChange();
    // The flush above puts the pending selection into effect at once, so the kind's form must
    // exist by now; the next line dereferences it.
    ASSERT_NE(form->EditorHost().Form(), nullptr);
    form->EditorHost().Form()->findChild<QAction*>("actAddAnswer")->trigger();
    EXPECT_TRUE(form->Dirty());
    // Set before the new question is added, since that one copies the current question: label b
    // and weight 40 must turn up on both. No row was selected by hand, so the case counts on the
    // window opening with b, the last row, as the current one.
    form->EditorHost().Question()->SetPoints(40);
    form->ActionByName("actAddQuestion")->trigger();
    EXPECT_TRUE(form->Dirty());
    ASSERT_TRUE(form->Save());
    EXPECT_FALSE(form->Dirty());

    auto stored = Stored(id);
    // The new question gets 4 and not 3, because 3 belongs to the question in the subsection.
    EXPECT_EQ(Questions(stored->GetSection()), (V{"a:1", "b:2", "b:4"}));
    EXPECT_EQ(stored->GetSection().GetQuestions(1).GetPoints(), 40);
    EXPECT_EQ(stored->GetSection().GetQuestions(2).GetPoints(), 40);
    EXPECT_EQ(static_cast<TTestQuestion&>(stored->GetSection().GetQuestions(1)).GetAnswerCount(),
              1);
    EXPECT_EQ(stored->GetLastUsedQuestionTag(), 4);

    // Each opening is a window of its own.
    ToxTestEditorForm& second = OpenByOpener(id);
    EXPECT_EQ(EditorCount(), 2);
    EXPECT_NE(&second, form);
    EXPECT_EQ(second.QuestionList().topLevelItemCount(), 3);
}

TEST_F(TestEditorKernelTest, AnotherUsersSaveAsksBeforeOverwriting)
{
    const TID id = MakeTest("Алгебра", {"a"});
    ToxTestEditorForm& form = OpenByOpener(id);
    {
        // Plays the other user: a second copy is changed and saved while the window still holds
        // the version it loaded.
        auto other = Stored(id);
        other->GetSection().GetQuestions(0).SetLabels({"чужой"});
        ASSERT_TRUE(StorageClient().SaveObject(*other));
    }
    form.SelectRows({0});
    form.DeleteSelectedQuestions();
    TMessageBox::SetNextAnswer(mbNo);
    // Refusing the overwrite makes Save return false. The window keeps its deletion and stays
    // dirty, and the store keeps the other user's label.
    EXPECT_FALSE(form.Save());
    EXPECT_TRUE(form.Dirty());
    EXPECT_EQ(TMessageBox::Shown().back().Title, "Конфликт версий");
    EXPECT_EQ(Questions(Stored(id)->GetSection()), (V{"чужой:1"}));

    TMessageBox::SetNextAnswer(mbYes);
    EXPECT_TRUE(form.Save());
    EXPECT_FALSE(form.Dirty());
    // The same pending deletion is now written over the other save, so the relabelled question is
    // gone as well.
    EXPECT_TRUE(Questions(Stored(id)->GetSection()).empty());
}

TEST_F(TestEditorKernelTest, DraggingIntoAnotherTestClonesWithNewCodes)
{
    const TID first = MakeTest("Первый", {"a", "b", "c"});
    const TID second = MakeTest("Второй", {"x"});
    ToxTestEditorForm& source = OpenByOpener(first);
    ToxTestEditorForm& target = OpenByOpener(second);

    source.SelectRows({0, 2});
    // No node is given here, and the questions land in the target's root section. The target has
    // used code 1 so far, so the clones of a and c become 2 and 3 whatever their codes were in the
    // source.
    Drop(target, source.CreateQuestionDrag(), nullptr, "miDragCopy");
    EXPECT_EQ(Questions(target.Test().GetSection()), (V{"x:1", "a:2", "c:3"}));
    // The clones are selected at their new rows, after x in row 0.
    EXPECT_EQ(target.SelectedRows(), (std::vector<int>{1, 2}));
    EXPECT_EQ(Questions(source.Test().GetSection()), (V{"a:1", "b:2", "c:3"}));

    // A move clones too, and the source then deletes what it had selected.
    Drop(target, source.CreateQuestionDrag(), nullptr, "miDragMove");
    // The copy left rows 0 and 2 selected in the source, so the second drag carries a and c again.
    // Their clones take 4 and 5, because a code once handed out is not used twice.
    EXPECT_EQ(Questions(target.Test().GetSection()), (V{"x:1", "a:2", "c:3", "a:4", "c:5"}));
    EXPECT_EQ(Questions(source.Test().GetSection()), (V{"b:2"}));
    EXPECT_EQ(menus, (std::vector<V>{{"Скопировать", "Переместить", "-", "Отмена"},
                                     {"Скопировать", "Переместить", "-", "Отмена"}}));

    // Cancel changes nothing.
    source.SelectRows({0});
    Drop(target, source.CreateQuestionDrag(), nullptr, "miDragCancel");
    EXPECT_EQ(target.Test().GetSection().GetQuestionCount(), 5);
    EXPECT_EQ(source.Test().GetSection().GetQuestionCount(), 1);

    ASSERT_TRUE(source.Save());
    ASSERT_TRUE(target.Save());
    EXPECT_EQ(Questions(Stored(first)->GetSection()), (V{"b:2"}));
    // One question at the start and two clones from each of two drops make 5. The cancelled drop
    // used no code.
    EXPECT_EQ(Stored(second)->GetLastUsedQuestionTag(), 5);
}

TEST_F(TestEditorKernelTest, DraggingWithinATestMovesKeepingCodesOrCopiesOntoItsOwnSection)
{
    const TID id = MakeTest("Алгебра", {"a", "b", "c"}, "Часть");
    ToxTestEditorForm& form = OpenByOpener(id);
    // References into the window's own test, so the checks after each drop read its current state
    // without fetching it again.
    ToxSection& root = form.Test().GetSection();
    ToxSection& part = root.GetSections(0);

    // Onto its own section's node: only a copy is offered.
    form.SelectRows({1});
    Drop(form, form.CreateQuestionDrag(), &root, "miDragCopy");
    EXPECT_EQ(menus.back(), (V{"Скопировать", "-", "Отмена"}));
    // Codes 1 to 3 are in the root and 4 is in the subsection, so the copy of b gets 5. It is
    // appended as row 3 and selected there.
    EXPECT_EQ(Questions(root), (V{"a:1", "b:2", "c:3", "b:5"}));
    EXPECT_EQ(form.SelectedRows(), (std::vector<int>{3}));

    // Onto another section: the questions keep their codes, the rows leave the list.
    form.SelectRows({0, 2});
    Drop(form, form.CreateQuestionDrag(), &part, "miDragMove");
    EXPECT_EQ(menus.back(), (V{"Скопировать", "Переместить", "-", "Отмена"}));
    EXPECT_EQ(Questions(root), (V{"b:2", "b:5"}));
    // The moved questions are appended in row order after the one already there and keep 1 and 3.
    // A move within one test hands out no codes, so the last used code stays 5.
    EXPECT_EQ(Questions(part), (V{"s1:4", "a:1", "c:3"}));
    EXPECT_EQ(form.QuestionList().topLevelItemCount(), 2);
    EXPECT_EQ(form.Test().GetLastUsedQuestionTag(), 5);
    EXPECT_TRUE(form.NodeOf(part)->font(0).bold());

    ASSERT_TRUE(form.Save());
    auto stored = Stored(id);
    EXPECT_EQ(Questions(stored->GetSection().GetSections(0)), (V{"s1:4", "a:1", "c:3"}));
}

TEST_F(TestEditorKernelTest, ProfilesOfATestGetACollectionOnceAndOneWindow)
{
    const TID id = MakeTest("Алгебра", {"a"});
    // Zero stands for no such object: a new test has no collection yet.
    EXPECT_EQ(StorageClient().IDByName(id, "profiles"), 0);
    RunNavigatorCommand("oxEditTestProfilesCommand", id);
    ASSERT_EQ(Windows<ToxTestProfileCollectionEditorForm>().size(), 1u);
    ToxTestProfileCollectionEditorForm& editor = *Windows<ToxTestProfileCollectionEditorForm>()[0];
    EXPECT_EQ(editor.windowTitle().toStdString(), "Алгебра - Профили");
    EXPECT_EQ(editor.TestID(), id);
    EXPECT_TRUE(editor.IsAssociatedWith(id));
    // The list starts with a row for the default profile, even though the new collection holds
    // none.
    EXPECT_EQ(editor.ProfileList().topLevelItem(0)->text(0).toStdString(), "<стандартный>");
    const TID collection = StorageClient().IDByName(id, "profiles");
    // The command has already stored the collection as a child of the test, without any Save in
    // the window.
    ASSERT_NE(collection, 0);
    EXPECT_EQ(editor.ObjectID(), collection);

    // Again for the same test: the same window, the same collection.
    RunNavigatorCommand("oxEditTestProfilesCommand", id);
    EXPECT_EQ(Windows<ToxTestProfileCollectionEditorForm>().size(), 1u);
    EXPECT_EQ(StorageClient().IDByName(id, "profiles"), collection);

    // The stored collection opened as such: a window of its own, tied to no test.
    RunNavigatorCommand("oxOpenTestProfileCollectionCommand", collection);
    ASSERT_EQ(Windows<ToxTestProfileCollectionEditorForm>().size(), 2u);
    ToxTestProfileCollectionEditorForm& direct = *Windows<ToxTestProfileCollectionEditorForm>()[1];
    // Opened by the collection's own ID, the window knows no test: TestID is 0 and the title is
    // the collection's name, not the test's.
    EXPECT_EQ(direct.TestID(), 0);
    EXPECT_FALSE(direct.IsAssociatedWith(id));
    EXPECT_EQ(direct.windowTitle().toStdString(), "profiles");
    // ...which the test's command does not take for the test's window.
    RunNavigatorCommand("oxEditTestProfilesCommand", id);
    // The first window is found again by its test. Matching by collection ID could have picked the
    // direct window, which shows the same object.
    EXPECT_EQ(Windows<ToxTestProfileCollectionEditorForm>().size(), 2u);

    // A test that does not exist, nor one never stored.
    for (const TID missing : {id + 1000, TID(0)})
        EXPECT_EQ(MessageOf([&] { ToxTestProfileCollectionEditorForm::OpenForTest(missing); }),
                  "Объект не найден.")
            << missing;
}

TEST_F(TestEditorKernelTest, SavingTheProfilesRefreshesTheTestEditorsProfileChoice)
{
    const TID id = MakeTest("Алгебра", {"a"});
    const TID otherID = MakeTest("Геометрия", {"b"});
    ToxTestEditorForm& form = OpenByOpener(id);
    ToxTestEditorForm& other = OpenByOpener(otherID);
    // -1 means that no stored profile is chosen and the default one applies.
    EXPECT_EQ(form.PreviewArea().ProfileIndex(), -1);

    // From the test editor's command bar.
    QAction* command =
        form.CommandToolBar().findChild<QAction*>("oxEditTestProfilesFromEditorCommand");
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->text().toStdString(), "Редактировать профили");
    command->trigger();
    ASSERT_EQ(Windows<ToxTestProfileCollectionEditorForm>().size(), 1u);
    ToxTestProfileCollectionEditorForm& editor = *Windows<ToxTestProfileCollectionEditorForm>()[0];
    EXPECT_EQ(editor.TestID(), id);
    CreateProfile(editor, "Контрольная");
    CreateProfile(editor, "Экзамен");
    EXPECT_EQ(form.PreviewArea().Profiles().GetProfileCount(), 0);  // not before the save
    ASSERT_TRUE(editor.Save());
    // The save passes the new profiles on to the editor of the same test, and the choice moves
    // from -1 to the first of them. The editor of the other test must stay as it was.
    EXPECT_EQ(ProfileTitles(form.PreviewArea().Profiles()), (V{"Контрольная", "Экзамен"}));
    EXPECT_EQ(form.PreviewArea().ProfileIndex(), 0);
    EXPECT_EQ(other.PreviewArea().Profiles().GetProfileCount(), 0);
    EXPECT_EQ(other.PreviewArea().ProfileIndex(), -1);
    auto stored = StorageClient().FindTypedObject<ToxTestProfileCollection>(editor.ObjectID());
    EXPECT_EQ(ProfileTitles(*stored), (V{"Контрольная", "Экзамен"}));

    // A window on the stored collection itself belongs to no test editor.
    ToxTestProfileCollectionEditorForm& direct =
        *ToxTestProfileCollectionEditorForm::OpenCollection(editor.ObjectID());
    direct.SelectRows({0});
    direct.DeleteSelection();
    ASSERT_TRUE(direct.Save());
    // Here TestID is 0, so the save has no test editor to refresh, and the choice keeps both
    // titles although the stored collection has changed.
    EXPECT_EQ(ProfileTitles(form.PreviewArea().Profiles()), (V{"Контрольная", "Экзамен"}));

    // Every profile gone: the default profile again.
    editor.SelectAll();
    editor.DeleteSelection();
    // The direct window's save left this window with an older version, so Save will ask about the
    // conflict. The answer has to be in place before the call.
    TMessageBox::SetNextAnswer(mbYes);  // overwrites the other window's save
    ASSERT_TRUE(editor.Save());
    EXPECT_EQ(form.PreviewArea().Profiles().GetProfileCount(), 0);
    EXPECT_EQ(form.PreviewArea().ProfileIndex(), -1);
}

TEST_F(TestEditorKernelTest, PreviewProfilesComeFromTheCollectionStoredInTheTest)
{
    const TID id = MakeTest("Алгебра", {"a"});
    ToxTestProfileCollection profiles;
    // The collection is tied to the test by its standard name and by being created as the test's
    // child. Nothing else set here refers to the test.
    profiles.Name = ToxTestProfileCollection::GetStandardName();
    for (const char* title : {"Пробный", "Итоговый"}) {
        ToxTestProfile p;
        p.SetTitle(title);
        profiles.AddProfile(p);
    }
    const TID profilesID = StorageClient().CreateObject(profiles, id)->ID;
    const TID other = MakeTest("Геометрия", {"g"});

    ToxTestEditorForm& form = OpenByOpener(id);
    TQuestionPreviewArea& area = form.PreviewArea();
    EXPECT_EQ(area.ProfileIndex(), 0);
    // The box lists the two stored profiles and has no extra entry for the default one.
    ASSERT_EQ(area.ProfileBox().count(), 2);
    EXPECT_EQ(area.ProfileBox().itemText(1).toStdString(), "Итоговый");
    EXPECT_EQ(OpenByOpener(other).PreviewArea().ProfileIndex(), -1);

    // A save of the collection elsewhere reaches the choice on reloading.
    auto stored = StorageClient().FindTypedObject<ToxTestProfileCollection>(profilesID);
    // Removes the first profile from a separate copy. Saving that copy goes past every editor
    // window, hence the explicit reload below.
    stored->DeleteProfile(0);
    ASSERT_TRUE(StorageClient().SaveObject(*stored));
    form.ReloadProfiles();
    EXPECT_EQ(area.ProfileBox().count(), 1);
    EXPECT_EQ(area.ProfileBox().itemText(0).toStdString(), "Итоговый");
    // A single profile leaves nothing to choose. isHidden tells whether the box itself was hidden,
    // so the check does not depend on its parents being shown.
    EXPECT_TRUE(area.ProfileBox().isHidden());
}

}  // namespace

// The ways into the profile collection editor: opening it for a test or on a stored
// collection, the navigator's commands on a test and on a stored collection, and the test
// editor's command on its test.

#include "mod/oxelBase/CommandBases.h"
#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBaseEditors/ProfileCollectionEditor.h"
#include "mod/oxelWorkspace/StorageFacility.h"
#include "mod/quarShell/MainForm.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/core/Exceptions.h"
#include "tech/core/MiscUtils.h"

// Opens a window on the collection's own ID and leaves testID_ unset, so IsAssociatedWith answers
// false for it and OpenForTest will not pick it up as a test's window.
ToxTestProfileCollectionEditorForm* ToxTestProfileCollectionEditorForm::OpenCollection(TID id)
{
    // Held by unique_ptr until the end: if OpenObject throws, the half-opened window is destroyed.
    auto window = std::make_unique<ToxTestProfileCollectionEditorForm>();
    window->OpenObject(id, ToxTestProfileCollection::StaticClass());
    window->show();
    return window.release();  // closing it deletes it
}

// Returns the window already open for this test, or makes a new one. The match is by testID_, and
// windows of other classes drop out because qobject_cast gives null for them.
ToxTestProfileCollectionEditorForm* ToxTestProfileCollectionEditorForm::OpenForTest(TID testID)
{
    // A window opened on a collection itself has no test; ID 0 names none either.
    if (TMainForm* main = MainForm(); main && testID != 0)
        for (int i = 0; i < main->GetOpenWindowCount(); ++i)
            if (auto* open =
                    qobject_cast<ToxTestProfileCollectionEditorForm*>(main->GetOpenWindows(i));
                open && open->testID_ == testID) {
                open->EnsureVisibility();
                return open;
            }
    // The header is needed twice: a null one stops the call before a collection is created for a
    // test that isn't there, and its name goes into the window title.
    const std::unique_ptr<ToxHeader> test = StorageFacility().Head(testID);
    if (!test)
        throw Exception("Объект не найден.");
    // An empty collection under the standard name is what gets stored for a test that has none
    // yet. Either way the header that comes back tells which ID to open.
    ToxTestProfileCollection empty;
    empty.Name = ToxTestProfileCollection::GetStandardName();
    const std::unique_ptr<ToxHeader> collection =
        StorageFacility().CreateObjectIfNotExists(empty, testID);
    auto window = std::make_unique<ToxTestProfileCollectionEditorForm>();
    window->OpenObject(collection->ID, ToxTestProfileCollection::StaticClass());
    // This is the mark by which the next OpenForTest finds the window and IsAssociatedWith ties it
    // to the test. Without it a second call would open a second window.
    window->testID_ = testID;
    window->setWindowTitle(QString::fromStdString(Format("%s - Профили", test->Name.c_str())));
    window->show();
    return window.release();
}

namespace {

class ToxEditTestProfilesCommand : public ToxNavigatorCommand {
    OX_CLASS(ToxEditTestProfilesCommand, ToxNavigatorCommand);

protected:
    void DoExecute(ToxNavigatorCommandContext& context) override
    {
        // The command works on exactly one selected object, since GetHeaders(0) would silently
        // ignore the others.
        OX_ASSERT(context.Catalog->GetHeaderCount() == 1);
        ToxTestProfileCollectionEditorForm::OpenForTest(context.Catalog->GetHeaders(0).ID);
    }
};

class ToxOpenTestProfileCollectionCommand : public ToxNavigatorCommand {
    OX_CLASS(ToxOpenTestProfileCollectionCommand, ToxNavigatorCommand);

protected:
    void DoExecute(ToxNavigatorCommandContext& context) override
    {
        OX_ASSERT(context.Catalog->GetHeaderCount() == 1);
        // Here the selected object is the collection itself, so its ID goes to OpenCollection;
        // passing it to OpenForTest would treat it as a test's ID.
        ToxTestProfileCollectionEditorForm::OpenCollection(context.Catalog->GetHeaders(0).ID);
    }
};

class ToxEditTestProfilesFromEditorCommand : public ToxTestEditorCommand {
    OX_CLASS(ToxEditTestProfilesFromEditorCommand, ToxTestEditorCommand);

protected:
    void DoExecute(ToxTestEditorCommandContext& context) override
    {
        // The editor's context carries its test directly, so there is no selection to count.
        ToxTestProfileCollectionEditorForm::OpenForTest(context.Test.ID);
    }
};

}  // namespace

OX_REGISTER_CLASS(ToxEditTestProfilesCommand);
OX_REGISTER_CLASS(ToxOpenTestProfileCollectionCommand);
OX_REGISTER_CLASS(ToxEditTestProfilesFromEditorCommand);

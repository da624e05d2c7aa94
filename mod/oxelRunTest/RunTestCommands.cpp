/*
 * Runs a test in a local session, either loaded from storage by the navigator command or cloned
 * from the editor's object. Both commands end in RunTestLocally, which gets the stored profiles,
 * asks for one and opens the session.
 */
#include "mod/oxelRunTest/RunTestCommands.h"

#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelProfilesUi/TestProfileSelectorForm.h"
#include "mod/oxelRunTest/ProfileChoiceForms.h"
#include "mod/oxelShell/EditorForm.h"
#include "mod/oxelVisual/LocalTestSession.h"
#include "mod/oxelWorkspace/StorageFacility.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/core/MiscUtils.h"

OX_REGISTER_CLASS(ToxRunTestCommand);
OX_REGISTER_CLASS(ToxRunTestFromEditorCommand);

void RunTestLocally(std::unique_ptr<ToxTest>& test)
{
    std::unique_ptr<ToxTestProfileCollection> collection = GetSavedProfileCollection(test->ID);
    if (!collection)
        return;
    std::unique_ptr<ToxTestProfile> profile;
    if (!TRunTestForm::OpenModal(test->Name, *collection, profile))
        return;
    // Ownership leaves the caller only here, so both earlier returns keep test intact.
    ToxLocalTestSession::Open(std::move(test), std::move(profile), false, {}, false);
}

void ToxRunTestCommand::DoExecute(ToxNavigatorCommandContext& context)
{
    // The navigator offers it for one test only.
    OX_ASSERT(context.Catalog->GetHeaderCount() == 1);
    const TID id = context.Catalog->GetHeaders(0).ID;
    // Saving precedes the load below, so edits saved here are in the loaded test; a refusal stops
    // the command.
    if (!ToxEditorForm::SaveAllWithConfirmationForID(id, false))
        return;
    std::unique_ptr<ToxTest> test = StorageFacility().FindTypedObject<ToxTest>(id);
    RunTestLocally(test);
}

void ToxRunTestFromEditorCommand::DoExecute(ToxTestEditorCommandContext& context)
{
    // The session takes its test over, so it gets a clone and the editor keeps its own object.
    std::unique_ptr<ToxTest> test = CastObject<ToxTest>(context.Test.Clone());
    RunTestLocally(test);
}

/*
 * Loads the stored work selected in the navigator and opens the profile from its header in a modal
 * dialog with the editing flags off.
 */
#include "mod/oxelProfilesUi/ArchivedProfileCommand.h"

#include "mod/oxelBase/Archives.h"
#include "mod/oxelVisual/TestProfileEditorForm.h"
#include "mod/oxelWorkspace/StorageFacility.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/core/Exceptions.h"

OX_REGISTER_CLASS(ToxViewArchivedProfileCommand);

void ToxViewArchivedProfileCommand::DoExecute(ToxNavigatorCommandContext& context)
{
    // The navigator offers it for one work only.
    OX_ASSERT(context.Catalog->GetHeaderCount() == 1);
    // The profile is reached through the archive, so this pointer must live until the dialog
    // returns.
    const std::unique_ptr<ToxArcTest> archive =
        StorageFacility().FindTypedObject<ToxArcTest>(context.Catalog->GetHeaders(0).ID);
    ToxTestProfileEditorForm::OpenModal(archive->Header().Profile(), false, false, false, false, "",
                                        "");
}

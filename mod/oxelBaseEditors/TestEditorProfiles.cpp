// The test editor's choice among the test's profiles, which the preview runs the question
// under, and its refresh when the test's profile collection editor saves.

#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelBaseEditors/ProfileCollectionEditor.h"
#include "mod/oxelBaseEditors/TestEditorForm.h"

void ToxTestEditorForm::ObjectSaved(ToxEditorForm& editor)
{
    const auto* profiles = qobject_cast<ToxTestProfileCollectionEditorForm*>(&editor);
    if (profiles && profiles->TestID() != 0 && profiles->TestID() == ObjectID())
        ReloadProfiles(profiles->Collection());
}

void ToxTestEditorForm::ReloadProfiles(const ToxTestProfileCollection& profiles)
{
    profiles_->Assign(profiles);
    const int count = profiles_->GetProfileCount();
    if (count == 0)
        profileIndex_ = -1;
    else if (profileIndex_ < 0 || profileIndex_ >= count)
        profileIndex_ = 0;
}

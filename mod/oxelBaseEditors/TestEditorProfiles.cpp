// The test editor's choice among the test's profiles, which the preview runs the question
// under.

#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelBaseEditors/TestEditorForm.h"

void ToxTestEditorForm::ReloadProfiles(const ToxTestProfileCollection& profiles)
{
    profiles_->Assign(profiles);
    const int count = profiles_->GetProfileCount();
    if (count == 0)
        profileIndex_ = -1;
    else if (profileIndex_ < 0 || profileIndex_ >= count)
        profileIndex_ = 0;
}

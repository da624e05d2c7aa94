// The live view of a running task shows and changes the task's profile in the test profile
// editor: the title and the questions drawn stay as they are, the result policy and the mark
// scale change when the server lets the profile change.

#include "mod/oxelResultsUi/TestTeacherForm.h"
#include "mod/oxelVisual/TestProfileEditorForm.h"
#include "tech/core/ProcessUtils.h"

namespace {

bool EditRunningProfile(QWidget*, ToxTestProfile& profile, bool mayChange)
{
    return ToxTestProfileEditorForm::OpenModal(profile, false, false, mayChange, mayChange, "", "");
}

const TModuleInitStep kInstallRunningProfileEditor([] {
    ToxTestTeacherForm::SetProfileEditor(EditRunningProfile);
});

}  // namespace

// The live view's "Просмотреть/изменить профиль тестирования..." in the program: the test
// profile editor opens on the running task's profile.

#include <QLineEdit>
#include <QPushButton>

#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelResultsUi/TestTeacherForm.h"
#include "tech/ui/DialogSeams.h"
#include "testing/UiTestEnvironment.h"

namespace {
class RunningProfileEditorTest : public TUiTest {};
}  // namespace

TEST_F(RunningProfileEditorTest, TheLiveViewEditsTheRunningProfileInTheProfileEditor)
{
    ASSERT_TRUE(ToxTestTeacherForm::HasProfileEditor());
    for (const bool mayChange : {true, false}) {
        bool shown = false;
        TModalDialog::QueueScript([&](QDialog& d) {
            shown = true;
            EXPECT_EQ(d.objectName(), "oxTestProfileEditorForm");
            EXPECT_EQ(d.windowTitle().toStdString(), "Профиль тестирования");
            EXPECT_TRUE(d.findChild<QLineEdit*>("edtProfileTitle")->isReadOnly());
            // Only a profile that may change can be confirmed.
            auto* ok = d.findChild<QPushButton*>("btnOk");
            EXPECT_EQ(ok->isVisible(), mayChange);
            if (mayChange)
                ok->click();
        });
        ToxTestProfile profile;
        profile.SetTitle("Контрольная");
        EXPECT_EQ(ToxTestTeacherForm::InstalledProfileEditor()(nullptr, profile, mayChange),
                  mayChange);
        EXPECT_TRUE(shown);
    }
}

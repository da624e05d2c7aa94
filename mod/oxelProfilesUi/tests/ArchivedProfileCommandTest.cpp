// "Открыть профиль..." on a stored work: the work's own profile in a read-only dialog, through
// the store the workstation has installed.

#include <QLineEdit>
#include <QPushButton>

#include "mod/oxelBase/Archives.h"
#include "mod/oxelBase/CommandBases.h"
#include "mod/oxelProfilesUi/ArchivedProfileCommand.h"
#include "mod/oxelProfilesUi/tests/ProfilesUiTestSupport.h"
#include "testing/ExceptionMessage.h"

namespace {

// Runs the command as the navigator would: a header carrying nothing but an ID goes into the
// context, and the class is found by its registered name, so the registration is tested along with
// the dialog.
class ArchivedProfileCommandTest : public TStoreTest {
protected:
    void Run(TID id)
    {
        ToxNavigatorCommandContext context;
        ToxHeader header;
        header.ID = id;
        context.Catalog->Add(header);
        const TMetaClass& cls = ToxNavigatorCommand::FindClass("oxViewArchivedProfileCommand");
        EXPECT_TRUE(cls.SameClass(ToxViewArchivedProfileCommand::StaticClass()));
        ToxNavigatorCommand::Execute(cls, context);
    }
};

}  // namespace

TEST_F(ArchivedProfileCommandTest, ShowsTheWorksProfileReadOnly)
{
    ToxArcTest work;
    work.Header().Profile().SetTitle("Контрольная, 9 класс");
    work.Header().Profile().GetConfiguration().SetTimeLimitMinutes(30);
    // The ID has to match the one given to Run, and the object has to be exactly a ToxArcTest,
    // since the store compares classes for identity.
    store_.Put(42, 1, "Работа", work);
    // Queued before Run, because the modal dialog opens and has to be answered inside Execute.
    TModalDialog::QueueScript([](QDialog& d) {
        EXPECT_EQ(d.windowTitle().toStdString(), "Профиль тестирования");
        EXPECT_FALSE(d.findChild<QPushButton*>("btnOk")->isVisible());
        EXPECT_EQ(d.findChild<QPushButton*>("btnCancel")->text().toStdString(), "Закрыть");
        auto* title = d.findChild<QLineEdit*>("edtProfileTitle");
        EXPECT_EQ(title->text().toStdString(), "Контрольная, 9 класс");
        EXPECT_TRUE(title->isReadOnly());
        EXPECT_EQ(d.findChild<QLineEdit*>("edtTimeLimitMinutes")->text().toStdString(), "30");
        d.reject();
    });
    Run(42);
    EXPECT_EQ(store_.Loads, 1);
}

TEST_F(ArchivedProfileCommandTest, AWorkThatCannotBeLoadedReachesTheCaller)
{
    // Nothing is stored under 7, so the store's own exception has to pass through the command
    // unchanged. No dialog is scripted, as none should open.
    EXPECT_EQ(MessageOf([&] { Run(7); }), "Объект не найден.");
}
